// Reference counts and delete-pending marks: one bookkeeping record per user
// context, module context and revision, in a three-level tree under the
// service handle, changed only by atomic operations.
#include "core/sf_internal.h"

#include <qzks_dates.h>

#include <cstring>

namespace {
const char kSfSource[] = "qzsfGarbageCollection";
constexpr uint64_t kPendingBits = 0xF;

using sf::load;
using sf::store;
using sf::word;

SFAtomics *newRecord(SF_GCB *g, uint64_t key, uint64_t footprint) {
    SFAtomics *r = static_cast<SFAtomics *>(g->Pool->qzmAlloc(g->Pool, sizeof(SFAtomics), QZ_ALLOC_ZERO));
    if (!r) {
        SF_HOP(g, LogLevel_Error, SF_E_NO_ATOMICS_MEMORY);
        return nullptr;
    }
    r->key = key;
    r->footprint = footprint;
    return r;
}

// Pushes a record at the head of a list: newest first.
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

void markOne(SFAtomics *r, double now) {
    qzAtomicOr(word(&r->delPending), kPendingBits);
    sf::storeDouble(&r->delPendingTime, now);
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

// Pending, unreferenced and pending for at least the grace period.
bool recordDeletable(SF_GCB *g, SFAtomics *r, double now) {
    if (load(&r->delPending) == 0) return false;
    if (load(&r->refCount) >= 1) return false;
    double grace = static_cast<double>(g->deleteGraceSeconds);
    return !(now - sf::loadDouble(&r->delPendingTime) < grace);
}

// Unlinks r from the list at head: compare-and-swap of the head or of the
// predecessor's link, the walk restarted when a swap loses.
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

SFAtomics *detachChildren(SFAtomics *r) {
    for (;;) {
        SFAtomics *c = load(&r->children);
        if (qzAtomicSet(word(&r->children), reinterpret_cast<uint64_t>(c), 0)) return c;
    }
}

void releaseRecord(SF_GCB *g, SFAtomics *r) {
    store(&r->key, uint64_t{0});
    store(&r->refCount, int64_t{0});
    store(&r->delPending, uint64_t{0});
    store(&r->next, static_cast<SFAtomics *>(nullptr));
    store(&r->children, static_cast<SFAtomics *>(nullptr));
    store(&r->parent, static_cast<SFAtomics *>(nullptr));
    g->Pool->qzmRelease(g->Pool, r);
}

// Frees a list of records with everything below them.
void releaseTree(SF_GCB *g, SFAtomics *first, int depth) {
    while (first) {
        SFAtomics *next = load(&first->next);
        if (depth > 0) releaseTree(g, detachChildren(first), depth - 1);
        releaseRecord(g, first);
        first = next;
    }
}

bool subtreeUnreferenced(SFAtomics *r, int depth) {
    if (load(&r->refCount) >= 1) return false;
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

}  // namespace

namespace sf {
SFAtomics *holdRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, bool countHit) {
    SFAtomics *r = sfFindRevAtomics(g, m, revision);
    if (pendingAnswer(r) != 0 || addRef(r, 1) < 0) return nullptr;
    if (countHit) qzAtomicAdd(word(&r->hitCount), 1);
    return r;
}

void releaseRevision(SFAtomics *r, double seconds) {
    addRef(r, -1);
    addLatency(r, seconds);
}
}  // namespace sf

extern "C" {

SF_EXPORT QZStatus sfAddCTXAtomics(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    SFAtomics *r = newRecord(g, reinterpret_cast<uint64_t>(ctx), 0);
    if (!r) return SF_E_NO_ATOMICS_MEMORY;
    push(&g->ctxAtomics, r);
    return QZ_OK;
}

SF_EXPORT QZStatus sfAddMTXAtomics(SF_GCB *g, SF_USER_CONTEXT *ctx, SF_MODULE_CONTEXT *m) {
    SFAtomics *parent = sfFindCTXAtomics(g, ctx);
    if (!parent) return SF_E_USER_UNKNOWN;
    SFAtomics *r = newRecord(g, reinterpret_cast<uint64_t>(m), 0);
    if (!r) return SF_E_NO_ATOMICS_MEMORY;
    push(&parent->children, r);
    setParent(r, parent);
    return QZ_OK;
}

SF_EXPORT QZStatus sfAddRevAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, uint64_t footprint) {
    SFAtomics *parent = sfFindMTXAtomics(g, m);
    if (!parent) return SF_E_MODULE_UNKNOWN;
    SFAtomics *r = newRecord(g, revKey(revision), footprint);
    if (!r) return SF_E_NO_ATOMICS_MEMORY;
    push(&parent->children, r);
    setParent(r, parent);
    return QZ_OK;
}

SF_EXPORT SFAtomics *sfFindCTXAtomics(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    if (!g || !ctx) return nullptr;
    return findIn(&g->ctxAtomics, reinterpret_cast<uint64_t>(ctx));
}

SF_EXPORT SFAtomics *sfFindMTXAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (!g || !m) return nullptr;
    for (SFAtomics *c = load(&g->ctxAtomics); c; c = load(&c->next))
        if (SFAtomics *r = findIn(&c->children, reinterpret_cast<uint64_t>(m))) return r;
    return nullptr;
}

SF_EXPORT SFAtomics *sfFindRevAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    SFAtomics *parent = sfFindMTXAtomics(g, m);
    if (!parent) return nullptr;
    if (revision == 0) {
        if (load(&parent->delPending) != 0) return nullptr;
        revision = load(&m->lastRevision);
    }
    return findIn(&parent->children, revKey(revision));
}

SF_EXPORT QZStatus sfCTXSetDelPending(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    double now = qzzdttme();
    SFAtomics *r = sfFindCTXAtomics(g, ctx);
    return r ? mark(r, now) : SF_E_USER_UNKNOWN;
}

SF_EXPORT QZStatus sfMTXSetDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    double now = qzzdttme();
    SFAtomics *r = sfFindMTXAtomics(g, m);
    return r ? mark(r, now) : SF_E_MODULE_UNKNOWN;
}

SF_EXPORT QZStatus sfRevSetDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    double now = qzzdttme();
    SFAtomics *r = sfFindRevAtomics(g, m, revision);
    return r ? mark(r, now) : SF_E_REVISION_UNKNOWN;
}

SF_EXPORT void sfAllSetDelPending(SF_GCB *g) {
    if (!g) return;
    double now = qzzdttme();
    for (SFAtomics *r = load(&g->ctxAtomics); r; r = load(&r->next)) mark(r, now);
}

SF_EXPORT uint8_t sfCTXIsDelPending(SF_GCB *g, SF_USER_CONTEXT *ctx) { return pendingAnswer(sfFindCTXAtomics(g, ctx)); }

SF_EXPORT uint8_t sfMTXIsDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m) { return pendingAnswer(sfFindMTXAtomics(g, m)); }

SF_EXPORT uint8_t sfRevIsDelPending(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    return pendingAnswer(sfFindRevAtomics(g, m, revision));
}

SF_EXPORT int32_t sfCTXIncRefCount(SF_GCB *g, SF_USER_CONTEXT *ctx) { return addRef(sfFindCTXAtomics(g, ctx), 1); }

SF_EXPORT int32_t sfMTXIncRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m) { return addRef(sfFindMTXAtomics(g, m), 1); }

SF_EXPORT int32_t sfRevIncRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    SFAtomics *r = sfFindRevAtomics(g, m, revision);
    int32_t count = addRef(r, 1);
    if (r) qzAtomicAdd(word(&r->hitCount), 1);
    return count;
}

SF_EXPORT int32_t sfCTXDecRefCount(SF_GCB *g, SF_USER_CONTEXT *ctx) { return addRef(sfFindCTXAtomics(g, ctx), -1); }

SF_EXPORT int32_t sfMTXDecRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m) { return addRef(sfFindMTXAtomics(g, m), -1); }

SF_EXPORT int32_t sfRevDecRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, double seconds) {
    SFAtomics *r = sfFindRevAtomics(g, m, revision);
    int32_t count = addRef(r, -1);
    if (r) addLatency(r, seconds);
    return count;
}

SF_EXPORT int32_t sfCTXGetRefCount(SF_GCB *g, SF_USER_CONTEXT *ctx) {
    SFAtomics *r = sfFindCTXAtomics(g, ctx);
    return r ? static_cast<int32_t>(load(&r->refCount)) : -1;
}

SF_EXPORT int32_t sfMTXGetRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    SFAtomics *r = sfFindMTXAtomics(g, m);
    return r ? static_cast<int32_t>(load(&r->refCount)) : -1;
}

SF_EXPORT int32_t sfRevGetRefCount(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    SFAtomics *r = sfFindRevAtomics(g, m, revision);
    return r ? static_cast<int32_t>(load(&r->refCount)) : -1;
}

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
    SFAtomics *r = sfFindCTXAtomics(g, ctx);
    if (!r || !unlink(&g->ctxAtomics, r)) return SF_E_USER_UNKNOWN;
    releaseTree(g, detachChildren(r), 1);
    releaseRecord(g, r);
    return QZ_OK;
}

SF_EXPORT QZStatus sfDeleteMTXAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    SFAtomics *r = sfFindMTXAtomics(g, m);
    if (!r) return SF_E_MODULE_UNKNOWN;
    SFAtomics *parent = load(&r->parent);
    if (!parent) return SF_E_USER_UNKNOWN;
    if (!unlink(&parent->children, r)) return SF_E_MODULE_UNKNOWN;
    releaseTree(g, detachChildren(r), 0);
    releaseRecord(g, r);
    return QZ_OK;
}

SF_EXPORT QZStatus sfDeleteRevAtomics(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    SFAtomics *parent = sfFindMTXAtomics(g, m);
    if (!parent) return SF_E_MODULE_UNKNOWN;
    SFAtomics *r = findIn(&parent->children, revKey(revision));
    if (!r || !unlink(&parent->children, r)) return SF_E_REVISION_UNKNOWN;
    releaseRecord(g, r);
    return QZ_OK;
}

SF_EXPORT void sfDeleteAllAtomics(SF_GCB *g) {
    if (!g) return;
    SF_LOG(g, LogLevel_Debug, SF_D_FREEING_ALL);
    // After a shutdown that left workers running, what they still hold a
    // reference on stays for the service's final teardown.
    bool keepReferenced = load(&g->stuckWorkers) != 0;
    SFAtomics *r = load(&g->ctxAtomics);
    while (r) {
        SFAtomics *next = load(&r->next);
        if (!keepReferenced || subtreeUnreferenced(r, 2)) {
            SF_USER_CONTEXT *ctx = reinterpret_cast<SF_USER_CONTEXT *>(load(&r->key));
            sf::lockContexts();
            sfDeleteCTXAtomics(g, ctx);
            sf::unlockContexts();
            sfPrivateDeleteUserContext(g, ctx);
        }
        r = next;
    }
}

}  // extern "C"
