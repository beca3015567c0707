/*
 * sf_service_int.h - what of the service is exported for its own sources,
 * generated code and tests, not for hosts: the workers and the hand-off,
 * the threaded halves of shutdown, interrupts and statistics, the recovery
 * block, reference counts and delete-pending marks, the collector, the
 * compile and execute requests, and the externs of generated code.
 */
#ifndef SF_SERVICE_INT_H
#define SF_SERVICE_INT_H

#include <sf_service.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- service handle ------------------------------------------------------ */
SF_EXPORT void sfDestroyThreads(SF_GCB *gcb);
SF_EXPORT int32_t qzsf(void);

/* ---- workers --------------------------------------------------------------- */
SF_EXPORT uint64_t threadMain(void *workerSlot);
SF_EXPORT int32_t sfBorrowTransactionThread(SF_GCB *gcb);
SF_EXPORT QZStatus sfReturnTransactionThread(SF_GCB *gcb, int32_t index);
/* Index -1: any idle worker, waiting for one; else that worker. -1 on failure,
 * also when every worker it could get is held by the calling thread. */
SF_EXPORT int32_t sfBorrowThread(SF_GCB *gcb, int32_t index);
SF_EXPORT QZStatus sfReturnThread(SF_GCB *gcb, int32_t index);
SF_EXPORT int32_t sfGetThreadIndex(SF_GCB *gcb);
SF_EXPORT SF_ENV_INT *sfGetSfeByThreadHandle(SF_GCB *gcb, QZThread *thread);
SF_EXPORT QZStatus sfExecOnCurrentQZThread(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, int32_t revision,
                                           const char *entryName, void *table);
SF_EXPORT QZStatus sfResetTransactionPool(QZPool *pool, uint64_t a, uint64_t b);

/* ---- shutdown, interrupts, exception journaling ------------------------------ */
SF_EXPORT uint64_t sfThreadedShutdown(void *gcb);

typedef struct SFInterruptBlock {
    SF_GCB *gcb;
    int32_t index;
} SFInterruptBlock;
SF_EXPORT uint64_t sfThreadedInterruptRequest(void *block);
SF_EXPORT uint64_t sfThreadedInterruptPython(void *block);

/* Recovery block: copied from a static image into each guarded frame. */
#define SF_RECOVERY_AREA 10240
typedef struct SF_RECOVERY_BLOCK {
    void *resumePoint;                 /* the guarded caller's sigjmp_buf */
    uint64_t code;                     /* exception code, low 32 bits reported */
    uint8_t area[SF_RECOVERY_AREA];    /* the kernel's */
    uint64_t areaSize;                 /* set to SF_RECOVERY_AREA by the handler */
} SF_RECOVERY_BLOCK;
SF_EXPORT extern const SF_RECOVERY_BLOCK sfRecoveryImage;
SF_EXPORT int32_t sfExceptionHandler(QZThread *thread, void *recoveryBlock, uint64_t code, uint64_t a, uint64_t b,
                                     uint64_t c);
SF_EXPORT void sfJournalException(QZJnl *jnl, const QZChar *message, SF_RECOVERY_BLOCK block);

/* ---- contexts and revisions --------------------------------------------------- */
SF_EXPORT void sfModuleContextSetExterns(SF_MODULE_CONTEXT *module, void *externs, void *structDefs);
SF_EXPORT SF_REVISION *sfGetRevision(SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT QZStatus newUuid(SF_GCB *gcb, uint8_t uuid[16], QZChar text[36]);

/* ---- reference counts and delete-pending marks ------------------------------------ */
SF_EXPORT QZStatus sfAddCTXAtomics(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT QZStatus sfAddMTXAtomics(SF_GCB *gcb, SF_USER_CONTEXT *ctx, SF_MODULE_CONTEXT *module);
SF_EXPORT QZStatus sfAddRevAtomics(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision, uint64_t footprint);
SF_EXPORT SFAtomics *sfFindCTXAtomics(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT SFAtomics *sfFindMTXAtomics(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT SFAtomics *sfFindRevAtomics(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
SF_EXPORT QZStatus sfCTXSetDelPending(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT QZStatus sfMTXSetDelPending(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT QZStatus sfRevSetDelPending(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
SF_EXPORT void sfAllSetDelPending(SF_GCB *gcb);
SF_EXPORT uint8_t sfCTXIsDelPending(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT uint8_t sfMTXIsDelPending(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT uint8_t sfRevIsDelPending(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
SF_EXPORT int32_t sfCTXIncRefCount(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT int32_t sfMTXIncRefCount(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int32_t sfRevIncRefCount(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
SF_EXPORT int32_t sfCTXDecRefCount(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT int32_t sfMTXDecRefCount(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int32_t sfRevDecRefCount(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision, double seconds);
SF_EXPORT int32_t sfCTXGetRefCount(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT int32_t sfMTXGetRefCount(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int32_t sfRevGetRefCount(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
SF_EXPORT int32_t sfCTXCanDelete(SF_GCB *gcb, SFAtomics *record, double now);
SF_EXPORT int32_t sfMTXCanDelete(SF_GCB *gcb, SFAtomics *record, double now);
SF_EXPORT int32_t sfRevCanDelete(SF_GCB *gcb, SFAtomics *record, double now);
SF_EXPORT QZStatus sfDeleteCTXAtomics(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT QZStatus sfDeleteMTXAtomics(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT QZStatus sfDeleteRevAtomics(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
SF_EXPORT void sfDeleteAllAtomics(SF_GCB *gcb);

/* ---- garbage collector and deletion --------------------------------------------------- */
SF_EXPORT uint64_t GCThreadMain(void *gcb);
SF_EXPORT void sfGarbageCollection(SF_GCB *gcb, double now);
SF_EXPORT void sfPrivateDeleteUserContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT QZStatus sfPrivateDeleteRevision(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
SF_EXPORT void sfLogCTXDeleting(SF_GCB *gcb, SF_USER_CONTEXT *ctx, uint32_t code, uint8_t pending);
SF_EXPORT void sfLogMTXDeleting(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t code, uint8_t pending);
SF_EXPORT void sfLogMTXRevDeleting(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision, uint32_t code,
                                   uint8_t pending);
SF_EXPORT void sfLogDeletingLblCTX(SF_GCB *gcb, const char *label, SF_USER_CONTEXT *ctx, uint32_t code,
                                   uint8_t pending);
SF_EXPORT void sfLogDeletingLblMTX(SF_GCB *gcb, const char *label, SF_MODULE_CONTEXT *module, uint32_t code,
                                   uint8_t pending);

/* ---- publishing and compilation messages ------------------------------------------------- */
/* Built by sfPublishWithOptions and handed to scheduleCompile on a kernel thread. */
typedef struct SF_PUBLISH_REQUEST {
    SF_GCB *gcb;
    SF_MODULE_CONTEXT *moduleCtx;
    const char *source;
    const char *publishTag;
    uint64_t footprint;       /* out: code size of the new program */
    uint32_t publishOptions;
    uint32_t compileStatus;   /* out: the compile's status */
} SF_PUBLISH_REQUEST;

/* Runs on a kernel thread: arg is an SF_PUBLISH_REQUEST; answers the revision number or 0. */
SF_EXPORT uint64_t scheduleCompile(void *request);

/* ---- executing an entry point ----------------------------------------------------------------- */
typedef struct SF_EXEC_REQUEST {
    uint64_t reserved;
    SFSym_h table;
    SF_USER_EXT userExt;      /* becomes the worker environment's userExt */
} SF_EXEC_REQUEST;

/* Runs on a kernel thread: arg is an SF_EXEC_REQUEST; answers the status. */
SF_EXPORT uint64_t scheduleExecution(void *request);
/* Runs on a worker: one execution with reference, hit and latency accounting. */
SF_EXPORT QZStatus execRoutineName(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, int32_t revision,
                                   const char *entryName, SFSym_h table);
/* The compiled entry function of a C revision (0 = newest), or NULL. */
SF_EXPORT void *findEntrypoint(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, int32_t revision,
                               const char *entryName, SFSym_h table);
SF_EXPORT void *getEntryPoint(SF_MODULE_CONTEXT *module, const char *entryName);
/* Acknowledges the calling worker's pending attention items once per request. */
SF_EXPORT QZStatus sfCancel(SF_ENV_INT *env);
/* Externs of generated code: a call into another module of the same user
 * context, and the worker's context. */
SF_EXPORT QZStatus xCall(SF_ENV_INT *env, SF_USER_CONTEXT *ctx, const char *moduleName, uint32_t revision,
                         const char *entryName, SFSym_h table);
SF_EXPORT void sfGetKIVContext(SF_KIV_CONTEXT *context);

/* ---- VX4 module sources --------------------------------------------------------------------- */
/* SF_METHOD_ARG_OUTPUT, the flag of a VX4 in_out parameter, is in sf_types.h. */

/* The type code of "no value": the result of a VX4 method that gives none. */
#define SF_VX4_TYPE_NONE 10

/* The argument type code (SF_ARGTYPE_*) of a compiler type code;
 * SF_VX4_TYPE_NONE for "no value", SF_ARGTYPE_OTHER for the rest. */
SF_EXPORT uint64_t vx4typeoid(int64_t compilerType);
/* The source without its comments, every run of blanks, tabs and line ends
 * made one blank (outside literals, whose text is kept whole). A pool block
 * the caller releases; NULL when the pool has none or a comment is never
 * closed. */
SF_EXPORT char *stripVX4(SF_GCB *gcb, const char *text);
/* 1 when the source (stripped or not) declares a method of this name:
 * "[private] method NAME(" at the start of a statement, compared without case
 * and as a whole word, never inside a comment or literal; else 0. */
SF_EXPORT int32_t methodExistsInSource(SF_GCB *gcb, const char *text, const char *name);
/* Reads the parameters of a declaration of the method into count entries.
 * The declaration taken is the first of that name with count parameters
 * whose types and forms agree with the entries' (an entry of type 0 agrees
 * with any), so each overload gets its own names. Fills each entry's name (a
 * pool copy, quotes of a quoted name kept, which the caller releases),
 * isInput (0 for in_out, else 1) and flag (SF_METHOD_ARG_OUTPUT for in_out). Answers -1
 * when no parameter is in_out, else the index of the first in_out one; -2
 * when no declaration fits, -3 when the pool has no room (no names are left
 * behind on a failure). */
SF_EXPORT int32_t scanArgs(SF_GCB *gcb, const char *text, const char *name, SF_METHOD_ARG *args, int32_t count);
/* 0, or SF_E_DUPLICATE_PACKAGE (logged at error level with the package and
 * module names) when another module context of the user context that is not
 * delete-pending holds this package name. Reads the module list under the
 * contexts lock. */
SF_EXPORT QZStatus sfCheckForDuplicateVX4Package(SF_GCB *gcb, SF_USER_CONTEXT *ctx, SF_MODULE_CONTEXT *self,
                                                 const char *packageName);
/* Sets the module context's package name (a pool copy; NULL clears it) under
 * the contexts lock, after the same check as above when claim is 1, so that
 * two modules of one user context cannot both take one package name. */
SF_EXPORT QZStatus sfSetVX4PackageName(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *packageName,
                                       int32_t claim);

/* ---- service statistics -------------------------------------------------------------------- */
typedef struct SFStatsBlock {
    SF_GCB *gcb;
    KivServiceStats *stats;
} SFStatsBlock;
SF_EXPORT uint64_t sfThreadedGetKIVServiceStats(void *block);

/* ---- table-services handles of the service ------------------------------------------------ */
SF_EXPORT uint64_t sfThreadedGetConnHndl(void *gcb);
SF_EXPORT uint64_t GetConnHndlThrdMain(void *gcb);

#ifdef __cplusplus
} /* extern "C" */
#endif

SF_STATIC_ASSERT(sizeof(SF_EXEC_REQUEST) == 32, "SF_EXEC_REQUEST");

#endif /* SF_SERVICE_INT_H */
