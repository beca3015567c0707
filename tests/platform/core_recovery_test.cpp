// Exception recovery: a fault under a pushed handler resumes the guarded
// caller with its code, on kernel threads and adopted host threads alike, and
// the thread goes on working (and faulting, and recovering). Without a
// handler the fault keeps its default action.
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>

namespace {

// The recovery block of a guarded call: plain data only, since the resume
// jumps over the frames that hold it.
struct Block {
    sigjmp_buf *resume;
    uint64_t code;
    uint64_t address;
    uint64_t signo;
};

int32_t handler(QZThread *t, void *b, uint64_t code, uint64_t a, uint64_t signo, uint64_t c) {
    auto *blk = static_cast<Block *>(b);
    blk->code = code;
    blk->address = a;
    blk->signo = signo;
    t->qzThreadResume(t, blk->resume, code, a, signo, c, b);
    return 2;
}

volatile int g_zero = 0;
void *g_noAccess;

__attribute__((noinline)) void faultSegv() { *static_cast<volatile int *>(g_noAccess) = 1; }

// No UBSan check here: the division must reach the CPU and trap.
__attribute__((noinline, no_sanitize("undefined"))) void faultDivide() {
    volatile int r = 10 / g_zero;
    (void)r;
}

__attribute__((noinline)) void noFault() {}

// Runs fn under a pushed handler; answers the exception code, 0 when fn
// returned normally, or ~0 when the handler could not be pushed.
__attribute__((noinline)) uint64_t guarded(QZThread *t, void (*fn)(), Block *blk, int *resumeValue) {
    sigjmp_buf jb;
    blk->resume = &jb;
    blk->code = 0;
    void *token = t->qzThreadPushHandler(t, handler, blk, nullptr);
    if (!token) return ~uint64_t(0);
    int v = sigsetjmp(jb, 1);
    if (v == 0) {
        fn();
        t->qzThreadPopHandler(t, token);
        return 0;
    }
    *resumeValue = v;
    t->qzThreadPopHandler(t, token);
    return blk->code;
}

struct Results {
    QZHandle *h;
    uint64_t codes[5];
    uint64_t address;
    int resumeValue;
    int workAfter;
};

uint64_t faultTwiceAndWork(void *p) {
    auto *r = static_cast<Results *>(p);
    QZThread *self = r->h->qzThreadSelf(r->h);
    if (!self) return 1;
    Block blk;
    r->codes[0] = guarded(self, faultSegv, &blk, &r->resumeValue);
    r->address = blk.address;
    r->codes[1] = guarded(self, faultDivide, &blk, &r->resumeValue);
    r->codes[2] = guarded(self, faultSegv, &blk, &r->resumeValue);
    r->codes[3] = guarded(self, noFault, &blk, &r->resumeValue);
    // Everything popped: a push starts from an empty stack again.
    r->codes[4] = self->qzThreadPopHandler(self, &blk) == QZ_E_INVALID ? 0 : 1;
    volatile int sum = 0;
    for (int i = 0; i < 1000; ++i) sum += i;
    r->workAfter = sum;
    return 0;
}

class RecoveryTest : public ::testing::Test {
public:
    void SetUp() override {
        g_noAccess = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(g_noAccess, MAP_FAILED);
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        if (h) qzmkTestDestroy(h);
        if (g_noAccess && g_noAccess != MAP_FAILED) munmap(g_noAccess, 4096);
    }
    void expectRecovered(const Results &r) {
        EXPECT_EQ(r.codes[0], QZ_EXC_ACCESS_VIOLATION);
        EXPECT_EQ(r.address, reinterpret_cast<uint64_t>(g_noAccess));
        EXPECT_EQ(r.codes[1], QZ_EXC_INT_DIVIDE);
        EXPECT_EQ(r.codes[2], QZ_EXC_ACCESS_VIOLATION);
        EXPECT_EQ(r.codes[3], 0u);
        EXPECT_EQ(r.codes[4], 0u);
        EXPECT_NE(r.resumeValue, 0);
        EXPECT_EQ(r.workAfter, 499500);
    }
    QZHandle *h = nullptr;
};

TEST_F(RecoveryTest, KernelThreadRecoversAndWorksOn) {
    QZKernelStats before;
    ASSERT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &before, QZ_REQ_FLAG), QZ_OK);
    QZEvent *exit = h->qzEventCreate(h, nullptr, nullptr, U"exit");
    Results r{h, {}, 0, 0, 0};
    auto main = [](void *p) -> uint64_t { return faultTwiceAndWork(p); };
    QZThread *t = h->qzThreadCreate(h, main, &r, nullptr, exit, 0, nullptr, U"faulty");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(h->fallbackThread->qzThreadWait(h->fallbackThread, 1, &exit, nullptr, 0, 0), QZ_OK);
    expectRecovered(r);
    t->qzThreadDestroy(t);
    exit->qzEventDestroy(exit);
    QZKernelStats after;
    ASSERT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &after, QZ_REQ_FLAG), QZ_OK);
    EXPECT_EQ(after.exceptions - before.exceptions, 3u);
}

TEST_F(RecoveryTest, AdoptedHostThreadRecovers) {
    Results r{h, {}, 0, 0, 0};
    uint64_t rc = 1;
    ASSERT_EQ(h->qzRunOnQZThread(h, faultTwiceAndWork, &r, &rc), QZ_OK);
    EXPECT_EQ(rc, 0u);
    expectRecovered(r);
    // And once more in a second adoption of the same host thread.
    Results again{h, {}, 0, 0, 0};
    ASSERT_EQ(h->qzRunOnQZThread(h, faultTwiceAndWork, &again, &rc), QZ_OK);
    expectRecovered(again);
}

TEST_F(RecoveryTest, HandlersCannotBePushedForOtherThreads) {
    Block blk;
    // A host thread's fallback object guards nothing.
    EXPECT_EQ(h->fallbackThread->qzThreadPushHandler(h->fallbackThread, handler, &blk, nullptr), nullptr);
}

using RecoveryDeathTest = RecoveryTest;

TEST_F(RecoveryDeathTest, FaultWithoutHandlerKeepsTheDefaultAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto unguarded = [](void *) -> uint64_t {
        faultSegv();
        return 0;
    };
    EXPECT_DEATH(h->qzRunOnQZThread(h, unguarded, nullptr, nullptr), "");
}

TEST_F(RecoveryDeathTest, HandlerThatDoesNotResumeKeepsTheDefaultAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto lazy = [](void *p) -> uint64_t {
        auto *hh = static_cast<QZHandle *>(p);
        QZThread *self = hh->qzThreadSelf(hh);
        Block blk;
        auto noResume = [](QZThread *, void *, uint64_t, uint64_t, uint64_t, uint64_t) -> int32_t { return 2; };
        self->qzThreadPushHandler(self, noResume, &blk, nullptr);
        faultDivide();
        return 0;
    };
    EXPECT_DEATH(h->qzRunOnQZThread(h, lazy, h, nullptr), "");
}

}  // namespace
