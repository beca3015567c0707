// Code-page tables of the legacy encodings (built on first use, kept for the
// process); NULL when the platform's conversion data lacks the code page.
#pragma once
#include <algorithm>

#include "nls_codec.h"

namespace qzk::nls {

const SbcsTable *windows1252Table();
const SbcsTable *ebcdic037Table();
const DbcsTable *shiftJisTable();

}  // namespace qzk::nls
