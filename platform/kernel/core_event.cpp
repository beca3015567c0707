// Events (manual reset, with a status), waits on several events, and locks
// (recursive for the exclusive holder, with a shared mode).
//
// A waiter first spins briefly, since the poster is usually already running
// on another CPU; only then does it register a node on each event and sleep on
// a futex word of its own. Post marks the event and, when sleepers are
// registered, wakes their nodes. A kernel thread whose hand-offs keep
// coming from its own CPU moves to another (afterSlowWait).
#include <sched.h>

#include <new>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"

namespace qzk {

namespace {

QZStatus evDestroy(QZEvent *e) {
    if (!e) return QZ_E_INVALID;
    auto *ev = reinterpret_cast<EventImpl *>(e);
    // A post that woke our waiter may still be walking the sleeper list.
    while (ev->word.load(std::memory_order_acquire) >= kEvPoster) sched_yield();
    ev->listLock.lock();  // and may still hold the lock it took there
    ev->listLock.unlock();
    delete ev;
    objectDestroyed(kEvent);
    return QZ_OK;
}

QZStatus evPost(QZEvent *e, QZStatus status) {
    if (!e) return QZ_E_INVALID;
    return eventPost(reinterpret_cast<EventImpl *>(e), status);
}

QZStatus evReset(QZEvent *e) {
    if (!e) return QZ_E_INVALID;
    reinterpret_cast<EventImpl *>(e)->word.fetch_and(~kEvPosted, std::memory_order_release);
    return QZ_OK;
}

QZBoolean evTest(QZEvent *e, QZStatus *status) {
    if (!e) return 0;
    auto *ev = reinterpret_cast<EventImpl *>(e);
    if (!(ev->word.load(std::memory_order_acquire) & kEvPosted)) return 0;
    if (status) *status = ev->status.load(std::memory_order_relaxed);
    return 1;
}

inline uint64_t countPosted(EventImpl *const *events, uint64_t count) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < count; ++i) n += events[i]->word.load(std::memory_order_seq_cst) & kEvPosted;
    return n;
}

inline bool satisfied(uint64_t posted, uint64_t count, bool waitAll) {
    return waitAll ? posted == count : posted != 0;
}

uint64_t spinRound(EventImpl *const *events, uint64_t count, bool waitAll, int rounds, uint64_t posted) {
    for (int i = 0; i < rounds; ++i) {
        cpuRelax();
        posted = countPosted(events, count);
        if (satisfied(posted, count, waitAll)) return posted;
    }
    return posted;
}

// Gives the CPU away before each look (see yieldRounds in core_sync.h).
uint64_t yieldFor(EventImpl *const *events, uint64_t count, bool waitAll, uint64_t posted) {
    for (int i = 0, n = yieldRounds(); i < n && !satisfied(posted, count, waitAll); ++i) {
        sched_yield();
        posted = countPosted(events, count);
    }
    return posted;
}

// The spin before a wait sleeps (see shortSpin in core_sync.h). The long
// spin offers the CPU between rounds: a thread this one waits for may be
// queued behind it.
// *slow turns true when the short spin did not end the wait.
uint64_t spinFor(EventImpl *const *events, uint64_t count, bool waitAll, bool *slow) {
    const int round = shortSpin();
    uint64_t posted = spinRound(events, count, waitAll, round, 0);
    if (satisfied(posted, count, waitAll)) return posted;
    *slow = true;
    if (!takeLongSpin()) return yieldFor(events, count, waitAll, posted);
    for (int spun = round; spun < spinLimit() && !satisfied(posted, count, waitAll); spun += round) {
        sched_yield();
        posted = spinRound(events, count, waitAll, round, posted);
    }
    giveLongSpin();
    return posted;
}

// Waits in a row that this kernel thread waited out past the short spin and
// that a post from its own CPU ended.
QZK_HOT_TLS thread_local uint32_t t_sharedCpuWaits = 0;
constexpr uint32_t kSharedCpuWaitsBeforeMove = 8;

// Moves the calling thread to another CPU it may use, leaving its affinity
// mask as it was: narrowed for one call, which migrates the thread, then put
// back, which does not.
void moveOffCpu(int cpu) {
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2 || !CPU_ISSET(cpu, &all)) return;
    cpu_set_t others = all;
    CPU_CLR(cpu, &others);
    if (sched_setaffinity(0, sizeof others, &others) == 0) sched_setaffinity(0, sizeof all, &all);
}

// After a wait that outlasted the short spin. A kernel thread whose waits
// keep being ended from its own CPU shares that CPU with the thread it
// trades hand-offs with: each hand-off then costs a context switch, many
// times a hand-off between two CPUs, and since the pair keeps the CPUs'
// loads even, the scheduler never parts them. The kernel thread steps off
// to another CPU; a thread of the caller's is never moved.
void afterSlowWait(EventImpl *const *events, uint64_t count) {
    ThreadImpl *me = currentThread();
    if (!me || me->kind != kKernelThread) return;
    const int cpu = sched_getcpu();
    bool shared = false;
    for (uint64_t i = 0; i < count; ++i) {
        if (events[i]->word.load(std::memory_order_relaxed) & kEvPosted) {
            shared = cpu >= 0 && events[i]->postCpu.load(std::memory_order_relaxed) == cpu;
            break;
        }
    }
    if (!shared) {
        t_sharedCpuWaits = 0;
        return;
    }
    if (++t_sharedCpuWaits < kSharedCpuWaitsBeforeMove) return;
    t_sharedCpuWaits = 0;
    moveOffCpu(cpu);
}

}  // namespace

void eventInit(EventImpl *e) {
    e->ops.qzEventDestroy = evDestroy;
    e->ops.qzEventPost = evPost;
    e->ops.qzEventReset = evReset;
    e->ops.qzEventTest = evTest;
    e->word.store(0, std::memory_order_relaxed);
    e->status.store(0, std::memory_order_relaxed);
    e->postCpu.store(-1, std::memory_order_relaxed);
    e->head = nullptr;
}

QZStatus eventPost(EventImpl *e, QZStatus status) {
    counterAdd(kCtrPosts);
    e->status.store(status, std::memory_order_relaxed);
    // A few nanoseconds (the kernel keeps the number in the thread's
    // restartable-sequence area): the waiter reads it only after a long wait.
    e->postCpu.store(sched_getcpu(), std::memory_order_relaxed);
    uint32_t w = e->word.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        // With sleepers registered this post stays "in flight" until it has
        // woken them; without, the event is not touched after this step.
        next = (w | kEvPosted) + ((w & kEvSleeperMask) ? kEvPoster : 0);
    } while (!e->word.compare_exchange_weak(w, next, std::memory_order_seq_cst, std::memory_order_relaxed));
    if (!(w & kEvSleeperMask)) return QZ_OK;
    {
        // The nodes live in the waiters' frames; a waiter unregisters under
        // this lock, so each node stays valid while we wake it.
        FutexGuard g(e->listLock);
        for (WaitNode *n = e->head; n; n = n->next) {
            n->signal->store(1, std::memory_order_seq_cst);
            futexWake(n->signal, 1);
        }
        e->word.fetch_sub(kEvPoster, std::memory_order_release);
    }
    return QZ_OK;
}

QZStatus waitEvents(EventImpl *const *events, uint64_t count, uint64_t *fired, bool waitAll, uint32_t timeoutMs) {
    counterAdd(kCtrWaits);
    uint64_t posted = countPosted(events, count);
    bool slow = false;
    if (!satisfied(posted, count, waitAll)) posted = spinFor(events, count, waitAll, &slow);
    QZStatus rc = QZ_OK;
    if (!satisfied(posted, count, waitAll)) {
        struct timespec deadline;
        if (timeoutMs) deadline = deadlineAfterMs(timeoutMs);
        WaitNode local[8];
        WaitNode *nodes = local;
        if (count > 8) {
            nodes = static_cast<WaitNode *>(std::malloc(count * sizeof(WaitNode)));
            if (!nodes) return QZ_E_NOMEM;
        }
        std::atomic<uint32_t> signal{0};
        for (uint64_t i = 0; i < count; ++i) {
            EventImpl *e = events[i];
            WaitNode *n = &nodes[i];
            n->signal = &signal;
            n->prev = nullptr;
            FutexGuard g(e->listLock);
            n->next = e->head;
            if (e->head) e->head->prev = n;
            e->head = n;
            e->word.fetch_add(kEvSleeper, std::memory_order_seq_cst);
        }
        for (;;) {
            signal.store(0, std::memory_order_seq_cst);
            posted = countPosted(events, count);
            if (satisfied(posted, count, waitAll)) break;
            if (!futexWait(&signal, 0, timeoutMs ? &deadline : nullptr)) {
                posted = countPosted(events, count);
                if (!satisfied(posted, count, waitAll)) rc = QZ_E_TIMEOUT;
                break;
            }
        }
        for (uint64_t i = 0; i < count; ++i) {
            EventImpl *e = events[i];
            WaitNode *n = &nodes[i];
            FutexGuard g(e->listLock);
            if (n->prev) n->prev->next = n->next;
            else e->head = n->next;
            if (n->next) n->next->prev = n->prev;
            e->word.fetch_sub(kEvSleeper, std::memory_order_relaxed);
        }
        if (nodes != local) std::free(nodes);
        slow = rc == QZ_OK;  // the wake of a sleeper tends to bring it to the poster's CPU
    }
    if (slow) afterSlowWait(events, count);
    if (fired) *fired = posted;
    return rc;
}

QZEvent *eventCreate(QZHandle *h, const void *, QZJnl *, const QZChar *) {
    if (!h || injectCreateFailure()) return nullptr;
    auto *e = new (std::nothrow) EventImpl();
    if (!e) return nullptr;
    eventInit(e);
    objectCreated(kEvent);
    return &e->ops;
}

// ---- locks -------------------------------------------------------------------

namespace {

// state: bit 31 held exclusively, bits 16-30 sleepers, bits 0-15 shared
// holders. Keeping the sleepers in the same word lets a release learn in its
// releasing step whether to wake anyone, and touch nothing afterwards.
constexpr uint32_t kWriter = 0x80000000u;
constexpr uint32_t kLockSleeper = 0x10000u;
constexpr uint32_t kLockSleeperMask = 0x7FFF0000u;
constexpr uint32_t kReaderMask = 0xFFFFu;

struct LockImpl {
    QZLock ops;
    std::atomic<uint32_t> state;
    std::atomic<uintptr_t> owner;  // exclusive holder
    uint32_t depth;                // its recursion depth
};

inline uintptr_t selfId() { return static_cast<uintptr_t>(pthread_self()); }

bool tryExclusive(LockImpl *l) {
    uint32_t s = l->state.load(std::memory_order_relaxed);
    while (!(s & (kWriter | kReaderMask))) {
        if (l->state.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool trySharedAcquire(LockImpl *l) {
    uint32_t s = l->state.load(std::memory_order_relaxed);
    while (!(s & kWriter) && (s & kReaderMask) != kReaderMask) {
        if (l->state.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Sleeps until the state changes (or spuriously); the caller tries again.
void lockSleep(LockImpl *l) {
    uint32_t s = l->state.fetch_add(kLockSleeper, std::memory_order_seq_cst) + kLockSleeper;
    if (s & (kWriter | kReaderMask)) futexWait(&l->state, s, nullptr);
    l->state.fetch_sub(kLockSleeper, std::memory_order_relaxed);
}

QZStatus lkAcquire(QZLock *lk, uint32_t exclusive, uint32_t wait) {
    if (!lk) return QZ_E_INVALID;
    auto *l = reinterpret_cast<LockImpl *>(lk);
    uintptr_t me = selfId();
    if (l->owner.load(std::memory_order_relaxed) == me) {
        // The exclusive holder re-enters in either mode.
        ++l->depth;
        return QZ_OK;
    }
    auto attempt = [&]() { return exclusive ? tryExclusive(l) : trySharedAcquire(l); };
    if (!attempt()) {
        if (!wait) return QZ_E_NOT_AVAILABLE;
        bool got = false;
        for (int i = 0, n = spinLimit() / 4; i < n && !got; ++i) {
            cpuRelax();
            got = attempt();
        }
        while (!got) {
            lockSleep(l);
            got = attempt();
        }
    }
    if (exclusive) {
        l->owner.store(me, std::memory_order_relaxed);
        l->depth = 1;
    }
    return QZ_OK;
}

QZStatus lkRelease(QZLock *lk) {
    if (!lk) return QZ_E_INVALID;
    auto *l = reinterpret_cast<LockImpl *>(lk);
    if (l->owner.load(std::memory_order_relaxed) == selfId()) {
        if (--l->depth == 0) {
            l->owner.store(0, std::memory_order_relaxed);
            uint32_t old = l->state.fetch_and(~kWriter, std::memory_order_seq_cst);
            if (old & kLockSleeperMask) futexWake(&l->state, INT_MAX);
        }
        return QZ_OK;
    }
    uint32_t s = l->state.load(std::memory_order_relaxed);
    for (;;) {
        if ((s & kWriter) || !(s & kReaderMask)) return QZ_E_INVALID;  // not held in shared mode
        if (l->state.compare_exchange_weak(s, s - 1, std::memory_order_seq_cst, std::memory_order_relaxed)) break;
    }
    if ((s & kReaderMask) == 1 && (s & kLockSleeperMask)) futexWake(&l->state, INT_MAX);
    return QZ_OK;
}

QZStatus lkDestroy(QZLock *lk) {
    if (!lk) return QZ_E_INVALID;
    delete reinterpret_cast<LockImpl *>(lk);
    objectDestroyed(kLock);
    return QZ_OK;
}

}  // namespace

QZLock *lockCreate(QZHandle *h, const void *, QZJnl *, const QZChar *) {
    if (!h || injectCreateFailure()) return nullptr;
    auto *l = new (std::nothrow) LockImpl();
    if (!l) return nullptr;
    l->ops.qzLockDestroy = lkDestroy;
    l->ops.qzLockAcquire = lkAcquire;
    l->ops.qzLockRelease = lkRelease;
    objectCreated(kLock);
    return &l->ops;
}

}  // namespace qzk
