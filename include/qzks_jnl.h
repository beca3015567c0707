/*
 * qzks_jnl.h - journals of the kernel support layer: collecting a journal's
 * lines into a buffer or a per-line callback.
 */
#ifndef QZKS_JNL_H
#define QZKS_JNL_H

#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Per-line callback of qzjnltobuf: text is QZChar text (length in QZChar) in
 * QZChar mode, else bytes in the target encoding (length in bytes). */
typedef QZStatus (*QZJnlLineCallback)(void *context, const void *text, int64_t length);

#define QZJNLTOBUF_QZCHAR 0x1u /* lines as QZChar text */
#define QZJNLTOBUF_UTF8   0x2u /* byte mode: UTF-8 rather than the session encoding */

/* Replays source's lines: into buffer (each line followed by a newline) while
 * they fit in *capacity (in bytes or QZChar; *capacity receives the amount
 * used), else to callback; without either the line is dropped. Answers 0, or
 * 1 when the source journal refuses the sink. */
__attribute__((visibility("default"))) int32_t qzjnltobuf(QZJnl *source, void *buffer, uint64_t *capacity,
                                                          QZJnlLineCallback callback, void *context,
                                                          uint32_t flags);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_JNL_H */
