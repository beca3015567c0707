/*
 * qzks_dates.h - dates and times counted from midnight, 1 January 1960.
 *
 * A date is f64 days since 1960-01-01 (valid from 1582-01-01, day -138061, up
 * to but excluding 20001-01-01, day 6589336); a datetime is f64 seconds since
 * 1960-01-01 00:00:00; a time of day is f64 seconds since midnight; a julian is
 * year * 1000 + day of year. The calendar is Gregorian with one more rule: a
 * year divisible by 4000 is not a leap year. Results that cannot be formed are
 * the standard missing value (the NaN 0xFFFFFE0000000000).
 *
 * Two-digit years (0-99) are expanded with the kernel option
 * "QZ_NAME_YEARCUTOFF" (1950 when absent): with the default, 50-99 become
 * 1950-1999 and 0-49 become 2000-2049.
 */
#ifndef QZKS_DATES_H
#define QZKS_DATES_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- julian, date and calendar parts ------------------------------------ */
QZKS_EXPORT double qzfmtzjulymd(double year, double month, double day); /* julian */
QZKS_EXPORT double qzfmtzdatjul(double julian);                        /* date */
QZKS_EXPORT double qzfmtzjuldat(double date);                          /* julian; NaN passes */
/* Splits a julian; all three parts are missing when it is not valid. Returns 0. */
QZKS_EXPORT int32_t qzfmtzymdjul(double *year, double *month, double *day, double julian);
QZKS_EXPORT double qzzmdy(double month, double day, double year); /* date */
QZKS_EXPORT double zday(double date);     /* day of month; a NaN date passes */
QZKS_EXPORT double qzzmonth(double date); /* month; a NaN date passes */
QZKS_EXPORT double qzzyear(double date);  /* year; any failure is the standard missing value */

/* ---- times ---------------------------------------------------------------- */
QZKS_EXPORT double qzzhms(double hour, double minute, double second); /* seconds */
QZKS_EXPORT double qzzudhms(double date, double hour, double minute, double second); /* datetime */
QZKS_EXPORT double qzfmtzdatprt(double datetime); /* date; NaN passes */
QZKS_EXPORT double qzztimprt(double datetime);    /* time of day in [0, 86400) */
QZKS_EXPORT double qzfmtzhour(double datetime);   /* 0-23 */
QZKS_EXPORT double qzfmtzminute(double datetime); /* 0-59 */
QZKS_EXPORT double qzfmtzsecond(double datetime); /* [0, 60), with the fraction */

/* ---- clocks ----------------------------------------------------------------- */
/* Local wall-clock time of day. Returns 0. */
QZKS_EXPORT int32_t qzztime(uint32_t *hour, uint32_t *minute, double *second);
QZKS_EXPORT double qzzdttme(void);              /* local datetime now */
QZKS_EXPORT double qzzdtgmt(double *offset);    /* GMT datetime now; *offset: seconds to add for local */
QZKS_EXPORT double bkztod(void);                /* seconds since 1970-01-01 with microseconds */
QZKS_EXPORT uint64_t qzzTimeUsec(int64_t bits); /* (seconds since 1970 & bits) * 1e6 + microseconds */

/* ---- log-line stamps ---------------------------------------------------------- */
/* Flag of bkzAddTimeT: put the "[hh:mm:ss] " prefix before the text ... */
#define QZ_TIME_PREFIX    0x20000u
/* ... unless this one is set too. */
#define QZ_TIME_NO_PREFIX 0x200000u
/* Copies the NUL-terminated text (with its terminator) into out, after an
 * 11-character local-time prefix when the flags ask for one; returns where the
 * copied text begins in out. */
QZKS_EXPORT QZChar *bkzAddTimeT(const QZChar *text, QZChar *out, uint64_t reserved, uint32_t flags);
/* Writes "[hh:mm:ss] " and a NUL (12 bytes) in local time. */
QZKS_EXPORT void bkzGetLogTime(char *out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_DATES_H */
