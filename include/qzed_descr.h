/*
 * qzed_descr.h - the run time's string descriptors: NCHAR (QZChar text),
 * CHAR (bytes of one encoding) and BINARY (bytes, encoding 0), their null and
 * blank rules, growth, fix-ups after a fetch, release and moves.
 *
 * Generated code builds these records itself: the layout is pinned below.
 */
#ifndef QZED_DESCR_H
#define QZED_DESCR_H

#include <qzed_exec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* flags: the buffer was released for good; later releases do nothing. */
#define QZED_DF_RELEASED 0x4000u

/* An NCHAR value: lengths count characters. curlen -1 is null. A descriptor
 * with a pool is varying (s belongs to the pool and may grow up to maxlen);
 * without one it is fixed and s holds min(maxlen, alloclen) units. */
typedef struct QZEDSC_STRING {
    int64_t curlen;
    int64_t maxlen;
    int64_t alloclen;
    QZChar *s;
    QZPool *pool;
    uint32_t outcei;
    uint32_t reserved0;
    QZEDS *qzeds;
    QZEDSC_EXEC *gcb;
    uint32_t flags; /* QZED_DF_* */
    uint32_t reserved1;
} QZEDSC_STRING;

/* A CHAR value in encoding outcei, or a BINARY value (outcei 0): lengths
 * count bytes. */
typedef struct QZEDSC_CHARSTRING {
    int64_t curlen;
    int64_t maxlen;
    int64_t alloclen;
    char *s;
    QZPool *pool;
    uint32_t outcei;
    uint32_t reserved0;
    QZEDS *qzeds;
    QZEDSC_EXEC *gcb;
    uint32_t flags;
    uint32_t reserved1;
} QZEDSC_CHARSTRING;

/* ---- initialisation: store the fields, then make the value null; answer 0 ---- */
QZED_EXPORT int32_t qzed_strinit(QZEDS *qzeds, QZEDSC_EXEC *gcb, uint32_t cei, QZPool *pool, QZChar *s,
                                 int64_t curlen, int64_t maxlen, int64_t alloclen, QZEDSC_STRING *d);
QZED_EXPORT int32_t qzed_cstrinit(QZEDS *qzeds, QZEDSC_EXEC *gcb, uint32_t cei, QZPool *pool, char *s,
                                  int64_t curlen, int64_t maxlen, int64_t alloclen, QZEDSC_CHARSTRING *d);
QZED_EXPORT int32_t qzed_bstrinit(QZEDS *qzeds, QZEDSC_EXEC *gcb, QZPool *pool, char *s, int64_t curlen,
                                  int64_t maxlen, int64_t alloclen, QZEDSC_CHARSTRING *d);

/* ---- null values: -1, or blanks (zero bytes for BINARY) in a fixed descriptor
 * outside SQL-null mode; answer the descriptor ---- */
QZED_EXPORT QZEDSC_STRING *qzed_nulltostr(QZEDS *qzeds, QZEDSC_STRING *d);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_nulltocstr(QZEDS *qzeds, QZEDSC_CHARSTRING *d);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_nulltobstr(QZEDS *qzeds, QZEDSC_CHARSTRING *d);

/* ---- blanks and growth ---- */
/* The blank byte of an encoding (the low byte of its blank character). */
QZED_EXPORT uint32_t qzed_blankchar(QZNls *nls, uint32_t encoding);
/* Fills n bytes with blanks of the encoding: whole blank characters in the
 * encoding's byte order for 2- and 4-byte encodings, zero bytes after the
 * last whole one. */
QZED_EXPORT void qzed_blankpad(QZNls *nls, uint32_t encoding, char *p, int32_t n);
/* Grows a varying descriptor for n units; answers the new alloclen. Out of
 * memory: reported, the value made null, then the error exit; where no exit
 * can be taken it answers 0, and the old buffer and alloclen stay as they were. */
QZED_EXPORT int64_t qzedStringGrow(QZEDSC_STRING *d, int64_t n);
QZED_EXPORT int64_t qzedCharStringGrow(QZEDSC_CHARSTRING *d, int64_t n);

/* ---- fix-ups after the table services fetched a value (curlen in bytes, or
 * -1 no value, -4 length unknown) ---- */
QZED_EXPORT void qzedAdjustVarString(QZEDSC_EXEC *gcb, QZEDSC_STRING *d);
QZED_EXPORT void qzedAdjustVarCharString(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d);
QZED_EXPORT void qzedAdjustVarBinaryString(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d);
QZED_EXPORT void qzedAdjustString(QZEDSC_EXEC *gcb, QZEDSC_STRING *d);
QZED_EXPORT void qzedAdjustCharString(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d, QZNls *nls);
QZED_EXPORT void qzedAdjustBinaryString(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d);

/* ---- release: the buffer goes back to the pool and the value is null with
 * nothing allocated; final marks the descriptor QZED_DF_RELEASED ---- */
QZED_EXPORT void qzed_freestr(QZEDSC_STRING *d, int32_t final);
QZED_EXPORT void qzed_cfreestr(QZEDSC_CHARSTRING *d, int32_t final);

/* ---- moves (source first); the 2 forms answer the target ---- */
QZED_EXPORT void qzed_strmov(QZEDSC_STRING *source, QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_STRING *qzed_strmov2(QZEDSC_STRING *source, QZEDSC_STRING *target);
QZED_EXPORT void qzed_cstrmov(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *source, QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cstrmov2(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *source,
                                             QZEDSC_CHARSTRING *target);
QZED_EXPORT void qzed_bstrmov(QZEDSC_CHARSTRING *source, QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_bstrmov2(QZEDSC_CHARSTRING *source, QZEDSC_CHARSTRING *target);

/* ---- CHAR to NCHAR and back through the transcoding copy; the target is not
 * padded and gets the produced length ---- */
QZED_EXPORT QZEDSC_STRING *qzed_cstrtostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *source,
                                          QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_strtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_STRING *source,
                                              QZEDSC_CHARSTRING *target);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(offsetof(QZEDSC_STRING, curlen) == 0, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, maxlen) == 8, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, alloclen) == 16, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, s) == 24, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, pool) == 32, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, outcei) == 40, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, qzeds) == 48, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, gcb) == 56, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_STRING, flags) == 64, "descriptor layout");
QZED_ASSERT(sizeof(QZEDSC_STRING) == 72, "descriptor size");
QZED_ASSERT(sizeof(QZEDSC_CHARSTRING) == sizeof(QZEDSC_STRING), "both descriptors share one layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, curlen) == 0, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, maxlen) == 8, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, alloclen) == 16, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, s) == offsetof(QZEDSC_STRING, s), "both descriptors share one layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, pool) == 32, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, qzeds) == 48, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, gcb) == 56, "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, outcei) == offsetof(QZEDSC_STRING, outcei), "descriptor layout");
QZED_ASSERT(offsetof(QZEDSC_CHARSTRING, flags) == offsetof(QZEDSC_STRING, flags), "descriptor layout");

#endif /* QZED_DESCR_H */
