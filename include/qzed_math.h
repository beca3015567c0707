/*
 * qzed_math.h - the floating-point functions generated VX4 code calls: the C
 * library's, which round correctly, so that exp(1) and sqrt(2) are the
 * nearest doubles and a double written as text reads back the same.
 */
#ifndef QZED_MATH_H
#define QZED_MATH_H

#include <qzed_exec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The C library's sqrt, exp, log, pow and fmod (the remainder with the
 * dividend's sign, exact). Domains are the caller's to check: an argument
 * outside one gives what the C library gives (a NaN or an infinity). */
QZED_EXPORT double qzed_sqrt(double x);
QZED_EXPORT double qzed_exp(double x);
QZED_EXPORT double qzed_log(double x);
QZED_EXPORT double qzed_pow(double x, double y);
QZED_EXPORT double qzed_fmod(double x, double y);

#ifdef __cplusplus
}
#endif

#endif
