// Substrings by character position and count across a single-byte, a
// multi-byte and the QZChar encoding, and the multi-byte locator.
#include "vx4s_fixture.h"

#include <qzed_strfind.h>

#include <string>
#include <vector>

namespace {

std::string bytesOf(const _VX4String &s) {
    return s.curlen > 0 ? std::string(static_cast<const char *>(s.s), size_t(s.curlen)) : std::string();
}

std::string qz(const std::u32string &t) { return std::string(reinterpret_cast<const char *>(t.data()), t.size() * 4); }

int64_t msg(uint32_t code) { return int64_t(int32_t(code)); }

_VX4String make(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen) {
    _VX4String t;
    EXPECT_EQ(VX4StrInit(&world.program.env, world.exec(), cei, nullptr, nullptr, 0, maxlen, 0, flags,
                         VX4S_INIT_NULL, &t),
              0u);
    return t;
}

_VX4String text(Vx4StringWorld &world, int32_t cei, const std::string &bytes) {
    _VX4String s = make(world, cei, VX4S_F_VARYING, 64);
    EXPECT_EQ(s.strategy->charToStr(bytes.data(), int64_t(bytes.size()), cei, &s), 0u);
    return s;
}

const std::string kEuro = "\xe2\x82\xac";  // three bytes in UTF-8
const std::string kEAcute = "\xc3\xa9";    // two bytes in UTF-8

TEST(Vx4StringSubStr, CharactersByPositionAndCountInEachEncoding) {
    struct Case {
        int32_t cei;
        std::string source;
        int64_t position, length;
        uint32_t targetFlags;
        int64_t targetMaxlen;
        QZStatus status;
        const char *expectNull;  // non-null: the target is null (curlen -1)
        std::string expect;
    } cases[] = {
        {kLatin1, "ABCDE", 2, 10, VX4S_F_VARYING, 20, 0, nullptr, "BCDE"},
        {kLatin1, "ABCDE", 1, 0, VX4S_F_VARYING, 20, 0, nullptr, ""},
        {kLatin1, "ABCDE", 5, 1, 0, 3, 0, nullptr, "E  "},  // CHAR: blank padded
        {kLatin1, "ABC", 4, 1, VX4S_F_VARYING, 20, QZ_NLS_BEYOND_END, "", ""},
        {kUtf8, "a" + kEAcute + kEuro, 3, 5, VX4S_F_VARYING, 40, 0, nullptr, kEuro},
        {kUtf8, "a" + kEAcute + kEuro, 2, 1, VX4S_F_VARYING, 40, 0, nullptr, kEAcute},
        {kUtf8, "a" + kEAcute + kEuro, 2, 2, 0, 12, 0, nullptr, kEAcute + kEuro + " "},
        // Six bytes but three characters: position 5 is past the end.
        {kUtf8, "a" + kEAcute + kEuro, 5, 1, VX4S_F_VARYING, 40, QZ_NLS_BEYOND_END, "", ""},
        {kQZChar, qz(U"x\u00e9\u20acz"), 2, 2, VX4S_F_VARYING, 40, 0, nullptr, qz(U"\u00e9\u20ac")},
        {kQZChar, qz(U"x\u00e9\u20acz"), 4, 9, VX4S_F_VARYING, 40, 0, nullptr, qz(U"z")},
        // Counts beyond 32 bits are capped, not cut to their low bits.
        {kUtf8, "a" + kEAcute + kEuro, 2, (int64_t(1) << 32) + 1, VX4S_F_VARYING, 40, 0, nullptr, kEAcute + kEuro},
        {kQZChar, qz(U"abc"), 1, (int64_t(1) << 32) + 1, VX4S_F_VARYING, 40, 0, nullptr, qz(U"abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.cei << " position " << c.position << " length "
                                        << c.length);
        Vx4StringWorld world;
        _VX4String s = text(world, c.cei, c.source);
        _VX4String t = make(world, c.cei, c.targetFlags, c.targetMaxlen);
        ASSERT_EQ(t.strategy->charToStr("old", 3, kLatin1, &t), 0u);
        EXPECT_EQ(s.strategy->subStr(&s, c.position, c.length, &t), c.status);
        if (c.expectNull != nullptr) EXPECT_EQ(t.curlen, -1);
        else EXPECT_EQ(bytesOf(t), c.expect);
        EXPECT_EQ(t.strategy->isValid(&t), 1);
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
        t.strategy->destroy(&t, 0);
    }
}

TEST(Vx4StringSubStr, BadArgumentsLeaveTheTargetAndNullSourcesGiveNull) {
    Vx4StringWorld world;
    _VX4String s = text(world, kUtf8, "abc");
    _VX4String t = text(world, kUtf8, "keep");
    for (auto [position, length] : {std::pair<int64_t, int64_t>{0, 1}, {1, -1}, {INT64_MIN, 2}}) {
        EXPECT_EQ(s.strategy->subStr(&s, position, length, &t), uint32_t(QZ_E_INVALID));
        EXPECT_EQ(bytesOf(t), "keep");
        EXPECT_EQ(world.messages.take(), std::vector<int64_t>{msg(VX4STR_E_INVALID_ARG_MSG)});
    }
    EXPECT_EQ(s.strategy->subStr(&s, 1, 1, nullptr), uint32_t(QZ_E_INVALID));
    EXPECT_TRUE(world.messages.take().empty());
    s.strategy->nullToStr(&s);
    EXPECT_EQ(s.strategy->subStr(&s, 1, 1, &t), 0u);
    EXPECT_EQ(t.curlen, -1);
    s.strategy->destroy(&s, 0);
    t.strategy->destroy(&t, 0);
}

TEST(Vx4StringSubStr, TargetThatIsTheSourceTakesItsOwnPiece) {
    Vx4StringWorld world;
    for (int32_t cei : {kLatin1, kUtf8, kQZChar}) {
        SCOPED_TRACE(cei);
        std::string source = cei == kQZChar ? qz(U"\u00e9abcdefgh") : cei == kUtf8 ? kEAcute + "abcdefgh" : "xabcdefgh";
        std::string expect = cei == kQZChar ? qz(U"cdef") : "cdef";
        _VX4String s = text(world, cei, source);
        EXPECT_EQ(s.strategy->subStr(&s, 4, 4, &s), 0u);
        EXPECT_EQ(bytesOf(s), expect);
        s.strategy->destroy(&s, 0);
    }
}

TEST(Vx4StringSubStr, LocatorFindsBytesOfCharactersAndRefusesPositionsPastTheEnd) {
    Vx4StringWorld world;
    _VX4String s = text(world, kUtf8, "a" + kEAcute + kEuro);  // bytes 0, 1-2, 3-5
    struct Case {
        int64_t position;
        int32_t length;
        QZStatus status;
        uint64_t offset, bytes;
    } cases[] = {
        {1, 1, 0, 0, 1},
        {2, 2, 0, 1, 5},
        {3, 0, 0, 3, 0},
        {3, 100, 0, 3, 3},
        {4, 1, QZ_NLS_BEYOND_END, 0, 0},
        // A position beyond 32 bits is past the end, not its low bits' character.
        {(int64_t(1) << 32) + 2, 1, QZ_NLS_BEYOND_END, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        uint64_t offset = 0, bytes = 0;
        EXPECT_EQ(VX4StrLocateSubStrMBCS(&s, c.position, c.length, &offset, &bytes), c.status);
        if (c.status == 0) {
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(bytes, c.bytes);
        }
    }
    s.strategy->destroy(&s, 0);
}

// ---- slices of long texts ----------------------------------------------------------

// Text in one of the encodings the slices are held to: Latin-1, UTF-8,
// UTF-16 (little-endian, with surrogate pairs) and QZChar.
constexpr int32_t kUtf16 = 25;
std::string encoded(int32_t cei, const std::u32string &t) {
    if (cei == kQZChar) return qz(t);
    std::string out;
    auto unit16 = [&out](uint32_t u) {
        out.push_back(char(u & 0xFF));
        out.push_back(char(u >> 8));
    };
    for (char32_t c : t) {
        if (cei == kLatin1) {
            out.push_back(char(c));
        } else if (cei == kUtf16) {
            if (c < 0x10000) {
                unit16(c);
            } else {
                unit16(0xD800 + ((c - 0x10000) >> 10));
                unit16(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        } else if (c < 0x80) {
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

// n characters: ASCII only, or with a wider character every seventh (what
// the encoding can hold).
std::u32string sample(int64_t n, int32_t cei, bool ascii, char32_t shift = 0) {
    std::u32string t;
    for (int64_t i = 0; i < n; ++i) {
        char32_t c = U'a' + char32_t((i + shift) % 26);
        if (!ascii && i % 7 == 3) c = cei == kLatin1 ? U'\u00e9' : i % 3 == 0 ? U'\u20ac' : i % 3 == 1 ? U'\U0001D11E' : U'\u00e9';
        t.push_back(c);
    }
    return t;
}

// Substrings taken forward in order, backward, far ahead, past the end, and
// after the text is written again give the characters of the text at those
// positions, whichever way the string reaches them (a walk from the last
// substring's end or start, a step back from the end the count left, the
// QZChar copy, byte offsets of an ASCII text): in every encoding, for a text
// at its declared length and one of 32767 characters, counted before the
// first substring or not.
TEST(Vx4StringSubStr, SlicesInAnyOrderAreTheTextsCharactersAfterEveryWrite) {
    for (int32_t cei : {kLatin1, kUtf8, kUtf16, kQZChar})
        for (int64_t chars : {int64_t{40}, int64_t{32767}})
            for (bool ascii : {true, false})
                for (bool countedFirst : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "encoding " << cei << ", " << chars << " characters"
                                                    << (ascii ? ", ASCII" : "") << (countedFirst ? ", counted" : ""));
                    Vx4StringWorld world;
                    const int64_t width = cei == kLatin1 ? 1 : 4;
                    _VX4String s = make(world, cei, VX4S_F_VARYING, chars * width);
                    std::u32string ref = sample(chars, cei, ascii);
                    std::string bytes = encoded(cei, ref);
                    ASSERT_EQ(s.strategy->charToStr(bytes.data(), int64_t(bytes.size()), cei, &s), 0u);
                    const int64_t step = chars > 1000 ? 1000 : 7;
                    std::vector<std::pair<int64_t, int64_t>> slices;
                    // Near the end first, then back one character at a time, then
                    // ahead again by most of a piece (the walk of a loop over the
                    // text's last pieces).
                    for (int64_t k = 1; k <= 12; ++k)
                        if (chars - step + 1 - (k % 10) > 0) slices.push_back({chars - step + 1 - (k % 10), step});
                    for (int64_t p = 1; p <= chars; p += step) slices.push_back({p, step});  // forward
                    for (int64_t p = chars - step; p > 0; p -= 3 * step) slices.push_back({p, step});  // backward
                    for (int64_t p = chars - step - 2; p > chars - step - 9 && p > 0; --p)
                        slices.push_back({p, step});  // back one character at a time
                    slices.push_back({chars / 2, chars});                          // to the end
                    slices.push_back({1, 3});                                      // the start again
                    slices.push_back({chars - 2, 10});                             // far ahead, cut at the end
                    slices.push_back({chars + 1, 1});                              // past the end
                    _VX4String t = make(world, cei, VX4S_F_VARYING, (chars + 8) * width);
                    // A target declared at the slices' length takes a copy of each.
                    _VX4String u = make(world, cei, VX4S_F_VARYING, step * width);
                    _VX4String w = make(world, cei, VX4S_F_VARYING, step * width);
                    auto check = [&](int pass) {
                        uint64_t counted = 0;
                        if (countedFirst) {
                            EXPECT_EQ(s.strategy->charLen(&s, &counted), 0u);
                        }
                        for (const auto &sl : slices) {
                            SCOPED_TRACE(testing::Message() << "pass " << pass << ", substr(" << sl.first << ", "
                                                            << sl.second << ")");
                            const QZStatus st = s.strategy->subStr(&s, sl.first, sl.second, &t);
                            if (sl.first > int64_t(ref.size())) {
                                EXPECT_EQ(st, QZ_NLS_BEYOND_END);
                                EXPECT_EQ(t.curlen, -1);
                                continue;
                            }
                            EXPECT_EQ(st, 0u);
                            const std::u32string piece = ref.substr(size_t(sl.first - 1), size_t(sl.second));
                            EXPECT_EQ(bytesOf(t), encoded(cei, piece));
                            // The count the piece may carry is its own.
                            uint64_t pieceChars = 0;
                            EXPECT_EQ(t.strategy->charLen(&t, &pieceChars), 0u);
                            EXPECT_EQ(pieceChars, piece.size());
                            EXPECT_EQ(u.strategy->copy(&t, &u), 0u);
                            const std::u32string kept = piece.substr(0, size_t(step));
                            EXPECT_EQ(bytesOf(u), encoded(cei, kept));
                            // A copy, and its upper case, count what they hold.
                            EXPECT_EQ(u.strategy->charLen(&u, &pieceChars), 0u);
                            EXPECT_EQ(pieceChars, kept.size());
                            EXPECT_EQ(u.strategy->upperCase(&u, &w), 0u);
                            EXPECT_EQ(w.strategy->charLen(&w, &pieceChars), 0u);
                            EXPECT_EQ(pieceChars, kept.size());
                            EXPECT_EQ(int64_t(bytesOf(w).size()), u.curlen);
                        }
                        uint64_t count = 0;
                        EXPECT_EQ(s.strategy->charLen(&s, &count), 0u);
                        EXPECT_EQ(count, ref.size());
                    };
                    check(0);
                    // Written again (a shifted text, then one character shorter):
                    // nothing remembered of the old text may be used.
                    ref = sample(chars, cei, !ascii, 5);
                    bytes = encoded(cei, ref);
                    ASSERT_EQ(s.strategy->charToStr(bytes.data(), int64_t(bytes.size()), cei, &s), 0u);
                    check(1);
                    ref.pop_back();
                    bytes = encoded(cei, ref);
                    ASSERT_EQ(s.strategy->charToStr(bytes.data(), int64_t(bytes.size()), cei, &s), 0u);
                    check(2);
                    // A null text gives null.
                    s.strategy->nullToStr(&s);
                    EXPECT_EQ(s.strategy->subStr(&s, 1, 5, &t), 0u);
                    EXPECT_EQ(t.curlen, -1);
                    s.strategy->destroy(&s, 0);
                    t.strategy->destroy(&t, 0);
                    u.strategy->destroy(&u, 0);
                    w.strategy->destroy(&w, 0);
                    }
}

// Malformed UTF-8 (stray continuation bytes, cut sequences, bytes no
// character starts with) is sliced by a walk that reads each bad unit as one
// character: pieces taken one after another, whatever cursor the last one
// left, whether the text was counted first and whether it overwrote a
// well-formed text that was counted (and so sliced without the walk), equal
// the same piece taken from a fresh copy of the text, which walks from its
// start.
TEST(Vx4StringSubStr, SlicesOfMalformedUtf8EqualTheSamePieceTakenFromTheStart) {
    const std::string bad[] = {"\x80", "\xe2\x82", "\xff", "\xc0\xaf", "\xf0\x9d\x84"};
    for (int64_t chars : {int64_t{40}, int64_t{32767}})
        for (int mode : {0, 1, 2}) {
            const bool countedFirst = mode == 1, overWellFormed = mode == 2;
            SCOPED_TRACE(testing::Message() << chars << " units" << (countedFirst ? ", counted" : "")
                                            << (overWellFormed ? ", over a counted well-formed text" : ""));
            Vx4StringWorld world;
            std::string bytes;
            for (int64_t i = 0; i < chars; ++i) {
                if (i % 5 == 2) bytes += bad[size_t(i / 5) % 5];
                else if (i % 5 == 4) bytes += kEAcute;
                else bytes.push_back(char('a' + i % 26));
            }
            _VX4String s = make(world, kUtf8, VX4S_F_VARYING, int64_t(bytes.size()) * 4);
            uint64_t ignored = 0;
            if (overWellFormed) {
                const std::string good = encoded(kUtf8, sample(chars, kUtf8, false));
                ASSERT_EQ(s.strategy->charToStr(good.data(), int64_t(good.size()), kUtf8, &s), 0u);
                ASSERT_EQ(s.strategy->charLen(&s, &ignored), 0u);
                _VX4String t = make(world, kUtf8, VX4S_F_VARYING, 40);
                EXPECT_EQ(s.strategy->subStr(&s, chars - 3, 2, &t), 0u);
                t.strategy->destroy(&t, 0);
            }
            ASSERT_EQ(s.strategy->charToStr(bytes.data(), int64_t(bytes.size()), kUtf8, &s), 0u);
            if (countedFirst) s.strategy->charLen(&s, &ignored);
            world.messages.take();
            const int64_t step = chars > 1000 ? 1000 : 7;
            std::vector<std::pair<int64_t, int64_t>> slices;
            for (int64_t k = 1; k <= 12; ++k) slices.push_back({chars - step - (k % 10), step});
            for (int64_t p = 1; p <= chars; p += step) slices.push_back({p, step});
            for (int64_t p = chars - step; p > 0; p -= 3 * step) slices.push_back({p, step});
            slices.push_back({chars / 2, chars});
            slices.push_back({int64_t(bytes.size()) + 1, 3});  // past the end
            _VX4String t = make(world, kUtf8, VX4S_F_VARYING, (chars + 8) * 4);
            _VX4String u = make(world, kUtf8, VX4S_F_VARYING, (chars + 8) * 4);
            size_t taken = 0;
            for (const auto &sl : slices) {
                SCOPED_TRACE(testing::Message() << "substr(" << sl.first << ", " << sl.second << ")");
                _VX4String fresh = make(world, kUtf8, VX4S_F_VARYING, int64_t(bytes.size()) * 4);
                ASSERT_EQ(fresh.strategy->charToStr(bytes.data(), int64_t(bytes.size()), kUtf8, &fresh), 0u);
                const QZStatus want = fresh.strategy->subStr(&fresh, sl.first, sl.second, &u);
                taken += want == 0 ? 1 : 0;
                EXPECT_EQ(s.strategy->subStr(&s, sl.first, sl.second, &t), want);
                EXPECT_EQ(t.curlen, u.curlen);
                EXPECT_EQ(bytesOf(t), bytesOf(u));
                fresh.strategy->destroy(&fresh, 0);
                world.messages.take();
            }
            EXPECT_EQ(taken, slices.size() - 1);  // all but the one past the end
            s.strategy->destroy(&s, 0);
            t.strategy->destroy(&t, 0);
            u.strategy->destroy(&u, 0);
        }
}

// index answers the character position of the first match of the sought
// text (its trailing blanks dropped), 0 for none, whether it searches the
// bytes (both texts UTF-8, or both Latin-1) or the characters (any other
// pair): each case runs with the sought text in the text's own encoding and
// in QZChars, for short texts and texts of 32767 characters.
TEST(Vx4StringIndex, FindsTheSameCharacterPositionOverBytesAsOverCharacters) {
    struct Case {
        std::u32string text, sought;
        int64_t at;  // in the short text
    } cases[] = {
        {U"the quick brown fox", U"fox", 17},
        {U"the quick brown fox", U"FOX", 0},
        {U"gr\u00fcne \u00e4pfel, k\u00f6ln", U"\u00f6l", 15},
        {U"a\u00e9b\u00e9c", U"\u00e9c", 4},
        {U"abc", U"c  ", 3},      // trailing blanks of the sought text do not count
        {U"a b", U" ", 0},        // nor does a sought text of blanks only
        {U"abc", U"", 0},
        {U"ab", U"abc", 0},       // longer than the text
        {U"\u20ac\u20acx\U0001D11Ey", U"\U0001D11Ey", 4},
        {U"aaaab", U"aab", 3},
    };
    for (int32_t cei : {kUtf8, kLatin1, kUtf16, kQZChar})
        for (const Case &c : cases)
            for (int64_t pad : {int64_t{0}, int64_t{32767}}) {
                bool fits = true;
                for (char32_t ch : c.text + c.sought) fits = fits && (cei != kLatin1 || ch <= 0xFF);
                if (!fits) continue;
                SCOPED_TRACE(testing::Message() << "encoding " << cei << ", text " << encoded(kUtf8, c.text)
                                                << ", sought " << encoded(kUtf8, c.sought) << ", after " << pad);
                Vx4StringWorld world;
                // A long text holds the case's text at its end, after characters
                // the sought text cannot match.
                std::u32string text = std::u32string(size_t(pad > 0 ? pad - int64_t(c.text.size()) : 0), U'-') + c.text;
                const int64_t width = cei == kLatin1 ? 1 : 4;
                _VX4String s = make(world, cei, VX4S_F_VARYING, int64_t(text.size()) * width);
                const std::string bytes = encoded(cei, text);
                ASSERT_EQ(s.strategy->charToStr(bytes.data(), int64_t(bytes.size()), cei, &s), 0u);
                const int64_t want = c.at == 0 ? 0 : c.at + int64_t(text.size() - c.text.size());
                for (int32_t soughtCei : {cei, kQZChar}) {
                    _VX4String f = make(world, soughtCei, VX4S_F_VARYING, 64);
                    const std::string fb = encoded(soughtCei, c.sought);
                    ASSERT_EQ(f.strategy->charToStr(fb.data(), int64_t(fb.size()), soughtCei, &f), 0u);
                    int8_t ind = -2;
                    EXPECT_EQ(qzed_vindex(&world.program.env, &s, &f, &ind), want) << "sought in " << soughtCei;
                    EXPECT_EQ(ind, 0);
                    // A null either side gives null.
                    f.strategy->nullToStr(&f);
                    EXPECT_EQ(qzed_vindex(&world.program.env, &s, &f, &ind), 0);
                    EXPECT_EQ(ind, -1);
                    f.strategy->destroy(&f, 0);
                }
                s.strategy->destroy(&s, 0);
            }
}

}  // namespace
