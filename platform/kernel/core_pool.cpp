// Memory pools. Each block carries a 32-byte header that links it into a
// list of its pool, so that destroy and reset can free every block. A pool
// keeps several lists (shards), each under its own lock; a thread allocates
// into the shard of its CPU and a block goes back to the shard it
// came from, so threads sharing a pool rarely meet on a lock. A shard is
// chosen by the CPU the caller runs on.
#include <sched.h>

#include <new>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core_internal.h"

namespace qzk {

namespace {

constexpr uint32_t kPoolShards = 8;

struct Shard;

struct BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
    Shard *shard;
    uint64_t size;
};
static_assert(sizeof(BlockHeader) == 32, "keeps blocks 16-byte aligned");

struct alignas(64) Shard {
    SpinLock lock;
    BlockHeader *head;
    uint64_t blocks;
    uint64_t bytes;
    uint64_t allocs;
    uint64_t frees;
};

struct PoolImpl {
    QZPool ops;
    PoolImpl *prevPool;  // registry of live pools, for the kernel statistics
    PoolImpl *nextPool;
    Shard shards[kPoolShards];
};

std::mutex g_registryLock;
PoolImpl *g_pools;
uint64_t g_retiredAllocs;  // counts of pools already destroyed
uint64_t g_retiredFrees;

// The CPU we run on: threads on one CPU seldom hold a shard at the same time.
inline unsigned shardIndex() {
    int cpu = sched_getcpu();
    return static_cast<unsigned>(cpu < 0 ? 0 : cpu) % kPoolShards;
}

inline BlockHeader *headerOf(void *block) { return static_cast<BlockHeader *>(block) - 1; }
inline void *blockOf(BlockHeader *h) { return h + 1; }

inline void link(Shard *s, BlockHeader *h) {
    h->prev = nullptr;
    h->next = s->head;
    if (s->head) s->head->prev = h;
    s->head = h;
    s->blocks += 1;
    s->bytes += h->size;
}

inline void unlink(Shard *s, BlockHeader *h) {
    if (h->prev) h->prev->next = h->next;
    else s->head = h->next;
    if (h->next) h->next->prev = h->prev;
    s->blocks -= 1;
    s->bytes -= h->size;
}

inline bool owns(PoolImpl *p, BlockHeader *h) {
    auto s = reinterpret_cast<uintptr_t>(h->shard);
    auto lo = reinterpret_cast<uintptr_t>(&p->shards[0]);
    auto hi = reinterpret_cast<uintptr_t>(&p->shards[kPoolShards]);
    return s >= lo && s < hi && (s - lo) % sizeof(Shard) == 0;
}

inline bool sizeTooLarge(uint64_t size) { return size > SIZE_MAX - 2 * sizeof(BlockHeader); }

void *plAlloc(QZPool *pool, uint64_t size, uint32_t flags) {
    if (!pool || sizeTooLarge(size)) return nullptr;
    auto *p = reinterpret_cast<PoolImpl *>(pool);
    size_t total = sizeof(BlockHeader) + size;
    auto *h = static_cast<BlockHeader *>((flags & QZ_ALLOC_ZERO) ? std::calloc(1, total) : std::malloc(total));
    if (!h) return nullptr;
    Shard *s = &p->shards[shardIndex()];
    h->shard = s;
    h->size = size;
    s->lock.lock();
    link(s, h);
    s->allocs += 1;
    s->lock.unlock();
    return blockOf(h);
}

uint32_t plRelease(QZPool *pool, void *block) {
    if (!pool) return QZ_E_INVALID;
    if (!block) return QZ_OK;
    auto *p = reinterpret_cast<PoolImpl *>(pool);
    BlockHeader *h = headerOf(block);
    if (!owns(p, h)) return QZ_E_INVALID;
    Shard *s = h->shard;
    s->lock.lock();
    unlink(s, h);
    s->frees += 1;
    s->lock.unlock();
    h->shard = nullptr;  // a second release of the block is refused while its memory is still ours
    std::free(h);
    return QZ_OK;
}

void *plRealloc(QZPool *pool, void *block, uint64_t newSize, uint32_t flags) {
    if (!pool) return nullptr;
    if (!block) return plAlloc(pool, newSize, flags);
    if (sizeTooLarge(newSize)) return nullptr;
    auto *p = reinterpret_cast<PoolImpl *>(pool);
    BlockHeader *h = headerOf(block);
    if (!owns(p, h)) return nullptr;
    Shard *s = h->shard;
    uint64_t oldSize = h->size;
    // The block leaves its list while the allocator may move it, and comes
    // back at its new address (or its old one when the allocator fails).
    s->lock.lock();
    unlink(s, h);
    s->lock.unlock();
    auto *n = static_cast<BlockHeader *>(std::realloc(h, sizeof(BlockHeader) + newSize));
    bool ok = n != nullptr;
    if (!ok) n = h;
    else {
        n->size = newSize;
        if ((flags & QZ_ALLOC_ZERO) && newSize > oldSize)
            std::memset(reinterpret_cast<char *>(blockOf(n)) + oldSize, 0, newSize - oldSize);
    }
    s->lock.lock();
    link(s, n);
    s->lock.unlock();
    return ok ? blockOf(n) : nullptr;
}

// Frees every block; the caller makes sure nobody else uses the pool.
void freeAll(PoolImpl *p) {
    for (Shard &s : p->shards) {
        s.lock.lock();
        BlockHeader *h = s.head;
        s.head = nullptr;
        s.frees += s.blocks;
        s.blocks = 0;
        s.bytes = 0;
        s.lock.unlock();
        while (h) {
            BlockHeader *next = h->next;
            std::free(h);
            h = next;
        }
    }
}

QZStatus plReset(QZPool *pool, uint64_t, uint64_t) {
    if (!pool) return QZ_E_INVALID;
    freeAll(reinterpret_cast<PoolImpl *>(pool));
    return QZ_OK;
}

QZStatus plSetExtent(QZPool *pool, uint64_t) { return pool ? QZ_OK : QZ_E_INVALID; }

QZStatus plStats(QZPool *pool, uint64_t *blocks, uint64_t *bytes) {
    if (!pool) return QZ_E_INVALID;
    auto *p = reinterpret_cast<PoolImpl *>(pool);
    uint64_t nb = 0, nbytes = 0;
    for (Shard &s : p->shards) {
        LockGuard<SpinLock> g(s.lock);
        nb += s.blocks;
        nbytes += s.bytes;
    }
    if (blocks) *blocks = nb;
    if (bytes) *bytes = nbytes;
    return QZ_OK;
}

QZStatus plDestroy(QZPool *pool) {
    if (!pool) return QZ_E_INVALID;
    auto *p = reinterpret_cast<PoolImpl *>(pool);
    freeAll(p);
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        if (p->prevPool) p->prevPool->nextPool = p->nextPool;
        else g_pools = p->nextPool;
        if (p->nextPool) p->nextPool->prevPool = p->prevPool;
        for (Shard &s : p->shards) {
            g_retiredAllocs += s.allocs;
            g_retiredFrees += s.frees;
        }
    }
    delete p;
    objectDestroyed(kPool);
    return QZ_OK;
}

}  // namespace

QZPool *poolCreate(QZHandle *h, const QZPoolParms *, QZJnl *, const QZChar *) {
    if (!h || injectCreateFailure()) return nullptr;
    auto *p = new (std::nothrow) PoolImpl();
    if (!p) return nullptr;
    p->ops.qzmPoolDestroy = plDestroy;
    p->ops.qzmPoolSetExtent = plSetExtent;
    p->ops.qzmPoolReset = plReset;
    p->ops.qzmAlloc = plAlloc;
    p->ops.qzmRelease = plRelease;
    p->ops.qzmRealloc = plRealloc;
    p->ops.qzmPoolStats = plStats;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        p->nextPool = g_pools;
        if (g_pools) g_pools->prevPool = p;
        g_pools = p;
    }
    objectCreated(kPool);
    return &p->ops;
}

void poolTotals(uint64_t *blocks, uint64_t *bytes, uint64_t *allocs, uint64_t *frees) {
    uint64_t nb = 0, nbytes = 0, na, nf;
    std::lock_guard<std::mutex> g(g_registryLock);
    na = g_retiredAllocs;
    nf = g_retiredFrees;
    for (PoolImpl *p = g_pools; p; p = p->nextPool) {
        for (Shard &s : p->shards) {
            LockGuard<SpinLock> sg(s.lock);
            nb += s.blocks;
            nbytes += s.bytes;
            na += s.allocs;
            nf += s.frees;
        }
    }
    *blocks = nb;
    *bytes = nbytes;
    *allocs = na;
    *frees = nf;
}

}  // namespace qzk
