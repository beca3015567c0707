// The package instances of a VX4 environment: every instance is linked into
// its environment's list, so that at the end of a host's call the instances
// that only unreachable instances refer to (a doubly linked pair, a ring) can
// be found and freed, which counting references alone never does.
//
// The error exit may leave qzed_objsettle through an instance's term method:
// no frame here holds an object with a destructor.
#include <qzed_memory.h>
#include <qzed_report.h>
#include <qzed_scope.h>

namespace {

// Before every instance: its place in the environment's list and the words
// one settling uses.
struct Link {
    Link *prev;
    Link *next;
    QZEDObjTrace trace;
    Link *work;        // the next to visit, while settling
    int64_t inner;     // references from other instances, while settling
    uint64_t reached;  // 1 once known reachable, while settling
};
static_assert(sizeof(Link) % 16 == 0, "the reference after the link keeps its alignment");

// The environment's instances, in its compilerWords[4] (after the words the
// generated code shares, QZED_CW_FLOOR to QZED_CW_SOURCE); made from its pool
// with the first instance.
struct Registry {
    Link head;          // a ring through head: empty when head.next == &head
    int64_t live;
    int64_t nextSettle;  // settle once live reaches it
};

constexpr int kRegistryWord = QZED_CW_SOURCE + 1;

inline Registry *registryOf(QZEDS *env) {
    return env != nullptr ? reinterpret_cast<Registry *>(env->compilerWords[kRegistryWord]) : nullptr;
}

inline Link *linkOf(QZEDSC_OBJ_EXEC *r) { return reinterpret_cast<Link *>(r) - 1; }
inline QZEDSC_OBJ_EXEC *refOf(Link *l) { return reinterpret_cast<QZEDSC_OBJ_EXEC *>(l + 1); }

// The pool an instance came from: its root's, which its block names.
QZPool *poolOf(QZEDSC_OBJ_EXEC *r) {
    if (r->instance != nullptr && r->instance->pool != nullptr) return r->instance->pool;
    return r->env != nullptr ? r->env->pool : nullptr;
}

void linkIn(Registry *reg, Link *l) {
    l->prev = &reg->head;
    l->next = reg->head.next;
    reg->head.next->prev = l;
    reg->head.next = l;
    reg->live += 1;
}

void unlinkFrom(Registry *reg, Link *l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->prev = l->next = l;
    reg->live -= 1;
}

Registry *makeRegistry(QZEDS *env, QZEDSC_EXEC *root) {
    auto *reg = static_cast<Registry *>(qzed_allocg(env, root, root->pool, sizeof(Registry), QZ_ALLOC_ZERO));
    if (reg == nullptr) return nullptr;
    reg->head.prev = reg->head.next = &reg->head;
    reg->nextSettle = QZED_OBJ_SETTLE_MIN;
    env->compilerWords[kRegistryWord] = reinterpret_cast<uintptr_t>(reg);
    return reg;
}

// ---- settling: which instances only unreachable instances hold -------------------

void countInner(QZEDSC_OBJ_EXEC *r, void *) {
    if (r != nullptr) linkOf(r)->inner += 1;
}

struct Reach {
    Link *work;  // instances reached whose references are still to be followed
};

void reach(QZEDSC_OBJ_EXEC *r, void *arg) {
    if (r == nullptr) return;
    Link *l = linkOf(r);
    if (l->reached) return;
    l->reached = 1;
    auto *w = static_cast<Reach *>(arg);
    l->work = w->work;
    w->work = l;
}

void traceOf(Link *l, QZEDObjVisit visit, void *arg) {
    QZEDSC_OBJ_EXEC *r = refOf(l);
    if (l->trace != nullptr && r->instance != nullptr) l->trace(r->instance, visit, arg);
}

// Ends and frees the instances nothing outside the instances holds. An
// instance whose count is above what the other instances account for is
// held from outside (the program's own variables, a running method): it and
// what it reaches stay. The rest are held by one another only.
void settle(Registry *reg) {
    for (Link *l = reg->head.next; l != &reg->head; l = l->next) {
        l->inner = 0;
        l->reached = 0;
        l->work = nullptr;
    }
    for (Link *l = reg->head.next; l != &reg->head; l = l->next) traceOf(l, countInner, nullptr);
    Reach w{nullptr};
    for (Link *l = reg->head.next; l != &reg->head; l = l->next)
        if (!l->reached && refOf(l)->refCount > l->inner) reach(refOf(l), &w);
    while (w.work != nullptr) {
        Link *l = w.work;
        w.work = l->work;
        traceOf(l, reach, &w);
    }
    // The unreached leave the list first (instances their term methods make
    // join it as usual), each held once more so that no release inside an
    // end function frees one of them under the others.
    Link doomed{};
    doomed.prev = doomed.next = &doomed;
    for (Link *l = reg->head.next; l != &reg->head;) {
        Link *next = l->next;
        if (!l->reached) {
            unlinkFrom(reg, l);
            l->next = doomed.next;
            l->prev = &doomed;
            doomed.next->prev = l;
            doomed.next = l;
            refOf(l)->refCount += 1;
        }
        l = next;
    }
    // Each one's end: its term method, and the release of what its record holds.
    for (Link *l = doomed.next; l != &doomed; l = l->next) {
        QZEDSC_EXEC *c = refOf(l)->instance;
        auto end = c != nullptr ? reinterpret_cast<QZEDPackageFn>(c->compilerWords[4]) : nullptr;
        if (end != nullptr) end(c);
    }
    // Freed, but for an instance a term method made reachable again: it stays,
    // ended.
    for (Link *l = doomed.next; l != &doomed;) {
        Link *next = l->next;
        QZEDSC_OBJ_EXEC *r = refOf(l);
        if (r->refCount > 1) {
            r->refCount -= 1;
            linkIn(reg, l);
        } else {
            QZPool *pool = poolOf(r);
            if (pool != nullptr) pool->qzmRelease(pool, l);
        }
        l = next;
    }
}

}  // namespace

extern "C" {

QZED_EXPORT QZEDSC_OBJ_EXEC *qzed_objnew(QZEDSC_EXEC *block, uint64_t n, QZEDObjTrace trace) {
    QZEDSC_EXEC *root = qzed_getgcb(block);
    QZEDS *env = root != nullptr ? root->env : nullptr;
    if (env == nullptr || n < sizeof(QZEDSC_OBJ_EXEC) || n > UINT64_MAX / 2) return nullptr;
    Registry *reg = registryOf(env);
    if (reg == nullptr && (reg = makeRegistry(env, root)) == nullptr) return nullptr;
    auto *l = static_cast<Link *>(qzed_allocg(env, root, root->pool, sizeof(Link) + n, QZ_ALLOC_ZERO));
    if (l == nullptr) return nullptr;
    l->trace = trace;
    linkIn(reg, l);
    QZEDSC_OBJ_EXEC *r = refOf(l);
    r->refCount = 1;
    r->env = env;
    return r;
}

QZED_EXPORT void qzed_objfree(QZEDSC_OBJ_EXEC *reference) {
    if (reference == nullptr) return;
    Link *l = linkOf(reference);
    Registry *reg = registryOf(reference->env);
    if (reg != nullptr && l->next != l) unlinkFrom(reg, l);
    QZPool *pool = poolOf(reference);
    if (pool != nullptr) pool->qzmRelease(pool, l);
}

QZED_EXPORT void qzed_objsettle(QZEDSC_EXEC *block) {
    QZEDSC_EXEC *root = qzed_getgcb(block);
    QZEDS *env = root != nullptr ? root->env : nullptr;
    Registry *reg = registryOf(env);
    if (reg == nullptr || reg->live < reg->nextSettle) return;
    settle(reg);
    reg->nextSettle = reg->live > QZED_OBJ_SETTLE_MIN / 2 ? 2 * reg->live : QZED_OBJ_SETTLE_MIN;
}

QZED_EXPORT int64_t qzed_objcount(QZEDSC_EXEC *block) {
    QZEDSC_EXEC *root = qzed_getgcb(block);
    Registry *reg = registryOf(root != nullptr ? root->env : nullptr);
    return reg != nullptr ? reg->live : 0;
}

}  // extern "C"
