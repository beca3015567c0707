// QZChar printf engine.
//
// Formats are QZChar text with an explicit length (0 or negative: up to the
// terminator); the engine never reads a format past that length. Integer
// conversions take one 64-bit argument slot and narrow it by their length
// modifier (none or h: 32 bits, hh: 8 bits, l ll j z t q: 64 bits), so callers
// may pass int or int64 alike. "%s" takes QZChar text, "%hs" 8-bit text
// (UTF-8, stray bytes as Latin-1); a precision bounds what is read.
#include "qzformat.h"

#include <cstdio>
#include <cstring>

namespace qzk {
namespace {

// Stands in for a null text argument. It passes through emitText like other text, so width and
// precision apply: "%.3s" of null prints "(nu".
const QZChar kNull[] = U"(null)";
constexpr int kMaxWidth = 1 << 24;  // keeps width and precision arithmetic in range
// Bounds the digits snprintf writes into emitFloat's 1024-byte buffer. The largest double under
// "%f" has 309 digits before the point, so with 400 after it the result still fits.
constexpr int kMaxFloatPrecision = 400;

// Output cut at capacity - 1; once cut, everything after is dropped.
struct Sink {
    QZChar *out;
    size_t capacity;
    // Characters stored so far, without the terminator. While capacity is above zero, n stays at
    // or below capacity - 1.
    size_t n = 0;
    bool cut = false;

    void put(QZChar c) {
        // Keeps one slot back for the terminator: with capacity 4, three characters fit and the
        // fourth sets cut. With capacity 0 the first put already cuts.
        if (n + 1 < capacity) {
            out[n++] = c;
        } else {
            cut = true;
        }
    }
    // Stops as soon as the output is cut, so a width of millions costs no more steps than the
    // buffer has room for.
    void repeat(QZChar c, size_t k) {
        while (k-- > 0 && !cut) put(c);
    }
    void finish() {
        // n is below any nonzero capacity, so the terminator fits even after a cut. Capacity 0
        // writes nothing, which also covers a null out.
        if (capacity > 0) out[n] = 0;
    }
};

struct Spec {
    // Flags are stored as written; the emitters settle conflicts, where left beats zero and plus
    // beats space.
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    // -1 means no precision was given, which differs from 0: "%.0s" prints nothing, while "%s"
    // prints up to the terminator.
    int precision = -1;
};

// kH and kNone narrow integers alike, to 32 bits; the difference matters for %c and %s, where h
// selects 8-bit data. kLong64 covers l, ll, j, z, t and q.
enum Length { kNone, kHH, kH, kLong64, kLongDouble };

// Next character of 8-bit text. Reads at most limit bytes from *pos and never
// past a zero byte; returns false at the end.
bool nextByteChar(const unsigned char *s, size_t limit, size_t *pos, QZChar *out) {
    size_t i = *pos;
    // limit is an index counted from s, not from *pos, so callers pass the same limit on each call
    // while pos advances.
    if (i >= limit || s[i] == 0) return false;
    unsigned char b = s[i];
    int extra = 0;
    QZChar cp = b;
    // 0xC0 and 0xC1 could start only overlong forms, so they are left out here. Like stray
    // continuation bytes and 0xF5 and above, they keep extra at 0 and come out as Latin-1.
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3, cp = b & 0x07;
    }
    if (extra > 0) {
        bool ok = true;
        QZChar v = cp;
        for (int k = 1; k <= extra; ++k) {
            // The limit is tested before the byte is read, and a zero byte fails the continuation
            // test, so a sequence cut short by either end is not read past it.
            if (i + k >= limit || (s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            v = (v << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (ok && ((extra == 2 && v < 0x800) || (extra == 3 && (v < 0x10000 || v > 0x10FFFF)) ||
                   (v >= 0xD800 && v <= 0xDFFF))) {
            ok = false;
        }
        if (ok) {
            *pos = i + extra + 1;
            *out = v;
            return true;
        }
    }
    *pos = i + 1;
    *out = b;  // Latin-1
    return true;
}

// Precision is not looked at here; the caller has already applied it to length. Width is a
// minimum, so longer text is written whole.
void emitPadded(Sink &sink, const Spec &spec, size_t length, const QZChar *text) {
    size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > length ? spec.width - length : 0;
    if (!spec.left) sink.repeat(' ', pad);
    for (size_t i = 0; i < length && !sink.cut; ++i) sink.put(text[i]);
    if (spec.left) sink.repeat(' ', pad);
}

void emitText(Sink &sink, const Spec &spec, const QZChar *s) {
    if (s == nullptr) s = kNull;
    size_t n = 0;
    while ((spec.precision < 0 || n < static_cast<size_t>(spec.precision)) && s[n] != 0) ++n;
    emitPadded(sink, spec, n, s);
}

// Decodes the text twice, because left padding must be written before the text and its size
// depends on the character count. Precision limits bytes, while width counts decoded characters:
// C3 A9 is two bytes but one column.
void emitBytes(Sink &sink, const Spec &spec, const char *text) {
    if (text == nullptr) {
        emitText(sink, spec, nullptr);
        return;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    size_t count = 0, pos = 0;
    QZChar c;
    while (nextByteChar(s, limit, &pos, &c)) ++count;
    size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > count ? spec.width - count : 0;
    if (!spec.left) sink.repeat(' ', pad);
    pos = 0;
    while (!sink.cut && nextByteChar(s, limit, &pos, &c)) sink.put(c);
    if (spec.left) sink.repeat(' ', pad);
}

// Takes the magnitude and sign apart so that the full 64-bit range prints. The output order is
// spaces, prefix, zeros, digits, then spaces again when left-aligned.
void emitInteger(Sink &sink, Spec spec, uint64_t magnitude, bool negative, bool isSigned, QZChar conv) {
    unsigned base = 10;
    const char *digitSet = "0123456789abcdef";
    if (conv == 'x' || conv == 'p') base = 16;
    if (conv == 'X') base = 16, digitSet = "0123456789ABCDEF";
    if (conv == 'o') base = 8;

    // Digits are stored lowest first and written backwards: 26 in hex is stored as 'a', '1' and
    // printed as "1a". The longest case, 64 bits in octal, needs 22.
    char digits[24];
    size_t nd = 0;
    // Zero with an explicit precision of 0 has no digits, so "%.0d" of 0 prints an empty field.
    if (!(magnitude == 0 && spec.precision == 0)) {
        uint64_t v = magnitude;
        do {
            digits[nd++] = digitSet[v % base];
            v /= base;
        } while (v != 0);
    }
    size_t zeros = spec.precision > 0 && static_cast<size_t>(spec.precision) > nd ? spec.precision - nd : 0;
    // '#' makes octal start with a zero, but adds one only if precision or the number has not
    // supplied it. 8 prints as "010" with both "%#o" and "%#.3o", and "%#.0o" of 0 still prints
    // "0".
    if (conv == 'o' && spec.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;

    QZChar prefix[3];
    size_t np = 0;
    if (negative) {
        prefix[np++] = '-';
    } else if (isSigned && spec.plus) {
        prefix[np++] = '+';
    } else if (isSigned && spec.space) {
        prefix[np++] = ' ';
    }
    // '#' puts no "0x" before a zero value, while %p carries the prefix regardless of flags.
    if (((conv == 'x' || conv == 'X') && spec.alt && magnitude != 0) || conv == 'p') {
        prefix[np++] = '0';
        prefix[np++] = conv == 'X' ? 'X' : 'x';
    }

    size_t total = np + zeros + nd;
    size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > total ? spec.width - total : 0;
    // An explicit precision or left alignment turns the zero flag off. Zero padding goes after the
    // prefix: "%+08d" of 42 has total 3 and pad 5, giving "+0000042".
    bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    if (!spec.left && !zeroPad) sink.repeat(' ', pad);
    for (size_t i = 0; i < np; ++i) sink.put(prefix[i]);
    if (zeroPad) sink.repeat('0', pad);
    sink.repeat('0', zeros);
    while (nd > 0 && !sink.cut) sink.put(static_cast<QZChar>(digits[--nd]));
    if (spec.left) sink.repeat(' ', pad);
}

// Lets snprintf produce the digits through a rebuilt format. Width, '-' and '0' are left out of
// that format because padding is done here, straight into the sink, so a large width needs no room
// in buf.
void emitFloat(Sink &sink, const Spec &spec, QZChar conv, bool isLongDouble, long double value) {
    char fmt[16];
    size_t k = 0;
    fmt[k++] = '%';
    if (spec.plus) fmt[k++] = '+';
    if (spec.space) fmt[k++] = ' ';
    if (spec.alt) fmt[k++] = '#';
    fmt[k++] = '.';
    fmt[k++] = '*';
    if (isLongDouble) fmt[k++] = 'L';
    fmt[k++] = static_cast<char>(conv);
    fmt[k] = 0;
    int precision = spec.precision < 0 ? 6 : (spec.precision > kMaxFloatPrecision ? kMaxFloatPrecision : spec.precision);
    char buf[1024];
    int n = isLongDouble ? snprintf(buf, sizeof buf, fmt, precision, value)
                         : snprintf(buf, sizeof buf, fmt, precision, static_cast<double>(value));
    if (n < 0) n = 0;
    // snprintf returns the length the full text would have had, so len is held to what buf
    // contains.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;

    // Zero padding goes after the sign (and after "0x" of %a); not for inf or nan.
    bool finite = std::strpbrk(buf, "iInN") == nullptr;
    size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > len ? spec.width - len : 0;
    size_t lead = 0;
    if (spec.zero && !spec.left && finite) {
        if (lead < len && (buf[lead] == '-' || buf[lead] == '+' || buf[lead] == ' ')) ++lead;
        if ((conv == 'a' || conv == 'A') && lead + 1 < len && buf[lead] == '0' &&
            (buf[lead + 1] == 'x' || buf[lead + 1] == 'X')) {
            lead += 2;
        }
        // The sign goes out ahead of the zeros and the last loop resumes at lead. "%08.2f" of -3.5
        // gives "-3.50", pad 3, and prints "-0003.50".
        for (size_t i = 0; i < lead; ++i) sink.put(static_cast<unsigned char>(buf[i]));
        sink.repeat('0', pad);
    } else if (!spec.left) {
        sink.repeat(' ', pad);
    }
    for (size_t i = lead; i < len && !sink.cut; ++i) sink.put(static_cast<unsigned char>(buf[i]));
    if (spec.left) sink.repeat(' ', pad);
}

// The range is symmetric, so a negative '*' width can be negated without overflow.
int clampInt(int64_t v) {
    if (v > kMaxWidth) return kMaxWidth;
    if (v < -kMaxWidth) return -kMaxWidth;
    return static_cast<int>(v);
}

}  // namespace

FormatResult formatInto(QZChar *out, size_t capacity, const QZChar *format, int64_t formatLength, va_list args) {
    // A null out counts as capacity 0: the result is then 0 written, not the length the text would
    // need.
    Sink sink{out, out == nullptr ? 0 : capacity};
    size_t len = 0;
    if (format != nullptr) len = formatLength > 0 ? static_cast<size_t>(formatLength) : qzlen(format);

    va_list ap;
    // Works on a copy, so the caller's args stay where they were.
    va_copy(ap, args);
    size_t i = 0;
    // Formatting ends at the first cut, so the remaining directives are not parsed and their
    // arguments not read.
    while (i < len && !sink.cut) {
        QZChar c = format[i++];
        if (c != '%') {
            sink.put(c);
            continue;
        }
        // Position of the '%', kept so that an incomplete or unknown directive can be echoed as
        // written.
        size_t start = i - 1;
        Spec spec;
        // Flags may come in any order and repeat; an apostrophe is accepted without effect. A
        // leading '0' is taken here, so "%05d" gives the zero flag and width 5.
        for (; i < len; ++i) {
            QZChar f = format[i];
            if (f == '-') {
                spec.left = true;
            } else if (f == '+') {
                spec.plus = true;
            } else if (f == ' ') {
                spec.space = true;
            } else if (f == '#') {
                spec.alt = true;
            } else if (f == '0') {
                spec.zero = true;
            } else if (f != '\'') {
                break;
            }
        }
        if (i < len && format[i] == '*') {
            ++i;
            int w = clampInt(static_cast<int32_t>(va_arg(ap, unsigned long long)));
            // A negative '*' width means left alignment: -8 acts like "%-8".
            if (w < 0) {
                spec.left = true;
                w = -w;
            }
            spec.width = w;
        } else {
            int64_t w = -1;
            while (i < len && format[i] >= '0' && format[i] <= '9') {
                w = (w < 0 ? 0 : w) * 10 + (format[i++] - '0');
                // Clamping after each digit keeps w from overflowing however many digits the
                // format holds.
                if (w > kMaxWidth) w = kMaxWidth;
            }
            spec.width = static_cast<int>(w);
        }
        if (i < len && format[i] == '.') {
            ++i;
            if (i < len && format[i] == '*') {
                ++i;
                int p = clampInt(static_cast<int32_t>(va_arg(ap, unsigned long long)));
                // A negative '*' precision counts as none given, whereas a '.' with no digits
                // after it means 0.
                spec.precision = p < 0 ? -1 : p;
            } else {
                int64_t p = 0;
                while (i < len && format[i] >= '0' && format[i] <= '9') {
                    p = p * 10 + (format[i++] - '0');
                    if (p > kMaxWidth) p = kMaxWidth;
                }
                spec.precision = static_cast<int>(p);
            }
        }
        Length lm = kNone;
        if (i < len) {
            QZChar m = format[i];
            if (m == 'h') {
                ++i;
                lm = kH;
                if (i < len && format[i] == 'h') ++i, lm = kHH;
            } else if (m == 'l') {
                ++i;
                lm = kLong64;
                if (i < len && format[i] == 'l') ++i;
            } else if (m == 'j' || m == 'z' || m == 't' || m == 'q') {
                ++i;
                lm = kLong64;
            } else if (m == 'L') {
                ++i;
                lm = kLongDouble;
            }
        }
        if (i >= len) {
            // A directive cut off by the end of the format stays as it is.
            for (size_t k = start; k < len && !sink.cut; ++k) sink.put(format[k]);
            break;
        }
        QZChar conv = format[i++];
        switch (conv) {
            case '%':
                sink.put('%');
                break;
            case 'd':
            case 'i': {
                uint64_t raw = va_arg(ap, unsigned long long);
                int64_t v;
                if (lm == kHH) {
                    v = static_cast<int8_t>(raw);
                } else if (lm == kNone || lm == kH) {
                    v = static_cast<int32_t>(raw);
                } else {
                    v = static_cast<int64_t>(raw);
                }
                // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude
                // 2^63 does not fit in int64_t.
                uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                emitInteger(sink, spec, mag, v < 0, true, 'd');
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                uint64_t raw = va_arg(ap, unsigned long long);
                if (lm == kHH) {
                    raw = static_cast<uint8_t>(raw);
                } else if (lm == kNone || lm == kH) {
                    raw = static_cast<uint32_t>(raw);
                }
                emitInteger(sink, spec, raw, false, false, conv);
                break;
            }
            case 'p': {
                const void *p = va_arg(ap, const void *);
                if (p == nullptr) {
                    static const QZChar nil[] = U"(nil)";
                    emitPadded(sink, spec, 5, nil);
                } else {
                    Spec ps = spec;
                    // Precision is dropped for pointers, which also lets the zero flag take
                    // effect.
                    ps.precision = -1;
                    emitInteger(sink, ps, reinterpret_cast<uintptr_t>(p), false, false, 'p');
                }
                break;
            }
            case 'c': {
                uint64_t raw = va_arg(ap, unsigned long long);
                QZChar ch = lm == kH || lm == kHH ? static_cast<QZChar>(static_cast<uint8_t>(raw))
                                                  : static_cast<QZChar>(static_cast<uint32_t>(raw));
                emitPadded(sink, spec, 1, &ch);
                break;
            }
            case 's':
            case 'S': {
                const void *p = va_arg(ap, const void *);
                if (conv == 's' && (lm == kH || lm == kHH)) {
                    emitBytes(sink, spec, static_cast<const char *>(p));
                } else {
                    emitText(sink, spec, static_cast<const QZChar *>(p));
                }
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                // The type read must match what the caller passed: a float arrives promoted to
                // double, and L asks for a long double. Widening a double is exact, so emitFloat
                // can cast it back.
                long double v = lm == kLongDouble ? va_arg(ap, long double) : va_arg(ap, double);
                emitFloat(sink, spec, conv, lm == kLongDouble, v);
                break;
            }
            case 'n':
                // Writing through an argument is never done; the slot is skipped.
                (void)va_arg(ap, void *);
                break;
            default:
                // Unknown directive: shown as written, no argument taken.
                for (size_t k = start; k < i && !sink.cut; ++k) sink.put(format[k]);
                break;
        }
    }
    va_end(ap);
    sink.finish();
    return {sink.n, sink.cut};
}

FormatResult formatL(QZChar *out, size_t capacity, const QZChar *format, ...) {
    va_list args;
    va_start(args, format);
    FormatResult r = formatInto(out, capacity, format, 0, args);
    va_end(args);
    return r;
}

FormatResult statusInto(QZChar *out, size_t capacity, uint32_t status, va_list args) {
    // Without a catalogue format args are left unread and the number itself is shown: status 5
    // gives "status 0x00000005".
    const QZChar *format = catalogueFormat(status);
    if (format != nullptr) return formatInto(out, capacity, format, 0, args);
    return formatL(out, capacity, U"status 0x%08X", status);
}

size_t formatV(QZChar *out, size_t capacity, const QZChar *format, int64_t formatLength, va_list args) {
    return formatInto(out, capacity, format, formatLength, args).written;
}

size_t statusTextV(QZChar *out, size_t capacity, uint32_t status, va_list args) {
    return statusInto(out, capacity, status, args).written;
}

// Appends to out without clearing it. length is a count, so zero characters inside the text are
// kept.
void appendUtf8(std::string &out, const QZChar *text, size_t length) {
    if (text == nullptr) return;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD takes their place and
        // the output stays valid.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

std::u32string fromUtf8(const char *bytes, size_t length) {
    std::u32string out;
    if (bytes == nullptr) return out;
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    size_t pos = 0;
    QZChar c;
    // Zero bytes end the decoding of a C string but not of counted text.
    while (pos < length) {
        // nextByteChar treats a zero byte as the end, so zeros are copied here before it is
        // called.
        if (s[pos] == 0) {
            out.push_back(0);
            ++pos;
            continue;
        }
        if (!nextByteChar(s, length, &pos, &c)) break;
        out.push_back(c);
    }
    return out;
}

}  // namespace qzk
