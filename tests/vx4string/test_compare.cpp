// Comparison with the null and blank rules of both null semantics, LIKE with
// an escape, and normalised equality, within one encoding and across
// encodings that meet on their QZChar copies.
#include "vx4s_ops.h"

#include <string>

namespace {

// Flags value of a VARCHAR; a plain 0 in the tables below makes a CHAR.
constexpr uint32_t V = VX4S_F_VARYING;

// The text is held as code points, so one table row can be encoded for every encoding under test.
// For a null side only its length can matter, as the size of a CHAR.
struct Side {
    bool null;
    uint32_t flags;  // VARCHAR or CHAR
    std::u32string text;
};

// Builds the operand in the given encoding; the caller destroys it through its strategy. A VARCHAR
// gets 64 bytes. A CHAR gets the room of its text at the widest character, so three blanks take 3
// * 4 = 12 bytes in UTF-8, and an empty text counts as 3 characters to keep the length above zero.
_VX4String side(Vx4StringWorld &w, int32_t cei, const Side &s) {
    int64_t maxlen = (s.flags & V) ? 64 : int64_t(s.text.size() > 0 ? s.text.size() : 3) * widest(cei);
    return s.null ? nullStr(w, cei, s.flags, maxlen) : textStr(w, cei, s.flags, maxlen, enc(cei, s.text));
}

// The tests fix the sign of a comparison and not its size, so the tables hold -1, 0 or 1.
int sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Each row is written once and checked in every encoding, in both directions and against itself.
// The root flags choose the null semantics: with 0 a null equals an all-blank CHAR, while
// QZED_XF_ANSI sorts it below that CHAR. Two nulls compare equal under both.
TEST(Vx4StringCompare, NullEmptyAndBlankRulesInBothSemantics) {
    struct Case {
        uint32_t rootFlags;
        Side a, b;
        int expect;
    } cases[] = {
        {0, {true, V, U""}, {true, V, U""}, 0},
        {QZED_XF_ANSI, {true, V, U""}, {true, V, U""}, 0},
        {0, {true, V, U""}, {false, V, U"a"}, -1},
        {0, {false, V, U"a"}, {true, V, U""}, 1},
        {0, {true, V, U""}, {false, 0, U"   "}, 0},             // ZOR CHAR blanks are null
        {QZED_XF_ANSI, {true, V, U""}, {false, 0, U"   "}, -1}, // not under ANSI rules
        {0, {true, V, U""}, {false, V, U"   "}, -1},            // VARCHAR blanks are text
        {0, {false, V, U""}, {true, V, U""}, 1},
        {0, {false, V, U""}, {false, V, U"a"}, -1},
        {0, {false, V, U""}, {false, V, U"   "}, 0},
        {0, {false, V, U"ab"}, {false, V, U"ab  "}, 0},          // blank padding
        {0, {false, V, U"ab"}, {false, V, U"abc"}, -1},
        {0, {false, V, U"b"}, {false, V, U"abc"}, 1},
        {0, {false, V, U"\u00e9"}, {false, V, U"e"}, 1},
    };
    for (int32_t cei : kAllCeis) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "encoding " << cei << " '" << enc(kUtf8, c.a.text) << "' vs '"
                                            << enc(kUtf8, c.b.text) << "' flags " << c.rootFlags);
            Vx4StringWorld world(c.rootFlags);
            _VX4String a = side(world, cei, c.a), b = side(world, cei, c.b);
            // Starts at 99 so that a cmp which succeeds without writing its result is caught: the
            // sign would stay 1, which the comparison of a with itself refuses.
            int64_t r = 99;
            EXPECT_EQ(a.strategy->cmp(&a, &b, &r, 0), 0u);
            EXPECT_EQ(sign(r), c.expect);
            // Swapping the operands must negate the sign, which catches a null or padding rule
            // applied to one side only.
            EXPECT_EQ(a.strategy->cmp(&b, &a, &r, 0), 0u);
            EXPECT_EQ(sign(r), -c.expect);
            // Holds for the null rows as well: a null equals itself even under ANSI rules.
            EXPECT_EQ(a.strategy->cmp(&a, &a, &r, 0), 0u);
            EXPECT_EQ(r, 0);
            a.strategy->destroy(&a, 0);
            b.strategy->destroy(&b, 0);
        }
    }
}

// Encodings that cannot hold each other's text meet on QZChar copies, made on
// first use and kept until the next write.
TEST(Vx4StringCompare, ForeignEncodingsMeetOnTheirQZCharCopies) {
    Vx4StringWorld world;
    _VX4String a = textStr(world, kLatin1, V, 64, "caf\xe9");
    _VX4String b = textStr(world, QZ_CEI_EBCDIC37, V, 64, "\x83\x81\x86");  // "caf"
    int64_t r = 0;
    // Blank padding sets a blank against the accented last letter of a, so a is the greater one.
    EXPECT_EQ(a.strategy->cmp(&a, &b, &r, 0), 0u);
    EXPECT_GT(r, 0);
    EXPECT_EQ(a.flags & VX4S_F_CACHE_VALID, VX4S_F_CACHE_VALID);
    EXPECT_EQ(b.flags & VX4S_F_CACHE_VALID, VX4S_F_CACHE_VALID);
    // The same pointer after a second comparison shows that the copy was kept where it is.
    const QZChar *copy = a.cache;
    EXPECT_EQ(a.strategy->cmp(&a, &b, &r, 0), 0u);
    EXPECT_EQ(a.cache, copy);
    // The write must drop the copy of the old text: a stale one would still hold the accented
    // letter, and the next result would be above 0 instead of 0.
    EXPECT_EQ(a.strategy->charToStr("caf", 3, kLatin1, &a), 0u);
    EXPECT_EQ(a.strategy->cmp(&a, &b, &r, 0), 0u);
    EXPECT_EQ(r, 0);
    // Case ignored on request.
    _VX4String u = textStr(world, QZ_CEI_EBCDIC37, V, 64, "\xc3\xc1\xc6");  // "CAF"
    // Without the flag the two cases differ; which of them sorts first is left open.
    EXPECT_EQ(a.strategy->cmp(&a, &u, &r, 0), 0u);
    EXPECT_NE(r, 0);
    EXPECT_EQ(a.strategy->cmp(&a, &u, &r, QZ_NLS_IGNORE_CASE), 0u);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(world.messages.take().empty());
    for (_VX4String *s : {&a, &b, &u}) s->strategy->destroy(s, 0);
}

TEST(Vx4StringLike, PatternsWithEscapeInEveryEncodingAndAcross) {
    struct Case {
        std::u32string text, pattern;
        bool escape;  // '\' as the escape
        bool match;
    } cases[] = {
        {U"abc", U"a%", false, true},
        {U"abc", U"a_c", false, true},
        {U"abc", U"a_", false, false},
        {U"a%c", U"a\\%c", true, true},
        {U"abc", U"a\\%c", true, false},
        {U"a_c", U"a\\_c", true, true},
        {U"\u00e9t\u00e9", U"_t%", false, true},
        {U"", U"", false, true},
        {U"", U"%", false, true},
        {U"x", U"", false, false},
    };
    // Encodings of the text and of the pattern. The last two pairs differ, so the match has to
    // work across encodings.
    struct Enc {
        int32_t text, pattern;
    } pairs[] = {{kLatin1, kLatin1}, {kUtf8, kUtf8}, {kQZChar, kQZChar}, {kUtf8, kLatin1}, {kLatin1, kQZChar}};
    for (const Enc &e : pairs) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << e.text << "/" << e.pattern << " '" << enc(kUtf8, c.text) << "' like '"
                                            << enc(kUtf8, c.pattern) << "'");
            Vx4StringWorld world;
            _VX4String s = textStr(world, e.text, V, 64, enc(e.text, c.text));
            _VX4String p = textStr(world, e.pattern, V, 64, enc(e.pattern, c.pattern));
            // The escape shares the pattern's encoding. It is built for every row but passed only
            // where the row asks for it, since a null pointer means that no character escapes.
            _VX4String x = textStr(world, e.pattern, V, 8, enc(e.pattern, U"\\"));
            // Neither answer is 7, so a result left unwritten fails the check below.
            uint8_t m = 7;
            EXPECT_EQ(s.strategy->like(&s, &p, c.escape ? &x : nullptr, &m), 0u);
            EXPECT_EQ(m, c.match ? 1 : 0);
            EXPECT_TRUE(world.messages.take().empty());
            for (_VX4String *v : {&s, &p, &x}) v->strategy->destroy(v, 0);
        }
    }
}

TEST(Vx4StringLike, MissingPatternAndBadEscapeAreReported) {
    Vx4StringWorld world;
    _VX4String s = textStr(world, kUtf8, V, 64, "abc");
    _VX4String p = textStr(world, kUtf8, V, 64, "a\\");
    _VX4String x = textStr(world, kUtf8, V, 8, "\\");
    uint8_t m = 7;
    // Both calls are refused with the same status, but the pair leaves one message, not two.
    EXPECT_EQ(s.strategy->like(&s, nullptr, nullptr, &m), QZ_E_INVALID);
    EXPECT_EQ(s.strategy->like(nullptr, &p, nullptr, &m), QZ_E_INVALID);
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{reported(VX4STR_E_INVALID_ARG_MSG)});
    // A pattern ending in the escape is the manager's invalid argument.
    EXPECT_EQ(s.strategy->like(&s, &p, &x, &m), QZ_E_INVALID);
    // The failed match still writes its result: the 7 from above is replaced by "no match".
    EXPECT_EQ(m, 0);
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{reported(VX4STR_E_INVALID_ARG_MSG)});
    for (_VX4String *v : {&s, &p, &x}) v->strategy->destroy(v, 0);
}

// Equality after normalisation, so the two code points e and U+0301 equal the single U+00E9, also
// across encodings. Unlike cmp, it does not pad with blanks. A null equals another null but not an
// empty string.
TEST(Vx4StringNormEqual, CanonicalFormsMeetAndNullsFollowTheirOwnRule) {
    struct Case {
        int32_t ceiA, ceiB;
        Side a, b;
        uint8_t expect;
    } cases[] = {
        {kUtf8, kUtf8, {false, V, U"e\u0301"}, {false, V, U"\u00e9"}, 1},
        {kQZChar, kUtf8, {false, V, U"e\u0301"}, {false, V, U"\u00e9"}, 1},
        {kLatin1, kUtf8, {false, V, U"\u00e9"}, {false, V, U"e\u0301"}, 1},
        {kUtf8, kUtf8, {false, V, U"ab"}, {false, V, U"ab "}, 0},  // blanks count here
        {kUtf8, kUtf8, {true, V, U""}, {true, V, U""}, 1},
        {kUtf8, kUtf8, {true, V, U""}, {false, V, U""}, 0},
        {kUtf8, kUtf8, {false, V, U""}, {true, V, U""}, 0},
        {kLatin1, kLatin1, {false, V, U""}, {false, V, U""}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ceiA << "/" << c.ceiB << " '" << enc(kUtf8, c.a.text) << "' '"
                                        << enc(kUtf8, c.b.text) << "'");
        Vx4StringWorld world;
        // Each side is built in its own encoding; the call goes through the strategy of a, so the
        // rows also cover different strategies on the left.
        _VX4String a = side(world, c.ceiA, c.a), b = side(world, c.ceiB, c.b);
        uint8_t eq = 7;
        EXPECT_EQ(a.strategy->normEqual(&a, &b, &eq), 0u);
        EXPECT_EQ(eq, c.expect);
        EXPECT_EQ(a.strategy->normEqual(&a, &a, &eq), 0u);
        EXPECT_EQ(eq, 1);
        a.strategy->destroy(&a, 0);
        b.strategy->destroy(&b, 0);
    }
}

}  // namespace
