// Handing a request to a worker: the post / wait for Done / status / reset
// of one request, the fields that say
// what a worker runs, and the record that keeps a worker's request fields
// while another request runs in their place.
#pragma once

#include <sf_types.h>

namespace sf {

// Which of the worker's events carries a request.
enum class Request { Execute, Compile };

// Runs the request already placed in the worker's environment: posts its
// Work or Compile event, waits for Done, reads the request's status and
// resets Done. The caller holds the worker.
QZStatus handOff(WorkerSlot *w, Request kind);

// The fields that say what a worker runs. Statistics and interrupts read
// them from other threads, so they are written with atomic stores.
void setRunFields(SF_ENV_INT *env, SF_USER_CONTEXT *user, SF_MODULE_CONTEXT *m, int32_t revision, char *entry,
                  void *table);
// Shows the worker idle again: no module, no entry, revision -1.
void clearRunFields(SF_ENV_INT *env);
// The module a compile works on, written the same way.
void setModule(SF_ENV_INT *env, SF_MODULE_CONTEXT *m);

// Every request field of an environment, kept while a request runs in place
// of the one the worker is running (a worker that publishes or executes from
// the code it runs) and put back afterwards.
struct SavedRequest {
    SF_USER_CONTEXT *userCtx;
    SF_MODULE_CONTEXT *moduleCtx;
    int32_t revision;
    char *entryName;
    void *argTable;
    char *publishTag;
    QZChar *sourceQZ;
    int32_t internalUse;
    uint8_t isRecompile;
    int32_t publishOptions;
    char *vx4Source;
    char *cSource;
    char *pySource;
    int32_t newRevision;
    uint64_t footprint;
};
void saveRequest(const SF_ENV_INT *env, SavedRequest *saved);
void restoreRequest(SF_ENV_INT *env, const SavedRequest *saved);

}  // namespace sf
