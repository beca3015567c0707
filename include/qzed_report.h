/*
 * qzed_report.h - the one reporter of VX4 run-time messages (SQLSTATE,
 * severity, the error logger, the host's diagnostic callback) and the
 * run-time checks that generated code calls.
 *
 * Message arguments are passed as the catalogue text of the code consumes
 * them: integers as 64-bit values, QZChar texts as pointers, a text with a
 * length as (length, pointer). Reporting never ends a call by itself.
 */
#ifndef QZED_REPORT_H
#define QZED_REPORT_H

#include <stdarg.h>

#include <qzed_exec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Severity 0 to 4 of an SQLSTATE (5 characters, NULL or empty: "00000");
 * flags bit 0: a transcoding failure was only a warning. */
QZED_EXPORT int32_t qzed_severity4sqlstate(QZEDS *env, const QZChar *sqlState, int32_t code, uint32_t flags);
/* The SQLSTATE a message code is reported with (5 characters), or NULL. */
QZED_EXPORT const QZChar *qzed_sqlstate4code(QZEDS *env, int32_t code);

/* Reports code with its arguments; kind 1, 2 or 3 names the handle's kind.
 * Answers the diagnostic callback's answer, 1 without a callback. */
QZED_EXPORT int32_t qzedOutputErrDiagV(QZEDS *env, struct QZTSHandle *handle, int32_t kind, int32_t code,
                                       va_list args);
QZED_EXPORT int32_t qzedOutputErrDiag(QZEDS *env, struct QZTSHandle *handle, int32_t kind, int32_t code, ...);
QZED_EXPORT int32_t qzedOutputErrV(QZEDS *env, int32_t code, va_list args);
QZED_EXPORT int32_t qzedOutputErr(QZEDS *env, int32_t code, ...);
/* Copies the diagnostic records of a table-services handle into the log. */
QZED_EXPORT void DiagRecsToLog4ZOR(QZEDS *env, QZLogger *logger, struct QZTSHandle *handle, int32_t kind);
/* The journal's MessageToJnl with these arguments; a NULL journal gives 0. */
QZED_EXPORT QZStatus qzedMessageToJnl(QZJnl *jnl, uint32_t severity, const QZChar *format, int64_t formatLength,
                                      ...);

/* Reports the memory or run-time message of status, then the error exit;
 * answers the status when no jump could be made. */
QZED_EXPORT uint32_t qzed_longjump(QZEDS *env, QZEDSC_EXEC *block, uint32_t status);

/* ---- overflow of typed values (a and b are handed on as given) ---------------- */
QZED_EXPORT int32_t qzedOutputConvOverflow(QZEDS *env, int32_t fromType, int32_t toType, int64_t a, int64_t b,
                                           int32_t n);
QZED_EXPORT int32_t qzedOutputTypeOverflow(QZEDS *env, int32_t type, int64_t a, int64_t b, int32_t n);

/* ---- run-time checks ------------------------------------------------------------ */
QZED_EXPORT int32_t qzed_divzero(QZEDS *env);
QZED_EXPORT int32_t qzed_iovflow(QZEDS *env);
QZED_EXPORT int32_t qzed_iovflow2(QZEDS *env, double value);
QZED_EXPORT int32_t qzed_arrbound(QZEDS *env, QZEDSC_EXEC *block, int32_t nameLength, const QZChar *name,
                                  int32_t a, int32_t b, int32_t c, int32_t d);
QZED_EXPORT int32_t qzed_arrdim(QZEDS *env, QZEDSC_EXEC *block, int32_t nameLength, const QZChar *name,
                                int32_t a);
/* Reports and answers 2. */
QZED_EXPORT int32_t qzed_doloopiter(QZEDS *env, int32_t a);
/* Reports, then the error exit with QZED_EXIT_RUNTIME; answers 2 when no jump could be made. */
QZED_EXPORT int32_t qzed_nullref(QZEDS *env, QZEDSC_EXEC *block);
QZED_EXPORT int32_t qzed_stopmsg(QZEDS *env, int32_t second, int32_t a, int32_t b);
QZED_EXPORT int32_t qzed_commit(QZEDS *env);
QZED_EXPORT int32_t qzed_rollback(QZEDS *env);
/* Checks the values of an iterative DO loop (negative indicators: missing). Answers 0. */
QZED_EXPORT int32_t qzed_doloopmsg(QZEDS *env, int32_t line, int8_t startInd, int8_t endInd, int8_t byInd,
                                   double start, double end, double by);
/* Checks that an increment is whole; answers 2 when the loop must not run. */
QZED_EXPORT int32_t qzed_dolooprounding(QZEDS *env, int32_t line, int32_t a, double by);

/* ---- statuses of called kernel functions ------------------------------------------ */

/* One kernel function the program calls: its name (a trailing '#' is not
 * shown) and the argument errors counted while they are deferred. */
typedef struct QZEDSC_FUNCTION {
    struct QZEDSC_FUNCTION *next; /* the bucket's chain */
    const QZChar *name;
    int32_t nameLength;
    int32_t errorCount;
} QZEDSC_FUNCTION;

/* The environment's functionTable: buckets of chained records. */
typedef struct QZEDSC_FUNCTION_TABLE {
    int32_t bucketCount;
    int32_t recordCount;
    QZEDSC_FUNCTION **buckets;
} QZEDSC_FUNCTION_TABLE;

/* The VX4 thread or package being run (QZEDS threadContext, packageContext). */
typedef struct QZEDSC_RUN_CONTEXT {
    const QZChar *name;
    int64_t nameLength;
} QZEDSC_RUN_CONTEXT;

/* The argument block of a called function: a count, then one 16-byte entry
 * per argument whose byte 1 has bit 0 set while that argument is in error. */
typedef struct QZEDSC_FUNCTION_ARGS {
    uint64_t count;
    uint8_t entries[][16];
} QZEDSC_FUNCTION_ARGS;

/* Reports what a called kernel function's status means; answers the status
 * (0 for the one that only asks to go on). */
QZED_EXPORT int32_t qzed_errorchk_qzfnc(QZEDS *env, QZEDSC_EXEC *block, int32_t status, QZEDSC_FUNCTION *function,
                                        QZEDSC_FUNCTION_ARGS *args);
/* At the end of a run: reports the deferred argument errors of every function
 * that has any, and sets its count back to 0. */
QZED_EXPORT void qzed_func_err(QZEDS *env);

/* ---- run-time modes handed to a table-services statement ------------------------------
 * Each answers 0, or 0x803fc009 after reporting that the attribute could not be set. */
QZED_EXPORT QZStatus qzed_fwdStmtAttr(QZEDS *env, struct QZTSHandle *statement);
QZED_EXPORT QZStatus qzed_fwdChildDriverFlags(QZEDS *env, struct QZTSHandle *statement);
QZED_EXPORT QZStatus qzed_fwdNullOrMiss(QZEDS *env, struct QZTSHandle *statement);
QZED_EXPORT QZStatus qzed_fwdMemLimit(QZEDS *env, struct QZTSHandle *statement);
QZED_EXPORT QZStatus qzed_fwdXcodeWarn(QZEDS *env, struct QZTSHandle *statement);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_REPORT_H */
