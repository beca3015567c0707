// Argument tables in the service (sf_symservice.cpp): a table made from one
// of its worker's table records or from a pool, the table of an entry point
// from its method record, and the worker an execution of a table runs on.
#pragma once

#include "args/sfsym_internal.h"

// Everything a table is built from, without a service or a worker behind it.
struct SFSymTableParams {
    SF_GCB *gcb;
    QZPoolh pool;
    SF_MODULE_CONTEXT *moduleCtx;
    int32_t language;
    uint32_t revision;
    const char *entryPoint;
    int32_t threadNdx;
    uint8_t threadBorrowed;
    int32_t numInputs;
    int32_t numOutputs;
    struct QZEDS *vx4Compiler;
    struct QZEDSC_EXEC *vx4ExecContext;
};

// Builds a table whose slots are all zero and undeclared (NULL after logging
// SF_SYM_E_NO_MEMORY). The worker, if any, stays the caller's to return
// unless threadBorrowed is set.
SF_EXPORT SFSymTable *sfsymNewTable(const SFSymTableParams *params);
// Builds the table of one entry point from its method record: slot counts
// from the record, every slot declared from its argument descriptor. A VX4
// table also takes the compiler and execution context of the worker's
// instance from params.
SF_EXPORT SFSymTable *sfsymNewMethodTable(const SFSymTableParams *params, const struct SF_METHOD *method);

namespace sfsym {

// Gives a borrowed worker back to the service.
void returnWorker(SF_GCB *gcb, int32_t threadNdx);

// The worker an execution of t runs on, as sfSymGetThreadInfo gives it, with
// no run request filled in; and the run request of t filled into env, the
// entry named by entry.
QZStatus workerOf(SFSymTable *t, SF_ENV_INT **env, int32_t *threadNdx, WorkerSlot **slot, uint8_t *borrowedHere);
void fillRunFields(const SFSymTable *t, SF_ENV_INT *env, const char *entry);

}  // namespace sfsym
