// Built-in functions run for real: every text, number and null function, with
// nulls and missing values, in both null modes.
#include "values_fixture.h"

using namespace vx4;

namespace {

// Checks built-in functions by building a call from literal arguments, running it and comparing
// the result, written as text, with an expected string. The small helpers make result types and
// null arguments, and fn packs one call into a ValueCase whose lambda does the work only when
// runValueCases hands it a GenFn. Arguments that need that GenFn, such as text literals and null
// strings, therefore come from callbacks and not from ready values. A case may also list the
// message codes it expects and ask for ansimode, which is off by default. Results that are null
// print as <null>, while missing doubles print as a dot or a letter.
Type D() { return Type::of(TK::Double); }
Type I() { return Type::of(TK::Int); }
// The length comes first and the kind defaults to VarChar, so V(5) is enough for most results; the
// national lowcase case passes NVarChar to get the other kind.
Type V(int64_t n, TK k = TK::VarChar) { return Type::str(k, n); }
// A null with no type but Null itself. The coalesce case puts it first, ahead of a null int, to
// show that an untyped argument is skipped just as a typed one is.
CVal nul() { return CVal{"", "", Type::of(TK::Null)}; }
// A null that still has a string type: it takes a temp of length 5 from the context and marks it
// null. It needs the GenFn of the running case, so call it inside an argument callback and not
// while the case table is being built.
CVal nullStr(GenFn &g) {
    CVal s = g.ctx().temp(V(5));
    setNull(g.ctx(), s);
    return s;
}

// fn(args) with the result type given; the arguments are built first.
ValueCase fn(const char *what, const char *name, std::function<std::vector<CVal>(GenFn &)> args, Type rt,
             std::string expect, std::vector<int64_t> messages = {}, bool ansi = false) {
    // args(g) is evaluated before builtin is entered, so whatever the arguments add to g is there
    // before the call uses it. The lambda captures by copy because it runs after fn has returned.
    // For what and name that copies just the pointer, so pass string literals or other text that
    // outlives the run.
    return {what, [=](GenFn &g) { return builtin(g.ctx(), name, args(g), rt); }, expect, messages, ansi};
}

// Positions and lengths count characters, not bytes, and start at 1. In "Grüße" the text "ße" is
// found at 4, although ü takes two bytes in UTF-8. The long case has 700 é, then f at 701 and o at
// 702, so "ox" gives 702.
TEST(Vx4ValuesBuiltins, TextFunctions) {
    // Edge cases traced: substr of "abc" from 0 for 2 covers positions 0 and 1, and as only 1
    // exists the result is "a". translate takes the text, then the new characters, then the old
    // ones: with "x" and "ab", a becomes x and b, which has no partner, becomes a blank, so "abc"
    // gives "x c". catx takes its separator first, trims " a", drops the blank piece without a
    // second separator and writes the number 5 as text, giving "a-5". cats drops the null between
    // its two texts instead of turning null.
    runValueCases({
        fn("length without trailing blanks", "length", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"Grü  ")}; }, I(), "3"),
        fn("lengthc with them", "lengthc", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"Grü  ")}; }, I(), "5"),
        fn("length of null is null", "length", [](GenFn &g) { return std::vector<CVal>{nullStr(g)}; }, I(), "<null>"),
        fn("trim", "trim", [](GenFn &g) { return std::vector<CVal>{strLit(g, U" ab  ")}; }, V(5), " ab"),
        fn("strip", "strip", [](GenFn &g) { return std::vector<CVal>{strLit(g, U" ab  ")}; }, V(5), "ab"),
        fn("left", "left", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"  ab")}; }, V(4), "ab  "),
        fn("right", "right", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"ab  ")}; }, V(4), "  ab"),
        fn("upcase", "upcase", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"grü")}; }, V(3), "GRÜ"),
        fn("lowcase national", "lowcase", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"ÄB", true)}; },
           V(2, TK::NVarChar), "äb"),
        fn("reverse", "reverse", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abç")}; }, V(3), "çba"),
        fn("substr with a length", "substr",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"Grüße"), intC("3"), intC("2")}; }, V(5), "üß"),
        fn("substr to the end", "substr", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abc"), intC("2")}; },
           V(3), "bc"),
        fn("substr past the end is empty", "substr",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abc"), intC("5"), intC("1")}; }, V(3), ""),
        fn("substr from before the start", "substr",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abc"), intC("0"), intC("2")}; }, V(3), "a"),
        fn("substr at a missing position is null", "substr",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abc"), dblC("vx4v_missing(-88)", "-88")}; }, V(3),
           "<null>"),
        fn("index in characters", "index",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"Grüße"), strLit(g, U"ße")}; }, I(), "4"),
        fn("index not found", "index", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abc"), strLit(g, U"x")}; },
           I(), "0"),
        fn("index of blanks is 0", "index", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"a b"), strLit(g, U"  ")}; },
           I(), "0"),
        fn("index without the sought text's trailing blanks", "index",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abc"), strLit(g, U"c  ")}; }, I(), "3"),
        fn("index in a null text is null", "index", [](GenFn &g) { return std::vector<CVal>{nullStr(g), strLit(g, U"a")}; },
           I(), "<null>"),
        fn("index of a null text is null", "index", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"a"), nullStr(g)}; },
           I(), "<null>"),
        fn("index across encodings", "index",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"Grüße", false, "utf16le"), strLit(g, U"üß", false, "latin1")}; },
           I(), "3"),
        fn("index in 4-byte text", "index",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"x€y€z", true), strLit(g, U"€z")}; }, I(), "4"),
        fn("index at the end of a long text", "index",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, std::u32string(700, U'é') + U"fox"), strLit(g, U"ox")}; },
           I(), "702"),
        fn("index longer than the text", "index",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"ab"), strLit(g, U"abc")}; }, I(), "0"),
        fn("repeat n times", "repeat", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"ab"), intC("3")}; }, V(40),
           "ababab"),
        fn("translate", "translate",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abcab"), strLit(g, U"xy"), strLit(g, U"ab")}; }, V(5),
           "xycxy"),
        fn("translate to blanks past the end of to", "translate",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"abc"), strLit(g, U"x"), strLit(g, U"ab")}; }, V(3),
           "x c"),
        fn("cat keeps blanks", "cat", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"a "), strLit(g, U" b")}; },
           V(10), "a  b"),
        fn("catt trims trailing blanks", "catt",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"a "), strLit(g, U" b ")}; }, V(10), "a b"),
        fn("cats trims both and skips nulls", "cats",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U" a "), nullStr(g), strLit(g, U" b ")}; }, V(10), "ab"),
        fn("catx with a number", "catx",
           [](GenFn &g) { return std::vector<CVal>{strLit(g, U"-"), strLit(g, U" a"), strLit(g, U"  "), intC("5")}; },
           V(20), "a-5"),
    });
}

// Nulls and missing values are given through the second string of intC and dblC: "-1" marks a
// null, "-88" the missing value printed as a dot, and "-87" the one printed as A. The function
// missing answers 1 for "-87" but null answers 0, so the two must not be merged.
TEST(Vx4ValuesBuiltins, NumberAndNullFunctions) {
    // Message codes expected along with a missing result: divZero when mod has a zero divisor,
    // domain when sqrt gets -1 or when exp(1000) is too large for a double. The decimal tests
    // expect another code for their division by zero.
    const int64_t divZero = code(0x817FF264u), domain = code(0x817FF2B8u);
    // Shorthand for a callback with a single double argument. The inner lambda outlives the call
    // to d, so it copies the pointer c; the literals passed here live as long as the program.
    auto d = [](const char *c) { return [=](GenFn &) { return std::vector<CVal>{dblC(c)}; }; };
    // Worked values: 1234.5678 in units of 0.01 is 123456.78, which rounds to 123457 units, or
    // 1234.57. -7 mod 3 is -1, because the quotient is cut to -2 and -7 + 6 remains. 1e308 mod 3
    // is 2 and not the 1 that the exact power of ten would leave, since the remainder is that of
    // the nearest double. In the min case the null carries the value 0, so counting it would give
    // 0 instead of 1.
    runValueCases({
        fn("abs", "abs", d("-2.5"), D(), "2.5"),
        fn("ceil", "ceil", d("2.1"), D(), "3"),
        fn("floor", "floor", d("-2.1"), D(), "-3"),
        fn("int cuts toward zero", "int", d("-2.7"), D(), "-2"),
        fn("round half away from zero", "round", d("-2.5"), D(), "-3"),
        fn("round to a unit", "round", [](GenFn &) { return std::vector<CVal>{dblC("1234.5678"), dblC("0.01")}; }, D(),
           "1234.57"),
        fn("round into an int", "round", d("2.5"), I(), "3"),
        fn("mod keeps the sign of the dividend", "mod",
           [](GenFn &) { return std::vector<CVal>{intC("-7"), intC("3")}; }, I(), "-1"),
        fn("mod by zero: missing and a message", "mod",
           [](GenFn &) { return std::vector<CVal>{intC("1"), intC("0")}; }, D(), ".", {divZero}),
        fn("sign", "sign", d("-3"), I(), "-1"),
        fn("sqrt", "sqrt", d("16"), D(), "4"),
        fn("sqrt of a negative number", "sqrt", d("-1"), D(), ".", {domain}),
        fn("exp of 0", "exp", d("0"), D(), "1"),
        fn("exp beyond a double: missing and a message", "exp", d("1000"), D(), ".", {domain}),
        fn("mod of doubles is exact", "mod", [](GenFn &) { return std::vector<CVal>{dblC("1e308"), dblC("3")}; }, D(), "2"),
        fn("log of 1", "log", d("1"), D(), "0"),
        {"exp, log and sqrt to nine places",
         [](GenFn &g) {
             // The three results are kept as values so that one case can check them together;
             // their order here matches the order of the numbers in the expected text.
             CVal e = builtin(g.ctx(), "exp", {dblC("1")}, D());
             CVal l = builtin(g.ctx(), "log", {dblC("10")}, D());
             CVal s = builtin(g.ctx(), "sqrt", {dblC("2")}, D());
             CVal parts[3];
             int i = 0;
             // Rounding to a unit of 1e-9 removes the last digits, where a correct result may
             // still differ slightly, so the text can be compared exactly. The list order e, l, s
             // decides which slot of parts each one fills.
             for (const CVal &v : {e, l, s}) parts[i++] = builtin(g.ctx(), "round", {v, dblC("1e-9")}, D());
             // Joins the rounded numbers with one blank through catx, which also turns them into
             // text. Each is 11 characters long, so the whole takes 35 and fits the declared 80.
             return builtin(g.ctx(), "catx", {strLit(g, U" "), parts[0], parts[1], parts[2]}, V(80));
         },
         "2.718281828 2.302585093 1.414213562"},
        fn("a missing argument passes through as itself", "abs",
           [](GenFn &) { return std::vector<CVal>{dblC("vx4v_missing(-87)", "-87")}; }, D(), "A"),
        fn("min skips nulls", "min",
           [](GenFn &) { return std::vector<CVal>{intC("3"), intC("0", "-1"), intC("1")}; }, I(), "1"),
        fn("max of doubles", "max", [](GenFn &) { return std::vector<CVal>{dblC("3"), dblC("7.5")}; }, D(), "7.5"),
        fn("sum skips missing values", "sum",
           [](GenFn &) { return std::vector<CVal>{intC("1"), dblC("vx4v_missing(-88)", "-88"), dblC("2.5")}; }, D(), "3.5"),
        fn("sum of nothing present", "sum", [](GenFn &) { return std::vector<CVal>{dblC("0", "-88")}; }, D(), "."),
        fn("coalesce of numbers", "coalesce",
           [](GenFn &) { return std::vector<CVal>{nul(), intC("0", "-1"), intC("2"), intC("3")}; }, I(), "2"),
        fn("coalesce of strings", "coalesce", [](GenFn &g) { return std::vector<CVal>{nullStr(g), strLit(g, U"x")}; },
           V(5), "x"),
        fn("missing of a special missing value", "missing",
           [](GenFn &) { return std::vector<CVal>{dblC("vx4v_missing(-87)", "-87")}; }, I(), "1"),
        fn("missing of a number", "missing", d("3"), I(), "0"),
        fn("null is only null", "null", [](GenFn &) { return std::vector<CVal>{dblC("vx4v_missing(-87)", "-87")}; }, I(),
           "0"),
        fn("null of a null", "null", [](GenFn &) { return std::vector<CVal>{dblC("0", "-1")}; }, I(), "1", {}, true),
        fn("missing of blank text", "missing", [](GenFn &g) { return std::vector<CVal>{strLit(g, U"  ")}; }, I(), "1"),
        fn("null of a null string", "null", [](GenFn &g) { return std::vector<CVal>{nullStr(g)}; }, I(), "1"),
    });
}

}  // namespace
