// C module prototypes: cutting the public-prototype block out of a module's
// source, scanning it into the revision's entry-point dictionary and C entry
// records, and the exported check of C argument types.
#include "cmod/sf_cmodule_int.h"
#include "core/sf_internal.h"

#include <sf_sym.h>
#include <sf_utils.h>
#include <qzks_log.h>

#include <cstring>

namespace {

const char kBegin[] = "KIV_Public_Func_Proto_Begin";
const char kEnd[] = "#define KIV_Public_Func_Proto_End";

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Equality of [p, p + n) with a whole word.
bool wordIs(const char *p, size_t n, const char *word) {
    size_t w = std::strlen(word);
    return n == w && std::memcmp(p, word, n) == 0;
}

// The first of c at or after p and before end, or nullptr.
const char *findIn(const char *p, const char *end, char c) {
    for (; p < end; ++p)
        if (*p == c) return p;
    return nullptr;
}

struct ScanContext {
    SF_GCB *g;
    QZPool *pool;
    SF_C_REVISION *rev;
    const char *methodName;
};

// A refusal message naming an argument (1-based) and the method.
void logArgument(const ScanContext &s, uint32_t code, int32_t argument) {
    SF_GCB *g = s.g;
    if (!qzLogEnabled(g->logger, LogLevel_Error)) return;
    QZChar *name = nullptr;
    if (chars2QZChars(g, s.methodName, &name, s.pool) != QZ_OK || !name) name = nullptr;
    QZ_LOG_MSG(g->logger, LogLevel_Error, code, static_cast<int64_t>(argument), name ? name : U"?");
    if (name) s.pool->qzmRelease(s.pool, name);
}

enum class Step { ok, refused, noMemory };

// Parses one argument of [q, term) of method into the descriptor slot d
// (when the argument needs one). Updates the method's counts and the
// pending-count mark.
Step scanArgument(ScanContext &s, SF_METHOD *method, int32_t j, const char *q, const char *term, bool &pendingCount,
                  int32_t &nextDescriptor) {
    const char *firstBlank = std::strchr(q, ' ');
    if (!firstBlank) return Step::refused;

    // 1. Direction and the type word.
    bool input = false;
    const char *type = q;
    const char *typeEnd;
    if (std::strncmp(q, "const ", 6) == 0) {
        input = true;
        type = q + 6;
        typeEnd = std::strchr(type, ' ');
        if (!typeEnd) return Step::refused;
        method->numInputs++;
    } else {
        typeEnd = firstBlank < term ? firstBlank : term;
        method->numOutputs++;
    }

    // 2. Stars standing right after the type word.
    auto trailingStars = [](const char *b, const char *e, const char **wordEnd) {
        int32_t n = 0;
        while (e > b && e[-1] == '*' && n < 3) --e, ++n;
        *wordEnd = e;
        return n;
    };
    const char *wordEnd;
    int32_t stars = trailingStars(type, typeEnd, &wordEnd);

    // 3. The type: whole words only, so int8_t or intptr_t are no int.
    uint64_t code;
    size_t wordLength = static_cast<size_t>(wordEnd - type);
    if (wordIs(type, wordLength, "int64_t")) {
        code = SF_ARGTYPE_BIGINT;
    } else if (wordIs(type, wordLength, "int") || wordIs(type, wordLength, "int32_t")) {
        code = SF_ARGTYPE_INT;
    } else if (wordIs(type, wordLength, "double")) {
        code = SF_ARGTYPE_DOUBLE;
    } else if (wordIs(type, wordLength, "char")) {
        code = SF_ARGTYPE_CHAR;
    } else if (wordIs(type, wordLength, "unsigned") && stars == 0 && *typeEnd == ' ') {
        const char *next = typeEnd + 1;
        const char *nextEnd = std::strchr(next, ' ');
        if (!nextEnd) return Step::refused;
        stars = trailingStars(next, nextEnd, &wordEnd);
        if (!wordIs(next, static_cast<size_t>(wordEnd - next), "char")) return Step::refused;
        code = SF_ARGTYPE_BOOLEAN;
        typeEnd = nextEnd;
    } else {
        return Step::refused;
    }
    bool isInteger = code == SF_ARGTYPE_INT || code == SF_ARGTYPE_BIGINT;

    // 4. After an array only its integer count may come.
    if (pendingCount && !isInteger) {
        logArgument(s, SF_E_COUNT_MISSING, j + 1);
        return Step::refused;
    }

    // 5. The name, with free-standing stars and stars in front of it.
    if (typeEnd >= term || *typeEnd != ' ') return Step::refused;
    const char *name = typeEnd + 1;
    {
        int32_t n = 0;
        while (name[n] == '*' && n < 4) ++n;
        if (n >= 1 && n <= 3 && name[n] == ' ') {
            stars += n;
            name += n + 1;
        }
        n = 0;
        while (name[n] == '*' && n < 4) ++n;
        stars += n;
        name += n;
    }
    if (stars > 3) return Step::refused;
    const char *nameEnd = std::strchr(name, ' ');
    if (!nameEnd || nameEnd > term) nameEnd = term;
    if (name >= nameEnd) return Step::refused;

    // 6. The count of the pending array: folded into it, no descriptor.
    if (pendingCount) {
        if (method->numOutputs > 0 && stars == 0) {
            logArgument(s, SF_E_NOT_BY_POINTER, j + 1);
            return Step::refused;
        }
        if (input)
            method->numInputs--;
        else
            method->numOutputs--;
        pendingCount = false;
        return Step::ok;
    }

    // 7. Form: brackets make an array; else by stars, direction and type.
    SF_METHOD_ARG *d = &method->args[nextDescriptor];
    d->type = code;
    d->isInput = input ? 1 : 0;
    const char *bracket = findIn(name + 1, nameEnd, '[');
    bool blankBracket = *nameEnd == ' ' && nameEnd[1] == '[';
    uint32_t form;
    if (bracket) {
        nameEnd = bracket;
        form = SF_FORM_ARRAY;
    } else if (blankBracket) {
        if (!std::strchr(nameEnd, ',')) {
            logArgument(s, SF_E_COUNT_MISSING, j + 2);
            return Step::refused;
        }
        form = SF_FORM_ARRAY;
    } else {
        bool isChar = code == SF_ARGTYPE_CHAR;
        switch (stars) {
        case 0: form = SF_FORM_SCALAR; break;
        case 1: form = (isChar || !input) ? SF_FORM_SCALAR : SF_FORM_ARRAY; break;
        case 2: form = isChar ? (input ? SF_FORM_ARRAY : SF_FORM_SCALAR) : (input ? SF_FORM_SCALAR : SF_FORM_ARRAY); break;
        default: form = SF_FORM_ARRAY; break;
        }
    }
    d->form = form;

    // 8. A scalar's name ends the argument (one blank may follow it).
    if (form == SF_FORM_SCALAR) {
        size_t n = static_cast<size_t>(nameEnd - name);
        bool shaped = nameEnd == term || (*nameEnd == ' ' && (nameEnd[1] == ',' || nameEnd[1] == ')') &&
                                          nameEnd + 1 == term) ||
                      (name[n - 1] == ')' && (n < 2 || name[n - 2] != ']'));
        if (!shaped || name[n - 1] == ']') return Step::refused;
    }

    // 9. Outputs are passed by pointer, and inputs come before outputs.
    if (method->numOutputs > 0 && stars == 0 && form == SF_FORM_SCALAR) {
        logArgument(s, SF_E_NOT_BY_POINTER, j + 1);
        return Step::refused;
    }

    // 10. The name's own copy; an array waits for its count.
    d->name = sf::poolCopy(s.pool, name, static_cast<size_t>(nameEnd - name));
    if (!d->name) return Step::noMemory;
    ++nextDescriptor;
    if (form == SF_FORM_ARRAY) pendingCount = true;
    return Step::ok;
}

// The number of public functions: every "void " with a ";" after it.
int32_t countPrototypes(const char *block) {
    int32_t count = 0;
    for (const char *p = block;;) {
        const char *v = std::strstr(p, "void ");
        const char *semi = v ? std::strchr(v + 5, ';') : nullptr;
        if (!semi) break;
        ++count;
        p = semi + 1;
    }
    return count;
}

// The arguments of [args, close), one per ',', into method's argument table;
// a trace lists them.
QZStatus scanArguments(ScanContext &s, SF_METHOD *method, const char *args, const char *close, bool &pendingCount) {
    SF_GCB *g = s.g;
    int32_t positions = 1;
    for (const char *p = args; p < close; ++p)
        if (*p == ',') ++positions;
    method->args = static_cast<SF_METHOD_ARG *>(
        s.pool->qzmAlloc(s.pool, sizeof(SF_METHOD_ARG) * static_cast<uint64_t>(positions), QZ_ALLOC_ZERO));
    if (!method->args) return QZ_E_NOMEM;
    int32_t nextDescriptor = 0;
    const char *q = args;
    for (int32_t j = 0; j < positions; ++j) {
        const char *term = j + 1 < positions ? findIn(q, close, ',') : close;
        if (!term) return SF_E_PROTOTYPE_REFUSED;
        Step step = scanArgument(s, method, j, q, term, pendingCount, nextDescriptor);
        if (step != Step::ok) return step == Step::noMemory ? QZ_E_NOMEM : SF_E_PROTOTYPE_REFUSED;
        q = term + 1;
        if (*q == ' ') ++q;
    }
    if (qzLogEnabled(g->logger, LogLevel_Trace)) {
        QZ_LOG_FMT(g->logger, LogLevel_Trace, U"Method %hs has %d input and %d output args.", 0, method->name,
                   static_cast<int64_t>(method->numInputs), static_cast<int64_t>(method->numOutputs));
        for (int32_t k = 0; k < method->numInputs + method->numOutputs; ++k) {
            const SF_METHOD_ARG &a = method->args[k];
            QZ_LOG_FMT(g->logger, LogLevel_Trace, U"arg %d name: %hs, type: %d, form: %d, isInput: %x", 0,
                       static_cast<int64_t>(k + 1), a.name, static_cast<int64_t>(a.type), static_cast<int64_t>(a.form),
                       static_cast<int64_t>(a.isInput));
        }
    }
    return QZ_OK;
}

// The prototype at or after *cursor: its name, into the method and the C
// entry, and its arguments; *cursor moves past its ")".
QZStatus scanPrototype(ScanContext &s, SF_METHOD *method, SF_C_ENTRY *entry, const char **cursor,
                       bool &pendingCount) {
    const char *v = std::strstr(*cursor, "void ");
    const char *open = v ? std::strchr(v + 5, '(') : nullptr;
    if (!open) return SF_E_PROTOTYPE_REFUSED;
    const char *nameEnd = open;
    if (nameEnd > v + 5 && nameEnd[-1] == ' ') --nameEnd;
    if (nameEnd <= v + 5) return SF_E_PROTOTYPE_REFUSED;
    size_t nameLength = static_cast<size_t>(nameEnd - (v + 5));
    method->name = sf::poolCopy(s.pool, v + 5, nameLength);
    entry->name = sf::poolCopy(s.pool, v + 5, nameLength);
    if (!method->name || !entry->name) return QZ_E_NOMEM;
    s.methodName = method->name;

    const char *args = open + 1;
    if (*args == ' ') ++args;
    // A "(" without ")" is no prototype: refused, so that no counted
    // method is left without its name and arguments.
    const char *close = std::strchr(args, ')');
    if (!close) return SF_E_PROTOTYPE_REFUSED;
    bool empty = true;
    for (const char *p = args; p < close && empty; ++p)
        if (*p != ' ') empty = false;
    if (empty) {
        QZ_LOG_FMT(s.g->logger, LogLevel_Trace, U"Method %hs has %d input and %d output args.", 0, method->name,
                   static_cast<int64_t>(0), static_cast<int64_t>(0));
    } else {
        QZStatus status = scanArguments(s, method, args, close, pendingCount);
        if (status != QZ_OK) return status;
    }
    *cursor = close + 1;
    return QZ_OK;
}

}  // namespace

namespace sfc {

void releaseDictionary(QZPool *pool, SF_C_REVISION *r) {
    SF_DICTIONARY &dict = r->head.dictionary;
    if (dict.methods) {
        for (int32_t i = 0; i < dict.numMethods; ++i) {
            SF_METHOD *m = &dict.methods[i];
            if (m->args) {
                // Descriptors were zero-filled: names end at the first gap.
                int32_t used = m->numInputs + m->numOutputs;
                for (int32_t k = 0; k < used; ++k)
                    if (m->args[k].name) pool->qzmRelease(pool, m->args[k].name);
                pool->qzmRelease(pool, m->args);
                m->args = nullptr;
            }
            if (m->name) pool->qzmRelease(pool, m->name);
            m->name = nullptr;
        }
        pool->qzmRelease(pool, dict.methods);
        dict.methods = nullptr;
    }
    if (r->cEntries) {
        for (int32_t i = 0; i < r->cEntryCount; ++i) {
            if (r->cEntries[i].name) pool->qzmRelease(pool, r->cEntries[i].name);
            r->cEntries[i].name = nullptr;
        }
        if (r->cEntries != r->inlineEntries) pool->qzmRelease(pool, r->cEntries);
        r->cEntries = nullptr;
    }
}

}  // namespace sfc

extern "C" {

SF_EXPORT char *sfGetPubCFuncProtos(QZPool *pool, const char *source) {
    if (!pool || !source) return nullptr;
    const char *begin = std::strstr(source, kBegin);
    if (!begin) return nullptr;
    begin += sizeof kBegin - 1;
    const char *end = std::strstr(begin, kEnd);
    if (!end) return nullptr;
    size_t length = static_cast<size_t>(end - begin);

    // Pass 1: the block without comments. An opener right after a backslash
    // is text.
    char *plain = static_cast<char *>(pool->qzmAlloc(pool, length + 1, QZ_ALLOC_ZERO));
    if (!plain) return nullptr;
    size_t n = 0;
    for (const char *p = begin; p < end;) {
        bool opener = p + 1 < end && p[0] == '/' && (p[1] == '*' || p[1] == '/') && p[-1] != '\\';
        if (!opener) {
            plain[n++] = *p++;
            continue;
        }
        if (p[1] == '*') {
            // The closer is looked for from the opener's slash on, so "/*/"
            // is a whole comment.
            const char *close = nullptr;
            for (const char *c = p + 1; c + 1 < end; ++c)
                if (c[0] == '*' && c[1] == '/') {
                    close = c;
                    break;
                }
            if (!close) {
                pool->qzmRelease(pool, plain);
                return nullptr;
            }
            p = close + 2;
        } else {
            const char *nl = findIn(p, end, '\n');
            if (!nl) {
                pool->qzmRelease(pool, plain);
                return nullptr;
            }
            p = nl + 1;
        }
    }

    // Pass 2: every run of blanks, tabs and newlines becomes one blank.
    char *out = static_cast<char *>(pool->qzmAlloc(pool, n + 1, QZ_ALLOC_ZERO));
    if (!out) {
        pool->qzmRelease(pool, plain);
        return nullptr;
    }
    size_t k = 0;
    for (size_t i = 0; i < n;) {
        if (isBlank(plain[i])) {
            out[k++] = ' ';
            while (i < n && isBlank(plain[i])) ++i;
        } else {
            out[k++] = plain[i++];
        }
    }
    pool->qzmRelease(pool, plain);
    return out;
}

SF_EXPORT QZStatus sfScanCFuncProtos(SF_REVISION *revision, const char *block) {
    if (!revision || !block) return QZ_E_INVALID;
    SF_MODULE_CONTEXT *module = revision->moduleCtx;
    SF_GCB *g = module && module->owner ? module->owner->gcb : nullptr;
    if (!g || !g->Pool) return QZ_E_INVALID;
    QZPool *pool = g->Pool;
    SF_C_REVISION *r = sfc::asC(revision);
    revision->dictionary.language = SF_LANG_C;
    QZ_LOG_FMT(g->logger, LogLevel_Trace, U"Public Function Prototypes: %hs", 0, block);

    int32_t count = countPrototypes(block);
    revision->dictionary.numMethods = count;
    r->cEntryCount = count;
    if (count == 0) return QZ_OK;

    QZStatus status = QZ_OK;
    ScanContext s{g, pool, r, nullptr};
    bool pendingCount = false;  // an array waits for its count, also across prototypes
    const char *cursor = block;

    if (count <= 8) {
        std::memset(r->inlineEntries, 0, sizeof r->inlineEntries);
        r->cEntries = r->inlineEntries;
    } else {
        r->cEntries = static_cast<SF_C_ENTRY *>(
            pool->qzmAlloc(pool, sizeof(SF_C_ENTRY) * static_cast<uint64_t>(count), QZ_ALLOC_ZERO));
        if (!r->cEntries) {
            status = QZ_E_NOMEM;
            goto fail;
        }
    }
    revision->dictionary.methods = static_cast<SF_METHOD *>(
        pool->qzmAlloc(pool, sizeof(SF_METHOD) * static_cast<uint64_t>(count), QZ_ALLOC_ZERO));
    if (!revision->dictionary.methods) {
        status = QZ_E_NOMEM;
        goto fail;
    }
    for (int32_t i = 0; i < count; ++i) {
        status = scanPrototype(s, &revision->dictionary.methods[i], &r->cEntries[i], &cursor, pendingCount);
        if (status != QZ_OK) goto fail;
    }
    return QZ_OK;

fail:
    QZ_LOG_MSG(g->logger, LogLevel_Error, status == QZ_E_NOMEM ? QZ_E_NOMEM : SF_E_PROTOTYPE_REFUSED);
    sfc::releaseDictionary(pool, r);
    return status;
}

SF_EXPORT QZStatus validTypes(uint64_t internalType, uint64_t publicType) {
    auto pair = [&](uint64_t even) { return publicType == even || publicType == even + 1 ? QZ_OK : SF_E_PUBLIC_TYPE_MISMATCH; };
    switch (internalType) {
    case SF_ARGTYPE_CHAR:
    case SF_ARGTYPE_VARCHAR:
    case SF_ARGTYPE_NCHAR:
    case SF_ARGTYPE_NVARCHAR: return pair(0);
    case SF_ARGTYPE_INT: return pair(2);
    case SF_ARGTYPE_BIGINT: return pair(4);
    case SF_ARGTYPE_DOUBLE: return pair(6);
    case 102:
    case SF_ARGTYPE_SMALLINT:
    case SF_ARGTYPE_REAL:
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_TIMESTAMP: return SF_E_NO_PUBLIC_TYPE;
    default: return SF_E_UNKNOWN_ARG_TYPE;
    }
}

}  // extern "C"
