// The VX4 syntax tree: one module holds its options and one program unit;
// every node keeps the line and column of the token that starts it.
#ifndef VX4C_AST_H
#define VX4C_AST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx4 {

struct Expr;
struct Stmt;
struct Decl;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using DeclPtr = std::unique_ptr<Decl>;

enum class ExprKind {
    IntLit, DecLit, DblLit, StrLit, NStrLit, BinLit, DateLit, TimeLit, TimestampLit,
    Missing, Null,
    Name,    // name
    This,    // the current instance (only as the object of a Member or Call)
    Member,  // kids[0].name
    Index,   // kids[0][kids[1]]
    Call,    // [object.]name(kids...)
    New,     // _new_ name(kids...)
    Unary,   // op kids[0]
    Binary,  // kids[0] op kids[1]
    Cond,    // if kids[0] then kids[1] else kids[2]
    In,      // kids[0] [not] in (kids[1..])
    Like,    // kids[0] [not] like kids[1] [escape kids[2]]
    Error,   // stands in for what could not be parsed (a diagnostic was given)
};

enum class Op {
    None,
    Pow, Neg, Pos, Not,
    Mul, Div, Add, Sub, Concat,
    Eq, Ne, Lt, Le, Gt, Ge,
    And, Or,
};

struct Expr {
    ExprKind kind = ExprKind::Error;
    uint32_t id = 0;         // the parse's number of the node, from 1 (0: not the parser's)
    int line = 0;
    int col = 0;
    int height = 1;          // levels of the tree below and including this node
    Op op = Op::None;        // Unary, Binary
    bool negated = false;    // In, Like written with not
    std::string name;        // Name, Member, Call, New: the lower-cased key (quoted: as written)
    std::string spelling;    // as written, for messages
    std::string text;        // DecLit digits; DateLit/TimeLit/TimestampLit text
    std::u32string str;      // StrLit, NStrLit
    std::vector<uint8_t> bytes; // BinLit
    int64_t ival = 0;        // IntLit; DateLit: days since 1960-01-01
    bool big = false;        // IntLit: bigint
    double dval = 0;         // DblLit; TimeLit/TimestampLit: seconds
    int precision = 0;       // DecLit
    int scale = 0;           // DecLit; TimeLit/TimestampLit: fraction digits
    char missing = 0;        // Missing: '.', '_', 'A'..'Z'
    ExprPtr object;          // Call: the object before the dot, or null
    std::vector<ExprPtr> kids;
};

enum class TypeKind {
    TinyInt, SmallInt, Int, BigInt, Real, Double, Decimal,
    Char, VarChar, NChar, NVarChar, Binary, VarBinary,
    Date, Time, Timestamp, Package,
};

struct TypeSpec {
    TypeKind kind = TypeKind::Int;
    int line = 0;
    int col = 0;
    int64_t length = 0;      // Char..VarBinary: n
    int precision = -1;      // Decimal: p; Time/Timestamp: (p) or -1
    int scale = 0;           // Decimal: s
    std::string encoding;    // cei 'enc' on character types, or empty
    std::string package;     // Package: the lower-cased name
};

enum class ArrayKind { None, Fixed, Star };

// A declared name: a variable, a parameter, a package reference with its
// constructor arguments.
struct Declarator {
    std::string name;        // lower-cased key (quoted: as written)
    std::string spelling;
    int line = 0;
    int col = 0;
    ArrayKind array = ArrayKind::None;
    int64_t dim = 0;         // Fixed
    bool hasArgs = false;    // package NAME v(args)
    std::vector<ExprPtr> args;
};

struct Decl {
    int line = 0;
    int col = 0;
    TypeSpec type;
    std::vector<Declarator> names;
};

enum class StmtKind {
    Empty, Assign, Call, If, DoBlock, DoIter, DoWhile, DoUntil, Select,
    Leave, Continue, Return, Stop, Commit, Rollback, Put, Decl,
};

enum class AssignOp { Set, Add, Sub };

struct IfArm {
    ExprPtr cond;
    StmtPtr body;
};

struct When {
    int line = 0;
    int col = 0;
    std::vector<ExprPtr> values; // with a subject: its values; without: one condition
    StmtPtr body;
};

enum class PutKind { Expr, Text, NameEq };

struct PutItem {
    PutKind kind = PutKind::Expr;
    int line = 0;
    int col = 0;
    ExprPtr expr;            // Expr, Text (a StrLit); NameEq: the Name or Member
};

struct Stmt {
    StmtKind kind = StmtKind::Empty;
    int line = 0;
    int col = 0;
    AssignOp assign = AssignOp::Set;
    ExprPtr target;          // Assign; DoIter: the loop variable; Put: the into target or null
    ExprPtr value;           // Assign; Call: the Call; Return: the value or null
    ExprPtr from, to, by;    // DoIter (by may be null)
    ExprPtr cond;            // DoWhile, DoUntil
    ExprPtr subject;         // Select (null for the form without one)
    std::vector<IfArm> arms; // If: the if and every elif, in order
    StmtPtr elseBody;        // If: else; Select: otherwise
    std::vector<StmtPtr> body; // DoBlock, DoIter, DoWhile, DoUntil
    std::vector<When> whens; // Select
    std::vector<PutItem> items; // Put
    DeclPtr decl;            // Decl
};

struct Param {
    bool inOut = false;
    TypeSpec type;
    Declarator var;
};

struct Method {
    int line = 0;
    int col = 0;
    bool isPrivate = false;
    std::string name;
    std::string spelling;
    std::vector<Param> params;
    bool hasReturns = false;
    TypeSpec returns;
    std::vector<StmtPtr> body;
};

enum class ItemKind { Decl, Method, Forward };

struct UnitItem {
    ItemKind kind = ItemKind::Decl;
    int line = 0;
    int col = 0;
    DeclPtr decl;
    std::unique_ptr<Method> method;
    std::vector<std::string> forwards; // lower-cased names
};

enum class UnitKind { Package, Data, Thread };

struct Unit {
    UnitKind kind = UnitKind::Package;
    int line = 0;
    int col = 0;
    std::string name;        // lower-cased ("_null_" for data)
    std::string spelling;
    bool overwrite = false;
    std::string extension;   // "hash", "hiter", "http", "logger" or empty
    std::vector<UnitItem> items;
};

struct Module {
    bool ansimode = false;
    bool hasOptions = false;
    uint32_t exprCount = 0;     // expression nodes the parse made (Expr::id runs to it)
    std::unique_ptr<Unit> unit; // null when the source holds no unit
};

// A compact, stable rendering of a tree, for tests and debugging:
// expressions as (op a b), statements one per line.
std::string dumpExpr(const Expr &e);
std::string dumpStmt(const Stmt &s);

} // namespace vx4

#endif
