// SQL recipes run for real on the embedded database through the table
// services: sqlexec's answers, sqlstate and sqlrowcount after each
// statement, commit and rollback of an open transaction.
#include "values_fixture.h"

#include <qzext_edcm.h>

using namespace vx4;

namespace {

struct SqlStatus {
    int64_t total;
    uint32_t state[5];
    uint32_t rows;
};

class Vx4ValuesSql : public ::testing::Test {
protected:
    ValuesWorld w;
    QZExtEdcm *edcm = nullptr;
    QZTSHandle *env = nullptr, *dbc = nullptr;

    static QZTSHandle *connectionOf(void *context) { return static_cast<QZTSHandle *>(context); }

    void SetUp() override {
        QZHandle *h = vx4Kernel();
        edcm = reinterpret_cast<QZExtEdcm *>(h->qzExtensionLoad(h, U"qzedcm", 6, nullptr));
        ASSERT_NE(edcm, nullptr);
        ASSERT_EQ(edcm->QZTSAllocHandle(edcm, QZTS_HANDLE_ENV, nullptr, &env), QZTS_SUCCESS);
        ASSERT_EQ(edcm->QZTSAllocHandle(edcm, QZTS_HANDLE_DBC, env, &dbc), QZTS_SUCCESS);
        ASSERT_TRUE(QZTS_SUCCEEDED(edcm->QZTSDriverConnect(edcm, dbc, nullptr, U"", QZTS_NTS, nullptr, 0, nullptr, 0)));
        w.program.env.stmtAllocCallback = reinterpret_cast<void *>(&connectionOf);
        w.program.env.stmtAllocContext = dbc;
    }
    void TearDown() override {
        if (dbc) {
            edcm->QZTSDisconnect(edcm, dbc);
            edcm->QZTSFreeHandle(edcm, QZTS_HANDLE_DBC, dbc);
        }
        if (env) edcm->QZTSFreeHandle(edcm, QZTS_HANDLE_ENV, env);
        if (edcm) edcm->head.Release(&edcm->head);
    }
};

// One line of results: "answer state rows" per statement, joined by "; ".
TEST_F(Vx4ValuesSql, StatementsAnswerTheirStatusStateAndRowCount) {
    GenFn g;
    Ctx &c = g.ctx();
    CVal line = GenFn::io(1, Type::str(TK::VarChar, 400));
    const std::u32string statements[] = {
        U"create table t (a integer primary key, b varchar(10))",
        U"insert into t values (1, 'x')",
        U"insert into t select a + 1, b from t",
        U"insert into t values (1, 'again')",
        U"select * from no_such_table",
    };
    c.emit("vx4v_snull(" + line.value + ");");
    for (const auto &s : statements) {
        CVal rc = sql(c, SqlKind::Exec, {strLit(g, s)});
        CVal state = sql(c, SqlKind::State, {});
        CVal rows = sql(c, SqlKind::RowCount, {});
        CVal failed = builtin(c, "sign", {rc}, Type::of(TK::Int));
        CVal piece = builtin(c, "catx", {strLit(g, U" "), failed, state, rows}, Type::str(TK::VarChar, 40));
        CVal joined = builtin(c, "catx", {strLit(g, U"; "), line, piece}, Type::str(TK::VarChar, 400));
        assign(c, line, joined);
    }
    ASSERT_TRUE(w.compile({g.text("statements")}));
    _VX4String result = w.str(QZ_CEI_UTF8, 400, true);
    SqlStatus status{};
    EXPECT_EQ(w.run("statements", {&status, &result}), 0u);
    std::string text = ValuesWorld::text(result);
    // Create and the inserts succeed (0) with their row counts; the duplicate
    // key and the unknown table fail (a negative answer) with an SQLSTATE.
    EXPECT_EQ(text.substr(0, 34), "0 00000 0; 0 00000 1; 0 00000 1; -") << text;
    EXPECT_NE(text.find("; -1 "), std::string::npos) << text;
    EXPECT_EQ(text.find("; -1 00000"), std::string::npos) << "a failure keeps an SQLSTATE: " << text;
    EXPECT_EQ(status.total, 2) << "rows of every execution, summed";
    result.strategy->destroy(&result, 0);
}

// A transaction opened by the program ends with commit or rollback; outside
// one, both are harmless and leave sqlstate alone.
TEST_F(Vx4ValuesSql, CommitAndRollbackEndTheTransaction) {
    GenFn g;
    Ctx &c = g.ctx();
    CVal out = GenFn::io(1, Type::str(TK::VarChar, 400));
    for (const char32_t *s : {U"create table u (a integer)", U"begin", U"insert into u values (1)"})
        sql(c, SqlKind::Exec, {strLit(g, s)});
    sql(c, SqlKind::Rollback, {});
    for (const char32_t *s : {U"begin", U"insert into u values (2)"}) sql(c, SqlKind::Exec, {strLit(g, s)});
    sql(c, SqlKind::Commit, {});
    sql(c, SqlKind::Commit, {});  // nothing open
    CVal none = sql(c, SqlKind::Exec, {strLit(g, U"delete from u where a = 1")});
    CVal state = sql(c, SqlKind::State, {});
    CVal gone = sql(c, SqlKind::Exec, {strLit(g, U"delete from u where a = 2")});
    CVal rows = sql(c, SqlKind::RowCount, {});
    assign(c, out, builtin(c, "catx", {strLit(g, U" "), none, state, gone, rows}, Type::str(TK::VarChar, 80)));
    ASSERT_TRUE(w.compile({g.text("tran")}));
    _VX4String result = w.str(QZ_CEI_UTF8, 400, true);
    SqlStatus status{};
    EXPECT_EQ(w.run("tran", {&status, &result}), 0u);
    // The rolled-back row is gone (no data, 1), the committed one is there.
    EXPECT_EQ(ValuesWorld::text(result), "1 02000 0 1");
    result.strategy->destroy(&result, 0);
}

}  // namespace
