// Handing a request to a worker: the post / wait / status / reset of one
// request, a worker's run fields, and its request fields saved and restored.
#include "core/sf_handoff.h"
#include "core/sf_internal.h"
#include "core/sf_worker_loss.h"

namespace sf {

QZStatus handOff(WorkerSlot *w, Request kind) {
    QZEvent *request = kind == Request::Compile ? w->compileEvent : w->workEvent;
    request->qzEventPost(request, 0);
    QZEvent *done = w->doneEvent;
    qzWait(nullptr, 1, &done, nullptr, 0, 0);
    // The worker stored the status before posting Done; the wait orders it.
    QZStatus st = w->env->status;
    done->qzEventReset(done);
    // A fault inside the interpreter may have parked the worker's thread:
    // the slot gets a new one before anyone hands it another request.
    SF_GCB *g = w->env->gcb;
    replaceLostWorker(g, static_cast<int32_t>(w - g->workers));
    return st;
}

void setRunFields(SF_ENV_INT *env, SF_USER_CONTEXT *user, SF_MODULE_CONTEXT *m, int32_t revision, char *entry,
                  void *table) {
    store(&env->userCtx, user);
    store(&env->moduleCtx, m);
    store(&env->revision, revision);
    store(&env->entryName, entry);
    store(&env->argTable, table);
}

void clearRunFields(SF_ENV_INT *env) {
    store(&env->userCtx, static_cast<SF_USER_CONTEXT *>(nullptr));
    store(&env->moduleCtx, static_cast<SF_MODULE_CONTEXT *>(nullptr));
    store(&env->entryName, static_cast<char *>(nullptr));
    store(&env->revision, -1);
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
