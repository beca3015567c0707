// The en_US locale (number text both ways, missing values, round trips) and
// the Unicode answers behind case and character classes.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <thread>
#include <vector>

#include "nls_test_util.h"

namespace {

using nlstest::NlsTest;

// Each test gets a fresh nls from the base fixture and asks it for the en_US locale. Nothing here
// destroys loc on the way out, since the locale is shared and a destroy call leaves it usable, as
// the first test below checks.
class LocaleTest : public NlsTest {
protected:
    // The base SetUp has to run first because it provides the nls used on the next line. A fatal
    // failure here makes the framework skip the test body, so the tests use loc without checking
    // it for null.
    void SetUp() override {
        NlsTest::SetUp();
        loc = nls->qznlsLocaleCreate(nls, "en_US", 5);
        ASSERT_NE(loc, nullptr);
    }
    QZLocale *loc = nullptr;
};

// Copies exactly n characters and needs no terminator, because the formatters report a length
// instead of ending the text. The caller must pass an n that lies within the buffer.
std::u32string text(const QZChar *p, uint64_t n) { return std::u32string(p, p + n); }

// Copies the bits unchanged, which is how the tests build a NaN with a chosen payload. The missing
// values differ in nothing but that payload, so an arithmetic NaN could not stand in for them.
double fromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST_F(LocaleTest, OneCachedLocaleServesEveryCaller) {
    EXPECT_EQ(nls->qznlsLocaleCreate(nls, "en_US", 5), loc);
    // The length -1 gives no size, so the end of the name has to come from its terminator. The
    // encoding suffix does not lead to a second locale.
    EXPECT_EQ(nls->qznlsLocaleCreate(nls, "en_US.UTF-8", -1), loc);
    EXPECT_EQ(nls->qznlsLocaleCreate(nls, "C", 1), loc);
    // The whole name has to match. "en_USX" begins with a known name and is still refused, with
    // null as the answer.
    EXPECT_EQ(nls->qznlsLocaleCreate(nls, "en_USX", 6), nullptr);
    EXPECT_EQ(nls->qznlsLocaleCreate(nls, "en_GB", 5), nullptr);
    EXPECT_STREQ(loc->name, "en_US");
    EXPECT_EQ(loc->qznlsLocaleDestroy(loc), QZ_OK);  // shared: it stays usable
    QZChar out[8];
    uint64_t n = 0;
    EXPECT_EQ(loc->qznlsLocaleIntFormat(loc, 7, 0, 1, 0, out, 8, &n), QZ_OK);
}

// Runs one table through four formatters. Width is the least field size, filled with blanks on the
// left unless QZ_FMT_LEFT is set. Precision is the least number of digits and does not count the
// sign, so -42 with precision 4 becomes -0042, five characters.
TEST_F(LocaleTest, FormatsIntegersAndHex) {
    struct Case {
        char kind;  // i int, l long, m intmax, h hex
        int64_t value;
        int32_t width, precision;
        uint32_t flags;
        std::u32string want;
    };
    // Zero with precision 0 still prints "0", where C's printf would print nothing. The 'm' row
    // asks for a width of 40, so the three digits of 123 are followed by 37 blanks. INT64_MIN is
    // included because its magnitude does not fit in an int64_t.
    const Case cases[] = {
        {'i', -5, 0, 1, QZ_FMT_LEFT, U"-5"},
        {'i', 42, 6, 1, 0, U"    42"},
        {'i', 42, 6, 1, QZ_FMT_LEFT, U"42    "},
        {'i', 42, 0, 4, 0, U"0042"},
        {'i', -42, 0, 4, 0, U"-0042"},
        {'i', 0, 0, 1, 0, U"0"},
        {'i', 0, 0, 0, 0, U"0"},
        {'l', INT64_MIN, 0, 1, 0, U"-9223372036854775808"},
        {'l', INT64_MAX, 0, 1, 0, U"9223372036854775807"},
        {'m', 123, 40, 1, QZ_FMT_LEFT, U"123" + std::u32string(37, U' ')},
        {'h', 255, 0, 1, QZ_FMT_LEFT | QZ_FMT_UPPER, U"FF"},
        {'h', 255, 0, 1, 0, U"ff"},
        {'h', 0xDEADBEEF, 0, 1, QZ_FMT_UPPER, U"DEADBEEF"},
        {'h', -1, 0, 1, 0, U"ffffffffffffffff"},
        {'h', 10, 4, 4, 0, U"000a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.value);
        QZChar out[64];
        // Starts at a length no row expects, so a formatter that forgets to set n is noticed.
        uint64_t n = 99;
        QZStatus st;
        switch (c.kind) {
        case 'i': st = loc->qznlsLocaleIntFormat(loc, c.value, c.width, c.precision, c.flags, out, 64, &n); break;
        case 'l': st = loc->qznlsLocaleLongFormat(loc, c.value, c.width, c.precision, c.flags, out, 64, &n); break;
        case 'm': st = loc->qznlsLocaleIntmaxFormat(loc, c.value, c.width, c.precision, c.flags, out, 64, &n); break;
        default:
            // Hex takes an unsigned value. The cast turns -1 into all 64 bits set, hence the
            // sixteen f digits in the table.
            st = loc->qznlsLocaleHexFormat(loc, uint64_t(c.value), c.width, c.precision, c.flags, out, 64, &n);
        }
        EXPECT_EQ(st, QZ_OK);
        EXPECT_EQ(text(out, n), c.want);
    }
    // Too small a buffer: refused, nothing written, no cut number.
    QZChar out[3] = {'x', 'x', 'x'};
    uint64_t n = 99;
    // 12345 needs five characters and there is room for three. The refusal also has to reset n
    // from 99 to 0, so a caller that goes by the length alone sees an empty text.
    EXPECT_EQ(loc->qznlsLocaleIntFormat(loc, 12345, 0, 1, 0, out, 3, &n), QZ_E_INVALID);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out[0], U'x');
    EXPECT_EQ(loc->qznlsLocaleIntFormat(loc, 1, 0, 1, 0, nullptr, 3, &n), QZ_E_INVALID);
}

// Covers three styles: QZ_FMT_BEST, QZ_FMT_FIXED and flags 0. With flags 0 the precision counts
// significant digits and 0 stands for six, so 1/3 gives 0.333333, and 0.333 with precision 3.
TEST_F(LocaleTest, FormatsDoublesAndMissingValues) {
    struct Case {
        double value;
        int32_t width, precision;
        uint32_t flags;
        std::u32string want;
    };
    // A missing value is a NaN whose kind sits in bits 40 to 47: 0xFF prints as "._", 0xFE as ".",
    // 0xFD as ".A" and so on down to 0xE4 for ".Z". An ordinary NaN prints as ".". Width applies
    // to these marks too, so ".Z" in 3 gets one blank in front.
    const Case cases[] = {
        {0.1, 0, 0, QZ_FMT_BEST, U"0.1"},
        {1000000, 0, 0, QZ_FMT_BEST, U"1000000"},
        {-2.5, 0, 0, QZ_FMT_BEST, U"-2.5"},
        {1e21, 0, 0, QZ_FMT_BEST, U"1e+21"},
        {1.5e-9, 0, 0, QZ_FMT_BEST, U"1.5e-09"},
        {123.25, 10, 0, QZ_FMT_BEST, U"    123.25"},
        {2.5, 0, 2, QZ_FMT_FIXED, U"2.50"},
        {-0.125, 0, 1, QZ_FMT_FIXED, U"-0.1"},  // ties to even in binary: 0.125 is exact
        {1.0 / 3, 0, 0, 0, U"0.333333"},
        {1.0 / 3, 0, 3, 0, U"0.333"},
        {fromBits(0xFFFFFE0000000000ull), 0, 0, QZ_FMT_BEST, U"."},
        {fromBits(0xFFFFFF0000000000ull), 0, 0, QZ_FMT_BEST, U"._"},
        {fromBits(0xFFFFFD0000000000ull), 0, 0, QZ_FMT_BEST, U".A"},
        {fromBits(0xFFFFE40000000000ull), 3, 0, QZ_FMT_BEST, U" .Z"},
        {std::nan(""), 0, 0, QZ_FMT_BEST, U"."},
        {HUGE_VAL, 0, 0, QZ_FMT_BEST, U"Infinity"},
        {-HUGE_VAL, 0, 0, 0, U"-Infinity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " flags " << c.flags);
        QZChar out[100];
        uint64_t n = 99;
        EXPECT_EQ(loc->qznlsLocaleDoubleFormat(loc, c.value, c.width, c.precision, c.flags, out, 100, &n), QZ_OK);
        EXPECT_EQ(text(out, n), c.want);
    }
    // The run time's double text: right-aligned in 32.
    QZChar out[32];
    uint64_t n = 0;
    // The shortest text of -DBL_MAX that reads back exactly is -1.7976931348623157e+308, 24
    // characters, so eight blanks come first. The buffer holds exactly the 32 characters asked
    // for, which leaves no room for a terminator.
    EXPECT_EQ(loc->qznlsLocaleDoubleFormat(loc, -DBL_MAX, 32, 0, QZ_FMT_BEST, out, 32, &n), QZ_OK);
    EXPECT_EQ(n, 32u);
    EXPECT_EQ(out[0], U' ');
    // In fixed notation 1e300 has 301 digits before the point, far more than the 32 characters of
    // room, so the call is refused.
    EXPECT_EQ(loc->qznlsLocaleDoubleFormat(loc, 1e300, 0, 0, QZ_FMT_FIXED, out, 32, &n), QZ_E_INVALID);
}

// Sends each row to the parser its kind selects and compares status, end position and value. All
// results are widened to double so that one table can serve six parsers.
TEST_F(LocaleTest, ParsesEachKindOfNumber) {
    enum Kind { D, N, I, L, H, H2 };
    struct Case {
        Kind kind;
        std::u32string in;
        uint32_t flags;
        QZStatus status;
        double value;  // integers compare exactly below 2^53; larger ones by bits below
        int64_t end;   // characters read (where a failure was met)
    };
    const Case cases[] = {
        {D, U"  3.25\t", 0, QZ_OK, 3.25, 7},
        {D, U"-1e-3", 0, QZ_OK, -0.001, 5},
        {D, U"+.5", 0, QZ_OK, 0.5, 3},
        {D, U"5.", 0, QZ_OK, 5, 2},
        {D, U"1e999", 0, QZ_NLS_OUT_OF_RANGE, 0, 0},
        {D, U"-1e-999", 0, QZ_OK, -0.0, 7},
        {D, U"infinity", 0, QZ_OK, HUGE_VAL, 8},
        {D, U"12abc", 0, QZ_NLS_NOT_A_NUMBER, 0, 2},
        {D, U"1 2", 0, QZ_NLS_NOT_A_NUMBER, 0, 1},
        {D, U"", 0, QZ_NLS_NOT_A_NUMBER, 0, 0},
        {D, U"   ", 0, QZ_NLS_NOT_A_NUMBER, 0, 3},
        {D, U"e5", 0, QZ_NLS_NOT_A_NUMBER, 0, 0},
        {D, U".?", 0, QZ_NLS_NOT_A_NUMBER, 0, 1},
        {D, U"0x10", 0, QZ_NLS_NOT_A_NUMBER, 0, 1},
        {N, U"12.7", 0, QZ_OK, 12, 4},
        {N, U"-12.7", 0, QZ_OK, -12, 5},
        {N, U"1e3", 0, QZ_OK, 1000, 3},
        {N, U".A", 0, QZ_NLS_NOT_A_NUMBER, 0, 0},
        {N, U"1e30", 0, QZ_NLS_OUT_OF_RANGE, 0, 0},
        {I, U"2147483647", 0, QZ_OK, 2147483647, 10},
        {I, U"-2147483648", 0, QZ_OK, -2147483648.0, 11},
        {I, U"2147483648", 0, QZ_NLS_OUT_OF_RANGE, 0, 0},
        {I, U"+7", 0, QZ_OK, 7, 2},
        {I, U"1.5", 0, QZ_NLS_NOT_A_NUMBER, 0, 1},
        {I, U"1.5", QZ_NLS_PARSE_ROUND, QZ_NLS_ROUNDED, 2, 3},
        {I, U"-", 0, QZ_NLS_NOT_A_NUMBER, 0, 0},
        {L, U"-9223372036854775808", 0, QZ_OK, -9223372036854775808.0, 20},
        {L, U"99999999999999999999", 0, QZ_NLS_OUT_OF_RANGE, 0, 0},
        {H, U"ff", 0, QZ_OK, 255, 2},
        {H, U" 0xFFFFFFFF ", 1, QZ_OK, 4294967295.0, 12},
        {H, U"100000000", 0, QZ_NLS_OUT_OF_RANGE, 0, 0},
        {H, U"0x", 0, QZ_NLS_NOT_A_NUMBER, 0, 1},
        {H, U"fg", 0, QZ_NLS_NOT_A_NUMBER, 0, 1},
        {H2, U"FFFFFFFFFFFFFFFF", 0, QZ_OK, 18446744073709551615.0, 16},
        {H2, U"10000000000000000", 0, QZ_NLS_OUT_OF_RANGE, 0, 0},
    };
    for (const Case &c : cases) {
        // Narrowing each character to char loses nothing because the inputs in the table are plain
        // ASCII.
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << testing::PrintToString(std::string(c.in.begin(), c.in.end())));
        const QZChar *t = c.in.data();
        const int64_t len = int64_t(c.in.size());
        // No row expects -1, so an end that was never written shows up.
        int64_t end = -1;
        QZStatus st;
        double got = 0;
        switch (c.kind) {
        case D: st = loc->qznlsLocaleParseDouble(loc, t, len, &got, &end); break;
        case N: {
            int64_t v = 0;
            st = loc->qznlsLocaleParseNumber(loc, t, len, c.flags, &v, &end);
            got = double(v);
            break;
        }
        case I: {
            int32_t v = 0;
            st = loc->qznlsLocaleParseInt(loc, t, len, c.flags, &v, &end);
            got = v;
            break;
        }
        case L: {
            int64_t v = 0;
            st = loc->qznlsLocaleParseLong(loc, t, len, c.flags, &v, &end);
            got = double(v);
            break;
        }
        case H: {
            uint32_t v = 0;
            st = loc->qznlsLocaleParseHex(loc, t, len, c.flags, &v, &end);
            got = v;
            break;
        }
        default: {
            uint64_t v = 0;
            st = loc->qznlsLocaleParseLong2(loc, t, len, c.flags, &v, &end);
            got = double(v);
        }
        }
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(end, c.end);
        // The value is compared on success alone, a rounded result included. After a failure the
        // table's 0 is just a filler.
        if (st == QZ_OK || st == QZ_NLS_ROUNDED) {
            EXPECT_EQ(got, c.value);
            // -0.0 == 0.0 holds, so without the sign check the row for -1e-999 would pass even if
            // the minus were lost.
            EXPECT_EQ(std::signbit(got), std::signbit(c.value));
        }
    }
    double v = 5;
    EXPECT_EQ(loc->qznlsLocaleParseDouble(loc, nullptr, 3, &v, nullptr), QZ_E_INVALID);
    EXPECT_EQ(loc->qznlsLocaleParseDouble(loc, U"1", -1, &v, nullptr), QZ_E_INVALID);
    // Both refused calls must leave the caller's value as it was.
    EXPECT_EQ(v, 5.0);
}

// Walks all 28 missing values in the order of their payload byte, from text to bits, back to text,
// and for the letters once more in lower case.
TEST_F(LocaleTest, EveryMissingValueReadsAndWritesBack) {
    const char marks[] = "_.ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (unsigned k = 1; k <= 28; ++k) {
        SCOPED_TRACE(k);
        // The payload byte is 0x100 - k. For k = 3 that is 0xFD, which gives 0xFFFFFD0000000000,
        // the value written ".A".
        const uint64_t bits = 0xFFFF000000000000ull | (uint64_t(0x100 - k) << 40);
        // k = 2 is the plain missing value, a single point without a mark. The '.' in marks merely
        // keeps the later letters at the right index.
        std::u32string in = k == 2 ? U"." : std::u32string{U'.', QZChar(marks[k - 1])};
        double v = 0;
        ASSERT_EQ(loc->qznlsLocaleParseDouble(loc, in.data(), int64_t(in.size()), &v, nullptr), QZ_OK);
        EXPECT_EQ(bitsOf(v), bits);
        QZChar out[8];
        uint64_t n = 0;
        ASSERT_EQ(loc->qznlsLocaleDoubleFormat(loc, v, 0, 0, QZ_FMT_BEST, out, 8, &n), QZ_OK);
        EXPECT_EQ(text(out, n), in);
        if (k >= 3) {  // lower-case marks name the same kinds
            std::u32string lower{U'.', QZChar(marks[k - 1] + 32)};
            ASSERT_EQ(loc->qznlsLocaleParseDouble(loc, lower.data(), 2, &v, nullptr), QZ_OK);
            EXPECT_EQ(bitsOf(v), bits);
        }
    }
}

// Text and back must give the same bits. The doubles are padded on the left and the longs on the
// right, so the parsers also have to skip blanks on either side.
TEST_F(LocaleTest, NumbersRoundTripThroughText) {
    const double doubles[] = {0.1, 1.0 / 3, -2.5e-300, 1e300, 123456789.125, DBL_MAX, -DBL_MIN,
                              std::numeric_limits<double>::denorm_min(), 0.0, -0.0, 1e15 + 0.5, 9007199254740993.0};
    for (double d : doubles) {
        SCOPED_TRACE(d);
        QZChar out[32];
        uint64_t n = 0;
        ASSERT_EQ(loc->qznlsLocaleDoubleFormat(loc, d, 32, 0, QZ_FMT_BEST, out, 32, &n), QZ_OK);
        double back = 1;
        ASSERT_EQ(loc->qznlsLocaleParseDouble(loc, out, int64_t(n), &back, nullptr), QZ_OK);
        EXPECT_EQ(bitsOf(back), bitsOf(d));
    }
    const int64_t longs[] = {0, 1, -1, INT64_MIN, INT64_MAX, 1234567890123456789LL};
    for (int64_t l : longs) {
        QZChar out[40];
        uint64_t n = 0;
        ASSERT_EQ(loc->qznlsLocaleLongFormat(loc, l, 40, 1, QZ_FMT_LEFT, out, 40, &n), QZ_OK);
        int64_t back = 5;
        ASSERT_EQ(loc->qznlsLocaleParseLong(loc, out, int64_t(n), 0, &back, nullptr), QZ_OK);
        EXPECT_EQ(back, l);
        // The same bits go through hex as an unsigned number, so a negative value takes all
        // sixteen digits and must come back through the 64-bit hex parser.
        ASSERT_EQ(loc->qznlsLocaleHexFormat(loc, uint64_t(l), 0, 1, 0, out, 40, &n), QZ_OK);
        uint64_t hex = 5;
        ASSERT_EQ(loc->qznlsLocaleParseLong2(loc, out, int64_t(n), 0, &hex, nullptr), QZ_OK);
        EXPECT_EQ(hex, uint64_t(l));
    }
}

// ---- case and classes through the qznlsudb extension ----------------------

TEST_F(NlsTest, CaseAndClassesComeFromTheUnicodeDatabaseExtension) {
    struct Case {
        uint32_t cp, lower, upper;
    };
    // Each character maps to exactly one character: U+0130 gives a plain i in lower case, and the
    // titlecase letter U+01C5 differs from both of its cases. U+4E00 has no case, and 0x110000
    // lies beyond the last code point; both come back unchanged.
    const Case cases[] = {
        {0x00C0, 0x00E0, 0x00C0}, {0x00E0, 0x00E0, 0x00C0}, {0x03A3, 0x03C3, 0x03A3}, {0x0130, 0x0069, 0x0130},
        {0x017F, 0x017F, 0x0053}, {0x01C5, 0x01C6, 0x01C4}, {0x10400, 0x10428, 0x10400}, {0x4E00, 0x4E00, 0x4E00},
        {0x110000, 0x110000, 0x110000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(nls->qznlsToLower(nls, c.cp), c.lower);
        EXPECT_EQ(nls->qznlsToUpper(nls, c.cp), c.upper);
    }
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qznlsudb"), 1u);  // loaded once, on first use
    struct Class {
        uint32_t cp, bits;
        QZBoolean want;
    };
    // A mask may ask for several classes at once: ALPHA contains the bits of both UPPER (0x1) and
    // LOWER (0x2).
    const uint32_t DIGIT = 0x40, LOWER = 0x2, UPPER = 0x1, ALPHA = 0x60007, SPACE = 0x200, PRINT = 0x3ffe0fff,
                   PUNCT = 0x3f80000, GRAPH = 0xfffe81ff, CNTRL = 0x3c00;
    // The rows mark where the classes part. The ideographic space U+3000 is SPACE but not GRAPH,
    // the euro sign prints but is not PUNCT, and the private-use character U+E000 is GRAPH but not
    // PRINT. An unassigned code point and one beyond the Unicode range are not PRINT.
    const Class classes[] = {
        {0x0660, DIGIT, 1}, {0x0661, ALPHA, 0}, {0x00E9, LOWER, 1}, {0x00E9, UPPER, 0}, {0x00C9, UPPER, 1},
        {0x4E00, ALPHA, 1}, {0x02B0, ALPHA, 1}, {0x3000, SPACE, 1}, {0x3000, GRAPH, 0}, {0x00AD, CNTRL, 1},
        {0x2028, CNTRL, 1}, {0x0085, CNTRL, 1}, {0x2014, PUNCT, 1}, {0x20AC, PUNCT, 0}, {0x20AC, PRINT, 1},
        {0x20AC, GRAPH, 1}, {0x0301, PRINT, 1}, {0xE000, GRAPH, 1}, {0xE000, PRINT, 0}, {0x0378, PRINT, 0},
        {0x1D7CE, DIGIT, 1}, {0x110000, PRINT, 0},
    };
    for (const Class &c : classes) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cp << " bits " << c.bits);
        EXPECT_EQ(nls->qznlsudbClassTest(nls, c.cp, c.bits), c.want);
    }
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qznlsudb"), 1u);
}

// Four threads race to the first case lookup of this test, and the extension must still be loaded
// a single time with right answers for all of them.
TEST_F(NlsTest, TheUnicodeDatabaseLoadsOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // The Greek capitals from U+0391 to U+03A9 lie 32 below their small letters. U+03A2 is
            // unassigned and is skipped. Threads just count mismatches in the atomic, and the
            // check waits until they have been joined.
            for (uint32_t c = 0x0391; c <= 0x03A9; ++c)
                if (c != 0x03A2 && nls->qznlsToLower(nls, c) != c + 32) ++wrong;
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qznlsudb"), 1u);
}

}  // namespace
