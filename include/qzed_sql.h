/*
 * qzed_sql.h - SQL statements of a VX4 program through table services.
 *
 * The qzed_qzts routines perform one table-services operation each and log
 * it on the run-time SQL logger; the qzed_SQL routines are what generated
 * code calls over a statement's life. Nothing here takes the error exit:
 * failures come back as NULL or a status of the table-services family.
 */
#ifndef QZED_SQL_H
#define QZED_SQL_H

#include <qzed_exec.h>
#include <qzext_edcm.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The program's record of its statements' outcomes. */
typedef struct QZEDSC_SQLSTATUS {
    int64_t rowCountTotal; /* rows affected by every execution, summed */
    QZChar sqlState[5];    /* SQLSTATE of the last failed or informational execution */
    uint32_t rowCount;     /* rows of the last execution (low 32 bits) */
} QZEDSC_SQLSTATUS;

#ifdef __cplusplus
static_assert(sizeof(QZEDSC_SQLSTATUS) == 32, "generated code lays the record out");
static_assert(offsetof(QZEDSC_SQLSTATUS, rowCount) == 28, "rowCount follows sqlState");
#endif

/* The host's statement-allocation callback (QZEDS stmtAllocCallback): the
 * connection on which the program's statements are made, or NULL. */
typedef QZTSHandle *(*QZEDStmtAllocCallback)(void *context);

/* sqlexec's answer when the program has no connection (SQLSTATE 08003). */
#define QZED_E_NO_CONNECTION 0x817FF411u

/* The connection the program's statements run on (the host's callback), or
 * NULL after logging QZED_E_NO_CONNECTION, which names the host's remedy. */
QZED_EXPORT QZTSHandle *qzed_SQLConnection(QZEDS *env);

/* A statement on the connection (NULL: the callback's) with the run time's
 * attributes set, or NULL. */
QZED_EXPORT QZTSHandle *qzed_qztsAllocStmt(QZEDS *env, QZTSHandle *connection);
QZED_EXPORT QZStatus qzed_qztsPrepareTextL(QZEDS *env, QZTSHandle *statement, const QZChar *text, int32_t length);
QZED_EXPORT QZStatus qzed_qztsPrepareText(QZEDS *env, QZTSHandle *statement, const QZChar *text);
QZED_EXPORT QZStatus qzed_qztsPrepare(QZEDS *env, QZTSHandle *statement, const QZString *text);
QZED_EXPORT QZStatus qzed_qztsExecDirect(QZEDS *env, QZTSHandle *statement, const QZString *text);
QZED_EXPORT QZStatus qzed_qztsExecute(QZEDS *env, QZTSHandle *statement);

/* A statement on the callback's connection, attributes not yet set. */
QZED_EXPORT QZTSHandle *qzed_SQLAllocStmt(QZEDS *env);
/* 0 or QZTS_ERROR. */
QZED_EXPORT QZStatus qzed_SQLPrepare(QZEDS *env, const QZString *text, QZTSHandle *statement);
/* 0, the failing status of the execution, or QZTS_ERROR without a statement;
 * row counts and SQLSTATE land in the status record. */
QZED_EXPORT QZStatus qzed_SQLExecute(QZEDS *env, QZEDSC_SQLSTATUS *status, uint64_t unused, QZTSHandle *statement);
/* Always 0; only a statement handle is freed. */
QZED_EXPORT QZStatus qzed_SQLFreeStmt(QZEDS *env, QZTSHandle *statement);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_SQL_H */
