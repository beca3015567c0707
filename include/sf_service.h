/*
 * sf_service.h - the service's exported API: the service handle, worker
 * borrowing, shutdown and interrupts, user and module contexts, reference
 * counts, the garbage collector, and the sfcxx wrappers of what exists.
 */
#ifndef SF_SERVICE_H
#define SF_SERVICE_H

#include <sf_types.h>
#include <sf_utils.h>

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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SF_SERVICE_H */
