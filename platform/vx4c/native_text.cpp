// Reading and writing VX4 strings for the native packages, and the UTF-8
// forms of texts that leave the process (HTTP bodies and headers).
#include "native_internal.h"

namespace vx4n {

// Starts from a null text, so an early return leaves one. Pair it with freeText on the same gcb,
// because the characters come from that block's pool.
void readText(void *gcb, _VX4String *s, Text *out) {
    *out = Text{nullptr, 0, true, false};
    if (s == nullptr || s->curlen < 0 || s->strategy == nullptr) return;
    uint64_t count = 0;
    if (s->strategy->charLen(s, &count) != QZ_OK) return;
    // An empty string is not null: p stays null, n is 0 and nothing is owned.
    if (count == 0) {
        out->null = false;
        return;
    }
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    QZPool *pool = block != nullptr ? block->pool : nullptr;
    // Keeps (count + 1) * sizeof(QZChar) from wrapping round to a small allocation.
    if (pool == nullptr || count > (UINT64_MAX / sizeof(QZChar)) - 1) return;
    auto *p = static_cast<QZChar *>(pool->qzmAlloc(pool, (count + 1) * sizeof(QZChar), 0));
    if (p == nullptr) return;
    uint64_t got = 0;
    *out = Text{p, 0, true, true};
    // The buffer is already recorded as owned, so freeText returns it even when the conversion
    // fails and the text stays null. No terminator is written here; n is the length.
    if (s->strategy->strToQZChar(s, p, static_cast<int64_t>(count), &got) != QZ_OK) return;
    out->n = got;
    out->null = false;
}

// Ends by resetting the text, so a second call releases nothing.
void freeText(void *gcb, Text *t) {
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    if (t->owned && t->p != nullptr && block != nullptr && block->pool != nullptr)
        block->pool->qzmRelease(block->pool, t->p);
    *t = Text{nullptr, 0, true, false};
}

void writeText(_VX4String *s, const QZChar *p, uint64_t n) {
    static const QZChar kEmpty[1] = {0};
    if (s == nullptr || s->strategy == nullptr) return;
    // A null p is replaced by an empty buffer, so the strategy gets a valid pointer; n must then
    // be 0.
    s->strategy->qzcharToStr(p != nullptr ? p : kEmpty, static_cast<int64_t>(n), s);
}

void writeNull(_VX4String *s) {
    if (s == nullptr || s->strategy == nullptr) return;
    s->strategy->nullToStr(s);
}

std::string toUtf8(const QZChar *p, uint64_t n) {
    std::string out;
    out.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(p[i]);
        // Surrogates and values past U+10FFFF have no UTF-8 form and become U+FFFD. U+20AC takes
        // the three-byte branch below and gives E2 82 AC.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u32string fromUtf8(const char *bytes, size_t length, size_t maxChars) {
    std::u32string out;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < length && out.size() < maxChars) {
        unsigned char c = b[i];
        uint32_t cp = 0xFFFD;
        size_t need = 0;
        // The smallest code point that needs this many bytes. C0 80 decodes to 0, which is below
        // 0x80, so it becomes U+FFFD.
        uint32_t min = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, need = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, need = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, need = 3, min = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k >= length || (b[i + k] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        if (k <= need) {
            // A cut or broken sequence: one replacement for its lead byte.
            out.push_back(0xFFFD);
            // k counts the lead byte and the good continuation bytes, so the byte that broke the
            // sequence is read afresh: E2 82 41 gives U+FFFD and then A.
            i += k;
            continue;
        }
        if (need > 0 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) cp = 0xFFFD;
        out.push_back(cp);
        i += need + 1;
    }
    return out;
}

}  // namespace vx4n
