// The encodings the NLS service supports and their kernel-owned property records.
#include <cstdlib>
#include <cstring>

#include "nls_codec.h"

namespace qzk::nls {
namespace {

constexpr uint32_t kMB = QZ_ENC_MULTIBYTE;
constexpr uint32_t kAscii = QZ_ENC_ASCII_COMPATIBLE;

// props: id, unit kind, flags, blank (as stored: the code unit value), 0, max bytes.
const Encoding kUtf8 = {{QZ_CEI_UTF8, 1, kMB | kAscii, 0x20, 0, 4, {}}, Form::Utf8, 1, 0x1A};
const Encoding kQZChar = {{QZ_CEI_QZCHAR, 3, kMB, 0x20, 0, 4, {}}, Form::QZChar, 4, 0x1A};
const Encoding kLatin1 = {{QZ_CEI_LATIN1, 1, kAscii, 0x20, 0, 1, {}}, Form::Latin1, 1, 0x1A};

}  // namespace

bool resolveCodec(int32_t cei, Codec *out) {
    Codec c;
    switch (cei) {
    case QZ_CEI_UTF8: c.enc = &kUtf8; break;
    case QZ_CEI_QZCHAR: c.enc = &kQZChar; break;
    case QZ_CEI_LATIN1: c.enc = &kLatin1; break;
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
