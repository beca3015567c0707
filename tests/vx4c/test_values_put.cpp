// PUT recipes run for real: items of every kind written to the block's PUT
// journal, one line per statement, and PUT into a string.
#include "values_fixture.h"

using namespace vx4;

namespace {

PutPiece text(const std::string &t) { return {PutPiece::Text, t, {}}; }
PutPiece value(const CVal &v) { return {PutPiece::Value, "", v}; }
PutPiece nameEq(const std::string &n, const CVal &v) { return {PutPiece::NameEq, n, v}; }

TEST(Vx4ValuesPut, LinesOfEveryKindOfItem) {
    GenFn g;
    Ctx &c = g.ctx();
    CVal total = c.temp(Type::of(TK::Int));
    c.emit(total.value + " = 5; " + total.ind + " = 0;");
    put(c, {text("total is "), value(total)}, nullptr);
    put(c, {value(intC("1")), value(intC("9000000000LL", "0", TK::BigInt)), value(dblC("2.5"))}, nullptr);
    put(c, {nameEq("x", dblC("0.1")), nameEq("d", decLit(g, "12.50"))}, nullptr);
    put(c, {value(strLit(g, U"Grüße", true)), text(" 100% "), value(clockC(TK::Date, "23435.0"))}, nullptr);
    put(c, {value(dblC("vx4v_missing(-88)", "-88")), value(dblC("vx4v_missing(-87)", "-87")), value(intC("0", "-1"))},
        nullptr);
    put(c, {}, nullptr);
    std::vector<std::string> expect = {
        "total is 5", "1 9000000000 2.5", "x=0.1 d=12.50", "Grüße 100% 2024-02-29", ". A .", " ",
    };

    ValuesWorld w;
    w.usePutJournal();
    ASSERT_TRUE(w.compile({g.text("puts")}));
    EXPECT_EQ(w.run("puts", {nullptr}), 0u);
    EXPECT_EQ(w.put.lines, expect);
    EXPECT_TRUE(w.messages.take().empty());
}

// In ansimode an absent number is written as in the default mode: text
// never disappears from a line because a value was null.
TEST(Vx4ValuesPut, AbsentNumbersInAnsimode) {
    GenFn g(true);
    put(g.ctx(), {value(intC("0", "-1")), value(dblC("0", "-1")), value(decLit(g, "1.5")), value(dblC("vx4v_missing(-89)", "-89"))},
        nullptr);
    ValuesWorld w(QZED_XF_ANSI);
    w.usePutJournal();
    ASSERT_TRUE(w.compile({g.text("ansi")}));
    EXPECT_EQ(w.run("ansi", {nullptr}), 0u);
    EXPECT_EQ(w.put.lines, std::vector<std::string>{". . 1.5 _"});
}

TEST(Vx4ValuesPut, IntoAStringInsteadOfTheJournal) {
    GenFn g;
    Ctx &c = g.ctx();
    Type t = Type::str(TK::VarChar, 10);
    t.encoding = "latin1";
    CVal into = c.temp(t);
    put(c, {text("n="), value(intC("5")), text(" at "), value(strLit(g, U"Grüße"))}, &into);
    CVal out = GenFn::io(1, Type::str(TK::VarChar, 40));
    assign(c, out, into);

    ValuesWorld w;
    w.usePutJournal();
    ASSERT_TRUE(w.compile({g.text("into")}));
    _VX4String result = w.str(QZ_CEI_UTF8, 40, true);
    EXPECT_EQ(w.run("into", {nullptr, &result}), 0u);
    EXPECT_EQ(ValuesWorld::text(result), "n=5 at Grü") << "cut to the target's 10 characters";
    EXPECT_TRUE(w.put.lines.empty()) << "nothing goes to the journal";
    result.strategy->destroy(&result, 0);
}

}  // namespace
