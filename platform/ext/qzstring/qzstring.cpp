// Kernel strings: growable QZChar texts made in a caller's pool. Text in other
// encodings is widened here for Latin-1 and through the kernel's NLS service
// otherwise, with one cached transcoder per encoding and factory.
#include <qzext_string.h>

#include "ext_common.h"

namespace {

constexpr int kCeiCount = 249;                 // encoding ids 0..248
constexpr uint64_t kMaxChars = 0xFFFFFFFEull;  // length is a u32 and the terminator needs one more
// Least capacity of a block that is not made exact; with the terminator it holds 16 characters.
constexpr uint32_t kMinRoom = 15;

// Strings point back to their factory for its transcoders. The pool serves strings whose creator
// names none.
struct Factory {
    QZExtString pub;
    QZPool *pool;
    QZTP *toQZChar[kCeiCount];  // installed by compare-and-swap, destroyed with the factory
};

// Text of every string that owns no block yet.
const QZChar kEmpty[1] = {0};

Factory *factoryOf(const QZString *s) { return reinterpret_cast<Factory *>(s->factory); }

// kEmpty is shared and constant, so it must not be written, resized or released. Code that does
// one of these to a string's text asks here first.
bool ownsBlock(const QZString *s) { return s->text != kEmpty; }

// Makes room for `needed` characters plus the terminator; the text keeps its content.
QZStatus reserve(QZString *s, uint64_t needed, bool exact) {
    if (needed > kMaxChars) return QZ_E_INVALID;
    // A string without a block has capacity 0, so needed 0 would pass on the size alone and leave
    // kEmpty as the target of a write. The second test forces a real block.
    if (needed <= s->capacity && ownsBlock(s)) return QZ_OK;
    uint64_t cap = needed;
    // Growing by half keeps repeated appends from reallocating each time. A full string of
    // capacity 100 that needs 101 gets 150; one of capacity 15 that needs 100 gets 100.
    if (!exact) {
        uint64_t grown = uint64_t(s->capacity) + s->capacity / 2;
        if (grown > cap) cap = grown;
        if (cap < kMinRoom) cap = kMinRoom;
        if (cap > kMaxChars) cap = kMaxChars;
    }
    uint64_t bytes = (cap + 1) * sizeof(QZChar);
    QZChar *block;
    if (ownsBlock(s)) {
        block = static_cast<QZChar *>(s->pool->qzmRealloc(s->pool, s->text, bytes, 0));
    } else {
        block = static_cast<QZChar *>(s->pool->qzmAlloc(s->pool, bytes, 0));
        if (block) block[0] = 0;
    }
    if (!block) return QZ_E_NOMEM;  // the old block stays as it was
    s->text = block;
    s->capacity = uint32_t(cap);
    return QZ_OK;
}

// Keeps length and terminator in step. The caller must have reserved n characters; for a string
// without a block n can only be 0, and kEmpty already ends there.
void setLength(QZString *s, uint64_t n) {
    s->length = uint32_t(n);
    if (ownsBlock(s)) s->text[n] = 0;
}

// ---- other encodings ---------------------------------------------------------

QZTP *transcoderFor(Factory *f, int64_t cei) {
    // The acquire load pairs with the exchange below, so a thread that finds a pointer here also
    // sees the finished transcoder behind it.
    QZTP *tp = __atomic_load_n(&f->toQZChar[cei], __ATOMIC_ACQUIRE);
    if (tp) return tp;
    QZNls *nls = f->pub.head.handle->nls;
    QZTP *made = nls->qznlsTPCreateToQZChar(nls, int32_t(cei), 0, nullptr);
    if (!made) return nullptr;
    QZTP *expected = nullptr;
    // The strong exchange fails only if the slot is already filled, and then puts the winner's
    // pointer into expected, which is returned in place of our own.
    if (__atomic_compare_exchange_n(&f->toQZChar[cei], &expected, made, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return made;
    made->qznlsTPDestroy(made);  // another thread installed one first
    return expected;
}

// Bytes of a 0-terminated text in encoding cei, measured in its own units.
QZStatus terminatedBytes(QZNls *nls, const void *text, int64_t cei, uint64_t *bytes) {
    // The end is a whole unit of zero bytes, not a single zero byte. With 2-byte units, the bytes
    // 41 00 00 00 measure 2: the first unit is not all zero, the second is.
    uint32_t unit = 1;
    if (cei != QZ_CEI_LATIN1) {
        const QZEncodingProperties *props = nullptr;
        QZStatus st = nls->qznlsGetEncodingProperties(nls, int32_t(cei), &props);
        if (st != QZ_OK) return st;
        unit = props->unitKind == 3 ? 4 : props->unitKind == 2 ? 2 : 1;
    }
    const unsigned char *p = static_cast<const unsigned char *>(text);
    uint64_t n = 0;
    for (;;) {
        bool zero = true;
        for (uint32_t i = 0; i < unit; ++i) zero = zero && p[n + i] == 0;
        if (zero) break;
        n += unit;
    }
    *bytes = n;
    return QZ_OK;
}

// Writes the text as QZChar at position `at`; on success the string ends there.
QZStatus putForeign(QZString *s, uint64_t at, const void *text, int64_t length, int64_t cei) {
    Factory *f = factoryOf(s);
    if (cei < 0 || cei >= kCeiCount) return QZ_NLS_BAD_CEI;
    const unsigned char *bytes = static_cast<const unsigned char *>(text);
    QZNls *nls = f->pub.head.handle ? f->pub.head.handle->nls : nullptr;

    // Here n counts bytes of the source encoding, not characters. Only a negative length makes the
    // text 0-terminated.
    uint64_t n;
    if (length < 0) {
        if (cei == QZ_CEI_LATIN1) {
            n = 0;
            while (bytes[n]) ++n;
        } else {
            if (!nls) return QZ_E_NO_NLS;
            QZStatus st = terminatedBytes(nls, text, cei, &n);
            if (st != QZ_OK) return st;
        }
    } else {
        n = uint64_t(length);
    }
    if (n == 0) {
        setLength(s, at);
        return QZ_OK;
    }

    if (cei == QZ_CEI_LATIN1) {  // every byte is its own code point
        QZStatus st = reserve(s, at + n, false);
        if (st != QZ_OK) return st;
        for (uint64_t i = 0; i < n; ++i) s->text[at + i] = QZChar(bytes[i]);
        setLength(s, at + n);
        return QZ_OK;
    }

    if (!nls) return QZ_E_NO_NLS;
    QZTP *tp = transcoderFor(f, cei);
    if (!tp) return QZ_NLS_BAD_CEI;
    uint64_t estimate = 0;
    QZStatus st = nls->qznlsByteEstimate(nls, int32_t(cei), text, n, QZ_CEI_QZCHAR, &estimate);
    if (st != QZ_OK) return st;
    // The estimate is in bytes and is rounded up to whole characters: with 4-byte characters, 10
    // bytes make room for 3.
    uint64_t room = (estimate + sizeof(QZChar) - 1) / sizeof(QZChar);
    st = reserve(s, at + room, false);
    if (st != QZ_OK) return st;
    QZTPOptions options{};
    uint64_t written = 0;
    st = tp->qznlsTranscodeByTP(tp, text, n, s->text + at, room * sizeof(QZChar), &written, &options);
    if (st != QZ_OK && st != QZ_NLS_OK_INFO) {
        // The length has not changed yet, and transcoding started right at the old end, so putting
        // back the terminator restores the old text.
        setLength(s, s->length);  // restore the terminator the transcoder may have overwritten
        return st;
    }
    setLength(s, at + written / sizeof(QZChar));
    return QZ_OK;
}

// ---- operations ----------------------------------------------------------------

QZStatus put(QZString *s, bool append, const void *text, int64_t length, int64_t cei) {
    if (!s) return QZ_E_INVALID;
    // A null text counts as empty unless a positive length claims otherwise: set then clears the
    // string and append leaves it alone.
    if (!text) {
        if (length > 0) return QZ_E_INVALID;
        length = 0;
    }
    uint64_t at = append ? s->length : 0;
    if (cei != QZ_CEI_QZCHAR) {
        if (append || length == 0) return putForeign(s, at, text, length, cei);
        // Set: transcode behind the current text so a failure leaves it intact, then move down.
        uint32_t old = s->length;
        QZStatus st = putForeign(s, old, text, length, cei);
        if (st != QZ_OK) return st;
        // Setting "xy" over "abc" gives "abcxy" first; n is 5 - 3 = 2, and the last two characters
        // move to the front. Both texts must fit for a moment, so the limit applies to their sum.
        uint64_t n = s->length - uint64_t(old);
        memmove(s->text, s->text + old, n * sizeof(QZChar));
        setLength(s, n);
        return QZ_OK;
    }

    const QZChar *src = static_cast<const QZChar *>(text);
    uint64_t n = length < 0 ? qzext::qzlen(src) : uint64_t(length);
    if (at + n > kMaxChars) return QZ_E_INVALID;
    // The text may be part of this very string (s appended to itself): keep its offset across a move.
    bool inside = ownsBlock(s) && src >= s->text && src <= s->text + s->capacity;
    uint64_t offset = inside ? uint64_t(src - s->text) : 0;
    if (n == 0) {
        setLength(s, at);
        return QZ_OK;
    }
    QZStatus st = reserve(s, at + n, false);
    if (st != QZ_OK) return st;
    // The block may have moved in reserve, which would leave src pointing into the old one.
    if (inside) src = s->text + offset;
    // Source and target can overlap: setting "abcdef" to its own text from offset 2 moves "cdef"
    // down by two.
    memmove(s->text + at, src, n * sizeof(QZChar));
    setLength(s, at + n);
    return QZ_OK;
}

QZStatus opAppend(QZString *s, const void *text, int64_t length, int64_t cei) {
    return put(s, true, text, length, cei);
}

QZStatus opSet(QZString *s, const void *text, int64_t length, int64_t cei) {
    return put(s, false, text, length, cei);
}

QZStatus opDestroy(QZString *s) {
    if (!s) return QZ_E_INVALID;
    QZPool *pool = s->pool;
    if (ownsBlock(s)) pool->qzmRelease(pool, s->text);
    s->ops = nullptr;
    pool->qzmRelease(pool, s);
    return QZ_OK;
}

uint64_t opLength(const QZString *s) { return s ? s->length : 0; }

const QZChar *opText(const QZString *s) { return s ? s->text : kEmpty; }

// Orders by unsigned character value, not by any language's rules. When one text is the start of
// the other the shorter comes first, so "ab" against "abc" gives -1.
int32_t compareChars(const QZChar *a, uint64_t na, const QZChar *b, uint64_t nb) {
    uint64_t n = na < nb ? na : nb;
    for (uint64_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return uint32_t(a[i]) < uint32_t(b[i]) ? -1 : 1;
    }
    return na == nb ? 0 : na < nb ? -1 : 1;
}

// A null string reads as empty text, so it equals an empty string.
int32_t opCompare(const QZString *a, const QZString *b) {
    return compareChars(opText(a), opLength(a), opText(b), opLength(b));
}

int32_t opCompareText(const QZString *s, const QZChar *text, int64_t length) {
    if (!text) {
        text = kEmpty;
        length = 0;
    }
    uint64_t n = length < 0 ? qzext::qzlen(text) : uint64_t(length);
    return compareChars(opText(s), opLength(s), text, n);
}

const QZStringOps kOps = {opDestroy, opAppend, opSet, opDestroy, opLength, opText, opCompare, opCompareText};

// ---- the factory -----------------------------------------------------------------

QZString *make(QZExtString *fp, QZPool *pool, const QZChar *text, int64_t length, uint64_t capacity,
               bool exact) {
    Factory *f = reinterpret_cast<Factory *>(fp);
    if (!f) return nullptr;
    if (!pool) pool = f->pool;
    if (!text) {
        if (length > 0) return nullptr;
        length = 0;
    }
    uint64_t n = length < 0 ? qzext::qzlen(text) : uint64_t(length);
    if (n > kMaxChars || capacity > kMaxChars) return nullptr;
    QZString *s = static_cast<QZString *>(pool->qzmAlloc(pool, sizeof(QZString), QZ_ALLOC_ZERO));
    if (!s) return nullptr;
    // These fields have to be set before reserve, which compares the text with kEmpty and
    // allocates from the pool.
    s->ops = &kOps;
    s->text = const_cast<QZChar *>(kEmpty);
    s->pool = pool;
    s->factory = fp;
    // The longer of the two wins: capacity 10 with a text of 20 makes room for 20. If both are 0,
    // no block is made until text arrives.
    uint64_t room = capacity > n ? capacity : n;
    if (room && reserve(s, room, exact) != QZ_OK) {
        // A failed reserve leaves no block behind, so only the string itself is released.
        pool->qzmRelease(pool, s);
        return nullptr;
    }
    if (n) memcpy(s->text, text, n * sizeof(QZChar));
    setLength(s, n);
    return s;
}

QZString *create(QZExtString *f, QZPool *pool, const QZChar *text, int64_t length, uint64_t flags) {
    return make(f, pool, text, length, 0, (flags & QZSTRING_EXACT) != 0);
}

QZString *createL(QZExtString *f, QZPool *pool, const QZChar *text, int64_t length, uint64_t capacity) {
    return make(f, pool, text, length, capacity, true);
}

// The slots are read without atomics, so no other thread may still be using the factory. Its
// strings must not take text in other encodings afterwards, since putForeign goes through the
// factory.
QZStatus destroyFactory(QZExtension *e) {
    Factory *f = reinterpret_cast<Factory *>(e);
    if (!f) return QZ_E_INVALID;
    for (QZTP *&tp : f->toQZChar) {
        if (tp) tp->qznlsTPDestroy(tp);
        tp = nullptr;
    }
    qzext::endRecord(f);
    return QZ_OK;
}

}  // namespace

QZEXT_ENTRY QZExtension *qzstring(QZHandle *h, QZJnl *jnl) {
    Factory *f = qzext::newRecord<Factory>(h, jnl, U"qzstring Pool", "qzstring", destroyFactory);
    if (!f) return nullptr;
    f->pub.qzstringCreate = create;
    f->pub.qzstringCreateL = createL;
    return &f->pub.head;
}
