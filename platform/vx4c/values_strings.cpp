// Value recipes: strings (literals, assignment and conversions, concatenation,
// comparison, LIKE, IN, substring assignment).
#include "values_internal.h"

namespace vx4 {
CVal concat(Ctx &c, const CVal &, const CVal &, const Type &t) { return vals::temp(c, t); }
CVal compare(Ctx &, Op, const CVal &, const CVal &) { return {"0", "0", Type::of(TK::Int)}; }
CVal like(Ctx &, const CVal &, const CVal &, const CVal &, bool) { return {"0", "0", Type::of(TK::Int)}; }
CVal in(Ctx &, const CVal &, const std::vector<CVal> &, bool) { return {"0", "0", Type::of(TK::Int)}; }
void assign(Ctx &, const CVal &, const CVal &) {}
CVal convert(Ctx &c, const CVal &s, const Type &to) { return sameType(s.type, to) ? s : vals::temp(c, to); }
void substrAssign(Ctx &, const CVal &, const CVal &, const CVal &, const CVal &) {}
} // namespace vx4
