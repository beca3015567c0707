// The garbage collector: the "Garbage Collector" thread, one pass over the
// bookkeeping tree, the teardown of user contexts, module contexts and
// revisions, the public revision delete and the deletion log helpers.
#include "core/sf_allocpolicy.h"
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "core/sf_lifetime.h"
#include "core/sf_roads.h"

#include <qzext_eaa.h>
#include <sf_repository.h>
#include <qzks_dates.h>
#include <qzks_prim.h>

#include <malloc.h>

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
    int64_t hits = 0;
    double sum = 0.0;
    sf::revisionTotals(rr, &hits, &sum);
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
    if (m->packageName) pool->qzmRelease(pool, m->packageName);
    if (m->journal) m->journal->Destroy(m->journal);
    for (int32_t i = 0; i < m->numCompileMessages && i < SF_MAX_COMPILE_MESSAGES; ++i)
        if (m->compileMessages[i]) pool->qzmRelease(pool, m->compileMessages[i]);
    callCleanup(&m->userExt);
    pool->qzmRelease(pool, m);
}

// Frees a module context whose record is unlinked and awaited: off its
// owner's list and name registry, then torn down.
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
    sf::unlockContexts();
    moduleTeardown(g, m);
}

// What one pass frees: records unlinked under the removals lock, freed with
// their objects once the readers are awaited. A module or revision keeps a
// reference on the record above it until it is gone, so that no other pass
// frees its user context or module meanwhile.
enum VictimKind { kUserContext, kModule, kRevision };
struct Victim {
    SFAtomics *record;
    SFAtomics *above;
    void *object;
    int32_t number;
    VictimKind kind;
};

// A growing list from the pool; released explicitly, as the pass runs under
// a recovery frame.
struct Victims {
    QZPool *pool;
    Victim *items;
    int32_t count;
    int32_t capacity;

    // Room for one more; false when the pool has none (the rest waits for
    // the next pass).
    bool room() {
        if (count < capacity) return true;
        int32_t grown = capacity ? capacity * 2 : 16;
        void *block = items ? pool->qzmRealloc(pool, items, sizeof(Victim) * static_cast<uint64_t>(grown), 0)
                            : pool->qzmAlloc(pool, sizeof(Victim) * static_cast<uint64_t>(grown), 0);
        if (!block) return false;
        items = static_cast<Victim *>(block);
        capacity = grown;
        return true;
    }
    void release() {
        if (items) pool->qzmRelease(pool, items);
        items = nullptr;
    }
};

// Takes record r off the list at head when there is room to remember it.
bool take(Victims &v, SFAtomics **head, SFAtomics *r, SFAtomics *above, void *object, int32_t number,
          VictimKind kind) {
    if (!v.room() || !sf::retireRecord(head, r)) return false;
    if (above) sf::keepRecord(above);
    v.items[v.count++] = Victim{r, above, object, number, kind};
    return true;
}

// Under the removals lock: every record whose object may be freed now is
// unlinked and listed; the tree cannot change but by pushes meanwhile.
void chooseVictims(SF_GCB *g, double now, Victims &v) {
    SFAtomics *r = load(&g->ctxAtomics);
    while (r) {
        SFAtomics *next = load(&r->next);
        SF_USER_CONTEXT *ctx = reinterpret_cast<SF_USER_CONTEXT *>(load(&r->key));
        if (sfCTXCanDelete(g, r, now)) {
            take(v, &g->ctxAtomics, r, nullptr, ctx, 0, kUserContext);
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
                take(v, &r->children, mr, r, m, 0, kModule);
            } else {
                SFAtomics *rr = load(&mr->children);
                while (rr) {
                    SFAtomics *rnext = load(&rr->next);
                    int32_t number = static_cast<int32_t>(load(&rr->key));
                    if (sfRevCanDelete(g, rr, now))
                        take(v, &mr->children, rr, mr, m, number, kRevision);
                    else if (sfLevelOn(g->logger, LogLevel_Debug))
                        logRevisionStats(g, m, rr);
                    rr = rnext;
                }
            }
            mr = mnext;
        }
        r = next;
    }
}

// After the readers are awaited: nothing reaches the victims any more.
void freeVictim(SF_GCB *g, const Victim &v) {
    const QZChar *userError = U"sfGarbageCollection: Error transcoding user context name to QZChar.";
    const QZChar *moduleError = U"sfGarbageCollection: Error transcoding module context name to QZChar.";
    switch (v.kind) {
    case kUserContext: {
        SF_USER_CONTEXT *ctx = static_cast<SF_USER_CONTEXT *>(v.object);
        logNamed(g, SF_LINE, SF_D_CTX_FREED, ctx->name, userError);
        sfPrivateDeleteUserContext(g, ctx);
        break;
    }
    case kModule: {
        SF_MODULE_CONTEXT *m = static_cast<SF_MODULE_CONTEXT *>(v.object);
        logNamed(g, SF_LINE, SF_D_MTX_FREED, m->name, moduleError);
        freeModule(g, m);
        break;
    }
    case kRevision: {
        SF_MODULE_CONTEXT *m = static_cast<SF_MODULE_CONTEXT *>(v.object);
        logNamed(g, SF_LINE, SF_D_REV_FREED, m->name, moduleError);
        sfPrivateDeleteRevision(g, m, v.number);
        break;
    }
    }
    sf::freeRecords(g, v.record);
    sf::releaseRecord(v.above);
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

// One pass under the guard; a kernel exception ends the pass. The final
// pass frees everything even where no frame can be pushed.
void guardedPass(SF_GCB *g, QZThread *self, double now, bool final) {
    auto pass = [g, now, final]() -> QZStatus {
        if (final)
            sfDeleteAllAtomics(g);
        else
            sfGarbageCollection(g, now);
        return QZ_OK;
    };
    bool excepted = false;
    QZStatus st = sf::guarded(
        sf::unwindGuard(self, g->cgJnl, U"Exception encountered during garbage collection.", SF_E_GC_EXCEPTION), pass,
        &excepted);
    if (st == SF_E_NO_RECOVERY && final) pass();
    if (excepted) SF_LOG(g, LogLevel_Error, SF_E_GC_EXCEPTION);
}
void releaseCopy(SF_GCB *g, char *copy) {
    if (copy) g->Pool->qzmRelease(g->Pool, copy);
}
}  // namespace

namespace sf {
bool userContextGone(SF_GCB *g, SF_USER_CONTEXT *ctx, uint32_t code, const char *label) {
    bool logging = g && sfLevelOn(g->logger, LogLevel_Debug);
    char *name = nullptr;
    uint8_t pending = pendingUserContext(g, ctx, logging ? &name : nullptr);
    if (pending == 0) return false;
    if (logging && label)
        logLabelled(g, label, name, code, pending, U"sfLogDeletingLblCTX: Error transcoding message to QZChar.");
    else if (logging)
        logWithName(g, code, name, pending == 255, nullptr, U"sfLogCTXDeleting: Error transcoding message to QZChar.",
                    0, 0);
    releaseCopy(g, name);
    return true;
}

bool moduleGone(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t code) {
    bool logging = g && sfLevelOn(g->logger, LogLevel_Debug);
    char *name = nullptr;
    uint8_t pending = pendingModule(g, m, logging ? &name : nullptr);
    if (pending == 0) return false;
    if (logging)
        logWithName(g, code, name, pending == 255, nullptr, U"sfLogMTXDeleting: Error transcoding message to QZChar.",
                    0, 0);
    releaseCopy(g, name);
    return true;
}

bool revisionGone(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, uint32_t code) {
    bool logging = g && sfLevelOn(g->logger, LogLevel_Debug);
    char *name = nullptr;
    bool moduleKnown = false;
    uint8_t pending = pendingRevision(g, m, revision, logging ? &name : nullptr, &moduleKnown);
    if (pending == 0) return false;
    if (logging) {
        int mode = (code == SF_E_REV_PENDING_SOURCE || code == SF_E_REV_PENDING_DICTIONARY) ? 2
                   : code == SF_E_REV_PENDING_CREATION_DT                                   ? 3
                                                                                            : 0;
        logWithName(g, code, name, !moduleKnown, nullptr, U"sfLogMTXRevDeleting: Error transcoding message to QZChar.",
                    mode, revision);
    }
    releaseCopy(g, name);
    return true;
}
}  // namespace sf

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
    Victims victims{g->Pool, nullptr, 0, 0};
    sf::lockRemovals();
    chooseVictims(g, now, victims);
    if (victims.count > 0) sf::awaitReaders();
    sf::unlockRemovals();
    for (int32_t i = 0; i < victims.count; ++i) freeVictim(g, victims.items[i]);
    victims.release();
    // What the freed revisions held goes back to the system, not only to the
    // allocator's free lists, so that a process that deletes what it
    // published shrinks again; but only once there is enough of it, as every
    // page handed back is faulted in again by the next publish's compile. The
    // same bound is the allocator's own trim threshold (sf_allocpolicy.h).
#ifdef __GLIBC__
    if (victims.count > 0 && mallinfo2().fordblks >= sf::kTrimAbove) malloc_trim(0);
#endif
}

SF_EXPORT void sfPrivateDeleteUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g || !ctx) return;
    sf::unlinkUserContext(g, ctx);
    QZPool *pool = g->Pool;

    // The context's database connection and its retry thread. A thread that
    // did not end in time still reads the context: the context is kept (and
    // logged), never freed under it.
    if (!sf::stopConnRetry(g, ctx)) return;
    sf::closeContextConnection(g, ctx);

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
    sfProgramCacheDestroy(static_cast<SFProgramCache *>(ctx->programRepository));
    ctx->programRepository = nullptr;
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

// Removes the repository entry of a VX4 module whose last revision is gone.
// The key is the module's package name, the name its publish saved the
// source under (the module's own name is only what the host calls it); a
// program without a package saved nothing.
static QZStatus removeRepositoryEntry(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    SF_USER_CONTEXT *ctx = m->owner;
    if (!ctx || !m->packageName || load(&m->numRevisions) != 0) return QZ_OK;
    QZLock *lock = load(&ctx->repoLock);
    if (!lock || !load(&ctx->programRepository)) return QZ_OK;
    QZChar *key = nullptr;
    QZStatus st = chars2QZChars(g, m->packageName, &key, g->Pool);
    if (st != QZ_OK) {
        SF_LOG_TEXT(g, LogLevel_Error, U"sfPrivateDeleteRevision: Error transcoding module context name to QZChar.");
        return st;
    }
    QZChar *ctxOwned = nullptr, *modOwned = nullptr;
    const QZChar *ctxName = U"<no display name>", *modName = U"<no display name>";
    bool logging = sfLevelOn(g->logger, LogLevel_Debug);
    if (logging) {
        const QZChar *failed = U"sfPrivateDeleteRevision: Error transcoding module context name to QZChar.";
        ctxName = sf::nameForLog(g, ctx->name, U"<no display name>", failed, &ctxOwned);
        modName = sf::nameForLog(g, m->name, U"<no display name>", failed, &modOwned);
        SF_LOG(g, LogLevel_Debug, SF_D_REPO_ENTRY_REMOVING, ctxName, modName, static_cast<int64_t>(revision));
    }
    if (lock->qzLockAcquire(lock, 1, 1) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_REPO_LOCK);
        st = SF_E_REPO_LOCK;
    } else {
        st = sfProgramCacheRemoveEntry(static_cast<SFProgramCache *>(ctx->programRepository), g, SF_PACKAGE_NAMESPACE,
                                       SF_PACKAGE_NAMESPACE_LENGTH, key, static_cast<int32_t>(skStrTLen(key)));
        lock->qzLockRelease(lock);
        if (logging)
            SF_LOG(g, LogLevel_Debug, SF_D_REPO_ENTRY_REMOVED, ctxName, modName, static_cast<int64_t>(revision));
    }
    sf::releaseName(g, ctxOwned);
    sf::releaseName(g, modOwned);
    g->Pool->qzmRelease(g->Pool, key);
    return st;
}

SF_EXPORT QZStatus sfPrivateDeleteRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    if (!m) return SF_E_MODULE_UNKNOWN;
    SF_REVISION *r = sf::unlinkRevision(m, revision);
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
    QZStatus st = sf::runRevisionTeardown(g, m, r);
    if (st == QZ_OK && m->language == SF_LANG_VX4) st = removeRepositoryEntry(g, m, revision);
    return st;
}

static QZStatus deleteRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    if (!g) return SF_E_MODULE_UNKNOWN;
    if (sf::revisionGone(g, m, static_cast<int32_t>(revision), SF_E_MTX_PENDING_DELETE_REV))
        return SF_E_MODULE_UNKNOWN;
    // Revision 0 is the newest linked revision, read once: a publish landing
    // meanwhile must not move the mark onto another revision.
    SF_REVISION *r = nullptr;
    int32_t number = 0;
    SFAtomics *held = sf::holdRevisionOf(g, m, static_cast<int32_t>(revision), true, &r, &number);
    if (!held) return SF_E_REVISION_UNKNOWN;
    sfRevSetDelPending(g, m, number);
    sf::releaseRevision(held, 0.0);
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
