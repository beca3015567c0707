// A user context's VX4 database connection against a private PostgreSQL
// cluster: the server ends the session, the server goes down and comes back,
// and the service shuts down while the retry thread waits.
#include <qzext_edcm.h>
#include <sf_service.h>

#include <chrono>
#include <future>
#include <thread>

#include "../ext/pg_cluster.h"
#include "svc_test.h"

using namespace svct;

namespace {

// The tests read these words while the service's retry thread may be writing them, so each read is
// an atomic acquire load; a plain read in a polling loop could be kept in a register.
uint64_t loadWord(const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// Polls every 50 ms. The condition is asked once more after the deadline, so a change during a
// late wake-up still counts.
template <class Cond>
bool waitFor(Cond cond, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Brings the server back up however the test ends.
struct ServerBack {
    // Runs when an ASSERT leaves the test body too, and before TearDown, so the service is shut
    // down with the server up.
    ~ServerBack() { pgc::server("up"); }
};

class PgConn : public ::testing::Test {
protected:
    void SetUp() override {
        PG_CLUSTER_OR_SKIP(dir_);
        StartArgs a;
        a.grace = 5;
        g_ = start(k_.get(), a);
        ASSERT_NE(g_, nullptr);
        ext_ = reinterpret_cast<QZExtEdcm *>(g_->qzedcmExt);
        ctx_ = sfNewUserContext(g_, "pguser");
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(sfConfigureDbConnRetry(g_, 10, 5), QZ_OK);
        conn_ = pgc::connText(dir_);
    }
    void TearDown() override {
        // Null when SetUp stopped before the service started, or when the test has already shut it
        // down.
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
    }

    // Ends every other session of the test role from a connection of its own.
    void terminateOthers() {
        QZTSHandle *env = nullptr, *dbc = nullptr, *s = nullptr;
        ASSERT_EQ(ext_->QZTSAllocHandle(ext_, QZTS_HANDLE_ENV, nullptr, &env), QZTS_SUCCESS);
        ASSERT_EQ(ext_->QZTSAllocHandle(ext_, QZTS_HANDLE_DBC, env, &dbc), QZTS_SUCCESS);
        // Widens char by char, which is right only for ASCII connection text.
        std::u32string text(conn_.begin(), conn_.end());
        ASSERT_TRUE(QZTS_SUCCEEDED(
            ext_->QZTSDriverConnect(ext_, dbc, nullptr, text.c_str(), QZTS_NTS, nullptr, 0, nullptr, 0)));
        ASSERT_TRUE(QZTS_SUCCEEDED(ext_->QZTSAllocHandle(ext_, QZTS_HANDLE_STMT, dbc, &s)));
        // The statement carries its entry points as function and context pairs; the cast below
        // must match the entry's real signature.
        const QZTSPair &p = s->primary[QZTS_STMT_EXEC_DIRECT];
        const QZChar *sql = U"SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                            U"WHERE pid <> pg_backend_pid() AND usename = 'qz' AND backend_type = 'client backend'";
        EXPECT_TRUE(QZTS_SUCCEEDED(reinterpret_cast<QZStatus (*)(void *, const QZChar *, int64_t)>(p.fn)(
            p.context, sql, int64_t(QZTS_NTS))));
        // Children go before their parents: statement, connection, environment.
        ext_->QZTSFreeHandle(ext_, QZTS_HANDLE_STMT, s);
        ext_->QZTSFreeHandle(ext_, QZTS_HANDLE_DBC, dbc);
        ext_->QZTSFreeHandle(ext_, QZTS_HANDLE_ENV, env);
    }

    std::string dir_, conn_;
    // Members are destroyed after TearDown, so the kernel outlives the service started on it.
    HostKernel k_;
    SF_GCB *g_ = nullptr;
    QZExtEdcm *ext_ = nullptr;
    SF_USER_CONTEXT *ctx_ = nullptr;
};

TEST_F(PgConn, AnEndedSessionIsMadeAgainOnce) {
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, conn_.c_str()), QZ_OK);
    ASSERT_TRUE(QZTS_SUCCEEDED(sfConnCheck(ctx_)));
    terminateOthers();
    // The probe fails; the check makes the connection again and answers 0.
    EXPECT_EQ(sfConnCheck(ctx_), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 1u);
    // No attempts counted and no thread: the check repaired the connection within its own call.
    EXPECT_EQ(ctx_->connAttempts, 0);
    EXPECT_EQ(ctx_->connRetryThread, nullptr);
    EXPECT_TRUE(QZTS_SUCCEEDED(sfConnCheck(ctx_)));
}

TEST_F(PgConn, TheRetryThreadReconnectsOnceTheServerIsBack) {
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, conn_.c_str()), QZ_OK);
    ServerBack back;
    ASSERT_TRUE(pgc::server("down"));
    // With the server down the immediate reconnect fails too, so the check reports the loss and
    // leaves the work to the retry thread.
    EXPECT_EQ(sfConnCheck(ctx_), SF_E_CONN_LOST);
    EXPECT_NE(ctx_->connRetryThread, nullptr);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 0u);
    ASSERT_TRUE(pgc::server("up"));
    // One retry interval (5 s) after the server is back, with a margin.
    EXPECT_TRUE(waitFor([&] { return loadWord(&ctx_->connFlags) == 1u && loadWord(&ctx_->reconnecting) == 0u; },
                        std::chrono::seconds(30)));
    EXPECT_TRUE(QZTS_SUCCEEDED(sfConnCheck(ctx_)));
}

TEST_F(PgConn, ShutdownWhileTheRetryThreadWaitsEndsCleanly) {
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, conn_.c_str()), QZ_OK);
    // The 300 s interval exceeds the 60 s bound below, so a shutdown that sat out the wait would
    // fail the test.
    ASSERT_EQ(sfConfigureDbConnRetry(g_, 10, 300), QZ_OK);
    ServerBack back;
    ASSERT_TRUE(pgc::server("down"));
    EXPECT_EQ(sfConnCheck(ctx_), SF_E_CONN_LOST);
    auto done = std::async(std::launch::async, [g = g_] { return sfShutdown(g); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "shutdown hangs";
    EXPECT_EQ(done.get(), QZ_OK);
    // Keeps TearDown from shutting the same service down twice.
    g_ = nullptr;
}

}  // namespace
