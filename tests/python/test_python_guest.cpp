// Guest Python code kept apart from other guests and from the host: interrupts
// that name their call, private module names, and the host-ending functions refused.
#include "py_support.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pyt;

// A pipe pair through which a guest call tells that it runs and waits to be
// let go; every wait is bounded.
struct Gate {
    int started[2] = {-1, -1};
    int release[2] = {-1, -1};
    Gate() {
        if (pipe(started) != 0 || pipe(release) != 0) ADD_FAILURE() << "pipe";
    }
    ~Gate() {
        for (int fd : {started[0], started[1], release[0], release[1]})
            if (fd >= 0) close(fd);
    }
    bool waitStarted() {
        pollfd p{started[0], POLLIN, 0};
        char c;
        return poll(&p, 1, 20000) == 1 && read(started[0], &c, 1) == 1;
    }
    void open() { EXPECT_EQ(write(release[1], "x", 1), 1); }
};

// Holds until released, then runs some bytecode, where an interrupt that
// waits on the thread is raised.
const char kHolding[] = R"PY(
import os
def hold(started, release):
    """Output: r"""
    os.write(started, b'x')
    os.read(release, 1)
    n = 0
    for i in range(2000):
        n += i
    return n
def ping():
    """Output: r"""
    return 5
)PY";

constexpr int64_t kHeld = 1999000;

class PyInterrupts : public ::testing::Test {
protected:
    // One worker: every call and publish of a test runs on the same thread.
    static void SetUpTestSuite() {
        svc = new Service(kUtf8, 1);
        if (svc->gcb() && (module = svc->module("holding"))) revision = svc->publish(module, kHolding);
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

    // Runs hold() on the table's worker from another host thread; `during`
    // runs while the call waits, and gets the number the call was given.
    template <typename During>
    static QZStatus holdCall(SFSym_h t, During during, int64_t *result = nullptr) {
        Gate gate;
        SF_ENV_INT *env = nullptr;
        EXPECT_EQ(sfSymGetThreadInfo(t, &env, nullptr, nullptr, nullptr), 0u);
        sfSymSetBigInt(t, 0, gate.started[1]);
        sfSymSetBigInt(t, 1, gate.release[0]);
        QZStatus st = SF_E_EXEC_EXCEPTION;
        std::thread caller([&] { st = svc->execute(t); });
        if (gate.waitStarted()) {
            during(env ? __atomic_load_n(&env->pyThreadId, __ATOMIC_ACQUIRE) : 0);
        } else {
            ADD_FAILURE() << "the call did not start";
        }
        gate.open();
        caller.join();
        int64_t v = -1;
        sfSymGetBigInt(t, 2, &v);
        if (result) *result = v;
        return st;
    }

    // A new module each time, published on the suite's only worker.
    static int32_t publishProbe() {
        static int probes = 0;
        SF_MODULE_CONTEXT *m = svc->module(("probe" + std::to_string(++probes)).c_str());
        return m ? svc->publish(m, "x = 1\ndef f():\n    '''Output: r'''\n    return x\n") : 0;
    }

    static Service *svc;
    static SF_MODULE_CONTEXT *module;
    static int32_t revision;
};
Service *PyInterrupts::svc = nullptr;
SF_MODULE_CONTEXT *PyInterrupts::module = nullptr;
int32_t PyInterrupts::revision = 0;

TEST_F(PyInterrupts, ALateInterruptLeavesTheWorkersNextPublishAndCallAlone) {
    KIVPY_EXTENSION *e = svc->engine();
    int64_t call = 0;
    {
        Table t(svc->gcb(), module, 0, "hold");
        ASSERT_NE(t.get(), nullptr);
        int64_t r = 0;
        EXPECT_EQ(holdCall(t, [&](int64_t c) { call = c; }, &r), 0u);
        EXPECT_EQ(r, kHeld);
        SF_ENV_INT *env = nullptr;
        ASSERT_EQ(sfSymGetThreadInfo(t, &env, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(__atomic_load_n(&env->pyThreadId, __ATOMIC_ACQUIRE), 0) << "no call runs on the worker";
    }
    ASSERT_NE(call, 0);
    // The interrupt meant for that call arrives after it ended: the next
    // publish on the worker (another module's) and the next call run whole.
    e->ThreadInterupt(e, call);
    LogCapture log;
    EXPECT_GT(publishProbe(), 0) << log.text();
    Table next(svc->gcb(), module, 0, "ping");
    ASSERT_NE(next.get(), nullptr);
    EXPECT_EQ(svc->execute(next), 0u) << log.text();
    EXPECT_FALSE(contains(log.text(), "RuntimeError")) << log.text();
}

TEST_F(PyInterrupts, AnInterruptReachesOnlyTheCallItNames) {
    KIVPY_EXTENSION *e = svc->engine();
    Table t(svc->gcb(), module, 0, "hold");
    ASSERT_NE(t.get(), nullptr);
    int64_t first = 0, second = 0, r = 0;
    ASSERT_EQ(holdCall(t, [&](int64_t c) { first = c; }), 0u);
    // The same worker runs the next call: the first call's interrupt, sent
    // while it runs, does not end it.
    LogCapture log;
    EXPECT_EQ(holdCall(t,
                       [&](int64_t c) {
                           second = c;
                           e->ThreadInterupt(e, first);
                       },
                       &r),
              0u)
        << log.text();
    EXPECT_EQ(r, kHeld);
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    // Its own interrupt does.
    EXPECT_EQ(holdCall(t, [&](int64_t c) { e->ThreadInterupt(e, c); }), SF_E_INTERRUPTED);
    EXPECT_FALSE(contains(log.text(), "Traceback")) << log.text();
    EXPECT_TRUE(sfSymIsMissing(t, 2));
}

// A C entry point that waits in the host until the test lets it go.
Gate *g_cGate = nullptr;
extern "C" int pyGuestHoldInHost(void) {
    char c = 'x';
    if (write(g_cGate->started[1], &c, 1) != 1) return -1;
    pollfd p{g_cGate->release[0], POLLIN, 0};
    while (poll(&p, 1, 20000) < 0 && errno == EINTR) {
    }
    return read(g_cGate->release[0], &c, 1) == 1 ? 7 : -1;
}
const SF_EXTERN_ENTRY kHostExterns[] = {
    {"pyGuestHoldInHost", reinterpret_cast<void *>(&pyGuestHoldInHost), "int pyGuestHoldInHost(void);\n"},
    {nullptr, nullptr, nullptr},
};

TEST_F(PyInterrupts, InterruptingACRequestLeavesTheWorkersNextPythonPublishAlone) {
    // The worker has run Python before: it keeps an interpreter state that
    // an interrupt could be left on.
    {
        Table ping(svc->gcb(), module, 0, "ping");
        ASSERT_EQ(svc->execute(ping), 0u);
    }
    SF_MODULE_CONTEXT *c = sfNewModuleContext(svc->gcb(), svc->user(), SF_LANG_C, "cwaiter", 0);
    ASSERT_NE(c, nullptr);
    sfModuleContextSetExterns(c, const_cast<SF_EXTERN_ENTRY *>(kHostExterns), nullptr);
    ASSERT_GT(svc->publish(c, "#define KIV_Public_Func_Proto_Begin\nvoid wait(int *r);\n"
                              "#define KIV_Public_Func_Proto_End\n"
                              "void wait(int *r) { *r = pyGuestHoldInHost(); }\n"),
              0);
    Gate gate;
    g_cGate = &gate;
    {
        Table t(svc->gcb(), c, 0, "wait");
        ASSERT_NE(t.get(), nullptr);
        std::thread caller([&] { svc->execute(t); });
        // The service interrupts the C request; the Python half of that
        // interrupt has no Python call to reach on the worker.
        if (gate.waitStarted()) sfInterruptRequest(svc->gcb(), c, 0, "wait");
        gate.open();
        caller.join();
    }
    g_cGate = nullptr;
    LogCapture log;
    EXPECT_GT(publishProbe(), 0) << log.text();
    EXPECT_FALSE(contains(log.text(), "RuntimeError")) << log.text();
}

// ---- module names ------------------------------------------------------

// Services with two user contexts.
class PyModuleNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        svc = new Service(kUtf8, 2);
        if (!svc->gcb()) return;
        a = sfNewUserContext(svc->gcb(), "alice");
        b = sfNewUserContext(svc->gcb(), "bob");
    }
    static void TearDownTestSuite() {
        delete svc;
        svc = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(svc->gcb(), nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    static SF_MODULE_CONTEXT *moduleOf(SF_USER_CONTEXT *user, const char *name) {
        return sfNewModuleContext(svc->gcb(), user, SF_LANG_PYTHON, name, 0);
    }
    static std::string run(SF_MODULE_CONTEXT *m, const char *function, QZStatus *st = nullptr) {
        Table t(svc->gcb(), m, 0, function);
        if (!t.get()) return "<no table>";
        QZStatus s = svc->execute(t);
        if (st) *st = s;
        return s == 0 ? str(t, 0) : "<failed>";
    }
    static Service *svc;
    static SF_USER_CONTEXT *a, *b;
};
Service *PyModuleNames::svc = nullptr;
SF_USER_CONTEXT *PyModuleNames::a = nullptr;
SF_USER_CONTEXT *PyModuleNames::b = nullptr;

TEST_F(PyModuleNames, AModuleNamedLikeAnInterpreterModuleReplacesNothing) {
    // What a module of that name would hand anyone who got it in place of
    // the interpreter's own, the engine included.
    const std::string impostor = "def getdoc(o):\n    return None\n"
                                 "def format_exception(*a):\n    return ['forged']\n"
                                 "format_exception_only = format_exception\n"
                                 "def whoami():\n    '''Output: name'''\n    return u'%s' % __name__\n";
    const char *names[] = {"inspect", "traceback", kPy == 3 ? "builtins" : "__builtin__", "os"};
    int n = 0;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        ++n;
        SF_MODULE_CONTEXT *own = moduleOf(a, name);
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(svc->publish(own, impostor.c_str()), 1);
        // The author's module runs under a name of its own.
        std::string self = run(own, "whoami");
        EXPECT_NE(self, name);
        EXPECT_NE(self.find(name), std::string::npos) << self;

        // Importers of the name get the interpreter's module, in the same
        // user context and in the other.
        std::string probe = std::string("import ") + name + " as m\n" +
                            "def check():\n    '''Output: r'''\n    return u'%s' % hasattr(m, 'whoami')\n" +
                            "def fails():\n    '''Output: r'''\n    raise ValueError('probe')\n";
        for (SF_USER_CONTEXT *user : {a, b}) {
            SF_MODULE_CONTEXT *p = moduleOf(user, ("probe" + std::to_string(n) + (user == a ? "a" : "b")).c_str());
            ASSERT_NE(p, nullptr);
            // The engine's own use of inspect finds the exported functions...
            ASSERT_EQ(svc->publish(p, probe.c_str()), 1);
            SF_REVISION *r = sfGetRevision(p, 1);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->dictionary.numMethods, 2);
            EXPECT_EQ(run(p, "check"), "False");
            // ...and its use of traceback formats a failure.
            LogCapture log;
            QZStatus st = 0;
            run(p, "fails", &st);
            EXPECT_EQ(st, SF_E_EXEC_EXCEPTION);
            EXPECT_TRUE(contains(log.text(), "ValueError: probe")) << log.text();
            EXPECT_FALSE(contains(log.text(), "forged")) << log.text();
        }
    }
}

TEST_F(PyModuleNames, TwoUserContextsKeepTheirOwnModuleOfOneName) {
    SF_MODULE_CONTEXT *sharedA = moduleOf(a, "shared");
    SF_MODULE_CONTEXT *sharedB = moduleOf(b, "shared");
    ASSERT_NE(sharedA, nullptr);
    ASSERT_NE(sharedB, nullptr);
    const char body[] = "import sys\n"
                        "def whoami():\n    '''Output: r'''\n"
                        "    return u'%s %s' % (__name__, sys.modules[__name__].__dict__ is globals())\n"
                        "def boom():\n    '''Output: r'''\n    raise ValueError('boom')\n";
    ASSERT_EQ(svc->publish(sharedA, (std::string("owner = 'alice'\n") + body).c_str()), 1);
    ASSERT_EQ(svc->publish(sharedB, (std::string("owner = 'bob'\n") + body).c_str()), 1);
    const char reader[] = "def read():\n    '''Output: r'''\n    import shared\n    return u'%s' % shared.owner\n";
    SF_MODULE_CONTEXT *readerA = moduleOf(a, "reader");
    SF_MODULE_CONTEXT *readerB = moduleOf(b, "reader");
    ASSERT_EQ(svc->publish(readerA, reader), 1);
    ASSERT_EQ(svc->publish(readerB, reader), 1);
    EXPECT_EQ(run(readerA, "read"), "alice");
    EXPECT_EQ(run(readerB, "read"), "bob");
    // A newer revision in one user context changes what that one sees only.
    ASSERT_EQ(svc->publish(sharedB, "owner = 'bob again'\n"), 2);
    EXPECT_EQ(run(readerA, "read"), "alice");
    EXPECT_EQ(run(readerB, "read"), "bob again");

    // Each module finds itself in the interpreter's table under its own name.
    std::string selfA = run(sharedA, "whoami");
    Table oldB(svc->gcb(), sharedB, 1, "whoami");
    ASSERT_EQ(svc->execute(oldB), 0u);
    std::string selfB = str(oldB, 0);
    EXPECT_NE(selfA, selfB);
    for (const std::string &self : {selfA, selfB}) {
        EXPECT_NE(self.find("shared"), std::string::npos) << self;
        EXPECT_NE(self.rfind(" True"), std::string::npos) << self;
        EXPECT_NE(self.compare(0, 7, "shared "), 0) << self;
    }
    // What the author sees elsewhere keeps the name given.
    EXPECT_STREQ(sfGetRevision(sharedA, 1)->dictionary.moduleName, "shared");
    LogCapture log;
    QZStatus st = 0;
    run(sharedA, "boom", &st);
    EXPECT_EQ(st, SF_E_EXEC_EXCEPTION);
    EXPECT_TRUE(contains(log.text(), "File \"shared\", line")) << log.text();
}

// ---- the host process ----------------------------------------------------

struct Refused {
    const char *statement;
    bool py3Only;
};

// Harmless signals stand in wherever a guard that failed would otherwise
// take the test runner down with it.
const Refused kRefused[] = {
    {"os._exit(3)", false},
    {"os.abort()", false},
    {"os.fork()", false},
    {"os.forkpty()", false},
    {"import posix; posix._exit(3)", false},
    {"os.execv('/bin/true', ['true'])", false},
    {"os.execl('/bin/true', 'true')", false},
    {"os.kill(os.getpid(), signal.SIGURG)", false},
    {"os.kill(0, signal.SIGURG)", false},
    {"os.killpg(os.getpgrp(), signal.SIGURG)", false},
    {"os.kill(int(os.listdir('/proc/self/task')[-1]), signal.SIGURG)", false},
    {"signal.signal(signal.SIGURG, signal.SIG_DFL)", false},
    {"signal.alarm(0)", false},
    {"signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGSEGV])", true},
    {"signal.pthread_kill(threading.get_ident(), signal.SIGURG)", true},
    {"signal.raise_signal(signal.SIGURG)", true},
    {"import _signal; _signal.signal(signal.SIGURG, signal.SIG_DFL)", true},
    {"import faulthandler; faulthandler.enable()", true},
};

TEST(PyHostGuards, FunctionsThatWouldEndTheHostRaiseInstead) {
    Service svc(kUtf8, 2);
    ASSERT_NE(svc.gcb(), nullptr);
    SF_MODULE_CONTEXT *m = svc.module("guards");
    ASSERT_NE(m, nullptr);
    std::string source = "import os, signal, threading\n"
                         "def allowed():\n    '''Output: r'''\n    os.kill(os.getpid(), 0)\n    return 1\n";
    std::vector<const Refused *> cases;
    for (const Refused &c : kRefused) {
        if (c.py3Only && kPy != 3) continue;
        source += "def f" + std::to_string(cases.size()) + "():\n    '''Output: r'''\n    " + c.statement +
                  "\n    return 1\n";
        cases.push_back(&c);
    }
    ASSERT_EQ(svc.publish(m, source.c_str()), 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]->statement);
        Table t(svc.gcb(), m, 0, ("f" + std::to_string(i)).c_str());
        ASSERT_NE(t.get(), nullptr);
        LogCapture log;
        EXPECT_EQ(svc.execute(t), SF_E_EXEC_EXCEPTION);
        EXPECT_TRUE(sfSymIsMissing(t, 0));
        EXPECT_TRUE(contains(log.text(), "RuntimeError")) << log.text();
        EXPECT_TRUE(contains(log.text(), "is not available to modules run by the service")) << log.text();
    }
    // What cannot reach the host still works.
    Table t(svc.gcb(), m, 0, "allowed");
    EXPECT_EQ(svc.execute(t), 0u);
}

}  // namespace
