// The VX4 checker: walks a parsed module once, resolving names through nested
// scopes, typing every expression, choosing overloads and listing entry points.
#include "checker.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace vx4 {

// ---------------------------------------------------------------- types

bool isInteger(TK k) { return k == TK::TinyInt || k == TK::SmallInt || k == TK::Int || k == TK::BigInt; }
bool isNumeric(TK k) { return isInteger(k) || k == TK::Real || k == TK::Double || k == TK::Decimal; }
// Dates and times are not in isNumeric, because arithmetic turns them into doubles first;
// numberLike is the test that admits both groups.
bool isTemporal(TK k) { return k == TK::Date || k == TK::Time || k == TK::Timestamp; }
bool isCharacter(TK k) { return k == TK::Char || k == TK::VarChar || k == TK::NChar || k == TK::NVarChar; }
bool isNational(TK k) { return k == TK::NChar || k == TK::NVarChar; }
bool isBinary(TK k) { return k == TK::Binary || k == TK::VarBinary; }

// Sizes and encoding count as well as the kind, so varchar(5) and varchar(8) differ and convert
// records a conversion between them.
bool sameType(const Type &a, const Type &b) {
    return a.kind == b.kind && a.length == b.length && a.precision == b.precision && a.scale == b.scale &&
           a.encoding == b.encoding && a.package == b.package;
}

// The wording is made to fit into diagnostics, hence "no value" for Void and "text or number" for
// Any. The lambda n adds the length, giving for example varchar(20).
std::string typeText(const Type &t) {
    auto n = [&](const char *s) { return std::string(s) + "(" + std::to_string(t.length) + ")"; };
    switch (t.kind) {
    case TK::Error: return "error";
    case TK::Void: return "no value";
    case TK::Null: return "null";
    case TK::Any: return "text or number";
    case TK::TinyInt: return "tinyint";
    case TK::SmallInt: return "smallint";
    case TK::Int: return "int";
    case TK::BigInt: return "bigint";
    case TK::Real: return "real";
    case TK::Double: return "double";
    case TK::Decimal: return "decimal(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case TK::Char: return n("char");
    case TK::VarChar: return n("varchar");
    case TK::NChar: return n("nchar");
    case TK::NVarChar: return n("nvarchar");
    case TK::Binary: return n("binary");
    case TK::VarBinary: return n("varbinary");
    case TK::Date: return "date";
    case TK::Time: return "time";
    case TK::Timestamp: return "timestamp";
    case TK::Package: return "package " + t.package;
    }
    return "?";
}

// Carries a declared type over to the checker's own. Length and precision are copied for every
// kind, so a time written without a precision keeps -1; scale is kept for decimals only.
Type fromSpec(const TypeSpec &s) {
    Type t;
    switch (s.kind) {
    case TypeKind::TinyInt: t.kind = TK::TinyInt; break;
    case TypeKind::SmallInt: t.kind = TK::SmallInt; break;
    case TypeKind::Int: t.kind = TK::Int; break;
    case TypeKind::BigInt: t.kind = TK::BigInt; break;
    case TypeKind::Real: t.kind = TK::Real; break;
    case TypeKind::Double: t.kind = TK::Double; break;
    case TypeKind::Decimal: t.kind = TK::Decimal; break;
    case TypeKind::Char: t.kind = TK::Char; break;
    case TypeKind::VarChar: t.kind = TK::VarChar; break;
    case TypeKind::NChar: t.kind = TK::NChar; break;
    case TypeKind::NVarChar: t.kind = TK::NVarChar; break;
    case TypeKind::Binary: t.kind = TK::Binary; break;
    case TypeKind::VarBinary: t.kind = TK::VarBinary; break;
    case TypeKind::Date: t.kind = TK::Date; break;
    case TypeKind::Time: t.kind = TK::Time; break;
    case TypeKind::Timestamp: t.kind = TK::Timestamp; break;
    case TypeKind::Package: t.kind = TK::Package; break;
    }
    t.length = s.length;
    t.precision = s.precision;
    t.scale = s.kind == TypeKind::Decimal ? s.scale : 0;
    t.encoding = s.encoding;
    t.package = s.package;
    return t;
}

// 0 means that the type has no argument code, and listEntries then leaves the method out of the
// entry points. TinyInt and SmallInt share one code here; sqlTypeCode tells them apart.
int argTypeCode(const Type &t) {
    switch (t.kind) {
    case TK::TinyInt:
    case TK::SmallInt: return 103;
    case TK::Int: return 104;
    case TK::BigInt: return 105;
    case TK::Real: return 106;
    case TK::Double: return 107;
    case TK::Char: return 101;
    case TK::VarChar: return 108;
    case TK::NChar: return 109;
    case TK::NVarChar: return 110;
    default: return 0;
    }
}

// listEntries calls this only after argTypeCode gave a code, and the two switches cover the same
// kinds. A type added to one needs a case in the other.
static int sqlTypeCode(TK k) {
    switch (k) {
    case TK::TinyInt: return -6;
    case TK::SmallInt: return 5;
    case TK::Int: return 4;
    case TK::BigInt: return -5;
    case TK::Real: return 7;
    case TK::Double: return 8;
    case TK::Char: return 1;
    case TK::VarChar: return 12;
    case TK::NChar: return -8;
    case TK::NVarChar: return -9;
    default: return 0;
    }
}

// The pointers refer to elements of methods, so they hold only until that vector grows. The
// comparison is exact: key must already be in the lower-cased form the names have.
std::vector<const MethodSig *> PackageInterface::named(const std::string &key) const {
    std::vector<const MethodSig *> out;
    for (const auto &m : methods)
        if (m.name == key) out.push_back(&m);
    return out;
}

// ---------------------------------------------------------------- native packages

namespace {

ParamSig P(const char *name, Type t, bool inOut = false) {
    ParamSig p;
    p.name = name;
    p.type = std::move(t);
    p.inOut = inOut;
    return p;
}

// "; its methods: a, b" for a call of a method the package lacks: the
// methods a call through a reference may reach, each name once.
std::string methodList(const PackageInterface &pk, bool own) {
    std::string out;
    std::unordered_set<std::string> seen;
    for (const auto &m : pk.methods) {
        // The insert into seen must stay last in the chain. A private overload that is skipped
        // then does not use up the name, and a public one of the same name is still listed.
        if (m.isCtor || m.isInit || m.isTerm || (m.isPrivate && !own) || !seen.insert(m.name).second) continue;
        out += (out.empty() ? "; its methods: " : ", ") + m.spelling;
    }
    // Both results begin with "; ", and call cuts off exactly those two characters when it puts
    // the list in parentheses.
    return out.empty() ? "; it has no methods to call" : out;
}

// Edit distance between two lower-cased names, a swap of neighbours counting
// as one edit (the commonest slip of the fingers).
size_t editDistance(const std::string &a, const std::string &b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b, so the
    // answer ends up in the last cell.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty prefix the distance is the length of the other one: all insertions or all
    // deletions.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two crossed neighbours cost one edit on top of the prefixes before them. For "ab"
            // and "ba" the line above gives 2, and d[0][0] + 1 lowers it to 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of 0x80 and up are where char is signed.
std::string lowered(const std::string &s) {
    std::string out = s;
    for (auto &ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

} // namespace

// key must be lower-cased already. Candidates are compared in lower case but quoted in the hint as
// they are spelled. Without a close name the result is empty, so callers can append it
// unconditionally.
std::string didYouMean(const std::string &key, const std::vector<std::string> &candidates) {
    // Close means at most one edit in three characters of the longer name:
    // "totl" finds "total", but "x" does not find "y" nor "cnt" "count".
    const std::string *best = nullptr;
    size_t bestDistance = 0;
    std::string bestKey;
    for (const auto &c : candidates) {
        const std::string k = lowered(c);
        // A candidate equal to the key is no help as a hint, and an empty one would only waste a
        // comparison.
        if (k == key || k.empty()) continue;
        const size_t d = editDistance(key, k);
        // Integer division sets the limit: names of three to five characters allow one edit, six
        // to eight allow two, and a longer name of two characters allows none.
        if (d == 0 || d > std::max(key.size(), k.size()) / 3) continue;
        // Equally close names: the alphabetically first, so the hint never
        // depends on the order a table happens to hold them in.
        if (!best || d < bestDistance || (d == bestDistance && k < bestKey)) {
            // Points into candidates, which outlives the loop; the text is copied when the hint is
            // built.
            best = &c;
            bestDistance = d;
            bestKey = k;
        }
    }
    return best ? "; did you mean '" + *best + "'?" : std::string();
}

namespace {

// spelling: the method's name as its package documents it; names compare
// without case.
void addNative(PackageInterface &pk, const char *spelling, std::vector<ParamSig> params,
               Type ret = Type::of(TK::Void)) {
    // Adds one method to a native interface. The key is the spelling in lower case, so isEnabled
    // is found as isenabled, while messages show the documented form.
    MethodSig m;
    m.spelling = spelling;
    for (const char *c = spelling; *c; ++c) m.name += char(std::tolower(static_cast<unsigned char>(*c)));
    m.params = std::move(params);
    // A Void return type, the default, is what marks a method without a result.
    m.hasReturns = ret.kind != TK::Void;
    m.returns = ret;
    // Taken before the push, so index is the method's own position in the list.
    m.index = int(pk.methods.size());
    pk.methods.push_back(std::move(m));
}

} // namespace

// Builds a fresh interface on each call and answers null for a kind it does not know. name may
// differ from kind: a unit that extends "hash" under its own name gets the hash methods, and
// native keeps the kind so that samePackage can match the two.
PackagePtr nativePackage(const std::string &kind, const std::string &name) {
    auto pk = std::make_shared<PackageInterface>();
    pk->name = name;
    pk->native = kind;
    const Type any = Type::of(TK::Any), i = Type::of(TK::Int), text = Type::str(TK::VarChar, kMaxStringLength);
    // A constructor is a method named like its package, which is how resolveCtor finds it, so it
    // is added under name and not under kind.
    auto ctor = [&](std::vector<ParamSig> ps) {
        addNative(*pk, name.c_str(), std::move(ps));
        pk->methods.back().isCtor = true;
    };
    if (kind == "hash") {
        ctor({});
        addNative(*pk, "put", {P("key", any), P("value", any)});
        // value is an in_out parameter: the caller must pass a variable or an array element for
        // the result to go into, while the int is the call's own value.
        addNative(*pk, "get", {P("key", any), P("value", any, true)}, i);
        addNative(*pk, "contains", {P("key", any)}, i);
        addNative(*pk, "remove", {P("key", any)}, i);
        addNative(*pk, "count", {}, Type::of(TK::BigInt));
        addNative(*pk, "clear", {});
    } else if (kind == "hiter") {
        // The hash is declared by its native kind, so an object of a package that extends hash
        // under another name is accepted too, by way of samePackage.
        ctor({P("h", Type::pkg("hash"))});
        // The four moves share one signature. Both parameters are in_out, so a literal or a
        // computed value does not fit either of them.
        for (const char *m : {"first", "next", "last", "prev"}) addNative(*pk, m, {P("key", any, true), P("value", any, true)}, i);
    } else if (kind == "logger") {
        ctor({P("name", text)});
        addNative(*pk, "log", {P("level", i), P("text", text)});
        addNative(*pk, "isEnabled", {P("level", i)}, i);
    } else if (kind == "http") {
        ctor({});
        addNative(*pk, "createPost", {P("url", text)});
        addNative(*pk, "addHeader", {P("name", text), P("value", text)});
        addNative(*pk, "setContentType", {P("text", text)});
        addNative(*pk, "setTimeout", {P("seconds", Type::of(TK::Double))});
        addNative(*pk, "execute", {P("body", text)}, i);
        addNative(*pk, "responseBody", {}, text);
    } else {
        return nullptr;
    }
    return pk;
}

// ---------------------------------------------------------------- built-ins

namespace {

// The ids tie the entries of kBuiltins to the cases in Checker::builtin, which picks the result
// type. A new function needs an id, a table entry and a case.
enum BI {
    B_length, B_lengthc, B_trim, B_strip, B_left, B_right, B_upcase, B_lowcase, B_reverse, B_substr, B_index,
    B_repeat, B_translate, B_cat, B_catt, B_cats, B_catx,
    B_abs, B_ceil, B_floor, B_round, B_int, B_mod, B_sign, B_sqrt, B_exp, B_log, B_min, B_max, B_sum,
    B_coalesce, B_missing, B_null,
    B_today, B_datetime, B_gmtdatetime, B_gmtoffset, B_mdy, B_year, B_month, B_day, B_weekday, B_qtr, B_hour,
    B_minute, B_second, B_datepart, B_timepart, B_dhms, B_hms, B_intnx, B_intck,
    B_sqlexec, B_sqlstate, B_sqlrowcount, B_dim,
};

// Each entry holds the key, the least and greatest number of arguments and the id; a greatest
// number of -1 means no limit. Keys must be lower case, as findBuiltin compares them exactly. catx
// needs two arguments because its first is the separator.
const Builtin kBuiltins[] = {
    {"length", 1, 1, B_length}, {"lengthc", 1, 1, B_lengthc}, {"trim", 1, 1, B_trim}, {"strip", 1, 1, B_strip},
    {"left", 1, 1, B_left}, {"right", 1, 1, B_right}, {"upcase", 1, 1, B_upcase}, {"lowcase", 1, 1, B_lowcase},
    {"reverse", 1, 1, B_reverse}, {"substr", 2, 3, B_substr}, {"index", 2, 2, B_index}, {"repeat", 2, 2, B_repeat},
    {"translate", 3, 3, B_translate}, {"cat", 1, -1, B_cat}, {"catt", 1, -1, B_catt}, {"cats", 1, -1, B_cats},
    {"catx", 2, -1, B_catx},
    {"abs", 1, 1, B_abs}, {"ceil", 1, 1, B_ceil}, {"floor", 1, 1, B_floor}, {"round", 1, 2, B_round},
    {"int", 1, 1, B_int}, {"mod", 2, 2, B_mod}, {"sign", 1, 1, B_sign}, {"sqrt", 1, 1, B_sqrt},
    {"exp", 1, 1, B_exp}, {"log", 1, 1, B_log}, {"min", 1, -1, B_min}, {"max", 1, -1, B_max},
    {"sum", 1, -1, B_sum}, {"coalesce", 1, -1, B_coalesce}, {"missing", 1, 1, B_missing}, {"null", 1, 1, B_null},
    {"today", 0, 0, B_today}, {"datetime", 0, 0, B_datetime}, {"gmtdatetime", 0, 0, B_gmtdatetime},
    {"gmtoffset", 0, 0, B_gmtoffset}, {"mdy", 3, 3, B_mdy}, {"year", 1, 1, B_year}, {"month", 1, 1, B_month},
    {"day", 1, 1, B_day}, {"weekday", 1, 1, B_weekday}, {"qtr", 1, 1, B_qtr}, {"hour", 1, 1, B_hour},
    {"minute", 1, 1, B_minute}, {"second", 1, 1, B_second}, {"datepart", 1, 1, B_datepart},
    {"timepart", 1, 1, B_timepart}, {"dhms", 4, 4, B_dhms}, {"hms", 3, 3, B_hms}, {"intnx", 3, 3, B_intnx},
    {"intck", 3, 3, B_intck},
    {"dim", 1, 1, B_dim},
    {"sqlexec", 1, 1, B_sqlexec}, {"sqlstate", 0, 0, B_sqlstate}, {"sqlrowcount", 0, 0, B_sqlrowcount},
};

} // namespace

// The pointer goes into a static table, so it can be kept in ExprInfo after the checker is gone.
const Builtin *findBuiltin(const std::string &key) {
    for (const auto &b : kBuiltins)
        if (key == b.name) return &b;
    return nullptr;
}

// ---------------------------------------------------------------- the checker

namespace {

// Orders the numeric kinds for arith, which takes the higher rank of its two operands: int with
// bigint gives 2, decimal with double gives 4 and so a double.
int rankOf(TK k) {
    switch (k) {
    case TK::TinyInt:
    case TK::SmallInt:
    case TK::Int: return 1;
    case TK::BigInt: return 2;
    case TK::Decimal: return 3;
    default: return 4; // real, double, text, dates
    }
}

// Decimal digits an integer type needs.
int digitsOf(TK k) { return k == TK::BigInt ? 19 : 10; }

// The width of a number written as text, for derived string lengths.
int64_t textWidth(const Type &t) {
    // Text and binary values already have a length of their own.
    if (isCharacter(t.kind) || isBinary(t.kind)) return t.length;
    // decimal(10,2) needs 12 characters, for the sign and the point. With scale equal to precision
    // a leading zero is added: decimal(4,4) needs 7, as in -0.1234.
    if (t.kind == TK::Decimal) return t.precision + (t.scale == t.precision ? 3 : 2); // sign, point, leading zero
    // These are the widths of the lowest values with their sign: -2147483648 has 11 characters and
    // -9223372036854775808 has 20.
    if (isInteger(t.kind)) return t.kind == TK::BigInt ? 20 : 11;
    // One width serves for reals, doubles, dates, times and null.
    return 32;
}

// Numbers, dates and text are scalars that arithmetic and conversions reach.
bool isScalar(TK k) { return isNumeric(k) || isTemporal(k) || isCharacter(k) || isBinary(k) || k == TK::Null; }
// Decides what may stand as a condition, a loop bound or one side of a numeric comparison. Text is
// not included, although arithmetic accepts it.
bool numberLike(TK k) { return isNumeric(k) || isTemporal(k); }

// One level of names, keyed in lower case. The symbols themselves belong to the result; a scope
// only points at them, so dropping it does not end their life.
struct Scope {
    std::unordered_map<std::string, const Symbol *> names;
};

// Where the walk is. method is null for declarations of the unit itself, which is how thisAllowed
// refuses this there; loops is the nesting depth that leave and continue need to be above 0.
struct Ctx {
    const MethodSig *method = nullptr;
    int loops = 0;
};

// Walks the module once and writes everything it finds into the CheckResult. It keeps references
// to all of its inputs, so they must outlive it. An expression that fails gets the Error type,
// which later checks accept silently, so one mistake is not reported again by each enclosing node.
class Checker {
public:
    Checker(const Module &m, const FindPackage &find, const ListPackages &list, CheckResult &r)
        : mod_(m), find_(find), list_(list), r_(r) {}

    // The order matters: all signatures are collected first, then the items are checked in source
    // order, so that visible_ holds just what was defined or forwarded up to that point, and entry
    // points are listed last.
    void run() {
        const Unit *u = mod_.unit.get();
        r_.ansimode = mod_.ansimode;
        // Made before the early returns, so a module without a unit still has an interface, an
        // empty one.
        r_.self = std::make_shared<PackageInterface>();
        if (!u) return;
        r_.kind = u->kind;
        r_.thread = u->kind == UnitKind::Thread;
        r_.packageName = u->name;
        r_.self->name = u->name;
        if (!u->extension.empty()) {
            // The interface of such a unit is the native one under the unit's name, and its items
            // are not checked. An extension that nativePackage does not know leaves the interface
            // without methods.
            if (auto n = nativePackage(u->extension, u->name)) *r_.self = *n;
            return;
        }
        // Must be complete before any body is checked. Symbols and expression records keep
        // pointers to elements of self().methods, and a later push_back could move them.
        collectMethods(*u);
        // Stays at the front of scopes_ during the whole walk; member looks there for this.name.
        scopes_.emplace_back(); // the unit's variables
        for (const auto &item : u->items) {
            switch (item.kind) {
            case ItemKind::Decl:
                if (item.decl) declare(*item.decl, SymKind::Global, nullptr);
                break;
            case ItemKind::Forward:
                for (const auto &f : item.forwards) {
                    // The name becomes visible even when no such method exists, so the only
                    // complaint about it here is this one.
                    if (self().named(f).empty()) error(item.line, item.col, "forward names no method: " + f);
                    visible_.insert(f);
                }
                break;
            case ItemKind::Method:
                if (item.method) checkMethod(*item.method);
                break;
            }
        }
        scopes_.clear();
        listEntries();
    }

private:
    const Module &mod_;
    const FindPackage &find_;
    const ListPackages &list_;
    CheckResult &r_;
    // Innermost scope last; the first one holds the unit's variables.
    std::vector<Scope> scopes_;
    // Also holds null for names that were not found, so the finder is asked once per name.
    std::unordered_map<std::string, PackagePtr> pkgCache_;
    std::unordered_set<std::string> visible_; // methods defined or forwarded so far
    std::unordered_set<std::string> undeclared_; // names reported as undeclared in this method
    Ctx ctx_;
    // Numbers the locals of one method and restarts in checkMethod. Inner blocks go on counting,
    // so locals of sibling blocks get different numbers.
    int localCount_ = 0;
    int globalCount_ = 0;

    PackageInterface &self() { return *r_.self; }

    void error(int line, int col, std::string msg) { r_.diagnostics.push_back({line, col, std::move(msg)}); }
    void error(const Expr &e, std::string msg) { error(e.line, e.col, std::move(msg)); }

    ExprInfo &info(const Expr &e) { return r_.exprs.at(&e); }
    // Hands the type back so that a check can record it and return it in one statement.
    Type setType(const Expr &e, Type t) {
        info(e).type = t;
        return t;
    }
    // Records that the parent needs this value in another type. The node's own type is left as it
    // was. Error and Any ask for no conversion, and neither does an equal type.
    void convert(const Expr &e, const Type &to) {
        ExprInfo &i = info(e);
        if (i.type.kind == TK::Error || to.kind == TK::Error || to.kind == TK::Any || sameType(i.type, to)) return;
        i.converted = true;
        i.convertTo = to;
    }

    // ---- packages

    PackagePtr findPackage(const std::string &name) {
        auto it = pkgCache_.find(name);
        if (it != pkgCache_.end()) return it->second;
        PackagePtr p;
        // The package being checked comes before native and found ones, so a reference to its own
        // name leads to the interface under construction. This holds for package units only.
        if (name == r_.self->name && r_.kind == UnitKind::Package) p = r_.self;
        else if (auto n = nativePackage(name, name)) p = n;
        else if (find_) p = find_(name);
        pkgCache_[name] = p;
        // Code after the cache test runs once per name, so no name adds its package twice. The
        // result shares ownership, which keeps the method and package pointers stored in
        // expression records valid after the checker is gone.
        if (p && p != r_.self) r_.packages.push_back(p);
        return p;
    }
    std::string packageHint(const std::string &key) const {
        // These are the kinds nativePackage knows; one added there belongs here too, or it is
        // never suggested.
        std::vector<std::string> known = {"hash", "hiter", "logger", "http"};
        if (list_)
            for (auto &n : list_()) known.push_back(std::move(n));
        return didYouMean(key, known);
    }
    // Two package types are one when they name one package, or the same native kind.
    bool samePackage(const std::string &a, const std::string &b) {
        if (a == b) return true;
        // Different names match only through a shared native kind: a unit extending hash under its
        // own name equals "hash", while two packages without a native kind stay distinct.
        PackagePtr pa = findPackage(a), pb = findPackage(b);
        return pa && pb && !pa->native.empty() && pa->native == pb->native;
    }

    // ---- methods of this module

    void collectMethods(const Unit &u) {
        // Turns every method of the unit into a signature, whether or not it is faulty, so that
        // calls can be resolved and every body is still checked.
        for (const auto &item : u.items) {
            if (item.kind != ItemKind::Method || !item.method) continue;
            const Method &m = *item.method;
            MethodSig s;
            s.name = m.name;
            s.spelling = m.spelling;
            // The link back to the syntax node; sigOf relies on it, since overloads share a name.
            s.decl = &m;
            s.line = m.line;
            s.col = m.col;
            s.isPrivate = m.isPrivate;
            // Only a package has constructors; in a data or thread unit a method named like the
            // unit is an ordinary one.
            s.isCtor = u.kind == UnitKind::Package && m.name == u.name;
            s.isInit = m.name == "init";
            s.isTerm = m.name == "term";
            s.hasReturns = m.hasReturns;
            s.returns = m.hasReturns ? fromSpec(m.returns) : Type::of(TK::Void);
            for (const auto &p : m.params) {
                ParamSig ps;
                ps.name = p.var.name;
                ps.type = fromSpec(p.type);
                ps.array = p.var.array;
                ps.dim = p.var.dim;
                ps.inOut = p.inOut;
                s.params.push_back(std::move(ps));
            }
            if ((s.isInit || s.isTerm) && (!s.params.empty() || s.hasReturns))
                error(m.line, m.col, "method " + m.spelling + " takes no parameters and returns nothing");
            if (s.isCtor && s.hasReturns) error(m.line, m.col, "constructor " + m.spelling + " cannot return a value");
            // Overloads must differ in number of parameters, in kind, in package, or in array
            // against single value. Lengths do not count: f(varchar(10)) and f(varchar(20)) clash,
            // while f(int) and f(bigint) do not. Array size and in_out are not compared either.
            for (const auto *o : self().named(s.name)) {
                bool same = o->params.size() == s.params.size();
                for (size_t i = 0; same && i < s.params.size(); ++i)
                    same = o->params[i].type.kind == s.params[i].type.kind &&
                           (o->params[i].array == ArrayKind::None) == (s.params[i].array == ArrayKind::None) &&
                           o->params[i].type.package == s.params[i].type.package;
                if (same) {
                    error(m.line, m.col,
                          "method " + m.spelling + " is already defined with these parameter types (line " +
                              std::to_string(o->line) + ")");
                    // One earlier match is enough; more would repeat the message for the same
                    // method.
                    break;
                }
            }
            // index is the position in the list, so it has to be read before the push.
            s.index = int(self().methods.size());
            self().methods.push_back(std::move(s));
        }
    }

    // Searches by the address of the node, because the name alone does not single out an overload.
    const MethodSig *sigOf(const Method &m) {
        for (const auto &s : self().methods)
            if (s.decl == &m) return &s;
        return nullptr;
    }

    // ---- scopes and declarations

    const Symbol *lookup(const std::string &key) const {
        // Goes from the innermost scope outwards, so a local hides a parameter or variable of the
        // same name further out.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto f = it->names.find(key);
            if (f != it->names.end()) return f->second;
        }
        return nullptr;
    }

    const Symbol *addSymbol(Symbol s) {
        Scope &sc = scopes_.back();
        // Only the current scope is searched: hiding an outer name is allowed. On a duplicate the
        // first declaration stays in force and the caller gets null.
        if (sc.names.count(s.name)) {
            error(s.line, s.col, "duplicate declaration of " + s.spelling);
            return nullptr;
        }
        r_.symbols.push_back(std::move(s));
        // Scopes, expression records and the result keep this address, so r_.symbols must be a
        // container that does not move its elements as it grows.
        const Symbol *p = &r_.symbols.back();
        sc.names[p->name] = p;
        return p;
    }

    // Anything but a package passes. The lookup also brings the package into r_.packages.
    bool checkDeclType(const Type &t, int line, int col) {
        if (t.kind == TK::Package && !findPackage(t.package)) {
            error(line, col, "unknown package " + t.package + packageHint(t.package));
            return false;
        }
        return true;
    }

    // Declares each name of one declaration, all with the same type. owner is the method a local
    // belongs to and null for the unit's variables.
    void declare(const Decl &d, SymKind kind, const Method *owner) {
        Type t = fromSpec(d.type);
        const bool okType = checkDeclType(t, d.type.line, d.type.col);
        for (const auto &v : d.names) {
            Symbol s;
            s.kind = kind;
            s.name = v.name;
            s.spelling = v.spelling;
            // With an unknown package the names are still declared, as Error, so their uses do not
            // also report undeclared names.
            s.type = okType ? t : Type::of(TK::Error);
            s.array = v.array;
            s.dim = v.dim;
            s.line = v.line;
            s.col = v.col;
            s.decl = &v;
            s.method = owner ? sigOf(*owner) : nullptr;
            // Counts before addSymbol decides, so a duplicate uses up a number and the indexes can
            // have gaps.
            s.index = kind == SymKind::Global ? globalCount_++ : localCount_++;
            // Constructor arguments are checked in the enclosing scope, before the name exists.
            if (v.hasArgs && okType) {
                const Ctx saved = ctx_;
                // Arguments of a unit variable belong to no method, so this is refused in them;
                // the saved context is put back afterwards.
                if (kind == SymKind::Global) ctx_ = Ctx{};
                // Null can also mean a package without a constructor that was given no arguments,
                // so no entry in ctorOf is not by itself an error.
                if (const MethodSig *c = resolveCtor(t.package, v.args, v.line, v.col)) r_.ctorOf[&v] = c;
                ctx_ = saved;
            }
            const Symbol *p = addSymbol(std::move(s));
            if (!p) continue;
            r_.declared[&v] = p;
            if (kind == SymKind::Global) r_.globals.push_back(p);
            else if (owner) r_.locals[owner].push_back(p);
        }
    }

    // ---- methods

    void checkMethod(const Method &m) {
        // Checks one body: parameters first, then the statements, then whether the end can be
        // reached.
        const MethodSig *sig = sigOf(m);
        visible_.insert(m.name); // a method may call itself and any method defined before the call
        ctx_ = Ctx{sig, 0};
        localCount_ = 0;
        // Cleared so that an undeclared name is reported again in the next method.
        undeclared_.clear();
        // Parameters and the outermost statements share this scope, since the body goes through
        // stmts and not block. A local declared there with a parameter's name is therefore a
        // duplicate.
        scopes_.emplace_back();
        for (size_t i = 0; i < m.params.size(); ++i) {
            const Param &p = m.params[i];
            Symbol s;
            s.kind = SymKind::Param;
            s.name = p.var.name;
            s.spelling = p.var.spelling;
            s.type = fromSpec(p.type);
            // The parameter stays declared with the Error type, which spares its uses further
            // messages.
            if (!checkDeclType(s.type, p.type.line, p.type.col)) s.type = Type::of(TK::Error);
            s.array = p.var.array;
            s.dim = p.var.dim;
            s.inOut = p.inOut;
            s.line = p.var.line;
            s.col = p.var.col;
            // Parameters are numbered by position and leave localCount_ alone, so the first local
            // is numbered 0 as well; kind tells them apart.
            s.index = int(i);
            s.method = sig;
            s.decl = &p.var;
            if (const Symbol *q = addSymbol(std::move(s))) {
                r_.declared[&p.var] = q;
                r_.locals[&m].push_back(q);
            }
        }
        if (m.hasReturns) checkDeclType(fromSpec(m.returns), m.returns.line, m.returns.col);
        r_.locals[&m]; // present even without parameters or locals
        // The analysis does not look at conditions, and stmt answers true for every loop. A method
        // that returns only from inside a loop thus gets the warning too.
        const bool falls = stmts(m.body);
        if (m.hasReturns && falls)
            r_.warnings.push_back({m.line, m.col, "method " + m.spelling + " can end without returning a value"});
        scopes_.pop_back();
        ctx_ = Ctx{};
    }

    // Checks a statement list; answers whether control can reach its end.
    bool stmts(const std::vector<StmtPtr> &list) {
        bool reach = true;
        // stmt must come before && reach. The other way round, statements after a return would be
        // skipped and their expressions left without types.
        for (const auto &s : list)
            if (s) reach = stmt(*s) && reach;
        return reach;
    }

    // Gives the statements a scope of their own, so names declared inside end with the block.
    bool block(const std::vector<StmtPtr> &list) {
        scopes_.emplace_back();
        const bool reach = stmts(list);
        scopes_.pop_back();
        return reach;
    }

    // A missing body counts as one that falls through. No scope is opened here; that is left to DO
    // blocks and loops.
    bool sub(const StmtPtr &s) { return s ? stmt(*s) : true; }

    // Text is refused as a condition even though arithmetic would convert it. Null passes, and so
    // does Error, which was reported already.
    void condition(const Expr &e) {
        const Type t = expr(e);
        if (t.kind == TK::Error || t.kind == TK::Null || numberLike(t.kind)) return;
        error(e, "a condition must be a number, not " + typeText(t));
    }

    // Checks one statement and answers whether control can go on to the one after it.
    bool stmt(const Stmt &s) {
        switch (s.kind) {
        case StmtKind::Empty:
        case StmtKind::Commit:
        case StmtKind::Rollback: return true;
        case StmtKind::Stop: return false;
        case StmtKind::Decl:
            if (s.decl) declare(*s.decl, SymKind::Local, ctx_.method ? ctx_.method->decl : nullptr);
            return true;
        case StmtKind::Assign: assign(s); return true;
        case StmtKind::Call:
            if (s.value) {
                if (s.value->kind != ExprKind::Call) error(*s.value, "only a method call can stand alone");
                // Typed even when the statement was just refused, so the mistakes inside it are
                // found as well.
                expr(*s.value);
            }
            return true;
        case StmtKind::If: {
            // Without an else all conditions may be false, so the end can be reached. With one,
            // the end is reachable as soon as a single branch can get there.
            bool reach = !s.elseBody;
            for (const auto &a : s.arms) {
                if (a.cond) condition(*a.cond);
                // sub comes first so that each body is checked even when reach is already true.
                reach = sub(a.body) || reach;
            }
            if (s.elseBody) reach = sub(s.elseBody) || reach;
            return reach;
        }
        case StmtKind::DoBlock: return block(s.body);
        case StmtKind::DoIter: {
            if (s.target) {
                const Type t = lvalue(*s.target);
                if (t.kind != TK::Error && !isNumeric(t.kind))
                    error(*s.target, "a DO loop variable must be numeric, not " + typeText(t));
            }
            // by is null when it was not written and is skipped. Dates pass as bounds, text does
            // not.
            for (const Expr *e : {s.from.get(), s.to.get(), s.by.get()}) {
                if (!e) continue;
                const Type t = expr(*e);
                if (t.kind != TK::Error && t.kind != TK::Null && !numberLike(t.kind))
                    error(*e, "a DO loop bound must be numeric, not " + typeText(t));
            }
            loop(s.body);
            // The loop may run zero times, so what its body answers says nothing about the code
            // behind it.
            return true;
        }
        case StmtKind::DoWhile:
        case StmtKind::DoUntil:
            // Checked before the body's scope opens, so even an until condition cannot see names
            // declared in the body.
            if (s.cond) condition(*s.cond);
            loop(s.body);
            return true;
        case StmtKind::Select: return select(s);
        case StmtKind::Leave:
        case StmtKind::Continue:
            if (ctx_.loops == 0)
                error(s.line, s.col, std::string(s.kind == StmtKind::Leave ? "leave" : "continue") + " outside a loop");
            // loop drops the answer of its body, so inside a loop neither value gets as far as
            // checkMethod.
            return s.kind == StmtKind::Leave ? true : false;
        case StmtKind::Return: {
            const MethodSig *m = ctx_.method;
            if (s.value) {
                // The value is typed first in any case, so errors within it show up even when the
                // method returns nothing.
                const Type t = expr(*s.value);
                if (m && !m->hasReturns) error(s.line, s.col, "method " + m->spelling + " returns no value");
                else if (m) assignable(*s.value, t, m->returns, "return");
            } else if (m && m->hasReturns) {
                error(s.line, s.col, "method " + m->spelling + " must return a value of type " + typeText(m->returns));
            }
            return false;
        }
        case StmtKind::Put:
            if (s.target) {
                const Type t = lvalue(*s.target);
                if (t.kind != TK::Error && !isCharacter(t.kind)) error(*s.target, "put into needs a string, not " + typeText(t));
            }
            for (const auto &it : s.items) {
                if (!it.expr) continue;
                const Type t = expr(*it.expr);
                // Names the three things put cannot write; scalars of every kind pass, null
                // included.
                if (t.kind == TK::Package || t.kind == TK::Void || info(*it.expr).array)
                    error(*it.expr, "put cannot write " + (info(*it.expr).array ? std::string("a whole array") : typeText(t)));
            }
            return true;
        }
        return true;
    }

    void loop(const std::vector<StmtPtr> &body) {
        // Raised around the body only, so the depth is back to its old value when the loop ends
        // and nested loops count correctly.
        ++ctx_.loops;
        block(body);
        --ctx_.loops;
    }

    bool select(const Stmt &s) {
        Type subj;
        if (s.subject) subj = expr(*s.subject);
        // As for an if: without an otherwise part it is possible that no when applies.
        bool reach = !s.elseBody;
        for (const auto &w : s.whens) {
            for (const auto &v : w.values) {
                if (!v) continue;
                if (s.subject) {
                    const Type t = expr(*v);
                    // Values are only tested against the subject; no conversion is recorded for
                    // either side.
                    if (!comparable(subj, t))
                        error(*v, "when value of type " + typeText(t) + " cannot be compared with " + typeText(subj));
                } else {
                    // Without a subject each when holds a condition of its own.
                    condition(*v);
                }
            }
            reach = sub(w.body) || reach;
        }
        if (s.elseBody) reach = sub(s.elseBody) || reach;
        return reach;
    }

    void assign(const Stmt &s) {
        if (!s.target || !s.value) return;
        // substr(s, 1, 3) = 'abc' writes into part of a string. It has to be caught here, because
        // lvalue refuses every call.
        if (s.target->kind == ExprKind::Call && !s.target->object && s.target->name == "substr") {
            substrTarget(*s.target);
            const Type v = expr(*s.value);
            const Type t = info(*s.target).type;
            if (t.kind != TK::Void) assignable(*s.value, v, t, "assignment");
            return;
        }
        const Type t = lvalue(*s.target);
        const Type v = expr(*s.value);
        if (s.assign != AssignOp::Set) {
            // The target must be a real number, not a date or text, while the value may be a date
            // or text, which arith takes as double.
            if (t.kind != TK::Error && !isNumeric(t.kind))
                error(*s.target, std::string(s.assign == AssignOp::Add ? "+=" : "-=") + " needs a numeric target, not " +
                                     typeText(t));
            else if (v.kind != TK::Error && v.kind != TK::Null && !numberLike(v.kind) && !isCharacter(v.kind))
                error(*s.value, "cannot add " + typeText(v) + " to a number");
            else if (t.kind != TK::Error && v.kind != TK::Error && v.kind != TK::Null) {
                // x += e is x = x + e: the sum is formed in the wider type,
                // then converted to the target's.
                const Type w = arith(*s.value, t, v, false);
                // For a double x, x += 1 marks the int 1 for conversion to double. No conversion
                // of the sum back to the target's type is recorded on the node.
                if (w.kind != TK::Error) convert(*s.value, w);
            }
            return;
        }
        // The target's error was reported already; the value has been typed by then, so its own
        // errors are not lost.
        if (t.kind == TK::Error) return;
        if (info(*s.value).array) {
            error(*s.value, "a whole array cannot be assigned");
            return;
        }
        assignable(*s.value, v, t, "assignment");
    }

    void substrTarget(const Expr &e) {
        info(e).builtin = findBuiltin("substr");
        setType(e, Type::of(TK::Void));
        if (e.kids.size() < 2 || e.kids.size() > 3 || !e.kids[0]) {
            error(e, "substr takes 2 or 3 arguments");
            // Leaves the call with the Error type, which assignable then accepts without another
            // message.
            kidsThenError(e);
            return;
        }
        const Type t = lvalue(*e.kids[0]);
        if (t.kind != TK::Error && !isCharacter(t.kind)) error(*e.kids[0], "substr target must be a string, not " + typeText(t));
        // The call takes the type of the whole string, so the assigned value is converted to that,
        // not to the length of the piece.
        setType(e, t);
        for (size_t i = 1; i < e.kids.size(); ++i)
            if (e.kids[i]) numberArg(*e.kids[i], "substr");
    }

    // Whether a value of type `from` may be stored in `to` (section 6 conversions).
    bool convertible(const Type &from, const Type &to) {
        // Null may go into anything, a package reference included. Error passes to keep one
        // mistake from causing a second message.
        if (from.kind == TK::Error || to.kind == TK::Error || from.kind == TK::Null) return true;
        // Any stands for text or number, which leaves out binary values and package references.
        if (to.kind == TK::Any) return isScalar(from.kind) && !isBinary(from.kind);
        if (from.kind == TK::Void || from.kind == TK::Any) return false;
        if (to.kind == TK::Package) return from.kind == TK::Package && samePackage(from.package, to.package);
        if (from.kind == TK::Package) return false;
        // Numbers, dates and text convert into one another in every direction.
        if (numberLike(to.kind) || isCharacter(to.kind)) return numberLike(from.kind) || isCharacter(from.kind);
        // This goes one way only: text may become binary, but the line above does not let binary
        // become text.
        if (isBinary(to.kind)) return isBinary(from.kind) || isCharacter(from.kind);
        return false;
    }

    // Checks the value and records its conversion together. what names the place in the message,
    // such as "return".
    void assignable(const Expr &e, const Type &from, const Type &to, const char *what) {
        if (!convertible(from, to)) {
            error(e, std::string("type mismatch in ") + what + ": " + typeText(from) + " cannot be assigned to " + typeText(to));
            return;
        }
        convert(e, to);
    }

    // Stricter than convertible: a number can be assigned to a string but not compared with one.
    bool comparable(const Type &a, const Type &b) {
        if (a.kind == TK::Error || b.kind == TK::Error || a.kind == TK::Null || b.kind == TK::Null) return true;
        if (numberLike(a.kind) && numberLike(b.kind)) return true;
        if (isCharacter(a.kind) && isCharacter(b.kind)) return true;
        if (isBinary(a.kind) && isBinary(b.kind)) return true;
        return a.kind == TK::Package && b.kind == TK::Package && samePackage(a.package, b.package);
    }

    // ---- expressions

    // An assignable place: a variable, an array element or this.name.
    Type lvalue(const Expr &e) {
        // Types the expression first and then asks whether it can be stored into. After its own
        // message it answers Error, so callers can add their kind checks without reporting twice.
        const Type t = expr(e);
        if (t.kind == TK::Error) return t;
        const ExprInfo &i = info(e);
        const bool place = (e.kind == ExprKind::Name || e.kind == ExprKind::Member || e.kind == ExprKind::Index) && !i.array;
        if (!place) {
            error(e, i.array ? "a whole array cannot be assigned" : "this cannot be assigned to");
            return Type::of(TK::Error);
        }
        return t;
    }

    // Sends each node to its check, which records the type on it and returns the same type.
    Type expr(const Expr &e) {
        switch (e.kind) {
        case ExprKind::IntLit: return setType(e, Type::of(e.big ? TK::BigInt : TK::Int));
        // A decimal must have at least one digit, hence the lower bound on the precision.
        case ExprKind::DecLit: return setType(e, Type::dec(std::max(e.precision, 1), e.scale));
        case ExprKind::DblLit:
        case ExprKind::Missing: return setType(e, Type::of(TK::Double));
        // The length counts elements of the u32string, that is code points and not bytes: 'abc' is
        // varchar(3) and '' is varchar(0).
        case ExprKind::StrLit: return setType(e, Type::str(TK::VarChar, int64_t(e.str.size())));
        case ExprKind::NStrLit: return setType(e, Type::str(TK::NVarChar, int64_t(e.str.size())));
        case ExprKind::BinLit: return setType(e, Type::str(TK::VarBinary, int64_t(e.bytes.size())));
        case ExprKind::DateLit: return setType(e, Type::of(TK::Date));
        case ExprKind::TimeLit: {
            Type t = Type::of(TK::Time);
            // The number of fraction digits in the literal becomes the precision:
            // time'12:30:00.25' gives 2.
            t.precision = e.scale;
            return setType(e, t);
        }
        case ExprKind::TimestampLit: {
            Type t = Type::of(TK::Timestamp);
            t.precision = e.scale;
            return setType(e, t);
        }
        case ExprKind::Null: return setType(e, Type::of(TK::Null));
        case ExprKind::Error: return setType(e, Type::of(TK::Error));
        case ExprKind::This:
            // member and call handle this before its dot themselves, so getting here means it
            // stands alone.
            error(e, "this names the current instance only before .name");
            return setType(e, Type::of(TK::Error));
        case ExprKind::Name: return name(e);
        case ExprKind::Member: return member(e);
        case ExprKind::Index: return index(e);
        case ExprKind::Call: return call(e);
        case ExprKind::New: return newExpr(e);
        case ExprKind::Unary: return unary(e);
        case ExprKind::Binary: return binary(e);
        case ExprKind::Cond: return cond(e);
        case ExprKind::In: return inExpr(e);
        case ExprKind::Like: return like(e);
        }
        return setType(e, Type::of(TK::Error));
    }

    // Every kid checked, for error recovery.
    Type kidsThenError(const Expr &e) {
        // Used when a node is already known to be wrong: its children are still typed, so their
        // own errors are reported.
        for (const auto &k : e.kids)
            if (k) expr(*k);
        return setType(e, Type::of(TK::Error));
    }

    Type name(const Expr &e) {
        const Symbol *s = lookup(e.name);
        if (!s) {
            // Once per name and method: each later use is the same mistake.
            if (undeclared_.insert(e.name).second) {
                std::vector<std::string> visible;
                // Collects every name in reach, inner and outer, as candidates for the hint.
                for (const auto &sc : scopes_)
                    for (const auto &n : sc.names) visible.push_back(n.second->spelling);
                error(e, "undeclared name " + e.spelling + didYouMean(e.name, visible));
            }
            return setType(e, Type::of(TK::Error));
        }
        ExprInfo &i = info(e);
        i.symbol = s;
        // An array keeps the type of its elements in type; this flag alone tells the whole array
        // from a single value.
        i.array = s->array != ArrayKind::None;
        i.type = s->type;
        return s->type;
    }

    bool thisAllowed(const Expr &e) {
        if (!ctx_.method) {
            error(e, "this is only allowed inside a method");
            return false;
        }
        return true;
    }

    Type member(const Expr &e) {
        const Expr *obj = e.kids.empty() ? nullptr : e.kids[0].get();
        if (obj && obj->kind == ExprKind::This) {
            // Gives the node a type before the test below can refuse it.
            setType(*obj, Type::of(TK::Error));
            if (!thisAllowed(*obj)) return setType(e, Type::of(TK::Error));
            setType(*obj, Type::pkg(r_.self->name));
            const Symbol *s = nullptr;
            // Looks straight into the unit's scope, so this.x reaches the package variable even
            // where a local x hides it.
            auto f = scopes_.front().names.find(e.name);
            if (f != scopes_.front().names.end()) s = f->second;
            if (!s) {
                error(e, "no package variable " + e.spelling);
                return setType(e, Type::of(TK::Error));
            }
            ExprInfo &i = info(e);
            i.symbol = s;
            i.array = s->array != ArrayKind::None;
            i.type = s->type;
            return s->type;
        }
        // Anything other than this is an error in the end; typing it first decides which message
        // fits, or that none is needed.
        const Type t = obj ? expr(*obj) : Type::of(TK::Error);
        if (t.kind != TK::Error)
            error(e, t.kind == TK::Package ? "only methods can be reached through a package reference"
                                           : "." + e.spelling + " needs a package reference, not " + typeText(t));
        return setType(e, Type::of(TK::Error));
    }

    Type index(const Expr &e) {
        if (e.kids.size() != 2 || !e.kids[0] || !e.kids[1]) return kidsThenError(e);
        // Both parts are typed before either is judged, so one pass reports mistakes in the array
        // and in the subscript.
        const Type a = expr(*e.kids[0]);
        const Type i = expr(*e.kids[1]);
        if (i.kind != TK::Error && i.kind != TK::Null && !numberLike(i.kind) && !isCharacter(i.kind))
            error(*e.kids[1], "a subscript must be a number, not " + typeText(i));
        else convert(*e.kids[1], Type::of(TK::BigInt));
        if (a.kind == TK::Error) return setType(e, a);
        if (!info(*e.kids[0]).array) {
            error(*e.kids[0], e.kids[0]->spelling + " is not an array");
            return setType(e, Type::of(TK::Error));
        }
        // The element points to the array's symbol but does not take over its array flag, so it
        // counts as a single value and lvalue accepts it. For the same reason a second subscript
        // on it is refused.
        info(e).symbol = info(*e.kids[0]).symbol;
        return setType(e, a);
    }

    Type unary(const Expr &e) {
        if (e.kids.empty() || !e.kids[0]) return kidsThenError(e);
        const Type t = expr(*e.kids[0]);
        if (t.kind == TK::Error) return setType(e, t);
        if (e.op == Op::Not) {
            if (!numberLike(t.kind) && t.kind != TK::Null) {
                error(e, "not needs a number, not " + typeText(t));
                return setType(e, Type::of(TK::Error));
            }
            // The result is an int whatever number the operand is, and the operand is not
            // converted.
            return setType(e, Type::of(TK::Int));
        }
        const Type r = arith(e, t, t, true);
        // For a smallint the result is int and the operand is marked for conversion to it; text
        // becomes double.
        if (r.kind != TK::Error) convert(*e.kids[0], r);
        return setType(e, r);
    }

    // The type of arithmetic on a and b (section 6 widening).
    Type arith(const Expr &at, const Type &a0, const Type &b0, bool unaryOp, Op op = Op::Add) {
        // Maps an operand to the type it counts with. Text and dates count as double, null is kept
        // for later, and packages, binary values and calls without a result are errors.
        auto operand = [&](const Type &t) -> Type {
            if (t.kind == TK::Null) return Type::of(TK::Null);
            if (isNumeric(t.kind)) return t;
            if (isTemporal(t.kind) || isCharacter(t.kind)) return Type::of(TK::Double);
            return Type::of(TK::Error);
        };
        Type a = operand(a0), b = operand(b0);
        if (a.kind == TK::Error || b.kind == TK::Error) {
            // Names the operand by its original type, since the mapped one is only Error by now.
            const Type &bad = a.kind == TK::Error ? a0 : b0;
            error(at, "arithmetic needs numbers, not " + typeText(bad));
            return Type::of(TK::Error);
        }
        // Null takes the type of the other side; with null on both sides the result is double.
        if (a.kind == TK::Null) a = b.kind == TK::Null ? Type::of(TK::Double) : b;
        if (b.kind == TK::Null) b = a;
        // A sign widens tinyint and smallint to int and leaves other kinds alone, so a real stays
        // a real here although adding two reals gives a double.
        if (unaryOp) return isInteger(a.kind) && a.kind != TK::BigInt ? Type::of(TK::Int) : a;
        if (op == Op::Pow) return Type::of(TK::Double);
        const int rank = std::max(rankOf(a.kind), rankOf(b.kind));
        if (op == Op::Div) {
            // A decimal quotient keeps at least 16 fraction digits: decimal(10,2) divided by an
            // int gives decimal(52,16). Without a decimal the quotient is a double, also for two
            // integers.
            if (rank == 3) return Type::dec(52, std::min(52, std::max({a.scale, b.scale, 16})));
            return Type::of(TK::Double);
        }
        if (rank == 1) return Type::of(TK::Int);
        if (rank == 2) return Type::of(TK::BigInt);
        if (rank == 4) return Type::of(TK::Double);
        // An integer next to a decimal counts as a decimal with scale 0 and 10 digits, or 19 for a
        // bigint.
        auto pOf = [](const Type &t) { return t.kind == TK::Decimal ? t.precision : digitsOf(t.kind); };
        auto sOf = [](const Type &t) { return t.kind == TK::Decimal ? t.scale : 0; };
        const int pa = pOf(a), pb = pOf(b), sa = sOf(a), sb = sOf(b);
        int p, s;
        if (op == Op::Mul) {
            // A product can have the digits of both factors: decimal(10,2) times decimal(5,3)
            // gives decimal(15,5).
            s = std::min(52, sa + sb);
            p = std::min(52, pa + pb);
        } else {
            // A sum needs the longer whole part, the longer fraction and one digit for the carry:
            // decimal(10,2) plus an int gives 10 + 2 + 1, so decimal(13,2).
            s = std::max(sa, sb);
            p = std::min(52, std::max(pa - sa, pb - sb) + s + 1);
        }
        // Keeps the precision from falling below the scale when the operands have fewer digits
        // than fraction places.
        return Type::dec(std::max(p, s), s);
    }

    Type binary(const Expr &e) {
        if (e.kids.size() != 2 || !e.kids[0] || !e.kids[1]) return kidsThenError(e);
        // Both sides are typed before any test, so errors on the right are found even if the left
        // has failed.
        const Type a = expr(*e.kids[0]);
        const Type b = expr(*e.kids[1]);
        for (const auto &k : e.kids)
            if (info(*k).array) {
                error(*k, "a whole array cannot be used in an expression");
                return setType(e, Type::of(TK::Error));
            }
        if (a.kind == TK::Error || b.kind == TK::Error) return setType(e, Type::of(TK::Error));
        switch (e.op) {
        case Op::Pow:
        case Op::Mul:
        case Op::Div:
        case Op::Add:
        case Op::Sub: {
            // For 7 / 2 the result type is double, so both ints are converted before dividing.
            const Type r = arith(e, a, b, false, e.op);
            if (r.kind != TK::Error) {
                // Operands meet in the result's type (a division of integers divides doubles).
                convert(*e.kids[0], r);
                convert(*e.kids[1], r);
            }
            return setType(e, r);
        }
        case Op::Concat: {
            auto textual = [](const Type &t) { return isScalar(t.kind); };
            if (!textual(a) || !textual(b)) {
                error(e, "|| needs text or numbers, not " + typeText(textual(a) ? b : a));
                return setType(e, Type::of(TK::Error));
            }
            // Binary joins only with binary or null, because there is no conversion from binary to
            // text.
            if (a.kind != TK::Null && b.kind != TK::Null && isBinary(a.kind) != isBinary(b.kind)) {
                error(e, "|| cannot join " + typeText(a) + " with " + typeText(b));
                return setType(e, Type::of(TK::Error));
            }
            const bool bin = isBinary(a.kind) || isBinary(b.kind);
            const bool nat = isNational(a.kind) || isNational(b.kind);
            // An int joined with varchar(5) needs 11 + 5, so varchar(16). The sum is capped at the
            // longest string allowed.
            const int64_t n = std::min(kMaxStringLength, textWidth(a) + textWidth(b));
            const Type r = Type::str(bin ? TK::VarBinary : nat ? TK::NVarChar : TK::VarChar, n);
            // Numbers and dates are turned into text of just their own width; strings and nulls
            // stay as they are. One national operand makes the result, and the converted numbers,
            // national.
            if (!bin) {
                for (const auto &k : e.kids)
                    if (!isCharacter(info(*k).type.kind) && info(*k).type.kind != TK::Null)
                        convert(*k, Type::str(nat ? TK::NVarChar : TK::VarChar, textWidth(info(*k).type)));
            }
            return setType(e, r);
        }
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge:
            if (!comparable(a, b)) {
                error(e, "cannot compare " + typeText(a) + " with " + typeText(b));
                return setType(e, Type::of(TK::Error));
            }
            // comparable lets two references of one package through, but they have no order.
            if (a.kind == TK::Package && e.op != Op::Eq && e.op != Op::Ne) {
                error(e, "package references compare only for equality");
                return setType(e, Type::of(TK::Error));
            }
            if (numberLike(a.kind) && numberLike(b.kind)) {
                // Both sides meet in one type: int against bigint compares as bigint, two dates as
                // doubles. Text and binary operands get no conversion.
                const Type w = arith(e, a, b, false);
                convert(*e.kids[0], w);
                convert(*e.kids[1], w);
            }
            return setType(e, Type::of(TK::Int));
        case Op::And:
        case Op::Or:
            for (const auto &k : e.kids) {
                const TK kk = info(*k).type.kind;
                if (!numberLike(kk) && kk != TK::Null) {
                    error(*k, "a condition must be a number, not " + typeText(info(*k).type));
                    return setType(e, Type::of(TK::Error));
                }
            }
            return setType(e, Type::of(TK::Int));
        default: break;
        }
        return setType(e, Type::of(TK::Error));
    }

    // The common type of two branches or list members, or Error.
    Type common(const Type &a, const Type &b) {
        // Null gives way to the other type, whatever it is, so a Void can come back from here;
        // cond tests for that itself.
        if (a.kind == TK::Null) return b;
        if (b.kind == TK::Null) return a;
        if (numberLike(a.kind) && numberLike(b.kind)) {
            // Two dates stay a date. Mixed kinds such as a date and a time go through arith and
            // become double.
            if (a.kind == b.kind && isTemporal(a.kind)) return a;
            // The empty node would only supply a position for an error, and number-like operands
            // cause none.
            return arith(Expr{}, a, b, false);
        }
        if (isCharacter(a.kind) && isCharacter(b.kind)) {
            const bool nat = isNational(a.kind) || isNational(b.kind);
            // Two fixed strings give a varying one, since the branches may differ in length:
            // char(3) and nchar(8) give nvarchar(8).
            return Type::str(nat ? TK::NVarChar : TK::VarChar, std::max(a.length, b.length));
        }
        if (isBinary(a.kind) && isBinary(b.kind)) return Type::str(TK::VarBinary, std::max(a.length, b.length));
        if (a.kind == TK::Package && b.kind == TK::Package && samePackage(a.package, b.package)) return a;
        return Type::of(TK::Error);
    }

    Type cond(const Expr &e) {
        if (e.kids.size() != 3 || !e.kids[0] || !e.kids[1] || !e.kids[2]) return kidsThenError(e);
        condition(*e.kids[0]);
        const Type a = expr(*e.kids[1]);
        const Type b = expr(*e.kids[2]);
        if (a.kind == TK::Error || b.kind == TK::Error) return setType(e, Type::of(TK::Error));
        Type c = common(a, b);
        if (c.kind == TK::Error || a.kind == TK::Void || b.kind == TK::Void) {
            error(e, "the branches of a conditional expression have no common type: " + typeText(a) + " and " + typeText(b));
            return setType(e, Type::of(TK::Error));
        }
        // With null in both branches there is no type to take, so double is used.
        if (c.kind == TK::Null) c = Type::of(TK::Double);
        convert(*e.kids[1], c);
        convert(*e.kids[2], c);
        return setType(e, c);
    }

    Type inExpr(const Expr &e) {
        if (e.kids.empty() || !e.kids[0]) return kidsThenError(e);
        const Type s = expr(*e.kids[0]);
        // Each list value is compared with the first operand alone, not with its neighbours, and
        // no conversion is recorded.
        for (size_t i = 1; i < e.kids.size(); ++i) {
            if (!e.kids[i]) continue;
            const Type t = expr(*e.kids[i]);
            if (!comparable(s, t)) error(*e.kids[i], "in list value of type " + typeText(t) + " cannot be compared with " + typeText(s));
        }
        return setType(e, Type::of(TK::Int));
    }

    Type like(const Expr &e) {
        // The same rule holds for the text, the pattern and the escape: text or null.
        for (const auto &k : e.kids) {
            if (!k) continue;
            const Type t = expr(*k);
            if (t.kind != TK::Error && t.kind != TK::Null && !isCharacter(t.kind))
                error(*k, "like needs text, not " + typeText(t));
        }
        return setType(e, Type::of(TK::Int));
    }

    // ---- calls

    struct Arg {
        const Expr *e;
        Type t;
        bool array;
        // Number of elements of a fixed array, -1 for a [*] parameter passed on, 0 when the
        // argument is no array.
        int64_t dim;
        // True for something that can be written to, which an in_out parameter demands.
        bool place;
    };

    // Types every argument once, before an overload is chosen; resolve can then try many
    // candidates without checking the expressions again.
    std::vector<Arg> args(const std::vector<ExprPtr> &kids) {
        std::vector<Arg> out;
        for (const auto &k : kids) {
            if (!k) continue;
            const Type t = expr(*k);
            const ExprInfo &i = info(*k);
            int64_t dim = 0;
            if (i.array && i.symbol) dim = i.symbol->array == ArrayKind::Fixed ? i.symbol->dim : -1;
            const bool place = (k->kind == ExprKind::Name || k->kind == ExprKind::Member || k->kind == ExprKind::Index) &&
                               t.kind != TK::Error;
            out.push_back({k.get(), t, i.array, dim, place});
        }
        return out;
    }

    // 0: no, 1: by conversion, 2: exactly.
    int fits(const Arg &a, const ParamSig &p) {
        // An argument that already failed fits anywhere, but never exactly, so it does not add a
        // complaint about the call's types.
        if (a.t.kind == TK::Error) return 1;
        if ((p.array != ArrayKind::None) != a.array) return 0;
        if (p.array != ArrayKind::None) {
            // Array elements are not converted, so the kinds must be equal. A fixed parameter also
            // needs the same size, which an argument with dim -1 cannot have; a [*] parameter
            // takes every size.
            if (a.t.kind != p.type.kind) return 0;
            if (p.array == ArrayKind::Fixed && a.dim != p.dim) return 0;
            return 2;
        }
        if (p.inOut) {
            if (!a.place) return 0;
            if (p.type.kind == TK::Any) return isScalar(a.t.kind) && !isBinary(a.t.kind) && a.t.kind != TK::Null ? 2 : 0;
            // An in_out argument is written back, so its kind must match without conversion.
            // Lengths are not compared: a varchar(10) fits an in_out varchar(20).
            if (a.t.kind != p.type.kind) return 0;
            if (a.t.kind == TK::Package && !samePackage(a.t.package, p.type.package)) return 0;
            return 2;
        }
        // Any text or number counts as an exact match for Any, not as a conversion.
        if (p.type.kind == TK::Any) return convertible(a.t, p.type) ? 2 : 0;
        // A package of another name but the same native kind is not exact; it falls through to
        // convertible and counts as 1.
        if (a.t.kind == p.type.kind && (a.t.kind != TK::Package || a.t.package == p.type.package)) return 2;
        return convertible(a.t, p.type) ? 1 : 0;
    }

    // Shows a signature for messages, for example find(varchar(20), in_out int[*]).
    static std::string sigText(const MethodSig &m) {
        std::string s = m.spelling + "(";
        for (size_t i = 0; i < m.params.size(); ++i) {
            const ParamSig &p = m.params[i];
            if (i) s += ", ";
            if (p.inOut) s += "in_out ";
            s += typeText(p.type);
            if (p.array == ArrayKind::Star) s += "[*]";
            else if (p.array == ArrayKind::Fixed) s += "[" + std::to_string(p.dim) + "]";
        }
        return s + ")";
    }

    static std::string candidates(const std::vector<const MethodSig *> &c) {
        std::string s;
        for (const auto *m : c) s += (s.empty() ? "" : ", ") + sigText(*m);
        return s;
    }

    // Picks one method of `cands` for the arguments: exact match first, else
    // the unique one reachable by conversions. Reports and answers null on failure.
    const MethodSig *resolve(const Expr &at, const std::string &what, const std::vector<const MethodSig *> &cands,
                             const std::vector<Arg> &as) {
        std::vector<const MethodSig *> exact, conv;
        bool countFits = false;
        for (const auto *m : cands) {
            if (m->params.size() != as.size()) continue;
            countFits = true;
            // A candidate is as good as its worst argument, and one that does not fit rules it
            // out. A method without parameters stays at 2, an exact match for an empty call.
            int worst = 2;
            for (size_t i = 0; i < as.size() && worst; ++i) worst = std::min(worst, fits(as[i], m->params[i]));
            if (worst == 2) exact.push_back(m);
            else if (worst == 1) conv.push_back(m);
        }
        const MethodSig *pick = nullptr;
        // Conversions are not ranked: f(bigint) and f(double), called with an int, are both merely
        // convertible, and the call is ambiguous.
        if (exact.size() == 1) pick = exact[0];
        else if (exact.size() > 1) {
            error(at, "ambiguous call of " + what + ": candidates " + candidates(exact));
            return nullptr;
        } else if (conv.size() == 1) pick = conv[0];
        else if (conv.size() > 1) {
            error(at, "ambiguous call of " + what + ": candidates " + candidates(conv));
            return nullptr;
        } else {
            // The count is blamed only when there is one candidate, for then the expected number
            // is clear; otherwise all signatures are listed.
            if (!countFits && cands.size() == 1)
                error(at, "wrong number of arguments to " + what + ": expected " + std::to_string(cands[0]->params.size()) +
                              ", found " + std::to_string(as.size()));
            else error(at, "no matching overload of " + what + ": candidates " + candidates(cands));
            return nullptr;
        }
        // Conversions are recorded once the choice is made, so rejected candidates leave no trace.
        // Arrays and in_out arguments are passed as they are.
        for (size_t i = 0; i < as.size(); ++i)
            if (pick->params[i].array == ArrayKind::None && !pick->params[i].inOut) convert(*as[i].e, pick->params[i].type);
        return pick;
    }

    // A null method means that resolve has reported the failure, so the call gets the Error type
    // without a further message.
    Type callResult(const Expr &e, const MethodSig *m, const PackageInterface *pk) {
        ExprInfo &i = info(e);
        i.method = m;
        i.package = pk;
        if (!m) return setType(e, Type::of(TK::Error));
        return setType(e, m->hasReturns ? m->returns : Type::of(TK::Void));
    }

    Type call(const Expr &e) {
        if (e.object) {
            if (e.object->kind == ExprKind::This) {
                setType(*e.object, Type::of(TK::Error));
                if (!thisAllowed(*e.object)) return kidsThenError(e);
                setType(*e.object, Type::pkg(r_.self->name));
                return ownCall(e, true);
            }
            const Type t = expr(*e.object);
            // Arguments are typed before the object is judged, so their errors are reported even
            // when the object is wrong.
            const auto as = args(e.kids);
            if (t.kind == TK::Error) return setType(e, t);
            if (t.kind != TK::Package || info(*e.object).array) {
                error(*e.object, "method call through " + std::string(info(*e.object).array ? "an array" : typeText(t)) +
                                     ", which is not a package reference");
                return setType(e, Type::of(TK::Error));
            }
            PackagePtr pk = findPackage(t.package);
            if (!pk) return setType(e, Type::of(TK::Error)); // reported at its declaration
            std::vector<const MethodSig *> cands;
            // Through a reference to the package being checked its private methods can be called
            // as well.
            const bool own = pk == r_.self;
            // Constructors, init and term cannot be called through a reference. The names gathered
            // for the hint and methodList apply the same filter, so no message offers a method
            // that would be refused.
            for (const auto *m : pk->named(e.name))
                if (!m->isCtor && !m->isInit && !m->isTerm && (own || !m->isPrivate)) cands.push_back(m);
            if (cands.empty()) {
                std::vector<std::string> names;
                for (const auto &m : pk->methods)
                    if (!m.isCtor && !m.isInit && !m.isTerm && (own || !m.isPrivate)) names.push_back(m.spelling);
                // The hint first, then the whole list: "...; did you mean 'get'? (its methods: ...)".
                const std::string hint = didYouMean(e.name, names);
                const std::string list = methodList(*pk, own);
                error(e, "package " + pk->name + " has no method " + e.spelling +
                             (hint.empty() ? list : hint + " (" + list.substr(2) + ")"));
                return setType(e, Type::of(TK::Error));
            }
            return callResult(e, resolve(e, e.spelling, cands, as), pk.get());
        }
        return ownCall(e, false);
    }

    Type ownCall(const Expr &e, bool viaThis) {
        const auto cands = self().named(e.name);
        // The unit's methods come first, then the built-ins, then a variable of that name for a
        // clearer message. With this the last two are skipped, since it asks for a method.
        if (cands.empty()) {
            if (!viaThis) {
                if (const Builtin *b = findBuiltin(e.name)) return builtin(e, *b);
                if (lookup(e.name)) {
                    error(e, e.spelling + " is a variable, not a method");
                    return kidsThenError(e);
                }
            }
            std::vector<std::string> known;
            for (const auto &m : self().methods)
                if (!m.isCtor) known.push_back(m.spelling);
            for (const auto &b : kBuiltins) known.push_back(b.name);
            error(e, "undeclared method " + e.spelling + didYouMean(e.name, known));
            return kidsThenError(e);
        }
        // A method of the program hides a built-in function of its name.
        if (!visible_.count(e.name))
            error(e, "method " + e.spelling + " is called before its definition; name it in a forward statement");
        // A call that comes too early is still resolved, so its type is known and the surrounding
        // expression is checked normally.
        const auto as = args(e.kids);
        return callResult(e, resolve(e, e.spelling, cands, as), r_.self.get());
    }

    // Serves both new and declarations with arguments. Null means a failure that was reported, an
    // unknown package left to the caller to report, or a package without a constructor called
    // without arguments.
    const MethodSig *resolveCtor(const std::string &pkgName, const std::vector<ExprPtr> &kids, int line, int col) {
        PackagePtr pk = findPackage(pkgName);
        const auto as = args(kids);
        if (!pk) return nullptr;
        std::vector<const MethodSig *> cands;
        for (const auto *m : pk->named(pk->name))
            if (m->isCtor) cands.push_back(m);
        // Carries only the position for messages; it is not a node of the tree and must not be
        // passed to info.
        Expr at;
        at.line = line;
        at.col = col;
        if (cands.empty()) {
            if (!as.empty()) error(line, col, "package " + pk->name + " has no constructor taking arguments");
            return nullptr;
        }
        return resolve(at, pk->name, cands, as);
    }

    Type newExpr(const Expr &e) {
        PackagePtr pk = findPackage(e.name);
        if (!pk) {
            error(e, "unknown package " + e.spelling + packageHint(e.name));
            return kidsThenError(e);
        }
        ExprInfo &i = info(e);
        i.package = pk.get();
        const MethodSig *c = resolveCtor(e.name, e.kids, e.line, e.col);
        info(e).method = c;
        // The expression keeps the package's type even when no constructor matched, so its uses
        // are still checked against the right methods.
        return setType(e, Type::pkg(pk->name));
    }

    void numberArg(const Expr &k, const std::string &fn) {
        const Type t = expr(k);
        if (t.kind == TK::Error || t.kind == TK::Null) return;
        if (info(k).array || (!numberLike(t.kind) && !isCharacter(t.kind))) {
            error(k, fn + " needs a number, not " + (info(k).array ? std::string("a whole array") : typeText(t)));
            return;
        }
        // Text is converted to double, while a number or date keeps its own type and no conversion
        // is recorded.
        convert(k, numberLike(t.kind) ? t : Type::of(TK::Double));
    }

    Type builtin(const Expr &e, const Builtin &b) {
        info(e).builtin = &b;
        const int n = int(e.kids.size());
        if (n < b.minArgs || (b.maxArgs >= 0 && n > b.maxArgs)) {
            // Builds "at least 1", "2" or "2 to 3" from the limits in the table.
            std::string want = b.maxArgs < 0 ? "at least " + std::to_string(b.minArgs)
                               : b.minArgs == b.maxArgs ? std::to_string(b.minArgs)
                                                        : std::to_string(b.minArgs) + " to " + std::to_string(b.maxArgs);
            error(e, std::string("wrong number of arguments to ") + b.name + ": expected " + want + ", found " +
                         std::to_string(n));
            return kidsThenError(e);
        }
        // dim(v): the number of elements of an array, the only way a [*]
        // parameter tells its size.
        if (b.id == B_dim) {
            // Has to come before the loop over the arguments, which refuses whole arrays.
            const Expr *k = e.kids[0].get();
            if (!k) return kidsThenError(e);
            const Type t = expr(*k);
            if (t.kind == TK::Error) return setType(e, t);
            if (k->kind != ExprKind::Name || !info(*k).array) {
                error(*k, "dim needs the name of an array");
                return setType(e, Type::of(TK::Error));
            }
            return setType(e, Type::of(TK::Int));
        }
        std::vector<Type> ts;
        for (const auto &k : e.kids) {
            if (!k) return kidsThenError(e);
            const Type t = expr(*k);
            if (t.kind != TK::Error && (info(*k).array || !isScalar(t.kind))) {
                error(*k, std::string(b.name) + " cannot take " + (info(*k).array ? std::string("a whole array") : typeText(t)));
                return setType(e, Type::of(TK::Error));
            }
            if (t.kind == TK::Error) return setType(e, t);
            ts.push_back(t);
        }
        // Type of a function that returns its first argument changed: a varying string of the same
        // length, national if the argument was. A number counts as its text, so upcase of an int
        // gives varchar(11). It reads ts[0], so it suits only functions with at least one
        // argument.
        auto str0 = [&]() -> Type {
            const Type &t = ts[0];
            if (isCharacter(t.kind)) return Type::str(isNational(t.kind) ? TK::NVarChar : TK::VarChar, t.length);
            return Type::str(TK::VarChar, textWidth(t));
        };
        // Widens across the arguments from left to right. The first one goes through as a signed
        // operand, so a lone smallint gives int. Decimals gain a digit at each step: three of
        // decimal(5,2) give decimal(7,2).
        auto widened = [&](size_t from) {
            Type r = Type::of(TK::Null);
            for (size_t i = from; i < ts.size(); ++i) r = i == from ? arith(e, ts[i], ts[i], true) : arith(e, r, ts[i], false);
            return r.kind == TK::Null ? Type::of(TK::Double) : r;
        };
        auto cats = [&](size_t from) {
            int64_t len = 0;
            bool nat = false;
            for (size_t i = from; i < ts.size(); ++i) {
                // catx allows one separator per piece: a varchar(2) separator with two varchar(10)
                // pieces gives 2 * (10 + 2), so varchar(24).
                len += textWidth(ts[i]) + (b.id == B_catx ? textWidth(ts[0]) : 0);
                nat = nat || isNational(ts[i].kind);
            }
            return Type::str(nat ? TK::NVarChar : TK::VarChar, std::min(len, kMaxStringLength));
        };
        const Type I = Type::of(TK::Int), D = Type::of(TK::Double);
        Type r;
        switch (b.id) {
        case B_length:
        case B_lengthc:
        case B_index:
        case B_missing:
        case B_null:
        case B_sign:
        case B_year:
        case B_month:
        case B_day:
        case B_weekday:
        case B_qtr:
        case B_hour:
        case B_minute:
        case B_intck:
        case B_sqlexec: r = I; break;
        case B_second:
        case B_gmtoffset:
        case B_sqrt:
        case B_exp:
        case B_log: r = D; break;
        case B_trim:
        case B_strip:
        case B_left:
        case B_right:
        case B_upcase:
        case B_lowcase:
        case B_reverse:
        case B_translate: r = str0(); break;
        case B_substr: {
            // A constant length bounds the piece: its temporary need not be
            // declared as long as the text it comes from.
            r = str0();
            const Expr *n = e.kids.size() == 3 ? e.kids[2].get() : nullptr;
            // substr(s, 1, 5) on a varchar(200) gives varchar(5). The start is not taken into
            // account, and a length that is no positive literal leaves the type of the text as it
            // is.
            if (n && n->kind == ExprKind::IntLit && n->ival > 0) r.length = std::min(r.length, n->ival);
            break;
        }
        case B_repeat: {
            r = str0();
            // The count is not evaluated here, so the longest string is assumed.
            r.length = kMaxStringLength;
            break;
        }
        case B_cat:
        case B_catt:
        case B_cats: r = cats(0); break;
        case B_catx: r = cats(1); break;
        case B_abs:
        case B_mod:
        case B_min:
        case B_max:
        case B_sum:
            r = widened(0);
            // A real takes part in arithmetic as a double, also alone.
            if (r.kind == TK::Real) r = D;
            break;
        case B_ceil:
        case B_floor:
        case B_int: {
            r = widened(0);
            // The fraction goes but the precision stays: decimal(10,2) becomes decimal(10,0),
            // which leaves room when rounding up adds a digit.
            if (r.kind == TK::Decimal) r = Type::dec(r.precision, 0);
            break;
        }
        case B_round: {
            // round(x) is whole as int, floor and ceil are; round(x, unit) has the type of x + unit.
            r = widened(0);
            if (r.kind == TK::Decimal && ts.size() == 1) r = Type::dec(r.precision, 0);
            break;
        }
        case B_coalesce: {
            r = Type::of(TK::Null);
            for (const auto &t : ts) {
                // Starting from Null makes the first argument's type the starting point, and later
                // nulls do not change it.
                r = common(r, t);
                if (r.kind == TK::Error) {
                    error(e, "the arguments of coalesce have no common type");
                    return setType(e, r);
                }
            }
            if (r.kind == TK::Null) r = D;
            // Small integers widen to int and a real to double as in
            // arithmetic, one argument or many.
            if (r.kind == TK::TinyInt || r.kind == TK::SmallInt) r = Type::of(TK::Int);
            if (r.kind == TK::Real) r = D;
            break;
        }
        case B_today:
        case B_mdy:
        case B_datepart: r = Type::of(TK::Date); break;
        case B_datetime:
        case B_gmtdatetime:
        case B_dhms: r = Type::of(TK::Timestamp); break;
        case B_timepart:
        case B_hms: r = Type::of(TK::Time); break;
        // The result follows the second argument, so stepping a date gives a date and stepping a
        // timestamp a timestamp; anything that is not temporal gives double.
        case B_intnx: r = isTemporal(ts[1].kind) ? ts[1] : D; break;
        case B_sqlstate: r = Type::str(TK::VarChar, 5); break;
        case B_sqlrowcount: r = Type::of(TK::BigInt); break;
        default: r = D; break;
        }
        return setType(e, r);
    }

    // ---- entry points

    void listEntries() {
        for (const auto &m : self().methods) {
            // An entry point is a public method that returns nothing and is not a constructor,
            // init or term.
            if (m.isPrivate || m.isCtor || m.isInit || m.isTerm || m.hasReturns) continue;
            EntryPoint ep;
            ep.method = &m;
            ep.name = m.spelling;
            bool callable = true;
            for (size_t i = 0; i < m.params.size(); ++i) {
                const ParamSig &p = m.params[i];
                // A date or time parameter is reported as an error at its type, whereas a decimal,
                // binary or package parameter below just leaves the method out without a message.
                if (isTemporal(p.type.kind)) {
                    const Param &src = m.decl->params[i];
                    error(src.type.line, src.type.col,
                          "entry point " + m.spelling + " cannot take a " + typeText(p.type) + " parameter (" +
                              src.var.spelling + ")");
                    callable = false;
                    // Goes on with the other parameters, so each temporal one is reported.
                    continue;
                }
                const int code = argTypeCode(p.type);
                if (!code) {
                    callable = false;
                    continue;
                }
                EntryParam e;
                e.name = m.decl ? m.decl->params[i].var.spelling : p.name;
                e.argType = code;
                e.sqlType = sqlTypeCode(p.type.kind);
                e.inOut = p.inOut;
                e.array = p.array;
                // 0 stands both for a single value and for a [*] array; the array field tells
                // which.
                e.arraySize = p.array == ArrayKind::Fixed ? p.dim : 0;
                e.length = isCharacter(p.type.kind) ? p.type.length : 0;
                e.encoding = p.type.encoding;
                ep.params.push_back(std::move(e));
            }
            // Added only when every parameter had a code, so a listed entry has as many parameters
            // as its method.
            if (callable) r_.entries.push_back(std::move(ep));
        }
    }
};

} // namespace

// Makes the copy that other modules can be checked against. The links to the syntax tree are
// cleared in it, since the interface may outlive the module it came from; the original keeps its
// own.
PackagePtr exportInterface(const CheckResult &r) {
    if (!r.self) return nullptr;
    auto p = std::make_shared<PackageInterface>(*r.self);
    for (auto &m : p->methods) m.decl = nullptr;
    return p;
}

// exprs is sized from the parse's node count before the walk starts looking nodes up. The result
// points into the module's tree, for instance from its signatures and declarations, so the module
// must live as long as it does.
CheckResult check(const Module &m, const FindPackage &find, const ListPackages &list) {
    CheckResult r;
    r.exprs.size(m.exprCount);
    Checker(m, find, list, r).run();
    return r;
}

} // namespace vx4
