// Tables in a running service: made for an entry point of a revision on a
// borrowed worker, declared from its descriptors, handed to a worker, and
// giving the worker back exactly once.
#include "svc_test.h"

#include <sf_cmodule.h>
#include <sf_sym.h>

#include "args/sfsym_internal.h"
#include "vx4/sf_vx4.h"

using namespace svct;

namespace {

// Inputs come first, then outputs; the fourth field is 1 on the two inputs and 0 on the output.
// The 4 in the second entry comes back as the slot's arraySize.
SF_METHOD_ARG kCalcArgs[] = {
    {const_cast<char *>("x"), SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 1, 0, 0, 0},
    {const_cast<char *>("xs"), SF_ARGTYPE_INT, SF_FORM_ARRAY, 1, 0, 4, 0},
    {const_cast<char *>("out"), SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR, 0, 0, 0, 0},
};
// The counts must add up to the length of the argument array, here 2 + 1 = 3, because addRevision
// copies that many entries.
SF_METHOD kRev1[] = {{const_cast<char *>("calc"), 2, 1, kCalcArgs}};
SF_METHOD_ARG kNewCalcArgs[] = {{const_cast<char *>("y"), SF_ARGTYPE_BIGINT, SF_FORM_SCALAR, 1, 0, 0, 0}};
// "calc" stands second, behind an entry point without arguments, so a lookup has to go by name.
// Its single argument, against three in kRev1, lets a table's size show which revision it was made
// from.
SF_METHOD kRev2[] = {{const_cast<char *>("other"), 0, 0, nullptr}, {const_cast<char *>("calc"), 1, 0, kNewCalcArgs}};

class SymService : public ::testing::Test {
protected:
    void SetUp() override {
        StartArgs a;
        a.workers = 2;
        g_ = start(k_.get(), a);
        ASSERT_NE(nullptr, g_);
        // Every worker is held before the first goes back, so each test begins with both started
        // and idle.
        for (int32_t i = 0; i < g_->workerCount; ++i) ASSERT_EQ(sfBorrowThread(g_, i), i);
        for (int32_t i = 0; i < g_->workerCount; ++i) sfReturnTransactionThread(g_, i);
        u_ = sfNewUserContext(g_, "u");
        ASSERT_NE(nullptr, u_);
    }
    void TearDown() override {
        // gtest runs TearDown even when an assertion in SetUp failed, so there may be no service
        // to shut down.
        if (g_) {
            EXPECT_EQ(QZ_OK, sfShutdown(g_));
        }
    }
    // EXPECT rather than ASSERT, since a gtest ASSERT needs a function returning void. A caller
    // therefore still gets a null module after a failure.
    SF_MODULE_CONTEXT *module(int32_t language, const char *name) {
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u_, language, name, 0);
        EXPECT_NE(nullptr, m);
        return m;
    }
    // A revision as a compile leaves it: newest first, with its record, every
    // block of its dictionary from the service's pool (the collector frees it).
    char *copy(const char *text) {
        if (!text) return nullptr;
        size_t n = std::strlen(text) + 1;
        char *c = static_cast<char *>(g_->Pool->qzmAlloc(g_->Pool, n, 0));
        std::memcpy(c, text, n);
        return c;
    }
    // Takes static descriptors and leaves nothing pointing at them: the method array, the argument
    // arrays and the names are all copied. A failed assertion in here ends only this helper, not
    // the test that called it.
    void addRevision(SF_MODULE_CONTEXT *m, const SF_METHOD *methods, int32_t count) {
        QZPool *p = g_->Pool;
        // The languages keep their own part after the common head: a C
        // revision its entry records, a Python revision its module object.
        uint64_t size = m->language == SF_LANG_C        ? sizeof(SF_C_REVISION)
                        : m->language == SF_LANG_PYTHON ? sizeof(SF_REVISION) + sizeof(void *)
                        : m->language == SF_LANG_VX4    ? sizeof(SF_VX4_REVISION)
                                                        : sizeof(SF_REVISION);
        // Zeroed, so that the language's own part after the head starts out empty.
        SF_REVISION *r = static_cast<SF_REVISION *>(p->qzmAlloc(p, size, QZ_ALLOC_ZERO));
        SF_METHOD *ms = static_cast<SF_METHOD *>(p->qzmAlloc(p, sizeof(SF_METHOD) * count, QZ_ALLOC_ZERO));
        for (int32_t i = 0; i < count; ++i) {
            // The struct copy also brings the source's pointers. Name and args are replaced below,
            // as the collector could not give static memory back to the pool.
            ms[i] = methods[i];
            ms[i].name = copy(methods[i].name);
            int32_t n = methods[i].numInputs + methods[i].numOutputs;
            // Keeps the args pointer just copied, so a method without arguments must come with a
            // null one, as "other" does.
            if (n == 0) continue;
            ms[i].args = static_cast<SF_METHOD_ARG *>(p->qzmAlloc(p, sizeof(SF_METHOD_ARG) * n, QZ_ALLOC_ZERO));
            for (int32_t k = 0; k < n; ++k) {
                ms[i].args[k] = methods[i].args[k];
                ms[i].args[k].name = copy(methods[i].args[k].name);
            }
        }
        // Numbers follow on from lastRevision and are used to ask for a revision: after two calls
        // on a new module, 1 and 2 exist and 3 does not.
        r->number = m->lastRevision + 1;
        r->dictionary.language = m->language;
        r->dictionary.number = r->number;
        r->dictionary.numMethods = count;
        r->dictionary.methods = ms;
        r->moduleCtx = m;
        r->next = m->revisions;
        m->revisions = r;
        m->lastRevision = r->number;
        m->numRevisions++;
        // Comes last, when the revision has its number and is linked into the module.
        ASSERT_EQ(QZ_OK, sfAddRevAtomics(g_, m, r->number, 0));
    }
    // True while the worker is idle. Asking does not take the worker: the tests ask and then still
    // borrow it.
    bool ready(int32_t worker) {
        QZEvent *e = g_->workers[worker].readyEvent;
        QZStatus st;
        return e->qzEventTest(e, &st) != 0;
    }
    // Declared in the fixture, so it outlives TearDown and with it the shutdown of the service
    // started on it.
    HostKernel k_;
    SF_GCB *g_ = nullptr;
    SF_USER_CONTEXT *u_ = nullptr;
};

TEST_F(SymService, TablesAreDeclaredFromTheEntryPoint) {
    SF_MODULE_CONTEXT *m = module(SF_LANG_C, "c");
    addRevision(m, kRev1, 1);
    char name[] = "calc";
    SFSym_h t = sfSymCreate(g_, m, 0, name);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(3, sfSymGetSize(t));
    EXPECT_EQ(2, sfSymGetInputCount(t));
    EXPECT_EQ(g_, sfSymGetGCB(t));
    EXPECT_EQ(m, sfSymGetModuleContext(t));
    // The table keeps the 0 it was asked for, meaning the newest, though its slots were declared
    // from revision 1.
    EXPECT_EQ(0u, sfSymGetRevision(t));
    EXPECT_EQ(SF_TYPE_DOUBLE, sfSymGetType(t, 0));
    EXPECT_EQ(SF_TYPE_INT_ARRAY, sfSymGetType(t, 1));
    EXPECT_EQ(4u, sfSymGetArgument(t, 1)->arraySize);
    EXPECT_EQ(SF_TYPE_STRING, sfSymGetType(t, 2));
    EXPECT_TRUE(sfSymIsOutputArg(t, 2));
    EXPECT_EQ(-2, sfSymSetInt(t, 2, 1));  // declared: a string
    // The table lives in its worker's pool.
    SF_ENV_INT *env = nullptr;
    int32_t worker = -1;
    WorkerSlot *slot = nullptr;
    // Neither 0 nor 1, so the check below proves that the call wrote it.
    uint8_t here = 9;
    ASSERT_EQ(QZ_OK, sfSymGetThreadInfo(t, &env, &worker, &slot, &here));
    EXPECT_EQ(0, here);
    EXPECT_EQ(env->transactionPool, sfSymGetPool(t));
    EXPECT_EQ(t, env->argTable);
    EXPECT_EQ(m, env->moduleCtx);
    EXPECT_EQ(u_, env->userCtx);
    EXPECT_STREQ("calc", env->entryName);
    EXPECT_EQ(&g_->workers[worker], slot);
    sfSymDestroy(t);
    EXPECT_TRUE(ready(worker));
}

TEST_F(SymService, RevisionsAndNames) {
    SF_MODULE_CONTEXT *m = module(SF_LANG_C, "c");
    addRevision(m, kRev1, 1);
    addRevision(m, kRev2, 2);
    char calc[] = "calc", upper[] = "CALC", none[] = "none";
    SFSym_h newest = sfSymCreate(g_, m, 0, calc);
    ASSERT_NE(nullptr, newest);
    EXPECT_EQ(1, sfSymGetSize(newest));
    EXPECT_EQ(SF_TYPE_BIGINT, sfSymGetType(newest, 0));
    sfSymDestroy(newest);
    SFSym_h first = sfSymCreate(g_, m, 1, calc);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(3, sfSymGetSize(first));
    sfSymDestroy(first);
    // Four creates fail in this test but there are only two workers, so failures that kept theirs
    // would soon leave none to borrow.
    EXPECT_EQ(nullptr, sfSymCreate(g_, m, 3, calc));      // no such revision
    EXPECT_EQ(nullptr, sfSymCreate(g_, m, 0, upper));     // C names are exact
    EXPECT_EQ(nullptr, sfSymCreate(g_, m, 0, none));
    ASSERT_EQ(QZ_OK, sfDeleteRevision(g_, m, 1));
    EXPECT_EQ(nullptr, sfSymCreate(g_, m, 1, calc));      // marked for deletion
    // Every failure gave its worker back.
    EXPECT_TRUE(ready(0));
    EXPECT_TRUE(ready(1));
}

TEST_F(SymService, PythonTablesAreUndeclaredAndVX4WaitsForItsCompiler) {
    // Without the engine no Python module can be made: a C module stands in.
    SF_MODULE_CONTEXT *py = module(SF_LANG_C, "py");
    ASSERT_NE(nullptr, py);
    // Must be set before addRevision, which takes the block size and the dictionary's language
    // from it.
    py->language = SF_LANG_PYTHON;
    addRevision(py, kRev1, 1);
    char calc[] = "calc";
    SFSym_h t = sfSymCreate(g_, py, 0, calc);
    ASSERT_NE(nullptr, t);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(SF_TYPE_UNKNOWN, sfSymGetType(t, i));
        EXPECT_EQ(1, sfSymIsMissing(t, i));
    }
    // The same store answers -2 in a C table, where this slot is declared a string. Here the slot
    // takes its type from the value, and an int is kept as BIGINT.
    EXPECT_EQ(0, sfSymSetInt(t, 2, 1));
    EXPECT_EQ(SF_TYPE_BIGINT, sfSymGetType(t, 2));
    sfSymDestroy(t);
    SF_MODULE_CONTEXT *vx4 = module(SF_LANG_VX4, "vx4");
    addRevision(vx4, kRev1, 1);
    EXPECT_EQ(nullptr, sfSymCreate(g_, vx4, 0, calc));
    EXPECT_TRUE(ready(0));
    EXPECT_TRUE(ready(1));
}

TEST_F(SymService, TheWorkerGoesBackOnceAndOnlyWhenTheTableBorrowedIt) {
    SF_MODULE_CONTEXT *m = module(SF_LANG_C, "c");
    addRevision(m, kRev1, 1);
    char calc[] = "calc";
    SFSym_h t1 = sfSymCreate(g_, m, 0, calc);
    SFSym_h t2 = sfSymCreate(g_, m, 0, calc);
    ASSERT_NE(nullptr, t1);
    ASSERT_NE(nullptr, t2);
    // Read while t2 still holds its worker; the checks below follow this worker, not the table.
    int32_t w2 = sfsym::table(t2)->threadNdx;
    EXPECT_FALSE(ready(w2));
    sfSymReturnTransactionThread(t2);
    sfSymReturnTransactionThread(t2);
    EXPECT_TRUE(ready(w2));
    // t1 still holds the other worker, so w2 is the only one that can be borrowed.
    SFSym_h t3 = sfSymCreate(g_, m, 0, calc);  // takes that worker again
    ASSERT_NE(nullptr, t3);
    EXPECT_EQ(w2, sfsym::table(t3)->threadNdx);
    EXPECT_FALSE(ready(w2));
    sfSymDestroy(t2);  // gave its worker back already: t3 keeps it
    EXPECT_FALSE(ready(w2));
    // Without a worker, an execution borrows one for itself.
    sfSymReturnTransactionThread(t3);
    SF_ENV_INT *env = nullptr;
    int32_t worker = -1;
    uint8_t here = 0;
    ASSERT_EQ(QZ_OK, sfSymGetThreadInfo(t3, &env, &worker, nullptr, &here));
    // 1 says the worker was borrowed by this call, so the caller has to return it, as is done
    // below. A table that already has its worker answers 0.
    EXPECT_EQ(1, here);
    EXPECT_EQ(t3, env->argTable);
    EXPECT_FALSE(ready(worker));
    sfReturnTransactionThread(g_, worker);
    sfSymDestroy(t3);
    sfSymDestroy(t1);
    EXPECT_TRUE(ready(0));
    EXPECT_TRUE(ready(1));
    // A table on the caller's worker leaves it to the caller.
    ASSERT_EQ(0, sfBorrowTransactionThread(g_));
    SFSym_h lent = _sfSymCreate(g_, m, 0, calc, 0);
    ASSERT_NE(nullptr, lent);
    sfSymReturnTransactionThread(lent);
    sfSymDestroy(lent);
    EXPECT_FALSE(ready(0));
    sfReturnTransactionThread(g_, 0);
    // One past the last worker: with two, the valid numbers are 0 and 1.
    EXPECT_EQ(nullptr, _sfSymCreate(g_, m, 0, calc, g_->workerCount));
}

TEST(SymVtbl, TheLastThreeSlotsAreTheTableOperations) {
    KIVPythonVtbl v{};
    sfSymInitKIVPythonVtbl(&v);
    EXPECT_EQ(reinterpret_cast<void *>(&_sfSymCreate), v._sfSymCreate);
    EXPECT_EQ(reinterpret_cast<void *>(&sfSymCreate), v.sfSymCreate);
    EXPECT_EQ(reinterpret_cast<void *>(&sfSymDestroy), v.sfSymDestroy);
    // The table was zeroed above, so null here shows that the call leaves the slots of other
    // operations alone.
    EXPECT_EQ(nullptr, v.sfExecute);
    // A null table is accepted and does nothing.
    sfSymInitKIVPythonVtbl(nullptr);
}

}  // namespace
