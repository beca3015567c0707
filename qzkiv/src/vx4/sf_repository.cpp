// The program repository of a user context (VX4 package sources by
// namespace and name), and the registration and removal of internal
// packages by outside callers.
#include "core/sf_internal.h"

#include <sf_repository.h>
#include <sf_utils.h>
#include <qzed_exec.h>
#include <qzext_eds.h>
#include <qzks_prim.h>

#include <cstring>

namespace {
// Keeps package source text in a hash that belongs to a user context, so that registered and
// built-in packages can be found by namespace and name. Outside calls pass through onHeldContext,
// which holds the context and hops to a kernel thread; registerPackage and removePackage then
// transcode the name and work under repoLock. The cache functions take no lock themselves and
// share one unserialised pool, so even a lookup needs repoLock held. sfEnsureProgramRepository
// must have installed the repository and its lock before a save. sfdsLoadOOTBPackages publishes
// the logger and then saves the other built-in sources.
const char kSfSource[] = "qzsfRepository";

// The save answers this for a key or string that cannot be made.
constexpr QZStatus kStringFailed = 2;
// Removal gives this one answer whether the context has no repository, the key is missing or its
// entry holds no source.
constexpr QZStatus kNoSuchPackage = SF_SYM_E_NO_VX4;

// The stored value is 8 bytes because the repository hash holds a pointer to an entry, not the
// entry itself. The key limit counts bytes: 2052 is 513 four-byte QZChars, and since "qzkiv."
// takes 6 of them, 507 are left for a name.
QZEaaParms hashParms(uint32_t maxKeyBytes) {
    QZEaaParms p{};
    p.valueSize = 8;
    p.maxKeyLength = maxKeyBytes;
    p.options = 4;
    p.loadFactor = 2;
    p.initialBuckets = 8;
    p.maxEntries = -1;
    return p;
}

// namespace "." name, in the repository pool; NULL when it cannot be made.
QZString *makeKey(SFProgramCache *c, const QZChar *ns, int32_t nsLength, const QZChar *name, int32_t nameLength) {
    if (!ns || !name || nsLength < 0 || nameLength < 0) return nullptr;
    QZExtString *f = c->qzstringExt;
    // The last argument reserves room for the whole key, so the two appends fit: "qzkiv" and
    // "tap_hash" need 5 + 8 + 1 = 14 characters.
    QZString *key = f->qzstringCreateL(f, c->pool, ns, nsLength, uint64_t(nsLength) + uint64_t(nameLength) + 1);
    if (!key) return nullptr;
    if (key->ops->qzstringAppend(key, U".", 1, QZ_CEI_QZCHAR) != QZ_OK ||
        key->ops->qzstringAppend(key, name, nameLength, QZ_CEI_QZCHAR) != QZ_OK) {
        // A half-built key is destroyed here. On success the caller owns the key and has to
        // destroy it on each of its paths.
        key->ops->qzstringDestroy(key);
        return nullptr;
    }
    return key;
}

// The hash measures keys in bytes while a string counts characters, so "qzkiv.tap_hash" is 14
// characters but 56 bytes. Add, find and remove must all use this same length or they would not
// meet on one key.
uint64_t keyBytes(const QZString *key) { return uint64_t(key->length) * sizeof(QZChar); }

// The entry stored under the key: *found tells whether the key is there
// (its slot may still hold no entry).
QZStatus findEntry(SFProgramCache *c, const QZString *key, SFProgramCacheEntry **entry, bool *found) {
    void *slot = nullptr;
    // The slot is the address of the value kept in the hash, and that value is itself an entry
    // pointer, hence the double indirection below. A status of QZ_OK with a null slot means the
    // key is absent, which a save takes as the sign to add it.
    QZStatus st = c->hash->qzeaaFind(c->hash, key->text, keyBytes(key), &slot);
    *found = st == QZ_OK && slot != nullptr;
    *entry = *found ? *static_cast<SFProgramCacheEntry **>(slot) : nullptr;
    return st;
}

// Also refuses a null cache, so callers may pass a context's programRepository before it is set.
bool validCache(const SFProgramCache *c) { return c && c->magic == SF_PROGRAM_CACHE_MAGIC && c->hash; }

// A session-encoded text as QZChar from the service pool; logs text on failure.
QZStatus toQZChar(SF_GCB *g, const char *s, QZChar **out, const QZChar *failureText) {
    QZStatus st = chars2QZChars(g, s, out, g->Pool);
    // The output is nulled on failure so that cleanup code can hand it to releaseText without
    // checking how far it got.
    if (st != QZ_OK) {
        *out = nullptr;
        SF_LOG_TEXT(g, LogLevel_Error, failureText);
    }
    return st;
}

void releaseText(SF_GCB *g, QZChar *text) {
    if (text) g->Pool->qzmRelease(g->Pool, text);
}

// Saves a package source under "qzkiv" as number 1, under the context's
// repoLock; SF_E_REPO_LOCK (logged) when the lock cannot be taken.
QZStatus saveUnderLock(SF_GCB *g, SF_USER_CONTEXT *ctx, const QZChar *name, const QZChar *text) {
    // The context must already have its lock, which is why registerPackage and
    // sfdsLoadOOTBPackages call sfEnsureProgramRepository first.
    QZLock *lock = ctx->repoLock;
    if (lock->qzLockAcquire(lock, 1, 1) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_REPO_LOCK);
        return SF_E_REPO_LOCK;
    }
    QZStatus st = sfProgramCacheSaveEntry(static_cast<SFProgramCache *>(ctx->programRepository), g,
                                          SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, name,
                                          static_cast<int32_t>(skStrTLen(name)), 1, text);
    // There is no return between acquire and release, so a failed save gives the lock back too.
    lock->qzLockRelease(lock);
    return st;
}

// Carries the arguments through the single void pointer a thread body receives. It only borrows
// its pointers and lives on the stack of onHeldContext.
struct PackageCall {
    SF_GCB *g;
    SF_USER_CONTEXT *ctx;
    const char *name;
    const char *source;
};

QZStatus registerPackage(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *packageName, const char *source) {
    if (!packageName) {
        SF_LOG(g, LogLevel_Error, SF_E_REPO_LOCK);
        return SF_E_REPO_LOCK;
    }
    QZChar *ctxOwned = nullptr;
    const QZChar *ctxName = U"<no display name>";
    // The context name is shown only in debug messages, so the transcoding is skipped at lower log
    // levels. ctxOwned stays null then, or receives the buffer that releaseName frees at the end.
    if (sfLevelOn(g->logger, LogLevel_Debug))
        ctxName = sf::nameForLog(g, ctx->name, U"<no display name>",
                                 U"sfThreadedRegisterInternalVX4Package: Error transcoding user context name to QZChar.",
                                 &ctxOwned);
    QZStatus st = sfEnsureProgramRepository(g, ctx);
    // Both pointers are declared before the first goto, because C++ forbids jumping past an
    // initialisation into its scope, and they start null so that the cleanup at done works from
    // any exit.
    QZChar *name = nullptr;
    QZChar *text = nullptr;
    if (st != QZ_OK) goto done;
    {
        // The caller's buffer stays as given: the lower-cased name is a copy.
        size_t n = std::strlen(packageName);
        char *lowered = static_cast<char *>(g->Pool->qzmAlloc(g->Pool, n + 1, 0));
        if (!lowered) {
            st = QZ_E_NOMEM;
            goto done;
        }
        std::memcpy(lowered, packageName, n + 1);
        // The compiler gives package names in lower case, so the key has to be lower case for a
        // lookup by the compiler's name to match.
        skStrLow(lowered, static_cast<int64_t>(n));
        st = toQZChar(g, lowered, &name,
                      U"sfThreadedRegisterInternalVX4Package fatal error: unable to transcode module name to QZChar.");
        // Released before the status is tested, so the copy is freed whether or not the
        // transcoding worked.
        g->Pool->qzmRelease(g->Pool, lowered);
        if (st != QZ_OK) goto done;
    }
    st = toQZChar(g, source ? source : "", &text,
                  U"sfThreadedRegisterInternalVX4Package fatal error: unable to transcode source code to QZChar.");
    if (st != QZ_OK) goto done;
    SF_LOG(g, LogLevel_Debug, SF_D_PKG_REGISTERING, ctxName, name);
    st = saveUnderLock(g, ctx, name, text);
    if (st != SF_E_REPO_LOCK) SF_LOG(g, LogLevel_Debug, SF_D_PKG_REGISTERED, ctxName, name);
done:
    releaseText(g, text);
    releaseText(g, name);
    sf::releaseName(g, ctxOwned);
    return st;
}

QZStatus removePackage(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *packageName) {
    QZChar *name = nullptr;
    QZStatus st = toQZChar(g, packageName ? packageName : "", &name,
                           U"sfPrivateRemoveInternalPackage: Error transcoding package name to QZChar.");
    if (st != QZ_OK) return st;
    QZChar *ctxOwned = nullptr;
    const QZChar *ctxName = U"<no display name>";
    if (sfLevelOn(g->logger, LogLevel_Debug)) {
        ctxName = sf::nameForLog(g, ctx->name, U"<no display name>",
                                 U"sfPrivateRemoveInternalPackage: Error transcoding user context name to QZChar.",
                                 &ctxOwned);
        SF_LOG(g, LogLevel_Debug, SF_D_PKG_REMOVING, ctxName, name);
    }
    // A context that never had a repository has nothing to remove; its lock
    // may not exist either.
    QZLock *lock = sf::load(&ctx->repoLock);
    if (!lock) {
        st = kNoSuchPackage;
    } else if (lock->qzLockAcquire(lock, 1, 1) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_REPO_LOCK);
        st = SF_E_REPO_LOCK;
    } else {
        // If the lock is already installed but the repository pointer is not yet, the null cache
        // is refused by validCache and the answer is again kNoSuchPackage.
        st = sfProgramCacheRemoveEntry(static_cast<SFProgramCache *>(ctx->programRepository), g,
                                       SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, name,
                                       static_cast<int32_t>(skStrTLen(name)));
        lock->qzLockRelease(lock);
        SF_LOG(g, LogLevel_Debug, SF_D_PKG_REMOVED, ctxName, name);
    }
    sf::releaseName(g, ctxOwned);
    releaseText(g, name);
    return st;
}

uint64_t threadedRegister(void *arg) {
    auto *c = static_cast<PackageCall *>(arg);
    return registerPackage(c->g, c->ctx, c->name, c->source);
}

uint64_t threadedRemove(void *arg) {
    auto *c = static_cast<PackageCall *>(arg);
    return removePackage(c->g, c->ctx, c->name);
}

// Runs the body on a kernel thread while a reference keeps the context from
// the collector; a pending or unknown context is refused with code logged.
QZStatus onHeldContext(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *name, uint32_t pendingCode,
                       uint64_t (*body)(void *), const char *source) {
    // The order matters: g is needed for the later tests, and no reference is taken once shutdown
    // has begun or the context is found gone. The hold can still fail after the check, so its
    // result is tested as well.
    if (!g) return SF_E_USER_UNKNOWN;
    if (sf::load(&g->shuttingDown)) return SF_E_SHUTTING_DOWN;
    if (sf::userContextGone(g, ctx, pendingCode, name ? name : "")) return SF_E_USER_UNKNOWN;
    SFAtomics *held = sf::holdUserContext(g, ctx);
    if (!held) return SF_E_USER_UNKNOWN;
    // The call record and result sit on this stack, so the body must have finished before the hop
    // returns. The reference is dropped only after that, since the body uses ctx throughout.
    PackageCall call{g, ctx, name, source};
    uint64_t result = SF_E_HOP_FAILED;
    if (g->qzPtr->qzRunOnQZThread(g->qzPtr, body, &call, &result) != QZ_OK) result = SF_E_HOP_FAILED;
    sf::releaseRecord(held);
    // The body's status travels as a 64-bit value; narrowing it restores the same status, negative
    // ones included.
    return static_cast<QZStatus>(result);
}

}  // namespace

extern "C" {

SF_EXPORT SFProgramCache *sfProgramCacheCreate(SF_GCB *g) {
    if (!g) return nullptr;
    QZHandle *h = g->qzPtr;
    // Unserialised: every use is under the context's repoLock.
    QZPoolParms parms{};
    parms.attributes = 0x80000001u;
    QZPool *pool = h->qzPoolCreate(h, &parms, g->jnlh, U"KIV VX4 Program Repository Pool");
    if (!pool) return nullptr;
    // Zeroed memory matters here: sfProgramCacheDestroy skips members that are null, so it can
    // clean up a record that was only partly built.
    auto *c = static_cast<SFProgramCache *>(pool->qzmAlloc(pool, sizeof(SFProgramCache), QZ_ALLOC_ZERO));
    if (!c) {
        SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
        pool->qzmPoolDestroy(pool);
        return nullptr;
    }
    // The pool and the magic are set before anything else can fail, because sfProgramCacheDestroy
    // ignores a record without the magic and needs the pool to free it.
    c->pool = pool;
    c->magic = SF_PROGRAM_CACHE_MAGIC;
    c->qzstringExt = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, g->jnlh));
    if (!c->qzstringExt) SF_LOG(g, LogLevel_Error, QZ_E_EXT_LOAD, U"qzstring");
    c->qzeaaExt = reinterpret_cast<QZExtEaa *>(h->qzExtensionLoad(h, U"qzeaa", 5, g->jnlh));
    if (!c->qzeaaExt) SF_LOG(g, LogLevel_Error, QZ_E_EXT_LOAD, U"qzeaa");
    if (c->qzstringExt && c->qzeaaExt) {
        QZEaaParms hp = hashParms(2052);
        c->hash = c->qzeaaExt->qzeaaCreate(c->qzeaaExt, &hp, g->jnlh, U"VX4 Program Repository Hash");
    }
    // This one test covers three failures: if either extension did not load, the hash was never
    // created and is still null, just as when its creation fails.
    if (!c->hash) {
        sfProgramCacheDestroy(c);
        return nullptr;
    }
    return c;
}

// The teardown order is fixed: the hash goes before the extension that made it, and the pool goes
// last because the record itself lies in it. The pool pointer is therefore copied out of the
// record first.
SF_EXPORT void sfProgramCacheDestroy(SFProgramCache *c) {
    if (!c || c->magic != SF_PROGRAM_CACHE_MAGIC) return;
    c->magic = 0;
    if (c->hash) c->hash->qzeaaDestroy(c->hash);
    if (c->qzstringExt) c->qzstringExt->head.Release(&c->qzstringExt->head);
    if (c->qzeaaExt) c->qzeaaExt->head.Release(&c->qzeaaExt->head);
    // The record, its entries and their strings live in this pool.
    QZPool *pool = c->pool;
    pool->qzmPoolDestroy(pool);
}

// Adds a package or replaces the source of an existing one. The entry owns its source string,
// while the key string is only needed during the call and is destroyed on each path.
SF_EXPORT QZStatus sfProgramCacheSaveEntry(SFProgramCache *c, SF_GCB *, const QZChar *ns, int32_t nsLength,
                                           const QZChar *name, int32_t nameLength, uint32_t number,
                                           const QZChar *source) {
    if (!validCache(c) || !source) return QZ_E_INVALID;
    QZString *key = makeKey(c, ns, nsLength, name, nameLength);
    if (!key) return kStringFailed;
    SFProgramCacheEntry *entry = nullptr;
    bool found = false;
    QZStatus st = findEntry(c, key, &entry, &found);
    if (st != QZ_OK) {
        key->ops->qzstringDestroy(key);
        return st;
    }
    // The new source is made before anything changes, so a failure leaves
    // the old entry as it was.
    QZExtString *f = c->qzstringExt;
    QZString *text = f->qzstringCreate(f, c->pool, source, static_cast<int64_t>(skStrTLen(source)), 0);
    if (!text) {
        key->ops->qzstringDestroy(key);
        return kStringFailed;
    }
    if (found) {
        if (!entry) {
            text->ops->qzstringDestroy(text);
            key->ops->qzstringDestroy(key);
            return kStringFailed;
        }
        // The new text is put in place before the old one is destroyed, so the entry never points
        // at freed text. The entry keeps its address, but a source pointer read from it earlier is
        // no longer valid.
        QZString *old = entry->source;
        entry->source = text;
        if (old) old->ops->qzstringDestroy(old);
    } else {
        entry = static_cast<SFProgramCacheEntry *>(c->pool->qzmAlloc(c->pool, sizeof *entry, QZ_ALLOC_ZERO));
        if (entry) {
            entry->source = text;
            // The address of the local pointer is passed because the 8-byte value to store is the
            // pointer.
            st = c->hash->qzeaaAdd(c->hash, &entry, key->text, keyBytes(key));
        } else {
            st = QZ_E_NOMEM;
        }
        // Nothing has been linked into the hash on this path, so the entry, if there is one, and
        // both strings are freed here.
        if (st != QZ_OK) {
            if (entry) c->pool->qzmRelease(c->pool, entry);
            text->ops->qzstringDestroy(text);
            key->ops->qzstringDestroy(key);
            return st;
        }
    }
    // Reached by both the add and the replace, so a second save of a name also overwrites its
    // number.
    entry->number = number;
    entry->flags |= SF_PROGRAM_ENTRY_VALID;
    c->flags |= SF_PROGRAM_CACHE_SAVED;
    key->ops->qzstringDestroy(key);
    return QZ_OK;
}

SF_EXPORT QZStatus sfProgramCacheRemoveEntry(SFProgramCache *c, SF_GCB *, const QZChar *ns, int32_t nsLength,
                                             const QZChar *name, int32_t nameLength) {
    if (!validCache(c)) return kNoSuchPackage;
    QZString *key = makeKey(c, ns, nsLength, name, nameLength);
    if (!key) return kStringFailed;
    SFProgramCacheEntry *entry = nullptr;
    bool found = false;
    // This preset answer stands when the lookup fails, the key is absent, or the entry is null or
    // has no source; otherwise the status of the hash removal replaces it.
    QZStatus st = kNoSuchPackage;
    if (findEntry(c, key, &entry, &found) == QZ_OK && found && entry && entry->source) {
        entry->source->ops->qzstringDestroy(entry->source);
        c->pool->qzmRelease(c->pool, entry);
        st = c->hash->qzeaaRemove(c->hash, key->text, keyBytes(key), nullptr);
    }
    key->ops->qzstringDestroy(key);
    return st;
}

// The result still belongs to the cache and lasts only until the entry is removed or the cache
// destroyed, so the caller should hold repoLock while using it. The lookup also builds a temporary
// key in the unserialised pool, so it is not a pure read.
SF_EXPORT const SFProgramCacheEntry *sfProgramCacheFindEntry(SFProgramCache *c, const QZChar *ns, int32_t nsLength,
                                                             const QZChar *name, int32_t nameLength) {
    if (!validCache(c)) return nullptr;
    QZString *key = makeKey(c, ns, nsLength, name, nameLength);
    if (!key) return nullptr;
    SFProgramCacheEntry *entry = nullptr;
    bool found = false;
    // The status can be ignored because findEntry sets the entry to null on failure, and the test
    // below turns that into a null answer.
    findEntry(c, key, &entry, &found);
    key->ops->qzstringDestroy(key);
    return entry && (entry->flags & SF_PROGRAM_ENTRY_VALID) ? entry : nullptr;
}

// Stores only the pointer: ownership of the cache stays where it was, and a null cache detaches
// the compiler from it.
SF_EXPORT void sfProgramCacheSet(SFProgramCache *c, void *compiler) {
    if (compiler) static_cast<QZEdsCompiler *>(compiler)->programRepository = c;
}

// Succeeds at once when both pointers are already set. Otherwise it builds a complete set outside
// the lock and installs it whole or not at all, so a context is never left with a repository but
// no lock.
SF_EXPORT QZStatus sfEnsureProgramRepository(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g || !ctx) return SF_E_USER_UNKNOWN;
    if (sf::load(&ctx->programRepository) && sf::load(&ctx->repoLock)) return QZ_OK;
    // Made apart, then installed together under the contexts lock: two
    // first users of one context end with one set, the loser's freed.
    SFProgramCache *repo = sfProgramCacheCreate(g);
    auto *eaa = reinterpret_cast<QZExtEaa *>(g->qzeaaExt);
    QZEaaHash *packages = nullptr;
    if (eaa) {
        QZEaaParms parms = hashParms(128);
        packages = eaa->qzeaaCreate(eaa, &parms, nullptr, nullptr);
    }
    QZLock *lock = g->qzPtr->qzLockCreate(g->qzPtr, nullptr, g->cgJnl, U"repoLock");
    QZStatus st = QZ_OK;
    // A missing repository or package hash is reported ahead of a missing lock, so SF_E_REPO_LOCK
    // means the lock alone failed.
    if (!repo || !packages) st = QZED_E_NOMEM;
    else if (!lock) st = SF_E_REPO_LOCK;
    bool installed = false;
    if (st == QZ_OK) {
        sf::lockContexts();
        // Tested again under the contexts lock, since another thread may have installed its set
        // after the first check. The repository is stored last because it is the member tested
        // here.
        if (!ctx->programRepository) {
            ctx->packageHash = packages;
            sf::store(&ctx->repoLock, lock);
            sf::store(&ctx->programRepository, static_cast<void *>(repo));
            installed = true;
        }
        sf::unlockContexts();
    }
    // Logging waits until the contexts lock has been released, so the name is not transcoded while
    // other threads wait for it.
    if (installed) {
        if (sfLevelOn(g->logger, LogLevel_Debug)) {
            QZChar *owned = nullptr;
            const QZChar *shown =
                sf::nameForLog(g, ctx->name, U"<no display name>",
                               U"sfThreadedRegisterInternalVX4Package: Error transcoding user context name to QZChar.",
                               &owned);
            SF_LOG(g, LogLevel_Debug, SF_D_REPO_CREATED, shown);
            sf::releaseName(g, owned);
        }
        return QZ_OK;
    }
    // Failures and the loser of a race both come here. The loser's st is still QZ_OK: with two
    // first users A and B, if A installs first, B frees its own three objects and returns success
    // with A's set in place.
    if (repo) sfProgramCacheDestroy(repo);
    if (packages) packages->qzeaaDestroy(packages);
    if (lock) lock->qzLockDestroy(lock);
    if (st == SF_E_REPO_LOCK) SF_LOG(g, LogLevel_Error, SF_E_REPO_LOCK);
    return st;
}

// Answers the status of registerPackage, or an earlier refusal when the context cannot be held or
// the hop fails.
SF_EXPORT QZStatus sfRegisterInternalVX4Package(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *packageName,
                                                const char *source) {
    return onHeldContext(g, ctx, packageName, SF_E_CTX_PENDING_REGISTER_PKG, threadedRegister, source);
}

// No source is passed, because threadedRemove reads only the other three members of the call
// record.
SF_EXPORT QZStatus sfRemoveInternalPackage(SF_GCB *g, SF_USER_CONTEXT *ctx, const char *packageName) {
    return onHeldContext(g, ctx, packageName, SF_E_CTX_PENDING_REMOVE_PKG, threadedRemove, nullptr);
}

}  // extern "C"

// ---- the built-in packages ------------------------------------------------------

extern "C" {
// The package sources the build embeds from vx4packages/.
extern const char *const tap_logger, *const tap_hash, *const tap_hiter, *const tap_utilities, *const tap_datatype,
    *const tap_time, *const tap_datetime_static_data, *const tap_datetime, *const tap_datetime_utilities,
    *const tap_encoder, *const tap_tokenizer, *const tap_array, *const tap_int_array, *const tap_boolean_array,
    *const tap_float_array, *const tap_datetime_array, *const tap_string_array, *const tap_table,
    *const tap_restcallout;
}

namespace {

// Holds the address of the source pointer rather than its value: those pointers are defined
// elsewhere, and an address keeps the table a constant that does not depend on initialisation
// order. saveBuiltin reads the pointer when it runs.
struct Builtin {
    const char *name;
    const char *const *source;
};

// In the order they are loaded: the logger is published, the rest saved.
const Builtin kBuiltins[] = {
    {"tap_logger", &tap_logger},
    {"tap_hash", &tap_hash},
    {"tap_hiter", &tap_hiter},
    {"tap_utilities", &tap_utilities},
    {"tap_datatype", &tap_datatype},
    {"tap_time", &tap_time},
    {"tap_datetime_static_data", &tap_datetime_static_data},
    {"tap_datetime", &tap_datetime},
    {"tap_datetime_utilities", &tap_datetime_utilities},
    {"tap_encoder", &tap_encoder},
    {"tap_tokenizer", &tap_tokenizer},
    {"tap_array", &tap_array},
    {"tap_int_array", &tap_int_array},
    {"tap_boolean_array", &tap_boolean_array},
    {"tap_float_array", &tap_float_array},
    {"tap_datetime_array", &tap_datetime_array},
    {"tap_string_array", &tap_string_array},
    {"tap_table", &tap_table},
    {"tap_restcallout", &tap_restcallout},
};

// Saves one built-in package's source under "qzkiv".
QZStatus saveBuiltin(SF_GCB *g, SF_USER_CONTEXT *ctx, const Builtin &b) {
    QZChar *name = nullptr;
    QZChar *text = nullptr;
    // Each step runs only if the one before succeeded, and the first failure is returned after
    // both buffers are released.
    QZStatus st = chars2QZChars(g, b.name, &name, g->Pool);
    if (st == QZ_OK) st = chars2QZChars(g, *b.source, &text, g->Pool);
    if (st == QZ_OK) st = saveUnderLock(g, ctx, name, text);
    releaseText(g, text);
    releaseText(g, name);
    return st;
}

}  // namespace

extern "C" {

// Unlike the two package calls above, this neither hops to a kernel thread nor takes a reference
// on the context itself.
SF_EXPORT QZStatus sfdsLoadOOTBPackages(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g || sfValidateUserContext(g, ctx) != QZ_OK) return SF_E_USER_UNKNOWN;
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g, ctx, SF_LANG_VX4, "ZORVX utility module", 0);
    if (!m) {
        SF_LOG(g, LogLevel_Error, SF_E_OOTB_MODULE);
        return SF_E_OOTB_MODULE;
    }
    int32_t revision = sfPublish(g, m, tap_logger, "tap_logger");
    // A revision number is positive, so zero or less means that the logger was not published.
    if (revision <= 0) {
        SF_LOG(g, LogLevel_Error, SF_E_VX4_COMPILE);
        return SF_E_VX4_COMPILE;
    }
    // A positive number alone is not enough: revision 1 of the new module must also be found
    // before the other packages are saved.
    if (!sfGetRevision(m, 1)) {
        SF_LOG(g, LogLevel_Error, SF_E_OOTB_NO_INSTANCES);
        return SF_E_OOTB_NO_INSTANCES;
    }
    // The logger's publish made the repository; made here if it did not.
    QZStatus st = sfEnsureProgramRepository(g, ctx);
    // Starts at 1 because entry 0, the logger, was published above; the other 18 of the 19 are
    // only saved as source. The first failure ends the loop: if tap_time at index 5 fails, entries
    // 1 to 4 stay saved and those after it are not tried.
    for (size_t i = 1; st == QZ_OK && i < sizeof kBuiltins / sizeof kBuiltins[0]; ++i) {
        st = saveBuiltin(g, ctx, kBuiltins[i]);
        if (st != QZ_OK) SF_LOG(g, LogLevel_Error, SF_E_OOTB_SAVE);
    }
    return st;
}

}  // extern "C"
