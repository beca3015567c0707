// Case mapping and character classes of QZChar text, from built-in tables
// generated out of the Unicode character data, or through the kernel's NLS
// service for code points from U+0080 up when the kernel has one.
#include <qzks_case.h>
#include <qzks_kernel.h>

#include <algorithm>

#include "case_tables.inc"

namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

using Range = uint32_t[2];

template <size_t N> bool inRanges(uint32_t c, const Range (&table)[N]) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (c < table[mid][0])
            hi = mid;
        else if (c > table[mid][1])
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// The exception lists are sorted by from and no target is itself a from, so
// one lookup gives what a scan of the whole list would.
uint32_t lookupAux(const uint32_t *aux, size_t pairs, uint32_t c) {
    size_t lo = 0, hi = pairs;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        uint32_t from = aux[2 * mid];
        if (c < from)
            hi = mid;
        else if (c > from)
            lo = mid + 1;
        else
            return aux[2 * mid + 1];
    }
    return c;
}

int delta(const int8_t *shift, uint32_t c) {
    if (c >= 0x10000) return 0;
    int block = skz_metatable[c >> 7];
    return block < 0 ? 0 : shift[block + (c & 127)];
}

uint32_t tableLower(uint32_t c) {
    int d = delta(skz_downshift, c);
    return d == QZ_CASE_EXCEPTION ? lookupAux(skz_downaux, QZ_CASE_DOWNAUX_PAIRS, c) : c + d;
}

uint32_t tableUpper(uint32_t c) {
    int d = delta(skz_upshift, c);
    return d == QZ_CASE_EXCEPTION ? lookupAux(skz_upaux, QZ_CASE_UPAUX_PAIRS, c) : c + d;
}

QZNls *nlsService() {
    QZHandle *h = Exported_QZHandle;
    return h ? h->nls : nullptr;
}

// Maps s in place: below U+0080 (and beyond Unicode) by the tables, the rest
// by the service's slot when it has one, else by the tables.
void mapText(QZChar *s, uint64_t n, uint32_t (*table)(uint32_t), uint32_t (*QZNls::*slot)(QZNls *, uint32_t)) {
    if (!s) return;
    QZNls *nls = nlsService();
    uint32_t (*service)(QZNls *, uint32_t) = nls ? nls->*slot : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        s[i] = service && c >= 0x80 && c <= kMaxCodePoint ? service(nls, c) : table(c);
    }
}

// A class test: without the service the range table decides; with it, ASCII
// goes by the built-in records and the rest by the service's database.
template <size_t N> int32_t classTest(uint32_t c, uint32_t bits, const Range (&table)[N]) {
    QZNls *nls = nlsService();
    if (!nls || !nls->qznlsudbClassTest) return inRanges(c, table);
    if (c < 0x80) return (ansi_ccl[c][1] & bits) != 0;
    if (c > kMaxCodePoint) return 0;
    return nls->qznlsudbClassTest(nls, c, bits) != 0;
}

bool isHexLetter(uint32_t c) {
    return (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66) || (c >= 0xFF21 && c <= 0xFF26) ||
           (c >= 0xFF41 && c <= 0xFF46);
}

} // namespace

extern "C" {

QZKS_EXPORT void qzzstlo(QZChar *s, uint64_t n) { mapText(s, n, tableLower, &QZNls::qznlsToLower); }

QZKS_EXPORT void qzzstup(QZChar *s, uint64_t n) { mapText(s, n, tableUpper, &QZNls::qznlsToUpper); }

// Both forms are looked at, whichever direction's table holds the mapping, so
// that characters known only to the other direction's exception list (U+0181,
// U+1FF8 ...) still reach their extreme form.
QZKS_EXPORT void qzzstmin(QZChar *s, uint64_t n) {
    if (!s) return;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        s[i] = std::min({c, tableLower(c), tableUpper(c)});
    }
}

QZKS_EXPORT void qzzstmax(QZChar *s, uint64_t n) {
    if (!s) return;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        s[i] = std::max({c, tableLower(c), tableUpper(c)});
    }
}

QZKS_EXPORT int32_t qzzseqn(const QZChar *a, uint64_t na, const QZChar *b, uint64_t nb) {
    if (na != nb) return 0;
    if (na == 0 || a == b) return 1;
    if (!a || !b) return 0;
    for (uint64_t i = 0; i < na; ++i)
        if (a[i] != b[i] && tableLower(a[i]) != tableLower(b[i])) return 0;
    return 1;
}

QZKS_EXPORT int32_t qzzsncmp(const QZChar *a, int64_t na, const QZChar *b, int64_t nb) {
    if (!a || na < 0) na = 0;
    if (!b || nb < 0) nb = 0;
    int64_t common = std::min(na, nb);
    int32_t sign = 0;
    for (int64_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue;
        if (sign == 0) sign = static_cast<int32_t>(a[i]) < static_cast<int32_t>(b[i]) ? -1 : 1;
        int32_t la = static_cast<int32_t>(tableLower(a[i])), lb = static_cast<int32_t>(tableLower(b[i]));
        if (la < lb) return -2;
        if (la != lb) return 2;
    }
    if (na == nb) return sign;
    const QZChar *rest = na > nb ? a : b;
    for (int64_t i = common; i < std::max(na, nb); ++i)
        if (rest[i] != U' ') return na > nb ? 2 : -2;
    return sign;
}

QZKS_EXPORT int32_t qznlsisdigit(uint32_t c) { return classTest(c, QZ_CLASS_DIGIT, digitranges); }
QZKS_EXPORT int32_t qznlsislower(uint32_t c) { return classTest(c, QZ_CLASS_LOWER, lowerranges); }
QZKS_EXPORT int32_t qznlsisupper(uint32_t c) { return classTest(c, QZ_CLASS_UPPER, upperranges); }
QZKS_EXPORT int32_t qznlsisalpha(uint32_t c) { return classTest(c, QZ_CLASS_ALPHA, alpharanges); }
QZKS_EXPORT int32_t qznlsisprint(uint32_t c) { return classTest(c, QZ_CLASS_PRINT, printranges); }
QZKS_EXPORT int32_t qznlsispunct(uint32_t c) { return classTest(c, QZ_CLASS_PUNCT, punctranges); }
QZKS_EXPORT int32_t qznlsisgraph(uint32_t c) { return classTest(c, QZ_CLASS_GRAPH, graphranges); }
QZKS_EXPORT int32_t qznlsiscntrl(uint32_t c) { return classTest(c, QZ_CLASS_CONTROL, controlranges); }

QZKS_EXPORT int32_t qznlsisalnum(uint32_t c) {
    QZNls *nls = nlsService();
    if (!nls || !nls->qznlsudbClassTest) return inRanges(c, alpharanges) || inRanges(c, digitranges);
    return classTest(c, QZ_CLASS_ALNUM, alpharanges);
}

QZKS_EXPORT int32_t qznlsisxdigit(uint32_t c) {
    if (isHexLetter(c)) return 1;
    QZNls *nls = nlsService();
    if (!nls || !nls->qznlsudbClassTest) return inRanges(c, xdigitranges);
    return classTest(c, QZ_CLASS_DIGIT, digitranges);
}

// White space is the same with or without the service.
QZKS_EXPORT int32_t qznlsisspace(uint32_t c) { return inRanges(c, spaceranges); }

QZKS_EXPORT int32_t min(int32_t a, int32_t b) { return a < b ? a : b; }

} // extern "C"
