/*
 * sf_service.h - the service's exported API: the service handle, worker
 * borrowing, shutdown and interrupts, user and module contexts, reference
 * counts, the garbage collector, publishing, executing, revision
 * information and statistics, and the sfcxx wrappers.
 */
#ifndef SF_SERVICE_H
#define SF_SERVICE_H

#include <sf_types.h>
#include <sf_utils.h>
#include <sf_sym.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- service handle ------------------------------------------------------ */
SF_EXPORT SF_GCB *sfGetHandle(int32_t workers, int32_t encoding, const char *cfgFile, int64_t cfgFileLength,
                              int32_t gcIntervalSeconds, int32_t graceSeconds, QZJnl *journal, int32_t nameCount,
                              const char **names, const int64_t *nameLengths, int32_t valueCount,
                              const char **values, const int64_t *valueLengths);
SF_EXPORT SF_GCB *sfcxxGetHandle(int32_t workers, int32_t encoding, const char *cfgFile, int32_t cfgFileLength,
                                 int32_t gcIntervalSeconds, int32_t graceSeconds, QZJnl *journal);
SF_EXPORT QZHandle *sfBoot(void);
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
SF_EXPORT QZStatus sfShutdown(SF_GCB *gcb);
SF_EXPORT uint64_t sfThreadedShutdown(void *gcb);
SF_EXPORT QZStatus sfInterruptRequest(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision,
                                      const char *entryName);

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

/* ---- user and module contexts -------------------------------------------------- */
SF_EXPORT SF_USER_CONTEXT *sfNewUserContext(SF_GCB *gcb, const char *name);
SF_EXPORT void sfDeleteUserContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT QZStatus sfValidateUserContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT int64_t sfGetUserContextCreationDT(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT int64_t sfGetUserContextLastModifiedDT(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT SF_USER_CONTEXT *sfGetCurrentCTX(SF_GCB *gcb);
SF_EXPORT SF_MODULE_CONTEXT *sfNewModuleContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx, int32_t language,
                                                const char *name, int32_t internalUseOnly);
SF_EXPORT QZStatus sfDeleteModuleContext(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT SF_MODULE_CONTEXT *sfGetModuleContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const char *name);
SF_EXPORT SF_MODULE_CONTEXT *sfFindMTXByDisplayName(SF_GCB *gcb, const char *name);
SF_EXPORT const char *sfGetModuleContextDisplayName(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int32_t sfGetLanguage(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int32_t sfGetHighestRevision(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int32_t sfIsInternalUseOnly(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int64_t sfGetModuleContextCreationDT(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT int64_t sfGetModuleContextLastModifiedDT(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT void sfModuleContextSetExterns(SF_MODULE_CONTEXT *module, void *externs, void *structDefs);
SF_EXPORT QZStatus sfRegisterModuleName(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *name);
SF_EXPORT SF_REVISION *sfGetRevision(SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT int32_t sfRevisionExists(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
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
SF_EXPORT QZStatus sfDeleteRevision(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT void sfLogCTXDeleting(SF_GCB *gcb, SF_USER_CONTEXT *ctx, uint32_t code, uint8_t pending);
SF_EXPORT void sfLogMTXDeleting(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t code, uint8_t pending);
SF_EXPORT void sfLogMTXRevDeleting(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision, uint32_t code,
                                   uint8_t pending);
SF_EXPORT void sfLogDeletingLblCTX(SF_GCB *gcb, const char *label, SF_USER_CONTEXT *ctx, uint32_t code,
                                   uint8_t pending);
SF_EXPORT void sfLogDeletingLblMTX(SF_GCB *gcb, const char *label, SF_MODULE_CONTEXT *module, uint32_t code,
                                   uint8_t pending);

/* Statuses of publishing and executing beyond those of sf_types.h. */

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

/* The new revision's number (1 or more), or 0 on any failure. */
SF_EXPORT int32_t sfPublish(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *source, const char *publishTag);
SF_EXPORT int32_t sfPublishWithOptions(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *source,
                                       const char *publishTag, uint32_t options);
/* Runs on a kernel thread: arg is an SF_PUBLISH_REQUEST; answers the revision number or 0. */
SF_EXPORT uint64_t scheduleCompile(void *request);
/* A copy of the module's messages (count entries, NULL with count 0 when none);
 * free it with sfDeleteCompilationMessages. */
SF_EXPORT QZStatus sfGetCompilationMessages(SF_GCB *gcb, SF_MODULE_CONTEXT *module, char ***messages,
                                            int32_t *count);
SF_EXPORT void sfDeleteCompilationMessages(SF_MODULE_CONTEXT *module, char **messages, int32_t count);

/* ---- executing an entry point ----------------------------------------------------------------- */
typedef struct SF_EXEC_REQUEST {
    uint64_t reserved;
    SFSym_h table;
    SF_USER_EXT userExt;      /* becomes the worker environment's userExt */
} SF_EXEC_REQUEST;

/* Runs the table's entry point on the table's worker (or a borrowed one). A
 * table runs one execution at a time: a call while another thread executes
 * it answers SF_E_TABLE_BUSY at once. */
SF_EXPORT QZStatus sfExecute(SFSym_h table);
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

/* ---- revision information and service statistics --------------------------------------------- */
typedef struct KivServiceStats {
    uint64_t gcIntervalSeconds;   /* 0 */
    uint64_t deleteGraceSeconds;  /* 1 */
    uint64_t kernelThreads;       /* 2  kernel statistics, byte 4 */
    uint64_t kernelPools;         /* 3  byte 20 */
    uint64_t kernelEvents;        /* 4  byte 32 */
    uint64_t poolBytes;           /* 5  byte 48 */
    uint64_t poolBlocks;          /* 6  byte 56 */
    uint64_t workerCount;         /* 7 */
    uint64_t allocs;              /* 8  byte 64 */
    uint64_t frees;               /* 9  byte 72 */
    uint64_t extensions;          /* 10 byte 80 */
    uint64_t waits;               /* 11 byte 96 */
    uint64_t posts;               /* 12 byte 104 */
    uint64_t runOnThread;         /* 13 byte 112 */
    uint64_t exceptions;          /* 14 byte 120 */
    uint64_t locks;               /* 15 byte 128 */
    uint64_t journals;            /* 16 byte 136 */
    uint64_t busyWorkers;         /* 17 workers running a request */
} KivServiceStats;

SF_EXPORT SF_DICTIONARY *sfCopyRevisionDictionary(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT void sfFreeRevisionDictionaryCopy(SF_GCB *gcb, SF_DICTIONARY *copy);
SF_EXPORT int64_t sfGetRevisionHitCount(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT double sfGetRevisionAvgLatency(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT int64_t sfGetRevisionCreationDT(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
/* A block of the global pool, kept until shutdown; NULL on failure. */
SF_EXPORT KivServiceStats *sfGetKIVServiceStats(SF_GCB *gcb);
typedef struct SFStatsBlock {
    SF_GCB *gcb;
    KivServiceStats *stats;
} SFStatsBlock;
SF_EXPORT uint64_t sfThreadedGetKIVServiceStats(void *block);

/* ---- table-services handles of the service ------------------------------------------------ */
SF_EXPORT uint64_t sfThreadedGetConnHndl(void *gcb);
SF_EXPORT uint64_t GetConnHndlThrdMain(void *gcb);

/* ---- exported wrappers ------------------------------------------------------------------------ */
SF_EXPORT QZStatus sfcxxShutdown(SF_GCB *gcb);
SF_EXPORT SF_USER_CONTEXT *sfcxxNewUserContext(SF_GCB *gcb, const char *name);
SF_EXPORT void sfcxxDeleteUserContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
SF_EXPORT SF_MODULE_CONTEXT *sfcxxNewModuleContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx, int32_t language,
                                                   const char *name, int32_t internalUseOnly);
SF_EXPORT SF_MODULE_CONTEXT *sfcxxGetModuleContext(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const char *name);
SF_EXPORT const char *sfcxxGetModuleContextDisplayName(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT QZStatus sfcxxDeleteModuleContext(SF_GCB *gcb, SF_MODULE_CONTEXT *module);
SF_EXPORT SF_MODULE_CONTEXT *sfcxxFindMTXByDisplayName(SF_GCB *gcb, const char *name);
SF_EXPORT int32_t sfcxxRevisionExists(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT QZStatus sfcxxDeleteRevision(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT int32_t sfcxxPublish(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *source, const char *publishTag);
SF_EXPORT QZStatus sfcxxGetCompilationMessages(SF_GCB *gcb, SF_MODULE_CONTEXT *module, char ***messages,
                                               int32_t *count);
SF_EXPORT SF_DICTIONARY *sfcxxCopyRevisionDictionary(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT void sfcxxFreeRevisionDictionaryCopy(SF_GCB *gcb, SF_DICTIONARY *copy);
SF_EXPORT KivServiceStats *sfcxxGetKIVServiceStats(SF_GCB *gcb);
SF_EXPORT QZStatus sfcxxExecute(SFSym_h table);

/* argument tables */
SF_EXPORT SFSym_h sfcxxCreate(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision, char *entryPoint);
SF_EXPORT void sfcxxDestroy(SFSym_h t);
SF_EXPORT unsigned char sfcxxIsMissing(const SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetArraySize(const SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetSize(const SFSym_h t);
SF_EXPORT int32_t sfcxxGetInputCount(const SFSym_h t);

SF_EXPORT int32_t sfcxxGetInt(const SFSym_h t, int32_t ndx, int32_t *out);
SF_EXPORT int32_t sfcxxSetInt(SFSym_h t, int32_t ndx, int32_t value);
SF_EXPORT int32_t sfcxxAddInt(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetIntArray(const SFSym_h t, int32_t ndx, int32_t **out, int32_t *count);
SF_EXPORT int32_t sfcxxSetIntArray(SFSym_h t, int32_t ndx, int32_t *values, int32_t count);
SF_EXPORT int32_t sfcxxAddIntArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetBigInt(const SFSym_h t, int32_t ndx, int64_t *out);
SF_EXPORT int32_t sfcxxSetBigInt(SFSym_h t, int32_t ndx, int64_t value);
SF_EXPORT int32_t sfcxxAddBigInt(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetBigIntArray(const SFSym_h t, int32_t ndx, int64_t **out, int32_t *count);
SF_EXPORT int32_t sfcxxSetBigIntArray(SFSym_h t, int32_t ndx, int64_t *values, int32_t count);
SF_EXPORT int32_t sfcxxAddBigIntArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetDouble(const SFSym_h t, int32_t ndx, double *out);
SF_EXPORT int32_t sfcxxSetDouble(SFSym_h t, int32_t ndx, double value);
SF_EXPORT int32_t sfcxxAddDouble(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetDoubleArray(const SFSym_h t, int32_t ndx, double **out, int32_t *count);
SF_EXPORT int32_t sfcxxSetDoubleArray(SFSym_h t, int32_t ndx, double *values, int32_t count);
SF_EXPORT int32_t sfcxxAddDoubleArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetBool(const SFSym_h t, int32_t ndx, unsigned char *out);
SF_EXPORT int32_t sfcxxSetBool(SFSym_h t, int32_t ndx, unsigned char value);
SF_EXPORT int32_t sfcxxAddBool(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetBoolArray(const SFSym_h t, int32_t ndx, unsigned char **out, int32_t *count);
SF_EXPORT int32_t sfcxxSetBoolArray(SFSym_h t, int32_t ndx, unsigned char *values, int32_t count);
SF_EXPORT int32_t sfcxxAddBoolArray(SFSym_h t, int32_t ndx);

SF_EXPORT int32_t sfcxxGetString(const SFSym_h t, int32_t ndx, char **out);
SF_EXPORT int32_t sfcxxSetString(SFSym_h t, int32_t ndx, const char *value);
SF_EXPORT int32_t sfcxxAddString(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetStringArray(const SFSym_h t, int ndx, char ***out, int32_t *count);
SF_EXPORT int32_t sfcxxSetStringArray(SFSym_h t, int ndx, char **values, int32_t count);
SF_EXPORT int32_t sfcxxAddStringArray(SFSym_h t, int32_t ndx);

SF_EXPORT int32_t sfcxxGetTime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone);
SF_EXPORT int32_t sfcxxAddTime(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxSetTime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone);
SF_EXPORT int32_t sfcxxGetTimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count);
SF_EXPORT int32_t sfcxxSetTimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count);
SF_EXPORT int32_t sfcxxAddTimeArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetDate(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone);
SF_EXPORT int32_t sfcxxAddDate(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxSetDate(SFSym_h t, int32_t ndx, int64_t ms, const char *zone);
SF_EXPORT int32_t sfcxxGetDateArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count);
SF_EXPORT int32_t sfcxxSetDateArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count);
SF_EXPORT int32_t sfcxxAddDateArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxGetDatetime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone);
SF_EXPORT int32_t sfcxxAddDatetime(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfcxxSetDatetime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone);
SF_EXPORT int32_t sfcxxGetDatetimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones,
                                        int32_t *count);
SF_EXPORT int32_t sfcxxSetDatetimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count);
SF_EXPORT int32_t sfcxxAddDatetimeArray(SFSym_h t, int32_t ndx);

#ifdef __cplusplus
} /* extern "C" */
#endif

SF_STATIC_ASSERT(sizeof(KivServiceStats) == 18 * 8, "KivServiceStats");
SF_STATIC_ASSERT(sizeof(SF_EXEC_REQUEST) == 32, "SF_EXEC_REQUEST");

#endif /* SF_SERVICE_H */
