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

// Refusals of the pool's account so far; 0 for a pool without one.
inline uint64_t poolRefusals(QZPool *pool) {
    if (pool == nullptr || pool->qzmAlloc != apAlloc) return 0;
    return __atomic_load_n(&reinterpret_cast<AccountedPool *>(pool)->account->refused, __ATOMIC_RELAXED);
}

}  // namespace vx4rt
