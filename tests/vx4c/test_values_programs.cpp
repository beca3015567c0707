// The value recipes inside real VX4 programs: compiled by the qzeds extension
// and run; each program leaves its result as text in t's in_out varchar.
#include "emit_harness.h"

#include <qzext_edcm.h>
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
    // An operation assigned to a decimal local is made and fitted in one
    // call; an array element takes the same value through the general road.
    {"DecimalIntoALocalAsIntoAnElement",
     "declare decimal(30,2) t, v, g[2]; declare int i; t = 0; g[1] = 0;"
     "do i = 1 to 1000; v = i * 0.01n; t = t + v; g[2] = i * 0.01n; g[1] = g[1] + g[2]; end;"
     "r = catx(' ', t, t = g[1]);",
     "5005.00 1"},
    {"DecimalIntoALocalRoundsAtItsScale",
     "declare decimal(5,1) a, b, c; declare int i; i = 7; a = 1.25n * 1; b = -0.05n - 1.3n; c = 0.25n - i;"
     "r = catx(' ', a, b, c, i - 0.25n);",
     "1.2 -1.4 -6.8 6.75"},
    {"DecimalIntoALocalPastItsDigits",
     "declare decimal(4,2) a, n; declare decimal(39,0) w; declare bigint b; b = 9223372036854775807;"
     "a = 99.99n + 1; w = b * 100000000000000000000n; r = catx(' ', null(a), w); a = 1; a = n + 1; r = catx(' ', r, null(a));",
     "1 922337203685477580700000000000000000000 1"},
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
    {"DecimalConditionAndSum",
     "declare decimal(8,2) a[3]; declare int i; do i = 1 to 3; a[i] = i / 4; end;"
     "if sum(a[1], a[2], a[3]) > 1.4n then r = sum(a[1], a[2], a[3]); else r = 'small';",
     "1.50"},
    {"DatesCompareAsNumbers",
     "declare date d; d = mdy(12, 31, 2024); r = catx(' ', d < date '2025-01-01', d - date '2024-01-01', intnx('year', d, 1));",
     "1 365 2025-01-01"},
    {"NestedTextFunctions", "r = upcase(substr(strip(cats('  ab', 'cd  ', 12)), 2, 4)) || '|' || left('  x');",
     "BCD1|x  "},
    {"CoalesceOfText", "declare varchar(5) a, b; b = 'bee'; r = coalesce(a, b, 'c') || coalesce(a, 'z');", "beez"},
    {"NationalSubstrAndIndex", "declare nchar(6) n; n = N'αβγδ'; r = substr(n, 2, 2) || index(n, N'δ') || lengthc(n);",
     "βγ46"},
    // A decimal is a condition as any number is: only null and zero are false.
    {"DecimalsAsConditions",
     "declare int a, b, c, d, e, w; declare decimal(5,2) z, n; a = not 17n; if 17n then b = 1; else b = 0;"
     " c = 1 and 0.5n; d = 0.5n or 0; z = 0; e = (not z) * 10 + (not n); z = 3; w = 0;"
     " do while (z); z = z - 1; w += 1; end;"
     " r = catx(' ', a, b, c, d, e, w, if 0.01n then 'y' else 'n', if n then 'y' else 'n');",
     "0 1 1 1 11 3 y n"},
    {"AnsiDecimalsAsConditions",
     "declare decimal(5,2) n; r = catx(' ', not 17n, null(not n), n and 0, n or 1, null(17n and n), 0.5n and 2n,"
     " if n then 'y' else 'n');",
     "0 1 0 1 1 1 n", true},
    // x += e is x = x + e in the wider type, converted back to x's type; a
    // null e is absent, and an absent x takes e (or -e).
    {"SumsAssignedComputeInTheWiderType",
     "declare int i, j, k, n; declare tinyint t; declare double d; declare decimal(6,2) m; declare real f;"
     " i = -2; i += 0.5; j = 3; j -= 0.5; t = 100; t += -136; k -= 0.5; n += 7; n -= .; n += null;"
     " d = 1; d += 1.5n; m = 1.25n; m += 0.1; m -= 1; f = 0.5; f += 0.25n;"
     " r = catx(' ', i, j, t, k, n, d, m, f);",
     "-1 2 -36 0 7 2.5 0.35 0.75"},
    // A decimal reaches an integer exactly, cut toward zero.
    {"DecimalsToIntegersExactly",
     "declare bigint x, y, z; declare int i; declare tinyint t; declare decimal(30,2) d;"
     " x = 123456789012345678.25n; y = -9223372036854775808.99n; d = -2147483648.75n; i = d; t = -128.9n;"
     " z = 9007199254740993.5n + 0; r = catx(' ', x, y, i, t, z);",
     "123456789012345678 -9223372036854775808 -2147483648 -128 9007199254740993"},
    // Integer arguments give exact integers; decimals stay decimals.
    {"IntegerBuiltinsAreExact",
     "declare bigint x; x = 9007199254740993;"
     " r = catx(' ', mod(x, 10), abs(x), round(x), int(x), floor(x), ceil(x), round(6402373705728000, 2),"
     " abs(9223372036854775806), abs(-9223372036854775807), round(-15, 10), round(14, -10), round(-25, 10),"
     " mod(-7, 3), mod(7, -3), mod(-9223372036854775807 - 1, -1), null(mod(x, 0)), round(7, 0), abs(-7) / 2);",
     "3 9007199254740993 9007199254740993 9007199254740993 9007199254740993 9007199254740993 6402373705728000"
     " 9223372036854775806 9223372036854775807 -20 10 -30 -1 1 0 1 7 3.5"},
    {"DecimalBuiltinsStayDecimals",
     "r = catx(' ', abs(-1.50n), ceil(1.25n), floor(-1.25n), int(-1.75n), round(2.345n, 0.01n), mod(7.5n, 2n),"
     " round(2.5n), round(-2.5n), sum(1.10n, 2), min(3n, 2.50n), abs(-123456789012345678901234567.5n));",
     "1.50 2 -2 -1 2.350 1.5 3 -3 3.10 2.50 123456789012345678901234567.5"},
    // By default a null double and . are one value, through every operation;
    // the special missing values pass through as themselves.
    {"NullAndDotAreOneValue",
     "declare double y, z; declare decimal(10,2) dn; declare double v[5]; declare int i; z = dn;"
     " r = catx(' ', null(y), null(abs(y)), null(round(y, 1.)), null(.), abs(y) = ., null(z), null(mod(v[5], 5)),"
     " null(sum(.B)), null(y + 1), y = null, null(-.), missing(.), null(i + 0.5), null(sqrt(-1)), null(log(0)));",
     "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"},
    {"SpecialMissingValuesPassThrough",
     "declare double a; declare int i; a = .A; i = a;"
     " r = catx(' ', null(round(.A, 0.25)), missing(round(.A, 0.25)), round(.A, 0.25) = .A, abs(a) = .A, -a = .A,"
     " -._ = ._, a + 1 = .A, 2 * ._ = ._, .B / 2 = .B, .C ** 2 = .C, sqrt(.D) = .D, mod(.E, 3) = .E,"
     " round(1, .F) = .F, .G + .H = .G, ceil(.I) = .I, max(.J, 1), sum(.B, 2), null(i), . + .K = .,"
     " exp(.L) = .L) || ' ' || -a || a * 2;",
     "0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 2 1 1 1 AA"},
    {"NullDoubleIsWrittenAsDot",
     "declare double y, z, q; declare int i; z = 1 / 0; q = i; r = y || '|' || z || '|' || . || '|' || q || '|' || (i + 0.5);",
     ".|.|.|.|."},
    {"CatFamilySkipsMissingValues",
     "declare double y; r = cats(.A, 1, y) || '|' || catx(',', 1, ., .B, 2, y) || '|' || null(cat(y, ._)) || cat('a', .Z);",
     "1|1,2|1a"},
    {"AnsiNullAndDotDiffer",
     "declare double y; r = catx(' ', null(y), null(.), missing(.), null(y + .A), null(.A + y), null(abs(.B)));",
     "1 0 1 1 0 0", true},
    // Past 52 digits a decimal result keeps its integer digits and gives up
    // scale; only an integer part longer than 52 digits overflows.
    {"DecimalResultsKeepTheirIntegerDigits",
     "declare decimal(52,20) x, y; declare double d; declare decimal(20,0) w; declare varchar(80) t;"
     " x = 39916800; y = x * x; d = x * x; w = x * x; t = x * x;"
     " r = catx(' ', y, d, w, t, null(x * x));",
     "1593350922240000.00000000000000000000 1593350922240000 1593350922240000"
     " 1593350922240000.000000000000000000000000000000000000 0"},
    {"DecimalSumsKeepTheirIntegerDigits",
     "declare decimal(52,30) x; x = 9999999999999999999999.5n; r = catx(' ', x + x, x - -x, sum(x, x, x));",
     "19999999999999999999999.00000000000000000000000000000 19999999999999999999999.00000000000000000000000000000"
     " 29999999999999999999998.50000000000000000000000000000"},
    {"DecimalQuotientsKeepTheirIntegerDigits",
     "declare decimal(52,30) x; x = 9999999999999999999999.5n;"
     " r = catx(' ', x / 0.001n, 1000000000000000000000000000000000000n / 0.000003n);",
     "9999999999999999999999500.000000000000000000000000000 333333333333333333333333333333333333333333.3333333333"},
    {"DecimalIntegerPartPast52DigitsOverflows",
     "declare decimal(52,0) x; x = 9999999999999999999999999999999999999999999999999999n;"
     " r = catx(' ', null(x * 10), null(x + x), null(x + 1), null(x / 0.5n), null(x - 1));",
     "1 1 1 1 0"},
    // A number joined as text keeps every character of its text.
    {"DecimalJoinedAsTextKeepsEveryDigit",
     "declare decimal(40,10) d; declare decimal(5,5) f; d = -123456789012345678901234567890.1234567891n; f = -0.12345n;"
     " r = catx(' ', d, f, -9223372036854775807 - 1) || '|' || d || '|' || f || '|' || upcase(d);",
     "-123456789012345678901234567890.1234567891 -0.12345 -9223372036854775808|"
     "-123456789012345678901234567890.1234567891|-0.12345|-123456789012345678901234567890.1234567891"},
    // A double result that is not finite is missing, with a message.
    {"NonFiniteResultsAreMissing",
     "declare double a, b, c, d, e; declare real f; declare varchar(10) t; t = '1e999';"
     " a = exp(1000); b = 20 ** 1e15; c = (-1.005n) ** 0.125; d = 1e308 * 10; e = t; f = 1e300; d += 1e308; d = 1e308;"
     " d += 1e308;"
     " r = catx(' ', null(a), null(b), null(c), null(d), null(e), null(f), null(1e308 / 1e-10), null(sum(1e308, 1e308)),"
     " mod(1e308, 1e-300) < 1e-300, null(-1e308 - 1e308), f = .);",
     "1 1 1 1 1 1 1 1 1 1 1"},
    {"AnsiNonFiniteResultsAreNull", "r = catx(' ', null(exp(1000)), null(1e308 * 10), null(20 ** 1e15));", "1 1 1",
     true},
    // Numbers as text: integers in plain digits, decimals with their scale,
    // doubles in the shortest form that reads back as the same double.
    {"NumbersWrittenAsText",
     "r = catx(' ', sqrt(2), exp(1), int(log(exp(1))), log(10), 12.50n, 1.5n * 2, 0.1 + 0.2, 1e21, 1e-7, 123456789012,"
     " -0.0 + 0, 2 ** 0.5 = sqrt(2), 9007199254740993);",
     "1.4142135623730951 2.718281828459045 1 2.302585092994046 12.50 3.0 0.30000000000000004 1e+21 1e-07 123456789012"
     " 0 1 9007199254740993"},
    // A decimal compared with a double is compared as a double, in a list and
    // a select as with =.
    {"DecimalsMeetDoublesAsDoubles",
     "declare decimal(5,2) d; declare double x; d = 0.3n; x = 0.1 + 0.2; r = catx(' ', d = x, d in (x), d in (0.3), 0.1n in (0.1),"
     " d in (1n, 0.30n), d in (1, x, 2));"
     " select (d); when (x) r = r || ' x'; when (0.3) r = r || ' 0.3'; otherwise r = r || ' none'; end;"
     " select (x); when (0.3n) r = r || ' 0.3n'; when (0.30000000000000004) r = r || ' x'; end;",
     "0 0 1 1 1 0 0.3 x"},
    {"NullTextCompares", "declare varchar(5) s; r = catx(' ', null(s), missing(s), s = 'a');", "1 1 0"},
    // By default null text reads as empty text in comparisons: equal to empty
    // and blank text, below any other; || leaves it out.
    {"NullTextReadsAsEmptyText",
     "declare varchar(5) s, t; declare char(3) c; t = '  '; r = catx(' ', s = '', s = ' ', s = t, '' = s, s < 'a', s < '!',"
     " 'a' > s, s ^= 'a', c = s, s = s, s in ('x', ''), null(s || s), s || 'a' || s);"
     " select (s); when ('x') r = r || ' x'; when ('') r = r || ' empty'; end;",
     "1 1 1 1 1 1 1 1 1 1 1 1 a empty"},
    {"AnsiNullTextInComparisonsAndJoins",
     "declare varchar(5) s; r = catx(' ', null(s = ''), null(s < 'a'), null(s in ('x', '')), null(s || s), s || 'a');", "1 1 1 1 a",
     true},
    // Text orders by character code, blank-padded; no locale collation.
    {"TextOrdersByCharacterCode",
     "declare varchar(5) cei 'latin1' e; declare nvarchar(5) n; e = 'é'; n = N'ä';"
     " r = catx(' ', 'é' > 'z', e > 'z', n > 'b', 'Z' < 'a', 'ab' < 'ab ', 'a' < 'a!', N'€' > e);",
     "1 1 1 1 0 1 1"},
    // The text functions at their edges.
    {"TextFunctionsAtTheirEdges",
     "declare varchar(5) s; r = catx(',', '[' || substr('abc', 0) || ']', '[' || substr('abc', -1, 3) || ']',"
     " '[' || substr('abc', 3, 5) || ']', '[' || substr('abc', 4) || ']', '[' || substr('abc', 2, -1) || ']',"
     " '[' || substr('abc', 2, 0) || ']', null(substr(s, 1)), '[' || trim('   ') || ']', null(trim('   ')),"
     " length(trim('  ')), missing(trim(' ')), index('abc  ', 'c  '), index('a b', ' '), index('abc', ''), null(cat(s, s)),"
     " null(catx(',', ., s)), null(cats(s, .A)));",
     "[abc],[a],[c],[],[],[],1,[],0,0,1,3,0,0,1,1,1"},
    // Missing values are false as conditions; in ansimode they are unknown.
    {"LogicOnMissingValues",
     "r = catx(' ', .A or 0, not .A, .A and 1, ._ or 1, not ., 1 and .Z);", "0 1 0 1 1 0"},
    {"AnsiLogicOnMissingValues",
     "r = catx(' ', null(.A or 0), null(not .A), .A and 0, .A or 1, null(not .));", "1 1 0 1 1", true},
    {"AnsiNullTextComparesNull", "declare varchar(5) s; r = catx(' ', null(s), missing(s), s = 'a');", "1 1", true},
};

class ValuesPrograms : public ::testing::TestWithParam<ProgramCase> {};

// Calls method(r) on a null in_out varchar r and answers r's text in UTF-8
// ("<null>" while r stays null); the call must succeed.
std::string textOfCall(Vx4Compiled &p, const char *method) {
    _VX4String r;
    EXPECT_EQ(VX4StrInit(p.root->env, p.root, QZ_CEI_UTF8, nullptr, nullptr, -1, 800, 0, VX4S_F_VARYING,
                         VX4S_INIT_NULL, &r),
              0u);
    EXPECT_EQ(p.call(method, &r), 0u);
    std::string out(size_t(r.curlen > 0 ? r.curlen : 0) + 8, '\0');
    uint64_t bytes = 0;
    if (r.curlen >= 0) r.strategy->strToChar(&r, &out[0], int64_t(out.size()), QZ_CEI_UTF8, &bytes);
    out.resize(size_t(bytes));
    const bool null = r.curlen < 0;
    r.strategy->destroy(&r, 0);
    return null ? std::string("<null>") : out;
}

TEST_P(ValuesPrograms, LeaveTheirText) {
    const ProgramCase &k = GetParam();
    onKernelThread([&] {
        Vx4Compiled p;
        std::string src = std::string(k.ansi ? "vx4_options ansimode;\n" : "") +
                          dataProgram(std::string("method t(in_out varchar(200) cei 'utf-8' r); ") + k.body + " end;");
        ASSERT_EQ(p.compile(src), QZ_OK) << p.journal() << src;
        ASSERT_EQ(p.start(), 0u);
        EXPECT_EQ(textOfCall(p, "t"), k.expect);
        EXPECT_EQ(p.finish(), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Recipes, ValuesPrograms, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase> &i) { return std::string(i.param.name); });

// A text parameter that only built-in functions read takes the caller's text
// where it lies when a copy would take it unchanged, and a copy otherwise:
// each method answers as its twin whose parameter is also written (which
// always copies), for parameters of several types and arguments in each
// encoding, at and beyond the declared length, of 32767 characters,
// malformed, empty and null, passed by the host or by another method.
TEST(ValuesProgramsParameters, TextParametersOnlyReadAnswerAsCopiedOnes) {
    const char *types[] = {"varchar(10) cei 'utf-8'", "varchar(10) cei 'latin1'", "char(10) cei 'utf-8'",
                           "varchar(32767) cei 'utf-8'", "nvarchar(12)"};
    const std::string reads =
        "r = catx('|', lengthc(s), length(s), null(s), missing(s), '[' || substr(s, 2, 4) || ']',"
        " upcase(substr(s, 1, 5)), index(s, 'é'), lengthc(substr(s, 3)), substr(s, lengthc(s) - 2),"
        " reverse(substr(s, 1, 3)), substr(s, 32760), lengthc(s) = lengthc(s));";
    std::string src;
    for (size_t k = 0; k < sizeof types / sizeof *types; ++k) {
        const std::string n = std::to_string(k);
        src += "method read" + n + "(" + types[k] + " s, in_out varchar(32767) cei 'utf-8' r); " + reads + " end;\n";
        src += "method copied" + n + "(" + types[k] + " s, in_out varchar(32767) cei 'utf-8' r); " + reads +
               " if r = '' then s = 'x'; end;\n";
        // Another method's variable, longer than the parameter, handed on.
        src += "method via" + n + "(varchar(40) cei 'utf-8' v, in_out varchar(32767) cei 'utf-8' r);"
               " declare varchar(40) cei 'utf-8' w; w = v; read" + n + "(w, r); end;\n";
        src += "method viacopied" + n + "(varchar(40) cei 'utf-8' v, in_out varchar(32767) cei 'utf-8' r);"
               " declare varchar(40) cei 'utf-8' w; w = v; copied" + n + "(w, r); end;\n";
    }
    std::string longText;
    for (int i = 0; i < 32767; ++i) longText += i % 9 == 4 ? "é" : std::string(1, char('a' + i % 26));
    struct Arg {
        int32_t cei;
        std::string bytes;  // in cei; "<null>" for a null string
    } args[] = {
        {QZ_CEI_UTF8, "Grüße"},
        {QZ_CEI_UTF8, "abcdéfghij"},
        {QZ_CEI_UTF8, "abcdéfghijklmnoé"},
        {QZ_CEI_UTF8, longText},
        {QZ_CEI_UTF8, "ab\xff\xe2\x82" "cdé"},
        {QZ_CEI_UTF8, ""},
        {QZ_CEI_UTF8, "<null>"},
        {QZ_CEI_LATIN1, "Gr\xfc\xdf" "e \xe9t\xe9"},
        {QZ_CEI_LATIN1, "abcd\xe9" "fghijklmno"},
        {25, std::string("G\0r\0\xfc\0\xac\x20", 8)},  // UTF-16LE: "Grü€"
        {QZ_CEI_QZCHAR, std::string("a\0\0\0\xe9\0\0\0\xac\x20\0\0", 12)},
    };
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(dataProgram(src)), QZ_OK) << p.journal() << src;
        ASSERT_EQ(p.start(), 0u);
        auto run = [&](const std::string &method, _VX4String *arg) {
            _VX4String r;
            EXPECT_EQ(VX4StrInit(p.root->env, p.root, QZ_CEI_UTF8, nullptr, nullptr, -1, 4 * 32767, 0,
                                 VX4S_F_VARYING, VX4S_INIT_NULL, &r),
                      0u);
            // A character the parameter's encoding cannot hold ends the call.
            const uint32_t status = p.call(method, arg, &r);
            std::string out = std::to_string(status) + ": " +
                              (r.curlen < 0 ? "<null>" : std::string(static_cast<const char *>(r.s), size_t(r.curlen)));
            r.strategy->destroy(&r, 0);
            return out;
        };
        for (const Arg &a : args)
            for (size_t k = 0; k < sizeof types / sizeof *types; ++k) {
                SCOPED_TRACE(testing::Message() << types[k] << ", argument of " << a.bytes.size() << " bytes in "
                                                << a.cei);
                _VX4String arg;
                ASSERT_EQ(VX4StrInit(p.root->env, p.root, a.cei, nullptr, nullptr, -1, INT64_MAX, 0, VX4S_F_VARYING,
                                     VX4S_INIT_NULL, &arg),
                          0u);
                if (a.bytes != "<null>") {
                    ASSERT_EQ(arg.strategy->charToStr(a.bytes.data(), int64_t(a.bytes.size()), a.cei, &arg), 0u);
                }
                const std::string n = std::to_string(k);
                const std::string want = run("copied" + n, &arg);
                EXPECT_NE(want, "0: <null>");
                EXPECT_EQ(run("read" + n, &arg), want);
                // Counted first, as a caller's string may be.
                uint64_t count = 0;
                arg.strategy->charLen(&arg, &count);
                EXPECT_EQ(run("read" + n, &arg), want);
                // The caller's string is left as it was.
                EXPECT_EQ(arg.curlen < 0 ? std::string("<null>")
                                         : std::string(static_cast<const char *>(arg.s), size_t(arg.curlen)),
                          a.bytes);
                if (a.cei == QZ_CEI_UTF8) {
                    EXPECT_EQ(run("via" + n, &arg), run("viacopied" + n, &arg));
                }
                arg.strategy->destroy(&arg, 0);
            }
        EXPECT_EQ(p.finish(), 0u);
    });
}

// A parameter passed by value keeps the value it was passed whatever the
// method does meanwhile to the caller's variable: written directly as a
// package variable, by a method it calls, or through an in_out parameter
// given the same variable.
TEST(ValuesProgramsParameters, ByValueParametersDoNotFollowTheCallersVariable) {
    const std::string src =
        "declare varchar(100) cei 'utf-8' gv; declare int ga[2];\n"
        "method setgv(); gv = 'xy'; end;\n"
        "method direct(varchar(100) cei 'utf-8' p, in_out varchar(200) cei 'utf-8' o);"
        " gv = 'xy'; o = p; end;\n"
        "method read(varchar(100) cei 'utf-8' p, in_out varchar(200) cei 'utf-8' o);"
        " gv = 'xy'; o = trim(p) || '/' || substr(p, 2, 3); end;\n"
        "method callee(varchar(100) cei 'utf-8' p, in_out varchar(200) cei 'utf-8' o);"
        " setgv(); o = p || '/' || lengthc(p); end;\n"
        "method both(varchar(100) cei 'utf-8' p, in_out varchar(100) cei 'utf-8' q, in_out varchar(200) cei 'utf-8' o);"
        " q = 'xy'; o = p || '/' || upcase(p); end;\n"
        "method arr(int a[2], in_out varchar(200) cei 'utf-8' o); ga[1] = 7; o = a[1] || '/' || a[2]; end;\n"
        "method t(in_out varchar(200) cei 'utf-8' r); declare varchar(200) cei 'utf-8' o; declare varchar(100) cei 'utf-8' l;"
        " gv = 'abcdef'; direct(gv, o); r = o;"
        " gv = 'abcdef'; read(gv, o); r = r || ' ' || o;"
        " gv = 'abcdef'; callee(gv, o); r = r || ' ' || o;"
        " l = 'abcdef'; both(l, l, o); r = r || ' ' || o || ' ' || l;"
        " ga[1] = 1; ga[2] = 2; arr(ga, o); r = r || ' ' || o || ' ' || gv; end;";
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(dataProgram(src)), QZ_OK) << p.journal() << src;
        ASSERT_EQ(p.start(), 0u);
        EXPECT_EQ(textOfCall(p, "t"), "abcdef abcdef/bcd abcdef/6 abcdef/ABCDEF xy 1/2 xy");
        EXPECT_EQ(p.finish(), 0u);
    });
}

// SQL from a program on the embedded database: the connection comes from the
// host's callback, as the service hands it over.
TEST(ValuesProgramsSql, StatementsRunOnTheHostsConnection) {
    QZHandle *h = vx4Kernel();
    auto *edcm = reinterpret_cast<QZExtEdcm *>(h->qzExtensionLoad(h, U"qzedcm", 6, nullptr));
    ASSERT_NE(edcm, nullptr);
    QZTSHandle *env = nullptr, *dbc = nullptr;
    ASSERT_EQ(edcm->QZTSAllocHandle(edcm, QZTS_HANDLE_ENV, nullptr, &env), QZTS_SUCCESS);
    ASSERT_EQ(edcm->QZTSAllocHandle(edcm, QZTS_HANDLE_DBC, env, &dbc), QZTS_SUCCESS);
    ASSERT_TRUE(QZTS_SUCCEEDED(edcm->QZTSDriverConnect(edcm, dbc, nullptr, U"", QZTS_NTS, nullptr, 0, nullptr, 0)));
    onKernelThread([&] {
        Vx4Compiled p;
        p.c->parms.flags[2] |= QZEDS_F2_CALLBACKS;
        p.c->parms.connCallback = [](void *context, void *) -> void * { return context; };
        p.c->parms.connContext = dbc;
        std::string src = dataProgram(
            "method t(in_out varchar(200) cei 'utf-8' r); declare int rc;"
            " rc = sqlexec('create table p (a integer)'); rc = rc + sqlexec('insert into p values (1)');"
            " r = catx(' ', rc, sqlstate(), sqlrowcount());"
            " r = catx(' ', r, sqlexec('select * from nothing') < 0, sqlstate() ^= '00000',"
            " sqlexec('delete from p where a = 2'), sqlstate());"
            " commit; end;");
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
        EXPECT_EQ(out, "0 00000 1 1 1 1 02000");
        r.strategy->destroy(&r, 0);
        EXPECT_EQ(p.finish(), 0u);
    });
    edcm->QZTSDisconnect(edcm, dbc);
    edcm->QZTSFreeHandle(edcm, QZTS_HANDLE_DBC, dbc);
    edcm->QZTSFreeHandle(edcm, QZTS_HANDLE_ENV, env);
    edcm->head.Release(&edcm->head);
}

}  // namespace
