/*
 * qzks_text.h - QZChar text helpers and number conversions.
 *
 * A text is a pointer and a length in characters; positions are 0-based and
 * -1 means not found. Fixed fields are filled on the right with U+0020.
 */
#ifndef QZKS_TEXT_H
#define QZKS_TEXT_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QZZS_NO_SEPARATOR 0xFFFFu

/* Joins count pieces, each a (const QZChar *text, int64_t length) pair, into
 * destination, separator (unless QZZS_NO_SEPARATOR) between them. capacity
 * >= 0: the whole field is filled, the rest with blanks; capacity ~k: k
 * characters and a 0 after them (the buffer holds k + 1). A negative piece
 * length counts as 0. Answers the characters written, separators included,
 * fill and terminator excluded. */
QZKS_EXPORT int64_t qzzscat(QZChar *destination, int64_t capacity, uint32_t separator, int64_t count, ...);
QZKS_EXPORT int64_t qzzsndx(const QZChar *text, int64_t length, const QZChar *pattern, int64_t patternLength);
QZKS_EXPORT int64_t qzzsnot(const QZChar *text, int64_t length, uint32_t ch);
QZKS_EXPORT int64_t qzzspos(const QZChar *text, int64_t length, uint32_t ch);
/* Length without trailing U+0020. */
QZKS_EXPORT uint64_t qzzstrp(const QZChar *text, uint64_t length);
/* Length without trailing blanks: mode 0 U+0020 only; mode 2 the Unicode
 * space separators too (U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
 * U+202F, U+205F, U+3000); any other mode every character qznlsisspace takes. */
QZKS_EXPORT uint64_t qzzsStripBlanks(const QZChar *text, uint64_t length, uint32_t mode);
/* Justifies the text in place within its field: how 'L', 'R' or 'C' (either
 * case), anything else leaves it. Outputs, when given: the trimmed length and
 * where the text now starts. */
QZKS_EXPORT void qzzsjls(QZChar *text, int32_t length, uint8_t how, uint64_t *trimmedLength, uint64_t *start);
/* 1 when equal (same length, same characters), else 0. */
QZKS_EXPORT int32_t qzzsCompare(const QZChar *a, uint64_t lengthA, const QZChar *b, uint64_t lengthB);
/* The same after lower-casing both (inputs unchanged); never allocates. */
QZKS_EXPORT int32_t qzzsCompareNorm(const QZChar *a, uint64_t lengthA, const QZChar *b, uint64_t lengthB);

/* Number conversions through the kernel's "en_US" locale: 0x803fc32b without
 * a national-language service, else the locale's status. The formatters set
 * *lengthOut (when given) to the characters written; the text is not
 * terminated. */
QZKS_EXPORT QZStatus qzzi2s(int32_t value, QZChar *out, int64_t capacity, uint64_t *lengthOut);
QZKS_EXPORT QZStatus qzzi2h(uint32_t value, QZChar *out, int64_t capacity, uint64_t *lengthOut);
QZKS_EXPORT QZStatus qzzl2s(int64_t value, QZChar *out, int64_t capacity, uint64_t *lengthOut);
QZKS_EXPORT QZStatus qzzd2s(int32_t precision, QZChar *out, int64_t capacity, uint64_t *lengthOut, double value);
/* selector non-zero: decimal; 0: hexadecimal. endOut receives the characters read. */
QZKS_EXPORT QZStatus qzzs2i(const QZChar *text, int64_t length, int32_t selector, int64_t *endOut,
                            int32_t *valueOut);
QZKS_EXPORT QZStatus qzzh2i(const QZChar *text, int64_t length, int64_t *endOut, uint32_t *valueOut);
/* selector non-zero: decimal; 0: hexadecimal (64 bits). */
QZKS_EXPORT QZStatus qzzs2l(const QZChar *text, int64_t length, int32_t selector, int64_t *endOut,
                            int64_t *valueOut);
QZKS_EXPORT QZStatus qzzs2d(const QZChar *text, int64_t length, int64_t *endOut, double *valueOut);

/* The conversions keep the locale they looked up; the boot kit calls this
 * whenever a kernel comes or goes, so none is used past its kernel. */
QZKS_EXPORT void qzzsLocaleCacheReset(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_TEXT_H */
