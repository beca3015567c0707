// Kernel locks and events: recursion, shared mode, busy answers, waits for
// any or all events, timeouts, fired counts, posts that come before the wait,
// interrupts that must not end a wait, hand-offs between more threads than
// there are CPUs, and a kernel thread that shares its CPU with the thread
// it trades hand-offs with.
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

class SyncTest : public ::testing::Test {
public:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        for (QZEvent *e : events) e->qzEventDestroy(e);
        qzmkTestDestroy(h);
    }
    QZEvent *event() {
        QZEvent *e = h->qzEventCreate(h, nullptr, nullptr, U"e");
        EXPECT_NE(e, nullptr);
        events.push_back(e);
        return e;
    }
    // Waits on the calling thread the way qzWait does for a host thread.
    QZStatus wait(std::vector<QZEvent *> evs, bool all, uint32_t timeoutMs, uint64_t *fired = nullptr) {
        QZThread *t = h->qzThreadSelf(h);
        if (!t) t = h->fallbackThread;
        return t->qzThreadWait(t, evs.size(), evs.data(), fired, all, timeoutMs);
    }
    QZHandle *h = nullptr;
    std::vector<QZEvent *> events;
};

// Runs fn on another OS thread and answers its result.
template <typename F>
auto onOtherThread(F fn) {
    decltype(fn()) r{};
    std::thread([&] { r = fn(); }).join();
    return r;
}

TEST_F(SyncTest, ExclusiveLockIsRecursiveForItsHolder) {
    QZLock *l = h->qzLockCreate(h, nullptr, nullptr, U"lock");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->qzLockAcquire(l, 1, 1), QZ_OK);
    ASSERT_EQ(l->qzLockAcquire(l, 1, 1), QZ_OK);
    ASSERT_EQ(l->qzLockAcquire(l, 0, 1), QZ_OK);  // the holder may also ask for shared
    auto tryOther = [l](uint32_t exclusive) { return onOtherThread([=] { return l->qzLockAcquire(l, exclusive, 0); }); };
    EXPECT_EQ(tryOther(1), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(tryOther(0), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(l->qzLockRelease(l), QZ_OK);
    EXPECT_EQ(l->qzLockRelease(l), QZ_OK);
    EXPECT_EQ(tryOther(1), QZ_E_NOT_AVAILABLE);  // still held once
    EXPECT_EQ(l->qzLockRelease(l), QZ_OK);
    EXPECT_EQ(l->qzLockRelease(l), QZ_E_INVALID);  // not held any more
    // Free now: another thread takes it (and leaves it held)...
    EXPECT_EQ(tryOther(1), QZ_OK);
    // ...so it is busy for us, until that holder would release it.
    EXPECT_EQ(l->qzLockAcquire(l, 1, 0), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(l->qzLockDestroy(l), QZ_OK);
}

TEST_F(SyncTest, SharedHoldersExcludeWriters) {
    QZLock *l = h->qzLockCreate(h, nullptr, nullptr, U"rw");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->qzLockAcquire(l, 0, 1), QZ_OK);
    // A second reader gets in, a writer does not.
    EXPECT_EQ(onOtherThread([l] {
                  QZStatus s = l->qzLockAcquire(l, 0, 0);
                  if (s == QZ_OK) s = l->qzLockRelease(l);
                  return s;
              }),
              QZ_OK);
    EXPECT_EQ(onOtherThread([l] { return l->qzLockAcquire(l, 1, 0); }), QZ_E_NOT_AVAILABLE);

    // A waiting writer gets the lock once the last reader leaves.
    std::atomic<int> writerHas{0};
    std::thread writer([&] {
        if (l->qzLockAcquire(l, 1, 1) == QZ_OK) {
            writerHas = 1;
            l->qzLockRelease(l);
        }
    });
    EXPECT_EQ(writerHas.load(), 0);
    EXPECT_EQ(l->qzLockRelease(l), QZ_OK);
    writer.join();
    EXPECT_EQ(writerHas.load(), 1);
    EXPECT_EQ(l->qzLockDestroy(l), QZ_OK);
}

TEST_F(SyncTest, LockCountsStayExactUnderContention) {
    QZLock *l = h->qzLockCreate(h, nullptr, nullptr, U"counter");
    ASSERT_NE(l, nullptr);
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                bool exclusive = (i + t) % 4 != 0;
                l->qzLockAcquire(l, exclusive ? 1 : 0, 1);
                if (exclusive) {
                    l->qzLockAcquire(l, 1, 1);  // recursion inside
                    ++counter;
                    l->qzLockRelease(l);
                } else {
                    volatile int64_t seen = counter;
                    (void)seen;
                }
                l->qzLockRelease(l);
            }
        });
    }
    for (auto &t : threads) t.join();
    int64_t expected = 0;
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 3000; ++i) expected += (i + t) % 4 != 0;
    EXPECT_EQ(counter, expected);
    EXPECT_EQ(l->qzLockDestroy(l), QZ_OK);
}

TEST_F(SyncTest, EventCarriesStatusAndResets) {
    QZEvent *e = event();
    QZStatus st = 123;
    EXPECT_EQ(e->qzEventTest(e, &st), 0);
    EXPECT_EQ(st, 123u);  // untouched while not posted
    EXPECT_EQ(e->qzEventPost(e, 0x803fc009u), QZ_OK);
    EXPECT_EQ(e->qzEventTest(e, &st), 1);
    EXPECT_EQ(st, 0x803fc009u);
    EXPECT_EQ(e->qzEventTest(e, nullptr), 1);  // testing does not consume
    EXPECT_EQ(e->qzEventReset(e), QZ_OK);
    EXPECT_EQ(e->qzEventTest(e, &st), 0);
}

TEST_F(SyncTest, PostBeforeWaitIsNotLost) {
    QZEvent *e = event();
    e->qzEventPost(e, 7);
    uint64_t fired = 0;
    EXPECT_EQ(wait({e}, false, 0, &fired), QZ_OK);
    EXPECT_EQ(fired, 1u);
    // Manual reset: it stays posted for the next wait too.
    EXPECT_EQ(wait({e}, true, 0, &fired), QZ_OK);
}

TEST_F(SyncTest, WaitAnyWaitAllTimeoutAndFiredCount) {
    QZEvent *a = event(), *b = event(), *c = event();
    uint64_t fired = 99;
    // Nothing posted: both kinds time out and report no event.
    EXPECT_EQ(wait({a, b, c}, false, 20, &fired), QZ_E_TIMEOUT);
    EXPECT_EQ(fired, 0u);
    b->qzEventPost(b, 0);
    EXPECT_EQ(wait({a, b, c}, false, 20, &fired), QZ_OK);
    EXPECT_EQ(fired, 1u);
    EXPECT_EQ(wait({a, b, c}, true, 20, &fired), QZ_E_TIMEOUT);
    EXPECT_EQ(fired, 1u);
    c->qzEventPost(c, 0);
    EXPECT_EQ(wait({a, b, c}, false, 0, &fired), QZ_OK);
    EXPECT_EQ(fired, 2u);

    // Wait-all sleeps until the last one arrives from another thread.
    std::thread poster([a] { a->qzEventPost(a, 5); });
    EXPECT_EQ(wait({a, b, c}, true, 0, &fired), QZ_OK);
    EXPECT_EQ(fired, 3u);
    poster.join();

    // Bad arguments.
    QZThread *t = h->fallbackThread;
    EXPECT_EQ(t->qzThreadWait(t, 0, nullptr, &fired, 0, 0), QZ_E_INVALID);
    QZEvent *withNull[2] = {a, nullptr};
    EXPECT_EQ(t->qzThreadWait(t, 2, withNull, &fired, 0, 0), QZ_E_INVALID);
}

TEST_F(SyncTest, ManyEventsAndManyWaiters) {
    // More events than fit the waiter's inline table.
    std::vector<QZEvent *> evs;
    for (int i = 0; i < 20; ++i) evs.push_back(event());
    std::thread poster([&] {
        for (QZEvent *e : evs) e->qzEventPost(e, 0);
    });
    uint64_t fired = 0;
    EXPECT_EQ(wait(evs, true, 0, &fired), QZ_OK);
    EXPECT_EQ(fired, 20u);
    poster.join();

    // One post wakes every waiter.
    QZEvent *go = event();
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i)
        waiters.emplace_back([&] {
            if (wait({go}, false, 0) == QZ_OK) ++woken;
        });
    go->qzEventPost(go, 0);
    for (auto &w : waiters) w.join();
    EXPECT_EQ(woken.load(), 8);
}

TEST_F(SyncTest, InterruptDoesNotEndAWait) {
    QZEvent *never = event(), *go = event(), *entry = event(), *exit = event(), *waiting = event();
    struct Ctx {
        SyncTest *self;
        QZEvent *never, *go, *waiting;
        QZStatus timedResult;
        QZStatus goStatus;
        QZBoolean goPosted;
    } ctx{this, never, go, waiting, 0, 0, 0};
    auto main = [](void *p) -> uint64_t {
        auto *c = static_cast<Ctx *>(p);
        c->waiting->qzEventPost(c->waiting, 0);
        // Nobody posts "never": only the timeout may end this wait.
        c->timedResult = c->self->wait({c->never}, false, 300);
        c->self->wait({c->go}, false, 0);
        c->goPosted = c->go->qzEventTest(c->go, &c->goStatus);
        return 0;
    };
    QZThread *t = h->qzThreadCreate(h, main, &ctx, entry, exit, 0, nullptr, U"interrupted");
    ASSERT_NE(t, nullptr);
    entry->qzEventPost(entry, 0);
    ASSERT_EQ(wait({waiting}, false, 0), QZ_OK);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t->qzThreadInterrupt(t, 0, 0), QZ_OK);
    // The interrupts fell on the first wait; the second must still see "go".
    go->qzEventPost(go, 42);
    ASSERT_EQ(wait({exit}, false, 0), QZ_OK);
    EXPECT_EQ(ctx.timedResult, QZ_E_TIMEOUT);
    EXPECT_EQ(ctx.goPosted, 1);
    EXPECT_EQ(ctx.goStatus, 42u);
    EXPECT_EQ(t->qzThreadIsInterrupted(t), 1);
    EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);
}

TEST_F(SyncTest, PingPongLosesNoWakeUp) {
    QZEvent *ping = event(), *pong = event(), *entry = event(), *exit = event();
    constexpr int kRounds = 20000;
    struct Ctx {
        QZEvent *ping, *pong;
        QZHandle *h;
    } ctx{ping, pong, h};
    auto main = [](void *p) -> uint64_t {
        auto *c = static_cast<Ctx *>(p);
        QZThread *self = c->h->qzThreadSelf(c->h);
        for (int i = 0; i < kRounds; ++i) {
            if (self->qzThreadWait(self, 1, &c->ping, nullptr, 0, 0) != QZ_OK) return 1;
            c->ping->qzEventReset(c->ping);
            c->pong->qzEventPost(c->pong, static_cast<QZStatus>(i));
        }
        return 0;
    };
    QZThread *t = h->qzThreadCreate(h, main, &ctx, entry, exit, 0, nullptr, U"pong");
    ASSERT_NE(t, nullptr);
    entry->qzEventPost(entry, 0);
    for (int i = 0; i < kRounds; ++i) {
        ping->qzEventPost(ping, 0);
        ASSERT_EQ(wait({pong}, false, 0), QZ_OK);
        QZStatus st = 0;
        ASSERT_EQ(pong->qzEventTest(pong, &st), 1);
        ASSERT_EQ(st, static_cast<QZStatus>(i));
        pong->qzEventReset(pong);
    }
    ASSERT_EQ(wait({exit}, false, 0), QZ_OK);
    EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);
}

// Pairs of threads handing a number to and fro, more of them than CPUs, so
// that some waits finish in the short spin, some in the long one, some
// yielding (more waiters than long spinners allowed) and some asleep; the
// answering side varies how long it takes, so that posts land in each of
// those and on the change from one to the next. Every hand-off must arrive
// with its own status, whether the waiter wants any or all of its events; a
// lost wake-up leaves a pair waiting for ever.
TEST_F(SyncTest, HandOffsBetweenMoreThreadsThanCpusLoseNoWakeUp) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int pairs = 2 * CPU_COUNT(&set) + 1;
    constexpr int kRounds = 3000;
    struct Pair {
        QZEvent *work, *term, *done, *alsoDone;
        bool all;  // the asker waits for both done events, else for either
        std::atomic<int> wrong{0};
    };
    std::vector<Pair> ps(pairs);
    for (int p = 0; p < pairs; ++p) {
        ps[p].work = event();
        ps[p].term = event();
        ps[p].done = event();
        ps[p].alsoDone = event();
        ps[p].all = p % 2 == 1;
    }
    // How long the answer takes: at once, a few yields (about as long as
    // the short spin), or a sleep (longer than every spin).
    auto delay = [](int round) {
        if (round % 16 == 15) std::this_thread::sleep_for(std::chrono::microseconds(200));
        else if (round % 4 == 3)
            for (int i = 0; i < 3; ++i) std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (int p = 0; p < pairs; ++p) {
        threads.emplace_back([&, p] {
            Pair &x = ps[p];
            for (;;) {
                if (wait({x.work, x.term}, false, 0) != QZ_OK) ++x.wrong;
                QZStatus st = 0;
                if (!x.work->qzEventTest(x.work, &st)) break;  // only term was posted
                x.work->qzEventReset(x.work);
                delay(static_cast<int>(st) + p);
                if (x.all) {
                    // The halves of a wait-for-all come apart.
                    x.alsoDone->qzEventPost(x.alsoDone, st);
                    delay(static_cast<int>(st) + 5);
                }
                x.done->qzEventPost(x.done, st);
            }
        });
        threads.emplace_back([&, p] {
            Pair &x = ps[p];
            for (int i = 1; i <= kRounds; ++i) {
                x.work->qzEventPost(x.work, static_cast<QZStatus>(i));
                std::vector<QZEvent *> evs{x.done};
                if (x.all) evs.push_back(x.alsoDone);
                uint64_t fired = 0;
                if (wait(evs, x.all, 0, &fired) != QZ_OK || fired != evs.size()) ++x.wrong;
                QZStatus st = 0;
                if (!x.done->qzEventTest(x.done, &st) || st != static_cast<QZStatus>(i)) ++x.wrong;
                x.done->qzEventReset(x.done);
                x.alsoDone->qzEventReset(x.alsoDone);
            }
            x.term->qzEventPost(x.term, 0);
        });
    }
    for (auto &t : threads) t.join();
    for (int p = 0; p < pairs; ++p) EXPECT_EQ(ps[p].wrong.load(), 0) << "pair " << p;
}

// A kernel thread and a host thread held on one CPU trade hand-offs while a
// second CPU is kept busy, so that the scheduler has no idle CPU to give the
// kernel thread: when its mask allows, it steps off to the second CPU on its
// own. Every hand-off must still arrive with its own status, and the kernel
// thread's affinity mask must be what it was, whether or not it had another
// CPU to go to.
TEST_F(SyncTest, KernelThreadSharingItsPartnersCpuKeepsItsMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one CPU";
    int cpu = 0, other = 0;
    while (!CPU_ISSET(cpu, &all)) ++cpu;
    for (other = cpu + 1; !CPU_ISSET(other, &all); ++other) {}
    cpu_set_t one, two, busy;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    two = one;
    CPU_SET(other, &two);
    CPU_ZERO(&busy);
    CPU_SET(other, &busy);
    constexpr int kRounds = 2000;
    struct Ctx {
        QZHandle *h;
        QZEvent *ping, *pong;
        cpu_set_t mask;  // the kernel thread's own
        cpu_set_t one;
        bool maskKept;
        int wrong;
    };
    auto main = [](void *p) -> uint64_t {
        auto *c = static_cast<Ctx *>(p);
        QZThread *self = c->h->qzThreadSelf(c->h);
        // Onto the host's CPU first, then free to leave it as the mask says.
        if (sched_setaffinity(0, sizeof c->one, &c->one) != 0 || sched_setaffinity(0, sizeof c->mask, &c->mask) != 0)
            return 1;
        for (int i = 0; i < kRounds; ++i) {
            if (self->qzThreadWait(self, 1, &c->ping, nullptr, 0, 0) != QZ_OK) ++c->wrong;
            QZStatus st = 0;
            if (!c->ping->qzEventTest(c->ping, &st) || st != static_cast<QZStatus>(i)) ++c->wrong;
            c->ping->qzEventReset(c->ping);
            c->pong->qzEventPost(c->pong, st);
        }
        cpu_set_t now;
        c->maskKept = sched_getaffinity(0, sizeof now, &now) == 0 && CPU_EQUAL(&now, &c->mask);
        return 0;
    };
    struct Case {
        const char *what;
        cpu_set_t mask;
    } cases[] = {{"the host's CPU and the busy one", two}, {"the host's CPU only", one}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Ctx ctx{h, event(), event(), k.mask, one, false, 0};
        QZEvent *entry = event(), *exit = event();
        std::atomic<bool> done{false};
        std::thread spinner([&] {
            if (sched_setaffinity(0, sizeof busy, &busy) != 0) return;
            while (!done.load(std::memory_order_relaxed)) {}
        });
        std::thread host([&] {
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            QZThread *t = h->qzThreadCreate(h, main, &ctx, entry, exit, 0, nullptr, U"partner");
            ASSERT_NE(t, nullptr);
            entry->qzEventPost(entry, 0);
            for (int i = 0; i < kRounds; ++i) {
                ctx.ping->qzEventPost(ctx.ping, static_cast<QZStatus>(i));
                ASSERT_EQ(wait({ctx.pong}, false, 0), QZ_OK);
                QZStatus st = 0;
                ASSERT_EQ(ctx.pong->qzEventTest(ctx.pong, &st), 1);
                ASSERT_EQ(st, static_cast<QZStatus>(i));
                ctx.pong->qzEventReset(ctx.pong);
            }
            ASSERT_EQ(wait({exit}, false, 0), QZ_OK);
            EXPECT_EQ(t->qzThreadDestroy(t), QZ_OK);
        });
        host.join();
        done.store(true, std::memory_order_relaxed);
        spinner.join();
        EXPECT_EQ(ctx.wrong, 0);
        EXPECT_TRUE(ctx.maskKept);
    }
}

// Waits spin only when another CPU can run the thread they wait for, and
// the first wait of the process decides. That first waiter may be a host
// thread pinned to one CPU while the rest of the process is not: spinning
// must stay on for everyone. In a fresh process, so that the first wait is
// this one.
TEST(SyncSpinTest, AFirstWaiterPinnedToOneCpuLeavesSpinningOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one CPU";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pinnedFirstWait = [] {
        int limit = -1;
        std::thread pinned([&limit] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            if (sched_setaffinity(0, sizeof one, &one) == 0) limit = qzmkSpinLimit();
        });
        pinned.join();
        std::exit(limit > 0 ? 0 : 1);
    };
    EXPECT_EXIT(pinnedFirstWait(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
