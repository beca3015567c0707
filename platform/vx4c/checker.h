// The VX4 checker: symbol tables, scopes, types, conversions and overloads over
// a parsed Module, with side tables a C emitter walks without re-deriving anything.
#ifndef VX4C_CHECKER_H
#define VX4C_CHECKER_H

#include "ast.h"
#include "lexer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vx4 {

// Kinds of checked types. Error stands for an expression already reported;
// Void is a call with no result; Null is the untyped `null`; Any is a native
// method parameter that takes any text or number.
enum class TK {
    Error, Void, Null, Any,
    TinyInt, SmallInt, Int, BigInt, Real, Double, Decimal,
    Char, VarChar, NChar, NVarChar, Binary, VarBinary,
    Date, Time, Timestamp, Package,
};

struct Type {
    TK kind = TK::Error;
    int64_t length = 0;      // Char..VarBinary: characters or bytes
    int precision = -1;      // Decimal: p; Time/Timestamp: fraction digits or -1
    int scale = 0;           // Decimal: s
    std::string encoding;    // character types: the cei encoding, or empty
    std::string package;     // Package: lower-cased package name

    static Type of(TK k) { Type t; t.kind = k; return t; }
    static Type str(TK k, int64_t n) { Type t; t.kind = k; t.length = n; return t; }
    static Type dec(int p, int s) { Type t; t.kind = TK::Decimal; t.precision = p; t.scale = s; return t; }
    static Type pkg(const std::string &name) { Type t; t.kind = TK::Package; t.package = name; return t; }
};

bool isInteger(TK k);           // tinyint .. bigint
bool isNumeric(TK k);           // integers, real, double, decimal
bool isTemporal(TK k);          // date, time, timestamp (numbers of days or seconds)
bool isCharacter(TK k);         // char, varchar, nchar, nvarchar
bool isNational(TK k);          // nchar, nvarchar
bool isBinary(TK k);            // binary, varbinary
bool sameType(const Type &a, const Type &b); // kind, length, precision, scale, encoding, package
// "varchar(10)", "decimal(9,2)", "package geo": for messages and dumps.
std::string typeText(const Type &t);
Type fromSpec(const TypeSpec &s);

// The longest string a derived type holds (concatenations and text functions).
constexpr int64_t kMaxStringLength = 32767;

struct ParamSig {
    std::string name;
    Type type;
    ArrayKind array = ArrayKind::None;
    int64_t dim = 0;
    bool inOut = false;
};

// One method of a package: its signature, and where it came from. `index` is
// its place in its package's method list, stable for naming generated code.
struct MethodSig {
    std::string name;        // lower-cased key (quoted names as written)
    std::string spelling;
    std::vector<ParamSig> params;
    bool hasReturns = false;
    Type returns;            // Void when !hasReturns
    bool isPrivate = false;
    bool isCtor = false;
    bool isInit = false;
    bool isTerm = false;
    int index = 0;
    int line = 0, col = 0;
    const Method *decl = nullptr; // this module's methods only
};

// What a program may call on a package: the module's own package, a package
// of the repository, or a native package of the compiler.
struct PackageInterface {
    std::string name;        // lower-cased
    std::string native;      // "hash", "hiter", "logger", "http" or empty
    std::deque<MethodSig> methods;
    // Every method of that name, in declaration order.
    std::vector<const MethodSig *> named(const std::string &key) const;
};
using PackagePtr = std::shared_ptr<const PackageInterface>;

// The interface of a native package (hash, hiter, logger, http) named `name`
// when `kind` is one of those, else null.
PackagePtr nativePackage(const std::string &kind, const std::string &name);

// Finds a package known outside the module by its lower-cased name; the
// compiler binds it to the program repository. May be empty.
using FindPackage = std::function<PackagePtr(const std::string &name)>;
// The names of the packages known outside the module, asked only to suggest
// one for a package name that is not known. May be empty.
using ListPackages = std::function<std::vector<std::string>()>;

// "; did you mean 'total'?" naming the candidate closest to the lower-cased
// key by edit distance, when one is close enough to be a slip; else empty.
std::string didYouMean(const std::string &key, const std::vector<std::string> &candidates);

enum class SymKind { Global, Param, Local };

struct Symbol {
    SymKind kind = SymKind::Global;
    std::string name;
    std::string spelling;
    Type type;
    ArrayKind array = ArrayKind::None;
    int64_t dim = 0;
    bool inOut = false;      // Param passed by reference
    int line = 0, col = 0;
    int index = 0;           // Global: among the unit's variables; Param: position; Local: among the method's locals
    const MethodSig *method = nullptr; // Param, Local: the owning method
    const Declarator *decl = nullptr;
};

// The built-in functions of the language, one row each.
struct Builtin {
    const char *name;
    int minArgs;
    int maxArgs;             // -1: any number
    int id;                  // index in the table
};
const Builtin *findBuiltin(const std::string &key);

// What the checker knows of one expression node.
struct ExprInfo {
    Type type;                       // its own type (Error when reported)
    bool array = false;              // a whole array (a Name of an array variable)
    const Symbol *symbol = nullptr;  // Name, Member of this: the variable
    const MethodSig *method = nullptr;        // Call, New: the chosen method (New: constructor or null)
    const PackageInterface *package = nullptr; // Call through a reference or this, New: the package
    const Builtin *builtin = nullptr;         // Call of a built-in function
    bool converted = false;          // its context converts it to `convertTo`
    Type convertTo;
};

// A host entry point: a public method with no result whose parameters all
// travel in an argument table.
struct EntryParam {
    std::string name;
    int argType = 0;         // 101, 103..110
    int sqlType = 0;         // table-service type number of the same type
    bool inOut = false;
    ArrayKind array = ArrayKind::None;
    int64_t arraySize = 0;   // the declared dimension ([n]), 0 for [*] and scalars
    int64_t length = 0;      // strings: declared characters
    std::string encoding;
};
struct EntryPoint {
    const MethodSig *method = nullptr;
    std::string name;        // spelling as written
    std::vector<EntryParam> params;
};

// What the check found of each expression: a table by the parse's number of
// the node (Expr::id), sized once from the parser's count, so that neither the
// check nor the emitter, which asks many times an expression, hashes or
// allocates a node an entry. A node the table cannot hold (number 0, or a
// number already taken by a node of another tree) goes to a map.
class ExprTable {
public:
    void size(uint32_t count) { slots_.resize(static_cast<size_t>(count) + 1); }
    ExprInfo &at(const Expr *e) {
        if (e->id != 0 && e->id < slots_.size()) {
            auto &s = slots_[e->id];
            if (s.first == e) return s.second;
            if (!s.first) {
                s.first = e;
                return s.second;
            }
        }
        return others_[e];
    }
    const ExprInfo *find(const Expr *e) const {
        if (e->id < slots_.size() && slots_[e->id].first == e) return &slots_[e->id].second;
        auto it = others_.find(e);
        return it == others_.end() ? nullptr : &it->second;
    }
    // Each expression the check recorded, as f(expr, info).
    template <class F> void forEach(F &&f) const {
        for (const auto &s : slots_)
            if (s.first) f(s.first, s.second);
        for (const auto &o : others_) f(o.first, o.second);
    }

private:
    std::vector<std::pair<const Expr *, ExprInfo>> slots_;
    std::unordered_map<const Expr *, ExprInfo> others_;
};

struct CheckResult {
    std::vector<Diagnostic> diagnostics; // errors, in the order found
    std::vector<Diagnostic> warnings;
    UnitKind kind = UnitKind::Package;
    bool thread = false;     // a THREAD program: recorded, the service refuses it
    bool ansimode = false;
    std::string packageName; // lower-cased; "_null_" for a data program
    std::shared_ptr<PackageInterface> self; // this module's package and its methods
    std::deque<Symbol> symbols;             // every symbol, addresses stable
    std::vector<const Symbol *> globals;    // the unit's variables in order
    std::unordered_map<const Method *, std::vector<const Symbol *>> locals; // per method: params, then locals
    ExprTable exprs;
    std::unordered_map<const Declarator *, const Symbol *> declared;
    std::unordered_map<const Declarator *, const MethodSig *> ctorOf; // package NAME v(args)
    std::vector<EntryPoint> entries;
    std::vector<PackagePtr> packages;       // packages the module refers to, self excluded
    bool ok() const { return diagnostics.empty(); }
    const ExprInfo *info(const Expr *e) const {
        return e ? exprs.find(e) : nullptr;
    }
};

// Checks a parsed module; every error is reported and the check goes on.
//
// Rules fixed here where the language page leaves room:
// - variables and methods are separate name spaces; a method of the program
//   hides a built-in function of the same name;
// - a package variable must be declared above the method that uses it, a method
//   defined (or named by forward) above its unqualified or this. call; calls
//   through a reference see the whole interface of its package;
// - a do; block may hide outer names; duplicates are errors only within one scope;
// - overloads differ by parameter kinds (lengths and precisions do not count);
//   an in_out argument must be a variable of the parameter's kind; since text and
//   numbers convert both ways, calls that differ only that way are ambiguous;
// - dates, times and timestamps are numbers (days, seconds) in arithmetic, which
//   gives double; real meets any other type as double; ** gives double;
//   / gives double, or decimal when a decimal meets no floating operand;
// - conditions (if, while, until, and, or, not, select without a subject) take
//   numbers; text is compared only with text, numbers only with numbers;
// - binary data concatenates and converts only with binary and character data;
// - this.name is allowed in any method of a package or data program, not in the
//   unit's own declarations;
// - a method with returns that can reach its end is a warning (it returns null).
CheckResult check(const Module &m, const FindPackage &find = {}, const ListPackages &list = {});

// A copy of a checked module's package interface that no longer points into its
// syntax tree (MethodSig::decl cleared), to keep after the tree is freed.
PackagePtr exportInterface(const CheckResult &r);

// Argument-table type code (101, 103..110) of a type, or 0 when it cannot
// travel in an argument table.
int argTypeCode(const Type &t);

} // namespace vx4

#endif
