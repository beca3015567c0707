// Low-level synchronisation of the kernel core: futex calls, a small
// futex-backed mutex, CPU pause, and contention-free statistics counters.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Thread-locals read on every call: reached by an offset from the thread
// pointer instead of a lookup call each time (the few bytes they take fit
// the static space kept for libraries loaded later).
#define QZK_HOT_TLS __attribute__((tls_model("initial-exec")))

namespace qzk {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Sleeps while *word == expected. deadline: absolute CLOCK_MONOTONIC time or
// NULL for none. Returns false only when the deadline passed.
bool futexWait(std::atomic<uint32_t> *word, uint32_t expected, const struct timespec *deadline);
void futexWake(std::atomic<uint32_t> *word, int count);

// Spin iterations before a waiter sleeps; 0 on a single-CPU machine where
// spinning only delays the thread we wait for.
int spinLimit();

// The event wait's spin budget. Every wait may spin a short while (most
// hand-offs end within it); a longer spin is for as many threads at once
// as takeLongSpin allows, so that spinners never crowd out the threads they wait
// for. A waiter refused it still waits awake for yieldRounds turns, giving its
// CPU away before each look: with more busy threads than CPUs the thread it
// waits for is often queued behind it, and a sleep would cost it a futex wake
// that takes many times a yield, then make its partner's next spin fail in turn.
int shortSpin();
bool takeLongSpin();
void giveLongSpin();
int yieldRounds();

// A mutex of one word (0 free, 1 held, 2 held with sleepers). Trivially
// destructible, so it may sit in any kernel object.
struct FutexLock {
    std::atomic<uint32_t> state{0};

    void lock() {
        uint32_t expected = 0;
        if (state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lockSlow();
    }
    bool tryLock() {
        uint32_t expected = 0;
        return state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() {
        if (state.exchange(0, std::memory_order_release) == 2) futexWake(&state, 1);
    }
    void lockSlow();
};

// A lock for critical sections of a few instructions (pool lists): one
// atomic exchange to take it, a plain store to release it. A waiter spins,
// then yields its CPU in case the holder was preempted.
struct SpinLock {
    std::atomic<uint32_t> state{0};

    void lock() {
        if (!state.exchange(1, std::memory_order_acquire)) return;
        lockSlow();
    }
    void unlock() { state.store(0, std::memory_order_release); }
    void lockSlow();
};

template <typename L>
struct LockGuard {
    L &l;
    explicit LockGuard(L &lock) : l(lock) { l.lock(); }
    ~LockGuard() { l.unlock(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
};

struct FutexGuard {
    FutexLock &l;
    explicit FutexGuard(FutexLock &lock) : l(lock) { l.lock(); }
    ~FutexGuard() { l.unlock(); }
    FutexGuard(const FutexGuard &) = delete;
    FutexGuard &operator=(const FutexGuard &) = delete;
};

// Statistics counters, sharded by thread so that hot paths never share a
// cache line with another thread's increments.
enum Counter { kCtrWaits, kCtrPosts, kCtrRunOn, kCtrExceptions, kCtrExtLoads, kCounters };
uint32_t threadShard();  // small per-thread number, stable for the thread's life
void counterAdd(Counter c, uint64_t n = 1);
uint64_t counterSum(Counter c);

// Absolute CLOCK_MONOTONIC deadline timeoutMs from now.
struct timespec deadlineAfterMs(uint32_t timeoutMs);

}  // namespace qzk
