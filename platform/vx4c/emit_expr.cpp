// The emitter's expressions: every node becomes C statements that leave its
// value and indicator in side-effect-free C expressions, with the checker's
// conversions, checked integer arithmetic and both null modes.
#include "emit_internal.h"

#include <cctype>
#include <cstdint>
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
    case TK::Decimal: return CT::Dec;
    case TK::Char:
    case TK::VarChar:
    case TK::NChar:
    case TK::NVarChar:
    case TK::Binary:
    case TK::VarBinary: return CT::Str;
    default: return CT::Bad;
    }
}

const char *cType(CT t) {
    switch (t) {
    case CT::I32: return "int32_t";
    case CT::I64: return "int64_t";
    case CT::F64: return "double";
    case CT::Ref: return "VX4Obj *";
    case CT::Str: return "struct _VX4String *";
    case CT::Dec: return "decsext *";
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

// Indicators of the missing values (the value recipes' numbering): '.' is
// -88; by default null(x) takes it as null (-1), in ansimode it is only missing.
int missingInd(char c) {
    if (c == '_') return -89;
    if (c >= 'A' && c <= 'Z') return -87 + (c - 'A');
    return -88;
}

CT wider(CT a, CT b) {
    if (a == CT::F64 || b == CT::F64) return CT::F64;
    if (a == CT::I64 || b == CT::I64) return CT::I64;
    if (a == CT::Null) return b == CT::Null ? CT::F64 : b;
    if (b == CT::Null) return a;
    return CT::I32;
}

std::string castTo(CT t, const std::string &v) { return joined("(", cType(t), ")(", v, ")"); }

bool isValue(CT t) { return t == CT::Str || t == CT::Dec; }

} // namespace

std::string absentInd(CT t, const V &a, const V &b) {
    // Integers hold only null; a double keeps the missing value it met first.
    if (t != CT::F64) return "-1";
    if (a.i == "0") return b.i;
    if (b.i == "0") return a.i;
    return joined("(", a.i, " != 0 ? ", a.i, " : ", b.i, ")");
}

std::string strInd(const std::string &s) { return joined("((", s, ")->curlen < 0 ? -1 : 0)"); }

// A C variable's name (a parameter, local or temporary): an lvalue in memory.
bool variable(const std::string &s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
    return true;
}

std::string checkedSum64(const std::string &x, const std::string &y, bool add, const std::string &r, int narrow,
                        bool seen) {
    const char *o = add ? " + " : " - ";
    // The prelude's VX4_ADDO and VX4_SUBO: the processor's overflow flag
    // where there is one, the signs of the operands and the result elsewhere;
    // VX4_ADDP and VX4_SUBP store into a variable the caller sees only a sum
    // that did not overflow.
    const std::string full =
        std::string(add ? (seen ? "VX4_ADDP(" : "VX4_ADDO(") : (seen ? "VX4_SUBP(" : "VX4_SUBO(")) + r + ", " + x + ", " + y + ")";
    if (narrow == 0) return full;
    // A 32-bit operand cannot carry the other out of range while that lies
    // within +-2^62 (its top two bits agree): a shift and one unsigned
    // comparison tell, with no 64-bit constant to load.
    const std::string &wide = narrow == 1 ? y : x;
    return joined("if ((uint64_t)(((int64_t)(", wide, ") >> 62) + 1) > 1u) ", full, " else ", r, " = ", x, o, y, ";");
}

namespace {

// A 32-bit operand written as a decimal literal, in *k.
bool literal32(const V &v, int64_t *k) {
    const size_t digits = v.v.size() > 1 && v.v[0] == '-' ? 1 : 0;
    if (v.i != "0" || v.v.size() <= digits || v.v.size() > 11 ||
        v.v.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    *k = std::stoll(v.v);
    return *k >= -2147483648LL && *k <= 2147483647LL;
}

// A checked 32-bit product in line: a call per product costs more than the
// product on the hot path of a loop. A literal factor bounds the other one
// by two comparisons; otherwise the product is formed in 64 bits and its
// range tested.
std::string checkedProduct32(const V &a, const V &b, const std::string &x, const std::string &y,
                             const std::string &r) {
    int64_t k = 0;
    const std::string *other = nullptr;
    if (literal32(b, &k)) other = &x;
    else if (literal32(a, &k)) other = &y;
    if (other != nullptr && k != 0 && k != -1) {
        // Floor and ceiling of the quotients of the ends by k.
        auto floorDiv = [](int64_t n, int64_t d) { return n / d - ((n % d != 0) && ((n < 0) != (d < 0))); };
        auto ceilDiv = [](int64_t n, int64_t d) { return n / d + ((n % d != 0) && ((n < 0) == (d < 0))); };
        const int64_t hi = k > 0 ? floorDiv(2147483647LL, k) : floorDiv(-2147483648LL, k);
        const int64_t lo = k > 0 ? ceilDiv(-2147483648LL, k) : ceilDiv(2147483647LL, k);
        // Written so that no literal is itself out of the int range.
        auto lit = [](int64_t v) { return v == -2147483648LL ? std::string("(-2147483647 - 1)") : std::to_string(v); };
        const std::string test = lo == -2147483648LL ? *other + " > " + lit(hi)
                                                      : *other + " > " + lit(hi) + " || " + *other + " < " + lit(lo);
        return joined("if (", test, ") { vx4_ovf(blk); ", r, " = 0; } else ", r, " = ", *other, " * ", lit(k), ";");
    }
    if (other != nullptr && k == 0) return joined(r, " = 0;");
    return joined("{ int64_t vx4_s = (int64_t)(", x, ") * (int64_t)(", y,
                  "); if (vx4_s < -2147483647LL - 1 || vx4_s > 2147483647LL) { vx4_ovf(blk); vx4_s = 0; } ", r,
                  " = (int32_t)vx4_s; }");
}

} // namespace

Ctx Fn::vctx(int ln) {
    Ctx c;
    c.block = "blk";
    c.env = "blk->env";
    c.sqlStatus = "(&R->vx4_sql)";
    c.ansi = ansi();
    c.line = ln;
    c.emit = [this](const std::string &s) { line(s); };
    c.temp = [this](const Type &t) { return cv(tempOf(t), t); };
    c.keep = [this](const std::string &decl, const std::string &init, const std::string &release,
                    uint64_t bytes) {
        const std::string n = "w" + std::to_string(++temps);
        auto named = [&n](std::string s) {
            for (size_t at = s.find("NAME"); at != std::string::npos; at = s.find("NAME", at + n.size()))
                s.replace(at, 4, n);
            return s.empty() ? s : "  " + s + "\n";
        };
        decls += named(decl);
        inits += named(init);
        releases += named(release);
        tempBytes += bytes;
        return n;
    };
    return c;
}

V Fn::tempOf(const Type &t) {
    if (!isValue(ctOf(t))) {
        std::string n = temp(ctOf(t));
        V v{n, n + "_i", ctOf(t)};
        v.ty = t;
        return v;
    }
    std::string n = joined('t', ++temps);
    appendAll(decls, "  ", vx4::declare(t, n));
    tempBytes += frameBytes(ctOf(t));
    Ctx c = vctx();
    c.emit = [this](const std::string &s) { appendAll(inits, "  ", s, '\n'); };
    vx4::init(c, t, n);
    c.emit = [this](const std::string &s) { appendAll(releases, "  ", s, '\n'); };
    vx4::release(c, t, n);
    return fromC(vx4::ref(t, n));
}

CVal Fn::cv(const V &v, const Type &t) const {
    CVal c;
    c.value = v.v;
    c.ind = v.t == CT::Str ? "" : v.i;
    c.type = isValue(v.t) && v.ty.kind != TK::Error ? v.ty : t;
    return c;
}

CVal Fn::cv(V &&v, const Type &t) const {
    CVal c;
    c.value = std::move(v.v);
    if (v.t != CT::Str) c.ind = std::move(v.i);
    c.type = isValue(v.t) && v.ty.kind != TK::Error ? std::move(v.ty) : t;
    return c;
}

V Fn::fromC(const CVal &c) const {
    V v;
    v.t = ctOf(c.type);
    v.v = c.value;
    v.i = v.t == CT::Str ? strInd(c.value) : c.ind.empty() ? "0" : c.ind;
    v.ty = c.type;
    return v;
}

V Fn::fromC(CVal &&c) const {
    V v;
    v.t = ctOf(c.type);
    if (v.t == CT::Str) v.i = strInd(c.value);
    else if (c.ind.empty()) v.i = "0";
    else v.i = std::move(c.ind);
    v.v = std::move(c.value);
    v.ty = std::move(c.type);
    return v;
}

CVal Fn::exC(const Expr &e) {
    V v = ex(e);
    const ExprInfo *i = info(e);
    Type t = i ? (i->converted ? i->convertTo : i->type) : Type::of(TK::Error);
    if (v.t == CT::Null) {
        if (isValue(ctOf(t))) {
            V n = tempOf(t);
            Ctx c = vctx();
            vx4::setNull(c, cv(n, t));
            return cv(std::move(n), t);
        }
        return CVal{"0", "-1", t.kind == TK::Null ? Type::of(TK::Double) : t};
    }
    return cv(std::move(v), t);
}

std::string Fn::temp(CT t, bool written) {
    if (t == CT::Null || t == CT::Bad) t = CT::F64;
    std::string n = joined('t', ++temps);
    tempBytes += frameBytes(t);
    // Appended in place: a method declares many, and joined copies cost more than the text.
    if (t == CT::Ref) {
        appendAll(decls, "  VX4Obj *", n, " = 0;\n");
        return n;
    }
    appendAll(decls, "  ", cType(t), " ", n, written ? "; int8_t " : " = 0; int8_t ", n,
              written ? "_i;\n" : "_i = -1;\n");
    return n;
}

void Fn::unsupported(const Expr &e, const std::string &what) {
    P.error(e.line, e.col, what + " is not supported by this compiler yet");
}

V Fn::materialise(const V &v) {
    if (isValue(v.t) || v.t == CT::Bad) return v;
    if (v.t == CT::Ref) {
        std::string t = temp(CT::Ref);
        line(t, " = ", v.v, ";");
        return V{t, "(" + t + " ? 0 : -1)", CT::Ref, v.owned};
    }
    CT ct = v.t == CT::Null ? CT::F64 : v.t;
    std::string t = temp(ct, true);
    line(t, " = ", v.v, "; ", t, "_i = ", v.i, ";");
    return V{t, t + "_i", ct};
}

std::string Fn::finite(CT t, const std::string &r, const std::string &ri) {
    if (t != CT::F64) return "";
    // An infinity or a NaN is no value: missing, with a message, as a
    // division by zero is null with one.
    return joined(" if (", ri, " == 0 && ", r, " - ", r, " != 0) { vx4v_notfinite(blk->env); ", r, " = 0; ", ri, " = ",
                  (ansi() ? "-1" : "-88"), "; }");
}

std::string Fn::holds(const V &v) {
    if (v.t == CT::Null) return "0";
    // A decimal's indicator is positive when it holds a value.
    if (v.t == CT::Dec) return joined("(", v.i, " >= 0)");
    return joined("(", v.i, " == 0)");
}

std::string Fn::nonzero(const V &v) {
    if (v.condition) return v.v;
    if (v.t == CT::Dec) return joined("(qzed_signdec(blk->env, blk, ", v.v, ", ", v.i, ") != 0)");
    return joined("(", v.v, " != 0)");
}

std::string Fn::truth(const V &v) {
    if (v.t == CT::Null) return "0";
    return joined("(", holds(v), " && ", nonzero(v), ")");
}

V Fn::test(const Expr &cond) {
    condition = &cond;
    V v = ex(cond);
    condition = nullptr;
    return v;
}

V Fn::ex(const Expr &e) {
    V v = raw(e);
    const ExprInfo *i = info(e);
    if (i && i->converted && v.t != CT::Bad) return conv(v, i->type, i->convertTo, e);
    return v;
}

V Fn::conv(const V &v, const Type &from, const Type &to, const Expr &at) {
    CT f = v.t, t = ctOf(to);
    if ((isValue(f) || isValue(t)) && f != CT::Bad && t != CT::Bad) {
        if (f == CT::Null) {
            V n = tempOf(to);
            Ctx c = vctx(at.line);
            vx4::setNull(c, cv(n, to));
            return n;
        }
        if (t == CT::Ref || f == CT::Ref) {
            unsupported(at, "converting " + typeText(from) + " to " + typeText(to));
            return V{"0", "-1", CT::Bad};
        }
        // A decimal variable (not a parameter, which may stand for a caller's
        // variable of other digits) holds a value fitted to its own type: at
        // the same scale and at least its precision it is already that value.
        const ExprInfo *ai = info(at);
        if (f == CT::Dec && t == CT::Dec && from.kind == TK::Decimal && to.kind == TK::Decimal &&
            from.scale == to.scale && to.precision >= from.precision && at.kind == ExprKind::Name && ai &&
            ai->symbol && ai->symbol->kind != SymKind::Param && ai->symbol->array == ArrayKind::None)
            return v;
        Ctx c = vctx(at.line);
        if (f == CT::Dec && t == CT::Dec && at.kind == ExprKind::DecLit) return fromC(vx4::literalConverted(c, cv(v, from), to));
        return fromC(vx4::convert(c, cv(v, from), to));
    }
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
            line("if (", s.i, " == 0) ", s.v, " = vx4_narrow(blk, ", s.v, ", ", lo, ", ", hi, ");");
            return s;
        }
        if (t == CT::F64 && to.kind == TK::Real && from.kind != TK::Real) {
            // A double beyond a real's range is no real.
            std::string r = temp(CT::F64);
            line(r, " = vx4_real(", v.v, "); ", r, "_i = ", v.i, ";", finite(CT::F64, r, r + "_i"));
            return V{r, r + "_i", t};
        }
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
    std::string r = temp(t, true);
    std::string fn;
    if (f == CT::F64) fn = t == CT::I32 ? "vx4_f2i32" : "vx4_f2i64";
    else fn = "vx4_to32";
    std::string val = fn + "(blk, " + v.v + ")";
    if (t == CT::I32 && narrow) val = std::string("vx4_narrow(blk, ") + val + ", " + lo + ", " + hi + ")";
    line("if (", v.i, " == 0) { ", r, " = ", val, "; ", r, "_i = 0; } else { ", r, " = 0; ", r, "_i = -1; }");
    return V{r, r + "_i", t};
}

std::string Fn::baseName(const Symbol &s) const {
    if (s.kind == SymKind::Global) return joined("R->g", s.index);
    if (s.kind == SymKind::Local) return joined("l", s.index);
    return joined("p", s.index);
}

V Fn::symbolValue(const Symbol &s, bool read) {
    CT t = ctOf(s.type);
    std::string base = baseName(s);
    const bool param = s.kind == SymKind::Param;
    V r;
    if (t == CT::Ref) {
        std::string v = param && s.inOut ? joined("(*", base, ")") : base;
        r = V{v, joined("(", v, " ? 0 : -1)"), CT::Ref};
    } else if (t == CT::Str) {
        std::string v = param ? base : joined("(&", base, ")");
        r = V{v, strInd(v), CT::Str};
    } else if (t == CT::Dec) {
        // Any other use reads and writes the packed value.
        if (shadowed.count(&s)) line(shadowSync(s, read));
        if (param && s.array == ArrayKind::None)
            r = s.inOut ? V{base, joined("(*", base, "_i)"), CT::Dec}
                        : V{joined("(&", base, ")"), joined(base, "_i"), CT::Dec};
        else r = V{joined("(&", base, ")"), joined(base, "_i"), CT::Dec};
    } else if (param && s.inOut && s.array == ArrayKind::None) {
        r = V{joined("(*", base, ")"), joined("(*", base, "_i)"), t};
    } else {
        r = V{base, joined(base, "_i"), t};
        // A loop variable its body cannot make null is known present there.
        if (present.count(&s) || assumed.count(&s)) r.i = "0";
    }
    r.ty = s.type;
    return r;
}

V Fn::place(const Expr &e, bool read) {
    const ExprInfo *i = info(e);
    if (!i || !i->symbol) return V{"0", "0", CT::Bad};
    const Symbol &s = *i->symbol;
    CT t = ctOf(s.type);
    if (t == CT::Bad) {
        unsupported(e, "a variable of type " + typeText(s.type));
        return V{"0", "0", CT::Bad};
    }
    if (e.kind == ExprKind::Index) {
        std::string base = baseName(s);
        V idx = materialise(ex(*e.kids[1]));
        std::string n = s.array == ArrayKind::Fixed ? std::to_string(s.dim) : base + "_n";
        std::string nm = P.qzcharConst(std::u32string(s.spelling.begin(), s.spelling.end()));
        line("if (", idx.i, " != 0 || ", idx.v, " < 1 || ", idx.v, " > ", n, ") { vx4_bound(blk, ", nm, ", ",
             s.spelling.size(), ", ", idx.i, " != 0 ? 0 : ", idx.v, ", ", n, "); ", idx.v, " = 1; }");
        const std::string k = "[" + idx.v + " - 1]";
        V r;
        if (t == CT::Str) r = V{"(&" + base + k + ")", strInd("(&" + base + k + ")"), t};
        else if (t == CT::Dec) r = V{"(&" + base + k + ")", base + "_i" + k, t};
        else r = V{base + k, base + "_i" + k, t};
        r.ty = s.type;
        return r;
    }
    return symbolValue(s, read);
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
        return place(e, true);
    case ExprKind::Call: return call(e);
    case ExprKind::New: return newObj(e);
    case ExprKind::Unary: return unary(e);
    case ExprKind::Binary: return binary(e);
    case ExprKind::Cond: return cond(e);
    case ExprKind::In: return inList(e);
    case ExprKind::DecLit:
    case ExprKind::StrLit:
    case ExprKind::NStrLit:
    case ExprKind::BinLit: {
        Ctx c = vctx(e.line);
        return fromC(vx4::literal(c, e, inf ? inf->type : Type::of(TK::Error)));
    }
    case ExprKind::Like: {
        CVal a = exC(*e.kids[0]);
        CVal p = exC(*e.kids[1]);
        CVal esc{"", "", Type::of(TK::Error)};
        if (e.kids.size() > 2 && e.kids[2]) esc = exC(*e.kids[2]);
        Ctx c = vctx(e.line);
        return fromC(vx4::like(c, a, p, esc, e.negated));
    }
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
            line("if (!", holds(a), ") { ", r, " = 0; ", r, "_i = -1; } else { ", r, " = !", nonzero(a), "; ", r,
                 "_i = 0; }");
        else line(r, " = !", truth(a), "; ", r, "_i = 0;");
        return V{r, r + "_i", CT::I32};
    }
    if (e.op == Op::Pos) return a;
    // A negative integer constant stays a constant (no integer literal is the
    // one value whose negation overflows).
    if ((a.t == CT::I32 || a.t == CT::I64) && a.i == "0" && !a.v.empty() &&
        a.v.find_first_not_of("0123456789L") == std::string::npos && std::isdigit(static_cast<unsigned char>(a.v[0])))
        return V{"-" + a.v, "0", a.t};
    return negate(a, info(e)->type, e);
}

V Fn::negate(const V &a, const Type &ty, const Expr &at) {
    if (a.t == CT::Dec) {
        Ctx c = vctx(at.line);
        CVal x = cv(a, ty);
        return fromC(vx4::decimalArith(c, Op::Neg, x, x, ty));
    }
    CT t = a.t == CT::Null ? CT::F64 : a.t;
    std::string r = temp(t);
    std::string val = t == CT::I32 ? "vx4_neg32(blk, " + a.v + ")" : t == CT::I64 ? "vx4_neg64(blk, " + a.v + ")" : "-(" + a.v + ")";
    // A missing value is its own negation.
    line("if (", a.i, " == 0) { ", r, " = ", val, "; ", r, "_i = 0; } else { ", r, " = 0; ", r,
         "_i = ", (t == CT::F64 ? a.i : std::string("-1")), "; }");
    return V{r, r + "_i", t};
}

V Fn::compare(Op op, const V &a0, const V &b0) {
    V a = a0, b = b0;
    // A decimal meets a double as a double, as in arithmetic.
    Expr at;
    if (a.t == CT::Dec && b.t == CT::F64) a = conv(a, a.ty, Type::of(TK::Double), at);
    else if (b.t == CT::Dec && a.t == CT::F64) b = conv(b, b.ty, Type::of(TK::Double), at);
    const char *cop = op == Op::Eq ? "==" : op == Op::Ne ? "!=" : op == Op::Lt ? "<" : op == Op::Le ? "<=" : op == Op::Gt ? ">" : ">=";
    const bool asExpression = bare;
    bare = false;
    // Outside ANSI mode a comparison of numbers or references is never null:
    // its indicator is the constant, which the condition testing it folds away.
    if (asExpression && !ansi() && a.t != CT::Ref && b.t != CT::Ref && !isValue(a.t) && !isValue(b.t) &&
        wider(a.t, b.t) != CT::F64) {
        // Jumps only: a condition of && and || that the code generator
        // tests branch by branch, where a ?: would make a value to test.
        const bool narrow = a.t == CT::I32 && b.t == CT::I32;
        const std::string x = narrow ? a.v : castTo(CT::I64, a.v), y = narrow ? b.v : castTo(CT::I64, b.v);
        std::string any, none;
        for (const std::string *i : {&a.i, &b.i})
            if (*i != "0") {
                appendAll(any, (any.empty() ? "" : " || "), *i, " != 0");
                appendAll(none, *i, " == 0 && ");
            }
        V c{any.empty() ? "(" + x + " " + cop + " " + y + ")"
                        : "((" + none + x + " " + cop + " " + y + ") || ((" + any + ") && vx4_cmpi(" + castTo(CT::I64, a.v) +
                              ", " + a.i + ", " + castTo(CT::I64, b.v) + ", " + b.i + ") " + cop + " 0))",
            "0", CT::I32};
        c.condition = true;
        return c;
    }
    std::string r = temp(CT::I32, true);
    if (a.t == CT::Ref || b.t == CT::Ref) {
        line(r, " = ", a.v, " ", cop, " ", b.v, ";");
        dropOwned(a);
        dropOwned(b);
        return V{r, "0", CT::I32};
    }
    if (isValue(a.t) || isValue(b.t)) {
        Ctx c = vctx();
        V r2 = fromC(vx4::compare(c, op, cv(a, a.ty), cv(b, b.ty)));
        line(r, " = ", r2.v, "; ", r, "_i = ", r2.i, ";");
        return V{r, r + "_i", CT::I32};
    }
    CT w = wider(a.t, b.t);
    if (ansi()) {
        line("if (", a.i, " != 0 || ", b.i, " != 0) { ", r, " = 0; ", r, "_i = -1; } else { ", r, " = ", castTo(w, a.v),
             " ", cop, " ", castTo(w, b.v), "; ", r, "_i = 0; }");
    } else if (w != CT::F64) {
        // Two present integers compare in line; the function ranks nulls and missing values.
        const std::string x = castTo(CT::I64, a.v), y = castTo(CT::I64, b.v);
        std::string any;
        for (const std::string *i : {&a.i, &b.i})
            if (*i != "0") appendAll(any, (any.empty() ? "" : " || "), *i, " != 0");
        line(r, " = ",
             (any.empty()
                  ? ""
                  : "(" + any + ") ? vx4_cmpi(" + x + ", " + a.i + ", " + y + ", " + b.i + ") " + cop + " 0 : "),
             x, " ", cop, " ", y, ";");
    } else {
        std::string fn = "vx4_cmpd";
        line(r, " = ", fn, "(", castTo(w == CT::F64 ? CT::F64 : CT::I64, a.v), ", ", a.i, ", ",
             castTo(w == CT::F64 ? CT::F64 : CT::I64, b.v), ", ", b.i, ") ", cop, " 0;");
    }
    return V{r, ansi() ? r + "_i" : "0", CT::I32};
}

V Fn::logic(const Expr &e) {
    const bool isAnd = e.op == Op::And;
    std::string r = temp(CT::I32);
    V a = ex(*e.kids[0]);
    if (!ansi()) {
        line(r, " = ", truth(a), "; ", r, "_i = 0;");
        line("if (", (isAnd ? "" : "!"), r, ") {");
        ++depth;
        V b = ex(*e.kids[1]);
        line(r, " = ", truth(b), ";");
        --depth;
        line("}");
        return V{r, r + "_i", CT::I32};
    }
    // Three-valued: false and x is false, true or x is true, else null wins.
    const std::string decided = isAnd ? "0" : "1";
    line("if (", holds(a), " && ", nonzero(a), " == ", decided, ") { ", r, " = ", decided, "; ", r, "_i = 0; } else {");
    ++depth;
    V b = ex(*e.kids[1]);
    line("if (", holds(b), " && ", nonzero(b), " == ", decided, ") { ", r, " = ", decided, "; ", r, "_i = 0; }");
    line("else if (!", holds(a), " || !", holds(b), ") { ", r, " = 0; ", r, "_i = -1; }");
    line("else { ", r, " = ", (isAnd ? "1" : "0"), "; ", r, "_i = 0; }");
    --depth;
    line("}");
    return V{r, r + "_i", CT::I32};
}

V Fn::binary(const Expr &e) {
    // Only this node may write its result straight into the statement's target.
    const V *dest = into;
    const bool seen = intoSeen;
    into = nullptr;
    intoSeen = false;
    const bool top = condition == &e;
    condition = nullptr;
    switch (e.op) {
    case Op::And:
    case Op::Or: return logic(e);
    case Op::Concat: {
        CVal a = exC(*e.kids[0]);
        CVal b = exC(*e.kids[1]);
        Ctx c = vctx(e.line);
        return fromC(vx4::concat(c, a, b, info(e)->type));
    }
    default: break;
    }
    // Decimals meet exactly, as they are: fitted to the result's type first,
    // an operand whose integer part that type has no room for would be lost.
    auto finalType = [this](const Expr &k) {
        const ExprInfo *i = info(k);
        return i->converted ? i->convertTo : i->type;
    };
    const bool compares = e.op == Op::Eq || e.op == Op::Ne || e.op == Op::Lt || e.op == Op::Le || e.op == Op::Gt ||
                          e.op == Op::Ge;
    const bool exact = compares ? finalType(*e.kids[0]).kind == TK::Decimal && finalType(*e.kids[1]).kind == TK::Decimal
                                : e.op != Op::Pow && info(e)->type.kind == TK::Decimal;
    // Into a decimal target, an integer operand meeting a decimal one goes to
    // the run time as it is: the call makes it a decimal with the operation.
    if (dest && dest->t == CT::Dec && exact && !compares &&
        (e.op == Op::Add || e.op == Op::Sub || e.op == Op::Mul || e.op == Op::Div)) {
        const Type &ta = info(*e.kids[0])->type, &tb = info(*e.kids[1])->type;
        if ((isInteger(ta.kind) && tb.kind == TK::Decimal) || (ta.kind == TK::Decimal && isInteger(tb.kind))) {
            V a = raw(*e.kids[0]);
            V b = raw(*e.kids[1]);
            if (a.t == CT::Bad || b.t == CT::Bad) return V{"0", "-1", CT::Bad};
            Ctx c = vctx(e.line);
            vx4::decimalArithTo(c, e.op, cv(a, ta), cv(b, tb), info(e)->type, cv(*dest, dest->ty));
            return *dest;
        }
    }
    auto operand = [&](const Expr &k) {
        const Type &t = info(k)->type;
        if (!exact || t.kind == TK::Null) return ex(k);
        if (t.kind == TK::Decimal) return raw(k);
        if (isInteger(t.kind)) return conv(raw(k), t, Type::dec(t.kind == TK::BigInt ? 19 : 10, 0), k);
        return ex(k);
    };
    V a = operand(*e.kids[0]);
    V b = operand(*e.kids[1]);
    if (a.t == CT::Bad || b.t == CT::Bad) return V{"0", "-1", CT::Bad};
    if (a.t == CT::Null && isValue(b.t)) a = conv(a, Type::of(TK::Null), b.ty, e);
    if (b.t == CT::Null && isValue(a.t)) b = conv(b, Type::of(TK::Null), a.ty, e);
    switch (e.op) {
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: bare = top; return compare(e.op, a, b);
    default: break;
    }
    auto narrow32 = [this](const Expr &k) {
        const ExprInfo *i = info(k);
        return i && ctOf(i->type) == CT::I32;
    };
    const int narrow = narrow32(*e.kids[0]) ? 1 : narrow32(*e.kids[1]) ? 2 : 0;
    if (exact) return arithmetic(e.op, a, b, info(e)->type, a.ty, b.ty, e, dest, narrow, seen);
    return arithmetic(e.op, a, b, info(e)->type, finalType(*e.kids[0]), finalType(*e.kids[1]), e, dest, narrow, seen);
}

V Fn::arithmetic(Op op, const V &a, const V &b, const Type &rt, const Type &ta, const Type &tb, const Expr &at,
                 const V *dest, int narrow, bool seen) {
    CT t = ctOf(rt);
    if (t == CT::Dec) {
        Ctx c = vctx(at.line);
        if (dest && dest->t == CT::Dec && vx4::decimalArithTo(c, op, cv(a, ta), cv(b, tb), rt, cv(*dest, dest->ty)))
            return *dest;
        return fromC(vx4::decimalArith(c, op, cv(a, ta), cv(b, tb), rt));
    }
    if (t == CT::Bad || t == CT::Str) {
        unsupported(at, "arithmetic giving " + typeText(rt));
        return V{"0", "-1", CT::Bad};
    }
    std::string r, ri;
    // A destination without an indicator ("0") takes only a sum, difference
    // or product of present integers, which stores none.
    const bool intoDest = dest && dest->t == t &&
                          (dest->i != "0" || (a.i == "0" && b.i == "0" && t != CT::F64 &&
                                              (op == Op::Add || op == Op::Sub || op == Op::Mul)));
    if (intoDest) {
        r = dest->v;
        ri = dest->i;
    } else {
        r = temp(t, true);
        ri = r + "_i";
    }
    std::string x = castTo(t, a.v), y = castTo(t, b.v);
    std::string val;
    const char *sfx = t == CT::I32 ? "32" : "64";
    switch (op) {
    case Op::Add: val = t == CT::F64 ? x + " + " + y : std::string("vx4_add") + sfx + "(blk, " + x + ", " + y + ")"; break;
    case Op::Sub: val = t == CT::F64 ? x + " - " + y : std::string("vx4_sub") + sfx + "(blk, " + x + ", " + y + ")"; break;
    case Op::Mul: val = t == CT::F64 ? x + " * " + y : std::string("vx4_mul") + sfx + "(blk, " + x + ", " + y + ")"; break;
    case Op::Pow: val = "qzed_pow(" + x + ", " + y + ")"; break;
    case Op::Div:
        // A zero divisor gives null and a message; the call goes on.
        line("if (", a.i, " != 0 || ", b.i, " != 0) { ", r, " = 0; ", ri, " = ", absentInd(t, a, b), "; }");
        line("else if (", y, " == 0) { qzed_divzero(blk->env); ", r, " = 0; ", ri, " = -1; }");
        line("else { ", r, " = ", x, " / ", y, "; ", ri, " = 0;", finite(t, r, ri), " }");
        return V{r, ri, t};
    default: unsupported(at, "this operator"); return V{"0", "-1", CT::Bad};
    }
    std::string set = r + " = " + val + ";";
    if (t == CT::I32 && op == Op::Mul) set = checkedProduct32(a, b, x, y, r);
    if (t != CT::F64 && (op == Op::Add || op == Op::Sub)) {
        // Sums and differences are checked in line: on the hot path of a loop
        // a call per operation costs more than the operation.
        const char *o = op == Op::Add ? " + " : " - ";
        const size_t digits = b.v.size() > 1 && b.v[0] == '-' ? 1 : 0;
        const bool constant = b.i == "0" && b.v.size() > digits && b.v.size() < 11 &&
                              b.v.find_first_not_of("0123456789", digits) == std::string::npos;
        const int64_t k = constant ? (op == Op::Add ? 1 : -1) * std::stoll(b.v) : 0;
        // A step that a parameter's known bounds keep in [lo, hi] needs no test.
        auto within = [&](int64_t lo, int64_t hi) {
            const auto l = atLeast.find(a.v), h = atMost.find(a.v);
            return constant && ((k < 0 && l != atLeast.end() && l->second >= lo - k) ||
                                (k > 0 && h != atMost.end() && h->second <= hi - k));
        };
        if (t == CT::I32 ? within(-2147483648LL, 2147483647LL) : t == CT::I64 && within(INT64_MIN, INT64_MAX)) {
            set = r + " = " + x + o + y + ";";
        } else if (t == CT::I32 && constant && k >= -2147483647LL && k <= 2147483647LL) {
            // A constant step overflows only past one end: one comparison tells.
            const std::string bound = k > 0 ? x + " > " + std::to_string(2147483647LL - k) : x + " < " + std::to_string(-2147483648LL - k);
            set = k == 0 ? r + " = " + x + ";"
                         : "if (" + bound + ") { vx4_ovf(blk); " + r + " = 0; } else " + r + " = " + x + o + y + ";";
        } else if (t == CT::I32) {
            set = "{ int64_t vx4_s = (int64_t)(" + x + ")" + o + "(int64_t)(" + y +
                  "); if (vx4_s < -2147483647LL - 1 || vx4_s > 2147483647LL) { vx4_ovf(blk); vx4_s = 0; } " + r +
                  " = (int32_t)vx4_s; }";
        } else if (narrow == 0 && a.t == CT::I64 && b.t == CT::I64 && variable(a.v) && variable(b.v) && variable(r) &&
                   !(intoDest && seen)) {
            // 64-bit variables: read and written in memory (VX4_ADDM).
            set = std::string(op == Op::Add ? "VX4_ADDM(" : "VX4_SUBM(") + r + ", " + a.v + ", " + b.v + ")";
        } else {
            set = checkedSum64(x, y, op == Op::Add, r, narrow, intoDest && seen);
        }
    }
    std::string nul;
    for (const std::string *i : {&a.i, &b.i})
        if (*i != "0") appendAll(nul, (nul.empty() ? "" : " || "), *i, " != 0");
    // Integers of present operands: a temporary's indicator is the constant
    // (an overflow ends the call), so nothing stores or tests it.
    if (nul.empty() && t != CT::F64 && (!intoDest || ri == "0")) {
        line(set);
        return V{r, "0", t};
    }
    if (nul.empty()) line("{ ", set, " ", ri, " = 0;", finite(t, r, ri), " }");
    else line("if (", nul, ") { ", r, " = 0; ", ri, " = ", absentInd(t, a, b), "; } else { ", set, " ", ri, " = 0;",
              finite(t, r, ri), " }");
    return V{r, ri, t};
}

V Fn::cond(const Expr &e) {
    const Type &rt = info(e)->type;
    CT t = ctOf(rt);
    if (t == CT::Bad) {
        unsupported(e, "a conditional expression of type " + typeText(rt));
        return V{"0", "-1", CT::Bad};
    }
    V c = ex(*e.kids[0]);
    if (isValue(t)) {
        V r = tempOf(rt);
        line("if (", truth(c), ") {");
        ++depth;
        {
            CVal a = exC(*e.kids[1]);
            Ctx x = vctx(e.line);
            vx4::assign(x, cv(r, rt), a);
        }
        --depth;
        line("} else {");
        ++depth;
        {
            CVal b = exC(*e.kids[2]);
            Ctx x = vctx(e.line);
            vx4::assign(x, cv(r, rt), b);
        }
        --depth;
        line("}");
        return r;
    }
    std::string r = temp(t);
    line("if (", truth(c), ") {");
    ++depth;
    V a = ex(*e.kids[1]);
    if (t == CT::Ref) line(r, " = ", a.v, ";");
    else line(r, " = ", a.v, "; ", r, "_i = ", a.i, ";");
    bool owned = a.owned;
    --depth;
    line("} else {");
    ++depth;
    V b = ex(*e.kids[2]);
    if (t == CT::Ref) line(r, " = ", b.v, ";");
    else line(r, " = ", b.v, "; ", r, "_i = ", b.i, ";");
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
    if (s.t == CT::Str) {
        std::vector<CVal> list;
        for (size_t k = 1; k < e.kids.size(); ++k) list.push_back(exC(*e.kids[k]));
        Ctx c = vctx(e.line);
        return fromC(vx4::in(c, cv(s, s.ty), list, e.negated));
    }
    std::string r = temp(CT::I32);
    std::string nul = temp(CT::I32);
    line(r, " = 0; ", r, "_i = 0; ", nul, " = 0;");
    int done = label();
    for (size_t k = 1; k < e.kids.size(); ++k) {
        V v = ex(*e.kids[k]);
        if (v.t == CT::Bad) return v;
        V c = compare(Op::Eq, s, v);
        if (ansi()) line("if (", c.i, " != 0) ", nul, " = 1; else if (", c.v, ") { ", r, " = 1; goto L", done, "; }");
        else line("if (", c.v, ") { ", r, " = 1; goto L", done, "; }");
    }
    line("L", done, ":;");
    if (ansi()) line("if (!", r, " && ", nul, ") ", r, "_i = -1;");
    if (e.negated) line("if (", r, "_i == 0) ", r, " = !", r, ";");
    return V{r, r + "_i", CT::I32};
}

void Fn::dropOwned(const V &v) {
    if (v.t == CT::Ref && v.owned) line("vx4_drop(", v.v, ");");
}

void Fn::siteBack(bool self) {
    if (stmtLine > 0) line((self ? "VX4_BACK(blk, " : "VX4_AT(blk, "), siteOf(stmtLine), ");");
}

// A method that stores one site only, and runs nothing that stores another
// without storing it back, returns from a call of itself with that site still
// stored (the call was made from it): the store after such a call is dropped.
void Fn::dropSelfSiteBacks() {
    static const std::string kAt = "VX4_AT(blk, ", kBack = "VX4_BACK(blk, ";
    std::string *const texts[] = {&body, &presentBody}; // the sites of both functions count
    if (body.find(kBack) == std::string::npos && presentBody.find(kBack) == std::string::npos) return;
    bool keep = siteForeign;
    std::string only;
    for (const std::string *text : texts)
        for (const std::string *k : {&kAt, &kBack})
            for (size_t at = text->find(*k); !keep && at != std::string::npos; at = text->find(*k, at + 1)) {
                const size_t from = at + k->size();
                const std::string site = text->substr(from, text->find(')', from) - from);
                if (only.empty()) only = site;
                else if (site != only) keep = true;
            }
    if (keep) return;
    for (std::string *text : texts)
        for (size_t at = text->find(kBack); at != std::string::npos; at = text->find(kBack, at)) {
            const size_t start = text->rfind('\n', at) + 1; // npos + 1 is 0
            const size_t end = text->find('\n', at);
            text->erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
            at = start;
        }
}

void Fn::afterCall() {
    // A stop leaves the statement at once: what an enclosing call holds goes too.
    std::string drops;
    for (const auto &d : pendingDrops) appendAll(drops, "vx4_drop(", d, "); ");
    line(drops.empty() ? "if (VX4_STOPPED(blk)) goto " + nullExit + ";"
                       : "if (VX4_STOPPED(blk)) { " + drops + "goto " + nullExit + "; }");
}

std::string Fn::args(const Expr &at, const MethodSig &m, const std::vector<ExprPtr> &kids, std::string *presentArgs) {
    std::string out, plain; // plain: out without the indicators of numbers, up to copied
    size_t copied = 0;
    bool allPresent = true;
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
            std::string base = baseName(s);
            std::string n = s.array == ArrayKind::Fixed ? std::to_string(s.dim) : base + "_n";
            if (t == CT::Str) appendAll(out, ", ", base, ", ", n);
            else appendAll(out, ", ", base, ", ", base, "_i, ", n);
            continue;
        }
        if (p.inOut) {
            V pl = place(a);
            if (t == CT::Ref) appendAll(out, ", &", pl.v);
            else if (t == CT::Str) appendAll(out, ", ", pl.v);
            else if (t == CT::Dec) appendAll(out, ", ", pl.v, ", &(", pl.i, ")");
            else appendAll(out, ", &", pl.v, ", &", pl.i);
            continue;
        }
        if (t == CT::Str || t == CT::Dec) {
            CVal v = exC(a);
            if (t == CT::Str) appendAll(out, ", ", v.value);
            else appendAll(out, ", *(", v.value, "), ", (v.ind.empty() ? std::string("0") : v.ind));
            continue;
        }
        V v = ex(a);
        if (t == CT::Ref) {
            // The callee counts its own hold; an owned temporary is dropped after the call.
            V h = v.owned ? materialise(v) : v;
            appendAll(out, ", ", h.v);
            if (v.owned) pendingDrops.push_back(h.v);
            continue;
        }
        if (v.t == CT::Null) v = V{"0", "-1", t};
        appendAll(plain, out.substr(copied), ", ", castTo(t, v.v));
        appendAll(out, ", ", castTo(t, v.v), ", ", v.i);
        copied = out.size();
        allPresent = allPresent && v.i == "0";
    }
    (void)at;
    if (presentArgs) *presentArgs = allPresent ? plain + out.substr(copied) : std::string();
    return out;
}

namespace {

// Whether evaluating e may run a method (and so change a local of the caller's).
bool runsMethods(const CheckResult &r, const Expr &e) {
    const ExprInfo *i = r.info(&e);
    if (e.kind == ExprKind::New || (e.kind == ExprKind::Call && (!i || !i->builtin))) return true;
    for (const auto &k : e.kids)
        if (k && runsMethods(r, *k)) return true;
    return e.object && runsMethods(r, *e.object);
}

} // namespace

V Fn::call(const Expr &e) {
    // Only a native method's call takes the statement's target for its result.
    const V *dest = into;
    into = nullptr;
    const ExprInfo *i = info(e);
    if (!i) return V{"0", "-1", CT::Bad};
    if (i->builtin) return builtin(e);
    if (!i->method || !i->package) return V{"0", "-1", CT::Bad};
    const MethodSig &m = *i->method;
    if (!i->package->native.empty()) {
        V obj{"0", "-1", CT::Bad};
        if (e.object && e.object->kind != ExprKind::This) {
            // A variable that no argument can change is read where it lies.
            obj = ex(*e.object);
            bool settled = variable(obj.v) && !obj.owned && obj.t == CT::Ref;
            for (const auto &k : e.kids) settled = settled && (!k || !runsMethods(*U.check, *k));
            if (!settled) obj = materialise(obj);
        }
        return nativeCall(e, m, *i->package, obj, dest);
    }
    const UnitInfo *target = i->package == U.check->self.get() ? &U : P.unitOf(i->package->name);
    if (!target) {
        unsupported(e, "a call of this package's method");
        return V{"0", "-1", CT::Bad};
    }
    std::string block = "blk";
    std::string objDrop; // an owned object reference is dropped after its call
    if (e.object && e.object->kind != ExprKind::This) {
        V obj = materialise(ex(*e.object));
        line("if (!", obj.v, ") vx4_nullref(blk);");
        block = "(" + obj.v + " ? " + obj.v + "->instance : blk)";
        if (obj.owned) objDrop = obj.v;
    }
    // What an enclosing call still holds for its own arguments waits for that
    // call: only this call's arguments are dropped after it.
    std::vector<std::string> saved;
    saved.swap(pendingDrops);
    std::string presentArgs;
    std::string a = args(e, m, e.kids, &presentArgs);
    const std::string general = methodName(*target, m);
    std::string fn = general;
    if (!presentArgs.empty() && block == "blk" && P.presentEntry(*target, m)) {
        // Every number comes present: the function that tests none of them.
        fn = presentName(*target, m);
        a = ", vx4_w" + presentArgs;
    }
    CT rt = m.hasReturns ? ctOf(m.returns) : CT::Bad;
    if (m.hasReturns && rt == CT::Bad) {
        unsupported(e, "a method returning " + typeText(m.returns));
        return V{"0", "-1", CT::Bad};
    }
    V result{"0", "-1", CT::Bad};
    if (!m.hasReturns) {
        line(fn, "(", block, a, ");");
    } else if (rt == CT::Str) {
        result = tempOf(m.returns);
        line(fn, "(", block, ", ", result.v, a, ");");
    } else if (rt == CT::Dec) {
        result = tempOf(m.returns);
        line(fn, "(", block, ", ", result.v, ", &(", result.i, ")", a, ");");
    } else if (rt == CT::Ref) {
        std::string r = temp(CT::Ref);
        line(r, " = ", fn, "(", block, a, ");");
        result = V{r, "(" + r + " ? 0 : -1)", CT::Ref, true};
    } else if (fn != general && P.presentResult(*target, m)) {
        // Its result is never null: the function returns no indicator.
        std::string r = temp(rt, true);
        line(r, " = ", fn, "(", block, a, ");");
        result = V{r, "0", rt};
    } else {
        std::string r = temp(rt, true);
        line(r, " = ", fn, "(", block, ", &", r, "_i", a, ");");
        result = V{r, r + "_i", rt};
    }
    siteBack(block == "blk" && target == &U && sig && general == methodName(U, *sig));
    for (const auto &d : pendingDrops) line("vx4_drop(", d, ");");
    if (!objDrop.empty()) line("vx4_drop(", objDrop, ");");
    pendingDrops = std::move(saved);
    if (P.mayStop(general)) afterCall();
    return result;
}

V Fn::newObj(const Expr &e) {
    siteForeign = true;
    const ExprInfo *i = info(e);
    if (i && i->package && !i->package->native.empty()) return nativeNew(*i->package, i->method, e.kids);
    const UnitInfo *target = i && i->package ? P.unitOf(i->package->name) : nullptr;
    if (!target) {
        unsupported(e, "a native package");
        return V{"0", "-1", CT::Bad};
    }
    std::vector<std::string> saved;
    saved.swap(pendingDrops);
    std::string r = temp(CT::Ref);
    line(r, " = ", target->pfx, "new(blk);");
    afterCall();
    if (i->method) {
        std::string a = args(e, *i->method, e.kids);
        line(methodName(*target, *i->method), "(", r, "->instance", a, ");");
        siteBack();
    }
    for (const auto &d : pendingDrops) line("vx4_drop(", d, ");");
    pendingDrops = std::move(saved);
    if (i->method) afterCall();
    return V{r, "(" + r + " ? 0 : -1)", CT::Ref, true};
}

namespace {

// The names the native tables know their methods by.
std::string nativeName(const MethodSig &m) {
    static const char *const kNames[][2] = {{"createpost", "createPost"}, {"addheader", "addHeader"},
                                            {"setcontenttype", "setContentType"}, {"settimeout", "setTimeout"},
                                            {"responsebody", "responseBody"}, {"isenabled", "isEnabled"}};
    for (const auto &n : kNames)
        if (m.name == n[0]) return n[1];
    return m.name;
}

} // namespace

int Program::nativeIndex(const PackageInterface &pk) {
    for (size_t k = 0; k < natives.size(); ++k)
        if (natives[k].className == pk.name && natives[k].kind == pk.native) return int(k);
    natives.push_back({pk.name, pk.native});
    return int(natives.size() - 1);
}

std::string Program::nativeSite() {
    // Three words, zero until the site's first lookup fills them (DniSite).
    std::string n = "vx4_ns" + std::to_string(++siteCount);
    appendAll(consts, "static uint64_t ", n, "[3];\n");
    return n;
}


Fn::NativeArg Fn::nativeArg(const ParamSig &p, const Expr &arg, bool settled) {
    const ExprInfo *ai = info(arg);
    Type t = p.type.kind == TK::Any ? (ai ? ai->type : Type::of(TK::Error)) : p.type;
    if (p.type.kind == TK::Package) {
        V v = ex(arg);
        if (v.owned) pendingDrops.push_back(v.v);
        return {"qzed_dni_pkg_arg(%, " + (v.t == CT::Ref ? v.v : std::string("0")) + ")", "", ""};
    }
    if (p.inOut) {
        V pl = place(arg);
        const char *fn = pl.t == CT::I32 ? "qzed_dni_int_arg_inout" : pl.t == CT::I64 ? "qzed_dni_bigint_arg_inout"
                         : pl.t == CT::F64 ? "qzed_dni_double_arg_inout" : pl.t == CT::Str ? "qzed_dni_vx4string_arg_inout" : nullptr;
        if (!fn) {
            unsupported(arg, "a " + typeText(t) + " argument of a native method");
            return {};
        }
        if (pl.t == CT::Str) return {std::string(fn) + "(%, " + pl.v + ")", pl.v, "struct _VX4String *"};
        const std::string refs = "&" + pl.v + ", &" + pl.i;
        return {std::string(fn) + "(%, " + refs + ")", refs, std::string(cType(pl.t)) + " *, int8_t *"};
    }
    V v = ex(arg);
    if (v.t == CT::Dec) v = conv(v, v.ty, Type::of(TK::Double), arg); // decimals travel as doubles
    if (v.t == CT::Str) return {"qzed_dni_vx4string_arg(%, " + v.v + ")", v.v, "struct _VX4String *"};
    if (v.t == CT::Null) v = V{"0", "-1", CT::F64};  // a null travels as a null double
    const char *fn = v.t == CT::I32 ? "qzed_dni_int_arg" : v.t == CT::I64 ? "qzed_dni_bigint_arg"
                     : v.t == CT::F64 ? "qzed_dni_double_arg" : nullptr;
    if (!fn) {
        unsupported(arg, "a " + typeText(t) + " argument of a native method");
        return {};
    }
    // The native function takes a number with the address of its indicator:
    // both go in a temporary of this call's, in argument order. A variable
    // that nothing evaluated after it can change is passed as it is, with a
    // copy of its indicator only: the function may write that.
    std::string n = v.v;
    if (settled && variable(n) && (n[0] != 't' || n.find_first_not_of("0123456789", 1) != std::string::npos)) {
        const std::string ind = temp(v.t, true) + "_i";
        line(ind, " = ", v.i, ";");
        return {std::string(fn) + "(%, " + n + ", " + ind + ")", n + ", &" + ind, std::string(cType(v.t)) + ", int8_t *"};
    }
    const bool fresh = n.size() >= 2 && n[0] == 't' && n.find_first_not_of("0123456789", 1) == std::string::npos;
    if (fresh && v.i == "0") {
        // A temporary of a present value: its own indicator is free to say so.
        line(n, "_i = 0;");
    } else if (!fresh || v.i != n + "_i") {
        n = temp(v.t, true);
        line(n, " = ", v.v, "; ", n, "_i = ", v.i, ";");
    }
    return {std::string(fn) + "(%, " + n + ", " + n + "_i)", n + ", &" + n + "_i", std::string(cType(v.t)) + ", int8_t *"};
}

void Fn::nativePush(const std::string &call, const ParamSig &p, const Expr &arg) {
    NativeArg a = nativeArg(p, arg);
    if (a.push.empty()) return;
    a.push.replace(a.push.find('%'), 1, call);
    line(a.push, ";");
}

V Fn::nativeNew(const PackageInterface &pk, const MethodSig *ctor, const std::vector<ExprPtr> &args) {
    siteForeign = true;
    const int k = P.nativeIndex(pk);
    std::string r = temp(CT::Ref);
    std::vector<std::string> saved;
    saved.swap(pendingDrops);
    line(r, " = vx4_nnew(blk, ", k, ");");
    line("{ void *call = vx4_ncall(", r, "); int32_t k;");
    ++depth;
    if (ctor)
        for (size_t a = 0; a < args.size() && a < ctor->params.size(); ++a) nativePush("call", ctor->params[a], *args[a]);
    std::u32string kind(pk.native.begin(), pk.native.end());
    line("k = qzed_dni_get_void_method(call, ", P.qzcharConst(kind), ");");
    line("if (k < 0) qzed_error(blk); else qzed_dni_call_void_method(call, k);");
    line("qzed_dni_clear(call);");
    --depth;
    line("}");
    for (const auto &d : pendingDrops) line("vx4_drop(", d, ");");
    pendingDrops = std::move(saved);
    return V{r, "(" + r + " ? 0 : -1)", CT::Ref, true};
}

V Fn::nativeCall(const Expr &e, const MethodSig &m, const PackageInterface &pk, const V &obj, const V *dest) {
    (void)pk;
    siteForeign = true;
    if (obj.t != CT::Ref) {
        unsupported(e, "a native method called without its instance");
        return V{"0", "-1", CT::Bad};
    }
    line("if (!", obj.v, ") vx4_nullref(blk);");
    std::vector<std::string> saved;
    saved.swap(pendingDrops);
    if (obj.owned) pendingDrops.push_back(obj.v);
    CT rt = m.hasReturns ? ctOf(m.returns) : CT::Bad;
    V result{"0", "-1", CT::Bad};
    if (rt == CT::Str) result = tempOf(m.returns);
    else if (m.hasReturns && dest && dest->t == rt && dest->i != "0") result = V{dest->v, dest->i, rt};
    else if (m.hasReturns) {
        std::string r = temp(rt);
        result = V{r, r + "_i", rt};
    }
    // Every argument is evaluated before the call object is touched, so that
    // a native call among them (on the same instance too) is over first.
    std::vector<NativeArg> as;
    bool direct = true;
    // An argument is settled when no argument after it can run a method.
    std::vector<bool> settled(e.kids.size(), true);
    for (size_t a = e.kids.size(); a > 1; --a)
        settled[a - 2] = settled[a - 1] && (!e.kids[a - 1] || !runsMethods(*U.check, *e.kids[a - 1]));
    for (size_t a = 0; a < e.kids.size() && a < m.params.size(); ++a) {
        as.push_back(nativeArg(m.params[a], *e.kids[a], settled[a]));
        direct = direct && !as.back().direct.empty();
    }
    std::string name = nativeName(m);
    std::string nm = P.qzcharConst(std::u32string(name.begin(), name.end()));
    const char *kind = !m.hasReturns ? "void" : rt == CT::I32 ? "int" : rt == CT::I64 ? "bigint" : rt == CT::F64 ? "double" : "vx4string";
    // A site whose arguments are all plain calls the native function its
    // lookup found once, directly, as the method's wrapper would (DniSite).
    const std::string site = direct ? P.nativeSite() : std::string();
    if (direct) {
        const std::string inst = "vx4_gi";
        std::string proto = "void *", pass = inst;
        if (rt == CT::Str) proto += ", struct _VX4String *", appendAll(pass, ", ", result.v);
        else if (m.hasReturns) proto += ", int8_t *", appendAll(pass, ", &", result.i);
        for (const NativeArg &a : as) proto += ", " + a.proto, appendAll(pass, ", ", a.direct);
        const std::string ret = m.hasReturns && rt != CT::Str ? cType(rt) : "void";
        const std::string assign = m.hasReturns && rt != CT::Str ? result.v + " = " : "";
        // What the site gives an instance depends only on the instance's
        // method table (its layout) and pool (its refusal count): the method
        // keeps the last answer, so a loop's passes ask it once. A site not
        // filled yet is asked again after the lookup below.
        const std::string c = "vx4_c" + std::to_string(++temps);
        appendAll(decls, "  void *", c, "_t = 0, *", c, "_p = 0, *", c, "_f = 0; const uint64_t *", c, "_r = 0;\n");
        line("{ QZEDSC_EXEC *", inst, " = ", obj.v, "->instance; uint64_t rf;");
        line("if (", inst, "->methodTable != ", c, "_t || ", inst, "->pool != ", c, "_p) { ", c,
             "_f = qzed_dni_site_fn(", inst, ", ", site, ", &", c, "_r); ", c, "_t = ", inst, "->methodTable; ", c,
             "_p = ", inst, "->pool; }");
        // The pool's refusal count is read in place around the call: a
        // refusal meanwhile ends the call as the wrapper's road would.
        line("if (", c, "_f) {");
        line("  rf = *(const volatile uint64_t *)", c, "_r;");
        line("  ", assign, "((", ret, " (*)(", proto, "))", c, "_f)(", pass, ");");
        line("  if (*(const volatile uint64_t *)", c, "_r != rf) qzed_dni_site_refused(", inst, ");");
        line("} else {");
        line(c, "_t = 0;");
    }
    line("{ void *call = vx4_ncall(", obj.v, "); int32_t k;");
    ++depth;
    for (NativeArg &a : as) {
        if (a.push.empty()) continue;
        a.push.replace(a.push.find('%'), 1, "call");
        line(a.push, ";");
    }
    if (direct) line("k = qzed_dni_get_", kind, "_method_site(call, ", nm, ", ", site, ");");
    else line("k = qzed_dni_get_", kind, "_method(call, ", nm, ");");
    if (!m.hasReturns) line("if (k < 0) qzed_error(blk); else qzed_dni_call_void_method(call, k);");
    else if (rt == CT::Str) line("if (k < 0) qzed_error(blk); else qzed_dni_call_vx4string_method(call, k, ", result.v,
                                 ");");
    else line("if (k < 0) qzed_error(blk); else qzed_dni_call_", kind, "_method(call, k, &", result.v, ", &", result.i,
              ");");
    line("qzed_dni_clear(call);");
    --depth;
    line("}");
    if (direct) line("} }");
    for (const auto &d : pendingDrops) line("vx4_drop(", d, ");");
    pendingDrops = std::move(saved);
    return result;
}

V Fn::builtin(const Expr &e) {
    const Builtin *b = info(e)->builtin;
    const std::string n = b->name;
    if ((n == "missing" || n == "null") && e.kids.size() == 1) {
        V a = ex(*e.kids[0]);
        if (a.t == CT::Bad) return a;
        if (a.t != CT::Str && a.t != CT::Dec) {
            std::string r = temp(CT::I32);
            if (n == "missing") line(r, " = ", a.i, " != 0; ", r, "_i = 0;");
            else if (ansi()) line(r, " = ", a.i, " == -1; ", r, "_i = 0;");
            // By default a null double is the missing value '.': one value.
            else line(r, " = ", a.i, " == -1 || ", a.i, " == -88; ", r, "_i = 0;");
            dropOwned(a);
            return V{r, r + "_i", CT::I32};
        }
        if (a.t == CT::Str && n == "missing") {
            // Text is missing when null, and by default when blank too.
            Ctx c = vctx(e.line);
            return fromC(vx4::builtin(c, n, {cv(a, a.ty)}, info(e)->type));
        }
        std::string r = temp(CT::I32);
        line(r, " = ", a.i, std::string(n == "missing" ? " < 0" : " == -1"), "; ", r, "_i = 0;");
        return V{r, r + "_i", CT::I32};
    }
    if (n == "dim" && e.kids.size() == 1 && e.kids[0]) {
        const ExprInfo *ai = info(*e.kids[0]);
        if (!ai || !ai->symbol) return V{"0", "-1", CT::Bad};
        const Symbol &s = *ai->symbol;
        std::string r = temp(CT::I32);
        line(r, " = ", (s.array == ArrayKind::Fixed ? std::to_string(s.dim) : baseName(s) + "_n"), "; ", r, "_i = 0;");
        return V{r, r + "_i", CT::I32};
    }
    std::vector<CVal> args;
    args.reserve(e.kids.size());
    for (const auto &k : e.kids)
        if (k) args.push_back(exC(*k));
    Ctx c = vctx(e.line);
    if (n == "sqlexec") return fromC(vx4::sql(c, SqlKind::Exec, args));
    if (n == "sqlstate") return fromC(vx4::sql(c, SqlKind::State, args));
    if (n == "sqlrowcount") return fromC(vx4::sql(c, SqlKind::RowCount, args));
    return fromC(vx4::builtin(c, n, args, info(e)->type));
}

} // namespace emit
} // namespace vx4
