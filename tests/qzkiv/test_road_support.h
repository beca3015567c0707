// Shared pieces of the publish and execute tests: a running service with one
// user context, C module sources, and small helpers around argument tables.
#pragma once

#include "svc_test.h"

#include <sf_cmodule.h>
#include <sf_sym.h>

#include <string>

namespace roadt {

using namespace svct;

// A service on the test's own kernel with one user context.
class Service : public ::testing::Test {
protected:
    void SetUp() override {
        StartArgs a;
        a.workers = workers();
        g_ = start(k_.get(), a);
        ASSERT_NE(g_, nullptr);
        ctx_ = sfNewUserContext(g_, "road");
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
    }
    virtual int32_t workers() const { return 2; }

    SF_MODULE_CONTEXT *cModule(const char *name) {
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_C, name, 0);
        EXPECT_NE(m, nullptr);
        return m;
    }
    std::string messages(SF_MODULE_CONTEXT *m) {
        char **texts = nullptr;
        int32_t count = -1;
        std::string out;
        if (sfGetCompilationMessages(g_, m, &texts, &count) != QZ_OK) return "<failed>";
        for (int32_t i = 0; i < count; ++i) out += std::string(texts[i] ? texts[i] : "<null>") + "\n";
        sfDeleteCompilationMessages(m, texts, count);
        return out;
    }
    uint64_t globalBlocks() {
        uint64_t blocks = 0, bytes = 0;
        g_->Pool->qzmPoolStats(g_->Pool, &blocks, &bytes);
        return blocks;
    }
    uint64_t workerBlocks() {
        uint64_t total = 0;
        for (int32_t i = 0; i < g_->workerCount; ++i) {
            uint64_t blocks = 0, bytes = 0;
            QZPool *p = g_->workers[i].env->transactionPool;
            p->qzmPoolStats(p, &blocks, &bytes);
            total += blocks;
        }
        return total;
    }

    HostKernel k_;
    SF_GCB *g_ = nullptr;
    SF_USER_CONTEXT *ctx_ = nullptr;
};

// A C module whose public block lists protos and whose body is body.
inline std::string cSource(const std::string &protos, const std::string &body) {
    return "#define KIV_Public_Func_Proto_Begin\n" + protos + "\n#define KIV_Public_Func_Proto_End\n" + body + "\n";
}

}  // namespace roadt
