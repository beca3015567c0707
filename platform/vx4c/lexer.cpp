// The VX4 lexer: one pass over the QZChar text, tracking lines across LF, CR
// and CR LF, decoding every literal form and reporting malformed ones.
#include "lexer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vx4 {

namespace {

// Only ASCII letters count, so a name ends before a character such as é, which scanOperator then
// reports as unexpected.
bool isLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isIdentStart(char32_t c) { return isLetter(c) || c == U'_'; }
bool isIdentChar(char32_t c) { return isIdentStart(c) || isDigit(c); }
bool isHex(char32_t c) {
    return isDigit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
// The caller must have checked c with isHex first; anything else falls through to the last line
// and yields a meaningless number.
int hexValue(char32_t c) {
    if (isDigit(c)) return int(c - U'0');
    if (c >= U'a' && c <= U'f') return int(c - U'a') + 10;
    return int(c - U'A') + 10;
}
// Narrows to char, so it gives a true result only for ASCII. Callers pass characters that
// isIdentChar or isLetter has accepted.
char lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? char(c - U'A' + 'a') : char(c); }

// Days from 1960-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t daysFrom1960(int64_t y, int64_t m, int64_t d) {
    // January and February are counted with the year before, so that a leap day falls at the very
    // end of the shifted year and needs no special case in the day-of-year formula.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
    // right 400-year block. parseDate lets through years from 1, which makes 0 the lowest value
    // seen here.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1960-01-01: the shifted year is 1959, era 4, yoe 359, doy 306, doe 131427; 584388
    // + 131427 - 719468 + 3653 gives 0.
    return era * 146097 + doe - 719468 - (-3653); // 1970-01-01 is day 3653
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly n digits at s[pos]; answers -1 when they are not all there.
int digitsAt(std::u32string_view s, size_t pos, size_t n) {
    // A run that would pass the end is refused before any character is read. Real values are never
    // negative, so -1 cannot be mistaken for one.
    if (pos + n > s.size()) return -1;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!isDigit(s[pos + i])) return -1;
        v = v * 10 + int(s[pos + i] - U'0');
    }
    return v;
}

// YYYY-MM-DD, a real calendar day of the years 1 to 9999.
bool parseDate(std::u32string_view s, int64_t &days) {
    if (s.size() != 10 || s[4] != U'-' || s[7] != U'-') return false;
    const int y = digitsAt(s, 0, 4), m = digitsAt(s, 5, 2), d = digitsAt(s, 8, 2);
    // These lower bounds also catch the -1 that digitsAt gives for a non-digit. The month must be
    // checked before it indexes mdays below.
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 1900 is divisible by 100 but not by 400, so 1900-02-29 is refused, while 2000-02-29 passes.
    const int last = mdays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
    if (d > last) return false;
    days = daysFrom1960(y, m, d);
    return true;
}

// HH:MM:SS with an optional fraction of 1 to 9 digits.
bool parseTime(std::u32string_view s, double &seconds, int &fraction) {
    if (s.size() < 8 || s[2] != U':' || s[5] != U':') return false;
    const int h = digitsAt(s, 0, 2), m = digitsAt(s, 3, 2), sec = digitsAt(s, 6, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
    double frac = 0;
    fraction = 0;
    if (s.size() > 8) {
        // The fixed part takes 8 characters and the point one more, so 18 is the length with nine
        // fraction digits. A point with nothing after it is refused.
        if (s[8] != U'.' || s.size() == 9 || s.size() > 18) return false;
        double scale = 0.1;
        for (size_t i = 9; i < s.size(); ++i) {
            if (!isDigit(s[i])) return false;
            frac += scale * double(s[i] - U'0');
            scale /= 10;
            ++fraction;
        }
    }
    seconds = h * 3600.0 + m * 60.0 + sec + frac;
    return true;
}

class Lexer {
public:
    // The lexer keeps a view and copies no text, so the characters behind src must stay alive
    // until run has returned.
    explicit Lexer(std::u32string_view src) : s_(src) {
        // A token per three or four characters is typical of code: room for
        // one per three spares the regrowth copies, and the pages a
        // comment-heavy text leaves unused are never touched.
        out_.tokens.reserve(std::min<size_t>(src.size() / 3 + 16, 65536));
    }

    // Fills the token list up to a closing End token and hands it over with the diagnostics. The
    // result is moved out, so a Lexer serves for one run. The loop ends because scan moves the
    // cursor at least one character each time, even over text it rejects.
    LexResult run() {
        // Room for a token every three characters (programs run at about
        // four), so that the list seldom moves its large tokens as it grows.
        out_.tokens.reserve(s_.size() / 3 + 16);
        while (true) {
            const bool space = skipBlanks();
            // Each token is made in its place in the list (a token is large:
            // moving every one in costs more than the scan); one that is
            // not a token after all is taken off again.
            out_.tokens.emplace_back();
            // This reference points into the vector, so nothing called from scan may append to the
            // token list: a reallocation would leave t dangling.
            Token &t = out_.tokens.back();
            t.line = line_;
            t.col = col_;
            t.spaceBefore = space;
            if (i_ >= s_.size()) {
                t.kind = Tok::End;
                break;
            }
            if (!scan(t)) {
                out_.tokens.pop_back();
            } else {
                // Taken after the scan, so the end position is that of the first character past
                // the token.
                t.endLine = line_;
                t.endCol = col_;
            }
        }
        return std::move(out_);
    }

private:
    std::u32string_view s_;
    // The cursor, with line_ and col_ giving the 1-based position of the character under it. All
    // three change in advance alone, which keeps them in step; moving i_ elsewhere would make
    // later positions wrong.
    size_t i_ = 0;
    int line_ = 1;
    int col_ = 1;
    LexResult out_;

    // Reading past the end gives 0, which belongs to no character class tested here, so lookahead
    // needs no bounds check. A zero character may also stand in the text, so loops that accept any
    // character compare i_ with the size instead.
    char32_t at(size_t k) const { return k < s_.size() ? s_[k] : char32_t(0); }
    char32_t cur() const { return at(i_); }
    char32_t next() const { return at(i_ + 1); }
    bool isLineEnd(char32_t c) const { return c == U'\n' || c == U'\r'; }

    // Moves one character on; a CR LF pair is one line end.
    void advance() {
        if (i_ >= s_.size()) return;
        const char32_t c = s_[i_++];
        // The LF of a pair is swallowed here, so one call can move the cursor by two. Without
        // this, a CR LF text would count each line twice.
        if (c == U'\r' && cur() == U'\n') ++i_;
        if (c == U'\r' || c == U'\n') {
            ++line_;
            col_ = 1;
        } else {
            ++col_;
        }
    }

    void error(int line, int col, std::string msg) {
        // Reporting never stops the scan, so one run can collect several diagnostics.
        out_.diagnostics.push_back(Diagnostic{line, col, std::move(msg)});
    }

    // Skips blanks, line ends and comments; answers whether it skipped any.
    bool skipBlanks() {
        bool any = false;
        while (i_ < s_.size()) {
            const char32_t c = cur();
            if (c == U' ' || c == U'\t' || c == U'\f' || c == U'\v' || isLineEnd(c)) {
                advance();
            } else if (c == U'/' && next() == U'/') {
                while (i_ < s_.size() && !isLineEnd(cur())) advance();
            } else if (c == U'/' && next() == U'*') {
                const int line = line_, col = col_;
                advance();
                advance();
                bool closed = false;
                while (i_ < s_.size()) {
                    if (cur() == U'*' && next() == U'/') {
                        advance();
                        advance();
                        closed = true;
                        break;
                    }
                    advance();
                }
                // The position is that of the opening, since by now the cursor is at the end of
                // the text.
                if (!closed) error(line, col, "comment not closed");
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    // Scans one token at the cursor into t; answers false when it only
    // reported and skipped an unusable character.
    bool scan(Token &t) {
        const char32_t c = cur();
        if (isIdentStart(c)) return scanWord(t);
        // A point followed by a digit is settled here as a number, so .5 never reaches scanDot,
        // whatever stands before it.
        if (isDigit(c) || (c == U'.' && isDigit(next()))) {
            scanNumber(t);
            return true;
        }
        if (c == U'\'') {
            t.kind = Tok::StrLit;
            scanQuoted(t, U'\'', t.str);
            return true;
        }
        if (c == U'"') return scanQuotedName(t);
        if (c == U'.') {
            scanDot(t);
            return true;
        }
        return scanOperator(t);
    }

    // Tells names, word operators and prefixed literals apart. The lower-case key decides the
    // kind, which makes the match case-blind, while t.text keeps the spelling of the source.
    bool scanWord(Token &t) {
        const size_t start = i_;
        while (isIdentChar(cur())) advance();
        std::string key(i_ - start, ' ');
        for (size_t k = start; k < i_; ++k) key[k - start] = lower(s_[k]);
        // N'...', X'...': the prefix letter touches the quote.
        if (cur() == U'\'' && (key == "n" || key == "x")) {
            if (key == "n") {
                t.kind = Tok::NStrLit;
                scanQuoted(t, U'\'', t.str);
            } else {
                scanBinary(t);
            }
            return true;
        }
        const std::string_view word(key);
        // These words are not reserved; they begin a literal only when a single quote follows,
        // perhaps after blanks or line ends. The lookahead uses its own index k, so without a
        // quote the cursor still stands at the end of the word and date in date = 5 becomes a
        // plain name.
        if (word == "date" || word == "time" || word == "timestamp") {
            size_t k = i_;
            while (k < s_.size() && (s_[k] == U' ' || s_[k] == U'\t' || isLineEnd(s_[k]))) ++k;
            if (at(k) == U'\'') {
                while (i_ < k) advance();
                scanCalendar(t, key);
                return true;
            }
        }
        t.kind = Tok::Ident;
        t.text.assign(key.size(), ' ');
        for (size_t k = start; k < i_; ++k) t.text[k - start] = char(s_[k]);
        static const struct {
            const char *word;
            Tok kind;
        } words[] = {{"eq", Tok::Eq},   {"ne", Tok::Ne},   {"lt", Tok::Lt},
                     {"le", Tok::Le},   {"gt", Tok::Gt},   {"ge", Tok::Ge},
                     {"and", Tok::And}, {"or", Tok::Or},   {"not", Tok::Not}};
        // The longest operator word has three letters, so longer names skip the table. A match
        // changes the kind only; key and text are filled in as for a name.
        if (word.size() <= 3)
            for (const auto &w : words) {
                if (word == w.word) t.kind = w.kind;
            }
        t.key = std::move(key);
        return true;
    }

    // A quoted run with the quote doubled inside; it may not cross a line end.
    // The cursor is on the opening quote. Answers whether it was closed.
    bool scanQuoted(Token &t, char32_t quote, std::u32string &value) {
        const int line = line_, col = col_;
        advance();
        while (true) {
            // The cursor stays on the line end, so an unclosed quote spoils the rest of its own
            // line and scanning resumes with the next. What was gathered so far remains in value.
            if (i_ >= s_.size() || isLineEnd(cur())) {
                error(line, col, quote == U'"' ? "quoted name not closed on its line"
                                               : "string not closed on its line");
                t.bad = true;
                return false;
            }
            if (cur() == quote) {
                advance();
                // A second quote falls through and is added once: 'it''s' gives it's. At the end
                // of the text cur() is 0, so a closing quote there ends the run properly.
                if (cur() != quote) return true;
            }
            value += cur();
            advance();
        }
    }

    bool scanQuotedName(Token &t) {
        std::u32string name;
        t.kind = Tok::Ident;
        t.quoted = true;
        if (!scanQuoted(t, U'"', name)) {
            // The token is kept as a name with a placeholder, flagged bad, so the token list still
            // holds a name at this place.
            t.text = t.key = "?";
            return true;
        }
        // Must come before name[0] is read below, which needs at least one character.
        if (name.empty()) {
            error(t.line, t.col, "empty quoted name");
            t.bad = true;
            name.assign(1, U'?');
        }
        // A quoted name that could have been written without quotes gets a lower-case key, so
        // "Abc" and abc share one. Any other name keeps its exact spelling as key, case included.
        // A quoted "select" thus has the key of the keyword, and only t.quoted tells them apart.
        bool plain = isIdentStart(name[0]);
        for (char32_t ch : name) plain = plain && isIdentChar(ch);
        t.text = toUtf8(name);
        if (plain) {
            for (char32_t ch : name) t.key += lower(ch);
        } else {
            t.key = t.text;
        }
        return true;
    }

    void scanBinary(Token &t) {
        t.kind = Tok::BinLit;
        std::u32string digits;
        if (!scanQuoted(t, U'\'', digits)) return;
        // Two digits make one byte: 1F gives 1 * 16 + 15 = 31. An empty literal passes with no
        // bytes, while a blank between the digits fails isHex.
        bool ok = digits.size() % 2 == 0;
        for (char32_t ch : digits) ok = ok && isHex(ch);
        if (!ok) {
            error(t.line, t.col, "binary literal needs pairs of hex digits");
            t.bad = true;
            return;
        }
        for (size_t k = 0; k < digits.size(); k += 2)
            t.bytes.push_back(uint8_t(hexValue(digits[k]) * 16 + hexValue(digits[k + 1])));
    }

    // Called with the cursor on the opening quote. t.line and t.col still point at the keyword, so
    // a wrong form is reported there, whereas scanQuoted reports a missing quote at the quote
    // itself.
    void scanCalendar(Token &t, const std::string &key) {
        std::u32string text;
        t.kind = key == "date" ? Tok::DateLit : key == "time" ? Tok::TimeLit : Tok::TimestampLit;
        if (!scanQuoted(t, U'\'', text)) return;
        t.text = toUtf8(text);
        bool ok = false;
        if (t.kind == Tok::DateLit) {
            ok = parseDate(text, t.ival);
        } else if (t.kind == Tok::TimeLit) {
            ok = parseTime(text, t.dval, t.scale);
        } else if (text.size() > 11 && text[10] == U' ') {
            double secs = 0;
            ok = parseDate(text.substr(0, 10), t.ival) && parseTime(text.substr(11), secs, t.scale);
            // Seconds since the start of 1960, with the day count left in ival: 1960-01-02
            // 00:00:10 gives ival 1 and dval 86410.
            t.dval = double(t.ival) * 86400.0 + secs;
        }
        if (!ok) {
            static const char *const forms[] = {"date literal must be 'YYYY-MM-DD', a real day",
                                                "time literal must be 'HH:MM:SS[.fraction]'",
                                                "timestamp literal must be 'YYYY-MM-DD HH:MM:SS[.fraction]'"};
            error(t.line, t.col, forms[t.kind == Tok::DateLit ? 0 : t.kind == Tok::TimeLit ? 1 : 2]);
            t.bad = true;
        }
    }

    // digits [. digits] [e [+-] digits] [n], or . digits ...
    void scanNumber(Token &t) {
        std::string intPart, fracPart, expPart;
        bool dot = false;
        while (isDigit(cur())) {
            intPart += char(cur());
            advance();
        }
        if (cur() == U'.') {
            dot = true;
            advance();
            while (isDigit(cur())) {
                fracPart += char(cur());
                advance();
            }
        }
        bool bad = false;
        // An e is taken as an exponent only when digits follow, with or without a sign. In 1e it
        // stays unread and the test for trailing characters below reports the number as malformed.
        if ((cur() == U'e' || cur() == U'E') &&
            (isDigit(next()) || ((next() == U'+' || next() == U'-') && isDigit(at(i_ + 2))))) {
            expPart += 'e';
            advance();
            if (cur() == U'+' || cur() == U'-') {
                expPart += char(cur());
                advance();
            }
            while (isDigit(cur())) {
                expPart += char(cur());
                advance();
            }
        }
        bool decimal = false;
        // The suffix n makes a decimal literal, but not after an exponent and not when more name
        // characters follow, so 1e5n and 10name both end up malformed.
        if ((cur() == U'n' || cur() == U'N') && expPart.empty() && !isIdentChar(next())) {
            decimal = true;
            advance();
        }
        // The whole run is swallowed as part of this token, so 12abc or 1.2.3 gives one diagnostic
        // rather than a string of odd tokens. The flag bad also holds back the range messages
        // below.
        if (isIdentChar(cur()) || (cur() == U'.' && isDigit(next()))) {
            while (isIdentChar(cur()) || (cur() == U'.' && isDigit(next()))) advance();
            error(t.line, t.col, "malformed number");
            bad = true;
        }
        t.bad = bad;
        if (decimal) {
            t.kind = Tok::DecLit;
            size_t lead = 0;
            while (lead < intPart.size() && intPart[lead] == '0') ++lead;
            // Leading zeros do not count as digits, and a missing whole part reads as 0.
            const std::string whole = lead == intPart.size() ? "0" : intPart.substr(lead);
            t.scale = int(fracPart.size() > 1000 ? 1000 : fracPart.size());
            // 007.50n gives text 7.50, scale 2 and precision 3; 0.05n gives scale 2 and precision
            // 2, its lone zero not counted; 0n has no counted digit and is given precision 1.
            const size_t p = (whole == "0" ? 0 : whole.size()) + fracPart.size();
            t.precision = int(p == 0 ? 1 : (p > 1000 ? 1000 : p));
            t.text = fracPart.empty() ? whole : whole + "." + fracPart;
            if (t.precision > 52 && !bad) {
                error(t.line, t.col, "decimal literal has more than 52 digits");
                t.bad = true;
            }
            return;
        }
        if (!dot && expPart.empty()) {
            t.kind = Tok::IntLit;
            uint64_t v = 0;
            bool over = false;
            for (char ch : intPart) {
                const uint64_t d = uint64_t(ch - '0');
                // Tested before multiplying, so v cannot overflow. With v at 922337203685477580 a
                // 7 still fits and gives INT64_MAX, while an 8 lowers the limit to
                // 922337203685477579 and sets over.
                if (v > (uint64_t(INT64_MAX) - d) / 10) over = true;
                if (!over) v = v * 10 + d;
            }
            if (over) {
                if (!bad) error(t.line, t.col, "integer literal too large for bigint");
                t.bad = true;
                v = 0;
            }
            t.ival = int64_t(v);
            // Set from 2147483648 up, the first value that does not fit a signed 32-bit integer. A
            // minus sign is a token of its own and plays no part here.
            t.big = v > uint64_t(INT32_MAX);
            return;
        }
        t.kind = Tok::DblLit;
        // Rebuilt in a form strtod accepts: .5 becomes 0.5 and 3e4 becomes 3.e4.
        const std::string text = (intPart.empty() ? "0" : intPart) + "." + fracPart + expPart;
        t.dval = std::strtod(text.c_str(), nullptr);
        if (std::isinf(t.dval) && !bad) {
            error(t.line, t.col, "double literal out of range");
            t.bad = true;
            t.dval = 0;
        }
    }

    // After a name (or this), ')' or ']' with nothing between, '.' selects a
    // member; elsewhere, as after return, it starts a missing value.
    void scanDot(Token &t) {
        // The token being scanned is the list's last: the one before it precedes it.
        const size_t n = out_.tokens.size();
        const Token *prev = n < 2 ? nullptr : &out_.tokens[n - 2];
        // Reserved words are Ident tokens too, so the keyword test is what makes the point in
        // return. a missing value. A quoted name counts as a name even when it spells a keyword.
        const bool named = prev && prev->kind == Tok::Ident &&
                           (prev->quoted || !isKeyword(prev->key) || prev->key == "this");
        // A blank before the point rules out member selection: x.b selects b, while x .b is a name
        // followed by the missing value .B.
        if (prev && !t.spaceBefore &&
            (named || prev->kind == Tok::RParen || prev->kind == Tok::RBracket)) {
            t.kind = Tok::Dot;
            advance();
            return;
        }
        t.kind = Tok::Missing;
        advance();
        const char32_t c = cur();
        if ((c == U'_' || isLetter(c)) && !isIdentChar(next())) {
            // Letters are stored in upper case, so .a and .A give the same value.
            t.missing = c == U'_' ? '_' : char(lower(c) - 'a' + 'A');
            advance();
            return;
        }
        t.missing = '.';
        if (isIdentChar(c)) {
            while (isIdentChar(cur())) advance();
            error(t.line, t.col, "missing value must be ., ._ or .A to .Z");
            t.bad = true;
        }
    }

    // Two-character operators are tried before their one-character beginnings, so ** is never read
    // as two stars. Slashes that open comments were already taken by skipBlanks. This is the only
    // scanner that can answer false, after reporting and passing a character that fits nothing.
    bool scanOperator(Token &t) {
        const char32_t c = cur(), n = next();
        auto two = [&](Tok k) {
            advance();
            advance();
            t.kind = k;
            return true;
        };
        auto one = [&](Tok k) {
            advance();
            t.kind = k;
            return true;
        };
        switch (c) {
        case U'(': return one(Tok::LParen);
        case U')': return one(Tok::RParen);
        case U'[': return one(Tok::LBracket);
        case U']': return one(Tok::RBracket);
        case U',': return one(Tok::Comma);
        case U';': return one(Tok::Semi);
        case U':': return one(Tok::Colon);
        case U'*': return n == U'*' ? two(Tok::Pow) : one(Tok::Star);
        case U'/': return one(Tok::Slash);
        case U'+': return n == U'=' ? two(Tok::PlusEq) : one(Tok::Plus);
        case U'-': return n == U'=' ? two(Tok::MinusEq) : one(Tok::Minus);
        case U'|': return n == U'|' ? two(Tok::Concat) : one(Tok::Or);
        case U'&': return one(Tok::And);
        // The same kind serves the sign = and the word eq; telling assignment from comparison is
        // left to the user of the tokens.
        case U'=': return one(Tok::Eq);
        case U'^':
        case U'~':
        case U'!': return n == U'=' ? two(Tok::Ne) : one(Tok::Not);
        case U'<': return n == U'=' ? two(Tok::Le) : one(Tok::Lt);
        case U'>': return n == U'=' ? two(Tok::Ge) : one(Tok::Gt);
        default: break;
        }
        char buf[64];
        // Printable ASCII is shown as itself and the rest by code point in hex, so the message
        // stays plain ASCII and fits the buffer.
        if (c >= 0x21 && c < 0x7f)
            std::snprintf(buf, sizeof buf, "unexpected character '%c'", char(c));
        else
            std::snprintf(buf, sizeof buf, "unexpected character U+%04X", unsigned(c));
        error(line_, col_, buf);
        advance();
        return false;
    }
};

} // namespace

LexResult lex(std::u32string_view source) { return Lexer(source).run(); }

// Built on the first call and shared afterwards. The views point at string literals, which live as
// long as the program. Entries must be in lower case to match the keys that scanWord makes.
const std::vector<std::string_view> &keywords() {
    // The statement and operator words the grammar reserves. Type names are
    // not reserved: they are known by their place, and int() is a function.
    static const std::vector<std::string_view> words = {
        "_new_",    "and",     "by",        "commit",    "continue", "data",        "dcl",      "declare",
        "do",       "elif",    "else",      "end",       "enddata",  "endpackage",  "endthread", "eq",
        "escape",   "forward", "ge",        "gt",        "if",       "in",          "in_out",   "into",
        "le",       "leave",   "like",      "lt",        "method",   "ne",          "not",      "null",
        "or",       "otherwise", "package", "private",   "put",      "return",      "returns",  "rollback",
        "select",   "stop",    "then",      "this",      "thread",   "to",          "until",    "vx4_options",
        "when",     "while"};
    return words;
}

// Expects a lower-case key such as t.key; SELECT would not be found. It knows nothing of quoting,
// so a caller must look at t.quoted first where that matters.
bool isKeyword(std::string_view key) {
    // Asked of every name the parser meets: a sorted copy, searched by halves.
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> v = keywords();
        std::sort(v.begin(), v.end());
        return v;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), key);
}

std::string toUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        // Surrogates and values beyond Unicode become the replacement character U+FFFD, so the
        // output is always well-formed UTF-8 and the last branch needs at most four bytes.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // The lead byte tells the length and each following byte carries six bits: U+00E9
            // gives C3 A9, and in the next branch U+20AC gives E2 82 AC.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Phrases for use within messages. Kinds that differ only in literal form share one, and an
// operator with several spellings shows a single one: Ne reads '^=' even where the source has ne
// or !=.
const char *tokName(Tok t) {
    switch (t) {
    case Tok::End: return "the end of the source";
    case Tok::Ident: return "a name";
    case Tok::IntLit:
    case Tok::DecLit:
    case Tok::DblLit: return "a number";
    case Tok::StrLit:
    case Tok::NStrLit: return "a string";
    case Tok::BinLit: return "a binary literal";
    case Tok::DateLit:
    case Tok::TimeLit:
    case Tok::TimestampLit: return "a date or time literal";
    case Tok::Missing: return "a missing value";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::Comma: return "','";
    case Tok::Semi: return "';'";
    case Tok::Colon: return "':'";
    case Tok::Dot: return "'.'";
    case Tok::Pow: return "'**'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Concat: return "'||'";
    case Tok::Eq: return "'='";
    case Tok::Ne: return "'^='";
    case Tok::Lt: return "'<'";
    case Tok::Le: return "'<='";
    case Tok::Gt: return "'>'";
    case Tok::Ge: return "'>='";
    case Tok::And: return "'and'";
    case Tok::Or: return "'or'";
    case Tok::Not: return "'not'";
    case Tok::PlusEq: return "'+='";
    case Tok::MinusEq: return "'-='";
    }
    // Reached only by a value without a case above, so the result is never null.
    return "a token";
}

} // namespace vx4
