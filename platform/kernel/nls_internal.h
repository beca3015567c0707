// What the parts of the NLS service share: the Unicode answers, the cached
// locale, string managers and the number reader that both locales and string
// managers use.
#pragma once
#include <qzkernel.h>

#include <cstddef>
#include <cstdint>

#include "nls_codec.h"

namespace qzk::nls {

// ---- nls_locale.cpp ----
// The "en_US" locale: one static object for the process.
QZLocale *enUsLocale();
// The locale of a name ("en_US", "C", "POSIX", "en_US.UTF-8" ...), NULL for
// any other; a negative length reads a NUL-terminated name.
QZLocale *localeByName(const char *name, int64_t length);

// ---- nls_sm.cpp ----
QZStatus smCreate(QZNls *n, int32_t cei, uint64_t reserved, QZSMH **out);

}  // namespace qzk::nls
