// Code-page tables of the legacy encodings, built once per process from ICU.
// ICU converters are not thread-safe and convert whole buffers, so they are
// used only here, under call_once; the transcoding loops then read plain
// immutable tables and can cut exactly at a character boundary.
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <mutex>
#include <new>

#include "nls_tables.h"

namespace qzk::nls {
namespace {

struct Converter {
    UConverter *cnv = nullptr;
    explicit Converter(const char *name) {
        UErrorCode e = U_ZERO_ERROR;
        cnv = ucnv_open(name, &e);
        if (U_FAILURE(e)) {
            cnv = nullptr;
            return;
        }
        // Report every byte or character without a mapping instead of substituting.
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setFallback(cnv, false);
        if (U_FAILURE(e)) {
            ucnv_close(cnv);
            cnv = nullptr;
        }
    }
    ~Converter() {
        if (cnv) ucnv_close(cnv);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // The one BMP character of these bytes, or kNoChar.
    uint32_t toUnicode(const uint8_t *bytes, size_t n) {
        ucnv_resetToUnicode(cnv);
        UChar out[4];
        UChar *t = out;
        const char *s = reinterpret_cast<const char *>(bytes);
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(cnv, &t, out + 4, &s, s + n, nullptr, true, &e);
        if (U_FAILURE(e) || t - out != 1 || s != reinterpret_cast<const char *>(bytes) + n) return kNoChar;
        if (out[0] >= 0xD800 && out[0] <= 0xDFFF) return kNoChar;
        return out[0];
    }

    // The bytes of a BMP character (1 or 2), 0 when it has no round-trip mapping.
    size_t fromUnicode(uint32_t cp, uint8_t *bytes) {
        ucnv_resetFromUnicode(cnv);
        UChar in[1] = {UChar(cp)};
        const UChar *s = in;
        char out[8];
        char *t = out;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_fromUnicode(cnv, &t, out + sizeof out, &s, in + 1, nullptr, true, &e);
        size_t n = size_t(t - out);
        if (U_FAILURE(e) || n < 1 || n > 2) return 0;
        std::memcpy(bytes, out, n);
        return n;
    }
};

// The pages of the BMP that hold a character, as the two-level encode table wants them.
bool buildPages(SbcsTable &t, const uint16_t *byteOf /* 65536 entries, kNoByte unmapped */) {
    size_t count = 0;
    for (unsigned page = 0; page < 256; ++page) {
        t.pageOf[page] = 0;
        for (unsigned lo = 0; lo < 256; ++lo) {
            if (byteOf[page << 8 | lo] != kNoByte) {
                t.pageOf[page] = uint16_t(++count);
                break;
            }
        }
    }
    t.pages = new (std::nothrow) uint16_t[count ? count : 1][256];
    if (!t.pages) return false;
    for (unsigned page = 0; page < 256; ++page) {
        if (!t.pageOf[page]) continue;
        std::memcpy(t.pages[t.pageOf[page] - 1], byteOf + (page << 8), 256 * sizeof(uint16_t));
    }
    return true;
}

SbcsTable *buildSbcs(const char *icuName, bool asciiCompatible) {
    Converter c(icuName);
    if (!c.cnv) return nullptr;
    SbcsTable *t = new (std::nothrow) SbcsTable();
    uint16_t *byteOf = new (std::nothrow) uint16_t[65536];
    bool ok = t && byteOf;
    if (ok) {
        std::fill(byteOf, byteOf + 65536, kNoByte);
        for (unsigned b = 0; b < 256; ++b) {
            uint8_t in = uint8_t(b);
            t->toUnicode[b] = c.toUnicode(&in, 1);
        }
        for (unsigned b = 0; b < 256; ++b) {
            uint32_t cp = t->toUnicode[b];
            if (cp == kNoChar || byteOf[cp] != kNoByte) continue;
            // The canonical byte of a character some bytes share.
            uint8_t out[2];
            if (c.fromUnicode(cp, out) == 1 && t->toUnicode[out[0]] == cp) byteOf[cp] = out[0];
        }
        // The ASCII fast paths of the pipelines rely on this.
        if (asciiCompatible) {
            for (unsigned b = 0; b < 0x80 && ok; ++b) ok = t->toUnicode[b] == b && byteOf[b] == b;
        }
        ok = ok && buildPages(*t, byteOf);
    }
    delete[] byteOf;
    if (!ok) {
        delete t;
        return nullptr;
    }
    return t;
}

// Shift_JIS after ICU's IBM-943 mapping, except that the bytes 0x00-0x7F are
// ASCII as every host reads them (IBM's table moves a few controls around).
DbcsTable *buildSjis() {
    Converter c("Shift_JIS");
    if (!c.cnv) return nullptr;
    DbcsTable *t = new (std::nothrow) DbcsTable();
    if (!t) return nullptr;
    t->pairs = new (std::nothrow) uint16_t[128][256];
    t->fromUnicode = new (std::nothrow) uint16_t[65536];
    if (!t->pairs || !t->fromUnicode) {
        delete[] t->pairs;
        delete[] t->fromUnicode;
        delete t;
        return nullptr;
    }
    for (unsigned i = 0; i < 128; ++i) std::fill(t->pairs[i], t->pairs[i] + 256, kNoByte);
    std::fill(t->fromUnicode, t->fromUnicode + 65536, kNoByte);
    for (unsigned b = 0; b < 256; ++b) {
        t->lead[b] = 0;
        if (b < 0x80) {
            t->single[b] = b;
            continue;
        }
        uint8_t in[2] = {uint8_t(b), 0};
        uint32_t cp = c.toUnicode(in, 1);
        t->single[b] = cp >= 0x80 ? cp : kNoChar;
        if (cp != kNoChar) continue;
        for (unsigned trail = 0x40; trail < 0x100; ++trail) {
            in[1] = uint8_t(trail);
            uint32_t v = c.toUnicode(in, 2);
            if (v == kNoChar || v < 0x80) continue;
            t->pairs[b - 0x80][trail] = uint16_t(v);
            t->lead[b] = 1;
        }
    }
    for (unsigned b = 0; b < 0x80; ++b) t->fromUnicode[b] = uint16_t(b);
    auto learn = [&](uint32_t cp) {
        if (t->fromUnicode[cp] != kNoByte) return;
        uint8_t out[2];
        size_t n = c.fromUnicode(cp, out);
        // Keep only what reads back as the same character.
        if (n == 1 && out[0] >= 0x80 && t->single[out[0]] == cp) t->fromUnicode[cp] = out[0];
        else if (n == 2 && t->lead[out[0]] && t->pairs[out[0] - 0x80][out[1]] == cp)
            t->fromUnicode[cp] = uint16_t(out[0] << 8 | out[1]);
    };
    for (unsigned b = 0x80; b < 256; ++b) {
        if (t->single[b] != kNoChar) learn(t->single[b]);
        if (!t->lead[b]) continue;
        for (unsigned trail = 0x40; trail < 0x100; ++trail) {
            uint16_t v = t->pairs[b - 0x80][trail];
            if (v != kNoByte) learn(v);
        }
    }
    return t;
}

std::once_flag g1252Once, g037Once, gSjisOnce;
const SbcsTable *g1252 = nullptr;
const SbcsTable *g037 = nullptr;
const DbcsTable *gSjis = nullptr;

}  // namespace

const SbcsTable *windows1252Table() {
    std::call_once(g1252Once, [] { g1252 = buildSbcs("windows-1252", true); });
    return g1252;
}

const SbcsTable *ebcdic037Table() {
    std::call_once(g037Once, [] { g037 = buildSbcs("ibm-37", false); });
    return g037;
}

const DbcsTable *shiftJisTable() {
    std::call_once(gSjisOnce, [] { gSjis = buildSjis(); });
    return gSjis;
}

}  // namespace qzk::nls
