// The C code builder: compiling text into loaded modules, externs bound to
// host code, struct layouts from definition rows, diagnostics in journals.
#include <qzext_cg.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ext_test.h"

namespace {

// A journal of our own that keeps each message as a line with its severity.
struct RecordingJnl {
    QZJnl head{};
    std::vector<std::pair<uint32_t, std::u32string>> lines;

    RecordingJnl() {
        head.magic = QZ_MAGIC_NEVO;
        head.MessageToJnl = [](QZJnl *j, uint32_t severity, const QZChar *format, int64_t, va_list args) -> QZStatus {
            // The builder hands every line over as "%s" with one QZChar text.
            EXPECT_EQ(std::u32string(format), U"%s");
            const QZChar *text = va_arg(args, const QZChar *);
            reinterpret_cast<RecordingJnl *>(j)->lines.emplace_back(severity, text);
            return QZ_OK;
        };
    }
    QZJnl *jnl() { return &head; }
    std::string text(size_t i) const { return std::string(lines[i].second.begin(), lines[i].second.end()); }
};

// Host functions that compiled code calls.
int64_t hostTwice(int64_t x) { return 2 * x; }
int g_hostCalls = 0;
void hostCount(void) { ++g_hostCalls; }
int32_t hostAdd3(int32_t a, int32_t b, int32_t c) { return a + b + c; }

// The cell pattern of client code: a bound name holds a function pointer.
int64_t hostSquare(int64_t x) { return x * x; }
int64_t (*g_cell)(int64_t) = hostSquare;

class CgTest : public ExtFixture<QZExtCg> {
protected:
    CgTest() : ExtFixture(U"qzcg") {}

    QZGBuilder *make(QZJnl *jnl = nullptr) {
        QZGBuilder *b = ext->qzgCreate(ext, jnl);
        EXPECT_NE(b, nullptr);
        return b;
    }
    static QZStatus add(QZGBuilder *b, const char *text) { return b->ops->qzgAddText(b, 1, text, -1); }
    static void destroy(QZGBuilder *b) { EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK); }
};

TEST_F(CgTest, CompiledFunctionsAreCalledAndDataIsFound) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(add(b, "int add(int a, int b) { return a + b; }\n"
                     "double scale(double x) { return x * 2.5; }\n"
                     "int counter = 41;\n"
                     "static int hidden(void) { return 7; }\n"
                     "int callsHidden(void) { return hidden(); }\n"),
              QZ_OK);
    QZGModule *m = b->ops->qzgCompile(b, nullptr, "unit");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(b->ops->qzgErrorClass(b), QZG_ERR_NONE);
    EXPECT_GT(m->codeSize, 0u);
    auto addFn = reinterpret_cast<int (*)(int, int)>(m->ops->qzgFindSymbol(m, "add"));
    auto scaleFn = reinterpret_cast<double (*)(double)>(m->ops->qzgFindSymbol(m, "scale"));
    auto hiddenCaller = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, "callsHidden"));
    auto counter = static_cast<int *>(m->ops->qzgFindSymbol(m, "counter"));
    ASSERT_TRUE(addFn && scaleFn && hiddenCaller && counter);
    EXPECT_EQ(addFn(40, 2), 42);
    EXPECT_DOUBLE_EQ(scaleFn(4.0), 10.0);
    EXPECT_EQ(hiddenCaller(), 7);
    EXPECT_EQ(*counter, 41);
    for (const char *absent : {"missing", "hidden", ""}) {
        EXPECT_EQ(m->ops->qzgFindSymbol(m, absent), nullptr) << absent;
    }
    EXPECT_EQ(m->ops->qzgFindSymbol(m, nullptr), nullptr);
    EXPECT_EQ(m->ops->qzgModuleDestroy(m), QZ_OK);
    destroy(b);
}

TEST_F(CgTest, ExternsCallHostCodeAndReadHostCells) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "twice", reinterpret_cast<void *>(hostTwice)), QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "count", reinterpret_cast<void *>(hostCount)), QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "add3", reinterpret_cast<void *>(hostTwice)), QZ_OK);
    // A later binding of the same name replaces the earlier one.
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "add3", reinterpret_cast<void *>(hostAdd3)), QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "square_rev_1", reinterpret_cast<void *>(&g_cell)), QZ_OK);
    ASSERT_EQ(add(b, "int64_t twice(int64_t);\nvoid count(void);\nint32_t add3(int32_t, int32_t, int32_t);\n"
                     "int64_t run(int64_t x) { count(); count(); return twice(x) + add3(1, 2, 3); }\n"
                     "int64_t viaCell(int64_t x) {\n"
                     "   extern int64_t (*square_rev_1)();\n"
                     "   return (*square_rev_1)(x);\n}\n"
                     // The C library is reachable without a binding of its own.
                     "#include <string.h>\n#include <stdlib.h>\n"
                     "size_t len(const char *s) { return strlen(s); }\n"
                     "long parse(const char *s) { return strtol(s, 0, 10); }\n"),
              QZ_OK);
    QZGModule *m = b->ops->qzgCompile(b, nullptr, "externs");
    ASSERT_NE(m, nullptr);
    auto run = reinterpret_cast<int64_t (*)(int64_t)>(m->ops->qzgFindSymbol(m, "run"));
    auto viaCell = reinterpret_cast<int64_t (*)(int64_t)>(m->ops->qzgFindSymbol(m, "viaCell"));
    auto len = reinterpret_cast<size_t (*)(const char *)>(m->ops->qzgFindSymbol(m, "len"));
    auto parse = reinterpret_cast<long (*)(const char *)>(m->ops->qzgFindSymbol(m, "parse"));
    ASSERT_TRUE(run && viaCell && len && parse);
    g_hostCalls = 0;
    EXPECT_EQ(run(20), 46);
    EXPECT_EQ(g_hostCalls, 2);
    EXPECT_EQ(viaCell(9), 81);
    EXPECT_EQ(len("abcde"), 5u);
    EXPECT_EQ(parse("-1234"), -1234);
    EXPECT_EQ(m->ops->qzgModuleDestroy(m), QZ_OK);
    destroy(b);
}

// The text that the service puts before every C module: typedefs, kernel-slot
// macros through byte offsets and the byte macros over the C library.
TEST_F(CgTest, ServicePrologueCompilesAndItsMacrosWork) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    for (const char *line :
         {"typedef uint64_t QZMemSize;\n", "typedef unsigned char QZBoolean;\n", "typedef int32_t QZStatus;\n",
          "typedef void* QZPoolh;\n", "#define NULL ((void*)0)\n", "#define TRUE 1\n", "#define FALSE 0\n",
          "#define QZ_OK ((QZStatus)0)\n", "#define QZBOOL(x) ((QZBoolean)(!!(x)))\n", "#define QZVAR(x) QZVARS(x)\n",
          "#define QZVARS(x) #x\n", "#if defined(QZPHAT_BUILD) || defined(DEBUG)\n",
          "int skassert(const char* expr, const char *file, const char *line, int abort);\n",
          "#define qzassert(e) ((void)(QZBOOL(e) || skassert(#e, __FILE__, QZVAR(__LINE__), 1)))\n", "#else\n",
          "#define qzassert(e) ((void)0)\n", "#endif\n"}) {
        ASSERT_EQ(add(b, line), QZ_OK);
    }
    struct Slot {
        const char *name, *params, *result;
        int offset;
    };
    for (const Slot &s : {Slot{"qzExtensionLoad", "(h,e,eL,l)", "void *", 72}, Slot{"qzmAlloc", "(h,l,f)", "void *", 24},
                          Slot{"qzmRealloc", "(h,a,nl,f)", "void *", 40}, Slot{"qzmRelease", "(h,a)", "uint32_t", 32}}) {
        ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s (*(%s (**)())(((char *)(h))+%d))%s\n", s.name, s.params,
                                      s.result, s.offset, s.params),
                  QZ_OK);
    }
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s %s\n", "QZ_ZB", "(d,l)", "memset((d), 0, (l))"), QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "memset", reinterpret_cast<void *>(memset)), QZ_OK);
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s %s\n", "QZ_MB", "(s,d,l)", "memcpy((d), (s), ((QZMemSize)(l)))"),
              QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "memcpy", reinterpret_cast<void *>(memcpy)), QZ_OK);
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s %s\n", "QZ_EB", "(s,d,l)",
                                  "((QZBoolean)(!!((!memcmp( ((s)), ((d)), (QZMemSize)((l)))))))"),
              QZ_OK);
    ASSERT_EQ(add(b, "QZBoolean copyAndCompare(char *d, const char *s, int n) {\n"
                     "  qzassert(n > 0);\n  QZ_ZB(d, n);\n  QZ_MB(s, d, n);\n  return QZ_EB(s, d, n);\n}\n"
                     "void *allocate(void *pool, QZMemSize n) { return qzmAlloc(pool, n, 0x80000000u); }\n"
                     "void *load(void *h, const void *name) { return qzExtensionLoad(h, name, (int64_t)-1, NULL); }\n"),
              QZ_OK);
    QZGModule *m = b->ops->qzgCompile(b, nullptr, "prologue");
    ASSERT_NE(m, nullptr);
    auto copy = reinterpret_cast<QZBoolean (*)(char *, const char *, int)>(m->ops->qzgFindSymbol(m, "copyAndCompare"));
    auto allocate = reinterpret_cast<void *(*)(QZPool *, uint64_t)>(m->ops->qzgFindSymbol(m, "allocate"));
    auto load = reinterpret_cast<QZExtension *(*)(QZHandle *, const QZChar *)>(m->ops->qzgFindSymbol(m, "load"));
    ASSERT_TRUE(copy && allocate && load);
    char dst[8] = "xxxxxxx";
    EXPECT_EQ(copy(dst, "hello", 6), 1);
    EXPECT_STREQ(dst, "hello");
    // The slot macros reach the kernel's own operations through the offsets.
    QZPoolParms parms{};
    QZPool *pool = h->qzPoolCreate(h, &parms, nullptr, U"cg test");
    ASSERT_NE(pool, nullptr);
    void *block = allocate(pool, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(block)[63], 0);
    EXPECT_EQ(pool->qzmRelease(pool, block), QZ_OK);
    EXPECT_EQ(pool->qzmPoolDestroy(pool), QZ_OK);
    QZExtension *strings = load(h, U"qzstring");
    ASSERT_NE(strings, nullptr);
    EXPECT_STREQ(strings->name, "qzstring");
    EXPECT_EQ(strings->Release(strings), QZ_OK);
    EXPECT_EQ(m->ops->qzgModuleDestroy(m), QZ_OK);
    destroy(b);
}

}  // namespace
