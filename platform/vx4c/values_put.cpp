// Value recipes: the PUT statement, to the PUT logger or into a string.
#include "values_internal.h"

namespace vx4 {
void put(Ctx &, const std::vector<PutPiece> &, const CVal *) {}
} // namespace vx4
