// Character codecs of the NLS service: one character at a time, decoded to a
// code point and encoded from one. Everything here is stateless and reads only
// immutable tables, so pipelines built on it are safe to share between threads.
#pragma once
#include <qzkernel.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qzk::nls {

constexpr uint32_t kNoChar = 0xFFFFFFFFu;
constexpr uint16_t kNoByte = 0xFFFFu;

enum class Form : uint8_t { Binary, Utf8, Utf16BE, Utf16LE, Utf32BE, QZChar, Ascii, Latin1, Sbcs, Sjis };

// A single-byte code page.
struct SbcsTable {
    uint32_t toUnicode[256];     // kNoChar: the byte is no character
    uint16_t pageOf[256];        // BMP page -> 1 + index into pages, 0: nothing there
    uint16_t (*pages)[256];      // per page: the byte, or kNoByte
};

// A double-byte code page with single-byte characters and lead bytes.
struct DbcsTable {
    uint32_t single[256];        // kNoChar: not a single-byte character
    uint8_t lead[256];           // 1: starts a two-byte character
    uint16_t (*pairs)[256];      // [lead - 0x80][trail] -> BMP code point, or kNoByte
    uint16_t *fromUnicode;       // 65536 entries: < 0x100 one byte, else two, kNoByte unmapped
};

// One supported encoding (static, lives for the process).
struct Encoding {
    QZEncodingProperties props;
    Form form;
    uint8_t unitBytes;   // code unit size: a piece of another size cannot start on a boundary
    uint8_t substitute;  // stored for a character the encoding cannot hold
};

// An encoding with its tables resolved: what the transcoding loops work with.
struct Codec {
    const Encoding *enc = nullptr;
    const SbcsTable *sbcs = nullptr;
    const DbcsTable *dbcs = nullptr;
    Form form() const { return enc->form; }
    uint8_t maxBytes() const { return enc->props.maxBytesPerChar; }
};

// The codec of an encoding id; false when the id is not supported here (or its
// tables could not be built).
bool resolveCodec(int32_t cei, Codec *out);

// The process default encoding of a session (QZNLS_SESSION_CEI, else UTF-8).
int32_t defaultSessionEncoding();

enum Decoded : int { kDecOk, kDecTruncated, kDecInvalid };

inline uint32_t load16(const uint8_t *p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
}

// The ASCII bytes before the first byte of w (read from memory) at or above
// 0x80, given hi = w & 0x80...80 and not 0.
inline size_t asciiBytesOf(uint64_t w, uint64_t hi) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    (void)w;
    return size_t(__builtin_ctzll(hi)) >> 3;
#else
    size_t k = 0;
    while (((w >> (56 - 8 * k)) & 0x80) == 0) ++k;
    (void)hi;
    return k;
#endif
}

// Bytes below 0x80 at the start of (p, n), read eight at a time: the runs
// of ASCII that UTF-8 and the ASCII-based forms step over without a table.
// The word that ends a run says where in it the run ends, so text with a
// non-ASCII letter every few words costs no byte-by-byte search.
inline size_t asciiPrefix(const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (const uint64_t hi = w & 0x8080808080808080ull) return i + asciiBytesOf(w, hi);
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

inline Decoded decodeUtf8(const uint8_t *p, size_t n, uint32_t &cp, size_t &used) {
    uint8_t b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        used = 1;
        return kDecOk;
    }
    size_t need;
    uint32_t v;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte: excludes overlongs, surrogates, > U+10FFFF
    if (b0 < 0xC2) return kDecInvalid;
    if (b0 < 0xE0) {
        need = 2;
        v = b0 & 0x1Fu;
    } else if (b0 < 0xF0) {
        need = 3;
        v = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        else if (b0 == 0xED) hi = 0x9F;
    } else if (b0 < 0xF5) {
        need = 4;
        v = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        else if (b0 == 0xF4) hi = 0x8F;
    } else {
        return kDecInvalid;
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= n) return kDecTruncated;
        uint8_t b = p[i];
        if (b < lo || b > hi) return kDecInvalid;
        lo = 0x80;
        hi = 0xBF;
        v = (v << 6) | (b & 0x3Fu);
    }
    cp = v;
    used = need;
    return kDecOk;
}

inline Decoded decodeUtf16(const uint8_t *p, size_t n, bool be, uint32_t &cp, size_t &used) {
    if (n < 2) return kDecTruncated;
    uint32_t u = load16(p, be);
    if (u < 0xD800 || u > 0xDFFF) {
        cp = u;
        used = 2;
        return kDecOk;
    }
    if (u >= 0xDC00) return kDecInvalid;  // a low surrogate without its high one
    if (n < 4) return kDecTruncated;
    uint32_t u2 = load16(p + 2, be);
    if (u2 < 0xDC00 || u2 > 0xDFFF) return kDecInvalid;
    cp = 0x10000u + ((u - 0xD800u) << 10) + (u2 - 0xDC00u);
    used = 4;
    return kDecOk;
}

inline bool isScalar(uint32_t v) { return v <= 0x10FFFFu && (v < 0xD800u || v > 0xDFFFu); }

// Decodes the character at p (n >= 1 bytes available).
inline Decoded decode(const Codec &c, const uint8_t *p, size_t n, uint32_t &cp, size_t &used) {
    switch (c.form()) {
    case Form::Binary:
    case Form::Latin1:
        cp = p[0];
        used = 1;
        return kDecOk;
    case Form::Ascii:
        if (p[0] >= 0x80) return kDecInvalid;
        cp = p[0];
        used = 1;
        return kDecOk;
    case Form::Utf8:
        return decodeUtf8(p, n, cp, used);
    case Form::Utf16BE:
        return decodeUtf16(p, n, true, cp, used);
    case Form::Utf16LE:
        return decodeUtf16(p, n, false, cp, used);
    case Form::Utf32BE:
    case Form::QZChar: {
        if (n < 4) return kDecTruncated;
        uint32_t v;
        if (c.form() == Form::QZChar) {
            std::memcpy(&v, p, 4);
        } else {
            v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        if (!isScalar(v)) return kDecInvalid;
        cp = v;
        used = 4;
        return kDecOk;
    }
    case Form::Sbcs: {
        uint32_t v = c.sbcs->toUnicode[p[0]];
        if (v == kNoChar) return kDecInvalid;
        cp = v;
        used = 1;
        return kDecOk;
    }
    case Form::Sjis: {
        uint32_t v = c.dbcs->single[p[0]];
        if (v != kNoChar) {
            cp = v;
            used = 1;
            return kDecOk;
        }
        if (!c.dbcs->lead[p[0]]) return kDecInvalid;
        if (n < 2) return kDecTruncated;
        uint16_t w = c.dbcs->pairs[p[0] - 0x80][p[1]];
        if (w == kNoByte) return kDecInvalid;
        cp = w;
        used = 2;
        return kDecOk;
    }
    }
    return kDecInvalid;
}

// Encodes cp (a Unicode scalar value) into o (room for 4 bytes); returns the
// bytes written, 0 when the encoding has no such character.
inline size_t encode(const Codec &c, uint32_t cp, uint8_t *o) {
    switch (c.form()) {
    case Form::Binary:
    case Form::Latin1:
        if (cp > 0xFF) return 0;
        o[0] = uint8_t(cp);
        return 1;
    case Form::Ascii:
        if (cp > 0x7F) return 0;
        o[0] = uint8_t(cp);
        return 1;
    case Form::Utf8:
        if (cp < 0x80) {
            o[0] = uint8_t(cp);
            return 1;
        }
        if (cp < 0x800) {
            o[0] = uint8_t(0xC0 | (cp >> 6));
            o[1] = uint8_t(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            o[0] = uint8_t(0xE0 | (cp >> 12));
            o[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            o[2] = uint8_t(0x80 | (cp & 0x3F));
            return 3;
        }
        o[0] = uint8_t(0xF0 | (cp >> 18));
        o[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
        o[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        o[3] = uint8_t(0x80 | (cp & 0x3F));
        return 4;
    case Form::Utf16BE:
    case Form::Utf16LE: {
        bool be = c.form() == Form::Utf16BE;
        auto put = [be](uint8_t *q, uint32_t u) {
            q[be ? 0 : 1] = uint8_t(u >> 8);
            q[be ? 1 : 0] = uint8_t(u);
        };
        if (cp < 0x10000) {
            put(o, cp);
            return 2;
        }
        uint32_t v = cp - 0x10000;
        put(o, 0xD800 | (v >> 10));
        put(o + 2, 0xDC00 | (v & 0x3FF));
        return 4;
    }
    case Form::Utf32BE:
        o[0] = uint8_t(cp >> 24);
        o[1] = uint8_t(cp >> 16);
        o[2] = uint8_t(cp >> 8);
        o[3] = uint8_t(cp);
        return 4;
    case Form::QZChar:
        std::memcpy(o, &cp, 4);
        return 4;
    case Form::Sbcs: {
        if (cp > 0xFFFF) return 0;
        uint16_t page = c.sbcs->pageOf[cp >> 8];
        if (!page) return 0;
        uint16_t b = c.sbcs->pages[page - 1][cp & 0xFF];
        if (b == kNoByte) return 0;
        o[0] = uint8_t(b);
        return 1;
    }
    case Form::Sjis: {
        if (cp > 0xFFFF) return 0;
        uint16_t w = c.dbcs->fromUnicode[cp];
        if (w == kNoByte) return 0;
        if (w < 0x100) {
            o[0] = uint8_t(w);
            return 1;
        }
        o[0] = uint8_t(w >> 8);
        o[1] = uint8_t(w);
        return 2;
    }
    }
    return 0;
}

}  // namespace qzk::nls
