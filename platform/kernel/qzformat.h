// The kernel's QZChar printf engine and the status texts built on it.
#pragma once
#include "kernel_internal.h"

#include <string>

namespace qzk {

// Result of one formatting pass: characters stored (terminator not counted)
// and whether the text had to be cut to fit.
struct FormatResult {
    size_t written;
    bool cut;
};

// Formats into out (capacity in QZChar, one kept for the terminator). A
// capacity of 0 stores nothing. The caller's list is not consumed.
FormatResult formatInto(QZChar *out, size_t capacity, const QZChar *format, int64_t formatLength, va_list args);
// The status text of a code with its arguments; unknown codes give "status 0x%08X".
FormatResult statusInto(QZChar *out, size_t capacity, uint32_t status, va_list args);
// formatInto with the arguments given here.
FormatResult formatL(QZChar *out, size_t capacity, const QZChar *format, ...);

// Appends QZChar text as UTF-8; code points that UTF-8 cannot carry become U+FFFD.
void appendUtf8(std::string &out, const QZChar *text, size_t length);
// Decodes UTF-8 bytes to QZChar; malformed bytes are taken one by one as Latin-1.
std::u32string fromUtf8(const char *bytes, size_t length);

}  // namespace qzk
