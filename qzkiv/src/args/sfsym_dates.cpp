// Date, time and date-time accessors of the argument table. The three kinds
// share SF_C_DT and never convert to each other or to anything else.
#include "args/sfsym_internal.h"

namespace sfsym {

namespace {

// Reads and writes date, time and date-time slots, with one template per operation taking the type
// code, and a macro turning these into the exported functions. Each call turns its handle into a
// table, lets checkForGet or checkForSet approve the slot, then works on the value in place. Array
// slots share two private words: ownedCapacity says whether the element block is the table's to
// release, cacheCapacity how many entries the two get caches hold. Code that replaces val or a
// cache has to update the matching word too. The zone text below is static, so slots can point at
// it without copying.
const char kUtc[] = "UTC";

// Exact equality keeps the kinds apart: a date setter refuses a slot declared as date-time. Each
// instance is a plain function, as the accepts parameter of checkForSet requires.
template <uint64_t T> bool isKind(uint64_t type) { return type == T; }

// A block adopted from a caller has ownedCapacity 0 and is only forgotten, not released. The
// element count is left alone, so the calling code must set num afterwards.
void releaseOwnedElements(QZPoolh pool, SFSymDtArrayValue *v) {
    if (v->ownedCapacity > 0) release(pool, v->v.val);
    v->v.val = nullptr;
    v->ownedCapacity = 0;
}

// Stores count elements (missing ones when ms is NULL), all in the zone "UTC",
// reusing the slot's block when it is large enough.
int32_t storeDates(SFSymTable *t, SF_ARG *a, const int64_t *ms, int32_t count) {
    SFSymDtArrayValue *v = dtArrOf(a);
    // Zero gives an empty array and any negative count gives -1, so a count of -5 is stored as -1.
    // The get caches stay for a later, non-empty array.
    if (count <= 0) {
        releaseOwnedElements(t->pool, v);
        v->v.num = count < 0 ? -1 : 0;
        return 0;
    }
    // With capacity 10, a count of 4 reuses the block and the capacity stays 10, while 12 replaces
    // it. An adopted block counts as capacity 0, so the caller's memory is never written over.
    if (v->ownedCapacity < count) {
        releaseOwnedElements(t->pool, v);
        v->v.val = alloc(t->pool, static_cast<uint64_t>(count) * sizeof(SF_C_DT), false);
        // The old elements are already gone here, so num becomes -1 to match the null val.
        if (!v->v.val) {
            v->v.num = -1;
            return static_cast<int32_t>(QZ_E_NOMEM);
        }
        v->ownedCapacity = count;
    }
    SF_C_DT *el = static_cast<SF_C_DT *>(v->v.val);
    for (int32_t i = 0; i < count; ++i) {
        el[i].millisecondsSince1960 = ms ? ms[i] : SF_MISSING_DT;
        el[i].szTimeZone = kUtc;
    }
    v->v.num = count;
    return 0;
}

// Either output may be null, and neither is written unless the result is 0. The zone handed out is
// the stored pointer, not a copy.
template <uint64_t T> int32_t getScalar(SFSym_h h, int32_t ndx, int64_t *ms, const char **zone) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    int32_t rc = checkForGet(t, a, T, SF_FORM_SCALAR, nullptr);
    if (rc != 0) return rc;
    if (ms) *ms = a->value.dt.millisecondsSince1960;
    if (zone) *zone = a->value.dt.szTimeZone;
    return 0;
}

// The zone pointer is stored as given, so its text must live as long as the slot may be read.
template <uint64_t T> int32_t storeScalar(SFSym_h h, int32_t ndx, int64_t ms, const char *zone) {
    int32_t rc;
    SF_ARG *a = checkForSet(table(h), ndx, SF_FORM_SCALAR, T, isKind<T>, &rc);
    if (!a) return rc;
    a->value.dt.millisecondsSince1960 = ms;
    a->value.dt.szTimeZone = zone;
    return 0;
}

// Elements are stored as pairs, but callers get two parallel arrays, which are built in the slot's
// caches. The arrays remain the table's, and the next get of the same slot overwrites or replaces
// them.
template <uint64_t T> int32_t getArray(SFSym_h h, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    int32_t rc = checkForGet(t, a, T, SF_FORM_ARRAY, nullptr);
    if (rc != 0) return rc;
    SFSymDtArrayValue *v = dtArrOf(a);
    int32_t num = v->v.num;
    if (num <= 0) {
        if (ms) *ms = nullptr;
        if (zones) *zones = nullptr;
        if (count) *count = num < 0 ? -1 : 0;
        return 0;
    }
    // A capacity of 5 serves 3 elements again, but 8 elements need new caches. After acceptArray
    // the capacity is 0, so the first non-empty get renews both.
    if (v->cacheCapacity < num) {
        // The caches follow the array: a longer array gets new ones.
        release(t->pool, v->v.msCache);
        release(t->pool, v->v.zoneCache);
        v->v.msCache = static_cast<int64_t *>(alloc(t->pool, static_cast<uint64_t>(num) * sizeof(int64_t), true));
        v->v.zoneCache =
            static_cast<const char **>(alloc(t->pool, static_cast<uint64_t>(num) * sizeof(char *), true));
        // One capacity speaks for both caches, so if either allocation fails both are dropped and
        // the next get starts from nothing.
        if (!v->v.msCache || !v->v.zoneCache) {
            release(t->pool, v->v.msCache);
            release(t->pool, v->v.zoneCache);
            v->v.msCache = nullptr;
            v->v.zoneCache = nullptr;
            v->cacheCapacity = 0;
            return static_cast<int32_t>(QZ_E_NOMEM);
        }
        v->cacheCapacity = num;
    }
    const SF_C_DT *el = static_cast<const SF_C_DT *>(v->v.val);
    // The copy is made again on each get, so elements changed in place through val are seen.
    for (int32_t i = 0; i < num; ++i) {
        v->v.msCache[i] = el ? el[i].millisecondsSince1960 : SF_MISSING_DT;
        v->v.zoneCache[i] = el ? el[i].szTimeZone : nullptr;
    }
    if (ms) *ms = v->v.msCache;
    if (zones) *zones = v->v.zoneCache;
    if (count) *count = num;
    return 0;
}

// Leaves the array with num -1 and no elements, the same state a negative count gives.
template <uint64_t T> int32_t addArray(SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_ARRAY, T, isKind<T>, &rc);
    if (!a) return rc;
    SFSymDtArrayValue *v = dtArrOf(a);
    releaseOwnedElements(t->pool, v);
    v->v.num = -1;
    return 0;
}

// The values are copied, so the caller keeps its own array.
template <uint64_t T> int32_t setArray(SFSym_h h, int32_t ndx, const int64_t *ms, int32_t count) {
    SFSymTable *t = table(h);
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_ARRAY, T, isKind<T>, &rc);
    if (!a) return rc;
    return storeDates(t, a, ms, count);
}

// Takes the caller's elements and caches; owned elements of the table's own
// (from its pool) when owned is set.
int32_t acceptArray(SFSym_h h, int32_t ndx, uint64_t type, SF_C_DT_ARR *arr, bool owned) {
    SFSymTable *t = table(h);
    int32_t rc;
    SF_ARG *a = nullptr;
    // isKind needs its type at compile time while type is known only at run time, so the switch
    // picks the instance.
    switch (type) {
    case SF_ARGTYPE_DATE: a = checkForSet(t, ndx, SF_FORM_ARRAY, type, isKind<SF_ARGTYPE_DATE>, &rc); break;
    case SF_ARGTYPE_TIME: a = checkForSet(t, ndx, SF_FORM_ARRAY, type, isKind<SF_ARGTYPE_TIME>, &rc); break;
    default: a = checkForSet(t, ndx, SF_FORM_ARRAY, type, isKind<SF_ARGTYPE_DATETIME>, &rc); break;
    }
    if (!a) return rc;
    SFSymDtArrayValue *v = dtArrOf(a);
    if (!arr) {
        releaseOwnedElements(t->pool, v);
        v->v.num = -1;
        return 0;
    }
    // The caller handed back the slot's own value area; going on would reset its ownership and
    // cache words for nothing.
    if (reinterpret_cast<void *>(arr) == &a->value) return 0;
    // Pointers that arr still carries must survive, as they are about to be stored again. Caches
    // taken over from arr are later released to the table's pool, so they have to come from there.
    if (v->v.val != arr->val) releaseOwnedElements(t->pool, v);
    if (v->v.msCache != arr->msCache) release(t->pool, v->v.msCache);
    if (v->v.zoneCache != arr->zoneCache) release(t->pool, v->v.zoneCache);
    int32_t num = arr->num;
    v->v = *arr;
    v->v.reserved = 0;
    v->cacheCapacity = 0;  // sizes unknown: the next array get renews them
    // A null val with num 0 is an empty array, but with num 5 it becomes -1, since there are no
    // elements to count.
    if (!arr->val)
        v->v.num = num == 0 ? 0 : -1;
    else if (num < 0)
        v->v.num = -1;
    // An owned block of 4 elements gets capacity 4, so later stores may reuse or release it. A
    // caller's block gets 0, which protects it from both.
    v->ownedCapacity = (owned && arr->val && num > 0) ? num : 0;
    return 0;
}

}  // namespace

// The type matters only for an undeclared slot; a declared one keeps its own. The null values make
// each element missing.
int32_t setDateArrayPlain(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t count) {
    if (!isDeclared(a)) redeclare(t, a, type, SF_FORM_ARRAY);
    return storeDates(t, a, nullptr, count);
}

int32_t adoptOwnedDateArray(SFSymTable *t, int32_t ndx, uint64_t type, SF_C_DT_ARR *arr) {
    return acceptArray(t, ndx, type, arr, true);
}

}  // namespace sfsym

using namespace sfsym;

extern "C" {

// The Set functions ignore the zone argument and store UTC, whereas Accept keeps the caller's zone
// pointer. Add, and Accept with a null value, store a missing value with a null zone.
#define SFSYM_DATE_FAMILY(Name, T)                                                                            \
    int32_t sfSymGet##Name(const SFSym_h h, int32_t ndx, int64_t *ms, const char **zone) {                  \
        return getScalar<T>(h, ndx, ms, zone);                                                                \
    }                                                                                                         \
    int32_t sfSymSet##Name(SFSym_h h, int32_t ndx, int64_t ms, const char *) {                               \
        return storeScalar<T>(h, ndx, ms, kUtc);                                                               \
    }                                                                                                         \
    int32_t sfSymAdd##Name(SFSym_h h, int32_t ndx) { return storeScalar<T>(h, ndx, SF_MISSING_DT, nullptr); } \
    int32_t sfSymAccept##Name(SFSym_h h, int32_t ndx, const SF_C_DT *value) {                                \
        if (!value) return storeScalar<T>(h, ndx, SF_MISSING_DT, nullptr);                                   \
        return storeScalar<T>(h, ndx, value->millisecondsSince1960, value->szTimeZone);                      \
    }                                                                                                         \
    int32_t sfSymGet##Name##Array(const SFSym_h h, int32_t ndx, int64_t **ms, const char ***zones,            \
                                  int32_t *count) {                                                           \
        return getArray<T>(h, ndx, ms, zones, count);                                                         \
    }                                                                                                         \
    int32_t sfSymSet##Name##Array(SFSym_h h, int32_t ndx, int64_t *ms, const char **, int32_t count) {       \
        return setArray<T>(h, ndx, ms, count);                                                                \
    }                                                                                                         \
    int32_t sfSymAdd##Name##Array(SFSym_h h, int32_t ndx) { return addArray<T>(h, ndx); }                    \
    int32_t sfSymAccept##Name##Array(SFSym_h h, int32_t ndx, SF_C_DT_ARR *arr) {                             \
        return acceptArray(h, ndx, T, arr, false);                                                            \
    }

SFSYM_DATE_FAMILY(Datetime, SF_ARGTYPE_DATETIME)
SFSYM_DATE_FAMILY(Date, SF_ARGTYPE_DATE)
SFSYM_DATE_FAMILY(Time, SF_ARGTYPE_TIME)

void sfSymResetDatetimeType(SFSym_h h, int32_t ndx, int32_t publicType) {
    SF_ARG *a = slotAt(table(h), ndx);
    // Only a slot of a date kind changes kind: its value keeps its meaning.
    if (!a || !isDateType(a->type)) return;
    // Scalar and array codes are treated alike because the form is not touched. Other public types
    // leave the slot as it is.
    if (publicType == SF_TYPE_DATE || publicType == SF_TYPE_DATE_ARRAY)
        a->type = SF_ARGTYPE_DATE;
    else if (publicType == SF_TYPE_TIME || publicType == SF_TYPE_TIME_ARRAY)
        a->type = SF_ARGTYPE_TIME;
}

// The struct is overwritten without releasing anything it held. Unlike storeDates, the elements
// get a null zone.
void sfInitCDatetimeArray(SF_C_DT_ARR *arr, int32_t count, QZPoolh pool) {
    if (!arr) return;
    std::memset(arr, 0, sizeof *arr);
    if (count <= 0) {
        arr->num = count < 0 ? -1 : 0;
        return;
    }
    // A null pool is handled like a failed allocation: num is -1 and val stays null.
    SF_C_DT *el = pool ? static_cast<SF_C_DT *>(alloc(pool, static_cast<uint64_t>(count) * sizeof(SF_C_DT), false))
                       : nullptr;
    if (!el) {
        arr->num = -1;
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        el[i].millisecondsSince1960 = SF_MISSING_DT;
        el[i].szTimeZone = nullptr;
    }
    arr->val = el;
    arr->num = count;
}

}  // extern "C"
