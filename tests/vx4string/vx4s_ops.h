// Small helpers for the tests of the combining, trimming, converting and
// comparing operations: strings made from bytes, and their bytes read back.
#pragma once

#include "vx4s_fixture.h"

#include <string>

// A status as the diagnostic callback receives it (a signed 32-bit code).
inline int64_t reported(uint32_t code) { return int64_t(int32_t(code)); }

inline std::string bytesOf(const _VX4String &s) {
    return s.curlen > 0 ? std::string(static_cast<const char *>(s.s), size_t(s.curlen)) : std::string();
}

// QZChar text as the bytes a string of encoding 27 holds.
inline std::string qz(const std::u32string &t) {
    return std::string(reinterpret_cast<const char *>(t.data()), t.size() * 4);
}

// A declared string, null at creation; pool: the creator's pool, or none.
inline _VX4String makeStr(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen, QZPool *pool = nullptr) {
    _VX4String t;
    EXPECT_EQ(VX4StrInit(&world.program.env, world.exec(), cei, pool, nullptr, 0, maxlen, 0, flags, VX4S_INIT_NULL, &t),
              0u);
    return t;
}

// A string holding bytes of its own encoding (nullptr: null).
inline _VX4String textStr(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen, const char *bytes,
                          size_t n, QZPool *pool = nullptr) {
    _VX4String s = makeStr(world, cei, flags, maxlen, pool);
    EXPECT_EQ(s.strategy->charToStr(bytes, bytes == nullptr ? -1 : int64_t(n), cei, &s), 0u);
    return s;
}

inline _VX4String textStr(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen, const std::string &bytes,
                          QZPool *pool = nullptr) {
    return textStr(world, cei, flags, maxlen, bytes.data(), bytes.size(), pool);
}

inline _VX4String nullStr(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen) {
    return makeStr(world, cei, flags, maxlen);
}

// Encodes Latin-1 / ASCII test text in the given encoding (20, 62 or 27).
inline std::string enc(int32_t cei, const std::u32string &t) {
    if (cei == kQZChar) return qz(t);
    std::string out;
    for (char32_t c : t) {
        if (cei == kLatin1 || c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The encodings every operation runs over, and their widest characters.
constexpr int32_t kAllCeis[] = {kLatin1, kUtf8, kQZChar};
inline int64_t widest(int32_t cei) { return cei == kLatin1 ? 1 : 4; }
