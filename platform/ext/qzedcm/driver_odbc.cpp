// The database driver of table services: environments, connections and
// statements over the unixODBC driver manager. Texts cross as UTF-8; every
// ODBC diagnostic record of a call lands in the handle's own records.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "edcm_internal.h"

#ifndef QZ_SQLITE_ODBC_DRIVER
#define QZ_SQLITE_ODBC_DRIVER ""
#endif

namespace edcm {

namespace {

constexpr size_t kStackText = 512;  // SQL texts up to this many bytes need no allocation

QZStatus mapReturn(SQLRETURN r) {
    switch (r) {
    case SQL_SUCCESS: return QZTS_SUCCESS;
    case SQL_SUCCESS_WITH_INFO: return QZTS_SUCCESS_WITH_INFO;
    case SQL_INVALID_HANDLE: return QZTS_INVALID_HANDLE;
    case SQL_NO_DATA: return QZTS_NO_DATA;
    default: return QZTS_ERROR;
    }
}

SQLSMALLINT odbcType(const Handle *h) {
    switch (h->pub.kind) {
    case QZTS_HANDLE_ENV: return SQL_HANDLE_ENV;
    case QZTS_HANDLE_DBC: return SQL_HANDLE_DBC;
    default: return SQL_HANDLE_STMT;
    }
}

SQLHANDLE native(const Handle *h) { return static_cast<SQLHANDLE>(h->pub.driverData); }

// Copies every diagnostic record of the ODBC handle onto h.
void copyDiags(Handle *h, SQLSMALLINT type, SQLHANDLE oh) {
    for (SQLSMALLINT i = 1; h->diagCount < kMaxDiag; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER nativeError = 0;
        SQLCHAR text[1024];
        SQLSMALLINT length = 0;
        SQLRETURN r = SQLGetDiagRec(type, oh, i, state, &nativeError, text, sizeof text, &length);
        if (!SQL_SUCCEEDED(r)) break;
        size_t n = length < 0 ? 0 : size_t(length);
        if (n >= sizeof text) n = sizeof text - 1;
        postDiagUtf8(h, reinterpret_cast<const char *>(state), int32_t(nativeError),
                     reinterpret_cast<const char *>(text), n);
    }
}

// The status of an ODBC call on h's own ODBC handle, its records copied.
QZStatus answer(Handle *h, SQLRETURN r) {
    if (r != SQL_SUCCESS && r != SQL_INVALID_HANDLE) copyDiags(h, odbcType(h), native(h));
    return mapReturn(r);
}

// UTF-8 of QZChar text; out holds 4 bytes per character and a terminator.
size_t toUtf8(const QZChar *in, uint64_t n, char *out) {
    size_t o = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t c = uint32_t(in[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out[o++] = char(c);
        } else if (c < 0x800) {
            out[o++] = char(0xC0 | (c >> 6));
            out[o++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[o++] = char(0xE0 | (c >> 12));
            out[o++] = char(0x80 | ((c >> 6) & 0x3F));
            out[o++] = char(0x80 | (c & 0x3F));
        } else {
            out[o++] = char(0xF0 | (c >> 18));
            out[o++] = char(0x80 | ((c >> 12) & 0x3F));
            out[o++] = char(0x80 | ((c >> 6) & 0x3F));
            out[o++] = char(0x80 | (c & 0x3F));
        }
    }
    out[o] = 0;
    return o;
}

// A text argument made UTF-8: in a stack buffer when short, else from the pool.
// Trivially destructible on purpose; release() gives a pool block back.
struct Utf8Arg {
    char *text;      // NULL: the argument was absent
    bool pooled;
    char local[kStackText];

    // False (with a record on h) for a bad length or no memory.
    bool make(Handle *h, const QZChar *in, int64_t length) {
        pooled = false;
        text = nullptr;
        if (!in) {
            if (length > 0) return fail(h, "HY009", "Invalid use of null pointer"), false;
            return true;
        }
        uint64_t n;
        if (length == QZTS_NTS) n = qzext::qzlen(in);
        else if (length < 0) return fail(h, "HY090", "Invalid string or buffer length"), false;
        else n = uint64_t(length);
        if (n * 4 + 1 <= sizeof local) {
            text = local;
        } else {
            QZPool *pool = extOf(h)->pool;
            text = static_cast<char *>(pool->qzmAlloc(pool, n * 4 + 1, 0));
            if (!text) return fail(h, "HY001", "Memory allocation error"), false;
            pooled = true;
        }
        toUtf8(in, n, text);
        return true;
    }
    void release(Handle *h) {
        if (pooled) qzext::release(extOf(h)->pool, text);
        pooled = false;
    }
    SQLCHAR *sql() { return reinterpret_cast<SQLCHAR *>(text); }
};

// Whether the connection text names where to connect; without any of these
// keys it goes to the embedded default. dbOut tells whether it names a database.
bool namesTarget(const char *text, bool *dbOut) {
    static const char *const kTargets[] = {"DRIVER", "DSN", "FILEDSN", "SERVER", "SERVERNAME"};
    bool target = false;
    *dbOut = false;
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == ';') ++p;
        const char *key = p;
        while (*p && *p != '=' && *p != ';') ++p;
        const char *keyEnd = p;
        while (keyEnd > key && keyEnd[-1] == ' ') --keyEnd;
        size_t len = size_t(keyEnd - key);
        auto is = [&](const char *word) { return strlen(word) == len && strncasecmp(key, word, len) == 0; };
        for (const char *t : kTargets)
            if (is(t)) target = true;
        if (is("DATABASE")) *dbOut = true;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ') ++p;
        if (*p == '{') {  // braced value: "}}" stands for one brace
            ++p;
            while (*p) {
                if (*p == '}') {
                    if (p[1] == '}') {
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                ++p;
            }
        }
        while (*p && *p != ';') ++p;
    }
    return target;
}

// The embedded default: the SQLite driver on a database in memory, found by
// the path the build saw, else by the name its package registers.
const char *defaultDriver() {
    static const char *const path = QZ_SQLITE_ODBC_DRIVER;
    if (path[0] && access(path, R_OK) == 0) return path;
    return "SQLite3";
}

// The driver manager keeps state of its own for the whole process (its
// configuration, its loaded drivers): it stays loaded once used, even when
// this extension is unloaded, so that nothing it holds is cut off.
void pinDriverManager() {
    static bool pinned = [] {
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(&SQLAllocHandle), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)pinned;
}

// ---- environment ------------------------------------------------------------------

QZStatus envEndTran(void *context, int32_t completion) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    if (completion != QZTS_COMMIT && completion != QZTS_ROLLBACK)
        return finish(h, fail(h, "HY012", "Invalid transaction operation code"));
    SQLRETURN r = SQLEndTran(SQL_HANDLE_ENV, native(h), completion == QZTS_COMMIT ? SQL_COMMIT : SQL_ROLLBACK);
    return finish(h, answer(h, r));
}

// ---- connection -----------------------------------------------------------------------

QZStatus setConnAttr(Handle *h, SQLINTEGER attribute, uintptr_t value) {
    return answer(h, SQLSetConnectAttr(native(h), attribute, reinterpret_cast<SQLPOINTER>(value), 0));
}

// The catalog text as UTF-8 in the driver; failure leaves a record and success with information.
QZStatus passCatalog(Handle *h) {
    Utf8Arg arg;
    if (!arg.make(h, h->catalog, h->catalogLength)) return QZTS_SUCCESS_WITH_INFO;
    SQLRETURN r = SQLSetConnectAttr(native(h), SQL_ATTR_CURRENT_CATALOG, arg.text, SQL_NTS);
    arg.release(h);
    QZStatus st = answer(h, r);
    return QZTS_SUCCEEDED(st) ? st : QZTS_SUCCESS_WITH_INFO;
}

QZStatus dbcSetAttr(void *context, int32_t attribute, const void *value, int32_t length) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    QZStatus st = setAttrOp(context, attribute, value, length);  // begins and finishes the operation
    if (!QZTS_SUCCEEDED(st) || !h->connected) return st;
    // A connection already made takes the change at once.
    QZStatus passed = QZTS_SUCCESS;
    switch (attribute) {
    case QZTS_ATTR_AUTOCOMMIT:
        passed = setConnAttr(h, SQL_ATTR_AUTOCOMMIT, h->autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
        break;
    case QZTS_ATTR_ACCESS_MODE:
        passed = setConnAttr(h, SQL_ATTR_ACCESS_MODE, h->accessMode ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
        break;
    case QZTS_ATTR_TXN_ISOLATION: passed = setConnAttr(h, SQL_ATTR_TXN_ISOLATION, h->txnIsolation); break;
    case QZTS_ATTR_CURRENT_CATALOG:
        if (h->catalogLength) passed = passCatalog(h);
        break;
    default: break;
    }
    if (!QZTS_SUCCEEDED(passed)) return finish(h, passed);
    return finish(h, st == QZTS_SUCCESS ? passed : st);
}

QZStatus connect(void *context, void *, const QZChar *in, int32_t inLength, QZChar *out, int32_t outCapacity,
                 int32_t *outLength, uint32_t) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    if (outLength) *outLength = 0;
    if (inLength < 0 && inLength != QZTS_NTS) return finish(h, fail(h, "HY090", "Invalid string or buffer length"));
    if (!in && inLength > 0) return finish(h, fail(h, "HY009", "Invalid use of null pointer"));
    if (outCapacity < 0) return finish(h, fail(h, "HY090", "Invalid string or buffer length"));
    if (h->connected) return finish(h, fail(h, "08002", "Connection name in use"));
    QZStatus st = rememberConnStr(h, in, inLength);
    if (st != QZTS_SUCCESS) return finish(h, st);

    Utf8Arg given;
    if (!given.make(h, in ? in : U"", in ? inLength : 0)) return finish(h, QZTS_ERROR);
    // Without a driver, data source or server: the embedded default.
    bool namesDb = false;
    const char *text = given.text;
    char *built = nullptr;
    QZPool *pool = extOf(h)->pool;
    if (!namesTarget(given.text, &namesDb)) {
        const char *driver = defaultDriver();
        size_t n = strlen(driver) + strlen(given.text) + 64;
        built = static_cast<char *>(pool->qzmAlloc(pool, n, 0));
        if (!built) {
            given.release(h);
            return finish(h, fail(h, "HY001", "Memory allocation error"));
        }
        snprintf(built, n, "DRIVER={%s};%s%s", driver, namesDb ? "" : "Database=:memory:;", given.text);
        text = built;
    }

    SQLHDBC dbc = native(h);
    QZStatus info = QZTS_SUCCESS;
    // Applied before the connect, so that no connect waits for ever on a silent server.
    if (h->loginTimeout && !QZTS_SUCCEEDED(setConnAttr(h, SQL_ATTR_LOGIN_TIMEOUT, h->loginTimeout)))
        info = QZTS_SUCCESS_WITH_INFO;
    if (h->connectionTimeout && !QZTS_SUCCEEDED(setConnAttr(h, SQL_ATTR_CONNECTION_TIMEOUT, h->connectionTimeout)))
        info = QZTS_SUCCESS_WITH_INFO;
    SQLCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS,
                                   completed, sizeof completed, &completedLength, SQL_DRIVER_NOPROMPT);
    given.release(h);
    qzext::release(pool, built);
    st = answer(h, r);
    if (!QZTS_SUCCEEDED(st)) return finish(h, st);
    h->connected = true;
    if (st == QZTS_SUCCESS) st = info;
    // Settings made before the connect that differ from the driver's defaults.
    auto note = [&](QZStatus s) {
        if (!QZTS_SUCCEEDED(s)) st = QZTS_SUCCESS_WITH_INFO;
        else if (s == QZTS_SUCCESS_WITH_INFO) st = s;
    };
    if (h->catalogLength) note(passCatalog(h));
    if (!h->autocommit) note(setConnAttr(h, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
    if (h->accessMode) note(setConnAttr(h, SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY));

    // The completed connection text, as characters.
    size_t n = completedLength < 0 ? 0 : size_t(completedLength);
    if (n >= sizeof completed) n = sizeof completed - 1;
    QZChar decoded[sizeof completed];
    uint32_t m = utf8ToQZ(reinterpret_cast<const char *>(completed), n, decoded, uint32_t(sizeof completed));
    if (outLength) *outLength = int32_t(m);
    if (out && outCapacity > 0) {
        uint32_t k = m < uint32_t(outCapacity) - 1 ? m : uint32_t(outCapacity) - 1;
        memcpy(out, decoded, k * sizeof(QZChar));
        out[k] = 0;
        if (k < m) {
            postDiag(h, "01004", 0, "String data, right truncated");
            st = QZTS_SUCCESS_WITH_INFO;
        }
    }
    return finish(h, st);
}

// After a disconnect the driver manager has freed the connection's ODBC
// statements: the statement handles left answer "not connected" from now.
// The caller holds the connection's mutex, which every statement operation
// takes first.
void orphanStatements(Handle *dbc) {
    Ext *ext = extOf(dbc);
    qzext::Guard g(&ext->mutex);
    for (qzext::Link *l = ext->handles.next; l != &ext->handles; l = l->next) {
        Handle *h = reinterpret_cast<Handle *>(reinterpret_cast<char *>(l) - offsetof(Handle, link));
        if (h->pub.kind == QZTS_HANDLE_STMT && h->pub.parent == &dbc->pub) h->pub.driverData = nullptr;
    }
}

// Drops the ODBC connection and makes a fresh one: what is left when the
// driver cannot close a connection whose server went away.
bool renewNative(Handle *h) {
    SQLHDBC fresh = SQL_NULL_HDBC;
    SQLHENV env = native(impl(h->pub.parent));
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &fresh))) return false;
    SQLHDBC old = native(h);
    SQLDisconnect(old);
    SQLFreeHandle(SQL_HANDLE_DBC, old);
    h->pub.driverData = fresh;
    return true;
}

QZStatus disconnect(void *context) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    if (!h->connected) return finish(h, fail(h, "08003", "Connection not open"));
    QZStatus st = answer(h, SQLDisconnect(native(h)));
    if (QZTS_SUCCEEDED(st)) {
        h->connected = false;
        orphanStatements(h);
        return finish(h, st);
    }
    // An open transaction is the caller's to end; any other refusal (a link
    // already broken) would leave the handle unusable for ever.
    if (h->diagCount > 0 && memcmp(h->diags[0].state, U"25000", 5 * sizeof(QZChar)) == 0) return finish(h, st);
    if (renewNative(h)) {
        h->connected = false;
        orphanStatements(h);
        return finish(h, QZTS_SUCCESS_WITH_INFO);
    }
    return finish(h, st);
}

QZStatus dbcEndTran(void *context, int32_t completion) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    if (completion != QZTS_COMMIT && completion != QZTS_ROLLBACK)
        return finish(h, fail(h, "HY012", "Invalid transaction operation code"));
    SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, native(h), completion == QZTS_COMMIT ? SQL_COMMIT : SQL_ROLLBACK);
    return finish(h, answer(h, r));
}

QZStatus getInfo(QZTSHandle *p, uint32_t item, void *buffer, int32_t bufferLength, int32_t *lengthOut) {
    Handle *h = impl(QZTS_KIND(p->kind) == QZTS_HANDLE_STMT ? p->parent : p);
    qzext::Guard g(&h->mutex);
    begin(h);
    if (item != QZTS_INFO_DBMS_NAME) return finish(h, fail(h, "HY096", "Invalid information type"));
    if (!h->connected) return finish(h, fail(h, "08003", "Connection not open"));
    char name[256];
    SQLSMALLINT n = 0;
    QZStatus st = answer(h, SQLGetInfo(native(h), SQL_DBMS_NAME, name, sizeof name, &n));
    if (!QZTS_SUCCEEDED(st)) return finish(h, st);
    size_t len = n < 0 ? 0 : size_t(n) < sizeof name ? size_t(n) : sizeof name - 1;
    QZChar text[sizeof name];
    uint32_t m = utf8ToQZ(name, len, text, uint32_t(sizeof name));
    QZStatus w = writeText(h, text, m, buffer, bufferLength, lengthOut);
    return finish(h, w == QZTS_SUCCESS ? st : w);
}

QZStatus getInfoPair(void *context, uint32_t item, void *buffer, int32_t bufferLength, int32_t *lengthOut) {
    return getInfo(static_cast<QZTSHandle *>(context), item, buffer, bufferLength, lengthOut);
}

QZStatus allocStmt(void *context, QZTSHandle **out, uint64_t) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    if (!out) return finish(h, fail(h, "HY009", "Invalid use of null pointer"));
    *out = nullptr;
    SQLHSTMT s = SQL_NULL_HSTMT;
    QZStatus st = answer(h, SQLAllocHandle(SQL_HANDLE_STMT, native(h), &s));
    if (!QZTS_SUCCEEDED(st)) return finish(h, st);
    Handle *stmt = makeHandle(extOf(h), QZTS_HANDLE_STMT, h, &kOdbcDriver, s);
    if (!stmt) {
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        return finish(h, fail(h, "HY001", "Memory allocation error"));
    }
    *out = &stmt->pub;
    return finish(h, st);
}

// ---- statement ------------------------------------------------------------------------

// Runs an ODBC statement call; a cursor left open by an earlier query is
// closed and the call made once more.
template <class Call>
QZStatus runStmt(Handle *h, Call call) {
    SQLHSTMT s = native(h);
    SQLRETURN r = call(s);
    if (r == SQL_ERROR) {
        SQLCHAR state[6] = {};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT n = 0;
        if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &nativeError, nullptr, 0, &n)) &&
            memcmp(state, "24000", 5) == 0) {
            SQLFreeStmt(s, SQL_CLOSE);
            r = call(s);
        }
    }
    return answer(h, r);
}

// One operation of a statement: under its connection's lock, then its own
// (no statement runs while its connection connects or closes), refused with
// "08003" once the connection has closed; body(h) answers the status.
template <class Body>
QZStatus onStatement(void *context, Body body) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard gc(&impl(h->pub.parent)->mutex);
    qzext::Guard g(&h->mutex);
    begin(h);
    if (!native(h)) return finish(h, fail(h, "08003", "Connection not open"));
    return finish(h, body(h));
}

QZStatus stmtSetAttr(void *context, int32_t attribute, const void *value, int32_t length) {
    return onStatement(context, [&](Handle *h) -> QZStatus {
        // The run time's statement modes (driver flags, cursor kind, memory limit,
        // null-or-missing, run-time statement, transcoding warnings) belong to
        // table services, not to the database: taken here, never passed down.
        switch (attribute) {
            case 20023: case 20106: case 20114: case 20301: case 20305: case 20309: return QZTS_SUCCESS;
            default: break;
        }
        SQLRETURN r = SQLSetStmtAttr(native(h), attribute, const_cast<void *>(value), length);
        return answer(h, r);
    });
}

QZStatus prepare(void *context, const QZChar *text, int64_t length) {
    return onStatement(context, [&](Handle *h) -> QZStatus {
        Utf8Arg sql;
        if (!text) return fail(h, "HY009", "Invalid use of null pointer");
        if (!sql.make(h, text, length)) return QZTS_ERROR;
        QZStatus st = runStmt(h, [&](SQLHSTMT s) { return SQLPrepare(s, sql.sql(), SQL_NTS); });
        sql.release(h);
        return st;
    });
}

QZStatus execute(void *context) {
    return onStatement(context, [&](Handle *h) -> QZStatus {
        return runStmt(h, [](SQLHSTMT s) { return SQLExecute(s); });
    });
}

QZStatus execDirect(void *context, const QZChar *text, int64_t length) {
    return onStatement(context, [&](Handle *h) -> QZStatus {
        Utf8Arg sql;
        if (!text) return fail(h, "HY009", "Invalid use of null pointer");
        if (!sql.make(h, text, length)) return QZTS_ERROR;
        QZStatus st = runStmt(h, [&](SQLHSTMT s) { return SQLExecDirect(s, sql.sql(), SQL_NTS); });
        sql.release(h);
        return st;
    });
}

QZStatus rowCount(void *context, int64_t *count) {
    return onStatement(context, [&](Handle *h) -> QZStatus {
        if (!count) return fail(h, "HY009", "Invalid use of null pointer");
        SQLLEN n = -1;
        QZStatus st = answer(h, SQLRowCount(native(h), &n));
        *count = QZTS_SUCCEEDED(st) ? int64_t(n) : -1;
        return st;
    });
}

QZStatus tables(void *context, const QZChar *catalog, int32_t catalogLength, const QZChar *schema,
                int32_t schemaLength, const QZChar *table, int32_t tableLength, const QZChar *types,
                int32_t typesLength) {
    return onStatement(context, [&](Handle *h) -> QZStatus {
        Utf8Arg a[4];
        const QZChar *texts[4] = {catalog, schema, table, types};
        const int32_t lengths[4] = {catalogLength, schemaLength, tableLength, typesLength};
        int made = 0;
        for (; made < 4; ++made)
            if (!a[made].make(h, texts[made], lengths[made])) break;
        QZStatus st = QZTS_ERROR;
        if (made == 4) {
            auto arg = [](Utf8Arg &x) { return x.sql(); };
            auto len = [](Utf8Arg &x) { return SQLSMALLINT(x.text ? SQL_NTS : 0); };
            st = runStmt(h, [&](SQLHSTMT s) {
                return SQLTables(s, arg(a[0]), len(a[0]), arg(a[1]), len(a[1]), arg(a[2]), len(a[2]), arg(a[3]),
                                 len(a[3]));
            });
        }
        for (int i = 0; i < made; ++i) a[i].release(h);
        return st;
    });
}

// ---- the driver entries -------------------------------------------------------------------

QZStatus release(QZTSHandle *p) {
    if (!p || p->magic != QZTS_HANDLE_MAGIC) return QZTS_INVALID_HANDLE;
    return freeHandle(impl(p), true);
}

QZStatus allocFromStatement(QZTSHandle *connection, QZTSHandle **out, uint64_t reserved, void *) {
    if (!live(connection, QZTS_HANDLE_DBC)) return QZTS_INVALID_HANDLE;
    if (connection->driver != &kOdbcDriver) return connection->driver->AllocStmt(connection, out, reserved, nullptr);
    return allocStmt(connection, out, reserved);
}

}  // namespace

const QZTSDriver kOdbcDriver = {"odbc", release, getInfo, allocFromStatement};

bool attachOdbc(Handle *h, void *given) {
    SQLHANDLE oh = SQL_NULL_HANDLE;
    switch (h->pub.kind) {
    case QZTS_HANDLE_ENV:
        pinDriverManager();
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &oh))) return false;
        if (!SQL_SUCCEEDED(SQLSetEnvAttr(oh, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
            SQLFreeHandle(SQL_HANDLE_ENV, oh);
            return false;
        }
        break;
    case QZTS_HANDLE_DBC: {
        Handle *env = impl(h->pub.parent);
        if (!env || env->pub.driver != &kOdbcDriver) return false;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, native(env), &oh))) return false;
        break;
    }
    default: oh = given; break;
    }
    h->pub.driverData = oh;
    QZTSPair *p = h->primaryPairs();
    void *ctx = &h->pub;
    auto set = [&](uint32_t pos, void *fn) {
        p[pos].fn = fn;
        p[pos].context = ctx;
    };
    switch (h->pub.kind) {
    case QZTS_HANDLE_ENV: set(QZTS_ENV_END_TRAN, reinterpret_cast<void *>(&envEndTran)); break;
    case QZTS_HANDLE_DBC:
        set(QZTS_DBC_ALLOC_HANDLE, reinterpret_cast<void *>(&allocStmt));
        set(QZTS_DBC_GET_INFO, reinterpret_cast<void *>(&getInfoPair));
        set(QZTS_DBC_SET_ATTR, reinterpret_cast<void *>(&dbcSetAttr));
        set(QZTS_DBC_DRIVER_CONNECT, reinterpret_cast<void *>(&connect));
        set(QZTS_DBC_DISCONNECT, reinterpret_cast<void *>(&disconnect));
        set(QZTS_DBC_END_TRAN, reinterpret_cast<void *>(&dbcEndTran));
        break;
    default:
        set(QZTS_STMT_SET_ATTR, reinterpret_cast<void *>(&stmtSetAttr));
        set(QZTS_STMT_PREPARE, reinterpret_cast<void *>(&prepare));
        set(QZTS_STMT_EXECUTE, reinterpret_cast<void *>(&execute));
        set(QZTS_STMT_EXEC_DIRECT, reinterpret_cast<void *>(&execDirect));
        set(QZTS_STMT_ROW_COUNT, reinterpret_cast<void *>(&rowCount));
        set(QZTS_STMT_TABLES, reinterpret_cast<void *>(&tables));
        break;
    }
    return true;
}

void releaseStatement(Handle *h) {
    Handle *dbc = impl(h->pub.parent);
    qzext::Guard gc(&dbc->mutex);
    qzext::Guard g(&h->mutex);
    if (native(h)) SQLFreeHandle(SQL_HANDLE_STMT, native(h));
    h->pub.driverData = nullptr;
}

void detachOdbc(Handle *h) {
    SQLHANDLE oh = native(h);
    if (!oh) return;
    if (h->pub.kind == QZTS_HANDLE_DBC && h->connected) SQLDisconnect(oh);
    SQLFreeHandle(odbcType(h), oh);
    h->pub.driverData = nullptr;
}

}  // namespace edcm
