// Conversions out of a string: bytes of another encoding, QZChar text, a
// kernel string object, the run time's descriptors, doubles, integers and
// decimals, with the null and missing-value indicators and the QZChar copy.
#include "vx4s_ops.h"

#include <qzed_descr.h>
#include <qzext_string.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Flags value of a VARCHAR, the kind most strings here are made with.
constexpr uint32_t V = VX4S_F_VARYING;

// A cut result counts as success: each row expects status 0 and no message, even where the text
// does not fit.
TEST(Vx4StringConvert, BytesOfAnotherEncodingAreCutAtTheCapacity) {
    struct Case {
        int32_t cei;
        std::u32string text;
        int32_t targetCei;
        // In bytes of the target encoding. Three accented letters take 6 bytes in UTF-8; with a
        // capacity of 5, two whole ones fit and 4 bytes are written.
        int64_t capacity;
        std::string expect;
    } cases[] = {
        {kLatin1, U"abcdefghij", kLatin1, 4, "abcd"},
        {kLatin1, U"caf\u00e9", kUtf8, 64, "caf\xc3\xa9"},
        {kUtf8, U"caf\u00e9", kLatin1, 64, "caf\xe9"},
        {kUtf8, U"\u00e9\u00e9\u00e9", kUtf8, 5, "\xc3\xa9\xc3\xa9"},  // never half a character
        {kQZChar, U"\u20acx", kUtf8, 64, "\xe2\x82\xacx"},
        {kUtf8, U"\u20acx", kQZChar, 64, qz(U"\u20acx")},
        {kLatin1, U"", kUtf8, 64, ""},
    };
    // The string is built with and without a pool of its own, and the bytes must not depend on it.
    for (bool ownPool : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.cei << " -> " << c.targetCei << " pool " << ownPool);
            Vx4StringWorld world;
            QZPool *pool = ownPool ? world.program.env.pool : nullptr;
            _VX4String s = textStr(world, c.cei, V, 64, enc(c.cei, c.text), pool);
            char buffer[64];
            uint64_t n = 99;
            EXPECT_EQ(s.strategy->strToChar(&s, buffer, c.capacity, uint32_t(c.targetCei), &n), 0u);
            // The length comes from n, as nothing here relies on a terminator.
            EXPECT_EQ(std::string(buffer, n), c.expect);
            EXPECT_TRUE(world.messages.take().empty());
            s.strategy->destroy(&s, 0);
        }
    }
}

// A string that may keep a QZChar copy builds it once and reads it until the
// next write, which makes the next conversion build it again.
TEST(Vx4StringConvert, QZCharCopyIsBuiltOnceAndRebuiltAfterAWrite) {
    Vx4StringWorld world;
    // The pool is what lets this string keep a copy.
    _VX4String s = textStr(world, kUtf8, V, 64, "a\xc3\xa9", world.program.env.pool);
    QZChar out[8];
    uint64_t n = 0;
    EXPECT_EQ(s.strategy->strToQZChar(&s, out, 8, &n), 0u);
    EXPECT_EQ(std::u32string(reinterpret_cast<char32_t *>(out), n), U"a\u00e9");
    // Three flag bits describe the copy. They are set together by the first conversion and cleared
    // together by a write.
    EXPECT_EQ(s.flags & 0xe00u, 0xe00u);
    const QZChar *copy = s.cache;
    ASSERT_NE(copy, nullptr);
    // A small output buffer cuts what is handed out, not the copy: n is 1 character and the
    // pointer stays.
    EXPECT_EQ(s.strategy->strToQZChar(&s, out, 1, &n), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(s.cache, copy);
    // The new text must not be answered from the old copy. Both the conversion and the character
    // count below have to follow the write.
    EXPECT_EQ(s.strategy->charToStr("xyz", 3, kUtf8, &s), 0u);
    EXPECT_EQ(s.flags & 0xe00u, 0u);
    EXPECT_EQ(s.strategy->strToQZChar(&s, out, 8, &n), 0u);
    EXPECT_EQ(std::u32string(reinterpret_cast<char32_t *>(out), n), U"xyz");
    uint64_t count = 0;
    EXPECT_EQ(s.strategy->charLen(&s, &count), 0u);
    EXPECT_EQ(count, 3u);
    s.strategy->destroy(&s, 0);
    // Destroying the string also takes its copy with it and clears the pointer.
    EXPECT_EQ(s.cache, nullptr);
}

TEST(Vx4StringConvert, LengthsInCharactersAndWithoutTrailingBlanks) {
    struct Case {
        int32_t cei;
        std::u32string text;
        bool null;
        // The stripped length comes in both units: "ab  " as QZChar strips to 2 characters of 4
        // bytes, so 8 bytes, and one accented letter with two blanks in UTF-8 strips to 2 bytes
        // and 1 character.
        uint64_t chars, strippedBytes, strippedChars;
    } cases[] = {
        {kUtf8, U"ab\u00e9cd", false, 5, 6, 5},
        {kUtf8, U"\u00e9  ", false, 3, 2, 1},
        {kLatin1, U"ab  ", false, 4, 2, 2},
        {kQZChar, U"ab  ", false, 4, 8, 2},
        {kUtf8, U"", false, 0, 0, 0},
        {kUtf8, U"", true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " " << enc(kUtf8, c.text));
        Vx4StringWorld world;
        _VX4String s = c.null ? nullStr(world, c.cei, V, 64) : textStr(world, c.cei, V, 64, enc(c.cei, c.text));
        // Counting sets VX4S_F_COUNT_KNOWN on a string with text, empty or not. A null gives a
        // count of 0 and must keep its flags as they were.
        uint32_t flagsBefore = s.flags;
        uint64_t n = 99;
        EXPECT_EQ(s.strategy->charLen(&s, &n), 0u);
        EXPECT_EQ(n, c.chars);
        if (c.null) {
            EXPECT_EQ(s.flags, flagsBefore);
        } else {
            EXPECT_EQ(s.flags & VX4S_F_COUNT_KNOWN, VX4S_F_COUNT_KNOWN);
        }
        EXPECT_EQ(s.strategy->stripBL(&s, &n), 0u);
        EXPECT_EQ(n, c.strippedBytes);
        EXPECT_EQ(s.strategy->stripCL(&s, &n), 0u);
        EXPECT_EQ(n, c.strippedChars);
        // The tests size their strings with widest(), so it has to agree with the strategy.
        EXPECT_EQ(s.strategy->maxCharWidth(&s), uint32_t(widest(c.cei)));
        s.strategy->destroy(&s, 0);
    }
}

// An indicator of 8 means a value is present. Text of blanks alone counts as no value, like a
// null. For a double that is -88, the missing value, or -1, null, under ANSI rules; the integer
// conversion gives -1 under both.
TEST(Vx4StringConvert, NumbersWithNullAndMissingIndicators) {
    struct Case {
        uint32_t rootFlags;
        int32_t cei;
        bool null;
        std::u32string text;
        int8_t floatInd;
        double value;
        int8_t intInd;
        int64_t integer;
    } cases[] = {
        {0, kLatin1, false, U"12.5  ", 8, 12.5, 8, 13},
        {0, kUtf8, false, U"42", 8, 42, 8, 42},
        {0, kQZChar, false, U"-7  ", 8, -7, 8, -7},
        {0, kUtf8, false, U"   ", -88, 0, -1, 0},
        {QZED_XF_ANSI, kUtf8, false, U"   ", -1, 0, -1, 0},
        {0, kLatin1, true, U"", -88, 0, -1, 0},
        {QZED_XF_ANSI, kLatin1, true, U"", -1, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " '" << enc(kUtf8, c.text) << "' flags " << c.rootFlags);
        Vx4StringWorld world(c.rootFlags);
        _VX4String s = c.null ? nullStr(world, c.cei, V, 64) : textStr(world, c.cei, V, 64, enc(c.cei, c.text));
        double d = -1;
        int8_t ind = 0;
        EXPECT_EQ(s.strategy->strToFloat(&s, &d, &ind), 0u);
        EXPECT_EQ(ind, c.floatInd);
        // The number is compared only when the indicator says there is one.
        if (ind == 8) {
            EXPECT_EQ(d, c.value);
        }
        int64_t i = -1;
        // The half is rounded up: 12.5 gives 13. The status is kept for the rounding check, since
        // that row also leaves a message.
        QZStatus st = s.strategy->strToInt(&s, &i, &ind);
        EXPECT_EQ(ind, c.intInd);
        if (ind == 8) {
            EXPECT_EQ(i, c.integer);
        }
        // A fraction rounded away is reported and succeeds.
        if (c.text == U"12.5  ") {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(world.messages.take(), std::vector<int64_t>{reported(VX4STR_E_ROUNDED_MSG)});
        }
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
    }
    Vx4StringWorld world;
    _VX4String s = textStr(world, kLatin1, V, 64, "12x");
    int64_t i = 0;
    int8_t ind = 0;
    // Text with a stray letter is an error, not a null value: the indicator is -1 as for a null,
    // but the status and a message tell the two apart.
    EXPECT_EQ(s.strategy->strToInt(&s, &i, &ind), QZ_NLS_NOT_A_NUMBER);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{reported(VX4STR_E_NOT_INTEGER)});
    s.strategy->destroy(&s, 0);
}

// The limit is on the number without its surrounding blanks: 201 characters with a single digit in
// the middle convert, 125 digits do not. Plain text such as "abc" gives a null indicator with
// status 0, while text too long for a number is an error.
TEST(Vx4StringConvert, DecimalsAndTextTooLongForOne) {
    Vx4DecimalWorld world;
    // A long value that must still convert, to set against the rows that are too long.
    std::string digits52(52, '7');
    struct Case {
        int32_t cei;
        std::string text;  // ASCII
        int8_t ind;
        QZStatus status;
    } cases[] = {
        {kLatin1, "  123.45  ", 24, 0},
        {kUtf8, "-0.5", 24, 0},
        {kQZChar, digits52, 24, 0},
        {kUtf8, "    ", -1, 0},
        {kUtf8, "abc", -1, 0},
        // 125 characters: refused, not cut to a different number.
        {kLatin1, std::string(125, '1'), -1, QZ_NLS_OUT_OF_RANGE},
        {kUtf8, "1" + std::string(124, '0'), -1, QZ_NLS_OUT_OF_RANGE},
        {kQZChar, std::string(200, '9'), -1, QZ_NLS_OUT_OF_RANGE},
        // Blanks around the number do not count.
        {kUtf8, std::string(100, ' ') + "5" + std::string(100, ' '), 24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " '" << c.text << "'");
        // Widening character by character is right because the rows hold ASCII only.
        std::u32string wide(c.text.begin(), c.text.end());
        // 1024 bytes hold 256 characters at 4 bytes each, so even the rows of 200 and 201
        // characters are stored whole.
        _VX4String s = textStr(world, c.cei, V, 1024, enc(c.cei, wide));
        decsext v{};
        int8_t ind = 0;
        EXPECT_EQ(s.strategy->strToDecSext(&s, &v, &ind), c.status);
        EXPECT_EQ(ind, c.ind);
        if (ind == 24) {
            // The expected value is parsed from the trimmed text. Both searches find something,
            // because a row with indicator 24 has a digit.
            std::string trimmed = c.text.substr(c.text.find_first_not_of(' '));
            trimmed = trimmed.substr(0, trimmed.find_last_not_of(' ') + 1);
            decsext expect = world.dec(trimmed);
            // Compares all bytes of the decimal, so the same value in another representation would
            // fail.
            EXPECT_EQ(std::memcmp(&v, &expect, sizeof v), 0);
        }
        // Emptied without a check, so messages of the refused rows do not pile up for the next
        // ones.
        world.messages.take();
        s.strategy->destroy(&s, 0);
    }
    _VX4String n = nullStr(world, kUtf8, V, 64);
    decsext v{};
    int8_t ind = 0;
    EXPECT_EQ(n.strategy->strToDecSext(&n, &v, &ind), 0u);
    EXPECT_EQ(ind, -1);
    n.strategy->destroy(&n, 0);
}

// Converts one text and one null into each kind of target; a target that held text before must not
// show any of it after the null.
TEST(Vx4StringConvert, DescriptorsAndKernelStrings) {
    Vx4StringWorld world;
    QZEDS *env = &world.program.env;
    for (bool ownPool : {false, true}) {
        SCOPED_TRACE(ownPool);
        _VX4String s = textStr(world, kUtf8, V, 64, "d\xc3\xa9j\xc3\xa0", ownPool ? env->pool : nullptr);
        _VX4String n = nullStr(world, kUtf8, V, 64);
        // Fixed descriptors: the run time's conversions may pad them with
        // blanks; null is all blanks.
        QZChar wide[8];
        QZEDSC_STRING d;
        qzed_strinit(env, world.exec(), QZ_CEI_QZCHAR, nullptr, wide, 0, 8, 8, &d);
        EXPECT_EQ(s.strategy->strToQzedsStr(&s, &d), 0u);
        // Stops here on a shorter result, because curlen - 4 below would turn negative and become
        // a huge blank count as size_t.
        ASSERT_GE(d.curlen, 4);
        // Accepts any amount of padding: 4 characters of text, then blanks up to the reported
        // length.
        EXPECT_EQ(std::u32string(reinterpret_cast<char32_t *>(wide), size_t(d.curlen)),
                  U"d\u00e9j\u00e0" + std::u32string(size_t(d.curlen - 4), U' '));
        // The whole buffer is checked, not just curlen characters, so leftovers of the previous
        // text would show.
        EXPECT_EQ(n.strategy->strToQzedsStr(&n, &d), 0u);
        EXPECT_EQ(std::u32string(reinterpret_cast<char32_t *>(wide), 8), U"        ");
        char narrow[6];
        QZEDSC_CHARSTRING c;
        qzed_cstrinit(env, world.exec(), kLatin1, nullptr, narrow, 0, 6, 6, &c);
        // The text shrinks from 6 bytes in UTF-8 to 4 in Latin-1, and the 6 bytes of room leave
        // space for padding.
        EXPECT_EQ(s.strategy->strToQzedscStr(&s, &c), 0u);
        ASSERT_GE(c.curlen, 4);
        EXPECT_EQ(std::string(narrow, size_t(c.curlen)), "d\xe9j\xe0" + std::string(size_t(c.curlen - 4), ' '));
        EXPECT_EQ(n.strategy->strToQzedscStr(&n, &c), 0u);
        EXPECT_EQ(std::string(narrow, 6), "      ");
        // A descriptor over the string's own buffer is left as it is.
        QZEDSC_CHARSTRING same = c;
        // Points the descriptor at the string's own bytes. The length of 2 is a marker: the text
        // has 6 bytes, so a conversion that ran would change it.
        same.s = static_cast<char *>(s.s);
        same.curlen = 2;
        EXPECT_EQ(s.strategy->strToQzedscStr(&s, &same), 0u);
        EXPECT_EQ(same.curlen, 2);
        EXPECT_EQ(bytesOf(s), "d\xc3\xa9j\xc3\xa0");

        QZHandle *h = vx4Kernel();
        auto *qs = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, nullptr));
        ASSERT_NE(qs, nullptr);
        // Starts with text, so both conversions have something to replace.
        QZString *k = qs->qzstringCreate(qs, env->pool, U"old", 3, 0);
        EXPECT_EQ(s.strategy->strToQZString(&s, k), 0u);
        EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t *>(k->text), k->length), U"d\u00e9j\u00e0");
        // A kernel string has no null here: a null source leaves it empty.
        EXPECT_EQ(n.strategy->strToQZString(&n, k), 0u);
        EXPECT_EQ(k->length, 0u);
        // The kernel string goes first, while the extension that made it is still held.
        k->ops->qzstringDestroy(k);
        qs->head.Release(&qs->head);
        EXPECT_TRUE(world.messages.take().empty());
        s.strategy->destroy(&s, 0);
        n.strategy->destroy(&n, 0);
    }
}

// Text the string service cannot read (malformed bytes kept as they came)
// fails the conversion and leaves the kernel string empty, not holding the
// value it had before.
TEST(Vx4StringConvert, KernelStringIsEmptiedWhenItsTextCannotBeSet) {
    Vx4StringWorld world;
    QZEDS *env = &world.program.env;
    QZHandle *h = vx4Kernel();
    auto *qs = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, nullptr));
    ASSERT_NE(qs, nullptr);
    // Both a fixed and a floating string are tried, since the failure has to empty the target for
    // either kind.
    for (uint32_t flags : {V, V | VX4S_F_FLOATING}) {
        SCOPED_TRACE(flags);
        // The bytes FF and FE cannot occur in UTF-8, yet the string stores them; the error comes
        // up at the conversion.
        _VX4String s = textStr(world, kUtf8, flags, 64, "a\xff\xfe");
        QZString *k = qs->qzstringCreate(qs, env->pool, U"old", 3, 0);
        // Any failure will do; the exact status is left open.
        EXPECT_NE(s.strategy->strToQZString(&s, k), 0u);
        EXPECT_EQ(k->length, 0u);
        k->ops->qzstringDestroy(k);
        s.strategy->destroy(&s, 0);
    }
    qs->head.Release(&qs->head);
    // Drained without a check, as the messages of the failed conversions are not part of this
    // test.
    world.messages.take();
}

}  // namespace
