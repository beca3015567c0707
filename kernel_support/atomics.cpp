// Atomic words and the lock-free stack with its busy bit.
#include <qzks_kernel.h>

namespace {
constexpr uint64_t kBusy = 1;

inline uint64_t *linkOf(uint64_t node, uint64_t linkOffset) {
    return reinterpret_cast<uint64_t *>(node + linkOffset);
}
}  // namespace

extern "C" {

QZKS_EXPORT QZStatus qzAtomicInit(uint64_t *word, uint64_t value) {
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
    return QZ_OK;
}

QZKS_EXPORT QZStatus qzAtomicDestroy(uint64_t *word) {
    __atomic_store_n(word, 0, __ATOMIC_SEQ_CST);
    return QZ_OK;
}

QZKS_EXPORT int32_t qzAtomicSet(uint64_t *word, uint64_t expected, uint64_t value) {
    return __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}

QZKS_EXPORT uint64_t qzAtomicAdd(uint64_t *word, int64_t delta) {
    return __atomic_add_fetch(word, static_cast<uint64_t>(delta), __ATOMIC_SEQ_CST);
}

QZKS_EXPORT uint64_t qzAtomicAnd(uint64_t *word, uint64_t mask) {
    uint64_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(word, &old, old & mask, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return old & mask;
}

QZKS_EXPORT uint64_t qzAtomicOr(uint64_t *word, uint64_t mask) {
    uint64_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(word, &old, old | mask, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return old | mask;
}

// A push only succeeds against a head without the busy bit, so it waits out a
// pop in flight instead of slipping a node under it.
QZKS_EXPORT void *qzAStackPush(uint64_t *head, void *node, uint64_t linkOffset) {
    uint64_t n = reinterpret_cast<uint64_t>(node);
    for (;;) {
        uint64_t top = __atomic_load_n(head, __ATOMIC_SEQ_CST) & ~kBusy;
        __atomic_store_n(linkOf(n, linkOffset), top, __ATOMIC_RELAXED);
        uint64_t expected = top;
        if (__atomic_compare_exchange_n(head, &expected, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return reinterpret_cast<void *>(top);
    }
}

// The busy bit makes pops take turns: the top's link is read only while this
// pop owns the head, so a node popped and pushed again meanwhile cannot hand
// out a stale link.
QZKS_EXPORT void *qzAStackPop(uint64_t *head, uint64_t linkOffset) {
    uint64_t top;
    for (;;) {
        top = __atomic_load_n(head, __ATOMIC_SEQ_CST) & ~kBusy;
        if (top == 0) return nullptr;
        uint64_t expected = top;
        if (__atomic_compare_exchange_n(head, &expected, top | kBusy, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            break;
    }
    uint64_t next = __atomic_load_n(linkOf(top, linkOffset), __ATOMIC_RELAXED);
    __atomic_store_n(head, next, __ATOMIC_SEQ_CST);  // also clears the busy bit
    return reinterpret_cast<void *>(top);
}

}  // extern "C"
