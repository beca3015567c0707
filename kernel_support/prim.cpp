// Memory and string primitives and the missing values.
#include <qzks_prim.h>

#include <cmath>
#include <cstring>

extern "C" {

#define SK_MISS(k) (0xFFFF000000000000ull | (static_cast<uint64_t>(0x100 - (k)) << 40))
const uint64_t skmissv_struct[SK_MISS_KINDS + 1] = {
    0,            SK_MISS(1),  SK_MISS(2),  SK_MISS(3),  SK_MISS(4),  SK_MISS(5),  SK_MISS(6),  SK_MISS(7),
    SK_MISS(8),   SK_MISS(9),  SK_MISS(10), SK_MISS(11), SK_MISS(12), SK_MISS(13), SK_MISS(14), SK_MISS(15),
    SK_MISS(16),  SK_MISS(17), SK_MISS(18), SK_MISS(19), SK_MISS(20), SK_MISS(21), SK_MISS(22), SK_MISS(23),
    SK_MISS(24),  SK_MISS(25), SK_MISS(26), SK_MISS(27), SK_MISS(28),
};
#undef SK_MISS

QZKS_EXPORT QZStatus skUnsup(void) { return QZ_E_UNSUPPORTED; }

QZKS_EXPORT uint64_t skStrLen(const char *s) { return s ? std::strlen(s) : 0; }

QZKS_EXPORT uint64_t skStrTLen(const QZChar *s) {
    uint64_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

QZKS_EXPORT void skStrCpy(const char *source, char *destination) {
    if (destination == nullptr) return;
    if (source == nullptr) {
        destination[0] = 0;
        return;
    }
    std::strcpy(destination, source);
}

QZKS_EXPORT void skStrTCpy(const QZChar *source, QZChar *destination) {
    if (destination == nullptr) return;
    if (source == nullptr) {
        destination[0] = 0;
        return;
    }
    uint64_t i = 0;
    do {
        destination[i] = source[i];
    } while (source[i++] != 0);
}

QZKS_EXPORT void skStrUp(char *s, int64_t n) {
    if (s == nullptr) return;
    for (int64_t i = 0; i < n; ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

QZKS_EXPORT void skStrLow(char *s, int64_t n) {
    if (s == nullptr) return;
    for (int64_t i = 0; i < n; ++i)
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
}

QZKS_EXPORT int32_t skMemNot(uint8_t c, const uint8_t *p, uint64_t n) {
    if (n == 0) return 1;
    if (p == nullptr) return 0;
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != c) return 0;
    return 1;
}

QZKS_EXPORT int32_t skMemTNot(uint32_t c, const QZChar *p, uint64_t n) {
    if (n == 0) return 1;
    if (p == nullptr) return 0;
    for (uint64_t i = 0; i < n; ++i)
        if (static_cast<uint32_t>(p[i]) != c) return 0;
    return 1;
}

QZKS_EXPORT void skMemSet(void *p, uint32_t c, int64_t n) {
    if (p == nullptr || n <= 0) return;
    std::memset(p, static_cast<int>(c & 0xFFu), static_cast<size_t>(n));
}

QZKS_EXPORT void skMemTSet(void *p, uint32_t c, int64_t n) {
    if (p == nullptr || n <= 0) return;
    uint32_t *u = static_cast<uint32_t *>(p);
    for (int64_t i = 0; i < n; ++i) u[i] = c;
}

// A NULL range orders before any real one; two NULLs compare equal.
static int32_t nullOrder(const void *a, const void *b) {
    if (a == b) return 0;
    return a == nullptr ? -1 : 1;
}

QZKS_EXPORT int32_t skMemCmp(const uint8_t *a, const uint8_t *b, uint64_t n) {
    if (n == 0) return 0;
    if (a == nullptr || b == nullptr) return nullOrder(a, b);
    for (uint64_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

QZKS_EXPORT int32_t skWMemCmp(const uint32_t *a, const uint32_t *b, uint64_t n) {
    if (n == 0) return 0;
    if (a == nullptr || b == nullptr) return nullOrder(a, b);
    for (uint64_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int32_t>(a[i] - b[i]) < 0 ? -1 : 1;
    return 0;
}

QZKS_EXPORT void skMemCpy(const void *source, void *destination, int64_t n) {
    if (source == nullptr || destination == nullptr || n <= 0) return;
    std::memcpy(destination, source, static_cast<size_t>(n));
}

QZKS_EXPORT void skMemSCpy(const void *source, void *destination, uint64_t n) {
    if (source == nullptr || destination == nullptr || n == 0) return;
    std::memmove(destination, source, n);
}

QZKS_EXPORT void *skMemDup(const void *source, uint64_t n, QZPool *pool) {
    if (source == nullptr || pool == nullptr) return nullptr;
    void *copy = pool->qzmAlloc(pool, n, 0);
    if (copy != nullptr && n != 0) std::memcpy(copy, source, n);
    return copy;
}

QZKS_EXPORT int64_t skMemScan(const uint8_t *p, uint64_t n, uint8_t c) {
    if (p == nullptr) return -1;
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] == c) return static_cast<int64_t>(i);
    return -1;
}

QZKS_EXPORT int64_t skMemNScan(const uint8_t *p, uint64_t n, uint8_t c) {
    if (p == nullptr) return -1;
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != c) return static_cast<int64_t>(i);
    return -1;
}

QZKS_EXPORT int64_t skMemTNScan(const QZChar *p, int64_t n, uint32_t c) {
    if (p == nullptr) return -1;
    for (int64_t i = 0; i < n; ++i)
        if (static_cast<uint32_t>(p[i]) != c) return i;
    return -1;
}

QZKS_EXPORT int32_t skMissArray(const double *a, uint64_t n) {
    if (a == nullptr) return 0;
    for (uint64_t i = 0; i < n; ++i)
        if (std::isnan(a[i])) return 1;
    return 0;
}

QZKS_EXPORT double skMissVal(int ch) {
    int k = SK_MISS_STANDARD;
    if (ch >= 'A' && ch <= 'Z')
        k = ch - 62;
    else if (ch >= 'a' && ch <= 'z')
        k = ch - 94;
    else if (ch == '_' || ch == '-')
        k = SK_MISS_UNDERSCORE;
    double v;
    std::memcpy(&v, &skmissv_struct[k], sizeof v);
    return v;
}

}  // extern "C"
