// The C code builder: compiling text into loaded modules, externs bound to
// host code, struct layouts from definition rows, diagnostics in journals.
#include <qzext_cg.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ext_test.h"

// Allocation failures on demand: the Nth operator new on this thread from now
// throws (1 = the next); zero leaves every allocation alone. Plain new and
// delete both hand over to the pair that comes after this program, so the
// sanitizers see one allocator's blocks go back to that same allocator,
// whether their runtime is a library of its own (gcc) or linked into this
// program (clang), where the pair after ours is the C++ library's.
static thread_local long tFailNewIn = 0;

// Looks the symbol up with RTLD_NEXT, which starts the search after the object holding this code,
// so the result is not the replacement defined here. F must be the function pointer type that
// matches the symbol. Without a definition to forward to no allocation could be served, hence the
// abort.
template <typename F> static F nextDefinition(const char *symbol) {
    F f = reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
    if (f == nullptr) std::abort();
    return f;
}

// Counts down before forwarding. With tFailNewIn at 3, two calls go through and leave 2 and then
// 1, and the third brings it to 0 and throws. The first half of the test keeps the counter from
// dropping below zero, so allocations after the failed one succeed again without any reset.
void *operator new(std::size_t n) {
    if (tFailNewIn > 0 && --tFailNewIn == 0) throw std::bad_alloc();
    // Resolved once, on the first allocation that gets this far. The string is the mangled name of
    // operator new(unsigned long), since dlsym knows symbols by their linker names.
    static const auto next = nextDefinition<void *(*)(std::size_t)>("_Znwm");
    return next(n);
}
// Goes through the throwing form so that nothrow allocations count towards tFailNewIn too. The
// exception must be caught here because the function is noexcept, and null is how this form
// reports failure.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
// Blocks from the replaced operator new came from the next definition, so they are returned to the
// next definition of delete. Mixing the two pairs would hand a block to an allocator that did not
// make it.
void operator delete(void *p) noexcept {
    static const auto next = nextDefinition<void (*)(void *)>("_ZdlPv");
    next(p);
}
// Drops the size and uses the plain form, so that each delete defined here ends in the same
// forwarded call.
void operator delete(void *p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { ::operator delete(p); }

namespace {

// A journal of our own that keeps each message as a line with its severity.
struct RecordingJnl {
    // Must stay the first member: the callback below receives a pointer to this head and casts it
    // back to the whole RecordingJnl, which works only while both share one address.
    QZJnl head{};
    // Severity and text of each message in order of arrival. Tests read the count as the number of
    // diagnostics.
    std::vector<std::pair<uint32_t, std::u32string>> lines;

    RecordingJnl() {
        head.magic = QZ_MAGIC_NEVO;
        // A lambda without captures converts to the plain function pointer that the slot holds. It
        // therefore has no access to this and finds its object through j.
        head.MessageToJnl = [](QZJnl *j, uint32_t severity, const QZChar *format, int64_t, va_list args) -> QZStatus {
            // The builder hands every line over as "%s" with one QZChar text.
            EXPECT_EQ(std::u32string(format), U"%s");
            const QZChar *text = va_arg(args, const QZChar *);
            // Building the string copies the text, so the line stays valid after the caller's
            // buffer is gone.
            reinterpret_cast<RecordingJnl *>(j)->lines.emplace_back(severity, text);
            return QZ_OK;
        };
    }
    QZJnl *jnl() { return &head; }
    // Narrows each character to one char, which is exact for the ASCII that the tests compare. The
    // index is not checked, so i must be below lines.size().
    std::string text(size_t i) const { return std::string(lines[i].second.begin(), lines[i].second.end()); }
};

// Host functions that compiled code calls.
int64_t hostTwice(int64_t x) { return 2 * x; }
// Shared by the whole program and raised by each hostCount call, so a test that checks it sets it
// to zero first.
int g_hostCalls = 0;
void hostCount(void) { ++g_hostCalls; }
int32_t hostAdd3(int32_t a, int32_t b, int32_t c) { return a + b + c; }

// The cell pattern of client code: a bound name holds a function pointer.
int64_t hostSquare(int64_t x) { return x * x; }
// Tests bind the address of this variable, not the function in it. Compiled code then declares the
// name as a function pointer and loads the target from here at each call.
int64_t (*g_cell)(int64_t) = hostSquare;

// The fixture base supplies ext, the loaded extension under test, and h, the kernel handle used
// for pools, journals and further loads. The helpers below wrap the calls that nearly every test
// makes.
class CgTest : public ExtFixture<QZExtCg> {
protected:
    CgTest() : ExtFixture(U"qzcg") {}

    // The expectation records a failure but does not leave the test, because a function that
    // returns a value cannot use the ASSERT macros. Callers assert on the result again before they
    // use it. A null journal leaves the builder without one of its own.
    QZGBuilder *make(QZJnl *jnl = nullptr) {
        QZGBuilder *b = ext->qzgCreate(ext, jnl);
        EXPECT_NE(b, nullptr);
        return b;
    }
    // The length of -1 takes the text up to its terminator. Other tests pass an explicit length to
    // cut the text short or to include a zero byte.
    static QZStatus add(QZGBuilder *b, const char *text) { return b->ops->qzgAddText(b, 1, text, -1); }
    // The builder must still be live, as a second destroy answers QZ_E_INVALID. Modules that the
    // builder still holds go with it, so function pointers taken from them must not be called
    // afterwards.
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
    // The lookup returns an untyped address. Nothing checks the cast against the C text, so the
    // signature written here must match the one compiled above.
    auto addFn = reinterpret_cast<int (*)(int, int)>(m->ops->qzgFindSymbol(m, "add"));
    auto scaleFn = reinterpret_cast<double (*)(double)>(m->ops->qzgFindSymbol(m, "scale"));
    auto hiddenCaller = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, "callsHidden"));
    auto counter = static_cast<int *>(m->ops->qzgFindSymbol(m, "counter"));
    // A null pointer here would be called or dereferenced below, so the test stops instead of
    // crashing.
    ASSERT_TRUE(addFn && scaleFn && hiddenCaller && counter);
    EXPECT_EQ(addFn(40, 2), 42);
    EXPECT_DOUBLE_EQ(scaleFn(4.0), 10.0);
    EXPECT_EQ(hiddenCaller(), 7);
    EXPECT_EQ(*counter, 41);
    // The static function has no name outside its unit, although callsHidden has just reached it
    // from inside. Unknown and empty names get null as well.
    for (const char *absent : {"missing", "hidden", ""}) {
        EXPECT_EQ(m->ops->qzgFindSymbol(m, absent), nullptr) << absent;
    }
    EXPECT_EQ(m->ops->qzgFindSymbol(m, nullptr), nullptr);
    EXPECT_EQ(m->ops->qzgModuleDestroy(m), QZ_OK);
    destroy(b);
}

// Covers three ways for compiled code to reach the host: a direct call to a bound function, a call
// through a bound cell, and C library functions that are declared by a header and bound by nobody.
TEST_F(CgTest, ExternsCallHostCodeAndReadHostCells) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "twice", reinterpret_cast<void *>(hostTwice)), QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "count", reinterpret_cast<void *>(hostCount)), QZ_OK);
    // Bound to the wrong function on purpose. If this binding survived, add3(1, 2, 3) would not
    // give 6 and the sum checked below would be off.
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "add3", reinterpret_cast<void *>(hostTwice)), QZ_OK);
    // A later binding of the same name replaces the earlier one.
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "add3", reinterpret_cast<void *>(hostAdd3)), QZ_OK);
    // Passes the address of the cell, one level of indirection more than the bindings above.
    // Binding hostSquare itself would make the compiled code read machine code as a pointer.
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "square_rev_1", reinterpret_cast<void *>(&g_cell)), QZ_OK);
    // The text uses int64_t and size_t without including anything, so it relies on what the
    // builder puts before it. The pointer declared with empty parentheses has no parameter types,
    // so x is passed as the int64_t it already is.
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
    // twice(20) is 40 and add3(1, 2, 3) is 6. The two count() calls add nothing to the result and
    // are checked through g_hostCalls.
    EXPECT_EQ(run(20), 46);
    EXPECT_EQ(g_hostCalls, 2);
    // The cell holds hostSquare, so 9 gives 81.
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
    // Each line is a separate call, and a conditional opened by one call is closed by a later one.
    // That works because the pieces are joined into one text before anything is compiled.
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
    // One row for each macro. The params text is used twice, as the macro's parameter list and as
    // the argument list of the call, so its first name must be h for the expansion to find the
    // object.
    struct Slot {
        const char *name, *params, *result;
        int offset;
    };
    for (const Slot &s : {Slot{"qzExtensionLoad", "(h,e,eL,l)", "void *", 72}, Slot{"qzmAlloc", "(h,l,f)", "void *", 24},
                          Slot{"qzmRealloc", "(h,a,nl,f)", "void *", 40}, Slot{"qzmRelease", "(h,a)", "uint32_t", 32}}) {
        // For qzmAlloc this yields a macro that reads the function pointer stored 24 bytes into h
        // and calls it with (h,l,f). The offset must agree with the host's own structure, since no
        // declaration ties the two together.
        ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s (*(%s (**)())(((char *)(h))+%d))%s\n", s.name, s.params,
                                      s.result, s.offset, s.params),
                  QZ_OK);
    }
    // The macro expands to a memset call although no header declares it here. The extern binding
    // that follows gives the name its address.
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s %s\n", "QZ_ZB", "(d,l)", "memset((d), 0, (l))"), QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "memset", reinterpret_cast<void *>(memset)), QZ_OK);
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s %s\n", "QZ_MB", "(s,d,l)", "memcpy((d), (s), ((QZMemSize)(l)))"),
              QZ_OK);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "memcpy", reinterpret_cast<void *>(memcpy)), QZ_OK);
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "#define %s%s %s\n", "QZ_EB", "(s,d,l)",
                                  "((QZBoolean)(!!((!memcmp( ((s)), ((d)), (QZMemSize)((l)))))))"),
              QZ_OK);
    // Neither QZPHAT_BUILD nor DEBUG is defined by this text, so qzassert becomes ((void)0) and
    // skassert needs no binding. The slot macros call through pointers without parameter types, so
    // arguments keep the type they are written with: the cast on -1 makes it 64 bits wide, where a
    // plain int would leave the upper half unspecified.
    ASSERT_EQ(add(b, "QZBoolean copyAndCompare(char *d, const char *s, int n) {\n"
                     "  qzassert(n > 0);\n  QZ_ZB(d, n);\n  QZ_MB(s, d, n);\n  return QZ_EB(s, d, n);\n}\n"
                     "void *allocate(void *pool, QZMemSize n) { return qzmAlloc(pool, n, 0x80000000u); }\n"
                     "void *load(void *h, const void *name) { return qzExtensionLoad(h, name, (int64_t)-1, NULL); }\n"),
              QZ_OK);
    RecordingJnl rec;
    QZGModule *m = b->ops->qzgCompile(b, rec.jnl(), "prologue");
    ASSERT_NE(m, nullptr);
    // The streamed message is built only when the expectation fails, so text(0) is not asked for
    // while the list is empty.
    EXPECT_TRUE(rec.lines.empty()) << rec.text(0);  // the prologue compiles without a word
    auto copy = reinterpret_cast<QZBoolean (*)(char *, const char *, int)>(m->ops->qzgFindSymbol(m, "copyAndCompare"));
    auto allocate = reinterpret_cast<void *(*)(QZPool *, uint64_t)>(m->ops->qzgFindSymbol(m, "allocate"));
    auto load = reinterpret_cast<QZExtension *(*)(QZHandle *, const QZChar *)>(m->ops->qzgFindSymbol(m, "load"));
    ASSERT_TRUE(copy && allocate && load);
    // Filled with x so that the result can come only from the copy.
    char dst[8] = "xxxxxxx";
    // Six bytes cover the five letters and the terminator, which is why the buffer can be compared
    // as a string afterwards.
    EXPECT_EQ(copy(dst, "hello", 6), 1);
    EXPECT_STREQ(dst, "hello");
    // The slot macros reach the kernel's own operations through the offsets.
    QZPoolParms parms{};
    QZPool *pool = h->qzPoolCreate(h, &parms, nullptr, U"cg test");
    ASSERT_NE(pool, nullptr);
    void *block = allocate(pool, 64);
    ASSERT_NE(block, nullptr);
    // Byte 63 is the last of the 64 requested, so the check reaches the far end of the block.
    EXPECT_EQ(static_cast<unsigned char *>(block)[63], 0);
    EXPECT_EQ(pool->qzmRelease(pool, block), QZ_OK);
    EXPECT_EQ(pool->qzmPoolDestroy(pool), QZ_OK);
    // The compiled function calls the kernel's load slot. Its result is a real extension that has
    // to be released like one loaded directly.
    QZExtension *strings = load(h, U"qzstring");
    ASSERT_NE(strings, nullptr);
    EXPECT_STREQ(strings->name, "qzstring");
    EXPECT_EQ(strings->Release(strings), QZ_OK);
    EXPECT_EQ(m->ops->qzgModuleDestroy(m), QZ_OK);
    destroy(b);
}

// Host layouts that definition rows describe; compiled code must agree.
struct HostInner {
    // Embedded by value in HostLayout and described by kInnerFields, so a change here has to be
    // made in that table as well.
    int64_t a;
    void *b;
};
// The host side of the comparison. Members follow one another without hidden padding: gap1 fills
// bytes 1 to 3, and tail runs from 56 to 79. No row describes tail, which lets the test see
// whether compiled code writes there.
struct HostLayout {
    int8_t ind;
    char gap1[3];
    int32_t count;        // 4
    double value;         // 8
    uint64_t typeCode;    // 16, declared to C as its low byte
    char name[12];        // 24
    int32_t misaligned;   // 36; declared at 38 below, packed past alignment
    HostInner inner;      // 40
    char tail[24];        // 56: the rest stays opaque
};
// The tests below use the literal offsets 33 and 38 and the size 80, which hold only while this
// layout does.
static_assert(sizeof(HostLayout) == 80, "host layout");

// Each row gives a name, a size in bytes, an offset and a declarator whose %s takes the name. A
// row with a null name ends the table.
const QZGFieldDef kInnerFields[] = {
    {"a", 8, 0, "int64_t %s"},
    {"b", 8, 8, "void *%s"},
    {nullptr, 0, 0, nullptr},
};
// Listed out of offset order, as service tables are.
const QZGFieldDef kLayoutFields[] = {
    {"value", 8, offsetof(HostLayout, value), "double %s"},
    {"ind", 1, offsetof(HostLayout, ind), "int8_t %s"},
    {"inner", 16, offsetof(HostLayout, inner), "struct HostInner %s"},
    {"typeCode", 8, offsetof(HostLayout, typeCode), "uint8_t %s"},
    {"count", 4, offsetof(HostLayout, count), "int32_t %s"},
    {"name", 12, offsetof(HostLayout, name), "char %s[12]"},
    {"odd", 2, 38, "int16_t %s"},
    {"unaligned", 4, 33, "int32_t %s"},  // overlaps name, off its alignment
    {nullptr, 0, 0, nullptr},
};
// With a count of -1 the table is read up to the row with the null name, so NotReached is not
// looked at. HostInner stands before HostLayout because a C struct can hold another by value only
// once that type is complete. Opaque has no rows and gets a size alone.
const QZGStructDef kLayouts[] = {
    {"HostInner", sizeof(HostInner), kInnerFields},
    {"HostLayout", sizeof(HostLayout), kLayoutFields},
    {"Opaque", 48, nullptr},
    {nullptr, 0, nullptr},
    {"NotReached", 8, nullptr},
};

TEST_F(CgTest, StructsPlaceEveryFieldAtItsOffset) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->ops->qzgDefineStructs(b, kLayouts, -1), QZ_OK);
    // Declaring a struct again is harmless: each name is declared once.
    ASSERT_EQ(b->ops->qzgDefineStructs(b, kLayouts, 1), QZ_OK);
    // The text says both struct HostLayout and plain HostLayout, so the builder has to declare the
    // tag and a typedef for each struct. The order of entries in at[] is the order that expected[]
    // follows below.
    ASSERT_EQ(add(b, "#include <stddef.h>\n"
                     "size_t layout(int i) {\n"
                     "  size_t at[] = { offsetof(struct HostLayout, ind), offsetof(struct HostLayout, count),\n"
                     "    offsetof(struct HostLayout, value), offsetof(struct HostLayout, typeCode),\n"
                     "    offsetof(struct HostLayout, name), offsetof(struct HostLayout, odd),\n"
                     "    offsetof(struct HostLayout, inner), sizeof(struct HostLayout), sizeof(HostInner),\n"
                     "    sizeof(Opaque), offsetof(struct HostLayout, unaligned) };\n"
                     "  return at[i];\n}\n"
                     "double readAll(struct HostLayout *p) {\n"
                     "  return p->ind + p->count + p->value + p->typeCode + p->name[11] + p->inner.a;\n}\n"
                     "int32_t unaligned(HostLayout *p) { return p->unaligned; }\n"
                     "void writeAll(HostLayout *p) {\n"
                     "  p->ind = -1; p->count = 7; p->value = 0.5; p->typeCode = 9; p->name[0] = 'n';\n"
                     "  p->inner.b = p; p->odd = 0x1234;\n}\n"),
              QZ_OK);
    QZGModule *m = b->ops->qzgCompile(b, nullptr, "layouts");
    ASSERT_NE(m, nullptr);
    auto layout = reinterpret_cast<size_t (*)(int)>(m->ops->qzgFindSymbol(m, "layout"));
    auto readAll = reinterpret_cast<double (*)(HostLayout *)>(m->ops->qzgFindSymbol(m, "readAll"));
    auto writeAll = reinterpret_cast<void (*)(HostLayout *)>(m->ops->qzgFindSymbol(m, "writeAll"));
    ASSERT_TRUE(layout && readAll && writeAll);
    const size_t expected[] = {offsetof(HostLayout, ind),      offsetof(HostLayout, count),
                               offsetof(HostLayout, value),    offsetof(HostLayout, typeCode),
                               offsetof(HostLayout, name),     38,
                               offsetof(HostLayout, inner),    sizeof(HostLayout),
                               sizeof(HostInner),              48,
                               33};
    // Eleven entries, the length of both arrays. An entry added to one has to be added to the
    // other at the same place, and the bound raised.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(layout(i), expected[i]) << "entry " << i;

    HostLayout host;
    // Fills the whole object, members and opaque tail alike, with a known pattern, so a stray
    // write shows up as a change.
    std::memset(&host, 0x5A, sizeof host);
    host.ind = 1;
    host.count = 20;
    host.value = 0.25;
    // The row gives the field 8 bytes but declares it uint8_t. On a little-endian machine the byte
    // at offset 16 is the low one, so C reads 3.
    host.typeCode = 0x7700000000000003ull;  // C sees the low byte only
    host.name[11] = 4;
    host.inner.a = 100;
    // The terms add up to 128.25, which a double holds exactly. A field read from the wrong place
    // would bring in 0x5A bytes and change the sum.
    EXPECT_DOUBLE_EQ(readAll(&host), 1 + 20 + 0.25 + 3 + 4 + 100);
    auto unaligned = reinterpret_cast<int32_t (*)(HostLayout *)>(m->ops->qzgFindSymbol(m, "unaligned"));
    ASSERT_NE(unaligned, nullptr);
    const int32_t at33 = 0x01020304;
    // Bytes 33 to 36 are name[9] to name[11] and the first byte of misaligned. The host has no
    // member at this offset, so the value goes in through memcpy, which also avoids an unaligned
    // store.
    std::memcpy(reinterpret_cast<char *>(&host) + 33, &at33, 4);
    EXPECT_EQ(unaligned(&host), at33);
    // The write at offset 33 replaced this byte, so it is set again before the snapshot.
    host.name[11] = 4;
    // Taken just before writeAll, so that later differences are its doing alone.
    HostLayout before = host;
    writeAll(&host);
    EXPECT_EQ(host.ind, -1);
    EXPECT_EQ(host.count, 7);
    EXPECT_EQ(host.value, 0.5);
    // Storing 9 replaces the low byte 03 and leaves the upper seven bytes as they were. A store of
    // the full width would have cleared the 0x77 at the top.
    EXPECT_EQ(host.typeCode, 0x7700000000000009ull);
    EXPECT_EQ(host.name[0], 'n');
    EXPECT_EQ(host.inner.b, &host);
    EXPECT_EQ(host.inner.a, before.inner.a);
    int16_t odd;
    // Offset 38 lies inside the host's misaligned member, so the two bytes are copied out instead
    // of being read through a member.
    std::memcpy(&odd, reinterpret_cast<char *>(&host) + 38, 2);
    EXPECT_EQ(odd, 0x1234);
    EXPECT_EQ(std::memcmp(host.tail, before.tail, sizeof host.tail), 0);  // nothing written past the fields
    EXPECT_EQ(m->ops->qzgModuleDestroy(m), QZ_OK);
    destroy(b);
}

// Tables shaped like the service's own: a pointer to a struct declared later
// in the table, a struct embedded by value, a struct of a megabyte with one
// field near its end, and a 64-bit field that code sees as one byte.
TEST_F(CgTest, ServiceShapedTablesDeclareAndCompile) {
    const QZGFieldDef ext[] = {{"pData", 8, 0, "void *%s"}, {nullptr, 0, 0, nullptr}};
    // The third row points to a struct that the table defines two entries later. C allows a
    // pointer to a type that is still incomplete, but userExt is held by value and needs
    // SF_USER_EXT to come first.
    const QZGFieldDef user[] = {{"name", 8, 176, "char *%s"},
                                {"userExt", 16, 352, "struct SF_USER_EXT %s"},
                                {"pTimeZoneMap", 8, 344, "struct SFEGenericContainer* %s"},
                                {nullptr, 0, 0, nullptr}};
    const QZGFieldDef container[] = {{"nEntries", 8, 16, "int64_t %s"}, {nullptr, 0, 0, nullptr}};
    // The last field starts at 1048896 and takes 16 bytes, which ends exactly at the struct's size
    // of 1048912. The long gap before it has to be filled by the builder.
    const QZGFieldDef env[] = {{"threadNdx", 4, 0, "int32_t %s"},
                               {"userExt", 16, 1048896, "struct SF_USER_EXT %s"},
                               {nullptr, 0, 0, nullptr}};
    const QZGFieldDef arg[] = {{"type", 8, 0, "uint8_t %s"}, {"form", 4, 16, "int %s"}, {nullptr, 0, 0, nullptr}};
    const QZGStructDef defs[] = {{"SF_USER_EXT", 16, ext},           {"SF_USER_CONTEXT", 368, user},
                                 {"SFEGenericContainer", 40, container}, {"SF_ENV_INT", 1048912, env},
                                 {"SF_ARG", 64, arg},                 {nullptr, 0, nullptr}};
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->ops->qzgDefineStructs(b, defs, -1), QZ_OK);
    // Indexing a[i] in typeOf steps by the size of the struct, so it also tests that SF_ARG takes
    // 64 bytes although its rows end at byte 20.
    ASSERT_EQ(add(b, "int64_t entries(struct SF_USER_CONTEXT *u) { return u->pTimeZoneMap->nEntries; }\n"
                     "void *userData(struct SF_ENV_INT *e) { return e->userExt.pData; }\n"
                     "int typeOf(struct SF_ARG *a, int i) { return a[i].type * 100 + a[i].form; }\n"
                     "size_t sizes(void) { return sizeof(struct SF_ENV_INT) + sizeof(struct SF_ARG); }\n"
                     "size_t alignments(void) { return _Alignof(struct SF_ARG) * 100 + _Alignof(struct SF_USER_EXT); }\n"
                     "size_t local(void) { char c; struct SF_ARG a[2]; return (size_t)&a[1] % 8 + (c != 0); }\n"),
              QZ_OK);
    RecordingJnl rec;
    QZGModule *m = b->ops->qzgCompile(b, rec.jnl(), "service");
    ASSERT_NE(m, nullptr) << (rec.lines.empty() ? "" : rec.text(0));
    EXPECT_TRUE(rec.lines.empty()) << rec.text(0);
    auto entries = reinterpret_cast<int64_t (*)(void *)>(m->ops->qzgFindSymbol(m, "entries"));
    auto userData = reinterpret_cast<void *(*)(void *)>(m->ops->qzgFindSymbol(m, "userData"));
    auto typeOf = reinterpret_cast<int (*)(void *, int)>(m->ops->qzgFindSymbol(m, "typeOf"));
    auto sizes = reinterpret_cast<size_t (*)(void)>(m->ops->qzgFindSymbol(m, "sizes"));
    ASSERT_TRUE(entries && userData && typeOf && sizes);

    // Plain bytes stand for the structs on the host side, because the host has no matching types.
    // They are aligned to 8 since the compiled code reads 64-bit fields from them.
    alignas(8) unsigned char containerBytes[40] = {};
    int64_t seven = 7;
    std::memcpy(containerBytes + 16, &seven, 8);
    alignas(8) unsigned char userBytes[368] = {};
    void *containerPtr = containerBytes;
    std::memcpy(userBytes + 344, &containerPtr, 8);
    EXPECT_EQ(entries(userBytes), 7);

    // Over a megabyte, so it lives on the heap and not on the stack.
    std::vector<unsigned char> envBytes(1048912, 0);
    // Any recognisable pointer would do, as userData returns it without following it.
    void *marker = &seven;
    std::memcpy(envBytes.data() + 1048896, &marker, 8);
    EXPECT_EQ(userData(envBytes.data()), marker);

    alignas(8) unsigned char args[2][64] = {};
    // 0x100 + 105 is 361, whose low byte is 105. Reading the whole field would give 361 * 100 + 1
    // instead of 10501.
    uint64_t type = 0x100 + 105;  // only the low byte is visible
    int32_t form = 1;
    std::memcpy(args[1], &type, 8);
    std::memcpy(args[1] + 16, &form, 4);
    EXPECT_EQ(typeOf(args, 1), 105 * 100 + 1);
    EXPECT_EQ(sizes(), 1048912u + 64u);
    auto alignments = reinterpret_cast<size_t (*)(void)>(m->ops->qzgFindSymbol(m, "alignments"));
    auto local = reinterpret_cast<size_t (*)(void)>(m->ops->qzgFindSymbol(m, "local"));
    ASSERT_TRUE(alignments && local);
    // Both structs have an alignment of 8, so the packed value is 8 * 100 + 8.
    EXPECT_EQ(alignments(), 808u);
    EXPECT_EQ(local(), 0u);
    EXPECT_EQ(m->ops->qzgModuleDestroy(m), QZ_OK);
    destroy(b);
}

// Each malformed row is tried in a table that also has a good one, and the source length shows
// whether anything was added. One builder serves all cases because a refusal leaves it empty.
TEST_F(CgTest, BadStructRowsAddNothing) {
    const QZGFieldDef good[] = {{"x", 4, 0, "int32_t %s"}, {nullptr, 0, 0, nullptr}};
    const QZGFieldDef noSlot[] = {{"x", 4, 0, "int32_t"}, {nullptr, 0, 0, nullptr}};
    const QZGFieldDef twoSlots[] = {{"x", 4, 0, "int32_t %s%s"}, {nullptr, 0, 0, nullptr}};
    const QZGFieldDef otherConversion[] = {{"x", 4, 0, "int32_t %s[%d]"}, {nullptr, 0, 0, nullptr}};
    // The declarator would close the struct and begin a declaration of its own, so a check for a
    // single %s is not enough.
    const QZGFieldDef injected[] = {{"x", 4, 0, "int32_t %s; }; int evil;"}, {nullptr, 0, 0, nullptr}};
    // Four bytes from offset 6 end at 10, past the struct's size of 8.
    const QZGFieldDef pastEnd[] = {{"x", 4, 6, "int32_t %s"}, {nullptr, 0, 0, nullptr}};
    const QZGFieldDef badName[] = {{"x y", 4, 0, "int32_t %s"}, {nullptr, 0, 0, nullptr}};
    const QZGFieldDef nullDecl[] = {{"x", 4, 0, nullptr}, {nullptr, 0, 0, nullptr}};
    struct Case {
        const char *what;
        QZGStructDef def;
    };
    const Case cases[] = {
        {"declarator without %s", {"S", 8, noSlot}},   {"two %s", {"S", 8, twoSlots}},
        {"another conversion", {"S", 8, otherConversion}}, {"text beyond a declarator", {"S", 8, injected}},
        {"field past the end", {"S", 8, pastEnd}},     {"field name", {"S", 8, badName}},
        {"no declarator", {"S", 8, nullDecl}},         {"struct name", {"1S", 8, good}},
        {"fields in a struct of no size", {"S", 0, good}},
    };
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    for (const Case &c : cases) {
        // A good row first: the whole table is refused, not just the bad row.
        const QZGStructDef table[] = {{"Good", 8, good}, c.def, {nullptr, 0, nullptr}};
        EXPECT_EQ(b->ops->qzgDefineStructs(b, table, -1), QZ_E_INVALID) << c.what;
        EXPECT_EQ(b->ops->qzgGetSourceLength(b), 0) << c.what;
    }
    EXPECT_EQ(b->ops->qzgDefineStructs(b, nullptr, -1), QZ_E_INVALID);
    // The table itself is valid, so the refusal comes from the count: -1 is accepted as reading to
    // the end row, and -2 is not.
    EXPECT_EQ(b->ops->qzgDefineStructs(b, kLayouts, -2), QZ_E_INVALID);
    // A declarator wider than its row fails the compile rather than moving fields.
    const QZGFieldDef tooWide[] = {{"x", 4, 0, "int64_t %s"}, {nullptr, 0, 0, nullptr}};
    // The struct has room for the 8 bytes of an int64_t, so the mismatch is with the row's 4 bytes
    // and not with the size of the struct.
    const QZGStructDef wide[] = {{"Wide", 16, tooWide}, {nullptr, 0, nullptr}};
    // Accepted at this point, because the true width of int64_t is known to the compiler and not
    // to the table check. The mismatch shows up in the compile below.
    ASSERT_EQ(b->ops->qzgDefineStructs(b, wide, -1), QZ_OK);
    RecordingJnl rec;
    EXPECT_EQ(b->ops->qzgCompile(b, rec.jnl(), "wide"), nullptr);
    EXPECT_EQ(b->ops->qzgErrorClass(b), QZG_ERR_PARSE);
    ASSERT_FALSE(rec.lines.empty());
    // The message carries the struct and field names, which lead back to the row at fault.
    EXPECT_NE(rec.text(0).find("field_Wide_x_does_not_fit_its_row"), std::string::npos) << rec.text(0);
    destroy(b);
}

TEST_F(CgTest, FailedCompilesGiveTheClassAndOneJournalLinePerDiagnostic) {
    struct Case {
        // lineStart is what the message must begin with. It is empty for errors found when names
        // are resolved, which have no source line, and an empty prefix matches any message.
        const char *what, *text, *lineStart, *mentions;
        bool bindCount = false;
    };
    const Case cases[] = {
        {"syntax", "int f(void) {\n  return 1\n}\n", "bad:3: error: ", "';'"},
        {"undeclared", "int f(void) {\n  return y;\n}\n", "bad:2: error: ", "'y'"},
        {"unbound name at link time", "int nowhere(void);\nint f(void) { return nowhere(); }\n", "",
         "'nowhere'"},
        {"missing header", "#include <no_such_header.h>\n", "bad:1: error: ", "no_such_header.h"},
        {"defined and bound", "void count(void) {}\n", "", "'count'", true},
    };
    for (const Case &c : cases) {
        RecordingJnl rec;
        QZGBuilder *b = make(nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(add(b, c.text), QZ_OK);
        if (c.bindCount) {
            ASSERT_EQ(b->ops->qzgDeclareExtern(b, "count", reinterpret_cast<void *>(hostCount)), QZ_OK);
        }
        EXPECT_EQ(b->ops->qzgCompile(b, rec.jnl(), "bad"), nullptr) << c.what;
        EXPECT_EQ(b->ops->qzgErrorClass(b), QZG_ERR_PARSE) << c.what;
        ASSERT_EQ(rec.lines.size(), 1u) << c.what;
        EXPECT_EQ(rec.lines[0].first, QZ_SEV_ERROR) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(rec.text(0).rfind(c.lineStart, 0), 0u) << c.what << ": " << rec.text(0);
        EXPECT_NE(rec.text(0).find(c.mentions), std::string::npos) << c.what << ": " << rec.text(0);
        EXPECT_EQ(rec.text(0).find('\n'), std::string::npos) << c.what;
        if (std::strstr(c.text, "nowhere") != nullptr) {
            // Binding the missing name lets the same builder compile, and the class clears.
            ASSERT_EQ(b->ops->qzgDeclareExtern(b, "nowhere", reinterpret_cast<void *>(hostCount)), QZ_OK);
            QZGModule *m = b->ops->qzgCompile(b, rec.jnl(), "bad");
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(b->ops->qzgErrorClass(b), QZG_ERR_NONE);
            // Still the one line from the failed attempt, so the successful compile reported
            // nothing.
            EXPECT_EQ(rec.lines.size(), 1u);
        }
        destroy(b);
    }
}

TEST_F(CgTest, WarningsAndErrorsReplayFromTheKernelJournal) {
    QZJnlParms parms{};
    QZJnl *jnl = h->qzJnlCreate(h, &parms, 0, U"cg diagnostics");
    ASSERT_NE(jnl, nullptr);
    QZGBuilder *b = make(jnl);
    ASSERT_NE(b, nullptr);
    // Two warnings, then an error that stops the unit.
    ASSERT_EQ(add(b, "int f(void) { return undeclaredFunction(); }\n"
                     "int g(void) { char *p = 5; return 0; }\n"
                     "int h(void) { return 1 + ; }\nint after;\n"),
              QZ_OK);
    EXPECT_EQ(b->ops->qzgCompile(b, nullptr, "mixed"), nullptr);  // no journal given: the builder's
    EXPECT_EQ(b->ops->qzgErrorClass(b), QZG_ERR_PARSE);

    // As in RecordingJnl, the head comes first so that the callback can cast its pointer back to
    // the whole object.
    struct Sink {
        QZJnlSinkHead head{};
        std::vector<std::u32string> lines;
    } sink;
    sink.head.magic = QZ_MAGIC_NEVO;
    sink.head.WriteLine = [](QZJnlSinkHead *s, const QZChar *line, uint64_t length) -> QZStatus {
        // Uses the given length, so the line does not have to end in a zero.
        reinterpret_cast<Sink *>(s)->lines.emplace_back(line, length);
        return QZ_OK;
    };
    // The sink is attached after the compile, so the lines it receives are the ones the journal
    // kept until this flush.
    ASSERT_EQ(jnl->Config(jnl, QZ_JNL_CFG_SINK, 0, &sink.head, 0, 0, 0, 0, 0), QZ_OK);
    ASSERT_EQ(jnl->Flush(jnl), QZ_OK);
    ASSERT_EQ(sink.lines.size(), 3u);
    const char32_t *starts[] = {U"mixed:1: warning: ", U"mixed:2: warning: ", U"mixed:3: error: "};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.lines[i].rfind(starts[i], 0), 0u) << i << ": " << std::string(sink.lines[i].begin(), sink.lines[i].end());
    }
    // The sink is a local object, so the journal is told to drop it before going on to its own
    // destruction.
    EXPECT_EQ(jnl->Config(jnl, QZ_JNL_CFG_SINK, 0, nullptr, 0, 0, 0, 0, 0), QZ_OK);
    // The builder was created with this journal, so it goes first.
    destroy(b);
    EXPECT_EQ(jnl->Destroy(jnl), QZ_OK);
}

TEST_F(CgTest, ModulesOfOneBuilderLiveSideBySide) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(add(b, "int base(int x) { return x + 1; }\n"), QZ_OK);
    QZGModule *first = b->ops->qzgCompile(b, nullptr, "first");
    ASSERT_NE(first, nullptr);
    auto base1 = reinterpret_cast<int (*)(int)>(first->ops->qzgFindSymbol(first, "base"));
    ASSERT_NE(base1, nullptr);
    // Client code reaches the first module's function through a bound cell,
    // the way wrappers are compiled after the module they call.
    static int (*cell)(int);
    cell = base1;
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "base_rev_1", reinterpret_cast<void *>(&cell)), QZ_OK);
    ASSERT_EQ(add(b, "int wrapper(int x) {\n   extern int (*base_rev_1)();\n   return (*base_rev_1)(x) * 10;\n}\n"),
              QZ_OK);
    // A compile takes all the text added so far, so the second module has its own copy of base
    // next to wrapper.
    QZGModule *second = b->ops->qzgCompile(b, nullptr, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    auto base2 = reinterpret_cast<int (*)(int)>(second->ops->qzgFindSymbol(second, "base"));
    auto wrapper = reinterpret_cast<int (*)(int)>(second->ops->qzgFindSymbol(second, "wrapper"));
    ASSERT_TRUE(base2 && wrapper);
    EXPECT_NE(base1, base2);  // each compile has code of its own
    EXPECT_EQ(first->ops->qzgFindSymbol(first, "wrapper"), nullptr);
    EXPECT_EQ(base1(1), 2);
    // wrapper(4) calls the first module's base, which gives 5, and multiplies by 10.
    EXPECT_EQ(wrapper(4), 50);
    // A bound name answers with the binding its module was compiled with,
    // whatever the builder binds after.
    static int (*other)(int);
    ASSERT_EQ(b->ops->qzgDeclareExtern(b, "base_rev_1", reinterpret_cast<void *>(&other)), QZ_OK);
    EXPECT_EQ(second->ops->qzgFindSymbol(second, "base_rev_1"), reinterpret_cast<void *>(&cell));
    // The first module was compiled before this name was bound, so it does not answer to it.
    EXPECT_EQ(first->ops->qzgFindSymbol(first, "base_rev_1"), nullptr);
    // Destroying one leaves the other loaded; a module goes only once.
    const QZGModuleOps *mops = second->ops;
    const QZGBuilderOps *bops = b->ops;
    EXPECT_EQ(mops->qzgModuleDestroy(second), QZ_OK);
    EXPECT_EQ(mops->qzgModuleDestroy(second), QZ_E_INVALID);
    EXPECT_EQ(mops->qzgFindSymbol(second, "wrapper"), nullptr);
    EXPECT_EQ(base1(2), 3);
    // The builder takes its remaining module with it.
    QZGModule *third = b->ops->qzgCompile(b, nullptr, "third");
    ASSERT_NE(third, nullptr);
    destroy(b);
    // The first module was not destroyed on its own but went with its builder, so its address is
    // refused like one destroyed twice.
    EXPECT_EQ(mops->qzgModuleDestroy(first), QZ_E_INVALID);
    EXPECT_EQ(mops->qzgFindSymbol(third, "base"), nullptr);
    EXPECT_EQ(bops->qzgDestroy(b), QZ_E_INVALID);
}

// Every allocation of a compile fails once in turn: the compile fails with the
// memory class or succeeds, and the builder then frees what it holds, each
// module once.
TEST_F(CgTest, ACompileThatRunsOutOfMemoryLeavesTheBuilderSound) {
    int failures = 0;
    // Each round uses a fresh builder, so one failure cannot affect the next. If a compile made 5
    // allocations, rounds 1 to 5 would each fail one, and round 6 would end the loop with the
    // counter still at 1.
    for (long n = 1;; ++n) {
        QZGBuilder *b = make();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(add(b, "int seven(void) { return 7; }\n"), QZ_OK);
        // Armed only after the builder and its text exist, so the failure falls inside the
        // compile. The counter is thread-local, so allocations on other threads are not counted.
        tFailNewIn = n;
        QZGModule *m = b->ops->qzgCompile(b, nullptr, "tight");
        // Zero means that the nth allocation was reached and failed. This has to be read before
        // the counter is cleared on the next line.
        const bool failedOne = tFailNewIn == 0;
        // Disarms a countdown that was not used up, which would otherwise fail some later
        // allocation in the test's own code.
        tFailNewIn = 0;
        if (m) {
            auto seven = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, "seven"));
            ASSERT_NE(seven, nullptr) << n;
            EXPECT_EQ(seven(), 7) << n;
        } else {
            ++failures;
            // A failed allocation must not be reported as an error in the text.
            EXPECT_EQ(b->ops->qzgErrorClass(b), QZG_ERR_MEMORY) << n;
        }
        destroy(b);
        if (!failedOne) break;  // the compile allocated fewer than n times
        // Stops a loop that would otherwise not end if some allocation kept failing however far n
        // rose.
        ASSERT_LT(n, 1000);
    }
    // Without this the test would pass even if the compile never met the replaced operator new.
    EXPECT_GT(failures, 0);
}

TEST_F(CgTest, ReleasingTheExtensionFreesBuildersLeftBehind) {
    for (int i = 0; i < 3; ++i) {
        QZGBuilder *b = make();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(add(b, "int kept(void) { return 1; }\n"), QZ_OK);
        ASSERT_NE(b->ops->qzgCompile(b, nullptr, "left"), nullptr);
    }
    // TearDown releases the record; the sanitizer build finds any leak.
}

// Releasing a record whose builders hold modules needs no memory: with every
// allocation failing in turn, the release still succeeds and frees them all.
TEST_F(CgTest, ReleasingTheExtensionNeedsNoMemory) {
    for (long n = 1; n <= 3; ++n) {
        // A separate load gives this test an extension record of its own to release, apart from
        // ext, which the fixture looks after.
        auto *other = reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", -1, nullptr));
        ASSERT_NE(other, nullptr);
        for (int i = 0; i < 3; ++i) {
            QZGBuilder *b = other->qzgCreate(other, nullptr);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(add(b, "int kept(void) { return 1; }\n"), QZ_OK);
            ASSERT_NE(b->ops->qzgCompile(b, nullptr, "left"), nullptr);
        }
        // Starts as a failure, so an exception that skips the assignment also fails the check at
        // the end of the round.
        QZStatus st = QZ_E_INVALID;
        tFailNewIn = n;
        // An exception that got past here would skip the reset of tFailNewIn and leave the
        // countdown armed for the tests that follow.
        try {
            st = other->head.Release(&other->head);
        } catch (...) {
            ADD_FAILURE() << "an exception left the release, allocation " << n;
        }
        tFailNewIn = 0;
        EXPECT_EQ(st, QZ_OK) << n;
    }
}

TEST_F(CgTest, SourceComesBackAsAddedWithoutThePreamble) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->ops->qzgGetSource(b), "");
    EXPECT_EQ(b->ops->qzgGetSourceLength(b), 0);
    std::string expected;
    ASSERT_EQ(add(b, "typedef void* SFSym_h;\n"), QZ_OK);
    expected += "typedef void* SFSym_h;\n";
    // The first 28 characters are the function and its newline, so IGNORED is left out although
    // the string goes on.
    ASSERT_EQ(b->ops->qzgAddText(b, 1, "int one(void) { return 1; }\nIGNORED", 28), QZ_OK);
    expected += "int one(void) { return 1; }\n";
    // Empty text is accepted and adds nothing, so expected stays as it is. Null text is refused
    // further down, even with a length of 0.
    ASSERT_EQ(b->ops->qzgAddText(b, 1, "", 0), QZ_OK);
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "int %s(void) { return %d; }\n", "two", 2), QZ_OK);
    expected += "int two(void) { return 2; }\n";
    // Formatted text longer than any small buffer.
    std::string longName(3000, 'n');
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "int %s;\n", longName.c_str()), QZ_OK);
    expected += "int " + longName + ";\n";
    // Marks where the text known exactly ends. The wording of struct declarations is the builder's
    // choice, so past this point the test only searches.
    const size_t beforeStructs = expected.size();
    const QZGStructDef defs[] = {{"Opaque", 48, nullptr}, {nullptr, 0, nullptr}};
    ASSERT_EQ(b->ops->qzgDefineStructs(b, defs, -1), QZ_OK);
    // Text that would cut the unit short is refused.
    EXPECT_EQ(b->ops->qzgAddText(b, 1, "a\0b", 3), QZ_E_INVALID);
    EXPECT_EQ(b->ops->qzgAddText(b, 1, nullptr, 0), QZ_E_INVALID);
    EXPECT_EQ(b->ops->qzgAddText(b, 1, "x", -2), QZ_E_INVALID);
    EXPECT_EQ(b->ops->qzgAddTextF(b, 1, nullptr), QZ_E_INVALID);
    // Compiling first shows that the text given back is not altered by what the builder adds for
    // the compiler.
    ASSERT_NE(b->ops->qzgCompile(b, nullptr, "round trip"), nullptr);

    std::string source(b->ops->qzgGetSource(b));
    EXPECT_EQ(int64_t(source.size()), b->ops->qzgGetSourceLength(b));
    EXPECT_EQ(source.substr(0, beforeStructs), expected);
    EXPECT_NE(source.find("struct Opaque", beforeStructs), std::string::npos);
    // What the builder puts in front of the text, and the line directives it uses, must not show
    // up in the source it returns.
    EXPECT_EQ(source.find("#include"), std::string::npos);
    EXPECT_EQ(source.find("#line"), std::string::npos);
    destroy(b);
}

TEST_F(CgTest, BadArgumentsAnswerWithoutHarm) {
    const QZGBuilderOps *ops = nullptr;
    {
        QZGBuilder *b = make();
        ASSERT_NE(b, nullptr);
        // The table is kept after this builder is destroyed, because the calls below need
        // operations to call without a live object to take them from.
        ops = b->ops;
        EXPECT_EQ(ops->qzgDeclareExtern(b, nullptr, reinterpret_cast<void *>(hostCount)), QZ_E_INVALID);
        EXPECT_EQ(ops->qzgDeclareExtern(b, "", reinterpret_cast<void *>(hostCount)), QZ_E_INVALID);
        EXPECT_EQ(ops->qzgDeclareExtern(b, "a b", reinterpret_cast<void *>(hostCount)), QZ_E_INVALID);
        EXPECT_EQ(ops->qzgDeclareExtern(b, "noAddress", nullptr), QZ_E_INVALID);
        destroy(b);
    }
    // A null or destroyed builder is no builder.
    alignas(16) static char notABuilder[64] = {};
    for (QZGBuilder *b : {static_cast<QZGBuilder *>(nullptr), reinterpret_cast<QZGBuilder *>(notABuilder)}) {
        EXPECT_EQ(ops->qzgAddText(b, 1, "x", -1), QZ_E_INVALID);
        EXPECT_EQ(ops->qzgAddTextF(b, 1, "%d", 1), QZ_E_INVALID);
        EXPECT_EQ(ops->qzgDeclareExtern(b, "x", reinterpret_cast<void *>(hostCount)), QZ_E_INVALID);
        EXPECT_EQ(ops->qzgDefineStructs(b, kLayouts, -1), QZ_E_INVALID);
        EXPECT_EQ(ops->qzgCompile(b, nullptr, "t"), nullptr);
        // Only the difference from QZG_ERR_NONE is checked, so a caller that tests the class alone
        // does not take a bad builder for a success.
        EXPECT_NE(ops->qzgErrorClass(b), QZG_ERR_NONE);
        EXPECT_EQ(ops->qzgGetSource(b), nullptr);
        EXPECT_EQ(ops->qzgGetSourceLength(b), -1);
        EXPECT_EQ(ops->qzgDestroy(b), QZ_E_INVALID);
    }
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(add(b, "int z;\n"), QZ_OK);
    QZGModule *m = b->ops->qzgCompile(b, nullptr, nullptr);  // no title, no journal anywhere
    ASSERT_NE(m, nullptr);
    const QZGModuleOps *mops = m->ops;
    // Takes the module along, so the table in mops had to be read before this.
    destroy(b);
    for (QZGModule *bad : {static_cast<QZGModule *>(nullptr), reinterpret_cast<QZGModule *>(notABuilder)}) {
        EXPECT_EQ(mops->qzgFindSymbol(bad, "z"), nullptr);
        EXPECT_EQ(mops->qzgModuleDestroy(bad), QZ_E_INVALID);
    }
    EXPECT_EQ(ext->qzgCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(ext->qzgCreate(reinterpret_cast<QZExtCg *>(notABuilder), nullptr), nullptr);
}

TEST_F(CgTest, SprintfFillsTheCallersBufferOrAnswersMinusOne) {
    char buf[16];
    // The answer is the number of characters without the terminator: f_rev_12 has 8.
    EXPECT_EQ(ext->qzgSprintf(buf, sizeof buf, "%s_rev_%i", "f", 12), 8);
    EXPECT_STREQ(buf, "f_rev_12");
    // Seven characters of prefix and eight of argument make 15, which with the terminator fills
    // the 16 bytes exactly.
    EXPECT_EQ(ext->qzgSprintf(buf, sizeof buf, "SFCall_%s", "exactly8"), 15);
    // Text that does not fit is cut and terminated, and the answer says so.
    EXPECT_EQ(ext->qzgSprintf(buf, sizeof buf, "SFCall_%s", "exactly9!"), -1);
    EXPECT_STREQ(buf, "SFCall_exactly9");
    // A buffer of size 0 has no room even for a terminator, so nothing can be written.
    EXPECT_EQ(ext->qzgSprintf(buf, 0, "x"), -1);
    EXPECT_EQ(ext->qzgSprintf(nullptr, 8, "x"), -1);
    EXPECT_EQ(ext->qzgSprintf(buf, sizeof buf, nullptr), -1);
}

// A prologue is held once between builders whose prologue is the same: its
// text, its externs and its structs. Each builder keeps its own text, its
// own bindings and its own modules; lines past the prologue count from 1.
TEST_F(CgTest, BuildersShareAnEqualPrologueAndKeepTheirOwnText) {
    const char prologue[] = "int64_t twice(int64_t);\nstatic int64_t base(void) { return 100; }\n";
    const QZGStructDef defs[] = {{"Opaque", 48, nullptr}, {nullptr, 0, nullptr}};
    // Makes a builder with the same text and structs each time, so that only the function bound to
    // twice decides whether two prologues are equal. It uses EXPECT throughout because it returns
    // a value, which rules out the ASSERT macros, and callers check the result.
    auto start = [&](void *twice) {
        QZGBuilder *b = make();
        EXPECT_NE(b, nullptr);
        EXPECT_EQ(add(b, prologue), QZ_OK);
        EXPECT_EQ(b->ops->qzgDefineStructs(b, defs, -1), QZ_OK);
        EXPECT_EQ(b->ops->qzgDeclareExtern(b, "twice", twice), QZ_OK);
        EXPECT_EQ(b->ops->qzgEndPrologue(b), QZ_OK);
        EXPECT_EQ(b->ops->qzgEndPrologue(b), QZ_E_INVALID);  // once per builder
        // Declared in the prologue: not declared again.
        EXPECT_EQ(b->ops->qzgDefineStructs(b, defs, -1), QZ_OK);
        return b;
    };
    QZGBuilder *first = start(reinterpret_cast<void *>(hostTwice));
    QZGBuilder *second = start(reinterpret_cast<void *>(hostTwice));
    // The same text bound to another function is another prologue.
    QZGBuilder *other = start(reinterpret_cast<void *>(hostSquare));
    ASSERT_TRUE(first && second && other);
    ASSERT_EQ(add(first, "int64_t one(int64_t x) { return base() + twice(x) + sizeof(struct Opaque); }\n"), QZ_OK);
    const std::string own = "int64_t two(int64_t x) {\n  return twice(x) + 1;\n}\n";
    ASSERT_EQ(add(second, own.c_str()), QZ_OK);
    ASSERT_EQ(add(other, "int64_t three(int64_t x) { return twice(x); }\n"), QZ_OK);
    QZGModule *m1 = first->ops->qzgCompile(first, nullptr, "first");
    QZGModule *m2 = second->ops->qzgCompile(second, nullptr, "second");
    QZGModule *m3 = other->ops->qzgCompile(other, nullptr, "other");
    ASSERT_TRUE(m1 && m2 && m3);
    // Each function is taken from its own builder's module. The lookup of two in m1 below fails
    // although both builders start from the same prologue.
    auto one = reinterpret_cast<int64_t (*)(int64_t)>(m1->ops->qzgFindSymbol(m1, "one"));
    auto two = reinterpret_cast<int64_t (*)(int64_t)>(m2->ops->qzgFindSymbol(m2, "two"));
    auto three = reinterpret_cast<int64_t (*)(int64_t)>(m3->ops->qzgFindSymbol(m3, "three"));
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(m1->ops->qzgFindSymbol(m1, "two"), nullptr);
    EXPECT_EQ(m1->ops->qzgFindSymbol(m1, "twice"), reinterpret_cast<void *>(hostTwice));
    EXPECT_EQ(m3->ops->qzgFindSymbol(m3, "twice"), reinterpret_cast<void *>(hostSquare));
    // base() gives 100, twice(4) gives 8 and the opaque struct has 48 bytes.
    EXPECT_EQ(one(4), 100 + 8 + 48);
    EXPECT_EQ(two(4), 9);
    // Here twice is bound to hostSquare, so 4 gives 16. Had the prologue been shared by its text
    // alone, the result would be 8.
    EXPECT_EQ(three(4), 16);

    // The whole text comes back: the prologue, then the builder's own.
    std::string text = second->ops->qzgGetSource(second);
    EXPECT_EQ(int64_t(text.size()), second->ops->qzgGetSourceLength(second));
    EXPECT_EQ(text.rfind(prologue, 0), 0u) << text;
    EXPECT_NE(text.find("struct Opaque"), std::string::npos);
    ASSERT_GT(text.size(), own.size());
    // The builder's own text is the very end of the source, with nothing added after it.
    EXPECT_EQ(text.substr(text.size() - own.size()), own);

    // A builder's own text counts its lines from 1, under the unit's title.
    RecordingJnl rec;
    ASSERT_EQ(add(second, "int broken(void) {\n  return nothing;\n}\n"), QZ_OK);
    EXPECT_EQ(second->ops->qzgCompile(second, rec.jnl(), "tagged"), nullptr);
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.text(0).rfind("tagged:5: error: ", 0), 0u) << rec.text(0);

    // The prologue outlives the builder that made it.
    destroy(first);
    // The module of the second builder still runs after the first is gone: 2 * 5 + 1.
    EXPECT_EQ(two(5), 11);
    QZGBuilder *late = start(reinterpret_cast<void *>(hostTwice));
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(add(late, "int64_t four(int64_t x) { return twice(x) * 2; }\n"), QZ_OK);
    QZGModule *m4 = late->ops->qzgCompile(late, nullptr, "late");
    ASSERT_NE(m4, nullptr);
    auto four = reinterpret_cast<int64_t (*)(int64_t)>(m4->ops->qzgFindSymbol(m4, "four"));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four(3), 12);
    destroy(second);
    destroy(other);
    destroy(late);
}

// A unit sees the C library's stdint.h only when it names what that header
// declares; whatever it names compiles silently and means what it meant.
TEST_F(CgTest, UnitsGetTheIntegerHeaderWhenTheyNameWhatItDeclares) {
    struct Case {
        const char *what, *text;
        int64_t expected;
    };
    // In the first case sizeof(uint16_t) is 2, the int64_t member sits at offset 8 after padding,
    // and the comparison with NULL gives 1. That case names nothing beyond exact-width types,
    // sizes and offsets, while the others each name something more or include a header.
    const Case cases[] = {
        {"exact widths, sizes and offsets only",
         "struct P { int8_t a; int64_t b; };\n"
         "int64_t value(void) { return (int64_t)sizeof(uint16_t) + offsetof(struct P, b) + (NULL == 0); }\n",
         2 + 8 + 1},
        {"a limit macro", "int64_t value(void) { return INT32_MAX; }\n", 2147483647},
        {"a least-width type", "int64_t value(void) { int_least16_t v = -7; return v; }\n", -7},
        {"a constant macro", "int64_t value(void) { return (int64_t)UINT64_C(1) << 40; }\n", int64_t(1) << 40},
        {"the header included again", "#include <stdint.h>\nint64_t value(void) { return UINT8_MAX; }\n", 255},
        {"a header that includes it", "#include <inttypes.h>\nint64_t value(void) { return INTMAX_MAX > 0; }\n", 1},
        {"a name of the C library's own", "int64_t value(void) { return __WORDSIZE; }\n", 64},
    };
    for (const Case &c : cases) {
        RecordingJnl rec;
        QZGBuilder *b = make();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(add(b, c.text), QZ_OK);
        QZGModule *m = b->ops->qzgCompile(b, rec.jnl(), "ints");
        ASSERT_NE(m, nullptr) << c.what << ": " << (rec.lines.empty() ? "" : rec.text(0));
        // Catches warnings too, such as a macro defined twice with different text when the header
        // comes in by two routes.
        EXPECT_TRUE(rec.lines.empty()) << c.what << ": " << rec.text(0);
        auto value = reinterpret_cast<int64_t (*)(void)>(m->ops->qzgFindSymbol(m, "value"));
        ASSERT_NE(value, nullptr) << c.what;
        EXPECT_EQ(value(), c.expected) << c.what;
        // The module is not destroyed separately, as the builder takes it along.
        destroy(b);
    }
}

// Names a unit leaves undefined resolve against the process as a full link
// with the C library resolves them, weak references and the library's static
// part included; definitions the symbol map leaves out are still found.
TEST_F(CgTest, UndefinedNamesResolveAsAFullLinkResolvesThem) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(add(b, "size_t strlen(const char *);\n"
                     "size_t viaLibrary(const char *s) { return strlen(s); }\n"),
              QZ_OK);
    QZGModule *m = b->ops->qzgCompile(b, nullptr, "library");
    ASSERT_NE(m, nullptr);
    auto viaLibrary = reinterpret_cast<size_t (*)(const char *)>(m->ops->qzgFindSymbol(m, "viaLibrary"));
    ASSERT_NE(viaLibrary, nullptr);
    EXPECT_EQ(viaLibrary("four"), 4u);
    // Names resolved by the process are not the module's own.
    EXPECT_EQ(m->ops->qzgFindSymbol(m, "strlen"), nullptr);
    destroy(b);

    b = make();
    ASSERT_NE(b, nullptr);
    // Spelled __attribute: the C library's headers define __attribute__ away
    // for a compiler that does not call itself GNU.
    ASSERT_EQ(add(b, "extern size_t strlen(const char *) __attribute((weak));\n"
                     "extern int noSuchFunction(void) __attribute((weak));\n"
                     "void *weakFound(void) { return (void *)strlen; }\n"
                     "void *weakMissing(void) { return (void *)noSuchFunction; }\n"
                     "__attribute((weak)) int weakDefinition(void) { return 4; }\n"
                     "__attribute((visibility(\"hidden\"))) int hiddenDefinition(void) { return 3; }\n"),
              QZ_OK);
    RecordingJnl weakRec;
    m = b->ops->qzgCompile(b, weakRec.jnl(), "weak");
    ASSERT_NE(m, nullptr) << (weakRec.lines.empty() ? "" : weakRec.text(0));
    auto weakFound = reinterpret_cast<void *(*)(void)>(m->ops->qzgFindSymbol(m, "weakFound"));
    auto weakMissing = reinterpret_cast<void *(*)(void)>(m->ops->qzgFindSymbol(m, "weakMissing"));
    auto weakDefinition = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, "weakDefinition"));
    auto hiddenDefinition = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, "hiddenDefinition"));
    ASSERT_TRUE(weakFound && weakMissing && weakDefinition && hiddenDefinition);
    // Both sides must reach the same function, so the address is compared with what the dynamic
    // linker itself gives.
    EXPECT_EQ(weakFound(), dlsym(RTLD_DEFAULT, "strlen"));
    EXPECT_EQ(weakMissing(), nullptr);
    EXPECT_EQ(weakDefinition(), 4);
    EXPECT_EQ(hiddenDefinition(), 3);
    destroy(b);

    // A name only the C library's static part defines.
    b = make();
    ASSERT_NE(b, nullptr);
    // Null for all three handlers registers nothing to run at a fork, so the call can be made
    // inside the test program and just has to return 0.
    ASSERT_EQ(add(b, "int pthread_atfork(void (*)(void), void (*)(void), void (*)(void));\n"
                     "int atFork(void) { return pthread_atfork(0, 0, 0); }\n"),
              QZ_OK);
    RecordingJnl rec;
    m = b->ops->qzgCompile(b, rec.jnl(), "static part");
    ASSERT_NE(m, nullptr) << (rec.lines.empty() ? "" : rec.text(0));
    EXPECT_TRUE(rec.lines.empty()) << rec.text(0);
    auto atFork = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, "atFork"));
    ASSERT_NE(atFork, nullptr);
    EXPECT_EQ(atFork(), 0);
    destroy(b);
}

// Assembly: an instruction in a function body makes no symbol of its own,
// while a directive may define a global, hidden or not; each unit's names are
// found as the compiler defined them and its functions run.
TEST_F(CgTest, AssemblyDefinitionsAreFoundAsTheCompilerMadeThem) {
    // Each row names one function to find and run. A row may also give a name that must stay
    // unanswered.
    struct Case {
        const char *what;
        const char *text;
        const char *name;  // a function returning int
        int value;
        const char *absent;  // a name the unit must not answer, or NULL
    };
    // The rows hold x86-64 assembly, where an int is returned in eax. The first uses operands, so
    // its percent sign is doubled, while the file-level blocks have none and write it once.
    // stackIsSet returns 6 + 1, and floorOf stays hidden because it is static.
    const Case cases[] = {
        {"instruction in a body",
         "static int floorOf(void) { return 1; }\n"
         "int stackIsSet(void) { long sp; __asm__ volatile(\"mov %%rsp, %0\" : \"=r\"(sp)); "
         "return sp != 0 ? 6 + floorOf() : 0; }\n",
         "stackIsSet", 7, "floorOf"},
        {"global label",
         "__asm__(\".text\\n.globl asmSeven\\nasmSeven:\\n movl $7, %eax\\n ret\\n\");\n"
         "int asmSeven(void);\nint callsAsm(void) { return asmSeven() + 1; }\n",
         "asmSeven", 7, nullptr},
        {"hidden global label",
         "__asm__(\".text\\n.globl asmHidden\\n.hidden asmHidden\\nasmHidden:\\n movl $9, %eax\\n ret\\n\");\n"
         "int asmHidden(void);\nint callsHidden(void) { return asmHidden(); }\n",
         "asmHidden", 9, nullptr},
    };
    for (const Case &c : cases) {
        QZGBuilder *b = make();
        ASSERT_NE(b, nullptr) << c.what;
        ASSERT_EQ(add(b, c.text), QZ_OK) << c.what;
        RecordingJnl rec;
        QZGModule *m = b->ops->qzgCompile(b, rec.jnl(), "asm");
        ASSERT_NE(m, nullptr) << c.what << ": " << (rec.lines.empty() ? "" : rec.text(0));
        auto fn = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, c.name));
        ASSERT_NE(fn, nullptr) << c.what;
        EXPECT_EQ(fn(), c.value) << c.what;
        // Shows that assembly in a unit does not make its static functions visible.
        if (c.absent) {
            EXPECT_EQ(m->ops->qzgFindSymbol(m, c.absent), nullptr) << c.what;
        }
        destroy(b);
    }
}

// Separate builders compile on several threads at once.
TEST_F(CgTest, BuildersCompileOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    // Sized before any thread starts and not resized after, and each thread writes just its own
    // element, so no lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop variable changes while the thread runs. The vector is held
        // by reference, which is valid because the threads are joined before it goes away.
        threads.emplace_back([this, t, &failures] {
            QZGBuilder *b = ext->qzgCreate(ext, nullptr);
            if (b == nullptr) {
                ++failures[t];
                return;
            }
            std::vector<QZGModule *> mods;
            for (int r = 0; r < kRounds; ++r) {
                // With t = 2 and r = 3 this adds f3, which returns x * 3 + 3, so f3(10) must be
                // 33. The text builds up over the rounds, so each module holds f0 up to its own
                // function. The factor t + 1 differs per thread, which reveals code mixed up
                // between builders.
                b->ops->qzgAddTextF(b, 1, "int f%d(int x) { return x * %d + %d; }\n", r, t + 1, r);
                QZGModule *m = b->ops->qzgCompile(b, nullptr, "threaded");
                if (m == nullptr) {
                    ++failures[t];
                    continue;
                }
                char name[16];
                std::snprintf(name, sizeof name, "f%d", r);
                auto f = reinterpret_cast<int (*)(int)>(m->ops->qzgFindSymbol(m, name));
                if (f == nullptr || f(10) != 10 * (t + 1) + r) ++failures[t];
                // Keep every other module, destroy the rest at once.
                if (r % 2) {
                    mods.push_back(m);
                } else if (m->ops->qzgModuleDestroy(m) != QZ_OK) {
                    ++failures[t];
                }
            }
            for (QZGModule *m : mods) {
                // f0 is x * (t + 1) + 0, so f0(1) gives t + 1. Calling it in each kept module
                // shows that removing the modules in between did not disturb it.
                auto f = reinterpret_cast<int (*)(int)>(m->ops->qzgFindSymbol(m, "f0"));
                if (f == nullptr || f(1) != t + 1) ++failures[t];
            }
            // Three modules are still held at this point and go with the builder.
            if (b->ops->qzgDestroy(b) != QZ_OK) ++failures[t];
        });
    }
    // Joining first makes the counters safe to read here, and lets the checks run on the main
    // thread.
    for (auto &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
