/*
 * sf_types.h - the service's records: the service handle, worker
 * environments, user and module contexts, revisions and their bookkeeping.
 *
 * The layouts that generated code and outside clients read (SF_GCB,
 * SF_ENV_INT, SF_USER_CONTEXT, SF_MODULE_CONTEXT, SFEGenericContainer,
 * SF_KIV_CONTEXT, SF_USER_EXT) are pinned by the assertions at the end:
 * fields may be added only in the reserved words, never moved.
 */
#ifndef SF_TYPES_H
#define SF_TYPES_H

#include <qzkernel.h>
#include <sf_status.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses of the service ------------------------------------------- */

/* SF_ENV_INT.interruptSeq of an interrupt meant for whatever runs (shutdown). */
#define SF_ANY_REQUEST 0xFFFFFFFFu

/* Module languages. */
#define SF_LANG_VX4    0
#define SF_LANG_C      1
#define SF_LANG_PYTHON 2

/* SF_GCB flags. */
#define SF_GCB_KERNEL_SUPPLIED 0x1u /* the host supplied the kernel; shutdown leaves it running */

/* Encoding of QZChar text. */
#define CEI_QZCHAR 27

struct SF_GCB;
struct SF_USER_CONTEXT;
struct SF_MODULE_CONTEXT;
struct SF_REVISION;
struct SFAtomics;
struct KIVPY_EXTENSION;
struct KIVPythonVtbl;
struct QZEDMemoryAccount;

/* Caller data hung on a context or a worker environment; pfnCleanup, when
 * set, is called once with the address of this record when its owner goes. */
typedef struct SF_USER_EXT {
    void *pData;
    void (*pfnCleanup)(struct SF_USER_EXT *ext);
} SF_USER_EXT;

/* A growable array of fixed-size elements on a pool; the map form keys each
 * element by a leading char*. */
typedef struct SFEGenericContainer {
    QZPool *pool;
    uint64_t capacity;
    int64_t nEntries;
    void *data;
    uint64_t elementSize;
} SFEGenericContainer;

/* What generated code gets from sfGetKIVContext. */
typedef struct SF_KIV_CONTEXT {
    struct SF_GCB *gcb;
    QZPool *transactionPool;
} SF_KIV_CONTEXT;

/* One worker thread and its events. */
typedef struct WorkerSlot {
    QZThread *thread;       /* "KIV Worker" */
    QZEvent *workEvent;     /* "Work" */
    QZEvent *doneEvent;     /* "Done" */
    QZEvent *readyEvent;    /* "Ready" */
    QZEvent *exitEvent;     /* "Exit" */
    QZEvent *entryEvent;    /* "Entry" */
    QZEvent *compileEvent;  /* "Compile" */
    QZEvent *termEvent;     /* "Term" */
    struct SF_ENV_INT *env;
} WorkerSlot;

/* The service handle: one per process. */
typedef struct SF_GCB {
    char version[8];                    /* 0   "2.2.0" */
    int32_t workerCount;                /* 8 */
    uint32_t reserved12;
    WorkerSlot *workers;                /* 16 */
    QZEvent **readyEvents;              /* 24 */
    QZEvent **exitEvents;               /* 32 */
    QZThread *gcThread;                 /* 40  "Garbage Collector" */
    QZEvent *gcExitEvent;               /* 48 */
    QZEvent *gcEntryEvent;              /* 56 */
    QZEvent *gcTimerEvent;              /* 64 */
    QZEvent *gcTermEvent;               /* 72 */
    struct SFAtomics *ctxAtomics;       /* 80 */
    uint32_t gcIntervalSeconds;         /* 88 */
    uint32_t deleteGraceSeconds;        /* 92 */
    uint64_t shuttingDown;              /* 96 */
    QZLock *exeLock;                    /* 104 */
    /* 112: the service's own bookkeeping */
    struct SF_GCB *abandonedNext;       /* 112 services whose workers outlived the shutdown */
    uint64_t stuckWorkers;              /* 120 workers still running when the shutdown went on */
    QZHandle *storedExportedHandle;     /* 128 the handle this service stored into Exported_QZHandle */
    uint64_t internalFlags;             /* 136 */
    QZPool *Pool;                       /* 144 "KIV Global Pool" */
    QZHandle *qzPtr;                    /* 152 */
    char *cfgFileName;                  /* 160 */
    QZLoggerFactory *loggerFactory;     /* 168 */
    QZLogger *logger;                   /* 176 "App.qz.KIV" */
    QZLogger *codeGenLogger;            /* 184 "App.qz.KIV.CodeGen" */
    QZJnl *jnlh;                        /* 192 "KIV Journal" */
    QZJnl *cgJnl;                       /* 200 "KIV Code Gen Jnl" */
    QZExtension *qzedsExt;              /* 208 */
    QZExtension *cgFactory;             /* 216 "qzcg" */
    QZExtension *qzstringExt;           /* 224 */
    QZNls *nls;                         /* 232 */
    QZSMH *statsStringManager;          /* 240 */
    QZExtension *qzedcmExt;             /* 248 */
    QZExtension *qzeaaExt;              /* 256 */
    int32_t sessionEncoding;            /* 264 */
    uint8_t needsTranscode;             /* 268 */
    uint8_t reserved269[3];
    QZTP *toQZCharTranscoder;           /* 272 */
    QZTP *fromQZCharTranscoder;         /* 280 */
    struct SF_USER_CONTEXT *userContexts; /* 288 */
    uint32_t flags;                     /* 296 SF_GCB_KERNEL_SUPPLIED */
    uint32_t reserved300;
    struct KIVPY_EXTENSION *pythonExt;  /* 304 */
    int32_t dbConnRetryCount;           /* 312 */
    int32_t dbConnRetryInterval;        /* 316 */
    int32_t vx4MaxRecompileCount;       /* 320 */
    uint32_t reserved324;
    struct KIVPythonVtbl *pythonVtbl;   /* 328 */
    void *tsEnv;                        /* 336 */
    void *tsDbc;                        /* 344 */
    int32_t connHandleStatus;           /* 352 */
    uint32_t reserved356;
    void *compileThread;                /* 360 the service's kept compile thread */
    void *reserved368[3];               /* 368 */
} SF_GCB;

/* Size of the worker environment's work area (code streams and the
 * compilers' scratch space). */
#define SF_ENV_WORK_AREA (1048896u - 480u)

/* One worker's request and state. */
typedef struct SF_ENV_INT {
    int32_t threadNdx;                  /* 0 */
    uint32_t borrower;                  /* 4 the service's: the thread that last borrowed the worker */
    QZPool *transactionPool;            /* 8 "KIV TransactionPoolForThread_<n>" */
    WorkerSlot *worker;                 /* 16 */
    uint64_t cancelFlag;                /* 24 */
    QZAttn *attention;                  /* 32 */
    struct SF_USER_CONTEXT *userCtx;    /* 40 */
    struct SF_MODULE_CONTEXT *moduleCtx; /* 48 */
    int32_t revision;                   /* 56 */
    uint32_t interrupting;              /* 60 the service's: interrupters between their look at requestSeq
                                               and their delivery */
    char *entryName;                    /* 64 */
    void *argTable;                     /* 72 SFSym_h */
    char *publishTag;                   /* 80 */
    QZChar *sourceQZ;                   /* 88 */
    int32_t internalUse;                /* 96 */
    uint8_t isRecompile;                /* 100 */
    uint8_t reserved101[3];
    int64_t pyThreadId;                 /* 104 */
    char codeStreamName[184];           /* 112 "KIVCodeStream<n>" */
    uint32_t status;                    /* 296 */
    uint32_t threadLost;                /* 300 0 while the worker's thread serves; else how far the
                                               replacement of a thread a fault retired has got */
    struct SF_GCB *gcb;                 /* 304 */
    int32_t publishOptions;             /* 312 */
    uint32_t requestSeq;                /* 316 number of the worker's running C request */
    char *vx4Source;                    /* 320 */
    char *cSource;                      /* 328 */
    char *pySource;                     /* 336 */
    int32_t newRevision;                /* 344 the new revision's number, 0 when the compile failed */
    uint32_t interruptSeq;              /* 348 the C request an interrupt is meant for; SF_ANY_REQUEST: any */
    uint64_t footprint;                 /* 352 */
    void *reservedCompile[13];          /* 360 the compilers' own fields */
    struct QZEDMemoryAccount *guestMemory; /* 464 what the worker's VX4 instances allocate is charged to */
    QZPool *callPool;                   /* 472 what sfGetKIVContext hands a C module: emptied after each call */
    uint8_t workArea[SF_ENV_WORK_AREA]; /* 480 */
    SF_USER_EXT userExt;                /* 1048896 */
} SF_ENV_INT;

/* One entry of a user context's name registry. */
typedef struct SF_NAME_REG_ENTRY {
    char *name;
    struct SF_MODULE_CONTEXT *module;
} SF_NAME_REG_ENTRY;

typedef struct SF_USER_CONTEXT {
    uint8_t uuid[16];                   /* 0 */
    QZChar uuidText[36];                /* 16 */
    double creationDT;                  /* 160 GMT seconds since 1960 */
    double lastModifiedDT;              /* 168 */
    char *name;                         /* 176 */
    int32_t numModules;                 /* 184 */
    uint32_t reserved188;
    struct SF_MODULE_CONTEXT *modules;  /* 192 newest first */
    int32_t regCapacity;                /* 200 */
    int32_t numRegEntries;              /* 204 */
    SF_NAME_REG_ENTRY *nameRegistry;    /* 208 */
    void *programRepository;            /* 216 SFProgramCache* */
    QZLock *repoLock;                   /* 224 "repoLock" */
    void *packageHash;                  /* 232 */
    void *tsEnv;                        /* 240 */
    void *tsDbc;                        /* 248 */
    QZChar *connString;                 /* 256 */
    uint64_t connFlags;                 /* 264 */
    int32_t connAttempts;               /* 272 */
    uint32_t connLock;                  /* 276 the service's: guards the connection and connString */
    uint64_t reconnecting;              /* 280 */
    QZEvent *connEntryEvent;            /* 288 */
    QZEvent *connExitEvent;             /* 296 */
    QZEvent *connTimerEvent;            /* 304 */
    QZEvent *connTermEvent;             /* 312 */
    QZThread *connRetryThread;          /* 320 */
    struct SF_GCB *gcb;                 /* 328 */
    struct SF_USER_CONTEXT *next;       /* 336 */
    SFEGenericContainer *pTimeZoneMap;  /* 344 */
    SF_USER_EXT userExt;                /* 352 */
} SF_USER_CONTEXT;

#define SF_MAX_COMPILE_MESSAGES 32

typedef struct SF_MODULE_CONTEXT {
    uint8_t uuid[16];                   /* 0 */
    QZChar uuidText[36];                /* 16 */
    double creationDT;                  /* 160 */
    double lastModifiedDT;              /* 168 */
    char *name;                         /* 176 */
    char *packageName;                  /* 184 */
    int32_t language;                   /* 192 SF_LANG_* */
    uint8_t internalUseOnly;            /* 196 */
    uint8_t reserved197[3];
    int32_t numRevisions;               /* 200 */
    int32_t lastRevision;               /* 204 */
    struct SF_REVISION *revisions;      /* 208 newest first */
    QZJnl *journal;                     /* 216 */
    char *compileMessages[SF_MAX_COMPILE_MESSAGES]; /* 224 */
    int32_t numCompileMessages;         /* 480 */
    uint32_t reserved484;
    struct SF_MODULE_CONTEXT *next;     /* 488 */
    struct SF_USER_CONTEXT *owner;      /* 496 */
    void *externs;                      /* 504 */
    void *structDefs;                   /* 512 */
    SF_USER_EXT userExt;                /* 520 */
} SF_MODULE_CONTEXT;

/* Bookkeeping of a user context, module context or revision. */
typedef struct SFAtomics {
    /* Read on every lookup by callers and workers alike. */
    uint64_t key;                       /* object address, or the revision number */
    uint64_t delPending;                /* 0 live; 0xF once marked */
    struct SFAtomics *next;
    struct SFAtomics *children;
    struct SFAtomics *parent;
    uint64_t footprint;
    double delPendingTime;              /* local seconds since 1960 */
    /* Written by the worker of every execution: kept off the cache lines of
     * the fields above, so that a caller's lookup does not pull them away
     * from the worker at each call. */
    uint8_t separation[72];
    int64_t refCount;
    int64_t hitCount;
    double latencySum;
    /* Revisions: what executions on the workers add, one cache line per
     * worker, so that workers running one revision share no written line;
     * summed with the three fields above wherever they are read. */
    void *perWorker;
    int64_t perWorkerCount;
} SFAtomics;

/* The flag byte of an SF_METHOD_ARG for a VX4 in_out parameter: its slot is
 * an output. Its isInput is 0, as C and Python dictionaries give an output;
 * the method still reads the value the caller put there before it writes its
 * own (a string included), so a table neither clears it before the call nor
 * skips it after. */
#define SF_METHOD_ARG_OUTPUT 0x8u

/* One argument of an entry point. */
typedef struct SF_METHOD_ARG {
    char *name;
    uint64_t type;
    uint32_t form;
    uint8_t isInput;
    uint8_t flag;
    uint32_t arraySize;
    uint32_t length;  /* a VX4 text's declared length in characters (longer text is cut); 0 none */
} SF_METHOD_ARG;

/* One entry point. */
typedef struct SF_METHOD {
    char *name;
    int32_t numInputs;
    int32_t numOutputs;
    SF_METHOD_ARG *args;
} SF_METHOD;

typedef struct SF_DICTIONARY {
    int32_t language;
    char *moduleName;
    int32_t number;
    int32_t numMethods;
    SF_METHOD *methods;
} SF_DICTIONARY;

/* The common head of a revision; the compile of its language appends its own
 * part behind it in the same block. */
typedef struct SF_REVISION {
    int32_t number;
    double creationDT;
    char *publishTag;
    uint8_t entriesBound;
    int32_t recompileCount;
    uint32_t status;
    char *source;
    void *compiledModule;
    void *builder;
    SF_DICTIONARY dictionary;
    struct SF_REVISION *next;
    struct SF_MODULE_CONTEXT *moduleCtx;
} SF_REVISION;

/* Service operations kept in the handle for a Python binding outside the
 * system; slots hold the functions of the same names. */
typedef struct KIVPythonVtbl {
    void *sfNewUserContext;
    void *sfDeleteUserContext;
    void *sfNewModuleContext;
    void *sfGetModuleContext;
    void *sfDeleteModuleContext;
    void *sfPublish;
    void *sfGetRevisionCreationDT;
    void *sfGetCompilationMessages;
    void *sfDeleteRevision;
    void *sfCopyRevisionDictionary;
    void *sfFreeRevisionDictionaryCopy;
    void *sfGetRevisionHitCount;
    void *sfGetRevisionAvgLatency;
    void *sfGetCurrentCTX;
    void *sfRevisionExists;
    void *sfExecute;
    void *sfGetSfeByThreadHandle;
    void *sfExecOnCurrentQZThread;
    void *_sfSymCreate;   /* 18-20: filled by sfSymInitKIVPythonVtbl */
    void *sfSymCreate;
    void *sfSymDestroy;
} KIVPythonVtbl;

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define SF_STATIC_ASSERT static_assert
#else
#define SF_STATIC_ASSERT _Static_assert
#endif
SF_STATIC_ASSERT(sizeof(KIVPythonVtbl) == 21 * sizeof(void *), "KIVPythonVtbl");
SF_STATIC_ASSERT(sizeof(SF_USER_EXT) == 16, "SF_USER_EXT");
SF_STATIC_ASSERT(sizeof(SF_METHOD_ARG) == 32, "SF_METHOD_ARG");
SF_STATIC_ASSERT(offsetof(SF_METHOD_ARG, arraySize) == 24, "SF_METHOD_ARG.arraySize");
SF_STATIC_ASSERT(offsetof(SF_METHOD_ARG, length) == 28, "SF_METHOD_ARG.length");
SF_STATIC_ASSERT(offsetof(SF_USER_EXT, pData) == 0, "SF_USER_EXT.pData");
SF_STATIC_ASSERT(sizeof(SFEGenericContainer) == 40, "SFEGenericContainer");
SF_STATIC_ASSERT(offsetof(SFEGenericContainer, nEntries) == 16, "SFEGenericContainer.nEntries");
SF_STATIC_ASSERT(sizeof(SF_KIV_CONTEXT) == 16, "SF_KIV_CONTEXT");
SF_STATIC_ASSERT(offsetof(SF_KIV_CONTEXT, gcb) == 0, "SF_KIV_CONTEXT.gcb");
SF_STATIC_ASSERT(offsetof(SF_KIV_CONTEXT, transactionPool) == 8, "SF_KIV_CONTEXT.transactionPool");
SF_STATIC_ASSERT(sizeof(SF_GCB) == 392, "SF_GCB");
SF_STATIC_ASSERT(offsetof(SF_GCB, qzPtr) == 152, "SF_GCB.qzPtr");
SF_STATIC_ASSERT(offsetof(SF_GCB, cgFactory) == 216, "SF_GCB.cgFactory");
SF_STATIC_ASSERT(offsetof(SF_GCB, jnlh) == 192, "SF_GCB.jnlh");
SF_STATIC_ASSERT(offsetof(SF_GCB, cgJnl) == 200, "SF_GCB.cgJnl");
SF_STATIC_ASSERT(offsetof(SF_GCB, Pool) == 144, "SF_GCB.Pool");
SF_STATIC_ASSERT(sizeof(SF_ENV_INT) == 1048912, "SF_ENV_INT");
SF_STATIC_ASSERT(offsetof(SF_ENV_INT, threadNdx) == 0, "SF_ENV_INT.threadNdx");
SF_STATIC_ASSERT(offsetof(SF_ENV_INT, gcb) == 304, "SF_ENV_INT.gcb");
SF_STATIC_ASSERT(offsetof(SF_ENV_INT, threadLost) == 300, "SF_ENV_INT.threadLost");
SF_STATIC_ASSERT(offsetof(SF_ENV_INT, userExt) == 1048896, "SF_ENV_INT.userExt");
SF_STATIC_ASSERT(offsetof(SF_ENV_INT, callPool) == 472, "SF_ENV_INT.callPool");
SF_STATIC_ASSERT(sizeof(SF_USER_CONTEXT) == 368, "SF_USER_CONTEXT");
SF_STATIC_ASSERT(offsetof(SF_USER_CONTEXT, name) == 176, "SF_USER_CONTEXT.name");
SF_STATIC_ASSERT(offsetof(SF_USER_CONTEXT, numRegEntries) == 204, "SF_USER_CONTEXT.numRegEntries");
SF_STATIC_ASSERT(offsetof(SF_USER_CONTEXT, nameRegistry) == 208, "SF_USER_CONTEXT.nameRegistry");
SF_STATIC_ASSERT(offsetof(SF_USER_CONTEXT, userExt) == 352, "SF_USER_CONTEXT.userExt");
SF_STATIC_ASSERT(offsetof(SF_USER_CONTEXT, pTimeZoneMap) == 344, "SF_USER_CONTEXT.pTimeZoneMap");
SF_STATIC_ASSERT(sizeof(SF_MODULE_CONTEXT) == 536, "SF_MODULE_CONTEXT");
SF_STATIC_ASSERT(offsetof(SF_MODULE_CONTEXT, name) == 176, "SF_MODULE_CONTEXT.name");
SF_STATIC_ASSERT(offsetof(SF_MODULE_CONTEXT, owner) == 496, "SF_MODULE_CONTEXT.owner");
SF_STATIC_ASSERT(offsetof(SF_MODULE_CONTEXT, userExt) == 520, "SF_MODULE_CONTEXT.userExt");

#endif /* SF_TYPES_H */
