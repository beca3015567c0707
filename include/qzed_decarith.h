/*
 * qzed_decarith.h - the operators and built-in functions of the VX4 DECIMAL
 * type: assignment with precision and scale, arithmetic, increments,
 * comparisons, three-valued logic, ABS, CEIL, FLOOR, SIGN, MAX, MIN, SUM, IN.
 *
 * Indicators as in qzed_decimal.h: negative is null (-1 written), 24 a present
 * decimal, 4 a present comparison or logical result. p and s are the declared
 * precision and scale of the target; p = 0 declares none. Every routine that
 * reads the context's status clears it first; a result that cannot stand is
 * null, reported as overflow (0x817FF23D, or 0x817FF23C with p and s when a
 * precision is declared) or division by zero (0x817FF23B).
 */
#ifndef QZED_DECARITH_H
#define QZED_DECARITH_H

#include <qzed_decimal.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- a op b into result; either null gives null ---- */
QZED_EXPORT decsext *qzed_decsextadd(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);
QZED_EXPORT decsext *qzed_decsextsub(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);
QZED_EXPORT decsext *qzed_decsextmult(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                      const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);
QZED_EXPORT decsext *qzed_decsextdiv(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);
QZED_EXPORT decsext *qzed_decsextmin(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);
QZED_EXPORT decsext *qzed_decsextmax(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);
/* Running sums: one null operand gives the other (sub: -b for a null a). */
QZED_EXPORT decsext *qzed_decsextsumadd(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                        const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);
QZED_EXPORT decsext *qzed_decsextsumsub(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                        const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd);

/* ---- unary and assignment ---- */
/* A null source leaves the target's bytes alone and its indicator -1. */
QZED_EXPORT decsext *qzed_decsextmov(QZEDS *env, QZEDSC_EXEC *block, const decsext *source, int8_t sourceInd,
                                     decsext *target, int8_t *targetInd);
QZED_EXPORT decsext *qzed_decsextplus(QZEDS *env, QZEDSC_EXEC *block, const decsext *source, int8_t sourceInd,
                                      decsext *target, int8_t *targetInd);
QZED_EXPORT decsext *qzed_decsextminus(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                       decsext *result, int8_t *resultInd);
/* Copies and fits the value to DECIMAL(p,s) when p is not 0. */
/* An arithmetic result to its type DECIMAL(p,s): rounded to s fraction
 * digits, or, when its integer part needs more than p - s digits, to as many
 * as 52 digits leave beside it (the integer digits are kept, scale is given
 * up). An integer part longer than 52 digits is reported and the result is
 * null. source and target may be the same. */
QZED_EXPORT decsext *qzed_decsextresult(QZEDS *env, QZEDSC_EXEC *block, const decsext *source, int8_t sourceInd,
                                        int32_t p, int32_t s, decsext *target, int8_t *targetInd);
/* a op b made a result of DECIMAL(p,s): the operator's routine and then
 * qzed_decsextresult, in one call. result may be a or b. An op not listed is
 * null. */
#define QZED_DEC_ADD  0
#define QZED_DEC_SUB  1
#define QZED_DEC_MULT 2
#define QZED_DEC_DIV  3
QZED_EXPORT decsext *qzed_decsextarith(QZEDS *env, QZEDSC_EXEC *block, int32_t op, const decsext *a, int8_t aInd,
                                       const decsext *b, int8_t bInd, int32_t p, int32_t s, decsext *result,
                                       int8_t *resultInd);
/* qzed_decsextarith and then qzed_decsextassign of its result to
 * DECIMAL(targetP,targetS) in one call, as an assignment of an operation
 * makes its target: the same bytes, indicator, status and messages as the
 * two calls. target may be a or b. */
QZED_EXPORT decsext *qzed_decsextarithto(QZEDS *env, QZEDSC_EXEC *block, int32_t op, const decsext *a,
                                         int8_t aInd, const decsext *b, int8_t bInd, int32_t p, int32_t s,
                                         int32_t targetP, int32_t targetS, decsext *target, int8_t *targetInd);
/* qzed_decsextarithto with the integer n as one operand, made a decimal of
 * scale 0 as qzed_i64todecsext makes it: the right operand, or the left one
 * when op carries QZED_DEC_INT_LEFT. */
#define QZED_DEC_INT_LEFT 0x10
QZED_EXPORT decsext *qzed_decsextarithito(QZEDS *env, QZEDSC_EXEC *block, int32_t op, const decsext *a,
                                          int8_t aInd, int64_t n, int8_t nInd, int32_t p, int32_t s, int32_t targetP,
                                          int32_t targetS, decsext *target, int8_t *targetInd);
QZED_EXPORT decsext *qzed_decsextassign(QZEDS *env, QZEDSC_EXEC *block, const decsext *source, int8_t sourceInd,
                                        int32_t p, int32_t s, decsext *target, int8_t *targetInd);
/* A value as a 64-bit integer scaled by 10^s, for generated code that keeps
 * short decimals so: 2 and *m when source is finite, exactly at exponent -s,
 * not a negative zero and within +-(2^63 - 1); else 0 and *m untouched. */
QZED_EXPORT int32_t qzed_decsexttoscaled(const decsext *source, int32_t s, int64_t *m);
/* m * 10^-s written at exponent -s (0 <= s <= 18), as qzed_decsexttoscaled reads it back. */
QZED_EXPORT decsext *qzed_scaledtodecsext(int64_t m, int32_t s, decsext *target);
QZED_EXPORT decsext *qzed_absdec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd,
                                 const decsext *a, int8_t aInd);
QZED_EXPORT decsext *qzed_ceildec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd,
                                  const decsext *a, int8_t aInd);
QZED_EXPORT decsext *qzed_floordec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd,
                                   const decsext *a, int8_t aInd);
/* -1.0, 0.0 or 1.0; the missing value "." for a null. */
QZED_EXPORT double qzed_signdec(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd);

/* ---- in-place increments; a null value stays null and untouched ---- */
/* value + 1, then the integer digits must fit p - s (when p is not 0). */
QZED_EXPORT decsext *qzed_decsextplusplus(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s, decsext *value,
                                          int8_t *indicator);
/* a += b (b present). */
QZED_EXPORT decsext *qzed_decsextplusequaldecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s, decsext *a,
                                                  int8_t *aInd, const decsext *b);
/* a += f, in decimal: f is taken as its shortest decimal text, a keeps every digit. */
QZED_EXPORT decsext *qzed_decsextplusequalf(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s, decsext *a,
                                            int8_t *aInd, double f);
/* i + d cut toward zero; *indicator -1 (no message) when it cannot be had. */
QZED_EXPORT int64_t qzed_iplusequaldecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t i, int8_t *indicator,
                                           const decsext *d);

/* ---- comparisons and logic ---- */
/* -1, 0 or 1; operands that do not order (NaN) give 1. */
QZED_EXPORT int32_t qzed_decsextcomparedecsext(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, const decsext *b);
QZED_EXPORT int32_t qzed_icomparedecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t i, const decsext *d);
QZED_EXPORT int32_t qzed_decsextcomparei(QZEDS *env, QZEDSC_EXEC *block, const decsext *d, int32_t i);
/* A null operand, or operands that do not order: 1 with *resultInd -1. */
QZED_EXPORT int32_t qzed_decsextcmp(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                    const decsext *b, int8_t bInd, int8_t *resultInd);
/* 1 true, 0 false (indicator 4), -1 null (indicator -1). */
QZED_EXPORT int32_t qzed_decsextor(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                   const decsext *b, int8_t bInd, int8_t *resultInd);
QZED_EXPORT int32_t qzed_decsextand(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                    const decsext *b, int8_t bInd, int8_t *resultInd);

/* ---- over lists: n counts the (decsext *, int32_t indicator) pairs after
 * the first two; null values are skipped; no present value gives null ---- */
QZED_EXPORT decsext *qzed_maxdec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd, int32_t n,
                                 const decsext *first, int32_t firstInd, const decsext *second, int32_t secondInd,
                                 ...);
QZED_EXPORT decsext *qzed_mindec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd, int32_t n,
                                 const decsext *first, int32_t firstInd, const decsext *second, int32_t secondInd,
                                 ...);
QZED_EXPORT decsext *qzed_sumdec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd, int32_t n,
                                 const decsext *first, int32_t firstInd, const decsext *second, int32_t secondInd,
                                 ...);
/* 1 when x is in the n pairs that follow (a null x: when one of them is null). */
QZED_EXPORT int32_t qzed_indec(QZEDS *env, QZEDSC_EXEC *block, int32_t n, const decsext *x, int32_t xInd, ...);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_DECARITH_H */
