// Assigning into a string: copies, moves and transcodings across a
// single-byte, a multi-byte and the QZChar encoding into CHAR and VARCHAR
// targets; cutting, padding, the null rule, floating targets, fatal
// transcoding failures, string-to-string copies and numbers as text.
#include "vx4s_fixture.h"

#include <vx4s_internal.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Drives strings through the strategy table they carry and checks the bytes, the length, the
// validity and the reported messages afterwards. Two tests feed tables of cases to one shared
// check, which builds a fresh world and string per case; the others set up their strings by hand.
// Lengths are in bytes throughout, and a current length of -1 stands for null. Calls go through
// the strategy the string holds at that moment, since an assignment to a floating string can
// replace it. Each string is destroyed before its world goes away.
int64_t msg(uint32_t code) { return int64_t(int32_t(code)); }

std::string bytesOf(const _VX4String &s) {
    // Null (-1) and empty (0) both come out as an empty text here, so a test that must tell them
    // apart has to compare curlen as well.
    return s.curlen > 0 ? std::string(static_cast<const char *>(s.s), size_t(s.curlen)) : std::string();
}

// Takes the characters as they lie in memory, four bytes each in the byte order of the host, which
// is how a QZChar string stores them.
std::string qz(const std::u32string &t) { return std::string(reinterpret_cast<const char *>(t.data()), t.size() * 4); }

struct AssignCase {
    const char *what;
    std::string source;  // bytes; an empty cei-less case never occurs
    int32_t sourceCei;
    bool nullSource;
    int32_t targetCei;
    uint32_t flags;      // VARCHAR or CHAR
    uint32_t rootFlags;
    // In bytes, although cutting and padding count characters. A UTF-8 or QZChar character claims
    // four bytes of it and a Latin-1 character one, so 12 holds three UTF-8 characters however
    // short they are.
    int64_t maxlen;
    int64_t curlen;      // -1: null
    std::string expect;
};

// Assigns the case's source into a fresh string of the target's kind: the
// result, its validity, and no message (cutting is silent).
void expectAssigned(const AssignCase &c) {
    Vx4StringWorld world(c.rootFlags);
    _VX4String t;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), c.targetCei, nullptr, nullptr, 0, c.maxlen, 0, c.flags,
                         VX4S_INIT_NULL, &t),
              0u);
    // The length alone marks a null source. An empty source has length 0 and is a value, so the
    // two take different paths even though both have no bytes.
    int64_t length = c.nullSource ? -1 : int64_t(c.source.size());
    EXPECT_EQ(t.strategy->charToStr(c.source.data(), length, c.sourceCei, &t), 0u);
    EXPECT_EQ(t.curlen, c.curlen);
    EXPECT_EQ(bytesOf(t), c.expect);
    EXPECT_EQ(t.strategy->isValid(&t), 1);
    EXPECT_TRUE(world.messages.take().empty());
    t.strategy->destroy(&t, 0);
}

// A null source makes a VARCHAR target null. A CHAR target becomes all blanks, or null when the
// root block carries QZED_XF_ANSI. For the cut, 12 bytes of UTF-8 allow three characters, so a, ä
// and € stay with 1 + 2 + 3 = 6 bytes and b is dropped. For the padding, 20 bytes allow five
// characters, so the four characters in 7 bytes get one blank and end at 8 bytes, not 20.
TEST(Vx4StringAssign, TextIsCutAtACharacterBoundaryPaddedAndNulledByEncoding) {
    const std::string utf8 = "a\xc3\xa4\xe2\x82\xac" "b";  // a ä € b: 4 characters, 7 bytes
    const AssignCase cases[] = {
        {"same, fits", "abc", kLatin1, false, kLatin1, VX4S_F_VARYING, 0, 10, 3, "abc"},
        {"same, padded", "abc", kLatin1, false, kLatin1, 0, 0, 10, 10, "abc       "},
        {"same, cut", "abcdefghijkl", kLatin1, false, kLatin1, VX4S_F_VARYING, 0, 10, 10, "abcdefghij"},
        {"utf8 cut at 3 characters", utf8, kUtf8, false, kUtf8, VX4S_F_VARYING, 0, 12, 6, "a\xc3\xa4\xe2\x82\xac"},
        {"utf8 padded to 5 characters", utf8, kUtf8, false, kUtf8, 0, 0, 20, 8, utf8 + " "},
        {"utf8 to latin1", "a\xc3\xa4" "b", kUtf8, false, kLatin1, VX4S_F_VARYING, 0, 10, 3, "a\xe4" "b"},
        {"utf8 to latin1 char, cut", "a\xc3\xa4" "bcd", kUtf8, false, kLatin1, 0, 0, 3, 3, "a\xe4" "b"},
        {"latin1 to utf8", "a\xe4", kLatin1, false, kUtf8, VX4S_F_VARYING, 0, 8, 3, "a\xc3\xa4"},
        {"utf8 to qzchar char", "a\xc3\xa4", kUtf8, false, kQZChar, 0, 0, 12, 12, qz(U"a\u00e4 ")},
        {"qzchar to utf8, cut", qz(U"xyz\u20ac"), kQZChar, false, kUtf8, VX4S_F_VARYING, 0, 8, 2, "xy"},
        {"qzchar to latin1 char", qz(U"\u00e4b"), kQZChar, false, kLatin1, 0, 0, 4, 4, "\xe4" "b  "},
        {"qzchar to qzchar varchar", qz(U"\u20acb"), kQZChar, false, kQZChar, VX4S_F_VARYING, 0, 40, 8,
         qz(U"\u20acb")},
        {"null into varchar", "", kLatin1, true, kUtf8, VX4S_F_VARYING, 0, 8, -1, ""},
        {"null into char, ZOR", "", kUtf8, true, kLatin1, 0, 0, 4, 4, "    "},
        {"null into char, ANSI", "", kUtf8, true, kUtf8, 0, QZED_XF_ANSI, 8, -1, ""},
        {"empty into char", "", kLatin1, false, kLatin1, 0, 0, 3, 3, "   "},
    };
    for (const AssignCase &c : cases) {
        SCOPED_TRACE(c.what);
        expectAssigned(c);
    }
}

// Bytes of a wide encoding that end inside a code unit: the piece is no
// character and stays out, so the text and its padding keep to whole units.
TEST(Vx4StringAssign, PieceOfACodeUnitAtTheEndIsLeftOut) {
    // The sources are built with an explicit length because they contain zero bytes, at which a
    // plain literal would end. Five bytes "A\0\0\0B" are one whole QZChar and one stray byte: the
    // CHAR target of 16 bytes takes the A and three blanks. Three bytes "AB\0" do not fill one
    // unit, so that result is empty with length 0, not null. In UTF-16 a unit has two bytes, so
    // three bytes leave two.
    const int32_t kUtf16LE = QZ_CEI_UTF16LE;
    const AssignCase cases[] = {
        {"qzchar char", std::string("A\0\0\0B", 5), kQZChar, false, kQZChar, 0, 0, 16, 16, qz(U"A   ")},
        {"qzchar varchar", std::string("A\0\0\0B\0\0", 7), kQZChar, false, kQZChar, VX4S_F_VARYING, 0, 16, 4,
         qz(U"A")},
        {"qzchar floating", std::string("AB\0", 3), kQZChar, false, kLatin1, VX4S_F_VARYING | VX4S_F_FLOATING, 0,
         16, 0, ""},
        {"utf16 varchar", std::string("a\0b", 3), kUtf16LE, false, kUtf16LE, VX4S_F_VARYING, 0, 16, 2,
         std::string("a\0", 2)},
    };
    for (const AssignCase &c : cases) {
        SCOPED_TRACE(c.what);
        expectAssigned(c);
    }
}

TEST(Vx4StringAssign, FloatingTargetTakesTheSourceEncodingAndKeepsTheBytes) {
    Vx4StringWorld world;
    _VX4String t;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kQZChar, nullptr, nullptr, 0, 40, 0,
                         VX4S_F_VARYING | VX4S_F_FLOATING, VX4S_INIT_NULL, &t),
              0u);
    // The target starts as QZChar but takes over the encoding of the source, so the three bytes
    // arrive unchanged instead of growing to two characters of four bytes.
    EXPECT_EQ(t.strategy->charToStr("a\xc3\xa4", 3, kUtf8, &t), 0u);
    EXPECT_EQ(t.cei, kUtf8);
    // The strategy has to match the encoding the string now has. Code that kept the strategy
    // pointer from before a floating assignment could work with the wrong one.
    EXPECT_EQ(t.strategy, &gVX4StrStrategyMBCS);
    EXPECT_EQ(bytesOf(t), "a\xc3\xa4");
    t.strategy->destroy(&t, 0);
}

TEST(Vx4StringAssign, TextFromTheTargetsOwnBufferSurvivesItsGrowth) {
    Vx4StringWorld world;
    _VX4String t;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kUtf8, nullptr, nullptr, 0, 1000, 0, VX4S_F_VARYING, 0,
                         &t),
              0u);
    // Makes room for 16 bytes so that the text can be written straight into the string's own
    // buffer. The current length is not set by this write; the next call passes the length itself.
    ASSERT_EQ(t.strategy->growBL(&t, 16, 0), 0u);
    std::memcpy(t.s, "\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4", 16);
    // The same bytes read as Latin-1: 16 characters of 2 UTF-8 bytes each.
    EXPECT_EQ(t.strategy->charToStr(t.s, 16, kLatin1, &t), 0u);
    // The result takes 32 bytes, twice the room asked for above, while its source lies in the
    // buffer being replaced. Releasing or overwriting that buffer before the source is read would
    // spoil the text. The maximum of 1000 bytes allows 250 characters, so nothing is cut.
    std::string expect;
    for (int i = 0; i < 16; ++i) expect += "\xc3\xa4";
    EXPECT_EQ(bytesOf(t), expect);
    t.strategy->destroy(&t, 0);
}

// Carries the arguments and the result through the single pointer that vx4Run hands to its body.
// The result has to live outside the body, because a jump abandons the body's own variables.
struct Unmappable {
    Vx4StringWorld *world;
    _VX4String *target;
    uint32_t returned;
    int reachedEnd;
};

void unmappableBody(void *p) {
    auto *u = static_cast<Unmappable *>(p);
    u->returned = u->target->strategy->charToStr("a\xe2\x82\xac", 4, kUtf8, u->target);  // "€" has no Latin-1 form
    u->reachedEnd = 1;
}

// Mode 0 makes the character fatal: the target becomes null and the error is reported. Mode 1
// keeps the text and reports a warning, and mode 2 keeps it silently. The length 2 in the last two
// modes is the a plus one byte in place of the €. The owner flag changes only how the fatal status
// travels: by a jump on the owning thread, as a return value otherwise.
TEST(Vx4StringAssign, UntranscodableCharacterFollowsTheTranscodeErrorMode) {
    struct Case {
        uint32_t mode;
        bool owner;
        uint32_t status;  // delivered by the jump (owner, fatal) or returned
        int64_t curlen;
        std::vector<int64_t> messages;
    } cases[] = {
        {0, true, VX4STR_E_TRANSCODE, -1, {msg(VX4STR_E_TRANSCODE)}},
        {0, false, VX4STR_E_TRANSCODE, -1, {msg(VX4STR_E_TRANSCODE)}},
        {1, true, 0, 2, {msg(VX4STR_E_TRANSCODE_WARN)}},
        {2, true, 0, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " owner " << c.owner);
        Vx4StringWorld world;
        world.program.env.transcodeErrorMode = c.mode;
        // Ownership is recorded from the current kernel thread, so own() and the assignment have
        // to run on the same one. A failed ASSERT in here leaves only this lambda, and the loop
        // goes on with the next case.
        onKernelThread([&] {
            if (c.owner) world.root.own();
            _VX4String t;
            ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 10, 0,
                                 VX4S_F_VARYING, 0, &t),
                      0u);
            Unmappable u{&world, &t, 0, 0};
            uint32_t jumped = vx4Run(world.exec(), unmappableBody, &u);
            // After a jump the assignment in the body never finished, so u.returned still holds
            // its initial 0 and the status comes from vx4Run. In the other cases the call came
            // back normally and its own return value counts.
            EXPECT_EQ(c.owner && c.status != 0 ? jumped : u.returned, c.status);
            EXPECT_EQ(t.curlen, c.curlen);
            EXPECT_EQ(world.messages.take(), c.messages);
            // The same block assigns again afterwards.
            EXPECT_EQ(t.strategy->charToStr("ok", 2, kLatin1, &t), 0u);
            EXPECT_EQ(bytesOf(t), "ok");
            t.strategy->destroy(&t, 0);
        });
    }
}

TEST(Vx4StringAssign, CopyAndTranscodeBetweenStrings) {
    Vx4StringWorld world;
    _VX4String a, b, f;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kUtf8, nullptr, nullptr, 0, 40, 0, VX4S_F_VARYING, 0, &a),
              0u);
    ASSERT_EQ(a.strategy->charToStr("x\xc3\xa4y", 4, kUtf8, &a), 0u);
    // A CHAR target of five Latin-1 bytes. The three characters of the source shrink from four
    // UTF-8 bytes to three, and two blanks fill the rest.
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 5, 0, 0, 0, &b), 0u);
    // Both copy and transcode are called through the strategy of the target and take the source
    // first.
    EXPECT_EQ(b.strategy->copy(&a, &b), 0u);
    EXPECT_EQ(bytesOf(b), "x\xe4y  ");
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 40, 0,
                         VX4S_F_VARYING | VX4S_F_FLOATING, 0, &f),
              0u);
    // The target is floating, so it ends up in the encoding asked for and not in its initial
    // Latin-1.
    EXPECT_EQ(f.strategy->transcode(&a, kQZChar, &f), 0u);
    EXPECT_EQ(f.cei, kQZChar);
    EXPECT_EQ(bytesOf(f), qz(U"x\u00e4y"));
    // Source and target are the same string here. The returned status and the reported message are
    // different codes, so both are checked.
    EXPECT_EQ(f.strategy->transcode(&f, kUtf8, &f), QZ_E_INVALID);  // no transcoding in place
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{msg(VX4STR_E_INVALID_ARG_MSG)});
    _VX4String c;
    // The new string is given no encoding or maximum of its own; it is set up from b and holds the
    // same padded text.
    ASSERT_EQ(VX4StrInitCopy(&world.program.env, world.exec(), nullptr, nullptr, 0, &b, &c), 0u);
    EXPECT_EQ(bytesOf(c), "x\xe4y  ");
    for (_VX4String *s : {&a, &b, &f, &c}) s->strategy->destroy(s, 0);
}

TEST(Vx4StringAssign, NumbersAndMissingValuesAsText) {
    for (uint32_t rootFlags : {0u, QZED_XF_ANSI}) {
        Vx4StringWorld world(rootFlags);
        bool ansi = rootFlags != 0;
        _VX4String t;
        ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 40, 0, VX4S_F_VARYING,
                             0, &t),
                  0u);
        // Checks the status of the call and turns null into a marker that no number prints as, so
        // null cannot pass for an empty text.
        auto text = [&](QZStatus st) {
            EXPECT_EQ(st, 0u);
            return t.curlen < 0 ? std::string("<null>") : bytesOf(t);
        };
        double special;  // the missing value .A: code 3, stored negated in bits 40-47
        // The byte for -3 is 0xFD, so the bits become 0x7ff8fd0000000000. That is still a NaN, and
        // the code sits in its payload. Copying the bytes keeps the payload as it is.
        uint64_t bits = 0x7ff8000000000000ull | (uint64_t(uint8_t(-3)) << 40);
        std::memcpy(&special, &bits, sizeof special);
        EXPECT_EQ(text(t.strategy->floatToStr(1.5, 0, &t)), "1.5");
        // A missing value can come in two ways. As an indicator, -88 prints as "." and -62 as "Z",
        // but both turn to null under ANSI. As a NaN payload with indicator 0, further down, it
        // prints its letter in both modes. The indicator -1 is plain null in both.
        EXPECT_EQ(text(t.strategy->floatToStr(0, -88, &t)), ansi ? "<null>" : ".");
        EXPECT_EQ(text(t.strategy->floatToStr(0, -62, &t)), ansi ? "<null>" : "Z");
        EXPECT_EQ(text(t.strategy->floatToStr(std::nan(""), 0, &t)), ".");  // an ordinary NaN
        EXPECT_EQ(text(t.strategy->floatToStr(special, 0, &t)), "A");
        EXPECT_EQ(text(t.strategy->intToStr(-42, 0, &t)), "-42");
        EXPECT_EQ(text(t.strategy->intToStr(7, -1, &t)), "<null>");
        EXPECT_TRUE(world.messages.take().empty());
        t.strategy->destroy(&t, 0);
    }
}

}  // namespace
