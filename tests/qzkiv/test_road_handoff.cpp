// Handing requests to workers under a careless host: one table run by two
// threads at once, asks for a worker while holding all, statistics under load.
#include "test_road_support.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace roadt;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_hoEntered{0};
std::atomic<bool> g_hoOpen{false};

// Stops the calling entry point until the test opens the gate; gives up
// after a minute so that a failing test cannot keep a worker for ever.
extern "C" int hoHold(void) {
    g_hoEntered.fetch_add(1);
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!g_hoOpen.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_hoOpen.load() ? 1 : 0;
}

SF_GCB *g_hoService = nullptr;
SF_MODULE_CONTEXT *g_hoModule = nullptr;

// Asks for a table from the code the worker runs: 1 when one was made (and
// destroyed again), 0 when the ask was refused.
extern "C" int hoCreateHere(void) {
    SFSym_h t = sfSymCreate(g_hoService, g_hoModule, 0, const_cast<char *>("add"));
    if (!t) return 0;
    sfSymDestroy(t);
    return 1;
}

const SF_EXTERN_ENTRY kHoExterns[] = {
    {"hoHold", reinterpret_cast<void *>(&hoHold), "int hoHold(void);\n"},
    {"hoCreateHere", reinterpret_cast<void *>(&hoCreateHere), "int hoCreateHere(void);\n"},
    {nullptr, nullptr, nullptr},
};
const char kHoProtos[] =
    "void hold(const int a, int *b);\n"
    "void add(const int a, const int b, int *sum);\n"
    "void createHere(int *made);";
const char kHoBody[] =
    "void hold(const int a, int *b) { *b = a + hoHold(); }\n"
    "void add(const int a, const int b, int *sum) { *sum = a + b; }\n"
    "void createHere(int *made) { *made = hoCreateHere(); }\n";
// A module of its own with no externs.
const char kAddProtos[] = "void add(const int a, const int b, int *sum);";
const char kAddBody[] = "void add(const int a, const int b, int *sum) { *sum = a + b; }";

// Waits until flag is set or the time is up; answers the flag.
bool waitFlag(const std::atomic<bool> &flag, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (!flag.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

bool waitCount(const std::atomic<int> &count, int value, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (count.load() < value && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count.load() >= value;
}

// What a correct answer takes at most; a wrong build waits for ever.
constexpr std::chrono::seconds kAnswerTime{10};

class Handoff : public Service {
protected:
    void SetUp() override {
        g_hoEntered = 0;
        g_hoOpen = false;
        Service::SetUp();
        if (HasFatalFailure()) return;
        m_ = cModule("handoff");
        g_hoService = g_;
        g_hoModule = m_;
        sfModuleContextSetExterns(m_, const_cast<SF_EXTERN_ENTRY *>(kHoExterns), nullptr);
        ASSERT_GT(sfPublish(g_, m_, cSource(kHoProtos, kHoBody).c_str(), "handoff"), 0) << messages(m_);
    }
    void TearDown() override {
        g_hoOpen = true;
        Service::TearDown();
    }
    SFSym_h create(const char *entry) { return sfSymCreate(g_, m_, 0, const_cast<char *>(entry)); }

    // Runs ask on a thread that first holds a table on every worker, and
    // answers whether ask came back in time. When it does not, the thread's
    // tables are destroyed from here, which gives the workers back and lets
    // the ask end, so that the test ends too.
    template <typename Ask> bool askWhileHoldingAll(Ask ask) {
        std::vector<SFSym_h> held(static_cast<size_t>(g_->workerCount), nullptr);
        std::atomic<bool> holding{false}, asked{false};
        std::thread h([&] {
            for (SFSym_h &t : held) t = create("add");
            holding = true;
            ask();
            asked = true;
        });
        bool inTime = waitFlag(asked, kAnswerTime);
        if (!inTime) {
            waitFlag(holding, kAnswerTime);
            for (SFSym_h &t : held) {
                sfSymDestroy(t);
                t = nullptr;
            }
            waitFlag(asked, std::chrono::seconds(60));
        }
        h.join();
        for (SFSym_h t : held) {
            EXPECT_TRUE(t || !inTime) << "every worker should have been held";
            sfSymDestroy(t);
        }
        return inTime;
    }

    SF_MODULE_CONTEXT *m_ = nullptr;
};

// A second execution of a table that is running answers at once, whether the
// table keeps its worker or borrows one per execution; the running one
// completes and the table runs again afterwards.
TEST_F(Handoff, ASecondExecutionOfARunningTableAnswersBusyAtOnce) {
    for (bool keepsWorker : {true, false}) {
        SCOPED_TRACE(keepsWorker ? "table keeps its worker" : "table borrows per execution");
        g_hoEntered = 0;
        g_hoOpen = false;
        SFSym_h t = create("hold");
        ASSERT_NE(t, nullptr);
        if (!keepsWorker) sfSymReturnTransactionThread(t);
        ASSERT_EQ(sfSymSetInt(t, 0, 41), 0);

        std::atomic<QZStatus> first{1}, second{1};
        std::atomic<bool> secondDone{false};
        std::thread a([&] { first = sfExecute(t); });
        ASSERT_TRUE(waitCount(g_hoEntered, 1, std::chrono::seconds(60)));
        std::thread b([&] {
            second = sfExecute(t);
            secondDone = true;
        });
        bool answered = waitFlag(secondDone, kAnswerTime);
        int entered = g_hoEntered.load();
        g_hoOpen = true;
        if (!answered) {
            // A waiter left behind on a Done that nobody will post again.
            auto deadline = Clock::now() + std::chrono::seconds(30);
            while (!secondDone.load() && Clock::now() < deadline) {
                for (int32_t i = 0; i < g_->workerCount; ++i)
                    g_->workers[i].doneEvent->qzEventPost(g_->workers[i].doneEvent, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        a.join();
        b.join();
        EXPECT_TRUE(answered) << "the second execution waited";
        EXPECT_EQ(second.load(), SF_E_TABLE_BUSY);
        EXPECT_EQ(entered, 1) << "the entry point ran twice at once on one table";
        EXPECT_EQ(first.load(), QZ_OK);
        int32_t out = 0;
        EXPECT_EQ(sfSymGetInt(t, 1, &out), 0);
        EXPECT_EQ(out, 42);

        // The table is free again once the first execution is over.
        ASSERT_EQ(sfSymSetInt(t, 0, 9), 0);
        EXPECT_EQ(sfExecute(t), QZ_OK);
        EXPECT_EQ(sfSymGetInt(t, 1, &out), 0);
        EXPECT_EQ(out, 10);
        sfSymDestroy(t);
    }
}

// Many host threads executing one table: each answer is a run or busy, never
// a wait; every run is counted once and leaves the right output.
TEST_F(Handoff, ThreadsRacingOnOneTableEachRunOrAreRefused) {
    SFSym_h t = create("add");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfSymSetInt(t, 0, 20), 0);
    ASSERT_EQ(sfSymSetInt(t, 1, 22), 0);
    int64_t hitsBefore = sfGetRevisionHitCount(g_, m_, 0);
    constexpr int kThreads = 4, kRounds = 300;
    std::atomic<int> runs{0}, busy{0}, other{0}, finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                QZStatus st = sfExecute(t);
                if (st == QZ_OK) runs.fetch_add(1);
                else if (st == SF_E_TABLE_BUSY) busy.fetch_add(1);
                else other.fetch_add(1);
            }
            finished.fetch_add(1);
        });
    bool done = waitCount(finished, kThreads, std::chrono::seconds(60));
    g_hoOpen = true;
    if (!done) {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (finished.load() < kThreads && Clock::now() < deadline) {
            for (int32_t i = 0; i < g_->workerCount; ++i)
                g_->workers[i].doneEvent->qzEventPost(g_->workers[i].doneEvent, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (std::thread &th : threads) th.join();
    ASSERT_TRUE(done) << "an execution waited for ever";
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(runs.load() + busy.load(), kThreads * kRounds);
    EXPECT_GT(runs.load(), 0);
    EXPECT_EQ(sfGetRevisionHitCount(g_, m_, 0) - hitsBefore, runs.load());
    int32_t sum = 0;
    EXPECT_EQ(sfSymGetInt(t, 2, &sum), 0);
    EXPECT_EQ(sum, 42);
    sfSymDestroy(t);
}

// A thread that holds a table on every worker cannot be given another
// worker by anyone but itself: each way of asking for one is refused at
// once with a status instead of waiting for ever.
TEST_F(Handoff, AThreadHoldingEveryWorkerIsRefusedAnother) {
    LogCapture log;
    SFSym_h extra = reinterpret_cast<SFSym_h>(1);
    EXPECT_TRUE(askWhileHoldingAll([&] { extra = create("add"); })) << "a table: waited";
    EXPECT_EQ(extra, nullptr);
    if (extra) sfSymDestroy(extra);
    EXPECT_TRUE(contains(log.text(), rendered(g_, SF_E_WORKERS_HELD))) << log.text();

    // A table whose worker went back borrows one per execution.
    SFSym_h loose = create("add");
    ASSERT_NE(loose, nullptr);
    sfSymReturnTransactionThread(loose);
    ASSERT_EQ(sfSymSetInt(loose, 0, 1), 0);
    ASSERT_EQ(sfSymSetInt(loose, 1, 2), 0);
    QZStatus st = QZ_OK;
    EXPECT_TRUE(askWhileHoldingAll([&] { st = sfExecute(loose); })) << "an execution: waited";
    EXPECT_EQ(st, SF_E_WORKERS_HELD);
    // Once the thread's tables are gone the same table runs.
    EXPECT_EQ(sfExecute(loose), QZ_OK);
    int32_t sum = 0;
    EXPECT_EQ(sfSymGetInt(loose, 2, &sum), 0);
    EXPECT_EQ(sum, 3);
    sfSymDestroy(loose);

    // A publish compiles on a borrowed worker: C on any, VX4 on each in turn.
    SF_MODULE_CONTEXT *c = cModule("heldc");
    int32_t revision = -1;
    std::string source = cSource(kAddProtos, kAddBody);
    EXPECT_TRUE(askWhileHoldingAll([&] { revision = sfPublish(g_, c, source.c_str(), "held"); }))
        << "a C publish: waited";
    EXPECT_EQ(revision, 0);
    SF_MODULE_CONTEXT *v = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, "heldvx4", 0);
    ASSERT_NE(v, nullptr);
    revision = -1;
    EXPECT_TRUE(askWhileHoldingAll([&] { revision = sfPublish(g_, v, "method m() end", "held"); }))
        << "a VX4 publish: waited";
    EXPECT_EQ(revision, 0);

    // With the workers given back the C publish goes through.
    EXPECT_GT(sfPublish(g_, c, source.c_str(), "free"), 0) << messages(c);
}

// The only worker asks for a worker from the code it runs: it would wait for
// itself, so the ask is refused and the execution goes on.
class HandoffOneWorker : public Handoff {
protected:
    int32_t workers() const override { return 1; }
};

TEST_F(HandoffOneWorker, AWorkerAskingForAnotherWhenItIsTheOnlyOneIsRefused) {
    SFSym_h t = create("createHere");
    ASSERT_NE(t, nullptr);
    std::atomic<QZStatus> st{1};
    std::atomic<bool> done{false};
    std::thread runner([&] {
        st = sfExecute(t);
        done = true;
    });
    bool inTime = waitFlag(done, kAnswerTime);
    if (!inTime) {
        // Lets the stuck ask take the worker so that the execution can end.
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!done.load() && Clock::now() < deadline) {
            g_->readyEvents[0]->qzEventPost(g_->readyEvents[0], 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    runner.join();
    EXPECT_TRUE(inTime) << "the worker waited for itself";
    EXPECT_EQ(st.load(), QZ_OK);
    int32_t made = -1;
    EXPECT_EQ(sfSymGetInt(t, 0, &made), 0);
    EXPECT_EQ(made, 0);
    sfSymDestroy(t);
}

// A thread that holds fewer than every worker, or none, waits for a worker
// that another thread gives back, and then gets it.
TEST_F(Handoff, AThreadHoldingFewerWaitsForAWorkerGivenBack) {
    struct Case {
        const char *name;
        int askerHolds;  // tables the asking thread holds; the other thread holds the rest
    };
    for (const Case &c : {Case{"asker holds one", 1}, Case{"asker holds none", 0}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> othersHeld{false}, giveBack{false}, asking{false}, answered{false};
        std::thread other([&] {
            std::vector<SFSym_h> mine;
            for (int i = c.askerHolds; i < g_->workerCount; ++i) mine.push_back(create("add"));
            othersHeld = true;
            waitFlag(giveBack, std::chrono::seconds(60));
            for (SFSym_h t : mine) {
                EXPECT_NE(t, nullptr);
                sfSymDestroy(t);
            }
        });
        ASSERT_TRUE(waitFlag(othersHeld, kAnswerTime));
        SFSym_h got = nullptr;
        std::thread asker([&] {
            std::vector<SFSym_h> mine;
            for (int i = 0; i < c.askerHolds; ++i) mine.push_back(create("add"));
            asking = true;
            got = create("add");
            answered = true;
            for (SFSym_h t : mine) {
                EXPECT_NE(t, nullptr);
                sfSymDestroy(t);
            }
        });
        ASSERT_TRUE(waitFlag(asking, kAnswerTime));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(answered.load()) << "the ask should wait for a worker to come back";
        giveBack = true;
        EXPECT_TRUE(waitFlag(answered, kAnswerTime));
        other.join();
        asker.join();
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(sfSymSetInt(got, 0, 5), 0);
        ASSERT_EQ(sfSymSetInt(got, 1, 6), 0);
        EXPECT_EQ(sfExecute(got), QZ_OK);
        int32_t sum = 0;
        EXPECT_EQ(sfSymGetInt(got, 2, &sum), 0);
        EXPECT_EQ(sum, 11);
        sfSymDestroy(got);
    }
}

// The statistics count busy workers from the request fields while workers
// run executions and compiles that write those fields (a race detector
// sees any unordered access).
TEST_F(Handoff, StatisticsReadWhileWorkersExecuteAndCompile) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::string source = cSource(kAddProtos, kAddBody);
    SF_MODULE_CONTEXT *p = cModule("republished");
    std::thread publisher([&] {
        for (int i = 0; i < 8 && !stop.load(); ++i)
            if (sfPublish(g_, p, source.c_str(), "again") <= 0) failures.fetch_add(1);
    });
    std::thread executor([&] {
        for (int i = 0; i < 200 && !stop.load(); ++i) {
            SFSym_h t = create("add");
            if (!t) {
                failures.fetch_add(1);
                continue;
            }
            sfSymSetInt(t, 0, i);
            sfSymSetInt(t, 1, 1);
            int32_t sum = -1;
            if (sfExecute(t) != QZ_OK || sfSymGetInt(t, 2, &sum) != 0 || sum != i + 1) failures.fetch_add(1);
            sfSymDestroy(t);
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 400 && !stop.load(); ++i) {
            KivServiceStats *s = sfGetKIVServiceStats(g_);
            if (!s || s->busyWorkers > static_cast<uint64_t>(g_->workerCount)) failures.fetch_add(1);
            if (s) g_->Pool->qzmRelease(g_->Pool, s);
        }
    });
    publisher.join();
    executor.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0) << messages(p);
    KivServiceStats *idle = sfGetKIVServiceStats(g_);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->busyWorkers, 0u);
    g_->Pool->qzmRelease(g_->Pool, idle);
}

}  // namespace
