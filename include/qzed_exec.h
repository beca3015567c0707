/*
 * qzed_exec.h - the VX4 environment (QZEDS), the execution control block
 * (QZEDSC_EXEC) and the error exit that ends a running VX4 call.
 *
 * Generated code and the service read these layouts: every field the run time
 * uses is pinned by the assertions at the end. Fields marked "compiler" belong
 * to whatever makes the environment and its blocks; the run time leaves them.
 * C translation units need POSIX's sigjmp_buf: the default feature set, or
 * _POSIX_C_SOURCE under a strict -std=c11.
 */
#ifndef QZED_EXEC_H
#define QZED_EXEC_H

#include <setjmp.h>
#include <stdarg.h>

#include <qzkernel.h>

#ifndef QZED_EXPORT
#define QZED_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- statuses of the run time (texts in the kernel's catalogue) ----------- */
#define QZED_EXIT_RUNTIME    2u           /* a run-time error ended the call */
#define QZED_E_NOMEM         0x817FF30Au  /* the VX4 run time is out of memory */
#define QZED_E_CALL_ENDED    0x817FF260u  /* a VX4 run-time error ended the call */

/* ---- QZEDSC_EXEC flags -------------------------------------------------------- */
#define QZED_XF_ANSI        0x01u /* ANSI null rules */
#define QZED_XF_HOST_ERROR  0x04u /* the service: a run-time error ended a call of this block */
#define QZED_XF_QUIET       0x08u /* warnings and non-fatal transcoding messages are not reported */
#define QZED_XF_KEEP        0x20u /* the one bit the root keeps across an error exit */
#define QZED_XF_CHILD       0x40u /* made from a parent by qzed_initexec */

/* The area a host long-jumps back into: a sigjmp_buf, never smaller than the
 * 208 bytes that generated code reserves for it. Only the sigjmp_buf part is
 * ever read. */
typedef union QZEDJumpArea {
    sigjmp_buf jb;
    unsigned char bytes[208];
} QZEDJumpArea;

/* The record that every block of one program instance shares: the program's
 * generation number, guarded by its kernel lock. */
typedef struct QZEDSC_SHARED {
    uint32_t generation; /* guarded by lock; read without it only atomically */
    uint32_t reserved;
    QZLock *lock;
} QZEDSC_SHARED;

/* A program instance as far as the run time reads it. */
typedef struct QZEDSC_INSTANCE {
    QZEDSC_SHARED *shared;
} QZEDSC_INSTANCE;

/* The class record of a program or package: its generation number first. */
typedef struct QZEDSC_CLASS {
    uint32_t generation;
    uint32_t reserved;
    void *term;       /* the class's termination function */
    void *destructor; /* the class's destructor */
} QZEDSC_CLASS;

/* A three-part name (package class names). */
typedef struct QZEDSC_NAME {
    int32_t num;
    int32_t reserved;
    const QZChar *s1;  /* NUL-terminated, NULL when absent */
    const QZChar *s2;
    const QZChar *s3;
    const QZChar *cmp; /* stands for the third part when s3 is NULL */
} QZEDSC_NAME;

struct QZEDS;
struct QZEDSC_EXEC;

/* The head of a package's native-method table; its method records follow
 * inline. */
typedef struct DniMethodTable {
    /* Non-zero: every table with this value has the same methods in the same
     * order, with the same native functions, so a call site may keep what it
     * resolved on one of them for all of them. 0: resolved on every call. */
    uint64_t layout;
    void *module;                 /* the code module of the package's native functions */
    int32_t count;                /* methods */
    int32_t reserved2;
    const QZChar *defaultQualifier;
    QZEDSC_NAME packageName;
    struct QZEDS *env;            /* the environment that owns the table */
} DniMethodTable;

/* A package reference as generated code and native methods hold it. */
typedef struct QZEDSC_OBJ_EXEC {
    struct QZEDSC_EXEC *instance; /* the package instance, a child block */
    int32_t refCount;
    uint32_t serial;
    struct QZEDS *env;
} QZEDSC_OBJ_EXEC;

/* The per-thread decimal context: the decimal extension's own words. */
typedef struct QZEDDecContext {
    uint64_t words[3];
    uint32_t word3;
    uint32_t reserved;
} QZEDDecContext;

struct QZTSHandle;

/* The host's diagnostic callback: (context, SQLSTATE of 5 characters or NULL,
 * the message code sign-extended, the table-services handle or NULL and its
 * kind, the message's arguments). Its answer is the reporter's. */
typedef int32_t (*QZEDDiagCallback)(void *context, const QZChar *sqlState, int64_t code, struct QZTSHandle *handle,
                                    int32_t kind, va_list args);

/* The execution control block: one per running program or method call. The
 * thread in `thread` owns it; nothing else may touch it while it runs. */
typedef struct QZEDSC_EXEC {
    uint32_t flags;                 /* QZED_XF_* */
    uint32_t errorState;            /* 2 after a fatal run-time error */
    QZJnl *putJournal;              /* where PUT writes; NULL: PUT does nothing */
    QZEDSC_INSTANCE *instance;      /* the program instance */
    QZThread *thread;               /* the kernel thread that owns the block */
    void *jumpBuffer;               /* a sigjmp_buf (QZEDJumpArea) the error exit returns to */
    struct QZEDSC_EXEC *parent;     /* NULL for the root block */
    struct QZEDS *env;
    void *aux;
    uint64_t compilerWord2;         /* compiler; copied to children */
    DniMethodTable *methodTable;
    QZPool *pool;
    void *scopes;                   /* scope records */
    int32_t scopeCount;
    int32_t scopeCapacity;
    void *scratchString;            /* a QZEDSC_STRING for two-step conversions */
    QZEDDecContext decContext;      /* the per-thread decimal context */
    QZEDSC_CLASS *classInfo;
    uint64_t compilerWord3;         /* compiler; copied to children */
    void *packageRecords;           /* package instances only */
    void *transcoderCache;          /* pipelines by encoding pair; shared with children */
    void *stringContext;            /* the VX4 string context; shared with children */
    uint64_t compilerWords[8];      /* compiler */
} QZEDSC_EXEC;

/* The VX4 environment: one per compiled program instance, shared by the
 * compiler, the generated code and every block of the instance. */
typedef struct QZEDS {
    void *threadContext;            /* the VX4 thread being run: QZChar name, then its length */
    void *packageContext;           /* the package being run: the same shape */
    uint8_t modes[8];               /* byte 0 bit 0 SQL-null mode, bit 3 8-bit CHAR columns;
                                       byte 6 bit 7 no constant division; byte 7 bit 0 deferred errors */
    void *stmtAllocCallback;        /* table-services statements */
    void *stmtAllocContext;
    QZEDDiagCallback diagCallback;  /* the host's diagnostic callback */
    void *diagContext;
    uint32_t sqlstateMode;
    uint32_t reserved0;
    uint64_t memoryLimit;           /* for table-services statements; 0 none */
    uint32_t transcodeErrorMode;    /* 1 warn, 2 ignore, else fatal */
    uint32_t reserved1;
    QZPool *stringPool;             /* kernel strings made at compile time */
    QZPool *pool;                   /* the environment's pool */
    uint64_t decimalSwitch;         /* bit 0x200: decimals enabled */
    void *stringFactory;
    void *iteratorFactory;
    void *encodingService;
    QZJnl *messageService;          /* journal for status texts */
    uint32_t childDriverFlags;
    uint32_t reserved2;
    void *debugTranscoder;
    void *functionTable;
    uint32_t cei;                   /* encoding of the program's CHAR data */
    uint32_t reserved3;
    void *debugger;                 /* NULL when no debugger is attached */
    void *decimalBinding;
    QZLogger **loggers;             /* the run-time logger table (QZED_LOGGER_COUNT entries) */
    double startTime;               /* seconds since 1960 when the environment started */
    uint32_t packageSerial;
    uint32_t reserved4;
    QZEDSC_CLASS *classInfo;
    int32_t packageRecordCount;
    uint32_t reserved5;
    QZNls *nls;
    QZLocale *locale;               /* number formatting and parsing */
    void *stringManagers;
    void *arena;
    void *hashFactory;
    void *codegenFactory;
    void *wrappedMethods;
    QZTP *sessionToQZChar;          /* session text to QZChar, for the line formatter */
    uint64_t compilerWords[8];      /* compiler: QZED_CW_* */
} QZEDS;

/* Words of QZEDS.compilerWords that generated code and the run time share:
 * the thread's stack floor; where the running program is, for the messages
 * of the run time (the site of the statement running, 0 outside a method);
 * and the name of the source (a const char *, UTF-8), or 0; and the run
 * time's list of the environment's package instances. */
#define QZED_CW_FLOOR   0
#define QZED_CW_SITE    1
#define QZED_CW_SOURCE  3
#define QZED_CW_OBJECTS 4

/* A statement of the generated code: its line and its method's name (UTF-8;
 * null outside a method). One constant for each statement, so that a
 * statement says where the program is with one store. */
typedef struct QZEDSite {
    int64_t line;
    const char *method;
} QZEDSite;

/* The compiler's state while it compiles one program, as far as the run time
 * reads it. */
typedef struct QZEDSC_COMPILE {
    QZEDS *env;
    QZPool *pool;
    char *names;                    /* scratch buffer for C names */
    uint64_t namesLength;
    uint64_t namesCapacity;
    QZEDJumpArea jumpBuffer;
    QZThread *thread;
} QZEDSC_COMPILE;

/* ---- blocks ---------------------------------------------------------------- */
/* The root block: follows parent until it is NULL. NULL gives NULL. */
QZED_EXPORT QZEDSC_EXEC *qzed_getgcb(QZEDSC_EXEC *block);
/* Fills child from parent (see the implementation); answers the child's flags. */
QZED_EXPORT uint32_t qzed_initexec(QZEDSC_EXEC *parent, QZEDSC_EXEC *child, QZEDS *env,
                                   DniMethodTable *methodTable, void *aux);
/* Takes the environment's class record and brings its generation up to the
 * program's. */
QZED_EXPORT void qzed_initgcb(QZEDS *env, QZEDSC_EXEC *block);

/* ---- the error exit ------------------------------------------------------------
 * A jump happens only on the kernel thread named as owner, to a jump buffer
 * that is set (not NULL and not all zero); it delivers the status as the
 * value of the host's sigsetjmp (0 is delivered as QZED_EXIT_RUNTIME). When
 * no jump can happen each of these returns the status instead, and the caller
 * must fail with it. */
QZED_EXPORT uint32_t qzed_ljmp(QZThread *thread, void *jumpBuffer, uint32_t status);
/* The root block's exit: on a jump the root's flags keep only QZED_XF_KEEP. */
QZED_EXPORT uint32_t qzed_ljmp_gcb(QZEDSC_EXEC *block, uint32_t status);
QZED_EXPORT uint32_t qzed_ljmp_comp(QZEDSC_COMPILE *context, uint32_t status);
/* Marks the block (not its root) as failed and exits with QZED_EXIT_RUNTIME. */
QZED_EXPORT uint32_t qzed_error(QZEDSC_EXEC *block);
/* 1 when the calling thread may long-jump out of the block's VX4 call. */
QZED_EXPORT int32_t qzed_canjump(QZEDSC_EXEC *block);

/* ---- the stack --------------------------------------------------------------
 * Generated code checks on every method's entry that its frame lies above
 * the stack floor of the thread that runs it, and ends the call otherwise,
 * before the frame is written: no frame reaches the guard page, however
 * large or deep. Below the floor lie QZED_STACK_RESERVE bytes for what a
 * method calls (the run time, its messages, the error exit). A small frame
 * whose first statements call nothing is checked before the first that may:
 * when it returns earlier it lies at most a few small frames (a quarter of
 * the reserve each) below a checked one, having called nothing. */
#define QZED_STACK_RESERVE (256u * 1024u)
/* The calling thread's floor: the low end of its stack (above the guard
 * page) plus the reserve (a quarter of a smaller stack); 0 when the thread's
 * stack cannot be read. Read once per thread, which may allocate: a thread
 * that runs generated code on a hot path calls it once ahead. */
QZED_EXPORT uintptr_t qzed_stackfloor(void);
/* Ends the call of a method whose frame would reach below the floor: the
 * message (the call nests deeper than the stack holds), then the error exit.
 * Never returns: without an error exit on the thread it raises an exception
 * on the thread's guard. */
QZED_EXPORT void qzed_stackdeep(QZEDSC_EXEC *block);

/* ---- helpers ---------------------------------------------------------------- */
/* n > 0: fills n indicators with the low byte of value, the first with 0. */
QZED_EXPORT void qzed_initind(int8_t *indicators, int32_t n, uint32_t value);
/* Writes the display name of a value type; answers its length in characters. */
QZED_EXPORT int64_t qzed_LoadTypeName(QZEDS *env, int32_t type, QZChar *buffer, int64_t capacity);
/* The encoding of the program's CHAR data; 29 without an environment. */
QZED_EXPORT uint32_t qzed_defaultEncoding(QZEDS *env);
QZED_EXPORT uint32_t qzeds_cei(QZEDS *env);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QZED_ASSERT static_assert
#else
#define QZED_ASSERT _Static_assert
#endif
QZED_ASSERT(sizeof(QZEDJumpArea) >= sizeof(sigjmp_buf), "the jump area holds a sigjmp_buf");
QZED_ASSERT(sizeof(QZEDJumpArea) >= 208, "the jump area is at least 208 bytes");
QZED_ASSERT(offsetof(QZEDSC_EXEC, flags) == 0, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, errorState) == 4, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, putJournal) == 8, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, instance) == 16, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, thread) == 24, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, jumpBuffer) == 32, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, parent) == 40, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, env) == 48, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, aux) == 56, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, compilerWord2) == 64, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, methodTable) == 72, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, pool) == 80, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, scopes) == 88, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, scopeCount) == 96, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, scopeCapacity) == 100, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, scratchString) == 104, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, decContext) == 112, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, classInfo) == 144, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, compilerWord3) == 152, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, packageRecords) == 160, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, transcoderCache) == 168, "exec block layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, stringContext) == 176, "exec block layout");
QZED_ASSERT(sizeof(QZEDSC_EXEC) == 248, "exec block size");
QZED_ASSERT(offsetof(QZEDSite, line) == 0 && offsetof(QZEDSite, method) == 8, "statement site layout");
QZED_ASSERT(sizeof(QZEDSite) == 16, "statement site size");
QZED_ASSERT(offsetof(QZEDS, modes) == 16, "environment layout");
QZED_ASSERT(offsetof(QZEDS, diagCallback) == 40, "environment layout");
QZED_ASSERT(offsetof(QZEDS, sqlstateMode) == 56, "environment layout");
QZED_ASSERT(offsetof(QZEDS, memoryLimit) == 64, "environment layout");
QZED_ASSERT(offsetof(QZEDS, transcodeErrorMode) == 72, "environment layout");
QZED_ASSERT(offsetof(QZEDS, pool) == 88, "environment layout");
QZED_ASSERT(offsetof(QZEDS, decimalSwitch) == 96, "environment layout");
QZED_ASSERT(offsetof(QZEDS, messageService) == 128, "environment layout");
QZED_ASSERT(offsetof(QZEDS, cei) == 160, "environment layout");
QZED_ASSERT(offsetof(QZEDS, decimalBinding) == 176, "environment layout");
QZED_ASSERT(offsetof(QZEDS, loggers) == 184, "environment layout");
QZED_ASSERT(offsetof(QZEDS, startTime) == 192, "environment layout");
QZED_ASSERT(offsetof(QZEDS, classInfo) == 208, "environment layout");
QZED_ASSERT(offsetof(QZEDS, packageRecordCount) == 216, "environment layout");
QZED_ASSERT(offsetof(QZEDS, nls) == 224, "environment layout");
QZED_ASSERT(offsetof(QZEDS, sessionToQZChar) == 280, "environment layout");
QZED_ASSERT(offsetof(QZEDSC_EXEC, compilerWords) == 184, "exec block layout");
QZED_ASSERT(offsetof(QZEDS, threadContext) == 0, "environment layout");
QZED_ASSERT(offsetof(QZEDS, packageContext) == 8, "environment layout");
QZED_ASSERT(offsetof(QZEDS, stmtAllocCallback) == 24, "environment layout");
QZED_ASSERT(offsetof(QZEDS, stmtAllocContext) == 32, "environment layout");
QZED_ASSERT(offsetof(QZEDS, diagContext) == 48, "environment layout");
QZED_ASSERT(offsetof(QZEDS, stringPool) == 80, "environment layout");
QZED_ASSERT(offsetof(QZEDS, stringFactory) == 104, "environment layout");
QZED_ASSERT(offsetof(QZEDS, iteratorFactory) == 112, "environment layout");
QZED_ASSERT(offsetof(QZEDS, encodingService) == 120, "environment layout");
QZED_ASSERT(offsetof(QZEDS, childDriverFlags) == 136, "environment layout");
QZED_ASSERT(offsetof(QZEDS, debugTranscoder) == 144, "environment layout");
QZED_ASSERT(offsetof(QZEDS, functionTable) == 152, "environment layout");
QZED_ASSERT(offsetof(QZEDS, debugger) == 168, "environment layout");
QZED_ASSERT(offsetof(QZEDS, packageSerial) == 200, "environment layout");
QZED_ASSERT(offsetof(QZEDS, locale) == 232, "environment layout");
QZED_ASSERT(offsetof(QZEDS, stringManagers) == 240, "environment layout");
QZED_ASSERT(offsetof(QZEDS, arena) == 248, "environment layout");
QZED_ASSERT(offsetof(QZEDS, hashFactory) == 256, "environment layout");
QZED_ASSERT(offsetof(QZEDS, codegenFactory) == 264, "environment layout");
QZED_ASSERT(offsetof(QZEDS, wrappedMethods) == 272, "environment layout");
QZED_ASSERT(offsetof(QZEDS, compilerWords) == 288, "environment layout");
QZED_ASSERT(sizeof(QZEDS) == 352, "environment size");
QZED_ASSERT(sizeof(QZEDSC_SHARED) == 16 && offsetof(QZEDSC_SHARED, lock) == 8, "shared generation record");
QZED_ASSERT(sizeof(QZEDSC_INSTANCE) == 8, "program instance");
QZED_ASSERT(sizeof(QZEDSC_CLASS) == 24 && offsetof(QZEDSC_CLASS, term) == 8 &&
                offsetof(QZEDSC_CLASS, destructor) == 16,
            "class record");
QZED_ASSERT(sizeof(QZEDDecContext) == 32, "decimal context of a block");
QZED_ASSERT(offsetof(QZEDSC_COMPILE, jumpBuffer) == 40, "compile context layout");
QZED_ASSERT(offsetof(DniMethodTable, layout) == 0 && offsetof(DniMethodTable, env) == 72, "method table head");
QZED_ASSERT(sizeof(QZEDSC_NAME) == 40, "three-part name");
QZED_ASSERT(sizeof(QZEDSC_OBJ_EXEC) == 24, "package reference");

#endif /* QZED_EXEC_H */
