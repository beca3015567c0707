// Renders VX4 syntax trees as one-line S-expressions, so tests can state the
// shape they expect: (+ 1 (* 2 3)), (if (c s) (else s)).
#include "ast.h"
#include "lexer.h"

#include <cstdio>

namespace vx4 {

namespace {

// A switch without a default lets the compiler point out an Op added later without a text. Neg and
// Pos are words so that a unary minus, (neg x), cannot be read as a subtraction, (- a b).
const char *opText(Op op) {
    switch (op) {
    case Op::None: return "?";
    case Op::Pow: return "**";
    case Op::Neg: return "neg";
    case Op::Pos: return "pos";
    case Op::Not: return "not";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Concat: return "||";
    case Op::Eq: return "=";
    case Op::Ne: return "^=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::And: return "and";
    case Op::Or: return "or";
    }
    return "?";
}

// Indexes the table with the enumerator's value, so the names must stand in TypeKind's order:
// Decimal is 6 and names[6] is "decimal". A kind inserted in the enum needs its name at the same
// place here, or the later ones shift.
const char *typeText(TypeKind k) {
    static const char *const names[] = {"tinyint", "smallint",  "int",      "bigint",   "real",
                                        "double",  "decimal",   "char",     "varchar",  "nchar",
                                        "nvarchar", "binary",   "varbinary", "date",    "time",
                                        "timestamp", "package"};
    return names[int(k)];
}

void kids(std::string &out, const std::vector<ExprPtr> &v, size_t from = 0) {
    for (size_t i = from; i < v.size(); ++i) {
        out += ' ';
        out += v[i] ? dumpExpr(*v[i]) : "<none>";
    }
}

// These two overloads let a tree with missing parts be dumped; dumpExpr and dumpStmt take
// references and need a node that exists.
std::string opt(const ExprPtr &e) { return e ? dumpExpr(*e) : "<none>"; }
std::string opt(const StmtPtr &s) { return s ? dumpStmt(*s) : "<none>"; }

void body(std::string &out, const std::vector<StmtPtr> &v) {
    for (const auto &s : v) out += " " + opt(s);
}

// Gives the type with its sizes, for example decimal(10,2), varchar(20) or timestamp(3).
std::string typeDump(const TypeSpec &t) {
    std::string out = typeText(t.kind);
    char buf[64];
    if (t.kind == TypeKind::Decimal) {
        std::snprintf(buf, sizeof buf, "(%d,%d)", t.precision, t.scale);
        out += buf;
    } else if (t.kind >= TypeKind::Char && t.kind <= TypeKind::VarBinary) {
        // The branch covers Char to VarBinary as a range, so those six kinds must stay adjacent in
        // TypeKind. The cast matches %lld wherever int64_t is not long long.
        std::snprintf(buf, sizeof buf, "(%lld)", static_cast<long long>(t.length));
        out += buf;
    } else if ((t.kind == TypeKind::Time || t.kind == TypeKind::Timestamp) && t.precision >= 0) {
        // A precision of -1 means none was written, so time and time(0) give different texts.
        std::snprintf(buf, sizeof buf, "(%d)", t.precision);
        out += buf;
    } else if (t.kind == TypeKind::Package) {
        out += " " + t.package;
    }
    if (!t.encoding.empty()) out += " cei '" + t.encoding + "'";
    return out;
}

std::string declaratorDump(const Declarator &d) {
    std::string out = d.name;
    if (d.array == ArrayKind::Fixed) out += "[" + std::to_string(d.dim) + "]";
    if (d.array == ArrayKind::Star) out += "[*]";
    // hasArgs, not the size of args, decides on the parentheses: v without any prints v, while v
    // with empty ones prints v( ).
    if (d.hasArgs) {
        out += "(";
        kids(out, d.args);
        out += " )";
    }
    return out;
}

} // namespace

// Recurses through kids and opt, so the depth of the calls follows the height of the tree.
std::string dumpExpr(const Expr &e) {
    std::string out;
    char buf[64];
    switch (e.kind) {
    case ExprKind::IntLit: return std::to_string(e.ival);
    // The n suffix tells a decimal literal from a double with the same digits.
    case ExprKind::DecLit: return e.text + "n";
    case ExprKind::DblLit:
        // %g keeps six significant digits, so 0.1234567 prints as 0.123457 and close values can
        // give the same text.
        std::snprintf(buf, sizeof buf, "%g", e.dval);
        return buf;
    case ExprKind::StrLit: return "'" + toUtf8(e.str) + "'";
    case ExprKind::NStrLit: return "N'" + toUtf8(e.str) + "'";
    case ExprKind::BinLit:
        out = "X'";
        for (uint8_t b : e.bytes) {
            // Two digits for every byte, so 0x0A gives 0A and the length of the literal can be
            // read off.
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
        }
        return out + "'";
    case ExprKind::DateLit: return "date'" + e.text + "'";
    case ExprKind::TimeLit: return "time'" + e.text + "'";
    case ExprKind::TimestampLit: return "timestamp'" + e.text + "'";
    // A plain missing value is one dot; a special one puts its character after the dot, as in .A.
    case ExprKind::Missing: return e.missing == '.' ? std::string(".") : std::string(".") + e.missing;
    case ExprKind::Null: return "null";
    case ExprKind::Name: return e.name;
    case ExprKind::This: return "this";
    case ExprKind::Error: return "<error>";
    // The object comes from kids and the member name goes last: this.x gives (. this x).
    case ExprKind::Member: out = "(."; kids(out, e.kids); return out + " " + e.name + ")";
    case ExprKind::Index: out = "([]"; kids(out, e.kids); return out + ")";
    case ExprKind::Call:
        // A call through an object puts a dot before the method name and the object first:
        // h.put(1, 2) gives (.put h 1 2), a plain call (put 1 2).
        out = "(" + (e.object ? "." + e.name + " " + dumpExpr(*e.object) : e.name);
        kids(out, e.kids);
        return out + ")";
    case ExprKind::New: out = "(new " + e.name; kids(out, e.kids); return out + ")";
    case ExprKind::Unary:
    case ExprKind::Binary: out = std::string("(") + opText(e.op); kids(out, e.kids); return out + ")";
    case ExprKind::Cond: out = "(if"; kids(out, e.kids); return out + ")";
    case ExprKind::In: out = e.negated ? "(not-in" : "(in"; kids(out, e.kids); return out + ")";
    case ExprKind::Like: out = e.negated ? "(not-like" : "(like"; kids(out, e.kids); return out + ")";
    }
    return "<?>";
}

// Nested statements are rendered in place through opt and body, so a whole loop or select comes
// out on one line.
std::string dumpStmt(const Stmt &s) {
    std::string out;
    switch (s.kind) {
    case StmtKind::Empty: return "(empty)";
    case StmtKind::Assign: {
        const char *op = s.assign == AssignOp::Set ? "=" : s.assign == AssignOp::Add ? "+=" : "-=";
        return std::string("(") + op + " " + opt(s.target) + " " + opt(s.value) + ")";
    }
    case StmtKind::Call: return opt(s.value);
    case StmtKind::If:
        out = "(if";
        // The if and its elifs print alike, as (condition body) pairs in source order; only the
        // else part carries a word.
        for (const auto &a : s.arms) out += " (" + opt(a.cond) + " " + opt(a.body) + ")";
        if (s.elseBody) out += " (else " + opt(s.elseBody) + ")";
        return out + ")";
    case StmtKind::DoBlock: out = "(do"; body(out, s.body); return out + ")";
    case StmtKind::DoIter:
        // The semicolon ends the loop header, so an optional by part cannot be taken for the first
        // body statement: (do i 1 10 by 2; (leave)).
        out = "(do " + opt(s.target) + " " + opt(s.from) + " " + opt(s.to);
        if (s.by) out += " by " + opt(s.by);
        out += ";";
        body(out, s.body);
        return out + ")";
    case StmtKind::DoWhile: out = "(while " + opt(s.cond) + ";"; body(out, s.body); return out + ")";
    case StmtKind::DoUntil: out = "(until " + opt(s.cond) + ";"; body(out, s.body); return out + ")";
    case StmtKind::Select:
        out = "(select";
        if (s.subject) out += " " + opt(s.subject);
        for (const auto &w : s.whens) {
            out += " (when (";
            // Joins the values without a leading space, which kids would add: (when (1 2)
            // (leave)).
            for (size_t i = 0; i < w.values.size(); ++i) out += (i ? " " : "") + opt(w.values[i]);
            out += ") " + opt(w.body) + ")";
        }
        if (s.elseBody) out += " (otherwise " + opt(s.elseBody) + ")";
        return out + ")";
    case StmtKind::Leave: return "(leave)";
    case StmtKind::Continue: return "(continue)";
    case StmtKind::Return: return s.value ? "(return " + opt(s.value) + ")" : "(return)";
    case StmtKind::Stop: return "(stop)";
    case StmtKind::Commit: return "(commit)";
    case StmtKind::Rollback: return "(rollback)";
    case StmtKind::Put:
        out = "(put";
        if (s.target) out += " into " + opt(s.target) + ":";
        for (const auto &i : s.items) {
            out += " " + opt(i.expr);
            // The trailing = marks an item that is written with its name, so x and x= differ in
            // the dump.
            if (i.kind == PutKind::NameEq) out += "=";
        }
        return out + ")";
    case StmtKind::Decl:
        if (!s.decl) return "(declare)";
        out = "(declare " + typeDump(s.decl->type);
        for (const auto &d : s.decl->names) out += " " + declaratorDump(d);
        return out + ")";
    }
    return "<?>";
}

} // namespace vx4
