// Publishing and executing C modules: revision numbers and compilation
// messages, every argument kind in and out, faults, interrupts, calls between
// modules, hit counts and latency, dictionary copies, statistics, wrappers.
#include "test_road_support.h"

#include <qzks_dates.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace roadt;

namespace {

// The prototype and the body are separate because cSource takes them separately: the prototypes
// describe the entry points and the body is the code that gets compiled.
const char kAddProtos[] = "void add(const int a, const int b, int *sum);";
const char kAddBody[] = "void add(const int a, const int b, int *sum) { *sum = a + b; }";

// The bias makes builds of the same function tell themselves apart: with 1000, adding 1 and 2
// gives 1003, which shows which revision ran.
std::string addSource(int bias = 0) {
    return cSource(kAddProtos, "void add(const int a, const int b, int *sum) { *sum = a + b + " +
                                   std::to_string(bias) + "; }");
}

// Sum of a + b through the table of an "add" entry; -1 on any failure.
int runAdd(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision, int a, int b, QZStatus *status = nullptr) {
    // Revision 0 asks for the newest one. If no table can be made, the function returns before
    // writing status, so the caller's value stays as it was.
    SFSym_h t = sfSymCreate(g, m, revision, const_cast<char *>("add"));
    if (!t) return -1;
    sfSymSetInt(t, 0, a);
    sfSymSetInt(t, 1, b);
    QZStatus st = sfExecute(t);
    if (status) *status = st;
    int32_t sum = -1;
    // The output is read after a successful run and not otherwise. Since -1 stands for failure,
    // callers have to pass numbers whose sum is not -1.
    if (st != QZ_OK || sfSymGetInt(t, 2, &sum) != 0) sum = -1;
    sfSymDestroy(t);
    return sum;
}

class Road : public Service {};

// Follows one module through two good publishes, a failed one, refusals and a recovery. It checks
// that a failure uses up no number and leaves the newest good revision in service.
TEST_F(Road, PublishingNumbersRevisionsAndKeepsFailuresOffTheList) {
    SF_MODULE_CONTEXT *m = cModule("alpha");
    std::string good = addSource();
    int32_t n = sfPublish(g_, m, good.c_str(), "first");
    ASSERT_GT(n, 0) << messages(m);
    // Later numbers are checked relative to the first, so the test depends on their order and not
    // on where numbering starts.
    ASSERT_EQ(sfPublish(g_, m, good.c_str(), "second"), n + 1);
    ASSERT_NE(m->revisions, nullptr);
    // The list has the newest revision at its head, and next leads to older ones.
    EXPECT_EQ(m->revisions->number, n + 1);
    EXPECT_EQ(m->revisions->next->number, n);
    EXPECT_EQ(sfRevisionExists(g_, m, static_cast<uint32_t>(n + 1)), 1);

    // A compile error: no revision, nothing at the head, the number unused.
    std::string bad = cSource(kAddProtos, "void add(const int a, const int b, int *sum) { *sum = a + ; }");
    EXPECT_EQ(sfPublish(g_, m, bad.c_str(), "bad"), 0);
    EXPECT_EQ(m->revisions->number, n + 1);
    EXPECT_EQ(m->numRevisions, 2);
    EXPECT_EQ(sfRevisionExists(g_, m, static_cast<uint32_t>(n + 2)), 0);
    // An answer of -1 means that there is no such revision, while 0 would mean one that has not
    // been used yet.
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, static_cast<uint32_t>(n + 2)), -1);
    EXPECT_EQ(runAdd(g_, m, 0, 2, 3), 5) << "revision 0 still runs the newest good revision";
    // The bookkeeping record held for the number is left to the collector.
    EXPECT_NE(sfFindRevAtomics(g_, m, -1), nullptr);
    // The collector is given a time far ahead of the present, so any grace period counts as over
    // and the test need not wait.
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(sfFindRevAtomics(g_, m, -1), nullptr);
    // The collection must take the record of the failed publish and leave the good revisions
    // alone.
    EXPECT_EQ(sfRevisionExists(g_, m, static_cast<uint32_t>(n + 1)), 1);
    std::string failed = messages(m);
    EXPECT_NE(failed.find("QZG parse error"), std::string::npos) << failed;

    // Refusals leave the messages of the last publish in place.
    EXPECT_EQ(sfPublish(g_, m, nullptr, "none"), 0);
    EXPECT_EQ(sfPublish(g_, nullptr, good.c_str(), "none"), 0);
    EXPECT_EQ(messages(m), failed);

    // The failed number goes to the next publish, which clears the messages.
    EXPECT_EQ(sfPublish(g_, m, good.c_str(), "third"), n + 2);
    EXPECT_EQ(messages(m), "");
    EXPECT_EQ(runAdd(g_, m, 0, 2, 3), 5);
}

TEST_F(Road, CompilationMessagesAreCappedAndCopiesFreed) {
    SF_MODULE_CONTEXT *m = cModule("noisy");
    // A pointer value that is neither null nor valid, and a count of -1, so the checks below prove
    // that the call wrote both results even with no messages to return.
    char **texts = reinterpret_cast<char **>(1);
    int32_t count = -1;
    ASSERT_EQ(sfGetCompilationMessages(g_, m, &texts, &count), QZ_OK);
    EXPECT_EQ(texts, nullptr);
    EXPECT_EQ(count, 0);

    std::string body;
    // Forty separate mistakes give the compiler plenty to report, so the cap on stored messages
    // can come into play.
    for (int i = 0; i < 40; ++i) body += "int w" + std::to_string(i) + " = undeclared" + std::to_string(i) + ";\n";
    std::string src = cSource(kAddProtos, body + kAddBody);
    EXPECT_EQ(sfPublish(g_, m, src.c_str(), "noisy"), 0);
    ASSERT_EQ(sfGetCompilationMessages(g_, m, &texts, &count), QZ_OK);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, SF_MAX_COMPILE_MESSAGES);
    ASSERT_NE(texts, nullptr);
    EXPECT_NE(texts[count - 1], m->compileMessages[count - 1]) << "a copy, not the module's own text";
    // The copy is one array and one block for each text, all of which must go: with 3 messages the
    // count drops by 4.
    uint64_t before = globalBlocks();
    sfDeleteCompilationMessages(m, texts, count);
    EXPECT_EQ(globalBlocks(), before - 1 - static_cast<uint64_t>(count));

    // A count of 0 still releases the array.
    char **empty = static_cast<char **>(g_->Pool->qzmAlloc(g_->Pool, 8, QZ_ALLOC_ZERO));
    before = globalBlocks();
    sfDeleteCompilationMessages(m, empty, 0);
    EXPECT_EQ(globalBlocks(), before - 1);
}

TEST_F(Road, ModulesThatDoNotCompileFailWithTheirMessages) {
    SF_MODULE_CONTEXT *vx4 = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, "vx", 0);
    ASSERT_NE(vx4, nullptr);
    EXPECT_EQ(sfPublish(g_, vx4, "package p; end;", "vx"), 0);
    // The message has to name a line, so the failure comes from compiling the text and not from an
    // early refusal, which would leave no such message.
    EXPECT_NE(messages(vx4).find("line 1"), std::string::npos) << messages(vx4);
    EXPECT_EQ(vx4->revisions, nullptr);
    EXPECT_EQ(sfRevisionExists(g_, vx4, 1), 0);

    // A module that is being deleted is refused before any compile.
    SF_MODULE_CONTEXT *m = cModule("doomed");
    ASSERT_EQ(sfDeleteModuleContext(g_, m), QZ_OK);
    EXPECT_EQ(sfPublish(g_, m, addSource().c_str(), "late"), 0);
}

// Every scalar kind in and out.
const char kKindsProtos[] =
    "void kinds(const int i, const int64_t big, const double d, const unsigned char flag, const char *s,\n"
    "           int *io, int64_t *bo, double *dout, unsigned char *fo, char **so);";
// The buffer is static because its address is handed back and read after the function has
// returned. Copying stops at 60 characters, so the mark and the terminator land at 60 and 61 at
// the latest, inside the 64 bytes.
const char kKindsBody[] =
    "static char sbuf[64];\n"
    "void kinds(const int i, const int64_t big, const double d, const unsigned char flag, const char *s,\n"
    "           int *io, int64_t *bo, double *dout, unsigned char *fo, char **so) {\n"
    "    int k = 0;\n"
    "    *io = i + 1; *bo = big * 2; *dout = d / 2; *fo = !flag;\n"
    "    while (s[k] && k < 60) { sbuf[k] = s[k]; k++; }\n"
    "    sbuf[k] = '!'; sbuf[k + 1] = 0; *so = sbuf;\n"
    "}\n";

// One compiled function takes and returns each scalar kind, and a new table is made for each case
// so that no value carries over from the one before.
TEST_F(Road, ExecutesEveryScalarKind) {
    SF_MODULE_CONTEXT *m = cModule("kinds");
    ASSERT_GT(sfPublish(g_, m, cSource(kKindsProtos, kKindsBody).c_str(), "k"), 0) << messages(m);
    // The rows cover zeros and an empty string, a number that needs more than 32 bits, and
    // negatives. The doubles halve without rounding, which lets the results be compared exactly.
    struct Case {
        int32_t i;
        int64_t big;
        double d;
        unsigned char flag;
        const char *s;
    } cases[] = {
        {0, 0, 0.0, 0, ""},
        {41, int64_t{1} << 40, 3.0, 1, "abc"},
        {-7, -5, -1.25, 0, "x y"},
    };
    for (const Case &c : cases) {
        SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("kinds"));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(sfSymGetInputCount(t), 5);
        // Inputs and outputs share one row of indexes in prototype order: 0 to 4 are the inputs
        // and 5 to 9 the outputs.
        ASSERT_EQ(sfSymGetSize(t), 10);
        sfSymSetInt(t, 0, c.i);
        sfSymSetBigInt(t, 1, c.big);
        sfSymSetDouble(t, 2, c.d);
        sfSymSetBool(t, 3, c.flag);
        sfSymSetString(t, 4, c.s);
        ASSERT_EQ(sfExecute(t), QZ_OK);
        int32_t io = 0;
        int64_t bo = 0;
        double dout = 0;
        // Starts at 9 because the routine answers 0 or 1; a getter that wrote nothing would be
        // noticed.
        unsigned char fo = 9;
        char *so = nullptr;
        EXPECT_EQ(sfSymGetInt(t, 5, &io), 0);
        EXPECT_EQ(sfSymGetBigInt(t, 6, &bo), 0);
        EXPECT_EQ(sfSymGetDouble(t, 7, &dout), 0);
        EXPECT_EQ(sfSymGetBool(t, 8, &fo), 0);
        EXPECT_EQ(sfSymGetString(t, 9, &so), 0);
        EXPECT_EQ(io, c.i + 1);
        EXPECT_EQ(bo, c.big * 2);
        EXPECT_EQ(dout, c.d / 2);
        EXPECT_EQ(fo, c.flag ? 0 : 1);
        ASSERT_NE(so, nullptr);
        // Compared before the table is destroyed, since the text was obtained through it.
        EXPECT_EQ(std::string(so), std::string(c.s) + "!");
        sfSymDestroy(t);
    }
}

// Arrays of every kind in, and arrays the routine hands back.
const char kArrayProtos[] =
    "void arrays(const int *vals, const int n, const int64_t *bigs, const int nb, const double *ds, const int nd,\n"
    "            const unsigned char *flags, const int nf, const char **names, const int nn,\n"
    "            int **iout, int *ni, int64_t **bout, int *nbo, double **dout, int *ndo,\n"
    "            unsigned char **fout, int *nfo, char ***sout, int *nso);";
// The results sit in static arrays whose addresses the routine hands out, so they are still there
// after it returns. The first returned name is the last one passed in and the last is the first,
// which shows that both ends of the input array arrived.
const char kArrayBody[] =
    "static int is[2]; static int64_t bs[1]; static double dd[3]; static unsigned char fs[2]; static char *ss[3];\n"
    "void arrays(const int *vals, const int n, const int64_t *bigs, const int nb, const double *ds, const int nd,\n"
    "            const unsigned char *flags, const int nf, const char **names, const int nn,\n"
    "            int **iout, int *ni, int64_t **bout, int *nbo, double **dout, int *ndo,\n"
    "            unsigned char **fout, int *nfo, char ***sout, int *nso) {\n"
    "    int k; int sum = 0; int64_t bsum = 0; double dsum = 0; int set = 0;\n"
    "    for (k = 0; k < n; k++) sum += vals[k];\n"
    "    for (k = 0; k < nb; k++) bsum += bigs[k];\n"
    "    for (k = 0; k < nd; k++) dsum += ds[k];\n"
    "    for (k = 0; k < nf; k++) set += flags[k] ? 1 : 0;\n"
    "    is[0] = sum; is[1] = n; *iout = is; *ni = 2;\n"
    "    bs[0] = bsum; *bout = bs; *nbo = 1;\n"
    "    dd[0] = dsum; dd[1] = nd; dd[2] = -0.5; *dout = dd; *ndo = 3;\n"
    "    fs[0] = set > 0; fs[1] = set == nf; *fout = fs; *nfo = 2;\n"
    "    ss[0] = (char *)names[nn - 1]; ss[1] = \"middle\"; ss[2] = (char *)names[0]; *sout = ss; *nso = 3;\n"
    "}\n";

// Checks the array setters and getters against one routine that sums its inputs and returns arrays
// of its own, with a different length for neighbouring kinds so that swapped counts would show.
TEST_F(Road, ExecutesArraysInAndArraysReturnedByTheRoutine) {
    SF_MODULE_CONTEXT *m = cModule("arrays");
    ASSERT_GT(sfPublish(g_, m, cSource(kArrayProtos, kArrayBody).c_str(), "a"), 0) << messages(m);
    int32_t vals[] = {1, 2, 3, 4};
    int64_t bigs[] = {int64_t{1} << 33, 5};
    double ds[] = {0.5, 0.25};
    unsigned char flags[] = {0, 1, 1};
    char first[] = "first", last[] = "last";
    char *names[] = {first, last};
    SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("arrays"));
    ASSERT_NE(t, nullptr);
    // The C function has ten parameters on the input side, but each count belongs to its array, so
    // the table has five inputs and the outputs start at index 5.
    ASSERT_EQ(sfSymGetInputCount(t), 5);
    ASSERT_EQ(sfSymSetIntArray(t, 0, vals, 4), 0);
    ASSERT_EQ(sfSymSetBigIntArray(t, 1, bigs, 2), 0);
    ASSERT_EQ(sfSymSetDoubleArray(t, 2, ds, 2), 0);
    ASSERT_EQ(sfSymSetBoolArray(t, 3, flags, 3), 0);
    ASSERT_EQ(sfSymSetStringArray(t, 4, names, 2), 0);
    for (int round = 0; round < 2; ++round) {  // the second run starts from the table's own storage
        ASSERT_EQ(sfExecute(t), QZ_OK);
        int32_t *io = nullptr, ni = 0, nbo = 0, ndo = 0, nfo = 0, nso = 0;
        int64_t *bo = nullptr;
        double *dout = nullptr;
        unsigned char *fo = nullptr;
        char **so = nullptr;
        ASSERT_EQ(sfSymGetIntArray(t, 5, &io, &ni), 0);
        ASSERT_EQ(sfSymGetBigIntArray(t, 6, &bo, &nbo), 0);
        ASSERT_EQ(sfSymGetDoubleArray(t, 7, &dout, &ndo), 0);
        ASSERT_EQ(sfSymGetBoolArray(t, 8, &fo, &nfo), 0);
        ASSERT_EQ(sfSymGetStringArray(t, 9, &so, &nso), 0);
        ASSERT_EQ(ni, 2);
        EXPECT_EQ(io[0], 10);
        EXPECT_EQ(io[1], 4);
        ASSERT_EQ(nbo, 1);
        // The sum is above the 32-bit range, so an element or result cut to 32 bits would fail
        // here.
        EXPECT_EQ(bo[0], (int64_t{1} << 33) + 5);
        ASSERT_EQ(ndo, 3);
        EXPECT_EQ(dout[0], 0.75);
        EXPECT_EQ(dout[1], 2.0);
        EXPECT_EQ(dout[2], -0.5);
        ASSERT_EQ(nfo, 2);
        // Two of the three flags are set: the first answer, some set, is 1 and the second, all
        // set, is 0.
        EXPECT_EQ(fo[0], 1);
        EXPECT_EQ(fo[1], 0);
        ASSERT_EQ(nso, 3);
        EXPECT_STREQ(so[0], "last");
        EXPECT_STREQ(so[1], "middle");
        EXPECT_STREQ(so[2], "first");
        EXPECT_EQ(sfSymGetArraySize(t, 9), 3);
    }
    sfSymDestroy(t);
}

// Module externs through which the test's C loops and calls reach the test.
std::atomic<int> g_entered{0};
std::atomic<bool> g_giveUp{false};
// The functions called from C receive no context, so the service and the called module are kept in
// globals. RoadTools::SetUp fills them before any test code runs.
SF_GCB *g_road = nullptr;
SF_MODULE_CONTEXT *g_alpha = nullptr;

// Polled by the loop in spin. It answers 1 when the current kernel thread has been interrupted or
// the test has raised its own flag, and it allows for a thread that the kernel does not know.
extern "C" int roadStop(void) {
    // The worker's interrupt is the service's cancel state for running code.
    QZThread *self = g_road->qzPtr->qzThreadSelf(g_road->qzPtr);
    return (self && self->qzThreadIsInterrupted(self)) || g_giveUp.load() ? 1 : 0;
}
// Tells the waiting test that the compiled code has really started, so an interrupt is not sent
// too early.
extern "C" void roadEntered(void) { g_entered.fetch_add(1); }

// Runs "add" of module alpha from C code on the calling worker, either as a
// call between modules or as an execution in place; a status comes back
// negated.
int callAlpha(int a, int b, bool viaXCall) {
    QZThread *self = g_road->qzPtr->qzThreadSelf(g_road->qzPtr);
    // The environment belongs to the calling thread and carries its worker number and user
    // context; without one the call cannot go on.
    SF_ENV_INT *env = sfGetSfeByThreadHandle(g_road, self);
    if (!env) return -1;
    // The table is made for the calling worker's own index. That is what lets sfExecute run it in
    // place instead of handing it to a worker and waiting.
    SFSym_h t = _sfSymCreate(g_road, g_alpha, 0, const_cast<char *>("add"), env->threadNdx);
    if (!t) return -2;
    sfSymSetInt(t, 0, a);
    sfSymSetInt(t, 1, b);
    QZStatus st = viaXCall ? xCall(env, env->userCtx, "alpha", 0, "add", t) : sfExecute(t);
    int32_t sum = 0;
    sfSymGetInt(t, 2, &sum);
    sfSymDestroy(t);
    // The low 12 bits of a status are returned as a negative number, which keeps them apart from
    // the positive sums that the tests use.
    return st == QZ_OK ? sum : -static_cast<int>(st & 0xFFF);
}
extern "C" int roadXCall(int a, int b) { return callAlpha(a, b, true); }
// A call between modules when no recovery frame can be pushed any more:
// the callee does not run and the caller gets a status.
extern "C" int roadXCallNoFrame(void) {
    QZThread *self = g_road->qzPtr->qzThreadSelf(g_road->qzPtr);
    SF_ENV_INT *env = sfGetSfeByThreadHandle(g_road, self);
    static SF_RECOVERY_BLOCK unused;
    void *first = nullptr;
    // Pushes handlers until the kernel refuses one, which leaves no frame for xCall. The first
    // token is kept because it marks where the test's own frames begin.
    while (void *token = self->qzThreadPushHandler(self, sfExceptionHandler, &unused, g_road->cgJnl))
        if (!first) first = token;
    SFSym_h t = _sfSymCreate(g_road, g_alpha, 0, const_cast<char *>("add"), env->threadNdx);
    sfSymSetInt(t, 0, 1);
    sfSymSetInt(t, 1, 1);
    QZStatus st = xCall(env, env->userCtx, "alpha", 0, "add", t);
    int32_t sum = -1;
    sfSymGetInt(t, 2, &sum);
    sfSymDestroy(t);
    // One pop with the first token is relied on to drop every frame pushed after it as well.
    // Without it the worker would have no room to guard its next execution.
    if (first) self->qzThreadPopHandler(self, first);
    // Both halves matter: the status must say that no frame could be had, and the output must not
    // be 2, the sum of 1 and 1, which would mean that the callee ran anyway.
    return st == SF_E_NO_RECOVERY && sum != 2 ? 1 : 0;
}

SF_MODULE_CONTEXT *g_vx4 = nullptr;
// Called from compiled code, so the publish runs on a worker that is itself in the middle of an
// execution.
extern "C" int roadPublishVX4(void) {
    return sfPublish(g_road, g_vx4, "data _null_; method one(in_out int r); r = 1; end; enddata;", "from a worker");
}

// Alpha's own view of its references while a call between modules runs it.
extern "C" int roadAlphaRefs(void) { return sfRevGetRefCount(g_road, g_alpha, 1); }
// Calls alpha's peek, which reads alpha's reference count from inside the call. The negative
// answers tell a missing table (-2) from a failed call (-3).
extern "C" int roadXCallPeek(void) {
    QZThread *self = g_road->qzPtr->qzThreadSelf(g_road->qzPtr);
    SF_ENV_INT *env = sfGetSfeByThreadHandle(g_road, self);
    SFSym_h t = _sfSymCreate(g_road, g_alpha, 0, const_cast<char *>("peek"), env->threadNdx);
    if (!t) return -2;
    QZStatus st = xCall(env, env->userCtx, "alpha", 0, "peek", t);
    int32_t refs = -1;
    sfSymGetInt(t, 0, &refs);
    sfSymDestroy(t);
    return st == QZ_OK ? refs : -3;
}
extern "C" int roadExecHere(int a, int b) { return callAlpha(a, b, false); }
extern "C" int roadXCallMissing(void) {
    QZThread *self = g_road->qzPtr->qzThreadSelf(g_road->qzPtr);
    SF_ENV_INT *env = sfGetSfeByThreadHandle(g_road, self);
    // The module name is not registered, so the call is expected to end at the lookup, with no
    // table needed. The status is cut to 12 bits to pass through a C int.
    return static_cast<int>(xCall(env, env->userCtx, "nobody", 0, "add", nullptr) & 0xFFF);
}

// Each entry gives a name, an address and the C declaration that module source needs to call it. A
// row of nulls ends the list, so new entries go before it.
const SF_EXTERN_ENTRY kRoadExterns[] = {
    {"roadStop", reinterpret_cast<void *>(&roadStop), "int roadStop(void);\n"},
    {"roadEntered", reinterpret_cast<void *>(&roadEntered), "void roadEntered(void);\n"},
    {"roadXCall", reinterpret_cast<void *>(&roadXCall), "int roadXCall(int a, int b);\n"},
    {"roadExecHere", reinterpret_cast<void *>(&roadExecHere), "int roadExecHere(int a, int b);\n"},
    {"roadXCallMissing", reinterpret_cast<void *>(&roadXCallMissing), "int roadXCallMissing(void);\n"},
    {"roadXCallPeek", reinterpret_cast<void *>(&roadXCallPeek), "int roadXCallPeek(void);\n"},
    {"roadPublishVX4", reinterpret_cast<void *>(&roadPublishVX4), "int roadPublishVX4(void);\n"},
    {"roadXCallNoFrame", reinterpret_cast<void *>(&roadXCallNoFrame), "int roadXCallNoFrame(void);\n"},
    {nullptr, nullptr, nullptr},
};
// Alpha has its own list: externs are set per module, and alpha's source calls this one function.
const SF_EXTERN_ENTRY kAlphaExterns[] = {
    {"roadAlphaRefs", reinterpret_cast<void *>(&roadAlphaRefs), "int roadAlphaRefs(void);\n"},
    {nullptr, nullptr, nullptr},
};

const char kToolProtos[] =
    "void crash(const int x, int *y);\n"
    "void spin(const int limit, int *rounds);\n"
    "void viaXCall(const int a, int *r, int *missing);\n"
    "void viaXCallPeek(int *refs);\n"
    "void publishVX4(int *revision);\n"
    "void noFrame(int *refused);\n"
    "void viaExecute(const int a, int *r);";
// The volatile pointer keeps the compiler from removing the bad read in crash. spin reports its
// start before looping and then polls roadStop, since nothing else would end it before its limit.
// The other functions pass their work to the externs and return the answers as outputs.
const char kToolBody[] =
    "void crash(const int x, int *y) { volatile int *p = 0; *y = *p + x; }\n"
    "void spin(const int limit, int *rounds) {\n"
    "    int k = 0; roadEntered();\n"
    "    while (k < limit && !roadStop()) k++;\n"
    "    *rounds = k;\n"
    "}\n"
    "void viaXCall(const int a, int *r, int *missing) { *r = roadXCall(a, 2 * a); *missing = roadXCallMissing(); }\n"
    "void viaExecute(const int a, int *r) { *r = roadExecHere(a, 100); }\n"
    "void viaXCallPeek(int *refs) { *refs = roadXCallPeek(); }\n"
    "void publishVX4(int *revision) { *revision = roadPublishVX4(); }\n"
    "void noFrame(int *refused) { *refused = roadXCallNoFrame(); }\n";

// Adds two published modules to the service: alpha, which is called, and tools, whose functions
// fault, loop and call alpha.
class RoadTools : public Service {
protected:
    void SetUp() override {
        Service::SetUp();
        // A fatal failure in the base SetUp returns from that function but not from this one, so
        // it has to be checked before g_ is used.
        if (HasFatalFailure()) return;
        g_road = g_;
        g_entered = 0;
        g_giveUp = false;
        g_alpha = cModule("alpha");
        // The externs are set before the publish, because compiling the source needs their
        // declarations and addresses.
        sfModuleContextSetExterns(g_alpha, const_cast<SF_EXTERN_ENTRY *>(kAlphaExterns), nullptr);
        std::string alpha = cSource(std::string(kAddProtos) + "\nvoid peek(int *refs);",
                                    std::string(kAddBody) + "\nvoid peek(int *refs) { *refs = roadAlphaRefs(); }");
        ASSERT_GT(sfPublish(g_, g_alpha, alpha.c_str(), "alpha"), 0) << messages(g_alpha);
        // Calls between modules find their target by this name, so without the registration xCall
        // would answer that alpha is unknown.
        ASSERT_EQ(sfRegisterModuleName(g_, g_alpha, "alpha"), QZ_OK);
        tools_ = cModule("tools");
        sfModuleContextSetExterns(tools_, const_cast<SF_EXTERN_ENTRY *>(kRoadExterns), nullptr);
        ASSERT_GT(sfPublish(g_, tools_, cSource(kToolProtos, kToolBody).c_str(), "tools"), 0) << messages(tools_);
    }
    SF_MODULE_CONTEXT *tools_ = nullptr;
};

TEST_F(RoadTools, AFaultInCompiledCodeIsAStatusAndTheWorkerServesOn) {
    // Borrowing a worker pins both tables to the same one; otherwise the good call could land on
    // another worker and prove nothing about the one that faulted.
    int32_t worker = sfBorrowTransactionThread(g_);
    ASSERT_GE(worker, 0);
    // The second round shows that recovery itself leaves the worker able to recover again.
    for (int round = 0; round < 2; ++round) {
        SFSym_h t = _sfSymCreate(g_, tools_, 0, const_cast<char *>("crash"), worker);
        ASSERT_NE(t, nullptr);
        sfSymSetInt(t, 0, 1);
        EXPECT_EQ(sfExecute(t), SF_E_EXEC_EXCEPTION);
        sfSymDestroy(t);
        SFSym_h add = _sfSymCreate(g_, g_alpha, 0, const_cast<char *>("add"), worker);
        ASSERT_NE(add, nullptr);
        sfSymSetInt(add, 0, 20);
        sfSymSetInt(add, 1, 22);
        EXPECT_EQ(sfExecute(add), QZ_OK);
        int32_t sum = 0;
        EXPECT_EQ(sfSymGetInt(add, 2, &sum), 0);
        EXPECT_EQ(sum, 42);
        sfSymDestroy(add);
    }
    sfReturnTransactionThread(g_, worker);
}

// Runs a loop that will not end soon, interrupts it by entry name, and then repeats this with an
// explicit revision number on the same table.
TEST_F(RoadTools, AnInterruptEndsARunningLoopWithAStatus) {
    SFSym_h t = sfSymCreate(g_, tools_, 0, const_cast<char *>("spin"));
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 0x7FFFFFFF);
    std::atomic<QZStatus> status{1};
    // sfExecute does not return until the loop ends, so it runs on a thread of its own while the
    // test sends the interrupt.
    std::thread runner([&] { status = sfExecute(t); });
    // Generous: the loop has started well before this in any build.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_entered.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one entry: the loop is running, and it is the single execution under way, which the
    // busy worker count below also expects.
    ASSERT_EQ(g_entered.load(), 1);

    KivServiceStats *busy = sfGetKIVServiceStats(g_);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->busyWorkers, 1u);

    // Another entry name of the same module is left alone.
    EXPECT_EQ(sfInterruptRequest(g_, tools_, 0, "crash"), QZ_OK);
    EXPECT_EQ(sfInterruptRequest(g_, tools_, 0, "spin"), QZ_OK);
    runner.join();
    // Had the request for "crash" reached this loop, or the one for "spin" missed it, the status
    // or the join would show it.
    EXPECT_EQ(status.load(), SF_E_INTERRUPTED);

    // A table made for the newest revision is found by that revision's number too.
    g_entered = 0;
    std::thread again([&] { status = sfExecute(t); });
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_entered.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_entered.load(), 1);
    // The table was made with revision 0, yet a request that gives the actual number has to match
    // it.
    EXPECT_EQ(sfInterruptRequest(g_, tools_, sfGetHighestRevision(g_, tools_), "spin"), QZ_OK);
    again.join();
    EXPECT_EQ(status.load(), SF_E_INTERRUPTED);

    // The same table and worker run again with the interrupt cleared.
    sfSymSetInt(t, 0, 1000);
    EXPECT_EQ(sfExecute(t), QZ_OK);
    int32_t rounds = 0;
    EXPECT_EQ(sfSymGetInt(t, 1, &rounds), 0);
    // All 1000 rounds ran. An interrupt left pending from before would have made roadStop end the
    // loop at once.
    EXPECT_EQ(rounds, 1000);
    sfSymDestroy(t);

    KivServiceStats *idle = sfGetKIVServiceStats(g_);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->busyWorkers, 0u);
}

TEST_F(RoadTools, CallsIntoAnotherModuleAndExecutesInPlaceOnItsOwnWorker) {
    // Read first because the checks are about the change: a call through xCall leaves the count
    // alone, while an execution in place adds one.
    int64_t alphaHits = sfGetRevisionHitCount(g_, g_alpha, 0);
    SFSym_h t = sfSymCreate(g_, tools_, 0, const_cast<char *>("viaXCall"));
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 7);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t r = 0, missing = 0;
    EXPECT_EQ(sfSymGetInt(t, 1, &r), 0);
    EXPECT_EQ(sfSymGetInt(t, 2, &missing), 0);
    // viaXCall passes a and 2 * a, so 7 gives 7 + 14 = 21.
    EXPECT_EQ(r, 21);
    EXPECT_EQ(missing, static_cast<int>(SF_E_MODULE_UNKNOWN & 0xFFF));
    sfSymDestroy(t);
    EXPECT_EQ(sfGetRevisionHitCount(g_, g_alpha, 0), alphaHits) << "calls between modules are not counted";
    // Revision 1 is alpha's one publish. A reference left behind here would keep the collector
    // from treating the revision as unused.
    EXPECT_EQ(sfRevGetRefCount(g_, g_alpha, 1), 0) << "the callee's reference is released";
    t = sfSymCreate(g_, tools_, 0, const_cast<char *>("viaXCallPeek"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    EXPECT_EQ(sfSymGetInt(t, 0, &r), 0);
    EXPECT_EQ(r, 1) << "the callee holds a reference while it runs";
    sfSymDestroy(t);
    EXPECT_EQ(sfRevGetRefCount(g_, g_alpha, 1), 0);

    // sfExecute of a table that lives on the calling worker runs in place.
    t = sfSymCreate(g_, tools_, 0, const_cast<char *>("viaExecute"));
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 5);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    EXPECT_EQ(sfSymGetInt(t, 1, &r), 0);
    // viaExecute adds 100 to its input, so 5 gives 105.
    EXPECT_EQ(r, 105);
    sfSymDestroy(t);
    EXPECT_EQ(sfGetRevisionHitCount(g_, g_alpha, 0), alphaHits + 1);
}

// The compiled function uses up the worker's handler frames and then tries a call between modules.
// The outer execution still succeeds, because it got its own frame earlier.
TEST_F(RoadTools, ACallThatCannotBeGuardedDoesNotRunAndAnswersAStatus) {
    SFSym_h t = sfSymCreate(g_, tools_, 0, const_cast<char *>("noFrame"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t refused = 0;
    EXPECT_EQ(sfSymGetInt(t, 0, &refused), 0);
    EXPECT_EQ(refused, 1);
    sfSymDestroy(t);
    EXPECT_EQ(runAdd(g_, g_alpha, 0, 2, 2), 4) << "the worker's frames are whole again";
}

TEST_F(RoadTools, AWorkerPublishingAVX4ModuleCompilesItsOwnInstanceInPlace) {
    g_vx4 = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, "vx", 0);
    ASSERT_NE(g_vx4, nullptr);
    // The publishing code has to run on a known worker, so one is borrowed and its index is used
    // for the table.
    int32_t first = sfBorrowTransactionThread(g_);
    // Whichever worker it is, the publish reaches it too and must not wait on itself.
    ASSERT_GE(first, 0);
    SFSym_h t = _sfSymCreate(g_, tools_, 0, const_cast<char *>("publishVX4"), first);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sfExecute(t), QZ_OK);
    int32_t revision = -1;
    EXPECT_EQ(sfSymGetInt(t, 0, &revision), 0);
    EXPECT_EQ(revision, 1) << "every worker builds its instance, this one in place, without waiting on itself";
    sfSymDestroy(t);
    sfReturnTransactionThread(g_, first);
    EXPECT_EQ(messages(g_vx4), "");
}

// Counts every use of one revision by hand and compares: five executions, one dictionary copy and
// one creation time query make 7, and the delete request makes 8.
TEST_F(Road, HitCountsAndAverageLatencyAreExact) {
    SF_MODULE_CONTEXT *m = cModule("counted");
    int32_t n = sfPublish(g_, m, addSource().c_str(), "c");
    ASSERT_GT(n, 0);
    uint32_t rev = static_cast<uint32_t>(n);
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, rev), 0);
    EXPECT_EQ(sfGetRevisionAvgLatency(g_, m, rev), 0.0);
    // Making and destroying the tables inside runAdd adds no hits; just the five executions are
    // counted.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(runAdd(g_, m, 0, i, i), 2 * i);
    SFAtomics *record = sfFindRevAtomics(g_, m, n);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, rev), 5);
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, 0), 5);
    // Executions count on their worker's own line: the getters sum them.
    double sum = sfGetRevisionAvgLatency(g_, m, rev) * 5;
    // The total time is recovered as average times five, to be compared with the average after the
    // count has grown.
    EXPECT_GT(sum, 0.0);

    // Other references count a hit with no time.
    SF_DICTIONARY *copy = sfCopyRevisionDictionary(g_, m, 0);
    ASSERT_NE(copy, nullptr);
    sfFreeRevisionDictionaryCopy(g_, copy);
    EXPECT_GT(sfGetRevisionCreationDT(g_, m, rev), 0);
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, rev), 7);
    // The two extra hits add no time, so the same total is now divided by 7 and the average falls.
    EXPECT_DOUBLE_EQ(sfGetRevisionAvgLatency(g_, m, rev), sum / 7);

    // A deleted revision: no average, no copy, no creation time, but its
    // count until the collector frees it.
    ASSERT_EQ(sfDeleteRevision(g_, m, rev), QZ_OK);
    EXPECT_EQ(sfGetRevisionAvgLatency(g_, m, rev), -1.0);
    EXPECT_EQ(sfCopyRevisionDictionary(g_, m, rev), nullptr);
    EXPECT_EQ(sfGetRevisionCreationDT(g_, m, rev), 0);
    // The delete request was a hit of its own, and the refused queries after it added none.
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, rev), 8);
    QZStatus st = 0;
    EXPECT_EQ(runAdd(g_, m, rev, 1, 1, &st), -1);
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    // Once collected, the record is gone and the count changes from 8 to -1, the answer for an
    // unknown revision.
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, rev), -1);
    EXPECT_EQ(sfGetRevisionAvgLatency(g_, m, rev), -1.0);
}

// A table remembers where its revision's record was; deleting the revision,
// and then collecting it, must still end its executions with a status.
TEST_F(Road, ATableOutlivingItsRevisionIsRefusedBeforeAndAfterCollection) {
    SF_MODULE_CONTEXT *m = cModule("outlived");
    const int32_t n = sfPublish(g_, m, addSource().c_str(), "c");
    ASSERT_GT(n, 0);
    SFSym_h t = sfSymCreate(g_, m, static_cast<uint32_t>(n), const_cast<char *>("add"));
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 1);
    sfSymSetInt(t, 1, 2);
    // The runs before the delete give the table the chance to remember the record, so the later
    // refusals test a table that was in use and not a fresh one.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sfExecute(t), QZ_OK);
    ASSERT_EQ(sfDeleteRevision(g_, m, static_cast<uint32_t>(n)), QZ_OK);
    EXPECT_EQ(sfExecute(t), SF_E_REVISION_UNKNOWN) << "marked, not yet collected";
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(sfExecute(t), SF_E_REVISION_UNKNOWN) << "collected";
    // A new revision of the module is not mistaken for the old one.
    ASSERT_GT(sfPublish(g_, m, addSource(1000).c_str(), "c2"), n);
    // The table was made for number n and must not move on to the newer revision; that one adds
    // 1000 and would have returned 1003 for the same inputs.
    EXPECT_EQ(sfExecute(t), SF_E_REVISION_UNKNOWN);
    sfSymDestroy(t);
    EXPECT_EQ(runAdd(g_, m, 0, 1, 2), 1003);
}

TEST_F(Road, RevisionZeroIsResolvedOncePerTable) {
    SF_MODULE_CONTEXT *m = cModule("moving");
    ASSERT_EQ(sfPublish(g_, m, addSource(1000).c_str(), "v1"), 1);
    // Made between the two publishes, while revision 1 is the newest, so that is what its 0 stands
    // for from then on.
    SFSym_h early = sfSymCreate(g_, m, 0, const_cast<char *>("add"));
    ASSERT_NE(early, nullptr);
    ASSERT_EQ(sfPublish(g_, m, addSource(2000).c_str(), "v2"), 2);
    sfSymSetInt(early, 0, 1);
    sfSymSetInt(early, 1, 2);
    ASSERT_EQ(sfExecute(early), QZ_OK);
    int32_t sum = 0;
    sfSymGetInt(early, 2, &sum);
    EXPECT_EQ(sum, 1003) << "the table runs the revision it was made for";
    // The getter gives back the number asked for, which is 0, and not the revision it was resolved
    // to.
    EXPECT_EQ(sfSymGetRevision(early), 0u);
    sfSymDestroy(early);
    // The hit went to revision 1 and none to revision 2, which confirms by a second route which
    // code ran.
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, 1), 1);
    EXPECT_EQ(sfGetRevisionHitCount(g_, m, 2), 0);
    EXPECT_EQ(sfRevGetRefCount(g_, m, 1), 0);
    EXPECT_EQ(runAdd(g_, m, 0, 1, 2), 2003);
    EXPECT_EQ(runAdd(g_, m, 1, 1, 2), 1003);
    QZStatus st = 0;
    EXPECT_EQ(runAdd(g_, m, 3, 1, 2, &st), -1);
}

TEST_F(Road, DictionaryCopiesAreDeepAndOwnedByTheCaller) {
    SF_MODULE_CONTEXT *m = cModule("dict");
    // The second function has no arguments, so the copy also has to deal with a method whose args
    // pointer is null.
    std::string src = cSource("void two(const int a, const double b, int64_t *c);\nvoid none();",
                              "void two(const int a, const double b, int64_t *c) { *c = a; }\nvoid none() {}");
    int32_t n = sfPublish(g_, m, src.c_str(), "d");
    ASSERT_GT(n, 0) << messages(m);
    SF_REVISION *r = sfGetRevision(m, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->dictionary.numMethods, 2);
    uint64_t before = globalBlocks();
    SF_DICTIONARY *copy = sfCopyRevisionDictionary(g_, m, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->language, SF_LANG_C);
    EXPECT_EQ(copy->number, n);
    EXPECT_STREQ(copy->moduleName, "dict");
    // Same text at another address: the caller's copy does not lean on the revision's memory and
    // can outlive it.
    EXPECT_NE(copy->moduleName, r->dictionary.moduleName);
    ASSERT_EQ(copy->numMethods, 2);
    const SF_METHOD &two = copy->methods[0];
    EXPECT_STREQ(two.name, "two");
    EXPECT_EQ(two.numInputs, 2);
    EXPECT_EQ(two.numOutputs, 1);
    ASSERT_NE(two.args, nullptr);
    const char *names[] = {"a", "b", "c"};
    // The dictionary's codes for the three argument types used here: 104 for int, 107 for double
    // and 105 for int64_t.
    const uint64_t types[] = {104, 107, 105};
    for (int k = 0; k < 3; ++k) {
        EXPECT_STREQ(two.args[k].name, names[k]);
        EXPECT_NE(two.args[k].name, r->dictionary.methods[0].args[k].name);
        EXPECT_EQ(two.args[k].type, types[k]);
        EXPECT_EQ(two.args[k].isInput, k < 2 ? 1 : 0);
    }
    EXPECT_STREQ(copy->methods[1].name, "none");
    EXPECT_EQ(copy->methods[1].numInputs, 0);
    EXPECT_EQ(copy->methods[1].numOutputs, 0);
    EXPECT_EQ(copy->methods[1].args, nullptr);
    sfFreeRevisionDictionaryCopy(g_, copy);
    // Back at the count from before the copy, so the names, arguments, methods and the dictionary
    // itself were all released.
    EXPECT_EQ(globalBlocks(), before);
    // Reads the revision's own text after the copy is freed, which would go wrong if the two had
    // shared any of it.
    EXPECT_STREQ(r->dictionary.methods[0].args[2].name, "c");
    sfFreeRevisionDictionaryCopy(g_, nullptr);
    EXPECT_EQ(sfCopyRevisionDictionary(g_, m, static_cast<uint32_t>(n + 5)), nullptr);
}

TEST_F(Road, ServiceStatisticsDescribeTheService) {
    KivServiceStats *s = sfGetKIVServiceStats(g_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->gcIntervalSeconds, static_cast<uint64_t>(g_->gcIntervalSeconds));
    EXPECT_EQ(s->deleteGraceSeconds, static_cast<uint64_t>(g_->deleteGraceSeconds));
    EXPECT_EQ(s->workerCount, 2u);
    // Threads and pools are checked as lower bounds, since the service may hold more of them,
    // while the fixture's worker count is exact.
    EXPECT_GE(s->kernelThreads, 3u);
    EXPECT_GE(s->kernelPools, 3u);
    EXPECT_GT(s->poolBlocks, 0u);
    EXPECT_GE(s->extensions, 1u);
    EXPECT_EQ(s->busyWorkers, 0u);
    EXPECT_EQ(sfGetKIVServiceStats(nullptr), nullptr);
}

// Runs each wrapper beside the function it stands for, with good input and with input that is
// refused, so a changed argument order or a lost status shows up.
TEST_F(Road, WrappersAnswerWhatTheirTargetsAnswer) {
    SF_MODULE_CONTEXT *m = cModule("wrapped");
    std::string src = addSource();
    int32_t n = sfcxxPublish(g_, m, src.c_str(), "w");
    ASSERT_GT(n, 0);
    EXPECT_EQ(sfcxxPublish(g_, m, nullptr, "w"), sfPublish(g_, m, nullptr, "w"));
    char **texts = nullptr;
    int32_t count = -1;
    EXPECT_EQ(sfcxxGetCompilationMessages(g_, m, &texts, &count), QZ_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sfcxxGetCompilationMessages(g_, nullptr, &texts, &count),
              sfGetCompilationMessages(g_, nullptr, &texts, &count));
    SF_DICTIONARY *d = sfcxxCopyRevisionDictionary(g_, m, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->number, n);
    sfcxxFreeRevisionDictionaryCopy(g_, d);
    EXPECT_EQ(sfcxxCopyRevisionDictionary(g_, m, 99), nullptr);
    EXPECT_NE(sfcxxGetKIVServiceStats(g_), nullptr);

    SFSym_h t = sfcxxCreate(g_, m, 0, const_cast<char *>("add"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sfcxxGetSize(t), 3);
    EXPECT_EQ(sfcxxGetInputCount(t), 2);
    EXPECT_EQ(sfcxxIsMissing(t, 0), sfSymIsMissing(t, 0));
    EXPECT_EQ(sfcxxSetInt(t, 0, 4), 0);
    EXPECT_EQ(sfcxxSetInt(t, 1, 5), 0);
    // The table has three arguments, so index 7 is outside it, and both calls must report that in
    // the same way.
    EXPECT_EQ(sfcxxSetInt(t, 7, 5), sfSymSetInt(t, 7, 5));
    EXPECT_EQ(sfcxxSetString(t, 0, "x"), sfSymSetString(t, 0, "x"));
    EXPECT_EQ(sfcxxExecute(t), QZ_OK);
    int32_t sum = 0;
    EXPECT_EQ(sfcxxGetInt(t, 2, &sum), 0);
    // The sum is still 4 + 5, so the attempt to store a string in the integer argument 0 did not
    // disturb its value.
    EXPECT_EQ(sum, 9);
    double d2 = 0;
    EXPECT_EQ(sfcxxGetDouble(t, 2, &d2), sfSymGetDouble(t, 2, &d2));
    int64_t big = 0;
    EXPECT_EQ(sfcxxGetBigInt(t, 2, &big), sfSymGetBigInt(t, 2, &big));
    // An int output can be read through the 64-bit getter and comes back widened with its value
    // unchanged.
    EXPECT_EQ(big, 9);
    EXPECT_EQ(sfcxxGetArraySize(t, 0), sfSymGetArraySize(t, 0));
    int64_t ms = 0;
    const char *zone = nullptr;
    EXPECT_EQ(sfcxxGetDate(t, 0, &ms, &zone), sfSymGetDate(t, 0, &ms, &zone));
    sfcxxDestroy(t);
    EXPECT_EQ(sfcxxExecute(nullptr), sfExecute(nullptr));
}

}  // namespace
