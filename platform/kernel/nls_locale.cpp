// The "en_US" locale of the NLS service: numbers to and from QZChar text.
//
// Number text never depends on the process's C locale: digits, '.' and the
// exponent go through std::to_chars / std::from_chars. There is one locale
// object for the process; it holds no state, so any thread may use it at once
// and "creating" it costs nothing.
//
// Decisions the interface leaves open:
// - A number that does not fit the caller's capacity is refused with
//   QZ_E_INVALID and nothing written: a cut number would be a different number.
// - Parsers read the whole text (blanks and tabs around the number allowed);
//   trailing characters make it QZ_NLS_NOT_A_NUMBER rather than a silent
//   partial read.
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "nls_internal.h"

namespace qzk::nls {
namespace {

// ---- missing values: NaNs whose bits 40-47 name the kind --------------------

double missingValue(unsigned kind) {  // 1 ._, 2 ., 3-28 .A-.Z
    // The kind is stored as 0x100 minus its number, so kind 1 puts 0xFF in bits 40-47, kind 3 (.A)
    // 0xFD and kind 28 (.Z) 0xE4. The top 16 bits are all set, which makes every result a quiet
    // NaN.
    uint64_t bits = 0xFFFF000000000000ull | (uint64_t(0x100 - kind) << 40);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The kind of a NaN (1-28), 2 for any NaN that names no kind.
unsigned missingKind(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // Undoes the subtraction in missingValue: byte 0xFD gives 3. A zero byte gives 0x100, which
    // the mask turns into 0, and the range test below then rejects it.
    unsigned kind = (0x100u - unsigned((bits >> 40) & 0xFF)) & 0xFF;
    // The mask leaves out only the kind byte; the other 56 bits must match exactly. An ordinary
    // NaN such as 0x7FF8000000000000 therefore counts as kind 2.
    if ((bits & 0xFFFF00FFFFFFFFFFull) != 0xFFFF000000000000ull || kind < 1 || kind > 28) return 2;
    return kind;
}

// ---- reading ------------------------------------------------------------------

inline bool isBlank(QZChar c) { return c == 0x20 || c == 0x09; }
inline bool isDigit(QZChar c) { return c >= '0' && c <= '9'; }
inline int hexValue(QZChar c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// A caller's text with its blanks marked off. The number is [first, last), and both are indexes
// into the original text, so a stop position can be reported to the caller without adjustment.
struct Text {
    const QZChar *t;
    size_t first;  // after leading blanks
    size_t last;   // before trailing blanks
    size_t length;
};

// A null text is accepted when the length is zero. For a text of blanks only, first and last both
// end up equal to length, which callers see as an empty number.
QZStatus openText(const QZChar *text, int64_t length, Text *out) {
    if (length < 0 || (!text && length)) return QZ_E_INVALID;
    size_t n = size_t(length), f = 0, l = n;
    while (f < n && isBlank(text[f])) ++f;
    while (l > f && isBlank(text[l - 1])) --l;
    *out = Text{text, f, l, n};
    return QZ_OK;
}

inline void setEnd(int64_t *end, size_t at) {
    if (end) *end = int64_t(at);
}

// Scans [+-]?(d+(.d*)?|.d+)([eE][+-]?d+)? from i; returns the index after it
// (i itself when there is no number). fraction: a '.' or an exponent was read.
size_t scanDecimal(const Text &x, size_t i, bool *fraction) {
    const QZChar *t = x.t;
    size_t start = i;
    *fraction = false;
    // The sign is consumed here, but the failure returns below go back to start, so a lone "+"
    // reads as no number.
    if (i < x.last && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < x.last && isDigit(t[i])) ++i, ++digits;
    if (i < x.last && t[i] == '.') {
        size_t j = i + 1, frac = 0;
        while (j < x.last && isDigit(t[j])) ++j, ++frac;
        // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not.
        if (digits + frac == 0) return start;
        *fraction = true;
        i = j;
        digits += frac;
    }
    if (!digits) return start;
    if (i < x.last && (t[i] == 'e' || t[i] == 'E')) {
        // The exponent is looked at through j and taken only if it has a digit. For "1e+" the scan
        // returns 1, the index of the 'e', and the caller sees trailing characters.
        size_t j = i + 1;
        if (j < x.last && (t[j] == '+' || t[j] == '-')) ++j;
        size_t e = 0;
        while (j < x.last && isDigit(t[j])) ++j, ++e;
        if (e) {
            i = j;
            *fraction = true;
        }
    }
    return i;
}

// Converts the scanned ASCII number [first, end) to a double; out of range
// toward zero gives a (signed) zero, beyond the largest double OUT_OF_RANGE.
QZStatus toDouble(const Text &x, size_t first, size_t end, double *out) {
    char small[128];
    size_t n = end - first;
    // Numbers of up to 128 characters use the stack; longer ones need the heap, which is the only
    // source of QZ_E_NOMEM here.
    char *buf = n <= sizeof small ? small : new (std::nothrow) char[n];
    if (!buf) return QZ_E_NOMEM;
    size_t k = 0;
    bool negative = false;
    for (size_t i = first; i < end; ++i) {
        QZChar c = x.t[i];
        // The sign is kept aside because from_chars rejects a leading '+'. Applying it at the end
        // also lets "-0" become negative zero.
        if (i == first && (c == '+' || c == '-')) {
            negative = c == '-';
            continue;
        }
        buf[k++] = char(c);
    }
    double v = 0;
    auto r = std::from_chars(buf, buf + k, v, std::chars_format::general);
    QZStatus st = QZ_OK;
    // from_chars gives the same error for too large and too small and leaves v unchanged, so the
    // text itself has to tell which it was.
    if (r.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow by the decimal exponent.
        long exp10 = 0;
        const char *p = buf, *e = buf + k;
        long intDigits = 0, leadFracZeros = 0;
        bool seenNonZero = false, inFrac = false;
        for (; p < e && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                inFrac = true;
                continue;
            }
            // Leading zeros of the integer part are not counted: "007" has one digit. seenNonZero
            // is updated before the fraction zeros are counted, so the first nonzero digit ends
            // that count.
            if (!inFrac && (seenNonZero || *p != '0')) ++intDigits;
            if (*p != '0') seenNonZero = true;
            if (inFrac && !seenNonZero) ++leadFracZeros;
        }
        if (p < e) {
            long ev = 0;
            bool en = false;
            ++p;
            if (p < e && (*p == '+' || *p == '-')) en = *p++ == '-';
            // The exponent stops growing once it passes 100000000. The largest value it can reach
            // is 1000000009, which fits even a 32-bit long.
            for (; p < e; ++p) ev = ev > 100000000 ? ev : ev * 10 + (*p - '0');
            exp10 = en ? -ev : ev;
        }
        // Roughly the decimal position of the first nonzero digit. "1e400" gives 400 + 1 = 401, an
        // overflow; "0.001e-400" gives -400 - 2 = -402, which becomes zero. Only the sign matters,
        // since a value near 1 is never out of range.
        long magnitude = exp10 + (intDigits ? intDigits : -leadFracZeros);
        if (magnitude > 0) st = QZ_NLS_OUT_OF_RANGE;
        else v = 0.0;
    } else if (r.ec != std::errc() || r.ptr != buf + k) {
        st = QZ_NLS_NOT_A_NUMBER;
    }
    if (buf != small) delete[] buf;
    // The output is written only on success, so a caller's value survives an error.
    if (st == QZ_OK) *out = negative ? -v : v;
    return st;
}

// The word must be lower case and must fill the text up to last, so "info" does not match "inf".
// The caller ensures i is not beyond last, or the subtraction would wrap.
bool matchWord(const Text &x, size_t i, const char *word) {
    size_t n = std::strlen(word);
    if (x.last - i != n) return false;
    for (size_t k = 0; k < n; ++k) {
        QZChar c = x.t[i + k];
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != QZChar(word[k])) return false;
    }
    return true;
}

QZStatus parseDouble(QZLocale *, const QZChar *text, int64_t length, double *valueOut, int64_t *endOut) {
    // On success the end is the whole length, trailing blanks included; on a failed parse it is
    // the index in the original text where reading stopped.
    setEnd(endOut, 0);
    Text x;
    if (QZStatus st = openText(text, length, &x)) return st;
    if (x.first == x.last) {
        setEnd(endOut, x.first);
        return QZ_NLS_NOT_A_NUMBER;
    }
    const QZChar *t = x.t;
    double v;
    size_t n = x.last - x.first;
    QZChar c0 = t[x.first];
    // A point alone or with one non-digit is a missing value, and must be tried before the decimal
    // scan. ".5" has a digit and falls through to it; ".b" gives kind 4.
    if (c0 == '.' && (n == 1 || (n == 2 && !isDigit(t[x.first + 1])))) {
        unsigned kind = 2;
        if (n == 2) {
            QZChar m = t[x.first + 1];
            if (m == '_') kind = 1;
            else if (m >= 'A' && m <= 'Z') kind = 3 + unsigned(m - 'A');
            else if (m >= 'a' && m <= 'z') kind = 3 + unsigned(m - 'a');
            else {
                setEnd(endOut, x.first + 1);
                return QZ_NLS_NOT_A_NUMBER;
            }
        }
        if (valueOut) *valueOut = missingValue(kind);
        setEnd(endOut, x.length);
        return QZ_OK;
    }
    size_t i = x.first;
    bool negative = false;
    // This sign serves only the infinity words. The decimal scan below starts again at x.first and
    // reads the sign itself.
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    if (i < x.last && (matchWord(x, i, "infinity") || matchWord(x, i, "inf"))) {
        if (valueOut) *valueOut = negative ? -HUGE_VAL : HUGE_VAL;
        setEnd(endOut, x.length);
        return QZ_OK;
    }
    bool fraction;
    size_t end = scanDecimal(x, x.first, &fraction);
    // For "  12x" the scan stops at 4, and that index is reported. Text with no number at all
    // reports the first nonblank.
    if (end != x.last) {
        setEnd(endOut, end);
        return QZ_NLS_NOT_A_NUMBER;
    }
    QZStatus st = toDouble(x, x.first, end, &v);
    setEnd(endOut, st ? x.first : x.length);
    if (!st && valueOut) *valueOut = v;
    return st;
}

// What to do with a point or an exponent in an integer. Refuse goes by the notation, not the
// value, so "12.0" is refused too.
enum class Fraction { Refuse, Round, Truncate };

// A decimal integer in [lo, hi].
QZStatus readInteger(const QZChar *text, int64_t length, Fraction mode, int64_t lo, int64_t hi, int64_t *valueOut,
                     int64_t *endOut) {
    setEnd(endOut, 0);
    Text x;
    if (QZStatus st = openText(text, length, &x)) return st;
    bool fraction;
    size_t end = scanDecimal(x, x.first, &fraction);
    // Empty and blank texts need no test of their own: the scan then returns x.first.
    if (end == x.first || end != x.last || (fraction && mode == Fraction::Refuse)) {
        // Reached only in Refuse mode, when the text is otherwise a valid number: "12.5" reports
        // 2, the index of the point.
        if (fraction && end == x.last) {
            // Stop at the point (or exponent) that an integer may not have.
            end = x.first;
            while (end < x.last && x.t[end] != '.' && x.t[end] != 'e' && x.t[end] != 'E') ++end;
        }
        setEnd(endOut, end);
        return QZ_NLS_NOT_A_NUMBER;
    }
    int64_t v;
    QZStatus st = QZ_OK;
    if (fraction) {
        double d;
        if (QZStatus s = toDouble(x, x.first, end, &d)) {
            setEnd(endOut, x.first);
            return s;
        }
        // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Truncation
        // turns 2.9 into 2.
        double r = mode == Fraction::Round ? std::round(d) : std::trunc(d);
        // INT64_MAX becomes 2^63 as a double, so the comparison with hi alone would let 2^63
        // through. The last test stops it, because converting it to int64_t is undefined.
        if (!(r >= double(lo) && r <= double(hi)) || r >= 9223372036854775808.0) {
            setEnd(endOut, x.first);
            return QZ_NLS_OUT_OF_RANGE;
        }
        v = int64_t(r);
        // Only a changed value is reported: "3.0" is QZ_OK, "2.5" stores 3 and returns
        // QZ_NLS_ROUNDED. Truncation reports nothing.
        if (mode == Fraction::Round && r != d) st = QZ_NLS_ROUNDED;
    } else {
        size_t i = x.first;
        bool negative = false;
        if (x.t[i] == '+' || x.t[i] == '-') negative = x.t[i++] == '-';
        // The negative limit is one larger than the positive one. Adding 1 before negating avoids
        // overflow when lo is INT64_MIN and yields 2^63.
        const uint64_t limit = negative ? uint64_t(-(lo + 1)) + 1 : uint64_t(hi);
        uint64_t mag = 0;
        for (; i < end; ++i) {
            uint64_t d = x.t[i] - '0';
            // Tests mag * 10 + d against the limit without computing it. With limit 2147483647 and
            // mag 214748364, a 7 passes, while an 8 lowers the quotient to 214748363 and is
            // refused.
            if (mag > (limit - d) / 10) {
                setEnd(endOut, x.first);
                return QZ_NLS_OUT_OF_RANGE;
            }
            mag = mag * 10 + d;
        }
        // Negating as unsigned handles a magnitude of 2^63, which has no positive int64_t form.
        v = negative ? int64_t(0 - mag) : int64_t(mag);
        if (negative && mag == 0) v = 0;
    }
    if (valueOut) *valueOut = v;
    setEnd(endOut, x.length);
    return st;
}

// Hexadecimal digits with an optional 0x prefix, up to bits bits.
QZStatus readHex(const QZChar *text, int64_t length, unsigned bits, uint64_t *valueOut, int64_t *endOut) {
    setEnd(endOut, 0);
    Text x;
    if (QZStatus st = openText(text, length, &x)) return st;
    size_t i = x.first;
    // The prefix is skipped only when something follows it. For "0x" alone the 0 is read as a
    // digit and parsing stops at the x, index 1.
    if (x.last - i > 2 && x.t[i] == '0' && (x.t[i + 1] == 'x' || x.t[i + 1] == 'X')) i += 2;
    size_t start = i;
    uint64_t v = 0;
    // 64 bits is a separate case because shifting a 64-bit value by 64 is undefined.
    const uint64_t top = bits == 64 ? ~0ull : (1ull << bits) - 1;
    for (; i < x.last; ++i) {
        int h = hexValue(x.t[i]);
        if (h < 0) break;
        // Checked before the shift, so no high digit is lost. The test is on the value, not the
        // digit count, so any number of leading zeros is accepted.
        if (v > (top >> 4)) {
            setEnd(endOut, x.first);
            return QZ_NLS_OUT_OF_RANGE;
        }
        v = v << 4 | uint64_t(h);
    }
    if (i == start || i != x.last) {
        setEnd(endOut, i);
        return QZ_NLS_NOT_A_NUMBER;
    }
    if (valueOut) *valueOut = v;
    setEnd(endOut, x.length);
    return QZ_OK;
}

// Ignores the flags and drops any fraction: "12.9" gives 12 with QZ_OK.
QZStatus parseNumber(QZLocale *, const QZChar *text, int64_t length, uint32_t, int64_t *valueOut, int64_t *endOut) {
    return readInteger(text, length, Fraction::Truncate, INT64_MIN, INT64_MAX, valueOut, endOut);
}

Fraction fractionMode(uint32_t flags) { return flags & QZ_NLS_PARSE_ROUND ? Fraction::Round : Fraction::Refuse; }

QZStatus parseInt(QZLocale *, const QZChar *text, int64_t length, uint32_t flags, int32_t *valueOut,
                  int64_t *endOut) {
    int64_t v;
    QZStatus st = readInteger(text, length, fractionMode(flags), INT32_MIN, INT32_MAX, &v, endOut);
    // The range was already checked against int32_t, so narrowing loses nothing. A rounded result
    // counts as a value and is stored too.
    if ((st == QZ_OK || st == QZ_NLS_ROUNDED) && valueOut) *valueOut = int32_t(v);
    return st;
}

QZStatus parseLong(QZLocale *, const QZChar *text, int64_t length, uint32_t flags, int64_t *valueOut,
                   int64_t *endOut) {
    return readInteger(text, length, fractionMode(flags), INT64_MIN, INT64_MAX, valueOut, endOut);
}

QZStatus parseHex(QZLocale *, const QZChar *text, int64_t length, uint32_t, uint32_t *valueOut, int64_t *endOut) {
    uint64_t v;
    QZStatus st = readHex(text, length, 32, &v, endOut);
    if (!st && valueOut) *valueOut = uint32_t(v);
    return st;
}

// Reads hexadecimal into 64 unsigned bits, whereas parseLong reads signed decimal.
QZStatus parseLong2(QZLocale *, const QZChar *text, int64_t length, uint32_t, uint64_t *valueOut,
                    int64_t *endOut) {
    return readHex(text, length, 64, valueOut, endOut);
}

// ---- writing ------------------------------------------------------------------

// Writes the ASCII text into out, padded to width.
QZStatus emit(const char *s, size_t n, int32_t width, uint32_t flags, QZChar *out, int64_t capacity,
              uint64_t *lengthOut) {
    if (lengthOut) *lengthOut = 0;
    if (capacity < 0 || (!out && capacity)) return QZ_E_INVALID;
    // Width is a minimum and never cuts. "42" at width 5 gets three blanks, in front unless
    // QZ_FMT_LEFT is set, and the capacity must hold all five.
    size_t total = width > 0 && size_t(width) > n ? size_t(width) : n;
    if (total > uint64_t(capacity)) return QZ_E_INVALID;
    size_t pad = total - n, o = 0;
    if (!(flags & QZ_FMT_LEFT))
        for (; o < pad; ++o) out[o] = 0x20;
    for (size_t i = 0; i < n; ++i) out[o++] = QZChar(static_cast<unsigned char>(s[i]));
    while (o < total) out[o++] = 0x20;
    if (lengthOut) *lengthOut = total;
    return QZ_OK;
}

QZStatus formatInteger(uint64_t magnitude, bool negative, unsigned base, int32_t width, int32_t precision,
                       uint32_t flags, QZChar *out, int64_t capacity, uint64_t *lengthOut) {
    // Enough for any 64-bit value in the bases used: at most 20 digits in decimal and 16 in
    // hexadecimal.
    char digits[64];
    auto r = std::to_chars(digits, digits + sizeof digits, magnitude, int(base));
    size_t nd = size_t(r.ptr - digits);
    if (base == 16 && (flags & QZ_FMT_UPPER))
        for (size_t i = 0; i < nd; ++i)
            if (digits[i] >= 'a') digits[i] = char(digits[i] - 32);
    // Precision is the minimum digit count, capped at 64 so that sign and digits (65) fit in buf.
    // Zero or a negative precision still prints one digit.
    size_t minDigits = precision > 1 ? (precision > 64 ? 64 : size_t(precision)) : 1;
    char buf[80];
    size_t k = 0;
    // The sign goes before the zeros and is not counted in the precision: -42 at precision 5 gives
    // "-00042".
    if (negative) buf[k++] = '-';
    for (size_t z = nd; z < minDigits; ++z) buf[k++] = '0';
    std::memcpy(buf + k, digits, nd);
    k += nd;
    return emit(buf, k, width, flags, out, capacity, lengthOut);
}

// Subtracting as unsigned keeps INT64_MIN defined; its magnitude is 2^63.
uint64_t magnitudeOf(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

QZStatus intFormat(QZLocale *, int64_t value, int32_t width, int32_t precision, uint32_t flags, QZChar *out,
                   int64_t capacity, uint64_t *lengthOut) {
    return formatInteger(magnitudeOf(value), value < 0, 10, width, precision, flags, out, capacity, lengthOut);
}

QZStatus intmaxFormat(QZLocale *l, intmax_t value, int32_t width, int32_t precision, uint32_t flags, QZChar *out,
                      int64_t capacity, uint64_t *lengthOut) {
    return intFormat(l, int64_t(value), width, precision, flags, out, capacity, lengthOut);
}

QZStatus hexFormat(QZLocale *, uint64_t value, int32_t width, int32_t precision, uint32_t flags, QZChar *out,
                   int64_t capacity, uint64_t *lengthOut) {
    return formatInteger(value, false, 16, width, precision, flags, out, capacity, lengthOut);
}

QZStatus doubleFormat(QZLocale *, double value, int32_t width, int32_t precision, uint32_t flags, QZChar *out,
                      int64_t capacity, uint64_t *lengthOut) {
    // The longest case is fixed notation at precision 100: a sign, 309 digits, a point and 100
    // decimals, 411 characters in all.
    char buf[512];
    size_t n;
    if (std::isnan(value)) {
        unsigned kind = missingKind(value);
        buf[0] = '.';
        n = 1;
        // Kind 2 stays a bare point; 3 to 28 add A to Z. parseDouble reads these forms back to the
        // same kind.
        if (kind == 1) buf[n++] = '_';
        else if (kind >= 3) buf[n++] = char('A' + kind - 3);
    } else if (std::isinf(value)) {
        const char *s = value < 0 ? "-Infinity" : "Infinity";
        n = std::strlen(s);
        std::memcpy(buf, s, n);
    } else {
        std::to_chars_result r;
        // QZ_FMT_BEST takes precedence over QZ_FMT_FIXED and ignores the precision.
        if (flags & QZ_FMT_BEST) {
            // Shortest digits that read back; plain notation unless the
            // exponent makes it long.
            r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
            const char *e = static_cast<const char *>(std::memchr(buf, 'e', size_t(r.ptr - buf)));
            int exp10 = 0;
            // from_chars accepts '-' but not '+', so a plus is skipped: "1e+20" is read from "20",
            // "1e-07" from "-07".
            if (e) std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exp10);
            // 1e15 is written as 1000000000000000, while 1e16 keeps the form "1e+16".
            if (exp10 >= -6 && exp10 < 16) r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        } else if (flags & QZ_FMT_FIXED) {
            int p = precision < 0 ? 0 : (precision > 100 ? 100 : precision);
            r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, p);
        } else {
            int p = precision <= 0 ? 6 : (precision > 100 ? 100 : precision);
            r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, p);
        }
        if (r.ec != std::errc()) {
            if (lengthOut) *lengthOut = 0;
            return QZ_E_INVALID;
        }
        n = size_t(r.ptr - buf);
    }
    return emit(buf, n, width, flags, out, capacity, lengthOut);
}

QZStatus localeDestroy(QZLocale *l) { return l ? QZ_OK : QZ_E_INVALID; }  // shared: it stays

QZLocale makeEnUs() {
    QZLocale l;
    // Slots and fields not assigned below stay zero.
    std::memset(&l, 0, sizeof l);
    l.qznlsLocaleDestroy = localeDestroy;
    l.qznlsLocaleDoubleFormat = doubleFormat;
    l.qznlsLocaleIntmaxFormat = intmaxFormat;
    l.qznlsLocaleIntFormat = intFormat;
    l.qznlsLocaleLongFormat = intFormat;
    l.qznlsLocaleHexFormat = hexFormat;
    l.qznlsLocaleParseDouble = parseDouble;
    l.qznlsLocaleParseNumber = parseNumber;
    l.qznlsLocaleParseInt = parseInt;
    l.qznlsLocaleParseHex = parseHex;
    l.qznlsLocaleParseLong = parseLong;
    l.qznlsLocaleParseLong2 = parseLong2;
    l.name = "en_US";
    return l;
}

}  // namespace

QZLocale *enUsLocale() {
    // Built on the first call; C++ guarantees that concurrent first calls initialise it once.
    // Every caller gets this same object, which is why localeDestroy frees nothing.
    static QZLocale l = makeEnUs();
    return &l;
}

QZLocale *localeByName(const char *name, int64_t length) {
    if (!name) return nullptr;
    size_t n = length < 0 ? std::strlen(name) : size_t(length);
    auto is = [&](const char *s) { return std::strlen(s) == n && std::memcmp(name, s, n) == 0; };
    // "en_US" with an optional code set or modifier, and the portable locale.
    if (is("C") || is("POSIX")) return enUsLocale();
    // The length test comes first so that memcmp and name[5] stay inside the name. "en_USA" is
    // rejected, since only '.' or '@' may follow.
    if (n >= 5 && std::memcmp(name, "en_US", 5) == 0 && (n == 5 || name[5] == '.' || name[5] == '@'))
        return enUsLocale();
    return nullptr;
}

}  // namespace qzk::nls
