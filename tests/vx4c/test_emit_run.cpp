// VX4 programs compiled by the real qzeds extension and run: a table of small
// programs with the value their method t leaves in its in_out parameter.
#include "emit_harness.h"

#include <cmath>

namespace {

// Small programs are compiled one at a time, their method t is called, and the value and null
// indicator it leaves are compared with a table row. A row's choice here decides whether the host
// passes an int64_t or a double, which must agree with how the row's source declares r. Rows are
// run by a parameterized test that compiles and starts a new program for each, so no state passes
// between them. A separate test builds one long source in a loop for methods too big to write out
// as a row.
enum class Out { Big, Dbl };

// Rows fill the fields by position, so a new field belongs at the end with a default value, as
// ansi has; otherwise the existing rows would shift or need editing. The pointers refer to string
// literals, which live as long as the program, so a row can be copied freely.
struct RunCase {
    // This becomes the last part of the test's name. It must be unique in the table and made of
    // letters and digits, because GoogleTest rejects duplicates and names with spaces or
    // punctuation.
    const char *name;
    // The text may declare package variables and helper methods ahead of t, as
    // PackageVariablesAndInit does with g and init. Long sources are written as adjacent literals,
    // which C++ joins with nothing between them, so a piece that continues a statement list starts
    // with a space or follows a semicolon. The method called is t in each row, and it takes r
    // alone.
    const char *methods; // inside data _null_; t(in_out bigint r) or t(in_out double r)
    // This has to match the type of r in the source. Both types take eight bytes, so a mismatch
    // would not be caught by the C++ compiler; the bits of one type would simply be read as the
    // other and the comparison would fail with a strange number.
    Out out;
    // Integer results are stored as a double too, and converted back before comparing. That is
    // exact up to 2^53 and for larger numbers with enough trailing zero bits, such as 20! =
    // 2432902008176640000. The bigint limit 9223372036854775807 cannot be held exactly, so rows
    // that reach it compare inside the program and return flags. BigintSumsReachBothEnds, for
    // example, gives 1 for the upper end and 10 for the lower, 11 together.
    double expected;     // NAN: null expected
    // When true, the program runs under ansimode. The pair DefaultCompareNull and AnsiCompareNull
    // shows the difference on the same source: by default a null ranks below 1 and the first
    // branch gives 1, while in ansimode neither the comparison nor its negation is true and the
    // else branch gives 3.
    bool ansi = false;
};

// Many rows pack several checks into one number, so that a wrong digit tells which one failed.
// DoCountedVariablesEndOnePastTheLimit returns sums 10 + 6 = 16 in the thousands, then i = 5 in
// the hundreds and b = 4 in the tens: 16540. Rows near the end of a type show the pass count and
// the final variable. DoTinyintStopsAtItsRange counts 120 to 127, eight passes, and leaves k at
// 127, giving 8127. When changing a row, keep each part small enough not to carry into the next
// one.
const RunCase kCases[] = {
    // numbers and arithmetic
    {"IntAdd", "method t(in_out bigint r); declare int a, b; a = 40; b = 2; r = a + b; end;", Out::Big, 42},
    {"BigLiteral", "method t(in_out bigint r); r = 9000000000 + 1; end;", Out::Big, 9000000001.0},
    {"IntDivisionIsDouble", "method t(in_out double r); r = 7 / 2; end;", Out::Dbl, 3.5},
    {"Widening", "method t(in_out bigint r); declare int a; declare bigint b; a = 3; b = 4000000000; r = a * b; end;",
     Out::Big, 12000000000.0},
    {"Power", "method t(in_out double r); r = 2 ** 10; end;", Out::Dbl, 1024},
    {"UnaryMinus", "method t(in_out bigint r); r = -(3 - 5); end;", Out::Big, 2},
    {"Precedence", "method t(in_out bigint r); r = 2 + 3 * 4 - 8 / 4; end;", Out::Big, 12},
    {"DoubleToIntTruncates", "method t(in_out bigint r); declare int i, j; i = 7.9; j = -7.9; r = i * 10 + j; end;",
     Out::Big, 63},
    {"RealKeepsSinglePrecision", "method t(in_out double r); declare real f; f = 0.1; r = f; end;", Out::Dbl,
     double(0.1f)},
    {"TinyintHoldsItsRange", "method t(in_out bigint r); declare tinyint a; declare smallint b; a = -128; b = 32767; r = a + b; end;",
     Out::Big, 32639},
    // loops
    {"DoSum", "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 10; r = r + i; end; end;", Out::Big, 55},
    {"DoBackwards", "method t(in_out bigint r); declare int i; r = 0; do i = 10 to 1 by -2; r += i; end; end;", Out::Big, 30},
    {"DoLeaveContinue",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 100; if i = 5 then continue; if i > 8 then leave; r += i; end; end;",
     Out::Big, 31},
    {"DoVariableAfterLoop", "method t(in_out bigint r); declare int i; do i = 1 to 3; end; r = i; end;", Out::Big, 4},
    {"DoDoubleStep", "method t(in_out double r); declare double x; r = 0; do x = 0 to 1 by 0.25; r += 1; end; end;", Out::Dbl, 5},
    {"DoUpToIntMax", "method t(in_out bigint r); declare int i; r = 0; do i = 2147483646 to 2147483647; r += 1; end; end;",
     Out::Big, 2},
    // a loop counting up by one tests its limit once a pass, at the bottom
    {"DoCountedVariablesEndOnePastTheLimit",
     "method t(in_out bigint r); declare int i; declare bigint b; r = 0; do i = 1 to 4; r += i; end;"
     " do b = 1 to 3; r += b; end; r = r * 1000 + i * 100 + b * 10; end;", Out::Big, 16540},
    {"DoNotEnteredKeepsTheStart", "method t(in_out bigint r); declare int i; r = 0; do i = 5 to 4; r += 1; end; r = r * 10 + i; end;",
     Out::Big, 5},
    {"DoCountedToIntMaxStaysThere",
     "method t(in_out bigint r); declare int i; r = 0; do i = 2147483645 to 2147483647; r += 1; end; r = r * 10000000000 + i; end;",
     Out::Big, 32147483647.0},
    {"DoCountedToBigintMaxStaysThere",
     "method t(in_out bigint r); declare bigint b; r = 0; do b = 9223372036854775805 to 9223372036854775807; r += 1; end;"
     " r = r * 10 + (b = 9223372036854775807); end;", Out::Big, 31},
    {"DoTinyintPastItsRangeStopsAtItsEnd",
     "method t(in_out bigint r); declare tinyint i; r = 0; do i = 120 to 200; r += 1; end; r = r * 1000 + i; end;", Out::Big, 8127},
    {"DoCountedLeaveKeepsTheVariable", "method t(in_out bigint r); declare int i; do i = 1 to 10; if i = 4 then leave; end; r = i; end;",
     Out::Big, 4},
    // counted in blocks of passes: the blocks' ends are no ends of the loop
    {"DoCountedInBlocksLeaveAndContinue",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 10000; if i = 5000 then continue;"
     " if i > 9000 then leave; r += i; end; r = r * 100000 + i; end;",
     Out::Big, 4049950009001.0},
    {"DoCountedInBlocksToIntMax",
     "method t(in_out bigint r); declare int i; r = 0; do i = 2147470000 to 2147483647; r += 1; end;"
     " r = r * 10000000000 + i; end;",
     Out::Big, 136482147483647.0},
    {"DoCountedInBlocksToBigintMax",
     "method t(in_out bigint r); declare bigint b; r = 0; do b = 9223372036854770000 to 9223372036854775807; r += 1; end;"
     " r = r * 10 + (b = 9223372036854775807); end;",
     Out::Big, 58081},
    {"DoCountedToANullLimitRunsNoPass", "method t(in_out bigint r); declare int i, n; r = 7; do i = 1 to n; r += 1; end; end;",
     Out::Big, 7},
    // a loop of assignments to locals runs a copy that takes them as present
    // when they are on entry and every assignment keeps them so
    {"DoLocalSumsPresentOnEntry",
     "method t(in_out bigint r); declare int i; declare bigint s; s = 0; do i = 1 to 100; s = s + i; end; r = s; end;",
     Out::Big, 5050},
    {"DoLocalSumNullOnEntryStaysNull",
     "method t(in_out bigint r); declare int i; declare bigint s; do i = 1 to 3; s = s + i; end; r = s; end;", Out::Big, NAN},
    {"DoLocalSumMadeNullInTheBody",
     "method t(in_out bigint r); declare int i; declare bigint s, n; s = 0; do i = 1 to 3; s = s + n; end; r = s; end;",
     Out::Big, NAN},
    {"DoLocalsTogether",
     "method t(in_out double r); declare int i, k; declare double d; k = 0; d = 0; do i = 1 to 4; k = k * 2 + i; d = d + 0.5; end;"
     " r = k * 10 + d; end;",
     Out::Dbl, 262},
    {"DoLocalOneNullOfTwo",
     "method t(in_out bigint r); declare int i, k, m; k = 0; do i = 1 to 4; k = k + i; m = m + i; end; r = k * 10 + missing(m); end;",
     Out::Big, 101},
    {"DoLocalDividedByZeroIsMissing",
     "method t(in_out bigint r); declare int i; declare double d; d = 1; do i = 1 to 2; d = d / 0; end; r = missing(d); end;",
     Out::Big, 1},
    {"DoLocalSetFromAnotherInTheBody",
     "method t(in_out bigint r); declare int i; declare bigint a, b; a = 1; b = 0; do i = 1 to 5; b = a + b; a = b - a; end;"
     " r = b; end;",
     Out::Big, 5},
    {"IntCompareRanksNull",
     "method t(in_out bigint r); declare int a, b; declare bigint c; b = 2; c = 5000000000;"
     " r = (a < b) * 100000 + (b < a) * 10000 + (a < 3) * 1000 + (a = a) * 100 + (b < c) * 10 + (c >= b); end;",
     Out::Big, 101111},
    {"IntConstantStepsReachBothEnds",
     "method t(in_out bigint r); declare int a, b, c, d; a = 2147483640; a = a + 7; b = -2147483641; b = b - 7;"
     " c = 2147483646; c = c - -1; d = -2147483647; d = d + -1; r = a + b; r = r * 10 + (c = a) + (d = b) * 2; end;",
     Out::Big, -7},
    {"BigintSumsReachBothEnds",
     "method t(in_out bigint r); declare bigint a, b; a = 9223372036854775806; a = a + 1;"
     " b = -9223372036854775807; b = b - 1; r = (a = 9223372036854775807) + (b < -9223372036854775806) * 10; end;",
     Out::Big, 11},
    {"IntSumsReachBothEnds",
     "method t(in_out bigint r); declare int a, b; a = 2147483646; a = a + 1; b = -2147483647; b = b - 1;"
     " r = a; r = r + b; end;", Out::Big, -1},
    {"SumsAssignedReachBothEnds",
     "method t(in_out bigint r); declare int a; declare bigint b; declare tinyint c; declare smallint d;"
     " a = 2147483000; a += 647; b = -9223372036854775000; b -= 808; c = 120; c += 7; d = -32700; d -= 68;"
     " r = (a = 2147483647) + (b < -9223372036854775807) * 10 + (c = 127) * 100 + (d = -32768) * 1000; end;",
     Out::Big, 1111},
    {"IntOperandsCarryBigintsToBothEnds",
     "method t(in_out bigint r); declare int i, j, k; declare bigint b, c, d; i = 5; b = 9223372036854775802; j = -1;"
     " c = 9223372036854775807; k = -2147483647 - 1; d = -9223372036854775807 + 2147483647;"
     " r = ((i + b) = 9223372036854775807) + ((j - c) < -9223372036854775807) * 10 + ((d + k) < -9223372036854775807) * 100"
     " + ((b - i) = 9223372036854775797) * 1000; end;",
     Out::Big, 1111},
    {"ArithmeticIntoItsOwnOperand",
     "method t(in_out double r); declare int a, b; declare bigint c; declare double d; a = 7; b = 3; a = b - a; b = b * b;"
     " c = 5; c = c - 2147483647; d = 4; d = 10 / d; d = d ** 2; r = a * 100 + b + d + (c = -2147483642) * 1000; end;",
     Out::Dbl, 615.25},
    {"ArithmeticIntoItsOwnOperandNull",
     "method t(in_out bigint r); declare int a, n; declare double d, z; a = 5; a = a + n; d = 3; z = 0; d = d / z;"
     " r = missing(a) * 10 + missing(d); end;",
     Out::Big, 11},
    {"ArithmeticIntoItsOwnOperandNullAnsi",
     "method t(in_out bigint r); declare int a, n; declare double d, z; a = 5; a = n - a; d = 3; z = 0; d = z / d;"
     " r = null(a) * 10 + (d = 0); end;",
     Out::Big, 11, true},
    {"SumsAssignedSkipNulls",
     "method t(in_out bigint r); declare int a, n; declare bigint b; a += 5; a -= n; b -= 7; r = a * 100 + b; end;", Out::Big, 493},
    {"DoStepDownByDefaultNeverRuns", "method t(in_out bigint r); declare int i; r = 0; do i = 3 to 1; r += 1; end; end;",
     Out::Big, 0},
    {"DoStepDown", "method t(in_out bigint r); declare int i; r = 0; do i = 3 to 1 by -1; r = r * 10 + i; end; end;",
     Out::Big, 321},
    {"DoNeverRuns", "method t(in_out bigint r); declare int i; r = 7; do i = 5 to 1; r = 0; end; end;", Out::Big, 7},
    {"DoNullBoundSkips", "method t(in_out bigint r); declare int i, n; r = 7; do i = 1 to n; r = 0; end; end;", Out::Big, 7},
    // What the body does to the loop variable decides each pass; the step ends at the variable's range.
    {"DoVariableSetNullEndsTheLoop",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 5; r += 1; if i = 3 then i = null; end; r = r * 10 + missing(i); end;",
     Out::Big, 31},
    {"DoVariableSetNullEndsTheLoopAnsi",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 5; r += 1; if i = 3 then i = null; end; r = r * 10 + null(i); end;",
     Out::Big, 31, true},
    {"DoVariableChangedInTheBody",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 10; i = i + 2; r = r * 100 + i; end; r = r * 100 + i; end;",
     Out::Big, 306091213.0},
    {"DoVariableSummedIntoInTheBody",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 10; i += 4; r = r * 100 + i; end; end;", Out::Big, 510},
    {"DoVariableNulledThroughInOut",
     "private method clear(in_out int x); x = null; end;"
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 5; r += 1; clear(i); end; r = r * 10 + missing(i); end;",
     Out::Big, 11},
    {"DoVariableNulledInANestedLoopsMethodCall",
     "private method clear(in_out int x); x = null; end;"
     "method t(in_out bigint r); declare int i, j; r = 0; do i = 1 to 5; do j = 1 to 2; r += 1; if i = 2 then clear(i); end; end; end;",
     Out::Big, 4},
    // a by-value argument is a copy: the loop counts on; the same variable
    // also passed in/out to the call does change it
    {"DoVariablePassedByValueKeepsCounting",
     "private method g(int x) returns int; x = x * 10; return x; end;"
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 4; r = r * 100 + g(i); end; r = r * 10 + i; end;",
     Out::Big, 102030405},
    {"DoVariablePassedByValueAndInOut",
     "private method g(int x, in_out int y); x = 0; y = y + 3; end;"
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 10; g(i, i); r = r * 100 + i; end; r = r * 100 + i; end;",
     Out::Big, 4081213},
    {"DoVariableNulledByAPackageMethod",
     "declare int g; private method clear(); g = null; end;"
     "method t(in_out bigint r); r = 0; do g = 1 to 5; r += 1; clear(); end; r = r * 10 + missing(g); end;",
     Out::Big, 11},
    {"DoByValueParameterAsVariable",
     "private method total(int n) returns int; declare int s; s = 0; do n = 1 to n; s += n; end; return s * 100 + n; end;"
     "method t(in_out bigint r); r = total(4); end;",
     Out::Big, 1005},
    {"DoReadsItsVariableAsPresent",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 3; r = r * 10 + missing(i) + null(i) + (i > .) * 2 + i * 3; end; end;",
     Out::Big, 591},
    {"DoUpToIntMaxByAStep",
     "method t(in_out bigint r); declare int i; r = 0; do i = 2147483640 to 2147483647 by 5; r += 1; end; r = r * 10000000000 + i; end;",
     Out::Big, 22147483645.0},
    {"DoDownToIntMin",
     "method t(in_out bigint r); declare int i; r = 0; do i = -2147483647 to -2147483648 by -1; r += 1; end; r = r * 10000000000 - i; end;",
     Out::Big, 22147483648.0},
    {"DoUpToBigintMax",
     "method t(in_out bigint r); declare bigint i; r = 0; do i = 9223372036854775806 to 9223372036854775807; r += 1; end;"
     " r = r * 10 + (i = 9223372036854775807); end;",
     Out::Big, 21},
    {"DoTinyintStopsAtItsRange",
     "method t(in_out bigint r); declare tinyint k; r = 0; do k = 120 to 200; r += 1; end; r = r * 1000 + k; end;", Out::Big, 8127},
    {"DoSmallintDownStopsAtItsRange",
     "method t(in_out bigint r); declare smallint k; r = 0; do k = -32760 to -40000 by -4; r += 1; end; r = r * 100000 - k; end;",
     Out::Big, 332768},
    {"DoNegativeStepInAVariable",
     "method t(in_out bigint r); declare int i, s; s = -3; r = 0; do i = 10 to 1 by s; r = r * 100 + i; end; r = r * 100 - i; end;",
     Out::Big, 1007040102.0},
    {"DoBigintStepOnAnIntVariable",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 10 by 4294967297; r += 1; end; r = r * 10 + i; end;", Out::Big, 11},
    {"DoHugeNegativeStepOnAnIntVariable",
     "method t(in_out bigint r); declare int i; declare bigint s; s = -9000000000000000000; r = 0;"
     " do i = 10 to 1 by s; r += 1; end; r = r * 100 + i; end;",
     Out::Big, 110},
    {"DoHugeDoubleStepOnABigintVariable",
     "method t(in_out bigint r); declare bigint i; r = 0; do i = 1 to 10 by 1e30; r += 1; end; r = r * 10 + i; end;", Out::Big, 11},
    {"DoWhile", "method t(in_out bigint r); declare int i; i = 1; do while (i < 100); i = i * 2; end; r = i; end;", Out::Big, 128},
    {"DoUntilRunsOnce", "method t(in_out bigint r); declare int i; i = 5; do until (i > 0); i = i + 1; end; r = i; end;",
     Out::Big, 6},
    {"LeaveInnermost",
     "method t(in_out bigint r); declare int i, j; r = 0; do i = 1 to 3; do j = 1 to 3; if j = 2 then leave; r += 1; end; end; end;",
     Out::Big, 3},
    {"ContinueInUntil",
     "method t(in_out bigint r); declare int i; i = 0; r = 0; do until (i >= 5); i += 1; if i = 2 then continue; r += i; end; end;",
     Out::Big, 13},
    {"LocalsOfABlockStartNull",
     "method t(in_out bigint r); declare int i; r = 0; do i = 1 to 3; do; declare int n; if missing(n) then r += 1; n = 5; end; end; end;",
     Out::Big, 3},
    // branches
    {"IfElif", "method t(in_out bigint r); declare int x; x = 5; if x < 3 then r = 1; elif x < 6 then r = 2; else r = 3; end;",
     Out::Big, 2},
    {"IfElse", "method t(in_out bigint r); declare int x; x = 9; if x < 3 then r = 1; elif x < 6 then r = 2; else r = 3; end;",
     Out::Big, 3},
    {"IfBlock", "method t(in_out bigint r); r = 0; if 1 then do; r = 1; r = r + 1; end; end;", Out::Big, 2},
    {"SelectValue",
     "method t(in_out bigint r); declare int x; x = 5; select (x); when (1, 2) r = 10; when (4, 5) r = 50; otherwise r = 0; end; end;",
     Out::Big, 50},
    {"SelectOtherwise",
     "method t(in_out bigint r); declare int x; x = 3; select (x); when (1, 2) r = 10; when (5) r = 50; otherwise r = 99; end; end;",
     Out::Big, 99},
    {"SelectNoMatchNoOtherwise",
     "method t(in_out bigint r); declare double x; r = 7; x = 2.5; select (x); when (1, 2) r = 10; end; end;", Out::Big, 7},
    {"SelectConditions",
     "method t(in_out bigint r); declare int x; x = 7; select; when (x > 10) r = 1; when (x > 5) r = 2; otherwise r = 3; end; end;",
     Out::Big, 2},
    {"ConditionalExpression", "method t(in_out bigint r); declare int x; x = 3; r = if x > 2 then 10 else 20; end;", Out::Big, 10},
    {"ConditionalOnlyTakenBranch",
     "method t(in_out bigint r); declare int x; x = 2147483647; r = if x > 0 then 1 else x + 1; end;", Out::Big, 1},
    {"InList", "method t(in_out bigint r); declare int x; x = 5; r = (x in (1, 5, 9)) * 10 + (x not in (1, 9)); end;", Out::Big, 11},
    // methods
    {"Result", "private method sq(int x) returns int; return x * x; end; method t(in_out bigint r); r = sq(7); end;", Out::Big, 49},
    {"InOutThroughMethods",
     "private method inc(in_out int x); x = x + 1; end; private method twice(in_out int x); inc(x); inc(x); end;"
     "method t(in_out bigint r); declare int a; a = 1; twice(a); r = a; end;",
     Out::Big, 3},
    {"ByValueStaysPut",
     "private method clobber(int x); x = 99; end; method t(in_out bigint r); declare int a; a = 1; clobber(a); r = a; end;",
     Out::Big, 1},
    {"Overloads",
     "private method f(int x) returns int; return 1; end; private method f(double x) returns int; return 2; end;"
     "method t(in_out bigint r); r = f(1) * 10 + f(1.5); end;",
     Out::Big, 12},
    {"RecursionAndForward",
     "forward fact; private method fact(int n) returns bigint; if n <= 1 then return 1; return n * fact(n - 1); end;"
     "method t(in_out bigint r); r = fact(20); end;",
     Out::Big, 2432902008176640000.0},
    {"LocalsStartNullOnEveryCall",
     "private method cnt() returns int; declare int n; if missing(n) then n = 0; n = n + 1; return n; end;"
     "method t(in_out bigint r); r = cnt() + cnt(); end;",
     Out::Big, 2},
    {"ResultNullAtTheEnd", "private method f() returns int; end; method t(in_out bigint r); r = f(); end;", Out::Big, NAN},
    {"PackageVariablesAndInit", "declare int g; method init(); g = 100; end; method t(in_out bigint r); g = g + 1; r = g; end;",
     Out::Big, 101},
    {"ThisReachesThePackageVariable",
     "declare int g; method t(in_out bigint r); declare int g; g = 1; this.g = 5; r = g * 10 + this.g; end;", Out::Big, 15},
    {"StopEndsTheCall", "method t(in_out bigint r); r = 1; stop; r = 2; end;", Out::Big, 1},
    {"StopInACalledMethod",
     "private method s(in_out bigint r); r = 1; stop; r = 3; end; method t(in_out bigint r); s(r); r = 2; end;", Out::Big, 1},
    // arrays
    {"Array", "method t(in_out bigint r); declare int v[5]; declare int i; do i = 1 to 5; v[i] = i * i; end; r = v[3] + v[5]; end;",
     Out::Big, 34},
    {"ArrayStartsNull", "method t(in_out bigint r); declare int v[3]; r = missing(v[2]); end;", Out::Big, 1},
    {"ArrayParameter",
     "private method total(int a[*]) returns bigint; declare int i; declare bigint s; s = 0; do i = 1 to 3; s += a[i]; end; return s; end;"
     "method t(in_out bigint r); declare int v[3]; v[1] = 1; v[2] = 20; v[3] = 300; r = total(v); end;",
     Out::Big, 321},
    {"ArrayParameterIsCopiedBeforeAChange",
     "private method wipe(int a[3]); a[1] = 0; end; method t(in_out bigint r); declare int v[3]; v[1] = 7; wipe(v); r = v[1]; end;",
     Out::Big, 7},
    {"StringArrayParameterIsCopiedBeforeAChange",
     "private method wipe(varchar(5) a[*]) returns bigint; a[1] = 'x'; return (a[1] = 'x') * 100 + (a[2] = 'cd') * 10; end;"
     "method t(in_out bigint r); declare varchar(5) v[2]; v[1] = 'ab'; v[2] = 'cd'; r = wipe(v) + (v[1] = 'ab'); end;",
     Out::Big, 111},
    {"DecimalArrayParameterIsCopiedBeforeAChange",
     "private method wipe(decimal(5,1) a[2]); a[1] = 0; end;"
     "method t(in_out bigint r); declare decimal(5,1) v[2]; v[1] = 1.5n; wipe(v); r = (v[1] = 1.5n); end;",
     Out::Big, 1},
    {"ArrayElementInOut",
     "private method inc(in_out int x); x = x + 1; end; method t(in_out bigint r); declare int v[2]; v[2] = 4; inc(v[2]); r = v[2]; end;",
     Out::Big, 5},
    // nulls, default rules
    {"NullArithmetic", "method t(in_out bigint r); declare int a; r = a + 1; end;", Out::Big, NAN},
    {"MissingIsLowest", "method t(in_out bigint r); declare double d; r = d < -1e300; end;", Out::Big, 1},
    {"MissingKindsOrder", "method t(in_out bigint r); r = (._ < .) + (. < .A) + (.A < .Z) + (.B = .B); end;", Out::Big, 4},
    {"NullIsFalse", "method t(in_out bigint r); declare int a; if a then r = 1; else r = 2; end;", Out::Big, 2},
    {"NotNullIsTrue", "method t(in_out bigint r); declare int a; r = not a; end;", Out::Big, 1},
    {"MissingAndNull", "method t(in_out bigint r); declare double d; d = .A; r = missing(d) * 10 + null(d); end;", Out::Big, 10},
    // By default a null double and . are one value; in ansimode . is a missing value, not null.
    {"DotIsNullByDefault", "method t(in_out bigint r); declare double d, n; d = .; r = missing(d) * 100 + null(d) * 10 + null(n); end;",
     Out::Big, 111},
    {"DotIsMissingNotNullInAnsimode",
     "method t(in_out bigint r); declare double d, n; d = .; r = missing(d) * 100 + null(d) * 10 + null(n); end;", Out::Big, 101,
     true},
    {"StringParameterHandedToAnInOut",
     "private method set(in_out varchar(5) s); s = 'x'; end; private method m(varchar(5) s); set(s); end;"
     "method t(in_out bigint r); declare varchar(5) a; a = 'a'; m(a); r = (a = 'a'); end;",
     Out::Big, 1},
    {"SumSkipsNull", "method t(in_out bigint r); declare int a, n; a += 5; a += n; a -= 2; r = a; end;", Out::Big, 3},
    {"DivisionByZeroIsNull", "method t(in_out double r); r = 1 / 0; end;", Out::Dbl, NAN},
    {"NullLiteral", "method t(in_out bigint r); r = 5; r = null; end;", Out::Big, NAN},
    {"MissingCarriesThrough", "method t(in_out double r); declare double d; d = .C; r = d; end;", Out::Dbl, NAN},
    // three-valued logic
    {"AnsiCompareNull", "method t(in_out bigint r); declare double d; if d < 1 then r = 1; elif not (d < 1) then r = 2; else r = 3; end;",
     Out::Big, 3, true},
    {"DefaultCompareNull", "method t(in_out bigint r); declare double d; if d < 1 then r = 1; elif not (d < 1) then r = 2; else r = 3; end;",
     Out::Big, 1},
    {"AnsiNullOrTrue", "method t(in_out bigint r); declare int a; r = (a = 1) or 1; end;", Out::Big, 1, true},
    {"AnsiNullAndFalse", "method t(in_out bigint r); declare int a; r = (a = 1) and 0; end;", Out::Big, 0, true},
    {"AnsiNullAndTrue", "method t(in_out bigint r); declare int a; r = (a = 1) and 1; end;", Out::Big, NAN, true},
    {"AnsiNotNull", "method t(in_out bigint r); declare int a; r = not a; end;", Out::Big, NAN, true},
    {"AnsiInListWithNull", "method t(in_out bigint r); declare int a, x; x = 3; r = x in (1, a); end;", Out::Big, NAN, true},
    // strings (through the value recipes)
    {"StringConcat", "method t(in_out bigint r); declare varchar(20) s; s = 'ab' || 'cd'; r = (s = 'abcd'); end;", Out::Big, 1},
    {"StringsPadForComparison", "method t(in_out bigint r); r = ('ab' = 'ab  ') * 10 + ('ab' < 'b'); end;", Out::Big, 11},
    {"NumberToString", "method t(in_out bigint r); declare varchar(20) s; s = 42; r = (s = '42'); end;", Out::Big, 1},
    {"StringToNumber", "method t(in_out bigint r); declare int i; i = '17'; r = i; end;", Out::Big, 17},
    {"TextThatIsNoNumberIsNull", "method t(in_out bigint r); declare int i; i = 'x1'; r = missing(i); end;", Out::Big, 1},
    {"CharIsPadded", "method t(in_out bigint r); declare char(5) c; c = 'ab'; r = (c = 'ab') * 10 + (c || '|' = 'ab   |'); end;",
     Out::Big, 11},
    {"StringCutToItsLength", "method t(in_out bigint r); declare varchar(3) s; s = 'abcdef'; r = (s = 'abc'); end;", Out::Big, 1},
    {"StringParameterIsCopied",
     "private method m(varchar(10) s); s = 'zz'; end; method t(in_out bigint r); declare varchar(10) a; a = 'aa'; m(a); r = (a = 'aa'); end;",
     Out::Big, 1},
    {"StringInOut",
     "private method app(in_out varchar(20) s); s = s || '!'; end; method t(in_out bigint r); declare varchar(20) a; a = 'hi'; app(a); app(a); r = (a = 'hi!!'); end;",
     Out::Big, 1},
    {"StringResult",
     "private method hello(int n) returns varchar(10); if n > 0 then return 'hi'; return 'lo'; end; method t(in_out bigint r); r = (hello(1) = 'hi') * 10 + (hello(0) = 'lo'); end;",
     Out::Big, 11},
    {"StringPackageVariable",
     "declare varchar(10) g; method init(); g = 'x'; end; method t(in_out bigint r); g = g || 'y'; r = (g = 'xy'); end;", Out::Big, 1},
    {"LocalStringStartsNull",
     "private method f() returns int; declare varchar(5) s; declare int n; n = null(s); s = 'a'; return n; end;"
     "method t(in_out bigint r); r = f() + f(); end;",
     Out::Big, 2},
    {"Like", "method t(in_out bigint r); r = ('abcdef' like 'ab%') * 10 + ('abc' not like '_x%'); end;", Out::Big, 11},
    {"InStrings", "method t(in_out bigint r); r = 'b' in ('a', 'b'); end;", Out::Big, 1},
    {"SubstrAssignment",
     "method t(in_out bigint r); declare varchar(10) s; s = 'abcdef'; substr(s, 2, 2) = 'XY'; r = (s = 'aXYdef'); end;", Out::Big, 1},
    {"SelectOnText",
     "method t(in_out bigint r); declare varchar(5) s; s = 'b'; select (s); when ('a') r = 1; when ('b', 'c') r = 2; otherwise r = 3; end; end;",
     Out::Big, 2},
    {"ConditionalText", "method t(in_out bigint r); declare varchar(5) s; s = if 1 then 'yes' else 'no'; r = (s = 'yes'); end;",
     Out::Big, 1},
    {"TextInArithmeticIsDouble", "method t(in_out double r); r = '1.5' + 1; end;", Out::Dbl, 2.5},
    {"StringArray",
     "method t(in_out bigint r); declare varchar(5) a[3]; declare int i; do i = 1 to 3; a[i] = i; end; r = (a[1] || a[2] || a[3] = '123'); end;",
     Out::Big, 1},
    // built-in functions and PUT (through the value recipes)
    {"Builtins", "method t(in_out bigint r); r = length('abc  ') * 100 + abs(-7) * 10 + mod(7, 4); end;", Out::Big, 373},
    {"PutInto", "method t(in_out bigint r); declare varchar(40) s; declare int n; n = 5; put into s: 'n=' n; r = (s = 'n=5'); end;",
     Out::Big, 1},
    {"SumSkipsNulls", "method t(in_out double r); declare double d; r = sum(1, d, 2); end;", Out::Dbl, 3},
    // whole numbers fold exactly: through doubles 2^53 + 1 would round
    {"BigintSumIsExact",
     "method t(in_out bigint r); declare bigint a; declare int d; a = 9007199254740993; r = sum(a, 1, d) - 9007199254740990; end;",
     Out::Big, 4},
    {"BigintMaxIsExact",
     "method t(in_out bigint r); declare bigint a; a = 9007199254740993; r = max(9007199254740992, a) - 9007199254740990; end;",
     Out::Big, 3},
    {"IntMinSkipsNulls", "method t(in_out bigint r); declare int d; r = min(5, d, -3); end;", Out::Big, -3},
    // decimals (through the value recipes)
    {"DecimalSum", "method t(in_out bigint r); declare decimal(10,2) d; d = 1.25n + 2.5n; r = (d = 3.75n); end;", Out::Big, 1},
    {"DecimalToDouble", "method t(in_out double r); declare decimal(10,2) d; d = 1.25n; d += 1; r = d; end;", Out::Dbl, 2.25},
    // literals made once a call, read again on every later pass
    {"LiteralsInALoop",
     "method t(in_out bigint r); declare decimal(30,2) d; declare varchar(100) s; declare int i; d = 0;"
     " do i = 1 to 20; d = d + i * 0.01n; s = s || 'ab'; if i = 10 then s = 'x'; end;"
     " r = (d = 2.10n) + (s = 'xabababababababababab') * 10 + (index(s, 'ba') = 3) * 100; end;",
     Out::Big, 111},
    // decimals of more than 38 digits, halves at the last digit of negative
    // values, and a sum that outgrows its type, on every pass of a loop
    {"DecimalLoopPast38Digits",
     "method t(in_out bigint r); declare decimal(50,2) d; declare int i; d = 0;"
     " do i = 1 to 20; d = d + i * 10000000000000000000000000000000000000000.25n; end;"
     " r = (d = 2100000000000000000000000000000000000000052.50n); end;",
     Out::Big, 1},
    {"DecimalLoopRoundsHalvesToEven",
     "method t(in_out bigint r); declare decimal(10,2) d; declare int i; d = 0;"
     " do i = 1 to 3; d = d - i * 0.005n; end; r = (d = -0.02n); end;",
     Out::Big, 1},
    {"DecimalLoopOutgrowsItsType",
     "method t(in_out bigint r); declare decimal(5,2) d; declare int i; d = 999.97n;"
     " do i = 1 to 4; d = d + 0.01n; end; r = missing(d); end;",
     Out::Big, 1},
    // a string grown in place by PUT and joins, and read again between passes
    {"GrownInPlace",
     "method t(in_out bigint r); declare varchar(12) s; declare int i; do i = 1 to 9; put into s: s i; s = s || ';';"
     " end; r = (s = ' 1; 2; 3; 4;') + (length(s) = 12) * 10 + (substr(s, 5, 3) = '2; ') * 100; end;",
     Out::Big, 111},
    // a decimal fitted by the conversion to its target's type is stored as it is
    {"DecimalFittedOnce",
     "method t(in_out double r); declare decimal(5,1) d; declare decimal(4,2) x; x = 1.25n; d = x * 3; r = d; end;",
     Out::Dbl, 3.8},
    {"DecimalNullStored",
     "method t(in_out bigint r); declare decimal(5,1) d; declare decimal(4,2) x; d = 2; d = x * 3; r = missing(d); end;",
     Out::Big, 1},
    // decimal variables widened to an operation's precision at their own scale
    {"DecimalVariablesWidened",
     "method t(in_out double r); declare decimal(6,2) a, b; declare decimal(7,2) s; a = 1234.56n; b = 9999.99n;"
     " s = a + b; r = s; end;",
     Out::Dbl, 11234.55},
    {"DecimalParameterWidened",
     "private method inc(decimal(6,2) x) returns decimal(7,2); return x + 1.25n; end;"
     "method t(in_out double r); r = inc(1234.5n); end;",
     Out::Dbl, 1235.75},
    // a literal argument converted to its parameter's type once a call, and
    // on every pass while the conversion fails
    {"DecimalLiteralArgumentInALoop",
     "private method inc(decimal(6,2) x) returns decimal(7,2); return x + 1.25n; end;"
     "method t(in_out double r); declare int i; r = 0; do i = 1 to 3; r = r + inc(1234.5n); end; end;",
     Out::Dbl, 3707.25},
    {"DecimalLiteralArgumentNeverFits",
     "private method inc(decimal(6,2) x) returns decimal(7,2); return x + 1.25n; end;"
     "method t(in_out bigint r); declare decimal(7,2) s; declare int i; r = 0;"
     " do i = 1 to 3; s = inc(12345.5n); r = r + missing(s); end; end;",
     Out::Big, 3},
    {"DecimalParameterAndResult",
     "private method half(decimal(10,2) x) returns decimal(12,4); return x / 2; end;"
     "method t(in_out double r); r = half(5.5n); end;",
     Out::Dbl, 2.75},
    // a method of numbers runs a copy of its body for arguments that come
    // present; null ones take the body that tests them
    {"RecursionOnPresentArguments",
     "private method fib(int n) returns bigint; if n < 2 then return n; return fib(n - 1) + fib(n - 2); end;"
     "method t(in_out bigint r); r = fib(20); end;",
     Out::Big, 6765},
    {"RecursionOnANullArgument",
     "private method fib(int n) returns bigint; if n < 2 then return n; return fib(n - 1) + fib(n - 2); end;"
     "method t(in_out bigint r); declare int z; r = fib(z); end;",
     Out::Big, NAN},
    {"OneNullArgumentOfTwo",
     "private method f(int a, bigint b) returns bigint; return a * 10 + b; end;"
     "method t(in_out bigint r); declare bigint z; r = missing(f(1, z)) * 100 + f(2, 3); end;",
     Out::Big, 123},
    {"DoubleArgumentsPresentAndMissing",
     "private method f(double x) returns double; if x > 1 then return x / 2; return x; end;"
     "method t(in_out double r); declare double m; r = f(5) + missing(f(m)) * 10 + missing(f(.a)) * 100; end;",
     Out::Dbl, 112.5},
    {"AnArgumentTheBodyAssigns",
     "private method f(int a) returns int; a = a * 2; return a + 1; end;"
     "method t(in_out bigint r); declare int z; r = f(4) + missing(f(z)) * 100; end;",
     Out::Big, 109},
    // calls passing every number present go to a function that takes no
    // indicator of them; one whose result is never null returns none either
    {"MutualRecursionOnPresentArguments",
     "forward od; private method ev(int n) returns int; if n <= 0 then return n + 1; return od(n - 1); end;"
     "private method od(int n) returns int; if n <= 0 then return n; return ev(n - 1); end;"
     "method t(in_out bigint r); declare int z; r = ev(10) * 10 + od(7) + missing(ev(z)) * 100; end;",
     Out::Big, 111},
    {"AMissingArgumentGivesAMissingResult",
     "private method fib(int n) returns bigint; if n < 2 then return n; return fib(n - 1) + fib(n - 2); end;"
     "method t(in_out bigint r); r = missing(fib(.a)) * 100 + fib(1); end;",
     Out::Big, 101},
    {"ANullResultOfACalleePassesThroughPresentArguments",
     "private method g(int a) returns int; if a > 0 then return a; end;"
     "private method f(int a) returns int; return g(a) + 1; end;"
     "method t(in_out bigint r); r = missing(f(-1)) * 10 + f(4); end;",
     Out::Big, 15},
    {"ANullResultOfDivisionPassesThroughPresentArguments",
     "private method h(int a) returns bigint; return 10 / a; end;"
     "private method f(int a) returns bigint; return h(a) + a; end;"
     "method t(in_out bigint r); r = missing(f(0)) * 100 + f(5); end;",
     Out::Big, 107},
    {"AnAssignedParameterStartsPresent",
     "private method f(int a, int b) returns int; b = b + a; return b * 2; end;"
     "method t(in_out bigint r); declare int z; r = f(1, 2) + missing(f(1, z)) * 100 + missing(f(z, 1)) * 1000; end;",
     Out::Big, 1106},
    {"ArrayDecimalAndNumberParameters",
     "private method f(int a[*], decimal(6,2) d, int k) returns int; return a[2] + k; end;"
     "method t(in_out bigint r); declare int a[3], z; a[2] = 40; r = f(a, 1.5n, 2) + missing(f(a, 1.5n, z)) * 100; end;",
     Out::Big, 142},
    {"AProcedureOfNumbers",
     "private method p(int a, double x, in_out bigint o); o = a * 2 + x; end;"
     "method t(in_out bigint r); declare double m; p(20, 2, r); p(1, m, r); r = missing(r) * 100 + 1; p(r, 1, r); end;",
     Out::Big, 203},
    // results converted to a narrower integer keep their indicator
    {"NarrowerResultsOfPresentNumbers",
     "private method f(int d) returns tinyint; return d; end;"
     "private method g(int d) returns smallint; return d * 2; end;"
     "private method h(bigint b) returns int; return b + 1; end;"
     "private method k(double x) returns tinyint; return 4; end;"
     "method t(in_out bigint r); r = f(5) + g(300) * 10 + h(41) * 10000 + k(1) * 1000000; end;",
     Out::Big, 4426005},
    // sums and differences of 64-bit variables computed where they lie, into
    // one of their operands too, up to the ends of the type
    {"BigintVariablesSummedInMemory",
     "private method d(bigint a, bigint b) returns bigint; return a - b; end;"
     "private method e(bigint a, bigint b) returns bigint; return a + b; end;"
     "method t(in_out bigint r); declare bigint s, u; s = 9223372036854775800; u = 7; s = s + u;"
     " u = u - s; r = (s = 9223372036854775807) + (u = -9223372036854775800) * 10"
     " + (d(-9223372036854775807, 1) = -9223372036854775807 - 1) * 100 + (e(5000000000, -7) = 4999999993) * 1000; end;",
     Out::Big, 1111},
    // an early return on a parameter's comparison bounds it for the rest of
    // the body: a step that stays within the integers is not tested
    {"BoundsFromAnEarlyReturn",
     "private method f(int n) returns int; if n <= -5 then return n; return f(n - 2147483643); end;"
     "private method g(int n) returns int; if 10 < n then return n; return g(n + 2147483637); end;"
     "private method h(bigint n) returns bigint; if n >= 9223372036854775800 then return n; return h(n + 7); end;"
     "method t(in_out bigint r); r = (f(-4) = -2147483647) + (g(10) = 2147483647) * 10"
     " + (h(9223372036854775790) = 9223372036854775804) * 100 + missing(f(.)) * 1000; end;",
     Out::Big, 1111},
    // arithmetic of the result's own type computed into the result
    {"ReturnedArithmeticOfEachType",
     "private method a(int x, int y) returns int; return x * y; end;"
     "private method b(bigint x) returns bigint; return x - 1; end;"
     "private method d(double x) returns double; return x / 4; end;"
     "method t(in_out double r); declare int n; r = a(6, 7) + b(10) + d(2) + missing(a(n, 1)) * 1000"
     " + missing(d(n)) * 10000; end;",
     Out::Dbl, 11051.5},
    {"ReturnedDivisionByZeroIsNull",
     "private method q(double x, double y) returns double; return x / y; end;"
     "method t(in_out bigint r); r = missing(q(1, 0)) * 10 + q(6, 3); end;",
     Out::Big, 12},
    // a method with a result that ends without a return gives null
    {"ResultOffTheEndIsNull",
     "private method f(int a) returns int; if a > 0 then return a; end;"
     "method t(in_out bigint r); r = missing(f(-1)) * 10 + f(4); end;",
     Out::Big, 14},
    {"ResultOffTheEndIsNullForANullArgument",
     "private method f(int a) returns bigint; if a > 0 then return a; end;"
     "method t(in_out bigint r); declare int z; r = missing(f(z)) * 10 + f(3); end;",
     Out::Big, 13},
    // a stop in a method with a result ends the call where it is
    {"StopInAFunctionEndsTheCall",
     "private method f(int a) returns int; if a > 1 then stop; return a; end;"
     "method t(in_out bigint r); r = f(1); r = r + f(2) * 100; r = 5; end;",
     Out::Big, 1},
    {"StopTwoCallsDown",
     "private method g(int a) returns int; if a > 1 then stop; return a; end;"
     "private method f(int a) returns int; return g(a) + 1; end;"
     "method t(in_out bigint r); r = f(1); r = r + f(2) * 100; r = 5; end;",
     Out::Big, 2},
    // products of int, smallint and tinyint at the ends of int and bigint:
    // by a literal on either side, by a negative one, by a variable
    {"IntProductsAtTheEnds",
     "method t(in_out bigint r); declare int a, b, c, d, e, f, g; a = 1073741823; a = a * 2; b = -1073741824; b = b * 2;"
     " c = -1073741824; c = 2 * c; d = 1073741824; d = d * -2; e = -1073741823; e = e * -2; f = 2147483647; f = f * -1;"
     " g = 1; g = g * 1073741823;"
     " r = (a = 2147483646) + (b = -2147483647 - 1) * 10 + (c = -2147483647 - 1) * 100 + (d = -2147483647 - 1) * 1000"
     " + (e = 2147483646) * 10000 + (f = -2147483647) * 100000 + (g = 1073741823) * 1000000; end;",
     Out::Big, 1111111},
    {"IntProductsOfVariablesAtTheEnds",
     "method t(in_out bigint r); declare int a, b, c, z, k; a = 46340; b = 46341; c = -65536; k = 32768; z = 0;"
     " a = a * b; c = c * k; k = k * z; z = 2147483647; z = z * 1;"
     " r = (a = 2147441940) + (c = -2147483647 - 1) * 10 + (k = 0) * 100 + (z = 2147483647) * 1000; end;",
     Out::Big, 1111},
    {"SmallProductsAtTheirEnds",
     "method t(in_out bigint r); declare tinyint a, b; declare smallint c, d; declare bigint e;"
     " a = 63; a = a * 2; b = -64; b = b * 2; c = 16383; c = c * 2; d = -16384; d = 2 * d; e = 4611686018427387903; e = e * 2;"
     " r = (a = 126) + (b = -128) * 10 + (c = 32766) * 100 + (d = -32768) * 1000 + (e = 9223372036854775806) * 10000; end;",
     Out::Big, 11111},
    {"ProductsOfNullsAreNull",
     "method t(in_out bigint r); declare int n, a, b, c; declare tinyint m; a = n * 2; b = -3 * n; c = n * n; m = m * 2;"
     " r = missing(a) + missing(b) * 10 + missing(c) * 100 + missing(m) * 1000; end;",
     Out::Big, 1111},
    // conditions comparing integers, null ones among them, tested in place
    {"ConditionsCompareNulls",
     "method t(in_out bigint r); declare int a, b, n; declare bigint c; r = 0; c = 5000000000;"
     " if n < 1 then r = r + 1; if b > n then r = r + 10; if n = b then r = r + 100; b = 5;"
     " if b > n then r = r + 1000; if n >= b then r = r + 10000; if b < c then r = r + 100000;"
     " a = 0; do while (a < b); a = a + 1; end; do until (a <= 2); a = a - 1; end; r = r + a * 1000000; end;",
     Out::Big, 2101101},
};

// The fixture holds no members. Whatever a row needs is created inside the test body, so rows can
// run in any order, singly or repeated.
class EmitRun : public ::testing::TestWithParam<RunCase> {};

// The order is compile, start, call, finish, and a failure in one of the first three ends the row,
// because the later steps need its result. The two branches differ in the type of r and in how the
// value is compared.
TEST_P(EmitRun, LeavesTheExpectedValue) {
    // The row is taken by reference from GoogleTest's parameter, which stays valid for the whole
    // test body, so the lambda below can capture it by reference as well.
    const RunCase &k = GetParam();
    // The ASSERT macros inside the lambda return from the lambda and not from the test body. That
    // is enough here because nothing follows the lambda, and it is why the lambda has no return
    // value.
    onKernelThread([&] {
        // A new program for each row gives its package variables a new start.
        // ThisReachesThePackageVariable sets both a local g and the package's g, and its 1 * 10 +
        // 5 = 15 would be harder to trust if another row's g were still around.
        Vx4Compiled p;
        // The option statement has to come before the data program, so it is put in front of the
        // wrapped text and not inside the methods. Without ansi the prefix is an empty
        // std::string, and the source is what dataProgram returns.
        std::string src = std::string(k.ansi ? "vx4_options ansimode;\n" : "") + dataProgram(k.methods);
        // A compile failure prints the messages and then the full source, since the row's own text
        // does not show the wrapping or the option statement.
        ASSERT_EQ(p.compile(src), QZ_OK) << p.journal() << src;
        // Starting comes before the call because rows may rely on init. PackageVariablesAndInit
        // expects 101, which is the 100 set by init plus the 1 added in t; with g left null the
        // sum would be null instead.
        ASSERT_EQ(p.start(), 0u);
        // The indicator starts as present, so a row that expects null passes only if the call
        // itself wrote a negative value. For the other rows the start value of r does that job.
        int8_t ind = 0;
        // The branch fixes the pointer type handed to call. A row such as IntDivisionIsDouble
        // needs the double branch to see 3.5, while DoubleToIntTruncates stays whole: 7.9 becomes
        // 7, -7.9 becomes -7, and 7 * 10 - 7 is 63.
        if (k.out == Out::Big) {
            // No row expects -99, so a method that never assigned r would be noticed. Since r is
            // in_out, this number is also what t would read before its first assignment, which is
            // why rows that accumulate into r set it first.
            int64_t r = -99;
            // The name is followed by the addresses of the value and its indicator, the form for
            // an in_out parameter. A stop statement also ends with status 0 and keeps what was
            // stored before it: StopInAFunctionEndsTheCall has r = 1 from f(1), then f(2) stops
            // before the next assignment, so 1 is returned.
            ASSERT_EQ(p.call("t", &r, &ind), 0u);
            // NAN marks a null expectation and is tested with isnan, since it is unequal even to
            // itself. The number left in r is printed but not compared, because a null has no
            // value to check. RecursionOnANullArgument is such a row: a null n ranks below 2, so
            // fib returns n itself, which is null.
            if (std::isnan(k.expected)) EXPECT_LT(ind, 0) << r;
            else {
                // Presence is checked apart from the value. In AnsiNullAndFalse the null
                // comparison is combined with 0, and the answer must be a present 0, whereas
                // AnsiNullAndTrue has to give null.
                EXPECT_EQ(ind, 0);
                // The comparison is exact, which the packed numbers need.
                // DoVariableChangedInTheBody writes two digits for each pass: i goes 1 to 3, 4 to
                // 6, 7 to 9 and 10 to 12, and leaves the loop as 13, so r is 306091213. A single
                // wrong step would change one pair of digits.
                EXPECT_EQ(r, int64_t(k.expected));
            }
        } else {
            // Rows returning a fraction come here. In ArithmeticIntoItsOwnOperand, a is 3 - 7 =
            // -4, b is 9, d is 10 / 4 squared = 6.25, and the test on c adds 1000, so -400 + 9 +
            // 6.25 + 1000 gives 615.25.
            double r = -99;
            // As for the integers, 0 is expected even when the answer is null.
            // DivisionByZeroIsNull needs this: 1 / 0 ends normally and leaves a null, not a
            // run-time error.
            ASSERT_EQ(p.call("t", &r, &ind), 0u);
            // A special missing value counts as null at this boundary too: MissingCarriesThrough
            // assigns .C to r, and the host sees a negative indicator.
            if (std::isnan(k.expected)) EXPECT_LT(ind, 0) << r;
            else {
                // A decimal that no longer fits its type becomes missing, so presence matters for
                // the decimal rows as well. DecimalFittedOnce stays in range: 1.25 * 3 = 3.75 is
                // fitted to one decimal place and arrives as a present 3.8.
                EXPECT_EQ(ind, 0);
                // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, which
                // covers rounding in a decimal converted to double. It is still tight enough for
                // RealKeepsSinglePrecision, where double(0.1f) is much further than that from 0.1.
                EXPECT_DOUBLE_EQ(r, k.expected);
            }
        }
        // Ending the program is checked for rows that stop early or return null too, so leaving t
        // in an unusual way must not disturb the shutdown. An ASSERT that failed above has already
        // left the lambda, and this step is then skipped.
        EXPECT_EQ(p.finish(), 0u);
    });
}

// Each row becomes a test of its own, named like Programs/EmitRun.LeavesTheExpectedValue/IntAdd,
// which can be chosen with a filter. A new row in the table needs no further registration.
INSTANTIATE_TEST_SUITE_P(Programs, EmitRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunCase> &i) { return std::string(i.param.name); });

// A method of numbers too long to be emitted twice: its function for
// present numbers calls the one that tests them, for every kind of result.
TEST(EmitRunLong, ALongMethodOfNumbersGivesTheSameResults) {
    // The two strings hold the repeated statements. The first is shared by the methods that return
    // a result, and the second serves the one that stores into an in_out parameter, so the same
    // formula n * n + 1 is checked for both ways of giving a result.
    std::string arms, sets;
    // The bound 80 is tied to the n - 80 in the recursive call below: the arms cover 0 to 79, and
    // a larger n is brought down by 80 until one of them matches. Changing one number without the
    // other would leave values with no arm or skip some.
    for (int k = 0; k < 80; ++k) {
        // The number is written into the source as a literal, so each arm compares n with a
        // different constant and none of them is the same statement twice.
        const std::string n = std::to_string(k);
        // Each arm returns at once, so the first match ends the method. For k = 7 the text is "if
        // n = 7 then return n * 7 + 1;", which gives 50.
        arms += " if n = " + n + " then return n * " + n + " + 1;";
        // These assignments do not return, so the tests after a match still run, but n does not
        // change and no second one can match. The procedure covers 0 to 39 and leaves o unassigned
        // outside that range; the test uses 3, which gives 10.
        if (k < 40) sets += " if n = " + n + " then o = n * " + n + " + 1;";
    }
    // The first statement of sq handles negative numbers and also the null argument: under the
    // default rules null ranks below 0, so n is returned as null. The final return calls sq again
    // with a smaller number, so a present argument has to survive a nested call. In sqd, the -1 at
    // the end marks a number that matched no arm, and would show up as a negative part in the
    // millions.
    const std::string methods = "private method sq(int n) returns bigint; if n < 0 then return n;" + arms +
                                " return sq(n - 80) + 1; end;"
                                "private method sqd(double n) returns double;" + arms + " return -1; end;"
                                "private method sqp(int n, in_out bigint o);" + sets + " end;"
                                "method t(in_out bigint r); declare int z; declare bigint o; sqp(3, o);"
                                " r = sq(7) + sq(87) * 100 + missing(sq(z)) * 100000 + sqd(2) * 1000000 + o * 100000000; end;";
    // The source is complete before the lambda starts, and the lambda only reads it. As in the
    // table test, a failed ASSERT leaves just the lambda, with nothing after it.
    onKernelThread([&] {
        Vx4Compiled p;
        // The text goes through the same wrapper as the table rows, with no option statement in
        // front, so the default null rules apply. The null argument check relies on that.
        const std::string src = dataProgram(methods);
        // The journal is printed on failure but not the source, which would be 200 generated
        // statements long.
        ASSERT_EQ(p.compile(src), QZ_OK) << p.journal();
        ASSERT_EQ(p.start(), 0u);
        // Here the indicator starts as null, so the 0 expected below must come from the call.
        int8_t ind = -1;
        // The start value cannot be mistaken for the expected sum, which is positive, so an r left
        // unassigned is noticed.
        int64_t r = -99;
        // One call covers all three helpers. The procedure runs first because its o is part of the
        // final sum; a null o would make the sum null.
        ASSERT_EQ(p.call("t", &r, &ind), 0u);
        // Only sq(z) is given a null, and missing() turns its result into 1. If a null came out of
        // another helper, the sum would be null and this check would fail before the value is
        // looked at.
        EXPECT_EQ(ind, 0);
        // The terms follow the sum in t: sq(7) is 50; sq(87) is sq(7) + 1 = 51, times 100; the
        // null argument adds 100000; sqd(2) is 5, times 1000000; and o is 10, times 100000000. The
        // total is 1005105150. Writing it as terms shows which helper is wrong when the numbers
        // differ.
        EXPECT_EQ(r, 50 + 5100 + 100000 + 5000000 + 1000000000LL);
        // The program must also end normally after the nested sq calls and the null argument.
        EXPECT_EQ(p.finish(), 0u);
    });
}

} // namespace
