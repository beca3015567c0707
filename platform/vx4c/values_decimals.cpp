// Value recipes: decimal arithmetic and running sums; operands of other
// numeric kinds are made decimals first.
#include "values_internal.h"

namespace vx4 {

using namespace vals;

namespace {

CVal asDec(Ctx &c, const CVal &v) { return isCDecimal(v.type) ? v : convert(c, v, Type::dec(52, 16)); }

std::string call(Ctx &c, const char *fn, const CVal &a, const CVal &b, const CVal &r) {
    return joined(std::string(fn), "(", c.env, ", ", c.block, ", ", a.value, ", ", a.ind, ", ", b.value, ", ", b.ind,
                  ", ", r.value, ", &", r.ind, ");");
}

// The run-time code of a binary operator, or -1: 0 add, 1 sub, 2 mult, 3 div.
int opCode(Op op) { return op == Op::Add ? 0 : op == Op::Sub ? 1 : op == Op::Mul ? 2 : op == Op::Div ? 3 : -1; }

} // namespace

bool decimalArithTo(Ctx &c, Op op, const CVal &a, const CVal &b, const Type &resultType, const CVal &target) {
    const int code = opCode(op);
    if (code < 0 || !isCDecimal(resultType) || !isCDecimal(target.type)) return false;
    const std::string fits = std::to_string(resultType.precision) + ", " + std::to_string(resultType.scale) + ", " +
                             std::to_string(target.type.precision) + ", " + std::to_string(target.type.scale) + ", " +
                             target.value + ", &" + target.ind + ");";
    const bool aInt = isInteger(a.type.kind), bInt = isInteger(b.type.kind);
    if (aInt != bInt) {
        // An integer operand is made a decimal by the same call, exactly.
        const CVal &n = aInt ? a : b;
        CVal d = asDec(c, aInt ? b : a);
        c.emit(joined("qzed_decsextarithito(", c.env, ", ", c.block, ", ", std::to_string(code | (aInt ? 0x10 : 0)),
                      ", ", d.value, ", ", d.ind, ", (int64_t)(", n.value, "), ", indOf(n), ", ", fits));
        return true;
    }
    CVal x = asDec(c, a), y = asDec(c, b);
    // The operation, its fit to its own type and the fit to the target's in
    // one call: one unpacking of the operands, one packing of the value.
    c.emit(joined("qzed_decsextarithto(", c.env, ", ", c.block, ", ", code, ", ", x.value, ", ", x.ind, ", ", y.value,
                  ", ", y.ind, ", ", fits));
    return true;
}

CVal decimalArith(Ctx &c, Op op, const CVal &a, const CVal &b, const Type &resultType) {
    const Type rt = isCDecimal(resultType) ? resultType : Type::dec(52, 16);
    CVal x = asDec(c, a);
    CVal r = temp(c, rt);
    switch (op) {
    case Op::Neg:
        c.emit(joined("qzed_decsextminus(", c.env, ", ", c.block, ", ", x.value, ", ", x.ind, ", ", r.value, ", &",
                      r.ind, ");"));
        return r;
    case Op::Pos: assign(c, r, x); return r;
    default: break;
    }
    CVal y = asDec(c, b);
    // The operation, then the value to its type (past 52 digits the integer
    // digits stay and scale goes), in one call: 0 add, 1 sub, 2 mult, 3 div.
    const int code = opCode(op);
    c.emit(joined("qzed_decsextarith(", c.env, ", ", c.block, ", ", code, ", ", x.value, ", ", x.ind, ", ", y.value,
                  ", ", y.ind, ", ", rt.precision, ", ", rt.scale, ", ", r.value, ", &", r.ind, ");"));
    return r;
}

void sumAssign(Ctx &c, const CVal &target, const CVal &source, bool subtract) {
    CVal y = asDec(c, source);
    c.emit(call(c, subtract ? "qzed_decsextsumsub" : "qzed_decsextsumadd", target, y, target));
    // Fitted back to the declared precision and scale.
    c.emit(joined("if (", target.ind, " >= 0) qzed_decsextassign(", c.env, ", ", c.block, ", ", target.value, ", ",
                  target.ind, ", ", target.type.precision, ", ", target.type.scale, ", ", target.value, ", &",
                  target.ind, ");"));
}

} // namespace vx4
