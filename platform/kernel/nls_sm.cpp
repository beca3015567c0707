// String managers (QZSMH): text operations on the bytes of one encoding, at
// character boundaries.
//
// Every operation walks the text forward, one character at a time, with the
// codecs the transcoding pipelines use, so a UTF-8 sequence, a UTF-16
// surrogate pair or a Shift_JIS double-byte character is never split. Blanks
// are found by whole code units (no encoding here uses a blank unit as part
// of another character), so trimming may scan from the end.
//
// A manager holds only its codec and blank: it is immutable after creation
// and may be used by any number of threads at once.
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <udb_icu.h>
#include "kernel_internal.h"
#include "nls_internal.h"

namespace qzk::nls {
namespace {

struct Manager {
    QZSMH pub;  // first: callers see a QZSMH
    Codec codec;
    uint8_t blank[4];
    uint8_t unit;      // bytes of one code unit (= bytes of the blank)
    uint32_t blankCp;  // the blank as a code point
    bool noCase;       // binary: bytes, not letters
};

inline Manager *mgr(QZSMH *s) { return reinterpret_cast<Manager *>(s); }

// True when a byte below 0x80 at a character boundary is that ASCII character
// on its own (not so in Shift_JIS, whose single bytes differ from ASCII, nor
// in EBCDIC or the wide forms).
inline bool asciiUnits(const Manager &m) {
    switch (m.codec.form()) {
    case Form::Utf8:
    case Form::Ascii:
    case Form::Latin1:
    case Form::Binary: return true;
    case Form::Sbcs: return (m.codec.enc->props.flags & QZ_ENC_ASCII_COMPATIBLE) != 0;
    default: return false;
    }
}

// Code points given to malformed units: above Unicode, so they equal nothing
// but themselves and sort after every character.
constexpr uint32_t kMalformedBase = 0x110000u;

// One character at p: its code point and bytes. A malformed or cut-short
// character counts as one code unit (never more than is left) and answers false.
inline bool step(const Manager &m, const uint8_t *p, size_t n, uint32_t &cp, size_t &used) {
    // UTF-8 decodes inline: the general decoder is a call per character.
    const Decoded d = m.codec.form() == Form::Utf8 ? decodeUtf8(p, n, cp, used) : decode(m.codec, p, n, cp, used);
    if (d == kDecOk) return true;
    used = m.unit < n ? m.unit : n;
    cp = kMalformedBase + p[0];
    return false;
}

QZStatus checkText(QZSMH *smh, const void *bytes, int64_t length) {
    if (!smh || length < 0 || (!bytes && length)) return QZ_E_INVALID;
    return QZ_OK;
}

inline bool isBlankUnit(const Manager &m, const uint8_t *p) {
    return std::memcmp(p, m.blank, m.unit) == 0;
}

// Bytes of leading blanks (in whole units).
size_t leadingBlanks(const Manager &m, const uint8_t *p, size_t n) {
    size_t i = 0;
    while (n - i >= m.unit && isBlankUnit(m, p + i)) i += m.unit;
    return i;
}

// Length without trailing blanks. A length that is not whole units ends in
// a partial unit, which is no blank.
size_t trimmedLength(const Manager &m, const uint8_t *p, size_t n) {
    if (n % m.unit) return n;
    while (n >= m.unit && isBlankUnit(m, p + n - m.unit)) n -= m.unit;
    return n;
}

// A well-formed two-byte UTF-8 character at p (n bytes left): the common
// accented letters, stepped over without the general decoder.
inline bool twoByteUtf8(const uint8_t *p, size_t n) {
    return p[0] >= 0xC2 && p[0] < 0xE0 && n >= 2 && (p[1] & 0xC0) == 0x80;
}

// ---- the slots ------------------------------------------------------------

QZStatus smDestroy(QZSMH *smh) {
    if (!smh) return QZ_E_INVALID;
    delete mgr(smh);
    objectDestroyed(kStringManager);
    return QZ_OK;
}

QZStatus numChars(QZSMH *smh, const void *bytes, int64_t length, uint32_t, uint64_t *countOut) {
    if (QZStatus st = checkText(smh, bytes, length)) return st;
    if (!countOut) return QZ_E_INVALID;
    const Manager &m = *mgr(smh);
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    const size_t n = size_t(length);
    Form f = m.codec.form();
    if (f == Form::Binary || f == Form::Latin1) {
        *countOut = n;
        return QZ_OK;
    }
    uint64_t count = 0;
    size_t i = 0;
    while (i < n) {
        if (f == Form::Utf8 && p[i] < 0x80) {
            const size_t run = asciiPrefix(p + i, n - i);
            i += run;
            count += run;
            continue;
        }
        if (f == Form::Utf8 && twoByteUtf8(p + i, n - i)) {
            i += 2;
            ++count;
            continue;
        }
        uint32_t cp;
        size_t used;
        const Decoded d = f == Form::Utf8 ? decodeUtf8(p + i, n - i, cp, used) : decode(m.codec, p + i, n - i, cp, used);
        if (d != kDecOk) return QZ_NLS_INVALID_INPUT;
        i += used;
        ++count;
    }
    *countOut = count;
    return QZ_OK;
}

QZStatus blankPad(QZSMH *smh, void *at, int64_t bytes, uint32_t, uint64_t *writtenOut) {
    if (writtenOut) *writtenOut = 0;
    if (QZStatus st = checkText(smh, at, bytes)) return st;
    const Manager &m = *mgr(smh);
    uint8_t *p = static_cast<uint8_t *>(at);
    size_t units = size_t(bytes) / m.unit;
    if (m.unit == 1) {
        std::memset(p, m.blank[0], units);
    } else {
        for (size_t i = 0; i < units; ++i) std::memcpy(p + i * m.unit, m.blank, m.unit);
    }
    if (writtenOut) *writtenOut = units * m.unit;
    return QZ_OK;
}

QZStatus move(QZSMH *smh, const void *source, int64_t length, void *target, int64_t capacity, uint64_t *writtenOut,
              uint32_t) {
    if (writtenOut) *writtenOut = 0;
    if (QZStatus st = checkText(smh, source, length)) return st;
    if (capacity < 0 || (!target && capacity)) return QZ_E_INVALID;
    const Manager &m = *mgr(smh);
    const uint8_t *p = static_cast<const uint8_t *>(source);
    const size_t n = size_t(length), cap = size_t(capacity);
    // Whole characters that fit; the rest is checked too, so that a malformed
    // text is refused whether or not it was cut.
    size_t i = 0, fit = 0;
    Form f = m.codec.form();
    if (f == Form::Binary || f == Form::Latin1) {
        i = n;
        fit = n < cap ? n : cap;
    } else {
        while (i < n) {
            uint32_t cp;
            size_t used;
            if (f == Form::Utf8 && p[i] < 0x80) {
                // A run of ASCII may be cut anywhere.
                used = asciiPrefix(p + i, n - i);
                if (i < cap) fit = i + used <= cap ? i + used : cap;
                i += used;
                continue;
            }
            if (decode(m.codec, p + i, n - i, cp, used) != kDecOk) return QZ_NLS_INVALID_INPUT;
            if (i + used <= cap) fit = i + used;
            i += used;
        }
    }
    if (fit) std::memmove(target, source, fit);
    if (writtenOut) *writtenOut = fit;
    return fit < n ? QZ_NLS_CUT : QZ_OK;
}

uint32_t significantLength(QZSMH *smh, const void *bytes, int64_t length, uint32_t) {
    if (!smh || length <= 0 || !bytes) return 1;
    const Manager &m = *mgr(smh);
    return leadingBlanks(m, static_cast<const uint8_t *>(bytes), size_t(length)) == size_t(length) ? 1 : 0;
}

int64_t trimmedLengthSlot(QZSMH *smh, const void *bytes, int64_t length, uint32_t) {
    if (!smh || length <= 0 || !bytes) return 0;
    return int64_t(trimmedLength(*mgr(smh), static_cast<const uint8_t *>(bytes), size_t(length)));
}

void fillBlanks(const Manager &m, uint8_t *p, size_t bytes) {
    for (size_t i = 0; i + m.unit <= bytes; i += m.unit) std::memcpy(p + i, m.blank, m.unit);
}

QZStatus justify(QZSMH *smh, void *bytes, int64_t length, uint32_t mode, uint32_t, int32_t *leadOut,
                 int64_t *trimmedOut) {
    if (leadOut) *leadOut = 0;
    if (trimmedOut) *trimmedOut = 0;
    if (QZStatus st = checkText(smh, bytes, length)) return st;
    const Manager &m = *mgr(smh);
    uint8_t *p = static_cast<uint8_t *>(bytes);
    const size_t n = size_t(length);
    const size_t lead = leadingBlanks(m, p, n);
    const size_t end = lead == n ? n : trimmedLength(m, p, n);
    const size_t t = end - lead;
    if (leadOut) *leadOut = lead > size_t(INT32_MAX) ? INT32_MAX : int32_t(lead);
    if (trimmedOut) *trimmedOut = int64_t(t);
    if (!t || mode == QZ_JUSTIFY_NONE) return QZ_OK;
    if (n % m.unit) return QZ_NLS_INVALID_INPUT;  // a partial unit: no place for whole blanks
    size_t to;
    switch (mode) {
    case 'L':
    case 'l': to = 0; break;
    case 'R':
    case 'r': to = n - t; break;
    case 'C':
    case 'c': to = (n - t) / m.unit / 2 * m.unit; break;  // an odd spare blank goes right
    default: return QZ_OK;
    }
    if (to == lead) return QZ_OK;
    std::memmove(p + to, p + lead, t);
    fillBlanks(m, p, to);
    fillBlanks(m, p + to + t, n - to - t);
    return QZ_OK;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// For a word of eight ASCII bytes: 0x20 in each byte that is a letter of the
// other case (lower when upper is wanted, else upper), to be xored in.
inline uint64_t asciiCaseBits(uint64_t w, bool upper) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    const uint64_t first = upper ? 'a' : 'A', last = upper ? 'z' : 'Z';
    // Bytes below 0x80 cannot carry into their neighbours here.
    const uint64_t atLeast = w + ones * (0x80 - first);
    const uint64_t above = w + ones * (0x7F - last);
    return ((atLeast & ~above) & kHighBits) >> 2;
}

// The simple case mappings of U+0080..U+07FF (two bytes of UTF-8), read from
// the database once; a letter whose other case needs another byte length
// maps to itself, as mapCase leaves it. Accented Latin, Greek and Cyrillic
// letters then change without a database call each.
struct TwoByteCase {
    uint16_t upper[0x800];
    uint16_t lower[0x800];
};
const TwoByteCase &twoByteCase() {
    static const TwoByteCase table = [] {
        TwoByteCase t{};
        for (uint32_t c = 0x80; c < 0x800; ++c) {
            const uint32_t u = udb::toUpper(c), l = udb::toLower(c);
            t.upper[c] = uint16_t(u >= 0x80 && u < 0x800 ? u : c);
            t.lower[c] = uint16_t(l >= 0x80 && l < 0x800 ? l : c);
        }
        return t;
    }();
    return table;
}

// Case in place over [from, to): a character changes only when its other case
// exists in the encoding with the same byte length.
void mapCase(const Manager &m, uint8_t *p, size_t from, size_t to, size_t maxChars, bool upper) {
    if (m.noCase) return;
    const bool utf8 = m.codec.form() == Form::Utf8;
    const uint16_t *twoByte = utf8 ? (upper ? twoByteCase().upper : twoByteCase().lower) : nullptr;
    size_t i = from, chars = 0;
    while (i < to && (!maxChars || chars < maxChars)) {
        uint32_t cp;
        size_t used;
        if (p[i] < 0x80 && asciiUnits(m)) {
            // Eight ASCII characters at a time while the count allows; the
            // word that holds a non-ASCII byte changes up to that byte.
            while (to - i >= 8 && (!maxChars || maxChars - chars >= 8)) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                if (const uint64_t hi = w & kHighBits) {
                    const size_t k = asciiBytesOf(w, hi);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                    // The case bits of the ASCII bytes before the high one
                    // (carries run only toward later bytes); k < 8.
                    w ^= asciiCaseBits(w, upper) & ((uint64_t(1) << (8 * k)) - 1);
                    std::memcpy(p + i, &w, 8);
#else
                    for (size_t b = 0; b < k; ++b) {
                        const uint8_t c = p[i + b];
                        if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) p[i + b] = uint8_t(c ^ 0x20);
                    }
#endif
                    i += k;
                    chars += k;
                    break;
                }
                w ^= asciiCaseBits(w, upper);
                std::memcpy(p + i, &w, 8);
                i += 8;
                chars += 8;
            }
            if (i >= to || (maxChars && chars >= maxChars)) break;
            if (p[i] >= 0x80) continue;
            ++chars;
            uint8_t b = p[i];
            if (upper ? (b >= 'a' && b <= 'z') : (b >= 'A' && b <= 'Z')) p[i] = uint8_t(b ^ 0x20);
            ++i;
            continue;
        }
        ++chars;
        if (twoByte != nullptr && twoByteUtf8(p + i, to - i)) {
            // A well-formed two-byte character: mapped through the table.
            cp = (uint32_t(p[i] & 0x1F) << 6) | (p[i + 1] & 0x3Fu);
            const uint32_t mapped = twoByte[cp];
            if (mapped != cp) {
                p[i] = uint8_t(0xC0 | (mapped >> 6));
                p[i + 1] = uint8_t(0x80 | (mapped & 0x3F));
            }
            i += 2;
            continue;
        }
        if (!step(m, p + i, to - i, cp, used)) {
            i += used;
            continue;
        }
        uint32_t mapped = upper ? udb::toUpper(cp) : udb::toLower(cp);
        if (mapped != cp) {
            uint8_t tmp[4];
            size_t k = encode(m.codec, mapped, tmp);
            if (k == used) std::memcpy(p + i, tmp, k);
        }
        i += used;
    }
}

QZStatus caseSlot(QZSMH *smh, void *bytes, int64_t length, bool upper) {
    if (QZStatus st = checkText(smh, bytes, length)) return st;
    mapCase(*mgr(smh), static_cast<uint8_t *>(bytes), 0, size_t(length), 0, upper);
    return QZ_OK;
}

QZStatus upperSlot(QZSMH *smh, void *bytes, int64_t length, uint32_t) { return caseSlot(smh, bytes, length, true); }
QZStatus lowerSlot(QZSMH *smh, void *bytes, int64_t length, uint32_t) { return caseSlot(smh, bytes, length, false); }

void reverseBytes(uint8_t *a, uint8_t *b) {  // [a, b)
    while (b - a > 1) {
        --b;
        uint8_t t = *a;
        *a = *b;
        *b = t;
        ++a;
    }
}

QZStatus reverse(QZSMH *smh, void *bytes, int64_t length, uint32_t) {
    if (QZStatus st = checkText(smh, bytes, length)) return st;
    const Manager &m = *mgr(smh);
    uint8_t *p = static_cast<uint8_t *>(bytes);
    const size_t n = size_t(length);
    // Check first: a malformed text is left as it was.
    uint64_t count;
    if (QZStatus st = numChars(smh, bytes, length, 0, &count)) return st;
    // Reverse each character's bytes, then the whole: characters swap places
    // and each one's bytes come back in order.
    if (m.codec.maxBytes() > 1 || m.unit > 1) {
        size_t i = 0;
        while (i < n) {
            uint32_t cp;
            size_t used;
            step(m, p + i, n - i, cp, used);
            reverseBytes(p + i, p + i + used);
            i += used;
        }
    }
    reverseBytes(p, p + n);
    return QZ_OK;
}

// Forward reader of code points (malformed units as themselves).
struct Reader {
    const Manager &m;
    const uint8_t *p;
    size_t n;
    size_t i = 0;
    Reader(const Manager &mm, const void *b, size_t len) : m(mm), p(static_cast<const uint8_t *>(b)), n(len) {}
    bool done() const { return i >= n; }
    uint32_t next() {
        uint32_t cp;
        size_t used;
        if (p[i] < 0x80 && asciiUnits(m)) {
            cp = p[i];
            used = 1;
        } else {
            step(m, p + i, n - i, cp, used);
        }
        i += used;
        return cp;
    }
};

int32_t compare(QZSMH *smh, const void *a, int64_t lengthA, const void *b, int64_t lengthB, uint32_t options) {
    if (!smh) return 0;
    const Manager &m = *mgr(smh);
    size_t na = lengthA > 0 && a ? size_t(lengthA) : 0, nb = lengthB > 0 && b ? size_t(lengthB) : 0;
    Reader ra(m, a, na), rb(m, b, nb);
    const bool fold = (options & QZ_NLS_IGNORE_CASE) != 0;
    while (!ra.done() || !rb.done()) {
        uint32_t x = ra.done() ? m.blankCp : ra.next();
        uint32_t y = rb.done() ? m.blankCp : rb.next();
        if (fold) {
            x = udb::foldCase(x);
            y = udb::foldCase(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The text as UTF-16 for the normaliser: into small, or a heap block the
// caller frees. False for malformed text or no memory.
bool toUtf16(const Manager &m, const void *bytes, size_t n, UChar *small, size_t smallCap, UChar **out,
             int32_t *outLen) {
    const size_t need = n * 2 + 2;  // at most two units per byte
    if (need > size_t(INT32_MAX)) return false;
    UChar *buf = need <= smallCap ? small : static_cast<UChar *>(std::malloc(need * sizeof(UChar)));
    if (!buf) return false;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    size_t i = 0, o = 0;
    while (i < n) {
        uint32_t cp;
        size_t used;
        if (!step(m, p + i, n - i, cp, used)) {
            if (buf != small) std::free(buf);
            return false;
        }
        if (cp < 0x10000) {
            buf[o++] = UChar(cp);
        } else {
            buf[o++] = UChar(0xD800 + ((cp - 0x10000) >> 10));
            buf[o++] = UChar(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        i += used;
    }
    *out = buf;
    *outLen = int32_t(o);
    return true;
}

uint32_t normEqual(QZSMH *smh, const void *a, int64_t lengthA, const void *b, int64_t lengthB, uint32_t options) {
    if (!smh) return 0;
    const Manager &m = *mgr(smh);
    size_t na = lengthA > 0 && a ? size_t(lengthA) : 0, nb = lengthB > 0 && b ? size_t(lengthB) : 0;
    if (na == nb && (na == 0 || std::memcmp(a, b, na) == 0)) return 1;
    UChar sa[256], sb[256];
    UChar *ua = nullptr, *ub = nullptr;
    int32_t la = 0, lb = 0;
    uint32_t equal = 0;
    if (toUtf16(m, a, na, sa, 256, &ua, &la) && toUtf16(m, b, nb, sb, 256, &ub, &lb)) {
        UErrorCode err = U_ZERO_ERROR;
        uint32_t opts = options & QZ_NLS_IGNORE_CASE ? (U_COMPARE_IGNORE_CASE | U_FOLD_CASE_DEFAULT) : 0;
        int32_t r = unorm_compare(ua, la, ub, lb, opts, &err);
        equal = U_SUCCESS(err) && r == 0 ? 1 : 0;
    }
    if (ua && ua != sa) std::free(ua);
    if (ub && ub != sb) std::free(ub);
    return equal;
}

// ---- LIKE -------------------------------------------------------------------

struct Token {
    enum Kind { Literal, One, Many } kind;
    uint32_t cp;
};

// Pattern tokens read one at a time, escapes resolved.
struct PatternReader {
    Reader r;
    uint32_t one, many, escape;
    bool hasEscape;
    PatternReader(const Manager &m, const void *p, size_t n, uint32_t o, uint32_t mn, uint32_t e, bool he)
        : r(m, p, n), one(o), many(mn), escape(e), hasEscape(he) {}
    bool done() const { return r.done(); }
    // False for an escape at the end of the pattern.
    bool next(Token &t) {
        uint32_t c = r.next();
        if (hasEscape && c == escape) {
            if (r.done()) return false;
            t = {Token::Literal, r.next()};
        } else if (c == many) {
            t = {Token::Many, 0};
        } else if (c == one) {
            t = {Token::One, 0};
        } else {
            t = {Token::Literal, c};
        }
        return true;
    }
};

QZStatus stringLike(QZSMH *smh, const void *text, int64_t length, const void *pattern, int64_t patternLength,
                    uint32_t one, uint32_t many, uint32_t, const void *escape, int64_t escapeLength,
                    QZBoolean *matchOut) {
    if (matchOut) *matchOut = 0;
    if (!matchOut) return QZ_E_INVALID;
    if (QZStatus st = checkText(smh, text, length)) return st;
    if (QZStatus st = checkText(smh, pattern, patternLength)) return st;
    if (escapeLength < 0 || (!escape && escapeLength)) return QZ_E_INVALID;
    const Manager &m = *mgr(smh);
    uint32_t esc = 0;
    bool hasEscape = escapeLength > 0;
    if (hasEscape) {
        size_t used;
        const uint8_t *e = static_cast<const uint8_t *>(escape);
        if (decode(m.codec, e, size_t(escapeLength), esc, used) != kDecOk || used != size_t(escapeLength))
            return QZ_E_INVALID;  // the escape is exactly one character
    }
    if (!one) one = '_';
    if (!many) many = '%';
    const size_t pn = size_t(patternLength), tn = size_t(length);
    // Check the whole pattern first, so that a bad one fails whatever the text.
    {
        PatternReader pr(m, pattern, pn, one, many, esc, hasEscape);
        Token t{Token::Literal, 0};
        while (!pr.done())
            if (!pr.next(t)) return QZ_E_INVALID;
    }
    // Greedy match with one back-track point: the last '%' seen. Every
    // position is a byte offset reached by whole characters.
    PatternReader pr(m, pattern, pn, one, many, esc, hasEscape);
    Reader tr(m, text, tn);
    bool haveStar = false;
    size_t starPattern = 0, starText = 0;
    for (;;) {
        if (!pr.done()) {
            Token t{Token::Literal, 0};
            pr.next(t);
            if (t.kind == Token::Many) {
                haveStar = true;
                starPattern = pr.r.i;
                starText = tr.i;
                continue;
            }
            if (!tr.done()) {
                uint32_t c = tr.next();
                if (t.kind == Token::One || c == t.cp) continue;
            }
        } else if (tr.done()) {
            *matchOut = 1;
            return QZ_OK;
        }
        if (!haveStar) return QZ_OK;
        // Let the last '%' take one more character and try again from there.
        tr.i = starText;
        if (tr.done()) return QZ_OK;
        tr.next();
        starText = tr.i;
        pr.r.i = starPattern;
    }
}

// ---- numbers ----------------------------------------------------------------

// Decodes the number text (blanks around it dropped) into code points, with
// the byte offset of each, for the locale's parsers.
constexpr size_t kNumberChars = 256;

struct NumberText {
    QZChar chars[kNumberChars];
    size_t offsets[kNumberChars + 1];
    size_t count = 0;
};

QZStatus numberText(const Manager &m, const void *bytes, size_t n, NumberText &out) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    size_t first = leadingBlanks(m, p, n), last = first == n ? n : trimmedLength(m, p, n);
    size_t i = first;
    while (i < last) {
        uint32_t cp;
        size_t used;
        if (decode(m.codec, p + i, last - i, cp, used) != kDecOk) return QZ_NLS_INVALID_INPUT;
        if (out.count == kNumberChars) return QZ_NLS_NOT_A_NUMBER;  // longer than any number
        out.offsets[out.count] = i;
        out.chars[out.count++] = cp;
        i += used;
    }
    out.offsets[out.count] = last;
    return QZ_OK;
}

QZStatus smParseDouble(QZSMH *smh, QZLocale *locale, const void *bytes, int64_t length, uint32_t, double *valueOut,
                       int64_t *endOut) {
    if (endOut) *endOut = 0;
    if (QZStatus st = checkText(smh, bytes, length)) return st;
    if (!locale) locale = enUsLocale();
    NumberText t;
    if (QZStatus st = numberText(*mgr(smh), bytes, size_t(length), t)) return st;
    int64_t end = 0;
    QZStatus st = locale->qznlsLocaleParseDouble(locale, t.chars, int64_t(t.count), valueOut, &end);
    if (endOut) *endOut = st ? int64_t(t.offsets[size_t(end) <= t.count ? size_t(end) : t.count]) : length;
    return st;
}

QZStatus smParseInt(QZSMH *smh, QZLocale *locale, const void *bytes, int64_t length, uint32_t flags,
                    int64_t *valueOut, int64_t *endOut) {
    if (endOut) *endOut = 0;
    if (QZStatus st = checkText(smh, bytes, length)) return st;
    if (!locale) locale = enUsLocale();
    NumberText t;
    if (QZStatus st = numberText(*mgr(smh), bytes, size_t(length), t)) return st;
    int64_t end = 0;
    QZStatus st = locale->qznlsLocaleParseLong(locale, t.chars, int64_t(t.count), flags, valueOut, &end);
    bool ok = st == QZ_OK || st == QZ_NLS_ROUNDED;
    if (endOut) *endOut = ok ? length : int64_t(t.offsets[size_t(end) <= t.count ? size_t(end) : t.count]);
    return st;
}

// ---- cursors ----------------------------------------------------------------

bool cursorUsable(QZSMH *smh, const qznlsStr *c) { return smh && c && c->length >= 0 && (c->text || !c->length); }

// The cursor's place as (characters, byte offset); false when it has none.
bool cursorPlace(const qznlsStr *c, int64_t *chars, size_t *at) {
    if (c->position >= 0 && c->position <= c->length && c->charIndex >= 0) {
        *chars = c->charIndex;
        *at = size_t(c->position);
        return true;
    }
    if (c->position == QZ_CURSOR_NO_CHAR && c->charIndex >= 0) {  // at the end
        *chars = c->charIndex;
        *at = size_t(c->length);
        return true;
    }
    return false;
}

// Walks from (chars, at) until target characters or the end.
void walk(const Manager &m, const qznlsStr *c, int64_t target, int64_t *chars, size_t *at) {
    const size_t n = size_t(c->length);
    const bool ascii = asciiUnits(m), utf8 = m.codec.form() == Form::Utf8;
    while (*chars < target && *at < n) {
        uint32_t cp;
        size_t used;
        if (ascii && c->text[*at] < 0x80) {
            // A run of ASCII: as many characters as bytes, up to the target.
            size_t want = size_t(target - *chars);
            size_t run = asciiPrefix(c->text + *at, n - *at < want ? n - *at : want);
            *at += run;
            *chars += int64_t(run);
            continue;
        }
        if (utf8 && twoByteUtf8(c->text + *at, n - *at)) {
            *at += 2;
            ++*chars;
            continue;
        }
        step(m, c->text + *at, n - *at, cp, used);
        *at += used;
        ++*chars;
    }
}

// Moves back `back` characters from (chars, at) in UTF-8, where a character
// starts at any byte that is not a continuation byte, when that is nearer
// than the start. Malformed text may count otherwise: the place found is
// walked forward again and kept only if it leads back to where it started.
bool stepBack(const Manager &m, const qznlsStr *c, int64_t back, int64_t *chars, size_t *at) {
    if (m.codec.form() != Form::Utf8 || 2 * back > *chars || *at > size_t(c->length)) return false;
    size_t from = *at;
    for (int64_t k = 0; k < back; ++k) {
        if (from == 0) return false;
        --from;
        for (int cont = 0; cont < 3 && from > 0 && (c->text[from] & 0xC0) == 0x80; ++cont) --from;
    }
    int64_t count = *chars - back;
    size_t p = from;
    walk(m, c, *chars, &count, &p);
    if (count != *chars || p != *at) return false;
    *chars -= back;
    *at = from;
    return true;
}

// Stores the place; the record's 32-bit fields cannot name a place beyond
// 2 GB, which becomes "no valid position".
void settle(qznlsStr *c, int64_t chars, size_t at) {
    c->charIndex = chars > INT32_MAX ? INT32_MAX : int32_t(chars);
    if (at >= size_t(c->length)) c->position = QZ_CURSOR_NO_CHAR;
    else c->position = at > size_t(INT32_MAX) ? QZ_CURSOR_PAST_END : int32_t(at);
}

int64_t cursorSeek(QZSMH *smh, qznlsStr *c, int32_t origin, int64_t n, uint32_t) {
    if (!cursorUsable(smh, c)) {
        if (c) c->position = QZ_CURSOR_PAST_END;
        return QZ_CURSOR_PAST_END;
    }
    int64_t chars = 0;
    size_t at = 0;
    if (origin == QZ_CURSOR_CURRENT) {
        if (!cursorPlace(c, &chars, &at)) {
            c->position = QZ_CURSOR_PAST_END;
            return QZ_CURSOR_PAST_END;
        }
    } else if (origin != QZ_CURSOR_START) {
        return QZ_CURSOR_PAST_END;
    }
    int64_t target = chars + n;
    if (n < 0 && !stepBack(*mgr(smh), c, -n, &chars, &at)) {  // else count again from the start
        chars = 0;
        at = 0;
    }
    if (target < 0) {
        c->position = QZ_CURSOR_PAST_END;
        return QZ_CURSOR_PAST_END;
    }
    walk(*mgr(smh), c, target, &chars, &at);
    if (chars < target) {
        c->charIndex = chars > INT32_MAX ? INT32_MAX : int32_t(chars);
        c->position = QZ_CURSOR_PAST_END;
        return QZ_CURSOR_PAST_END;
    }
    settle(c, chars, at);
    return c->position;
}

int64_t cursorAdvance(QZSMH *smh, qznlsStr *c, int64_t n) {
    if (!cursorUsable(smh, c)) return 0;
    int64_t chars = 0;
    size_t at = 0;
    if (!cursorPlace(c, &chars, &at)) return c->length;
    if (n > 0) walk(*mgr(smh), c, chars + n, &chars, &at);
    settle(c, chars, at);
    return int64_t(at);
}

QZStatus cursorCase(QZSMH *smh, qznlsStr *c, int64_t n, bool upper) {
    if (!cursorUsable(smh, c) || n < 0) return QZ_E_INVALID;
    int64_t chars;
    size_t at;
    if (!cursorPlace(c, &chars, &at)) return QZ_OK;  // no character there: nothing to change
    mapCase(*mgr(smh), c->text, at, size_t(c->length), size_t(n), upper);
    return QZ_OK;
}

QZStatus cursorUpper(QZSMH *smh, qznlsStr *c, int64_t n, uint32_t) { return cursorCase(smh, c, n, true); }
QZStatus cursorLower(QZSMH *smh, qznlsStr *c, int64_t n, uint32_t) { return cursorCase(smh, c, n, false); }

}  // namespace

QZStatus smCreate(QZNls *, int32_t cei, uint64_t, QZSMH **out) {
    if (!out) return QZ_E_INVALID;
    *out = nullptr;
    Codec codec;
    if (!resolveCodec(cei, &codec)) return QZ_NLS_BAD_CEI;
    if (injectCreateFailure()) return QZ_E_NOMEM;
    Manager *m = new (std::nothrow) Manager();
    if (!m) return QZ_E_NOMEM;
    QZSMH &s = m->pub;
    s.qznlsSMDestroy = smDestroy;
    s.qznlsNumChars = numChars;
    s.qznlsBlankPad = blankPad;
    s.qznlsMove = move;
    s.qznlsSignificantLength = significantLength;
    s.qznlsTrimmedLength = trimmedLengthSlot;
    s.qznlsJustify = justify;
    s.qznlsUpper = upperSlot;
    s.qznlsLower = lowerSlot;
    s.qznlsReverse = reverse;
    s.qznlsCompare = compare;
    s.qznlsNormEqual = normEqual;
    s.qznlsStringLike = stringLike;
    s.qznlsSMParseDouble = smParseDouble;
    s.qznlsSMParseInt = smParseInt;
    s.qznlsCursorSeek = cursorSeek;
    s.qznlsCursorAdvance = cursorAdvance;
    s.qznlsCursorUpper = cursorUpper;
    s.qznlsCursorLower = cursorLower;
    s.cei = cei;
    s.state = 0;
    s.length = 0;
    s.properties = &codec.enc->props;
    m->codec = codec;
    m->unit = codec.enc->unitBytes;
    // The blank as the encoding stores it: one code unit.
    uint32_t b = codec.enc->props.blank;
    switch (codec.form()) {
    case Form::Utf16BE: m->blank[0] = uint8_t(b >> 8), m->blank[1] = uint8_t(b); break;
    case Form::Utf16LE: m->blank[0] = uint8_t(b), m->blank[1] = uint8_t(b >> 8); break;
    case Form::Utf32BE:
        m->blank[0] = uint8_t(b >> 24), m->blank[1] = uint8_t(b >> 16), m->blank[2] = uint8_t(b >> 8);
        m->blank[3] = uint8_t(b);
        break;
    case Form::QZChar: std::memcpy(m->blank, &b, 4); break;
    default: m->blank[0] = uint8_t(b); break;
    }
    uint32_t cp;
    size_t used;
    m->blankCp = decode(codec, m->blank, m->unit, cp, used) == kDecOk ? cp : b;
    m->noCase = codec.form() == Form::Binary;
    objectCreated(kStringManager);
    *out = &m->pub;
    return QZ_OK;
}

}  // namespace qzk::nls
