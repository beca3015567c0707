// Futex calls, the futex mutex's slow path and the sharded counters.
#include "core_sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qzk {

bool futexWait(std::atomic<uint32_t> *word, uint32_t expected, const struct timespec *deadline) {
    // FUTEX_WAIT_BITSET takes an absolute deadline, so a wake-up that is not
    // ours never stretches the caller's timeout.
    long r = syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline,
                     nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(r == -1 && errno == ETIMEDOUT);
}

void futexWake(std::atomic<uint32_t> *word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

namespace {
// The CPUs this process may run on: those of its main thread and of the
// thread asking, the first to wait. A host may pin that thread to one CPU
// while the threads it hands off to run anywhere; its mask alone would turn
// every spin of the process off.
int usableCpus() {
    cpu_set_t mine, main;
    const bool haveMine = sched_getaffinity(0, sizeof mine, &mine) == 0;
    const bool haveMain = sched_getaffinity(getpid(), sizeof main, &main) == 0;
    if (haveMine && haveMain) CPU_OR(&mine, &mine, &main);
    const cpu_set_t *set = haveMine ? &mine : haveMain ? &main : nullptr;
    if (set != nullptr && CPU_COUNT(set) > 0) return CPU_COUNT(set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int cpus() {
    static const int n = usableCpus();
    return n;
}

// Threads in a long spin now. Touched only by waits that outlast the short
// spin, so a quick hand-off never writes it.
alignas(64) std::atomic<int> g_longSpinners{0};
}  // namespace

int spinLimit() {
    static const int limit = cpus() > 1 ? 4000 : 0;
    return limit;
}

int shortSpin() { return spinLimit() / 16; }

bool takeLongSpin() {
    // As many long spinners as CPUs: past that a spinner could only hold a
    // CPU that a thread with work is queued for.
    static const int cap = cpus();
    if (g_longSpinners.load(std::memory_order_relaxed) >= cap) return false;
    if (g_longSpinners.fetch_add(1, std::memory_order_relaxed) < cap) return true;
    g_longSpinners.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void giveLongSpin() { g_longSpinners.fetch_sub(1, std::memory_order_relaxed); }

int yieldRounds() {
    // A yield's system call takes about as long as 64 pauses: the yielding
    // wait lasts about as long as the long spin.
    return spinLimit() / 64;
}

void FutexLock::lockSlow() {
    for (int i = 0, n = spinLimit() / 16; i < n; ++i) {
        cpuRelax();
        uint32_t expected = 0;
        if (state.load(std::memory_order_relaxed) == 0 &&
            state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Mark the lock contended; whoever releases it then wakes one sleeper.
    while (state.exchange(2, std::memory_order_acquire) != 0) futexWait(&state, 2, nullptr);
}

void SpinLock::lockSlow() {
    for (unsigned spins = 0;; ++spins) {
        if (state.load(std::memory_order_relaxed) == 0 && !state.exchange(1, std::memory_order_acquire)) return;
        if (spins < 128) cpuRelax();
        else sched_yield();
    }
}

struct timespec deadlineAfterMs(uint32_t timeoutMs) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

namespace {
constexpr uint32_t kShards = 64;
struct alignas(64) CounterShard {
    std::atomic<uint64_t> v[8];
};
static_assert(kCounters <= 8, "one cache line of counters per shard");
// The first kShards threads own a shard each; later ones share the spill
// shards, which take atomic adds only.
CounterShard g_counters[kShards];
constexpr uint32_t kSpillShards = 8;
CounterShard g_spill[kSpillShards];
std::atomic<uint32_t> g_nextShard{0};
QZK_HOT_TLS thread_local uint32_t t_shard = UINT32_MAX;
}  // namespace

uint32_t threadShard() {
    uint32_t s = t_shard;
    if (s == UINT32_MAX) t_shard = s = g_nextShard.fetch_add(1, std::memory_order_relaxed);
    return s;
}

void counterAdd(Counter c, uint64_t n) {
    uint32_t s = threadShard();
    if (s < kShards) {
        // An owned shard: a plain add, no locked instruction (which would
        // wait for every store the thread still has in flight).
        std::atomic<uint64_t> &v = g_counters[s].v[c];
        v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    } else {
        g_spill[s % kSpillShards].v[c].fetch_add(n, std::memory_order_relaxed);
    }
}

uint64_t counterSum(Counter c) {
    uint64_t sum = 0;
    for (auto &s : g_counters) sum += s.v[c].load(std::memory_order_relaxed);
    for (auto &s : g_spill) sum += s.v[c].load(std::memory_order_relaxed);
    return sum;
}

}  // namespace qzk
