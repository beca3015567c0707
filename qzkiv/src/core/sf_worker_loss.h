// A fault inside the Python interpreter: Python retired for the process, the
// faulting worker's thread parked for good, and its slot given a new thread.
#pragma once

#include "core/sf_guard.h"
#include "core/sf_internal.h"

namespace sf {

// SF_ENV_INT::threadLost: where the replacement of a worker's thread stands.
// Changed only atomically; the hand-off of a request reads it after Done.
enum : uint32_t {
    kThreadServing = 0,   // the slot's thread serves its requests
    kThreadLost = 1,      // a fault parked the thread; the hand-off has not acted yet
    kThreadReplaced = 2,  // a new thread serves; the parked one still has to let go of the slot
    kThreadRefusing = 3,  // no new thread could be made: the parked one refuses the slot's requests
};

// 0 while Python may run in this process; once a fault inside the
// interpreter retired it, the exception code with bit 63 set. The core and
// the engine both read it: the interpreter is one per process.
uint64_t pythonRetired();

// The guard of a Python call or compile on a worker, whose environment is
// env: a fault never jumps out of the interpreter but retires Python and
// the worker's thread (see retireWorker in the source).
Guard pythonGuard(SF_ENV_INT *env, QZThread *self, QZJnl *jnl, const QZChar *message, QZStatus exceptionStatus);

// Logs the refusal of Python work on the service logger and answers
// SF_E_PYTHON_RETIRED. A normal thread only.
QZStatus refusePython(SF_GCB *g);

void replaceLostWorkerSlow(SF_GCB *g, int32_t index);

// Called by the hand-off once it has read the Done of worker index: when a
// fault parked the worker's thread, the slot gets a new one (or, failing
// that, is left refusing its requests), so that C modules keep every worker.
// One atomic load on the environment's line otherwise.
inline void replaceLostWorker(SF_GCB *g, int32_t index) {
    if (__builtin_expect(load(&g->workers[index].env->threadLost) != kThreadServing, 0))
        replaceLostWorkerSlow(g, index);
}

}  // namespace sf

extern "C" {
// The worker loop on slot w (sf_workers.cpp). A first thread announces the
// worker idle; a thread that replaces a lost one does not, since the slot is
// still borrowed by the request that lost it.
uint64_t sfWorkerLoop(WorkerSlot *w, bool announce);
}
