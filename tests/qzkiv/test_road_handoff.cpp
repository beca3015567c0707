// Handing requests to workers: statistics read while workers execute and
// compile.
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

    SF_MODULE_CONTEXT *m_ = nullptr;
};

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
