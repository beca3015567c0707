/*
 * qzed_log.h - the run-time loggers of a VX4 environment, the piecewise line
 * formatter of generated code and the elapsed-time line.
 */
#ifndef QZED_LOG_H
#define QZED_LOG_H

#include <stdarg.h>

#include <qzed_exec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of the logger table; 0 is the facility's root logger. */
#define QZED_LOGGER_COUNT   37
#define QZED_LOGGER_ROOT    0
#define QZED_LOGGER_SQL     6
#define QZED_LOGGER_TIMING  7
#define QZED_LOGGER_PUT     9
#define QZED_LOGGER_ERRORS  10

/* Characters of the caller's line buffer for qzed_l4z_VA. */
#define QZED_LINE_CAPACITY  16384

/* The name of entry index (the root's is empty); NULL outside the table. */
QZED_EXPORT const char *qzed_LoggerName(int32_t index);
/* Fills a table of QZED_LOGGER_COUNT entries from the kernel's logger factory;
 * entries the facility cannot give stay NULL. */
QZED_EXPORT void qzed_InitLoggers(QZLogger **table);
/* Entry index of the environment's table; NULL without an environment, a
 * table, or for an index outside it. */
QZED_EXPORT QZLogger *qzed_getLogger(QZEDS *env, int32_t index);
QZED_EXPORT QZLogger *qzed_getRootLogger(QZEDS *env);
/* Appends the 8-bit format with its arguments (%d, %x, %S QZChar text, %s
 * 8-bit text) to the caller's line of QZED_LINE_CAPACITY characters at
 * position; every newline of the format logs the line so far at level.
 * Answers the position for the next call. */
QZED_EXPORT int32_t qzed_l4z_VA(QZEDS *env, QZLogger *logger, uint32_t level, QZChar *line, int32_t position,
                                const char *format, va_list *args);
/* Logs "texts:microseconds since start:now" to the timing logger; the
 * arguments are (const char *text, int32_t length) pairs ended by a NULL
 * text, a length of 0 meaning the text's own. */
QZED_EXPORT void qzed_logTimer(QZEDS *env, uint32_t level, ...);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_LOG_H */
