// Handing a request to a worker: borrowing, the post / wait / status / reset
// of one request, and a worker's request fields saved around a run in place.
#pragma once

#include <sf_types.h>

struct SFSymTable;

namespace sf {

// Borrows a worker as sfBorrowThread does (index -1: any idle one, else that
// one), answering its index or -1. *why (when given) receives the reason of
// a -1: SF_E_WORKERS_HELD when every worker the call could get is held by
// the calling thread itself or is the calling worker (nobody else would ever
// give one back), else SF_E_NO_WORKER. Runs on a kernel thread.
int32_t borrowWorker(SF_GCB *g, int32_t index, QZStatus *why);
// The same for any idle worker from any thread, through a kernel thread.
int32_t borrowAnyWorker(SF_GCB *g, QZStatus *why);

// Which of the worker's events carries a request.
enum class Request { Execute, Compile };

// Runs the request already placed in the worker's environment: posts its
// Work or Compile event, waits for Done, reads the request's status and
// resets Done. The caller holds the worker.
// For an execution, table names the table whose lines to fetch back early.
QZStatus handOff(WorkerSlot *w, Request kind, const SFSymTable *table = nullptr);

// The fields that say what a worker runs. Statistics and interrupts read
// them from other threads, so they are written with atomic stores, and only
// when they change. They stay after the request: whether the worker runs
// one is told by its request number (below).
void setRunFields(SF_ENV_INT *env, SF_USER_CONTEXT *user, SF_MODULE_CONTEXT *m, int32_t revision, char *entry,
                  void *table);

// SF_ENV_INT::requestSeq is odd while the worker runs an execution (or, in a
// compile, a VX4 program's init or term), even between them; only the worker
// writes it. Interrupts and statistics take a
// worker for running only while it is odd. beginRun and endRun bracket one
// request of the worker loop; nextRequestNumber gives each call into
// compiled code a number of its own (odd), so that an interrupt meant for
// one call never ends another.
bool requestRunning(uint32_t seq);
void beginRun(SF_ENV_INT *env);
void endRun(SF_ENV_INT *env);
uint32_t nextRequestNumber(SF_ENV_INT *env);
// Run by the worker after its number changed, before the request runs: waits
// for interrupters that may have seen the old number to finish delivering,
// then clears an interrupt of the thread that is not meant for the number now
// running, so that a request starts with none but its own (or shutdown's).
// Defined with the interrupts (core/sf_shutdown.cpp).
void settleInterrupts(SF_ENV_INT *env, QZThread *self);
// The entry names a worker shows while it runs a VX4 module's initialisation
// or termination method (compared by address, as every entry name is), and
// the one of them a host's interrupt names ("init" or "term", without case),
// else NULL.
extern const char kInitMethodName[];
extern const char kTermMethodName[];
const char *blockMethodName(const char *entryName);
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
