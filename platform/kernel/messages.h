// Kernel-owned text objects: per-thread slots that capture and render fill.
#pragma once
#include "kernel_internal.h"

namespace qzk {

// Each thread has a capture slot and a render slot. A text object stays valid
// until the same thread fills the same slot twice more (each slot keeps two
// buffers, so a text may be an argument of the next one of its slot).
QZText *captureText(int64_t code, va_list args);
QZText *renderText(const QZChar *format, int64_t formatLength, va_list args);
QZText *renderStatusText(uint32_t status, va_list args);
QZText *renderCopy(const QZChar *text, int64_t length);

// Maps a formatting result onto a buffer status: 0, QZ_NLS_CUT when the text
// was cut to fit, QZ_E_INVALID without a usable buffer.
QZStatus bufferStatus(bool cut);

}  // namespace qzk
