// The whole modules of the language guide (docs/vx4-language.md) through the
// real compiler: each compiles, its prologue runs, and the first one's
// method answers as the guide says.
#include "emit_harness.h"
#include "vx4_docs_reader.h"

#include <gtest/gtest.h>

namespace {

TEST(GuideModules, CompileAndRun) {
    std::vector<vx4docs::Block> modules;
    for (const vx4docs::Block &b : vx4docs::vx4Blocks(std::string(QZ_DOCS_DIR) + "/vx4-language.md"))
        if (b.label == "vx4 module") modules.push_back(b);
    ASSERT_GE(modules.size(), 2u);
    for (const vx4docs::Block &b : modules) {
        SCOPED_TRACE("the module at line " + std::to_string(b.line));
        onKernelThread([&] {
            Vx4Compiled p;
            ASSERT_EQ(p.compile(b.text), QZ_OK) << p.journal();
            ASSERT_EQ(p.start(), 0u) << p.journal();
            if (p.fn("area")) {
                // init() set the scale to 1: the area is w * h.
                int8_t wi = 0, hi = 0, ai = -1;
                double a = 0;
                EXPECT_EQ(p.call("area", 3.0, &wi, 4.0, &hi, &a, &ai), 0u);
                EXPECT_EQ(ai, 0);
                EXPECT_EQ(a, 12.0);
            }
            EXPECT_EQ(p.finish(), 0u);
        });
    }
}

}  // namespace
