// Saved levels of the diagnostic record manager (push and pop) and copies of
// records between managers.
#include "diag_internal.h"

#include <cstring>

namespace tsd {

namespace {

// A level's chain may hold that level's own spare record; a level copied
// into another place must point at the spare of its new place.
void relinkSpare(TSDiagMgr *level, TSDiagRec *from, TSDiagRec *to) {
    for (TSDiagRec **p = &level->records; *p != nullptr; p = &(*p)->next) {
        if (*p == from) {
            *p = to;
            return;
        }
    }
}

void releaseFilter(TSDiagMgr *level, QZPool *pool) {
    if (level->filter != nullptr) pool->qzmRelease(pool, level->filter);
    level->filter = nullptr;
    level->filterLength = 0;
    level->filterCapacity = 0;
}

// Releases a saved level with its records and filter, linking out.
void dropSaved(TSDiagMgr *m, TSDiagMgr *s) {
    releaseRecords(s, m->pool);
    releaseFilter(s, m->pool);
    m->saved = s->saved;
    m->pool->qzmRelease(m->pool, s);
}

// Pop with flags 0 or TSD_POP_DISCARD: the saved level becomes the current state.
void restore(TSDiagMgr *m, TSDiagMgr *s, bool discardRecords) {
    releaseRecords(m, m->pool);
    releaseFilter(m, m->pool);
    if (discardRecords) releaseRecords(s, m->pool);
    m->records = s->records;
    m->returnCode = s->returnCode;
    m->rowOffset = s->rowOffset;
    m->count = s->count;
    m->lastRecNo = s->lastRecNo;
    m->sorted = nullptr;
    m->saved = s->saved;
    m->filter = s->filter;
    m->filterLength = s->filterLength;
    m->filterCapacity = s->filterCapacity;
    m->options = s->options;
    m->spareInUse = s->spareInUse;
    m->spare = s->spare;
    if (m->spareInUse != 0) relinkSpare(m, &s->spare.rec, &m->spare.rec);
    m->pool->qzmRelease(m->pool, s);
}

}  // namespace

QZStatus copyRecords(TSDiagMgr *m, TSDiagMgr *source) {
    QZPool *pool = m->pool;
    const uint32_t room = m->count < TSD_MAX_RECORDS ? TSD_MAX_RECORDS - m->count : 0;
    TSDiagRec *head = nullptr;
    TSDiagRec **tail = &head;
    uint32_t copied = 0;
    bool full = false, lostRecord = false;
    for (const TSDiagRec *r = source->records; r != nullptr; r = r->next) {
        // Out-of-memory records are not copied: the destination's own spare
        // stands for them.
        if (stateIs(r, "HY001")) {
            lostRecord = true;
            continue;
        }
        if (copied == room) {
            full = true;
            break;
        }
        TSDiagRec *c = allocRecord(pool, r->textLength);
        if (c == nullptr) {
            while (head != nullptr) {
                TSDiagRec *next = head->next;
                pool->qzmRelease(pool, head);
                head = next;
            }
            useSpare(m, nullptr);
            return QZ_E_NOMEM;
        }
        memcpy(c->sqlstate, r->sqlstate, sizeof c->sqlstate);
        c->native = r->native;
        c->column = r->column;
        c->row = r->row;
        c->textLength = r->textLength;
        memcpy(textOf(c), textOf(r), (static_cast<size_t>(r->textLength) + 1) * sizeof(QZChar));
        *tail = c;
        tail = &c->next;
        ++copied;
    }
    // Numbered on so that the newest copy has the highest number.
    uint32_t number = m->lastRecNo + copied;
    for (TSDiagRec *c = head; c != nullptr; c = c->next) c->recNo = number--;
    if (copied > 0) {
        *tail = m->records;
        m->records = head;
        m->count += copied;
        m->lastRecNo += copied;
        m->sorted = nullptr;
    }
    if (lostRecord && useSpare(m, nullptr) != QZ_OK) full = true;
    return full ? TSD_ERROR : QZ_OK;
}

}  // namespace tsd

using namespace tsd;

extern "C" {

QZKS_EXPORT QZStatus tsdPush(TSDiagMgr *m, uint32_t flags) {
    if (m == nullptr) return TSD_ERROR;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    QZPool *pool = m->pool;
    auto *s = static_cast<TSDiagMgr *>(pool->qzmAlloc(pool, sizeof(TSDiagMgr), 0));
    if (s == nullptr) {
        useSpare(m, nullptr);
        unlock(m);
        return QZ_E_NOMEM;
    }
    memcpy(static_cast<void *>(s), m, sizeof *s);
    if (m->spareInUse != 0) relinkSpare(s, &m->spare.rec, &s->spare.rec);
    s->sorted = nullptr;
    m->saved = s;
    m->records = nullptr;
    m->count = 0;
    m->sorted = nullptr;
    m->spareInUse = 0;
    // The new level filters as the saved one did, with a filter of its own.
    if (s->filter != nullptr) {
        m->filter = static_cast<QZChar *>(
            pool->qzmAlloc(pool, static_cast<uint64_t>(s->filterCapacity) * sizeof(QZChar), 0));
        if (m->filter != nullptr) {
            memcpy(m->filter, s->filter, static_cast<size_t>(s->filterCapacity) * sizeof(QZChar));
        } else {
            m->filterLength = 0;
            m->filterCapacity = 0;
        }
    }
    if ((flags & TSD_PUSH_COPY) != 0) {
        for (const TSDiagRec *r = s->records; r != nullptr && st == QZ_OK; r = r->next) {
            if (isSpare(s, r)) {
                st = useSpare(m, nullptr);
                continue;
            }
            st = addText(m, r->sqlstate, r->native, textOf(r), r->textLength, nullptr);
            if (st == QZ_OK) {
                // Row and column as they stand: the row offset is in them already.
                m->records->column = r->column;
                m->records->row = r->row;
            }
        }
        if (st != QZ_OK) restore(m, s, false);
    }
    unlock(m);
    return st;
}

QZKS_EXPORT QZStatus tsdPop(TSDiagMgr *m, uint32_t flags) {
    if (m == nullptr) return TSD_ERROR;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    TSDiagMgr *s = m->saved;
    if (s == nullptr) {
        unlock(m);
        return TSD_ERROR;
    }
    if ((flags & TSD_POP_MERGE) != 0) {
        st = copyRecords(m, s);
        dropSaved(m, s);
    } else if ((flags & TSD_POP_KEEP) != 0) {
        dropSaved(m, s);
        if ((flags & TSD_POP_DISCARD) != 0) releaseRecords(m, m->pool);
    } else {
        restore(m, s, (flags & TSD_POP_DISCARD) != 0);
    }
    unlock(m);
    return st;
}

QZKS_EXPORT QZStatus tsdCopy(TSDiagMgr *m, TSDiagMgr *source, uint32_t flags) {
    if (m == nullptr || source == nullptr) return TSD_ERROR;
    if (source == m) {
        if ((flags & (TSD_COPY_MOVE | TSD_COPY_REPLACE)) == (TSD_COPY_MOVE | TSD_COPY_REPLACE)) return tsdClear(m, 0);
        return QZ_OK;
    }
    if ((flags & TSD_COPY_REPLACE) != 0) tsdClear(m, 0);
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    st = lockShared(source);
    if (st != QZ_OK) {
        unlock(m);
        return st;
    }
    st = copyRecords(m, source);
    unlock(source);
    unlock(m);
    // A move empties the source only once every record has arrived.
    if (st == QZ_OK && (flags & TSD_COPY_MOVE) != 0) tsdClear(source, 0);
    return st;
}

}  // extern "C"
