/*
 * vx4_string.h - the VX4 string (the value of CHAR and VARCHAR data in any
 * encoding), its two operation tables and the string context that caches
 * encoding entries and transcoding pipelines.
 *
 * Generated code and the service read these layouts: they are pinned by the
 * assertions at the end. The library exports its initialisers, its context
 * functions and the two tables; every other operation is reached through the
 * string's `strategy`.
 */
#ifndef VX4_STRING_H
#define VX4_STRING_H

#include <qzed_exec.h>
#include <qzext_decnm.h>
#include <qzext_eaa.h>
#include <qzext_string.h>
#include <qzkernel.h>

#ifndef VX4STR_EXPORT
#define VX4STR_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses of the string library (texts in the kernel's catalogue) ---- */
#define VX4STR_E_BAD_CEI          0x817FF2C0u /* encoding id outside 0..248 */
#define VX4STR_E_INVALID_ARG_MSG  0x817FF2B8u /* "Invalid argument" with a function's name */
#define VX4STR_E_CALL_FAILED      0x817FF410u /* a kernel function failed with a status */
#define VX4STR_E_ROUNDED_MSG      0x817FF1B2u /* a value was rounded */
#define VX4STR_E_TRANSCODE_WARN   0x817FF1A5u /* some characters could not be transcoded */
#define VX4STR_E_TRANSCODE        0x817FF382u /* a character could not be transcoded (fatal mode) */
#define VX4STR_E_INVALID_STRING   0x817FF1ACu /* a string failed the validity check */
#define VX4STR_E_STREAM_BUSY      0x817FF408u /* a stream was begun twice */
#define VX4STR_E_NOT_INTEGER      0x817FF2BEu /* the text is not a number */
#define VX4STR_E_NOT_STREAMING    0x817FF407u /* a stream piece for a string not receiving one */
#define VX4STR_E_STREAM_FAILED    0x817FF409u /* an earlier piece of the stream failed */
#define VX4STR_E_NO_STREAM        0x817FF40Au /* a stream ended that was never begun */

/* The encoding ids a string may take, and the QZChar one. */
#define VX4STR_CEI_COUNT 249
#define VX4STR_CEI_QZCHAR 27

/* ---- _VX4String flags ------------------------------------------------------- */
#define VX4S_F_VARYING      0x0001u /* VARCHAR; clear: CHAR, blank-padded to maxlen */
#define VX4S_F_DECLARED     0x0002u /* carried from source to copy; not read here */
#define VX4S_F_FLOATING     0x0008u /* an assignment may switch the encoding */
#define VX4S_F_ANSI         0x0010u /* ANSI null semantics (from the encoding entry) */
#define VX4S_F_SINGLE_BYTE  0x0020u /* one byte per character */
#define VX4S_F_ENC_BIT0     0x0040u /* encoding property bit 0 */
#define VX4S_F_ENC_BIT3     0x0080u /* encoding property bit 3 */
#define VX4S_F_ENTRY_MASK   0x00F0u /* the bits an encoding entry sets */
#define VX4S_F_OWN_POOL     0x0100u /* the creator supplied the pool */
#define VX4S_F_COUNT_KNOWN  0x0600u /* cachelen holds the character count */
#define VX4S_F_CACHE_VALID  0x0800u /* cache holds the current QZChar copy */
#define VX4S_F_STREAMING    0x1000u /* a streamed assignment is in progress */
#define VX4S_F_CALLER_BUF   0x2000u /* s is the creator's buffer: never released */
#define VX4S_F_KEPT         0x4000u /* destroyed but kept */
#define VX4S_F_CURSOR       0x8000u /* cursorChars and cursorBytes name a character boundary of the text */
#define VX4S_F_CHECKED      0x10000u /* multi-byte text read whole without a malformed character */
#define VX4S_F_WRITE_CLEAR  0x19E00u /* cleared by every write */
#define VX4S_F_GROW_CLEAR   0x0E00u /* cleared by growth */

/* VX4StrInit options. */
#define VX4S_INIT_NULL  0x1u /* assign null */
#define VX4S_INIT_ADOPT 0x2u /* adopt the data already in the buffer */

/* VX4StringContextCreate flags. */
#define VX4S_CTX_SINGLE_THREADED 0x1u

typedef struct _VX4String _VX4String;
typedef _VX4String VX4String;
typedef struct VX4StrStrategy VX4StrStrategy;
typedef struct VX4StringContext VX4StringContext;
struct QZEDSC_STRING;
struct QZEDSC_CHARSTRING;

/* One VX4 string. The caller owns the record; the library owns `s` (unless
 * VX4S_F_CALLER_BUF) and `cache`, both from `pool`. Lengths are bytes. */
struct _VX4String {
    int64_t maxlen;                 /* declared length */
    int64_t curlen;                 /* current length; -1 null */
    void *s;                        /* data; may be NULL while alloclen is 0 */
    QZPool *pool;                   /* the creator's pool, else the context's */
    int64_t alloclen;               /* bytes allocated at s */
    int32_t cei;                    /* encoding id */
    int32_t cursorChars;            /* with VX4S_F_CURSOR: the characters before byte cursorBytes */
    QZSMH *smh;                     /* the encoding's string manager (borrowed) */
    uint32_t flags;                 /* VX4S_F_* */
    uint32_t cursorBytes;           /* where the last substring of a multi-byte text ended, so the next starts there */
    const VX4StrStrategy *strategy; /* gVX4StrStrategySBCS or gVX4StrStrategyMBCS */
    VX4StringContext *context;
    int64_t cachelen;               /* character count when known */
    QZChar *cache;                  /* cached QZChar copy of the text */
    int64_t cachealloclen;          /* bytes at cache */
};

/* The operations of a string, in their fixed slot order. Slots 17, 40, 45
 * and 46 are empty. Date and timestamp values are the run time's records. */
struct VX4StrStrategy {
    /* 0 */ int32_t (*isValid)(_VX4String *str);
    /* 1 */ QZStatus (*destroy)(_VX4String *str, int32_t keep);
    /* 2 */ QZStatus (*nullToStr)(_VX4String *str);
    /* 3 */ QZStatus (*qzedscStrToStr)(struct QZEDSC_CHARSTRING *desc, _VX4String *target);
    /* 4 */ QZStatus (*qzedsbStrToStr)(struct QZEDSC_CHARSTRING *desc, int32_t cei, _VX4String *target);
    /* 5 */ QZStatus (*qzedsStrToStr)(struct QZEDSC_STRING *desc, _VX4String *target);
    /* 6 */ QZStatus (*floatToStr)(double value, int8_t indicator, _VX4String *target);
    /* 7 */ QZStatus (*intToStr)(int64_t value, int8_t indicator, _VX4String *target);
    /* 8 */ QZStatus (*decSextToStr)(int32_t precision, int32_t scale, decsext *value, int8_t indicator,
                                     _VX4String *target);
    /* 9 */ QZStatus (*dateToStr)(const void *date, int8_t indicator, _VX4String *target);
    /* 10 */ QZStatus (*timeToStr)(const void *timestamp, int8_t indicator, _VX4String *target);
    /* 11 */ QZStatus (*timeStampToStr)(const void *timestamp, int8_t indicator, _VX4String *target);
    /* 12 */ QZStatus (*strToQzedscStr)(_VX4String *str, struct QZEDSC_CHARSTRING *desc);
    /* 13 */ QZStatus (*strToQzedsStr)(_VX4String *str, struct QZEDSC_STRING *desc);
    /* 14 */ QZStatus (*strToFloat)(_VX4String *str, double *value, int8_t *indicator);
    /* 15 */ QZStatus (*strToInt)(_VX4String *str, int64_t *value, int8_t *indicator);
    /* 16 */ QZStatus (*strToDecSext)(_VX4String *str, decsext *value, int8_t *indicator);
    /* 17 */ void *empty17;
    /* 18 */ QZStatus (*copy)(_VX4String *source, _VX4String *target);
    /* 19 */ QZStatus (*cat)(_VX4String *a, _VX4String *b, _VX4String *target);
    /* 20 */ QZStatus (*trimCat)(_VX4String *a, _VX4String *b, _VX4String *target);
    /* 21 */ QZStatus (*growBL)(_VX4String *str, int64_t need, uint32_t reallocFlags);
    /* 22 */ QZStatus (*blankPad)(_VX4String *str);
    /* 23 */ QZStatus (*computeByteLen)(_VX4String *str);
    /* 24 */ uint32_t (*maxCharWidth)(_VX4String *str);
    /* 25 */ QZStatus (*updateAfterWrite)(_VX4String *str);
    /* 26 */ QZStatus (*estimateByteLen)(_VX4String *str, int32_t targetCei, uint64_t *bytes);
    /* 27 */ QZStatus (*charToStr)(const void *bytes, int64_t length, int32_t cei, _VX4String *target);
    /* 28 */ QZStatus (*qzcharToStr)(const QZChar *text, int64_t count, _VX4String *target);
    /* 29 */ QZStatus (*qzstringToStr)(QZString *string, _VX4String *target);
    /* 30 */ QZStatus (*strToChar)(_VX4String *str, void *buffer, int64_t capacity, uint32_t targetCei,
                                  uint64_t *bytes);
    /* 31 */ QZStatus (*strToQZChar)(_VX4String *str, QZChar *buffer, int64_t capacity, uint64_t *count);
    /* 32 */ QZStatus (*strToQZString)(_VX4String *str, QZString *string);
    /* 33 */ QZStatus (*charLen)(_VX4String *str, uint64_t *count);
    /* 34 */ QZStatus (*stripBL)(_VX4String *str, uint64_t *bytes);
    /* 35 */ QZStatus (*stripCL)(_VX4String *str, uint64_t *count);
    /* 36 */ QZStatus (*subStr)(_VX4String *source, int64_t position, int64_t length, _VX4String *target);
    /* 37 */ QZStatus (*replaceSubStr)(_VX4String *source, int64_t position, int64_t count, _VX4String *target);
    /* 38 */ QZStatus (*cmp)(_VX4String *a, _VX4String *b, int64_t *result, uint32_t options);
    /* 39 */ QZStatus (*normEqual)(_VX4String *a, _VX4String *b, uint8_t *equal);
    /* 40 */ void *empty40;
    /* 41 */ QZStatus (*leftTrim)(_VX4String *source, _VX4String *target);
    /* 42 */ QZStatus (*rightTrim)(_VX4String *source, _VX4String *target);
    /* 43 */ QZStatus (*trim)(_VX4String *source, _VX4String *target);
    /* 44 */ QZStatus (*justify)(_VX4String *source, _VX4String *target, uint8_t mode);
    /* 45 */ void *empty45;
    /* 46 */ void *empty46;
    /* 47 */ QZStatus (*lowerCase)(_VX4String *source, _VX4String *target);
    /* 48 */ QZStatus (*upperCase)(_VX4String *source, _VX4String *target);
    /* 49 */ QZStatus (*initStreamToStr)(_VX4String *str);
    /* 50 */ QZStatus (*streamToStr)(const void *bytes, int64_t length, int32_t cei, _VX4String *str,
                                     uint64_t *consumed, QZTPStreamState *state);
    /* 51 */ QZStatus (*termStreamToStr)(_VX4String *str);
    /* 52 */ QZStatus (*changeCei)(_VX4String *str, int32_t cei);
    /* 53 */ QZStatus (*transcode)(_VX4String *source, int32_t cei, _VX4String *target);
    /* 54 */ QZStatus (*catVA)(_VX4String *first, _VX4String *target, _VX4String *separator, uint32_t flags,
                               int32_t count, ...);
    /* 55 */ QZStatus (*repeat)(_VX4String *source, int64_t count, _VX4String *target);
    /* 56 */ QZStatus (*like)(_VX4String *str, _VX4String *pattern, _VX4String *escape, uint8_t *match);
    /* 57 */ QZStatus (*justifySelf)(_VX4String *str, uint8_t mode);
    /* 58 */ QZStatus (*reverse)(_VX4String *source, _VX4String *target);
};

/* What a string of one encoding needs; complete when properties and smh are
 * set. `properties` is published last (release) and read first (acquire). */
typedef struct VX4CeiEntry {
    const QZEncodingProperties *properties;
    QZSMH *smh;
    const VX4StrStrategy *strategy;
    uint32_t flags; /* the VX4S_F_ENTRY_MASK bits a string takes */
    uint32_t reserved;
} VX4CeiEntry;

/* One per VX4 environment: encoding entries and the pipeline cache. */
struct VX4StringContext {
    QZEDS *owner;               /* messages, pool, factories, transcode-error mode */
    QZEDSC_EXEC *exec;          /* flags, owning thread, long-jump target */
    QZNls *nls;
    QZLocale *locale;           /* "en_US" */
    QZPool *pool;               /* the owner's pool; the record itself comes from it */
    VX4CeiEntry entries[VX4STR_CEI_COUNT];
    QZLock *lock;               /* "VX4String Cei Context Lock"; NULL when single-threaded */
    QZEaaHash *pipelines;       /* {u32 source cei, u32 target cei} -> QZTP* */
    uint32_t ansi;              /* VX4S_F_ANSI when the block had ANSI rules at creation */
    uint32_t createFlags;       /* VX4S_CTX_* */
};

/* ---- the operation tables ---------------------------------------------------- */
VX4STR_EXPORT extern const VX4StrStrategy gVX4StrStrategySBCS;
VX4STR_EXPORT extern const VX4StrStrategy gVX4StrStrategyMBCS;

/* ---- initialisers (0 on success; after a failure only destroy may be called) */
VX4STR_EXPORT QZStatus VX4StrInit(QZEDS *qzeds, QZEDSC_EXEC *exec, int32_t cei, QZPool *pool, void *buffer,
                                  int64_t curlen, int64_t maxlen, int64_t alloclen, uint32_t flags,
                                  uint32_t options, _VX4String *str);
VX4STR_EXPORT QZStatus VX4StrInitTemp(QZEDS *qzeds, QZEDSC_EXEC *exec, QZPool *pool, void *buffer,
                                      int64_t alloclen, _VX4String *str);
VX4STR_EXPORT QZStatus VX4StrInitCopy(QZEDS *qzeds, QZEDSC_EXEC *exec, QZPool *pool, void *buffer,
                                      int64_t alloclen, _VX4String *source, _VX4String *target);

/* ---- the string context ------------------------------------------------------ */
/* mask: NULL or 249 bytes, one per encoding to make at once. The owner
 * needs its pool and the hash-table extension record (qzeaa) as its hash and
 * iterator factory; the record comes from the owner's pool and is freed with
 * the context. NULL when anything could not be made. */
VX4STR_EXPORT VX4StringContext *VX4StringContextCreate(QZEDS *owner, QZEDSC_EXEC *exec, const uint8_t *mask,
                                                       uint32_t flags);
VX4STR_EXPORT QZStatus VX4StringContextDestroy(VX4StringContext *context);
VX4STR_EXPORT QZStatus VX4StringContextGetSMH(VX4StringContext *context, int32_t cei, QZSMH **out);
VX4STR_EXPORT QZStatus VX4CeiContextCreate(VX4StringContext *context, int32_t cei);

/* Turns a kernel status met by a string operation into what the program
 * sees: a message, a result, or a long jump on the thread that owns the
 * context's block. name: the kernel function called, or NULL. */
VX4STR_EXPORT uint32_t VX4StrLogStatus(VX4StringContext *context, uint32_t status, const char *name);

/* The byte offset of character `position` (from 1) of a multi-byte string and
 * the byte length of the next `length` characters (the rest when fewer are
 * left); QZ_NLS_BEYOND_END when the string has fewer than position - 1. */
VX4STR_EXPORT QZStatus VX4StrLocateSubStrMBCS(_VX4String *str, int64_t position, int32_t length, uint64_t *offset,
                                              uint64_t *bytes);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define VX4STR_ASSERT static_assert
#else
#define VX4STR_ASSERT _Static_assert
#endif
VX4STR_ASSERT(offsetof(_VX4String, maxlen) == 0, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, curlen) == 8, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, s) == 16, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, pool) == 24, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, alloclen) == 32, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, cei) == 40, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, smh) == 48, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, flags) == 56, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, strategy) == 64, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, context) == 72, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, cachelen) == 80, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, cache) == 88, "string layout");
VX4STR_ASSERT(offsetof(_VX4String, cachealloclen) == 96, "string layout");
VX4STR_ASSERT(sizeof(_VX4String) == 104, "string size");
VX4STR_ASSERT(sizeof(VX4StrStrategy) == 59 * sizeof(void *), "59 operation slots");
VX4STR_ASSERT(offsetof(VX4StrStrategy, copy) == 18 * sizeof(void *), "slot order");
VX4STR_ASSERT(offsetof(VX4StrStrategy, growBL) == 21 * sizeof(void *), "slot order");
VX4STR_ASSERT(offsetof(VX4StrStrategy, charToStr) == 27 * sizeof(void *), "slot order");
VX4STR_ASSERT(offsetof(VX4StrStrategy, strToChar) == 30 * sizeof(void *), "slot order");
VX4STR_ASSERT(offsetof(VX4StrStrategy, empty40) == 40 * sizeof(void *), "slot order");
VX4STR_ASSERT(offsetof(VX4StrStrategy, lowerCase) == 47 * sizeof(void *), "slot order");
VX4STR_ASSERT(offsetof(VX4StrStrategy, reverse) == 58 * sizeof(void *), "slot order");
VX4STR_ASSERT(sizeof(VX4CeiEntry) == 32, "encoding entry");
VX4STR_ASSERT(offsetof(VX4StringContext, entries) == 40, "context layout");
VX4STR_ASSERT(offsetof(VX4StringContext, lock) == 40 + 249 * 32, "context layout");
VX4STR_ASSERT(offsetof(VX4StringContext, pipelines) == 48 + 249 * 32, "context layout");

#endif /* VX4_STRING_H */
