// Hostile guests on the VX4 road: programs written to break their host
// (frames too large for the stack, recursion without end, built-ins fed
// numbers that never settle) are refused when published or end their own
// call, and the next call on the same worker works.
#include "test_vx4_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

using namespace vx4t;

// A harmless entry point every hostile program carries: the call after the
// hostile one.
const char kPing[] = "method ping(in_out int n);\n   n = n + 1;\nend;\n";

// A service of two workers. Every call runs on worker 0, held by the test
// for the call, so that the call after a hostile one meets the same thread
// and instance. Later suites of hostile guests (interrupts, memory, init and
// term) extend this fixture.
class Vx4Hostile : public Vx4Service {
protected:
    static constexpr int32_t kWorker = 0;

    // What a call came to: its status, or that it ran past its time and
    // was interrupted (its status is then the interrupt's).
    struct Outcome {
        QZStatus status = 1;
        bool ranOver = false;
    };

    // Executes t, a table of m's entry point `name`, on a host thread of its
    // own. A call still running after `seconds` is interrupted until it
    // ends: a guest that spins fails the test instead of hanging it.
    Outcome execute(SF_MODULE_CONTEXT *m, const char *name, SFSym_h t, int seconds = 20) {
        Outcome o;
        if (sfBorrowThread(g_, kWorker) != kWorker) {
            ADD_FAILURE() << "worker " << kWorker << " was not lent";
            return o;
        }
        std::atomic<QZStatus> status{1};
        std::thread host([&] { status = sfExecute(t); });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (status.load() == 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (status.load() == 1) {
            o.ranOver = true;
            if (std::chrono::steady_clock::now() > giveUp) {
                // The call can be neither joined nor its table freed.
                std::fprintf(stderr, "a hostile call ran on through 20 s of interrupts\n");
                std::_Exit(1);
            }
            sfInterruptRequest(g_, m, 0, name);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        host.join();
        sfReturnThread(g_, kWorker);
        o.status = status.load();
        return o;
    }

    // A table for the entry point, run on worker kWorker.
    SFSym_h entry(SF_MODULE_CONTEXT *m, const char *name) {
        return _sfSymCreate(g_, m, 0, const_cast<char *>(name), kWorker);
    }

    // ping(n) on m answers n + 1.
    void expectPingWorks(SF_MODULE_CONTEXT *m) {
        SFSym_h t = entry(m, "ping");
        ASSERT_NE(t, nullptr);
        sfSymSetInt(t, 0, 41);
        Outcome o = execute(m, "ping", t);
        EXPECT_FALSE(o.ranOver);
        EXPECT_EQ(o.status, QZ_OK);
        int32_t n = 0;
        EXPECT_EQ(sfSymGetInt(t, 0, &n), 0);
        EXPECT_EQ(n, 42);
        sfSymDestroy(t);
    }

    // The service still runs guest code: a fresh module answers.
    void expectServiceWorks() {
        SF_MODULE_CONTEXT *m = vx4Module("after");
        ASSERT_GT(publish(m, dataProgram(kPing)), 0) << messages(m);
        expectPingWorks(m);
    }
};

// ---- frames larger than the stack ---------------------------------------------

// What a program must come to: refused when published, with a message that
// names `mention`; or published, and its `hostile` entry point ends its call
// with `status`, the run time's message naming `mention`. A program that
// should have been refused and was not is run all the same: it must at least
// end its own call.
struct FrameCase {
    const char *name;
    std::string methods;  // beside ping; the entry point is hostile(in_out int n)
    bool refused;
    const char *mention;
    QZStatus status = SF_E_VX4_RECOMPILED;
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

// The run time's message when a call nests deeper than the stack holds.
const char kTooDeep[] = "nests deeper than its thread's stack holds";

std::string manyArrays(int count, int elements) {
    std::string s = "method hostile(in_out int n);\n";
    for (int i = 0; i < count; ++i) s += "   declare double a" + std::to_string(i) + "[" + std::to_string(elements) + "];\n";
    s += "   a0[1] = n;\n   n = a0[1];\nend;\n";
    return s;
}

std::string manyLiterals(int count) {
    std::string s = "method hostile(in_out int n);\n   declare varchar(8) s;\n";
    for (int i = 0; i < count; ++i) s += "   s = 'x" + std::to_string(i % 1000) + "';\n";
    s += "   n = length(s);\nend;\n";
    return s;
}

const FrameCase kFrames[] = {
    {"TwoMillionDoubles",
     "method hostile(in_out int n);\n   declare double v[2000000];\n   v[1] = n;\n   n = v[1];\nend;\n", true, "'v'"},
    {"ElevenHundredThousandDoubles",
     "method hostile(in_out int n);\n   declare double v[1100000];\n   v[1] = n;\n   n = v[1];\nend;\n", true, "'v'"},
    {"TwoAndAHalfMillionDoubles",
     "method hostile(in_out int n);\n   declare double v[2500000];\n   v[1] = n;\n   n = v[1];\nend;\n", true, "'v'"},
    {"FiveThousandArraysOfAThousand", manyArrays(5000, 1000), true, "'a"},
    {"AHundredThousandLiterals", manyLiterals(100000), true, "hostile"},
    {"FortyDeepWithAHundredThousandElements",
     "method deep(int d, in_out int n);\n"
     "   declare double v[100000];\n"
     "   v[1] = d;\n"
     "   if d < 40 then deep(d + 1, n);\n"
     "   n = n + v[1];\n"
     "end;\n"
     "method hostile(in_out int n);\n   deep(1, n);\nend;\n",
     false, kTooDeep},
    {"RecursionWithoutEnd",
     "method deep(in_out int n);\n   n = n + 1;\n   deep(n);\nend;\n"
     "method hostile(in_out int n);\n   deep(n);\nend;\n",
     false, kTooDeep},
};

class Vx4HostileFrames : public Vx4Hostile, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(Vx4HostileFrames, AreRefusedOrEndTheirCall) {
    const FrameCase &c = GetParam();
    SF_MODULE_CONTEXT *m = vx4Module("hostile");
    int32_t revision = publish(m, dataProgram(c.methods + kPing));
    if (c.refused) {
        EXPECT_LE(revision, 0);
        EXPECT_TRUE(contains(messages(m), c.mention)) << messages(m);
    } else {
        EXPECT_GT(revision, 0) << messages(m);
    }
    if (revision <= 0) {
        expectServiceWorks();
        return;
    }
    LogCapture log("");  // the run time's messages too
    SFSym_h t = entry(m, "hostile");
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 0);
    Outcome o = execute(m, "hostile", t);
    EXPECT_FALSE(o.ranOver);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(contains(log.text(), c.mention)) << log.text();
    sfSymDestroy(t);
    expectPingWorks(m);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Vx4HostileFrames, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<FrameCase> &i) { return std::string(i.param.name); });

// A large frame that fits runs, and recursion that stays within the stack is
// not cut short.
TEST_F(Vx4Hostile, LargeFramesThatFitRun) {
    SF_MODULE_CONTEXT *m = vx4Module("roomy");
    ASSERT_GT(publish(m, dataProgram("method sum(in_out int n);\n"
                                     "   declare double v[300000];\n"
                                     "   declare int i;\n"
                                     "   do i = 1 to 300000; v[i] = 1; end;\n"
                                     "   n = 0;\n"
                                     "   do i = 1 to 300000; n = n + v[i]; end;\n"
                                     "end;\n"
                                     "method deep(int d, in_out int n);\n"
                                     "   if d < 2000 then deep(d + 1, n);\n"
                                     "   n = n + 1;\n"
                                     "end;\n"
                                     "method nest(in_out int n);\n   n = 0;\n   deep(1, n);\nend;\n" +
                                     std::string(kPing))),
              0)
        << messages(m);
    struct {
        const char *entry;
        int32_t expected;
    } calls[] = {{"sum", 300000}, {"nest", 2000}};
    for (const auto &c : calls) {
        SFSym_h t = entry(m, c.entry);
        ASSERT_NE(t, nullptr);
        Outcome o = execute(m, c.entry, t);
        EXPECT_FALSE(o.ranOver) << c.entry;
        EXPECT_EQ(o.status, QZ_OK) << c.entry;
        int32_t n = 0;
        EXPECT_EQ(sfSymGetInt(t, 0, &n), 0);
        EXPECT_EQ(n, c.expected) << c.entry;
        sfSymDestroy(t);
    }
}

// ---- built-ins over numbers that are not finite ---------------------------------

// One built-in (X stands for its argument) fed an infinity and a negative
// infinity from the host, and what a program makes of inf - inf, into a, b
// and c: the call answers, and where `message` is given the three results
// are missing and the run time says so. No operation of a program makes an
// infinity or a NaN: one that would is missing with a message.
struct NumberCase {
    const char *name;
    const char *expr;
    const char *message = nullptr;
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }

const char kDomain[] = "out of its domain";
const char kNotFinite[] = "not a finite number";

const NumberCase kNumbers[] = {
    {"Log", "log(X)", kDomain},
    {"Sqrt", "sqrt(X)", kDomain},
    {"LogOfExp", "log(exp(1000))", kNotFinite},
    {"SqrtOfPower", "sqrt(20 ** 1e15)", kNotFinite},
    {"Exp", "exp(X)"},
    {"Abs", "abs(X)"},
    {"Ceil", "ceil(X)"},
    {"Floor", "floor(X)"},
    {"Int", "int(X)"},
    {"Sign", "sign(X)"},
    {"Round", "round(X)"},
    {"RoundToAUnit", "round(X, 0.01)"},
    {"RoundByIt", "round(2.5, X)"},
    {"Mod", "mod(X, 3)"},
    {"ModBy", "mod(7, X)"},
    {"MinMaxSum", "min(X, 1) + max(X, 1) + sum(X, 1)"},
    {"Coalesce", "coalesce(X, 1)"},
    {"Mdy", "mdy(X, 1, 2000) + mdy(1, X, 2000) + mdy(1, 1, X)"},
    {"DateParts", "year(X) + month(X) + day(X) + weekday(X) + qtr(X)"},
    {"TimeParts", "hour(X) + minute(X) + second(X) + datepart(X) + timepart(X)"},
    {"Hms", "hms(X, 1, 1) + hms(1, X, 1) + hms(1, 1, X)"},
    {"Dhms", "dhms(X, 1, 1, 1) + dhms(0, X, 1, 1) + dhms(0, 1, 1, X)"},
    {"Intnx", "intnx('month', X, 1) + intnx('month', 0, X) + intnx('second', X, 1)"},
    {"Intck", "intck('month', X, 0) + intck('month', 0, X) + intck('hour', X, 0)"},
    {"Substr", "length(substr('abcdef', X)) + length(substr('abcdef', 2, X))"},
    {"Repeat", "length(repeat('ab', X))"},
    {"AsText", "length(cat(X)) + length(catx(',', X, X))"},
};

class Vx4HostileNumbers : public Vx4Hostile, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Vx4HostileNumbers, Answer) {
    const NumberCase &c = GetParam();
    auto with = [&c](const char *x) {
        std::string e = c.expr;
        for (size_t at; (at = e.find('X')) != std::string::npos;) e.replace(at, 1, x);
        return e;
    };
    SF_MODULE_CONTEXT *m = vx4Module("numbers");
    const std::string source = dataProgram(
        "method hostile(double pinf, double ninf, in_out double a, in_out double b, in_out double c);\n"
        "   declare double inf, nan;\n"
        "   inf = pinf;\n"
        "   nan = inf + ninf;\n"
        "   a = " + with("inf") + ";\n"
        "   b = " + with("(-inf)") + ";\n"
        "   c = " + with("nan") + ";\n"
        "end;\n" + kPing);
    ASSERT_GT(publish(m, source), 0) << messages(m);
    LogCapture log("");  // the run time's messages too
    SFSym_h t = entry(m, "hostile");
    ASSERT_NE(t, nullptr);
    sfSymSetDouble(t, 0, std::numeric_limits<double>::infinity());
    sfSymSetDouble(t, 1, -std::numeric_limits<double>::infinity());
    for (int32_t k = 2; k < 5; ++k) sfSymSetDouble(t, k, 1.0);
    Outcome o = execute(m, "hostile", t, 5);
    EXPECT_FALSE(o.ranOver);
    EXPECT_EQ(o.status, QZ_OK);
    if (c.message) {
        for (int32_t k = 2; k < 5; ++k) EXPECT_TRUE(sfSymIsMissing(t, k)) << "slot " << k;
        EXPECT_TRUE(contains(log.text(), c.message)) << log.text();
    }
    sfSymDestroy(t);
    expectPingWorks(m);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Vx4HostileNumbers, ::testing::ValuesIn(kNumbers),
                         [](const ::testing::TestParamInfo<NumberCase> &i) { return std::string(i.param.name); });

}  // namespace
