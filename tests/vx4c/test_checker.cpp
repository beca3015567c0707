// The VX4 checker on valid programs of every section (with the types, symbols
// and overloads it resolves), on bad programs (message, line and column), and
// on the host entry points it lists with their argument-table types.
#include "checker.h"
#include "parser.h"

#include <gtest/gtest.h>

#include "vx4c_test.h"

#include <map>
#include <string>

using namespace vx4;
using vx4test::diagText;

namespace {

// A parsed and checked module; the tree stays alive with the side tables.
struct Checked {
    // The side tables in `checked` are looked up by the address of a tree node, as info(expr),
    // locals.at(&m) and ctorOf.count(&gd) show. The two members therefore have to come from the
    // same parse: results taken with a tree parsed a second time from the same text would not
    // match.
    ParseResult parsed;
    CheckResult checked;
};

// Parses and checks one source. A program meant to fail in the checker must still parse, because a
// syntax error already fails the test here. The default finder is empty, so a source that names a
// package kept in the repository has to be run with repo().finder().
Checked run(std::u32string_view src, const FindPackage &find = {}) {
    Checked c;
    // The parse result goes into its final member before the check, so the checker sees the tree
    // that the caller gets back, not a copy of it.
    c.parsed = parseModule(src);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which GoogleTest allows
    // only in functions returning void. After a parse error the check below still runs, on
    // whatever tree the parser produced.
    EXPECT_TRUE(c.parsed.ok()) << toUtf8(src) << "\n" << diagText(c.parsed.diagnostics);
    c.checked = check(c.parsed.module, find);
    return c;
}

// A repository of other packages: each source checked on its own, its interface served by name.
struct Repo {
    std::map<std::string, PackagePtr> pkgs;
    // Growing this vector can move the earlier elements, so add() reaches the newest one through
    // back() each time and holds no reference across a push.
    std::vector<Checked> keep;
    // Checks one source and files its interface under the name the checker found. The source is
    // run with no finder, so a package added here should not name another package of the
    // repository, whatever the order of the add() calls.
    void add(std::u32string_view src) {
        keep.push_back(run(src));
        EXPECT_TRUE(keep.back().checked.ok()) << diagText(keep.back().checked.diagnostics);
        // What the compiler keeps in its cache: the interface without the tree.
        PackagePtr p = exportInterface(keep.back().checked);
        // With `decl` null in every exported method, a program that uses the package can be
        // checked from signatures alone, as it would be when the interface comes from a cache and
        // no tree exists.
        for (const auto &m : p->methods) EXPECT_EQ(m.decl, nullptr);
        // The key is the name the checker recorded, so callers need not repeat it. Adding a second
        // source with the same name replaces the first interface.
        pkgs[keep.back().checked.packageName] = p;
    }
    // The returned function captures `this`, so it must not outlive the Repo. The one instance
    // made by repo() is never destroyed, which keeps this true for every test.
    FindPackage finder() const {
        return [this](const std::string &n) -> PackagePtr {
            auto it = pkgs.find(n);
            // A null result means that there is no such package. The bad programs naming `nowhere`
            // or `p` depend on it for their "unknown package" message. The lookup uses find(), as
            // operator[] would insert an empty entry and could not be used on a const map.
            return it == pkgs.end() ? nullptr : it->second;
        };
    }
};

// The shared repository, built on the first call and then reused by the tests that need other
// packages. It is allocated and deliberately kept until the process ends, so finders that point
// into it stay valid and no destructor runs at exit.
const Repo &repo() {
    static Repo *r = [] {
        auto *x = new Repo;
        // The signatures here are part of what other tests expect. The single constructor with one
        // parameter makes geometry('a', 2) a wrong argument count, `scaled` needs a variable to
        // write to, and the private `secret` must be reported to other programs as a method that
        // does not exist. Changing one means changing kValid and kBad too.
        x->add(UR"(package geometry;
  declare double scale;
  method geometry(double s); scale = s; end;
  method area(double w, double h) returns double; return w * h * scale; end;
  method scaled(in_out double v); v = v * scale; end;
  private method secret(); end;
endpackage;)");
        // The package declares no methods of its own. That mh.put('k', 1) checks, and that `mh`
        // can be handed to a hiter constructor, shows that extension='hash' brings in the
        // behaviour of the native package under another name.
        x->add(U"package myhash / extension='hash'; endpackage;");
        return x;
    }();
    return *r;
}

// Programs that must check without an error.
const std::u32string_view kValid[] = {
    // Section 2: the example program.
    UR"(vx4_options ansimode;
package geometry2 / overwrite=yes;
   declare double scale;
   method init();
      scale = 1;
   end;
   method area(double w, double h, in_out double a);
      a = w * h * scale;
   end;
endpackage;)",
    // Section 3 and 4: every type, arrays, package references, locals in blocks.
    UR"(data _null_;
  declare tinyint a; declare smallint b; dcl int c; declare bigint e; declare real f; declare double h;
  declare decimal(10,2) j; declare char(8) m; declare varchar(40) cei 'utf-8' p; declare nchar(4) r;
  declare nvarchar(20) t; declare binary(4) u; declare varbinary(10) v; declare date w; declare time x;
  declare timestamp z; declare double arr[10]; declare package geometry g(2), g2;
  method m();
    declare int i;
    a = 1; b = a; c = b; e = c; f = e; h = f; j = h; h = j; m = h; h = m; p = m; t = p; r = 'ab';
    u = X'00'; v = u; v = 'text'; w = today(); x = hms(1, 2, 3); z = datetime(); h = w + 1;
    arr[1] = 2; arr[c] = arr[1] + 1; g2 = g; g2 = _new_ geometry(3); g2 = null;
    do; declare varchar(3) i; i = 'x'; end;
    i = 1;
    if g2 = null then g2 = g;
  end;
enddata;)",
    // Section 5: constructors, init/term, forward, overloads, private, this, recursion.
    UR"(package counter;
  declare bigint total;
  forward helper;
  method counter(bigint start); total = start; helper(1); end;
  method counter(); total = 0; end;
  method init(); end;
  method term(); end;
  private method helper(int n) returns int; declare bigint total; total = n; this.total = this.total + total; return n; end;
  method helper(varchar(10) s) returns int; return length(s); end;
  method fact(int n) returns bigint; if n <= 1 then return 1; else return n * fact(n - 1); end;
  method add(in_out double v[*], double w[3], int n);
    declare int i;
    do i = 1 to n; v[i] += w[1]; end;
    this.helper('x');
  end;
endpackage;)",
    // Section 6: statements of every kind.
    UR"(data _null_;
  declare varchar(20) s; declare double x, v[5]; declare int i; declare package geometry r;
  method m(in_out varchar(20) out);
    x = 1; x += 2; x -= v[2]; v[i + 1] = x; x += s;
    substr(s, 2) = 'ab'; substr(s, 1, 3) = out;
    if x > 1 then x = 2; elif x < 0 then x = 4; else x = 5;
    do i = 1 to 10 by 2; continue; end;
    do while (x < 10); x = x + 1; if x = 5 then leave; end;
    do until (x >= 20); x = x + 1; end;
    select (i); when (1, 2) x = 1; when (3) do; x = 2; end; otherwise x = 0; end;
    select (s); when ('a', 'b') x = 1; end;
    select; when (x > 1) x = 1; when (x < 0 and s = 'x') ; end;
    put 'x is' x x= v[1] s= (x = 1);
    put into s: 'total' x;
    put into out: s;
    r = _new_ geometry(1); x = r.area(2, 3); r.scaled(x); r = null;
    commit; rollback; stop;
  end;
enddata;)",
    // Section 6 and 7: every operator; text in arithmetic; dates as numbers.
    UR"(data _null_;
  declare double x, y; declare varchar(10) s; declare decimal(10,2) d; declare nvarchar(5) n; declare date dt;
  method m();
    x = 1 + 2 * 3 - 4 / 5 ** 2; x = -x + +y - not x; x = x = y or x ne y and not (x < y);
    s = s || 'a' || 1; n = s || N'b'; x = s + 1; x = dt - 1;
    x = x in (1, 2, 3) or s like 'a%' or s like 'a!%' escape '!' or s not in ('a', 'b');
    x = if x > 1 then 2 else if x < 0 then 3.5 else 4; s = if x then 'a' else 'bcd';
    x = .; x = .A; x = null; d = 12.50n + d; x = missing(x) + null(s); x = 'ab' = 'ab  ';
  end;
enddata;)",
    // Section 8: built-in functions with their argument counts.
    UR"(data _null_;
  declare double x; declare varchar(30) s; declare int i; declare date d; declare timestamp ts;
  method m();
    i = length(s) + lengthc(s) + index(s, 'a'); s = trim(s) || strip(s) || left(s) || right(s);
    s = upcase(s) || lowcase(s) || reverse(s) || substr(s, 1) || substr(s, 1, 2);
    s = repeat('a', 3); s = translate(s, 'a', 'b'); s = cat(s, 1, 'x'); s = catt(s); s = cats(s, s); s = catx(',', s, 1);
    x = abs(x) + ceil(x) + floor(x) + round(x) + round(x, 0.1) + int(x) + mod(x, 2) + sign(x) + sqrt(x) + exp(x) + log(x);
    x = min(1, 2, x) + max(x) + sum(x, 1, 2) + coalesce(x, 0) + missing(x) + null(x);
    d = today(); ts = datetime(); ts = gmtdatetime(); x = gmtoffset(); d = mdy(2, 29, 2024);
    i = year(d) + month(d) + day(d) + weekday(d) + qtr(d) + hour(ts) + minute(ts); x = second(ts);
    d = datepart(ts); x = timepart(ts); ts = dhms(d, 1, 2, 3); x = hms(1, 2, 3);
    d = intnx('month', d, 1); i = intck('day', d, d);
    i = sqlexec('delete from t'); s = sqlstate(); x = sqlrowcount();
  end;
enddata;)",
    // Section 9: native packages, and one renamed through extension= in the repository.
    UR"(package uses;
  declare package hash h; declare package hiter it(h); declare package logger lg('App.Name');
  declare package http c; declare package myhash mh;
  method go(in_out int rc, in_out varchar(100) body);
    declare varchar(10) k; declare double v; declare package hiter it2(mh);
    h.put('a', 1); h.put(2, 'b'); rc = h.get('a', v); rc = h.contains(k); rc = h.remove(1); v = h.count(); h.clear();
    rc = it.first(k, v); rc = it.next(k, v); rc = it.last(k, v); rc = it.prev(k, v);
    lg.log(3, 'hello'); rc = lg.isEnabled(2);
    c = _new_ http(); c.createPost('http://x'); c.addHeader('a', 'b'); c.setContentType('text/plain');
    c.setTimeout(5); rc = c.execute('{}'); body = c.responseBody();
    mh = _new_ myhash(); mh.put('k', 1);
  end;
endpackage;)",
    // A package may hold references to itself and reach its own private methods through them.
    UR"(package node;
  declare package node next;
  private method hidden() returns int; return 1; end;
  method walk(in_out int n); if next ^= null then n = next.hidden(); end;
endpackage;)",
};

// The finder is passed for all sources because several of them use geometry or myhash. The
// expectation is not fatal, so one rejected program does not hide the result of those after it;
// the failure text carries the whole source, since the table has no row names.
TEST(Vx4Checker, ValidProgramsOfEverySectionCheckCleanly) {
    for (std::u32string_view src : kValid) {
        Checked c = run(src, repo().finder());
        EXPECT_TRUE(c.checked.ok()) << toUtf8(src) << "\n" << diagText(c.checked.diagnostics);
    }
}

// The type of `expr` assigned in a method that declares a few variables.
std::string typeOf(std::u32string_view expr) {
    // Wraps the expression in `x = ...` with x a double, checks the program and returns the
    // expression's own type. The conversion to double is kept apart in ExprInfo, so it does not
    // show here: N'Grüße' still gives nvarchar(5). An expression that cannot be assigned to a
    // double cannot be tested this way.
    std::u32string src = UR"(data _null_;
  declare int i; declare bigint b; declare double x; declare real r; declare decimal(10,2) d; declare tinyint t;
  declare char(4) c; declare varchar(10) s; declare nvarchar(3) n; declare date dt; declare double v[3];
  method m(); x = )";
    // The text so far ends just after `x = `, so the expression lands as the right side of the
    // only statement. It must be a single expression without a semicolon.
    src += expr;
    src += U"; end; enddata;";
    Checked c = run(src);
    EXPECT_TRUE(c.checked.ok()) << toUtf8(expr) << "\n" << diagText(c.checked.diagnostics);
    // The method is the last item of the unit and the assignment is its first statement. A
    // declaration added after the method, or a local one inside it, would make these positions
    // point at something else.
    const Stmt &s = *c.parsed.module.unit->items.back().method->body[0];
    const ExprInfo *i = c.checked.info(s.value.get());
    // When the checker recorded nothing for the node, a text that matches no type name is
    // returned, so the row fails with a readable difference and no null pointer is followed.
    return i ? typeText(i->type) : "<none>";
}

// The decimal rows can be worked out by hand. For i * d the int counts as decimal(10,0): 10 + 10
// digits and 0 + 2 decimals give decimal(20,2). For d + d one digit is added for the carry, giving
// decimal(11,2). min(d, i) needs 10 digits before the point and 2 after it, plus one, hence
// decimal(13,2).
TEST(Vx4Checker, ExpressionTypesFollowTheWideningRules) {
    const struct {
        std::u32string_view expr;
        const char *type;
    } cases[] = {
        {U"1", "int"},
        {U"9000000000", "bigint"},
        {U"12.50n", "decimal(4,2)"},
        {U"3.25", "double"},
        {U"'It''s'", "varchar(4)"},
        {U"N'Grüße'", "nvarchar(5)"},
        {U"date '2024-02-29'", "date"},
        {U".A", "double"},
        {U"t + t", "int"},
        {U"i + b", "bigint"},
        {U"i * d", "decimal(20,2)"},
        {U"d + d", "decimal(11,2)"},
        {U"b + x", "double"},
        {U"d + r", "double"},
        {U"i / i", "double"},
        {U"2 ** 3", "double"},
        {U"-t", "int"},
        {U"s + 1", "double"},
        {U"dt + 1", "double"},
        {U"s || c", "varchar(14)"},
        {U"s || n", "nvarchar(13)"},
        {U"s || i", "varchar(21)"},
        {U"i < x", "int"},
        {U"s = 'ab'", "int"},
        {U"i > 1 and s like 'a%'", "int"},
        {U"i in (1, 2)", "int"},
        {U"if i then 1 else 9000000000", "bigint"},
        {U"if i then s else c", "varchar(10)"},
        {U"if i then null else d", "decimal(10,2)"},
        {U"length(s)", "int"},
        {U"substr(c, 2)", "varchar(4)"},
        {U"substr(s, 2, 3)", "varchar(3)"},     // a constant length bounds the piece
        {U"substr(s, 2, 30)", "varchar(10)"},   // but never past the text's own
        {U"substr(s, 2, i)", "varchar(10)"},
        {U"upcase(n)", "nvarchar(3)"},
        {U"cat(s, c)", "varchar(14)"},
        {U"sum(i, b)", "bigint"},
        {U"max(i, x)", "double"},
        {U"abs(t)", "int"},
        {U"floor(d)", "decimal(10,0)"},
        // Integers stay integers, decimals decimals, doubles doubles.
        {U"abs(b)", "bigint"},
        {U"mod(b, i)", "bigint"},
        {U"mod(i, 2.5)", "double"},
        {U"round(b)", "bigint"},
        {U"round(i, 10)", "int"},
        {U"round(i, 0.5)", "double"},
        {U"round(d)", "decimal(10,0)"},
        {U"round(d, 0.5n)", "decimal(11,2)"},
        {U"int(b)", "bigint"},
        {U"ceil(x)", "double"},
        {U"sign(d)", "int"},
        {U"sqrt(i)", "double"},
        {U"min(d, i)", "decimal(13,2)"},
        {U"coalesce(s, 'x')", "varchar(10)"},
        {U"coalesce(t)", "int"},
        {U"coalesce(t, t)", "int"},
        {U"min(r)", "double"},  // a real widens as in arithmetic, one argument or several
        {U"max(r, r)", "double"},
        {U"sum(r)", "double"},
        {U"coalesce(r)", "double"},
        {U"abs(r)", "double"},
        {U"today()", "date"},
        {U"datetime()", "timestamp"},
        {U"sqlstate()", "varchar(5)"},
        {U"sqlrowcount()", "bigint"},
        {U"v[2]", "double"},
    };
    // Text lengths add up when joined: s || c is 10 + 4 = 14, and s || i is 10 + 11 = 21, as the
    // longest int, -2147483648, takes 11 characters. Lengths count characters and not source text
    // or bytes, so 'It''s' is 4. Every row is checked as a program of its own.
    for (const auto &c : cases) EXPECT_EQ(typeOf(c.expr), c.type) << toUtf8(c.expr);
}

// The index of the method each call statement in method `go` resolves to.
std::vector<std::string> chosen(const Checked &c) {
    // The result holds one signature for each statement of `go`, in source order, such as
    // "g(bigint,varchar(1))". The signature carries the parameter types because the name alone
    // could not tell two overloads apart.
    std::vector<std::string> out;
    for (const auto &item : c.parsed.module.unit->items) {
        // A unit's items are variable declarations as well as methods, and for the former `method`
        // is null, so that has to be tested before the name is read.
        if (!item.method || item.method->name != "go") continue;
        for (const auto &s : item.method->body) {
            const ExprInfo *i = c.checked.info(s->value.get());
            // A statement that resolved to no method keeps "?", so the positions in the result
            // still match the statements and a failed call shows up in its own place.
            std::string sig = "?";
            if (i && i->method) {
                sig = i->method->name + "(";
                for (size_t k = 0; k < i->method->params.size(); ++k)
                    sig += (k ? "," : "") + typeText(i->method->params[k].type);
                sig += ")";
            }
            out.push_back(sig);
        }
    }
    return out;
}

// The overloads of f, g and h differ only in parameter types, so the argument types alone decide.
// A length does not stand in the way of an exact match: s is varchar(5) and still picks
// f(varchar(10)). For h the argument is in_out, and the int and double variables each find the
// version of their own type.
TEST(Vx4Checker, OverloadsPickTheExactMatchElseTheUniqueConversion) {
    Checked c = run(UR"(data _null_;
  declare int i; declare bigint b; declare double x; declare varchar(5) s; declare nchar(2) n; declare decimal(5,1) d;
  method f(int a); end;
  method f(double a); end;
  method f(varchar(10) a); end;
  method g(bigint a, varchar(1) b); end;
  method g(double a, int b); end;
  method h(in_out double a); end;
  method h(in_out int a); end;
  method go();
    f(i); f(x); f(s); f(1); f(2.5); g(b, 'x'); g(x, 2); h(x); h(i);
  end;
enddata;)");
    // Fatal, because the lookups below follow pointers into the tables and would have little
    // meaning after a failed check.
    ASSERT_TRUE(c.checked.ok()) << diagText(c.checked.diagnostics);
    // Text and numbers convert both ways, so only exact matches separate f(b) or g(i, 'x');
    // those are ambiguous (see the bad programs).
    const std::vector<std::string> want = {"f(int)", "f(double)", "f(varchar(10))", "f(int)", "f(double)",
                                           "g(bigint,varchar(1))", "g(double,int)", "h(double)", "h(int)"};
    EXPECT_EQ(chosen(c), want);

    // The arguments that need converting carry the conversion for the emitter.
    const auto &body = c.parsed.module.unit->items.back().method->body;
    // The body index is the position of the call in `go`, counted from 0: 3 is f(1), 5 is g(b,
    // 'x') and 6 is g(x, 2). The children of a call node are its arguments, from 0. All three
    // arguments looked at here match exactly, so none may be marked as converted.
    const ExprInfo *arg = c.checked.info(body[3]->value->kids[0].get()); // 1 passed as int: exact
    ASSERT_TRUE(arg);
    EXPECT_FALSE(arg->converted);
    const ExprInfo *two = c.checked.info(body[6]->value->kids[1].get()); // 2 for g(double, int): exact
    EXPECT_FALSE(two->converted);
    const ExprInfo *x = c.checked.info(body[5]->value->kids[0].get()); // b for g(bigint, ...): exact
    EXPECT_FALSE(x->converted);
}

struct BadCase {
    std::u32string_view src;
    // Matched as a part of the message, not the whole, so a row can name only the words that
    // matter to it.
    const char *fragment;
    // Both count from 1. In `data _null_; method m(); x = 1;` the x is the 26th character, so the
    // row says 26. A line of 0 would turn off the check of the place.
    int line, col;
};

// Each program holds exactly one error.
const BadCase kBad[] = {
    // names and scopes
    {U"data _null_; method m(); x = 1; end; enddata;", "undeclared name x", 1, 26},
    {U"data _null_; declare int x; declare double x; enddata;", "duplicate declaration of x", 1, 44},
    {U"data _null_; method m(int a); declare int a; end; enddata;", "duplicate declaration of a", 1, 43},
    {U"data _null_; method m(); declare int y; do; declare int y, y; end; end; enddata;", "duplicate declaration of y", 1, 60},
    {U"data _null_; method m(); do; declare int y; end; y = 1; end; enddata;", "undeclared name y", 1, 50},
    {U"data _null_; method m(); x = 1; end; declare int x; enddata;", "undeclared name x", 1, 26},
    {U"data _null_; declare package nowhere p; enddata;", "unknown package nowhere", 1, 22},
    {U"data _null_; declare package p r; method m(); r.go(1); r = null; end; enddata;", "unknown package p", 1, 22},
    {U"data _null_; method m(); declare package geometry g; g = _new_ nowhere(); end; enddata;", "unknown package nowhere", 1, 58},
    {U"data _null_; declare int x; declare package geometry g(this.x); enddata;", "this is only allowed inside a method", 1, 56},
    {U"data _null_; method m(); this.nope = 1; end; enddata;", "no package variable nope", 1, 31},
    {U"package p; method m(); n(); end; method n(); end; endpackage;", "called before its definition", 1, 24},
    {U"package p; forward q; method m(); end; endpackage;", "forward names no method: q", 1, 12},
    // types and assignments
    {U"data _null_; declare int x; method m(); x = 'a' || date '2024-01-01' || X'00'; end; enddata;", "|| cannot join varchar(33) with varbinary(1)", 1, 70},
    {U"data _null_; declare int x; declare package geometry g; method m(); x = g; end; enddata;", "type mismatch in assignment: package geometry cannot be assigned to int", 1, 73},
    {U"data _null_; declare package geometry g; method m(); g = 1; end; enddata;", "int cannot be assigned to package geometry", 1, 58},
    {U"data _null_; declare package geometry g; declare package hash h; method m(); g = h; end; enddata;", "type mismatch", 1, 82},
    {U"data _null_; declare int x; declare binary(2) b; method m(); b = x; end; enddata;", "int cannot be assigned to binary(2)", 1, 66},
    {U"data _null_; declare int x[3], y[3]; method m(); x = y; end; enddata;", "a whole array cannot be assigned", 1, 50},
    {U"data _null_; declare int x; method m(); x[1] = 2; end; enddata;", "x is not an array", 1, 41},
    {U"data _null_; declare varchar(3) s; method m(); s += 1; end; enddata;", "+= needs a numeric target", 1, 48},
    {U"data _null_; declare int x; method m(); substr(x, 1) = 'a'; end; enddata;", "substr target must be a string", 1, 48},
    {U"data _null_; declare int x; method m(); x = 'a' < 1; end; enddata;", "cannot compare varchar(1) with int", 1, 49},
    {U"data _null_; declare int x; method m(); x = if x then 'a' else 1; end; enddata;", "no common type: varchar(1) and int", 1, 45},
    {U"data _null_; declare int x; method m(); if 'a' then x = 1; end; enddata;", "a condition must be a number", 1, 44},
    {U"data _null_; declare int x; method m(); x = 1 in ('a'); end; enddata;", "in list value of type varchar(1)", 1, 51},
    {U"data _null_; declare int x; method m(); x = x like 'a'; end; enddata;", "like needs text, not int", 1, 45},
    {U"data _null_; declare varchar(2) s; method m(); do s = 1 to 2; end; end; enddata;", "DO loop variable must be numeric", 1, 51},
    {U"data _null_; declare int i; method m(); select (i); when ('a') ; end; end; enddata;", "cannot be compared with int", 1, 59},
    {U"data _null_; declare int x; method m(); put into x: 'a'; end; enddata;", "put into needs a string", 1, 50},
    // calls and overloads
    {U"data _null_; declare int x; method m(); x = length(x, x); end; enddata;", "wrong number of arguments to length: expected 1, found 2", 1, 45},
    {U"data _null_; declare int x; method m(); x = dim(x); end; enddata;", "dim needs the name of an array", 1, 49},
    {U"data _null_; declare int x; method m(); x = substr('a'); end; enddata;", "expected 2 to 3, found 1", 1, 45},
    {U"data _null_; method f(int a); end; method m(); f(1, 2); end; enddata;", "wrong number of arguments to f: expected 1, found 2", 1, 48},
    {U"data _null_; method f(int a); end; method f(bigint a); end; method m(); f(1.5); end; enddata;", "ambiguous call of f: candidates f(int), f(bigint)", 1, 73},
    {U"data _null_; declare varchar(2) s; method g(int a, int b); end; method g(double a, double b); end; method m(); g(s, 1); end; enddata;", "ambiguous call of g: candidates g(int, int), g(double, double)", 1, 112},
    {U"data _null_; method f(int a); end; method f(double a); end; method m(); f(X'00'); end; enddata;", "no matching overload of f: candidates f(int), f(double)", 1, 73},
    {U"data _null_; method f(in_out int a); end; method m(); f(1); end; enddata;", "no matching overload of f", 1, 55},
    {U"data _null_; method f(int a[3]); end; declare int v[4]; method m(); f(v); end; enddata;", "no matching overload of f", 1, 69},
    {U"data _null_; method f(int a); end; method f(int b); end; enddata;", "already defined with these parameter types", 1, 36},
    {U"data _null_; method m(); nope(1); end; enddata;", "undeclared method nope", 1, 26},
    {U"data _null_; declare int x; method m(); x(1); end; enddata;", "x is a variable, not a method", 1, 41},
    {U"data _null_; declare int x; method m(); x.go(); end; enddata;", "method call through int, which is not a package reference", 1, 41},
    {U"data _null_; declare package geometry g; method m(); g.nope(); end; enddata;", "package geometry has no method nope", 1, 56},
    {U"data _null_; declare package geometry g; method m(); g.secret(); end; enddata;", "package geometry has no method secret", 1, 56},
    {U"data _null_; declare package hash h; method m(); h.fetch(1); end; enddata;", "package hash has no method fetch; its methods: put, get, contains, remove, count, clear", 1, 52},
    {U"data _null_; declare package http web; method m(); web.get('http://x'); end; enddata;", "package http has no method get; its methods: createPost, addHeader, setContentType, setTimeout, execute, responseBody", 1, 56},
    {U"data _null_; declare package hash h; method m(); h.put(1); end; enddata;", "wrong number of arguments to put", 1, 52},
    {U"data _null_; declare package hiter it(1); enddata;", "no matching overload of hiter", 1, 36},
    {U"data _null_; declare package geometry g; method m(); g = _new_ geometry('a', 2); end; enddata;", "wrong number of arguments to geometry", 1, 58},
    {U"data _null_; declare package geometry g; method m(); g.scale = 1; end; enddata;", "only methods can be reached", 1, 56},
    {U"data _null_; method m(); put m; end; enddata;", "undeclared name m", 1, 30},
    // statements and methods
    {U"data _null_; method m(); leave; end; enddata;", "leave outside a loop", 1, 26},
    {U"data _null_; method m(); do; continue; end; end; enddata;", "continue outside a loop", 1, 30},
    {U"data _null_; method m(); return 1; end; enddata;", "method m returns no value", 1, 26},
    {U"data _null_; method m() returns int; return; end; enddata;", "must return a value of type int", 1, 38},
    {U"data _null_; method m() returns int; declare package hash h; return h; end; enddata;", "type mismatch in return: package hash cannot be assigned to int", 1, 69},
    {U"package p; method p() returns int; return 1; end; endpackage;", "constructor p cannot return a value", 1, 12},
    {U"package p; method init(int a); end; endpackage;", "init takes no parameters and returns nothing", 1, 12},
    {U"package p; method term() returns int; return 1; end; endpackage;", "term takes no parameters", 1, 12},
    // entry points
    {U"package p; method m(date d); end; endpackage;", "entry point m cannot take a date parameter (d)", 1, 21},
    {U"package p; method m(int a, in_out timestamp t); end; endpackage;", "cannot take a timestamp parameter", 1, 35},
};

// Exactly one diagnostic is demanded, so this also guards against follow-on errors: an unknown
// package, for instance, must not bring a second message when a method is called through its
// variable.
TEST(Vx4Checker, BadProgramsReportOneErrorWithItsPlace) {
    for (const auto &c : kBad) {
        Checked r = run(c.src, repo().finder());
        const auto &d = r.checked.diagnostics;
        // Fatal, because d[0] is read next. A program with another number of errors therefore ends
        // the whole test, and the rows after it are not tried until that one is right.
        ASSERT_EQ(d.size(), 1u) << toUtf8(c.src) << "\n" << diagText(d);
        // Some fragments hold computed types. In the `||` row 'a' is varchar(1) and the joined
        // date adds 32, so the left side of the second `||` is varchar(33), and that is what
        // cannot be joined with varbinary(1).
        EXPECT_NE(d[0].message.find(c.fragment), std::string::npos) << toUtf8(c.src) << "\n" << diagText(d);
        if (c.line) {
            EXPECT_EQ(d[0].line, c.line) << toUtf8(c.src) << "\n" << diagText(d);
            // The column is that of the token at fault, not of the statement. For `||` it is the
            // operator, for a call the method name, so that g.nope() is reported at `nope`, two
            // places after g.
            EXPECT_EQ(d[0].col, c.col) << toUtf8(c.src) << "\n" << diagText(d);
        }
    }
}

// Each faulty statement has a line to itself, so the line numbers alone tell which errors were
// found. The last one lies in a second method, which shows that the check goes on past a method
// with errors.
TEST(Vx4Checker, EveryErrorIsReportedAndTheCheckGoesOn) {
    Checked c = run(UR"(data _null_;
  declare int x;
  method m();
    y = 1;
    x = 'a' < 2;
    leave;
    nope();
    x = length();
    x = z + 1;
  end;
  method n() returns int;
    return;
  end;
enddata;)");
    const auto &d = c.checked.diagnostics;
    ASSERT_EQ(d.size(), 7u) << diagText(d);
    const int lines[] = {4, 5, 6, 7, 8, 9, 12};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(d[i].line, lines[i]) << diagText(d);
    // An undeclared name gives one error per method, whatever its uses, and
    // nothing that follows from it.
    ParseResult p = parseModule(U"data _null_; method m(); x = y + z * 2 || w + y; y = z; end; enddata;");
    CheckResult r = check(p.module);
    // The four names are x, y, z and w, none of which is declared. y is used three times and z
    // twice, so counting each use would give seven errors, and the joins and sums over unknown
    // names must add nothing.
    EXPECT_EQ(r.diagnostics.size(), 4u) << diagText(r.diagnostics);
}

// The nearest-name hint: a slip of one character in three is offered, a
// different name is not, and equally near names give the same hint whatever
// the order they are found in.
TEST(Vx4Checker, DidYouMeanOffersOnlyANearName) {
    // The rows fit a limit of one edit for every three characters of the longer name, rounded
    // down. "ab" and "abc" have 3 / 3 = 1 edit allowed and need one. "cnt" and "count" have 5 / 3
    // = 1 but need two. "x" and "y" have 1 / 3 = 0, so a single change is already too much. Upper
    // and lower case do not count as a difference, as "totl" finds "Total".
    const struct {
        const char *key;
        std::vector<std::string> names;
        const char *hint;
    } cases[] = {
        {"totl", {"x", "Total", "count"}, "; did you mean 'Total'?"},   // one missing, spelling kept
        {"lenght", {"left", "length", "lengthc"}, "; did you mean 'length'?"}, // a swap is one edit
        {"totals", {"total"}, "; did you mean 'total'?"},                // one extra
        {"tital", {"total"}, "; did you mean 'total'?"},                 // one changed
        {"cnt", {"count"}, ""},                                          // two edits in five: too far
        {"x", {"y"}, ""},                                                // short names: any edit is a new name
        {"ab", {"abc"}, "; did you mean 'abc'?"},
        {"abcdefgh", {"abdcefhg"}, "; did you mean 'abdcefhg'?"},       // two swaps in eight
        {"abc", {"abd", "abe"}, "; did you mean 'abd'?"},                 // a tie: the first alphabetically
        {"abc", {"abe", "abd"}, "; did you mean 'abd'?"},
        {"total", {"total"}, ""},                                        // the name itself is no hint
        {"zebra", {}, ""},
    };
    // The hint comes with its own leading "; " and is empty when no name is near, so it can be
    // appended to a message as it is.
    for (const auto &c : cases) EXPECT_EQ(didYouMean(c.key, c.names), c.hint) << c.key;
}

// Only a and d can reach their end: a when x is 0, and d when its loop body never runs. In b both
// branches return, and in c the `otherwise` branch stops the program, which counts as not falling
// through.
TEST(Vx4Checker, MethodThatCanFallOffItsEndIsAWarning) {
    Checked c = run(UR"(data _null_;
  method a(int x) returns int; if x then return 1; end;
  method b(int x) returns int; if x then return 1; else return 2; end;
  method c(int x) returns int; select (x); when (1) return 1; otherwise stop; end; end;
  method d(int x) returns int; do while (x); return 1; end; end;
enddata;)");
    // Warnings are kept in a list of their own and leave ok() true, so a program that has them
    // still counts as valid.
    EXPECT_TRUE(c.checked.ok()) << diagText(c.checked.diagnostics);
    ASSERT_EQ(c.checked.warnings.size(), 2u) << diagText(c.checked.warnings);
    EXPECT_EQ(c.checked.warnings[0].line, 2);
    EXPECT_EQ(c.checked.warnings[1].line, 5);
    EXPECT_NE(c.checked.warnings[0].message.find("can end without returning"), std::string::npos);
}

// The name `total` stands for three variables here: the package's double, the method's int and the
// block's varchar(3). The types differ on purpose, so the type of the symbol found shows which
// scope the name was resolved in.
TEST(Vx4Checker, NamesResolveToTheirSymbolsAcrossScopes) {
    Checked c = run(UR"(package scopes;
  declare double total;
  method add(in_out double v, int n);
    declare int total;
    total = n;
    this.total = this.total + v;
    do; declare varchar(3) total; total = 'a'; end;
  end;
endpackage;)");
    ASSERT_TRUE(c.checked.ok()) << diagText(c.checked.diagnostics);
    // Item 0 is the declaration of the package variable, so the method is item 1. Declarations
    // inside a method also take up places in its body: body[0] is `declare int total`, body[1] the
    // plain assignment, body[2] the one through `this`, and body[3] the block.
    const Method &m = *c.parsed.module.unit->items[1].method;
    auto target = [&](size_t i) { return c.checked.info(m.body[i]->target.get())->symbol; };
    // Both symbols are tested before use, as the lambda passes on a null symbol unchanged. It does
    // follow the result of info() directly, so it may only be given statements whose target has an
    // entry.
    ASSERT_TRUE(target(1) && target(2));
    EXPECT_EQ(target(1)->kind, SymKind::Local);
    EXPECT_EQ(typeText(target(1)->type), "int");
    EXPECT_EQ(target(2)->kind, SymKind::Global);
    EXPECT_EQ(typeText(target(2)->type), "double");
    // Inside the block the declaration is again statement 0, so the assignment to the inner
    // `total` is statement 1.
    const Symbol *inner = c.checked.info(m.body[3]->body[1]->target.get())->symbol;
    ASSERT_TRUE(inner);
    EXPECT_EQ(typeText(inner->type), "varchar(3)");
    const auto &locals = c.checked.locals.at(&m);
    // Parameters come first, in order, then the declared variables. The inner `total` has its own
    // entry although it hides another, so variables of one method cannot be told apart by name
    // alone.
    ASSERT_EQ(locals.size(), 4u); // v, n, total, the block's total
    EXPECT_TRUE(locals[0]->inOut);
    EXPECT_EQ(locals[1]->kind, SymKind::Param);
    // Only the variable declared at package level counts as global; the two others named `total`
    // must not appear here.
    ASSERT_EQ(c.checked.globals.size(), 1u);
    EXPECT_EQ(c.checked.globals[0]->name, "total");
    // The value added to this.total converts to its double.
    const ExprInfo *sum = c.checked.info(m.body[2]->value.get());
    EXPECT_EQ(typeText(sum->type), "double");
}

// Seven of the ten methods must be left out: the constructor, init and term, the private method,
// the one that returns a value, and those with a decimal or package parameter. The last two are
// skipped without an error, while a date or timestamp parameter is an error, as kBad shows.
TEST(Vx4Checker, EntryPointsListTheirArgumentTableTypes) {
    Checked c = run(UR"(package sample;
  declare double scale;
  method sample(); end;
  method init(); end;
  method term(); end;
  private method hidden(int a); end;
  method result() returns int; return 1; end;
  method notable(decimal(5,2) d); end;
  method byref(package sample s); end;
  method run(tinyint a, smallint b, int c, bigint d, real e, double f,
             in_out char(8) g, varchar(40) cei 'utf-8' h, in_out nchar(3) i, nvarchar(9) j);
  end;
  method arrays(in_out double v[*], int w[4]);
  end;
  method none();
  end;
endpackage;)");
    ASSERT_TRUE(c.checked.ok()) << diagText(c.checked.diagnostics);
    const auto &e = c.checked.entries;
    // Fatal, since the entries are read by index below. They stand in the order of the source.
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].name, "run");
    EXPECT_EQ(e[1].name, "arrays");
    EXPECT_EQ(e[2].name, "none");
    EXPECT_TRUE(e[2].params.empty());
    // argType alone does not identify the declared type: tinyint and smallint share 103 and differ
    // only in sqlType. The length is the declared one for text types and 0 for numbers.
    const struct {
        const char *name;
        int argType, sqlType;
        bool inOut;
        int64_t length;
    } want[] = {
        {"a", 103, -6, false, 0}, {"b", 103, 5, false, 0},  {"c", 104, 4, false, 0},   {"d", 105, -5, false, 0},
        {"e", 106, 7, false, 0},  {"f", 107, 8, false, 0},  {"g", 101, 1, true, 8},    {"h", 108, 12, false, 40},
        {"i", 109, -8, true, 3},  {"j", 110, -9, false, 9},
    };
    ASSERT_EQ(e[0].params.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        const EntryParam &p = e[0].params[i];
        EXPECT_EQ(p.name, want[i].name);
        EXPECT_EQ(p.argType, want[i].argType) << p.name;
        EXPECT_EQ(p.sqlType, want[i].sqlType) << p.name;
        EXPECT_EQ(p.inOut, want[i].inOut) << p.name;
        EXPECT_EQ(p.length, want[i].length) << p.name;
        EXPECT_EQ(p.array, ArrayKind::None);
    }
    // Entry 7 is h, the only parameter declared with an encoding clause.
    EXPECT_EQ(e[0].params[7].encoding, "utf-8");
    ASSERT_EQ(e[1].params.size(), 2u);
    EXPECT_EQ(e[1].params[0].array, ArrayKind::Star);
    // A [*] array has no declared size, so 0 goes with ArrayKind::Star and must not be read as an
    // empty array. The fixed array w carries its declared 4.
    EXPECT_EQ(e[1].params[0].arraySize, 0);
    EXPECT_TRUE(e[1].params[0].inOut);
    EXPECT_EQ(e[1].params[1].array, ArrayKind::Fixed);
    EXPECT_EQ(e[1].params[1].arraySize, 4);
    // For an array the type code is that of the element: int w[4] gives 104, the same as the
    // scalar int c in `run`. Only the array fields tell the two apart.
    EXPECT_EQ(e[1].params[1].argType, 104);
    // The package's own interface keeps every method, private and constructor included.
    EXPECT_EQ(c.checked.self->methods.size(), 10u);
    // named() gives a list, as a name can be overloaded. This package has one constructor, so the
    // first element is the one meant.
    EXPECT_TRUE(c.checked.self->named("sample")[0]->isCtor);
}

// Runs one small program of each unit kind. The name of a thread is kept in packageName just as
// for a package, and the `thread` flag is what sets it apart.
TEST(Vx4Checker, UnitKindsAndExtensionPackagesAreRecorded) {
    Checked t = run(U"thread worker; method run(); end; endthread;");
    EXPECT_TRUE(t.checked.ok()) << diagText(t.checked.diagnostics);
    EXPECT_TRUE(t.checked.thread);
    EXPECT_EQ(t.checked.packageName, "worker");
    Checked d = run(U"vx4_options ansimode; data _null_; method m(); end; enddata;");
    EXPECT_FALSE(d.checked.thread);
    EXPECT_TRUE(d.checked.ansimode);
    EXPECT_EQ(d.checked.kind, UnitKind::Data);
    // A method of a data program is listed as an entry point too, not only those of packages.
    ASSERT_EQ(d.checked.entries.size(), 1u);
    Checked x = run(U"package lg2 / extension='logger'; endpackage;");
    EXPECT_EQ(x.checked.self->native, "logger");
    EXPECT_EQ(x.checked.self->name, "lg2");
    // The package has no method text of its own, so this one comes from the native logger. It is
    // declared as isEnabled in calls and found here in lower case, so look names up in lower case.
    EXPECT_FALSE(x.checked.self->named("isenabled").empty());
    // Methods that come from the native package do not become entry points, although they are part
    // of the interface.
    EXPECT_TRUE(x.checked.entries.empty());
}

// Covers the three ways a package is reached: a method call through a variable, `_new_`, and a
// declaration with arguments. Each must leave behind the method it resolved to, as the tree itself
// holds only names.
TEST(Vx4Checker, CallsThroughReferencesRecordTheirPackage) {
    Checked c = run(UR"(data _null_;
  declare package geometry g(2); declare package hash h; declare double x;
  method go(); x = g.area(1, 2); h.put('k', x); g = _new_ geometry(1.5); end;
enddata;)",
                    repo().finder());
    ASSERT_TRUE(c.checked.ok()) << diagText(c.checked.diagnostics);
    const auto &body = c.parsed.module.unit->items.back().method->body;
    const ExprInfo *area = c.checked.info(body[0]->value.get());
    ASSERT_TRUE(area && area->method && area->package);
    EXPECT_EQ(area->package->name, "geometry");
    EXPECT_EQ(area->method->name, "area");
    EXPECT_EQ(typeText(area->type), "double");
    // The receiver g is not among the children of the call, so child 0 is the first argument. The
    // literal 1 is an int and `area` takes a double, so it must be marked as converted.
    EXPECT_TRUE(c.checked.info(body[0]->value->kids[0].get())->converted); // 1 -> double
    const ExprInfo *put = c.checked.info(body[1]->value.get());
    // A native package is recognised by its `native` field; for one renamed with extension= this
    // differs from the name.
    EXPECT_EQ(put->package->native, "hash");
    const ExprInfo *nw = c.checked.info(body[2]->value.get());
    ASSERT_TRUE(nw->method);
    EXPECT_TRUE(nw->method->isCtor);
    EXPECT_EQ(typeText(nw->type), "package geometry");
    // The declaration with arguments records the constructor it runs.
    const Declarator &gd = c.parsed.module.unit->items[0].decl->names[0];
    ASSERT_TRUE(c.checked.ctorOf.count(&gd));
    // Packages are counted once each, though geometry is used by a declaration, a call and a
    // `_new_`.
    EXPECT_EQ(c.checked.packages.size(), 2u); // geometry and hash
}

} // namespace

namespace {

// The conversions an emitter must apply, recorded on the converted node.
// The table of what the check found answers for each node apart: a node of
// another tree that bears the same number, a node without a number, and one
// numbered past the table, with no entry lost to another.
TEST(Vx4Checker, ExpressionTableKeepsNodesOfTheSameNumberApart) {
    // Four nodes that a table indexed only by number would mix up or lose: two that share number
    // 3, one left with its default number, and one numbered 40 in a table sized for 10.
    Expr own, other, unnumbered, past;
    own.id = other.id = 3;
    past.id = 40;
    ExprTable t;
    t.size(10);
    const std::pair<Expr *, TK> cases[] = {
        {&other, TK::Int}, {&own, TK::Double}, {&unnumbered, TK::VarChar}, {&past, TK::BigInt}};
    // All four entries are written before one is read. If a later node took over the entry of an
    // earlier one, the types read back below would show it.
    for (const auto &c : cases) t.at(c.first).type = Type::of(c.second);
    for (const auto &c : cases) {
        ASSERT_NE(t.find(c.first), nullptr);
        EXPECT_EQ(t.find(c.first)->type.kind, c.second);
        // at() creates an entry when there is none, so the same address here proves that it found
        // the existing one and did not add a duplicate.
        EXPECT_EQ(&t.at(c.first), t.find(c.first)); // a second visit finds the same entry
    }
    // This node shares number 3 with two stored nodes but was never added. find() must return null
    // for it, which means comparing the node itself and not only its number, and without making an
    // entry.
    Expr absent;
    absent.id = 3;
    EXPECT_EQ(t.find(&absent), nullptr);
    std::map<const Expr *, int> seen;
    // Counting visits per node catches both faults at once: an entry left out lowers the size of
    // the map, and one visited twice raises its count above 1.
    t.forEach([&](const Expr *e, const ExprInfo &) { ++seen[e]; });
    EXPECT_EQ(seen.size(), 4u);
    for (const auto &kv : seen) EXPECT_EQ(kv.second, 1);
}

// Each assignment in m needs at most a few conversions, and the method has no local declarations,
// so body[n] is the n-th assignment counted from 0.
TEST(Vx4Checker, ImplicitConversionsAreRecordedOnTheConvertedNode) {
    Checked c = run(UR"(data _null_;
  declare int i; declare bigint b; declare double x; declare varchar(20) s; declare decimal(9,2) d;
  method m();
    s = x;
    x = i / i;
    b = i + b;
    x = null;
    d = i;
    x = s || i;
    x = if i then b else i;
    x += s;
  end;
enddata;)");
    ASSERT_TRUE(c.checked.ok()) << diagText(c.checked.diagnostics);
    const auto &body = c.parsed.module.unit->items.back().method->body;
    // Gives the type a node is converted to, or "-" when it is used as it is. A node without an
    // entry also gives "-", so that result alone does not prove the node was checked.
    auto conv = [&](const Expr *e) {
        const ExprInfo *i = c.checked.info(e);
        return i && i->converted ? typeText(i->convertTo) : std::string("-");
    };
    EXPECT_EQ(conv(body[0]->value.get()), "varchar(20)");          // double written as text
    EXPECT_EQ(conv(body[1]->value->kids[0].get()), "double");      // integers divide as doubles
    EXPECT_EQ(conv(body[1]->value->kids[1].get()), "double");
    EXPECT_EQ(conv(body[1]->value.get()), "-");                    // already the target's type
    EXPECT_EQ(conv(body[2]->value->kids[0].get()), "bigint");      // widened operand
    // b is a bigint already, the wider of the two, so only i on the other side changes.
    EXPECT_EQ(conv(body[2]->value->kids[1].get()), "-");
    EXPECT_EQ(conv(body[3]->value.get()), "double");               // null of the target's type
    EXPECT_EQ(conv(body[4]->value.get()), "decimal(9,2)");
    // 11 characters hold the longest int with its sign, -2147483648. The operand is converted
    // first and the joined text as a whole is converted to double afterwards, so the two
    // conversions sit on different nodes.
    EXPECT_EQ(conv(body[5]->value->kids[1].get()), "varchar(11)"); // int joined as text
    EXPECT_EQ(conv(body[5]->value.get()), "double");               // text assigned to a number
    // The children of an if expression are the condition, the `then` value and the `else` value,
    // in that order. Here b is a bigint and i an int, so only the last one has to be widened.
    EXPECT_EQ(conv(body[6]->value->kids[2].get()), "bigint");      // else branch to the common type
    // For a compound assignment the conversion is marked on the right side alone; no node is made
    // up for the sum x + s.
    EXPECT_EQ(conv(body[7]->value.get()), "double");               // += text reads as a number
}

} // namespace
