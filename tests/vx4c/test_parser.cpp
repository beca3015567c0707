// The VX4 parser on valid programs of every part of the language, on the
// tree shapes that matter (precedence, power, conditional expressions, else-if
// chains, select forms), and on the module structure it hands on.
#include "parser.h"

#include <gtest/gtest.h>

#include "vx4c_test.h"

#include <string>

using namespace vx4;
using vx4test::diagText;

namespace {

// Programs that must parse without a single diagnostic.
const std::u32string_view kValid[] = {
    // Section 2: the example program with options, package options, comments.
    UR"(vx4_options ansimode;            // optional
package geometry / overwrite=yes;
   declare double scale;          /* package (global) variable */
   method init();
      scale = 1;
   end;
   method area(double w, double h, in_out double a);
      a = w * h * scale;
   end;
endpackage;)",
    UR"(data _null_; method m(); end; enddata;)",
    UR"(thread worker; method run(); stop; end; endthread;)",
    UR"(package myhash / extension='hash'; endpackage;)",
    UR"(package L / overwrite = no extension = 'LOGGER'; endpackage;)",
    // Section 3: every type with lengths, precision, encodings, arrays.
    UR"(data _null_;
  declare tinyint a; declare smallint b; dcl int c; dcl integer d; declare bigint e;
  declare real f; declare float g; declare double h; declare double precision i;
  declare decimal(10) j; declare decimal(52, 52) k; declare numeric(5,2) l;
  declare char(8) m; declare character(8) n; declare char o; declare varchar(40) cei 'utf-8' p;
  declare char varying(10) q; declare character varying(3) cei 'latin1' q2;
  declare nchar(4) r; declare national char(4) s; declare national character varying(9) s2;
  declare nvarchar(20) t; declare nvarchar(20) cei 'ucs-4' t2;
  declare binary(16) u; declare varbinary(100) v; declare binary u2;
  declare date w; declare time x; declare time(3) y; declare timestamp z; declare timestamp(6) z2;
  declare package geometry g1; declare package geometry g2(1, 'a'), g3();
  declare double arr[10], arr2[1]; declare varchar(5) names[3];
enddata;)",
    // Section 4 and 5: methods, parameters, returns, private, forward, this.
    UR"(package counter;
  declare bigint total;
  forward helper, other;
  method counter(bigint start); total = start; end;
  private method helper(in_out double v[*], double w[3]) returns double;
    declare double total;
    total = v[1] + w[3];
    this.total = this.total + 1;
    return total;
  end;
  method other() returns varchar(10); return 'x'; end;
  method term(); return; end;
  method "Odd Name"(int "select"); "select" = 1; end;
endpackage;)",
    // Section 6: statements.
    UR"(data _null_;
  declare varchar(20) s; declare double x, v[5]; declare int i; declare package p r;
  method m(in_out varchar(20) out);
    x = 1; x += 2; x -= v[2]; v[i + 1] = x;
    substr(s, 2) = 'ab'; substr(s, 1, 3) = out;
    if x > 1 then x = 2;
    if x then do; x = 3; end; elif x < 0 then x = 4; else x = 5;
    do i = 1 to 10; continue; end;
    do i = 10 to 1 by -1; leave; end;
    do while (x < 10); x = x + 1; end;
    do until (x >= 20); x = x + 1; end;
    do; declare int local; local = 1; end;
    select (i); when (1, 2) x = 1; when (3) do; x = 2; end; otherwise x = 0; end;
    select; when (x > 1) x = 1; when (x < 0) ; end;
    put 'x is' x x= v[1] s= (x = 1) 'done';
    put into s: 'total' x;
    put;
    r = _new_ p(1, 2); r.go(x); r = null; this.x = 2;
    m2(); commit; rollback; stop;
    ;
  end;
  method m2(); end;
enddata;)",
    // Section 6 and 7: every operator form and literal.
    UR"(data _null_;
  declare double x, y; declare varchar(10) s; declare decimal(10,2) d;
  method m();
    x = 1 + 2 * 3 - 4 / 5 ** 2 ** -1;
    x = -x + +y - not x;
    x = x eq y or x ne y and x lt y & x le y | x gt y and x ge y;
    x = ^x | ~y & !x;
    x = x = y; x = x ^= y; x = x ~= y; x = x != y; x = x < y; x = x <= y; x = x > y; x = x >= y;
    s = s || 'a' || N'b';
    x = x in (1, 2, 3) or s like 'a%' or s like 'a\%' escape '\' or x not in (4) or s not like '_';
    x = if x > 1 then 2 else if x < 0 then 3 else 4;
    x = (if x then 1 else 0) + 1;
    x = .; x = ._; x = .A; x = .Z; x = null; x = missing(x) + null(x);
    d = 12.50n; x = 3.25 + 1e-3 + .5 + 9000000000 + 42;
    s = 'It''s'; s = X'0AFF'; x = date '2024-02-29'; x = time '23:59:58.5';
    x = timestamp '2024-02-29 23:59:58';
    x = sum(x, y, 1) + length(s) + int(x) + substr(s, 1, 2);
  end;
enddata;)",
    // Section 9: native packages through package references.
    UR"(package uses;
  declare package hash h; declare package hiter it(h); declare package logger lg('App.Name');
  declare package http c;
  method go(in_out int rc, in_out varchar(100) body);
    declare varchar(10) k; declare double v;
    h.put('a', 1); rc = h.get('a', v); rc = h.contains(k);
    rc = it.first(k, v); rc = it.next(k, v);
    lg.log(3, 'hello'); rc = lg.isEnabled(2);
    c = _new_ http(); c.createPost('http://x'); c.addHeader('a', 'b'); rc = c.execute('{}');
    body = c.responseBody(); x = .; 
  end;
endpackage;)",
    // Quoted names and case: END and End close blocks like end.
    UR"(PACKAGE Geo; METHOD M(); DO; END; End; ENDPACKAGE;)",
};

// Each program must give no diagnostics and a unit. The checks are EXPECT, so one failing program
// does not stop the rest, and the source is printed because the table has no case names.
TEST(Vx4Parser, ValidProgramsOfEverySectionParseCleanly) {
    for (std::u32string_view src : kValid) {
        ParseResult r = parseModule(src);
        EXPECT_TRUE(r.ok()) << toUtf8(src) << "\n" << diagText(r.diagnostics);
        // Checked apart from ok() because the tests further down dereference module.unit as soon
        // as ok() holds.
        EXPECT_TRUE(r.module.unit != nullptr) << toUtf8(src);
    }
}

// The statements of the first method of a data program wrapping `body`.
std::vector<std::string> statements(std::u32string_view body) {
    // The method must stay the first item of the unit, since the tree is read from items[0] below.
    // Each statement in body brings its own ';': with body x = 1; the source becomes data _null_;
    // method m(); x = 1; end; enddata;
    std::u32string src = U"data _null_; method m(); ";
    src += body;
    src += U" end; enddata;";
    ParseResult r = parseModule(src);
    // A fatal ASSERT needs a function that returns void, so a failed parse is only recorded here
    // and the function goes on. That makes the guard below necessary.
    EXPECT_TRUE(r.ok()) << toUtf8(src) << "\n" << diagText(r.diagnostics);
    std::vector<std::string> out;
    // Tested from the outside in, so each pointer is known to be set before it is followed. The
    // empty list then fails in the caller, which expects at least one statement.
    if (!r.module.unit || r.module.unit->items.empty() || !r.module.unit->items[0].method) return out;
    // A null statement becomes a marker text, so it keeps its place in the list and fails the
    // comparison instead of being dereferenced.
    for (const auto &s : r.module.unit->items[0].method->body) out.push_back(s ? dumpStmt(*s) : "<null>");
    return out;
}

// Trees put the operator first, so the brackets show the grouping. Power groups to the right, so 2
// ** 3 ** 2 is 2 ** 9; minus groups to the left; not binds tighter than a comparison, so not a = b
// means (not a) = b. Word and sign forms of an operator, such as or and |, must give the same
// node.
TEST(Vx4Parser, ExpressionsFollowThePrecedenceTable) {
    const struct {
        std::u32string_view expr;
        // The value side only; the loop adds the assignment around it. Literals stand as the dump
        // prints them: X'0aff' has upper-case digits and 'b''c' a single inner quote.
        const char *tree;
    } cases[] = {
        {U"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {U"a - b - c", "(- (- a b) c)"},
        {U"a / b * c", "(* (/ a b) c)"},
        {U"2 ** 3 ** 2", "(** 2 (** 3 2))"},
        {U"-2 ** 2", "(neg (** 2 2))"},
        {U"2 ** -1", "(** 2 (neg 1))"},
        {U"-a * b", "(* (neg a) b)"},
        {U"not a = b", "(= (not a) b)"},
        {U"a + 1 || b", "(|| (+ a 1) b)"},
        {U"a || b = c || d", "(= (|| a b) (|| c d))"},
        {U"a or b and c", "(or a (and b c))"},
        {U"a | b & c", "(or a (and b c))"},
        {U"^a | ~b & !c", "(or (not a) (and (not b) (not c)))"},
        {U"a eq 1 and b ge 2", "(and (= a 1) (>= b 2))"},
        {U"a < b or c ^= d", "(or (< a b) (^= c d))"},
        {U"x in (1, 2, 3)", "(in x 1 2 3)"},
        {U"x + 1 not in (1)", "(not-in (+ x 1) 1)"},
        {U"s like 'a%' escape '!'", "(like s 'a%' '!')"},
        {U"s not like 'a' || t", "(not-like s (|| 'a' t))"},
        {U"if a then 1 else 2", "(if a 1 2)"},
        {U"if a then 1 else if b then 2 else 3", "(if a 1 (if b 2 3))"},
        {U"if a > 1 or b then x + 1 else y * 2", "(if (or (> a 1) b) (+ x 1) (* y 2))"},
        {U"(if a then 1 else 2) + 3", "(+ (if a 1 2) 3)"},
        {U"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        {U"this.x + r.m(1, 'a')", "(+ (. this x) (.m r 1 'a'))"},
        {U"_new_ p(1) ", "(new p 1)"},
        {U"v[i + 1] * f(g(2), .A)", "(* ([] v (+ i 1)) (f (g 2) .A))"},
        {U"12.50n + 3.25 + 7 + 9000000000", "(+ (+ (+ 12.50n 3.25) 7) 9000000000)"},
        {U"N'a' || X'0aff' || 'b''c'", "(|| (|| N'a' X'0AFF') 'b'c')"},
    };
    for (const auto &c : cases) {
        // A bare expression such as x is no statement, so each case becomes the right side of an
        // assignment. 2 ** -1 is parsed as x = 2 ** -1; and must dump as (= x (** 2 (neg 1))).
        std::u32string body = U"x = ";
        body += c.expr;
        body += U";";
        const auto got = statements(body);
        // Fatal because got[0] is read next and statements() may return an empty list. A failure
        // also ends the loop, so later cases do not run.
        ASSERT_EQ(got.size(), 1u) << toUtf8(c.expr);
        EXPECT_EQ(got[0], std::string("(= x ") + c.tree + ")") << toUtf8(c.expr);
    }
}

// An else whose block starts with an if, as in else do; if b ..., is not folded into the chain: it
// stays an else part with a block inside. A lone ';' has its own node, (empty), so an else or when
// holding nothing more still shows a body.
TEST(Vx4Parser, StatementShapes) {
    const struct {
        std::u32string_view src;
        // Dumps of the top-level statements in source order, joined by a bar: s += 1; v[2] -= x;
        // gives (+= s 1)|(-= ([] v 2) x).
        const char *tree;
    } cases[] = {
        // else-if chains: elif and else if arms stay in order in one chain; else takes the nearest if.
        {U"if a then x = 1; elif b then x = 2; elif c then x = 3; else x = 4;",
         "(if (a (= x 1)) (b (= x 2)) (c (= x 3)) (else (= x 4)))"},
        {U"if a then x = 1; else if b then x = 2; else x = 3;", "(if (a (= x 1)) (b (= x 2)) (else (= x 3)))"},
        {U"if a then x = 1; else if b then x = 2; elif c then x = 3; else if d then x = 4;",
         "(if (a (= x 1)) (b (= x 2)) (c (= x 3)) (d (= x 4)))"},
        {U"if a then x = 1; else do; if b then x = 2; end;", "(if (a (= x 1)) (else (do (if (b (= x 2))))))"},
        {U"if a then if b then x = 1; else x = 2;", "(if (a (if (b (= x 1)) (else (= x 2)))))"},
        {U"if a then do; x = 1; y = 2; end; else;", "(if (a (do (= x 1) (= y 2))) (else (empty)))"},
        // select forms
        {U"select (k); when (1, 2) x = 1; when ('a') ; otherwise do; end; end;",
         "(select k (when (1 2) (= x 1)) (when ('a') (empty)) (otherwise (do)))"},
        {U"select; when (x > 1 and y) x = 0; end;", "(select (when ((and (> x 1) y)) (= x 0)))"},
        // loops
        {U"do i = 1 to n by 2; leave; continue; end;", "(do i 1 n by 2; (leave) (continue))"},
        {U"do i = n to 1 by -1; end;", "(do i n 1 by (neg 1);)"},
        {U"do while (a < 3); end;", "(while (< a 3);)"},
        {U"do until (a); stop; end;", "(until a; (stop))"},
        // assignments and calls
        {U"s += 1; v[2] -= x;", "(+= s 1)|(-= ([] v 2) x)"},
        {U"substr(s, 2, 3) = 'ab';", "(= (substr s 2 3) 'ab')"},
        {U"this.n = r.count() + 1;", "(= (. this n) (+ (.count r) 1))"},
        {U"r.m(1); m2(); this.m3();", "(.m r 1)|(m2)|(.m3 this)"},
        {U"r = _new_ p(); r = null;", "(= r (new p))|(= r null)"},
        // put items: text, name=, expressions, into
        {U"put 'a=' a= b + 1 (c = d) 'z';", "(put 'a=' a= (+ b 1) (= c d) 'z')"},
        {U"put into s: 'n' n=;", "(put into s: 'n' n=)"},
        {U"return; return x + 1;", "(return)|(return (+ x 1))"},
        {U"declare double a, b[3]; dcl package p r(1);",
         "(declare double a b[3])|(declare package p r( 1 ))"},
        {U"commit; rollback; ;", "(commit)|(rollback)|(empty)"},
    };
    for (const auto &c : cases) {
        const auto got = statements(c.src);
        std::string joined;
        for (const auto &s : got) joined += (joined.empty() ? "" : "|") + s;
        // This also covers the number of statements, since a lost or extra one changes the joined
        // text.
        EXPECT_EQ(joined, c.tree) << toUtf8(c.src);
    }
}

// Reads the fields of the tree directly instead of through a dump: first one full package, then
// three small units for the call with a length, the extension option and a program without
// options.
TEST(Vx4Parser, UnitsCarryTheirKindOptionsAndItems) {
    ParseResult r = parseModule(UR"(vx4_options ANSIMODE;
package Geo / overwrite=yes;
  declare double scale;
  forward area;
  private method area(in_out double a[*], varchar(8) cei 'utf-8' name, int n[4]) returns decimal(9,2);
    return 1;
  end;
endpackage;)");
    ASSERT_TRUE(r.ok()) << diagText(r.diagnostics);
    EXPECT_TRUE(r.module.hasOptions);
    EXPECT_TRUE(r.module.ansimode);
    const Unit &u = *r.module.unit;
    EXPECT_EQ(u.kind, UnitKind::Package);
    // The name is kept twice: in lower case as name, and as the program wrote it in spelling.
    EXPECT_EQ(u.name, "geo");
    EXPECT_EQ(u.spelling, "Geo");
    EXPECT_TRUE(u.overwrite);
    // Items keep source order. The forward for area stays an item of its own and is not merged
    // with the method it announces, so three are expected. The check is fatal because the items
    // are indexed next.
    ASSERT_EQ(u.items.size(), 3u);
    EXPECT_EQ(u.items[0].kind, ItemKind::Decl);
    EXPECT_EQ(u.items[1].kind, ItemKind::Forward);
    EXPECT_EQ(u.items[1].forwards, std::vector<std::string>{"area"});
    const Method &m = *u.items[2].method;
    // Lines and columns count from 1. A private method starts at the word private, which follows
    // two spaces, hence column 3; the word method itself is at column 11.
    EXPECT_EQ(m.line, 5);
    EXPECT_EQ(m.col, 3);
    EXPECT_TRUE(m.isPrivate);
    ASSERT_EQ(m.params.size(), 3u);
    EXPECT_TRUE(m.params[0].inOut);
    // The two array forms of a parameter differ in kind: a[*] is Star and states no size, while
    // n[4] is Fixed and carries 4 in dim.
    EXPECT_EQ(m.params[0].var.array, ArrayKind::Star);
    EXPECT_EQ(m.params[1].type.kind, TypeKind::VarChar);
    EXPECT_EQ(m.params[1].type.length, 8);
    EXPECT_EQ(m.params[1].type.encoding, "utf-8");
    EXPECT_FALSE(m.params[1].inOut);
    EXPECT_EQ(m.params[2].var.array, ArrayKind::Fixed);
    EXPECT_EQ(m.params[2].var.dim, 4);
    ASSERT_TRUE(m.hasReturns);
    EXPECT_EQ(m.returns.kind, TypeKind::Decimal);
    EXPECT_EQ(m.returns.precision, 9);
    EXPECT_EQ(m.returns.scale, 2);
    ASSERT_EQ(m.body.size(), 1u);
    EXPECT_EQ(m.body[0]->line, 6);
    EXPECT_EQ(m.body[0]->col, 5);

    const QZChar thread[] = U"thread T1; endthread; and more";
    // The unit takes 21 characters: 10 for thread T1; then 1 for the space and 10 for endthread;
    // so the length ends just behind it. Reading on would give the error for text after the end of
    // the unit.
    ParseResult t = parseModule(thread, 21); // pointer and length: the rest is not read
    ASSERT_TRUE(t.ok()) << diagText(t.diagnostics);
    EXPECT_EQ(t.module.unit->kind, UnitKind::Thread);
    EXPECT_EQ(t.module.unit->name, "t1");
    ParseResult x = parseModule(U"package h2 / extension='hiter';endpackage;");
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.module.unit->extension, "hiter");
    // _null_ is accepted in capitals too. Without a vx4_options line hasOptions stays false, the
    // counterpart of the package above.
    ParseResult d = parseModule(U"data _NULL_; enddata;");
    ASSERT_TRUE(d.ok()) << diagText(d.diagnostics);
    EXPECT_EQ(d.module.unit->kind, UnitKind::Data);
    EXPECT_FALSE(d.module.hasOptions);
}

} // namespace
