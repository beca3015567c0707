// The VX4 database connection of a user context on the embedded default
// database: setting it, probing and re-making it, the retry thread, the
// settings' bounds, and concurrent sets and probes on one context.
#include <qzext_edcm.h>
#include <sf_service.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "db/sf_dbconn.h"
#include "svc_test.h"

using namespace svct;

namespace {

// Replacements for a connection's driver connect, put into the handle's own
// pairs by the tests (the table belongs to the handle and is writable).
QZStatus refusingConnect(void *, void *, const QZChar *, int32_t, QZChar *, int32_t, int32_t *, uint32_t) {
    return QZTS_ERROR;
}
SF_GCB *g_raiseService = nullptr;
// Raises a kernel exception on the calling kernel thread; answers success
// only when nothing caught it.
QZStatus raisingConnect(void *, void *, const QZChar *, int32_t, QZChar *, int32_t, int32_t *, uint32_t) {
    QZThread *self = g_raiseService->qzPtr->qzThreadSelf(g_raiseService->qzPtr);
    if (self) self->qzThreadRaise(self, 0x5151, 0);
    return QZTS_SUCCESS;
}

std::string narrowText(const QZChar *s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '?');
    return out;
}

uint64_t loadWord(const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// Waits up to the bound for cond; the answer is cond's last value.
template <class Cond>
bool waitFor(Cond cond, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class DbConn : public ::testing::Test {
protected:
    void SetUp() override {
        StartArgs a;
        a.grace = 5;
        g_ = start(k_.get(), a);
        ASSERT_NE(g_, nullptr);
        g_raiseService = g_;
        ext_ = reinterpret_cast<QZExtEdcm *>(g_->qzedcmExt);
        ASSERT_NE(ext_, nullptr);
        ctx_ = sfNewUserContext(g_, "dbuser");
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
        g_raiseService = nullptr;
    }

    QZTSHandle *dbc() const { return static_cast<QZTSHandle *>(ctx_->tsDbc); }
    // The connection's driver connect, swapped for fn; answers the old one.
    void *swapConnect(void *fn) {
        QZTSPair *p = const_cast<QZTSPair *>(&dbc()->primary[QZTS_DBC_DRIVER_CONNECT]);
        void *old = p->fn;
        __atomic_store_n(&p->fn, fn, __ATOMIC_RELEASE);
        return old;
    }
    std::string sqlState() {
        QZChar s[5];
        if (!QZTS_SUCCEEDED(ext_->QZTSGetDiagRec(ext_, QZTS_HANDLE_DBC, dbc(), 1, s, nullptr, nullptr, 0, nullptr)))
            return "";
        return narrow(s, 5);
    }
    // A live retry thread whose connects fail: the context connected, then
    // its connection closed under it and every connect refused.
    void *startFailingRetry() {
        EXPECT_EQ(sfSetVX4Connection(g_, ctx_, "UID=joe"), QZ_OK);
        EXPECT_EQ(sfDisconnectVX4Conn(g_, ctx_), QZ_OK);
        void *good = swapConnect(reinterpret_cast<void *>(&refusingConnect));
        EXPECT_EQ(sfConnCheck(ctx_), SF_E_CONN_LOST);
        EXPECT_NE(ctx_->connRetryThread, nullptr);
        EXPECT_EQ(loadWord(&ctx_->reconnecting), 1u);
        return good;
    }

    HostKernel k_;
    SF_GCB *g_ = nullptr;
    QZExtEdcm *ext_ = nullptr;
    SF_USER_CONTEXT *ctx_ = nullptr;
};

}  // namespace

TEST_F(DbConn, SetProbeCloseAndRemake) {
    LogCapture log;
    // Never connected: nothing to probe, nothing started.
    EXPECT_EQ(sfConnCheck(ctx_), SF_E_NO_CONNECTION);
    EXPECT_EQ(ctx_->connRetryThread, nullptr);

    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, "UID=joe;PWD=hush"), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 1u);
    EXPECT_EQ(narrowText(ctx_->connString), "UID=joe;PWD=hush");
    EXPECT_EQ(narrowText(sfGetBlottedConnStr(ctx_->tsDbc)), "UID=joe;PWD=********");
    EXPECT_EQ(sfGetBlottedConnStr(nullptr), nullptr);
    EXPECT_TRUE(QZTS_SUCCEEDED(sfConnCheck(ctx_)));

    ASSERT_EQ(sfDisconnectVX4Conn(g_, ctx_), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 0u);
    // A closed connection fails the probe and is made again from the text.
    EXPECT_EQ(sfConnCheck(ctx_), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 1u);
    EXPECT_EQ(loadWord(&ctx_->reconnecting), 0u);
    EXPECT_EQ(ctx_->connAttempts, 0);
    EXPECT_EQ(ctx_->connRetryThread, nullptr);

    // Through the wrapper, and a second make with the context's own text.
    EXPECT_EQ(sfcxxSetVX4Connection(g_, ctx_, "UID=ann"), QZ_OK);
    EXPECT_EQ(sfMakeVX4Connection(g_, ctx_, nullptr), QZ_OK);
    EXPECT_EQ(narrowText(sfGetBlottedConnStr(ctx_->tsDbc)), "UID=ann");
}

TEST_F(DbConn, ABadTextAnswersTheDriversFailureAndKeepsTheGoodOne) {
    // No earlier text: the failure leaves none.
    EXPECT_EQ(sfSetVX4Connection(g_, ctx_, "DSN=qzNoSuchSource;PWD=x"), QZTS_ERROR);
    EXPECT_EQ(sqlState(), "IM002");
    EXPECT_EQ(ctx_->connString, nullptr);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 0u);
    EXPECT_EQ(sfConnCheck(ctx_), SF_E_NO_CONNECTION);

    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, "UID=good"), QZ_OK);
    void *tsDbc = ctx_->tsDbc;
    EXPECT_EQ(sfSetVX4Connection(g_, ctx_, "DSN=qzNoSuchSource"), QZTS_ERROR);
    // The good text stays, and the handles are the same ones.
    EXPECT_EQ(narrowText(ctx_->connString), "UID=good");
    EXPECT_EQ(ctx_->tsDbc, tsDbc);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 0u);
    // The context keeps working: the probe re-makes the connection with it.
    EXPECT_EQ(sfConnCheck(ctx_), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 1u);
    EXPECT_EQ(narrowText(sfGetBlottedConnStr(ctx_->tsDbc)), "UID=good");
}

TEST_F(DbConn, AKernelExceptionInTheConnectIsAFailure) {
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, "UID=joe"), QZ_OK);
    void *good = swapConnect(reinterpret_cast<void *>(&raisingConnect));
    EXPECT_EQ(sfSetVX4Connection(g_, ctx_, "UID=eve"), SF_E_CONNECT_EXCEPTION);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 0u);
    EXPECT_EQ(narrowText(ctx_->connString), "UID=joe");
    swapConnect(good);
    EXPECT_EQ(sfSetVX4Connection(g_, ctx_, "UID=eve"), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 1u);
}

TEST_F(DbConn, ADisconnectRefusedForAnOpenTransactionRollsItBack) {
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, "UID=joe"), QZ_OK);
    ASSERT_EQ(ext_->QZTSSetConnectAttr(ext_, dbc(), QZTS_ATTR_AUTOCOMMIT, nullptr, QZTS_IS_UINTEGER), QZTS_SUCCESS);
    QZTSHandle *s = nullptr;
    ASSERT_TRUE(QZTS_SUCCEEDED(ext_->QZTSAllocHandle(ext_, QZTS_HANDLE_STMT, dbc(), &s)));
    const QZTSPair &p = s->primary[QZTS_STMT_EXEC_DIRECT];
    auto exec = reinterpret_cast<QZStatus (*)(void *, const QZChar *, int64_t)>(p.fn);
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(p.context, U"CREATE TABLE t (a INTEGER)", QZTS_NTS)));
    ASSERT_TRUE(QZTS_SUCCEEDED(exec(p.context, U"INSERT INTO t VALUES (1)", QZTS_NTS)));
    ASSERT_EQ(ext_->QZTSFreeHandle(ext_, QZTS_HANDLE_STMT, s), QZTS_SUCCESS);
    // The driver refuses with 25000; the service rolls back and disconnects.
    EXPECT_EQ(sfDisconnectVX4Conn(g_, ctx_), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->connFlags), 0u);
    EXPECT_EQ(ext_->QZTSDisconnect(ext_, dbc()), QZTS_ERROR);
    EXPECT_EQ(sqlState(), "08003") << "the connection is closed";
}

TEST_F(DbConn, NullPendingAndUnknownContextsAnswerTheirStatus) {
    SF_USER_CONTEXT *gone = sfNewUserContext(g_, "gone");
    ASSERT_NE(gone, nullptr);
    sfDeleteUserContext(g_, gone);
    alignas(16) static SF_USER_CONTEXT stranger{};
    struct Case {
        SF_USER_CONTEXT *ctx;
        QZStatus expected;
    } cases[] = {{nullptr, SF_E_NULL_CONTEXT}, {gone, SF_E_USER_UNKNOWN}, {&stranger, SF_E_USER_UNKNOWN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ctx == nullptr ? "null" : c.ctx == gone ? "pending" : "unknown");
        EXPECT_EQ(sfSetVX4Connection(g_, c.ctx, "UID=x"), c.expected);
        EXPECT_EQ(sfMakeVX4Connection(g_, c.ctx, U"UID=x"), c.expected);
        EXPECT_EQ(sfDisconnectVX4Conn(g_, c.ctx), c.expected);
        EXPECT_EQ(sfConnCheck(c.ctx), c.expected);
    }
    EXPECT_EQ(gone->tsDbc, nullptr) << "nothing was made for a pending context";
    EXPECT_EQ(sfSetVX4Connection(nullptr, ctx_, "UID=x"), SF_E_NULL_CONTEXT);
    EXPECT_EQ(sfConfigureDbConnRetry(nullptr, 1, 10), SF_E_NULL_CONTEXT);
    EXPECT_EQ(sfSetVX4MaxRecompileCount(nullptr, 1), SF_E_NULL_CONTEXT);
}

TEST_F(DbConn, SettingsOutOfRangeAnswerTheirStatusAndKeepTheDefaults) {
    EXPECT_EQ(g_->dbConnRetryCount, 10);
    EXPECT_EQ(g_->dbConnRetryInterval, 5);
    EXPECT_EQ(g_->vx4MaxRecompileCount, 1000);
    struct Case {
        int32_t count, interval;
        QZStatus expected;
        int32_t storedCount, storedInterval;
    } cases[] = {
        {-1, 301, SF_W_RETRY_INTERVAL_HIGH, 10, 300}, {3, 4, SF_W_RETRY_INTERVAL_LOW, 3, 5},
        {3, 60, QZ_OK, 3, 60},                        {-7, 60, SF_W_RETRY_COUNT_DEFAULT, 10, 60},
        {0, -5, SF_W_RETRY_INTERVAL_LOW, 0, 5},       {2, 300, QZ_OK, 2, 300},
        {1, 5, QZ_OK, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << ", " << c.interval);
        EXPECT_EQ(sfConfigureDbConnRetry(g_, c.count, c.interval), c.expected);
        EXPECT_EQ(g_->dbConnRetryCount, c.storedCount);
        EXPECT_EQ(g_->dbConnRetryInterval, c.storedInterval);
    }
    EXPECT_EQ(sfSetVX4MaxRecompileCount(g_, -5), SF_W_RECOMPILE_DEFAULT);
    EXPECT_EQ(g_->vx4MaxRecompileCount, 1000);
    EXPECT_EQ(sfSetVX4MaxRecompileCount(g_, 0), QZ_OK);
    EXPECT_EQ(g_->vx4MaxRecompileCount, 0);
    EXPECT_EQ(sfSetVX4MaxRecompileCount(g_, 12), QZ_OK);
    EXPECT_EQ(g_->vx4MaxRecompileCount, 12);
}

TEST_F(DbConn, TheRetryThreadReconnectsAndOnlyOneRuns) {
    ASSERT_EQ(sfConfigureDbConnRetry(g_, 10, 5), QZ_OK);
    void *good = startFailingRetry();
    QZThread *thread = ctx_->connRetryThread;
    // A second check while the thread runs answers its probe's failure at once.
    EXPECT_EQ(sfConnCheck(ctx_), QZTS_ERROR);
    EXPECT_EQ(ctx_->connRetryThread, thread);

    // A new text connects while the thread waits: reconnecting stays with the
    // thread, so a probe failing now starts nothing and leaves its events be.
    swapConnect(good);
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, "UID=joe"), QZ_OK);
    EXPECT_EQ(loadWord(&ctx_->reconnecting), 1u);
    ASSERT_EQ(sfDisconnectVX4Conn(g_, ctx_), QZ_OK);
    EXPECT_EQ(sfConnCheck(ctx_), QZTS_ERROR);
    EXPECT_EQ(ctx_->connRetryThread, thread);

    // Within a retry interval (and a margin) the thread connects and ends.
    EXPECT_TRUE(waitFor([&] { return loadWord(&ctx_->connFlags) == 1u && loadWord(&ctx_->reconnecting) == 0u; },
                        std::chrono::seconds(20)));
    EXPECT_TRUE(QZTS_SUCCEEDED(sfConnCheck(ctx_)));
    // Lost again later: a new thread may start, the ended one's objects go first.
    ASSERT_EQ(sfDisconnectVX4Conn(g_, ctx_), QZ_OK);
    swapConnect(reinterpret_cast<void *>(&refusingConnect));
    EXPECT_EQ(sfConnCheck(ctx_), SF_E_CONN_LOST);
    EXPECT_NE(ctx_->connRetryThread, nullptr);
    swapConnect(good);
}

TEST_F(DbConn, ShutdownWhileTheRetryThreadWaitsEndsCleanly) {
    ASSERT_EQ(sfConfigureDbConnRetry(g_, 10, 300), QZ_OK);
    startFailingRetry();
    // The thread sleeps out a 300-second interval: only its stop event ends it.
    auto done = std::async(std::launch::async, [g = g_] { return sfShutdown(g); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "shutdown hangs";
    EXPECT_EQ(done.get(), QZ_OK);
    g_ = nullptr;
}

TEST_F(DbConn, ConcurrentSetsAndProbesOnOneContext) {
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, "UID=first"), QZ_OK);
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
                if (sfSetVX4Connection(g_, ctx_, t ? "UID=one" : "UID=two") != QZ_OK) ++failures;
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                QZStatus st = sfConnCheck(ctx_);
                // A probe may meet a connection being re-made, never a broken context.
                if (!QZTS_SUCCEEDED(st) && st != QZTS_ERROR && st != SF_E_CONN_LOST) ++failures;
                sfGetBlottedConnStr(ctx_->tsDbc);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::string text = narrowText(ctx_->connString);
    EXPECT_TRUE(text == "UID=one" || text == "UID=two") << text;
    // Whatever the interleaving, the context ends usable.
    EXPECT_TRUE(waitFor([&] { return loadWord(&ctx_->reconnecting) == 0u; }, std::chrono::seconds(20)));
    EXPECT_EQ(sfSetVX4Connection(g_, ctx_, "UID=last"), QZ_OK);
    EXPECT_TRUE(QZTS_SUCCEEDED(sfConnCheck(ctx_)));
}
