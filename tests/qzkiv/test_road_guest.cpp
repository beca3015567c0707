// Guest code that misbehaves: whatever a C module does or hands back, the
// host stays up, the call answers a status, and the worker serves the next
// call. Loops that never return end by an interrupt or a shutdown; the
// functions that would end or unguard the process end the call instead.
#include "test_road_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace roadt;

// Ends the test program when a test runs past its limit: a hang is what
// several of these tests look for.
class Watchdog {
public:
    explicit Watchdog(int seconds) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> l(m_);
            if (!cv_.wait_for(l, std::chrono::seconds(seconds), [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: the test ran past %d seconds\n", seconds);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Module externs through which guest loops reach the test.
std::atomic<int> g_entered{0};
std::mutex g_hostLock;
SF_GCB *g_guestService = nullptr;
SF_MODULE_CONTEXT *g_inner = nullptr;
std::atomic<QZStatus> g_innerStatus{0};

extern "C" void guestEntered(void) { g_entered.fetch_add(1); }
// Work under a lock of the host's: an interrupt must never leave it held.
extern "C" void guestLocked(int rounds) {
    std::lock_guard<std::mutex> l(g_hostLock);
    for (volatile int i = 0; i < rounds; i = i + 1) {
    }
}
// Runs module inner's spin as a call between modules; answers 1 when that
// call answered the interrupt.
extern "C" int guestCallInner(void) {
    QZThread *self = g_guestService->qzPtr->qzThreadSelf(g_guestService->qzPtr);
    SF_ENV_INT *env = sfGetSfeByThreadHandle(g_guestService, self);
    SFSym_h t = _sfSymCreate(g_guestService, g_inner, 0, const_cast<char *>("spin"), env->threadNdx);
    QZStatus st = xCall(env, env->userCtx, "inner", 0, "spin", t);
    sfSymDestroy(t);
    g_innerStatus = st;
    return st == SF_E_INTERRUPTED ? 1 : 0;
}

const SF_EXTERN_ENTRY kGuestExterns[] = {
    {"guestEntered", reinterpret_cast<void *>(&guestEntered), "void guestEntered(void);\n"},
    {"guestLocked", reinterpret_cast<void *>(&guestLocked), "void guestLocked(int rounds);\n"},
    {"guestCallInner", reinterpret_cast<void *>(&guestCallInner), "int guestCallInner(void);\n"},
    {nullptr, nullptr, nullptr},
};

const char kSpinProtos[] = "void spin(int *rounds);";
const char kSpinBody[] = "void spin(int *rounds) { guestEntered(); for (;;) {} }";

class Guest : public Service {
protected:
    void SetUp() override {
        // Sanitizer builds run several times slower; a hang still ends here.
        watchdog_ = new Watchdog(180);
        g_entered = 0;
        Service::SetUp();
        g_guestService = g_;
    }
    void TearDown() override {
        Service::TearDown();
        g_guestService = nullptr;
        g_inner = nullptr;
        delete watchdog_;
    }

    // A module with the test's externs; its revision number, 0 on failure.
    int32_t publish(SF_MODULE_CONTEXT *m, const char *protos, const char *body) {
        sfModuleContextSetExterns(m, const_cast<SF_EXTERN_ENTRY *>(kGuestExterns), nullptr);
        int32_t n = sfPublish(g_, m, cSource(protos, body).c_str(), "guest");
        EXPECT_GT(n, 0) << messages(m);
        return n > 0 ? n : 0;
    }
    // Publishes protos/body as a module of that name (fn when none) and runs
    // fn with the table's inputs left unset.
    QZStatus run(const char *protos, const char *body, const char *fn, const char *module = nullptr) {
        SF_MODULE_CONTEXT *m = cModule(module ? module : fn);
        if (!m) return QZ_E_INVALID;
        int32_t n = publish(m, protos, body);
        SFSym_h t = sfSymCreate(g_, m, static_cast<uint32_t>(n), const_cast<char *>(fn));
        EXPECT_NE(t, nullptr);
        if (!t) return QZ_E_INVALID;
        QZStatus st = sfExecute(t);
        sfSymDestroy(t);
        return st;
    }
    // Waits until guest code has called guestEntered `count` times.
    void waitEntered(int count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (g_entered.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(g_entered.load(), count);
    }
    // A well-behaved call after the bad one: the worker goes on.
    void expectWorkersServe() {
        const char *protos = "void add(const int a, const int b, int *sum);";
        SF_MODULE_CONTEXT *m = cModule("after");
        ASSERT_GT(sfPublish(g_, m, cSource(protos, "void add(const int a, const int b, int *sum) { *sum = a + b; }")
                                       .c_str(),
                            "ok"),
                  0);
        for (int32_t i = 0; i < workers(); ++i) {
            SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("add"));
            ASSERT_NE(t, nullptr);
            sfSymSetInt(t, 0, 2);
            sfSymSetInt(t, 1, 3);
            EXPECT_EQ(sfExecute(t), QZ_OK);
            int32_t sum = 0;
            EXPECT_EQ(sfSymGetInt(t, 2, &sum), 0);
            EXPECT_EQ(sum, 5);
            sfSymDestroy(t);
        }
    }
    uint32_t kernelThreads() {
        QZKernelStats s{};
        QZHandle *h = k_.get();
        EXPECT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &s, QZ_REQ_FLAG), QZ_OK);
        return s.threads;
    }

    Watchdog *watchdog_ = nullptr;
};

// What a routine leaves in its outputs is read back under the guard.
TEST_F(Guest, BadOutputsAnswerTheExceptionStatus) {
    struct Case {
        const char *fn;
        const char *protos;
        const char *body;
    } cases[] = {
        {"badText", "void badText(char **out);", "void badText(char **out) { *out = (char *)16; }"},
        {"badInts", "void badInts(int **out, int *n);",
         "void badInts(int **out, int *n) { *out = (int *)16; *n = 4; }"},
        // A count that runs past the end of readable memory: into a page
        // nobody may read, and not into some other module's data, where an
        // address sanitizer would see an overflow before any fault.
        {"badCount", "void badCount(int **out, int *n);",
         "#include <sys/mman.h>\n"
         "void badCount(int **out, int *n) {\n"
         "    char *p = mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);\n"
         "    mprotect(p + 4096, 4096, PROT_NONE);\n"
         "    *out = (int *)(p + 4096 - 16); *n = 100000000;\n"
         "}"},
        {"badTexts", "void badTexts(char ***out, int *n);",
         "static char *texts[2] = {(char *)8, (char *)16};\n"
         "void badTexts(char ***out, int *n) { *out = texts; *n = 2; }"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.protos, c.body, c.fn), SF_E_EXEC_EXCEPTION) << c.fn;
    }
    expectWorkersServe();
}

// A loop that never checks anything ends with the interrupt, more than once
// on the same worker.
TEST_F(Guest, AnInterruptEndsALoopThatNeverReturns) {
    SF_MODULE_CONTEXT *m = cModule("spinner");
    int32_t n = publish(m, kSpinProtos, kSpinBody);
    ASSERT_GT(n, 0);
    int32_t worker = sfBorrowTransactionThread(g_);
    ASSERT_GE(worker, 0);
    for (int round = 1; round <= 3; ++round) {
        SFSym_h t = _sfSymCreate(g_, m, n, const_cast<char *>("spin"), worker);
        ASSERT_NE(t, nullptr);
        std::atomic<QZStatus> status{1};
        std::thread host([&] { status = sfExecute(t); });
        waitEntered(round);
        EXPECT_EQ(sfInterruptRequest(g_, m, n, "spin"), QZ_OK);
        host.join();
        EXPECT_EQ(status.load(), SF_E_INTERRUPTED) << "round " << round;
        sfSymDestroy(t);
    }
    sfReturnTransactionThread(g_, worker);
    expectWorkersServe();
}

// A call between modules that is ended by the interrupt leaves it set, so
// that the caller's own loop after it ends too.
TEST_F(Guest, AnInterruptEndsTheCallerOfAnEndedCallBetweenModules) {
    g_inner = cModule("inner");
    ASSERT_GT(publish(g_inner, kSpinProtos, kSpinBody), 0);
    ASSERT_EQ(sfRegisterModuleName(g_, g_inner, "inner"), QZ_OK);
    SF_MODULE_CONTEXT *outer = cModule("outer");
    int32_t n = publish(outer, "void outer(int *ended);",
                        "void outer(int *ended) { *ended = guestCallInner(); guestEntered(); for (;;) {} }");
    ASSERT_GT(n, 0);
    SFSym_h t = sfSymCreate(g_, outer, static_cast<uint32_t>(n), const_cast<char *>("outer"));
    ASSERT_NE(t, nullptr);
    std::atomic<QZStatus> status{1};
    std::thread host([&] { status = sfExecute(t); });
    waitEntered(1);
    EXPECT_EQ(sfInterruptRequest(g_, outer, n, "outer"), QZ_OK);
    host.join();
    EXPECT_EQ(g_innerStatus.load(), SF_E_INTERRUPTED);
    EXPECT_EQ(g_entered.load(), 2);  // the caller went on after the call between modules
    EXPECT_EQ(status.load(), SF_E_INTERRUPTED);
    sfSymDestroy(t);
    expectWorkersServe();
}

// A loop that spends most of its time under locks of the C library (rand)
// and of the host: the interrupt ends it only at an instruction of its own,
// so no lock is left held, and the worker and the host go on taking them.
// (What guest code allocates it loses when it is ended, as with a fault.)
TEST_F(Guest, AnInterruptNeverLeavesTheLibraryOrTheHostMidWay) {
    const char *protos = "void busy(int *rounds);\nvoid once(int *ok);";
    const char *body =
        "#include <stdlib.h>\n"
        "void busy(int *rounds) {\n"
        "    int k = 0;\n"
        "    guestEntered();\n"
        "    for (;;) {\n"
        "        k += rand() & 1;\n"
        "        guestLocked(200);\n"
        "        for (volatile int i = 0; i < 20; i = i + 1) {}\n"
        "        *rounds = ++k;\n"
        "    }\n"
        "}\n"
        "void once(int *ok) {\n"
        "    rand();\n"
        "    guestLocked(1);\n"
        "    *ok = 1;\n"
        "}\n";
    SF_MODULE_CONTEXT *m = cModule("busy");
    int32_t n = publish(m, protos, body);
    ASSERT_GT(n, 0);
    int32_t worker = sfBorrowTransactionThread(g_);
    ASSERT_GE(worker, 0);
    for (int round = 1; round <= 5; ++round) {
        SFSym_h t = _sfSymCreate(g_, m, n, const_cast<char *>("busy"), worker);
        ASSERT_NE(t, nullptr);
        std::atomic<QZStatus> status{1};
        std::thread host([&] { status = sfExecute(t); });
        waitEntered(round);
        // Let it run through the library and the lock many times first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(sfInterruptRequest(g_, m, n, "busy"), QZ_OK);
        host.join();
        EXPECT_EQ(status.load(), SF_E_INTERRUPTED) << "round " << round;
        sfSymDestroy(t);
        ASSERT_TRUE(g_hostLock.try_lock()) << "round " << round;
        g_hostLock.unlock();
    }
    sfReturnTransactionThread(g_, worker);
    // The worker that was interrupted, and every other, takes them again.
    for (int32_t i = 0; i < workers(); ++i) {
        SFSym_h t = _sfSymCreate(g_, m, n, const_cast<char *>("once"), i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sfExecute(t), QZ_OK);
        int32_t ok = 0;
        EXPECT_EQ(sfSymGetInt(t, 0, &ok), 0);
        EXPECT_EQ(ok, 1);
        sfSymDestroy(t);
    }
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i)
        hosts.emplace_back([] {
            for (int j = 0; j < 100; ++j) std::rand();
        });
    for (std::thread &h : hosts) h.join();
    expectWorkersServe();
}

// Shutdown interrupts a worker that spins in generated code: the worker
// ends within the grace period and no thread of the service is left.
TEST_F(Guest, AShutdownEndsALoopThatNeverReturns) {
    ASSERT_EQ(sfShutdown(g_), QZ_OK);
    g_ = nullptr;
    uint32_t before = kernelThreads();
    StartArgs a;
    a.workers = 2;
    a.grace = 5;  // the shortest there is
    g_ = start(k_.get(), a);
    ASSERT_NE(g_, nullptr);
    g_guestService = g_;
    ctx_ = sfNewUserContext(g_, "guest");
    ASSERT_NE(ctx_, nullptr);
    SF_MODULE_CONTEXT *m = cModule("spinner");
    int32_t n = publish(m, kSpinProtos, kSpinBody);
    ASSERT_GT(n, 0);
    SFSym_h t = sfSymCreate(g_, m, static_cast<uint32_t>(n), const_cast<char *>("spin"));
    ASSERT_NE(t, nullptr);
    // Handed to its worker as an execution would be, but with no host
    // thread waiting inside the service while it shuts down. The table goes
    // with the worker's pool.
    SF_ENV_INT *env = nullptr;
    int32_t index = -1;
    WorkerSlot *w = nullptr;
    uint8_t borrowed = 0;
    ASSERT_EQ(sfSymGetThreadInfo(t, &env, &index, &w, &borrowed), QZ_OK);
    w->workEvent->qzEventPost(w->workEvent, 0);
    waitEntered(1);
    EXPECT_EQ(sfShutdown(g_), QZ_OK);  // not SF_W_WORKERS_STUCK
    g_ = nullptr;
    EXPECT_EQ(kernelThreads(), before);
}

// The functions that would end the process, leave or copy it, or change or
// send signals end the call with a status of their own instead.
TEST_F(Guest, FunctionsThatWouldEndOrUnguardTheHostEndTheCall) {
    struct Case {
        const char *function;
        const QZChar *logged;
        const char *body;  // of "void f(int *out)"
    } cases[] = {
        {"abort", U"abort", "#include <stdlib.h>\nvoid f(int *out) { *out = 1; abort(); }"},
        {"exit", U"exit", "#include <stdlib.h>\nvoid f(int *out) { exit(3); }"},
        {"_exit", U"_exit", "#include <unistd.h>\nvoid f(int *out) { _exit(3); }"},
        {"_Exit", U"_Exit", "#include <stdlib.h>\nvoid f(int *out) { _Exit(3); }"},
        {"quick_exit", U"quick_exit", "void quick_exit(int);\nvoid f(int *out) { quick_exit(3); }"},
        {"pthread_exit", U"pthread_exit", "#include <pthread.h>\nvoid f(int *out) { pthread_exit(0); }"},
        {"assert", U"__assert_fail", "#include <assert.h>\nvoid f(int *out) { assert(out == 0); }"},
        {"atexit", U"atexit", "#include <stdlib.h>\nstatic void hook(void) {}\nvoid f(int *out) { atexit(hook); }"},
        {"at_quick_exit", U"at_quick_exit",
         "int at_quick_exit(void (*)(void));\nstatic void hook(void) {}\nvoid f(int *out) { at_quick_exit(hook); }"},
        {"on_exit", U"on_exit",
         "int on_exit(void (*)(int, void *), void *);\nstatic void hook(int s, void *a) {}\n"
         "void f(int *out) { on_exit(hook, 0); }"},
        {"fork", U"fork", "#include <unistd.h>\nvoid f(int *out) { *out = fork(); }"},
        {"vfork", U"vfork", "int vfork(void);\nvoid f(int *out) { *out = vfork(); }"},
        {"daemon", U"daemon", "int daemon(int, int);\nvoid f(int *out) { *out = daemon(1, 1); }"},
        {"signal", U"signal", "#include <signal.h>\nvoid f(int *out) { signal(SIGSEGV, SIG_IGN); }"},
        {"bsd_signal", U"bsd_signal",
         "typedef void (*h_t)(int);\nh_t bsd_signal(int, h_t);\nvoid f(int *out) { bsd_signal(11, (h_t)1); }"},
        {"sysv_signal", U"sysv_signal",
         "typedef void (*h_t)(int);\nh_t sysv_signal(int, h_t);\nvoid f(int *out) { sysv_signal(11, (h_t)1); }"},
        {"sigaction", U"sigaction",
         "#include <signal.h>\n#include <string.h>\n"
         "void f(int *out) { struct sigaction sa; memset(&sa, 0, sizeof sa); sa.sa_handler = SIG_IGN;\n"
         "  *out = sigaction(SIGSEGV, &sa, 0); }"},
        {"sigprocmask", U"sigprocmask",
         "#include <signal.h>\n"
         "void f(int *out) { sigset_t all; sigfillset(&all); *out = sigprocmask(SIG_BLOCK, &all, 0); }"},
        {"pthread_sigmask", U"pthread_sigmask",
         "#include <signal.h>\n#include <pthread.h>\n"
         "void f(int *out) { sigset_t all; sigfillset(&all); *out = pthread_sigmask(SIG_BLOCK, &all, 0); }"},
        {"sigaltstack", U"sigaltstack",
         "#include <signal.h>\n#include <string.h>\n"
         "void f(int *out) { stack_t st; memset(&st, 0, sizeof st); st.ss_flags = SS_DISABLE;\n"
         "  *out = sigaltstack(&st, 0); }"},
        // Signal 0 sends nothing, should a binding ever be missing.
        {"raise", U"raise", "#include <signal.h>\nvoid f(int *out) { *out = raise(0); }"},
        {"kill", U"kill", "#include <signal.h>\n#include <unistd.h>\nvoid f(int *out) { *out = kill(getpid(), 0); }"},
        {"killpg", U"killpg",
         "#include <signal.h>\n#include <unistd.h>\nvoid f(int *out) { *out = killpg(getpgrp(), 0); }"},
        {"tgkill", U"tgkill",
         "#include <unistd.h>\nint tgkill(int, int, int);\nvoid f(int *out) { *out = tgkill(getpid(), getpid(), 0); }"},
        {"sigqueue", U"sigqueue",
         "#include <signal.h>\n#include <unistd.h>\n"
         "void f(int *out) { union sigval v; v.sival_int = 0; *out = sigqueue(getpid(), 0, v); }"},
        {"pthread_kill", U"pthread_kill",
         "#include <signal.h>\n#include <pthread.h>\nvoid f(int *out) { *out = pthread_kill(pthread_self(), 0); }"},
    };
    int number = 0;
    for (const Case &c : cases) {
        LogCapture log;
        // Module names compare without regard to case: _exit and _Exit clash.
        std::string module = "case" + std::to_string(++number);
        EXPECT_EQ(run("void f(int *out);", c.body, "f", module.c_str()), SF_E_GUEST_ENDED) << c.function;
        std::string expected = rendered(g_, SF_E_GUEST_ENDED, c.logged);
        EXPECT_NE(log.text().find(expected), std::string::npos) << c.function << ": " << log.text();
    }
    // Recovery is still in place: a fault is still an exception status.
    EXPECT_EQ(run("void crash(int *out);", "void crash(int *out) { volatile int *p = 0; *out = *p; }", "crash"),
              SF_E_EXEC_EXCEPTION);
    expectWorkersServe();
}

}  // namespace
