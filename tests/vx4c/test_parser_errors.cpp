// The VX4 parser on broken programs: each error with its message, line and
// column; several errors in one program all reported; hostile nesting and
// length refused with one clear message in bounded time.
#include "parser.h"

#include <gtest/gtest.h>

#include "vx4c_test.h"

#include <string>

using namespace vx4;
using vx4test::diagText;

namespace {

// A broken program with the message and place expected for it. Line and column count from 1 and
// name the token or spot the parser objects to: in data x; enddata; the x is the sixth character,
// so the place is 1, 6.
struct BadCase {
    std::u32string_view src;
    // Only a part of the message, searched for as a substring, so the wording around it may change
    // without touching the table.
    const char *fragment;
    int line, col;
};

// Each program holds exactly one error.
const BadCase kBad[] = {
    // units
    {U"", "expected package, data or thread", 1, 1},
    {U"declare int x;", "expected package, data or thread", 1, 1},
    {U"package p; endpackage; data _null_; enddata;", "text after the end of the program unit", 1, 24},
    {U"package p; endpackage; x", "text after the end of the program unit", 1, 24},
    {U"package p;\nmethod m(); end;\n", "expected 'endpackage'", 3, 1},
    {U"package p; enddata;", "expected 'endpackage', found 'enddata'", 1, 12},
    {U"data x; enddata;", "expected _null_ after data", 1, 6},
    {U"package end; endpackage;", "keyword 'end' cannot name a package", 1, 9},
    {U"package p / overwrite=maybe; endpackage;", "overwrite takes yes or no", 1, 23},
    {U"package p / extension='map'; endpackage;", "extension takes 'hash'", 1, 23},
    {U"package p / colour=1; endpackage;", "unknown package option 'colour'", 1, 13},
    {U"package p / extension='hash';\n  declare int x;\nendpackage;", "extension= declares nothing", 2, 3},
    {U"vx4_options strict; data _null_; enddata;", "unknown option 'strict'", 1, 13},
    {U"data _null_; x = 1; enddata;", "expected a declaration, method or forward", 1, 14},
    {U"data _null_; end; enddata;", "'end' without do, select or method", 1, 14},
    // declarations and types
    {U"data _null_; declare varchar x; enddata;", "varchar needs a length", 1, 30},
    {U"data _null_; declare decimal(53) x; enddata;", "precision is at most 52", 1, 30},
    {U"data _null_; declare decimal(5,6) x; enddata;", "scale must be an integer from 0", 1, 32},
    {U"data _null_; declare time(10) x; enddata;", "fraction digits", 1, 27},
    {U"data _null_; declare vector x; enddata;", "expected a type, found 'vector'", 1, 22},
    {U"data _null_; declare int if; enddata;", "keyword 'if' cannot name a variable", 1, 26},
    {U"data _null_; declare int x[0]; enddata;", "array size must be a positive integer", 1, 28},
    {U"data _null_; declare int x[*]; enddata;", "[*] is only for parameters", 1, 28},
    {U"data _null_; declare int x(1); enddata;", "only a package reference takes constructor", 1, 27},
    {U"data _null_; declare char(4) cei utf8 x; enddata;", "cei takes the name of an encoding", 1, 34},
    {U"data _null_; declare int x enddata;", "expected ';'", 1, 28},
    // methods
    {U"data _null_; method m(int); end; enddata;", "expected a name for a parameter", 1, 26},
    {U"data _null_; method m() returns; end; enddata;", "expected a type", 1, 32},
    {U"data _null_; method m()\n  x = 1;\nenddata;", "expected ';' at the end of the line", 1, 24},
    {U"data _null_; method m();\n  x = 1;\nenddata;", "expected 'end' to close the method", 3, 1},
    {U"data _null_; method m(); do; x = 1;\nend; enddata;", "expected 'end' to close the method", 2, 6},
    {U"data _null_; forward ; enddata;", "expected a name for a method", 1, 22},
    // statements
    {U"data _null_; method m(); x = ; end; enddata;", "expected an expression, found ';'", 1, 30},
    {U"data _null_; method m(); x = 1 end; enddata;", "expected ';'", 1, 32},
    {U"data _null_; method m(); x; end; enddata;", "expected '=' or a method call", 1, 27},
    {U"data _null_; method m(); 1 = x; end; enddata;", "cannot assign to this expression", 1, 28},
    {U"data _null_; method m(); f(x) = 1; end; enddata;", "cannot assign to this expression", 1, 31},
    {U"data _null_; method m(); substr(s) = 'a'; end; enddata;", "substr target takes", 1, 36},
    {U"data _null_; method m(); if x x = 1; end; enddata;", "expected 'then'", 1, 31},
    {U"data _null_; method m(); if x then end; enddata;", "expected a statement after then", 1, 36},
    {U"data _null_; method m(); if x then declare int y; end; enddata;", "declaration cannot be the statement", 1, 36},
    {U"data _null_; method m(); else x = 1; end; enddata;", "'else' without if", 1, 26},
    {U"data _null_; method m(); when (1) x = 1; end; enddata;", "'when' outside select", 1, 26},
    {U"data _null_; method m(); do i = 1; end; end; enddata;", "expected 'to'", 1, 34},
    {U"data _null_; method m(); do while x; end; end; enddata;", "expected '('", 1, 35},
    {U"data _null_; method m(); do 1 = 2 to 3; end; end; enddata;", "expected a name for a loop variable", 1, 29},
    {U"data _null_; method m(); select (x); end; end; enddata;", "select needs at least one when", 1, 38},
    {U"data _null_; method m(); select; when (a, b) x = 1; end; end; enddata;",
     "one condition per when", 1, 44},
    {U"data _null_; method m(); select (x); when (1) y = 1; x = 2; end; end; enddata;",
     "expected 'when', 'otherwise' or 'end'", 1, 54},
    {U"data _null_; method m(); select (x); otherwise y = 1; when (1) y = 2; end; end; enddata;",
     "'when' after otherwise", 1, 55},
    {U"data _null_; method m(); put into 'a': x; end; enddata;", "put into needs a string variable", 1, 35},
    {U"data _null_; method m(); put into s x; end; enddata;", "expected ':'", 1, 37},
    // expressions
    {U"data _null_; method m(); x = a < b < c; end; enddata;", "comparisons do not chain", 1, 36},
    {U"data _null_; method m(); x = 1 + if a then 1 else 2; end; enddata;", "conditional expression needs parentheses", 1, 34},
    {U"data _null_; method m(); x = if a then 1; end; enddata;", "expected 'else'", 1, 41},
    {U"data _null_; method m(); x = (1 + 2; end; enddata;", "expected ')'", 1, 36},
    {U"data _null_; method m(); x = f(1,); end; enddata;", "expected an expression, found ')'", 1, 34},
    {U"data _null_; method m(); x = this; end; enddata;", "after this", 1, 34},
    {U"data _null_; method m(); x = a.; end; enddata;", "expected a name after '.'", 1, 32},
    {U"data _null_; method m(); x = v[1; end; enddata;", "expected ']'", 1, 33},
    {U"data _null_; method m(); x = x in 1; end; enddata;", "expected '('", 1, 35},
    {U"data _null_; method m(); x = then; end; enddata;", "found keyword 'then'", 1, 30},
    // lexer errors come through with the parser's
    {U"data _null_; method m(); x = 'abc; end; enddata;", "string not closed", 1, 30},
};

// Looks at the first diagnostic only. Follow-on messages after it do not fail this test; the tests
// below that compare the number of diagnostics are the ones that catch those.
TEST(Vx4ParserErrors, EachBadProgramReportsItsErrorWhereItIs) {
    for (const auto &c : kBad) {
        ParseResult r = parseModule(c.src);
        const std::string src = toUtf8(c.src);
        // Fatal because diagnostics[0] is read next. A program that wrongly parses also ends the
        // loop, so the rows after it are not tried.
        ASSERT_FALSE(r.diagnostics.empty()) << src;
        const Diagnostic &d = r.diagnostics[0];
        EXPECT_NE(d.message.find(c.fragment), std::string::npos) << src << "\n" << diagText(r.diagnostics);
        EXPECT_EQ(d.line, c.line) << src << "\n" << diagText(r.diagnostics);
        EXPECT_EQ(d.col, c.col) << src << "\n" << diagText(r.diagnostics);
    }
}

// Checks recovery: after an error the parser must pick up again at a later statement or item,
// neither losing the next error nor inventing one. Several errors sit in one method, others in a
// parameter list and between items.
TEST(Vx4ParserErrors, EveryErrorOfAProgramIsReportedAndTheRestStillParses) {
    const std::u32string src = UR"(package p;
  declare int if;
  declare double ok1;
  method a();
    x = ;
    y = 2;
    if y then z = 3 else z = 4;
    select (y); when (1) w = ; otherwise w = 1; end;
    do i = 1 to ; end;
    q = (1 + ;
  end;
  method b(int) ; end;
  method c(); v = 1 2; end;
  banana;
  declare double ok2;
endpackage;)";
    ParseResult r = parseModule(src);
    const struct {
        int line, col;
        const char *fragment;
    } want[] = {
        {2, 15, "keyword 'if'"},     {5, 9, "expected an expression"}, {7, 21, "expected ';'"},
        {8, 30, "expected an expression"}, {9, 17, "expected an expression"}, {10, 14, "expected an expression"},
        {12, 15, "expected a name for a parameter"}, {13, 21, "expected ';'"},
        {14, 3, "expected a declaration, method or forward"},
    };
    // Equal counts show that no error is lost and none is reported twice: the open bracket in q =
    // (1 + ; adds no second message about a missing ')'. The check also keeps both indexes below
    // in range.
    ASSERT_EQ(r.diagnostics.size(), std::size(want)) << diagText(r.diagnostics);
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(r.diagnostics[i].line, want[i].line) << i << "\n" << diagText(r.diagnostics);
        EXPECT_EQ(r.diagnostics[i].col, want[i].col) << i << "\n" << diagText(r.diagnostics);
        EXPECT_NE(r.diagnostics[i].message.find(want[i].fragment), std::string::npos) << diagText(r.diagnostics);
    }
    // What was sound is still in the tree: both declarations and the methods;
    // the keyword used as a name is taken as that name.
    ASSERT_TRUE(r.module.unit);
    std::vector<std::string> names;
    int methods = 0;
    for (const auto &item : r.module.unit->items) {
        // Only declarations have decl set, and one declaration can hold several names, hence the
        // inner loop.
        if (item.decl) {
            for (const auto &d : item.decl->names) names.push_back(d.name);
        }
        methods += item.kind == ItemKind::Method;
    }
    // The name ok2 comes after the stray word banana, so finding it shows that parsing resumed at
    // the next item.
    EXPECT_EQ(names, (std::vector<std::string>{"if", "ok1", "ok2"}));
    // These are a, b and c. Method b counts although its parameter has no name, and a although its
    // body holds five errors.
    EXPECT_EQ(methods, 3);
}

// One mistake, one message: a reserved word used as a name is reported where
// it is first so used and read as that name everywhere after; a missing ';'
// at a line's end is reported there, and the next line is not blamed.
TEST(Vx4ParserErrors, OneMistakeGivesOneMessage) {
    // A missing ';' at a line's end is placed just behind the last token, not at the next one. In
    // x = 1 after two spaces the 1 is in column 7, so the error is in column 8; a comment behind
    // the statement does not move it. The keyword cases use the word again after its first use, so
    // a parser that forgot it would report more than once.
    const BadCase cases[] = {
        {U"data _null_; method m(); declare int stop; stop = 5; x = stop * 2; end; enddata;",
         "keyword 'stop' cannot name a variable unless quoted (\"stop\")", 1, 38},
        {U"data _null_; method m(); stop = 5;\n x = stop; stop += 1; end; enddata;",
         "keyword 'stop' cannot name a variable", 1, 26},
        {U"data _null_; declare int leave[3]; method m(); leave[1] = 2; x = leave[2]; end; enddata;",
         "keyword 'leave' cannot name a variable", 1, 26},
        {U"data _null_; method put(int a); end; method m(); put(1); x = put(2); end; enddata;",
         "keyword 'put' cannot name a method", 1, 21},
        {U"data _null_; method m(int then, in_out int y); y = then + 1; end; enddata;",
         "keyword 'then' cannot name a parameter", 1, 27},
        {U"data _null_; method m();\n  x = 1\n  y = 2;\nend; enddata;", "expected ';' at the end of the line", 2, 8},
        {U"data _null_; method m();\n  x = f(1)  // the call\n  y = 2;\nend; enddata;",
         "expected ';' at the end of the line", 2, 11},
    };
    for (const auto &c : cases) {
        ParseResult r = parseModule(c.src);
        const std::string src = toUtf8(c.src);
        // Exactly one, where the first table accepts follow-on messages. Being fatal, it also
        // guards the access to diagnostics[0].
        ASSERT_EQ(r.diagnostics.size(), 1u) << src << "\n" << diagText(r.diagnostics);
        const Diagnostic &d = r.diagnostics[0];
        EXPECT_NE(d.message.find(c.fragment), std::string::npos) << src << "\n" << diagText(r.diagnostics);
        EXPECT_EQ(d.line, c.line) << src << "\n" << diagText(r.diagnostics);
        EXPECT_EQ(d.col, c.col) << src << "\n" << diagText(r.diagnostics);
    }
}

std::u32string repeat(std::u32string_view s, int n) {
    std::u32string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Supplies the one end that closes the method, so blocks opened in body need their own. At least
// one side of each + must be a std::u32string, which is why body is not a view here.
std::u32string inMethod(const std::u32string &body) {
    return U"data _null_; method m(); " + body + U" end; enddata;";
}

// Nesting deep enough to exhaust a stack ends the parse with one message and
// no crash; nesting within the cap parses.
TEST(Vx4ParserErrors, HostileNestingIsRefusedWithOneMessage) {
    // Two limits are tested. Brackets, signs, calls, blocks and nested ifs count as nesting, and
    // so does **, which groups to the right. A row of + or of .b groups to the left: its text is
    // flat but the tree gets one level deeper per operator, so it meets the separate limit of
    // 1024.
    const struct {
        // Owns its text, unlike the views in BadCase, because these sources are built at run time
        // and a view would outlive the temporary string.
        std::u32string src;
        const char *fragment;
    } cases[] = {
        {inMethod(U"x = " + repeat(U"(", 20000) + U"1;"), "nesting deeper than 256"},
        {inMethod(U"x = " + repeat(U"-", 20000) + U"1;"), "nesting deeper than 256"},
        {inMethod(U"x = " + repeat(U"f(", 20000) + U"1;"), "nesting deeper than 256"},
        {inMethod(U"x = 2" + repeat(U"**2", 20000) + U";"), "nesting deeper than 256"},
        {inMethod(repeat(U"do; ", 20000)), "nesting deeper than 256"},
        {inMethod(repeat(U"if x then ", 20000) + U"y = 1;"), "nesting deeper than 256"},
        {inMethod(U"x = 1" + repeat(U" + 1", 20000) + U";"), "expression deeper than 1024"},
        {inMethod(U"x = a" + repeat(U".b", 20000) + U";"), "expression deeper than 1024"},
    };
    for (const auto &c : cases) {
        ParseResult r = parseModule(c.src);
        // One message although thousands of brackets or blocks are still open: the parse has to
        // stop at the limit, not recover and complain about each missing end.
        ASSERT_EQ(r.diagnostics.size(), 1u) << diagText(r.diagnostics);
        EXPECT_NE(r.diagnostics[0].message.find(c.fragment), std::string::npos) << r.diagnostics[0].message;
    }
    // Within the caps.
    ParseResult ok1 = parseModule(inMethod(U"x = " + repeat(U"(", 200) + U"1" + repeat(U")", 200) + U";"));
    // 200 is below the limit of 256 and 20000 far above it, so the exact step at which nesting is
    // refused is not fixed by these tests.
    EXPECT_TRUE(ok1.ok()) << diagText(ok1.diagnostics);
    ParseResult ok2 = parseModule(inMethod(repeat(U"do; ", 200) + repeat(U"end; ", 200)));
    // The 200 ends in body close the blocks, and the one added by inMethod closes the method.
    EXPECT_TRUE(ok2.ok()) << diagText(ok2.diagnostics);
    ParseResult ok3 = parseModule(inMethod(U"x = 1" + repeat(U" + 1", 1000) + U";"));
    // 1000 additions stay under 1024 but are far more than 256, which shows that a row of + is not
    // charged to the nesting limit.
    EXPECT_TRUE(ok3.ok()) << diagText(ok3.diagnostics);
    // An else-if chain is no nesting, however long: one statement of 20001 arms.
    ParseResult chain = parseModule(inMethod(U"if x then y = 0; " + repeat(U"else if x then y = 1; ", 20000) + U"else y = 2;"));
    ASSERT_TRUE(chain.ok() && chain.module.unit) << diagText(chain.diagnostics);
    // Points into the tree that chain owns, so it is valid only while chain lives.
    const Method *m = nullptr;
    for (const auto &item : chain.module.unit->items)
        if (item.kind == ItemKind::Method) m = item.method.get();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->body.size(), 1u);
    // The first if gives one arm and the 20000 else if parts one each. The last plain else is no
    // arm; it is held in elseBody, checked next. A parser that nested each else if inside the one
    // before would leave far fewer arms here.
    EXPECT_EQ(m->body[0]->arms.size(), 20001u);
    EXPECT_NE(m->body[0]->elseBody, nullptr);
}

// Each line x = ; is one error, so 5000 are on offer. The input reaches the cap only while
// kMaxDiagnostics is below 5000; raising it further means repeating the line more often.
TEST(Vx4ParserErrors, FloodsOfErrorsStopAtTheCap) {
    ParseResult r = parseModule(inMethod(repeat(U"x = ;\n", 5000)));
    // The cap counts the ordinary errors; the extra one is the closing notice that there were too
    // many, which must come last. The fatal check also makes sure back() has an element.
    ASSERT_EQ(r.diagnostics.size(), kMaxDiagnostics + 1);
    EXPECT_NE(r.diagnostics.back().message.find("too many errors"), std::string::npos);
}

} // namespace
