/*
 * qzext_edcm.h - the table-services extension "qzedcm".
 *
 * Table services work with handles in the manner of an SQL call-level
 * interface: an environment, connections under it, statements under a
 * connection. Every operation answers a status of the QZTS family below;
 * failures leave diagnostic records (SQLSTATE, native error, text) on the
 * handle, read back with the diagnostic operations. A handle's records are
 * cleared when the next operation other than a diagnostic one starts on it.
 *
 * Two ways in, with the same behaviour:
 *  - the extension record (what qzExtensionLoad(h, "qzedcm", 6, jnl) returns):
 *    QZTSAllocHandle and friends, each taking the record first;
 *  - the handle's own dispatch tables: operation N of a handle is pair N of
 *    its `primary` table when that pair's function is set, else pair N of its
 *    `fallback` table, called with the pair's context first and then the
 *    operation's arguments (see the QZTS*Fn types); when neither is set the
 *    handle offers no such operation (QZTS_EMPTY_SLOT).
 * `primary` belongs to the handle's driver (the database backing); `fallback`
 * holds what table services do themselves (attributes, diagnostics, freeing).
 * The context of every pair is the handle itself.
 *
 * Texts are QZChar. Text lengths passed in count characters (QZTS_NTS: up to
 * the terminating 0); buffer lengths of the get operations count bytes and
 * texts written there end with a 0 QZChar; a text cut to fit answers
 * QZTS_SUCCESS_WITH_INFO with SQLSTATE "01004", and the length out is always
 * the full length in bytes.
 *
 * The database backing is unixODBC: handles have the driver "odbc". A
 * connection text that names no DRIVER, DSN, FILEDSN or SERVER connects to
 * the SQLite driver on a database in memory. A handle for which no ODBC
 * handle could be made has the driver "none", which answers QZ_E_UNSUPPORTED
 * (SQLSTATE "IM001") to connect, disconnect, end-transaction and statement
 * allocation. A disconnect leaves the connection's statements answering
 * "08003" and is refused ("25000") while a transaction is open; the free
 * operation refuses a connected connection ("HY010"), the driver's Release
 * disconnects it first.
 *
 * Handles may be used from several threads; each handle serialises its own
 * operations.
 */
#ifndef QZEXT_EDCM_H
#define QZEXT_EDCM_H

#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QZTSHandle QZTSHandle;
typedef struct QZTSPair QZTSPair;
typedef struct QZTSDriver QZTSDriver;
typedef struct QZExtEdcm QZExtEdcm;

/* ---- statuses ------------------------------------------------------------ */
#define QZTS_SUCCESS           0x00000000u
#define QZTS_SUCCESS_WITH_INFO 0x80fff801u
#define QZTS_ERROR             0x80fff802u
#define QZTS_INVALID_HANDLE    0x80fff803u /* no handle, or one of the wrong kind */
#define QZTS_NO_DATA           0x80fff804u
#define QZTS_EMPTY_SLOT        0x80fff8b7u /* the handle offers no such operation */
/* Reads its argument once: a call passed to it runs once. */
static inline int qztsSucceeded(uint32_t st) { return st == QZTS_SUCCESS || st == QZTS_SUCCESS_WITH_INFO; }
#define QZTS_SUCCEEDED(st) qztsSucceeded(st)

/* ---- handle kinds: 31, 32 and 33 are treated as 1, 2 and 3 ------------------ */
#define QZTS_HANDLE_ENV  1
#define QZTS_HANDLE_DBC  2
#define QZTS_HANDLE_STMT 3
#define QZTS_KIND(k) ((k) > 30u ? (k) - 30u : (k))

/* ---- length codes of attribute values -------------------------------------- */
#define QZTS_NTS         (-3) /* text up to its terminating 0 */
#define QZTS_IS_POINTER  (-4)
#define QZTS_IS_UINTEGER (-5)
#define QZTS_IS_INTEGER  (-6)

/* ---- attributes -------------------------------------------------------------
 * Integer attributes travel in the value pointer itself ((void *)(uintptr_t)v)
 * and are read back as a uint32_t; pointer attributes as a pointer; text
 * attributes as QZChar text. */
#define QZTS_ATTR_ACCESS_MODE        101   /* dbc, integer: 0 read-write (default), 1 read-only */
#define QZTS_ATTR_AUTOCOMMIT         102   /* dbc, integer: 1 on (default), 0 off */
#define QZTS_ATTR_LOGIN_TIMEOUT      103   /* dbc, integer seconds, 0 none (default) */
#define QZTS_ATTR_TXN_ISOLATION      108   /* dbc, integer: 1, 2, 4 or 8; default 2 */
#define QZTS_ATTR_CURRENT_CATALOG    109   /* dbc, text; default empty */
#define QZTS_ATTR_CONNECTION_TIMEOUT 113   /* dbc, integer seconds, 0 none (default) */
#define QZTS_ATTR_ODBC_VERSION       200   /* env, integer: 2 or 3 (default) */
#define QZTS_ATTR_OUTPUT_NTS         10001 /* env, integer: only 1 */
#define QZTS_ATTR_JOURNAL            20000 /* env and dbc, pointer: QZJnl* or NULL */

/* End-transaction completions. */
#define QZTS_COMMIT   0
#define QZTS_ROLLBACK 1

/* Diagnostic fields: record 0 is the header. */
#define QZTS_DIAG_RETURNCODE   1 /* header: status of the last operation, uint32_t */
#define QZTS_DIAG_NUMBER       2 /* header: records held, int32_t */
#define QZTS_DIAG_SQLSTATE     4 /* record: 5 characters */
#define QZTS_DIAG_NATIVE       5 /* record: int32_t */
#define QZTS_DIAG_MESSAGE_TEXT 6 /* record: text */

/* Information items of a connection. */
#define QZTS_INFO_DBMS_NAME 17 /* text; needs a connection (SQLSTATE "08003" otherwise) */

/* ---- dispatch tables ---------------------------------------------------------- */
struct QZTSPair {
    void *fn;      /* the operation, cast to its QZTS*Fn type; NULL: not here */
    void *context; /* first argument of the call */
};

/* Pair positions of an environment. */
#define QZTS_ENV_ALLOC_HANDLE   0 /* QZTSAllocFn: a connection */
#define QZTS_ENV_FREE_HANDLE    1 /* QZTSFreeFn */
#define QZTS_ENV_SET_ATTR       2 /* QZTSSetAttrFn */
#define QZTS_ENV_GET_ATTR       3 /* QZTSGetAttrFn */
#define QZTS_ENV_END_TRAN       4 /* QZTSEndTranFn: every connection of the environment */
#define QZTS_ENV_GET_DIAG_FIELD 5 /* QZTSGetDiagFieldFn */
#define QZTS_ENV_GET_DIAG_REC   6 /* QZTSGetDiagRecFn */
#define QZTS_ENV_PAIRS          8

/* Pair positions of a connection. */
#define QZTS_DBC_ALLOC_HANDLE   0 /* QZTSAllocFn: a statement; only the primary table is consulted */
#define QZTS_DBC_GET_INFO       1 /* QZTSGetInfoFn */
#define QZTS_DBC_SET_ATTR       2 /* QZTSSetAttrFn */
#define QZTS_DBC_GET_ATTR       3 /* QZTSGetAttrFn */
#define QZTS_DBC_DRIVER_CONNECT 4 /* QZTSDriverConnectFn */
#define QZTS_DBC_DISCONNECT     5 /* QZTSDisconnectFn */
#define QZTS_DBC_END_TRAN       6 /* QZTSEndTranFn */
#define QZTS_DBC_GET_DIAG_FIELD 7 /* QZTSGetDiagFieldFn */
#define QZTS_DBC_GET_DIAG_REC   8 /* QZTSGetDiagRecFn */
#define QZTS_DBC_FREE_HANDLE    9 /* QZTSFreeFn */
#define QZTS_DBC_PAIRS          12

/* Pair positions of a statement (statements arrive with the database backing). */
#define QZTS_STMT_SET_ATTR       2  /* QZTSSetAttrFn */
#define QZTS_STMT_PREPARE        3  /* (context, const QZChar *text, int64_t length) */
#define QZTS_STMT_EXECUTE        7  /* (context) */
#define QZTS_STMT_EXEC_DIRECT    8  /* (context, const QZChar *text, int64_t length) */
#define QZTS_STMT_ROW_COUNT      11 /* (context, int64_t *count), -1: no count */
#define QZTS_STMT_TABLES         15 /* QZTSTablesFn */
#define QZTS_STMT_GET_DIAG_FIELD 20 /* QZTSGetDiagFieldFn */
#define QZTS_STMT_GET_DIAG_REC   21 /* QZTSGetDiagRecFn */
#define QZTS_STMT_FREE_STMT      34 /* QZTSFreeFn */
#define QZTS_STMT_PAIRS          40

typedef QZStatus (*QZTSAllocFn)(void *context, QZTSHandle **out, uint64_t reserved);
typedef QZStatus (*QZTSFreeFn)(void *context);
typedef QZStatus (*QZTSSetAttrFn)(void *context, int32_t attribute, const void *value, int32_t length);
typedef QZStatus (*QZTSGetAttrFn)(void *context, int32_t attribute, void *buffer, int32_t bufferLength,
                                  int32_t *lengthOut);
typedef QZStatus (*QZTSDriverConnectFn)(void *context, void *window, const QZChar *in, int32_t inLength,
                                        QZChar *out, int32_t outCapacity, int32_t *outLength,
                                        uint32_t completion);
typedef QZStatus (*QZTSDisconnectFn)(void *context);
typedef QZStatus (*QZTSEndTranFn)(void *context, int32_t completion);
/* sqlState receives 5 characters (no terminator); capacity counts characters. */
typedef QZStatus (*QZTSGetDiagRecFn)(void *context, int32_t recNo, QZChar *sqlState, int32_t *native,
                                     QZChar *text, int32_t capacity, int32_t *textLength);
typedef QZStatus (*QZTSGetDiagFieldFn)(void *context, int32_t recNo, int32_t field, void *buffer,
                                       int32_t bufferLength, int32_t *lengthOut);
typedef QZStatus (*QZTSGetInfoFn)(void *context, uint32_t item, void *buffer, int32_t bufferLength,
                                  int32_t *lengthOut);
typedef QZStatus (*QZTSTablesFn)(void *context, const QZChar *catalog, int32_t catalogLength,
                                 const QZChar *schema, int32_t schemaLength, const QZChar *table,
                                 int32_t tableLength, const QZChar *types, int32_t typesLength);

/* ---- handles --------------------------------------------------------------------- */

/* The driver behind a handle: the database backing, or "none". */
struct QZTSDriver {
    const char *name;
    /* Frees a handle of any kind (a connection is disconnected first). An
     * environment that still has connections, or a connection that still has
     * statements, is refused with QZTS_ERROR ("HY010"). */
    QZStatus (*Release)(QZTSHandle *h);
    /* Information of a connection, or of the connection of a statement. */
    QZStatus (*GetInfo)(QZTSHandle *h, uint32_t item, void *buffer, int32_t bufferLength, int32_t *lengthOut);
    /* A statement from a statement handle: made on that statement's connection. */
    QZStatus (*AllocStmt)(QZTSHandle *connection, QZTSHandle **out, uint64_t reserved, void *diagMgr);
};

struct QZTSHandle {
    uint32_t kind;                /* byte 0: QZTS_HANDLE_ENV, _DBC or _STMT */
    uint32_t magic;               /* byte 4: "qzts" while the handle lives */
    const QZTSPair *primary;      /* byte 8: the driver's operations */
    const QZTSPair *fallback;     /* byte 16: table services' own operations */
    void *diagMgr;                /* byte 24: a TSDiagMgr kept for the handle, NULL: none;
                                   * the records are always readable through the pairs */
    const QZTSDriver *driver;     /* byte 32 */
    QZTSHandle *parent;           /* byte 40: environment of a connection, connection of a statement */
    QZExtEdcm *ext;               /* byte 48: the record that made it */
    const QZChar *blottedConnStr; /* byte 56: connection: the text of the last connect, 0-terminated,
                                   * with passwords blotted out; NULL before the first connect */
    void *driverData;             /* byte 64: the driver's own */
};

#define QZTS_HANDLE_MAGIC 0x73747a71u /* the bytes "qzts" */

/* ---- the extension record ----------------------------------------------------------
 * The operations dispatch through the handle's pairs; a NULL or dead handle,
 * or one of another kind than the operation needs, gives QZTS_INVALID_HANDLE. */
struct QZExtEdcm {
    QZExtension head;
    /* type QZTS_HANDLE_ENV with parent NULL, _DBC under an environment, _STMT
     * under a connection (or a statement: on its connection). *out is NULL on failure. */
    QZStatus (*QZTSAllocHandle)(QZExtEdcm *e, int32_t type, QZTSHandle *parent, QZTSHandle **out);
    QZStatus (*QZTSFreeHandle)(QZExtEdcm *e, int32_t type, QZTSHandle *h);
    QZStatus (*QZTSSetEnvAttr)(QZExtEdcm *e, QZTSHandle *env, int32_t attribute, const void *value,
                               int32_t length);
    QZStatus (*QZTSGetEnvAttr)(QZExtEdcm *e, QZTSHandle *env, int32_t attribute, void *buffer,
                               int32_t bufferLength, int32_t *lengthOut);
    QZStatus (*QZTSSetConnectAttr)(QZExtEdcm *e, QZTSHandle *dbc, int32_t attribute, const void *value,
                                   int32_t length);
    QZStatus (*QZTSGetConnectAttr)(QZExtEdcm *e, QZTSHandle *dbc, int32_t attribute, void *buffer,
                                   int32_t bufferLength, int32_t *lengthOut);
    QZStatus (*QZTSDriverConnect)(QZExtEdcm *e, QZTSHandle *dbc, void *window, const QZChar *in,
                                  int32_t inLength, QZChar *out, int32_t outCapacity, int32_t *outLength,
                                  uint32_t completion);
    QZStatus (*QZTSDisconnect)(QZExtEdcm *e, QZTSHandle *dbc);
    /* type: the kind of h, an environment or a connection. */
    QZStatus (*QZTSEndTran)(QZExtEdcm *e, int32_t type, QZTSHandle *h, int32_t completion);
    QZStatus (*QZTSGetDiagRec)(QZExtEdcm *e, int32_t type, QZTSHandle *h, int32_t recNo, QZChar *sqlState,
                               int32_t *native, QZChar *text, int32_t capacity, int32_t *textLength);
    QZStatus (*QZTSGetDiagField)(QZExtEdcm *e, int32_t type, QZTSHandle *h, int32_t recNo, int32_t field,
                                 void *buffer, int32_t bufferLength, int32_t *lengthOut);
    QZStatus (*QZTSGetInfo)(QZExtEdcm *e, QZTSHandle *dbc, uint32_t item, void *buffer, int32_t bufferLength,
                            int32_t *lengthOut);
    /* The catalogue query for tables on a statement. */
    QZStatus (*QZTSTables)(QZExtEdcm *e, QZTSHandle *stmt, const QZChar *catalog, int32_t catalogLength,
                           const QZChar *schema, int32_t schemaLength, const QZChar *table,
                           int32_t tableLength, const QZChar *types, int32_t typesLength);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QZEXT_EDCM_ASSERT static_assert
#else
#define QZEXT_EDCM_ASSERT _Static_assert
#endif
QZEXT_EDCM_ASSERT(sizeof(QZTSPair) == 16, "dispatch pair");
QZEXT_EDCM_ASSERT(offsetof(QZTSHandle, kind) == 0, "handle kind word");
QZEXT_EDCM_ASSERT(offsetof(QZTSHandle, primary) == 8, "handle dispatch tables");
QZEXT_EDCM_ASSERT(offsetof(QZTSHandle, fallback) == 16, "handle dispatch tables");
QZEXT_EDCM_ASSERT(offsetof(QZTSHandle, diagMgr) == 24, "handle diagnostics");
QZEXT_EDCM_ASSERT(offsetof(QZTSHandle, blottedConnStr) == 56, "handle connection text");
QZEXT_EDCM_ASSERT(sizeof(QZTSHandle) == 72, "handle head");
QZEXT_EDCM_ASSERT(offsetof(QZExtEdcm, QZTSAllocHandle) == 72, "operations follow the head");

#endif /* QZEXT_EDCM_H */
