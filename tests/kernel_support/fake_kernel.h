/* What the fake kernel library (fake_qzmk.c) records of its boot; its handle
 * begins with QZHandle so tests read the record through the handle. */
#ifndef FAKE_KERNEL_H
#define FAKE_KERNEL_H

#include <qzkernel.h>

#define FAKE_TEXT 1200

typedef struct FakeKernel {
    QZHandle handle;
    uint64_t argc;
    int64_t optionCount;
    char option0[64];
    uint64_t errorCapacity;
    int entryMatches; /* the context's entry is this library's qzBoot6 */
    void *library;
    uint8_t nameKind;
    char name[256];
    int hadProgramName;
    char programName[FAKE_TEXT];
    char installPath[FAKE_TEXT];
    char qzPath[FAKE_TEXT];
    char cmdlineQzPath[FAKE_TEXT];
    char preQzPath[FAKE_TEXT];
    char postQzPath[FAKE_TEXT];
    char defaultOptions[FAKE_TEXT];
    char rootValue[FAKE_TEXT];
    char alternateRoot[FAKE_TEXT];
    uint32_t flags[3];
} FakeKernel;

#endif
