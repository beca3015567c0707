// Hostile guests on the VX4 road: programs written to break their host
// (frames too large for the stack, recursion without end, built-ins fed
// numbers that never settle, memory without end, calls the host interrupts,
// init and term methods that never end) are refused when published or end
// their own call, and the next call on the same worker works.
#include "test_vx4_support.h"

#include "core/sf_guestmem.h"
#include "core/sf_hooks.h"

#include <http_server.h>

#include <malloc.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator answers for malloc (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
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
    // numbers passed present, whose calls that return at once check no stack:
    // the recursion around them is still cut short, those next to the floor too
    {"PresentRecursionWithoutEnd",
     "method deep(int d) returns int;\n   if d < 0 then return d;\n   return deep(d + 1) + 1;\nend;\n"
     "method hostile(in_out int n);\n   n = deep(n);\nend;\n",
     false, kTooDeep},
    {"PresentRecursionWithoutEndCallingLeaves",
     "method deep(int d) returns int;\n   if d < 1 then return 1;\n   return deep(0) + deep(d + 1);\nend;\n"
     "method hostile(in_out int n);\n   n = deep(n + 1);\nend;\n",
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

// The C the emitter makes of a program nested as deeply as the parser allows
// compiles within the compiler's stack bound, which VX4 builds do not
// measure: 250 nested loops (about 1,800 levels of C) and a conditional
// expression 250 deep publish and run.
TEST_F(Vx4Hostile, ProgramsNestedToTheParsersLimitPublishAndRun) {
    std::string loops = "method loops(in_out int n);\n";
    for (int i = 0; i < 250; ++i) loops += "   declare int i" + std::to_string(i) + ";\n";
    for (int i = 0; i < 250; ++i) loops += "   do i" + std::to_string(i) + " = 1 to 1;\n";
    loops += "   n = n + 1;\n";
    for (int i = 0; i < 250; ++i) loops += "   end;\n";
    loops += "end;\n";
    std::string cond = "method cond(in_out int n);\n   n = ";
    for (int i = 250; i > 0; --i) cond += "if n > " + std::to_string(i) + " then " + std::to_string(i) + " else ";
    cond += "n + 1000;\nend;\n";
    SF_MODULE_CONTEXT *m = vx4Module("nested");
    ASSERT_GT(publish(m, dataProgram(loops + cond)), 0) << messages(m);
    const struct {
        const char *entry;
        int32_t in, expected;
    } calls[] = {{"loops", 41, 42}, {"cond", 7, 6}, {"cond", -5, 995}};
    for (const auto &c : calls) {
        SFSym_h t = entry(m, c.entry);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sfSymSetInt(t, 0, c.in), 0);
        Outcome o = execute(m, c.entry, t);
        EXPECT_EQ(o.status, QZ_OK) << c.entry;
        int32_t n = 0;
        EXPECT_EQ(sfSymGetInt(t, 0, &n), 0);
        EXPECT_EQ(n, c.expected) << c.entry << " " << c.in;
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

// ---- interrupts that outlive their call ------------------------------------------

// A host interrupts a call again and again while it ends (as a host that
// interrupts on a timer does): none of those interrupts may reach the next
// call of the same worker, which runs to its end. The next call is a loop that
// asks the thread's attention as it goes, or an http request that watches it.
TEST_F(Vx4Hostile, InterruptsOfAnEndedCallNeverReachTheNextOne) {
    qztest::HttpServer server([](const qztest::HttpRequest &) { return qztest::HttpResponse(201, "made"); });
    ASSERT_TRUE(server.ok());
    SF_MODULE_CONTEXT *m = vx4Module("interrupted");
    ASSERT_GT(publish(m, dataProgram("method busy(in_out bigint n);\n"
                                     "   declare bigint i, k;\n"
                                     "   k = n;\n"
                                     "   n = 0;\n"
                                     "   do i = 1 to k; n = n + 1; end;\n"
                                     "end;\n"
                                     "method count(in_out bigint n);\n"
                                     "   declare bigint i;\n"
                                     "   n = 0;\n"
                                     "   do i = 1 to 200000; n = n + 1; end;\n"
                                     "end;\n"
                                     "method post(varchar(200) url, in_out int status);\n"
                                     "   declare package http h;\n"
                                     "   h = _new_ http();\n"
                                     "   h.createPost(url);\n"
                                     "   h.setTimeout(30);\n"
                                     "   status = h.execute('{}');\n"
                                     "end;\n" +
                                     std::string(kPing))),
              0)
        << messages(m);
    ASSERT_EQ(sfBorrowThread(g_, kWorker), kWorker);
    SFSym_h busy = entry(m, "busy");
    SFSym_h count = entry(m, "count");
    SFSym_h post = entry(m, "post");
    ASSERT_NE(busy, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(post, nullptr);
    sfSymSetString(post, 0, server.url("/made").c_str());
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop.load()) {
            sfInterruptRequest(g_, m, 0, "busy");
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    int interrupted = 0, reached = 0;
    std::string reachedText;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < until; ++round) {
        // Calls of differing length meet the interrupts at every point of their end.
        sfSymSetBigInt(busy, 0, 1000 + (round % 40) * 1000);
        QZStatus b = sfExecute(busy);
        EXPECT_TRUE(b == QZ_OK || b == SF_E_INTERRUPTED) << "round " << round << ": 0x" << std::hex << b;
        if (b == SF_E_INTERRUPTED) ++interrupted;
        const bool http = round % 2 == 1;
        QZStatus next = sfExecute(http ? post : count);
        int64_t n = 0;
        int32_t status = 0;
        if (next == QZ_OK && http) sfSymGetInt(post, 1, &status);
        if (next == QZ_OK && !http) sfSymGetBigInt(count, 0, &n);
        if (next != QZ_OK || (http ? status != 201 : n != 200000)) {
            if (++reached <= 3)
                reachedText += " round " + std::to_string(round) + (http ? " post" : " count") + ": status " +
                               std::to_string(next) + ";";
        }
    }
    stop = true;
    host.join();
    EXPECT_EQ(reached, 0) << "interrupts of busy reached the next call:" << reachedText;
    EXPECT_GT(interrupted, 0) << "busy was never interrupted: the test did not try";
    sfSymDestroy(busy);
    sfSymDestroy(count);
    sfSymDestroy(post);
    sfReturnThread(g_, kWorker);
    expectPingWorks(m);
}

// Recursion of numbers that would run for hours, with no loop to look at the
// cancel flag: an interrupt ends it, with either argument present or null,
// and the worker's next call runs.
TEST_F(Vx4Hostile, AnInterruptEndsARecursionWithoutLoops) {
    SF_MODULE_CONTEXT *m = vx4Module("recursion");
    ASSERT_GT(publish(m, dataProgram("method fibr(int n, int z) returns bigint;\n"
                                     "   if n < 2 then return n + z;\n"
                                     "   return fibr(n - 1, z) + fibr(n - 2, z);\n"
                                     "end;\n"
                                     "method spin(int z, in_out bigint r);\n"
                                     "   r = fibr(70, z);\n"
                                     "end;\n" +
                                     std::string(kPing))),
              0)
        << messages(m);
    for (const bool nullZ : {false, true}) {
        SCOPED_TRACE(nullZ ? "null argument" : "present argument");
        SFSym_h t = entry(m, "spin");
        ASSERT_NE(t, nullptr);
        if (!nullZ) sfSymSetInt(t, 0, 0);
        Outcome o = execute(m, "spin", t, 1);
        EXPECT_TRUE(o.ranOver);
        EXPECT_EQ(o.status, SF_E_INTERRUPTED) << std::hex << o.status;
        sfSymDestroy(t);
        expectPingWorks(m);
    }
}

// A call that fills a hash until it is interrupted leaves nothing behind:
// the jump out of the method skips its releases, and each interrupted call
// left tens of megabytes with the worker's instance until the module was
// deleted.
TEST_F(Vx4Hostile, AnInterruptedCallReleasesWhatItMade) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the heap figures are the sanitizer's own";
#else
    SF_MODULE_CONTEXT *m = vx4Module("filler");
    ASSERT_GT(publish(m, dataProgram("method fill(in_out bigint n);\n"
                                     "   declare package hash h();\n"
                                     "   n = 0;\n"
                                     "   do while (1 = 1);\n"
                                     "      n = n + 1;\n"
                                     "      h.put(n, 'a value that takes some room in the hash');\n"
                                     "   end;\n"
                                     "end;\n" +
                                     std::string(kPing))),
              0)
        << messages(m);
    auto interruptedFill = [&] {
        SFSym_h t = entry(m, "fill");
        ASSERT_NE(t, nullptr);
        sfSymSetBigInt(t, 0, 0);
        // Ran for a second at least, then interrupted until it ends.
        Outcome o = execute(m, "fill", t, 1);
        EXPECT_TRUE(o.ranOver);
        EXPECT_EQ(o.status, SF_E_INTERRUPTED);
        int64_t n = 0;
        EXPECT_EQ(sfSymGetBigInt(t, 0, &n), 0);
        EXPECT_GT(n, 1000);
        sfSymDestroy(t);
    };
    interruptedFill();
    const size_t after1 = mallinfo2().uordblks;
    for (int i = 0; i < 3; ++i) interruptedFill();
    const size_t after4 = mallinfo2().uordblks;
    // Each fill makes tens of megabytes; a few megabytes of drift are the
    // allocator's own.
    EXPECT_LT(after4, after1 + size_t(4) * 1024 * 1024) << "heap in use grew from " << after1 << " to " << after4;
    expectPingWorks(m);
#endif
}

// ---- init and term that never end ------------------------------------------------

// A program whose `init` or `term` (the method named) loops for ever, with
// ping beside it.
std::string endless(const char *method) {
    return dataProgram(std::string("method ") + method +
                       "();\n"
                       "   declare bigint i;\n"
                       "   i = 0;\n"
                       "   do while (1 = 1); i = i + 1; end;\n"
                       "end;\n" +
                       kPing);
}

// Waits up to `seconds` for done; past that the test cannot go on (a thread
// of the service spins for ever), and the program ends.
void awaitOrExit(const std::atomic<bool> &done, int seconds, const char *what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done.load()) {
        std::fprintf(stderr, "%s did not return within %d s\n", what, seconds);
        std::_Exit(1);
    }
}

// An init that never ends holds its publish until the host interrupts it by
// the name "init": the publish then fails and says why, its number goes back,
// and the publish of another user context that waited for the worker goes on.
TEST_F(Vx4Hostile, AnInitThatNeverEndsIsEndedByAnInterrupt) {
    SF_MODULE_CONTEXT *m = vx4Module("starter");
    SF_USER_CONTEXT *other = sfNewUserContext(g_, "other");
    ASSERT_NE(other, nullptr);
    SF_MODULE_CONTEXT *small = sfNewModuleContext(g_, other, SF_LANG_VX4, "small", 0);
    ASSERT_NE(small, nullptr);
    std::atomic<int32_t> made{-1}, smallMade{-1};
    std::atomic<bool> published{false}, smallPublished{false};
    std::thread publisher([&] {
        made = publish(m, endless("init"));
        published = true;
    });
    // The init spins; another context's publish waits for the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(published.load());
    std::thread otherPublisher([&] {
        smallMade = sfPublish(g_, small, dataProgram(kPing).c_str(), "vx4");
        smallPublished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto interrupted = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop.load()) {
            sfInterruptRequest(g_, m, 0, "INIT");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    awaitOrExit(published, 20, "a publish whose init was interrupted");
    const auto took = std::chrono::steady_clock::now() - interrupted;
    stop = true;
    host.join();
    publisher.join();
    EXPECT_EQ(made.load(), 0);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(contains(messages(m), "initialisation was interrupted")) << messages(m);
    awaitOrExit(smallPublished, 20, "the other context's publish");
    otherPublisher.join();
    EXPECT_EQ(smallMade.load(), 1);
    // Nothing of the failed publish is left: the next one takes number 1.
    ASSERT_EQ(publish(m, dataProgram(kPing)), 1) << messages(m);
    expectPingWorks(m);
}

// A term that never ends, run by the collector when its module goes, is cut
// short: by its time limit, or by the host's interrupt addressed to "term".
// The collection goes on, says so, and the next one collects as before.
struct TermCase {
    const char *name;
    uint32_t limitMs;    // the termination methods' time limit
    bool interrupt;      // the host interrupts "term" meanwhile
};

void PrintTo(const TermCase &c, std::ostream *os) { *os << c.name; }

const TermCase kTerms[] = {
    {"ByItsTimeLimit", 300, false},
    {"ByAnInterrupt", 120000, true},
};

class Vx4HostileTerm : public Vx4Hostile, public ::testing::WithParamInterface<TermCase> {
protected:
    void TearDown() override {
        qzsfSetTermTimeLimit(0);  // the default again
        Vx4Hostile::TearDown();
    }
};

TEST_P(Vx4HostileTerm, IsCutShortAndTheCollectorGoesOn) {
    const TermCase &c = GetParam();
    qzsfSetTermTimeLimit(c.limitMs);
    SF_MODULE_CONTEXT *m = vx4Module("ender");
    ASSERT_EQ(publish(m, endless("term")), 1) << messages(m);
    SF_MODULE_CONTEXT *next = vx4Module("next");
    ASSERT_EQ(publish(next, dataProgram(kPing)), 1) << messages(next);
    LogCapture log;
    ASSERT_EQ(sfDeleteRevision(g_, m, 1), QZ_OK);
    std::atomic<bool> collected{false};
    const auto begun = std::chrono::steady_clock::now();
    // A pass on a kernel thread, as the collector's own thread runs it.
    std::thread collector([&] {
        auto pass = [](void *g) -> uint64_t {
            sfGarbageCollection(static_cast<SF_GCB *>(g), qzzdttme() + 1e6);
            return 0;
        };
        uint64_t ignored = 0;
        g_->qzPtr->qzRunOnQZThread(g_->qzPtr, pass, g_, &ignored);
        collected = true;
    });
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (c.interrupt && !stop.load()) {
            sfInterruptRequest(g_, m, 0, "term");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    awaitOrExit(collected, 30, "a collection whose revision's term never ends");
    const auto took = std::chrono::steady_clock::now() - begun;
    stop = true;
    host.join();
    collector.join();
    // Each worker's instance runs its term: two at most 0.3 s each, and a
    // little for the interrupt to land.
    EXPECT_LT(took, std::chrono::seconds(c.interrupt ? 3 : 4));
    EXPECT_EQ(sfRevisionExists(g_, m, 1), 0);
    EXPECT_TRUE(contains(log.text(), "cut short")) << log.text();
    ASSERT_EQ(sfDeleteRevision(g_, next, 1), QZ_OK);
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(sfRevisionExists(g_, next, 1), 0);
    expectServiceWorks();
}

INSTANTIATE_TEST_SUITE_P(Hostile, Vx4HostileTerm, ::testing::ValuesIn(kTerms),
                         [](const ::testing::TestParamInfo<TermCase> &i) { return std::string(i.param.name); });

// A shutdown returns within its grace period and a second, whatever a guest
// does: a term that never ends (run when everything is freed), or an init
// that never ends inside a publish still waiting for its answer.
struct StuckCase {
    const char *name;
    const char *method;
    bool inPublish;  // the method runs in a publish that is under way
};

void PrintTo(const StuckCase &c, std::ostream *os) { *os << c.name; }

const StuckCase kStuck[] = {
    {"InTerm", "term", false},
    {"InInit", "init", true},
};

class Vx4HostileShutdown : public Vx4Hostile, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(Vx4HostileShutdown, ReturnsWithinItsGracePeriod) {
    const StuckCase &c = GetParam();
    ASSERT_EQ(sfShutdown(g_), QZ_OK);
    g_ = nullptr;
    StartArgs a;
    a.workers = 2;
    a.grace = 5;  // the shortest there is
    g_ = start(k_.get(), a);
    ASSERT_NE(g_, nullptr);
    ctx_ = sfNewUserContext(g_, "stuck");
    ASSERT_NE(ctx_, nullptr);
    SF_MODULE_CONTEXT *m = vx4Module("stuck");
    std::atomic<bool> published{false};
    std::atomic<int32_t> made{-1};
    std::thread publisher;
    if (c.inPublish) {
        publisher = std::thread([&] {
            made = publish(m, endless(c.method));
            published = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_FALSE(published.load());
    } else {
        ASSERT_EQ(publish(m, endless(c.method)), 1) << messages(m);
    }
    std::atomic<bool> shutDown{false};
    std::atomic<QZStatus> status{1};
    const auto begun = std::chrono::steady_clock::now();
    SF_GCB *g = g_;
    std::thread shutter([&] {
        status = sfShutdown(g);
        shutDown = true;
    });
    awaitOrExit(shutDown, 60, "sfShutdown");
    const auto took = std::chrono::steady_clock::now() - begun;
    shutter.join();
    g_ = nullptr;
    EXPECT_LT(took, std::chrono::seconds(a.grace + 1));
    EXPECT_EQ(status.load(), QZ_OK);
    if (c.inPublish) {
        publisher.join();
        EXPECT_EQ(made.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Vx4HostileShutdown, ::testing::ValuesIn(kStuck),
                         [](const ::testing::TestParamInfo<StuckCase> &i) { return std::string(i.param.name); });


// ---- a long publish beside another user context's short one -----------------------

// method pick(int x, in_out int r) with an else-if chain of `arms` arms; r
// becomes 7 * x for the x an arm names, -1 for any other.
std::string ifChain(int arms) {
    std::string s = "method pick(int x, in_out int r);\n   if x = 0 then r = 0;\n";
    for (int k = 1; k < arms; ++k)
        s += "   else if x = " + std::to_string(k) + " then r = " + std::to_string(7 * k) + ";\n";
    return s + "   else r = -1;\nend;\n";
}

// While one user context publishes a 5000-arm chain, another context's
// three-line publish never waits for that compile: the compile is held
// until the short publish has returned (or 20 s have gone by), and the
// short one must return while it is still held, the long publish still
// running. Both revisions then answer.
TEST_F(Vx4Hostile, AShortPublishNeverWaitsForAnotherContextsLongCompile) {
    SF_MODULE_CONTEXT *big = vx4Module("chain");
    SF_USER_CONTEXT *other = sfNewUserContext(g_, "other");
    ASSERT_NE(other, nullptr);
    SF_MODULE_CONTEXT *small = sfNewModuleContext(g_, other, SF_LANG_VX4, "short", 0);
    ASSERT_NE(small, nullptr);
    gate_.install(g_);
    gate_.holdTag = "long";
    std::atomic<int32_t> bigMade{-1};
    std::atomic<bool> bigDone{false};
    std::thread publisher([&] {
        bigMade = sfPublish(g_, big, dataProgram(ifChain(5000)).c_str(), "long");
        bigDone = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gate_.held.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!gate_.held.load()) {
        gate_.release = true;
        publisher.join();
        FAIL() << "the long compile never began: " << messages(big);
    }
    const auto begun = std::chrono::steady_clock::now();
    const int32_t smallMade = publish(small, dataProgram(kPing));
    const bool longStillHeld = gate_.holding.load();
    const bool longStillRan = !bigDone.load();
    const auto took = std::chrono::steady_clock::now() - begun;
    gate_.release = true;
    publisher.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_TRUE(longStillHeld) << "the short publish waited for the long compile: it took " << ms << " ms";
    EXPECT_TRUE(longStillRan) << "the short publish returned after the long one, " << ms << " ms after it began";
    EXPECT_EQ(smallMade, 1) << messages(small);
    ASSERT_EQ(bigMade.load(), 1) << messages(big);
    expectPingWorks(small);
    for (int32_t x : {0, 1, 4321, 4999, 5000}) {
        SFSym_h t = entry(big, "pick");
        ASSERT_NE(t, nullptr);
        sfSymSetInt(t, 0, x);
        sfSymSetInt(t, 1, -2);
        Outcome o = execute(big, "pick", t);
        EXPECT_EQ(o.status, QZ_OK) << x;
        int32_t r = 0;
        EXPECT_EQ(sfSymGetInt(t, 1, &r), 0);
        EXPECT_EQ(r, x < 5000 ? 7 * x : -1) << x;
        sfSymDestroy(t);
    }
}


// ---- memory: what calls leave behind, and what a guest may take -------------------

// Bytes the allocator has handed out and not taken back.
uint64_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers run calls ten times slower, and hold freed memory back (their
// resident size says nothing): a tenth of the calls, the allocator's figure.
constexpr int kManyCalls = 100000;
constexpr bool kResidentSays = false;
#else
constexpr int kManyCalls = 1000000;
constexpr bool kResidentSays = true;
#endif
constexpr int64_t kFlat = 1 << 20;

// call() a thousand times, then n times more: what the process holds stays
// within a megabyte of what it held after the first thousand.
template <class Call> void expectFlat(Call call, int n) {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(call()) << "call " << i;
    const uint64_t heap = heapInUse(), resident = residentBytes();
    for (int i = 0; i < n; ++i) {
        if (!call()) FAIL() << "call " << 1000 + i;
    }
    const int64_t heapGrowth = static_cast<int64_t>(heapInUse() - heap);
    const int64_t residentGrowth = static_cast<int64_t>(residentBytes() - resident);
    EXPECT_LT(heapGrowth, kFlat) << "after " << n << " calls";
    if (kResidentSays) {
        EXPECT_LT(residentGrowth, kFlat) << "after " << n << " calls";
    }
}

std::string readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sample C module's greet answers from its worker's pool, which is
// emptied once the answer has been copied into the table.
TEST_F(Vx4Hostile, AMillionGreetingsOfTheSampleCModuleLeaveTheProcessAsItWas) {
    SF_MODULE_CONTEXT *m = cModule("stats.c");
    const std::string source = readFile(QZ_STATS_C);
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(sfPublish(g_, m, source.c_str(), "stats.c"), 1) << messages(m);
    SFSym_h t = table(m, "greet");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfSymSetString(t, 0, "World"), 0);
    expectFlat(
        [t] {
            char *out = nullptr;
            return sfExecute(t) == QZ_OK && sfSymGetString(t, 1, &out) == 0 && out &&
                   std::strcmp(out, "Hello, World!") == 0;
        },
        kManyCalls);
    sfSymDestroy(t);
}

TEST_F(Vx4Hostile, AMillionVx4CallsReturningStringsLeaveTheProcessAsItWas) {
    SF_MODULE_CONTEXT *m = vx4Module("greeter");
    ASSERT_GT(publish(m, dataProgram("method greet(varchar(40) name, in_out varchar(80) greeting);\n"
                                     "   greeting = 'Hello, ' || trim(name) || '!';\n"
                                     "end;\n")),
              0)
        << messages(m);
    SFSym_h t = table(m, "greet");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfSymSetString(t, 0, "World"), 0);
    expectFlat(
        [t] {
            char *out = nullptr;
            return sfExecute(t) == QZ_OK && sfSymGetString(t, 1, &out) == 0 && out &&
                   std::strcmp(out, "Hello, World!") == 0;
        },
        kManyCalls);
    sfSymDestroy(t);
}

// A hash filled in a loop under a 64 MB ceiling: the first put the ceiling
// refuses ends the call with the out-of-memory status, the instance is
// rebuilt (its memory given back), and the next call works. The loop stops
// by itself a few hundred megabytes on, should no ceiling hold it. Text
// values, and integer keys and values whose loop passes its variable by value.
TEST_F(Vx4Hostile, AHashFilledInALoopStopsAtTheWorkersCeiling) {
    QZEDMemoryAccount *account = g_->workers[kWorker].env->guestMemory;
    ASSERT_NE(account, nullptr);
    const struct {
        const char *module;
        const char *loop;
    } rows[] = {
        {"hoarder", "   do i = 1 to 1000000;\n      h.put(i, 'a value that takes some room, number ' || i);\n   end;\n"},
        {"counter", "   do i = 1 to 20000000;\n      h.put(i, i * 2);\n   end;\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.module);
        SF_MODULE_CONTEXT *m = vx4Module(row.module);
        ASSERT_GT(publish(m, dataProgram(std::string("method hostile(in_out int n);\n"
                                                     "   declare package hash h;\n"
                                                     "   declare int i;\n"
                                                     "   h = _new_ hash();\n") +
                                         row.loop + "   n = h.count();\nend;\n" + kPing)),
                  0)
            << messages(m);
        const uint64_t before = __atomic_load_n(&account->used, __ATOMIC_RELAXED);
        const uint64_t refused = __atomic_load_n(&account->refused, __ATOMIC_RELAXED);
        __atomic_store_n(&account->limit, before + (uint64_t{64} << 20), __ATOMIC_RELAXED);
        LogCapture log("");
        SFSym_h t = entry(m, "hostile");
        ASSERT_NE(t, nullptr);
        sfSymSetInt(t, 0, 0);
        // The loop would go on for minutes past a swallowed failure; the wait is
        // generous because sanitizer builds on a busy machine run it slowly.
        Outcome o = execute(m, "hostile", t, 240);
        EXPECT_FALSE(o.ranOver);
        EXPECT_EQ(o.status, SF_E_GUEST_NO_MEMORY);
        EXPECT_TRUE(contains(log.text(), "out of memory")) << log.text();
        EXPECT_GT(__atomic_load_n(&account->refused, __ATOMIC_RELAXED), refused);
        // The rebuilt instance holds what a fresh one holds, far below the ceiling.
        EXPECT_LT(__atomic_load_n(&account->used, __ATOMIC_RELAXED), before + (uint64_t{4} << 20));
        sfSymDestroy(t);
        expectPingWorks(m);
        __atomic_store_n(&account->limit, uint64_t{0}, __ATOMIC_RELAXED);
    }
}

// Strings filled in a loop: the string library's own allocation meets the
// ceiling (256 MB in all, should no ceiling hold it).
TEST_F(Vx4Hostile, StringsFilledInALoopStopAtTheWorkersCeiling) {
    QZEDMemoryAccount *account = g_->workers[kWorker].env->guestMemory;
    ASSERT_NE(account, nullptr);
    SF_MODULE_CONTEXT *m = vx4Module("grower");
    ASSERT_GT(publish(m, dataProgram("declare varchar(32767) a[2000];\n"
                                     "method hostile(in_out int n);\n"
                                     "   declare int i;\n"
                                     "   do i = 1 to 2000;\n"
                                     "      a[i] = repeat('x', 32000);\n"
                                     "   end;\n"
                                     "   n = 2000;\n"
                                     "end;\n" +
                                     std::string(kPing))),
              0)
        << messages(m);
    __atomic_store_n(&account->limit, __atomic_load_n(&account->used, __ATOMIC_RELAXED) + (uint64_t{64} << 20),
                     __ATOMIC_RELAXED);
    SFSym_h t = entry(m, "hostile");
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 0);
    Outcome o = execute(m, "hostile", t, 60);
    EXPECT_FALSE(o.ranOver);
    EXPECT_EQ(o.status, SF_E_GUEST_NO_MEMORY);
    sfSymDestroy(t);
    expectPingWorks(m);
    __atomic_store_n(&account->limit, uint64_t{0}, __ATOMIC_RELAXED);
}

// Package variables are one allocation per worker, made when the module is
// published: beyond 256 MB the publish is refused, naming the variable.
TEST_F(Vx4Hostile, PackageVariablesBeyondTheInstanceLimitAreRefused) {
    struct {
        const char *name;
        std::string source;
    } cases[] = {
        {"one array", dataProgram("declare double v[100000000];\n" + std::string(kPing))},
        {"many arrays", dataProgram("declare double a[10000000], b[10000000], c[10000000], d[10000000];\n" +
                                    std::string(kPing))},
        {"a package",
         "package bulky;\n   declare double v[40000000];\n   method ping(in_out int n); n = n + 1; end;\nendpackage;\n"},
    };
    for (const auto &c : cases) {
        SF_MODULE_CONTEXT *m = vx4Module(c.name);
        const uint64_t heap = heapInUse();
        EXPECT_LE(publish(m, c.source), 0) << c.name;
        EXPECT_TRUE(contains(messages(m), "256 MB an instance may hold")) << c.name << ": " << messages(m);
        EXPECT_LT(static_cast<int64_t>(heapInUse() - heap), int64_t{64} << 20) << c.name;
    }
    expectServiceWorks();
}

// Instances that refer to one another, made and dropped by every call: a
// doubly linked pair and a ring of five. What they hold is given back, and
// the term method of each runs when its cycle goes.
TEST_F(Vx4Hostile, CyclesOfInstancesMadeByEachCallAreReclaimed) {
    SF_MODULE_CONTEXT *node = vx4Module("node");
    ASSERT_GT(publish(node, "package node;\n"
                            "   declare package node next, prev;\n"
                            "   declare varchar(200) payload;\n"
                            "   method node(); payload = repeat('p', 200); end;\n"
                            "   method setNext(package node n); next = n; end;\n"
                            "   method setPrev(package node p); prev = p; end;\n"
                            "   method term(); put 'node ended'; end;\n"
                            "endpackage;\n"),
              0)
        << messages(node);
    SF_MODULE_CONTEXT *m = vx4Module("cycles");
    ASSERT_GT(publish(m, dataProgram("method pair(in_out int n);\n"
                                     "   declare package node a, b;\n"
                                     "   a = _new_ node(); b = _new_ node();\n"
                                     "   a.setNext(b); b.setPrev(a);\n"
                                     "   n = n + 1;\n"
                                     "end;\n"
                                     "method ring(in_out int n);\n"
                                     "   declare package node first, last, x;\n"
                                     "   declare int i;\n"
                                     "   first = _new_ node(); last = first;\n"
                                     "   do i = 2 to 5; x = _new_ node(); last.setNext(x); x.setPrev(last); last = x; end;\n"
                                     "   last.setNext(first); first.setPrev(last);\n"
                                     "   n = n + 1;\n"
                                     "end;\n")),
              0)
        << messages(m);
    // The term method of every instance of a cycle runs when the cycle goes.
    {
        const char *put = "App.TableServices.VX4.Runtime.Put";
        QZLogger *putLogger = g_->qzPtr->loggerFactory->getLogger(g_->qzPtr->loggerFactory, put);
        ASSERT_NE(putLogger, nullptr);
        putLogger->ops->setLevel(putLogger, QZ_LOG_INFO);
        LogCapture log(put);
        SFSym_h t = table(m, "pair");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(sfSymSetInt(t, 0, 0), 0);
        for (int i = 0; i < QZED_OBJ_SETTLE_MIN; ++i) ASSERT_EQ(sfExecute(t), QZ_OK) << i;
        sfSymDestroy(t);
        const std::string lines = log.text();
        size_t ended = 0;
        for (size_t at = 0; (at = lines.find("node ended", at)) != std::string::npos; ++at) ++ended;
        EXPECT_GE(ended, static_cast<size_t>(QZED_OBJ_SETTLE_MIN)) << lines.substr(0, 400);
        EXPECT_EQ(ended % 2, 0u);
    }
    for (const char *name : {"pair", "ring"}) {
        SFSym_h t = table(m, name);
        ASSERT_NE(t, nullptr) << name;
        ASSERT_EQ(sfSymSetInt(t, 0, 0), 0);
        expectFlat([t] { return sfExecute(t) == QZ_OK; }, kManyCalls / 20);
        int32_t n = 0;
        EXPECT_EQ(sfSymGetInt(t, 0, &n), 0);
        EXPECT_EQ(n, 1000 + kManyCalls / 20) << name;
        sfSymDestroy(t);
    }
}

}  // namespace
