// The native packages hash and hiter: an ordered map from number or text keys
// to number, text or null values, and an iterator that walks it by key in
// either direction and stays sound when the map changes underneath.
#include "native_internal.h"

#include <charconv>
#include <cmath>
#include <cstddef>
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
    void *p = pool != nullptr ? pool->qzmAlloc(pool, bytes, 0) : ::operator new(bytes, std::nothrow);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void poolGive(QZPool *pool, void *p) noexcept {
    if (pool != nullptr) pool->qzmRelease(pool, p);
    else ::operator delete(p);
}

// The entries of a map: nodes of one size carved from blocks of the pool (a
// block of 8 nodes first, each next one twice the last, up to 4096), a freed
// node kept on a list for the next put. One pool allocation serves many
// entries, where one each made a put cost a heap allocation; the blocks go
// back to the pool with the map.
class NodeArena {
public:
    explicit NodeArena(QZPool *pool) : pool_(pool) {}
    ~NodeArena() {
        for (Block *b = blocks_; b != nullptr;) {
            Block *prev = b->prev;
            poolGive(pool_, b);
            b = prev;
        }
    }
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;

    // Whether a node of `bytes` is served here: the first size asked for
    // becomes the arena's, and nothing larger is.
    bool serves(size_t bytes) {
        if (size_ == 0) size_ = (bytes + kAlign - 1) & ~(kAlign - 1);
        return bytes <= size_;
    }
    void *take() {
        if (freed_ != nullptr) {
            Free *f = freed_;
            freed_ = f->next;
            return f;
        }
        if (next_ == end_) grow();
        void *p = next_;
        next_ += size_;
        return p;
    }
    void give(void *p) noexcept {
        auto *f = static_cast<Free *>(p);
        f->next = freed_;
        freed_ = f;
    }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr size_t kMaxBlockNodes = 4096;
    struct alignas(std::max_align_t) Block {
        Block *prev;
    };
    struct Free {
        Free *next;
    };
    void grow() {
        auto *b = static_cast<Block *>(poolTake(pool_, sizeof(Block) + blockNodes_ * size_));
        b->prev = blocks_;
        blocks_ = b;
        next_ = reinterpret_cast<char *>(b + 1);
        end_ = next_ + blockNodes_ * size_;
        if (blockNodes_ < kMaxBlockNodes) blockNodes_ *= 2;
    }
    QZPool *pool_;
    size_t size_ = 0;
    size_t blockNodes_ = 8;
    Free *freed_ = nullptr;
    Block *blocks_ = nullptr;
    char *next_ = nullptr, *end_ = nullptr;
};

// What a hash holds comes from its instance's pool, so that it is counted
// with the rest of the program's memory (and under the host's ceiling); a
// refused allocation throws std::bad_alloc. Without a pool (keys made only
// to look one up) the C++ heap serves. A map's own allocator also names its
// node arena: single nodes come from there.
template <class T> struct PoolAlloc {
    using value_type = T;
    // A value moved or copied into a stored one takes the memory with it.
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    QZPool *pool = nullptr;
    NodeArena *arena = nullptr;
    PoolAlloc() noexcept = default;
    explicit PoolAlloc(QZPool *p, NodeArena *a = nullptr) noexcept : pool(p), arena(a) {}
    template <class U> PoolAlloc(const PoolAlloc<U> &o) noexcept : pool(o.pool), arena(o.arena) {}
    T *allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (n == 1 && arena != nullptr && arena->serves(sizeof(T))) return static_cast<T *>(arena->take());
        return static_cast<T *>(poolTake(pool, n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept {
        if (n == 1 && arena != nullptr && arena->serves(sizeof(T))) arena->give(p);
        else poolGive(pool, p);
    }
};
template <class T, class U> bool operator==(const PoolAlloc<T> &a, const PoolAlloc<U> &b) {
    return a.pool == b.pool && a.arena == b.arena;
}
template <class T, class U> bool operator!=(const PoolAlloc<T> &a, const PoolAlloc<U> &b) { return !(a == b); }

using Text32 = std::basic_string<char32_t, std::char_traits<char32_t>, PoolAlloc<char32_t>>;

// ---- keys and stored values ----------------------------------------------------

struct Key {
    bool text = false;
    bool isInt = true;
    int64_t i = 0;
    double d = 0;
    Text32 s;
    Key() = default;
    explicit Key(QZPool *pool) : s(PoolAlloc<char32_t>(pool)) {}
};

int compareNumbers(const Key &a, const Key &b) {
    if (a.isInt && b.isInt) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (!a.isInt && !b.isInt) return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    // long double holds every int64 and every double exactly.
    long double x = a.isInt ? static_cast<long double>(a.i) : a.d;
    long double y = b.isInt ? static_cast<long double>(b.i) : b.d;
    return x < y ? -1 : x > y ? 1 : 0;
}

struct KeyLess {
    bool operator()(const Key &a, const Key &b) const {
        if (a.text != b.text) return !a.text;  // numbers first
        if (!a.text) return compareNumbers(a, b) < 0;
        return a.s < b.s;
    }
};

struct Stored {
    Val::K k = Val::Null;
    int64_t i = 0;
    double d = 0;
    Text32 s;
    explicit Stored(QZPool *pool) : s(PoolAlloc<char32_t>(pool)) {}
};

using Map = std::map<Key, Stored, KeyLess, PoolAlloc<std::pair<const Key, Stored>>>;

// A map and the arena of its nodes, which it outlives by nothing: the map
// goes first.
struct Store {
    NodeArena arena;
    Map map;
    explicit Store(QZPool *p) : arena(p), map(KeyLess(), PoolAlloc<std::pair<const Key, Stored>>(p, &arena)) {}
};

// The map, sharing the ownership of its store (iterators hold it too).
std::shared_ptr<Map> newMap(QZPool *p) {
    std::shared_ptr<Store> store = std::allocate_shared<Store>(PoolAlloc<Store>(p), p);
    return std::shared_ptr<Map>(store, &store->map);
}

struct HashState : State {
    QZPool *pool;
    std::shared_ptr<Map> map;
    explicit HashState(QZPool *p) : State(kHash), pool(p), map(newMap(p)) {}
};

struct IterState : State {
    enum Pos { None, At, AfterEnd, BeforeStart };
    std::shared_ptr<Map> map;  // NULL: built on no hash, always at its end
    Pos pos = None;
    Key last;
    IterState() : State(kHiter) {}
};

constexpr double kTwo63 = 9223372036854775808.0;

// A number key: integral values within 64 bits are integers, so that 3 and
// 3.0 are one key. False for a null or missing key.
bool keyOf(const Val &v, Key *out) {
    switch (v.k) {
    case Val::Null: return false;
    case Val::Int: out->i = v.i; return true;
    case Val::Real:
        if (std::isnan(v.d)) return false;
        if (std::trunc(v.d) == v.d && v.d >= -kTwo63 && v.d < kTwo63) {
            out->i = static_cast<int64_t>(v.d);
        } else {
            out->isInt = false;
            out->d = v.d;
        }
        return true;
    case Val::Str: {
        if (v.t.null) return false;
        uint64_t n = v.t.n;
        while (n > 0 && v.t.p[n - 1] == U' ') --n;  // trailing blanks do not count
        out->text = true;
        out->s.assign(reinterpret_cast<const char32_t *>(v.t.p), n);
        return true;
    }
    }
    return false;
}

Stored storedOf(const Val &v, QZPool *pool) {
    Stored s(pool);
    s.k = v.k;
    s.i = v.i;
    s.d = v.d;
    if (v.k == Val::Str) {
        if (v.t.null) s.k = Val::Null;
        else s.s.assign(reinterpret_cast<const char32_t *>(v.t.p), v.t.n);
    }
    return s;
}

// A borrowed view of a stored value or key: valid until the map changes.
Val viewOf(const Stored &s) {
    Val v = nullVal();
    v.k = s.k;
    v.i = s.i;
    v.d = s.d;
    if (s.k == Val::Str) v.t = Text{reinterpret_cast<QZChar *>(const_cast<char32_t *>(s.s.data())), s.s.size(), false, false};
    return v;
}

Val viewOf(const Key &k) {
    Val v = nullVal();
    if (k.text) {
        v.k = Val::Str;
        v.t = Text{reinterpret_cast<QZChar *>(const_cast<char32_t *>(k.s.data())), k.s.size(), false, false};
    } else if (k.isInt) {
        v.k = Val::Int;
        v.i = k.i;
    } else {
        v.k = Val::Real;
        v.d = k.d;
    }
    return v;
}

HashState *hashOf(void *gcb) { return static_cast<HashState *>(stateOf(gcb, kHash)); }

Map *mapOf(void *gcb) {
    HashState *s = hashOf(gcb);
    return s != nullptr ? s->map.get() : nullptr;
}

// ---- the operations (C++ inside; nothing here leaves by a long jump) ----------

void doPut(void *gcb, const Val *k, const Val *v) {
    HashState *h = hashOf(gcb);
    if (h == nullptr) return;
    try {
        Key key(h->pool);
        if (!keyOf(*k, &key)) return;
        // Keys put in rising order (a loop's counter) land after the last
        // one: the hint finds their place without a search.
        h->map->insert_or_assign(h->map->end(), std::move(key), storedOf(*v, h->pool));
    } catch (...) {
        // Out of memory: the map holds what it held, or the key with another
        // value. The pool counted the refusal, and the run time ends the
        // call once the method returns.
    }
}

int32_t doGet(void *gcb, const Val *k, Val *out) {
    Map *m = mapOf(gcb);
    Key key;
    try {
        if (m == nullptr || !keyOf(*k, &key)) return 1;
        auto it = m->find(key);
        if (it == m->end()) return 1;
        *out = viewOf(it->second);
        return 0;
    } catch (...) {
        return 1;
    }
}

int32_t doRemove(void *gcb, const Val *k) {
    Map *m = mapOf(gcb);
    Key key;
    try {
        if (m == nullptr || !keyOf(*k, &key)) return 1;
        return m->erase(key) == 1 ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

void doNewHash(void *gcb) {
    try {
        install(gcb, new HashState(poolOf(gcb)));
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
    auto *s = static_cast<IterState *>(stateOf(gcb, kHiter));
    if (s == nullptr) return 1;
    if (s->map == nullptr || s->map->empty()) {
        s->pos = step == kFirst || step == kNext ? IterState::AfterEnd : IterState::BeforeStart;
        return 1;
    }
    Map &m = *s->map;
    Map::iterator it = m.end();
    // Where the step leads: from the ends, or from the key last answered.
    if (step == kFirst || (step == kNext && (s->pos == IterState::None || s->pos == IterState::BeforeStart))) {
        it = m.begin();
    } else if (step == kLast || (step == kPrev && (s->pos == IterState::None || s->pos == IterState::AfterEnd))) {
        it = std::prev(m.end());
    } else if (step == kNext) {
        if (s->pos == IterState::At) it = m.upper_bound(s->last);
    } else if (s->pos == IterState::At) {
        auto lb = m.lower_bound(s->last);
        it = lb == m.begin() ? m.end() : std::prev(lb);
    }
    if (it == m.end()) {
        s->pos = step == kNext ? IterState::AfterEnd : IterState::BeforeStart;
        return 1;
    }
    try {
        s->last = it->first;
    } catch (...) {
        return 1;
    }
    s->pos = IterState::At;
    *key = viewOf(it->first);
    *value = viewOf(it->second);
    return 0;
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
VX4N_ALL(VX4N_PUT)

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
VX4N_ALL(VX4N_GET)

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
    Map *m = mapOf(gcb);
    *ri = 0;
    return m != nullptr ? static_cast<int64_t>(m->size()) : 0;
}

void vx4n_hash_clear(void *gcb) {
    if (Map *m = mapOf(gcb)) m->clear();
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
