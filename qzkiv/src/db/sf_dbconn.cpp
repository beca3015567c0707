// A user context's VX4 database connection: making, probing, re-making and
// closing it, the "Connection Retry" thread, and the connection settings.
//
// Locks: each context's connLock guards its connection (every connect and
// disconnect of tsDbc) and connString. It is held across a connect, which
// the login timeout bounds; never while waiting for the retry thread, and
// never together with the contexts lock. The probe takes no lock: the
// table-services handle serialises its own operations.
//
// reconnecting: set 0 to 1 by the one sfConnCheck that re-makes; cleared by
// that check when it re-made the connection itself, by the retry thread as
// its last act, or when the thread could not be started. Nothing else
// clears it, so that at most one retry thread exists per context.
#include "db/sf_dbconn.h"
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "core/sf_lifetime.h"

#include <linux/futex.h>
#include <qzext_edcm.h>
#include <sf_service.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {
const char kSfSource[] = "qzsf";

using sf::load;
using sf::store;

constexpr int32_t kDefaultRetryCount = 10;
constexpr int32_t kMinRetryInterval = 5;
constexpr int32_t kMaxRetryInterval = 300;
constexpr int32_t kDefaultRecompileCount = 1000;
// How long the collector waits for a retry thread beyond one attempt (whose
// connect the login timeout, the retry interval, bounds).
constexpr uint32_t kStopSlackMs = 5000;

const QZChar kNoName[] = U"<no display name>";

// ---- the context's connection lock: a futex word (0 free, 1 held, 2 waited for) ----
void lockConn(SF_USER_CONTEXT *ctx) {
    uint32_t *w = &ctx->connLock;
    uint32_t c = 0;
    if (__atomic_compare_exchange_n(w, &c, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    if (c != 2u) c = __atomic_exchange_n(w, 2u, __ATOMIC_ACQUIRE);
    while (c != 0u) {
        syscall(SYS_futex, w, FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
        c = __atomic_exchange_n(w, 2u, __ATOMIC_ACQUIRE);
    }
}

void unlockConn(SF_USER_CONTEXT *ctx) {
    if (__atomic_exchange_n(&ctx->connLock, 0u, __ATOMIC_RELEASE) != 1u)
        syscall(SYS_futex, &ctx->connLock, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

QZExtEdcm *edcm(SF_GCB *g) { return reinterpret_cast<QZExtEdcm *>(g->qzedcmExt); }

using sf::posted;

// Logs code with the context's name (after attempts when given) directly.
void logNamed(SF_GCB *g, uint32_t level, const char *line, uint32_t code, SF_USER_CONTEXT *ctx,
              const QZChar *errorMessage, int64_t attempts = -1) {
    if (!sfLevelOn(g->logger, level)) return;
    QZChar *owned = nullptr;
    const QZChar *name = sf::nameForLog(g, ctx->name, kNoName, errorMessage, &owned);
    if (attempts >= 0) sfLogCode(g, level, line, kSfSource, code, attempts, name);
    else sfLogCode(g, level, line, kSfSource, code, name);
    sf::releaseName(g, owned);
}

// A message with the blotted connection text, or its text-less twin.
void logConnText(SF_GCB *g, uint32_t level, const char *line, uint32_t withText, uint32_t without,
                 const QZChar *blotted) {
    if (blotted && blotted[0]) sfLogCode(g, level, line, kSfSource, withText, blotted);
    else sfLogCode(g, level, line, kSfSource, without);
}

int32_t textLength(const QZChar *text) {
    int32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Installs a new handle into *slot unless another thread did first; answers
// the allocation's status, *installed telling whether this thread's handle went in.
QZStatus installHandle(SF_GCB *g, QZExtEdcm *ext, int32_t type, QZTSHandle *parent, void **slot,
                       const QZChar *what, bool *installed) {
    *installed = false;
    QZTSHandle *h = nullptr;
    QZStatus st = ext->QZTSAllocHandle(ext, type, parent, &h);
    if (!QZTS_SUCCEEDED(st) || !h) {
        SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL3, U"sfMakeVX4Connection", U"QZTSAllocHandle", what);
        return QZTS_SUCCEEDED(st) ? QZTS_ERROR : st;
    }
    void *expected = nullptr;
    if (__atomic_compare_exchange_n(slot, &expected, static_cast<void *>(h), false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        *installed = true;
    } else {
        ext->QZTSFreeHandle(ext, type, h);
    }
    return QZ_OK;
}

// The disconnect of sfDisconnectVX4Conn; the caller holds connLock.
QZStatus disconnectLocked(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    QZTSHandle *dbc = static_cast<QZTSHandle *>(load(&ctx->tsDbc));
    if (!dbc) {
        __atomic_and_fetch(&ctx->connFlags, uint64_t{0}, __ATOMIC_ACQ_REL);
        return QZ_OK;
    }
    QZExtEdcm *ext = edcm(g);
    const QZChar *blotted = sfGetBlottedConnStr(dbc);
    QZStatus st = ext ? ext->QZTSDisconnect(ext, dbc) : QZTS_INVALID_HANDLE;
    if (ext && !QZTS_SUCCEEDED(st)) {
        QZChar state[5] = {};
        QZStatus read = ext->QZTSGetDiagRec(ext, QZTS_HANDLE_DBC, dbc, 1, state, nullptr, nullptr, 0, nullptr);
        if (QZTS_SUCCEEDED(read)) {
            if (memcmp(state, U"25000", sizeof state) == 0) {
                // A transaction still open: rolled back, then the disconnect again.
                ext->QZTSEndTran(ext, QZTS_HANDLE_DBC, dbc, QZTS_ROLLBACK);
                st = ext->QZTSDisconnect(ext, dbc);
            } else if (memcmp(state, U"08003", sizeof state) == 0) {
                st = QZ_OK;  // never connected, or already closed: nothing to close
            }
        }
    }
    if (QZTS_SUCCEEDED(st)) {
        __atomic_and_fetch(&ctx->connFlags, uint64_t{0}, __ATOMIC_ACQ_REL);
        logConnText(g, LogLevel_Debug, SF_LINE, SF_I_DISCONNECTED, SF_I_DISCONNECTED_NOTEXT, blotted);
    } else {
        logConnText(g, LogLevel_Debug, SF_LINE, SF_E_DISCONNECT_FAILED, SF_E_DISCONNECT_FAILED_NOTEXT, blotted);
    }
    return st;
}

struct ConnectCall {
    QZExtEdcm *ext;
    QZTSHandle *dbc;
    const QZChar *text;
    int32_t length;
};

QZStatus connectBody(void *arg) {
    ConnectCall *c = static_cast<ConnectCall *>(arg);
    return c->ext->QZTSDriverConnect(c->ext, c->dbc, nullptr, c->text, c->length, nullptr, 0, nullptr, 0);
}

// sfMakeVX4Connection; the caller holds connLock. text NULL: nothing to connect with.
QZStatus makeLocked(SF_GCB *g, SF_USER_CONTEXT *ctx, const QZChar *text) {
    if (!text) return SF_E_NO_CONNECTION;
    disconnectLocked(g, ctx);
    QZExtEdcm *ext = edcm(g);
    if (!ext) return QZTS_INVALID_HANDLE;
    bool installed = false;

    if (!load(&ctx->tsEnv)) {
        QZStatus st = installHandle(g, ext, QZTS_HANDLE_ENV, nullptr, &ctx->tsEnv, U"QZTS_HANDLE_ENV", &installed);
        if (st != QZ_OK) return st;
        if (installed) {
            st = ext->QZTSSetEnvAttr(ext, static_cast<QZTSHandle *>(ctx->tsEnv), QZTS_ATTR_JOURNAL, g->jnlh,
                                     QZTS_IS_POINTER);
            if (!QZTS_SUCCEEDED(st)) {
                SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL3, U"sfMakeVX4Connection", U"QZTSSetEnvAttr",
                       U"QZTS_ATTR_JOURNAL");
                return st;
            }
        }
    }
    QZTSHandle *env = static_cast<QZTSHandle *>(load(&ctx->tsEnv));
    if (!env) {
        SF_LOG(g, LogLevel_Error, SF_E_NO_TS_HANDLE, U"sfMakeVX4Connection");
        return SF_E_NO_HANDLE;
    }

    if (!load(&ctx->tsDbc)) {
        QZStatus st = installHandle(g, ext, QZTS_HANDLE_DBC, env, &ctx->tsDbc, U"QZTS_HANDLE_DBC", &installed);
        if (st != QZ_OK) return st;
        if (installed) {
            QZTSHandle *dbc = static_cast<QZTSHandle *>(ctx->tsDbc);
            st = ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_JOURNAL, g->jnlh, QZTS_IS_POINTER);
            if (!QZTS_SUCCEEDED(st)) {
                SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL3, U"sfMakeVX4Connection", U"QZTSSetConnectAttr",
                       U"QZTS_ATTR_JOURNAL");
                return st;
            }
            st = ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, U"", 0);
            if (!QZTS_SUCCEEDED(st)) {
                SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL3, U"sfMakeVX4Connection", U"QZTSSetConnectAttr",
                       U"QZTS_ATTR_CURRENT_CATALOG");
                return st;
            }
        }
    }
    QZTSHandle *dbc = static_cast<QZTSHandle *>(load(&ctx->tsDbc));
    if (!dbc) {
        SF_LOG(g, LogLevel_Error, SF_E_NO_TS_HANDLE, U"sfMakeVX4Connection");
        return SF_E_NO_HANDLE;
    }
    // No connect waits longer than one retry interval for a silent server.
    uintptr_t timeout = static_cast<uintptr_t>(load(&g->dbConnRetryInterval));
    ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_LOGIN_TIMEOUT, reinterpret_cast<void *>(timeout), QZTS_IS_UINTEGER);

    ConnectCall call{ext, dbc, text, textLength(text)};
    bool excepted = false;
    QZStatus st;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (self) {
        // A kernel exception or a frame that cannot be pushed is a failed
        // attempt, never a connection.
        sf::Guard guard = sf::unwindGuard(self, g->jnlh, U"*** Exception thrown by QZTSDriverConnect() ***",
                                          SF_E_CONNECT_EXCEPTION);
        st = sf::guarded(guard, connectBody, &call, &excepted);
        if (excepted) SF_LOG(g, LogLevel_Error, SF_E_CONNECT_FAILED);
    } else {
        st = connectBody(&call);
    }
    const QZChar *blotted = sfGetBlottedConnStr(dbc);
    if (QZTS_SUCCEEDED(st)) {
        __atomic_or_fetch(&ctx->connFlags, uint64_t{1}, __ATOMIC_ACQ_REL);
        store(&ctx->connAttempts, int32_t{0});
        logConnText(g, LogLevel_Debug, SF_LINE, SF_I_CONNECTED, SF_I_CONNECTED_NOTEXT, blotted);
        return QZ_OK;
    }
    if (!excepted) logConnText(g, LogLevel_Error, SF_LINE, SF_E_CONNECT_FAILED, SF_E_CONNECT_FAILED_NOTEXT, blotted);
    return st;
}

// The probe: the catalogue query for a table name on a fresh statement.
QZStatus probe(QZExtEdcm *ext, QZTSHandle *dbc) {
    QZTSHandle *stmt = nullptr;
    QZStatus st = ext->QZTSAllocHandle(ext, QZTS_HANDLE_STMT, dbc, &stmt);
    if (!QZTS_SUCCEEDED(st) || !stmt) return QZTS_SUCCEEDED(st) ? QZTS_ERROR : st;
    st = ext->QZTSTables(ext, stmt, nullptr, 0, nullptr, 0, U"JustSomeTableName", 17, nullptr, 0);
    ext->QZTSFreeHandle(ext, QZTS_HANDLE_STMT, stmt);
    return st;
}

// Starts the retry thread; false (reconnecting cleared) when it could not be.
bool startRetryThread(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    QZHandle *h = g->qzPtr;
    // A thread that ended by itself may still be on its way out: its objects
    // go only once it has left.
    if (ctx->connRetryThread && ctx->connExitEvent) {
        QZEvent *exitEvent = ctx->connExitEvent;
        qzWait(nullptr, 1, &exitEvent, nullptr, 0, kStopSlackMs);
        if (!posted(exitEvent)) {
            // Still leaving: its objects stay, and a later check tries again.
            store(&ctx->reconnecting, uint64_t{0});
            return false;
        }
    }
    sfConnThreadCleanup(ctx);
    uint8_t parms[64] = {};
    struct {
        QZEvent **slot;
        const QZChar *name;
    } events[4] = {{&ctx->connTimerEvent, U"ConnTimer"},
                   {&ctx->connEntryEvent, U"ConnEntry"},
                   {&ctx->connExitEvent, U"ConnExit"},
                   {&ctx->connTermEvent, U"ConnTerm"}};
    for (auto &e : events) {
        *e.slot = h->qzEventCreate(h, parms, g->jnlh, e.name);
        if (!*e.slot) {
            SF_HOP(g, LogLevel_Error, SF_E_EVENT_CREATE, e.name, int64_t{0});
            sfConnThreadCleanup(ctx);
            store(&ctx->reconnecting, uint64_t{0});
            return false;
        }
    }
    QZThread *t = h->qzThreadCreate(h, ConnThreadMain, ctx, ctx->connEntryEvent, ctx->connExitEvent, 0x80000000u,
                                    g->jnlh, U"Connection Retry");
    if (!t) {
        SF_LOG(g, LogLevel_Error, SF_E_RETRY_THREAD);
        sfConnThreadCleanup(ctx);
        store(&ctx->reconnecting, uint64_t{0});
        return false;
    }
    store(&ctx->connRetryThread, t);
    ctx->connEntryEvent->qzEventPost(ctx->connEntryEvent, 0);
    return true;
}

QZStatus connCheck(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    QZExtEdcm *ext = edcm(g);
    QZTSHandle *dbc = static_cast<QZTSHandle *>(load(&ctx->tsDbc));
    // A context that never connected has nothing to probe or re-make.
    if (!ext || !dbc || !load(&ctx->connString)) {
        logNamed(g, LogLevel_Error, SF_LINE, SF_E_NO_CONNECTION, ctx,
                 U"sfConnLogError: Error transcoding user context name to QZChar.");
        return SF_E_NO_CONNECTION;
    }
    QZStatus probed = probe(ext, dbc);
    if (QZTS_SUCCEEDED(probed)) return probed;
    uint64_t idle = 0;
    if (!__atomic_compare_exchange_n(&ctx->reconnecting, &idle, uint64_t{1}, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return probed;  // another reconnect is under way

    logNamed(g, LogLevel_Error, SF_LINE, SF_E_CONN_LOST, ctx,
             U"sfConnLogLost: Error transcoding user context name to QZChar.");
    __atomic_and_fetch(&ctx->connFlags, uint64_t{0}, __ATOMIC_ACQ_REL);
    int32_t attempts = __atomic_add_fetch(&ctx->connAttempts, 1, __ATOMIC_ACQ_REL);
    lockConn(ctx);
    QZStatus st = makeLocked(g, ctx, ctx->connString);
    unlockConn(ctx);
    if (st == QZ_OK) {
        logNamed(g, LogLevel_Info, SF_LINE, SF_I_CONN_REMADE, ctx,
                 U"sfConnLogInfo: Error transcoding user context name to QZChar.");
        store(&ctx->reconnecting, uint64_t{0});
        return QZ_OK;
    }
    logNamed(g, LogLevel_Error, SF_LINE, SF_E_RECONNECT_FAILED, ctx,
             U"sfConnLogRetry: Error transcoding user context name to QZChar.", attempts);
    startRetryThread(g, ctx);
    return SF_E_CONN_LOST;
}

struct SetRequest {
    SF_GCB *g;
    SF_USER_CONTEXT *ctx;
    const char *text;
};

uint64_t threadedSet(void *arg) {
    SetRequest *r = static_cast<SetRequest *>(arg);
    SF_GCB *g = r->g;
    SF_USER_CONTEXT *ctx = r->ctx;
    QZChar *converted = nullptr;
    QZStatus st = r->text ? chars2QZChars(g, r->text, &converted, g->Pool) : QZ_E_INVALID;
    if (st != QZ_OK || !converted) {
        SF_LOG_TEXT(g, LogLevel_Error, U"sfThreadedSetVX4Connection: Error transcoding connection string to QZChar.");
        if (converted) g->Pool->qzmRelease(g->Pool, converted);
        return static_cast<uint32_t>(st != QZ_OK ? st : QZ_E_INVALID);
    }
    // The old text stays until the new one has connected: a failed set
    // leaves the context with the text it had.
    lockConn(ctx);
    st = makeLocked(g, ctx, converted);
    QZChar *drop = converted;
    if (st == QZ_OK) {
        drop = ctx->connString;
        store(&ctx->connString, converted);
    }
    unlockConn(ctx);
    if (drop) g->Pool->qzmRelease(g->Pool, drop);
    return static_cast<uint32_t>(st);
}

// ---- entries: each holds a reference on the context while it runs ------------------------

QZStatus setConnection(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *text) {
    if (!ctx) return SF_E_NULL_CONTEXT;
    SFAtomics *held = sf::holdUserContext(g, ctx);
    if (!held) return SF_E_USER_UNKNOWN;
    SetRequest req{g, ctx, text};
    uint64_t result = 0;
    QZStatus st = g->qzPtr->qzRunOnQZThread(g->qzPtr, threadedSet, &req, &result) == QZ_OK
                      ? static_cast<QZStatus>(result)
                      : SF_E_HOP_FAILED;
    sf::releaseRecord(held);
    return st;
}

QZStatus makeConnection(SF_GCB *g, SF_USER_CONTEXT *ctx, const QZChar *text) {
    if (!ctx) return SF_E_NULL_CONTEXT;
    SFAtomics *held = sf::holdUserContext(g, ctx);
    if (!held) return SF_E_USER_UNKNOWN;
    lockConn(ctx);
    QZStatus st = makeLocked(g, ctx, text ? text : ctx->connString);
    unlockConn(ctx);
    sf::releaseRecord(held);
    return st;
}

QZStatus disconnectConnection(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!ctx) return SF_E_NULL_CONTEXT;
    SFAtomics *held = sf::holdUserContext(g, ctx);
    if (!held) return SF_E_USER_UNKNOWN;
    lockConn(ctx);
    QZStatus st = disconnectLocked(g, ctx);
    unlockConn(ctx);
    sf::releaseRecord(held);
    return st;
}

QZStatus setMaxRecompileCount(SF_GCB *g, int32_t count) {
    if (count < 0) {
        store(&g->vx4MaxRecompileCount, kDefaultRecompileCount);
        SF_HOP(g, LogLevel_Warn, SF_W_RECOMPILE_DEFAULT, int64_t{kDefaultRecompileCount});
        return SF_W_RECOMPILE_DEFAULT;
    }
    store(&g->vx4MaxRecompileCount, count);
    return QZ_OK;
}

QZStatus configureRetry(SF_GCB *g, int32_t count, int32_t interval) {
    QZStatus st = QZ_OK;
    if (count < 0) {
        count = kDefaultRetryCount;
        SF_HOP(g, LogLevel_Warn, SF_W_RETRY_COUNT_DEFAULT, int64_t{kDefaultRetryCount});
        st = SF_W_RETRY_COUNT_DEFAULT;
    }
    store(&g->dbConnRetryCount, count);
    if (interval < kMinRetryInterval) {
        SF_HOP(g, LogLevel_Warn, SF_W_RETRY_INTERVAL_LOW, int64_t{interval}, int64_t{kMinRetryInterval},
               int64_t{kMinRetryInterval});
        interval = kMinRetryInterval;
        st = SF_W_RETRY_INTERVAL_LOW;
    } else if (interval > kMaxRetryInterval) {
        SF_HOP(g, LogLevel_Warn, SF_W_RETRY_INTERVAL_HIGH, int64_t{interval}, int64_t{kMaxRetryInterval},
               int64_t{kMaxRetryInterval});
        interval = kMaxRetryInterval;
        st = SF_W_RETRY_INTERVAL_HIGH;
    }
    store(&g->dbConnRetryInterval, interval);
    return st;
}

}  // namespace

namespace sf {

bool stopConnRetry(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (ctx->connRetryThread && ctx->connTermEvent && ctx->connExitEvent) {
        ctx->connTermEvent->qzEventPost(ctx->connTermEvent, 0);
        QZEvent *exitEvent = ctx->connExitEvent;
        uint32_t bound = static_cast<uint32_t>(load(&g->dbConnRetryInterval)) * 1000u + kStopSlackMs;
        qzWait(nullptr, 1, &exitEvent, nullptr, 0, bound);
        if (!posted(exitEvent)) {
            logNamed(g, LogLevel_Error, SF_LINE, SF_E_RETRY_STUCK, ctx,
                     U"sfPrivateDeleteUserContext: Error transcoding user context name to QZChar.");
            return false;
        }
    }
    sfConnThreadCleanup(ctx);
    return true;
}

void closeContextConnection(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    lockConn(ctx);
    disconnectLocked(g, ctx);
    QZPool *pool = g->Pool;
    if (ctx->tsDbc) freeTsHandle(g, ctx->tsDbc);
    if (ctx->connString) pool->qzmRelease(pool, ctx->connString);
    if (ctx->tsEnv) freeTsHandle(g, ctx->tsEnv);
    ctx->tsDbc = nullptr;
    ctx->tsEnv = nullptr;
    ctx->connString = nullptr;
    store(&ctx->connFlags, uint64_t{0});
    unlockConn(ctx);
}

}  // namespace sf

extern "C" {

SF_EXPORT uint64_t ConnThreadMain(void *arg) {
    SF_USER_CONTEXT *ctx = static_cast<SF_USER_CONTEXT *>(arg);
    SF_GCB *g = ctx->gcb;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    for (;;) {
        QZEvent *events[2] = {ctx->connTimerEvent, ctx->connTermEvent};
        uint32_t intervalMs = static_cast<uint32_t>(load(&g->dbConnRetryInterval)) * 1000u;
        qzWait(self, 2, events, nullptr, 0, intervalMs);
        if (posted(ctx->connTermEvent)) break;
        // A posted wake-up asks for one attempt now; left posted it would end every wait.
        if (posted(ctx->connTimerEvent)) ctx->connTimerEvent->qzEventReset(ctx->connTimerEvent);
        // Connected meanwhile (a new connection text was set): nothing to re-make.
        if (load(&ctx->connFlags) & 1u) break;
        int32_t attempts = __atomic_add_fetch(&ctx->connAttempts, 1, __ATOMIC_ACQ_REL);
        lockConn(ctx);
        QZStatus st = makeLocked(g, ctx, ctx->connString);
        unlockConn(ctx);
        if (st == QZ_OK) {
            logNamed(g, LogLevel_Info, SF_LINE, SF_I_CONN_REMADE, ctx,
                     U"sfConnLogInfo: Error transcoding user context name to QZChar.");
            break;
        }
        logNamed(g, LogLevel_Error, SF_LINE, SF_E_RECONNECT_FAILED, ctx,
                 U"sfConnLogRetry: Error transcoding user context name to QZChar.", attempts);
    }
    // The last act: from here a lost connection may start a new thread.
    store(&ctx->reconnecting, uint64_t{0});
    if (self) self->qzThreadExit(self, 0);
    return 0;
}

SF_EXPORT void sfConnThreadCleanup(SF_USER_CONTEXT *ctx) {
    if (!ctx) return;
    if (ctx->connRetryThread) ctx->connRetryThread->qzThreadDestroy(ctx->connRetryThread);
    store(&ctx->connRetryThread, static_cast<QZThread *>(nullptr));
    QZEvent **events[4] = {&ctx->connEntryEvent, &ctx->connExitEvent, &ctx->connTimerEvent, &ctx->connTermEvent};
    for (QZEvent **e : events) {
        if (*e) (*e)->qzEventDestroy(*e);
        *e = nullptr;
    }
}

SF_EXPORT QZStatus sfConnCheck(SF_USER_CONTEXT *ctx) {
    if (!ctx) return SF_E_NULL_CONTEXT;
    // The context is read only once the records know it.
    SF_GCB *g = gcb;
    if (!g) return SF_E_USER_UNKNOWN;
    SFAtomics *held = sf::holdUserContext(g, ctx);
    if (!held) return SF_E_USER_UNKNOWN;
    QZStatus st = connCheck(g, ctx);
    sf::releaseRecord(held);
    return st;
}

SF_EXPORT QZStatus sfMakeVX4Connection(SF_GCB *g, SF_USER_CONTEXT *ctx, const QZChar *connString) {
    if (!g || !ctx) return SF_E_NULL_CONTEXT;
    return sf::hostCall(g, makeConnection, SF_E_SHUTTING_DOWN, g, ctx, connString);
}

SF_EXPORT QZStatus sfSetVX4Connection(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *connString) {
    if (!g || !ctx) return SF_E_NULL_CONTEXT;
    return sf::hostCall(g, setConnection, SF_E_SHUTTING_DOWN, g, ctx, connString);
}

SF_EXPORT QZStatus sfDisconnectVX4Conn(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g || !ctx) return SF_E_NULL_CONTEXT;
    return sf::hostCall(g, disconnectConnection, SF_E_SHUTTING_DOWN, g, ctx);
}

SF_EXPORT const QZChar *sfGetBlottedConnStr(void *handle) {
    QZTSHandle *h = static_cast<QZTSHandle *>(handle);
    if (!h || __atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != QZTS_HANDLE_MAGIC) return nullptr;
    return __atomic_load_n(&h->blottedConnStr, __ATOMIC_ACQUIRE);
}

SF_EXPORT QZStatus sfSetVX4MaxRecompileCount(SF_GCB *g, int32_t count) {
    if (!g) return SF_E_NULL_CONTEXT;
    return sf::hostCall(g, setMaxRecompileCount, SF_E_SHUTTING_DOWN, g, count);
}

SF_EXPORT QZStatus sfConfigureDbConnRetry(SF_GCB *g, int32_t count, int32_t interval) {
    if (!g) return SF_E_NULL_CONTEXT;
    return sf::hostCall(g, configureRetry, SF_E_SHUTTING_DOWN, g, count, interval);
}

}  // extern "C"
