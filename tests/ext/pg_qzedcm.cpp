// Table services against a private PostgreSQL cluster: the statements every
// database answers, and a connection the server ends.
#include "edcm_sql.h"
#include "pg_cluster.h"

namespace {

class PgTest : public SqlFixture {
protected:
    // The macro returns from SetUp when there is no cluster, before the base loads the extension
    // or makes env and dbc, so it must stay first.
    void SetUp() override {
        PG_CLUSTER_OR_SKIP(dir_);
        SqlFixture::SetUp();
    }
    // Each char is widened to one character without decoding, which suits ASCII connection text.
    std::u32string conn() const {
        std::string t = pgc::connText(dir_);
        return std::u32string(t.begin(), t.end());
    }
    std::string dir_;
};

TEST_F(PgTest, TheCommonStatements) {
    ASSERT_TRUE(QZTS_SUCCEEDED(connect(conn()))) << diag(QZTS_HANDLE_DBC, dbc).text;
    // connText puts "PWD=unused" in the text, so the string kept on the handle must show the mask
    // in its place.
    EXPECT_NE(std::u32string(dbc->blottedConnStr).find(U"PWD=********"), std::u32string::npos);
    QZChar name[64];
    ASSERT_EQ(ext->QZTSGetInfo(ext, dbc, QZTS_INFO_DBMS_NAME, name, sizeof name, nullptr), QZTS_SUCCESS);
    EXPECT_EQ(std::u32string(name), U"PostgreSQL");
    QZTSHandle *s = statement();
    ASSERT_NE(s, nullptr);
    // The result is ignored: this only clears a table left by an interrupted run, which would make
    // CREATE TABLE fail.
    exec(s, U"DROP TABLE IF EXISTS qz_pg_people");
    // 42P01 is PostgreSQL's SQLSTATE for an undefined table.
    runCommonStatements(this, s, U"qz_pg_people", "42P01");
    EXPECT_TRUE(QZTS_SUCCEEDED(exec(s, U"DROP TABLE qz_pg_people")));
}

TEST_F(PgTest, AConnectionTheServerEndsFailsTheProbeAndConnectsAgain) {
    ASSERT_TRUE(QZTS_SUCCEEDED(connect(conn())));
    QZTSHandle *s = statement();
    ASSERT_NE(s, nullptr);
    // The server ends this very session; the answer itself may be an error.
    exec(s, U"SELECT pg_terminate_backend(pg_backend_pid())");
    // The probe is a catalog query that needs a live session but not an existing table: the same
    // call must succeed after the reconnect below.
    EXPECT_FALSE(QZTS_SUCCEEDED(ext->QZTSTables(ext, s, nullptr, 0, nullptr, 0, U"JustSomeTableName", 17, nullptr, 0)));
    EXPECT_NE(diag(QZTS_HANDLE_STMT, s).state, "");
    // Freed by hand before the disconnect, so the list must be emptied too, or TearDown would free
    // the handle again.
    ASSERT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_STMT, s), QZTS_SUCCESS);
    stmts.clear();
    // Closing a broken connection succeeds, and the handle connects again.
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSDisconnect(ext, dbc)));
    ASSERT_TRUE(QZTS_SUCCEEDED(connect(conn()))) << diag(QZTS_HANDLE_DBC, dbc).text;
    s = statement();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSTables(ext, s, nullptr, 0, nullptr, 0, U"JustSomeTableName", 17, nullptr, 0)));
}

TEST_F(PgTest, ABadLoginAnswersTheDriversFailure) {
    // The value 5 travels in the pointer argument itself; nothing is pointed to.
    ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void *>(uintptr_t{5}), QZTS_IS_UINTEGER);
    std::u32string bad = conn();
    // 17 is the length of "Database=postgres" (9 + 8). If connText changed that part, find would
    // answer npos and replace would throw.
    bad.replace(bad.find(U"Database=postgres"), 17, U"Database=qz_no_such_db");
    EXPECT_EQ(connect(bad), QZTS_ERROR);
    Diag d = diag(QZTS_HANDLE_DBC, dbc);
    EXPECT_NE(d.state, "");
    EXPECT_NE(d.text.find("qz_no_such_db"), std::string::npos) << d.text;
    // The failed login must leave dbc usable for a good one.
    EXPECT_TRUE(QZTS_SUCCEEDED(connect(conn())));
}

}  // namespace
