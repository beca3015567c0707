/*
 * Exercises the table services through the extension's own calls and checks return codes,
 * diagnostic records and the fields of the handles. The fixture allocates an environment and a
 * connection beneath it, and frees the connection first, as an environment with connections
 * refuses to go. After a failing call the tests read the SQLSTATE at once, because the next
 * operation on that handle clears its records. A test that frees a fixture handle, or leaves it to
 * the extension's record, must set the member to null so that TearDown skips it.
 */
#include <qzext_edcm.h>

#include <thread>
#include <vector>

#include "ext_test.h"

namespace {

class TableServicesTest : public ExtFixture<QZExtEdcm> {
protected:
    TableServicesTest() : ExtFixture(U"qzedcm") {}

    void SetUp() override {
        ExtFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so control still
        // arrives here when no extension was loaded. Without this check the allocations below
        // would call through a null ext.
        if (!ext) return;
        ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_ENV, nullptr, &env), QZTS_SUCCESS);
        ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, env, &dbc), QZTS_SUCCESS);
    }
    void TearDown() override {
        if (dbc) {
            EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_DBC, dbc), QZTS_SUCCESS);
        }
        if (env) {
            EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_ENV, env), QZTS_SUCCESS);
        }
        ExtFixture::TearDown();
    }

    // SQLSTATE of record 1, or "" when the handle holds none.
    std::string state(int32_t type, QZTSHandle *hd) {
        // Room for the five characters of an SQLSTATE and no terminator, which is why the loop
        // below copies the array by its size. The handle must be live and of the given kind: just
        // QZTS_NO_DATA is turned into "", and after another failure s would be read unfilled.
        QZChar s[5];
        if (ext->QZTSGetDiagRec(ext, type, hd, 1, s, nullptr, nullptr, 0, nullptr) == QZTS_NO_DATA) return "";
        std::string out;
        for (QZChar c : s) out += char(c);
        return out;
    }
    std::u32string catalog() {
        QZChar buf[64];
        int32_t len = -1;
        EXPECT_EQ(ext->QZTSGetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len), QZTS_SUCCESS);
        // Connection attributes measure text in bytes, both the capacity going in and the length
        // coming out, at 4 bytes a character. For "sales" len is 20, and 20 / 4 gives the 5
        // characters to take.
        return std::u32string(buf, size_t(len) / 4);
    }

    QZTSHandle *env = nullptr;
    QZTSHandle *dbc = nullptr;
};

TEST_F(TableServicesTest, HandlesCarryTheirKindsAndTables) {
    EXPECT_EQ(env->kind, uint32_t(QZTS_HANDLE_ENV));
    EXPECT_EQ(dbc->kind, uint32_t(QZTS_HANDLE_DBC));
    EXPECT_EQ(dbc->parent, env);
    EXPECT_EQ(dbc->ext, ext);
    ASSERT_NE(dbc->driver, nullptr);
    EXPECT_STREQ(dbc->driver->name, "odbc");
    // Null means that no connect has been tried yet. An empty connection text is kept as a real,
    // empty string, so the two states stay distinguishable.
    EXPECT_EQ(dbc->blottedConnStr, nullptr);
    // The connection's statement allocation sits in its primary table.
    EXPECT_NE(dbc->primary[QZTS_DBC_ALLOC_HANDLE].fn, nullptr);
    EXPECT_NE(dbc->fallback[QZTS_DBC_GET_DIAG_REC].fn, nullptr);
}

TEST_F(TableServicesTest, CatalogRoundTrips) {
    EXPECT_EQ(catalog(), U"");
    EXPECT_EQ(ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, U"qzkiv", QZTS_NTS), QZTS_SUCCESS);
    EXPECT_EQ(catalog(), U"qzkiv");
    // An explicit length wins over the terminator: 5 takes "sales" out of the seven characters of
    // "salesXX". QZTS_NTS, as used above, reads up to the terminator instead.
    EXPECT_EQ(ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, U"salesXX", 5), QZTS_SUCCESS);
    EXPECT_EQ(catalog(), U"sales");
    EXPECT_EQ(ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, U"", 0), QZTS_SUCCESS);
    EXPECT_EQ(catalog(), U"");

    // A buffer too small: cut text, success with information, full length out.
    ASSERT_EQ(ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, U"qzkiv", QZTS_NTS), QZTS_SUCCESS);
    QZChar small[3];
    int32_t len = 0;
    // The buffer has 3 * 4 = 12 bytes, enough for "qz" and the terminator. The length still
    // reports the whole text, 5 * 4 = 20 bytes, so a caller can tell how large a buffer to bring.
    EXPECT_EQ(ext->QZTSGetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, small, sizeof small, &len),
              QZTS_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(std::u32string(small), U"qz");
    EXPECT_EQ(state(QZTS_HANDLE_DBC, dbc), "01004");
}

TEST_F(TableServicesTest, AttributesRoundTripAndBadOnesAreRefused) {
    QZJnl *jnl = h->defaultJournal;
    EXPECT_EQ(ext->QZTSSetEnvAttr(ext, env, QZTS_ATTR_JOURNAL, jnl, QZTS_IS_POINTER), QZTS_SUCCESS);
    EXPECT_EQ(ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_JOURNAL, jnl, QZTS_IS_POINTER), QZTS_SUCCESS);
    void *got = nullptr;
    EXPECT_EQ(ext->QZTSGetEnvAttr(ext, env, QZTS_ATTR_JOURNAL, &got, sizeof got, nullptr), QZTS_SUCCESS);
    EXPECT_EQ(got, jnl);

    uint32_t v = 0;
    EXPECT_EQ(ext->QZTSGetConnectAttr(ext, dbc, QZTS_ATTR_AUTOCOMMIT, &v, 4, nullptr), QZTS_SUCCESS);
    EXPECT_EQ(v, 1u);
    // An integer attribute is set by putting the number itself into the pointer argument, with
    // QZTS_IS_UINTEGER as the length, so this null pointer is the value 0 and not a missing
    // argument. Reading goes the other way: four bytes are written through the address given.
    EXPECT_EQ(ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_AUTOCOMMIT, reinterpret_cast<void *>(0), QZTS_IS_UINTEGER),
              QZTS_SUCCESS);
    EXPECT_EQ(ext->QZTSGetConnectAttr(ext, dbc, QZTS_ATTR_AUTOCOMMIT, &v, 4, nullptr), QZTS_SUCCESS);
    EXPECT_EQ(v, 0u);

    // One refused setting: envSide picks both the call and the handle whose record is read, and
    // value holds either a number or the address of a text. The states tell the reasons apart:
    // HY092 for an attribute this kind of handle does not have, HY024 for a known attribute with a
    // bad value, HY009 for null text with a positive length, HY090 for a bad length.
    struct Bad {
        bool envSide;
        int32_t attribute;
        uintptr_t value;
        int32_t length;
        const char *state;
    } cases[] = {
        {false, 4242, 1, QZTS_IS_UINTEGER, "HY092"},
        {true, QZTS_ATTR_CURRENT_CATALOG, 0, 0, "HY092"},
        {true, QZTS_ATTR_ODBC_VERSION, 7, QZTS_IS_UINTEGER, "HY024"},
        {false, QZTS_ATTR_TXN_ISOLATION, 3, QZTS_IS_UINTEGER, "HY024"},
        {false, QZTS_ATTR_CURRENT_CATALOG, 0, 5, "HY009"},
        {false, QZTS_ATTR_CURRENT_CATALOG, reinterpret_cast<uintptr_t>(U"x"), -7, "HY090"},
    };
    for (const Bad &c : cases) {
        QZStatus st = c.envSide
                          ? ext->QZTSSetEnvAttr(ext, env, c.attribute, reinterpret_cast<void *>(c.value), c.length)
                          : ext->QZTSSetConnectAttr(ext, dbc, c.attribute, reinterpret_cast<void *>(c.value), c.length);
        EXPECT_EQ(st, QZTS_ERROR) << c.attribute;
        EXPECT_EQ(state(c.envSide ? QZTS_HANDLE_ENV : QZTS_HANDLE_DBC, c.envSide ? env : dbc), c.state)
            << c.attribute;
    }
    // A refused value leaves the old one; the next operation clears the records.
    EXPECT_EQ(ext->QZTSGetConnectAttr(ext, dbc, QZTS_ATTR_TXN_ISOLATION, &v, 4, nullptr), QZTS_SUCCESS);
    // The one isolation value this test tried to set was 3, which was refused, so 2 is what a new
    // connection holds.
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(state(QZTS_HANDLE_DBC, dbc), "");
}

TEST_F(TableServicesTest, InvalidHandlesAreRefused) {
    QZTSHandle *none = nullptr;
    EXPECT_EQ(ext->QZTSSetConnectAttr(ext, nullptr, QZTS_ATTR_CURRENT_CATALOG, U"x", QZTS_NTS), QZTS_INVALID_HANDLE);
    // The environment is a live handle, but of the wrong kind. The kind is checked as well as
    // null, so a valid pointer is not enough.
    EXPECT_EQ(ext->QZTSSetConnectAttr(ext, env, QZTS_ATTR_CURRENT_CATALOG, U"x", QZTS_NTS), QZTS_INVALID_HANDLE);
    EXPECT_EQ(ext->QZTSSetEnvAttr(ext, dbc, QZTS_ATTR_JOURNAL, nullptr, QZTS_IS_POINTER), QZTS_INVALID_HANDLE);
    EXPECT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, dbc, &none), QZTS_INVALID_HANDLE);
    EXPECT_EQ(none, nullptr);
    // A null parent suits an environment, as in SetUp, but a connection needs an environment above
    // it. The connection passed as parent in the call before fails for the same reason.
    EXPECT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, nullptr, &none), QZTS_INVALID_HANDLE);
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_ENV, dbc), QZTS_INVALID_HANDLE);
    EXPECT_EQ(ext->QZTSDriverConnect(ext, nullptr, nullptr, U"DSN=x", QZTS_NTS, nullptr, 0, nullptr, 0),
              QZTS_INVALID_HANDLE);
    EXPECT_EQ(ext->QZTSGetDiagRec(ext, QZTS_HANDLE_STMT, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr),
              QZTS_INVALID_HANDLE);
    EXPECT_EQ(ext->QZTSTables(ext, nullptr, nullptr, 0, nullptr, 0, U"JustSomeTableName", 17, nullptr, 0),
              QZTS_INVALID_HANDLE);
    EXPECT_EQ(ext->QZTSEndTran(ext, QZTS_HANDLE_STMT, dbc, QZTS_ROLLBACK), QZTS_INVALID_HANDLE);
    // Kinds 31 and 32 stand for 1 and 2.
    int32_t n = -1;
    // Starting n at -1 shows that the 0 is really written. It also shows that the refused calls
    // above, several of which were given dbc, left no record on it.
    EXPECT_EQ(ext->QZTSGetDiagField(ext, 32, dbc, 0, QZTS_DIAG_NUMBER, &n, 4, nullptr), QZTS_SUCCESS);
    EXPECT_EQ(n, 0);
}

TEST_F(TableServicesTest, ConnectionsNeedAConnectAndKeepTheirTextBlotted) {
    // A data source that does not exist: the driver manager's failure, its
    // SQLSTATE, and the text kept with its passwords blotted out.
    const QZChar *conn = U"DSN=qzNoSuchSource;UID=joe;PWD=s3cr;et;Password={a;}}b};X=1";
    int32_t outLen = -1;
    EXPECT_EQ(ext->QZTSDriverConnect(ext, dbc, nullptr, conn, QZTS_NTS, nullptr, 0, &outLen, 0), QZTS_ERROR);
    // The length started at -1, so a failed connect does write it, as 0.
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(state(QZTS_HANDLE_DBC, dbc), "IM002");
    ASSERT_NE(dbc->blottedConnStr, nullptr);
    // An unbraced value ends at the first semicolon, so the password is "s3cr" and "et" stays
    // behind as a piece of its own. Inside braces a semicolon belongs to the value and }} stands
    // for one brace, so {a;}}b} is blotted as a whole. Both get eight asterisks, so the mask does
    // not give away the length.
    EXPECT_EQ(std::u32string(dbc->blottedConnStr), U"DSN=qzNoSuchSource;UID=joe;PWD=********;et;Password=********;X=1");

    // Nothing needing a connection works without one.
    EXPECT_EQ(ext->QZTSDisconnect(ext, dbc), QZTS_ERROR);
    EXPECT_EQ(state(QZTS_HANDLE_DBC, dbc), "08003");
    // A non-null start value proves that a failed allocation clears the output handle.
    QZTSHandle *stmt = reinterpret_cast<QZTSHandle *>(1);
    EXPECT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_STMT, dbc, &stmt), QZTS_ERROR);
    EXPECT_EQ(stmt, nullptr);
    EXPECT_EQ(state(QZTS_HANDLE_DBC, dbc), "08003");
    QZChar name[64];
    EXPECT_EQ(ext->QZTSGetInfo(ext, dbc, QZTS_INFO_DBMS_NAME, name, sizeof name, nullptr), QZTS_ERROR);
    EXPECT_EQ(state(QZTS_HANDLE_DBC, dbc), "08003");
    // The completion type 7 is checked before the connection: the state is HY012 although this
    // handle is not connected and would otherwise give 08003.
    EXPECT_EQ(ext->QZTSEndTran(ext, QZTS_HANDLE_DBC, dbc, 7), QZTS_ERROR);
    EXPECT_EQ(state(QZTS_HANDLE_DBC, dbc), "HY012");

    // An empty connection text is kept as empty, not as absent (and connects
    // to the embedded default).
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSDriverConnect(ext, dbc, nullptr, U"", 0, nullptr, 0, nullptr, 0)));
    ASSERT_NE(dbc->blottedConnStr, nullptr);
    EXPECT_EQ(dbc->blottedConnStr[0], 0u);
    EXPECT_TRUE(QZTS_SUCCEEDED(ext->QZTSDisconnect(ext, dbc)));
}

TEST_F(TableServicesTest, DiagnosticRecordsReadBack) {
    // Disconnecting a handle that was never connected is a simple way to get exactly one known
    // record, which the reads below then work on.
    ASSERT_EQ(ext->QZTSDisconnect(ext, dbc), QZTS_ERROR);
    int32_t count = 0, native = 0, len = 0;
    // Record 0 is the header, which holds the number of records and the return code of the last
    // operation. The records themselves count from 1.
    EXPECT_EQ(ext->QZTSGetDiagField(ext, QZTS_HANDLE_DBC, dbc, 0, QZTS_DIAG_NUMBER, &count, 4, nullptr), QZTS_SUCCESS);
    EXPECT_EQ(count, 1);
    uint32_t rc = 0;
    EXPECT_EQ(ext->QZTSGetDiagField(ext, QZTS_HANDLE_DBC, dbc, 0, QZTS_DIAG_RETURNCODE, &rc, 4, nullptr),
              QZTS_SUCCESS);
    EXPECT_EQ(rc, QZTS_ERROR);
    QZChar sqlState[5], text[512];
    EXPECT_EQ(ext->QZTSGetDiagRec(ext, QZTS_HANDLE_DBC, dbc, 1, sqlState, &native, text, 512, &len), QZTS_SUCCESS);
    EXPECT_EQ(std::u32string(sqlState, 5), U"08003");
    EXPECT_EQ(native, 0);
    EXPECT_EQ(std::u32string(text), U"[qzedcm] Connection not open");
    EXPECT_EQ(size_t(len), std::u32string(text).size());
    // Cut to the capacity, reading leaves the records where they are.
    EXPECT_EQ(ext->QZTSGetDiagRec(ext, QZTS_HANDLE_DBC, dbc, 1, nullptr, nullptr, text, 4, &len),
              QZTS_SUCCESS_WITH_INFO);
    // The capacity of QZTSGetDiagRec counts characters, not bytes as for the attributes: 4 holds
    // "[qz" and the terminator.
    EXPECT_EQ(std::u32string(text), U"[qz");
    // QZTSGetDiagField ends its text with a terminator and takes its capacity in bytes, so the
    // state needs six places here, not the bare five that QZTSGetDiagRec fills.
    QZChar field[8];
    EXPECT_EQ(ext->QZTSGetDiagField(ext, QZTS_HANDLE_DBC, dbc, 1, QZTS_DIAG_SQLSTATE, field, sizeof field, &len),
              QZTS_SUCCESS);
    EXPECT_EQ(std::u32string(field), U"08003");
    EXPECT_EQ(ext->QZTSGetDiagRec(ext, QZTS_HANDLE_DBC, dbc, 2, sqlState, nullptr, nullptr, 0, nullptr), QZTS_NO_DATA);
    EXPECT_EQ(ext->QZTSGetDiagRec(ext, QZTS_HANDLE_DBC, dbc, 0, sqlState, nullptr, nullptr, 0, nullptr), QZTS_ERROR);
    EXPECT_EQ(ext->QZTSGetDiagField(ext, QZTS_HANDLE_DBC, dbc, 1, 99, field, sizeof field, nullptr), QZTS_ERROR);

    // The same through the handle's own table, as the run time calls it.
    const QZTSPair &p = dbc->fallback[QZTS_DBC_GET_DIAG_REC];
    EXPECT_EQ(reinterpret_cast<QZTSGetDiagRecFn>(p.fn)(p.context, 1, sqlState, nullptr, nullptr, 0, nullptr),
              QZTS_SUCCESS);
    EXPECT_EQ(std::u32string(sqlState, 5), U"08003");
}

TEST_F(TableServicesTest, FreeingFollowsTheOwnership) {
    QZTSHandle *second = nullptr;
    ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, env, &second), QZTS_SUCCESS);
    // An environment with connections stays.
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_ENV, env), QZTS_ERROR);
    EXPECT_EQ(state(QZTS_HANDLE_ENV, env), "HY010");
    // The driver's release entry keeps the same rule as the free operation: dbc and second still
    // hang on env, so it is refused and env stays usable.
    EXPECT_EQ(env->driver->Release(env), QZTS_ERROR);
    // The driver's release entry frees a connection like the free operation.
    EXPECT_EQ(second->driver->Release(second), QZTS_SUCCESS);
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_DBC, dbc), QZTS_SUCCESS);
    dbc = nullptr;
    EXPECT_EQ(ext->QZTSFreeHandle(ext, QZTS_HANDLE_ENV, env), QZTS_SUCCESS);
    env = nullptr;
    QZTSHandle *out = reinterpret_cast<QZTSHandle *>(1);
    EXPECT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_ENV, nullptr, nullptr), QZTS_ERROR);
    // Kind 7 does not exist. The output is cleared all the same, which the start value of 1 makes
    // visible.
    EXPECT_EQ(ext->QZTSAllocHandle(ext, 7, nullptr, &out), QZTS_ERROR);
    EXPECT_EQ(out, nullptr);
}

TEST_F(TableServicesTest, ReleasingTheRecordFreesLeftHandles) {
    QZTSHandle *e2 = nullptr, *c2 = nullptr;
    ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_ENV, nullptr, &e2), QZTS_SUCCESS);
    ASSERT_EQ(ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, e2, &c2), QZTS_SUCCESS);
    // Connected (the embedded default) and left so: the release disconnects it.
    ASSERT_TRUE(QZTS_SUCCEEDED(ext->QZTSDriverConnect(ext, c2, nullptr, U"PWD=x", QZTS_NTS, nullptr, 0, nullptr, 0)));
    // This gives up the fixture's own pair as well, so the release finds two environments and two
    // connections, one of them connected.
    dbc = env = nullptr;  // left for the record's release in TearDown
}

TEST_F(TableServicesTest, ConnectionsOfOneEnvironmentFromManyThreads) {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([this] {
            for (int i = 0; i < kEach; ++i) {
                QZTSHandle *c = nullptr;
                // Failures are added without a fatal assertion, which would leave just this lambda
                // and not the test. After a failed allocation c has nothing to free, so the round
                // is skipped.
                if (ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, env, &c) != QZTS_SUCCESS) {
                    ADD_FAILURE();
                    continue;
                }
                ext->QZTSSetConnectAttr(ext, c, QZTS_ATTR_CURRENT_CATALOG, U"qzkiv", QZTS_NTS);
                // All threads connect the shared dbc, not their own c, so they compete to replace
                // its kept text. The result is not checked; what counts is that after 4 * 50 = 200
                // tries the text is still one whole, blotted string.
                ext->QZTSDriverConnect(ext, dbc, nullptr, U"DSN=shared;PWD=p", QZTS_NTS, nullptr, 0, nullptr, 0);
                if (ext->QZTSFreeHandle(ext, QZTS_HANDLE_DBC, c) != QZTS_SUCCESS) ADD_FAILURE();
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(std::u32string(dbc->blottedConnStr), U"DSN=shared;PWD=********");
}

}  // namespace
