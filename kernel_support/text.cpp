// QZChar text helpers: joining into fixed fields, searching, trimming,
// justifying in place and comparing.
#include <qzks_case.h>
#include <qzks_prim.h>
#include <qzks_text.h>

#include <cstdarg>
#include <cstring>

namespace {

constexpr QZChar kBlank = 0x20;

bool isUnicodeSpaceSeparator(QZChar c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

extern "C" {

QZKS_EXPORT int64_t qzzscat(QZChar *destination, int64_t capacity, uint32_t separator, int64_t count, ...) {
    const bool terminate = capacity < 0;
    int64_t room = terminate ? ~capacity : capacity;
    if (destination == nullptr) return 0;
    const bool useSeparator = separator != QZZS_NO_SEPARATOR;
    int64_t written = 0;
    QZChar *at = destination;
    va_list args;
    va_start(args, count);
    for (int64_t i = 0; i < count && room > 0; ++i) {
        const QZChar *text = va_arg(args, const QZChar *);
        int64_t length = va_arg(args, int64_t);
        if (useSeparator && i > 0) {
            *at++ = separator;
            ++written;
            if (--room == 0) break;
        }
        // A negative length would copy backwards or huge; it counts as empty.
        if (length < 0 || text == nullptr) length = 0;
        int64_t n = length < room ? length : room;
        if (n > 0) memcpy(at, text, static_cast<size_t>(n) * sizeof(QZChar));
        at += n;
        written += n;
        room -= n;
    }
    va_end(args);
    if (terminate) {
        *at = 0;
    } else {
        skMemTSet(at, kBlank, room);
    }
    return written;
}

QZKS_EXPORT int64_t qzzsndx(const QZChar *text, int64_t length, const QZChar *pattern, int64_t patternLength) {
    if (patternLength <= 0) return 0;
    if (text == nullptr || length <= 0 || pattern == nullptr || patternLength > length) return -1;
    const QZChar first = pattern[0];
    for (int64_t i = 0; i <= length - patternLength; ++i) {
        if (text[i] != first) continue;
        int64_t k = 1;
        while (k < patternLength && text[i + k] == pattern[k]) ++k;
        if (k == patternLength) return i;
    }
    return -1;
}

QZKS_EXPORT int64_t qzzsnot(const QZChar *text, int64_t length, uint32_t ch) {
    if (text == nullptr || length <= 0) return 0;
    for (int64_t i = 0; i < length; ++i) {
        if (text[i] != ch) return i;
    }
    return -1;
}

QZKS_EXPORT int64_t qzzspos(const QZChar *text, int64_t length, uint32_t ch) {
    if (text == nullptr || length <= 0) return -1;
    for (int64_t i = 0; i < length; ++i) {
        if (text[i] == ch) return i;
    }
    return -1;
}

QZKS_EXPORT uint64_t qzzstrp(const QZChar *text, uint64_t length) {
    if (text == nullptr) return 0;
    while (length > 0 && text[length - 1] == kBlank) --length;
    return length;
}

QZKS_EXPORT uint64_t qzzsStripBlanks(const QZChar *text, uint64_t length, uint32_t mode) {
    if (text == nullptr) return 0;
    if (mode == 0) return qzzstrp(text, length);
    while (length > 0) {
        QZChar c = text[length - 1];
        bool blank = mode == 2 ? isUnicodeSpaceSeparator(c) : qznlsisspace(c) != 0;
        if (!blank) break;
        --length;
    }
    return length;
}

QZKS_EXPORT void qzzsjls(QZChar *text, int32_t length, uint8_t how, uint64_t *trimmedLength, uint64_t *start) {
    const int64_t n = text != nullptr && length > 0 ? length : 0;
    int64_t s = 0;
    while (s < n && text[s] == kBlank) ++s;
    const int64_t r = n - s;
    if (r == 0) {
        if (trimmedLength != nullptr) *trimmedLength = 0;
        if (start != nullptr) *start = 0;
        return;
    }
    int64_t last = n - 1;
    while (text[last] == kBlank) --last;
    const int64_t t = last - s + 1;
    int64_t d = 0;
    switch (how) {
        case 'L':
        case 'l': d = -s; break;
        case 'R':
        case 'r': d = r - t; break;
        case 'C':
        case 'c': d = r - (n + t + 1) / 2; break;
        default: break;
    }
    if (d != 0) {
        memmove(text + s + d, text + s, static_cast<size_t>(t) * sizeof(QZChar));
        if (d > 0) {
            skMemTSet(text + s, kBlank, d);
        } else {
            skMemTSet(text + s + t + d, kBlank, -d);
        }
    }
    if (trimmedLength != nullptr) *trimmedLength = static_cast<uint64_t>(t);
    if (start != nullptr) *start = static_cast<uint64_t>(s + d);
}

QZKS_EXPORT int32_t qzzsCompare(const QZChar *a, uint64_t lengthA, const QZChar *b, uint64_t lengthB) {
    if (lengthA != lengthB) return 0;
    if (lengthA == 0) return 1;
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    return memcmp(a, b, lengthA * sizeof(QZChar)) == 0 ? 1 : 0;
}

QZKS_EXPORT int32_t qzzsCompareNorm(const QZChar *a, uint64_t lengthA, const QZChar *b, uint64_t lengthB) {
    if (lengthA != lengthB) return 0;
    if (lengthA == 0) return 1;
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    constexpr uint64_t kArea = 256;
    if (lengthA < kArea) {
        QZChar la[kArea], lb[kArea];
        memcpy(la, a, lengthA * sizeof(QZChar));
        memcpy(lb, b, lengthA * sizeof(QZChar));
        qzzstlo(la, lengthA);
        qzzstlo(lb, lengthA);
        return qzzsCompare(la, lengthA, lb, lengthA);
    }
    for (uint64_t i = 0; i < lengthA; ++i) {
        QZChar ca = a[i], cb = b[i];
        if (ca == cb) continue;
        qzzstlo(&ca, 1);
        qzzstlo(&cb, 1);
        if (ca != cb) return 0;
    }
    return 1;
}

}  // extern "C"
