// The service's kept compile thread on its own, on a host kernel: builds run
// there one after another, a busy thread sends a caller its own way, a build
// that faulted gets a fresh thread, and the end joins it.
#include "svc_test.h"

#include "core/sf_compilethread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace svct;

long threadId() { return static_cast<long>(syscall(SYS_gettid)); }

// What a build saw, and how it answers.
struct Build {
    std::atomic<int> runs{0};
    std::atomic<long> tid{0};
    bool again = true;
    // When set, the build waits here until the test opens it.
    std::mutex m;
    std::condition_variable cv;
    bool gated = false;
    bool entered = false;
    bool open = false;

    static bool run(void *arg) {
        auto *b = static_cast<Build *>(arg);
        b->tid = threadId();
        b->runs.fetch_add(1);
        std::unique_lock<std::mutex> l(b->m);
        b->entered = true;
        b->cv.notify_all();
        b->cv.wait(l, [b] { return !b->gated || b->open; });
        return b->again;
    }
    void waitEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

class CompileThread : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&g_, 0, sizeof g_);
        g_.qzPtr = kernel_.get();
    }
    void TearDown() override { sf::endCompileThread(&g_); }
    HostKernel kernel_;
    SF_GCB g_;
};

TEST_F(CompileThread, BuildsRunOneAfterAnotherOnOneKeptThreadThatIsNotTheCallers) {
    Build first, second;
    ASSERT_TRUE(sf::runOnCompileThread(&g_, Build::run, &first));
    ASSERT_TRUE(sf::runOnCompileThread(&g_, Build::run, &second));
    EXPECT_EQ(first.runs.load(), 1);
    EXPECT_EQ(second.runs.load(), 1);
    EXPECT_NE(first.tid.load(), threadId());
    EXPECT_EQ(first.tid.load(), second.tid.load());
}

// A build whose guard caught a kernel exception answers false: its thread
// is not used again, and the next build runs on a fresh one.
TEST_F(CompileThread, AfterABuildThatFaultedTheNextRunsOnAFreshThread) {
    Build faulted, next, after;
    faulted.again = false;
    ASSERT_TRUE(sf::runOnCompileThread(&g_, Build::run, &faulted));
    ASSERT_TRUE(sf::runOnCompileThread(&g_, Build::run, &next));
    ASSERT_TRUE(sf::runOnCompileThread(&g_, Build::run, &after));
    EXPECT_EQ(next.runs.load(), 1);
    EXPECT_NE(next.tid.load(), faulted.tid.load());
    EXPECT_EQ(after.tid.load(), next.tid.load());
}

// A second publish does not queue behind a long build: it is told to take
// its own thread, and the kept one serves again once the first is done.
TEST_F(CompileThread, ACallerFindingTheThreadBusyIsSentItsOwnWay) {
    Build held, turnedAway, later;
    held.gated = true;
    std::thread holder([&] { EXPECT_TRUE(sf::runOnCompileThread(&g_, Build::run, &held)); });
    held.waitEntered();
    EXPECT_FALSE(sf::runOnCompileThread(&g_, Build::run, &turnedAway));
    EXPECT_EQ(turnedAway.runs.load(), 0);
    held.release();
    holder.join();
    ASSERT_TRUE(sf::runOnCompileThread(&g_, Build::run, &later));
    EXPECT_EQ(later.tid.load(), held.tid.load());
}

// Callers on several threads at once, the first ones racing to make the
// thread: each build runs at most once, exactly when its call says it ran.
TEST_F(CompileThread, CallersOnSeveralThreadsEachRunOnceOrAreTurnedAway) {
    constexpr int kCallers = 6, kRounds = 50;
    std::vector<Build> builds(kCallers * kRounds);
    std::vector<char> ran(builds.size(), 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                size_t i = static_cast<size_t>(c * kRounds + r);
                ran[i] = sf::runOnCompileThread(&g_, Build::run, &builds[i]) ? 1 : 0;
            }
        });
    }
    for (std::thread &t : callers) t.join();
    int served = 0;
    for (size_t i = 0; i < builds.size(); ++i) {
        EXPECT_EQ(builds[i].runs.load(), ran[i]) << i;
        served += ran[i];
    }
    EXPECT_GT(served, 0);
}

TEST_F(CompileThread, AShuttingDownServiceMakesNoThreadAndTheEndIsSafeToRepeat) {
    Build b;
    sf::endCompileThread(&g_);  // nothing made yet
    g_.shuttingDown = 1;
    EXPECT_FALSE(sf::runOnCompileThread(&g_, Build::run, &b));
    EXPECT_EQ(g_.compileThread, nullptr);
    g_.shuttingDown = 0;
    ASSERT_TRUE(sf::runOnCompileThread(&g_, Build::run, &b));
    EXPECT_NE(g_.compileThread, nullptr);
    sf::endCompileThread(&g_);
    EXPECT_EQ(g_.compileThread, nullptr);
    sf::endCompileThread(&g_);
}

}  // namespace
