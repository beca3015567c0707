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

// ---- a string grown in place ------------------------------------------------------

// The encodings the in-place paths are held to, each as a type and its id.
struct Encoding {
    const char *what;
    TK kind;
    const char *name;
    int32_t cei;
};
const Encoding kEncodings[] = {{"UTF-8", TK::VarChar, "utf-8", QZ_CEI_UTF8},
                               {"Latin-1", TK::VarChar, "latin1", QZ_CEI_LATIN1},
                               {"UTF-16", TK::VarChar, "utf16le", 25},
                               {"4-byte", TK::NVarChar, "", 27}};

int64_t characters(const std::string &utf8) {
    int64_t n = 0;
    for (unsigned char ch : utf8) n += (ch & 0xC0) != 0x80;
    return n;
}

// Where a string starts: null, empty, short text, or three characters short
// of its declared length.
std::vector<std::pair<std::string, std::string>> startsFor(int64_t length) {
    std::string nearlyFull;
    for (int64_t i = 0; i + 3 < length; ++i) nearlyFull += i % 2 ? "é" : "a";
    return {{"null", "<null>"}, {"empty", ""}, {"short", "Grüße"}, {"nearly full", nearlyFull}};
}

// Runs `passes` times a function whose io[0] grows in place and whose io[1]
// takes the same text made whole; after each pass the two are equal. io[2]
// and io[3] are an int and its indicator, null on the third pass.
void expectSameGrowth(const GenFn &g, const Encoding &e, int64_t length, int passes) {
    ValuesWorld w;
    ASSERT_TRUE(w.compile({g.text("grow")}));
    for (const auto &start : startsFor(length)) {
        _VX4String grown = w.str(e.cei, length, true), whole = w.str(e.cei, length, true);
        if (start.second != "<null>") w.set(grown, start.second);
        ASSERT_EQ(ValuesWorld::text(grown), start.second) << e.what;
        for (int pass = 0; pass < passes; ++pass) {
            int32_t n = 1000 * pass + 7;
            int8_t ind = pass == 2 ? -1 : 0;
            EXPECT_EQ(w.run("grow", {&grown, &whole, &n, &ind}), 0u);
            const std::string got = ValuesWorld::text(grown);
            EXPECT_EQ(got, ValuesWorld::text(whole)) << e.what << ", " << length << " characters, from " << start.first
                                                      << ", pass " << pass;
            EXPECT_LE(characters(got), length) << e.what;
        }
        EXPECT_TRUE(w.messages.take().empty()) << e.what;
        grown.strategy->destroy(&grown, 0);
        whole.strategy->destroy(&whole, 0);
    }
}

// put into s: s ...; keeps s's text in place and joins the rest: the same
// text as the whole line built and moved in (put into t: s ...), in every
// encoding, from every start, with absent numbers, cut at the declared
// length and at 32767 characters.
TEST(Vx4ValuesPut, IntoItselfGivesTheWholeLinesText) {
    for (const Encoding &e : kEncodings)
        for (int64_t length : {int64_t{12}, int64_t{32767}}) {
            GenFn g;
            Ctx &c = g.ctx();
            Type t = Type::str(e.kind, length);
            t.encoding = e.name;
            const CVal s = GenFn::io(0, t), whole = GenFn::io(1, t), n = GenFn::io(2, Type::of(TK::Int));
            const std::vector<PutPiece> line = {value(s), value(n), text(" é%"), value(dblC("vx4v_missing(-88)", "-88")),
                                                value(strLit(g, U"ü"))};
            put(c, line, &whole);
            put(c, line, &s);
            expectSameGrowth(g, e, length, 5);
        }
}

// s = s || x joins x onto s in place: the same text as the join made whole
// and assigned (t = s || x), in every encoding, from every start, with a
// null piece, cut at the declared length and at 32767 characters.
TEST(Vx4ValuesPut, JoinOntoItselfGivesTheWholeJoinsText) {
    for (const Encoding &e : kEncodings)
        for (int64_t length : {int64_t{12}, int64_t{32767}}) {
            GenFn g;
            Ctx &c = g.ctx();
            Type t = Type::str(e.kind, length);
            t.encoding = e.name;
            const CVal s = GenFn::io(0, t), whole = GenFn::io(1, t), n = GenFn::io(2, Type::of(TK::Int));
            Type piece = Type::str(e.kind, 12);
            piece.encoding = e.name;
            const CVal p = c.temp(piece);
            c.emit("if (" + n.ind + " < 0) vx4v_snull(" + p.value + "); else vx4v_itos(" + p.value + ", " + n.value +
                   ", 0);");
            const Type joined = Type::str(e.kind, std::min<int64_t>(32767, length + 12));
            assign(c, whole, concat(c, s, p, joined));
            append(c, s, p);
            append(c, s, strLit(g, U" é"));
            assign(c, whole, concat(c, whole, strLit(g, U" é"), joined));
            expectSameGrowth(g, e, length, 5);
        }
}
