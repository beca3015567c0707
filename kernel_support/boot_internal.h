// Shared by the boot kit's files only.
#pragma once
#include <qzks_boot.h>

#include <cstdio>
#include <cstdlib>

#define BK_HIDDEN __attribute__((visibility("hidden")))

namespace bk {

// What record fields point at when they are not set: never freed.
BK_HIDDEN extern char emptyText[1];

// A malloc copy of s, or NULL when memory is short.
BK_HIDDEN char *copyText(const char *s);
// emptyText for NULL, else a malloc copy (NULL when memory is short).
BK_HIDDEN char *copyOrEmpty(const char *s);
// Frees a record field unless it is emptyText.
BK_HIDDEN void freeField(char *field);

// QZDEFV turns on the "NOTE:" lines on standard output.
inline bool notesOn() { return std::getenv("QZDEFV") != nullptr; }

}  // namespace bk
