// What the descriptor function families share across NCHAR and CHAR: the
// unit, room, blanks and null rule of each kind, operands that lie in their
// target's buffer, and the string manager of an encoding.
#pragma once

#include <qzed_strfn.h>
#include <qzed_report.h>
#include <qzks_kernel.h>
#include <qzks_text.h>

#include "descr_room.h"

#include <cstdlib>
#include <cstring>

namespace qzeddk {

inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

inline QZNls *nlsOf(const QZEDS *qzeds) {
    if (qzeds != nullptr && qzeds->nls != nullptr) return qzeds->nls;
    QZHandle *h = Exported_QZHandle;
    return h != nullptr ? h->nls : nullptr;
}

// The blank of an operand as whole code units: one QZChar, or the 1, 2 or 4
// bytes of the encoding's blank character, so that a wide encoding is never
// trimmed or padded by half a character.
template <class U>
struct Blank {
    U unit[4];
    int width;
    bool at(const U *p) const { return std::memcmp(p, unit, static_cast<size_t>(width) * sizeof(U)) == 0; }
};

// NCHAR: QZChar units; the plain blank is U+0020, trailing kernel spaces trim.
struct NChar {
    typedef QZChar U;
    typedef QZEDSC_STRING D;
    static int64_t room(D *d, int64_t n) { return qzedRoomStr(d, n); }
    static Blank<U> blank(const D *) { return Blank<U>{{0x20, 0, 0, 0}, 1}; }
    static int64_t trimmed(const D *, const U *p, int64_t n) {
        return static_cast<int64_t>(qzzsStripBlanks(p, static_cast<uint64_t>(n), 1));
    }
    static void fill(const D *, U *p, int64_t n) {
        for (int64_t i = 0; i < n; ++i) p[i] = 0x20;
    }
    static D *null(D *d) { return qzed_nulltostr(d->qzeds, d); }
};

// CHAR: bytes; the blank is the blank byte of the descriptor's encoding.
struct Char {
    typedef char U;
    typedef QZEDSC_CHARSTRING D;
    static int64_t room(D *d, int64_t n) { return qzedRoomCstr(d, n); }
    static int widthOf(uint32_t cei) {
        return cei == QZ_CEI_UTF16BE || cei == QZ_CEI_UTF16LE ? 2 : cei == QZ_CEI_UTF32BE || cei == QZ_CEI_QZCHAR ? 4 : 1;
    }
    static Blank<U> blank(const D *d) {
        Blank<U> b{{0, 0, 0, 0}, widthOf(d->outcei)};
        if (b.width == 1) b.unit[0] = static_cast<char>(qzed_blankchar(nlsOf(d->qzeds), d->outcei));
        else qzed_blankpad(nlsOf(d->qzeds), d->outcei, b.unit, b.width);
        return b;
    }
    // Trailing blanks as the kernel reports the encoding's blank.
    static int64_t trimmed(const D *d, const U *p, int64_t n) {
        Blank<U> wide = blank(d);
        if (wide.width > 1) {
            while (n >= wide.width && wide.at(p + n - wide.width)) n -= wide.width;
            return n;
        }
        QZNls *nls = nlsOf(d->qzeds);
        const QZEncodingProperties *props = nullptr;
        uint32_t b = 0x20;
        if (nls != nullptr && nls->qznlsGetEncodingProperties(nls, static_cast<int32_t>(d->outcei), &props) == QZ_OK &&
            props != nullptr)
            b = props->blank & 0xFFu;
        return qzed_strip(const_cast<char *>(p), n, b);
    }
    static void fill(const D *d, U *p, int64_t n) {
        if (n > 0) qzed_blankpad(nlsOf(d->qzeds), d->outcei, p, static_cast<int32_t>(n));
    }
    static D *null(D *d) { return qzed_nulltocstr(d->qzeds, d); }
};

// The units an operand holds: 0 for null or no text.
template <class D>
int64_t lengthOf(const D *d) {
    return d != nullptr && d->curlen > 0 && d->s != nullptr ? d->curlen : 0;
}

// An operand's text, read where a write to (or growth of) the target cannot
// harm it: text inside the target's buffer is copied aside first. The copy
// comes from the target's pool (a growth's error exit leaves it to the pool)
// or, for a fixed target, which never grows, from the heap.
template <class D, class U>
struct Held {
    const U *text = nullptr;
    U *copy = nullptr;
    QZPool *pool = nullptr;
    bool failed = false;  // no memory for the copy: the target was made null
};

template <class D, class U>
Held<D, U> hold(D *target, const U *text, int64_t n) {
    Held<D, U> h;
    h.text = text;
    if (text == nullptr || n <= 0 || target == nullptr || target->s == nullptr) return h;
    int64_t alloc = target->alloclen > 0 ? target->alloclen : target->maxlen;
    const U *begin = target->s;
    if (!(text < begin + alloc && begin < text + n)) return h;
    h.pool = target->pool != nullptr ? target->pool : target->qzeds != nullptr ? target->qzeds->pool : nullptr;
    size_t bytes = static_cast<size_t>(n) * sizeof(U);
    h.copy = static_cast<U *>(h.pool != nullptr ? h.pool->qzmAlloc(h.pool, bytes, 0) : std::malloc(bytes));
    if (h.copy == nullptr) {
        // As a growth that fails: the target null, reported, the error exit.
        h.pool = nullptr;
        h.text = nullptr;
        h.failed = true;
        target->curlen = -1;
        if (target->qzeds != nullptr) qzedOutputErr(target->qzeds, static_cast<int32_t>(QZ_E_NOMEM));
        if (target->gcb != nullptr) qzed_ljmp_gcb(target->gcb, QZED_E_NOMEM);
        return h;
    }
    std::memcpy(h.copy, text, bytes);
    h.text = h.copy;
    return h;
}

template <class D, class U>
void release(Held<D, U> &h) {
    if (h.copy == nullptr) return;
    if (h.pool != nullptr) h.pool->qzmRelease(h.pool, h.copy);
    else std::free(h.copy);
    h.copy = nullptr;
}

// The string manager of an encoding: from the environment's table
// (QZED_STRING_MANAGER_SLOTS entries, filled on first use) or, without a
// table, made for the call (*owned set: the caller destroys it).
inline QZSMH *managerFor(QZEDS *qzeds, uint32_t cei, bool *owned) {
    *owned = false;
    QZNls *nls = nlsOf(qzeds);
    if (nls == nullptr) return nullptr;
    auto **table = qzeds != nullptr ? static_cast<QZSMH **>(qzeds->stringManagers) : nullptr;
    if (table != nullptr && cei < QZED_STRING_MANAGER_SLOTS) {
        if (table[cei] == nullptr && nls->qznlsSMCreate(nls, static_cast<int32_t>(cei), 0, &table[cei]) != QZ_OK)
            table[cei] = nullptr;
        return table[cei];
    }
    QZSMH *smh = nullptr;
    if (nls->qznlsSMCreate(nls, static_cast<int32_t>(cei), 0, &smh) != QZ_OK) return nullptr;
    *owned = smh != nullptr;
    return smh;
}

}  // namespace qzeddk
