// The string context: per-encoding entries (properties, string manager,
// operation table, flag bits) and the cache of transcoding pipelines.
#include "vx4s_internal.h"

#include <qzed_report.h>
#include <qzks_kernel.h>

#include <cstring>

namespace vx4s {

namespace {

// Both words go into the hash as raw key bytes, and their order matters: a pipeline from encoding
// 1 to 2 is stored apart from one from 2 to 1.
struct PipelineKey {
    uint32_t source;
    uint32_t target;
};
static_assert(sizeof(PipelineKey) == 8, "pipeline key is two words");

// The acquire load pairs with the release store in ensureEntry. A thread that sees non-null
// properties here also sees the manager, strategy and flags written before them, so finished
// entries can be read without the lock.
const QZEncodingProperties *loadProperties(const VX4CeiEntry *e) {
    return __atomic_load_n(&e->properties, __ATOMIC_ACQUIRE);
}

QZExtEaa *hashFactory(const VX4StringContext *ctx) { return static_cast<QZExtEaa *>(ctx->owner->hashFactory); }

// Falls back to the hash factory when the owner has no separate iterator factory. The result can
// still be null, which teardown checks.
QZExtEaa *iteratorFactory(const VX4StringContext *ctx) {
    void *f = ctx->owner->iteratorFactory != nullptr ? ctx->owner->iteratorFactory : ctx->owner->hashFactory;
    return static_cast<QZExtEaa *>(f);
}

QZJnl *arenaOf(const VX4StringContext *ctx) { return static_cast<QZJnl *>(ctx->owner->arena); }

// Frees what a context holds and the record itself.
void teardown(VX4StringContext *ctx) {
    // Members are tested for null because creation also comes here after a failure, with a context
    // that may be half built. The pipelines go first, while the hash that lists them still exists.
    if (ctx->pipelines != nullptr) {
        QZExtEaa *f = iteratorFactory(ctx);
        QZEaaIter *it = f != nullptr ? f->qzeaiCreate(f, ctx->pipelines, arenaOf(ctx), U"VX4STRING PipelineHash QZEAI")
                                     : nullptr;
        if (it != nullptr) {
            void *value = nullptr;
            while (it->qzeaiNext(it, nullptr, nullptr, &value) == QZ_OK) {
                // The hash holds pointers as its values, so the iterator yields the address of a
                // stored pointer and one more dereference is needed to reach the pipeline.
                QZTP *tp = value != nullptr ? *static_cast<QZTP **>(value) : nullptr;
                if (tp != nullptr) tp->qznlsTPDestroy(tp);
            }
            it->qzeaiDestroy(it);
        }
        ctx->pipelines->qzeaaDestroy(ctx->pipelines);
        ctx->pipelines = nullptr;
    }
    if (ctx->lock != nullptr) {
        ctx->lock->qzLockDestroy(ctx->lock);
        ctx->lock = nullptr;
    }
    for (VX4CeiEntry &e : ctx->entries) {
        // The manager is the part of an entry destroyed here; the strategy points to a global
        // table shared by all contexts.
        if (e.smh != nullptr) e.smh->qznlsSMDestroy(e.smh);
        e = VX4CeiEntry{};
    }
    // The pool is read into a local first, since the release frees the memory that ctx points to.
    QZPool *pool = ctx->pool != nullptr ? ctx->pool : ctx->owner->pool;
    pool->qzmRelease(pool, ctx);
}

}  // namespace

// Gives an entry that is ready to use, or null for a null context, an encoding outside 0 to
// VX4STR_CEI_COUNT - 1, or an entry not yet built. It builds nothing itself.
const VX4CeiEntry *completeEntry(const VX4StringContext *ctx, int32_t cei) {
    if (ctx == nullptr || cei < 0 || cei >= VX4STR_CEI_COUNT) return nullptr;
    const VX4CeiEntry *e = &ctx->entries[cei];
    // The manager and table were stored before the properties were published.
    return loadProperties(e) != nullptr && e->smh != nullptr ? e : nullptr;
}

void takeEntry(_VX4String *str, int32_t cei, const VX4CeiEntry *entry) {
    str->cei = cei;
    str->smh = entry->smh;
    str->strategy = entry->strategy;
    // Bits outside the entry mask belong to the string and survive a change of encoding; those
    // inside it are replaced as a group, so none from the former encoding linger.
    str->flags = (str->flags & ~VX4S_F_ENTRY_MASK) | entry->flags;
}

// Builds the entry on first use and returns at once on later calls. The manager is created outside
// the lock, so two threads may both build one; the loser destroys its own. Both target and out may
// be null.
QZStatus ensureEntry(VX4StringContext *ctx, int32_t cei, _VX4String *target, const VX4CeiEntry **out) {
    if (ctx == nullptr) return kInvalid;
    if (cei < 0 || cei >= VX4STR_CEI_COUNT) {
        qzedOutputErr(ctx->owner, static_cast<int32_t>(VX4STR_E_BAD_CEI), int64_t(cei));
        if (target != nullptr) nullQuiet(target);
        return VX4STR_E_BAD_CEI;
    }
    VX4CeiEntry *e = &ctx->entries[cei];
    if (const VX4CeiEntry *done = completeEntry(ctx, cei)) {
        if (out != nullptr) *out = done;
        return 0;
    }
    QZNls *nls = ctx->nls;
    QZSMH *smh = nullptr;
    QZStatus st = nls->qznlsSMCreate(nls, cei, 0, &smh);
    if (uint32_t r = mapStatus(ctx, st, "qznlsSMCreate", target)) return r;
    if (smh == nullptr) return mapStatus(ctx, kNotAvailable, "qznlsSMCreate", target);
    const QZEncodingProperties *props = nullptr;
    st = nls->qznlsGetEncodingProperties(nls, cei, &props);
    // Success without properties counts as a failure, because null properties mean "not built" to
    // readers of the entry.
    if (st == QZ_OK && props == nullptr) st = kNotAvailable;
    if (st != QZ_OK) {
        // Freed before the mapping, which may leave by a long jump.
        smh->qznlsSMDestroy(smh);
        if (uint32_t r = mapStatus(ctx, st, "qznlsGetEncodingProperties", target)) return r;
        // Reached when the mapping returns zero for the failed status. There are still no
        // properties to publish, so the call is mapped again as not available.
        return mapStatus(ctx, kNotAvailable, "qznlsGetEncodingProperties", target);
    }
    // The flags are gathered in a local and stored once. With ANSI rules and a maximum of one byte
    // per character, the entry gets VX4S_F_ANSI and VX4S_F_SINGLE_BYTE, and the latter selects the
    // SBCS strategy below.
    uint32_t flags = ctx->ansi;
    if (props->maxBytesPerChar == 1) flags |= VX4S_F_SINGLE_BYTE;
    if (props->flags & 0x1u) flags |= VX4S_F_ENC_BIT0;
    if (props->flags & 0x8u) flags |= VX4S_F_ENC_BIT3;
    bool stored = false;
    if (ctx->lock != nullptr) ctx->lock->qzLockAcquire(ctx->lock, 1, 1);
    // Checked again under the lock, as another thread may have finished the entry since the first
    // look. A relaxed load is enough here because the lock already orders the writers.
    if (__atomic_load_n(&e->properties, __ATOMIC_RELAXED) == nullptr) {
        e->smh = smh;
        e->strategy = (flags & VX4S_F_SINGLE_BYTE) ? &gVX4StrStrategySBCS : &gVX4StrStrategyMBCS;
        e->flags = flags;
        // This must stay the last store: non-null properties announce the entry to readers that
        // take no lock.
        __atomic_store_n(&e->properties, props, __ATOMIC_RELEASE);
        stored = true;
    }
    if (ctx->lock != nullptr) ctx->lock->qzLockRelease(ctx->lock);
    // Another thread stored first: its manager serves this encoding.
    if (!stored) smh->qznlsSMDestroy(smh);
    // Right for winner and loser alike, since both refer to the same slot in the context. The
    // pointer holds until teardown.
    if (out != nullptr) *out = e;
    return 0;
}

// Looks the pair up and creates the pipeline on a miss. The context keeps ownership, so callers
// must not destroy what they get in out.
QZStatus findPipeline(VX4StringContext *ctx, int32_t sourceCei, int32_t targetCei, _VX4String *target,
                      QZTP **out) {
    PipelineKey key{static_cast<uint32_t>(sourceCei), static_cast<uint32_t>(targetCei)};
    QZEaaHash *hash = ctx->pipelines;
    void *value = nullptr;
    QZStatus st = hash->qzeaaFind(hash, &key, sizeof key, &value);
    if (uint32_t r = mapStatus(ctx, st, "qzeaaFind", target)) return r;
    if (value != nullptr) {
        *out = *static_cast<QZTP **>(value);
        return 0;
    }
    unsigned char options[64] = {};
    options[0] = 4;
    QZTP *tp = ctx->nls->qznlsTPCreate(ctx->nls, sourceCei, targetCei, options, ctx->owner->arena);
    if (tp == nullptr) return mapStatus(ctx, kNotAvailable, "qznlsTPCreate", target);
    st = hash->qzeaaAdd(hash, &tp, &key, sizeof key);
    if (st == QZEAA_E_EXISTS) {
        // Another thread stored the pair first: use its pipeline.
        tp->qznlsTPDestroy(tp);
        value = nullptr;
        st = hash->qzeaaFind(hash, &key, sizeof key, &value);
        if (st == QZ_OK && value != nullptr) {
            *out = *static_cast<QZTP **>(value);
            return 0;
        }
        // A find that succeeds without a value would otherwise be mapped as success while out was
        // never set.
        if (st == QZ_OK) st = kNotAvailable;
        return mapStatus(ctx, st, "qzeaaFind", target);
    }
    if (st != QZ_OK) {
        // The hash did not take the pipeline, so teardown would never reach it and it has to be
        // destroyed here.
        tp->qznlsTPDestroy(tp);
        return mapStatus(ctx, st, "qzeaaAdd", target);
    }
    *out = tp;
    return 0;
}

}  // namespace vx4s

using namespace vx4s;

extern "C" VX4STR_EXPORT VX4StringContext *VX4StringContextCreate(QZEDS *owner, QZEDSC_EXEC *exec,
                                                                  const uint8_t *mask, uint32_t flags) {
    if (owner == nullptr || owner->pool == nullptr) return nullptr;
    // Zeroed memory is what lets teardown run after a failure at any later step: members not yet
    // made are null and get skipped.
    auto *ctx = static_cast<VX4StringContext *>(owner->pool->qzmAlloc(owner->pool, sizeof(VX4StringContext),
                                                                     QZ_ALLOC_ZERO));
    if (ctx == nullptr) {
        qzedOutputErr(owner, static_cast<int32_t>(QZ_E_NOMEM));
        return nullptr;
    }
    ctx->owner = owner;
    ctx->exec = exec;
    ctx->pool = owner->pool;
    ctx->createFlags = (flags & VX4S_CTX_SINGLE_THREADED) | kCtxCreating;
    // The null rules are the block's as the context is made: the error exit
    // later clears the root's flags, and entries made after it must not
    // change rules half way through a program.
    ctx->ansi = exec != nullptr && (exec->flags & QZED_XF_ANSI) ? VX4S_F_ANSI : 0;
    QZHandle *h = Exported_QZHandle;
    ctx->nls = h != nullptr ? h->nls : nullptr;
    bool ok = ctx->nls != nullptr;
    if (ok) ctx->locale = ctx->nls->qznlsLocaleCreate(ctx->nls, "en_US", 5);
    ok = ok && ctx->locale != nullptr;
    // A single-threaded context has no lock, and ensureEntry then skips acquire and release.
    if (ok && !(flags & VX4S_CTX_SINGLE_THREADED)) {
        unsigned char lockParms[24] = {};
        ctx->lock = h->qzLockCreate(h, lockParms, arenaOf(ctx), U"VX4String Cei Context Lock");
        ok = ctx->lock != nullptr;
    }
    if (ok) {
        QZExtEaa *f = hashFactory(ctx);
        QZEaaParms parms{};
        // A value is one pipeline pointer and a key is one PipelineKey, eight bytes each; both
        // sizes must follow if either type changes.
        parms.valueSize = 8;
        parms.maxKeyLength = 8;
        parms.options = (flags & VX4S_CTX_SINGLE_THREADED) ? 12 : 4;
        parms.loadFactor = 2;
        parms.initialBuckets = 8;
        parms.maxEntries = -1;
        ctx->pipelines = f != nullptr ? f->qzeaaCreate(f, &parms, arenaOf(ctx), U"VX4String Pipeline Hash") : nullptr;
        ok = ctx->pipelines != nullptr;
    }
    // The mask is read as one byte per encoding, so it must hold VX4STR_CEI_COUNT bytes. Entries
    // left out are built on demand later, and the first failure ends the loop.
    for (int32_t cei = 0; ok && mask != nullptr && cei < VX4STR_CEI_COUNT; ++cei)
        if (mask[cei] != 0) ok = ensureEntry(ctx, cei, nullptr, nullptr) == 0;
    // The QZChar entry is built whatever the mask says. If the mask already named it, this call
    // finds it complete.
    ok = ok && ensureEntry(ctx, VX4STR_CEI_QZCHAR, nullptr, nullptr) == 0;
    if (!ok) {
        teardown(ctx);
        return nullptr;
    }
    ctx->createFlags &= ~kCtxCreating;
    return ctx;
}

// Accepts null. Teardown takes no lock, so no other thread may still be using the context, its
// managers or its pipelines.
extern "C" VX4STR_EXPORT QZStatus VX4StringContextDestroy(VX4StringContext *context) {
    if (context != nullptr) teardown(context);
    return 0;
}

extern "C" VX4STR_EXPORT QZStatus VX4StringContextGetSMH(VX4StringContext *context, int32_t cei, QZSMH **out) {
    if (context == nullptr) return kInvalid;
    if (out == nullptr) {
        reportInvalidArgument(context);
        return kInvalid;
    }
    const VX4CeiEntry *e = nullptr;
    // Builds the entry if needed; on failure the caller's out is left untouched. The manager
    // handed back stays the context's and is destroyed with it.
    if (QZStatus st = ensureEntry(context, cei, nullptr, &e)) return st;
    *out = e->smh;
    return 0;
}

// Prepares an encoding ahead of its first use; repeating the call for a finished entry does
// nothing and returns 0.
extern "C" VX4STR_EXPORT QZStatus VX4CeiContextCreate(VX4StringContext *context, int32_t cei) {
    if (context == nullptr) return kInvalid;
    return ensureEntry(context, cei, nullptr, nullptr);
}
