// The service's side of the VX4 road against a compiler stand-in whose
// programs are canned C functions in the compiler's calling convention:
// what the real compiler cannot be made to do on demand (a failing
// prologue, a THREAD flag, a date parameter, eleven parameters, names that
// are no C names, a term count) is shown here on the service's own code.
#include "test_vx4_interrupt.h"
#include "test_vx4_support.h"

#include "vx4/sf_vx4.h"

#include <qzext_cg.h>

#include <qzks_dates.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vx4t;

namespace {

std::atomic<int> g_inits{0};
std::atomic<int> g_terms{0};

// One canned method: its name, the native symbol, result and parameters.
struct CannedParam {
    int64_t type;
    uint32_t flags;
    uint32_t dimension;
    const char32_t *name;
};
struct CannedMethod {
    const char32_t *name;
    const char32_t *native;
    int64_t resultType;
    uint32_t flags;
    std::vector<CannedParam> params;
};
struct CannedProgram {
    const char *key;
    const char *code;
    std::vector<CannedMethod> methods;  // the prologue and epilogue are added
    uint32_t programFlags;
    bool initFails;
};

const int64_t kInt = 4, kBig = -5, kDouble = 8, kDate = 91;
const uint32_t kIn = 0, kInOut = QZEDS_PARAM_INOUT, kEntry = QZEDS_METHOD_ENTRY;

const char kPrologue[] =
    "extern void cannedInit(void);\n"
    "extern void cannedTerm(void);\n"
    "extern unsigned qzed_ljmp_gcb(void *block, unsigned status);\n"
    "void c_prologue(void *b) { cannedInit(); }\n"
    "void c_epilogue(void *b) { cannedTerm(); }\n"
    "void c_failinit(void *b) { qzed_ljmp_gcb(b, 0x817FF260u); }\n";

std::vector<CannedProgram> cannedPrograms() {
    std::vector<CannedProgram> p;
    p.push_back({"add",
                 "void c_add(void *b, int32_t a, int8_t *ai, int32_t x, int8_t *xi, int32_t *c, int8_t *ci)"
                 " { *c = a + x; *ci = 0; }\n",
                 {{U"add", U"c_add", 0, kEntry, {{kInt, kIn, 0, U"a"}, {kInt, kIn, 0, U"b"}, {kInt, kInOut, 0, U"c"}}}},
                 0,
                 false});
    p.push_back({"boom",
                 "void c_bump(void *b, int32_t a, int8_t *ai, int32_t x, int8_t *xi, int32_t *r, int8_t *ri) {\n"
                 "   if (a > 0) qzed_ljmp_gcb(b, 0x817FF260u);\n"
                 "   *r = a + x; *ri = 0;\n}\n",
                 {{U"bump", U"c_bump", 0, kEntry, {{kInt, kIn, 0, U"a"}, {kInt, kIn, 0, U"b"}, {kInt, kInOut, 0, U"r"}}}},
                 0,
                 false});
    p.push_back({"initfails", "", {}, 0, true});
    p.push_back({"thread", "", {}, QZEDS_PROGRAM_THREAD, false});
    // An entry point whose native function the module does not have.
    p.push_back({"nofn", "", {{U"lost", U"c_lost", 0, kEntry, {{kInt, kInOut, 0, U"r"}}}}, 0, false});
    p.push_back({"dated", "void c_when(void *b, double d, int8_t *di) {}\n",
                 {{U"when", U"c_when", 0, kEntry, {{kDate, kIn, 0, U"d"}}}}, 0, false});
    {
        // Eleven parameters, the last in_out, and names no C function may have.
        CannedMethod many{U"sum eleven", U"c_many", 0, kEntry, {}};
        std::string code = "void c_many(void *b";
        for (int i = 0; i < 10; ++i) {
            many.params.push_back({kInt, kIn, 0, U"x"});
            code += ", int32_t v" + std::to_string(i) + ", int8_t *i" + std::to_string(i);
        }
        many.params.push_back({kBig, kInOut, 0, U"total"});
        code += ", int64_t *t, int8_t *ti) { *t = v0+v1+v2+v3+v4+v5+v6+v7+v8+v9; *ti = 0; }\n";
        static std::string kept;
        kept = code;
        p.push_back({"many", kept.c_str(), {many}, 0, false});
    }
    p.push_back({"arrays",
                 "void c_scale(void *b, double f, int8_t *fi, double *v, int8_t *vi, int32_t n, int64_t *cnt, int8_t *ci)"
                 " { for (int32_t i = 0; i < n; ++i) v[i] = v[i] * f; *cnt = n; *ci = 0; }\n",
                 {{U"scale",
                   U"c_scale",
                   0,
                   kEntry,
                   {{kDouble, kIn, 0, U"f"}, {kDouble, kInOut, QZEDS_DIM_ANY, U"v"}, {kBig, kInOut, 0, U"n"}}}},
                 0,
                 false});
    p.push_back({"spin",
                 "void c_spin(void *b, int64_t *n, int8_t *ni) { volatile int64_t k = 0; for (;;) { k = k + 1; *n = k; } }\n"
                 "void c_add(void *b, int32_t a, int8_t *ai, int32_t x, int8_t *xi, int32_t *c, int8_t *ci)"
                 " { *c = a + x; *ci = 0; }\n",
                 {{U"spin", U"c_spin", 0, kEntry, {{kBig, kInOut, 0, U"n"}}},
                  {U"add", U"c_add", 0, kEntry, {{kInt, kIn, 0, U"a"}, {kInt, kIn, 0, U"b"}, {kInt, kInOut, 0, U"c"}}}},
                 0,
                 false});
    return p;
}

// The compiler stand-in: one instance per compile, as the real one.
struct Canned {
    QZEdsCompiler pub;
    QZExtCg *cg;
    QZGBuilder *native;
    QZGModule *module;
    QZEDSC_EXEC *exec;
    std::vector<QZEdsMethodDesc> descs;
    std::vector<std::vector<QZEdsParam>> params;
    QZEdsMethodSet *set;
    CannedProgram made;  // a program made from its key ("mixN")
    std::string madeCode;
};

// "mixN": mix(a, b, in_out out, in_out version) gives a * N + b and N.
bool makeMix(const std::string &key, Canned *k) {
    if (key.compare(0, 3, "mix") != 0 || key.size() < 4) return false;
    std::string n = key.substr(3);
    k->madeCode = "void c_mix(void *b, int32_t a, int8_t *ai, int32_t x, int8_t *xi, int32_t *out, int8_t *oi,"
                  " int32_t *ver, int8_t *vi) { *out = a * " + n + " + x; *ver = " + n + "; *oi = 0; *vi = 0; }\n";
    k->made = {"mix",
               k->madeCode.c_str(),
               {{U"mix",
                 U"c_mix",
                 0,
                 kEntry,
                 {{kInt, kIn, 0, U"a"}, {kInt, kIn, 0, U"b"}, {kInt, kInOut, 0, U"out"}, {kInt, kInOut, 0, U"version"}}}},
               0,
               false};
    return true;
}

struct CannedExt {
    QZExtEds pub{};
    QZExtCg *cg = nullptr;
    std::vector<CannedProgram> programs = cannedPrograms();
};
CannedExt *g_ext = nullptr;

Canned *self(QZEdsCompiler *c) { return reinterpret_cast<Canned *>(c); }

QZStatus destroyOp(QZEdsCompiler *c) {
    Canned *k = self(c);
    if (k->pub.codeBuilder) static_cast<QZGBuilder *>(k->pub.codeBuilder)->ops->qzgDestroy(
        static_cast<QZGBuilder *>(k->pub.codeBuilder));
    if (k->native) k->native->ops->qzgDestroy(k->native);
    std::free(k->set);
    std::free(k->exec);
    delete k;
    return QZ_OK;
}

QZStatus compileOp(QZEdsCompiler *c, QZString *source, QZJnl *) {
    Canned *k = self(c);
    std::string key;
    for (uint32_t i = 0; i < source->length && source->text[i] > U' '; ++i) key += static_cast<char>(source->text[i]);
    const CannedProgram *p = nullptr;
    for (const CannedProgram &q : g_ext->programs)
        if (key == q.key) p = &q;
    if (!p && makeMix(key, k)) p = &k->made;
    if (!p) return SF_E_VX4_COMPILE;
    c->programFlags = p->programFlags;
    k->native = k->cg->qzgCreate(k->cg, nullptr);
    k->native->ops->qzgDeclareExtern(k->native, "cannedInit", reinterpret_cast<void *>(+[] { g_inits++; }));
    k->native->ops->qzgDeclareExtern(k->native, "cannedTerm", reinterpret_cast<void *>(+[] { g_terms++; }));
    k->native->ops->qzgDeclareExtern(k->native, "qzed_ljmp_gcb", reinterpret_cast<void *>(&qzed_ljmp_gcb));
    k->native->ops->qzgAddText(k->native, 1, kPrologue, -1);
    k->native->ops->qzgAddText(k->native, 1, p->code, -1);
    k->module = k->native->ops->qzgCompile(k->native, nullptr, "canned");
    if (!k->module) return SF_E_VX4_COMPILE;
    std::vector<CannedMethod> all = p->methods;
    all.push_back({U"_prologue", p->initFails ? U"c_failinit" : U"c_prologue", 0, 0, {}});
    all.push_back({U"_epilogue", U"c_epilogue", 0, 0, {}});
    k->params.resize(all.size());
    k->set = static_cast<QZEdsMethodSet *>(
        std::calloc(1, sizeof(QZEdsMethodSet) + sizeof(QZEdsMethodDesc) * all.size()));
    k->set->count = static_cast<int32_t>(all.size());
    k->set->initIndex = k->set->count - 2;
    k->set->termIndex = k->set->count - 1;
    for (size_t i = 0; i < all.size(); ++i) {
        QZEdsMethodDesc &d = k->set->methods[i];
        d.name = {reinterpret_cast<const QZChar *>(all[i].name), static_cast<int64_t>(std::char_traits<char32_t>::length(all[i].name))};
        d.nativeName = {reinterpret_cast<const QZChar *>(all[i].native),
                        static_cast<int64_t>(std::char_traits<char32_t>::length(all[i].native))};
        d.resultType = all[i].resultType;
        d.flags = all[i].flags;
        for (const CannedParam &cp : all[i].params) {
            QZEdsParam q{};
            q.type = cp.type;
            q.flags = cp.flags;
            q.dimension = cp.dimension;
            q.name = {reinterpret_cast<const QZChar *>(cp.name), static_cast<int64_t>(std::char_traits<char32_t>::length(cp.name))};
            k->params[i].push_back(q);
        }
        d.numParams = static_cast<int32_t>(k->params[i].size());
        d.params = k->params[i].data();
    }
    c->methodSet = k->set;
    return QZ_OK;
}

void *nativeOp(QZEdsCompiler *c) { return self(c)->module; }

QZStatus newExecOp(QZEdsCompiler *c, void **out, QZJnl *, uint64_t) {
    Canned *k = self(c);
    k->exec = static_cast<QZEDSC_EXEC *>(std::calloc(1, sizeof(QZEDSC_EXEC)));
    *out = k->exec;
    return QZ_OK;
}

QZStatus freeExecOp(QZEdsCompiler *c, void **exec) {
    Canned *k = self(c);
    if (*exec == k->exec) {
        std::free(k->exec);
        k->exec = nullptr;
    }
    *exec = nullptr;
    return QZ_OK;
}

const QZEdsCompilerOps kOps = {destroyOp, compileOp, nativeOp, newExecOp, freeExecOp};

QZEdsCompiler *createOp(QZExtEds *, const QZEdsParms *parms, QZJnl *jnl, uint64_t) {
    Canned *k = new Canned{};
    k->pub.ops = &kOps;
    k->pub.ext = &g_ext->pub;
    k->pub.jnl = jnl;
    if (parms) k->pub.parms = *parms;
    k->cg = g_ext->cg;
    k->pub.codeBuilder = k->cg->qzgCreate(k->cg, nullptr);
    return &k->pub;
}

class Canned4 : public Vx4Service {
protected:
    int32_t workers() const override { return 3; }
    void SetUp() override {
        Vx4Service::SetUp();
        ext_.pub = *reinterpret_cast<QZExtEds *>(g_->qzedsExt);
        ext_.pub.qzedsCreate = createOp;
        ext_.cg = reinterpret_cast<QZExtCg *>(g_->cgFactory);
        g_ext = &ext_;
        real_ = g_->qzedsExt;
        g_->qzedsExt = &ext_.pub.head;
        g_inits = 0;
        g_terms = 0;
    }
    void TearDown() override {
        gate_.uninstall();
        if (g_) g_->qzedsExt = real_;
        Vx4Service::TearDown();
    }
    CannedExt ext_;
    QZExtension *real_ = nullptr;
};

TEST_F(Canned4, EveryWorkerBuildsAnInstanceAndRunsItsPrologueOnce) {
    SF_MODULE_CONTEXT *m = vx4Module("add");
    ASSERT_EQ(publish(m, "add"), 1) << messages(m);
    EXPECT_EQ(g_inits.load(), 3);
    SFSym_h t = table(m, "ADD");
    ASSERT_NE(t, nullptr);
    int32_t out = 0;
    EXPECT_EQ(callInts(t, 40, 2, &out), QZ_OK);
    EXPECT_EQ(out, 42);
    sfSymDestroy(t);
    // Deleting the revision runs every instance's epilogue.
    ASSERT_EQ(collectRevision(m, 1), QZ_OK);
    EXPECT_EQ(g_terms.load(), 3);
}

// Each failure of a compile on the first worker fails the publish with its
// message, leaves no revision and no used number.
TEST_F(Canned4, FailedCompilesLeaveNothingAndSaySo) {
    struct Case {
        const char *program;
        const char *message;
    } cases[] = {
        {"thread", "VX4 THREAD statement is not supported."},
        {"initfails", "initialisation"},
        {"dated", "date"},
        {"unknown", "status 0x"},
        {"nofn", "client code"},
    };
    for (const Case &c : cases) {
        SF_MODULE_CONTEXT *m = vx4Module(c.program);
        g_inits = 0;
        g_terms = 0;
        EXPECT_EQ(publish(m, c.program), 0) << c.program;
        EXPECT_NE(messages(m).find(c.message), std::string::npos) << c.program << ": " << messages(m);
        EXPECT_EQ(m->revisions, nullptr) << c.program;
        EXPECT_EQ(m->lastRevision, 0) << c.program;
        // An instance whose prologue ran runs its epilogue; a broken or
        // unbuilt one does not.
        EXPECT_EQ(g_terms.load(), g_inits.load()) << c.program;
    }
}

// A run-time error breaks the instance: its epilogue never runs, and the
// worker gets a new one of the same revision.
TEST_F(Canned4, ARunTimeErrorRebuildsWithoutTheBrokenInstancesEpilogue) {
    SF_MODULE_CONTEXT *m = vx4Module("boom");
    ASSERT_EQ(publish(m, "boom"), 1) << messages(m);
    SFSym_h t = table(m, "bump");
    ASSERT_NE(t, nullptr);
    int32_t out = 0;
    EXPECT_EQ(callInts(t, 1, 1, &out), SF_E_VX4_RECOMPILED);
    EXPECT_EQ(g_terms.load(), 0);
    EXPECT_EQ(g_inits.load(), 4) << "three at the publish, one at the rebuild";
    EXPECT_EQ(callInts(t, 0, 5, &out), QZ_OK);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(sf::asVX4(m->revisions)->head.recompileCount, 1);
    sfSymDestroy(t);
}

// Client functions take their names from record indexes, so any method
// name compiles; a line break follows every tenth argument.
TEST_F(Canned4, ElevenParametersAndANameThatIsNoCName) {
    SF_MODULE_CONTEXT *m = vx4Module("many");
    ASSERT_EQ(publish(m, "many"), 1) << messages(m);
    SFSym_h t = table(m, "SUM ELEVEN");
    ASSERT_NE(t, nullptr);
    for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(sfSymSetInt(t, i, i + 1), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int64_t total = 0;
    EXPECT_EQ(sfSymGetBigInt(t, 10, &total), 0);
    EXPECT_EQ(total, 55);
    sfSymDestroy(t);
}

// An in_out array is read and written in place, and an in_out scalar keeps
// the value the caller put there until the method writes it.
TEST_F(Canned4, InOutArraysAreReadAndWrittenInPlace) {
    SF_MODULE_CONTEXT *m = vx4Module("arrays");
    ASSERT_EQ(publish(m, "arrays"), 1) << messages(m);
    SFSym_h t = table(m, "scale");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(sfSymIsOutputArg(t, 0));
    EXPECT_TRUE(sfSymIsOutputArg(t, 1));
    ASSERT_EQ(sfSymSetDouble(t, 0, 2.0), 0);
    double v[3] = {1.5, 2.5, -1};
    ASSERT_EQ(sfSymSetDoubleArray(t, 1, v, 3), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    double *got = nullptr;
    int32_t n = 0;
    ASSERT_EQ(sfSymGetDoubleArray(t, 1, &got, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(got[0], 3.0);
    EXPECT_EQ(got[1], 5.0);
    EXPECT_EQ(got[2], -2.0);
    int64_t count = 0;
    EXPECT_EQ(sfSymGetBigInt(t, 2, &count), 0);
    EXPECT_EQ(count, 3);
    sfSymDestroy(t);
}

// A loop that never ends is ended by an interrupt; the worker's instance is
// replaced without counting an error, and the next call on it works.
TEST_F(Canned4, AnInterruptEndsARunawayLoopAndRenewsTheInstance) {
    SF_MODULE_CONTEXT *m = vx4Module("spin");
    ASSERT_EQ(publish(m, "spin"), 1) << messages(m);
    expectInterruptEndsRunawayLoop(g_, m, gate_);
    EXPECT_EQ(g_inits.load(), 4) << "the new instance ran its prologue";
    EXPECT_EQ(g_terms.load(), 0) << "the interrupted instance's epilogue never runs";
}

// A publish that fails on a worker after the first leaves no revision, no
// instance and no number used; the instances already built are torn down;
// the next publish takes the number.
TEST_F(Canned4, APublishFailingOnALaterWorkerLeavesNothing) {
    // The user context's repository is made by its first compile and stays.
    ASSERT_EQ(publish(vx4Module("warm"), "add"), 1);
    SF_MODULE_CONTEXT *m = vx4Module("partial");
    CompilerGate &gate = gate_;
    gate.install(g_);
    uint64_t firstWorkerCost = 0;  // what a publish failing on worker 0 leaves: its bookkeeping
    // The module's first failure makes what every later one reuses: it is not measured.
    for (int32_t k : {0, 0, 1, 2}) {
        gate.failOn = k;
        g_inits = 0;
        g_terms = 0;
        uint64_t before = globalBlocks();
        EXPECT_EQ(publish(m, "add"), 0) << k;
        EXPECT_EQ(m->revisions, nullptr) << k;
        EXPECT_EQ(m->numRevisions, 0) << k;
        EXPECT_EQ(m->lastRevision, 0) << k;
        EXPECT_EQ(sfRevisionExists(g_, m, 1), 0) << k;
        EXPECT_EQ(g_inits.load(), k) << "the workers before the failing one built theirs";
        EXPECT_EQ(g_terms.load(), k) << "and tore them down again";
        // A later worker's failure leaves no more than a failure on worker 0.
        uint64_t cost = globalBlocks() - before;
        if (k == 0)
            firstWorkerCost = cost;
        else
            EXPECT_EQ(cost, firstWorkerCost) << k;
    }
    gate.failOn = -1;
    EXPECT_EQ(publish(m, "add"), 1) << messages(m);
    gate.uninstall();
}

// While later workers still compile, revision 0 names the previous revision.
TEST_F(Canned4, ANewRevisionIsVisibleOnlyOnceEveryWorkerHasIt) {
    SF_MODULE_CONTEXT *m = vx4Module("visible");
    ASSERT_EQ(publish(m, "add"), 1) << messages(m);
    CompilerGate &gate = gate_;
    gate.install(g_);
    gate.holdOn = 2;
    std::atomic<int32_t> made{-1};
    std::thread publisher([&] { made = publish(m, "boom"); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gate.held.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(gate.held.load());
    EXPECT_EQ(m->revisions ? m->revisions->number : 0, 1) << "the new revision is not linked yet";
    // Worker 0 has its instance of revision 2 already; revision 0 is still 1.
    SFSym_h t = _sfSymCreate(g_, m, 0, const_cast<char *>("add"), 0);
    int32_t out = 0;
    if (t) {
        EXPECT_EQ(callInts(t, 3, 4, &out), QZ_OK);
        EXPECT_EQ(out, 7);
        sfSymDestroy(t);
    } else {
        ADD_FAILURE() << "no table for revision 0 while a publish runs";
    }
    gate.release = true;
    publisher.join();
    gate.uninstall();
    EXPECT_EQ(made.load(), 2) << messages(m);
    EXPECT_EQ(table(m, "add"), nullptr) << "revision 2 has no entry point add";
}

// The stress of the C road on a VX4 module: many host threads run
// create/set/execute/read/destroy cycles on the newest revision while
// another publishes new revisions (each built on every worker) and deletes
// old ones: every answer is coherent and nothing is left behind.

class CannedStress : public Canned4 {
protected:
    int32_t workers() const override { return 4; }
};

TEST_F(CannedStress, CyclesOnTheNewestRevisionWhilePublishingAndDeleting) {
    stressNewestRevision([](int version) { return "mix" + std::to_string(version); });
}

}  // namespace
