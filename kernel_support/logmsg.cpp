// Logger fronts and the fronts of the kernel's message-text services.
//
// A message context names a locale; locales are opaque to this layer, so the
// services are reached through Exported_QZHandle, the kernel that made them.
#include <qzks_kernel.h>
#include <qzks_log.h>

namespace {

// The default locale for a status text. Returns false when the kernel keeps a
// default-locale cell that is empty: there is nothing to render with.
bool defaultLocale(QZHandle *h, QZLocale **out) {
    *out = nullptr;
    if (h->defaultLocale == nullptr) return true;
    *out = *h->defaultLocale;
    return *out != nullptr;
}

}  // namespace

extern "C" {

QZKS_EXPORT QZText *LoggerCapture(QZLogger *logger, int32_t code, ...) {
    if (logger == nullptr || logger->ops == nullptr || logger->ops->capture == nullptr) return nullptr;
    va_list args;
    va_start(args, code);
    QZText *t = logger->ops->capture(logger, static_cast<int64_t>(code), args);
    va_end(args);
    return t;
}

QZKS_EXPORT QZText *LoggerRender(QZLogger *logger, const QZChar *format, int64_t formatLength, ...) {
    if (logger == nullptr || logger->ops == nullptr || logger->ops->render == nullptr) return nullptr;
    va_list args;
    va_start(args, formatLength);
    QZText *t = logger->ops->render(logger, 0, format, formatLength, args);
    va_end(args);
    return t;
}

QZKS_EXPORT void *qzzCaptureV(QZHandle *h, void *a, int32_t code, va_list args) {
    if (h == nullptr || h->qzzCaptureV == nullptr) return nullptr;
    return h->qzzCaptureV(h, a, static_cast<int64_t>(code), args);
}

QZKS_EXPORT void *qzzCapture(QZHandle *h, void *a, int32_t code, ...) {
    va_list args;
    va_start(args, code);
    void *r = qzzCaptureV(h, a, code, args);
    va_end(args);
    return r;
}

// ---- format ----------------------------------------------------------------

QZKS_EXPORT QZStatus qzzFormat2BuffV(QZMsgContext *ctx, const QZChar *format, int64_t formatLength, QZChar *out,
                                     int64_t capacity, uint64_t *lengthOut, va_list args) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzzFormatBuffV == nullptr) return QZ_E_NOT_AVAILABLE;
    return h->qzzFormatBuffV(h, ctx, format, formatLength, out, capacity, lengthOut, 0, args);
}

QZKS_EXPORT QZStatus qzzFormat2Buff(QZMsgContext *ctx, const QZChar *format, int64_t formatLength, QZChar *out,
                                    int64_t capacity, uint64_t *lengthOut, ...) {
    va_list args;
    va_start(args, lengthOut);
    QZStatus st = qzzFormat2BuffV(ctx, format, formatLength, out, capacity, lengthOut, args);
    va_end(args);
    return st;
}

QZKS_EXPORT QZStatus qzzFormatBuffV(QZLocale *locale, const QZChar *format, int64_t formatLength, QZChar *out,
                                    int64_t capacity, uint64_t *lengthOut, va_list args) {
    QZMsgContext ctx = {locale, 0};
    return qzzFormat2BuffV(&ctx, format, formatLength, out, capacity, lengthOut, args);
}

QZKS_EXPORT QZStatus qzzFormatBuff(QZLocale *locale, const QZChar *format, int64_t formatLength, QZChar *out,
                                   int64_t capacity, uint64_t *lengthOut, ...) {
    va_list args;
    va_start(args, lengthOut);
    QZStatus st = qzzFormatBuffV(locale, format, formatLength, out, capacity, lengthOut, args);
    va_end(args);
    return st;
}

// ---- render ----------------------------------------------------------------

QZKS_EXPORT void *qzzRender2(QZMsgContext *ctx, void *a, void *b) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzzRender == nullptr) return nullptr;
    return h->qzzRender(h, ctx, a, b);
}

QZKS_EXPORT void *qzzRender(QZLocale *locale, void *a, void *b) {
    QZMsgContext ctx = {locale, 0};
    return qzzRender2(&ctx, a, b);
}

QZKS_EXPORT void *qzzRender2FmtV(QZMsgContext *ctx, void *a, void *b, void *d, va_list args) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzzRenderFmtV == nullptr) return nullptr;
    return h->qzzRenderFmtV(h, ctx, a, b, d, args);
}

QZKS_EXPORT void *qzzRender2Fmt(QZMsgContext *ctx, void *a, void *b, void *d, ...) {
    va_list args;
    va_start(args, d);
    void *r = qzzRender2FmtV(ctx, a, b, d, args);
    va_end(args);
    return r;
}

QZKS_EXPORT void *qzzRenderFmtV(QZLocale *locale, void *a, void *b, void *d, va_list args) {
    QZMsgContext ctx = {locale, 0};
    return qzzRender2FmtV(&ctx, a, b, d, args);
}

QZKS_EXPORT void *qzzRenderFmt(QZLocale *locale, void *a, void *b, void *d, ...) {
    va_list args;
    va_start(args, d);
    void *r = qzzRenderFmtV(locale, a, b, d, args);
    va_end(args);
    return r;
}

// ---- status text -------------------------------------------------------------

QZKS_EXPORT QZStatus qzzStatusBuffV(QZLocale *locale, int32_t status, void *a, void *b, void *d, va_list args) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzzStatusBuffV == nullptr) return QZ_E_NOT_AVAILABLE;
    if (locale == nullptr && !defaultLocale(h, &locale)) return QZ_E_NOT_AVAILABLE;
    QZMsgContext ctx = {locale, 0};
    return h->qzzStatusBuffV(h, &ctx, static_cast<int64_t>(status), a, b, d, args);
}

QZKS_EXPORT QZStatus qzzStatusBuff(QZLocale *locale, int32_t status, void *a, void *b, void *d, ...) {
    va_list args;
    va_start(args, d);
    QZStatus st = qzzStatusBuffV(locale, status, a, b, d, args);
    va_end(args);
    return st;
}

// The default locale found is left in the caller's context for its next call.
QZKS_EXPORT QZStatus qzzStatus2BuffV(QZMsgContext *ctx, int32_t status, void *a, void *b, void *d, va_list args) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzzStatusBuffV == nullptr) return QZ_E_NOT_AVAILABLE;
    if (ctx != nullptr && ctx->locale == nullptr) {
        QZLocale *def;
        if (!defaultLocale(h, &def)) return QZ_E_NOT_AVAILABLE;
        ctx->locale = def;
    }
    return h->qzzStatusBuffV(h, ctx, static_cast<int64_t>(status), a, b, d, args);
}

QZKS_EXPORT QZStatus qzzStatus2Buff(QZMsgContext *ctx, int32_t status, void *a, void *b, void *d, ...) {
    va_list args;
    va_start(args, d);
    QZStatus st = qzzStatus2BuffV(ctx, status, a, b, d, args);
    va_end(args);
    return st;
}

}  // extern "C"
