// Message-text services of the kernel handle and the per-thread text objects
// behind capture and render.
#include "messages.h"

#include "qzformat.h"

#include <new>
#include <vector>

namespace qzk {
namespace {

// A text that does not fit grows the buffer up to this many characters and
// is cut there.
constexpr size_t kInitialChars = 512;
constexpr size_t kMaxChars = size_t(1) << 18;

struct TextSlot {
    std::vector<QZChar> buffer[2];
    QZText text[2] = {};
    int next = 0;

    // Fills the next buffer with produce(out, capacity), growing it until the
    // text fits or the limit is reached. Allocates only when a text is longer
    // than any this slot held before.
    template <class Produce>
    QZText *fill(Produce &&produce) {
        int k = next;
        next ^= 1;
        std::vector<QZChar> &buf = buffer[k];
        try {
            if (buf.size() < kInitialChars) buf.resize(kInitialChars);
            for (;;) {
                FormatResult r = produce(buf.data(), buf.size());
                if (!r.cut || buf.size() >= kMaxChars) {
                    text[k].text = buf.data();
                    text[k].length = r.written;
                    return &text[k];
                }
                buf.resize(buf.size() * 2 > kMaxChars ? kMaxChars : buf.size() * 2);
            }
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
};

TextSlot &captureSlot() {
    thread_local TextSlot slot;
    return slot;
}

TextSlot &renderSlot() {
    thread_local TextSlot slot;
    return slot;
}

}  // namespace

QZText *captureText(int64_t code, va_list args) {
    return captureSlot().fill([&](QZChar *out, size_t cap) {
        return statusInto(out, cap, static_cast<uint32_t>(code), args);
    });
}

QZText *renderText(const QZChar *format, int64_t formatLength, va_list args) {
    if (format == nullptr) return nullptr;
    return renderSlot().fill([&](QZChar *out, size_t cap) {
        return formatInto(out, cap, format, formatLength, args);
    });
}

QZText *renderStatusText(uint32_t status, va_list args) {
    return renderSlot().fill([&](QZChar *out, size_t cap) { return statusInto(out, cap, status, args); });
}

QZText *renderCopy(const QZChar *text, int64_t length) {
    if (text == nullptr) return nullptr;
    size_t n = length > 0 ? static_cast<size_t>(length) : qzlen(text);
    return renderSlot().fill([&](QZChar *out, size_t cap) {
        size_t k = n < cap ? n : cap - 1;
        for (size_t i = 0; i < k; ++i) out[i] = text[i];
        out[k] = 0;
        return FormatResult{k, k < n};
    });
}

QZStatus bufferStatus(bool cut) { return cut ? QZ_NLS_CUT : QZ_OK; }

// ---- services of the handle (slots 16 to 20) ---------------------------------

// The locale of the message context is not consulted: the catalogue has one
// language and numbers are formatted the C way.

void *msgCaptureV(QZHandle *, void *, int64_t code, va_list args) { return captureText(code, args); }

QZStatus msgFormatBuffV(QZHandle *, QZMsgContext *, const QZChar *format, int64_t formatLength, QZChar *out,
                        int64_t capacity, uint64_t *lengthOut, uint64_t, va_list args) {
    if (lengthOut != nullptr) *lengthOut = 0;
    if (format == nullptr || out == nullptr || capacity <= 0) return QZ_E_INVALID;
    FormatResult r = formatInto(out, static_cast<size_t>(capacity), format, formatLength, args);
    if (lengthOut != nullptr) *lengthOut = r.written;
    return bufferStatus(r.cut);
}

// qzzRender: a is QZChar text, b its length (0 or negative: NUL-terminated);
// the answer is a text object holding a copy.
void *msgRender(QZHandle *, QZMsgContext *, void *a, void *b) {
    return renderCopy(static_cast<const QZChar *>(a), static_cast<int64_t>(reinterpret_cast<intptr_t>(b)));
}

// qzzRenderFmtV: a is the QZChar format, b its length; d is not used.
void *msgRenderFmtV(QZHandle *, QZMsgContext *, void *a, void *b, void *, va_list args) {
    return renderText(static_cast<const QZChar *>(a), static_cast<int64_t>(reinterpret_cast<intptr_t>(b)), args);
}

// qzzStatusBuffV: a is the QZChar buffer, b its capacity in QZChar, d a
// uint64_t* that receives the length (may be NULL).
QZStatus msgStatusBuffV(QZHandle *, QZMsgContext *, int64_t status, void *a, void *b, void *d, va_list args) {
    auto *out = static_cast<QZChar *>(a);
    auto capacity = static_cast<int64_t>(reinterpret_cast<intptr_t>(b));
    auto *lengthOut = static_cast<uint64_t *>(d);
    if (lengthOut != nullptr) *lengthOut = 0;
    if (out == nullptr || capacity <= 0) return QZ_E_INVALID;
    FormatResult r = statusInto(out, static_cast<size_t>(capacity), static_cast<uint32_t>(status), args);
    if (lengthOut != nullptr) *lengthOut = r.written;
    return bufferStatus(r.cut);
}

}  // namespace qzk
