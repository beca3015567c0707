// Table services on the embedded default: the SQLite driver on a database in
// memory, reached by a connection text that names no driver, source or server.
#include <dirent.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "edcm_sql.h"

namespace {

class SqliteTest : public SqlFixture {};

// Gives the entry names of a directory, or an empty set when it cannot be opened. The entries "."
// and ".." are in it too, which does no harm because two such sets are compared with each other.
std::set<std::string> filesIn(const char *dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(SqliteTest, StatementsRunInMemoryAndNothingIsWritten) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Taken before the first connect, so that a database or journal file made at any later point
    // shows up as a difference in the last check.
    std::set<std::string> before = filesIn(cwd);

    ASSERT_TRUE(QZTS_SUCCEEDED(connect(U"UID=joe;PWD=secret"))) << diag(QZTS_HANDLE_DBC, dbc).text;
    EXPECT_EQ(std::u32string(dbc->blottedConnStr), U"UID=joe;PWD=********");
    QZChar name[64];
    int32_t len = 0;
    ASSERT_EQ(ext->QZTSGetInfo(ext, dbc, QZTS_INFO_DBMS_NAME, name, sizeof name, &len), QZTS_SUCCESS);
    EXPECT_EQ(std::u32string(name), U"SQLite");
    QZTSHandle *s = statement();
    ASSERT_NE(s, nullptr);
    runCommonStatements(this, s, U"qz_people", "HY000");

    // A second connection has a database of its own: the table is not there.
    QZTSHandle *other = nullptr;
    ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, env, &other), QZTS_SUCCESS);
    ASSERT_TRUE(QZTS_SUCCEEDED(ext->QZTSDriverConnect(ext, other, nullptr, U"", 0, nullptr, 0, nullptr, 0)));
    QZTSHandle *s2 = nullptr;
    ASSERT_TRUE(QZTS_SUCCEEDED(ext->QZTSAllocHandle(ext, QZTS_HANDLE_STMT, other, &s2)));
    EXPECT_EQ(exec(s2, U"DELETE FROM qz_people"), QZTS_ERROR);
    // Closing goes from the inside out: the statement, then the connection itself, then its
    // handle. Freeing the handle while it is still connected gives HY010 and leaves it usable for
    // the disconnect.
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_STMT, s2), QZTS_SUCCESS);
    // A connected handle is refused; closed, it goes.
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_DBC, other), QZTS_ERROR);
    EXPECT_EQ(diag(QZTS_HANDLE_DBC, other).state, "HY010");
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSDisconnect(ext, other)));
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_DBC, other), QZTS_SUCCESS);

    EXPECT_EQ(filesIn(cwd), before) << "an in-memory database wrote into the working directory";
}

TEST_F(SqliteTest, TheCatalogueProbeRunsTwiceOnOneStatement) {
    ASSERT_TRUE(QZTS_SUCCEEDED(connect(U"")));
    QZTSHandle *s = statement();
    ASSERT_NE(s, nullptr);
    // The second query finds the first one's cursor still open: it is closed.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSTables(ext, s, nullptr, 0, nullptr, 0, U"JustSomeTableName", 17,
                                                   nullptr, 0)))
            << diag(QZTS_HANDLE_STMT, s).text;
    // After two catalogue queries the same statement handle must still accept ordinary SQL.
    EXPECT_TRUE(QZTS_SUCCEEDED(exec(s, U"CREATE TABLE t (a INTEGER)")));
}

TEST_F(SqliteTest, SuccessWithInformationCountsAsSuccess) {
    // The completed connection text cut to a short buffer: success with
    // information, SQLSTATE 01004, and the connection is made and usable.
    QZChar out[4];
    int32_t outLen = 0;
    // The capacity counts characters: 4 leaves three for the text and one for the terminator,
    // while outLen gives the length of the uncut text. QZTS_SUCCEEDED accepts this result too, so
    // callers must not test for QZTS_SUCCESS alone.
    ASSERT_EQ(ext->QZTSDriverConnect(ext, dbc, nullptr, U"", 0, out, 4, &outLen, 0), QZTS_SUCCESS_WITH_INFO);
    EXPECT_EQ(diag(QZTS_HANDLE_DBC, dbc).state, "01004");
    EXPECT_GT(outLen, 3);
    EXPECT_EQ(std::u32string(out).size(), 3u);
    QZTSHandle *s = statement();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(QZTS_SUCCEEDED(exec(s, U"CREATE TABLE t (a INTEGER)")));
    // Connecting a connected handle is refused; a disconnect then a connect works.
    EXPECT_EQ(connect(U""), QZTS_ERROR);
    EXPECT_EQ(diag(QZTS_HANDLE_DBC, dbc).state, "08002");
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_STMT, s), QZTS_SUCCESS);
    // The statement was just freed by hand, so the fixture's list must not go on holding it.
    stmts.clear();
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSDisconnect(ext, dbc)));
    EXPECT_TRUE(QZTS_SUCCEEDED(connect(U"")));
}

TEST_F(SqliteTest, TransactionsEndThroughTheConnectionAndTheEnvironment) {
    ASSERT_TRUE(QZTS_SUCCEEDED(connect(U"")));
    QZTSHandle *s = statement();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(s, U"CREATE TABLE t (a INTEGER)")));
    // Autocommit goes off after the table is made. The table is therefore already permanent, and
    // the rollback below takes back the inserted row alone.
    ASSERT_EQ(ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_AUTOCOMMIT, reinterpret_cast<void *>(0), QZTS_IS_UINTEGER),
              QZTS_SUCCESS);
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(s, U"INSERT INTO t VALUES (1)")));
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSEndTran(ext, QZTS_HANDLE_DBC, dbc, QZTS_ROLLBACK)));
    // A DELETE that meets no rows returns QZTS_NO_DATA, so it serves as a count without a query.
    EXPECT_EQ(exec(s, U"DELETE FROM t"), QZTS_NO_DATA) << "the rolled-back row is gone";
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(s, U"INSERT INTO t VALUES (2)")));
    // Ending the transaction on the environment reaches the connection beneath it, so row 2 is
    // committed although dbc is not named.
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSEndTran(ext, QZTS_HANDLE_ENV, env, QZTS_COMMIT)));
    // With autocommit still off, this delete opens a new transaction. That is the one which makes
    // the disconnect below fail, and the final rollback ends it so that the connection can be
    // closed.
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(s, U"DELETE FROM t")));
    EXPECT_EQ(rows(s), 1) << "the committed row stays";
    // A transaction left open refuses the disconnect (25000) until it ends.
    EXPECT_EQ(ext->QZTSDisconnect(ext, dbc), QZTS_ERROR);
    EXPECT_EQ(diag(QZTS_HANDLE_DBC, dbc).state, "25000");
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSEndTran(ext, QZTS_HANDLE_DBC, dbc, QZTS_ROLLBACK)));
}

TEST_F(SqliteTest, StatementsOfOneConnectionFromManyThreads) {
    ASSERT_TRUE(QZTS_SUCCEEDED(connect(U"")));
    QZTSHandle *setup = statement();
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(setup, U"CREATE TABLE t (a INTEGER)")));
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        // Each thread has a statement of its own, and the connection is what they share.
        threads.emplace_back([this, n] {
            for (int i = 0; i < kEach; ++i) {
                QZTSHandle *s = nullptr;
                if (!QZTS_SUCCEEDED(ext->QZTSAllocHandle(ext, QZTS_HANDLE_STMT, dbc, &s))) {
                    ADD_FAILURE();
                    continue;
                }
                // The thread number becomes a single digit, so thread 2 inserts the value 2. This
                // holds for up to ten threads.
                if (!QZTS_SUCCEEDED(exec(s, U"INSERT INTO t VALUES (" + std::u32string(1, U'0' + n) + U")")))
                    ADD_FAILURE();
                if (ext->QZTSFreeHandle(ext, QZTS_HANDLE_STMT, s) != QZTS_SUCCESS) ADD_FAILURE();
            }
        });
    }
    for (auto &t : threads) t.join();
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(setup, U"DELETE FROM t")));
    // Autocommit was left on, so each insert stands by itself, and the one DELETE must report 4 *
    // 50 = 200 rows. A smaller number would mean that an insert was lost between threads.
    EXPECT_EQ(rows(setup), kThreads * kEach);
}

}  // namespace
