/*
 * sf_service.h - the service's API for hosts: the service handle, shutdown
 * and interrupts, user and module contexts, publishing, executing, revision
 * information and statistics, and the sfcxx wrappers. What only the
 * service's own sources, generated code and tests use is in
 * sf_service_int.h.
 *
 * The entries below that take the service handle or a table of it (all but
 * sfGetHandle, sfBoot and sfInterruptRequest) compare it with the live
 * service before reading anything: once its shutdown began they answer
 * SF_E_SHUTTING_DOWN (entries that return a pointer answer NULL, those
 * that return a count or a time their failure value), and shutdown frees
 * nothing while a host call is inside.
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

/* ---- shutdown and interrupts ----------------------------------------------------------------- */
/* Refuses new calls at once, waits within the grace period for the host
 * calls inside and the workers, then frees the service. SF_W_WORKERS_STUCK
 * or SF_W_CALLS_INSIDE: something outlived the grace period, and the
 * service stays until it has ended. */
SF_EXPORT QZStatus sfShutdown(SF_GCB *gcb);
SF_EXPORT QZStatus sfInterruptRequest(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision,
                                      const char *entryName);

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
SF_EXPORT QZStatus sfRegisterModuleName(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *name);
SF_EXPORT int32_t sfRevisionExists(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);
SF_EXPORT QZStatus sfDeleteRevision(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision);

/* ---- publishing ------------------------------------------------------------------------------ */
/* The new revision's number (1 or more), or 0 on any failure. */
SF_EXPORT int32_t sfPublish(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *source, const char *publishTag);
SF_EXPORT int32_t sfPublishWithOptions(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *source,
                                       const char *publishTag, uint32_t options);
/* A copy of the module's messages (count entries, NULL with count 0 when none);
 * free it with sfDeleteCompilationMessages. */
SF_EXPORT QZStatus sfGetCompilationMessages(SF_GCB *gcb, SF_MODULE_CONTEXT *module, char ***messages,
                                            int32_t *count);
SF_EXPORT void sfDeleteCompilationMessages(SF_MODULE_CONTEXT *module, char **messages, int32_t count);

/* ---- executing an entry point ----------------------------------------------------------------- */
/* Runs the table's entry point on the table's worker (or a borrowed one). A
 * table runs one execution at a time: a call while another thread executes
 * it answers SF_E_TABLE_BUSY at once. */
SF_EXPORT QZStatus sfExecute(SFSym_h table);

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

/* ---- VX4 built-in packages ------------------------------------------------------------------- */
/* Publishes tap_logger as the context's module "ZORVX utility module" and
 * saves the other built-in packages into its program repository, so that
 * the context's VX4 modules may declare them; what was done before a
 * failure stays. */
SF_EXPORT QZStatus sfdsLoadOOTBPackages(SF_GCB *gcb, SF_USER_CONTEXT *ctx);

/* ---- VX4 database connection --------------------------------------------------------------------
 * Each user context holds one table-services connection for its VX4 programs.
 * Set connects with the text (session encoding) and keeps it only once it has
 * connected: a failed set leaves the context with the text it had. Check
 * probes the connection and re-makes a lost one once; when that fails it
 * answers SF_E_CONN_LOST and a "Connection Retry" thread tries again every
 * retry interval until it connects or the context is freed. A NULL context
 * answers SF_E_NULL_CONTEXT; a delete-pending or unknown one SF_E_USER_UNKNOWN. */
SF_EXPORT QZStatus sfSetVX4Connection(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const char *connString);
/* connString NULL: the context's own text. */
SF_EXPORT QZStatus sfMakeVX4Connection(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const QZChar *connString);
SF_EXPORT QZStatus sfConnCheck(SF_USER_CONTEXT *ctx);
SF_EXPORT QZStatus sfDisconnectVX4Conn(SF_GCB *gcb, SF_USER_CONTEXT *ctx);
/* The text of a table-services connection's last connect, passwords blotted
 * out; NULL for no handle or no text. Valid until that handle's next connect. */
SF_EXPORT const QZChar *sfGetBlottedConnStr(void *connectionHandle);
/* A negative count keeps 1000 and answers SF_W_RECOMPILE_DEFAULT. */
SF_EXPORT QZStatus sfSetVX4MaxRecompileCount(SF_GCB *gcb, int32_t count);
/* count below 0 keeps 10 (SF_W_RETRY_COUNT_DEFAULT); interval seconds are held
 * within 5..300 (SF_W_RETRY_INTERVAL_LOW / _HIGH, which win over the count's). */
SF_EXPORT QZStatus sfConfigureDbConnRetry(SF_GCB *gcb, int32_t count, int32_t intervalSeconds);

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
SF_EXPORT QZStatus sfcxxSetVX4Connection(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const char *connString);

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

#endif /* SF_SERVICE_H */
