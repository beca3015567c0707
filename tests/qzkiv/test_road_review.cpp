// Publishing from code running on a worker when no other worker is free,
// module-to-module calls after the collector freed the registered module, and
// caller data left in a worker's environment by an execution.
#include "test_road_support.h"

#include <qzks_dates.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace roadt;

namespace {

// Runs small C tools on a service with a single worker, so that host functions called from them
// act on the very worker that executes them. The externs rvPublish and rvKeepData take no
// arguments and find the service, target module and source through file-level variables, which
// must be set before a tool runs. The tests then look at revisions, messages, the name registry
// and the worker's environment from the host side. One further test posts the collector's timer
// event directly.
const char kAddProtos[] = "void add(const int a, const int b, int *sum);";

// The bias marks which source produced a result: with bias 7, add(1, 2) gives 10.
std::string addSource(int bias) {
    return cSource(kAddProtos, "void add(const int a, const int b, int *sum) { *sum = a + b + " +
                                   std::to_string(bias) + "; }");
}

// Answers -1 when the table cannot be made, run or read, so callers should pick inputs whose sum
// is not -1. The table is destroyed on the failing paths too, which gives the only worker back.
int runAdd(SF_GCB *g, SF_MODULE_CONTEXT *m, int a, int b) {
    SFSym_h t = sfSymCreate(g, m, 0, const_cast<char *>("add"));
    if (!t) return -1;
    sfSymSetInt(t, 0, a);
    sfSymSetInt(t, 1, b);
    int32_t sum = -1;
    if (sfExecute(t) != QZ_OK || sfSymGetInt(t, 2, &sum) != 0) sum = -1;
    sfSymDestroy(t);
    return sum;
}

SF_GCB *g_rv = nullptr;
SF_MODULE_CONTEXT *g_target = nullptr;
// Borrowed pointer: the string behind it must outlive the execution that publishes it.
const char *g_targetSource = nullptr;
std::atomic<int> g_cleanups{0};

// Publishes the target module from the calling worker.
extern "C" int rvPublish(void) { return sfPublish(g_rv, g_target, g_targetSource, "from a worker"); }

// The address of g_cleanups serves as a tag, so other data in the slot is not counted. Clearing
// both fields leaves the slot empty and keeps the same data from being counted twice.
void countCleanup(SF_USER_EXT *ext) {
    if (ext && ext->pData == &g_cleanups) g_cleanups.fetch_add(1);
    if (ext) {
        ext->pData = nullptr;
        ext->pfnCleanup = nullptr;
    }
}
// Leaves caller data with a cleanup in the running worker's environment.
extern "C" void rvKeepData(void) {
    // The environment is looked up by the calling thread, so this has an effect just on a worker.
    // The slot is overwritten without running an older cleanup; that is left to the service.
    QZThread *self = g_rv->qzPtr->qzThreadSelf(g_rv->qzPtr);
    SF_ENV_INT *env = sfGetSfeByThreadHandle(g_rv, self);
    if (!env) return;
    env->userExt.pData = &g_cleanups;
    env->userExt.pfnCleanup = countCleanup;
}

const SF_EXTERN_ENTRY kExterns[] = {
    {"rvPublish", reinterpret_cast<void *>(&rvPublish), "int rvPublish(void);\n"},
    {"rvKeepData", reinterpret_cast<void *>(&rvKeepData), "void rvKeepData(void);\n"},
    {nullptr, nullptr, nullptr},
};
const char kToolProtos[] = "void publish(int *revision);\nvoid keep(int *done);";
const char kToolBody[] =
    "void publish(int *revision) { *revision = rvPublish(); }\n"
    "void keep(int *done) { rvKeepData(); *done = 1; }\n";

// One worker only: code running on it has no other worker to hand work to.
class RoadReview : public Service {
protected:
    int32_t workers() const override { return 1; }
    void SetUp() override {
        Service::SetUp();
        if (HasFatalFailure()) return;
        g_rv = g_;
        g_cleanups = 0;
        g_target = nullptr;
        tools_ = cModule("tools");
        sfModuleContextSetExterns(tools_, const_cast<SF_EXTERN_ENTRY *>(kExterns), nullptr);
        ASSERT_GT(sfPublish(g_, tools_, cSource(kToolProtos, kToolBody).c_str(), "tools"), 0) << messages(tools_);
    }
    // Answers the tool's first output, -100 when no table could be made, or the negated low twelve
    // bits of a failed execution's status.
    int runTool(const char *entry) {
        SFSym_h t = sfSymCreate(g_, tools_, 0, const_cast<char *>(entry));
        if (!t) return -100;
        int32_t out = -1;
        QZStatus st = sfExecute(t);
        if (st != QZ_OK || sfSymGetInt(t, 0, &out) != 0) out = -static_cast<int>(st & 0xFFF);
        sfSymDestroy(t);
        return out;
    }
    SF_MODULE_CONTEXT *tools_ = nullptr;
};

TEST_F(RoadReview, CodeOnTheOnlyWorkerPublishesACModuleInPlace) {
    g_target = cModule("target");
    std::string good = addSource(7);
    std::string bad = cSource(kAddProtos, "void add(const int a, const int b, int *sum) { *sum = ; }");
    // revision is what the publish should answer; a null message means that no compilation
    // messages are expected. The last case shows that a failed publish uses up no number and that
    // its messages do not linger.
    struct Case {
        const std::string *source;
        int revision;
        const char *message;
    } cases[] = {
        {&good, 1, nullptr},
        {&bad, 0, "parse error"},
        {&good, 2, nullptr},
    };
    for (const Case &c : cases) {
        g_targetSource = c.source->c_str();
        EXPECT_EQ(runTool("publish"), c.revision);
        std::string texts = messages(g_target);
        if (c.message)
            EXPECT_NE(texts.find(c.message), std::string::npos) << texts;
        else
            EXPECT_EQ(texts, "");
    }
    EXPECT_EQ(runAdd(g_, g_target, 1, 2), 10);
    EXPECT_EQ(sfGetHighestRevision(g_, g_target), 2);
    // The worker's environment is as the execution left it: nothing looks busy.
    KivServiceStats *s = sfGetKIVServiceStats(g_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->busyWorkers, 0u);
    EXPECT_EQ(g_->workers[0].env->cSource, nullptr);
}

TEST_F(RoadReview, ARegisteredNameOfAFreedModuleReachesNothing) {
    SF_MODULE_CONTEXT *gone = cModule("gone");
    ASSERT_EQ(sfPublish(g_, gone, addSource(0).c_str(), "g"), 1);
    ASSERT_EQ(sfRegisterModuleName(g_, gone, "alpha"), QZ_OK);
    ASSERT_EQ(sfRegisterModuleName(g_, tools_, "tools"), QZ_OK);
    ASSERT_EQ(sfDeleteModuleContext(g_, gone), QZ_OK);
    // The pass is dated far ahead, so that the deleted module is past its grace and is really
    // freed.
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    // Clearing an entry does not shorten the registry, so the other names keep their positions.
    ASSERT_EQ(ctx_->numRegEntries, 2);
    EXPECT_EQ(ctx_->nameRegistry[0].module, nullptr) << "the freed module's entry is cleared";
    EXPECT_EQ(ctx_->nameRegistry[1].module, tools_) << "other entries stay";

    // A module made afterwards, wherever it lands, is not reached by the old name.
    SF_MODULE_CONTEXT *fresh = cModule("fresh");
    ASSERT_EQ(sfPublish(g_, fresh, addSource(100).c_str(), "f"), 1);
    SF_ENV_INT *env = g_->workers[0].env;
    // Both the newest and an explicit revision are tried. The fresh module has a revision 1 with
    // an add, so a stale pointer to reused memory could find something to call.
    EXPECT_EQ(xCall(env, ctx_, "alpha", 0, "add", nullptr), SF_E_MODULE_UNKNOWN);
    EXPECT_EQ(xCall(env, ctx_, "alpha", 1, "add", nullptr), SF_E_MODULE_UNKNOWN);
}

TEST_F(RoadReview, CallerDataLeftInAWorkerIsCleanedUpWhenTheNextExecutionReplacesIt) {
    EXPECT_EQ(runTool("keep"), 1);
    EXPECT_EQ(g_cleanups.load(), 0) << "kept while nothing replaces it";
    EXPECT_EQ(runTool("keep"), 1);
    EXPECT_EQ(g_cleanups.load(), 1) << "the data the first execution left";
    // SetUp left g_target null, so the publish answers 0, yet the execution still replaces the
    // data kept by the second run.
    EXPECT_EQ(runTool("publish"), 0);  // no target: any execution replaces the slot
    EXPECT_EQ(g_cleanups.load(), 2);
    EXPECT_EQ(g_->workers[0].env->userExt.pfnCleanup, nullptr);
}

// The event tests as nonzero while it is posted, so the loop waits for the collector to reset it.
// The second round shows that the collector went back to waiting after the first pass and can be
// woken again.
TEST_F(RoadReview, AWakeUpOfTheCollectorIsConsumedByThePassItStarts) {
    QZEvent *timer = g_->gcTimerEvent;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(timer->qzEventPost(timer, 0), QZ_OK);
        QZStatus st = 0;
        // Generous: the collector wakes well before this in any build.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (timer->qzEventTest(timer, &st) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(timer->qzEventTest(timer, &st), 0) << "left posted, the collector would never wait again";
    }
}

}  // namespace
