// The nesting measure of C text (see nesting.h). A small lexer: comments,
// literals, line splices and directives are stepped over as the compiler's
// preprocessor would; no macro is expanded.
#include "nesting.h"

#include <string_view>
#include <vector>

namespace cgnest {

namespace {

enum class Kind { end, ident, number, literal, punct };

struct Token {
    Kind kind = Kind::end;
    std::string_view text;
    int line = 0;
};

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool identChar(char c) { return identStart(c) || digit(c); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }

bool oneOf(std::string_view w, std::initializer_list<std::string_view> words) {
    for (std::string_view x : words)
        if (w == x) return true;
    return false;
}

// Words after which an operand follows, as after an operator.
bool keywordBeforeOperand(std::string_view w) {
    return oneOf(w, {"return", "case", "goto", "default", "typedef", "extern", "static", "auto", "register",
                     "inline", "__inline", "__inline__", "_Noreturn", "_Thread_local", "__attribute__"}) ||
           oneOf(w, {"int", "char", "void", "short", "long", "float", "double", "signed", "unsigned", "_Bool",
                     "const", "volatile", "restrict", "__restrict", "__restrict__", "struct", "union", "enum"});
}

// Words that open a parenthesised type: what follows its ')' is a cast's operand.
bool typeWord(std::string_view w) {
    return oneOf(w, {"int", "char", "void", "short", "long", "float", "double", "signed", "unsigned", "_Bool",
                     "const", "volatile", "struct", "union", "enum"});
}

// Statements whose body nests: each open one costs the parser a level.
bool statementWord(std::string_view w) { return oneOf(w, {"if", "else", "for", "while", "do", "switch"}); }

// Prefix words that nest like a prefix operator.
bool prefixWord(std::string_view w) { return oneOf(w, {"sizeof", "_Alignof", "__alignof__", "alignof"}); }

// The text as tokens, lines counted across splices, comments and literals.
class Lexer {
public:
    Lexer(const char *begin, const char *end, int line) : p_(begin), end_(end), line_(line) {}

    // Whitespace, comments and splices; true when a bare newline was crossed
    // (the next token starts a line). Stops before a newline when stopAtNewline.
    bool skipBlank(bool stopAtNewline) {
        bool crossed = false;
        while (p_ < end_) {
            char c = *p_;
            if (space(c)) {
                ++p_;
            } else if (c == '\\' && splice()) {
            } else if (c == '\n') {
                if (stopAtNewline) return crossed;
                ++line_;
                ++p_;
                crossed = true;
            } else if (c == '/' && p_ + 1 < end_ && p_[1] == '*') {
                p_ += 2;
                while (p_ < end_ && !(*p_ == '*' && p_ + 1 < end_ && p_[1] == '/')) {
                    if (*p_ == '\n') ++line_;
                    ++p_;
                }
                p_ = p_ < end_ ? p_ + 2 : end_;
            } else if (c == '/' && p_ + 1 < end_ && p_[1] == '/') {
                // A line comment ends at the newline, which a splice continues.
                while (p_ < end_ && *p_ != '\n') {
                    if (!(*p_ == '\\' && splice())) ++p_;
                }
            } else {
                break;
            }
        }
        return crossed;
    }

    Token next() {
        Token t;
        t.line = line_;
        if (p_ >= end_) return t;
        const char *start = p_;
        char c = *p_;
        if (identStart(c)) {
            while (p_ < end_ && identChar(*p_)) ++p_;
            // A prefixed literal (L"", u8'') is one literal.
            if (p_ < end_ && (*p_ == '"' || *p_ == '\'') && p_ - start <= 2) {
                literal(*p_);
                t.kind = Kind::literal;
            } else {
                t.kind = Kind::ident;
            }
        } else if (digit(c) || (c == '.' && p_ + 1 < end_ && digit(p_[1]))) {
            // A preprocessing number: exponent signs belong to it.
            ++p_;
            while (p_ < end_ && (identChar(*p_) || *p_ == '.' ||
                                 ((*p_ == '+' || *p_ == '-') && (p_[-1] == 'e' || p_[-1] == 'E' || p_[-1] == 'p' ||
                                                                 p_[-1] == 'P'))))
                ++p_;
            t.kind = Kind::number;
        } else if (c == '"' || c == '\'') {
            literal(c);
            t.kind = Kind::literal;
        } else {
            static const char *const kLong[] = {"<<=", ">>=", "...", "->", "++", "--", "<<", ">>", "<=", ">=",
                                                "==", "!=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=",
                                                "|=", "^=", "##"};
            size_t n = 1;
            for (const char *op : kLong) {
                size_t k = std::char_traits<char>::length(op);
                if (static_cast<size_t>(end_ - p_) >= k && std::string_view(p_, k) == op) {
                    n = k;
                    break;
                }
            }
            p_ += n;
            t.kind = Kind::punct;
        }
        t.text = std::string_view(start, static_cast<size_t>(p_ - start));
        return t;
    }

    const char *at() const { return p_; }
    int line() const { return line_; }

    // The end of the logical line from here: its bare newline (or the end).
    const char *lineEnd() {
        const char *save = p_;
        int saveLine = line_;
        for (;;) {
            skipBlank(true);
            if (p_ >= end_ || *p_ == '\n') break;
            next();
        }
        const char *e = p_;
        p_ = save;
        line_ = saveLine;
        return e;
    }

    void moveTo(const char *p, int line) {
        p_ = p;
        line_ = line;
    }

private:
    // A backslash before a newline joins the lines.
    bool splice() {
        const char *q = p_ + 1;
        if (q < end_ && *q == '\r') ++q;
        if (q < end_ && *q == '\n') {
            p_ = q + 1;
            ++line_;
            return true;
        }
        return false;
    }

    // A string or character literal; an unterminated one ends at its line.
    void literal(char quote) {
        ++p_;
        while (p_ < end_ && *p_ != quote && *p_ != '\n') {
            if (*p_ == '\\') {
                if (!splice()) p_ += p_ + 1 < end_ && p_[1] != '\n' ? 2 : 1;
            } else {
                ++p_;
            }
        }
        if (p_ < end_ && *p_ == quote) ++p_;
    }

    const char *p_;
    const char *end_;
    int line_;
};

// The levels open at each bracket: the bracket's own and the chain of
// prefix operators, assignments, conditionals and statements within it.
class Measure {
public:
    explicit Measure(int limit) : limit_(limit) { levels_.push_back(Level{}); }

    // Measures [begin, end); the first line past the limit, or 0.
    int run(const char *begin, const char *end, int line, bool directives) {
        Lexer lx(begin, end, line);
        bool lineStart = true;
        for (;;) {
            if (lx.skipBlank(false)) lineStart = true;
            if (lx.at() >= end) return 0;
            if (directives && lineStart && *lx.at() == '#') {
                if (int found = directive(lx)) return found;
                continue;
            }
            lineStart = false;
            Token t = lx.next();
            if (int found = token(t)) return found;
        }
    }

private:
    struct Level {
        int prefix = 0;      // prefix operators and casts before the operand at hand
        int chain = 0;       // assignments and conditionals open at this level
        int statements = 0;  // statement steps open at this level
        bool typeish = false;  // a '(' whose content so far is a type name
        bool first = true;   // no token seen inside yet
        bool head = false;   // the condition of if, for, while or switch
        char open = 0;
    };

    // A directive line at lx ('#'): an expression line (#if, #elif) and a
    // macro body are measured on their own; any other line counts nothing.
    int directive(Lexer &lx) {
        const char *eol = lx.lineEnd();
        lx.next();  // '#'
        lx.skipBlank(true);
        Token name = lx.next();
        int found = 0;
        if (name.kind == Kind::ident && (name.text == "if" || name.text == "elif")) {
            found = Measure(limit_).run(lx.at(), eol, lx.line(), false);
        } else if (name.kind == Kind::ident && name.text == "define") {
            lx.skipBlank(true);
            Token macro = lx.next();
            // A function-like macro's parameters follow its name directly.
            if (macro.kind == Kind::ident && lx.at() < eol && *lx.at() == '(') {
                while (lx.at() < eol) {
                    lx.skipBlank(true);
                    if (lx.next().text == ")") break;
                }
            }
            if (lx.at() < eol) found = Measure(limit_).run(lx.at(), eol, lx.line(), false);
        }
        // Past the line's splices: the line count goes on from its end.
        Lexer rest(lx.at(), eol, lx.line());
        while (rest.skipBlank(true), rest.at() < eol) rest.next();
        lx.moveTo(eol, rest.line());
        return found;
    }

    // One level more at the innermost bracket: a prefix operator or cast,
    // which lasts until its operand is complete.
    bool step() {
        ++levels_.back().prefix;
        return ++total_ > limit_;
    }

    // An assignment or conditional, which lasts until its expression ends.
    bool rightStep() {
        ++levels_.back().chain;
        return ++total_ > limit_;
    }

    // An operand is complete: a binary operator follows it.
    void resetPrefix() {
        total_ -= levels_.back().prefix;
        levels_.back().prefix = 0;
    }

    bool statementStep() {
        ++levels_.back().statements;
        return ++total_ > limit_;
    }

    // An expression ends.
    void resetChain() {
        resetPrefix();
        total_ -= levels_.back().chain;
        levels_.back().chain = 0;
    }

    // A statement ends, and the statements it was the body of.
    void resetStatements() {
        total_ -= levels_.back().statements;
        levels_.back().statements = 0;
    }

    int token(const Token &t) {
        const std::string_view w = t.text;
        const bool ident = t.kind == Kind::ident;
        const bool punct = t.kind == Kind::punct;
        bool over = false;

        // A statement ended by ';' or '}' ends the chain at its level,
        // unless an else carries it on.
        if (pendingReset_) {
            pendingReset_ = false;
            if (!(ident && w == "else")) resetStatements();
        }
        // A parenthesised group followed by one more (a call, or a cast to a
        // type named by a typedef) or by a prefix operator (such a cast): the
        // nesting goes on. A name after it is taken for the last such cast's
        // operand, or a macro list's next entry, and adds nothing.
        if (afterClose_) {
            afterClose_ = false;
            if (punct && (w == "(" || w == "!" || w == "~")) over = step();
        }
        Level &in = levels_.back();
        if (in.open == '(' && in.first) {
            in.first = false;
            in.typeish = ident && typeWord(w);
        } else if (in.open == '(' && in.typeish && !(ident || (punct && (w == "*" || w == "(" || w == "[" || w == ")")))) {
            in.typeish = false;
        }

        const bool afterElse = afterElse_;
        const bool afterHeadWord = afterHeadWord_;
        afterElse_ = ident && w == "else";
        afterHeadWord_ = ident && oneOf(w, {"if", "for", "while", "switch"});
        if (ident) {
            // An else-if is one level of the chain, not two.
            if (prefixWord(w)) over = step() || over;
            if (statementWord(w) && !(afterElse && w == "if")) over = statementStep() || over;
            operand_ = statementWord(w) || prefixWord(w) || keywordBeforeOperand(w);
        } else if (t.kind == Kind::number || t.kind == Kind::literal) {
            operand_ = false;
        } else if (w == "(" || w == "[" || w == "{") {
            Level l;
            l.open = w[0];
            l.head = w == "(" && afterHeadWord;
            levels_.push_back(l);
            over = ++total_ > limit_ || over;
            operand_ = true;
        } else if (w == ")" || w == "]" || w == "}") {
            if (levels_.size() > 1) {
                const bool cast = levels_.back().open == '(' && levels_.back().typeish;
                const bool head = levels_.back().head;
                total_ -= 1 + levels_.back().prefix + levels_.back().chain + levels_.back().statements;
                levels_.pop_back();
                if (cast) {
                    over = step() || over;
                    operand_ = true;
                    return over ? t.line : 0;
                }
                if (head) {
                    operand_ = true;
                    return over ? t.line : 0;
                }
            }
            if (w == ")") afterClose_ = true;
            if (w == "}") {
                resetChain();
                pendingReset_ = true;
            }
            operand_ = w == "}";
        } else if (w == ";") {
            resetChain();
            pendingReset_ = true;
            operand_ = true;
        } else if (w == ",") {
            resetChain();
            operand_ = true;
        } else if (w == "?" || w == "=" || (w.size() >= 2 && w.back() == '=' && w != "==" && w != "!=" &&
                                             w != "<=" && w != ">=")) {
            resetPrefix();
            over = rightStep() || over;
            operand_ = true;
        } else if (w == "!" || w == "~") {
            over = step() || over;
            operand_ = true;
        } else if (w == "++" || w == "--") {
            if (operand_) over = step() || over;
        } else if (w == "-" || w == "+" || w == "*" || w == "&") {
            if (operand_) over = step() || over;
            else resetPrefix();
            operand_ = true;
        } else {
            // Binary operators, ':', '.', '->' and the rest: an operand follows.
            if (!operand_) resetPrefix();
            operand_ = true;
        }
        return over ? t.line : 0;
    }

    const int limit_;
    int total_ = 0;
    bool operand_ = true;
    bool afterClose_ = false;
    bool pendingReset_ = false;
    bool afterElse_ = false;
    bool afterHeadWord_ = false;
    std::vector<Level> levels_;
};

}  // namespace

int deepestLine(const char *text, size_t length, int limit) {
    if (text == nullptr || length == 0 || limit <= 0) return 0;
    return Measure(limit).run(text, text + length, 1, true);
}

}  // namespace cgnest
