// Value recipes: sqlexec, sqlstate, sqlrowcount, commit and rollback.
#include "values_internal.h"

namespace vx4 {
CVal sql(Ctx &, SqlKind, const std::vector<CVal> &) { return {"0", "0", Type::of(TK::Int)}; }
} // namespace vx4
