// Replacing characters of a string in place across a single-byte, a
// multi-byte and the QZChar encoding, including the bound of the declared length.
#include "vx4s_fixture.h"

#include <cstdint>
#include <string>

namespace {

// A null string (curlen -1) and an empty one both come back as "", so tests for null must look at
// curlen itself.
std::string bytesOf(const _VX4String &s) {
    return s.curlen > 0 ? std::string(static_cast<const char *>(s.s), size_t(s.curlen)) : std::string();
}

// Lays the characters out as four bytes each in the machine's own byte order, so U"abc" becomes 12
// bytes.
std::string qz(const std::u32string &t) { return std::string(reinterpret_cast<const char *>(t.data()), t.size() * 4); }

// The string starts null, and maxlen counts bytes, not characters: 16 bytes hold four QZChar
// characters. The caller must destroy the result.
_VX4String make(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen) {
    _VX4String t;
    EXPECT_EQ(VX4StrInit(&world.program.env, world.exec(), cei, nullptr, nullptr, 0, maxlen, 0, flags,
                         VX4S_INIT_NULL, &t),
              0u);
    return t;
}

// The bytes must already be in the encoding cei, since the same value is given for the source and
// the string.
_VX4String text(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen, const std::string &bytes) {
    _VX4String s = make(world, cei, flags, maxlen);
    EXPECT_EQ(s.strategy->charToStr(bytes.data(), int64_t(bytes.size()), cei, &s), 0u);
    return s;
}

const std::string kEuro = "\xe2\x82\xac";  // three bytes in UTF-8
const std::string kEAcute = "\xc3\xa9";    // two bytes in UTF-8

// Positions count characters from 1, and exactly count characters are replaced: a longer source is
// cut and a shorter one filled with blanks. In UTF-8 the byte lengths may differ, so the tail has
// to move: in "aé€b", position 2 and count 2 swap the five bytes of "é€" for the four of "€" and a
// blank, and "b" shifts down by one byte.
TEST(Vx4StringReplace, OverwritesCharactersAtStartMiddleEndAndPastTheEnd) {
    constexpr uint32_t V = VX4S_F_VARYING;
    struct Case {
        int32_t targetCei;
        uint32_t targetFlags;
        int64_t maxlen;
        std::string target;
        int32_t sourceCei;
        std::string source;
        int64_t position, count;
        std::string expect;
    } cases[] = {
        {kLatin1, V, 20, "ABCDEF", kLatin1, "XY", 2, 3, "AXY EF"},  // short source: blank after it
        {kLatin1, V, 20, "ABCDEF", kLatin1, "WXYZ", 2, 2, "AWXDEF"},  // long source: cut
        {kLatin1, V, 20, "ABCDEF", kLatin1, "Z", 1, 1, "ZBCDEF"},
        {kLatin1, V, 20, "ABCDEF", kLatin1, "XYZ", 6, 3, "ABCDEXYZ"},
        {kLatin1, V, 20, "ABCDEF", kLatin1, "", 3, 2, "AB  EF"},
        {kLatin1, V, 20, "ABCDEF", kLatin1, "XY", 3, 0, "ABCDEF"},
        {kLatin1, V, 10, "ABC", kLatin1, "Z", 6, 1, "ABC  Z"},  // past the end: blanks between
        {kLatin1, 0, 8, "ABC", kLatin1, "Z", 2, 1, "AZC     "},  // CHAR keeps its padding
        {kLatin1, V, 20, "ABCDEF", kUtf8, kEAcute, 2, 1, "A\xe9" "CDEF"},
        {kUtf8, V, 64, "a" + kEAcute + kEuro + "b", kUtf8, "X", 2, 1, "aX" + kEuro + "b"},
        {kUtf8, V, 64, "a" + kEAcute + kEuro + "b", kUtf8, kEuro, 2, 2, "a" + kEuro + " b"},
        {kUtf8, V, 64, "a" + kEAcute + kEuro + "b", kUtf8, kEAcute + kEAcute, 4, 1, "a" + kEAcute + kEuro + kEAcute},
        {kUtf8, V, 64, "a" + kEAcute + kEuro + "b", kUtf8, "x", 6, 1, "a" + kEAcute + kEuro + "b x"},
        {kUtf8, V, 64, "a" + kEAcute, kLatin1, "\xe9", 1, 1, kEAcute + kEAcute},
        {kQZChar, V, 64, qz(U"abcdef"), kQZChar, qz(U"XYZ"), 3, 2, qz(U"abXYef")},
        {kQZChar, V, 64, qz(U"abcdef"), kQZChar, qz(U"\u20ac"), 1, 1, qz(U"\u20acbcdef")},
        {kQZChar, V, 64, qz(U"abcdef"), kQZChar, qz(U"z"), 9, 1, qz(U"abcdef  z")},
        {kQZChar, V, 64, qz(U"ab"), kUtf8, kEuro + "x", 2, 3, qz(U"a\u20acx ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.targetCei << " position " << c.position << " count "
                                        << c.count << " source " << c.sourceCei);
        Vx4StringWorld world;
        // The source is always varying, so it brings no padding of its own; blanks in the result
        // come from the replacement or from the target.
        _VX4String s = text(world, c.sourceCei, V, 64, c.source);
        _VX4String t = text(world, c.targetCei, c.targetFlags, c.maxlen, c.target);
        EXPECT_EQ(t.strategy->replaceSubStr(&s, c.position, c.count, &t), 0u);
        EXPECT_EQ(bytesOf(t), c.expect);
        // The source must come through unchanged, even where it was transcoded for the target.
        EXPECT_EQ(bytesOf(s), c.source);
        EXPECT_EQ(t.strategy->isValid(&t), 1);
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
        t.strategy->destroy(&t, 0);
    }
}

// The result never ends past the declared length, whatever the count: what
// does not fit is cut at a character boundary.
TEST(Vx4StringReplace, ResultIsBoundedByTheDeclaredLength) {
    constexpr uint32_t V = VX4S_F_VARYING;
    // Added to any position from 1 up, this count passes the range of int64_t, so the end of the
    // replaced part can't be found by a plain sum. The expected result fills the string to its
    // capacity instead.
    constexpr int64_t kHuge = INT64_MAX;
    // A count narrowed to 32 bits would become 1 and turn "ABCDEF" into "AxCDEF"; the full count
    // gives "Axyz" and four blanks.
    const int64_t kWide = (int64_t(1) << 32) + 1;  // low 32 bits: 1
    struct Case {
        int32_t cei;
        uint32_t flags;
        // The bound is in characters of the widest size: 16 bytes of UTF-8 are four characters, so
        // "abc" with "é" put at 2 and a huge count ends as "aé" and two blanks, five bytes in all.
        int64_t maxlen;
        std::string target, source;
        int64_t position, count;
        std::string expect;
    } cases[] = {
        {kLatin1, V, 8, "ABCDEF", "123456", 7, 5, "ABCDEF12"},
        {kLatin1, V, 8, "ABCDEF", "xy", 3, kHuge, "ABxy    "},
        {kLatin1, V, 8, "ABCDEF", "xyz", 2, kWide, "Axyz    "},
        {kLatin1, V, 8, "ABCDEFGH", "", 8, kHuge, "ABCDEFG "},
        {kLatin1, 0, 4, "ABCD", "123456", 2, 2, "A12D"},
        {kLatin1, V, 8, "ABCDEF", "xy", 2, 1, "AxCDEF"},
        {kUtf8, V, 16, "abc", kEuro + kEuro, 4, 1, "abc" + kEuro},
        {kUtf8, V, 16, "abc", kEAcute, 2, kHuge, "a" + kEAcute + "  "},
        {kUtf8, V, 16, "abcd", kEuro + kEuro + kEuro, 2, kWide, "a" + kEuro + kEuro + kEuro},
        {kQZChar, V, 16, qz(U"abc"), qz(U"XYZ"), 3, 5, qz(U"abXY")},
        {kQZChar, V, 16, qz(U"abc"), qz(U"X"), 2, kHuge, qz(U"aX  ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.cei << " position " << c.position << " count " << c.count);
        Vx4StringWorld world;
        _VX4String s = text(world, c.cei, V, 64, c.source);
        _VX4String t = text(world, c.cei, c.flags, c.maxlen, c.target);
        EXPECT_EQ(t.strategy->replaceSubStr(&s, c.position, c.count, &t), 0u);
        EXPECT_EQ(bytesOf(t), c.expect);
        EXPECT_LE(t.curlen, t.maxlen);
        EXPECT_EQ(t.strategy->isValid(&t), 1);
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
        t.strategy->destroy(&t, 0);
    }
}

TEST(Vx4StringReplace, BadArgumentsLeaveTheTargetAndNullsGiveNull) {
    Vx4StringWorld world;
    for (int32_t cei : {kLatin1, kUtf8, kQZChar}) {
        SCOPED_TRACE(cei);
        std::string abc = cei == kQZChar ? qz(U"abc") : "abc";
        _VX4String s = text(world, cei, VX4S_F_VARYING, 64, abc);
        _VX4String t = text(world, cei, VX4S_F_VARYING, 16, abc);
        // The capacity is 16 characters in Latin-1 and 4 in UTF-8 and QZChar, so capacity + 1 is
        // the first position that no text of this string could reach.
        int64_t capacity = 16 / int64_t(t.strategy->maxCharWidth(&t));
        // The pairs are a position below 1, a negative count, a position from which 1 can't be
        // subtracted without overflow, and a position just past the capacity.
        for (auto [position, count] : {std::pair<int64_t, int64_t>{0, 1}, {1, -1}, {INT64_MIN, 2}, {capacity + 1, 1}}) {
            EXPECT_EQ(t.strategy->replaceSubStr(&s, position, count, &t), uint32_t(QZ_E_INVALID));
            EXPECT_EQ(bytesOf(t), abc);
            // Taking the messages also empties the list, so each pair must report exactly one of
            // its own.
            EXPECT_EQ(world.messages.take(), std::vector<int64_t>{int64_t(int32_t(VX4STR_E_INVALID_ARG_MSG))});
        }
        // A target that is also the source reads its text before it changes.
        EXPECT_EQ(t.strategy->replaceSubStr(&t, 2, 2, &t), 0u);
        // The source text "abc" gives "ab" for positions 2 and 3. A forward copy within the same
        // buffer would read the "a" it had just written and end with "aaa".
        EXPECT_EQ(bytesOf(t), cei == kQZChar ? qz(U"aab") : "aab");
        // A null source makes the whole target null, not just the replaced characters.
        s.strategy->nullToStr(&s);
        EXPECT_EQ(t.strategy->replaceSubStr(&s, 1, 1, &t), 0u);
        EXPECT_EQ(t.curlen, -1);
        // A null target stays null.
        ASSERT_EQ(s.strategy->charToStr(abc.data(), int64_t(abc.size()), cei, &s), 0u);
        // The target is still null from the step before, so this order matters: a valid source
        // must not bring it back to life.
        EXPECT_EQ(t.strategy->replaceSubStr(&s, 1, 1, &t), 0u);
        EXPECT_EQ(t.curlen, -1);
        EXPECT_EQ(t.strategy->replaceSubStr(nullptr, 1, 1, &t), 0u);
        // A missing target is refused by status alone; the check below finds no message for it.
        EXPECT_EQ(t.strategy->replaceSubStr(&s, 1, 1, nullptr), uint32_t(QZ_E_INVALID));
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
        t.strategy->destroy(&t, 0);
    }
}

// Carries the arguments through the void pointer that vx4Run hands to its body, and brings the
// status back when the call returns.
struct Unmappable {
    _VX4String *source, *target;
    uint32_t returned;
};

void unmappableBody(void *p) {
    auto *u = static_cast<Unmappable *>(p);
    // When the call long-jumps, this store never happens and returned keeps its initial 0. The
    // function holds no object with a destructor, since the jump would pass over it.
    u->returned = u->target->strategy->replaceSubStr(u->source, 2, 1, u->target);
}

// A character the target cannot hold is fatal by default: the owner of the
// block long-jumps with the target already null, any other thread is told.
TEST(Vx4StringReplace, UntranscodableCharacterLeavesTheTargetNullBeforeTheJump) {
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner);
        Vx4StringWorld world;
        onKernelThread([&] {
            if (owner) world.root.own();
            _VX4String s = text(world, kUtf8, VX4S_F_VARYING, 16, kEuro);  // no Latin-1 form
            _VX4String t = text(world, kLatin1, VX4S_F_VARYING, 10, "abc");
            Unmappable u{&s, &t, 0};
            uint32_t jumped = vx4Run(world.exec(), unmappableBody, &u);
            // The status arrives by one of two ways: as the result of vx4Run after the owner's
            // jump, or as the call's own result on a thread that doesn't own the block.
            EXPECT_EQ(owner ? jumped : u.returned, uint32_t(VX4STR_E_TRANSCODE));
            EXPECT_EQ(t.curlen, -1);
            EXPECT_EQ(world.messages.take(), std::vector<int64_t>{int64_t(int32_t(VX4STR_E_TRANSCODE))});
            // The same block goes on working.
            ASSERT_EQ(t.strategy->charToStr("abc", 3, kLatin1, &t), 0u);
            // Position 3 takes the first character of the string's own text, so "abc" becomes
            // "aba".
            EXPECT_EQ(t.strategy->replaceSubStr(&t, 3, 1, &t), 0u);
            EXPECT_EQ(bytesOf(t), "aba");
            s.strategy->destroy(&s, 0);
            t.strategy->destroy(&t, 0);
        });
    }
}

}  // namespace
