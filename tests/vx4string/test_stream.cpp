// Streamed assignment from pieces of a byte stream, its end (which fits the
// text to the declared length in characters), and the validity check and
// destroy that close a string's life.
#include "vx4s_ops.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t V = VX4S_F_VARYING;

TEST(Vx4StringStream, PiecesAppendUntilTheStringIsFull) {
    Vx4StringWorld world;
    _VX4String s = makeStr(world, kLatin1, V, 4);
    // The state starts zeroed and the same object goes with every piece of one stream.
    QZTPStreamState state{};
    // The preset 99 shows whether the call writes the count at all.
    uint64_t consumed = 99;
    EXPECT_EQ(s.strategy->initStreamToStr(&s), 0u);
    EXPECT_EQ(s.strategy->streamToStr("0123456789", 10, kLatin1, &s, &consumed, &state), 0u);
    // Only four of the ten bytes fit, yet the status is 0: the caller learns of the cut from this
    // count alone.
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(bytesOf(s), "0123");
    consumed = 99;
    EXPECT_EQ(s.strategy->streamToStr("x", 1, kLatin1, &s, &consumed, &state), 0u);
    // A piece offered to a full string also succeeds but leaves the count untouched, so a caller
    // that doesn't reset it would read the value of an earlier piece.
    EXPECT_EQ(consumed, 99u);
    EXPECT_EQ(s.strategy->termStreamToStr(&s), 0u);
    EXPECT_EQ(bytesOf(s), "0123");
    EXPECT_EQ(s.flags & VX4S_F_STREAMING, 0u);
    EXPECT_TRUE(world.messages.take().empty());
    s.strategy->destroy(&s, 0);
}

// A character split between two pieces is carried in the caller's state.
TEST(Vx4StringStream, TranscodedPiecesCarryAPartialCharacter) {
    for (int32_t cei : kAllCeis) {
        SCOPED_TRACE(cei);
        Vx4StringWorld world;
        // The byte length grows with the encoding's widest character, so every encoding gets room
        // for the same six characters.
        _VX4String s = makeStr(world, cei, 0, 6 * widest(cei));  // CHAR of 6 characters
        QZTPStreamState state{};
        uint64_t consumed = 0;
        const std::string text = "d\xc3\xa9j\xc3\xa0";  // "déjà" in UTF-8
        EXPECT_EQ(s.strategy->initStreamToStr(&s), 0u);
        EXPECT_EQ(s.strategy->streamToStr(text.data(), 2, kUtf8, &s, &consumed, &state), 0u);
        // The piece ends after the first byte of "é". That byte counts as consumed although its
        // character is incomplete, so the next piece starts at the second byte and must not send
        // the first again.
        EXPECT_EQ(consumed, 2u);
        EXPECT_EQ(s.strategy->streamToStr(text.data() + 2, int64_t(text.size() - 2), kUtf8, &s, &consumed, &state),
                  0u);
        EXPECT_EQ(s.strategy->termStreamToStr(&s), 0u);
        // The end of the stream pads the CHAR: four characters arrive and two blanks complete the
        // six.
        EXPECT_EQ(bytesOf(s), enc(cei, U"d\u00e9j\u00e0  "));
        EXPECT_EQ(s.strategy->isValid(&s), 1);
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
    }
}

// A multi-byte string's byte room holds more one-byte characters than it
// declares: the end of the stream cuts at the capacity in characters.
TEST(Vx4StringStream, EndCutsAMultiByteTextToItsCharacters) {
    // Varying, floating and fixed strings must all be cut to the same three characters.
    for (uint32_t flags : {V, V | VX4S_F_FLOATING, 0u}) {
        SCOPED_TRACE(flags);
        Vx4StringWorld world;
        _VX4String s = makeStr(world, kUtf8, flags, 12);  // 3 characters
        QZTPStreamState state{};
        uint64_t consumed = 0;
        EXPECT_EQ(s.strategy->initStreamToStr(&s), 0u);
        // Eight one-byte characters fit into the 12 bytes, so the byte room alone doesn't stop
        // them; the text is checked only after the end has been called.
        EXPECT_EQ(s.strategy->streamToStr("abcdefgh", 8, kUtf8, &s, &consumed, &state), 0u);
        EXPECT_EQ(s.strategy->termStreamToStr(&s), 0u);
        EXPECT_EQ(bytesOf(s), "abc");
        EXPECT_EQ(s.strategy->isValid(&s), 1);
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
    }
}

TEST(Vx4StringStream, PiecesOutsideAStreamAndEndsWithoutOneAreReported) {
    Vx4StringWorld world;
    // The string starts with text so that the null left by the refused piece can be seen.
    _VX4String s = textStr(world, kLatin1, V, 16, "old");
    QZTPStreamState state{};
    uint64_t consumed = 0;
    EXPECT_EQ(s.strategy->streamToStr("x", 1, kLatin1, &s, &consumed, &state), VX4STR_E_NOT_STREAMING);
    EXPECT_EQ(s.curlen, -1);
    EXPECT_EQ(s.strategy->termStreamToStr(&s), VX4STR_E_NO_STREAM);
    EXPECT_EQ(s.curlen, -1);
    EXPECT_EQ(world.messages.take(),
              (std::vector<int64_t>{reported(VX4STR_E_NOT_STREAMING), reported(VX4STR_E_NO_STREAM)}));
    // A failed piece poisons the rest of the stream.
    world.program.env.transcodeErrorMode = 2;
    // A new stream can be opened after the errors above.
    EXPECT_EQ(s.strategy->initStreamToStr(&s), 0u);
    // Null inside an open stream is the mark of an earlier failure; setting it by hand stands for
    // a piece that failed.
    s.curlen = -1;
    EXPECT_EQ(s.strategy->streamToStr("x", 1, kLatin1, &s, &consumed, &state), VX4STR_E_STREAM_FAILED);
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{reported(VX4STR_E_STREAM_FAILED)});
    s.strategy->destroy(&s, 0);
}

// The limit is in characters: in 12 bytes of UTF-8, three two-byte characters are valid but four
// one-byte ones are not, although they take fewer bytes. A CHAR must be exactly full, and may be
// null only under the ANSI rules.
TEST(Vx4StringValidity, ByteAndCharacterRules) {
    struct Case {
        int32_t cei;
        uint32_t flags, rootFlags;
        int64_t maxlen, curlen;
        std::string bytes;
        bool valid;
    } cases[] = {
        {kLatin1, 0, 0, 5, 3, "abc", false},
        {kLatin1, 0, 0, 5, 5, "abcde", true},
        {kLatin1, 0, 0, 5, -1, "", false},
        {kLatin1, 0, QZED_XF_ANSI, 5, -1, "", true},
        {kLatin1, V, 0, 5, 6, "abcdef", false},
        {kUtf8, 0, 0, 12, 3, "abc", true},          // CHAR: exactly 3 characters
        {kUtf8, 0, 0, 12, 4, "abcd", false},
        {kUtf8, V, 0, 12, 6, "\xc3\xa9\xc3\xa9\xc3\xa9", true},
        {kUtf8, V, 0, 12, 4, "abcd", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " curlen " << c.curlen << " flags " << c.flags);
        // The root flags are given when the world is made, because the context fixes its null
        // rules at that point.
        Vx4StringWorld world(c.rootFlags);
        _VX4String s = makeStr(world, c.cei, c.flags | V, c.maxlen);
        ASSERT_EQ(s.strategy->growBL(&s, c.maxlen + 8, 0), 0u);
        // Growth stops at the declared length: bytes past it are never written.
        std::memcpy(s.s, c.bytes.data(), std::min(c.bytes.size(), size_t(s.alloclen)));
        // The case's own kind and length are set by hand after the bytes are in, since an
        // assignment would pad or cut the text and never leave the invalid states tested here.
        s.flags = (s.flags & ~V) | c.flags;
        s.curlen = c.curlen;
        EXPECT_EQ(s.strategy->isValid(&s), c.valid ? 1 : 0);
        EXPECT_EQ(world.messages.take(), c.valid ? std::vector<int64_t>{}
                                                 : std::vector<int64_t>{reported(VX4STR_E_INVALID_STRING)});
        s.strategy->destroy(&s, 0);
    }
}

TEST(Vx4StringDestroy, KeptStringIsReleasedOnceAndCallerBuffersStay) {
    Vx4StringWorld world;
    // The count taken before the string exists is what both halves of the test must return to,
    // with text buffers and QZChar copies all released.
    uint64_t before = world.poolBlocks();
    _VX4String s = textStr(world, kUtf8, V, 64, "a\xc3\xa9", world.program.env.pool);
    QZChar out[4];
    uint64_t n = 0;
    EXPECT_EQ(s.strategy->strToQZChar(&s, out, 4, &n), 0u);  // builds the copy
    EXPECT_EQ(s.strategy->destroy(&s, 1), 0u);
    // The first call leaves a null buffer, a zero length and no cache, so the second has nothing
    // to release and still succeeds.
    EXPECT_EQ(s.strategy->destroy(&s, 1), 0u);
    EXPECT_EQ(s.s, nullptr);
    EXPECT_EQ(s.alloclen, 0);
    EXPECT_EQ(s.cache, nullptr);
    EXPECT_EQ(world.poolBlocks(), before);

    char mine[16];
    _VX4String c;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kUtf8, world.program.env.pool, mine, 0, 16, 16, V,
                         VX4S_INIT_NULL, &c),
              0u);
    EXPECT_EQ(c.strategy->charToStr("a\xc3\xa9", 3, kUtf8, &c), 0u);
    EXPECT_EQ(c.strategy->strToQZChar(&c, out, 4, &n), 0u);
    EXPECT_EQ(c.strategy->destroy(&c, 0), 0u);
    // The caller owns this buffer, so destroy leaves its address and size in place; only the
    // QZChar copy built above has to go back to the pool.
    EXPECT_EQ(c.s, static_cast<void *>(mine));
    EXPECT_EQ(c.alloclen, 16);
    EXPECT_EQ(world.poolBlocks(), before);
}

}  // namespace
