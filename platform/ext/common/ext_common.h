// Pieces every stand-in extension shares: the record head, its own pool, a
// plain mutex and zeroed allocation. Header-only; each extension compiles it in.
#pragma once
#include <pthread.h>
#include <qzkernel.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define QZEXT_ENTRY extern "C" __attribute__((visibility("default")))

namespace qzext {

inline QZStatus versionOne(QZExtension *, uint64_t *major, uint64_t *minor, uint64_t *patch) {
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (patch) *patch = 0;
    return QZ_OK;
}

// Fills the head the loader expects; Release and qzExtGetEntry are the loader's.
inline void initHead(QZExtension *e, QZHandle *h, const char *name, QZStatus (*destroy)(QZExtension *)) {
    e->magic = QZ_MAGIC_NEVO;
    e->name = name;
    e->GetReqVersion = versionOne;
    e->GetVersion = versionOne;
    e->handle = h;
    e->Destroy = destroy;
}

// A pool of the kernel handle; attributes 0 = serialised, the kernel default.
inline QZPool *makePool(QZHandle *h, QZJnl *jnl, const QZChar *name, uint32_t attributes = 0) {
    if (!h || !h->qzPoolCreate) return nullptr;
    QZPoolParms parms{};
    parms.attributes = attributes;
    return h->qzPoolCreate(h, &parms, jnl, name);
}

template <class T>
inline T *allocZero(QZPool *p, size_t extraBytes = 0) {
    return static_cast<T *>(p->qzmAlloc(p, sizeof(T) + extraBytes, QZ_ALLOC_ZERO));
}

// An extension record T (members `pub`, whose head comes first, and `pool`)
// living in a pool of its own, with its head filled; NULL on any failure.
template <class T>
inline T *newRecord(QZHandle *h, QZJnl *jnl, const QZChar *poolName, const char *name,
                    QZStatus (*destroy)(QZExtension *)) {
    if (!h) return nullptr;
    QZPool *pool = makePool(h, jnl, poolName);
    if (!pool) return nullptr;
    T *r = allocZero<T>(pool);
    if (!r) {
        pool->qzmPoolDestroy(pool);
        return nullptr;
    }
    initHead(&r->pub.head, h, name, destroy);
    r->pool = pool;
    return r;
}

// Ends a record made by newRecord: its pool takes the record with it.
template <class T>
inline void endRecord(T *r) {
    r->pub.head.magic = 0;
    QZPool *pool = r->pool;
    pool->qzmPoolDestroy(pool);
}

inline void release(QZPool *p, void *block) {
    if (block) p->qzmRelease(p, block);
}

// pthread mutex: trivially destructible, usable in pool memory, never throws.
struct Mutex {
    pthread_mutex_t m;
    void init() { pthread_mutex_init(&m, nullptr); }
    // For objects whose operations call one another while holding the lock.
    void initRecursive() {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m, &a);
        pthread_mutexattr_destroy(&a);
    }
    void destroy() { pthread_mutex_destroy(&m); }
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
};

// Locks when given a mutex, does nothing for null (single-threaded objects).
class Guard {
public:
    explicit Guard(Mutex *m) : m_(m) {
        if (m_) m_->lock();
    }
    ~Guard() {
        if (m_) m_->unlock();
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    Mutex *m_;
};

// Intrusive doubly linked list of live objects an extension record owns, so
// that Destroy can free whatever its users left behind.
struct Link {
    Link *prev;
    Link *next;
};

inline void listInit(Link *head) { head->prev = head->next = head; }
inline void listAdd(Link *head, Link *l) {
    l->next = head->next;
    l->prev = head;
    head->next->prev = l;
    head->next = l;
}
inline void listRemove(Link *l) {
    if (!l->next) return;
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->prev = l->next = nullptr;
}
inline bool listEmpty(const Link *head) { return head->next == head; }

inline size_t qzlen(const QZChar *s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

}  // namespace qzext
