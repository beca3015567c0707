// String values of VX4 tables: string objects of the VX4 string library, made
// in the session encoding in the table's pool, with a NUL-terminated copy of
// each for readers of plain text.
#include "args/sfsym_internal.h"

#include <sf_service_int.h>

#include <qzks_log.h>
#include <vx4_string.h>

#include <cstdarg>
#include <cstdint>

namespace sfsym {

namespace {

const char kSource[] = "qzsfsym";

// Every VX4 string a table makes: varying, as long as a string may be.
const int64_t kMaxDeclared = INT64_MAX;

// Copies handed out to readers are sized in 32-bit words.
const int64_t kScalarCopyLimit = UINT32_MAX;
const int64_t kElementCopyLimit = INT32_MAX;

bool isNullable(const _VX4String *s) { return (s->flags & (VX4S_F_VARYING | VX4S_F_ANSI)) != 0; }

// Makes a string null the way the string library does for its own kinds.
void makeNull(_VX4String *s) {
    if (isNullable(s)) {
        s->flags &= ~VX4S_F_WRITE_CLEAR;
        s->curlen = -1;
    } else {
        s->strategy->nullToStr(s);
    }
}

// A zeroed object becomes a null varying string of the table's encoding.
QZStatus initString(SFSymTable *t, _VX4String *s, int32_t cei) {
    std::memset(s, 0, sizeof *s);
    return VX4StrInit(t->vx4Compiler, t->vx4ExecContext, cei, t->pool, nullptr, 0, kMaxDeclared, 0, VX4S_F_VARYING,
                      VX4S_INIT_NULL, s);
}

// A string object's block, after its buffers went back to the pool.
void dropString(SFSymTable *t, _VX4String *s) {
    if (!s) return;
    if (s->strategy) s->strategy->destroy(s, 0);
    release(t->pool, s);
}

void dropCopy(SFSymTable *t, SF_VX4STRING *v) {
    release(t->pool, v->cCopy);
    v->cCopy = nullptr;
    v->cCopySize = 0;
}

// The session-encoded, NUL-terminated copy of s in *copy (room bytes at it).
// A null string has no copy. A failure drops the copy: a reader never gets
// a text that is not the string's.
QZStatus copyOut(SFSymTable *t, _VX4String *s, int32_t cei, char **copy, int64_t *room, int64_t limit) {
    QZStatus st = QZ_OK;
    int64_t length = s ? s->curlen : -1;
    if (length < 0) goto none;
    if (s->cei == cei) {
        // The bytes are already the session's: nothing past the buffer is read.
        if (length > s->alloclen || (length > 0 && !s->s)) {
            st = QZ_E_INVALID;
            goto none;
        }
        if (length >= limit) {
            st = SF_SYM_E_COPY_TOO_LONG;
            goto none;
        }
        int64_t need = length + 1;
        if (!*copy || *room < need) {
            char *block = static_cast<char *>(grow(t->pool, *copy, static_cast<uint64_t>(need), false));
            if (!block) {
                st = QZ_E_NOMEM;
                goto none;
            }
            *copy = block;
            *room = need;
        }
        if (length > 0) std::memcpy(*copy, s->s, static_cast<size_t>(length));
        (*copy)[length] = '\0';
        return QZ_OK;
    }
    {
        // A string of another encoding (the routine may have made it so) is
        // converted on the way out.
        uint64_t estimate = 0;
        st = s->strategy->estimateByteLen(s, cei, &estimate);
        if (st != QZ_OK) goto none;
        if (estimate >= static_cast<uint64_t>(limit)) {
            st = SF_SYM_E_COPY_TOO_LONG;
            goto none;
        }
        int64_t need = static_cast<int64_t>(estimate) + 1;
        if (!*copy || *room < need) {
            char *block = static_cast<char *>(grow(t->pool, *copy, static_cast<uint64_t>(need), false));
            if (!block) {
                st = QZ_E_NOMEM;
                goto none;
            }
            *copy = block;
            *room = need;
        }
        uint64_t written = 0;
        if (estimate > 0) st = s->strategy->strToChar(s, *copy, static_cast<int64_t>(estimate), static_cast<uint32_t>(cei), &written);
        if (st != QZ_OK) goto none;
        if (written > estimate) written = estimate;
        (*copy)[written] = '\0';
        return QZ_OK;
    }
none:
    release(t->pool, *copy);
    *copy = nullptr;
    *room = 0;
    return st;
}

QZStatus copyScalar(SFSymTable *t, SF_VX4STRING *v) {
    int64_t room = v->cCopy ? static_cast<int64_t>(v->cCopySize) : 0;
    QZStatus st = copyOut(t, v->str, vx4SessionCei(t), &v->cCopy, &room, kScalarCopyLimit);
    v->cCopySize = static_cast<uint32_t>(room);
    return st;
}

QZStatus copyElement(SFSymTable *t, SF_VX4STRING_ARR *arr, int32_t i, int32_t cei) {
    int64_t room = arr->getCache[i] ? arr->getCacheSizes[i] : 0;
    QZStatus st = copyOut(t, &arr->s[i], cei, &arr->getCache[i], &room, kElementCopyLimit);
    arr->getCacheSizes[i] = static_cast<int32_t>(room);
    return st;
}

// A slot that held the C form starts afresh in the VX4 form.
void toVX4Form(SFSymTable *t, SF_ARG *a) {
    if (isVX4Form(a)) return;
    releaseValue(t, a);
    a->flags |= SFSYM_FLAG_VX4FORM;
}

// The scalar loses its string and copy (a failed store: missing).
void discardScalar(SFSymTable *t, SF_VX4STRING *v) {
    dropString(t, v->str);
    v->str = nullptr;
    dropCopy(t, v);
}

// Everything of an array goes back to the pool; the array reads missing.
void discardArray(SFSymTable *t, SF_VX4STRING_ARR *arr) {
    for (int32_t i = 0; i < arr->capacity; ++i) {
        if (arr->getCache) release(t->pool, arr->getCache[i]);
        if (arr->s && arr->s[i].strategy) arr->s[i].strategy->destroy(&arr->s[i], 0);
    }
    release(t->pool, arr->s);
    release(t->pool, arr->getCache);
    release(t->pool, arr->getCacheSizes);
    std::memset(arr, 0, sizeof *arr);
    arr->num = -1;
}

// Room for count elements: caches first, so that every element made has its
// entries, then the objects, each counted in capacity as soon as it is made.
QZStatus growArray(SFSymTable *t, SF_VX4STRING_ARR *arr, int32_t count, int32_t cei) {
    uint64_t n = static_cast<uint64_t>(count);
    char **cache = static_cast<char **>(grow(t->pool, arr->getCache, n * sizeof(char *), true));
    if (!cache) return QZ_E_NOMEM;
    arr->getCache = cache;
    int32_t *sizes = static_cast<int32_t *>(grow(t->pool, arr->getCacheSizes, n * sizeof(int32_t), true));
    if (!sizes) return QZ_E_NOMEM;
    arr->getCacheSizes = sizes;
    _VX4String *objects = static_cast<_VX4String *>(grow(t->pool, arr->s, n * sizeof(_VX4String), false));
    if (!objects) return QZ_E_NOMEM;
    arr->s = objects;
    for (int32_t i = arr->capacity; i < count; ++i) {
        QZStatus st = initString(t, &objects[i], cei);
        if (st != QZ_OK) {
            if (objects[i].strategy) objects[i].strategy->destroy(&objects[i], 0);
            return st;
        }
        cache[i] = nullptr;
        sizes[i] = 0;
        arr->capacity = i + 1;
    }
    return QZ_OK;
}

void logOn(QZLogger *l, const char *line, uint32_t level, uint32_t code, ...) {
    if (!l || !qzLogEnabled(l, level) || !l->ops->capture) return;
    va_list ap;
    va_start(ap, code);
    QZText *text = l->ops->capture(l, static_cast<int64_t>(static_cast<int32_t>(code)), ap);
    va_end(ap);
    if (text) l->ops->log(l, level, 0, 0, 0, line, kSource, CEI_QZCHAR, nullptr, text);
}
#define SFSYM_LOG_ON(l, level, code) logOn((l), SFSYM_STR(__LINE__), (level), (code))

bool acceptsString(uint64_t type) { return isStringType(type); }

}  // namespace

int32_t vx4SessionCei(const SFSymTable *t) {
    return (t->gcb && t->gcb->sessionEncoding > 0) ? t->gcb->sessionEncoding : QZ_CEI_UTF8;
}

void startStringForm(SFSymTable *t, SF_ARG *a) {
    if (!isStringType(a->type)) return;
    if (t->language == SF_LANG_VX4) {
        a->flags |= SFSYM_FLAG_VX4FORM;  // no string object: missing
        return;
    }
    if (a->form == SF_FORM_SCALAR) a->value.cs.curlen = -1;
}

void releaseVX4Value(SFSymTable *t, SF_ARG *a) {
    if (a->form == SF_FORM_ARRAY)
        discardArray(t, &a->value.vsa);
    else
        discardScalar(t, &a->value.vs);
    std::memset(&a->value, 0, sizeof a->value);
}

void setVX4Missing(SFSymTable *t, SF_ARG *a) {
    SF_VX4STRING *v = &a->value.vs;
    if (v->str) makeNull(v->str);
    dropCopy(t, v);
}

bool vx4ScalarMissing(const SF_ARG *a) { return !a->value.vs.str || a->value.vs.str->curlen < 0; }

void resetVX4Array(SF_ARG *a) {
    SF_VX4STRING_ARR *arr = &a->value.vsa;
    int32_t n = arr->num < arr->capacity ? arr->num : arr->capacity;
    for (int32_t i = 0; arr->s && i < n; ++i) makeNull(&arr->s[i]);
    for (int32_t i = 0; arr->getCache && i < arr->capacity; ++i)
        if (arr->getCache[i]) arr->getCache[i][0] = '\0';
}

void useVX4Form(SFSymTable *t, SF_ARG *a) { toVX4Form(t, a); }

int32_t renewVX4String(SFSymTable *t, SF_ARG *a) {
    toVX4Form(t, a);
    SF_VX4STRING *v = &a->value.vs;
    dropCopy(t, v);
    // The object's block is kept; what the old string held goes back.
    if (v->str) {
        v->str->strategy->destroy(v->str, 0);
    } else {
        v->str = static_cast<_VX4String *>(alloc(t->pool, sizeof(_VX4String), true));
        if (!v->str) return static_cast<int32_t>(QZ_E_NOMEM);
    }
    QZStatus st = initString(t, v->str, vx4SessionCei(t));
    if (st != QZ_OK) {
        // Nothing half made is handed to the routine.
        discardScalar(t, v);
        return static_cast<int32_t>(st);
    }
    return 0;
}

int32_t refreshVX4Copy(SFSymTable *t, SF_ARG *a) { return static_cast<int32_t>(copyScalar(t, &a->value.vs)); }

int32_t refreshVX4ArrayCopies(SFSymTable *t, SF_ARG *a) {
    SF_VX4STRING_ARR *arr = &a->value.vsa;
    if (arr->num > arr->capacity) arr->num = arr->capacity;  // never past the objects
    int32_t cei = vx4SessionCei(t);
    int32_t first = 0;
    for (int32_t i = 0; i < arr->num; ++i) {
        QZStatus st = copyElement(t, arr, i, cei);
        if (st != QZ_OK && first == 0) first = static_cast<int32_t>(st);
    }
    return first;
}

namespace {
// C and Python routines are handed their strings in the C form: in such a
// table a VX4 store that holds nothing (refused by the string library, or no
// elements) leaves the slot in that form, missing or empty.
int32_t keepCFormIfEmpty(SFSymTable *t, SF_ARG *a, int32_t rc) {
    if (t->language == SF_LANG_VX4 || !isVX4Form(a)) return rc;
    bool array = a->form == SF_FORM_ARRAY;
    if (rc == 0 && (array ? a->value.vsa.num > 0 : a->value.vs.str != nullptr)) return rc;
    int32_t num = rc == 0 && array && a->value.vsa.num == 0 ? 0 : -1;
    releaseValue(t, a);
    startStringForm(t, a);
    if (array) a->value.csa.num = num;
    return rc;
}
}  // namespace

int32_t storeVX4Text(SFSymTable *t, SF_ARG *a, const char *bytes, int64_t length) {
    toVX4Form(t, a);
    SF_VX4STRING *v = &a->value.vs;
    if (length > 0 && !bytes) length = -1;
    int32_t cei = vx4SessionCei(t);
    // The slot's object is reused: a store replaces its text, not the object.
    if (!v->str) {
        v->str = static_cast<_VX4String *>(alloc(t->pool, sizeof(_VX4String), true));
        if (!v->str) {
            dropCopy(t, v);
            return static_cast<int32_t>(QZ_E_NOMEM);
        }
        QZStatus st = initString(t, v->str, cei);
        if (st != QZ_OK) {
            discardScalar(t, v);
            return static_cast<int32_t>(st);
        }
    }
    QZStatus st = v->str->strategy->charToStr(length == 0 ? "" : bytes, length, cei, v->str);
    if (st == QZ_OK) st = copyScalar(t, v);
    if (st != QZ_OK) {
        discardScalar(t, v);
        return static_cast<int32_t>(st);
    }
    return 0;
}

int32_t storeVX4Array(SFSymTable *t, SF_ARG *a, const char *const *texts, const int64_t *lengths, int32_t count,
                      bool measure) {
    toVX4Form(t, a);
    SF_VX4STRING_ARR *arr = &a->value.vsa;
    if (count <= 0) {
        arr->num = count < 0 ? -1 : 0;
        return 0;
    }
    int32_t cei = vx4SessionCei(t);
    QZStatus st = count > arr->capacity ? growArray(t, arr, count, cei) : QZ_OK;
    for (int32_t i = 0; st == QZ_OK && i < count; ++i) {
        const char *text = texts ? texts[i] : nullptr;
        int64_t length = measure ? (text ? static_cast<int64_t>(std::strlen(text)) : -1) : (lengths ? lengths[i] : -1);
        if (length > 0 && !text) length = -1;
        if (length < 0)
            makeNull(&arr->s[i]);
        else
            st = arr->s[i].strategy->charToStr(length == 0 ? "" : text, length, cei, &arr->s[i]);
    }
    if (st == QZ_OK) arr->num = count;
    for (int32_t i = 0; st == QZ_OK && i < count; ++i) st = copyElement(t, arr, i, cei);
    if (st != QZ_OK) {
        discardArray(t, arr);
        return static_cast<int32_t>(st);
    }
    return 0;
}

}  // namespace sfsym

using namespace sfsym;

extern "C" {

int32_t sfSymSetVX4StringByLen(SFSym_h h, int32_t ndx, const char *bytes, int64_t length) {
    SFSymTable *t = table(h);
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_SCALAR, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
    if (!a) return rc;
    return keepCFormIfEmpty(t, a, storeVX4Text(t, a, bytes, length));
}

int32_t sfSymSetVX4StringArrayByLen(SFSym_h h, int32_t ndx, const char **texts, int64_t *lengths, int32_t count) {
    SFSymTable *t = table(h);
    int32_t rc;
    SF_ARG *a = checkForSet(t, ndx, SF_FORM_ARRAY, SF_ARGTYPE_VARCHAR, acceptsString, &rc);
    if (!a) return rc;
    return keepCFormIfEmpty(t, a, storeVX4Array(t, a, texts, lengths, count, false));
}

QZStatus sfSymInitVX4StringZ(SFSym_h h, struct _VX4String *target, const char *text, int32_t encoding) {
    SFSymTable *t = table(h);
    if (!t || !target) return QZ_E_INVALID;
    int64_t length = text ? static_cast<int64_t>(std::strlen(text)) : -1;
    int32_t cei = encoding != 0 ? encoding : vx4SessionCei(t);
    QZStatus st = initString(t, target, cei);
    // A string that could not be made is not assigned into.
    if (st != QZ_OK) return st;
    return target->strategy->charToStr(length == 0 ? "" : text, length, cei, target);
}

QZStatus sfVX4StrToChar(SF_GCB *gcb, QZLogger *logger, QZPoolh pool, struct _VX4String *source, char **out,
                        int32_t encoding, int64_t *outLength) {
    if (!source || source->curlen < 0) {
        if (out) *out = nullptr;
        if (outLength) *outLength = 0;
        return QZ_OK;
    }
    if (!pool) pool = gcb ? gcb->Pool : nullptr;
    if (encoding == 0) encoding = gcb ? gcb->sessionEncoding : 0;
    if (!pool || encoding == 0) {
        SFSYM_LOG_ON(logger, LogLevel_Error, SF_E_NULL_CONTEXT);
        return SF_E_NULL_CONTEXT;
    }
    // Text already in the encoding asked for is copied as it is.
    bool same = source->cei == encoding;
    if (same && (source->curlen > source->alloclen || (source->curlen > 0 && !source->s))) {
        SFSYM_LOG_ON(logger, LogLevel_Error, QZ_E_INVALID);
        return QZ_E_INVALID;
    }
    uint64_t estimate = static_cast<uint64_t>(source->curlen);
    QZStatus st = same ? QZ_OK : source->strategy->estimateByteLen(source, encoding, &estimate);
    if (st != QZ_OK) {
        SFSYM_LOG_ON(logger, LogLevel_Error, st);
        return st;
    }
    if (!out) {
        if (outLength) *outLength = static_cast<int64_t>(estimate);
        return QZ_OK;
    }
    // Room for the text and a four-byte terminator (a zero of any width). A
    // present empty string gets the terminator alone: empty, not missing.
    if (estimate > static_cast<uint64_t>(INT64_MAX) - 4) {
        SFSYM_LOG_ON(logger, LogLevel_Error, SF_SYM_E_COPY_TOO_LONG);
        return SF_SYM_E_COPY_TOO_LONG;
    }
    char *buffer = static_cast<char *>(alloc(pool, estimate + 4, false));
    if (!buffer) {
        SFSYM_LOG_ON(logger, LogLevel_Error, QZ_E_NOMEM);
        return QZ_E_NOMEM;
    }
    uint64_t written = 0;
    if (same) {
        if (estimate > 0) std::memcpy(buffer, source->s, static_cast<size_t>(estimate));
        written = estimate;
    } else if (estimate > 0) {
        st = source->strategy->strToChar(source, buffer, static_cast<int64_t>(estimate), static_cast<uint32_t>(encoding),
                                         &written);
    }
    if (st != QZ_OK) {
        SFSYM_LOG_ON(logger ? logger : (gcb ? gcb->logger : nullptr), LogLevel_Error, st);
        release(pool, buffer);
        return st;
    }
    if (written > estimate) written = estimate;
    std::memset(buffer + written, 0, 4);
    *out = buffer;
    if (outLength) *outLength = static_cast<int64_t>(written);
    return QZ_OK;
}

}  // extern "C"
