// Native method calls: the call object and its pushes, the lookup of a
// package's native method by name and signature, and the call through the
// method's compiled wrapper.
//
// No frame here holds an object with a destructor: a failed allocation leaves
// through the error exit (siglongjmp).
#include "memory_int.h"

#include <qzed_memory.h>
#include <qzed_native.h>
#include <qzed_report.h>

#include <qzks_case.h>
#include <qzks_prim.h>

#include <cstring>

namespace {

constexpr uint32_t kPushedPackage = QZTS_VX4_PACKAGE;

// The error exit for memory; answers the status when no jump can happen.
uint32_t outOfMemory(DniCall *call) { return qzed_ljmp_gcb(call->gcb, QZED_E_NOMEM); }

// A native method takes its memory from the instance's pool and answers as
// best it can when an allocation is refused (a hash put that could not
// store): the call ends right after it instead, as the run time's own
// allocations end it.
uint64_t refusalsOf(const DniCall *call) { return qzed_poolrefusals(call->gcb->pool); }
void endIfRefused(DniCall *call, uint64_t before) { qzed_dni_site_done(call->gcb, before); }

QZExtString *factoryOf(const DniCall *call) {
    if (call->gcb == nullptr || call->gcb->env == nullptr) return nullptr;
    return static_cast<QZExtString *>(call->gcb->env->stringFactory);
}

// The signature's text "(" in the call's pool; NULL when memory ran out.
QZString *openText(DniCall *call) {
    const QZChar open = '(';
    QZExtString *f = factoryOf(call);
    return f != nullptr ? f->qzstringCreate(f, call->pool, &open, 1, QZSTRING_EXACT) : nullptr;
}

void releaseNames(DniCall *call, DniSignature *sig) {
    for (DniPackageName *p = sig->head; p != nullptr;) {
        DniPackageName *next = p->next;
        call->pool->qzmRelease(call->pool, p);
        p = next;
    }
    sig->head = nullptr;
    sig->tail = nullptr;
}

// A fresh signature with its text "("; NULL, leaving nothing behind, when
// memory ran out.
DniSignature *newSignature(DniCall *call) {
    auto *sig = static_cast<DniSignature *>(call->pool->qzmAlloc(call->pool, sizeof(DniSignature), QZ_ALLOC_ZERO));
    if (sig == nullptr) return nullptr;
    sig->text = openText(call);
    if (sig->text == nullptr) {
        call->pool->qzmRelease(call->pool, sig);
        return nullptr;
    }
    return sig;
}

QZStatus appendLetter(DniCall *call, QZChar letter) {
    QZString *text = call->signature != nullptr ? call->signature->text : nullptr;
    if (text == nullptr) return QZED_E_NOMEM;  // an earlier failure that could not jump
    return text->ops->qzstringAppend(text, &letter, 1, QZ_CEI_QZCHAR);
}

// The next free slot, the array grown by 5 when full; NULL (with the status)
// after a failed exit.
DniArgSlot *nextSlot(DniCall *call, QZStatus *status) {
    if (call->argCount >= call->argCapacity) {
        if (call->argCapacity > INT32_MAX - 5) {
            *status = outOfMemory(call);
            return nullptr;
        }
        uint64_t bytes = static_cast<uint64_t>(call->argCapacity + 5) * sizeof(DniArgSlot);
        void *grown = call->pool->qzmRealloc(call->pool, call->args, bytes, QZ_ALLOC_ZERO);
        if (grown == nullptr) {
            *status = outOfMemory(call);
            return nullptr;
        }
        call->args = static_cast<DniArgSlot *>(grown);
        call->argCapacity += 5;
    }
    return &call->args[call->argCount];
}

// Stores one argument: the slot's data (size bytes from data), type and
// flag, then the signature letters.
QZStatus push(DniCall *call, uint32_t type, uint32_t flag, QZChar letter, const void *data, size_t size) {
    if (call == nullptr) return QZ_E_INVALID;
    QZStatus st = QZ_OK;
    DniArgSlot *slot = nextSlot(call, &st);
    if (slot == nullptr) return st;
    std::memcpy(&slot->data, data, size);
    slot->type = type;
    slot->flags |= flag;
    call->argCount += 1;
    if ((flag & QZED_DNI_ARRAY) != 0) {
        st = appendLetter(call, '[');
        if (st != QZ_OK) return st;
    }
    return appendLetter(call, letter);
}

template <class T>
QZStatus pushValue(DniCall *call, uint32_t type, QZChar letter, T value, int8_t indicator) {
    struct {
        int8_t indicator;
        T value;
    } block{indicator, value};
    return push(call, type, 0, letter, &block, sizeof block);
}

QZStatus pushRef(DniCall *call, uint32_t type, uint32_t flag, QZChar letter, void *values, int8_t *indicators,
                 int32_t count) {
    DniArgSlot slot;
    std::memset(&slot, 0, sizeof slot);
    slot.data.ref.indicators = indicators;
    slot.data.ref.values = values;
    slot.data.ref.count = count;
    return push(call, type, flag, letter, &slot.data, sizeof slot.data);
}

QZStatus pushObject(DniCall *call, uint32_t type, uint32_t flag, QZChar letter, void *object, int32_t count) {
    DniArgSlot slot;
    std::memset(&slot, 0, sizeof slot);
    slot.data.obj.object = object;
    slot.data.obj.count = count;
    return push(call, type, flag, letter, &slot.data, sizeof slot.data);
}

// Date and time pushes: by value the indicator-and-value block, otherwise the
// reference block (in/out with its count set to 1).
QZStatus pushBlock(DniCall *call, uint32_t type, uint32_t flag, QZChar letter, const void *block, size_t size) {
    if (block == nullptr) return QZ_E_INVALID;
    if (flag == 0) return push(call, type, 0, letter, block, size);
    DniArgSlot slot;
    std::memset(&slot, 0, sizeof slot);
    std::memcpy(&slot.data.ref, block, sizeof slot.data.ref);
    if (flag == QZED_DNI_INOUT) slot.data.ref.count = 1;
    return push(call, type, flag, letter, &slot.data, sizeof slot.data);
}

constexpr size_t kDateBlock = sizeof(((DniArgSlot *)nullptr)->data.date);
constexpr size_t kStampBlock = sizeof(((DniArgSlot *)nullptr)->data.stamp);

// ---- lookup ------------------------------------------------------------------

uint64_t textLength(const QZString *s) { return s != nullptr ? s->length : 0; }
const QZChar *textOf(const QZString *s) { return s != nullptr ? s->text : nullptr; }

bool sameText(const QZString *a, const QZString *b) {
    return a != nullptr && b != nullptr && qzzseqn(a->text, a->length, b->text, b->length) == 1;
}

// The package classes of the call agree with the method's, pair by pair,
// until either list ends.
bool samePackages(const DniMethodTable *table, const DniPackageName *c, const DniPackageName *m) {
    for (; c != nullptr && m != nullptr; c = c->next, m = m->next) {
        if (c->name == nullptr || m->name == nullptr) return false;
        if (qzed_equalName(table->defaultQualifier, c->name, m->name) != 1) return false;
    }
    return true;
}

// The call's slots agree in number, type and mode with the method's
// declared ones (a pushed package stands for a declared one).
bool sameArguments(const DniCall *call, const DniMethod *m) {
    if (call->argCount != m->argCount) return false;
    for (int32_t k = 0; k < m->argCount; ++k) {
        const DniArgSlot &given = call->args[k];
        const DniArgSlot &declared = m->args[k];
        bool typeOk = given.type == declared.type ||
                      (given.type == kPushedPackage && declared.type == QZEDS_TypeObj);
        if (!typeOk || given.flags != declared.flags) return false;
    }
    return true;
}

// Whether method m answers the call: its name, signature text, package
// classes and the mode of every argument (which the text does not record).
bool answers(const DniMethodTable *table, const DniCall *call, const DniMethod *m, const QZChar *name,
             uint64_t nameLength) {
    return qzzseqn(textOf(m->name), textLength(m->name), name, nameLength) == 1 &&
           sameText(m->signature.text, call->signature->text) &&
           samePackages(table, call->signature->head, m->signature.head) && sameArguments(call, m);
}

// The method a call site found last, per thread: a site calls the same
// method of the same table pass after pass, and checking that one method
// again costs less than walking the table. A stale entry (a table freed and
// another made at its address) fails the check and the walk runs.
struct LastFound {
    const DniMethodTable *table;
    const QZChar *name;
    int32_t count;
    int32_t index;
};
constexpr uint32_t kLastFoundSlots = 16;
thread_local LastFound t_lastFound[kLastFoundSlots];

LastFound &lastFoundFor(const DniMethodTable *table, const QZChar *name) {
    const auto key = reinterpret_cast<uintptr_t>(table) ^ (reinterpret_cast<uintptr_t>(name) >> 2);
    return t_lastFound[(key ^ (key >> 7)) % kLastFoundSlots];
}

int32_t lookup(DniCall *call, const QZChar *name, QZChar returnLetter) {
    if (call == nullptr || name == nullptr || call->gcb == nullptr || call->signature == nullptr) return -1;
    DniMethodTable *table = call->gcb->methodTable;
    if (table == nullptr) return -1;
    if ((call->state & QZED_DNI_CLOSED) == 0) {
        if (appendLetter(call, ')') != QZ_OK || appendLetter(call, returnLetter) != QZ_OK) return -1;
        call->state |= QZED_DNI_CLOSED;
    }
    const uint64_t nameLength = skStrTLen(name);
    DniMethod *methods = qzed_dni_methods(table);
    LastFound &last = lastFoundFor(table, name);
    if (last.table == table && last.name == name && last.count == table->count && last.index >= 0 &&
        last.index < table->count) {
        DniMethod *m = &methods[last.index];
        if (m->wrapper != nullptr && answers(table, call, m, name, nameLength)) {
            // The walk would stop earlier only at another method answering
            // the same call: the first one, which is the one remembered.
            return last.index;
        }
    }
    for (int32_t i = 0; i < table->count; ++i) {
        DniMethod *m = &methods[i];
        if (!answers(table, call, m, name, nameLength)) continue;
        int32_t found = -1;
        if (m->wrapper != nullptr) found = i;
        else if (m->wrapRefused == 0 && GenReturnCode(table, i) == 0) found = i;
        if (found >= 0) last = LastFound{table, name, table->count, found};
        return found;
    }
    return -1;
}

// The method's native function, found in the table's module once and kept;
// NULL when the module has no such function.
void *nativeOf(const DniMethodTable *table, DniMethod *m) {
    if (m->native == nullptr || m->nativeModule != table->module) {
        auto *module = static_cast<QZGModule *>(table->module);
        m->native = module != nullptr && m->symbol != nullptr ? module->ops->qzgFindSymbol(module, m->symbol)
                                                              : nullptr;
        m->nativeModule = table->module;
    }
    return m->native;
}

// Whether a call's arguments have a shape the site's direct call passes:
// numbers and strings, by value or in/out. Package arguments are left out
// because their classes, which the lookup compares, change from pass to pass.
bool plainArguments(const DniCall *call) {
    if (call->signature->head != nullptr) return false;
    for (int32_t k = 0; k < call->argCount; ++k) {
        const DniArgSlot &a = call->args[k];
        if ((a.flags & ~QZED_DNI_INOUT) != 0) return false;
        if (a.type != QZEDS_TypeInt && a.type != QZEDS_TypeBigInt && a.type != QZEDS_TypeDouble &&
            a.type != QZEDS_TypeVX4String)
            return false;
    }
    return true;
}

// Keeps the method a lookup found in the call's site, when every table of
// its layout would answer the same call with it. Only the first claim fills
// a site: a site seen with tables of two layouts keeps the first, and calls
// on the other take the lookup every time.
void remember(DniCall *call, int32_t index, uint32_t returnType, DniSite *site) {
    if (site == nullptr || index < 0 || __atomic_load_n(&site->claimed, __ATOMIC_RELAXED) != 0) return;
    DniMethodTable *table = call->gcb->methodTable;
    if (table == nullptr || table->layout == 0 || !plainArguments(call)) return;
    DniMethod *m = &qzed_dni_methods(table)[index];
    if (m->returnType != returnType || !sameArguments(call, m)) return;
    void *native = nativeOf(table, m);
    if (native == nullptr) return;
    uint32_t unclaimed = 0;
    if (!__atomic_compare_exchange_n(&site->claimed, &unclaimed, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return;
    site->native = native;
    site->index = index;
    __atomic_store_n(&site->layout, table->layout, __ATOMIC_RELEASE);
}

int32_t lookupSite(DniCall *call, const QZChar *name, QZChar returnLetter, uint32_t returnType, DniSite *site) {
    const int32_t index = lookup(call, name, returnLetter);
    if (index >= 0) remember(call, index, returnType, site);
    return index;
}

// ---- call --------------------------------------------------------------------

// Copies the call's slots into the method's declared ones, by the declared
// type and mode; the declared type and flags stay.
void stage(const DniCall *call, DniMethod *m) {
    for (int32_t k = 0; k < m->argCount; ++k) {
        const DniArgSlot &from = call->args[k];
        DniArgSlot &to = m->args[k];
        const bool byValue = (to.flags & (QZED_DNI_ARRAY | QZED_DNI_INOUT)) == 0;
        switch (to.type) {
        case QZEDS_TypeInt:
            if (byValue) to.data.i32 = from.data.i32;
            else to.data.ref = from.data.ref;
            break;
        case QZEDS_TypeBigInt:
            if (byValue) to.data.i64 = from.data.i64;
            else to.data.ref = from.data.ref;
            break;
        case QZEDS_TypeDouble:
            if (byValue) to.data.f64 = from.data.f64;
            else to.data.ref = from.data.ref;
            break;
        case QZEDS_TypeDate:
            if (byValue) to.data.date = from.data.date;
            else to.data.ref = from.data.ref;
            break;
        case QZEDS_TypeTime:
        case QZEDS_TypeTimeStamp:
            if (byValue) to.data.stamp = from.data.stamp;
            else to.data.ref = from.data.ref;
            break;
        case QZEDS_TypeVX4String:
        case QZEDS_TypeCharString:
        case QZEDS_TypeString:
        case QZEDS_TypeBinary:
            to.data.obj.object = from.data.obj.object;
            if (!byValue) to.data.obj.count = from.data.obj.count;
            break;
        case QZEDS_TypeObj:
            to.data.obj.object = from.data.obj.object;
            break;
        default:
            break;
        }
    }
}

// Everything a call checks before native code runs: the method (by index
// and return kind), the call object looked up since its last clear, its
// arguments against the declared slots, the wrapper's entry and the native
// function. On success the arguments are staged and the entry answered.
void *prepare(DniCall *call, int32_t index, uint32_t returnType, void **native) {
    if (call == nullptr || call->gcb == nullptr || (call->state & QZED_DNI_CLOSED) == 0) return nullptr;
    DniMethodTable *table = call->gcb->methodTable;
    if (table == nullptr || index < 0 || index >= table->count) return nullptr;
    DniMethod *m = &qzed_dni_methods(table)[index];
    if (m->returnType != returnType || m->wrapper == nullptr || !sameArguments(call, m)) return nullptr;
    if (m->entry == nullptr) m->entry = m->wrapper->ops->qzgFindSymbol(m->wrapper, "__mw");
    if (m->entry == nullptr) return nullptr;
    *native = nativeOf(table, m);
    if (*native == nullptr) return nullptr;
    stage(call, m);
    return m->entry;
}

template <class R>
int32_t callValue(DniCall *call, int32_t index, uint32_t type, R *result, int8_t *indicator) {
    void *native = nullptr;
    void *entry = prepare(call, index, type, &native);
    if (entry == nullptr) return -1;
    const uint64_t refused = refusalsOf(call);
    R r = reinterpret_cast<R (*)(void *, void *, int8_t *)>(entry)(call->gcb, native, indicator);
    endIfRefused(call, refused);
    if (result != nullptr) *result = r;
    return 0;
}

int32_t callObject(DniCall *call, int32_t index, uint32_t type, void *result) {
    void *native = nullptr;
    void *entry = prepare(call, index, type, &native);
    if (entry == nullptr) return -1;
    const uint64_t refused = refusalsOf(call);
    reinterpret_cast<void (*)(void *, void *, void *)>(entry)(call->gcb, native, result);
    endIfRefused(call, refused);
    return 0;
}

int32_t callStructure(DniCall *call, int32_t index, uint32_t type, void *result, int8_t *indicator) {
    void *native = nullptr;
    void *entry = prepare(call, index, type, &native);
    if (entry == nullptr) return -1;
    const uint64_t refused = refusalsOf(call);
    reinterpret_cast<void (*)(void *, void *, void *, int8_t *)>(entry)(call->gcb, native, result, indicator);
    endIfRefused(call, refused);
    return 0;
}

// Two name parts are equal when their lengths are and every code point is.
bool samePart(const QZChar *a, const QZChar *b) {
    uint64_t na = a != nullptr ? skStrTLen(a) : 0;
    uint64_t nb = b != nullptr ? skStrTLen(b) : 0;
    return na == nb && (na == 0 || std::memcmp(a, b, na * sizeof(QZChar)) == 0);
}

}  // namespace

extern "C" {

// ---- the call object ---------------------------------------------------------

QZED_EXPORT DniCall *qzed_dnicall(QZEDSC_EXEC *gcb) {
    if (gcb == nullptr || gcb->pool == nullptr) return nullptr;
    QZPool *pool = gcb->pool;
    auto *call = static_cast<DniCall *>(pool->qzmAlloc(pool, sizeof(DniCall), QZ_ALLOC_ZERO));
    if (call == nullptr) {
        qzed_ljmp_gcb(gcb, QZED_E_NOMEM);
        return nullptr;
    }
    call->pool = pool;
    call->gcb = gcb;
    call->signature = newSignature(call);
    if (call->signature == nullptr) {
        // Released before the exit, which does not come back.
        pool->qzmRelease(pool, call);
        qzed_ljmp_gcb(gcb, QZED_E_NOMEM);
        return nullptr;
    }
    return call;
}

QZED_EXPORT void qzed_dni_clear(DniCall *call) {
    if (call == nullptr) return;
    call->state = 0;
    for (int32_t k = 0; k < call->argCount; ++k) {
        call->args[k].type = 0;
        call->args[k].flags = 0;
    }
    call->argCount = 0;
    DniSignature *sig = call->signature;
    if (sig == nullptr) {
        call->signature = newSignature(call);
        if (call->signature == nullptr) outOfMemory(call);
        return;
    }
    releaseNames(call, sig);
    const QZChar open = '(';
    if (sig->text != nullptr && sig->text->ops->qzstringSet(sig->text, &open, 1, QZ_CEI_QZCHAR) == QZ_OK) return;
    // A text that cannot be reset would match no method: it is made anew.
    if (sig->text != nullptr) sig->text->ops->qzstringDestroy(sig->text);
    sig->text = openText(call);
    if (sig->text == nullptr) outOfMemory(call);
}

QZED_EXPORT void qzed_dnifree(DniCall *call) {
    if (call == nullptr) return;
    QZPool *pool = call->pool;
    if (DniSignature *sig = call->signature) {
        releaseNames(call, sig);
        if (sig->text != nullptr) sig->text->ops->qzstringDestroy(sig->text);
        pool->qzmRelease(pool, sig);
    }
    if (call->args != nullptr) pool->qzmRelease(pool, call->args);
    pool->qzmRelease(pool, call);
}

// ---- pushes ------------------------------------------------------------------

QZED_EXPORT QZStatus qzed_dni_int_arg(DniCall *call, int32_t value, int8_t indicator) {
    return pushValue(call, QZEDS_TypeInt, 'I', value, indicator);
}
QZED_EXPORT QZStatus qzed_dni_int_arg_inout(DniCall *call, int32_t *value, int8_t *indicator) {
    return pushRef(call, QZEDS_TypeInt, QZED_DNI_INOUT, 'I', value, indicator, 1);
}
QZED_EXPORT QZStatus qzed_dni_int_arr_arg(DniCall *call, int32_t *values, int8_t *indicators, int32_t count) {
    return pushRef(call, QZEDS_TypeInt, QZED_DNI_ARRAY, 'I', values, indicators, count);
}
QZED_EXPORT QZStatus qzed_dni_bigint_arg(DniCall *call, int64_t value, int8_t indicator) {
    return pushValue(call, QZEDS_TypeBigInt, 'J', value, indicator);
}
QZED_EXPORT QZStatus qzed_dni_bigint_arg_inout(DniCall *call, int64_t *value, int8_t *indicator) {
    return pushRef(call, QZEDS_TypeBigInt, QZED_DNI_INOUT, 'J', value, indicator, 1);
}
QZED_EXPORT QZStatus qzed_dni_bigint_arr_arg(DniCall *call, int64_t *values, int8_t *indicators, int32_t count) {
    return pushRef(call, QZEDS_TypeBigInt, QZED_DNI_ARRAY, 'J', values, indicators, count);
}
QZED_EXPORT QZStatus qzed_dni_double_arg(DniCall *call, double value, int8_t indicator) {
    return pushValue(call, QZEDS_TypeDouble, 'F', value, indicator);
}
QZED_EXPORT QZStatus qzed_dni_double_arg_inout(DniCall *call, double *value, int8_t *indicator) {
    return pushRef(call, QZEDS_TypeDouble, QZED_DNI_INOUT, 'F', value, indicator, 1);
}
QZED_EXPORT QZStatus qzed_dni_double_arr_arg(DniCall *call, double *values, int8_t *indicators, int32_t count) {
    return pushRef(call, QZEDS_TypeDouble, QZED_DNI_ARRAY, 'F', values, indicators, count);
}
QZED_EXPORT QZStatus qzed_dni_date_arg(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeDate, 0, 'D', block, kDateBlock);
}
QZED_EXPORT QZStatus qzed_dni_date_arg_inout(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeDate, QZED_DNI_INOUT, 'D', block, 0);
}
QZED_EXPORT QZStatus qzed_dni_date_arr_arg(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeDate, QZED_DNI_ARRAY, 'D', block, 0);
}
QZED_EXPORT QZStatus qzed_dni_time_arg(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeTime, 0, 'T', block, kStampBlock);
}
QZED_EXPORT QZStatus qzed_dni_time_arg_inout(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeTime, QZED_DNI_INOUT, 'T', block, 0);
}
QZED_EXPORT QZStatus qzed_dni_time_arr_arg(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeTime, QZED_DNI_ARRAY, 'T', block, 0);
}
QZED_EXPORT QZStatus qzed_dni_timestamp_arg(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeTimeStamp, 0, 'S', block, kStampBlock);
}
QZED_EXPORT QZStatus qzed_dni_timestamp_arg_inout(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeTimeStamp, QZED_DNI_INOUT, 'S', block, 0);
}
QZED_EXPORT QZStatus qzed_dni_timestamp_arr_arg(DniCall *call, const void *block) {
    return pushBlock(call, QZEDS_TypeTimeStamp, QZED_DNI_ARRAY, 'S', block, 0);
}
QZED_EXPORT QZStatus qzed_dni_vx4string_arg(DniCall *call, struct _VX4String *s) {
    return pushObject(call, QZEDS_TypeVX4String, 0, 'X', s, 0);
}
QZED_EXPORT QZStatus qzed_dni_vx4string_arg_inout(DniCall *call, struct _VX4String *s) {
    return pushObject(call, QZEDS_TypeVX4String, QZED_DNI_INOUT, 'X', s, 1);
}
QZED_EXPORT QZStatus qzed_dni_vx4string_arr_arg(DniCall *call, struct _VX4String *first, int32_t count) {
    return pushObject(call, QZEDS_TypeVX4String, QZED_DNI_ARRAY, 'X', first, count);
}
QZED_EXPORT QZStatus qzed_dni_binary_arg(DniCall *call, QZEDSC_CHARSTRING *s) {
    return pushObject(call, QZEDS_TypeBinary, 0, 'B', s, 0);
}
QZED_EXPORT QZStatus qzed_dni_binary_arg_inout(DniCall *call, QZEDSC_CHARSTRING *s) {
    return pushObject(call, QZEDS_TypeBinary, QZED_DNI_INOUT, 'B', s, 1);
}
QZED_EXPORT QZStatus qzed_dni_binary_arr_arg(DniCall *call, QZEDSC_CHARSTRING *first, int32_t count) {
    return pushObject(call, QZEDS_TypeBinary, QZED_DNI_ARRAY, 'B', first, count);
}
QZED_EXPORT QZStatus qzed_dni_nchar_arg(DniCall *call, QZEDSC_STRING *s) {
    return pushObject(call, QZEDS_TypeString, 0, 'N', s, 0);
}
QZED_EXPORT QZStatus qzed_dni_nchar_arg_inout(DniCall *call, QZEDSC_STRING *s) {
    return pushObject(call, QZEDS_TypeString, QZED_DNI_INOUT, 'N', s, 1);
}
QZED_EXPORT QZStatus qzed_dni_nchar_arr_arg(DniCall *call, QZEDSC_STRING *first, int32_t count) {
    return pushObject(call, QZEDS_TypeString, QZED_DNI_ARRAY, 'N', first, count);
}
QZED_EXPORT QZStatus qzed_dni_char_arg(DniCall *call, QZEDSC_CHARSTRING *s) {
    return pushObject(call, QZEDS_TypeCharString, 0, 'C', s, 0);
}
QZED_EXPORT QZStatus qzed_dni_char_arg_inout(DniCall *call, QZEDSC_CHARSTRING *s) {
    return pushObject(call, QZEDS_TypeCharString, QZED_DNI_INOUT, 'C', s, 1);
}
QZED_EXPORT QZStatus qzed_dni_char_arr_arg(DniCall *call, QZEDSC_CHARSTRING *first, int32_t count) {
    return pushObject(call, QZEDS_TypeCharString, QZED_DNI_ARRAY, 'C', first, count);
}

QZED_EXPORT QZStatus qzed_dni_pkg_arg(DniCall *call, QZEDSC_OBJ_EXEC *reference) {
    if (call == nullptr) return QZ_E_INVALID;
    DniSignature *sig = call->signature;
    if (sig == nullptr) return QZED_E_NOMEM;  // an earlier failure that could not jump
    // Room for the argument and its class name first, so that a failure
    // leaves neither: a class list out of step with the arguments would
    // compare the wrong classes.
    QZStatus st = QZ_OK;
    if (nextSlot(call, &st) == nullptr) return st;
    auto *entry =
        static_cast<DniPackageName *>(call->pool->qzmAlloc(call->pool, sizeof(DniPackageName), QZ_ALLOC_ZERO));
    if (entry == nullptr) return outOfMemory(call);
    // A NULL reference, one without an instance, or an instance without a
    // method table has no class name: it matches no declared package class.
    QZEDSC_EXEC *instance = reference != nullptr ? reference->instance : nullptr;
    if (instance != nullptr && instance->methodTable != nullptr) entry->name = &instance->methodTable->packageName;
    if (sig->tail != nullptr) sig->tail->next = entry;
    else sig->head = entry;
    sig->tail = entry;
    return pushObject(call, kPushedPackage, 0, 'P', reference, 0);
}

// ---- lookups -----------------------------------------------------------------

QZED_EXPORT int32_t qzed_dni_get_void_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'V'); }
QZED_EXPORT int32_t qzed_dni_get_double_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'F'); }
QZED_EXPORT int32_t qzed_dni_get_int_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'I'); }
QZED_EXPORT int32_t qzed_dni_get_bigint_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'J'); }
QZED_EXPORT int32_t qzed_dni_get_package_method(DniCall *call, const QZChar *name) {
    return lookup(call, name, 'P');
}
QZED_EXPORT int32_t qzed_dni_get_vx4string_method(DniCall *call, const QZChar *name) {
    return lookup(call, name, 'X');
}
QZED_EXPORT int32_t qzed_dni_get_nchar_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'N'); }
QZED_EXPORT int32_t qzed_dni_get_binary_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'B'); }
QZED_EXPORT int32_t qzed_dni_get_date_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'D'); }
QZED_EXPORT int32_t qzed_dni_get_time_method(DniCall *call, const QZChar *name) { return lookup(call, name, 'T'); }
QZED_EXPORT int32_t qzed_dni_get_timestamp_method(DniCall *call, const QZChar *name) {
    return lookup(call, name, 'S');
}

QZED_EXPORT int32_t qzed_dni_get_void_method_site(DniCall *call, const QZChar *name, DniSite *site) {
    return lookupSite(call, name, 'V', QZEDS_TypeNone, site);
}
QZED_EXPORT int32_t qzed_dni_get_double_method_site(DniCall *call, const QZChar *name, DniSite *site) {
    return lookupSite(call, name, 'F', QZEDS_TypeDouble, site);
}
QZED_EXPORT int32_t qzed_dni_get_int_method_site(DniCall *call, const QZChar *name, DniSite *site) {
    return lookupSite(call, name, 'I', QZEDS_TypeInt, site);
}
QZED_EXPORT int32_t qzed_dni_get_bigint_method_site(DniCall *call, const QZChar *name, DniSite *site) {
    return lookupSite(call, name, 'J', QZEDS_TypeBigInt, site);
}
QZED_EXPORT int32_t qzed_dni_get_vx4string_method_site(DniCall *call, const QZChar *name, DniSite *site) {
    return lookupSite(call, name, 'X', QZEDS_TypeVX4String, site);
}

// ---- call sites ----------------------------------------------------------------

QZED_EXPORT void *qzed_dni_site_native(QZEDSC_EXEC *gcb, const DniSite *site, uint64_t *refusals) {
    const uint64_t *counter = nullptr;
    void *fn = refusals ? qzed_dni_site_fn(gcb, site, &counter) : nullptr;
    if (fn) *refusals = __atomic_load_n(counter, __ATOMIC_RELAXED);
    return fn;
}

QZED_EXPORT void qzed_dni_site_done(QZEDSC_EXEC *gcb, uint64_t refusals) {
    if (gcb == nullptr || vx4rt::poolRefusals(gcb->pool) == refusals) return;
    qzed_dni_site_refused(gcb);
}

QZED_EXPORT void *qzed_dni_site_fn(QZEDSC_EXEC *gcb, const DniSite *site, const uint64_t **refusals) {
    if (gcb == nullptr || site == nullptr || refusals == nullptr) return nullptr;
    const DniMethodTable *table = gcb->methodTable;
    if (table == nullptr || table->layout == 0 || __atomic_load_n(&site->layout, __ATOMIC_ACQUIRE) != table->layout)
        return nullptr;
    *refusals = vx4rt::refusalCounter(gcb->pool);
    return site->native;
}

QZED_EXPORT void qzed_dni_site_refused(QZEDSC_EXEC *gcb) {
    if (gcb == nullptr) return;
    qzedOutputErr(gcb->env, static_cast<int32_t>(QZED_E_NOMEM));
    qzed_ljmp_gcb(gcb, QZED_E_NOMEM);
}

// ---- calls -------------------------------------------------------------------

QZED_EXPORT int32_t qzed_dni_call_void_method(DniCall *call, int32_t index) {
    void *native = nullptr;
    void *entry = prepare(call, index, QZEDS_TypeNone, &native);
    if (entry == nullptr) return -1;
    const uint64_t refused = refusalsOf(call);
    reinterpret_cast<void (*)(void *, void *)>(entry)(call->gcb, native);
    endIfRefused(call, refused);
    return 0;
}
QZED_EXPORT int32_t qzed_dni_call_double_method(DniCall *call, int32_t index, double *result, int8_t *indicator) {
    return callValue(call, index, QZEDS_TypeDouble, result, indicator);
}
QZED_EXPORT int32_t qzed_dni_call_int_method(DniCall *call, int32_t index, int32_t *result, int8_t *indicator) {
    return callValue(call, index, QZEDS_TypeInt, result, indicator);
}
QZED_EXPORT int32_t qzed_dni_call_bigint_method(DniCall *call, int32_t index, int64_t *result, int8_t *indicator) {
    return callValue(call, index, QZEDS_TypeBigInt, result, indicator);
}
QZED_EXPORT int32_t qzed_dni_call_package_method(DniCall *call, int32_t index, QZEDSC_OBJ_EXEC **reference) {
    void *native = nullptr;
    if (reference == nullptr) return -1;
    void *entry = prepare(call, index, QZEDS_TypeObj, &native);
    if (entry == nullptr) return -1;
    const uint64_t refused = refusalsOf(call);
    *reference = reinterpret_cast<QZEDSC_OBJ_EXEC *(*)(void *, void *, void *)>(entry)(call->gcb, native,
                                                                                      *reference);
    endIfRefused(call, refused);
    return 0;
}
QZED_EXPORT int32_t qzed_dni_call_vx4string_method(DniCall *call, int32_t index, struct _VX4String *result) {
    return callObject(call, index, QZEDS_TypeVX4String, result);
}
QZED_EXPORT int32_t qzed_dni_call_nchar_method(DniCall *call, int32_t index, QZEDSC_STRING *result) {
    return callObject(call, index, QZEDS_TypeString, result);
}
QZED_EXPORT int32_t qzed_dni_call_binary_method(DniCall *call, int32_t index, QZEDSC_CHARSTRING *result) {
    return callObject(call, index, QZEDS_TypeBinary, result);
}
QZED_EXPORT int32_t qzed_dni_call_date_method(DniCall *call, int32_t index, tagQZTS_DATE_STRUCT *result,
                                              int8_t *indicator) {
    return callStructure(call, index, QZEDS_TypeDate, result, indicator);
}
QZED_EXPORT int32_t qzed_dni_call_time_method(DniCall *call, int32_t index, tagQZTS_TIMESTAMP_STRUCT *result,
                                              int8_t *indicator) {
    return callStructure(call, index, QZEDS_TypeTime, result, indicator);
}
QZED_EXPORT int32_t qzed_dni_call_timestamp_method(DniCall *call, int32_t index, tagQZTS_TIMESTAMP_STRUCT *result,
                                                   int8_t *indicator) {
    return callStructure(call, index, QZEDS_TypeTimeStamp, result, indicator);
}

// ---- names -------------------------------------------------------------------

QZED_EXPORT int32_t qzed_equalName(const QZChar *defaultQualifier, const QZEDSC_NAME *a, const QZEDSC_NAME *b) {
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    if (!samePart(a->s3 != nullptr ? a->s3 : a->cmp, b->s3 != nullptr ? b->s3 : b->cmp)) return 0;
    if (!samePart(a->s2, b->s2)) return 0;
    if (!samePart(a->s1 != nullptr ? a->s1 : defaultQualifier, b->s1 != nullptr ? b->s1 : defaultQualifier))
        return 0;
    return 1;
}

}  // extern "C"
