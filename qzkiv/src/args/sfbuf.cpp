// Serialisation buffer: typed values packed into one block that grows in its
// pool. The layout is a wire format: little-endian, no padding, no tags.
#include "args/sfbuf_internal.h"

#include <sf_utils.h>

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire format is the host's byte order");

namespace {

constexpr int64_t kHeader = SF_BUF_HEADER_SIZE;
constexpr int64_t kShift = SF_BUF_EPOCH_SHIFT_MS;

// ---- writing ----------------------------------------------------------------
// The writers below answer a status; the exported ones turn it into the
// buffer's first failure and put the write offset back where the value began.

// Room for bytes up to end (exclusive): grows the block when end reaches its
// capacity; false when the bytes cannot be written.
bool room(SFBuf *b, int64_t end) {
    if (end < b->capacity && end >= 0 && b->data) return true;
    if (end < 0) return false;
    sfBufEnsureCapacityByOffset(b, end);
    return end <= b->capacity && b->data;
}

void rawAt(SFBuf *b, int64_t offset, const void *src, int64_t n) { std::memcpy(b->data + offset, src, n); }

// n more bytes after the write offset, without overflowing the offset.
int64_t endAfter(const SFBuf *b, int64_t n) {
    return b->writeOffset >= 0 && n >= 0 && n <= INT64_MAX - b->writeOffset ? b->writeOffset + n : -1;
}

// The road of a write that needs the block to grow, or cannot be written.
__attribute__((noinline)) QZStatus appendGrowing(SFBuf *b, const void *src, int64_t n) {
    if (!room(b, endAfter(b, n))) return QZ_E_NOMEM;
    if (n) rawAt(b, b->writeOffset, src, n);
    b->writeOffset += n;
    return QZ_OK;
}

// Most writes fit in the block as it is: that test alone, inline.
inline QZStatus append(SFBuf *b, const void *src, int64_t n) {
    int64_t at = b->writeOffset;
    if (b->data && at >= 0 && n >= 0 && n < b->capacity - at) {
        if (n) std::memcpy(b->data + at, src, n);
        b->writeOffset = at + n;
        return QZ_OK;
    }
    return appendGrowing(b, src, n);
}

QZStatus appendRaw(SFBuf *b, const void *src, int64_t n) {
    int64_t end = endAfter(b, n);
    if (!b->data || end < 0 || end > b->capacity) return QZ_E_NOMEM;
    if (n) rawAt(b, b->writeOffset, src, n);
    b->writeOffset = end;
    return QZ_OK;
}

template <typename T> QZStatus put(SFBuf *b, T v) { return append(b, &v, sizeof v); }
template <typename T> QZStatus putRaw(SFBuf *b, T v) { return appendRaw(b, &v, sizeof v); }

template <typename T> int64_t putAt(SFBuf *b, T v, int64_t offset) {
    constexpr int64_t w = static_cast<int64_t>(sizeof v);
    if (offset >= 0 && offset <= INT64_MAX - w && room(b, offset + w))
        rawAt(b, offset, &v, sizeof v);
    else if (!b->writeStatus)
        b->writeStatus = QZ_E_NOMEM;
    return offset + w;
}

// A count word and bytes after it, once room() has said both fit.
void putCounted(SFBuf *b, int32_t count, const void *bytes, int64_t n) {
    rawAt(b, b->writeOffset, &count, sizeof count);
    if (n) rawAt(b, b->writeOffset + 4, bytes, n);
    b->writeOffset += 4 + n;
}

// A count and n elements of width w, all or nothing; no elements: a missing
// array.
QZStatus putArray(SFBuf *b, const void *elements, int32_t n, int64_t w) {
    if (n > 0 && !elements) n = -1;
    int64_t bytes = n > 0 ? n * w : 0;
    if (!room(b, endAfter(b, 4 + bytes))) return QZ_E_NOMEM;
    putCounted(b, n, elements, bytes);
    return QZ_OK;
}

// A counted text: int32 length and the bytes (length -1: null). A text the
// length word cannot count is refused, never cut.
QZStatus putText(SFBuf *b, const char *text, int64_t length) {
    if (!text || length < 0) return put<int32_t>(b, -1);
    if (length > INT32_MAX) return SF_E_VALUE_TOO_LONG;
    if (!room(b, endAfter(b, 4 + length))) return QZ_E_NOMEM;
    putCounted(b, static_cast<int32_t>(length), text, length);
    return QZ_OK;
}

QZStatus putZ(SFBuf *b, const char *text) {
    return putText(b, text, text ? static_cast<int64_t>(std::strlen(text)) : -1);
}

QZStatus putCString(SFBuf *b, const SF_CSTRING *s) {
    if (!s || s->curlen < 0 || (s->curlen > 0 && !s->s)) return put<int32_t>(b, -1);
    return putText(b, s->curlen ? s->s : "", s->curlen);
}

int64_t shifted(int64_t ms, int64_t by) {
    return static_cast<int64_t>(static_cast<uint64_t>(ms) + static_cast<uint64_t>(by));
}

QZStatus putDt(SFBuf *b, const SF_C_DT *dt, bool shift) {
    int64_t ms = dt ? dt->millisecondsSince1960 : SF_MISSING_DT;
    int64_t wire = ms == SF_MISSING_DT ? ms : (shift ? shifted(ms, -kShift) : ms);
    // An instant whose shifted value is the missing mark cannot travel.
    if (ms == SF_MISSING_DT || wire == SF_MISSING_DT) return put<int64_t>(b, SF_MISSING_DT);
    QZStatus st = put<int64_t>(b, wire);
    return st != QZ_OK ? st : putZ(b, dt->szTimeZone);
}

// A count and n elements, each written by one call of element(i); stops at
// the first failure.
template <typename F> QZStatus putEach(SFBuf *b, int32_t n, F element) {
    QZStatus st = put<int32_t>(b, n);
    for (int32_t i = 0; st == QZ_OK && i < n; ++i) st = element(i);
    return st;
}

QZStatus putDtArray(SFBuf *b, const SF_C_DT_ARR *a, bool shift) {
    int32_t n = a ? a->num : -1;
    const SF_C_DT *el = a ? static_cast<const SF_C_DT *>(a->val) : nullptr;
    if (n > 0 && !el) n = -1;
    return putEach(b, n, [&](int32_t i) { return putDt(b, &el[i], shift); });
}

// One exported write: all or nothing, the first failure kept in the buffer.
template <typename F> int64_t write(SFBuf *b, F body) {
    if (!b) return 0;
    int64_t start = b->writeOffset;
    QZStatus st = body();
    if (st != QZ_OK) {
        b->writeOffset = start;
        if (!b->writeStatus) b->writeStatus = st;
    }
    return b->writeOffset;
}

// ---- reading ----------------------------------------------------------------

int64_t remaining(const SFBuf *b) {
    if (!b || !b->data || b->readOffset < 0 || b->readOffset > b->capacity) return 0;
    return b->capacity - b->readOffset;
}

__attribute__((noinline)) bool takeNothing(SFBuf *b, void *dst, int64_t n) {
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
    SFBuf *b;
    At(SFBuf *buf, int64_t offset) : b(buf) {
        if (!b) return;
        b->savedReadOffset = b->readOffset;
        b->readOffset = offset;
    }
    ~At() {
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
    if (static_cast<int64_t>(n) * w > remaining(b)) {
        b->readOffset = b->capacity;
        return -1;
    }
    return n;
}

template <typename E, typename A, void (*Init)(A *, int32_t, QZPoolh)>
void getArrayToPool(SFBuf *b, A *a, QZPoolh pool) {
    if (!a) return;
    int32_t n = readCount(b, sizeof(E));
    std::memset(a, 0, sizeof *a);
    Init(a, n, pool);
    if (n <= 0) return;
    if (a->num == n)
        take(b, a->val, static_cast<int64_t>(n) * sizeof(E));
    else
        skip(b, static_cast<int64_t>(n) * sizeof(E));
}

// A counted text into a pool block; false for a null text.
void getText(SFBuf *b, SF_CSTRING *s, QZPoolh pool) {
    int32_t length;
    if (!take(b, &length, sizeof length) || length < 0) {
        s->curlen = -1;
        return;
    }
    if (length > remaining(b)) {
        b->readOffset = b->capacity;  // a length was read: b is a buffer
        s->curlen = -1;
        return;
    }
    char *text = pool ? static_cast<char *>(pool->qzmAlloc(pool, static_cast<uint64_t>(length) + 1, 0)) : nullptr;
    if (!text) {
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
        if (length < static_cast<int32_t>(sizeof small)) {
            take(b, small, length);
            small[length] = '\0';
            text = small;
        } else {
            skip(b, length);
        }
    } else {
        b->readOffset = length < 0 ? b->readOffset : b->capacity;
    }
    SFTimeZoneEntry *zone = sfTimeZoneMapAdd(map, text);
    return zone ? zone->name : "UTC";
}

void getDt(SFBuf *b, SF_C_DT *dt, SFEGenericContainer *map, bool shift) {
    int64_t ms;
    if (!take(b, &ms, sizeof ms) || ms == SF_MISSING_DT) {
        if (dt) dt->millisecondsSince1960 = SF_MISSING_DT;
        return;
    }
    const char *zone = readZone(b, map);
    if (!dt) return;
    dt->millisecondsSince1960 = shift ? shifted(ms, kShift) : ms;
    dt->szTimeZone = zone;
}

}  // namespace

namespace sfbuf {

void getDtArrayToPool(SFBuf *b, SF_C_DT_ARR *a, SFEGenericContainer *map, QZPoolh pool, bool shift) {
    if (!a) return;
    int32_t n = readCount(b, 8);
    sfInitCDatetimeArray(a, n, pool);
    SF_C_DT *el = static_cast<SF_C_DT *>(a->val);
    for (int32_t i = 0; i < n; ++i) getDt(b, a->num == n ? &el[i] : nullptr, map, shift);
}

void getCStringArrayToPool(SFBuf *b, SF_CSTRING_ARR *a, QZPoolh pool) {
    if (!a) return;
    int32_t n = readCount(b, 4);
    sfInitCStringArray(a, n, pool);
    for (int32_t i = 0; i < n; ++i) {
        if (a->num != n) {
            SF_CSTRING lost{nullptr, -1, 0};
            getText(b, &lost, nullptr);
            continue;
        }
        getText(b, &a->s[i], pool);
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
    if (b->data) {
        uint64_t capacity, used;
        std::memcpy(&capacity, b->data, 8);
        std::memcpy(&used, b->data + 8, 8);
        std::memcpy(&b->headerWord, b->data + 16, 4);
        b->capacity = capacity < static_cast<uint64_t>(kHeader) || capacity > static_cast<uint64_t>(INT64_MAX)
                          ? kHeader
                          : static_cast<int64_t>(capacity);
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

int64_t sfBufRewind(SFBuf *b) {
    if (!b) return kHeader;
    sfBufRewindRead(b);
    b->writeOffset = kHeader;
    b->writeStatus = QZ_OK;
    return kHeader;
}

int64_t sfBufWriteHeader(SFBuf *b) {
    if (b && b->data && b->capacity >= kHeader) {
        uint64_t capacity = static_cast<uint64_t>(b->capacity), used = static_cast<uint64_t>(b->writeOffset);
        std::memcpy(b->data, &capacity, 8);
        std::memcpy(b->data + 8, &used, 8);
        std::memcpy(b->data + 16, &b->headerWord, 4);
    }
    return kHeader;
}

int64_t sfBufGetOffset(int64_t n) { return n <= INT64_MAX - kHeader ? n + kHeader : INT64_MAX; }

QZStatus sfBufEnsureCapacityByOffset(SFBuf *b, int64_t needed) {
    if (!b) return QZ_E_INVALID;
    if (needed < b->capacity && b->data) return QZ_OK;
    if (!b->growthPool || needed < 0 || needed > INT64_MAX - SF_BUF_GROWTH) return QZ_E_NOMEM;
    uint64_t size = static_cast<uint64_t>(needed + SF_BUF_GROWTH);
    QZPoolh p = b->growthPool;
    void *block = b->data ? p->qzmRealloc(p, b->data, size, QZ_ALLOC_ZERO) : p->qzmAlloc(p, size, QZ_ALLOC_ZERO);
    if (!block) return QZ_E_NOMEM;
    b->data = static_cast<uint8_t *>(block);
    b->capacity = static_cast<int64_t>(size);
    return QZ_OK;
}

void sfBufDestroy(SFBuf *) {}

int64_t sfBufPutByte(SFBuf *b, uint32_t v) {
    return write(b, [&] { return put<uint8_t>(b, static_cast<uint8_t>(v)); });
}
int64_t sfBufPutBool(SFBuf *b, int32_t v) {
    return write(b, [&] { return put<uint8_t>(b, static_cast<uint8_t>(v & 255)); });
}
int64_t sfBufPutInt(SFBuf *b, int32_t v) { return write(b, [&] { return put(b, v); }); }
int64_t sfBufPutLong(SFBuf *b, int64_t v) { return write(b, [&] { return put(b, v); }); }
int64_t sfBufPutDouble(SFBuf *b, double v) { return write(b, [&] { return put(b, v); }); }
int64_t sfBufPutBytes(SFBuf *b, const void *src, uint64_t n) {
    return write(b, [&] {
        if (n > static_cast<uint64_t>(INT64_MAX)) return QZ_E_NOMEM;
        return src ? append(b, src, static_cast<int64_t>(n)) : QZ_OK;
    });
}
int64_t sfBufPutIntAt(SFBuf *b, int32_t v, int64_t offset) { return b ? putAt(b, v, offset) : 0; }
int64_t sfBufPutLongAt(SFBuf *b, int64_t v, int64_t offset) { return b ? putAt(b, v, offset) : 0; }
int64_t sfBufPutDoubleAt(SFBuf *b, double v, int64_t offset) { return b ? putAt(b, v, offset) : 0; }
int64_t sfBufPutByteRaw(SFBuf *b, uint32_t v) {
    return write(b, [&] { return putRaw<uint8_t>(b, static_cast<uint8_t>(v)); });
}
int64_t sfBufPutIntRaw(SFBuf *b, int32_t v) { return write(b, [&] { return putRaw(b, v); }); }
int64_t sfBufPutLongRaw(SFBuf *b, int64_t v) { return write(b, [&] { return putRaw(b, v); }); }
int64_t sfBufPutDoubleRaw(SFBuf *b, double v) { return write(b, [&] { return putRaw(b, v); }); }
int64_t sfBufPutBytesRaw(SFBuf *b, const void *src, uint64_t n) {
    return write(b, [&] {
        if (n > static_cast<uint64_t>(INT64_MAX)) return QZ_E_NOMEM;
        return src ? appendRaw(b, src, static_cast<int64_t>(n)) : QZ_OK;
    });
}
int64_t sfBufPutIntArray(SFBuf *b, const int32_t *v, int32_t n) {
    return write(b, [&] { return putArray(b, v, n, 4); });
}
int64_t sfBufPutLongArray(SFBuf *b, const int64_t *v, int32_t n) {
    return write(b, [&] { return putArray(b, v, n, 8); });
}
int64_t sfBufPutDoubleArray(SFBuf *b, const double *v, int32_t n) {
    return write(b, [&] { return putArray(b, v, n, 8); });
}
int64_t sfBufPutBoolArray(SFBuf *b, const uint8_t *v, int32_t n) {
    return write(b, [&] { return putArray(b, v, n, 1); });
}

int64_t sfBufPutStringZ(SFBuf *b, const char *text) { return write(b, [&] { return putZ(b, text); }); }

int64_t sfBufPutStringZArray(SFBuf *b, const char **texts, int32_t n) {
    if (n > 0 && !texts) n = -1;
    return write(b, [&] { return putEach(b, n, [&](int32_t i) { return putZ(b, texts[i]); }); });
}

int64_t sfBufPutCString(SFBuf *b, const SF_CSTRING *s) { return write(b, [&] { return putCString(b, s); }); }

int64_t sfBufPutCStringArray(SFBuf *b, const SF_CSTRING_ARR *a) {
    int32_t n = a ? a->num : -1;
    if (n > 0 && !a->s) n = -1;
    return write(b, [&] { return putEach(b, n, [&](int32_t i) { return putCString(b, &a->s[i]); }); });
}

int64_t sfBufPutCDatetime(SFBuf *b, const SF_C_DT *dt) { return write(b, [&] { return putDt(b, dt, true); }); }
int64_t sfBufPutCTime(SFBuf *b, const SF_C_DT *dt) { return write(b, [&] { return putDt(b, dt, false); }); }
int64_t sfBufPutCDatetimeArray(SFBuf *b, const SF_C_DT_ARR *a) {
    return write(b, [&] { return putDtArray(b, a, true); });
}
int64_t sfBufPutCDateArray(SFBuf *b, const SF_C_DT_ARR *a) { return write(b, [&] { return putDtArray(b, a, true); }); }
int64_t sfBufPutCTimeArray(SFBuf *b, const SF_C_DT_ARR *a) {
    return write(b, [&] { return putDtArray(b, a, false); });
}

int64_t sfBufPutRawCDatetimeArray(SFBuf *b, const int64_t *ms, const char **zones, int32_t n) {
    if (n > 0 && !ms) n = -1;
    return write(b, [&] {
        return putEach(b, n, [&](int32_t i) {
            SF_C_DT dt{ms[i], zones ? zones[i] : nullptr};
            return putDt(b, &dt, true);
        });
    });
}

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
    return sfSymSetVX4StringByLen(t, index, reinterpret_cast<const char *>(bytes), length);
}

int32_t sfBufGetVX4StringArrayToSym(SFBuf *b, SFSym_h t, int32_t index) {
    int32_t n = readCount(b, 4);
    if (n <= 0) return sfSymSetVX4StringArrayByLen(t, index, nullptr, nullptr, n);
    QZPoolh p = valuesOf(b);
    const char **texts = p ? static_cast<const char **>(p->qzmAlloc(p, static_cast<uint64_t>(n) * 8, 0)) : nullptr;
    int64_t *lengths = p ? static_cast<int64_t *>(p->qzmAlloc(p, static_cast<uint64_t>(n) * 8, 0)) : nullptr;
    if (!texts || !lengths) {
        if (texts) p->qzmRelease(p, texts);
        if (lengths) p->qzmRelease(p, lengths);
        return static_cast<int32_t>(QZ_E_NOMEM);
    }
    for (int32_t i = 0; i < n; ++i) {
        int32_t length = get<int32_t>(b);
        const uint8_t *bytes = length > 0 ? sfBufGetByteAddress(b, length) : nullptr;
        if (length > 0 && !bytes) length = -1;
        lengths[i] = length < -1 ? -1 : length;
        texts[i] = reinterpret_cast<const char *>(bytes);
    }
    int32_t rc = sfSymSetVX4StringArrayByLen(t, index, texts, lengths, n);
    p->qzmRelease(p, texts);
    p->qzmRelease(p, lengths);
    return rc;
}

}  // extern "C"
