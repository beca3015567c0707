// The VX4 parser: one function per grammar rule, the rule in a comment above
// it. After an error it reports once, skips to the next ';' (or the end of
// the enclosing block) and goes on, so one run reports every broken statement.
#include "parser.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace vx4 {

namespace {

// Expression trees deeper than this are refused: later stages walk them
// recursively on worker threads with modest stacks.
constexpr int kMaxExprHeight = 1024;

// Recursive descent over a token vector with one cursor, p_. A rule takes the tokens it recognises
// and leaves the cursor on the first one it did not take. An error sets panic_; the rules on the
// way up test it and return what they have built so far, until a loop over items, statements or
// whens calls sync and carries on. A rule that calls another must therefore check panic_ before it
// expects more tokens, or it works on a half-read construct.
class Parser {
public:
    // The vector must not be empty and must finish with a Tok::End token: tok() indexes without a
    // check, next() stops only at End, and abandon jumps to the last element.
    explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)) {}

    // Good for one call: the diagnostics are moved out and the cursor is not reset.
    Module run(std::vector<Diagnostic> &diags) {
        Module m;
        parseModule(m);
        m.exprCount = exprs_;
        diags = std::move(diags_);
        return m;
    }

private:
    // Not changed after construction. Rules hold Token references across calls that move the
    // cursor, which works only while this vector neither grows nor shrinks.
    std::vector<Token> toks_;
    size_t p_ = 0;
    std::vector<Diagnostic> diags_;
    bool panic_ = false;     // an error was reported and the parser has not resynchronised yet
    // Keywords reported as names: later uses of the same word as a name are
    // that one mistake again, parsed as names without a message of their own.
    std::set<std::string> misnamed_;
    bool abandoned_ = false; // the parse gave up: every rule now meets the end
    // Nest objects alive at this moment, statements and expressions counted together.
    int depth_ = 0;
    uint32_t exprs_ = 0;     // expression nodes made so far: the next one's number

    // ---- tokens ----------------------------------------------------------
    const Token &tok() const { return toks_[p_]; }
    // Looking past the end answers the last token, so callers need no bounds check.
    const Token &peek(size_t k = 1) const {
        return p_ + k < toks_.size() ? toks_[p_ + k] : toks_.back();
    }
    bool at(Tok k) const { return tok().kind == k; }
    // The word's length is known where it is written: most keys differ in it.
    bool isWord(const Token &t, std::string_view w) const {
        // A quoted identifier is never a word of the language, so "end" in double quotes can serve
        // as a name. The comparison uses key, not the spelling in text.
        return t.kind == Tok::Ident && !t.quoted && std::string_view(t.key) == w;
    }
    bool atWord(std::string_view w) const { return isWord(tok(), w); }
    // Stays put on End. A loop that advances with next() must therefore test for End itself, or it
    // never finishes.
    void next() {
        if (!at(Tok::End)) ++p_;
    }
    bool accept(Tok k) {
        if (!at(k)) return false;
        next();
        return true;
    }
    bool acceptWord(const char *w) {
        if (!atWord(w)) return false;
        next();
        return true;
    }

    // ---- diagnostics -----------------------------------------------------
    void error(const Token &t, std::string msg) {
        // While panic_ is set, further errors are taken as consequences of the first and dropped.
        // This is also why rules can call expect after a failure without adding messages.
        if (panic_ || abandoned_) return;
        panic_ = true;
        diags_.push_back(Diagnostic{t.line, t.col, std::move(msg)});
        // The closing message comes on top of the limit, so the list can hold one more entry than
        // kMaxDiagnostics.
        if (diags_.size() >= kMaxDiagnostics) abandon(t, "too many errors; the rest is not checked");
    }
    // Pushes its message even in panic mode, since it explains why the rest goes unchecked. sync
    // may clear panic_ later, but abandoned_ stays set and keeps error and mistake silent.
    void abandon(const Token &t, std::string msg) {
        if (abandoned_) return;
        diags_.push_back(Diagnostic{t.line, t.col, std::move(msg)});
        abandoned_ = true;
        panic_ = true;
        // With the cursor on End, the loops of the enclosing rules stop by their own conditions,
        // so no separate way out is needed.
        p_ = toks_.size() - 1;
    }
    bool expect(Tok k) {
        if (accept(k)) return true;
        // A ';' missing at a line's end belongs to that line, where the
        // statement ended, not to the next one.
        if (k == Tok::Semi && p_ > 0 && toks_[p_ - 1].endLine > 0 && toks_[p_ - 1].endLine < tok().line) {
            // A copy, because the position is overwritten and the token in toks_ must keep its
            // own.
            Token end = toks_[p_ - 1];
            end.line = end.endLine;
            end.col = end.endCol;
            error(end, std::string("expected ") + tokName(k) + " at the end of the line");
            return false;
        }
        error(tok(), std::string("expected ") + tokName(k));
        return false;
    }
    // A mistake whose extent is known: reported, and the parse goes on as if
    // it had not been made (no resynchronising, so no follow-on messages).
    void mistake(const Token &t, std::string msg) {
        // panic_ is left alone, so the caller goes on at once. Use this only where the cursor can
        // continue as if the text were right.
        if (panic_ || abandoned_) return;
        diags_.push_back(Diagnostic{t.line, t.col, std::move(msg)});
        if (diags_.size() >= kMaxDiagnostics) abandon(t, "too many errors; the rest is not checked");
    }
    bool expectWord(const char *w) {
        if (acceptWord(w)) return true;
        error(tok(), std::string("expected '") + w + "'");
        return false;
    }
    static std::string quoteTok(const Token &t) {
        if (t.kind == Tok::Ident) return "'" + t.text + "'";
        return tokName(t.kind);
    }

    // Words that end or start something at the level of the unit: a
    // statement list never runs past them.
    bool atUnitWord() const {
        // declare is left out on purpose of this list's use: it may also stand inside a statement
        // list, so it does not show that the list has ended.
        static const char *const words[] = {"endpackage", "enddata", "endthread", "method",
                                            "private", "forward"};
        for (const char *w : words) {
            if (atWord(w)) return true;
        }
        return false;
    }

    // Skips to just after the next ';', or to the start of the enclosing
    // block's end, a when, or a unit-level word, and leaves panic mode.
    void sync() {
        // The ';' is consumed but the stopping words are not, so a call may leave the cursor where
        // it was. Loops that call sync compare p_ with its earlier value and step on by hand when
        // nothing moved; without that they would spin on a stray word.
        while (!at(Tok::End)) {
            if (accept(Tok::Semi)) break;
            if (atWord("end") || atWord("when") || atWord("otherwise") || atUnitWord()) break;
            next();
        }
        // Cleared at the end of the text too, so callers can report a missing closing word
        // afterwards.
        panic_ = false;
    }

    // Counts one level of nesting for as long as it lives.
    struct Nest {
        Parser &p;
        bool ok;
        explicit Nest(Parser &parser) : p(parser) {
            // The count goes up even when the level is refused, because the destructor takes it
            // down in either case. A caller that finds ok false must return without parsing
            // further.
            ok = ++p.depth_ <= kMaxNesting && !p.abandoned_;
            // Tests for the exact crossing, so the message is raised when the limit is first
            // passed.
            if (p.depth_ == kMaxNesting + 1)
                p.abandon(p.tok(), "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
        }
        ~Nest() { --p.depth_; }
    };

    // A name: a plain identifier that is not a keyword, or a quoted one.
    bool name(std::string &key, std::string &spelling, const char *what) {
        // Answers false with panic_ set when no name can be taken. key is what names are compared
        // by, spelling is the text as written.
        const Token &t = tok();
        if (t.kind == Tok::Ident && (t.quoted || !isKeyword(t.key))) {
            key = t.key;
            spelling = t.text;
            next();
            return true;
        }
        if (t.kind == Tok::Ident) {
            // The word stands where a name does: taken as that name, so that
            // the rest of the text parses as written.
            if (!misnamed_.count(t.key))
                mistake(t, "keyword '" + t.text + "' cannot name " + what + " unless quoted (\"" + t.text + "\")");
            // Recorded so that parseStatement and parsePrimary treat this word as a name from now
            // on. Without it, each later use would be read as the keyword and bring new errors.
            misnamed_.insert(t.key);
            key = t.key;
            spelling = t.text;
            next();
            // False only when the parse has been given up, for instance because this mistake
            // reached the limit.
            return !abandoned_;
        }
        error(t, std::string("expected a name for ") + what);
        return false;
    }

    // ---- expression nodes ------------------------------------------------
    ExprPtr node(ExprKind k, const Token &t) {
        auto e = std::make_unique<Expr>();
        // Numbers start at 1 and follow the order of creation, not the shape of the tree. Nodes
        // thrown away after an error use up numbers too, so exprCount is the highest number given
        // out, not a count of the nodes kept.
        e->id = ++exprs_;
        e->kind = k;
        e->line = t.line;
        e->col = t.col;
        return e;
    }
    // Call it once the children are attached, since the height is computed from them here and not
    // updated later. The entries of kids must not be null; object may be.
    ExprPtr finish(ExprPtr e) {
        int h = e->object ? e->object->height : 0;
        for (const auto &k : e->kids) h = std::max(h, k->height);
        e->height = h + 1;
        // Nest limits recursion, but chains are built in loops: a + b + c + ... adds one level of
        // height per operator without going deeper in the parser. Such a tree is caught only here.
        if (e->height > kMaxExprHeight)
            abandon(toks_[p_], "expression deeper than " + std::to_string(kMaxExprHeight) + " levels");
        return e;
    }
    // Stands in for an expression that could not be read, so that callers get a node they can
    // dereference instead of null.
    ExprPtr errorExpr() { return node(ExprKind::Error, tok()); }

    // ---- module and unit -------------------------------------------------

    // module: [vx4_options NAME {NAME} ;] unit
    void parseModule(Module &m) {
        if (atWord("vx4_options")) {
            m.hasOptions = true;
            next();
            if (!at(Tok::Ident)) error(tok(), "expected an option name");
            while (at(Tok::Ident) && !panic_) {
                if (isWord(tok(), "ansimode"))
                    m.ansimode = true;
                else
                    error(tok(), "unknown option " + quoteTok(tok()));
                next();
            }
            expect(Tok::Semi);
            if (panic_) sync();
        }
        // Without a unit word the parser reports once, then skips ahead to the first one it can
        // find. If there is none, m.unit is left unset.
        if (!atWord("package") && !atWord("data") && !atWord("thread")) {
            error(tok(), "expected package, data or thread");
            while (!at(Tok::End) && !atWord("package") && !atWord("data") && !atWord("thread")) next();
            // Leaves panic mode, so that errors inside the unit found are reported.
            panic_ = false;
            if (at(Tok::End)) return;
        }
        m.unit = parseUnit();
        if (!at(Tok::End) && !abandoned_) {
            // An error while closing the unit may have left panic_ set, which would swallow this
            // message.
            panic_ = false;
            error(tok(), "text after the end of the program unit");
        }
    }

    // unit: package NAME [/ option ...] ; items endpackage ;
    //     | data _null_ ; items enddata ;
    //     | thread NAME ; items endthread ;
    std::unique_ptr<Unit> parseUnit() {
        auto u = std::make_unique<Unit>();
        u->line = tok().line;
        u->col = tok().col;
        const char *endWord = "endpackage";
        if (acceptWord("package")) {
            u->kind = UnitKind::Package;
            // Options are read only after a good name and a '/'. Otherwise the expect and sync
            // below deal with whatever follows.
            if (name(u->name, u->spelling, "a package") && accept(Tok::Slash)) parsePackageOptions(*u);
        } else if (acceptWord("data")) {
            u->kind = UnitKind::Data;
            endWord = "enddata";
            if (at(Tok::Ident) && !tok().quoted && tok().key == "_null_") {
                u->name = u->spelling = "_null_";
                next();
            } else {
                error(tok(), "expected _null_ after data");
            }
        } else {
            // Takes the word without testing it: parseModule calls this rule only at package, data
            // or thread, and the first two are handled above.
            next();
            u->kind = UnitKind::Thread;
            endWord = "endthread";
            name(u->name, u->spelling, "a thread");
        }
        expect(Tok::Semi);
        if (panic_) sync();
        parseItems(*u, endWord);
        if (!u->extension.empty()) {
            // Breaks after the first item, so a package with many declarations gets one message.
            // It is pushed directly, not through error, so panic mode cannot hide it.
            for (const auto &item : u->items) {
                diags_.push_back(Diagnostic{item.line, item.col,
                                            "a package with extension= declares nothing"});
                break;
            }
        }
        if (acceptWord(endWord)) {
            expect(Tok::Semi);
        } else if (!abandoned_) {
            panic_ = false;
            const Token &t = tok();
            // The closing word of another kind of unit is reported and also consumed with its ';'.
            // Left in place, it would be reported again as text after the end of the unit.
            if (atWord("endpackage") || atWord("enddata") || atWord("endthread")) {
                error(t, std::string("expected '") + endWord + "', found " + quoteTok(t));
                next();
                accept(Tok::Semi);
            } else {
                error(t, std::string("expected '") + endWord + "'");
            }
        }
        return u;
    }

    // option: overwrite = yes|no | extension = 'hash'|'hiter'|'http'|'logger'
    void parsePackageOptions(Unit &u) {
        if (at(Tok::Semi)) error(tok(), "expected a package option after '/'");
        // Options follow each other without a separator. Each pass either consumes an option or
        // sets panic_, so the loop ends.
        while (!at(Tok::Semi) && !at(Tok::End) && !panic_) {
            const Token &opt = tok();
            if (isWord(opt, "overwrite")) {
                next();
                if (!expect(Tok::Eq)) return;
                if (isWord(tok(), "yes") || isWord(tok(), "no")) {
                    u.overwrite = tok().key == "yes";
                    next();
                } else {
                    error(tok(), "overwrite takes yes or no");
                }
            } else if (isWord(opt, "extension")) {
                next();
                if (!expect(Tok::Eq)) return;
                std::string v;
                if (at(Tok::StrLit)) {
                    // Lowers ASCII letters, so 'Hash' is accepted. Other characters become '?'
                    // instead of being cut to a byte: U+0168 cut that way would be 0x68, the
                    // letter h, and could complete a valid kind.
                    for (char32_t c : tok().str) v += (c >= U'A' && c <= U'Z') ? char(c - U'A' + 'a') : char(c < 0x80 ? c : '?');
                }
                if (v == "hash" || v == "hiter" || v == "http" || v == "logger") {
                    u.extension = v;
                    next();
                } else {
                    error(tok(), "extension takes 'hash', 'hiter', 'http' or 'logger'");
                }
            } else {
                error(opt, "unknown package option " + quoteTok(opt));
            }
        }
    }

    // items: { declaration | [private] method ... | forward NAME {, NAME} ; }
    void parseItems(Unit &u, const char *endWord) {
        while (!at(Tok::End)) {
            if (atWord("endpackage") || atWord("enddata") || atWord("endthread")) {
                // Either closing word is left at the cursor; parseUnit decides whether it is the
                // right one and words the message.
                if (!atWord(endWord)) break;
                return;
            }
            // Each item starts clean, so an error in one does not silence the next.
            panic_ = false;
            const size_t before = p_;
            UnitItem item;
            item.line = tok().line;
            item.col = tok().col;
            if (atWord("declare") || atWord("dcl")) {
                item.kind = ItemKind::Decl;
                item.decl = parseDecl();
            } else if (atWord("method") || atWord("private")) {
                item.kind = ItemKind::Method;
                item.method = parseMethod();
            } else if (acceptWord("forward")) {
                item.kind = ItemKind::Forward;
                do {
                    std::string key, spelling;
                    // Names read before the bad one stay in the item.
                    if (!name(key, spelling, "a method")) break;
                    item.forwards.push_back(key);
                } while (accept(Tok::Comma));
                if (!panic_) expect(Tok::Semi);
            } else if (atWord("end")) {
                // A stray end is taken together with its ';' and panic_ is cleared. Going through
                // sync instead would skip to the next ';' and lose the start of the following
                // item.
                error(tok(), "'end' without do, select or method");
                next();
                accept(Tok::Semi);
                panic_ = false;
            } else {
                error(tok(), "expected a declaration, method or forward, found " + quoteTok(tok()));
            }
            // A declaration or method cut short by an error is still added with what was read of
            // it, and a forward list is added if it holds a name.
            if (!panic_ || item.decl || item.method || !item.forwards.empty()) u.items.push_back(std::move(item));
            if (panic_) sync();
            // sync stops in front of words such as when without taking them. At this level no rule
            // takes them either, so step over one or the loop would not end.
            if (p_ == before) next();
        }
    }

    // ---- types and declarations -------------------------------------------

    // A positive integer literal in parentheses or brackets, already opened.
    bool positiveInt(int64_t &v, const char *what) {
        // Zero is refused, and so is a literal the lexer marked bad. On success the literal is
        // consumed and the closing bracket is left to the caller.
        if (at(Tok::IntLit) && !tok().bad && tok().ival > 0) {
            v = tok().ival;
            next();
            return true;
        }
        error(tok(), std::string(what) + " must be a positive integer");
        return false;
    }

    // (n) after a string or binary type; answers false after an error.
    bool lengthArg(TypeSpec &t, bool required, const char *typeName) {
        // Without parentheses an optional length becomes 1, so char means char(1). Where a length
        // is required, as for varchar, its absence is an error.
        if (!at(Tok::LParen)) {
            if (required) {
                error(tok(), std::string(typeName) + " needs a length: " + typeName + "(n)");
                return false;
            }
            t.length = 1;
            return true;
        }
        next();
        if (!positiveInt(t.length, "a length")) return false;
        return expect(Tok::RParen);
    }

    // type: tinyint | smallint | int | integer | bigint | real | float
    //     | double [precision] | decimal|numeric (p [, s])
    //     | char|character [varying] [(n)] [cei 'enc'] | varchar (n) [cei 'enc']
    //     | nchar [(n)] | national char|character [varying] [(n)] | nvarchar (n)
    //     | binary [(n)] | varbinary (n) | date | time [(p)] | timestamp [(p)]
    //     | package NAME
    bool parseType(TypeSpec &t) {
        // Both w and its key stay usable after next(), because the token vector does not change.
        // On false, panic_ is set and t may be partly filled.
        const Token &w = tok();
        t.line = w.line;
        t.col = w.col;
        if (w.kind != Tok::Ident || w.quoted) {
            error(w, "expected a type, found " + quoteTok(w));
            return false;
        }
        const std::string k = w.key;
        next();
        bool character = false;
        if (k == "tinyint") t.kind = TypeKind::TinyInt;
        else if (k == "smallint") t.kind = TypeKind::SmallInt;
        else if (k == "int" || k == "integer") t.kind = TypeKind::Int;
        else if (k == "bigint") t.kind = TypeKind::BigInt;
        else if (k == "real" || k == "float") t.kind = TypeKind::Real;
        else if (k == "double") {
            t.kind = TypeKind::Double;
            acceptWord("precision");
        } else if (k == "decimal" || k == "numeric") {
            t.kind = TypeKind::Decimal;
            int64_t p = 0;
            if (!expect(Tok::LParen) || !positiveInt(p, "a precision")) return false;
            // positiveInt has already stepped past the number, so the message goes to the token
            // before the cursor.
            if (p > 52) {
                error(toks_[p_ - 1], "decimal precision is at most 52");
                return false;
            }
            t.precision = int(p);
            if (accept(Tok::Comma)) {
                // Zero is allowed here, which is why positiveInt is not used. decimal(10, 10)
                // passes; decimal(10, 11) does not.
                if (!at(Tok::IntLit) || tok().bad || tok().ival > p) {
                    error(tok(), "decimal scale must be an integer from 0 to the precision");
                    return false;
                }
                t.scale = int(tok().ival);
                next();
            }
            if (!expect(Tok::RParen)) return false;
        } else if (k == "char" || k == "character" || k == "national" || k == "nchar") {
            bool national = k == "nchar";
            // national changes only the character set of the type; it must be followed by char or
            // character, and the length and varying rules below are shared.
            if (k == "national") {
                national = true;
                if (!acceptWord("char") && !acceptWord("character")) {
                    error(tok(), "expected char after national");
                    return false;
                }
            }
            // nchar does not take varying; national char varying and nvarchar are the ways to
            // write that type. A varying type must give its length, the others default to 1.
            const bool varying = (k != "nchar") && acceptWord("varying");
            t.kind = national ? (varying ? TypeKind::NVarChar : TypeKind::NChar)
                              : (varying ? TypeKind::VarChar : TypeKind::Char);
            if (!lengthArg(t, varying, varying ? "a varying type" : "char")) return false;
            character = true;
        } else if (k == "varchar" || k == "nvarchar") {
            t.kind = k == "varchar" ? TypeKind::VarChar : TypeKind::NVarChar;
            if (!lengthArg(t, true, k.c_str())) return false;
            character = true;
        } else if (k == "binary" || k == "varbinary") {
            t.kind = k == "binary" ? TypeKind::Binary : TypeKind::VarBinary;
            if (!lengthArg(t, k == "varbinary", k.c_str())) return false;
        } else if (k == "date") {
            t.kind = TypeKind::Date;
        } else if (k == "time" || k == "timestamp") {
            t.kind = k == "time" ? TypeKind::Time : TypeKind::Timestamp;
            if (accept(Tok::LParen)) {
                // From 0 to 9 digits. Without parentheses, precision keeps its default.
                if (!at(Tok::IntLit) || tok().bad || tok().ival > 9) {
                    error(tok(), "fraction digits must be an integer from 0 to 9");
                    return false;
                }
                t.precision = int(tok().ival);
                next();
                if (!expect(Tok::RParen)) return false;
            }
        } else if (k == "package") {
            t.kind = TypeKind::Package;
            std::string spelling;
            if (!name(t.package, spelling, "a package")) return false;
        } else {
            // Steps back onto the unknown word, so that sync sees it. If it is end or a unit-level
            // word, recovery stops there instead of running past the end of the block.
            --p_;
            error(w, "expected a type, found " + quoteTok(w));
            return false;
        }
        if (character && acceptWord("cei")) {
            if (!at(Tok::StrLit) || tok().str.empty()) {
                error(tok(), "cei takes the name of an encoding in quotes");
                return false;
            }
            t.encoding = toUtf8(tok().str);
            next();
        }
        return true;
    }

    // declarator: NAME [ '[' n ']' | '[' '*' ']' ] [ ( args ) ]
    bool parseDeclarator(Declarator &d, const TypeSpec &type, bool param) {
        // param selects the differences: only a parameter may be written name[*], and only a
        // variable may have constructor arguments. The array part comes before the arguments.
        d.line = tok().line;
        d.col = tok().col;
        if (!name(d.name, d.spelling, param ? "a parameter" : "a variable")) return false;
        if (accept(Tok::LBracket)) {
            if (at(Tok::Star)) {
                if (!param) {
                    error(tok(), "[*] is only for parameters");
                    return false;
                }
                d.array = ArrayKind::Star;
                next();
            } else {
                d.array = ArrayKind::Fixed;
                if (!positiveInt(d.dim, "an array size")) return false;
            }
            if (!expect(Tok::RBracket)) return false;
        }
        if (!param && at(Tok::LParen)) {
            if (type.kind != TypeKind::Package) {
                error(tok(), "only a package reference takes constructor arguments");
                return false;
            }
            // Tells h() from plain h, since both leave args empty.
            d.hasArgs = true;
            parseArgs(d.args);
            if (panic_) return false;
        }
        return true;
    }

    // declaration: (declare | dcl) type declarator {, declarator} ;
    DeclPtr parseDecl() {
        // Never answers null. After an error the declaration holds the names read so far, panic_
        // is set and the caller resynchronises.
        auto d = std::make_unique<Decl>();
        d->line = tok().line;
        d->col = tok().col;
        next();
        if (!parseType(d->type)) return d;
        do {
            Declarator v;
            if (!parseDeclarator(v, d->type, false)) return d;
            d->names.push_back(std::move(v));
        } while (accept(Tok::Comma));
        expect(Tok::Semi);
        return d;
    }

    // method: [private] method NAME ( [param {, param}] ) [returns type] ;
    //         statements end ;
    // param:  [in_out] type NAME [ '[' n | * ']' ]
    std::unique_ptr<Method> parseMethod() {
        auto m = std::make_unique<Method>();
        m->line = tok().line;
        m->col = tok().col;
        // private is optional and is consumed before method, so the position recorded above is
        // that of the first word.
        m->isPrivate = acceptWord("private");
        if (!expectWord("method")) return m;
        // A broken header still has a body: skip to its ';' and parse it, so
        // its 'end' does not close something else.
        if (!parseMethodHeader(*m)) sync();
        // If recovery stopped at a unit-level word, as when a broken header is followed directly
        // by another method, there is no body to read. Parsing one would only add a message about
        // a missing end.
        if (!atUnitWord()) parseBlockBody(m->body, "method");
        return m;
    }

    // False means an error was reported and the cursor is somewhere inside the header. Parameters
    // read before the error stay in m.
    bool parseMethodHeader(Method &m) {
        if (!name(m.name, m.spelling, "a method")) return false;
        if (!expect(Tok::LParen)) return false;
        if (!accept(Tok::RParen)) {
            do {
                Param p;
                p.inOut = acceptWord("in_out");
                if (!parseType(p.type) || !parseDeclarator(p.var, p.type, true)) return false;
                m.params.push_back(std::move(p));
            } while (accept(Tok::Comma));
            if (!expect(Tok::RParen)) return false;
        }
        if (acceptWord("returns")) {
            m.hasReturns = true;
            if (!parseType(m.returns)) return false;
        }
        return expect(Tok::Semi);
    }

    // ---- statements ------------------------------------------------------

    // statements up to 'end' ; (the closing words of the enclosing block)
    void parseBlockBody(std::vector<StmtPtr> &out, const char *what) {
        // Leaves the closing word for the test after the loop. A unit-level word also stops the
        // loop, so a forgotten end costs one message and the next method is still parsed on its
        // own.
        while (!at(Tok::End) && !atWord("end") && !atUnitWord()) {
            const size_t before = p_;
            StmtPtr s = parseStatement();
            // A statement that failed may be null and is dropped; compound statements come back
            // partly filled and are kept.
            if (s) out.push_back(std::move(s));
            if (panic_) sync();
            if (p_ == before) {
                // sync can stop without moving. On a closing word the loop condition ends the
                // loop; on any other word, such as a stray when, step past it.
                if (atWord("end") || atUnitWord()) continue;
                next();
            }
        }
        if (acceptWord("end")) {
            expect(Tok::Semi);
        } else {
            error(tok(), std::string("expected 'end' to close the ") + what);
        }
    }

    StmtPtr stmtNode(StmtKind k, const Token &t) {
        auto s = std::make_unique<Stmt>();
        s->kind = k;
        s->line = t.line;
        s->col = t.col;
        return s;
    }

    // The single statement after then, else, when or otherwise.
    StmtPtr parseBody(const char *after) {
        // Null means an error was reported. A body that is a single statement includes its own
        // ';', so the caller finds else, when or end directly at the cursor.
        if (atWord("declare") || atWord("dcl")) {
            error(tok(), std::string("a declaration cannot be the statement of ") + after);
            return nullptr;
        }
        // Caught here rather than in parseStatement so that the message can name the word that
        // lacks its statement, and the end is left to close the enclosing block.
        if (at(Tok::End) || atWord("end") || atUnitWord()) {
            error(tok(), std::string("expected a statement after ") + after);
            return nullptr;
        }
        return parseStatement();
    }

    StmtPtr parseStatement() {
        // Nested blocks and branches come back through this rule, so this one counter bounds their
        // depth.
        Nest nest(*this);
        if (!nest.ok) return nullptr;
        const Token &t = tok();
        if (accept(Tok::Semi)) return stmtNode(StmtKind::Empty, t);
        if (t.kind == Tok::Ident && !t.quoted && isKeyword(t.key)) {
            const std::string &k = t.key;
            // A keyword assigned to is a keyword used as a variable's name;
            // one already reported as a name is that name when indexed,
            // called or followed by '.'.
            const Tok after = peek().kind;
            // For example, do = 5; is reported once and read as an assignment to a variable called
            // do. A later do[1] = 2; is then read as that variable, while without the first
            // mistake it would be a loop with a broken header.
            if (after == Tok::Eq || after == Tok::PlusEq || after == Tok::MinusEq ||
                ((after == Tok::LBracket || after == Tok::LParen || after == Tok::Dot) && misnamed_.count(k))) {
                if (!misnamed_.count(k))
                    mistake(t, "keyword '" + t.text + "' cannot name a variable unless quoted (\"" + t.text + "\")");
                // Must come before parseSimple, because parsePrimary accepts a keyword as a name
                // only when it is in this set.
                misnamed_.insert(k);
                return parseSimple();
            }
            if (k == "if") return parseIf();
            if (k == "do") return parseDo();
            if (k == "select") return parseSelect();
            if (k == "put") return parsePut();
            if (k == "return") return parseReturn();
            if (k == "declare" || k == "dcl") {
                auto s = stmtNode(StmtKind::Decl, t);
                s->decl = parseDecl();
                return s;
            }
            static const struct {
                const char *word;
                StmtKind kind;
            } simple[] = {{"leave", StmtKind::Leave},     {"continue", StmtKind::Continue},
                          {"stop", StmtKind::Stop},       {"commit", StmtKind::Commit},
                          {"rollback", StmtKind::Rollback}};
            for (const auto &w : simple) {
                if (k == w.word) {
                    auto s = stmtNode(w.kind, t);
                    next();
                    expect(Tok::Semi);
                    return s;
                }
            }
            // Here and for when below, the word is not consumed. The surrounding loop recovers
            // with sync, and steps over the word if sync did not move.
            if (k == "else" || k == "elif") {
                error(t, "'" + t.text + "' without if");
                return nullptr;
            }
            if (k == "when" || k == "otherwise") {
                error(t, "'" + t.text + "' outside select");
                return nullptr;
            }
            // These three keywords can begin an expression, so they fall through to parseSimple;
            // whether the statement makes sense is decided there.
            if (k != "this" && k != "_new_" && k != "null") {
                error(t, "expected a statement, found " + quoteTok(t));
                return nullptr;
            }
        }
        return parseSimple();
    }

    // simple: target (= | += | -=) expr ; | call ;
    // target: NAME | NAME[expr] | this.NAME | substr(s, pos [, len])
    StmtPtr parseSimple() {
        const Token &t = tok();
        // Reads the target with parsePostfix, not parseExpr: in an expression '=' is a comparison,
        // so a = b would be swallowed whole and no assignment would be left.
        ExprPtr target = parsePostfix();
        if (panic_) return nullptr;
        if (at(Tok::Eq) || at(Tok::PlusEq) || at(Tok::MinusEq)) {
            auto s = stmtNode(StmtKind::Assign, t);
            s->assign = at(Tok::Eq) ? AssignOp::Set : at(Tok::PlusEq) ? AssignOp::Add : AssignOp::Sub;
            const Token &opTok = tok();
            next();
            // A function call is assignable only as substr with two or three arguments and plain
            // '='. A method call such as s.substr(1, 2) has an object and does not qualify.
            const bool assignable =
                target->kind == ExprKind::Name || target->kind == ExprKind::Index ||
                target->kind == ExprKind::Member ||
                (target->kind == ExprKind::Call && !target->object && target->name == "substr" &&
                 (target->kids.size() == 2 || target->kids.size() == 3) && s->assign == AssignOp::Set);
            if (!assignable) {
                error(opTok, target->kind == ExprKind::Call && target->name == "substr"
                                 ? "substr target takes (string, position [, length]) and only '='"
                                 : "cannot assign to this expression");
                return nullptr;
            }
            s->target = std::move(target);
            // From here on '=' is a comparison again, so a = b = c assigns the result of b = c to
            // a.
            s->value = parseExpr();
            if (!panic_) expect(Tok::Semi);
            return s;
        }
        if (target->kind == ExprKind::Call) {
            auto s = stmtNode(StmtKind::Call, t);
            s->value = std::move(target);
            expect(Tok::Semi);
            return s;
        }
        error(tok(), "expected '=' or a method call");
        return nullptr;
    }

    // if: if expr then stmt {(elif | else if) expr then stmt} [else stmt]
    // An 'else if' continues the chain as an arm, as 'elif' does, instead of
    // nesting: a chain of thousands of arms stays one level deep here and in
    // every later stage.
    StmtPtr parseIf() {
        // Each turn reads one arm, with the cursor on if or elif at the top. Because a body is
        // parsed first, an else belongs to the nearest open if: in if a then if b then x(); else
        // y(); it goes with b.
        auto s = stmtNode(StmtKind::If, tok());
        for (;;) {
            next(); // if or elif
            IfArm arm;
            arm.cond = parseExpr();
            if (panic_ || !expectWord("then")) return s;
            arm.body = parseBody("then");
            s->arms.push_back(std::move(arm));
            // The arm just read is already stored, so a broken body does not lose its condition.
            if (panic_) return s;
            if (atWord("elif")) continue;
            // else followed by if is not an else body. Only the else is taken, and the next() at
            // the top of the loop takes the if, just as it takes an elif.
            if (!atWord("else") || !isWord(peek(), "if")) break;
            next(); // else: the if is taken at the top
        }
        if (acceptWord("else")) s->elseBody = parseBody("else");
        return s;
    }

    // do: do ; stmts end ;
    //   | do while (expr) ; stmts end ;   | do until (expr) ; stmts end ;
    //   | do NAME = expr to expr [by expr] ; stmts end ;
    StmtPtr parseDo() {
        // Starts as a plain block; parseDoHeader changes the kind once it has seen which form this
        // is.
        const Token &t = tok();
        next();
        StmtPtr s = stmtNode(StmtKind::DoBlock, t);
        // A broken header still has a body: skip to its ';' and parse it, so
        // its 'end' does not close the enclosing block.
        if (!parseDoHeader(*s)) sync();
        parseBlockBody(s->body, "do");
        return s;
    }

    bool parseDoHeader(Stmt &s) {
        if (accept(Tok::Semi)) return true;
        if (atWord("while") || atWord("until")) {
            s.kind = atWord("while") ? StmtKind::DoWhile : StmtKind::DoUntil;
            next();
            if (!expect(Tok::LParen)) return false;
            s.cond = parseExpr();
            // The tests run left to right and stop at the first failure, so the ';' is looked for
            // only after a good condition and its ')'.
            return !panic_ && expect(Tok::RParen) && expect(Tok::Semi);
        }
        s.kind = StmtKind::DoIter;
        // Kept by reference so that the Name node gets the position of the variable; by the time
        // it is made, name() has moved the cursor on.
        const Token &v = tok();
        std::string key, spelling;
        if (!name(key, spelling, "a loop variable")) return false;
        s.target = node(ExprKind::Name, v);
        s.target->name = key;
        s.target->spelling = spelling;
        if (!expect(Tok::Eq)) return false;
        s.from = parseExpr();
        if (panic_ || !expectWord("to")) return false;
        s.to = parseExpr();
        if (panic_) return false;
        // Without by, s.by stays null, which tells a missing step from a written one.
        if (acceptWord("by")) {
            s.by = parseExpr();
            if (panic_) return false;
        }
        return expect(Tok::Semi);
    }

    // select: select [(expr)] ; {when (expr {, expr}) stmt} [otherwise stmt] end ;
    StmtPtr parseSelect() {
        auto s = stmtNode(StmtKind::Select, tok());
        next();
        // The subject is optional. When it is missing, s->subject stays null and each when carries
        // a condition instead of values to compare with.
        if (accept(Tok::LParen)) {
            s->subject = parseExpr();
            if (!panic_) expect(Tok::RParen);
        }
        if (!panic_) expect(Tok::Semi);
        // A broken header is skipped up to its ';' and the whens are still read, so the select's
        // own end does not close an outer block.
        if (panic_) sync();
        bool otherwise = false;
        while (!at(Tok::End) && !atWord("end") && !atUnitWord()) {
            const size_t before = p_;
            if (atWord("when")) {
                When w;
                w.line = tok().line;
                w.col = tok().col;
                if (otherwise) error(tok(), "'when' after otherwise");
                next();
                if (expect(Tok::LParen)) {
                    do {
                        w.values.push_back(parseExpr());
                    } while (!panic_ && accept(Tok::Comma));
                    // when (1, 2) lists two values to match against a subject. With no subject,
                    // the single entry is a condition, so a list is refused.
                    if (!panic_ && !s->subject && w.values.size() > 1)
                        error(tok(), "a select without an expression takes one condition per when");
                    if (!panic_ && expect(Tok::RParen)) w.body = parseBody("when");
                }
                // Stored even when broken. Then the body may be null, and the check for a select
                // without whens does not add a second message.
                s->whens.push_back(std::move(w));
            } else if (atWord("otherwise")) {
                if (otherwise) error(tok(), "a second otherwise");
                otherwise = true;
                next();
                s->elseBody = parseBody("otherwise");
            } else {
                error(tok(), "expected 'when', 'otherwise' or 'end' in select");
            }
            if (panic_) sync();
            // Guards against standing still: the error for an unexpected word may be followed by a
            // sync that stops at that same word.
            if (p_ == before) next();
        }
        if (s->whens.empty() && !panic_) error(tok(), "select needs at least one when");
        if (acceptWord("end")) {
            expect(Tok::Semi);
        } else {
            error(tok(), "expected 'end' to close the select");
        }
        return s;
    }

    // put: put [into target :] {item} ;   item: NAME = | 'text' | expr
    StmtPtr parsePut() {
        auto s = stmtNode(StmtKind::Put, tok());
        next();
        if (acceptWord("into")) {
            const Token &t = tok();
            // As in parseSimple, the target is a postfix expression. Only a name, an indexed
            // element or a member can receive the text.
            s->target = parsePostfix();
            if (panic_) return s;
            if (s->target->kind != ExprKind::Name && s->target->kind != ExprKind::Index &&
                s->target->kind != ExprKind::Member) {
                error(t, "put into needs a string variable");
                return s;
            }
            if (!expect(Tok::Colon)) return s;
        }
        // Items have no separator, so one ends where its expression cannot go on. put a -b; is
        // therefore a single item, a minus b, not two.
        while (!at(Tok::Semi) && !at(Tok::End) && !panic_) {
            PutItem item;
            item.line = tok().line;
            item.col = tok().col;
            // Looks one token ahead for NAME = before trying an expression. parseExpr would take
            // put x= y; as the single comparison x = y, where this gives the item x= followed by
            // the item y.
            if (at(Tok::Ident) && (tok().quoted || !isKeyword(tok().key)) && peek().kind == Tok::Eq) {
                item.kind = PutKind::NameEq;
                item.expr = node(ExprKind::Name, tok());
                item.expr->name = tok().key;
                item.expr->spelling = tok().text;
                next();
                next();
            } else {
                item.expr = parseExpr();
                // Applies when the whole item is one string literal. 'a' || b starts with one but
                // is a Binary node, so it stays an ordinary expression.
                if (item.expr->kind == ExprKind::StrLit) item.kind = PutKind::Text;
            }
            s->items.push_back(std::move(item));
        }
        if (!panic_) expect(Tok::Semi);
        return s;
    }

    // return: return [expr] ;
    StmtPtr parseReturn() {
        auto s = stmtNode(StmtKind::Return, tok());
        next();
        // A bare return leaves value null.
        if (!at(Tok::Semi)) s->value = parseExpr();
        if (!panic_) expect(Tok::Semi);
        return s;
    }

    // ---- expressions -----------------------------------------------------

    // expr: if expr then expr else expr | binary
    ExprPtr parseExpr() {
        // Parentheses, arguments and index expressions come back through here, so their nesting is
        // counted. When it is refused, the caller still gets a node, of kind Error.
        Nest nest(*this);
        if (!nest.ok) return errorExpr();
        if (!atWord("if")) return parseBinary(1);
        auto e = node(ExprKind::Cond, tok());
        next();
        // The condition is read one level lower, so a conditional used as a condition has to be
        // parenthesised. The kids are condition, then-value and else-value, in that order.
        e->kids.push_back(parseBinary(1));
        if (panic_ || !expectWord("then")) return e;
        e->kids.push_back(parseExpr());
        if (panic_ || !expectWord("else")) return e;
        // The else part extends as far right as it can: if a then 1 else 2 + 3 has 2 + 3 as its
        // else value.
        e->kids.push_back(parseExpr());
        return finish(std::move(e));
    }

    // Binding power of the operator at the cursor: 1 or, 2 and,
    // 3 comparison (in, like, not in, not like), 4 ||, 5 + -, 6 * /; 0 none.
    int binaryLevel() const {
        switch (tok().kind) {
        case Tok::Or: return 1;
        case Tok::And: return 2;
        case Tok::Eq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: return 3;
        case Tok::Concat: return 4;
        case Tok::Plus: case Tok::Minus: return 5;
        case Tok::Star: case Tok::Slash: return 6;
        // After an operand, not means something only as part of not in or not like. Elsewhere it
        // answers 0 and the expression ends before it.
        case Tok::Not: return (isWord(peek(), "in") || isWord(peek(), "like")) ? 3 : 0;
        case Tok::Ident: return (atWord("in") || atWord("like")) ? 3 : 0;
        default: return 0;
        }
    }

    static Op binaryOp(Tok k) {
        switch (k) {
        case Tok::Or: return Op::Or;
        case Tok::And: return Op::And;
        case Tok::Eq: return Op::Eq;
        case Tok::Ne: return Op::Ne;
        case Tok::Lt: return Op::Lt;
        case Tok::Le: return Op::Le;
        case Tok::Gt: return Op::Gt;
        case Tok::Ge: return Op::Ge;
        case Tok::Concat: return Op::Concat;
        case Tok::Plus: return Op::Add;
        case Tok::Minus: return Op::Sub;
        case Tok::Star: return Op::Mul;
        case Tok::Slash: return Op::Div;
        default: return Op::None;
        }
    }

    // binary: unary {op unary} by the levels of binaryLevel, left to right;
    // comparisons do not chain.
    ExprPtr parseBinary(int minLevel) {
        // Precedence climbing: this call takes only operators of minLevel or tighter and leaves
        // looser ones to its caller. For a - b * c - d, the first minus reads its right side with
        // minimum 6, which gives b * c; the loop then takes the second minus with that whole
        // result on its left, giving (a - (b * c)) - d.
        ExprPtr left = parseUnary();
        // Belongs to this call alone. a < b < c is refused, but in a < b and c < d the right side
        // of and is read by another call with its own flag.
        bool compared = false;
        while (!panic_) {
            const int level = binaryLevel();
            if (level == 0 || level < minLevel) break;
            const Token &opTok = tok();
            if (level == 3) {
                if (compared) {
                    error(opTok, "comparisons do not chain; add parentheses");
                    break;
                }
                compared = true;
                left = parseComparison(std::move(left));
                continue;
            }
            auto e = node(ExprKind::Binary, opTok);
            e->op = binaryOp(opTok.kind);
            next();
            e->kids.push_back(std::move(left));
            // Asking for one level more keeps an operator of the same level out of the right side,
            // which is what makes a - b - c group as (a - b) - c.
            e->kids.push_back(parseBinary(level + 1));
            left = finish(std::move(e));
        }
        return left;
    }

    // comparison: left (= ^= != < <= > >=) concat
    //           | left [not] in ( expr {, expr} )
    //           | left [not] like concat [escape concat]
    ExprPtr parseComparison(ExprPtr left) {
        // The cursor is on the operator, and left is the operand already read. When that is not,
        // binaryLevel has checked that in or like follows, so taking it needs no further test.
        const Token &opTok = tok();
        bool negated = false;
        if (at(Tok::Not)) {
            negated = true;
            next();
        }
        if (atWord("in")) {
            auto e = node(ExprKind::In, opTok);
            e->negated = negated;
            next();
            // The tested value is the first kid and the list entries follow it, so x in (1, 2) has
            // three kids.
            e->kids.push_back(std::move(left));
            if (!expect(Tok::LParen)) return e;
            do {
                e->kids.push_back(parseExpr());
            } while (!panic_ && accept(Tok::Comma));
            if (!panic_) expect(Tok::RParen);
            return finish(std::move(e));
        }
        if (atWord("like")) {
            auto e = node(ExprKind::Like, opTok);
            e->negated = negated;
            next();
            e->kids.push_back(std::move(left));
            // Level 4 admits || and arithmetic in the pattern but leaves and and or to the caller.
            // An escape clause shows as a third kid.
            e->kids.push_back(parseBinary(4));
            if (!panic_ && acceptWord("escape")) e->kids.push_back(parseBinary(4));
            return finish(std::move(e));
        }
        auto e = node(ExprKind::Binary, opTok);
        e->op = binaryOp(opTok.kind);
        next();
        e->kids.push_back(std::move(left));
        e->kids.push_back(parseBinary(4));
        return finish(std::move(e));
    }

    // unary: (+ | - | not) unary | power
    ExprPtr parseUnary() {
        if (!at(Tok::Plus) && !at(Tok::Minus) && !at(Tok::Not)) return parsePower();
        // Needed because this rule calls itself without passing through parseExpr: a long run of
        // minus signs would otherwise recurse unchecked.
        Nest nest(*this);
        if (!nest.ok) return errorExpr();
        auto e = node(ExprKind::Unary, tok());
        e->op = at(Tok::Plus) ? Op::Pos : at(Tok::Minus) ? Op::Neg : Op::Not;
        next();
        // The operand is a unary, not a binary expression, so prefix operators bind tighter than
        // any binary one except **. not a = b reads as (not a) = b, and -a ** 2 as -(a ** 2).
        e->kids.push_back(parseUnary());
        return finish(std::move(e));
    }

    // power: postfix [** unary]  (right to left: a**b**c is a**(b**c))
    ExprPtr parsePower() {
        ExprPtr base = parsePostfix();
        if (panic_ || !at(Tok::Pow)) return base;
        Nest nest(*this);
        if (!nest.ok) return base;
        auto e = node(ExprKind::Binary, tok());
        e->op = Op::Pow;
        next();
        e->kids.push_back(std::move(base));
        // Reading the right side as a unary allows 2 ** -1, and since that leads back to this
        // rule, a chain groups from the right.
        e->kids.push_back(parseUnary());
        return finish(std::move(e));
    }

    // args: ( [expr {, expr}] )
    void parseArgs(std::vector<ExprPtr> &args) {
        if (!expect(Tok::LParen)) return;
        // Empty parentheses leave args empty. After an error, args may hold an Error node and the
        // ')' may not have been taken.
        if (accept(Tok::RParen)) return;
        do {
            args.push_back(parseExpr());
        } while (!panic_ && accept(Tok::Comma));
        if (!panic_) expect(Tok::RParen);
    }

    // postfix: primary { . NAME [args] | '[' expr ']' }
    ExprPtr parsePostfix() {
        ExprPtr e = parsePrimary();
        while (!panic_) {
            if (at(Tok::Dot)) {
                next();
                const Token &m = tok();
                // Any identifier will do after '.', keywords included, because nothing else can
                // stand there; name() and its keyword check are not used.
                if (m.kind != Tok::Ident) {
                    error(m, "expected a name after '.'");
                    break;
                }
                next();
                // The name has been passed, so this looks at what follows it: '(' makes a method
                // call, anything else a member.
                ExprPtr sel = node(at(Tok::LParen) ? ExprKind::Call : ExprKind::Member, m);
                sel->name = m.key;
                sel->spelling = m.text;
                if (sel->kind == ExprKind::Call) {
                    // The two kinds store their left side differently: a call keeps it in object,
                    // so kids holds the arguments alone, while a member has it as its first kid.
                    sel->object = std::move(e);
                    parseArgs(sel->kids);
                } else {
                    sel->kids.push_back(std::move(e));
                }
                e = finish(std::move(sel));
            } else if (at(Tok::LBracket)) {
                auto ix = node(ExprKind::Index, tok());
                next();
                // The indexed expression is the first kid and the index the second. A chain such
                // as a.b(1)[2] grows outwards, each step wrapping the result of the one before.
                ix->kids.push_back(std::move(e));
                ix->kids.push_back(parseExpr());
                if (!panic_) expect(Tok::RBracket);
                e = finish(std::move(ix));
            } else {
                break;
            }
        }
        return e;
    }

    ExprPtr literal(ExprKind k) {
        // Copies the value fields whatever the literal's kind; kind tells which of them count.
        const Token &t = tok();
        auto e = node(k, t);
        e->text = t.text;
        e->str = t.str;
        e->bytes = t.bytes;
        e->ival = t.ival;
        e->big = t.big;
        e->dval = t.dval;
        e->precision = t.precision;
        e->scale = t.scale;
        e->missing = t.missing;
        next();
        return e;
    }

    // primary: literal | null | NAME [args] | this | _new_ NAME args | ( expr )
    ExprPtr parsePrimary() {
        const Token &t = tok();
        switch (t.kind) {
        case Tok::IntLit: return literal(ExprKind::IntLit);
        case Tok::DecLit: return literal(ExprKind::DecLit);
        case Tok::DblLit: return literal(ExprKind::DblLit);
        case Tok::StrLit: return literal(ExprKind::StrLit);
        case Tok::NStrLit: return literal(ExprKind::NStrLit);
        case Tok::BinLit: return literal(ExprKind::BinLit);
        case Tok::DateLit: return literal(ExprKind::DateLit);
        case Tok::TimeLit: return literal(ExprKind::TimeLit);
        case Tok::TimestampLit: return literal(ExprKind::TimestampLit);
        case Tok::Missing: return literal(ExprKind::Missing);
        case Tok::LParen: {
            next();
            // Parentheses leave no node behind: (a) gives the same tree as a. Grouping shows only
            // in the shape of the result.
            ExprPtr e = parseExpr();
            if (!panic_) expect(Tok::RParen);
            return e;
        }
        case Tok::Ident: break;
        default:
            error(t, "expected an expression, found " + quoteTok(t));
            return errorExpr();
        }
        // Keywords already reported as names skip this block and are read as ordinary names below.
        if (!t.quoted && isKeyword(t.key) && !misnamed_.count(t.key)) {
            // null(x) is the built-in test; null alone is the literal.
            if (t.key == "null" && peek().kind != Tok::LParen) return literal(ExprKind::Null);
            if (t.key == "null") {
                auto e = node(ExprKind::Call, t);
                e->name = t.key;
                e->spelling = t.text;
                next();
                parseArgs(e->kids);
                return finish(std::move(e));
            }
            if (t.key == "this") {
                auto e = node(ExprKind::This, t);
                next();
                // Only a check; the '.' is left for parsePostfix, which builds the member or call
                // with this node as its left side.
                if (!at(Tok::Dot)) error(tok(), "expected '.' and a name after this");
                return e;
            }
            if (t.key == "_new_") {
                auto e = node(ExprKind::New, t);
                next();
                if (!name(e->name, e->spelling, "a package")) return e;
                parseArgs(e->kids);
                return finish(std::move(e));
            }
            // parseExpr takes an if at the start of an expression, so one seen here stands after
            // an operator, as in 1 + if a then 2 else 3.
            if (t.key == "if") {
                error(t, "a conditional expression needs parentheses here");
                return errorExpr();
            }
            error(t, "expected an expression, found keyword '" + t.text + "'");
            return errorExpr();
        }
        auto e = node(ExprKind::Name, t);
        e->name = t.key;
        e->spelling = t.text;
        next();
        if (at(Tok::LParen)) {
            // The node is made as a Name and turned into a Call once a '(' is seen, so it keeps
            // its number and position. With no object set, it is a plain function call.
            e->kind = ExprKind::Call;
            parseArgs(e->kids);
            return finish(std::move(e));
        }
        return e;
    }
};

} // namespace

ParseResult parseModule(std::u32string_view source) {
    LexResult lexed = lex(source);
    ParseResult r;
    std::vector<Diagnostic> parsed;
    // Only the tokens are moved out of lexed; its diagnostics are still needed below.
    r.module = Parser(std::move(lexed.tokens)).run(parsed);
    r.diagnostics = std::move(lexed.diagnostics);
    r.diagnostics.insert(r.diagnostics.end(), std::make_move_iterator(parsed.begin()),
                         std::make_move_iterator(parsed.end()));
    // Orders both sets by position. The sort is stable and the lexer's messages were put in first,
    // so at the same line and column they stay ahead of the parser's.
    std::stable_sort(r.diagnostics.begin(), r.diagnostics.end(),
                     [](const Diagnostic &a, const Diagnostic &b) {
                         return a.line != b.line ? a.line < b.line : a.col < b.col;
                     });
    return r;
}

} // namespace vx4
