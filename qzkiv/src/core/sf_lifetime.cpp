// Host calls and the service's lifetime: claims that shutdown waits for, the
// refusal of calls once shutdown began, and the per-worker table records that
// let a table handle be checked without reading freed memory.
#include "core/sf_lifetime.h"
#include "core/sf_clock.h"
#include "core/sf_internal.h"
#include "args/sfsym_internal.h"

#include <pthread.h>
#include <cstring>
#include <ctime>
#include <new>

namespace {
const char kSfSource[] = "qzsf";

// Table records on each worker: enough for the tables one borrower and the
// Python engine on that worker hold at once; more tables come from the pool.
constexpr int32_t kRecordsPerWorker = 8;
constexpr uint64_t kRecordSize = (sizeof(SFSymTable) + 63) / 64 * 64;
// Lifetime records kept, once free, to recognise the tables of services
// that have gone, before the oldest is taken for a new service.
constexpr int32_t kKeptRetired = 3;

// What one worker's table users write: kept on a line of its own, so that
// host threads working with tables of different workers share no written
// line.
struct alignas(64) WorkerLine {
    std::atomic<int64_t> inside{0};        // host calls inside on a table of this worker
    std::atomic<uint64_t> freeRecords{0};  // bit i: record i is free
    std::atomic<uint32_t> nextRecord{0};   // where the next search starts: a destroyed record rests longest
};

// Where a worker's records lie; read by every table entry, written only while
// no service of the lifetime record takes calls.
struct RecordRange {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<QZPool *> pool{nullptr};
};

using sf::monotonicMs;

void pause1ms() {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}
}  // namespace

namespace sf {

struct Lifetime {
    alignas(64) std::atomic<SF_GCB *> open{nullptr};  // the service while it takes calls
    std::atomic<SF_GCB *> alive{nullptr};              // the service until its teardown: refusals may log on it
    std::atomic<int32_t> workers{0};                   // ranges and lines in use
    std::atomic<bool> refusalLogged{false};
    std::atomic<Lifetime *> next{nullptr};             // every record, newest first; never freed
    SF_GCB *owner = nullptr;                           // guarded by g_lock; null: free for another service
    uint64_t freedAt = 0;                              // guarded by g_lock: order in which records came free
    int32_t capacity = 0;                              // workers the arrays hold; fixed
    RecordRange *ranges = nullptr;
    WorkerLine *lines = nullptr;
    alignas(64) std::atomic<int64_t> rare{0};          // host calls inside by service handle or spill-over table
    // Refused calls logging on a closing service, and destroys looking at one
    // of its tables.
    alignas(64) std::atomic<int64_t> late{0};
};

}  // namespace sf

namespace {
using sf::Claim;
using sf::Lifetime;

// Guards the list's links and owners; the hot paths read only atomics.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<Lifetime *> g_lifetimes{nullptr};
// The record of the newest service: entries look here first.
std::atomic<Lifetime *> g_current{nullptr};
uint64_t g_freedCount = 0;  // guarded by g_lock

constexpr Claim kNoClaim{nullptr, nullptr, -1, -1};

uintptr_t addressOf(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// The worker whose records hold p, and the record (-1 when p lies inside
// them but at no record's start). False: p is none of l's records.
bool locate(const Lifetime *l, uintptr_t p, int32_t *worker, int32_t *record) {
    int32_t n = l->workers.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i) {
        uintptr_t lo = l->ranges[i].begin.load(std::memory_order_relaxed);
        uintptr_t hi = l->ranges[i].end.load(std::memory_order_relaxed);
        if (p < lo || p >= hi) continue;
        uintptr_t offset = p - lo;
        *worker = i;
        *record = offset % kRecordSize == 0 ? static_cast<int32_t>(offset / kRecordSize) : -1;
        return true;
    }
    return false;
}

// True when p is a table record of any service but the one of l.
bool inOtherRecords(const Lifetime *l, uintptr_t p) {
    int32_t worker, record;
    for (Lifetime *o = g_lifetimes.load(std::memory_order_acquire); o; o = o->next.load(std::memory_order_acquire))
        if (o != l && locate(o, p, &worker, &record)) return true;
    return false;
}

int64_t inside(const Lifetime *l) {
    int64_t n = l->rare.load(std::memory_order_seq_cst);
    int32_t workers = l->workers.load(std::memory_order_acquire);
    for (int32_t i = 0; i < workers; ++i) n += l->lines[i].inside.load(std::memory_order_seq_cst);
    return n;
}

// The record of g; the caller holds g_lock.
Lifetime *lifetimeOfLocked(SF_GCB *g) {
    for (Lifetime *l = g_lifetimes.load(std::memory_order_relaxed); l; l = l->next.load(std::memory_order_relaxed))
        if (l->owner == g) return l;
    return nullptr;
}

Lifetime *lifetimeOf(SF_GCB *g) {
    pthread_mutex_lock(&g_lock);
    Lifetime *l = lifetimeOfLocked(g);
    pthread_mutex_unlock(&g_lock);
    return l;
}

// A free record that holds the worker count, once enough records of gone
// services are kept; else a new one. The caller holds g_lock.
Lifetime *acquireLocked(int32_t workers) {
    int32_t freeCount = 0;
    Lifetime *oldest = nullptr;
    for (Lifetime *l = g_lifetimes.load(std::memory_order_relaxed); l; l = l->next.load(std::memory_order_relaxed)) {
        if (l->owner) continue;
        ++freeCount;
        if (l->capacity >= workers && (!oldest || l->freedAt < oldest->freedAt)) oldest = l;
    }
    if (oldest && freeCount > kKeptRetired) return oldest;
    Lifetime *l = new (std::nothrow) Lifetime;
    if (!l) return nullptr;
    l->lines = new (std::nothrow) WorkerLine[static_cast<size_t>(workers)];
    l->ranges = new (std::nothrow) RecordRange[static_cast<size_t>(workers)];
    if (!l->lines || !l->ranges) {
        delete[] l->lines;
        delete[] l->ranges;
        delete l;
        return nullptr;
    }
    l->capacity = workers;
    l->next.store(g_lifetimes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g_lifetimes.store(l, std::memory_order_release);
    return l;
}

void clearRanges(Lifetime *l) {
    l->workers.store(0, std::memory_order_release);
    for (int32_t i = 0; i < l->capacity; ++i) {
        l->ranges[i].begin.store(0, std::memory_order_relaxed);
        l->ranges[i].end.store(0, std::memory_order_relaxed);
        l->ranges[i].pool.store(nullptr, std::memory_order_relaxed);
        l->lines[i].freeRecords.store(0, std::memory_order_relaxed);
        l->lines[i].nextRecord.store(0, std::memory_order_relaxed);
    }
}

// Refusals log once per service while it still has its logger.
void refused(Lifetime *l, SF_GCB *g) {
    if (!l || !g || l->alive.load(std::memory_order_acquire) != g) return;
    if (l->refusalLogged.load(std::memory_order_relaxed)) return;
    l->late.fetch_add(1, std::memory_order_seq_cst);
    if (l->alive.load(std::memory_order_seq_cst) == g && !l->refusalLogged.exchange(true))
        SF_LOG(g, LogLevel_Warn, SF_E_SHUTTING_DOWN);
    l->late.fetch_sub(1, std::memory_order_release);
}

// Counts the call in on counter while l's service g still takes calls.
bool claim(Lifetime *l, SF_GCB *g, std::atomic<int64_t> *counter) {
    counter->fetch_add(1, std::memory_order_seq_cst);
    if (l->open.load(std::memory_order_seq_cst) == g) return true;
    counter->fetch_sub(1, std::memory_order_release);
    return false;
}

// The claim of a table on l's service g. servicelessPasses lets a table
// that no service made through (its own pool and handle) be destroyed.
QZStatus claimTable(Lifetime *l, SF_GCB *g, const SFSymTable *t, Claim *c, bool servicelessPasses) {
    uintptr_t p = addressOf(t);
    int32_t worker = -1, record = -1;
    bool isRecord = locate(l, p, &worker, &record);
    std::atomic<int64_t> *counter = isRecord ? &l->lines[worker].inside : &l->rare;
    if (!claim(l, g, counter)) return SF_E_SHUTTING_DOWN;
    *c = Claim{counter, l, isRecord ? worker : -1, isRecord ? record : -1};
    if (isRecord) {
        // A record tells its state without being read: free means destroyed.
        uint64_t freeMask = l->lines[worker].freeRecords.load(std::memory_order_acquire);
        if (record < 0 || record >= kRecordsPerWorker || ((freeMask >> record) & 1u) != 0) {
            sf::leave(c);
            return SF_E_BAD_HANDLE;
        }
        return QZ_OK;
    }
    // A table of a service that has gone is not read: its memory went too.
    if (inOtherRecords(l, p)) {
        sf::leave(c);
        return SF_E_SHUTTING_DOWN;
    }
    // A table from the pool is read: destroyed and released, its mark is the
    // best that can be checked.
    if (t->liveMark != SFSYM_LIVE_MARK) {
        sf::leave(c);
        return SF_E_BAD_HANDLE;
    }
    if (t->gcb != g && !servicelessPasses) {
        sf::leave(c);
        return SF_E_SHUTTING_DOWN;
    }
    return QZ_OK;
}
}  // namespace

namespace sf {

bool enter(SF_GCB *g, Claim *c) {
    *c = kNoClaim;
    if (!g) return true;
    Lifetime *l = g_current.load(std::memory_order_acquire);
    if (l && l->open.load(std::memory_order_acquire) == g && claim(l, g, &l->rare)) {
        *c = Claim{&l->rare, l, -1, -1};
        return true;
    }
    refused(l, g);
    return false;
}

SF_GCB *enterOpen(Claim *c) {
    *c = kNoClaim;
    Lifetime *l = g_current.load(std::memory_order_acquire);
    SF_GCB *g = l ? l->open.load(std::memory_order_acquire) : nullptr;
    if (!g || !claim(l, g, &l->rare)) return nullptr;
    *c = Claim{&l->rare, l, -1, -1};
    return g;
}

QZStatus enterTable(const SFSymTable *t, Claim *c) {
    *c = kNoClaim;
    if (!t) return QZ_OK;
    Lifetime *l = g_current.load(std::memory_order_acquire);
    SF_GCB *g = l ? l->open.load(std::memory_order_acquire) : nullptr;
    if (!g) return SF_E_SHUTTING_DOWN;
    return claimTable(l, g, t, c, false);
}

QZStatus enterTableDestroy(const SFSymTable *t, Claim *c) {
    *c = kNoClaim;
    if (!t) return QZ_OK;
    Lifetime *l = g_current.load(std::memory_order_acquire);
    SF_GCB *g = l ? l->open.load(std::memory_order_acquire) : nullptr;
    if (g) return claimTable(l, g, t, c, true);
    // No service takes calls: a record of any service goes with its service.
    uintptr_t p = addressOf(t);
    if (inOtherRecords(nullptr, p)) return SF_E_SHUTTING_DOWN;
    // A service shutting down keeps its memory while this claim is held: its
    // spill-over tables are left to it.
    SF_GCB *closing = l ? l->alive.load(std::memory_order_acquire) : nullptr;
    if (closing) {
        l->late.fetch_add(1, std::memory_order_seq_cst);
        if (l->alive.load(std::memory_order_seq_cst) == closing) {
            *c = Claim{&l->late, nullptr, -1, -1};
            if (t->gcb == closing) {
                leave(c);
                return SF_E_SHUTTING_DOWN;
            }
        } else {
            l->late.fetch_sub(1, std::memory_order_release);
        }
    }
    // A table made without a service behind it. (One that a service now gone
    // made from its pool when its records were full cannot be told from it:
    // the header asks that no table be used after its service shut down.)
    if (t->liveMark != SFSYM_LIVE_MARK) {
        leave(c);
        return SF_E_BAD_HANDLE;
    }
    return QZ_OK;
}

void leave(Claim *c) {
    if (c->counter) c->counter->fetch_sub(1, std::memory_order_release);
    *c = kNoClaim;
}

bool attachEntries(SF_GCB *g) {
    int32_t workers = g->workerCount;
    pthread_mutex_lock(&g_lock);
    Lifetime *l = acquireLocked(workers);
    if (l) {
        l->owner = g;
        clearRanges(l);
    }
    pthread_mutex_unlock(&g_lock);
    if (!l) {
        SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
        return false;
    }
    l->open.store(nullptr, std::memory_order_relaxed);
    l->alive.store(nullptr, std::memory_order_relaxed);
    l->refusalLogged.store(false, std::memory_order_relaxed);
    for (int32_t i = 0; i < workers; ++i) {
        QZPool *pool = g->workers[i].env->transactionPool;
        // One line more than the records need: they start on a line boundary,
        // so that each table's slots lie on lines of their own.
        void *raw = pool->qzmAlloc(pool, kRecordSize * kRecordsPerWorker + 64, 0);
        if (!raw) {
            // What was taken goes with the worker pools when the start unwinds.
            SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
            return false;
        }
        void *block = reinterpret_cast<void *>((addressOf(raw) + 63) & ~uintptr_t{63});
        l->ranges[i].begin.store(addressOf(block), std::memory_order_relaxed);
        l->ranges[i].end.store(addressOf(block) + kRecordSize * kRecordsPerWorker, std::memory_order_relaxed);
        l->ranges[i].pool.store(pool, std::memory_order_relaxed);
        l->lines[i].freeRecords.store((uint64_t{1} << kRecordsPerWorker) - 1, std::memory_order_relaxed);
        l->lines[i].nextRecord.store(0, std::memory_order_relaxed);
        l->workers.store(i + 1, std::memory_order_release);
    }
    return true;
}

void detachEntries(SF_GCB *g) {
    pthread_mutex_lock(&g_lock);
    if (Lifetime *l = lifetimeOfLocked(g)) {
        // Never opened: no table was made from its records.
        clearRanges(l);
        l->owner = nullptr;
        l->freedAt = ++g_freedCount;
    }
    pthread_mutex_unlock(&g_lock);
}

void openEntries(SF_GCB *g) {
    Lifetime *l = lifetimeOf(g);
    if (!l) return;
    l->alive.store(g, std::memory_order_release);
    l->open.store(g, std::memory_order_seq_cst);
    g_current.store(l, std::memory_order_release);
}

void closeEntries(SF_GCB *g) {
    if (Lifetime *l = lifetimeOf(g)) l->open.store(nullptr, std::memory_order_seq_cst);
}

bool awaitEntries(SF_GCB *g, uint64_t milliseconds) {
    Lifetime *l = lifetimeOf(g);
    if (!l) return true;
    const uint64_t deadline = monotonicMs() + milliseconds;
    for (;;) {
        if (inside(l) == 0) return true;
        if (monotonicMs() >= deadline) return false;
        pause1ms();
    }
}

bool entriesDrained(SF_GCB *g) {
    Lifetime *l = lifetimeOf(g);
    return !l || inside(l) == 0;
}

void endLateEntries(SF_GCB *g) {
    Lifetime *l = lifetimeOf(g);
    if (!l) return;
    l->alive.store(nullptr, std::memory_order_seq_cst);
    // Those still here log one line or look at one table.
    while (l->late.load(std::memory_order_seq_cst) != 0) pause1ms();
}

void retireEntries(SF_GCB *g) {
    pthread_mutex_lock(&g_lock);
    if (Lifetime *l = lifetimeOfLocked(g)) {
        l->open.store(nullptr, std::memory_order_seq_cst);
        l->alive.store(nullptr, std::memory_order_seq_cst);
        // The ranges stay: a table handle of this service is known as one.
        l->owner = nullptr;
        l->freedAt = ++g_freedCount;
    }
    pthread_mutex_unlock(&g_lock);
}

SFSymTable *takeTableRecord(SF_GCB *g, int32_t worker, QZPool *pool) {
    Lifetime *l = g_current.load(std::memory_order_acquire);
    if (!l || !g || l->alive.load(std::memory_order_acquire) != g) return nullptr;
    if (worker < 0 || worker >= l->workers.load(std::memory_order_acquire)) return nullptr;
    if (l->ranges[worker].pool.load(std::memory_order_relaxed) != pool) return nullptr;
    WorkerLine &w = l->lines[worker];
    uint64_t mask = w.freeRecords.load(std::memory_order_acquire);
    int32_t index = -1;
    do {
        if (mask == 0) return nullptr;
        uint32_t start = w.nextRecord.load(std::memory_order_relaxed);
        for (int32_t k = 0; k < kRecordsPerWorker; ++k) {
            int32_t i = static_cast<int32_t>((start + static_cast<uint32_t>(k)) % kRecordsPerWorker);
            if ((mask >> i) & 1u) {
                index = i;
                break;
            }
        }
    } while (!w.freeRecords.compare_exchange_weak(mask, mask & ~(uint64_t{1} << index), std::memory_order_acq_rel,
                                                  std::memory_order_acquire));
    w.nextRecord.store(static_cast<uint32_t>(index + 1), std::memory_order_relaxed);
    void *record = reinterpret_cast<void *>(l->ranges[worker].begin.load(std::memory_order_relaxed) +
                                            static_cast<uintptr_t>(index) * kRecordSize);
    std::memset(record, 0, kRecordSize);
    return static_cast<SFSymTable *>(record);
}

bool giveTableRecord(const Claim *c) {
    if (!c->lifetime || c->worker < 0 || c->record < 0) return false;
    c->lifetime->lines[c->worker].freeRecords.fetch_or(uint64_t{1} << c->record, std::memory_order_acq_rel);
    return true;
}

bool dropTableRecord(const SFSymTable *t) {
    Lifetime *l = g_current.load(std::memory_order_acquire);
    int32_t worker, record;
    if (!l || !locate(l, addressOf(t), &worker, &record) || record < 0) return false;
    l->lines[worker].freeRecords.fetch_or(uint64_t{1} << record, std::memory_order_acq_rel);
    return true;
}

void forgetRetiredRecords(const SFSymTable *t) {
    uintptr_t p = addressOf(t);
    if (!inOtherRecords(nullptr, p)) return;
    pthread_mutex_lock(&g_lock);
    for (Lifetime *l = g_lifetimes.load(std::memory_order_relaxed); l; l = l->next.load(std::memory_order_relaxed)) {
        int32_t worker, record;
        // Only a record whose service is gone can have handed its memory on.
        if (l->owner || !locate(l, p, &worker, &record)) continue;
        l->ranges[worker].begin.store(0, std::memory_order_relaxed);
        l->ranges[worker].end.store(0, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&g_lock);
}

}  // namespace sf
