// Pools that charge what they hold to an account with a ceiling: the pools
// of VX4 program instances, so that a host can bound what the guests of one
// worker take together, and so that a refused allocation is known to the run
// time and the host even where a guest carried on past it.
#include "memory_int.h"

#include <new>

using vx4rt::AccountedPool;

namespace {

// Before every block: its size, so that a release or a reallocation knows
// what to give back.
struct Head {
    uint64_t size;
    uint64_t tag;  // the pool's, to refuse a block that is not its own
};
static_assert(sizeof(Head) == 16, "blocks keep the kernel's 16-byte alignment");

inline AccountedPool *asAccounted(QZPool *p) { return reinterpret_cast<AccountedPool *>(p); }
inline uint64_t tagOf(const AccountedPool *p) { return reinterpret_cast<uintptr_t>(p) ^ 0x51A7C0DE5EEDull; }
inline Head *headOf(void *block) { return static_cast<Head *>(block) - 1; }

// Takes n bytes on the account, or counts a refusal.
bool charge(AccountedPool *p, uint64_t n) {
    QZEDMemoryAccount *a = p->account;
    const uint64_t limit = __atomic_load_n(&a->limit, __ATOMIC_RELAXED);
    const uint64_t used = __atomic_add_fetch(&a->used, n, __ATOMIC_RELAXED);
    if (limit != 0 && (used > limit || used < n)) {
        __atomic_sub_fetch(&a->used, n, __ATOMIC_RELAXED);
        __atomic_add_fetch(&a->refused, 1, __ATOMIC_RELAXED);
        return false;
    }
    __atomic_add_fetch(&p->held, n, __ATOMIC_RELAXED);
    return true;
}

void discharge(AccountedPool *p, uint64_t n) {
    __atomic_sub_fetch(&p->account->used, n, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&p->held, n, __ATOMIC_RELAXED);
}

// The kernel had no memory for what the account allowed.
void *refusedByKernel(AccountedPool *p, uint64_t n) {
    discharge(p, n);
    __atomic_add_fetch(&p->account->refused, 1, __ATOMIC_RELAXED);
    return nullptr;
}

constexpr uint64_t kMaxSize = UINT64_MAX / 2;

}  // namespace

void *vx4rt::apAlloc(QZPool *pool, uint64_t size, uint32_t flags) {
    if (pool == nullptr || size > kMaxSize) return nullptr;
    AccountedPool *p = asAccounted(pool);
    const uint64_t total = size + sizeof(Head);
    if (!charge(p, total)) return nullptr;
    auto *h = static_cast<Head *>(p->kernel->qzmAlloc(p->kernel, total, flags));
    if (h == nullptr) return refusedByKernel(p, total);
    h->size = size;
    h->tag = tagOf(p);
    return h + 1;
}

namespace {

using vx4rt::apAlloc;

uint32_t apRelease(QZPool *pool, void *block) {
    if (pool == nullptr) return QZ_E_INVALID;
    if (block == nullptr) return QZ_OK;
    AccountedPool *p = asAccounted(pool);
    Head *h = headOf(block);
    if (h->tag != tagOf(p)) return QZ_E_INVALID;
    const uint64_t total = h->size + sizeof(Head);
    h->tag = 0;  // a second release of the block is refused while its memory is still ours
    uint32_t st = p->kernel->qzmRelease(p->kernel, h);
    if (st == QZ_OK) discharge(p, total);
    else h->tag = tagOf(p);
    return st;
}

void *apRealloc(QZPool *pool, void *block, uint64_t newSize, uint32_t flags) {
    if (pool == nullptr) return nullptr;
    if (block == nullptr) return apAlloc(pool, newSize, flags);
    if (newSize > kMaxSize) return nullptr;
    AccountedPool *p = asAccounted(pool);
    Head *h = headOf(block);
    if (h->tag != tagOf(p)) return nullptr;
    const uint64_t oldSize = h->size;
    // Growth is charged before the kernel is asked; shrinking is given back
    // once the kernel has done it.
    const uint64_t more = newSize > oldSize ? newSize - oldSize : 0;
    if (more != 0 && !charge(p, more)) return nullptr;
    auto *n = static_cast<Head *>(p->kernel->qzmRealloc(p->kernel, h, newSize + sizeof(Head), flags));
    if (n == nullptr) return more != 0 ? refusedByKernel(p, more) : nullptr;
    if (newSize < oldSize) discharge(p, oldSize - newSize);
    n->size = newSize;
    return n + 1;
}

QZStatus apStats(QZPool *pool, uint64_t *blocks, uint64_t *bytes) {
    if (pool == nullptr) return QZ_E_INVALID;
    AccountedPool *p = asAccounted(pool);
    // The kernel's count includes this pool's own record.
    QZStatus st = p->kernel->qzmPoolStats(p->kernel, blocks, bytes);
    if (st == QZ_OK && blocks != nullptr && *blocks > 0) *blocks -= 1;
    if (st == QZ_OK && bytes != nullptr) *bytes = __atomic_load_n(&p->held, __ATOMIC_RELAXED);
    return st;
}

QZStatus apSetExtent(QZPool *pool, uint64_t extent) {
    if (pool == nullptr) return QZ_E_INVALID;
    QZPool *k = asAccounted(pool)->kernel;
    return k->qzmPoolSetExtent(k, extent);
}

// A reset would free this pool's own record with the blocks: refused.
QZStatus apReset(QZPool *pool, uint64_t, uint64_t) { return pool == nullptr ? QZ_E_INVALID : QZ_E_UNSUPPORTED; }

QZStatus apDestroy(QZPool *pool) {
    if (pool == nullptr) return QZ_E_INVALID;
    AccountedPool *p = asAccounted(pool);
    QZPool *k = p->kernel;
    __atomic_sub_fetch(&p->account->used, __atomic_load_n(&p->held, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    return k->qzmPoolDestroy(k);  // the record lives in it
}

}  // namespace

extern "C" {

QZED_EXPORT QZPool *qzed_accountedpool(QZHandle *h, QZJnl *jnl, const QZChar *name, QZEDMemoryAccount *account) {
    if (h == nullptr || h->qzPoolCreate == nullptr || account == nullptr) return nullptr;
    QZPoolParms parms{};
    QZPool *k = h->qzPoolCreate(h, &parms, jnl, name);
    if (k == nullptr) return nullptr;
    auto *p = static_cast<AccountedPool *>(k->qzmAlloc(k, sizeof(AccountedPool), QZ_ALLOC_ZERO));
    if (p == nullptr) {
        k->qzmPoolDestroy(k);
        return nullptr;
    }
    p->ops.qzmPoolDestroy = apDestroy;
    p->ops.qzmPoolSetExtent = apSetExtent;
    p->ops.qzmPoolReset = apReset;
    p->ops.qzmAlloc = apAlloc;
    p->ops.qzmRelease = apRelease;
    p->ops.qzmRealloc = apRealloc;
    p->ops.qzmPoolStats = apStats;
    p->kernel = k;
    p->account = account;
    return &p->ops;
}

QZED_EXPORT uint64_t qzed_poolrefusals(QZPool *pool) { return vx4rt::poolRefusals(pool); }

}  // extern "C"
