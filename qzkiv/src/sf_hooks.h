// Points where the language Parts plug into the service core: the worker's
// compile and execute routines and the language part of a revision teardown.
// Until a language is present the defaults answer QZ_E_UNSUPPORTED (compile,
// execute) or release only the common part of a revision.
#pragma once

#include <sf_types.h>

#ifndef SF_EXPORT
#define SF_EXPORT __attribute__((visibility("default")))
#endif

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

#ifdef __cplusplus
} /* extern "C" */
#endif
