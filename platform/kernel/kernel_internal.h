// Internal contract between the parts of the stand-in kernel (qzmk.so).
// core.cpp builds the handle and calls the other parts through these functions.
#pragma once
#include <qzkernel.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define QZK_EXPORT __attribute__((visibility("default")))

namespace qzk {

// Kinds of kernel objects, counted while they live (tests read the totals).
enum ObjectKind {
    kPool, kLock, kEvent, kThread, kJournal, kAttn, kTranscoder, kLogger, kExtension, kLocale,
    kStringManager, kHandle, kObjectKinds
};
void objectCreated(ObjectKind kind);
void objectDestroyed(ObjectKind kind);

// Failure injection for tests: true when this create must fail (see qzmk_test.h).
bool injectCreateFailure();

// ---- messages (catalogue.cpp, qzformat.cpp) ----
// The catalogue format of a status code, NUL-terminated; NULL when unknown.
const QZChar *catalogueFormat(uint32_t code);
// Formats into out (capacity in QZChar, room for a terminator kept); returns
// the characters written. Integer conversions read a 64-bit slot and narrow by
// their length modifier.
size_t formatV(QZChar *out, size_t capacity, const QZChar *format, int64_t formatLength, va_list args);
// The text of a status with its arguments; an unknown code gives "status 0x%08X".
size_t statusTextV(QZChar *out, size_t capacity, uint32_t status, va_list args);

// ---- logging facility (logging.cpp) ----
QZLoggerFactory *loggingCreate(QZHandle *h);
void loggingDestroy(QZLoggerFactory *f);
// Writes one line to the named logger (used by journals routed to a logger).
void loggingWrite(QZLoggerFactory *f, QZLogger *logger, uint32_t level, const QZChar *text, size_t length);

// ---- journals (journal.cpp) ----
QZJnl *journalCreate(QZHandle *h, const QZJnlParms *parms, uint64_t flags, const QZChar *name);

// ---- national-language services (nls*.cpp) ----
QZNls *nlsCreate(QZHandle *h);
void nlsDestroy(QZNls *n);

// ---- message-text services of the handle (messages.cpp) ----
void *msgCaptureV(QZHandle *h, void *a, int64_t code, va_list args);
QZStatus msgFormatBuffV(QZHandle *h, QZMsgContext *ctx, const QZChar *format, int64_t formatLength,
                        QZChar *out, int64_t capacity, uint64_t *lengthOut, uint64_t reserved, va_list args);
void *msgRender(QZHandle *h, QZMsgContext *ctx, void *a, void *b);
void *msgRenderFmtV(QZHandle *h, QZMsgContext *ctx, void *a, void *b, void *d, va_list args);
QZStatus msgStatusBuffV(QZHandle *h, QZMsgContext *ctx, int64_t status, void *a, void *b, void *d,
                        va_list args);

// Length of a NUL-terminated QZChar text.
inline size_t qzlen(const QZChar *s) {
    size_t n = 0;
    if (s) while (s[n]) ++n;
    return n;
}

}  // namespace qzk
