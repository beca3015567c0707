// String descriptors: null and blank rules, growth, fix-ups after a fetch,
// release, moves, and the transcoding copy between encodings.
//
// No frame here holds an object with a destructor: growth and transcoding may
// leave through the error exit (siglongjmp).
#include <qzed_descr.h>
#include "descr_room.h"
#include <qzed_report.h>
#include <qzext_eaa.h>
#include <qzks_kernel.h>

#include <cstring>

namespace {

// Keeps string descriptors consistent while values are nulled, padded, grown, copied, transcoded
// and released. A descriptor with a pool is varying: its buffer can grow and its length is exact.
// One without a pool is fixed, and most paths fill it up to its room. Moves first settle null
// sources, then ask capacity() for room, which calls grow() when a varying target is too small,
// then copy or transcode, and last set curlen. Transcoding goes through transcodeCopy(), which
// guards against overlapping buffers, and transcodeInto(), which may draw pipelines from a cache
// on the execution block. A negative result from these helpers means the target has already been
// made null, so callers return without touching it.
constexpr uint32_t kNoMemory = 0x803FC002u;
constexpr uint32_t kUntranscodable = 0x817FF382u;
constexpr uint32_t kTranscodeWarning = 0x817FF1A5u;
constexpr uint32_t kCutWarning = 0x817FF1A4u;
constexpr int64_t kMaxUnits = 0x7FFFFFFF;  // lengths are copied as 32-bit counts

// The message codes have their top bit set, so they do not fit a positive int32_t; the cast keeps
// the bit pattern.
int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Without an environment this is false, so fixed targets are then nulled by filling them rather
// than by a length of -1.
bool sqlNullMode(const QZEDS *qzeds) { return qzeds != nullptr && (qzeds->modes[0] & 0x1u) != 0; }
bool ansiMode(const QZEDSC_EXEC *gcb) { return gcb != nullptr && (gcb->flags & QZED_XF_ANSI) != 0; }
// Without a block nothing is quiet, so warnings and errors are reported.
bool quiet(const QZEDSC_EXEC *gcb) { return gcb != nullptr && (gcb->flags & QZED_XF_QUIET) != 0; }

// Falls back to the process-wide handle when no kernel object is given. The answer can still be
// null, so callers check it before use.
QZNls *nlsOf(QZNls *nls) {
    if (nls != nullptr) return nls;
    QZHandle *h = Exported_QZHandle;
    return h != nullptr ? h->nls : nullptr;
}
QZNls *nlsOf(const QZEDS *qzeds) { return nlsOf(qzeds != nullptr ? qzeds->nls : nullptr); }

// The units a fixed descriptor's buffer holds: never more than was allocated.
template <class D>
int64_t fixedRoom(const D *d) {
    if (d->s == nullptr) return 0;
    // Also capped at kMaxUnits, because callers pass the room on as an int32_t count to
    // qzed_blankpad. A negative length counts as no room.
    int64_t n = min64(d->maxlen, d->alloclen);
    return n < 0 ? 0 : min64(n, kMaxUnits);
}

// The pool alone decides the kind: the same field that supplies growth marks the descriptor as
// varying.
template <class D>
bool varying(const D *d) { return d->pool != nullptr; }

// Growth for n units (unit bytes each). Changes nothing until the pool has
// handed out the bigger block, so a failure leaves the old buffer usable.
template <class D>
int64_t grow(D *d, int64_t n, uint64_t unit) {
    // Fixed descriptors, and varying ones with a maximum of zero, never grow; capacity() tells
    // that second case from a failure.
    if (d->pool == nullptr || d->maxlen <= 0) return 0;
    int64_t current = d->s != nullptr ? d->alloclen : 0;
    // Small requests double and large ones gain a flat 32767 units, so repeated appends do not
    // reallocate each time: n = 100 asks for 200, n = 40000 for 72767. Both rules give 65534 at n
    // = 32767. The addition saturates instead of overflowing, and the next line caps the result at
    // maxlen, so the block may end up smaller than n.
    int64_t wanted = n < 32767 ? 2 * (n < 0 ? 0 : n) : (n > INT64_MAX - 32767 ? INT64_MAX : n + 32767);
    int64_t alloc = min64(min64(d->maxlen, wanted), kMaxUnits);
    if (alloc <= current) return current;
    void *p = d->pool->qzmRealloc(d->pool, d->s, static_cast<uint64_t>(alloc) * unit, 0);
    if (p == nullptr) {
        // The operation that wanted room fails: its target ends null.
        d->curlen = -1;
        // The length is already -1 at this point, because the exit below may not come back to this
        // frame. With no block attached, the caller sees 0 instead.
        if (d->qzeds != nullptr) qzedOutputErr(d->qzeds, code(kNoMemory));
        if (d->gcb != nullptr) qzed_ljmp_gcb(d->gcb, QZED_E_NOMEM);
        return 0;
    }
    d->s = static_cast<decltype(d->s)>(p);
    d->alloclen = alloc;
    return alloc;
}

// The room rule: the capacity of d for a result of n units; -1 when the
// growth that was needed failed (the descriptor is then null).
template <class D>
int64_t capacity(D *d, int64_t n, uint64_t unit) {
    // The result may be smaller than n, for a fixed buffer or when maxlen is reached, so callers
    // must take the minimum of both before copying.
    if (!varying(d)) return fixedRoom(d);
    int64_t alloc = d->s != nullptr ? d->alloclen : 0;
    if (alloc >= d->maxlen && d->s != nullptr) return min64(d->maxlen, kMaxUnits);
    if (n > alloc) {
        int64_t grown = grow(d, n, unit);
        // A zero from grow() is a failure only if units were wanted and maxlen allows some. With
        // maxlen 0 the answer is 0 and the value is simply cut to nothing.
        return grown > 0 ? grown : (n > 0 && d->maxlen > 0 ? -1 : 0);
    }
    return min64(alloc, kMaxUnits);
}

// Null when there is no kernel object or it does not know the encoding; the blank routines then
// fall back to 0x20.
const QZEncodingProperties *propertiesOf(QZNls *nls, uint32_t encoding) {
    nls = nlsOf(nls);
    const QZEncodingProperties *props = nullptr;
    if (nls == nullptr || nls->qznlsGetEncodingProperties(nls, static_cast<int32_t>(encoding), &props) != QZ_OK)
        return nullptr;
    return props;
}

// These two tables settle the single-byte blank without a kernel object. They must not overlap, as
// this one is asked first. Numbers in neither, such as 94 and 107, go to the kernel's properties
// in qzed_blankchar.
bool tableBlank20(uint32_t e) {
    return (e >= 28 && e <= 76) || (e >= 114 && e <= 116) || e == 163 || (e >= 227 && e <= 229) ||
           (e >= 242 && e <= 247);
}
bool tableBlank40(uint32_t e) {
    return (e >= 77 && e <= 93) || (e >= 95 && e <= 106) || (e >= 108 && e <= 113) || e == 164 || e == 170 ||
           (e >= 173 && e <= 203) || (e >= 207 && e <= 226) || (e >= 230 && e <= 233);
}

// Encodings of 2- or 4-byte units: their unit size and whether the units are
// big-endian. 0 for byte encodings.
int unitOf(uint32_t encoding, bool *bigEndian) {
    switch (encoding) {
    case QZ_CEI_UTF16BE: *bigEndian = true; return 2;
    case QZ_CEI_UTF16LE: *bigEndian = false; return 2;
    case QZ_CEI_UTF32BE: *bigEndian = true; return 4;
    case QZ_CEI_QZCHAR: *bigEndian = false; return 4;
    // bigEndian is left untouched here, so callers initialise it themselves.
    default: return 0;
    }
}

// Where a text of total bytes may be cut to keep at most n bytes without
// splitting a character.
int64_t cutAt(uint32_t encoding, const uint8_t *p, int64_t n, int64_t total) {
    if (n >= total) return total;
    if (n <= 0) return 0;
    bool big = false;
    int unit = unitOf(encoding, &big);
    if (unit == 4) return n & ~int64_t(3);
    if (unit == 2) {
        // An odd limit drops to a whole unit first, so n = 3 becomes 2. If the last unit kept is
        // then a high surrogate, it goes too, since its partner lies beyond the cut.
        n &= ~int64_t(1);
        if (n >= 2) {
            uint32_t u = big ? (uint32_t(p[n - 2]) << 8 | p[n - 1]) : (uint32_t(p[n - 1]) << 8 | p[n - 2]);
            if (u >= 0xD800 && u <= 0xDBFF) n -= 2;  // never split a surrogate pair
        }
        return n;
    }
    // p[n] is the first byte left out, readable because n < total. While it is a continuation byte
    // the cut would fall inside a character, so it moves back. For 61 C3 A9 and n = 2, p[2] is A9,
    // so n becomes 1 and the whole two-byte character is dropped.
    if (encoding == QZ_CEI_UTF8) {
        while (n > 0 && (p[n] & 0xC0) == 0x80) --n;
        return n;
    }
    // A trail byte can have the same value as a lead byte, so looking back from the cut is
    // ambiguous and the text is walked from its start. For 41 82 A0 and n = 2, the walk takes 41,
    // finds that the pair at 1 would end at 3, and answers 1.
    if (encoding == QZ_CEI_SJIS) {
        int64_t i = 0;
        while (i < n) {
            uint8_t b = p[i];
            int64_t len = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
            if (i + len > n) break;
            i += len;
        }
        return i;
    }
    // Any other encoding is cut at the byte limit, without looking for character boundaries.
    return n;
}

void fillQZCharBlanks(QZChar *p, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) p[i] = 0x20;
}

// ---- the transcoding copy ----------------------------------------------------

struct PipelineKey {
    // The cache receives the key as raw bytes with its size. Two 32-bit fields leave no padding,
    // so equal pairs have equal bytes; a field that brought padding would break lookups unless the
    // key were cleared first.
    uint32_t source;
    uint32_t target;
};

// The pipeline for the pair, from the block's cache when it has one; *owned
// is set when the caller must destroy it. NULL with *oom when memory ran out.
QZTP *pipelineFor(QZEDSC_EXEC *gcb, QZNls *nls, uint32_t source, uint32_t target, bool *owned, bool *oom) {
    *owned = false;
    *oom = false;
    auto *cache = gcb != nullptr ? static_cast<QZEaaHash *>(gcb->transcoderCache) : nullptr;
    PipelineKey key{source, target};
    if (cache != nullptr) {
        void *entry = nullptr;
        QZStatus st = cache->qzeaaFind(cache, &key, sizeof key, &entry);
        // The entry points at a slot holding the pipeline pointer, hence the extra dereference.
        // *owned stays false: the cache keeps the pipeline and the caller must not destroy it.
        if (st == QZ_OK && entry != nullptr) return *static_cast<QZTP **>(entry);
        if (st == QZ_E_NOMEM) {
            *oom = true;
            return nullptr;
        }
    }
    QZTPOptions options;
    std::memset(&options, 0, sizeof options);
    options.flags = 4;
    QZTP *tp = nls->qznlsTPCreate(nls, static_cast<int32_t>(source), static_cast<int32_t>(target), &options, nullptr);
    if (tp == nullptr) return nullptr;
    // With no cache nothing else keeps the pipeline, so the caller has to destroy it after use.
    if (cache == nullptr) {
        *owned = true;
        return tp;
    }
    QZStatus st = cache->qzeaaAdd(cache, &tp, &key, sizeof key);
    // The pipeline was created but found no place in the cache, so it is destroyed here before
    // memory failure is reported through *oom.
    if (st == QZ_E_NOMEM) {
        tp->qznlsTPDestroy(tp);
        *oom = true;
        return nullptr;
    }
    if (st != QZ_OK) *owned = true;  // not kept: used once
    return tp;
}

// The stage at which a copy failed: First is before conversion (no kernel object, estimate or
// pipeline), Second is the conversion itself. The stage decides whether a quiet block still gets
// the report.
enum class Fail { None, First, Second };

// Where the copy writes: one of the two descriptors.
struct Target {
    // Exactly one of the two is set. The code tests wide first and takes bytes as set when wide is
    // null.
    QZEDSC_STRING *wide;       // QZChar target, or
    QZEDSC_CHARSTRING *bytes;  // an 8-bit target
};

// The result follows the null rules of the target: a fixed one may end up full of blanks with a
// non-negative length. Callers must therefore recognise failure by the -1 returned to them, not by
// curlen.
void makeNull(QZEDS *qzeds, Target t) {
    if (t.wide != nullptr) qzed_nulltostr(qzeds, t.wide);
    else qzed_nulltocstr(qzeds, t.bytes);
}

// Transcodes source bytes into the target; answers the units produced, or -1
// after a failure (the target is then null). quietAll: every failure is
// reported only when the block is not quiet.
int64_t transcodeInto(QZEDSC_EXEC *gcb, QZEDS *qzeds, uint32_t sourceCei, const void *source, uint64_t sourceBytes,
                      Target t, bool quietAll) {
    QZNls *nls = nlsOf(qzeds);
    uint32_t targetCei = t.wide != nullptr ? QZ_CEI_QZCHAR : t.bytes->outcei;
    // Estimates and written counts are in bytes while descriptors count units, so this factor
    // converts between them: an estimate of 400 bytes is 100 units for a QZChar target.
    uint64_t unit = t.wide != nullptr ? 4 : 1;
    Fail fail = Fail::None;
    QZTP *tp = nullptr;
    bool owned = false;
    uint64_t estimate = 0;
    int64_t produced = -1;

    if (nls == nullptr ||
        nls->qznlsByteEstimate(nls, static_cast<int32_t>(sourceCei), source, sourceBytes,
                               static_cast<int32_t>(targetCei), &estimate) != QZ_OK) {
        fail = Fail::First;
    } else {
        bool oom = false;
        tp = pipelineFor(gcb, nls, sourceCei, targetCei, &owned, &oom);
        if (oom) {
            makeNull(qzeds, t);
            qzedOutputErr(qzeds, code(QZED_E_NOMEM));
            // Memory failure is signalled only on the cache paths of pipelineFor, and a cache
            // comes from a block, so gcb is not null here.
            qzed_ljmp_gcb(gcb, QZED_E_NOMEM);
            return -1;
        }
        if (tp == nullptr) fail = Fail::First;
    }
    if (fail == Fail::None) {
        int64_t want = static_cast<int64_t>(min64(static_cast<int64_t>(estimate / unit), kMaxUnits));
        int64_t cap = t.wide != nullptr ? capacity(t.wide, want, 4) : capacity(t.bytes, want, 1);
        if (cap < 0) {  // growth failed: reported, and the target is null
            if (owned) tp->qznlsTPDestroy(tp);
            return -1;
        }
        // The converter is offered no more than the estimate, even when the buffer is larger, and
        // no more than the buffer when the target cannot grow that far. With n = 0 it gets a null
        // buffer of size 0.
        int64_t n = min64(cap, want);
        void *buffer = t.wide != nullptr ? static_cast<void *>(t.wide->s) : static_cast<void *>(t.bytes->s);
        uint64_t written = 0;
        QZTPOptions options;
        std::memset(&options, 0, sizeof options);
        QZStatus st = tp->qznlsTranscodeByTP(tp, source, sourceBytes, n > 0 ? buffer : nullptr,
                                             static_cast<uint64_t>(n) * unit, &written, &options);
        if (owned) tp->qznlsTPDestroy(tp);
        bool accepted = false;
        if (st == QZ_NLS_OK_INFO || st == QZ_NLS_UNMAPPABLE) {
            // Characters without a counterpart are judged by the environment's mode: 2 accepts the
            // output silently, 1 accepts it with a warning unless the block is quiet, and any
            // other value, or no environment, is fatal.
            uint32_t mode = qzeds != nullptr ? qzeds->transcodeErrorMode : 0;
            if (mode == 2) {
                accepted = true;
            } else if (mode == 1) {
                if (!quiet(gcb)) qzedOutputErr(qzeds, code(kTranscodeWarning));
                accepted = true;
            } else {
                // Fatal: the target is null before the exit leaves this frame.
                makeNull(qzeds, t);
                qzedOutputErr(qzeds, code(kUntranscodable));
                qzed_ljmp_gcb(gcb, kUntranscodable);
                return -1;
            }
        } else if (st == QZ_NLS_CUT) {
            // Output that did not fit is kept as a shortened value with a warning; it does not
            // make the target null.
            if (!quiet(gcb)) qzedOutputErr(qzeds, code(kCutWarning));
            accepted = true;
        } else if (st == QZ_OK) {
            accepted = true;
        }
        // A byte count above what was offered cannot describe the buffer's contents, so it is
        // treated as a failed conversion even if the status was accepted.
        if (!accepted || written > static_cast<uint64_t>(n) * unit) fail = Fail::Second;
        else produced = static_cast<int64_t>(written / unit);
    } else if (owned && tp != nullptr) {
        tp->qznlsTPDestroy(tp);
    }
    if (fail != Fail::None) {
        // A First failure is reported even in a quiet block unless quietAll is set. A Second
        // failure always respects the block's quiet flag.
        bool report = fail == Fail::First && !quietAll ? true : !quiet(gcb);
        if (report) qzedOutputErr(qzeds, code(kUntranscodable));
        makeNull(qzeds, t);
        return -1;
    }
    return produced;
}

// Brings a fixed byte buffer to full length after a fetch, with zeros for binary and blanks for
// characters. With room 10 and curlen 3, bytes 3 to 9 are filled and curlen becomes 10.
void adjustFixedBytes(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d, QZNls *nls, bool binary) {
    if (d == nullptr) return;
    int64_t room = fixedRoom(d);
    int64_t from = 0;
    if (d->curlen >= 0) {
        from = min64(d->curlen, room);
    } else if (d->curlen == -4) {
        // A length of -4 counts as a full buffer: the bytes stay as they are and only the length
        // is set.
        d->curlen = room;
        return;
    } else if (ansiMode(gcb)) {
        // In ANSI mode any other negative length is kept, so the value stays null. Otherwise from
        // is still 0 and the whole buffer is filled.
        return;
    }
    if (room > from && binary) std::memset(d->s + from, 0, static_cast<size_t>(room - from));
    else if (room > from) qzed_blankpad(nls, d->outcei, d->s + from, static_cast<int32_t>(room - from));
    d->curlen = room;
}

template <class D>
void release(D *d, int32_t final) {
    // Buffers without a pool are not ours to free. Clearing s below also makes a repeated call
    // harmless.
    if (d == nullptr || (d->flags & QZED_DF_RELEASED) != 0 || d->pool == nullptr || d->s == nullptr) return;
    d->pool->qzmRelease(d->pool, d->s);
    // Nothing may claim room or a value in a buffer that is gone.
    d->s = nullptr;
    d->alloclen = 0;
    d->curlen = -1;
    // After a final release, the flag makes later calls return at once, whatever the other fields
    // hold.
    if (final != 0) d->flags |= QZED_DF_RELEASED;
}

// The transcoding copy. A source inside the target's own buffer (a copy of
// the target descriptor, say) is read from a copy of its own: growing the
// target may move or free that buffer. After an error exit the copy stays in
// the pool until the pool goes.
int64_t transcodeCopy(QZEDSC_EXEC *gcb, QZEDS *qzeds, uint32_t sourceCei, const void *source, uint64_t sourceBytes,
                      Target t, bool quietAll) {
    // The overlap test works on byte addresses, so the length of a wide buffer is multiplied by 4.
    // Both ranges are half-open: a source starting exactly at buffer + alloc does not overlap.
    const char *buffer = t.wide != nullptr ? reinterpret_cast<const char *>(t.wide->s) : t.bytes->s;
    int64_t alloc = t.wide != nullptr ? t.wide->alloclen * 4 : t.bytes->alloclen;
    const char *from = static_cast<const char *>(source);
    bool overlaps = buffer != nullptr && from != nullptr && alloc > 0 && sourceBytes > 0 &&
                    from < buffer + alloc && buffer < from + sourceBytes;
    if (!overlaps) return transcodeInto(gcb, qzeds, sourceCei, source, sourceBytes, t, quietAll);
    // The scratch copy comes from the environment's pool if there is one, else from the target's.
    // A fixed target has none, so without an environment pool an overlapping copy fails as out of
    // memory.
    QZPool *pool = qzeds != nullptr && qzeds->pool != nullptr ? qzeds->pool
                   : t.wide != nullptr                        ? t.wide->pool
                                                              : t.bytes->pool;
    void *copy = pool != nullptr ? pool->qzmAlloc(pool, sourceBytes, 0) : nullptr;
    if (copy == nullptr) {
        makeNull(qzeds, t);
        qzedOutputErr(qzeds, code(kNoMemory));
        qzed_ljmp_gcb(gcb, QZED_E_NOMEM);
        return -1;
    }
    std::memcpy(copy, source, sourceBytes);
    int64_t n = transcodeInto(gcb, qzeds, sourceCei, copy, sourceBytes, t, quietAll);
    // Released to the same pool that supplied it, and only after conversion has finished reading
    // it.
    pool->qzmRelease(pool, copy);
    return n;
}

}  // namespace

// Both descriptor kinds share one layout: the fields every initialiser sets.
template <typename D, typename C>
void fillFields(D *d, QZEDS *qzeds, QZEDSC_EXEC *gcb, uint32_t cei, QZPool *pool, C *s, int64_t curlen,
                int64_t maxlen, int64_t alloclen) {
    d->qzeds = qzeds;
    d->gcb = gcb;
    d->outcei = cei;
    d->pool = pool;
    d->s = s;
    d->curlen = curlen;
    d->maxlen = maxlen;
    d->alloclen = alloclen;
}

// Entry points with external linkage to the helpers above, which are local to this translation
// unit. They fix the unit size at 4 bytes for QZChar and 1 for byte strings; n and the result are
// in units.
int64_t qzedRoomStr(QZEDSC_STRING *d, int64_t n) { return capacity(d, n, 4); }
int64_t qzedRoomCstr(QZEDSC_CHARSTRING *d, int64_t n) { return capacity(d, n, 1); }
int64_t qzedFixedRoomStr(const QZEDSC_STRING *d) { return fixedRoom(d); }
QZTP *qzedPipelineFor(QZEDSC_EXEC *gcb, QZNls *nls, uint32_t source, uint32_t target, bool *owned, bool *oom) {
    return pipelineFor(gcb, nls, source, target, owned, oom);
}

extern "C" {

// ---- initialisation and null values ------------------------------------------

QZED_EXPORT int32_t qzed_strinit(QZEDS *qzeds, QZEDSC_EXEC *gcb, uint32_t cei, QZPool *pool, QZChar *s,
                                 int64_t curlen, int64_t maxlen, int64_t alloclen, QZEDSC_STRING *d) {
    if (d == nullptr) return 0;
    fillFields(d, qzeds, gcb, cei, pool, s, curlen, maxlen, alloclen);
    // The fields must be set first, because the null rule reads pool, s and the lengths. It then
    // overwrites the curlen passed in, so a new descriptor always starts out null or blank.
    qzed_nulltostr(qzeds, d);
    return 0;
}

QZED_EXPORT int32_t qzed_cstrinit(QZEDS *qzeds, QZEDSC_EXEC *gcb, uint32_t cei, QZPool *pool, char *s,
                                  int64_t curlen, int64_t maxlen, int64_t alloclen, QZEDSC_CHARSTRING *d) {
    if (d == nullptr) return 0;
    fillFields(d, qzeds, gcb, cei, pool, s, curlen, maxlen, alloclen);
    qzed_nulltocstr(qzeds, d);
    return 0;
}

QZED_EXPORT int32_t qzed_bstrinit(QZEDS *qzeds, QZEDSC_EXEC *gcb, QZPool *pool, char *s, int64_t curlen,
                                  int64_t maxlen, int64_t alloclen, QZEDSC_CHARSTRING *d) {
    if (d == nullptr) return 0;
    d->qzeds = qzeds;
    d->gcb = gcb;
    // Binary strings take no encoding argument; their null fill is zero bytes instead of blanks.
    d->outcei = QZ_CEI_BINARY;
    d->pool = pool;
    d->s = s;
    d->curlen = curlen;
    d->maxlen = maxlen;
    d->alloclen = alloclen;
    qzed_nulltobstr(qzeds, d);
    return 0;
}

QZED_EXPORT QZEDSC_STRING *qzed_nulltostr(QZEDS *qzeds, QZEDSC_STRING *d) {
    if (d == nullptr) return d;
    // A length of -1 is used when the environment asks for SQL nulls, when the descriptor is
    // varying, or when there is no buffer to fill. Otherwise the fixed buffer is filled with
    // blanks and counts as a full value.
    if (sqlNullMode(qzeds) || varying(d) || d->s == nullptr) {
        d->curlen = -1;
        return d;
    }
    int64_t room = fixedRoom(d);
    fillQZCharBlanks(d->s, 0, room);
    d->curlen = room;
    return d;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_nulltocstr(QZEDS *qzeds, QZEDSC_CHARSTRING *d) {
    if (d == nullptr) return d;
    if (sqlNullMode(qzeds) || varying(d) || d->s == nullptr) {
        d->curlen = -1;
        return d;
    }
    int64_t room = fixedRoom(d);
    qzed_blankpad(nlsOf(qzeds), d->outcei, d->s, static_cast<int32_t>(room));
    d->curlen = room;
    return d;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_nulltobstr(QZEDS *qzeds, QZEDSC_CHARSTRING *d) {
    if (d == nullptr) return d;
    if (sqlNullMode(qzeds) || varying(d) || d->s == nullptr) {
        d->curlen = -1;
        return d;
    }
    int64_t room = fixedRoom(d);
    std::memset(d->s, 0, static_cast<size_t>(room));
    d->curlen = room;
    return d;
}

// ---- blanks and growth ---------------------------------------------------------

QZED_EXPORT uint32_t qzed_blankchar(QZNls *nls, uint32_t encoding) {
    // The tables come first, so common encodings need no kernel object. Only the low byte of a
    // looked-up blank is returned; qzed_blankpad uses the whole value for wide units.
    if (tableBlank20(encoding)) return 0x20;
    if (tableBlank40(encoding)) return 0x40;
    const QZEncodingProperties *props = propertiesOf(nls, encoding);
    // An encoding the kernel does not know pads as ASCII does.
    return props != nullptr ? (props->blank & 0xFFu) : 0x20;
}

// n counts bytes, not characters, for wide encodings too.
QZED_EXPORT void qzed_blankpad(QZNls *nls, uint32_t encoding, char *p, int32_t n) {
    if (p == nullptr || n <= 0) return;
    bool big = false;
    int unit = unitOf(encoding, &big);
    if (unit == 0) {
        std::memset(p, static_cast<int>(qzed_blankchar(nls, encoding)), static_cast<size_t>(n));
        return;
    }
    // A blank byte repeated in every byte of a wide unit is not a blank.
    const QZEncodingProperties *props = propertiesOf(nls, encoding);
    uint32_t blank = props != nullptr ? props->blank : 0x20;
    int32_t whole = n - n % unit;
    for (int32_t i = 0; i < whole; i += unit)
        for (int b = 0; b < unit; ++b) {
            // Picks the byte of the blank that belongs at position b. A two-byte 0x20 is stored as
            // 00 20 when big-endian and as 20 00 when little-endian.
            int shift = big ? 8 * (unit - 1 - b) : 8 * b;
            p[i + b] = static_cast<char>((blank >> shift) & 0xFFu);
        }
    // Bytes left over after the last whole unit cannot hold a blank and are zeroed: with n = 7 and
    // 4-byte units, 4 bytes get a blank and 3 get zeros.
    std::memset(p + whole, 0, static_cast<size_t>(n - whole));
}

QZED_EXPORT int64_t qzedStringGrow(QZEDSC_STRING *d, int64_t n) { return d != nullptr ? grow(d, n, 4) : 0; }

QZED_EXPORT int64_t qzedCharStringGrow(QZEDSC_CHARSTRING *d, int64_t n) { return d != nullptr ? grow(d, n, 1) : 0; }

// ---- fix-ups after a fetch -------------------------------------------------------

QZED_EXPORT void qzedAdjustVarString(QZEDSC_EXEC *, QZEDSC_STRING *d) {
    if (d == nullptr) return;
    // A fetched length is in bytes and becomes QZChar units here, so 40 becomes 10; running this
    // twice on one fetch would shrink it again. Negative values are not shifted, since -4 >> 2 is
    // -1 and the test below would miss it.
    if (d->curlen > 0) d->curlen >>= 2;
    if (d->curlen > d->alloclen || d->curlen == -4) d->curlen = d->alloclen;
}

QZED_EXPORT void qzedAdjustVarCharString(QZEDSC_EXEC *, QZEDSC_CHARSTRING *d) {
    if (d == nullptr) return;
    // Lengths are already in units here. One beyond the allocation is brought down to it, so
    // curlen never claims more than the buffer holds.
    if (d->curlen > d->alloclen || d->curlen == -4) d->curlen = d->alloclen;
}

QZED_EXPORT void qzedAdjustVarBinaryString(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d) { qzedAdjustVarCharString(gcb, d); }

QZED_EXPORT void qzedAdjustString(QZEDSC_EXEC *gcb, QZEDSC_STRING *d) {
    if (d == nullptr) return;
    int64_t room = fixedRoom(d);
    if (d->curlen >= 0) {
        // The byte length is turned into units and the rest is blanked: 12 bytes in a room of 10
        // are 3 characters, so positions 3 to 9 become blanks and curlen 10.
        int64_t n = min64(d->curlen >> 2, room);
        fillQZCharBlanks(d->s, n, room);
        d->curlen = room;
    } else if (d->curlen == -4) {
        d->curlen = room;
    } else if (!ansiMode(gcb)) {
        fillQZCharBlanks(d->s, 0, room);
        d->curlen = room;
    }
}


QZED_EXPORT void qzedAdjustCharString(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d, QZNls *nls) {
    adjustFixedBytes(gcb, d, nls, false);
}

QZED_EXPORT void qzedAdjustBinaryString(QZEDSC_EXEC *gcb, QZEDSC_CHARSTRING *d) {
    adjustFixedBytes(gcb, d, nullptr, true);
}

// ---- release ----------------------------------------------------------------------


QZED_EXPORT void qzed_freestr(QZEDSC_STRING *d, int32_t final) { release(d, final); }

QZED_EXPORT void qzed_cfreestr(QZEDSC_CHARSTRING *d, int32_t final) { release(d, final); }

// ---- moves ----------------------------------------------------------------------------

QZED_EXPORT void qzed_strmov(QZEDSC_STRING *source, QZEDSC_STRING *target) {
    if (source == nullptr || target == nullptr || source == target) return;
    // An empty source may have no buffer; only a positive length without one is treated as null,
    // like a negative length.
    if (source->curlen < 0 || (source->s == nullptr && source->curlen > 0)) {
        qzed_nulltostr(target->qzeds, target);
        return;
    }
    int64_t cap = capacity(target, source->curlen, 4);
    if (cap < 0) return;
    // A source longer than the target can hold is cut without a message.
    int64_t n = min64(min64(cap, source->curlen), kMaxUnits);
    if (n > 0) std::memmove(target->s, source->s, static_cast<size_t>(n) * 4);
    if (varying(target)) {
        target->curlen = n;
        return;
    }
    int64_t room = fixedRoom(target);
    fillQZCharBlanks(target->s, n, room);
    target->curlen = room;
}

QZED_EXPORT QZEDSC_STRING *qzed_strmov2(QZEDSC_STRING *source, QZEDSC_STRING *target) {
    qzed_strmov(source, target);
    return target;
}

QZED_EXPORT void qzed_bstrmov(QZEDSC_CHARSTRING *source, QZEDSC_CHARSTRING *target) {
    if (source == nullptr || target == nullptr || source == target) return;
    if (source->curlen < 0 || (source->s == nullptr && source->curlen > 0)) {
        // A null source always leaves -1 here, even in a fixed target, where qzed_nulltobstr could
        // fill with zeros instead.
        target->curlen = -1;
        return;
    }
    int64_t cap = capacity(target, source->curlen, 1);
    if (cap < 0) return;
    int64_t n = min64(min64(cap, source->curlen), kMaxUnits);
    if (n > 0) std::memmove(target->s, source->s, static_cast<size_t>(n));
    if (varying(target)) {
        target->curlen = n;
        return;
    }
    int64_t room = fixedRoom(target);
    if (room > n) std::memset(target->s + n, 0, static_cast<size_t>(room - n));
    target->curlen = room;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_bstrmov2(QZEDSC_CHARSTRING *source, QZEDSC_CHARSTRING *target) {
    qzed_bstrmov(source, target);
    return target;
}

QZED_EXPORT void qzed_cstrmov(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *source, QZEDSC_CHARSTRING *target) {
    if (source == nullptr || target == nullptr || source == target) return;
    if (source->curlen < 0 || (source->s == nullptr && source->curlen > 0)) {
        qzed_nulltocstr(target->qzeds, target);
        return;
    }
    QZNls *nls = nlsOf(qzeds != nullptr ? qzeds : target->qzeds);
    int64_t n;
    // With no kernel object, compatibility cannot be established, so the copy takes the
    // transcoding branch, which reports the failure and nulls the target.
    if (nls != nullptr &&
        nls->qznlsNeedsTranscode(nls, static_cast<int32_t>(source->outcei), static_cast<int32_t>(target->outcei), 0) == 0) {
        int64_t cap = capacity(target, source->curlen, 1);
        if (cap < 0) return;
        // The cut respects character boundaries, so n can be below the capacity. For UTF-8 "abc"
        // plus a two-byte character and a fixed room of 4, n is 3 and the padding below blanks the
        // fourth byte.
        n = cutAt(source->outcei, reinterpret_cast<const uint8_t *>(source->s), min64(cap, source->curlen),
                  source->curlen);
        if (n > 0) std::memmove(target->s, source->s, static_cast<size_t>(n));
    } else {
        n = transcodeCopy(gcb, qzeds, source->outcei, source->s, static_cast<uint64_t>(source->curlen),
                          Target{nullptr, target}, false);
        // The target already follows its null rules; going on would pad from a negative offset.
        if (n < 0) return;
    }
    if (varying(target)) {
        target->curlen = n;
        return;
    }
    int64_t room = fixedRoom(target);
    qzed_blankpad(nls, target->outcei, target->s + n, static_cast<int32_t>(room - n));
    target->curlen = room;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_cstrmov2(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *source,
                                             QZEDSC_CHARSTRING *target) {
    qzed_cstrmov(gcb, qzeds, source, target);
    return target;
}

// ---- CHAR and NCHAR ------------------------------------------------------------------------

QZED_EXPORT QZEDSC_STRING *qzed_cstrtostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_CHARSTRING *source,
                                          QZEDSC_STRING *target) {
    if (target == nullptr) return target;
    if (source == nullptr || source->curlen < 0 || (source->s == nullptr && source->curlen > 0)) {
        qzed_nulltostr(qzeds, target);
        return target;
    }
    int64_t n = transcodeCopy(gcb, qzeds, source->outcei, source->s, static_cast<uint64_t>(source->curlen),
                              Target{target, nullptr}, false);
    // The length is the number of units transcoded, and no blanks are added, for fixed targets
    // too. After a failure curlen is left as the null rules set it.
    if (n >= 0) target->curlen = n;
    return target;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_strtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, QZEDSC_STRING *source,
                                              QZEDSC_CHARSTRING *target) {
    if (target == nullptr) return target;
    if (source == nullptr || source->curlen < 0 || (source->s == nullptr && source->curlen > 0)) {
        qzed_nulltocstr(qzeds, target);
        return target;
    }
    int64_t units = min64(source->curlen, kMaxUnits);
    // The source is read as QZChar whatever its outcei says, with its length turned into bytes.
    // Passing true for quietAll lets a quiet block suppress early failures too, unlike
    // qzed_cstrtostr.
    int64_t n = transcodeCopy(gcb, qzeds, QZ_CEI_QZCHAR, source->s, static_cast<uint64_t>(units) * 4,
                              Target{nullptr, target}, true);
    if (n >= 0) target->curlen = n;
    return target;
}

}  // extern "C"
