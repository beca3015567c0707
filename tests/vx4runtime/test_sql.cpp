// SQL statements of a VX4 program through table services on a real SQLite
// database in memory: allocation with the run time's attributes, prepare and
// execute with row counts and SQLSTATEs kept, logging on the SQL logger, and
// the refusals that never reach the database.
#include "vx4rt_fixture.h"

#include <qzed_log.h>
#include <qzed_qzstr.h>
#include <qzed_sql.h>
#include <qzext_edcm.h>
#include <qzmk_test.h>

#include <string>

namespace {

const char kSqlLogger[] = "App.TableServices.VX4.Runtime.SQL";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Gives each test its own environment and connection to a database in memory, so tables made in
// one test are not there in the next. Statements reach the connection through the program's
// allocation callback.
class Vx4Sql : public ::testing::Test {
protected:
    Vx4Program program;
    QZExtEdcm *edcm = nullptr;
    QZTSHandle *env = nullptr, *dbc = nullptr;
    QZLogger *sqlLogger = nullptr;

    // The context is the connection handle itself, so the callback only has to hand it back.
    static QZTSHandle *connectionOf(void *context) { return static_cast<QZTSHandle *>(context); }

    // The order matters: the environment handle is needed for the connection handle, and the
    // connection must be open before the program is told of it. A failed assertion leaves the
    // later pointers null, which TearDown relies on.
    void SetUp() override {
        QZHandle *h = vx4Kernel();
        edcm = reinterpret_cast<QZExtEdcm *>(h->qzExtensionLoad(h, U"qzedcm", 6, nullptr));
        ASSERT_NE(edcm, nullptr);
        ASSERT_EQ(edcm->QZTSAllocHandle(edcm, QZTS_HANDLE_ENV, nullptr, &env), QZTS_SUCCESS);
        ASSERT_EQ(edcm->QZTSAllocHandle(edcm, QZTS_HANDLE_DBC, env, &dbc), QZTS_SUCCESS);
        // No driver, DSN or server named: the embedded database in memory.
        ASSERT_TRUE(QZTS_SUCCEEDED(edcm->QZTSDriverConnect(edcm, dbc, nullptr, U"", QZTS_NTS, nullptr, 0, nullptr, 0)));
        program.env.stmtAllocCallback = reinterpret_cast<void *>(&connectionOf);
        program.env.stmtAllocContext = dbc;
        qzmkMemoryAppenderClear();
        qzmkMemoryAppenderAttach(kSqlLogger);
        sqlLogger = qzed_getLogger(&program.env, QZED_LOGGER_SQL);
        ASSERT_NE(sqlLogger, nullptr);
        // DEBUG lets the records of successful statements through as well as the warnings for
        // failed ones.
        sqlLogger->ops->setLevel(sqlLogger, QZ_LOG_DEBUG);
    }
    void TearDown() override {
        if (sqlLogger) sqlLogger->ops->setLevel(sqlLogger, 0);
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
        // Undone in reverse: disconnect, free the connection, free its environment, and only then
        // release the extension through which those calls are made.
        if (dbc) {
            edcm->QZTSDisconnect(edcm, dbc);
            edcm->QZTSFreeHandle(edcm, QZTS_HANDLE_DBC, dbc);
        }
        if (env) edcm->QZTSFreeHandle(edcm, QZTS_HANDLE_ENV, env);
        if (edcm) edcm->head.Release(&edcm->head);
    }
    // The caller owns the string and has to destroy it.
    QZString *text(const char32_t *sql) { return qzed_qzstrdupText(&program.env, nullptr, sql); }
    // Prepares and executes in one step. The text is destroyed as soon as it is prepared, so
    // execution does not depend on it. If preparing fails, its status is returned and st is left
    // alone.
    QZStatus run(QZTSHandle *s, const char32_t *sql, QZEDSC_SQLSTATUS *st) {
        QZString *t = text(sql);
        QZStatus prepared = qzed_SQLPrepare(&program.env, t, s);
        t->ops->qzstringDestroy(t);
        if (prepared != 0) return prepared;
        return qzed_SQLExecute(&program.env, st, 0, s);
    }
};

TEST_F(Vx4Sql, StatementsRunAndKeepTheirCounts) {
    // With no source handle given, the connection comes from the callback set in SetUp.
    QZTSHandle *s = qzed_qztsAllocStmt(&program.env, nullptr);
    ASSERT_NE(s, nullptr);
    QZString *create = text(U"create table t (a integer primary key, b varchar(10))");
    EXPECT_EQ(qzed_qztsExecDirect(&program.env, s, create), QZTS_SUCCESS);
    create->ops->qzstringDestroy(create);

    // One status record serves all the runs, so the total adds up: 1 + 1 + 2 = 4, while rowCount
    // holds just the latest execution's rows.
    QZEDSC_SQLSTATUS st{};
    EXPECT_EQ(run(s, U"insert into t values (1, 'x')", &st), 0);
    EXPECT_EQ(run(s, U"insert into t values (2, 'y')", &st), 0);
    EXPECT_EQ(st.rowCount, 1u);
    EXPECT_EQ(st.rowCountTotal, 2);
    EXPECT_EQ(run(s, U"update t set b = 'z'", &st), 0);
    EXPECT_EQ(st.rowCount, 2u);
    EXPECT_EQ(st.rowCountTotal, 4);

    // A failed execution answers its own status and the SQLSTATE of its most
    // severe record; the counts stay.
    QZStatus failed = run(s, U"insert into t values (1, 'again')", &st);
    EXPECT_NE(failed, 0u);
    EXPECT_FALSE(QZTS_SUCCEEDED(failed));
    EXPECT_NE(std::u32string(st.sqlState, 5), U"\0\0\0\0\0") << "an SQLSTATE is kept";
    EXPECT_EQ(st.rowCountTotal, 4);
    EXPECT_EQ(st.rowCount, 2u);

    // A statement the database refuses to prepare: the run time's failure.
    QZString *bad = text(U"select * from no_such_table");
    EXPECT_EQ(qzed_SQLPrepare(&program.env, bad, s), QZTS_ERROR);
    bad->ops->qzstringDestroy(bad);
    EXPECT_EQ(qzed_SQLFreeStmt(&program.env, s), 0);

    // The log is searched for fragments and not compared whole, since it contains handle addresses
    // that differ from run to run.
    std::string log = vx4Captured();
    EXPECT_TRUE(has(log, "Prepare:query:insert into t values (1, 'x')")) << log;
    EXPECT_TRUE(has(log, "Execute:rc:00000000 (passed)")) << log;
    EXPECT_TRUE(has(log, "ExecDirect:stmt:0x")) << log;
    EXPECT_TRUE(has(log, "Execute:rc:80fff802 (failed)")) << log;
    EXPECT_TRUE(has(log, "WARN")) << "a failure is logged one level up: " << log;
}

TEST_F(Vx4Sql, StatementsFromTheCallbackAndFromAStatementHandle) {
    QZTSHandle *s = qzed_SQLAllocStmt(&program.env);
    ASSERT_NE(s, nullptr);
    // Here a statement is the source instead of null. The new one is freed on its own, and s goes
    // on working below.
    QZTSHandle *fromStatement = qzed_qztsAllocStmt(&program.env, s);
    EXPECT_NE(fromStatement, nullptr);
    EXPECT_EQ(qzed_SQLFreeStmt(&program.env, fromStatement), 0);
    // Freeing anything but a statement does nothing.
    EXPECT_EQ(qzed_SQLFreeStmt(&program.env, dbc), 0);
    EXPECT_EQ(qzed_SQLFreeStmt(&program.env, nullptr), 0);
    QZEDSC_SQLSTATUS st{};
    // This also shows that the attempt to free dbc as a statement left the connection open.
    EXPECT_EQ(run(s, U"create table u (a integer)", &st), 0);
    EXPECT_EQ(qzed_SQLFreeStmt(&program.env, s), 0);
}

TEST_F(Vx4Sql, MissingConnectionsAndStatementsNeverReachTheDatabase) {
    // Without the callback there is no connection to allocate on, so both ways of asking for a
    // statement give null.
    program.env.stmtAllocCallback = nullptr;
    EXPECT_EQ(qzed_SQLAllocStmt(&program.env), nullptr);
    EXPECT_EQ(qzed_qztsAllocStmt(&program.env, nullptr), nullptr);

    qzmkMemoryAppenderClear();
    // The two layers answer a missing statement differently: the qzed_qzts calls give
    // QZTS_INVALID_HANDLE, the qzed_SQL calls QZTS_ERROR.
    EXPECT_EQ(qzed_qztsPrepareText(&program.env, nullptr, nullptr), QZTS_INVALID_HANDLE);
    EXPECT_EQ(qzed_qztsExecute(&program.env, nullptr), QZTS_INVALID_HANDLE);
    EXPECT_EQ(qzed_SQLPrepare(&program.env, nullptr, nullptr), QZTS_ERROR);
    EXPECT_EQ(qzed_SQLExecute(&program.env, nullptr, 0, nullptr), QZTS_ERROR);
    // Refused calls are logged too, with a null text written as <NULL>.
    std::string log = vx4Captured();
    EXPECT_TRUE(has(log, "Prepare:query:<NULL>")) << log;
    EXPECT_TRUE(has(log, "Execute:rc:80fff803 (failed)")) << log;
}

}  // namespace
