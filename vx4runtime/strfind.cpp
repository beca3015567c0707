// Finding text in a VX4 string: the index built-in, its search run here
// rather than in generated code, over the QZChar text of both strings.
//
// Frames hold nothing with a destructor: a failed allocation may leave
// through the error exit.
#include <qzed_strfind.h>

#include <vx4_string.h>

#include <cstring>

namespace {

// QZChars read on the stack; longer texts take a block of the environment's pool.
constexpr int64_t kOnStack = 512;

// The QZChar text of s into buffer (room for kOnStack) or a pool block;
// answers the text (null when it could not be had) and its count in n.
QZChar *charsOf(QZEDS *env, _VX4String *s, QZChar *buffer, int64_t *n) {
    *n = 0;
    uint64_t count = 0;
    if (s->strategy->charLen(s, &count) != 0) return nullptr;
    QZChar *text = buffer;
    if (static_cast<int64_t>(count) >= kOnStack) {
        QZPool *pool = env != nullptr ? env->pool : nullptr;
        text = pool != nullptr ? static_cast<QZChar *>(pool->qzmAlloc(pool, (count + 1) * sizeof(QZChar), 0)) : nullptr;
        if (text == nullptr) return nullptr;
    }
    if (s->strategy->strToQZChar(s, text, static_cast<int64_t>(count) + 1, &count) != 0) {
        if (text != buffer) env->pool->qzmRelease(env->pool, text);
        return nullptr;
    }
    *n = static_cast<int64_t>(count);
    return text;
}

void release(QZEDS *env, QZChar *text, const QZChar *buffer) {
    if (text != nullptr && text != buffer) env->pool->qzmRelease(env->pool, text);
}

// Encodings where equal characters are equal bytes and a match of whole
// text can only begin on a character: UTF-8 (a lead byte is never a
// continuation byte) and Latin-1 (every byte a character).
bool searchesBytes(const _VX4String *s, const _VX4String *f) {
    return s->cei == f->cei && (s->cei == QZ_CEI_UTF8 || s->cei == QZ_CEI_LATIN1) && s->smh != nullptr;
}

// index over the bytes themselves: the same answer as over QZChars, without
// copying either text. -1 when the text cannot be read (as the QZChar route
// would fail on it), which the caller answers with 0.
int32_t indexOfBytes(_VX4String *s, _VX4String *f) {
    uint64_t count = 0;
    // Counting checks the whole text, as reading it into QZChars would.
    if (s->strategy->charLen(s, &count) != 0 || f->strategy->charLen(f, &count) != 0) return -1;
    const char *a = static_cast<const char *>(s->s), *b = static_cast<const char *>(f->s);
    size_t n = static_cast<size_t>(s->curlen), m = static_cast<size_t>(f->curlen);
    while (m > 0 && b[m - 1] == ' ') --m;  // the sought text without trailing blanks
    if (m == 0 || m > n) return 0;
    const void *hit = memmem(a, n, b, m);
    if (hit == nullptr) return 0;
    const int64_t at = static_cast<const char *>(hit) - a;
    uint64_t before = static_cast<uint64_t>(at);
    if (s->cei == QZ_CEI_UTF8 && at > 0 && s->smh->qznlsNumChars(s->smh, a, at, 0, &before) != 0) return -1;
    return before + 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(before + 1);
}

}  // namespace

extern "C" QZED_EXPORT int32_t qzed_vindex(QZEDS *env, _VX4String *s, _VX4String *f, int8_t *ind) {
    if (s == nullptr || f == nullptr || s->curlen < 0 || f->curlen < 0) {
        *ind = -1;
        return 0;
    }
    *ind = 0;
    if (searchesBytes(s, f)) {
        int32_t r = indexOfBytes(s, f);
        return r < 0 ? 0 : r;
    }
    QZChar inS[kOnStack], inF[kOnStack];
    int64_t n = 0, m = 0;
    QZChar *a = charsOf(env, s, inS, &n);
    QZChar *b = a != nullptr ? charsOf(env, f, inF, &m) : nullptr;
    while (m > 0 && b != nullptr && b[m - 1] == U' ') --m;  // the sought text without trailing blanks
    int32_t found = 0;
    if (a != nullptr && b != nullptr && m > 0 && m <= n) {
        const QZChar first = b[0];
        for (int64_t i = 0, last = n - m; i <= last; ++i) {
            if (a[i] != first) continue;
            if (std::memcmp(a + i + 1, b + 1, static_cast<size_t>(m - 1) * sizeof(QZChar)) == 0) {
                found = i + 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(i + 1);
                break;
            }
        }
    }
    release(env, b, inF);
    release(env, a, inS);
    return found;
}
