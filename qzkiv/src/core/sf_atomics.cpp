// Reference counts and delete-pending marks: one bookkeeping record per user
// context, module context and revision, in a three-level tree under the
// service handle, changed only by atomic operations; and the read sections
// that keep a record from being freed while a lookup may still walk it.
#include "core/sf_internal.h"
#include "args/sfsym_internal.h"

#include <qzks_dates.h>

#include <pthread.h>
#include <sched.h>

#include <cstring>

// How records are reclaimed. Lookups walk the lists without a lock, each
// inside a read section: one increment on entry and one decrement on exit
// of a counter on a cache line that only the threads of its stripe write
// (threads take stripes in turn, so up to kStripes threads never share one).
// A removal unlinks records under the removals lock, so that no two
// removals cross in one list, and then awaits the readers: it moves the
// phase on twice, and each time waits until the counters of the phase left
// behind are all back to zero. Every lookup that could have reached an
// unlinked record began before the first move and has then ended; a lookup
// that begins later cannot find it. Only then are the records (and the
// objects they stand for) freed.
//
// References are taken the other way round from a plain "test, then
// count": the count goes up first and the mark is read after it, and the
// reference is dropped again when the mark is set. The collector reads the
// mark first and the count after it, so a reference that succeeded is always
// seen by a pass that would otherwise free its object.
namespace {
const char kSfSource[] = "qzsfGarbageCollection";
constexpr uint64_t kPendingBits = 0xF;
constexpr uint32_t kStripes = 64;
constexpr uint32_t kNoStripe = 0xFFFFFFFFu;

using sf::load;
using sf::store;
using sf::word;

struct alignas(64) Stripe {
    int64_t readers[2];  // lookups in progress, by the parity of the phase they began in
};
Stripe g_stripes[kStripes];
alignas(64) uint64_t g_phase = 0;  // written only under the removals lock
uint32_t g_nextStripe = 0;
SF_HOT_TLS thread_local uint32_t t_stripe = kNoStripe;
pthread_mutex_t g_removals = PTHREAD_MUTEX_INITIALIZER;

uint32_t stripe() {
    uint32_t s = t_stripe;
    if (s == kNoStripe) t_stripe = s = __atomic_fetch_add(&g_nextStripe, 1, __ATOMIC_RELAXED) % kStripes;
    return s;
}

int64_t readersOf(uint32_t parity) {
    int64_t sum = 0;
    for (Stripe &s : g_stripes) sum += __atomic_load_n(&s.readers[parity], __ATOMIC_SEQ_CST);
    return sum;
}

// What the executions on one worker add to a revision's counts. Only that
// worker's thread writes it; readers sum every worker's.
struct alignas(64) WorkerCounts {
    int64_t refs;
    int64_t hits;
    uint64_t latencyBits;  // a double
};

WorkerCounts *countsOf(const SFAtomics *r) {
    uintptr_t p = reinterpret_cast<uintptr_t>(r->perWorker);
    return reinterpret_cast<WorkerCounts *>((p + 63) & ~uintptr_t{63});
}

// A revision's record carries a line per worker: the pool does not promise
// line alignment, so one line more is taken and the lines start at the
// first boundary.
SFAtomics *newRecord(SF_GCB *g, uint64_t key, uint64_t footprint, bool perWorker) {
    SFAtomics *r = static_cast<SFAtomics *>(g->Pool->qzmAlloc(g->Pool, sizeof(SFAtomics), QZ_ALLOC_ZERO));
    if (!r) {
        SF_HOP(g, LogLevel_Error, SF_E_NO_ATOMICS_MEMORY);
        return nullptr;
    }
    r->key = key;
    r->footprint = footprint;
    if (perWorker && g->workerCount > 0) {
        uint64_t bytes = (static_cast<uint64_t>(g->workerCount) + 1) * sizeof(WorkerCounts);
        r->perWorker = g->Pool->qzmAlloc(g->Pool, bytes, QZ_ALLOC_ZERO);
        if (!r->perWorker) {
            g->Pool->qzmRelease(g->Pool, r);
            SF_HOP(g, LogLevel_Error, SF_E_NO_ATOMICS_MEMORY);
            return nullptr;
        }
        r->perWorkerCount = g->workerCount;
    }
    return r;
}

void freeRecord(SF_GCB *g, SFAtomics *r) {
    if (r->perWorker) g->Pool->qzmRelease(g->Pool, r->perWorker);
    g->Pool->qzmRelease(g->Pool, r);
}

// The reference count with every worker's references.
int64_t totalRefs(const SFAtomics *r) {
    int64_t n = __atomic_load_n(&r->refCount, __ATOMIC_SEQ_CST);
    if (r->perWorker) {
        const WorkerCounts *c = countsOf(r);
        for (int64_t i = 0; i < r->perWorkerCount; ++i) n += __atomic_load_n(&c[i].refs, __ATOMIC_SEQ_CST);
    }
    return n;
}

double bitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Pushes a record at the head of a list: newest first. A push never
// changes a link but the head's, so it needs no lock against removals.
void push(SFAtomics **head, SFAtomics *r) {
    for (;;) {
        SFAtomics *top = load(head);
        store(&r->next, top);
        if (qzAtomicSet(word(head), reinterpret_cast<uint64_t>(top), reinterpret_cast<uint64_t>(r))) return;
    }
}

void setParent(SFAtomics *r, SFAtomics *parent) {
    for (;;) {
        SFAtomics *old = load(&r->parent);
        if (qzAtomicSet(word(&r->parent), reinterpret_cast<uint64_t>(old), reinterpret_cast<uint64_t>(parent))) return;
    }
}

SFAtomics *findIn(SFAtomics *const *head, uint64_t key) {
    for (SFAtomics *r = load(head); r; r = load(&r->next))
        if (load(&r->key) == key) return r;
    return nullptr;
}

uint64_t revKey(int32_t revision) { return static_cast<uint64_t>(static_cast<int64_t>(revision)); }

// The finds below run inside a read section (or under the removals lock).
SFAtomics *findCtx(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g || !ctx) return nullptr;
    return findIn(&g->ctxAtomics, reinterpret_cast<uint64_t>(ctx));
}

SFAtomics *findModule(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (!g || !m) return nullptr;
    for (SFAtomics *c = load(&g->ctxAtomics); c; c = load(&c->next))
        if (SFAtomics *r = findIn(&c->children, reinterpret_cast<uint64_t>(m))) return r;
    return nullptr;
}

// Revision 0 is the module's last number taken, and nothing when the
// module itself is pending.
SFAtomics *findRev(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    SFAtomics *parent = findModule(g, m);
    if (!parent) return nullptr;
    if (revision == 0) {
        if (load(&parent->delPending) != 0) return nullptr;
        revision = load(&m->lastRevision);  // the module lives while its record is linked
    }
    return findIn(&parent->children, revKey(revision));
}

// The time goes in before the mark, so that a pass which sees the mark
// also sees when it was set.
void markOne(SFAtomics *r, double now) {
    sf::storeDouble(&r->delPendingTime, now);
    qzAtomicOr(word(&r->delPending), kPendingBits);
}

// Marks a record unless it is already pending; cascades to every record below
// it, moving their mark time to this one.
QZStatus mark(SFAtomics *r, double now) {
    if (load(&r->delPending) != 0) return QZ_OK;
    markOne(r, now);
    for (SFAtomics *c = load(&r->children); c; c = load(&c->next)) {
        markOne(c, now);
        for (SFAtomics *gc = load(&c->children); gc; gc = load(&gc->next)) markOne(gc, now);
    }
    return QZ_OK;
}

uint8_t pendingAnswer(SFAtomics *r) {
    if (!r) return 255;
    return load(&r->delPending) != 0 ? 1 : 0;
}

int32_t addRef(SFAtomics *r, int64_t delta) {
    if (!r) return -1;
    return static_cast<int32_t>(static_cast<int64_t>(qzAtomicAdd(word(&r->refCount), delta)));
}

// A reference that holds only when the record is not pending: counted
// first, the mark read after (see the top of this file).
SFAtomics *holdRecord(SFAtomics *r) {
    if (!r) return nullptr;
    qzAtomicAdd(word(&r->refCount), 1);
    if (__atomic_load_n(&r->delPending, __ATOMIC_SEQ_CST) != 0) {
        qzAtomicAdd(word(&r->refCount), -1);
        return nullptr;
    }
    return r;
}

// Pending, unreferenced and pending for at least the grace period: the
// mark is read before the count.
bool recordDeletable(SF_GCB *g, SFAtomics *r, double now) {
    if (__atomic_load_n(&r->delPending, __ATOMIC_SEQ_CST) == 0) return false;
    if (totalRefs(r) >= 1) return false;
    double grace = static_cast<double>(g->deleteGraceSeconds);
    return !(now - sf::loadDouble(&r->delPendingTime) < grace);
}

// Unlinks r from the list at head: compare-and-swap of the head or of the
// predecessor's link, the walk restarted when a swap loses to a push. The
// caller holds the removals lock, so no other removal changes the list. The
// record's own link stays: a lookup standing on it goes on from there.
bool unlink(SFAtomics **head, SFAtomics *r) {
    for (;;) {
        SFAtomics *first = load(head);
        if (!first) return false;
        SFAtomics *next = load(&r->next);
        if (first == r) {
            if (qzAtomicSet(word(head), reinterpret_cast<uint64_t>(r), reinterpret_cast<uint64_t>(next))) return true;
            continue;
        }
        SFAtomics *prev = first;
        SFAtomics *cur = load(&first->next);
        while (cur && cur != r) {
            prev = cur;
            cur = load(&cur->next);
        }
        if (!cur) return false;
        if (qzAtomicSet(word(&prev->next), reinterpret_cast<uint64_t>(r), reinterpret_cast<uint64_t>(next)))
            return true;
    }
}

// Frees a record and every record below it. Only for records unlinked and
// awaited: nothing else can reach them, so plain walks do.
void freeTree(SF_GCB *g, SFAtomics *r) {
    SFAtomics *c = r->children;
    while (c) {
        SFAtomics *next = c->next;
        freeTree(g, c);
        c = next;
    }
    freeRecord(g, r);
}

bool subtreeUnreferenced(SFAtomics *r, int depth) {
    if (totalRefs(r) >= 1) return false;
    if (depth == 0) return true;
    for (SFAtomics *c = load(&r->children); c; c = load(&c->next))
        if (!subtreeUnreferenced(c, depth - 1)) return false;
    return true;
}

// Executions on several workers release at once: the sum is added by
// compare-and-swap of its bits so no addition is lost.
void addLatency(SFAtomics *r, double seconds) {
    uint64_t *bits = word(&r->latencySum);
    for (;;) {
        uint64_t old = __atomic_load_n(bits, __ATOMIC_ACQUIRE);
        double sum;
        std::memcpy(&sum, &old, sizeof sum);
        sum += seconds;
        uint64_t next;
        std::memcpy(&next, &sum, sizeof next);
        if (qzAtomicSet(bits, old, next)) break;
    }
}

// Unlinks the record found by find under the removals lock, awaits the
// readers and frees it with everything below it.
template <typename Find> QZStatus removeRecord(SF_GCB *g, Find find, QZStatus notFound) {
    sf::lockRemovals();
    SFAtomics **head = nullptr;
    SFAtomics *r = find(&head);
    bool unlinked = r && head && unlink(head, r);
    if (unlinked) sf::awaitReaders();
    sf::unlockRemovals();
    if (!unlinked) return notFound;
    freeTree(g, r);
    return QZ_OK;
}

}  // namespace

namespace sf {

uint32_t enterRecords(uint64_t *phase) {
    uint32_t s = stripe();
    const uint64_t now = __atomic_load_n(&g_phase, __ATOMIC_ACQUIRE);
    uint32_t parity = static_cast<uint32_t>(now & 1);
    // A full barrier: the walk that follows reads the lists after this count
    // is visible to a removal that awaits it.
    __atomic_fetch_add(&g_stripes[s].readers[parity], 1, __ATOMIC_SEQ_CST);
    if (phase) *phase = now;
    return s << 1 | parity;
}

void leaveRecords(uint32_t ticket) {
    __atomic_fetch_sub(&g_stripes[ticket >> 1].readers[ticket & 1], 1, __ATOMIC_RELEASE);
}

void lockRemovals() { pthread_mutex_lock(&g_removals); }
void unlockRemovals() { pthread_mutex_unlock(&g_removals); }

void awaitReaders() {
    for (int round = 0; round < 2; ++round) {
        // A full barrier after the unlinks: lookups that count themselves
        // from here on count in the other parity and find the lists as
        // they are now.
        uint32_t left = static_cast<uint32_t>(__atomic_fetch_add(&g_phase, 1, __ATOMIC_SEQ_CST) & 1);
        for (uint32_t spins = 0; readersOf(left) != 0; ++spins)
            if (spins >= 64) sched_yield();
    }
}

bool retireRecord(SFAtomics **head, SFAtomics *r) { return unlink(head, r); }

void freeRecords(SF_GCB *g, SFAtomics *r) {
    if (r) freeTree(g, r);
}

void keepRecord(SFAtomics *r) { qzAtomicAdd(word(&r->refCount), 1); }

SFAtomics *holdUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    uint32_t ticket = enterRecords();
    SFAtomics *r = holdRecord(findCtx(g, ctx));
    leaveRecords(ticket);
    return r;
}

SFAtomics *holdModule(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    uint32_t ticket = enterRecords();
    SFAtomics *r = holdRecord(findModule(g, m));
    leaveRecords(ticket);
    return r;
}

void releaseRecord(SFAtomics *r) {
    if (r) qzAtomicAdd(word(&r->refCount), -1);
}

SFAtomics *holdRevisionRecord(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, bool countHit) {
    if (number <= 0) return nullptr;
    uint32_t ticket = enterRecords();
    SFAtomics *r = holdRecord(findRev(g, m, number));
    leaveRecords(ticket);
    if (r && countHit) qzAtomicAdd(word(&r->hitCount), 1);
    return r;
}

// The latency goes in while the reference still keeps the record.
void releaseRevisionRecord(SFAtomics *r, double seconds) {
    if (!r) return;
    if (seconds != 0.0) addLatency(r, seconds);
    qzAtomicAdd(word(&r->refCount), -1);
}

HeldRevision holdRevisionOnWorker(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, bool countHit, int32_t worker,
                                  RevisionCache *cache) {
    if (number <= 0) return HeldRevision{nullptr, nullptr};
    uint64_t phase = 0;
    const uint32_t ticket = enterRecords(&phase);
    SFAtomics *r = nullptr;
    // The cached record was linked when it was found in a section of this
    // same phase. The phase read again after this section counted itself:
    // unchanged, no removal has awaited readers since, so the record is not
    // freed, and one that starts now awaits this section.
    if (cache && cache->record && cache->module == m && cache->number == number && cache->phase == phase &&
        __atomic_load_n(&g_phase, __ATOMIC_SEQ_CST) == phase) {
        r = cache->record;
    } else {
        r = findRev(g, m, number);
        if (cache && r && r->perWorker) *cache = RevisionCache{r, m, phase, number};
    }
    if (!r || !r->perWorker || worker < 0 || worker >= r->perWorkerCount) {
        leaveRecords(ticket);
        return HeldRevision{holdRevisionRecord(g, m, number, countHit), nullptr};
    }
    // As holdRecord, on the worker's own line: counted first, mark read after.
    WorkerCounts *c = countsOf(r) + worker;
    __atomic_fetch_add(&c->refs, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&r->delPending, __ATOMIC_SEQ_CST) != 0) {
        __atomic_fetch_sub(&c->refs, 1, __ATOMIC_RELEASE);
        r = nullptr;
    }
    leaveRecords(ticket);
    if (!r) return HeldRevision{nullptr, nullptr};
    // One writer per line: a plain add, which readers load whole.
    if (countHit) __atomic_store_n(&c->hits, __atomic_load_n(&c->hits, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    return HeldRevision{r, c};
}

void releaseHeldRevision(HeldRevision held, double seconds) {
    if (!held.counts) {
        releaseRevisionRecord(held.record, seconds);
        return;
    }
    WorkerCounts *c = static_cast<WorkerCounts *>(held.counts);
    if (seconds != 0.0) {
        // One writer per line; readers load the bits whole.
        uint64_t bits = __atomic_load_n(&c->latencyBits, __ATOMIC_RELAXED);
        double sum = bitsToDouble(bits) + seconds;
        std::memcpy(&bits, &sum, sizeof bits);
        __atomic_store_n(&c->latencyBits, bits, __ATOMIC_RELAXED);
    }
    __atomic_fetch_sub(&c->refs, 1, __ATOMIC_RELEASE);
}

void revisionTotals(const SFAtomics *r, int64_t *hits, double *latency) {
    int64_t h = load(&r->hitCount);
    double sum = sf::loadDouble(&r->latencySum);
    if (r->perWorker) {
        const WorkerCounts *c = countsOf(r);
        for (int64_t i = 0; i < r->perWorkerCount; ++i) {
            h += __atomic_load_n(&c[i].hits, __ATOMIC_RELAXED);
            sum += bitsToDouble(__atomic_load_n(&c[i].latencyBits, __ATOMIC_RELAXED));
        }
    }
    *hits = h;
    *latency = sum;
}

void retireRevisionNumber(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number) {
    double now = qzzdttme();
    uint32_t ticket = enterRecords();
    if (SFAtomics *r = findRev(g, m, number)) {
        mark(r, now);
        store(&r->key, static_cast<uint64_t>(int64_t{-1}));
    }
    leaveRecords(ticket);
}

void setRevisionFootprint(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, uint64_t footprint) {
    uint32_t ticket = enterRecords();
    if (SFAtomics *r = findRev(g, m, number)) store(&r->footprint, footprint);
    leaveRecords(ticket);
}

namespace {
// The answer for a record found in a read section, and the name copied
// while the record keeps its object alive.
uint8_t answerWithName(SF_GCB *g, SFAtomics *named, uint8_t answer, const char *(*nameOf)(uint64_t key),
                       char **name) {
    if (name) *name = nullptr;
    if (answer != 0 && name && named) {
        const char *text = nameOf(load(&named->key));
        if (text) {
            size_t n = std::strlen(text);
            *name = static_cast<char *>(g->Pool->qzmAlloc(g->Pool, n + 1, QZ_ALLOC_ZERO));
            if (*name) std::memcpy(*name, text, n);
        }
    }
    return answer;
}
const char *ctxName(uint64_t key) { return reinterpret_cast<SF_USER_CONTEXT *>(key)->name; }
const char *moduleName(uint64_t key) { return reinterpret_cast<SF_MODULE_CONTEXT *>(key)->name; }

// A new record linked under the parent that find(g, owner) names, found and
// linked in one read section; `missing` when there is no such parent.
template <typename Owner>
QZStatus addChild(SF_GCB *g, SFAtomics *(*find)(SF_GCB *, Owner *), Owner *owner, uint64_t key, uint64_t footprint,
                  QZStatus missing, bool perWorker) {
    SFAtomics *r = newRecord(g, key, footprint, perWorker);
    if (!r) return SF_E_NO_ATOMICS_MEMORY;
    uint32_t ticket = sf::enterRecords();
    SFAtomics *parent = find(g, owner);
    if (parent) {
        push(&parent->children, r);
        setParent(r, parent);
    }
    sf::leaveRecords(ticket);
    if (!parent) {
        freeRecord(g, r);
        return missing;
    }
    return QZ_OK;
}
}  // namespace

uint8_t pendingUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx, char **name) {
    uint32_t ticket = enterRecords();
    SFAtomics *r = findCtx(g, ctx);
    uint8_t answer = answerWithName(g, r, pendingAnswer(r), ctxName, name);
    leaveRecords(ticket);
    return answer;
}

uint8_t pendingModule(SF_GCB *g, SF_MODULE_CONTEXT *m, char **name) {
    uint32_t ticket = enterRecords();
    SFAtomics *r = findModule(g, m);
    uint8_t answer = answerWithName(g, r, pendingAnswer(r), moduleName, name);
    leaveRecords(ticket);
    return answer;
}

uint8_t pendingRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, char **name, bool *moduleKnown) {
    uint32_t ticket = enterRecords();
    SFAtomics *module = findModule(g, m);
    if (moduleKnown) *moduleKnown = module != nullptr;
    uint8_t answer = answerWithName(g, module, pendingAnswer(findRev(g, m, revision)), moduleName, name);
    leaveRecords(ticket);
    return answer;
}

}  // namespace sf

extern "C" {

SF_EXPORT QZStatus sfAddCTXAtomics(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    SFAtomics *r = newRecord(g, reinterpret_cast<uint64_t>(ctx), 0, false);
    if (!r) return SF_E_NO_ATOMICS_MEMORY;
    push(&g->ctxAtomics, r);
    return QZ_OK;
}

SF_EXPORT QZStatus sfAddMTXAtomics(SF_GCB *g, SF_USER_CONTEXT *ctx, SF_MODULE_CONTEXT *m) {
    return sf::addChild(g, findCtx, ctx, reinterpret_cast<uint64_t>(m), 0, SF_E_USER_UNKNOWN, false);
}

SF_EXPORT QZStatus sfAddRevAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, uint64_t footprint) {
    return sf::addChild(g, findModule, m, revKey(revision), footprint, SF_E_MODULE_UNKNOWN, true);
}

// The records these answer stay valid only while their object is referenced
// or not deletable: the read section ends with the call.
SF_EXPORT SFAtomics *sfFindCTXAtomics(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findCtx(g, ctx);
    sf::leaveRecords(ticket);
    return r;
}

SF_EXPORT SFAtomics *sfFindMTXAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findModule(g, m);
    sf::leaveRecords(ticket);
    return r;
}

SF_EXPORT SFAtomics *sfFindRevAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findRev(g, m, revision);
    sf::leaveRecords(ticket);
    return r;
}

SF_EXPORT QZStatus sfCTXSetDelPending(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    double now = qzzdttme();
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findCtx(g, ctx);
    QZStatus st = r ? mark(r, now) : SF_E_USER_UNKNOWN;
    sf::leaveRecords(ticket);
    return st;
}

SF_EXPORT QZStatus sfMTXSetDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    double now = qzzdttme();
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findModule(g, m);
    QZStatus st = r ? mark(r, now) : SF_E_MODULE_UNKNOWN;
    sf::leaveRecords(ticket);
    return st;
}

SF_EXPORT QZStatus sfRevSetDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    double now = qzzdttme();
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findRev(g, m, revision);
    QZStatus st = r ? mark(r, now) : SF_E_REVISION_UNKNOWN;
    sf::leaveRecords(ticket);
    return st;
}

SF_EXPORT void sfAllSetDelPending(SF_GCB *g) {
    if (!g) return;
    double now = qzzdttme();
    uint32_t ticket = sf::enterRecords();
    for (SFAtomics *r = load(&g->ctxAtomics); r; r = load(&r->next)) mark(r, now);
    sf::leaveRecords(ticket);
}

SF_EXPORT uint8_t sfCTXIsDelPending(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    uint32_t ticket = sf::enterRecords();
    uint8_t answer = pendingAnswer(findCtx(g, ctx));
    sf::leaveRecords(ticket);
    return answer;
}

SF_EXPORT uint8_t sfMTXIsDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    uint32_t ticket = sf::enterRecords();
    uint8_t answer = pendingAnswer(findModule(g, m));
    sf::leaveRecords(ticket);
    return answer;
}

SF_EXPORT uint8_t sfRevIsDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    uint32_t ticket = sf::enterRecords();
    uint8_t answer = pendingAnswer(findRev(g, m, revision));
    sf::leaveRecords(ticket);
    return answer;
}

SF_EXPORT int32_t sfCTXIncRefCount(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    uint32_t ticket = sf::enterRecords();
    int32_t count = addRef(findCtx(g, ctx), 1);
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfMTXIncRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    uint32_t ticket = sf::enterRecords();
    int32_t count = addRef(findModule(g, m), 1);
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfRevIncRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findRev(g, m, revision);
    int32_t count = addRef(r, 1);
    if (r) qzAtomicAdd(word(&r->hitCount), 1);
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfCTXDecRefCount(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    uint32_t ticket = sf::enterRecords();
    int32_t count = addRef(findCtx(g, ctx), -1);
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfMTXDecRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    uint32_t ticket = sf::enterRecords();
    int32_t count = addRef(findModule(g, m), -1);
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfRevDecRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, double seconds) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findRev(g, m, revision);
    // The latency first: once the count is down, the record may go.
    if (r) addLatency(r, seconds);
    int32_t count = addRef(r, -1);
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfCTXGetRefCount(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findCtx(g, ctx);
    int32_t count = r ? static_cast<int32_t>(load(&r->refCount)) : -1;
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfMTXGetRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findModule(g, m);
    int32_t count = r ? static_cast<int32_t>(load(&r->refCount)) : -1;
    sf::leaveRecords(ticket);
    return count;
}

SF_EXPORT int32_t sfRevGetRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = findRev(g, m, revision);
    int32_t count = r ? static_cast<int32_t>(totalRefs(r)) : -1;
    sf::leaveRecords(ticket);
    return count;
}

// The deletability tests walk the record's children: the caller holds the
// removals lock or is inside a read section.
SF_EXPORT int32_t sfRevCanDelete(SF_GCB *g, SFAtomics *r, double now) {
    return (g && r && recordDeletable(g, r, now)) ? 1 : 0;
}

SF_EXPORT int32_t sfMTXCanDelete(SF_GCB *g, SFAtomics *r, double now) {
    if (!g || !r || !recordDeletable(g, r, now)) return 0;
    for (SFAtomics *c = load(&r->children); c; c = load(&c->next))
        if (!recordDeletable(g, c, now)) return 0;
    return 1;
}

SF_EXPORT int32_t sfCTXCanDelete(SF_GCB *g, SFAtomics *r, double now) {
    if (!g || !r || !recordDeletable(g, r, now)) return 0;
    for (SFAtomics *c = load(&r->children); c; c = load(&c->next))
        if (!sfMTXCanDelete(g, c, now)) return 0;
    return 1;
}

SF_EXPORT QZStatus sfDeleteCTXAtomics(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g) return SF_E_USER_UNKNOWN;
    return removeRecord(
        g,
        [&](SFAtomics ***head) {
            *head = &g->ctxAtomics;
            return findCtx(g, ctx);
        },
        SF_E_USER_UNKNOWN);
}

SF_EXPORT QZStatus sfDeleteMTXAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (!g) return SF_E_MODULE_UNKNOWN;
    bool orphan = false;
    QZStatus st = removeRecord(
        g,
        [&](SFAtomics ***head) {
            SFAtomics *r = findModule(g, m);
            SFAtomics *parent = r ? load(&r->parent) : nullptr;
            orphan = r && !parent;
            if (parent) *head = &parent->children;
            return r;
        },
        SF_E_MODULE_UNKNOWN);
    return orphan ? SF_E_USER_UNKNOWN : st;
}

SF_EXPORT QZStatus sfDeleteRevAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    if (!g) return SF_E_MODULE_UNKNOWN;
    bool moduleKnown = false;
    QZStatus st = removeRecord(
        g,
        [&](SFAtomics ***head) -> SFAtomics * {
            SFAtomics *parent = findModule(g, m);
            moduleKnown = parent != nullptr;
            if (!parent) return nullptr;
            *head = &parent->children;
            return findIn(&parent->children, revKey(revision));
        },
        SF_E_REVISION_UNKNOWN);
    return moduleKnown ? st : SF_E_MODULE_UNKNOWN;
}

SF_EXPORT void sfDeleteAllAtomics(SF_GCB *g) {
    if (!g) return;
    SF_LOG(g, LogLevel_Debug, SF_D_FREEING_ALL);
    // After a shutdown that left workers running, what they still hold a
    // reference on stays for the service's final teardown.
    bool keepReferenced = load(&g->stuckWorkers) != 0;
    // Every record taken goes on a chain through its parent word, which no
    // lookup reads: a user-context record has no parent of its own.
    SFAtomics *taken = nullptr;
    sf::lockRemovals();
    SFAtomics *r = load(&g->ctxAtomics);
    while (r) {
        SFAtomics *next = load(&r->next);
        if ((!keepReferenced || subtreeUnreferenced(r, 2)) && unlink(&g->ctxAtomics, r)) {
            store(&r->parent, taken);
            taken = r;
        }
        r = next;
    }
    if (taken) sf::awaitReaders();
    sf::unlockRemovals();
    // Newest first, as the list ran.
    SFAtomics *ordered = nullptr;
    while (taken) {
        SFAtomics *next = taken->parent;
        taken->parent = ordered;
        ordered = taken;
        taken = next;
    }
    while (ordered) {
        SFAtomics *next = ordered->parent;
        SF_USER_CONTEXT *ctx = reinterpret_cast<SF_USER_CONTEXT *>(ordered->key);
        freeTree(g, ordered);
        sfPrivateDeleteUserContext(g, ctx);
        ordered = next;
    }
}

}  // extern "C"
