// The call pool of a worker: what a C module takes from sfGetKIVContext's
// pool lives until its call's outputs are copied, and then goes at once.
#include "test_road_support.h"

#include <cstring>
#include <string>

namespace {

using namespace roadt;

class CallPool : public Service {};

// Through the service: a module that takes more than the first chunk on
// every call leaves its worker's pool as it found it, and the text it hands
// back arrives whole.
TEST_F(CallPool, AModulesBlocksGoOnceItsOutputsAreCopied) {
    SF_MODULE_CONTEXT *m = cModule("taker");
    const std::string source = cSource(
        "void take(const int32_t n, char **text);",
        "void sfGetKIVContext(struct SF_KIV_CONTEXT *c);\n"
        "void take(const int32_t n, char **text) {\n"
        "    struct SF_KIV_CONTEXT c;\n"
        "    sfGetKIVContext(&c);\n"
        "    char *t = 0;\n"
        "    for (int32_t i = 0; i < n; ++i) {\n"
        "        t = (char *)qzmAlloc(c.transactionPool, (QZMemSize)1000, (uint32_t)0);\n"
        "        if (!t) return;\n"
        "        t[0] = 'x'; t[1] = 0;\n"
        "    }\n"
        "    t = (char *)qzmRealloc(c.transactionPool, t, (QZMemSize)5000, (uint32_t)0);\n"
        "    if (t) { t[1] = 'y'; t[2] = 0; }\n"
        "    *text = t;\n"
        "}\n");
    ASSERT_EQ(sfPublish(g_, m, source.c_str(), "taker"), 1) << messages(m);
    SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("take"));
    ASSERT_NE(t, nullptr);
    // The first call gives the table its output's copy; the others change nothing.
    uint64_t before = 0;
    for (int32_t n : {1, 100, 1000, 3}) {
        ASSERT_EQ(sfSymSetInt(t, 0, n), 0);
        ASSERT_EQ(sfExecute(t), QZ_OK) << n;
        char *out = nullptr;
        EXPECT_EQ(sfSymGetString(t, 1, &out), 0);
        EXPECT_STREQ(out, "xy") << n;
        if (before == 0) before = workerBlocks();
        EXPECT_EQ(workerBlocks(), before) << n;
    }
    sfSymDestroy(t);
}

}  // namespace
