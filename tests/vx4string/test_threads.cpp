// One string context used by several threads at once: entries and pipelines
// made by whichever thread comes first (a loser's manager is destroyed: the
// leak checker sees it), strings initialised, grown, padded,
// nulled and assigned into side by side.
#include "vx4s_fixture.h"

#include <qzmk_test.h>
#include <vx4s_internal.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Lets eight threads work on one string context at once and then checks that they agree. Each test
// builds a world and passes a body to a helper that holds the threads at a starting gate, runs the
// body once per thread and joins them. Threads share the context and report through a slot of
// their own or an atomic counter, and the main thread judges the results after the join. The two
// race tests build a new world in each round, so the race starts again from a new context.
constexpr int kThreads = 8;

// Starts every thread's body together, as close as threads allow.
template <class F>
void together(F body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while earlier threads
    // already run.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            body(i);
        });
    // The joins keep ready and body alive for the threads that hold references to them, and make
    // the threads' plain writes visible to the caller.
    for (auto &t : threads) t.join();
}

TEST(Vx4StringThreads, RacingLookupsOfOnePipelineAllGetTheStoredOne) {
    for (int round = 0; round < 30; ++round) {
        Vx4StringWorld world;
        QZTP *seen[kThreads] = {};
        uint32_t status[kThreads] = {};
        together([&](int i) { status[i] = vx4s::findPipeline(world.context, kUtf8, kLatin1, nullptr, &seen[i]); });
        // Looked up after the race, this pointer is the reference that each thread's result must
        // equal.
        QZTP *stored = nullptr;
        ASSERT_EQ(vx4s::findPipeline(world.context, kUtf8, kLatin1, nullptr, &stored), 0u);
        for (int i = 0; i < kThreads; ++i) {
            ASSERT_EQ(status[i], 0u) << "round " << round << " thread " << i;
            ASSERT_EQ(seen[i], stored);
        }
        ASSERT_TRUE(world.messages.take().empty());
    }
}

TEST(Vx4StringThreads, RacingEntryCreationsLeaveOneStringManager) {
    for (int round = 0; round < 20; ++round) {
        Vx4StringWorld world;
        QZSMH *seen[kThreads] = {};
        together([&](int i) { VX4StringContextGetSMH(world.context, kUtf8, &seen[i]); });
        for (int i = 0; i < kThreads; ++i) ASSERT_EQ(seen[i], world.context->entries[kUtf8].smh);
    }
}

TEST(Vx4StringThreads, StringsOfOneContextWorkSideBySide) {
    Vx4StringWorld world;
    const int32_t ceis[] = {kLatin1, kUtf8, kQZChar};
    std::atomic<int> failures{0};
    together([&](int i) {
        for (int n = 0; n < 200; ++n) {
            // Neighbouring threads start on different encodings, while threads 0, 3 and 6 use the
            // same one at the same step, so entries are both mixed and shared.
            int32_t cei = ceis[(i + n) % 3];
            _VX4String s;
            uint32_t flags = (n % 2) ? VX4S_F_VARYING : 0;
            if (VX4StrInit(&world.program.env, world.exec(), cei, nullptr, nullptr, 0, 64, 0, flags, VX4S_INIT_NULL,
                           &s) != 0)
                failures.fetch_add(1);
            if (s.strategy->growBL(&s, 64, 0x40000000u) != 0) failures.fetch_add(1);
            // Clearing four bytes first makes the single 'x' a whole QZChar on a little-endian
            // machine, which is why the length below is 4 there and 1 elsewhere.
            std::memset(s.s, 0, 4);
            static_cast<char *>(s.s)[0] = 'x';
            s.curlen = cei == kQZChar ? 4 : 1;
            if (s.strategy->computeByteLen(&s) != 0) failures.fetch_add(1);
            if (s.strategy->isValid(&s) != 1) failures.fetch_add(1);
            uint64_t estimate = 0;
            if (s.strategy->estimateByteLen(&s, kUtf8, &estimate) != 0) failures.fetch_add(1);
            if (s.strategy->nullToStr(&s) != 0) failures.fetch_add(1);
            QZTP *tp = nullptr;
            // For threads 0, 3 and 6 both encodings are equal, so the lookup must also succeed for
            // a pair that needs no change of encoding.
            if (vx4s::findPipeline(world.context, cei, ceis[n % 3], nullptr, &tp) != 0) failures.fetch_add(1);
            // Assignments that transcode through the shared pipelines.
            if (s.strategy->charToStr("a\xc3\xa4" "bc", 5, kUtf8, &s) != 0) failures.fetch_add(1);
            if (s.curlen < 1) failures.fetch_add(1);
            s.strategy->destroy(&s, 0);
        }
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(world.messages.take().empty());
}

}  // namespace
