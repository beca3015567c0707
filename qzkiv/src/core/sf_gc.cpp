// The garbage collector: the "Garbage Collector" thread, one pass over the
// bookkeeping tree, the teardown of user contexts, module contexts and
// revisions, the public revision delete and the deletion log helpers.
#include "core/sf_internal.h"
#include "core/sf_lifetime.h"

#include <qzext_eaa.h>
#include <qzks_dates.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace sf {
void unlinkUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx);
}  // namespace sf

namespace {
const char kSfSource[] = "qzsfGarbageCollection";

using sf::load;

// A pass message naming one object, built only when level 3 is on.
void logNamed(SF_GCB *g, const char *line, uint32_t code, const char *name, const QZChar *errorMessage) {
    if (!sfLevelOn(g->logger, LogLevel_Debug)) return;
    QZChar *owned = nullptr;
    const QZChar *text = sf::nameForLog(g, name, U"<no display name>", errorMessage, &owned);
    sfLogCode(g, LogLevel_Debug, line, kSfSource, code, text);
    sf::releaseName(g, owned);
}

// Statistics line of a live revision.
void logRevisionStats(SF_GCB *g, SF_MODULE_CONTEXT *m, SFAtomics *rr) {
    SF_USER_CONTEXT *ctx = m->owner;
    QZChar *ctxOwned = nullptr;
    QZChar *modOwned = nullptr;
    const QZChar *ctxName = U"<no display name>";
    const QZChar *modName = U"<no display name>";
    if (ctx && ctx->name && chars2QZChars(g, ctx->name, &ctxOwned, g->Pool) != QZ_OK) {
        SF_LOG_TEXT(g, LogLevel_Error, U"sfLogModuleStats: Error transcoding user context name to QZChar.");
        return;
    }
    if (m->name && chars2QZChars(g, m->name, &modOwned, g->Pool) != QZ_OK) {
        SF_LOG_TEXT(g, LogLevel_Error, U"sfLogModuleStats: Error transcoding module context name to QZChar.");
        sf::releaseName(g, ctxOwned);
        return;
    }
    if (ctxOwned) ctxName = ctxOwned;
    if (modOwned) modName = modOwned;
    int64_t hits = load(&rr->hitCount);
    double sum = sf::loadDouble(&rr->latencySum);
    double average = (hits > 0 && sum > 0) ? sum / static_cast<double>(hits) : 0.0;
    // Width 12, six decimals, leading blanks dropped.
    char digits[64];
    int n = std::snprintf(digits, sizeof digits, "%12.6f", average);
    QZChar latency[32];
    const QZChar *latencyText = U"<Unable to compute latency>";
    if (n > 0 && n < static_cast<int>(sizeof latency / sizeof latency[0])) {
        const char *p = digits;
        while (*p == ' ') ++p;
        size_t k = 0;
        for (; p[k]; ++k) latency[k] = static_cast<QZChar>(static_cast<unsigned char>(p[k]));
        latency[k] = 0;
        latencyText = latency;
    }
    SF_LOG(g, LogLevel_Debug, SF_D_REV_LATENCY, ctxName, modName,
           static_cast<int64_t>(static_cast<int32_t>(load(&rr->key))), latencyText, hits);
    sf::releaseName(g, ctxOwned);
    sf::releaseName(g, modOwned);
}

void callCleanup(SF_USER_EXT *ext) {
    if (ext->pfnCleanup) ext->pfnCleanup(ext);
}

// Frees a module context already unlinked from its owner and from the
// bookkeeping tree: its revisions, journal, messages and caller data.
void moduleTeardown(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    int32_t last = m->lastRevision;
    for (int32_t n = 1; n <= last; ++n) sfPrivateDeleteRevision(g, m, n);
    QZPool *pool = g->Pool;
    if (m->name) pool->qzmRelease(pool, m->name);
    if (m->journal) m->journal->Destroy(m->journal);
    for (int32_t i = 0; i < m->numCompileMessages && i < SF_MAX_COMPILE_MESSAGES; ++i)
        if (m->compileMessages[i]) pool->qzmRelease(pool, m->compileMessages[i]);
    callCleanup(&m->userExt);
    pool->qzmRelease(pool, m);
}

// Frees a module context whose bookkeeping record still exists: unlink,
// drop the records, then free, so a lookup never finds a freed module.
void freeModule(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    sf::lockContexts();
    SF_USER_CONTEXT *owner = m->owner;
    if (owner) {
        SF_MODULE_CONTEXT **link = &owner->modules;
        while (*link && *link != m) link = &(*link)->next;
        if (*link) {
            *link = m->next;
            owner->numModules--;
        }
        // Names registered for it must not lead a call between modules to
        // freed memory, or to whatever is made at the same address later.
        for (int32_t i = 0; owner->nameRegistry && i < owner->numRegEntries; ++i)
            if (owner->nameRegistry[i].module == m) owner->nameRegistry[i].module = nullptr;
    }
    sfDeleteMTXAtomics(g, m);
    sf::unlockContexts();
    moduleTeardown(g, m);
}

void freeUserContextWithRecord(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    sf::lockContexts();
    sfDeleteCTXAtomics(g, ctx);
    sf::unlockContexts();
    sfPrivateDeleteUserContext(g, ctx);
}

void logWithName(SF_GCB *g, uint32_t code, const char *name, bool notFound, const QZChar *label,
                 const QZChar *errorMessage, int mode, int64_t number) {
    if (!sfLevelOn(g->logger, LogLevel_Debug)) return;
    QZChar *owned = nullptr;
    const QZChar *text = U"<not found>";
    if (!notFound && name) {
        if (chars2QZChars(g, name, &owned, g->Pool) != QZ_OK || !owned) {
            SF_HOP_TEXT(g, LogLevel_Error, errorMessage);
            return;
        }
        text = owned;
    } else if (!notFound) {
        text = U"<no display name>";
    }
    switch (mode) {
    case 0: SF_HOP(g, LogLevel_Debug, code, text); break;
    case 1: SF_HOP(g, LogLevel_Debug, code, label, text); break;
    case 2: SF_HOP(g, LogLevel_Debug, code, text, number); break;
    case 3: SF_HOP(g, LogLevel_Debug, code, number, text); break;
    default: SF_HOP(g, LogLevel_Debug, code); break;
    }
    sf::releaseName(g, owned);
}

void logLabelled(SF_GCB *g, const char *label, const char *name, uint32_t code, uint8_t pending,
                 const QZChar *errorMessage) {
    if (!sfLevelOn(g->logger, LogLevel_Debug)) return;
    QZChar *labelOwned = nullptr;
    const QZChar *labelText = U"<not found>";
    if (label) {
        if (chars2QZChars(g, label, &labelOwned, g->Pool) != QZ_OK || !labelOwned) {
            SF_HOP_TEXT(g, LogLevel_Error, errorMessage);
            return;
        }
        labelText = labelOwned;
    }
    logWithName(g, code, name, pending == 255, labelText, errorMessage, 1, 0);
    sf::releaseName(g, labelOwned);
}

// One pass under a recovery frame; a kernel exception ends the pass.
void guardedPass(SF_GCB *g, QZThread *self, double now, bool final) {
    SF_RECOVERY_BLOCK block = sfRecoveryImage;
    sigjmp_buf resume;
    block.resumePoint = &resume;
    void *token = self->qzThreadPushHandler(self, sfExceptionHandler, &block, g->cgJnl);
    if (!token) {
        if (final) sfDeleteAllAtomics(g);
        return;
    }
    if (sigsetjmp(resume, 1) == 0) {
        if (final)
            sfDeleteAllAtomics(g);
        else
            sfGarbageCollection(g, now);
        self->qzThreadPopHandler(self, token);
        return;
    }
    sfJournalException(g->cgJnl, U"Exception encountered during garbage collection.", block);
    self->qzThreadPopHandler(self, token);
    SF_LOG(g, LogLevel_Error, SF_E_GC_EXCEPTION);
}
}  // namespace

extern "C" {

SF_EXPORT uint64_t GCThreadMain(void *arg) {
    SF_GCB *g = static_cast<SF_GCB *>(arg);
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    for (;;) {
        QZEvent *events[2] = {g->gcTimerEvent, g->gcTermEvent};
        qzWait(self, 2, events, nullptr, 0, g->gcIntervalSeconds * 1000u);
        QZStatus posted = 0;
        if (g->gcTermEvent->qzEventTest(g->gcTermEvent, &posted)) {
            // The final step frees every user context; it runs guarded too, as
            // it calls the callers' cleanup functions.
            guardedPass(g, self, 0, true);
            self->qzThreadExit(self, 0);
            return 0;
        }
        // A posted wake-up asks for one pass: left posted, the manual-reset
        // event would end every later wait at once and the thread would spin.
        if (g->gcTimerEvent->qzEventTest(g->gcTimerEvent, &posted)) g->gcTimerEvent->qzEventReset(g->gcTimerEvent);
        guardedPass(g, self, qzzdttme(), false);
    }
}

SF_EXPORT void sfGarbageCollection(SF_GCB *g, double now) {
    if (!g) return;
    SF_LOG(g, LogLevel_Debug, SF_D_GC_PASS);
    SFAtomics *r = load(&g->ctxAtomics);
    while (r) {
        SFAtomics *next = load(&r->next);
        SF_USER_CONTEXT *ctx = reinterpret_cast<SF_USER_CONTEXT *>(load(&r->key));
        if (sfCTXCanDelete(g, r, now)) {
            logNamed(g, SF_LINE, SF_D_CTX_FREED, ctx->name,
                     U"sfGarbageCollection: Error transcoding user context name to QZChar.");
            freeUserContextWithRecord(g, ctx);
            r = next;
            continue;
        }
        SFAtomics *mr = load(&r->children);
        while (mr) {
            SFAtomics *mnext = load(&mr->next);
            SF_MODULE_CONTEXT *m = reinterpret_cast<SF_MODULE_CONTEXT *>(load(&mr->key));
            logNamed(g, SF_LINE, SF_D_EXAMINING_MTX, m->name,
                     U"sfGarbageCollection: Error transcoding module context name to QZChar.");
            if (sfMTXCanDelete(g, mr, now)) {
                logNamed(g, SF_LINE, SF_D_MTX_FREED, m->name,
                         U"sfGarbageCollection: Error transcoding module context name to QZChar.");
                freeModule(g, m);
            } else {
                SFAtomics *rr = load(&mr->children);
                while (rr) {
                    SFAtomics *rnext = load(&rr->next);
                    int32_t number = static_cast<int32_t>(load(&rr->key));
                    if (sfRevCanDelete(g, rr, now)) {
                        logNamed(g, SF_LINE, SF_D_REV_FREED, m->name,
                                 U"sfGarbageCollection: Error transcoding module context name to QZChar.");
                        sfDeleteRevAtomics(g, m, number);
                        sfPrivateDeleteRevision(g, m, number);
                    } else if (sfLevelOn(g->logger, LogLevel_Debug)) {
                        logRevisionStats(g, m, rr);
                    }
                    rr = rnext;
                }
            }
            mr = mnext;
        }
        r = next;
    }
}

SF_EXPORT void sfPrivateDeleteUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g || !ctx) return;
    sf::unlinkUserContext(g, ctx);
    QZPool *pool = g->Pool;

    // The context's database connection and its retry thread.
    if (ctx->connRetryThread && ctx->connTermEvent && ctx->connExitEvent) {
        ctx->connTermEvent->qzEventPost(ctx->connTermEvent, 0);
        QZEvent *exitEvent = ctx->connExitEvent;
        qzWait(nullptr, 1, &exitEvent, nullptr, 0, 0);
    }
    if (ctx->tsDbc) sf::freeTsHandle(g, ctx->tsDbc);
    if (ctx->connString) pool->qzmRelease(pool, ctx->connString);
    if (ctx->tsEnv) sf::freeTsHandle(g, ctx->tsEnv);
    ctx->tsDbc = nullptr;
    ctx->tsEnv = nullptr;
    ctx->connString = nullptr;
    ctx->connFlags = 0;
    if (ctx->connRetryThread) ctx->connRetryThread->qzThreadDestroy(ctx->connRetryThread);
    QZEvent *events[4] = {ctx->connEntryEvent, ctx->connExitEvent, ctx->connTimerEvent, ctx->connTermEvent};
    for (QZEvent *e : events)
        if (e) e->qzEventDestroy(e);
    ctx->connRetryThread = nullptr;
    ctx->connEntryEvent = ctx->connExitEvent = ctx->connTimerEvent = ctx->connTermEvent = nullptr;

    // Its module contexts: taken off the context at once, then torn down.
    sf::lockContexts();
    SF_MODULE_CONTEXT *m = ctx->modules;
    ctx->modules = nullptr;
    ctx->numModules = 0;
    sf::unlockContexts();
    while (m) {
        SF_MODULE_CONTEXT *next = m->next;
        moduleTeardown(g, m);
        m = next;
    }
    callCleanup(&ctx->userExt);

    if (ctx->repoLock) {
        logNamed(g, SF_LINE, SF_D_REPO_DESTROYED, ctx->name,
                 U"sfPrivateDeleteUserContext: Error transcoding user context name to QZChar.");
        ctx->repoLock->qzLockDestroy(ctx->repoLock);
    }
    if (ctx->packageHash) {
        QZEaaHash *hash = static_cast<QZEaaHash *>(ctx->packageHash);
        hash->qzeaaDestroy(hash);
    }
    if (ctx->nameRegistry) {
        for (int32_t i = 0; i < ctx->regCapacity; ++i)
            if (ctx->nameRegistry[i].name) pool->qzmRelease(pool, ctx->nameRegistry[i].name);
        pool->qzmRelease(pool, ctx->nameRegistry);
    }
    if (ctx->pTimeZoneMap) {
        sfGenericContainerDeleteClear(ctx->pTimeZoneMap);
        pool->qzmRelease(pool, ctx->pTimeZoneMap);
    }
    if (ctx->name) pool->qzmRelease(pool, ctx->name);
    pool->qzmRelease(pool, ctx);
}

SF_EXPORT QZStatus sfPrivateDeleteRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    if (!m) return SF_E_MODULE_UNKNOWN;
    sf::lockContexts();
    SF_REVISION **link = &m->revisions;
    while (*link && (*link)->number != revision) link = &(*link)->next;
    SF_REVISION *r = *link;
    if (r) {
        *link = r->next;
        m->numRevisions--;
    }
    sf::unlockContexts();
    if (!r) return SF_E_REVISION_UNKNOWN;

    QZPool *pool = g->Pool;
    if (r->publishTag) pool->qzmRelease(pool, r->publishTag);
    if (r->source) pool->qzmRelease(pool, r->source);
    SF_METHOD *methods = r->dictionary.methods;
    if (methods) {
        for (int32_t i = 0; i < r->dictionary.numMethods; ++i) {
            SF_METHOD *method = &methods[i];
            if (method->args) {
                int32_t count = method->numInputs + method->numOutputs;
                for (int32_t k = 0; k < count; ++k)
                    if (method->args[k].name) pool->qzmRelease(pool, method->args[k].name);
                pool->qzmRelease(pool, method->args);
            }
            if (method->name) pool->qzmRelease(pool, method->name);
        }
        pool->qzmRelease(pool, methods);
    }
    r->publishTag = nullptr;
    r->source = nullptr;
    r->dictionary.methods = nullptr;
    r->dictionary.numMethods = 0;
    return sf::runRevisionTeardown(g, m, r);
}

static QZStatus deleteRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    if (!g) return SF_E_MODULE_UNKNOWN;
    int32_t number = static_cast<int32_t>(revision);
    // Revision 0 is read as one number throughout: a publish landing between
    // the reference and its release must not move the release, or the mark,
    // onto another revision.
    if (number == 0 && m && sfMTXIsDelPending(g, m) == 0) number = load(&m->lastRevision);
    uint8_t pending = sfRevIsDelPending(g, m, number);
    if (pending) {
        uint8_t modulePending = sfMTXIsDelPending(g, m);
        sfLogMTXDeleting(g, m, SF_E_MTX_PENDING_DELETE_REV, modulePending == 255 ? 255 : pending);
        return SF_E_MODULE_UNKNOWN;
    }
    if (sfRevIncRefCount(g, m, number) < 0) return SF_E_REVISION_UNKNOWN;
    sfRevSetDelPending(g, m, number);
    sfRevDecRefCount(g, m, number, 0.0);
    return QZ_OK;
}

// ---- exported entries: each runs under a claim on the live service ----------
SF_EXPORT QZStatus sfDeleteRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    return sf::hostCall(g, deleteRevision, SF_E_SHUTTING_DOWN, g, m, revision);
}

SF_EXPORT QZStatus sfcxxDeleteRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    return sfDeleteRevision(g, m, revision);
}

SF_EXPORT void sfLogCTXDeleting(SF_GCB *g, SF_USER_CONTEXT *ctx, uint32_t code, uint8_t pending) {
    if (!g) return;
    bool notFound = pending == 255 || !ctx;
    logWithName(g, code, notFound ? nullptr : ctx->name, notFound, nullptr,
                U"sfLogCTXDeleting: Error transcoding message to QZChar.", 0, 0);
}

SF_EXPORT void sfLogMTXDeleting(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t code, uint8_t pending) {
    if (!g) return;
    bool notFound = pending == 255 || !m;
    logWithName(g, code, notFound ? nullptr : m->name, notFound, nullptr,
                U"sfLogMTXDeleting: Error transcoding message to QZChar.", 0, 0);
}

SF_EXPORT void sfLogMTXRevDeleting(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, uint32_t code,
                                   uint8_t pending) {
    if (!g) return;
    bool notFound = pending == 255 || !m;
    int mode = (code == SF_E_REV_PENDING_SOURCE || code == SF_E_REV_PENDING_DICTIONARY) ? 2 : code == SF_E_REV_PENDING_CREATION_DT ? 3 : 4;
    logWithName(g, code, notFound ? nullptr : m->name, notFound, nullptr,
                U"sfLogMTXRevDeleting: Error transcoding message to QZChar.", mode, revision);
}

SF_EXPORT void sfLogDeletingLblCTX(SF_GCB *g, const char *label, SF_USER_CONTEXT *ctx, uint32_t code,
                                   uint8_t pending) {
    if (!g) return;
    bool notFound = pending == 255 || !ctx;
    logLabelled(g, label, notFound ? nullptr : ctx->name, code, notFound ? 255 : pending,
                U"sfLogDeletingLblCTX: Error transcoding message to QZChar.");
}

SF_EXPORT void sfLogDeletingLblMTX(SF_GCB *g, const char *label, SF_MODULE_CONTEXT *m, uint32_t code,
                                   uint8_t pending) {
    if (!g) return;
    bool notFound = pending == 255 || !m;
    logLabelled(g, label, notFound ? nullptr : m->name, code, notFound ? 255 : pending,
                U"sfLogDeletingLblMTX: Error transcoding message to QZChar.");
}

}  // extern "C"
