// The C code builder against text that nests without bound: measured and
// refused with its line when the builder asks for it, every compile bounded
// to its thread's stack, and a fault inside the compiler recovered without
// leaving the compiler's locks taken for the compiles after it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qzext_cg.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/hang_guard.h"
#include "ext_test.h"

namespace {

// A journal that keeps each line.
struct LinesJnl {
    QZJnl head{};
    std::vector<std::string> lines;

    LinesJnl() {
        head.magic = QZ_MAGIC_NEVO;
        head.MessageToJnl = [](QZJnl *j, uint32_t, const QZChar *, int64_t, va_list args) -> QZStatus {
            const QZChar *text = va_arg(args, const QZChar *);
            std::string line;
            for (; *text; ++text) line += static_cast<char>(*text);
            reinterpret_cast<LinesJnl *>(j)->lines.push_back(line);
            return QZ_OK;
        };
    }
    bool has(const std::string &part) const {
        for (const std::string &l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const std::string &l : lines) s += l + "\n";
        return s;
    }
};

std::string times(const std::string &piece, int n) {
    std::string s;
    s.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// A compile that waits for ever on a lock ends the test program with a
// failure instead of hanging it.
void finishesWithinAMinute(std::function<void()> f) {
    qztest::finishesWithin(std::chrono::seconds(60), std::move(f),
                           "a compile after a compiler fault waited for a minute");
}

class CgNesting : public ExtFixture<QZExtCg> {
public:
    CgNesting() : ExtFixture(U"qzcg") {}

    struct Outcome {
        bool compiled = false;
        int32_t cls = -1;
        int result = 0;  // f(5), when the text defines f and compiled
        LinesJnl jnl;
    };

    // Compiles text (nesting limit: 0 leaves it unmeasured) and calls its
    // f(5) when it has one.
    void compile(const std::string &text, int64_t limit, Outcome &o) {
        QZGBuilder *b = ext->qzgCreate(ext, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->ops->qzgSetOption(b, QZG_OPT_NESTING_LIMIT, limit), QZ_OK);
        ASSERT_EQ(b->ops->qzgAddText(b, 1, text.c_str(), -1), QZ_OK);
        QZGModule *m = b->ops->qzgCompile(b, &o.jnl.head, "unit");
        o.compiled = m != nullptr;
        o.cls = b->ops->qzgErrorClass(b);
        if (m != nullptr) {
            if (auto f = reinterpret_cast<int (*)(int)>(m->ops->qzgFindSymbol(m, "f"))) o.result = f(5);
        }
        EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK);
    }

    // The extension's own test entry points.
    template <typename F> F hook(const char *name) {
        Dl_info info{};
        EXPECT_NE(dladdr(reinterpret_cast<void *>(ext->qzgCreate), &info), 0);
        void *lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(lib, nullptr) << info.dli_fname;
        F f = lib != nullptr ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
        if (lib != nullptr) dlclose(lib);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
};

constexpr int kLimit = 4096;
constexpr int kDeep = kLimit + 100;

// Each construct the compiler parses recursively, nested past the limit on
// the third line: refused before the compiler sees it, naming the line and
// the limit.
TEST_F(CgNesting, TextNestingPastTheLimitIsRefusedNamingItsLine) {
    const std::string lead = "int g;\nint h;\n";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"parentheses", "int f(int x) { return " + times("(", kDeep) + "x" + times(")", kDeep) + "; }"},
        {"subscripts", "int f(int *p) { return p" + times("[p", kDeep) + "[0]" + times("]", kDeep) + "; }"},
        {"blocks", "int f(int x) { " + times("{", kDeep) + times("}", kDeep) + " return x; }"},
        {"initialiser braces", "int a[1] = " + times("{", kDeep) + "1" + times("}", kDeep) + ";"},
        {"statement expressions", "int f(int x) { return " + times("({", kDeep / 2) + "x;" +
                                      times("})", kDeep / 2) + "; }"},
        {"unary minus", "int f(int x) { return " + times("- ", kDeep) + "x; }"},
        {"logical not", "int f(int x) { return " + times("!", kDeep) + "x; }"},
        {"casts", "int f(int x) { return " + times("(int)", kDeep) + "x; }"},
        {"casts of negations", "int f(int x) { return " + times("(long)-", kDeep / 2) + "x; }"},
        {"sizeof", "int f(int x) { return " + times("sizeof ", kDeep) + "x; }"},
        {"chained assignments", "int f(int x) { int a; return " + times("a = ", kDeep) + "x; }"},
        {"chained conditionals", "int f(int x) { return " + times("x ? 1 : ", kDeep) + "x; }"},
        {"else-if chain", "int f(int x) { if (x == 0) x = 1;" + times(" else if (x) x = 2;", kDeep) + " return x; }"},
        {"nested statements", "int f(int x) { " + times("if (x) ", kDeep) + "x = 2; return x; }"},
        {"pointer declarator", "int " + times("*", kDeep) + "p;"},
        {"#if expression", "#if " + times("(", kDeep) + "1" + times(")", kDeep) + "\n#endif"},
        {"#define body", "#define DEEP " + times("(", kDeep) + "1" + times(")", kDeep)},
    };
    for (const auto &c : cases) {
        Outcome o;
        compile(lead + c.text + "\n", kLimit, o);
        EXPECT_FALSE(o.compiled) << c.name;
        EXPECT_EQ(o.cls, QZG_ERR_PARSE) << c.name;
        EXPECT_TRUE(o.jnl.has("unit:3: error: nesting deeper than 4096 levels")) << c.name << "\n" << o.jnl.all();
    }
}

// What is not code does not count, and real code nests far less: a limit of
// 64 passes text whose comments, literals and non-expression directives hold
// deep brackets, and the default limit passes generous real nesting and long
// flat text, which then runs.
TEST_F(CgNesting, CommentsLiteralsAndGenerousRealNestingPass) {
    const std::string deep = times("(", 5000) + times("{", 5000) + times("[", 5000);
    {
        Outcome o;
        compile("/* " + deep + " */\n// " + deep + "\nconst char *s = \"" + deep + "\\\"" + deep +
                    "\";\nconst char c = '(', d = '\\'';\n#pragma qz_unknown " + deep +
                    "\nint f(int x) { return x + s[0] - '(' + (c - '('); }\n",
                64, o);
        EXPECT_TRUE(o.compiled) << o.jnl.all();
        EXPECT_EQ(o.result, 5);
    }
    std::string text = "int depth(int x) { return " + times("(", 1000) + "x" + times(")", 1000) + "; }\n";
    text += "int chain(int x) { int r = -1; if (x == 0) r = 0;";
    for (int i = 1; i < 3000; ++i) text += " else if (x == " + std::to_string(i) + ") r = " + std::to_string(i) + ";";
    text += " return r; }\n";
    text += "int blocks(int x) { " + times("{ ++x; ", 500) + times("}", 500) + " return x; }\n";
    // Long but flat: a sum of casts and negations, and a macro list.
    text += "double sum(int x) { return (double)-x" + times(" + (double)-x", 5000) + "; }\n";
    text += "#define ITEM(n) int n;\n";
    for (int i = 0; i < 5000; ++i) text += "ITEM(item" + std::to_string(i) + ")\n";
    text += "int f(int x) { return depth(x) + chain(2999) + blocks(0); }\n";
    Outcome o;
    compile(text, kLimit, o);
    EXPECT_TRUE(o.compiled) << o.jnl.all();
    EXPECT_EQ(o.result, 5 + 2999 + 500);
}

// Text nesting past the thread's stack fails with the compiler's own error,
// whether unmeasured or hidden from the measure in macros; the compiles
// after it run.
TEST_F(CgNesting, NestingPastTheStackFailsToCompileAndTheNextCompiles) {
    {
        Outcome o;
        compile("int f(int x) { return " + times("(", 300000) + "x" + times(")", 300000) + "; }\n", 0, o);
        EXPECT_FALSE(o.compiled);
        EXPECT_EQ(o.cls, QZG_ERR_PARSE);
        EXPECT_TRUE(o.jnl.has("unit:1: error: nesting too deep")) << o.jnl.all();
    }
    // Macros that open and close 500 brackets each, used 60 times: each body
    // is shallow to the measure, the expansion is not.
    Outcome hidden;
    compile("#define OPEN " + times("(", 500) + "\n#define CLOSE " + times(")", 500) + "\nint f(int x) { return " +
                times("OPEN ", 60) + "x" + times(" CLOSE", 60) + "; }\n",
            kLimit, hidden);
    EXPECT_FALSE(hidden.compiled);
    EXPECT_TRUE(hidden.jnl.has("unit:3: error: nesting too deep")) << hidden.jnl.all();
    Outcome after;
    compile("int f(int x) { return x * 3; }\n", kLimit, after);
    EXPECT_TRUE(after.compiled) << after.jnl.all();
    EXPECT_EQ(after.result, 15);
}

// A fault inside the compiler, mid-compile and mid-link, ends that compile
// with a diagnostic; the compiles after it neither wait nor fail. A state
// faulted mid-compile is freed; one faulted elsewhere is left, one per fault.
TEST_F(CgNesting, AFaultInsideTheCompilerEndsOnlyThatCompile) {
    auto faultOn = hook<void (*)(const char *)>("qzcgTestFaultOn");
    auto counts = hook<void (*)(uint64_t *, uint64_t *)>("qzcgFaultCounts");
    ASSERT_TRUE(faultOn && counts);
    uint64_t faults0 = 0, left0 = 0;
    counts(&faults0, &left0);
    const struct {
        const char *name;
        const char *text;
        uint64_t statesLeft;
    } cases[] = {
        {"mid-compile", "#warning qzcg_test_fault\nint f(int x) { return x; }\n", 0},
        {"mid-link", "int qzcg_test_fault(int);\nint f(int x) { return qzcg_test_fault(x); }\n", 1},
    };
    struct Step {
        CgNesting *self;
        const char *text;
        Outcome o;
    };
    faultOn("qzcg_test_fault");
    uint64_t expectLeft = left0;
    for (const auto &c : cases) {
        for (int round = 0; round < 3; ++round) {
            auto faulted = std::make_shared<Step>(Step{this, c.text, {}});
            auto next = std::make_shared<Step>(Step{this, "int f(int x) { return x + 1; }\n", {}});
            // Compiles on a kernel thread, where the recovery frame is pushed.
            finishesWithinAMinute([faulted, next, this]() {
                for (Step *s : {faulted.get(), next.get()}) {
                    uint64_t unused = 0;
                    h->qzRunOnQZThread(
                        h,
                        [](void *p) -> uint64_t {
                            auto *st = static_cast<Step *>(p);
                            st->self->compile(st->text, kLimit, st->o);
                            return 0;
                        },
                        s, &unused);
                }
            });
            EXPECT_FALSE(faulted->o.compiled) << c.name;
            EXPECT_EQ(faulted->o.cls, QZG_ERR_INTERNAL) << c.name;
            EXPECT_TRUE(faulted->o.jnl.has("unit: error: the compiler faulted (exception 1)"))
                << c.name << "\n" << faulted->o.jnl.all();
            EXPECT_TRUE(next->o.compiled) << c.name << "\n" << next->o.jnl.all();
            EXPECT_EQ(next->o.result, 6) << c.name;
            expectLeft += c.statesLeft;
        }
    }
    faultOn(nullptr);
    uint64_t faults = 0, left = 0;
    counts(&faults, &left);
    EXPECT_EQ(faults, faults0 + 6);
    EXPECT_EQ(left, expectLeft);
}

}  // namespace
