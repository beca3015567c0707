/*
 * qzed_strfn.h - the string functions of VX4 on descriptors: concatenation
 * (CAT, CATT, CATS, CATX and the operators), TRIM, LEFT, RIGHT, SUBSTR,
 * comparison, UPCASE and LOWCASE, each for NCHAR (QZEDSC_STRING) and CHAR
 * (QZEDSC_CHARSTRING, one letter more after the prefix).
 *
 * Results go into a target sized by the room rule of the descriptors and are
 * cut at its capacity without a message; operands are never changed, and an
 * operand may be the target itself.
 */
#ifndef QZED_STRFN_H
#define QZED_STRFN_H

#include <qzed_descr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* QZEDS stringManagers: a table of this many QZSMH pointers indexed by
 * encoding id, each made on first use. */
#define QZED_STRING_MANAGER_SLOTS 256

/* ---- concatenation: never null; a null operand counts as empty ---- */
/* a followed by b; a fixed target is not padded. */
QZED_EXPORT QZEDSC_STRING *qzed_strcat(QZEDSC_STRING *a, QZEDSC_STRING *b, QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cstrcat(QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b, QZEDSC_CHARSTRING *target);
/* a without blanks around it, then b left-aligned, then blanks up to the
 * length of both operands. */
QZED_EXPORT QZEDSC_STRING *qzed_strtrimcat(QZEDSC_STRING *a, QZEDSC_STRING *b, QZEDSC_STRING *target);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cstrtrimcat(QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b,
                                                QZEDSC_CHARSTRING *target);
/* a appended to the target: whole, without trailing blanks (catt1), without
 * blanks around it (cats1). A blank operand leaves catt1 and cats1's target
 * as it was, a null one too. */
QZED_EXPORT QZEDSC_STRING *qzed_cat1(QZEDSC_STRING *target, QZEDSC_STRING *a);
QZED_EXPORT QZEDSC_STRING *qzed_catt1(QZEDSC_STRING *target, QZEDSC_STRING *a);
QZED_EXPORT QZEDSC_STRING *qzed_cats1(QZEDSC_STRING *target, QZEDSC_STRING *a);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccat1(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccatt1(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccats1(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a);
/* first and count more operands (descriptor pointers), trimmed as above. */
QZED_EXPORT QZEDSC_STRING *qzed_cat(QZEDSC_STRING *target, uint32_t count, QZEDSC_STRING *first, ...);
QZED_EXPORT QZEDSC_STRING *qzed_catt(QZEDSC_STRING *target, uint32_t count, QZEDSC_STRING *first, ...);
QZED_EXPORT QZEDSC_STRING *qzed_cats(QZEDSC_STRING *target, uint32_t count, QZEDSC_STRING *first, ...);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccat(QZEDSC_CHARSTRING *target, uint32_t count, QZEDSC_CHARSTRING *first, ...);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccatt(QZEDSC_CHARSTRING *target, uint32_t count, QZEDSC_CHARSTRING *first, ...);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccats(QZEDSC_CHARSTRING *target, uint32_t count, QZEDSC_CHARSTRING *first, ...);
/* The non-blank operands without blanks around them, separator between. */
QZED_EXPORT QZEDSC_STRING *qzed_catx(QZEDSC_STRING *target, uint32_t count, QZEDSC_STRING *separator,
                                     QZEDSC_STRING *first, ...);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ccatx(QZEDSC_CHARSTRING *target, uint32_t count, QZEDSC_CHARSTRING *separator,
                                          QZEDSC_CHARSTRING *first, ...);

/* ---- trimming and justification; the operand may be the target ---- */
/* Without trailing blanks (NCHAR: every kernel space). */
QZED_EXPORT QZEDSC_STRING *qzed_trim(QZEDSC_STRING *target, QZEDSC_STRING *a);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_ctrim(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a);
/* Leading blanks moved to the end. */
QZED_EXPORT QZEDSC_STRING *qzed_left(QZEDSC_STRING *target, QZEDSC_STRING *a);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cleft(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a);
/* Trailing blanks moved to the front; null when the encoding cannot be justified. */
QZED_EXPORT QZEDSC_STRING *qzed_right(QZEDSC_STRING *target, QZEDSC_STRING *a);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cright(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *a);
/* The length of n bytes without trailing bytes c (n < 0: up to a NUL). */
QZED_EXPORT int32_t qzed_strip(char *p, int64_t n, uint32_t c);


/* ---- substrings: position and length as the language computes them (NaN:
 * missing, reported 0x817FF1A1 with the argument's place and a default
 * taken); outside the text: empty, or null for a null source. The source may
 * be the target. ---- */
QZED_EXPORT QZEDSC_STRING *qzed_substr3(QZEDSC_STRING *target, QZEDSC_STRING *source, double position, double length);
QZED_EXPORT QZEDSC_STRING *qzed_substr2(QZEDSC_STRING *target, QZEDSC_STRING *source, double position);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_csubstr3(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source, double position,
                                             double length);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_csubstr2(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source, double position);

/* ---- comparisons: *indicator 0xFF when an operand is null (result 1 for
 * the padded forms, 0 for the exact ones), 4 after a blank-padded
 * comparison, 8 after an exact one ---- */
QZED_EXPORT int32_t qzed_strcmp(QZEDSC_STRING *a, QZEDSC_STRING *b, uint8_t *indicator);
QZED_EXPORT int32_t qzed_cstrcmp(QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b, uint8_t *indicator);
QZED_EXPORT int64_t qzed_strcmpTrim(uint8_t *indicator, QZEDSC_STRING *a, QZEDSC_STRING *b);
QZED_EXPORT int64_t qzed_cstrcmpTrim(uint8_t *indicator, QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b);
QZED_EXPORT int64_t qzed_strcmpNoTrim(uint8_t *indicator, QZEDSC_STRING *a, QZEDSC_STRING *b);
QZED_EXPORT int64_t qzed_cstrcmpNoTrim(uint8_t *indicator, QZEDSC_CHARSTRING *a, QZEDSC_CHARSTRING *b);

/* ---- case: a conversion the kernel cannot make (no string manager for the
 * encoding, 0x817FF2C0; or its failure status) is reported and the target
 * made null ---- */
QZED_EXPORT QZEDSC_STRING *qzed_upcase(QZEDSC_STRING *target, QZEDSC_STRING *source);
QZED_EXPORT QZEDSC_STRING *qzed_lowcase(QZEDSC_STRING *target, QZEDSC_STRING *source);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_cupcase(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source);
QZED_EXPORT QZEDSC_CHARSTRING *qzed_clowcase(QZEDSC_CHARSTRING *target, QZEDSC_CHARSTRING *source);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_STRFN_H */
