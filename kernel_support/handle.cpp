// The kernel handle, the extension entries, the wait call and the journal fronts.
#include <qzks_kernel.h>

extern "C" {

QZKS_EXPORT QZHandle *Exported_QZHandle = nullptr;

// The kernel loads the program as an extension version 5.1 and hands in its handle.
QZKS_EXPORT QZStatus qzextver(QZHandle *handle, uint64_t *major, uint64_t *minor) {
    if (major) *major = 5;
    if (minor) *minor = 1;
    Exported_QZHandle = handle;
    return QZ_OK;
}

QZKS_EXPORT QZStatus qzextent(QZHandle *handle) {
    Exported_QZHandle = handle;
    return QZ_OK;
}

// Hot path: no allocation, no lock; the kernel thread does the waiting.
QZKS_EXPORT QZStatus qzWait(QZThread *thread, uint64_t count, QZEvent **events, uint64_t *fired,
                            QZBoolean waitAll, uint32_t timeoutMs) {
    QZHandle *h = Exported_QZHandle;
    if (thread == nullptr || (h != nullptr && static_cast<void *>(thread) == static_cast<void *>(h))) {
        if (h == nullptr) return QZ_E_NOT_AVAILABLE;
        thread = h->qzThreadSelf ? h->qzThreadSelf(h) : nullptr;
        if (thread == nullptr) thread = h->fallbackThread;
        if (thread == nullptr) return QZ_E_NOT_AVAILABLE;
    }
    if (thread->qzThreadWait == nullptr) return QZ_E_UNSUPPORTED;
    return thread->qzThreadWait(thread, count, events, fired, waitAll, timeoutMs);
}

QZKS_EXPORT QZStatus qzlMessageToBuf(QZJnl *jnl, const QZChar *format, int64_t formatLength, QZChar *buffer,
                                     uint64_t capacity, uint64_t *lengthOut, ...) {
    if (jnl == nullptr || jnl->MessageToBuf == nullptr) return QZ_E_INVALID;
    va_list args;
    va_start(args, lengthOut);
    QZStatus st = jnl->MessageToBuf(jnl, format, formatLength, buffer, capacity, lengthOut, args);
    va_end(args);
    return st;
}

QZKS_EXPORT QZStatus qzlMessageToJnl(QZJnl *jnl, uint32_t severity, const QZChar *format, int64_t formatLength,
                                     ...) {
    if (jnl == nullptr || jnl->MessageToJnl == nullptr) return QZ_E_INVALID;
    va_list args;
    va_start(args, formatLength);
    QZStatus st = jnl->MessageToJnl(jnl, severity, format, formatLength, args);
    va_end(args);
    return st;
}

QZKS_EXPORT QZStatus qzlStatusToBuf(QZJnl *jnl, int32_t status, QZChar *buffer, uint64_t capacity,
                                    uint64_t *lengthOut, ...) {
    if (jnl == nullptr || jnl->StatusToBuf == nullptr) return QZ_E_INVALID;
    va_list args;
    va_start(args, lengthOut);
    QZStatus st = jnl->StatusToBuf(jnl, static_cast<int64_t>(status), buffer, capacity, lengthOut, args);
    va_end(args);
    return st;
}

QZKS_EXPORT QZStatus qzlStatusToJnl(QZJnl *jnl, uint32_t severity, int32_t status, ...) {
    if (jnl == nullptr || jnl->StatusToJnl == nullptr) return QZ_E_INVALID;
    va_list args;
    va_start(args, status);
    QZStatus st = jnl->StatusToJnl(jnl, severity, static_cast<int64_t>(status), args);
    va_end(args);
    return st;
}

QZKS_EXPORT void *qzlGetLocale(QZJnl *jnl) {
    if (jnl == nullptr || jnl->GetLocale == nullptr) return nullptr;
    return jnl->GetLocale(jnl);
}

QZKS_EXPORT QZLocale *qzzGetDefLocale(void) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->defaultLocale == nullptr) return nullptr;
    return *h->defaultLocale;
}

}  // extern "C"
