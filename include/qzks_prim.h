/*
 * qzks_prim.h - memory and string primitives and missing values.
 *
 * Lengths accept NULL, comparisons give exactly -1, 0 or 1, and copies take
 * the source first. A missing floating-point value is a NaN; any NaN tests as
 * missing.
 */
#ifndef QZKS_PRIM_H
#define QZKS_PRIM_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The 28 missing values: word k (1..28) is 0xFFFF000000000000 | (0x100 - k) << 40;
 * word 0 names no kind. */
#define SK_MISS_KINDS 28
QZKS_EXPORT extern const uint64_t skmissv_struct[SK_MISS_KINDS + 1];
#define SK_MISS_UNDERSCORE 1 /* ._ */
#define SK_MISS_STANDARD   2 /* .  */
#define SK_MISS_A          3 /* .A; .Z is 28 */

QZKS_EXPORT QZStatus skUnsup(void);
QZKS_EXPORT uint64_t skStrLen(const char *s);
QZKS_EXPORT uint64_t skStrTLen(const QZChar *s);
QZKS_EXPORT void skStrCpy(const char *source, char *destination);
QZKS_EXPORT void skStrTCpy(const QZChar *source, QZChar *destination);
QZKS_EXPORT void skStrUp(char *s, int64_t n);
QZKS_EXPORT void skStrLow(char *s, int64_t n);
QZKS_EXPORT int32_t skMemNot(uint8_t c, const uint8_t *p, uint64_t n);
QZKS_EXPORT int32_t skMemTNot(uint32_t c, const QZChar *p, uint64_t n);
QZKS_EXPORT void skMemSet(void *p, uint32_t c, int64_t n);
QZKS_EXPORT void skMemTSet(void *p, uint32_t c, int64_t n);
QZKS_EXPORT int32_t skMemCmp(const uint8_t *a, const uint8_t *b, uint64_t n);
QZKS_EXPORT int32_t skWMemCmp(const uint32_t *a, const uint32_t *b, uint64_t n);
QZKS_EXPORT void skMemCpy(const void *source, void *destination, int64_t n);
QZKS_EXPORT void skMemSCpy(const void *source, void *destination, uint64_t n);
/* n bytes from the pool (not zero-filled) holding a copy; the caller frees it to that pool. */
QZKS_EXPORT void *skMemDup(const void *source, uint64_t n, QZPool *pool);
QZKS_EXPORT int64_t skMemScan(const uint8_t *p, uint64_t n, uint8_t c);
QZKS_EXPORT int64_t skMemNScan(const uint8_t *p, uint64_t n, uint8_t c);
QZKS_EXPORT int64_t skMemTNScan(const QZChar *p, int64_t n, uint32_t c);
QZKS_EXPORT int32_t skMissArray(const double *a, uint64_t n);
QZKS_EXPORT double skMissVal(int ch);

/* The assertion routine that generated C modules bind by name. */
QZKS_EXPORT int skassert(const char *expr, const char *file, const char *line, int abort);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_PRIM_H */
