/*
 * qzks_uuid.h - UUIDs as text.
 *
 * A UUID is 16 bytes read as u32 Data1, u16 Data2, u16 Data3 (host byte order)
 * and the bytes Data4[0..7]. Its text is exactly 36 QZChar without a
 * terminator: Data1 in 8 hexadecimal digits, "-", Data2 in 4, "-", Data3 in 4,
 * "-", Data4[0..1], "-", Data4[2..7] (2 digits a byte), upper case.
 */
#ifndef QZKS_UUID_H
#define QZKS_UUID_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#define QZ_UUID_TEXT_LENGTH 36

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the 36 characters and nothing after them. 0, or 0x803fc003 for a NULL argument. */
QZKS_EXPORT QZStatus qzUuidToStr(const uint8_t uuid[16], QZChar out[QZ_UUID_TEXT_LENGTH]);

/* Reads the 36-character form; digits of either case are accepted and the
 * characters at the separator positions are not examined. 0x803fc003 when a
 * digit is not hexadecimal (or for a NULL argument); uuid is then unchanged. */
QZKS_EXPORT QZStatus qzStrToUuid(const QZChar text[QZ_UUID_TEXT_LENGTH], uint8_t uuid[16]);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_UUID_H */
