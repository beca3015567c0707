/*
 * qzed_trace.h - dumps of compiler structures as trace lines, the statement
 * timing trace that generated code keeps, and thin access to the kernel.
 */
#ifndef QZED_TRACE_H
#define QZED_TRACE_H

#include <qzed_exec.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- dumps: lines at level 2 (trace) of the given logger, when enabled ---- */
QZED_EXPORT void qzed_emitStructStart(QZLogger *logger, const char *type, int32_t size, const void *address);
QZED_EXPORT void qzed_emitLocn(QZLogger *logger, const char *file, int32_t line);
/* value: NUL-terminated QZChar text (NULL: empty); a NULL name is empty. */
QZED_EXPORT void qzed_emitAttr(QZLogger *logger, const char *name, const QZChar *value);
/* The value in double quotes, at most 4096 characters of it. */
QZED_EXPORT void qzed_emitAttrQZChar(QZLogger *logger, const char *name, const QZChar *text);
QZED_EXPORT void qzed_emitAttrInt(QZLogger *logger, const char *name, int32_t value);
QZED_EXPORT void qzed_emitStructEnd(QZLogger *logger);
QZED_EXPORT void qzed_emitQZEDSC_NAME(QZLogger *logger, const QZEDSC_NAME *name, const char *file, int32_t line);
/* "\"text\"" into buffer (capacity in QZChar, NUL-terminated, cut to fit). */
QZED_EXPORT QZChar *bufferizeQZChar(QZChar *buffer, int64_t capacity, const QZChar *text);
/* The value in decimal into buffer. */
QZED_EXPORT QZChar *bufferizeInt(QZChar *buffer, int64_t capacity, int32_t value);

/* ---- statement timing trace ---- */
#define QZED_TRACE_NO_TOTAL 0x1u /* flags: listed but left out of the total */

/* One traced statement, kept by generated code; records are linked newest first. */
typedef struct QZEDTraceRecord {
    uint64_t flags;                 /* QZED_TRACE_* */
    struct QZEDTraceRecord *next;   /* the record made before this one */
    QZString *source;               /* the statement's source text (NULL: none) */
    int32_t count;                  /* times the statement ran */
    uint32_t startHour;
    uint32_t startMinute;
    uint32_t reserved;
    double startSecond;
    double seconds;                 /* elapsed time, accumulated */
} QZEDTraceRecord;

/* The trace file's output name (in kernel memory: see qzext_fileio.h). */
#define QZED_TRACE_OUTPUT "vx_trace"

QZED_EXPORT void qzed_btrace(void *any, QZEDTraceRecord *record);
QZED_EXPORT void qzed_etrace(void *any, QZEDTraceRecord *record);
/* Writes the table, oldest record first, to the trace file; the caller's list
 * is left as it was. 0 when written, 1 when the file could not be made or a
 * write failed (the first also reports 0x803fc002). */
QZED_EXPORT int32_t qzed_ptrace(QZEDS *env, QZEDTraceRecord *newest);

/* ---- kernel access ---- */
QZED_EXPORT QZHandle *qzed_qzGetHandle(void);
QZED_EXPORT uint64_t qzed_qzAtomicGet(uint64_t *word);
/* The extension's "vx4api" entry called with (extension, argument), or the
 * extension itself without that entry; NULL when it cannot be loaded. */
QZED_EXPORT void *qzed_qzExtensionLoad(void *any, const char *name, int32_t nameLength, void *argument);
/* Calls the object's release operation (its third word) with the object. */
QZED_EXPORT void qzed_qzsDestroy(void *object);

/* The compiler extension's API table, as far as instances are made from it. */
typedef struct QZEDVX4Api {
    void *(*qzedsExtCreate)(struct QZEDVX4Api *api, uint64_t *block, uint64_t word11, uint64_t word10,
                            uint64_t word12);
} QZEDVX4Api;
QZED_EXPORT void *qzed_qzedsExtCreate(QZEDVX4Api *api, uint64_t *parameters);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(QZEDTraceRecord) == 56, "trace record");

#endif /* QZED_TRACE_H */
