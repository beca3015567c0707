// Python on several workers: a running call ended by an interrupt (which
// guest code cannot catch as an Exception), the worker serving normally
// afterwards, and host threads executing at once.
#include "py_support.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pyt;

const char kModule[] = R"PY(
import os
def spin(fd):
    """Output: r"""
    os.write(fd, b'x')
    while True:
        try:
            pass
        except Exception:
            pass
def add(a, b):
    """Output: sum"""
    return a + b
def mix(n, s):
    """Output: twice, text, half"""
    return (n * 2, s + u'!', n / 2.0)
)PY";

class PyThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        svc = new Service(kUtf8, 4);
        if (!svc->gcb()) return;
        module = svc->module("threads");
        if (module) revision = svc->publish(module, kModule);
    }
    static void TearDownTestSuite() {
        delete svc;
        svc = nullptr;
        module = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(svc->gcb(), nullptr);
        ASSERT_EQ(revision, 1);
    }
    static int64_t add(SFSym_h t, int64_t a, int64_t b, QZStatus *st) {
        sfSymSetBigInt(t, 0, a);
        sfSymSetBigInt(t, 1, b);
        *st = svc->execute(t);
        int64_t v = -1;
        sfSymGetBigInt(t, 2, &v);
        return v;
    }
    static Service *svc;
    static SF_MODULE_CONTEXT *module;
    static int32_t revision;
};
Service *PyThreads::svc = nullptr;
SF_MODULE_CONTEXT *PyThreads::module = nullptr;
int32_t PyThreads::revision = 0;

TEST_F(PyThreads, InterruptEndsARunningCallAndTheWorkerGoesOn) {
    // The endless call writes to a pipe once it runs: the interrupt goes
    // after that, through the service, to every worker running the module.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Table spin(svc->gcb(), module, 1, "spin");
    ASSERT_NE(spin.get(), nullptr);
    sfSymSetBigInt(spin, 0, fds[1]);
    SF_ENV_INT *env = nullptr;
    int32_t worker = -1;
    ASSERT_EQ(sfSymGetThreadInfo(spin, &env, &worker, nullptr, nullptr), 0u);
    int64_t call = 0;  // the number the running call was given
    std::thread interrupter([&] {
        char c;
        if (read(fds[0], &c, 1) != 1) return;
        call = __atomic_load_n(&env->pyThreadId, __ATOMIC_ACQUIRE);
        sfInterruptRequest(svc->gcb(), module, 1, "spin");
    });
    LogCapture log;
    QZStatus st = svc->execute(spin);
    interrupter.join();
    close(fds[0]);
    close(fds[1]);
    // Answered as C and VX4 calls answer an interrupt, with no traceback: the
    // host asked for it. The guest's "except Exception" did not catch it.
    EXPECT_EQ(st, SF_E_INTERRUPTED);
    EXPECT_FALSE(contains(log.text(), "Traceback")) << log.text();
    EXPECT_TRUE(sfSymIsMissing(spin, 1));

    // The same interrupt once more, after the call ended: the worker's next
    // Python calls are not hit by it, and no number stays behind for a
    // later interrupt to find.
    ASSERT_NE(call, 0);
    EXPECT_EQ(__atomic_load_n(&env->pyThreadId, __ATOMIC_ACQUIRE), 0);
    KIVPY_EXTENSION *e = svc->engine();
    e->ThreadInterupt(e, call);
    SFSym_h next = _sfSymCreate(svc->gcb(), module, 0, const_cast<char *>("add"), worker);
    ASSERT_NE(next, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(add(next, 40, i, &st), 40 + i);
        EXPECT_EQ(st, 0u);
    }
    sfSymDestroy(next);
    EXPECT_EQ(__atomic_load_n(&env->pyThreadId, __ATOMIC_ACQUIRE), 0);
}

TEST_F(PyThreads, NewestRevisionRunsWhileTheNextOneCompiles) {
    // The next revision's module body waits on a pipe, so its compile is
    // under way while revision 0 is executed: the newest complete revision
    // answers, and the new one once its publish has returned.
    SF_MODULE_CONTEXT *m = svc->module("republished");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(svc->publish(m, "def ver():\n    '''Output: v'''\n    return 1\n"), 1);
    int started[2], release[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(release), 0);
    std::string source = "import os\nos.write(" + std::to_string(started[1]) + ", b'x')\nos.read(" +
                         std::to_string(release[0]) + ", 1)\ndef ver():\n    '''Output: v'''\n    return 2\n";
    int32_t published = -1;
    std::thread publisher([&] { published = svc->publish(m, source.c_str()); });
    auto ver = [&] {
        Table t(svc->gcb(), m, 0, "ver");
        int64_t v = -1;
        if (t.get() && svc->execute(t) == 0) sfSymGetBigInt(t, 0, &v);
        return v;
    };
    pollfd p{started[0], POLLIN, 0};
    bool compiling = poll(&p, 1, 20000) == 1;  // generous: only a hang ends it
    EXPECT_TRUE(compiling);
    if (compiling) {
        EXPECT_EQ(ver(), 1);
    }
    ASSERT_EQ(write(release[1], "x", 1), 1);
    publisher.join();
    for (int fd : {started[0], started[1], release[0], release[1]}) close(fd);
    EXPECT_EQ(published, 2);
    EXPECT_EQ(ver(), 2);
}

TEST_F(PyThreads, EightHostThreadsExecuteAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string tag = "w" + std::to_string(t);
            for (int i = 0; i < kCalls; ++i) {
                Table table(svc->gcb(), module, 0, "mix");
                int64_t n = t * 1000 + i;
                if (!table.get() || sfSymSetBigInt(table, 0, n) != 0 || sfSymSetString(table, 1, tag.c_str()) != 0 ||
                    svc->execute(table) != 0) {
                    ++wrong;
                    continue;
                }
                int64_t twice = 0;
                double half = 0;
                sfSymGetBigInt(table, 2, &twice);
                sfSymGetDouble(table, 4, &half);
                if (twice != 2 * n || str(table, 3) != tag + "!" || half != static_cast<double>(n) / 2.0) ++wrong;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
