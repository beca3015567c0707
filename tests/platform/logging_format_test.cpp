// The QZChar printf engine, the message catalogue and the message-text
// services of the kernel handle.
#include <gtest/gtest.h>

#include <qzkernel.h>
#include <qzmk_test.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <thread>

namespace {

// Drives the kernel handle's text services and compares the resulting UTF-32 text and status. The
// services take a va_list, so the fixture's variadic helpers pack ordinary arguments into one.
// fmtCap and statusBuff have the service write into a buffer the helper owns and return a copy cut
// to the reported length. capture and renderFmt instead return a text object that belongs to the
// calling thread, which textOf copies before a later render can change it.
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { qzmkTestDestroy(h); }

    // Formats through the handle's qzzFormatBuffV into a buffer of capacity.
    std::u32string fmtCap(int64_t capacity, const char32_t *format, int64_t formatLength, ...) {
        // The buffer is 8 characters longer than the capacity the service is told, and a capacity
        // of 0 still gets 9, so that &buf[0] points at a real character even in the refused case.
        std::u32string buf(static_cast<size_t>(capacity > 0 ? capacity : 1) + 8, U'#');
        uint64_t length = 12345;
        va_list args;
        va_start(args, formatLength);
        lastStatus = h->qzzFormatBuffV(h, nullptr, format, formatLength, &buf[0], capacity, &length, 0, args);
        va_end(args);
        lastLength = length;
        // Only a complete or a cut text is read back. After another status the length may mean
        // nothing, so the marker is returned before it is used as an index.
        if (lastStatus != QZ_OK && lastStatus != QZ_NLS_CUT) return U"<failed>";
        EXPECT_EQ(buf[length], U'\0') << "terminator after the text";
        return buf.substr(0, length);
    }

    QZStatus statusBuff(std::u32string *out, int64_t capacity, int64_t status, ...) {
        std::u32string buf(static_cast<size_t>(capacity > 0 ? capacity : 1), U'#');
        uint64_t length = 999;
        va_list args;
        va_start(args, status);
        // The service takes its capacity in a pointer-typed parameter, so the number travels as
        // the pointer's value and is not an address. The render calls pass their format length the
        // same way.
        QZStatus st = h->qzzStatusBuffV(h, nullptr, status, &buf[0], reinterpret_cast<void *>(capacity), &length,
                                        args);
        va_end(args);
        *out = buf.substr(0, length);
        return st;
    }

    void *capture(int64_t code, ...) {
        va_list args;
        va_start(args, code);
        void *t = h->qzzCaptureV(h, nullptr, code, args);
        va_end(args);
        return t;
    }

    // A length of 0 reads the format up to its terminator; another value is the number of format
    // characters to use.
    void *renderFmt(const char32_t *format, int64_t length, ...) {
        va_list args;
        va_start(args, length);
        void *t = h->qzzRenderFmtV(h, nullptr, const_cast<char32_t *>(format), reinterpret_cast<void *>(length),
                                   nullptr, args);
        va_end(args);
        return t;
    }

    // Answers a copy, which stays as it is when the thread renders again. A null object becomes a
    // marker text, so the comparison fails instead of the test crashing.
    static std::u32string textOf(void *t) {
        auto *text = static_cast<QZText *>(t);
        return text == nullptr ? U"<null>" : std::u32string(text->text, text->length);
    }

    QZHandle *h = nullptr;
    QZStatus lastStatus = 0;
    uint64_t lastLength = 0;
};

struct Case {
    std::u32string expected;
    std::u32string got;
};

TEST_F(MessageTest, ConversionsFormatLikePrintf) {
    // Taking the arguments by value turns string literals into pointers, which can then pass
    // through the ellipsis. Integers keep the width written in the table, and several rows depend
    // on that.
    auto f = [this](const char32_t *format, auto... args) { return fmtCap(256, format, 0, args...); };
    // Equal to 4294967296 + 5: %d keeps the low 32 bits and prints 5, while %lld prints
    // 4294967301. In the same way %hhd keeps 8 bits, so 300 becomes 300 - 256 = 44.
    const int64_t big = 0x100000005LL;
    // Each row formats while the array is being built, so all the calls have run before the first
    // comparison and lastStatus tells only about the last row.
    const Case cases[] = {
        {U"42", f(U"%d", 42)},
        {U"-7", f(U"%i", -7)},
        {U"5", f(U"%d", int64_t{5})},                          // 64-bit argument, no modifier
        {U"5", f(U"%d", big)},                                  // narrowed to 32 bits
        {U"4294967301", f(U"%lld", big)},
        {U"-9223372036854775808", f(U"%lld", LLONG_MIN)},
        {U"4294967295", f(U"%u", int64_t{-1})},
        {U"18446744073709551615", f(U"%llu", int64_t{-1})},
        {U"-2", f(U"%hd", int64_t{0xFFFFFFFE})},                // h reads 32 bits
        {U"44", f(U"%hhd", 300)},
        {U"00042", f(U"%05d", 42)},
        {U"42   |", f(U"%-5d|", 42)},
        {U"+3 3", f(U"%+d% d", 3, 3)},
        {U"007", f(U"%.3d", 7)},
        {U"", f(U"%.0d", 0)},
        {U"ff 0XFF 000ABC", f(U"%x %#X %06lX", 255, 255, int64_t{0xABC})},
        {U"10 010", f(U"%o %#o", 8, 8)},
        {U"12 -3", f(U"%zu %jd", size_t{12}, intmax_t{-3})},
        {U"  -12", f(U"%*d", 5, -12)},
        {U"-12  |", f(U"%*d|", -5, -12)},
        {U"A\U0001F600", f(U"%c%c", 'A', 0x1F600)},
        {U"100%", f(U"%d%%", 100)},
        {U"abc|  abc|abc  |ab", f(U"%s|%5s|%-5s|%.2s", U"abc", U"abc", U"abc", U"abc")},
        {U"abc", f(U"%.*s", 3, U"abcdef")},
        {U"ab", f(U"%.*s", int64_t{2}, U"abcdef")},           // 64-bit length
        {U"h\u00e9llo", f(U"%hs", "h\xc3\xa9llo")},           // UTF-8 bytes
        {U"\u00ff!", f(U"%hs", "\xff!")},                      // a stray byte is Latin-1
        {U"ab", f(U"%.*hs", 2, "abc")},
        {U"(null) (null)", f(U"%s %hs", static_cast<const char32_t *>(nullptr), static_cast<const char *>(nullptr))},
        {U"0.100000000000000", f(U"%.15f", 0.1)},
        {U"1E+20", f(U"%.14G", 1e20)},
        {U"1.500000e+00 0.0001", f(U"%e %g", 1.5, 0.0001)},
        {U"    3.14|-0003.14", f(U"%8.2f|%08.2f", 3.14159, -3.14159)},
        {U"(nil) 0x1234", f(U"%p %p", static_cast<void *>(nullptr), reinterpret_cast<void *>(0x1234))},
        {U"x=1, s=two, d=3.5", f(U"x=%d, s=%s, d=%.1f", 1, U"two", 3.5)},
        {U"%y", f(U"%y")},                                     // unknown directive stays
    };
    // Rows carry no label, so a failure gives the index counted from 0: case 9 is the %hhd row.
    // Adding a row in the middle shifts the numbers after it.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_TRUE(cases[i].expected == cases[i].got) << "case " << i;
    }
}

TEST_F(MessageTest, OutputIsCutAtCapacityAndTerminated) {
    // The capacity includes the terminator: 5 leaves room for 4 characters, and the reported
    // length is that of the cut text, not of the full one.
    EXPECT_TRUE(fmtCap(5, U"abcdefgh", 0) == U"abcd");
    EXPECT_EQ(lastStatus, QZ_NLS_CUT);
    EXPECT_EQ(lastLength, 4u);

    // The cut may fall inside a converted number: 123456 keeps its first three digits.
    EXPECT_TRUE(fmtCap(4, U"%d", 0, 123456) == U"123");
    EXPECT_EQ(lastStatus, QZ_NLS_CUT);

    // Room for the terminator alone still counts as a cut, not as an error.
    EXPECT_TRUE(fmtCap(1, U"abc", 0) == U"");
    EXPECT_EQ(lastStatus, QZ_NLS_CUT);

    EXPECT_TRUE(fmtCap(4, U"abc", 0) == U"abc");  // exactly fits
    EXPECT_EQ(lastStatus, QZ_OK);

    // A huge width ends at the capacity rather than running on.
    EXPECT_EQ(fmtCap(16, U"%100000000d", 0, 1).size(), 15u);

    // With a capacity of 0 not even the terminator fits, so the call is refused instead of cut.
    EXPECT_TRUE(fmtCap(0, U"abc", 0) == U"<failed>");
    EXPECT_EQ(lastStatus, QZ_E_INVALID);
}

TEST_F(MessageTest, FormatLengthBoundsTheFormat) {
    // The length counts characters of the format, not of the output: 2 covers just %d, so XYZ is
    // not read.
    EXPECT_TRUE(fmtCap(64, U"%dXYZ", 2, 42) == U"42");
    EXPECT_TRUE(fmtCap(64, U"ab%dZ", 3, 42) == U"ab%");   // directive cut by the length
    EXPECT_TRUE(fmtCap(64, U"%-5dZ", 3, 42) == U"%-5");
    // No terminator anywhere: only the given characters are read.
    const char32_t raw[3] = {U'a', U'%', U'%'};
    // The two percent signs make one, and a fourth read would run past the array.
    EXPECT_TRUE(fmtCap(64, raw, 3) == U"a%");
}

TEST_F(MessageTest, StatusTextsComeFromTheCatalogue) {
    std::u32string text;
    // The catalogue entry decides how the arguments are read, so their number and types must match
    // it. Here 9 and 4 fill its two numbers.
    EXPECT_EQ(statusBuff(&text, 256, 0x8B3FF010, 9, 4), QZ_OK);
    EXPECT_TRUE(text == U"9 workers requested: more than 4 per processor.");

    EXPECT_EQ(statusBuff(&text, 256, 0x8B3FF09D, U"Failed to configure KIV journal to logger."), QZ_OK);
    EXPECT_TRUE(text == U"Failed to configure KIV journal to logger.");

    EXPECT_EQ(statusBuff(&text, 256, 0x803FC193, U"qzeds"), QZ_OK);
    EXPECT_TRUE(text == U"Extension qzeds could not be loaded.");

    EXPECT_EQ(statusBuff(&text, 256, 0x80FFF8B2, U"42S02", U"No such table", int64_t{-204}), QZ_OK);
    EXPECT_TRUE(text == U"42S02 No such table (native error -204)");

    // This entry takes a length before its string: the first 16 characters are exactly "Invalid
    // argument", and the rest is dropped.
    EXPECT_EQ(statusBuff(&text, 256, 0x817FF2B8, 16, U"Invalid argument and more"), QZ_OK);
    EXPECT_TRUE(text == U"Invalid argument");

    // The exception descriptions sit at 0x803FC212 + code.
    const char32_t *exceptions[] = {U"Access violation.", U"Bus error.", U"Illegal instruction.",
                                    U"Floating-point exception.", U"Integer divide by zero."};
    // The table is indexed by code - 1, so its texts must stand in the order of the codes, with
    // code 1 first and no gaps.
    for (uint32_t code = QZ_EXC_ACCESS_VIOLATION; code <= QZ_EXC_INT_DIVIDE; ++code) {
        EXPECT_EQ(statusBuff(&text, 256, QZ_E_EXCEPTION_BASE + code), QZ_OK);
        EXPECT_TRUE(text == exceptions[code - 1]) << code;
    }

    // Statuses are 32-bit: a sign-widened code finds the same entry.
    EXPECT_EQ(statusBuff(&text, 256, static_cast<int64_t>(static_cast<int32_t>(QZ_E_NOMEM))), QZ_OK);
    EXPECT_TRUE(text == U"Out of memory.");
}

TEST_F(MessageTest, UnknownStatusAndSmallBuffers) {
    std::u32string text;
    // A code without an entry is not an error: the call succeeds with the code itself in hex as
    // the text.
    EXPECT_EQ(statusBuff(&text, 64, 0x12345678), QZ_OK);
    EXPECT_TRUE(text == U"status 0x12345678");

    // Seven characters hold the six of "Out of" and the terminator.
    EXPECT_EQ(statusBuff(&text, 7, QZ_E_NOMEM), QZ_NLS_CUT);
    EXPECT_TRUE(text == U"Out of");

    // Starts at 7 so that the 0 checked below shows the refused call wrote the length itself.
    uint64_t length = 7;
    EXPECT_EQ(h->qzzStatusBuffV(h, nullptr, QZ_E_NOMEM, nullptr, reinterpret_cast<void *>(64), &length, nullptr),
              QZ_E_INVALID);
    EXPECT_EQ(length, 0u);
}

TEST_F(MessageTest, CaptureAndRenderGiveKernelOwnedTexts) {
    EXPECT_TRUE(textOf(capture(0x8B3FF011, 8)) == U"The service runs 8 worker threads.");
    EXPECT_TRUE(textOf(capture(0x7FFFFFF0)) == U"status 0x7FFFFFF0");
    EXPECT_TRUE(textOf(renderFmt(U"%s=%d", 0, U"n", 3)) == U"n=3");
    EXPECT_TRUE(textOf(h->qzzRender(h, nullptr, const_cast<char32_t *>(U"abcdef"), reinterpret_cast<void *>(3))) ==
                U"abc");

    // A render may take the previous render of the thread as its argument.
    auto *first = static_cast<QZText *>(renderFmt(U"<%d>", 0, 1));
    // The arguments point into the thread's previous text, so the new render must not overwrite
    // them before reading them. "<1>" has length 3 and is used twice, giving "<1><1>".
    EXPECT_TRUE(textOf(renderFmt(U"%.*s%.*s", 0, static_cast<int>(first->length), first->text,
                                 static_cast<int>(first->length), first->text)) == U"<1><1>");

    // Long texts grow the thread's buffer instead of being cut.
    std::u32string longText(5000, U'x');
    EXPECT_EQ(static_cast<QZText *>(renderFmt(U"%s", 0, longText.c_str()))->length, 5000u);
}

TEST_F(MessageTest, TextObjectsBelongToTheirThread) {
    auto *mine = static_cast<QZText *>(capture(0x8B3FF011, 1));
    std::u32string other;
    // textOf runs inside the other thread, so the text is copied while its owner is alive, and
    // only the copy is read after the join.
    std::thread t([&] { other = textOf(capture(0x8B3FF011, 2)); });
    t.join();
    // Read after the other thread's capture on purpose: a buffer shared between threads would show
    // 2 here.
    EXPECT_TRUE(std::u32string(mine->text, mine->length) == U"The service runs 1 worker threads.");
    EXPECT_TRUE(other == U"The service runs 2 worker threads.");
}

}  // namespace
