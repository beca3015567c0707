// Placeholder until the message catalogue lands.
#include "kernel_internal.h"
namespace qzk {
const QZChar *catalogueFormat(uint32_t) { return nullptr; }
size_t formatV(QZChar *out, size_t capacity, const QZChar *, int64_t, va_list) {
    if (capacity) out[0] = 0;
    return 0;
}
size_t statusTextV(QZChar *out, size_t capacity, uint32_t, va_list) {
    if (capacity) out[0] = 0;
    return 0;
}
void *msgCaptureV(QZHandle *, void *, int64_t, va_list) { return nullptr; }
QZStatus msgFormatBuffV(QZHandle *, QZMsgContext *, const QZChar *, int64_t, QZChar *, int64_t, uint64_t *, uint64_t,
                        va_list) { return QZ_E_UNSUPPORTED; }
void *msgRender(QZHandle *, QZMsgContext *, void *, void *) { return nullptr; }
void *msgRenderFmtV(QZHandle *, QZMsgContext *, void *, void *, void *, va_list) { return nullptr; }
QZStatus msgStatusBuffV(QZHandle *, QZMsgContext *, int64_t, void *, void *, void *, va_list) {
    return QZ_E_UNSUPPORTED;
}
}  // namespace qzk
