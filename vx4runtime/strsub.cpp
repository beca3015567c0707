// Substring, comparison and case of descriptors: SUBSTR, the comparison
// operators, UPCASE and LOWCASE, for NCHAR and CHAR.
//
// Frames hold nothing with a destructor: growth may leave through the error exit.
#include <qzed_strfn.h>
#include <qzed_report.h>
#include <qzks_case.h>
#include <qzks_prim.h>
#include "descr_kinds.h"

#include <climits>
#include <cmath>

using namespace qzeddk;

namespace {

constexpr uint32_t kArgumentDefaulted = 0x817FF1A1u;
constexpr uint32_t kEncodingNotSupported = 0x817FF2C0u;
constexpr uint8_t kNullIndicator = 0xFF;

int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// The place is the number of the SUBSTR argument being replaced, 2 for the position and 3 for the
// length. Without an environment the default is still applied, just not reported.
void defaulted(const QZEDS *qzeds, int64_t place) {
    if (qzeds != nullptr) qzedOutputErr(const_cast<QZEDS *>(qzeds), code(kArgumentDefaulted), place, U"SUBSTR");
}

// A position or length the language computed, cut toward zero; values past
// the 32-bit range stay at its ends instead of wrapping.
int64_t whole(double v) {
    // A NaN fails both tests and its cast would be undefined, so callers test for NaN first. For
    // example 3.9 becomes 3, -0.5 becomes 0 and 1e12 becomes 2147483647.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Copies units [from, from + length) of the source to the start of the target.
template <class K>
void take(typename K::D *t, typename K::D *src, int64_t from, int64_t length) {
    // The range must lie inside the source text; callers settle that, nothing here checks it.
    typedef typename K::U U;
    // A substring is never longer than the text it comes from, so this path asks for no room. The
    // ranges may overlap, hence memmove: 5 units from offset 2 move units 2 to 6 onto 0 to 4.
    if (t == src) {
        // In place: the descriptor takes its substring.
        if (length > 0 && from > 0) std::memmove(t->s, t->s + from, static_cast<size_t>(length) * sizeof(U));
        t->curlen = length;
        return;
    }
    // The text is held before room is asked for and then copied from h.text, so the copy does not
    // depend on src->s once the target's room is settled.
    Held<typename K::D, U> h = hold(t, src->s + from, length);
    int64_t cap = h.failed ? -1 : K::room(t, length);
    // A negative cap skips the copy and leaves curlen as it stands, which copyForCase reads
    // afterwards. A smaller cap cuts the text: 25 units with a cap of 10 copy 10.
    if (cap >= 0) {
        length = min64(cap, length);
        if (length > 0 && h.text != nullptr) std::memmove(t->s, h.text, static_cast<size_t>(length) * sizeof(U));
        t->curlen = length;
    }
    release(h);
}

// Positions count from 1. An absent, NaN or negative length means the rest of the text, and a
// length running past the end is cut to it. A null source pointer gives an empty target, while a
// source descriptor holding null gives a null one.
template <class K>
typename K::D *substr(typename K::D *t, typename K::D *src, double position, double length, bool withLength) {
    if (t == nullptr) return t;
    if (src == nullptr) {
        t->curlen = 0;
        return t;
    }
    int64_t cur = src->curlen;
    int64_t pos;
    // A NaN position becomes one past the end, so the range test below turns it into an empty
    // result, or a null one for a null source.
    if (std::isnan(position)) {
        defaulted(src->qzeds, 2);
        pos = cur + 1;
    } else {
        pos = whole(position);
    }
    int64_t len = 0;
    if (withLength) {
        if (std::isnan(length)) {
            defaulted(src->qzeds, 3);
            // The rest of the text: 10 units from position 4 give 7. For a position outside the
            // text the number is meaningless, but the range test returns before it is used.
            len = cur - pos + 1;
        } else {
            len = whole(length);
        }
    }
    if (pos < 1 || pos > cur || src->s == nullptr || cur < 1) {
        t->curlen = cur < 0 ? -1 : 0;
        return t;
    }
    if (!withLength) {
        len = cur - (pos - 1);
    } else if (len < 0) {
        defaulted(src->qzeds, 3);
        len = cur - (pos - 1);
    }
    // With 10 units, position 8 and length 5, the end 7 + 5 passes 10, so the length becomes 3.
    if (pos - 1 + len > cur) len = cur - (pos - 1);
    take<K>(t, src, pos - 1, len);
    return t;
}

template <class D>
bool isNull(const D *d) { return d == nullptr || d->curlen < 0; }

// Units compare as signed 32-bit numbers, and the answer is exactly -1, 0 or 1. The char overload
// passes on what memcmp gives, so callers may rely on the sign only.
int32_t compareUnits(const QZChar *a, const QZChar *b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        auto x = static_cast<int32_t>(a[i]), y = static_cast<int32_t>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}
int32_t compareUnits(const char *a, const char *b, int64_t n) {
    return n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
}

// Whether n units are whole blanks (a part of one is not).
template <class U>
bool allBlank(const Blank<U> &blank, const U *p, int64_t n) {
    // Steps by whole blanks, so a leftover fails the final test: with a width of 2 and 5 units, i
    // stops at 4 and the answer is false. Zero units count as blank.
    int64_t i = 0;
    for (; i + blank.width <= n; i += blank.width)
        if (!blank.at(p + i)) return false;
    return i == n;
}

// Compares as if the shorter text were padded with blanks: "AB" equals "AB  ", while "ABC" against
// "AB" gives 1. With a null operand the answer is 1 whatever the other holds, so the indicator has
// to be read first.
template <class K>
int32_t padded(typename K::D *a, typename K::D *b, uint8_t *indicator) {
    if (isNull(a) || isNull(b)) {
        if (indicator != nullptr) *indicator = kNullIndicator;
        return 1;
    }
    if (indicator != nullptr) *indicator = 4;
    int64_t la = lengthOf(a), lb = lengthOf(b), m = min64(la, lb);
    int32_t c = compareUnits(a->s, b->s, m);
    if (c != 0) return c;
    Blank<typename K::U> blank = K::blank(b);  // the second operand's blank pads both
    // At most one of the two tails is non-empty, since m is the shorter length. A tail is only
    // tested for being blank; its units are not ordered against the blank.
    if (!allBlank(blank, a->s + m, la - m)) return 1;
    if (!allBlank(blank, b->s + m, lb - m)) return -1;
    return 0;
}

// Trailing blanks count here: "AB " against "AB" agrees over 2 units and then gives 1 for its
// greater length. A null operand answers 0, the same as equality, so only the indicator tells them
// apart.
template <class K>
int64_t exact(uint8_t *indicator, typename K::D *a, typename K::D *b) {
    if (isNull(a) || isNull(b)) {
        if (indicator != nullptr) *indicator = kNullIndicator;
        return 0;
    }
    if (indicator != nullptr) *indicator = 8;
    int64_t la = lengthOf(a), lb = lengthOf(b);
    int32_t c = compareUnits(a->s, b->s, min64(la, lb));
    if (c != 0) return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// The source copied into the target for a case conversion in place; answers
// the units, or -1 when the target was settled (null, empty, failed growth).
template <class K>
int64_t copyForCase(typename K::D *t, typename K::D *src) {
    if (src == nullptr || src->curlen < 1 || src->s == nullptr) {
        t->curlen = src != nullptr && src->curlen < 0 ? -1 : 0;
        return -1;
    }
    take<K>(t, src, 0, src->curlen);
    // This can be less than src->curlen when the target's room cut the text, so callers convert
    // this many units and not the source's count.
    return t->curlen >= 0 ? t->curlen : -1;
}

QZEDSC_STRING *caseStr(QZEDSC_STRING *t, QZEDSC_STRING *src, bool upper) {
    if (t == nullptr) return t;
    int64_t n = copyForCase<NChar>(t, src);
    if (n > 0) (upper ? qzzstup : qzzstlo)(t->s, static_cast<uint64_t>(n));
    return t;
}

// ASCII text is converted directly; other encodings go through a string manager. The manager is
// obtained before the copy, so an unsupported encoding is reported without copying anything.
QZEDSC_CHARSTRING *caseCstr(QZEDSC_CHARSTRING *t, QZEDSC_CHARSTRING *src, bool upper) {
    if (t == nullptr) return t;
    if (src != nullptr && src->outcei == QZ_CEI_ASCII) {
        int64_t n = copyForCase<Char>(t, src);
        if (n > 0) (upper ? skStrUp : skStrLow)(t->s, n);
        return t;
    }
    // A null or empty source only needs the target settled, so no manager is asked for.
    if (src == nullptr || src->curlen < 1 || src->s == nullptr) {
        copyForCase<Char>(t, src);
        return t;
    }
    QZEDS *qzeds = src->qzeds != nullptr ? src->qzeds : t->qzeds;
    bool owned = false;
    QZSMH *smh = managerFor(qzeds, src->outcei, &owned);
    if (smh == nullptr) {
        // Text whose case cannot be changed is not handed on unchanged.
        if (qzeds != nullptr) qzedOutputErr(qzeds, code(kEncodingNotSupported), int64_t(src->outcei));
        qzed_nulltocstr(t->qzeds, t);
        return t;
    }
    int64_t n = copyForCase<Char>(t, src);
    if (n > 0) {
        qznlsStr cursor;
        std::memset(&cursor, 0, sizeof cursor);
        cursor.text = reinterpret_cast<uint8_t *>(t->s);
        // Length and capacity are both n, so the cursor gets no room beyond the copied text, and
        // curlen keeps the value set by the copy.
        cursor.length = cursor.capacity = n;
        if (smh->state != 0) {
            cursor.prepLength = smh->length == n ? QZ_CURSOR_NO_CHAR : static_cast<int32_t>(smh->length);
            cursor.prepMark = -1;
        }
        if (smh->state != 0 && smh->state != 3) smh->qznlsCursorSeek(smh, &cursor, QZ_CURSOR_START, 0, 0);
        QZStatus st = upper ? smh->qznlsCursorUpper(smh, &cursor, 0, 4) : smh->qznlsCursorLower(smh, &cursor, 0, 4);
        // A failed conversion may have changed part of the text already, so the target becomes
        // null instead of keeping a mixture.
        if (st != QZ_OK) {
            if (qzeds != nullptr) qzedOutputErr(qzeds, static_cast<int32_t>(st));
            qzed_nulltocstr(t->qzeds, t);
        }
    }
    // Reached after a failed copy or conversion as well, so a manager owned here is destroyed on
    // those paths too.
    if (owned) smh->qznlsSMDestroy(smh);
    return t;
}

}  // namespace

extern "C" {

QZED_EXPORT QZEDSC_STRING *qzed_substr3(QZEDSC_STRING *target, QZEDSC_STRING *source, double position, double length) {
    return substr<NChar>(target, source, position, length, true);
}
// The 0 is ignored because withLength is false; in the three-argument form a length of 0 would
// give an empty text.
QZED_EXPORT QZEDSC_STRING *qzed_substr2(QZEDSC_STRING *target, QZEDSC_STRING *source, double position) {
    return substr<NChar>(target, source, position, 0, false);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_csubstr3(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source, double position,
                                             double length) {
    return substr<Char>(target, source, position, length, true);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_csubstr2(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source, double position) {
    return substr<Char>(target, source, position, 0, false);
}

QZED_EXPORT int32_t qzed_strcmp(QZEDSC_STRING *a, QZEDSC_STRING *b, uint8_t *indicator) {
    return padded<NChar>(a, b, indicator);
}
QZED_EXPORT int32_t qzed_cstrcmp(QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b, uint8_t *indicator) {
    return padded<Char>(a, b, indicator);
}
// Same comparison as qzed_strcmp, but with the indicator first and a 64-bit result; the two
// signatures are not interchangeable.
QZED_EXPORT int64_t qzed_strcmpTrim(uint8_t *indicator, QZEDSC_STRING *a, QZEDSC_STRING *b) {
    return padded<NChar>(a, b, indicator);
}
QZED_EXPORT int64_t qzed_cstrcmpTrim(uint8_t *indicator, QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b) {
    return padded<Char>(a, b, indicator);
}
QZED_EXPORT int64_t qzed_strcmpNoTrim(uint8_t *indicator, QZEDSC_STRING *a, QZEDSC_STRING *b) {
    return exact<NChar>(indicator, a, b);
}
QZED_EXPORT int64_t qzed_cstrcmpNoTrim(uint8_t *indicator, QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b) {
    return exact<Char>(indicator, a, b);
}

QZED_EXPORT QZEDSC_STRING *qzed_upcase(QZEDSC_STRING *target, QZEDSC_STRING *source) {
    return caseStr(target, source, true);
}
QZED_EXPORT QZEDSC_STRING *qzed_lowcase(QZEDSC_STRING *target, QZEDSC_STRING *source) {
    return caseStr(target, source, false);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cupcase(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source) {
    return caseCstr(target, source, true);
}
QZED_EXPORT QZEDSC_CHARSTRING *qzed_clowcase(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source) {
    return caseCstr(target, source, false);
}

}  // extern "C"
