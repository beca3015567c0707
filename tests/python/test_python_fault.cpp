// A fault inside the Python interpreter retires Python instead of being
// jumped out of: Python work is refused, C modules go on, shutdown ends.
#include "py_support.h"

#include <poll.h>
#include <unistd.h>

#include <qzmk_test.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

// Each case runs in a process of its own (a death test): a retired
// interpreter stays retired for its process.
namespace {

using namespace pyt;

// Failures inside the child process go to its standard error, which the
// death test shows when the child's exit code tells of them.
int g_failures = 0;
#define FAULT_CHECK(cond, detail)                                                                       \
    do {                                                                                                \
        if (!(cond)) {                                                                                  \
            ++g_failures;                                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", __FILE__, __LINE__, #cond,          \
                         std::string(detail).c_str());                                                  \
        }                                                                                               \
    } while (0)

// A hang is the fault this file looks for: the child ends itself when the
// case has not finished in time, with a code of its own.
constexpr int kHung = 98;
void watchdog(int seconds) {
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "watchdog: the case did not finish within %d seconds\n", seconds);
        std::fflush(stderr);
        _exit(kHung);
    }).detach();
}

constexpr int32_t kWorkers = 3;
constexpr int32_t kGraceSeconds = 30;

const char kCalm[] = R"PY(
import os
def add(a, b):
    """Output: total"""
    return a + b
def wait(started, release):
    """Output: r"""
    os.write(started, b'x')
    os.read(release, 1)
    return 7
)PY";

const char kTwice[] = "#define KIV_Public_Func_Proto_Begin\n"
                      "void twice(const int x, int *r);\n"
                      "#define KIV_Public_Func_Proto_End\n"
                      "void twice(const int x, int *r) { *r = 2 * x; }\n";

// How the interpreter is made to fault.
struct FaultCase {
    const char *name;
    const char *source;  // a module whose function crash() faults, or whose body does
    bool atPublish;      // the publish faults, not a call
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

const FaultCase kCases[] = {
    // string_at runs with the interpreter lock held.
    {"CallHoldingTheLock", "import ctypes\ndef crash():\n    '''Output: r'''\n    return ctypes.string_at(0)\n",
     false},
    // memset is a foreign call: the lock is let go around it.
    {"CallOutsideTheLock", "import ctypes\ndef crash():\n    '''Output: r'''\n    return ctypes.memset(0, 0, 64)\n",
     false},
    {"ModuleBodyAtPublish", "import ctypes\nctypes.string_at(0)\ndef crash():\n    '''Output: r'''\n    return 1\n",
     true},
};

std::string text(const char *what, uint64_t value) { return std::string(what) + " " + std::to_string(value); }

SF_GCB *startService() {
    svct::StartArgs a;
    a.workers = kWorkers;
    a.encoding = kUtf8;
    a.grace = kGraceSeconds;
    return svct::start(kernel(), a);
}

int32_t idleWorkers(SF_GCB *g) {
    int32_t n = 0;
    for (int32_t i = 0; i < g->workerCount; ++i) {
        QZStatus st = 0;
        if (g->readyEvents[i]->qzEventTest(g->readyEvents[i], &st)) ++n;
    }
    return n;
}

int32_t workerOf(SFSym_h t) {
    int32_t index = -1;
    sfSymGetThreadInfo(t, nullptr, &index, nullptr, nullptr);
    return index;
}

// The C module on every worker: one table per worker, so each is used.
void cOnEveryWorker(SF_GCB *g, SF_MODULE_CONTEXT *c, int32_t lostWorker, bool lostRefuses) {
    SFSym_h tables[kWorkers] = {};
    std::set<int32_t> used;
    for (int32_t i = 0; i < kWorkers; ++i) {
        tables[i] = sfSymCreate(g, c, 0, const_cast<char *>("twice"));
        FAULT_CHECK(tables[i] != nullptr, "table of the C module");
        if (tables[i]) used.insert(workerOf(tables[i]));
    }
    FAULT_CHECK(used.size() == static_cast<size_t>(kWorkers), text("distinct workers", used.size()));
    for (int32_t i = 0; i < kWorkers; ++i) {
        if (!tables[i]) continue;
        int32_t worker = workerOf(tables[i]);
        sfSymSetInt(tables[i], 0, 21 + i);
        QZStatus st = sfExecute(tables[i]);
        if (lostRefuses && worker == lostWorker) {
            FAULT_CHECK(st == SF_E_WORKER_LOST, text("status on the worker without a thread", st));
        } else {
            int32_t r = 0;
            sfSymGetInt(tables[i], 1, &r);
            FAULT_CHECK(st == QZ_OK, text("C status on worker", static_cast<uint64_t>(worker)) + text(", status", st));
            FAULT_CHECK(r == 2 * (21 + i), text("C result", static_cast<uint64_t>(r)));
        }
        sfSymDestroy(tables[i]);
    }
}

// One case, in the child: exits 0 when every check held.
void runCase(const FaultCase &fc, bool failThreadCreate) {
    watchdog(120);
    SF_GCB *g = startService();
    FAULT_CHECK(g != nullptr, "service");
    if (!g) std::exit(1);
    LogCapture log;
    SF_USER_CONTEXT *user = sfNewUserContext(g, "faulty");
    SF_MODULE_CONTEXT *calm = sfNewModuleContext(g, user, SF_LANG_PYTHON, "calm", 0);
    SF_MODULE_CONTEXT *faulty = sfNewModuleContext(g, user, SF_LANG_PYTHON, "faulty", 0);
    SF_MODULE_CONTEXT *c = sfNewModuleContext(g, user, SF_LANG_C, "twice", 0);
    FAULT_CHECK(sfPublish(g, calm, kCalm, "t") == 1, "publish calm");
    FAULT_CHECK(sfPublish(g, c, kTwice, "t") == 1, "publish C");
    if (!fc.atPublish) FAULT_CHECK(sfPublish(g, faulty, fc.source, "t") == 1, "publish faulty");

    {
        Table add(g, calm, 0, "add");
        sfSymSetBigInt(add, 0, 2);
        sfSymSetBigInt(add, 1, 3);
        int64_t total = 0;
        FAULT_CHECK(sfExecute(add) == QZ_OK, "Python before the fault");
        sfSymGetBigInt(add, 2, &total);
        FAULT_CHECK(total == 5, text("total", static_cast<uint64_t>(total)));
    }

    // A call already inside Python on another worker, waiting on a pipe with
    // the lock let go: it must be able to finish after the fault.
    int started[2], release[2];
    if (pipe(started) != 0 || pipe(release) != 0) std::exit(1);
    SFSym_h waiting = sfSymCreate(g, calm, 0, const_cast<char *>("wait"));
    FAULT_CHECK(waiting != nullptr, "waiting table");
    if (!waiting) std::exit(1);
    sfSymSetBigInt(waiting, 0, started[1]);
    sfSymSetBigInt(waiting, 1, release[0]);
    QZStatus waitingStatus = 0xFFFFFFFFu;
    std::thread waiter([&] { waitingStatus = sfExecute(waiting); });
    pollfd p{started[0], POLLIN, 0};
    FAULT_CHECK(poll(&p, 1, 60000) == 1, "the waiting call runs");

    if (failThreadCreate) qzmkFailCreateAt(1);
    SFSym_h crash = nullptr;
    int32_t lostWorker = -1;
    if (fc.atPublish) {
        FAULT_CHECK(sfPublish(g, faulty, fc.source, "t") == 0, "a faulting publish makes no revision");
    } else {
        crash = sfSymCreate(g, faulty, 0, const_cast<char *>("crash"));
        FAULT_CHECK(crash != nullptr, "crash table");
        if (!crash) std::exit(1);
        lostWorker = workerOf(crash);
        QZStatus st = sfExecute(crash);
        FAULT_CHECK(st == SF_E_PYTHON_RETIRED, text("status of the faulting call", st));
    }
    qzmkFailCreateAt(0);
    std::string after = log.text();
    FAULT_CHECK(contains(after, "retired the Python engine"), after);
    if (failThreadCreate) FAULT_CHECK(contains(after, "no new thread could be made"), after);

    // The waiting call finishes.
    FAULT_CHECK(write(release[1], "x", 1) == 1, "release");
    waiter.join();
    FAULT_CHECK(waitingStatus == QZ_OK, text("status of the call that was inside Python", waitingStatus));
    int64_t r = 0;
    sfSymGetBigInt(waiting, 2, &r);
    FAULT_CHECK(r == 7, text("its result", static_cast<uint64_t>(r)));
    // The faulting call's worker is still the crash table's: no thread of
    // it may have announced it idle.
    FAULT_CHECK(idleWorkers(g) == kWorkers - 1 - (crash ? 1 : 0), text("idle workers", idleWorkers(g)));
    sfSymDestroy(waiting);
    if (crash) sfSymDestroy(crash);
    for (int fd : {started[0], started[1], release[0], release[1]}) close(fd);

    // Python work is refused with a status and a log line.
    log.clear();
    {
        Table add(g, calm, 0, "add");
        FAULT_CHECK(add.get() != nullptr, "table after the fault");
        sfSymSetBigInt(add, 0, 2);
        sfSymSetBigInt(add, 1, 3);
        QZStatus st = sfExecute(add);
        FAULT_CHECK(st == SF_E_PYTHON_RETIRED, text("Python execute after the fault", st));
    }
    FAULT_CHECK(sfPublish(g, calm, kCalm, "t") == 0, "Python publish after the fault");
    std::string refused = log.text();
    std::string line = svct::rendered(g, SF_E_PYTHON_RETIRED);
    FAULT_CHECK(!line.empty() && contains(refused, line), refused);
    char **messages = nullptr;
    int32_t count = 0;
    FAULT_CHECK(sfGetCompilationMessages(g, calm, &messages, &count) == QZ_OK && count == 1 &&
                    contains(messages[0], "retired"),
                text("compilation messages", static_cast<uint64_t>(count)));
    if (messages) sfDeleteCompilationMessages(calm, messages, count);
    // An interrupt of the retired module reaches no Python.
    sfInterruptRequest(g, calm, 1, "add");

    cOnEveryWorker(g, c, lostWorker, failThreadCreate);
    cOnEveryWorker(g, c, lostWorker, failThreadCreate);

    log.clear();
    QZStatus down = sfShutdown(g);
    FAULT_CHECK(down == QZ_OK, text("shutdown", down) + " " + log.text());

    // The interpreter stays retired for the process: a service started again
    // refuses Python from the start and runs C.
    g = startService();
    FAULT_CHECK(g != nullptr, "service started again");
    if (g) {
        user = sfNewUserContext(g, "again");
        calm = sfNewModuleContext(g, user, SF_LANG_PYTHON, "calm", 0);
        c = sfNewModuleContext(g, user, SF_LANG_C, "twice", 0);
        FAULT_CHECK(sfPublish(g, calm, kCalm, "t") == 0, "Python publish in the next service");
        FAULT_CHECK(sfPublish(g, c, kTwice, "t") == 1, "C publish in the next service");
        cOnEveryWorker(g, c, -1, false);
        down = sfShutdown(g);
        FAULT_CHECK(down == QZ_OK, text("second shutdown", down));
    }
    std::exit(g_failures == 0 ? 0 : 1);
}

class PyFault : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(PyFault, RetiresPythonWhileCModulesGoOn) {
    EXPECT_EXIT(runCase(GetParam(), false), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, PyFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST(PyFaultNoThread, AWorkerWithoutANewThreadRefusesItsRequestsAndShutdownEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runCase(kCases[0], true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
