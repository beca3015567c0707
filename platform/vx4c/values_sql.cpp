// Value recipes: sqlexec, sqlstate, sqlrowcount, commit and rollback through
// the run time's statement routines on the connection of the environment.
#include "values_internal.h"

namespace vx4 {

using namespace vals;

CVal sql(Ctx &c, SqlKind kind, const std::vector<CVal> &args) {
    switch (kind) {
    case SqlKind::Exec: {
        CVal text = isCString(args.at(0).type) ? args[0] : convert(c, args[0], vals::textFor(args[0].type));
        CVal r = c.temp(i32());
        c.emit(joined(r.value, " = vx4v_sqlexec(", c.env, ", ", c.sqlStatus, ", ", text.value, "); ", r.ind, " = 0;"));
        return r;
    }
    case SqlKind::State: {
        CVal r = c.temp(vals::text(5));
        c.emit(joined("vx4v_sqlstate(", c.sqlStatus, ", ", r.value, ");"));
        return r;
    }
    case SqlKind::RowCount: {
        CVal r = c.temp(i64());
        c.emit(joined(r.value, " = (int64_t)(", c.sqlStatus, ")->rowCount; ", r.ind, " = 0;"));
        return r;
    }
    case SqlKind::Commit:
    case SqlKind::Rollback:
        c.emit(joined("vx4v_endtran(", c.env, ", ", (kind == SqlKind::Commit ? "1" : "0"), ");"));
        return {"", "", Type::of(TK::Void)};
    }
    return {"", "", Type::of(TK::Void)};
}

} // namespace vx4
