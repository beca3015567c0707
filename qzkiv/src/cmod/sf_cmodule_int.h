// Internal contract between the C-module sources: the prototype scan and the
// compile share the release of a revision's dictionary and entry records.
#pragma once

#include <sf_cmodule.h>

namespace sfc {

inline SF_C_REVISION *asC(SF_REVISION *r) { return reinterpret_cast<SF_C_REVISION *>(r); }

// Releases every method and descriptor name, the descriptor arrays, the
// method array, every entry name and a separate entry block, and nulls each
// pointer so that nothing can be released twice. The counts stay.
void releaseDictionary(QZPool *pool, SF_C_REVISION *r);

}  // namespace sfc
