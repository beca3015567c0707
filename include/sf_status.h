/*
 * sf_status.h - every status code of the service, in one list. The named
 * constants are generated from it; a test renders each code through the
 * kernel's message catalogue, so a code without a message cannot land.
 *
 * Families: 0x8B3FF0xx. Letters after SF_: E error answered to the caller,
 * W warning, I information, D debug-level log record, T trace record.
 */
#ifndef SF_STATUS_H
#define SF_STATUS_H

#include <stdint.h>

/* X(name, code) */
#define SF_STATUS_LIST(X)                                                                                  \
    X(SF_E_NULL_CONTEXT, 0x8B3FF001u)            /* no context given */                                 \
    X(SF_E_NO_HANDLE, 0x8B3FF002u)               /* a table-services handle could not be installed */   \
    X(SF_E_NO_TS_HANDLE, 0x8B3FF005u)            /* (label) a table-services handle was not installed */ \
    X(SF_E_OUT_OF_MEMORY_IN, 0x8B3FF006u)        /* (label, status) */                                  \
    X(SF_E_KERNEL_OP, 0x8B3FF007u)               /* (label, kernel operation) failed */                 \
    X(SF_E_KERNEL_CALL, 0x8B3FF008u)             /* (label, operation) failed */                        \
    X(SF_E_KERNEL_CALL3, 0x8B3FF009u)            /* (label, operation, what) failed */                  \
    X(SF_E_LOCK_CREATE, 0x8B3FF00Cu)                                                                    \
    X(SF_E_EVENT_CREATE, 0x8B3FF00Du)                                                                   \
    X(SF_E_THREAD_CREATE, 0x8B3FF00Eu)                                                                  \
    X(SF_E_NO_CPU_COUNT, 0x8B3FF00Fu)                                                                   \
    X(SF_E_TOO_MANY_WORKERS, 0x8B3FF010u)                                                               \
    X(SF_I_WORKER_COUNT, 0x8B3FF011u)                                                                   \
    X(SF_W_ALREADY_STARTED, 0x8B3FF012u)                                                                \
    X(SF_E_NO_PUBLIC_TYPE, 0x8B3FF01Au)          /* a type without a public code; a result not stored */ \
    X(SF_E_UNKNOWN_ARG_TYPE, 0x8B3FF01Bu)                                                               \
    X(SF_SYM_E_NO_VX4, 0x8B3FF01Cu)              /* no VX4 program or instance for this worker */       \
    X(SF_E_OOTB_NO_INSTANCES, 0x8B3FF01Fu)       /* the built-in packages' module has no revision 1 */  \
    X(SF_E_ENTRY_NOT_FOUND, 0x8B3FF01Du)                                                                \
    X(SF_E_REVISION_UNKNOWN, 0x8B3FF01Eu)                                                               \
    X(SF_E_MODULE_UNKNOWN, 0x8B3FF020u)                                                                 \
    X(SF_E_USER_UNKNOWN, 0x8B3FF021u)                                                                   \
    X(SF_E_OOTB_MODULE, 0x8B3FF022u)             /* the built-in packages' module context */            \
    X(SF_E_PUBLIC_TYPE_MISMATCH, 0x8B3FF024u)                                                           \
    X(SF_E_VX4_COMPILE, 0x8B3FF027u)             /* a VX4 compile failed */                             \
    X(SF_E_NO_PROTOTYPES, 0x8B3FF029u)                                                                  \
    X(SF_E_VX4_NO_NATIVE, 0x8B3FF02Au)           /* the VX4 compiler produced no native module */       \
    X(SF_E_MISSING_ARG, 0x8B3FF02Bu)                                                                    \
    X(SF_E_EXEC_EXCEPTION, 0x8B3FF031u)          /* a kernel exception in guest code; logged */         \
    X(SF_E_COMPILE_EXCEPTION, 0x8B3FF032u)                                                              \
    X(SF_E_VX4_THREAD, 0x8B3FF033u)              /* a VX4 THREAD program */                             \
    X(SF_E_UNKNOWN_LANGUAGE, 0x8B3FF035u)                                                               \
    X(SF_E_NO_WORKER, 0x8B3FF037u)                                                                      \
    X(SF_E_VX4_CRASHED, 0x8B3FF038u)             /* the VX4 compiler crashed; the repository is dropped */\
    X(SF_E_OOTB_SAVE, 0x8B3FF039u)               /* a built-in package was not saved */                 \
    X(SF_E_LOG_CONFIG, 0x8B3FF03Au)              /* (file name) */                                      \
    X(SF_D_VX4_COMPILE_START, 0x8B3FF03Bu)       /* (user context, module, thread) */                   \
    X(SF_D_VX4_COMPILE_DONE, 0x8B3FF03Cu)        /* (user context, module, package, thread) */          \
    X(SF_D_VX4_COMPILE_FAILED, 0x8B3FF03Du)      /* (user context, module, package, thread, status) */  \
    X(SF_I_STARTED, 0x8B3FF03Eu)                                                                        \
    X(SF_E_SHUTTING_DOWN, 0x8B3FF03Fu)                                                                  \
    X(SF_E_CTX_PENDING_NEW_MODULE, 0x8B3FF044u)  /* (module name, user context) */                      \
    X(SF_E_MTX_PENDING_PUBLISH, 0x8B3FF045u)     /* (module) and the ones below: delete-pending */      \
    X(SF_E_MTX_PENDING_DELETE_REV, 0x8B3FF046u)                                                         \
    X(SF_D_MTX_STILL_HELD, 0x8B3FF047u)          /* (module, references) */                             \
    X(SF_D_MTX_FREED, 0x8B3FF049u)                                                                      \
    X(SF_E_CTX_ALREADY_PENDING, 0x8B3FF04Au)                                                            \
    X(SF_E_CTX_PENDING_CREATION_DT, 0x8B3FF04Bu)                                                        \
    X(SF_E_CTX_PENDING_MODIFIED_DT, 0x8B3FF04Cu)                                                        \
    X(SF_E_MTX_PENDING_CREATION_DT, 0x8B3FF04Du)                                                        \
    X(SF_E_MTX_PENDING_MODIFIED_DT, 0x8B3FF04Eu)                                                        \
    X(SF_E_MTX_PENDING_HIGHEST, 0x8B3FF04Fu)                                                            \
    X(SF_E_MTX_PENDING_INTERNAL, 0x8B3FF050u)                                                           \
    X(SF_E_REV_PENDING_CREATION_DT, 0x8B3FF051u)                                                        \
    X(SF_E_MTX_PENDING_MESSAGES, 0x8B3FF052u)                                                           \
    X(SF_E_MTX_PENDING_REGISTER, 0x8B3FF053u)                                                           \
    X(SF_E_MTX_PENDING_LANGUAGE, 0x8B3FF054u)                                                           \
    X(SF_E_MTX_PENDING_NAME, 0x8B3FF055u)                                                               \
    X(SF_E_REV_PENDING_SOURCE, 0x8B3FF056u)                                                             \
    X(SF_E_CALLEE_NOT_FOUND, 0x8B3FF059u)                                                               \
    X(SF_E_CTX_PENDING_REGISTER_PKG, 0x8B3FF05Cu) /* (package, context) */                              \
    X(SF_E_CTX_PENDING_REMOVE_PKG, 0x8B3FF05Du)  /* (package, context) */                               \
    X(SF_E_NO_ATOMICS_MEMORY, 0x8B3FF05Eu)                                                              \
    X(SF_D_GC_PASS, 0x8B3FF05Fu)                                                                        \
    X(SF_E_GC_EXCEPTION, 0x8B3FF061u)                                                                   \
    X(SF_E_REPO_LOCK, 0x8B3FF062u)                                                                      \
    X(SF_D_CTX_FREED, 0x8B3FF063u)                                                                      \
    X(SF_D_REV_FREED, 0x8B3FF064u)                                                                      \
    X(SF_D_FREEING_ALL, 0x8B3FF066u)                                                                    \
    X(SF_W_WORKERS_STUCK, 0x8B3FF067u)                                                                  \
    X(SF_D_GC_INTERVAL_HIGH, 0x8B3FF068u)                                                               \
    X(SF_D_GC_INTERVAL_LOW, 0x8B3FF069u)                                                                \
    X(SF_D_GRACE_HIGH, 0x8B3FF06Au)                                                                     \
    X(SF_D_GRACE_LOW, 0x8B3FF06Bu)                                                                      \
    X(SF_D_GC_INTERVAL_DEFAULT, 0x8B3FF06Cu)                                                            \
    X(SF_D_GRACE_DEFAULT, 0x8B3FF06Du)                                                                  \
    X(SF_D_REV_LATENCY, 0x8B3FF06Eu)                                                                    \
    X(SF_E_VX4_RECOMPILED, 0x8B3FF070u)          /* (module, revision) run-time error; rebuilt here */  \
    X(SF_E_VX4_RECOMPILE_FAILED, 0x8B3FF071u)    /* (module, revision) rebuild failed; deleted */       \
    X(SF_E_VX4_RECOMPILE_LIMIT, 0x8B3FF072u)     /* (module, revision) too many; deleted */             \
    X(SF_E_CONN_LOST, 0x8B3FF073u)               /* (user context) the VX4 database connection is lost */ \
    X(SF_I_CONN_REMADE, 0x8B3FF074u)             /* (user context) */                                   \
    X(SF_E_NO_CONNECTION, 0x8B3FF076u)           /* (user context) no VX4 database connection to probe */ \
    X(SF_E_RETRY_THREAD, 0x8B3FF077u)                                                                   \
    X(SF_E_RECONNECT_FAILED, 0x8B3FF078u)        /* (attempt, user context) */                          \
    X(SF_E_RUNTIME_VALUE, 0x8B3FF079u)                                                                  \
    X(SF_E_VTBL, 0x8B3FF07Cu)                                                                           \
    X(SF_E_NOT_A_WORKER, 0x8B3FF083u)                                                                   \
    X(SF_E_PY_COMPILE_EXCEPTION, 0x8B3FF084u)                                                           \
    X(SF_W_RECOMPILE_DEFAULT, 0x8B3FF085u)       /* (count used) */                                     \
    X(SF_W_RETRY_INTERVAL_HIGH, 0x8B3FF086u)     /* (given, bound, used) */                             \
    X(SF_W_RETRY_INTERVAL_LOW, 0x8B3FF087u)      /* (given, bound, used) */                             \
    X(SF_W_RETRY_COUNT_DEFAULT, 0x8B3FF088u)     /* (count used) */                                     \
    X(SF_E_CONNECT_FAILED, 0x8B3FF089u)          /* (blotted connection text) */                        \
    X(SF_I_CONNECTED, 0x8B3FF08Au)               /* (blotted connection text) */                        \
    X(SF_D_EXAMINING_MTX, 0x8B3FF08Bu)                                                                  \
    X(SF_D_PKG_REMOVING, 0x8B3FF08Cu)            /* (context, package) */                               \
    X(SF_D_PKG_REMOVED, 0x8B3FF08Du)             /* (context, package) */                               \
    X(SF_D_REPO_ENTRY_REMOVING, 0x8B3FF08Eu)     /* (context, module, revision) */                      \
    X(SF_D_REPO_ENTRY_REMOVED, 0x8B3FF08Fu)      /* (context, module, revision) */                      \
    X(SF_D_REPO_CREATED, 0x8B3FF090u)            /* (context) */                                        \
    X(SF_D_REPO_DESTROYED, 0x8B3FF091u)                                                                 \
    X(SF_D_VX4_REPO_WAIT, 0x8B3FF092u)           /* (user context, module) */                           \
    X(SF_D_VX4_COMPILER_DONE, 0x8B3FF093u)       /* (user context, module) */                           \
    X(SF_D_VX4_COMPILER_CRASHED, 0x8B3FF094u)    /* (user context, module) */                           \
    X(SF_D_VX4_PKG_SAVING, 0x8B3FF095u)                                                                 \
    X(SF_D_VX4_PKG_SAVED, 0x8B3FF096u)                                                                  \
    X(SF_D_PKG_REGISTERING, 0x8B3FF097u)         /* (context, package) */                               \
    X(SF_D_PKG_REGISTERED, 0x8B3FF098u)          /* (context, package) */                               \
    X(SF_E_NO_PYTHON, 0x8B3FF099u)                                                                      \
    X(SF_E_CONN_HANDLES, 0x8B3FF09Au)                                                                   \
    X(SF_I_DISCONNECTED, 0x8B3FF09Bu)            /* (blotted connection text) */                        \
    X(SF_E_DISCONNECT_FAILED, 0x8B3FF09Cu)       /* (blotted connection text) */                        \
    X(SF_E_TEXT, 0x8B3FF09Du)                    /* (text) */                                           \
    X(SF_E_PY_COMPILE, 0x8B3FF09Eu)              /* (module name, what failed) */                       \
    X(SF_SYM_T_ARRAY_GROWN, 0x8B3FF0A1u)         /* (index, declared size) */                           \
    X(SF_E_TRANSCODE, 0x8B3FF0A2u)               /* (status, length) */                                 \
    X(SF_I_CONNECTED_NOTEXT, 0x8B3FF0A6u)                                                               \
    X(SF_E_CONNECT_FAILED_NOTEXT, 0x8B3FF0A7u)                                                          \
    X(SF_I_DISCONNECTED_NOTEXT, 0x8B3FF0A8u)                                                            \
    X(SF_E_DISCONNECT_FAILED_NOTEXT, 0x8B3FF0A9u)                                                       \
    X(SF_E_VX4_SOURCE_UNREADABLE, 0x8B3FF0AAu)   /* (package[, method]) the source could not be read */ \
    X(SF_E_REV_PENDING_DICTIONARY, 0x8B3FF0ACu)                                                         \
    X(SF_E_PROTOTYPE_REFUSED, 0x8B3FF0ADu)                                                              \
    X(SF_E_DUPLICATE_MODULE, 0x8B3FF0AEu)                                                               \
    X(SF_E_DUPLICATE_PACKAGE, 0x8B3FF0AFu)       /* (package, module) held by another module */         \
    X(SF_SYM_W_SET_INDEX, 0x8B3FF0B0u)           /* (index + 1, size) */                                \
    X(SF_SYM_W_GET_INDEX, 0x8B3FF0B1u)           /* (index + 1, size) */                                \
    X(SF_E_COUNT_MISSING, 0x8B3FF0B2u)           /* (argument number, method name) */                   \
    X(SF_E_NOT_BY_POINTER, 0x8B3FF0B3u)          /* (argument number, method name) */                   \
    X(SF_SYM_E_NO_MEMORY, 0x8B3FF0BAu)                                                                  \
    X(SF_SYM_E_RANGE, 0x8B3FF0BCu)               /* a bigint outside the 32-bit range asked as int */   \
    X(SF_E_NO_RECOVERY, 0x8B3FF0C0u)             /* no recovery frame could be pushed; nothing ran */   \
    X(SF_E_INTERRUPTED, 0x8B3FF0C1u)             /* interrupted before it completed */                  \
    X(SF_E_HOP_FAILED, 0x8B3FF0C2u)              /* the request could not reach a kernel thread */      \
    X(SF_E_TABLE_BUSY, 0x8B3FF0C3u)              /* the table is being executed by another thread */    \
    X(SF_E_WORKERS_HELD, 0x8B3FF0C4u)            /* the caller already holds every worker */            \
    X(SF_E_PYTHON_RETIRED, 0x8B3FF0C5u)          /* a fault inside the interpreter retired Python */    \
    X(SF_E_GUEST_ENDED, 0x8B3FF0C6u)             /* (function) guest code tried to end or unguard */    \
    X(SF_E_VALUE_TOO_LONG, 0x8B3FF0C7u)          /* a value too long for the serialisation buffer */    \
    X(SF_E_BAD_HANDLE, 0x8B3FF0C8u)              /* a handle that is not live (destroyed, foreign) */   \
    X(SF_SYM_E_COPY_TOO_LONG, 0x8B3FF0C9u)       /* a VX4 string too long for its plain-text copy */    \
    X(SF_E_CONNECT_EXCEPTION, 0x8B3FF0CAu)       /* a kernel exception ended a database connect */      \
    X(SF_E_RETRY_STUCK, 0x8B3FF0CBu)             /* (user context) its retry thread outlived the wait */ \
    X(SF_E_VX4_COMPILE_MSG, 0x8B3FF0CCu)         /* (line, column, text) a VX4 compile message */       \
    X(SF_E_VX4_CANCELLED, 0x8B3FF0CDu)           /* a running VX4 call was cancelled */                 \
    X(SF_E_GUEST_NO_MEMORY, 0x8B3FF0CEu)         /* (module, revision) an allocation was refused; rebuilt */ \
    X(SF_E_HTTP_FAILED, 0x8B3FF0D0u)             /* an http package request failed or was refused */    \
    X(SF_E_HTTP_TIMEOUT, 0x8B3FF0D1u)            /* an http package request ran out of time */          \
    X(SF_W_CALLS_INSIDE, 0x8B3FF0D8u)            /* (seconds) host calls outlived shutdown's grace */     \
    X(SF_E_INIT_INTERRUPTED, 0x8B3FF0E0u)        /* (module) an interrupt ended a publish's init */     \
    X(SF_W_TERM_CUT_SHORT, 0x8B3FF0E1u)          /* (module, revision, ms) a term ended by interrupt */ \
    X(SF_E_TERM_ABANDONED, 0x8B3FF0E2u)          /* (module, revision) a term deaf to its interrupt */  \
    X(SF_W_TERM_NOT_RUN, 0x8B3FF0E3u)            /* (module, revision) a term there was no time for */  \
    X(SF_E_PYTHON_FAULT, 0x8B3FF0E8u)            /* (code, worker) the fault that retired Python */     \
    X(SF_E_WORKER_LOST, 0x8B3FF0E9u)             /* (worker) a worker left without a thread */

#ifdef __cplusplus
#define SF_STATUS_ENUMERATOR(name, code) name = code,
enum SfStatusCode : uint32_t { SF_STATUS_LIST(SF_STATUS_ENUMERATOR) };
#undef SF_STATUS_ENUMERATOR
#else
/* C gives enumerators the type int, which cannot hold these codes: each is a
 * uint32_t constant instead, written from the list above by
 * docs/gen-status-codes.sh (its check fails when they differ). */
/* ---- generated from SF_STATUS_LIST: do not edit ---- */
#define SF_E_NULL_CONTEXT 0x8B3FF001u
#define SF_E_NO_HANDLE 0x8B3FF002u
#define SF_E_NO_TS_HANDLE 0x8B3FF005u
#define SF_E_OUT_OF_MEMORY_IN 0x8B3FF006u
#define SF_E_KERNEL_OP 0x8B3FF007u
#define SF_E_KERNEL_CALL 0x8B3FF008u
#define SF_E_KERNEL_CALL3 0x8B3FF009u
#define SF_E_LOCK_CREATE 0x8B3FF00Cu
#define SF_E_EVENT_CREATE 0x8B3FF00Du
#define SF_E_THREAD_CREATE 0x8B3FF00Eu
#define SF_E_NO_CPU_COUNT 0x8B3FF00Fu
#define SF_E_TOO_MANY_WORKERS 0x8B3FF010u
#define SF_I_WORKER_COUNT 0x8B3FF011u
#define SF_W_ALREADY_STARTED 0x8B3FF012u
#define SF_E_NO_PUBLIC_TYPE 0x8B3FF01Au
#define SF_E_UNKNOWN_ARG_TYPE 0x8B3FF01Bu
#define SF_SYM_E_NO_VX4 0x8B3FF01Cu
#define SF_E_OOTB_NO_INSTANCES 0x8B3FF01Fu
#define SF_E_ENTRY_NOT_FOUND 0x8B3FF01Du
#define SF_E_REVISION_UNKNOWN 0x8B3FF01Eu
#define SF_E_MODULE_UNKNOWN 0x8B3FF020u
#define SF_E_USER_UNKNOWN 0x8B3FF021u
#define SF_E_OOTB_MODULE 0x8B3FF022u
#define SF_E_PUBLIC_TYPE_MISMATCH 0x8B3FF024u
#define SF_E_VX4_COMPILE 0x8B3FF027u
#define SF_E_NO_PROTOTYPES 0x8B3FF029u
#define SF_E_VX4_NO_NATIVE 0x8B3FF02Au
#define SF_E_MISSING_ARG 0x8B3FF02Bu
#define SF_E_EXEC_EXCEPTION 0x8B3FF031u
#define SF_E_COMPILE_EXCEPTION 0x8B3FF032u
#define SF_E_VX4_THREAD 0x8B3FF033u
#define SF_E_UNKNOWN_LANGUAGE 0x8B3FF035u
#define SF_E_NO_WORKER 0x8B3FF037u
#define SF_E_VX4_CRASHED 0x8B3FF038u
#define SF_E_OOTB_SAVE 0x8B3FF039u
#define SF_E_LOG_CONFIG 0x8B3FF03Au
#define SF_D_VX4_COMPILE_START 0x8B3FF03Bu
#define SF_D_VX4_COMPILE_DONE 0x8B3FF03Cu
#define SF_D_VX4_COMPILE_FAILED 0x8B3FF03Du
#define SF_I_STARTED 0x8B3FF03Eu
#define SF_E_SHUTTING_DOWN 0x8B3FF03Fu
#define SF_E_CTX_PENDING_NEW_MODULE 0x8B3FF044u
#define SF_E_MTX_PENDING_PUBLISH 0x8B3FF045u
#define SF_E_MTX_PENDING_DELETE_REV 0x8B3FF046u
#define SF_D_MTX_STILL_HELD 0x8B3FF047u
#define SF_D_MTX_FREED 0x8B3FF049u
#define SF_E_CTX_ALREADY_PENDING 0x8B3FF04Au
#define SF_E_CTX_PENDING_CREATION_DT 0x8B3FF04Bu
#define SF_E_CTX_PENDING_MODIFIED_DT 0x8B3FF04Cu
#define SF_E_MTX_PENDING_CREATION_DT 0x8B3FF04Du
#define SF_E_MTX_PENDING_MODIFIED_DT 0x8B3FF04Eu
#define SF_E_MTX_PENDING_HIGHEST 0x8B3FF04Fu
#define SF_E_MTX_PENDING_INTERNAL 0x8B3FF050u
#define SF_E_REV_PENDING_CREATION_DT 0x8B3FF051u
#define SF_E_MTX_PENDING_MESSAGES 0x8B3FF052u
#define SF_E_MTX_PENDING_REGISTER 0x8B3FF053u
#define SF_E_MTX_PENDING_LANGUAGE 0x8B3FF054u
#define SF_E_MTX_PENDING_NAME 0x8B3FF055u
#define SF_E_REV_PENDING_SOURCE 0x8B3FF056u
#define SF_E_CALLEE_NOT_FOUND 0x8B3FF059u
#define SF_E_CTX_PENDING_REGISTER_PKG 0x8B3FF05Cu
#define SF_E_CTX_PENDING_REMOVE_PKG 0x8B3FF05Du
#define SF_E_NO_ATOMICS_MEMORY 0x8B3FF05Eu
#define SF_D_GC_PASS 0x8B3FF05Fu
#define SF_E_GC_EXCEPTION 0x8B3FF061u
#define SF_E_REPO_LOCK 0x8B3FF062u
#define SF_D_CTX_FREED 0x8B3FF063u
#define SF_D_REV_FREED 0x8B3FF064u
#define SF_D_FREEING_ALL 0x8B3FF066u
#define SF_W_WORKERS_STUCK 0x8B3FF067u
#define SF_D_GC_INTERVAL_HIGH 0x8B3FF068u
#define SF_D_GC_INTERVAL_LOW 0x8B3FF069u
#define SF_D_GRACE_HIGH 0x8B3FF06Au
#define SF_D_GRACE_LOW 0x8B3FF06Bu
#define SF_D_GC_INTERVAL_DEFAULT 0x8B3FF06Cu
#define SF_D_GRACE_DEFAULT 0x8B3FF06Du
#define SF_D_REV_LATENCY 0x8B3FF06Eu
#define SF_E_VX4_RECOMPILED 0x8B3FF070u
#define SF_E_VX4_RECOMPILE_FAILED 0x8B3FF071u
#define SF_E_VX4_RECOMPILE_LIMIT 0x8B3FF072u
#define SF_E_CONN_LOST 0x8B3FF073u
#define SF_I_CONN_REMADE 0x8B3FF074u
#define SF_E_NO_CONNECTION 0x8B3FF076u
#define SF_E_RETRY_THREAD 0x8B3FF077u
#define SF_E_RECONNECT_FAILED 0x8B3FF078u
#define SF_E_RUNTIME_VALUE 0x8B3FF079u
#define SF_E_VTBL 0x8B3FF07Cu
#define SF_E_NOT_A_WORKER 0x8B3FF083u
#define SF_E_PY_COMPILE_EXCEPTION 0x8B3FF084u
#define SF_W_RECOMPILE_DEFAULT 0x8B3FF085u
#define SF_W_RETRY_INTERVAL_HIGH 0x8B3FF086u
#define SF_W_RETRY_INTERVAL_LOW 0x8B3FF087u
#define SF_W_RETRY_COUNT_DEFAULT 0x8B3FF088u
#define SF_E_CONNECT_FAILED 0x8B3FF089u
#define SF_I_CONNECTED 0x8B3FF08Au
#define SF_D_EXAMINING_MTX 0x8B3FF08Bu
#define SF_D_PKG_REMOVING 0x8B3FF08Cu
#define SF_D_PKG_REMOVED 0x8B3FF08Du
#define SF_D_REPO_ENTRY_REMOVING 0x8B3FF08Eu
#define SF_D_REPO_ENTRY_REMOVED 0x8B3FF08Fu
#define SF_D_REPO_CREATED 0x8B3FF090u
#define SF_D_REPO_DESTROYED 0x8B3FF091u
#define SF_D_VX4_REPO_WAIT 0x8B3FF092u
#define SF_D_VX4_COMPILER_DONE 0x8B3FF093u
#define SF_D_VX4_COMPILER_CRASHED 0x8B3FF094u
#define SF_D_VX4_PKG_SAVING 0x8B3FF095u
#define SF_D_VX4_PKG_SAVED 0x8B3FF096u
#define SF_D_PKG_REGISTERING 0x8B3FF097u
#define SF_D_PKG_REGISTERED 0x8B3FF098u
#define SF_E_NO_PYTHON 0x8B3FF099u
#define SF_E_CONN_HANDLES 0x8B3FF09Au
#define SF_I_DISCONNECTED 0x8B3FF09Bu
#define SF_E_DISCONNECT_FAILED 0x8B3FF09Cu
#define SF_E_TEXT 0x8B3FF09Du
#define SF_E_PY_COMPILE 0x8B3FF09Eu
#define SF_SYM_T_ARRAY_GROWN 0x8B3FF0A1u
#define SF_E_TRANSCODE 0x8B3FF0A2u
#define SF_I_CONNECTED_NOTEXT 0x8B3FF0A6u
#define SF_E_CONNECT_FAILED_NOTEXT 0x8B3FF0A7u
#define SF_I_DISCONNECTED_NOTEXT 0x8B3FF0A8u
#define SF_E_DISCONNECT_FAILED_NOTEXT 0x8B3FF0A9u
#define SF_E_VX4_SOURCE_UNREADABLE 0x8B3FF0AAu
#define SF_E_REV_PENDING_DICTIONARY 0x8B3FF0ACu
#define SF_E_PROTOTYPE_REFUSED 0x8B3FF0ADu
#define SF_E_DUPLICATE_MODULE 0x8B3FF0AEu
#define SF_E_DUPLICATE_PACKAGE 0x8B3FF0AFu
#define SF_SYM_W_SET_INDEX 0x8B3FF0B0u
#define SF_SYM_W_GET_INDEX 0x8B3FF0B1u
#define SF_E_COUNT_MISSING 0x8B3FF0B2u
#define SF_E_NOT_BY_POINTER 0x8B3FF0B3u
#define SF_SYM_E_NO_MEMORY 0x8B3FF0BAu
#define SF_SYM_E_RANGE 0x8B3FF0BCu
#define SF_E_NO_RECOVERY 0x8B3FF0C0u
#define SF_E_INTERRUPTED 0x8B3FF0C1u
#define SF_E_HOP_FAILED 0x8B3FF0C2u
#define SF_E_TABLE_BUSY 0x8B3FF0C3u
#define SF_E_WORKERS_HELD 0x8B3FF0C4u
#define SF_E_PYTHON_RETIRED 0x8B3FF0C5u
#define SF_E_GUEST_ENDED 0x8B3FF0C6u
#define SF_E_VALUE_TOO_LONG 0x8B3FF0C7u
#define SF_E_BAD_HANDLE 0x8B3FF0C8u
#define SF_SYM_E_COPY_TOO_LONG 0x8B3FF0C9u
#define SF_E_CONNECT_EXCEPTION 0x8B3FF0CAu
#define SF_E_RETRY_STUCK 0x8B3FF0CBu
#define SF_E_VX4_COMPILE_MSG 0x8B3FF0CCu
#define SF_E_VX4_CANCELLED 0x8B3FF0CDu
#define SF_E_GUEST_NO_MEMORY 0x8B3FF0CEu
#define SF_E_HTTP_FAILED 0x8B3FF0D0u
#define SF_E_HTTP_TIMEOUT 0x8B3FF0D1u
#define SF_W_CALLS_INSIDE 0x8B3FF0D8u
#define SF_E_INIT_INTERRUPTED 0x8B3FF0E0u
#define SF_W_TERM_CUT_SHORT 0x8B3FF0E1u
#define SF_E_TERM_ABANDONED 0x8B3FF0E2u
#define SF_W_TERM_NOT_RUN 0x8B3FF0E3u
#define SF_E_PYTHON_FAULT 0x8B3FF0E8u
#define SF_E_WORKER_LOST 0x8B3FF0E9u
/* ---- end of the generated constants ---- */
#endif

#endif /* SF_STATUS_H */
