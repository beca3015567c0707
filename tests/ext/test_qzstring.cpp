/*
 * Tests the string extension from both sides: strings come from the create calls on the loaded
 * extension, and later work goes through the operations table that a string carries in ops. The
 * fixture supplies the extension as ext and the kernel handle as h. A typical test creates a
 * string, changes it, compares its text and length with a std::u32string or literal, then destroys
 * it. Tests that need UTF-8 conversion are skipped when the kernel handle has no NLS service.
 */
#include <qzext_string.h>

#include "ext_test.h"

namespace {

class StringTest : public ExtFixture<QZExtString> {
protected:
    StringTest() : ExtFixture(U"qzstring") {}

    // A length of -1 makes the extension count up to the terminator, so the text must end in zero
    // unless a length is given.
    QZString *make(const QZChar *text, int64_t length = -1) {
        return ext->qzstringCreate(ext, nullptr, text, length, 0);
    }
    // Reads the terminator at text[length] before copying by length. The check is an EXPECT
    // because a gtest ASSERT can't be used in a function that returns a value.
    static std::u32string content(const QZString *s) {
        EXPECT_EQ(s->text[s->length], 0u) << "text not terminated";
        return std::u32string(s->text, s->length);
    }
};

TEST_F(StringTest, CreatesFromTextWithLengthOrTerminator) {
    // Only the first 5 of the 11 characters are taken, so the length wins over the terminator.
    QZString *a = ext->qzstringCreate(ext, nullptr, U"hello world", 5, 0);
    QZString *b = ext->qzstringCreate(ext, nullptr, U"hello", -1, QZSTRING_EXACT);
    QZString *c = ext->qzstringCreateL(ext, nullptr, U"hi", 2, 1024);
    QZString *empty = ext->qzstringCreate(ext, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(a && b && c && empty);
    EXPECT_EQ(content(a), U"hello");
    EXPECT_EQ(content(b), U"hello");
    EXPECT_EQ(content(c), U"hi");
    EXPECT_GE(c->capacity, 1024u);
    EXPECT_EQ(empty->length, 0u);
    EXPECT_EQ(empty->ops->qzstringLength(empty), 0u);
    EXPECT_EQ(empty->ops->qzstringText(empty)[0], 0u);
    EXPECT_EQ(a->factory, ext);
    for (QZString *s : {a, b, c, empty}) EXPECT_EQ(s->ops->qzstringDestroy(s), QZ_OK);
}

TEST_F(StringTest, RefusesBadCreateArguments) {
    // Null text is refused only with a nonzero length; with length 0 it makes an empty string, as
    // the test above shows.
    EXPECT_EQ(ext->qzstringCreate(ext, nullptr, nullptr, 3, 0), nullptr);
    // Room for 2^40 characters of four bytes each would be 4 TiB, so the call must fail with null.
    EXPECT_EQ(ext->qzstringCreateL(ext, nullptr, U"x", 1, uint64_t(1) << 40), nullptr);
    EXPECT_EQ(ext->qzstringCreate(nullptr, nullptr, U"x", 1, 0), nullptr);
}

TEST_F(StringTest, AppendsAcrossGrowth) {
    QZString *s = make(U"");
    ASSERT_NE(s, nullptr);
    std::u32string expect;
    for (int i = 0; i < 2000; ++i) {
        // Each piece pairs a letter with a code point above U+FFFF. The closing zero serves the
        // rounds that pass -1: i = 27 appends 'b' and U+1001B by terminator, i = 28 by length 2.
        QZChar piece[3] = {QZChar('a' + i % 26), QZChar(0x10000 + i), 0};
        ASSERT_EQ(s->ops->qzstringAppend(s, piece, i % 3 == 0 ? -1 : 2, QZ_CEI_QZCHAR), QZ_OK);
        expect.append(piece, 2);
    }
    EXPECT_EQ(content(s), expect);
    EXPECT_GE(s->capacity, s->length);
    // Appending nothing changes nothing.
    EXPECT_EQ(s->ops->qzstringAppend(s, nullptr, 0, QZ_CEI_QZCHAR), QZ_OK);
    EXPECT_EQ(s->ops->qzstringAppend(s, U"abc", 0, QZ_CEI_QZCHAR), QZ_OK);
    EXPECT_EQ(s->length, expect.size());
    EXPECT_EQ(s->ops->qzstringAppend(s, nullptr, 4, QZ_CEI_QZCHAR), QZ_E_INVALID);
    EXPECT_EQ(s->ops->qzstringAppend(nullptr, U"a", 1, QZ_CEI_QZCHAR), QZ_E_INVALID);
    s->ops->qzstringDestroy(s);
}

TEST_F(StringTest, AppendsItselfWhileItsTextMoves) {
    QZString *s = ext->qzstringCreate(ext, nullptr, U"ab", 2, QZSTRING_EXACT);
    ASSERT_NE(s, nullptr);
    std::u32string expect = U"ab";
    for (int i = 0; i < 10; ++i) {
        // The source is the string's own buffer, so growth must not lose the old text before it is
        // copied. Ten doublings take 2 characters to 2048.
        ASSERT_EQ(s->ops->qzstringAppend(s, s->text, s->length, QZ_CEI_QZCHAR), QZ_OK);
        expect += expect;
    }
    EXPECT_EQ(content(s), expect);
    s->ops->qzstringDestroy(s);
}

TEST_F(StringTest, CreateLRoomKeepsTheTextInPlace) {
    // The room is the exact final length: 5 for the first text, 1 for the dot and 22 for the name,
    // 28 in all. Neither append may therefore move the text.
    QZString *s = ext->qzstringCreateL(ext, nullptr, U"qzkiv", 5, 5 + 1 + 22);
    ASSERT_NE(s, nullptr);
    const QZChar *before = s->text;
    ASSERT_EQ(s->ops->qzstringAppend(s, U".", 1, QZ_CEI_QZCHAR), QZ_OK);
    ASSERT_EQ(s->ops->qzstringAppend(s, U"tap_datetime_utilities", -1, QZ_CEI_QZCHAR), QZ_OK);
    EXPECT_EQ(s->text, before);
    EXPECT_EQ(content(s), U"qzkiv.tap_datetime_utilities");
    s->ops->qzstringDestroy(s);
}

TEST_F(StringTest, SetReplacesTheContent) {
    QZString *s = make(U"old text");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ops->qzstringSet(s, U"new", -1, QZ_CEI_QZCHAR), QZ_OK);
    EXPECT_EQ(content(s), U"new");
    // Source and target overlap: two characters move from offset 1 to offset 0, turning "new" into
    // "ew".
    EXPECT_EQ(s->ops->qzstringSet(s, s->text + 1, 2, QZ_CEI_QZCHAR), QZ_OK);  // from its own text
    EXPECT_EQ(content(s), U"ew");
    EXPECT_EQ(s->ops->qzstringSet(s, nullptr, 0, QZ_CEI_QZCHAR), QZ_OK);
    EXPECT_EQ(content(s), U"");
    s->ops->qzstringDestroy(s);
}

TEST_F(StringTest, ComparesByCodePointThenLength) {
    struct Case {
        const QZChar *a;
        const QZChar *b;
        // Only the sign of a result is compared. The last case needs whole code points: by UTF-16
        // units, U+10000 would start with 0xD800 and sort below U+FFFF.
        int sign;
    } cases[] = {
        {U"abc", U"abc", 0}, {U"abc", U"abd", -1}, {U"abd", U"abc", 1},  {U"ab", U"abc", -1},
        {U"", U"", 0},       {U"", U"a", -1},      {U"\U00010000", U"\uffff", 1},
    };
    for (const Case &c : cases) {
        QZString *a = make(c.a);
        QZString *b = make(c.b);
        ASSERT_TRUE(a && b);
        int r = a->ops->qzstringCompare(a, b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "case " << &c - cases;
        r = a->ops->qzstringCompareText(a, c.b, -1);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "case " << &c - cases;
        a->ops->qzstringDestroy(a);
        b->ops->qzstringDestroy(b);
    }
}

TEST_F(StringTest, TakesTextOfOtherEncodings) {
    QZString *s = make(U"x=");
    ASSERT_NE(s, nullptr);
    const char latin1[] = "caf\xe9";
    ASSERT_EQ(s->ops->qzstringAppend(s, latin1, 4, QZ_CEI_LATIN1), QZ_OK);
    EXPECT_EQ(content(s), U"x=caf\u00e9");
    ASSERT_EQ(s->ops->qzstringSet(s, latin1, -1, QZ_CEI_LATIN1), QZ_OK);
    EXPECT_EQ(content(s), U"caf\u00e9");
    if (!h->nls) GTEST_SKIP() << "kernel has no NLS service";
    // One character each of 1, 2, 3 and 4 bytes: 10 bytes become 4 characters. The append passes
    // sizeof less one to leave out the terminator.
    const char utf8[] = "/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    ASSERT_EQ(s->ops->qzstringAppend(s, utf8, int64_t(sizeof utf8 - 1), QZ_CEI_UTF8), QZ_OK);
    EXPECT_EQ(content(s), U"caf\u00e9/\u00e9\u20ac\U0001F600");
    ASSERT_EQ(s->ops->qzstringSet(s, utf8, -1, QZ_CEI_UTF8), QZ_OK);
    EXPECT_EQ(content(s), U"/\u00e9\u20ac\U0001F600");
    s->ops->qzstringDestroy(s);
}

TEST_F(StringTest, FailedTranscodingLeavesTheStringAlone) {
    if (!h->nls) GTEST_SKIP() << "kernel has no NLS service";
    QZString *s = make(U"keep");
    ASSERT_NE(s, nullptr);
    // The valid 'a' comes before bytes that UTF-8 never uses, so a conversion that wrote as it
    // went would leave a stray 'a' behind.
    const char bad[] = "a\xff\xfe";
    EXPECT_NE(s->ops->qzstringAppend(s, bad, 3, QZ_CEI_UTF8), QZ_OK);
    EXPECT_EQ(content(s), U"keep");
    EXPECT_NE(s->ops->qzstringSet(s, bad, 3, QZ_CEI_UTF8), QZ_OK);
    EXPECT_EQ(content(s), U"keep");
    EXPECT_EQ(s->ops->qzstringAppend(s, "a", 1, 249), QZ_NLS_BAD_CEI);
    EXPECT_EQ(s->ops->qzstringAppend(s, "a", 1, -1), QZ_NLS_BAD_CEI);
    EXPECT_EQ(content(s), U"keep");
    s->ops->qzstringDestroy(s);
}

TEST_F(StringTest, StringsLiveInTheCallersPool) {
    QZPoolParms parms{};
    QZPool *pool = h->qzPoolCreate(h, &parms, nullptr, U"string test pool");
    ASSERT_NE(pool, nullptr);
    QZString *s = ext->qzstringCreate(ext, pool, U"in my pool", -1, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pool, pool);
    // The text grows from 10 to 410 characters. Outgrown text blocks must go back to the pool, or
    // the count below would exceed two.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s->ops->qzstringAppend(s, U"more", 4, QZ_CEI_QZCHAR), QZ_OK);
    uint64_t blocks = 0, bytes = 0;
    ASSERT_EQ(pool->qzmPoolStats(pool, &blocks, &bytes), QZ_OK);
    EXPECT_EQ(blocks, 2u);  // the record and its text
    EXPECT_EQ(s->ops->qzstringRelease(s), QZ_OK);
    ASSERT_EQ(pool->qzmPoolStats(pool, &blocks, &bytes), QZ_OK);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(pool->qzmPoolDestroy(pool), QZ_OK);
}

}  // namespace
