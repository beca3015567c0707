// Decimal locals kept as 64-bit integers scaled to their declared scale while
// they fit: a sum, difference or product of such locals, integers and
// literals is computed in line, and every other use reads the packed value.
//
// A shadowed local lN has, beside its packed value and indicator, lN_m (the
// value times 10^scale) and lN_f: 0 the packed value is current, 1 lN_m is
// (the packed bytes are stale), 2 both are. Only the assignments planned here
// leave 1; every other read or write goes through symbolValue, which packs
// the value back first and leaves 0. An operation in line gives exactly what
// the run time's would: its exact result is at the target's scale, so neither
// fit rounds, and it stands only when non-zero (the sign of a zero follows
// the rounding mode) and within the target's precision. Anything else,
// null operands included, takes the run time's call on the packed values.
#include "emit_internal.h"

#include <cstdint>

namespace vx4 {
namespace emit {

namespace {

constexpr int kMaxScale = 18;

uint64_t pow10(int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

bool shadowable(const Symbol *s) {
    return s && s->kind == SymKind::Local && s->array == ArrayKind::None && s->type.kind == TK::Decimal &&
           s->type.scale >= 0 && s->type.scale <= kMaxScale;
}

// An expression whose evaluation calls nothing: its C text is only arithmetic.
bool callFree(const Expr &e) {
    if (e.kind == ExprKind::Call || e.kind == ExprKind::New) return false;
    for (const auto &k : e.kids)
        if (k && !callFree(*k)) return false;
    return true;
}

// A decimal literal, or the negation of one: the literal.
const Expr *literalOf(const Expr &e) {
    if (e.kind == ExprKind::DecLit) return &e;
    if (e.kind == ExprKind::Unary && e.op == Op::Neg && e.kids.size() == 1 && e.kids[0] &&
        e.kids[0]->kind == ExprKind::DecLit)
        return e.kids[0].get();
    return nullptr;
}

// A decimal literal's digits as an integer of at most 18 digits.
bool literalValue(const std::string &text, int64_t *out) {
    uint64_t v = 0;
    int digits = 0;
    for (char ch : text) {
        if (ch == '.') continue;
        if (ch < '0' || ch > '9') return false;
        if (v != 0 || ch != '0') ++digits;
        if (digits > kMaxScale) return false;
        v = v * 10 + uint64_t(ch - '0');
    }
    *out = int64_t(v);
    return true;
}

std::string i64(int64_t v) {
    // The most negative value has no literal of its own.
    if (v == INT64_MIN) return "(-9223372036854775807LL - 1)";
    return joined(v, "LL");
}

} // namespace

bool Fn::scaledPlan(const Stmt &s, ScaledPlan *plan) const {
    if (s.kind != StmtKind::Assign || s.assign != AssignOp::Set || !s.target || !s.value ||
        s.target->kind != ExprKind::Name || s.value->kind != ExprKind::Binary || s.value->kids.size() != 2 ||
        !s.value->kids[0] || !s.value->kids[1])
        return false;
    const Op op = s.value->op;
    if (op != Op::Add && op != Op::Sub && op != Op::Mul) return false;
    const ExprInfo *ti = info(*s.target), *vi = info(*s.value);
    if (!ti || !vi || !shadowable(ti->symbol)) return false;
    const Type &tt = ti->symbol->type;
    if (vi->type.kind != TK::Decimal || vi->type.scale != tt.scale) return false;
    if (vi->converted && !(vi->convertTo.kind == TK::Decimal && vi->convertTo.precision == tt.precision &&
                           vi->convertTo.scale == tt.scale))
        return false;
    plan->target = ti->symbol;
    plan->op = op;
    plan->scale = tt.scale;
    for (int k = 0; k < 2; ++k) {
        const Expr &e = *s.value->kids[k];
        const ExprInfo *ei = info(e);
        if (!ei) return false;
        ScaledOperand &o = plan->operand[k];
        o.e = &e;
        o.type = ei->type;
        if (e.kind == ExprKind::Name && ei->type.kind == TK::Decimal) {
            if (!shadowable(ei->symbol)) return false;
            o.kind = ScaledOperand::Local;
            o.sym = ei->symbol;
            o.scale = ei->symbol->type.scale;
        } else if (ei->type.kind == TK::Decimal && literalOf(e)) {
            const Expr &lit = *literalOf(e);
            const ExprInfo *li = info(lit);
            if (!li || li->type.scale > kMaxScale || !literalValue(lit.text, &o.literal)) return false;
            if (&lit != &e) o.literal = -o.literal;
            o.kind = ScaledOperand::Literal;
            o.scale = li->type.scale;
        } else if (isInteger(ei->type.kind) && !ei->array && callFree(e)) {
            o.kind = ScaledOperand::Integer;
            o.scale = 0;
        } else {
            return false;
        }
    }
    const int sa = plan->operand[0].scale, sb = plan->operand[1].scale;
    if (plan->operand[0].kind == ScaledOperand::Integer && plan->operand[1].kind == ScaledOperand::Integer) return false;
    if (op == Op::Mul ? sa + sb != plan->scale : (sa > sb ? sa : sb) != plan->scale) return false;
    // A literal is scaled to the sum's scale here, once.
    for (ScaledOperand &o : plan->operand) {
        if (o.kind != ScaledOperand::Literal || op == Op::Mul || o.scale == plan->scale) continue;
        const int64_t f = int64_t(pow10(plan->scale - o.scale));
        if (o.literal > INT64_MAX / f || o.literal < -(INT64_MAX / f)) return false;
        o.literal *= f;
    }
    return true;
}

void Fn::findScaled(const std::vector<StmtPtr> &body) {
    for (const auto &s : body)
        if (s) scanScaled(*s);
    // A loop's own variable is read and written by the loop's code across
    // its passes: it keeps the packed value only.
    for (const Symbol *v : counters) shadowed.erase(v);
}

void Fn::scanScaled(const Stmt &s) {
    if (s.kind == StmtKind::DoIter && s.target)
        if (const ExprInfo *i = info(*s.target); i && i->symbol) counters.insert(i->symbol);
    ScaledPlan plan;
    if (scaledPlan(s, &plan)) {
        shadowed.insert(plan.target);
        for (const ScaledOperand &o : plan.operand)
            if (o.kind == ScaledOperand::Local) shadowed.insert(o.sym);
    }
    eachPart(s, [](const Expr &) {}, [this](const Stmt &inner) { scanScaled(inner); });
}

std::string Fn::shadowSync(const Symbol &s, bool read) const {
    const std::string n = baseName(s);
    const std::string pack = "qzed_scaledtodecsext(" + n + "_m, " + std::to_string(s.type.scale) + ", &" + n + ");";
    // A read leaves both forms current; anything else may write the packed one.
    if (read) return joined("if (", n, "_f == 1) { ", pack, " ", n, "_f = 2; }");
    return joined("{ if (", n, "_f == 1) ", pack, " ", n, "_f = 0; }");
}

bool Fn::scaledAssign(const Stmt &s) {
    ScaledPlan plan;
    if (!scaledPlan(s, &plan) || !shadowed.count(plan.target)) return false;
    for (const ScaledOperand &o : plan.operand)
        if (o.kind == ScaledOperand::Local && !shadowed.count(o.sym)) return false;
    // Integer operands are evaluated once, in order, for both roads.
    V ints[2];
    for (int k = 0; k < 2; ++k)
        if (plan.operand[k].kind == ScaledOperand::Integer) {
            ints[k] = raw(*plan.operand[k].e);
            if (ints[k].t != CT::I32 && ints[k].t != CT::I64) return false;
        }
    const int scale = plan.scale;
    std::string cond; // the short road's conditions and steps, joined by &&
    auto need = [&cond](const std::string &c) { cond += (cond.empty() ? "" : " && ") + c; };
    std::string x[2];
    bool narrow[2]; // within 32 bits: a product of two needs no check
    for (int k = 0; k < 2; ++k) {
        const ScaledOperand &o = plan.operand[k];
        const int up = plan.op == Op::Mul ? 0 : scale - o.scale;
        if (o.kind == ScaledOperand::Literal) {
            x[k] = "(" + i64(o.literal) + ")";
            narrow[k] = o.literal >= -INT32_MAX && o.literal <= INT32_MAX;
            continue;
        }
        std::string v;
        bool small;
        if (o.kind == ScaledOperand::Local) {
            const std::string n = baseName(*o.sym);
            // Packed only: read into the integer once, when it fits.
            need("(" + n + "_f || (" + n + "_i >= 0 && (" + n + "_f = (int8_t)qzed_decsexttoscaled(&" + n + ", " +
                 std::to_string(o.scale) + ", &" + n + "_m)) != 0))");
            v = n + "_m";
            small = false;
        } else {
            const V &n = ints[k];
            if (n.i != "0") need("(" + n.i + " == 0)");
            v = "(int64_t)(" + n.v + ")";
            small = n.t == CT::I32;
        }
        if (up > 0) {
            const uint64_t f = pow10(up);
            const std::string t = temp(CT::I64, true);
            if (small && up <= 9) {
                need("((" + t + " = " + v + " * " + std::to_string(f) + "LL), 1)");
            } else {
                const std::string lim = std::to_string(uint64_t(INT64_MAX) / f) + "LL";
                need(v + " >= -" + lim + " && " + v + " <= " + lim + " && ((" + t + " = " + v + " * " + std::to_string(f) +
                     "LL), 1)");
            }
            v = t;
            small = false;
        }
        x[k] = v;
        narrow[k] = small;
    }
    const std::string r = temp(CT::I64, true);
    switch (plan.op) {
    case Op::Add:
        need("((" + r + " = (int64_t)((uint64_t)" + x[0] + " + (uint64_t)" + x[1] + ")), ((" + x[0] + " ^ " + r + ") & (" +
             x[1] + " ^ " + r + ")) >= 0)");
        break;
    case Op::Sub:
        need("((" + r + " = (int64_t)((uint64_t)" + x[0] + " - (uint64_t)" + x[1] + ")), ((" + x[0] + " ^ " + x[1] + ") & (" +
             x[0] + " ^ " + r + ")) >= 0)");
        break;
    default:
        if (narrow[0] && narrow[1]) need("((" + r + " = " + x[0] + " * " + x[1] + "), 1)");
        else {
            need("vx4_dmul(" + x[0] + ", " + x[1] + ", &" + r + ")");
            P.scaledProducts = true;
        }
        break;
    }
    need(r + " != 0");
    const int precision = plan.target->type.precision;
    if (precision > 0 && precision <= kMaxScale) {
        const uint64_t below = pow10(precision) - 1;
        need("(uint64_t)" + r + " + " + std::to_string(below) + "ULL <= " + std::to_string(2 * below) + "ULL");
    }
    const std::string tn = baseName(*plan.target);
    line("if (", cond, ") { ", tn, "_m = ", r, "; ", tn, "_i = 24; ", tn, "_f = 1; }");
    line("else {");
    ++depth;
    // The run time's road on the packed values, as the plain assignment makes it.
    CVal a[2];
    Ctx c = vctx(s.line);
    for (int k = 0; k < 2; ++k) {
        const ScaledOperand &o = plan.operand[k];
        if (o.kind == ScaledOperand::Local) {
            const std::string n = baseName(*o.sym);
            line("if (", n, "_f == 1) { qzed_scaledtodecsext(", n, "_m, ", o.scale, ", &", n, "); ", n, "_f = 2; }");
            a[k] = CVal{"(&" + n + ")", n + "_i", o.sym->type};
        } else if (o.kind == ScaledOperand::Literal) {
            // Made here, on this road only, as the operation would make it.
            a[k] = cv(raw(*o.e), o.type);
        } else {
            a[k] = cv(ints[k], o.type);
        }
    }
    line(tn, "_f = 0;");
    vx4::decimalArithTo(c, plan.op, a[0], a[1], info(*s.value)->type,
                        CVal{"(&" + tn + ")", tn + "_i", plan.target->type});
    --depth;
    line("}");
    return true;
}

} // namespace emit
} // namespace vx4
