// Concatenation (whole and trimmed), repetition and lists with a separator,
// in a single-byte, a multi-byte and the QZChar encoding: null rules, cutting,
// padding, a target that is one of its own operands, and huge counts.
#include "vx4s_ops.h"

#include <qzed_exec.h>

#include <cstdint>
#include <string>

namespace {

// Flags value of a VARCHAR; a target with flags 0 is a CHAR, filled with blanks up to its length.
constexpr uint32_t V = VX4S_F_VARYING;

// One input in code points, encoded anew for each encoding under test; the text is not read when
// null is set.
struct Operand {
    bool null;
    std::u32string text;
};

// Operands are VARCHARs of 64 bytes, which is room for 16 characters even at 4 bytes each, so the
// table texts fit uncut and any cutting seen in a result comes from the target.
_VX4String operand(Vx4StringWorld &w, int32_t cei, const Operand &o) {
    return o.null ? nullStr(w, cei, V, 64) : textStr(w, cei, V, 64, enc(cei, o.text));
}

// The rows pin the null rule: a null operand adds nothing, and the result is null only when both
// are. A CHAR target turns even that into blanks. trimCat strips blanks at both ends of each
// operand before joining, so "  a  " and " b " give "ab", and operands of blanks alone give an
// empty string, not a null.
TEST(Vx4StringConcat, CatAndTrimCatInEveryEncoding) {
    struct Case {
        bool trimmed;
        Operand a, b;
        uint32_t targetFlags;
        int64_t chars;  // capacity of the target in characters
        bool null;      // the result is null
        std::u32string expect;
    } cases[] = {
        {false, {false, U"ab"}, {false, U"cd"}, V, 10, false, U"abcd"},
        {false, {false, U"ab"}, {true, U""}, V, 10, false, U"ab"},
        {false, {true, U""}, {false, U"cd"}, V, 10, false, U"cd"},
        {false, {true, U""}, {true, U""}, V, 10, true, U""},
        {false, {true, U""}, {true, U""}, 0, 4, false, U"    "},  // CHAR under ZOR rules: blanks
        {false, {false, U"ab"}, {false, U"cd"}, V, 3, false, U"abc"},
        {false, {false, U"ab"}, {false, U"cd"}, 0, 6, false, U"abcd  "},
        {false, {false, U"\u00e9t\u00e9"}, {false, U"\u00e0"}, V, 10, false, U"\u00e9t\u00e9\u00e0"},
        {false, {false, U""}, {false, U""}, V, 10, false, U""},
        {true, {false, U"  a  "}, {false, U" b "}, V, 10, false, U"ab"},
        {true, {false, U"   "}, {false, U" "}, V, 10, false, U""},
        {true, {false, U" \u00e9 "}, {true, U""}, 0, 3, false, U"\u00e9  "},
        {true, {true, U""}, {true, U""}, V, 3, true, U""},
    };
    for (int32_t cei : kAllCeis) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "encoding " << cei << " trimmed " << c.trimmed << " expect "
                                            << enc(kUtf8, c.expect));
            Vx4StringWorld world;
            _VX4String a = operand(world, cei, c.a), b = operand(world, cei, c.b);
            // The capacity is scaled by the widest character, so a row cuts at the same character
            // everywhere: 3 characters are 12 bytes in UTF-8 and 3 in a single-byte encoding.
            _VX4String t = makeStr(world, cei, c.targetFlags, c.chars * widest(cei));
            QZStatus st = c.trimmed ? t.strategy->trimCat(&a, &b, &t) : t.strategy->cat(&a, &b, &t);
            EXPECT_EQ(st, 0u);
            // A null is told by a length of -1; an empty result has length 0 and goes through the
            // text comparison instead.
            if (c.null) {
                EXPECT_EQ(t.curlen, -1);
            } else {
                EXPECT_EQ(bytesOf(t), enc(cei, c.expect));
            }
            // The operands must come out unchanged, trimCat included: trimming affects what is
            // copied, not the source.
            if (!c.a.null) {
                EXPECT_EQ(bytesOf(a), enc(cei, c.a.text));
            }
            EXPECT_EQ(t.strategy->isValid(&t), 1);
            EXPECT_TRUE(world.messages.take().empty());
            for (_VX4String *s : {&a, &b, &t}) s->strategy->destroy(s, 0);
        }
    }
}

// A multi-byte CHAR or VARCHAR target holds at most its capacity in
// characters, though its byte room holds more one-byte characters.
TEST(Vx4StringConcat, MultiByteResultIsCutAtTheCharacterCountBeforePadding) {
    // Both kinds must give the same three bytes. For the CHAR this means no padding follows,
    // although 9 of its 12 bytes stay free: it already holds its 3 characters.
    for (uint32_t flags : {0u, V}) {
        SCOPED_TRACE(flags);
        Vx4StringWorld world;
        _VX4String a = textStr(world, kUtf8, V, 64, "abcd"), b = textStr(world, kUtf8, V, 64, "efgh");
        _VX4String t = makeStr(world, kUtf8, flags, 12);  // 3 characters
        // The joined text has 8 bytes and would fit the 12 bytes of room, so only a limit counted
        // in characters cuts it to "abc".
        EXPECT_EQ(t.strategy->cat(&a, &b, &t), 0u);
        EXPECT_EQ(bytesOf(t), "abc");
        EXPECT_EQ(t.strategy->isValid(&t), 1);
        // Four copies of "abcd" need 16 bytes, so here both limits are passed and the tighter one,
        // 3 characters, must win.
        EXPECT_EQ(t.strategy->repeat(&a, 3, &t), 0u);
        EXPECT_EQ(bytesOf(t), "abc");
        EXPECT_EQ(t.strategy->isValid(&t), 1);
        // The list form has to keep the same limit as cat and repeat.
        EXPECT_EQ(t.strategy->catVA(&a, &t, nullptr, 0, 1, &b), 0u);
        EXPECT_EQ(bytesOf(t), "abc");
        EXPECT_EQ(t.strategy->isValid(&t), 1);
        EXPECT_TRUE(world.messages.take().empty());
        for (_VX4String *s : {&a, &b, &t}) s->strategy->destroy(s, 0);
    }
}

// A floating target takes its encoding from the operands rather than keeping the one it was made
// with. Here it leaves Latin-1 for QZChar, and further down another one leaves QZChar for UTF-8.
TEST(Vx4StringConcat, FloatingTargetOfTwoForeignEncodingsEndsInQZChar) {
    Vx4StringWorld world;
    _VX4String a = textStr(world, kLatin1, V, 64, "caf\xe9");
    _VX4String b = textStr(world, QZ_CEI_EBCDIC37, V, 64, "\xc1\xc2");  // "AB"
    // The size is in bytes and must also suffice after the change of encoding: 256 bytes hold 64
    // QZChars, and the result needs 6.
    _VX4String t = makeStr(world, kLatin1, V | VX4S_F_FLOATING, 256);
    EXPECT_EQ(t.strategy->cat(&a, &b, &t), 0u);
    EXPECT_EQ(t.cei, kQZChar);
    EXPECT_EQ(bytesOf(t), qz(U"caf\u00e9AB"));
    // Operands one encoding can hold in the other: the first one's wins.
    _VX4String u = textStr(world, kUtf8, V, 64, "x");
    _VX4String f = makeStr(world, kQZChar, V | VX4S_F_FLOATING, 256);
    EXPECT_EQ(f.strategy->cat(&u, &u, &f), 0u);
    EXPECT_EQ(f.cei, kUtf8);
    EXPECT_EQ(bytesOf(f), "xx");
    for (_VX4String *s : {&a, &b, &t, &u, &f}) s->strategy->destroy(s, 0);
}

// The target as one of its operands: its text is read before the write
// grows and overwrites the buffer.
TEST(Vx4StringConcat, TargetThatIsAnOperandKeepsItsTextThroughGrowth) {
    for (int32_t cei : kAllCeis) {
        SCOPED_TRACE(cei);
        Vx4StringWorld world;
        std::u32string piece = U"0123456789abcdef";
        // The declared length is far above what the loop builds, 16 * 64 = 1024 characters or 4096
        // bytes at 4 bytes each, so no cut hides a lost piece.
        _VX4String t = textStr(world, cei, V, 100000, enc(cei, piece));
        _VX4String b = textStr(world, cei, V, 64, enc(cei, U"\u00e9"));
        std::u32string expect = piece;
        for (int i = 0; i < 6; ++i) {  // each round outgrows the buffer
            // Both operands and the target are one string. A failed round would spoil every later
            // expectation, so the test stops at once.
            ASSERT_EQ(t.strategy->cat(&t, &t, &t), 0u);
            expect += expect;
            ASSERT_EQ(bytesOf(t), enc(cei, expect));
        }
        // The new text goes in front of the target's own, so the old bytes end up at another
        // offset and must not be overwritten before they are read.
        EXPECT_EQ(t.strategy->trimCat(&b, &t, &t), 0u);
        EXPECT_EQ(bytesOf(t), enc(cei, U"\u00e9" + expect));
        _VX4String r = textStr(world, cei, V, 100000, enc(cei, U"xy"));
        // The count is of further copies: 999 gives 1000 pieces, the number the loop below builds.
        EXPECT_EQ(r.strategy->repeat(&r, 999, &r), 0u);
        std::u32string many;
        for (int i = 0; i < 1000; ++i) many += U"xy";
        EXPECT_EQ(bytesOf(r), enc(cei, many));
        _VX4String l = textStr(world, cei, V, 100000, enc(cei, U"ab"));
        _VX4String sep = textStr(world, cei, V, 64, enc(cei, U"-"));
        // The target is the first piece and also the last of the list. Both must give the old
        // "ab"; a last piece read after the write had begun could pick up text already joined.
        EXPECT_EQ(l.strategy->catVA(&l, &l, &sep, 0, 2, &b, &l), 0u);
        EXPECT_EQ(bytesOf(l), enc(cei, U"ab-\u00e9-ab"));
        EXPECT_TRUE(world.messages.take().empty());
        for (_VX4String *s : {&t, &b, &r, &l, &sep}) s->strategy->destroy(s, 0);
    }
}

// Every row succeeds: a cut result is not an error and leaves no message.
TEST(Vx4StringRepeat, CopiesAreCutAtTheDeclaredLength) {
    struct Case {
        std::u32string source;
        // Copies added to the first one, so 2 gives three and 0 gives the source itself. In the
        // huge rows the total cannot be computed in 64 signed bits: INT64_MAX / 2 is 2^62 - 1, one
        // more copy makes 2^62, and 2 bytes each make 2^63. The copies therefore have to be
        // limited by the room before any multiplication.
        int64_t count;
        uint32_t flags;
        int64_t chars;
        std::u32string expect;
    } cases[] = {
        {U"ab", 2, V, 20, U"ababab"},
        {U"ab", 0, V, 20, U"ab"},
        {U"abc", 5, V, 7, U"abcabca"},
        {U"", 5, V, 7, U""},
        {U"", 5, 0, 3, U"   "},
        {U"\u00e9a", 1, 0, 6, U"\u00e9a\u00e9a  "},
        // Counts whose copies would overflow any byte arithmetic stop at the room.
        {U"ab", INT64_MAX, V, 5, U"ababa"},
        {U"ab", INT64_MAX / 2, V, 4, U"abab"},
        {U"xyz", (int64_t(1) << 62) + 3, 0, 7, U"xyzxyzx"},
    };
    for (int32_t cei : kAllCeis) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "encoding " << cei << " count " << c.count);
            Vx4StringWorld world;
            _VX4String s = textStr(world, cei, V, 64, enc(cei, c.source));
            _VX4String t = makeStr(world, cei, c.flags, c.chars * widest(cei));
            EXPECT_EQ(t.strategy->repeat(&s, c.count, &t), 0u);
            EXPECT_EQ(bytesOf(t), enc(cei, c.expect));
            // Guards the stored length itself, which an overflowed count could push past the
            // declared one.
            EXPECT_LE(t.curlen, t.maxlen);
            EXPECT_EQ(t.strategy->isValid(&t), 1);
            EXPECT_TRUE(world.messages.take().empty());
            s.strategy->destroy(&s, 0);
            t.strategy->destroy(&t, 0);
        }
    }
}

// Refusal comes before any write, so the old text survives it; a null source is a valid argument
// and does replace the text.
TEST(Vx4StringRepeat, BadArgumentsLeaveTheTargetAndNullSourceMakesItNull) {
    Vx4StringWorld world;
    _VX4String s = textStr(world, kLatin1, V, 64, "ab");
    _VX4String t = textStr(world, kLatin1, V, 64, "keep");
    EXPECT_EQ(t.strategy->repeat(&s, -1, &t), QZ_E_INVALID);
    EXPECT_EQ(t.strategy->repeat(nullptr, 1, &t), QZ_E_INVALID);
    EXPECT_EQ(t.strategy->repeat(&s, 1, nullptr), QZ_E_INVALID);
    EXPECT_EQ(bytesOf(t), "keep");
    // Three calls were refused but two messages are expected: one of the refusals is told by its
    // status alone.
    EXPECT_EQ(world.messages.take(), (std::vector<int64_t>{reported(VX4STR_E_INVALID_ARG_MSG),
                                                           reported(VX4STR_E_INVALID_ARG_MSG)}));
    _VX4String n = nullStr(world, kLatin1, V, 64);
    // A null source gives a null target whatever the count, and the call succeeds.
    EXPECT_EQ(t.strategy->repeat(&n, 3, &t), 0u);
    EXPECT_EQ(t.curlen, -1);
    // Into another encoding, where each copy transcodes.
    _VX4String u = textStr(world, kUtf8, V, 64, "\xc3\xa9!");
    // Ten copies of two characters are cut at 5 bytes, which in Latin-1 are 5 characters, so the
    // result ends after the first half of the third copy. The source takes 3 bytes a copy in
    // UTF-8, so the cut must be counted in the target's encoding.
    _VX4String l = makeStr(world, kLatin1, V, 5);
    EXPECT_EQ(l.strategy->repeat(&u, 9, &l), 0u);
    EXPECT_EQ(bytesOf(l), "\xe9!\xe9!\xe9");
    for (_VX4String *x : {&s, &t, &n, &u, &l}) x->strategy->destroy(x, 0);
}

// A null piece adds neither text nor separator, and neither does one that trimming leaves empty:
// "a", "   ", "b" with both trims give "a-b". A null first piece likewise puts no separator in
// front. The result is null when every piece is. A separator counts against the room, so "abc-d"
// fills 5 characters.
TEST(Vx4StringCatVA, ListsWithSeparatorTrimsAndNullPieces) {
    struct Case {
        Operand first;
        std::vector<Operand> rest;
        bool separator;
        // Trim bits: 1 strips leading blanks, 2 trailing ones, 3 both, on the first piece as on
        // the others. " a " and " b " give "a b " with 1 and " a b" with 2.
        uint32_t flags;
        uint32_t targetFlags;
        int64_t chars;
        bool null;
        std::u32string expect;
    } cases[] = {
        {{false, U"a"}, {{false, U"b"}, {true, U""}, {false, U"c"}}, true, 0, V, 20, false, U"a-b-c"},
        {{false, U"  a "}, {{false, U" b"}}, false, 3, V, 20, false, U"ab"},
        {{false, U" a "}, {{false, U" b "}}, false, 1, V, 20, false, U"a b "},
        {{false, U" a "}, {{false, U" b "}}, false, 2, V, 20, false, U" a b"},
        {{false, U"a"}, {{false, U"   "}, {false, U"b"}}, true, 3, V, 20, false, U"a-b"},
        {{true, U""}, {{true, U""}}, true, 0, V, 20, true, U""},
        {{true, U""}, {{false, U"x"}}, true, 0, V, 20, false, U"x"},
        {{false, U"\u00e9"}, {{false, U"\u00e8"}}, true, 0, 0, 5, false, U"\u00e9-\u00e8  "},
        {{false, U"abc"}, {{false, U"def"}}, true, 0, V, 5, false, U"abc-d"},
        {{false, U"abc"}, {{false, U"def"}}, false, 0, V, 4, false, U"abcd"},
        {{false, U"abc"}, {}, false, 0, V, 4, false, U"abc"},
    };
    for (int32_t cei : kAllCeis) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "encoding " << cei << " expect " << enc(kUtf8, c.expect));
            Vx4StringWorld world;
            _VX4String first = operand(world, cei, c.first);
            std::vector<_VX4String> rest;
            for (const Operand &o : c.rest) rest.push_back(operand(world, cei, o));
            // Room for the longest row, with unused places null. All three are passed each time,
            // and the count tells catVA how many to read; a null pointer within the count would be
            // refused.
            _VX4String *p[3] = {};
            // Addresses are taken once the vector is complete, since push_back may move its
            // elements.
            for (size_t i = 0; i < rest.size(); ++i) p[i] = &rest[i];
            _VX4String sep = textStr(world, cei, V, 8, enc(cei, U"-"));
            _VX4String t = makeStr(world, cei, c.targetFlags, c.chars * widest(cei));
            EXPECT_EQ(t.strategy->catVA(&first, &t, c.separator ? &sep : nullptr, c.flags, int32_t(rest.size()),
                                        p[0], p[1], p[2]),
                      0u);
            if (c.null) {
                EXPECT_EQ(t.curlen, -1);
            } else {
                EXPECT_EQ(bytesOf(t), enc(cei, c.expect));
            }
            EXPECT_EQ(t.strategy->isValid(&t), 1);
            EXPECT_TRUE(world.messages.take().empty());
            for (_VX4String &s : rest) s.strategy->destroy(&s, 0);
            for (_VX4String *s : {&first, &sep, &t}) s->strategy->destroy(s, 0);
        }
    }
}

// Three encodings meet in one list: Latin-1, UTF-8 for the euro sign, which Latin-1 cannot hold,
// and a QZChar separator.
TEST(Vx4StringCatVA, MixedEncodingsMeetInQZCharAndBadListsAreRefused) {
    Vx4StringWorld world;
    _VX4String a = textStr(world, kLatin1, V, 64, "\xe9t\xe9");
    _VX4String b = textStr(world, kUtf8, V, 64, "\xe2\x82\xac");
    _VX4String sep = textStr(world, kQZChar, V, 64, qz(U", "));
    _VX4String t = makeStr(world, kLatin1, V | VX4S_F_FLOATING, 400);
    EXPECT_EQ(t.strategy->catVA(&a, &t, &sep, 0, 1, &b), 0u);
    EXPECT_EQ(t.cei, kQZChar);
    EXPECT_EQ(bytesOf(t), qz(U"\u00e9t\u00e9, \u20ac"));
    // A fixed UTF-8 target takes the pieces transcoded.
    _VX4String u = makeStr(world, kUtf8, V, 400);
    EXPECT_EQ(u.strategy->catVA(&a, &u, &sep, 0, 1, &b), 0u);
    EXPECT_EQ(bytesOf(u), "\xc3\xa9t\xc3\xa9, \xe2\x82\xac");
    EXPECT_TRUE(world.messages.take().empty());

    // The count includes the null pointer, so the list is bad. The cast gives that argument the
    // pointer type of the other list items, which a variable argument list does not convert by
    // itself.
    EXPECT_EQ(u.strategy->catVA(&a, &u, nullptr, 0, 2, &b, static_cast<_VX4String *>(nullptr)), QZ_E_INVALID);
    // Unlike repeat, which leaves its target alone on a bad argument, a bad list makes the target
    // null.
    EXPECT_EQ(u.curlen, -1);
    EXPECT_EQ(u.strategy->catVA(nullptr, &u, nullptr, 0, 0), QZ_E_INVALID);
    EXPECT_EQ(u.strategy->catVA(&a, &u, nullptr, 0, -1), QZ_E_INVALID);
    EXPECT_EQ(u.strategy->catVA(&a, nullptr, nullptr, 0, 0), QZ_E_INVALID);
    // Four calls were refused since the last check, and three of them leave a message.
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>(3, reported(VX4STR_E_INVALID_ARG_MSG)));
    for (_VX4String *s : {&a, &b, &sep, &t, &u}) s->strategy->destroy(s, 0);
}

// Out of memory while a concatenation grows its target long-jumps on the
// owning thread with the target already null; the same block runs on.
struct CatJump {
    Vx4StringWorld *world;
    _VX4String *a, *target;
    uint32_t returned;
};

// Runs under vx4Run, which catches the jump. It holds no object with a destructor, so a jump out
// of it skips no cleanup here.
void catBody(void *arg) {
    auto *j = static_cast<CatJump *>(arg);
    j->returned = j->target->strategy->cat(j->a, j->a, j->target);
}

TEST(Vx4StringConcat, OutOfMemoryJumpsWithTheTargetNull) {
    // The owner of the root gets the error as a jump; any other thread gets it as the status of
    // cat.
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner);
        Vx4StringWorld world;
        onKernelThread([&] {
            if (owner) world.root.own();
            // Only the target draws on the failing pool; the operand is built without it, so the
            // failure hits the growth of the target.
            FailingPool pool(world.program.env.pool);
            _VX4String a = textStr(world, kLatin1, V, 64, "abcdef");
            _VX4String t = textStr(world, kLatin1, V, 1000, "old", &pool.ops);
            // Armed after both strings exist, so that building them cannot use up the failure.
            pool.failAt = 1;
            CatJump j{&world, &a, &t, 0xffffffffu};
            uint32_t jumped = vx4Run(world.exec(), catBody, &j);
            // The error arrives on one path per thread kind: from vx4Run for the owner, from the
            // stored status otherwise.
            EXPECT_EQ(owner ? jumped : j.returned, QZ_E_NOMEM);
            EXPECT_EQ(t.curlen, -1);
            EXPECT_EQ(world.messages.take(), std::vector<int64_t>{reported(QZ_E_NOMEM)});
            // The pool fails once. The retry shows that the target is still usable after the jump
            // and can grow from null.
            EXPECT_EQ(t.strategy->cat(&a, &a, &t), 0u);
            EXPECT_EQ(bytesOf(t), "abcdefabcdef");
            a.strategy->destroy(&a, 0);
            t.strategy->destroy(&t, 0);
        });
    }
}

}  // namespace
