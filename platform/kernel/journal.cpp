// Kernel journals: collect messages as QZChar lines with their severity,
// replay them into a line sink on Flush, copy them to tee journals and route
// them to a logger as they are written.
//
// A journal keeps at most maxLines lines (parameter block, default 10000):
// when full the oldest line is dropped and counted in `dropped`, so a journal
// nobody flushes cannot grow without bound. One message is cut at
// kMaxLineChars characters.
//
// Tee targets that are kernel journals are reference counted: a journal
// destroyed while another still tees into it stays in memory, inert, until the
// tee goes away. Forwarding runs without the journal's lock, and tee chains
// are followed kMaxTeeDepth deep at most, so a cycle of tees ends.
#include "kernel_internal.h"
#include "qzformat.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace qzk {
namespace {

constexpr uint64_t kDefaultMaxLines = 10000;
constexpr size_t kMaxLineChars = size_t(1) << 16;
constexpr int kMaxTeeDepth = 8;

// A line owns its text, so it stays valid after the formatting buffer is reused and can be moved
// between journals.
struct Line {
    uint32_t severity;
    std::u32string text;
};

// `refs` starts at 1 for the creator, and each journal that tees into this one adds another.
// `dead` marks a destroyed journal whose memory others still hold. `mu` guards the lines, tees,
// sink, logger and locale, while `handle`, `maxLines`, `locked` and `name` are set by
// journalCreate and stay fixed.
struct Journal {
    QZJnl head;  // first: the object is passed as QZJnl*
    QZHandle *handle = nullptr;
    std::atomic<int> refs{1};
    std::atomic<bool> dead{false};
    bool locked = true;
    std::mutex mu;
    std::deque<Line> lines;
    uint64_t maxLines = kDefaultMaxLines;
    uint64_t dropped = 0;  // lines pushed out by the bound since creation
    QZJnlSinkHead *sink = nullptr;
    uint64_t locale = 0;
    QZLogger *logger = nullptr;
    std::vector<QZJnl *> tees;
    std::u32string name;
};

// Takes the mutex only if the journal was created with locking; otherwise the caller must keep
// threads apart. `locked` is read again on leaving, so it must not change while a guard exists.
// The mutex is not recursive: code holding a guard must not call a slot that locks the same
// journal.
class Guard {
public:
    explicit Guard(Journal *j) : j_(j) {
        if (j_->locked) j_->mu.lock();
    }
    ~Guard() {
        if (j_->locked) j_->mu.unlock();
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    Journal *j_;
};

QZStatus jnlDestroy(QZJnl *j);

// Kernel journals are recognised by their Destroy slot, so that slot must stay in place even after
// destruction: release decisions for tees still depend on it.
bool isKernelJournal(const QZJnl *j) { return j != nullptr && j->Destroy == jnlDestroy; }
Journal *asJournal(QZJnl *j) { return reinterpret_cast<Journal *>(j); }

void addRef(Journal *j) { j->refs.fetch_add(1, std::memory_order_relaxed); }
// The decrement that finds 1 removes the last reference and deletes. Acquire-release ordering
// makes the other holders' earlier writes visible to the deleting thread.
void release(Journal *j) {
    if (j->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete j;
}

uint32_t levelFor(uint32_t severity) {
    switch (severity) {
        case QZ_SEV_ERROR: return QZ_LOG_ERROR;
        case QZ_SEV_WARNING: return QZ_LOG_WARN;
        default: return QZ_LOG_INFO;
    }
}

// Formats through produce(out, capacity) into a per-thread buffer, growing it
// until the text fits or reaches kMaxLineChars, and returns the text.
template <class Produce>
std::u32string formatLine(Produce &&produce) {
    // The buffer keeps its grown size for later messages on the same thread. The result is a copy,
    // so it survives the next use of the buffer.
    thread_local std::vector<QZChar> scratch;
    if (scratch.size() < 256) scratch.resize(256);
    for (;;) {
        FormatResult r = produce(scratch.data(), scratch.size());
        if (!r.cut || scratch.size() >= kMaxLineChars) return std::u32string(scratch.data(), r.written);
        scratch.resize(scratch.size() * 2 > kMaxLineChars ? kMaxLineChars : scratch.size() * 2);
    }
}

// Call with the journal's guard held. A loop is needed because jnlConcat can add many lines at
// once: 5 lines with a bound of 3 drop the oldest 2 and raise `dropped` by 2.
void trim(Journal *j) {
    while (j->lines.size() > j->maxLines) {
        j->lines.pop_front();
        ++j->dropped;
    }
}

QZStatus forwardForeign(QZJnl *target, uint32_t severity, const QZChar *format, ...);

// Stores one line, then hands it to the routed logger and to the tees.
QZStatus deliver(Journal *j, uint32_t severity, const std::u32string &text, int depth) {
    QZLogger *logger;
    std::vector<QZJnl *> tees;
    {
        Guard g(j);
        // Checked under the lock, because a tee can be destroyed between being copied from the
        // list and receiving the line.
        if (j->dead.load(std::memory_order_relaxed)) return QZ_E_NOT_AVAILABLE;
        j->lines.push_back(Line{severity, text});
        trim(j);
        logger = j->logger;
        tees = j->tees;
        // The copied list is used after the lock is gone. The extra reference keeps each kernel
        // tee in memory even if it is removed or destroyed meanwhile.
        for (QZJnl *t : tees) {
            if (isKernelJournal(t)) addRef(asJournal(t));
        }
    }
    if (logger != nullptr) {
        loggingWrite(j->handle != nullptr ? j->handle->loggerFactory : nullptr, logger, levelFor(severity),
                     text.data(), text.size());
    }
    for (QZJnl *t : tees) {
        if (isKernelJournal(t)) {
            // Depth starts at 0, and a journal reached at depth 8 stores the line but passes it no
            // further. If A and B tee into each other, one message to A is stored five times in A
            // (depths 0, 2, 4, 6, 8) and four times in B. A tee's status is ignored; the line is
            // already stored here.
            if (depth < kMaxTeeDepth) deliver(asJournal(t), severity, text, depth + 1);
            release(asJournal(t));
        } else if (depth < kMaxTeeDepth) {
            // The text goes in as an argument, not as the format, so a percent sign in a finished
            // line is not formatted a second time. The precision carries its length.
            forwardForeign(t, severity, U"%.*s", static_cast<int64_t>(text.size()), text.data());
        }
    }
    return QZ_OK;
}

// A tee that is not a kernel journal gets the finished line through its own
// MessageToJnl.
QZStatus forwardForeign(QZJnl *target, uint32_t severity, const QZChar *format, ...) {
    if (target->MessageToJnl == nullptr) return QZ_E_INVALID;
    va_list args;
    va_start(args, format);
    QZStatus st = target->MessageToJnl(target, severity, format, 0, args);
    va_end(args);
    return st;
}

// ---- slots ---------------------------------------------------------------------

QZStatus jnlDestroy(QZJnl *jp) {
    if (jp == nullptr) return QZ_E_INVALID;
    Journal *j = asJournal(jp);
    // The exchange lets one caller alone do the teardown. A second Destroy gets
    // QZ_E_NOT_AVAILABLE, provided that a reference still keeps the object in memory.
    if (j->dead.exchange(true)) return QZ_E_NOT_AVAILABLE;
    std::vector<QZJnl *> tees;
    {
        Guard g(j);
        j->lines.clear();
        tees.swap(j->tees);
        j->sink = nullptr;
        j->logger = nullptr;
    }
    // Done after the guard has ended, since a release may delete the target. Tees of other kinds
    // were never counted and are simply forgotten.
    for (QZJnl *t : tees) {
        if (isKernelJournal(t)) release(asJournal(t));
    }
    objectDestroyed(kJournal);
    // Drops the creator's reference. The object goes away now or when the last journal teeing into
    // it lets go; the object count above falls at once in both cases.
    release(j);
    return QZ_OK;
}

QZStatus jnlFlush(QZJnl *jp) {
    if (jp == nullptr) return QZ_E_INVALID;
    Journal *j = asJournal(jp);
    std::deque<Line> lines;
    QZJnlSinkHead *sink;
    {
        Guard g(j);
        // Taking the lines out under the lock lets the sink run without it, so a sink may write to
        // this journal without deadlock. Lines added meanwhile wait for the next flush. With no
        // sink set, the taken lines are discarded.
        lines.swap(j->lines);
        sink = j->sink;
    }
    QZStatus result = QZ_OK;
    if (sink != nullptr && sink->WriteLine != nullptr) {
        for (const Line &line : lines) {
            QZStatus st = sink->WriteLine(sink, line.text.data(), line.text.size());
            // The first failure is kept and the remaining lines are still offered: statuses OK,
            // error, OK return the error after three calls.
            if (st != QZ_OK && result == QZ_OK) result = st;
        }
    }
    return result;
}

QZStatus jnlMessageToBuf(QZJnl *jp, const QZChar *format, int64_t formatLength, QZChar *buffer, uint64_t capacity,
                         uint64_t *lengthOut, va_list args) {
    // The length is reset before the checks, so a refused call reports 0. Nothing is stored in the
    // journal and no tee sees the text.
    if (lengthOut != nullptr) *lengthOut = 0;
    if (jp == nullptr || format == nullptr || buffer == nullptr || capacity == 0) return QZ_E_INVALID;
    FormatResult r = formatInto(buffer, capacity, format, formatLength, args);
    if (lengthOut != nullptr) *lengthOut = r.written;
    return r.cut ? QZ_NLS_CUT : QZ_OK;
}

QZStatus jnlMessageToJnl(QZJnl *jp, uint32_t severity, const QZChar *format, int64_t formatLength, va_list args) {
    if (jp == nullptr || format == nullptr) return QZ_E_INVALID;
    try {
        std::u32string text = formatLine([&](QZChar *out, size_t cap) {
            return formatInto(out, cap, format, formatLength, args);
        });
        // Formatting finishes before delivery starts, so the journal's lock is not held while
        // arguments are read.
        return deliver(asJournal(jp), severity, text, 0);
    } catch (const std::bad_alloc &) {
        return QZ_E_NOMEM;
    }
}

QZStatus jnlStatusToBuf(QZJnl *jp, int64_t status, QZChar *buffer, uint64_t capacity, uint64_t *lengthOut,
                        va_list args) {
    if (lengthOut != nullptr) *lengthOut = 0;
    if (jp == nullptr || buffer == nullptr || capacity == 0) return QZ_E_INVALID;
    FormatResult r = statusInto(buffer, capacity, static_cast<uint32_t>(status), args);
    if (lengthOut != nullptr) *lengthOut = r.written;
    return r.cut ? QZ_NLS_CUT : QZ_OK;
}

QZStatus jnlStatusToJnl(QZJnl *jp, uint32_t severity, int64_t status, va_list args) {
    if (jp == nullptr) return QZ_E_INVALID;
    try {
        std::u32string text = formatLine([&](QZChar *out, size_t cap) {
            // The status is narrowed to its low 32 bits, as in jnlStatusToBuf.
            return statusInto(out, cap, static_cast<uint32_t>(status), args);
        });
        return deliver(asJournal(jp), severity, text, 0);
    } catch (const std::bad_alloc &) {
        return QZ_E_NOMEM;
    }
}

// Appends the lines of another kernel journal; flag bit 0 moves them (the
// other journal is left empty).
QZStatus jnlConcat(QZJnl *jp, QZJnl *otherp, uint8_t flag) {
    if (jp == nullptr || otherp == nullptr) return QZ_E_INVALID;
    if (!isKernelJournal(otherp)) return QZ_E_UNSUPPORTED;
    Journal *j = asJournal(jp);
    Journal *other = asJournal(otherp);
    try {
        std::deque<Line> copied;
        uint64_t droppedThere = 0;
        {
            Guard g(other);
            // Concatenating a journal with itself takes the copying branch even when the move bit
            // is set, so its lines end up doubled: 3 lines become 6, within the bound.
            if ((flag & 1) != 0 && other != j) {
                copied.swap(other->lines);
                droppedThere = other->dropped;
                other->dropped = 0;
            } else {
                copied = other->lines;
            }
        }
        // The other journal's guard has ended by now. Holding one lock at a time avoids a deadlock
        // when two threads concatenate in opposite directions, or when both journals are the same.
        Guard g(j);
        if (j->dead.load(std::memory_order_relaxed)) return QZ_E_NOT_AVAILABLE;
        for (Line &line : copied) j->lines.push_back(std::move(line));
        // A move also takes over the other journal's count of dropped lines; trim then adds those
        // that do not fit here.
        j->dropped += droppedThere;
        trim(j);
        return QZ_OK;
    } catch (const std::bad_alloc &) {
        return QZ_E_NOMEM;
    }
}

// Later messages are copied to other too. other NULL removes every tee; word
// bit 0 removes other only.
QZStatus jnlTee(QZJnl *jp, QZJnl *other, uint64_t word) {
    // Only a direct tee to itself is refused. Longer cycles are accepted and end through the depth
    // limit in deliver.
    if (jp == nullptr || other == jp) return QZ_E_INVALID;
    Journal *j = asJournal(jp);
    // Removed tees are collected here and released after the guard ends, because a release can
    // delete a journal.
    std::vector<QZJnl *> released;
    QZStatus result = QZ_OK;
    try {
        Guard g(j);
        if (j->dead.load(std::memory_order_relaxed)) return QZ_E_NOT_AVAILABLE;
        if (other == nullptr) {
            released.swap(j->tees);
        } else {
            auto it = j->tees.begin();
            while (it != j->tees.end() && *it != other) ++it;
            if ((word & 1) != 0) {
                if (it != j->tees.end()) {
                    // Recorded before the erase: if this allocation fails, the tee is still listed
                    // and its reference still counted.
                    released.push_back(*it);
                    j->tees.erase(it);
                }
            } else if (it == j->tees.end()) {
                // A target already listed is not added again, so each entry stands for exactly one
                // reference. The reference follows the insertion, which may throw. Foreign targets
                // are not counted and must outlive their entry.
                j->tees.push_back(other);
                if (isKernelJournal(other)) addRef(asJournal(other));
            }
        }
    } catch (const std::bad_alloc &) {
        result = QZ_E_NOMEM;
    }
    for (QZJnl *t : released) {
        if (isKernelJournal(t)) release(asJournal(t));
    }
    return result;
}

uint8_t jnlHasData(QZJnl *jp) {
    if (jp == nullptr) return 0;
    Journal *j = asJournal(jp);
    Guard g(j);
    return j->lines.empty() ? 0 : 1;
}

QZStatus jnlConfig(QZJnl *jp, uint32_t code, uint64_t value, void *object, uint64_t, uint32_t, uint32_t, uint8_t,
                   uint64_t) {
    if (jp == nullptr) return QZ_E_INVALID;
    Journal *j = asJournal(jp);
    switch (code) {
        case QZ_JNL_CFG_LOCALE: {
            Guard g(j);
            j->locale = value;
            return QZ_OK;
        }
        case QZ_JNL_CFG_SINK: {
            Guard g(j);
            // Only the pointer is kept, and a null object removes the sink. A flush uses it
            // outside the lock, so the sink must stay valid until running flushes are over.
            j->sink = static_cast<QZJnlSinkHead *>(object);
            return QZ_OK;
        }
        case QZ_JNL_CFG_LOGGER: {
            // The logger is looked up before the guard is taken, so the factory is not called
            // under the journal's lock. A failed lookup leaves the previous logger in place; a
            // null object ends the routing.
            QZLogger *logger = nullptr;
            if (object != nullptr) {
                QZLoggerFactory *f = j->handle != nullptr ? j->handle->loggerFactory : nullptr;
                if (f == nullptr || f->getLoggerL == nullptr) return QZ_E_NOT_AVAILABLE;
                logger = f->getLoggerL(f, static_cast<const QZChar *>(object), 0);
                if (logger == nullptr) return QZ_E_NOMEM;
            }
            Guard g(j);
            j->logger = logger;
            return QZ_OK;
        }
        default:
            // Unknown codes are accepted and change nothing.
            return QZ_OK;
    }
}

void *jnlGetLocale(QZJnl *jp) {
    if (jp == nullptr) return nullptr;
    Journal *j = asJournal(jp);
    Guard g(j);
    // Returns the number set through QZ_JNL_CFG_LOCALE in pointer form; null if none was set.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(j->locale));
}

QZStatus jnlRegisterJnlP(QZJnl *, QZJnl *) { return QZ_E_UNSUPPORTED; }

}  // namespace

QZJnl *journalCreate(QZHandle *h, const QZJnlParms *parms, uint64_t, const QZChar *name) {
    if (injectCreateFailure()) return nullptr;
    Journal *j = new (std::nothrow) Journal;
    if (j == nullptr) return nullptr;
    try {
        if (name != nullptr) j->name.assign(name, qzlen(name));
    } catch (const std::bad_alloc &) {
        delete j;
        return nullptr;
    }
    j->handle = h;
    if (parms != nullptr) {
        // Zero keeps the default of 10000, so the bound is never 0 and the newest line always
        // survives trim.
        if (parms->maxLines != 0) j->maxLines = parms->maxLines;
        // Attribute bit 0 turns locking off. It is set before the journal is handed out, as Guard
        // requires.
        j->locked = (parms->attributes & 1u) == 0;
    }
    QZJnl &s = j->head;
    s.magic = QZ_MAGIC_NEVO;
    // Points into the journal's own copy of the name, so it is valid as long as the journal is in
    // memory and the caller's text may go.
    s.name = name != nullptr ? reinterpret_cast<uint64_t>(j->name.c_str()) : 0;
    s.Destroy = jnlDestroy;
    s.Flush = jnlFlush;
    s.MessageToBuf = jnlMessageToBuf;
    s.MessageToJnl = jnlMessageToJnl;
    s.StatusToBuf = jnlStatusToBuf;
    s.StatusToJnl = jnlStatusToJnl;
    s.Concat = jnlConcat;
    s.Tee = jnlTee;
    s.HasData = jnlHasData;
    s.Config = jnlConfig;
    s.GetLocale = jnlGetLocale;
    s.unnamed = nullptr;
    s.RegisterJnlP = jnlRegisterJnlP;
    objectCreated(kJournal);
    return &j->head;
}

}  // namespace qzk
