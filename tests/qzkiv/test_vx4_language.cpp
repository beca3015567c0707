// The language through the service: small VX4 programs, each published as a
// module, one entry point executed with an argument table, outputs compared.
// One row per behaviour a module author relies on, section by section.
#include "test_vx4_support.h"

#include <qzed_sql.h>
#include <qzext_edcm.h>

#include <cmath>
#include <cstring>

namespace {

using namespace vx4t;

// A slot value: set before the call, or expected after it.
struct V {
    enum Kind { Int, Big, Dbl, Str, Null, IntArr, DblArr } kind = Null;
    int64_t i = 0;
    double d = 0;
    std::string s;
    std::vector<double> arr;
};
V I(int64_t v) { return V{V::Int, v, 0, {}, {}}; }
V B(int64_t v) { return V{V::Big, v, 0, {}, {}}; }
V D(double v) { return V{V::Dbl, 0, v, {}, {}}; }
V S(const std::string &v) { return V{V::Str, 0, 0, v, {}}; }
V N() { return V{}; }
V IA(std::vector<double> v) { return V{V::IntArr, 0, 0, {}, std::move(v)}; }
V DA(std::vector<double> v) { return V{V::DblArr, 0, 0, {}, std::move(v)}; }

struct Slot {
    int32_t index;
    V value;
};

struct Case {
    const char *name;
    std::string source;
    const char *entry;
    std::vector<Slot> inputs;
    std::vector<Slot> outputs;
};

// Test names show the row's name, not its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string data(const std::string &body) { return dataProgram(body); }

// ---- the table ------------------------------------------------------------------
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        // Types and conversions.
        {"IntegerDivisionGivesDouble",
         data("method f(int a, int b, in_out double c); c = a / b; end;"), "f",
         {{0, I(7)}, {1, I(2)}}, {{2, D(3.5)}}},
        {"MixedArithmeticWidensToBigint",
         data("method f(int a, in_out bigint r); r = a * 3000000000; end;"), "f",
         {{0, I(3)}}, {{1, B(9000000000)}}},
        {"TextInArithmeticIsDouble",
         data("method f(varchar(20) s, in_out double d); d = s + 1; end;"), "f",
         {{0, S("12.5")}}, {{1, D(13.5)}}},
        {"NumberAssignedToTextShortestForm",
         data("method f(double x, int n, in_out varchar(40) s, in_out varchar(40) t); s = x; t = n; end;"), "f",
         {{0, D(0.1)}, {1, I(-42)}}, {{2, S("0.1")}, {3, S("-42")}}},
        {"TextNotANumberAssignsNull",
         data("method f(varchar(20) s, in_out double d); d = s; end;"), "f",
         {{0, S("abc")}, {1, D(5)}}, {{1, N()}}},
        {"SmallIntegerTypesAndReal",
         data("method f(smallint a, real b, in_out int c, in_out double d); c = a + 1; d = b * 2; end;"), "f",
         {{0, I(41)}, {1, D(1.25)}}, {{2, I(42)}, {3, D(2.5)}}},

        // Strings and encodings.
        {"ConcatenationKeepsBlanks",
         data("method f(varchar(10) a, varchar(10) b, in_out varchar(30) c); c = a || ' ' || b; end;"), "f",
         {{0, S("ab ")}, {1, S("cd")}}, {{2, S("ab  cd")}}},
        {"CharTargetIsPaddedAndCut",
         data("method f(in_out char(5) c, in_out varchar(3) v); c = 'ab'; v = 'abcdef'; end;"), "f",
         {}, {{0, S("ab   ")}, {1, S("abc")}}},
        {"ComparisonPadsWithBlanks",
         data("method f(varchar(10) a, in_out int r); r = (a = 'ab'); end;"), "f",
         {{0, S("ab   ")}}, {{1, I(1)}}},
        {"NationalTextRoundTrips",
         data("method f(nvarchar(10) a, in_out nvarchar(20) b); b = a || N'é€'; end;"), "f",
         {{0, S("Grüße ")}}, {{1, S("Grüße é€")}}},
        {"Latin1VariableCutsAtCharacters",
         data("method f(varchar(20) a, in_out varchar(20) b);\n"
              "   declare varchar(3) cei 'latin1' x; x = a; b = x;\nend;"),
         "f", {{0, S("äöüß")}}, {{1, S("äöü")}}},
        {"InOutStringKeepsItsInput",
         data("method f(in_out varchar(20) s); s = s || '!'; end;"), "f",
         {{0, S("hi")}}, {{0, S("hi!")}}},
        // s = s || x into a text parameter is cut to the parameter's declared
        // length, though the host's or the caller's string is longer.
        {"JoinOntoAnOutputIsCutToItsLength",
         data("method f(varchar(8) p, in_out varchar(3) a, in_out varchar(3) b, in_out nvarchar(3) c,\n"
              "         in_out varchar(3) d);\n"
              "   a = 2.99999999999999999n; a = a || '€y'; b = 'ab'; b = b || '€€';\n"
              "   c = N'日本'; c = c || N'語x'; d = p; d = d || 'zz';\nend;"),
         "f", {{0, S("ü")}}, {{1, S("2.9")}, {2, S("ab€")}, {3, S("日本語")}, {4, S("üzz")}}},
        // A char parameter reads as a char variable of its declared type,
        // whatever the host gave: padded, cut, a missing one blank. An in_out
        // char the host left missing comes back missing unless the method
        // leaves it other than blank; in ansimode a null stays null.
        {"CharParametersReadAsTheirDeclaredType",
         data("method f(nchar(8) p, char(3) q, in_out char(3) o, in_out char(3) m, in_out varchar(40) r);\n"
              "   r = p || '|' || q || '|' || o || '|' || m || '|'; o = o || 'z';\nend;"),
         "f", {{0, S("äö")}, {1, S("abcdef")}, {2, S("x")}},
         {{2, S("x  ")}, {3, N()}, {4, S("äö      |abc|x  |   |")}}},
        {"InOutCharLeftMissingComesBackAsTheMethodLeftIt",
         data("method f(in_out char(3) a, in_out char(3) b, in_out nchar(3) c, in_out char(3) d, in_out char(3) e);\n"
              "   a = a; b = null; c = N'ж'; d = 'q' || d; e = d || 'q';\nend;"),
         "f", {}, {{0, N()}, {1, N()}, {2, S("ж  ")}, {3, S("q  ")}, {4, S("q  ")}}},
        {"AnsiInOutCharKeepsNullAndBlanksApart",
         "vx4_options ansimode;\n" +
             data("method f(char(4) p, in_out char(3) a, in_out char(3) b, in_out char(3) c);\n"
                  "   a = ''; b = null; c = p;\nend;"),
         "f", {{0, S("ab")}}, {{1, S("   ")}, {2, N()}, {3, S("ab ")}}},
        {"JoinOntoAShorterParameterIsCutToItsLength",
         data("private method g(in_out varchar(3) x); x = x || 'defg'; end;\n"
              "method f(in_out varchar(10) a, in_out varchar(10) b);\n"
              "   declare varchar(10) l; l = 'ab'; g(l); a = l; b = 'ab'; g(b);\nend;"),
         "f", {}, {{0, S("abd")}, {1, S("abd")}}},

        // Nulls and missing values.
        {"NullDoubleIsMissingAndComparesLow",
         data("method f(double x, in_out int m, in_out int low);\n"
              "   m = missing(x); low = (x < -1e300);\nend;"),
         "f", {{0, N()}}, {{1, I(1)}, {2, I(1)}}},
        {"ArithmeticWithNullIsNull",
         data("method f(int a, int b, in_out int c); c = a + b; end;"), "f",
         {{0, N()}, {1, I(2)}}, {{2, N()}}},
        {"SumSkipsNulls",
         data("method f(double a, double b, in_out double s, in_out double t);\n"
              "   s = sum(a, b, 1); t = 0; t += a; t += b;\nend;"),
         "f", {{0, N()}, {1, D(2)}}, {{2, D(3)}, {3, D(2)}}},
        {"AnsiModeComparisonWithNullIsNull",
         "vx4_options ansimode;\n" +
             data("method f(int a, in_out int r, in_out int n);\n"
                  "   r = 7; if a = 1 then r = 1; else r = 0;\n"
                  "   n = 5; if not (a = 1) then n = 1;\nend;"),
         "f", {{0, N()}}, {{1, I(0)}, {2, I(5)}}},
        {"DefaultModeIfNullIsFalse",
         data("method f(int a, in_out int r); if a then r = 1; else r = 0; end;"), "f",
         {{0, N()}}, {{1, I(0)}}},
        // Every input slot can be missing: text parameters arrive as null text.
        {"MissingTextInputComparesAsNull",
         data("method a(varchar(20) p, nvarchar(5) q, in_out varchar(20) o, in_out int n);\n"
              "   declare char(3) c; o = 'x'; if (p = 'a') then o = 'y';\n"
              "   c = 'ab'; n = (c ^= p) * 10 + (q < N'b');\nend;"),
         "a", {{0, N()}, {1, N()}}, {{2, S("x")}, {3, I(11)}}},
        {"AnsiMissingTextInputComparesAsNull",
         "vx4_options ansimode;\n" +
             data("method a(varchar(20) p, in_out varchar(20) o, in_out int n);\n"
                  "   o = 'x'; if (p = 'a') then o = 'y'; n = 3; n = (p ^= 'a');\nend;"),
         "a", {{0, N()}}, {{1, S("x")}, {2, N()}}},
        {"DivisionByZeroGivesNull",
         data("method f(int a, in_out double r, in_out int after); r = a / 0; after = 1; end;"), "f",
         {{0, I(3)}}, {{1, N()}, {2, I(1)}}},

        // Decimals.
        {"DecimalArithmeticIsExact",
         data("method f(in_out varchar(30) s, in_out double d);\n"
              "   declare decimal(10,2) x; x = 0.1n + 0.2n; s = x; d = x;\nend;"),
         "f", {}, {{0, S("0.30")}, {1, D(0.3)}}},

        // Arrays and loops.
        {"ArraySumOverDeclaredSize",
         data("method f(int v[4], in_out bigint s);\n"
              "   declare int i; s = 0; do i = 1 to 4; s = s + v[i]; end;\nend;"),
         "f", {{0, IA({1, 2, 3, 4})}}, {{1, B(10)}}},
        {"AnyLengthArrayKnowsItsSize",
         data("method f(double v[*], in_out double s, in_out int n);\n"
              "   declare int i; declare double w[7]; s = 0; n = dim(v) * 10 + dim(w);\n"
              "   do i = 1 to dim(v); s = s + v[i]; end;\nend;"),
         "f", {{0, DA({1.5, 2.5, 3})}}, {{1, D(7)}, {2, I(37)}}},
        {"LocalArrayAndStep",
         data("method f(in_out double r);\n"
              "   declare double a[5]; declare int i;\n"
              "   do i = 1 to 5; a[i] = i * i; end;\n"
              "   r = 0; do i = 5 to 1 by -2; r = r + a[i]; end;\nend;"),
         "f", {}, {{0, D(35)}}},
        {"WhileUntilLeaveContinue",
         data("method f(in_out int w, in_out int u, in_out int c);\n"
              "   declare int i; w = 0; i = 0;\n"
              "   do while (i < 10); i = i + 1; if i = 3 then continue; if i = 6 then leave; w = w + i; end;\n"
              "   u = 0; do until (u >= 4); u = u + 1; end;\n"
              "   c = 0; do i = 1 to 3; c = c + 1; end;\nend;"),
         "f", {}, {{0, I(1 + 2 + 4 + 5)}, {1, I(4)}, {2, I(3)}}},

        // Select and conditional expressions.
        {"SelectWithValuesAndOtherwise",
         data("method f(int a, in_out varchar(10) r);\n"
              "   select (a); when (1, 2) r = 'low'; when (3) r = 'three'; otherwise r = 'other'; end;\nend;"),
         "f", {{0, I(2)}}, {{1, S("low")}}},
        {"SelectWithConditions",
         data("method f(int a, in_out int r);\n"
              "   select; when (a < 0) r = -1; when (a = 0) r = 0; otherwise r = 1; end;\nend;"),
         "f", {{0, I(-5)}}, {{1, I(-1)}}},
        {"ConditionalExpression",
         data("method f(int a, in_out varchar(5) r); r = if a > 0 then 'pos' else 'neg'; end;"), "f",
         {{0, I(4)}}, {{1, S("pos")}}},
        {"InAndLike",
         data("method f(int a, varchar(20) s, in_out int r, in_out int l);\n"
              "   r = a in (1, 5, 9); l = s like 'ab%';\nend;"),
         "f", {{0, I(5)}, {1, S("abcd")}}, {{2, I(1)}, {3, I(1)}}},

        // Methods and overloads.
        {"MethodsWithResultsAndForward",
         data("forward twice;\n"
              "method f(int a, in_out int r); r = twice(a) + 1; end;\n"
              "private method twice(int x) returns int; return x * 2; end;"),
         "f", {{0, I(20)}}, {{1, I(41)}}},
        {"OverloadChosenByArgumentType",
         data("private method k(int x) returns varchar(10); return 'int'; end;\n"
              "private method k(varchar(10) x) returns varchar(10); return 'text'; end;\n"
              "method f(in_out varchar(10) a, in_out varchar(10) b); a = k(1); b = k('x'); end;"),
         "f", {}, {{0, S("int")}, {1, S("text")}}},
        {"InOutArgumentChangesCallerVariable",
         data("private method bump(in_out int x); x = x + 1; end;\n"
              "method f(in_out int r); r = 1; bump(r); bump(r); end;"),
         "f", {}, {{0, I(3)}}},
        {"PackageVariablesKeepValuesBetweenCalls",
         "package counter;\n   declare int n;\n   method init(); n = 100; end;\n"
         "   method next(in_out int r); n = n + 1; r = n; end;\nendpackage;\n",
         "next", {}, {{0, I(101)}}},

        // Native packages.
        {"HashPutGetCount",
         data("method f(in_out varchar(10) v, in_out bigint n, in_out int miss);\n"
              "   declare package hash h(); h.put('a', 'one'); h.put('b', 'two');\n"
              "   h.get('b', v); n = h.count(); miss = h.get('zz', v);\nend;"),
         "f", {}, {{0, S("two")}, {1, B(2)}, {2, I(1)}}},

        // PUT into a string.
        {"PutIntoString",
         data("method f(int a, int b, in_out varchar(40) s); put into s: 'sum:' a b= ' done'; end;"), "f",
         {{0, I(7)}, {1, I(8)}}, {{2, S("sum:7 b=8 done")}}},

        // Built-in functions.
        {"TextBuiltins",
         data("method f(varchar(20) s, in_out varchar(20) u, in_out int n, in_out varchar(20) t);\n"
              "   u = upcase(trim(s)); n = length(s); t = substr(s, 2, 3);\nend;"),
         "f", {{0, S("abcdef  ")}}, {{1, S("ABCDEF")}, {2, I(6)}, {3, S("bcd")}}},
        {"NumberAndDateBuiltins",
         data("method f(in_out double a, in_out int y, in_out int w, in_out double m);\n"
              "   a = round(2.567, 0.01); y = year(mdy(2, 29, 2024)); w = weekday(0); m = mod(17, 5);\nend;"),
         "f", {}, {{0, D(2.57)}, {1, I(2024)}, {2, I(6)}, {3, D(2)}}},

        {"RoundKeepsLargeWholeNumbersAndDecimalHalves",
         data("method f(in_out double a, in_out double b); a = round(1709267400000.0); b = round(2.675, 0.01); end;"),
         "f", {}, {{0, D(1709267400000.0)}, {1, D(2.68)}}},
        {"IntervalsOfPlainNumbersCountInTheirOwnUnit",
         data("method f(in_out int h, in_out int d, in_out int t);\n"
              "   h = intck('hour', 0, 7200); d = intck('day', 0, 3);\n"
              "   t = intck('hour', date '2024-01-01', date '2024-01-02');\nend;"),
         "f", {}, {{0, I(2)}, {1, I(3)}, {2, I(24)}}},

        // SQL on the embedded database.
        {"SqlexecOnTheEmbeddedDatabase",
         data("method f(in_out int a, in_out int b, in_out bigint n, in_out varchar(5) st);\n"
              "   a = sqlexec('create table if not exists lang_t(x int)');\n"
              "   b = sqlexec('insert into lang_t values (1), (2), (3)');\n"
              "   n = sqlrowcount(); st = sqlstate();\nend;"),
         "f", {}, {{0, I(0)}, {1, I(0)}, {2, B(3)}, {3, S("00000")}}},
    };
    return all;
}

class VX4Language : public Vx4Service, public ::testing::WithParamInterface<Case> {};

void setInput(SFSym_h t, const Slot &s) {
    const V &v = s.value;
    switch (v.kind) {
    case V::Int: ASSERT_EQ(sfSymSetInt(t, s.index, static_cast<int32_t>(v.i)), 0); break;
    case V::Big: ASSERT_EQ(sfSymSetBigInt(t, s.index, v.i), 0); break;
    case V::Dbl: ASSERT_EQ(sfSymSetDouble(t, s.index, v.d), 0); break;
    case V::Str: ASSERT_EQ(sfSymSetString(t, s.index, v.s.c_str()), 0); break;
    case V::Null: sfSymSetMissing(t, s.index); break;
    case V::IntArr: {
        std::vector<int32_t> xs(v.arr.begin(), v.arr.end());
        ASSERT_EQ(sfSymSetIntArray(t, s.index, xs.data(), static_cast<int32_t>(xs.size())), 0);
        break;
    }
    case V::DblArr: {
        std::vector<double> xs = v.arr;
        ASSERT_EQ(sfSymSetDoubleArray(t, s.index, xs.data(), static_cast<int32_t>(xs.size())), 0);
        break;
    }
    }
}

void expectOutput(SFSym_h t, const Slot &s, const char *name) {
    const V &v = s.value;
    SCOPED_TRACE(std::string(name) + " slot " + std::to_string(s.index));
    if (v.kind == V::Null) {
        EXPECT_TRUE(sfSymIsMissing(t, s.index));
        return;
    }
    ASSERT_FALSE(sfSymIsMissing(t, s.index));
    switch (v.kind) {
    case V::Int: {
        int32_t out = 0;
        ASSERT_EQ(sfSymGetInt(t, s.index, &out), 0);
        EXPECT_EQ(out, v.i);
        break;
    }
    case V::Big: {
        int64_t out = 0;
        ASSERT_EQ(sfSymGetBigInt(t, s.index, &out), 0);
        EXPECT_EQ(out, v.i);
        break;
    }
    case V::Dbl: {
        double out = 0;
        ASSERT_EQ(sfSymGetDouble(t, s.index, &out), 0);
        EXPECT_NEAR(out, v.d, 1e-9 * std::max(1.0, std::fabs(v.d)));
        break;
    }
    case V::Str: {
        char *out = nullptr;
        ASSERT_EQ(sfSymGetString(t, s.index, &out), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), v.s);
        break;
    }
    default: break;
    }
}

TEST_P(VX4Language, RunsThroughTheService) {
    const Case &c = GetParam();
    // Statements run on the user context's connection: the embedded database.
    if (std::strncmp(c.name, "Sql", 3) == 0) {
        ASSERT_EQ(sfSetVX4Connection(g_, ctx_, "UID=lang"), QZ_OK);
    }
    SF_MODULE_CONTEXT *m = vx4Module(c.name);
    ASSERT_NE(m, nullptr);
    int32_t rev = publish(m, c.source, c.name);
    if (rev <= 0) {
        for (int32_t i = 0; i < m->numCompileMessages; ++i) ADD_FAILURE() << m->compileMessages[i];
        FAIL() << "publish failed";
    }
    // Twice, so that an instance that kept state wrongly or a table reused
    // after a call shows up.
    for (int pass = 0; pass < 2; ++pass) {
        SFSym_h t = table(m, c.entry);
        ASSERT_NE(t, nullptr);
        for (const Slot &s : c.inputs) setInput(t, s);
        ASSERT_EQ(sfExecute(t), QZ_OK);
        if (pass == 0 || std::strcmp(c.name, "PackageVariablesKeepValuesBetweenCalls") != 0) {
            for (const Slot &s : c.outputs) expectOutput(t, s, c.name);
        } else {
            int32_t second = 0;
            ASSERT_EQ(sfSymGetInt(t, 0, &second), 0);
            // The second call may land on another worker, with its own instance.
            EXPECT_TRUE(second == 101 || second == 102) << second;
        }
        sfSymDestroy(t);
    }
}

INSTANTIATE_TEST_SUITE_P(Sections, VX4Language, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace vx4t;

class VX4LanguageModules : public Vx4Service {
protected:
    // A program whose entry point f(int a, in_out int r), called with a = 3,
    // ends with an integer overflow: the log must name its line (counted
    // after dataProgram's "data _null_;") and the method it happened in.
    void expectOverflowAt(const std::string &module, const char *methods, int line, const char *method) {
        SCOPED_TRACE(methods);
        SF_MODULE_CONTEXT *m = vx4Module(module.c_str());
        ASSERT_GT(publish(m, dataProgram(methods), "lines.vx4"), 0);
        LogCapture log("App.TableServices");
        SFSym_h t = table(m, "f");
        ASSERT_NE(t, nullptr);
        sfSymSetInt(t, 0, 3);
        EXPECT_NE(sfExecute(t), QZ_OK);
        sfSymDestroy(t);
        const std::string want =
            "lines.vx4:" + std::to_string(line) + ": in method " + method + ": Integer overflow.";
        EXPECT_NE(log.text().find(want), std::string::npos) << log.text();
    }

    struct OverflowRow {
        const char *methods;
        int line; // in the program, after dataProgram's "data _null_;"
    };

    // expectOverflowAt for each row, each in a module of its own.
    template <size_t N>
    void expectOverflowsAt(const std::string &label, const OverflowRow (&rows)[N], const char *method) {
        for (size_t k = 0; k < N; ++k)
            expectOverflowAt(label + " " + std::to_string(k + 1), rows[k].methods, rows[k].line, method);
    }
};

// A package published by one module is used by another of the same user
// context, through a reference made with _new_.
TEST_F(VX4LanguageModules, PackageOfAnotherModuleIsUsedThroughAReference) {
    SF_MODULE_CONTEXT *geo = vx4Module("geometry module");
    ASSERT_GT(publish(geo,
                      "package geometry;\n"
                      "   declare double scale;\n"
                      "   method init(); scale = 2; end;\n"
                      "   method area(double w, double h, in_out double a); a = w * h * scale; end;\n"
                      "endpackage;\n"),
              0);
    SF_MODULE_CONTEXT *user = vx4Module("user module");
    int32_t rev = publish(user, dataProgram("method f(double w, double h, in_out double a);\n"
                                            "   declare package geometry g; g = _new_ geometry();\n"
                                            "   g.area(w, h, a);\nend;"));
    if (rev <= 0)
        for (int32_t i = 0; i < user->numCompileMessages; ++i) ADD_FAILURE() << user->compileMessages[i];
    ASSERT_GT(rev, 0);
    SFSym_h t = table(user, "f");
    ASSERT_NE(t, nullptr);
    sfSymSetDouble(t, 0, 3);
    sfSymSetDouble(t, 1, 4);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    double a = 0;
    ASSERT_EQ(sfSymGetDouble(t, 2, &a), 0);
    EXPECT_EQ(a, 24.0);
    sfSymDestroy(t);
}

// PUT without a target writes its line to the PUT logger.
TEST_F(VX4LanguageModules, PutWritesItsLineToThePutLogger) {
    const char *name = "App.TableServices.VX4.Runtime.Put";
    QZLoggerFactory *f = g_->qzPtr->loggerFactory;
    QZLogger *putLogger = f->getLogger(f, name);
    ASSERT_NE(putLogger, nullptr);
    putLogger->ops->setLevel(putLogger, QZ_LOG_INFO);
    qzmkMemoryAppenderAttach(name);
    qzmkMemoryAppenderClear();
    SF_MODULE_CONTEXT *m = vx4Module("put module");
    ASSERT_GT(publish(m, dataProgram("method f(int a); put 'value:' a= 'end'; end;")), 0);
    SFSym_h t = table(m, "f");
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 5);
    EXPECT_EQ(sfExecute(t), QZ_OK);
    sfSymDestroy(t);
    size_t n = qzmkMemoryAppenderText(nullptr, 0);
    std::string lines(n + 1, '\0');
    qzmkMemoryAppenderText(&lines[0], lines.size());
    qzmkMemoryAppenderDetach();
    EXPECT_NE(lines.find("value:a=5end"), std::string::npos) << lines;
}

// A statement on a user context the host gave no connection answers the
// run time's no-connection status with SQLSTATE 08003, and the log says what
// the host must do; once connected, the same revision's statements run.
TEST_F(VX4LanguageModules, SqlWithoutAConnectionNamesTheRemedy) {
    SF_MODULE_CONTEXT *m = vx4Module("sql module");
    ASSERT_GT(publish(m, dataProgram("method f(in_out int rc, in_out varchar(5) st);\n"
                                     "   rc = sqlexec('select 1'); st = sqlstate();\nend;")),
              0);
    LogCapture log("App.TableServices");
    SFSym_h t = table(m, "f");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t rc = 0;
    char *state = nullptr;
    ASSERT_EQ(sfSymGetInt(t, 0, &rc), 0);
    ASSERT_EQ(sfSymGetString(t, 1, &state), 0);
    EXPECT_EQ(static_cast<uint32_t>(rc), QZED_E_NO_CONNECTION);
    EXPECT_STREQ(state, "08003");
    EXPECT_NE(log.text().find("has no database connection: the host gives it one with sfSetVX4Connection"),
              std::string::npos)
        << log.text();

    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, ""), QZ_OK);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    ASSERT_EQ(sfSymGetInt(t, 0, &rc), 0);
    ASSERT_EQ(sfSymGetString(t, 1, &state), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(state, "00000");
    sfSymDestroy(t);
}

// Inputs left out, as the embedding guide describes them: a number holds 0
// and is not missing, a text is null (and a PUT of it writes nothing, as of
// any null text); an input set missing is missing in the method.
TEST_F(VX4LanguageModules, InputsLeftOutHoldWhatTheGuideSays) {
    SF_MODULE_CONTEXT *m = vx4Module("unset inputs module");
    ASSERT_GT(publish(m, dataProgram("method f(int a, varchar(10) s, in_out int ma, in_out int ms, "
                                     "in_out varchar(20) t);\n"
                                     "   ma = missing(a); ms = missing(s); t = 'a=' || a || ' s=' || s;\n"
                                     "   put 's=' s;\nend;")),
              0);
    LogCapture log("App.TableServices");
    SFSym_h t = table(m, "f");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sfSymIsMissing(t, 0), 0);
    EXPECT_EQ(sfSymIsMissing(t, 1), 1);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t ma = -1, ms = -1;
    char *text = nullptr;
    ASSERT_EQ(sfSymGetInt(t, 2, &ma), 0);
    ASSERT_EQ(sfSymGetInt(t, 3, &ms), 0);
    ASSERT_EQ(sfSymGetString(t, 4, &text), 0);
    EXPECT_EQ(ma, 0);
    EXPECT_EQ(ms, 1);
    EXPECT_STREQ(text, "a=0 s=");
    EXPECT_EQ(log.text().find("could not be converted"), std::string::npos) << log.text();

    sfSymSetMissing(t, 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    ASSERT_EQ(sfSymGetInt(t, 2, &ma), 0);
    EXPECT_EQ(ma, 1);
    sfSymDestroy(t);
}

// A run-time error's message names the source (the publish tag), the line
// and the method where it happened, also in a method another one called.
TEST_F(VX4LanguageModules, ARunTimeErrorNamesItsSourceLineAndMethod) {
    SF_MODULE_CONTEXT *m = vx4Module("placed errors");
    ASSERT_GT(publish(m, dataProgram("method twice(int a) returns int;\n"
                                     "   return a * 2147483647;\n"
                                     "end;\n"
                                     "method f(int a, in_out int r);\n"
                                     "   r = a;\n"
                                     "   r = twice(a);\n"
                                     "end;"),
                      "placed.vx4"),
              0);
    LogCapture log("App.TableServices");
    SFSym_h t = table(m, "f");
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 3);
    EXPECT_NE(sfExecute(t), QZ_OK);
    sfSymDestroy(t);
    // dataProgram's first line is "data _null_;": the product is on line 3.
    EXPECT_NE(log.text().find("placed.vx4:3: in method twice: Integer overflow."), std::string::npos) << log.text();
}

// The line an error names where a statement's line is stored once for
// several: a loop's one-statement body (summing into a parameter or a
// local), an if's arms on its own line or
// on their own, an arm reached after calls in the conditions.
TEST_F(VX4LanguageModules, AnErrorNamesItsLineInLoopsAndIfArms) {
    const OverflowRow rows[] = {
        {"method f(int a, in_out int r);\n   declare int i;\n   r = 2147483600;\n   do i = 1 to 100;\n"
         "      r = r + i;\n   end;\nend;", 6},
        {"method f(int a, in_out int r);\n   declare int i, t;\n   t = 2147483600;\n   do i = 1 to 100;\n"
         "      t = t + i;\n   end;\n   r = t;\nend;", 6},
        {"method f(int a, in_out int r);\n   r = 2147483647;\n   if a > 0 then r = r + a;\nend;", 4},
        {"method f(int a, in_out int r);\n   r = 2147483647;\n   if a > 0 then\n      r = r + a;\nend;", 5},
        {"method f(int a, in_out int r);\n   r = 2147483647;\n   if a < 0 then r = 0;\n   else r = r + a;\nend;", 5},
        {"method one(int a) returns int;\n   return a;\nend;\nmethod f(int a, in_out int r);\n   r = 2147483647;\n"
         "   if one(a) < 0 then r = 0;\n   elif one(a) > 0 then r = r + a;\nend;", 8},
        {"method one(int a) returns int;\n   return a;\nend;\nmethod f(int a, in_out int r);\n   r = 2147483647;\n"
         "   if one(a) > 0 then r = r + one(a);\nend;", 7},
        // after calls that returned (the last of a recursion among them), and
        // in the copy of a body that takes its arguments as present
        {"method f(int a, in_out int r);\n   if a > 0 then f(a - 1, r);\n   else r = 2147483647;\n"
         "   r = r + a;\nend;", 5},
        {"method f(int a, in_out int r);\n   r = a + 2147483645;\nend;", 3},
        {"method one(int a) returns int;\n   return a;\nend;\nmethod f(int a, in_out int r);\n"
         "   r = one(a) + one(a) + 2147483645;\nend;", 6},
        // a product in a native call's argument, and one after a native call,
        // in a loop whose variable the call takes by value
        {"method f(int a, in_out int r);\n   declare package hash h;\n   declare int i;\n   h = _new_ hash();\n"
         "   do i = 1073741820 to 1073741830;\n      h.put(i, i * 2);\n   end;\nend;", 7},
        {"method f(int a, in_out int r);\n   declare package hash h;\n   declare int i, v;\n   h = _new_ hash();\n"
         "   do i = 1073741820 to 1073741830;\n      h.put(i, a);\n      v = i * -2;\n   end;\nend;", 8},
        // a loop of one call: in an argument after the method called stored
        // its own lines, and after a loop of one native call
        {"method g(int a, in_out int r);\n   r = a;\n   r = r - 1;\nend;\nmethod f(int a, in_out int r);\n"
         "   declare int i;\n   do i = 1 to 10;\n      g(i * 268435456, r);\n   end;\nend;", 9},
        {"method f(int a, in_out int r);\n   declare package hash h;\n   declare int i;\n   h = _new_ hash();\n"
         "   do i = 1 to 5;\n      h.put(i, a);\n   end;\n   r = 2147483647;\n   r = r + a;\nend;", 10},
        // sums into a bigint in_out parameter
        {"method f(int a, in_out bigint r);\n   declare bigint b;\n   declare int i;\n   b = 4611686018427387904;\n"
         "   r = 0;\n   do i = 1 to 3;\n      r = r + b;\n   end;\nend;", 8},
        {"method f(int a, in_out bigint r);\n   r = 9223372036854775000;\n   r += a * 1000;\nend;", 4},
    };
    expectOverflowsAt("lines", rows, "f");
}

// The line and method an error names when it follows a method's calls of
// itself: one that stores a single line for its statements, and one whose
// deepest call stored another line before returning.
TEST_F(VX4LanguageModules, AnErrorAfterRecursiveCallsNamesItsLine) {
    const OverflowRow rows[] = {
        {"method g(int a) returns int;\n   if a = 0 then return 2147483640;\n   return g(a - 1) + 3;\nend;\n"
         "method f(int a, in_out int r);\n   r = g(a);\nend;", 4},
        {"method one(int a) returns int;\n   return a;\nend;\n"
         "method g(int a) returns int;\n   if a = 0 then return one(2147483640);\n   return g(a - 1) + 3;\nend;\n"
         "method f(int a, in_out int r);\n   r = g(a);\nend;", 7},
        {"method one(int a) returns int;\n   return a;\nend;\n"
         "method g(int a) returns int;\n   if a = 0 then return one(2147483640);\n"
         "   return g(a - 1) + g(a - 1) - g(a - 1) + 3;\nend;\n"
         "method f(int a, in_out int r);\n   r = g(a);\nend;", 7},
        // a bound from an early return that leaves room for the overflow
        {"method g(int a) returns int;\n   if a > 3 then return a;\n   return g(a + 2147483645);\nend;\n"
         "method f(int a, in_out int r);\n   r = g(a);\nend;", 4},
        {"method g(int a) returns int;\n   if a < -10 then return a;\n   return g(a - 2147483647);\nend;\n"
         "method f(int a, in_out int r);\n   r = g(a - 8);\nend;", 4},
        // a sum of two bigint results past the type's end
        {"method g(int a) returns bigint;\n   if a = 0 then return 4611686018427387904;\n"
         "   return g(a - 1) + g(a - 1);\nend;\n"
         "method f(int a, in_out int r);\n   r = g(a);\nend;", 4},
        // two methods calling each other, each storing its own line
        {"forward g;\nmethod h(int a) returns int;\n   return g(a - 1) + 1;\nend;\n"
         "method g(int a) returns int;\n   if a = 0 then return 2147483640;\n   return h(a) + 2;\nend;\n"
         "method f(int a, in_out int r);\n   r = g(a);\nend;", 8},
    };
    expectOverflowsAt("recursion lines", rows, "g");
}

// A failed http call-out logs curl's reason, and a refused request why.
TEST_F(VX4LanguageModules, AFailedHttpCallLogsWhy) {
    SF_MODULE_CONTEXT *m = vx4Module("http failures");
    ASSERT_GT(publish(m, dataProgram("method f(varchar(100) url, in_out int rc);\n"
                                     "   declare package http web; web = _new_ http();\n"
                                     "   web.createPost(url); rc = web.execute('x');\nend;")),
              0);
    LogCapture log("App.TableServices");
    struct Row {
        const char *url;
        const char *logged;
    };
    const Row rows[] = {
        {"http://127.0.0.1:1/none", "http POST http://127.0.0.1:1/none failed: "},
        {"ftp://example/none", "createPost refused the URL 'ftp://example/none'"},
    };
    for (const Row &r : rows) {
        SFSym_h t = table(m, "f");
        ASSERT_NE(t, nullptr);
        sfSymSetString(t, 0, r.url);
        ASSERT_EQ(sfExecute(t), QZ_OK);
        int32_t rc = 0;
        ASSERT_EQ(sfSymGetInt(t, 1, &rc), 0);
        EXPECT_EQ(static_cast<uint32_t>(rc), SF_E_HTTP_FAILED) << r.url;
        EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
        sfSymDestroy(t);
    }
}

// A failed statement logs the driver's reason beside its status: the module
// itself sees only the status and the SQLSTATE.
TEST_F(VX4LanguageModules, AFailedStatementLogsTheDriversReason) {
    ASSERT_EQ(sfSetVX4Connection(g_, ctx_, ""), QZ_OK);
    SF_MODULE_CONTEXT *m = vx4Module("failing sql module");
    ASSERT_GT(publish(m, dataProgram("method f(in_out int rc);\n   rc = sqlexec('select * from no_such_table');\nend;")),
              0);
    LogCapture log("App.TableServices");
    SFSym_h t = table(m, "f");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t rc = 0;
    ASSERT_EQ(sfSymGetInt(t, 0, &rc), 0);
    EXPECT_EQ(static_cast<uint32_t>(rc), QZTS_ERROR);
    EXPECT_NE(log.text().find("no such table: no_such_table"), std::string::npos) << log.text();
    sfSymDestroy(t);
}

}  // namespace

namespace {
using namespace vx4t;
// Results of calls through references, handed straight to another call.
class VX4Nested : public Vx4Service {};
TEST_F(VX4Nested, ResultsOfReferenceCallsAsArguments) {
    SF_MODULE_CONTEXT *p = vx4Module("du module");
    ASSERT_GT(publish(p, "package du;\n"
                         "   method mk(int y) returns double; return y; end;\n"
                         "   method name(int y) returns varchar(10); return 'n' || y; end;\n"
                         "   method diff(double a, double b) returns double; return b - a; end;\n"
                         "   method join(varchar(10) a, varchar(10) b) returns varchar(20); return a || b; end;\n"
                         "endpackage;\n"), 0);
    SF_MODULE_CONTEXT *bx = vx4Module("box module");
    ASSERT_GT(publish(bx, "package box;\n   declare double v;\n"
                          "   method box(double x); v = x; end;\n"
                          "   method get() returns double; return v; end;\n"
                          "endpackage;\n"), 0);
    SF_MODULE_CONTEXT *mk = vx4Module("maker module");
    ASSERT_GT(publish(mk, "package maker;\n"
                          "   method make(double x) returns package box; declare package box b; b = _new_ box(x); return b; end;\n"
                          "   method sub(package box a, package box b) returns double; return b.get() - a.get(); end;\n"
                          "endpackage;\n"), 0);
    SF_MODULE_CONTEXT *user = vx4Module("nested user");
    int32_t rev = publish(user, dataProgram("method f(in_out double r, in_out varchar(20) s);\n"
                                            "   declare package du d; d = _new_ du();\n"
                                            "   r = d.diff(d.mk(1), d.mk(5)); s = d.join(d.name(1), d.name(2));\n"
                                            "   declare package maker m; m = _new_ maker();\n"
                                            "   r = r + m.sub(m.make(10), m.make(30));\nend;"));
    for (int32_t i = 0; i < user->numCompileMessages; ++i) ADD_FAILURE() << user->compileMessages[i];
    ASSERT_GT(rev, 0);
    SFSym_h t = table(user, "f");
    ASSERT_EQ(sfExecute(t), QZ_OK);
    double r = 0;
    sfSymGetDouble(t, 0, &r);
    EXPECT_EQ(r, 24.0);
    char *s = nullptr;
    sfSymGetString(t, 1, &s);
    EXPECT_STREQ(s, "n1n2");
    sfSymDestroy(t);
}
}  // namespace
