// DECIMAL arithmetic on the real decimal extension: operators, increments,
// comparisons, logic and list functions with their null, indicator, status
// and message rules.
#include "vx4values.h"

#include <qzed_decarith.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kDivZero = 0x817FF23Bu;
constexpr uint32_t kNoFit = 0x817FF23Cu;
constexpr uint32_t kRange = 0x817FF23Du;
using Codes = std::vector<uint32_t>;

// A decimal operand of a case: its text, or null.
struct D {
    const char *text;  // nullptr: null
};
const D kNullD{nullptr};

// Operands enter through dec() and results leave through text(), both on the same env() and
// block() as the operation under test. What a conversion reports or leaves in the context is
// shared with that operation, so the loops that check codes build their operands first and then
// clear reported.codes and call dirty().
class Vx4DecArith : public Vx4DecimalTest {
protected:
    // The value of an operand and its indicator (-1 for null).
    decsext dec(D d, int8_t *ind) {
        decsext v{};
        *ind = -1;
        if (d.text == nullptr) return v;
        qzed_chartodecsext(env(), block(), d.text, static_cast<int64_t>(std::strlen(d.text)), &v, ind);
        // An EXPECT, since the fatal ASSERT macros need a function that returns void. 24 is the
        // indicator of a present decimal throughout these tests.
        EXPECT_EQ(*ind, 24) << d.text;
        return v;
    }
    decsext dec(const char *t) {
        int8_t ind;
        return dec(D{t}, &ind);
    }
    // A NaN, as raw bytes can hold one.
    decsext nan() {
        decsext v{};
        ops()->qzdecnmFromChar(ops()->instance, &v, "NaN", 3, -1, -1, ctx());
        return v;
    }
    // The text of a result, "null" for a negative indicator.
    std::string text(const decsext &v, int8_t ind) {
        // A null is answered from the indicator alone, without looking at the bytes. A test that
        // wants to see the bytes behind a null passes 24 here instead.
        if (ind < 0) return "null";
        char buffer[200];
        // Precision and scale 0 leave the digits as they are, so 2 and 2.00 give different texts
        // and a case can tell which was kept.
        int64_t n = qzed_decsexttocharround(env(), block(), 0, 0, &v, ind, buffer, sizeof buffer, 0);
        return std::string(buffer, static_cast<size_t>(n));
    }
    // Leaves a flag in the block's context, as an earlier operation might.
    void dirty() { ctx()->status |= QZDECNM_OVERFLOW | QZDECNM_INVALID_OPERATION; }
};

typedef decsext *(*Binary)(QZEDS *, QZEDSC_EXEC *, const decsext *, int8_t, const decsext *, int8_t, decsext *,
                           int8_t *);

// Two null rules are at work. qzed_decsextadd and qzed_decsextmax give null when one operand is
// null; the sum-add and sum-sub functions skip a null, so null - 7 is -7 and 7 - null is 7, and
// sum-add of two nulls is null. A failure gives null and one code.
TEST_F(Vx4DecArith, BinaryOperationsFollowTheirNullRulesAndReportFailures) {
    // 52 nines scaled by E98000, just under 10^98052: it still parses, but its square is near
    // 10^196104 and out of range. The cases hold huge.c_str(), so the string has to outlive the
    // table.
    const std::string huge = "9" + std::string(51, '9') + "E98000";
    struct Case {
        const char *name;
        Binary op;
        D a, b;
        const char *expected;
        Codes codes;
    } cases[] = {
        {"add", qzed_decsextadd, {"1.25"}, {"2.5"}, "3.75", {}},
        {"add keeps 52 digits", qzed_decsextadd, {"1234567890123456789012345678901234567890.123456789011"}, {"0.000000000001"},
         "1234567890123456789012345678901234567890.123456789012", {}},
        {"sub", qzed_decsextsub, {"1"}, {"2.5"}, "-1.5", {}},
        {"mult", qzed_decsextmult, {"1.5"}, {"-4"}, "-6.0", {}},
        {"div", qzed_decsextdiv, {"1"}, {"4"}, "0.25", {}},
        {"div by zero", qzed_decsextdiv, {"1"}, {"0"}, "null", {kDivZero}},
        {"mult overflows", qzed_decsextmult, {huge.c_str()}, {huge.c_str()}, "null", {kRange}},
        {"min", qzed_decsextmin, {"3"}, {"-2"}, "-2", {}},
        {"max", qzed_decsextmax, {"3"}, {"-2"}, "3", {}},
        {"add a null", qzed_decsextadd, kNullD, {"2"}, "null", {}},
        {"max of a null", qzed_decsextmax, {"2"}, kNullD, "null", {}},
        {"sum-add one null", qzed_decsextsumadd, kNullD, {"7"}, "7", {}},
        {"sum-add other null", qzed_decsextsumadd, {"7"}, kNullD, "7", {}},
        {"sum-add both null", qzed_decsextsumadd, kNullD, kNullD, "null", {}},
        {"sum-add both", qzed_decsextsumadd, {"7"}, {"1"}, "8", {}},
        {"sum-sub null a", qzed_decsextsumsub, kNullD, {"7"}, "-7", {}},
        {"sum-sub null b", qzed_decsextsumsub, {"7"}, kNullD, "7", {}},
        {"sum-sub both", qzed_decsextsumsub, {"7"}, {"1"}, "6", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is neither null nor 24, so an operation that does not write its result indicator
        // fails the checks below.
        int8_t ai, bi, ri = 99;
        decsext a = dec(c.a, &ai), b = dec(c.b, &bi), r{};
        reported.codes.clear();
        dirty();  // a stale flag changes nothing
        EXPECT_EQ(c.op(env(), block(), &a, ai, &b, bi, &r, &ri), &r);
        EXPECT_EQ(text(r, ri), c.expected);
        if (ri >= 0) {
            EXPECT_EQ(ri, 24);
        }
        EXPECT_EQ(reported.codes, c.codes);
    }
}

// Negative zero loses its sign: minus, abs, ceil and floor of -0 print as 0, and its sign is 0.
// Mind the argument order, source first in qzed_decsextminus but result first in the other three.
TEST_F(Vx4DecArith, UnaryFunctionsAndSign) {
    struct Case {
        const char *name;
        D a;
        const char *minus, *abs, *ceil, *floor;
        double sign;
    } cases[] = {
        {"positive fraction", {"2.5"}, "-2.5", "2.5", "3", "2", 1.0},
        {"negative fraction", {"-2.5"}, "2.5", "2.5", "-2", "-3", -1.0},
        {"negative zero", {"-0"}, "0", "0", "0", "0", 0.0},
        {"whole", {"4"}, "-4", "4", "4", "4", 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int8_t ai, ri;
        decsext a = dec(c.a, &ai), r{};
        qzed_decsextminus(env(), block(), &a, ai, &r, &ri);
        EXPECT_EQ(text(r, ri), c.minus);
        qzed_absdec(env(), block(), &r, &ri, &a, ai);
        EXPECT_EQ(text(r, ri), c.abs);
        // Ceil and floor get a null block, so they have to work without a block's context. They go
        // toward plus and minus infinity: -2.5 gives -2 and -3.
        qzed_ceildec(env(), nullptr, &r, &ri, &a, ai);
        EXPECT_EQ(text(r, ri), c.ceil);
        qzed_floordec(env(), nullptr, &r, &ri, &a, ai);
        EXPECT_EQ(text(r, ri), c.floor);
        EXPECT_EQ(qzed_signdec(env(), block(), &a, ai), c.sign);
    }
    decsext a = dec("1"), r = dec("5");
    int8_t ri = 0;
    // The bytes of a hold 1, but the indicator passed is -1 and it decides: ri turns null and r
    // keeps its 5.
    qzed_absdec(env(), block(), &r, &ri, &a, -1);
    EXPECT_EQ(ri, -1);
    EXPECT_EQ(text(r, 24), "5");  // a null leaves the result's bytes alone
    EXPECT_TRUE(std::isnan(qzed_signdec(env(), block(), &a, -1)));
    EXPECT_TRUE(reported.codes.empty());
}

// A declared DECIMAL(p,s) leaves p - s digits before the point, and the value is rounded to s
// before that is checked. With (5,2), 123.456 becomes 123.46, while 999.995 becomes 1000.00, whose
// four integer digits exceed three. Precision 0 means no fitting. -0.001 rounds to zero and loses
// its minus sign.
TEST_F(Vx4DecArith, AssignmentFitsTheDeclaredPrecision) {
    struct Case {
        D source;
        int32_t p, s;
        const char *expected;
        Codes codes;
    } cases[] = {
        {{"12345.6"}, 5, 2, "null", {kNoFit}},
        {{"12345.6"}, 0, 0, "12345.6", {}},
        {{"123.456"}, 5, 2, "123.46", {}},
        {{"-0.001"}, 5, 2, "0.00", {}},
        {{"999.995"}, 5, 2, "null", {kNoFit}},  // rounds up out of the integer part
        {kNullD, 5, 2, "null", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.source.text ? c.source.text : "null") << " p " << c.p << " s " << c.s);
        int8_t si, ti = 0;
        // The target starts as a present 42 with indicator 0, so both a missing write and an
        // unwanted one show up.
        decsext source = dec(c.source, &si), target = dec("42");
        reported.codes.clear();
        dirty();
        qzed_decsextassign(env(), block(), &source, si, c.p, c.s, &target, &ti);
        EXPECT_EQ(text(target, ti), c.expected);
        EXPECT_EQ(reported.codes, c.codes);
        if (c.source.text == nullptr) {
            EXPECT_EQ(text(target, 24), "42");  // bytes untouched
        }
    }
    int8_t ti = 0;
    decsext source = dec("3.5"), target{};
    qzed_decsextmov(env(), block(), &source, 24, &target, &ti);
    EXPECT_EQ(text(target, ti), "3.5");
    qzed_decsextplus(env(), block(), &source, -1, &target, &ti);
    EXPECT_EQ(ti, -1);
}

// The indicator is both input and output: a null stays null without a message, and a sum that does
// not fit p and s turns it to null with kNoFit. 999.99 + 1 is 1000.99, four integer digits where
// DECIMAL(5,2) has three. 1 + 0.125 at scale 2 is 1.12, as the tie goes to the even digit.
TEST_F(Vx4DecArith, IncrementsKeepEveryDigitAndCheckTheirPrecision) {
    // 40 integer and 12 fraction digits. Adding 1E-12 has to turn just the last 2 into a 3, which
    // fails if the sum passes through a double, since a double holds about 17 digits.
    const std::string digits52 = "1234567890123456789012345678901234567890.123456789012";
    struct Case {
        const char *name;
        int kind;  // 0 ++, 1 += decimal, 2 += double
        D value;
        const char *addend;
        double f;
        int32_t p, s;
        const char *expected;
        Codes codes;
    } cases[] = {
        {"++ to zero", 0, {"-1.00"}, nullptr, 0, 5, 2, "0.00", {}},
        {"++ out of DECIMAL(5,2)", 0, {"999.99"}, nullptr, 0, 5, 2, "null", {kNoFit}},
        {"++ without precision keeps the value", 0, {"7"}, nullptr, 0, 0, 0, "8", {}},
        {"++ without precision, large", 0, {"123456789.5"}, nullptr, 0, 0, 0, "123456790.5", {}},
        {"++ of null", 0, kNullD, nullptr, 0, 5, 2, "null", {}},
        {"+= decimal", 1, {"1.5"}, "2.25", 0, 0, 0, "3.75", {}},
        {"+= decimal fitted", 1, {"1.5"}, "2.25", 0, 5, 1, "3.8", {}},
        {"+= decimal out of range", 1, {"999.5"}, "1", 0, 4, 1, "null", {kNoFit}},
        {"+= double keeps 52 digits", 2, {digits52.c_str()}, nullptr, 0.000000000001, 0, 0,
         "1234567890123456789012345678901234567890.123456789013", {}},
        {"+= double, short decimal", 2, {"0.1"}, nullptr, 0.2, 0, 0, "0.3", {}},
        {"+= double fitted", 2, {"1"}, nullptr, 0.125, 5, 2, "1.12", {}},
        {"+= double of null", 2, kNullD, nullptr, 1.0, 0, 0, "null", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int8_t ind;
        decsext v = dec(c.value, &ind);
        reported.codes.clear();
        dirty();
        if (c.kind == 0) {
            EXPECT_EQ(qzed_decsextplusplus(env(), block(), c.p, c.s, &v, &ind), &v);
        } else if (c.kind == 1) {
            decsext b = dec(c.addend);
            qzed_decsextplusequaldecsext(env(), block(), c.p, c.s, &v, &ind, &b);
        } else {
            qzed_decsextplusequalf(env(), block(), c.p, c.s, &v, &ind, c.f);
        }
        EXPECT_EQ(text(v, ind), c.expected);
        EXPECT_EQ(reported.codes, c.codes);
    }
    // i += d, cut toward zero; a null integer stays as it is.
    decsext d = dec("2.9");
    int8_t ind = 4;
    EXPECT_EQ(qzed_iplusequaldecsext(env(), block(), 5, &ind, &d), 7);
    EXPECT_EQ(ind, 4);
    decsext negative = dec("-8.9");
    EXPECT_EQ(qzed_iplusequaldecsext(env(), block(), 5, &ind, &negative), -3);
    decsext huge = dec("1E30");
    // 1E30 does not fit an integer: the result is 0 and ind becomes -1, without a message. The
    // next call relies on that null, so the two cannot be swapped.
    EXPECT_EQ(qzed_iplusequaldecsext(env(), block(), 5, &ind, &huge), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(qzed_iplusequaldecsext(env(), block(), 5, &ind, &d), 0);
    EXPECT_EQ(ind, -1);
    EXPECT_TRUE(reported.codes.empty());
}

// Present operands order by value as -1, 0 or 1 with indicator 4, so 1.50 equals 1.5. When a null
// or a NaN takes part, qzed_decsextcmp returns 1 with indicator -1, so a caller has to look at the
// indicator before using the order.
TEST_F(Vx4DecArith, ComparisonsOrderValuesAndRefuseWhatDoesNotOrder) {
    struct Case {
        D a, b;
        int32_t order;  // of cmp
        int8_t indicator;
    } cases[] = {
        {{"1.50"}, {"1.5"}, 0, 4},
        {{"-3"}, {"2"}, -1, 4},
        {{"10"}, {"9.99"}, 1, 4},
        {kNullD, {"1"}, 1, -1},
        {{"1"}, kNullD, 1, -1},
    };
    for (const Case &c : cases) {
        int8_t ai, bi, ri = 0;
        decsext a = dec(c.a, &ai), b = dec(c.b, &bi);
        dirty();
        EXPECT_EQ(qzed_decsextcmp(env(), block(), &a, ai, &b, bi, &ri), c.order);
        EXPECT_EQ(ri, c.indicator);
        if (ai >= 0 && bi >= 0) {
            EXPECT_EQ(qzed_decsextcomparedecsext(env(), block(), &a, &b), c.order);
        }
    }
    decsext x = dec("2.5"), n = nan();
    EXPECT_EQ(qzed_decsextcomparedecsext(env(), nullptr, &x, &x), 0);
    EXPECT_EQ(qzed_icomparedecsext(env(), block(), 2, &x), -1);
    EXPECT_EQ(qzed_icomparedecsext(env(), block(), 3, &x), 1);
    EXPECT_EQ(qzed_decsextcomparei(env(), block(), &x, 2), 1);
    decsext three = dec("3.0");
    EXPECT_EQ(qzed_decsextcomparei(env(), block(), &three, 3), 0);
    // A NaN does not order: never equal, and a comparison of it is null.
    int8_t ri = 0;
    // Without an indicator to write, this 1 looks the same as greater; it promises no more than
    // not equal.
    EXPECT_EQ(qzed_decsextcomparedecsext(env(), block(), &n, &x), 1);
    EXPECT_EQ(qzed_decsextcmp(env(), block(), &n, 24, &x, 24, &ri), 1);
    EXPECT_EQ(ri, -1);
    EXPECT_EQ(qzed_decsextcmp(env(), block(), &x, 24, &n, 24, &ri), 1);
    EXPECT_EQ(ri, -1);
    EXPECT_TRUE(reported.codes.empty());
}

// A nonzero value counts as true, so 2.5 AND -1 is 1. Null OR 3 is 1 and null AND 0 is 0 because
// the other operand settles them, while null OR 0 and null AND 3 stay null.
TEST_F(Vx4DecArith, ThreeValuedLogic) {
    struct Case {
        D a, b;
        int32_t orResult, andResult;  // -1 null
    } cases[] = {
        {{"1"}, {"0"}, 1, 0},   {{"0"}, {"0"}, 0, 0},   {{"2.5"}, {"-1"}, 1, 1}, {{"1"}, kNullD, 1, -1},
        {{"0"}, kNullD, -1, 0}, {kNullD, {"3"}, 1, -1}, {kNullD, {"0"}, -1, 0},  {kNullD, kNullD, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a.text ? c.a.text : "null") << " " << (c.b.text ? c.b.text : "null"));
        int8_t ai, bi, ri = 0;
        decsext a = dec(c.a, &ai), b = dec(c.b, &bi);
        EXPECT_EQ(qzed_decsextor(env(), block(), &a, ai, &b, bi, &ri), c.orResult);
        EXPECT_EQ(ri, c.orResult < 0 ? -1 : 4);
        EXPECT_EQ(qzed_decsextand(env(), block(), &a, ai, &b, bi, &ri), c.andResult);
        EXPECT_EQ(ri, c.andResult < 0 ? -1 : 4);
    }
}

TEST_F(Vx4DecArith, ListFunctionsSkipNullsAndIgnoreStaleStatus) {
    int8_t i1, i2, i3, i4;
    decsext two = dec(D{"2"}, &i1), three = dec(D{"3"}, &i2), minus = dec(D{"-7.5"}, &i3), equal = dec(D{"2.00"}, &i4);
    decsext none{};
    decsext r{};
    int8_t ri = 0;
    struct Case {
        const char *name;
        // The count before the first pair covers the variadic pairs alone, as two pairs are fixed
        // parameters: 0 for two values, 1 for three, 2 for four. A count that is too large would
        // read arguments that were not passed.
        decsext *(*fn)(QZEDS *, QZEDSC_EXEC *, decsext *, int8_t *, int32_t, const decsext *, int32_t,
                       const decsext *, int32_t, ...);
        int which;  // the list used
        const char *expected;
    } cases[] = {
        {"sum", qzed_sumdec, 0, "5"},   {"max", qzed_maxdec, 0, "3"},    {"min", qzed_mindec, 0, "2"},
        {"sum", qzed_sumdec, 1, "null"}, {"max", qzed_maxdec, 1, "null"}, {"min", qzed_mindec, 1, "null"},
        {"sum", qzed_sumdec, 2, "-0.50"}, {"max", qzed_maxdec, 2, "3"},  {"min", qzed_mindec, 2, "-7.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " list " << c.which);
        reported.codes.clear();
        dirty();  // a flag of an earlier operation must not null the result
        ri = 0;
        if (c.which == 0)  // (null, 2, null, 3)
            c.fn(env(), block(), &r, &ri, 2, &none, -1, &two, 24, &none, -1, &three, 24);
        else if (c.which == 1)  // (null, null)
            c.fn(env(), block(), &r, &ri, 0, &none, -1, &none, -1);
        else  // (2, -7.5, 2.00, 3) with the result as one of the values
            c.fn(env(), block(), &r, &ri, 2, &two, 24, &minus, 24, &equal, 24, &three, 24);
        EXPECT_EQ(text(r, ri), c.expected);
        EXPECT_TRUE(reported.codes.empty());
    }
    // The result may be one of the listed values.
    decsext acc = dec("10");
    // acc is the second value as well as the result: 2 + 10 is 12, whereas storing 2 into acc
    // before reading it would give 4.
    qzed_sumdec(env(), block(), &acc, &ri, 0, &two, 24, &acc, 24);
    EXPECT_EQ(text(acc, ri), "12");
    // Equal values keep the earlier one (its own digits).
    qzed_maxdec(env(), block(), &r, &ri, 0, &two, 24, &equal, 24);
    EXPECT_EQ(text(r, ri), "2");
    qzed_mindec(env(), block(), &r, &ri, 0, &equal, 24, &two, 24);
    EXPECT_EQ(text(r, ri), "2.00");
    // A value that does not order makes MAX and MIN null; an overflowing sum is null, silently.
    decsext n = nan();
    qzed_maxdec(env(), block(), &r, &ri, 0, &two, 24, &n, 24);
    EXPECT_EQ(ri, -1);
    qzed_mindec(env(), block(), &r, &ri, 1, &n, 24, &two, 24, &three, 24);
    EXPECT_EQ(ri, -1);
    // Just under 10^98305, and twice that is out of range. qzed_decsextmult reports kRange for an
    // overflow; here ri turns null and no code is recorded.
    decsext huge = dec(("9" + std::string(51, '9') + "E98253").c_str());
    qzed_sumdec(env(), block(), &r, &ri, 0, &huge, 24, &huge, 24);
    EXPECT_EQ(ri, -1);
    EXPECT_TRUE(reported.codes.empty());
}

// The count here is the whole length of the list, not the part after two pairs as in the list
// functions. A null x matches a null in the list but not a number, and numbers match by value, so
// 2 finds 2.0. A count of 0 or below finds nothing.
TEST_F(Vx4DecArith, InFindsValuesAndNulls) {
    decsext x = dec("2"), same = dec("2.0"), other = dec("5"), none{};
    struct Case {
        const char *name;
        int32_t xInd;
        int32_t n;
        int32_t expected;
    } cases[] = {
        {"present x among a null and its equal", 24, 3, 1},
        {"present x, list cut before its equal", 24, 2, 0},
        {"null x finds the null", -1, 3, 1},
        {"empty list", 24, 0, 0},
        {"negative count", -1, -2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qzed_indec(env(), block(), c.n, &x, c.xInd, &other, 24, &none, -1, &same, 24), c.expected);
    }
    EXPECT_EQ(qzed_indec(env(), block(), 2, &x, -1, &other, 24, &same, 24), 0);
}

}  // namespace
