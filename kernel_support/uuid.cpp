// UUIDs as 36-character QZChar text: the first three groups are numbers in host
// byte order, the last eight bytes are written in order.
#include <qzks_uuid.h>

#include <cstring>

namespace {

const char kDigits[] = "0123456789ABCDEF";

// Where each of the 16 bytes' digits begin in the text, in the order of the
// groups as numbers (most significant first) or bytes.
struct Field {
    int position; // first digit
    int width;    // bytes
};
const Field kFields[] = {{0, 4}, {9, 2}, {14, 2}, {19, 1}, {21, 1}, {24, 1}, {26, 1},
                         {28, 1}, {30, 1}, {32, 1}, {34, 1}};

void putHex(QZChar *out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<QZChar>(kDigits[value & 0xF]);
        value >>= 4;
    }
}

int hexValue(QZChar c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    return -1;
}

} // namespace

extern "C" {

QZKS_EXPORT QZStatus qzUuidToStr(const uint8_t uuid[16], QZChar out[QZ_UUID_TEXT_LENGTH]) {
    if (!uuid || !out) return QZ_E_INVALID;
    uint32_t data1;
    uint16_t data2, data3;
    std::memcpy(&data1, uuid, 4);
    std::memcpy(&data2, uuid + 4, 2);
    std::memcpy(&data3, uuid + 6, 2);
    putHex(out, data1, 8);
    out[8] = U'-';
    putHex(out + 9, data2, 4);
    out[13] = U'-';
    putHex(out + 14, data3, 4);
    out[18] = U'-';
    putHex(out + 19, uuid[8], 2);
    putHex(out + 21, uuid[9], 2);
    out[23] = U'-';
    for (int i = 0; i < 6; ++i) putHex(out + 24 + 2 * i, uuid[10 + i], 2);
    return QZ_OK;
}

QZKS_EXPORT QZStatus qzStrToUuid(const QZChar text[QZ_UUID_TEXT_LENGTH], uint8_t uuid[16]) {
    if (!text || !uuid) return QZ_E_INVALID;
    // Parsed aside and stored only when the whole text is good: a rejected text
    // leaves the caller's UUID as it was.
    uint8_t parsed[16];
    int at = 0;
    for (const Field &f : kFields) {
        uint32_t value = 0;
        for (int i = 0; i < 2 * f.width; ++i) {
            int v = hexValue(text[f.position + i]);
            if (v < 0) return QZ_E_INVALID;
            value = value << 4 | static_cast<uint32_t>(v);
        }
        if (f.width == 4) {
            uint32_t v32 = value;
            std::memcpy(parsed + at, &v32, 4);
        } else if (f.width == 2) {
            uint16_t v16 = static_cast<uint16_t>(value);
            std::memcpy(parsed + at, &v16, 2);
        } else {
            parsed[at] = static_cast<uint8_t>(value);
        }
        at += f.width;
    }
    std::memcpy(uuid, parsed, sizeof parsed);
    return QZ_OK;
}

} // extern "C"
