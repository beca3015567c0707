// The argument table: its slots, their declaration and the release of their
// values, reset, missing values, type queries, the declaration call of the
// Python engine, the VX4 overload matcher and raw pointers. Making a table and
// destroying it belong to the service (core/sf_symservice.cpp).
#include "args/sfsym_internal.h"

#include <qzks_log.h>

#include <cmath>
#include <cstdarg>

namespace sfsym {

namespace {
const char kSource[] = "qzsfsym";

int32_t indexOf(const SFSymTable *t, const SF_ARG *a) { return static_cast<int32_t>(a - t->slots); }

// Inputs come first: with inputCount 2, slots 0 and 1 are inputs and the slots from 2 on are
// outputs.
uint32_t outputFlag(const SFSymTable *t, int32_t i) { return i >= t->inputCount ? SF_ARGFLAG_OUTPUT : 0u; }

// A slot that is declared again keeps its direction: a VX4 slot's comes from
// its parameter's in_out mark, not from its place.
uint32_t keptOutputFlag(const SFSymTable *t, const SF_ARG *a, int32_t i) {
    return t->language == SF_LANG_VX4 ? (a->flags & SF_ARGFLAG_OUTPUT) : outputFlag(t, i);
}

void journal(SF_GCB *g, uint32_t severity, const QZChar *format, ...) {
    if (!g || !g->jnlh) return;
    int64_t n = 0;
    while (format[n]) ++n;
    va_list ap;
    va_start(ap, format);
    g->jnlh->MessageToJnl(g->jnlh, severity, format, n, ap);
    va_end(ap);
}
}  // namespace

void logAt(SF_GCB *g, const char *line, uint32_t level, uint32_t code, ...) {
    if (!g) return;
    QZLogger *l = g->logger;
    if (!qzLogEnabled(l, level) || !l->ops->capture) return;
    va_list ap;
    va_start(ap, code);
    // Going through int32_t keeps the sign of the code: 0x80000001 reaches capture as -2147483647,
    // not as 2147483649.
    QZText *text = l->ops->capture(l, static_cast<int64_t>(static_cast<int32_t>(code)), ap);
    va_end(ap);
    if (text) l->ops->log(l, level, 0, 0, 0, line, kSource, CEI_QZCHAR, nullptr, text);
}

SF_ARG *slotForSet(SFSymTable *t, int32_t ndx) {
    if (!t) return nullptr;
    if (ndx < 0 || ndx >= t->size) {
        // The log counts arguments from 1: index 5 in a table of 5 slots is reported as 6.
        SFSYM_LOG(t->gcb, LogLevel_Warn, SF_SYM_W_SET_INDEX, static_cast<int64_t>(ndx) + 1,
                  static_cast<int64_t>(t->size));
        return nullptr;
    }
    return &t->slots[ndx];
}

SF_ARG *slotForGet(SFSymTable *t, int32_t ndx) {
    if (!t) return nullptr;
    if (ndx < 0 || ndx >= t->size) {
        SFSYM_LOG(t->gcb, LogLevel_Warn, SF_SYM_W_GET_INDEX, static_cast<int64_t>(ndx) + 1,
                  static_cast<int64_t>(t->size));
        return nullptr;
    }
    return &t->slots[ndx];
}

void discardCStringArray(QZPoolh pool, SF_CSTRING_ARR *arr) {
    // The larger count is used because an array filled by a routine may carry num without
    // capacity. Neither may exceed the records behind s, since s[i] is read for each i below n.
    int32_t n = arr->capacity > arr->num ? arr->capacity : arr->num;
    if (arr->s)
        for (int32_t i = 0; i < n; ++i) release(pool, arr->s[i].s);
    release(pool, arr->s);
    release(pool, arr->getCache);
    // dataReturned belongs to the routine that handed it back.
    std::memset(arr, 0, sizeof *arr);
}

// Form, type and the VX4 flag tell which layout the value has, so callers must run this before
// they change any of them. The value ends zeroed, which is not the same as missing: an array then
// has num 0 and reads as empty.
void releaseValue(SFSymTable *t, SF_ARG *a) {
    QZPoolh p = t->pool;
    if (isVX4Form(a)) {
        if (isStringType(a->type)) releaseVX4Value(t, a);
    } else if (a->form == SF_FORM_ARRAY) {
        if (isNumericType(a->type)) {
            SFSymNumArrayValue *v = numArrOf(a);
            release(p, v->own);
            release(p, v->v.ind);
        } else if (isDateType(a->type)) {
            SFSymDtArrayValue *v = dtArrOf(a);
            release(p, v->v.msCache);
            release(p, v->v.zoneCache);
            // val is freed only with an ownedCapacity above 0, the mark that the block is the
            // slot's own; otherwise it is left alone.
            if (v->ownedCapacity > 0) release(p, v->v.val);
        } else if (isStringType(a->type) && !isVX4Form(a)) {
            discardCStringArray(p, &a->value.csa);
        }
    } else if (isStringType(a->type) && !isVX4Form(a)) {
        release(p, cstrOf(a)->own);
    }
    std::memset(&a->value, 0, sizeof a->value);
    a->flags &= ~SFSYM_FLAG_VX4FORM;
}

// releaseValue has to see the old type and form, and the direction is read before flags are
// overwritten, or a VX4 slot would lose its output mark. arraySize stays as it was.
void redeclare(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t form) {
    releaseValue(t, a);
    uint32_t output = keptOutputFlag(t, a, indexOf(t, a));
    a->type = type;
    a->form = form;
    a->flags = SF_ARGFLAG_DECLARED | output;
    // A string declared without a value is missing, not an empty text.
    startStringForm(t, a);
}

// Returns 0 when the slot can be read, -1 for another form, -2 for a type with no conversion and
// -3 for a slot declared without a type. With 0, a non-null *conv is the conversion the caller
// must apply; it stays null when the types already agree.
int32_t checkForGet(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t form, SFSymConversion *conv) {
    if (conv) *conv = nullptr;
    if (a->type == SF_ARGTYPE_UNTYPED) {
        if (isDeclared(a)) return -3;
        // The first typed getter types the slot and reads it as missing.
        a->type = type;
        a->form = form;
        if (!isVX4Form(a)) startStringForm(t, a);
        int32_t declared = static_cast<int32_t>(a->arraySize);
        bool prepared = false;
        // A declared size of 3 prepares an array of three elements; a negative size, a type not
        // listed here or a failed store leaves the slot to sfSymSetMissing below.
        if (form == SF_FORM_ARRAY && declared >= 0) {
            if (isNumericType(type))
                prepared = setNumericArrayPlain(t, a, type, declared) == 0;
            else if (isDateType(type))
                prepared = setDateArrayPlain(t, a, type, declared) == 0;
            else if (type == SF_ARGTYPE_VARCHAR)
                prepared = setStringArrayPlain(t, a, declared) == 0;
        }
        if (!prepared) sfSymSetMissing(t, indexOf(t, a));
    }
    if (a->form != form) return -1;
    uint64_t stored = normType(a->type), asked = normType(type);
    if (stored == asked) return 0;
    if (isStringType(stored) && isStringType(asked)) return 0;
    if (!conv) return -2;
    SFSymConversion c = findGetConversion(stored, asked);
    if (!c) return -2;
    *conv = c;
    return 0;
}

// Returns the slot ready for a store, or null with *rc set to -1 for a bad index or another form
// and -2 for a refused type. An undeclared slot takes declareType and form: once a string setter
// has made it a scalar VARCHAR, an array setter gets -1.
SF_ARG *checkForSet(SFSymTable *t, int32_t ndx, int32_t form, uint64_t declareType, bool (*accepts)(uint64_t),
                    int32_t *rc) {
    SF_ARG *a = slotForSet(t, ndx);
    if (!a) {
        *rc = -1;
        return nullptr;
    }
    if (isDeclared(a)) {
        if (a->form != form) {
            *rc = -1;
            return nullptr;
        }
        if (!accepts(a->type)) {
            *rc = -2;
            return nullptr;
        }
    } else {
        redeclare(t, a, declareType, form);
    }
    *rc = 0;
    return a;
}

}  // namespace sfsym

using namespace sfsym;

void sfsymDeclareSlot(SFSymTable *t, int32_t i, uint64_t type, uint32_t form, uint32_t arraySize) {
    SF_ARG *a = slotAt(t, i);
    if (!a) return;
    // Must come before the memset, which wipes the type and the pointers needed to free the old
    // blocks.
    releaseValue(t, a);
    std::memset(a, 0, sizeof *a);
    a->type = type;
    a->form = static_cast<int32_t>(form);
    a->flags = SF_ARGFLAG_DECLARED | outputFlag(t, i);
    a->arraySize = form == SF_FORM_ARRAY ? arraySize : 0;
    startStringForm(t, a);
}

extern "C" {

// Makes the values missing but keeps types, declarations and C string buffers, so the same table
// can be filled again without declaring its slots anew.
void sfSymReset(SFSym_h h) {
    SFSymTable *t = table(h);
    if (!t || t->size < 1) return;
    for (int32_t i = 0; i < t->size; ++i) {
        SF_ARG *a = &t->slots[i];
        if (isStringType(a->type) && isVX4Form(a) && a->form == SF_FORM_ARRAY) {
            resetVX4Array(a);
        } else if (isStringType(a->type) && !isVX4Form(a) && a->form == SF_FORM_ARRAY) {
            // Element buffers stay for reuse; every element reads as missing.
            SF_CSTRING_ARR *arr = &a->value.csa;
            // Walks capacity, not num, so that spare records beyond the last count are cleared
            // too; s and alloclen stay.
            for (int32_t k = 0; arr->s && k < arr->capacity; ++k) {
                arr->s[k].curlen = -1;
                if (arr->getCache) arr->getCache[k] = nullptr;
            }
        }
        sfSymSetMissing(t, i);
    }
}

// A null table gives null or 0 here and in the getters below, so a count of 0 does not prove that
// there is a table.
SF_GCB *sfSymGetGCB(const SFSym_h h) { return h ? table(h)->gcb : nullptr; }
SF_MODULE_CONTEXT *sfSymGetModuleContext(const SFSym_h h) { return h ? table(h)->moduleCtx : nullptr; }
uint32_t sfSymGetRevision(const SFSym_h h) { return h ? table(h)->revision : 0; }
int32_t sfSymGetInputCount(const SFSym_h h) { return h ? table(h)->inputCount : 0; }
int32_t sfSymGetSize(const SFSym_h h) { return h ? table(h)->size : 0; }
QZPoolh sfSymGetPool(const SFSym_h h) { return h ? table(h)->pool : nullptr; }
struct QZEDS *sfSymGetVX4Compiler(SFSym_h h) { return h ? table(h)->vx4Compiler : nullptr; }
struct QZEDSC_EXEC *sfSymGetVX4ExecutionContext(SFSym_h h) { return h ? table(h)->vx4ExecContext : nullptr; }

SF_ARG *sfSymGetArgument(const SFSym_h h, int32_t ndx) { return slotAt(table(h), ndx); }
SF_ARG *sfSymGetArgMetadata(const SFSym_h h, int32_t ndx) { return slotAt(table(h), ndx); }

// Type, form and flags stay, and a C string keeps its block in own for the next store. Arrays
// become missing through num -1, since num 0 means an empty array.
void sfSymSetMissing(const SFSym_h h, int32_t ndx) {
    SF_ARG *a = slotAt(table(h), ndx);
    if (!a) return;
    uint64_t type = normType(a->type);
    if (a->form == SF_FORM_ARRAY) {
        if (isNumericType(type))
            a->value.ia.num = -1;
        else if (isStringType(type))
            a->value.csa.num = -1;  // both string forms keep num at the same place
        else if (isDateType(type))
            a->value.dta.num = -1;
        return;
    }
    switch (type) {
    case SF_ARGTYPE_POINTER: a->value.ptr = nullptr; break;
    case SF_ARGTYPE_BOOLEAN: a->value.b.val = SF_MISSING_BOOL; break;
    case SF_ARGTYPE_INT: a->value.i.val = SF_MISSING_INT; break;
    case SF_ARGTYPE_BIGINT: a->value.bi.val = SF_MISSING_BIGINT; break;
    case SF_ARGTYPE_DOUBLE: a->value.d.val = missingDouble(); break;
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_DATETIME: a->value.dt.millisecondsSince1960 = SF_MISSING_DT; break;
    default:
        if (isStringType(type) && isVX4Form(a)) {
            setVX4Missing(table(h), a);
        } else if (isStringType(type)) {
            a->value.cs.curlen = -1;
            a->value.cs.s = nullptr;
        }
        break;
    }
}

// A bad index and an untyped slot also read as missing. An array with num 0 is empty, not missing.
unsigned char sfSymIsMissing(const SFSym_h h, int32_t ndx) {
    SF_ARG *a = slotAt(table(h), ndx);
    if (!a) return 1;
    uint64_t type = normType(a->type);
    if (a->form == SF_FORM_ARRAY) {
        if (isNumericType(type)) return a->value.ia.num < 0;
        if (isStringType(type)) return a->value.csa.num < 0;
        if (isDateType(type)) return a->value.dta.num < 0;
        return 1;
    }
    switch (type) {
    case SF_ARGTYPE_POINTER: return a->value.ptr == nullptr;
    case SF_ARGTYPE_BOOLEAN: return a->value.b.val == SF_MISSING_BOOL;
    case SF_ARGTYPE_INT: return a->value.i.val == SF_MISSING_INT;
    case SF_ARGTYPE_BIGINT: return a->value.bi.val == SF_MISSING_BIGINT;
    case SF_ARGTYPE_DOUBLE: return std::isnan(a->value.d.val);
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_DATETIME: return a->value.dt.millisecondsSince1960 == SF_MISSING_DT;
    default:
        if (isStringType(type))
            return isVX4Form(a) ? vx4ScalarMissing(a) : a->value.cs.curlen < 0;
        return 1;
    }
}

int32_t sfSymGetArraySize(const SFSym_h h, int32_t ndx) {
    SF_ARG *a = slotAt(table(h), ndx);
    if (!a || a->form != SF_FORM_ARRAY) return -1;
    if (isNumericType(a->type)) return a->value.ia.num;
    if (isStringType(a->type)) return a->value.csa.num;
    if (isDateType(a->type)) return a->value.dta.num;
    return -1;
}

unsigned char sfSymIsOutputArg(const SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    if (!t || ndx < 0 || ndx >= t->size) return 0;
    // A VX4 slot is an output by its parameter's in_out mark, not by place.
    if (t->language == SF_LANG_VX4) return (t->slots[ndx].flags & SF_ARGFLAG_OUTPUT) != 0;
    return ndx >= t->inputCount;
}

unsigned char sfSymIsPassByRef(const SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotAt(t, ndx);
    if (!a) return 0;
    return sfSymIsOutputArg(h, ndx) || a->form == SF_FORM_ARRAY;
}

int32_t sfSymGetType(const SFSym_h h, int32_t ndx) {
    SF_ARG *a = slotAt(table(h), ndx);
    if (!a) return -1;
    int32_t code;
    switch (normType(a->type)) {
    case SF_ARGTYPE_BOOLEAN: code = SF_TYPE_BOOL; break;
    case SF_ARGTYPE_CHAR:
    case SF_ARGTYPE_VARCHAR:
    case SF_ARGTYPE_NCHAR:
    case SF_ARGTYPE_NVARCHAR: code = SF_TYPE_STRING; break;
    case SF_ARGTYPE_INT: code = SF_TYPE_INT; break;
    case SF_ARGTYPE_BIGINT: code = SF_TYPE_BIGINT; break;
    case SF_ARGTYPE_DOUBLE: code = SF_TYPE_DOUBLE; break;
    case SF_ARGTYPE_DATE: code = SF_TYPE_DATE; break;
    case SF_ARGTYPE_TIME: code = SF_TYPE_TIME; break;
    case SF_ARGTYPE_DATETIME: code = SF_TYPE_DATETIME; break;
    default: return a->form == SF_FORM_ARRAY ? -1 : SF_TYPE_UNKNOWN;
    }
    return a->form == SF_FORM_ARRAY ? code + 1 : code;
}

int32_t sfTypeIsArray(int32_t publicType) {
    if (publicType < 0 || publicType >= 64) return 0;
    // The mask has the odd bits 1 to 15 set: type 3 gives 1, while 4 and anything from 16 up give
    // 0. This goes with sfSymGetType, where an array code is the scalar code plus 1. The range
    // test keeps the shift below 64, where it is defined.
    return ((0xAAAAull >> publicType) & 1u) != 0;
}

// Types the slot but leaves it undeclared, so the first setter may still redeclare it with its own
// type. A slot that was declared keeps its type and value; it loses the mark and takes the new
// arraySize.
void sfSymPyInit(SFSym_h h, int32_t ndx, uint64_t type, uint32_t form, int32_t declaredSize) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForSet(t, ndx);
    if (!a) return;
    if (!isDeclared(a)) {
        uint32_t output = keptOutputFlag(t, a, ndx);
        releaseValue(t, a);
        if (t->language == SF_LANG_PYTHON && normType(type) == SF_ARGTYPE_INT) type = SF_ARGTYPE_BIGINT;
        a->type = type;
        a->form = static_cast<int32_t>(form);
        a->flags = output;
    }
    // A negative size survives the unsigned field: -1 is stored as 4294967295, and checkForGet
    // casts it back to -1.
    a->arraySize = static_cast<uint32_t>(declaredSize);
    a->flags &= ~SF_ARGFLAG_DECLARED;
}

// Answers 1 when the signature fits the table slot by slot. The signature is read as raw bytes at
// fixed offsets, so its layout and this code must change together; memcpy makes no demand on
// alignment.
uint8_t sfSymCompareSignatures(SFSym_h h, const void *signature) {
    SFSymTable *t = table(h);
    if (!t || !signature) return 0;
    const uint8_t *sig = static_cast<const uint8_t *>(signature);
    int32_t count;
    std::memcpy(&count, sig + 240, sizeof count);
    if (count != t->size) return 0;
    if (count == 0) return 1;
    const uint8_t *records = sig + 248;
    // Up to 8 records lie inside the signature: 8 of 24 bytes from offset 248 end at 440, where
    // longer lists have the pointer to their records.
    if (count > 8) std::memcpy(&records, sig + 440, sizeof records);
    if (!records) return 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *r = records + 24 * static_cast<size_t>(i);
        uint64_t type;
        uint32_t flags, checkDirection;
        std::memcpy(&type, r, sizeof type);
        std::memcpy(&flags, r + 8, sizeof flags);
        std::memcpy(&checkDirection, r + 16, sizeof checkDirection);
        uint64_t slotType = t->slots[i].type;
        // An NVARCHAR parameter also takes a VARCHAR slot, but a VARCHAR parameter does not take
        // an NVARCHAR one.
        if (type != slotType && !(type == SF_ARGTYPE_NVARCHAR && slotType == SF_ARGTYPE_VARCHAR)) return 0;
        if (checkDirection == 0) {
            bool output = (flags & 0x8u) != 0;
            if (output != (sfSymIsOutputArg(h, i) != 0)) return 0;
        }
        // Reached only when type and direction fit, so a journal entry means a matching type that
        // is not supported here; a plain mismatch has already returned 0 without a message.
        switch (type) {
        case SF_ARGTYPE_CHAR:
        case SF_ARGTYPE_SMALLINT:
        case SF_ARGTYPE_INT:
        case SF_ARGTYPE_BIGINT:
        case SF_ARGTYPE_REAL:
        case SF_ARGTYPE_DOUBLE:
        case SF_ARGTYPE_VARCHAR:
        case SF_ARGTYPE_NCHAR:
        case SF_ARGTYPE_NVARCHAR: break;
        case 102:
        case SF_ARGTYPE_DATE:
        case SF_ARGTYPE_TIME:
        case SF_ARGTYPE_TIMESTAMP:
            journal(t->gcb, QZ_SEV_ERROR, U"Overloaded VX4 method signature matcher encountered unsupported type: %i",
                    static_cast<int64_t>(type));
            return 0;
        default:
            journal(t->gcb, QZ_SEV_ERROR,
                    U"Overloaded VX4 method signature matcher encountered unspecified argument type.");
            return 0;
        }
    }
    return 1;
}

// Returns the address of the value storage, not a pointer kept in it. An untyped slot becomes a
// scalar pointer but is not marked as declared.
void *sfSymGetPointer(SFSym_h h, int32_t ndx) {
    SF_ARG *a = slotAt(table(h), ndx);
    if (!a) return nullptr;
    if (a->type == 0) {
        a->type = SF_ARGTYPE_POINTER;
        a->form = SF_FORM_SCALAR;
    }
    return &a->value;
}

void sfSymSetRawPointer(SFSym_h h, int32_t ndx, void *value) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForSet(t, ndx);
    if (!a) return;
    // A slot not yet declared gives up its old value and becomes a pointer; a declared array or
    // string slot stays unchanged, and the caller is not told.
    if (!isDeclared(a)) redeclare(t, a, SF_ARGTYPE_POINTER, SF_FORM_SCALAR);
    // A pointer never replaces blocks that the slot owns.
    if (a->form == SF_FORM_ARRAY || isStringType(a->type)) return;
    a->value.ptr = value;
}

}  // extern "C"
