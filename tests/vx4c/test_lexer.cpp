// The VX4 lexer: every literal form decoded, malformed ones reported at their
// place, operators and word forms, names, and lines across LF, CR and CR LF.
#include "lexer.h"

#include <gtest/gtest.h>

#include "vx4c_test.h"

#include <cstdio>
#include <string>

using namespace vx4;
using vx4test::diagText;

namespace {

// One token as text: its kind and decoded value.
std::string render(const Token &t) {
    // Room for the longest decimal the lexer accepts, 52 digits with its precision and scale;
    // snprintf would cut a longer one, not overrun.
    char buf[96];
    switch (t.kind) {
    // Shows the spelling and the key names are matched by. An unquoted name is folded to lower
    // case (Total/total), and so is "ABC" in quotes, but "Any text" keeps its capitals because it
    // could not be written without quotes.
    case Tok::Ident: return (t.quoted ? "qname " : "name ") + t.text + "/" + t.key;
    // The flag tells the type, not the digits: 2147483647 is still an int, 2147483648 is a bigint.
    case Tok::IntLit: return (t.big ? "bigint " : "int ") + std::to_string(t.ival);
    case Tok::DecLit:
        // Precision leaves out leading zeros while the scale keeps trailing ones: 12.50n is (4,2),
        // 0.1n is (1,1) and 007N is the text 7 with (1,0).
        std::snprintf(buf, sizeof buf, "dec %s (%d,%d)", t.text.c_str(), t.precision, t.scale);
        return buf;
    case Tok::DblLit:
        // Seventeen digits tell any two doubles apart, so a value that is off in its last bit
        // fails the comparison.
        std::snprintf(buf, sizeof buf, "dbl %.17g", t.dval);
        return buf;
    case Tok::StrLit: return "str " + toUtf8(t.str);
    case Tok::NStrLit: return "nstr " + toUtf8(t.str);
    case Tok::BinLit: {
        std::string out = "bin ";
        for (uint8_t b : t.bytes) {
            // Two digits per byte, so a leading zero stays visible: X'0AFF' gives 0AFF.
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
        }
        return out;
    }
    // The number is days from 1960-01-01, so 1959-12-31 is -1. For 2024-02-29 it is 64 years of
    // 365 days, 16 leap days and 59 days into the year: 23435.
    case Tok::DateLit: return "date " + t.text + " =" + std::to_string(t.ival);
    case Tok::TimeLit:
    case Tok::TimestampLit:
        // A time counts seconds from midnight, a timestamp seconds from the start of 1960: 23435 *
        // 86400 + 86398 = 2024870398. The number after the slash is the count of fraction digits,
        // 1 for 58.5.
        std::snprintf(buf, sizeof buf, "%s %s =%.17g/%d", t.kind == Tok::TimeLit ? "time" : "ts",
                      t.text.c_str(), t.dval, t.scale);
        return buf;
    // The letter arrives in upper case, so .z reads as missing Z.
    case Tok::Missing: return std::string("missing ") + t.missing;
    default: return tokName(t.kind);
    }
}

// A one-token source and the text render() must give for it.
struct LitCase {
    std::u32string_view src;
    const char *expect;
};

// Each source must lex to one token and the end mark. That also proves that a prefix joins its
// string, even across a line end as in the 0001-01-01 row, while date with no string after it
// remains a name.
TEST(Vx4Lexer, LiteralsDecodeToTheirTypeAndValue) {
    const LitCase cases[] = {
        {U"0", "int 0"},
        {U"42", "int 42"},
        {U"2147483647", "int 2147483647"},
        {U"2147483648", "bigint 2147483648"},
        {U"9000000000", "bigint 9000000000"},
        {U"9223372036854775807", "bigint 9223372036854775807"},
        {U"12.50n", "dec 12.50 (4,2)"},
        {U"0.1n", "dec 0.1 (1,1)"},
        {U"007N", "dec 7 (1,0)"},
        {U"0n", "dec 0 (1,0)"},
        {U"3.25", "dbl 3.25"},
        {U"1e-3", "dbl 0.001"},
        {U"1E+2", "dbl 100"},
        {U".5", "dbl 0.5"},
        {U"7.", "dbl 7"},
        {U"'It''s'", "str It's"},
        {U"''", "str "},
        {U"'a // b /* c */'", "str a // b /* c */"},
        {U"N'Grüße'", "nstr Grüße"},
        {U"n'x'", "nstr x"},
        {U"X'0AFF'", "bin 0AFF"},
        {U"x''", "bin "},
        {U"date '2024-02-29'", "date 2024-02-29 =23435"},
        {U"DATE'1959-12-31'", "date 1959-12-31 =-1"},
        {U"date\n'0001-01-01'", "date 0001-01-01 =-715509"},
        {U"time '23:59:58.5'", "time 23:59:58.5 =86398.5/1"},
        {U"time '00:00:00'", "time 00:00:00 =0/0"},
        {U"timestamp '2024-02-29 23:59:58'", "ts 2024-02-29 23:59:58 =2024870398/0"},
        {U".", "missing ."},
        {U"._", "missing _"},
        {U".A", "missing A"},
        {U".z", "missing Z"},
        {U"null", "name null/null"},
        {U"Total", "name Total/total"},
        {U"\"abc\"", "qname abc/abc"},
        {U"\"ABC\"", "qname ABC/abc"},
        {U"\"Any text\"", "qname Any text/Any text"},
        {U"\"say \"\"hi\"\"\"", "qname say \"hi\"/say \"hi\""},
        {U"date", "name date/date"},
    };
    for (const auto &c : cases) {
        LexResult r = lex(c.src);
        const std::string src = toUtf8(c.src);
        EXPECT_TRUE(r.diagnostics.empty()) << src << "\n" << diagText(r.diagnostics);
        // Has to stop the test on failure, because both tokens are indexed below.
        ASSERT_EQ(r.tokens.size(), 2u) << src;
        EXPECT_EQ(render(r.tokens[0]), c.expect) << src;
        EXPECT_EQ(r.tokens[1].kind, Tok::End);
    }
}

// A faulty source, a part of the message it must cause, and the place of the faulty token, with
// line and column counted from 1.
struct BadCase {
    std::u32string_view src;
    const char *fragment;
    int line, col;
};

// Most rows sit just past a limit: 2023 has no 29 February, 9223372036854775808 is one more than a
// bigint holds, and the long decimal has 53 digits. The place is where the token opens, not where
// the fault is noticed: the unclosed string in the first row is reported at its quote, column 5.
TEST(Vx4Lexer, MalformedTokensAreReportedWhereTheyStart) {
    const BadCase cases[] = {
        {U"x = 'abc", "string not closed", 1, 5},
        {U"x = 'abc\n;", "string not closed", 1, 5},
        {U"\n  /* never closed", "comment not closed", 2, 3},
        {U"a \"open", "quoted name not closed", 1, 3},
        {U"\"\"", "empty quoted name", 1, 1},
        {U"X'ABC'", "pairs of hex digits", 1, 1},
        {U"X'GG'", "pairs of hex digits", 1, 1},
        {U"date '2023-02-29'", "date literal", 1, 1},
        {U"date '2024-13-01'", "date literal", 1, 1},
        {U"date '24-01-01'", "date literal", 1, 1},
        {U"time '24:00:00'", "time literal", 1, 1},
        {U"time '12:60'", "time literal", 1, 1},
        {U"time '12:00:00.'", "time literal", 1, 1},
        {U"timestamp '2024-01-01T00:00:00'", "timestamp literal", 1, 1},
        {U"  12abc", "malformed number", 1, 3},
        {U"1.2.3", "malformed number", 1, 1},
        {U"9223372036854775808", "too large for bigint", 1, 1},
        {U"1e999", "out of range", 1, 1},
        {U"12345678901234567890123456789012345678901234567890123n", "more than 52 digits", 1, 1},
        {U"x = .AB", "missing value must be", 1, 5},
        {U"a # b", "unexpected character '#'", 1, 3},
        {U"a \u00e9", "unexpected character U+00E9", 1, 3},
    };
    for (const auto &c : cases) {
        LexResult r = lex(c.src);
        const std::string src = toUtf8(c.src);
        // Exactly one message: a bad token must not set off further ones. It stops the test
        // because the message is read below.
        ASSERT_EQ(r.diagnostics.size(), 1u) << src << "\n" << diagText(r.diagnostics);
        EXPECT_NE(r.diagnostics[0].message.find(c.fragment), std::string::npos)
            << src << ": " << r.diagnostics[0].message;
        EXPECT_EQ(r.diagnostics[0].line, c.line) << src;
        EXPECT_EQ(r.diagnostics[0].col, c.col) << src;
        // The token list is closed by the end mark even after an error, so a reader of the list
        // can rely on finding it.
        EXPECT_EQ(r.tokens.back().kind, Tok::End);
    }
}

// Different spellings must give the same kinds, in any case of letters. A minus is a token of its
// own, as x=-1 shows, so no number literal is negative. Quotes turn a word form back into a name:
// "and" is an Ident. The dot in return.; is a missing value although it touches a word.
TEST(Vx4Lexer, OperatorsSymbolsAndWordFormsLexAlike) {
    const struct {
        std::u32string_view src;
        // The kinds in order, without the end mark, which the loop below drops.
        std::vector<Tok> kinds;
    } cases[] = {
        {U"** * / + - ||", {Tok::Pow, Tok::Star, Tok::Slash, Tok::Plus, Tok::Minus, Tok::Concat}},
        {U"= ^= ~= != < <= > >=", {Tok::Eq, Tok::Ne, Tok::Ne, Tok::Ne, Tok::Lt, Tok::Le, Tok::Gt, Tok::Ge}},
        {U"eq NE lt Le gt GE", {Tok::Eq, Tok::Ne, Tok::Lt, Tok::Le, Tok::Gt, Tok::Ge}},
        {U"and & or | not ^ ~ !", {Tok::And, Tok::And, Tok::Or, Tok::Or, Tok::Not, Tok::Not, Tok::Not, Tok::Not}},
        {U"+= -= ( ) [ ] , ; :", {Tok::PlusEq, Tok::MinusEq, Tok::LParen, Tok::RParen, Tok::LBracket,
                                  Tok::RBracket, Tok::Comma, Tok::Semi, Tok::Colon}},
        // A dot touching a name, ')' or ']' selects; elsewhere it is a missing value.
        {U"a.b f(). v[1].m", {Tok::Ident, Tok::Dot, Tok::Ident, Tok::Ident, Tok::LParen, Tok::RParen,
                              Tok::Dot, Tok::Ident, Tok::LBracket, Tok::IntLit, Tok::RBracket, Tok::Dot,
                              Tok::Ident}},
        {U"a .b = .", {Tok::Ident, Tok::Missing, Tok::Eq, Tok::Missing}},
        {U"return.; (.A) this.x \"q\".m", {Tok::Ident, Tok::Missing, Tok::Semi, Tok::LParen, Tok::Missing,
                                          Tok::RParen, Tok::Ident, Tok::Dot, Tok::Ident, Tok::Ident,
                                          Tok::Dot, Tok::Ident}},
        {U"x=-1", {Tok::Ident, Tok::Eq, Tok::Minus, Tok::IntLit}},
        {U"\"and\" And", {Tok::Ident, Tok::And}},
    };
    for (const auto &c : cases) {
        LexResult r = lex(c.src);
        const std::string src = toUtf8(c.src);
        EXPECT_TRUE(r.diagnostics.empty()) << src << "\n" << diagText(r.diagnostics);
        std::vector<Tok> got;
        for (const auto &t : r.tokens) {
            if (t.kind != Tok::End) got.push_back(t.kind);
        }
        // Comparing whole lists catches a token too many or too few as well as a wrong kind.
        EXPECT_EQ(got, c.kinds) << src;
    }
}

TEST(Vx4Lexer, LinesAndColumnsCountLfCrAndCrLfAlike) {
    // Each line end style, comments that span lines, and a string holding
    // comment starters: every token keeps the place it starts.
    const std::u32string_view ends[] = {U"\n", U"\r", U"\r\n"};
    for (std::u32string_view nl : ends) {
        std::u32string src = U"a";
        src += nl;
        src += U"  bb /* x";
        src += nl;
        src += U"y */ c";
        src += nl;
        src += nl;
        src += U"'//'  // tail";
        src += nl;
        // A tab counts as one column, so d is at column 2.
        src += U"\td";
        LexResult r = lex(src);
        EXPECT_TRUE(r.diagnostics.empty()) << diagText(r.diagnostics);
        // The end mark has a place too, right after the last character.
        const struct {
            int line, col;
            const char *what;
        } want[] = {{1, 1, "name a/a"}, {2, 3, "name bb/bb"}, {3, 6, "name c/c"},
                    {5, 1, "str //"},    {6, 2, "name d/d"},  {6, 3, "the end of the source"}};
        // Guards the indexing in the loop, which runs over both lists together.
        ASSERT_EQ(r.tokens.size(), std::size(want));
        for (size_t i = 0; i < std::size(want); ++i) {
            // Prints the code of the first line end character, 10 for LF; CR and CR LF both show
            // as 13.
            EXPECT_EQ(r.tokens[i].line, want[i].line) << i << " nl=" << int(nl[0]);
            EXPECT_EQ(r.tokens[i].col, want[i].col) << i << " nl=" << int(nl[0]);
            EXPECT_EQ(render(r.tokens[i]), want[i].what) << i;
        }
    }
}

TEST(Vx4Lexer, CommentAtTheEndWithoutLineEndAndKeywordPredicate) {
    // The comment runs into the end of the source, which must close it without a message and leave
    // only x and the end mark.
    LexResult r = lex(U"x // last");
    EXPECT_TRUE(r.diagnostics.empty());
    ASSERT_EQ(r.tokens.size(), 2u);
    // Statement words are reserved; type and function names are not.
    for (const char *w : {"if", "then", "end", "endpackage", "declare", "method", "this", "_new_", "null"})
        EXPECT_TRUE(isKeyword(w)) << w;
    // Being reserved is separate from the token kind: null is a keyword but lexes as a plain name,
    // and date is no keyword although it can open a literal.
    for (const char *w : {"int", "double", "substr", "x", "hash", "put_", "date"})
        EXPECT_FALSE(isKeyword(w)) << w;
}

} // namespace
