// Value recipes: literals of every non-number kind, and date and time texts.
#include "values_internal.h"

namespace vx4 {
CVal literal(Ctx &c, const Expr &, const Type &t) { return vals::temp(c, t); }
} // namespace vx4
