/*
 * qzext_eds.h - the VX4 compiler extension "qzeds".
 *
 * The extension record (what qzExtensionLoad(h, "qzeds", 5, jnl) returns)
 * creates compiler instances; an instance compiles one program and keeps what
 * it needs to run it. A compile answers 0, or a failure status after every
 * message went to the message handler (SF_E_VX4_COMPILE_MSG, 0x8B3FF0CC:
 * line, column and text as 64-bit, 64-bit and QZChar* arguments) and the
 * journal. Compiling again (while no exec context is alive) replaces what the
 * last compile left.
 *
 * An instance is used by one thread at a time. Instances still alive when the
 * record is released are destroyed with it.
 */
#ifndef QZEXT_EDS_H
#define QZEXT_EDS_H

#include <qzext_string.h>
#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QZEdsParms QZEdsParms;
typedef struct QZEdsCompiler QZEdsCompiler;
typedef struct QZEdsCompilerOps QZEdsCompilerOps;
typedef struct QZExtEds QZExtEds;

/* Host callbacks. The connection callback answers the table-services
 * connection on which the program's statements are made (a QZTSHandle*, or
 * NULL); the message callback is told of compiler messages with their SQLSTATE. */
typedef void *(*QZEdsConnCallback)(void *context, void *reserved);
typedef int32_t (*QZEdsMsgCallback)(void *context, const QZChar *sqlState, ...);
/* The message handler an instance reports each diagnostic to (data is the
 * host's; args are the message code's arguments). Answers 0. */
typedef int32_t (*QZEdsMsgHandler)(void *data, const QZChar *sqlState, int32_t code, uint64_t a, uint64_t b,
                                   va_list args);

/* flags[2]: the callbacks at bytes 0x18-0x30 are set. */
#define QZEDS_F2_CALLBACKS 0x20u
/* flags[3]: the cancel flag and attention object at bytes 0x48-0x50 are set. */
#define QZEDS_F3_CANCEL 0x10u
/* flags[3]: the memory account at byte 0x38 is set. */
#define QZEDS_F3_MEMORY 0x20u

struct QZEDMemoryAccount; /* qzed_memory.h */

/* qzedsCreate parameters: 224 bytes, zero unless stated. */
struct QZEdsParms {
    uint8_t flags[8];               /* 0x00 */
    uint64_t reserved08[2];         /* 0x08 */
    QZEdsConnCallback connCallback; /* 0x18 */
    void *connContext;              /* 0x20: first argument of connCallback (the host passes qzedcm) */
    QZEdsMsgCallback msgCallback;   /* 0x28 */
    void *msgContext;               /* 0x30: first argument of msgCallback (the host passes qzedcm) */
    struct QZEDMemoryAccount *memory; /* 0x38: what the pools of the instance's exec contexts are charged to */
    uint64_t reserved40;            /* 0x40 */
    volatile uint64_t *cancelFlag;  /* 0x48: non-zero asks a running program to stop */
    QZAttn *attention;              /* 0x50: the running thread's attention object */
    const char *sourceName;         /* 0x58: what messages call the source (UTF-8, copied), e.g. a file name; NULL none */
    uint64_t reserved60[10];        /* 0x60 */
    uint32_t cei;                   /* 0xb0: encoding of the texts handed in (27: QZChar) */
    uint32_t reservedB4;            /* 0xb4 */
    uint64_t reservedB8[4];         /* 0xb8 */
    uint32_t oneThread;             /* 0xd8: 1 when the instance serves a single worker thread */
    uint32_t reservedDC;            /* 0xdc */
};

/* Operations of an instance; a NULL instance gives QZ_E_INVALID (NULL for
 * the module). */
struct QZEdsCompilerOps {
    /* Frees the instance and all it made. */
    QZStatus (*qzedsDestroy)(QZEdsCompiler *c);
    /* Compiles the program's source; messages go to the message handler and jnl. */
    QZStatus (*qzedsCompile)(QZEdsCompiler *c, QZString *source, QZJnl *jnl);
    /* The compiled native code (a code-generation module), or NULL. */
    void *(*qzedsGetNativeModule)(QZEdsCompiler *c);
    /* An execution context for the compiled program: *out, or NULL with a status. */
    QZStatus (*qzedsNewExecContext)(QZEdsCompiler *c, void **out, QZJnl *jnl, uint64_t flags);
    /* Frees *execContext and clears it; a NULL *execContext is no error. */
    QZStatus (*qzedsFreeExecContext)(QZEdsCompiler *c, void **execContext);
};

struct QZEdsCompiler {
    const QZEdsCompilerOps *ops; /* 0 */
    QZExtEds *ext;               /* 8: the record that made it */
    QZPool *pool;                /* 16: the instance's own pool */
    QZJnl *jnl;                  /* 24: the journal given at creation */
    /* Set by the host after creation. */
    QZEdsMsgHandler msgHandler;  /* 32 */
    void *msgHandlerData;        /* 40 */
    void *packageHash;           /* 48: the host's package table (QZEaaHash*), NULL none */
    void *hostData;              /* 56: the host's own pointer */
    void *programRepository;     /* 64: the host's program repository, NULL none */
    /* Results of a compile; NULL before one succeeds. */
    QZString *packageName;       /* 72: the program's package name */
    void *methodSet;             /* 80: count, initialisation and termination index, descriptors */
    void *codeBuilder;           /* 88: the code builder of the client code: it holds the entry
                                    points' prototypes bound to the native module, the service adds
                                    its code and compiles it; the instance destroys it */
    uint32_t programFlags;       /* 96: QZEDS_PROGRAM_THREAD */
    uint32_t reserved100;
    QZEdsParms parms;            /* 104: the creation parameters */
};

/* programFlags: the program holds a THREAD statement. */
#define QZEDS_PROGRAM_THREAD 0x1u

/* ---- the method set a successful compile leaves in methodSet ----------------
 * Every method of the program has a descriptor, in declaration order, followed
 * by two the compiler adds: "_prologue" (sets up the package variables, then
 * runs init()) and "_epilogue" (runs term(), then releases them). Each
 * method's native function is found by its native name in the native module
 * (qzedsGetNativeModule) and is called with the execution block first:
 *
 *   void fn(QZEDSC_EXEC *block, <parameters>)
 *
 * with, per parameter in declaration order (in = by value, in_out = by
 * reference; ind is the 8-bit null indicator, 0 present, -1 null):
 *   char/varchar/nchar/nvarchar     struct _VX4String *          (read, and for in_out written, in place)
 *     array                         struct _VX4String *s, int32_t num
 *   tinyint/smallint/int            int32_t val, int8_t *ind     (in_out: int32_t *val, int8_t *ind)
 *     array                         int32_t *val, int8_t *ind, int32_t num
 *   bigint                          int64_t val, int8_t *ind     (in_out: int64_t *val, int8_t *ind)
 *     array                         int64_t *val, int8_t *ind, int32_t num
 *   real/double                     double val, int8_t *ind      (in_out: double *val, int8_t *ind)
 *     array                         double *val, int8_t *ind, int32_t num
 * Methods with other parameter types, or with a result, use the compiler's own
 * convention and are not host entry points. A call that a run-time error ends
 * long-jumps to the root block's jumpBuffer; the host sets thread and
 * jumpBuffer of the execution block before each call.
 *
 * A running loop stops at its next pass when *cancelFlag (parms, with
 * QZEDS_F3_CANCEL) becomes non-zero or, every 4096 passes, when the running
 * thread's attention has an item: the call then ends through the error exit
 * with SF_E_VX4_CANCELLED (0x8B3FF0CD), the block not marked as failed. A
 * native call that waits (http execute) watches both too and ends the call
 * the same way within a fraction of a second.
 * `stop;` returns from the entry point normally. The run-time routines are
 * bound to generated code by address: from the process's global scope, or
 * from the object that defines the instance's message handler (the service,
 * even when a host loaded it with RTLD_LOCAL). */

/* A name held by the compiler: QZChar text, NUL-terminated, and its length. */
typedef struct QZEdsName {
    const QZChar *text;
    int64_t length;
} QZEdsName;

#define QZEDS_PARAM_INOUT 0x8u          /* QZEdsParam.flags: passed by reference */
#define QZEDS_DIM_ANY 0xFFFFFFFFu       /* QZEdsParam.dimension of a [*] array */

/* One parameter. */
typedef struct QZEdsParam {
    int64_t type;        /* table-services SQL type code (QZTS_ numbering, see vx4typeoid); 0 none;
                            decimal 3, binary -2, varbinary -3, package reference 2000 */
    uint32_t flags;      /* QZEDS_PARAM_INOUT */
    uint32_t dimension;  /* declared array dimension; 0 scalar; QZEDS_DIM_ANY for [*] */
    int64_t length;      /* declared length (characters) or precision; 0 when the type has none */
    uint32_t cei;        /* declared encoding of a string (27 for national types); 0 session */
    int32_t scale;
    QZEdsName name;      /* as written, quotes kept */
} QZEdsParam;

#define QZEDS_METHOD_PRIVATE     0x1u
#define QZEDS_METHOD_CONSTRUCTOR 0x2u
#define QZEDS_METHOD_INIT        0x4u  /* init() */
#define QZEDS_METHOD_TERM        0x8u  /* term() */
#define QZEDS_METHOD_ENTRY       0x10u /* a host entry point */

/* One method. */
typedef struct QZEdsMethodDesc {
    QZEdsName name;        /* as declared */
    QZEdsName nativeName;  /* the C symbol of its function in the native module */
    int64_t resultType;    /* SQL type code of the result; 0 none */
    int64_t resultLength;  /* declared length of a string result */
    uint32_t resultCei;    /* declared encoding of a string result; 0 session */
    int32_t numParams;
    QZEdsParam *params;    /* numParams entries */
    uint32_t flags;        /* QZEDS_METHOD_* */
    uint32_t line;         /* where it is declared */
} QZEdsMethodDesc;

/* The method set. */
typedef struct QZEdsMethodSet {
    int32_t count;         /* descriptors, the prologue and epilogue included */
    int32_t initIndex;     /* the prologue's index */
    int32_t termIndex;     /* the epilogue's index */
    int32_t reserved;
    QZEdsMethodDesc methods[]; /* count entries */
} QZEdsMethodSet;

/* The extension record. */
struct QZExtEds {
    QZExtension head;
    /* A new instance, or NULL (bad parameters, out of memory). parms may be NULL. */
    QZEdsCompiler *(*qzedsCreate)(QZExtEds *e, const QZEdsParms *parms, QZJnl *jnl, uint64_t flags);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QZEXT_EDS_ASSERT static_assert
#else
#define QZEXT_EDS_ASSERT _Static_assert
#endif
QZEXT_EDS_ASSERT(sizeof(QZEdsParms) == 0xe0, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, connCallback) == 0x18, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, connContext) == 0x20, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, msgCallback) == 0x28, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, msgContext) == 0x30, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, memory) == 0x38, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, cancelFlag) == 0x48, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, attention) == 0x50, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, sourceName) == 0x58, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, cei) == 0xb0, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsParms, oneThread) == 0xd8, "compiler parameter block");
QZEXT_EDS_ASSERT(offsetof(QZEdsCompiler, msgHandler) == 32, "compiler instance");
QZEXT_EDS_ASSERT(offsetof(QZEdsCompiler, programRepository) == 64, "compiler instance");
QZEXT_EDS_ASSERT(offsetof(QZEdsCompiler, parms) == 104, "compiler instance");
QZEXT_EDS_ASSERT(offsetof(QZExtEds, qzedsCreate) == 72, "operations follow the head");
QZEXT_EDS_ASSERT(offsetof(QZEdsMethodSet, methods) == 16, "method set head");
QZEXT_EDS_ASSERT(sizeof(QZEdsParam) == 48, "parameter descriptor");

#endif /* QZEXT_EDS_H */
