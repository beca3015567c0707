// What goes wrong, and how it ends: compile errors with their line and column
// (every one of them), run-time errors that end the call through the error
// exit with the next call working, and a runaway loop ended by the cancel flag.
#include "emit_harness.h"

#include <qzmk_test.h>
#include <sf_status.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct CompileErrorCase {
    const char *name;
    const char *source;
    int line;
    int col;
    // An empty text matches whatever the message says, because find("") returns 0; such a row
    // checks the position and the code alone.
    const char *text; // a part of the message
};

// The frame-size rows rest on a count of bytes: 5400000 for 600000 doubles is nine bytes an
// element. In the two-array row each array takes 2700000 bytes, so v passes alone and the error
// lands on w, at column 29, where the total goes over. A change to element size or to the frame
// limit has to be carried into these rows.
const CompileErrorCase kCompileErrors[] = {
    {"Syntax", "data _null_;\nmethod t();\n  x = ;\nend;\nenddata;", 3, 7, ""},
    {"Undeclared", "data _null_;\nmethod t();\n  y = 1;\nend;\nenddata;", 3, 3, "undeclared name y"},
    {"TypeMismatch", "data _null_;\ndeclare package p r;\nenddata;", 2, 9, "unknown package p"},
    {"Thread", "thread worker;\nendthread;", 1, 1, "THREAD"},
    {"DateParameterOfAnEntry", "data _null_;\nmethod t(date d);\nend;\nenddata;", 2, 10, "cannot take a date"},
    {"UnknownRepositoryPackage", "package a;\nmethod t();\n  declare package nowhere n;\nend;\nendpackage;", 3, 11,
     "unknown package nowhere"},
    {"LocalArrayOfReferences", "package q;\nmethod t();\n  declare package q v[2];\nend;\nendpackage;", 3, 21,
     "array of package references"},
    {"PackageArrayOfReferences", "package q;\ndeclare package q v[2];\nmethod t();\nend;\nendpackage;", 2, 19,
     "array of package references"},
    {"ParameterArrayOfReferences", "package q;\nprivate method f(package q a[*]);\nend;\nendpackage;", 2, 28,
     "array of package references"},
    {"LocalLargerThanAFrame", "data _null_;\nmethod t();\n  declare double v[600000];\nend;\nenddata;", 3, 18,
     "the local variable 'v' needs 5400000 bytes"},
    {"LocalsLargerThanAFrame", "data _null_;\nmethod t();\n  declare double v[300000], w[300000];\nend;\nenddata;", 3,
     29, "from 'w' on"},
};

class CompileErrors : public ::testing::TestWithParam<CompileErrorCase> {};

// Compiles the row's source and compares the first message only, so a row stays valid if the same
// mistake brings further messages after it. What the failed compile leaves in the instance is
// checked as well.
TEST_P(CompileErrors, ReportLineColumnAndText) {
    const CompileErrorCase &k = GetParam();
    Vx4Compiled p;
    QZStatus st = p.compile(k.source);
    EXPECT_NE(st, QZ_OK);
    // Has to be an ASSERT: the lines below index messages[0], which does not exist when the list
    // is empty.
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages[0].code, int32_t(SF_E_VX4_COMPILE_MSG));
    EXPECT_EQ(p.messages[0].line, k.line) << p.journal();
    EXPECT_EQ(p.messages[0].col, k.col) << p.journal();
    EXPECT_NE(p.messages[0].text.find(k.text), std::string::npos) << p.journal();
    // A failed compile must leave neither a method set nor a native module, so a caller cannot go
    // on to run half a program.
    EXPECT_EQ(p.c->methodSet, nullptr);
    EXPECT_EQ(p.c->ops->qzedsGetNativeModule(p.c), nullptr);
    // The journal has every message too.
    EXPECT_GE(p.jnl.lines.size(), p.messages.size());
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters and digits. The instantiated suite is called Programs/CompileErrors, which keeps it
// apart from the plain TEST cases written under CompileErrors.
INSTANTIATE_TEST_SUITE_P(Programs, CompileErrors, ::testing::ValuesIn(kCompileErrors),
                         [](const ::testing::TestParamInfo<CompileErrorCase> &i) { return std::string(i.param.name); });

TEST(CompileErrors, EveryErrorOfAProgramIsReported) {
    Vx4Compiled p;
    EXPECT_NE(p.compile("data _null_;\n"
                        "method t();\n"
                        "  a = 1;\n"           // undeclared
                        "  declare int b;\n"
                        "  b = 'x' * 2;\n"     // text in arithmetic is fine; this is not an error
                        "  c = 2;\n"           // undeclared
                        "  b = nosuch(1);\n"   // no such method
                        "end;\n"
                        "enddata;"),
              QZ_OK);
    ASSERT_EQ(p.messages.size(), 3u) << p.journal();
    EXPECT_EQ(p.messages[0].line, 3);
    EXPECT_EQ(p.messages[1].line, 6);
    EXPECT_EQ(p.messages[2].line, 7);
}

// The compile fails, yet the thread flag is set in programFlags, so a caller can tell this kind of
// program from one that is simply wrong.
TEST(CompileErrors, AThreadProgramIsFlagged) {
    Vx4Compiled p;
    EXPECT_NE(p.compile("thread t;\nendthread;"), QZ_OK);
    // Masked before comparing, so other program flags may be set beside this one.
    EXPECT_EQ(p.c->programFlags & QZEDS_PROGRAM_THREAD, QZEDS_PROGRAM_THREAD);
}

// The first source fails on the undeclared x; the second declares x as a parameter and must
// succeed on the same instance, with nothing carried over from the failure.
TEST(CompileErrors, ASecondCompileOfTheInstanceStartsAfresh) {
    Vx4Compiled p;
    EXPECT_NE(p.compile("data _null_; method t(); x = 1; end; enddata;"), QZ_OK);
    // Emptied by hand so that the check for no messages below speaks of the second compile alone.
    p.messages.clear();
    EXPECT_EQ(p.compile("data _null_; method t(in_out int x); x = 1; end; enddata;"), QZ_OK) << p.journal();
    EXPECT_TRUE(p.messages.empty());
    EXPECT_NE(p.c->methodSet, nullptr);
}

// ---- run-time errors ----------------------------------------------------------

struct RuntimeErrorCase {
    // Used as the end of the test's name, so it must be unique in the table and hold letters and
    // digits only.
    const char *name;
    // It must compile cleanly and fail only when run. The test appends a store of -1 to r behind
    // it, so a body must not store -1 in r itself.
    const char *body; // the body of method t(in_out bigint r)
};

// Many rows miss a limit by one: 120 + 8 is 128 against a tinyint's 127, and 6 +
// 9223372036854775802 is one above the largest bigint. Others fail although r is a bigint, because
// the operation is done in int: i * 2 holds up to i = 1073741823 and ends the call at 1073741824.
// In the loop rows the failure comes partway: a starts 647 below the int limit, the sum of 1 to 35
// is 630 and still fits, and adding 36 makes 666.
const RuntimeErrorCase kRuntimeErrors[] = {
    {"IntAddOverflow", "declare int a; a = 2147483647; a = a + 1;"},
    {"IntSubOverflow", "declare int a; a = -2147483647; a = a - 2;"},
    {"IntMulOverflow", "declare int a; a = 65536; a = a * a;"},
    {"NegateIntMin", "declare int a; a = -2147483647 - 1; a = -a;"},
    {"BigintAddOverflow", "declare bigint a; a = 9223372036854775807; a = a + 1;"},
    {"BigintMulOverflow", "declare bigint a; a = 4294967296; a = a * a;"},
    {"BigintSubOverflow", "declare bigint a; a = -9223372036854775807 - 1; a = a - 1;"},
    {"BigintSubNegativeOverflow", "declare bigint a, b; a = 9223372036854775807; b = -1; a = a - b;"},
    {"BigintAddNegativesOverflow", "declare bigint a; a = -9223372036854775807; a = a + a;"},
    {"BigintMulMinusOne", "declare bigint a; a = -9223372036854775807 - 1; a = a * -1;"},
    {"BigintToInt", "declare int a; a = 3000000000;"},
    {"DoubleToInt", "declare int a; a = 1e20;"},
    {"DoubleToBigint", "declare bigint a; a = -1e30;"},
    {"TinyintRange", "declare tinyint a; a = 200;"},
    {"DecimalToBigint", "declare bigint a; a = 9223372036854775808.5n;"},
    {"DecimalToInt", "declare int a; a = -2147483649n;"},
    {"DecimalToSmallint", "declare smallint a; declare decimal(10,1) d; d = 32768.2n; a = d;"},
    {"SmallintRange", "declare smallint a; a = -40000;"},
    {"SumOverflow", "declare int a; a = 2147483000; a += 1000;"},
    {"SumSubOverflow", "declare int a; a = -2147483000; a -= 1000;"},
    {"SumTinyintOverflow", "declare tinyint a; a = 120; a += 8;"},
    {"SumSmallintOverflow", "declare smallint a; a = -32700; a -= 69;"},
    {"SumBigintOverflow", "declare bigint a; a = 9223372036854775000; a += 1000;"},
    {"SumBigintSubOverflow", "declare bigint a; a = -9223372036854775000; a -= 1000;"},
    // The sum is formed as x + e would be: a double, out of the target's range.
    {"SumOfAFractionPastBigintMax", "declare bigint a; a = 9223372036854775807; a += 0.3;"},
    {"SumOfAFractionPastIntMax", "declare int a; a = 2147483647; a += 1.5;"},
    // -e of an absent target is formed in the type of x - e.
    {"DifferenceFromNullOfIntMin", "declare int a, m; m = -2147483647 - 1; a -= m;"},
    {"IntPlusBigintOverflow", "declare int i; declare bigint b; i = 6; b = 9223372036854775802; r = i + b;"},
    {"IntMinusBigintOverflow", "declare int i; declare bigint b; i = -2; b = 9223372036854775807; r = i - b;"},
    {"BigintMinusIntOverflow", "declare int i; declare bigint b; i = 2147483647; b = -9223372036854775000; r = b - i;"},
    {"SumOfTheLoopVariableOverflows", "declare int i; declare int a; a = 2147483000; do i = 1 to 100; a += i; end;"},
    {"LoopVariableInASumOverflows", "declare int i; do i = 2147483600 to 2147483647; r = i + i + i; end;"},
    {"IntPlusNegativeConstantOverflow", "declare int a; a = -2147483647 - 1; a = a + -1;"},
    {"IntMinusNegativeConstantOverflow", "declare int a; a = 2147483647; a = a - -1;"},
    {"CountedLoopBodyOverflows", "declare int i; declare bigint b; b = 9223372036854775000; do i = 1 to 1000; b = b + i; end;"},
    {"SubscriptAbove", "declare int v[5]; v[6] = 1;"},
    {"SubscriptZero", "declare int v[5]; r = v[0];"},
    {"SubscriptNull", "declare int v[5]; declare int i; v[i] = 1;"},
    {"InOutBigintOverflow", "r = 1; r = r * 4000000000 * 4000000000;"},
    {"AbsOfIntMin", "declare int a; a = -2147483647 - 1; a = abs(a);"},
    {"AbsOfBigintMin", "declare bigint a; a = -9223372036854775807 - 1; r = abs(a);"},
    {"RoundPastBigintMax", "r = round(9223372036854775807, 10);"},
    {"RoundPastIntMax", "declare int a; a = 2147483647; a = round(a, 10);"},
    {"SumFunctionIntOverflow", "declare int a; a = 2147483647; r = sum(a, 1);"},
    {"SumFunctionBigintOverflow", "declare bigint a; declare int d; a = 9223372036854775807; r = sum(a, d, 1);"},
    // Products one past the ends, by a literal on either side and by a variable.
    {"IntTimesLiteralOverflowsByOne", "declare int a; a = 1073741824; a = a * 2;"},
    {"LiteralTimesIntOverflowsByOne", "declare int a; a = -1073741825; a = 2 * a;"},
    {"IntTimesNegativeLiteralOverflowsByOne", "declare int a; a = -1073741824; a = a * -2;"},
    {"IntTimesNegativeLiteralBelowIntMin", "declare int a; a = 1073741825; a = a * -2;"},
    {"IntMinTimesMinusOne", "declare int a; a = -2147483647 - 1; a = a * -1;"},
    {"IntTimesLargeLiteral", "declare int a; a = 2; a = a * 1073741824;"},
    {"IntTimesIntOverflowsByOne", "declare int a, b; a = 65536; b = 32768; a = a * b;"},
    {"IntTimesIntBelowIntMin", "declare int a, b; a = -65536; b = 32769; a = a * b;"},
    {"TinyintProductOverflows", "declare tinyint a; a = 64; a = a * 2;"},
    {"SmallintProductOverflows", "declare smallint a; a = -16385; a = a * 2;"},
    {"BigintProductOverflowsByOne", "declare bigint a; a = 4611686018427387904; a = a * 2;"},
    {"LoopVariableTimesLiteralOverflows", "declare int i; do i = 1073741820 to 1073741830; r = i * 2; end;"},
};

class RuntimeErrors : public ::testing::TestWithParam<RuntimeErrorCase> {};

// Puts the row's body in method t and a harmless method ok in the same program. t must end with
// the run-time exit, and ok must then work on the same instance, which shows that the error exit
// left it usable.
TEST_P(RuntimeErrors, EndTheCallAndTheNextCallWorks) {
    const RuntimeErrorCase &k = GetParam();
    onKernelThread([&] {
        Vx4Compiled p;
        std::string src = dataProgram(std::string("method t(in_out bigint r); ") + k.body +
                                      " r = -1; end; method ok(in_out bigint r); r = 42; end;");
        ASSERT_EQ(p.compile(src), QZ_OK) << p.journal();
        ASSERT_EQ(p.start(), 0u);
        // Starts at neither -1 nor 42, so neither value can be there unless a method stored it.
        int64_t r = 7;
        int8_t ind = 0;
        EXPECT_EQ(p.call("t", &r, &ind), QZED_EXIT_RUNTIME);
        // Compared with -1 and not with the starting 7, since some bodies store into r before they
        // fail. Only the statement appended after the body stores -1.
        EXPECT_NE(r, -1) << "the call went on after the error";
        EXPECT_EQ(p.call("ok", &r, &ind), 0u);
        EXPECT_EQ(r, 42);
    });
}

INSTANTIATE_TEST_SUITE_P(Programs, RuntimeErrors, ::testing::ValuesIn(kRuntimeErrors),
                         [](const ::testing::TestParamInfo<RuntimeErrorCase> &i) { return std::string(i.param.name); });

// A result computed in place that overflows ends the call as any sum does,
// whether its arguments came present or not.
TEST(RuntimeErrors, AnOverflowingResultEndsTheCall) {
    onKernelThread([&] {
        Vx4Compiled p;
        // In present both arguments hold values and 9223372036854775807 + 1 overflows. In nulls, z
        // is never assigned and so is null; inc(1, z) must pass without an error, and the second
        // call then forms -9223372036854775807 + -2, two below a value that is itself one above
        // the smallest bigint.
        ASSERT_EQ(p.compile(dataProgram("private method inc(bigint x, int k) returns bigint; return x + k; end;"
                                        "method present(in_out bigint r); r = inc(9223372036854775807, 1); r = -1; end;"
                                        "method nulls(in_out bigint r); declare int z; r = inc(1, z);"
                                        " r = r + inc(-9223372036854775807, -2); r = -1; end;")),
                  QZ_OK)
            << p.journal();
        ASSERT_EQ(p.start(), 0u);
        for (const char *m : {"present", "nulls"}) {
            int64_t r = 0;
            int8_t ind = 0;
            EXPECT_EQ(p.call(m, &r, &ind), QZED_EXIT_RUNTIME) << m;
            EXPECT_NE(r, -1) << m;
        }
    });
}

// Arithmetic into an in_out parameter that overflows ends the call and
// leaves the caller's variable with the last value stored in it, never the
// wrapped one; below the limits it stores its result and indicator there.
TEST(RuntimeErrors, ArithmeticIntoAnInOutParameterKeepsItsValueOnOverflow) {
    // Each row gives the exit and the final state of both parameters. They enter as r = 3 and q =
    // 9, both present, so a parameter that the body does not touch is expected back as 3 or 9. The
    // rows that succeed include the exact limits: 9223372036854774807 + 1000 is the largest bigint
    // and 2147482647 + 1000 the largest int.
    struct Case {
        const char *body; // of method t(in_out bigint r, in_out int q), b = 1000 and k = 1000 declared
        bool overflows;
        int64_t r;
        int8_t ri;
        // Checked in overflowing rows too, so an error in arithmetic on r must not disturb q. In
        // the row with the null z, r becomes null while q still gets 9 - 1000 = -991.
        int32_t q;
        int8_t qi;
    } cases[] = {
        {"r = 9223372036854775000; r = r + b;", true, 9223372036854775000LL, 0, 9, 0},
        {"r = -9223372036854775000; r = r - b;", true, -9223372036854775000LL, 0, 9, 0},
        {"r = 9223372036854775000; r = r + k;", true, 9223372036854775000LL, 0, 9, 0},
        {"r = 9223372036854775000; r = k + r;", true, 9223372036854775000LL, 0, 9, 0},
        {"r = -9223372036854775000; r = r - k;", true, -9223372036854775000LL, 0, 9, 0},
        {"r = 9223372036854775000; r += b;", true, 9223372036854775000LL, 0, 9, 0},
        {"r = -9223372036854775000; r -= k;", true, -9223372036854775000LL, 0, 9, 0},
        {"r = 9223372036854775807; r = r + r;", true, 9223372036854775807LL, 0, 9, 0},
        {"r = 4294967296; r = r * r;", true, 4294967296LL, 0, 9, 0},
        {"q = 2147483000; q = q + k;", true, 3, 0, 2147483000, 0},
        {"q = -2147483000; q = q - 1000;", true, 3, 0, -2147483000, 0},
        {"q = 65536; q = q * q;", true, 3, 0, 65536, 0},
        {"q = 1073741824; q = q * 2;", true, 3, 0, 1073741824, 0},
        {"r = 5; r = r + b; r = r - 1; q = 4; q = q * k;", false, 1004, 0, 4000, 0},
        {"r = 9223372036854774807; r = r + b; q = 2147482647; q = q + k;", false, 9223372036854775807LL, 0,
         2147483647, 0},
        {"declare bigint z; r = r + z; q = q - k;", false, 0, -1, -991, 0},
        {"r = r + 1; q = k * q;", false, 4, 0, 9000, 0},
    };
    onKernelThread([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.body);
            // A new instance for each row, so a call ended by an error cannot influence the row
            // after it.
            Vx4Compiled p;
            ASSERT_EQ(p.compile(dataProgram(std::string("method t(in_out bigint r, in_out int q); declare bigint b; "
                                                        "declare int k; b = 1000; k = 1000; ") +
                                            c.body + " end;")),
                      QZ_OK)
                << p.journal();
            ASSERT_EQ(p.start(), 0u);
            int64_t r = 3;
            int32_t q = 9;
            int8_t ri = 0, qi = 0;
            EXPECT_EQ(p.call("t", &r, &ri, &q, &qi), c.overflows ? QZED_EXIT_RUNTIME : 0u);
            EXPECT_EQ(ri, c.ri);
            // Behind a negative indicator the value has no meaning, so r is compared only where
            // the row expects it present.
            if (c.ri == 0) {
                EXPECT_EQ(r, c.r);
            }
            EXPECT_EQ(qi, c.qi);
            EXPECT_EQ(q, c.q);
        }
    });
}

// Calls nested deeper than the stack holds end with a run-time error before
// the frame that would not fit is written: small frames without end, and
// large frames a few calls deep.
TEST(RuntimeErrors, CallsNestedDeeperThanTheStackEndTheCall) {
    onKernelThread([&] {
        Vx4Compiled p;
        // Three ways to run out of stack: deep recurses without end on small frames, broad stops
        // at depth 40 but holds 100000 doubles a frame, and down recurses through its return
        // value. At the nine bytes an element seen in the compile errors, broad needs about 900000
        // bytes a call, some 36 million for the whole chain. Both broad and down still have work
        // to do after the inner call, so their frames stay in use while it runs.
        ASSERT_EQ(p.compile(dataProgram("private method deep(in_out bigint n); n = n + 1; deep(n); end;"
                                        "method endless(in_out bigint r); deep(r); r = -1; end;"
                                        "private method broad(int d, in_out bigint n); declare double v[100000];"
                                        " v[1] = d; if d < 40 then broad(d + 1, n); n = n + v[1]; end;"
                                        "method wide(in_out bigint r); broad(1, r); r = -1; end;"
                                        "private method down(int n) returns bigint; return down(n + 1) + 1; end;"
                                        "method numbers(in_out bigint r); r = down(1); r = -1; end;"
                                        "method ok(in_out bigint r); r = 42; end;")),
                  QZ_OK)
            << p.journal();
        ASSERT_EQ(p.start(), 0u);
        for (const char *m : {"endless", "wide", "numbers"}) {
            // Cleared before attaching, so the text searched below comes from this method's call
            // and not from the one before.
            qzmkMemoryAppenderClear();
            qzmkMemoryAppenderAttach("App.TableServices");
            int64_t r = 0;
            int8_t ind = 0;
            EXPECT_EQ(p.call(m, &r, &ind), QZED_EXIT_RUNTIME) << m;
            EXPECT_NE(r, -1) << m;
            // The exit code alone would not do: an arithmetic overflow ends a call with the same
            // code, and these methods add as they recurse. The message shows that it was the stack
            // check that stopped them.
            EXPECT_NE(vx4Captured().find("nests deeper than its thread's stack holds"), std::string::npos) << m;
            qzmkMemoryAppenderDetach();
            qzmkMemoryAppenderClear();
            // After each overflow a plain call must succeed on the same thread, so the deep chain
            // has been unwound.
            EXPECT_EQ(p.call("ok", &r, &ind), 0u) << m;
            EXPECT_EQ(r, 42) << m;
        }
    });
}

// Unlike the overflows, a division by zero is not an error of the call: the exit is 0, r becomes
// null, a message goes to the log and the next statement runs.
TEST(RuntimeErrors, DivisionByZeroIsNullAndTheCallGoesOn) {
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(dataProgram("method t(in_out double r, in_out int after); declare int z; z = 0; "
                                        "r = 10 / z; after = 1; end;")),
                  QZ_OK)
            << p.journal();
        ASSERT_EQ(p.start(), 0u);
        qzmkMemoryAppenderClear();
        qzmkMemoryAppenderAttach("App.TableServices");
        double r = 5;
        // Each indicator starts at the opposite of what is expected, so both checks fail if the
        // method leaves them alone: ri must turn negative and ai must become 0.
        int8_t ri = 0, ai = -1;
        int32_t after = 0;
        EXPECT_EQ(p.call("t", &r, &ri, &after, &ai), 0u);
        EXPECT_LT(ri, 0);
        EXPECT_EQ(after, 1);
        EXPECT_EQ(ai, 0);
        EXPECT_NE(vx4Captured().find("Division by zero."), std::string::npos);
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
    });
}

// Covers loops of different shapes, since each needs its own look at the flag: while, until, a
// counted loop that resets its variable, and nested counted loops that would end only after
// 2147483647 times 2147483647 passes.
TEST(RuntimeErrors, ARunawayLoopEndsWhenTheCancelFlagIsSet) {
    onKernelThread([&] {
        Vx4Compiled p;
        // In iter the first loop, with a step of 0 and an empty body, has to end by itself: n is
        // raised only in the second loop, and the test requires n above 0.
        ASSERT_EQ(p.compile(dataProgram("method spin(in_out bigint n); n = 0; do while (1); n += 1; end; end;"
                                        "method untilever(in_out bigint n); n = 0; do until (0); n += 1; end; end;"
                                        "method iter(in_out bigint n); declare int i; n = 0; "
                                        "do i = 1 to 10 by 0; end; do i = 1 to 2147483647; i = 1; n += 1; end; end;"
                                        "method blocks(in_out bigint n); declare int i, j; n = 0; "
                                        "do i = 1 to 2147483647; do j = 1 to 2147483647; n += 1; end; end; end;"
                                        "method ok(in_out bigint n); n = 42; end;")),
                  QZ_OK)
            << p.journal();
        ASSERT_EQ(p.start(), 0u);
        for (const char *m : {"spin", "untilever", "iter", "blocks"}) {
            // Reset before the helper thread starts; a flag left at 1 by the previous method could
            // end this one before its first pass.
            p.cancel = 0;
            std::thread t([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                p.cancel = 1;
            });
            int64_t n = 0;
            int8_t ind = -1;
            EXPECT_EQ(p.call(m, &n, &ind), uint32_t(SF_E_VX4_CANCELLED)) << m;
            // Joined within the pass, because the helper refers to p and must have made its store
            // before the flag is reset for the next method.
            t.join();
            // The passes made before the cancel are visible in the caller's variable, so the loop
            // really ran and its stores were not undone.
            EXPECT_GT(n, 0) << m;
        }
        // The last helper left the flag at 1; with it cleared, the same instance must run a normal
        // call to its end.
        p.cancel = 0;
        int64_t n = 0;
        int8_t ind = -1;
        EXPECT_EQ(p.call("ok", &n, &ind), 0u);
        EXPECT_EQ(n, 42);
    });
}

// The call ends with the same status as a cancelled one, though here the signal is an interrupt of
// the running thread, which the program notices through the attention handed to the instance.
TEST(RuntimeErrors, ARunawayLoopEndsWhenItsThreadIsInterrupted) {
    QZHandle *h = vx4Kernel();
    QZAttnParms ap{};
    QZAttn *attn = h->qzAttnCreate(h, &ap);
    ASSERT_NE(attn, nullptr);
    onKernelThread([&] {
        Vx4Compiled p(attn);
        // nested: every loop is short, but the passes of the loops in called
        // methods count towards the next look at the attention.
        ASSERT_EQ(p.compile(dataProgram("method spin(in_out bigint n); n = 0; do while (1); n += 1; end; end;"
                                        "private method deep(in_out bigint n); declare int k; do k = 1 to 4000; n += 1; end; end;"
                                        "private method mid(in_out bigint n); declare int j; do j = 1 to 4000; deep(n); end; end;"
                                        "method nested(in_out bigint n); n = 0; do while (1); mid(n); end; end;")),
                  QZ_OK)
            << p.journal();
        ASSERT_EQ(p.start(), 0u);
        // Taken here, on the thread that makes the calls, because the helper below must interrupt
        // this thread and not itself.
        QZThread *self = h->qzThreadSelf(h);
        for (const char *m : {"spin", "nested"}) {
            // The interrupt after 50 ms; the cancel flag, which ends the call
            // as well, only when the interrupt went unseen for 10 seconds.
            std::atomic<bool> done{false};
            std::thread t([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                self->qzThreadInterrupt(self, 0, 0);
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // Waits in short steps, so the join returns soon after the call has ended.
                while (!done && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!done) p.cancel = 1;
            });
            int64_t n = 0;
            int8_t ind = -1;
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(p.call(m, &n, &ind), uint32_t(SF_E_VX4_CANCELLED)) << m;
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            // Tells the two endings apart, as both give the same status: the fallback flag is set
            // only after about 10 seconds, so an end within 5 must come from the interrupt.
            EXPECT_LT(took.count(), 5000) << m << ": the interrupt was seen late";
            // Must come before the join; otherwise the helper would wait out its 10 seconds and
            // then set the cancel flag.
            done = true;
            t.join();
            p.cancel = 0;
            EXPECT_GT(n, 0) << m;
            // Takes the pending items off the attention and acknowledges them, so that nested does
            // not start with the interrupt meant for spin. A failed acknowledgement leaves the
            // loop, which might otherwise be handed the same item again and again.
            while (void *item = attn->qzAttnQuery(attn, 0x4000000u))
                if (attn->qzAttnAck(attn, 0x800000u, item) != QZ_OK) break;
            self->qzThreadClearInterrupt(self);
        }
    });
    // The instance was built with this attention and lives inside the lambda, so the attention is
    // destroyed only after it.
    attn->qzAttnDestroy(attn);
}

} // namespace
