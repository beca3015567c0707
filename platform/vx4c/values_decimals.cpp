// Value recipes: decimal arithmetic and running sums; operands of other
// numeric kinds are made decimals first.
#include "values_internal.h"

namespace vx4 {

using namespace vals;

namespace {

CVal asDec(Ctx &c, const CVal &v) { return isCDecimal(v.type) ? v : convert(c, v, Type::dec(52, 16)); }

std::string call(Ctx &c, const char *fn, const CVal &a, const CVal &b, const CVal &r) {
    return std::string(fn) + "(" + c.env + ", " + c.block + ", " + a.value + ", " + a.ind + ", " + b.value + ", " + b.ind +
           ", " + r.value + ", &" + r.ind + ");";
}

} // namespace

CVal decimalArith(Ctx &c, Op op, const CVal &a, const CVal &b, const Type &resultType) {
    const Type rt = isCDecimal(resultType) ? resultType : Type::dec(52, 16);
    CVal x = asDec(c, a);
    CVal r = temp(c, rt);
    switch (op) {
    case Op::Neg:
        c.emit("qzed_decsextminus(" + c.env + ", " + c.block + ", " + x.value + ", " + x.ind + ", " + r.value + ", &" +
               r.ind + ");");
        return r;
    case Op::Pos: assign(c, r, x); return r;
    default: break;
    }
    CVal y = asDec(c, b);
    // The operation, then the value to its type (past 52 digits the integer
    // digits stay and scale goes), in one call: 0 add, 1 sub, 2 mult, 3 div.
    const int code = op == Op::Add ? 0 : op == Op::Sub ? 1 : op == Op::Mul ? 2 : 3;
    c.emit("qzed_decsextarith(" + c.env + ", " + c.block + ", " + std::to_string(code) + ", " + x.value + ", " + x.ind +
           ", " + y.value + ", " + y.ind + ", " + std::to_string(rt.precision) + ", " + std::to_string(rt.scale) + ", " +
           r.value + ", &" + r.ind + ");");
    return r;
}

void sumAssign(Ctx &c, const CVal &target, const CVal &source, bool subtract) {
    CVal y = asDec(c, source);
    c.emit(call(c, subtract ? "qzed_decsextsumsub" : "qzed_decsextsumadd", target, y, target));
    // Fitted back to the declared precision and scale.
    c.emit("if (" + target.ind + " >= 0) qzed_decsextassign(" + c.env + ", " + c.block + ", " + target.value + ", " +
           target.ind + ", " + std::to_string(target.type.precision) + ", " + std::to_string(target.type.scale) + ", " +
           target.value + ", &" + target.ind + ");");
}

} // namespace vx4
