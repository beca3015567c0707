// Test hooks of the stand-in kernel. Only tests and benchmarks include this.
#pragma once
#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

// Boots a kernel directly (no boot kit) and destroys it.
QZHandle *qzmkTestBoot(void);
void qzmkTestDestroy(QZHandle *h);

// Live kernel objects of every kind, all kernels together.
uint64_t qzmkLiveObjects(void);

// PAUSE rounds a wait spins before it sleeps; the first call, the first wait
// of the process, fixes it from the CPUs the process may use.
int qzmkSpinLimit(void);

// Make the Nth kernel object create from now on fail (1 = the next one); 0 disarms.
void qzmkFailCreateAt(uint64_t n);
// Creates counted since the counter was last reset.
uint64_t qzmkCreateCount(void);
void qzmkResetCreateCount(void);

// Times the extension of that name was loaded and not yet released.
uint64_t qzmkExtensionLoadCount(QZHandle *h, const char *name);

// Extensions the loader answers as not found, names separated by ':'
// (e.g. "qzkivpy3:qzkivpy2"); NULL or "" loads everything again.
void qzmkRefuseExtensions(const char *names);

// The memory output of that name that file journals wrote (qzext_fileio.h), as
// UTF-8 into buf (NUL-terminated, cut to capacity); returns its full length,
// or SIZE_MAX when no output of that name exists.
size_t qzmkFileText(QZHandle *h, const char *name, char *buf, size_t capacity);

// In-memory appender: captures every record logged to the named logger and
// its descendants ("" or NULL: the root). Lines are "LEVEL logger - text".
void qzmkMemoryAppenderAttach(const char *loggerName);
// Copies the captured lines, joined by '\n', into buf; returns the full length.
size_t qzmkMemoryAppenderText(char *buf, size_t capacity);
void qzmkMemoryAppenderClear(void);
void qzmkMemoryAppenderDetach(void);

#ifdef __cplusplus
}
#endif
