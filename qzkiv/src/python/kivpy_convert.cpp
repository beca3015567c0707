// Argument values between the argument table and Python objects: inputs
// become the items of the call's tuple, the result goes back into the
// output slots. Every date and time object is made here, where the datetime
// C interface lives.
#include "python/kivpy_internal.h"

#include <datetime.h>

#include <qzks_dates.h>

#include <cmath>
#include <cstring>

namespace {

// Moves argument values between the slots of the argument table and Python objects, in both
// directions. handleInput walks the input slots, builds one object per slot through the make
// functions and puts it in the call's tuple, stopping at the first failure. handleOutput takes the
// result apart, infers a type from a sample value, sets up the slot with it, then converts by the
// type and form the slot reports back. A failed output does not stop the ones after it: the first
// Python error waits in one shared PendingError and is restored at the end. Date and time
// conversions depend on the static PyDateTimeAPI pointer, which is loaded on first need and tested
// before its macros are used.
const char kSfSource[] = "qzkivpython";

// ---- text ------------------------------------------------------------------

// Session text to UTF-8 (or UTF-8 to session text) through one pipeline.
QZStatus transcodeCopy(KIVPY_EXTENSION *ext, QZTP *tp, int32_t from, int32_t to, uint64_t extra, const char *text,
                       char **out, QZPool *pool) {
    *out = nullptr;
    // A null text succeeds with *out left null, so QZ_OK alone does not prove that there is text
    // to read.
    if (!text) return QZ_OK;
    uint64_t length = std::strlen(text);
    if (!tp) {
        // The block is zero-filled and one byte longer than the text, which supplies the
        // terminator that memcpy leaves out: "abc" takes 4 bytes and 3 are copied.
        char *copy = static_cast<char *>(pool->qzmAlloc(pool, length + 1, QZ_ALLOC_ZERO));
        if (!copy) {
            QZ_LOG_MSG(ext->logger, LogLevel_Error, QZ_E_NOMEM);
            return QZ_E_NOMEM;
        }
        std::memcpy(copy, text, length);
        *out = copy;
        return QZ_OK;
    }
    // The length changes with the encoding, so the converter is asked for an estimate of the
    // output bytes before anything is allocated.
    uint64_t estimate = 0;
    QZStatus st = ext->nls->qznlsByteEstimate(ext->nls, from, text, length, to, &estimate);
    if (st != QZ_OK) {
        if (kivpy::on(ext->logger, LogLevel_Error)) {
            QZText *t = ext->logger->ops->renderStatus(ext->logger, static_cast<int64_t>(st));
            if (t) ext->logger->ops->log(ext->logger, LogLevel_Error, 0, 0, 0, SF_LINE, kSfSource, QZ_CEI_QZCHAR, t, nullptr);
        }
        return st;
    }
    char *copy = static_cast<char *>(pool->qzmAlloc(pool, estimate + extra, QZ_ALLOC_ZERO));
    if (!copy) {
        QZ_LOG_MSG(ext->logger, LogLevel_Error, QZ_E_NOMEM);
        return QZ_E_NOMEM;
    }
    uint64_t written = 0;
    QZTPOptions options{};
    // The transcoder is told one byte less than was allocated, so the last zero byte remains as
    // terminator. With an estimate of 10 and extra 2, the block has 12 bytes and 11 may be
    // written. This needs extra to be at least 1.
    st = tp->qznlsTranscodeByTP(tp, text, length, copy, estimate + extra - 1, &written, &options);
    // QZ_NLS_OK_INFO counts as success too, and the caller then gets plain QZ_OK.
    if (st != QZ_OK && st != QZ_NLS_OK_INFO) {
        if (kivpy::on(ext->logger, LogLevel_Error)) {
            QZText *t = ext->logger->ops->renderStatus(ext->logger, static_cast<int64_t>(st));
            if (t) ext->logger->ops->log(ext->logger, LogLevel_Error, 0, 0, 0, SF_LINE, kSfSource, QZ_CEI_QZCHAR, t, nullptr);
        }
        // *out is still null here, so after an error the caller has nothing to release.
        pool->qzmRelease(pool, copy);
        return st;
    }
    *out = copy;
    return QZ_OK;
}

// ---- messages ----------------------------------------------------------------

// A message on the service logger that names an argument: the name goes in
// as QZChar text (first, or after a type code), or the fallback message is
// logged when it cannot. Every other argument is a 64-bit value or a pointer,
// as the kernel's formatter reads them.
QZChar *argName(SF_GCB *g, const char *line, const char *name, const QZChar *fallback) {
    // Null also means that nothing is to be logged: with no g, or with the error level off, even
    // the fallback message is left out.
    if (!g || !kivpy::on(g->logger, LogLevel_Error)) return nullptr;
    QZChar *qn = nullptr;
    if (chars2QZChars(g, name ? name : "", &qn, g->Pool) != QZ_OK || !qn) {
        sfLogText(g, LogLevel_Error, line, kSfSource, fallback);
        return nullptr;
    }
    // The text comes from g->Pool and now belongs to the caller; writeArg is what gives it back.
    return qn;
}

// Ends what argName began: qn is released even when rendering gave no text, so each name is freed
// exactly once. The arguments are evaluated before the call, so the message is already rendered
// when qn goes.
void writeArg(SF_GCB *g, const char *line, QZText *t, QZChar *qn) {
    if (t) g->logger->ops->log(g->logger, LogLevel_Error, 0, 0, 0, line, kSfSource, QZ_CEI_QZCHAR, t, nullptr);
    g->Pool->qzmRelease(g->Pool, qn);
}

// The name is passed ahead of the other values, so a format given here must have its %s for the
// name first and the rest in the order of the arguments.
template <typename... A>
void logArg(SF_GCB *g, const char *line, const char *name, const QZChar *fallback, const QZChar *format, A... rest) {
    QZChar *qn = argName(g, line, name, fallback);
    if (qn) writeArg(g, line, LoggerRender(g->logger, format, 0, qn, rest...), qn);
}

// The counterpart of logArg for formats that show the type code before the name; the order of the
// two arguments is the only difference.
void logTypeArg(SF_GCB *g, const char *line, const char *name, const QZChar *fallback, const QZChar *format,
                int64_t type) {
    QZChar *qn = argName(g, line, name, fallback);
    if (qn) writeArg(g, line, LoggerRender(g->logger, format, 0, type, qn), qn);
}

// ---- dates and times ---------------------------------------------------------

struct DateParts {
    int year, month, day, hour, minute, second, micro;
};

// A part of the kernel's calendar as an int; false for a value outside it
// (the calendar answers NaN there), which has no int.
bool partOf(double v, int *out) {
    // Both comparisons are false for NaN, so the negated form refuses it along with values too
    // large. The upper bound is exclusive because 2147483648 is one more than an int holds, and
    // casting such a double would be undefined.
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return false;
    *out = static_cast<int>(v);
    return true;
}

// False (all parts 0, a Python error set) for a value before or after the
// kernel's calendar.
bool partsOf(int64_t ms, bool withTime, DateParts *p) {
    *p = DateParts{};
    double s = static_cast<double>(ms) / 1000.0;
    double date = qzfmtzdatprt(s);
    // The parts are gathered in q and copied to *p only when all of them are good, so after a
    // failure the caller's message shows zeros and not a half-filled date.
    DateParts q{};
    bool ok = partOf(std::floor(qzzyear(date)), &q.year) && partOf(std::floor(qzzmonth(date)), &q.month) &&
              partOf(std::floor(zday(date)), &q.day);
    if (ok && withTime) {
        double t = qzztimprt(s);
        ok = partOf(std::floor(qzfmtzhour(t)), &q.hour) && partOf(std::floor(qzfmtzminute(t)), &q.minute) &&
             partOf(std::floor(qzfmtzsecond(t)), &q.second);
        // The remainder in C++ takes the sign of the dividend, so a negative ms is shifted into
        // 0..999 first: for ms = -1 it goes -1, 999, 999 and gives 999000 microseconds. That
        // matches the floor used above, where the fraction counts forward from the earlier second.
        q.micro = static_cast<int>(((ms % 1000) + 1000) % 1000) * 1000;
    }
    if (!ok) {
        PyErr_SetString(PyExc_ValueError, "date is out of range");
        return false;
    }
    *p = q;
    return true;
}

// The Python 2.7 constructors of the C interface take any parts without a
// check; out-of-range parts are refused here in both builds, with the error
// Python's own constructors raise.
bool validParts(const DateParts &p, bool date, bool time) {
    const char *bad = nullptr;
    // The chain stops at the first bad part, from the year down. The two flags choose which group
    // is looked at, so makeTime can leave the date parts at 0 without being refused.
    if (date && (p.year < 1 || p.year > 9999)) bad = "year is out of range";
    else if (date && (p.month < 1 || p.month > 12)) bad = "month must be in 1..12";
    else if (date && (p.day < 1 || p.day > 31)) bad = "day is out of range for month";
    else if (time && (p.hour < 0 || p.hour > 23)) bad = "hour must be in 0..23";
    else if (time && (p.minute < 0 || p.minute > 59)) bad = "minute must be in 0..59";
    else if (time && (p.second < 0 || p.second > 59)) bad = "second must be in 0..59";
    else if (time && (p.micro < 0 || p.micro > 999999)) bad = "microsecond must be in 0..999999";
    if (!bad) return true;
    PyErr_SetString(PyExc_ValueError, bad);
    return false;
}

// Must succeed before a datetime macro or constructor is used, since those read through
// PyDateTimeAPI. A failure goes to the engine logger inside importDateTime and, when there is a g,
// to the service logger as well.
bool haveDateTime(SF_GCB *g, QZLogger *engineLogger) {
    if (PyDateTimeAPI) return true;
    if (kivpy::importDateTime(engineLogger)) return true;
    if (g) sfLogText(g, LogLevel_Error, SF_LINE, kSfSource, U"Python DateTime API failed to load");
    return false;
}

// Milliseconds of a kernel date-time in seconds; false when the value is
// outside the kernel's calendar (NaN) and so has none.
bool msOfSeconds(double s, int64_t micro, int64_t *out) {
    // The limits lie just inside the int64_t range, which ends near 9.223e18, so the cast is
    // defined; NaN fails both comparisons. The microseconds are added apart as whole milliseconds,
    // with the rest cut off: 123456 adds 123.
    double ms = s * 1000.0;
    if (!(ms >= -9.2e18 && ms <= 9.2e18)) return false;
    *out = static_cast<int64_t>(ms) + micro / 1000;
    return true;
}

// The kernel's date of a Python date; false for a year it cannot hold. The
// kernel reads years below 100 as two-digit years of another century, so
// those are refused here rather than moved.
bool kernelDate(PyObject *o, double *date) {
    int year = PyDateTime_GET_YEAR(o);
    if (year < 100) return false;
    *date = qzzmdy(PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o), year);
    return !std::isnan(*date);
}

// The value is midnight at the start of the date. The && keeps msOfSeconds from running on a date
// that kernelDate refused.
bool msOfDate(PyObject *o, int64_t *out) {
    double date = 0;
    return kernelDate(o, &date) && msOfSeconds(qzzudhms(date, 0, 0, 0), 0, out);
}

// The parts are taken as they stand in the object; a tzinfo it may carry is not consulted.
bool msOfDateTime(PyObject *o, int64_t *out) {
    double date = 0;
    if (!kernelDate(o, &date)) return false;
    double s = qzzudhms(date, PyDateTime_DATE_GET_HOUR(o), PyDateTime_DATE_GET_MINUTE(o), PyDateTime_DATE_GET_SECOND(o));
    return msOfSeconds(s, PyDateTime_DATE_GET_MICROSECOND(o), out);
}

// Counts from midnight and drops what is below a millisecond: 01:02:03.004567 gives ((1 * 60 + 2)
// * 60 + 3) * 1000 + 4 = 3723004.
int64_t msOfTime(PyObject *o) {
    int64_t h = PyDateTime_TIME_GET_HOUR(o), m = PyDateTime_TIME_GET_MINUTE(o), s = PyDateTime_TIME_GET_SECOND(o);
    return ((h * 60 + m) * 60 + s) * 1000 + PyDateTime_TIME_GET_MICROSECOND(o) / 1000;
}

// ---- inputs ------------------------------------------------------------------

struct InputCtx {
    KIVPY_EXTENSION *ext;
    // May be null; the reports that use it test for that first.
    SF_GCB *g;
    SFSym_h table;
    // Null when the call has no argument descriptions; messages then show an empty name.
    const char *name;
};

// Gives a new reference, or null after trying to report. An index below 0 means a scalar and picks
// the scalar wording, any other is the position in an array; the make functions below that take an
// index share this convention.
PyObject *makeString(InputCtx &c, const char *value, int32_t index) {
    char *utf8 = nullptr;
    const char *text = value;
    // With no transcoder the session's bytes are handed to Python as UTF-8 directly. Otherwise a
    // failed conversion sets text to null, and that flows into the same report as a failure in
    // Python.
    if (c.ext->toUTF8Transcoder) {
        if (kivpythonChars2UTF8Chars(c.ext, value, &utf8, sfSymGetPool(c.table)) != QZ_OK) utf8 = nullptr;
        text = utf8;
    }
    PyObject *o = text ? PyUnicode_FromString(text) : nullptr;
    // Python has decoded the text into its own object by now, so the temporary can go whether or
    // not that worked.
    if (utf8) sfSymGetPool(c.table)->qzmRelease(sfSymGetPool(c.table), utf8);
    if (!o && c.g && kivpy::on(c.g->logger, LogLevel_Error)) {
        // The value goes into the message as it stands (session bytes).
        QZChar *qzValue = nullptr;
        // The value is converted before the name because the message needs both; if it cannot be,
        // only the fixed text is logged and the name is never looked at.
        if (chars2QZChars(c.g, value ? value : "", &qzValue, c.g->Pool) != QZ_OK || !qzValue) {
            sfLogText(c.g, LogLevel_Error, SF_LINE, kSfSource,
                      index < 0 ? U"kivpythonHandleInputString: Error transcoding argument value to QZChar."
                                : U"kivpythonHandleInputStringArray: Error transcoding argument value to QZChar.");
        } else if (index < 0) {
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputString: Error transcoding argument name to QZChar.",
                   U"Unable to create Python string: %s with value %s", qzValue);
        } else {
            logArg(c.g, SF_LINE, c.name,
                   U"kivpythonHandleInputStringArray: Error transcoding argument name to QZChar.",
                   U"Unable to create Python string for array %s at index %i with value %s",
                   static_cast<int64_t>(index), qzValue);
        }
        // Released only after logArg has rendered the message, since the format reads this text
        // through %s.
        if (qzValue) c.g->Pool->qzmRelease(c.g->Pool, qzValue);
    }
    return o;
}

PyObject *makeDate(InputCtx &c, int64_t ms, int32_t index) {
    if (!haveDateTime(c.g, c.ext->logger)) return nullptr;
    DateParts p;
    // The order matters: partsOf fills p, validParts guards the constructor, and each runs only if
    // the one before succeeded. If partsOf fails, p is all zeros and the message shows year=0
    // month=0 day=0.
    PyObject *o = partsOf(ms, false, &p) && validParts(p, true, false) ? PyDate_FromDate(p.year, p.month, p.day)
                                                                        : nullptr;
    if (!o) {
        if (index < 0)
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputDate: Error transcoding argument name to QZChar.",
                   U"Unable to create Python date: %s with value year=%i month=%i day=%i", (int64_t)p.year,
                   (int64_t)p.month, (int64_t)p.day);
        else
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputDateArray: Error transcoding argument name to QZChar.",
                   U"Unable to create Python date for array %s at index %i with value year=%i month=%i day=%i",
                   (int64_t)index, (int64_t)p.year, (int64_t)p.month, (int64_t)p.day);
    }
    return o;
}

PyObject *makeDateTime(InputCtx &c, int64_t ms, int32_t index) {
    if (!haveDateTime(c.g, c.ext->logger)) return nullptr;
    DateParts p;
    // The same chain as in makeDate, now with the time of day asked for and checked. The object is
    // made without a time zone.
    PyObject *o = partsOf(ms, true, &p) && validParts(p, true, true)
                      ? PyDateTime_FromDateAndTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.micro)
                      : nullptr;
    if (!o) {
        if (index < 0)
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputDatetime: Error transcoding argument name to QZChar.",
                   U"Unable to create Python datetime: %s with value year=%i month=%i day=%i hour=%i minute=%i "
                   U"second=%i fraction=%i",
                   (int64_t)p.year, (int64_t)p.month, (int64_t)p.day, (int64_t)p.hour, (int64_t)p.minute,
                   (int64_t)p.second, (int64_t)p.micro);
        else
            logArg(c.g, SF_LINE, c.name,
                   U"kivpythonHandleInputDatetimeArray: Error transcoding argument name to QZChar.",
                   U"Unable to create Python datetime for array %s at index %i with value year=%i month=%i day=%i "
                   U"hour=%i minute=%i second=%i fraction=%i",
                   (int64_t)index, (int64_t)p.year, (int64_t)p.month, (int64_t)p.day, (int64_t)p.hour,
                   (int64_t)p.minute, (int64_t)p.second, (int64_t)p.micro);
    }
    return o;
}

PyObject *makeTime(InputCtx &c, int64_t ms, int32_t index) {
    if (!haveDateTime(c.g, c.ext->logger)) return nullptr;
    // For ms = 3723004 this gives hour 1, minute 62 % 60 = 2, second 3723 % 60 = 3 and micro 4000.
    // The hour is not wrapped, so 86400000 gives hour 24 and is refused below. A negative value
    // gives negative parts, such as micro -1000 for ms = -1, and is refused too.
    int64_t hour = ms / 3600000, minute = (ms / 60000) % 60, second = (ms / 1000) % 60, micro = (ms % 1000) * 1000;
    // The hour is clamped before it is narrowed to int, because a huge value could otherwise wrap
    // round into 0..23 and pass. Both clamp values are far outside that range, so validParts still
    // refuses them, while the message prints the unclamped hour.
    DateParts p{0, 0, 0, static_cast<int>(hour > 999999 ? 999999 : hour < -999999 ? -999999 : hour),
                static_cast<int>(minute), static_cast<int>(second), static_cast<int>(micro)};
    PyObject *o = validParts(p, false, true) ? PyTime_FromTime(p.hour, p.minute, p.second, p.micro) : nullptr;
    if (!o) {
        if (index < 0)
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputTime: Error transcoding argument name to QZChar.",
                   U"Unable to create Python time: %s with value hour=%i minute=%i second=%i  millisecond=%i", hour,
                   minute, second, micro);
        else
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputTimeArray: Error transcoding argument name to QZChar.",
                   U"Unable to create Python time for array %s at index %i with value hour=%i minute=%i second=%i "
                   U"millisecond=%i",
                   (int64_t)index, hour, minute, second, micro);
    }
    return o;
}

PyObject *makeBigInt(InputCtx &c, int64_t v, int32_t index) {
    // The result has Python's long type on Python 2 as well, not its separate int type.
    PyObject *o = PyLong_FromLongLong(v);
    if (!o) {
        if (index < 0)
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputLong: Error transcoding argument name to QZChar.",
                   U"Unable to create Python long: %s with value %li", v);
        else
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputLongArray: Error transcoding argument name to QZChar.",
                   U"Unable to create Python long for array %s at index %i with value %li", (int64_t)index, v);
    }
    return o;
}

PyObject *makeDouble(InputCtx &c, double v, int32_t index) {
    PyObject *o = PyFloat_FromDouble(v);
    if (!o) {
        if (index < 0)
            logArg(c.g, SF_LINE, c.name, U"kivpythonHandleInputDouble: Error transcoding argument name to QZChar.",
                   U"Unable to create Python double: %s with value %f", v);
        else
            logArg(c.g, SF_LINE, c.name,
                   U"kivpythonHandleInputDoubleArray: Error transcoding argument name to QZChar.",
                   U"Unable to create Python double for array %s at index %i with value %f", (int64_t)index, v);
    }
    return o;
}

// Any nonzero byte becomes True. The missing marker would too, so callers have to sort out missing
// values before they come here.
PyObject *makeBool(unsigned char v) { return PyBool_FromLong(v != 0); }

PyObject *newList(InputCtx &c, int32_t count) {
    // A count below zero gives an empty list, while the message on failure shows the count as it
    // came.
    PyObject *list = PyList_New(count > 0 ? count : 0);
    if (!list)
        logArg(c.g, SF_LINE, c.name, U"kivpythonCreatePythonListObject: Error transcoding argument name to QZChar.",
               U"Unable to create Python List for variable %s of size %i", static_cast<int64_t>(count));
    return list;
}

// A list of count values: a missing one becomes None, any other the object
// that make gives; a failed make fails the whole list.
template <typename T, typename Missing, typename Make>
PyObject *listOf(InputCtx &c, const T *v, int32_t count, Missing missing, Make make) {
    PyObject *list = newList(c, count);
    if (!list) return nullptr;
    // With a count of zero or less the loop does not run: v is not read and the empty list is
    // returned.
    for (int32_t i = 0; i < count; ++i) {
        PyObject *o;
        if (missing(v[i])) {
            // PyList_SET_ITEM takes over a reference, so the shared None needs one of its own for
            // each place it fills.
            Py_INCREF(Py_None);
            o = Py_None;
        } else if (!(o = make(v[i], i))) {
            // The places not yet filled are still null, which the list's own cleanup accepts, and
            // the objects already stored are released with it.
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, o);
    }
    return list;
}

// An array slot as a list; a missing element becomes None.
PyObject *arrayInput(InputCtx &c, int32_t ndx, uint64_t type) {
    int32_t count = 0;
    switch (type) {
    case SF_ARGTYPE_BOOLEAN: {
        unsigned char *v = nullptr;
        // The getter fills in a pointer to the elements and their count. The elements are only
        // read here and are not released.
        if (sfSymGetBoolArray(c.table, ndx, &v, &count) != 0) return nullptr;
        return listOf(
            c, v, count, [](unsigned char x) { return x == SF_MISSING_BOOL; },
            [](unsigned char x, int32_t) { return makeBool(x); });
    }
    case SF_ARGTYPE_BIGINT: {
        int64_t *v = nullptr;
        if (sfSymGetBigIntArray(c.table, ndx, &v, &count) != 0) return nullptr;
        return listOf(
            c, v, count, [](int64_t x) { return x == SF_MISSING_BIGINT; },
            [&c](int64_t x, int32_t i) { return makeBigInt(c, x, i); });
    }
    case SF_ARGTYPE_DOUBLE: {
        double *v = nullptr;
        if (sfSymGetDoubleArray(c.table, ndx, &v, &count) != 0) return nullptr;
        // Every NaN counts as missing, whatever its bits, so no element of a double array arrives
        // in Python as a float NaN.
        return listOf(
            c, v, count, [](double x) { return std::isnan(x); },
            [&c](double x, int32_t i) { return makeDouble(c, x, i); });
    }
    case SF_ARGTYPE_VARCHAR: {
        char **v = nullptr;
        if (sfSymGetStringArray(c.table, ndx, &v, &count) != 0) return nullptr;
        // Only a null pointer is missing; an empty string is still text and becomes an empty
        // Python string.
        return listOf(
            c, v, count, [](const char *x) { return x == nullptr; },
            [&c](const char *x, int32_t i) { return makeString(c, x, i); });
    }
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_DATETIME: {
        int64_t *v = nullptr;
        // The getters ask for a place to put the zones, but the zones are not used: the Python
        // objects carry no time zone.
        const char **zones = nullptr;
        int32_t rc = type == SF_ARGTYPE_DATE   ? sfSymGetDateArray(c.table, ndx, &v, &zones, &count)
                     : type == SF_ARGTYPE_TIME ? sfSymGetTimeArray(c.table, ndx, &v, &zones, &count)
                                               : sfSymGetDatetimeArray(c.table, ndx, &v, &zones, &count);
        if (rc != 0) return nullptr;
        // All three kinds arrive as int64_t milliseconds with one missing marker, so a single list
        // walk serves them. The captured type must be the one that chose the getter, or times
        // would be read as dates.
        return listOf(
            c, v, count, [](int64_t x) { return x == SF_MISSING_DT; },
            [&c, type](int64_t x, int32_t i) {
                return type == SF_ARGTYPE_DATE   ? makeDate(c, x, i)
                       : type == SF_ARGTYPE_TIME ? makeTime(c, x, i)
                                                 : makeDateTime(c, x, i);
            });
    }
    default:
        return nullptr;
    }
}

// Called after handleInput has turned missing slots into None, so the values are not compared with
// the missing markers here.
PyObject *scalarInput(InputCtx &c, int32_t ndx, uint64_t type) {
    switch (type) {
    case SF_ARGTYPE_BOOLEAN: {
        unsigned char v = 0;
        return sfSymGetBool(c.table, ndx, &v) == 0 ? makeBool(v) : nullptr;
    }
    case SF_ARGTYPE_BIGINT: {
        int64_t v = 0;
        return sfSymGetBigInt(c.table, ndx, &v) == 0 ? makeBigInt(c, v, -1) : nullptr;
    }
    case SF_ARGTYPE_DOUBLE: {
        double v = 0;
        return sfSymGetDouble(c.table, ndx, &v) == 0 ? makeDouble(c, v, -1) : nullptr;
    }
    case SF_ARGTYPE_VARCHAR: {
        char *v = nullptr;
        // A missing string has been dealt with before this point, so a null pointer after a
        // successful get counts as a failure and not as None.
        return sfSymGetString(c.table, ndx, &v) == 0 && v ? makeString(c, v, -1) : nullptr;
    }
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_DATETIME: {
        int64_t ms = 0;
        const char *zone = nullptr;
        int32_t rc = type == SF_ARGTYPE_DATE   ? sfSymGetDate(c.table, ndx, &ms, &zone)
                     : type == SF_ARGTYPE_TIME ? sfSymGetTime(c.table, ndx, &ms, &zone)
                                               : sfSymGetDatetime(c.table, ndx, &ms, &zone);
        if (rc != 0) return nullptr;
        return type == SF_ARGTYPE_DATE ? makeDate(c, ms, -1)
               : type == SF_ARGTYPE_TIME ? makeTime(c, ms, -1)
                                         : makeDateTime(c, ms, -1);
    }
    default:
        return nullptr;
    }
}

// Scalar kinds whose value a slot holds inline.
bool plainNumber(uint64_t type) {
    return type == SF_ARGTYPE_BIGINT || type == SF_ARGTYPE_DOUBLE || type == SF_ARGTYPE_BOOLEAN;
}

// The object of a scalar number slot; None when it is missing.
PyObject *scalarNumber(InputCtx &c, const SF_ARG *a) {
    // A break means missing and leads to the None at the end; a value returns from inside its
    // case.
    switch (a->type) {
    case SF_ARGTYPE_BIGINT:
        if (a->value.bi.val == SF_MISSING_BIGINT) break;
        return makeBigInt(c, a->value.bi.val, -1);
    case SF_ARGTYPE_DOUBLE:
        if (std::isnan(a->value.d.val)) break;
        return makeDouble(c, a->value.d.val, -1);
    // Only booleans are left here, because handleInput comes in through plainNumber, which admits
    // just the three number kinds.
    default:
        if (a->value.b.val == SF_MISSING_BOOL) break;
        return makeBool(a->value.b.val);
    }
    // The tuple takes over the reference it is given, so None must be counted like any new object.
    Py_INCREF(Py_None);
    return Py_None;
}

// Keep this in step with the cases of arrayInput and scalarInput. A type accepted here but unknown
// there would give null and end the call without the message that names the type.
bool supportedInput(uint64_t type) {
    switch (type) {
    case SF_ARGTYPE_BOOLEAN:
    case SF_ARGTYPE_BIGINT:
    case SF_ARGTYPE_DOUBLE:
    case SF_ARGTYPE_VARCHAR:
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_DATETIME: return true;
    default: return false;
    }
}

// ---- outputs -----------------------------------------------------------------

const QZChar *typeName(uint64_t type, bool array) {
    // The number kinds use the same word for scalar and array, while text and dates have a
    // separate array name. A type not listed, such as SF_ARGTYPE_UNTYPED, gives empty text.
    switch (type) {
    case SF_ARGTYPE_BOOLEAN: return U"boolean";
    case SF_ARGTYPE_BIGINT: return U"long";
    case SF_ARGTYPE_DOUBLE: return U"double";
    case SF_ARGTYPE_VARCHAR: return array ? U"string array" : U"string";
    case SF_ARGTYPE_DATE: return array ? U"date array" : U"date";
    case SF_ARGTYPE_TIME: return array ? U"time array" : U"time";
    case SF_ARGTYPE_DATETIME: return array ? U"datetime array" : U"datetime";
    default: return U"";
    }
}

// True and False pass as well, because bool derives from int; inferType has to rule them out
// first.
bool isInteger(PyObject *o) {
#if KIVPY3
    return PyLong_Check(o);
#else
    return PyInt_Check(o) || PyLong_Check(o);
#endif
}

uint64_t inferType(PyObject *sample) {
    // None says nothing about a type, so the slot is left untyped and not given a guess.
    if (sample == Py_None) return SF_ARGTYPE_UNTYPED;
    // Comes before the integer tests: bool is a subclass of int, and isInteger would otherwise
    // turn True into a BIGINT.
    if (Py_TYPE(sample) == &PyBool_Type) return SF_ARGTYPE_BOOLEAN;
    // The common exact types first: no walk of the float type's subclasses.
#if KIVPY3
    if (PyLong_CheckExact(sample)) return SF_ARGTYPE_BIGINT;
#else
    if (PyInt_CheckExact(sample) || PyLong_CheckExact(sample)) return SF_ARGTYPE_BIGINT;
#endif
    if (PyFloat_Check(sample)) return SF_ARGTYPE_DOUBLE;
    if (isInteger(sample)) return SF_ARGTYPE_BIGINT;
    if (PyUnicode_Check(sample)) return SF_ARGTYPE_VARCHAR;
    // The checks below read their type objects through PyDateTimeAPI. If it cannot be loaded, they
    // are skipped and the value ends as SF_ARGTYPE_OTHER.
    if (PyDateTimeAPI || kivpy::importDateTime(nullptr)) {
        // Comes before the date test because datetime is a subclass of date; the other way round,
        // a datetime would be typed as a date and lose its time of day.
        if (PyDateTime_Check(sample)) return SF_ARGTYPE_DATETIME;
        if (PyDate_Check(sample)) return SF_ARGTYPE_DATE;
        if (PyTime_Check(sample)) return SF_ARGTYPE_TIME;
    }
    return SF_ARGTYPE_OTHER;
}

// Collects the Python error of a failed conversion so that later reports
// can call into Python; the first one is given back at the end for the
// traceback report.
struct PendingError {
    // Owned references from take until restore. There is no destructor, so a path that leaves
    // without calling restore would leak them and lose the error.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    void take() {
        if (!PyErr_Occurred()) return;
        // Only the first error is kept. Later ones are cleared, so after take the interpreter has
        // no error set in either case.
        if (type) {
            PyErr_Clear();
            return;
        }
        PyErr_Fetch(&type, &value, &tb);
    }
    void restore() {
        // PyErr_Restore takes over the three references, which is why they are just set to null
        // and not released. With nothing collected, the interpreter's error state is left as it
        // is.
        if (type) PyErr_Restore(type, value, tb);
        type = value = tb = nullptr;
    }
};

struct OutputCtx {
    KIVPY_EXTENSION *ext;
    SF_GCB *g;
    SFSym_h table;
    QZPool *pool;
    // Shared by all outputs of one call, so the first error among them is the one that survives.
    PendingError *pending;
    // Null when the method has no argument descriptions.
    const char *name;
    // Position in the whole table, counted from the first input: with 3 inputs the second output
    // is 4.
    int32_t ndx;
};

// The UTF-8 text of a Unicode value: on Python 3 the interpreter's own,
// kept with the object; on Python 2 inside *holder (a new reference). NULL
// (a Python error set) when it has none.
const char *utf8Of(PyObject *o, PyObject **holder) {
    *holder = nullptr;
#if KIVPY3
    return PyUnicode_AsUTF8AndSize(o, nullptr);
#else
    PyObject *bytes = PyUnicode_AsUTF8String(o);
    if (!bytes) return nullptr;
    *holder = bytes;
    // The pointer leads into bytes, so the text lasts only until the caller releases *holder.
    return PyString_AsString(bytes);
#endif
}

// Conversions of one value; false when it does not fit (Python error, if
// any, collected).
bool toBool(PyObject *o, unsigned char *out) {
    if (PyBool_Check(o)) {
        *out = o != Py_False;
        return true;
    }
    // Only the exact text "False" gives 0; "false", "0" and an empty string all give 1.
    if (PyUnicode_Check(o)) {
        PyObject *holder = nullptr;
        const char *text = utf8Of(o, &holder);
        if (!text) return false;
        *out = std::strcmp(text, "False") == 0 ? 0 : 1;
        Py_XDECREF(holder);
        return true;
    }
    if (PyLong_Check(o)) {
        int overflow = 0;
        // An integer beyond 64 bits sets overflow and no Python error. Such a number cannot be
        // zero, so 10**30 counts as true and is not refused.
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        *out = (v != 0 || overflow != 0) ? 1 : 0;
        return true;
    }
    if (PyFloat_Check(o)) {
        double v = PyFloat_AsDouble(o);
        // -1.0 is also a proper value, so only a Python error marks the failure. NaN is unequal to
        // 0.0 and therefore gives 1.
        if (v == -1.0 && PyErr_Occurred()) return false;
        *out = v != 0.0;
        return true;
    }
    return false;
}

bool toBigInt(PyObject *o, int64_t *out) {
    long long v;
#if !KIVPY3
    // Python 2 keeps small integers in a type of their own, which is read directly; every other
    // value goes through the long conversion after the #endif, the only branch in a Python 3
    // build.
    if (PyInt_Check(o)) {
        v = PyInt_AsLong(o);
    } else
#endif
    v = PyLong_AsLongLong(o);
    // -1 can be a real value, so the error state decides. An error left over from an earlier item
    // would make a real -1 look like a failure, which is one reason why mismatch collects errors
    // at once. An integer beyond 64 bits raises an error and is refused.
    if (v == -1 && PyErr_Occurred()) return false;
    *out = v;
    return true;
}

bool toDouble(PyObject *o, double *out) {
    // Integers are accepted as well: 3 is stored as 3.0.
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return false;
    *out = v;
    return true;
}

bool toDateMs(PyObject *o, uint64_t type, int64_t *out) {
    switch (type) {
    case SF_ARGTYPE_DATE:
        // A datetime also passes this check, being a subclass of date; only its year, month and
        // day are used.
        return PyDate_Check(o) && msOfDate(o, out);
    case SF_ARGTYPE_TIME:
        if (!PyTime_Check(o)) return false;
        *out = msOfTime(o);
        return true;
    default:
        // A plain date is not a datetime and is refused here; it is not widened to midnight. This
        // branch stands for SF_ARGTYPE_DATETIME, the only type left when callers arrive.
        return PyDateTime_Check(o) && msOfDateTime(o, out);
    }
}

// A Unicode value in the session encoding, copied from the pool.
char *sessionText(OutputCtx &c, PyObject *o) {
    PyObject *holder = nullptr;
    const char *text = utf8Of(o, &holder);
    char *out = nullptr;
    // Runs before the holder is released, because on Python 2 the text lives inside it. The result
    // is the caller's to release to c.pool, and null covers both a value without UTF-8 text and a
    // failed transcoding.
    if (text && kivpythonUTF82chars(c.ext, text, &out, c.pool) != QZ_OK) out = nullptr;
    Py_XDECREF(holder);
    return out;
}

void mismatch(OutputCtx &c, PyObject *value, uint64_t type, bool array, int32_t index) {
    // Collected first so that the report below, which gets the Python value, starts with no error
    // pending. An index of -1 stands for the value as a whole.
    c.pending->take();
    kivpy::outputError(c.g, c.name, value, typeName(type, array), index);
}

// One scalar output; false after a report.
bool storeScalar(OutputCtx &c, PyObject *v, uint64_t type) {
    // A break means that the value did not fit and leads to the mismatch report at the end. A
    // setter that fails returns false straight away, without that report.
    switch (type) {
    case SF_ARGTYPE_BOOLEAN: {
        unsigned char b = 0;
        if (!toBool(v, &b)) break;
        return sfSymSetBool(c.table, c.ndx, b) == 0;
    }
    case SF_ARGTYPE_BIGINT: {
        int64_t i = 0;
        if (!toBigInt(v, &i)) break;
        return sfSymSetBigInt(c.table, c.ndx, i) == 0;
    }
    case SF_ARGTYPE_DOUBLE: {
        double d = 0;
        if (!toDouble(v, &d)) break;
        return sfSymSetDouble(c.table, c.ndx, d) == 0;
    }
    case SF_ARGTYPE_VARCHAR: {
        // Only Unicode text is taken; a number is not turned into its digits, and a Python 2 byte
        // string is refused.
        if (!PyUnicode_Check(v)) break;
        if (c.ext->fromUTF8Transcoder) {
            char *text = sessionText(c, v);
            if (!text) break;
            bool ok = sfSymSetString(c.table, c.ndx, text) == 0;
            c.pool->qzmRelease(c.pool, text);
            return ok;
        }
        // UTF-8 is the session's text: the setter's copy is the only one.
        PyObject *holder = nullptr;
        const char *text = utf8Of(v, &holder);
        if (!text) break;
        bool ok = sfSymSetString(c.table, c.ndx, text) == 0;
        // The holder has to outlive the setter's call, since text may point into it.
        Py_XDECREF(holder);
        return ok;
    }
    default: {
        int64_t ms = 0;
        if (!toDateMs(v, type, &ms)) break;
        int32_t rc = type == SF_ARGTYPE_DATE   ? sfSymSetDate(c.table, c.ndx, ms, "")
                     : type == SF_ARGTYPE_TIME ? sfSymSetTime(c.table, c.ndx, ms, "")
                                               : sfSymSetDatetime(c.table, c.ndx, ms, "");
        return rc == 0;
    }
    }
    mismatch(c, v, type, false, -1);
    return false;
}

// One array output of count elements; the first element that does not fit
// ends it.
bool storeArray(OutputCtx &c, PyObject *seq, uint64_t type, int32_t count) {
    // Bytes per element: the 8 covers int64_t, double and the milliseconds of the date kinds. It
    // has to agree with the casts in the loop below.
    uint64_t width = type == SF_ARGTYPE_BOOLEAN ? 1 : type == SF_ARGTYPE_VARCHAR ? sizeof(char *) : 8;
    uint64_t n = static_cast<uint64_t>(count > 0 ? count : 0);
    // Room for at least one element is asked for, so an empty array still gets a real pointer and
    // null can only mean failure. The zero fill matters later: the string cleanup tells unused
    // places by their null.
    void *values = c.pool->qzmAlloc(c.pool, width * (n ? n : 1), QZ_ALLOC_ZERO);
    const char **zones = static_cast<const char **>(c.pool->qzmAlloc(c.pool, sizeof(char *) * (n ? n : 1), QZ_ALLOC_ZERO));
    if (!values || !zones) {
        // One of the two allocations may have worked, so each is tested on its own.
        if (values) c.pool->qzmRelease(c.pool, values);
        if (zones) c.pool->qzmRelease(c.pool, zones);
        QZ_LOG_MSG(c.ext->logger, LogLevel_Error, QZ_E_NOMEM);
        return false;
    }
    bool ok = true;
    int32_t i = 0;
    for (; ok && i < count; ++i) {
        // Converting an item can run its Python code, which may shorten the
        // list: read only what is there, and hold the item while it is used.
        if (i >= PySequence_Fast_GET_SIZE(seq)) {
            mismatch(c, nullptr, type, true, i);
            ok = false;
            break;
        }
        PyObject *item = PySequence_Fast_GET_ITEM(seq, i);
        Py_INCREF(item);
        // None skips the conversion, and the element keeps the missing marker it was set to
        // beforehand.
        bool none = item == Py_None;
        // Filled in for every type, though only the date, time and datetime setters are given the
        // array. The entries point to a literal, so just the array itself is released.
        zones[i] = "UTC";
        switch (type) {
        case SF_ARGTYPE_BOOLEAN: {
            unsigned char b = SF_MISSING_BOOL;
            ok = none || toBool(item, &b);
            static_cast<unsigned char *>(values)[i] = b;
            break;
        }
        case SF_ARGTYPE_BIGINT: {
            int64_t v = SF_MISSING_BIGINT;
            ok = none || toBigInt(item, &v);
            static_cast<int64_t *>(values)[i] = v;
            break;
        }
        case SF_ARGTYPE_DOUBLE: {
            uint64_t bits = SF_MISSING_DOUBLE_BITS;
            double d;
            // The missing value is a particular bit pattern. Copying the bytes keeps it, whereas a
            // cast would turn the integer into a number of about the same size.
            std::memcpy(&d, &bits, sizeof d);
            ok = none || toDouble(item, &d);
            static_cast<double *>(values)[i] = d;
            break;
        }
        case SF_ARGTYPE_VARCHAR:
            // For None nothing is written: the place is still null from the allocation, which is
            // how a missing string is marked.
            if (!none) {
                char *text = PyUnicode_Check(item) ? sessionText(c, item) : nullptr;
                ok = text != nullptr;
                static_cast<char **>(values)[i] = text;
            }
            break;
        default: {
            int64_t ms = SF_MISSING_DT;
            ok = none || toDateMs(item, type, &ms);
            static_cast<int64_t *>(values)[i] = ms;
            break;
        }
        }
        // The report uses the item, so it comes before the reference is dropped.
        if (!ok) mismatch(c, item, type, true, i);
        Py_DECREF(item);
    }
    // The setter runs only when all elements have been converted, so a partly filled array never
    // reaches the slot.
    if (ok) {
        switch (type) {
        case SF_ARGTYPE_BOOLEAN:
            ok = sfSymSetBoolArray(c.table, c.ndx, static_cast<unsigned char *>(values), count) == 0;
            break;
        case SF_ARGTYPE_BIGINT:
            ok = sfSymSetBigIntArray(c.table, c.ndx, static_cast<int64_t *>(values), count) == 0;
            break;
        case SF_ARGTYPE_DOUBLE:
            ok = sfSymSetDoubleArray(c.table, c.ndx, static_cast<double *>(values), count) == 0;
            break;
        case SF_ARGTYPE_VARCHAR:
            ok = sfSymSetStringArray(c.table, c.ndx, static_cast<char **>(values), count) == 0;
            break;
        case SF_ARGTYPE_DATE:
            ok = sfSymSetDateArray(c.table, c.ndx, static_cast<int64_t *>(values), zones, count) == 0;
            break;
        case SF_ARGTYPE_TIME:
            ok = sfSymSetTimeArray(c.table, c.ndx, static_cast<int64_t *>(values), zones, count) == 0;
            break;
        default:
            ok = sfSymSetDatetimeArray(c.table, c.ndx, static_cast<int64_t *>(values), zones, count) == 0;
            break;
        }
    }
    // Runs after success and failure alike, and only once the setter has read the strings. Null
    // places are None items or ones the loop did not reach.
    if (type == SF_ARGTYPE_VARCHAR)
        for (int32_t k = 0; k < count; ++k)
            if (static_cast<char **>(values)[k]) c.pool->qzmRelease(c.pool, static_cast<char **>(values)[k]);
    c.pool->qzmRelease(c.pool, values);
    c.pool->qzmRelease(c.pool, zones);
    return ok;
}

}  // namespace

namespace kivpy {

bool importDateTime(QZLogger *logger) {
    if (PyDateTimeAPI) return true;
    // The pointer is a static that datetime.h gives to each source file, so loading it elsewhere
    // would not serve the macros used here. After a failure it stays null, and the next call tries
    // again.
    PyDateTimeAPI = static_cast<PyDateTime_CAPI *>(PyCapsule_Import(const_cast<char *>("datetime.datetime_CAPI"), 0));
    if (PyDateTimeAPI) return true;
    // The failed import leaves a Python error behind. It is dropped because callers learn of the
    // failure from the return value alone, and it would confuse the conversion checks that look
    // for a pending error.
    PyErr_Clear();
    logf(logger, LogLevel_Error, SF_LINE, U"Python DateTime API failed to load");
    return false;
}

// Slot i goes to place i of the tuple, which must have room for all inputs because
// PyTuple_SET_ITEM checks nothing. After a failure the items already stored stay in the tuple and
// are released with it by its owner.
QZStatus handleInput(KIVPY_EXTENSION *ext, SF_GCB *g, SFSym_h table, SF_METHOD_ARG *args, PyObject *tuple) {
    int32_t inputs = sfSymGetInputCount(table);
    for (int32_t i = 0; i < inputs; ++i) {
        InputCtx c{ext, g, table, args ? args[i].name : nullptr};
        PyObject *o = nullptr;
        if (SF_ARG *a = sfSymGetArgMetadata(table, i); a && a->form == SF_FORM_SCALAR && plainNumber(a->type)) {
            // A number slot holds its value inline: read as the typed getter
            // of its own type would, without its checks, which always pass.
            o = scalarNumber(c, a);
        } else if (sfSymIsMissing(table, i)) {
            Py_INCREF(Py_None);
            o = Py_None;
        } else {
            SF_ARG *meta = sfSymGetArgMetadata(table, i);
            uint64_t type = meta ? meta->type : SF_ARGTYPE_UNTYPED;
            if (!meta || !supportedInput(type)) {
                logTypeArg(g, SF_LINE, c.name, U"kivpythonHandleInput: Error transcoding argument name to QZChar.",
                           U"Unsupported input argument type: %d for variable %s", static_cast<int64_t>(type));
                return SF_E_EXEC_EXCEPTION;
            }
            // Any form other than SF_FORM_ARRAY is read as a scalar.
            o = meta->form == SF_FORM_ARRAY ? arrayInput(c, i, type) : scalarInput(c, i, type);
        }
        if (!o) return SF_E_EXEC_EXCEPTION;
        // The tuple is new and its own: the item goes straight in.
        PyTuple_SET_ITEM(tuple, i, o);
    }
    return QZ_OK;
}

QZStatus handleOutput(KIVPY_EXTENSION *ext, SF_GCB *g, SFSym_h table, PyObject *result, SF_METHOD *method) {
    int32_t size = sfSymGetSize(table);
    int32_t inputs = sfSymGetInputCount(table);
    // The outputs follow the inputs in the table: with a size of 5 and 3 inputs there are 2
    // outputs, in slots 3 and 4. With no outputs the loop below is skipped and the result is
    // ignored.
    int32_t outputs = size - inputs;
    bool isTuple = PyTuple_Check(result);
    // With a single output the bare value is enough, so a tuple is required only from two on.
    if (outputs >= 2 && !isTuple) {
        logf(ext->logger, LogLevel_Error, SF_LINE, U"kivpythonHandleOutput: multiple output args requires a tuple.");
        return SF_E_NO_PUBLIC_TYPE;
    }
    PendingError pending;
    // Each failure overwrites this, so with several failed outputs the status of the last one is
    // returned, while the Python error kept is the first.
    QZStatus status = QZ_OK;
    for (int32_t k = 0; k < outputs; ++k) {
        int32_t ndx = inputs + k;
        const char *name = method && method->args ? method->args[ndx].name : nullptr;
        OutputCtx c{ext, g, table, sfSymGetPool(table), &pending, name, ndx};
        PyObject *value = result;
        // A tuple is unpacked even for a single output: (7,) stores 7, and of (1, 2) only the 1 is
        // used. To return an array as the only output, give a list, or wrap a tuple in another
        // one.
        if (isTuple) {
            if (k >= PyTuple_GET_SIZE(result)) {
                if (on(ext->logger, LogLevel_Warn)) {
                    QZChar *qn = qzName(ext->logger, g, name,
                                        U"kivpythonHandleOutput: Error transcoding argument name to QZChar.");
                    if (qn) {
                        logf(ext->logger, LogLevel_Warn, SF_LINE,
                             U"kivpythonHandleOutput: Unable to get argument %s at index %i", qn,
                             static_cast<int64_t>(ndx));
                        freeQz(g, qn);
                    }
                }
                status = SF_E_EXEC_EXCEPTION;
                // The loop goes on, so each output that a short tuple leaves out gets its own
                // warning.
                continue;
            }
            // A borrowed reference: it holds as long as result itself is alive.
            value = PyTuple_GET_ITEM(result, k);
        }
        // Form, size and the sample the type is inferred from.
        bool sequence = PyList_Check(value) || PyTuple_Check(value);
        PyObject *sample = value;
        // -1 tells sfSymPyInit that the value has no element count.
        int32_t count = -1;
        if (sequence) {
            // What the list or tuple holds: a subclass's own __len__ is
            // Python code that may say otherwise.
            Py_ssize_t held = PySequence_Fast_GET_SIZE(value);
            count = held > INT32_MAX ? INT32_MAX : static_cast<int32_t>(held);
            // The first item that is not None decides for the whole array: [None, None, 5] is
            // typed by the 5. An empty list or one of only None keeps None as its sample and comes
            // out untyped.
            sample = Py_None;
            for (int32_t i = 0; i < count; ++i) {
                PyObject *item = PySequence_Fast_GET_ITEM(value, i);
                if (item != Py_None) {
                    sample = item;
                    break;
                }
            }
        }
        uint64_t inferred = inferType(sample);
        if (inferred == SF_ARGTYPE_OTHER && on(ext->logger, LogLevel_Error)) {
            const char *text = nullptr;
            PyObject *bytes = objectBytes(sample, &text);
            // Making the text of an odd object can fail with a Python error, which is collected so
            // that the next conversions do not take it for their own.
            if (!bytes) pending.take();
            logf(ext->logger, LogLevel_Error, SF_LINE,
                 U"kivpythonInitArg: Unsupported Python Object type received: %hs. Supported types are Float, Long, "
                 U"Boolean, Unicode, Datetime, Date, and Time",
                 bytes ? text : "");
            Py_XDECREF(bytes);
        }
        sfSymPyInit(table, ndx, inferred, sequence ? SF_FORM_ARRAY : SF_FORM_SCALAR, count);
        // From here on, the type and form read back from the slot choose the conversion, not the
        // inferred ones; the two need not agree, as the tests below allow for.
        SF_ARG *meta = sfSymGetArgMetadata(table, ndx);
        uint64_t type = meta ? meta->type : SF_ARGTYPE_OTHER;
        bool array = meta && meta->form == SF_FORM_ARRAY;
        switch (type) {
        case SF_ARGTYPE_UNTYPED:
            // None, an empty sequence or one holding only None is accepted and the slot stays as
            // the init left it. Any other value has no type to convert to and is reported.
            if (!sequence && value != Py_None) {
                mismatch(c, value, type, false, -1);
                status = SF_E_EXEC_EXCEPTION;
            }
            break;
        case SF_ARGTYPE_BOOLEAN:
        case SF_ARGTYPE_BIGINT:
        case SF_ARGTYPE_DOUBLE:
        case SF_ARGTYPE_VARCHAR:
        case SF_ARGTYPE_DATE:
        case SF_ARGTYPE_TIME:
        case SF_ARGTYPE_DATETIME: {
            if ((type == SF_ARGTYPE_DATE || type == SF_ARGTYPE_TIME || type == SF_ARGTYPE_DATETIME) &&
                !haveDateTime(g, ext->logger)) {
                status = SF_E_EXEC_EXCEPTION;
                break;
            }
            bool ok;
            if (array) {
                int32_t n = static_cast<int32_t>(meta->arraySize);
                if (!sequence) {
                    mismatch(c, value, type, true, -1);
                    ok = false;
                } else {
                    // The slot's size may only shorten the array: for a list of 5, a size of 3
                    // stores the first 3, while -1 or 8 stores all 5.
                    if (n < 0 || n > count) n = count;
                    ok = storeArray(c, value, type, n);
                }
            } else {
                // A list or tuple that meets a scalar slot fits none of the conversions and is
                // reported in there.
                ok = storeScalar(c, value, type);
            }
            if (!ok) status = SF_E_EXEC_EXCEPTION;
            break;
        }
        default:
            logTypeArg(g, SF_LINE, name, U"kivpythonHandleOutput: Error transcoding argument name to QZChar.",
                       U"Unsupported output argument type: %d for variable %s", static_cast<int64_t>(type));
            status = SF_E_NO_PUBLIC_TYPE;
            break;
        }
    }
    // Has to be reached on every path once pending exists, which is why the failures in the loop
    // set status and do not return. A failure status can still come without a Python error, as
    // with a tuple that is too short.
    pending.restore();
    return status;
}

}  // namespace kivpy

extern "C" {

QZStatus kivpythonChars2UTF8Chars(KIVPY_EXTENSION *ext, const char *text, char **out, QZPool *pool) {
    // The 2 leaves room for one byte more than the estimate besides the terminator. Without a
    // toUTF8Transcoder the text is copied unchanged. Either way the copy is the caller's to
    // release to the same pool.
    return transcodeCopy(ext, ext->toUTF8Transcoder, ext->sessionEncoding, QZ_CEI_UTF8, 2, text, out, pool);
}

QZStatus kivpythonUTF82chars(KIVPY_EXTENSION *ext, const char *text, char **out, QZPool *pool) {
    // The 1 is for the terminator alone, so the output may fill the estimate exactly but not
    // exceed it.
    return transcodeCopy(ext, ext->fromUTF8Transcoder, QZ_CEI_UTF8, ext->sessionEncoding, 1, text, out, pool);
}

}  // extern "C"
