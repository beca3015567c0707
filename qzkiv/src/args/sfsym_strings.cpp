// String values of the argument table: scalars and arrays. Tables of C and
// Python modules hold NUL-terminated texts (SF_CSTRING, SF_CSTRING_ARR);
// tables of VX4 modules hold VX4 string objects (sfsym_vx4.cpp).
#include "args/sfsym_internal.h"

namespace sfsym {

namespace {

bool acceptsString(uint64_t type) { return isStringType(type); }

// A slot that held the other string form starts afresh in the C form.
void toCForm(SFSymTable *t, SF_ARG *a) {
    // releaseValue needs the old form flag to free the right blocks; it also zeroes the value, so
    // the next C store finds no buffer and allocates one.
    if (!isVX4Form(a)) return;
    uint32_t flags = a->flags;
    releaseValue(t, a);
    a->flags = flags & ~SFSYM_FLAG_VX4FORM;
}

// Copies text (length bytes and a NUL) into the slot's own buffer.
int32_t storeCString(SFSymTable *t, SF_ARG *a, const char *text, size_t length) {
    SFSymCStringValue *v = cstrOf(a);
    // own is the block the slot must free and v.s is what readers see. A null text clears only
    // v.s, so own and alloclen can serve the next store.
    if (!text) {
        v->v.s = nullptr;
        v->v.curlen = -1;
        return 0;
    }
    uint64_t need = static_cast<uint64_t>(length) + 1;
    // The NUL counts: abc needs 4 bytes and fits an alloclen of 4, while abcd needs 5 and grows.
    if (need > static_cast<uint64_t>(v->v.alloclen)) {
        char *block = static_cast<char *>(grow(t->pool, v->own, need, false));
        if (!block) {
            release(t->pool, v->own);
            v->own = v->v.s = nullptr;
            v->v.alloclen = 0;
            v->v.curlen = -1;
            return -1;
        }
        v->own = block;
        v->v.alloclen = static_cast<int64_t>(need);
    }
    // memmove, because the text may already lie in the slot's own buffer, as when a value read
    // from the slot is stored back.
    std::memmove(v->own, text, length);
    v->own[length] = '\0';
    v->v.s = v->own;
    v->v.curlen = static_cast<int64_t>(length);
    return 0;
}

// On -1 the caller must discard the array: when only the cache fails, capacity already counts the
// new records while getCache still has its old length.
int32_t growCStringArray(QZPoolh pool, SF_CSTRING_ARR *arr, int32_t count) {
    SF_CSTRING *records = static_cast<SF_CSTRING *>(grow(pool, arr->s, static_cast<uint64_t>(count) * sizeof(SF_CSTRING), false));
    if (!records) return -1;
    arr->s = records;
    for (int32_t i = arr->capacity; i < count; ++i) records[i] = SF_CSTRING{nullptr, -1, 0};
    int32_t oldCapacity = arr->capacity;
    arr->capacity = count;  // the records exist now, whatever happens to the cache
    char **cache = static_cast<char **>(grow(pool, arr->getCache, static_cast<uint64_t>(count) * sizeof(char *), false));
    if (!cache) return -1;
    for (int32_t i = oldCapacity; i < count; ++i) cache[i] = nullptr;
    arr->getCache = cache;
    return 0;
}

// The C array assignment: count texts (NULL entries, or no values at all,
// give missing elements), element buffers reused while large enough.
int32_t storeCStringArray(SFSymTable *t, SF_ARG *a, char *const *values, int32_t count) {
    SF_CSTRING_ARR *arr = &a->value.csa;
    // A negative count makes the array missing (num -1), 0 makes it empty; the records and their
    // buffers stay for a later store.
    if (count <= 0) {
        arr->num = count < 0 ? -1 : 0;
        return 0;
    }
    // Capacity does not shrink with the count: 3 texts over a capacity of 5 leave two spare
    // records, whose buffers are still freed through capacity.
    if (count > arr->capacity && growCStringArray(t->pool, arr, count) != 0) {
        discardCStringArray(t->pool, arr);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const char *text = values ? values[i] : nullptr;
        SF_CSTRING *el = &arr->s[i];
        if (!text) {
            release(t->pool, el->s);
            *el = SF_CSTRING{nullptr, -1, 0};
            arr->getCache[i] = nullptr;
            continue;
        }
        size_t length = std::strlen(text);
        uint64_t need = static_cast<uint64_t>(length) + 1;
        if (need > static_cast<uint64_t>(el->alloclen)) {
            char *block = static_cast<char *>(grow(t->pool, el->s, need, false));
            if (!block) {
                discardCStringArray(t->pool, arr);
                return -1;
            }
            el->s = block;
            el->alloclen = static_cast<int64_t>(need);
        }
        std::memmove(el->s, text, need);
        el->curlen = static_cast<int64_t>(length);
        arr->getCache[i] = el->s;
    }
    arr->num = count;
    return 0;
}

// The caller's array goes back to the pool (accept on failure).
void consumeCStringArray(QZPoolh pool, SF_CSTRING_ARR *arr) {
    if (!arr) return;
    if (pool) {
        // discardCStringArray zeroes the struct it is given, so it works on a copy; the caller's
        // pointers are cleared below, so that it cannot free the same blocks again.
        SF_CSTRING_ARR copy = *arr;
        copy.dataReturned = nullptr;
        discardCStringArray(pool, &copy);
    }
    arr->s = nullptr;
    arr->num = 0;
    arr->getCache = nullptr;
    arr->dataReturned = nullptr;
    arr->numReturned = 0;
}

}  // namespace

// Stores straight into the C form without a switch, so a slot in the VX4 form has to be converted
// first, as the setters below do with toCForm.
int32_t storeCStringText(SFSymTable *t, SF_ARG *a, const char *text, size_t length) {
    return storeCString(t, a, text, length);
}

int32_t storeCStringArrayTexts(SFSymTable *t, SF_ARG *a, char *const *values, int32_t count) {
    return storeCStringArray(t, a, values, count);
}

// Makes an array of count missing elements in the form of the table's language. checkForGet and
// sfSymCGetStringArray call it on slots they have just typed; redeclare then marks such a slot as
// declared.
int32_t setStringArrayPlain(SFSymTable *t, SF_ARG *a, int32_t count) {
    if (!isDeclared(a)) redeclare(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY);
    if (t->language == SF_LANG_VX4) return storeVX4Array(t, a, nullptr, nullptr, count, false);
    return storeCStringArray(t, a, nullptr, count);
}

}  // namespace sfsym

using namespace sfsym;

extern "C" {

int32_t _setCString(SFSym_h h, int32_t ndx, const char *value) {
    SFSymTable *t = table(h);
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_SCALAR, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
    if (!a) return rc;
    toCForm(t, a);
    return storeCString(t, a, value, value ? std::strlen(value) : 0);
}

int32_t sfSymSetString(SFSym_h h, int32_t ndx, const char *value) {
    SFSymTable *t = table(h);
    if (t && t->language == SF_LANG_VX4) return sfSymSetVX4StringByLen(h, ndx, value, value ? static_cast<int64_t>(std::strlen(value)) : -1);
    return _setCString(h, ndx, value);
}

int32_t sfSymAddString(SFSym_h h, int32_t ndx) { return sfSymSetString(h, ndx, nullptr); }

// Takes over the block in value->s instead of copying it. Once there is a table, a failed check
// frees the block, and success gives it to the slot; value->s still points to it then, but the
// caller must not release it.
int32_t sfSymAcceptCString(SFSym_h h, int32_t ndx, SF_CSTRING *value) {
    SFSymTable *t = table(h);
    if (!t) return -1;
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_SCALAR, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
    if (!a) {
        if (value) {
            release(t->pool, value->s);
            value->s = nullptr;
        }
        return rc;
    }
    toCForm(t, a);
    SFSymCStringValue *v = cstrOf(a);
    if (!value || &v->v == value) return 0;
    // If value brings the very block the slot already holds, releasing it here would leave the
    // slot with a freed buffer.
    if (v->own && v->own != value->s) release(t->pool, v->own);
    v->own = value->s;
    if (!value->s) {
        v->v = SF_CSTRING{nullptr, -1, 0};
        return 0;
    }
    int64_t length = value->curlen;
    // An alloclen too small for the text and its NUL is replaced: curlen 5 with alloclen 0 gives
    // 6, with alloclen 16 it stays 16. For curlen -1 and alloclen -1 the result is 0.
    v->v.alloclen = value->alloclen > length ? value->alloclen : (length < 0 ? 0 : length + 1);
    if (length < 0) {
        v->v.s = nullptr;
        v->v.curlen = -1;
    } else {
        v->v.s = value->s;
        v->v.curlen = length;
    }
    return 0;
}

int32_t sfSymGetString(const SFSym_h h, int32_t ndx, char **out) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    int32_t rc = checkForGet(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR, nullptr);
    if (rc != 0) return rc;
    // Tested only after checkForGet, so a null out still types an untyped, undeclared slot as
    // VARCHAR.
    if (!out) return -1;
    if (isVX4Form(a))
        *out = a->value.vs.cCopy;
    else
        *out = cTextOf(a);
    return 0;
}

struct _VX4String *sfSymVX4GetString(const SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a || checkForGet(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR, nullptr) != 0) return nullptr;
    return isVX4Form(a) ? a->value.vs.str : nullptr;
}

SF_CSTRING *sfSymCGetString(const SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return nullptr;
    // The slot gets a type here but no declared mark, so a later setter still goes through
    // redeclare in checkForSet and may give it another type.
    if (a->type == SF_ARGTYPE_UNTYPED && !isDeclared(a)) {
        a->type = SF_ARGTYPE_VARCHAR;
        a->form = SF_FORM_SCALAR;
        sfSymSetMissing(t, ndx);
    }
    // Routines write through it: never into a slot of another kind or form.
    if (isVX4Form(a) || !isStringType(a->type) || a->form != SF_FORM_SCALAR) return nullptr;
    return &a->value.cs;
}

void sfInitCString(SF_CSTRING *value, QZPoolh) {
    if (!value) return;
    *value = SF_CSTRING{nullptr, -1, 0};
}

int32_t _setCStringArray(SFSym_h h, int ndx, char **values, int32_t count) {
    SFSymTable *t = table(h);
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_ARRAY, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
    if (!a) return rc;
    toCForm(t, a);
    return storeCStringArray(t, a, values, count);
}

int32_t sfSymSetStringArray(SFSym_h h, int ndx, char **values, int32_t count) {
    SFSymTable *t = table(h);
    if (t && t->language == SF_LANG_VX4) {
        int32_t rc;
        SF_ARG *a = checkForSet(t, ndx, SF_FORM_ARRAY, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
        if (!a) return rc;
        return storeVX4Array(t, a, values, nullptr, count, true);
    }
    return _setCStringArray(h, ndx, values, count);
}

// Takes over the array's blocks. In a C table a successful call copies *arr without clearing it,
// so the caller's struct still points at blocks that are now the slot's; a failed check or a VX4
// table clears those pointers through consumeCStringArray.
int32_t sfSymAcceptCStringArray(SFSym_h h, int32_t ndx, SF_CSTRING_ARR *arr) {
    SFSymTable *t = table(h);
    if (!t) return -1;
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_ARRAY, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
    if (!a) {
        consumeCStringArray(t->pool, arr);
        return rc;
    }
    if (t->language == SF_LANG_VX4) {
        // The texts are converted into the table's strings; the caller's
        // blocks go back to the pool whatever the outcome.
        int32_t count = arr ? arr->num : -1;
        const char *const *texts = arr ? arr->getCache : nullptr;
        // num 10 with capacity 4 reads only 4 texts, so the loop does not run past the cache. A
        // capacity of 0 says nothing about the length, and num is used.
        if (arr && arr->s && texts && count > arr->capacity && arr->capacity > 0) count = arr->capacity;
        rc = storeVX4Array(t, a, texts, nullptr, count, true);
        consumeCStringArray(t->pool, arr);
        return rc;
    }
    toCForm(t, a);
    SF_CSTRING_ARR *slot = &a->value.csa;
    if (!arr) {
        slot->num = -1;
        return 0;
    }
    if (arr == slot) return 0;
    // Equal s means that the array came from this slot; discarding it would free the records about
    // to be taken over.
    if (slot->s != arr->s) discardCStringArray(t->pool, slot);
    *slot = *arr;
    // Without records a num of 3 has nothing behind it, so any num but 0 becomes -1, missing.
    if (!slot->s) {
        slot->capacity = 0;
        slot->num = slot->num == 0 ? 0 : -1;
    } else {
        if (slot->num < 0) slot->num = -1;
        // The cache below and discardCStringArray go by capacity, so num 3 with capacity 0 gives
        // capacity 3.
        if (slot->capacity < slot->num) slot->capacity = slot->num;
    }
    // The text pointers readers get follow the elements, whatever came in.
    if (slot->capacity > 0) {
        char **cache = static_cast<char **>(
            grow(t->pool, slot->getCache, static_cast<uint64_t>(slot->capacity) * sizeof(char *), false));
        if (!cache) {
            discardCStringArray(t->pool, slot);
            return static_cast<int32_t>(QZ_E_NOMEM);
        }
        slot->getCache = cache;
        for (int32_t i = 0; i < slot->capacity; ++i)
            cache[i] = (i < slot->num && slot->s[i].curlen >= 0) ? slot->s[i].s : nullptr;
    }
    return 0;
}

int32_t sfSymAddStringArray(SFSym_h h, int32_t ndx) {
    int32_t rc;
    SF_ARG *a = checkForSet(table(h), ndx, SF_FORM_ARRAY, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
    if (!a) return rc;
    a->value.csa.num = -1;
    return 0;
}

// A missing array also returns 0, with count -1, so callers must test count before they walk out.
// The slot is read through csa in either string form, which needs getCache and num at the same
// places in both.
int32_t sfSymGetStringArray(const SFSym_h h, int ndx, char ***out, int32_t *count) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return -1;
    int32_t rc = checkForGet(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, nullptr);
    if (rc != 0) return rc;
    if (!out || !count) return -1;
    *out = a->value.csa.getCache;
    *count = a->value.csa.num;
    return 0;
}

SF_VX4STRING_ARR *sfSymVX4GetStringArray(SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a || checkForGet(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, nullptr) != 0) return nullptr;
    return isVX4Form(a) ? &a->value.vsa : nullptr;
}

SF_CSTRING_ARR *sfSymCGetStringArray(SFSym_h h, int32_t ndx) {
    SFSymTable *t = table(h);
    SF_ARG *a = slotForGet(t, ndx);
    if (!a) return nullptr;
    if (a->type == SF_ARGTYPE_UNTYPED && !isDeclared(a)) {
        a->type = SF_ARGTYPE_VARCHAR;
        a->form = SF_FORM_ARRAY;
        int32_t declared = static_cast<int32_t>(a->arraySize);
        // A declared size of 4 gives four missing elements, a negative one a missing array. In a
        // VX4 table the new array has the VX4 form, so the test below returns null.
        if (declared < 0 || setStringArrayPlain(t, a, declared) != 0) sfSymSetMissing(t, ndx);
    }
    // Routines write through it: never into a slot of another kind or form.
    if (isVX4Form(a) || !isStringType(a->type) || a->form != SF_FORM_ARRAY) return nullptr;
    SF_CSTRING_ARR *arr = &a->value.csa;
    // A routine may have set s and num through an earlier pointer without a cache. It is built
    // here, with null for elements whose curlen is negative.
    if (arr->num > 0 && !arr->getCache && arr->s) {
        char **cache = static_cast<char **>(alloc(t->pool, static_cast<uint64_t>(arr->num) * sizeof(char *), true));
        if (cache) {
            for (int32_t i = 0; i < arr->num; ++i) cache[i] = arr->s[i].curlen >= 0 ? arr->s[i].s : nullptr;
            arr->getCache = cache;
            if (arr->capacity < arr->num) arr->capacity = arr->num;
        }
    }
    return arr;
}

// Overwrites *arr without freeing what it held. A count above 0 ends either with that many missing
// elements or, without a pool or memory, with num -1 and no blocks at all.
void sfInitCStringArray(SF_CSTRING_ARR *arr, int32_t count, QZPoolh pool) {
    if (!arr) return;
    std::memset(arr, 0, sizeof *arr);
    if (count <= 0) {
        arr->num = count < 0 ? -1 : 0;
        return;
    }
    if (pool) {
        arr->s = static_cast<SF_CSTRING *>(alloc(pool, static_cast<uint64_t>(count) * sizeof(SF_CSTRING), false));
        arr->getCache = static_cast<char **>(alloc(pool, static_cast<uint64_t>(count) * sizeof(char *), true));
    }
    if (!arr->s || !arr->getCache) {
        if (pool) {
            release(pool, arr->s);
            release(pool, arr->getCache);
        }
        arr->s = nullptr;
        arr->getCache = nullptr;
        arr->num = -1;
        return;
    }
    for (int32_t i = 0; i < count; ++i) arr->s[i] = SF_CSTRING{nullptr, -1, 0};
    arr->num = count;
    arr->capacity = count;
}

}  // extern "C"
