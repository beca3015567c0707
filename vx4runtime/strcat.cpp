// Concatenation, trimming and justification of descriptors: CAT, CATT, CATS,
// CATX, the concatenation operators, TRIM, LEFT and RIGHT, for NCHAR and CHAR.
//
// Operands are read, never changed; one lying in the target's buffer is held
// aside before the target grows or is written. Frames hold nothing with a
// destructor: growth may leave through the error exit.
#include <qzed_strfn.h>
#include "descr_kinds.h"

#include <cstdarg>
#include <climits>
#include <cstdlib>

using namespace qzeddk;

namespace {

enum class Trim { None, Trailing, Both };

// The span of an operand left after trimming its own blanks (the plain blank
// for NCHAR, its encoding's blank byte for CHAR).
template <class K>
int64_t span(const typename K::D *a, Trim how, int64_t *from) {
    *from = 0;
    int64_t n = lengthOf(a);
    if (n == 0 || how == Trim::None) return n;
    Blank<typename K::U> b = K::blank(a);
    while (n >= b.width && b.at(a->s + n - b.width)) n -= b.width;
    if (how == Trim::Both)
        while (*from + b.width <= n && b.at(a->s + *from)) *from += b.width;
    return n - *from;
}

template <class K>
int64_t firstNonBlank(const typename K::D *a, int64_t n) {
    Blank<typename K::U> b = K::blank(a);
    int64_t k = 0;
    while (k + b.width <= n && b.at(a->s + k)) k += b.width;
    return k;
}

// The units a target's buffer holds (after any growth).
template <class D>
int64_t bufferUnits(const D *d) {
    if (d->s == nullptr) return 0;
    int64_t n = d->pool != nullptr ? d->alloclen : min64(d->maxlen, d->alloclen);
    return n < 0 ? 0 : min64(n, INT32_MAX);
}

// Appends n units after the target's current text, cut at its capacity.
template <class K>
void appendUnits(typename K::D *t, const typename K::U *text, int64_t n) {
    int64_t lt = t->curlen > 0 ? t->curlen : 0;
    Held<typename K::D, typename K::U> h = hold(t, text, n);
    int64_t cap = h.failed ? -1 : K::room(t, lt + n);
    if (cap >= 0) {
        int64_t total = min64(cap, lt + n);
        if (total > lt && h.text != nullptr)
            std::memmove(t->s + lt, h.text, static_cast<size_t>(total - lt) * sizeof(typename K::U));
        t->curlen = total;
    }
    release(h);
}

// The one-operand append of CAT, CATT and CATS.
template <class K>
typename K::D *appendOne(typename K::D *t, typename K::D *a, Trim how) {
    if (t == nullptr) return t;
    int64_t from = 0;
    int64_t la = a != nullptr ? span<K>(a, how, &from) : 0;
    if (la <= 0) {
        // Nothing left of the operand: CATT and CATS leave the target as it
        // was; CAT still makes a null target empty.
        if (how == Trim::None && t->curlen < 0) t->curlen = 0;
        return t;
    }
    appendUnits<K>(t, a->s + from, la);
    return t;
}

template <class D>
bool overlaps(const D *t, const D *a) {
    int64_t n = lengthOf(a);
    return a == t || (n > 0 && t->s != nullptr && a->s < t->s + bufferUnits(t) && t->s < a->s + n);
}

// Whether an operand of a list (the separator too) lies in the target's buffer.
template <class D>
bool listInTarget(const D *t, uint32_t count, const D *separator, const D *first, va_list rest) {
    if (t->s == nullptr) return false;
    bool found = (separator != nullptr && overlaps(t, separator)) || (first != nullptr && overlaps(t, first));
    va_list more;
    va_copy(more, rest);
    for (uint32_t k = 0; k < count; ++k) {
        const D *a = va_arg(more, const D *);
        if (a != nullptr && overlaps(t, a)) found = true;
    }
    va_end(more);
    return found;
}

template <class K>
void catList(typename K::D *t, uint32_t count, typename K::D *separator, typename K::D *first, va_list rest,
             Trim how) {
    t->curlen = 0;
    bool written = false;
    for (uint32_t k = 0; k <= count; ++k) {
        typename K::D *a = k == 0 ? first : va_arg(rest, typename K::D *);
        int64_t from = 0;
        int64_t la = a != nullptr ? span<K>(a, how, &from) : 0;
        if (la <= 0) continue;  // CATX: missing or blank, neither text nor separator
        int64_t ls = separator != nullptr ? lengthOf(separator) : 0;
        if (written && ls > 0) appendUnits<K>(t, separator->s, ls);
        appendUnits<K>(t, a->s + from, la);
        written = true;
    }
}

void releaseVarying(QZEDSC_STRING *d) { qzed_freestr(d, 0); }
void releaseVarying(QZEDSC_CHARSTRING *d) { qzed_cfreestr(d, 0); }

// CAT, CATT, CATS (no separator) and CATX. When an operand is the target, or
// lies in its buffer, the list is joined in a temporary first: emptying the
// target before the join would lose that operand's text.
template <class K>
typename K::D *catMany(typename K::D *t, uint32_t count, typename K::D *separator, typename K::D *first,
                       va_list rest, Trim how) {
    typedef typename K::D D;
    typedef typename K::U U;
    if (t == nullptr) return t;
    if (!listInTarget<D>(t, count, separator, first, rest)) {
        catList<K>(t, count, separator, first, rest, how);
        return t;
    }
    D joined = *t;
    joined.curlen = 0;
    joined.flags = 0;
    if (t->pool != nullptr) {
        joined.s = nullptr;  // varying: grows from the target's pool
        joined.alloclen = 0;
    } else {
        // Fixed: never grows, so no exit can leave the heap block behind.
        joined.maxlen = joined.alloclen = bufferUnits(t);
        joined.s = static_cast<U *>(std::malloc(static_cast<size_t>(joined.maxlen > 0 ? joined.maxlen : 1) * sizeof(U)));
        if (joined.s == nullptr) {
            K::null(t);
            return t;
        }
    }
    catList<K>(&joined, count, separator, first, rest, how);
    if (joined.curlen >= 0) {
        t->curlen = 0;
        appendUnits<K>(t, joined.s, joined.curlen);
    } else {
        t->curlen = -1;  // the join could not grow: the operation failed
    }
    if (t->pool != nullptr) releaseVarying(&joined);
    else std::free(joined.s);
    return t;
}

template <class K>
typename K::D *cat2(typename K::D *a, typename K::D *b, typename K::D *t) {
    if (t == nullptr) return t;
    typedef typename K::U U;
    int64_t la = lengthOf(a), lb = lengthOf(b);
    Held<typename K::D, U> ha = hold(t, la > 0 ? a->s : static_cast<U *>(nullptr), la);
    Held<typename K::D, U> hb = hold(t, lb > 0 && !ha.failed ? b->s : static_cast<U *>(nullptr), lb);
    int64_t cap = ha.failed || hb.failed ? -1 : K::room(t, la + lb);
    if (cap >= 0) {
        int64_t n = min64(cap, la + lb);
        int64_t na = min64(la, n);
        if (na > 0 && ha.text != nullptr) std::memmove(t->s, ha.text, static_cast<size_t>(na) * sizeof(U));
        if (n > na && hb.text != nullptr) std::memmove(t->s + na, hb.text, static_cast<size_t>(n - na) * sizeof(U));
        t->curlen = n;
    }
    release(ha);
    release(hb);
    return t;
}

// a without blanks around it, then b left-aligned, then blanks up to the
// combined length. The operands are read where they lie: the caller's
// descriptors keep their values.
template <class K>
typename K::D *trimcat(typename K::D *a, typename K::D *b, typename K::D *t) {
    if (t == nullptr) return t;
    typedef typename K::U U;
    int64_t la = lengthOf(a), lb = lengthOf(b);
    int64_t ka = firstNonBlank<K>(a, la), kb = firstNonBlank<K>(b, lb);
    int64_t ta = la > ka ? K::trimmed(a, a->s + ka, la - ka) : 0;
    Held<typename K::D, U> ha = hold(t, ta > 0 ? a->s + ka : static_cast<U *>(nullptr), ta);
    Held<typename K::D, U> hb = hold(t, lb > kb && !ha.failed ? b->s + kb : static_cast<U *>(nullptr), lb - kb);
    int64_t cap = ha.failed || hb.failed ? -1 : K::room(t, la + lb);
    if (cap >= 0) {
        int64_t n = min64(cap, la + lb);
        K::fill(t, t->s, bufferUnits(t));
        int64_t na = min64(ta, n);
        if (na > 0 && ha.text != nullptr) std::memcpy(t->s, ha.text, static_cast<size_t>(na) * sizeof(U));
        int64_t nb = min64(lb - kb, n - na);
        if (nb > 0 && hb.text != nullptr) std::memcpy(t->s + na, hb.text, static_cast<size_t>(nb) * sizeof(U));
        t->curlen = n;
    }
    release(ha);
    release(hb);
    return t;
}

// Null and empty operands of TRIM, LEFT and RIGHT; true when handled.
template <class D>
bool emptyOperand(D *t, const D *a) {
    if (a != nullptr && a->curlen >= 1 && a->s != nullptr) return false;
    t->curlen = a != nullptr && a->curlen == -1 ? -1 : 0;
    return true;
}

template <class K>
typename K::D *trim(typename K::D *t, typename K::D *a) {
    if (t == nullptr || emptyOperand(t, a)) return t;
    int64_t n = K::trimmed(a, a->s, a->curlen);
    if (t == a) {
        t->curlen = n;  // in place: the text stays, the length shortens
        return t;
    }
    Held<typename K::D, typename K::U> h = hold(t, a->s, n);
    int64_t cap = h.failed ? -1 : K::room(t, n);
    if (cap >= 0) {
        n = min64(cap, n);
        if (n > 0 && h.text != nullptr) std::memmove(t->s, h.text, static_cast<size_t>(n) * sizeof(typename K::U));
        t->curlen = n;
    }
    release(h);
    return t;
}

// The operand copied to the start of the target with its leading blanks moved
// to the end (align) or as it is; answers the length, -1 when growth failed.
template <class K>
int64_t copyAligned(typename K::D *t, typename K::D *a, bool align) {
    typedef typename K::U U;
    int64_t la = a->curlen;
    int64_t k = align ? firstNonBlank<K>(a, la) : 0;
    Held<typename K::D, U> h = hold(t, a->s + k, la - k);
    int64_t length = h.failed ? -1 : la;
    if (t != a && !h.failed) {
        int64_t cap = K::room(t, la);
        length = cap < 0 ? -1 : min64(cap, la);
    }
    if (length >= 0) {
        int64_t m = min64(length, la - k);
        if (m > 0 && h.text != nullptr) std::memmove(t->s, h.text, static_cast<size_t>(m) * sizeof(U));
        if (length > m) K::fill(t, t->s + m, length - m);
        t->curlen = length;
    }
    release(h);
    return length;
}

}  // namespace

extern "C" {

QZED_EXPORT QZEDSC_STRING *qzed_strcat(QZEDSC_STRING *a, QZEDSC_STRING *b, QZEDSC_STRING *target) {
    return cat2<NChar>(a, b, target);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cstrcat(QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b, QZEDSC_CHARSTRING *target) {
    return cat2<Char>(a, b, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_strtrimcat(QZEDSC_STRING *a, QZEDSC_STRING *b, QZEDSC_STRING *target) {
    return trimcat<NChar>(a, b, target);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cstrtrimcat(QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b,
                                                QZEDSC_CHARSTRING *target) {
    return trimcat<Char>(a, b, target);
}

QZED_EXPORT QZEDSC_STRING *qzed_cat1(QZEDSC_STRING *target, QZEDSC_STRING *a) {
    return appendOne<NChar>(target, a, Trim::None);
}
QZED_EXPORT QZEDSC_STRING *qzed_catt1(QZEDSC_STRING *target, QZEDSC_STRING *a) {
    return appendOne<NChar>(target, a, Trim::Trailing);
}
QZED_EXPORT QZEDSC_STRING *qzed_cats1(QZEDSC_STRING *target, QZEDSC_STRING *a) {
    return appendOne<NChar>(target, a, Trim::Both);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccat1(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a) {
    return appendOne<Char>(target, a, Trim::None);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccatt1(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a) {
    return appendOne<Char>(target, a, Trim::Trailing);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccats1(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a) {
    return appendOne<Char>(target, a, Trim::Both);
}

#define QZED_CAT_MANY(name, K, D, how)                                  \
    QZED_EXPORT D *name(D *target, uint32_t count, D *first, ...) {     \
        va_list rest;                                                   \
        va_start(rest, first);                                          \
        catMany<K>(target, count, nullptr, first, rest, how);                    \
        va_end(rest);                                                   \
        return target;                                                  \
    }
QZED_CAT_MANY(qzed_cat, NChar, QZEDSC_STRING, Trim::None)
QZED_CAT_MANY(qzed_catt, NChar, QZEDSC_STRING, Trim::Trailing)
QZED_CAT_MANY(qzed_cats, NChar, QZEDSC_STRING, Trim::Both)
QZED_CAT_MANY(qzed_ccat, Char, QZEDSC_CHARSTRING, Trim::None)
QZED_CAT_MANY(qzed_ccatt, Char, QZEDSC_CHARSTRING, Trim::Trailing)
QZED_CAT_MANY(qzed_ccats, Char, QZEDSC_CHARSTRING, Trim::Both)
#undef QZED_CAT_MANY

QZED_EXPORT QZEDSC_STRING *qzed_catx(QZEDSC_STRING *target, uint32_t count, QZEDSC_STRING *separator,
                                     QZEDSC_STRING *first, ...) {
    va_list rest;
    va_start(rest, first);
    catMany<NChar>(target, count, separator, first, rest, Trim::Both);
    va_end(rest);
    return target;
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccatx(QZEDSC_CHARSTRING *target, uint32_t count, QZEDSC_CHARSTRING *separator,
                                          QZEDSC_CHARSTRING *first, ...) {
    va_list rest;
    va_start(rest, first);
    catMany<Char>(target, count, separator, first, rest, Trim::Both);
    va_end(rest);
    return target;
}

QZED_EXPORT QZEDSC_STRING *qzed_trim(QZEDSC_STRING *target, QZEDSC_STRING *a) { return trim<NChar>(target, a); }
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ctrim(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a) {
    return trim<Char>(target, a);
}

QZED_EXPORT QZEDSC_STRING *qzed_left(QZEDSC_STRING *target, QZEDSC_STRING *a) {
    if (target != nullptr && !emptyOperand(target, a)) copyAligned<NChar>(target, a, true);
    return target;
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cleft(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a) {
    if (target != nullptr && !emptyOperand(target, a)) copyAligned<Char>(target, a, true);
    return target;
}

QZED_EXPORT QZEDSC_STRING *qzed_right(QZEDSC_STRING *target, QZEDSC_STRING *a) {
    if (target == nullptr || emptyOperand(target, a)) return target;
    int64_t n = copyAligned<NChar>(target, a, false);
    if (n > 0) qzzsjls(target->s, static_cast<int32_t>(min64(n, INT32_MAX)), 'R', nullptr, nullptr);
    return target;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_cright(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a) {
    if (target == nullptr || emptyOperand(target, a)) return target;
    bool owned = false;
    QZSMH *smh = managerFor(target->qzeds != nullptr ? target->qzeds : a->qzeds, a->outcei, &owned);
    int64_t n = smh != nullptr ? copyAligned<Char>(target, a, false) : 0;
    if (n < 0) {
        if (owned) smh->qznlsSMDestroy(smh);
        return target;
    }
    int32_t lead = 0;
    int64_t trimmed = 0;
    // No manager for the encoding, or one that cannot justify it: null, as a
    // justification that fails.
    if (smh == nullptr || (n > 0 && smh->qznlsJustify(smh, target->s, n, QZ_JUSTIFY_RIGHT, 0, &lead, &trimmed) != QZ_OK))
        qzed_nulltocstr(target->qzeds, target);
    if (owned) smh->qznlsSMDestroy(smh);
    return target;
}

QZED_EXPORT int32_t qzed_strip(char *p, int64_t n, uint32_t c) {
    if (p == nullptr) return 0;
    if (n < 0) n = static_cast<int64_t>(std::strlen(p));
    auto b = static_cast<unsigned char>(c & 0xFFu);
    while (n > 0 && static_cast<unsigned char>(p[n - 1]) == b) --n;
    return static_cast<int32_t>(min64(n, INT32_MAX));
}

}  // extern "C"
