// Programs the differential run (tests/vx4diff) reduced from ones that
// answered otherwise than the language documents say, compiled by the real
// qzeds extension and run: each leaves its exact value in t's in_out r.
#include "emit_harness.h"

namespace {

struct ReducedCase {
    const char *name;
    const char *methods;  // inside data _null_; method t(in_out double r)
    double expected;
};

const ReducedCase kCases[] = {
    // round of a double: whole numbers stay whole, a fraction below a half
    // goes down, a half goes away from zero; only a quotient that x / unit
    // rounded is read as the decimal it stands for.
    {"RoundKeepsALargeWholeDouble", "method t(in_out double r); r = round(1000000000000000.0); end;", 1e15},
    {"RoundToAHalfKeepsAWholeDouble", "method t(in_out double r); r = round(999999999999999.0, 0.5); end;",
     999999999999999.0},
    {"RoundKeepsTheLargestOddWholeDouble", "method t(in_out double r); r = round(4503599627370495.0); end;",
     4503599627370495.0},
    {"RoundOfJustBelowAHalfGoesDown", "method t(in_out double r); r = round(0.49999999999999994); end;", 0.0},
    {"RoundOfALargeHalfGoesUp", "method t(in_out double r); r = round(1000000000000000.5); end;", 1000000000000001.0},
    {"RoundReadsTheDecimalAQuotientStandsFor", "method t(in_out double r); r = round(2.675, 0.01); end;", 2.68},
};

class EmitReduced : public ::testing::TestWithParam<ReducedCase> {};

TEST_P(EmitReduced, LeavesTheExactValue) {
    const ReducedCase &k = GetParam();
    onKernelThread([&] {
        Vx4Compiled p;
        std::string src = dataProgram(k.methods);
        ASSERT_EQ(p.compile(src), QZ_OK) << p.journal() << src;
        ASSERT_EQ(p.start(), 0u);
        double r = -99;
        int8_t ind = -1;
        ASSERT_EQ(p.call("t", &r, &ind), 0u);
        EXPECT_EQ(ind, 0);
        EXPECT_EQ(r, k.expected);
        EXPECT_EQ(p.finish(), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Programs, EmitReduced, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReducedCase> &i) { return std::string(i.param.name); });

}  // namespace
