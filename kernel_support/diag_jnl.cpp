// The diagnostic record manager and journals: records written to a journal
// through the SQLSTATE filter, the filter and the other options, and the
// manager presented as a journal (a virtual journal whose writes become
// records).
#include "diag_internal.h"

#include <qzks_text.h>

#include <cstring>

namespace tsd {

namespace {

// Moves diagnostic records out to a journal and turns journal writes back into records. Outgoing
// records pass the SQLSTATE filter, are copied under the manager's lock and are written once it is
// released. For the other direction, a virtual journal calls back into a block that holds the
// manager; the callbacks choose a SQLSTATE and a native code and add a record. Free text is
// formatted by a backing journal, so one must be registered before such messages can be recorded.
// The filter and options are changed under the manager's exclusive lock.
constexpr int64_t kFilterMax = 600;       // QZChar of a filter
// storeFilter needs at most 601 units, the terminating 0 included, so capping the capacity here
// still leaves enough room.
constexpr int64_t kFilterCapacityMax = 602;
constexpr uint64_t kVJnlBuffer = 4096;    // bytes of the journal's text buffer

const QZChar kVJnlName[] = U"SRSepdKtv-PLwb-BRsbaEvA";

// The callback block of the manager's virtual journal.
struct VJnlBlock {
    VJnlCallbacks cb;  // first: the callbacks get the block
    TSDiagMgr *mgr;
    QZPool *pool;
    // Set and cleared together with buffer by registerBackingJournal; messageToRecords needs both.
    QZJnl *backing;
    uint32_t flushAfterWrite;
    QZChar *buffer;  // kVJnlBuffer bytes while a backing journal is registered
};
// The cast holds only while cb stays at offset 0 of VJnlBlock.
VJnlBlock *blockOf(VJnlCallbacks *cb) { return reinterpret_cast<VJnlBlock *>(cb); }

QZJnl *defaultJournal() {
    QZHandle *h = Exported_QZHandle;
    return h != nullptr ? h->defaultJournal : nullptr;
}

// True when a prefix of the record's SQLSTATE (2 to 5 characters) stands as
// a word of the filter. Every occurrence is looked at, so a prefix that also
// ends some longer word earlier in the filter is still found.
bool suppressed(const TSDiagMgr *m, const TSDiagRec *r) {
    if (m->filter == nullptr || m->filterLength == 0) return false;
    QZChar pattern[6];
    for (int k = 2; k <= 5; ++k) {
        memcpy(pattern, r->sqlstate, static_cast<size_t>(k) * sizeof(QZChar));
        // The blank makes the prefix match a whole word: a record HY003 tried as HY0 does not
        // match the filter word HY001. It also relies on storeFilter ending the last word with a
        // blank.
        pattern[k] = U' ';
        int64_t from = 0;
        while (from < m->filterLength) {
            int64_t at = qzzsndx(m->filter + from, m->filterLength - from, pattern, k + 1);
            if (at < 0) break;
            at += from;
            // A match counts only at the start of a word. In the filter "HY01 01 " the pattern "01
            // " is first found at 2, behind a Y, and passed over; the search resumes at 3 and
            // finds the word at 5.
            if (at == 0 || m->filter[at - 1] == U' ') return true;
            from = at + 1;
        }
    }
    return false;
}

// Judges by the first two characters alone: 01004 gives a warning, 42S02 an error.
uint32_t severityOf(const TSDiagRec *r) {
    if (r->sqlstate[0] == U'0' && r->sqlstate[1] == U'2') return QZ_SEV_NOTE;
    if (r->sqlstate[0] == U'0' && r->sqlstate[1] == U'1') return QZ_SEV_WARNING;
    return QZ_SEV_ERROR;
}

// Bytes a record takes in a snapshot, keeping the next one aligned.
uint64_t snapshotSize(const TSDiagRec *r) {
    // Counted from the offset of text, since the text length differs between records. The rounding
    // below turns 84 bytes into 88 for an alignment of 8.
    const uint64_t size = offsetof(TSDiagRec, text) + (static_cast<uint64_t>(r->textLength) + 1) * sizeof(QZChar);
    return (size + alignof(TSDiagRec) - 1) / alignof(TSDiagRec) * alignof(TSDiagRec);
}

QZStatus writeLine(QZJnl *journal, const TSDiagRec *r) {
    return qzlStatusToJnl(journal, severityOf(r), static_cast<int32_t>(TSD_RECORD_LINE_MSG), r->sqlstate, textOf(r),
                          static_cast<int64_t>(r->native));
}

// Stores text (length QZChar, followed by one blank) after the first keep
// QZChar of the filter.
QZStatus storeFilter(TSDiagMgr *m, int64_t keep, const QZChar *text, int64_t length) {
    // The 1 is the blank that ends the last word and is part of filterLength; the terminating 0 is
    // not, so needed adds it.
    const int64_t newLength = keep + length + 1;
    if (newLength > kFilterMax) return TSD_BAD_OPTION_VALUE;
    const int64_t needed = newLength + 1;
    if (needed > m->filterCapacity) {
        // Rounds to steps of 64 with at least 24 units to spare: needed 4 gives 64, needed 41
        // gives 128. At needed 601 the result is 640, which the cap reduces to 602.
        int64_t capacity = (needed + 87) / 64 * 64;
        if (capacity > kFilterCapacityMax) capacity = kFilterCapacityMax;
        QZPool *pool = m->pool;
        const uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(QZChar);
        auto *grown = static_cast<QZChar *>(m->filter != nullptr ? pool->qzmRealloc(pool, m->filter, bytes, 0)
                                                                 : pool->qzmAlloc(pool, bytes, 0));
        // The manager's fields are set after this check, so on failure they keep the old pointer,
        // capacity and length.
        if (grown == nullptr) return QZ_E_NOMEM;
        m->filter = grown;
        m->filterCapacity = capacity;
    }
    memcpy(m->filter + keep, text, static_cast<size_t>(length) * sizeof(QZChar));
    m->filter[keep + length] = U' ';
    m->filter[newLength] = 0;
    m->filterLength = newLength;
    return QZ_OK;
}

// Keeps the buffer and its capacity for a later storeFilter.
void clearFilter(TSDiagMgr *m) {
    m->filterLength = 0;
    if (m->filter != nullptr) m->filter[0] = 0;
}

QZStatus setFilter(TSDiagMgr *m, const void *value, uint64_t valueLength) {
    // The value must consist of whole, aligned QZChar units before it is read as text; null is
    // accepted with length 0 alone.
    if (valueLength % sizeof(QZChar) != 0 || (reinterpret_cast<uintptr_t>(value) % alignof(QZChar)) != 0 ||
        (value == nullptr && valueLength != 0))
        return TSD_BAD_OPTION_VALUE;
    const auto *text = static_cast<const QZChar *>(value);
    int64_t length = static_cast<int64_t>(qzzstrp(text, valueLength / sizeof(QZChar)));
    if (length == 0) {
        clearFilter(m);
        return QZ_OK;
    }
    if (text[0] == U'+') {
        // length counts the plus sign, so "+" or "+0" clears the filter instead of adding a word.
        if (length - 1 < 2) {
            clearFilter(m);
            return QZ_OK;
        }
        // filterLength includes the closing blank, so the added text starts a new word: "01 " with
        // "+HY" becomes "01 HY ".
        return storeFilter(m, m->filterLength, text + 1, length - 1);
    }
    if (text[0] == U'-') {
        if (length != 1) return TSD_BAD_OPTION_VALUE;
        if (m->filterLength == 0) return QZ_OK;
        // Drop the last word: everything after the blank that ends the one before.
        int64_t keep = 0;
        // Starting at filterLength - 2 skips the closing blank. In "01 HY " the scan runs from 4
        // back to the blank at 2, keep becomes 3 and "01 " remains. With a single word keep stays
        // 0 and the filter ends up empty.
        for (int64_t i = m->filterLength - 2; i >= 0; --i) {
            if (m->filter[i] == U' ') {
                keep = i + 1;
                break;
            }
        }
        m->filterLength = keep;
        m->filter[keep] = 0;
        return QZ_OK;
    }
    return storeFilter(m, 0, text, length);
}

// ---- the manager as a journal ----------------------------------------------------

QZStatus registerBackingJournal(VJnlCallbacks *cb, QZJnl *journal) {
    VJnlBlock *b = blockOf(cb);
    // Null detaches the backing journal and drops the buffer with it.
    if (journal == nullptr) {
        if (b->buffer != nullptr) b->pool->qzmRelease(b->pool, b->buffer);
        b->buffer = nullptr;
        b->backing = nullptr;
        return QZ_OK;
    }
    // A second registration reuses the buffer. If the allocation fails, backing is not set, so
    // both stay null.
    if (b->buffer == nullptr) {
        b->buffer = static_cast<QZChar *>(b->pool->qzmAlloc(b->pool, kVJnlBuffer, 0));
        if (b->buffer == nullptr) return QZ_E_NOMEM;
    }
    b->backing = journal;
    return QZ_OK;
}

void flushAfter(VJnlBlock *b) {
    if (b->flushAfterWrite != 0 && b->backing != nullptr && b->backing->Flush != nullptr) b->backing->Flush(b->backing);
}

// Picks the SQLSTATE from severity and status and hands the arguments on unformatted, so this path
// works without a backing journal, unlike messageToRecords.
QZStatus statusToRecords(VJnlCallbacks *cb, uint32_t severity, int32_t status, va_list args) {
    VJnlBlock *b = blockOf(cb);
    const uint32_t s = static_cast<uint32_t>(status);
    const QZChar *state;
    int32_t native = status;
    // Tested before the severity, so out of memory gives HY001 even when reported as a warning.
    // The native code is replaced, but tsdAddRecV still gets the original status.
    if (s == QZ_E_NOMEM) {
        state = U"HY001";
        native = static_cast<int32_t>(TSD_OUT_OF_MEMORY_MSG);
    } else if (severity == QZ_SEV_ERROR) {
        // The mask keeps the top 21 bits and so admits 0x80fff800 to 0x80ffffff. Errors outside
        // that range become HY000, with the status kept as the native code.
        state = (s & 0xFFFFF800u) == 0x80FFF800u ? sqlStateOf(status) : U"HY000";
    } else if (severity == QZ_SEV_WARNING) {
        state = U"01000";
    } else {
        state = U"00000";
    }
    QZStatus st = tsdAddRecV(b->mgr, state, native, nullptr, status, args);
    flushAfter(b);
    return st;
}

// Formats into the block's one buffer and adds the text as a record. The buffer is rewritten by
// each message, so calls on the same block must not overlap.
QZStatus messageToRecords(VJnlCallbacks *cb, uint32_t severity, const QZChar *format, int64_t formatLength,
                          va_list args) {
    VJnlBlock *b = blockOf(cb);
    if (b->backing == nullptr || b->buffer == nullptr || b->backing->MessageToBuf == nullptr)
        return QZ_E_NOT_AVAILABLE;
    uint64_t length = 0;
    const uint64_t capacity = kVJnlBuffer / sizeof(QZChar);
    QZStatus st = b->backing->MessageToBuf(b->backing, format, formatLength, b->buffer, capacity, &length, args);
    // Text that was cut is still recorded; other failures return before a record is added.
    if (st != QZ_OK && st != QZ_NLS_CUT) return st;
    // Keeps the length passed to tsdAddRec within the buffer, whatever MessageToBuf reports.
    if (length > capacity) length = capacity;
    const QZChar *state;
    uint32_t native;
    if (severity == QZ_SEV_ERROR) {
        state = U"HY000";
        // The native codes agree with sqlStateOf: 0x80fff875 - 0x80fff80a is 107, and entry 107 of
        // its table is HY000. The two codes below are entries 1 and 0, 01000 and 00000. State and
        // code must be changed together.
        native = 0x80fff875u;
    } else if (severity == QZ_SEV_WARNING) {
        state = U"01000";
        native = 0x80fff80bu;
    } else {
        state = U"00000";
        native = 0x80fff80au;
    }
    st = tsdAddRec(b->mgr, state, static_cast<int32_t>(native), nullptr, static_cast<int32_t>(TSD_FREE_TEXT_MSG),
                   static_cast<int64_t>(length), b->buffer);
    flushAfter(b);
    return st;
}

}  // namespace

}  // namespace tsd

using namespace tsd;

extern "C" {

// A line that fails does not stop the rest, and the last failure is what the caller gets. A null
// manager or journal counts as nothing to do.
QZKS_EXPORT QZStatus tsdToJournal(TSDiagMgr *m, QZJnl *journal) {
    if (m == nullptr || journal == nullptr) return QZ_OK;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    rebuildSorted(m);
    // The lines are written from a snapshot, without the manager's lock: the
    // journal may be this manager's own (or lead to it), whose writes take
    // that lock after the journal's own.
    uint64_t bytes = 0;
    for (const TSDiagRec *r = m->records; r != nullptr; r = r->next) {
        // Must apply the same test as the copy loop below. Both run under one lock, so neither
        // records nor filter can change between sizing and copying.
        if (!suppressed(m, r)) bytes += snapshotSize(r);
    }
    if (bytes == 0) {
        unlock(m);
        return QZ_OK;
    }
    auto *block = static_cast<uint8_t *>(m->pool->qzmAlloc(m->pool, bytes, 0));
    QZStatus result = QZ_OK;
    if (block == nullptr) {
        // No room for a snapshot: write under the lock rather than not at all.
        for (const TSDiagRec *r = m->records; r != nullptr; r = r->next) {
            if (suppressed(m, r)) continue;
            st = writeLine(journal, r);
            if (st != QZ_OK) result = st;
        }
        unlock(m);
        return result;
    }
    uint8_t *at = block;
    for (const TSDiagRec *r = m->records; r != nullptr; r = r->next) {
        if (suppressed(m, r)) continue;
        // Takes the fixed part and the text with its terminator. The copied next pointer still
        // refers to the manager's chain and must not be followed; the write loop steps by size
        // instead.
        memcpy(at, r, offsetof(TSDiagRec, text) + (static_cast<size_t>(r->textLength) + 1) * sizeof(QZChar));
        at += snapshotSize(r);
    }
    unlock(m);
    for (uint8_t *p = block; p < block + bytes;) {
        const auto *r = reinterpret_cast<const TSDiagRec *>(p);
        st = writeLine(journal, r);
        if (st != QZ_OK) result = st;
        // Has to advance just as the copy loop did, or r would point into the middle of a record.
        p += snapshotSize(r);
    }
    m->pool->qzmRelease(m->pool, block);
    return result;
}

// An option other than the two handled here is ignored with QZ_OK, before the lock is taken.
QZKS_EXPORT QZStatus tsdSetOption(TSDiagMgr *m, uint32_t option, const void *value, uint64_t valueLength) {
    if (m == nullptr) return TSD_ERROR;
    if (option != TSD_OPT_FILTER && option != TSD_OPT_FULL_STOP) return QZ_OK;
    if (option == TSD_OPT_FULL_STOP && (valueLength != 1 || value == nullptr)) return TSD_BAD_OPTION_VALUE;
    QZStatus st = lockExclusive(m);
    if (st != QZ_OK) return st;
    if (option == TSD_OPT_FILTER) {
        st = setFilter(m, value, valueLength);
    } else if (*static_cast<const uint8_t *>(value) != 0) {
        m->options |= 1u;
    } else {
        m->options &= ~1u;
    }
    unlock(m);
    return st;
}

// With a null buffer this is a size query. The length is stored before the buffer is checked, so
// it is available even when the buffer is refused.
QZKS_EXPORT QZStatus tsdGetOption(TSDiagMgr *m, uint32_t option, void *buffer, uint64_t bufferLength,
                                  uint64_t *lengthOut) {
    if (m == nullptr) return TSD_ERROR;
    QZStatus st = lockShared(m);
    if (st != QZ_OK) return st;
    if (option == TSD_OPT_FILTER) {
        // Leaves out the terminator: the filter "01 " reports 12 bytes but needs a buffer of 16.
        const uint64_t bytes = static_cast<uint64_t>(m->filterLength) * sizeof(QZChar);
        if (lengthOut != nullptr) *lengthOut = bytes;
        if (buffer != nullptr) {
            // The filter and its whole 0 unit: a buffer only a byte or two
            // longer than the filter has no room for the terminator.
            if (reinterpret_cast<uintptr_t>(buffer) % alignof(QZChar) != 0 || bufferLength < bytes + sizeof(QZChar)) {
                st = TSD_BAD_OPTION_VALUE;
            } else {
                if (bytes > 0) memcpy(buffer, m->filter, bytes);
                static_cast<QZChar *>(buffer)[m->filterLength] = 0;
            }
        }
    } else if (option == TSD_OPT_FULL_STOP) {
        if (lengthOut != nullptr) *lengthOut = 1;
        if (buffer != nullptr) {
            if (bufferLength == 0) {
                st = TSD_BAD_OPTION_VALUE;
            } else {
                *static_cast<uint8_t *>(buffer) = (m->options & 1u) != 0 ? 1 : 0;
            }
        }
    } else if (lengthOut != nullptr) {
        *lengthOut = 0;
    }
    unlock(m);
    return st;
}

// The returned address is also that of the block, so releasing it to the same pool frees the whole
// block, as tsdGetVJnlHandle does on failure.
QZKS_EXPORT VJnlCallbacks *tsdCreateVJnlCB(TSDiagMgr *m, QZPool *pool) {
    if (m == nullptr || pool == nullptr) return nullptr;
    // Zeroing leaves backing and buffer null, the detached state that registerBackingJournal
    // starts from.
    auto *b = static_cast<VJnlBlock *>(pool->qzmAlloc(pool, sizeof(VJnlBlock), QZ_ALLOC_ZERO));
    if (b == nullptr) return nullptr;
    b->cb.registerJnl = registerBackingJournal;
    b->cb.messageToJnl = messageToRecords;
    b->cb.statusToJnl = statusToRecords;
    b->mgr = m;
    b->pool = pool;
    b->flushAfterWrite = 1;
    return &b->cb;
}

// Creates the virtual journal on first use and returns the same one afterwards. Once it exists,
// the first load answers without the lock.
QZKS_EXPORT QZJnl *tsdGetVJnlHandle(TSDiagMgr *m) {
    if (m == nullptr) return nullptr;
    QZJnl *j = __atomic_load_n(&m->vjnl, __ATOMIC_ACQUIRE);
    if (j != nullptr) return j;
    if (lockExclusive(m) != QZ_OK) return nullptr;
    // Another thread may have created the journal while this one waited for the lock.
    j = __atomic_load_n(&m->vjnl, __ATOMIC_ACQUIRE);
    if (j != nullptr) {
        unlock(m);
        return j;
    }
    QZHandle *h = Exported_QZHandle;
    QZJnl *errors = defaultJournal();
    VJnlCallbacks *cb = tsdCreateVJnlCB(m, m->pool);
    if (cb == nullptr) {
        qzlStatusToJnl(errors, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_NOMEM));
        unlock(m);
        return nullptr;
    }
    VJnlConfig config;
    memset(&config, 0, sizeof config);
    config.jnlparms.reserved1 = 2048;
    config.jnlparms.attributes = 0x10000;
    config.callbacks = cb;
    config.pool = m->pool;
    config.flags = VJNL_LAZY_BACKING;
    j = vjnl_Create(h, &config, errors, reinterpret_cast<uint64_t>(kVJnlName));
    if (j == nullptr || !qzAtomicSet(reinterpret_cast<uint64_t *>(&m->vjnl), 0, reinterpret_cast<uint64_t>(j))) {
        // The journal was created with cb as its callbacks, so it goes before the block is
        // released.
        if (j != nullptr) j->Destroy(j);
        m->pool->qzmRelease(m->pool, cb);
        qzlStatusToJnl(errors, QZ_SEV_ERROR, static_cast<int32_t>(TSD_VJNL_NOT_PUBLISHED));
        unlock(m);
        return nullptr;
    }
    // Stored after publication has succeeded, since the failure path releases the block.
    m->vjnlCallbacks = cb;
    unlock(m);
    return j;
}

}  // extern "C"
