// The service's lifetime as hosts see it: calls after shutdown, a shutdown
// while host threads are inside the service, and table handles that were
// destroyed. The memory faults these guard against show under ASan.
#include "test_road_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace roadt;

namespace {

const char kAddProtos[] = "void add(const int a, const int b, int *sum);";
const char kAddBody[] = "void add(const int a, const int b, int *sum) { *sum = a + b; }";

std::string addSource() { return cSource(kAddProtos, kAddBody); }

char *entry() { return const_cast<char *>("add"); }

// Ends the test program when what should end does not: a hang is the fault.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the test did not end within %d seconds\n", seconds);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// One entry called with handles of a service: what it answered against what
// it must answer. Pointers count as their address, NULL as 0.
struct Answer {
    const char *entry;
    std::function<int64_t()> call;
    int64_t expected;
};

int64_t addressOf(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

constexpr int64_t kShuttingDown = static_cast<int32_t>(SF_E_SHUTTING_DOWN);
constexpr int64_t kBadHandle = static_cast<int32_t>(SF_E_BAD_HANDLE);

void expectAnswers(const std::vector<Answer> &answers) {
    for (const Answer &a : answers) EXPECT_EQ(a.call(), a.expected) << a.entry;
}

TEST(ServiceLifetime, EveryEntryAnswersWithTheHandlesOfAServiceThatShutDown) {
    HostKernel k;
    StartArgs args;
    args.workers = 3;
    SF_GCB *g = start(k.get(), args);
    ASSERT_NE(g, nullptr);
    SF_USER_CONTEXT *ctx = sfNewUserContext(g, "gone");
    ASSERT_NE(ctx, nullptr);
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g, ctx, SF_LANG_C, "adder", 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(sfPublish(g, m, addSource().c_str(), "v1"), 1);
    // Tables the host still holds when it shuts the service down.
    SFSym_h kept = sfSymCreate(g, m, 0, entry());
    SFSym_h wrapped = sfcxxCreate(g, m, 0, entry());
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(wrapped, nullptr);
    KivServiceStats *stats = sfGetKIVServiceStats(g);
    ASSERT_NE(stats, nullptr);
    ASSERT_EQ(sfShutdown(g), QZ_OK);

    int32_t out = 0;
    char **texts = nullptr;
    int32_t count = 0;
    expectAnswers({
        {"sfShutdown", [&] { return int64_t{static_cast<int32_t>(sfShutdown(g))}; }, kShuttingDown},
        {"sfcxxShutdown", [&] { return int64_t{static_cast<int32_t>(sfcxxShutdown(g))}; }, kShuttingDown},
        {"sfNewUserContext", [&] { return addressOf(sfNewUserContext(g, "late")); }, 0},
        {"sfcxxNewUserContext", [&] { return addressOf(sfcxxNewUserContext(g, "late")); }, 0},
        {"sfValidateUserContext", [&] { return int64_t{static_cast<int32_t>(sfValidateUserContext(g, ctx))}; },
         kShuttingDown},
        {"sfGetUserContextCreationDT", [&] { return sfGetUserContextCreationDT(g, ctx); }, 0},
        {"sfGetUserContextLastModifiedDT", [&] { return sfGetUserContextLastModifiedDT(g, ctx); }, 0},
        {"sfGetCurrentCTX", [&] { return addressOf(sfGetCurrentCTX(g)); }, 0},
        {"sfNewModuleContext", [&] { return addressOf(sfNewModuleContext(g, ctx, SF_LANG_C, "late", 0)); }, 0},
        {"sfGetModuleContext", [&] { return addressOf(sfGetModuleContext(g, ctx, "adder")); }, 0},
        {"sfcxxGetModuleContext", [&] { return addressOf(sfcxxGetModuleContext(g, ctx, "adder")); }, 0},
        {"sfFindMTXByDisplayName", [&] { return addressOf(sfFindMTXByDisplayName(g, "adder")); }, 0},
        {"sfGetModuleContextDisplayName", [&] { return addressOf(sfGetModuleContextDisplayName(g, m)); }, 0},
        {"sfGetLanguage", [&] { return int64_t{sfGetLanguage(g, m)}; }, kShuttingDown},
        {"sfGetHighestRevision", [&] { return int64_t{sfGetHighestRevision(g, m)}; }, 0},
        {"sfIsInternalUseOnly", [&] { return int64_t{sfIsInternalUseOnly(g, m)}; }, kShuttingDown},
        {"sfGetModuleContextCreationDT", [&] { return sfGetModuleContextCreationDT(g, m); }, 0},
        {"sfRegisterModuleName", [&] { return int64_t{static_cast<int32_t>(sfRegisterModuleName(g, m, "x"))}; },
         kShuttingDown},
        {"sfRevisionExists", [&] { return int64_t{sfRevisionExists(g, m, 1)}; }, 0},
        {"sfDeleteModuleContext", [&] { return int64_t{static_cast<int32_t>(sfDeleteModuleContext(g, m))}; },
         kShuttingDown},
        {"sfPublish", [&] { return int64_t{sfPublish(g, m, addSource().c_str(), "late")}; }, 0},
        {"sfcxxPublish", [&] { return int64_t{sfcxxPublish(g, m, addSource().c_str(), "late")}; }, 0},
        {"sfGetCompilationMessages",
         [&] { return int64_t{static_cast<int32_t>(sfGetCompilationMessages(g, m, &texts, &count))}; }, kShuttingDown},
        {"sfCopyRevisionDictionary", [&] { return addressOf(sfCopyRevisionDictionary(g, m, 1)); }, 0},
        {"sfGetRevisionHitCount", [&] { return sfGetRevisionHitCount(g, m, 1); }, -1},
        {"sfGetRevisionAvgLatency", [&] { return static_cast<int64_t>(sfGetRevisionAvgLatency(g, m, 1)); }, -1},
        {"sfGetRevisionCreationDT", [&] { return sfGetRevisionCreationDT(g, m, 1); }, 0},
        {"sfGetKIVServiceStats", [&] { return addressOf(sfGetKIVServiceStats(g)); }, 0},
        {"sfDeleteRevision", [&] { return int64_t{static_cast<int32_t>(sfDeleteRevision(g, m, 1))}; }, kShuttingDown},
        {"sfInterruptRequest",
         [&] { return int64_t{static_cast<int32_t>(sfInterruptRequest(g, m, 1, entry()))}; }, kShuttingDown},
        {"sfcxxDeleteRevision", [&] { return int64_t{static_cast<int32_t>(sfcxxDeleteRevision(g, m, 1))}; },
         kShuttingDown},
        {"sfSymCreate", [&] { return addressOf(sfSymCreate(g, m, 0, entry())); }, 0},
        {"sfcxxCreate", [&] { return addressOf(sfcxxCreate(g, m, 0, entry())); }, 0},
        {"sfExecute", [&] { return int64_t{static_cast<int32_t>(sfExecute(kept))}; }, kShuttingDown},
        {"sfcxxExecute", [&] { return int64_t{static_cast<int32_t>(sfcxxExecute(wrapped))}; }, kShuttingDown},
        {"sfcxxSetInt", [&] { return int64_t{sfcxxSetInt(wrapped, 0, 1)}; }, kShuttingDown},
        {"sfcxxGetInt", [&] { return int64_t{sfcxxGetInt(wrapped, 2, &out)}; }, kShuttingDown},
        {"sfcxxSetString", [&] { return int64_t{sfcxxSetString(wrapped, 0, "x")}; }, kShuttingDown},
        {"sfcxxIsMissing", [&] { return int64_t{sfcxxIsMissing(wrapped, 0)}; }, 1},
        {"sfcxxGetSize", [&] { return int64_t{sfcxxGetSize(wrapped)}; }, 0},
        {"sfcxxGetArraySize", [&] { return int64_t{sfcxxGetArraySize(wrapped, 0)}; }, -1},
    });
    // Calls that answer nothing return without touching what has gone.
    sfDeleteUserContext(g, ctx);
    sfcxxDeleteUserContext(g, ctx);
    sfFreeRevisionDictionaryCopy(g, nullptr);
    sfDeleteCompilationMessages(m, texts, count);
    sfSymDestroy(kept);
    sfcxxDestroy(wrapped);

    // A new service on the same kernel: the old tables are still known as
    // tables of a service that has gone, and are not read.
    SF_GCB *next = start(k.get(), args);
    ASSERT_NE(next, nullptr);
    for (SFSym_h old : {kept, wrapped}) {
        QZStatus st = sfExecute(old);
        // Memory the old service freed may hold one of the new records: it
        // is free then, since the new service has no table yet.
        EXPECT_TRUE(st == SF_E_SHUTTING_DOWN || st == SF_E_BAD_HANDLE) << std::hex << st;
        sfSymDestroy(old);
    }
    EXPECT_EQ(sfShutdown(next), QZ_OK);
}

// Host threads execute, publish and churn user contexts while
// another thread shuts the service down: every call answers, shutdown returns,
// and nothing is freed under a call.
TEST(ServiceLifetime, AShutdownAmidHostCallsWaitsForThoseInsideAndRefusesTheRest) {
    Watchdog dog(180);
    HostKernel k;
    StartArgs args;
    args.workers = 6;
    args.grace = 30;
    SF_GCB *g = start(k.get(), args);
    ASSERT_NE(g, nullptr);
    SF_USER_CONTEXT *ctx = sfNewUserContext(g, "busy");
    ASSERT_NE(ctx, nullptr);
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g, ctx, SF_LANG_C, "adder", 0);
    ASSERT_NE(m, nullptr);
    const std::string source = addSource();
    ASSERT_EQ(sfPublish(g, m, source.c_str(), "v1"), 1);

    constexpr int kExecutors = 3;
    std::vector<SFSym_h> tables;
    for (int i = 0; i < kExecutors; ++i) {
        tables.push_back(sfSymCreate(g, m, 0, entry()));
        ASSERT_NE(tables.back(), nullptr);
    }

    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> shutDown{false};
    std::atomic<int> ready{0};
    std::atomic<int64_t> ran{0}, refused{0}, published{0}, contexts{0};
    std::mutex badLock;
    std::set<std::string> bad;  // answers no call may give
    auto report = [&](const std::string &what) {
        std::lock_guard<std::mutex> lock(badLock);
        bad.insert(what);
    };
    // Runs body until the shutdown has returned; body answers whether its
    // call was refused. Counts this thread ready after some calls that ran.
    auto loop = [&](const std::function<bool()> &body) {
        int done = 0;
        bool counted = false;
        while (!shutDown.load()) {
            if (body()) {
                ++refused;
                if (!shuttingDown.load()) report("refused before shutdown");
            } else if (++done == 20 && !counted) {
                counted = true;
                ++ready;
            }
        }
        // One more round once the service is gone.
        if (!body()) report("ran after shutdown returned");
        if (!counted) ++ready;
    };

    std::vector<std::thread> hosts;
    for (SFSym_h t : tables) {
        hosts.emplace_back([&, t] {
            int32_t i = 0;
            loop([&] {
                ++i;
                for (int32_t ndx : {0, 1}) {
                    int32_t set = sfcxxSetInt(t, ndx, ndx == 0 ? i : 1);
                    if (set == static_cast<int32_t>(SF_E_SHUTTING_DOWN)) return true;
                    if (set != 0) report("set failed");
                }
                QZStatus st = sfExecute(t);
                if (st == SF_E_SHUTTING_DOWN) return true;
                if (st == QZ_OK) {
                    int32_t sum = 0;
                    if (sfcxxGetInt(t, 2, &sum) == 0 && sum != i + 1) report("wrong sum");
                    ++ran;
                } else if (!shuttingDown.load() ||
                           (st != SF_E_INTERRUPTED && st != SF_E_REVISION_UNKNOWN)) {
                    report("execute answered " + std::to_string(st));
                }
                return false;
            });
            sfSymDestroy(t);
        });
    }
    hosts.emplace_back([&] {
        loop([&] {
            int32_t revision = sfPublish(g, m, source.c_str(), "more");
            if (revision > 0) {
                ++published;
                return false;
            }
            if (!shuttingDown.load()) report("publish failed before shutdown");
            return sfValidateUserContext(g, ctx) == SF_E_SHUTTING_DOWN;
        });
    });
    // Contexts stay until the collector or the shutdown: this one paces
    // itself.
    hosts.emplace_back([&] {
        loop([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            SF_USER_CONTEXT *u = sfNewUserContext(g, "churn");
            if (!u) return true;
            sfNewModuleContext(g, u, SF_LANG_C, "mod", 0);
            sfDeleteUserContext(g, u);
            ++contexts;
            return false;
        });
    });

    const int threads = static_cast<int>(hosts.size());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ready.load() < threads && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ready.load(), threads) << "every host thread got calls through before the shutdown";
    shuttingDown = true;
    QZStatus st = sfShutdown(g);
    shutDown = true;
    for (std::thread &t : hosts) t.join();

    EXPECT_EQ(st, QZ_OK);
    EXPECT_TRUE(bad.empty()) << *bad.begin();
    EXPECT_GT(ran.load(), 0);
    EXPECT_GT(published.load(), 0);
    EXPECT_GT(contexts.load(), 0);
    EXPECT_GE(refused.load(), threads);
}

// A host call that cannot leave within the grace period keeps the service:
// shutdown says so and frees nothing the call waits on; the next start
// finishes the service once the call has left.
TEST(ServiceLifetime, ACallThatOutlivesTheGracePeriodKeepsTheServiceUntilItLeaves) {
    Watchdog dog(120);
    HostKernel k;
    const uint64_t base = qzmkLiveObjects();
    StartArgs args;
    args.workers = 1;
    args.grace = 5;
    SF_GCB *g = start(k.get(), args);
    ASSERT_NE(g, nullptr);
    SF_USER_CONTEXT *ctx = sfNewUserContext(g, "held");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g, ctx, SF_LANG_C, "adder", 0);
    ASSERT_EQ(sfPublish(g, m, addSource().c_str(), "v1"), 1);
    // The only worker is held, so a second table waits inside the service.
    SFSym_h held = sfSymCreate(g, m, 0, entry());
    ASSERT_NE(held, nullptr);
    std::atomic<bool> returned{false};
    SFSym_h late = held;
    std::thread waiter([&] {
        late = sfSymCreate(g, m, 0, entry());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_EQ(sfShutdown(g), SF_W_CALLS_INSIDE);
    EXPECT_FALSE(returned.load());
    // What the call waits on is still there: the worker comes free.
    g->readyEvents[0]->qzEventPost(g->readyEvents[0], 0);
    waiter.join();
    EXPECT_EQ(late, nullptr) << "the service's revisions went with its shutdown";
    sfSymDestroy(held);

    SF_GCB *next = start(k.get(), args);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(sfShutdown(next), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), base);

    // The kernel goes with the services that used it: a start on another
    // kernel runs on that one.
    HostKernel other;
    SF_GCB *third = start(other.get(), args);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->qzPtr, other.get());
    EXPECT_EQ(sfShutdown(third), QZ_OK);
}

// ---- destroyed tables --------------------------------------------------------------------------------

class DeadTables : public Service {
protected:
    int32_t workers() const override { return 2; }
    void SetUp() override {
        Service::SetUp();
        m_ = cModule("adder");
        ASSERT_EQ(sfPublish(g_, m_, addSource().c_str(), "v1"), 1) << messages(m_);
    }
    // a + b through t; the execute's status.
    QZStatus add(SFSym_h t, int32_t a, int32_t b, int32_t *sum) {
        sfcxxSetInt(t, 0, a);
        sfcxxSetInt(t, 1, b);
        QZStatus st = sfExecute(t);
        if (st == QZ_OK) sfcxxGetInt(t, 2, sum);
        return st;
    }
    SF_MODULE_CONTEXT *m_ = nullptr;
};

TEST_F(DeadTables, ASecondDestroyAndEveryLaterUseAreAnsweredWithoutReadingTheTable) {
    SFSym_h t = sfSymCreate(g_, m_, 0, entry());
    ASSERT_NE(t, nullptr);
    int32_t sum = 0;
    ASSERT_EQ(add(t, 2, 3, &sum), QZ_OK);
    EXPECT_EQ(sum, 5);
    sfSymDestroy(t);

    sfSymDestroy(t);
    sfcxxDestroy(t);
    int32_t out = 0;
    expectAnswers({
        {"sfExecute", [&] { return int64_t{static_cast<int32_t>(sfExecute(t))}; }, kBadHandle},
        {"sfcxxExecute", [&] { return int64_t{static_cast<int32_t>(sfcxxExecute(t))}; }, kBadHandle},
        {"sfcxxSetInt", [&] { return int64_t{sfcxxSetInt(t, 0, 1)}; }, kBadHandle},
        {"sfcxxGetInt", [&] { return int64_t{sfcxxGetInt(t, 2, &out)}; }, kBadHandle},
        {"sfcxxGetInputCount", [&] { return int64_t{sfcxxGetInputCount(t)}; }, 0},
    });

    // The worker went back once, and every worker can be held again.
    std::vector<SFSym_h> all;
    for (int32_t i = 0; i < workers(); ++i) {
        all.push_back(sfSymCreate(g_, m_, 0, entry()));
        ASSERT_NE(all.back(), nullptr);
    }
    // A new table does not take the destroyed one's place at once: the dead
    // handle still answers as destroyed, and the new tables run.
    for (SFSym_h n : all) EXPECT_NE(n, t);
    sfSymDestroy(t);
    EXPECT_EQ(sfExecute(t), SF_E_BAD_HANDLE);
    for (SFSym_h n : all) {
        EXPECT_EQ(add(n, 4, 5, &sum), QZ_OK);
        EXPECT_EQ(sum, 9);
        sfcxxDestroy(n);
    }
}

// More tables on one worker than it keeps records for: the rest come from
// its pool and go back to it.
TEST_F(DeadTables, TablesBeyondTheWorkersRecordsComeFromItsPool) {
    int32_t worker = sfBorrowTransactionThread(g_);
    ASSERT_GE(worker, 0);
    QZPool *pool = g_->workers[worker].env->transactionPool;
    uint64_t blocksBefore = 0, bytes = 0;
    pool->qzmPoolStats(pool, &blocksBefore, &bytes);
    std::vector<SFSym_h> tables;
    for (int i = 0; i < 12; ++i) {
        tables.push_back(_sfSymCreate(g_, m_, 0, entry(), worker));
        ASSERT_NE(tables.back(), nullptr) << i;
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        int32_t sum = 0;
        EXPECT_EQ(add(tables[i], static_cast<int32_t>(i), 1, &sum), QZ_OK) << i;
        EXPECT_EQ(sum, static_cast<int32_t>(i) + 1) << i;
    }
    for (SFSym_h t : tables) sfSymDestroy(t);
    uint64_t blocksAfter = 0;
    pool->qzmPoolStats(pool, &blocksAfter, &bytes);
    EXPECT_EQ(blocksAfter, blocksBefore);
    // The first tables held records: a second destroy is answered.
    sfSymDestroy(tables.front());
    EXPECT_EQ(sfExecute(tables.front()), SF_E_BAD_HANDLE);
    EXPECT_EQ(sfReturnTransactionThread(g_, worker), QZ_OK);
}

}  // namespace
