// The accounted pools' record and their refusal count, read inline where a
// call site compares it around every native call.
#pragma once

#include <qzed_memory.h>

namespace vx4rt {

struct AccountedPool {
    QZPool ops;  // first: callers reach the slots through the pool pointer
    QZPool *kernel;
    QZEDMemoryAccount *account;
    uint64_t held;  // bytes of this pool's blocks, headers included; atomic
};

// The allocation slot of accounted pools: a pool is one when it has it.
__attribute__((visibility("hidden"))) void *apAlloc(QZPool *pool, uint64_t size, uint32_t flags);

// Where the pool's account counts its refusals; a constant 0 for a pool
// without one.
inline const uint64_t *refusalCounter(QZPool *pool) {
    static const uint64_t none = 0;
    if (pool == nullptr || pool->qzmAlloc != apAlloc) return &none;
    return &reinterpret_cast<AccountedPool *>(pool)->account->refused;
}

// Refusals of the pool's account so far; 0 for a pool without one.
inline uint64_t poolRefusals(QZPool *pool) { return __atomic_load_n(refusalCounter(pool), __ATOMIC_RELAXED); }

}  // namespace vx4rt
