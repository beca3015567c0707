// Shared pieces of the table-services tests that run SQL: a fixture with an
// environment and a connection, statement calls through the handle's pairs,
// and the diagnostic record reader.
#pragma once
#include <qzext_edcm.h>

#include <string>
#include <vector>

#include "ext_test.h"

class SqlFixture : public ExtFixture<QZExtEdcm> {
public:
    SqlFixture() : ExtFixture(U"qzedcm") {}

protected:
    void SetUp() override {
        ExtFixture::SetUp();
        if (!ext) return;
        ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_ENV, nullptr, &env), QZTS_SUCCESS);
        ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, env, &dbc), QZTS_SUCCESS);
    }
    void TearDown() override {
        for (QZTSHandle *s : stmts) {
            EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_STMT, s), QZTS_SUCCESS);
        }
        stmts.clear();
        if (dbc) ext->QZTSDisconnect(ext, dbc);  // a connected handle is not freed
        if (dbc) {
            EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_DBC, dbc), QZTS_SUCCESS);
        }
        if (env) {
            EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_ENV, env), QZTS_SUCCESS);
        }
        dbc = env = nullptr;
        ExtFixture::TearDown();
    }

    QZStatus connect(const std::u32string &text) {
        return ext->QZTSDriverConnect(ext, dbc, nullptr, text.c_str(), QZTS_NTS, nullptr, 0, nullptr, 0);
    }
    // A statement freed by TearDown; NULL when none could be made.
    QZTSHandle *statement() {
        QZTSHandle *s = nullptr;
        if (!QZTS_SUCCEEDED(ext->QZTSAllocHandle(ext, QZTS_HANDLE_STMT, dbc, &s)) || !s) return nullptr;
        stmts.push_back(s);
        return s;
    }

public:
    template <class Fn, class... Args>
    static QZStatus call(QZTSHandle *s, uint32_t pos, Args... args) {
        const QZTSPair &p = s->primary[pos];
        return reinterpret_cast<Fn>(p.fn)(p.context, args...);
    }
    typedef QZStatus (*TextFn)(void *, const QZChar *, int64_t);
    typedef QZStatus (*PlainFn)(void *);
    typedef QZStatus (*CountFn)(void *, int64_t *);
    static QZStatus exec(QZTSHandle *s, const std::u32string &sql) {
        return call<TextFn>(s, QZTS_STMT_EXEC_DIRECT, sql.c_str(), int64_t(QZTS_NTS));
    }
    static QZStatus prepare(QZTSHandle *s, const std::u32string &sql) {
        return call<TextFn>(s, QZTS_STMT_PREPARE, sql.c_str(), int64_t(sql.size()));
    }
    static QZStatus execute(QZTSHandle *s) { return call<PlainFn>(s, QZTS_STMT_EXECUTE); }
    static int64_t rows(QZTSHandle *s) {
        int64_t n = -2;
        EXPECT_TRUE(QZTS_SUCCEEDED(call<CountFn>(s, QZTS_STMT_ROW_COUNT, &n)));
        return n;
    }

    struct Diag {
        std::string state;
        int32_t native = 0;
        std::string text;
    };
    // Record n of a handle; state "" when there is none.
    Diag diag(int32_t type, QZTSHandle *hd, int32_t n = 1) {
        Diag d;
        QZChar st[5], text[1024];
        int32_t len = 0;
        if (!QZTS_SUCCEEDED(ext->QZTSGetDiagRec(ext, type, hd, n, st, &d.native, text, 1024, &len))) return d;
        for (QZChar c : st) d.state += char(c);
        for (int32_t i = 0; i < len && i < 1023; ++i) d.text += text[i] < 128 ? char(text[i]) : '?';
        return d;
    }

    QZTSHandle *env = nullptr;
    QZTSHandle *dbc = nullptr;
    std::vector<QZTSHandle *> stmts;
};

// The statements every database answers alike: a table made, rows inserted
// through a prepared statement, the row count of an update, and an SQL error
// with its SQLSTATE and text. table: a name of the test's own.
inline void runCommonStatements(SqlFixture *f, QZTSHandle *s, const std::u32string &table,
                                const char *missingTableState) {
    ASSERT_TRUE(QZTS_SUCCEEDED(SqlFixture::exec(s, U"CREATE TABLE " + table + U" (id INTEGER, name VARCHAR(20))")));
    ASSERT_TRUE(QZTS_SUCCEEDED(SqlFixture::prepare(s, U"INSERT INTO " + table + U" VALUES (7, 'seven')")));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(QZTS_SUCCEEDED(SqlFixture::execute(s)));
        EXPECT_EQ(SqlFixture::rows(s), 1);
    }
    ASSERT_TRUE(QZTS_SUCCEEDED(SqlFixture::exec(s, U"UPDATE " + table + U" SET name = 'sieben' WHERE id = 7")));
    EXPECT_EQ(SqlFixture::rows(s), 3) << "every inserted row counted";
    // A searched statement that touches no row answers "no data".
    EXPECT_EQ(SqlFixture::exec(s, U"DELETE FROM " + table + U" WHERE id = 8"), QZTS_NO_DATA);

    EXPECT_EQ(SqlFixture::exec(s, U"SELECT * FROM qz_no_such_table"), QZTS_ERROR);
    SqlFixture::Diag d = f->diag(QZTS_HANDLE_STMT, s);
    EXPECT_EQ(d.state, missingTableState);
    EXPECT_NE(d.text.find("qz_no_such_table"), std::string::npos) << d.text;
    // The next operation clears the records.
    ASSERT_TRUE(QZTS_SUCCEEDED(SqlFixture::exec(s, U"DELETE FROM " + table)));
    EXPECT_EQ(f->diag(QZTS_HANDLE_STMT, s).state, "");
    EXPECT_EQ(SqlFixture::rows(s), 3);
}
