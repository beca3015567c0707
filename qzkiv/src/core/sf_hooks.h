// Replacements for the worker's compile and execute routines (tests), for
// the language part of a revision teardown, and the time limit of VX4
// termination methods; private to the service.
//
// With nothing set the worker calls the service's own routines directly: the
// compile of the module's language, the execution of an entry point, the C
// teardown for C revisions, and for other languages the release of the
// revision record. The Python engine registers its teardown here.
#pragma once

#include <sf_types.h>

#include <sf_export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef QZStatus (*SfCompileRoutine)(SF_ENV_INT *env);
typedef QZStatus (*SfExecRoutine)(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, int32_t revision,
                                  const char *entryName, void *table);
/* Releases the language part of a revision and the revision record. */
typedef QZStatus (*SfRevisionTeardown)(SF_GCB *gcb, SF_MODULE_CONTEXT *module, SF_REVISION *revision);

/* NULL restores the default. Set while no worker runs a request. */
SF_EXPORT void qzsfSetWorkerRoutines(SfCompileRoutine compile, SfExecRoutine execute);
SF_EXPORT void qzsfSetRevisionTeardown(int32_t language, SfRevisionTeardown teardown);
/* How long a VX4 termination method run outside a worker may take before it
 * is interrupted (milliseconds; 0 restores the default of 5 s). */
SF_EXPORT void qzsfSetTermTimeLimit(uint32_t milliseconds);

#ifdef __cplusplus
} /* extern "C" */
#endif
