// User and module contexts: creation, lookups, getters, the name registry
// and the public deletes, which only mark (the collector frees).
#include "core/sf_internal.h"
#include "core/sf_lifetime.h"

#include <qzks_dates.h>
#include <qzks_uuid.h>

#include <strings.h>
#include <cstring>

namespace {
// Creates user contexts and the modules under them, finds them, reads their fields and marks them
// for deletion. A context is kept in two places: a struct in a linked list guarded by the contexts
// lock, and an SFAtomics record that name lookups walk without that lock, inside a read section.
// Creation fills the struct, links it and then adds the record; a failure undoes these steps
// before the memory goes back to the pool. Most of the work sits in static functions, which the
// exported entries run through sf::hostCall, and the sfcxx wrappers only forward to those entries.
const char kSfSource[] = "qzsf";

using sf::load;

// The copy's terminator comes from QZ_ALLOC_ZERO, not from the memcpy: "abc" takes 4 zeroed bytes
// and 3 are copied. The name must not be null. The caller owns the copy and releases it to the
// same pool; null means the pool had no room.
char *copyName(QZPool *pool, const char *name) {
    size_t n = std::strlen(name);
    char *copy = static_cast<char *>(pool->qzmAlloc(pool, n + 1, QZ_ALLOC_ZERO));
    if (copy) std::memcpy(copy, name, n);
    return copy;
}

bool shuttingDown(SF_GCB *g) { return load(&g->shuttingDown) != 0; }

// Unlinks a user context from the handle's list; the caller holds the lock.
void unlinkUserContextLocked(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    // link points at the pointer that leads to the current entry, so removing the head needs no
    // case of its own. A context that is not in the list leaves link at the final null and nothing
    // changes.
    SF_USER_CONTEXT **link = &g->userContexts;
    while (*link && *link != ctx) link = &(*link)->next;
    if (*link) *link = ctx->next;
}

// Unlinks a module context from its owner; the caller holds the lock.
void unlinkModuleLocked(SF_MODULE_CONTEXT *m) {
    SF_USER_CONTEXT *owner = m->owner;
    if (!owner) return;
    SF_MODULE_CONTEXT **link = &owner->modules;
    while (*link && *link != m) link = &(*link)->next;
    // The count drops only when the module was really found, so a second unlink cannot take
    // numModules below the length of the list.
    if (*link) {
        *link = m->next;
        owner->numModules--;
    }
}

// Walks the module records of one user-context record for a name; the
// caller is inside a read section, so no module found here is freed.
SFAtomics *findModuleRecordByName(SFAtomics *ctxRecord, const char *name) {
    // The match is exact in case, while newModuleContext refuses duplicates without regard to
    // case: with "Trade" present, "TRADE" cannot be created, yet a lookup of "TRADE" does not find
    // "Trade". The record comes back even when it is marked for deletion, so callers test
    // delPending themselves.
    for (SFAtomics *r = load(&ctxRecord->children); r; r = load(&r->next)) {
        // The record's key is the module's address held as an integer; a key of 0 gives a null
        // module and is passed over.
        SF_MODULE_CONTEXT *m = reinterpret_cast<SF_MODULE_CONTEXT *>(load(&r->key));
        if (m && m->name && std::strcmp(m->name, name) == 0) return r;
    }
    return nullptr;
}

// Takes a half-built module too: the struct was allocated zeroed, so a part not yet made is null
// and is skipped. It does not unlink, so the module must be out of its owner's list before this
// runs.
void discardModule(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (m->journal) m->journal->Destroy(m->journal);
    if (m->name) g->Pool->qzmRelease(g->Pool, m->name);
    g->Pool->qzmRelease(g->Pool, m);
}
}  // namespace

extern "C" {

// text has room for the 36 characters of a UUID's usual form and none for a terminator, so it must
// not be read as a terminated string. It is filled only when the generation succeeded.
SF_EXPORT QZStatus newUuid(SF_GCB *g, uint8_t uuid[16], QZChar text[36]) {
    QZStatus st = g->qzPtr->qzUuidGenerate(g->qzPtr, uuid);
    if (st == QZ_OK) qzUuidToStr(uuid, text);
    return st;
}

static SF_USER_CONTEXT *newUserContext(SF_GCB *g, const char *name) {
    if (!g || shuttingDown(g)) return nullptr;
    QZPool *pool = g->Pool;
    SF_USER_CONTEXT *ctx = static_cast<SF_USER_CONTEXT *>(pool->qzmAlloc(pool, sizeof(SF_USER_CONTEXT), QZ_ALLOC_ZERO));
    if (!ctx) return nullptr;
    // Nothing but the struct exists yet, so this failure returns at once instead of going through
    // the common cleanup below.
    if (newUuid(g, ctx->uuid, ctx->uuidText) != QZ_OK) {
        pool->qzmRelease(pool, ctx);
        return nullptr;
    }
    ctx->creationDT = qzzdtgmt(nullptr);
    // Stored through the atomic helper because newModuleContext changes this time later, possibly
    // from another thread; creationDT is set once, before the context is linked.
    sf::storeDouble(&ctx->lastModifiedDT, ctx->creationDT);
    ctx->gcb = g;
    // Once ok turns false each later step is skipped, and the block at the end frees whatever had
    // been made by then.
    bool ok = true;
    if (name && !(ctx->name = copyName(pool, name))) ok = false;
    if (ok) {
        ctx->nameRegistry = static_cast<SF_NAME_REG_ENTRY *>(
            pool->qzmAlloc(pool, 32 * sizeof(SF_NAME_REG_ENTRY), QZ_ALLOC_ZERO));
        ctx->regCapacity = ctx->nameRegistry ? 32 : 0;
        ok = ctx->nameRegistry != nullptr;
    }
    if (ok) {
        ctx->pTimeZoneMap =
            static_cast<SFEGenericContainer *>(pool->qzmAlloc(pool, sizeof(SFEGenericContainer), QZ_ALLOC_ZERO));
        ok = ctx->pTimeZoneMap != nullptr;
        if (ok) sfTimeZoneMapInit(pool, ctx->pTimeZoneMap);
    }
    if (ok) {
        // The context is linked only when its name, registry and time zone map are in place, so a
        // walker of the list never meets one without them.
        sf::lockContexts();
        ctx->next = g->userContexts;
        g->userContexts = ctx;
        sf::unlockContexts();
        if (sfAddCTXAtomics(g, ctx) != QZ_OK) {
            // Undone in reverse: the record goes first, then the list entry, and only then may the
            // cleanup below free the struct, since either one could still lead a reader to it.
            sfDeleteCTXAtomics(g, ctx);
            sf::lockContexts();
            unlinkUserContextLocked(g, ctx);
            sf::unlockContexts();
            ok = false;
        }
    }
    if (!ok) {
        if (ctx->pTimeZoneMap) pool->qzmRelease(pool, ctx->pTimeZoneMap);
        if (ctx->nameRegistry) pool->qzmRelease(pool, ctx->nameRegistry);
        if (ctx->name) pool->qzmRelease(pool, ctx->name);
        pool->qzmRelease(pool, ctx);
        return nullptr;
    }
    ctx->tsEnv = nullptr;
    ctx->tsDbc = nullptr;
    ctx->connFlags = 0;
    ctx->reconnecting = 0;
    return ctx;
}

// Sets the mark only when userContextGone answers false, and frees nothing here, so pointers held
// by running calls are not cut off by the delete itself.
static void deleteUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g) return;
    if (!sf::userContextGone(g, ctx, SF_E_CTX_ALREADY_PENDING)) sfCTXSetDelPending(g, ctx);
}

// Compares addresses only and never reads through ctx, so a pointer to a context already freed can
// be asked about. The delete mark is not looked at: a marked context still in the list gives
// QZ_OK. A null ctx gives SF_E_USER_UNKNOWN.
static QZStatus validateUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g) return SF_E_USER_UNKNOWN;
    if (shuttingDown(g)) return SF_E_SHUTTING_DOWN;
    QZStatus st = SF_E_USER_UNKNOWN;
    sf::lockContexts();
    for (SF_USER_CONTEXT *c = g->userContexts; c; c = c->next)
        if (c == ctx) {
            st = QZ_OK;
            break;
        }
    sf::unlockContexts();
    return st;
}

static int64_t getUserContextCreationDT(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (sf::userContextGone(g, ctx, SF_E_CTX_PENDING_CREATION_DT)) return 0;
    // The cast drops the fraction of the date value; 0 is the answer for a context that is gone.
    return static_cast<int64_t>(ctx->creationDT);
}

static int64_t getUserContextLastModifiedDT(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (sf::userContextGone(g, ctx, SF_E_CTX_PENDING_MODIFIED_DT)) return 0;
    return static_cast<int64_t>(sf::loadDouble(&ctx->lastModifiedDT));
}

// Finds the caller's context by matching the running kernel thread against the worker table, so it
// answers only on a worker's own thread.
static SF_USER_CONTEXT *getCurrentCTX(SF_GCB *g) {
    if (!g) return nullptr;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (self) {
        for (int32_t i = 0; i < g->workerCount; ++i) {
            if (g->workers[i].thread == self) {
                SF_ENV_INT *env = g->workers[i].env;
                if (env && env->userCtx) return env->userCtx;
                // A worker without an environment or user context ends the search as well, and is
                // logged and answered like a thread that is no worker.
                break;
            }
        }
    }
    SF_LOG(g, LogLevel_Error, SF_E_NOT_A_WORKER);
    return nullptr;
}

// Builds the module unlinked, links it under the lock together with the duplicate test, then adds
// its record. Exits before the module exists go to done; later failures go to fail, which undoes
// the link if there is one and falls through to done.
static SF_MODULE_CONTEXT *newModuleContext(SF_GCB *g, SF_USER_CONTEXT *ctx, int32_t language, const char *name,
                                           int32_t internalUseOnly) {
    if (!g) return nullptr;
    if (sf::userContextGone(g, ctx, SF_E_CTX_PENDING_NEW_MODULE, name)) return nullptr;
    // The reference keeps the user context until the module is linked.
    SFAtomics *held = sf::holdUserContext(g, ctx);
    if (!held) return nullptr;

    // Declared up here because a goto may not jump forward over an initialisation in the same
    // scope.
    SF_MODULE_CONTEXT *result = nullptr;
    QZPool *pool = g->Pool;
    SF_MODULE_CONTEXT *m = nullptr;
    QZChar *qzName = nullptr;
    bool duplicate = false;
    bool linked = false;

    if (language == SF_LANG_PYTHON && !g->pythonExt) {
        SF_HOP(g, LogLevel_Error, SF_E_NO_PYTHON);
        // Goes to done, not fail: m is still null here and discardModule reads through it.
        goto done;
    }
    if (language != SF_LANG_VX4 && language != SF_LANG_C && language != SF_LANG_PYTHON) goto done;

    m = static_cast<SF_MODULE_CONTEXT *>(pool->qzmAlloc(pool, sizeof(SF_MODULE_CONTEXT), QZ_ALLOC_ZERO));
    if (!m) goto done;
    m->owner = ctx;
    m->language = language;
    // Only the lowest bit counts: 3 is stored as 1, and 2 as 0.
    m->internalUseOnly = static_cast<uint8_t>(internalUseOnly & 1);
    if (newUuid(g, m->uuid, m->uuidText) != QZ_OK) goto fail;
    if (name && !(m->name = copyName(pool, name))) goto fail;
    m->creationDT = qzzdtgmt(nullptr);
    sf::storeDouble(&m->lastModifiedDT, m->creationDT);
    // A new module counts as a change to its user context; the reference in held keeps ctx valid
    // for this store.
    sf::storeDouble(&ctx->lastModifiedDT, m->creationDT);
    {
        // A name that cannot be transcoded does not stop the creation: the journal is then made
        // with an empty name, while the module keeps its own char copy.
        if (name && chars2QZChars(g, name, &qzName, pool) != QZ_OK) qzName = nullptr;
        QZJnlParms parms{};
        parms.attributes = 0x30000;
        parms.pool = pool;
        m->journal = g->qzPtr->qzJnlCreate(g->qzPtr, &parms, 0,
                                           qzName ? qzName : U"");
        if (!m->journal) {
            SF_HOP(g, LogLevel_Error, SF_E_KERNEL_OP, U"sfNewModuleContext", U"qzJnlCreate");
            goto fail;
        }
        // From here on the journal exists, and discardModule destroys it on every failing path.
        if (m->journal->Tee(m->journal, g->cgJnl, 0) != QZ_OK) {
            SF_HOP(g, LogLevel_Error, SF_E_KERNEL_OP, U"sfNewModuleContext", U"qzlTee");
            goto fail;
        }
    }

    // The duplicate test and the link are one step, so two callers cannot
    // both create the same name.
    sf::lockContexts();
    // Unnamed modules skip the test, so a user context may hold several of them.
    if (m->name) {
        for (SF_MODULE_CONTEXT *o = ctx->modules; o; o = o->next) {
            // Modules marked for deletion do not count, so a name can be used again while the old
            // module still waits to be freed.
            if (o->name && strcasecmp(o->name, m->name) == 0 && sfMTXIsDelPending(g, o) == 0) {
                duplicate = true;
                break;
            }
        }
    }
    if (!duplicate) {
        m->next = ctx->modules;
        ctx->modules = m;
        ctx->numModules++;
        linked = true;
    }
    sf::unlockContexts();
    if (duplicate) {
        SF_HOP(g, LogLevel_Error, SF_E_DUPLICATE_MODULE, qzName ? qzName : U"<transcoding error>");
        goto fail;
    }
    // Runs after the lock is released. Until it succeeds the module is in its owner's list, but
    // name lookups, which walk the records, do not find it.
    if (sfAddMTXAtomics(g, ctx, m) != QZ_OK) {
        sfDeleteMTXAtomics(g, m);
        goto fail;
    }
    result = m;
    goto done;

// linked tells whether the module reached the owner's list. A duplicate arrives with it false, so
// the list is left alone.
fail:
    if (linked) {
        sf::lockContexts();
        unlinkModuleLocked(m);
        sf::unlockContexts();
    }
    discardModule(g, m);
// Success and failure both end here. The reference on the user context goes last, because
// unlinking above still reaches the owner through the module.
done:
    if (qzName) pool->qzmRelease(pool, qzName);
    sf::releaseRecord(held);
    return result;
}

static QZStatus deleteModuleContext(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (!g) return SF_E_MODULE_UNKNOWN;
    QZStatus st = sfMTXSetDelPending(g, m);
    // An unknown module is the only result passed on as an error; other answers from the marking,
    // whatever they say, end in QZ_OK.
    if (st == SF_E_MODULE_UNKNOWN) return st;
    // The count is a snapshot that other threads may change at once; it only decides whether the
    // debug line is written.
    int32_t count = sfMTXGetRefCount(g, m);
    if (count >= 1 && sfLevelOn(g->logger, LogLevel_Debug)) {
        // Marked, the module may be freed at any moment once its last
        // reference goes: its name is copied while its record keeps it.
        char *name = nullptr;
        sf::pendingModule(g, m, &name);
        QZChar *owned = nullptr;
        const QZChar *text = sf::nameForLog(g, name, U"<unnamed>", nullptr, &owned);
        // A name without a converted text means the transcoding failed. A module with no name also
        // has no owned text, but logs as "<unnamed>" and takes the other branch.
        if (name && !owned)
            SF_HOP_TEXT(g, LogLevel_Error, U"sfDeleteModuleContext: Error transcoding module context name to QZChar.");
        else
            SF_HOP(g, LogLevel_Debug, SF_D_MTX_STILL_HELD, text, static_cast<int64_t>(count));
        sf::releaseName(g, owned);
        if (name) g->Pool->qzmRelease(g->Pool, name);
    }
    return QZ_OK;
}

// Walks the records inside a read section instead of taking the lock. The module comes back
// without a reference taken for the caller.
static SF_MODULE_CONTEXT *getModuleContext(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *name) {
    if (!g || !ctx || !name) return nullptr;
    SF_MODULE_CONTEXT *m = nullptr;
    uint32_t ticket = sf::enterRecords();
    for (SFAtomics *c = load(&g->ctxAtomics); c; c = load(&c->next)) {
        // The address is compared with the key and ctx itself is never read, so an unknown context
        // simply matches nothing.
        if (load(&c->key) != reinterpret_cast<uint64_t>(ctx)) continue;
        SFAtomics *r = findModuleRecordByName(c, name);
        if (r && load(&r->delPending) == 0) m = reinterpret_cast<SF_MODULE_CONTEXT *>(load(&r->key));
        // The context's record has been found, so the walk stops whether or not it has the module;
        // a marked module leaves the answer null.
        break;
    }
    sf::leaveRecords(ticket);
    return m;
}

// Searches the modules of all user contexts. The first context holding a record of that name
// decides: if that record is marked the answer is null. Which of two equal names wins depends on
// the order of the records.
static SF_MODULE_CONTEXT *findMTXByDisplayName(SF_GCB *g, const char *name) {
    if (!g || !name) return nullptr;
    SF_MODULE_CONTEXT *m = nullptr;
    uint32_t ticket = sf::enterRecords();
    for (SFAtomics *c = load(&g->ctxAtomics); c; c = load(&c->next)) {
        if (SFAtomics *r = findModuleRecordByName(c, name)) {
            if (load(&r->delPending) == 0) m = reinterpret_cast<SF_MODULE_CONTEXT *>(load(&r->key));
            break;
        }
    }
    sf::leaveRecords(ticket);
    return m;
}

static const char *getModuleContextDisplayName(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_NAME)) return nullptr;
    // This is the module's own string, not a copy: the caller must not free it or keep it beyond
    // the module's life.
    return m->name;
}

static int32_t getLanguage(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    // The error code shares the return type with the language values, so a caller must test for it
    // before using the answer as a language.
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_LANGUAGE)) return static_cast<int32_t>(SF_E_MODULE_UNKNOWN);
    return m->language;
}

static int32_t getHighestRevision(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_HIGHEST)) return 0;
    return sf::newestRevisionNumber(m);
}

// Three answers are possible: 1, 0, or an error code for a module that is gone. Testing for
// nonzero alone would take the error for a yes.
static int32_t isInternalUseOnly(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_INTERNAL)) return static_cast<int32_t>(SF_E_MODULE_UNKNOWN);
    return m->internalUseOnly ? 1 : 0;
}

static int64_t getModuleContextCreationDT(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_CREATION_DT)) return 0;
    return static_cast<int64_t>(m->creationDT);
}

static int64_t getModuleContextLastModifiedDT(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_MODIFIED_DT)) return 0;
    return static_cast<int64_t>(sf::loadDouble(&m->lastModifiedDT));
}

// Has no service argument, so it reads the global one; with no service set the pointers are still
// stored. They are kept as given, and earlier values are overwritten without being released.
SF_EXPORT void sfModuleContextSetExterns(SF_MODULE_CONTEXT *m, void *externs, void *structDefs) {
    SF_GCB *g = load(&gcb);
    if (!m || (g && shuttingDown(g))) return;
    m->externs = externs;
    m->structDefs = structDefs;
}

static QZStatus registerModuleName(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *name) {
    if (!name) return SF_E_MISSING_ARG;
    if (!g) return SF_E_MODULE_UNKNOWN;
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_REGISTER)) return SF_E_MODULE_UNKNOWN;
    // The module may go between the check above and this call, so the reference is tested again;
    // it then keeps the module until the entry is written.
    SFAtomics *held = sf::holdModule(g, m);
    if (!held) return SF_E_MODULE_UNKNOWN;
    QZPool *pool = g->Pool;
    SF_USER_CONTEXT *owner = m->owner;
    QZStatus st = QZ_OK;
    // Copied before the lock is taken, which keeps this allocation out of the locked section.
    char *copy = copyName(pool, name);
    if (!copy) {
        st = QZ_E_NOMEM;
    } else {
        sf::lockContexts();
        // The registry grows by 32 entries when full: with 32 of 32 used, the next name moves it
        // to 64. Names are not compared, so registering one twice takes two entries.
        if (owner->numRegEntries >= owner->regCapacity) {
            int32_t capacity = owner->regCapacity + 32;
            SF_NAME_REG_ENTRY *grown = static_cast<SF_NAME_REG_ENTRY *>(
                pool->qzmAlloc(pool, static_cast<uint64_t>(capacity) * sizeof(SF_NAME_REG_ENTRY), QZ_ALLOC_ZERO));
            if (grown) {
                if (owner->nameRegistry) {
                    // Copies the entries with their name pointers, so the names now belong to the
                    // new array and only the old array itself is released.
                    std::memcpy(grown, owner->nameRegistry,
                                static_cast<size_t>(owner->numRegEntries) * sizeof(SF_NAME_REG_ENTRY));
                    pool->qzmRelease(pool, owner->nameRegistry);
                }
                owner->nameRegistry = grown;
                owner->regCapacity = capacity;
            } else {
                // The old registry stays in place and valid; only this registration fails.
                st = QZ_E_NOMEM;
            }
        }
        if (st == QZ_OK) {
            SF_NAME_REG_ENTRY *e = &owner->nameRegistry[owner->numRegEntries];
            // Slots from a fresh array are zeroed and have no name to release.
            if (e->name) pool->qzmRelease(pool, e->name);
            e->name = copy;
            e->module = m;
            owner->numRegEntries++;
        }
        sf::unlockContexts();
        // The copy belongs to the registry once an entry points at it, so it is released here only
        // when no entry was written.
        if (st != QZ_OK) pool->qzmRelease(pool, copy);
    }
    sf::releaseRecord(held);
    return st;
}

SF_EXPORT SF_REVISION *sfGetRevision(SF_MODULE_CONTEXT *m, uint32_t revision) {
    SF_GCB *g = load(&gcb);
    // Any nonzero answer gives null, be it a delete mark or an error code, so findRevision is
    // asked only about a revision reported as present and unmarked.
    if (!g || !m || sfRevIsDelPending(g, m, static_cast<int32_t>(revision))) return nullptr;
    return sf::findRevision(m, static_cast<int32_t>(revision));
}

static int32_t revisionExists(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    // Only an answer of exactly 0 counts as existing; a marked revision is reported as absent
    // although its memory may still be there.
    return sfRevIsDelPending(g, m, static_cast<int32_t>(revision)) == 0 ? 1 : 0;
}

// ---- exported entries: each runs under a claim on the live service ----------
SF_EXPORT SF_USER_CONTEXT *sfNewUserContext(SF_GCB *g, const char *name) {
    // g is passed twice: first for the claim on the service, then as the function's own first
    // argument. The value between the function and its arguments is not passed on to the function;
    // it has the type of the result.
    return sf::hostCall(g, newUserContext, nullptr, g, name);
}

SF_EXPORT void sfDeleteUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) { sf::hostCall(g, deleteUserContext, g, ctx); }

SF_EXPORT QZStatus sfValidateUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    return sf::hostCall(g, validateUserContext, SF_E_SHUTTING_DOWN, g, ctx);
}

SF_EXPORT int64_t sfGetUserContextCreationDT(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    return sf::hostCall(g, getUserContextCreationDT, 0, g, ctx);
}

SF_EXPORT int64_t sfGetUserContextLastModifiedDT(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    return sf::hostCall(g, getUserContextLastModifiedDT, 0, g, ctx);
}

SF_EXPORT SF_USER_CONTEXT *sfGetCurrentCTX(SF_GCB *g) { return sf::hostCall(g, getCurrentCTX, nullptr, g); }

SF_EXPORT SF_MODULE_CONTEXT *sfNewModuleContext(SF_GCB *g, SF_USER_CONTEXT *ctx, int32_t language, const char *name,
                                                int32_t internalUseOnly) {
    return sf::hostCall(g, newModuleContext, nullptr, g, ctx, language, name, internalUseOnly);
}

SF_EXPORT QZStatus sfDeleteModuleContext(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    return sf::hostCall(g, deleteModuleContext, SF_E_SHUTTING_DOWN, g, m);
}

SF_EXPORT SF_MODULE_CONTEXT *sfGetModuleContext(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *name) {
    return sf::hostCall(g, getModuleContext, nullptr, g, ctx, name);
}

SF_EXPORT SF_MODULE_CONTEXT *sfFindMTXByDisplayName(SF_GCB *g, const char *name) {
    return sf::hostCall(g, findMTXByDisplayName, nullptr, g, name);
}

SF_EXPORT const char *sfGetModuleContextDisplayName(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    return sf::hostCall(g, getModuleContextDisplayName, nullptr, g, m);
}

SF_EXPORT int32_t sfGetLanguage(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    // The cast gives the status code the same type as getLanguage's result.
    return sf::hostCall(g, getLanguage, static_cast<int32_t>(SF_E_SHUTTING_DOWN), g, m);
}

SF_EXPORT int32_t sfGetHighestRevision(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    return sf::hostCall(g, getHighestRevision, 0, g, m);
}

SF_EXPORT int32_t sfIsInternalUseOnly(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    return sf::hostCall(g, isInternalUseOnly, static_cast<int32_t>(SF_E_SHUTTING_DOWN), g, m);
}

SF_EXPORT int64_t sfGetModuleContextCreationDT(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    return sf::hostCall(g, getModuleContextCreationDT, 0, g, m);
}

SF_EXPORT int64_t sfGetModuleContextLastModifiedDT(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    return sf::hostCall(g, getModuleContextLastModifiedDT, 0, g, m);
}

SF_EXPORT QZStatus sfRegisterModuleName(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *name) {
    return sf::hostCall(g, registerModuleName, SF_E_SHUTTING_DOWN, g, m, name);
}

SF_EXPORT int32_t sfRevisionExists(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    return sf::hostCall(g, revisionExists, 0, g, m, revision);
}

// ---- exported wrappers -------------------------------------------------------
SF_EXPORT SF_USER_CONTEXT *sfcxxNewUserContext(SF_GCB *g, const char *name) { return sfNewUserContext(g, name); }

// Calls the exported entry rather than the static function, so the call still runs under the
// claim; the other sfcxx wrappers do the same.
SF_EXPORT void sfcxxDeleteUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) { sfDeleteUserContext(g, ctx); }

SF_EXPORT SF_MODULE_CONTEXT *sfcxxNewModuleContext(SF_GCB *g, SF_USER_CONTEXT *ctx, int32_t language,
                                                   const char *name, int32_t internalUseOnly) {
    return sfNewModuleContext(g, ctx, language, name, internalUseOnly);
}

SF_EXPORT SF_MODULE_CONTEXT *sfcxxGetModuleContext(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *name) {
    return sfGetModuleContext(g, ctx, name);
}

SF_EXPORT const char *sfcxxGetModuleContextDisplayName(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    return sfGetModuleContextDisplayName(g, m);
}

SF_EXPORT QZStatus sfcxxDeleteModuleContext(SF_GCB *g, SF_MODULE_CONTEXT *m) { return sfDeleteModuleContext(g, m); }

SF_EXPORT SF_MODULE_CONTEXT *sfcxxFindMTXByDisplayName(SF_GCB *g, const char *name) {
    return sfFindMTXByDisplayName(g, name);
}

SF_EXPORT int32_t sfcxxRevisionExists(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    return sfRevisionExists(g, m, revision);
}

}  // extern "C"

namespace sf {
// For the collector: unlink a user context from the handle under the lock.
void unlinkUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    // Takes the lock itself, so code already holding it uses the Locked form instead. The context
    // is only unlinked; freeing it is left to the caller.
    lockContexts();
    unlinkUserContextLocked(g, ctx);
    unlockContexts();
}
}  // namespace sf
