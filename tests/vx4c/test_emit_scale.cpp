// Long if/elif/else-if chains: generated text and compile time linear in the
// arms, the chain running as written, and the bound on a program's text.
#include "emit_harness.h"

#include <checker.h>
#include <emit.h>
#include <parser.h>

#include <algorithm>
#include <chrono>

namespace {

// method pick(int x, in_out int r): arm k answers 7k for x = k, the rest -1.
// form: "else if" or "elif".
std::string chain(int arms, const std::string &form) {
    std::string s = "method pick(int x, in_out int r);\n";
    for (int k = 0; k < arms; ++k)
        s += "   " + (k == 0 ? std::string("if") : form) + " x = " + std::to_string(k) + " then r = " +
             std::to_string(7 * k) + ";\n";
    s += "   else r = -1;\nend;\n";
    return dataProgram(s);
}

vx4::EmitOutput emitted(const std::string &source, uint64_t maxText = vx4::kMaxGeneratedText) {
    return emitSource(source, maxText);
}

// Bytes of text an arm adds, over a one-arm chain.
double bytesPerArm(int arms, const std::string &form) {
    const double one = static_cast<double>(emitted(chain(1, form)).text.size());
    return (static_cast<double>(emitted(chain(arms, form)).text.size()) - one) / (arms - 1);
}

TEST(EmitScale, AChainMakesTextLinearInItsArms) {
    for (const char *form : {"else if", "elif"}) {
        SCOPED_TRACE(form);
        const double small = bytesPerArm(500, form), large = bytesPerArm(5000, form);
        EXPECT_GT(small, 0);
        EXPECT_LT(large, 2 * small) << "bytes per arm: " << small << " at 500 arms, " << large << " at 5000";
        EXPECT_GT(large, small / 2) << "bytes per arm: " << small << " at 500 arms, " << large << " at 5000";
    }
}

TEST(EmitScale, TextPastTheBoundIsRefusedWithAMessage) {
    const std::string big = chain(5000, "else if");
    vx4::EmitOutput within = emitted(big);
    EXPECT_TRUE(within.errors.empty());
    vx4::EmitOutput past = emitted(big, within.text.size() / 2);
    ASSERT_EQ(past.errors.size(), 1u);
    EXPECT_EQ(past.errors[0].line, 2);
    EXPECT_NE(past.errors[0].message.find("the generated code of the data program exceeds"), std::string::npos)
        << past.errors[0].message;
    EXPECT_NE(past.errors[0].message.find("pick"), std::string::npos) << past.errors[0].message;
    EXPECT_TRUE(past.text.empty());
}

// Seconds of the fastest of three compiles (parse to machine code): the least
// a loaded machine lends to another process.
double fastestCompile(const std::string &source) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        Vx4Compiled p;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(p.compile(source), QZ_OK) << p.journal();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Time per arm stays flat from 500 to 5000 arms; 4 times leaves room for a
// busy machine (a compile that grows with the square of the arms takes ten
// times as long per arm).
TEST(EmitScale, AChainCompilesInTimeLinearInItsArms) {
    const double small = fastestCompile(chain(500, "else if")) / 500;
    const double large = fastestCompile(chain(5000, "else if")) / 5000;
    EXPECT_LE(large, 4 * small) << "seconds per arm: " << small << " at 500 arms, " << large << " at 5000";
}

// The flat chain runs as written: the first arm that holds, else the else.
TEST(EmitScale, ALongChainTakesTheArmThatHolds) {
    onKernelThread([&] {
        for (const char *form : {"else if", "elif"}) {
            SCOPED_TRACE(form);
            Vx4Compiled p;
            ASSERT_EQ(p.compile(chain(3000, form)), QZ_OK) << p.journal();
            ASSERT_EQ(p.start(), 0u);
            for (int32_t x : {0, 1, 1500, 2999, 3000, -4}) {
                int8_t xi = 0, ri = -1;
                int32_t r = 0;
                EXPECT_EQ(p.call("pick", x, &xi, &r, &ri), 0u);
                EXPECT_EQ(ri, 0);
                EXPECT_EQ(r, x >= 0 && x < 3000 ? 7 * x : -1) << x;
            }
            EXPECT_EQ(p.finish(), 0u);
        }
    });
}

}  // namespace
