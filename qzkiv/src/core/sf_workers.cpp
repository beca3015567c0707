// Worker threads: the worker loop, borrowing and returning a worker, and the
// lookups between kernel threads, worker indexes and environments.
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "core/sf_worker_loss.h"

#include <sf_cmodule.h>


namespace {
const char kSfSource[] = "qzsfUtils";

// The worker's routines: the compiler of the module's language and the
// execution of an entry point. Tests may put their own in place.
QZStatus defaultCompile(SF_ENV_INT *env) { return sf::compileDispatch(env); }
QZStatus defaultExecute(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entry, void *table) {
    return execRoutineName(env, m, revision, entry, table);
}

SfCompileRoutine g_compile = defaultCompile;
SfExecRoutine g_execute = defaultExecute;
SfRevisionTeardown g_teardown[3] = {nullptr, nullptr, nullptr};

bool posted(QZEvent *e) {
    QZStatus status = 0;
    return e->qzEventTest(e, &status) != 0;
}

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

uint64_t threadedBorrow(void *arg) {
    return static_cast<uint64_t>(static_cast<int64_t>(sfBorrowThread(static_cast<SF_GCB *>(arg), -1)));
}

uint64_t threadedReturn(void *arg) {
    SFInterruptBlock *b = static_cast<SFInterruptBlock *>(arg);
    sfReturnThread(b->gcb, b->index);
    return 0;
}
}  // namespace

namespace sf {
QZStatus runCompile(SF_ENV_INT *env) { return __atomic_load_n(&g_compile, __ATOMIC_ACQUIRE)(env); }

QZStatus runExecute(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entry, void *table) {
    return __atomic_load_n(&g_execute, __ATOMIC_ACQUIRE)(env, m, revision, entry, table);
}

QZStatus runRevisionTeardown(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_REVISION *r) {
    int32_t language = m->language;
    if (language >= 0 && language < 3) {
        SfRevisionTeardown t = __atomic_load_n(&g_teardown[language], __ATOMIC_ACQUIRE);
        if (t) return t(g, m, r);
    }
    if (language == SF_LANG_C) return sfTeardownCRevision(g, m, r);
    g->Pool->qzmRelease(g->Pool, r);
    return language == SF_LANG_PYTHON ? SF_E_MISSING_ARG : QZ_OK;
}
}  // namespace sf

extern "C" {

SF_EXPORT void qzsfSetWorkerRoutines(SfCompileRoutine compile, SfExecRoutine execute) {
    __atomic_store_n(&g_compile, compile ? compile : defaultCompile, __ATOMIC_RELEASE);
    __atomic_store_n(&g_execute, execute ? execute : defaultExecute, __ATOMIC_RELEASE);
}

SF_EXPORT void qzsfSetRevisionTeardown(int32_t language, SfRevisionTeardown teardown) {
    if (language >= 0 && language < 3) __atomic_store_n(&g_teardown[language], teardown, __ATOMIC_RELEASE);
}

uint64_t sfWorkerLoop(WorkerSlot *w, bool announce) {
    SF_ENV_INT *env = w->env;
    SF_GCB *g = env->gcb;
    QZJnl *cgJnl = g->cgJnl;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (announce) w->readyEvent->qzEventPost(w->readyEvent, 0);
    for (;;) {
        QZEvent *events[3] = {w->workEvent, w->termEvent, w->compileEvent};
        qzWait(self, 3, events, nullptr, 0, 0);
        if (posted(w->termEvent)) break;
        if (posted(w->compileEvent)) {
            guardedCompile(env, self, cgJnl);
            w->compileEvent->qzEventReset(w->compileEvent);
            w->doneEvent->qzEventPost(w->doneEvent, env->status);
        } else if (posted(w->workEvent)) {
            // Only a posted Work event runs a request: a wake for any other
            // reason must not post a Done that nobody asked for.
            env->status = sf::runExecute(env, env->moduleCtx, env->revision, env->entryName, env->argTable);
            w->workEvent->qzEventReset(w->workEvent);
            w->doneEvent->qzEventPost(w->doneEvent, env->status);
        }
    }
    self->qzThreadExit(self, 0);
    return 0;
}

SF_EXPORT uint64_t threadMain(void *arg) { return sfWorkerLoop(static_cast<WorkerSlot *>(arg), true); }

SF_EXPORT int32_t sfBorrowThread(SF_GCB *g, int32_t index) {
    if (!g || index >= g->workerCount || index < -1) return -1;
    if (g->exeLock->qzLockAcquire(g->exeLock, 1, 1) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_NO_WORKER);
        return -1;
    }
    if (index >= 0) {
        QZEvent *ready = g->readyEvents[index];
        qzWait(nullptr, 1, &ready, nullptr, 0, 0);
        ready->qzEventReset(ready);
        g->exeLock->qzLockRelease(g->exeLock);
        return index;
    }
    for (;;) {
        for (int32_t i = 0; i < g->workerCount; ++i) {
            if (posted(g->readyEvents[i])) {
                g->readyEvents[i]->qzEventReset(g->readyEvents[i]);
                g->exeLock->qzLockRelease(g->exeLock);
                return i;
            }
        }
        qzWait(nullptr, static_cast<uint64_t>(g->workerCount), g->readyEvents, nullptr, 0, 0);
    }
}

SF_EXPORT QZStatus sfReturnThread(SF_GCB *g, int32_t index) {
    if (!g || index < 0 || index >= g->workerCount) return QZ_E_INVALID;
    return g->readyEvents[index]->qzEventPost(g->readyEvents[index], 0);
}

SF_EXPORT int32_t sfBorrowTransactionThread(SF_GCB *g) {
    if (!g) return -1;
    uint64_t result = static_cast<uint64_t>(-1);
    if (g->qzPtr->qzRunOnQZThread(g->qzPtr, threadedBorrow, g, &result) != QZ_OK) return -1;
    return static_cast<int32_t>(static_cast<int64_t>(result));
}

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
