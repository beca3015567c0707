// Shutdown, interrupts of running requests, and the recovery handler and
// exception journal through which guarded calls survive a kernel exception.
#include "core/sf_clock.h"
#include "core/sf_internal.h"
#include "core/sf_guard.h"
#include "core/sf_guestthread.h"
#include "core/sf_handoff.h"
#include "core/sf_lifetime.h"
#include "core/sf_pyengine.h"

#include <sched.h>
#include <strings.h>

#include <cstring>
#include <ctime>

namespace {
const char kSfSource[] = "qzsf";

using sf::load;

// Services whose workers or host calls were still running when their
// shutdown went on; guarded by the service mutex.
SF_GCB *g_abandoned = nullptr;

// Workers told to end after the host calls used up the grace period still
// get this long to see their Term event.
constexpr uint64_t kLeastExitWaitMs = 100;
// What the collector's last pass may take beyond the grace period (a
// termination method cut short at its end leaves the guest's code within
// half a second).
constexpr uint64_t kCollectorSlackMs = 800;

using sf::monotonicMs;

using sf::posted;

void releaseExt(QZExtension **ext) {
    if (*ext) {
        (*ext)->Release(*ext);
        *ext = nullptr;
    }
}

// Everything after the threads have stopped: what is left of the contexts,
// the threads' objects, extensions, handles, transcoders, journals, lock.
uint64_t finishTeardown(void *arg) {
    SF_GCB *g = static_cast<SF_GCB *>(arg);
    if (load(&g->ctxAtomics)) sfDeleteAllAtomics(g);
    sfDestroyThreads(g);
    releaseExt(&g->qzstringExt);
    releaseExt(&g->cgFactory);
    releaseExt(&g->qzedsExt);
    if (g->tsDbc) sf::freeTsHandle(g, g->tsDbc);
    if (g->tsEnv) sf::freeTsHandle(g, g->tsEnv);
    g->tsDbc = g->tsEnv = nullptr;
    releaseExt(&g->qzedcmExt);
    if (g->pythonExt) g->pythonExt->Release(kivpyHead(g->pythonExt));
    g->pythonExt = nullptr;
    releaseExt(&g->qzeaaExt);
    if (g->toQZCharTranscoder) g->toQZCharTranscoder->qznlsTPDestroy(g->toQZCharTranscoder);
    if (g->fromQZCharTranscoder) g->fromQZCharTranscoder->qznlsTPDestroy(g->fromQZCharTranscoder);
    g->toQZCharTranscoder = g->fromQZCharTranscoder = nullptr;
    if (g->cgJnl) g->cgJnl->Destroy(g->cgJnl);
    if (g->jnlh) g->jnlh->Destroy(g->jnlh);
    g->cgJnl = g->jnlh = nullptr;
    if (g->pythonVtbl) g->Pool->qzmRelease(g->Pool, g->pythonVtbl);
    g->pythonVtbl = nullptr;
    g->ctxAtomics = nullptr;
    QZStatus st = QZ_OK;
    if (g->exeLock) st = g->exeLock->qzLockDestroy(g->exeLock);
    g->exeLock = nullptr;
    return st;
}

// The last step of a service: its pool, the exported handle it stored, its
// claim on a kernel it booted. The caller holds the service mutex.
void dropService(SF_GCB *g) {
    QZHandle *h = g->qzPtr;
    bool booted = (g->flags & SF_GCB_KERNEL_SUPPLIED) == 0;
    QZHandle *stored = g->storedExportedHandle;
    sf::retireEntries(g);
    g->Pool->qzmPoolDestroy(g->Pool);
    if (stored && Exported_QZHandle == stored) Exported_QZHandle = nullptr;
    sf::releaseKernel(h, booted);
}

bool workersEnded(SF_GCB *g) {
    for (int32_t i = 0; g->workers && i < g->workerCount; ++i)
        if (g->workers[i].thread && !posted(g->workers[i].exitEvent)) return false;
    return true;
}

// Every thread of the service that may still use its objects has ended: the
// workers, the collector, and the guest threads that were given up on.
bool threadsEnded(SF_GCB *g) {
    return workersEnded(g) && (!g->gcThread || posted(g->gcExitEvent)) && sf::guestThreadsEnded(g);
}

uint64_t threadedKernelInterrupt(void *arg) {
    SFInterruptBlock *b = static_cast<SFInterruptBlock *>(arg);
    WorkerSlot *w = &b->gcb->workers[b->index];
    if (w->thread) w->thread->qzThreadInterrupt(w->thread, 0, 0);
    return 0;
}

uint64_t threadedInterrupt(SF_GCB *g, int32_t i, bool kernelInterrupt) {
    WorkerSlot *w = &g->workers[i];
    // The engine names the worker's running Python call there (0 when none):
    // an interrupt never reaches a later call.
    if (g->pythonExt && g->pythonExt->ThreadInterupt)
        g->pythonExt->ThreadInterupt(g->pythonExt, __atomic_load_n(&w->env->pyThreadId, __ATOMIC_ACQUIRE));
    if (kernelInterrupt && w->thread) w->thread->qzThreadInterrupt(w->thread, 0, 0);
    return 0;
}
}  // namespace

namespace sf {
const char kInitMethodName[] = "init";
const char kTermMethodName[] = "term";

const char *blockMethodName(const char *entryName) {
    if (!entryName) return nullptr;
    if (strcasecmp(entryName, kInitMethodName) == 0) return kInitMethodName;
    if (strcasecmp(entryName, kTermMethodName) == 0) return kTermMethodName;
    return nullptr;
}

void settleInterrupts(SF_ENV_INT *env, QZThread *self) {
    // The number was stored before this fence and the interrupters announce
    // themselves before they read it: either one sees the other.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    while (__atomic_load_n(&env->interrupting, __ATOMIC_ACQUIRE) != 0) sched_yield();
    const uint32_t now = load(&env->requestSeq);
    if (!self || !self->qzThreadIsInterrupted(self) || interruptMeantFor(&env->interruptSeq, now)) return;
    self->qzThreadClearInterrupt(self);
    // One meant for this request may have come after the look: it stands.
    if (interruptMeantFor(&env->interruptSeq, now)) self->qzThreadInterrupt(self, 0, 0);
}

void reapAbandoned(QZHandle *kernel) {
    SF_GCB **link = &g_abandoned;
    while (*link) {
        SF_GCB *g = *link;
        if (g->qzPtr != kernel || !threadsEnded(g) || !entriesDrained(g)) {
            link = &g->abandonedNext;
            continue;
        }
        *link = g->abandonedNext;
        store(&g->stuckWorkers, uint64_t{0});
        uint64_t result = 0;
        if (kernel->qzRunOnQZThread(kernel, finishTeardown, g, &result) != QZ_OK) finishTeardown(g);
        dropService(g);
    }
}
}  // namespace sf

extern "C" {

const SF_RECOVERY_BLOCK sfRecoveryImage = {nullptr, 0, {0}, SF_RECOVERY_AREA};

// Runs after sfShutdown closed the service to new host calls.
SF_EXPORT uint64_t sfThreadedShutdown(void *arg) {
    SF_GCB *g = static_cast<SF_GCB *>(arg);
    QZHandle *h = g->qzPtr;
    SF_LOG(g, LogLevel_Info, SF_E_SHUTTING_DOWN);
    sfAllSetDelPending(g);
    h->qzNameValueDelete(h, U"QZKIV.RUNTIME", 13);
    const uint64_t graceMs = static_cast<uint64_t>(g->deleteGraceSeconds) * 1000u;
    const uint64_t begun = monotonicMs();
    // Guest code that runs on threads of its own (termination methods) is
    // not waited for past the grace period, nor started after it.
    sf::setGuestDeadline(g, begun + graceMs);
    int32_t count = g->workerCount;
    // The kernel keeps delivering each interrupt while a worker runs
    // generated code, so that its guarded call is ended there.
    for (int32_t i = 0; i < count; ++i) {
        sf::store(&g->workers[i].env->interruptSeq, SF_ANY_REQUEST);
        if (g->workers[i].thread) g->workers[i].thread->qzThreadInterrupt(g->workers[i].thread, 0, 0);
    }
    // Host calls already inside leave before the workers are told to end: a
    // call whose request a worker never took would wait for ever.
    bool drained = sf::awaitEntries(g, graceMs);
    for (int32_t i = 0; i < count; ++i) g->workers[i].termEvent->qzEventPost(g->workers[i].termEvent, 0);
    if (count > 0) {
        uint64_t spent = monotonicMs() - begun;
        uint64_t left = spent < graceMs ? graceMs - spent : 0;
        uint64_t fired = 0;
        qzWait(nullptr, static_cast<uint64_t>(count), g->exitEvents, &fired, 1,
               left > kLeastExitWaitMs ? left : kLeastExitWaitMs);
    }
    int32_t ended = 0;
    for (int32_t i = 0; i < count; ++i)
        if (posted(g->workers[i].exitEvent)) ++ended;
    if (ended < count) {
        SF_LOG(g, LogLevel_Error, SF_W_WORKERS_STUCK, static_cast<int64_t>(g->deleteGraceSeconds));
        // What a running worker may still use stays until it has ended.
        sf::store(&g->stuckWorkers, static_cast<uint64_t>(count - ended));
    }
    if (!drained && !sf::entriesDrained(g))
        SF_LOG(g, LogLevel_Error, SF_W_CALLS_INSIDE, static_cast<int64_t>(g->deleteGraceSeconds));
    g->gcTermEvent->qzEventPost(g->gcTermEvent, 0);
    // The collector's last pass frees everything; the termination methods it
    // runs end by the grace period, so it ends soon after.
    QZEvent *gcExit = g->gcExitEvent;
    const uint64_t now = monotonicMs();
    const uint64_t gcEnd = begun + graceMs + kCollectorSlackMs;
    qzWait(nullptr, 1, &gcExit, nullptr, 0, static_cast<uint32_t>(gcEnd > now + kLeastExitWaitMs ? gcEnd - now
                                                                                                   : kLeastExitWaitMs));
    sf::setGuestDeadline(g, 0);
    if (!posted(gcExit) || !sf::guestThreadsEnded(g)) {
        // A thread that still runs keeps what it may use.
        SF_LOG(g, LogLevel_Error, SF_W_WORKERS_STUCK, static_cast<int64_t>(g->deleteGraceSeconds));
        sf::store(&g->stuckWorkers, load(&g->stuckWorkers) + 1);
    }
    // Refused calls stop logging here: the service's objects go next.
    sf::endLateEntries(g);
    if (load(&g->stuckWorkers)) return SF_W_WORKERS_STUCK;
    // Calls still inside keep everything; the service is finished when the
    // last one has left.
    if (!sf::entriesDrained(g)) return SF_W_CALLS_INSIDE;
    return finishTeardown(g);
}

SF_EXPORT QZStatus sfShutdown(SF_GCB *g) {
    if (!g) return SF_E_SHUTTING_DOWN;
    sf::lockService();
    // A second shutdown, or one of a handle that is gone, does nothing.
    if (g != load(&gcb) || load(&g->shuttingDown)) {
        sf::unlockService();
        return SF_E_SHUTTING_DOWN;
    }
    for (;;) {
        uint64_t old = load(&g->shuttingDown);
        if (qzAtomicSet(&g->shuttingDown, old, 1)) break;
    }
    // From here every host call with this handle is refused; those inside
    // are waited for before anything is freed.
    sf::closeEntries(g);
    sf::unlockService();

    uint64_t result = 0;
    if (g->qzPtr->qzRunOnQZThread(g->qzPtr, sfThreadedShutdown, g, &result) != QZ_OK)
        result = sfThreadedShutdown(g);

    sf::lockService();
    sf::store(&gcb, static_cast<SF_GCB *>(nullptr));
    // Kept when its workers or host calls outlived the grace period (the
    // threaded shutdown then freed nothing): finished once they have ended.
    if (load(&g->stuckWorkers) || result == SF_W_CALLS_INSIDE) {
        g->abandonedNext = g_abandoned;
        g_abandoned = g;
    } else {
        // Earlier services left on this kernel go first: they may hold the
        // last claims on it.
        sf::reapAbandoned(g->qzPtr);
        dropService(g);
    }
    sf::unlockService();
    return static_cast<QZStatus>(result);
}

SF_EXPORT QZStatus sfcxxShutdown(SF_GCB *g) { return sfShutdown(g); }

SF_EXPORT uint64_t sfThreadedInterruptRequest(void *arg) {
    SFInterruptBlock *b = static_cast<SFInterruptBlock *>(arg);
    return threadedInterrupt(b->gcb, b->index, true);
}

SF_EXPORT uint64_t sfThreadedInterruptPython(void *arg) {
    SFInterruptBlock *b = static_cast<SFInterruptBlock *>(arg);
    return threadedInterrupt(b->gcb, b->index, false);
}

// Interrupts worker i's request number `request`, which it ran when the
// caller looked. Announced before the last look at the number: a worker
// whose next request begins meanwhile waits for this delivery and then takes
// it away (sf::settleInterrupts), so it never lands on that request.
// The Python engine's part (a Python call of the worker that runs the
// module's code) comes after: it names that one call itself, and it takes
// the interpreter's lock, which the worker may hold while it waits.
static void interruptWorker(SF_GCB *g, int32_t i, uint32_t request) {
    SF_ENV_INT *env = g->workers[i].env;
    SFInterruptBlock block{g, i};
    uint64_t result = 0;
    __atomic_add_fetch(&env->interrupting, 1u, __ATOMIC_SEQ_CST);
    const bool current = __atomic_load_n(&env->requestSeq, __ATOMIC_SEQ_CST) == request;
    if (current) {
        sf::store(&env->interruptSeq, request);
        g->qzPtr->qzRunOnQZThread(g->qzPtr, threadedKernelInterrupt, &block, &result);
    }
    __atomic_sub_fetch(&env->interrupting, 1u, __ATOMIC_RELEASE);
    if (current) g->qzPtr->qzRunOnQZThread(g->qzPtr, sfThreadedInterruptPython, &block, &result);
}

// A VX4 module's init and term are no entry points: the workers that run
// one show its name (and revision 0 finds any of the module's revisions,
// also the one a publish has yet to number); a term may also run on a guest
// thread.
static void interruptBlockMethod(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, const char *name) {
    for (int32_t i = 0; i < g->workerCount; ++i) {
        SF_ENV_INT *env = g->workers[i].env;
        if (!env) continue;
        uint32_t request = load(&env->requestSeq);
        if (!sf::requestRunning(request) || load(&env->moduleCtx) != m || load(&env->entryName) != name) continue;
        if (revision != 0 && load(&env->revision) != revision) continue;
        interruptWorker(g, i, request);
    }
    if (name == sf::kTermMethodName) sf::interruptGuestThreads(g, m, revision);
}

// The workers running module m, revision (0: the newest) and, for C and VX4
// modules, the entry point named entryName. The name a worker runs belongs
// to a table that its host may be destroying, so it is never read: the
// entry point is found in the revision itself, and the worker's name is
// compared by address with the revision's own copy, which the worker stores
// while it holds the revision.
static QZStatus interruptRequest(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName) {
    if (!g || !g->workers || g->workerCount <= 0 || !m) return QZ_OK;
    if (m->language == SF_LANG_VX4) {
        if (const char *block = sf::blockMethodName(entryName)) {
            interruptBlockMethod(g, m, revision, block);
            return QZ_OK;
        }
    }
    int32_t number = revision != 0 ? revision : sf::newestRevisionNumberOf(g, m);
    if (number <= 0) return QZ_OK;
    bool python = m->language == SF_LANG_PYTHON;
    const char *identity = python ? nullptr : sf::entryIdentity(g, m, number, entryName);
    if (!python && !identity) return QZ_OK;
    for (int32_t i = 0; i < g->workerCount; ++i) {
        SF_ENV_INT *env = g->workers[i].env;
        if (!env) continue;
        // The request's number before and after the match: the interrupt is
        // meant for that request only, never for one that follows it.
        uint32_t request = load(&env->requestSeq);
        if (!sf::requestRunning(request)) continue;  // idle: its fields name the last request
        if (load(&env->moduleCtx) != m || load(&env->revision) != number) continue;
        if (!python && load(&env->entryName) != identity) continue;
        if (python) {
            SFInterruptBlock block{g, i};
            uint64_t result = 0;
            g->qzPtr->qzRunOnQZThread(g->qzPtr, sfThreadedInterruptPython, &block, &result);
            continue;
        }
        interruptWorker(g, i, request);
    }
    return QZ_OK;
}

SF_EXPORT QZStatus sfInterruptRequest(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName) {
    return sf::hostCall(g, interruptRequest, SF_E_SHUTTING_DOWN, g, m, revision, entryName);
}

SF_EXPORT int32_t sfExceptionHandler(QZThread *thread, void *recoveryBlock, uint64_t code, uint64_t a, uint64_t b,
                                     uint64_t c) {
    SF_RECOVERY_BLOCK *block = static_cast<SF_RECOVERY_BLOCK *>(recoveryBlock);
    block->code = code;
    block->areaSize = SF_RECOVERY_AREA;
    thread->qzThreadResume(thread, block->resumePoint, code, a, b, c, block);
    return 2;
}

SF_EXPORT void sfJournalException(QZJnl *jnl, const QZChar *message, SF_RECOVERY_BLOCK block) {
    if (!jnl) return;
    uint32_t code = static_cast<uint32_t>(block.code);
    qzlMessageToJnl(jnl, QZ_SEV_ERROR, U"%s  Exception code: %d", 0, message ? message : U"",
                    static_cast<int64_t>(code));
    QZChar text[256];
    uint64_t length = 0;
    uint32_t describing = code + QZ_E_EXCEPTION_BASE;
    if (qzlStatusToBuf(jnl, static_cast<int32_t>(describing), text, 256, &length) == QZ_OK) {
        if (length > 256) length = 256;
        qzlMessageToJnl(jnl, QZ_SEV_PLAIN, U"Exception code description '%.*s'", 0, static_cast<int64_t>(length),
                        text);
    }
    if (!Exported_QZHandle)
        qzlMessageToJnl(jnl, QZ_SEV_ERROR, U"QZ has unexpectedly stopped processing.", 0, static_cast<int64_t>(code));
}

}  // extern "C"
