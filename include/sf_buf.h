/*
 * sf_buf.h - serialisation buffers: typed values packed into one contiguous
 * block that can cross a process or a wire, and argument lists laid out in
 * such a block with a directory, read back into an argument table.
 *
 * Block layout (little-endian, no padding): u64 capacity, u64 used length,
 * u32 header word, then the values. Strings are an int32 length (-1 null,
 * 0 empty) and the bytes without a NUL; arrays an int32 count and the
 * elements; date-times and dates are int64 milliseconds since 1970 and a zone
 * string (missing: INT64_MIN alone); times are milliseconds of the day.
 *
 * Argument lists: after the header an int32 count, an int32 input count, and
 * per argument an int32 public type code and an int64 value offset
 * (INT64_MIN: missing), then the values.
 *
 * A writer of many values reserves their room once and stores them inline
 * (sfBufReserve, the sfBufStore helpers, sfBufCommit).
 *
 * Readers never read outside the block: a value that would reach past
 * `capacity` reads as zero (scalars) or missing (strings, arrays), and the
 * read offset then stays at the end. Writers never write past `capacity`,
 * and each value goes in whole or not at all: a value that cannot be written
 * (the block cannot grow, or a string is longer than INT32_MAX bytes, the
 * most a length word can say) leaves the write offset where the value began,
 * and the buffer keeps the first such failure in `writeStatus`.
 *
 * A null buffer or argument list is never dereferenced: writers and
 * positioning do nothing, readers answer zero or missing, and the entries
 * that answer a status answer QZ_E_INVALID.
 */
#ifndef SF_BUF_H
#define SF_BUF_H

#include <sf_sym.h>

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SF_BUF_HEADER_SIZE 20
#define SF_BUF_GROWTH 1024
#define SF_BUF_EPOCH_SHIFT_MS 315619200000LL /* 1960-01-01 to 1970-01-01 */

typedef struct SFBuf {
    QZPoolh growthPool;      /* data was allocated here; growth reallocates here */
    QZPoolh valuePool;       /* readers allocate strings, arrays and directories here */
    uint8_t *data;           /* header, then values */
    int64_t capacity;        /* bytes of data, header included */
    int64_t writeOffset;     /* next value to write */
    uint32_t headerWord;     /* carried unchanged between block and object */
    QZStatus writeStatus;    /* first failed write since sfBufInit or sfBufRewind, else 0:
                              * QZ_E_NOMEM (no room) or SF_E_VALUE_TOO_LONG */
    int64_t readOffset;      /* next value to read */
    int64_t savedReadOffset; /* saved by the readers at an offset (one level) */
} SFBuf;

typedef struct SFBufArgsEntry {
    uint32_t type;  /* public type code; SF_TYPE_UNKNOWN until written */
    int64_t offset; /* value offset in the block; INT64_MIN missing */
} SFBufArgsEntry;

typedef struct SFBufArgs {
    SFBufArgsEntry *directory;
    SFBuf *buf;
    int32_t count;
    int32_t inputCount;
} SFBufArgs;

/* ---- set-up and positions ----------------------------------------------- */
SF_EXPORT int64_t sfBufInit(SFBuf *buf, QZPoolh growthPool, void *block, QZPoolh valuePool);
SF_EXPORT int64_t sfBufRewindRead(SFBuf *buf);
/* Also clears writeStatus: writing starts afresh. */
SF_EXPORT int64_t sfBufRewind(SFBuf *buf);
SF_EXPORT int64_t sfBufWriteHeader(SFBuf *buf);
SF_EXPORT int64_t sfBufGetOffset(int64_t n);
/* 0, or QZ_E_NOMEM when the block cannot grow (it is then unchanged). */
SF_EXPORT QZStatus sfBufEnsureCapacityByOffset(SFBuf *buf, int64_t neededOffset);
SF_EXPORT void sfBufDestroy(SFBuf *buf);

/* ---- writers: the new write offset (the At forms: offset + width) -------
 * A failed write leaves the offset where the value began and sets
 * writeStatus when it is still 0. */
SF_EXPORT int64_t sfBufPutByte(SFBuf *buf, uint32_t v);
SF_EXPORT int64_t sfBufPutBool(SFBuf *buf, int32_t v);
SF_EXPORT int64_t sfBufPutInt(SFBuf *buf, int32_t v);
SF_EXPORT int64_t sfBufPutLong(SFBuf *buf, int64_t v);
SF_EXPORT int64_t sfBufPutDouble(SFBuf *buf, double v);
SF_EXPORT int64_t sfBufPutBytes(SFBuf *buf, const void *src, uint64_t n);
SF_EXPORT int64_t sfBufPutIntAt(SFBuf *buf, int32_t v, int64_t offset);
SF_EXPORT int64_t sfBufPutLongAt(SFBuf *buf, int64_t v, int64_t offset);
SF_EXPORT int64_t sfBufPutDoubleAt(SFBuf *buf, double v, int64_t offset);
/* Raw forms: the caller has ensured room (they still never pass capacity). */
SF_EXPORT int64_t sfBufPutByteRaw(SFBuf *buf, uint32_t v);
SF_EXPORT int64_t sfBufPutIntRaw(SFBuf *buf, int32_t v);
SF_EXPORT int64_t sfBufPutLongRaw(SFBuf *buf, int64_t v);
SF_EXPORT int64_t sfBufPutDoubleRaw(SFBuf *buf, double v);
SF_EXPORT int64_t sfBufPutBytesRaw(SFBuf *buf, const void *src, uint64_t n);
SF_EXPORT int64_t sfBufPutIntArray(SFBuf *buf, const int32_t *v, int32_t n);
SF_EXPORT int64_t sfBufPutLongArray(SFBuf *buf, const int64_t *v, int32_t n);
SF_EXPORT int64_t sfBufPutDoubleArray(SFBuf *buf, const double *v, int32_t n);
SF_EXPORT int64_t sfBufPutBoolArray(SFBuf *buf, const uint8_t *v, int32_t n);
SF_EXPORT int64_t sfBufPutStringZ(SFBuf *buf, const char *text);
SF_EXPORT int64_t sfBufPutStringZArray(SFBuf *buf, const char **texts, int32_t n);
SF_EXPORT int64_t sfBufPutCString(SFBuf *buf, const SF_CSTRING *s);
SF_EXPORT int64_t sfBufPutCStringArray(SFBuf *buf, const SF_CSTRING_ARR *a);
SF_EXPORT int64_t sfBufPutCDatetime(SFBuf *buf, const SF_C_DT *dt);
SF_EXPORT int64_t sfBufPutCTime(SFBuf *buf, const SF_C_DT *dt);
SF_EXPORT int64_t sfBufPutCDatetimeArray(SFBuf *buf, const SF_C_DT_ARR *a);
SF_EXPORT int64_t sfBufPutCDateArray(SFBuf *buf, const SF_C_DT_ARR *a);
SF_EXPORT int64_t sfBufPutCTimeArray(SFBuf *buf, const SF_C_DT_ARR *a);
SF_EXPORT int64_t sfBufPutRawCDatetimeArray(SFBuf *buf, const int64_t *ms, const char **zones, int32_t n);

/* ---- writing many values: room reserved once, values stored inline --------
 * A writer of a batch measures it, reserves its room once, stores every
 * value with no check of its own, and commits:
 *
 *     uint8_t *p = sfBufReserve(buf, sfBufTextSize(text, length) + 8);
 *     if (p) {
 *         p = sfBufStoreText(p, text, length);
 *         p = sfBufStoreLong(p, v);
 *         sfBufCommit(buf, p);
 *     }
 *
 * Each store lays down exactly the bytes of the sfBufPut writer of its kind
 * and answers the address after them; the Size helpers say how many bytes
 * that is. Nothing counts as written before the commit, so a batch goes in
 * whole or not at all. The stores never check: the batch must stay within
 * what it reserved, and a text must be at most SF_BUF_TEXT_MAX bytes (its
 * writer refuses a longer one, as sfBufPutCString does). */
#define SF_BUF_TEXT_MAX INT32_MAX

/* The out-of-line road of sfBufReserve: grows the block to the end of the
 * reservation + SF_BUF_GROWTH; NULL (and QZ_E_NOMEM kept in writeStatus) when
 * it cannot, or for a null buffer or a negative n. */
SF_EXPORT uint8_t *sfBufReserveGrowing(SFBuf *buf, int64_t n);

/* The address to store n bytes at (the write offset), grown to hold them
 * when needed; valid until the block grows again. NULL: see above. */
static inline uint8_t *sfBufReserve(SFBuf *buf, int64_t n) {
    if (buf && buf->data && buf->writeOffset >= 0 && n >= 0 && n < buf->capacity - buf->writeOffset)
        return buf->data + buf->writeOffset;
    return sfBufReserveGrowing(buf, n);
}

/* Ends a batch: the write offset moves to end, an address of this buffer's
 * block no further than its reservation. */
static inline int64_t sfBufCommit(SFBuf *buf, const uint8_t *end) {
    buf->writeOffset = (int64_t)(end - buf->data);
    return buf->writeOffset;
}

/* n bytes; the short copies most values make are a few moves inline. */
static inline uint8_t *sfBufStoreBytes(uint8_t *p, const void *src, uint64_t n) {
    const uint8_t *s = (const uint8_t *)src;
    if (n > 32) {
        memcpy(p, s, n);
    } else if (n >= 16) {
        uint8_t head[16], tail[16];
        memcpy(head, s, 16);
        memcpy(tail, s + n - 16, 16);
        memcpy(p, head, 16);
        memcpy(p + n - 16, tail, 16);
    } else if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, s, 8);
        memcpy(&tail, s + n - 8, 8);
        memcpy(p, &head, 8);
        memcpy(p + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        memcpy(&head, s, 4);
        memcpy(&tail, s + n - 4, 4);
        memcpy(p, &head, 4);
        memcpy(p + n - 4, &tail, 4);
    } else if (n > 0) {
        p[0] = s[0];
        p[n / 2] = s[n / 2];
        p[n - 1] = s[n - 1];
    }
    return p + n;
}
static inline uint8_t *sfBufStoreByte(uint8_t *p, uint32_t v) {
    *p = (uint8_t)v;
    return p + 1;
}
static inline uint8_t *sfBufStoreBool(uint8_t *p, int32_t v) { return sfBufStoreByte(p, (uint32_t)v & 255u); }
static inline uint8_t *sfBufStoreInt(uint8_t *p, int32_t v) {
    memcpy(p, &v, 4);
    return p + 4;
}
static inline uint8_t *sfBufStoreLong(uint8_t *p, int64_t v) {
    memcpy(p, &v, 8);
    return p + 8;
}
static inline uint8_t *sfBufStoreDouble(uint8_t *p, double v) {
    memcpy(p, &v, 8);
    return p + 8;
}

/* A counted text: a null text (or a negative length) is the length -1 alone. */
static inline int64_t sfBufTextSize(const char *text, int32_t length) {
    return text && length > 0 ? 4 + (int64_t)length : 4;
}
static inline uint8_t *sfBufStoreText(uint8_t *p, const char *text, int32_t length) {
    if (!text || length < 0) return sfBufStoreInt(p, -1);
    return sfBufStoreBytes(sfBufStoreInt(p, length), text, (uint64_t)length);
}

/* Date-times and dates travel as milliseconds since 1970, times unshifted;
 * SF_MISSING_DT travels alone, and so does an instant whose shifted value
 * would read as missing. The zone follows as a counted text (zoneLength:
 * strlen of the zone, -1 for none). */
static inline int64_t sfBufDatetimeWire(const SF_C_DT *dt) {
    int64_t ms = dt ? dt->millisecondsSince1960 : SF_MISSING_DT;
    return ms == SF_MISSING_DT ? ms : (int64_t)((uint64_t)ms - (uint64_t)SF_BUF_EPOCH_SHIFT_MS);
}
static inline int64_t sfBufTimeWire(const SF_C_DT *dt) { return dt ? dt->millisecondsSince1960 : SF_MISSING_DT; }
static inline int64_t sfBufDtSize(int64_t wire, const char *zone, int32_t zoneLength) {
    return wire == SF_MISSING_DT ? 8 : 8 + sfBufTextSize(zone, zoneLength);
}
static inline uint8_t *sfBufStoreDt(uint8_t *p, int64_t wire, const char *zone, int32_t zoneLength) {
    p = sfBufStoreLong(p, wire);
    return wire == SF_MISSING_DT ? p : sfBufStoreText(p, zone, zoneLength);
}

/* ---- readers ------------------------------------------------------------ */
SF_EXPORT int32_t sfBufGetByte(SFBuf *buf);
SF_EXPORT uint8_t sfBufGetBool(SFBuf *buf);
SF_EXPORT int32_t sfBufGetInt(SFBuf *buf);
SF_EXPORT int64_t sfBufGetLong(SFBuf *buf);
SF_EXPORT double sfBufGetDouble(SFBuf *buf);
SF_EXPORT int32_t sfBufGetByteAt(SFBuf *buf, int64_t offset);
SF_EXPORT uint8_t sfBufGetBoolAt(SFBuf *buf, int64_t offset);
SF_EXPORT int32_t sfBufGetIntAt(SFBuf *buf, int64_t offset);
SF_EXPORT int64_t sfBufGetLongAt(SFBuf *buf, int64_t offset);
SF_EXPORT double sfBufGetDoubleAt(SFBuf *buf, int64_t offset);
/* Copies n bytes out; 0, or QZ_E_INVALID (nothing copied) past the block. */
SF_EXPORT QZStatus sfBufGetBytes(SFBuf *buf, void *dst, uint64_t n);
/* The address of n bytes at the read offset, valid until the block grows;
 * NULL when they reach past the block. */
SF_EXPORT const uint8_t *sfBufGetByteAddress(SFBuf *buf, int64_t n);

SF_EXPORT void sfBufGetIntArrayToPool(SFBuf *buf, SF_INT_ARR *a, QZPoolh pool);
SF_EXPORT void sfBufGetLongArrayToPool(SFBuf *buf, SF_BIGINT_ARR *a, QZPoolh pool);
SF_EXPORT void sfBufGetDoubleArrayToPool(SFBuf *buf, SF_DOUBLE_ARR *a, QZPoolh pool);
SF_EXPORT void sfBufGetBoolArrayToPool(SFBuf *buf, SF_BOOL_ARR *a, QZPoolh pool);
SF_EXPORT void sfBufGetLongArray(SFBuf *buf, SF_BIGINT_ARR *a);
SF_EXPORT void sfBufGetDoubleArray(SFBuf *buf, SF_DOUBLE_ARR *a);
SF_EXPORT void sfBufGetBoolArray(SFBuf *buf, SF_BOOL_ARR *a);
SF_EXPORT void sfBufGetLongArrayAt(SFBuf *buf, int64_t offset, SF_BIGINT_ARR *a);
SF_EXPORT void sfBufGetDoubleArrayAt(SFBuf *buf, int64_t offset, SF_DOUBLE_ARR *a);
SF_EXPORT void sfBufGetBoolArrayAt(SFBuf *buf, int64_t offset, SF_BOOL_ARR *a);

/* Strings: a null string leaves s untouched with curlen -1. */
SF_EXPORT void sfBufGetCStringToPool(SFBuf *buf, SF_CSTRING *s, QZPoolh pool);
SF_EXPORT void sfBufGetCString(SFBuf *buf, SF_CSTRING *s);
SF_EXPORT void sfBufGetCStringAt(SFBuf *buf, int64_t offset, SF_CSTRING *s);
/* Records, text pointers and texts all come from the pool given. */
SF_EXPORT void sfBufGetCStringArrayToPool(SFBuf *buf, SF_CSTRING_ARR *a, QZPoolh pool);
SF_EXPORT void sfBufGetCStringArray(SFBuf *buf, SF_CSTRING_ARR *a);
SF_EXPORT void sfBufGetCStringArrayAt(SFBuf *buf, int64_t offset, SF_CSTRING_ARR *a);

/* Date-times and times; every zone read becomes "UTC". */
SF_EXPORT void sfBufGetCDatetime(SFBuf *buf, SF_C_DT *dt, SFEGenericContainer *map);
SF_EXPORT void sfBufGetCTime(SFBuf *buf, SF_C_DT *dt, SFEGenericContainer *map);
SF_EXPORT void sfBufGetCDatetimeAt(SFBuf *buf, int64_t offset, SF_C_DT *dt, SFEGenericContainer *map);
SF_EXPORT void sfBufGetCTimeAt(SFBuf *buf, int64_t offset, SF_C_DT *dt, SFEGenericContainer *map);
SF_EXPORT void sfBufGetCDatetimeArray(SFBuf *buf, SF_C_DT_ARR *a, SFEGenericContainer *map);
SF_EXPORT void sfBufGetCTimeArray(SFBuf *buf, SF_C_DT_ARR *a, SFEGenericContainer *map);
SF_EXPORT void sfBufGetCDatetimeArrayAt(SFBuf *buf, int64_t offset, SF_C_DT_ARR *a, SFEGenericContainer *map);
SF_EXPORT void sfBufGetCTimeArrayAt(SFBuf *buf, int64_t offset, SF_C_DT_ARR *a, SFEGenericContainer *map);

/* Counted texts straight into a table's VX4 string slots. */
SF_EXPORT int32_t sfBufGetVX4StringToSym(SFBuf *buf, SFSym_h table, int32_t index);
SF_EXPORT int32_t sfBufGetVX4StringArrayToSym(SFBuf *buf, SFSym_h table, int32_t index);

/* ---- argument lists ------------------------------------------------------- */
/* 0; QZ_E_NOMEM without a directory; QZ_E_INVALID when the block's count
 * does not fit the block. */
SF_EXPORT QZStatus sfBufArgsInit(SFBufArgs *args, SFBuf *buf, QZPoolh growthPool, void *block, QZPoolh valuePool);
/* 0; QZ_E_INVALID for a null list, a list without a buffer or a negative
 * count (nothing written); QZ_E_NOMEM when the block cannot hold the
 * directory. Afterwards the first value goes at 28 + 12 x count. */
SF_EXPORT QZStatus sfBufArgsWriteHeader(SFBufArgs *args);
SF_EXPORT void sfBufArgsDestroy(SFBufArgs *args);
/* SF_TYPE_UNKNOWN for an index outside the list. */
SF_EXPORT uint32_t sfBufArgsGetArgType(SFBufArgs *args, int32_t index);
SF_EXPORT QZBoolean sfBufArgsIsMissing(SFBufArgs *args, int32_t index);
SF_EXPORT QZBoolean sfBufArgsIsInput(SFBufArgs *args, int32_t index);

/* Writers: 0; QZ_E_INVALID for an index outside the list; SF_E_VALUE_TOO_LONG
 * for a string longer than INT32_MAX bytes; QZ_E_NOMEM when the block cannot
 * grow. A value that is refused is not written and its entry reads missing. */
SF_EXPORT QZStatus sfBufArgsPutStringZ(SFBufArgs *args, uint32_t index, const char *text);
SF_EXPORT QZStatus sfBufArgsPutStringZArray(SFBufArgs *args, uint32_t index, const char **texts, int32_t n);
SF_EXPORT QZStatus sfBufArgsPutCString(SFBufArgs *args, uint32_t index, const SF_CSTRING *s);
SF_EXPORT QZStatus sfBufArgsPutCStringArray(SFBufArgs *args, uint32_t index, const SF_CSTRING_ARR *a);
SF_EXPORT QZStatus sfBufArgsPutInt(SFBufArgs *args, uint32_t index, int32_t v);
SF_EXPORT QZStatus sfBufArgsPutIntArray(SFBufArgs *args, uint32_t index, const int32_t *v, int32_t n);
SF_EXPORT QZStatus sfBufArgsPutLong(SFBufArgs *args, uint32_t index, int64_t v);
SF_EXPORT QZStatus sfBufArgsPutLongArray(SFBufArgs *args, uint32_t index, const int64_t *v, int32_t n);
SF_EXPORT QZStatus sfBufArgsPutDouble(SFBufArgs *args, uint32_t index, double v);
SF_EXPORT QZStatus sfBufArgsPutDoubleArray(SFBufArgs *args, uint32_t index, const double *v, int32_t n);
SF_EXPORT QZStatus sfBufArgsPutBool(SFBufArgs *args, uint32_t index, int32_t v);
SF_EXPORT QZStatus sfBufArgsPutBoolArray(SFBufArgs *args, uint32_t index, const uint8_t *v, int32_t n);
SF_EXPORT QZStatus sfBufArgsPutCDatetime(SFBufArgs *args, uint32_t index, const SF_C_DT *dt);
SF_EXPORT QZStatus sfBufArgsPutRawCDatetimeArray(SFBufArgs *args, uint32_t index, const int64_t *ms,
                                                 const char **zones, int32_t n);
SF_EXPORT QZStatus sfBufArgsPutCDate(SFBufArgs *args, uint32_t index, const SF_C_DT *dt);
SF_EXPORT QZStatus sfBufArgsPutCDateArray(SFBufArgs *args, uint32_t index, const SF_C_DT_ARR *a);
SF_EXPORT QZStatus sfBufArgsPutCTime(SFBufArgs *args, uint32_t index, const SF_C_DT *dt);
SF_EXPORT QZStatus sfBufArgsPutCTimeArray(SFBufArgs *args, uint32_t index, const SF_C_DT_ARR *a);

/* Readers into a table: the table operation's answer (0 on success), or
 * QZ_E_INVALID for an index outside the list. */
SF_EXPORT int32_t sfBufArgsGetCStringToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetCStringArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetIntToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetIntArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetLongToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetLongArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetDoubleToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetDoubleArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetBoolToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetBoolArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table);
SF_EXPORT int32_t sfBufArgsGetCDatetimeToSym(SFBufArgs *args, uint32_t index, SFSym_h table,
                                             SFEGenericContainer *map);
SF_EXPORT int32_t sfBufArgsGetCDatetimeArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table,
                                                  SFEGenericContainer *map);
SF_EXPORT int32_t sfBufArgsGetCDateToSym(SFBufArgs *args, uint32_t index, SFSym_h table, SFEGenericContainer *map);
SF_EXPORT int32_t sfBufArgsGetCDateArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table,
                                              SFEGenericContainer *map);
SF_EXPORT int32_t sfBufArgsGetCTimeToSym(SFBufArgs *args, uint32_t index, SFSym_h table, SFEGenericContainer *map);
SF_EXPORT int32_t sfBufArgsGetCTimeArrayToSym(SFBufArgs *args, uint32_t index, SFSym_h table,
                                              SFEGenericContainer *map);

/* Readers into the caller's structures (values from the buffer's valuePool). */
SF_EXPORT QZStatus sfBufArgsGetCString(SFBufArgs *args, int32_t index, SF_CSTRING *s);
SF_EXPORT QZStatus sfBufArgsGetCStringArray(SFBufArgs *args, int32_t index, SF_CSTRING_ARR *a);
SF_EXPORT QZStatus sfBufArgsGetCDatetime(SFBufArgs *args, int32_t index, SF_C_DT *dt, SFEGenericContainer *map);
SF_EXPORT QZStatus sfBufArgsGetCDatetimeArray(SFBufArgs *args, int32_t index, SF_C_DT_ARR *a,
                                              SFEGenericContainer *map);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifndef SF_STATIC_ASSERT
#ifdef __cplusplus
#define SF_STATIC_ASSERT static_assert
#else
#define SF_STATIC_ASSERT _Static_assert
#endif
#endif
SF_STATIC_ASSERT(sizeof(SFBuf) == 64 && offsetof(SFBuf, capacity) == 24 && offsetof(SFBuf, headerWord) == 40 &&
                     offsetof(SFBuf, writeStatus) == 44 && offsetof(SFBuf, readOffset) == 48,
                 "SFBuf");
SF_STATIC_ASSERT(sizeof(SFBufArgsEntry) == 16 && sizeof(SFBufArgs) == 24, "SFBufArgs");

#endif /* SF_BUF_H */
