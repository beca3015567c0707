// The decimal extension loaded by name: the 192-bit packing, 52-digit round
// trips, fitting, status flags, rounding modes and hostile arguments.
#include <qzext_decnm.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ext_test.h"

namespace {

// googletest builds a new fixture for each test, so a change to ctx (its clamp, round or traps)
// lasts only until the test ends.
class DecimalTest : public ExtFixture<QZExtDecnm> {
protected:
    DecimalTest() : ExtFixture(U"qzdecnm") {}

    // The base SetUp has to run first because the two operation tables are fetched through ext.
    // The assertions are fatal ones: googletest skips the test body when SetUp fails that way, so
    // no test calls through a null table.
    void SetUp() override {
        ExtFixture::SetUp();
        ASSERT_NE(ext, nullptr);
        cx = ext->qzdecnmGetContextOps(ext);
        nx = ext->qzdecnmGetNumberOps(ext);
        ASSERT_TRUE(cx && nx);
        cx->qzdecnmContextInit(&ctx, QZDECNM_KIND_192);
    }

    // Parses text with no declared precision or scale (-1, -1). The status is cleared before the
    // parse, not after it, so flags from earlier operations are lost and non-error flags of this
    // parse, such as inexact, stay for the caller to look at. Tests therefore build their operands
    // first and call clear() just before the operation they measure.
    decsext dec(const std::string &text) {
        decsext d;
        cx->qzdecnmZeroStatus(&ctx);
        nx->qzdecnmFromChar(nx->instance, &d, text.data(), uint32_t(text.size()), -1, -1, &ctx);
        EXPECT_EQ(cx->qzdecnmTestStatus(&ctx, QZDECNM_ERRORS), 0u) << text;
        return d;
    }
    // Formats into a fixed buffer and trusts the returned count, not a terminator. A value whose
    // plain text needs more than 256 characters comes back as an empty string, so very long
    // numbers must go to qzdecnmToChar with a larger buffer. Flags raised here are added to ctx.
    std::string text(const decsext &d, int64_t p = -1, int64_t s = -1) {
        char buffer[256];
        const uint32_t n = nx->qzdecnmToChar(nx->instance, &d, buffer, sizeof buffer, p, s, 0, &ctx);
        return std::string(buffer, n);
    }
    // Returns the informational flags as well as the errors, so most checks mask the result with
    // QZDECNM_ERRORS; an inexact result would otherwise look like a failure.
    uint32_t status() { return cx->qzdecnmTestStatus(&ctx, 0xffffffffu); }
    void clear() { cx->qzdecnmZeroStatus(&ctx); }

    const QZDecnmContextOps *cx = nullptr;
    const QZDecnmNumberOps *nx = nullptr;
    QZDecnmContext ctx{};
};

// Exactly as many digits as the coefficient holds: it is stored without rounding, and one more
// digit forces a rounding.
const std::string k52 = "1234567890123456789012345678901234567890123456789012";

TEST_F(DecimalTest, ContextsAreFilledByHandWithTrapsOff) {
    EXPECT_EQ(nx->instance, ext);
    EXPECT_EQ(ctx.digits, 52);
    EXPECT_EQ(ctx.emax, QZDECNM_EMAX);
    EXPECT_EQ(ctx.traps, 0u);
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(cx->qzdecnmGetRounding(&ctx), uint32_t(QZDECNM_ROUND_HALF_EVEN));
    EXPECT_EQ(cx->qzdecnmEndianTest(1), 0);
    // Left uninitialized: the init call has to write the status even when it refuses the kind. The
    // refusal of 128 is reported through that status, which can then be cleared like any other
    // flag.
    QZDecnmContext other;
    cx->qzdecnmContextInit(&other, 128);
    EXPECT_EQ(cx->qzdecnmTestStatus(&other, QZDECNM_ERRORS), QZDECNM_INVALID_CONTEXT);
    EXPECT_EQ(cx->qzdecnmZeroStatus(&other), &other);
    EXPECT_EQ(other.status, 0u);
}

TEST_F(DecimalTest, ValueOneHasThePinnedLayout) {
    decsext one;
    nx->qzdecnmFromUInt32(&one, 1);
    uint64_t w[3];
    // Copying the bytes into words reads them in the machine's own byte order, so w[0] holds the
    // lowest digits and w[2] the sign, combination field and exponent.
    std::memcpy(w, one.bytes, sizeof w);
    // The stored exponent is the true one plus 98354, so the smallest, -98354, is stored as 0. For
    // exponent 0, 98354 >> 16 is 1 and the low 16 bits are 32818, which gives w[2] = (1 << 61) |
    // (32818 << 42).
    const uint64_t biased = 98354;  // exponent 0
    EXPECT_EQ(w[0], 1u);            // declet 0 holds the 1
    EXPECT_EQ(w[1], 0u);
    // Combination field: exponent top bits 01, leading digit 0; then the
    // exponent's low 16 bits.
    EXPECT_EQ(w[2], (uint64_t(biased >> 16) << 61) | (uint64_t(biased & 0xffff) << 42));
    EXPECT_EQ(text(one), "1");
}

TEST_F(DecimalTest, FiftyTwoDigitsRoundTripThroughText) {
    // Trailing zeros count: "0.00" must not come back as "0", since the exponent is part of the
    // value. The entry with "0000" at its end has 56 digits, but the last four are zeros, so they
    // move into an exponent of 4 without loss and plain text writes them out again.
    const std::vector<std::string> texts = {
        k52, "-" + k52, "9999999999999999999999999999999999999999999999999999",
        "1234567890.123456789012345678901234567890123456789012",
        "0." + k52, "-0.000000000000000000000000000000000000000000000000000001", "0", "0.00", "7",
        "8" + k52.substr(1), "9" + k52.substr(1) + "0000", "-42.5"};
    for (const std::string &t : texts) {
        const decsext d = dec(t);
        EXPECT_EQ(text(d), t);
        // Equal text alone would not show that the packing is stable, so the printed form is
        // parsed again and its 24 bytes compared with the first result.
        const decsext again = dec(text(d));
        EXPECT_EQ(std::memcmp(d.bytes, again.bytes, sizeof d.bytes), 0) << t;
    }
    // Every declet value in every one of the 17 declets, and each leading digit.
    for (int n = 0; n < 1000; ++n) {
        char group[4];
        snprintf(group, sizeof group, "%03d", n);
        // One leading digit and 17 groups of three make 1 + 51 = 52 digits. The leading digit runs
        // from 1 to 9 and is never 0, because a leading zero would be missing from the printed
        // text.
        std::string t = std::to_string(1 + n % 9);
        for (int k = 0; k < 17; ++k) t += group;
        ASSERT_EQ(text(dec(t)), t);
    }
    // Even the longest plain text reads back.
    const std::string smallest = "0." + std::string(98353, '0') + "1";
    // The 98353 zeros put the 1 at decimal place 98354, hence the exponent checked below. The
    // whole text is 98356 characters long.
    decsext tiny = dec(smallest);
    EXPECT_EQ(nx->qzdecnmExponent(&tiny), -98354);
    // The buffer is exactly as long as the text, so the call must succeed without room for a
    // terminator.
    std::string printed(smallest.size(), ' ');
    EXPECT_EQ(nx->qzdecnmToChar(nx->instance, &tiny, &printed[0], uint32_t(printed.size()), -1, -1, 0, &ctx),
              smallest.size());
    EXPECT_EQ(printed, smallest);
    // The exponent's extremes survive the packing.
    for (const char *t : {"9.999999999999999999999999999999999999999999999999999E+98304", "1E-98354", "-1E+98253"}) {
        const decsext d = dec(t);
        decsext copy;
        nx->qzdecnmCopy(&copy, &d);
        decsext back = dec(t);
        EXPECT_EQ(std::memcmp(copy.bytes, back.bytes, 24), 0) << t;
        EXPECT_TRUE(nx->qzdecnmIsFinite(&d)) << t;
    }
    const decsext top = dec("9.999999999999999999999999999999999999999999999999999E+98304");
    // The coefficient is an integer: moving the point past the 51 decimals of 9.99...E+98304
    // lowers the exponent to 98253, the greatest one that can be stored.
    EXPECT_EQ(nx->qzdecnmExponent(&top), 98304 - 51);
    EXPECT_EQ(nx->qzdecnmDigits(&top), 52);
    // Without the context's clamp the library may answer an exponent past the
    // format's; the packing moves it into the coefficient.
    ctx.clamp = 0;
    // A coefficient of 1 would need exponent 98304, which is 51 too high. Appending 51 zeros
    // brings the exponent down to 98253 and makes the coefficient 52 digits long, with the value
    // unchanged.
    const decsext unclamped = dec("1E+98304");
    EXPECT_EQ(nx->qzdecnmExponent(&unclamped), 98304 - 51);
    EXPECT_EQ(nx->qzdecnmDigits(&unclamped), 52);
    ctx.clamp = 1;
    // A 53rd digit is rounded away, which is no error.
    const decsext rounded = dec(k52 + "5");
    // The dropped 5 is an exact tie and the last kept digit, 2, is even, so half-even leaves it
    // alone. The exponent becomes 1, which plain text shows as a final 0.
    EXPECT_EQ(text(rounded), "12345678901234567890123456789012345678901234567890120");
    EXPECT_TRUE(status() & QZDECNM_INEXACT);
}

TEST_F(DecimalTest, DoublesRoundTrip) {
    const double cases[] = {0.1, -123.456, 1e300, 5e-324, std::numeric_limits<double>::max(), 123456789012345678.0,
                            2.5, -0.0, 1.0 / 3};
    for (double v : cases) {
        decsext d;
        clear();
        nx->qzdecnmFromDouble(nx->instance, &d, &ctx, v);
        EXPECT_EQ(status() & QZDECNM_ERRORS, 0u) << v;
        const double back = nx->qzdecnmToDouble(nx->instance, &d, &ctx, QZDECNM_ROUND_HALF_EVEN);
        // Bytes are compared because == would accept 0.0 in place of -0.0.
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
    }
    decsext tenth;
    nx->qzdecnmFromDouble(nx->instance, &tenth, &ctx, 0.1);
    // The double nearest to 0.1 is really 0.1000000000000000055..., so this text shows that the
    // conversion picks a short decimal that reads back as the same double, not the exact binary
    // value.
    EXPECT_EQ(text(tenth), "0.1");
    // The direction of the binary rounding follows the mode asked for.
    const decsext third = dec("0.3333333333333333333333333333333333333333333333333333");
    // The 52-digit value lies strictly between two neighbouring doubles, so rounding up and
    // rounding down must give those two, one step apart. Rounding toward zero equals the floor
    // here because the value is positive.
    const double up = nx->qzdecnmToDouble(nx->instance, &third, &ctx, QZDECNM_ROUND_CEILING);
    const double down = nx->qzdecnmToDouble(nx->instance, &third, &ctx, QZDECNM_ROUND_FLOOR);
    EXPECT_EQ(std::nextafter(down, 1.0), up);
    EXPECT_EQ(nx->qzdecnmToDouble(nx->instance, &third, &ctx, QZDECNM_ROUND_DOWN), down);
    // Out of the double's range.
    const decsext big = dec("1E+400");
    clear();
    EXPECT_TRUE(std::isinf(nx->qzdecnmToDouble(nx->instance, &big, &ctx, QZDECNM_ROUND_HALF_EVEN)));
    EXPECT_TRUE(status() & QZDECNM_OVERFLOW);
    clear();
    const decsext tiny = dec("1E-400");
    EXPECT_EQ(nx->qzdecnmToDouble(nx->instance, &tiny, &ctx, QZDECNM_ROUND_HALF_EVEN), 0.0);
    EXPECT_TRUE(status() & QZDECNM_UNDERFLOW);
}

TEST_F(DecimalTest, FitRoundsAndRaisesOverflowForALongIntegerPart) {
    // A declared precision p and scale s leave p - s digits before the point, and the check comes
    // after the rounding. At (5, 2), 999.994 becomes 999.99 and fits, while 999.995 becomes
    // 1000.00, which has six digits and overflows. A scale above the precision demands leading
    // zeros: at (2, 5), 0.00012 is 12 units of the last place and fits, but 0.0012 is 120 units,
    // one digit too many.
    struct Case {
        const char *value;
        int64_t p, s;
        std::string expect;  // "": does not fit
    } cases[] = {
        {"12345.6", 5, 2, ""},   {"123.456", 5, 2, "123.46"}, {"999.995", 5, 2, ""},
        {"999.994", 5, 2, "999.99"},  {"-1.005", 5, 2, "-1.00"},   {"0.5", 1, 1, "0.5"},
        {"0.012", 2, 5, ""},     {"1234", 4, 0, "1234"},      {"12345", 4, 0, ""},
        {"-0.004", 3, 2, "0.00"},     {"1E+3", 6, 1, "1000.0"},    {"12.5", 52, 51, ""},
        {"1.5", 52, 51, "1.5" + std::string(50, '0')},
        {"0.00012", 2, 5, "0.00012"}, {"0.0012", 2, 5, ""},
        {"7.25", 0, 0, "7.25"},  // no declared precision: untouched
    };
    for (const Case &c : cases) {
        decsext d = dec(c.value);
        // Fit works in place, so a copy is needed to show that a value which does not fit is left
        // byte for byte as it was.
        const decsext before = d;
        clear();
        EXPECT_EQ(nx->qzdecnmFit(nx->instance, &d, c.p, c.s, &ctx), &d);
        if (!c.expect.empty()) {
            EXPECT_EQ(status() & QZDECNM_ERRORS, 0u) << c.value;
            EXPECT_EQ(text(d), c.expect) << c.value;
        } else {
            EXPECT_EQ(status() & QZDECNM_ERRORS, QZDECNM_OVERFLOW) << c.value;
            EXPECT_EQ(std::memcmp(d.bytes, before.bytes, 24), 0) << c.value;
        }
    }
    // Parsing with a declared precision fits the same way.
    decsext d;
    clear();
    // At scale 2 the value is 12345.60, seven digits where five are allowed.
    nx->qzdecnmFromChar(nx->instance, &d, "12345.6", 7, 5, 2, &ctx);
    EXPECT_EQ(status() & QZDECNM_ERRORS, QZDECNM_OVERFLOW);
    clear();
    const QZChar wide[] = U"-3.14159";
    // The length is counted in characters without the terminator: "-3.14159" has 8. Three decimals
    // turn it into -3.142, which uses all four digits.
    nx->qzdecnmFromQZChar(nx->instance, &d, wide, 8, 4, 3, &ctx);
    EXPECT_EQ(status() & QZDECNM_ERRORS, 0u);
    EXPECT_EQ(text(d), "-3.142");
}

TEST_F(DecimalTest, OperationsSetTheLibrarysStatusBits) {
    using Op = decsext *(*)(decsext *, const decsext *, const decsext *, QZDecnmContext *);
    // The field errors is the exact set of error bits expected, so an additional error flag fails
    // the case too. The four operations share one signature, which lets the table hold them as
    // plain function pointers.
    struct Case {
        Op op;
        const char *a, *b;
        uint32_t errors;
        std::string expect;  // "": not finite; "0": zero
    } cases[] = {
        {nx->qzdecnmDivide, "1", "0", QZDECNM_DIVISION_BY_ZERO, ""},
        {nx->qzdecnmDivide, "0", "0", QZDECNM_DIVISION_UNDEFINED, ""},
        {nx->qzdecnmDivide, "1", "3", 0, "0." + std::string(52, '3')},
        {nx->qzdecnmMultiply, "9E+98304", "10", QZDECNM_OVERFLOW, ""},
        {nx->qzdecnmDivide, "1E-98303", "1E+100", QZDECNM_UNDERFLOW, "0"},
        {nx->qzdecnmAdd, k52.c_str(), "0.5", 0, "1234567890123456789012345678901234567890123456789012"},
        {nx->qzdecnmAdd, "9999999999999999999999999999999999999999999999999999", "1", 0,
         "1" + std::string(52, '0')},
        {nx->qzdecnmSubtract, "0.1", "0.3", 0, "-0.2"},
        {nx->qzdecnmMultiply, "1.10", "2.5", 0, "2.750"},
    };
    // Some expected results come from rounding or exponent rules. Adding 0.5 to the 52-digit
    // number is a tie that stays at the even digit 2. Fifty-two nines plus 1 is 10 to the 52nd,
    // kept with a positive exponent since it has 53 digits. In 1.10 * 2.5 the exponents -2 and -1
    // add up to -3, so the trailing zero of 2.750 stays. 1E-98303 / 1E+100 would be 1E-98403,
    // below the smallest exponent, and becomes zero.
    for (const Case &c : cases) {
        const decsext a = dec(c.a), b = dec(c.b);
        decsext r;
        clear();
        EXPECT_EQ(c.op(&r, &a, &b, &ctx), &r);
        EXPECT_EQ(status() & QZDECNM_ERRORS, c.errors) << c.a << " " << c.b;
        if (c.expect == "0") {
            EXPECT_TRUE(nx->qzdecnmIsZero(&r)) << c.a << " " << c.b;
        } else if (!c.expect.empty()) {
            EXPECT_EQ(text(r), c.expect) << c.a << " " << c.b;
        } else {
            EXPECT_FALSE(nx->qzdecnmIsFinite(&r)) << c.a << " " << c.b;
        }
    }
    // Flags accumulate until cleared.
    const decsext one = dec("1"), zero = dec("0");
    decsext r;
    clear();
    nx->qzdecnmDivide(&r, &one, &zero, &ctx);
    // This addition succeeds and must leave the flag of the division before it standing.
    nx->qzdecnmAdd(&r, &one, &one, &ctx);
    EXPECT_EQ(cx->qzdecnmTestStatus(&ctx, QZDECNM_DIVISION_BY_ZERO), QZDECNM_DIVISION_BY_ZERO);
    // Traps set by a caller never raise a signal.
    ctx.traps = 0xffffffffu;
    // All 32 trap bits are on for a division that is known to set an error flag; a raised signal
    // would end the whole test process before the check below.
    nx->qzdecnmDivide(&r, &one, &zero, &ctx);
    EXPECT_TRUE(status() & QZDECNM_DIVISION_BY_ZERO);
}

TEST_F(DecimalTest, RoundingModesAreTheLibrarysNumbers) {
    struct Case {
        const char *value;
        uint32_t mode;
        int64_t expect;
    } cases[] = {
        {"2.5", QZDECNM_ROUND_CEILING, 3},    {"-2.5", QZDECNM_ROUND_CEILING, -2},
        {"2.5", QZDECNM_ROUND_FLOOR, 2},      {"-2.5", QZDECNM_ROUND_FLOOR, -3},
        {"2.5", QZDECNM_ROUND_DOWN, 2},       {"-2.9", QZDECNM_ROUND_DOWN, -2},
        {"2.5", QZDECNM_ROUND_HALF_EVEN, 2},  {"3.5", QZDECNM_ROUND_HALF_EVEN, 4},
        {"2.5", QZDECNM_ROUND_HALF_UP, 3},    {"2.5", QZDECNM_ROUND_HALF_DOWN, 2},
        {"2.1", QZDECNM_ROUND_UP, 3},         {"-9223372036854775808", QZDECNM_ROUND_DOWN, INT64_MIN},
        {"9223372036854775807.4", QZDECNM_ROUND_HALF_EVEN, INT64_MAX},
    };
    // The range check applies to the rounded value: 9223372036854775807.4 is above INT64_MAX as it
    // stands but rounds to it, so it converts without an error.
    for (const Case &c : cases) {
        const decsext v = dec(c.value);
        clear();
        EXPECT_EQ(nx->qzdecnmToInt64(&v, &ctx, c.mode), c.expect) << c.value << " mode " << c.mode;
        decsext whole;
        nx->qzdecnmToIntegral(&whole, &v, &ctx, c.mode);
        // Reading the integral value back with rounding toward zero exposes a fraction left
        // behind: 2.5 rounded to its ceiling must read as 3, while an unrounded 2.5 would read as
        // 2.
        EXPECT_EQ(nx->qzdecnmToInt64(&whole, &ctx, QZDECNM_ROUND_DOWN), c.expect) << c.value;
        EXPECT_EQ(status() & QZDECNM_ERRORS, 0u) << c.value;
    }
    // A failed conversion returns 0, which is also a valid answer, so callers can only tell the
    // two apart by the status. The first two values lie just one past either end of the int64
    // range.
    for (const char *big : {"9223372036854775808", "-9223372036854775809", "1E+30", "Infinity", "NaN"}) {
        const decsext v = dec(big);
        clear();
        EXPECT_EQ(nx->qzdecnmToInt64(&v, &ctx, QZDECNM_ROUND_DOWN), 0) << big;
        EXPECT_EQ(status() & QZDECNM_ERRORS, QZDECNM_INVALID_OPERATION) << big;
    }
    // The context's own mode is what Fit rounds with.
    ctx.round = QZDECNM_ROUND_FLOOR;
    EXPECT_EQ(cx->qzdecnmGetRounding(&ctx), uint32_t(QZDECNM_ROUND_FLOOR));
    decsext d = dec("1.239");
    // Half-even would give 1.24, so 1.23 proves that the mode was taken from the context.
    nx->qzdecnmFit(nx->instance, &d, 4, 2, &ctx);
    EXPECT_EQ(text(d), "1.23");
}

TEST_F(DecimalTest, CompareMinAndMax) {
    // The fields min and max are texts because equal values can still differ in exponent: 2.0 is
    // 20 with exponent -1 and 2 has exponent 0, so 2.0 is the minimum. For negative numbers the
    // order turns round, and -5.5 comes before -5.50.
    struct Case {
        std::string a, b;
        int cmp;
        std::string min, max;  // equal values: the lower exponent is the smaller when positive
    } cases[] = {
        {"1", "2", -1, "1", "2"},           {"2.0", "2", 0, "2.0", "2"},
        {"1E+3", "999", 1, "999", "1000"},  {"-0", "0", 0, "0", "0"},
        {"-5.5", "-5.50", 0, "-5.5", "-5.50"}, {k52, "1E+51", 1, "1" + std::string(51, '0'), k52},
    };
    for (const Case &c : cases) {
        const decsext a = dec(c.a), b = dec(c.b);
        decsext r;
        nx->qzdecnmCompare(&r, &a, &b, &ctx);
        // Compare delivers -1, 0 or 1 as a decimal in r, not as its return value, so it is read
        // back as an integer.
        EXPECT_EQ(nx->qzdecnmToInt64(&r, &ctx, QZDECNM_ROUND_DOWN), c.cmp) << c.a << " " << c.b;
        nx->qzdecnmMin(&r, &a, &b, &ctx);
        EXPECT_EQ(text(r), c.min) << c.a << " " << c.b;
        nx->qzdecnmMax(&r, &a, &b, &ctx);
        EXPECT_EQ(text(r), c.max) << c.a << " " << c.b;
    }
    const decsext nan = dec("NaN"), one = dec("1");
    decsext r;
    nx->qzdecnmCompare(&r, &nan, &one, &ctx);
    EXPECT_FALSE(nx->qzdecnmIsFinite(&r));
    // Plain text prints minus zero as "0", so its sign can only be checked through
    // qzdecnmIsSigned.
    const decsext minusZero = dec("-0");
    EXPECT_EQ(nx->qzdecnmIsSigned(&minusZero), 1);
    EXPECT_EQ(nx->qzdecnmIsZero(&minusZero), 1);
    nx->qzdecnmAbs(&r, &minusZero, &ctx);
    EXPECT_EQ(nx->qzdecnmIsSigned(&r), 0);
    nx->qzdecnmMinus(&r, &one, &ctx);
    EXPECT_EQ(text(r), "-1");
    // The magnitude 2147483648 does not fit into an int32, so a conversion that negated the number
    // in that type would overflow.
    nx->qzdecnmFromInt32(&r, INT32_MIN, &ctx);
    EXPECT_EQ(text(r), "-2147483648");
    nx->qzdecnmFromUInt32(&r, UINT32_MAX);
    EXPECT_EQ(text(r), "4294967295");
}

TEST_F(DecimalTest, FormatsWithScaleCapacityAndPrecision) {
    // In this table p = 0 sets no limit on the digits and s = -1 keeps the value's own scale. A
    // buffer that is too small gives length 0 without an error flag: "123.45" fits in 6 characters
    // but not in 5, and 1E+100 needs 101. Values that cannot be printed also give 0, but with a
    // flag, so callers need the status to tell the cases apart.
    struct Case {
        const char *value;
        int64_t p, s;
        uint32_t capacity;
        const char *expect;  // "" : nothing written
        uint32_t errors;
    } cases[] = {
        {"1.5", 0, 2, 64, "1.50", 0},        {"1.234", 0, -1, 64, "1.234", 0},
        {"1.235", 0, 2, 64, "1.24", 0},      {"1E+3", 0, -1, 64, "1000", 0},
        {"-0.001", 0, 2, 64, "0.00", 0},     {"0.5", 5, 2, 64, "0.50", 0},
        {"123.45", 5, 2, 6, "123.45", 0},    {"123.45", 5, 2, 5, "", 0},
        {"-1", 0, 0, 1, "", 0},              {"12345.6", 5, 2, 64, "", QZDECNM_OVERFLOW},
        {"123456", 5, -1, 64, "", QZDECNM_OVERFLOW},
        {"Infinity", 0, -1, 64, "", QZDECNM_OVERFLOW}, {"NaN", 0, -1, 64, "", QZDECNM_INVALID_OPERATION},
        {"1E+100", 0, -1, 64, "", 0},
    };
    for (const Case &c : cases) {
        const decsext d = dec(c.value);
        char narrow[64];
        QZChar wide[64];
        clear();
        const uint32_t n = nx->qzdecnmToChar(nx->instance, &d, narrow, c.capacity, c.p, c.s, 0, &ctx);
        EXPECT_EQ(std::string(narrow, n), c.expect) << c.value;
        EXPECT_EQ(status() & QZDECNM_ERRORS, c.errors) << c.value;
        clear();
        const uint32_t m = nx->qzdecnmToQZChar(nx->instance, &d, wide, c.capacity, c.p, c.s, 0, &ctx);
        // This must be a fatal check, since the loop below indexes narrow up to m. The capacity
        // counts characters, not bytes, for the wide form as well.
        ASSERT_EQ(m, n) << c.value;
        for (uint32_t i = 0; i < m; ++i) EXPECT_EQ(wide[i], QZChar(narrow[i]));
    }
}

// The operations keep no state of their own: threads with contexts of
// their own (and rounding modes of their own) share one record.
TEST_F(DecimalTest, ThreadsShareTheRecordWithContextsOfTheirOwn) {
    const decsext third = dec("0.3333333333333333333333333333333333333333333333333333");
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector is read after the joins, so no lock
    // is needed.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index t is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, t] {
            QZDecnmContext c;
            cx->qzdecnmContextInit(&c, QZDECNM_KIND_192);
            c.round = t % 2 ? QZDECNM_ROUND_FLOOR : QZDECNM_ROUND_CEILING;
            // The floor and the ceiling of this value are different doubles, so a rounding mode
            // leaking in from another thread would change the result.
            const double expect = nx->qzdecnmToDouble(nx->instance, &third, &c, c.round);
            for (int i = 0; i < 2000; ++i) {
                decsext sum, whole;
                nx->qzdecnmFromInt32(&sum, i, &c);
                // The result is also the first operand, so this relies on Add accepting a
                // destination that overlaps its input.
                nx->qzdecnmAdd(&sum, &sum, &third, &c);
                nx->qzdecnmToIntegral(&whole, &sum, &c, c.round);
                const int64_t got = nx->qzdecnmToInt64(&whole, &c, QZDECNM_ROUND_DOWN);
                // The sum is i and a third: for i = 5 the floor threads must get 5 and the ceiling
                // threads 6.
                if (got != (t % 2 ? i : i + 1)) ++wrong[t];
                if (nx->qzdecnmToDouble(nx->instance, &third, &c, c.round) != expect) ++wrong[t];
            }
            if (c.status & QZDECNM_ERRORS) ++wrong[t];
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(DecimalTest, BadArgumentsAreAnsweredWithoutHarm) {
    const decsext one = dec("1");
    decsext r;
    char buffer[8];
    // Malformed text: NaN with the syntax flag, from both text forms.
    const std::string tooLong(100001, '1');
    // The explicit length 3 keeps the embedded zero byte in the string. The literal is split in
    // two because "\02" would be read as a single octal escape.
    const std::vector<std::string> bad = {"", "abc", "1..2", "1e", "--1", " 1", "1 ", std::string("1\0" "2", 3),
                                          "1,5", tooLong};
    for (const std::string &t : bad) {
        clear();
        // The precision of 5 and scale of 2 must not add an overflow flag: a syntax error is
        // reported alone.
        nx->qzdecnmFromChar(nx->instance, &r, t.data(), uint32_t(t.size()), 5, 2, &ctx);
        EXPECT_EQ(status() & QZDECNM_ERRORS, QZDECNM_CONVERSION_SYNTAX) << t.substr(0, 10);
        EXPECT_FALSE(nx->qzdecnmIsFinite(&r));
        std::u32string wide(t.begin(), t.end());
        clear();
        nx->qzdecnmFromQZChar(nx->instance, &r, wide.data(), uint32_t(wide.size()), -1, -1, &ctx);
        EXPECT_EQ(status() & QZDECNM_ERRORS, QZDECNM_CONVERSION_SYNTAX) << t.substr(0, 10);
    }
    const QZChar fullWidth[] = {0xff11, 0};  // a digit outside ASCII
    clear();
    nx->qzdecnmFromQZChar(nx->instance, &r, fullWidth, 1, -1, -1, &ctx);
    EXPECT_EQ(status() & QZDECNM_ERRORS, QZDECNM_CONVERSION_SYNTAX);
    // Missing pointers.
    clear();
    EXPECT_EQ(nx->qzdecnmFromChar(nx->instance, &r, nullptr, 3, -1, -1, &ctx), &r);
    EXPECT_TRUE(status() & QZDECNM_INVALID_OPERATION);
    // With a usable destination, a missing operand still returns that destination, now holding a
    // non-finite value, so chained calls do not mistake old contents for a result. A missing
    // destination returns null.
    EXPECT_EQ(nx->qzdecnmAdd(&r, &one, nullptr, &ctx), &r);
    EXPECT_FALSE(nx->qzdecnmIsFinite(&r));
    EXPECT_EQ(nx->qzdecnmAdd(nullptr, &one, &one, &ctx), nullptr);
    EXPECT_EQ(nx->qzdecnmAdd(&r, &one, &one, nullptr), &r);
    EXPECT_EQ(nx->qzdecnmAbs(&r, nullptr, &ctx), &r);
    EXPECT_EQ(nx->qzdecnmToChar(nx->instance, &one, nullptr, 8, -1, -1, 0, &ctx), 0u);
    EXPECT_EQ(nx->qzdecnmToChar(nx->instance, nullptr, buffer, 8, -1, -1, 0, &ctx), 0u);
    EXPECT_EQ(nx->qzdecnmToQZChar(nx->instance, &one, nullptr, 8, -1, -1, 0, nullptr), 0u);
    EXPECT_EQ(nx->qzdecnmFit(nx->instance, nullptr, 5, 2, &ctx), nullptr);
    EXPECT_TRUE(std::isnan(nx->qzdecnmToDouble(nx->instance, nullptr, &ctx, 3)));
    EXPECT_EQ(nx->qzdecnmToInt64(&one, nullptr, 3), 0);
    EXPECT_EQ(nx->qzdecnmFromDouble(nx->instance, nullptr, &ctx, 1.0), nullptr);
    EXPECT_EQ(nx->qzdecnmFromUInt32(nullptr, 1), nullptr);
    EXPECT_EQ(nx->qzdecnmCopy(nullptr, &one), nullptr);
    EXPECT_EQ(nx->qzdecnmDigits(nullptr) + nx->qzdecnmExponent(nullptr) + nx->qzdecnmIsZero(nullptr), 0);
    EXPECT_EQ(cx->qzdecnmContextInit(nullptr, 192), nullptr);
    EXPECT_EQ(cx->qzdecnmTestStatus(nullptr, 0xff), 0u);
    EXPECT_EQ(cx->qzdecnmZeroStatus(nullptr), nullptr);
    EXPECT_EQ(ext->qzdecnmGetNumberOps(nullptr), nullptr);
    // A rounding mode the library does not have.
    clear();
    EXPECT_EQ(nx->qzdecnmToInt64(&one, &ctx, 99), 0);
    EXPECT_TRUE(status() & QZDECNM_INVALID_CONTEXT);
    clear();
    nx->qzdecnmToIntegral(&r, &one, &ctx, 8);
    EXPECT_TRUE(status() & QZDECNM_INVALID_CONTEXT);
    // A context never filled is flagged, and one asking more digits than the
    // format has is held to 52.
    QZDecnmContext zeroed{};
    nx->qzdecnmAdd(&r, &one, &one, &zeroed);
    EXPECT_TRUE(zeroed.status & QZDECNM_INVALID_CONTEXT);
    QZDecnmContext wide;
    cx->qzdecnmContextInit(&wide, QZDECNM_KIND_192);
    wide.digits = 500;
    const decsext third = dec("3");
    // One third never ends, so the quotient fills whatever precision is in force; 52 digits show
    // that the 500 was cut down.
    nx->qzdecnmDivide(&r, &one, &third, &wide);
    EXPECT_EQ(wide.status & QZDECNM_ERRORS, 0u);
    EXPECT_EQ(nx->qzdecnmDigits(&r), 52);
    // Any 24 bytes decode to some value.
    decsext noise;
    // A fixed pattern gives the same bytes on every run. The sum at the end is not checked; the
    // call only has to return.
    for (int i = 0; i < 24; ++i) noise.bytes[i] = uint8_t(0xa5 ^ (i * 37));
    EXPECT_GE(nx->qzdecnmDigits(&noise), 1);
    EXPECT_LE(nx->qzdecnmDigits(&noise), 52);
    EXPECT_EQ(nx->qzdecnmToChar(nx->instance, &noise, buffer, 0, -1, -1, 0, &ctx), 0u);
    nx->qzdecnmAdd(&r, &noise, &one, &ctx);
}

}  // namespace
