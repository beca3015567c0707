// What the parts of the diagnostic record manager share.
#pragma once

#include <qzks_diag.h>
#include <qzks_kernel.h>

#include <cstddef>

namespace tsd {

// Locks. The manager's lock is recursive for its exclusive holder; a shared
// holder must not ask for it exclusively. Taken and released by hand: no
// guard object lives in a frame a kernel recovery block may jump across.
inline QZStatus lockExclusive(TSDiagMgr *m) { return m->lock->qzLockAcquire(m->lock, 1, 1); }
inline QZStatus lockShared(TSDiagMgr *m) { return m->lock->qzLockAcquire(m->lock, 0, 1); }
inline void unlock(TSDiagMgr *m) { m->lock->qzLockRelease(m->lock); }

inline bool isSpare(const TSDiagMgr *level, const TSDiagRec *r) { return r == &level->spare.rec; }
inline QZChar *textOf(TSDiagRec *r) { return r->text; }
inline const QZChar *textOf(const TSDiagRec *r) { return r->text; }
inline bool stateIs(const TSDiagRec *r, const char *s) {
    for (int i = 0; i < 5; ++i)
        if (r->sqlstate[i] != static_cast<QZChar>(s[i])) return false;
    return true;
}

// A record with room for length QZChar and a terminator, zero-filled, or NULL.
TSDiagRec *allocRecord(QZPool *pool, uint64_t length);
// Frees a record of level; the level's spare only leaves the chain.
void releaseRecord(TSDiagMgr *level, QZPool *pool, TSDiagRec *r);
// Frees every record of level's chain and empties it.
void releaseRecords(TSDiagMgr *level, QZPool *pool);
// Puts the spare record at the head of the chain (numbered when it joins).
QZStatus useSpare(TSDiagMgr *m, uint32_t *recNoOut);
// Adds a record holding text as it is (cut to TSD_MAX_TEXT); under the lock.
QZStatus addText(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, const QZChar *text, uint64_t length,
                 uint32_t *recNoOut);
// The n-th record in rank order (1-based), rebuilding the order when needed;
// the caller holds the lock exclusively when m->sorted is NULL.
TSDiagRec *sortedAt(TSDiagMgr *m, uint64_t n);
void rebuildSorted(TSDiagMgr *m);
// Copies source's records in front of m's; both locked by the caller.
QZStatus copyRecords(TSDiagMgr *m, TSDiagMgr *source);
// Record removal of clear, under the exclusive lock.
void clearLocked(TSDiagMgr *m, uint32_t keep);

const QZChar *sqlStateOf(int32_t status);

}  // namespace tsd
