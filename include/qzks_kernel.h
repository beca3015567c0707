/*
 * qzks_kernel.h - the kernel handle, extension entries, atomics, waits,
 * journal fronts and the forwarders into the kernel's numbered services.
 *
 * Every call into the kernel starts from Exported_QZHandle.
 */
#ifndef QZKS_KERNEL_H
#define QZKS_KERNEL_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The process's kernel handle; 0 until the kernel loads or boots the program. */
QZKS_EXPORT extern QZHandle *Exported_QZHandle;

/* ---- extension entries (called by the kernel) ---------------------------- */
QZKS_EXPORT QZStatus qzextver(QZHandle *handle, uint64_t *major, uint64_t *minor);
QZKS_EXPORT QZStatus qzextent(QZHandle *handle);

/* ---- atomics: locked read-modify-write with a full barrier ---------------- */
QZKS_EXPORT QZStatus qzAtomicInit(uint64_t *word, uint64_t value);
QZKS_EXPORT QZStatus qzAtomicDestroy(uint64_t *word);
/* 1 when *word held expected and now holds value, else 0 (word unchanged). */
QZKS_EXPORT int32_t qzAtomicSet(uint64_t *word, uint64_t expected, uint64_t value);
QZKS_EXPORT uint64_t qzAtomicAdd(uint64_t *word, int64_t delta);    /* the new value */
QZKS_EXPORT uint64_t qzAtomicAnd(uint64_t *word, uint64_t mask);    /* the new value */
QZKS_EXPORT uint64_t qzAtomicOr(uint64_t *word, uint64_t mask);     /* the new value */

/* Lock-free stack. The head holds the top node's address (0 when empty) and a
 * busy flag in bit 0; each node keeps its link word at linkOffset. Nodes must
 * be at even addresses. */
QZKS_EXPORT void *qzAStackPush(uint64_t *head, void *node, uint64_t linkOffset); /* previous top */
QZKS_EXPORT void *qzAStackPop(uint64_t *head, uint64_t linkOffset);              /* node or NULL */

/* ---- wait ------------------------------------------------------------------ */
/* thread NULL (or the kernel handle itself): the calling thread. */
QZKS_EXPORT QZStatus qzWait(QZThread *thread, uint64_t count, QZEvent **events, uint64_t *fired,
                            QZBoolean waitAll, uint32_t timeoutMs);

/* ---- journal fronts ---------------------------------------------------------- */
QZKS_EXPORT QZStatus qzlMessageToBuf(QZJnl *jnl, const QZChar *format, int64_t formatLength, QZChar *buffer,
                                     uint64_t capacity, uint64_t *lengthOut, ...);
QZKS_EXPORT QZStatus qzlMessageToJnl(QZJnl *jnl, uint32_t severity, const QZChar *format, int64_t formatLength,
                                     ...);
QZKS_EXPORT QZStatus qzlStatusToBuf(QZJnl *jnl, int32_t status, QZChar *buffer, uint64_t capacity,
                                    uint64_t *lengthOut, ...);
QZKS_EXPORT QZStatus qzlStatusToJnl(QZJnl *jnl, uint32_t severity, int32_t status, ...);
QZKS_EXPORT void *qzlGetLocale(QZJnl *jnl);

/* ---- forwarders: Exported_QZHandle->qzServiceRequest(code, ..., 0x10000000) --
 * Without a kernel handle each answers 0x803fc009 (NULL where the result is a
 * pointer) and makes no request. */
QZKS_EXPORT QZStatus qztConfigureSignals(void *a, int32_t flags);              /* 0 */
QZKS_EXPORT QZStatus qztInitializeQZSignalHandlers(void);                      /* 1 */
QZKS_EXPORT QZStatus qzbStartQZAT(void *a, int32_t flags);                     /* 3 */
QZKS_EXPORT QZStatus qzbLogStatMessage(void *a, int32_t flags);                /* 4 */
QZKS_EXPORT QZStatus qzbProcessQZATcommand(void *a, int32_t flags);            /* 5 */
QZKS_EXPORT QZStatus qzbProcessQZATrequest(void *a, int32_t flags);            /* 6 */
QZKS_EXPORT QZStatus qzzSetSupVerNum(void *a, int32_t flags);                  /* 7 */
QZKS_EXPORT QZStatus qzzstats(QZKernelStats *stats);                           /* 8 */
QZKS_EXPORT QZStatus qzzSetDefaultLocale(void *a);                             /* 9 */
QZKS_EXPORT QZStatus qzzGetIOCount(void *a);                                   /* 10 */
QZKS_EXPORT QZStatus qzlSetLogLoc(void *a);                                    /* 11 */
QZKS_EXPORT QZStatus qzbLogTraceMessage(void *a, void *b, int32_t c);          /* 12 */
QZKS_EXPORT void *qzModuleLoadp(void *a, void *b, uint32_t c, void *d);        /* 13 */
QZKS_EXPORT void *qzzGetVerconInfo(void *a, void *b, uint32_t c, uint32_t *statusOut, void *e); /* 14 */
QZKS_EXPORT QZStatus qzexit(int32_t code);                                     /* 17 */
QZKS_EXPORT QZStatus qzzSetEncodings(void);                                    /* 19 */
QZKS_EXPORT QZStatus skSetAttentionNotify(void *a);                            /* 20 */
QZKS_EXPORT QZStatus qzatnenq(void *a);                                        /* 21 */
QZKS_EXPORT void *qzatndeq(void);                                              /* 22 */
QZKS_EXPORT QZStatus qztChangeMethods(void *a);                                /* 24 */
QZKS_EXPORT QZStatus qztGetExcSupport(void *a);                                /* 25 */
QZKS_EXPORT QZStatus qztResetMethods(void);                                    /* 26 */
QZKS_EXPORT QZStatus qztSetAsyncThreadId(void *a);                             /* 27 */
QZKS_EXPORT QZStatus qztClearAsyncThreadid(void);                              /* 28 */
QZKS_EXPORT QZStatus qztSetSignalHandlers(void *a);                            /* 29 */
QZKS_EXPORT QZStatus qztClearSignalHandlers(void);                             /* 30 */
QZKS_EXPORT QZStatus bktThreadInit(void *a);                                   /* 31 */
QZKS_EXPORT QZStatus bktSetupThreadStackGuar(void);                            /* 32 */
QZKS_EXPORT uint32_t bktRestoreStackWindows(void);                             /* 33 */
QZKS_EXPORT QZStatus qzbEnableRtrace(int32_t a, void *b);                      /* 34 */
QZKS_EXPORT QZStatus qzbDisableRtrace(int32_t a, void *b);                     /* 35 */
QZKS_EXPORT QZStatus qzLogRtraceEntry(int32_t a, void *b, void *c, int32_t d); /* 36 */
QZKS_EXPORT QZStatus qzSetExternalRtrace(void *a);                             /* 37 */
QZKS_EXPORT QZStatus qzbRtraceReleaseEntry(void *a);                           /* 38 */
QZKS_EXPORT void *qzAddAbortCallback(void *a, void *b, int32_t c);             /* 39 */
QZKS_EXPORT QZStatus qzRemoveAbortCallback(void *a);                           /* 40 */
QZKS_EXPORT QZStatus qzInvokeAbortCallbacks(void *a);                          /* 41 */
QZKS_EXPORT QZStatus qzSetExtendedPaths(void *a, void *b, int32_t c, int32_t d); /* 42 */
QZKS_EXPORT QZStatus qztSaveFPControl(void *a);                                /* 43 */
QZKS_EXPORT QZStatus qztRestoreFPControl(void *a);                             /* 44 */
QZKS_EXPORT QZStatus qztMaskAllFPExceptions(void);                             /* 45 */
QZKS_EXPORT QZStatus qzmrlmem(uint64_t *out, int32_t kind);                    /* 46 */
QZKS_EXPORT QZStatus qzmGuessHostFriendlyMemAvail(uint64_t *out, int32_t kind, uint64_t minimum,
                                                  uint64_t maximum);           /* 46 */
QZKS_EXPORT QZStatus qzmSetRealMemsize(uint64_t size);                         /* 47 */
QZKS_EXPORT QZStatus qztSetPthreadId(void);                                    /* 48 */
QZKS_EXPORT QZStatus qzbSetIsNative(void);                                     /* 49 */
QZKS_EXPORT QZStatus qzbClearIsNative(void);                                   /* 50 */
QZKS_EXPORT QZStatus qzzGetShortVer(void *a, void *b, void *c, void *d, void *e); /* 51 */
QZKS_EXPORT void *qzGetOSPath(int32_t a);                                      /* 52 */
QZKS_EXPORT QZStatus qzReleaseOSPath(void *a);                                 /* 53 */
/* skassert (54) is declared in qzks_prim.h. */
QZKS_EXPORT QZStatus qzbRegisterPerfmon(void *a);                              /* 55 */
QZKS_EXPORT void *qzzPushTrackResourceHandler(void *a, void *b, void *c);      /* 57 */
QZKS_EXPORT QZStatus qzzPopTrackResourceHandler(void *a, void *b);             /* 58 */
QZKS_EXPORT QZStatus qzzResourceChange(void *a, void *b, void *c);             /* 59 */
QZKS_EXPORT void *qzzGetCurrRootAddr(void);                                    /* 60 */
QZKS_EXPORT QZStatus qzzSetCurrRootCB(void *a);                                /* 61 */
QZKS_EXPORT QZStatus qzsFindLoadlibs(void *a, void *b);                        /* 62 */

/* The default locale of the kernel (no request); NULL when the kernel keeps none. */
QZKS_EXPORT QZLocale *qzzGetDefLocale(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_KERNEL_H */
