// A prepared insert executed through table services (the statement handle's
// execute pair) against the same insert through raw ODBC, each on its own
// SQLite database in memory, side by side in one process.
#include <benchmark/benchmark.h>
#include <qzext_edcm.h>
#include <qzmk_test.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef QZ_SQLITE_ODBC_DRIVER
// The build may define its own name. It must be one registered with the ODBC driver manager, since
// the raw ODBC connection string looks the driver up by it.
#define QZ_SQLITE_ODBC_DRIVER "SQLite3"
#endif

namespace {

// The row replaces itself: every insert meets a table of the same size, so
// the two sides do the same work however many iterations each runs.
const char kCreate[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))";
const char kInsert[] = "INSERT OR REPLACE INTO t VALUES (7, 'seven')";

// Each byte becomes one code unit, which is right only for ASCII text such as the two statements
// above.
std::u32string wide(const char *s) { return std::u32string(s, s + strlen(s)); }

void BM_TableServicesPreparedInsert(benchmark::State &state) {
    // The final 0 keeps a QZPATH already in the environment, and the variable is in place before
    // the kernel boots.
    setenv("QZPATH", QZ_BENCH_LIB_DIR, 0);
    QZHandle *h = qzmkTestBoot();
    auto *ext = h ? reinterpret_cast<QZExtEdcm *>(h->qzExtensionLoad(h, U"qzedcm", 6, nullptr)) : nullptr;
    QZTSHandle *env = nullptr, *dbc = nullptr, *stmt = nullptr;
    // Each handle is the parent of the next, and the statement needs a live connection, so the
    // order is fixed and the first failure ends the chain.
    if (!ext || ext->QZTSAllocHandle(ext, QZTS_HANDLE_ENV, nullptr, &env) != QZTS_SUCCESS ||
        ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, env, &dbc) != QZTS_SUCCESS ||
        !QZTS_SUCCEEDED(ext->QZTSDriverConnect(ext, dbc, nullptr, U"", 0, nullptr, 0, nullptr, 0)) ||
        !QZTS_SUCCEEDED(ext->QZTSAllocHandle(ext, QZTS_HANDLE_STMT, dbc, &stmt))) {
        state.SkipWithError("table services could not connect");
        return;
    }
    typedef QZStatus (*TextFn)(void *, const QZChar *, int64_t);
    typedef QZStatus (*ExecFn)(void *);
    // These are references into the statement's own table, so they must not be used once stmt is
    // freed.
    const QZTSPair &direct = stmt->primary[QZTS_STMT_EXEC_DIRECT];
    const QZTSPair &prepare = stmt->primary[QZTS_STMT_PREPARE];
    const QZTSPair &execute = stmt->primary[QZTS_STMT_EXECUTE];
    std::u32string create = wide(kCreate), insert = wide(kInsert);
    // The table is created first so that it exists whenever the insert is compiled. Both strings
    // live to the end of the function, so the pointers stay valid through the loop.
    if (!QZTS_SUCCEEDED(reinterpret_cast<TextFn>(direct.fn)(direct.context, create.c_str(), QZTS_NTS)) ||
        !QZTS_SUCCEEDED(reinterpret_cast<TextFn>(prepare.fn)(prepare.context, insert.c_str(), QZTS_NTS))) {
        state.SkipWithError("table services could not prepare");
        return;
    }
    // The cast is made once out here, which leaves one indirect call and its status check in the
    // timed body.
    auto run = reinterpret_cast<ExecFn>(execute.fn);
    for (auto _ : state)
        if (!QZTS_SUCCEEDED(run(execute.context))) state.SkipWithError("execute failed");
    // Handles go in the reverse order of their creation, then the extension, and last the kernel
    // that loaded it.
    ext->QZTSFreeHandle(ext, QZTS_HANDLE_STMT, stmt);
    ext->QZTSFreeHandle(ext, QZTS_HANDLE_DBC, dbc);
    ext->QZTSFreeHandle(ext, QZTS_HANDLE_ENV, env);
    ext->head.Release(&ext->head);
    qzmkTestDestroy(h);
}
BENCHMARK(BM_TableServicesPreparedInsert);

void BM_RawOdbcPreparedInsert(benchmark::State &state) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string conn = std::string("DRIVER={") + QZ_SQLITE_ODBC_DRIVER + "};Database=:memory:;";
    // The ODBC version must be set before a connection handle can be allocated, and its value
    // travels in the pointer argument itself.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) ||
        !SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(&conn[0]), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) ||
        !SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(kCreate)), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(kInsert)), SQL_NTS))) {
        state.SkipWithError("raw ODBC could not connect or prepare");
        return;
    }
    for (auto _ : state)
        if (!SQL_SUCCEEDED(SQLExecute(stmt))) state.SkipWithError("execute failed");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    // ODBC refuses to free a connection handle that is still connected, so the disconnect comes
    // first.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}
BENCHMARK(BM_RawOdbcPreparedInsert);

}  // namespace

BENCHMARK_MAIN();
