// Numeric and boolean accessors of the argument table: scalars with the two
// conversion tables, arrays (never converted), and the array builders.
#include "args/sfsym_internal.h"

#include <cmath>
#include <type_traits>

namespace sfsym {

namespace {

// Missing doubles are recognised with std::isnan, not by comparing with this constant, because a
// NaN compares unequal even to itself. It is only ever written, as the marker to hand out or
// store.
const double kMissingDouble = missingDouble();

// ---- the conversions: (table, slot value struct, caller's value) ----------
int32_t getBoolAsInt(SFSym_h, void *s, void *o) {
    // Only the missing marker is translated. Any other byte passes through as its number, so a
    // stored 1 becomes 1 and a stored 5 would stay 5. The bigint and double variants below do the
    // same.
    unsigned char b = static_cast<SF_BOOL *>(s)->val;
    *static_cast<int32_t *>(o) = b == SF_MISSING_BOOL ? SF_MISSING_INT : b;
    return 0;
}
int32_t getBoolAsBigInt(SFSym_h, void *s, void *o) {
    unsigned char b = static_cast<SF_BOOL *>(s)->val;
    *static_cast<int64_t *>(o) = b == SF_MISSING_BOOL ? SF_MISSING_BIGINT : b;
    return 0;
}
int32_t getBoolAsDouble(SFSym_h, void *s, void *o) {
    unsigned char b = static_cast<SF_BOOL *>(s)->val;
    *static_cast<double *>(o) = b == SF_MISSING_BOOL ? kMissingDouble : b;
    return 0;
}
// Every non-zero value collapses to 1, so -7 reads as 1. The marker is tested first, otherwise a
// missing value would be taken for an ordinary number.
int32_t getIntAsBool(SFSym_h, void *s, void *o) {
    int32_t v = static_cast<SF_INT *>(s)->val;
    *static_cast<unsigned char *>(o) = v == SF_MISSING_INT ? SF_MISSING_BOOL : (v != 0);
    return 0;
}
// Widening alone is not enough: the int marker would arrive as an ordinary bigint, so it is
// swapped for the bigint marker.
int32_t getIntAsBigInt(SFSym_h, void *s, void *o) {
    int32_t v = static_cast<SF_INT *>(s)->val;
    *static_cast<int64_t *>(o) = v == SF_MISSING_INT ? SF_MISSING_BIGINT : v;
    return 0;
}
int32_t getIntAsDouble(SFSym_h, void *s, void *o) {
    int32_t v = static_cast<SF_INT *>(s)->val;
    *static_cast<double *>(o) = v == SF_MISSING_INT ? kMissingDouble : v;
    return 0;
}
int32_t getBigIntAsBool(SFSym_h, void *s, void *o) {
    int64_t v = static_cast<SF_BIGINT *>(s)->val;
    *static_cast<unsigned char *>(o) = v == SF_MISSING_BIGINT ? SF_MISSING_BOOL : (v != 0);
    return 0;
}
// The one get conversion that can fail, and the only one that needs the handle, which leads it to
// the log callback.
int32_t getBigIntAsInt(SFSym_h h, void *s, void *o) {
    int64_t v = static_cast<SF_BIGINT *>(s)->val;
    if (v == SF_MISSING_BIGINT) {
        *static_cast<int32_t *>(o) = SF_MISSING_INT;
        return 0;
    }
    // A stored 3000000000 does not fit 32 bits: it is logged, the error code is returned and the
    // caller's variable stays unwritten. 2147483647 still passes.
    if (v < INT32_MIN || v > INT32_MAX) {
        SFSYM_LOG(table(h)->gcb, LogLevel_Error, SF_SYM_E_RANGE, v);
        return static_cast<int32_t>(SF_SYM_E_RANGE);
    }
    *static_cast<int32_t *>(o) = static_cast<int32_t>(v);
    return 0;
}
// Any NaN counts as missing here, whichever NaN it is. Without the test it would read as 1, since
// NaN != 0.0 holds.
int32_t getDoubleAsBool(SFSym_h, void *s, void *o) {
    double v = static_cast<SF_DOUBLE *>(s)->val;
    *static_cast<unsigned char *>(o) = std::isnan(v) ? SF_MISSING_BOOL : (v != 0.0);
    return 0;
}

// In the set direction s is the slot to write and i points to the caller's value. The caller's
// marker becomes the slot type's own marker, and other numbers are reduced to 0 or 1.
int32_t setBoolAsInt(SFSym_h, void *s, void *i) {
    int32_t v = *static_cast<int32_t *>(i);
    static_cast<SF_BOOL *>(s)->val = v == SF_MISSING_INT ? SF_MISSING_BOOL : (v != 0);
    return 0;
}
int32_t setBoolAsBigInt(SFSym_h, void *s, void *i) {
    int64_t v = *static_cast<int64_t *>(i);
    static_cast<SF_BOOL *>(s)->val = v == SF_MISSING_BIGINT ? SF_MISSING_BOOL : (v != 0);
    return 0;
}
int32_t setBoolAsDouble(SFSym_h, void *s, void *i) {
    double v = *static_cast<double *>(i);
    static_cast<SF_BOOL *>(s)->val = std::isnan(v) ? SF_MISSING_BOOL : (v != 0.0);
    return 0;
}
int32_t setIntAsBool(SFSym_h, void *s, void *i) {
    unsigned char b = *static_cast<unsigned char *>(i);
    static_cast<SF_INT *>(s)->val = b == SF_MISSING_BOOL ? SF_MISSING_INT : b;
    return 0;
}
int32_t setBigIntAsBool(SFSym_h, void *s, void *i) {
    unsigned char b = *static_cast<unsigned char *>(i);
    static_cast<SF_BIGINT *>(s)->val = b == SF_MISSING_BOOL ? SF_MISSING_BIGINT : b;
    return 0;
}
// Shared by scalar sets, array sets and accepted arrays, so that a missing int becomes a missing
// bigint on each of these paths.
int64_t widenInt(int32_t v) { return v == SF_MISSING_INT ? SF_MISSING_BIGINT : v; }
int32_t setBigIntAsInt(SFSym_h, void *s, void *i) {
    static_cast<SF_BIGINT *>(s)->val = widenInt(*static_cast<int32_t *>(i));
    return 0;
}
int32_t setDoubleAsBool(SFSym_h, void *s, void *i) {
    unsigned char b = *static_cast<unsigned char *>(i);
    static_cast<SF_DOUBLE *>(s)->val = b == SF_MISSING_BOOL ? kMissingDouble : b;
    return 0;
}
int32_t setDoubleAsInt(SFSym_h, void *s, void *i) {
    int32_t v = *static_cast<int32_t *>(i);
    static_cast<SF_DOUBLE *>(s)->val = v == SF_MISSING_INT ? kMissingDouble : v;
    return 0;
}

// In both tables slot is the type held by the table and other is the caller's type; only the
// direction of the copy differs. A row with a null fn ends the table.
struct ConversionRow {
    uint64_t slot;
    uint64_t other;
    SFSymConversion fn;
};

// stored type -> asked type
const ConversionRow _getConversions[] = {
    {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_INT, getBoolAsInt},
    {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_BIGINT, getBoolAsBigInt},
    {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_DOUBLE, getBoolAsDouble},
    {SF_ARGTYPE_INT, SF_ARGTYPE_BOOLEAN, getIntAsBool},
    {SF_ARGTYPE_INT, SF_ARGTYPE_BIGINT, getIntAsBigInt},
    {SF_ARGTYPE_INT, SF_ARGTYPE_DOUBLE, getIntAsDouble},
    {SF_ARGTYPE_BIGINT, SF_ARGTYPE_BOOLEAN, getBigIntAsBool},
    {SF_ARGTYPE_BIGINT, SF_ARGTYPE_INT, getBigIntAsInt},
    {SF_ARGTYPE_DOUBLE, SF_ARGTYPE_BOOLEAN, getDoubleAsBool},
    {0, 0, nullptr},
};

// slot type <- given type
const ConversionRow _setConversions[] = {
    {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_INT, setBoolAsInt},
    {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_BIGINT, setBoolAsBigInt},
    {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_DOUBLE, setBoolAsDouble},
    {SF_ARGTYPE_INT, SF_ARGTYPE_BOOLEAN, setIntAsBool},
    {SF_ARGTYPE_BIGINT, SF_ARGTYPE_BOOLEAN, setBigIntAsBool},
    {SF_ARGTYPE_BIGINT, SF_ARGTYPE_INT, setBigIntAsInt},
    {SF_ARGTYPE_DOUBLE, SF_ARGTYPE_BOOLEAN, setDoubleAsBool},
    {SF_ARGTYPE_DOUBLE, SF_ARGTYPE_INT, setDoubleAsInt},
    {0, 0, nullptr},
};

// The scan stops at the null fn, so the closing row must stay last. Types are compared exactly and
// must be normalised beforehand. Null means that no row exists, which is also the answer for two
// equal types and for pairs such as a double given to an int slot.
SFSymConversion find(const ConversionRow *rows, uint64_t slot, uint64_t other) {
    for (const ConversionRow *r = rows; r->fn; ++r)
        if (r->slot == slot && r->other == other) return r->fn;
    return nullptr;
}

// ---- the four kinds ---------------------------------------------------------
struct IntKind {
    using C = int32_t;
    using Scalar = SF_INT;
    using Array = SF_INT_ARR;
    static constexpr uint64_t type = SF_ARGTYPE_INT;
    static C missing() { return SF_MISSING_INT; }
};
// Each kind ties together the element type callers see, the two struct views of a slot's value,
// the type code used for checks and lookups, and the missing marker. The templates below rely on
// nothing else, so C must match the val member of Scalar and the elements of Array.
struct BigIntKind {
    using C = int64_t;
    using Scalar = SF_BIGINT;
    using Array = SF_BIGINT_ARR;
    static constexpr uint64_t type = SF_ARGTYPE_BIGINT;
    static C missing() { return SF_MISSING_BIGINT; }
};
struct DoubleKind {
    using C = double;
    using Scalar = SF_DOUBLE;
    using Array = SF_DOUBLE_ARR;
    static constexpr uint64_t type = SF_ARGTYPE_DOUBLE;
    static C missing() { return kMissingDouble; }
};
struct BoolKind {
    using C = unsigned char;
    using Scalar = SF_BOOL;
    using Array = SF_BOOL_ARR;
    static constexpr uint64_t type = SF_ARGTYPE_BOOLEAN;
    static C missing() { return SF_MISSING_BOOL; }
};

// Reinterprets the slot's value without any check, so the slot's type and form must be settled
// before the call.
template <typename K> typename K::Scalar *scalarOf(SF_ARG *a) {
    return reinterpret_cast<typename K::Scalar *>(&a->value);
}

// A Python module keeps every 32-bit integer as a bigint.
template <typename K> bool widensInt(const SFSymTable *t) {
    return std::is_same<K, IntKind>::value && t->language == SF_LANG_PYTHON;
}

// The slot lookup and the type check come before the test of out, so a type mismatch is reported
// even when out is null. The slot itself is not changed.
template <typename K> int32_t getScalar(SFSym_h h, int32_t ndx, typename K::C *out) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    SFSymConversion conv;
    int32_t rc = checkForGet(t, a, K::type, SF_FORM_SCALAR, &conv);
    if (rc != 0) return rc;
    if (!out) return -1;
    // The conversion's own result is passed on, so a bigint too large for an int surfaces as this
    // getter's return code.
    if (conv) return conv(h, &a->value, out);
    *out = scalarOf<K>(a)->val;
    return 0;
}

// The first set fixes the type of an undeclared slot and later sets have to fit it. After an int
// set outside Python, a double set finds no conversion row and returns -2 with the slot unchanged,
// while a bool set is converted to int.
template <typename K> int32_t setScalar(SFSym_h h, int32_t ndx, typename K::C value) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForSet(t, ndx);
    if (!a) return -1;
    if (!isDeclared(a)) {
        if (widensInt<K>(t)) {
            redeclare(t, a, SF_ARGTYPE_BIGINT, SF_FORM_SCALAR);
            // The branch is compiled for every kind but runs only for IntKind, so the cast loses
            // nothing.
            a->value.bi.val = widenInt(static_cast<int32_t>(value));
            return 0;
        }
        redeclare(t, a, K::type, SF_FORM_SCALAR);
        scalarOf<K>(a)->val = value;
        return 0;
    }
    if (a->form != SF_FORM_SCALAR) return -1;
    uint64_t slotType = normType(a->type);
    if (slotType == K::type) {
        scalarOf<K>(a)->val = value;
        return 0;
    }
    // The conversion reads the value through the address of the parameter, so it must finish with
    // it before returning, as all rows of the table do.
    SFSymConversion conv = find(_setConversions, slotType, K::type);
    return conv ? conv(h, &a->value, &value) : -2;
}

// Returns a pointer into the slot itself, so no conversion can be applied: null is passed for
// conv. Writing through the pointer changes the table.
template <typename K> typename K::Scalar *vx4GetScalar(SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a || checkForGet(t, a, K::type, SF_FORM_SCALAR, nullptr) != 0) return nullptr;
    return scalarOf<K>(a);
}

// Stores count elements converted from values (or missing ones) into the
// slot's block, growing it when it is too small. Elements the array held
// before stay when no values are given; the others read as missing.
template <typename E, typename S, typename F>
int32_t storeArray(SFSymTable *t, SF_ARG *a, const S *values, int32_t count, E missing, F convert) {
    SFSymNumArrayValue *v = numArrOf(a);
    // The old length is read before anything overwrites it, because it decides below where filling
    // with missing elements starts.
    int32_t oldNum = v->v.num;
    // The block grows to exactly count elements and never shrinks here. A count of zero or a
    // negative one allocates nothing and keeps block and capacity for a later store.
    if (count > 0 && count > v->v.capacity) {
        // The size is computed in 64 bits: 600000000 elements of 8 bytes are 4800000000 bytes,
        // more than 32 bits hold.
        void *block = grow(t->pool, v->own, static_cast<uint64_t>(count) * sizeof(E), false);
        // When growing fails the old block is given up as well and the array becomes missing, so
        // pointer, capacity and length still agree and a later store starts from nothing.
        if (!block) {
            release(t->pool, v->own);
            v->own = v->v.val = nullptr;
            v->v.capacity = 0;
            v->v.num = -1;
            return static_cast<int32_t>(QZ_E_NOMEM);
        }
        v->own = block;
        v->v.capacity = count;
    }
    // The visible pointer may have been aimed elsewhere; from here on it is the table's own block
    // again.
    v->v.val = v->own;
    // A negative count makes the array itself missing, recorded as -1, which differs from an empty
    // array with length 0.
    if (count < 0) {
        v->v.num = -1;
        return 0;
    }
    E *elements = static_cast<E *>(v->own);
    if (values) {
        for (int32_t i = 0; i < count; ++i) elements[i] = convert(values[i]);
    } else {
        // With an old length of 2 and a count of 5, elements 0 and 1 stay and 2 to 4 become
        // missing. An old length of -1 starts at 0, and a count below the old length fills nothing
        // and just shortens the array.
        int32_t start = oldNum < 0 ? 0 : (oldNum > count ? count : oldNum);
        for (int32_t i = start; i < count; ++i) elements[i] = missing;
    }
    v->v.num = count;
    return 0;
}

// The identity conversion for storeArray when caller and slot use the same element type.
template <typename E> E same(E e) { return e; }

template <typename K> int32_t storePlain(SFSymTable *t, SF_ARG *a, const typename K::C *values, int32_t count) {
    using C = typename K::C;
    return storeArray<C, C>(t, a, values, count, K::missing(), same<C>);
}

// Arrays do not use the conversion tables: apart from ints widened in a Python module, a declared
// slot must have exactly this kind's type, otherwise the result is -2. Null values with a positive
// count keep old elements and add missing ones; a negative count makes the array missing.
template <typename K> int32_t setArray(SFSym_h h, int32_t ndx, const typename K::C *values, int32_t count) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForSet(t, ndx);
    if (!a) return -1;
    bool widen = false;
    if (isDeclared(a)) {
        if (a->form != SF_FORM_ARRAY) return -1;
        uint64_t slotType = normType(a->type);
        if (slotType != K::type) {
            if (!(widensInt<K>(t) && slotType == SF_ARGTYPE_BIGINT)) return -2;
            widen = true;
        }
    } else if (widensInt<K>(t)) {
        redeclare(t, a, SF_ARGTYPE_BIGINT, SF_FORM_ARRAY);
        widen = true;
    } else {
        redeclare(t, a, K::type, SF_FORM_ARRAY);
    }
    // widen is set only for IntKind, where the cast changes nothing; it is there because the line
    // is compiled for the other kinds too.
    if (widen)
        return storeArray<int64_t, int32_t>(t, a, reinterpret_cast<const int32_t *>(values), count,
                                            SF_MISSING_BIGINT, widenInt);
    return storePlain<K>(t, a, values, count);
}

// Hands out the slot's own block, not a copy, so a later store that grows the array can leave the
// pointer stale. A missing array succeeds with count -1 and an empty one with count 0, both with a
// null pointer, so callers tell them apart by the count.
template <typename K> int32_t getArray(SFSym_h h, int32_t ndx, typename K::C **out, int32_t *count) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    int32_t rc = checkForGet(t, a, K::type, SF_FORM_ARRAY, nullptr);
    if (rc != 0) return rc;
    if (!out || !count) return -1;
    // The value is read through the int array member whatever the kind, which relies on the four
    // array structs sharing one layout.
    int32_t num = a->value.ia.num;
    *count = num;
    *out = num < 1 ? nullptr : static_cast<typename K::C *>(a->value.ia.val);
    return 0;
}

template <typename K> typename K::Array *vx4GetArray(SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a || checkForGet(t, a, K::type, SF_FORM_ARRAY, nullptr) != 0) return nullptr;
    return reinterpret_cast<typename K::Array *>(&a->value);
}

// Takes over the caller's val and ind blocks rather than copying them, but does not keep the arr
// struct itself. They must come from the table's pool, since the table releases them there later.
template <typename K> int32_t acceptArray(SFSym_h h, int32_t ndx, typename K::Array *arr) {
    // Storing a missing array first runs the form and type checks and declares the slot if needed.
    // If that fails, nothing of arr has been touched.
    int32_t rc = setArray<K>(h, ndx, nullptr, -1);
    if (rc != 0) return rc;
    SFSymTable *t = table(h);
    SF_ARG *a = &t->slots[ndx];
    SFSymNumArrayValue *v = numArrOf(a);
    if (!arr || reinterpret_cast<void *>(arr) == &a->value) return 0;
    // The caller may pass a block the slot already holds; releasing it here would free the very
    // memory being accepted. The same holds for ind.
    if (v->own && v->own != arr->val) release(t->pool, v->own);
    if (v->v.ind && v->v.ind != arr->ind) release(t->pool, v->v.ind);
    v->own = v->v.val = nullptr;
    v->v.capacity = 0;
    v->v.ind = arr->ind;
    int32_t num = arr->num;
    // Without elements only a length of 0 is kept, as an empty array. A length of 3 with a null
    // val becomes missing.
    if (!arr->val) {
        v->v.num = num == 0 ? 0 : -1;  // no elements to read
        return 0;
    }
    if (widensInt<K>(t) && normType(a->type) == SF_ARGTYPE_BIGINT) {
        // The slot keeps bigints: widen the caller's elements into a block of its own.
        int32_t n = num > 0 ? num : 0;
        int64_t *block = n ? static_cast<int64_t *>(alloc(t->pool, static_cast<uint64_t>(n) * 8, false)) : nullptr;
        if (n && !block) {
            // The ind pointer was already adopted above, so it has to be dropped again, or both
            // the table and the caller would own it.
            v->v.ind = nullptr;  // the caller's blocks stay the caller's
            v->v.num = -1;
            return static_cast<int32_t>(QZ_E_NOMEM);
        }
        const int32_t *src = static_cast<const int32_t *>(arr->val);
        for (int32_t i = 0; i < n; ++i) block[i] = widenInt(src[i]);
        // The elements now live in the widened block, so the accepted one is released. Until this
        // point a failure could still leave it with the caller.
        release(t->pool, arr->val);
        v->own = v->v.val = block;
        v->v.capacity = n;
        v->v.num = num < 0 ? -1 : num;
        return 0;
    }
    v->own = v->v.val = arr->val;
    // The capacity is never below the length: a caller who leaves it at 0 with 5 elements gets 5.
    // Otherwise a later store would misjudge the room in the block.
    v->v.capacity = arr->capacity > num ? arr->capacity : (num > 0 ? num : 0);
    v->v.num = num < 0 ? -1 : num;
    return 0;
}

// Overwrites the pointers without releasing them, so the struct must not own blocks yet. There is
// no return code: a null pool or a failed allocation shows as num -1, which the caller has to
// check. Elements are not set to the missing marker.
template <typename K> void initArray(typename K::Array *arr, int32_t count, QZPoolh pool) {
    if (!arr) return;
    arr->ind = nullptr;
    arr->val = nullptr;
    arr->capacity = 0;
    if (count < 0) {
        arr->num = -1;
        return;
    }
    arr->num = count;
    if (count == 0) return;
    arr->val = pool ? alloc(pool, static_cast<uint64_t>(count) * sizeof(typename K::C), true) : nullptr;
    if (!arr->val) {
        arr->num = -1;
        return;
    }
    arr->capacity = count;
}

// Run after a C routine, which may have written into the table's block or pointed val at memory of
// its own. Foreign elements are copied and their block is neither kept nor released.
template <typename K> void takeBack(SFSymTable *t, SF_ARG *a) {
    using C = typename K::C;
    SFSymNumArrayValue *v = numArrOf(a);
    const C *foreign = static_cast<const C *>(v->v.val);
    int32_t num = v->v.num;
    if (foreign == v->own) {
        // A routine reporting 9 elements in a block of 4 gets a length of 4. A negative length
        // passes unchanged and means missing.
        if (num > v->v.capacity) v->v.num = v->v.capacity;  // never read past the block
        return;
    }
    v->v.val = v->own;
    // If the routine left a null pointer with length 3, the store below gets no values; starting
    // from length 0 makes all three elements missing instead of reviving old ones.
    v->v.num = 0;  // nothing of the old elements survives
    if (num < 0) {
        v->v.num = -1;
        return;
    }
    // The result can be ignored: when memory runs out, storeArray has already marked the array
    // missing.
    storePlain<K>(t, a, foreign, num);
}

}  // namespace

// Chooses the element type by the slot's declared type. The form is not checked, so callers must
// pass array slots only, as sfSymOnExecAfter does.
void takeBackNumericArray(SFSymTable *t, SF_ARG *a) {
    switch (normType(a->type)) {
    case SF_ARGTYPE_BOOLEAN: takeBack<BoolKind>(t, a); break;
    case SF_ARGTYPE_INT: takeBack<IntKind>(t, a); break;
    case SF_ARGTYPE_BIGINT: takeBack<BigIntKind>(t, a); break;
    case SF_ARGTYPE_DOUBLE: takeBack<DoubleKind>(t, a); break;
    default: break;
    }
}

// Normalises both types before the lookup. Null covers equal types as well as unsupported pairs,
// so the caller has to tell these apart itself.
SFSymConversion findGetConversion(uint64_t stored, uint64_t asked) {
    return find(_getConversions, normType(stored), normType(asked));
}

// Sets only the length: existing elements stay and added ones become missing. A slot already
// declared is not compared with type, so the caller must pass the slot's own type, or elements of
// the wrong size would be written.
int32_t setNumericArrayPlain(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t count) {
    type = normType(type);
    if (!isDeclared(a)) redeclare(t, a, type, SF_FORM_ARRAY);
    switch (type) {
    case SF_ARGTYPE_BOOLEAN: return storePlain<BoolKind>(t, a, nullptr, count);
    case SF_ARGTYPE_INT: return storePlain<IntKind>(t, a, nullptr, count);
    case SF_ARGTYPE_BIGINT: return storePlain<BigIntKind>(t, a, nullptr, count);
    case SF_ARGTYPE_DOUBLE: return storePlain<DoubleKind>(t, a, nullptr, count);
    default: return -2;
    }
}

}  // namespace sfsym

using namespace sfsym;

extern "C" {

int32_t sfSymCheckTypeForGet(SFSym_h h, int32_t ndx, uint64_t type, uint32_t form, SFSymConversion *conv) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    return checkForGet(t, a, type, static_cast<int32_t>(form), conv);
}

// The untyped getter: what is written to out depends on type and form, so out must point to a
// variable of the matching size. Text and arrays come back as pointers into the table's storage,
// not copies.
int32_t sfSymGetData(SFSym_h h, int32_t ndx, uint64_t type, uint32_t form, void *out) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    SFSymConversion conv;
    int32_t rc = checkForGet(t, a, type, static_cast<int32_t>(form), &conv);
    if (rc != 0) return rc;
    if (!out) return -1;
    if (conv) return conv(h, &a->value, out);
    // With no conversion pending, the slot's stored type decides how many bytes are written, from
    // one for a boolean to eight for a bigint.
    uint64_t stored = normType(a->type);
    // An array yields only its element pointer, null when empty or missing; the length has to be
    // obtained separately.
    if (a->form == SF_FORM_ARRAY) {
        void *elements = nullptr;
        if (isNumericType(stored))
            elements = a->value.ia.num < 1 ? nullptr : a->value.ia.val;
        else if (isStringType(stored))
            elements = a->value.csa.num < 1 ? nullptr : a->value.csa.getCache;
        else if (isDateType(stored))
            elements = a->value.dta.num < 1 ? nullptr : a->value.dta.val;
        else
            return -2;
        *static_cast<void **>(out) = elements;
        return 0;
    }
    switch (stored) {
    case SF_ARGTYPE_BOOLEAN: *static_cast<unsigned char *>(out) = a->value.b.val; return 0;
    case SF_ARGTYPE_INT: *static_cast<int32_t *>(out) = a->value.i.val; return 0;
    case SF_ARGTYPE_BIGINT: *static_cast<int64_t *>(out) = a->value.bi.val; return 0;
    case SF_ARGTYPE_DOUBLE: *static_cast<double *>(out) = a->value.d.val; return 0;
    case SF_ARGTYPE_POINTER: *static_cast<void **>(out) = a->value.ptr; return 0;
    // The three date types share one representation and are handed out as 64-bit milliseconds
    // since 1960.
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_DATETIME: *static_cast<int64_t *>(out) = a->value.dt.millisecondsSince1960; return 0;
    default:
        if (isStringType(stored)) {
            char *text = isVX4Form(a) ? a->value.vs.cCopy : cTextOf(a);
            *static_cast<char **>(out) = text;
            return 0;
        }
        return -2;
    }
}

// Functions with C linkage cannot be templates, so the macro writes one named wrapper per
// operation and kind. The Add forms are ordinary sets of a missing value and follow the same type
// rules: adding an int to a double slot stores a missing double, while adding a double to an int
// slot returns -2.
#define SFSYM_NUMERIC_FAMILY(Name, Kind)                                                                       \
    int32_t sfSymGet##Name(const SFSym_h h, int32_t ndx, Kind::C *out) { return getScalar<Kind>(h, ndx, out); } \
    int32_t sfSymSet##Name(SFSym_h h, int32_t ndx, Kind::C value) { return setScalar<Kind>(h, ndx, value); }   \
    int32_t sfSymAdd##Name(SFSym_h h, int32_t ndx) { return setScalar<Kind>(h, ndx, Kind::missing()); }        \
    Kind::Scalar *sfSymVX4Get##Name(SFSym_h h, int32_t ndx) { return vx4GetScalar<Kind>(h, ndx); }             \
    int32_t sfSymGet##Name##Array(const SFSym_h h, int32_t ndx, Kind::C **out, int32_t *count) {               \
        return getArray<Kind>(h, ndx, out, count);                                                             \
    }                                                                                                          \
    int32_t sfSymSet##Name##Array(SFSym_h h, int32_t ndx, Kind::C *values, int32_t count) {                    \
        return setArray<Kind>(h, ndx, values, count);                                                          \
    }                                                                                                          \
    int32_t sfSymAdd##Name##Array(SFSym_h h, int32_t ndx) { return setArray<Kind>(h, ndx, nullptr, -1); }      \
    int32_t sfSymAccept##Name##Array(SFSym_h h, int32_t ndx, Kind::Array *arr) {                               \
        return acceptArray<Kind>(h, ndx, arr);                                                                 \
    }                                                                                                          \
    Kind::Array *sfSymVX4Get##Name##Array(const SFSym_h h, int32_t ndx) { return vx4GetArray<Kind>(h, ndx); }  \
    void sfInit##Name##Array(Kind::Array *arr, int32_t count, QZPoolh pool) { initArray<Kind>(arr, count, pool); }

// The first argument becomes part of the exported names and the second picks the kind, so BigInt
// yields sfSymGetBigInt, sfSymSetBigIntArray and so on.
SFSYM_NUMERIC_FAMILY(Int, IntKind)
SFSYM_NUMERIC_FAMILY(BigInt, BigIntKind)
SFSYM_NUMERIC_FAMILY(Double, DoubleKind)
SFSYM_NUMERIC_FAMILY(Bool, BoolKind)

}  // extern "C"
