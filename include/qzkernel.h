/*
 * qzkernel.h - the kernel runtime interface.
 *
 * Everything the system knows of the kernel (qzmk.so) and the objects it hands
 * out is here. Every kernel object keeps its operations in its own first words
 * and is passed to them first. Some slot offsets are read by generated C code
 * and may never move (see the static assertions at the end).
 *
 * Text that crosses into the kernel is QZChar (one UTF-32 unit in host order).
 */
#ifndef QZKERNEL_H
#define QZKERNEL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char32_t QZChar;
#else
typedef uint32_t QZChar;
#endif

typedef uint32_t QZStatus;
typedef uint8_t QZBoolean;

/* ---- statuses ---------------------------------------------------------- */
#define QZ_OK                 0x00000000u
#define QZ_E_NOMEM            0x803fc002u /* out of memory */
#define QZ_E_INVALID          0x803fc003u /* invalid argument */
#define QZ_E_UNSUPPORTED      0x803fc004u /* not supported */
#define QZ_E_TIMEOUT          0x803fc005u /* wait timed out */
#define QZ_E_NOT_AVAILABLE    0x803fc009u /* object not available */
#define QZ_E_NOT_FOUND        0x803fc00au /* named value absent */
#define QZ_E_EXT_LOAD         0x803fc193u /* extension not loadable */
#define QZ_E_EXCEPTION_BASE   0x803fc212u /* + exception code: its description */
#define QZ_E_NO_NLS           0x803fc32bu /* no NLS service */
#define QZ_NLS_CUT            0x803fe807u /* text cut at a character boundary (success) */
#define QZ_NLS_UNMAPPABLE     0x803fe808u /* a character has no mapping in the target */
#define QZ_NLS_BAD_CEI        0x803fe809u /* encoding not supported */
#define QZ_NLS_INVALID_INPUT  0x803fe80au /* malformed source bytes */
#define QZ_NLS_NOT_A_NUMBER   0x803fe811u /* the text is not a number */
#define QZ_NLS_OUT_OF_RANGE   0x803fe812u /* the number does not fit the value type */
#define QZ_NLS_OK_INFO        0x803fe813u /* success with information */
#define QZ_NLS_STREAM_PARTIAL 0x803fe814u /* stream piece ended inside a character (success) */
#define QZ_NLS_ROUNDED        0x803fe82cu /* a fraction was rounded away (success with a warning) */
#define QZ_NLS_BEYOND_END     0x803fe841u /* a position lies beyond the end of the text */

#define QZ_ALLOC_ZERO 0x80000000u /* qzmAlloc/qzmRealloc flag: zero-fill */

/* Exception codes handed to recovery handlers; describe with QZ_E_EXCEPTION_BASE + code. */
#define QZ_EXC_ACCESS_VIOLATION 1u /* SIGSEGV */
#define QZ_EXC_BUS_ERROR        2u /* SIGBUS */
#define QZ_EXC_ILLEGAL_INSTR    3u /* SIGILL */
#define QZ_EXC_FLOAT            4u /* SIGFPE, floating point */
#define QZ_EXC_INT_DIVIDE       5u /* SIGFPE, integer divide by zero */
#define QZ_EXC_INTERRUPT        6u /* the thread was interrupted; a: the interrupted instruction's address */
#define QZ_EXC_RAISED           7u /* qzThreadRaise; a and b: the raiser's two words */

/* The stack of every thread qzThreadCreate makes, in bytes (its guard page
 * below it). Compilers size the frames they allow by it. */
#define QZ_THREAD_STACK_SIZE (8u << 20)

/* qzThreadPushHandlerEx flags. */
#define QZ_HANDLER_INTERRUPTS 0x1u /* the handler also hears interrupts of its thread (QZ_EXC_INTERRUPT) */

/* Encodings (CEI ids). */
#define QZ_CEI_BINARY   0
#define QZ_CEI_UTF8     20
#define QZ_CEI_UTF16BE  24
#define QZ_CEI_UTF16LE  25
#define QZ_CEI_UTF32BE  26
#define QZ_CEI_QZCHAR   27 /* UTF-32 little endian: host order */
#define QZ_CEI_ASCII    28
#define QZ_CEI_CP1252   29
#define QZ_CEI_LATIN1   62
#define QZ_CEI_EBCDIC37 77
#define QZ_CEI_SJIS     94

/* Logger levels. */
#define QZ_LOG_TRACE 2u
#define QZ_LOG_DEBUG 3u
#define QZ_LOG_INFO  4u
#define QZ_LOG_WARN  5u
#define QZ_LOG_ERROR 6u
#define QZ_LOG_FATAL 7u

/* Journal severities. */
#define QZ_SEV_PLAIN   0u
#define QZ_SEV_NOTE    2u
#define QZ_SEV_WARNING 3u
#define QZ_SEV_ERROR   4u

#define QZ_MAGIC_NEVO 0x6F76656Eu /* the bytes "nevo" */

typedef struct QZHandle QZHandle;
typedef struct QZPool QZPool;
typedef QZPool *QZPoolh;
typedef struct QZLock QZLock;
typedef struct QZEvent QZEvent;
typedef struct QZThread QZThread;
typedef struct QZAttn QZAttn;
typedef struct QZJnl QZJnl;
typedef struct QZJnlSinkHead QZJnlSinkHead;
typedef struct QZLogger QZLogger;
typedef struct QZLoggerOps QZLoggerOps;
typedef struct QZLoggerFactory QZLoggerFactory;
typedef struct QZText QZText;
typedef struct QZNls QZNls;
typedef struct QZTP QZTP;
typedef struct QZSMH QZSMH;       /* string manager of one encoding */
typedef struct QZLocale QZLocale; /* locale: number formatting and parsing */
typedef struct QZExtension QZExtension;

/* A routine run on a kernel thread (thread mains and run-on-kernel-thread). */
typedef uint64_t (*QZRoutine)(void *arg);

/* ---- parameter blocks -------------------------------------------------- */

/* qzPoolCreate: 24 bytes, zero means defaults. */
typedef struct QZPoolParms {
    uint32_t attributes; /* 0x80000000 serialised, 0x80000001 unserialised; other bits free */
    uint32_t reserved;
    uint64_t blockHint;  /* expected object or extent size; advisory */
    uint64_t reserved2;
} QZPoolParms;

/* qzJnlCreate: 88 bytes. */
typedef struct QZJnlParms {
    uint32_t kind;
    uint32_t reserved0;
    uint64_t reserved1;
    uint32_t attributes; /* byte 16; bit 0: the journal needs no lock of its own */
    uint32_t reserved2;
    QZPool *pool;        /* byte 24; NULL: the journal makes its own */
    uint64_t maxLines;   /* byte 32; lines kept for replay, 0 = default */
    uint64_t reserved3[6];
} QZJnlParms;

/* qzAttnCreate. */
typedef struct QZAttnParms {
    uint64_t a, b, c, d;
} QZAttnParms;

/* Option block of the transcoding calls: 64 bytes. */
typedef struct QZTPOptions {
    uint32_t flags;   /* in: bit 0 cut allowed (at a character boundary) */
    uint32_t reserved0;
    uint64_t reserved1;
    uint32_t result;  /* byte 16, out: bit 0 not transcodable character met, bit 1 cut */
    uint32_t reserved2;
    uint64_t consumed; /* byte 24, out: source bytes consumed */
    uint64_t reserved3[4];
} QZTPOptions;

/* State of a transcoding stream: two words owned by the caller. Word 0 carries
 * a partial character across pieces and is cleared to open a stream; word 1
 * reports the source bytes the last piece consumed (partial bytes included). */
typedef struct QZTPStreamState {
    uint8_t pending[7];
    uint8_t pendingLength;
    uint64_t consumed;
} QZTPStreamState;

/* Encoding properties (kernel-owned record). */
typedef struct QZEncodingProperties {
    uint32_t id;
    uint32_t unitKind;  /* 3 = 4-byte units, 2 = 2-byte units, else 1 */
    uint32_t flags;     /* bit 0 multi-byte, bit 3 ASCII-compatible */
    uint32_t blank;     /* the blank character as the encoding stores it */
    uint32_t reserved;
    uint8_t maxBytesPerChar;
    uint8_t reserved2[3];
} QZEncodingProperties;

#define QZ_ENC_MULTIBYTE 0x1u
#define QZ_ENC_ASCII_COMPATIBLE 0x8u

/* Kernel statistics record filled by service request 8: 160 bytes. */
typedef struct QZKernelStats {
    uint32_t version;       /* 0 */
    uint32_t threads;       /* 4  live kernel threads */
    uint64_t reserved8;     /* 8 */
    uint32_t reserved16;    /* 16 */
    uint32_t pools;         /* 20 live pools */
    uint64_t reserved24;    /* 24 */
    uint32_t events;        /* 32 live events */
    uint32_t reserved36;
    uint64_t reserved40;
    uint64_t poolBytes;     /* 48 bytes live in pools */
    uint64_t poolBlocks;    /* 56 blocks live in pools */
    uint64_t allocs;        /* 64 allocations made */
    uint64_t frees;         /* 72 releases made */
    uint64_t extensions;    /* 80 extensions loaded */
    uint64_t reserved88;
    uint64_t waits;         /* 96 waits made */
    uint64_t posts;         /* 104 events posted */
    uint64_t runOnThread;   /* 112 run-on-kernel-thread calls */
    uint64_t exceptions;    /* 120 exceptions recovered */
    uint64_t locks;         /* 128 live locks */
    uint64_t journals;      /* 136 live journals */
    uint64_t reserved144[2];
} QZKernelStats;

/* Clock record of service request 16. */
typedef struct QZClockRecord {
    double gmtSeconds1960; /* now, GMT seconds since 1960-01-01 */
    double offsetSeconds;  /* subtract from gmtSeconds1960 for local time */
} QZClockRecord;

/* Message context of the message-text services. */
typedef struct QZMsgContext {
    QZLocale *locale;
    uint64_t reserved;
} QZMsgContext;

/* Boot: the kernel's boot entry, found by the name "qzBoot6". */
typedef QZStatus (*QZBootHandleManager)(QZHandle *handle);
typedef QZHandle *(*QZBootEntry)(uint64_t argc, char **argv, char *errorBuffer, uint64_t *errorLength,
                                 void *bootContext, QZBootHandleManager manager, char **options,
                                 int64_t optionCount);

/* Recovery: a handler pushed on a kernel thread. The kernel calls it on the
 * faulting thread with the thread object, the caller's recovery block and the
 * exception code; the handler resumes through the thread's Resume operation. */
typedef int32_t (*QZExceptionHandler)(QZThread *thread, void *recoveryBlock, uint64_t code, uint64_t a,
                                      uint64_t b, uint64_t c);

/* ---- the kernel handle ------------------------------------------------- */
struct QZHandle {
    /* slot 0 */ QZStatus (*qzHandleDestroy)(QZHandle *h, QZBootHandleManager manager, void **libraryOut);
    /* slot 1 */ QZPool *(*qzPoolCreate)(QZHandle *h, const QZPoolParms *parms, QZJnl *jnl, const QZChar *name);
    /* slot 2 */ QZLock *(*qzLockCreate)(QZHandle *h, const void *parms, QZJnl *jnl, const QZChar *name);
    /* slot 3 */ QZEvent *(*qzEventCreate)(QZHandle *h, const void *parms, QZJnl *jnl, const QZChar *name);
    /* slot 4 */ QZThread *(*qzThreadCreate)(QZHandle *h, QZRoutine main, void *arg, QZEvent *entry,
                                            QZEvent *exit, uint32_t flags, QZJnl *jnl, const QZChar *name);
    /* slot 5 */ QZThread *(*qzThreadSelf)(QZHandle *h);
    /* slot 6 */ QZJnl *(*qzJnlCreate)(QZHandle *h, const QZJnlParms *parms, uint64_t flags, const QZChar *name);
    /* slot 7 */ QZJnl *(*qzJnlCreateFile)(QZHandle *h, const void *ioArgs, uint64_t a, uint64_t b,
                                          const char *name);
    /* slot 8 */ QZStatus (*qzRunOnQZThread)(QZHandle *h, QZRoutine routine, void *arg, uint64_t *result);
    /* slot 9, byte 72: read by generated code */
    QZExtension *(*qzExtensionLoad)(QZHandle *h, const QZChar *name, int64_t nameLength, QZJnl *jnl);
    /* slot 10 */ QZStatus (*qzNameValueGet)(QZHandle *h, const QZChar *name, int64_t nameLength, uint32_t type,
                                             void *value, uint64_t *valueLength);
    /* slot 11 */ QZStatus (*qzNameValueSet)(QZHandle *h, const QZChar *name, int64_t nameLength, uint32_t a,
                                             uint32_t type, const void *value, uint64_t valueLength);
    /* slot 12 */ QZStatus (*qzNameValueDelete)(QZHandle *h, const QZChar *name, int64_t nameLength);
    /* slot 13 */ QZStatus (*qzUuidGenerate)(QZHandle *h, uint8_t uuid[16]);
    /* slot 14 */ QZStatus (*qzServiceRequest)(QZHandle *h, uint32_t code, void *arg, uint32_t flags);
    /* slot 15 */ QZAttn *(*qzAttnCreate)(QZHandle *h, const QZAttnParms *parms);
    /* message-text services */
    /* slot 16 */ void *(*qzzCaptureV)(QZHandle *h, void *a, int64_t code, va_list args);
    /* slot 17 */ QZStatus (*qzzFormatBuffV)(QZHandle *h, QZMsgContext *ctx, const QZChar *format,
                                             int64_t formatLength, QZChar *out, int64_t capacity,
                                             uint64_t *lengthOut, uint64_t reserved, va_list args);
    /* slot 18 */ void *(*qzzRender)(QZHandle *h, QZMsgContext *ctx, void *a, void *b);
    /* slot 19 */ void *(*qzzRenderFmtV)(QZHandle *h, QZMsgContext *ctx, void *a, void *b, void *d, va_list args);
    /* slot 20 */ QZStatus (*qzzStatusBuffV)(QZHandle *h, QZMsgContext *ctx, int64_t status, void *a, void *b,
                                             void *d, va_list args);
    /* slot 21 */ void *reservedOps[11];

    /* fields */
    uint32_t magic;              /* "nevo" */
    uint32_t flags;              /* bit 0: no run-trace requests */
    QZJnl *defaultJournal;
    QZNls *nls;
    QZLoggerFactory *loggerFactory;
    QZLocale **defaultLocale;    /* points at the cell holding the default locale */
    QZThread *fallbackThread;    /* used by qzWait on a thread that is not a kernel thread */
    void *reservedFields[8];
};

/* qzWait arguments go through the thread. qzAttnCreate objects are below. */

/* ---- pool -------------------------------------------------------------- */
struct QZPool {
    /* slot 0 */ QZStatus (*qzmPoolDestroy)(QZPool *p);
    /* slot 1 */ QZStatus (*qzmPoolSetExtent)(QZPool *p, uint64_t extent);
    /* slot 2 */ QZStatus (*qzmPoolReset)(QZPool *p, uint64_t a, uint64_t b);
    /* slot 3, byte 24 */ void *(*qzmAlloc)(QZPool *p, uint64_t size, uint32_t flags);
    /* slot 4, byte 32 */ uint32_t (*qzmRelease)(QZPool *p, void *block);
    /* slot 5, byte 40 */ void *(*qzmRealloc)(QZPool *p, void *block, uint64_t newSize, uint32_t flags);
    /* slot 6 */ QZStatus (*qzmPoolStats)(QZPool *p, uint64_t *blocks, uint64_t *bytes);
};

/* ---- lock: recursive for its exclusive holder, with a shared mode ------- */
struct QZLock {
    QZStatus (*qzLockDestroy)(QZLock *l);
    QZStatus (*qzLockAcquire)(QZLock *l, uint32_t exclusive, uint32_t wait);
    QZStatus (*qzLockRelease)(QZLock *l);
};

/* ---- event: manual reset, carries a status ----------------------------- */
struct QZEvent {
    QZStatus (*qzEventDestroy)(QZEvent *e);
    QZStatus (*qzEventPost)(QZEvent *e, QZStatus status);
    QZStatus (*qzEventReset)(QZEvent *e);
    QZBoolean (*qzEventTest)(QZEvent *e, QZStatus *status);
};

/* ---- thread ------------------------------------------------------------ */
struct QZThread {
    QZStatus (*qzThreadDestroy)(QZThread *t);
    /* Waits on the calling OS thread; t names the kernel thread that waits. */
    QZStatus (*qzThreadWait)(QZThread *t, uint64_t count, QZEvent **events, uint64_t *fired,
                             QZBoolean waitAll, uint32_t timeoutMs);
    void *(*qzThreadPushHandler)(QZThread *t, QZExceptionHandler handler, void *recoveryBlock, QZJnl *jnl);
    QZStatus (*qzThreadPopHandler)(QZThread *t, void *token);
    QZStatus (*qzThreadInterrupt)(QZThread *t, uint64_t a, uint64_t b);
    QZStatus (*qzThreadClearInterrupt)(QZThread *t);
    QZBoolean (*qzThreadIsInterrupted)(QZThread *t);
    void (*qzThreadExit)(QZThread *t, uint64_t code); /* does not return */
    /* Continues at resumePoint (a sigjmp_buf saved by the guarded caller). */
    void (*qzThreadResume)(QZThread *t, void *resumePoint, uint64_t code, uint64_t a, uint64_t b, uint64_t c,
                           void *recoveryBlock);
    /* As PushHandler, with QZ_HANDLER_* flags. A handler that hears
     * interrupts is called, while it is the innermost one, on its own thread
     * in a signal context with QZ_EXC_INTERRUPT, the interrupted instruction's
     * address as a and the signal as b, whenever the thread is interrupted
     * (qzThreadInterrupt) and until the interrupt is cleared: the kernel
     * delivers it at once and again every 2 ms for up to 30 s while the thread
     * is still interrupted inside such a handler. The handler may resume, or
     * return to let the thread go on (it must then only have done what is
     * safe in a signal handler); the interrupt flag stays set either way.
     * The kernel delivers interrupts with a signal of its own (SIGRTMIN + 3,
     * SIGTRAP in a ThreadSanitizer build) while any kernel handle lives. */
    void *(*qzThreadPushHandlerEx)(QZThread *t, QZExceptionHandler handler, void *recoveryBlock, QZJnl *jnl,
                                   uint32_t flags);
    /* Calls the calling thread's innermost handler with QZ_EXC_RAISED, a and
     * b, as a fault would (t must be the caller's own kernel thread). Answers
     * only when no handler resumed: QZ_E_NOT_AVAILABLE when none is pushed or
     * it returned, QZ_E_INVALID for another thread's object. */
    QZStatus (*qzThreadRaise)(QZThread *t, uint64_t a, uint64_t b);
};

/* ---- attention object: interrupts seen by the thread that queries ------ */
struct QZAttn {
    QZStatus (*qzAttnDestroy)(QZAttn *a);
    QZStatus (*qzAttnEnable)(QZAttn *a, uint64_t x, uint64_t y);
    void *(*qzAttnQuery)(QZAttn *a, uint32_t flags);                  /* an item or NULL */
    QZStatus (*qzAttnAck)(QZAttn *a, uint32_t flags, void *item);
};

/* ---- journal (slot order fixed) ---------------------------------------- */
struct QZJnl {
    uint64_t magic; /* "nevo" */
    uint64_t name;
    QZStatus (*Destroy)(QZJnl *j);
    QZStatus (*Flush)(QZJnl *j);
    QZStatus (*MessageToBuf)(QZJnl *j, const QZChar *format, int64_t formatLength, QZChar *buffer,
                             uint64_t capacity, uint64_t *lengthOut, va_list args);
    QZStatus (*MessageToJnl)(QZJnl *j, uint32_t severity, const QZChar *format, int64_t formatLength,
                             va_list args);
    QZStatus (*StatusToBuf)(QZJnl *j, int64_t status, QZChar *buffer, uint64_t capacity, uint64_t *lengthOut,
                            va_list args);
    QZStatus (*StatusToJnl)(QZJnl *j, uint32_t severity, int64_t status, va_list args);
    QZStatus (*Concat)(QZJnl *j, QZJnl *other, uint8_t flag);
    QZStatus (*Tee)(QZJnl *j, QZJnl *other, uint64_t word);
    uint8_t (*HasData)(QZJnl *j);
    QZStatus (*Config)(QZJnl *j, uint32_t code, uint64_t value, void *object, uint64_t word, uint32_t a,
                       uint32_t b, uint8_t c, uint64_t d);
    void *(*GetLocale)(QZJnl *j);
    void *unnamed;
    QZStatus (*RegisterJnlP)(QZJnl *j, QZJnl *journal);
};

/* Journal Config codes. */
#define QZ_JNL_CFG_LOCALE  0x10000u /* value = locale word */
#define QZ_JNL_CFG_SINK    0x20000u /* object = line sink to replay into, NULL detaches */
#define QZ_JNL_CFG_LOGGER  0x80000u /* object = NUL-terminated QZChar logger name to route to */

/* The head of a line sink that a journal replays into on Flush. */
struct QZJnlSinkHead {
    uint64_t magic;
    uint64_t name;
    QZStatus (*Destroy)(QZJnlSinkHead *s);
    QZStatus (*Flush)(QZJnlSinkHead *s);
    void *empty4;
    void *empty5;
    QZStatus (*Write)(QZJnlSinkHead *s, const uint8_t *bytes, uint64_t length);
    QZStatus (*WriteLine)(QZJnlSinkHead *s, const QZChar *line, uint64_t length);
    void *empty8[5];
};

/* ---- logging ------------------------------------------------------------ */

/* A text object made by capture or render; owned by the kernel (valid until
 * the same thread captures or renders again). */
struct QZText {
    const QZChar *text;
    uint64_t length;
};

struct QZLoggerOps {
    QZText *(*capture)(QZLogger *l, int64_t code, va_list args);
    QZBoolean (*isEnabled)(QZLogger *l, uint32_t level);
    QZStatus (*setLevel)(QZLogger *l, uint32_t level);
    QZText *(*render)(QZLogger *l, uint32_t mode, const QZChar *format, int64_t formatLength, va_list args);
    QZStatus (*log)(QZLogger *l, uint32_t level, uint64_t a, uint64_t b, uint64_t c, const char *lineText,
                    const char *sourceFile, uint32_t cei, QZText *rendered, QZText *captured);
    QZText *(*renderStatus)(QZLogger *l, int64_t status, ...);
};

struct QZLogger {
    const QZLoggerOps *ops;
    uint32_t ownLevel;       /* 0 unset */
    uint32_t inheritedLevel; /* nearest ancestor's level, 0 unset */
};

struct QZLoggerFactory {
    QZLogger *(*getLogger)(QZLoggerFactory *f, const char *name);
    QZLogger *(*getLoggerL)(QZLoggerFactory *f, const QZChar *name, int64_t length);
    QZLogger *(*getRootLogger)(QZLoggerFactory *f);
    QZStatus (*Log4ZORConfigure)(QZLoggerFactory *f, const QZChar *fileName, int64_t fileNameLength,
                                 const QZChar *application, int64_t applicationLength);
};

/* ---- national-language services ---------------------------------------- */
struct QZNls {
    QZStatus (*qznlsByteEstimate)(QZNls *n, int32_t sourceCei, const void *bytes, uint64_t length,
                                  int32_t targetCei, uint64_t *bytesOut);
    QZBoolean (*qznlsNeedsTranscode)(QZNls *n, int32_t sourceCei, int32_t targetCei, uint64_t reserved);
    QZStatus (*qznlsGetEncodingProperties)(QZNls *n, int32_t cei, const QZEncodingProperties **out);
    QZTP *(*qznlsTPCreate)(QZNls *n, int32_t sourceCei, int32_t targetCei, const void *options, void *arena);
    QZTP *(*qznlsTPCreateToQZChar)(QZNls *n, int32_t cei, uint64_t reserved, QZJnl *jnl);
    QZTP *(*qznlsTPCreateFromQZChar)(QZNls *n, int32_t cei, uint64_t reserved, QZJnl *jnl);
    QZLocale *(*qznlsLocaleCreate)(QZNls *n, const char *name, int64_t length);
    QZStatus (*qznlsSMCreate)(QZNls *n, int32_t cei, uint64_t reserved, QZSMH **out);
    QZStatus (*qznlsGetSessionEncoding)(QZNls *n, int32_t *ceiOut);
    uint32_t (*qznlsToLower)(QZNls *n, uint32_t codePoint);
    uint32_t (*qznlsToUpper)(QZNls *n, uint32_t codePoint);
    QZBoolean (*qznlsudbClassTest)(QZNls *n, uint32_t codePoint, uint32_t charClass);
    void *reserved[12];
};

/* ---- string managers ----------------------------------------------------
 *
 * A string manager (QZSMH) works on text of one encoding held as bytes, always
 * at character boundaries: UTF-8 up to 4 bytes, UTF-16 surrogate pairs and
 * Shift_JIS double-byte characters are never split. Lengths are in bytes. The
 * blank is the encoding's blank character (QZEncodingProperties.blank, stored
 * in whole code units: 0x20, 0x0020 in UTF-16, 0x40 in EBCDIC, 0x00 for
 * binary). Managers are immutable once made: one may serve any number of
 * threads at once.
 *
 * Malformed text: counting, moving and reversing fail with
 * QZ_NLS_INVALID_INPUT; case mapping, cursors and comparison step over a
 * malformed code unit as one character of its own and leave it as it is.
 */

/* qznlsJustify modes (either case). */
#define QZ_JUSTIFY_LEFT   'L'
#define QZ_JUSTIFY_RIGHT  'R'
#define QZ_JUSTIFY_CENTER 'C'
#define QZ_JUSTIFY_NONE   'n' /* 110: nothing moves; the lead count is reported */

/* qznlsCompare / qznlsNormEqual option bit: letters compare without regard to case. */
#define QZ_NLS_IGNORE_CASE 0x1u

/* qznlsSMParseInt / locale integer parsers: a number with a fraction is
 * rounded to the nearest integer (ties away from zero) and answered with
 * QZ_NLS_ROUNDED; without it, a fraction is not a number. */
#define QZ_NLS_PARSE_ROUND 0x1000u

/* qznlsCursorSeek origins and positions. */
#define QZ_CURSOR_START    0
#define QZ_CURSOR_CURRENT  (-999)
#define QZ_CURSOR_NO_CHAR  (-9)  /* position: at the end, no character there (also an empty text) */
#define QZ_CURSOR_PAST_END (-99) /* answer and position: the seek ran past the end */

/* A character cursor over (text, length), laid by the caller: text, length,
 * capacity = length, charIndex 0, position 0 (QZ_CURSOR_NO_CHAR when the
 * length is 0), everything else 0. The prep words are the manager's
 * preparation protocol; managers of this kernel have state word 0 and never
 * need them. 64 bytes. */
typedef struct qznlsStr {
    uint8_t *text;       /* 0 */
    int64_t length;      /* 8  bytes */
    int64_t capacity;    /* 16 bytes */
    int32_t charIndex;   /* 24 characters before the position */
    int32_t position;    /* 28 byte offset of the current character, or QZ_CURSOR_NO_CHAR / _PAST_END */
    int32_t prepLength;  /* 32 */
    int32_t prepMark;    /* 36 */
    int32_t prep[3];     /* 40 */
    int32_t reserved;    /* 52 */
    uint64_t reserved2;  /* 56 */
} qznlsStr;

struct QZSMH {
    QZStatus (*qznlsSMDestroy)(QZSMH *smh);
    /* Characters in the text; QZ_NLS_INVALID_INPUT for malformed or cut-short text. */
    QZStatus (*qznlsNumChars)(QZSMH *smh, const void *bytes, int64_t length, uint32_t flags, uint64_t *countOut);
    /* Fills `bytes` bytes at `at` with blanks, in whole blank units; writtenOut
     * gets the bytes filled (a remainder smaller than one unit is left as it is). */
    QZStatus (*qznlsBlankPad)(QZSMH *smh, void *at, int64_t bytes, uint32_t flags, uint64_t *writtenOut);
    /* Copies the text into target, cutting after the last whole character that
     * fits (QZ_NLS_CUT, a success) whatever the cut flag says. */
    QZStatus (*qznlsMove)(QZSMH *smh, const void *source, int64_t length, void *target, int64_t capacity,
                          uint64_t *writtenOut, uint32_t cutFlag);
    /* 1 when the text holds no character other than the blank (also when empty), else 0. */
    uint32_t (*qznlsSignificantLength)(QZSMH *smh, const void *bytes, int64_t length, uint32_t flags);
    /* Byte length without trailing blanks (0 for NULL or a negative length). */
    int64_t (*qznlsTrimmedLength)(QZSMH *smh, const void *bytes, int64_t length, uint32_t flags);
    /* Justifies the text in place within its length (modes above); leadOut
     * gets the bytes of leading blanks before any move, trimmedOut the bytes
     * from the first to the last non-blank character. Other modes move nothing. */
    QZStatus (*qznlsJustify)(QZSMH *smh, void *bytes, int64_t length, uint32_t mode, uint32_t flags,
                             int32_t *leadOut, int64_t *trimmedOut);
    /* Case in place: a character whose other case has another byte length, or
     * no form in this encoding, stays as it is. Options are accepted and unused. */
    QZStatus (*qznlsUpper)(QZSMH *smh, void *bytes, int64_t length, uint32_t options);
    QZStatus (*qznlsLower)(QZSMH *smh, void *bytes, int64_t length, uint32_t options);
    /* Reverses the characters in place (each character's bytes keep their order). */
    QZStatus (*qznlsReverse)(QZSMH *smh, void *bytes, int64_t length, uint32_t flags);
    /* <0, 0, >0 by code point; the shorter text is taken as padded with blanks. */
    int32_t (*qznlsCompare)(QZSMH *smh, const void *a, int64_t lengthA, const void *b, int64_t lengthB,
                            uint32_t options);
    /* 1 when the texts are canonically equivalent (Unicode normalisation),
     * with QZ_NLS_IGNORE_CASE also after case folding; trailing blanks count.
     * A malformed text equals only the same bytes. */
    uint32_t (*qznlsNormEqual)(QZSMH *smh, const void *a, int64_t lengthA, const void *b, int64_t lengthB,
                               uint32_t options);
    /* SQL LIKE: '_' one character, '%' any run; one and many replace them when
     * not 0; an escape text of one character (NULL or 0 bytes: none) makes the
     * next pattern character literal. A pattern ending in the escape, or an
     * escape of more than one character, is QZ_E_INVALID. */
    QZStatus (*qznlsStringLike)(QZSMH *smh, const void *text, int64_t length, const void *pattern,
                                int64_t patternLength, uint32_t one, uint32_t many, uint32_t flags,
                                const void *escape, int64_t escapeLength, QZBoolean *matchOut);
    /* Numbers in the manager's encoding read as the locale's parsers read them
     * (locale NULL: "en_US"); endOut gets the bytes read. */
    QZStatus (*qznlsSMParseDouble)(QZSMH *smh, QZLocale *locale, const void *bytes, int64_t length,
                                   uint32_t flags, double *valueOut, int64_t *endOut);
    QZStatus (*qznlsSMParseInt)(QZSMH *smh, QZLocale *locale, const void *bytes, int64_t length, uint32_t flags,
                                int64_t *valueOut, int64_t *endOut);
    /* Moves the cursor to n characters after origin (QZ_CURSOR_START or
     * QZ_CURSOR_CURRENT); answers the new position: a byte offset, or
     * QZ_CURSOR_NO_CHAR exactly at the end, or QZ_CURSOR_PAST_END. */
    int64_t (*qznlsCursorSeek)(QZSMH *smh, qznlsStr *cursor, int32_t origin, int64_t n, uint32_t flags);
    /* Advances n characters from the cursor and answers the byte offset
     * reached: the whole length when the text ends first. */
    int64_t (*qznlsCursorAdvance)(QZSMH *smh, qznlsStr *cursor, int64_t n);
    /* Case in place from the cursor for n characters (0: to the end); the cursor does not move. */
    QZStatus (*qznlsCursorUpper)(QZSMH *smh, qznlsStr *cursor, int64_t n, uint32_t options);
    QZStatus (*qznlsCursorLower)(QZSMH *smh, qznlsStr *cursor, int64_t n, uint32_t options);
    void *reservedOps[5];

    /* fields */
    int32_t cei;
    uint32_t state;   /* cursor preparation state: 0, none needed */
    int64_t length;   /* cursor preparation length word */
    const QZEncodingProperties *properties;
};

/* ---- locales --------------------------------------------------------------
 *
 * Number text is QZChar. A locale from qznlsLocaleCreate is shared and cached
 * by the service: qznlsLocaleDestroy does nothing to it and it stays valid
 * until the kernel shuts down.
 *
 * Formatting writes into out (capacity in characters) and sets *lengthOut to
 * the characters written; the text is not terminated. Text that does not fit
 * the capacity is QZ_E_INVALID with nothing written (a number is never cut).
 *   width: 0 = as long as the number is, else the minimum field, padded with
 *          U+0020 on the left (right-aligned) unless QZ_FMT_LEFT.
 *   precision: integers: the minimum digits; doubles: see QZ_FMT_FIXED / _BEST.
 * A missing value (NaN) formats as ".", "._" or ".A" to ".Z"; infinities as
 * "Infinity" and "-Infinity".
 *
 * Parsing reads the whole text: U+0020 and tabs around the number are
 * allowed, anything else is QZ_NLS_NOT_A_NUMBER; a value that does not fit is
 * QZ_NLS_OUT_OF_RANGE. *valueOut is set only on success; *endOut gets the
 * characters read (where a failure was met). Doubles read ".", "._", ".A" to
 * ".Z" (and ".a" to ".z") as the missing values.
 */
#define QZ_FMT_FIXED 0x1u      /* doubles: precision digits after the point */
#define QZ_FMT_UPPER 0x80u     /* hex: digits A-F */
#define QZ_FMT_BEST  0x800u    /* doubles: the shortest text that reads back as the same value */
#define QZ_FMT_LEFT  0x40000u  /* left-aligned in the width, padded on the right */

struct QZLocale {
    QZStatus (*qznlsLocaleDestroy)(QZLocale *l);
    /* Without QZ_FMT_FIXED / _BEST: the shorter of fixed and exponent form
     * with precision significant digits (0: 6). */
    QZStatus (*qznlsLocaleDoubleFormat)(QZLocale *l, double value, int32_t width, int32_t precision,
                                        uint32_t flags, QZChar *out, int64_t capacity, uint64_t *lengthOut);
    QZStatus (*qznlsLocaleIntmaxFormat)(QZLocale *l, intmax_t value, int32_t width, int32_t precision,
                                        uint32_t flags, QZChar *out, int64_t capacity, uint64_t *lengthOut);
    QZStatus (*qznlsLocaleIntFormat)(QZLocale *l, int64_t value, int32_t width, int32_t precision, uint32_t flags,
                                     QZChar *out, int64_t capacity, uint64_t *lengthOut);
    QZStatus (*qznlsLocaleLongFormat)(QZLocale *l, int64_t value, int32_t width, int32_t precision,
                                      uint32_t flags, QZChar *out, int64_t capacity, uint64_t *lengthOut);
    /* Hexadecimal digits, no prefix. */
    QZStatus (*qznlsLocaleHexFormat)(QZLocale *l, uint64_t value, int32_t width, int32_t precision,
                                     uint32_t flags, QZChar *out, int64_t capacity, uint64_t *lengthOut);
    /* Decimal, fraction and exponent, "Infinity", missing values. */
    QZStatus (*qznlsLocaleParseDouble)(QZLocale *l, const QZChar *text, int64_t length, double *valueOut,
                                       int64_t *endOut);
    /* Any number ParseDouble reads but the missing values, as a 64-bit
     * integer: a fraction is truncated toward zero. */
    QZStatus (*qznlsLocaleParseNumber)(QZLocale *l, const QZChar *text, int64_t length, uint32_t flags,
                                       int64_t *valueOut, int64_t *endOut);
    /* Decimal integers, optional sign. */
    QZStatus (*qznlsLocaleParseInt)(QZLocale *l, const QZChar *text, int64_t length, uint32_t flags,
                                    int32_t *valueOut, int64_t *endOut);
    /* Hexadecimal, optional "0x" or "0X", up to 32 bits. */
    QZStatus (*qznlsLocaleParseHex)(QZLocale *l, const QZChar *text, int64_t length, uint32_t flags,
                                    uint32_t *valueOut, int64_t *endOut);
    /* Decimal integers, optional sign, 64 bits. */
    QZStatus (*qznlsLocaleParseLong)(QZLocale *l, const QZChar *text, int64_t length, uint32_t flags,
                                     int64_t *valueOut, int64_t *endOut);
    /* Hexadecimal, optional "0x" or "0X", up to 64 bits. */
    QZStatus (*qznlsLocaleParseLong2)(QZLocale *l, const QZChar *text, int64_t length, uint32_t flags,
                                      uint64_t *valueOut, int64_t *endOut);
    void *reservedOps[4];
    const char *name; /* "en_US" */
};

/* A transcoding pipeline; safe to share between threads. */
struct QZTP {
    QZStatus (*qznlsTPDestroy)(QZTP *tp);
    QZStatus (*qznlsTranscodeByTP)(QZTP *tp, const void *source, uint64_t length, void *target,
                                   uint64_t capacity, uint64_t *written, QZTPOptions *options);
    QZStatus (*qznlsTranscodeStream)(QZTP *tp, const void *source, uint64_t length, void *target,
                                     uint64_t capacity, uint64_t *written, QZTPStreamState *state,
                                     QZTPOptions *options);
    int32_t sourceCei;
    int32_t targetCei;
};

/* ---- extensions --------------------------------------------------------- */

/* Every extension record begins with this head. The extension's entry
 * function (exported under the extension's name) makes the record; the loader
 * fills Release and qzExtGetEntry. */
struct QZExtension {
    uint32_t magic; /* "nevo" */
    uint32_t pad;
    const char *name;
    QZStatus (*Release)(QZExtension *ext);
    QZStatus (*GetReqVersion)(QZExtension *ext, uint64_t *major, uint64_t *minor, uint64_t *patch);
    QZStatus (*GetVersion)(QZExtension *ext, uint64_t *major, uint64_t *minor, uint64_t *patch);
    QZHandle *handle;
    QZStatus (*Destroy)(QZExtension *ext);
    void *(*qzExtGetEntry)(QZExtension *ext, const char *entryName);
    void *loaderData; /* the loader's own */
};

typedef QZExtension *(*QZExtensionEntry)(QZHandle *handle, QZJnl *jnl);

/* Service request codes that the kernel answers; others are not supported. */
#define QZ_REQ_STATS     8u
#define QZ_REQ_CLOCK     16u
#define QZ_REQ_ASSERT    54u
#define QZ_REQ_FLAG      0x10000000u

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Offsets that generated code relies on. */
#ifdef __cplusplus
#define QZ_STATIC_ASSERT static_assert
#else
#define QZ_STATIC_ASSERT _Static_assert
#endif
QZ_STATIC_ASSERT(sizeof(QZChar) == 4, "QZChar is one 32-bit unit");
QZ_STATIC_ASSERT(offsetof(QZHandle, qzExtensionLoad) == 72, "generated code calls byte 72");
QZ_STATIC_ASSERT(offsetof(QZPool, qzmAlloc) == 24, "generated code calls byte 24");
QZ_STATIC_ASSERT(offsetof(QZPool, qzmRelease) == 32, "generated code calls byte 32");
QZ_STATIC_ASSERT(offsetof(QZPool, qzmRealloc) == 40, "generated code calls byte 40");
QZ_STATIC_ASSERT(sizeof(QZJnlParms) == 88, "journal parameter block");
QZ_STATIC_ASSERT(offsetof(QZJnlParms, attributes) == 16, "journal attribute word");
QZ_STATIC_ASSERT(sizeof(QZPoolParms) == 24, "pool parameter block");
QZ_STATIC_ASSERT(sizeof(QZTPOptions) == 64, "transcoding option block");
QZ_STATIC_ASSERT(offsetof(QZTPOptions, result) == 16, "transcoding result word");
QZ_STATIC_ASSERT(sizeof(QZTPStreamState) == 16, "stream state is two words");
QZ_STATIC_ASSERT(offsetof(QZTPStreamState, consumed) == 8, "consumed count in word 1");
QZ_STATIC_ASSERT(sizeof(QZKernelStats) == 160, "kernel statistics record");
QZ_STATIC_ASSERT(offsetof(QZKernelStats, poolBytes) == 48, "statistics layout");
QZ_STATIC_ASSERT(offsetof(QZKernelStats, runOnThread) == 112, "statistics layout");
QZ_STATIC_ASSERT(offsetof(QZJnl, RegisterJnlP) == 14 * 8, "journal slot order");
QZ_STATIC_ASSERT(offsetof(QZJnlSinkHead, WriteLine) == 7 * 8, "sink slot order");
QZ_STATIC_ASSERT(offsetof(QZExtension, Release) == 0x10, "extension record");
QZ_STATIC_ASSERT(offsetof(QZExtension, handle) == 0x28, "extension record");
QZ_STATIC_ASSERT(offsetof(QZExtension, Destroy) == 0x30, "extension record");
QZ_STATIC_ASSERT(sizeof(qznlsStr) == 64, "cursor record");
QZ_STATIC_ASSERT(offsetof(qznlsStr, charIndex) == 24, "cursor record");
QZ_STATIC_ASSERT(offsetof(qznlsStr, prepLength) == 32, "cursor record");
QZ_STATIC_ASSERT(offsetof(qznlsStr, reserved2) == 56, "cursor record");

#endif /* QZKERNEL_H */
