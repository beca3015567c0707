// The emitter's expressions: every node becomes C statements that leave its
// value and indicator in side-effect-free C expressions, with the checker's
// conversions, checked integer arithmetic and both null modes.
#include "emit_internal.h"

#include <cstdio>

namespace vx4 {
namespace emit {

CT ctOf(const Type &t) {
    switch (t.kind) {
    case TK::TinyInt:
    case TK::SmallInt:
    case TK::Int: return CT::I32;
    case TK::BigInt: return CT::I64;
    case TK::Real:
    case TK::Double:
    case TK::Date:
    case TK::Time:
    case TK::Timestamp: return CT::F64;
    case TK::Package: return CT::Ref;
    case TK::Null: return CT::Null;
    default: return CT::Bad;
    }
}

const char *cType(CT t) {
    switch (t) {
    case CT::I32: return "int32_t";
    case CT::I64: return "int64_t";
    case CT::F64: return "double";
    case CT::Ref: return "VX4Obj *";
    default: return "int32_t";
    }
}

namespace {

std::string dbl(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

int missingInd(char c) {
    if (c == '_') return -89;
    if (c >= 'A' && c <= 'Z') return -87 + (c - 'A');
    return -1;
}

CT wider(CT a, CT b) {
    if (a == CT::F64 || b == CT::F64) return CT::F64;
    if (a == CT::I64 || b == CT::I64) return CT::I64;
    if (a == CT::Null) return b == CT::Null ? CT::F64 : b;
    if (b == CT::Null) return a;
    return CT::I32;
}

std::string castTo(CT t, const std::string &v) { return std::string("(") + cType(t) + ")(" + v + ")"; }

} // namespace

void Fn::line(const std::string &s) {
    body.append(size_t(depth) * 2, ' ');
    body += s;
    body += '\n';
}

std::string Fn::temp(CT t) {
    std::string n = "t" + std::to_string(++temps);
    if (t == CT::Ref) decls += "  VX4Obj *" + n + " = 0;\n";
    else decls += std::string("  ") + cType(t) + " " + n + " = 0; int8_t " + n + "_i = -1;\n";
    return n;
}

void Fn::unsupported(const Expr &e, const std::string &what) {
    P.error(e.line, e.col, what + " is not supported by this compiler yet");
}

V Fn::materialise(const V &v) {
    if (v.t == CT::Ref) {
        std::string t = temp(CT::Ref);
        line(t + " = " + v.v + ";");
        return V{t, "(" + t + " ? 0 : -1)", CT::Ref, v.owned};
    }
    CT ct = v.t == CT::Null ? CT::F64 : v.t;
    std::string t = temp(ct);
    line(t + " = " + v.v + "; " + t + "_i = " + v.i + ";");
    return V{t, t + "_i", ct};
}

std::string Fn::truth(const V &v) {
    if (v.t == CT::Null) return "0";
    return "(" + v.i + " == 0 && " + v.v + " != 0)";
}

V Fn::ex(const Expr &e) {
    V v = raw(e);
    const ExprInfo *i = info(e);
    if (i && i->converted && v.t != CT::Bad) return conv(v, i->type, i->convertTo, e);
    return v;
}

V Fn::conv(const V &v, const Type &from, const Type &to, const Expr &at) {
    CT f = v.t, t = ctOf(to);
    if (t == CT::Bad) {
        unsupported(at, "a value of type " + typeText(to));
        return V{"0", "-1", CT::Bad};
    }
    if (f == CT::Null) {
        if (t == CT::Ref) return V{"0", "-1", CT::Ref};
        return V{"0", "-1", t};
    }
    if (f == CT::Bad) return V{"0", "-1", t};
    const bool narrow = to.kind == TK::TinyInt || to.kind == TK::SmallInt;
    const char *lo = to.kind == TK::TinyInt ? "-128" : "-32768";
    const char *hi = to.kind == TK::TinyInt ? "127" : "32767";
    if (f == t) {
        if (t == CT::I32 && narrow && from.kind != to.kind &&
            !(from.kind == TK::TinyInt && to.kind == TK::SmallInt)) {
            V s = materialise(v);
            line("if (" + s.i + " == 0) " + s.v + " = vx4_narrow(blk, " + s.v + ", " + lo + ", " + hi + ");");
            return s;
        }
        if (t == CT::F64 && to.kind == TK::Real && from.kind != TK::Real) return V{"vx4_real(" + v.v + ")", v.i, t};
        return v;
    }
    if (t == CT::Ref || f == CT::Ref) {
        unsupported(at, "converting " + typeText(from) + " to " + typeText(to));
        return V{"0", "-1", t};
    }
    if (t == CT::F64) {
        std::string val = "(double)(" + v.v + ")";
        if (to.kind == TK::Real) val = "vx4_real(" + val + ")";
        return V{val, v.i, t};
    }
    if (t == CT::I64 && f == CT::I32) return V{castTo(CT::I64, v.v), v.i, t};
    // Narrowing: checked, and a missing value becomes null.
    std::string r = temp(t);
    std::string fn;
    if (f == CT::F64) fn = t == CT::I32 ? "vx4_f2i32" : "vx4_f2i64";
    else fn = "vx4_to32";
    std::string val = fn + "(blk, " + v.v + ")";
    if (t == CT::I32 && narrow) val = std::string("vx4_narrow(blk, ") + val + ", " + lo + ", " + hi + ")";
    line("if (" + v.i + " == 0) { " + r + " = " + val + "; " + r + "_i = 0; } else { " + r + " = 0; " + r + "_i = -1; }");
    return V{r, r + "_i", t};
}

V Fn::symbolValue(const Symbol &s) {
    CT t = ctOf(s.type);
    std::string base;
    if (s.kind == SymKind::Global) base = "R->g" + std::to_string(s.index);
    else if (s.kind == SymKind::Local) base = "l" + std::to_string(s.index);
    else base = "p" + std::to_string(s.index);
    if (t == CT::Ref) {
        std::string v = s.kind == SymKind::Param && s.inOut ? "(*" + base + ")" : base;
        return V{v, "(" + v + " ? 0 : -1)", CT::Ref};
    }
    if (s.kind == SymKind::Param && s.inOut && s.array == ArrayKind::None)
        return V{"(*" + base + ")", "(*" + base + "_i)", t};
    return V{base, base + "_i", t};
}

V Fn::place(const Expr &e) {
    const ExprInfo *i = info(e);
    if (!i || !i->symbol) return V{"0", "0", CT::Bad};
    const Symbol &s = *i->symbol;
    if (ctOf(s.type) == CT::Bad) {
        unsupported(e, "a variable of type " + typeText(s.type));
        return V{"0", "0", CT::Bad};
    }
    if (e.kind == ExprKind::Index) {
        V arr = symbolValue(s);
        V idx = materialise(ex(*e.kids[1]));
        std::string n = s.array == ArrayKind::Fixed ? std::to_string(s.dim) : arr.v + "_n";
        std::string nm = P.qzcharConst(std::u32string(s.spelling.begin(), s.spelling.end()));
        line("if (" + idx.i + " != 0 || " + idx.v + " < 1 || " + idx.v + " > " + n + ") { vx4_bound(blk, " + nm + ", " +
             std::to_string(s.spelling.size()) + ", " + idx.i + " != 0 ? 0 : " + idx.v + ", " + n + "); " + idx.v +
             " = 1; }");
        return V{arr.v + "[" + idx.v + " - 1]", arr.i + "[" + idx.v + " - 1]", arr.t};
    }
    return symbolValue(s);
}

V Fn::raw(const Expr &e) {
    const ExprInfo *inf = info(e);
    switch (e.kind) {
    case ExprKind::IntLit:
        if (e.big) return V{std::to_string(e.ival) + "LL", "0", CT::I64};
        return V{std::to_string(e.ival), "0", CT::I32};
    case ExprKind::DblLit: return V{dbl(e.dval), "0", CT::F64};
    case ExprKind::Missing: return V{"0.0", std::to_string(missingInd(e.missing)), CT::F64};
    case ExprKind::Null: return V{"0", "-1", CT::Null};
    case ExprKind::DateLit: return V{dbl(double(e.ival)), "0", CT::F64};
    case ExprKind::TimeLit:
    case ExprKind::TimestampLit: return V{dbl(e.dval), "0", CT::F64};
    case ExprKind::Name:
    case ExprKind::Member:
    case ExprKind::Index:
        if (inf && inf->array) {
            unsupported(e, "a whole array here");
            return V{"0", "-1", CT::Bad};
        }
        return place(e);
    case ExprKind::Call: return call(e);
    case ExprKind::New: return newObj(e);
    case ExprKind::Unary: return unary(e);
    case ExprKind::Binary: return binary(e);
    case ExprKind::Cond: return cond(e);
    case ExprKind::In: return inList(e);
    case ExprKind::DecLit: unsupported(e, "a decimal literal"); break;
    case ExprKind::StrLit:
    case ExprKind::NStrLit: unsupported(e, "a string literal"); break;
    case ExprKind::BinLit: unsupported(e, "a binary literal"); break;
    case ExprKind::Like: unsupported(e, "like"); break;
    default: unsupported(e, "this expression"); break;
    }
    return V{"0", "-1", CT::Bad};
}

V Fn::unary(const Expr &e) {
    V a = ex(*e.kids[0]);
    if (a.t == CT::Bad) return a;
    if (e.op == Op::Not) {
        std::string r = temp(CT::I32);
        if (ansi())
            line("if (" + a.i + " != 0) { " + r + " = 0; " + r + "_i = -1; } else { " + r + " = " + a.v + " == 0; " + r +
                 "_i = 0; }");
        else line(r + " = !" + truth(a) + "; " + r + "_i = 0;");
        return V{r, r + "_i", CT::I32};
    }
    if (e.op == Op::Pos) return a;
    CT t = a.t == CT::Null ? CT::F64 : a.t;
    std::string r = temp(t);
    std::string val = t == CT::I32 ? "vx4_neg32(blk, " + a.v + ")" : t == CT::I64 ? "vx4_neg64(blk, " + a.v + ")" : "-(" + a.v + ")";
    line("if (" + a.i + " == 0) { " + r + " = " + val + "; " + r + "_i = 0; } else { " + r + " = 0; " + r + "_i = -1; }");
    return V{r, r + "_i", t};
}

V Fn::compare(Op op, const V &a0, const V &b0) {
    V a = a0, b = b0;
    const char *cop = op == Op::Eq ? "==" : op == Op::Ne ? "!=" : op == Op::Lt ? "<" : op == Op::Le ? "<=" : op == Op::Gt ? ">" : ">=";
    std::string r = temp(CT::I32);
    if (a.t == CT::Ref || b.t == CT::Ref) {
        line(r + " = " + a.v + " " + cop + " " + b.v + "; " + r + "_i = 0;");
        dropOwned(a);
        dropOwned(b);
        return V{r, r + "_i", CT::I32};
    }
    CT w = wider(a.t, b.t);
    if (ansi()) {
        line("if (" + a.i + " != 0 || " + b.i + " != 0) { " + r + " = 0; " + r + "_i = -1; } else { " + r + " = " +
             castTo(w, a.v) + " " + cop + " " + castTo(w, b.v) + "; " + r + "_i = 0; }");
    } else {
        std::string fn = w == CT::F64 ? "vx4_cmpd" : "vx4_cmpi";
        line(r + " = " + fn + "(" + castTo(w == CT::F64 ? CT::F64 : CT::I64, a.v) + ", " + a.i + ", " +
             castTo(w == CT::F64 ? CT::F64 : CT::I64, b.v) + ", " + b.i + ") " + cop + " 0; " + r + "_i = 0;");
    }
    return V{r, r + "_i", CT::I32};
}

V Fn::logic(const Expr &e) {
    const bool isAnd = e.op == Op::And;
    std::string r = temp(CT::I32);
    V a = ex(*e.kids[0]);
    if (!ansi()) {
        line(r + " = " + truth(a) + "; " + r + "_i = 0;");
        line(std::string("if (") + (isAnd ? "" : "!") + r + ") {");
        ++depth;
        V b = ex(*e.kids[1]);
        line(r + " = " + truth(b) + ";");
        --depth;
        line("}");
        return V{r, r + "_i", CT::I32};
    }
    // Three-valued: false and x is false, true or x is true, else null wins.
    const std::string decided = isAnd ? "0" : "1";
    line("if (" + a.i + " == 0 && (" + a.v + " != 0) == " + decided + ") { " + r + " = " + decided + "; " + r +
         "_i = 0; } else {");
    ++depth;
    V b = ex(*e.kids[1]);
    line("if (" + b.i + " == 0 && (" + b.v + " != 0) == " + decided + ") { " + r + " = " + decided + "; " + r +
         "_i = 0; }");
    line("else if (" + a.i + " != 0 || " + b.i + " != 0) { " + r + " = 0; " + r + "_i = -1; }");
    line("else { " + r + " = " + (isAnd ? "1" : "0") + "; " + r + "_i = 0; }");
    --depth;
    line("}");
    return V{r, r + "_i", CT::I32};
}

V Fn::binary(const Expr &e) {
    switch (e.op) {
    case Op::And:
    case Op::Or: return logic(e);
    case Op::Concat: unsupported(e, "||"); return V{"0", "-1", CT::Bad};
    default: break;
    }
    V a = ex(*e.kids[0]);
    V b = ex(*e.kids[1]);
    if (a.t == CT::Bad || b.t == CT::Bad) return V{"0", "-1", CT::Bad};
    switch (e.op) {
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: return compare(e.op, a, b);
    default: break;
    }
    const Type &rt = info(e)->type;
    CT t = ctOf(rt);
    if (t == CT::Bad) {
        unsupported(e, "arithmetic giving " + typeText(rt));
        return V{"0", "-1", CT::Bad};
    }
    std::string r = temp(t);
    std::string x = castTo(t, a.v), y = castTo(t, b.v);
    std::string val;
    const char *sfx = t == CT::I32 ? "32" : "64";
    switch (e.op) {
    case Op::Add: val = t == CT::F64 ? x + " + " + y : std::string("vx4_add") + sfx + "(blk, " + x + ", " + y + ")"; break;
    case Op::Sub: val = t == CT::F64 ? x + " - " + y : std::string("vx4_sub") + sfx + "(blk, " + x + ", " + y + ")"; break;
    case Op::Mul: val = t == CT::F64 ? x + " * " + y : std::string("vx4_mul") + sfx + "(blk, " + x + ", " + y + ")"; break;
    case Op::Pow: val = "pow(" + x + ", " + y + ")"; break;
    case Op::Div:
        // A zero divisor gives null and a message; the call goes on.
        line("if (" + a.i + " != 0 || " + b.i + " != 0) { " + r + " = 0; " + r + "_i = -1; }");
        line("else if (" + y + " == 0) { qzed_divzero(blk->env); " + r + " = 0; " + r + "_i = -1; }");
        line("else { " + r + " = " + x + " / " + y + "; " + r + "_i = 0; }");
        return V{r, r + "_i", t};
    default: unsupported(e, "this operator"); return V{"0", "-1", CT::Bad};
    }
    line("if (" + a.i + " != 0 || " + b.i + " != 0) { " + r + " = 0; " + r + "_i = -1; } else { " + r + " = " + val +
         "; " + r + "_i = 0; }");
    return V{r, r + "_i", t};
}

V Fn::cond(const Expr &e) {
    const Type &rt = info(e)->type;
    CT t = ctOf(rt);
    if (t == CT::Bad) {
        unsupported(e, "a conditional expression of type " + typeText(rt));
        return V{"0", "-1", CT::Bad};
    }
    V c = ex(*e.kids[0]);
    std::string r = temp(t);
    line("if (" + truth(c) + ") {");
    ++depth;
    V a = ex(*e.kids[1]);
    if (t == CT::Ref) line(r + " = " + a.v + ";");
    else line(r + " = " + a.v + "; " + r + "_i = " + a.i + ";");
    bool owned = a.owned;
    --depth;
    line("} else {");
    ++depth;
    V b = ex(*e.kids[2]);
    if (t == CT::Ref) line(r + " = " + b.v + ";");
    else line(r + " = " + b.v + "; " + r + "_i = " + b.i + ";");
    --depth;
    line("}");
    if (t == CT::Ref) {
        if (owned != b.owned) unsupported(e, "a conditional expression mixing new and existing references");
        return V{r, "(" + r + " ? 0 : -1)", CT::Ref, owned};
    }
    return V{r, r + "_i", t};
}

V Fn::inList(const Expr &e) {
    V s = materialise(ex(*e.kids[0]));
    if (s.t == CT::Bad) return s;
    std::string r = temp(CT::I32);
    std::string nul = temp(CT::I32);
    line(r + " = 0; " + r + "_i = 0; " + nul + " = 0;");
    int done = label();
    for (size_t k = 1; k < e.kids.size(); ++k) {
        V v = ex(*e.kids[k]);
        if (v.t == CT::Bad) return v;
        V c = compare(Op::Eq, s, v);
        if (ansi()) line("if (" + c.i + " != 0) " + nul + " = 1; else if (" + c.v + ") { " + r + " = 1; goto L" + std::to_string(done) + "; }");
        else line("if (" + c.v + ") { " + r + " = 1; goto L" + std::to_string(done) + "; }");
    }
    line("L" + std::to_string(done) + ":;");
    if (ansi()) line("if (!" + r + " && " + nul + ") " + r + "_i = -1;");
    if (e.negated) line("if (" + r + "_i == 0) " + r + " = !" + r + ";");
    return V{r, r + "_i", CT::I32};
}

void Fn::dropOwned(const V &v) {
    if (v.t == CT::Ref && v.owned) line("vx4_drop(" + v.v + ");");
}

void Fn::afterCall() { line("if (VX4_STOPPED(blk)) goto Lx;"); }

std::string Fn::args(const Expr &at, const MethodSig &m, const std::vector<ExprPtr> &kids) {
    std::string out;
    for (size_t k = 0; k < kids.size() && k < m.params.size(); ++k) {
        const ParamSig &p = m.params[k];
        const Expr &a = *kids[k];
        CT t = ctOf(p.type);
        if (t == CT::Bad) {
            unsupported(a, "a parameter of type " + typeText(p.type));
            continue;
        }
        if (p.array != ArrayKind::None) {
            const ExprInfo *i = info(a);
            if (!i || !i->symbol) continue;
            const Symbol &s = *i->symbol;
            V arr = symbolValue(s);
            std::string n = s.array == ArrayKind::Fixed ? std::to_string(s.dim) : arr.v + "_n";
            out += ", " + arr.v + ", " + arr.i + ", " + n;
            continue;
        }
        if (p.inOut) {
            V pl = place(a);
            if (t == CT::Ref) out += ", &" + pl.v;
            else out += ", &" + pl.v + ", &" + pl.i;
            continue;
        }
        V v = ex(a);
        if (t == CT::Ref) {
            // The callee counts its own hold; an owned temporary is dropped after the call.
            V h = v.owned ? materialise(v) : v;
            out += ", " + h.v;
            if (v.owned) pendingDrops.push_back(h.v);
            continue;
        }
        if (v.t == CT::Null) v = V{"0", "-1", t};
        out += ", " + castTo(t, v.v) + ", " + v.i;
    }
    (void)at;
    return out;
}

V Fn::call(const Expr &e) {
    const ExprInfo *i = info(e);
    if (!i) return V{"0", "-1", CT::Bad};
    if (i->builtin) return builtin(e);
    if (!i->method || !i->package) return V{"0", "-1", CT::Bad};
    const MethodSig &m = *i->method;
    const UnitInfo *target = i->package == U.check->self.get() ? &U : P.unitOf(i->package->name);
    if (!i->package->native.empty() || !target) {
        unsupported(e, "a call of a native package method");
        return V{"0", "-1", CT::Bad};
    }
    std::string block = "blk";
    if (e.object && e.object->kind != ExprKind::This) {
        V obj = materialise(ex(*e.object));
        line("if (!" + obj.v + ") vx4_nullref(blk);");
        block = "(" + obj.v + " ? " + obj.v + "->instance : blk)";
        if (obj.owned) pendingDrops.push_back(obj.v);
    }
    std::vector<std::string> saved;
    saved.swap(pendingDrops);
    std::string a = args(e, m, e.kids);
    std::string fn = methodName(*target, m);
    CT rt = m.hasReturns ? ctOf(m.returns) : CT::Bad;
    if (m.hasReturns && rt == CT::Bad) {
        unsupported(e, "a method returning " + typeText(m.returns));
        return V{"0", "-1", CT::Bad};
    }
    V result{"0", "-1", CT::Bad};
    if (!m.hasReturns) {
        line(fn + "(" + block + a + ");");
    } else if (rt == CT::Ref) {
        std::string r = temp(CT::Ref);
        line(r + " = " + fn + "(" + block + a + ");");
        result = V{r, "(" + r + " ? 0 : -1)", CT::Ref, true};
    } else {
        std::string r = temp(rt);
        line(r + " = " + fn + "(" + block + ", &" + r + "_i" + a + ");");
        result = V{r, r + "_i", rt};
    }
    for (const auto &d : pendingDrops) line("vx4_drop(" + d + ");");
    for (const auto &d : saved) line("vx4_drop(" + d + ");");
    pendingDrops.clear();
    afterCall();
    return result;
}

V Fn::newObj(const Expr &e) {
    const ExprInfo *i = info(e);
    const UnitInfo *target = i && i->package ? P.unitOf(i->package->name) : nullptr;
    if (!target || !i->package->native.empty()) {
        unsupported(e, "a native package");
        return V{"0", "-1", CT::Bad};
    }
    std::vector<std::string> saved;
    saved.swap(pendingDrops);
    std::string r = temp(CT::Ref);
    line(r + " = " + target->pfx + "new(blk);");
    afterCall();
    if (i->method) {
        std::string a = args(e, *i->method, e.kids);
        line(methodName(*target, *i->method) + "(" + r + "->instance" + a + ");");
    }
    for (const auto &d : pendingDrops) line("vx4_drop(" + d + ");");
    pendingDrops = std::move(saved);
    if (i->method) afterCall();
    return V{r, "(" + r + " ? 0 : -1)", CT::Ref, true};
}

V Fn::builtin(const Expr &e) {
    const Builtin *b = info(e)->builtin;
    const std::string n = b->name;
    if ((n == "missing" || n == "null") && e.kids.size() == 1) {
        V a = ex(*e.kids[0]);
        if (a.t == CT::Bad) return a;
        std::string r = temp(CT::I32);
        if (n == "missing") line(r + " = " + a.i + " != 0; " + r + "_i = 0;");
        else if (a.t == CT::F64) line(r + " = " + a.i + " == -1; " + r + "_i = 0;");
        else line(r + " = " + a.i + " != 0; " + r + "_i = 0;");
        dropOwned(a);
        return V{r, r + "_i", CT::I32};
    }
    unsupported(e, "the built-in function " + n);
    return V{"0", "-1", CT::Bad};
}

} // namespace emit
} // namespace vx4
