/*
 * qzed_decimal.h - DECIMAL values of VX4 programs: the binding of an
 * environment to the decimal extension, and conversions between decsext and
 * text, descriptors, integers and doubles.
 *
 * Every value travels with an 8-bit indicator: negative is null (the routines
 * write -1), 24 a present decsext, 8 a double or 64-bit integer. A routine
 * given an execution block uses that block's decimal context, one given none
 * the binding's default context (shared by every such caller).
 */
#ifndef QZED_DECIMAL_H
#define QZED_DECIMAL_H

#include <qzed_descr.h>
#include <qzext_decnm.h>

#ifdef __cplusplus
extern "C" {
#endif

/* QZEDS decimalSwitch: decimals are enabled. */
#define QZED_DECIMALS_ENABLED 0x200u

/* The longest decimal text (blanks around it not counted) that is parsed;
 * longer text is refused (null), never cut. */
#define QZED_DEC_TEXT_MAX 124

/* An environment's binding (QZEDS decimalBinding), from the environment's pool. */
typedef struct QZEDDecimalBinding {
    QZExtension *extension;              /* the loaded qzdecnm record */
    const QZDecnmContextOps *contextOps;
    const QZDecnmNumberOps *numberOps;   /* its first word is the instance */
    QZDecnmContext defaultContext;       /* for callers without an execution block */
    decsext one;                         /* the constant 1 */
    uint32_t blankChar;                  /* the blank byte of the session encoding (62) */
    uint32_t reserved;
} QZEDDecimalBinding;

/* ---- binding ---- */
/* Sets QZED_DECIMALS_ENABLED, then answers qzed_LoadDecimalExt. */
QZED_EXPORT uint32_t qzed_EnableDecimal(QZEDS *env);
/* 0 when bound (or decimals are not enabled, or already bound); 2 when the
 * extension is missing or of the wrong byte order; QZED_E_NOMEM. A failed
 * binding leaves nothing attached, so a later call tries again. */
QZED_EXPORT uint32_t qzed_LoadDecimalExt(QZEDS *env);
/* Releases the extension and detaches the binding; answers 0. */
QZED_EXPORT int32_t qzed_DestroyDecimalExt(QZEDS *env);
/* Fills a context (for example an execution block's decContext) for the
 * 52-digit format; answers 0. */
QZED_EXPORT int32_t qzed_InitDecContext(QZEDS *env, QZDecnmContext *context);

/* ---- text out: units written, 0 for null or failure. A precision p of 0 is
 * undeclared: the value is never rounded, and a scale s > 0 only pads
 * trailing zeros (up to 52 digits in all). ---- */
QZED_EXPORT int64_t qzed_decsexttoqzcharround(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                              const decsext *value, int8_t indicator, QZChar *buffer,
                                              int64_t capacity, uint32_t flags);
QZED_EXPORT int64_t qzed_decsexttocharround(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                            const decsext *value, int8_t indicator, char *buffer, int64_t capacity,
                                            uint32_t flags);
QZED_EXPORT QZEDSC_STRING *qzed_decsexttostr(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                             const decsext *value, int8_t indicator, QZEDSC_STRING *d);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_decsexttocstr(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                                  const decsext *value, int8_t indicator, QZEDSC_CHARSTRING *d);

/* ---- text in: blank or empty text is null; p = 0 (or -1) does not round ---- */
QZED_EXPORT decsext *qzed_chartodecsextround(QZEDS *env, QZEDSC_EXEC *block, const char *text, int64_t length,
                                             int32_t p, int32_t s, decsext *result, int8_t *indicator);
QZED_EXPORT decsext *qzed_chartodecsext(QZEDS *env, QZEDSC_EXEC *block, const char *text, int64_t length,
                                        decsext *result, int8_t *indicator);
QZED_EXPORT decsext *qzed_qzchartodecsextround(QZEDS *env, QZEDSC_EXEC *block, const QZChar *text, int64_t length,
                                               int32_t p, int32_t s, decsext *result, int8_t *indicator);
QZED_EXPORT decsext *qzed_qzchartodecsext(QZEDS *env, QZEDSC_EXEC *block, const QZChar *text, int64_t length,
                                          decsext *result, int8_t *indicator);
QZED_EXPORT decsext *qzed_strtodecsext(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *d, decsext *result,
                                       int8_t *indicator);
QZED_EXPORT decsext *qzed_cstrtodecsext(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_CHARSTRING *d, decsext *result,
                                        int8_t *indicator);

/* ---- numbers ---- */
QZED_EXPORT decsext *qzed_itodecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t value, int8_t indicator,
                                     decsext *result, int8_t *resultIndicator);
/* A 64-bit integer as a decimal fitted to DECIMAL(p,s) (p = 0: not fitted),
 * as qzed_itodecsext (or its text) and then qzed_decsextassign make it. */
QZED_EXPORT decsext *qzed_i64todecsext(QZEDS *env, QZEDSC_EXEC *block, int64_t value, int8_t indicator, int32_t p,
                                       int32_t s, decsext *result, int8_t *resultIndicator);
QZED_EXPORT decsext *qzed_ftodecsext(QZEDS *env, QZEDSC_EXEC *block, double value, int8_t indicator,
                                     decsext *result, int8_t *resultIndicator);
QZED_EXPORT decsext *qzed_nulltodecsext(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *indicator);
/* Rounded with the context's mode. */
QZED_EXPORT int64_t qzed_decsexttoi(QZEDS *env, QZEDSC_EXEC *block, const decsext *value, int8_t indicator,
                                    int8_t *resultIndicator);
/* Cut toward zero, exactly, into [lo, hi]: *resultIndicator 0, or -1 for a
 * null value. Outside the range the integer overflow is reported with the
 * value and *resultIndicator is -2: the caller takes the error exit. */
QZED_EXPORT int64_t qzed_decsexttoint(QZEDS *env, QZEDSC_EXEC *block, const decsext *value, int8_t indicator,
                                      int64_t lo, int64_t hi, int8_t *resultIndicator);
/* A null gives -1 in SQL-null mode, else -88 (the missing value "."). */
QZED_EXPORT double qzed_decsexttof(QZEDS *env, QZEDSC_EXEC *block, const decsext *value, int8_t indicator,
                                   int8_t *resultIndicator);
QZED_EXPORT double qzed_decsexttodouble(QZEDS *env, QZEDSC_EXEC *block, const decsext *value);

/* ---- SQL parameters as 8-bit text ---- */
/* length -4: bufferLength is the length. */
QZED_EXPORT void qzedAdjustDecimalIn(QZEDS *env, QZEDSC_EXEC *block, const char *text, int64_t length,
                                     int64_t bufferLength, int32_t p, int32_t s, decsext *result, int8_t *indicator);
/* *length: the bytes written; -1 for a null in SQL-null mode. */
QZED_EXPORT void qzedAdjustDecimalOut(QZEDS *env, QZEDSC_EXEC *block, char *buffer, int64_t *length, int64_t capacity,
                                      int32_t p, int32_t s, const decsext *value, int8_t indicator, uint32_t flags);

/* ---- predicates on a present value ---- */
QZED_EXPORT int32_t qzed_decsextdigits(QZEDS *env, const decsext *value);
QZED_EXPORT int32_t qzed_decsextiszero(QZEDS *env, const decsext *value);
/* 1 when the sign is set and the value is not zero. */
QZED_EXPORT int32_t qzed_decsextisnegative(QZEDS *env, const decsext *value);
/* 1 when the sign is clear (zero counts). */
QZED_EXPORT int32_t qzed_decsextispositive(QZEDS *env, const decsext *value);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(QZEDDecContext) == sizeof(QZDecnmContext), "an execution block holds one decimal context");
QZED_ASSERT(offsetof(QZEDDecimalBinding, extension) == 0, "decimal binding layout");
QZED_ASSERT(offsetof(QZEDDecimalBinding, contextOps) == 8, "decimal binding layout");
QZED_ASSERT(offsetof(QZEDDecimalBinding, numberOps) == 16, "decimal binding layout");
QZED_ASSERT(offsetof(QZEDDecimalBinding, defaultContext) == 24, "decimal binding layout");
QZED_ASSERT(offsetof(QZEDDecimalBinding, one) == 56, "decimal binding layout");
QZED_ASSERT(offsetof(QZEDDecimalBinding, blankChar) == 80, "decimal binding layout");
QZED_ASSERT(sizeof(QZEDDecimalBinding) == 88, "decimal binding size");

#endif /* QZED_DECIMAL_H */
