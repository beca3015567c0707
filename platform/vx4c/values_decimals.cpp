// Value recipes: decimals (arithmetic, running sums, comparisons).
#include "values_internal.h"

namespace vx4 {
CVal decimalArith(Ctx &c, Op, const CVal &, const CVal &, const Type &t) { return vals::temp(c, t); }
void sumAssign(Ctx &, const CVal &, const CVal &, bool) {}
} // namespace vx4
