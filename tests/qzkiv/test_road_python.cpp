// Publishing and executing Python modules through the engine, when the
// engine is loaded; without it Python module contexts are refused.
#include "test_road_support.h"

using namespace roadt;

namespace {

// Publishes Python source through the service and runs its functions through argument tables. The
// first test follows revision numbers, results, hit counts and a raised exception; the second
// publishes Python from a C entry point that is already running on a worker. That entry point
// finds the service and the module through file-level pointers, which the test fills in before it
// executes. SetUp returns early after a fatal failure in the base, because g_ may be null then,
// and skips the test when no Python engine is present.
class RoadPython : public Service {
protected:
    void SetUp() override {
        Service::SetUp();
        if (HasFatalFailure()) return;
        if (!g_->pythonExt) GTEST_SKIP() << "no Python engine in this build";
    }
};

// The docstring names the output, whose slot follows the inputs: add takes a and b in slots 0 and
// 1, and its total is read from slot 2.
const char kPySource[] =
    "def add(a, b):\n"
    "    \"Output: total\"\n"
    "    return a + b\n"
    "\n"
    "def fails(a):\n"
    "    \"Output: r\"\n"
    "    raise ValueError('no')\n";

TEST_F(RoadPython, PublishesOnAWorkerAndExecutesWithAccounting) {
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_PYTHON, "py", 0);
    ASSERT_NE(m, nullptr);
    int32_t n = sfPublish(g_, m, kPySource, "py");
    ASSERT_GT(n, 0) << messages(m);
    EXPECT_EQ(sfPublish(g_, m, kPySource, "py"), n + 1);
    // Source that fails to compile answers 0 and uses up no number: n + 1 stays the newest, and n
    // + 2 does not exist.
    EXPECT_EQ(sfPublish(g_, m, "def broken(:\n", "py"), 0);
    EXPECT_EQ(m->revisions->number, n + 1);
    EXPECT_EQ(sfRevisionExists(g_, m, static_cast<uint32_t>(n + 2)), 0);

    for (int i = 0; i < 3; ++i) {
        SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("add"));
        ASSERT_NE(t, nullptr);
        sfSymSetInt(t, 0, 40);
        sfSymSetInt(t, 1, i);
        ASSERT_EQ(sfExecute(t), QZ_OK);
        int32_t total = 0;
        EXPECT_EQ(sfSymGetInt(t, 2, &total), 0);
        EXPECT_EQ(total, 40 + i);
        sfSymDestroy(t);
    }
    // Revision 0 means the newest, here n + 1, which the three runs above used.
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, 0), 3);
    EXPECT_EQ(sfGetRevisionAvgLatency(g_, m, 0), 0.0) << "Python calls count no time";

    // A Python exception is a status, and the worker serves on.
    SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("fails"));
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 1);
    EXPECT_NE(sfExecute(t), QZ_OK);
    sfSymDestroy(t);
    t = sfSymCreate(g_, m, static_cast<uint32_t>(n), const_cast<char *>("add"));
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 1);
    sfSymSetInt(t, 1, 1);
    EXPECT_EQ(sfExecute(t), QZ_OK);
    sfSymDestroy(t);
    // The earlier runs of add went to n + 1, so revision n counts just the one that named it.
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, static_cast<uint32_t>(n)), 1);
}

SF_GCB *g_service = nullptr;
SF_MODULE_CONTEXT *g_py = nullptr;

// Runs on the worker that executes the C module below: publishing from
// there compiles in place.
extern "C" int roadPublishPython(void) { return sfPublish(g_service, g_py, kPySource, "from a worker"); }

const SF_EXTERN_ENTRY kExterns[] = {
    {"roadPublishPython", reinterpret_cast<void *>(&roadPublishPython), "int roadPublishPython(void);\n"},
    {nullptr, nullptr, nullptr},
};

TEST_F(RoadPython, PublishingFromAWorkerCompilesOnThatWorker) {
    g_service = g_;
    g_py = sfNewModuleContext(g_, ctx_, SF_LANG_PYTHON, "inner", 0);
    ASSERT_NE(g_py, nullptr);
    SF_MODULE_CONTEXT *c = sfNewModuleContext(g_, ctx_, SF_LANG_C, "launcher", 0);
    // The externs must be set before the publish, since the C source calls roadPublishPython.
    sfModuleContextSetExterns(c, const_cast<SF_EXTERN_ENTRY *>(kExterns), nullptr);
    ASSERT_GT(sfPublish(g_, c,
                        cSource("void launch(const int x, int *revision);",
                                "void launch(const int x, int *revision) { *revision = roadPublishPython() + x; }")
                            .c_str(),
                        "c"),
              0)
        << messages(c);
    // The table holds one worker and the test the other: a publish that
    // borrowed a worker would wait for ever.
    SFSym_h t = sfSymCreate(g_, c, 0, const_cast<char *>("launch"));
    ASSERT_NE(t, nullptr);
    int32_t other = sfBorrowTransactionThread(g_);
    ASSERT_GE(other, 0);
    sfSymSetInt(t, 0, 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t revision = 0;
    EXPECT_EQ(sfSymGetInt(t, 1, &revision), 0);
    // x is 0, so the output is the bare answer of the inner publish: 1, that module's first
    // revision.
    EXPECT_EQ(revision, 1);
    sfReturnTransactionThread(g_, other);
    sfSymDestroy(t);
    EXPECT_EQ(sfRevisionExists(g_, g_py, 1), 1);
}

}  // namespace
