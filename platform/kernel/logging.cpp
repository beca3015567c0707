// Placeholder until the logging facility lands.
#include "kernel_internal.h"
namespace qzk {
QZLoggerFactory *loggingCreate(QZHandle *) { return nullptr; }
void loggingDestroy(QZLoggerFactory *) {}
void loggingWrite(QZLoggerFactory *, QZLogger *, uint32_t, const QZChar *, size_t) {}
}  // namespace qzk
extern "C" {
QZK_EXPORT void qzmkMemoryAppenderAttach(const char *) {}
QZK_EXPORT size_t qzmkMemoryAppenderText(char *, size_t) { return 0; }
QZK_EXPORT void qzmkMemoryAppenderClear(void) {}
QZK_EXPORT void qzmkMemoryAppenderDetach(void) {}
}
