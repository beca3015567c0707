// The call pool of a worker: a pool with the kernel pool's slots, whose
// blocks are cut one after another from chunks of the worker's transaction
// pool. A call's blocks go all at once when the call ends, by moving a
// pointer back, so a module's returned texts never pile up in the worker.
#include "core/sf_callpool.h"
#include "core/sf_internal.h"

#include <cstring>

namespace {

// The first chunk lives as long as the worker; a call that needs more takes
// chunks of at least this size, given back when the call ends.
constexpr uint64_t kChunkBytes = 32 * 1024;
// Blocks keep the alignment of the kernel's pools.
constexpr uint64_t kAlign = 16;
// Sizes beyond this are refused before any arithmetic on them can wrap.
constexpr uint64_t kMaxBlock = uint64_t{1} << 62;

struct Chunk {
    Chunk *next;
    uint64_t size;  // bytes after the header
};
static_assert(sizeof(Chunk) % kAlign == 0, "chunk data stays aligned");

// Before every block: its size, for a reallocation's copy.
struct BlockHead {
    uint64_t size;
    uint64_t reserved;
};
static_assert(sizeof(BlockHead) == kAlign, "blocks stay aligned");

struct CallPool {
    QZPool ops;          // first: modules reach the slots through the pool pointer
    QZPool *backing;     // the worker's transaction pool
    Chunk *first;        // inside this record's own block
    Chunk *current;      // always the last chunk
    char *top;           // the next free byte of current
    char *end;           // the end of current
    char *last;          // the newest block while it may still be taken back or grown in place
    uint64_t blocks;     // blocks held since the pool was last wound back
    uint64_t bytes;
};

inline uint64_t rounded(uint64_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
inline char *dataOf(Chunk *c) { return reinterpret_cast<char *>(c + 1); }
inline CallPool *asCallPool(QZPool *p) { return reinterpret_cast<CallPool *>(p); }

// A chunk appended after current, made current; false when the transaction
// pool has no room.
bool grow(CallPool *cp, uint64_t need) {
    uint64_t size = need > kChunkBytes ? need : kChunkBytes;
    auto *c = static_cast<Chunk *>(cp->backing->qzmAlloc(cp->backing, sizeof(Chunk) + size, 0));
    if (!c) return false;
    c->next = nullptr;
    c->size = size;
    cp->current->next = c;
    cp->current = c;
    cp->top = dataOf(c);
    cp->end = cp->top + size;
    return true;
}

// The block lies in a chunk the pool holds now.
bool owned(CallPool *cp, const void *block) {
    const char *b = static_cast<const char *>(block);
    for (Chunk *c = cp->first; c; c = c->next)
        if (b > dataOf(c) && b < dataOf(c) + c->size) return true;
    return false;
}

void *cpAlloc(QZPool *pool, uint64_t size, uint32_t flags) {
    if (!pool || size > kMaxBlock) return nullptr;
    CallPool *cp = asCallPool(pool);
    uint64_t need = sizeof(BlockHead) + rounded(size);
    if (need > static_cast<uint64_t>(cp->end - cp->top) && !grow(cp, need)) return nullptr;
    auto *head = reinterpret_cast<BlockHead *>(cp->top);
    head->size = size;
    char *block = reinterpret_cast<char *>(head + 1);
    cp->top += need;
    cp->last = block;
    cp->blocks += 1;
    cp->bytes += size;
    if (flags & QZ_ALLOC_ZERO) std::memset(block, 0, size);
    return block;
}

// Only the newest block goes back at once; the others go when the call ends.
uint32_t cpRelease(QZPool *pool, void *block) {
    if (!pool) return QZ_E_INVALID;
    if (!block) return QZ_OK;
    CallPool *cp = asCallPool(pool);
    if (!owned(cp, block)) return QZ_E_INVALID;
    if (block == cp->last) {
        auto *head = static_cast<BlockHead *>(block) - 1;
        cp->top = reinterpret_cast<char *>(head);
        cp->last = nullptr;
        cp->blocks -= 1;
        cp->bytes -= head->size;
    }
    return QZ_OK;
}

void *cpRealloc(QZPool *pool, void *block, uint64_t newSize, uint32_t flags) {
    if (!pool) return nullptr;
    if (!block) return cpAlloc(pool, newSize, flags);
    if (newSize > kMaxBlock) return nullptr;
    CallPool *cp = asCallPool(pool);
    if (!owned(cp, block)) return nullptr;
    auto *head = static_cast<BlockHead *>(block) - 1;
    const uint64_t oldSize = head->size;
    char *b = static_cast<char *>(block);
    // The newest block grows or shrinks where it is while its chunk has room;
    // any block shrinks where it is.
    const bool inPlace = b == cp->last ? rounded(newSize) <= static_cast<uint64_t>(cp->end - b) : newSize <= oldSize;
    if (inPlace) {
        if (b == cp->last) cp->top = b + rounded(newSize);
        cp->bytes = cp->bytes - oldSize + newSize;
        head->size = newSize;
        if ((flags & QZ_ALLOC_ZERO) && newSize > oldSize) std::memset(b + oldSize, 0, newSize - oldSize);
        return block;
    }
    auto *moved = static_cast<char *>(cpAlloc(pool, newSize, 0));
    if (!moved) return nullptr;
    std::memcpy(moved, b, oldSize);
    if (flags & QZ_ALLOC_ZERO) std::memset(moved + oldSize, 0, newSize - oldSize);
    cp->blocks -= 1;
    cp->bytes -= oldSize;
    return moved;
}

QZStatus cpStats(QZPool *pool, uint64_t *blocks, uint64_t *bytes) {
    if (!pool) return QZ_E_INVALID;
    CallPool *cp = asCallPool(pool);
    if (blocks) *blocks = cp->blocks;
    if (bytes) *bytes = cp->bytes;
    return QZ_OK;
}

QZStatus cpSetExtent(QZPool *pool, uint64_t) { return pool ? QZ_OK : QZ_E_INVALID; }

// The service resets and frees the pool; a module may not (an outer call on
// the same worker may still hold blocks).
QZStatus cpReset(QZPool *, uint64_t, uint64_t) { return QZ_E_INVALID; }
QZStatus cpDestroy(QZPool *) { return QZ_E_INVALID; }

}  // namespace

namespace sf {

bool makeCallPool(SF_ENV_INT *env) {
    QZPool *backing = env->transactionPool;
    const uint64_t head = rounded(sizeof(CallPool));
    void *raw = backing->qzmAlloc(backing, head + sizeof(Chunk) + kChunkBytes, QZ_ALLOC_ZERO);
    if (!raw) return false;
    auto *cp = static_cast<CallPool *>(raw);
    cp->ops.qzmPoolDestroy = cpDestroy;
    cp->ops.qzmPoolSetExtent = cpSetExtent;
    cp->ops.qzmPoolReset = cpReset;
    cp->ops.qzmAlloc = cpAlloc;
    cp->ops.qzmRelease = cpRelease;
    cp->ops.qzmRealloc = cpRealloc;
    cp->ops.qzmPoolStats = cpStats;
    cp->backing = backing;
    cp->first = reinterpret_cast<Chunk *>(static_cast<char *>(raw) + head);
    cp->first->next = nullptr;
    cp->first->size = kChunkBytes;
    cp->current = cp->first;
    cp->top = dataOf(cp->first);
    cp->end = cp->top + kChunkBytes;
    env->callPool = &cp->ops;
    return true;
}

CallMark markCallPool(SF_ENV_INT *env) {
    CallPool *cp = asCallPool(env->callPool);
    if (!cp) return CallMark{nullptr, nullptr, 0, 0};
    return CallMark{cp->current, cp->top, cp->blocks, cp->bytes};
}

void rewindCallPool(SF_ENV_INT *env, const CallMark &mark) {
    CallPool *cp = asCallPool(env->callPool);
    if (!cp || !mark.chunk) return;
    auto *at = static_cast<Chunk *>(mark.chunk);
    if (cp->current != at) {
        Chunk *extra = at->next;
        at->next = nullptr;
        while (extra) {
            Chunk *next = extra->next;
            cp->backing->qzmRelease(cp->backing, extra);
            extra = next;
        }
        cp->current = at;
        cp->end = dataOf(at) + at->size;
    }
    cp->top = mark.top;
    cp->last = nullptr;
    cp->blocks = mark.blocks;
    cp->bytes = mark.bytes;
}

}  // namespace sf
