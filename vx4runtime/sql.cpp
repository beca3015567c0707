// SQL statements of a VX4 program: allocation with the run time's statement
// attributes, logged prepare and execute, row counts and SQLSTATEs kept in
// the program's status record.
#include <qzed_sql.h>

#include <qzed_log.h>
#include <qzed_report.h>
#include <qzks_diag.h>
#include <qzks_log.h>
#include <qzks_prim.h>

#include <cstring>

namespace {

// Statements are created, set up, prepared and executed through tables of function and context
// pairs that each handle carries. The connection comes from the caller or from a callback in the
// environment. One of the two allocators applies the run-time attributes itself, while the other
// leaves them to the SQL prepare entry point. Prepare and execute run inside one logging wrapper,
// which returns the operation's status unchanged. The SQL execute entry point then puts the row
// counts or a SQLSTATE into the caller's status record. A statement has to be allocated, prepared
// and executed in that order, unless it is executed directly from its text.
constexpr int32_t kAttrCursorKind = 20023;
constexpr int32_t kAttrRuntimeStatement = 20305;
constexpr uint32_t kNoStatement = 0x817FF31Cu;
constexpr uint32_t kRuntimeAttrRefused = 0x817FF207u;
constexpr uint32_t kNoAllocation = 0x817FF359u;

int32_t sc(uint32_t code) { return static_cast<int32_t>(code); }

bool isStatement(const QZTSHandle *h) { return h != nullptr && QZTS_KIND(h->kind) == QZTS_HANDLE_STMT; }

// Operation n of a handle: its driver's pair, else table services' own.
const QZTSPair *pairOf(const QZTSHandle *h, int n) {
    if (h == nullptr) return nullptr;
    // The choice is made for each slot, not for the whole table: a driver that fills prepare but
    // leaves row count empty still gets row count from the fallback. The pair is returned whole
    // because a function must be called with the context stored beside it.
    if (h->primary != nullptr && h->primary[n].fn != nullptr) return &h->primary[n];
    if (h->fallback != nullptr && h->fallback[n].fn != nullptr) return &h->fallback[n];
    return nullptr;
}

QZStatus setStmtAttr(QZTSHandle *statement, int32_t attribute, uint32_t value) {
    const QZTSPair *p = pairOf(statement, QZTS_STMT_SET_ATTR);
    if (p == nullptr) return QZTS_EMPTY_SLOT;
    // The number travels in the pointer argument itself, not as the address of a variable, and
    // QZTS_IS_UINTEGER in the length argument says so.
    return reinterpret_cast<QZTSSetAttrFn>(p->fn)(p->context, attribute, reinterpret_cast<const void *>(uintptr_t(value)),
                                                  QZTS_IS_UINTEGER);
}

// The two attributes every run-time statement carries after the forwarded
// modes; a refusal is reported against the statement.
bool setRuntimeAttributes(QZEDS *env, QZTSHandle *statement) {
    // The first refusal ends the sequence and attributes already set stay set. A failure of the
    // forwarded modes adds no report here, unlike the two below.
    if (qzed_fwdStmtAttr(env, statement) != 0) return false;
    if (!QZTS_SUCCEEDED(setStmtAttr(statement, kAttrCursorKind, 0))) {
        qzedOutputErrDiag(env, statement, QZTS_HANDLE_STMT, sc(kNoStatement));
        return false;
    }
    if (!QZTS_SUCCEEDED(setStmtAttr(statement, kAttrRuntimeStatement, 1))) {
        qzedOutputErrDiag(env, statement, QZTS_HANDLE_STMT, sc(kRuntimeAttrRefused));
        return false;
    }
    return true;
}

// Answers null without a report, so each caller decides whether a missing connection is an error.
// The callback is asked again on every call.
QZTSHandle *callbackConnection(QZEDS *env) {
    if (env == nullptr || env->stmtAllocCallback == nullptr) return nullptr;
    return reinterpret_cast<QZEDStmtAllocCallback>(env->stmtAllocCallback)(env->stmtAllocContext);
}

// A new statement from a connection, or from a statement on its connection.
QZStatus allocate(QZTSHandle *from, QZTSHandle **out) {
    *out = nullptr;
    if (from == nullptr) return QZTS_INVALID_HANDLE;
    switch (QZTS_KIND(from->kind)) {
    case QZTS_HANDLE_DBC: {
        // Only the connection's primary table is consulted here, without the fallback that pairOf
        // would try.
        if (from->primary == nullptr || from->primary[QZTS_DBC_ALLOC_HANDLE].fn == nullptr) return QZTS_EMPTY_SLOT;
        const QZTSPair &p = from->primary[QZTS_DBC_ALLOC_HANDLE];
        return reinterpret_cast<QZTSAllocFn>(p.fn)(p.context, out, 0);
    }
    case QZTS_HANDLE_STMT:
        // This is a success with *out still null, so a good status alone does not prove that a
        // statement exists.
        if (from->driver == nullptr || from->driver->AllocStmt == nullptr) return QZTS_SUCCESS;
        return from->driver->AllocStmt(from->parent, out, 0, from->diagMgr);
    default: return QZTS_INVALID_HANDLE;
    }
}

// Null and handles of another kind are ignored, which lets callers pass on whatever they hold.
void freeStatement(QZTSHandle *statement) {
    if (!isStatement(statement)) return;
    if (const QZTSPair *p = pairOf(statement, QZTS_STMT_FREE_STMT))
        reinterpret_cast<QZTSFreeFn>(p->fn)(p->context);
}

// The caller names the function type, and the compiler cannot check it against slot n, so Fn must
// match the slot's real signature. The stored context goes in as the first argument.
template <class Fn, class... Args>
QZStatus dispatch(QZTSHandle *statement, int n, Args... args) {
    const QZTSPair *p = pairOf(statement, n);
    if (p == nullptr) return QZTS_EMPTY_SLOT;
    return reinterpret_cast<Fn>(p->fn)(p->context, args...);
}

// The statement's first diagnostic record (its most severe): the driver's
// own record, else table services' one; false when there is none.
bool diagnostic(QZTSHandle *statement, QZChar state[5], int32_t *native, QZChar *text, int32_t capacity,
                int32_t *length) {
    QZStatus st = dispatch<QZTSGetDiagRecFn>(statement, QZTS_STMT_GET_DIAG_REC, int32_t(1), state, native, text,
                                             capacity, length);
    // The diagnostics manager is asked only when neither table has the operation. A driver that
    // answers but has no record is not asked twice. The statement must not be null here.
    if (st == QZTS_EMPTY_SLOT && statement->diagMgr != nullptr) {
        auto *m = static_cast<TSDiagMgr *>(statement->diagMgr);
        st = m->getDiagRec(m, 1, state, native, text, capacity, length);
    }
    if (!QZTS_SUCCEEDED(st)) return false;
    // The reported length may exceed what fits: with a capacity of 512, a length of 600 becomes
    // 511. Callers can then use it directly as a print precision.
    if (*length > capacity - 1) *length = capacity - 1;
    if (*length < 0) *length = 0;
    return true;
}

// Logs one line of a logged operation when the SQL logger takes the level.
void logLine(QZLogger *logger, uint32_t level, const char *lineText, const QZChar *format, ...) {
    // The level is tested before rendering, so a line nobody wants costs no formatting.
    if (logger == nullptr || !qzLogEnabled(logger, level) || logger->ops->render == nullptr) return;
    va_list args;
    va_start(args, format);
    QZText *t = logger->ops->render(logger, 0, format, -1, args);
    va_end(args);
    if (t != nullptr) logger->ops->log(logger, level, 0, 0, 0, lineText, "qzedsu", QZ_CEI_QZCHAR, t, nullptr);
}

// One table-services operation with its stmt, query and result lines.
template <class Call>
QZStatus logged(QZEDS *env, const char *operation, QZTSHandle *statement, const QZChar *text, int64_t length,
                Call call) {
    QZLogger *logger = qzed_getLogger(env, QZED_LOGGER_SQL);
    const QZChar *shown = text != nullptr ? text : U"<NULL>";
    // A length of 0 means the shown text is measured, so Execute, which has no text, logs the 6
    // units of <NULL>. This affects the log only; the operation gets the caller's own length.
    int64_t shownLength = length != 0 ? length : static_cast<int64_t>(skStrTLen(shown));
    logLine(logger, 4, "320", U"%hs:stmt:0x%08p", operation, static_cast<void *>(statement));
    logLine(logger, 4, "322", U"%hs:query:%.*s", operation, static_cast<int>(shownLength), shown);
    // A null statement never reaches the call but is still logged, as a failure with
    // QZTS_INVALID_HANDLE.
    QZStatus st = statement != nullptr ? call() : QZTS_INVALID_HANDLE;
    bool passed = QZTS_SUCCEEDED(st);
    logLine(logger, passed ? 4 : 5, "339", U"%hs:rc:%08x (%hs)", operation, static_cast<unsigned>(st),
            passed ? "passed" : "failed");
    // The driver's reason, which the module sees only as a status and a SQLSTATE.
    QZChar state[5], reason[512];
    int32_t native = 0, reasonLength = 0;
    // The state array holds five units and no terminator, hence the precision of 5 in the format.
    if (!passed && statement != nullptr && diagnostic(statement, state, &native, reason, 512, &reasonLength))
        logLine(logger, 5, "341", U"%hs:[%.5s] %.*s", operation, state, static_cast<int>(reasonLength), reason);
    return st;
}


using TextFn = QZStatus (*)(void *, const QZChar *, int64_t);
using PlainFn = QZStatus (*)(void *);
using RowCountFn = QZStatus (*)(void *, int64_t *);

// The SQLSTATE a failed execution leaves: that of its most severe record
// (record 1 in diagnostic order), or the general error when there is none.
void saveSqlState(QZTSHandle *statement, QZEDSC_SQLSTATUS *status) {
    // The array's size also sets how much is copied: five units, so the terminator of the HY000
    // literal stays behind. The native code and text are fetched only because the call requires
    // them.
    QZChar state[5];
    int32_t native = 0, textLength = 0;
    QZChar text[512];
    if (diagnostic(statement, state, &native, text, 512, &textLength))
        std::memcpy(status->sqlState, state, sizeof state);
    else
        std::memcpy(status->sqlState, U"HY000", sizeof state);
}

}  // namespace

extern "C" {

QZED_EXPORT QZTSHandle *qzed_SQLConnection(QZEDS *env) {
    QZTSHandle *connection = callbackConnection(env);
    if (connection == nullptr) qzedOutputErr(env, sc(QZED_E_NO_CONNECTION));
    return connection;
}

QZED_EXPORT QZTSHandle *qzed_qztsAllocStmt(QZEDS *env, QZTSHandle *connection) {
    // A connection given by the caller wins over the callback. It may also be a statement, since
    // allocate accepts both kinds.
    QZTSHandle *from = connection != nullptr ? connection : callbackConnection(env);
    if (from == nullptr) return nullptr;
    QZTSHandle *statement = nullptr;
    if (!QZTS_SUCCEEDED(allocate(from, &statement))) return nullptr;
    // Catches the case where allocate succeeds without producing a statement.
    if (statement == nullptr) {
        qzedOutputErrDiag(env, statement, QZTS_HANDLE_STMT, sc(kNoStatement));
        return nullptr;
    }
    // A statement the caller never receives would never be freed.
    if (!setRuntimeAttributes(env, statement)) {
        freeStatement(statement);
        return nullptr;
    }
    return statement;
}

QZED_EXPORT QZStatus qzed_qztsPrepareTextL(QZEDS *env, QZTSHandle *statement, const QZChar *text, int32_t length) {
    return logged(env, "Prepare", statement, text, length, [&] {
        return dispatch<TextFn>(statement, QZTS_STMT_PREPARE, text, static_cast<int64_t>(length));
    });
}

QZED_EXPORT QZStatus qzed_qztsPrepareText(QZEDS *env, QZTSHandle *statement, const QZChar *text) {
    uint64_t n = text != nullptr ? skStrTLen(text) : 0;
    // The cap comes before the narrowing cast, so 3000000000 units become 2147483647 instead of a
    // negative length.
    return qzed_qztsPrepareTextL(env, statement, text, n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
}

QZED_EXPORT QZStatus qzed_qztsPrepare(QZEDS *env, QZTSHandle *statement, const QZString *text) {
    if (text == nullptr) return qzed_qztsPrepareTextL(env, statement, nullptr, 0);
    return qzed_qztsPrepareTextL(env, statement, text->text, static_cast<int32_t>(text->length));
}

QZED_EXPORT QZStatus qzed_qztsExecDirect(QZEDS *env, QZTSHandle *statement, const QZString *text) {
    const QZChar *t = text != nullptr ? text->text : nullptr;
    int64_t length = text != nullptr ? text->length : 0;
    return logged(env, "ExecDirect", statement, t, length,
                  [&] { return dispatch<TextFn>(statement, QZTS_STMT_EXEC_DIRECT, t, length); });
}

QZED_EXPORT QZStatus qzed_qztsExecute(QZEDS *env, QZTSHandle *statement) {
    return logged(env, "Execute", statement, nullptr, 0,
                  [&] { return dispatch<PlainFn>(statement, QZTS_STMT_EXECUTE); });
}

// The statement is returned without the run-time attributes; qzed_SQLPrepare sets them later.
QZED_EXPORT QZTSHandle *qzed_SQLAllocStmt(QZEDS *env) {
    QZTSHandle *connection = callbackConnection(env);
    if (connection == nullptr) return nullptr;
    QZTSHandle *statement = nullptr;
    if (!QZTS_SUCCEEDED(allocate(connection, &statement))) {
        // The report goes against the connection, because no statement exists to hold the
        // diagnostics.
        qzedOutputErrDiag(env, connection, QZTS_HANDLE_DBC, sc(kNoAllocation));
        return nullptr;
    }
    return statement;
}

QZED_EXPORT QZStatus qzed_SQLPrepare(QZEDS *env, const QZString *text, QZTSHandle *statement) {
    if (statement == nullptr) return QZTS_ERROR;
    // Set on every prepare, even if the statement already has them from qzed_qztsAllocStmt.
    if (!setRuntimeAttributes(env, statement)) return QZTS_ERROR;
    QZStatus st = qzed_qztsPrepare(env, statement, text);
    if (st == QZTS_SUCCESS) return 0;
    // A warning is reported but counts as success. Any other status is reduced to QZTS_ERROR.
    if (st == QZTS_SUCCESS_WITH_INFO) {
        qzedOutputErrDiag(env, statement, QZTS_HANDLE_STMT, 0);
        return 0;
    }
    return QZTS_ERROR;
}

QZED_EXPORT QZStatus qzed_SQLExecute(QZEDS *env, QZEDSC_SQLSTATUS *status, uint64_t, QZTSHandle *statement) {
    if (statement == nullptr) return QZTS_ERROR;
    QZStatus st = qzed_qztsExecute(env, statement);
    if (!QZTS_SUCCEEDED(st)) {
        // On failure the row counts keep their old values, and the operation's own status is
        // returned, not a general one.
        if (status != nullptr) saveSqlState(statement, status);
        return st;
    }
    if (st == QZTS_SUCCESS_WITH_INFO) {
        if (status != nullptr) saveSqlState(statement, status);
        qzedOutputErrDiag(env, statement, QZTS_HANDLE_STMT, 0);
    }
    // Stays -1 if no count is written, and -1 leaves the record alone. With a total of 10, a count
    // of 3 gives a total of 13 and a last count of 3, while a count of 0 sets the last count to 0.
    // Failing to get a count does not fail the execution.
    int64_t count = -1;
    QZStatus rc = dispatch<RowCountFn>(statement, QZTS_STMT_ROW_COUNT, &count);
    if (status != nullptr && QZTS_SUCCEEDED(rc) && count != -1) {
        status->rowCountTotal += count;
        status->rowCount = static_cast<uint32_t>(count);
    }
    return 0;
}

// Answers 0 whatever happened, including for a null statement.
QZED_EXPORT QZStatus qzed_SQLFreeStmt(QZEDS *, QZTSHandle *statement) {
    freeStatement(statement);
    return 0;
}

}  // extern "C"
