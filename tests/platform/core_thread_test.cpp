// Kernel threads: entry gating, exit events, qzThreadExit, names, destroy of
// a thread still at its gate, interrupts and attention items, and
// run-on-kernel-thread from kernel and host threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Boots a kernel handle for each test and drives its threads through their whole life, from the
// entry gate through main to the exit event and destruction. Most tests hand a created thread a
// context struct on the test's stack, let it run, wait for its exit event and only then read what
// it recorded. That wait matters, since most of the recorded fields are plain and the struct dies
// with the test. The last tests use qzRunOnQZThread instead, which answers after the routine has
// ended, so no exit event is needed.
class ThreadTest : public ::testing::Test {
public:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        // Events go first, while the handle that created them still exists. A test must not
        // destroy an event it got from event(), or this loop would destroy it a second time.
        for (QZEvent *e : events) e->qzEventDestroy(e);
        qzmkTestDestroy(h);
    }
    QZEvent *event() {
        QZEvent *e = h->qzEventCreate(h, nullptr, nullptr, U"e");
        EXPECT_NE(e, nullptr);
        events.push_back(e);
        return e;
    }
    // A timeoutMs of 0 sets no time limit, so a post that never comes hangs the test instead of
    // failing it.
    QZStatus wait(QZEvent *e, uint32_t timeoutMs = 0) {
        QZThread *t = h->qzThreadSelf(h);
        // qzThreadSelf answers null on a host thread such as the test's own, so the handle's
        // fallback thread stands in as the waiter.
        if (!t) t = h->fallbackThread;
        return t->qzThreadWait(t, 1, &e, nullptr, 0, timeoutMs);
    }
    QZHandle *h = nullptr;
    std::vector<QZEvent *> events;
};

// ran is atomic because a test reads it while the gated thread may still be alive. The other
// fields are plain, so read them only after waiting for exit.
struct Probe {
    QZHandle *h;
    std::atomic<int> ran{0};
    QZThread *self = nullptr;
    char name[32] = {};
    int afterExit = 0;
};

TEST_F(ThreadTest, MainWaitsForEntryAndPostsExit) {
    QZEvent *entry = event(), *exit = event();
    Probe probe{h};
    auto main = [](void *p) -> uint64_t {
        auto *pr = static_cast<Probe *>(p);
        pr->ran = 1;
        pr->self = pr->h->qzThreadSelf(pr->h);
        // The buffer is larger than the 16 bytes Linux allows for a thread name, so a shortened
        // name was cut when it was set, not by this read.
        pthread_getname_np(pthread_self(), pr->name, sizeof pr->name);
        return 0;
    };
    QZThread *t = h->qzThreadCreate(h, main, &probe, entry, exit, 0, nullptr, U"A rather long thread name");
    ASSERT_NE(t, nullptr);
    // Without its entry the thread cannot finish, so the exit wait times out.
    EXPECT_EQ(wait(exit, 50), QZ_E_TIMEOUT);
    EXPECT_EQ(probe.ran.load(), 0);
    entry->qzEventPost(entry, 0);
    ASSERT_EQ(wait(exit), QZ_OK);
    // Starts at 1 so that the 0 expected below must have been written by qzEventTest.
    QZStatus st = 1;
    EXPECT_EQ(exit->qzEventTest(exit, &st), 1);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_EQ(probe.self, t);
    EXPECT_STREQ(probe.name, "A rather long t");  // cut to 15 characters
    EXPECT_EQ(h->qzThreadSelf(h), nullptr);      // the test's own thread is foreign
    EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);
}

TEST_F(ThreadTest, ThreadExitEndsMainAndPostsExit) {
    QZEvent *exit = event();
    Probe probe{h};
    auto main = [](void *p) -> uint64_t {
        auto *pr = static_cast<Probe *>(p);
        QZThread *self = pr->h->qzThreadSelf(pr->h);
        pr->ran = 1;
        self->qzThreadExit(self, 3);
        pr->afterExit = 1;  // never reached
        return 0;
    };
    // With a null entry event there is no gate: main starts without a post.
    QZThread *t = h->qzThreadCreate(h, main, &probe, nullptr, exit, 0, nullptr, U"exiter");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(wait(exit), QZ_OK);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_EQ(probe.afterExit, 0);
    EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);
    // On a thread that is not the caller's, exit does nothing.
    h->fallbackThread->qzThreadExit(h->fallbackThread, 0);
}

TEST_F(ThreadTest, DestroyBeforeEntryNeverRunsMain) {
    QZEvent *entry = event(), *exit = event();
    // Counted after the events are made, so that only the thread can change the number. The count
    // is compared straight after the destroy, with no polling, so a gated thread must be gone by
    // the time qzThreadDestroy returns.
    uint64_t live = qzmkLiveObjects();
    Probe probe{h};
    auto main = [](void *p) -> uint64_t {
        static_cast<Probe *>(p)->ran = 1;
        return 0;
    };
    QZThread *t = h->qzThreadCreate(h, main, &probe, entry, exit, 0, nullptr, U"gated");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);
    EXPECT_EQ(probe.ran.load(), 0);
    EXPECT_EQ(qzmkLiveObjects(), live + 0);
    // The fallback thread belongs to the handle: it cannot be destroyed.
    EXPECT_EQ(h->fallbackThread->qzThreadDestroy(h->fallbackThread), QZ_E_INVALID);
}

TEST_F(ThreadTest, DestroyWhileRunningLetsTheThreadFinish) {
    QZEvent *go = event(), *exit = event(), *started = event();
    struct Ctx {
        QZHandle *h;
        QZEvent *go, *started;
    } ctx{h, go, started};
    auto main = [](void *p) -> uint64_t {
        auto *c = static_cast<Ctx *>(p);
        QZThread *self = c->h->qzThreadSelf(c->h);
        c->started->qzEventPost(c->started, 0);
        self->qzThreadWait(self, 1, &c->go, nullptr, 0, 0);
        return 0;
    };
    uint64_t live = qzmkLiveObjects();
    QZThread *t = h->qzThreadCreate(h, main, &ctx, nullptr, exit, 0, nullptr, U"orphan");
    ASSERT_NE(t, nullptr);
    // Makes sure main is already running. Without this wait the destroy could come before main had
    // begun, which is a different case.
    ASSERT_EQ(wait(started), QZ_OK);
    EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);  // detached: it frees itself when main ends
    // Posted only after the destroy, so the thread is still inside main when its object is given
    // up. The count may still be too high once exit is seen, hence the polling at the end, which
    // has no time limit.
    go->qzEventPost(go, 0);
    ASSERT_EQ(wait(exit), QZ_OK);
    // The thread frees its object right after posting exit.
    while (qzmkLiveObjects() != live) std::this_thread::yield();
}

TEST_F(ThreadTest, InterruptBecomesAnAttentionItem) {
    QZEvent *entry = event(), *exit = event(), *interrupted = event();
    QZAttn *attn = h->qzAttnCreate(h, nullptr);
    ASSERT_NE(attn, nullptr);
    EXPECT_EQ(attn->qzAttnEnable(attn, 0, 0), QZ_OK);
    EXPECT_EQ(attn->qzAttnQuery(attn, 0), nullptr);  // foreign thread: nothing
    struct Ctx {
        QZHandle *h;
        QZAttn *attn;
        QZEvent *interrupted;
        // The value -1 means the step was not reached, apart from the real answers 0 and 1. If the
        // ack fails, main returns early and afterAck stays -1, which fails the check for 0.
        int before = -1, flag = -1, afterAck = -1, flagAfterClear = -1;
        void *item = nullptr;
    } ctx{h, attn, interrupted};
    auto main = [](void *p) -> uint64_t {
        auto *c = static_cast<Ctx *>(p);
        QZThread *self = c->h->qzThreadSelf(c->h);
        self->qzThreadWait(self, 1, &c->interrupted, nullptr, 0, 0);
        c->flag = self->qzThreadIsInterrupted(self);
        c->item = c->attn->qzAttnQuery(c->attn, 0);
        c->before = c->item != nullptr;
        // The item and the flag are taken back by separate calls: the ack makes the next query
        // answer null, and qzThreadClearInterrupt brings the flag to 0.
        if (c->attn->qzAttnAck(c->attn, 0, c->item) != QZ_OK) return 1;
        c->afterAck = c->attn->qzAttnQuery(c->attn, 0) != nullptr;
        self->qzThreadClearInterrupt(self);
        c->flagAfterClear = self->qzThreadIsInterrupted(self);
        return 0;
    };
    QZThread *t = h->qzThreadCreate(h, main, &ctx, entry, exit, 0, nullptr, U"attn");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->qzThreadIsInterrupted(t), 0);
    // Sent while the thread is still at its gate, so the interrupt has to be kept until main runs
    // and looks for it. Both posts follow, so main's own wait ends without help.
    EXPECT_EQ(t->qzThreadInterrupt(t, 1, 2), QZ_OK);
    interrupted->qzEventPost(interrupted, 0);
    entry->qzEventPost(entry, 0);
    ASSERT_EQ(wait(exit), QZ_OK);
    EXPECT_EQ(ctx.flag, 1);
    EXPECT_EQ(ctx.before, 1);
    EXPECT_EQ(ctx.afterAck, 0);
    EXPECT_EQ(ctx.flagAfterClear, 0);
    EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);
    EXPECT_EQ(attn->qzAttnDestroy(attn), QZ_OK);
}

struct RunCtx {
    QZHandle *h;
    QZThread *selfInside = nullptr;
    QZThread *nestedSelf = nullptr;
};

uint64_t recordSelf(void *p) {
    auto *c = static_cast<RunCtx *>(p);
    c->selfInside = c->h->qzThreadSelf(c->h);
    return 77;
}

// The result proves that both levels ran: recordSelf answers 77, which lands in r, and adding 1
// gives the 78 the test expects. Had the inner call not written r, the answer would be 1.
uint64_t nested(void *p) {
    auto *c = static_cast<RunCtx *>(p);
    uint64_t r = 0;
    c->nestedSelf = c->h->qzThreadSelf(c->h);
    // Already on a kernel thread: runs inline on the same one.
    c->h->qzRunOnQZThread(c->h, recordSelf, c, &r);
    return r + 1;
}

TEST_F(ThreadTest, RunOnKernelThreadAdoptsHostThreads) {
    RunCtx ctx{h};
    uint64_t result = 0;
    ASSERT_EQ(h->qzRunOnQZThread(h, nested, &ctx, &result), QZ_OK);
    EXPECT_EQ(result, 78u);
    EXPECT_NE(ctx.nestedSelf, nullptr);
    EXPECT_EQ(ctx.selfInside, ctx.nestedSelf);
    EXPECT_EQ(h->qzThreadSelf(h), nullptr);  // restored afterwards

    // qzThreadExit on the adopted thread ends the call, not the host thread.
    auto exiter = [](void *p) -> uint64_t {
        auto *hh = static_cast<QZHandle *>(p);
        QZThread *self = hh->qzThreadSelf(hh);
        self->qzThreadExit(self, 9);
        return 1;
    };
    // Starts at 5 so that the 0 must come from the call. Neither the 9 given to qzThreadExit nor
    // the 1 after it becomes the result.
    result = 5;
    EXPECT_EQ(h->qzRunOnQZThread(h, exiter, h, &result), QZ_OK);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(h->qzThreadSelf(h), nullptr);
}

TEST_F(ThreadTest, EightHostThreadsBlockingOnEachOtherAllFinish) {
    constexpr int kN = 8;
    std::vector<QZEvent *> evs;
    for (int i = 0; i < kN; ++i) evs.push_back(event());
    struct Ctx {
        QZHandle *h;
        QZEvent **evs;
        int index;
        bool ok = false;
    };
    std::vector<Ctx> ctx;
    // The vector is filled before any thread starts and does not grow later, so the &ctx[i]
    // pointers handed to the threads stay valid.
    for (int i = 0; i < kN; ++i) ctx.push_back(Ctx{h, evs.data(), i});
    auto routine = [](void *p) -> uint64_t {
        auto *c = static_cast<Ctx *>(p);
        QZThread *self = c->h->qzThreadSelf(c->h);
        if (!self) return 1;
        // Each one needs every other one to have started.
        c->evs[c->index]->qzEventPost(c->evs[c->index], 0);
        // Waits for all eight events, its own included. If fewer than eight routines could run at
        // once, those already inside would wait for ever and the joins would hang.
        QZStatus s = self->qzThreadWait(self, kN, c->evs, nullptr, 1, 0);
        c->ok = s == QZ_OK;
        return 0;
    };
    std::vector<std::thread> hosts;
    std::vector<QZStatus> status(kN, 1);
    for (int i = 0; i < kN; ++i)
        hosts.emplace_back([&, i] { status[i] = h->qzRunOnQZThread(h, routine, &ctx[i], nullptr); });
    for (auto &t : hosts) t.join();
    for (int i = 0; i < kN; ++i) {
        EXPECT_EQ(status[i], QZ_OK);
        EXPECT_TRUE(ctx[i].ok) << i;
    }
    QZKernelStats s;
    ASSERT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &s, QZ_REQ_FLAG), QZ_OK);
    // A lower bound: the eight calls above must be counted, and a higher total passes too.
    EXPECT_GE(s.runOnThread, static_cast<uint64_t>(kN));
}

}  // namespace
