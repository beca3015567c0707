// Trims, justification, case and reversal in a single-byte, a multi-byte and
// the QZChar encoding; a string that is its own target; the null rule.
#include "vx4s_ops.h"

#include <string>

namespace {

// Runs trims, case changes, reversal and justification from one table of source texts and expected
// results, repeated for the three test encodings. The table holds code points; each test encodes
// them for the strings it makes and compares raw bytes afterwards. A small dispatcher turns the
// table's operation into a strategy call, so the same rows serve both a separate target and a
// string that is its own target. Null sources and justification in place have tests of their own,
// since the table can't express them.
constexpr uint32_t V = VX4S_F_VARYING;

enum class Op { Left, Right, Both, Upper, Lower, Reverse, JustifyRight, JustifyLeft, JustifyCenter };

// The strategy is taken from the target, and the source is passed first. Both may be the same
// string.
QZStatus run(Op op, _VX4String *s, _VX4String *t) {
    switch (op) {
        case Op::Left: return t->strategy->leftTrim(s, t);
        case Op::Right: return t->strategy->rightTrim(s, t);
        case Op::Both: return t->strategy->trim(s, t);
        case Op::Upper: return t->strategy->upperCase(s, t);
        case Op::Lower: return t->strategy->lowerCase(s, t);
        case Op::Reverse: return t->strategy->reverse(s, t);
        case Op::JustifyRight: return t->strategy->justify(s, t, 'R');
        case Op::JustifyLeft: return t->strategy->justify(s, t, 'L');
        case Op::JustifyCenter: return t->strategy->justify(s, t, 'C');
    }
    return 0;
}

struct Case {
    Op op;
    std::u32string source;
    uint32_t targetFlags;
    // The target's limit in characters, multiplied by the widest character to get bytes. In UTF-8
    // a limit of 4 gives 16 bytes, yet "abcdef" is still expected to be cut to four characters,
    // because the limit counts characters and not the bytes left over.
    int64_t chars;
    std::u32string expect;
};

// Trimming comes before cutting: "  abcdef" with room for 3 gives "abc". Justifying keeps the
// source's length and only moves its blanks, so the four blanks after "ab" become two on each side
// when centred. Rows with flags 0 have a fixed target and expect blanks up to the full limit.
const Case kCases[] = {
    {Op::Left, U"  ab ", V, 10, U"ab "},
    {Op::Right, U"  ab ", V, 10, U"  ab"},
    {Op::Both, U"  ab ", V, 10, U"ab"},
    {Op::Both, U"    ", V, 10, U""},
    {Op::Both, U"    ", 0, 3, U"   "},
    {Op::Both, U"", V, 10, U""},
    {Op::Both, U" \u00e9t\u00e9 ", V, 10, U"\u00e9t\u00e9"},
    {Op::Left, U"  abcdef", V, 3, U"abc"},
    {Op::Right, U"ab  ", 0, 4, U"ab  "},
    {Op::Upper, U"abc", V, 10, U"ABC"},
    {Op::Upper, U"abcdef", V, 4, U"ABCD"},
    {Op::Upper, U"\u00e9a", 0, 4, U"\u00c9A  "},
    {Op::Lower, U"AbC\u00c9", V, 10, U"abc\u00e9"},
    {Op::Reverse, U"abc", V, 10, U"cba"},
    {Op::Reverse, U"a\u00e9\u20ac", V, 10, U"\u20ac\u00e9a"},
    {Op::Reverse, U"", V, 10, U""},
    {Op::JustifyRight, U"ab  ", V, 10, U"  ab"},
    {Op::JustifyLeft, U"  ab", V, 10, U"ab  "},
    {Op::JustifyCenter, U"ab    ", V, 10, U"  ab  "},
    {Op::JustifyRight, U"a", V, 10, U"a"},
};

TEST(Vx4StringTrimCase, ChangedCopiesInEveryEncoding) {
    for (int32_t cei : kAllCeis) {
        for (const Case &c : kCases) {
            // Latin-1 has no euro sign.
            if (cei == kLatin1 && c.source.find(U'\u20ac') != std::u32string::npos) continue;
            SCOPED_TRACE(testing::Message() << "encoding " << cei << " op " << int(c.op) << " source "
                                            << enc(kUtf8, c.source));
            Vx4StringWorld world;
            // The longest source has 8 characters, 32 bytes as QZChar, so 64 bytes hold every row
            // uncut and any cutting comes from the target.
            _VX4String s = textStr(world, cei, V, 64, enc(cei, c.source));
            _VX4String t = makeStr(world, cei, c.targetFlags, c.chars * widest(cei));
            EXPECT_EQ(run(c.op, &s, &t), 0u);
            EXPECT_EQ(bytesOf(t), enc(cei, c.expect));
            // The operation must leave a separate source untouched.
            EXPECT_EQ(bytesOf(s), enc(cei, c.source));
            EXPECT_EQ(t.strategy->isValid(&t), 1);
            EXPECT_TRUE(world.messages.take().empty());
            s.strategy->destroy(&s, 0);
            t.strategy->destroy(&t, 0);
        }
    }
}

// The piece a trim takes lies in the target's own buffer when the string is
// its own target: it must be read before the buffer is written.
TEST(Vx4StringTrimCase, StringThatIsItsOwnTargetKeepsItsText) {
    for (int32_t cei : kAllCeis) {
        for (const Case &c : kCases) {
            // Rows with a fixed target or a smaller limit are left out: here one string must first
            // hold the whole source and then the result.
            if (c.targetFlags != V || c.chars != 10) continue;
            if (cei == kLatin1 && c.source.find(U'\u20ac') != std::u32string::npos) continue;
            SCOPED_TRACE(testing::Message() << "encoding " << cei << " op " << int(c.op));
            Vx4StringWorld world;
            _VX4String s = textStr(world, cei, V, 10 * widest(cei), enc(cei, c.source));
            EXPECT_EQ(run(c.op, &s, &s), 0u);
            EXPECT_EQ(bytesOf(s), enc(cei, c.expect));
            s.strategy->destroy(&s, 0);
        }
    }
}

TEST(Vx4StringTrimCase, NullSourceGivesANullOrBlankTarget) {
    for (Op op : {Op::Left, Op::Right, Op::Both, Op::Upper, Op::Lower, Op::Reverse, Op::JustifyRight}) {
        SCOPED_TRACE(int(op));
        Vx4StringWorld world;
        _VX4String n = nullStr(world, kUtf8, V, 64);
        _VX4String v = textStr(world, kUtf8, V, 64, "x");
        _VX4String c = textStr(world, kUtf8, 0, 12, "x");
        EXPECT_EQ(run(op, &n, &v), 0u);
        // A length of -1 marks a varying string as null.
        EXPECT_EQ(v.curlen, -1);
        EXPECT_EQ(run(op, &n, &c), 0u);
        // A fixed target can't show null this way and is filled with blanks: 12 bytes at up to 4
        // bytes a character make 3 blanks.
        EXPECT_EQ(bytesOf(c), "   ");
        for (_VX4String *s : {&n, &v, &c}) s->strategy->destroy(s, 0);
    }
}

TEST(Vx4StringTrimCase, JustifyInPlaceLeavesShortTextAlone) {
    Vx4StringWorld world;
    _VX4String s = textStr(world, kLatin1, V, 64, "ab   ");
    EXPECT_EQ(s.strategy->justifySelf(&s, 'R'), 0u);
    EXPECT_EQ(bytesOf(s), "   ab");
    _VX4String one = textStr(world, kLatin1, V, 64, " ");
    // A manager call would fail on this mode's text only if it were made.
    EXPECT_EQ(one.strategy->justifySelf(&one, 'R'), 0u);
    EXPECT_EQ(bytesOf(one), " ");
    s.strategy->destroy(&s, 0);
    one.strategy->destroy(&one, 0);
}

}  // namespace
