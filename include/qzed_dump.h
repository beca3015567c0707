/*
 * qzed_dump.h - debug dumps of the values VX4 code handles: a method's
 * parameters with their names, types, flags and values, named strings and
 * lists of texts, written through a run-time logger at level 3 (debug).
 */
#ifndef QZED_DUMP_H
#define QZED_DUMP_H

#include <stdarg.h>

#include <qzed_exec.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Symbol flag: the value arrives as a pointer to it. */
#define QZED_SYM_BYREF 0x8000000ull

/* The compiler's symbol record, as far as the dumps read it. */
typedef struct QZEDSymbolRecord {
    const QZChar *name;
    int32_t nameLength;
    int32_t reserved;
    uint64_t flags;   /* symbol flag bits */
    uint32_t type;    /* QZEDS_Type */
    uint32_t kind;    /* QZEDS_SymKind */
} QZEDSymbolRecord;

/*
 * Value arguments by type (each numeric, date and decimal value is followed by
 * an int indicator whose low byte is the 8-bit indicator; negative is null):
 *   1 TinyInt, 2 SmallInt, 3 Int: int (BYREF: pointer to int8/int16/int32)
 *   4 BigInt: int64_t (BYREF: pointer)    7 Real: double (BYREF: float *)
 *   8 Double: double (BYREF: pointer)     5 Dec, 6 Num: decsext * (always by address)
 *   9 VX4String: _VX4String *             10 CharString, 28 Binary: QZEDSC_CHARSTRING *
 *   11 String: QZEDSC_STRING *            13 Obj, 32 Varinfo: a pointer
 *   22 Date: date structure *             23 Time, 24 TimeStamp: timestamp structure *
 * Any other type reads nothing.
 */

/* "name=text" at level, or "name=NULL" for a length of 0 or no text. */
QZED_EXPORT void qzed_logStringL(QZLogger *logger, uint32_t level, const QZChar *name, int32_t length,
                                 const QZChar *text);
QZED_EXPORT void qzed_logQZString(QZLogger *logger, uint32_t level, const QZChar *name, const QZString *s);
/* Each QZChar text (NUL-terminated) of the list, ended by NULL, at level 3. */
QZED_EXPORT void qzed_logStrings(QZLogger *logger, ...);
/* method name, then (QZChar *parameter name, QZEDSymbolRecord *, value arguments) ended by a NULL name. */
QZED_EXPORT void qzed_logParmValues(QZLogger *logger, const QZChar *method, ...);
/* One symbol and its value; consumes the value arguments even when nothing is written. */
QZED_EXPORT void qzed_logSymbolValueVA(QZLogger *logger, uint32_t level, const QZEDSymbolRecord *symbol,
                                       va_list *args);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_DUMP_H */
