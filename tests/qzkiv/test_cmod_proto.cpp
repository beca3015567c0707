// C module prototypes: cutting the public block out of a module's source,
// scanning it into entry points and their argument descriptors, refusals,
// and the check of C argument types.
#include "svc_test.h"
#include "test_sym_support.h"

#include <sf_cmodule.h>

#include <memory>

using namespace svct;

namespace {

// One running service gives the scans their logger and encoding services.
class ProtoService : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the kernel and service live in
    // statics and are made once for the suite. The kernel has to exist first because the service
    // is started on it.
    static void SetUpTestSuite() {
        kernel_ = new HostKernel;
        service_ = start(kernel_->get());
    }
    // The service is shut down before its kernel is deleted, since it still runs on that kernel. A
    // start that gave no service skips the shutdown but still frees the kernel.
    static void TearDownTestSuite() {
        if (service_) {
            EXPECT_EQ(sfShutdown(service_), QZ_OK);
        }
        delete kernel_;
        service_ = nullptr;
        kernel_ = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use service_
    // without checking it again.
    void SetUp() override { ASSERT_NE(service_, nullptr); }

    static HostKernel *kernel_;
    static SF_GCB *service_;
};
HostKernel *ProtoService::kernel_ = nullptr;
SF_GCB *ProtoService::service_ = nullptr;

// A C revision whose service allocates from a pool that checks every
// release: the service's own handle with its pool replaced.
struct ScanTarget {
    // Declared ahead of the other members so that it is destroyed last: gcb.Pool points into it,
    // and the destructor's teardown releases blocks to it.
    symt::TestPool pool;
    // A byte copy of the running service's handle. It shares whatever the original points to, such
    // as the logger, and differs in its Pool.
    SF_GCB gcb;
    SF_USER_CONTEXT user{};
    SF_MODULE_CONTEXT module{};
    SF_C_REVISION *rev = nullptr;

    // The copy comes first and the pool is replaced after it, as the other order would put the
    // service's own pool back. The scan is handed just the revision head, so the chain from head
    // to module to user to gcb is its way to this pool.
    explicit ScanTarget(SF_GCB *service) {
        std::memcpy(&gcb, service, sizeof gcb);
        gcb.Pool = pool.pool();
        user.gcb = &gcb;
        module.owner = &user;
        module.language = SF_LANG_C;
        // The revision comes from the checked pool too, so a fresh target counts as one live
        // block. Zeroed memory lets teardown run even on a revision that was never scanned.
        rev = static_cast<SF_C_REVISION *>(pool.ops.qzmAlloc(pool.pool(), sizeof(SF_C_REVISION), QZ_ALLOC_ZERO));
        rev->head.moduleCtx = &module;
    }
    ~ScanTarget() {
        // A test that tears the revision down itself must set rev to nullptr, or this would do it
        // a second time.
        if (rev) sfTeardownCRevision(&gcb, &module, &rev->head);
    }
    QZStatus scan(const char *block) { return sfScanCFuncProtos(&rev->head, block); }
    const SF_DICTIONARY &dict() const { return rev->head.dictionary; }
};

struct Arg {
    const char *name;
    uint64_t type;
    uint32_t form;
    uint8_t isInput;
};
// What one accepted prototype should become. The inputs and outputs add up to the size of args,
// because a count parameter that belongs to an array gets no descriptor of its own.
struct Method {
    const char *name;
    int32_t inputs;
    int32_t outputs;
    std::vector<Arg> args;
};
// One row of the scan table. An accepted row fills methods. A refused row leaves it empty and may
// add the message that names the bad argument; logCode 0 means that just the general refusal is
// looked for.
struct ScanCase {
    const char *what;
    const char *block;
    QZStatus status;
    std::vector<Method> methods;  // when accepted
    uint32_t logCode = 0;         // refusal message naming an argument
    // Position of the refused argument in the prototype, counted from 1: in "void f(double *b,
    // const double a);" the scan objects to a, which is argument 2.
    int64_t logArgument = 0;
    const char *logMethod = nullptr;
};

constexpr uint64_t D = SF_ARGTYPE_DOUBLE, I = SF_ARGTYPE_INT, B = SF_ARGTYPE_BIGINT, C = SF_ARGTYPE_CHAR,
                   U = SF_ARGTYPE_BOOLEAN;
constexpr uint32_t S = SF_FORM_SCALAR, A = SF_FORM_ARRAY;

// Const marks an input and its absence an output. "const double *a, const int32_t n, double **b,
// int32_t *m" has four C parameters but yields two descriptors, an input array and an output
// array, as n and m are taken up as their counts. An array that ends its prototype still waits for
// its count, which is why g(const int n, const double x) after f(const double *a) has x as its one
// input.
const std::vector<ScanCase> &scanCases() {
    static const std::vector<ScanCase> cases = {
        {"input double, output double by pointer", "void f(const double a, double *b);", QZ_OK,
         {{"f", 1, 1, {{"a", D, S, 1}, {"b", D, S, 0}}}}},
        {"array counts fold into their arrays",
         "void f(const double *a, const int32_t n, double **b, int32_t *m);", QZ_OK,
         {{"f", 1, 1, {{"a", D, A, 1}, {"b", D, A, 0}}}}},
        {"strings in and out", "void f(const char *s, char **t);", QZ_OK,
         {{"f", 1, 1, {{"s", C, S, 1}, {"t", C, S, 0}}}}},
        {"string arrays in and out", "void f(const char **in, const int n, char ***out, int *m);", QZ_OK,
         {{"f", 1, 1, {{"in", C, A, 1}, {"out", C, A, 0}}}}},
        {"boolean scalar and array", "void f(const unsigned char b, const unsigned char *v, const int n);", QZ_OK,
         {{"f", 2, 0, {{"b", U, S, 1}, {"v", U, A, 1}}}}},
        {"integer words", "void f(const int a, const int32_t b, const int64_t c, int64_t *d);", QZ_OK,
         {{"f", 3, 1, {{"a", I, S, 1}, {"b", I, S, 1}, {"c", B, S, 1}, {"d", B, S, 0}}}}},
        {"stars after the type, alone, and before the name",
         "void f(const double* a, const int n, double ** b, int * m, int64_t *c);", QZ_OK,
         {{"f", 1, 2, {{"a", D, A, 1}, {"b", D, A, 0}, {"c", B, S, 0}}}}},
        {"brackets make arrays", "void f(const double a[], const int n, double b [10], int *m);", QZ_OK,
         {{"f", 1, 1, {{"a", D, A, 1}, {"b", D, A, 0}}}}},
        {"empty parentheses, and the prototypes after them", "void f(); void g( ); void h(const int a);", QZ_OK,
         {{"f", 0, 0, {}}, {"g", 0, 0, {}}, {"h", 1, 0, {{"a", I, S, 1}}}}},
        {"a function of another result type is not public", "int g(const int a); void f(const int a);", QZ_OK,
         {{"f", 1, 0, {{"a", I, S, 1}}}}},
        {"the pending count crosses into the next prototype",
         "void f(const double *a); void g(const int n, const double x);", QZ_OK,
         {{"f", 1, 0, {{"a", D, A, 1}}}, {"g", 1, 0, {{"x", D, S, 1}}}}},
        {"blanks before the closing parenthesis", "void f(const int a );", QZ_OK, {{"f", 1, 0, {{"a", I, S, 1}}}}},
        {"no prototypes at all", " ", QZ_OK, {}},
        {"output before input", "void f(double *b, const double a);", SF_E_PROTOTYPE_REFUSED, {}, SF_E_NOT_BY_POINTER, 2, "f"},
        {"array without its count", "void f(const double *a, const double b);", SF_E_PROTOTYPE_REFUSED, {}, SF_E_COUNT_MISSING, 2,
         "f"},
        {"output passed by value", "void g(double b);", SF_E_PROTOTYPE_REFUSED, {}, SF_E_NOT_BY_POINTER, 1, "g"},
        {"output count by value", "void f(double **b, int32_t m);", SF_E_PROTOTYPE_REFUSED, {}, SF_E_NOT_BY_POINTER, 2, "f"},
        {"void is no argument type", "void f(void);", SF_E_PROTOTYPE_REFUSED, {}},
        {"unsigned other than char", "void f(const unsigned int b);", SF_E_PROTOTYPE_REFUSED, {}},
        {"int8_t is no int", "void f(const int8_t a);", SF_E_PROTOTYPE_REFUSED, {}},
        {"intptr_t is no int", "void f(const intptr_t a);", SF_E_PROTOTYPE_REFUSED, {}},
        {"int64 with a suffix is no int64_t", "void f(const int64_tx a);", SF_E_PROTOTYPE_REFUSED, {}},
        {"doubles is no double", "void f(const doubles a);", SF_E_PROTOTYPE_REFUSED, {}},
        {"chart is no char", "void f(const chart *a);", SF_E_PROTOTYPE_REFUSED, {}},
        {"a third word", "void f(const double a b);", SF_E_PROTOTYPE_REFUSED, {}},
        {"an argument without a name", "void f(const double);", SF_E_PROTOTYPE_REFUSED, {}},
        {"four stars", "void f(double ****a, int *n);", SF_E_PROTOTYPE_REFUSED, {}},
        {"no closing parenthesis", "void f(const int a; void g();", SF_E_PROTOTYPE_REFUSED, {}},
        {"a refusal in a later prototype", "void f(const int a); void g(double b);", SF_E_PROTOTYPE_REFUSED, {}, SF_E_NOT_BY_POINTER, 1,
         "g"},
    };
    return cases;
}

}  // namespace

// Each row is scanned into a fresh revision. The status decides whether the rest checks that
// everything was undone or compares the dictionary and the entry records with the expected
// methods.
TEST_F(ProtoService, ScansPrototypeBlocksIntoEntryPoints) {
    for (const ScanCase &c : scanCases()) {
        SCOPED_TRACE(c.what);
        // The capture has to be in place before the scan, because both the refusal messages and
        // the trace lines are written while it runs.
        LogCapture log;
        ScanTarget t(service_);
        ASSERT_EQ(t.scan(c.block), c.status);
        // Checked ahead of the split by status, so the language must be set in a refused revision
        // as well.
        EXPECT_EQ(t.dict().language, SF_LANG_C);
        if (c.logCode) {
            // The message takes the method name in QZChar units, so it is widened one character at
            // a time. The zeroed array supplies the terminator, which limits a name to seven
            // characters.
            QZChar name[8] = {};
            for (size_t i = 0; c.logMethod[i]; ++i) name[i] = static_cast<QZChar>(c.logMethod[i]);
            EXPECT_TRUE(contains(log.text(), rendered(service_, c.logCode, c.logArgument, name))) << log.text();
        }
        if (c.status != QZ_OK) {
            // Everything the scan made is released, and nothing twice.
            EXPECT_EQ(t.dict().methods, nullptr);
            EXPECT_EQ(t.rev->cEntries, nullptr);
            // The general refusal is expected for each refused row, in addition to the message
            // about a particular argument where the row has one.
            EXPECT_TRUE(contains(log.text(), rendered(service_, SF_E_PROTOTYPE_REFUSED)));
            EXPECT_EQ(t.pool.liveBlocks(), 1u);  // the revision itself
            EXPECT_EQ(t.pool.foreignReleases, 0u);
            continue;
        }
        ASSERT_EQ(t.dict().numMethods, static_cast<int32_t>(c.methods.size()));
        // The dictionary's methods and the revision's entry records are parallel arrays: index i
        // means the same function in both, which the loop below relies on.
        ASSERT_EQ(t.rev->cEntryCount, static_cast<int32_t>(c.methods.size()));
        for (size_t i = 0; i < c.methods.size(); ++i) {
            const Method &want = c.methods[i];
            const SF_METHOD &got = t.dict().methods[i];
            SCOPED_TRACE(want.name);
            EXPECT_STREQ(got.name, want.name);
            EXPECT_STREQ(t.rev->cEntries[i].name, want.name);
            // The same name at different addresses: the two records hold separate copies, so
            // releasing one leaves the other intact.
            EXPECT_NE(t.rev->cEntries[i].name, got.name);
            EXPECT_EQ(got.numInputs, want.inputs);
            EXPECT_EQ(got.numOutputs, want.outputs);
            // A function without arguments has a null args pointer and not an empty array, so
            // readers must go by the counts before they touch args.
            if (want.args.empty()) {
                EXPECT_EQ(got.args, nullptr);
                continue;
            }
            ASSERT_NE(got.args, nullptr);
            for (size_t k = 0; k < want.args.size(); ++k) {
                EXPECT_STREQ(got.args[k].name, want.args[k].name) << k;
                EXPECT_EQ(got.args[k].type, want.args[k].type) << k;
                EXPECT_EQ(got.args[k].form, want.args[k].form) << k;
                EXPECT_EQ(got.args[k].isInput, want.args[k].isInput) << k;
                // The size stays 0 even for a bracketed argument such as "double b [10]"; the scan
                // does not take a length from the prototype.
                EXPECT_EQ(got.args[k].arraySize, 0u) << k;
            }
        }
        // The trace lines describe each method.
        if (levelOn(service_->logger, LogLevel_Trace))
            for (const Method &want : c.methods) {
                // For the first row this builds "Method f has 1 input and 1 output args.", with
                // the counts taken after the array counts are folded in.
                std::string line = std::string("Method ") + want.name + " has " + std::to_string(want.inputs) +
                                   " input and " + std::to_string(want.outputs) + " output args.";
                EXPECT_TRUE(contains(log.text(), line)) << line;
            }
    }
}

// Eight entry records fit in the revision's inlineEntries; a ninth moves the whole array to a
// block from the pool. The two counts sit on either side of that limit.
TEST_F(ProtoService, EntryRecordsStayInsideTheRevisionUpToEight) {
    for (int count : {8, 9}) {
        SCOPED_TRACE(count);
        std::string block;
        for (int i = 0; i < count; ++i) block += "void f" + std::to_string(i) + "(const int a, int *b); ";
        ScanTarget t(service_);
        ASSERT_EQ(t.scan(block.c_str()), QZ_OK);
        EXPECT_EQ(t.dict().numMethods, count);
        EXPECT_EQ(t.rev->cEntryCount, count);
        if (count <= 8) {
            EXPECT_EQ(t.rev->cEntries, t.rev->inlineEntries);
        } else {
            EXPECT_TRUE(t.pool.owns(t.rev->cEntries));
        }
        // The last record is the one at the edge, f7 for eight functions and f8 for nine, so a
        // wrong capacity would show up here first.
        EXPECT_STREQ(t.rev->cEntries[count - 1].name, ("f" + std::to_string(count - 1)).c_str());
    }
}

TEST_F(ProtoService, AScanThatRunsOutOfMemoryReleasesEverythingOnce) {
    // Every allocation of the scan fails once in turn, with nine functions so
    // the separate entry block is among them.
    std::string block = "void f(const double *a, const int n, char **s, int64_t *c);";
    for (int i = 0; i < 8; ++i) block += " void g" + std::to_string(i) + "(const int a, int *b);";
    int failures = 0;
    // Round n lets n - 1 allocations of the scan succeed and fails the next. The first round in
    // which the scan gets through means n has passed the last allocation, and that ends the loop.
    for (int64_t n = 1;; ++n) {
        ScanTarget t(service_);
        // Armed after the target is built, so the failure falls in the scan and not on the
        // revision's own block.
        t.pool.failNext(n);
        QZStatus st = t.scan(block.c_str());
        if (st == QZ_OK) break;
        ++failures;
        ASSERT_EQ(st, QZ_E_NOMEM) << n;
        EXPECT_EQ(t.dict().methods, nullptr);
        EXPECT_EQ(t.pool.liveBlocks(), 1u) << n;
        // Teardown is called by hand so that its effect on a revision whose scan gave up halfway
        // can be measured while the pool still exists. Clearing rev then keeps the destructor from
        // repeating it.
        sfTeardownCRevision(&t.gcb, &t.module, &t.rev->head);
        t.rev = nullptr;
        EXPECT_EQ(t.pool.foreignReleases, 0u) << n;
        EXPECT_EQ(t.pool.liveBlocks(), 0u) << n;
        // Stops a scan that would report no memory in every round from looping for ever.
        ASSERT_LT(n, 200);
    }
    // Guards the test itself: if the failures were not injected, the first round would succeed and
    // the loop would have checked nothing.
    EXPECT_GT(failures, 20);
}

// Module text is untrusted: every prefix of a block, in a buffer of exactly its
// size, is scanned or refused without reading past its end (the address
// sanitizer build checks the reads) and leaves nothing behind on refusal.
TEST_F(ProtoService, EveryPrefixOfABlockScansWithinItsBounds) {
    // Mixes star spacing, brackets, folded counts, empty parentheses and a blank before the
    // semicolon, so that the prefixes end inside each of these forms.
    const std::string block =
        " void f(const double *a, const int32_t n, double ** b, int * m); void g( const unsigned char u,"
        " const char **s, const int k, char ***t, int64_t *c, double x [4], int *q); void h( ); void e(const "
        "int a, const double a[], const int n, unsigned char *z) ;";
    // The bound is inclusive: 0 gives the empty text and block.size() the whole block.
    for (size_t n = 0; n <= block.size(); ++n) {
        SCOPED_TRACE(block.substr(0, n));
        // A separate heap block of n + 1 bytes puts the terminator on the last byte, so reading
        // one byte further leaves the allocation.
        std::unique_ptr<char[]> text(new char[n + 1]);
        std::memcpy(text.get(), block.data(), n);
        text[n] = 0;
        ScanTarget t(service_);
        QZStatus st = t.scan(text.get());
        ASSERT_TRUE(st == QZ_OK || st == SF_E_PROTOTYPE_REFUSED) << st;
        if (st != QZ_OK) {
            EXPECT_EQ(t.pool.liveBlocks(), 1u);
        }
    }
    // The uncut block must be accepted. Otherwise the loop could have met nothing but early
    // refusals and would say little about the later arguments.
    ASSERT_EQ(ScanTarget(service_).scan(block.c_str()), QZ_OK);

    // The end marker closes the text, so any shorter prefix lacks it. The part before it has an
    // escaped opener, both comment styles and the slash-star-slash form, which makes prefixes stop
    // inside comments too.
    const std::string source = "x KIV_Public_Func_Proto_Begin a\\/* b */ /* c */d // e\n/*/f*/ g\t\n"
                               "#define KIV_Public_Func_Proto_End";
    for (size_t n = 0; n <= source.size(); ++n) {
        std::unique_ptr<char[]> text(new char[n + 1]);
        std::memcpy(text.get(), source.data(), n);
        text[n] = 0;
        symt::TestPool pool;
        char *cut = sfGetPubCFuncProtos(pool.pool(), text.get());
        EXPECT_EQ(cut != nullptr, n == source.size()) << n;
        // With a result, the returned text is the one block left; without one, the working memory
        // must be gone as well.
        EXPECT_EQ(pool.liveBlocks(), cut ? 1u : 0u) << n;
    }
}

TEST_F(ProtoService, NullArgumentsAreRefused) {
    ScanTarget t(service_);
    EXPECT_EQ(sfScanCFuncProtos(nullptr, "void f();"), QZ_E_INVALID);
    EXPECT_EQ(sfScanCFuncProtos(&t.rev->head, nullptr), QZ_E_INVALID);
    // A zeroed revision has no module context and so no path to a service or pool. That has to be
    // refused before anything is followed.
    SF_C_REVISION orphan{};
    EXPECT_EQ(sfScanCFuncProtos(&orphan.head, "void f();"), QZ_E_INVALID);
}

TEST(CModuleBlock, CutsThePublicBlockWithoutCommentsAndWithBlanksCollapsed) {
    struct Case {
        const char *what;
        const char *source;
        const char *block;  // nullptr: no block
    };
    const Case cases[] = {
        {"plain", "int x;\n#define KIV_Public_Func_Proto_Begin\nvoid f(const int a);\n#define KIV_Public_Func_Proto_End\n",
         " void f(const int a); "},
        {"blanks, tabs and newlines collapse; carriage returns stay",
         "KIV_Public_Func_Proto_Begin\tvoid\t\tf(\n\n const int a);\r\n#define KIV_Public_Func_Proto_End",
         " void f( const int a);\r "},
        {"block comment", "KIV_Public_Func_Proto_Begin void /* one\n two */f();#define KIV_Public_Func_Proto_End",
         " void f();"},
        {"slash star slash is a whole comment", "KIV_Public_Func_Proto_Begin a/*/b#define KIV_Public_Func_Proto_End",
         " ab"},
        {"line comment with its newline", "KIV_Public_Func_Proto_Begin a // note\nb\n#define KIV_Public_Func_Proto_End",
         " a b "},
        {"a backslash keeps an opener as text",
         "KIV_Public_Func_Proto_Begin a\\/* b */ c\\// d\n#define KIV_Public_Func_Proto_End", " a\\/* b */ c\\// d "},
        {"the first end marker after the begin counts",
         "#define KIV_Public_Func_Proto_End\nKIV_Public_Func_Proto_Begin x #define KIV_Public_Func_Proto_End y "
         "#define KIV_Public_Func_Proto_End",
         " x "},
        {"empty block", "KIV_Public_Func_Proto_Begin#define KIV_Public_Func_Proto_End", ""},
        {"no begin marker", "void f();\n#define KIV_Public_Func_Proto_End\n", nullptr},
        {"no end marker", "#define KIV_Public_Func_Proto_Begin\nvoid f();\n", nullptr},
        {"unterminated block comment", "KIV_Public_Func_Proto_Begin /* x\n#define KIV_Public_Func_Proto_End */",
         nullptr},
        {"line comment without newline", "KIV_Public_Func_Proto_Begin // x#define KIV_Public_Func_Proto_End",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        symt::TestPool pool;
        char *block = sfGetPubCFuncProtos(pool.pool(), c.source);
        if (!c.block) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(pool.liveBlocks(), 0u);
            continue;
        }
        ASSERT_NE(block, nullptr);
        EXPECT_STREQ(block, c.block);
        // The cut needs two allocations, and the caller is left with one of them, the returned
        // text.
        EXPECT_EQ(pool.liveBlocks(), 1u);
    }
    symt::TestPool pool;
    EXPECT_EQ(sfGetPubCFuncProtos(nullptr, "x"), nullptr);
    EXPECT_EQ(sfGetPubCFuncProtos(pool.pool(), nullptr), nullptr);
    // Either allocation may fail; nothing stays behind.
    for (int64_t n : {1, 2}) {
        pool.failNext(n);
        // The first case is known to succeed, so a null result here comes from the injected
        // failure.
        EXPECT_EQ(sfGetPubCFuncProtos(pool.pool(), cases[0].source), nullptr);
        EXPECT_EQ(pool.liveBlocks(), 0u);
    }
}

TEST(CModuleTypes, ValidTypesPairsInternalAndPublicCodes) {
    struct Case {
        uint64_t internal, pub;
        QZStatus status;
    };
    // An internal code may pair with more than one public code: 104 takes 2 and 3 but refuses 4 as
    // a mismatch, and 105 takes 4 and 5. Known codes without a public partner, such as 111, and
    // codes that are not known at all, such as 150, have statuses of their own.
    const Case cases[] = {
        {104, 2, QZ_OK},          {104, 3, QZ_OK},          {104, 4, SF_E_PUBLIC_TYPE_MISMATCH},    {105, 4, QZ_OK},
        {105, 5, QZ_OK},          {105, 2, SF_E_PUBLIC_TYPE_MISMATCH},    {107, 6, QZ_OK},          {107, 7, QZ_OK},
        {107, 8, SF_E_PUBLIC_TYPE_MISMATCH},    {101, 0, QZ_OK},          {108, 1, QZ_OK},          {109, 0, QZ_OK},
        {110, 1, QZ_OK},          {110, 2, SF_E_PUBLIC_TYPE_MISMATCH},    {111, 12, SF_E_NO_PUBLIC_TYPE},   {102, 0, SF_E_NO_PUBLIC_TYPE},
        {103, 2, SF_E_NO_PUBLIC_TYPE},    {106, 6, SF_E_NO_PUBLIC_TYPE},    {112, 14, SF_E_NO_PUBLIC_TYPE},   {113, 10, SF_E_NO_PUBLIC_TYPE},
        {100, 8, SF_E_UNKNOWN_ARG_TYPE},    {150, 10, SF_E_UNKNOWN_ARG_TYPE},   {0, 0, SF_E_UNKNOWN_ARG_TYPE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validTypes(c.internal, c.pub), c.status) << c.internal << "/" << c.pub;
}
