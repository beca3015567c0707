// Value recipes: literals of every kind that is not a plain number (strings
// in their encodings, national and binary text, decimals, dates and times).
#include "values_internal.h"

#include <cstdio>

namespace vx4 {

using namespace vals;

namespace {

std::string exact(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    std::string s = b;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// A literal's temporary is made once a call, on its first pass: nothing
// writes a literal's temporary, so later passes read what the first made.
// The flag that says it is made, cleared on entry.
std::string madeFlag(Ctx &c) { return c.keep("int NAME;", "NAME = 0;", "", 4); }

} // namespace

CVal literal(Ctx &c, const Expr &e, const Type &t) {
    switch (e.kind) {
    case ExprKind::StrLit:
    case ExprKind::NStrLit: {
        CVal v = temp(c, t);
        const std::string made = madeFlag(c);
        c.emit(joined("if (!", made, ") { static const uint32_t vx4v_q[] = ", qzcharArray(e.str), "; vx4v_sq(", v.value,
                      ", vx4v_q, ", e.str.size(), "); ", made, " = 1; }"));
        return v;
    }
    case ExprKind::BinLit: {
        CVal v = temp(c, t);
        std::string bytes = "{";
        for (uint8_t b : e.bytes) appendAll(bytes, std::to_string(unsigned(b)), ",");
        bytes += "0}";
        const std::string made = madeFlag(c);
        c.emit(joined("if (!", made, ") { static const unsigned char vx4v_b[] = ", bytes, "; ", v.value,
                      "->strategy->charToStr(vx4v_b, ", e.bytes.size(), ", 62, ", v.value, "); ", made, " = 1; }"));
        return v;
    }
    case ExprKind::DecLit: {
        CVal v = temp(c, t);
        const std::string made = madeFlag(c);
        c.emit(joined("if (!", made, ") { qzed_chartodecsext(", c.env, ", ", c.block, ", \"", e.text, "\", ",
                      e.text.size(), ", ", v.value, ", &", v.ind, "); ", made, " = 1; }"));
        return v;
    }
    case ExprKind::DateLit: return {"((double)" + std::to_string(e.ival) + ")", "0", t};
    case ExprKind::TimeLit:
    case ExprKind::TimestampLit: return {"(" + exact(e.dval) + ")", "0", t};
    default: return temp(c, t);
    }
}

// Nothing in a call changes what converting a constant gives (the decimal
// rounding mode stays as the call began): made once a call, and again on
// each pass while it fails, so every failure is reported where it happens.
CVal literalConverted(Ctx &c, const CVal &lit, const Type &to) {
    const std::string made = madeFlag(c);
    c.emit(joined("if (!", made, ") {"));
    CVal v = convert(c, lit, to);
    c.emit(joined("if (", v.ind, " >= 0) ", made, " = 1; }"));
    return v;
}

} // namespace vx4
