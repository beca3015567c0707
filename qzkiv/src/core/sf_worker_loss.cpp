// A fault inside the Python interpreter: Python retired, the faulting thread
// parked in the signal handler, and its worker's slot given a new thread.
#include "core/sf_worker_loss.h"
#include "core/sf_pyengine.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

// The faulting thread is never jumped out of the interpreter, whose state
// lives on its stack: it completes its request and parks for good, and the
// hand-off that receives the request's Done gives the slot a new thread, so
// that C modules keep every worker.
namespace {
const char kSfSource[] = "qzsf";

constexpr uint64_t kRetired = uint64_t{1} << 63;

// The interpreter is one per process, and so is its retirement: a service
// started again in the same process finds Python retired too.
uint64_t g_retired = 0;

using sf::posted;

void futexWait(uint32_t *word, uint32_t value) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futexWake(uint32_t *word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

// Everything below up to replaceLostWorkerSlow runs on the faulting thread
// inside the fault signal's handler, on the alternate stack: no allocation,
// no logging, no lock of the service; atomics, kernel events and system calls.

// The parked thread's end: the interpreter still points into its stack, so
// the thread stays, touching nothing.
[[noreturn]] void sleepForGood() {
    for (;;) pause();
}

// No new thread could be made for the slot: its parked thread answers the
// slot's requests at once, so that nobody waits on it for ever, and lets
// shutdown see the slot end.
[[noreturn]] void refuseRequests(WorkerSlot *w, SF_ENV_INT *env) {
    QZThread *self = w->thread;  // still this thread: nobody replaced it
    for (;;) {
        QZEvent *events[3] = {w->workEvent, w->termEvent, w->compileEvent};
        qzWait(self, 3, events, nullptr, 0, 0);
        if (posted(w->termEvent)) {
            // Shutdown frees the slot once every Exit is posted: nothing of
            // it is touched after this one.
            w->exitEvent->qzEventPost(w->exitEvent, 0);
            sleepForGood();
        }
        if (!posted(w->workEvent) && !posted(w->compileEvent)) continue;
        env->status = SF_E_WORKER_LOST;
        w->workEvent->qzEventReset(w->workEvent);
        w->compileEvent->qzEventReset(w->compileEvent);
        w->doneEvent->qzEventPost(w->doneEvent, SF_E_WORKER_LOST);
    }
}

// The retire routine of a Python guard. Marks Python retired, gives up the
// interpreter lock when this thread holds it (calls of other workers already
// inside Python then finish; no new ones start), completes the worker's
// request as the worker loop would, with SF_E_PYTHON_RETIRED, and waits for
// the hand-off to say whether a new thread took the slot.
[[noreturn]] void retireWorker(void *arg, uint64_t code) {
    uint64_t none = 0;
    __atomic_compare_exchange_n(&g_retired, &none, kRetired | (code & 0xFFFFFFFFu), false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    kivpythonLeaveOnFault();
    SF_ENV_INT *env = static_cast<SF_ENV_INT *>(arg);
    WorkerSlot *w = env ? env->worker : nullptr;
    if (!w) sleepForGood();  // not a worker's call: nobody waits for a Done
    sf::store(&env->pyThreadId, int64_t{0});  // the faulted call can no longer be interrupted
    sf::store(&env->threadLost, static_cast<uint32_t>(sf::kThreadLost));
    env->status = SF_E_PYTHON_RETIRED;
    // Nested requests (Python publishing or executing in place) share the
    // worker's one outstanding request: whichever event it was, it is done.
    w->workEvent->qzEventReset(w->workEvent);
    w->compileEvent->qzEventReset(w->compileEvent);
    w->doneEvent->qzEventPost(w->doneEvent, SF_E_PYTHON_RETIRED);
    for (;;) {
        uint32_t state = sf::load(&env->threadLost);
        if (state == sf::kThreadLost) {
            futexWait(&env->threadLost, state);
        } else if (state == sf::kThreadReplaced) {
            // The last touch of the slot: the hand-off waits for it.
            sf::store(&env->threadLost, static_cast<uint32_t>(sf::kThreadServing));
            sleepForGood();
        } else {
            refuseRequests(w, env);
        }
    }
}

// The worker loop on a slot whose thread was lost: the slot is still
// borrowed by the request that lost it, so it is not announced idle.
uint64_t successorMain(void *arg) { return sfWorkerLoop(static_cast<WorkerSlot *>(arg), false); }

}  // namespace

namespace sf {

uint64_t pythonRetired() { return __atomic_load_n(&g_retired, __ATOMIC_ACQUIRE); }

Guard pythonGuard(SF_ENV_INT *env, QZThread *self, QZJnl *jnl, const QZChar *message, QZStatus exceptionStatus) {
    return Guard{self, jnl, message, exceptionStatus, OnFault::retire, retireWorker, env};
}

QZStatus refusePython(SF_GCB *g) {
    SF_LOG(g, LogLevel_Error, SF_E_PYTHON_RETIRED);
    return SF_E_PYTHON_RETIRED;
}

void replaceLostWorkerSlow(SF_GCB *g, int32_t index) {
    WorkerSlot *w = &g->workers[index];
    SF_ENV_INT *env = w->env;
    // A slot left refusing stays so; the one request that lost the thread
    // brings the replacement.
    if (load(&env->threadLost) != kThreadLost) return;
    uint64_t code = pythonRetired() & 0xFFFFFFFFu;
    // What the signal handler could not write: the exception, journaled like
    // every other one, and the log line that says what became of Python.
    SF_RECOVERY_BLOCK block = sfRecoveryImage;
    block.code = code;
    sfJournalException(g->cgJnl, U"Exception encountered inside the Python interpreter; the Python engine is retired.",
                       block);
    SF_LOG(g, LogLevel_Error, SF_E_PYTHON_FAULT, static_cast<int64_t>(code), static_cast<int64_t>(index));
    QZHandle *h = g->qzPtr;
    QZThread *parked = load(&w->thread);
    // The entry gate is long open: the new thread starts at once, and waits
    // for the slot's next request like the one it replaces.
    QZThread *successor =
        h->qzThreadCreate(h, successorMain, w, w->entryEvent, w->exitEvent, 0x80000000u, g->jnlh, U"KIV Worker");
    if (!successor) {
        SF_LOG(g, LogLevel_Error, SF_E_WORKER_LOST, static_cast<int64_t>(index));
        store(&env->threadLost, static_cast<uint32_t>(kThreadRefusing));
        futexWake(&env->threadLost);
        return;
    }
    store(&env->threadLost, static_cast<uint32_t>(kThreadReplaced));
    futexWake(&env->threadLost);
    // Until the parked thread has let go, it may still read the slot; after
    // that nothing of the service is touched by it, and shutdown may free
    // the slot whenever it likes.
    while (load(&env->threadLost) == kThreadReplaced) sched_yield();
    store(&w->thread, successor);
    // The parked thread never ends: its kernel object is let go without
    // waiting for it (it stays with the thread).
    if (parked) parked->qzThreadDestroy(parked);
}

}  // namespace sf
