// The emitter's statements: assignments, branches, the three loops with
// their back-edge cancel check, select, leave and continue, return and stop,
// declarations whose variables start null each time they are reached.
#include "emit_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace vx4 {
namespace emit {

namespace {

// What a loop body does that the loop's code depends on: whether it may
// change a variable (assign it, loop on it, PUT into it, declare it afresh,
// or hand it to a method or constructor, whose in_out parameter may take it),
// and whether it calls out (methods, constructors, SQL, PUT), so that one
// pass may take long.
struct BodyScan {
    const CheckResult &r;
    const Symbol *var = nullptr;
    bool writes = false;
    bool callsOut = false;

    bool names(const Expr *e) const {
        if (!e || !var) return false;
        if (e->kind == ExprKind::Call && !e->kids.empty()) e = e->kids[0].get(); // substr(v, ...) = x
        const ExprInfo *i = e ? r.info(e) : nullptr;
        return i && i->symbol == var;
    }
    void expr(const Expr &e) {
        const ExprInfo *i = r.info(&e);
        if (e.kind == ExprKind::New || (e.kind == ExprKind::Call && (!i || !i->builtin))) {
            callsOut = true;
            for (size_t a = 0; a < e.kids.size(); ++a) {
                // A method's parameter passed by value gets a copy: only an
                // in/out one can change the variable.
                const bool copied = i && i->method && a < i->method->params.size() && !i->method->params[a].inOut;
                const Expr *k = e.kids[a].get();
                if (k && !copied && (k->kind == ExprKind::Name || k->kind == ExprKind::Member) && names(k)) writes = true;
            }
        } else if (e.kind == ExprKind::Call && i->builtin && std::string(i->builtin->name).compare(0, 3, "sql") == 0) {
            callsOut = true;
        }
        for (const auto &k : e.kids)
            if (k) expr(*k);
        if (e.object) expr(*e.object);
    }
    void stmt(const Stmt &s) {
        if ((s.kind == StmtKind::Assign || s.kind == StmtKind::DoIter || s.kind == StmtKind::Put) && names(s.target.get()))
            writes = true;
        if (s.kind == StmtKind::Put || s.kind == StmtKind::Commit || s.kind == StmtKind::Rollback) callsOut = true;
        if (s.kind == StmtKind::Decl && s.decl)
            for (const auto &d : s.decl->names) {
                auto it = r.declared.find(&d);
                if (it != r.declared.end() && it->second == var) writes = true;
                if (d.hasArgs) callsOut = true;
                for (const auto &a : d.args)
                    if (a) {
                        if (names(a.get())) writes = true;
                        expr(*a);
                    }
            }
        eachPart(s, [this](const Expr &e) { expr(e); }, [this](const Stmt &b) { stmt(b); });
    }
};

// A temporary of this method's, or a constant: nothing the statement runs changes it.
bool fixedValue(const V &v) {
    auto temp = [](const std::string &t) {
        return t.size() > 1 && t[0] == 't' && t.find_first_not_of("0123456789", 1) == std::string::npos;
    };
    auto constant = [](const std::string &c) {
        return !c.empty() && c.find_first_not_of("-0123456789.eEL") == std::string::npos;
    };
    if (temp(v.v)) return v.i == v.v + "_i" || constant(v.i);
    return constant(v.v) && constant(v.i);
}

// Whether the C text from `from` on calls no function (nor a macro that may
// call one) but those that never reach the run time's messages.
bool callsNothing(const std::string &text, size_t from) {
    static const char *const kQuiet[] = {"if", "for", "while", "switch", "sizeof", "return", "VX4_AT", "VX4_BACK", "vx4_cmpi",
                                         "vx4_cmpd", "vx4_mrank", "vx4_real"};
    for (size_t at = text.find('(', from); at != std::string::npos; at = text.find('(', at + 1)) {
        size_t b = at;
        while (b > from && (std::isalnum(static_cast<unsigned char>(text[b - 1])) || text[b - 1] == '_')) --b;
        if (b == at) continue; // a cast or a grouping
        const std::string name = text.substr(b, at - b);
        if (std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        if (std::find(std::begin(kQuiet), std::end(kQuiet), name) == std::end(kQuiet)) return false;
    }
    return true;
}

bool wholeNumber(const std::string &v) {
    return !v.empty() && v.find_first_not_of("-0123456789") == std::string::npos && v.find_first_of("123456789") != std::string::npos;
}

} // namespace

void Fn::stmts(const std::vector<StmtPtr> &list) {
    for (const auto &s : list)
        if (s) stmt(*s);
}

void Fn::stmt(const Stmt &s) {
    size_t at = std::string::npos, after = 0;
    if (s.kind != StmtKind::Empty && s.kind != StmtKind::DoBlock) {
        // Only the first statement reached straight from where the line was
        // stored may count on it; after a call the caller stores it back.
        if (s.line > 0 && s.line != lineHeld) {
            at = body.size();
            line("VX4_AT(blk, ", siteOf(s.line), ");");
            after = body.size();
        }
        lineHeld = 0;
    }
    const int outer = stmtLine;
    if (s.line > 0 && s.kind != StmtKind::DoBlock) stmtLine = s.line;
    statement(s);
    stmtLine = outer;
    // A statement that calls nothing cannot report: it needs no line stored.
    if (at != std::string::npos && callsNothing(body, after)) body.erase(at, after - at);
}

void Fn::statement(const Stmt &s) {
    switch (s.kind) {
    case StmtKind::Empty: return;
    case StmtKind::Assign: assign(s); return;
    case StmtKind::Call:
        if (s.value) dropOwned(ex(*s.value));
        return;
    case StmtKind::If: ifChain(s); return;
    case StmtKind::DoBlock: stmts(s.body); return;
    case StmtKind::DoIter: doIter(s); return;
    case StmtKind::DoWhile:
    case StmtKind::DoUntil: {
        Loop l{label(), label()};
        loops.push_back(l);
        line("for (;;) {");
        ++depth;
        if (s.kind == StmtKind::DoWhile) {
            V c = test(*s.cond);
            line("if (!", truth(c), ") break;");
            stmts(s.body);
            line("L", l.cont, ":;");
        } else {
            stmts(s.body);
            line("L", l.cont, ":;");
            V c = test(*s.cond);
            line("if (", truth(c), ") break;");
        }
        backedge(s.body);
        --depth;
        line("}");
        line("L", l.brk, ":;");
        loops.pop_back();
        return;
    }
    case StmtKind::Select: select(s); return;
    case StmtKind::Leave:
        if (!loops.empty()) line("goto L", std::to_string(loops.back().brk), ";");
        return;
    case StmtKind::Continue:
        if (!loops.empty()) line("goto L", std::to_string(loops.back().cont), ";");
        return;
    case StmtKind::Return: ret(s); return;
    case StmtKind::Stop:
        // The whole call ends successfully: every method on the way out sees the flag.
        line("VX4_STOPPED(blk) = 1; goto ", nullExit, ";");
        return;
    case StmtKind::Decl:
        if (s.decl) declare(*s.decl);
        return;
    case StmtKind::Commit:
    case StmtKind::Rollback: {
        Ctx c = vctx(s.line);
        vx4::sql(c, s.kind == StmtKind::Commit ? SqlKind::Commit : SqlKind::Rollback, {});
        return;
    }
    case StmtKind::Put: put(s); return;
    }
}

void Fn::put(const Stmt &s) {
    std::vector<PutPiece> pieces;
    for (const auto &it : s.items) {
        if (!it.expr) continue;
        PutPiece p;
        if (it.kind == PutKind::Text && it.expr->kind == ExprKind::StrLit) {
            p.kind = PutPiece::Text;
            p.text = toUtf8(it.expr->str);
        } else {
            p.kind = it.kind == PutKind::NameEq ? PutPiece::NameEq : PutPiece::Value;
            if (it.kind == PutKind::NameEq) p.text = it.expr->spelling;
            p.value = exC(*it.expr);
        }
        pieces.push_back(std::move(p));
    }
    if (s.target) {
        V t = place(*s.target);
        CVal into = cv(t, info(*s.target)->type);
        Ctx c = vctx(s.line);
        vx4::put(c, pieces, &into);
    } else {
        Ctx c = vctx(s.line);
        vx4::put(c, pieces, nullptr);
    }
}

void Fn::ret(const Stmt &s) {
    if (s.value && sig && sig->hasReturns) {
        CT t = ctOf(sig->returns);
        // Arithmetic of exactly the result's type computes into the result.
        V direct;
        const ExprInfo *vi = info(*s.value);
        if ((t == CT::I32 || t == CT::I64 || t == CT::F64) && s.value->kind == ExprKind::Binary && vi &&
            !vi->converted && vi->type.kind == sig->returns.kind &&
            (s.value->op == Op::Add || s.value->op == Op::Sub || s.value->op == Op::Mul || s.value->op == Op::Div ||
             s.value->op == Op::Pow)) {
            direct = V{"rv", resultPresent ? "0" : "(*ri)", t};
            into = &direct;
        }
        V v = ex(*s.value);
        into = nullptr;
        if (!direct.v.empty() && v.t == direct.t && v.v == direct.v && v.i == direct.i) {
            line("goto Lx;");
            return;
        }
        if (resultPresent) {
            // The function has no indicator to store: its result was found
            // present, and the value here must agree.
            if (v.t == CT::Bad) return;
            if (v.t == CT::Null || v.i != "0")
                P.error(s.line, s.col, "internal error: a result taken for present may be null");
            // Nothing to release on the way out: the value is returned where it stands.
            if (release.empty() && releases.empty()) {
                line("return ", v.v, ";");
                return;
            }
            line("rv = ", v.v, ";");
            line("goto Lx;");
            return;
        }
        if (t == CT::Str || t == CT::Dec) {
            Ctx c = vctx(s.line);
            CVal target{"rv", t == CT::Dec ? "(*ri)" : "", sig->returns};
            if (v.t == CT::Null) vx4::setNull(c, target);
            else if (v.t != CT::Bad) vx4::assign(c, target, cv(v, sig->returns));
        } else if (t == CT::Ref) {
            if (v.t == CT::Null) line("rv = 0;");
            else if (v.owned) line("rv = ", v.v, ";");
            else line("rv = ", v.v, "; vx4_addref(rv);");
        } else if (v.t != CT::Bad) {
            line("rv = ", (v.t == CT::Null ? std::string("0") : v.v), "; *ri = ", v.i, ";");
        }
        line("goto Lx;");
        return;
    }
    if (s.value) dropOwned(ex(*s.value));
    line("goto ", nullExit, ";");
}

void Fn::store(const V &target, const Type &tt, const V &value) {
    CT t = ctOf(tt);
    if (t == CT::Bad || value.t == CT::Bad || target.t == CT::Bad) return;
    if (t == CT::Str || t == CT::Dec) {
        Ctx c = vctx();
        if (value.t == CT::Null) vx4::setNull(c, cv(target, tt));
        else vx4::assign(c, cv(target, tt), cv(value, value.ty.kind != TK::Error ? value.ty : tt));
        return;
    }
    if (t == CT::Ref) {
        std::string old = temp(CT::Ref);
        if (value.t == CT::Null) {
            line(old, " = ", target.v, "; ", target.v, " = 0; vx4_drop(", old, ");");
            return;
        }
        if (!value.owned) line("vx4_addref(", value.v, ");");
        line(old, " = ", target.v, "; ", target.v, " = ", value.v, "; vx4_drop(", old, ");");
        return;
    }
    if (value.t == CT::Null) {
        line(target.v, " = 0; ", target.i, " = -1;");
        return;
    }
    line(target.v, " = ", value.v, "; ", target.i, " = ", value.i, ";");
}

// s = s || x with s a plain varying variable that the join's text would
// reach whole: the join's type is s's kind and encoding, at least as long.
// A parameter is left out: its string is the caller's or the host's, which
// may be longer than the parameter is declared, and the join is cut only to
// the string's own length.
bool Fn::appendsToItself(const Stmt &s) const {
    if (s.assign != AssignOp::Set || s.target->kind != ExprKind::Name || s.value->kind != ExprKind::Binary ||
        s.value->op != Op::Concat || s.value->kids.size() != 2 || !s.value->kids[0] || !s.value->kids[1])
        return false;
    const ExprInfo *ti = info(*s.target), *vi = info(*s.value), *li = info(*s.value->kids[0]);
    if (!ti || !vi || !li || !ti->symbol || ti->symbol->array != ArrayKind::None ||
        ti->symbol->kind == SymKind::Param)
        return false;
    const Expr &left = *s.value->kids[0];
    if (left.kind != ExprKind::Name || li->symbol != ti->symbol || li->converted) return false;
    const Type &tt = ti->type;
    const Type &joined = vi->converted ? vi->convertTo : vi->type;
    return (tt.kind == TK::VarChar || tt.kind == TK::NVarChar) && joined.kind == tt.kind &&
           joined.encoding == tt.encoding && vi->type.kind == tt.kind && vi->type.encoding == tt.encoding &&
           tt.length <= vi->type.length && tt.length <= joined.length;
}

V Fn::assigned(const Expr &target) {
    V r = place(target);
    // A local a loop's copy assumes present is read so, but written as any.
    if (target.kind == ExprKind::Name)
        if (const ExprInfo *i = info(target); i && i->symbol && assumed.count(i->symbol)) r.i = baseName(*i->symbol) + "_i";
    return r;
}

void Fn::assign(const Stmt &s) {
    if (!s.target || !s.value) return;
    if (s.target->kind == ExprKind::Call) {
        const Expr &t = *s.target;
        if (t.kids.size() < 2 || !t.kids[0] || !t.kids[1]) return;
        CVal src = exC(*s.value);
        V target = place(*t.kids[0]);
        CVal pos = exC(*t.kids[1]);
        CVal len{"", "", Type::of(TK::Int)};
        if (t.kids.size() > 2 && t.kids[2]) len = exC(*t.kids[2]);
        Ctx c = vctx(s.line);
        vx4::substrAssign(c, cv(target, info(*t.kids[0])->type), pos, len, src);
        return;
    }
    const ExprInfo *ti = info(*s.target);
    if (!ti) return;
    if (scaledAssign(s)) return;
    const Type tt = ti->type;
    if (appendsToItself(s)) {
        // s = s || x joins x onto s where s is: a string grown piece by piece
        // costs each piece once, not the whole text again.
        CVal piece = exC(*s.value->kids[1]);
        V tp = place(*s.target);
        Ctx c = vctx(s.line);
        vx4::append(c, cv(tp, tt), piece);
        return;
    }
    // Arithmetic of exactly the type of a plain local target computes into the
    // target itself: nothing reads the local if the operation fails.
    // A decimal one makes its value and fits it to the target's type in the
    // same call, as the conversion would (no conversion to any other type).
    // An integer sum, difference or product goes straight into an in_out
    // parameter too, stored only once it is known not to overflow.
    V direct;
    bool decimalInto = false;
    // A plain variable (not an array) set as a whole: the target these take.
    const Symbol *plain = s.assign == AssignOp::Set && s.target->kind == ExprKind::Name && ti->symbol &&
                                  ti->symbol->array == ArrayKind::None
                              ? ti->symbol
                              : nullptr;
    const bool seenInteger = plain && plain->kind == SymKind::Param && plain->inOut && s.value->kind == ExprKind::Binary &&
                             (s.value->op == Op::Add || s.value->op == Op::Sub || s.value->op == Op::Mul) &&
                             (ctOf(tt) == CT::I32 || ctOf(tt) == CT::I64);
    if (seenInteger) {
        const ExprInfo *vi = info(*s.value);
        if (vi && !vi->converted && vi->type.kind == tt.kind) {
            direct = assigned(*s.target);
            into = &direct;
            intoSeen = true;
        }
    }
    if (plain && plain->kind == SymKind::Local && s.value->kind == ExprKind::Binary &&
        (s.value->op == Op::Add || s.value->op == Op::Sub || s.value->op == Op::Mul || s.value->op == Op::Div ||
         s.value->op == Op::Pow)) {
        const ExprInfo *vi = info(*s.value);
        const CT t = ctOf(tt);
        if (vi && !vi->converted && vi->type.kind == tt.kind && (t == CT::I32 || t == CT::I64 || t == CT::F64)) {
            direct = assigned(*s.target);
            into = &direct;
        } else if (vi && t == CT::Dec && s.value->op != Op::Pow && ctOf(vi->type) == CT::Dec &&
                   (!vi->converted || (vi->convertTo.kind == tt.kind && vi->convertTo.precision == tt.precision &&
                                       vi->convertTo.scale == tt.scale))) {
            direct = place(*s.target);
            direct.ty = tt;
            into = &direct;
            decimalInto = true;
        }
    }
    // A native method's number result of exactly the local's type is
    // returned straight into it, unless the call also hands the local over.
    if (!into && plain && plain->kind == SymKind::Local && s.value->kind == ExprKind::Call) {
        const ExprInfo *vi = info(*s.value);
        const CT t = ctOf(tt);
        bool handed = false;
        for (const auto &k : s.value->kids)
            if (const ExprInfo *ki = k ? info(*k) : nullptr; ki && ki->symbol == plain) handed = true;
        if (vi && !vi->converted && !vi->builtin && vi->method && vi->package && !vi->package->native.empty() &&
            vi->type.kind == tt.kind && (t == CT::I32 || t == CT::I64 || t == CT::F64) && !handed) {
            direct = assigned(*s.target);
            if (direct.i != "0") into = &direct;
        }
    }
    V v = decimalInto ? raw(*s.value) : ex(*s.value);
    into = nullptr;
    intoSeen = false;
    if (!direct.v.empty() && v.t == direct.t && v.v == direct.v && v.i == direct.i) return;
    if (decimalInto) {
        // The target was not taken: the value as ex() would have made it.
        const ExprInfo *vi = info(*s.value);
        if (vi->converted && v.t != CT::Bad) v = conv(v, vi->type, vi->convertTo, *s.value);
    }
    // Only a subscript's code runs between the value and its store, and it
    // may change what the value reads: then the value is fixed first. A
    // temporary or a constant needs no copy.
    if (v.t != CT::Bad && v.t != CT::Null && v.t != CT::Ref && s.assign == AssignOp::Set &&
        s.target->kind == ExprKind::Index && !fixedValue(v))
        v = materialise(v);
    V tp = assigned(*s.target);
    if (s.assign == AssignOp::Set) {
        // A decimal the checker's conversion has just fitted to exactly the
        // target's precision and scale is the target's value: copied, not
        // fitted a second time.
        const ExprInfo *vi = info(*s.value);
        if (ctOf(tt) == CT::Dec && v.t == CT::Dec && tp.t == CT::Dec && vi && vi->converted &&
            vi->convertTo.kind == TK::Decimal && vi->convertTo.precision == tt.precision &&
            vi->convertTo.scale == tt.scale && v.v != tp.v &&
            (vi->type.kind != TK::Decimal || vi->type.precision != tt.precision || vi->type.scale != tt.scale)) {
            line("*", tp.v, " = *", v.v, "; ", tp.i, " = ", v.i, ";");
            return;
        }
        store(tp, tt, v);
        return;
    }
    CT t = ctOf(tt);
    if (t == CT::Bad || v.t == CT::Bad || tp.t == CT::Bad) return;
    if (v.t == CT::Null) return; // an absent value leaves the sum as it is
    const bool add = s.assign == AssignOp::Add;
    const ExprInfo *vi = info(*s.value);
    const Type wt = vi->converted ? vi->convertTo : vi->type; // the type of x + e
    if (t == CT::Dec && ctOf(wt) == CT::Dec) {
        Ctx c = vctx(s.line);
        vx4::sumAssign(c, cv(tp, tt), cv(v, wt), !add);
        return;
    }
    if (wt.kind == tt.kind && (t == CT::I32 || t == CT::I64 || t == CT::F64)) {
        // The sum in the target's own type, checked in line as sums in
        // expressions are: a running sum on the hot path of a loop.
        std::string val;
        if (t == CT::F64) val = tp.v + (add ? " + " : " - ") + v.v;
        std::string first = add ? v.v : (t == CT::F64 ? "-(" + v.v + ")" : std::string(t == CT::I32 ? "vx4_neg32" : "vx4_neg64") + "(blk, " + v.v + ")");
        std::string sum = tp.v + " = " + val + ";";
        if (t == CT::I32) {
            sum = "{ int64_t vx4_s = (int64_t)(" + tp.v + ")" + (add ? " + " : " - ") + "(int64_t)(" + v.v +
                  "); if (vx4_s < -2147483647LL - 1 || vx4_s > 2147483647LL) { vx4_ovf(blk); vx4_s = 0; } " + tp.v +
                  " = (int32_t)vx4_s; }";
        } else if (t == CT::I64) {
            // The target keeps its value when the sum overflows.
            const int narrow = ctOf(vi->type) == CT::I32 ? 2 : 0;
            sum = checkedSum64(tp.v, "(int64_t)(" + v.v + ")", add, tp.v, narrow, true);
        }
        line("if (", v.i, " == 0) { if (", tp.i, " != 0) { ", tp.v, " = ", first, "; ", tp.i, " = 0; } else { ", sum,
             finite(t, tp.v, tp.i), " } }");
        return;
    }
    // x = x + e (x = -e when x is absent) in the wider type, then converted
    // to the target's with its checks.
    line("if (", holds(v), ") {");
    ++depth;
    line("if (!", holds(tp), ") {");
    ++depth;
    {
        V n = add ? v : negate(v, wt, *s.value);
        store(tp, tt, conv(n, wt, tt, *s.value));
    }
    --depth;
    line("} else {");
    ++depth;
    {
        V x = conv(tp, tt, wt, *s.target);
        V r = arithmetic(add ? Op::Add : Op::Sub, x, v, wt, wt, wt, *s.value);
        store(tp, tt, conv(r, wt, tt, *s.value));
    }
    --depth;
    line("}");
    --depth;
    line("}");
}


// The back-edge check counts passes down in a local and polls the cancel flag
// and the thread's attention when the count runs out; a body that calls out
// also reads the flag on every pass. The count lives in the block between
// calls, so passes of loops in called methods count too.
void Fn::backedge(const std::vector<StmtPtr> &body, bool now) {
    if (!P.opt.cancelFlag && !P.opt.attention) return;
    if (!counted) {
        counted = true;
        decls += "  uint32_t vx4_bc;\n";
        inits += "  vx4_bc = (uint32_t)blk->cw[3];\n";
        releases += "  blk->cw[3] = vx4_bc;\n";
    }
    if (now) {
        line("vx4_poll(blk, &vx4_bc);");
        return;
    }
    BodyScan scan{*U.check};
    for (const auto &b : body)
        if (b) scan.stmt(*b);
    line(scan.callsOut ? "VX4_BACKEDGE_CALLS(blk);" : "VX4_BACKEDGE(blk);");
}

namespace {

bool nameChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

// Whether the C text from `from` on only ever makes the indicator ind
// present ("ind = 0;"), neither reading it nor handing it on; if so, those
// stores, which change nothing, become empty statements.
bool onlyMadePresent(std::string &text, size_t from, const std::string &ind) {
    std::vector<size_t> stores;
    for (size_t at = text.find(ind, from); at != std::string::npos; at = text.find(ind, at + 1)) {
        if ((at > 0 && nameChar(text[at - 1])) || (at + ind.size() < text.size() && nameChar(text[at + ind.size()])))
            continue;
        if (text.compare(at + ind.size(), 5, " = 0;") != 0) return false;
        stores.push_back(at);
    }
    for (auto at = stores.rbegin(); at != stores.rend(); ++at) text.replace(*at, ind.size() + 5, ";");
    return true;
}

} // namespace

// Local numbers that a loop body of plain assignments to names may keep
// present: the candidates for the loop's copy that assumes them so.
std::vector<const Symbol *> Fn::keptPresent(const Stmt &s) {
    std::vector<const Symbol *> out;
    const ExprInfo *ti = info(*s.target);
    if (!ti || s.body.empty()) return out;
    BodyScan scan{*U.check};
    for (const auto &b : s.body) {
        if (!b || b->kind != StmtKind::Assign || !b->target || b->target->kind != ExprKind::Name) return {};
        scan.stmt(*b);
    }
    // The bounds run in the copy, after its test: they may not call out either.
    for (const Expr *e : {s.from.get(), s.to.get(), s.by.get()})
        if (e) scan.expr(*e);
    if (scan.callsOut) return {};
    for (const auto &b : s.body) {
        const ExprInfo *i = info(*b->target);
        const Symbol *v = i ? i->symbol : nullptr;
        if (!v || v == ti->symbol || v->kind != SymKind::Local || v->array != ArrayKind::None || present.count(v)) continue;
        const CT t = ctOf(v->type);
        if ((t == CT::I32 || t == CT::I64 || t == CT::F64) && std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(v);
    }
    return out;
}

// A counted loop whose body only assigns: while the locals it assigns are
// present on entry and each assignment keeps them so (integer arithmetic of
// present values does: an overflow ends the call), the loop runs a copy
// that tests no indicator of theirs; otherwise the copy that does. The first
// copy is kept only if its text never reads those indicators nor makes them
// null.
void Fn::doIter(const Stmt &s) {
    const std::vector<const Symbol *> kept = keptPresent(s);
    if (kept.empty()) {
        doIterOnce(s);
        return;
    }
    std::string guard;
    std::vector<std::string> inds;
    for (const Symbol *v : kept) {
        inds.push_back(baseName(*v) + "_i");
        appendAll(guard, (guard.empty() ? "" : " && "), inds.back(), " == 0");
    }
    const size_t mark = body.size();
    const int at = depth;
    line("if (", guard, ") {");
    ++depth;
    const size_t from = body.size();
    for (const Symbol *v : kept) assumed.insert(v);
    doIterOnce(s);
    for (const Symbol *v : kept) assumed.erase(v);
    bool holds = true;
    for (const auto &ind : inds) holds = holds && onlyMadePresent(body, from, ind);
    if (!holds) {
        body.resize(mark);
        depth = at;
        doIterOnce(s);
        return;
    }
    --depth;
    line("} else {");
    ++depth;
    doIterOnce(s);
    --depth;
    line("}");
}

void Fn::doIterOnce(const Stmt &s) {
    const ExprInfo *ti = info(*s.target);
    if (!ti) return;
    const Type tt = ti->type;
    CT lt = ctOf(tt);
    if (lt == CT::Bad || lt == CT::Ref) {
        unsupported(*s.target, "a loop variable of type " + typeText(tt));
        return;
    }
    // The bounds are fixed before the first pass (a constant already is).
    auto fixed = [this](const V &v) { return fixedValue(v) ? v : materialise(v); };
    V from = fixed(ex(*s.from));
    V to = fixed(ex(*s.to));
    V by = s.by ? fixed(ex(*s.by)) : V{"1", "0", CT::I32};
    if (from.t == CT::Bad || to.t == CT::Bad || by.t == CT::Bad) return;
    const std::string ln = std::to_string(s.line);
    line("if (", from.i, " != 0 || ", to.i, " != 0 || ", by.i, " != 0 || ", by.v, " == 0) {");
    line("  qzed_doloopmsg(blk->env, ", ln, ", ", from.i, ", ", to.i, ", ", by.i, ", (double)(", from.v, "), (double)(",
         to.v, "), (double)(", by.v, "));");
    line("} else {");
    ++depth;
    Loop l{label(), label()};
    // A step written as a whole number (or none: 1) fixes the direction, so
    // the test on every pass needs no look at the step.
    int known = 0;
    if (by.i == "0" && by.t == CT::I32 && wholeNumber(by.v)) known = by.v[0] == '-' ? -1 : 1;
    // The step in the loop variable's type; a fraction of an integer step is
    // refused. An integer variable takes a bigint or double step as a bigint
    // held within a range that keeps the step's sum exact: any step that large
    // leaves the variable's range after one pass.
    std::string step;
    if (!(known && lt != CT::F64)) {
        const bool wide = lt == CT::I32 && (by.t == CT::I64 || by.t == CT::F64);
        step = temp(wide ? CT::I64 : lt);
        const char *lim = lt == CT::I32 ? "4294967296" : "9223372036854775807";
        if (lt != CT::F64 && by.t == CT::F64) {
            line("if (qzed_dolooprounding(blk->env, ", ln, ", 0, ", by.v, ") == 2) goto L", l.brk, ";");
            line(step, " = ", by.v, " >= ", lim, ".0 ? ", lim, "LL : ", by.v, " <= -", lim, ".0 ? -", lim, "LL",
                 (lt == CT::I64 ? " - 1" : ""), " : (int64_t)(", by.v, ");");
            line("if (", step, " == 0) goto L", l.brk, ";");
        } else if (wide) {
            line(step, " = ", by.v, " > ", lim, "LL ? ", lim, "LL : ", by.v, " < -", lim, "LL ? -", lim, "LL : ", by.v,
                 ";");
        } else {
            line(step, " = (", cType(lt), ")(", by.v, ");");
        }
    }
    {
        V start = conv(from, Type::of(from.t == CT::F64 ? TK::Double : from.t == CT::I64 ? TK::BigInt : TK::Int), tt, *s.from);
        V tp = place(*s.target);
        line(tp.v, " = ", start.v, "; ", tp.i, " = ", start.i, ";");
    }
    // A local variable (or a parameter passed by value) that the body leaves
    // alone stays present from the start to the end: its indicator needs no
    // test on each pass, and reading it in the body needs none either.
    const Symbol *var = ti->symbol;
    bool kept = false;
    if (var && s.target->kind == ExprKind::Name && var->array == ArrayKind::None &&
        (lt == CT::I32 || lt == CT::I64 || lt == CT::F64) &&
        (var->kind == SymKind::Local || (var->kind == SymKind::Param && !var->inOut))) {
        BodyScan scan{*U.check, var};
        for (const auto &b : s.body)
            if (b) scan.stmt(*b);
        if (!scan.writes) kept = present.insert(var).second;
    }
    const bool cmpDouble = lt == CT::F64 || to.t == CT::F64;
    auto cmp = [&](const std::string &x) {
        std::string a = x, b = to.v;
        if (cmpDouble) a = "(double)(" + x + ")", b = "(double)(" + to.v + ")";
        else if (!(lt == CT::I32 && to.t == CT::I32)) a = "(int64_t)(" + x + ")", b = "(int64_t)(" + to.v + ")";
        if (known > 0) return joined("(", a, " > ", b, ")");
        if (known < 0) return joined("(", a, " < ", b, ")");
        return joined("(", step, " > 0 ? ", a, " > ", b, " : ", a, " < ", b, ")");
    };
    const int64_t hi = tt.kind == TK::TinyInt ? 127 : tt.kind == TK::SmallInt ? 32767 : lt == CT::I32 ? INT32_MAX : INT64_MAX;
    const int64_t lo = -hi - 1;
    // Counting up by one a variable the body leaves alone: the variable is at
    // most the limit at the bottom of a pass, so one test there both ends the
    // loop and keeps the step inside the variable's range.
    // The limit must lie inside that range (a tinyint counted to 200 stops at 127).
    const bool counting = kept && known > 0 && by.v == "1" && place(*s.target).i == "0" &&
                          ((lt == CT::I32 && hi == INT32_MAX && to.t == CT::I32) || (lt == CT::I64 && !cmpDouble));
    // A body of one assignment or call finds its line where the pass before
    // left it: a method it calls stores the caller's line back on return.
    const Stmt *only = s.body.size() == 1 && s.body[0] &&
                               (s.body[0]->kind == StmtKind::Assign || s.body[0]->kind == StmtKind::Call) &&
                               s.body[0]->line > 0
                           ? s.body[0].get()
                           : nullptr;
    loops.push_back(l);
    if (counting) line("if ", cmp(place(*s.target).v), " goto L", l.brk, ";");
    if (only) line("VX4_AT(blk, ", siteOf(only->line), ");");
    // A counted loop whose body does not call out runs in blocks of passes
    // (kBlockPasses at most) with no back-edge check inside a block: the
    // check runs once a block, before the next one starts.
    std::string blockEnd;
    if (counting && (P.opt.cancelFlag || P.opt.attention)) {
        BodyScan scan{*U.check};
        for (const auto &b : s.body)
            if (b) scan.stmt(*b);
        if (!scan.callsOut) {
            const std::string x = place(*s.target).v;
            blockEnd = temp(lt, true);
            line("for (;;) {");
            ++depth;
            line(blockEnd, " = (uint64_t)(", to.v, ") - (uint64_t)(", x, ") > ", std::to_string(kBlockPasses - 1),
                 "u ? ", x, " + ", std::to_string(kBlockPasses - 1), " : ", to.v, ";");
        }
    }
    line("for (;;) {");
    ++depth;
    if (!counting) {
        V tp = place(*s.target);
        line(tp.i == "0" ? "if " + cmp(tp.v) + " break;" : "if (" + tp.i + " != 0 || " + cmp(tp.v) + ") break;");
    }
    if (only) lineHeld = only->line;
    stmts(s.body);
    lineHeld = 0;
    line("L", l.cont, ":;");
    if (!blockEnd.empty()) {
        const std::string x = place(*s.target).v;
        line("if (", x, " >= ", blockEnd, ") break;");
        line(x, " = ", x, " + 1;");
        --depth;
        line("}");
    } else {
        backedge(s.body);
    }
    if (counting) {
        // The last pass leaves the variable one past the limit, as the test at
        // the top would, unless that lies outside its range.
        V tp = place(*s.target);
        std::string a = tp.v, b = to.v;
        if (!(lt == CT::I32 && to.t == CT::I32)) a = "(int64_t)(" + a + ")", b = "(int64_t)(" + b + ")";
        const std::string sfx = lt == CT::I32 ? "" : "LL";
        line("if (", a, " >= ", b, ") { if (", tp.v, " < ", hi, sfx, ") ", tp.v, " = ", tp.v, " + 1; break; }");
        if (!blockEnd.empty()) backedge(s.body, true);
        line(tp.v, " = ", tp.v, " + 1;");
    } else {
        V tp = place(*s.target);
        if (tp.i != "0") line("if (", tp.i, " != 0) break;");
        // A step past the variable's range ends the loop: the limit lies inside it.
        if (known && lt != CT::F64) {
            const int64_t k = std::stoll(by.v);
            const std::string sfx = lt == CT::I32 ? "" : "LL";
            line("if (", tp.v, (k > 0 ? " > " + std::to_string(hi - k) : " < " + std::to_string(lo - k)), sfx,
                 ") break;");
            line(tp.v, " = ", tp.v, " + ", by.v, ";");
        } else if (lt == CT::I32) {
            std::string n = "(int64_t)(" + tp.v + ") + " + step;
            line("if (", n, " > ", hi, "LL || ", n, " < ", lo, "LL) break;");
            line(tp.v, " = (int32_t)(", n, ");");
        } else if (lt == CT::I64) {
            line("if ((", step, " > 0 && ", tp.v, " > vx4_max64 - ", step, ") || (", step, " < 0 && ", tp.v,
                 " < -vx4_max64 - 1 - ", step, ")) break;");
            line(tp.v, " += ", step, ";");
        } else {
            line(tp.v, " += ", step, ";");
        }
    }
    --depth;
    line("}");
    loops.pop_back();
    if (kept) present.erase(var);
    line("L", l.brk, ":;");
    --depth;
    line("}");
}

// An if and its elif arms, flat: each arm that is not the last leaves for
// the end once its body ran, and the next arm's condition (whose own
// statements run only when it is reached) follows at the same level. Nested
// else blocks would make the text, and the C compiler's work, grow with the
// square of a long chain.
void Fn::ifChain(const Stmt &s) {
    int end = 0;
    for (size_t k = 0; k < s.arms.size(); ++k) {
        const IfArm &a = s.arms[k];
        V c = test(*a.cond);
        line("if (", truth(c), ") {");
        ++depth;
        // Conditions run on the if's line (an elif's has none of its own).
        lineHeld = s.line;
        if (a.body) stmt(*a.body);
        lineHeld = 0;
        const bool last = k + 1 == s.arms.size();
        if (!last) {
            if (end == 0) end = label();
            line("goto L", end, ";");
        }
        --depth;
        if (!last || !s.elseBody) {
            line("}");
            continue;
        }
        line("} else {");
        ++depth;
        lineHeld = s.line;
        stmt(*s.elseBody);
        lineHeld = 0;
        --depth;
        line("}");
    }
    if (end != 0) line("L", end, ":;");
}

void Fn::select(const Stmt &s) {
    V subj;
    if (s.subject) subj = materialise(ex(*s.subject));
    const int end = label();
    for (const auto &w : s.whens) {
        const int hit = label(), next = label();
        for (const auto &v : w.values) {
            if (!v) continue;
            if (s.subject) {
                V c = compare(Op::Eq, subj, ex(*v));
                line("if (", c.i, " == 0 && ", c.v, ") goto L", hit, ";");
            } else {
                V c = ex(*v);
                line("if (", truth(c), ") goto L", hit, ";");
            }
        }
        line("goto L", next, ";");
        line("L", hit, ":;");
        line("{");
        ++depth;
        if (w.body) stmt(*w.body);
        --depth;
        line("}");
        line("goto L", end, ";");
        line("L", next, ":;");
    }
    if (s.elseBody) {
        line("{");
        ++depth;
        stmt(*s.elseBody);
        --depth;
        line("}");
    }
    line("L", end, ":;");
    dropOwned(subj);
}

void Fn::declare(const Decl &d) {
    for (const auto &v : d.names) {
        auto it = U.check->declared.find(&v);
        if (it == U.check->declared.end()) continue;
        initSymbol(*it->second, v);
    }
}

void Fn::initSymbol(const Symbol &s, const Declarator &d) {
    CT t = ctOf(s.type);
    if (t == CT::Bad) {
        P.error(s.line, s.col, "a variable of type " + typeText(s.type) + " is not supported by this compiler yet");
        return;
    }
    if (shadowed.count(&s)) {
        // Declared afresh: null, and the packed value the current one.
        const std::string n = baseName(s);
        line(n, "_f = 0;");
        Ctx c = vctx(s.line);
        vx4::setNull(c, CVal{"(&" + n + ")", n + "_i", s.type});
        return;
    }
    V var = symbolValue(s);
    if (t == CT::Ref) {
        std::string old = temp(CT::Ref);
        line(old, " = ", var.v, "; ", var.v, " = 0; vx4_drop(", old, ");");
        const PackageInterface *pk = nullptr;
        for (const auto &q : U.check->packages)
            if (q && q->name == s.type.package) pk = q.get();
        if (d.hasArgs && pk && !pk->native.empty()) {
            auto c = U.check->ctorOf.find(&d);
            V n = nativeNew(*pk, c != U.check->ctorOf.end() ? c->second : nullptr, d.args);
            line(var.v, " = ", n.v, ";");
            return;
        }
        if (d.hasArgs) {
            auto c = U.check->ctorOf.find(&d);
            const UnitInfo *target = P.unitOf(s.type.package);
            if (!target) {
                P.error(s.line, s.col, "native package " + s.type.package + " is not supported by this compiler yet");
                return;
            }
            line(var.v, " = ", target->pfx, "new(blk);");
            siteForeign = true;
            if (c != U.check->ctorOf.end() && c->second) {
                Expr at;
                std::string a = args(at, *c->second, d.args);
                line(methodName(*target, *c->second), "(", var.v, "->instance", a, ");");
                siteBack();
                for (const auto &p : pendingDrops) line("vx4_drop(", p, ");");
                pendingDrops.clear();
                afterCall();
            }
        }
        return;
    }
    if (t == CT::Str || t == CT::Dec) {
        Ctx c = vctx(s.line);
        if (s.array == ArrayKind::None) {
            vx4::setNull(c, cv(var, s.type));
        } else {
            line("{ int k; for (k = 0; k < ", s.dim, "; ++k) {");
            vx4::setNull(c, element(s.type, baseName(s), "k"));
            line("} }");
        }
        return;
    }
    if (s.array != ArrayKind::None) {
        line("{ int k; for (k = 0; k < ", s.dim, "; ++k) { ", var.v, "[k] = 0; ", var.i, "[k] = -1; } }");
        return;
    }
    line(var.v, " = 0; ", var.i, " = -1;");
}

} // namespace emit
} // namespace vx4
