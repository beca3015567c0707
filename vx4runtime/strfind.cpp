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

}  // namespace

extern "C" QZED_EXPORT int32_t qzed_vindex(QZEDS *env, _VX4String *s, _VX4String *f, int8_t *ind) {
    if (s == nullptr || f == nullptr || s->curlen < 0 || f->curlen < 0) {
        *ind = -1;
        return 0;
    }
    *ind = 0;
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
