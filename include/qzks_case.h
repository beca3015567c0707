/*
 * qzks_case.h - case mapping and character classes of QZChar text.
 *
 * Without the kernel's NLS service everything works from built-in tables made
 * from the Unicode character data. With the service, code points from U+0080 up
 * are case-mapped and classified by the service, and those below stay with the
 * built-in ASCII data. Comparisons ignoring case, qzzstmin/qzzstmax and
 * qznlsisspace always use the built-in tables.
 */
#ifndef QZKS_CASE_H
#define QZKS_CASE_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- case tables -----------------------------------------------------------
 * skz_metatable has one entry per block of 128 code points of U+0000-U+FFFF:
 * negative when the block has no case pairs, else the offset of its 128 deltas
 * in skz_downshift / skz_upshift. A delta of -128 means that the exception list
 * (skz_downaux / skz_upaux: u32 pairs from, to, sorted by from, ended by a from
 * of 0) decides. Code points from U+10000 up are never changed by the tables. */
#define QZ_CASE_EXCEPTION (-128)
QZKS_EXPORT extern const int16_t skz_metatable[512];
QZKS_EXPORT extern const int8_t skz_downshift[];
QZKS_EXPORT extern const int8_t skz_upshift[];
QZKS_EXPORT extern const uint32_t skz_downaux[];
QZKS_EXPORT extern const uint32_t skz_upaux[];

/* ---- text ---------------------------------------------------------------------- */
QZKS_EXPORT void qzzstlo(QZChar *s, uint64_t n); /* lower-case in place */
QZKS_EXPORT void qzzstup(QZChar *s, uint64_t n); /* upper-case in place */
/* Every character becomes the lowest- / highest-numbered of its case forms. */
QZKS_EXPORT void qzzstmin(QZChar *s, uint64_t n);
QZKS_EXPORT void qzzstmax(QZChar *s, uint64_t n);
/* 1 when the texts have the same length and are equal ignoring case, else 0. */
QZKS_EXPORT int32_t qzzseqn(const QZChar *a, uint64_t na, const QZChar *b, uint64_t nb);
/* 0 identical (trailing blanks aside), -1/1 equal ignoring case (ordered by the
 * first differing character), -2/2 different. */
QZKS_EXPORT int32_t qzzsncmp(const QZChar *a, int64_t na, const QZChar *b, int64_t nb);

/* ---- character classes: 1 or 0 --------------------------------------------------- */
QZKS_EXPORT int32_t qznlsisdigit(uint32_t c);
QZKS_EXPORT int32_t qznlsislower(uint32_t c);
QZKS_EXPORT int32_t qznlsisupper(uint32_t c);
QZKS_EXPORT int32_t qznlsisalpha(uint32_t c);
QZKS_EXPORT int32_t qznlsisspace(uint32_t c);
QZKS_EXPORT int32_t qznlsisalnum(uint32_t c);
QZKS_EXPORT int32_t qznlsisprint(uint32_t c);
QZKS_EXPORT int32_t qznlsisxdigit(uint32_t c);
QZKS_EXPORT int32_t qznlsispunct(uint32_t c);
QZKS_EXPORT int32_t qznlsisgraph(uint32_t c);
QZKS_EXPORT int32_t qznlsiscntrl(uint32_t c);

/* The NLS service's class bit sets of the tests. */
#define QZ_CLASS_DIGIT   0x40u
#define QZ_CLASS_LOWER   0x2u
#define QZ_CLASS_UPPER   0x1u
#define QZ_CLASS_ALPHA   0x60007u
#define QZ_CLASS_ALNUM   0x60047u
#define QZ_CLASS_PRINT   0x3ffe0fffu
#define QZ_CLASS_XDIGIT  0x40u
#define QZ_CLASS_PUNCT   0x3f80000u
#define QZ_CLASS_GRAPH   0xfffe81ffu
#define QZ_CLASS_CONTROL 0x3c00u

/* The smaller of two integers. */
QZKS_EXPORT int32_t min(int32_t a, int32_t b);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_CASE_H */
