// The diagnostic record manager: creation, records added from status codes,
// read back by rank or by field, changed and cleared.
#include "diag_internal.h"

#include <qzks_prim.h>
#include <qzks_text.h>

#include <cstdarg>
#include <cstring>

namespace tsd {

namespace {

constexpr uint64_t kRenderArea = 640;  // QZChar of a rendered message that count
const QZChar kLockName[] = U"TSDiagMgr";
const QZChar kJournalName[] = U"TSDiagMgr";
// The states the manager supplies itself: kStateGeneral when a caller passes none, kStateNoMemory
// for the spare record, kStateLocale when a locale cannot be set.
const QZChar kStateGeneral[] = U"HY000";
const QZChar kStateNoMemory[] = U"HY001";
const QZChar kStateLocale[] = U"HY024";

// Parameters of the manager's lock: shared and exclusive, recursive.
const uint64_t lockargs[3] = {0x101, 0, 0};

// Ranks: 0 first (transaction and connection states), then errors, then
// warnings and successes last.
uint32_t rankOf(const QZChar *s) {
    const QZChar c0 = s[0], c1 = s[1];
    auto cls = [&](char a, char b) { return c0 == static_cast<QZChar>(a) && c1 == static_cast<QZChar>(b); };
    auto whole = [&](const char *t) {
        for (int i = 0; i < 5; ++i)
            if (s[i] != static_cast<QZChar>(t[i])) return false;
        return true;
    };
    // Classes 25, 2D and 40 count as a whole, but only single states of 08 and HY do. This test
    // has to come first, because none of the later ones picks these states out and they would end
    // as rank 1.
    if (cls('2', '5') || cls('2', 'D') || cls('4', '0') || whole("08007") || whole("HY012")) return 0;
    if (cls('0', '0')) return 5;
    if (cls('0', '1')) return 4;
    if (cls('0', '2')) return 3;
    if (c0 > U'H' || (c0 == U'H' && c1 > U'Z')) return 2;
    return 1;
}

// Renders status code into the manager's spare record, in its locale.
QZStatus renderSpare(TSDiagMgr *m) {
    // The text goes straight into the spare, so a spare that is already in the chain changes its
    // wording along with the locale. Callers hold the lock exclusively.
    uint64_t length = 0;
    QZStatus st = qzlStatusToBuf(m->localeJournal, static_cast<int32_t>(TSD_OUT_OF_MEMORY_MSG),
                                 textOf(&m->spare.rec), TSD_SPARE_TEXT + 1, &length);
    // A cut message is good enough for the spare. The length is then clamped, because it is used
    // as the index of the terminator.
    if (st != QZ_OK && st != QZ_NLS_CUT) return st;
    if (length > TSD_SPARE_TEXT) length = TSD_SPARE_TEXT;
    m->spare.rec.textLength = static_cast<uint32_t>(length);
    textOf(&m->spare.rec)[length] = 0;
    return QZ_OK;
}

// Sets the parts of the spare that do not depend on the locale, once per manager. Its text comes
// from renderSpare, which needs the locale journal and runs again at each change of locale.
void initSpare(TSDiagMgr *m) {
    TSDiagRec &s = m->spare.rec;
    memcpy(s.sqlstate, kStateNoMemory, sizeof s.sqlstate);
    s.native = static_cast<int32_t>(TSD_OUT_OF_MEMORY_MSG);
    s.column = -1;
    s.row = 0;
}

// Failing to render in a new locale is itself recorded.
QZStatus localeFailure(TSDiagMgr *m) {
    // The caller already holds the lock exclusively and tsdAddRecV takes it again, which works
    // only because the lock is recursive. Whether the record could be added is ignored: the caller
    // gets the locale error either way.
    tsdAddRec(m, kStateLocale, static_cast<int32_t>(TSD_NO_LOCALE_JOURNAL), nullptr,
              static_cast<int32_t>(TSD_NO_LOCALE_JOURNAL));
    return TSD_NO_LOCALE_JOURNAL;
}

// The locale journal is made with a zeroed parameter block and then told its
// locale: the block's word at byte 24 names the journal's pool.
QZJnl *makeLocaleJournal(uint64_t locale) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzJnlCreate == nullptr) return nullptr;
    QZJnlParms parms;
    memset(&parms, 0, sizeof parms);
    QZJnl *j = h->qzJnlCreate(h, &parms, 0, kJournalName);
    if (j == nullptr) return nullptr;
    // A journal that refuses the locale is destroyed here, so a non-null result is always one that
    // accepted it.
    if (j->Config == nullptr || j->Config(j, QZ_JNL_CFG_LOCALE, locale, nullptr, 0, 0, 0, 0, 0) != QZ_OK) {
        j->Destroy(j);
        return nullptr;
    }
    return j;
}

// The manager carries its own operations as function pointers, so a caller holding only the
// pointer can work through it. tsdAlloc and tsdDestroy get no slot here.
void fillSlots(TSDiagMgr *m) {
    m->setLocale = tsdSetLocale;
    m->clear = tsdClear;
    m->getRec = tsdGetRec;
    m->addRec = tsdAddRec;
    m->addRecV = tsdAddRecV;
    m->setField = tsdSetField;
    m->getDiagRec = tsdGetDiagRec;
    m->getDiagField = tsdGetDiagField;
    m->push = tsdPush;
    m->pop = tsdPop;
    m->toJournal = tsdToJournal;
    m->copy = tsdCopy;
    m->tsdCreateVJnlCB = tsdCreateVJnlCB;
    m->getVJnlHandle = tsdGetVJnlHandle;
    m->getSqlStateText = tsdGetSqlStateText;
    m->setOption = tsdSetOption;
    m->getOption = tsdGetOption;
}

// Writes a QZChar text with its terminator into a byte buffer: the length out
// is the full length in bytes; a text that does not fit is cut.
QZStatus putText(void *buffer, int32_t bufferLength, const QZChar *text, uint64_t length, uint32_t *lengthOut) {
    // The length is reported before any early return, so a call with a null buffer or a zero
    // length works as a size query and still gives QZ_OK. The terminator is not counted.
    if (lengthOut != nullptr) *lengthOut = static_cast<uint32_t>(length * sizeof(QZChar));
    if (buffer == nullptr || bufferLength == 0) return QZ_OK;
    // Whole characters only. With 22 bytes and 4-byte characters there is room for 5, so the five
    // characters of HY000 are cut to 4 plus the terminator, while the length out still says 20.
    const uint64_t room = static_cast<uint64_t>(bufferLength) / sizeof(QZChar);
    if (room == 0) return TSD_SUCCESS_WITH_INFO;  // not even a terminator fits
    QZStatus st = QZ_OK;
    uint64_t n = length;
    if (n >= room) {
        n = room - 1;
        st = TSD_SUCCESS_WITH_INFO;
    }
    // The buffer is addressed as bytes and filled with memcpy, so it need not be aligned for
    // QZChar.
    auto *out = static_cast<uint8_t *>(buffer);
    if (n > 0) memcpy(out, text, n * sizeof(QZChar));
    const QZChar zero = 0;
    memcpy(out + n * sizeof(QZChar), &zero, sizeof zero);
    return st;
}

// A 4-byte value; a buffer shorter than that receives nothing.
QZStatus putWord(void *buffer, int32_t bufferLength, uint32_t value, uint32_t *lengthOut) {
    if (lengthOut != nullptr) *lengthOut = sizeof value;
    if (buffer == nullptr || bufferLength == 0) return QZ_OK;
    if (static_cast<uint64_t>(bufferLength) < sizeof value) return TSD_SUCCESS_WITH_INFO;
    memcpy(buffer, &value, sizeof value);
    return QZ_OK;
}

// Tells which states have a subclass defined by ODBC although their class comes from ISO 9075: for
// 42S02 the class origin is ISO 9075 and the subclass origin ODBC 3.0. States of class IM are
// tested by the caller instead.
bool odbcSubclass(const TSDiagRec *r) {
    static const char *const kOdbc[] = {
        "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01", "21S02", "25S01", "25S02",
        "25S03", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22", "HY095", "HY097", "HY098", "HY099",
        "HY100", "HY101", "HY105", "HY107", "HY109", "HY110", "HY111", "HYT00", "HYT01"};
    for (const char *s : kOdbc)
        if (stateIs(r, s)) return true;
    return false;
}

// Both names are 8 characters long, and tsdGetDiagField passes that 8 as a literal for either one.
// A name of another length needs those calls changed too.
const QZChar kOdbcOrigin[] = U"ODBC 3.0";
const QZChar kIsoOrigin[] = U"ISO 9075";

}  // namespace

// ---- records -------------------------------------------------------------------

TSDiagRec *allocRecord(QZPool *pool, uint64_t length) {
    // Header and text share one block. A text of 10 characters takes the bytes before text plus 11
    // * 4 = 44. Zero filling also leaves the chain links null.
    const uint64_t size = offsetof(TSDiagRec, text) + (length + 1) * sizeof(QZChar);
    return static_cast<TSDiagRec *>(pool->qzmAlloc(pool, size, QZ_ALLOC_ZERO));
}

void releaseRecord(TSDiagMgr *level, QZPool *pool, TSDiagRec *r) {
    // The spare is a member of the manager and not a pool block, so it must never reach
    // qzmRelease. Clearing spareInUse lets it join again later under a new number.
    if (isSpare(level, r)) {
        level->spareInUse = 0;
        r->next = nullptr;
        return;
    }
    pool->qzmRelease(pool, r);
}

void releaseRecords(TSDiagMgr *level, QZPool *pool) {
    TSDiagRec *r = level->records;
    while (r != nullptr) {
        // The link is read first, since releaseRecord frees the record or, for the spare, clears
        // its next.
        TSDiagRec *next = r->next;
        releaseRecord(level, pool, r);
        r = next;
    }
    level->records = nullptr;
    level->sorted = nullptr;
    level->count = 0;
    level->spareInUse = 0;
}

QZStatus useSpare(TSDiagMgr *m, uint32_t *recNoOut) {
    TSDiagRec *s = &m->spare.rec;
    // spareInUse holds the record number the spare was given, with 0 meaning it is not in the
    // chain.
    if (m->spareInUse == 0) {
        if (m->count >= TSD_MAX_RECORDS) return TSD_ERROR;
        s->recNo = ++m->lastRecNo;
        m->spareInUse = s->recNo;
        ++m->count;
    } else {
        // The spare can be in the chain only once, so a repeated failure moves it to the head with
        // its old number and leaves count alone. Linking it again without taking it out first
        // would make the chain a loop.
        for (TSDiagRec **p = &m->records; *p != nullptr; p = &(*p)->next) {
            if (*p == s) {
                *p = s->next;
                break;
            }
        }
    }
    s->next = m->records;
    m->records = s;
    m->sorted = nullptr;
    if (recNoOut != nullptr) *recNoOut = s->recNo;
    return QZ_OK;
}

QZStatus addText(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, const QZChar *text, uint64_t length,
                 uint32_t *recNoOut) {
    if (m->count >= TSD_MAX_RECORDS) return TSD_ERROR;
    // The cut is silent here. tsdAddRecV compares the length with the same limit to report
    // truncation.
    if (length > TSD_MAX_TEXT) length = TSD_MAX_TEXT;
    TSDiagRec *r = allocRecord(m->pool, length);
    if (r == nullptr) {
        // Without memory for a record, the spare takes its place and recNoOut receives the spare's
        // number. The result is still QZ_E_NOMEM, so the caller learns that its own text was lost.
        QZStatus st = useSpare(m, recNoOut);
        return st != QZ_OK ? st : QZ_E_NOMEM;
    }
    memcpy(r->sqlstate, sqlstate, sizeof r->sqlstate);
    r->native = native;
    r->column = -1;
    r->row = 0;
    r->recNo = ++m->lastRecNo;
    r->textLength = static_cast<uint32_t>(length);
    if (length > 0) memcpy(textOf(r), text, length * sizeof(QZChar));
    textOf(r)[length] = 0;
    // New records go to the head, so the chain runs from newest to oldest. The rank order is
    // dropped and rebuilt only when somebody reads by rank.
    r->next = m->records;
    m->records = r;
    ++m->count;
    m->sorted = nullptr;
    if (recNoOut != nullptr) *recNoOut = r->recNo;
    return QZ_OK;
}

void rebuildSorted(TSDiagMgr *m) {
    TSDiagRec *head = nullptr;
    TSDiagRec **tail = &head;
    // Ranks are computed afresh on each rebuild, because tsdSetField may have changed a state
    // since the last one.
    for (TSDiagRec *r = m->records; r != nullptr; r = r->next) r->rank = rankOf(r->sqlstate);
    // One pass over the chain for each rank keeps chain order within a rank. If the chain holds
    // 01004, 42S02, HY000 from newest to oldest, the result is 42S02, HY000, 01004.
    for (uint32_t rank = 0; rank <= 5; ++rank) {
        for (TSDiagRec *r = m->records; r != nullptr; r = r->next) {
            if (r->rank != rank) continue;
            *tail = r;
            tail = &r->nextSorted;
        }
    }
    *tail = nullptr;
    m->sorted = head;
}

TSDiagRec *sortedAt(TSDiagMgr *m, uint64_t n) {
    // An empty chain leaves sorted null even after a rebuild, so null means either not built or no
    // records.
    if (m->sorted == nullptr) rebuildSorted(m);
    TSDiagRec *r = m->sorted;
    // Counting starts at 1, so n = 0 would give the first record just as n = 1 does. Callers
    // reject 0 beforehand.
    for (uint64_t i = 1; r != nullptr && i < n; ++i) r = r->nextSorted;
    return r;
}

void clearLocked(TSDiagMgr *m, uint32_t keep) {
    // A keep of all one bits becomes -1 and removes nothing. Otherwise the records numbered above
    // keep go: with records 1, 2 and 3, a keep of 1 leaves record 1.
    const int32_t limit = static_cast<int32_t>(keep);
    for (TSDiagRec **p = &m->records; *p != nullptr;) {
        TSDiagRec *r = *p;
        if (limit != -1 && static_cast<int32_t>(r->recNo) > limit) {
            *p = r->next;
            // The record is unlinked before this call, because afterwards its next can no longer
            // be read. p stays where it is, as it already points at the following record.
            releaseRecord(m, m->pool, r);
            --m->count;
        } else {
            p = &r->next;
        }
    }
    m->sorted = nullptr;
    // Only a full clear restarts the numbering and resets the return code and row offset. After a
    // partial clear lastRecNo stands, so the numbers of removed records are not handed out again.
    if (keep == 0) {
        m->count = 0;
        m->lastRecNo = 0;
        m->returnCode = 0;
        m->rowOffset = 0;
        m->spareInUse = 0;
    }
}

}  // namespace tsd

using namespace tsd;

extern "C" {

QZKS_EXPORT QZStatus tsdAlloc(TSDiagMgr **out, QZPool *pool, uint64_t locale, uint32_t flags) {
    if (out == nullptr) return TSD_ERROR;
    *out = nullptr;
    QZHandle *h = Exported_QZHandle;
    if (pool == nullptr || h == nullptr || h->qzLockCreate == nullptr) return TSD_ERROR;
    auto *m = static_cast<TSDiagMgr *>(pool->qzmAlloc(pool, sizeof(TSDiagMgr), QZ_ALLOC_ZERO));
    if (m == nullptr) return QZ_E_NOMEM;
    fillSlots(m);
    m->pool = pool;
    initSpare(m);
    m->lock = h->qzLockCreate(h, lockargs, nullptr, kLockName);
    // tsdDestroy needs a lock to take and destroy, so this failure frees the bare block itself.
    // Later failures can go through tsdDestroy.
    if (m->lock == nullptr) {
        pool->qzmRelease(pool, m);
        return QZ_E_NOMEM;
    }
    // Nobody else knows the manager yet; the lock is held only so that what
    // runs from here on finds it as every operation would.
    lockExclusive(m);
    QZStatus st = QZ_OK;
    if ((flags & TSD_ALLOC_VJNL) != 0 && tsdGetVJnlHandle(m) == nullptr) st = QZ_E_NOMEM;
    if (st == QZ_OK) {
        m->localeJournal = makeLocaleJournal(locale);
        if (m->localeJournal == nullptr) st = TSD_NO_LOCALE_JOURNAL;
    }
    // Rendering the spare now proves that the locale journal works and has the text ready, since
    // no message can be counted on once memory has run out.
    if (st == QZ_OK && renderSpare(m) != QZ_OK) st = TSD_NO_LOCALE_JOURNAL;
    unlock(m);
    // The lock is already released here, as tsdDestroy takes it again and then destroys it. The
    // out pointer stays null on every failure.
    if (st != QZ_OK) {
        tsdDestroy(m);
        return st;
    }
    m->locale = locale;
    *out = m;
    return QZ_OK;
}

QZKS_EXPORT void tsdDestroy(TSDiagMgr *m) {
    if (m == nullptr) return;
    // The pool is kept in a local because the manager itself is the last block given back to it.
    QZPool *pool = m->pool;
    lockExclusive(m);
    while (m->saved != nullptr) tsdPop(m, TSD_POP_DISCARD);
    // Saved levels are popped before the current records go, and the lock outlives both steps
    // because it is held during them.
    releaseRecords(m, pool);
    unlock(m);
    if (m->localeJournal != nullptr) m->localeJournal->Destroy(m->localeJournal);
    if (m->vjnl != nullptr) m->vjnl->Destroy(m->vjnl);
    if (m->vjnlCallbacks != nullptr) pool->qzmRelease(pool, m->vjnlCallbacks);
    m->lock->qzLockDestroy(m->lock);
    if (m->filter != nullptr) pool->qzmRelease(pool, m->filter);
    pool->qzmRelease(pool, m);
}

QZKS_EXPORT QZStatus tsdSetLocale(TSDiagMgr *m, uint64_t locale) {
    if (m == nullptr) return TSD_ERROR;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    // A missing journal is made on the spot. No record is added if that fails, since rendering one
    // would need this very journal.
    if (m->localeJournal == nullptr) {
        m->localeJournal = makeLocaleJournal(locale);
        if (m->localeJournal == nullptr) {
            unlock(m);
            return TSD_NO_LOCALE_JOURNAL;
        }
    } else if (m->localeJournal->Config(m->localeJournal, QZ_JNL_CFG_LOCALE, locale, nullptr, 0, 0, 0, 0, 0) !=
               QZ_OK) {
        st = localeFailure(m);
        unlock(m);
        return st;
    }
    if (renderSpare(m) != QZ_OK) {
        st = localeFailure(m);
        unlock(m);
        return st;
    }
    // The locale is noted only after both the journal and the spare have accepted it.
    m->locale = locale;
    unlock(m);
    return QZ_OK;
}

QZKS_EXPORT QZStatus tsdClear(TSDiagMgr *m, uint32_t keep) {
    if (m == nullptr) return TSD_ERROR;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    clearLocked(m, keep);
    unlock(m);
    return QZ_OK;
}

// Searches by the number handed out when the record was added, not by position in rank order as
// tsdGetDiagRec does. The record still belongs to the manager and must not be freed by the caller.
QZKS_EXPORT TSDiagRec *tsdGetRec(TSDiagMgr *m, int32_t recNo) {
    if (m == nullptr || lockShared(m) != QZ_OK) return nullptr;
    TSDiagRec *r = m->records;
    while (r != nullptr && r->recNo != static_cast<uint32_t>(recNo)) r = r->next;
    unlock(m);
    return r;
}

QZKS_EXPORT QZStatus tsdAddRecV(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, uint32_t *recNoOut,
                                int32_t code, va_list args) {
    if (m == nullptr) return TSD_ERROR;
    const uint32_t c = static_cast<uint32_t>(code);
    // These two codes are an outcome and not an error: nothing is recorded, and recNoOut is left
    // as it was.
    if (c == TSD_NO_DATA_FOUND || c == TSD_NO_DATA) return QZ_OK;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    // Checked before the spare is considered, so a full manager refuses even an out-of-memory
    // report.
    if (m->count >= TSD_MAX_RECORDS) {
        unlock(m);
        return TSD_ERROR;
    }
    // An out-of-memory code is not rendered at all. The spare has its text ready, and the caller's
    // sqlstate, native and arguments are not used.
    if (c == TSD_OUT_OF_MEMORY_MSG || c == QZ_E_NOMEM) {
        st = useSpare(m, recNoOut);
        unlock(m);
        return st;
    }
    if (m->localeJournal == nullptr || m->localeJournal->StatusToBuf == nullptr) {
        unlock(m);
        return TSD_ERROR;
    }
    // Room to tell a text of more than kRenderArea characters from one that fits.
    QZChar area[kRenderArea + 2];
    uint64_t length = 0;
    st = m->localeJournal->StatusToBuf(m->localeJournal, static_cast<int64_t>(code), area, kRenderArea + 2,
                                       &length, args);
    // A text of exactly 640 characters fits; 641 or more counts as overlong, and so does a cut
    // reported by the journal.
    const bool overlong = st == QZ_NLS_CUT || length > kRenderArea;
    if (st != QZ_OK && st != QZ_NLS_CUT) {
        unlock(m);
        return overlong ? TSD_TRUNCATED : st;
    }
    if (length > kRenderArea) length = kRenderArea;
    // A null state and an empty one are treated alike.
    const QZChar *state = sqlstate != nullptr && sqlstate[0] != 0 ? sqlstate : kStateGeneral;
    uint64_t kept = qzzstrp(area, length);
    // The period is added only if qzzstrp shortened the text, so there is always a free place for
    // it. With length 20 and kept 18, it goes to index 18 and kept becomes 19.
    if ((m->options & 1u) != 0 && kept < length) area[kept++] = U'.';
    const bool cut = overlong || kept > TSD_MAX_TEXT;
    st = addText(m, state, native, area, kept, recNoOut);
    unlock(m);
    // By now the record may have been added, cut or replaced by the spare. An overlong message is
    // reported as truncated ahead of the other outcomes.
    if (st == TSD_ERROR) return overlong ? TSD_TRUNCATED : TSD_ERROR;
    if (st == QZ_E_NOMEM) return overlong ? TSD_TRUNCATED : QZ_E_NOMEM;
    return cut ? TSD_TRUNCATED : QZ_OK;
}

QZKS_EXPORT QZStatus tsdAddRec(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, uint32_t *recNoOut,
                               int32_t code, ...) {
    va_list args;
    va_start(args, code);
    QZStatus st = tsdAddRecV(m, sqlstate, native, recNoOut, code, args);
    va_end(args);
    return st;
}

QZKS_EXPORT QZStatus tsdSetField(TSDiagMgr *m, uint32_t recNo, int32_t field, const void *value, int32_t length) {
    if (m == nullptr) return TSD_ERROR;
    if (field == TSD_DIAG_RETURNCODE || field == TSD_DIAG_NUMBER) return TSD_BAD_FIELD;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    // Walks the links and not the records, so that a new text can put its larger block into the
    // same place in the chain.
    TSDiagRec **link = &m->records;
    while (*link != nullptr && (*link)->recNo != recNo) link = &(*link)->next;
    TSDiagRec *r = *link;
    if (r == nullptr) {
        unlock(m);
        return TSD_NO_DATA;
    }
    if (isSpare(m, r)) {  // stands for a lost record: never changed
        unlock(m);
        return QZ_OK;
    }
    // For the numeric fields the pointer argument is itself the number and is not followed.
    const int32_t word = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
    switch (field) {
        case TSD_DIAG_SQLSTATE:
            if (value == nullptr) {
                st = TSD_ERROR;
                break;
            }
            memcpy(r->sqlstate, value, sizeof r->sqlstate);
            break;
        case TSD_DIAG_NATIVE: r->native = word; break;
        case TSD_DIAG_COLUMN_NUMBER: r->column = word; break;
        // Row numbers are given relative to rowOffset: with an offset of 100, row 3 is stored as
        // 103. Zero stays zero and gets no offset.
        case TSD_DIAG_ROW_NUMBER: r->row = word != 0 ? word + static_cast<int32_t>(m->rowOffset) : 0; break;
        case TSD_DIAG_MESSAGE_TEXT: {
            const auto *text = static_cast<const QZChar *>(value);
            uint64_t chars;
            // A length of -3 has the text measured by skStrTLen, and other negative lengths are
            // refused. Otherwise length is in bytes and a partial character is dropped, so 10
            // bytes give 2 characters.
            if (length == -3) {
                chars = skStrTLen(text);
            } else if (length < 0 || (value == nullptr && length > 0)) {
                st = TSD_ERROR;
                break;
            } else {
                chars = static_cast<uint64_t>(length) / sizeof(QZChar);
            }
            // A new block rather than a reallocation: the text may be a piece
            // of this very record (read through getRec), which a moving
            // reallocation would free before it is copied.
            TSDiagRec *grown = allocRecord(m->pool, chars);
            if (grown == nullptr) {
                st = QZ_E_NOMEM;
                break;
            }
            // Copies everything before the text, including the number, the state and the link to
            // the next record. The old textLength comes along too and is replaced below.
            memcpy(static_cast<void *>(grown), r, offsetof(TSDiagRec, text));
            if (chars > 0) memcpy(textOf(grown), text, chars * sizeof(QZChar));
            textOf(grown)[chars] = 0;
            grown->textLength = static_cast<uint32_t>(chars);
            *link = grown;
            // A pointer to this record obtained earlier from tsdGetRec is no longer valid after
            // this.
            m->pool->qzmRelease(m->pool, r);
            break;
        }
        default: st = TSD_BAD_FIELD; break;
    }
    // A changed state may move the record to another rank, and a replaced block would leave the
    // old order pointing at freed memory.
    m->sorted = nullptr;
    unlock(m);
    return st;
}

QZKS_EXPORT QZStatus tsdGetDiagRec(TSDiagMgr *m, int32_t n, QZChar *sqlstate, int32_t *native, QZChar *text,
                                   int32_t capacity, int32_t *textLength) {
    if (m == nullptr || n < 1 || capacity < 0) return TSD_ERROR;
    // The rank order is rebuilt under the exclusive lock when it is missing.
    if (lockShared(m) != QZ_OK) return TSD_ERROR;
    if (m->sorted == nullptr) {
        unlock(m);
        // The shared lock must be given up before the exclusive one is asked for, and others may
        // change the records in between. That is why n is checked against count only afterwards,
        // and sortedAt looks at sorted again.
        if (lockExclusive(m) != QZ_OK) return TSD_ERROR;
    }
    if (static_cast<uint32_t>(n) > m->count) {
        unlock(m);
        return TSD_NO_DATA;
    }
    TSDiagRec *r = sortedAt(m, static_cast<uint64_t>(n));
    if (r == nullptr) {
        unlock(m);
        return TSD_NO_DATA;
    }
    QZStatus st = QZ_OK;
    if (sqlstate != nullptr) memcpy(sqlstate, r->sqlstate, sizeof r->sqlstate);
    if (native != nullptr) *native = r->native;
    if (text != nullptr && capacity > 0) {
        uint64_t n2 = r->textLength;
        // Capacity counts characters including the terminator: a text of 10 with a capacity of 10
        // gives 9 characters and TSD_SUCCESS_WITH_INFO. textLength still receives the full 10, so
        // the caller can ask again with more room.
        if (static_cast<uint64_t>(capacity) <= n2) {
            n2 = static_cast<uint64_t>(capacity) - 1;
            st = TSD_SUCCESS_WITH_INFO;
        }
        if (n2 > 0) memcpy(text, textOf(r), n2 * sizeof(QZChar));
        text[n2] = 0;
    }
    if (textLength != nullptr) *textLength = static_cast<int32_t>(r->textLength);
    unlock(m);
    return st;
}

QZKS_EXPORT QZStatus tsdGetDiagField(TSDiagMgr *m, uint32_t n, int32_t field, void *buffer, int32_t bufferLength,
                                     uint32_t *lengthOut) {
    if (m == nullptr || bufferLength < 0) return TSD_ERROR;
    // Unknown fields are refused before the lock is taken, so the later default case is reached
    // only by the connection and server names.
    switch (field) {
        case TSD_DIAG_RETURNCODE:
        case TSD_DIAG_NUMBER:
        case TSD_DIAG_SQLSTATE:
        case TSD_DIAG_NATIVE:
        case TSD_DIAG_MESSAGE_TEXT:
        case TSD_DIAG_CLASS_ORIGIN:
        case TSD_DIAG_SUBCLASS_ORIGIN:
        case TSD_DIAG_CONNECTION_NAME:
        case TSD_DIAG_SERVER_NAME:
        case TSD_DIAG_COLUMN_NUMBER:
        case TSD_DIAG_ROW_NUMBER: break;
        default: return TSD_ERROR;
    }
    if (lockShared(m) != QZ_OK) return TSD_ERROR;
    // These two describe the manager as a whole, so n is ignored and they can be read even when
    // there are no records.
    if (field == TSD_DIAG_RETURNCODE || field == TSD_DIAG_NUMBER) {
        QZStatus st = putWord(buffer, bufferLength, field == TSD_DIAG_RETURNCODE ? m->returnCode : m->count, lengthOut);
        unlock(m);
        return st;
    }
    if (m->sorted == nullptr) {
        unlock(m);
        if (lockExclusive(m) != QZ_OK) return TSD_ERROR;
    }
    TSDiagRec *r = n >= 1 && n <= m->count ? sortedAt(m, n) : nullptr;
    if (r == nullptr) {
        unlock(m);
        return TSD_NO_DATA;
    }
    QZStatus st;
    const bool im = r->sqlstate[0] == U'I' && r->sqlstate[1] == U'M';
    switch (field) {
        case TSD_DIAG_SQLSTATE: st = putText(buffer, bufferLength, r->sqlstate, 5, lengthOut); break;
        case TSD_DIAG_NATIVE: st = putWord(buffer, bufferLength, static_cast<uint32_t>(r->native), lengthOut); break;
        case TSD_DIAG_MESSAGE_TEXT: st = putText(buffer, bufferLength, textOf(r), r->textLength, lengthOut); break;
        case TSD_DIAG_CLASS_ORIGIN:
            st = putText(buffer, bufferLength, im ? kOdbcOrigin : kIsoOrigin, 8, lengthOut);
            break;
        case TSD_DIAG_SUBCLASS_ORIGIN:
            // The condition groups as (im or odbcSubclass), so either one selects the ODBC name.
            st = putText(buffer, bufferLength, im || odbcSubclass(r) ? kOdbcOrigin : kIsoOrigin, 8, lengthOut);
            break;
        case TSD_DIAG_COLUMN_NUMBER:
            st = putWord(buffer, bufferLength, static_cast<uint32_t>(r->column), lengthOut);
            break;
        case TSD_DIAG_ROW_NUMBER: st = putWord(buffer, bufferLength, static_cast<uint32_t>(r->row), lengthOut); break;
        default: st = putText(buffer, bufferLength, U"", 0, lengthOut); break;  // connection and server names
    }
    unlock(m);
    return st;
}

QZKS_EXPORT const QZChar *tsdGetSqlStateText(TSDiagMgr *, int32_t status) { return sqlStateOf(status); }

}  // extern "C"
