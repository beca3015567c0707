/*
 * qzext_decnm.h - the decimal arithmetic extension "qzdecnm": 52-digit
 * decimal floating-point values (decsext), their contexts and operations.
 *
 * The extension record (what qzExtensionLoad(h, "qzdecnm", 7, jnl) returns)
 * hands out two tables: context operations and number operations. Every
 * operation works on memory the caller owns and keeps no state between
 * calls, so any number of threads may call at once, each with its own
 * context (a context's status flags are not guarded).
 *
 * decsext: 24 bytes, the 192-bit decimal interchange layout with densely
 * packed digits. The 192 bits are kept as three 64-bit words in machine
 * byte order, least significant word first (bytes 0-7 hold bits 0-63):
 *   bit 191        sign (1: negative)
 *   bits 190..186  combination field G: leading digit d and the top two bits
 *                  tt of the biased exponent: d < 8: tt ddd; d 8 or 9:
 *                  11 tt (d & 1); 11110 infinity; 11111 NaN
 *   bits 185..170  the low 16 bits of the biased exponent (for a NaN,
 *                  bit 185 set means signalling)
 *   bits 169..0    17 declets of 3 digits each, densely packed; declet 0
 *                  (bits 9..0) holds the three lowest digits
 * A finite value is (-1)^sign * coefficient * 10^(biased - 98354), with a
 * coefficient of up to 52 digits and an exponent from -98354 to 98253
 * (adjusted exponents -98303 to 98304). Every finite value round-trips
 * exactly; NaN payloads are not kept. Any 24 bytes decode to some value.
 *
 * Status flags and rounding modes are numbered as in decNumber (below).
 * Traps never fire: operations only set status flags.
 */
#ifndef QZEXT_DECNM_H
#define QZEXT_DECNM_H

#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A 52-digit decimal value; see the layout above. Byte-aligned, so it may
 * lie anywhere in a record. */
typedef struct decsext {
    uint8_t bytes[24];
} decsext;

/* Digits of a decsext coefficient and its exponent range. */
#define QZDECNM_DIGITS 52
#define QZDECNM_EMAX   98304
#define QZDECNM_EMIN   (-98303)

/* Rounding modes. */
#define QZDECNM_ROUND_CEILING   0 /* toward +infinity */
#define QZDECNM_ROUND_UP        1 /* away from zero */
#define QZDECNM_ROUND_HALF_UP   2
#define QZDECNM_ROUND_HALF_EVEN 3 /* the default */
#define QZDECNM_ROUND_HALF_DOWN 4
#define QZDECNM_ROUND_DOWN      5 /* toward zero */
#define QZDECNM_ROUND_FLOOR     6 /* toward -infinity */
#define QZDECNM_ROUND_05UP      7

/* Status flags; they accumulate in a context until cleared. */
#define QZDECNM_CONVERSION_SYNTAX    0x00000001u
#define QZDECNM_DIVISION_BY_ZERO     0x00000002u
#define QZDECNM_DIVISION_IMPOSSIBLE  0x00000004u
#define QZDECNM_DIVISION_UNDEFINED   0x00000008u
#define QZDECNM_INSUFFICIENT_STORAGE 0x00000010u
#define QZDECNM_INEXACT              0x00000020u
#define QZDECNM_INVALID_CONTEXT      0x00000040u
#define QZDECNM_INVALID_OPERATION    0x00000080u
#define QZDECNM_OVERFLOW             0x00000200u
#define QZDECNM_CLAMPED              0x00000400u
#define QZDECNM_ROUNDED              0x00000800u
#define QZDECNM_SUBNORMAL            0x00001000u
#define QZDECNM_UNDERFLOW            0x00002000u
/* The flags that make a result unusable, and the range flags among them. */
#define QZDECNM_ERRORS (QZDECNM_CONVERSION_SYNTAX | QZDECNM_DIVISION_BY_ZERO | QZDECNM_DIVISION_IMPOSSIBLE \
                        | QZDECNM_DIVISION_UNDEFINED | QZDECNM_INSUFFICIENT_STORAGE | QZDECNM_INVALID_CONTEXT \
                        | QZDECNM_INVALID_OPERATION | QZDECNM_OVERFLOW | QZDECNM_UNDERFLOW)
#define QZDECNM_RANGE (QZDECNM_OVERFLOW | QZDECNM_UNDERFLOW)

/* The kind of context every caller asks for: the 52-digit format. */
#define QZDECNM_KIND_192 192

/* A decimal context, 32 bytes, filled by qzdecnmContextInit. Callers may
 * change the rounding mode; digits above 52 and exponent limits beyond the
 * format's are narrowed to the format when used, and traps are ignored. */
typedef struct QZDecnmContext {
    int32_t digits;   /* working precision, 1..52 */
    int32_t emax;     /* largest adjusted exponent */
    int32_t emin;     /* smallest adjusted exponent of a normal value */
    uint32_t round;   /* QZDECNM_ROUND_* */
    uint32_t traps;   /* kept 0 */
    uint32_t status;  /* QZDECNM_* flags */
    uint8_t clamp;    /* 1: exponents clamped to the format */
    uint8_t reserved[7];
} QZDecnmContext;

/* Context operations. */
struct QZDecnmContextOps {
    /* Fills a context for a kind: 192 (the 52-digit format; other kinds get
     * the same with QZDECNM_INVALID_CONTEXT set), rounding half-even, no
     * status. Answers the context. */
    QZDecnmContext *(*qzdecnmContextInit)(QZDecnmContext *context, int32_t kind);
    /* The context's rounding mode. */
    uint32_t (*qzdecnmGetRounding)(const QZDecnmContext *context);
    /* 0 when the extension's byte order is the machine's; 1 when built for
     * little-endian on another machine; -1 when built for big-endian on
     * another machine. quiet is accepted for compatibility; nothing is printed. */
    int32_t (*qzdecnmEndianTest)(int32_t quiet);
    /* Those of bits that are set in the context's status. */
    uint32_t (*qzdecnmTestStatus)(const QZDecnmContext *context, uint32_t bits);
    /* Clears every status flag; answers the context. */
    QZDecnmContext *(*qzdecnmZeroStatus)(QZDecnmContext *context);
};
typedef struct QZDecnmContextOps QZDecnmContextOps;

/* Number operations. The instance (the first word) is passed back as the
 * first argument of the operations that take one. Operations that produce a
 * decsext answer the result pointer. A NULL value, result or context is
 * answered without harm: QZDECNM_INVALID_OPERATION when there is a context
 * to set it in, and 0 (NaN for ToDouble) where a number is answered.
 * Texts: plain notation (no exponent) out; in, an optional sign, digits
 * with an optional point and exponent, or Infinity/NaN, no blanks; a text
 * must not exceed 100000 units (the plain text of any value is shorter). */
struct QZDecnmNumberOps {
    void *instance;
    decsext *(*qzdecnmFromDouble)(void *instance, decsext *result, QZDecnmContext *context, double value);
    decsext *(*qzdecnmFromUInt32)(decsext *result, uint32_t value);
    decsext *(*qzdecnmFromInt32)(decsext *result, int32_t value, QZDecnmContext *context);
    /* The exponent of the coefficient's last digit (0 for specials). */
    int32_t (*qzdecnmExponent)(const decsext *value);
    /* The nearest double in the given rounding direction (ceiling, floor and
     * down are kept, every other mode rounds to nearest). */
    double (*qzdecnmToDouble)(void *instance, const decsext *value, QZDecnmContext *context, uint32_t rounding);
    /* The value rounded to an integer with the given mode;
     * QZDECNM_INVALID_OPERATION and 0 when it is not finite or out of range. */
    int64_t (*qzdecnmToInt64)(const decsext *value, QZDecnmContext *context, uint32_t rounding);
    /* Rounds the value in place (context rounding) to scale fraction digits
     * and at most precision digits in all. An integer part longer than
     * precision - scale leaves the value as it was and sets
     * QZDECNM_OVERFLOW. A precision of 0 or less does nothing. */
    decsext *(*qzdecnmFit)(void *instance, decsext *value, int64_t precision, int64_t scale, QZDecnmContext *context);
    /* Writes the value as plain text: with scale >= 0 rounded to exactly
     * scale fraction digits, with scale < 0 (-1) its own fraction digits;
     * with precision > 0 the integer part must fit precision - scale digits
     * (else QZDECNM_OVERFLOW). Zero has no sign. No terminating 0 is
     * written. Answers the units written; 0 when the text does not fit in
     * capacity (no flag set), for infinity (QZDECNM_OVERFLOW), NaN
     * (QZDECNM_INVALID_OPERATION) and bad arguments. flags: none defined, 0. */
    uint32_t (*qzdecnmToChar)(void *instance, const decsext *value, char *buffer, uint32_t capacity,
                              int64_t precision, int64_t scale, uint32_t flags, QZDecnmContext *context);
    uint32_t (*qzdecnmToQZChar)(void *instance, const decsext *value, QZChar *buffer, uint32_t capacity,
                                int64_t precision, int64_t scale, uint32_t flags, QZDecnmContext *context);
    /* Parses length units of text; then, with precision > 0, fits the value
     * as qzdecnmFit does. A precision of 0 or less (-1) does not round beyond
     * the 52 digits of the format. Bad text gives NaN and
     * QZDECNM_CONVERSION_SYNTAX. */
    decsext *(*qzdecnmFromChar)(void *instance, decsext *result, const char *text, uint32_t length,
                                int64_t precision, int64_t scale, QZDecnmContext *context);
    decsext *(*qzdecnmFromQZChar)(void *instance, decsext *result, const QZChar *text, uint32_t length,
                                  int64_t precision, int64_t scale, QZDecnmContext *context);
    decsext *(*qzdecnmAbs)(decsext *result, const decsext *a, QZDecnmContext *context);
    decsext *(*qzdecnmMinus)(decsext *result, const decsext *a, QZDecnmContext *context);
    decsext *(*qzdecnmAdd)(decsext *result, const decsext *a, const decsext *b, QZDecnmContext *context);
    decsext *(*qzdecnmDivide)(decsext *result, const decsext *a, const decsext *b, QZDecnmContext *context);
    decsext *(*qzdecnmMax)(decsext *result, const decsext *a, const decsext *b, QZDecnmContext *context);
    decsext *(*qzdecnmMin)(decsext *result, const decsext *a, const decsext *b, QZDecnmContext *context);
    decsext *(*qzdecnmMultiply)(decsext *result, const decsext *a, const decsext *b, QZDecnmContext *context);
    decsext *(*qzdecnmSubtract)(decsext *result, const decsext *a, const decsext *b, QZDecnmContext *context);
    /* result: the decimal -1, 0 or 1 (a NaN operand gives NaN). */
    decsext *(*qzdecnmCompare)(decsext *result, const decsext *a, const decsext *b, QZDecnmContext *context);
    /* a rounded to an integer with the given mode. */
    decsext *(*qzdecnmToIntegral)(decsext *result, const decsext *a, QZDecnmContext *context, uint32_t rounding);
    decsext *(*qzdecnmCopy)(decsext *result, const decsext *source);
    /* Coefficient digits (1 for zero and specials). */
    int32_t (*qzdecnmDigits)(const decsext *value);
    int32_t (*qzdecnmIsFinite)(const decsext *value);
    int32_t (*qzdecnmIsSigned)(const decsext *value);
    int32_t (*qzdecnmIsZero)(const decsext *value);
};
typedef struct QZDecnmNumberOps QZDecnmNumberOps;

/* The extension record. */
typedef struct QZExtDecnm QZExtDecnm;
struct QZExtDecnm {
    QZExtension head;
    const QZDecnmContextOps *(*qzdecnmGetContextOps)(QZExtDecnm *e);
    const QZDecnmNumberOps *(*qzdecnmGetNumberOps)(QZExtDecnm *e);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QZEXT_DECNM_ASSERT static_assert
#define QZEXT_DECNM_ALIGNOF alignof
#else
#define QZEXT_DECNM_ASSERT _Static_assert
#define QZEXT_DECNM_ALIGNOF _Alignof
#endif
QZEXT_DECNM_ASSERT(sizeof(decsext) == 24 && QZEXT_DECNM_ALIGNOF(decsext) == 1, "decsext is 24 bytes, any alignment");
QZEXT_DECNM_ASSERT(sizeof(QZDecnmContext) == 32, "decimal context");
QZEXT_DECNM_ASSERT(offsetof(QZDecnmContext, status) == 20, "decimal context");
QZEXT_DECNM_ASSERT(offsetof(QZDecnmNumberOps, qzdecnmFromDouble) == 8, "number operations follow the instance");
QZEXT_DECNM_ASSERT(sizeof(QZDecnmContextOps) == 5 * sizeof(void *), "context operations");
QZEXT_DECNM_ASSERT(sizeof(QZDecnmNumberOps) == 27 * sizeof(void *), "number operations");
QZEXT_DECNM_ASSERT(offsetof(QZExtDecnm, qzdecnmGetContextOps) == 72, "operations follow the head");

#endif /* QZEXT_DECNM_H */
