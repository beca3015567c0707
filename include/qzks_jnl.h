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

/* ---- virtual journals ------------------------------------------------------
 * A journal whose operations go to a backing journal and/or to its owner's
 * callbacks. Every callback gets the callback block itself first, so an owner
 * may put the block at the head of its own context; any entry may be NULL. */
typedef struct VJnlCallbacks VJnlCallbacks;
struct VJnlCallbacks {
    /* The backing journal now in use, or NULL for none. Non-zero refuses it. */
    QZStatus (*registerJnl)(VJnlCallbacks *cb, QZJnl *journal);
    QZStatus (*flush)(VJnlCallbacks *cb);
    QZStatus (*messageToJnl)(VJnlCallbacks *cb, uint32_t severity, const QZChar *format, int64_t formatLength,
                             va_list args);
    QZStatus (*statusToJnl)(VJnlCallbacks *cb, uint32_t severity, int32_t status, va_list args);
    QZStatus (*concat)(VJnlCallbacks *cb, QZJnl *other, uint8_t flag);
    uint8_t (*hasData)(VJnlCallbacks *cb);
    /* The journal's Config arguments without the word it does not forward. */
    QZStatus (*config)(VJnlCallbacks *cb, uint32_t code, uint64_t value, void *object, uint32_t a, uint32_t b,
                       uint8_t c, uint64_t d);
};

#define VJNL_NO_BACKING   0x2u /* never a backing journal: only the callbacks */
#define VJNL_LAZY_BACKING 0x4u /* the backing journal is made on first use */

typedef struct VJnlConfig {
    QZJnlParms jnlparms;      /* makes the backing journal; attribute bit 0: no lock */
    VJnlCallbacks *callbacks; /* required; not copied, must outlive the journal */
    QZPool *pool;             /* NULL: the journal makes a pool of its own */
    uint32_t flags;           /* VJNL_NO_BACKING, VJNL_LAZY_BACKING */
} VJnlConfig;

/* Makes a virtual journal, or NULL. Failures are written to errorJournal
 * (when given) at severity 4: 0x803fc004 when none of the callbacks flush,
 * messageToJnl, statusToJnl, concat, hasData and config is given, 0x803fc002
 * when the backing journal cannot be made. A journal registered through its
 * RegisterJnlP slot stays the caller's; one it made itself it destroys. */
__attribute__((visibility("default"))) QZJnl *vjnl_Create(QZHandle *handle, const VJnlConfig *config,
                                                           QZJnl *errorJournal, uint64_t name);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_JNL_H */
