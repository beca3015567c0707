// DECIMAL values on the real decimal extension: binding, text in and out,
// descriptors, integers and doubles, indicators, rounding and threads.
#include "vx4values.h"

#include <qzed_decimal.h>
#include <qzmk_test.h>

#include <cstring>
#include <thread>

namespace {

class Vx4Decimal : public Vx4DecimalTest {
protected:
    decsext dec(const std::string &text) {
        decsext v{};
        int8_t ind = 0;
        qzed_chartodecsext(env(), block(), text.data(), static_cast<int64_t>(text.size()), &v, &ind);
        EXPECT_EQ(ind, 24) << text;
        return v;
    }
    std::string text(const decsext &v, int32_t p = 0, int32_t s = 0, int8_t ind = 24, QZEDSC_EXEC *x = nullptr) {
        char buffer[200];
        int64_t n = qzed_decsexttocharround(env(), x ? x : block(), p, s, &v, ind, buffer, sizeof buffer, 0);
        return std::string(buffer, static_cast<size_t>(n));
    }
};

const char *const kDigits52 = "1234567890123456789012345678901234567890123456789012";

// Walks one environment through its life: not enabled, enabling refused, bound, bound again,
// destroyed. The steps depend on each other: the load after the refusal can bind because
// qzed_EnableDecimal left decimals enabled and decimalBinding null.
TEST_F(Vx4Decimal, FailedBindingIsDetachedSoTheNextLoadBinds) {
    Vx4Program other;
    Reported heard;
    heard.listen(other.env);
    QZHandle *h = vx4Kernel();
    // Later counts are taken relative to this one, since other environments may already hold the
    // extension loaded.
    uint64_t loaded = qzmkExtensionLoadCount(h, "qzdecnm");
    // Decimals not enabled: nothing is bound.
    EXPECT_EQ(qzed_LoadDecimalExt(&other.env), 0u);
    // The load before this returned 0 with nothing bound, so 0 means no error, not that a binding
    // exists.
    EXPECT_EQ(other.env.decimalBinding, nullptr);

    qzmkRefuseExtensions("qzdecnm");
    uint32_t first = qzed_EnableDecimal(&other.env);
    qzmkRefuseExtensions(nullptr);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(other.env.decimalBinding, nullptr);
    EXPECT_EQ(heard.codes, std::vector<uint32_t>{0x817FF2B8u});

    ASSERT_EQ(qzed_LoadDecimalExt(&other.env), 0u);
    auto *b = static_cast<QZEDDecimalBinding *>(other.env.decimalBinding);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->numberOps, nullptr);
    EXPECT_EQ(b->blankChar, 0x20u);
    EXPECT_EQ(qzed_decsextdigits(&other.env, &b->one), 1);
    EXPECT_EQ(qzed_LoadDecimalExt(&other.env), 0u);  // twice is harmless
    // Two successful calls and one refused one add a single load, which qzed_DestroyDecimalExt
    // gives back below.
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qzdecnm"), loaded + 1);
    decsext v{};
    int8_t ind = 0;
    qzed_chartodecsext(&other.env, nullptr, "2.5", 3, &v, &ind);
    EXPECT_EQ(ind, 24);
    EXPECT_EQ(qzed_DestroyDecimalExt(&other.env), 0);
    EXPECT_EQ(other.env.decimalBinding, nullptr);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qzdecnm"), loaded);
}

// Each text has to come back character for character, so all 52 digits survive and neither
// 0.000001 nor 1000000 turns into exponent form. Each route formats v and parses the result again:
// plain characters, QZChar text, an NCHAR descriptor and CHAR descriptors.
TEST_F(Vx4Decimal, FiftyTwoDigitsRoundTripThroughTextAndDescriptors) {
    const std::string cases[] = {
        kDigits52,
        std::string("-") + kDigits52,
        std::string("0.") + kDigits52,
        std::string("-12345678901234567890123456.") + "78901234567890123456789012",
        "0.000001",
        "0",
        "1000000",
    };
    for (const std::string &c : cases) {
        SCOPED_TRACE(c);
        decsext v = dec(c);
        EXPECT_EQ(text(v), c);
        // QZChar text and an NCHAR descriptor.
        QZChar wide[120];
        int64_t n = qzed_decsexttoqzcharround(env(), nullptr, 0, 0, &v, 24, wide, 120, 0);
        // Fatal on a mismatch, as n is the length handed to the parser next.
        ASSERT_EQ(n, static_cast<int64_t>(c.size()));
        decsext back{};
        int8_t ind = 0;
        qzed_qzchartodecsext(env(), nullptr, wide, n, &back, &ind);
        EXPECT_EQ(ind, 24);
        EXPECT_EQ(text(back), c);
        QZEDSC_STRING d{};
        qzed_strinit(env(), block(), 27, env()->pool, nullptr, 0, 200, 0, &d);
        qzed_decsexttostr(env(), block(), 0, 0, &v, 24, &d);
        EXPECT_EQ(d.curlen, static_cast<int64_t>(c.size()));
        qzed_strtodecsext(env(), block(), &d, &back, &ind);
        EXPECT_EQ(text(back), c);
        qzed_freestr(&d, 1);
        // CHAR descriptors of three encodings, with and without a block.
        for (uint32_t cei : {20u, 62u, 27u}) {
            // The cast gives both list elements one type; with a bare nullptr the range could not
            // be deduced.
            for (QZEDSC_EXEC *x : {block(), static_cast<QZEDSC_EXEC *>(nullptr)}) {
                SCOPED_TRACE(testing::Message() << "encoding " << cei << (x ? " block" : " no block"));
                QZEDSC_CHARSTRING cd{};
                qzed_cstrinit(env(), x, cei, env()->pool, nullptr, 0, 1000, 0, &cd);
                qzed_decsexttocstr(env(), x, 0, 0, &v, 24, &cd);
                // curlen counts bytes here, while the NCHAR descriptor above counts characters:
                // 1000000 takes 7 bytes in encodings 20 and 62 and 28 in encoding 27.
                EXPECT_EQ(cd.curlen, static_cast<int64_t>(c.size() * (cei == 27 ? 4 : 1)));
                decsext again{};
                ind = 0;
                qzed_cstrtodecsext(env(), x, &cd, &again, &ind);
                EXPECT_EQ(ind, 24);
                EXPECT_EQ(text(again), c);
                qzed_cfreestr(&cd, 1);
            }
        }
    }
    EXPECT_TRUE(reported.codes.empty());
}

TEST_F(Vx4Decimal, DoublesAndIntegersConvertBothWays) {
    for (double x : {0.1, -2.5, 1e300, 123456789.125, -7.0e-20, 0.0}) {
        SCOPED_TRACE(x);
        decsext v{};
        int8_t ind = 0;
        qzed_ftodecsext(env(), block(), x, 8, &v, &ind);
        ASSERT_EQ(ind, 24);
        int8_t back = 0;
        // Compared exactly: the decimal taken from a double has to lead back to the same double,
        // 0.1 as well as 1e300.
        EXPECT_EQ(qzed_decsexttof(env(), block(), &v, ind, &back), x);
        EXPECT_EQ(back, 8);
        EXPECT_EQ(qzed_decsexttodouble(env(), nullptr, &v), x);
    }
    // Every digit of the 52 survives as far as a double holds them.
    decsext big = dec(kDigits52);
    int8_t ind = 0;
    // Compared with a tolerance, because 52 digits are far more than a double can hold.
    EXPECT_DOUBLE_EQ(qzed_decsexttof(env(), block(), &big, 24, &ind), 1.234567890123456789e51);
    for (int32_t i : {0, 1, -1, 2147483647, -2147483647 - 1}) {
        decsext v{};
        qzed_itodecsext(env(), block(), i, 4, &v, &ind);
        ASSERT_EQ(ind, 24);
        EXPECT_EQ(qzed_decsexttoi(env(), block(), &v, 24, &ind), i);
        EXPECT_EQ(ind, 8);
    }
    // Out of the integer range: reported, null.
    EXPECT_EQ(qzed_decsexttoi(env(), block(), &big, 24, &ind), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{0x817FF245u});
}

// Into an integer of a range: cut toward zero whatever the context's mode,
// every digit kept; outside the range an overflow the caller ends the call on.
TEST_F(Vx4Decimal, IntegersOfARangeAreCutTowardZeroExactly) {
    // ind is 0 for a value in range and -2 for an overflow, where out is 0. The cut comes before
    // the range check: 127.9 becomes 127 and fits -128 to 127, while 128 does not.
    struct Case {
        const char *value;
        int64_t lo, hi;
        int64_t out;
        int8_t ind;
    } cases[] = {
        {"123456789012345678.75", INT64_MIN, INT64_MAX, 123456789012345678, 0},
        {"-9223372036854775808.99", INT64_MIN, INT64_MAX, INT64_MIN, 0},
        {"9223372036854775807.5", INT64_MIN, INT64_MAX, INT64_MAX, 0},
        {"-2.5", -128, 127, -2, 0},
        {"127.9", -128, 127, 127, 0},
        {"128", -128, 127, 0, -2},
        {"9223372036854775808", INT64_MIN, INT64_MAX, 0, -2},
        {"1e60", INT64_MIN, INT64_MAX, 0, -2},
    };
    // Rounding half up would turn -2.5 into -3 and 127.9 into 128, an overflow, so a conversion
    // that used the context's mode would fail here.
    ctx()->round = QZDECNM_ROUND_HALF_UP;
    int overflows = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        decsext v = dec(c.value);
        int8_t ind = 5;
        EXPECT_EQ(qzed_decsexttoint(env(), block(), &v, 24, c.lo, c.hi, &ind), c.out);
        EXPECT_EQ(ind, c.ind);
        overflows += c.ind == -2;
    }
    int8_t ind = 5;
    decsext v = dec("1");
    EXPECT_EQ(qzed_decsexttoint(env(), block(), &v, -1, INT64_MIN, INT64_MAX, &ind), 0);
    EXPECT_EQ(ind, -1);
    // One code for each overflow, three in this table, and none for the null. The parentheses
    // matter: they repeat one code, where braces would list two elements.
    EXPECT_EQ(reported.codes, std::vector<uint32_t>(size_t(overflows), 0x817FF2BDu));
}

// The mode is changed in the block's context and takes effect at the next conversion, to an
// integer as well as to a declared scale. Half even takes 2.5 to 2 but 2.55 to 2.6, since 2 and 6
// are the even neighbours; half up takes -2.5 away from zero to -3.
TEST_F(Vx4Decimal, RoundingFollowsTheContextsMode) {
    struct Case {
        uint32_t mode;
        int64_t up, down;   // 2.5 and -2.5 as integers
        const char *fit;    // "2.55" parsed as DECIMAL(3,1)
    } cases[] = {
        {QZDECNM_ROUND_CEILING, 3, -2, "2.6"},
        {QZDECNM_ROUND_DOWN, 2, -2, "2.5"},
        {QZDECNM_ROUND_FLOOR, 2, -3, "2.5"},
        {QZDECNM_ROUND_HALF_EVEN, 2, -2, "2.6"},
        {QZDECNM_ROUND_HALF_UP, 3, -3, "2.6"},
    };
    decsext up = dec("2.5"), down = dec("-2.5");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ctx()->round = c.mode;
        int8_t ind = 0;
        EXPECT_EQ(qzed_decsexttoi(env(), block(), &up, 24, &ind), c.up);
        EXPECT_EQ(qzed_decsexttoi(env(), block(), &down, 24, &ind), c.down);
        decsext v{};
        qzed_chartodecsextround(env(), block(), "2.55", 4, 3, 1, &v, &ind);
        ASSERT_EQ(ind, 24);
        EXPECT_EQ(text(v), c.fit);
    }
    EXPECT_TRUE(reported.codes.empty());
}

// With precision 0 the scale can add zeros but not take digits away: 1.5 at scale 2 is 1.50, yet
// 1.234 stays whole. Padding stops at 52 digits, so 51 digits at scale 3 get one zero, not three.
// With a precision declared, the scale rounds.
TEST_F(Vx4Decimal, UndeclaredPrecisionNeverRounds) {
    struct Case {
        std::string value;
        int32_t p, s;
        std::string out;
    } cases[] = {
        {"1.234", 0, 0, "1.234"},
        {"1.5", 0, 2, "1.50"},
        {"1.234", 0, 2, "1.234"},
        {"7", 0, 0, "7"},
        {"123456789012345678901234567890123456789012345678901", 0, 3,
         "123456789012345678901234567890123456789012345678901.0"},  // 52 digits in all
        {"1.234", 5, 2, "1.23"},                                     // declared: rounds
        {"1.5", 3, 0, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value + " p " + std::to_string(c.p) + " s " + std::to_string(c.s));
        EXPECT_EQ(text(dec(c.value), c.p, c.s), c.out);
    }
    EXPECT_TRUE(reported.codes.empty());
}

// Four negative indicators are treated alike as missing. v holds a real 42 all along, so a path
// that overlooks the indicator shows up as a number in its output.
TEST_F(Vx4Decimal, MissingValuesAreNeverFormattedAsNumbers) {
    decsext v = dec("42");
    for (int8_t missing : {int8_t(-1), int8_t(-88), int8_t(-89), int8_t(-62)}) {
        SCOPED_TRACE(int(missing));
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(qzed_decsexttocharround(env(), block(), 0, 0, &v, missing, buffer, 16, 0), 0);
        EXPECT_EQ(buffer[0], 'x');
        QZEDSC_STRING d{};
        qzed_strinit(env(), block(), 27, env()->pool, nullptr, 0, 10, 0, &d);
        qzed_decsexttostr(env(), block(), 0, 0, &v, missing, &d);
        // A varying descriptor shows a null as length -1; the fixed one set up next shows it as
        // blanks.
        EXPECT_EQ(d.curlen, -1);
        QZChar fixed[4];
        qzed_strinit(env(), block(), 27, nullptr, fixed, 0, 4, 4, &d);
        qzed_decsexttostr(env(), block(), 0, 0, &v, missing, &d);
        EXPECT_EQ(charsOf(d), U"    ");  // a null fixed value reads as blanks
        int64_t length = 0;
        qzedAdjustDecimalOut(env(), block(), buffer, &length, 16, 0, 0, &v, missing, 0);
        EXPECT_EQ(length, 0);
        int8_t ind = 0;
        EXPECT_EQ(qzed_decsexttoi(env(), block(), &v, missing, &ind), 0);
        EXPECT_EQ(ind, -1);
        EXPECT_EQ(qzed_decsexttof(env(), block(), &v, missing, &ind), 0.0);
        EXPECT_EQ(ind, -88);
        decsext r{};
        qzed_itodecsext(env(), block(), 5, missing, &r, &ind);
        EXPECT_EQ(ind, -1);
    }
    // Changes the same environment for the rest of the test: from here a null double has indicator
    // -1 instead of -88, and qzedAdjustDecimalOut sets length -1 instead of 0.
    program.env.modes[0] = 1;  // SQL-null mode
    int8_t ind = 0;
    qzed_decsexttof(env(), block(), &v, -88, &ind);
    EXPECT_EQ(ind, -1);
    char buffer[8];
    int64_t length = 0;
    qzedAdjustDecimalOut(env(), block(), buffer, &length, 8, 0, 0, &v, -1, 0);
    EXPECT_EQ(length, -1);
    decsext r{};
    qzed_nulltodecsext(env(), block(), &r, &ind);
    EXPECT_EQ(ind, -1);
    EXPECT_TRUE(reported.codes.empty());
}

// Null comes about in two ways. Blank text, bad syntax and text over the length limit give it
// silently, while a number too large for p and s gives it with a code. DECIMAL(4,1) has three
// integer digits, so 12345.6 is refused and 123.46 becomes 123.5.
TEST_F(Vx4Decimal, TextInTrimsBlanksAndRefusesWhatDoesNotFit) {
    struct Case {
        std::string text;
        int32_t p, s;
        int8_t ind;
        std::string value;       // when present
        std::vector<uint32_t> codes;
    } cases[] = {
        {"  12.5  ", 0, 0, 24, "12.5", {}},
        {"", 0, 0, -1, "", {}},
        {"    ", 0, 0, -1, "", {}},
        {"\t1", 0, 0, -1, "", {}},                        // only the session blank is trimmed
        {"1x", 0, 0, -1, "", {}},                         // syntax: null without a message
        {"12345.6", 4, 1, -1, "", {0x817FF23Cu}},         // does not fit DECIMAL(4,1)
        {"123.46", 4, 1, 24, "123.5", {}},
        {"0." + std::string(122, '0') + "1", 0, 0, -1, "", {}},  // 125 characters: refused
        {"1" + std::string(130, '0'), 0, 0, -1, "", {}},  // longer than a decimal text: refused, not cut
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        reported.codes.clear();
        decsext v{};
        int8_t ind = 0;
        qzed_chartodecsextround(env(), block(), c.text.data(), static_cast<int64_t>(c.text.size()), c.p, c.s, &v, &ind);
        EXPECT_EQ(ind, c.ind);
        if (c.ind == 24) {
            EXPECT_EQ(text(v), c.value);
        }
        EXPECT_EQ(reported.codes, c.codes);
    }
    // QZChar text trims every white space.
    decsext v{};
    int8_t ind = 0;
    // Eight characters: a tab, a space, four of the number, an ideographic space and a newline.
    // The leading tab is accepted here, though the char route above refuses one.
    qzed_qzchartodecsext(env(), block(), U"\t 7.25\u3000\n", 8, &v, &ind);
    ASSERT_EQ(ind, 24);
    EXPECT_EQ(text(v), "7.25");
    // Exactly QZED_DEC_TEXT_MAX characters still parse.
    std::string longest = "0." + std::string(121, '0') + "1";
    ASSERT_EQ(longest.size(), 124u);
    qzed_chartodecsext(env(), block(), longest.data(), 124, &v, &ind);
    EXPECT_EQ(ind, 24);
    // A blank-padded CHAR value parses; a long one is refused, not cut.
    std::string padded = "  1.5" + std::string(300, ' ');
    std::string tooLong = std::string(200, '1');
    for (const std::string *s : {&padded, &tooLong}) {
        QZEDSC_CHARSTRING cd{};
        cd.curlen = cd.maxlen = cd.alloclen = static_cast<int64_t>(s->size());
        // The descriptor points at the string's own bytes and took nothing from a pool, so it is
        // not freed.
        cd.s = const_cast<char *>(s->data());
        cd.outcei = QZ_CEI_UTF8;
        ind = 0;
        qzed_cstrtodecsext(env(), nullptr, &cd, &v, &ind);
        EXPECT_EQ(ind, s == &padded ? 24 : -1);
        if (s == &padded) {
            EXPECT_EQ(text(v), "1.5");
        }
    }
    // No total length from the table services and no buffer: null.
    ind = 0;
    qzedAdjustDecimalIn(env(), block(), "", -4, 0, 5, 2, &v, &ind);
    EXPECT_EQ(ind, -1);
    qzedAdjustDecimalIn(env(), block(), "3.14159", -4, 7, 5, 2, &v, &ind);
    EXPECT_EQ(ind, 24);
    EXPECT_EQ(text(v), "3.14");
}

// Each formatting failure returns length 0 and reports one code. The same lack of room, five
// digits into a capacity of 3, has a different code with a declared precision than with precision
// 0.
TEST_F(Vx4Decimal, FormattingFailuresReportAndLeaveDescriptorsEmpty) {
    struct Case {
        std::string value;
        int32_t p, s;
        int64_t capacity;
        uint32_t code;
    } cases[] = {
        {"12345", 3, 0, 50, 0x817FF23Eu},   // the integer part does not fit DECIMAL(3,0)
        {"12345", 6, 0, 3, 0x817FF240u},    // no room
        {"12345", 0, 0, 3, 0x817FF241u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        reported.codes.clear();
        decsext v = dec(c.value);
        char buffer[64];
        EXPECT_EQ(qzed_decsexttocharround(env(), block(), c.p, c.s, &v, 24, buffer, c.capacity, 0), 0);
        EXPECT_EQ(reported.codes, std::vector<uint32_t>{c.code});
    }
    QZChar small[3];
    QZEDSC_STRING d{};
    qzed_strinit(env(), block(), 27, nullptr, small, 0, 3, 3, &d);
    decsext v = dec("12345");
    qzed_decsexttostr(env(), block(), 0, 0, &v, 24, &d);
    EXPECT_EQ(d.curlen, 0);  // empty, not null
    // Predicates.
    decsext negativeZero = dec("-0");
    // The sign of -0 is ignored: it is not negative, and it is zero. qzed_decsextispositive
    // answers 1 for a plain zero as well.
    EXPECT_EQ(qzed_decsextisnegative(env(), &negativeZero), 0);
    EXPECT_EQ(qzed_decsextiszero(env(), &negativeZero), 1);
    decsext zero = dec("0"), minus = dec("-3");
    EXPECT_EQ(qzed_decsextispositive(env(), &zero), 1);
    EXPECT_EQ(qzed_decsextisnegative(env(), &minus), 1);
    EXPECT_EQ(qzed_decsextdigits(env(), &v), 5);
}

// Four blocks share one environment and its pool, but each has its own decimal context. Even
// threads round up and odd ones down, so 7.5 has to become 8 in one and 7 in the other; a context
// shared between them would mix the answers.
TEST_F(Vx4Decimal, BlocksOnSeveralThreadsEachUseTheirOwnContext) {
    constexpr int kThreads = 4;
    QZEDSC_EXEC children[kThreads] = {};
    for (QZEDSC_EXEC &c : children) {
        qzed_initexec(block(), &c, env(), nullptr, nullptr);
        c.transcoderCache = nullptr;  // the hash table is shared; these run without a cache
    }
    std::vector<std::thread> threads;
    int failures[kThreads] = {};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        // children and failures are captured by reference and have to live until the joins.
        threads.emplace_back([&, t] {
            QZEDSC_EXEC *x = &children[t];
            reinterpret_cast<QZDecnmContext *>(&x->decContext)->round = t % 2 ? QZDECNM_ROUND_FLOOR : QZDECNM_ROUND_CEILING;
            for (int i = 0; i < 300; ++i) {
                std::string s = std::to_string(i) + ".5";
                decsext v{};
                int8_t ind = 0;
                qzed_chartodecsext(env(), x, s.data(), static_cast<int64_t>(s.size()), &v, &ind);
                int64_t n = qzed_decsexttoi(env(), x, &v, ind, &ind);
                // Each thread counts in its own slot, so no lock is needed; the counts are read
                // after the joins.
                if (n != (t % 2 ? i : i + 1)) ++failures[t];
                QZEDSC_CHARSTRING cd{};
                qzed_cstrinit(env(), x, QZ_CEI_LATIN1, env()->pool, nullptr, 0, 40, 0, &cd);
                qzed_decsexttocstr(env(), x, 0, 0, &v, 24, &cd);
                if (bytesOf(cd) != s) ++failures[t];
                qzed_cfreestr(&cd, 1);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
