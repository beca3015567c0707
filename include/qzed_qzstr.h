/*
 * qzed_qzstr.h - run-time routines that build kernel strings (QZString) in
 * chains: SQL texts, type texts, table names and native-method signatures.
 *
 * Every routine takes the string first and answers it, or NULL after
 * destroying it when the string service failed; a NULL string passes through
 * untouched, so a chain needs one NULL test at its end. Texts are QZChar
 * unless an encoding id is given; a negative length means "up to the 0".
 */
#ifndef QZED_QZSTR_H
#define QZED_QZSTR_H

#include <qzed_exec.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

QZED_EXPORT QZString *qzed_qzceicatTextL(QZString *s, int32_t cei, const void *text, int32_t length);
QZED_EXPORT QZString *qzed_qzstrcatTextL(QZString *s, const QZChar *text, int32_t length);
QZED_EXPORT QZString *qzed_qzstrcatText(QZString *s, const QZChar *text);
QZED_EXPORT QZString *qzed_qzstrcat(QZString *s, const QZString *other);
/* Pairs (const QZChar *text, int length) ending with a NULL text. */
QZED_EXPORT QZString *qzed_qzstrcatTextLVA(QZString *s, ...);
/* QZString pointers ending with NULL. */
QZED_EXPORT QZString *qzed_qzstrcatVA(QZString *s, ...);
QZED_EXPORT QZString *qzed_qzstrcatInt(QZString *s, int32_t value);
/* Appends with every ' doubled (an SQL literal's body). */
QZED_EXPORT QZString *qzed_qzstrqcatTextL(QZString *s, const QZChar *text, int32_t length);
QZED_EXPORT QZString *qzed_qzstrqcatText(QZString *s, const QZChar *text);
QZED_EXPORT QZString *qzed_qzstrqcat(QZString *s, const QZString *other);
/* Appends with every " doubled (a quoted SQL identifier's body). */
QZED_EXPORT QZString *qzed_qzstrqqcatTextL(QZString *s, const QZChar *text, int32_t length);
QZED_EXPORT QZString *qzed_qzstrqqcatText(QZString *s, const QZChar *text);
QZED_EXPORT QZString *qzed_qzstrqqcat(QZString *s, const QZString *other);
/* Replace the content; an empty or NULL text keeps the old one. */
QZED_EXPORT QZString *qzed_qzstrcpyTextL(QZString *s, const QZChar *text, int32_t length);
QZED_EXPORT QZString *qzed_qzstrcpyText(QZString *s, const QZChar *text);
QZED_EXPORT QZString *qzed_qzstrcpy(QZString *s, const QZString *other);

/* New strings from the environment's string factory (env->stringFactory, the
 * loaded "qzstring" record); pool NULL uses the factory's own. */
QZED_EXPORT QZString *qzed_qzstrdupTextL(QZEDS *env, QZPool *pool, const QZChar *text, int32_t length);
QZED_EXPORT QZString *qzed_qzstrdupText(QZEDS *env, QZPool *pool, const QZChar *text);
QZED_EXPORT QZString *qzed_qzstrdup(QZEDS *env, QZPool *pool, const QZString *other);
QZED_EXPORT QZString *qzed_qzstrNew(QZEDS *env, QZPool *pool);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_QZSTR_H */
