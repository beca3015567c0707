// The native packages hash and hiter: a map from number or text keys to
// number, text or null values, and an iterator that walks it by key in
// either direction and stays sound when the map changes underneath.
#include "native_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

namespace vx4n {
namespace {

// ---- values as the native functions pass them: plain data only ---------------

struct Val {
    enum K : uint8_t { Null, Int, Real, Str } k;
    int64_t i;
    double d;
    Text t;
};

Val nullVal() { return Val{Val::Null, 0, 0.0, Text{nullptr, 0, true, false}}; }

// ---- memory: the instance's pool ----------------------------------------------

void *poolTake(QZPool *pool, size_t bytes) {
    void *p = pool != nullptr ? pool->qzmAlloc(pool, bytes, 0) : std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void poolGive(QZPool *pool, void *p) noexcept {
    if (p == nullptr) return;
    if (pool != nullptr) pool->qzmRelease(pool, p);
    else std::free(p);
}

// Grows a block to `bytes`, keeping what it held; the block stays as it was
// when that fails.
void *poolGrow(QZPool *pool, void *p, size_t bytes) {
    void *n = pool != nullptr ? pool->qzmRealloc(pool, p, bytes, 0) : std::realloc(p, bytes);
    if (n == nullptr) throw std::bad_alloc();
    return n;
}

// What a hash holds comes from its instance's pool, so that it is counted
// with the rest of the program's memory (and under the host's ceiling); a
// refused allocation throws std::bad_alloc.
template <class T> struct PoolAlloc {
    using value_type = T;
    QZPool *pool = nullptr;
    explicit PoolAlloc(QZPool *p) noexcept : pool(p) {}
    template <class U> PoolAlloc(const PoolAlloc<U> &o) noexcept : pool(o.pool) {}
    T *allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(poolTake(pool, n * sizeof(T)));
    }
    void deallocate(T *p, size_t) noexcept { poolGive(pool, p); }
};
template <class T, class U> bool operator==(const PoolAlloc<T> &a, const PoolAlloc<U> &b) { return a.pool == b.pool; }
template <class T, class U> bool operator!=(const PoolAlloc<T> &a, const PoolAlloc<U> &b) { return !(a == b); }

// A growable array of plain values in pool memory.
template <class T> class PoolVec {
    static_assert(std::is_trivially_copyable<T>::value, "moved with realloc");

public:
    explicit PoolVec(QZPool *pool) : pool_(pool) {}
    ~PoolVec() { poolGive(pool_, p_); }
    PoolVec(const PoolVec &) = delete;
    PoolVec &operator=(const PoolVec &) = delete;
    T *data() { return p_; }
    const T *data() const { return p_; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    size_t size() const { return n_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return n_ == 0; }
    T *begin() { return p_; }
    T *end() { return p_ + n_; }
    void reserve(size_t cap) {
        if (cap <= cap_) return;
        if (cap > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        p_ = static_cast<T *>(poolGrow(pool_, p_, cap * sizeof(T)));
        cap_ = cap;
    }
    void push_back(const T &v) {
        if (n_ == cap_) reserve(cap_ < 8 ? 8 : cap_ * 2);
        p_[n_++] = v;
    }
    // One more element, its bytes as they were; the capacity must have room.
    T &append() { return p_[n_++]; }
    void resize(size_t n) {
        reserve(n);
        n_ = n;
    }
    void clear() { n_ = 0; }
    void release() {
        poolGive(pool_, p_);
        p_ = nullptr;
        n_ = cap_ = 0;
    }

private:
    QZPool *pool_;
    T *p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// ---- keys and stored values ----------------------------------------------------

// A key or a stored value in 16 bytes: a number, or a text's characters
// (owned by the map once stored, borrowed in a key looked up).
struct Cell {
    union {
        int64_t i;
        double d;
        const char32_t *s;
    };
    uint32_t n;     // characters of a text
    Val::K k;       // a key is Int, Real or Str
    bool removed;   // a key whose entry was removed, its text kept for ordering
};
static_assert(sizeof(Cell) == 16, "two cells make an entry of 32 bytes");

struct Entry {
    Cell key, value;
};

// A cell copied field by field: a cell just built in the caller's frame is
// read back as it was written, not as one 16-byte block the processor would
// have to piece together from the narrower stores.
inline void copyCell(Cell &to, const Cell &from) {
    to.i = from.i;  // the whole union
    to.n = from.n;
    to.k = from.k;
    to.removed = from.removed;
}

int compareNumbers(const Cell &a, const Cell &b) {
    if (a.k == Val::Int && b.k == Val::Int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.k == Val::Real && b.k == Val::Real) return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    // long double holds every int64 and every double exactly.
    long double x = a.k == Val::Int ? static_cast<long double>(a.i) : a.d;
    long double y = b.k == Val::Int ? static_cast<long double>(b.i) : b.d;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Numbers first by value, then texts by code point.
bool keyLess(const Cell &a, const Cell &b) {
    const bool at = a.k == Val::Str, bt = b.k == Val::Str;
    if (at != bt) return !at;
    if (!at) return compareNumbers(a, b) < 0;
    const uint32_t n = std::min(a.n, b.n);
    for (uint32_t x = 0; x < n; ++x)
        if (a.s[x] != b.s[x]) return a.s[x] < b.s[x];
    return a.n < b.n;
}

// Number keys are normalised (integral values are Int), so equal keys have
// equal kinds and bits.
bool keyEqual(const Cell &a, const Cell &b) {
    if (a.k != b.k) return false;
    if (a.k == Val::Int) return a.i == b.i;
    if (a.k == Val::Real) return a.d == b.d;
    return a.n == b.n && (a.n == 0 || std::memcmp(a.s, b.s, a.n * sizeof(char32_t)) == 0);
}

uint64_t keyHash(const Cell &c) {
    uint64_t h;
    if (c.k == Val::Int) {
        h = static_cast<uint64_t>(c.i) >> 4;  // a run of 16 integers shares one (see home)
    } else if (c.k == Val::Real) {
        std::memcpy(&h, &c.d, sizeof h);
    } else {
        h = 0xcbf29ce484222325ull;  // FNV-1a over the code points
        for (uint32_t x = 0; x < c.n; ++x) h = (h ^ static_cast<uint32_t>(c.s[x])) * 0x100000001b3ull;
    }
    // Fibonacci hashing: the index takes the top bits, which every bit of
    // the key moves (multiples of a power of two spread too).
    return h * 0x9E3779B97F4A7C15ull;
}

// The map: entries in the order they were put, found through an open
// addressing index, and walked by key through an order built only when an
// iterator steps. A put is one probe and one append; removed entries stay
// (marked) until they are half the array, then the array is compacted.
//
// The order is two sorted lists of entry numbers, a main one and a small
// recent one; entries put since the last step are sorted into the recent
// list, which is merged into the main one once it outgrows a few times the
// square root of the map: a loop that puts while it walks pays about that
// per step, not the whole map. The keys of the dense part (see inDense)
// are no entries: a walk merges them in by value.
class Table {
public:
    explicit Table(QZPool *pool) : pool_(pool), entries_(pool), slots_(pool), dense_(pool), order_(pool), recent_(pool), tmp_(pool) {}
    ~Table() { freeTexts(); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    size_t size() const { return live_; }

    // The key's entry; a key of the dense part answers a view of its value
    // with the key, valid until the next call on the map.
    const Entry *find(const Cell &key) const {
        if (inDense(key)) return denseAt(key.i) == nullptr ? nullptr : denseView(key.i);
        if (slots_.empty()) return nullptr;
        const uint32_t s = slots_[probe(key, keyHash(key))];
        return s >= kFirstEntry ? &entries_[s - kFirstEntry] : nullptr;
    }

    // The value of an integer key in the dense part, or NULL (the key may
    // still be in the hashed index).
    const Cell *findDense(int64_t k) const {
        if (k < 1 || static_cast<uint64_t>(k) > dense_.size()) return nullptr;
        const Cell &c = dense_[static_cast<size_t>(k - 1)];
        return c.removed ? nullptr : &c;
    }

    // Stores a number or null value (not removed) under an integer key of
    // the dense part when that frees no text; false when putCell must. A
    // counter's next key extends the written cells by one.
    bool putDense(int64_t k, const Cell &value) {
        if (k < 1) return false;
        const uint64_t at = static_cast<uint64_t>(k - 1);
        Cell *c;
        if (at < dense_.size()) {
            c = &dense_[at];
            if (!c->removed) {
                if (c->k == Val::Str) return false;
                copyCell(*c, value);
                return true;
            }
        } else if (at == dense_.size() && at < denseEnd_) {
            c = &dense_.append();  // within the capacity reserved for the dense part
        } else {
            return false;
        }
        copyCell(*c, value);
        ++counts_[k == 1 ? 0 : 64 - __builtin_clzll(static_cast<uint64_t>(k - 1))];
        ++live_;
        return true;
    }

    // Stores the value under the key; throws std::bad_alloc, the map as it was.
    void put(const Cell &key, const Val &v) { putCell(key, cellOf(v)); }

    // The same with the value as a cell (its text borrowed, copied here).
    void putCell(const Cell &key, Cell value) {
        value.removed = false;
        if (inDense(key)) {
            putInDense(key, value);
            return;
        }
        uint32_t *slot = slotOf(key);
        if (*slot >= kFirstEntry) {
            Entry &e = entries_[*slot - kFirstEntry];
            if (value.k == Val::Str) value.s = copyText(value.s, value.n);
            dropText(e.value);
            e.value = value;
            return;
        }
        // A new key: make room first, so that a refusal leaves nothing half
        // done. The index may be rebuilt meanwhile, and the key's place with
        // it, which may now be the dense part.
        const uint64_t rebuilds = rebuilds_;
        if ((used_ + 1) * 2 > slots_.size()) rehash(&key);
        if (inDense(key)) {
            putInDense(key, value);
            return;
        }
        if (entries_.size() == entries_.capacity()) makeRoom();
        Entry e{key, value};
        e.key.removed = false;
        if (key.k == Val::Str) e.key.s = copyText(key.s, key.n);
        if (value.k == Val::Str) {
            try {
                e.value.s = copyText(value.s, value.n);
            } catch (...) {
                dropText(e.key);
                throw;
            }
        }
        if (rebuilds != rebuilds_) slot = slotOf(key);
        counted(key, 1);
        if (*slot == kEmpty) ++used_;
        *slot = static_cast<uint32_t>(entries_.size()) + kFirstEntry;
        entries_.push_back(e);
        ++live_;
    }

    bool remove(const Cell &key) {
        if (inDense(key)) {
            Cell *c = denseAt(key.i);
            if (c == nullptr) return false;
            dropText(*c);
            *c = absent();
            counted(key, -1);
            --live_;
            return true;
        }
        if (slots_.empty()) return false;
        uint32_t &slot = *slotOf(key);
        if (slot < kFirstEntry) return false;
        Entry &e = entries_[slot - kFirstEntry];
        dropText(e.value);
        e.value.k = Val::Null;
        counted(e.key, -1);
        e.key.removed = true;  // its text stays: the order still compares it
        slot = kRemoved;
        --live_;
        ++dead_;
        return true;
    }

    // Empty, keeping the memory of its arrays for the keys to come.
    void empty() noexcept {
        freeTexts();
        entries_.clear();
        slots_.clear();
        dense_.clear();
        denseEnd_ = 0;
        order_.clear();
        recent_.clear();
        tmp_.clear();
        resetCounts();
    }

    // The counts of an empty map.
    void resetCounts() noexcept {
        live_ = dead_ = used_ = covered_ = 0;
        std::fill(counts_, counts_ + kDenseBits + 1, size_t{0});
    }

    // Bytes of the arrays' memory.
    size_t heldBytes() const {
        return entries_.capacity() * sizeof(Entry) + dense_.capacity() * sizeof(Cell) +
               (slots_.capacity() + order_.capacity() + recent_.capacity() + tmp_.capacity()) * sizeof(uint32_t);
    }

    void clear() {
        freeTexts();
        entries_.release();
        slots_.release();
        dense_.release();
        denseEnd_ = 0;
        order_.release();
        recent_.release();
        tmp_.release();
        resetCounts();
    }

    // The first or last entry by key, or the first after or last before a key.
    // The order is brought up to date first (std::bad_alloc when it cannot be).
    // The dense part's keys are merged in by value; one of them is answered
    // as a view, valid until the next call on the map.
    const Entry *first() {
        sync();
        return pick(pick(edge(order_, true), edge(recent_, true), true), denseFrom(0), true);
    }
    const Entry *last() {
        sync();
        return pick(pick(edge(order_, false), edge(recent_, false), false), denseBelow(dense_.size()), false);
    }
    const Entry *after(const Cell &k) {
        sync();
        return pick(pick(next(order_, k), next(recent_, k), true), denseFrom(denseAbove(k)), true);
    }
    const Entry *before(const Cell &k) {
        sync();
        return pick(pick(prev(order_, k), prev(recent_, k), false), denseBelow(denseUnder(k)), false);
    }

private:
    static constexpr uint32_t kEmpty = 0, kRemoved = 1, kFirstEntry = 2;  // slot values: entry + 2
    static constexpr unsigned kDenseBits = 30;  // the dense part holds at most keys 1 to 2^30

    // Integer keys 1 to n, when more than half of them are present, keep
    // their values in the dense part, found by the key's value: no entry,
    // no hashing, 16 bytes a key. The entries and the hashed index keep
    // only the rest.
    bool inDense(const Cell &key) const {
        return key.k == Val::Int && key.i >= 1 && static_cast<uint64_t>(key.i) <= denseEnd_;
    }
    // The cell of a key in the dense part's range when it is present, or NULL.
    Cell *denseAt(int64_t k) {
        const size_t at = static_cast<size_t>(k - 1);
        return at < dense_.size() && !dense_[at].removed ? &dense_[at] : nullptr;
    }
    const Cell *denseAt(int64_t k) const { return const_cast<Table *>(this)->denseAt(k); }
    // The cell of key k of the dense part's range, the cells before it
    // written (absent) first; the capacity is reserved.
    Cell &denseCell(int64_t k) {
        const size_t at = static_cast<size_t>(k - 1);
        if (at >= dense_.size()) {
            const size_t old = dense_.size();
            dense_.resize(at + 1);
            std::fill(dense_.begin() + old, dense_.end(), absent());
        }
        return dense_[at];
    }

    // A dense cell of no key.
    static Cell absent() {
        Cell c{};
        c.k = Val::Null;
        c.removed = true;
        return c;
    }

    const Entry *denseView(int64_t k) const {
        view_.key = Cell{};
        view_.key.k = Val::Int;
        view_.key.i = k;
        view_.value = dense_[static_cast<size_t>(k - 1)];
        return &view_;
    }

    // Stores the value (its text borrowed, copied here) under a key of the
    // dense part; throws std::bad_alloc, the map as it was.
    void putInDense(const Cell &key, Cell value) {
        if (value.k == Val::Str) value.s = copyText(value.s, value.n);
        Cell &c = denseCell(key.i);
        if (c.removed) {
            counted(key, 1);
            ++live_;
        } else {
            dropText(c);
        }
        c = value;
    }

    // The view of the first key of the dense part at index x or above, and
    // of the last below index x; NULL when there is none.
    const Entry *denseFrom(size_t x) const {
        for (; x < dense_.size(); ++x)
            if (!dense_[x].removed) return denseView(static_cast<int64_t>(x) + 1);
        return nullptr;
    }
    const Entry *denseBelow(size_t x) const {
        for (x = std::min(x, dense_.size()); x > 0; --x)
            if (!dense_[x - 1].removed) return denseView(static_cast<int64_t>(x));
        return nullptr;
    }
    // How many keys 1, 2, ... of the dense part's range are at most k, and
    // how many are below it (texts follow every number).
    size_t denseAbove(const Cell &k) const {
        const double top = static_cast<double>(dense_.size());
        if (k.k == Val::Str) return dense_.size();
        if (k.k == Val::Int) return k.i < 1 ? 0 : std::min(static_cast<uint64_t>(k.i), uint64_t{dense_.size()});
        return k.d < 1 ? 0 : k.d >= top ? dense_.size() : static_cast<size_t>(std::floor(k.d));
    }
    size_t denseUnder(const Cell &k) const {
        const double top = static_cast<double>(dense_.size());
        if (k.k == Val::Str) return dense_.size();
        if (k.k == Val::Int) return k.i <= 1 ? 0 : std::min(static_cast<uint64_t>(k.i - 1), uint64_t{dense_.size()});
        return k.d <= 1 ? 0 : k.d > top ? dense_.size() : static_cast<size_t>(std::ceil(k.d)) - 1;
    }

    // The slot in the hashed index that holds a key outside the dense part
    // or would; the index must have slots.
    uint32_t *slotOf(const Cell &key) {
        if (slots_.empty()) return &noSlot_;
        return &slots_[probe(key, keyHash(key))];
    }

    // Where a key's probe starts: consecutive integers in neighbouring slots
    // (a counter's keys share cache lines, as in an array), each run of 16
    // placed by the hash of the rest.
    size_t home(const Cell &key, uint64_t h) const {
        size_t at = static_cast<size_t>(h >> shift_);
        if (key.k == Val::Int) at += static_cast<size_t>(key.i & 15);
        return at & (slots_.size() - 1);
    }

    // The slot of the key, or the slot where it would go.
    size_t probe(const Cell &key, uint64_t h) const {
        const size_t mask = slots_.size() - 1;
        size_t at = home(key, h), free = SIZE_MAX;
        for (;; at = (at + 1) & mask) {
            const uint32_t s = slots_[at];
            if (s == kEmpty) return free != SIZE_MAX ? free : at;
            if (s == kRemoved) {
                if (free == SIZE_MAX) free = at;
            } else if (keyEqual(entries_[s - kFirstEntry].key, key)) {
                return at;
            }
        }
    }

    static Cell cellOf(const Val &v) {
        Cell c{};
        c.k = v.k;
        if (v.k == Val::Int) c.i = v.i;
        else if (v.k == Val::Real) c.d = v.d;
        else if (v.k == Val::Str && v.t.null) c.k = Val::Null;
        else if (v.k == Val::Str) {
            if (v.t.n > UINT32_MAX) throw std::bad_alloc();
            c.s = reinterpret_cast<const char32_t *>(v.t.p);
            c.n = static_cast<uint32_t>(v.t.n);
        }
        return c;
    }

    const char32_t *copyText(const char32_t *p, uint32_t n) {
        if (n == 0) return nullptr;
        auto *q = static_cast<char32_t *>(poolTake(pool_, n * sizeof(char32_t)));
        std::memcpy(q, p, n * sizeof(char32_t));
        ++texts_;
        return q;
    }
    void dropText(Cell &c) noexcept {
        if (c.k == Val::Str && c.s != nullptr) {
            poolGive(pool_, const_cast<char32_t *>(c.s));
            --texts_;
        }
        c.s = nullptr;
        c.n = 0;
    }
    // Every text's memory given back (a map of numbers has none to look for).
    void freeTexts() noexcept {
        if (texts_ == 0) return;
        for (Entry &e : entries_) {
            dropText(e.key);
            dropText(e.value);
        }
        for (Cell &c : dense_) dropText(c);
    }

    // The index rebuilt from the live entries (and a key about to be put):
    // the dense part sized to the largest power of two n such that more than
    // half of the keys 1 to n are present, the hashed index to at least
    // four slots a remaining key. Both are grown before either changes, so
    // a refusal leaves the index as it was.
    void rehash(const Cell *adding = nullptr) {
        size_t counts[kDenseBits + 1];
        std::copy(counts_, counts_ + kDenseBits + 1, counts);
        if (adding != nullptr && bucketOf(*adding) >= 0) ++counts[bucketOf(*adding)];
        size_t dense = 0, below = 0, inside = 0;
        for (unsigned b = 0; b <= kDenseBits; ++b) {
            below += counts[b];
            if (below * 2 > (size_t{1} << b)) dense = size_t{1} << b, inside = below;
        }
        const size_t rest = live_ + (adding != nullptr ? 1 : 0) - inside;
        size_t size = 16;
        while ((rest + 1) * 4 > size) size *= 2;
        dense_.reserve(dense);
        slots_.reserve(size);
        if (dense < denseEnd_) {
            // The keys past the new end of the dense part become entries.
            size_t moving = 0;
            for (size_t x = dense; x < dense_.size(); ++x) moving += dense_[x].removed ? 0 : 1;
            if (entries_.size() + moving >= UINT32_MAX / 2) throw std::bad_alloc();
            entries_.reserve(entries_.size() + moving);
            rebuild(dense, size);
            return;
        }
        // The dense part keeps what it holds: only the keys of the hashed
        // index are placed again, some of them now in the dense part.
        tmp_.reserve(used_);
        ++rebuilds_;
        tmp_.clear();
        for (uint32_t s : slots_)
            if (s >= kFirstEntry) tmp_.push_back(s);
        denseEnd_ = dense;  // its cells are written as keys come
        resetSlots(size);
        for (uint32_t entry : tmp_) place(entry);
        tmp_.clear();
    }

    // The integer keys 1 to 2^kDenseBits fall in buckets (2^(b-1), 2^b],
    // counted as they come and go so that a rehash need not count them.
    static int bucketOf(const Cell &k) {
        if (k.k != Val::Int || k.i < 1 || k.i > (int64_t{1} << kDenseBits)) return -1;
        const uint64_t i = static_cast<uint64_t>(k.i);
        return i == 1 ? 0 : 64 - __builtin_clzll(i - 1);
    }
    void counted(const Cell &k, int by) {
        const int b = bucketOf(k);
        if (b >= 0) counts_[b] += static_cast<size_t>(by);
    }

    void resetSlots(size_t size) {
        slots_.resize(size);
        std::fill(slots_.begin(), slots_.end(), kEmpty);
        shift_ = 64;
        for (size_t s = size; s > 1; s >>= 1) --shift_;
        used_ = 0;
    }

    // An entry (number + kFirstEntry) of a live key put in the hashed index,
    // which has room, or moved to the dense part, leaving a removed entry.
    void place(uint32_t entry) {
        Entry &e = entries_[entry - kFirstEntry];
        const Cell &k = e.key;
        if (inDense(k)) {
            denseCell(k.i) = e.value;  // its text too
            e.value = Cell{};
            e.value.k = Val::Null;
            e.key.removed = true;
            ++dead_;
            return;
        }
        const size_t mask = slots_.size() - 1;
        size_t at = home(k, keyHash(k));
        while (slots_[at] != kEmpty) at = (at + 1) & mask;
        slots_[at] = entry;
        ++used_;
    }

    // The index refilled at the given sizes, within the capacity reserved;
    // the keys past a shorter dense part are appended as entries.
    void rebuild(size_t dense, size_t size) {
        ++rebuilds_;
        for (size_t x = dense; x < dense_.size(); ++x) {
            if (dense_[x].removed) continue;
            Entry &e = entries_.append();
            e.key = Cell{};
            e.key.k = Val::Int;
            e.key.i = static_cast<int64_t>(x) + 1;
            e.value = dense_[x];
        }
        dense_.resize(std::min(dense, dense_.size()));
        denseEnd_ = dense;
        resetSlots(size);
        if (size == 0) return;  // nothing was put since the map was emptied
        for (size_t x = 0; x < entries_.size(); ++x)
            if (!entries_[x].key.removed) place(static_cast<uint32_t>(x) + kFirstEntry);
    }

    // A full entry array: compacted when half of it is removed entries,
    // otherwise doubled.
    void makeRoom() {
        if (dead_ > 0 && dead_ * 2 >= entries_.size()) compact();
        else if (entries_.size() >= UINT32_MAX / 2) throw std::bad_alloc();
        else entries_.reserve(entries_.capacity() < 8 ? 8 : entries_.capacity() * 2);
    }

    // Drops removed entries, keeping the order of the rest, and renumbers
    // the index and the lists of the order.
    void compact() {
        tmp_.resize(entries_.size());
        uint32_t kept = 0, coveredKept = 0;
        for (size_t x = 0; x < entries_.size(); ++x) {
            if (entries_[x].key.removed) {
                dropText(entries_[x].key);
                tmp_[x] = UINT32_MAX;
                continue;
            }
            tmp_[x] = kept;
            entries_[kept++] = entries_[x];
            if (x < covered_) coveredKept = kept;
        }
        for (PoolVec<uint32_t> *list : {&order_, &recent_}) {
            size_t w = 0;
            for (uint32_t x : *list)
                if (tmp_[x] != UINT32_MAX) (*list)[w++] = tmp_[x];
            list->resize(w);
        }
        covered_ = coveredKept;
        entries_.resize(kept);
        dead_ = 0;
        tmp_.clear();
        rebuild(denseEnd_, slots_.size());  // what was indexed fits as it did
    }

    bool entryLess(uint32_t a, uint32_t b) const { return keyLess(entries_[a].key, entries_[b].key); }

    // Merges the sorted list src into the sorted list dst, from the back.
    void mergeInto(PoolVec<uint32_t> &dst, const PoolVec<uint32_t> &src) {
        size_t a = dst.size(), b = src.size();
        dst.resize(a + b);
        for (size_t w = a + b; b > 0;) {
            if (a > 0 && entryLess(src[b - 1], dst[a - 1])) dst[--w] = dst[--a];
            else dst[--w] = src[--b];
        }
    }

    // Brings the order up to the entries: removed ones dropped when they
    // outnumber the live, new ones sorted into the recent list.
    void sync() {
        if (dead_ > 32 && dead_ > live_) compact();
        if (covered_ == entries_.size()) return;
        tmp_.clear();
        for (size_t x = covered_; x < entries_.size(); ++x)
            if (!entries_[x].key.removed) tmp_.push_back(static_cast<uint32_t>(x));
        std::sort(tmp_.begin(), tmp_.end(), [this](uint32_t a, uint32_t b) { return entryLess(a, b); });
        mergeInto(recent_, tmp_);
        covered_ = entries_.size();
        tmp_.clear();
        const double limit = 64 + 4 * std::sqrt(static_cast<double>(order_.size()));
        if (static_cast<double>(recent_.size()) > limit) {
            mergeInto(order_, recent_);
            recent_.clear();
        }
    }

    const Entry *live(const PoolVec<uint32_t> &list, size_t at) const {
        return at < list.size() && !entries_[list[at]].key.removed ? &entries_[list[at]] : nullptr;
    }
    const Entry *edge(const PoolVec<uint32_t> &list, bool front) const {
        if (front) {
            for (size_t at = 0; at < list.size(); ++at)
                if (const Entry *e = live(list, at)) return e;
        } else {
            for (size_t at = list.size(); at > 0; --at)
                if (const Entry *e = live(list, at - 1)) return e;
        }
        return nullptr;
    }
    const Entry *next(const PoolVec<uint32_t> &list, const Cell &k) const {
        const uint32_t *p = std::upper_bound(list.data(), list.data() + list.size(), k,
                                             [this](const Cell &c, uint32_t x) { return keyLess(c, entries_[x].key); });
        for (size_t at = static_cast<size_t>(p - list.data()); at < list.size(); ++at)
            if (const Entry *e = live(list, at)) return e;
        return nullptr;
    }
    const Entry *prev(const PoolVec<uint32_t> &list, const Cell &k) const {
        const uint32_t *p = std::lower_bound(list.data(), list.data() + list.size(), k,
                                             [this](uint32_t x, const Cell &c) { return keyLess(entries_[x].key, c); });
        for (size_t at = static_cast<size_t>(p - list.data()); at > 0; --at)
            if (const Entry *e = live(list, at - 1)) return e;
        return nullptr;
    }
    static const Entry *pick(const Entry *a, const Entry *b, bool smaller) {
        if (a == nullptr) return b;
        if (b == nullptr) return a;
        return keyLess(a->key, b->key) == smaller ? a : b;
    }

    QZPool *pool_;
    PoolVec<Entry> entries_;    // in the order they were put
    PoolVec<uint32_t> slots_;   // the hashed index: kEmpty, kRemoved or entry + kFirstEntry
    PoolVec<Cell> dense_;       // the dense part: key k's value at k - 1, removed when absent;
                                // written up to the highest key put, keys past it absent
    size_t denseEnd_ = 0;       // the dense part holds keys 1 to denseEnd_ (capacity reserved)
    PoolVec<uint32_t> order_;   // entries [0, covered_) by key, with the recent list
    PoolVec<uint32_t> recent_;
    PoolVec<uint32_t> tmp_;     // scratch of sync and compact
    size_t live_ = 0, dead_ = 0;
    size_t used_ = 0;           // slots not empty
    mutable Entry view_{};      // what find and the walk answer for a key of the dense part
    size_t texts_ = 0;          // texts of keys and values the map holds
    size_t counts_[kDenseBits + 1] = {};  // live integer keys by bucketOf
    uint32_t noSlot_ = kEmpty;  // what slotOf answers before the hashed index has slots
    size_t covered_ = 0;
    uint64_t rebuilds_ = 0;     // rehashes so far: a probe's slot is stale after one
    unsigned shift_ = 64;
};

// The map, shared by its hash and the iterators built on it.
std::shared_ptr<Table> newMap(QZPool *p) { return std::allocate_shared<Table>(PoolAlloc<Table>(p), p); }

// The most memory a released hash keeps for the next one made on its table.
constexpr size_t kSpareBytes = size_t(32) << 20;

struct HashState : State {
    std::shared_ptr<Table> map;
    explicit HashState(QZPool *p) : State(kHash), map(newMap(p)) {}
    // Kept only when no iterator still walks the map.
    bool emptyForReuse() override {
        if (map.use_count() != 1 || map->heldBytes() > kSpareBytes) return false;
        map->empty();
        return true;
    }
};

// The key an iterator answered last, kept in its own memory.
struct LastKey {
    Cell c{};
    std::u32string text;
    void set(const Cell &k) {
        text.assign(k.k == Val::Str && k.n > 0 ? k.s : U"", k.k == Val::Str ? k.n : 0);
        c = k;
        if (k.k == Val::Str) c.s = text.data();
    }
};

struct IterState : State {
    enum Pos { None, At, AfterEnd, BeforeStart };
    std::shared_ptr<Table> map;  // NULL: built on no hash, always at its end
    Pos pos = None;
    LastKey last;
    IterState() : State(kHiter) {}
};

constexpr double kTwo63 = 9223372036854775808.0;

// A key as the map looks it up, its text borrowed: integral numbers within
// 64 bits are integers, so that 3 and 3.0 are one key. False for a null or
// missing key.
bool keyOf(const Val &v, Cell *out) {
    *out = Cell{};
    switch (v.k) {
    case Val::Null: return false;
    case Val::Int: out->k = Val::Int; out->i = v.i; return true;
    case Val::Real:
        if (std::isnan(v.d)) return false;
        if (std::trunc(v.d) == v.d && v.d >= -kTwo63 && v.d < kTwo63) {
            out->k = Val::Int;
            out->i = static_cast<int64_t>(v.d);
        } else {
            out->k = Val::Real;
            out->d = v.d;
        }
        return true;
    case Val::Str: {
        if (v.t.null) return false;
        uint64_t n = v.t.n;
        while (n > 0 && v.t.p[n - 1] == U' ') --n;  // trailing blanks do not count
        if (n > UINT32_MAX) return false;           // longer than any stored key
        out->k = Val::Str;
        out->s = reinterpret_cast<const char32_t *>(v.t.p);
        out->n = static_cast<uint32_t>(n);
        return true;
    }
    }
    return false;
}

// A borrowed view of a stored value or key: valid until the map changes.
Val viewOf(const Cell &c) {
    Val v = nullVal();
    v.k = c.k;
    if (c.k == Val::Int) v.i = c.i;
    else if (c.k == Val::Real) v.d = c.d;
    else if (c.k == Val::Str) v.t = Text{reinterpret_cast<QZChar *>(const_cast<char32_t *>(c.s)), c.n, false, false};
    return v;
}

// The map of the hash whose native function runs: two loads and a test on
// the path of every put and get.
__attribute__((always_inline)) inline Table *mapOf(void *gcb) {
    auto *s = static_cast<HashState *>(ownState(gcb, kHash));
    return s != nullptr ? s->map.get() : nullptr;
}

// ---- the operations (C++ inside; nothing here leaves by a long jump) ----------

void doPut(void *gcb, const Val *k, const Val *v) {
    Table *m = mapOf(gcb);
    Cell key;
    if (m == nullptr || !keyOf(*k, &key)) return;
    try {
        m->put(key, *v);
    } catch (...) {
        // Out of memory: the map holds what it held. The pool counted the
        // refusal, and the run time ends the call once the method returns.
    }
}

int32_t doGet(void *gcb, const Val *k, Val *out) {
    Table *m = mapOf(gcb);
    Cell key;
    if (m == nullptr || !keyOf(*k, &key)) return 1;
    const Entry *e = m->find(key);
    if (e == nullptr) return 1;
    *out = viewOf(e->value);
    return 0;
}

int32_t doRemove(void *gcb, const Val *k) {
    Table *m = mapOf(gcb);
    Cell key;
    if (m == nullptr || !keyOf(*k, &key)) return 1;
    return m->remove(key) ? 0 : 1;
}

void doNewHash(void *gcb) {
    try {
        State *spare = takeSpare(gcb, kHash);
        install(gcb, spare != nullptr ? spare : new HashState(poolOf(gcb)));
    } catch (...) {
        release(gcb);
    }
}

void doNewIter(void *gcb, QZEDSC_OBJ_EXEC *ref) {
    try {
        auto *it = new IterState();
        auto *hash = ref != nullptr ? static_cast<HashState *>(stateOf(ref->instance, kHash)) : nullptr;
        if (hash != nullptr) it->map = hash->map;
        install(gcb, it);
    } catch (...) {
        release(gcb);
    }
}

enum Step { kFirst, kNext, kLast, kPrev };

int32_t doStep(void *gcb, Step step, Val *key, Val *value) {
    auto *s = static_cast<IterState *>(ownState(gcb, kHiter));
    if (s == nullptr) return 1;
    if (s->map == nullptr || s->map->size() == 0) {
        s->pos = step == kFirst || step == kNext ? IterState::AfterEnd : IterState::BeforeStart;
        return 1;
    }
    Table &m = *s->map;
    const Entry *e = nullptr;
    try {
        // Where the step leads: from the ends, or from the key last answered.
        if (step == kFirst || (step == kNext && (s->pos == IterState::None || s->pos == IterState::BeforeStart))) {
            e = m.first();
        } else if (step == kLast || (step == kPrev && (s->pos == IterState::None || s->pos == IterState::AfterEnd))) {
            e = m.last();
        } else if (step == kNext) {
            if (s->pos == IterState::At) e = m.after(s->last.c);
        } else if (s->pos == IterState::At) {
            e = m.before(s->last.c);
        }
        if (e == nullptr) {
            s->pos = step == kNext ? IterState::AfterEnd : IterState::BeforeStart;
            return 1;
        }
        s->last.set(e->key);
    } catch (...) {
        return 1;  // out of memory: the iterator stays where it was
    }
    s->pos = IterState::At;
    *key = viewOf(e->key);
    *value = viewOf(e->value);
    return 0;
}

// ---- number keys: cells made straight from the arguments ------------------------

// An int or bigint key, or a number value, as the map stores it; a null
// value (indicator below 0) is a null cell.
Cell intCell(int64_t i) {
    Cell c{};
    c.k = Val::Int;
    c.i = i;
    return c;
}
Cell intValue(int64_t i, int8_t indicator) {
    Cell c = intCell(i);
    if (indicator < 0) c.k = Val::Null;
    return c;
}
Cell realValue(double d, int8_t indicator) {
    Cell c{};
    c.k = indicator < 0 ? Val::Null : Val::Real;
    c.d = d;
    return c;
}

void putNumberOutOfDense(Table *m, int64_t key, const Cell &value) {
    try {
        m->putCell(intCell(key), value);
    } catch (...) {
        // Out of memory: as in doPut.
    }
}

// Inline in each native function of number keys: a counter's put or get is
// a few loads and stores past the call.
__attribute__((always_inline)) inline void putNumber(void *gcb, int64_t key, const Cell &value) {
    Table *m = mapOf(gcb);
    if (m == nullptr || m->putDense(key, value)) return;
    putNumberOutOfDense(m, key, value);
}

__attribute__((always_inline)) inline const Cell *findNumber(void *gcb, int64_t key) {
    Table *m = mapOf(gcb);
    if (m == nullptr) return nullptr;
    if (const Cell *c = m->findDense(key)) return c;
    const Entry *e = m->find(intCell(key));
    return e != nullptr ? &e->value : nullptr;
}

// ---- conversions into the caller's variables ------------------------------------

// The number a text holds (blanks around it allowed), as an integer when it
// is one; false when it is no number.
bool parseNumber(const Text &t, Val *out) try {
    std::string a;
    for (uint64_t i = 0; i < t.n; ++i) {
        if (t.p[i] > 0x7F) return false;
        a.push_back(static_cast<char>(t.p[i]));
    }
    size_t b = a.find_first_not_of(' '), e = a.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    a = a.substr(b, e - b + 1);
    if (a[0] == '+') a.erase(0, 1);
    const char *first = a.data(), *last = a.data() + a.size();
    int64_t i = 0;
    auto ri = std::from_chars(first, last, i);
    if (ri.ec == std::errc() && ri.ptr == last) {
        *out = nullVal();
        out->k = Val::Int;
        out->i = i;
        return true;
    }
    double d = 0;
    auto rd = std::from_chars(first, last, d);
    if (rd.ec != std::errc() || rd.ptr != last) return false;
    *out = nullVal();
    out->k = Val::Real;
    out->d = d;
    return true;
} catch (...) {
    return false;  // out of memory: as if it were no number
}

// A value as an integer within [lo, hi]; false when it is null, no number,
// missing or out of range. Fractions are cut toward zero.
bool integerOf(const Val &v, int64_t lo, int64_t hi, int64_t *out) {
    Val n = v;
    if (v.k == Val::Str && (v.t.null || !parseNumber(v.t, &n))) return false;
    if (n.k == Val::Int) {
        if (n.i < lo || n.i > hi) return false;
        *out = n.i;
        return true;
    }
    if (n.k != Val::Real || std::isnan(n.d)) return false;
    double t = std::trunc(n.d);
    if (!(t >= static_cast<double>(lo) && t < -static_cast<double>(lo))) return false;
    int64_t r = static_cast<int64_t>(t);
    if (r < lo || r > hi) return false;
    *out = r;
    return true;
}

bool doubleOf(const Val &v, double *out) {
    Val n = v;
    if (v.k == Val::Str && (v.t.null || !parseNumber(v.t, &n))) return false;
    if (n.k == Val::Int) *out = static_cast<double>(n.i);
    else if (n.k == Val::Real) *out = n.d;
    else return false;
    return true;
}

void storeInt(int32_t *v, int8_t *vi, const Val &x) {
    int64_t r = 0;
    bool ok = integerOf(x, INT32_MIN, INT32_MAX, &r);
    if (v != nullptr) *v = ok ? static_cast<int32_t>(r) : 0;
    if (vi != nullptr) *vi = ok ? 0 : -1;
}

void storeBig(int64_t *v, int8_t *vi, const Val &x) {
    int64_t r = 0;
    bool ok = integerOf(x, INT64_MIN, INT64_MAX, &r);
    if (v != nullptr) *v = ok ? r : 0;
    if (vi != nullptr) *vi = ok ? 0 : -1;
}

void storeDouble(double *v, int8_t *vi, const Val &x) {
    double r = 0;
    bool ok = doubleOf(x, &r);
    if (v != nullptr) *v = ok ? r : 0;
    if (vi != nullptr) *vi = ok ? 0 : -1;
}

// A number's shortest exact text into buf (room for 40); its length.
uint64_t numberText(const Val &x, QZChar *buf) {
    char a[40];
    std::to_chars_result r{};
    if (x.k == Val::Int) r = std::to_chars(a, a + sizeof a, x.i);
    else if (std::isnan(x.d)) r = {a + 1, std::errc()}, a[0] = '.';
    else r = std::to_chars(a, a + sizeof a, x.d);
    uint64_t n = r.ec == std::errc() ? static_cast<uint64_t>(r.ptr - a) : 0;
    for (uint64_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(a[i]);
    return n;
}

// Plain frame: the string operations may leave by a long jump.
void storeText(_VX4String *v, const Val &x) {
    if (x.k == Val::Null || (x.k == Val::Str && x.t.null)) {
        writeNull(v);
        return;
    }
    if (x.k == Val::Str) {
        writeText(v, x.t.p, x.t.n);
        return;
    }
    QZChar buf[40];
    uint64_t n = numberText(x, buf);
    writeText(v, buf, n);
}

// A stored value into a number variable: an integer into an integer or a
// double, a double into a double, at once; anything else as the Val road does.
void storeIntCell(int32_t *v, int8_t *vi, const Cell &c) {
    if (c.k != Val::Int || c.i < INT32_MIN || c.i > INT32_MAX) return storeInt(v, vi, viewOf(c));
    if (v != nullptr) *v = static_cast<int32_t>(c.i);
    if (vi != nullptr) *vi = 0;
}
void storeBigCell(int64_t *v, int8_t *vi, const Cell &c) {
    if (c.k != Val::Int) return storeBig(v, vi, viewOf(c));
    if (v != nullptr) *v = c.i;
    if (vi != nullptr) *vi = 0;
}
void storeDoubleCell(double *v, int8_t *vi, const Cell &c) {
    if (c.k != Val::Int && c.k != Val::Real) return storeDouble(v, vi, viewOf(c));
    if (v != nullptr) *v = c.k == Val::Int ? static_cast<double>(c.i) : c.d;
    if (vi != nullptr) *vi = 0;
}
void storeTextCell(_VX4String *v, const Cell &c) { storeText(v, viewOf(c)); }

void freeVal(void *gcb, Val *v) {
    if (v->k == Val::Str) freeText(gcb, &v->t);
}

// ---- the native functions: one per combination of argument kinds --------------
// By-value arguments become Vals; in/out targets receive them.

#define VX4N_IN_I(n) int32_t n, int8_t *n##_i
#define VX4N_IN_J(n) int64_t n, int8_t *n##_i
#define VX4N_IN_F(n) double n, int8_t *n##_i
#define VX4N_IN_X(n) _VX4String *n
#define VX4N_LOAD_I(n, v) v = nullVal(); if (*n##_i >= 0) v.k = Val::Int, v.i = n
#define VX4N_LOAD_J(n, v) v = nullVal(); if (*n##_i >= 0) v.k = Val::Int, v.i = n
#define VX4N_LOAD_F(n, v) v = nullVal(); if (*n##_i >= 0) v.k = Val::Real, v.d = n
#define VX4N_LOAD_X(n, v) v = nullVal(); v.k = Val::Str; readText(gcb, n, &v.t)
#define VX4N_IO_I(n) int32_t *n, int8_t *n##_i
#define VX4N_IO_J(n) int64_t *n, int8_t *n##_i
#define VX4N_IO_F(n) double *n, int8_t *n##_i
#define VX4N_IO_X(n) _VX4String *n
#define VX4N_STORE_I(n, v) storeInt(n, n##_i, v)
#define VX4N_STORE_J(n, v) storeBig(n, n##_i, v)
#define VX4N_STORE_F(n, v) storeDouble(n, n##_i, v)
#define VX4N_STORE_X(n, v) storeText(n, v)

#define VX4N_CELL_I(n) intValue(n, *n##_i)
#define VX4N_CELL_J(n) intValue(n, *n##_i)
#define VX4N_CELL_F(n) realValue(n, *n##_i)
#define VX4N_STORE_CELL_I(n, c) storeIntCell(n, n##_i, c)
#define VX4N_STORE_CELL_J(n, c) storeBigCell(n, n##_i, c)
#define VX4N_STORE_CELL_F(n, c) storeDoubleCell(n, n##_i, c)
#define VX4N_STORE_CELL_X(n, c) storeTextCell(n, c)

#define VX4N_KV(M, K) M(K, I) M(K, J) M(K, F) M(K, X)
#define VX4N_ALL(M) VX4N_KV(M, I) VX4N_KV(M, J) VX4N_KV(M, F) VX4N_KV(M, X)
#define VX4N_KEYS(M) M(I) M(J) M(F) M(X)

#define VX4N_PUT(K, V)                                                          \
    void vx4n_hash_put_##K##V(void *gcb, VX4N_IN_##K(k), VX4N_IN_##V(v)) {      \
        Val kv, vv;                                                             \
        VX4N_LOAD_##K(k, kv);                                                   \
        VX4N_LOAD_##V(v, vv);                                                   \
        doPut(gcb, &kv, &vv);                                                   \
        freeVal(gcb, &kv);                                                      \
        freeVal(gcb, &vv);                                                      \
    }
// Integer keys with number values, the common case, go to the map as cells
// (a put of a null key does nothing, as keyOf has it).
#define VX4N_PUT_NUMBERS(K, V)                                             \
    void vx4n_hash_put_##K##V(void *gcb, VX4N_IN_##K(k), VX4N_IN_##V(v)) { \
        if (*k_i >= 0) putNumber(gcb, k, VX4N_CELL_##V(v));                 \
    }
#define VX4N_PUT_INTEGER_KEY(K) \
    VX4N_PUT_NUMBERS(K, I) VX4N_PUT_NUMBERS(K, J) VX4N_PUT_NUMBERS(K, F) VX4N_PUT(K, X)
VX4N_PUT_INTEGER_KEY(I)
VX4N_PUT_INTEGER_KEY(J)
VX4N_KV(VX4N_PUT, F)
VX4N_KV(VX4N_PUT, X)

#define VX4N_GET(K, V)                                                                     \
    int32_t vx4n_hash_get_##K##V(void *gcb, int8_t *ri, VX4N_IN_##K(k), VX4N_IO_##V(v)) { \
        Val kv, out = nullVal();                                                           \
        VX4N_LOAD_##K(k, kv);                                                              \
        int32_t r = doGet(gcb, &kv, &out);                                                 \
        freeVal(gcb, &kv);                                                                 \
        if (r == 0) VX4N_STORE_##V(v, out);                                                \
        *ri = 0;                                                                           \
        return r;                                                                          \
    }
// Integer keys look the map up by cell and store from the stored cell.
#define VX4N_GET_INTEGER_KEY(K, V)                                                         \
    int32_t vx4n_hash_get_##K##V(void *gcb, int8_t *ri, VX4N_IN_##K(k), VX4N_IO_##V(v)) { \
        const Cell *found = *k_i >= 0 ? findNumber(gcb, k) : nullptr;                       \
        if (found != nullptr) VX4N_STORE_CELL_##V(v, *found);                              \
        *ri = 0;                                                                           \
        return found != nullptr ? 0 : 1;                                                   \
    }
VX4N_KV(VX4N_GET_INTEGER_KEY, I)
VX4N_KV(VX4N_GET_INTEGER_KEY, J)
VX4N_KV(VX4N_GET, F)
VX4N_KV(VX4N_GET, X)

#define VX4N_CONTAINS(K)                                                          \
    int32_t vx4n_hash_contains_##K(void *gcb, int8_t *ri, VX4N_IN_##K(k)) {      \
        Val kv, out = nullVal();                                                  \
        VX4N_LOAD_##K(k, kv);                                                     \
        int32_t r = doGet(gcb, &kv, &out);                                        \
        freeVal(gcb, &kv);                                                        \
        *ri = 0;                                                                  \
        return r == 0 ? 1 : 0;                                                    \
    }                                                                             \
    int32_t vx4n_hash_remove_##K(void *gcb, int8_t *ri, VX4N_IN_##K(k)) {        \
        Val kv;                                                                   \
        VX4N_LOAD_##K(k, kv);                                                     \
        int32_t r = doRemove(gcb, &kv);                                           \
        freeVal(gcb, &kv);                                                        \
        *ri = 0;                                                                  \
        return r;                                                                 \
    }
VX4N_KEYS(VX4N_CONTAINS)

void vx4n_hash_new(void *gcb) { doNewHash(gcb); }

int64_t vx4n_hash_count(void *gcb, int8_t *ri) {
    Table *m = mapOf(gcb);
    *ri = 0;
    return m != nullptr ? static_cast<int64_t>(m->size()) : 0;
}

void vx4n_hash_clear(void *gcb) {
    if (Table *m = mapOf(gcb)) m->clear();
}

void vx4n_hiter_new(void *gcb, QZEDSC_OBJ_EXEC *ref) { doNewIter(gcb, ref); }

// The four steps share one body a combination; the step is its argument.
#define VX4N_PASS_I(n) n, n##_i
#define VX4N_PASS_J(n) n, n##_i
#define VX4N_PASS_F(n) n, n##_i
#define VX4N_PASS_X(n) n
#define VX4N_STEP(K, V)                                                                                 \
    int32_t vx4n_hiter_step_##K##V(void *gcb, Step step, int8_t *ri, VX4N_IO_##K(k), VX4N_IO_##V(v)) { \
        Val kv = nullVal(), vv = nullVal();                                                             \
        int32_t r = doStep(gcb, step, &kv, &vv);                                                        \
        if (r == 0) {                                                                                   \
            VX4N_STORE_##K(k, kv);                                                                      \
            VX4N_STORE_##V(v, vv);                                                                      \
        }                                                                                               \
        *ri = 0;                                                                                        \
        return r;                                                                                       \
    }                                                                                                   \
    VX4N_STEP1(first, kFirst, K, V)                                                                     \
    VX4N_STEP1(next, kNext, K, V)                                                                       \
    VX4N_STEP1(last, kLast, K, V)                                                                       \
    VX4N_STEP1(prev, kPrev, K, V)
#define VX4N_STEP1(name, step, K, V)                                                          \
    int32_t vx4n_hiter_##name##_##K##V(void *gcb, int8_t *ri, VX4N_IO_##K(k), VX4N_IO_##V(v)) { \
        return vx4n_hiter_step_##K##V(gcb, step, ri, VX4N_PASS_##K(k), VX4N_PASS_##V(v));       \
    }
VX4N_ALL(VX4N_STEP)

}  // namespace

// ---- rows and symbols ------------------------------------------------------------

// A symbol's text kept for the process (rows hold plain pointers).
const char *intern(const std::string &sym) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<std::string>> names;
    std::lock_guard<std::mutex> g(lock);
    auto &slot = names[sym];
    if (!slot) slot = std::make_unique<std::string>(sym);
    return slot->c_str();
}

void hashRows(std::vector<Row> &rows) {
    static const char kKinds[] = {'I', 'J', 'F', 'X'};
    auto row = [&](const char *kind, const char *name, const std::string &letters, uint32_t ret, const char *modes) {
        std::u32string n, l;
        for (const char *c = name; *c != 0; ++c) n.push_back(static_cast<unsigned char>(*c));
        for (char c : letters) l.push_back(static_cast<unsigned char>(c));
        const char32_t r = ret == QZEDS_TypeNone ? U'V' : ret == QZEDS_TypeInt ? U'I' : U'J';
        std::u32string m;
        for (const char *c = modes; *c != 0; ++c) m.push_back(static_cast<unsigned char>(*c));
        rows.push_back(Row{n, intern(std::string("vx4n_") + kind + "_" + name + (letters.empty() ? "" : "_") + letters),
                           U"(" + l + U")" + r, ret, l, m});
    };
    // The constructor of each kind comes first among its rows.
    rows.push_back(Row{U"hash", "vx4n_hash_new", U"()V", QZEDS_TypeNone, U"", U""});
    for (char k : kKinds) {
        for (char v : kKinds) {
            const std::string kv = std::string(1, k) + v;
            row("hash", "put", kv, QZEDS_TypeNone, "00");
            row("hash", "get", kv, QZEDS_TypeInt, "01");
        }
        row("hash", "contains", std::string(1, k), QZEDS_TypeInt, "0");
        row("hash", "remove", std::string(1, k), QZEDS_TypeInt, "0");
    }
    rows.push_back(Row{U"count", "vx4n_hash_count", U"()J", QZEDS_TypeBigInt, U"", U""});
    rows.push_back(Row{U"clear", "vx4n_hash_clear", U"()V", QZEDS_TypeNone, U"", U""});
    rows.push_back(Row{U"hiter", "vx4n_hiter_new", U"(P)V", QZEDS_TypeNone, U"P", U"0"});
    for (const char *step : {"first", "next", "last", "prev"})
        for (char k : kKinds)
            for (char v : kKinds) row("hiter", step, std::string(1, k) + v, QZEDS_TypeInt, "11");
}

void hashSymbols(std::vector<Symbol> &v) {
#define VX4N_SYM(name) v.push_back({#name, reinterpret_cast<void *>(&name)});
#define VX4N_SYM_KV(K, V)                    \
    VX4N_SYM(vx4n_hash_put_##K##V)           \
    VX4N_SYM(vx4n_hash_get_##K##V)           \
    VX4N_SYM(vx4n_hiter_first_##K##V)        \
    VX4N_SYM(vx4n_hiter_next_##K##V)         \
    VX4N_SYM(vx4n_hiter_last_##K##V)         \
    VX4N_SYM(vx4n_hiter_prev_##K##V)
#define VX4N_SYM_K(K)                        \
    VX4N_SYM(vx4n_hash_contains_##K)         \
    VX4N_SYM(vx4n_hash_remove_##K)
    VX4N_ALL(VX4N_SYM_KV)
    VX4N_KEYS(VX4N_SYM_K)
    VX4N_SYM(vx4n_hash_new)
    VX4N_SYM(vx4n_hash_count)
    VX4N_SYM(vx4n_hash_clear)
    VX4N_SYM(vx4n_hiter_new)
}

}  // namespace vx4n
