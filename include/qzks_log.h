/*
 * qzks_log.h - logger fronts, the kernel's message-text services and the
 * logging idiom every component follows.
 *
 * Idiom: test the level (own, else inherited, else isEnabled), build the text
 * only when enabled, hand it to the logger's log operation with the source
 * line as text and the source file. QZ_LOG_MSG / QZ_LOG_FMT do exactly that
 * and cost one or two loads when the level is off.
 */
#ifndef QZKS_LOG_H
#define QZKS_LOG_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- logger fronts (they test nothing; callers test the level first) ------ */
QZKS_EXPORT QZText *LoggerCapture(QZLogger *logger, int32_t code, ...);
QZKS_EXPORT QZText *LoggerRender(QZLogger *logger, const QZChar *format, int64_t formatLength, ...);

/* ---- message-text services of the kernel handle ---------------------------- */
QZKS_EXPORT void *qzzCapture(QZHandle *h, void *a, int32_t code, ...);
QZKS_EXPORT void *qzzCaptureV(QZHandle *h, void *a, int32_t code, va_list args);

/* One-forms: a locale (NULL for the default), context built on the stack. */
QZKS_EXPORT QZStatus qzzFormatBuff(QZLocale *locale, const QZChar *format, int64_t formatLength, QZChar *out,
                                   int64_t capacity, uint64_t *lengthOut, ...);
QZKS_EXPORT QZStatus qzzFormatBuffV(QZLocale *locale, const QZChar *format, int64_t formatLength, QZChar *out,
                                    int64_t capacity, uint64_t *lengthOut, va_list args);
QZKS_EXPORT void *qzzRender(QZLocale *locale, void *a, void *b);
QZKS_EXPORT void *qzzRenderFmt(QZLocale *locale, void *a, void *b, void *d, ...);
QZKS_EXPORT void *qzzRenderFmtV(QZLocale *locale, void *a, void *b, void *d, va_list args);
QZKS_EXPORT QZStatus qzzStatusBuff(QZLocale *locale, int32_t status, void *a, void *b, void *d, ...);
QZKS_EXPORT QZStatus qzzStatusBuffV(QZLocale *locale, int32_t status, void *a, void *b, void *d, va_list args);

/* Two-forms: the caller's message context, passed on as is. */
QZKS_EXPORT QZStatus qzzFormat2Buff(QZMsgContext *ctx, const QZChar *format, int64_t formatLength, QZChar *out,
                                    int64_t capacity, uint64_t *lengthOut, ...);
QZKS_EXPORT QZStatus qzzFormat2BuffV(QZMsgContext *ctx, const QZChar *format, int64_t formatLength, QZChar *out,
                                     int64_t capacity, uint64_t *lengthOut, va_list args);
QZKS_EXPORT void *qzzRender2(QZMsgContext *ctx, void *a, void *b);
QZKS_EXPORT void *qzzRender2Fmt(QZMsgContext *ctx, void *a, void *b, void *d, ...);
QZKS_EXPORT void *qzzRender2FmtV(QZMsgContext *ctx, void *a, void *b, void *d, va_list args);
QZKS_EXPORT QZStatus qzzStatus2Buff(QZMsgContext *ctx, int32_t status, void *a, void *b, void *d, ...);
QZKS_EXPORT QZStatus qzzStatus2BuffV(QZMsgContext *ctx, int32_t status, void *a, void *b, void *d, va_list args);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- the logging idiom ------------------------------------------------------ */

/* Level in force: own level, else inherited level, else the logger decides. */
static inline QZBoolean qzLogEnabled(QZLogger *logger, uint32_t level) {
    if (logger == NULL) return 0;
    if (logger->ownLevel != 0) return logger->ownLevel <= level;
    if (logger->inheritedLevel != 0) return logger->inheritedLevel <= level;
    return logger->ops->isEnabled(logger, level) ? 1 : 0;
}

#define QZ_LOG_STR2_(x) #x
#define QZ_LOG_STR_(x) QZ_LOG_STR2_(x)

/* Logs catalogue message `code` with its arguments at `level`. */
#define QZ_LOG_MSG(logger, level, code, ...)                                                          \
    do {                                                                                              \
        QZLogger *qzLogL_ = (logger);                                                                 \
        uint32_t qzLogLv_ = (level);                                                                  \
        if (qzLogEnabled(qzLogL_, qzLogLv_)) {                                                        \
            QZText *qzLogT_ = LoggerCapture(qzLogL_, (int32_t)(code), ##__VA_ARGS__);                 \
            if (qzLogT_ != NULL)                                                                      \
                qzLogL_->ops->log(qzLogL_, qzLogLv_, 0, 0, 0, QZ_LOG_STR_(__LINE__), __FILE__,        \
                                  QZ_CEI_QZCHAR, NULL, qzLogT_);                                      \
        }                                                                                             \
    } while (0)

/* Logs a QZChar printf-style format (length 0: NUL-terminated) at `level`. */
#define QZ_LOG_FMT(logger, level, format, formatLength, ...)                                          \
    do {                                                                                              \
        QZLogger *qzLogL_ = (logger);                                                                 \
        uint32_t qzLogLv_ = (level);                                                                  \
        if (qzLogEnabled(qzLogL_, qzLogLv_)) {                                                        \
            QZText *qzLogT_ = LoggerRender(qzLogL_, (format), (int64_t)(formatLength), ##__VA_ARGS__); \
            if (qzLogT_ != NULL)                                                                      \
                qzLogL_->ops->log(qzLogL_, qzLogLv_, 0, 0, 0, QZ_LOG_STR_(__LINE__), __FILE__,        \
                                  QZ_CEI_QZCHAR, qzLogT_, NULL);                                      \
        }                                                                                             \
    } while (0)

#endif /* QZKS_LOG_H */
