// Bracketing a call of a VX4 routine: before it, null indicators beside every
// numeric value, a fresh null string in every output string slot and output
// arrays grown to their declared size; after it, missing values where the
// routine's indicators say so and fresh plain copies of every output string.
#include "args/sfsym_internal.h"

#include <vx4_string.h>

#include <cmath>

namespace sfsym {

namespace {

// The width in bytes of a value that carries an indicator, or 0. A VX4
// routine reads an indicator beside every number, small integers included.
int8_t widthOf(uint64_t type) {
    switch (type) {
    case SF_ARGTYPE_BOOLEAN: return 1;
    case SF_ARGTYPE_SMALLINT:
    case SF_ARGTYPE_INT: return 4;
    case SF_ARGTYPE_BIGINT:
    case SF_ARGTYPE_DOUBLE: return 8;
    default: return 0;
    }
}

// The compiler's convention: 0 present, -1 null (its code takes any other
// value for null too).
constexpr int8_t kPresent = 0;
constexpr int8_t kNull = -1;

const unsigned char kBoolMissing = SF_MISSING_BOOL;
const int32_t kIntMissing = SF_MISSING_INT;
const int64_t kLongMissing = SF_MISSING_BIGINT;
const uint64_t kDoubleMissing = SF_MISSING_DOUBLE_BITS;

// The missing element of an array of type, as bytes. A tinyint or smallint
// slot holds a 32-bit integer, as an int slot does.
const void *missingBytes(uint64_t type) {
    switch (normType(type)) {
    case SF_ARGTYPE_BOOLEAN: return &kBoolMissing;
    case SF_ARGTYPE_INT: return &kIntMissing;
    case SF_ARGTYPE_BIGINT: return &kLongMissing;
    default: return &kDoubleMissing;
    }
}

int8_t scalarIndicator(const SF_ARG *a, int8_t width) {
    bool missing;
    switch (normType(a->type)) {
    case SF_ARGTYPE_BOOLEAN: missing = a->value.b.val == SF_MISSING_BOOL; break;
    case SF_ARGTYPE_INT: missing = a->value.i.val == SF_MISSING_INT; break;
    case SF_ARGTYPE_BIGINT: missing = a->value.bi.val == SF_MISSING_BIGINT; break;
    default: missing = std::isnan(a->value.d.val); break;
    }
    (void)width;
    return missing ? kNull : kPresent;
}

void storeScalarMissing(SF_ARG *a) {
    switch (normType(a->type)) {
    case SF_ARGTYPE_BOOLEAN: a->value.b.val = SF_MISSING_BOOL; break;
    case SF_ARGTYPE_INT: a->value.i.val = SF_MISSING_INT; break;
    case SF_ARGTYPE_BIGINT: a->value.bi.val = SF_MISSING_BIGINT; break;
    default: a->value.d.val = missingDouble(); break;
    }
}

// One indicator per element: an element is missing when its bytes are the
// type's missing value (any other NaN is a present double).
int32_t makeIndicators(SFSymTable *t, SF_ARG *a, int8_t width) {
    SFSymNumArrayValue *v = numArrOf(a);
    int32_t num = v->v.num;
    if (num <= 0) {
        v->indCount = 0;  // no element of this call has an indicator
        return 0;
    }
    int8_t *ind = static_cast<int8_t *>(grow(t->pool, v->v.ind, static_cast<uint64_t>(num), false));
    if (!ind) {
        release(t->pool, v->v.ind);
        v->v.ind = nullptr;
        v->indCount = 0;
        return static_cast<int32_t>(QZ_E_NOMEM);
    }
    v->v.ind = ind;
    v->indCount = num;
    const unsigned char *val = static_cast<const unsigned char *>(v->v.val);
    const void *missing = missingBytes(a->type);
    size_t w = static_cast<size_t>(width);
    for (int32_t i = 0; i < num; ++i)
        ind[i] = (!val || std::memcmp(val + w * static_cast<size_t>(i), missing, w) == 0) ? kNull : kPresent;
    return 0;
}

// An output array shorter than its declared size grows to it. The strings
// of an output string array start null at every call, as a scalar output
// does: nothing of an earlier call is taken for this call's result.
int32_t growToDeclared(SFSymTable *t, SF_ARG *a, int32_t ndx) {
    int32_t declared = static_cast<int32_t>(a->arraySize);
    int32_t num = isStringType(a->type) ? a->value.vsa.num : a->value.ia.num;
    // An in_out array the method reads keeps the caller's elements.
    if (declared <= 0 || num >= declared) return 0;
    int32_t rc;
    if (isStringType(a->type)) {
        rc = storeVX4Array(t, a, nullptr, nullptr, declared, false);
    } else {
        rc = setNumericArrayPlain(t, a, a->type, declared);
    }
    SFSYM_LOG(t->gcb, LogLevel_Trace, SF_SYM_T_ARRAY_GROWN, static_cast<int64_t>(ndx), static_cast<int64_t>(declared));
    return rc;
}

void applyIndicators(SF_ARG *a, int8_t width) {
    SFSymNumArrayValue *v = numArrOf(a);
    if (!v->v.ind || !v->v.val) return;
    int64_t n = v->v.num < v->indCount ? v->v.num : v->indCount;
    if (v->v.val == v->own && n > v->v.capacity) n = v->v.capacity;  // never past the block
    unsigned char *val = static_cast<unsigned char *>(v->v.val);
    const void *missing = missingBytes(a->type);
    size_t w = static_cast<size_t>(width);
    for (int64_t i = 0; i < n; ++i)
        if (v->v.ind[i] < 0) std::memcpy(val + w * static_cast<size_t>(i), missing, w);
}

}  // namespace

int32_t vx4PrepareBefore(SFSymTable *t) {
    int32_t first = 0;
    for (int32_t i = 0; i < t->size; ++i) {
        SF_ARG *a = &t->slots[i];
        // A slot is an output by its parameter's in_out mark, wherever it stands.
        bool output = (a->flags & SF_ARGFLAG_OUTPUT) != 0;
        int8_t width = widthOf(a->type);
        int32_t rc = 0;
        if (a->form != SF_FORM_ARRAY) {
            if (width) {
                // ind leads every numeric scalar; written only when it
                // changes, so that an input's line stays the caller's.
                int8_t ind = scalarIndicator(a, width);
                if (a->value.i.ind != ind) a->value.i.ind = ind;
            } else if (output && isStringType(a->type)) {
                if (!isDeclared(a)) redeclare(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR);
                // An in_out string keeps the caller's value for the method to
                // read; only a slot without a string gets a fresh null one.
                if (!isVX4Form(a) || !a->value.vs.str) rc = renewVX4String(t, a);
            } else if (isStringType(a->type) && (isVX4Form(a) ? !a->value.vs.str : a->value.cs.curlen < 0)) {
                // An input never set reaches the method as a null string, as
                // one set missing does. Should none be made (no memory, no
                // string context), the method is handed no string, as before.
                renewVX4String(t, a);
            }
        } else {
            if (output && isStringType(a->type)) {
                // The routine reads an output string array in the VX4 form.
                if (!isDeclared(a)) redeclare(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY);
                useVX4Form(t, a);
            }
            if (output && (width || isStringType(a->type))) rc = growToDeclared(t, a, i);
            if (width) {
                int32_t ind = makeIndicators(t, a, width);
                // The routine would read indicators that are not there.
                if (ind != 0) return ind;
            }
        }
        if (rc != 0 && first == 0) first = rc;
    }
    return first;
}

int32_t vx4FinishAfter(SFSymTable *t) {
    int32_t first = 0;
    for (int32_t i = 0; i < t->size; ++i) {
        SF_ARG *a = &t->slots[i];
        if (!(a->flags & SF_ARGFLAG_OUTPUT)) continue;
        int8_t width = widthOf(a->type);
        int32_t rc = 0;
        if (a->form != SF_FORM_ARRAY) {
            if (width) {
                if (a->value.i.ind < 0) storeScalarMissing(a);
            } else if (isStringType(a->type) && isVX4Form(a)) {
                rc = refreshVX4Copy(t, a);
            }
        } else if (width) {
            applyIndicators(a, width);
        } else if (isStringType(a->type) && isVX4Form(a)) {
            rc = refreshVX4ArrayCopies(t, a);
        }
        if (rc != 0 && first == 0) first = rc;
    }
    return first;
}

}  // namespace sfsym
