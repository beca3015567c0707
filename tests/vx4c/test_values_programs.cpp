// The value recipes inside real VX4 programs: compiled by the qzeds extension
// and run; each program leaves its result as text in t's in_out varchar.
#include "emit_harness.h"

#include <vx4_string.h>

namespace {

struct ProgramCase {
    const char *name;
    const char *body;  // the statements of t(in_out varchar(200) r)
    const char *expect;
    bool ansi = false;
};

const ProgramCase kPrograms[] = {
    {"EncodingsMeet",
     "declare varchar(10) cei 'latin1' a; declare nvarchar(10) n; a = 'Grüße'; n = N'€uro'; r = a || '/' || n;",
     "Grüße/€uro"},
    {"CharIsPadded", "declare char(6) c; c = 'ab'; r = c || '|';", "ab    |"},
    {"CutAtACharacter", "declare varchar(3) cei 'utf-8' s; s = 'äöüß'; r = s;", "äöü"},
    {"NumberAsText", "declare double d; d = 2.5; r = d;", "2.5"},
    {"TextThatIsNotANumber", "declare double d; d = 'abc'; r = missing(d);", "1"},
    {"TextInArithmetic", "r = '3' + 4;", "7"},
    {"BlankPaddedComparison", "r = ('ab' = 'ab  ') || ('a' < 'b');", "11"},
    {"DecimalsKeepEveryDigit",
     "declare decimal(30,2) a; a = 12345678901234567890.10n; a = a * 3; r = a;", "37037036703703703670.30"},
    {"DecimalDivisionByZero", "declare decimal(10,2) a; a = 1n / 0n; r = null(a);", "1"},
    {"DecimalRunningSum", "declare decimal(6,2) a; a += 1.25n; a += 2; a -= 0.5n; r = a;", "2.75"},
    {"DateParts",
     "declare date d; d = date '2024-02-29';"
     "r = catx(' ', year(d), month(d), day(d), weekday(d), intnx('month', d, 1), intck('day', d, mdy(3, 1, 2024)));",
     "2024 2 29 5 2024-03-01 1"},
    {"TimestampParts",
     "declare timestamp t; t = timestamp '2024-02-29 23:59:58';"
     "r = catx(' ', hour(t), minute(t), second(t), datepart(t), timepart(t));",
     "23 59 58 2024-02-29 23:59:58"},
    {"PutIntoAString", "declare int n; n = 5; put into r: 'n=' n ' x=' 2.5;", "n=5 x=2.5"},
    {"TextFunctions",
     "r = catx(',', length('ab  '), upcase('grü'), substr('Grüße', 3, 2), index('abc', 'c'), repeat('ab', 2),"
     " translate('abc', 'x', 'a'), strip('  y  '), reverse('abc'));",
     "2,GRÜ,üß,3,abab,xbc,y,cba"},
    {"NumberFunctions", "r = catx(',', round(2.345, 0.01), sum(1, ., 2), coalesce(., 3), mod(7, 3), abs(-2), sqrt(16));",
     "2.35,3,3,1,2,4"},
    {"LikeAndIn", "r = catx(' ', 'Grüße' like 'Gr%', 'b' in ('a', 'b'), 'c' not in ('a', 'b'));", "1 1 1"},
    {"SubstrAssignment", "r = 'abcdef'; substr(r, 2, 2) = 'XY';", "aXYdef"},
    {"NullTextCompares", "declare varchar(5) s; r = catx(' ', null(s), missing(s), s = 'a');", "1 1 0"},
    {"AnsiNullTextComparesNull", "declare varchar(5) s; r = catx(' ', null(s), missing(s), s = 'a');", "1 1", true},
};

class ValuesPrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ValuesPrograms, LeaveTheirText) {
    const ProgramCase &k = GetParam();
    onKernelThread([&] {
        Vx4Compiled p;
        std::string src = std::string(k.ansi ? "vx4_options ansimode;\n" : "") +
                          dataProgram(std::string("method t(in_out varchar(200) cei 'utf-8' r); ") + k.body + " end;");
        ASSERT_EQ(p.compile(src), QZ_OK) << p.journal() << src;
        ASSERT_EQ(p.start(), 0u);
        _VX4String r;
        ASSERT_EQ(VX4StrInit(p.root->env, p.root, QZ_CEI_UTF8, nullptr, nullptr, -1, 800, 0, VX4S_F_VARYING,
                             VX4S_INIT_NULL, &r),
                  0u);
        EXPECT_EQ(p.call("t", &r), 0u);
        std::string out(size_t(r.curlen > 0 ? r.curlen : 0) + 8, '\0');
        uint64_t bytes = 0;
        if (r.curlen >= 0) r.strategy->strToChar(&r, &out[0], int64_t(out.size()), QZ_CEI_UTF8, &bytes);
        out.resize(size_t(bytes));
        EXPECT_EQ(r.curlen < 0 ? std::string("<null>") : out, k.expect);
        r.strategy->destroy(&r, 0);
        EXPECT_EQ(p.finish(), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Recipes, ValuesPrograms, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase> &i) { return std::string(i.param.name); });

}  // namespace
