// Readers shared between the serialisation buffer and the argument lists.
#pragma once

#include <sf_buf.h>

namespace sfbuf {

// Date-kind arrays (shift: date-times and dates travel counted from 1970)
// and string arrays, every block from the pool given.
void getDtArrayToPool(SFBuf *b, SF_C_DT_ARR *a, SFEGenericContainer *map, QZPoolh pool, bool shift);
void getCStringArrayToPool(SFBuf *b, SF_CSTRING_ARR *a, QZPoolh pool);

}  // namespace sfbuf
