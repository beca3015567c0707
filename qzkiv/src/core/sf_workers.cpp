// Worker threads: the worker loop, borrowing and returning a worker, and the
// lookups between kernel threads, worker indexes and environments.
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "core/sf_handoff.h"
#include "core/sf_worker_loss.h"
#include "core/sf_roads.h"
#include "args/sfsym_internal.h"

#include <qzed_exec.h>
#include <sf_cmodule.h>

#include <atomic>

namespace {
const char kSfSource[] = "qzsfUtils";

// Routines that tests put in place of the worker's compile and execute; null
// (the shipped state) runs the service's own, called directly.
SfCompileRoutine g_compileHook = nullptr;
SfExecRoutine g_executeHook = nullptr;
SfRevisionTeardown g_teardown[3] = {nullptr, nullptr, nullptr};

using sf::posted;

// The compile of one request under the guard: a kernel exception becomes
// SF_E_COMPILE_EXCEPTION and the worker goes on. The status is always set,
// so Done never carries an earlier request's.
void guardedCompile(SF_ENV_INT *env, QZThread *self, QZJnl *cgJnl) {
    auto compile = [env]() -> QZStatus { return sf::runCompile(env); };
    bool excepted = false;
    env->status = sf::guarded(
        sf::unwindGuard(self, cgJnl, U"Exception encountered during compile phase.", SF_E_COMPILE_EXCEPTION), compile,
        &excepted);
    if (excepted) SF_LOG(env->gcb, LogLevel_Error, SF_E_TEXT, U"Unexpected exception during compilation.");
}

// The borrower of a worker: a number of the calling thread's own, made on
// its first borrow. The holder of a worker is kept in its environment, so a
// thread can tell that every worker it could wait for is its own.
std::atomic<uint32_t> g_lastBorrower{0};
thread_local uint32_t t_borrower = 0;

uint32_t borrowerOfThisThread() {
    while (t_borrower == 0) t_borrower = g_lastBorrower.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_borrower;
}

// Under exeLock: the worker was just taken by this borrower.
int32_t take(SF_GCB *g, int32_t index, uint32_t borrower) {
    QZEvent *ready = g->readyEvents[index];
    ready->qzEventReset(ready);
    __atomic_store_n(&g->workers[index].env->borrower, borrower, __ATOMIC_RELAXED);
    g->exeLock->qzLockRelease(g->exeLock);
    return index;
}

// Under exeLock: a worker that is not idle and that the caller holds comes
// back only when the caller gives it back; a worker that is the caller comes
// back only when the caller's own request ends.
bool heldBy(SF_GCB *g, int32_t index, uint32_t borrower, QZThread *self) {
    if (posted(g->readyEvents[index])) return false;
    const WorkerSlot &w = g->workers[index];
    return __atomic_load_n(&w.env->borrower, __ATOMIC_RELAXED) == borrower || (self && w.thread == self);
}

int32_t refuseHeld(SF_GCB *g, QZStatus *why) {
    g->exeLock->qzLockRelease(g->exeLock);
    SF_LOG(g, LogLevel_Error, SF_E_WORKERS_HELD);
    if (why) *why = SF_E_WORKERS_HELD;
    return -1;
}

struct BorrowBlock {
    SF_GCB *g;
    QZStatus *why;
};

uint64_t threadedBorrow(void *arg) {
    BorrowBlock *b = static_cast<BorrowBlock *>(arg);
    return static_cast<uint64_t>(static_cast<int64_t>(sf::borrowWorker(b->g, -1, b->why)));
}

uint64_t threadedReturn(void *arg) {
    SFInterruptBlock *b = static_cast<SFInterruptBlock *>(arg);
    sfReturnThread(b->gcb, b->index);
    return 0;
}
}  // namespace

namespace sf {
QZStatus runCompile(SF_ENV_INT *env) {
    SfCompileRoutine hook = __atomic_load_n(&g_compileHook, __ATOMIC_ACQUIRE);
    if (__builtin_expect(hook != nullptr, 0)) return hook(env);
    return compileDispatch(env);
}

QZStatus runExecute(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entry, void *table) {
    SfExecRoutine hook = __atomic_load_n(&g_executeHook, __ATOMIC_ACQUIRE);
    if (__builtin_expect(hook != nullptr, 0)) return hook(env, m, revision, entry, table);
    return execRoutineName(env, m, revision, entry, table);
}

int32_t borrowWorker(SF_GCB *g, int32_t index, QZStatus *why) {
    if (why) *why = SF_E_NO_WORKER;
    if (!g || index >= g->workerCount || index < -1) return -1;
    if (g->exeLock->qzLockAcquire(g->exeLock, 1, 1) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_NO_WORKER);
        return -1;
    }
    uint32_t me = borrowerOfThisThread();
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (index >= 0) {
        if (heldBy(g, index, me, self)) return refuseHeld(g, why);
        QZEvent *ready = g->readyEvents[index];
        qzWait(nullptr, 1, &ready, nullptr, 0, 0);
        return take(g, index, me);
    }
    for (;;) {
        bool another = false;  // a worker that someone else will give back
        for (int32_t i = 0; i < g->workerCount; ++i) {
            if (posted(g->readyEvents[i])) return take(g, i, me);
            if (!heldBy(g, i, me, self)) another = true;
        }
        if (!another) return refuseHeld(g, why);
        qzWait(nullptr, static_cast<uint64_t>(g->workerCount), g->readyEvents, nullptr, 0, 0);
    }
}

int32_t borrowAnyWorker(SF_GCB *g, QZStatus *why) {
    if (why) *why = SF_E_NO_WORKER;
    if (!g) return -1;
    BorrowBlock block{g, why};
    uint64_t result = static_cast<uint64_t>(-1);
    if (g->qzPtr->qzRunOnQZThread(g->qzPtr, threadedBorrow, &block, &result) != QZ_OK) return -1;
    return static_cast<int32_t>(static_cast<int64_t>(result));
}

QZStatus runRevisionTeardown(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_REVISION *r) {
    int32_t language = m->language;
    if (language >= 0 && language < 3) {
        SfRevisionTeardown t = __atomic_load_n(&g_teardown[language], __ATOMIC_ACQUIRE);
        if (t) return t(g, m, r);
    }
    if (language == SF_LANG_C) return sfTeardownCRevision(g, m, r);
    if (language == SF_LANG_VX4) return sfTeardownVX4Revision(g, m, r);
    g->Pool->qzmRelease(g->Pool, r);
    return language == SF_LANG_PYTHON ? SF_E_MISSING_ARG : QZ_OK;
}
}  // namespace sf

extern "C" {

SF_EXPORT void qzsfSetWorkerRoutines(SfCompileRoutine compile, SfExecRoutine execute) {
    __atomic_store_n(&g_compileHook, compile, __ATOMIC_RELEASE);
    __atomic_store_n(&g_executeHook, execute, __ATOMIC_RELEASE);
}

SF_EXPORT void qzsfSetRevisionTeardown(int32_t language, SfRevisionTeardown teardown) {
    if (language >= 0 && language < 3) __atomic_store_n(&g_teardown[language], teardown, __ATOMIC_RELEASE);
}

uint64_t sfWorkerLoop(WorkerSlot *w, bool announce) {
    SF_ENV_INT *env = w->env;
    SF_GCB *g = env->gcb;
    QZJnl *cgJnl = g->cgJnl;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    // The stack floor that generated code checks its frames against is read
    // now, not on this worker's first call (reading it may allocate).
    qzed_stackfloor();
    // A thread that takes over from one a fault parked mid-request starts idle.
    sf::endRun(env);
    if (announce) w->readyEvent->qzEventPost(w->readyEvent, 0);
    for (;;) {
        QZEvent *events[3] = {w->workEvent, w->termEvent, w->compileEvent};
        qzWait(self, 3, events, nullptr, 0, 0);
        if (posted(w->termEvent)) break;
        if (posted(w->compileEvent)) {
            // The compiler and the program's initialisation ask the thread's
            // attention: an interrupt of the last execution must not end them.
            sf::settleInterrupts(env, self);
            guardedCompile(env, self, cgJnl);
            w->compileEvent->qzEventReset(w->compileEvent);
            w->doneEvent->qzEventPost(w->doneEvent, env->status);
        } else if (posted(w->workEvent)) {
            // Only a posted Work event runs a request: a wake for any other
            // reason must not post a Done that nobody asked for.
            // The table's lines are fetched ahead of the request's first touch.
            if (env->argTable) sfsym::prefetchSlots(static_cast<const SFSymTable *>(env->argTable));
            sf::beginRun(env);
            env->status = sf::runExecute(env, env->moduleCtx, env->revision, env->entryName, env->argTable);
            sf::endRun(env);
            w->workEvent->qzEventReset(w->workEvent);
            w->doneEvent->qzEventPost(w->doneEvent, env->status);
        }
    }
    self->qzThreadExit(self, 0);
    return 0;
}

SF_EXPORT uint64_t threadMain(void *arg) { return sfWorkerLoop(static_cast<WorkerSlot *>(arg), true); }

SF_EXPORT int32_t sfBorrowThread(SF_GCB *g, int32_t index) { return sf::borrowWorker(g, index, nullptr); }

SF_EXPORT QZStatus sfReturnThread(SF_GCB *g, int32_t index) {
    if (!g || index < 0 || index >= g->workerCount) return QZ_E_INVALID;
    return g->readyEvents[index]->qzEventPost(g->readyEvents[index], 0);
}

SF_EXPORT int32_t sfBorrowTransactionThread(SF_GCB *g) { return sf::borrowAnyWorker(g, nullptr); }

SF_EXPORT QZStatus sfReturnTransactionThread(SF_GCB *g, int32_t index) {
    if (!g) return QZ_E_INVALID;
    SFInterruptBlock block{g, index};
    uint64_t result = 0;
    return g->qzPtr->qzRunOnQZThread(g->qzPtr, threadedReturn, &block, &result);
}

SF_EXPORT int32_t sfGetThreadIndex(SF_GCB *g) {
    if (!g || !g->workers) return -1;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (!self) return -1;
    for (int32_t i = 0; i < g->workerCount; ++i)
        if (g->workers[i].thread == self) return i;
    return -1;
}

SF_EXPORT SF_ENV_INT *sfGetSfeByThreadHandle(SF_GCB *g, QZThread *thread) {
    if (!g || !g->workers || !thread) return nullptr;
    for (int32_t i = 0; i < g->workerCount; ++i)
        if (g->workers[i].thread == thread) return g->workers[i].env;
    return nullptr;
}

SF_EXPORT QZStatus sfExecOnCurrentQZThread(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision,
                                           const char *entryName, void *table) {
    return sf::runExecute(env, m, revision, entryName, table);
}

SF_EXPORT QZStatus sfResetTransactionPool(QZPool *pool, uint64_t a, uint64_t b) {
    return pool ? pool->qzmPoolReset(pool, a, b) : QZ_E_INVALID;
}

}  // extern "C"
