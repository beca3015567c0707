// What the service reads from the source of a VX4 module: the argument types
// of compiler type codes, the source without comments, method declarations
// with the names and directions of their parameters, and package names.
#include "core/sf_internal.h"

#include <sf_sym.h>

#include <strings.h>
#include <cstring>

namespace {
const char kSfSource[] = "qzsfVX4Source";

using sf::load;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isAlpha(c) || isDigit(c); }

// The position after the literal or quoted name that opens at p (its quote
// doubled inside stands for itself); the end of the text when it is never
// closed.
const char *skipLiteral(const char *p) {
    char quote = *p++;
    while (*p) {
        if (*p == quote) {
            if (p[1] != quote) return p + 1;
            ++p;
        }
        ++p;
    }
    return p;
}

enum Kind { kEnd, kWord, kQuoted, kLiteral, kOther };

struct Token {
    Kind kind;
    const char *begin;
    size_t length;
};

// Tokens of a source, stripped or not: comments and blanks between them are
// skipped, a literal is one token, so neither hides a declaration or makes
// one up. Never reads past the terminating zero.
struct Scanner {
    const char *p;
    bool afterBackslash = false;
    bool statementStart = true;  // the next token opens a statement

    void skipSpace() {
        for (;;) {
            if (isBlank(*p)) {
                afterBackslash = false;  // only an opener right after it is escaped
                ++p;
                continue;
            }
            if (p[0] != '/' || afterBackslash) return;
            if (p[1] == '*') {
                const char *end = std::strstr(p + 2, "*/");
                p = end ? end + 2 : p + std::strlen(p);
            } else if (p[1] == '/') {
                p += 2;
                while (*p && *p != '\n' && *p != '\r') ++p;
            } else {
                return;
            }
        }
    }

    Token next() {
        skipSpace();
        afterBackslash = false;
        Token t{kOther, p, 1};
        if (!*p) {
            t.kind = kEnd;
            t.length = 0;
            return t;
        }
        const char *q = p;
        if (isWordChar(*q)) {
            while (isWordChar(*q)) ++q;
            t.kind = isAlpha(*p) ? kWord : kOther;
        } else if (*q == '"' || *q == '\'') {
            t.kind = *q == '"' ? kQuoted : kLiteral;
            q = skipLiteral(q);
        } else {
            afterBackslash = *q == '\\';
            ++q;
        }
        t.length = static_cast<size_t>(q - p);
        p = q;
        return t;
    }
};

bool isChar(const Token &t, char c) { return t.kind == kOther && t.length == 1 && *t.begin == c; }

bool isKeyword(const Token &t, const char *word) {
    size_t n = std::strlen(word);
    return t.kind == kWord && t.length == n && strncasecmp(t.begin, word, n) == 0;
}

bool isPlainName(const char *s, size_t n) {
    if (n == 0 || !isAlpha(s[0])) return false;
    for (size_t i = 1; i < n; ++i)
        if (!isWordChar(s[i])) return false;
    return true;
}

// Whether a declared name is the method's name: a plain name without case; a
// quoted one by its text (doubled quotes undone), without case when that text
// is a plain name. A name handed over with its quotes is compared as written.
bool nameMatches(const Token &t, const char *name, size_t n) {
    if (t.kind == kWord) return t.length == n && strncasecmp(t.begin, name, n) == 0;
    if (t.kind != kQuoted) return false;
    if (n > 0 && name[0] == '"') return t.length == n && std::memcmp(t.begin, name, n) == 0;
    // The inner text, undoubled, against the name, a character at a time.
    const char *s = t.begin + 1;
    const char *end = t.begin + t.length - 1;
    if (end < s || *end != '"') return false;  // a quoted name never closed
    bool plain = isPlainName(name, n);
    size_t k = 0;
    while (s < end) {
        char c = *s;
        if (c == '"') ++s;  // the first of a doubled quote
        if (k >= n) return false;
        char d = name[k++];
        bool same = plain ? (c | 0x20) == (d | 0x20) && isWordChar(c) : c == d;
        if (!same) return false;
        ++s;
    }
    return k == n;
}

// Moves the scanner past the "(" of the next declaration of the method:
// "[private] method NAME (" at the start of a statement. False at the end.
bool nextDeclaration(Scanner &s, const char *name, size_t n) {
    for (;;) {
        Token t = s.next();
        if (t.kind == kEnd) return false;
        bool opens = s.statementStart;
        s.statementStart = isChar(t, ';');
        if (!opens) continue;
        Scanner look = s;
        Token u = t;
        if (isKeyword(u, "private")) u = look.next();
        if (isKeyword(u, "method") && nameMatches(look.next(), name, n) && isChar(look.next(), '(')) {
            s = look;
            return true;
        }
    }
}

// One parameter of a declaration as the source writes it.
struct Param {
    Token name;
    bool inOut;
    uint64_t type;  // SF_ARGTYPE_* of the type words
    uint32_t form;  // 1 for an array ("v[*]", "v[10]")
};

// The argument type of the words that open a parameter's type.
uint64_t typeOfWords(const Token *w, int32_t n) {
    if (n == 0) return SF_ARGTYPE_OTHER;
    bool varying = n > 1 && isKeyword(w[1], "varying");
    if (isKeyword(w[0], "tinyint") || isKeyword(w[0], "smallint")) return SF_ARGTYPE_SMALLINT;
    if (isKeyword(w[0], "int") || isKeyword(w[0], "integer")) return SF_ARGTYPE_INT;
    if (isKeyword(w[0], "bigint")) return SF_ARGTYPE_BIGINT;
    if (isKeyword(w[0], "real") || isKeyword(w[0], "float")) return SF_ARGTYPE_REAL;
    if (isKeyword(w[0], "double")) return SF_ARGTYPE_DOUBLE;
    if (isKeyword(w[0], "char") || isKeyword(w[0], "character"))
        return varying ? SF_ARGTYPE_VARCHAR : SF_ARGTYPE_CHAR;
    if (isKeyword(w[0], "varchar")) return SF_ARGTYPE_VARCHAR;
    if (isKeyword(w[0], "nchar")) return varying ? SF_ARGTYPE_NVARCHAR : SF_ARGTYPE_NCHAR;
    if (isKeyword(w[0], "nvarchar")) return SF_ARGTYPE_NVARCHAR;
    if (isKeyword(w[0], "national") && n > 1 && (isKeyword(w[1], "char") || isKeyword(w[1], "character")))
        return n > 2 && isKeyword(w[2], "varying") ? SF_ARGTYPE_NVARCHAR : SF_ARGTYPE_NCHAR;
    if (isKeyword(w[0], "date")) return SF_ARGTYPE_DATE;
    if (isKeyword(w[0], "time")) return SF_ARGTYPE_TIME;
    if (isKeyword(w[0], "timestamp")) return SF_ARGTYPE_TIMESTAMP;
    return SF_ARGTYPE_OTHER;
}

// Reads the parameter list that follows the "(" of a declaration, handing
// each parameter to visit(index, param), which answers false to stop. A
// parameter is "[in_out] TYPE NAME [dimension]": at its top level (outside
// parentheses) the last word or quoted name before the dimension is its name
// and the tokens before it its type. Answers the number of parameters, -1
// for a list it cannot read, -2 when visit stopped it.
template <typename Visit> int32_t readList(Scanner s, Visit visit) {
    for (int32_t index = 0;; ++index) {
        Param param{};
        Token first[3]{};  // the opening tokens of the type
        int32_t top = 0;  // top-level tokens before the dimension
        int32_t depth = 0;
        bool inBrackets = false, afterBrackets = false;
        Token t = s.next();
        if (index == 0 && isChar(t, ')')) return 0;  // "()"
        if (isKeyword(t, "in_out")) {
            param.inOut = true;
            t = s.next();
        }
        for (;; t = s.next()) {
            if (t.kind == kEnd || isChar(t, ';')) return -1;  // the list never closed
            if (depth == 0 && !inBrackets && (isChar(t, ',') || isChar(t, ')'))) break;
            if (inBrackets) {
                if (isChar(t, ']')) {
                    inBrackets = false;
                    afterBrackets = true;
                }
                continue;
            }
            if (afterBrackets) return -1;  // nothing may follow the dimension
            if (isChar(t, '(')) {
                ++depth;
            } else if (isChar(t, ')')) {
                --depth;
            } else if (depth == 0 && isChar(t, '[')) {
                inBrackets = true;
                param.form = 1;
            } else if (depth == 0) {
                if (top < 3) first[top] = t;
                param.name = t;
                ++top;
            }
        }
        if (top < 2 || (param.name.kind != kWord && param.name.kind != kQuoted)) return -1;
        param.type = typeOfWords(first, top - 1 < 3 ? top - 1 : 3);
        if (!visit(index, param)) return -2;
        if (isChar(t, ')')) return index + 1;
    }
}

// Under the contexts lock: whether another live module context of ctx holds
// the package name; its name is copied into *holder (NULL when it has none or
// the pool has no room), as the module may go once the lock is left.
bool heldElsewhereLocked(SF_GCB *g, SF_USER_CONTEXT *ctx, SF_MODULE_CONTEXT *self, const char *packageName,
                         char **holder) {
    for (SF_MODULE_CONTEXT *o = ctx->modules; o; o = o->next) {
        if (o == self || !o->packageName || std::strcmp(o->packageName, packageName) != 0) continue;
        if (sfMTXIsDelPending(g, o) != 0) continue;
        *holder = o->name ? sf::poolCopy(g->Pool, o->name, std::strlen(o->name)) : nullptr;
        return true;
    }
    return false;
}

void logDuplicate(SF_GCB *g, const char *packageName, const char *holder) {
    QZChar *pkgOwned = nullptr, *modOwned = nullptr;
    const QZChar *pkg = sf::nameForLog(g, packageName, U"<no package>",
                                       U"sfCheckForDuplicateVX4Package: Error transcoding package name to QZChar.",
                                       &pkgOwned);
    const QZChar *mod = sf::nameForLog(g, holder, U"<unnamed>",
                                       U"sfCheckForDuplicateVX4Package: Error transcoding module name to QZChar.",
                                       &modOwned);
    SF_LOG(g, LogLevel_Error, SF_E_DUPLICATE_PACKAGE, pkg, mod);
    sf::releaseName(g, pkgOwned);
    sf::releaseName(g, modOwned);
}

}  // namespace

extern "C" {

SF_EXPORT uint64_t vx4typeoid(int64_t compilerType) {
    switch (compilerType) {
    case 0: return SF_VX4_TYPE_NONE;
    case 1: return SF_ARGTYPE_CHAR;
    case 4: return SF_ARGTYPE_INT;
    case 5:
    case -6: return SF_ARGTYPE_SMALLINT;
    case 6:
    case 7: return SF_ARGTYPE_REAL;
    case 8: return SF_ARGTYPE_DOUBLE;
    case -5: return SF_ARGTYPE_BIGINT;
    case 12: return SF_ARGTYPE_VARCHAR;
    case -8: return SF_ARGTYPE_NCHAR;
    case -9: return SF_ARGTYPE_NVARCHAR;
    case 91: return SF_ARGTYPE_DATE;
    case 92: return SF_ARGTYPE_TIME;
    case 93: return SF_ARGTYPE_TIMESTAMP;
    default: return SF_ARGTYPE_OTHER;
    }
}

SF_EXPORT char *stripVX4(SF_GCB *g, const char *text) {
    if (!g || !g->Pool || !text) return nullptr;
    QZPool *pool = g->Pool;
    size_t n = std::strlen(text);
    // Each comment and each run of blanks becomes at most one blank, so the
    // text never grows.
    char *out = static_cast<char *>(pool->qzmAlloc(pool, n + 1, QZ_ALLOC_ZERO));
    if (!out) return nullptr;
    char *o = out;
    bool blank = false;
    const char *p = text;
    while (*p) {
        char c = *p;
        if (isBlank(c)) {
            blank = true;
            ++p;
            continue;
        }
        if (c == '/' && p[1] == '*') {
            const char *end = std::strstr(p + 2, "*/");
            if (!end) {
                pool->qzmRelease(pool, out);
                return nullptr;
            }
            p = end + 2;
            blank = true;  // "a/**/b" stays two words
            continue;
        }
        if (c == '/' && p[1] == '/') {
            p += 2;
            while (*p && *p != '\n' && *p != '\r') ++p;
            if (*p) ++p;
            blank = true;
            continue;
        }
        if (blank) {
            *o++ = ' ';
            blank = false;
        }
        if (c == '\'' || c == '"') {
            // A literal or quoted name is kept whole: "//", "/*" and blanks
            // inside it are its text.
            const char *end = skipLiteral(p);
            std::memcpy(o, p, static_cast<size_t>(end - p));
            o += end - p;
            p = end;
            continue;
        }
        *o++ = c;
        ++p;
        if (c == '\\' && p[0] == '/' && (p[1] == '/' || p[1] == '*')) {
            // Escaped: the comment opener is ordinary text.
            *o++ = p[0];
            *o++ = p[1];
            p += 2;
        }
    }
    if (blank) *o++ = ' ';
    return out;
}

SF_EXPORT int32_t methodExistsInSource(SF_GCB *, const char *text, const char *name) {
    if (!text || !name || !*name) return 0;
    Scanner s{text};
    return nextDeclaration(s, name, std::strlen(name)) ? 1 : 0;
}

SF_EXPORT int32_t scanArgs(SF_GCB *g, const char *text, const char *name, SF_METHOD_ARG *args, int32_t count) {
    if (!g || !g->Pool || !text || !name || !*name || count < 0 || (count > 0 && !args)) return -2;
    size_t n = std::strlen(name);
    Scanner s{text};
    while (nextDeclaration(s, name, n)) {
        // The declaration whose parameters agree with the entries.
        int32_t got = readList(s, [&](int32_t i, const Param &p) {
            if (i >= count) return false;
            const SF_METHOD_ARG &want = args[i];
            return want.type == 0 || (want.type == p.type && (want.form == 1) == (p.form == 1));
        });
        if (got != count) continue;
        int32_t firstOutput = -1;
        bool full = false;
        readList(s, [&](int32_t i, const Param &p) {
            SF_METHOD_ARG &a = args[i];
            a.name = sf::poolCopy(g->Pool, p.name.begin, p.name.length);
            if (!a.name) {
                full = true;
                return false;
            }
            a.isInput = p.inOut ? 0 : 1;
            a.flag = p.inOut ? SF_METHOD_ARG_OUTPUT : 0;
            if (p.inOut && firstOutput < 0) firstOutput = i;
            return true;
        });
        if (full) {
            for (int32_t i = 0; i < count && args[i].name; ++i) {
                g->Pool->qzmRelease(g->Pool, args[i].name);
                args[i].name = nullptr;
            }
            return -3;
        }
        return firstOutput;
    }
    return -2;
}

SF_EXPORT QZStatus sfCheckForDuplicateVX4Package(SF_GCB *g, SF_USER_CONTEXT *ctx, SF_MODULE_CONTEXT *self,
                                                 const char *packageName) {
    if (!g || !ctx || !packageName) return QZ_OK;
    char *holder = nullptr;
    sf::lockContexts();
    bool held = heldElsewhereLocked(g, ctx, self, packageName, &holder);
    sf::unlockContexts();
    if (!held) return QZ_OK;
    logDuplicate(g, packageName, holder);
    if (holder) g->Pool->qzmRelease(g->Pool, holder);
    return SF_E_DUPLICATE_PACKAGE;
}

SF_EXPORT QZStatus sfSetVX4PackageName(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *packageName, int32_t claim) {
    if (!g || !m) return QZ_E_INVALID;
    char *copy = nullptr;
    if (packageName && !(copy = sf::poolCopy(g->Pool, packageName, std::strlen(packageName)))) return QZ_E_NOMEM;
    char *holder = nullptr;
    bool held = false;
    char *old = nullptr;
    sf::lockContexts();
    if (copy && claim && m->owner) held = heldElsewhereLocked(g, m->owner, m, copy, &holder);
    if (!held) {
        old = m->packageName;
        m->packageName = copy;
    }
    sf::unlockContexts();
    if (held) {
        logDuplicate(g, copy, holder);
        if (holder) g->Pool->qzmRelease(g->Pool, holder);
        g->Pool->qzmRelease(g->Pool, copy);
        return SF_E_DUPLICATE_PACKAGE;
    }
    if (old) g->Pool->qzmRelease(g->Pool, old);
    return QZ_OK;
}

}  // extern "C"
