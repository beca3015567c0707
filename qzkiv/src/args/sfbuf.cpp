// Serialisation buffer: typed values packed into one block that grows in its
// pool. The layout is a wire format: little-endian, no padding, no tags.
#include "args/sfbuf_internal.h"

#include <sf_utils.h>

#include <cstring>

// Packs typed values one after another into a block and reads them back by the same sequence of
// calls; nothing in the block tells a reader what comes next. Appending moves writeOffset, reading
// moves readOffset, and both count from the start of the block, header included. A refused value
// leaves writeOffset alone and its status in writeStatus, so a caller can write many values and
// check once. A read past the block gives zeroes, a null or an error and moves readOffset to the
// capacity, so what follows fails too. The offsets reach the block's header only through
// sfBufWriteHeader, from which sfBufInit picks them up.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire format is the host's byte order");

namespace {

constexpr int64_t kHeader = SF_BUF_HEADER_SIZE;
// Added by getDt to date-times and not to times, so a value must be read by the call that matches
// its writer.
constexpr int64_t kShift = SF_BUF_EPOCH_SHIFT_MS;

// ---- writing ----------------------------------------------------------------
// A writer reserves the room of its whole value (sfBufReserve: one compare
// inline, growth out of line), stores it and commits. A value that cannot be
// written is never committed: the write offset stays where it began and the
// buffer keeps the first failure.

int64_t offsetOf(const SFBuf *b) { return b ? b->writeOffset : 0; }

// Answers the unchanged offset, so a writer can return the result directly. Only the first status
// is kept, as later failures often follow from it.
__attribute__((noinline, cold)) int64_t refuse(SFBuf *b, QZStatus st) {
    if (b && !b->writeStatus) b->writeStatus = st;
    return offsetOf(b);
}

// Room for bytes up to end (exclusive): grows the block when end reaches its
// capacity; false when the bytes cannot be written. After a refused growth
// bytes that end exactly at the capacity still fit.
bool roomUpTo(SFBuf *b, int64_t end) {
    if (end < b->capacity && end >= 0 && b->data) return true;
    if (end < 0) return false;
    // The status is not needed: the next line tests the block itself. The block may have moved, so
    // addresses taken before this call are stale.
    sfBufEnsureCapacityByOffset(b, end);
    return end <= b->capacity && b->data;
}

// A value of W bytes.
template <int64_t W, typename T, uint8_t *(*Store)(uint8_t *, T)> int64_t putFixed(SFBuf *b, T v) {
    // Store answers the address after the value, and sfBufCommit makes that the new write offset.
    uint8_t *p = sfBufReserve(b, W);
    return p ? sfBufCommit(b, Store(p, v)) : offsetOf(b);
}

// The Raw forms: the caller has ensured room, so no growth; they still never
// pass the capacity.
int64_t putRaw(SFBuf *b, const void *src, int64_t n) {
    if (!b) return 0;
    int64_t at = b->writeOffset;
    // at is checked against the capacity first, so capacity - at cannot be negative, and at + n,
    // which could overflow, is never formed. With capacity 100 and offset 96, 4 bytes fit and 8
    // are refused.
    if (!b->data || at < 0 || n < 0 || at > b->capacity || n > b->capacity - at) return refuse(b, QZ_E_NOMEM);
    return sfBufCommit(b, sfBufStoreBytes(b->data + at, src, static_cast<uint64_t>(n)));
}

// Leaves writeOffset where it is, so a place written earlier can be filled in later. b must not be
// null; the callers check it.
template <typename T> int64_t putAt(SFBuf *b, T v, int64_t offset) {
    constexpr int64_t w = static_cast<int64_t>(sizeof v);
    if (offset >= 0 && offset <= INT64_MAX - w && roomUpTo(b, offset + w))
        std::memcpy(b->data + offset, &v, sizeof v);
    else if (!b->writeStatus)
        b->writeStatus = QZ_E_NOMEM;
    return offset + w;
}

// A count and n elements of width w, all or nothing, in one reservation; no
// elements: a missing array.
int64_t putArray(SFBuf *b, const void *elements, int32_t n, int64_t w) {
    // A count without elements travels as missing. A count of 0 stays 0, so an empty array and a
    // missing one differ on the wire.
    if (n > 0 && !elements) n = -1;
    int64_t bytes = n > 0 ? n * w : 0;
    // Three longs take 4 + 24 = 28 bytes; the product is made in 64 bits and cannot overflow.
    uint8_t *p = sfBufReserve(b, 4 + bytes);
    if (!p) return offsetOf(b);
    return sfBufCommit(b, sfBufStoreBytes(sfBufStoreInt(p, n), elements, static_cast<uint64_t>(bytes)));
}

// A counted text (length -1: null). A text the length word cannot count is
// refused, never cut.
int64_t putText(SFBuf *b, const char *text, int64_t length) {
    if (!text || length < 0) return putFixed<4, int32_t, sfBufStoreInt>(b, -1);
    if (length > SF_BUF_TEXT_MAX) return refuse(b, SF_E_VALUE_TOO_LONG);
    // "abc" takes 7 bytes: the count and three characters. No terminator travels; getText adds its
    // own.
    uint8_t *p = sfBufReserve(b, 4 + length);
    return p ? sfBufCommit(b, sfBufStoreText(p, text, static_cast<int32_t>(length))) : offsetOf(b);
}

// Length 0 without a pointer is an empty text, not a null one; a positive length without a pointer
// is null.
bool isNullText(const SF_CSTRING *s) { return !s || s->curlen < 0 || (s->curlen > 0 && !s->s); }

// A zone's length for sfBufStoreDt: -1 for none; false when it is too long
// to travel.
bool zoneLength(const char *zone, int32_t *length) {
    if (!zone) {
        *length = -1;
        return true;
    }
    size_t n = std::strlen(zone);
    *length = static_cast<int32_t>(n);
    return n <= static_cast<size_t>(SF_BUF_TEXT_MAX);
}

// A date-kind value as it travels (see sfBufDatetimeWire): the milliseconds,
// then the zone unless missing; the zone is measured once.
int64_t putDt(SFBuf *b, int64_t wire, const char *zone) {
    int32_t length = -1;
    // A missing value is not followed by a zone, and getDt stops at it in the same way. If one
    // side changed alone, all later values would be read from the wrong place.
    if (wire != SF_MISSING_DT && !zoneLength(zone, &length)) return refuse(b, SF_E_VALUE_TOO_LONG);
    uint8_t *p = sfBufReserve(b, sfBufDtSize(wire, zone, length));
    return p ? sfBufCommit(b, sfBufStoreDt(p, wire, zone, length)) : offsetOf(b);
}

// A value of many parts (the arrays of texts and date-times): the parts are
// stored one after another from the write offset, each part's room checked
// against the cursor alone and grown out of line, as writing each part on its
// own would grow it; the whole is committed once at the end, or not at all.
class Parts {
public:
    explicit Parts(SFBuf *b) : b_(b) {
        // With no block or an offset outside it, both pointers stay null. The room left is then 0,
        // so the first call of room goes to grow, which decides.
        if (b && b->data && b->writeOffset >= 0 && b->writeOffset <= b->capacity) {
            p_ = b->data + b->writeOffset;
            end_ = b->data + b->capacity;
        }
    }
    // The address to store n more bytes at, or null (the value is refused).
    uint8_t *room(int64_t n) { return n >= 0 && n < end_ - p_ ? p_ : grow(n); }
    void stored(uint8_t *after) { p_ = after; }
    // A counted text.
    bool text(const char *text, int64_t length) {
        if (text && length > SF_BUF_TEXT_MAX) return tooLong();
        // A null text or a negative length becomes -1, the mark of a null text.
        int32_t n = text && length >= 0 ? static_cast<int32_t>(length) : -1;
        uint8_t *p = room(sfBufTextSize(text, n));
        if (p) p_ = sfBufStoreText(p, text, n);
        return p;
    }
    // A date-kind value; consecutive elements mostly share one interned zone,
    // measured once.
    bool dt(int64_t wire, const char *zone) {
        int32_t length = -1;
        if (wire != SF_MISSING_DT && zone) {
            // Zones are compared by address, not by content, so a zone's text must not change
            // while the array is written. One that is too long is not remembered.
            if (zone != lastZone_) {
                if (!zoneLength(zone, &lastLength_)) return tooLong();
                lastZone_ = zone;
            }
            length = lastLength_;
        }
        uint8_t *p = room(sfBufDtSize(wire, zone, length));
        if (p) p_ = sfBufStoreDt(p, wire, zone, length);
        return p;
    }
    // Moves the write offset over all parts at once; until then the buffer still ends where the
    // value began.
    int64_t commit() { return sfBufCommit(b_, p_); }
    // The value is refused: nothing committed, the first failure kept.
    int64_t refused() { return refuse(b_, why_); }

private:
    // Sets the reason and answers false, which ends the loop in putEach.
    bool tooLong() {
        why_ = SF_E_VALUE_TOO_LONG;
        return false;
    }
    __attribute__((noinline)) uint8_t *grow(int64_t n) {
        if (!b_) return nullptr;
        // The cursor is kept as an offset across the growth, because the block may move; what the
        // earlier parts stored moves with it.
        int64_t at = p_ ? p_ - b_->data : b_->writeOffset;
        if (at < 0 || n < 0 || n > INT64_MAX - at || !roomUpTo(b_, at + n)) return nullptr;
        p_ = b_->data + at;
        // The end is taken anew from the grown capacity, so the next parts pass the inline check
        // again.
        end_ = b_->data + b_->capacity;
        return p_;
    }
    SFBuf *b_;
    uint8_t *p_ = nullptr;
    uint8_t *end_ = nullptr;
    const char *lastZone_ = nullptr;
    int32_t lastLength_ = -1;
    // The default covers a failed room, which sets no reason itself; only tooLong changes it.
    QZStatus why_ = QZ_E_NOMEM;
};

// A count and n elements, each stored by part(parts, i); a missing array
// (n < 0) is its count alone.
template <typename F> int64_t putEach(SFBuf *b, int32_t n, F part) {
    Parts parts(b);
    uint8_t *p = parts.room(4);
    // The count needs room even for an empty or missing array.
    if (!p) return parts.refused();
    parts.stored(sfBufStoreInt(p, n));
    // A negative count runs no rounds. After a failure at element 3 the first ones are already in
    // the block, but beyond the write offset, where the next value overwrites them.
    for (int32_t i = 0; i < n; ++i)
        if (!part(parts, i)) return parts.refused();
    return parts.commit();
}

// Shift picks the wire form of a date-time or of a time; the reader's shift argument must match.
template <bool Shift> int64_t putDtArray(SFBuf *b, const SF_C_DT_ARR *a) {
    int32_t n = a ? a->num : -1;
    const SF_C_DT *el = a ? static_cast<const SF_C_DT *>(a->val) : nullptr;
    if (n > 0 && !el) n = -1;
    return putEach(b, n, [&](Parts &parts, int32_t i) {
        const SF_C_DT *dt = &el[i];
        return parts.dt(Shift ? sfBufDatetimeWire(dt) : sfBufTimeWire(dt), dt->szTimeZone);
    });
}

// ---- reading ----------------------------------------------------------------

int64_t shifted(int64_t ms, int64_t by) {
    // Added as unsigned, because the milliseconds come from the block and may be any value: a
    // signed overflow would be undefined, this one wraps.
    return static_cast<int64_t>(static_cast<uint64_t>(ms) + static_cast<uint64_t>(by));
}

int64_t remaining(const SFBuf *b) {
    // An offset outside the block counts as nothing left, so a bad offset given to an At reader
    // fails like a read past the end.
    if (!b || !b->data || b->readOffset < 0 || b->readOffset > b->capacity) return 0;
    // Measured to the capacity, not to the write offset: a reader can go past the last value
    // written and gets what the block holds there.
    return b->capacity - b->readOffset;
}

__attribute__((noinline)) bool takeNothing(SFBuf *b, void *dst, int64_t n) {
    // Zeroes the target so that get never answers an uninitialised value; a negative n must not
    // reach memset.
    if (n > 0) std::memset(dst, 0, n);
    if (b) b->readOffset = b->capacity;
    return false;
}

// n bytes at the read offset, or false (zeroes, read offset at the end) when
// they reach past the block. Inline, so a value of fixed width is one load.
inline bool take(SFBuf *b, void *dst, int64_t n) {
    if (n < 0 || remaining(b) < n) return takeNothing(b, dst, n);
    std::memcpy(dst, b->data + b->readOffset, n);
    b->readOffset += n;
    return true;
}

// Steps over bytes that have nowhere to go, so that the next value is still read from its own
// place.
bool skip(SFBuf *b, int64_t n) {
    if (n < 0 || remaining(b) < n) {
        if (b) b->readOffset = b->capacity;
        return false;
    }
    b->readOffset += n;
    return true;
}

template <typename T> T get(SFBuf *b) {
    T v;
    take(b, &v, sizeof v);
    return v;
}

// Reading at an offset: one saved read offset.
struct At {
    // The saved offset lives in the buffer, not here, so two of these must not be nested on one
    // buffer: the inner one would overwrite what the outer one restores.
    SFBuf *b;
    At(SFBuf *buf, int64_t offset) : b(buf) {
        if (!b) return;
        b->savedReadOffset = b->readOffset;
        b->readOffset = offset;
    }
    ~At() {
        // Also undoes the jump to the end after a failed read, so reading at an offset never
        // disturbs reading in sequence.
        if (b) b->readOffset = b->savedReadOffset;
    }
};

QZPoolh valuesOf(const SFBuf *b) { return b ? b->valuePool : nullptr; }

// The count of an array whose elements take at least w bytes each; -1 for
// a missing array and for a count that the block cannot hold.
int32_t readCount(SFBuf *b, int64_t w) {
    int32_t n;
    if (!take(b, &n, sizeof n)) return -1;
    if (n < 0) return -1;
    // Checked before anything is allocated: a count of 1000 longs needs 8000 bytes left, or it is
    // taken as missing and the rest of the block is given up.
    if (static_cast<int64_t>(n) * w > remaining(b)) {
        b->readOffset = b->capacity;
        return -1;
    }
    return n;
}

template <typename E, typename A, void (*Init)(A *, int32_t, QZPoolh)>
void getArrayToPool(SFBuf *b, A *a, QZPoolh pool) {
    // Without a target nothing is read, and the read offset stays before the array.
    if (!a) return;
    int32_t n = readCount(b, sizeof(E));
    std::memset(a, 0, sizeof *a);
    Init(a, n, pool);
    if (n <= 0) return;
    // The count matches only if Init could provide the elements. Otherwise they are stepped over,
    // so the values after the array are still read correctly.
    if (a->num == n)
        take(b, a->val, static_cast<int64_t>(n) * sizeof(E));
    else
        skip(b, static_cast<int64_t>(n) * sizeof(E));
}

// A counted text into a pool block; false for a null text.
void getText(SFBuf *b, SF_CSTRING *s, QZPoolh pool) {
    int32_t length;
    if (!take(b, &length, sizeof length) || length < 0) {
        // A null text sets the length alone; the pointer and alloclen keep what they had, so
        // callers must test curlen first.
        s->curlen = -1;
        return;
    }
    // Checked before the allocation, so a wrong length cannot ask for a huge block.
    if (length > remaining(b)) {
        b->readOffset = b->capacity;  // a length was read: b is a buffer
        s->curlen = -1;
        return;
    }
    // One byte more for the terminator: a text of 3 gets 4, which is also its alloclen.
    char *text = pool ? static_cast<char *>(pool->qzmAlloc(pool, static_cast<uint64_t>(length) + 1, 0)) : nullptr;
    if (!text) {
        // Without a pool or memory the text becomes null, but its bytes are still consumed.
        // getCStringArrayToPool passes no pool on purpose to step over elements.
        skip(b, length);
        *s = SF_CSTRING{nullptr, -1, 0};
        return;
    }
    take(b, text, length);
    text[length] = '\0';
    s->s = text;
    s->curlen = length;
    s->alloclen = static_cast<int64_t>(length) + 1;
}

// Skips a zone text and answers the interned zone.
const char *readZone(SFBuf *b, SFEGenericContainer *map) {
    int32_t length;
    char small[64];
    const char *text = nullptr;
    if (take(b, &length, sizeof length) && length >= 0 && length <= remaining(b)) {
        // Up to 63 bytes fit beside the terminator. A longer zone is stepped over and looked up as
        // if there were none.
        if (length < static_cast<int32_t>(sizeof small)) {
            take(b, small, length);
            small[length] = '\0';
            text = small;
        } else {
            skip(b, length);
        }
    } else {
        // A negative length is a zone that was not given: reading goes on right after it. A length
        // past the block ends all reading. b is not null here, as getDt has already read from it.
        b->readOffset = length < 0 ? b->readOffset : b->capacity;
    }
    SFTimeZoneEntry *zone = sfTimeZoneMapAdd(map, text);
    // The name belongs to the map's entry and is not copied, so the date-time must not outlive it.
    return zone ? zone->name : "UTC";
}

void getDt(SFBuf *b, SF_C_DT *dt, SFEGenericContainer *map, bool shift) {
    int64_t ms;
    if (!take(b, &ms, sizeof ms) || ms == SF_MISSING_DT) {
        // No zone follows a missing value, so none is read, and szTimeZone keeps what it had.
        if (dt) dt->millisecondsSince1960 = SF_MISSING_DT;
        return;
    }
    // Read before the test of dt, because the zone must be consumed even when there is nowhere to
    // store it.
    const char *zone = readZone(b, map);
    if (!dt) return;
    dt->millisecondsSince1960 = shift ? shifted(ms, kShift) : ms;
    dt->szTimeZone = zone;
}

}  // namespace

namespace sfbuf {

void getDtArrayToPool(SFBuf *b, SF_C_DT_ARR *a, SFEGenericContainer *map, QZPoolh pool, bool shift) {
    if (!a) return;
    // A missing date-time is only its 8 bytes of milliseconds, so this is the least an element can
    // take.
    int32_t n = readCount(b, 8);
    sfInitCDatetimeArray(a, n, pool);
    SF_C_DT *el = static_cast<SF_C_DT *>(a->val);
    // If the array could not be made for n elements, each is still read, into nothing.
    for (int32_t i = 0; i < n; ++i) getDt(b, a->num == n ? &el[i] : nullptr, map, shift);
}

void getCStringArrayToPool(SFBuf *b, SF_CSTRING_ARR *a, QZPoolh pool) {
    if (!a) return;
    // A null or empty text is only its 4 byte length, so this is the least an element can take.
    int32_t n = readCount(b, 4);
    sfInitCStringArray(a, n, pool);
    for (int32_t i = 0; i < n; ++i) {
        if (a->num != n) {
            SF_CSTRING lost{nullptr, -1, 0};
            getText(b, &lost, nullptr);
            continue;
        }
        getText(b, &a->s[i], pool);
        // The cache holds the same pointer as the text, or null for a null text, whose own pointer
        // may be stale.
        a->getCache[i] = a->s[i].curlen >= 0 ? a->s[i].s : nullptr;
    }
}

}  // namespace sfbuf

extern "C" {

int64_t sfBufInit(SFBuf *b, QZPoolh growthPool, void *block, QZPoolh valuePool) {
    if (!b) return kHeader;
    b->growthPool = growthPool;
    b->valuePool = valuePool;
    b->data = static_cast<uint8_t *>(block);
    b->capacity = 0;
    b->writeOffset = kHeader;
    b->headerWord = 0;
    b->writeStatus = QZ_OK;
    // A given block must be at least as long as its header, and really as long as the capacity
    // written there says.
    if (b->data) {
        uint64_t capacity, used;
        std::memcpy(&capacity, b->data, 8);
        std::memcpy(&used, b->data + 8, 8);
        std::memcpy(&b->headerWord, b->data + 16, 4);
        // A capacity below the header or above INT64_MAX is taken as a block with a header and no
        // values.
        b->capacity = capacity < static_cast<uint64_t>(kHeader) || capacity > static_cast<uint64_t>(INT64_MAX)
                          ? kHeader
                          : static_cast<int64_t>(capacity);
        // Held between the header and the capacity: with capacity 1000, a used size of 5 becomes
        // the header's size and 2000 becomes 1000.
        b->writeOffset = used < static_cast<uint64_t>(kHeader) ? kHeader
                         : used > static_cast<uint64_t>(b->capacity) ? b->capacity
                                                                       : static_cast<int64_t>(used);
    }
    return sfBufRewindRead(b);
}

int64_t sfBufRewindRead(SFBuf *b) {
    if (b) b->readOffset = b->savedReadOffset = kHeader;
    return kHeader;
}

// Makes the buffer ready for reuse: block, capacity and header word stay, old bytes are not
// cleared, and the kept failure is forgotten.
int64_t sfBufRewind(SFBuf *b) {
    if (!b) return kHeader;
    sfBufRewindRead(b);
    b->writeOffset = kHeader;
    b->writeStatus = QZ_OK;
    return kHeader;
}

// Call it after the last write, as later values are not counted in the header. Capacity is at byte
// 0, used size at 8, header word at 16. Without a block nothing is written.
int64_t sfBufWriteHeader(SFBuf *b) {
    if (b && b->data && b->capacity >= kHeader) {
        uint64_t capacity = static_cast<uint64_t>(b->capacity), used = static_cast<uint64_t>(b->writeOffset);
        std::memcpy(b->data, &capacity, 8);
        std::memcpy(b->data + 8, &used, 8);
        std::memcpy(b->data + 16, &b->headerWord, 4);
    }
    return kHeader;
}

// Turns a position among the values into an offset in the block; near the limit it stays at
// INT64_MAX instead of overflowing.
int64_t sfBufGetOffset(int64_t n) { return n <= INT64_MAX - kHeader ? n + kHeader : INT64_MAX; }

QZStatus sfBufEnsureCapacityByOffset(SFBuf *b, int64_t needed) {
    if (!b) return QZ_E_INVALID;
    if (needed < b->capacity && b->data) return QZ_OK;
    // A buffer without a growth pool has a fixed block. The upper bound keeps needed +
    // SF_BUF_GROWTH inside an int64_t.
    if (!b->growthPool || needed < 0 || needed > INT64_MAX - SF_BUF_GROWTH) return QZ_E_NOMEM;
    uint64_t size = static_cast<uint64_t>(needed + SF_BUF_GROWTH);
    QZPoolh p = b->growthPool;
    // The new address is held apart until it is known to be good: after a failure the buffer keeps
    // its old block and capacity.
    void *block = b->data ? p->qzmRealloc(p, b->data, size, QZ_ALLOC_ZERO) : p->qzmAlloc(p, size, QZ_ALLOC_ZERO);
    if (!block) return QZ_E_NOMEM;
    b->data = static_cast<uint8_t *>(block);
    b->capacity = static_cast<int64_t>(size);
    return QZ_OK;
}

// There is nothing to release here: the block comes from the growth pool or from the caller.
void sfBufDestroy(SFBuf *) {}

uint8_t *sfBufReserveGrowing(SFBuf *b, int64_t n) {
    if (!b) return nullptr;
    int64_t at = b->writeOffset;
    // Answers the address at the write offset without moving it; only the commit after the store
    // does that.
    if (at >= 0 && n >= 0 && n <= INT64_MAX - at && roomUpTo(b, at + n)) return b->data + at;
    refuse(b, QZ_E_NOMEM);
    return nullptr;
}

int64_t sfBufPutByte(SFBuf *b, uint32_t v) { return putFixed<1, uint32_t, sfBufStoreByte>(b, v); }
int64_t sfBufPutBool(SFBuf *b, int32_t v) { return putFixed<1, int32_t, sfBufStoreBool>(b, v); }
int64_t sfBufPutInt(SFBuf *b, int32_t v) { return putFixed<4, int32_t, sfBufStoreInt>(b, v); }
int64_t sfBufPutLong(SFBuf *b, int64_t v) { return putFixed<8, int64_t, sfBufStoreLong>(b, v); }
int64_t sfBufPutDouble(SFBuf *b, double v) { return putFixed<8, double, sfBufStoreDouble>(b, v); }
int64_t sfBufPutBytes(SFBuf *b, const void *src, uint64_t n) {
    if (n > static_cast<uint64_t>(INT64_MAX)) return refuse(b, QZ_E_NOMEM);
    // A null source writes nothing and is not a failure, so writeStatus stays as it is.
    if (!src) return offsetOf(b);
    uint8_t *p = sfBufReserve(b, static_cast<int64_t>(n));
    return p ? sfBufCommit(b, sfBufStoreBytes(p, src, n)) : offsetOf(b);
}
int64_t sfBufPutIntAt(SFBuf *b, int32_t v, int64_t offset) { return b ? putAt(b, v, offset) : 0; }
int64_t sfBufPutLongAt(SFBuf *b, int64_t v, int64_t offset) { return b ? putAt(b, v, offset) : 0; }
int64_t sfBufPutDoubleAt(SFBuf *b, double v, int64_t offset) { return b ? putAt(b, v, offset) : 0; }
int64_t sfBufPutByteRaw(SFBuf *b, uint32_t v) {
    uint8_t byte = static_cast<uint8_t>(v);
    return putRaw(b, &byte, 1);
}
// The host's bytes are copied as they are, which is the wire format only on a little-endian host.
int64_t sfBufPutIntRaw(SFBuf *b, int32_t v) { return putRaw(b, &v, sizeof v); }
int64_t sfBufPutLongRaw(SFBuf *b, int64_t v) { return putRaw(b, &v, sizeof v); }
int64_t sfBufPutDoubleRaw(SFBuf *b, double v) { return putRaw(b, &v, sizeof v); }
int64_t sfBufPutBytesRaw(SFBuf *b, const void *src, uint64_t n) {
    if (n > static_cast<uint64_t>(INT64_MAX)) return refuse(b, QZ_E_NOMEM);
    return src ? putRaw(b, src, static_cast<int64_t>(n)) : offsetOf(b);
}
int64_t sfBufPutIntArray(SFBuf *b, const int32_t *v, int32_t n) { return putArray(b, v, n, 4); }
int64_t sfBufPutLongArray(SFBuf *b, const int64_t *v, int32_t n) { return putArray(b, v, n, 8); }
int64_t sfBufPutDoubleArray(SFBuf *b, const double *v, int32_t n) { return putArray(b, v, n, 8); }
int64_t sfBufPutBoolArray(SFBuf *b, const uint8_t *v, int32_t n) { return putArray(b, v, n, 1); }

int64_t sfBufPutStringZ(SFBuf *b, const char *text) {
    return putText(b, text, text ? static_cast<int64_t>(std::strlen(text)) : -1);
}

int64_t sfBufPutStringZArray(SFBuf *b, const char **texts, int32_t n) {
    if (n > 0 && !texts) n = -1;
    return putEach(b, n, [&](Parts &parts, int32_t i) {
        const char *t = texts[i];
        return parts.text(t, t ? static_cast<int64_t>(std::strlen(t)) : -1);
    });
}

int64_t sfBufPutCString(SFBuf *b, const SF_CSTRING *s) {
    // An empty text may have a null pointer, which putText would take for a null text, so "" is
    // passed instead.
    return isNullText(s) ? putText(b, nullptr, -1) : putText(b, s->curlen ? s->s : "", s->curlen);
}

int64_t sfBufPutCStringArray(SFBuf *b, const SF_CSTRING_ARR *a) {
    int32_t n = a ? a->num : -1;
    if (n > 0 && !a->s) n = -1;
    return putEach(b, n, [&](Parts &parts, int32_t i) {
        const SF_CSTRING *s = &a->s[i];
        return isNullText(s) ? parts.text(nullptr, -1) : parts.text(s->curlen ? s->s : "", s->curlen);
    });
}

int64_t sfBufPutCDatetime(SFBuf *b, const SF_C_DT *dt) {
    return putDt(b, sfBufDatetimeWire(dt), dt ? dt->szTimeZone : nullptr);
}
int64_t sfBufPutCTime(SFBuf *b, const SF_C_DT *dt) {
    return putDt(b, sfBufTimeWire(dt), dt ? dt->szTimeZone : nullptr);
}
int64_t sfBufPutCDatetimeArray(SFBuf *b, const SF_C_DT_ARR *a) { return putDtArray<true>(b, a); }
// Dates travel in the same form as date-times, so sfBufGetCDatetimeArray reads both.
int64_t sfBufPutCDateArray(SFBuf *b, const SF_C_DT_ARR *a) { return putDtArray<true>(b, a); }
int64_t sfBufPutCTimeArray(SFBuf *b, const SF_C_DT_ARR *a) { return putDtArray<false>(b, a); }

int64_t sfBufPutRawCDatetimeArray(SFBuf *b, const int64_t *ms, const char **zones, int32_t n) {
    if (n > 0 && !ms) n = -1;
    return putEach(b, n, [&](Parts &parts, int32_t i) {
        // A value is built for each element so that it takes the same path as the other
        // date-times; the zones may be absent as a whole or one by one.
        SF_C_DT dt{ms[i], zones ? zones[i] : nullptr};
        return parts.dt(sfBufDatetimeWire(&dt), dt.szTimeZone);
    });
}

// The byte is read as signed: 0xFF comes back as -1.
int32_t sfBufGetByte(SFBuf *b) { return static_cast<int8_t>(get<uint8_t>(b)); }
uint8_t sfBufGetBool(SFBuf *b) { return get<uint8_t>(b); }
int32_t sfBufGetInt(SFBuf *b) { return get<int32_t>(b); }
int64_t sfBufGetLong(SFBuf *b) { return get<int64_t>(b); }
double sfBufGetDouble(SFBuf *b) { return get<double>(b); }
int32_t sfBufGetByteAt(SFBuf *b, int64_t offset) {
    At at(b, offset);
    return sfBufGetByte(b);
}
uint8_t sfBufGetBoolAt(SFBuf *b, int64_t offset) {
    At at(b, offset);
    return sfBufGetBool(b);
}
int32_t sfBufGetIntAt(SFBuf *b, int64_t offset) {
    At at(b, offset);
    return sfBufGetInt(b);
}
int64_t sfBufGetLongAt(SFBuf *b, int64_t offset) {
    At at(b, offset);
    return sfBufGetLong(b);
}
double sfBufGetDoubleAt(SFBuf *b, int64_t offset) {
    At at(b, offset);
    return sfBufGetDouble(b);
}

QZStatus sfBufGetBytes(SFBuf *b, void *dst, uint64_t n) {
    // All or nothing: when the bytes do not fit, dst is left untouched, unlike in take, which
    // zeroes it.
    if (!dst || n > static_cast<uint64_t>(remaining(b))) {
        if (b) b->readOffset = b->capacity;
        return QZ_E_INVALID;
    }
    take(b, dst, static_cast<int64_t>(n));
    return QZ_OK;
}

const uint8_t *sfBufGetByteAddress(SFBuf *b, int64_t n) {
    if (n < 0 || n > remaining(b)) {
        if (b) b->readOffset = b->capacity;
        return nullptr;
    }
    // Points into the block without copying, so it holds only until the block grows or goes away.
    const uint8_t *p = b->data + b->readOffset;
    b->readOffset += n;
    return p;
}

void sfBufGetIntArrayToPool(SFBuf *b, SF_INT_ARR *a, QZPoolh pool) {
    getArrayToPool<int32_t, SF_INT_ARR, sfInitIntArray>(b, a, pool);
}
void sfBufGetLongArrayToPool(SFBuf *b, SF_BIGINT_ARR *a, QZPoolh pool) {
    getArrayToPool<int64_t, SF_BIGINT_ARR, sfInitBigIntArray>(b, a, pool);
}
void sfBufGetDoubleArrayToPool(SFBuf *b, SF_DOUBLE_ARR *a, QZPoolh pool) {
    getArrayToPool<double, SF_DOUBLE_ARR, sfInitDoubleArray>(b, a, pool);
}
void sfBufGetBoolArrayToPool(SFBuf *b, SF_BOOL_ARR *a, QZPoolh pool) {
    getArrayToPool<uint8_t, SF_BOOL_ARR, sfInitBoolArray>(b, a, pool);
}
void sfBufGetLongArray(SFBuf *b, SF_BIGINT_ARR *a) { sfBufGetLongArrayToPool(b, a, valuesOf(b)); }
void sfBufGetDoubleArray(SFBuf *b, SF_DOUBLE_ARR *a) { sfBufGetDoubleArrayToPool(b, a, valuesOf(b)); }
void sfBufGetBoolArray(SFBuf *b, SF_BOOL_ARR *a) { sfBufGetBoolArrayToPool(b, a, valuesOf(b)); }
void sfBufGetLongArrayAt(SFBuf *b, int64_t offset, SF_BIGINT_ARR *a) {
    At at(b, offset);
    sfBufGetLongArray(b, a);
}
void sfBufGetDoubleArrayAt(SFBuf *b, int64_t offset, SF_DOUBLE_ARR *a) {
    At at(b, offset);
    sfBufGetDoubleArray(b, a);
}
void sfBufGetBoolArrayAt(SFBuf *b, int64_t offset, SF_BOOL_ARR *a) {
    At at(b, offset);
    sfBufGetBoolArray(b, a);
}

void sfBufGetCStringToPool(SFBuf *b, SF_CSTRING *s, QZPoolh pool) {
    // Without a target the text is not consumed, and the next read starts at its length.
    if (s) getText(b, s, pool);
}
void sfBufGetCString(SFBuf *b, SF_CSTRING *s) { sfBufGetCStringToPool(b, s, valuesOf(b)); }
void sfBufGetCStringAt(SFBuf *b, int64_t offset, SF_CSTRING *s) {
    At at(b, offset);
    sfBufGetCString(b, s);
}

void sfBufGetCStringArrayToPool(SFBuf *b, SF_CSTRING_ARR *a, QZPoolh pool) {
    sfbuf::getCStringArrayToPool(b, a, pool);
}
void sfBufGetCStringArray(SFBuf *b, SF_CSTRING_ARR *a) { sfbuf::getCStringArrayToPool(b, a, valuesOf(b)); }
void sfBufGetCStringArrayAt(SFBuf *b, int64_t offset, SF_CSTRING_ARR *a) {
    At at(b, offset);
    sfBufGetCStringArray(b, a);
}

void sfBufGetCDatetime(SFBuf *b, SF_C_DT *dt, SFEGenericContainer *map) { getDt(b, dt, map, true); }
void sfBufGetCTime(SFBuf *b, SF_C_DT *dt, SFEGenericContainer *map) { getDt(b, dt, map, false); }
void sfBufGetCDatetimeAt(SFBuf *b, int64_t offset, SF_C_DT *dt, SFEGenericContainer *map) {
    At at(b, offset);
    getDt(b, dt, map, true);
}
void sfBufGetCTimeAt(SFBuf *b, int64_t offset, SF_C_DT *dt, SFEGenericContainer *map) {
    At at(b, offset);
    getDt(b, dt, map, false);
}
void sfBufGetCDatetimeArray(SFBuf *b, SF_C_DT_ARR *a, SFEGenericContainer *map) {
    sfbuf::getDtArrayToPool(b, a, map, valuesOf(b), true);
}
void sfBufGetCTimeArray(SFBuf *b, SF_C_DT_ARR *a, SFEGenericContainer *map) {
    sfbuf::getDtArrayToPool(b, a, map, valuesOf(b), false);
}
void sfBufGetCDatetimeArrayAt(SFBuf *b, int64_t offset, SF_C_DT_ARR *a, SFEGenericContainer *map) {
    At at(b, offset);
    sfBufGetCDatetimeArray(b, a, map);
}
void sfBufGetCTimeArrayAt(SFBuf *b, int64_t offset, SF_C_DT_ARR *a, SFEGenericContainer *map) {
    At at(b, offset);
    sfBufGetCTimeArray(b, a, map);
}

int32_t sfBufGetVX4StringToSym(SFBuf *b, SFSym_h t, int32_t index) {
    int32_t length = get<int32_t>(b);
    if (length < 0) return sfSymSetVX4StringByLen(t, index, nullptr, length);
    const uint8_t *bytes = sfBufGetByteAddress(b, length);
    if (!bytes) return sfSymSetVX4StringByLen(t, index, nullptr, -1);
    // The text is handed over in place and has no terminator, so the length must go with it.
    return sfSymSetVX4StringByLen(t, index, reinterpret_cast<const char *>(bytes), length);
}

int32_t sfBufGetVX4StringArrayToSym(SFBuf *b, SFSym_h t, int32_t index) {
    int32_t n = readCount(b, 4);
    // An empty or missing array needs no work space; the count tells the two apart.
    if (n <= 0) return sfSymSetVX4StringArrayByLen(t, index, nullptr, nullptr, n);
    QZPoolh p = valuesOf(b);
    const char **texts = p ? static_cast<const char **>(p->qzmAlloc(p, static_cast<uint64_t>(n) * 8, 0)) : nullptr;
    int64_t *lengths = p ? static_cast<int64_t *>(p->qzmAlloc(p, static_cast<uint64_t>(n) * 8, 0)) : nullptr;
    if (!texts || !lengths) {
        // One of the two may have been allocated before the other failed.
        if (texts) p->qzmRelease(p, texts);
        if (lengths) p->qzmRelease(p, lengths);
        return static_cast<int32_t>(QZ_E_NOMEM);
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t length = get<int32_t>(b);
        // An empty text gets a null pointer and length 0, so the length, not the pointer, tells
        // empty from null.
        const uint8_t *bytes = length > 0 ? sfBufGetByteAddress(b, length) : nullptr;
        if (length > 0 && !bytes) length = -1;
        lengths[i] = length < -1 ? -1 : length;
        texts[i] = reinterpret_cast<const char *>(bytes);
    }
    int32_t rc = sfSymSetVX4StringArrayByLen(t, index, texts, lengths, n);
    // Released after the call that uses them; the texts themselves lie in the block and are not
    // released.
    p->qzmRelease(p, texts);
    p->qzmRelease(p, lengths);
    return rc;
}

}  // extern "C"
