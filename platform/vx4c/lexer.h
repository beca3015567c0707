// The VX4 lexer: QZChar source text to tokens with 1-based line and column,
// literals decoded and checked, and the diagnostics a bad token deserves.
#ifndef VX4C_LEXER_H
#define VX4C_LEXER_H

#include <qzkernel.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx4 {

// One compile message: where it points and what is wrong, in a few words.
struct Diagnostic {
    int line = 0;
    int col = 0;
    std::string message;
};

enum class Tok {
    End,        // end of the source
    Ident,      // a name or a keyword (see isKeyword); quoted names never are keywords
    IntLit,     // fits int (32 bits) or bigint (64 bits): see big
    DecLit,     // 12.50n: digits kept as text with precision and scale
    DblLit,     // 3.25, 1e-3, .5
    StrLit,     // 'text'
    NStrLit,    // N'text'
    BinLit,     // X'0AFF'
    DateLit,    // date '2024-02-29'
    TimeLit,    // time '23:59:58.5'
    TimestampLit, // timestamp '2024-02-29 23:59:58'
    Missing,    // . ._ .A ... .Z
    // punctuation
    LParen, RParen, LBracket, RBracket, Comma, Semi, Colon, Dot,
    // operators (the word forms lex to the same kinds)
    Pow, Star, Slash, Plus, Minus, Concat,
    Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not,
    PlusEq, MinusEq,
};

struct Token {
    Tok kind = Tok::End;
    int line = 0;
    int col = 0;
    int endLine = 0;         // where the token ends: the character just after it
    int endCol = 0;
    bool quoted = false;     // Ident written as "..."
    bool bad = false;        // a literal already reported as malformed
    bool spaceBefore = false; // blanks, a line end or a comment precede it
    std::string text;        // Ident: original spelling (UTF-8); DecLit: digits; date/time: the text
    std::string key;         // Ident: lower-cased plain name, or the quoted text as written
    std::u32string str;      // StrLit, NStrLit: the value, quotes undoubled
    std::vector<uint8_t> bytes; // BinLit
    int64_t ival = 0;        // IntLit; DateLit: days since 1960-01-01
    bool big = false;        // IntLit does not fit 32 bits
    double dval = 0;         // DblLit; TimeLit and TimestampLit: seconds (timestamp: since 1960-01-01)
    int precision = 0;       // DecLit
    int scale = 0;           // DecLit; TimeLit/TimestampLit: digits of the fraction
    char missing = 0;        // Missing: '.', '_' or 'A'..'Z'
};

struct LexResult {
    std::vector<Token> tokens; // always ends with one Tok::End
    std::vector<Diagnostic> diagnostics;
};

LexResult lex(std::u32string_view source);
inline LexResult lex(const QZChar *text, size_t length) { return lex(std::u32string_view(text, length)); }

// The reserved words of the grammar: a keyword cannot name a variable, method
// or package unless quoted. One predicate, so it can later answer from the
// run-time keyword table instead. Takes the lower-cased key.
bool isKeyword(std::string_view key);
// Every reserved word, lower-cased, in alphabetical order: the table
// isKeyword answers from, and the list the language guide shows.
const std::vector<std::string_view> &keywords();

// Text of a QZChar string as UTF-8 (for names and messages); code points that
// are not Unicode scalar values become U+FFFD.
std::string toUtf8(std::u32string_view s);

// Short printable name of a token kind, for messages: "';'", "a name".
const char *tokName(Tok t);

} // namespace vx4

#endif
