// C modules compiled in a running service: revisions, client wrappers that
// carry an argument table's values in and out, generated source, failures
// that leave no revision behind, and the release of a revision.
#include "svc_test.h"
#include "../support/hang_guard.h"

#include <qzks_dates.h>
#include <sf_cmodule.h>
#include <sf_sym.h>

#include <dlfcn.h>
#include <qzext_cg.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace svct;

namespace {


// The module source below calls this by name, so it has C linkage, and its address and prototype
// enter the module through kModuleExterns. With n = 3, scale stores 6 in its last output.
extern "C" int hostTwice(int v) { return 2 * v; }

// What a module adds to the prologue: one host function with its prototype.
const SF_EXTERN_ENTRY kModuleExterns[] = {
    {"hostTwice", reinterpret_cast<void *>(&hostTwice), "int hostTwice(int v);"},
    {nullptr, nullptr, nullptr},
};

// In the public block, const arguments are inputs and non-const pointers are outputs. An array and
// its count share one table slot, so sum (v with n, then total) and fill (n, then out with count)
// have two slots each, while scale and flip have four. In greet, the name is cut to 40 bytes, so
// the longest result takes 7 + 40 + 1 = 48 of the 64 bytes. The text ends inside a line comment
// with no newline, so whatever is appended must begin with one.
const char kGoodModule[] = R"(// a module of the tests
void sfGetKIVContext(struct SF_KIV_CONTEXT *c);
#define KIV_Public_Func_Proto_Begin
/* the functions the service may call */
void scale(const double x, const int32_t n, double *y, int32_t *m);
void sum(const double *v, const int32_t n, double *total);
void greet(const char *name, char **out);
void fill(const int32_t n, int32_t **out, int32_t *count);
void flip(const unsigned char b, const int64_t v, unsigned char *nb, int64_t *nv);
#define KIV_Public_Func_Proto_End
void scale(double x, int32_t n, double *y, int32_t *m) { *y = x * n; *m = hostTwice(n); }
void sum(const double *v, int32_t n, double *total) {
    double t = 0;
    for (int32_t i = 0; i < n; ++i) t += v[i];
    *total = t;
}
static char greeting[64];
void greet(const char *name, char **out) {
    uint64_t n = QZ_SLEN(name);
    if (n > 40) n = 40;
    QZ_MB("Hello, ", greeting, 7);
    QZ_MB(name, greeting + 7, n);
    greeting[7 + n] = 0;
    *out = greeting;
}
static int32_t values[3] = {10, 20, 30};
void fill(int32_t n, int32_t **out, int32_t *count) { *out = values; *count = n < 3 ? n : 3; }
void flip(unsigned char b, int64_t v, unsigned char *nb, int64_t *nv) { *nb = !b; *nv = -v; }
// no newline at the end)";

// The parts of a publish around the compile: messages cleared, a worker's
// environment filled, the revision registered.
struct Publish {
    // What compileC returned; QZ_OK goes with a positive revision number.
    QZStatus status;
    // The number of the new revision, or 0 when the compile failed.
    int32_t revision;
    // Read back from the worker's environment and handed on when the revision is registered.
    uint64_t footprint;
};

// Runs compileC directly, without sfPublish, so a test can see the status, number and footprint
// separately. The messages of this compile stay in the module until the next call or
// releaseMessages, and they count as blocks of the service's pool until then.
Publish compile(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *source, const char *tag = "tag") {
    for (int32_t i = 0; i < m->numCompileMessages; ++i)
        if (m->compileMessages[i]) g->Pool->qzmRelease(g->Pool, m->compileMessages[i]);
    // The released pointers are cleared along with the count, so a later pass over the messages
    // cannot release them a second time.
    std::memset(m->compileMessages, 0, sizeof m->compileMessages);
    m->numCompileMessages = 0;
    // compileC works on a worker's environment, so a worker is borrowed for the length of the
    // compile and returned before the revision is registered.
    int32_t worker = sfBorrowTransactionThread(g);
    EXPECT_GE(worker, 0);
    SF_ENV_INT *env = g->workers[worker].env;
    env->moduleCtx = m;
    env->cSource = const_cast<char *>(source);
    env->publishTag = const_cast<char *>(tag);
    env->footprint = 0;
    // Neither a failure (0) nor a revision number, so a compile that leaves this field unwritten
    // is caught by the tests that compare with 0 or with a number.
    env->newRevision = -1;
    // The order inside the braces matters: a braced list is evaluated from left to right, so the
    // number and footprint are read after compileC has set them.
    Publish p{compileC(env), env->newRevision, env->footprint};
    sfReturnTransactionThread(g, worker);
    if (p.revision > 0) {
        // Registration is for revisions that exist. After a failed compile there is nothing to
        // register, and a test that compares the module's state sees it as compileC left it.
        EXPECT_EQ(sfAddRevAtomics(g, m, p.revision, p.footprint), QZ_OK);
    }
    return p;
}

// Copies the messages into strings, so the result stays usable after the pool blocks are released.
// A null entry becomes a visible placeholder, which keeps the size equal to numCompileMessages.
std::vector<std::string> messages(SF_MODULE_CONTEXT *m) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < m->numCompileMessages; ++i)
        out.push_back(m->compileMessages[i] ? m->compileMessages[i] : "<null>");
    return out;
}

// Puts one message on each line, for searches across all of them and for the text shown when a
// check fails.
std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
}

// Runs a function of the newest revision through its wrapper, bracketed as
// an execution brackets it.
void call(SF_MODULE_CONTEXT *m, SFSym_h t, const char *name) {
    // Revision 0 asks for the newest revision. A failed assertion here leaves this helper but not
    // the calling test, which then fails on the outputs it reads from the table.
    SF_C_ENTRY *e = getCEntryPt(m, 0, name);
    ASSERT_NE(e, nullptr) << name;
    ASSERT_NE(e->entryFn, nullptr);
    SF_ENV_INT *env = nullptr;
    int32_t worker = -1;
    uint8_t borrowed = 0;
    // The environment belongs to the worker the table is already tied to. The wrapper must get
    // this one, and the check on borrowed makes sure that the table has not taken its worker as a
    // loan.
    ASSERT_EQ(sfSymGetThreadInfo(t, &env, &worker, nullptr, &borrowed), QZ_OK);
    ASSERT_EQ(borrowed, 0);
    // The wrapper takes its arguments straight from the table's slots and passes the address of
    // the output slots to the module, so the call has to sit between these two hooks for the
    // getters to see a finished execution.
    sfSymOnExecBefore(t, 0);
    reinterpret_cast<SF_C_WRAPPER>(e->entryFn)(env, m, t);
    sfSymOnExecAfter(t);
}

// Counts the blocks in the service's pool and drops the byte total. Tests take the count before
// and after a step; an equal count means that the step gave back as many blocks as it took.
uint64_t poolBlocks(SF_GCB *g) {
    uint64_t blocks = 0, bytes = 0;
    g->Pool->qzmPoolStats(g->Pool, &blocks, &bytes);
    return blocks;
}

// Gives each test a fresh kernel, a running service, one user and one empty C module. The service
// is shut down in TearDown, before the kernel member is destroyed, so the kernel outlives
// everything the service took from it.
class CModules : public ::testing::Test {
protected:
    void SetUp() override {
        // Tells the service how to take down revisions of this language. The tests that delete
        // revisions count on it to give back what a C compile made.
        qzsfSetRevisionTeardown(SF_LANG_C, sfTeardownCRevision);
        g_ = start(k_.get());
        ASSERT_NE(g_, nullptr);
        // The helpers read messages as char strings, so the tests need a session encoding other
        // than QZChar.
        ASSERT_NE(g_->sessionEncoding, CEI_QZCHAR);
        u_ = sfNewUserContext(g_, "user");
        ASSERT_NE(u_, nullptr);
        m_ = sfNewModuleContext(g_, u_, SF_LANG_C, "mod", 0);
        ASSERT_NE(m_, nullptr);
    }
    // GoogleTest runs this even when an assertion in SetUp failed, so g_ may still be null if the
    // service did not start.
    void TearDown() override {
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
    }
    // The module's state is what it was before a failed compile.
    void expectUnchanged(SF_REVISION *head, int32_t last, int32_t count, const Publish &p) {
        // The caller takes head, last and count before the compile. Comparing the list head by
        // pointer also catches a revision that was linked and then replaced by another with the
        // same number.
        EXPECT_EQ(p.revision, 0);
        EXPECT_EQ(m_->revisions, head);
        EXPECT_EQ(m_->lastRevision, last);
        EXPECT_EQ(m_->numRevisions, count);
    }
    HostKernel k_;
    SF_GCB *g_ = nullptr;
    SF_USER_CONTEXT *u_ = nullptr;
    SF_MODULE_CONTEXT *m_ = nullptr;
};

}  // namespace

// Follows one module from compile through its revision record to execution. Each block below
// creates a table for one function, fills the input slots, runs the wrapper and reads the output
// slots back, so both the slot layout and the transfer of each type are checked.
TEST_F(CModules, ACompiledModuleRunsThroughItsWrappersWithTableValues) {
    // The host function must be known before the compile, because scale calls it; the same source
    // without this table is one of the failing cases further down.
    sfModuleContextSetExterns(m_, const_cast<SF_EXTERN_ENTRY *>(kModuleExterns), nullptr);
    Publish p = compile(g_, m_, kGoodModule, "first");
    ASSERT_EQ(p.status, QZ_OK) << joined(messages(m_));
    EXPECT_EQ(p.revision, 1);
    EXPECT_GT(p.footprint, 0u);
    SF_REVISION *r = m_->revisions;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->number, 1);
    EXPECT_EQ(r->dictionary.number, 1);
    EXPECT_EQ(r->dictionary.language, SF_LANG_C);
    EXPECT_STREQ(r->dictionary.moduleName, "mod");
    EXPECT_STREQ(r->publishTag, "first");
    EXPECT_STREQ(r->source, kGoodModule);
    EXPECT_EQ(r->entriesBound, 1);
    EXPECT_GT(r->creationDT, 0.0);
    // An exact comparison of doubles is right here: the module and the user must carry the
    // revision's own time value, not a later reading of the clock.
    EXPECT_EQ(m_->lastModifiedDT, r->creationDT);
    EXPECT_EQ(u_->lastModifiedDT, r->creationDT);
    EXPECT_EQ(m_->numRevisions, 1);
    // Counts the five prototypes inside the public block. The declaration of sfGetKIVContext
    // stands before the block and is not a method.
    EXPECT_EQ(r->dictionary.numMethods, 5);
    SF_C_ENTRY *scaleEntry = getCEntryPt(m_, 1, "scale");
    ASSERT_NE(scaleEntry, nullptr);
    EXPECT_STREQ(scaleEntry->wrapperName, "SFCall_scale");
    EXPECT_NE(scaleEntry->moduleFn, nullptr);
    // Lookup respects case, and an unknown revision or name gives null instead of falling back to
    // another entry.
    EXPECT_EQ(getCEntryPt(m_, 0, "Scale"), nullptr);
    EXPECT_EQ(getCEntryPt(m_, 2, "scale"), nullptr);
    EXPECT_EQ(getCEntryPt(m_, 0, "absent"), nullptr);

    {
        SFSym_h t = sfSymCreate(g_, m_, 0, const_cast<char *>("scale"));
        ASSERT_NE(t, nullptr);
        // One slot for each argument, in the order of the prototype: x, n, y, m. With x = 2.5 and
        // n = 3, slot 2 receives 7.5 and slot 3 receives hostTwice(3) = 6.
        ASSERT_EQ(sfSymGetSize(t), 4);
        EXPECT_EQ(sfSymSetDouble(t, 0, 2.5), 0);
        EXPECT_EQ(sfSymSetInt(t, 1, 3), 0);
        call(m_, t, "scale");
        double y = 0;
        int32_t twice = 0;
        EXPECT_EQ(sfSymGetDouble(t, 2, &y), 0);
        EXPECT_EQ(sfSymGetInt(t, 3, &twice), 0);
        EXPECT_EQ(y, 7.5);
        EXPECT_EQ(twice, 6);
        sfSymDestroy(t);
    }
    {
        SFSym_h t = sfSymCreate(g_, m_, 1, const_cast<char *>("sum"));
        ASSERT_NE(t, nullptr);
        // The array and its length share slot 0, so total is slot 1. The wrapper passes the slot's
        // count as n: 1.5 + 2.0 + 4.0 = 7.5, which a double holds exactly.
        ASSERT_EQ(sfSymGetSize(t), 2);
        double v[] = {1.5, 2.0, 4.0};
        EXPECT_EQ(sfSymSetDoubleArray(t, 0, v, 3), 0);
        call(m_, t, "sum");
        double total = 0;
        EXPECT_EQ(sfSymGetDouble(t, 1, &total), 0);
        EXPECT_EQ(total, 7.5);
        sfSymDestroy(t);
    }
    {
        SFSym_h t = sfSymCreate(g_, m_, 0, const_cast<char *>("greet"));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sfSymSetString(t, 0, "Bob"), 0);
        call(m_, t, "greet");
        char *out = nullptr;
        // greet stores the address of its static buffer in slot 1's string pointer. For "Bob" it
        // copies 7 + 3 bytes and puts the terminator at index 10.
        EXPECT_EQ(sfSymGetString(t, 1, &out), 0);
        EXPECT_STREQ(out, "Hello, Bob");
        sfSymDestroy(t);
    }
    {
        SFSym_h t = sfSymCreate(g_, m_, 0, const_cast<char *>("fill"));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(sfSymGetSize(t), 2);
        EXPECT_EQ(sfSymSetInt(t, 0, 2), 0);
        call(m_, t, "fill");
        int32_t *out = nullptr;
        int32_t count = 0;
        EXPECT_EQ(sfSymGetIntArray(t, 1, &out, &count), 0);
        // fill returns the smaller of n and 3 as the count, so n = 2 exposes two of its three
        // static values. The pointer and the count both arrive through slot 1.
        ASSERT_EQ(count, 2);
        EXPECT_EQ(out[0], 10);
        EXPECT_EQ(out[1], 20);
        sfSymDestroy(t);
    }
    {
        SFSym_h t = sfSymCreate(g_, m_, 0, const_cast<char *>("flip"));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sfSymSetBool(t, 0, 1), 0);
        // A value above 32 bits shows whether the wrapper or the table cuts a 64-bit argument
        // short. The results are preset to 7 and 0, neither of which is the expected answer, so a
        // getter that writes nothing is noticed.
        EXPECT_EQ(sfSymSetBigInt(t, 1, int64_t(1) << 40), 0);
        call(m_, t, "flip");
        unsigned char b = 7;
        int64_t v = 0;
        EXPECT_EQ(sfSymGetBool(t, 2, &b), 0);
        EXPECT_EQ(sfSymGetBigInt(t, 3, &v), 0);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(v, -(int64_t(1) << 40));
        sfSymDestroy(t);
    }
}

// Checks the full text handed to the compiler: the service's prologue first, then the module's
// source unchanged, then one wrapper for each public function. Afterwards it checks when that text
// is withheld.
TEST_F(CModules, TheGeneratedSourceHoldsPrologueSourceAndWrappers) {
    sfModuleContextSetExterns(m_, const_cast<SF_EXTERN_ENTRY *>(kModuleExterns), nullptr);
    ASSERT_EQ(compile(g_, m_, kGoodModule).revision, 1);
    char *text = sfGetQzgCSource(g_, m_, 0);
    // The text is a block of the service's pool that the caller must release, so it is copied into
    // a string first.
    ASSERT_NE(text, nullptr);
    std::string s(text);
    g_->Pool->qzmRelease(g_->Pool, text);
    const char *parts[] = {
        "typedef uint64_t QZMemSize;\n",
        "#define qzExtensionLoad(h,e,eL,l) (*(void * (**)())(((char *)(h))+72))(h,e,eL,l)\n",
        "#define qzmAlloc(h,l,f) (*(void * (**)())(((char *)(h))+24))(h,l,f)\n",
        "#define qzmRealloc(h,a,nl,f) (*(void * (**)())(((char *)(h))+40))(h,a,nl,f)\n",
        "#define qzmRelease(h,a) (*(uint32_t (**)())(((char *)(h))+32))(h,a)\n",
        "#define QZ_SLEN(s) skStrLen(s)\n",
        "#define QZ_EB(s,d,l) ((QZBoolean)(!!((!memcmp( ((s)), ((d)), (QZMemSize)((l)))))))\n",
        "typedef void* SFSym_h;\n",
        "struct SF_INT* sfSymVX4GetInt(SFSym_h pTbl, int32_t ndx);\n",
        "int hostTwice(int v);\n",
        kGoodModule,
        "void SFCall_scale(struct SF_ENV_INT *sfe, struct SF_MODULE_CONTEXT *moduleCtx, SFSym_h pTbl) {"
        "   extern void (*scale_rev_1)();"
        "   (*scale_rev_1)(sfSymVX4GetDouble(pTbl, 0)->val, sfSymVX4GetInt(pTbl, 1)->val, "
        "&(sfSymVX4GetDouble(pTbl, 2)->val), &(sfSymVX4GetInt(pTbl, 3)->val));}",
        "   (*sum_rev_1)(sfSymVX4GetDoubleArray(pTbl, 0)->val, sfSymVX4GetDoubleArray(pTbl, 0)->num, "
        "&(sfSymVX4GetDouble(pTbl, 1)->val));}",
        "   (*greet_rev_1)(sfSymCGetString(pTbl, 0)->s, &(sfSymCGetString(pTbl, 1)->s));}",
        "   (*fill_rev_1)(sfSymVX4GetInt(pTbl, 0)->val, &(sfSymVX4GetIntArray(pTbl, 1)->val), "
        "&(sfSymVX4GetIntArray(pTbl, 1)->num));}",
        "   (*flip_rev_1)(sfSymVX4GetBool(pTbl, 0)->val, sfSymVX4GetBigInt(pTbl, 1)->val, "
        "&(sfSymVX4GetBool(pTbl, 2)->val), &(sfSymVX4GetBigInt(pTbl, 3)->val));}",
    };
    // Each search starts where the previous part ended, so the loop proves the order of the parts
    // as well as their presence.
    size_t at = 0;
    for (const char *part : parts) {
        size_t found = s.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n---\n" << s;
        at = found + std::strlen(part);
    }
    // Every directive starts a line of its own.
    for (size_t i = s.find('#'); i != std::string::npos; i = s.find('#', i + 1)) {
        // The three-letter prefixes cover #if, #ifdef and #ifndef, then #else and #elif, then
        // #endif. Other uses of the character, such as inside a macro body, are passed over.
        bool directive = s.compare(i, 7, "#define") == 0 || s.compare(i, 3, "#if") == 0 ||
                         s.compare(i, 3, "#el") == 0 || s.compare(i, 3, "#en") == 0;
        if (directive) {
            EXPECT_TRUE(i == 0 || s[i - 1] == '\n') << s.substr(i, 40);
        }
    }
    // The wrappers start after the source's last line.
    EXPECT_NE(s.find("// no newline at the end\nvoid SFCall_scale("), std::string::npos);

    // A revision marked for deletion hands out nothing at once.
    EXPECT_EQ(sfDeleteRevision(g_, m_, 1), QZ_OK);
    EXPECT_EQ(sfGetQzgCSource(g_, m_, 1), nullptr);
    // The marked revision is the module's only one, so asking for the newest finds nothing to fall
    // back on.
    EXPECT_EQ(sfGetQzgCSource(g_, m_, 0), nullptr);
    EXPECT_EQ(getCEntryPt(m_, 1, "scale"), nullptr);
    EXPECT_EQ(sfGetQzgCSource(g_, nullptr, 0), nullptr);

    // A Python revision has no generated source.
    if (g_->pythonExt) {
        SF_MODULE_CONTEXT *py = sfNewModuleContext(g_, u_, SF_LANG_PYTHON, "py", 0);
        ASSERT_NE(py, nullptr);
        // sfPublish returns the new revision's number, which is 1 for a fresh module.
        ASSERT_EQ(sfPublish(g_, py, "def f(a):\n    \"Output: r\"\n    return a\n", "py"), 1);
        EXPECT_EQ(sfGetQzgCSource(g_, py, 1), nullptr);
    }
}

TEST_F(CModules, AFunctionWithElevenArgumentsBreaksItsCallLineAfterTheTenth) {
    const char source[] =
        "#define KIV_Public_Func_Proto_Begin\n"
        "void many(const int a0, const int a1, const int a2, const int a3, const int a4, const int a5,\n"
        "          const int a6, const int a7, const int a8, const int a9, int *out);\n"
        "#define KIV_Public_Func_Proto_End\n"
        "void many(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int *out) {\n"
        "    *out = a0 + 2 * a1 + 3 * a2 + 4 * a3 + 5 * a4 + 6 * a5 + 7 * a6 + 8 * a7 + 9 * a8 + 10 * a9;\n"
        "}\n";
    ASSERT_EQ(compile(g_, m_, source).revision, 1) << joined(messages(m_));
    char *text = sfGetQzgCSource(g_, m_, 1);
    ASSERT_NE(text, nullptr);
    std::string s(text);
    g_->Pool->qzmRelease(g_->Pool, text);
    // The tenth argument has index 9, so the newline follows its comma and the output at index 10
    // starts the next line.
    EXPECT_NE(s.find("sfSymVX4GetInt(pTbl, 9)->val,\n&(sfSymVX4GetInt(pTbl, 10)->val));}"), std::string::npos)
        << s.substr(s.find("(*many_rev_1)"));
    SFSym_h t = sfSymCreate(g_, m_, 0, const_cast<char *>("many"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfSymGetSize(t), 11);
    // With every input set to 1, the result is the sum of the weights: 1 + 2 + ... + 10 = 55.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sfSymSetInt(t, i, 1), 0);
    call(m_, t, "many");
    int32_t out = 0;
    EXPECT_EQ(sfSymGetInt(t, 10, &out), 0);
    EXPECT_EQ(out, 55);
    sfSymDestroy(t);
}

TEST_F(CModules, FunctionNamesMayHaveSeventyOneCharacters) {
    // Tries the longest accepted name and the first refused one. The second pass runs on the
    // module that already holds the first pass's revision, so the refusal must leave that revision
    // in place.
    for (size_t length : {71u, 72u}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        std::string source = "#define KIV_Public_Func_Proto_Begin\nvoid " + name +
                             "(const int a, int *b);\n#define KIV_Public_Func_Proto_End\nvoid " + name +
                             "(int a, int *b) { *b = a + 1; }\n";
        SF_REVISION *head = m_->revisions;
        int32_t last = m_->lastRevision, count = m_->numRevisions;
        Publish p = compile(g_, m_, source.c_str());
        if (length == 71) {
            ASSERT_EQ(p.status, QZ_OK) << joined(messages(m_));
            SF_C_ENTRY *e = getCEntryPt(m_, 0, name.c_str());
            ASSERT_NE(e, nullptr);
            // The wrapper's name is "SFCall_" and the function's name: 7 + 71 = 78 characters.
            EXPECT_EQ(std::strlen(e->wrapperName), 78u);
            SFSym_h t = sfSymCreate(g_, m_, 0, const_cast<char *>(name.c_str()));
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(sfSymSetInt(t, 0, 41), 0);
            call(m_, t, name.c_str());
            int32_t b = 0;
            EXPECT_EQ(sfSymGetInt(t, 1, &b), 0);
            EXPECT_EQ(b, 42);
            sfSymDestroy(t);
        } else {
            EXPECT_EQ(p.status, SF_E_PROTOTYPE_REFUSED);
            expectUnchanged(head, last, count, p);
        }
    }
}

// Does the same clearing that compile does at its start, for tests that count pool blocks.
// Messages live in the service's pool, so left-over ones would spoil a count. A second call finds
// a count of zero and releases nothing.
void releaseMessages(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    for (int32_t i = 0; i < m->numCompileMessages; ++i)
        if (m->compileMessages[i]) g->Pool->qzmRelease(g->Pool, m->compileMessages[i]);
    std::memset(m->compileMessages, 0, sizeof m->compileMessages);
    m->numCompileMessages = 0;
}

// Builds 40 warnings and then an error, more than the 32 messages a module keeps. The last entry
// is reserved for the closing class text, which leaves 31 diagnostics: "note 0" to "note 30".
std::string manyWarningsThenAnError() {
    std::string s = "#define KIV_Public_Func_Proto_Begin\nvoid f();\n#define KIV_Public_Func_Proto_End\n";
    for (int i = 0; i < 40; ++i) s += "#warning note " + std::to_string(i) + "\n";
    return s + "void f() { this is not C; }\n";
}

// Recognises the closing line that names the kind of compiler failure. It follows the individual
// diagnostics and must appear once, at the end.
bool isClassText(const std::string &s) {
    return s == "QZG parse error" || s == "Out of memory" || s == "QZG internal error";
}

// Runs failures from each stage through the same checks: the module's revisions are untouched, the
// messages fit the stage, and the pool has grown by exactly one block for each message. All cases
// share one module, so a trace left by one case would show up in a later one.
TEST_F(CModules, FailedCompilesLeaveNoRevisionAndNothingInThePool) {
    struct Case {
        const char *what;
        std::string source;
        QZStatus status;          // 0: any failure
        size_t messageCount;      // SIZE_MAX: any
        const char *lastMessage;  // nullptr: not checked
        const char *someMessage;  // nullptr: not checked
    };
    const size_t any = SIZE_MAX;
    // Status 1 is a failure reported by the compiler itself. The prototype checks have their own
    // codes and leave no messages, and a missing entry point leaves a single one. The last case
    // uses the good module without its extern table, so hostTwice has no address.
    const Case cases[] = {
        {"no prototype block", "void f(void) {}\n", SF_E_NO_PROTOTYPES, 0, nullptr, nullptr},
        {"a refused prototype",
         "#define KIV_Public_Func_Proto_Begin\nvoid f(double b);\n#define KIV_Public_Func_Proto_End\n"
         "void f(double b) {}\n",
         SF_E_PROTOTYPE_REFUSED, 0, nullptr, nullptr},
        {"a declared function the source does not define",
         "#define KIV_Public_Func_Proto_Begin\nvoid here(const int a);\nvoid nothere(const int a);\n"
         "#define KIV_Public_Func_Proto_End\nvoid here(int a) {}\n",
         SF_E_ENTRY_NOT_FOUND, 1, "Missing entry point: nothere", nullptr},
        {"a syntax error",
         "#define KIV_Public_Func_Proto_Begin\nvoid f();\n#define KIV_Public_Func_Proto_End\n"
         "void f() { this is not C; }\n",
         1, any, "QZG parse error", "error"},
        {"diagnostics beyond the message limit", manyWarningsThenAnError(), 1, 32, "QZG parse error", "note 30"},
        // The module's own errors come before what its prototypes lack.
        {"a syntax error and no prototype block", "void f(void) { this is not C; }\n", 1, any, "QZG parse error",
         "error"},
        {"a syntax error and a refused prototype",
         "#define KIV_Public_Func_Proto_Begin\nvoid f(double b);\n#define KIV_Public_Func_Proto_End\n"
         "void f(double b) { this is not C; }\n",
         1, any, "QZG parse error", "error"},
        {"a module that defines its wrapper's name",
         "#define KIV_Public_Func_Proto_Begin\nvoid f(const int a);\n#define KIV_Public_Func_Proto_End\n"
         "void f(int a) {}\nint SFCall_f;\n",
         1, any, "QZG parse error", "SFCall_f"},
        {"a host function that is not bound", kGoodModule, 0, any, nullptr, "hostTwice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SF_REVISION *head = m_->revisions;
        int32_t last = m_->lastRevision, count = m_->numRevisions;
        // The previous case's messages must go before the blocks are counted. Otherwise compile
        // would release them after the count and the total at the end of the loop would come out
        // too low.
        releaseMessages(g_, m_);
        uint64_t before = poolBlocks(g_);
        Publish p = compile(g_, m_, c.source.c_str());
        if (c.status) {
            EXPECT_EQ(p.status, c.status);
        } else {
            EXPECT_NE(p.status, QZ_OK);
        }
        expectUnchanged(head, last, count, p);
        std::vector<std::string> msgs = messages(m_);
        std::string all = joined(msgs);
        EXPECT_LE(msgs.size(), 32u);
        if (c.messageCount != any) {
            EXPECT_EQ(msgs.size(), c.messageCount) << all;
        }
        if (c.lastMessage) {
            ASSERT_FALSE(msgs.empty());
            EXPECT_EQ(msgs.back(), c.lastMessage) << all;
        }
        if (c.someMessage) {
            EXPECT_TRUE(contains(all, c.someMessage)) << all;
        }
        // These are the compiler failures, which close with a class text. Prototype and entry
        // point failures do not, so they are left out of this check.
        if (c.status == 1 || c.status == 0) {
            ASSERT_FALSE(msgs.empty());
            EXPECT_TRUE(isClassText(msgs.back())) << all;
            // Only the last entry is the class text.
            for (size_t i = 0; i + 1 < msgs.size(); ++i) EXPECT_FALSE(isClassText(msgs[i])) << all;
        }
        if (c.messageCount == 32) {
            EXPECT_TRUE(contains(msgs[0], "note 0")) << all;
        }
        // Nothing the compile made stays behind but its messages.
        EXPECT_EQ(poolBlocks(g_), before + msgs.size()) << all;
    }

    // A struct table of the module's that the builder refuses fails the
    // compile before anything is compiled.
    static const SF_FIELD_DEF badFields[] = {{"x", 4, 0, "int x"}, {nullptr, 0, 0, nullptr}};
    // The module context is given pointers to these tables, so they are static and remain valid
    // for as long as it may read them.
    static const SF_STRUCT_DEF badStructs[] = {{"Bad", 4, badFields}, {nullptr, 0, nullptr}};
    sfModuleContextSetExterns(m_, nullptr, const_cast<SF_STRUCT_DEF *>(badStructs));
    SF_REVISION *head = m_->revisions;
    int32_t last = m_->lastRevision, count = m_->numRevisions;
    Publish p = compile(g_, m_, kGoodModule);
    // The source also lacks its host function here, but that would be reported by the compile.
    // This status shows that the struct table was refused first.
    EXPECT_EQ(p.status, QZ_E_INVALID);
    expectUnchanged(head, last, count, p);
    // Detaches the bad struct table from the module.
    sfModuleContextSetExterns(m_, nullptr, nullptr);
}

// A number is used up only by a success: bad, good, bad, good gives revisions 1 and 2 with no gap.
// After each failure lastRevision is back at its earlier value.
TEST_F(CModules, AFailedCompileGivesItsNumberToTheNext) {
    const char bad[] = "#define KIV_Public_Func_Proto_Begin\nvoid f();\n#define KIV_Public_Func_Proto_End\nvoid f() { x }\n";
    const char good[] = "#define KIV_Public_Func_Proto_Begin\nvoid f();\n#define KIV_Public_Func_Proto_End\nvoid f() {}\n";
    // A fresh module, and one that already has a revision.
    EXPECT_EQ(compile(g_, m_, bad).revision, 0);
    EXPECT_EQ(m_->lastRevision, 0);
    EXPECT_EQ(compile(g_, m_, good).revision, 1);
    EXPECT_EQ(compile(g_, m_, bad).revision, 0);
    EXPECT_EQ(m_->lastRevision, 1);
    EXPECT_EQ(compile(g_, m_, good).revision, 2);
    ASSERT_NE(m_->revisions, nullptr);
    // The list runs from newest to oldest, so revision 2 is the head and revision 1 ends the list.
    EXPECT_EQ(m_->revisions->number, 2);
    ASSERT_NE(m_->revisions->next, nullptr);
    EXPECT_EQ(m_->revisions->next->number, 1);
    EXPECT_EQ(m_->revisions->next->next, nullptr);
    EXPECT_EQ(m_->numRevisions, 2);
    EXPECT_EQ(m_->lastRevision, 2);
    // Each revision binds its own functions.
    EXPECT_NE(getCEntryPt(m_, 1, "f")->moduleFn, getCEntryPt(m_, 2, "f")->moduleFn);
}

TEST_F(CModules, AModuleWithoutPublicFunctionsIsARevisionWithoutEntryPoints) {
    const char source[] = "#define KIV_Public_Func_Proto_Begin\n/* none yet */\n#define KIV_Public_Func_Proto_End\n"
                          "int helper(int a) { return a; }\n";
    Publish p = compile(g_, m_, source);
    ASSERT_EQ(p.status, QZ_OK) << joined(messages(m_));
    EXPECT_EQ(p.revision, 1);
    // The cast relies on a C revision beginning with its SF_REVISION head, which is what the
    // module's list links together.
    SF_C_REVISION *r = reinterpret_cast<SF_C_REVISION *>(m_->revisions);
    EXPECT_EQ(r->head.dictionary.numMethods, 0);
    EXPECT_EQ(r->cEntryCount, 0);
    // Binding counts as done even when there was nothing to bind.
    EXPECT_EQ(r->head.entriesBound, 1);
    // helper compiles, but it is not declared in the public block and so has no entry point.
    EXPECT_EQ(getCEntryPt(m_, 0, "helper"), nullptr);
}

// Two rounds, the first with a publish tag and the second without, must each bring the pool back
// to the same count. The second round also shows that the module can be compiled into again after
// its only revision is gone.
TEST_F(CModules, ReleasingARevisionGivesBackEverythingItsCompileMade) {
    sfModuleContextSetExterns(m_, const_cast<SF_EXTERN_ENTRY *>(kModuleExterns), nullptr);
    uint64_t before = poolBlocks(g_);
    for (int round = 0; round < 2; ++round) {
        // Nine functions: the entry records take a block of their own.
        std::string source = kGoodModule;
        std::string protos, bodies;
        for (int i = 0; i < 4; ++i) {
            protos += "void extra" + std::to_string(i) + "(const char **s, const int n, int *c);\n";
            bodies += "void extra" + std::to_string(i) + "(const char **s, int n, int *c) { *c = n; }\n";
        }
        // The new prototypes go in just before the end marker, inside the public block. With the
        // module's own five, the four extras make nine functions.
        source.insert(source.find("#define KIV_Public_Func_Proto_End"), protos);
        // The newline ends the comment on the module's last line; without it the first added body
        // would become part of that comment.
        source += "\n" + bodies;
        Publish p = compile(g_, m_, source.c_str(), round ? nullptr : "tag");
        ASSERT_EQ(p.status, QZ_OK) << joined(messages(m_));
        SF_C_REVISION *r = reinterpret_cast<SF_C_REVISION *>(m_->revisions);
        EXPECT_EQ(r->cEntryCount, 9);
        // Nine entries no longer fit in the array inside the revision, so cEntries must point to a
        // separate block, which the release has to give back too.
        EXPECT_NE(r->cEntries, r->inlineEntries);
        EXPECT_EQ(round ? r->head.publishTag == nullptr : r->head.publishTag != nullptr, true);
        releaseMessages(g_, m_);
        // First the revision itself is taken down, then the registration that compile made with
        // sfAddRevAtomics. The messages went before both, so nothing of this round should remain
        // in the count.
        EXPECT_EQ(sfPrivateDeleteRevision(g_, m_, p.revision), QZ_OK);
        EXPECT_EQ(sfDeleteRevAtomics(g_, m_, p.revision), QZ_OK);
        EXPECT_EQ(m_->revisions, nullptr);
        EXPECT_EQ(poolBlocks(g_), before);
    }
}

// Compiler messages name the publish tag as the file and count the module's
// own lines, whatever prologue the service puts before them.
TEST_F(CModules, CompilerMessagesNameThePublishTagAndTheModulesOwnLines) {
    const char source[] = "#define KIV_Public_Func_Proto_Begin\nvoid f(int *out);\n#define KIV_Public_Func_Proto_End\n"
                          "void f(int *out) {\n    char *p = 5;\n    *out = undeclaredHere;\n}\n";
    // The extern table changes the length of the prologue. Both passes expect the same line
    // numbers, so the numbering cannot depend on what comes before the module.
    for (bool withExterns : {false, true}) {
        SCOPED_TRACE(withExterns);
        sfModuleContextSetExterns(m_, withExterns ? const_cast<SF_EXTERN_ENTRY *>(kModuleExterns) : nullptr, nullptr);
        releaseMessages(g_, m_);
        Publish p = compile(g_, m_, source, "release-7");
        EXPECT_EQ(p.status, 1u);
        std::vector<std::string> msgs = messages(m_);
        // One warning, one error and the closing class text.
        ASSERT_EQ(msgs.size(), 3u) << joined(msgs);
        EXPECT_EQ(msgs[0].rfind("release-7:5: warning: ", 0), 0u) << msgs[0];
        EXPECT_EQ(msgs[1].rfind("release-7:6: error: ", 0), 0u) << msgs[1];
        EXPECT_TRUE(contains(msgs[1], "undeclaredHere")) << msgs[1];
        EXPECT_EQ(msgs[2], "QZG parse error");
    }
    sfModuleContextSetExterns(m_, nullptr, nullptr);
}

// Revisions published, run, deleted and collected give back what their
// compiles made: the service's pool holds what it held before, and the
// sanitizer build finds nothing left of the code builder.
TEST_F(CModules, ManyRevisionsDeletedAndCollectedLeaveNothingBehind) {
    const char source[] = "#define KIV_Public_Func_Proto_Begin\nvoid inc(const int a, int *b);\n"
                          "#define KIV_Public_Func_Proto_End\nvoid inc(int a, int *b) { *b = a + %d; }\n";
    uint64_t before = poolBlocks(g_);
    constexpr int kRevisions = 40;
    for (int i = 1; i <= kRevisions; ++i) {
        // The source doubles as the format, with the revision's number in place of %d. The number
        // has at most two digits, so the extra 16 bytes are ample.
        char text[sizeof source + 16];
        std::snprintf(text, sizeof text, source, i);
        ASSERT_EQ(sfPublish(g_, m_, text, "many"), i) << joined(messages(m_));
    }
    // Every revision runs its own code, the compiler long gone.
    for (int i : {1, kRevisions / 2, kRevisions}) {
        // Asks for a fixed revision, not the newest. Each one adds its own number, so revisions 1,
        // 20 and 40 turn 1000 into 1001, 1020 and 1040.
        SFSym_h t = sfSymCreate(g_, m_, i, const_cast<char *>("inc"));
        ASSERT_NE(t, nullptr);
        int32_t out = 0;
        EXPECT_EQ(sfSymSetInt(t, 0, 1000), 0);
        EXPECT_EQ(sfExecute(t), QZ_OK);
        EXPECT_EQ(sfSymGetInt(t, 1, &out), 0);
        EXPECT_EQ(out, 1000 + i);
        sfSymDestroy(t);
    }
    for (int i = 1; i <= kRevisions; ++i) EXPECT_EQ(sfDeleteRevision(g_, m_, static_cast<uint32_t>(i)), QZ_OK);
    // The time passed in lies ahead of the present, so revisions deleted a moment ago are
    // collected as well.
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(m_->revisions, nullptr);
    // The messages are blocks of the same pool, so they must be released before the final count.
    releaseMessages(g_, m_);
    EXPECT_EQ(poolBlocks(g_), before);
}

TEST(CModuleMessages, CompilerLinesBecomeSessionText) {
    // UTF-8 sessions take the journal's lines as bytes, others as QZChar
    // text transcoded into the session's encoding.
    for (int32_t encoding : {QZ_CEI_UTF8, QZ_CEI_LATIN1}) {
        SCOPED_TRACE(encoding);
        HostKernel k;
        StartArgs a;
        a.encoding = encoding;
        SF_GCB *g = start(k.get(), a);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->sessionEncoding, encoding);
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g, sfNewUserContext(g, "u"), SF_LANG_C, "m", 0);
        ASSERT_NE(m, nullptr);
        // The tag ends in the byte E9, which is a whole character in Latin-1 but an incomplete
        // sequence in UTF-8, so messages must come through with a tag that is not plain ASCII.
        Publish p = compile(g, m,
                            "#define KIV_Public_Func_Proto_Begin\nvoid f();\n#define KIV_Public_Func_Proto_End\n"
                            "void f() { this_is_undeclared = 1; }\n",
                            "tag\xe9");
        EXPECT_EQ(p.status, 1u);
        std::vector<std::string> msgs = messages(m);
        // The compiler's error and the closing class text. Each is a line of its own without a
        // trailing newline.
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_TRUE(contains(msgs[0], "error: 'this_is_undeclared' undeclared")) << msgs[0];
        EXPECT_EQ(msgs[0].find('\n'), std::string::npos);
        EXPECT_EQ(msgs[1], "QZG parse error");
        EXPECT_EQ(sfShutdown(g), QZ_OK);
    }
}

TEST_F(CModules, AModuleAllocatesFromItsWorkersPoolThroughTheKernelSlots) {
    // The module sets sum to -1 before it allocates, so a missing pool or a failed allocation
    // shows as -1. With n = 10, the zeroed block adds 0, the values 1 to 10 add 55, and v[9] = 10
    // after growing to 20 elements shows that the contents were kept.
    const char source[] = R"(void sfGetKIVContext(struct SF_KIV_CONTEXT *c);
#define KIV_Public_Func_Proto_Begin
void pooled(const int32_t n, int64_t *sum, int32_t *onWorker);
#define KIV_Public_Func_Proto_End
void pooled(int32_t n, int64_t *sum, int32_t *onWorker) {
    struct SF_KIV_CONTEXT c;
    sfGetKIVContext(&c);
    *onWorker = c.transactionPool != NULL && c.gcb != NULL;
    *sum = -1;
    if (!c.transactionPool) return;
    int64_t *v = (int64_t *)qzmAlloc(c.transactionPool, (QZMemSize)n * sizeof(int64_t), (uint32_t)0x80000000u);
    if (!v) return;
    int64_t s = 0;
    for (int32_t i = 0; i < n; ++i) { s += v[i]; v[i] = i + 1; }
    for (int32_t i = 0; i < n; ++i) s += v[i];
    v = (int64_t *)qzmRealloc(c.transactionPool, v, (QZMemSize)(2 * n) * sizeof(int64_t), (uint32_t)0);
    if (!v) return;
    *sum = s + v[n - 1];
    qzmRelease(c.transactionPool, v);
}
)";
    // Published and executed through the service: the code runs on a worker.
    int32_t revision = sfPublish(g_, m_, source, "pool");
    ASSERT_EQ(revision, 1) << joined(messages(m_));
    SFSym_h t = sfSymCreate(g_, m_, 0, const_cast<char *>("pooled"));
    ASSERT_NE(t, nullptr);
    SF_ENV_INT *env = nullptr;
    // The table already has its worker, so the environment can be read before execution. The
    // outputs that are not needed are passed as null.
    ASSERT_EQ(sfSymGetThreadInfo(t, &env, nullptr, nullptr, nullptr), QZ_OK);
    uint64_t blocks = 0, bytes = 0;
    // Counted after the table exists and again before it is destroyed, so blocks of the table
    // itself do not disturb the comparison. What remains is whether the module released the block
    // it allocated.
    env->transactionPool->qzmPoolStats(env->transactionPool, &blocks, &bytes);
    EXPECT_EQ(sfSymSetInt(t, 0, 10), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int64_t sum = 0;
    int32_t onWorker = 0;
    EXPECT_EQ(sfSymGetBigInt(t, 1, &sum), 0);
    EXPECT_EQ(sfSymGetInt(t, 2, &onWorker), 0);
    EXPECT_EQ(onWorker, 1);
    EXPECT_EQ(sum, 55 + 10);  // zero-filled, then 1..10, then the last after the reallocation
    uint64_t blocksAfter = 0;
    env->transactionPool->qzmPoolStats(env->transactionPool, &blocksAfter, &bytes);
    EXPECT_EQ(blocksAfter, blocks);
    sfSymDestroy(t);
}

// Running an old revision must not be disturbed while the list of revisions grows. The runners are
// fixed to revision 1 and the main thread publishes revisions 2 to 5 at the same time.
TEST(CModuleThreads, RevisionsArePublishedWhileOthersRun) {
    HostKernel k;
    StartArgs a;
    a.workers = 4;
    SF_GCB *g = start(k.get(), a);
    ASSERT_NE(g, nullptr);
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g, sfNewUserContext(g, "u"), SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    sfModuleContextSetExterns(m, const_cast<SF_EXTERN_ENTRY *>(kModuleExterns), nullptr);
    ASSERT_EQ(sfPublish(g, m, kGoodModule, "v1"), 1);
    // Two host threads run revision 1 while new revisions join the list.
    std::atomic<int> failures{0};
    // The runners count problems in an atomic, and the main thread checks the total after the
    // join. The lambda takes r by value because the loop changes it while the threads run.
    std::vector<std::thread> runners;
    for (int r = 0; r < 2; ++r)
        runners.emplace_back([&, r] {
            for (int i = 0; i < 40; ++i) {
                SFSym_h t = sfSymCreate(g, m, 1, const_cast<char *>("scale"));
                if (!t) {
                    ++failures;
                    continue;
                }
                double y = 0;
                int32_t twice = 0;
                sfSymSetDouble(t, 0, 0.5);
                // The input varies with the thread and the round, so a result that came from the
                // other thread's table would usually be wrong. For r + i = 5, y must be 2.5 and
                // twice must be 10.
                sfSymSetInt(t, 1, r + i);
                if (sfExecute(t) != QZ_OK || sfSymGetDouble(t, 2, &y) != 0 || sfSymGetInt(t, 3, &twice) != 0 ||
                    y != 0.5 * (r + i) || twice != 2 * (r + i))
                    ++failures;
                sfSymDestroy(t);
            }
        });
    for (int32_t n = 2; n <= 5; ++n) EXPECT_EQ(sfPublish(g, m, kGoodModule, "next"), n);
    // The threads use the service and the local variables by reference, so they must end before
    // the results are read and the service is shut down.
    for (std::thread &t : runners) t.join();
    EXPECT_EQ(failures.load(), 0);
    int32_t count = 0;
    // The list is newest first: the expected numbers run 5, 4, 3, 2, 1 while count goes from 0 to
    // 5.
    for (SF_REVISION *r = m->revisions; r; r = r->next) EXPECT_EQ(r->number, 5 - count++);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(sfShutdown(g), QZ_OK);
}

TEST_F(CModules, TheNewestSourceWhileAPublishIsUnderWayIsTheNewestRevisionsOwn) {
    const char good[] = "#define KIV_Public_Func_Proto_Begin\nvoid f();\n#define KIV_Public_Func_Proto_End\nvoid f() {}\n";
    ASSERT_EQ(compile(g_, m_, good).revision, 1);
    // A publish under way: its number is taken and registered, its revision
    // not linked yet.
    m_->lastRevision = 2;
    ASSERT_EQ(sfAddRevAtomics(g_, m_, 2, 0), QZ_OK);
    // lastRevision says 2, but no such revision is in the list yet. Revision 0 must therefore mean
    // the newest linked one, whose text equals that of revision 1.
    char *newest = sfGetQzgCSource(g_, m_, 0);
    char *first = sfGetQzgCSource(g_, m_, 1);
    ASSERT_NE(newest, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(newest, first);
    g_->Pool->qzmRelease(g_->Pool, newest);
    g_->Pool->qzmRelease(g_->Pool, first);
    // Once revision 1 is marked for deletion, revision 0 does not hand out
    // its text either.
    ASSERT_EQ(sfRevSetDelPending(g_, m_, 1), QZ_OK);
    char *after = sfGetQzgCSource(g_, m_, 0);
    EXPECT_EQ(after, nullptr);
    if (after) g_->Pool->qzmRelease(g_->Pool, after);
    // The lookups above must not leave a reference on the number that is still being published.
    EXPECT_EQ(sfRevGetRefCount(g_, m_, 2), 0);
    // Undoes the pretended publish, so the module is consistent again when the service shuts down.
    EXPECT_EQ(sfDeleteRevAtomics(g_, m_, 2), QZ_OK);
    m_->lastRevision = 1;
}

TEST_F(CModules, WrapperGenerationRefusesMissingPieces) {
    // Any non-null address will do: the revision looks complete, and the missing environment or
    // service has to be noticed before the builder is used.
    alignas(16) char notABuilder[64] = {};
    SF_ENV_INT withService{};
    withService.gcb = g_;
    SF_ENV_INT withoutService{};
    SF_C_REVISION complete{};
    complete.head.moduleCtx = m_;
    complete.head.builder = notABuilder;
    SF_C_REVISION noBuilder{};
    noBuilder.head.moduleCtx = m_;
    struct Case {
        const char *what;
        SF_ENV_INT *env;
        SF_REVISION *rev;
    };
    // Each case leaves out exactly one requirement and supplies the others, so a refusal can be
    // traced to that piece.
    const Case cases[] = {
        {"no environment", nullptr, &complete.head},
        {"no revision", &withService, nullptr},
        {"a revision without a builder", &withService, &noBuilder.head},
        {"an environment without its service", &withoutService, &complete.head},
    };
    for (const Case &c : cases) EXPECT_EQ(genCClientCodestream(c.env, c.rev), QZ_E_INVALID) << c.what;
}

// A module nesting past the limit is refused before the compiler sees it,
// with the module's line. A fault inside the compiler fails only its own
// publish: the C and VX4 publishes after it run, and do not wait on what the
// fault might have left taken.
TEST_F(CModules, DeepNestingIsRefusedAndACompilerFaultFailsOnlyItsPublish) {
    const std::string head = "#define KIV_Public_Func_Proto_Begin\nvoid inc(const int a, int *b);\n"
                             "#define KIV_Public_Func_Proto_End\n";
    const std::string deep = head + "void inc(int a, int *b) {\n    *b = " + std::string(5000, '(') + "a" +
                             std::string(5000, ')') + ";\n}\n";
    EXPECT_EQ(sfPublish(g_, m_, deep.c_str(), "deep"), 0);
    std::string text = joined(messages(m_));
    EXPECT_TRUE(contains(text, "deep:5: error: nesting deeper than 4096 levels")) << text;

    // The compiler's test entry: a diagnostic holding the text faults.
    Dl_info info{};
    // The address of the factory's own function leads to the library that holds it. Opening that
    // path with RTLD_NOLOAD gives a handle to the copy already loaded, so the switch is set in the
    // compiler the service uses.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(reinterpret_cast<QZExtCg *>(g_->cgFactory)->qzgCreate), &info), 0);
    void *lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto faultOn = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "qzcgTestFaultOn"));
    // Gives back the reference just taken. The library was loaded before and stays loaded, so the
    // pointer to the test entry remains usable.
    dlclose(lib);
    ASSERT_NE(faultOn, nullptr);
    SF_MODULE_CONTEXT *vx4 = sfNewModuleContext(g_, u_, SF_LANG_VX4, "vx", 0);
    ASSERT_NE(vx4, nullptr);

    // The numbers start at -1, which differs from a refused publish (0) and from a revision
    // number, so a publish that was not reached can be told apart.
    struct Results {
        int32_t faulted = -1, c = -1, vx = -1;
        std::string faultedText, cText, vxText;
    };
    // The results are shared and the lambda captures by copy, so the work does not depend on this
    // function's local variables if it runs past the time limit.
    auto r = std::make_shared<Results>();
    const std::string faulty = head + "#warning qzcg_test_fault\nvoid inc(int a, int *b) { *b = a + 1; }\n";
    const std::string good = head + "void inc(int a, int *b) { *b = a + 2; }\n";
    // Copied to locals because naming the members in the lambda would capture the fixture's
    // pointer instead of the values.
    SF_GCB *g = g_;
    SF_MODULE_CONTEXT *m = m_;
    qztest::finishesWithin(
        std::chrono::seconds(60),
        [=]() {
            faultOn("qzcg_test_fault");
            r->faulted = sfPublish(g, m, faulty.c_str(), "faulty");
            r->faultedText = joined(messages(m));
            // The fault is switched off before the next publish, so a failure from here on would
            // come from what the fault left behind.
            faultOn(nullptr);
            r->c = sfPublish(g, m, good.c_str(), "good");
            r->cText = joined(messages(m));
            r->vx = sfPublish(g, vx4, "data _null_;\nmethod ping(in_out int n);\n   n = n + 1;\nend;\nenddata;\n", "vx");
            r->vxText = joined(messages(vx4));
        },
        "a publish after a compiler fault waited for a minute");
    EXPECT_EQ(r->faulted, 0);
    EXPECT_TRUE(contains(r->faultedText, "faulty: error: the compiler faulted")) << r->faultedText;
    // The refused and the faulted publish used up no number, so the first good one becomes
    // revision 1.
    EXPECT_EQ(r->c, 1) << r->cText;
    EXPECT_GT(r->vx, 0) << r->vxText;
    SFSym_h t = sfSymCreate(g_, m_, 1, const_cast<char *>("inc"));
    ASSERT_NE(t, nullptr);
    // The good source adds 2 where the faulty one added 1, so 40 must become 42; a result of 41
    // would mean that the faulted module's code was running.
    int32_t out = 0;
    EXPECT_EQ(sfSymSetInt(t, 0, 40), 0);
    EXPECT_EQ(sfExecute(t), QZ_OK);
    EXPECT_EQ(sfSymGetInt(t, 1, &out), 0);
    EXPECT_EQ(out, 42);
    sfSymDestroy(t);
}
