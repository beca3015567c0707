// Chained builders of kernel strings: each step answers its string, or NULL
// after destroying it, so generated code tests only the end of a chain.
#include <qzed_qzstr.h>

#include <qzks_prim.h>
#include <qzks_text.h>

#include <cstdarg>

namespace {

// Appends, replaces and creates kernel strings in steps that can be nested, each taking the string
// the previous one answered. Plain appends all end in qzed_qzceicatTextL, and the quoting ones go
// through quotedCat, which doubles a quote character inside the text but adds none around it. A
// null string passes through the appending and copying steps untouched, so one failure early in a
// chain surfaces as NULL at its end. After a failed step the caller's old pointer refers to a
// destroyed string, so only the returned value may be used.
constexpr uint32_t kQuote = 0x27;
constexpr uint32_t kDoubleQuote = 0x22;

// A negative length asks for measuring up to the terminator, capped at INT32_MAX. With null text
// the negative length comes back as it is, so callers still have to check the text.
int32_t textLength(const QZChar *text, int32_t length) {
    if (length >= 0 || text == nullptr) return length;
    uint64_t n = skStrTLen(text);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Needs a non-null s: the callers test it before they reach a step that can fail.
QZString *failed(QZString *s) {
    s->ops->qzstringDestroy(s);
    return nullptr;
}

// Appends text doubling every `quote`; one append when there is none.
QZString *quotedCat(QZString *s, const QZChar *text, int32_t length, uint32_t quote) {
    length = textLength(text, length);
    if (s == nullptr || text == nullptr || length <= 0) return s;
    // The length is already measured here, so the plain append doesn't scan the text again.
    if (qzzspos(text, length, quote) < 0) return qzed_qzstrcatTextL(s, text, length);
    for (int32_t i = 0; i < length; ++i) {
        // A quote goes in once here and once more below: with quote 0x27, the 4 characters of it's
        // become the 5 of it''s.
        if (text[i] == quote && s->ops->qzstringAppend(s, &text[i], 1, QZ_CEI_QZCHAR) != QZ_OK) return failed(s);
        if (s->ops->qzstringAppend(s, &text[i], 1, QZ_CEI_QZCHAR) != QZ_OK) return failed(s);
    }
    return s;
}

}  // namespace

extern "C" {

// In an encoding other than QZ_CEI_QZCHAR, a negative length reaches qzstringAppend unchanged;
// only a length of 0 is skipped.
QZString *qzed_qzceicatTextL(QZString *s, int32_t cei, const void *text, int32_t length) {
    // Measuring "up to the 0" as QZChar would misread text of another
    // encoding: the string service finds that encoding's own terminator.
    if (cei == QZ_CEI_QZCHAR) length = textLength(static_cast<const QZChar *>(text), length);
    if (s == nullptr || text == nullptr || length == 0) return s;
    if (s->ops->qzstringAppend(s, text, length, cei) != QZ_OK) return failed(s);
    return s;
}

QZString *qzed_qzstrcatTextL(QZString *s, const QZChar *text, int32_t length) {
    return qzed_qzceicatTextL(s, QZ_CEI_QZCHAR, text, length);
}

QZString *qzed_qzstrcatText(QZString *s, const QZChar *text) { return qzed_qzstrcatTextL(s, text, -1); }

QZString *qzed_qzstrcat(QZString *s, const QZString *other) {
    if (other == nullptr) return s;
    return qzed_qzstrcatTextL(s, other->text, static_cast<int32_t>(other->length));
}

// Takes pairs of text and int length, closed by a null text with no length after it. A negative
// length measures that text.
QZString *qzed_qzstrcatTextLVA(QZString *s, ...) {
    if (s == nullptr) return nullptr;
    va_list ap;
    va_start(ap, s);
    for (;;) {
        const QZChar *text = va_arg(ap, const QZChar *);
        if (text == nullptr) break;
        int length = va_arg(ap, int);
        s = qzed_qzstrcatTextL(s, text, length);
        // The remaining arguments stay unread once s is gone; leaving by break still reaches
        // va_end.
        if (s == nullptr) break;
    }
    va_end(ap);
    return s;
}

// The first null argument closes the list, so a null string in the middle drops the ones after it.
QZString *qzed_qzstrcatVA(QZString *s, ...) {
    if (s == nullptr) return nullptr;
    va_list ap;
    va_start(ap, s);
    for (;;) {
        const QZString *other = va_arg(ap, const QZString *);
        if (other == nullptr) break;
        s = qzed_qzstrcat(s, other);
        if (s == nullptr) break;
    }
    va_end(ap);
    return s;
}

QZString *qzed_qzstrcatInt(QZString *s, int32_t value) {
    if (s == nullptr) return nullptr;
    QZChar digits[100];
    uint64_t length = 0;
    // The bound on length keeps the append below from reading past digits.
    if (qzzi2s(value, digits, 100, &length) != QZ_OK || length > 100) return failed(s);
    return qzed_qzstrcatTextL(s, digits, static_cast<int32_t>(length));
}

QZString *qzed_qzstrqcatTextL(QZString *s, const QZChar *text, int32_t length) {
    return quotedCat(s, text, length, kQuote);
}

QZString *qzed_qzstrqcatText(QZString *s, const QZChar *text) { return quotedCat(s, text, -1, kQuote); }

QZString *qzed_qzstrqcat(QZString *s, const QZString *other) {
    if (other == nullptr) return s;
    return quotedCat(s, other->text, static_cast<int32_t>(other->length), kQuote);
}

QZString *qzed_qzstrqqcatTextL(QZString *s, const QZChar *text, int32_t length) {
    return quotedCat(s, text, length, kDoubleQuote);
}

QZString *qzed_qzstrqqcatText(QZString *s, const QZChar *text) { return quotedCat(s, text, -1, kDoubleQuote); }

QZString *qzed_qzstrqqcat(QZString *s, const QZString *other) {
    if (other == nullptr) return s;
    return quotedCat(s, other->text, static_cast<int32_t>(other->length), kDoubleQuote);
}

// Replaces the content, but null or empty text leaves s with what it had instead of clearing it.
QZString *qzed_qzstrcpyTextL(QZString *s, const QZChar *text, int32_t length) {
    length = textLength(text, length);
    if (s == nullptr || text == nullptr || length <= 0) return s;
    if (s->ops->qzstringSet(s, text, length, QZ_CEI_QZCHAR) != QZ_OK) return failed(s);
    return s;
}

QZString *qzed_qzstrcpyText(QZString *s, const QZChar *text) { return qzed_qzstrcpyTextL(s, text, -1); }

QZString *qzed_qzstrcpy(QZString *s, const QZString *other) {
    if (other == nullptr) return s;
    return qzed_qzstrcpyTextL(s, other->text, static_cast<int32_t>(other->length));
}

QZString *qzed_qzstrdupTextL(QZEDS *env, QZPool *pool, const QZChar *text, int32_t length) {
    auto *factory = env != nullptr ? static_cast<QZExtString *>(env->stringFactory) : nullptr;
    if (factory == nullptr) return nullptr;
    length = textLength(text, length);
    // Null text becomes an empty string, not a failure; qzed_qzstrNew relies on this.
    if (text == nullptr || length < 0) length = 0;
    return factory->qzstringCreateL(factory, pool, text, length, 1024);
}

QZString *qzed_qzstrdupText(QZEDS *env, QZPool *pool, const QZChar *text) {
    return qzed_qzstrdupTextL(env, pool, text, -1);
}

// A missing source answers NULL rather than reading through it.
QZString *qzed_qzstrdup(QZEDS *env, QZPool *pool, const QZString *other) {
    if (other == nullptr) return nullptr;
    return qzed_qzstrdupTextL(env, pool, other->text, static_cast<int32_t>(other->length));
}

QZString *qzed_qzstrNew(QZEDS *env, QZPool *pool) { return qzed_qzstrdupTextL(env, pool, nullptr, 0); }

}  // extern "C"
