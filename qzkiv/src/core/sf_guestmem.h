// The guest memory of the workers: one account per worker, which the pools
// of its VX4 instances charge, under the ceiling the host sets at start.
#pragma once

#include <sf_types.h>
#include <qzed_memory.h>

namespace sf {

// The start option, else the environment variable, naming the ceiling of
// one worker's guest memory in megabytes; absent or 0: no ceiling.
constexpr char kGuestMemoryOption[] = "QZKIV.GUEST_MEMORY_MB";
constexpr char kGuestMemoryVariable[] = "QZKIV_GUEST_MEMORY_MB";

// The ceiling the host asked for, in bytes (0: none).
uint64_t guestCeiling(SF_GCB *g);

// Makes the worker's account, with that ceiling, in its transaction pool.
// False when the pool has no room.
bool makeGuestAccount(SF_ENV_INT *env, uint64_t ceiling);

// The allocations the worker's account refused so far.
inline uint64_t guestRefusals(const SF_ENV_INT *env) {
    const QZEDMemoryAccount *a = env->guestMemory;
    return a ? __atomic_load_n(&a->refused, __ATOMIC_RELAXED) : 0;
}

}  // namespace sf
