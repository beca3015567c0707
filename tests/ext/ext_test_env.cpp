/*
 * Boots one kernel before the program's first test and destroys it after the last; tests fetch it
 * through extKernel(), which answers null outside that span.
 */
#include "ext_test.h"

namespace {

QZHandle *g_kernel = nullptr;

class KernelEnv : public ::testing::Environment {
public:
    void SetUp() override { g_kernel = qzmkTestBoot(); }
    void TearDown() override {
        qzmkTestDestroy(g_kernel);
        g_kernel = nullptr;
    }
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new KernelEnv);

}  // namespace

QZHandle *extKernel() { return g_kernel; }
