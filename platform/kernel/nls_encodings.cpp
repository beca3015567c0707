// The encodings the NLS service supports and their kernel-owned property records.
// The blank is stored as the encoding's code unit value.
#include <cstdlib>
#include <cstring>

#include "nls_tables.h"

namespace qzk::nls {
namespace {

constexpr uint32_t kMB = QZ_ENC_MULTIBYTE;
constexpr uint32_t kAscii = QZ_ENC_ASCII_COMPATIBLE;

// props: id, unit kind, flags, blank (as stored: the code unit value), 0, max bytes.
// Binary pads with zero bytes, as binary values do. Shift_JIS does not claim
// ASCII compatibility: its trail bytes reuse the ASCII range, so a byte below
// 0x80 is not always a character of its own.
const Encoding kBinary = {{QZ_CEI_BINARY, 1, 0, 0x00, 0, 1, {}}, Form::Binary, 1, 0x1A};
const Encoding kUtf8 = {{QZ_CEI_UTF8, 1, kMB | kAscii, 0x20, 0, 4, {}}, Form::Utf8, 1, 0x1A};
const Encoding kUtf16BE = {{QZ_CEI_UTF16BE, 2, kMB, 0x20, 0, 4, {}}, Form::Utf16BE, 2, 0x1A};
const Encoding kUtf16LE = {{QZ_CEI_UTF16LE, 2, kMB, 0x20, 0, 4, {}}, Form::Utf16LE, 2, 0x1A};
const Encoding kUtf32BE = {{QZ_CEI_UTF32BE, 3, kMB, 0x20, 0, 4, {}}, Form::Utf32BE, 4, 0x1A};
const Encoding kQZChar = {{QZ_CEI_QZCHAR, 3, kMB, 0x20, 0, 4, {}}, Form::QZChar, 4, 0x1A};
const Encoding kAsciiEnc = {{QZ_CEI_ASCII, 1, kAscii, 0x20, 0, 1, {}}, Form::Ascii, 1, 0x1A};
const Encoding kCp1252 = {{QZ_CEI_CP1252, 1, kAscii, 0x20, 0, 1, {}}, Form::Sbcs, 1, 0x1A};
const Encoding kLatin1 = {{QZ_CEI_LATIN1, 1, kAscii, 0x20, 0, 1, {}}, Form::Latin1, 1, 0x1A};
const Encoding kEbcdic37 = {{QZ_CEI_EBCDIC37, 1, 0, 0x40, 0, 1, {}}, Form::Sbcs, 1, 0x3F};
const Encoding kSjis = {{QZ_CEI_SJIS, 1, kMB, 0x20, 0, 2, {}}, Form::Sjis, 1, 0x1A};

}  // namespace

bool resolveCodec(int32_t cei, Codec *out) {
    Codec c;
    switch (cei) {
    case QZ_CEI_BINARY: c.enc = &kBinary; break;
    case QZ_CEI_UTF8: c.enc = &kUtf8; break;
    case QZ_CEI_UTF16BE: c.enc = &kUtf16BE; break;
    case QZ_CEI_UTF16LE: c.enc = &kUtf16LE; break;
    case QZ_CEI_UTF32BE: c.enc = &kUtf32BE; break;
    case QZ_CEI_QZCHAR: c.enc = &kQZChar; break;
    case QZ_CEI_ASCII: c.enc = &kAsciiEnc; break;
    case QZ_CEI_LATIN1: c.enc = &kLatin1; break;
    case QZ_CEI_CP1252:
        c.enc = &kCp1252;
        c.sbcs = windows1252Table();
        if (!c.sbcs) return false;
        break;
    case QZ_CEI_EBCDIC37:
        c.enc = &kEbcdic37;
        c.sbcs = ebcdic037Table();
        if (!c.sbcs) return false;
        break;
    case QZ_CEI_SJIS:
        c.enc = &kSjis;
        c.dbcs = shiftJisTable();
        if (!c.dbcs) return false;
        break;
    default: return false;
    }
    *out = c;
    return true;
}

int32_t defaultSessionEncoding() {
    // A modern host speaks UTF-8 unless told otherwise.
    const char *v = std::getenv("QZNLS_SESSION_CEI");
    if (v && *v) {
        char *end = nullptr;
        long id = std::strtol(v, &end, 10);
        Codec c;
        if (end && !*end && id >= 0 && id <= 0x7fffffff && resolveCodec(int32_t(id), &c)) return int32_t(id);
    }
    return QZ_CEI_UTF8;
}

}  // namespace qzk::nls
