// VX4 strings: the tables, the initialisers, and upkeep (growth, padding,
// null assignment, fitting, estimates, encoding change, destroy) across a
// single-byte, a multi-byte and the QZChar encoding.
#include "vx4s_fixture.h"

#include <cstring>
#include <string>

namespace {

using Op = void *;

// Treats the table as an array of pointer-sized entries, so an index in the slot test is a
// member's place in declaration order. This works only while the table holds nothing but pointers.
const Op *slots(const VX4StrStrategy &t) { return reinterpret_cast<const Op *>(&t); }

// Null (-1) and empty (0) both come back as an empty string, so a test that must tell them apart
// also has to check curlen.
std::string bytesOf(const _VX4String &s) {
    return s.curlen > 0 ? std::string(static_cast<const char *>(s.s), size_t(s.curlen)) : std::string();
}

// Answers 0 to 5 in the order of the array in the test below; a value added to one side needs its
// partner at the same index on the other.
extern "C" size_t vx4sLayoutC(int which);

TEST(Vx4StringTables, CAndCppSeeOneLayout) {
    // Offsets are compared as well as sizes, because members in a different order can still add up
    // to the same size.
    const size_t cpp[] = {sizeof(_VX4String), offsetof(_VX4String, strategy), sizeof(VX4StrStrategy),
                          offsetof(VX4StrStrategy, charToStr), sizeof(VX4StringContext),
                          offsetof(VX4StringContext, pipelines)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(vx4sLayoutC(i), cpp[i]) << i;
}

TEST(Vx4StringTables, EverySlotIsFilledAndTheTablesDifferOnlyWhereTheWidthMatters) {
    const Op *sb = slots(gVX4StrStrategySBCS), *mb = slots(gVX4StrStrategyMBCS);
    for (int i = 0; i < 59; ++i) {
        SCOPED_TRACE(i);
        // These four slots must be null in both tables and the other 55 filled. The numbers are
        // positions, so a member inserted in the middle of the table shifts them.
        bool empty = i == 17 || i == 40 || i == 45 || i == 46;
        EXPECT_EQ(sb[i] == nullptr, empty);
        EXPECT_EQ(mb[i] == nullptr, empty);
        // Empty slots compare equal as two nulls, so only three filled slots may hold a different
        // function in each table.
        bool differs = i == 0 || i == 2 || i == 22;
        EXPECT_EQ(sb[i] != mb[i], differs);
    }
}

// A declared string of one encoding, null assigned at creation.
struct NullCase {
    int32_t cei;
    uint32_t flags;     // VARCHAR or CHAR
    uint32_t rootFlags; // ANSI or ZOR rules
    // Counted in bytes, not characters: 40 gives a UTF-8 string room for 10 characters of up to
    // four bytes, and 12 gives a QZChar string room for 3.
    int64_t maxlen;
    int64_t curlen;     // after null assignment
    // Also nullptr for the QZChar CHAR case, although that one holds 12 bytes; its content is
    // compared as characters further down.
    const char *bytes;  // the bytes held (nullptr: none)
    bool singleByte;
};

// A null VARCHAR has length -1 under either set of rules. A null CHAR has -1 under ANSI rules, but
// under ZOR rules it is filled with blanks and so is no longer null.
TEST(Vx4StringInit, NullAssignmentFollowsTheNullRuleInEveryEncoding) {
    const std::string qzBlanks(12, '\0');
    const NullCase cases[] = {
        {kLatin1, VX4S_F_VARYING, 0, 10, -1, nullptr, true},
        {kLatin1, 0, QZED_XF_ANSI, 10, -1, nullptr, true},
        {kLatin1, 0, 0, 10, 10, "          ", true},
        {kUtf8, VX4S_F_VARYING, 0, 40, -1, nullptr, false},
        {kUtf8, 0, QZED_XF_ANSI, 40, -1, nullptr, false},
        {kUtf8, 0, 0, 40, 10, "          ", false},  // one blank per character of capacity
        {kQZChar, VX4S_F_VARYING, 0, 12, -1, nullptr, false},
        {kQZChar, 0, QZED_XF_ANSI, 12, -1, nullptr, false},
        {kQZChar, 0, 0, 12, 12, nullptr, false},
    };
    for (const NullCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "cei " << c.cei << " flags " << c.flags << " root " << c.rootFlags);
        Vx4StringWorld world(c.rootFlags);
        ASSERT_NE(world.context, nullptr);
        _VX4String s;
        // The text buffer, its current length, the declared length and the buffer's size are
        // passed in that order. With no buffer given, the blanks of a CHAR need storage that the
        // string obtains itself.
        ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), c.cei, nullptr, nullptr, 0, c.maxlen, 0, c.flags,
                             VX4S_INIT_NULL, &s),
                  0u);
        EXPECT_EQ(s.curlen, c.curlen);
        EXPECT_EQ(s.strategy, c.singleByte ? &gVX4StrStrategySBCS : &gVX4StrStrategyMBCS);
        EXPECT_EQ((s.flags & VX4S_F_SINGLE_BYTE) != 0, c.singleByte);
        EXPECT_EQ((s.flags & VX4S_F_ANSI) != 0, (c.rootFlags & QZED_XF_ANSI) != 0);
        if (c.bytes != nullptr) {
            EXPECT_EQ(bytesOf(s), c.bytes);
        }
        // The length check keeps the two null QZChar cases out, since they have no characters to
        // read. The remaining 12 bytes are three blanks of four bytes each.
        if (c.cei == kQZChar && c.curlen > 0) {
            const QZChar *q = static_cast<const QZChar *>(s.s);
            EXPECT_EQ(std::u32string(q, 3), U"   ");
        }
        EXPECT_EQ(s.strategy->isValid(&s), 1);
        EXPECT_EQ(s.strategy->destroy(&s, 0), 0u);
        EXPECT_TRUE(world.messages.take().empty());
    }
}

TEST(Vx4StringInit, TemporaryIsANullFloatingQZCharVarchar) {
    Vx4StringWorld world;
    _VX4String s;
    ASSERT_EQ(VX4StrInitTemp(&world.program.env, world.exec(), nullptr, nullptr, 0, &s), 0u);
    EXPECT_EQ(s.curlen, -1);
    EXPECT_EQ(s.maxlen, 0x7fffffff);
    EXPECT_EQ(s.cei, kQZChar);
    // Both flags are compared together, so the check fails if either one is absent.
    EXPECT_EQ(s.flags & (VX4S_F_VARYING | VX4S_F_FLOATING), VX4S_F_VARYING | VX4S_F_FLOATING);
    EXPECT_EQ(s.pool, world.program.env.pool);
    s.strategy->destroy(&s, 0);
}

TEST(Vx4StringInit, BadEncodingIsReportedAndTheStringCanStillBeDestroyed) {
    Vx4StringWorld world;
    for (int32_t cei : {-1, 249, 1000}) {
        _VX4String s;
        EXPECT_EQ(VX4StrInit(&world.program.env, world.exec(), cei, nullptr, nullptr, 0, 10, 0, VX4S_F_VARYING, 0, &s),
                  VX4STR_E_BAD_CEI);
        // The failed call still sets a strategy, so a caller may run its usual destroy without
        // first looking at the status.
        EXPECT_EQ(s.strategy, &gVX4StrStrategyMBCS);
        EXPECT_EQ(s.strategy->destroy(&s, 0), 0u);
        // The messages are signed 64-bit numbers. Going through int32_t extends the sign, so a
        // code with its top bit set is compared as a negative number.
        EXPECT_EQ(world.messages.take(), std::vector<int64_t>{int64_t(int32_t(VX4STR_E_BAD_CEI))});
    }
}

TEST(Vx4StringInit, AdoptingOutsideDataCutsAtTheCapacityAndPads) {
    Vx4StringWorld world;
    // "ä" is two bytes in UTF-8: 5 characters, 7 bytes, into a CHAR of 4 characters (16 bytes).
    char text[32] = "\xc3\xa4" "bc\xc3\xa4" "d";
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kUtf8, nullptr, text, 7, 16, sizeof text, 0,
                         VX4S_INIT_ADOPT, &s),
              0u);
    // Four characters (6 bytes) are kept, then no blank is missing: 4 characters of capacity.
    EXPECT_EQ(bytesOf(s), std::string("\xc3\xa4" "bc\xc3\xa4"));
    // The cached length counts characters, here 4, while curlen counts the 6 bytes they take.
    EXPECT_EQ(s.cachelen, 4);
    // A floating single-byte VARCHAR with a length beyond its buffer is reported, not changed.
    _VX4String f;
    char small[4] = {'a', 'b', 'c', 'd'};
    // The length 9 is within the declared 10 but beyond the 4 bytes of the buffer, so it is the
    // buffer's size that the length breaks.
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, small, 9, 10, 4,
                         VX4S_F_VARYING | VX4S_F_FLOATING, VX4S_INIT_ADOPT, &f),
              0u);
    // The call above returned 0 all the same, so the status alone does not tell a caller about the
    // bad length.
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{int64_t(int32_t(VX4STR_E_INVALID_STRING))});
    s.strategy->destroy(&s, 0);
    f.strategy->destroy(&f, 0);
}

TEST(Vx4StringGrow, CapacityFollowsTheGrowthRule) {
    Vx4StringWorld world;
    struct Case {
        uint32_t flags;
        int64_t maxlen;
        int64_t need;
        // The values fit a rule that adds to the need the smaller of itself and 32767, then stops
        // at the declared length: 100 gives 200, 40000 gives 72767, and 999990 is held at 1000000.
        int64_t alloclen;
    } cases[] = {
        {VX4S_F_VARYING, 1000000, 100, 200},
        {VX4S_F_VARYING, 1000000, 40000, 72767},
        {VX4S_F_VARYING, 1000000, 999990, 1000000},
        {0, 50, 3, 50},  // CHAR goes straight to its declared length
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.need);
        _VX4String s;
        ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, c.maxlen, 0, c.flags,
                             0, &s),
                  0u);
        EXPECT_EQ(s.strategy->growBL(&s, c.need, 0x40000000u), 0u);
        EXPECT_EQ(s.alloclen, c.alloclen);
        EXPECT_NE(s.s, nullptr);
        // A full buffer never grows again.
        int64_t before = s.alloclen;
        if (before >= c.maxlen) {
            // Asks for four times the declared length. The call succeeds without adding room, so a
            // status of 0 does not prove that the requested bytes exist; alloclen has to be
            // checked before writing.
            EXPECT_EQ(s.strategy->growBL(&s, c.maxlen * 4, 0), 0u);
            EXPECT_EQ(s.alloclen, before);
        }
        s.strategy->destroy(&s, 0);
    }
}

TEST(Vx4StringGrow, CreatorBufferIsCopiedIntoThePoolAndLeftAlone) {
    Vx4StringWorld world;
    char buffer[8];
    std::memcpy(buffer, "abcdefgh", 8);
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, buffer, 8, 100, 8, VX4S_F_VARYING, 0,
                         &s),
              0u);
    ASSERT_EQ(s.strategy->growBL(&s, 50, 0x40000000u), 0u);
    EXPECT_NE(s.s, static_cast<void *>(buffer));
    // A need of 50 doubles to 100, which is also the declared length.
    EXPECT_EQ(s.alloclen, 100);
    EXPECT_EQ(bytesOf(s), "abcdefgh");
    // Once the text sits in a pool block the buffer is the string's own, so the mark of a
    // creator's buffer must be gone before destroy decides what to release.
    EXPECT_EQ(s.flags & VX4S_F_CALLER_BUF, 0u);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    EXPECT_EQ(s.strategy->destroy(&s, 0), 0u);  // the pool block is released, the buffer is not
}

TEST(Vx4StringPad, PaddingAndNullingNeverWritePastTheCreatorsBuffer) {
    for (int32_t cei : {kLatin1, kUtf8, kQZChar}) {
        SCOPED_TRACE(cei);
        Vx4StringWorld world;
        // A CHAR of 16 bytes given only 4: the rest of the array must stay untouched.
        unsigned char area[32];
        // The fill value is neither a blank nor a zero byte, so a stray write of padding in any of
        // the three encodings shows up.
        std::memset(area, 0xAB, sizeof area);
        _VX4String s;
        ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), cei, nullptr, area, 0, 16, 4, 0, VX4S_INIT_NULL, &s),
                  0u);
        for (size_t i = 4; i < sizeof area; ++i) ASSERT_EQ(area[i], 0xAB) << i;
        // The string must have moved in every encoding. In UTF-8 the four blanks would fit in the
        // four bytes given, yet a move is expected there too, because the room needed follows the
        // declared 16 bytes.
        EXPECT_NE(s.s, static_cast<void *>(area));
        EXPECT_GE(s.alloclen, 16);
        EXPECT_EQ(s.strategy->isValid(&s), 1);
        // Cuts the text back to its first blank, one character in either width, so that blankPad
        // has something to fill in the new buffer.
        s.curlen = cei == kQZChar ? 4 : 1;
        EXPECT_EQ(s.strategy->blankPad(&s), 0u);
        EXPECT_EQ(s.strategy->isValid(&s), 1);
        s.strategy->destroy(&s, 0);
    }
}

TEST(Vx4StringPad, MultiByteCharIsPaddedToItsCapacityInCharacters) {
    Vx4StringWorld world;
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kUtf8, nullptr, nullptr, 0, 40, 0, 0, 0, &s), 0u);
    // The string was created without a buffer, so room must be made before bytes are copied in.
    ASSERT_EQ(s.strategy->growBL(&s, 40, 0), 0u);
    std::memcpy(s.s, "\xc3\xa4", 2);
    s.curlen = 2;
    EXPECT_EQ(s.strategy->blankPad(&s), 0u);
    EXPECT_EQ(s.curlen, 11);  // one 2-byte character and 9 blanks: 10 characters
    EXPECT_EQ(bytesOf(s), std::string("\xc3\xa4") + std::string(9, ' '));
    EXPECT_EQ(s.cachelen, 10);
    // The flag says that cachelen can be relied on, so padding has to set the two together.
    EXPECT_EQ(s.flags & VX4S_F_COUNT_KNOWN, VX4S_F_COUNT_KNOWN);
    // QZChar pads whole characters up to the declared length.
    _VX4String q;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kQZChar, nullptr, nullptr, 0, 16, 0, 0, 0, &q), 0u);
    ASSERT_EQ(q.strategy->growBL(&q, 16, 0), 0u);
    static_cast<QZChar *>(q.s)[0] = U'x';
    q.curlen = 4;
    EXPECT_EQ(q.strategy->blankPad(&q), 0u);
    // Three blanks of four bytes follow the one character: 4 + 12 = 16.
    EXPECT_EQ(q.curlen, 16);
    EXPECT_EQ(std::u32string(static_cast<QZChar *>(q.s), 4), U"x   ");
    s.strategy->destroy(&s, 0);
    q.strategy->destroy(&q, 0);
}

TEST(Vx4StringFit, LengthIsCutAtACharacterBoundaryAndNullStaysNull) {
    Vx4StringWorld world;
    struct Case {
        int32_t cei;
        uint32_t flags;
        // In bytes, but UTF-8 text is also held to a quarter of it in characters. Three 2-byte
        // characters take only 6 of 8 bytes and are still cut to two, while 12 bytes allow three
        // characters, which take 5 bytes in the fourth case.
        int64_t maxlen;
        // The QZChar texts are built with an explicit size, because their zero bytes would end a
        // plain literal early.
        std::string text;
        std::string expect;
    } cases[] = {
        {kLatin1, VX4S_F_VARYING, 3, "abcdef", "abc"},
        {kLatin1, 0, 5, "ab", "ab   "},
        {kUtf8, VX4S_F_VARYING, 8, "\xc3\xa4\xc3\xb6\xc3\xbc", "\xc3\xa4\xc3\xb6"},  // 2 characters of capacity
        {kUtf8, VX4S_F_VARYING, 12, "a\xe2\x82\xac" "bcd", "a\xe2\x82\xac" "b"},
        {kQZChar, VX4S_F_VARYING, 8, std::string("a\0\0\0b\0\0\0c\0\0\0", 12), std::string("a\0\0\0b\0\0\0", 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        _VX4String s;
        ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), c.cei, nullptr, nullptr, 0, c.maxlen, 0, c.flags, 0,
                             &s),
                  0u);
        ASSERT_EQ(s.strategy->growBL(&s, 64, 0), 0u);
        // Growth stops at the declared length: give the fitter a buffer with the whole text.
        if (s.alloclen < int64_t(c.text.size())) {
            // The block belongs to this pool, so it must be resized there. The string does not see
            // the change, which is why alloclen is set by hand on the next line.
            s.s = world.program.env.pool->qzmRealloc(world.program.env.pool, s.s, c.text.size(), 0);
            s.alloclen = int64_t(c.text.size());
        }
        std::memcpy(s.s, c.text.data(), c.text.size());
        s.curlen = int64_t(c.text.size());
        EXPECT_EQ(s.strategy->computeByteLen(&s), 0u);
        EXPECT_EQ(bytesOf(s), c.expect);
        s.curlen = -1;
        EXPECT_EQ(s.strategy->computeByteLen(&s), 0u);
        // The declared length is the right count for a CHAR only because the one CHAR case is
        // single-byte; a UTF-8 CHAR would hold one blank per character of capacity, and so fewer
        // bytes.
        EXPECT_EQ(s.curlen, (c.flags & VX4S_F_VARYING) ? -1 : c.maxlen);  // CHAR under ZOR rules: blanks
        s.strategy->destroy(&s, 0);
    }
}

TEST(Vx4StringFit, OutsideWriteIsNormalised) {
    Vx4StringWorld world;
    char buffer[10];
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, buffer, 0, 10, 10, VX4S_F_VARYING, 0,
                         &s),
              0u);
    std::memcpy(buffer, "0123456789", 10);
    // An outside writer leaves its result in curlen, and updateAfterWrite turns it into a length
    // the string uses: here -4 becomes the full 10 bytes, and -2 below becomes the null value -1.
    s.curlen = -4;
    EXPECT_EQ(s.strategy->updateAfterWrite(&s), 0u);
    EXPECT_EQ(s.curlen, 10);
    s.curlen = -2;
    EXPECT_EQ(s.strategy->updateAfterWrite(&s), 0u);
    EXPECT_EQ(s.curlen, -1);
    // The bytes stay in the buffer while the string is null, so setting a plain length brings the
    // first four back.
    s.curlen = 4;
    EXPECT_EQ(s.strategy->updateAfterWrite(&s), 0u);
    EXPECT_EQ(bytesOf(s), "0123");
    s.strategy->destroy(&s, 0);
}

TEST(Vx4StringEstimate, NullStringEstimatesZeroWithoutAskingTheKernel) {
    Vx4StringWorld world;
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kUtf8, nullptr, nullptr, 0, 40, 0, VX4S_F_VARYING,
                         VX4S_INIT_NULL, &s),
              0u);
    // Starts away from zero, so the check below proves that the call wrote the result.
    uint64_t bytes = 99;
    EXPECT_EQ(s.strategy->estimateByteLen(&s, kQZChar, &bytes), 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(world.messages.take().empty());
    // Text is estimated by the kernel: three characters are at most 12 QZChar bytes.
    ASSERT_EQ(s.strategy->growBL(&s, 3, 0), 0u);
    std::memcpy(s.s, "abc", 3);
    s.curlen = 3;
    EXPECT_EQ(s.strategy->estimateByteLen(&s, kQZChar, &bytes), 0u);
    // Only a lower bound is checked: an estimate may be generous, but one below 12 would leave too
    // little room for three QZChars.
    EXPECT_GE(bytes, 12u);
    s.strategy->destroy(&s, 0);
}

TEST(Vx4StringDestroy, KeptRecordHasNoBufferAndNoRoom) {
    Vx4StringWorld world;
    // Taken before the string exists, so any difference at the end comes from the string's own
    // blocks.
    uint64_t blocks = world.poolBlocks();
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 100, 0, VX4S_F_VARYING, 0,
                         &s),
              0u);
    ASSERT_EQ(s.strategy->growBL(&s, 10, 0), 0u);
    // A second argument of 1 keeps the record: it is marked as kept and loses its buffer.
    EXPECT_EQ(s.strategy->destroy(&s, 1), 0u);
    EXPECT_EQ(s.s, nullptr);
    EXPECT_EQ(s.alloclen, 0);
    EXPECT_EQ(s.flags & VX4S_F_KEPT, VX4S_F_KEPT);
    EXPECT_EQ(s.strategy->destroy(&s, 1), 0u);  // a second destroy does nothing
    EXPECT_EQ(world.poolBlocks(), blocks);
}

TEST(Vx4StringCei, OnlyAFloatingStringChangesEncodingAndIsThenNull) {
    Vx4StringWorld world;
    _VX4String fixed, floating;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 20, 0, VX4S_F_VARYING, 0,
                         &fixed),
              0u);
    EXPECT_EQ(fixed.strategy->changeCei(&fixed, kUtf8), QZ_E_INVALID);
    EXPECT_EQ(fixed.cei, kLatin1);
    // The message code is a different one from the returned status. Taking it here also confirms
    // that the refusal was reported exactly once.
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{int64_t(int32_t(VX4STR_E_INVALID_ARG_MSG))});
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 20, 0,
                         VX4S_F_VARYING | VX4S_F_FLOATING, 0, &floating),
              0u);
    EXPECT_EQ(floating.strategy->changeCei(&floating, kUtf8), 0u);
    EXPECT_EQ(floating.cei, kUtf8);
    // The table must change along with the encoding, so a strategy pointer saved before the call
    // would be the wrong one afterwards.
    EXPECT_EQ(floating.strategy, &gVX4StrStrategyMBCS);
    EXPECT_EQ(floating.flags & VX4S_F_SINGLE_BYTE, 0u);
    EXPECT_EQ(floating.curlen, -1);
    EXPECT_EQ(floating.strategy->maxCharWidth(&floating), 4u);
    fixed.strategy->destroy(&fixed, 0);
    floating.strategy->destroy(&floating, 0);
}

TEST(Vx4StringStream, SecondStartIsRefusedAndLeavesTheStringNull) {
    Vx4StringWorld world;
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 20, 0, VX4S_F_VARYING, 0,
                         &s),
              0u);
    EXPECT_EQ(s.strategy->initStreamToStr(&s), 0u);
    // A started stream leaves the string empty, not null, so a stream that delivers nothing still
    // yields a value.
    EXPECT_EQ(s.curlen, 0);
    EXPECT_EQ(s.strategy->initStreamToStr(&s), VX4STR_E_STREAM_BUSY);
    // The refusal also ends the stream already under way: the string turns null and its streaming
    // flag is cleared.
    EXPECT_EQ(s.curlen, -1);
    EXPECT_EQ(s.flags & VX4S_F_STREAMING, 0u);
    s.strategy->destroy(&s, 0);
}

}  // namespace
