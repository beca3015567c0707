// Hash tables keyed by bytes: chained buckets in a kernel pool, doubled when
// the average chain passes the load factor. Each entry is one block holding
// its value and a copy of its key, so a value's address never moves.
#include <qzext_eaa.h>

#include "ext_common.h"

namespace {

// Tables map byte keys to fixed-size values under one extension record, which lists its live
// tables and iterators. Find, add and remove hash the key, take the table's mutex unless the table
// was created unlocked, and work on one bucket chain. The record's mutex guards the two lists;
// where both mutexes are needed it is taken first. Growing the buckets raises a counter that
// iterators compare with their own copy, so a walk stops until it is reset. Destroying a table
// detaches its iterators, and destroying the record frees iterators before tables.
constexpr uint32_t kDefaultValueSize = 8;
constexpr uint32_t kDefaultLoadFactor = 2;
constexpr uint64_t kDefaultBuckets = 8;
constexpr uint64_t kMaxBuckets = uint64_t(1) << 40;
constexpr uint32_t kPoolUnserialised = 0x80000001u;

struct Ext;
struct Iter;

struct Entry {
    Entry *next;
    // Kept so that lookup can skip unequal keys without reading them and grow can move entries
    // without hashing again.
    uint64_t hash;
    uint64_t keyLength;
    // value (valueSize rounded up to 8 bytes), then the key bytes
};

struct Table {
    QZEaaHash pub;
    qzext::Link link;   // in the record's list of tables
    qzext::Link iters;  // iterators over this table
    Ext *ext;
    QZPool *pool;
    // True when the caller gave no pool: table, buckets and entries then share one pool that is
    // destroyed as a whole.
    bool ownPool;
    bool locked;
    qzext::Mutex mutex;
    Entry **buckets;
    uint64_t bucketCount;  // a power of two
    uint64_t count;
    uint64_t resizes;      // iterators stop when the buckets were rebuilt under them
    uint32_t valueSize;
    uint32_t valueRoom;    // valueSize rounded up to 8
    uint32_t maxKeyLength;
    uint32_t loadFactor;
    int64_t maxEntries;
};

struct Iter {
    QZEaaIter pub;
    qzext::Link link;       // in the record's list of iterators
    qzext::Link tableLink;  // in its table's list
    Ext *ext;
    Table *table;           // NULL once the table is gone
    uint64_t bucket;        // next bucket to scan
    Entry *next;            // next entry of the bucket being walked
    uint64_t resizes;
};

struct Ext {
    QZExtEaa pub;
    QZPool *pool;
    qzext::Mutex mutex;
    qzext::Link tables;
    qzext::Link iters;
};

Table *tableOfLink(qzext::Link *l) {
    return reinterpret_cast<Table *>(reinterpret_cast<char *>(l) - offsetof(Table, link));
}
Iter *iterOfLink(qzext::Link *l) {
    return reinterpret_cast<Iter *>(reinterpret_cast<char *>(l) - offsetof(Iter, link));
}
Iter *iterOfTableLink(qzext::Link *l) {
    return reinterpret_cast<Iter *>(reinterpret_cast<char *>(l) - offsetof(Iter, tableLink));
}

inline char *valueOf(Entry *e) { return reinterpret_cast<char *>(e + 1); }
inline char *keyOf(const Table *t, Entry *e) { return valueOf(e) + t->valueRoom; }

inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Folds high bits into low ones, which matters because the bucket index is taken from the low bits
// alone.
inline uint64_t fmix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

// Takes eight bytes at a time, then a zero-padded tail: 11 bytes make one full word and a tail of
// three. memcpy allows keys at unaligned addresses.
uint64_t hashBytes(const void *key, uint64_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(key);
    uint64_t h = 0x9e3779b97f4a7c15ull;
    uint64_t left = n;
    while (left >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h ^= rotl(w * 0x87c37b91114253d5ull, 31) * 0x4cf5ad432745937full;
        h = rotl(h, 27) * 5 + 0x52dce729;
        p += 8;
        left -= 8;
    }
    if (left) {
        uint64_t w = 0;
        memcpy(&w, p, left);
        h ^= rotl(w * 0x87c37b91114253d5ull, 31) * 0x4cf5ad432745937full;
    }
    // The length is mixed in because padding gives the key "a" and the key "a" plus a zero byte
    // the same word.
    return fmix(h ^ n);
}

bool keyOk(const void *key, uint64_t keyLength) { return key || keyLength == 0; }

// The caller holds the table's lock. The variable at follows the pointer that leads to e, be it
// the bucket or the previous entry's next, so tRemove needs no special case for the head. link is
// written on a hit only.
Entry *lookup(Table *t, const void *key, uint64_t keyLength, uint64_t hash, Entry ***link) {
    Entry **at = &t->buckets[hash & (t->bucketCount - 1)];
    for (Entry *e = *at; e; at = &e->next, e = e->next) {
        if (e->hash == hash && e->keyLength == keyLength &&
            (keyLength == 0 || memcmp(keyOf(t, e), key, keyLength) == 0)) {
            if (link) *link = at;
            return e;
        }
    }
    return nullptr;
}

// Doubles the buckets; a table that cannot grow keeps working with longer chains.
void grow(Table *t) {
    if (t->bucketCount >= kMaxBuckets) return;
    uint64_t n = t->bucketCount * 2;
    auto **fresh = static_cast<Entry **>(t->pool->qzmAlloc(t->pool, n * sizeof(Entry *), QZ_ALLOC_ZERO));
    if (!fresh) return;
    for (uint64_t b = 0; b < t->bucketCount; ++b) {
        Entry *e = t->buckets[b];
        while (e) {
            Entry *next = e->next;
            // Going from 8 to 16 buckets, hash 0x1d moves from bucket 5 to 13 while 0x15 stays in
            // 5. Entries are relinked, not copied, so pointers from tFind still hold.
            Entry **head = &fresh[e->hash & (n - 1)];
            e->next = *head;
            *head = e;
            e = next;
        }
    }
    t->pool->qzmRelease(t->pool, t->buckets);
    t->buckets = fresh;
    t->bucketCount = n;
    ++t->resizes;
}

qzext::Mutex *lockOf(Table *t) { return t->locked ? &t->mutex : nullptr; }

// ---- table operations ----------------------------------------------------------

QZStatus tFind(QZEaaHash *h, const void *key, uint64_t keyLength, void **valueOut) {
    Table *t = reinterpret_cast<Table *>(h);
    if (!t || !valueOut || !keyOk(key, keyLength)) return QZ_E_INVALID;
    *valueOut = nullptr;
    if (t->maxKeyLength && keyLength > t->maxKeyLength) return QZ_OK;  // cannot be stored, so absent
    uint64_t hash = hashBytes(key, keyLength);
    qzext::Guard g(lockOf(t));
    Entry *e = lookup(t, key, keyLength, hash, nullptr);
    // A missing key is no error: the call returns QZ_OK and the null stored above tells the
    // caller. A found value is handed out in place and lasts until its entry is removed or the
    // table destroyed.
    if (e) *valueOut = valueOf(e);
    return QZ_OK;
}

QZStatus tAdd(QZEaaHash *h, const void *value, const void *key, uint64_t keyLength) {
    Table *t = reinterpret_cast<Table *>(h);
    if (!t || !value || !keyOk(key, keyLength)) return QZ_E_INVALID;
    if (t->maxKeyLength && keyLength > t->maxKeyLength) return QZ_E_INVALID;
    uint64_t hash = hashBytes(key, keyLength);
    qzext::Guard g(lockOf(t));
    if (lookup(t, key, keyLength, hash, nullptr)) return QZEAA_E_EXISTS;
    if (t->maxEntries > 0 && t->count >= uint64_t(t->maxEntries)) return QZ_E_NOMEM;
    // This bound keeps the size sum in the allocation below from wrapping round.
    if (keyLength > (uint64_t(1) << 48)) return QZ_E_NOMEM;
    auto *e = static_cast<Entry *>(t->pool->qzmAlloc(t->pool, sizeof(Entry) + t->valueRoom + keyLength, 0));
    if (!e) return QZ_E_NOMEM;
    e->hash = hash;
    e->keyLength = keyLength;
    memcpy(valueOf(e), value, t->valueSize);
    if (keyLength) memcpy(keyOf(t, e), key, keyLength);
    Entry **head = &t->buckets[hash & (t->bucketCount - 1)];
    e->next = *head;
    *head = e;
    ++t->count;
    uint64_t limit;
    // With the defaults of 8 buckets and load factor 2, the 17th entry triggers growth. The new
    // entry is already linked and moves with the others, and if growth fails the add still stands.
    if (!__builtin_mul_overflow(t->bucketCount, uint64_t(t->loadFactor), &limit) && t->count > limit) grow(t);
    return QZ_OK;
}

QZStatus tRemove(QZEaaHash *h, const void *key, uint64_t keyLength, void *valueOut) {
    Table *t = reinterpret_cast<Table *>(h);
    if (!t || !keyOk(key, keyLength)) return QZ_E_INVALID;
    uint64_t hash = hashBytes(key, keyLength);
    qzext::Guard g(lockOf(t));
    Entry **link = nullptr;
    Entry *e = lookup(t, key, keyLength, hash, &link);
    if (!e) return QZ_E_NOT_FOUND;
    *link = e->next;
    // An iterator about to return this entry moves on to its successor in the same chain.
    for (qzext::Link *l = t->iters.next; l != &t->iters; l = l->next) {
        Iter *it = iterOfTableLink(l);
        // If the successor is null, iNext goes on with it->bucket, which already names the bucket
        // after this one.
        if (it->next == e) it->next = e->next;
    }
    if (valueOut) memcpy(valueOut, valueOf(e), t->valueSize);
    t->pool->qzmRelease(t->pool, e);
    --t->count;
    return QZ_OK;
}

uint64_t tCount(QZEaaHash *h) {
    Table *t = reinterpret_cast<Table *>(h);
    if (!t) return 0;
    qzext::Guard g(lockOf(t));
    return t->count;
}

// Frees the table; the caller holds the record's mutex and has unlinked it.
void freeTable(Table *t) {
    // Iterators outlive their table: they stay in the record's list with a null table, and iNext
    // and iReset report QZ_E_NOT_AVAILABLE until they are destroyed.
    while (!qzext::listEmpty(&t->iters)) {
        Iter *it = iterOfTableLink(t->iters.next);
        qzext::listRemove(&it->tableLink);
        it->table = nullptr;
        it->next = nullptr;
    }
    t->pub.qzeaaFind = nullptr;
    if (t->locked) t->mutex.destroy();
    // Copied out because t lies in this pool and is gone before the last use of the pointer ends.
    QZPool *pool = t->pool;
    if (t->ownPool) {
        pool->qzmPoolDestroy(pool);  // entries, buckets and the record with it
        return;
    }
    for (uint64_t b = 0; b < t->bucketCount; ++b) {
        Entry *e = t->buckets[b];
        while (e) {
            Entry *next = e->next;
            pool->qzmRelease(pool, e);
            e = next;
        }
    }
    pool->qzmRelease(pool, t->buckets);
    pool->qzmRelease(pool, t);
}

QZStatus tDestroy(QZEaaHash *h) {
    Table *t = reinterpret_cast<Table *>(h);
    if (!t) return QZ_E_INVALID;
    Ext *ext = t->ext;
    qzext::Guard g(&ext->mutex);
    qzext::listRemove(&t->link);
    freeTable(t);
    return QZ_OK;
}

// ---- iterators -------------------------------------------------------------------

QZStatus iNext(QZEaaIter *p, const void **key, uint64_t *keyLength, void **value) {
    Iter *it = reinterpret_cast<Iter *>(p);
    if (!it) return QZ_E_INVALID;
    Table *t = it->table;
    if (!t) return QZ_E_NOT_AVAILABLE;
    qzext::Guard g(lockOf(t));
    // After growth the bucket index and chain order no longer match what was visited, so the walk
    // stops; iReset starts it anew.
    if (it->resizes != t->resizes) return QZ_E_NOT_AVAILABLE;
    while (!it->next && it->bucket < t->bucketCount) it->next = t->buckets[it->bucket++];
    Entry *e = it->next;
    if (!e) return QZ_E_NOT_FOUND;
    // Stepping ahead before returning lets the caller remove the entry just received without
    // breaking the walk.
    it->next = e->next;
    if (key) *key = keyOf(t, e);
    if (keyLength) *keyLength = e->keyLength;
    if (value) *value = valueOf(e);
    return QZ_OK;
}

QZStatus iReset(QZEaaIter *p) {
    Iter *it = reinterpret_cast<Iter *>(p);
    if (!it) return QZ_E_INVALID;
    Table *t = it->table;
    if (!t) return QZ_E_NOT_AVAILABLE;
    qzext::Guard g(lockOf(t));
    it->bucket = 0;
    it->next = nullptr;
    it->resizes = t->resizes;
    return QZ_OK;
}

// The caller holds the record's mutex. When the table is gone, freeTable has already unlinked
// tableLink, so just the record's list is touched.
void freeIter(Ext *ext, Iter *it) {
    qzext::listRemove(&it->link);
    if (it->table) {
        qzext::Guard g(lockOf(it->table));
        qzext::listRemove(&it->tableLink);
    }
    it->pub.qzeaiNext = nullptr;
    ext->pool->qzmRelease(ext->pool, it);
}

QZStatus iDestroy(QZEaaIter *p) {
    Iter *it = reinterpret_cast<Iter *>(p);
    if (!it) return QZ_E_INVALID;
    Ext *ext = it->ext;
    qzext::Guard g(&ext->mutex);
    freeIter(ext, it);
    return QZ_OK;
}

// ---- the record ----------------------------------------------------------------------

QZEaaHash *create(QZExtEaa *fp, const QZEaaParms *parms, QZJnl *jnl, const QZChar *name) {
    Ext *ext = reinterpret_cast<Ext *>(fp);
    if (!ext) return nullptr;
    QZEaaParms p{};
    if (parms) p = *parms;
    bool unlocked = (p.options & QZEAA_OPT_UNLOCKED) != 0;
    QZPool *pool = p.pool;
    bool ownPool = pool == nullptr;
    if (ownPool) {
        pool = qzext::makePool(ext->pub.head.handle, jnl, name ? name : U"qzeaa Hash",
                               unlocked ? kPoolUnserialised : 0);
        if (!pool) return nullptr;
    }
    uint64_t buckets = p.initialBuckets ? p.initialBuckets : kDefaultBuckets;
    // Rounded up to a power of two so that the mask in lookup works: 100 buckets become 128.
    uint64_t n = 1;
    while (n < buckets && n < kMaxBuckets) n <<= 1;
    auto *t = qzext::allocZero<Table>(pool);
    Entry **array = t ? static_cast<Entry **>(pool->qzmAlloc(pool, n * sizeof(Entry *), QZ_ALLOC_ZERO)) : nullptr;
    // A null array covers both failed allocations. Destroying an own pool takes the table with it;
    // in a caller's pool the table is released by itself.
    if (!array) {
        if (ownPool) {
            pool->qzmPoolDestroy(pool);
        } else if (t) {
            pool->qzmRelease(pool, t);
        }
        return nullptr;
    }
    t->pub.qzeaaDestroy = tDestroy;
    t->pub.qzeaaFind = tFind;
    t->pub.qzeaaAdd = tAdd;
    t->pub.qzeaaRemove = tRemove;
    t->pub.qzeaaCount = tCount;
    qzext::listInit(&t->iters);
    t->ext = ext;
    t->pool = pool;
    t->ownPool = ownPool;
    t->locked = !unlocked;
    if (t->locked) t->mutex.init();
    t->buckets = array;
    t->bucketCount = n;
    t->valueSize = p.valueSize ? p.valueSize : kDefaultValueSize;
    // Rounding up starts the key at a multiple of eight bytes after the value: 5 becomes 8, 12
    // becomes 16.
    t->valueRoom = (t->valueSize + 7u) & ~7u;
    t->maxKeyLength = p.maxKeyLength;
    t->loadFactor = p.loadFactor ? p.loadFactor : kDefaultLoadFactor;
    t->maxEntries = p.maxEntries;
    qzext::Guard g(&ext->mutex);
    qzext::listAdd(&ext->tables, &t->link);
    return &t->pub;
}

// Iterators come from the record's pool, not the table's, so their memory remains after the table
// is destroyed.
QZEaaIter *iterCreate(QZExtEaa *fp, QZEaaHash *h, QZJnl *, const QZChar *) {
    Ext *ext = reinterpret_cast<Ext *>(fp);
    Table *t = reinterpret_cast<Table *>(h);
    if (!ext || !t) return nullptr;
    auto *it = qzext::allocZero<Iter>(ext->pool);
    if (!it) return nullptr;
    it->pub.qzeaiDestroy = iDestroy;
    it->pub.qzeaiNext = iNext;
    it->pub.qzeaiReset = iReset;
    it->ext = ext;
    it->table = t;
    qzext::Guard g(&ext->mutex);
    qzext::listAdd(&ext->iters, &it->link);
    qzext::Guard tg(lockOf(t));
    qzext::listAdd(&t->iters, &it->tableLink);
    it->resizes = t->resizes;
    return &it->pub;
}

QZStatus destroyRecord(QZExtension *e) {
    Ext *ext = reinterpret_cast<Ext *>(e);
    if (!ext) return QZ_E_INVALID;
    {
        // Iterators go first because freeIter may lock their table. The inner block ends the guard
        // before the mutex is destroyed. Tables in a caller's pool are released into it, so that
        // pool must still exist.
        qzext::Guard g(&ext->mutex);
        while (!qzext::listEmpty(&ext->iters)) freeIter(ext, iterOfLink(ext->iters.next));
        while (!qzext::listEmpty(&ext->tables)) {
            Table *t = tableOfLink(ext->tables.next);
            qzext::listRemove(&t->link);
            freeTable(t);
        }
    }
    ext->mutex.destroy();
    qzext::endRecord(ext);
    return QZ_OK;
}

}  // namespace

QZEXT_ENTRY QZExtension *qzeaa(QZHandle *h, QZJnl *jnl) {
    Ext *ext = qzext::newRecord<Ext>(h, jnl, U"qzeaa Pool", "qzeaa", destroyRecord);
    if (!ext) return nullptr;
    ext->pub.qzeaaCreate = create;
    ext->pub.qzeaiCreate = iterCreate;
    // The mutex and both lists must be ready before the record is returned, as create and
    // iterCreate use them at once.
    ext->mutex.init();
    qzext::listInit(&ext->tables);
    qzext::listInit(&ext->iters);
    return &ext->pub.head;
}
