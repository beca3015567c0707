// Scopes of an execution block and their debug variables, package references
// and their counts, named kernel pools and the run time's allocation helpers.
//
// No frame here holds an object with a destructor: the error exit leaves
// these functions by siglongjmp.
#include <qzed_report.h>
#include <qzed_qzstr.h>
#include <qzed_scope.h>
#include <qzks_case.h>
#include <qzks_kernel.h>
#include <qzks_prim.h>

#include <cstring>

namespace {

// Symbol kinds and value types a debugger may watch.
constexpr uint32_t kSymVar = 74, kSymParm = 84;
// Bits of a symbol's flags that keep it from the debugger. Each is tested only for its own group
// of types in debuggable().
constexpr uint64_t kNoDebugString = 0x100, kNoDebugDate = 0x400;

int32_t signedCode(uint32_t code) { return static_cast<int32_t>(code); }

// Reports the memory failure, then the error exit; answers only when no exit
// could be taken.
void outOfMemory(QZEDS *env, QZEDSC_EXEC *block, uint32_t reported) {
    // The message has to come first, because the jump may not return. The code reported is the
    // caller's choice, but the exit status is QZED_E_NOMEM either way.
    qzedOutputErr(env, signedCode(reported));
    qzed_ljmp_gcb(block, QZED_E_NOMEM);
}

// Only the two symbol kinds above qualify, and then the type decides. Type 1 passes whatever its
// flags; type 9 is refused when flag 0x100 is set; a type not listed is refused.
bool debuggable(const QZEDS_SYMBOL *s) {
    if (s->kind != kSymVar && s->kind != kSymParm) return false;
    switch (s->type) {
    case 1: case 2: case 3: case 4: case 7: case 8: return true;
    case 9: case 10: case 11: case 28: return (s->flags & kNoDebugString) == 0;
    case 22: case 23: case 24: return (s->flags & kNoDebugDate) == 0;
    default: return false;
    }
}

// Frees the list but leaves scope->debugVars pointing at it, so the caller must clear that field,
// as popScopes does. The variables came from the pool of the environment given to AllocDebVar, so
// that must be the scope's own environment.
void freeDebugVars(QZEDSC_SCOPE *scope) {
    QZEDSC_DEBUGVAR *v = scope->debugVars;
    QZPool *pool = scope->env != nullptr ? scope->env->pool : nullptr;
    while (v != nullptr) {
        // The link is read before its owner is released.
        QZEDSC_DEBUGVAR *next = v->next;
        // The value's text and the name are separate allocations held by the variable, so they go
        // before the variable itself.
        qzed_cfreestr(&v->value, 1);
        if (v->name != nullptr) v->name->ops->qzstringDestroy(v->name);
        if (pool != nullptr) pool->qzmRelease(pool, v);
        v = next;
    }
}

// Removes scopes from the innermost outwards, one or all of them. The array and its capacity stay,
// so later scopes reuse the slots.
void popScopes(QZEDSC_EXEC *block, bool all) {
    auto *scopes = static_cast<QZEDSC_SCOPE *>(block->scopes);
    while (block->scopeCount > 0 && scopes != nullptr) {
        // The count drops first, which makes the popped slot the one just past the scopes still
        // open.
        QZEDSC_SCOPE *s = &scopes[--block->scopeCount];
        freeDebugVars(s);
        s->debugVars = nullptr;
        s->closed = 0;
        s->name = nullptr;
        s->nameLength = 0;
        s->kind = 0;
        s->data = nullptr;
        if (!all) break;
    }
}

// The pool a block's scope array lives in, for its whole life.
QZPool *scopePool(QZEDSC_EXEC *block) {
    // Growth and release must both reach the same pool, so a block's pool must not change while it
    // has a scope array.
    if (block->pool != nullptr) return block->pool;
    return block->env != nullptr ? block->env->pool : nullptr;
}

// Copies until the text or the room ends and returns the new position without writing a
// terminator. A null text adds nothing.
char *append(char *p, char *end, const char *text) {
    while (text != nullptr && *text != '\0' && p < end) *p++ = *text++;
    return p;
}

}  // namespace

extern "C" {

// ---- scopes --------------------------------------------------------------------------------

QZED_EXPORT QZEDSC_SCOPE *qzed_allocscope(QZEDS *env, QZEDSC_EXEC *block, QZPool *pool, QZEDS_SYMTAB *symbols,
                                          const QZChar *name, int32_t nameLength, uint32_t kind) {
    if (block == nullptr) return nullptr;
    // Growing may move the array, so pointers obtained earlier from qzed_curscope or
    // qzed_globalscope must not be used after this call.
    if (block->scopes == nullptr || block->scopeCount >= block->scopeCapacity) {
        // The array always grows through the pool it came from.
        QZPool *owner = scopePool(block);
        // Room is added in steps of QZED_SCOPE_GROWTH, so most calls just take the next slot. A
        // block without an array gets its first one here.
        int32_t capacity = block->scopeCount + QZED_SCOPE_GROWTH;
        void *grown = owner != nullptr ? owner->qzmRealloc(owner, block->scopes,
                                                            static_cast<uint64_t>(capacity) * sizeof(QZEDSC_SCOPE),
                                                            QZ_ALLOC_ZERO)
                                       : nullptr;
        // The block still has its old array, count and capacity at this point, so the scopes
        // already open remain usable.
        if (grown == nullptr) {
            outOfMemory(env, block, QZ_E_NOMEM);
            return nullptr;
        }
        block->scopes = grown;
        block->scopeCapacity = capacity;
    }
    // A length below 1 means the name ends in a NUL and is measured here; no name at all gives 0.
    if (nameLength < 1) nameLength = name != nullptr ? static_cast<int32_t>(skStrTLen(name)) : 0;
    auto *scopes = static_cast<QZEDSC_SCOPE *>(block->scopes);
    QZEDSC_SCOPE *s = &scopes[block->scopeCount++];
    // The fields are set one by one because the slot may have been used before: popScopes leaves
    // the pool, symbols, variable count and environment of the old scope in it.
    s->data = nullptr;
    s->pool = pool;
    s->symbols = symbols;
    // Only the pointer is kept, so the caller's text must last as long as the scope.
    s->name = name;
    s->nameLength = nameLength;
    s->kind = kind;
    s->debugVarCount = 0;
    s->debugVars = nullptr;
    s->env = env;
    s->closed = 0;
    // This is the start of the array, that is the outermost scope, as from qzed_globalscope. The
    // scope just opened is reached through qzed_curscope.
    return scopes;
}

// Closes the innermost scope, or every scope when all is not 0. The array itself is kept until
// qzed_freescopes.
QZED_EXPORT void qzed_freescope(QZEDS *, QZEDSC_EXEC *block, uint32_t all) {
    if (block != nullptr) popScopes(block, all != 0);
}

// Pops the scopes before releasing the array, since their debug variables are found through it.
// Clearing the pointer and the capacity lets a later qzed_allocscope start afresh.
QZED_EXPORT void qzed_freescopes(QZEDSC_EXEC *block) {
    if (block == nullptr) return;
    popScopes(block, true);
    QZPool *owner = scopePool(block);
    if (block->scopes != nullptr && owner != nullptr) owner->qzmRelease(owner, block->scopes);
    block->scopes = nullptr;
    block->scopeCapacity = 0;
}

// The innermost scope, or null when none is open. The pointer holds until the next
// qzed_allocscope, which may move the array.
QZED_EXPORT QZEDSC_SCOPE *qzed_curscope(QZEDSC_EXEC *block) {
    if (block == nullptr || block->scopes == nullptr || block->scopeCount <= 0) return nullptr;
    return static_cast<QZEDSC_SCOPE *>(block->scopes) + block->scopeCount - 1;
}

QZED_EXPORT QZEDSC_SCOPE *qzed_globalscope(QZEDSC_EXEC *block) {
    if (block == nullptr || block->scopes == nullptr || block->scopeCount <= 0) return nullptr;
    return static_cast<QZEDSC_SCOPE *>(block->scopes);
}

// ---- debug variables ------------------------------------------------------------------------

QZED_EXPORT QZEDSC_DEBUGVAR *AllocDebVar(QZEDS *env, QZEDSC_EXEC *block, QZEDS_SYMBOL *symbol, QZEDSC_SCOPE *scope) {
    // Missing arguments give null without a message; only a failed allocation is reported.
    if (env == nullptr || symbol == nullptr || scope == nullptr) return nullptr;
    QZPool *pool = env->pool;
    auto *v = pool != nullptr ? static_cast<QZEDSC_DEBUGVAR *>(pool->qzmAlloc(pool, sizeof(QZEDSC_DEBUGVAR),
                                                                               QZ_ALLOC_ZERO))
                              : nullptr;
    if (v == nullptr) {
        outOfMemory(env, block, QZ_E_NOMEM);
        return nullptr;
    }
    // The variable gets its own copy of the name, which freeDebugVars destroys with it.
    v->name = qzed_qzstrdupTextL(env, pool, symbol->name, symbol->nameLength);
    if (v->name == nullptr) {
        // Released before the error exit, because control may not come back and the variable is
        // not yet in any list.
        pool->qzmRelease(pool, v);
        outOfMemory(env, block, QZ_E_NOMEM);
        return nullptr;
    }
    v->type = symbol->type;
    // The symbol is borrowed, not copied, so the symbol table must outlive the scope.
    v->symbol = symbol;
    v->value.curlen = 0;
    v->value.maxlen = QZED_DEBUG_VALUE_MAX;
    v->value.pool = pool;
    v->value.qzeds = env;
    // New variables go to the front, so the list runs in reverse order of creation. Names are not
    // checked for duplicates, and counting is left to the caller.
    v->next = scope->debugVars;
    scope->debugVars = v;
    return v;
}

// Makes a debug variable for each symbol of the innermost scope that debuggable() accepts. Call it
// once per scope: it does not look for variables already there, so a second call would add a
// second set.
QZED_EXPORT void qzed_debvars(QZEDS *env, QZEDSC_EXEC *block) {
    QZEDSC_SCOPE *scope = qzed_curscope(block);
    if (scope == nullptr || scope->symbols == nullptr || scope->symbols->buckets == nullptr) return;
    QZEDS_SYMTAB *t = scope->symbols;
    for (uint32_t b = 0; b < t->bucketCount; ++b) {
        for (QZEDS_SYMBOL *s = t->buckets[b]; s != nullptr; s = s->next) {
            if (!debuggable(s)) continue;
            // The variables made so far stay linked to the scope and are freed with it.
            if (AllocDebVar(env, block, s, scope) == nullptr) return;
            ++scope->debugVarCount;
        }
    }
}

// Copies a new value into the debug variables of that name in the innermost scope. Enclosing
// scopes are not searched, and an unknown name changes nothing.
QZED_EXPORT void qzed_debvar(QZEDS *env, QZEDSC_EXEC *block, const QZChar *name, int32_t nameLength,
                             QZEDSC_CHARSTRING *value) {
    QZEDSC_SCOPE *scope = qzed_curscope(block);
    if (scope == nullptr || name == nullptr) return;
    if (nameLength < 1) nameLength = static_cast<int32_t>(skStrTLen(name));
    for (QZEDSC_DEBUGVAR *v = scope->debugVars; v != nullptr; v = v->next) {
        // Both lengths take part in the comparison, so a name does not match a longer one that
        // begins with it. The loop goes on after a match, so variables with the same name are all
        // updated.
        if (v->name != nullptr && qzzseqn(v->name->text, v->name->length, name, static_cast<uint64_t>(nameLength)))
            qzed_cstrmov(block, env, value, &v->value);
    }
}

// ---- package references ------------------------------------------------------------------------

QZED_EXPORT QZEDSC_OBJ_EXEC *qzed_allocpkg(QZEDS *env, QZEDSC_EXEC *block) {
    if (env == nullptr) return nullptr;
    QZPool *pool = env->pool;
    auto *ref = static_cast<QZEDSC_OBJ_EXEC *>(qzed_allocr(env, block, pool, sizeof(QZEDSC_OBJ_EXEC), QZ_ALLOC_ZERO,
                                                           nullptr));
    // The allocator has already reported the failure, so no message is added here.
    if (ref == nullptr) return nullptr;
    auto *instance = static_cast<QZEDSC_EXEC *>(qzed_allocr(env, block, pool, sizeof(QZEDSC_EXEC), QZ_ALLOC_ZERO,
                                                            nullptr));
    if (instance == nullptr) {
        pool->qzmRelease(pool, ref);
        return nullptr;
    }
    // Set at once, because the instance's scope array is later taken from this pool and
    // qzed_freepkg gives the instance back to it.
    instance->pool = pool;
    // The array is sized by the record count as it stands now. With no records the pointer stays
    // null, which qzed_freepkg allows for.
    if (env->packageRecordCount > 0) {
        instance->packageRecords = qzed_allocr(
            env, block, pool, static_cast<uint64_t>(env->packageRecordCount) * sizeof(QZEDSC_SCOPE), QZ_ALLOC_ZERO,
            nullptr);
        if (instance->packageRecords == nullptr) {
            pool->qzmRelease(pool, instance);
            pool->qzmRelease(pool, ref);
            return nullptr;
        }
    }
    ref->instance = instance;
    // The new reference is not yet held by anyone. Store it with qzed_objupdate or count it with
    // qzed_objinc; a qzed_objdec before that would free it.
    ref->refCount = 0;
    // Raised before use, so successive packages of one environment get different serials.
    ref->serial = ++env->packageSerial;
    ref->env = env;
    return ref;
}

QZED_EXPORT void qzed_objinc(QZEDSC_OBJ_EXEC *reference) {
    if (reference != nullptr) ++reference->refCount;
}

// Lowers the count and stops at 0 without freeing anything; qzed_objdec is the one that frees.
QZED_EXPORT void qzed_objdec2(QZEDSC_OBJ_EXEC *reference) {
    if (reference != nullptr && reference->refCount > 0) --reference->refCount;
}

// Gives up one hold and frees the package when none is left. With a count of 2 it drops to 1 and
// the slot keeps its pointer; with 1, or with a fresh 0, the slot is emptied and the package
// freed.
QZED_EXPORT void qzed_objdec(void *any, QZEDSC_OBJ_EXEC **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    QZEDSC_OBJ_EXEC *ref = *slot;
    // A negative count exempts the package from being freed here.
    if (ref->refCount < 0) return;
    if (ref->refCount > 0) --ref->refCount;
    if (ref->refCount != 0) return;
    *slot = nullptr;
    // The slot is already null at this point, so a destructor that looks at it does not find the
    // package being torn down.
    qzed_freepkg(any, ref, 1, 1);
}

// Assigns a reference to a slot: the old one loses a hold, the new one gains one, and the old
// package is freed if that was its last.
QZED_EXPORT QZEDSC_OBJ_EXEC *qzed_objupdate(QZEDS *env, QZEDSC_OBJ_EXEC **slot, QZEDSC_OBJ_EXEC *reference) {
    if (slot == nullptr) return reference;
    QZEDSC_OBJ_EXEC *old = *slot;
    // Storing the same reference again changes no count.
    if (old == reference) return reference;
    if (old != nullptr && old->refCount > 0) --old->refCount;
    if (reference != nullptr) ++reference->refCount;
    *slot = reference;
    // Runs after the slot holds its new value, so code in the old package's destructor sees the
    // finished assignment.
    if (old != nullptr && old->refCount == 0 && env != nullptr) qzed_freepkg(env, old, 1, 1);
    return reference;
}

// Takes a package apart from the inside out: destructor, term function, scopes, records, instance,
// and last the reference. The two class functions need the instance whole, so they must stay in
// front.
QZED_EXPORT void qzed_freepkg(void *, QZEDSC_OBJ_EXEC *reference, int32_t callDestructor, int32_t releaseHandle) {
    if (reference == nullptr) return;
    QZEDSC_EXEC *instance = reference->instance;
    if (instance != nullptr) {
        QZEDSC_CLASS *cls = instance->classInfo;
        if (callDestructor != 0 && cls != nullptr && cls->destructor != nullptr)
            reinterpret_cast<QZEDPackageFn>(cls->destructor)(instance);
        // Runs even when the caller asked for no destructor.
        if (cls != nullptr && cls->term != nullptr) reinterpret_cast<QZEDPackageFn>(cls->term)(instance);
        // The instance's scopes, their debug variables and their array go with it.
        qzed_freescopes(instance);
        // The pool is read out first because it is stored in the instance that is about to be
        // released.
        QZPool *pool = instance->pool;
        if (pool != nullptr) {
            if (instance->packageRecords != nullptr) pool->qzmRelease(pool, instance->packageRecords);
            pool->qzmRelease(pool, instance);
        }
        // If the reference is kept, this stops a second call from running the destructor and the
        // releases again.
        reference->instance = nullptr;
    }
    // The reference goes back to its environment's pool, where qzed_allocpkg took it from, and not
    // by way of the instance, which is gone by now.
    if (releaseHandle != 0 && reference->env != nullptr && reference->env->pool != nullptr)
        reference->env->pool->qzmRelease(reference->env->pool, reference);
}

// ---- pools and memory ------------------------------------------------------------------------------

QZED_EXPORT int64_t qzed_poolname(char *out, const QZEDSC_EXEC *block, const char *a, const char *b) {
    // The buffer must have room for QZED_POOL_NAME_MAX + 1 characters. A longer name ends in four
    // dots.
    if (out == nullptr) return 0;
    // Two characters of prefix, sixteen digits and the terminator make nineteen.
    char address[19] = "0x";
    auto value = reinterpret_cast<uintptr_t>(block);
    // Starts with the top four bits, shifting by 60, and ends with a shift of 0. Leading zeros
    // stay, so a block at 0x1F is written as 0x000000000000001F.
    for (int i = 0; i < 16; ++i) address[2 + i] = "0123456789ABCDEF"[(value >> (60 - 4 * i)) & 0xF];
    address[18] = '\0';
    // One byte more than a name may hold tells whether it was cut.
    char *end = out + QZED_POOL_NAME_MAX + 1;
    char *p = append(out, end, "VX4|");
    p = append(p, end, address);
    p = append(p, end, "|");
    p = append(p, end, a);
    p = append(p, end, "|");
    p = append(p, end, b);
    // Reached only with more than QZED_POOL_NAME_MAX characters; a name of exactly that length is
    // left whole. The terminator then takes the place of the extra character.
    if (p == end) {
        p = out + QZED_POOL_NAME_MAX;
        std::memcpy(p - 4, "....", 4);
    }
    *p = '\0';
    // The length does not count the terminator.
    return p - out;
}

QZED_EXPORT QZPool *qzed_makepool(QZEDS *env, QZEDSC_EXEC *block, int64_t sizeHint, const char *a, const char *b) {
    char name[QZED_POOL_NAME_MAX + 1];
    int64_t n = qzed_poolname(name, block, a, b);
    QZChar wide[QZED_POOL_NAME_MAX + 1];
    // Running to n inclusive copies the terminator as well. The cast to unsigned char keeps bytes
    // of 0x80 and above from turning into huge character values through sign extension.
    for (int64_t i = 0; i <= n; ++i) wide[i] = static_cast<unsigned char>(name[i]);
    QZPoolParms parms{};
    if (sizeHint > 0) {
        parms.attributes = QZED_POOL_SIZE_HINT;
        // The hint is quadrupled in 64 bits, so 1000 asks for 4000. Without a hint the parameters
        // stay all zero.
        parms.blockHint = static_cast<uint64_t>(sizeHint) * 4u;
    }
    QZHandle *h = Exported_QZHandle;
    QZPool *pool = h != nullptr && h->qzPoolCreate != nullptr ? h->qzPoolCreate(h, &parms, nullptr, wide) : nullptr;
    // Reports and leaves through the error exit, so the caller sees null only if that exit
    // returns.
    if (pool == nullptr) qzed_longjump(env, block, QZED_E_NOMEM);
    return pool;
}

// Allocates or takes the error exit. A null pool is handled as a failed allocation.
QZED_EXPORT void *qzed_allocr(QZEDS *env, QZEDSC_EXEC *block, QZPool *pool, uint64_t size, uint32_t flags,
                              QZLock *lock) {
    void *p = pool != nullptr ? pool->qzmAlloc(pool, size, flags) : nullptr;
    if (p != nullptr) return p;
    qzedOutputErr(env, signedCode(QZED_E_NOMEM));
    // The lock must be let go before the jump, which skips whatever release the caller has further
    // down. Callers without a lock pass null.
    if (lock != nullptr) lock->qzLockRelease(lock);
    qzed_ljmp_gcb(block, QZED_E_NOMEM);
    return nullptr;
}

QZED_EXPORT void *qzed_allocg(QZEDS *env, QZEDSC_EXEC *block, QZPool *pool, uint64_t size, uint32_t flags) {
    return qzed_allocr(env, block, pool, size, flags, nullptr);
}

QZED_EXPORT void qzed_rfree(QZPool *pool, void *memory) {
    if (pool != nullptr && memory != nullptr) pool->qzmRelease(pool, memory);
}

// Gives a string its buffer on first need. One that already has a buffer, has no pool or has no
// positive maximum is left as it is, so repeated calls do no harm.
QZED_EXPORT void qzed_vstralloc(void *, QZEDSC_STRING *d) {
    if (d == nullptr || d->pool == nullptr || d->s != nullptr || d->maxlen <= 0) return;
    // Lengths count characters, so the maximum is multiplied by the character size to get bytes.
    void *p = d->pool->qzmAlloc(d->pool, static_cast<uint64_t>(d->maxlen) * sizeof(QZChar), 0);
    if (p == nullptr) {
        // Never leave generated code writing through a buffer that is not there.
        outOfMemory(d->qzeds, d->gcb, QZ_E_NOMEM);
        return;
    }
    d->s = static_cast<QZChar *>(p);
    // Set together with the buffer, and only on success, so it states the room really there, in
    // characters.
    d->alloclen = d->maxlen;
}

QZED_EXPORT void *qzed_getIterator(QZEDS *env, uint64_t source) {
    auto *factory = env != nullptr ? static_cast<QZEDIteratorFactory *>(env->iteratorFactory) : nullptr;
    if (factory == nullptr || factory->create == nullptr) return nullptr;
    // The array lives on this frame, so the factory can read it only during the call.
    const uint64_t parms[2] = {0, source};
    return factory->create(factory, parms);
}

QZED_EXPORT void qzed_ft(uint32_t ch, QZChar *p, int64_t n) {
    if (p == nullptr) return;
    // Here n counts characters, while qzed_fb below counts bytes. Zero or a negative n writes
    // nothing.
    for (int64_t i = 0; i < n; ++i) p[i] = ch;
}

QZED_EXPORT void qzed_fb(int32_t byte, uint8_t *p, int64_t n) {
    // The test on n matters: a negative count cast to size_t would become an enormous length.
    // memset uses only the low eight bits of byte.
    if (p != nullptr && n > 0) std::memset(p, byte, static_cast<size_t>(n));
}

}  // extern "C"
