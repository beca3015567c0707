// The emitter's units: instance records, method functions with their common
// exit, host entry wrappers in the documented convention, the prologue and
// epilogue, package instances with counted references, and the whole program.
#include "emit_internal.h"
#include "emit_prelude.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <functional>

namespace vx4 {
namespace emit {

const UnitInfo *Program::unitOf(const std::string &package) const {
    for (const auto &u : units)
        if (u.name == package && u.check->kind == UnitKind::Package) return &u;
    return nullptr;
}

void Program::error(int line, int col, const std::string &msg) {
    for (const auto &d : errors)
        if (d.line == line && d.col == col && d.message == msg) return;
    errors.push_back({line, col, msg});
}

std::string Program::qzcharConst(const std::u32string &text) {
    auto it = names.find(text);
    if (it != names.end()) return it->second;
    std::string n = "vx4_s" + std::to_string(++nameCount);
    appendAll(consts, "static const QZChar ", n, "[] = {");
    for (char32_t c : text) appendAll(consts, std::to_string(uint32_t(c)), ",");
    consts += "0};\n";
    names[text] = n;
    return n;
}

std::string methodName(const UnitInfo &u, const MethodSig &m) { return joined(u.pfx, "m", m.index); }
std::string entryName(const UnitInfo &u, const MethodSig &m) { return joined(u.pfx, "e", m.index); }
std::string presentName(const UnitInfo &u, const MethodSig &m) { return joined(methodName(u, m), "p"); }

namespace {

// A C string literal of UTF-8 text: quotes, backslashes and every byte
// outside printable ASCII escaped.
std::string cString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7F) {
            char b[5];
            std::snprintf(b, sizeof b, "\\%03o", ch);
            out += b;
        } else {
            out += static_cast<char>(ch);
        }
    }
    out += '"';
    return out;
}

const char *storage(CT t) { return t == CT::Ref ? "VX4Obj *" : cType(t); }

// "T name" and, for numbers, "int8_t name_i", for a variable of n elements (0: scalar).
std::string varDecl(const Type &ty, const std::string &name, int64_t n) {
    CT t = ctOf(ty);
    if (t == CT::Str || t == CT::Dec) {
        std::string d = declare(ty, name, n);
        while (!d.empty() && d.back() == '\n') d.pop_back();
        return d;
    }
    std::string dim = n > 0 ? "[" + std::to_string(n) + "]" : "";
    if (t == CT::Ref) return joined("VX4Obj *", name, dim, ";");
    return joined(cType(t), " ", name, dim, "; int8_t ", name, "_i", dim, ";");
}

// Parameter text of a method's own function.
std::string paramDecl(const ParamSig &p, int k) {
    CT t = ctOf(p.type);
    std::string n = "p" + std::to_string(k);
    if (t == CT::Str) return joined(", struct _VX4String *", n,
                                    (p.array != ArrayKind::None ? ", int32_t " + n + "_n" : ""));
    if (t == CT::Dec) {
        if (p.array != ArrayKind::None) return joined(", decsext *", n, ", int8_t *", n, "_i, int32_t ", n, "_n");
        return p.inOut ? ", decsext *" + n + ", int8_t *" + n + "_i" : ", decsext " + n + ", int8_t " + n + "_i";
    }
    if (p.array != ArrayKind::None)
        return joined(", ", storage(t), " *", n, ", int8_t *", n, "_i, int32_t ", n, "_n");
    if (t == CT::Ref) return p.inOut ? ", VX4Obj **" + n : ", VX4Obj *" + n;
    if (p.inOut) return joined(", ", cType(t), " *", n, ", int8_t *", n, "_i");
    return joined(", ", cType(t), " ", n, ", int8_t ", n, "_i");
}

// A number passed by value, whose indicator the method's function for
// present numbers does not take.
bool presentNumber(const ParamSig &p) {
    const CT t = ctOf(p.type);
    return !p.inOut && p.array == ArrayKind::None && (t == CT::I32 || t == CT::I64 || t == CT::F64);
}

// presentNumbers: the head of the function for present numbers; noIndicator:
// it returns no indicator of its result.
std::string head(const UnitInfo &u, const MethodSig &m, bool presentNumbers = false, bool noIndicator = false) {
    CT rt = m.hasReturns ? ctOf(m.returns) : CT::Bad;
    const bool byPointer = rt == CT::Str || rt == CT::Dec; // the caller's object takes the result
    std::string s = !m.hasReturns || byPointer ? "void " : rt == CT::Ref ? "VX4Obj *" : std::string(cType(rt)) + " ";
    appendAll(s, (presentNumbers ? presentName(u, m) : methodName(u, m)), "(QZEDSC_EXEC *blk");
    if (rt == CT::Str) s += ", struct _VX4String *rv";
    else if (rt == CT::Dec) s += ", decsext *rv, int8_t *ri";
    else if (m.hasReturns && rt != CT::Ref && !noIndicator) s += ", int8_t *ri";
    // The caller's words of the run time (VX4_WORDS) come along: the
    // function need not find them again.
    if (presentNumbers) s += ", uint64_t *vx4_w";
    for (size_t k = 0; k < m.params.size(); ++k) {
        const ParamSig &p = m.params[k];
        if (presentNumbers && presentNumber(p)) appendAll(s, ", ", cType(ctOf(p.type)), " p", k);
        else s += paramDecl(p, int(k));
    }
    s += ')';
    return s;
}

// A call of one of a method's two functions from the other, passing its own
// parameters on: toPresent leaves the numbers' indicators out, else they go
// as present.
// noIndicator: the function for present numbers returns no indicator.
std::string forward(const UnitInfo &u, const MethodSig &m, bool toPresent, bool noIndicator,
                    const std::string &indent = "  ") {
    const CT rt = m.hasReturns ? ctOf(m.returns) : CT::Bad;
    std::string s = (toPresent ? presentName(u, m) : methodName(u, m)) + "(blk";
    std::string before;
    if (rt == CT::Str) s += ", rv";
    else if (rt == CT::Dec) s += ", rv, ri";
    else if (m.hasReturns && rt != CT::Ref && !noIndicator) s += ", ri";
    else if (m.hasReturns && rt != CT::Ref) {
        // Its result is present: the indicator is stored here, or taken and dropped.
        if (toPresent) before = indent + "*ri = 0;\n";
        else {
            before = indent + "int8_t vx4_ri;\n";
            s += ", &vx4_ri";
        }
    }
    if (toPresent) s += ", VX4_WORDS(blk)";
    for (size_t k = 0; k < m.params.size(); ++k) {
        const ParamSig &p = m.params[k];
        const std::string n = "p" + std::to_string(k);
        const CT t = ctOf(p.type);
        const std::string count = p.array != ArrayKind::None ? ", " + n + "_n" : "";
        if (presentNumber(p)) appendAll(s, ", ", n, (toPresent ? "" : ", 0"));
        else if (t == CT::Str || t == CT::Ref) appendAll(s, ", ", n, count);
        else appendAll(s, ", ", n, ", ", n, "_i", count);
    }
    s += ")";
    return before + (!m.hasReturns || rt == CT::Str || rt == CT::Dec ? indent + s + ";\n" + indent + "return;\n"
                                                                     : indent + "return " + s + ";\n");
}

bool supported(const Type &t) { return ctOf(t) != CT::Bad && ctOf(t) != CT::Null; }

// Arrays of references would need a count kept per element on every copy,
// assignment and exit: refused with a message rather than emitted wrong.
const char kRefArray[] = "an array of package references is not supported by this compiler yet";

// Symbols whose elements a method may change: assignment, loop and PUT
// targets, and variables or elements handed to a call or a constructor
// (where an in_out parameter may take them). A scalar handed to a built-in
// function, which only reads its arguments, goes to `read` instead.
struct Writes {
    std::set<const Symbol *> &out;
    std::set<const Symbol *> &read;
    const CheckResult &r;
    bool callsOut = false; // a method, native method or constructor is called

    void expr(const Expr &e) {
        const ExprInfo *call = e.kind == ExprKind::Call ? r.info(&e) : nullptr;
        const bool builtin = call && call->builtin && !call->method;
        if ((e.kind == ExprKind::Call && !builtin) || e.kind == ExprKind::New) callsOut = true;
        if (e.kind == ExprKind::Call || e.kind == ExprKind::New)
            for (size_t n = 0; n < e.kids.size(); ++n) {
                const auto &k = e.kids[n];
                // A number passed by value is a copy the callee cannot change.
                const MethodSig *m = call ? call->method : nullptr;
                if (m && n < m->params.size() && presentNumber(m->params[n])) continue;
                if (k && (k->kind == ExprKind::Index || k->kind == ExprKind::Name))
                    if (const ExprInfo *i = r.info(k.get()); i && i->symbol)
                        (builtin && k->kind == ExprKind::Name && i->symbol->array == ArrayKind::None ? read : out)
                            .insert(i->symbol);
            }
        for (const auto &k : e.kids)
            if (k) expr(*k);
        if (e.object) expr(*e.object);
    }
    void target(const ExprPtr &t) {
        if (!t) return;
        const Expr *e = t.get();
        if (e->kind == ExprKind::Call && !e->kids.empty() && e->kids[0]) e = e->kids[0].get();
        if (const ExprInfo *i = r.info(e); i && i->symbol) out.insert(i->symbol);
    }
    void stmt(const Stmt &s) {
        if (s.kind == StmtKind::Assign || s.kind == StmtKind::DoIter || s.kind == StmtKind::Put) target(s.target);
        eachPart(s, [this](const Expr &e) { expr(e); }, [this](const Stmt &b) { stmt(b); });
        if (s.kind == StmtKind::Decl && s.decl)
            for (const auto &d : s.decl->names)
                for (const auto &a : d.args)
                    if (a) {
                        if (a->kind == ExprKind::Index || a->kind == ExprKind::Name)
                            if (const ExprInfo *i = r.info(a.get()); i && i->symbol) out.insert(i->symbol);
                        expr(*a);
                    }
    }
};

// A parameter the method receives by value but must copy before it may
// change it: a string or an array (decimal ones too) that is not in_out.
bool copiedIfWritten(const Symbol &s) {
    CT t = ctOf(s.type);
    return s.kind == SymKind::Param && !s.inOut && (t == CT::Str || s.array != ArrayKind::None);
}

// A body of numbers only (no strings, decimals, references, PUT or SQL,
// and calls of the program's own methods): one that may be emitted twice,
// since nothing of it is made on entry or released on exit.
struct NumbersOnly {
    const CheckResult &r;
    bool ok = true;

    static bool number(const Type &t) {
        const CT c = ctOf(t);
        return c == CT::I32 || c == CT::I64 || c == CT::F64;
    }
    void expr(const Expr &e) {
        const ExprInfo *i = r.info(&e);
        if (!i || e.kind == ExprKind::New || e.object) {
            ok = false;
            return;
        }
        const bool procedure = e.kind == ExprKind::Call && i->method && !i->method->hasReturns && i->package &&
                               i->package->native.empty();
        if (!procedure && !(number(i->type) && (!i->converted || number(i->convertTo)))) ok = false;
        if (e.kind == ExprKind::Call && i->package && !i->package->native.empty()) ok = false;
        for (const auto &k : e.kids)
            if (k) expr(*k);
    }
    void stmt(const Stmt &s) {
        switch (s.kind) {
        case StmtKind::Put:
        case StmtKind::Commit:
        case StmtKind::Rollback:
        case StmtKind::Decl: ok = false; return;
        default: break;
        }
        eachPart(s, [this](const Expr &e) { expr(e); }, [this](const Stmt &b) { stmt(b); });
    }
};

// The most C text of a body that is emitted a second time for parameters
// that came present: past it the text and the compile grow for little.
constexpr size_t kPresentCopyText = 4096;

// Where the function for present numbers checks its stack when that waits
// for its first statement that calls anything, and the check of a small frame.
constexpr char kDeferredCheck[] = "  VX4_STACKCHECK_DEFERRED;\n";
constexpr char kSmallCheck[] = "  VX4_STACKCHECK(blk);\n";

// Where the text holds needle from `from` on: a search that does not stop at
// every blank, which the C text is full of.
size_t findText(const std::string &text, const char *needle, size_t from = 0) {
    if (from > text.size()) return std::string::npos;
    const void *at = memmem(text.data() + from, text.size() - from, needle, std::strlen(needle));
    return at ? static_cast<size_t>(static_cast<const char *>(at) - text.data()) : std::string::npos;
}

bool mentions(const std::string &text, const std::string &name) {
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        if ((at == 0 || !word(text[at - 1])) && (at + name.size() == text.size() || !word(text[at + name.size()])))
            return true;
    return false;
}

} // namespace

// A method whose body holds only numbers (NumbersOnly) and that takes a
// number by value: calls that pass every such number present go to a second
// function that takes none of their indicators and tests none of them.
bool Program::presentEntry(const UnitInfo &u, const MethodSig &m) {
    if (!m.decl || !u.check) return false;
    auto it = presentEntries.find(m.decl);
    if (it != presentEntries.end()) return it->second;
    bool ok = false;
    for (const auto &p : m.params) ok = ok || presentNumber(p);
    for (const auto &p : m.params) ok = ok && supported(p.type);
    ok = ok && (!m.hasReturns || supported(m.returns));
    if (ok) {
        NumbersOnly plain{*u.check};
        for (const auto &s : m.decl->body)
            if (s) plain.stmt(*s);
        ok = plain.ok;
    }
    return presentEntries[m.decl] = ok;
}

namespace {

// The parameters a method's function for present numbers reads as present:
// numbers passed by value that the body never assigns.
std::set<const Symbol *> presentParams(const UnitInfo &u, const Method *m) {
    std::set<const Symbol *> out, written, readOnly;
    auto loc = u.check->locals.find(m);
    if (loc == u.check->locals.end()) return out;
    Writes w{written, readOnly, *u.check};
    for (const auto &s : m->body)
        if (s) w.stmt(*s);
    for (const Symbol *s : loc->second) {
        const CT t = ctOf(s->type);
        if (s->kind == SymKind::Param && !s->inOut && s->array == ArrayKind::None &&
            (t == CT::I32 || t == CT::I64 || t == CT::F64) && !written.count(s))
            out.insert(s);
    }
    return out;
}

// An int or a bigint: narrower integers take a conversion that may fail.
bool integer(const Type &t) { return t.kind == TK::Int || t.kind == TK::BigInt; }

// Whether every return of a method gives an integer that cannot be null,
// the methods in `sure` taken to return such integers.
struct SureReturns {
    const UnitInfo &u;
    const std::set<const Method *> &sure;
    std::set<const Symbol *> params;
    bool ok = true;

    bool expr(const Expr &e) {
        const ExprInfo *i = u.check->info(&e);
        // Widened to a bigint, or kept as it is: a bigint made an int may not fit.
        if (!i || !integer(i->type) ||
            (i->converted && i->convertTo.kind != TK::BigInt && i->convertTo.kind != i->type.kind))
            return false;
        switch (e.kind) {
        case ExprKind::IntLit: return true;
        case ExprKind::Name: return i->symbol && params.count(i->symbol) != 0;
        case ExprKind::Unary:
            if (e.op == Op::Pos) return e.kids.size() == 1 && e.kids[0] && expr(*e.kids[0]);
            return e.op == Op::Neg && e.kids.size() == 1 && e.kids[0] && e.kids[0]->kind == ExprKind::IntLit &&
                   expr(*e.kids[0]);
        case ExprKind::Binary:
            return (e.op == Op::Add || e.op == Op::Sub || e.op == Op::Mul) && e.kids.size() == 2 && e.kids[0] &&
                   e.kids[1] && expr(*e.kids[0]) && expr(*e.kids[1]);
        case ExprKind::Call: {
            if (e.object || i->builtin || !i->method || !i->method->decl || i->package != u.check->self.get() ||
                !sure.count(i->method->decl))
                return false;
            // Every number passed by value comes present, so the call goes to
            // the function that returns no indicator.
            for (size_t k = 0; k < e.kids.size() && k < i->method->params.size(); ++k)
                if (presentNumber(i->method->params[k]) && !(e.kids[k] && expr(*e.kids[k]))) return false;
            return true;
        }
        default: return false;
        }
    }
    void stmt(const Stmt &s) {
        if (s.kind == StmtKind::Return) ok = ok && s.value && expr(*s.value);
        eachPart(s, [](const Expr &) {}, [this](const Stmt &b) { stmt(b); });
    }
};

} // namespace

bool Program::presentResult(const UnitInfo &u, const MethodSig &m) {
    if (!m.decl || !u.check || !u.check->self) return false;
    auto it = presentResults.find(m.decl);
    if (it != presentResults.end()) return it->second;
    // The unit's methods that may qualify, then, until none is dropped, each
    // whose returns do not all hold with the others taken as qualifying.
    std::set<const Method *> sure;
    for (const auto &x : u.check->self->methods) {
        if (x.decl && presentEntry(u, x) && x.hasReturns && integer(x.returns) && !x.decl->body.empty() &&
            x.decl->body.back() && x.decl->body.back()->kind == StmtKind::Return)
            sure.insert(x.decl);
    }
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (const auto &x : u.check->self->methods) {
            if (!x.decl || !sure.count(x.decl)) continue;
            SureReturns w{u, sure, presentParams(u, x.decl)};
            for (const auto &s : x.decl->body)
                if (s) w.stmt(*s);
            if (!w.ok) {
                sure.erase(x.decl);
                dropped = true;
            }
        }
    }
    for (const auto &x : u.check->self->methods)
        if (x.decl) presentResults[x.decl] = sure.count(x.decl) != 0;
    return presentResults[m.decl];
}

Fn::Fn(Program &p, const UnitInfo &u, const MethodSig *s) : P(p), U(u), sig(s), m(s ? s->decl : nullptr) {}

std::string Fn::siteOf(int line) {
    auto it = sites.find(line);
    if (it != sites.end()) return it->second;
    if (sitePrefix.empty()) sitePrefix = "vx4_a" + std::to_string(++P.nameCount) + "_";
    return sites[line] = sitePrefix + std::to_string(line);
}

std::string Fn::siteConstants(const std::string &where) const {
    if (sites.empty()) return "";
    std::string s;
    const std::string name = where.empty() ? "0" : sitePrefix + "n";
    if (!where.empty()) appendAll(s, "static const char ", name, "[] = ", cString(where), ";\n");
    for (const auto &[line, site] : sites)
        appendAll(s, "static const vx4_site ", site, " = {", line, ", ", name, "};\n");
    return s;
}

namespace {

// The function's record pointer R, unless the text never reads it: the load
// is work on every call of a method that uses no package variable.
std::string recordPointer(const UnitInfo &u, const std::string &text, const std::string &releases) {
    return mentions(text, "R") || mentions(releases, "R") ? "  " + u.record + " *R = (" + u.record + " *)blk->cw[0];\n"
                                                           : "";
}

} // namespace

void Fn::emit() {
    const MethodSig &ms = *sig;
    if (ms.hasReturns && !supported(ms.returns)) {
        P.error(ms.line, ms.col, "a method returning " + typeText(ms.returns) + " is not supported by this compiler yet");
        return;
    }
    for (const auto &p : ms.params)
        if (!supported(p.type)) {
            P.error(ms.line, ms.col, "a parameter of type " + typeText(p.type) + " is not supported by this compiler yet");
            return;
        }
    CT rt = ms.hasReturns ? ctOf(ms.returns) : CT::Bad;
    std::string pre;
    if (rt == CT::Str) {
        Ctx c = vctx();
        c.emit = [&](const std::string &x) { appendAll(inits, "  ", x, "\n"); };
        setNull(c, CVal{"rv", "", ms.returns});
    } else if (rt == CT::Dec) {
        pre += "  *ri = -1;\n";
    } else if (ms.hasReturns) {
        if (rt == CT::Ref) {
            pre += "  VX4Obj *rv = 0;\n";
        } else {
            appendAll(pre, "  ", cType(rt), " rv;\n");
            nullExit = "Ln";
        }
    }
    auto loc = U.check->locals.find(m);
    // What the body writes matters only to the parameters that copy themselves
    // when written: the walk is skipped for a method without any.
    std::set<const Symbol *> changed, builtinRead;
    bool copies = false;
    if (loc != U.check->locals.end())
        for (const Symbol *s : loc->second) copies = copies || copiedIfWritten(*s);
    if (copies) {
        Writes w{changed, builtinRead, *U.check};
        for (const auto &s : m->body)
            if (s) w.stmt(*s);
        // A parameter left uncopied reads the caller's value where it lies,
        // so nothing the method does may write that value: a caller may pass
        // a package variable, or one variable to this and to an in_out
        // parameter, and any method it calls may write package variables.
        // Where that can happen, every such parameter is copied.
        bool aliasable = w.callsOut;
        for (const Symbol *x : changed)
            aliasable = aliasable || x->kind == SymKind::Global ||
                        (x->kind == SymKind::Param && x->inOut &&
                         (ctOf(x->type) == CT::Str || x->array != ArrayKind::None));
        if (aliasable) {
            builtinRead.clear();
            for (const Symbol *x : loc->second)
                if (copiedIfWritten(*x)) changed.insert(x);
        }
    }
    if (m) findScaled(m->body);
    std::string init;
    bool sized = false; // copies whose size the call decides: checked again once made
    if (loc != U.check->locals.end()) {
        for (const Symbol *s : loc->second) {
            CT t = ctOf(s->type);
            if (t == CT::Ref && s->array != ArrayKind::None) {
                P.error(s->line, s->col, kRefArray);
                continue;
            }
            if (s->kind == SymKind::Param) {
                std::string n = "p" + std::to_string(s->index);
                if (t == CT::Ref && !s->inOut) {
                    // An in parameter holds its own count, so assigning to it is safe.
                    appendAll(init, "  vx4_addref(", n, ");\n");
                    release.push_back(n);
                }
                if (t == CT::Str && !s->inOut && changed.count(s)) {
                    // Passed by value: the method writes its own copy.
                    std::string c = n + "_c";
                    if (s->array != ArrayKind::None) {
                        // Every element copied into an array of the call's own.
                        appendAll(pre, "  struct _VX4String ", c, "[", n, "_n > 0 ? ", n, "_n : 1];\n");
                        sized = true;
                        const std::string k = c + "[vx4v_j]";
                        Ctx x = vctx();
                        x.emit = [&](const std::string &l) { appendAll(init, "    ", l, "\n"); };
                        appendAll(init, "  { int32_t vx4v_j; for (vx4v_j = 0; vx4v_j < ", n, "_n; ++vx4v_j) {\n");
                        vx4::init(x, s->type, k);
                        vx4::assign(x, ref(s->type, k), CVal{"(&" + n + "[vx4v_j])", "", s->type});
                        appendAll(init, "  } }\n  ", n, " = ", c, ";\n");
                        appendAll(releases, "  { int32_t vx4v_j; for (vx4v_j = 0; vx4v_j < ", n,
                                  "_n; ++vx4v_j) vx4v_sfree(&", k, "); }\n");
                        continue;
                    }
                    appendAll(pre, "  ", vx4::declare(s->type, c, 0));
                    Ctx x = vctx();
                    x.emit = [&](const std::string &l) { appendAll(init, "  ", l, "\n"); };
                    vx4::init(x, s->type, c);
                    vx4::assign(x, ref(s->type, c), CVal{n, "", s->type});
                    appendAll(init, "  ", n, " = &", c, ";\n");
                    x.emit = [&](const std::string &l) { appendAll(releases, "  ", l, "\n"); };
                    vx4::release(x, s->type, c);
                    continue;
                }
                if (t == CT::Str && !s->inOut && s->array == ArrayKind::None && builtinRead.count(s)) {
                    // Only read, by built-in functions: the same string of the
                    // parameter's type as the copy above, reading the caller's
                    // text where it lies whenever the copy would take it byte
                    // for byte (its own count and cursor, never the caller's).
                    std::string c = n + "_c";
                    appendAll(pre, "  ", vx4::declare(s->type, c, 0));
                    Ctx x = vctx();
                    x.emit = [&](const std::string &l) { appendAll(init, "  ", l, "\n"); };
                    vx4::init(x, s->type, c);
                    vx4::borrow(x, ref(s->type, c), CVal{n, "", s->type});
                    appendAll(init, "  ", n, " = &", c, ";\n");
                    x.emit = [&](const std::string &l) { appendAll(releases, "  ", l, "\n"); };
                    vx4::release(x, s->type, c);
                    continue;
                }
                if (t == CT::Dec && s->array == ArrayKind::None) continue; // passed by value already
                if (s->array != ArrayKind::None && !s->inOut && changed.count(s)) {
                    // Passed by value: a copy before the method can change it.
                    std::string c = n + "_c";
                    appendAll(pre, "  ", (t == CT::Dec ? "decsext" : storage(t)), " ", c, "[", n, "_n > 0 ? ", n,
                              "_n : 1]; int8_t ", c, "i[", n, "_n > 0 ? ", n, "_n : 1];\n");
                    sized = true;
                    appendAll(init, "  { int k; for (k = 0; k < ", n, "_n; ++k) { ", c, "[k] = ", n, "[k]; ", c,
                              "i[k] = ", n, "_i[k]; } ", n, " = ", c, "; ", n, "_i = ", c, "i; }\n");
                }
                continue;
            }
            if (t == CT::Bad || t == CT::Null) continue; // reported where it is declared
            std::string n = "l" + std::to_string(s->index);
            const int64_t dim = s->array != ArrayKind::None ? s->dim : 0;
            appendAll(pre, "  ", varDecl(s->type, n, dim), "\n");
            if (shadowed.count(s)) {
                appendAll(pre, "  int64_t ", n, "_m = 0; int8_t ", n, "_f = 0;\n");
                tempBytes += 16;
            }
            if (t == CT::Str || t == CT::Dec) {
                Ctx x = vctx();
                x.emit = [&](const std::string &l) { appendAll(init, "  ", l, "\n"); };
                vx4::init(x, s->type, n, dim);
                x.emit = [&](const std::string &l) { appendAll(releases, "  ", l, "\n"); };
                vx4::release(x, s->type, n, dim);
            }
            if (t == CT::Ref) {
                appendAll(init, "  ", n, " = 0;\n");
                release.push_back(n);
            }
        }
    }
    const size_t mark = body.size();
    stmts(m->body);
    presentCopy(mark);
    dropSelfSiteBacks();
    refuseLargeFrame(&ms);
    if (sized) pre += "  VX4_STACKCHECK_EXACT(blk);\n";
    // The method's name for the run time's messages, in its statements'
    // sites. The caller stores its own site back once the call returns.
    const std::string where = U.pfx == "vx4_" ? ms.spelling : U.name + "." + ms.spelling;
    // One function: its head, what comes before anything else, its body.
    // The function for present numbers is handed the words (head), and its
    // stack check may wait for its first statement that calls anything
    // (kDeferredCheck): a frame that returns before lies at most a few small
    // frames below one that was checked, well within the reserve under the
    // floor, and calls nothing there.
    auto function = [&](const std::string &top, const std::string &first, const std::string &own, bool noIndicator,
                        bool handed) {
        std::string check = entryCheck({&pre, &decls, &inits, &init, &own, &releases});
        const bool waits = handed && check == kSmallCheck && inits.empty() && init.empty() && release.empty() &&
                           releases.empty();
        if (waits) check.clear(); // where it waits, or nowhere when nothing calls anything
        std::string text;
        text.reserve(pre.size() + decls.size() + inits.size() + init.size() + own.size());
        text.append(pre).append(decls).append(inits).append(init);
        const size_t ownAt = text.size();
        text.append(own);
        const size_t deferred = findText(text, kDeferredCheck, ownAt);
        if (deferred != std::string::npos) text.replace(deferred, sizeof kDeferredCheck - 1, waits ? kSmallCheck : "");
        // The way to the other function goes first where the frame is small,
        // which the reserve under the floor holds until that one checks.
        const bool small = check == kSmallCheck;
        std::string out;
        out.reserve(top.size() + first.size() + check.size() + text.size() + releases.size() + 256);
        out.append(top).append(" {\n");
        if (small) out += first;
        out += recordPointer(U, text, releases);
        if (!handed) out += "  uint64_t *vx4_w = VX4_WORDS(blk);\n";
        out += check;
        if (!small) out += first;
        out += text;
        if (nullExit == "Ln") out += noIndicator ? "Ln:\n  rv = 0;\n" : "Ln:\n  rv = 0; *ri = -1;\n";
        else out += "  goto Lx;\n";
        out += "Lx:\n";
        for (const auto &r : release) appendAll(out, "  vx4_drop(", r, ");\n");
        out += releases;
        out += ms.hasReturns && rt != CT::Str && rt != CT::Dec ? "  return rv;\n" : "  return;\n";
        out += "}\n";
        return out;
    };
    std::string out = siteConstants(where);
    const bool sure = P.presentEntry(U, ms) && P.presentResult(U, ms);
    if (!P.presentEntry(U, ms)) {
        out += function(head(U, ms), "", body, false, false);
    } else if (presentForwards) {
        appendAll(out, head(U, ms, true, sure), " {\n", forward(U, ms, false, sure), "}\n");
        out += function(head(U, ms), "", body, false, false);
    } else {
        out += function(head(U, ms, true, sure), "", presentBody, sure, true);
        // The indicators the body reads: when they all come present, the
        // other function runs; a body that reads none is that function's.
        std::string guard;
        for (size_t k = 0; k < ms.params.size(); ++k) {
            const std::string flag = "p" + std::to_string(k) + "_i";
            if (presentNumber(ms.params[k]) && mentions(body, flag))
                appendAll(guard, (guard.empty() ? "" : " && "), flag, " == 0");
        }
        if (guard.empty()) {
            appendAll(out, head(U, ms), " {\n", forward(U, ms, true, sure), "}\n");
        } else {
            const std::string way = "  if (" + guard + ") {\n" + forward(U, ms, true, sure, "    ") + "  }\n";
            out += function(head(U, ms), way, body, false, false);
        }
    }
    P.out += out;
}

// The body again, for the method's function for present numbers
// (Program::presentEntry): numbers passed by value that the body never
// assigns are read as present there (no test of their indicators, nor of
// what is computed from them), and those it assigns start present. A body
// past kPresentCopyText is not emitted twice: that function calls the other.
void Fn::presentCopy(size_t mark) {
    if (!sig || !P.presentEntry(U, *sig)) return;
    const std::string general = body.substr(mark);
    if (general.size() > kPresentCopyText) {
        presentForwards = true;
        return;
    }
    std::vector<const Symbol *> params;
    auto loc = U.check->locals.find(m);
    if (loc != U.check->locals.end())
        for (const Symbol *s : loc->second) {
            const CT t = ctOf(s->type);
            if (s->kind == SymKind::Param && !s->inOut && s->array == ArrayKind::None &&
                (t == CT::I32 || t == CT::I64 || t == CT::F64))
                params.push_back(s);
        }
    for (const Symbol *s : presentParams(U, m)) present.insert(s);
    body.resize(mark);
    lineHeld = 0;
    resultPresent = P.presentResult(U, *sig);
    bool checked = false;
    for (const auto &s : m->body)
        if (s) {
            const size_t from = body.size();
            stmt(*s);
            // The stack check waits for the first statement that may call
            // anything that needs a frame: those before it call nothing.
            const std::string text = body.substr(from);
            if (!checked && (mentions(text, "blk") || text.find("qzed_") != std::string::npos ||
                             text.find("pow(") != std::string::npos)) {
                body.insert(from, kDeferredCheck);
                checked = true;
            }
            learnBounds(*s);
        }
    resultPresent = false;
    atLeast.clear();
    atMost.clear();
    for (const Symbol *s : params) present.erase(s);
    lineHeld = 0;
    std::string flags;
    for (const Symbol *s : params)
        if (mentions(body, baseName(*s) + "_i")) appendAll(flags, "  int8_t ", baseName(*s), "_i = 0;\n");
    presentBody = flags + body;
    body.resize(mark);
    body += general;
}

// A statement of the body's top level `if p < K then return ...;` (<=, >,
// >=, either way round), with no other arm, on a parameter read as present:
// every later statement runs with p at least K (or at most).
void Fn::learnBounds(const Stmt &s) {
    if (s.kind != StmtKind::If || s.arms.size() != 1 || s.elseBody || !s.arms[0].cond || !s.arms[0].body) return;
    if (s.arms[0].body->kind != StmtKind::Return) return;
    const Expr &c = *s.arms[0].cond;
    if (c.kind != ExprKind::Binary || c.kids.size() != 2 || !c.kids[0] || !c.kids[1]) return;
    Op op = c.op;
    const Expr *name = c.kids[0].get(), *value = c.kids[1].get();
    if (name->kind != ExprKind::Name) {
        std::swap(name, value);
        op = op == Op::Lt ? Op::Gt : op == Op::Le ? Op::Ge : op == Op::Gt ? Op::Lt : op == Op::Ge ? Op::Le : op;
    }
    int64_t k = 0;
    if (value->kind == ExprKind::IntLit) k = value->ival;
    else if (value->kind == ExprKind::Unary && value->op == Op::Neg && value->kids.size() == 1 && value->kids[0] &&
             value->kids[0]->kind == ExprKind::IntLit && value->kids[0]->ival > 0)
        k = -value->kids[0]->ival;
    else return;
    const ExprInfo *i = info(*name);
    if (name->kind != ExprKind::Name || !i || !i->symbol || !present.count(i->symbol) ||
        (ctOf(i->symbol->type) != CT::I32 && ctOf(i->symbol->type) != CT::I64))
        return;
    const std::string n = baseName(*i->symbol);
    auto raise = [&](int64_t lo) { atLeast[n] = atLeast.count(n) ? std::max(atLeast[n], lo) : lo; };
    auto lower = [&](int64_t hi) { atMost[n] = atMost.count(n) ? std::min(atMost[n], hi) : hi; };
    if (op == Op::Lt) raise(k);
    else if (op == Op::Le && k < INT64_MAX) raise(k + 1);
    else if (op == Op::Gt) lower(k);
    else if (op == Op::Ge && k > INT64_MIN) lower(k - 1);
}

void Fn::emitPrologue() {
    std::string objects;
    {
        Ctx x = vctx();
        x.emit = [&](const std::string &l) { appendAll(objects, "  ", l, "\n"); };
        for (const Symbol *g : U.check->globals)
            if (ctOf(g->type) == CT::Str || ctOf(g->type) == CT::Dec)
                vx4::init(x, g->type, "R->g" + std::to_string(g->index), g->array != ArrayKind::None ? g->dim : 0);
    }
    for (const auto &item : U.module->unit->items)
        if (item.kind == ItemKind::Decl && item.decl) declare(*item.decl);
    refuseLargeFrame(nullptr);
    std::string out = siteConstants("") + "void " + U.pfx + "prologue(QZEDSC_EXEC *blk) {\n";
    appendAll(out, "  ", U.record, " *R = (", U.record, " *)blk->cw[0];\n  uint64_t *vx4_w = VX4_WORDS(blk);\n");
    out += "  VX4_ENTERED(blk);\n";
    std::string text = decls + "  (void)R;\n" + objects + inits + body;
    out += entryCheck({&text, &releases});
    out += text;
    for (const auto &s : U.check->self->methods)
        if (s.isInit && s.decl) appendAll(out, "  ", methodName(U, s), "(blk);\n");
    appendAll(out, "  goto Lx;\nLx:;\n", releases, "}\n");
    P.out += out;
}

void Fn::emitEpilogue() {
    std::string out = "void " + U.pfx + "epilogue(QZEDSC_EXEC *blk) {\n";
    appendAll(out, "  ", U.record, " *R = (", U.record, " *)blk->cw[0];\n  VX4Obj *o;\n  (void)R; (void)o;\n");
    out += "  VX4_ENTERED(blk);\n";
    for (const auto &s : U.check->self->methods)
        if (s.isTerm && s.decl) appendAll(out, "  ", methodName(U, s), "(blk);\n");
    for (const Symbol *g : U.check->globals) {
        if (ctOf(g->type) != CT::Ref) continue;
        std::string n = "R->g" + std::to_string(g->index);
        if (g->array != ArrayKind::None)
            appendAll(out, "  { int k; for (k = 0; k < ", g->dim, "; ++k) { o = ", n, "[k]; ", n,
                      "[k] = 0; vx4_drop(o); } }\n");
        else appendAll(out, "  o = ", n, "; ", n, " = 0; vx4_drop(o);\n");
    }
    Ctx x = vctx();
    x.emit = [&](const std::string &l) { appendAll(out, "  ", l, "\n"); };
    for (const Symbol *g : U.check->globals)
        if (ctOf(g->type) == CT::Str)
            vx4::release(x, g->type, "R->g" + std::to_string(g->index), g->array != ArrayKind::None ? g->dim : 0);
    out += "}\n";
    P.out += out;
}

namespace {

// The host entry wrapper of a method, and in paramList its parameters, by
// which the client code declares it.
std::string entryWrapper(Program &P, const UnitInfo &u, const MethodSig &m, std::string &paramList) {
    // pfwd, present: the call of the method's function for present numbers
    // and when it is made (every number passed by value came present).
    std::string params = "QZEDSC_EXEC *blk", fwd = "blk", pfwd = "blk, VX4_WORDS(blk)", present, checks, locals, nulls,
                after;
    for (size_t k = 0; k < m.params.size(); ++k) {
        const ParamSig &p = m.params[k];
        CT t = ctOf(p.type);
        std::string n = "p" + std::to_string(k);
        if (t == CT::Str) {
            appendAll(params, ", struct _VX4String *", n, (p.array != ArrayKind::None ? ", int32_t " + n + "_n" : ""));
            appendAll(fwd, ", ", n, (p.array != ArrayKind::None ? ", " + n + "_n" : ""));
            appendAll(pfwd, ", ", n, (p.array != ArrayKind::None ? ", " + n + "_n" : ""));
            if (p.array != ArrayKind::None) continue;
            Ctx c;
            c.block = "blk";
            c.env = "blk->env";
            std::string made;
            c.emit = [&made](const std::string &l) { appendAll(made, l, " "); };
            vx4::init(c, p.type, n + "_m");
            if (p.type.kind == TK::Char || p.type.kind == TK::NChar) {
                // The method reads its char parameter as a variable of the
                // declared type (padded; a null one blank by default) through
                // a copy, written back for in_out. An in_out char that came
                // in missing and leaves blank stays missing by default (where
                // null and blanks are one value): the host sees whether the
                // method set it.
                appendAll(locals, "  struct _VX4String ", n, "_m; int ", n, "_was = ", n, " && ", n,
                          "->curlen >= 0;\n");
                appendAll(nulls, "  ", made, "if (", n, "_was) vx4v_scopy(&", n, "_m, ", n, ");\n");
                if (p.inOut)
                    appendAll(after, "  if (", n, ") { uint64_t ", n, "_k = 1;\n    if (", n,
                              "_m.curlen < 0) vx4v_snull(", n, ");\n    else if (",
                              (u.check->ansimode ? std::string("1") : n + "_was"), " || ", n, "_m.strategy->stripCL(&",
                              n, "_m, &", n, "_k) != 0 || ", n, "_k > 0) vx4v_scopy(", n, ", &", n, "_m);\n  }\n");
                appendAll(after, "  vx4v_sfree(&", n, "_m);\n");
                fwd.replace(fwd.size() - n.size(), n.size(), "&" + n + "_m");
                pfwd.replace(pfwd.size() - n.size(), n.size(), "&" + n + "_m");
            } else if (!p.inOut) {
                // A text input the host left missing comes without a string:
                // the method gets a null one of the parameter's type.
                appendAll(locals, "  struct _VX4String ", n, "_m; int ", n, "_made = 0;\n");
                appendAll(nulls, "  if (!", n, ") { ", made, n, " = &", n, "_m; ", n, "_made = 1; }\n");
                appendAll(after, "  if (", n, "_made) vx4v_sfree(&", n, "_m);\n");
            }
            continue;
        }
        if (p.array != ArrayKind::None) {
            appendAll(params, ", ", cType(t), " *", n, ", int8_t *", n, "_i, int32_t ", n, "_n");
            appendAll(fwd, ", ", n, ", ", n, "_i, ", n, "_n");
            appendAll(pfwd, ", ", n, ", ", n, "_i, ", n, "_n");
            if (p.array == ArrayKind::Fixed) {
                std::u32string nm(p.name.begin(), p.name.end());
                appendAll(checks, "  if (", n, "_n < ", p.dim, ") { vx4_arrdim(blk, ", P.qzcharConst(nm), ", ",
                          p.name.size(), ", ", n, "_n); return; }\n");
            }
        } else if (p.inOut) {
            appendAll(params, ", ", cType(t), " *", n, ", int8_t *", n, "_i");
            appendAll(fwd, ", ", n, ", ", n, "_i");
            appendAll(pfwd, ", ", n, ", ", n, "_i");
        } else {
            appendAll(params, ", ", cType(t), " ", n, ", int8_t *", n, "_i");
            appendAll(fwd, ", ", n, ", (int8_t)(", n, "_i ? *", n, "_i : 0)");
            if (presentNumber(p)) {
                appendAll(pfwd, ", ", n);
                appendAll(present, std::string(present.empty() ? "" : " && "), "(!", n, "_i || *", n, "_i == 0)");
            } else {
                appendAll(pfwd, ", ", n, ", (int8_t)(", n, "_i ? *", n, "_i : 0)");
            }
        }
        if (p.array == ArrayKind::None && (p.type.kind == TK::TinyInt || p.type.kind == TK::SmallInt)) {
            // The host hands 32 bits: a value outside the declared type's range is an overflow.
            const char *lo = p.type.kind == TK::TinyInt ? "-128" : "-32768";
            const char *hi = p.type.kind == TK::TinyInt ? "127" : "32767";
            std::string v = p.inOut ? "*" + n : n;
            appendAll(checks, "  if ((!", n, "_i || *", n, "_i == 0) && (", v, " < ", lo, " || ", v, " > ", hi,
                      ")) { vx4_ovf(blk); return; }\n");
        }
    }
    paramList = params;
    std::string call = "  " + methodName(u, m) + "(" + fwd + ");\n";
    if (P.presentEntry(u, m) && !present.empty())
        call = "  if (" + present + ") " + presentName(u, m) + "(" + pfwd + ");\n  else " + call.substr(2);
    return joined("void ", entryName(u, m), "(", params, ") {\n", locals, "  VX4_ENTERED(blk);\n", checks, nulls,
                  "  VX4_STOPPED(blk) = 0;\n", call, "  VX4_STOPPED(blk) = 0;\n", after, "  qzed_objsettle(blk);\n}\n");
}

// Moves the text written so far onto the finished pieces once it is large:
// a program's text grown as one string would be copied again at every
// regrowth, into fresh pages each time.
void settle(Program &P, std::vector<std::string> &done) {
    if (P.out.size() < 32768) return;
    P.settled += P.out.size();
    done.push_back(std::move(P.out));
    P.out.clear();
}

// Stops the emitter once the text made so far passes the bound, naming the
// unit and the method at which it did.
bool withinBound(Program &P, const UnitInfo &u, const MethodSig &m) {
    if (P.settled + P.out.size() + P.consts.size() <= P.opt.maxText) return true;
    const std::string unit = u.check->kind == UnitKind::Package ? "package " + u.name : "the data program";
    const uint64_t mb = P.opt.maxText >> 20;
    const std::string bound = mb > 0 ? std::to_string(mb) + " MB" : std::to_string(P.opt.maxText) + " bytes";
    P.error(m.line, m.col,
            "the generated code of " + unit + " exceeds " + bound + " (at method " + m.spelling +
                "); split its methods or move some into packages");
    P.tooLarge = true;
    return false;
}

void emitUnit(Program &P, const UnitInfo &u, bool main, EmitOutput &o, std::vector<std::string> &done) {
    const CheckResult &r = *u.check;
    // The instance record.
    appendAll(P.out, u.record, " {\n");
    uint64_t recordBytes = 0;
    bool tooLarge = false;
    for (const Symbol *g : r.globals) {
        CT t = ctOf(g->type);
        if (t == CT::Bad || t == CT::Null) {
            P.error(g->line, g->col, "a variable of type " + typeText(g->type) + " is not supported by this compiler yet");
            continue;
        }
        if (t == CT::Ref && g->array != ArrayKind::None) {
            P.error(g->line, g->col, kRefArray);
            continue;
        }
        recordBytes += variableBytes(*g);
        if (recordBytes > kInstanceLimit && !tooLarge) {
            const std::string unit = r.kind == UnitKind::Package ? "package " + u.name : "the data program";
            P.error(g->line, g->col,
                    "the package variables of " + unit + " need more than the " + std::to_string(kInstanceLimit >> 20) +
                        " MB an instance may hold, from '" + g->spelling + "' on: make the arrays smaller");
            tooLarge = true;
        }
        appendAll(P.out, "  ",
                  varDecl(g->type, "g" + std::to_string(g->index), g->array != ArrayKind::None ? g->dim : 0), "\n");
    }
    P.out += "  struct vx4v_sqlstatus vx4_sql;\n};\n";
    if (main) {
        o.instanceSizeName = "vx4_instsize";
        appendAll(P.out, "const uint64_t vx4_instsize = sizeof(", u.record, ");\n");
    }
    // Prototypes first: methods call one another in any order, and across units.
    for (const auto &m : r.self->methods) {
        bool ok = !m.hasReturns || supported(m.returns);
        for (const auto &p : m.params) ok = ok && supported(p.type);
        if (ok) appendAll(P.out, head(u, m), ";\n");
        if (ok && P.presentEntry(u, m)) appendAll(P.out, head(u, m, true, P.presentResult(u, m)), ";\n");
    }
    appendAll(P.out, "void ", u.pfx, "prologue(QZEDSC_EXEC *blk);\nvoid ", u.pfx, "epilogue(QZEDSC_EXEC *blk);\n");
    appendAll(P.out, "VX4Obj *", u.pfx, "new(QZEDSC_EXEC *blk);\n");
    for (const auto &m : r.self->methods) {
        if (!m.decl) continue;
        Fn(P, u, &m).emit();
        settle(P, done);
        if (!withinBound(P, u, m)) return;
    }
    Fn(P, u, nullptr).emitPrologue();
    Fn(P, u, nullptr).emitEpilogue();
    // What an instance's record refers to, for the run time's search for
    // cycles of instances: the references among its package variables.
    std::string trace = "0";
    std::string visits;
    for (const Symbol *g : r.globals)
        if (ctOf(g->type) == CT::Ref && g->array == ArrayKind::None)
            appendAll(visits, "  visit(R->g", g->index, ", arg);\n");
    if (!visits.empty()) {
        trace = "(void *)" + u.pfx + "trace";
        appendAll(P.out, "static void ", u.pfx,
                  "trace(QZEDSC_EXEC *blk, void (*visit)(VX4Obj *, void *), void *arg) {\n  ", u.record, " *R = (",
                  u.record, " *)blk->cw[0];\n", visits, "}\n");
    }
    // A new instance of the unit's package: a child of the root block with its record.
    appendAll(P.out, "VX4Obj *", u.pfx,
              "new(QZEDSC_EXEC *blk) {\n"
              "  QZEDSC_EXEC *root = qzed_getgcb(blk), *c;\n"
              "  VX4Obj *o = qzed_objnew(blk, sizeof(VX4Obj) + sizeof(QZEDSC_EXEC) + sizeof(",
              u.record, "), ", trace,
              ");\n"
              "  if (!o) { qzed_ljmp_gcb(blk, 0x817FF30Au); return 0; }\n"
              "  c = (QZEDSC_EXEC *)(o + 1);\n"
              "  qzed_initexec(root, c, root->env, 0, 0);\n"
              "  c->pool = root->pool;\n"
              "  c->cw[0] = (uint64_t)(c + 1);\n"
              "  c->cw[1] = root->cw[1];\n"
              "  c->cw[4] = (uint64_t)",
              u.pfx,
              "epilogue;\n"
              "  o->instance = c;\n"
              "  ",
              u.pfx,
              "prologue(c);\n"
              "  return o;\n}\n");
    if (!main) return;
    // The client code declares the entry wrappers: one function type for
    // each list of parameters, then each wrapper by its type, so that the
    // client unit, compiled on every publish, stays short.
    std::map<std::string, std::string> entryTypes;
    for (const auto &m : r.self->methods) {
        if (!m.decl) continue;
        EmittedMethod em;
        em.sig = &m;
        em.name = m.spelling;
        bool entry = false;
        for (const auto &e : r.entries)
            if (e.method == &m) entry = true;
        em.entry = entry;
        if (entry) {
            std::string params;
            P.out += entryWrapper(P, u, m, params);
            std::string &type = entryTypes[params];
            if (type.empty()) {
                type = "vx4_et" + std::to_string(entryTypes.size());
                appendAll(o.entryDecls, "typedef void ", type, "(", params, ");\n");
            }
            appendAll(o.entryDecls, type, " ", entryName(u, m), ";\n");
            em.nativeName = entryName(u, m);
        } else {
            em.nativeName = methodName(u, m);
        }
        o.methods.push_back(em);
    }
    EmittedMethod pro, epi;
    pro.name = "_prologue";
    pro.nativeName = u.pfx + "prologue";
    epi.name = "_epilogue";
    epi.nativeName = u.pfx + "epilogue";
    o.methods.push_back(pro);
    o.methods.push_back(epi);
}

// What one method's body may do to the stop flag: stop itself, or call
// methods that may. A call the walk cannot follow (a new instance runs its
// package's init methods) counts as one that may stop.
struct StopWalk {
    StopWalk(const Program &p, const UnitInfo &unit) : P(p), u(unit) {}
    const Program &P;
    const UnitInfo &u;
    bool stops = false;
    std::set<std::string> callees;

    void expr(const Expr &e) {
        const ExprInfo *i = u.check->info(&e);
        if (e.kind == ExprKind::New) stops = true;
        if (e.kind == ExprKind::Call && i && !i->builtin && i->method && i->package && i->package->native.empty()) {
            const UnitInfo *target = i->package == u.check->self.get() ? &u : P.unitOf(i->package->name);
            if (target) callees.insert(methodName(*target, *i->method));
            else stops = true;
        }
        for (const auto &k : e.kids)
            if (k) expr(*k);
        if (e.object) expr(*e.object);
    }
    void stmt(const Stmt &s) {
        if (s.kind == StmtKind::Stop) stops = true;
        if (s.kind == StmtKind::Decl && s.decl)
            for (const auto &d : s.decl->names) {
                if (d.hasArgs) stops = true; // built by its constructor
                for (const auto &a : d.args)
                    if (a) expr(*a);
            }
        eachPart(s, [this](const Expr &e) { expr(e); }, [this](const Stmt &b) { stmt(b); });
    }
};

// The methods of the program that may stop: those that stop, then those that
// call one of them, until no more are found.
void findStopping(Program &P) {
    std::map<std::string, std::set<std::string>> calls;
    for (size_t k = 0; k < P.units.size(); ++k) {
        const UnitInfo &u = P.units[k];
        if (!u.module || !u.module->unit || !u.check || !u.check->self) continue;
        for (const auto &m : u.check->self->methods) {
            if (!m.decl) continue;
            StopWalk w(P, u);
            for (const auto &s : m.decl->body)
                if (s) w.stmt(*s);
            const std::string fn = methodName(u, m);
            if (w.stops) P.stopping.insert(fn);
            else calls[fn] = std::move(w.callees);
        }
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (auto &[fn, callees] : calls) {
            if (P.stopping.count(fn)) continue;
            for (const auto &c : callees)
                if (P.stopping.count(c) || !calls.count(c)) {
                    P.stopping.insert(fn);
                    grew = true;
                    break;
                }
        }
    }
}

} // namespace

} // namespace emit

EmitOutput emitProgram(const std::vector<EmitUnit> &units, const EmitOptions &options) {
    EmitOutput o;
    emit::Program P;
    std::vector<std::string> done; // the text of the units, in pieces
    P.opt = options;
    for (size_t k = 0; k < units.size(); ++k) {
        emit::UnitInfo u;
        u.module = units[k].module;
        u.check = units[k].check;
        const bool main = k + 1 == units.size();
        u.pfx = main ? "vx4_" : "vx4p" + std::to_string(k) + "_";
        u.name = u.check->packageName;
        u.record = "struct " + u.pfx + "inst";
        P.units.push_back(u);
    }
    emit::findStopping(P);
    for (size_t k = 0; k < P.units.size(); ++k) {
        const emit::UnitInfo &u = P.units[k];
        if (!u.module || !u.module->unit || !u.check) continue;
        // A native package under another name: the compiler's own code, nothing to emit
        // but the main unit's empty prologue and epilogue.
        if (!u.module->unit->extension.empty() && k + 1 != P.units.size()) continue;
        emit::emitUnit(P, u, k + 1 == P.units.size(), o, done);
        if (P.tooLarge) {
            // Refused: the text goes unassembled.
            o.errors = P.errors;
            return o;
        }
    }
    std::string pre = emit::prelude(options);
    const std::string product = P.scaledProducts ? emit::scaledProduct() : std::string();
    size_t size = pre.size() + product.size() + P.consts.size() + P.out.size();
    for (const auto &d : done) size += d.size();
    o.text.reserve(size);
    o.text += pre;
    o.text += product;
    o.text += P.consts;
    for (const auto &d : done) o.text += d;
    o.text += P.out;
    // The client code calls the entry wrappers and nothing else of the
    // prelude: their prototypes need the types they name declared, not
    // defined, so the client unit stays a few lines long.
    o.entryDecls = "typedef struct QZEDSC_EXEC QZEDSC_EXEC;\n"
                   "typedef struct VX4Obj VX4Obj;\n"
                   "typedef struct decsext decsext;\n"
                   "struct _VX4String;\n" +
                   o.entryDecls;
    o.externs = emit::preludeNames(options);
    for (const auto &n : P.externs) o.externs.push_back(n);
    o.errors = P.errors;
    o.natives = P.natives;
    return o;
}

} // namespace vx4
