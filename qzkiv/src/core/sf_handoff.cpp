// Handing a request to a worker: the post / wait / status / reset of one
// request, a worker's run fields, and its request fields saved and restored.
#include "core/sf_handoff.h"
#include "core/sf_internal.h"
#include "core/sf_worker_loss.h"
#include "args/sfsym_internal.h"

namespace sf {

QZStatus handOff(WorkerSlot *w, Request kind, const SFSymTable *table) {
    QZEvent *request = kind == Request::Compile ? w->compileEvent : w->workEvent;
    request->qzEventPost(request, 0);
    QZEvent *done = w->doneEvent;
    qzWait(nullptr, 1, &done, nullptr, 0, 0);
    // Every Done carries its request's status: read from the event's own
    // line, not from the environment's, which stays with the worker.
    QZStatus st = 0;
    done->qzEventTest(done, &st);
    // The table's lines come back while Done is reset, not after.
    if (table) sfsym::prefetchSlots(table);
    done->qzEventReset(done);
    // A fault inside the interpreter may have parked the worker's thread
    // (its Done says so): the slot gets a new one before anyone hands it
    // another request.
    if (__builtin_expect(st == SF_E_PYTHON_RETIRED, 0)) {
        SF_GCB *g = w->env->gcb;
        replaceLostWorker(g, static_cast<int32_t>(w - g->workers));
    }
    return st;
}

namespace {
// A field is written only when it changes: a table executed again and again
// on one worker leaves the fields' lines shared by caller and worker.
template <typename T> void update(T *field, T value) {
    if (load(field) != value) store(field, value);
}

uint32_t following(uint32_t seq, uint32_t step) {
    uint32_t next = seq + step;
    return next == SF_ANY_REQUEST ? 1u : next;
}
}  // namespace

void setRunFields(SF_ENV_INT *env, SF_USER_CONTEXT *user, SF_MODULE_CONTEXT *m, int32_t revision, char *entry,
                  void *table) {
    update(&env->userCtx, user);
    update(&env->moduleCtx, m);
    update(&env->revision, revision);
    update(&env->entryName, entry);
    update(&env->argTable, table);
}

bool requestRunning(uint32_t seq) { return (seq & 1u) != 0; }

void beginRun(SF_ENV_INT *env) {
    uint32_t seq = load(&env->requestSeq);
    if (!requestRunning(seq)) store(&env->requestSeq, following(seq, 1));
}

void endRun(SF_ENV_INT *env) {
    uint32_t seq = load(&env->requestSeq);
    if (requestRunning(seq)) store(&env->requestSeq, following(seq, 1));
}

uint32_t nextRequestNumber(SF_ENV_INT *env) {
    uint32_t seq = load(&env->requestSeq);
    uint32_t next = following(seq, requestRunning(seq) ? 2 : 1);
    store(&env->requestSeq, next);
    return next;
}

void setModule(SF_ENV_INT *env, SF_MODULE_CONTEXT *m) { store(&env->moduleCtx, m); }

void saveRequest(const SF_ENV_INT *env, SavedRequest *saved) {
    saved->userCtx = env->userCtx;
    saved->moduleCtx = env->moduleCtx;
    saved->revision = env->revision;
    saved->entryName = env->entryName;
    saved->argTable = env->argTable;
    saved->publishTag = env->publishTag;
    saved->sourceQZ = env->sourceQZ;
    saved->internalUse = env->internalUse;
    saved->isRecompile = env->isRecompile;
    saved->publishOptions = env->publishOptions;
    saved->vx4Source = env->vx4Source;
    saved->cSource = env->cSource;
    saved->pySource = env->pySource;
    saved->newRevision = env->newRevision;
    saved->footprint = env->footprint;
}

void restoreRequest(SF_ENV_INT *env, const SavedRequest *saved) {
    setRunFields(env, saved->userCtx, saved->moduleCtx, saved->revision, saved->entryName, saved->argTable);
    env->publishTag = saved->publishTag;
    env->sourceQZ = saved->sourceQZ;
    env->internalUse = saved->internalUse;
    env->isRecompile = saved->isRecompile;
    env->publishOptions = saved->publishOptions;
    env->vx4Source = saved->vx4Source;
    env->cSource = saved->cSource;
    env->pySource = saved->pySource;
    env->newRevision = saved->newRevision;
    env->footprint = saved->footprint;
}

}  // namespace sf
