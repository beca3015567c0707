// Value recipes: the built-in functions of the language.
#include "values_internal.h"

namespace vx4 {
CVal builtin(Ctx &c, const std::string &, const std::vector<CVal> &, const Type &t) { return vals::temp(c, t); }
} // namespace vx4
