/*
 * sf_cmodule.h - C modules: the public-prototype scan, the in-memory compile
 * into a revision with its client wrappers, entry-point lookup and teardown.
 */
#ifndef SF_CMODULE_H
#define SF_CMODULE_H

#include <sf_types.h>

#include <sf_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One public function of a C revision. */
typedef struct SF_C_ENTRY {
    void *entryFn;        /* the wrapper: void (*)(SF_ENV_INT*, SF_MODULE_CONTEXT*, SFSym_h) */
    char wrapperName[80]; /* "SFCall_<name>" */
    char *name;           /* the function name */
    void *moduleFn;       /* the module's own function */
} SF_C_ENTRY;

/* A C revision: the common head, then the C part. The entry records of up
 * to eight public functions are kept inline. */
typedef struct SF_C_REVISION {
    SF_REVISION head;
    int32_t cEntryCount;
    SF_C_ENTRY inlineEntries[8];
    SF_C_ENTRY *cEntries; /* inlineEntries, or a separate block for more than 8 */
} SF_C_REVISION;

/* The wrapper's signature. */
typedef void (*SF_C_WRAPPER)(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, void *table);

/* Compiles env->cSource of env->moduleCtx into a new revision (runs on the worker). */
SF_EXPORT QZStatus compileC(SF_ENV_INT *env);
/* The entry record named name of revision (0 = newest), or NULL. */
SF_EXPORT SF_C_ENTRY *getCEntryPt(SF_MODULE_CONTEXT *module, uint32_t revision, const char *name);
/* Releases everything a C compile made for the revision, and the revision. */
SF_EXPORT QZStatus sfTeardownCRevision(SF_GCB *gcb, SF_MODULE_CONTEXT *module, SF_REVISION *revision);
/* A copy from Pool of the revision's whole generated source, or NULL. */
SF_EXPORT char *sfGetQzgCSource(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
/* The source's public-prototype block without comments and with every run of
 * blanks, tabs and newlines as one blank, as a new text from pool; NULL when
 * there is no block or a comment in it is not closed. */
SF_EXPORT char *sfGetPubCFuncProtos(QZPool *pool, const char *source);
/* The revision's methods, descriptors and entry names from a block; a refused
 * prototype (0x8B3FF0AD) or no memory leaves no method or name behind. */
SF_EXPORT QZStatus sfScanCFuncProtos(SF_REVISION *revision, const char *block);
/* One wrapper per public function, compiled and bound to every entry. */
SF_EXPORT QZStatus genCClientCodestream(SF_ENV_INT *env, SF_REVISION *revision);
/* Whether a public type code suits an internal argument type. */
SF_EXPORT QZStatus validTypes(uint64_t internalType, uint64_t publicType);
/* Line callback of the compiler journal's replay (qzjnltobuf): context is the
 * SF_MODULE_CONTEXT, the line becomes its next compilation message while it
 * holds at most 30 (the last entry stays free for the compile's summary). */
SF_EXPORT QZStatus jnl2DiagRecsCB(void *context, const void *text, int64_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SF_CMODULE_H */
