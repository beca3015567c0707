// Workers: borrowing and returning, the worker loop's choice of event,
// recovery around a compile, interrupts, and a shutdown that outlives a
// stuck worker.
#include "svc_test.h"

#include <sf_cmodule.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace svct;

namespace {

// A gate that a worker routine stops at until the test opens it.
struct Gate {
    // Guards both flags. They are latched states rather than pulses, so a side that arrives late
    // still sees what happened and does not block.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;

    // Sets entered before it sleeps, and wait() gives up the mutex, so waitEntered() and release()
    // can run meanwhile. If open is already set, the predicate holds at once and the caller passes
    // straight through.
    void enterAndWait() {
        std::unique_lock<std::mutex> l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
    // Wakes nobody, so it may run only while no routine stands at the gate. SetUp calls it before
    // a service exists.
    void reset() {
        std::lock_guard<std::mutex> l(m);
        entered = open = false;
    }
};

// The routines are plain function pointers with no argument for test data, so the gate and the
// recorded values live at file scope.
Gate g_gate;
std::atomic<int> g_compiles{0};
std::atomic<int> g_executions{0};
// Starts at -2 because -1 is a real answer of sfGetThreadIndex, the one for a thread that is no
// worker. A -2 therefore means that no routine has run.
std::atomic<int> g_seenIndex{-2};
std::atomic<SF_ENV_INT *> g_seenEnv{nullptr};
std::atomic<int> g_seenInterrupted{-1};
SF_GCB *g_service = nullptr;

// Returns a status unlike the 0x1234 of the execute routines, so the status on the done event
// tells which routine the worker chose.
QZStatus countingCompile(SF_ENV_INT *) {
    g_compiles.fetch_add(1);
    return 0x4321;
}

QZStatus faultingCompile(SF_ENV_INT *env) {
    if (env->publishOptions == 1) __builtin_trap();  // an illegal instruction
    return 0x4321;
}

// Index and environment are stored before the gate, so a test may read them once waitEntered()
// returns. The interrupt flag is read after the gate, so it shows an interrupt sent while the
// worker was held there.
QZStatus gatedExecute(SF_ENV_INT *env, SF_MODULE_CONTEXT *, int32_t, const char *, void *) {
    g_executions.fetch_add(1);
    QZHandle *h = env->gcb->qzPtr;
    QZThread *self = h->qzThreadSelf(h);
    g_seenIndex.store(sfGetThreadIndex(env->gcb));
    g_seenEnv.store(sfGetSfeByThreadHandle(env->gcb, self));
    g_gate.enterAndWait();
    g_seenInterrupted.store(self->qzThreadIsInterrupted(self) ? 1 : 0);
    return 0x1234;
}

QZStatus quickExecute(SF_ENV_INT *env, SF_MODULE_CONTEXT *, int32_t, const char *, void *) {
    g_executions.fetch_add(1);
    g_seenIndex.store(sfGetThreadIndex(env->gcb));
    return 0x1234;
}

// A C revision as a compile leaves it: numbered, linked, one entry point
// named entry, and its bookkeeping record.
SF_C_REVISION *addCRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *entry) {
    auto *r = static_cast<SF_C_REVISION *>(g->Pool->qzmAlloc(g->Pool, sizeof(SF_C_REVISION), QZ_ALLOC_ZERO));
    // Numbers are handed out by pre-increment: the first revision of a fresh module gets 1, the
    // number the interrupt tests put in env->revision.
    r->head.number = ++m->lastRevision;
    r->head.moduleCtx = m;
    r->head.dictionary.language = SF_LANG_C;
    r->cEntryCount = 1;
    // The single entry sits inside the revision itself, so no second block is needed, but the
    // revision must stay at its address because cEntries points into it.
    r->cEntries = r->inlineEntries;
    r->inlineEntries[0].name = sfAllocAndCopyString(g->Pool, entry);
    // Links at the head, which leaves the newest revision first in the list.
    r->head.next = m->revisions;
    m->revisions = &r->head;
    m->numRevisions++;
    EXPECT_EQ(sfAddRevAtomics(g, m, r->head.number, 0), QZ_OK);
    return r;
}

// Polls without blocking and leaves the event as it was; the status it receives is dropped.
bool posted(QZEvent *e) {
    QZStatus st = 0;
    return e->qzEventTest(e, &st) != 0;
}

// Blocks until the worker posts its done event, then takes the status and resets the event, in
// that order. Without the reset, the next waitDone() on this worker would return at once with the
// old status.
QZStatus waitDone(WorkerSlot *w) {
    QZEvent *done = w->doneEvent;
    qzWait(nullptr, 1, &done, nullptr, 0, 0);
    QZStatus st = 0;
    done->qzEventTest(done, &st);
    done->qzEventReset(done);
    return st;
}

class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        g_gate.reset();
        g_compiles = 0;
        g_executions = 0;
        g_seenIndex = -2;
        g_seenEnv = nullptr;
        g_seenInterrupted = -1;
        // Defaults for every test. A test that needs other routines replaces them before
        // startWith(), so they are in place before the workers exist.
        qzsfSetWorkerRoutines(countingCompile, quickExecute);
    }
    void TearDown() override {
        // g_ is null when the start failed or when the test has already shut the service down
        // itself.
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
        // Comes after the shutdown, so that the routines are not taken away while workers can
        // still call them.
        qzsfSetWorkerRoutines(nullptr, nullptr);
    }
    SF_GCB *startWith(int32_t workers, int32_t grace = 300) {
        StartArgs a;
        a.workers = workers;
        a.grace = grace;
        g_ = start(k_.get(), a);
        g_service = g_;
        return g_;
    }
    // Borrows every worker by index once and gives them back, so that every
    // worker has reached its loop.
    void settle() {
        // All workers are held before the first is given back, so each index has to be reached in
        // turn. A failed ASSERT leaves only settle(), not the calling test.
        for (int32_t i = 0; i < g_->workerCount; ++i) ASSERT_EQ(sfBorrowThread(g_, i), i);
        for (int32_t i = 0; i < g_->workerCount; ++i) sfReturnTransactionThread(g_, i);
    }
    HostKernel k_;
    SF_GCB *g_ = nullptr;
};

}  // namespace

TEST_F(Workers, WithEveryWorkerBorrowedTheNextBorrowerWaitsForAReturn) {
    ASSERT_NE(startWith(3), nullptr);
    settle();
    EXPECT_EQ(sfBorrowTransactionThread(g_), 0);
    EXPECT_EQ(sfBorrowTransactionThread(g_), 1);
    EXPECT_EQ(sfBorrowTransactionThread(g_), 2);
    // Again -2 rather than -1, since -1 is what a refused borrow returns.
    std::atomic<int> got{-2};
    std::thread waiter([&] { got = sfBorrowTransactionThread(g_); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got.load(), -2);  // still waiting
    // Worker 1 is the only idle one now, so the waiter must come back with 1. The sleep above only
    // gives it time to block; a slow thread cannot make the check fail.
    EXPECT_EQ(sfReturnTransactionThread(g_, 1), QZ_OK);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    for (int i = 0; i < 3; ++i) sfReturnTransactionThread(g_, i);
}

TEST_F(Workers, AnyWorkerMeansTheLowestIdleOne) {
    ASSERT_NE(startWith(3), nullptr);
    settle();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sfBorrowTransactionThread(g_), i);
    // Returned as 2, then 0. Handing workers out in order of return would give 2 first, while the
    // expected order is 0, then 2.
    sfReturnTransactionThread(g_, 2);
    sfReturnTransactionThread(g_, 0);
    EXPECT_EQ(sfBorrowTransactionThread(g_), 0);
    EXPECT_EQ(sfBorrowTransactionThread(g_), 2);
    // With three workers the valid indexes are 0 to 2. Index 3 is refused with -1 instead of
    // waiting.
    EXPECT_EQ(sfBorrowThread(g_, g_->workerCount), -1);
    for (int i = 0; i < 3; ++i) sfReturnTransactionThread(g_, i);
}

TEST_F(Workers, ARequestRunsOnItsWorkerAndThreadLookupsFindIt) {
    ASSERT_NE(startWith(2), nullptr);
    settle();
    ASSERT_EQ(sfBorrowTransactionThread(g_), 0);
    ASSERT_EQ(sfBorrowTransactionThread(g_), 1);
    // Uses worker 1 rather than 0, so the index the routine records cannot be mistaken for a zero
    // default.
    WorkerSlot *w = &g_->workers[1];
    w->workEvent->qzEventPost(w->workEvent, 0);
    EXPECT_EQ(waitDone(w), 0x1234u);
    EXPECT_EQ(w->env->status, 0x1234u);
    EXPECT_EQ(g_seenIndex.load(), 1);
    // Compile and execute requests report through the same done event, so this wait works only
    // because waitDone() reset it after the first request.
    w->compileEvent->qzEventPost(w->compileEvent, 0);
    EXPECT_EQ(waitDone(w), 0x4321u);
    EXPECT_EQ(g_compiles.load(), 1);
    // The host thread is no worker.
    EXPECT_EQ(sfGetThreadIndex(g_), -1);
    EXPECT_EQ(sfGetCurrentCTX(g_), nullptr);
    EXPECT_EQ(sfGetSfeByThreadHandle(g_, nullptr), nullptr);
    sfReturnTransactionThread(g_, 0);
    sfReturnTransactionThread(g_, 1);
}

TEST_F(Workers, TermPostedWithCompileEndsTheWorkerWithoutCompiling) {
    qzsfSetWorkerRoutines(countingCompile, gatedExecute);
    ASSERT_NE(startWith(2), nullptr);
    settle();
    // This worker is not given back, as it ends during the test. The shutdown in TearDown must
    // still return QZ_OK with one worker gone.
    ASSERT_EQ(sfBorrowThread(g_, 0), 0);
    WorkerSlot *w = &g_->workers[0];
    w->workEvent->qzEventPost(w->workEvent, 0);
    g_gate.waitEntered();
    EXPECT_EQ(g_seenIndex.load(), 0);
    EXPECT_EQ(g_seenEnv.load(), w->env);
    // Both are posted before the worker looks again.
    w->termEvent->qzEventPost(w->termEvent, 0);
    w->compileEvent->qzEventPost(w->compileEvent, 0);
    g_gate.release();
    // The request in progress completes first and reports its own status. waitDone() also resets
    // the event, so a done event found posted further down could only come from a second request.
    EXPECT_EQ(waitDone(w), 0x1234u);
    QZEvent *exitEvent = w->exitEvent;
    qzWait(nullptr, 1, &exitEvent, nullptr, 0, 0);
    EXPECT_EQ(g_compiles.load(), 0);
    EXPECT_EQ(g_executions.load(), 1);
    EXPECT_FALSE(posted(w->doneEvent));
    // No worker is left to consume this post, so the test clears it before the shutdown.
    w->compileEvent->qzEventReset(w->compileEvent);
}

TEST_F(Workers, AFaultInACompileBecomesItsStatusAndTheWorkerGoesOn) {
    qzsfSetWorkerRoutines(faultingCompile, quickExecute);
    // With a single worker, the second compile has to run on the very thread that took the fault.
    ASSERT_NE(startWith(1), nullptr);
    settle();
    ASSERT_EQ(sfBorrowTransactionThread(g_), 0);
    WorkerSlot *w = &g_->workers[0];
    // Makes faultingCompile trap; the 0 set further down lets the same routine return normally.
    w->env->publishOptions = 1;
    w->compileEvent->qzEventPost(w->compileEvent, 0);
    EXPECT_EQ(waitDone(w), SF_E_COMPILE_EXCEPTION);
    w->env->publishOptions = 0;
    w->compileEvent->qzEventPost(w->compileEvent, 0);
    EXPECT_EQ(waitDone(w), 0x4321u);
    sfReturnTransactionThread(g_, 0);
}

TEST_F(Workers, AnInterruptReachesOnlyTheWorkersRunningThatEntryPoint) {
    qzsfSetWorkerRoutines(countingCompile, gatedExecute);
    ASSERT_NE(startWith(1), nullptr);
    settle();
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    SF_C_REVISION *rev = addCRevision(g_, m, "f");
    ASSERT_EQ(sfBorrowTransactionThread(g_), 0);
    WorkerSlot *w = &g_->workers[0];
    // The request is described in the environment before the work event is posted, so the
    // interrupt finds module, revision and name already filled in.
    w->env->moduleCtx = m;
    w->env->revision = 1;
    // What a worker shows while it runs entry point f of revision 1: the
    // revision's own copy of the name.
    w->env->entryName = rev->cEntries[0].name;
    w->workEvent->qzEventPost(w->workEvent, 0);
    g_gate.waitEntered();
    // A wrong name and a wrong revision each return QZ_OK but leave the worker alone: finding
    // nobody to interrupt is no error.
    EXPECT_EQ(sfInterruptRequest(g_, m, 1, "g"), QZ_OK);
    EXPECT_EQ(sfInterruptRequest(g_, m, 2, "f"), QZ_OK);
    EXPECT_FALSE(w->thread->qzThreadIsInterrupted(w->thread));
    EXPECT_EQ(sfInterruptRequest(g_, m, 1, "f"), QZ_OK);
    EXPECT_TRUE(w->thread->qzThreadIsInterrupted(w->thread));
    g_gate.release();
    EXPECT_EQ(waitDone(w), 0x1234u);
    EXPECT_EQ(g_seenInterrupted.load(), 1);
    // The interrupt stays set on the thread after it has been read, so it is cleared before the
    // worker goes back to the idle ones.
    w->thread->qzThreadClearInterrupt(w->thread);
    w->env->moduleCtx = nullptr;
    w->env->entryName = nullptr;
    sfReturnTransactionThread(g_, 0);
}

TEST_F(Workers, AnInterruptNeverReadsTheNameOfATableBeingDestroyed) {
    ASSERT_NE(startWith(1), nullptr);
    settle();
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "u");
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_C, "m", 0);
    ASSERT_NE(m, nullptr);
    addCRevision(g_, m, "f");
    ASSERT_EQ(sfBorrowTransactionThread(g_), 0);
    WorkerSlot *w = &g_->workers[0];
    // The request's name belongs to its table, whose host destroys it while
    // the interrupt looks: the interrupt must not read it (the address
    // sanitizer reports a read of the freed name).
    char *tableName = static_cast<char *>(std::malloc(2));
    tableName[0] = 'f';
    tableName[1] = '\0';
    // No work is posted here. The idle worker's environment is filled in by hand to look like a
    // running request whose name has the right text but is not the revision's own copy.
    w->env->moduleCtx = m;
    w->env->revision = 1;
    w->env->entryName = tableName;
    std::free(tableName);
    EXPECT_EQ(sfInterruptRequest(g_, m, 1, "f"), QZ_OK);
    // Repeats the check with revision 0; this call too must leave the freed name unread and the
    // worker uninterrupted.
    EXPECT_EQ(sfInterruptRequest(g_, m, 0, "f"), QZ_OK);
    EXPECT_FALSE(w->thread->qzThreadIsInterrupted(w->thread));
    w->thread->qzThreadClearInterrupt(w->thread);
    w->env->moduleCtx = nullptr;
    w->env->revision = -1;
    w->env->entryName = nullptr;
    sfReturnTransactionThread(g_, 0);
}

TEST_F(Workers, AWorkerStuckPastTheGracePeriodIsReportedAndOutlivesTheShutdown) {
    qzsfSetWorkerRoutines(countingCompile, gatedExecute);
    uint64_t base = qzmkLiveObjects();
    // A grace of 5 lets the shutdown give up soon; the fixture's default of 300 would hold the
    // test up.
    ASSERT_NE(startWith(2, 5), nullptr);
    settle();
    ASSERT_EQ(sfBorrowThread(g_, 1), 1);
    WorkerSlot *w = &g_->workers[1];
    // Copied out now because the slot is reached through g_, which the test does not use after the
    // shutdown.
    SF_ENV_INT *env = w->env;
    QZEvent *doneEvent = w->doneEvent;
    QZEvent *exitEvent = w->exitEvent;
    w->workEvent->qzEventPost(w->workEvent, 0);
    g_gate.waitEntered();
    {
        LogCapture log;
        // Rendered before the shutdown, while the service passed to it is still up.
        std::string expected = rendered(g_, SF_W_WORKERS_STUCK, int64_t{5});
        EXPECT_EQ(sfShutdown(g_), SF_W_WORKERS_STUCK);
        EXPECT_TRUE(contains(log.text(), expected)) << log.text();
    }
    // Keeps TearDown from shutting the same service down a second time.
    g_ = nullptr;
    // What the worker uses is still there: it finishes its request and ends.
    g_gate.release();
    qzWait(nullptr, 1, &doneEvent, nullptr, 0, 0);
    qzWait(nullptr, 1, &exitEvent, nullptr, 0, 0);
    EXPECT_EQ(env->status, 0x1234u);

    // The next start finishes the old service's teardown.
    SF_GCB *next = startWith(1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(sfShutdown(next), QZ_OK);
    g_ = nullptr;
    // Equal counts show that both services are gone, including what the stuck worker kept alive.
    // The new service must be shut down first or its own objects would be counted.
    EXPECT_EQ(qzmkLiveObjects(), base);
}
