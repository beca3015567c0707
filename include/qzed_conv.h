/*
 * qzed_conv.h - conversions between the run time's string descriptors and
 * numbers, dates, times, raw QZChar text, raw bytes and BINARY values.
 *
 * Number results come back with an indicator byte: -1 null, -89 the missing
 * value "._", -88 ".", -87 to -62 ".A" to ".Z", 4 an integer, 8 a double.
 * Every value-to-text function has a CHAR form (one letter more after "to")
 * that transcodes its text into a CHAR target; CHAR to NCHAR and back are
 * qzed_cstrtostr and qzed_strtocstr of qzed_descr.h.
 */
#ifndef QZED_CONV_H
#define QZED_CONV_H

#include <qzed_descr.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QZED_IND_NULL       (-1)
#define QZED_IND_MISS_UNDER (-89) /* ._ */
#define QZED_IND_MISS       (-88) /* .  */
#define QZED_IND_MISS_A     (-87) /* .A; .Z is -62 */
#define QZED_IND_MISS_Z     (-62)
#define QZED_IND_INTEGER    4
#define QZED_IND_DOUBLE     8

/* Dates, times and timestamps as the table services deliver them; a time
 * uses the timestamp form's hour, minute, second and fraction. */
typedef struct tagQZTS_DATE_STRUCT {
    int16_t year;
    uint16_t month;
    uint16_t day;
} tagQZTS_DATE_STRUCT;

typedef struct tagQZTS_TIMESTAMP_STRUCT {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction; /* nanoseconds */
} tagQZTS_TIMESTAMP_STRUCT;

/* ---- missing values of doubles and their indicators ---- */
/* 0 (present) for a value that is not a NaN; the missing kind's indicator
 * for a missing value; -88 for any other NaN. */
QZED_EXPORT int8_t qzed_dblmiss2ind(double value);
/* The missing value of an indicator: -89 ._, -87 to -62 .A to .Z, anything
 * else the standard missing value. */
QZED_EXPORT double qzed_ind2dblmiss(int8_t indicator);

/* ---- text to numbers ---- */
QZED_EXPORT int64_t qzed_strtoi(QZEDS *qzeds, QZEDSC_STRING *text, int8_t *indicator);
QZED_EXPORT int64_t qzed_cstrtoi(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *text, int8_t *indicator);
/* Raw text; 0 when it does not read as a number. */
QZED_EXPORT int64_t qzed_strtol(QZEDS *qzeds, const QZChar *text, int64_t length);
QZED_EXPORT double qzed_strtod(QZEDS *qzeds, const QZChar *text, int64_t length);
QZED_EXPORT double qzed_strtof(QZEDS *qzeds, QZEDSC_STRING *text, int8_t *indicator);
QZED_EXPORT double qzed_cstrtof(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *text, int8_t *indicator);
/* The indicator a missing-value text (".", "._", ".A" to ".Z") stands for. */
QZED_EXPORT int32_t qzed_strtoInd(QZEDS *qzeds, QZEDSC_STRING *text);

/* ---- values to text; each answers its target ---- */
QZED_EXPORT QZEDSC_STRING *qzed_dtostr(QZEDS *qzeds, int8_t indicator, QZEDSC_STRING *target, double value);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_dtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, int8_t indicator,
                                           QZEDSC_CHARSTRING *target, double value);
QZED_EXPORT QZEDSC_STRING *qzed_itostr(QZEDS *qzeds, int64_t value, int8_t indicator, QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_itocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, int64_t value, int8_t indicator,
                                           QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_STRING *qzed_datetostr(QZEDS *qzeds, tagQZTS_DATE_STRUCT *date, int8_t indicator,
                                          QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_datetocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, tagQZTS_DATE_STRUCT *date,
                                               int8_t indicator, QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_STRING *qzed_timetostr(QZEDS *qzeds, tagQZTS_TIMESTAMP_STRUCT *time, int8_t indicator,
                                          QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_timetocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, tagQZTS_TIMESTAMP_STRUCT *time,
                                               int8_t indicator, QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_STRING *qzed_timestamptostr(QZEDS *qzeds, tagQZTS_TIMESTAMP_STRUCT *stamp, int8_t indicator,
                                               QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_timestamptocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds,
                                                    tagQZTS_TIMESTAMP_STRUCT *stamp, int8_t indicator,
                                                    QZEDSC_CHARSTRING *target);

/* ---- raw text and bytes into descriptors; a negative length is null ---- */
QZED_EXPORT QZEDSC_STRING *qzed_qzchartostr(const QZChar *text, int64_t length, QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_qzchartocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const QZChar *text,
                                                 int64_t length, QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_STRING *qzed_chartostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *text, int64_t length,
                                          uint32_t encoding, QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_chartocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *text, int64_t length,
                                               uint32_t encoding, QZEDSC_CHARSTRING *target);

/* ---- BINARY (a CHARSTRING with encoding 0): bytes are copied unchanged;
 * into NCHAR four bytes make one QZChar ---- */
QZED_EXPORT QZEDSC_STRING *qzed_binarytostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *bytes, int64_t length,
                                            QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_STRING *qzed_bstrtostr(QZEDS *qzeds, QZEDSC_CHARSTRING *source, QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_binarytocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *bytes,
                                                 int64_t length, QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_bstrtocstr(QZEDS *qzeds, QZEDSC_CHARSTRING *source,
                                               QZEDSC_CHARSTRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_binarytobstr(const char *bytes, int64_t length, QZEDSC_CHARSTRING *target);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(tagQZTS_DATE_STRUCT) == 6, "date layout");
QZED_ASSERT(offsetof(tagQZTS_TIMESTAMP_STRUCT, fraction) == 12, "timestamp layout");
QZED_ASSERT(sizeof(tagQZTS_TIMESTAMP_STRUCT) == 16, "timestamp layout");

#endif /* QZED_CONV_H */
