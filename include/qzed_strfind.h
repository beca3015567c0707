/*
 * qzed_strfind.h - finding text in VX4 strings for generated code: the index
 * built-in.
 */
#ifndef QZED_STRFIND_H
#define QZED_STRFIND_H

#include <qzed_exec.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _VX4String;

/* index(s, f): the position (from 1, in characters) of the first place where
 * f without its trailing blanks stands in s, 0 when nowhere or when f is
 * blank; a null operand gives null (*ind -1, else 0). The search costs the
 * characters of both strings once. */
QZED_EXPORT int32_t qzed_vindex(QZEDS *env, struct _VX4String *s, struct _VX4String *f, int8_t *ind);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
