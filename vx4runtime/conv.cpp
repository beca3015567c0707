// Conversions between descriptors and numbers, dates, times, raw text, raw
// bytes and BINARY values, and the missing values of doubles.
//
// No frame here holds an object with a destructor: transcoding and growth may
// leave through the error exit (siglongjmp).
#include <qzed_conv.h>
#include <qzed_report.h>
#include <qzks_case.h>
#include <qzks_kernel.h>
#include <qzks_log.h>
#include <qzks_prim.h>
#include <qzks_text.h>

#include "descr_room.h"

#include <cmath>
#include <cstring>

namespace {

// Converts numbers, dates, times, raw characters and raw bytes to and from string descriptors.
// Values become text in two steps: a formatter fills a local Text, then one of two store functions
// puts it into an NCHAR or CHAR target, so both kinds of target share the formatting and the null
// rules. Reading runs the other way: a CHAR operand is first transcoded to QZChar and then parsed
// by the NCHAR reader. Raw text and bytes are wrapped in temporary descriptors for the descriptor
// functions. An indicator travels beside each value, and a negative one means null or missing.
constexpr uint32_t kNotANumberMessage = 0x817FF2BEu;
constexpr int8_t kPresent = 0;  // any negative indicator would read as null or missing
constexpr int64_t kMaxUnits = 0x7FFFFFFF;
constexpr int kDoubleField = 32;   // doubles are formatted right-aligned in this field
constexpr int kIntegerField = 40;  // integers left-aligned in this one
// Also the capacity of Text, so the number fields must not be wider or setChars would cut them.
// The longest timestamp takes 30 characters: 19 up to the seconds, a point and at most 10 digits
// of an unsigned fraction.
constexpr int kDateField = 40;

// The one-character texts of the missing values, by indicator + 89.
const QZChar kMissLetter[] = U"_.ABCDEFGHIJKLMNOPQRSTUVWXYZ";

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Without an environment the answer is false, so callers fall back to missing values instead of
// nulls.
bool sqlNullMode(const QZEDS *qzeds) { return qzeds != nullptr && (qzeds->modes[0] & 0x1u) != 0; }

// The environment's locale; without one the kernel's default, else its
// "en_US" (locales are shared and kept by the kernel: nothing to release).
QZLocale *localeOf(const QZEDS *qzeds) {
    if (qzeds != nullptr && qzeds->locale != nullptr) return qzeds->locale;
    if (QZLocale *l = qzzGetDefLocale()) return l;
    QZHandle *h = Exported_QZHandle;
    QZNls *nls = qzeds != nullptr && qzeds->nls != nullptr ? qzeds->nls : h != nullptr ? h->nls : nullptr;
    // The result can still be null. The number conversions test for that before they use the
    // locale.
    return nls != nullptr && nls->qznlsLocaleCreate != nullptr ? nls->qznlsLocaleCreate(nls, "en_US", 5) : nullptr;
}

// A character the kernel counts as a space (the class trailing blanks are
// stripped with).
bool kernelSpace(QZChar c) { return qzzsStripBlanks(&c, 1, 1) == 0; }

// Text a value-to-text conversion produced, before it goes into a target of
// either kind. Null follows the target's null rule; Absent is null in every
// mode, also for a fixed target (a value that cannot exist is never blanks).
struct Text {
    // The characters and the length are set for Chars only; in the other two states they are
    // uninitialised and must not be read.
    enum Kind { Null, Absent, Chars } kind;
    QZChar chars[kDateField];
    int64_t length;
};

void setNull(Text *t) { t->kind = Text::Null; }

void setChars(Text *t, const QZChar *chars, int64_t n) {
    // Clamps the length to between 0 and the capacity, so a longer text is cut and a negative
    // length gives empty text.
    n = n < 0 ? 0 : min64(n, static_cast<int64_t>(sizeof t->chars / sizeof t->chars[0]));
    if (n > 0) std::memcpy(t->chars, chars, static_cast<size_t>(n) * sizeof(QZChar));
    t->length = n;
    t->kind = Text::Chars;
}

// A missing value's one character; '.' for an indicator outside their range.
void setMissing(Text *t, int8_t indicator) {
    // The table starts with '_' and '.', so 'A' is at index 2 and belongs to indicator -87. The
    // range test must come first, since it keeps the index inside the table.
    QZChar c = indicator >= QZED_IND_MISS_UNDER && indicator <= QZED_IND_MISS_Z ? kMissLetter[indicator + 89] : U'.';
    setChars(t, &c, 1);
}

// Into an NCHAR target: min(room, length) characters, no padding.
QZEDSC_STRING *putStr(QZEDS *qzeds, const Text *t, QZEDSC_STRING *target) {
    if (t->kind == Text::Null) return qzed_nulltostr(qzeds, target);
    if (t->kind == Text::Absent) {
        target->curlen = -1;
        return target;
    }
    // A negative room means the target can't take the text. It is then returned without copying
    // anything or setting a length here.
    int64_t room = qzedRoomStr(target, t->length);
    if (room < 0) return target;
    int64_t n = min64(room, t->length);
    if (n > 0) std::memcpy(target->s, t->chars, static_cast<size_t>(n) * sizeof(QZChar));
    target->curlen = n;
    return target;
}

// Into a CHAR target: the text is transcoded from QZChar, cut to fit.
QZEDSC_CHARSTRING *putCstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const Text *t, QZEDSC_CHARSTRING *target) {
    if (t->kind == Text::Null) return qzed_nulltocstr(qzeds, target);
    if (t->kind == Text::Absent) {
        target->curlen = -1;
        return target;
    }
    // A local descriptor over the text stands in for the block's scratch
    // string: the text is at most a few dozen characters, and the caller's
    // scratch string keeps whatever it held.
    QZEDSC_STRING text;
    // Zeroing leaves the descriptor without a pool: it only borrows the characters and owns
    // nothing. It is used as a source for this one call and ends with the frame.
    std::memset(&text, 0, sizeof text);
    text.curlen = text.maxlen = text.alloclen = t->length;
    text.s = const_cast<QZChar *>(t->chars);
    text.outcei = QZ_CEI_QZCHAR;
    text.qzeds = qzeds;
    text.gcb = gcb;
    return qzed_strtocstr(gcb, qzeds, &text, target);
}

// The indicator is tested before the value, so the value doesn't matter when the indicator is
// negative. A missing locale or a failed format gives null, not a missing value.
void doubleText(QZEDS *qzeds, int8_t indicator, double value, Text *t) {
    if (indicator == QZED_IND_NULL) return setNull(t);
    if (indicator < 0) return setMissing(t, indicator);
    // A NaN is a missing value whatever the indicator says: its one character,
    // '.' for a NaN of no missing kind.
    if (std::isnan(value)) return setMissing(t, qzed_dblmiss2ind(value));
    QZLocale *locale = localeOf(qzeds);
    QZChar field[kDoubleField];
    uint64_t produced = 0;
    if (locale == nullptr ||
        locale->qznlsLocaleDoubleFormat(locale, value, kDoubleField, 0, QZ_FMT_BEST, field, kDoubleField, &produced) !=
            QZ_OK ||
        produced > static_cast<uint64_t>(kDoubleField))
        return setNull(t);
    // Only the characters the kernel produced are read; leading blanks of the
    // right-aligned field are skipped, an all-blank field is taken whole.
    int64_t length = static_cast<int64_t>(produced);
    // For 42 right-aligned in 32 characters the first non-blank is at 30, so two characters are
    // kept.
    int64_t start = qzzsnot(field, length, U' ');
    if (start < 0) start = 0;
    setChars(t, field + start, length - start);
}

// Follows the same order as doubleText: null, then missing, then the number, with null again if
// formatting fails.
void integerText(QZEDS *qzeds, int64_t value, int8_t indicator, Text *t) {
    if (indicator == QZED_IND_NULL) return setNull(t);
    if (indicator < 0) return setMissing(t, indicator);
    QZLocale *locale = localeOf(qzeds);
    QZChar field[kIntegerField];
    uint64_t produced = 0;
    if (locale == nullptr ||
        locale->qznlsLocaleIntmaxFormat(locale, value, kIntegerField, 1, QZ_FMT_LEFT, field, kIntegerField,
                                        &produced) != QZ_OK ||
        produced > static_cast<uint64_t>(kIntegerField))
        return setNull(t);
    // The field is left-aligned, so its padding is at the end and is cut off by taking the length
    // without trailing blanks.
    setChars(t, field, static_cast<int64_t>(qzzstrp(field, produced)));
}

// Chooses the layout for a timestamp structure: Time writes the clock part alone, Stamp the date
// as well. Date goes with the separate date structure.
enum class Clock { Date, Time, Stamp };

// The upper limits are what the fixed-width formats can print, not the calendar: month 13 passes,
// while year 10000 would need a fifth digit and is refused.
bool inRange(int year, int month, int day) { return year >= 0 && year <= 9999 && month <= 99 && day <= 99; }

// Takes either a date or a timestamp, the other pointer being null. With both null the result is
// null, whatever the indicator says.
void dateText(QZEDS *qzeds, Clock kind, const tagQZTS_DATE_STRUCT *date, const tagQZTS_TIMESTAMP_STRUCT *stamp,
              int8_t indicator, Text *t) {
    if (indicator == QZED_IND_NULL || (date == nullptr && stamp == nullptr)) return setNull(t);
    // A missing value is written as its character, never as the date fields.
    if (indicator < 0) return setMissing(t, indicator);
    // A time ignores the date fields of its structure, so values out of range there don't spoil
    // it. A full timestamp needs both parts in range.
    bool ok = date != nullptr ? inRange(date->year, date->month, date->day)
                              : (kind == Clock::Time || inRange(stamp->year, stamp->month, stamp->day)) &&
                                    stamp->hour <= 99 && stamp->minute <= 99 && stamp->second <= 99;
    if (!ok) {
        t->kind = Text::Absent;
        return;
    }
    // The fraction has no range: it is written unsigned, so every value of
    // the field reads back as itself.
    QZChar out[kDateField];
    uint64_t produced = 0;
    QZStatus st;
    QZLocale *locale = localeOf(qzeds);
    if (date != nullptr) {
        // The length passed below counts the characters of the format itself: three conversions of
        // 4 and two hyphens make 14.
        static const QZChar f[] = U"%.4d-%.2d-%.2d";
        st = qzzFormatBuff(locale, f, 14, out, kDateField, &produced, int(date->year), int(date->month),
                           int(date->day));
    } else if (kind == Clock::Time) {
        // Passing 14 of the 19 format characters stops before ".%.9u", so a zero fraction leaves
        // no trace: 01:02:03. A fraction of 5 uses the whole format and gives 01:02:03.000000005.
        // The unused last argument does no harm.
        static const QZChar f[] = U"%.2d:%.2d:%.2d.%.9u";
        st = qzzFormatBuff(locale, f, stamp->fraction != 0 ? 19 : 14, out, kDateField, &produced, int(stamp->hour),
                           int(stamp->minute), int(stamp->second), unsigned(stamp->fraction));
    } else {
        // The same cut as for times: 29 format characters end after the seconds, 34 include the
        // fraction.
        static const QZChar f[] = U"%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.9u";
        st = qzzFormatBuff(locale, f, stamp->fraction != 0 ? 34 : 29, out, kDateField, &produced, int(stamp->year),
                           int(stamp->month), int(stamp->day), int(stamp->hour), int(stamp->minute),
                           int(stamp->second), unsigned(stamp->fraction));
    }
    // A failed format, or a count beyond the buffer, must not reach the copy below. It becomes
    // null under the target's own rule.
    if (st != QZ_OK || produced > static_cast<uint64_t>(kDateField)) return setNull(t);
    setChars(t, out, static_cast<int64_t>(qzzstrp(out, produced)));
}

// A descriptor over raw text or bytes, as the descriptor forms take it.
QZEDSC_STRING overChars(const QZChar *text, int64_t length) {
    // The descriptor borrows the text and has no pool or environment. A negative length passes
    // into curlen unchanged and so marks the source as null. The cast only satisfies the field's
    // type; the descriptor is meant to be a source.
    QZEDSC_STRING d;
    std::memset(&d, 0, sizeof d);
    d.curlen = d.maxlen = d.alloclen = length;
    d.s = const_cast<QZChar *>(text);
    d.outcei = QZ_CEI_QZCHAR;
    return d;
}

// The encoding goes in with the bytes, because the conversions that take this descriptor have no
// other way to learn it.
QZEDSC_CHARSTRING overBytes(const char *bytes, int64_t length, uint32_t encoding) {
    QZEDSC_CHARSTRING d;
    std::memset(&d, 0, sizeof d);
    d.curlen = d.maxlen = d.alloclen = length;
    d.s = const_cast<char *>(bytes);
    d.outcei = encoding;
    return d;
}

// A null pointer with length 0 counts as empty text, not as null. With a positive length there is
// nothing to read, so it counts as null.
bool isNull(const QZEDSC_CHARSTRING *d) {
    return d == nullptr || d->curlen < 0 || (d->s == nullptr && d->curlen > 0);
}

// The CHAR operand of a reading conversion as QZChar text in the block's
// scratch string, or in local (a varying string from the environment's pool,
// released by the caller) when there is none.
QZEDSC_STRING *asText(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *source, QZEDSC_STRING *local) {
    // The block's scratch string is overwritten by each such conversion, so its text lasts only
    // until the next one.
    QZEDSC_STRING *scratch = gcb != nullptr ? static_cast<QZEDSC_STRING *>(gcb->scratchString) : nullptr;
    if (scratch == nullptr) {
        std::memset(local, 0, sizeof *local);
        qzed_strinit(qzeds, gcb, QZ_CEI_QZCHAR, qzeds != nullptr ? qzeds->pool : nullptr, nullptr, 0, kMaxUnits, 0,
                     local);
        scratch = local;
    }
    // Callers compare the returned pointer with the address of their local string to decide
    // whether to free it.
    return qzed_cstrtostr(gcb, qzeds, source, scratch);
}

}  // namespace

extern "C" {

// ---- missing values ----------------------------------------------------------------

QZED_EXPORT int8_t qzed_dblmiss2ind(double value) {
    if (!std::isnan(value)) return kPresent;
    uint64_t bits;
    // Missing kinds differ only in the bits of the NaN, and a NaN never compares equal to
    // anything, so the comparison is made on the integer image.
    std::memcpy(&bits, &value, sizeof bits);
    // Entry k stands for indicator k - 90: a match at entry 3 gives -87, which is written as 'A'.
    // A NaN that matches no entry becomes the standard missing value.
    for (int k = 1; k <= SK_MISS_KINDS; ++k) {
        if (skmissv_struct[k] == bits) return static_cast<int8_t>(k - 90);
    }
    return QZED_IND_MISS;
}

QZED_EXPORT double qzed_ind2dblmiss(int8_t indicator) {
    // The reverse of qzed_dblmiss2ind, adding the 90 that was subtracted there: -87 leads back to
    // entry 3. An indicator outside the named kinds, even a non-negative one, gives the standard
    // missing value.
    int kind = indicator == QZED_IND_MISS_UNDER                                ? SK_MISS_UNDERSCORE
               : indicator >= QZED_IND_MISS_A && indicator <= QZED_IND_MISS_Z ? indicator + 90
                                                                               : SK_MISS_STANDARD;
    double value;
    // Copied as bytes, so the bits that tell the kinds apart arrive unchanged.
    std::memcpy(&value, &skmissv_struct[kind], sizeof value);
    return value;
}

// ---- text to numbers -----------------------------------------------------------------

QZED_EXPORT int64_t qzed_strtoi(QZEDS *qzeds, QZEDSC_STRING *text, int8_t *indicator) {
    int8_t ignored;
    if (indicator == nullptr) indicator = &ignored;
    // A negative length can carry the kind of missing value. Its low byte becomes the indicator,
    // so -1 stays -1 and -87 stays -87. Text with a length but no characters is plain null.
    if (text == nullptr || text->curlen < 0 || (text->s == nullptr && text->curlen > 0)) {
        *indicator = text != nullptr && text->curlen < 0 ? static_cast<int8_t>(text->curlen & 0xFF) : QZED_IND_NULL;
        return 0;
    }
    uint64_t t = qzzsStripBlanks(text->s, static_cast<uint64_t>(text->curlen), 1);
    QZLocale *locale = localeOf(qzeds);
    int64_t value = 0, end = 0;
    // Blank text and a missing locale are treated as failures without calling the parser. They
    // give null, but not the message below.
    QZStatus st = t == 0 || locale == nullptr
                      ? QZ_E_INVALID
                      : locale->qznlsLocaleParseNumber(locale, text->s, static_cast<int64_t>(t), 0, &value, &end);
    if (st == QZ_OK) {
        *indicator = QZED_IND_INTEGER;
        return value;
    }
    *indicator = QZED_IND_NULL;
    // Only the parser's own "not a number" status is reported, and only with an environment to
    // report through. Other failures show in the indicator alone.
    if (st == QZ_NLS_NOT_A_NUMBER && qzeds != nullptr) qzedOutputErr(qzeds, static_cast<int32_t>(kNotANumberMessage));
    return 0;
}

QZED_EXPORT int64_t qzed_cstrtoi(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *text, int8_t *indicator) {
    QZEDSC_STRING local;
    QZEDSC_STRING *scratch = asText(gcb, qzeds, text, &local);
    int64_t value = qzed_strtoi(qzeds, scratch, indicator);
    // Only the local string is freed here. The block's scratch string stays with the block for
    // later conversions.
    if (scratch == &local) qzed_freestr(&local, 1);
    return value;
}

// There is no indicator here, so null, blank and unreadable text all give 0 and can't be told
// apart from a real "0". No message is reported either.
QZED_EXPORT int64_t qzed_strtol(QZEDS *qzeds, const QZChar *text, int64_t length) {
    if (text == nullptr || length <= 0) return 0;
    uint64_t t = qzzsStripBlanks(text, static_cast<uint64_t>(length), 1);
    QZLocale *locale = localeOf(qzeds);
    int64_t value = 0, end = 0;
    if (t == 0 || locale == nullptr ||
        locale->qznlsLocaleParseNumber(locale, text, static_cast<int64_t>(t), 0, &value, &end) != QZ_OK)
        return 0;
    return value;
}

// The floating-point counterpart of qzed_strtol, with the same silent zero on failure.
QZED_EXPORT double qzed_strtod(QZEDS *qzeds, const QZChar *text, int64_t length) {
    if (text == nullptr || length <= 0) return 0.0;
    uint64_t t = qzzsStripBlanks(text, static_cast<uint64_t>(length), 1);
    QZLocale *locale = localeOf(qzeds);
    double value = 0.0;
    int64_t end = 0;
    if (t == 0 || locale == nullptr ||
        locale->qznlsLocaleParseDouble(locale, text, static_cast<int64_t>(t), &value, &end) != QZ_OK)
        return 0.0;
    return value;
}

QZED_EXPORT double qzed_strtof(QZEDS *qzeds, QZEDSC_STRING *text, int8_t *indicator) {
    int8_t ignored;
    if (indicator == nullptr) indicator = &ignored;
    // The one indicator for null, blank and unreadable text: null in SQL null mode, otherwise the
    // standard missing value. Unlike qzed_strtoi, a negative length doesn't pass its own kind on.
    const int8_t none = sqlNullMode(qzeds) ? QZED_IND_NULL : QZED_IND_MISS;
    if (text == nullptr || text->curlen < 0 || (text->s == nullptr && text->curlen > 0)) {
        *indicator = none;
        return 0.0;
    }
    // Trailing blanks are dropped as for integers: a field read from a fixed
    // column reads as its number.
    uint64_t t = qzzsStripBlanks(text->s, static_cast<uint64_t>(text->curlen), 1);
    QZLocale *locale = localeOf(qzeds);
    double value = 0.0;
    int64_t end = 0;
    if (t == 0 || locale == nullptr ||
        locale->qznlsLocaleParseDouble(locale, text->s, static_cast<int64_t>(t), &value, &end) != QZ_OK) {
        *indicator = none;
        return 0.0;
    }
    // Text may parse to a missing value. The kind then moves into the indicator and the returned
    // number is 0.0, so callers must look at the indicator and not test for a NaN. In SQL null
    // mode the kind is lost.
    if (std::isnan(value)) {
        *indicator = sqlNullMode(qzeds) ? QZED_IND_NULL : qzed_dblmiss2ind(value);
        return 0.0;
    }
    *indicator = QZED_IND_DOUBLE;
    return value;
}

QZED_EXPORT double qzed_cstrtof(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *text, int8_t *indicator) {
    QZEDSC_STRING local;
    QZEDSC_STRING *scratch = asText(gcb, qzeds, text, &local);
    double value = qzed_strtof(qzeds, scratch, indicator);
    // As in qzed_cstrtoi, only a string that was set up locally is freed.
    if (scratch == &local) qzed_freestr(&local, 1);
    return value;
}

// Tells which missing value a text names: optional blanks, a point, one letter or underscore, then
// nothing but blanks. It never parses a number, so "12" also gives the standard missing value.
QZED_EXPORT int32_t qzed_strtoInd(QZEDS *qzeds, QZEDSC_STRING *text) {
    if (text == nullptr) return QZED_IND_NULL;
    // Here the negative length itself is returned, not its low byte. One that doesn't fit 32 bits
    // becomes null, so the narrowing can't turn it into another value.
    if (text->curlen < 0) return static_cast<int32_t>(text->curlen < INT32_MIN ? QZED_IND_NULL : text->curlen);
    // Comes after the length test, so a kind carried in the length survives this mode, while
    // characters always read as null.
    if (sqlNullMode(qzeds)) return QZED_IND_NULL;
    const QZChar *s = text->s;
    int64_t n = s != nullptr ? text->curlen : 0, i = 0;
    while (i < n && kernelSpace(s[i])) ++i;
    // A point that stands alone or is followed by a blank names no special kind, so "." and ". a"
    // both end here.
    if (i >= n || s[i] != U'.' || i + 1 >= n || kernelSpace(s[i + 1])) return QZED_IND_MISS;
    QZChar mark = s[i + 1];
    // Anything but blanks after the mark rules out a special kind: ".a  " names A, but ".ab" is
    // the standard missing value.
    for (int64_t j = i + 2; j < n; ++j) {
        if (!kernelSpace(s[j])) return QZED_IND_MISS;
    }
    // The mark is raised to upper case first, so ".c" and ".C" both give QZED_IND_MISS_A + 2.
    qzzstup(&mark, 1);
    if (mark >= U'A' && mark <= U'Z') return QZED_IND_MISS_A + static_cast<int32_t>(mark - U'A');
    return mark == U'_' ? QZED_IND_MISS_UNDER : QZED_IND_MISS;
}

// ---- values to text ----------------------------------------------------------------------

QZED_EXPORT QZEDSC_STRING *qzed_dtostr(QZEDS *qzeds, int8_t indicator, QZEDSC_STRING *target, double value) {
    // This and the following value-to-text functions return a null target at once, before any
    // formatting.
    if (target == nullptr) return target;
    Text t;
    // The text is finished in local storage before the target is touched, so a failed format still
    // ends in a proper null.
    doubleText(qzeds, indicator, value, &t);
    return putStr(qzeds, &t, target);
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_dtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, int8_t indicator,
                                           QZEDSC_CHARSTRING *target, double value) {
    if (target == nullptr) return target;
    Text t;
    doubleText(qzeds, indicator, value, &t);
    return putCstr(gcb, qzeds, &t, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_itostr(QZEDS *qzeds, int64_t value, int8_t indicator, QZEDSC_STRING *target) {
    if (target == nullptr) return target;
    Text t;
    integerText(qzeds, value, indicator, &t);
    return putStr(qzeds, &t, target);
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_itocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, int64_t value, int8_t indicator,
                                           QZEDSC_CHARSTRING *target) {
    if (target == nullptr) return target;
    Text t;
    integerText(qzeds, value, indicator, &t);
    return putCstr(gcb, qzeds, &t, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_datetostr(QZEDS *qzeds, tagQZTS_DATE_STRUCT *date, int8_t indicator,
                                          QZEDSC_STRING *target) {
    if (target == nullptr) return target;
    Text t;
    // Without a date the indicator is forced to null, so a missing-value indicator can't turn an
    // absent date into a character.
    dateText(qzeds, Clock::Date, date, nullptr, date != nullptr ? indicator : QZED_IND_NULL, &t);
    return putStr(qzeds, &t, target);
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_datetocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, tagQZTS_DATE_STRUCT *date,
                                               int8_t indicator, QZEDSC_CHARSTRING *target) {
    if (target == nullptr) return target;
    Text t;
    dateText(qzeds, Clock::Date, date, nullptr, date != nullptr ? indicator : QZED_IND_NULL, &t);
    return putCstr(gcb, qzeds, &t, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_timetostr(QZEDS *qzeds, tagQZTS_TIMESTAMP_STRUCT *time, int8_t indicator,
                                          QZEDSC_STRING *target) {
    if (target == nullptr) return target;
    Text t;
    // Times come in a timestamp structure. The Time layout neither checks nor prints its date
    // fields.
    dateText(qzeds, Clock::Time, nullptr, time, indicator, &t);
    return putStr(qzeds, &t, target);
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_timetocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, tagQZTS_TIMESTAMP_STRUCT *time,
                                               int8_t indicator, QZEDSC_CHARSTRING *target) {
    if (target == nullptr) return target;
    Text t;
    dateText(qzeds, Clock::Time, nullptr, time, indicator, &t);
    return putCstr(gcb, qzeds, &t, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_timestamptostr(QZEDS *qzeds, tagQZTS_TIMESTAMP_STRUCT *stamp, int8_t indicator,
                                               QZEDSC_STRING *target) {
    if (target == nullptr) return target;
    Text t;
    dateText(qzeds, Clock::Stamp, nullptr, stamp, indicator, &t);
    return putStr(qzeds, &t, target);
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_timestamptocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds,
                                                    tagQZTS_TIMESTAMP_STRUCT *stamp, int8_t indicator,
                                                    QZEDSC_CHARSTRING *target) {
    if (target == nullptr) return target;
    Text t;
    dateText(qzeds, Clock::Stamp, nullptr, stamp, indicator, &t);
    return putCstr(gcb, qzeds, &t, target);
}

// ---- raw text into descriptors ---------------------------------------------------------

QZED_EXPORT QZEDSC_STRING *qzed_qzchartostr(const QZChar *text, int64_t length, QZEDSC_STRING *target) {
    // Text that begins at the target's own buffer counts as already in place. Nothing changes
    // then, not even the length, whatever length was passed.
    if (target == nullptr || (text != nullptr && text == target->s)) return target;
    // No environment is passed in, so the null rule uses the one stored in the target.
    if (length < 0 || (text == nullptr && length > 0)) return qzed_nulltostr(target->qzeds, target);
    int64_t room = qzedRoomStr(target, length);
    if (room < 0) return target;
    int64_t n = min64(room, length);
    // The text may overlap the target's buffer further along, which memcpy doesn't allow.
    if (n > 0) std::memmove(target->s, text, static_cast<size_t>(n) * sizeof(QZChar));
    // A target with a pool takes the length of the text. One without a pool is fixed and is filled
    // with blanks below: "ab" in a room of 5 becomes "ab" and three blanks, with length 5.
    if (target->pool != nullptr) {
        target->curlen = n;
        return target;
    }
    int64_t fixed = qzedFixedRoomStr(target);
    for (int64_t i = n; i < fixed; ++i) target->s[i] = U' ';
    target->curlen = fixed;
    return target;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_qzchartocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const QZChar *text,
                                                 int64_t length, QZEDSC_CHARSTRING *target) {
    // The wrapper lives on this frame and is used only during the call, so the caller's text isn't
    // copied here first.
    QZEDSC_STRING source = overChars(text, length);
    return qzed_strtocstr(gcb, qzeds, &source, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_chartostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *text, int64_t length,
                                          uint32_t encoding, QZEDSC_STRING *target) {
    QZEDSC_CHARSTRING source = overBytes(text, length, encoding);
    return qzed_cstrtostr(gcb, qzeds, &source, target);
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_chartocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *text, int64_t length,
                                               uint32_t encoding, QZEDSC_CHARSTRING *target) {
    // Source and target may differ in encoding, so the move gets the source's encoding through the
    // descriptor.
    QZEDSC_CHARSTRING source = overBytes(text, length, encoding);
    return qzed_cstrmov2(gcb, qzeds, &source, target);
}

// ---- BINARY ----------------------------------------------------------------------------------

QZED_EXPORT QZEDSC_STRING *qzed_binarytostr(QZEDSC_EXEC *, QZEDS *qzeds, const char *bytes, int64_t length,
                                            QZEDSC_STRING *target) {
    QZEDSC_CHARSTRING source = overBytes(bytes, length, QZ_CEI_BINARY);
    return qzed_bstrtostr(qzeds, &source, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_bstrtostr(QZEDS *qzeds, QZEDSC_CHARSTRING *source, QZEDSC_STRING *target) {
    if (target == nullptr) return target;
    if (isNull(source)) return qzed_nulltostr(qzeds, target);
    // Bytes are packed into QZChars as they are, four to a character, without transcoding. The
    // count is rounded up: 5 bytes give 1 + 1 = 2 characters.
    int64_t count = source->curlen / 4 + (source->curlen % 4 != 0 ? 1 : 0);
    int64_t room = qzedRoomStr(target, count);
    if (room < 0) return target;
    int64_t n = min64(room, count);
    // The bytes first, then the zero tail: a source inside the target's own
    // buffer is read before anything is cleared.
    int64_t copied = min64(source->curlen, n * 4);
    char *out = reinterpret_cast<char *>(target->s);
    if (copied > 0) std::memmove(out, source->s, static_cast<size_t>(copied));
    // Fills the last character when the bytes don't divide by four: 5 bytes in 2 characters leave
    // 3 bytes to clear. If the target had room for one character only, 4 bytes were copied and
    // nothing is left.
    if (n * 4 > copied) std::memset(out + copied, 0, static_cast<size_t>(n * 4 - copied));
    target->curlen = n;
    return target;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_binarytocstr(QZEDSC_EXEC *, QZEDS *qzeds, const char *bytes, int64_t length,
                                                 QZEDSC_CHARSTRING *target) {
    QZEDSC_CHARSTRING source = overBytes(bytes, length, QZ_CEI_BINARY);
    return qzed_bstrtocstr(qzeds, &source, target);
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_bstrtocstr(QZEDS *qzeds, QZEDSC_CHARSTRING *source,
                                               QZEDSC_CHARSTRING *target) {
    if (target == nullptr) return target;
    // Tested before the self-copy below, so a null string moved onto itself still goes through the
    // target's null rule.
    if (isNull(source)) return qzed_nulltocstr(qzeds, target);
    if (source == target) return target;
    int64_t room = qzedRoomCstr(target, source->curlen);
    if (room < 0) return target;
    // Bytes beyond the target's room are dropped without a report. The rest is copied unchanged,
    // whatever encoding the target declares.
    int64_t n = min64(room, source->curlen);
    if (n > 0) std::memmove(target->s, source->s, static_cast<size_t>(n));
    // A shorter value only shortens the length. No padding is written here, unlike in
    // qzed_qzchartostr.
    target->curlen = n;
    return target;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_binarytobstr(const char *bytes, int64_t length, QZEDSC_CHARSTRING *target) {
    QZEDSC_CHARSTRING source = overBytes(bytes, length, QZ_CEI_BINARY);
    return qzed_bstrmov2(&source, target);
}

}  // extern "C"
