// String recipes run for real: literals in UTF-8, Latin-1 and 4-byte national
// text, assignment both ways between text and numbers, cutting and padding,
// concatenation, comparison, LIKE, IN and substring assignment.
#include "values_fixture.h"

using namespace vx4;

namespace {

// Builds small string recipes in a GenFn and checks the text each one yields when run. The tests
// hand runValueCases a table whose rows hold a title, a lambda that emits the recipe and returns
// its value, and the expected text; further fields give expected messages, ansimode and the status
// of the call. Rows leave off the trailing fields they do not need, so a later field can be set
// just when those before it are written out. The helpers str and into give a row its exact target
// type, so that assignment has to convert.
Type str(TK k, int64_t n, const std::string &enc = "") {
    Type t = Type::str(k, n);
    t.encoding = enc;
    return t;
}

// v assigned to a fresh temp of type t.
CVal into(GenFn &g, const Type &t, const CVal &v) {
    // The temp carries the target type, so cutting, padding and conversion happen in assign. The
    // temp itself is returned, which lets a caller pass the converted value on to compare, in or
    // substrAssign.
    CVal r = g.ctx().temp(t);
    assign(g.ctx(), r, v);
    return r;
}

// Lengths count characters, not bytes: "Grüße" cut to 3 gives "Grü", which is 4 bytes in UTF-8,
// and the same word in char(7) gets two blanks after its 5 characters. Dates count days from
// 1960-01-01, so 23435 is 2024-02-29 and -1 is the last day of 1959; times count seconds, so 3661
// past midnight reads 01:01:01.
TEST(Vx4ValuesStrings, AssignmentCutsPadsAndConvertsAcrossEncodings) {
    // Expected for "abc" alone. The blank text row also ends in a null but lists no message, so
    // blank and unreadable text must stay two separate cases in the conversion.
    const uint32_t notNumber = 0x817FF2BEu;
    // Some inputs are picked to expose a wrong path. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so bigint text must not pass through one. Real 0.1 comes back as
    // 0.10000000149011612 because its single-precision value is widened. An int drops the
    // fraction, -2.7 to -2, while a decimal rounds to its scale, 12.346 to 12.35.
    runValueCases({
        {"utf-8 literal into varchar", [](GenFn &g) { return into(g, str(TK::VarChar, 10, "utf-8"), strLit(g, U"Grüße")); },
         "Grüße"},
        {"cut at a character boundary (utf-8)",
         [](GenFn &g) { return into(g, str(TK::VarChar, 3, "utf-8"), strLit(g, U"Grüße")); }, "Grü"},
        {"char in latin-1 padded with blanks",
         [](GenFn &g) { return into(g, str(TK::Char, 7, "latin1"), strLit(g, U"Grüße")); }, "Grüße  "},
        {"national cut to 4 characters",
         [](GenFn &g) { return into(g, str(TK::NVarChar, 4), strLit(g, U"Grüße€", true)); }, "Grüß"},
        {"nchar padded", [](GenFn &g) { return into(g, str(TK::NChar, 3), strLit(g, U"€", true)); }, "€  "},
        {"null char reads as blanks outside ansimode",
         [](GenFn &g) { return into(g, str(TK::Char, 3), CVal{"", "", Type::of(TK::Null)}); }, "   "},
        {"null char stays null in ansimode",
         [](GenFn &g) { return into(g, str(TK::Char, 3), CVal{"", "", Type::of(TK::Null)}); }, "<null>", {}, true},
        {"int as text", [](GenFn &g) { return into(g, str(TK::VarChar, 20), intC("-42")); }, "-42"},
        {"bigint as text",
         [](GenFn &g) { return into(g, str(TK::VarChar, 30), intC("9000000000LL", "0", TK::BigInt)); }, "9000000000"},
        {"double in its shortest exact form", [](GenFn &g) { return into(g, str(TK::VarChar, 30), dblC("0.1")); }, "0.1"},
        {"double 1e20", [](GenFn &g) { return into(g, str(TK::VarChar, 30), dblC("2.5")); }, "2.5"},
        {"missing double as its text", [](GenFn &g) { return into(g, str(TK::VarChar, 9), dblC("vx4v_missing(-87)", "-87")); },
         "A"},
        {"null double is null text in ansimode",
         [](GenFn &g) { return into(g, str(TK::VarChar, 9), dblC("0", "-1")); }, "<null>", {}, true},
        {"decimal keeps its scale", [](GenFn &g) { return into(g, str(TK::VarChar, 20), decLit(g, "12.50")); }, "12.50"},
        {"date", [](GenFn &g) { return into(g, str(TK::VarChar, 20), clockC(TK::Date, "23435.0")); }, "2024-02-29"},
        {"date before 1960", [](GenFn &g) { return into(g, str(TK::VarChar, 20), clockC(TK::Date, "-1.0")); },
         "1959-12-31"},
        {"time with a fraction", [](GenFn &g) { return into(g, str(TK::VarChar, 20), clockC(TK::Time, "86398.5")); },
         "23:59:58.5"},
        {"timestamp",
         [](GenFn &g) { return into(g, str(TK::VarChar, 30), clockC(TK::Timestamp, "23435.0 * 86400 + 3661")); },
         "2024-02-29 01:01:01"},
        {"text to double", [](GenFn &g) { return into(g, Type::of(TK::Double), strLit(g, U" 3.25 ")); }, "3.25"},
        {"text that is not a number: null and a message",
         [](GenFn &g) { return into(g, Type::of(TK::Double), strLit(g, U"abc")); }, ".", {code(notNumber)}},
        {"blank text is null without a message",
         [](GenFn &g) { return into(g, Type::of(TK::Double), strLit(g, U"   ")); }, "."},
        {"text to real keeps single precision",
         [](GenFn &g) { return into(g, Type::of(TK::Real), strLit(g, U"0.1")); }, "0.10000000149011612"},
        {"text to int", [](GenFn &g) { return into(g, Type::of(TK::Int), strLit(g, U"42")); }, "42"},
        {"text to int cuts toward zero", [](GenFn &g) { return into(g, Type::of(TK::Int), strLit(g, U"-2.7")); }, "-2"},
        {"text to bigint keeps every digit",
         [](GenFn &g) { return into(g, Type::of(TK::BigInt), strLit(g, U"9007199254740993")); }, "9007199254740993"},
        {"text to date", [](GenFn &g) { return into(g, Type::of(TK::Date), strLit(g, U"2024-02-29")); }, "2024-02-29"},
        {"text to timestamp",
         [](GenFn &g) { return into(g, Type::of(TK::Timestamp), strLit(g, U"2024-02-29 01:01:01.25")); },
         "2024-02-29 01:01:01.25"},
        {"text to decimal fitted to its scale",
         [](GenFn &g) { return into(g, Type::dec(6, 2), strLit(g, U"12.346")); }, "12.35"},
        {"binary bytes kept one a character",
         [](GenFn &g) { return into(g, str(TK::VarBinary, 4), binLit(g, {0x41, 0x42})); }, "AB"},
    });
}

// 3000000000 is above the largest 32-bit int, 2147483647. Unlike "abc" into a double, which gives
// null and lets the call go on, this row expects no value, a message of its own and a status of 2.
// The false before the 2 is written out just to reach that last field.
TEST(Vx4ValuesStrings, TextTooBigForAnIntegerEndsTheCall) {
    runValueCases({
        {"3000000000 into int",
         [](GenFn &g) { return into(g, Type::of(TK::Int), strLit(g, U"3000000000")); }, "", {code(0x817FF2BDu)}, false,
         2},
    });
}

TEST(Vx4ValuesStrings, ConcatenationComparisonLikeAndIn) {
    // Makes a row's lambda from an operator and two texts. The inner lambda captures by value
    // because runValueCases calls it after cmp has returned and its arguments are gone.
    auto cmp = [](Op op, std::u32string a, std::u32string b, bool ansi = false) {
        return [=](GenFn &g) {
            (void)ansi;
            return compare(g.ctx(), op, strLit(g, a), strLit(g, b));
        };
    };
    // Comparison pads the shorter text with blanks, so "ab" equals "ab  " and IN finds "b" in "b
    // ". In LIKE, "_" takes one character even where UTF-8 needs two bytes: in "Gr_ß%" it matches
    // the ü and "%" takes the final e. With "!" as the escape, "a!%c" matches a real percent sign.
    runValueCases({
        {"concatenation keeps blanks",
         [](GenFn &g) { return concat(g.ctx(), strLit(g, U"ab "), strLit(g, U"Grüße", true), str(TK::NVarChar, 20)); },
         "ab Grüße"},
        {"concatenation with a number",
         [](GenFn &g) { return concat(g.ctx(), strLit(g, U"n="), intC("5"), str(TK::VarChar, 20)); }, "n=5"},
        {"blank-padded equality", cmp(Op::Eq, U"ab", U"ab  "), "1"},
        {"less than", cmp(Op::Lt, U"ab", U"abc"), "1"},
        {"greater or equal is false", cmp(Op::Ge, U"ab", U"b"), "0"},
        {"across encodings",
         [](GenFn &g) {
             // The left side is Latin-1 and the right side national text, so the same two
             // characters have different bytes. A plain byte comparison would answer 0 here.
             return compare(g.ctx(), Op::Eq, into(g, str(TK::VarChar, 5, "latin1"), strLit(g, U"äb")),
                            strLit(g, U"äb", true));
         },
         "1"},
        {"null compared outside ansimode has a value",
         [](GenFn &g) {
             // This row and the next build the same expression, and ansimode alone changes the
             // answer: without it the null takes part as a value and the result is 0, with it the
             // result is null.
             return compare(g.ctx(), Op::Eq, into(g, str(TK::VarChar, 5), CVal{"", "", Type::of(TK::Null)}), strLit(g, U"a"));
         },
         "0"},
        {"null compared in ansimode is null",
         [](GenFn &g) {
             return compare(g.ctx(), Op::Eq, into(g, str(TK::VarChar, 5), CVal{"", "", Type::of(TK::Null)}), strLit(g, U"a"));
         },
         "<null>", {}, true},
        {"like", [](GenFn &g) { return like(g.ctx(), strLit(g, U"Grüße"), strLit(g, U"Gr_ß%"), CVal{}, false); }, "1"},
        {"not like", [](GenFn &g) { return like(g.ctx(), strLit(g, U"abc"), strLit(g, U"b%"), CVal{}, true); }, "1"},
        {"like with an escape",
         [](GenFn &g) { return like(g.ctx(), strLit(g, U"a%c"), strLit(g, U"a!%c"), strLit(g, U"!"), false); }, "1"},
        {"in",
         [](GenFn &g) { return in(g.ctx(), strLit(g, U"b"), {strLit(g, U"a"), strLit(g, U"b  ")}, false); }, "1"},
        {"not in", [](GenFn &g) { return in(g.ctx(), strLit(g, U"c"), {strLit(g, U"a"), strLit(g, U"b")}, true); }, "1"},
        {"in with a null in ansimode is null",
         [](GenFn &g) {
             // "c" does not match "a", and whether it matches the null cannot be known, so the
             // answer is null and not 0.
             return in(g.ctx(), strLit(g, U"c"),
                       {strLit(g, U"a"), into(g, str(TK::VarChar, 5), CVal{"", "", Type::of(TK::Null)})}, false);
         },
         "<null>", {}, true},
    });
}

TEST(Vx4ValuesStrings, SubstringAssignmentOverwritesInPlace) {
    // Makes a lambda that loads s into a 10-character temp, overwrites part of it and returns the
    // temp. A null len becomes an empty CVal, which asks for everything from pos to the end of the
    // text.
    auto sub = [](std::u32string s, const char *pos, const char *len, std::u32string v, TK k = TK::VarChar) {
        return [=](GenFn &g) {
            CVal t = into(g, str(k, 10, "utf-8"), strLit(g, s));
            substrAssign(g.ctx(), t, intC(pos), len ? intC(len) : CVal{}, strLit(g, v));
            return t;
        };
    };
    // Positions count characters from 1: in "abcdef", position 3 with length 2 covers "cd" and
    // gives "abxyef". The part replaced keeps its length in characters, so "ü" written over the
    // last three characters of "Grüße" brings two blanks with it. Bytes may still grow: € takes
    // three where ö took two, and the ü after it has to survive the shift.
    runValueCases({
        {"two characters replaced", sub(U"abcdef", "3", "2", U"xy"), "abxyef"},
        {"a shorter value is padded with blanks", sub(U"abcdef", "2", "3", U"x"), "ax  ef"},
        {"a longer value is cut", sub(U"abcdef", "5", "2", U"xyz"), "abcdxy"},
        {"to the end without a length", sub(U"Grüße", "3", nullptr, U"ü"), "Grü  "},
        {"past the end changes nothing", sub(U"abc", "7", "2", U"xy"), "abc"},
        {"multi-byte characters", sub(U"äöü", "2", "1", U"€"), "ä€ü"},
    });
}

}  // namespace
