// User and module contexts, reference counts and delete-pending marks, and
// the collector's passes.
#include "svc_test.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace svct;

namespace {

// The callbacks below are plain functions with no pointer to the fixture, so they report through
// these globals. SetUp empties the list and zeroes the counter, which makes the totals asserted in
// a test its own.
std::mutex g_orderLock;
std::vector<std::string> g_cleanups;
std::atomic<int> g_teardowns{0};

// Reads pData as a NUL-terminated name, so a test must put a string there. The text is copied into
// the list, whose order is the order in which the cleanups ran.
void recordCleanup(SF_USER_EXT *ext) {
    std::lock_guard<std::mutex> l(g_orderLock);
    g_cleanups.push_back(static_cast<const char *>(ext->pData));
}

// Takes the place of the C teardown while a test runs. It must release r itself, because
// addRevision took that block from the same pool.
QZStatus countingTeardown(SF_GCB *g, SF_MODULE_CONTEXT *, SF_REVISION *r) {
    g_teardowns.fetch_add(1);
    g->Pool->qzmRelease(g->Pool, r);
    return QZ_OK;
}

char *poolText(SF_GCB *g, const char *text) { return sfAllocAndCopyString(g->Pool, text); }

// A revision as a compile would leave it: numbered, linked newest first,
// with a dictionary of one entry point, and its bookkeeping record.
SF_REVISION *addRevision(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    auto *r = static_cast<SF_REVISION *>(g->Pool->qzmAlloc(g->Pool, sizeof(SF_REVISION), QZ_ALLOC_ZERO));
    // The increment comes first, so the first revision is number 1. That leaves 0 free to mean the
    // newest revision in calls such as sfRevIncRefCount.
    r->number = ++m->lastRevision;
    r->moduleCtx = m;
    // Nothing in this helper compiles the text, so its empty parameter list need not agree with
    // the input x described below.
    r->source = poolText(g, "int f(void) { return 1; }");
    r->publishTag = poolText(g, "tag");
    r->dictionary.numMethods = 1;
    r->dictionary.methods = static_cast<SF_METHOD *>(g->Pool->qzmAlloc(g->Pool, sizeof(SF_METHOD), QZ_ALLOC_ZERO));
    r->dictionary.methods[0].name = poolText(g, "f");
    // Must match the length of the args array allocated next, which is one element.
    r->dictionary.methods[0].numInputs = 1;
    r->dictionary.methods[0].args =
        static_cast<SF_METHOD_ARG *>(g->Pool->qzmAlloc(g->Pool, sizeof(SF_METHOD_ARG), QZ_ALLOC_ZERO));
    r->dictionary.methods[0].args[0].name = poolText(g, "x");
    // The old head is linked behind r before r becomes the head. After two calls the list reads 2,
    // then 1.
    r->next = m->revisions;
    m->revisions = r;
    m->numRevisions++;
    // Reference count, hits, latency and mark time live in this separate record, found by module
    // and number, not in the revision. EXPECT is used because an ASSERT macro needs a function
    // returning void.
    EXPECT_EQ(sfAddRevAtomics(g, m, r->number, 0), QZ_OK);
    return r;
}

// Dereferences its argument unchecked. Pass it a find result only while the record must still
// exist, since the find calls return null once the collector has removed it.
double markTime(SFAtomics *r) { return r->delPendingTime; }

// Compares addresses and never reads through r, so a test can ask about a revision that has
// already been freed. The module itself must still be there.
bool listed(SF_MODULE_CONTEXT *m, SF_REVISION *r) {
    for (SF_REVISION *x = m->revisions; x; x = x->next)
        if (x == r) return true;
    return false;
}

class Contexts : public ::testing::Test {
protected:
    void SetUp() override {
        g_cleanups.clear();
        g_teardowns = 0;
        qzsfSetRevisionTeardown(SF_LANG_C, countingTeardown);
        StartArgs a;
        // Collector tests rest on this value: with a mark at t, a pass at t + 4.5 must free
        // nothing and one at t + 5 must free. They hand the pass a made-up time instead of
        // sleeping.
        a.grace = 5;
        g_ = start(k_.get(), a);
        ASSERT_NE(g_, nullptr);
        // Taken after the start, so the service's own kernel objects are in the baseline and only
        // what a test adds shows as a difference.
        base_ = qzmkLiveObjects();
    }
    void TearDown() override {
        // Null when the start failed or when a test has shut the service down itself. Such a test
        // must clear g_, or the service would be shut down twice.
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
        // Comes after the shutdown because the shutdown still tears down remaining revisions, and
        // those calls must reach countingTeardown.
        qzsfSetRevisionTeardown(SF_LANG_C, nullptr);
    }
    // The fixture's members are destroyed after TearDown, so the kernel outlives the service that
    // runs on it.
    HostKernel k_;
    SF_GCB *g_ = nullptr;
    uint64_t base_ = 0;
};

}  // namespace

TEST_F(Contexts, AUserContextCarriesItsIdentityAndTimes) {
    const char name[] = "alice";
    SF_USER_CONTEXT *u = sfNewUserContext(g_, name);
    ASSERT_NE(u, nullptr);
    // A different address shows that the name was copied and the caller's buffer need not live on.
    EXPECT_NE(u->name, name);
    EXPECT_STREQ(u->name, "alice");
    std::string uuid = narrow(u->uuidText, 36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        // The 36 characters are groups of 8, 4, 4, 4 and 12, which puts the dashes at 8, 13, 18
        // and 23. Lower-case hex digits fail the check.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(uuid[i], '-') << uuid;
        else
            EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') || (uuid[i] >= 'A' && uuid[i] <= 'F')) << uuid;
    }
    EXPECT_EQ(u->regCapacity, 32);
    EXPECT_NE(u->pTimeZoneMap, nullptr);
    EXPECT_EQ(u->gcb, g_);
    EXPECT_EQ(sfValidateUserContext(g_, u), QZ_OK);
    SF_USER_CONTEXT unknown{};
    EXPECT_EQ(sfValidateUserContext(g_, &unknown), SF_E_USER_UNKNOWN);
    EXPECT_GT(sfGetUserContextCreationDT(g_, u), 0);
    // The fraction is cut off, not rounded: rounding 1000000.9 would give 1000001.
    u->creationDT = 1000000.9;
    EXPECT_EQ(sfGetUserContextCreationDT(g_, u), 1000000);
    SF_USER_CONTEXT *anonymous = sfcxxNewUserContext(g_, nullptr);
    ASSERT_NE(anonymous, nullptr);
    EXPECT_EQ(anonymous->name, nullptr);
}

TEST_F(Contexts, ModuleNamesAreUniqueInAUserContextWhateverTheirCase) {
    LogCapture log;
    SF_USER_CONTEXT *u1 = sfNewUserContext(g_, "u1");
    SF_USER_CONTEXT *u2 = sfNewUserContext(g_, "u2");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u1, SF_LANG_C, "Mod", 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->owner, u1);
    // The module was created with 3, yet the field must read 1: the argument is stored as a flag,
    // not as passed.
    EXPECT_EQ(m->internalUseOnly, 1);
    EXPECT_NE(m->journal, nullptr);
    EXPECT_EQ(sfGetLanguage(g_, m), SF_LANG_C);
    EXPECT_EQ(sfIsInternalUseOnly(g_, m), 1);
    EXPECT_EQ(sfGetHighestRevision(g_, m), 0);
    // Neither the other language nor the other case makes the name free. The refusal is a null
    // result plus a log message, and the module count stays at 1.
    EXPECT_EQ(sfNewModuleContext(g_, u1, SF_LANG_VX4, "MOD", 0), nullptr);
    EXPECT_TRUE(contains(log.text(), rendered(g_, SF_E_DUPLICATE_MODULE, U"MOD"))) << log.text();
    EXPECT_EQ(u1->numModules, 1);
    // The same name in another user context is no duplicate.
    EXPECT_NE(sfNewModuleContext(g_, u2, SF_LANG_C, "mod", 0), nullptr);
    EXPECT_EQ(sfNewModuleContext(g_, u1, 3, "other", 0), nullptr);
    EXPECT_EQ(u1->numModules, 1);
    // A pending module no longer holds its name.
    EXPECT_EQ(sfDeleteModuleContext(g_, m), QZ_OK);
    SF_MODULE_CONTEXT *again = sfNewModuleContext(g_, u1, SF_LANG_C, "MOD", 0);
    ASSERT_NE(again, nullptr);
    // The pending module stays linked until a collector pass frees it, so it still counts beside
    // the new one.
    EXPECT_EQ(u1->numModules, 2);
    // Unnamed modules never collide.
    EXPECT_NE(sfNewModuleContext(g_, u1, SF_LANG_C, nullptr, 0), nullptr);
    EXPECT_NE(sfNewModuleContext(g_, u1, SF_LANG_C, nullptr, 0), nullptr);
}

TEST_F(Contexts, LookupsCompareNamesExactly) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "Mod", 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sfGetModuleContext(g_, u, "Mod"), m);
    // Unlike the duplicate check, which ignores case, a lookup must match the case exactly.
    EXPECT_EQ(sfcxxGetModuleContext(g_, u, "mod"), nullptr);
    EXPECT_EQ(sfFindMTXByDisplayName(g_, "Mod"), m);
    EXPECT_EQ(sfcxxFindMTXByDisplayName(g_, "MOD"), nullptr);
    EXPECT_STREQ(sfGetModuleContextDisplayName(g_, m), "Mod");
    EXPECT_EQ(sfDeleteModuleContext(g_, m), QZ_OK);
    EXPECT_EQ(sfGetModuleContext(g_, u, "Mod"), nullptr);
    EXPECT_EQ(sfFindMTXByDisplayName(g_, "Mod"), nullptr);
    // m can still be passed here because the delete only marks it. The accessor must treat it as
    // gone all the same.
    EXPECT_EQ(sfGetModuleContextDisplayName(g_, m), nullptr);
    SF_MODULE_CONTEXT unknown{};
    EXPECT_EQ(sfDeleteModuleContext(g_, &unknown), SF_E_MODULE_UNKNOWN);
}

TEST_F(Contexts, TheNameRegistryGrowsByThirtyTwoAndKeepsItsOrder) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    // 33 names are one more than the initial 32 slots, so the registry grows once, to 32 + 32 =
    // 64. The loop below checks that the entries made before the growth survived it.
    for (int i = 0; i < 33; ++i) ASSERT_EQ(sfRegisterModuleName(g_, m, ("n" + std::to_string(i)).c_str()), QZ_OK);
    EXPECT_EQ(u->numRegEntries, 33);
    EXPECT_EQ(u->regCapacity, 64);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(std::string(u->nameRegistry[i].name), "n" + std::to_string(i));
        EXPECT_EQ(u->nameRegistry[i].module, m);
    }
    EXPECT_EQ(sfRegisterModuleName(g_, m, nullptr), SF_E_MISSING_ARG);
    // Registering names must leave no reference behind, since a leftover one would keep the
    // collector from ever freeing the module.
    EXPECT_EQ(sfMTXGetRefCount(g_, m), 0);
    sfDeleteModuleContext(g_, m);
    EXPECT_EQ(sfRegisterModuleName(g_, m, "late"), SF_E_MODULE_UNKNOWN);
}

TEST_F(Contexts, DeletingAUserContextMarksEverythingBeneathItAtOnce) {
    LogCapture log;
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    addRevision(g_, m);
    addRevision(g_, m);
    // Revision 0 asks for the newest, here number 2.
    EXPECT_EQ(sfRevisionExists(g_, m, 0), 1);
    EXPECT_EQ(sfGetHighestRevision(g_, m), 2);
    sfcxxDeleteUserContext(g_, u);
    EXPECT_EQ(sfGetModuleContext(g_, u, "m"), nullptr);
    EXPECT_EQ(sfGetLanguage(g_, m), static_cast<int32_t>(SF_E_MODULE_UNKNOWN));
    EXPECT_EQ(sfRevisionExists(g_, m, 1), 0);
    EXPECT_EQ(sfRevisionExists(g_, m, 2), 0);
    EXPECT_EQ(sfGetRevision(m, 1), nullptr);
    EXPECT_EQ(sfGetModuleContextCreationDT(g_, m), 0);
    EXPECT_EQ(sfNewModuleContext(g_, u, SF_LANG_C, "late", 0), nullptr);
    // The exact comparisons below hold only if one time is used for the whole tree. Reading the
    // clock for each record could give slightly different marks.
    double t = markTime(sfFindCTXAtomics(g_, u));
    EXPECT_EQ(markTime(sfFindMTXAtomics(g_, m)), t);
    EXPECT_EQ(markTime(sfFindRevAtomics(g_, m, 1)), t);
    EXPECT_EQ(markTime(sfFindRevAtomics(g_, m, 2)), t);
    // Nothing is freed by the delete itself.
    EXPECT_NE(sfFindCTXAtomics(g_, u), nullptr);
    log.clear();
    sfDeleteUserContext(g_, u);
    // A repeated delete must not move the mark, or it would start the grace period again.
    EXPECT_EQ(markTime(sfFindCTXAtomics(g_, u)), t);
    if (levelOn(g_->logger, LogLevel_Debug)) {
        EXPECT_TRUE(contains(log.text(), rendered(g_, SF_E_CTX_ALREADY_PENDING, U"u"))) << log.text();
    }
}

TEST_F(Contexts, AParentsMarkMovesItsChildrensMarkForward) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(sfMTXSetDelPending(g_, m), QZ_OK);
    double t1 = markTime(sfFindMTXAtomics(g_, m));
    EXPECT_EQ(sfMTXIsDelPending(g_, m), 1);
    EXPECT_EQ(sfCTXIsDelPending(g_, u), 0);
    ASSERT_EQ(sfCTXSetDelPending(g_, u), QZ_OK);
    double t2 = markTime(sfFindCTXAtomics(g_, u));
    // Not strictly greater, since two marks set in quick succession may read the same clock value.
    EXPECT_GE(t2, t1);
    // The module's earlier mark is replaced, so its grace period now runs from the context's mark.
    EXPECT_EQ(markTime(sfFindMTXAtomics(g_, m)), t2);
    EXPECT_EQ(sfCTXSetDelPending(g_, u), QZ_OK);
    EXPECT_EQ(markTime(sfFindCTXAtomics(g_, u)), t2);
}

TEST_F(Contexts, ReferenceCountsHitsAndLatencies) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    addRevision(g_, m);
    EXPECT_EQ(sfRevIncRefCount(g_, m, 1), 1);
    EXPECT_EQ(sfRevIncRefCount(g_, m, 0), 2);  // 0: the newest
    EXPECT_EQ(sfRevDecRefCount(g_, m, 1, 0.5), 1);
    EXPECT_EQ(sfRevDecRefCount(g_, m, 1, 1.5), 0);
    SFAtomics *r = sfFindRevAtomics(g_, m, 1);
    EXPECT_EQ(r->refCount, 0);
    EXPECT_EQ(r->hitCount, 2);
    EXPECT_EQ(r->latencySum, 2.0);
    // Revisions never made.
    EXPECT_EQ(sfRevIncRefCount(g_, m, 7), -1);
    EXPECT_EQ(sfRevIsDelPending(g_, m, 7), 255);
    EXPECT_EQ(sfRevisionExists(g_, m, 7), 0);
    // Here 0 does not stand for the newest: revision 1 exists, and the call still answers unknown.
    EXPECT_EQ(sfDeleteRevAtomics(g_, m, 0), SF_E_REVISION_UNKNOWN);

    // Executions on several workers release at once: nothing is lost.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                sfRevIncRefCount(g_, m, 1);
                sfRevDecRefCount(g_, m, 1, 0.25);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(r->refCount, 0);
    // 8 threads times 1000 rounds, plus the two pairs above, give 8002.
    EXPECT_EQ(r->hitCount, 8002);
    // The sum is 2 + 2000 = 2002. 0.25 is exact in binary, so the order of the additions cannot
    // change the result and an equality test is allowed.
    EXPECT_EQ(r->latencySum, 2.0 + 8 * 1000 * 0.25);
    EXPECT_EQ(sfCTXIncRefCount(g_, u), 1);
    EXPECT_EQ(sfCTXGetRefCount(g_, u), 1);
    EXPECT_EQ(sfCTXDecRefCount(g_, u), 0);
}

TEST_F(Contexts, ARecordIsDeletableOnlyWhenPendingUnreferencedAndPastItsGrace) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    addRevision(g_, m);
    addRevision(g_, m);
    SFAtomics *r1 = sfFindRevAtomics(g_, m, 1);
    EXPECT_EQ(sfRevCanDelete(g_, r1, 1e12), 0);  // not pending
    ASSERT_EQ(sfRevSetDelPending(g_, m, 1), QZ_OK);
    double t = markTime(r1);
    EXPECT_EQ(sfRevCanDelete(g_, r1, t + 4.999), 0);
    // The limit is inclusive: an age of exactly 5 is enough, 4.999 is not.
    EXPECT_EQ(sfRevCanDelete(g_, r1, t + 5), 1);
    sfRevIncRefCount(g_, m, 1);
    // One reference outweighs any age, even on a record already marked.
    EXPECT_EQ(sfRevCanDelete(g_, r1, t + 1e6), 0);
    sfRevDecRefCount(g_, m, 1, 0);
    // Marking the module marks its revisions too, so all of it may go.
    ASSERT_EQ(sfMTXSetDelPending(g_, m), QZ_OK);
    SFAtomics *mr = sfFindMTXAtomics(g_, m);
    // Revision 2 was never marked on its own, so the answer 1 depends on the module's mark having
    // reached it.
    EXPECT_EQ(sfMTXCanDelete(g_, mr, markTime(mr) + 1e6), 1);  // the cascade marked both
}

TEST_F(Contexts, TheCollectorFreesARevisionOneGracePeriodAfterItsMarkAndNeverWhileReferenced) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    SF_REVISION *r1 = addRevision(g_, m);
    SF_REVISION *r2 = addRevision(g_, m);
    ASSERT_EQ(sfcxxDeleteRevision(g_, m, 1), QZ_OK);
    EXPECT_EQ(sfcxxRevisionExists(g_, m, 1), 0);
    double t = markTime(sfFindRevAtomics(g_, m, 1));
    sfGarbageCollection(g_, t + 4.5);
    EXPECT_TRUE(listed(m, r1));
    EXPECT_EQ(g_teardowns.load(), 0);
    sfGarbageCollection(g_, t + 5);
    EXPECT_FALSE(listed(m, r1));
    EXPECT_EQ(sfFindRevAtomics(g_, m, 1), nullptr);
    EXPECT_EQ(m->numRevisions, 1);
    EXPECT_EQ(g_teardowns.load(), 1);
    // With the revision's record gone, the status names the module as unknown, although the module
    // is still live.
    EXPECT_EQ(sfDeleteRevision(g_, m, 1), SF_E_MODULE_UNKNOWN);

    // Held by a running execution: not freed, however old the mark.
    EXPECT_EQ(sfRevIncRefCount(g_, m, 2), 1);
    // 0 resolves to revision 2, the only one left.
    ASSERT_EQ(sfDeleteRevision(g_, m, 0), QZ_OK);
    double t2 = markTime(sfFindRevAtomics(g_, m, 2));
    sfGarbageCollection(g_, t2 + 1e6);
    EXPECT_TRUE(listed(m, r2));
    sfRevDecRefCount(g_, m, 2, 0.1);
    // This pass gets an earlier time than the one before it and must still free the revision. What
    // changed is the dropped reference.
    sfGarbageCollection(g_, t2 + 5);
    EXPECT_FALSE(listed(m, r2));
    EXPECT_EQ(m->numRevisions, 0);
    EXPECT_EQ(g_teardowns.load(), 2);
    // The module itself is live.
    EXPECT_EQ(sfGetModuleContext(g_, u, "m"), m);
}

TEST_F(Contexts, CleanupsRunOnceModulesBeforeTheirContext) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m1 = sfNewModuleContext(g_, u, SF_LANG_C, "m1", 0);
    SF_MODULE_CONTEXT *m2 = sfNewModuleContext(g_, u, SF_LANG_VX4, "m2", 0);
    ASSERT_TRUE(m1 && m2);
    addRevision(g_, m1);
    u->userExt = SF_USER_EXT{const_cast<char *>("u"), recordCleanup};
    m1->userExt = SF_USER_EXT{const_cast<char *>("m1"), recordCleanup};
    m2->userExt = SF_USER_EXT{const_cast<char *>("m2"), recordCleanup};
    sfDeleteUserContext(g_, u);
    double t = markTime(sfFindCTXAtomics(g_, u));
    sfGarbageCollection(g_, t + 1);
    EXPECT_TRUE(g_cleanups.empty());
    sfGarbageCollection(g_, t + 5);
    ASSERT_EQ(g_cleanups.size(), 3u);
    // Only the context's place is checked. The order of m1 and m2 between themselves is left open.
    EXPECT_EQ(g_cleanups[2], "u");
    EXPECT_EQ(sfFindCTXAtomics(g_, u), nullptr);
    // Only m1 was given a revision, so one teardown is expected for the two modules.
    EXPECT_EQ(g_teardowns.load(), 1);
    EXPECT_EQ(sfShutdown(g_), QZ_OK);
    g_ = nullptr;
    // Shutdown must not run the cleanups again for objects a pass has already freed.
    EXPECT_EQ(g_cleanups.size(), 3u);
}

TEST_F(Contexts, AMarkedModuleIsFreedWholeAndItsContextStays) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    SF_MODULE_CONTEXT *keep = sfNewModuleContext(g_, u, SF_LANG_C, "keep", 0);
    ASSERT_TRUE(m && keep);
    addRevision(g_, m);
    m->userExt = SF_USER_EXT{const_cast<char *>("m"), recordCleanup};
    sfMTXIncRefCount(g_, m);
    ASSERT_EQ(sfDeleteModuleContext(g_, m), QZ_OK);  // referenced: marked all the same
    double t = markTime(sfFindMTXAtomics(g_, m));
    sfGarbageCollection(g_, t + 100);
    EXPECT_TRUE(g_cleanups.empty());
    sfMTXDecRefCount(g_, m);
    // Same time as the pass that freed nothing, so the reference alone was holding the module.
    sfGarbageCollection(g_, t + 100);
    ASSERT_EQ(g_cleanups.size(), 1u);
    EXPECT_EQ(u->numModules, 1);
    EXPECT_EQ(u->modules, keep);
    EXPECT_EQ(g_teardowns.load(), 1);
    EXPECT_EQ(sfGetModuleContext(g_, u, "keep"), keep);
}

TEST_F(Contexts, AContextWithALiveRevisionBelowItIsNotFreed) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    sfDeleteUserContext(g_, u);
    // The helper links the revision straight into the module, getting past the service calls that
    // refuse a pending one. Its record has no mark, and that must hold back the module and the
    // context above it.
    addRevision(g_, m);  // made after the mark: live
    double t = markTime(sfFindCTXAtomics(g_, u));
    sfGarbageCollection(g_, t + 100);
    EXPECT_NE(sfFindCTXAtomics(g_, u), nullptr);
    EXPECT_EQ(m->numRevisions, 1);
    ASSERT_EQ(sfRevSetDelPending(g_, m, 1), QZ_OK);
    // The revision's mark is the latest of the three, so at 5 past it the module and the context
    // are due as well. One pass must free all of them.
    sfGarbageCollection(g_, markTime(sfFindRevAtomics(g_, m, 1)) + 5);
    EXPECT_EQ(sfFindCTXAtomics(g_, u), nullptr);
}

TEST_F(Contexts, StoppingTheCollectorFreesEveryContext) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    addRevision(g_, m);
    sfRevIncRefCount(g_, m, 1);  // even a referenced one
    u->userExt = SF_USER_EXT{const_cast<char *>("u"), recordCleanup};
    m->userExt = SF_USER_EXT{const_cast<char *>("m"), recordCleanup};
    // Nothing here was marked and the revision is referenced, so the shutdown has to free it all
    // without regard to marks, counts or grace.
    EXPECT_EQ(sfShutdown(g_), QZ_OK);
    g_ = nullptr;
    ASSERT_EQ(g_cleanups.size(), 2u);
    EXPECT_EQ(g_cleanups[0], "m");
    EXPECT_EQ(g_cleanups[1], "u");
    EXPECT_EQ(g_teardowns.load(), 1);
}

TEST_F(Contexts, APassLeavesLiveObjectsAndKernelObjectsAlone) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    addRevision(g_, m);
    // The time lies far past any grace period, so only the missing marks keep these objects alive.
    sfGarbageCollection(g_, 1e12);
    EXPECT_EQ(sfGetModuleContext(g_, u, "m"), m);
    EXPECT_EQ(sfRevisionExists(g_, m, 1), 1);
    // Creating the module made its journal; freeing it destroys it again.
    sfDeleteUserContext(g_, u);
    sfGarbageCollection(g_, 1e12);
    // Equal counts mean that the journal, a kernel object, went with its module.
    EXPECT_EQ(qzmkLiveObjects(), base_);
}
