// The one owner of a module's revisions: the numbers compiles take and give
// back, the list of made revisions, finding one, the references that keep
// one alive while it is used, and the record a publish registers first.
// Every road (C, Python, publishing, executing, the collector) goes through
// these; the contexts lock that guards the list is taken only here.
#include "core/sf_internal.h"

#include <sf_cmodule.h>
#include <sf_utils.h>

#include <cstring>

namespace {

using sf::load;
using sf::store;

// Raises a modification time, never lowers it: compiles of one user
// context's modules finish in any order.
void moveForward(double *time, double to) {
    double seen = sf::loadDouble(time);
    while (seen < to && !__atomic_compare_exchange(time, &seen, &to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
}

// The revision with that number (0: the head); the caller holds the lock.
SF_REVISION *findLocked(SF_MODULE_CONTEXT *m, int32_t number) {
    SF_REVISION *r = m->revisions;
    if (number != 0)
        while (r && r->number != number) r = r->next;
    return r;
}

}  // namespace

namespace sf {

int32_t nextRevisionNumber(SF_MODULE_CONTEXT *m) {
    lockContexts();
    int32_t number = m->lastRevision + 1;
    unlockContexts();
    return number;
}

int32_t reserveRevisionNumber(SF_MODULE_CONTEXT *m) {
    lockContexts();
    int32_t number = m->lastRevision + 1;
    store(&m->lastRevision, number);  // read without the lock by revision-0 lookups of records
    unlockContexts();
    return number;
}

void returnRevisionNumber(SF_MODULE_CONTEXT *m, int32_t number) {
    lockContexts();
    if (m->lastRevision == number) store(&m->lastRevision, number - 1);
    unlockContexts();
}

void linkRevision(SF_MODULE_CONTEXT *m, SF_REVISION *r) {
    lockContexts();
    // Newest first, also when a compile of a later number finished first.
    SF_REVISION **link = &m->revisions;
    while (*link && (*link)->number > r->number) link = &(*link)->next;
    r->next = *link;
    store(link, r);
    m->numRevisions++;
    unlockContexts();
    moveForward(&m->lastModifiedDT, r->creationDT);
    if (m->owner) moveForward(&m->owner->lastModifiedDT, r->creationDT);
}

SF_REVISION *unlinkRevision(SF_MODULE_CONTEXT *m, int32_t number) {
    lockContexts();
    SF_REVISION **link = &m->revisions;
    while (*link && (*link)->number != number) link = &(*link)->next;
    SF_REVISION *r = *link;
    if (r) {
        store(link, r->next);
        m->numRevisions--;
    }
    unlockContexts();
    return r;
}

SF_REVISION *findRevision(SF_MODULE_CONTEXT *m, int32_t number) {
    if (!m) return nullptr;
    lockContexts();
    SF_REVISION *r = findLocked(m, number);
    unlockContexts();
    return r;
}

int32_t newestRevisionNumber(SF_MODULE_CONTEXT *m) {
    if (!m) return 0;
    lockContexts();
    SF_REVISION *r = m->revisions;
    int32_t number = r ? r->number : 0;
    unlockContexts();
    return number;
}

int32_t newestRevisionNumberOf(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    if (!g || !m) return 0;
    uint32_t ticket = enterRecords();
    int32_t number = pendingModule(g, m, nullptr) != 255 ? newestRevisionNumber(m) : 0;
    leaveRecords(ticket);
    return number;
}

void releaseRevision(SFAtomics *r, double seconds) { releaseRevisionRecord(r, seconds); }

SFAtomics *holdRevisionOf(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, bool countHit, SF_REVISION **found,
                          int32_t *number) {
    *found = nullptr;
    *number = 0;
    if (!g || !m) return nullptr;
    // Within one read section a revision found in the list is not torn
    // down, and once held it stays: the list is walked once.
    uint32_t ticket = enterRecords();
    if (pendingModule(g, m, nullptr) == 255) {  // gone: m may be freed
        leaveRecords(ticket);
        return nullptr;
    }
    lockContexts();
    SF_REVISION *r = findLocked(m, revision);
    int32_t n = r ? r->number : 0;
    unlockContexts();
    SFAtomics *held = n > 0 ? holdRevisionRecord(g, m, n, countHit) : nullptr;
    leaveRecords(ticket);
    if (held) {
        *found = r;
        *number = n;
    }
    return held;
}

const char *entryIdentity(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, const char *name) {
    if (!g || !m || !name || number <= 0) return nullptr;
    const char *identity = nullptr;
    // While the revision's record is linked (pending or not) the revision
    // is not torn down, and this section keeps it so.
    uint32_t ticket = enterRecords();
    if (pendingRevision(g, m, number, nullptr) != 255) {
        lockContexts();
        SF_REVISION *r = findLocked(m, number);
        if (r && m->language == SF_LANG_VX4) {
            // The dictionary's copy of the name, which the worker shows while it runs it.
            const SF_DICTIONARY &d = r->dictionary;
            for (int32_t i = 0; d.methods && i < d.numMethods && !identity; ++i)
                if (d.methods[i].name && nameCmpVX4Method(d.methods[i].name, name) == 0) identity = d.methods[i].name;
        } else if (r && m->language == SF_LANG_C) {
            const SF_C_REVISION *c = reinterpret_cast<const SF_C_REVISION *>(r);
            for (int32_t i = 0; c->cEntries && i < c->cEntryCount && !identity; ++i)
                if (c->cEntries[i].name && std::strcmp(c->cEntries[i].name, name) == 0) identity = c->cEntries[i].name;
        }
        unlockContexts();
    }
    leaveRecords(ticket);
    return identity;
}

int32_t registerComingRevision(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    int32_t number = nextRevisionNumber(m);
    return sfAddRevAtomics(g, m, number, 0) == QZ_OK ? number : 0;
}

int32_t settleComingRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t registered, int32_t made, bool compiled,
                             uint64_t footprint) {
    if (compiled && made == registered) {
        setRevisionFootprint(g, m, registered, footprint);
        return registered;
    }
    if (made > 0 && findRevision(m, made)) {
        // A revision was made but the compile failed: it is deleted like
        // any other, so nothing unregistered stays at the list's head.
        if (made != registered) {
            retireRevisionNumber(g, m, registered);
            if (sfAddRevAtomics(g, m, made, 0) != QZ_OK) return 0;
        }
        sfRevSetDelPending(g, m, made);
        return 0;
    }
    retireRevisionNumber(g, m, registered);
    return 0;
}

}  // namespace sf
