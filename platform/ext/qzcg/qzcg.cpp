// C code generation and in-memory compilation on libtcc.
//
// A builder collects C text, struct declarations and externs bound to
// addresses; each compile runs in a fresh TCCState whose code is relocated into
// one mapping of our own. The state is deleted once the code is in place: a
// module keeps its code and a map of its global symbols. A builder's prologue
// (what it held when the prologue was ended) is shared between builders whose
// prologue is the same. libtcc keeps compiler state in globals, so every call
// into it holds one process-wide mutex; diagnostics are gathered under that
// mutex and written to the journal after it is released.
//
// libtcc parses recursively. Text may be measured first (QZG_OPT_NESTING_LIMIT)
// and refused with a diagnostic; every compile is also bounded to the calling
// thread's stack, so text that nests past it fails with the compiler's own
// error. Should the compiler fault nevertheless, a recovery frame of our own
// catches it inside the lock: the compile is abandoned as libtcc's error path
// would abandon it, the lock released, and the compile fails; the next one
// runs as before.
//
// Builders and modules are registered process-wide so that an operation on a
// pointer that is not (or no longer) a live object answers a status instead of
// touching freed memory.
#include <qzext_cg.h>

#include <dlfcn.h>
#include <libtcc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nesting.h"

namespace {

// The compiler's run-time folder (libtcc1.a and its own headers): "tcc" beside
// this extension, wherever the extension was built or installed.
const std::string &tccDir() {
    static const std::string dir = [] {
        Dl_info info;
        std::string path;
        if (dladdr(reinterpret_cast<void *>(&tccDir), &info) != 0 && info.dli_fname != nullptr)
            path = info.dli_fname;
        size_t slash = path.rfind('/');
        return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/tcc";
    }();
    return dir;
}

struct Builder;
struct Extension;

// What a unit's text asks of the compile beyond its text: the C library's
// stdint.h, a full link with the C library (weak references, libraries named
// by pragma), or the compiler state kept for symbol lookups that the symbol
// list would answer differently (weak or hidden definitions, assembly).
struct TextNeeds {
    bool stdintHeader = false;
    bool fullLink = false;
    bool keepState = false;
    void add(const TextNeeds &o) {
        stdintHeader |= o.stdintHeader;
        fullLink |= o.fullLink;
        keepState |= o.keepState;
    }
};

using ExternMap = std::map<std::string, void *>;

// A builder's prologue once ended; immutable and shared between builders
// whose prologue is the same.
struct Prologue {
    std::string text;
    ExternMap externs;
    std::set<std::string> structs;
    size_t hash = 0;
    TextNeeds needs;
};

// A global symbol of a module: its name lies in the module's name block.
struct Symbol {
    uint32_t nameAt;
    uint32_t nameLength;
    void *address;
};

struct Module {
    QZGModule head;  // first: handed out as QZGModule*
    Builder *owner = nullptr;  // null once kept past its builder: then on the extension's kept list
    Extension *ext = nullptr;
    bool outlivesBuilder = false;
    Module *keptPrev = nullptr;  // the extension's kept list; guarded by registryLock()
    Module *keptNext = nullptr;
    TCCState *state = nullptr;  // kept only where the symbol map would not answer as the compiler does
    void *code = nullptr;       // the one mapping the module's code and data were relocated into
    size_t mapped = 0;
    std::vector<Symbol> symbols;  // sorted by name
    std::string names;
    // The externs bound for this compile: the shared prologue's and the
    // builder's own as they were then (shared with the builder until it
    // binds another name; null when it had none).
    std::shared_ptr<const Prologue> prologue;
    std::shared_ptr<const ExternMap> externs;
};

struct Builder {
    QZGBuilder head;  // first: handed out as QZGBuilder*
    Extension *ext = nullptr;
    QZJnl *jnl = nullptr;
    std::shared_ptr<const Prologue> prologue;  // null until the prologue is ended
    std::string source;             // text added since (all text without a prologue)
    std::shared_ptr<ExternMap> externs;  // bound since (null: none); copied before a change a module would see
    std::set<std::string> structs;  // names declared since, declared once
    std::string whole;              // the prologue's text and the own, put together when asked for
    std::vector<Module *> modules;  // compiled and still alive
    int32_t errorClass = QZG_ERR_NONE;
    int32_t warnings = 1;      // QZG_OPT_WARNINGS
    int32_t nestingLimit = 0;  // QZG_OPT_NESTING_LIMIT; 0: the text is not measured
    bool keepModules = false;  // QZG_OPT_KEEP_MODULES, as it was when each module was compiled
};

struct Extension {
    QZExtCg rec;  // first: handed out as QZExtension* / QZExtCg*
    std::vector<Builder *> builders;
    Module *kept = nullptr;  // modules whose builder is gone; guarded by registryLock()
};

// Everything libtcc does runs under this lock.
std::mutex &tccLock() {
    static std::mutex m;
    return m;
}

// Live objects. Guarded by registryLock(); never held while compiling.
std::mutex &registryLock() {
    static std::mutex m;
    return m;
}
std::unordered_set<const void *> &liveObjects() {
    static std::unordered_set<const void *> s;
    return s;
}

bool isLive(const void *p) {
    if (p == nullptr) return false;
    std::lock_guard<std::mutex> g(registryLock());
    return liveObjects().count(p) != 0;
}

// ---- what a unit needs ------------------------------------------------------------

// The compiler's own stddef.h, read once: every unit starts with its text
// instead of an include, so no unit searches the include path for it.
const std::string &stddefText() {
    static const std::string text = [] {
        std::string t;
        if (FILE *f = std::fopen((tccDir() + "/include/stddef.h").c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) t.append(buffer, n);
            std::fclose(f);
        }
        if (t.empty() || t.find('\0') != std::string::npos) return std::string("#include <stddef.h>\n");
        if (t.back() != '\n') t += '\n';
        return t;
    }();
    return text;
}

// Declarations every unit sees before its own text; not part of the source
// handed back. The types come from the compiler's stddef.h; the C library's
// stdint.h, whose preprocessing costs more than a small unit's compile, only
// joins for a unit that names what only it declares.
const char kStringDecls[] =
    "void *memset(void *, int, size_t);\n"
    "void *memcpy(void *, const void *, size_t);\n"
    "int memcmp(const void *, const void *, size_t);\n";
const char kStdintInclude[] = "#include <stdint.h>\n";

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }
bool startsWith(const char *p, size_t n, const char *prefix) {
    size_t k = std::strlen(prefix);
    return n >= k && std::memcmp(p, prefix, k) == 0;
}
bool endsWith(const char *p, size_t n, const char *suffix) {
    size_t k = std::strlen(suffix);
    return n >= k && std::memcmp(p + n - k, suffix, k) == 0;
}

// Whether an identifier may be one that stdint.h (or what it includes)
// declares or reads and the compiler's stddef.h does not: a name reserved to
// the implementation (the C library's are all capitals past a single
// underscore), a least, fast or greatest-width type, or a limit or constant
// macro. A false answer for such a name would change the unit's meaning, so
// the test errs the other way; a false yes only costs the header.
bool stdintName(const char *p, size_t n) {
    auto capitals = [](const char *q, size_t k) {
        for (size_t i = 0; i < k; ++i) {
            char c = q[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
        }
        return true;
    };
    if (n >= 2 && p[0] == '_' && p[1] == '_') {
        // Names of our own text and the compiler's predefined location macros.
        if (startsWith(p, n, "__qzcg_")) return false;
        if (n == 8 && (std::memcmp(p, "__FILE__", 8) == 0 || std::memcmp(p, "__LINE__", 8) == 0)) return false;
        return true;
    }
    if (n >= 2 && p[0] == '_' && p[1] >= 'A' && p[1] <= 'Z') return capitals(p, n);
    if (startsWith(p, n, "int_") || startsWith(p, n, "uint_")) return true;
    if ((n == 8 && std::memcmp(p, "intmax_t", 8) == 0) || (n == 9 && std::memcmp(p, "uintmax_t", 9) == 0)) return true;
    if (p[0] < 'A' || p[0] > 'Z' || !capitals(p, n)) return false;
    return endsWith(p, n, "_MIN") || endsWith(p, n, "_MAX") || endsWith(p, n, "_C") || endsWith(p, n, "_WIDTH");
}

TextNeeds needsOf(const std::string &text) {
    TextNeeds needs;
    // A unit that includes headers had stdint.h processed before its own
    // macros; it keeps it that way.
    needs.stdintHeader = text.find("include") != std::string::npos;
    const char *p = text.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n && !needs.stdintHeader;) {
        if (identStart(p[i])) {
            size_t j = i + 1;
            while (j < n && identChar(p[j])) ++j;
            needs.stdintHeader = stdintName(p + i, j - i);
            i = j;
        } else if (p[i] >= '0' && p[i] <= '9') {
            while (i < n && identChar(p[i])) ++i;  // a number's letters name nothing
        } else {
            ++i;
        }
    }
    // Weak references resolve against the process only in the full link;
    // libraries named by pragma join it in its order.
    const bool weak = text.find("weak") != std::string::npos;
    needs.fullLink = weak || text.find("comment") != std::string::npos;
    // The symbol list leaves out weak and hidden definitions, which the
    // compiler's own lookup finds. Assembly makes either only by a directive
    // (".weak" is caught above): an instruction in a function body makes no
    // symbol, and keeping a whole compiler state for it would cost hundreds
    // of kilobytes a module.
    const bool asmHidden = text.find("asm") != std::string::npos &&
                           (text.find(".hidden") != std::string::npos || text.find(".internal") != std::string::npos ||
                            text.find(".protected") != std::string::npos);
    needs.keepState = weak || text.find("visibility") != std::string::npos || asmHidden;
    return needs;
}

// ---- journal -------------------------------------------------------------------

QZStatus journalLine(QZJnl *jnl, uint32_t severity, const QZChar *format, ...) {
    va_list args;
    va_start(args, format);
    QZStatus st = jnl->MessageToJnl(jnl, severity, format, -1, args);
    va_end(args);
    return st;
}

// One journal line of the given severity; bytes that are not UTF-8 pass as Latin-1.
void writeLine(QZJnl *jnl, uint32_t severity, const std::string &text) {
    if (jnl == nullptr || jnl->MessageToJnl == nullptr) return;
    std::u32string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = n != 0 && i + n <= text.size();
        for (size_t k = 1; ok && k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            line.push_back(c);
            ++i;
        } else {
            line.push_back(cp);
            i += n;
        }
    }
    journalLine(jnl, severity, U"%s", line.c_str());
}

// One diagnostic as one journal line, a warning or an error by its text.
void writeDiagnostic(QZJnl *jnl, const std::string &text) {
    bool warning = text.find("warning: ") != std::string::npos && text.find("error: ") == std::string::npos;
    writeLine(jnl, warning ? QZ_SEV_WARNING : QZ_SEV_ERROR, text);
}

// ---- struct declarations -------------------------------------------------------

bool isIdentifier(const char *s) {
    if (s == nullptr || *s == 0) return false;
    for (const char *p = s; *p; ++p) {
        char c = *p;
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!alpha && !(p != s && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The declarator with its one "%s" replaced by the name; false when it holds
// no "%s", another conversion, or a line end.
bool expandDeclarator(const char *declarator, const char *name, std::string &out) {
    if (declarator == nullptr) return false;
    const char *at = std::strstr(declarator, "%s");
    if (at == nullptr) return false;
    if (std::strchr(at + 2, '%') != nullptr || std::memchr(declarator, '%', at - declarator) != nullptr) return false;
    if (std::strpbrk(declarator, "\n\r;{}") != nullptr) return false;
    out.append(declarator, at - declarator).append(name).append(at + 2);
    return true;
}

// Every field lives in its own byte-packed member of a union, behind a pad of
// exactly its offset, so fields land where the row says whatever their order,
// alignment or overlap; a size member fixes the whole size. The union also
// holds an integer of the largest alignment up to 8 that the size allows, so
// locals and arrays of the struct sit as the host's would. (The compiler packs
// by pragma only; packed attributes would be ignored.) A check struct whose
// bit-fields go negative makes a declarator wider than its row fail the
// compile, with a diagnostic naming the field, instead of moving anything.
bool declareStruct(const QZGStructDef &def, std::string &out) {
    if (!isIdentifier(def.name)) return false;
    const std::string name = def.name;
    std::string fieldText;
    std::string checks;
    uint64_t n = 0;
    if (def.fields != nullptr) {
        for (const QZGFieldDef *f = def.fields; f->name != nullptr; ++f, ++n) {
            if (!isIdentifier(f->name)) return false;
            if (f->size == 0 || f->offset > def.size || f->size > def.size - f->offset) return false;
            std::string decl;
            if (!expandDeclarator(f->declarator, f->name, decl)) return false;
            fieldText += "    struct { ";
            if (f->offset > 0) fieldText += "char __qzcg_at" + std::to_string(n) + "[" + std::to_string(f->offset) + "]; ";
            fieldText += decl + "; };\n";
            checks += "  int field_" + name + "_" + f->name + "_does_not_fit_its_row : (offsetof(struct " + name +
                      ", " + f->name + ") == " + std::to_string(f->offset) + " && sizeof(((struct " + name +
                      " *)0)->" + f->name + ") <= " + std::to_string(f->size) + ") ? 1 : -1;\n";
        }
    }
    if (def.size == 0) {
        if (n != 0) return false;
        out += "struct " + name + ";\n";
    } else {
        const char *alignWith = def.size % 8 == 0   ? "int64_t"
                                : def.size % 4 == 0 ? "int32_t"
                                : def.size % 2 == 0 ? "int16_t"
                                                    : "char";
        out += "struct " + name + " {\n  union {\n    char __qzcg_size[" + std::to_string(def.size) + "];\n    " +
               alignWith + " __qzcg_align;\n";
        if (!fieldText.empty()) out += "#pragma pack(push, 1)\n" + fieldText + "#pragma pack(pop)\n";
        out += "  };\n};\n";
        out += "struct __qzcg_check_" + name + " {\n" + checks + "  int size_of_" + name +
               "_is_not_its_row : sizeof(struct " + name + ") == " + std::to_string(def.size) + " ? 1 : -1;\n};\n";
    }
    out += "typedef struct " + name + " " + name + ";\n";
    return true;
}

// ---- modules -------------------------------------------------------------------

// Frees a module that is no longer registered or linked to its builder.
void freeModule(Module *m) {
    if (m->state != nullptr) {
        std::lock_guard<std::mutex> g(tccLock());
        tcc_delete(m->state);
    }
    if (m->code != nullptr) munmap(m->code, m->mapped);
    delete m;
}

// The address of name in a module's symbol map, or null.
void *mappedSymbol(const Module *m, const char *name) {
    const size_t n = std::strlen(name);
    auto less = [m, n](const Symbol &sym, const char *key) {
        int c = std::memcmp(m->names.data() + sym.nameAt, key, std::min<size_t>(sym.nameLength, n));
        return c < 0 || (c == 0 && sym.nameLength < n);
    };
    auto it = std::lower_bound(m->symbols.begin(), m->symbols.end(), name, less);
    if (it == m->symbols.end() || it->nameLength != n || std::memcmp(m->names.data() + it->nameAt, name, n) != 0)
        return nullptr;
    return it->address;
}

// Takes a kept module off its extension's list. Under registryLock().
void unkeep(Module *m) {
    if (m->keptPrev != nullptr) m->keptPrev->keptNext = m->keptNext;
    else m->ext->kept = m->keptNext;
    if (m->keptNext != nullptr) m->keptNext->keptPrev = m->keptPrev;
    m->keptPrev = m->keptNext = nullptr;
}

// Holds the registry across the lookup so that a module destroyed on another
// thread meanwhile is not read. Lock order: registry, then libtcc; nothing
// takes them the other way round.
void *findSymbol(QZGModule *mp, const char *name) {
    if (mp == nullptr || name == nullptr || *name == 0) return nullptr;
    std::lock_guard<std::mutex> live(registryLock());
    if (liveObjects().count(mp) == 0) return nullptr;
    Module *m = reinterpret_cast<Module *>(mp);
    if (m->state != nullptr) {
        std::lock_guard<std::mutex> g(tccLock());
        return tcc_get_symbol(m->state, name);
    }
    if (void *a = mappedSymbol(m, name)) return a;
    // A bound name answers with its binding, as the compiler's lookup does.
    try {
        if (m->externs) {
            auto own = m->externs->find(name);
            if (own != m->externs->end()) return own->second;
        }
        if (m->prologue) {
            auto shared = m->prologue->externs.find(name);
            if (shared != m->prologue->externs.end()) return shared->second;
        }
    } catch (const std::exception &) {
    }
    return nullptr;
}

QZStatus moduleDestroy(QZGModule *mp) {
    Module *m = reinterpret_cast<Module *>(mp);
    {
        std::lock_guard<std::mutex> g(registryLock());
        if (mp == nullptr || liveObjects().erase(mp) == 0) return QZ_E_INVALID;
        if (m->owner == nullptr) {
            unkeep(m);
        } else {
            auto &list = m->owner->modules;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it == m) {
                    list.erase(it);
                    break;
                }
            }
        }
    }
    freeModule(m);
    return QZ_OK;
}

const QZGModuleOps kModuleOps = {findSymbol, moduleDestroy};

// ---- builder -------------------------------------------------------------------

Builder *liveBuilder(QZGBuilder *b) { return isLive(b) ? reinterpret_cast<Builder *>(b) : nullptr; }

QZStatus addText(QZGBuilder *bp, uint32_t, const char *text, int64_t length) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr || text == nullptr || length < -1) return QZ_E_INVALID;
    size_t n = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
    if (std::memchr(text, 0, n) != nullptr) return QZ_E_INVALID;  // would cut the unit short
    try {
        b->source.append(text, n);
    } catch (const std::exception &) {
        b->errorClass = QZG_ERR_MEMORY;
        return QZ_E_NOMEM;
    }
    return QZ_OK;
}

// One conversion of a format, as it was written: "%", flags, width, precision,
// length and the conversion letter.
struct Directive {
    std::string spec;
    bool starWidth = false;
    bool starPrecision = false;
    std::string length;  // "", "hh", "h", "l", "ll", "j", "z", "t" or "L"
    char conversion = 0;
};

// Reads the directive at format[i] (a '%'); false for one that is malformed,
// positional, "%n" or of a length the conversion does not take.
bool readDirective(const char *format, size_t &i, Directive &d) {
    size_t at = i++;
    while (std::strchr("-+ #0", format[i]) != nullptr && format[i] != 0) ++i;
    if (format[i] == '*') {
        d.starWidth = true;
        ++i;
    } else {
        while (format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (format[i] == '$') return false;
    if (format[i] == '.') {
        ++i;
        if (format[i] == '*') {
            d.starPrecision = true;
            ++i;
        } else {
            while (format[i] >= '0' && format[i] <= '9') ++i;
        }
    }
    size_t lengthAt = i;
    if ((format[i] == 'h' && format[i + 1] == 'h') || (format[i] == 'l' && format[i + 1] == 'l')) {
        i += 2;
    } else if (std::strchr("hljztL", format[i]) != nullptr && format[i] != 0) {
        ++i;
    }
    d.length.assign(format + lengthAt, i - lengthAt);
    d.conversion = format[i];
    if (d.conversion == 0 || std::strchr("diouxXcspfFeEgGaAP%", d.conversion) == nullptr) return false;
    const bool integer = std::strchr("diouxX", d.conversion) != nullptr;
    const bool floating = std::strchr("fFeEgGaA", d.conversion) != nullptr;
    if (!d.length.empty() && !(integer && d.length != "L") && !(floating && (d.length == "l" || d.length == "L")))
        return false;
    // "%P" and "%%" stand alone: nothing between the '%' and the letter.
    if ((d.conversion == 'P' || d.conversion == '%') && i != at + 1) return false;
    d.spec.assign(format + at, i + 1 - at);
    ++i;
    return true;
}

template <class T>
bool appendFormatted(std::string &out, const Directive &d, int width, int precision, T value) {
    char small[128];
    int n = d.starWidth && d.starPrecision ? std::snprintf(small, sizeof small, d.spec.c_str(), width, precision, value)
            : d.starWidth                  ? std::snprintf(small, sizeof small, d.spec.c_str(), width, value)
            : d.starPrecision              ? std::snprintf(small, sizeof small, d.spec.c_str(), precision, value)
                                           : std::snprintf(small, sizeof small, d.spec.c_str(), value);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, n);
        return true;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    if (d.starWidth && d.starPrecision) std::snprintf(&big[0], big.size(), d.spec.c_str(), width, precision, value);
    else if (d.starWidth) std::snprintf(&big[0], big.size(), d.spec.c_str(), width, value);
    else if (d.starPrecision) std::snprintf(&big[0], big.size(), d.spec.c_str(), precision, value);
    else std::snprintf(&big[0], big.size(), d.spec.c_str(), value);
    out.append(big, 0, n);
    return true;
}

// Formats as vsnprintf does, one directive at a time so that each argument
// is read with its own type, with "%P" for addresses in bare hexadecimal.
// QZ_E_INVALID for a directive it refuses; may throw bad_alloc.
QZStatus formatText(std::string &out, const char *format, va_list args) {
    for (size_t i = 0; format[i] != 0;) {
        if (format[i] != '%') {
            size_t next = i;
            while (format[next] != 0 && format[next] != '%') ++next;
            out.append(format + i, next - i);
            i = next;
            continue;
        }
        Directive d;
        if (!readDirective(format, i, d)) return QZ_E_INVALID;
        if (d.conversion == '%') {
            out.push_back('%');
            continue;
        }
        if (d.conversion == 'P') {
            char digits[2 * sizeof(void *) + 1];
            std::snprintf(digits, sizeof digits, "%" PRIxPTR, reinterpret_cast<uintptr_t>(va_arg(args, void *)));
            out.append(digits);
            continue;
        }
        const int width = d.starWidth ? va_arg(args, int) : 0;
        const int precision = d.starPrecision ? va_arg(args, int) : 0;
        const char c = d.conversion;
        const std::string &l = d.length;
        bool ok;
        if (c == 'd' || c == 'i') {
            ok = l == "l"   ? appendFormatted(out, d, width, precision, va_arg(args, long))
                 : l == "ll" ? appendFormatted(out, d, width, precision, va_arg(args, long long))
                 : l == "j"  ? appendFormatted(out, d, width, precision, va_arg(args, intmax_t))
                 : l == "z"  ? appendFormatted(out, d, width, precision, va_arg(args, ssize_t))
                 : l == "t"  ? appendFormatted(out, d, width, precision, va_arg(args, ptrdiff_t))
                             : appendFormatted(out, d, width, precision, va_arg(args, int));
        } else if (std::strchr("ouxX", c) != nullptr) {
            ok = l == "l"   ? appendFormatted(out, d, width, precision, va_arg(args, unsigned long))
                 : l == "ll" ? appendFormatted(out, d, width, precision, va_arg(args, unsigned long long))
                 : l == "j"  ? appendFormatted(out, d, width, precision, va_arg(args, uintmax_t))
                 : l == "z"  ? appendFormatted(out, d, width, precision, va_arg(args, size_t))
                 : l == "t"  ? appendFormatted(out, d, width, precision, va_arg(args, ptrdiff_t))
                             : appendFormatted(out, d, width, precision, va_arg(args, unsigned int));
        } else if (c == 'c') {
            ok = appendFormatted(out, d, width, precision, va_arg(args, int));
        } else if (c == 's') {
            const char *text = va_arg(args, const char *);
            ok = appendFormatted(out, d, width, precision, text != nullptr ? text : "(null)");
        } else if (c == 'p') {
            ok = appendFormatted(out, d, width, precision, va_arg(args, void *));
        } else if (l == "L") {
            ok = appendFormatted(out, d, width, precision, va_arg(args, long double));
        } else {
            ok = appendFormatted(out, d, width, precision, va_arg(args, double));
        }
        if (!ok) return QZ_E_INVALID;
    }
    return QZ_OK;
}

QZStatus addTextF(QZGBuilder *bp, uint32_t flags, const char *format, ...) {
    if (format == nullptr) return QZ_E_INVALID;
    if (liveBuilder(bp) == nullptr) return QZ_E_INVALID;
    va_list args;
    va_start(args, format);
    QZStatus st;
    try {
        std::string text;
        st = formatText(text, format, args);
        if (st == QZ_OK) st = addText(bp, flags, text.data(), static_cast<int64_t>(text.size()));
    } catch (const std::exception &) {
        reinterpret_cast<Builder *>(bp)->errorClass = QZG_ERR_MEMORY;
        st = QZ_E_NOMEM;
    }
    va_end(args);
    return st;
}

QZStatus declareExtern(QZGBuilder *bp, const char *name, void *address) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr || !isIdentifier(name) || address == nullptr) return QZ_E_INVALID;
    try {
        // Modules compiled so far keep the bindings they were compiled with.
        if (!b->externs) b->externs = std::make_shared<ExternMap>();
        else if (b->externs.use_count() > 1) b->externs = std::make_shared<ExternMap>(*b->externs);
        (*b->externs)[name] = address;  // a later binding of the same name wins
    } catch (const std::exception &) {
        b->errorClass = QZG_ERR_MEMORY;
        return QZ_E_NOMEM;
    }
    return QZ_OK;
}

QZStatus defineStructs(QZGBuilder *bp, const QZGStructDef *defs, int64_t count) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr || defs == nullptr || count < -1) return QZ_E_INVALID;
    try {
        // All rows are checked before any text is added, so a bad table adds nothing.
        std::string text;
        std::set<std::string> names;
        for (int64_t i = 0; (count == -1 || i < count) && defs[i].name != nullptr; ++i) {
            if (b->structs.count(defs[i].name) || names.count(defs[i].name) ||
                (b->prologue && b->prologue->structs.count(defs[i].name)))
                continue;
            if (!declareStruct(defs[i], text)) return QZ_E_INVALID;
            names.insert(defs[i].name);
        }
        b->source += text;
        b->structs.insert(names.begin(), names.end());
    } catch (const std::exception &) {
        b->errorClass = QZG_ERR_MEMORY;
        return QZ_E_NOMEM;
    }
    return QZ_OK;
}

// ---- shared prologues ----------------------------------------------------------

std::mutex &prologueLock() {
    static std::mutex m;
    return m;
}
// Guarded by prologueLock(). Few: one per distinct prologue in use.
std::vector<std::weak_ptr<const Prologue>> &prologues() {
    static std::vector<std::weak_ptr<const Prologue>> v;
    return v;
}

// The live prologue equal to the candidate, or the candidate made shared.
// On an exception the candidate stays with the caller, untouched.
std::shared_ptr<const Prologue> intern(std::unique_ptr<Prologue> &candidate) {
    std::lock_guard<std::mutex> g(prologueLock());
    auto &table = prologues();
    for (size_t i = 0; i < table.size();) {
        std::shared_ptr<const Prologue> p = table[i].lock();
        if (!p) {
            table[i] = std::move(table.back());
            table.pop_back();
            continue;
        }
        if (p->hash == candidate->hash && p->text == candidate->text && p->externs == candidate->externs &&
            p->structs == candidate->structs)
            return p;
        ++i;
    }
    table.reserve(table.size() + 1);
    candidate->needs = needsOf(candidate->text);
    std::shared_ptr<const Prologue> made(std::move(candidate));
    table.push_back(made);
    return made;
}

// Everything added so far becomes the builder's prologue, shared with every
// builder whose prologue is the same.
QZStatus endPrologue(QZGBuilder *bp) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr || b->prologue) return QZ_E_INVALID;
    std::unique_ptr<Prologue> candidate(new (std::nothrow) Prologue());
    if (!candidate) {
        b->errorClass = QZG_ERR_MEMORY;
        return QZ_E_NOMEM;
    }
    candidate->text.swap(b->source);
    std::shared_ptr<ExternMap> own = std::move(b->externs);
    candidate->structs.swap(b->structs);
    candidate->hash = std::hash<std::string>()(candidate->text);
    try {
        if (own) candidate->externs = *own;  // modules compiled before may share own
        b->prologue = intern(candidate);
    } catch (const std::exception &) {
        // Nothing was shared: the builder takes its text back as it was.
        b->source.swap(candidate->text);
        b->externs = std::move(own);
        b->structs.swap(candidate->structs);
        b->errorClass = QZG_ERR_MEMORY;
        return QZ_E_NOMEM;
    }
    return QZ_OK;
}

// Tests make the compiler fault where no text can make it: a diagnostic
// holding this text raises SIGSEGV inside the compile, before anything here
// is made (see qzcgTestFaultOn).
std::atomic<const char *> g_faultMarker{nullptr};

void collectDiagnostic(void *opaque, const char *msg) {
    if (const char *marker = g_faultMarker.load(std::memory_order_acquire)) {
        if (std::strstr(msg, marker) != nullptr) std::raise(SIGSEGV);
    }
    auto *lines = static_cast<std::vector<std::string> *>(opaque);
    try {
        // An include chain arrives as lines before the diagnostic: the
        // diagnostic leads its one line and the chain follows it.
        std::string text(msg);
        std::string chain;
        const std::string from = "In file included from ";
        size_t at = 0;
        while (text.compare(at, from.size(), from) == 0) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            std::string where = text.substr(at + from.size(), end - at - from.size());
            if (!where.empty() && where.back() == ':') where.pop_back();
            chain += (chain.empty() ? " (included from " : ", ") + where;
            at = end + 1;
        }
        std::string line = text.substr(at) + (chain.empty() ? "" : chain + ")");
        for (char &c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        lines->push_back(std::move(line));
    } catch (const std::exception &) {
    }
}

// The unit name as it may stand in a #line directive.
std::string unitName(const char *title) {
    std::string name = title != nullptr && *title ? title : "module";
    for (char &c : name) {
        if (c == '"' || c == '\\' || c == '\n' || c == '\r') c = '_';
    }
    return name;
}

// The compiler state made last, which a fault recovered inside the compiler
// may have left mid-compile. Under tccLock().
TCCState *g_lastState = nullptr;

// A fresh compiler state for a unit, with every extern bound: the shared
// prologue's unless the builder bound the name again, then the builder's own.
TCCState *newState(const Builder *b, std::vector<std::string> &diags, bool fast) {
    TCCState *s = tcc_new();
    if (s == nullptr) return nullptr;
    g_lastState = s;
    tcc_set_error_func(s, &diags, collectDiagnostic);
    tcc_set_lib_path(s, tccDir().c_str());
    // C11, so that the C library's headers leave _Static_assert to the compiler.
    tcc_set_options(s, "-std=c11");
    if (b->warnings == 0) tcc_set_options(s, "-w");
    if (b->warnings >= 2) tcc_set_options(s, "-Wall");
    if (b->warnings >= 3) tcc_set_options(s, "-Werror");
    // The fast road links no C library files: the run-time support archive is
    // added by hand and the process resolves what is left (see linkFast).
    if (fast) tcc_set_options(s, "-nostdlib");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    static const ExternMap none;
    const ExternMap &own = b->externs ? *b->externs : none;
    if (b->prologue) {
        for (const auto &e : b->prologue->externs)
            if (own.count(e.first) == 0) tcc_add_symbol(s, e.first.c_str(), e.second);
    }
    for (const auto &e : own) tcc_add_symbol(s, e.first.c_str(), e.second);
    return s;
}

// The name in "undefined symbol 'name'", or false when the line says something else.
bool undefinedName(const std::string &line, std::string &name) {
    static const char kTag[] = "undefined symbol '";
    size_t at = line.find(kTag);
    if (at == std::string::npos) return false;
    at += sizeof kTag - 1;
    size_t end = line.find('\'', at);
    if (end == std::string::npos || end == at) return false;
    name.assign(line, at, end - at);
    return true;
}

constexpr int kLinkOutOfMemory = -2;

// Links a compiled unit without reading the C library's files: the full link
// only opens the library (already in the process) and lets the process
// resolve every name the unit leaves undefined, so that is done here directly,
// with the compiler's run-time support archive added as the full link would.
// The bytes the code needs; -1 when anything is left that the full link might
// answer otherwise, its messages then dropped; or kLinkOutOfMemory.
int linkFast(TCCState *s, std::vector<std::string> &diags) {
    const size_t mark = diags.size();
    static const std::string runtime = tccDir() + "/libtcc1.a";
    if (tcc_add_file(s, runtime.c_str()) < 0) {
        diags.resize(mark);
        return -1;
    }
    int size = tcc_relocate(s, nullptr);
    if (size >= 0) return size;
    try {
        std::vector<std::string> names(diags.size() - mark);
        for (size_t i = mark; i < diags.size(); ++i) {
            if (!undefinedName(diags[i], names[i - mark])) {
                diags.resize(mark);
                return -1;
            }
        }
        diags.resize(mark);
        for (const std::string &name : names) {
            void *address = dlsym(RTLD_DEFAULT, name.c_str());
            if (address == nullptr) return -1;
            tcc_add_symbol(s, name.c_str(), address);
        }
    } catch (const std::exception &) {
        diags.resize(mark);
        return kLinkOutOfMemory;
    }
    size = tcc_relocate(s, nullptr);
    if (size < 0) diags.resize(mark);
    return size;
}

struct SymbolSink {
    Module *m;
    bool failed;
};

void keepSymbol(void *opaque, const char *name, const void *value) {
    auto *sink = static_cast<SymbolSink *>(opaque);
    Module *m = sink->m;
    const char *lo = static_cast<const char *>(m->code);
    const char *v = static_cast<const char *>(value);
    // The module's own: bound names answer from the externs.
    if (sink->failed || v < lo || v > lo + m->head.codeSize) return;
    try {
        size_t n = std::strlen(name);
        m->symbols.push_back(Symbol{static_cast<uint32_t>(m->names.size()), static_cast<uint32_t>(n),
                                    const_cast<void *>(value)});
        m->names.append(name, n);
    } catch (const std::exception &) {
        sink->failed = true;  // no exception may cross the compiler's C frames
    }
}

// The module's global symbols out of the compiler state, sorted by name.
bool mapSymbols(Module *m, TCCState *s) {
    SymbolSink sink{m, false};
    tcc_list_symbols(s, &sink, keepSymbol);
    if (sink.failed) return false;
    const std::string &names = m->names;
    std::sort(m->symbols.begin(), m->symbols.end(), [&names](const Symbol &a, const Symbol &b) {
        return names.compare(a.nameAt, a.nameLength, names, b.nameAt, b.nameLength) < 0;
    });
    try {
        m->symbols.shrink_to_fit();
        m->names.shrink_to_fit();
    } catch (const std::exception &) {
    }
    return true;
}

// A new state (for the fast link or the full one) with the unit compiled in
// it; null, with the class set, when either fails.
TCCState *compiledState(Builder *b, const std::string &unit, std::vector<std::string> &diags, bool fast,
                        int32_t &cls) {
    TCCState *s = newState(b, diags, fast);
    if (s == nullptr) {
        cls = QZG_ERR_MEMORY;
        return nullptr;
    }
    if (tcc_compile_string(s, unit.c_str()) != 0) {
        tcc_delete(s);
        cls = QZG_ERR_PARSE;
        return nullptr;
    }
    return s;
}

// Compiles and relocates; the caller holds the libtcc lock. Fills class and
// diagnostics; a module only on success. A recovery jump may leave any frame
// from here down: none holds what a jump must not skip.
Module *compileLocked(Builder *b, const std::string &unit, const TextNeeds &needs, std::vector<std::string> &diags,
                      int32_t &cls) {
    TCCState *s = nullptr;
    int size = -1;
    if (!needs.fullLink) {
        // Compiling does not depend on the link: its failure is the answer.
        s = compiledState(b, unit, diags, true, cls);
        if (s == nullptr) return nullptr;
        size = linkFast(s, diags);
        if (size < 0) {
            tcc_delete(s);
            s = nullptr;
        }
        if (size == kLinkOutOfMemory) {
            cls = QZG_ERR_MEMORY;
            return nullptr;
        }
    }
    if (s == nullptr) {
        // The full link, whose messages are the ones to report.
        diags.clear();
        s = compiledState(b, unit, diags, false, cls);
        if (s == nullptr) return nullptr;
        size = tcc_relocate(s, nullptr);
        if (size < 0) {  // unresolved names and the like: the text does not link
            tcc_delete(s);
            cls = QZG_ERR_PARSE;
            return nullptr;
        }
    }
    size_t mapped = size > 0 ? static_cast<size_t>(size) : 1;
    void *code = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED) {
        tcc_delete(s);
        cls = QZG_ERR_MEMORY;
        return nullptr;
    }
    if (tcc_relocate(s, code) < 0) {
        tcc_delete(s);
        munmap(code, mapped);
        cls = QZG_ERR_INTERNAL;
        return nullptr;
    }
    Module *m = new (std::nothrow) Module();
    if (m == nullptr) {
        tcc_delete(s);
        munmap(code, mapped);
        cls = QZG_ERR_MEMORY;
        return nullptr;
    }
    m->head.ops = &kModuleOps;
    m->head.codeSize = static_cast<uint64_t>(size);
    m->head.code = code;
    m->owner = b;
    m->ext = b->ext;
    m->outlivesBuilder = b->keepModules;
    m->code = code;
    m->mapped = mapped;
    bool ok = true;
    m->prologue = b->prologue;
    m->externs = b->externs;  // shared, not copied
    // The code lives on in our mapping; the compiler state goes unless
    // lookups need it.
    if (ok && !needs.keepState) ok = mapSymbols(m, s);
    if (!ok) {
        tcc_delete(s);
        munmap(code, mapped);
        delete m;
        cls = QZG_ERR_MEMORY;
        return nullptr;
    }
    if (needs.keepState) {
        m->state = s;
    } else {
        tcc_delete(s);
    }
    cls = QZG_ERR_NONE;
    return m;
}

// The stack left to libtcc on the calling thread ends this far above the
// thread's lowest address: what runs beneath the deepest parse (the
// diagnostic that ends it, our callback, the C library) needs the rest.
constexpr size_t kStackReserve = 256 * 1024;

// The lowest address a compile on the calling thread may reach; null when
// the thread's stack is not known, and the compile is then unbounded.
char *compileStackFloor() {
    static thread_local char *floor = nullptr;
    static thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0 && size > 2 * kStackReserve)
                floor = static_cast<char *>(low) + kStackReserve;
            pthread_attr_destroy(&attr);
        }
    }
    return floor;
}

// A recovery frame around the compile on a kernel thread.
struct FaultFrame {
    sigjmp_buf resume;
    uint64_t code;
};

// Called by the kernel on the compiling thread, in its fault handler.
int32_t onCompileFault(QZThread *thread, void *block, uint64_t code, uint64_t a, uint64_t b, uint64_t c) {
    if (code == QZ_EXC_INTERRUPT || code == QZ_EXC_RAISED) return 0;
    auto *f = static_cast<FaultFrame *>(block);
    f->code = code;
    thread->qzThreadResume(thread, &f->resume, code, a, b, c, block);
    return 2;
}

// The calling thread's kernel thread, or null (a host thread). Kept out of
// line: nothing of it may live in the frame that a recovery jump returns to.
__attribute__((noinline)) QZThread *kernelThread(const Builder *b) {
    QZHandle *h = b->ext->rec.head.handle;
    return h != nullptr ? h->qzThreadSelf(h) : nullptr;
}

// Faults recovered inside the compiler, and the compiler states among them
// left allocated because they were not mid-compile (see compileRecovered).
// The first few are kept here, under tccLock(), and the library stays loaded
// once one is left: still reachable, they are not taken for leaks, and a
// debugger finds them.
std::atomic<uint64_t> g_faults{0};
std::atomic<uint64_t> g_statesLeft{0};
TCCState *g_leftStates[16];

// Keeps this library loaded for the life of the process: the states left
// behind stay reachable, and nothing maps other code where libtcc's was.
void stayLoaded() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&stayLoaded), &info) == 0 || info.dli_fname == nullptr) return;
    // Not closed again: the reference is the point.
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// compileLocked under the libtcc lock and, on a kernel thread, a recovery
// frame of its own: a fault inside the compiler ends this compile, with the
// lock and libtcc's own state given back, instead of leaving both taken for
// every later compile to wait on. *faultCode: the exception, or 0.
Module *compileRecovered(Builder *b, const std::string &unit, const TextNeeds &needs,
                         std::vector<std::string> &diags, int32_t &cls, uint64_t *faultCode) {
    *faultCode = 0;
    QZThread *const self = kernelThread(b);
    FaultFrame frame;
    frame.code = 0;
    tccLock().lock();
    tcc_set_stack_floor(compileStackFloor());
    void *const token = self != nullptr ? self->qzThreadPushHandler(self, onCompileFault, &frame, nullptr) : nullptr;
    Module *volatile m = nullptr;
    if (sigsetjmp(frame.resume, 0) == 0) {
        m = compileLocked(b, unit, needs, diags, cls);
    } else {
        // libtcc's compile is ended as its error path ends one; a state
        // caught anywhere else (linking, relocating, deleting) may be half
        // changed, so it is left allocated rather than freed: at most one per
        // fault, and no text reaches those steps' recursion.
        TCCState *s = g_lastState;
        if (tcc_abandon_compile(s) == 1) {
            tcc_delete(s);
        } else if (s != nullptr) {
            uint64_t n = g_statesLeft.fetch_add(1, std::memory_order_relaxed);
            if (n < sizeof g_leftStates / sizeof g_leftStates[0]) g_leftStates[n] = s;
            if (n == 0) stayLoaded();
        }
        g_faults.fetch_add(1, std::memory_order_relaxed);
        *faultCode = frame.code != 0 ? frame.code : 1;
        cls = QZG_ERR_INTERNAL;
    }
    g_lastState = nullptr;
    if (token != nullptr) self->qzThreadPopHandler(self, token);
    tccLock().unlock();
    return m;
}

// The builder's own text as listing lines, numbered as diagnostics count them.
void writeSource(QZJnl *jnl, const std::string &text) {
    size_t at = 0;
    for (int line = 1; at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        char number[16];
        std::snprintf(number, sizeof number, "%5d  ", line);
        std::string row = number + text.substr(at, end - at);
        if (!row.empty() && row.back() == '\r') row.pop_back();
        writeLine(jnl, QZ_SEV_PLAIN, row);
        at = end + 1;
    }
}

// One compile; with a listing, the numbered text leads and a closing line ends it.
QZGModule *compileInto(QZGBuilder *bp, QZJnl *jnl, const char *title, bool listing) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr) return nullptr;
    QZJnl *out = jnl != nullptr ? jnl : b->jnl;
    if (listing) {
        try {
            writeSource(out, b->source);
        } catch (const std::exception &) {
        }
    }
    std::vector<std::string> diags;
    int32_t cls = QZG_ERR_INTERNAL;
    Module *m = nullptr;
    try {
        TextNeeds needs = needsOf(b->source);
        if (b->prologue) needs.add(b->prologue->needs);
        const std::string name = unitName(title);
        const std::string &types = stddefText();
        const std::string lineOne = "#line 1 \"" + name + "\"\n";
        std::string unit;
        unit.reserve(types.size() + sizeof kStdintInclude + sizeof kStringDecls + 2 * lineOne.size() + 1 +
                     (b->prologue ? b->prologue->text.size() : 0) + b->source.size());
        unit.append(types);
        if (needs.stdintHeader) unit.append(kStdintInclude);
        unit.append(kStringDecls);
        // Diagnostics count lines of the builder's text and name the unit;
        // past a prologue they count the text that follows it from 1.
        unit.append(lineOne);
        if (b->prologue) {
            unit.append(b->prologue->text);
            if (!b->prologue->text.empty() && b->prologue->text.back() != '\n') unit.push_back('\n');
            unit.append(lineOne);
        }
        unit.append(b->source);
        int deep = b->nestingLimit > 0 ? cgnest::deepestLine(b->source.data(), b->source.size(), b->nestingLimit) : 0;
        uint64_t fault = 0;
        if (deep > 0) {
            diags.push_back(name + ":" + std::to_string(deep) + ": error: nesting deeper than " +
                            std::to_string(b->nestingLimit) +
                            " levels (each open bracket, prefix operator or cast, chained assignment or "
                            "conditional, and statement inside a statement counts one)");
            cls = QZG_ERR_PARSE;
        } else {
            m = compileRecovered(b, unit, needs, diags, cls, &fault);
        }
        if (fault != 0) {
            diags.push_back(name + ": error: the compiler faulted (exception " + std::to_string(fault) +
                            ") and this compile was abandoned");
        }
        if (m != nullptr) {
            // Both lists or neither: a module freed below must not stay on
            // the builder's list, or destroying the builder frees it again.
            std::lock_guard<std::mutex> g(registryLock());
            b->modules.push_back(m);
            try {
                liveObjects().insert(m);
            } catch (...) {
                b->modules.pop_back();
                throw;
            }
        }
    } catch (const std::exception &) {
        if (m != nullptr) freeModule(m);
        m = nullptr;
        cls = QZG_ERR_MEMORY;
    }
    b->errorClass = cls;
    try {
        for (const std::string &d : diags) writeDiagnostic(out, d);
        if (m == nullptr && diags.empty()) {
            writeDiagnostic(out, unitName(title) + (cls == QZG_ERR_MEMORY ? ": error: out of memory while compiling"
                                                                          : ": error: internal compiler error"));
        }
        if (listing) {
            writeLine(out, m != nullptr ? QZ_SEV_PLAIN : QZ_SEV_ERROR,
                      unitName(title) + (m != nullptr ? ": compiled, " + std::to_string(m->head.codeSize) +
                                                            " bytes of code and data"
                                                      : ": not compiled, " + std::to_string(diags.size()) +
                                                            " diagnostic(s)"));
        }
    } catch (const std::exception &) {
    }
    return m ? &m->head : nullptr;
}

QZGModule *compile(QZGBuilder *bp, QZJnl *jnl, const char *title) { return compileInto(bp, jnl, title, false); }

QZGModule *compileListing(QZGBuilder *bp, QZJnl *listing, const char *title) {
    return compileInto(bp, listing, title, listing != nullptr);
}

QZStatus setOption(QZGBuilder *bp, int32_t option, int64_t value) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr) return QZ_E_INVALID;
    switch (option) {
    case QZG_OPT_WARNINGS:
        if (value < 0 || value > 3) return QZ_E_INVALID;
        b->warnings = static_cast<int32_t>(value);
        return QZ_OK;
    case QZG_OPT_KEEP_MODULES:
        if (value != 0 && value != 1) return QZ_E_INVALID;
        b->keepModules = value == 1;
        return QZ_OK;
    case QZG_OPT_NESTING_LIMIT:
        if (value < 0 || value > QZG_NESTING_LIMIT_MAX) return QZ_E_INVALID;
        b->nestingLimit = static_cast<int32_t>(value);
        return QZ_OK;
    default:
        return QZ_E_UNSUPPORTED;
    }
}

int32_t errorClass(QZGBuilder *bp) {
    Builder *b = liveBuilder(bp);
    return b != nullptr ? b->errorClass : QZG_ERR_INTERNAL;
}

const char *getSource(QZGBuilder *bp) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr) return nullptr;
    if (!b->prologue) return b->source.c_str();
    try {
        b->whole.reserve(b->prologue->text.size() + b->source.size());
        b->whole.assign(b->prologue->text).append(b->source);
    } catch (const std::exception &) {
        b->errorClass = QZG_ERR_MEMORY;
        return nullptr;
    }
    return b->whole.c_str();
}

int64_t getSourceLength(QZGBuilder *bp) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr) return -1;
    return static_cast<int64_t>((b->prologue ? b->prologue->text.size() : 0) + b->source.size());
}

// Unregisters the builder and its modules; the caller frees them. With keep,
// the modules that outlive their builder move to the extension's kept list
// instead and stay registered. Under registryLock().
std::vector<Module *> detachBuilder(Builder *b, bool keep) {
    std::vector<Module *> mods;
    mods.swap(b->modules);
    size_t left = 0;
    for (Module *m : mods) {
        if (keep && m->outlivesBuilder) {
            m->owner = nullptr;
            m->keptPrev = nullptr;
            m->keptNext = b->ext->kept;
            if (b->ext->kept != nullptr) b->ext->kept->keptPrev = m;
            b->ext->kept = m;
            continue;
        }
        liveObjects().erase(m);
        mods[left++] = m;
    }
    mods.resize(left);
    liveObjects().erase(b);
    auto &list = b->ext->builders;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == b) {
            list.erase(it);
            break;
        }
    }
    return mods;
}

void freeBuilder(Builder *b, std::vector<Module *> &mods) {
    for (Module *m : mods) freeModule(m);
    delete b;
}

QZStatus builderDestroy(QZGBuilder *bp) {
    Builder *b = reinterpret_cast<Builder *>(bp);
    std::vector<Module *> mods;
    {
        std::lock_guard<std::mutex> g(registryLock());
        if (bp == nullptr || liveObjects().count(bp) == 0) return QZ_E_INVALID;
        mods = detachBuilder(b, true);
    }
    freeBuilder(b, mods);
    return QZ_OK;
}

const QZGBuilderOps kBuilderOps = {addText,        addTextF,    declareExtern, defineStructs,
                                   compile,        errorClass,  getSource,     getSourceLength,
                                   builderDestroy, endPrologue, setOption,     compileListing};

// ---- record --------------------------------------------------------------------

QZGBuilder *create(QZExtCg *e, QZJnl *jnl) {
    if (!isLive(e)) return nullptr;
    Builder *b = new (std::nothrow) Builder();
    if (b == nullptr) {
        if (jnl != nullptr && jnl->MessageToJnl != nullptr)
            journalLine(jnl, QZ_SEV_ERROR, U"%s", U"qzcg: out of memory making a code builder");
        return nullptr;
    }
    b->head.ops = &kBuilderOps;
    b->ext = reinterpret_cast<Extension *>(e);
    b->jnl = jnl;
    try {
        std::lock_guard<std::mutex> g(registryLock());
        liveObjects().insert(b);
        b->ext->builders.push_back(b);
    } catch (const std::exception &) {
        {
            std::lock_guard<std::mutex> g(registryLock());
            liveObjects().erase(b);
        }
        delete b;
        return nullptr;
    }
    return &b->head;
}

int32_t sprintfInto(char *buffer, uint64_t capacity, const char *format, ...) {
    if (format == nullptr || (buffer == nullptr && capacity != 0)) return -1;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, capacity, format, args);
    va_end(args);
    // A cut text is no answer: callers use the count as the text's length.
    if (n < 0 || static_cast<uint64_t>(n) >= capacity) return -1;
    return n;
}

QZStatus destroyRecord(QZExtension *head) {
    Extension *e = reinterpret_cast<Extension *>(head);
    {
        std::lock_guard<std::mutex> g(registryLock());
        if (head == nullptr || liveObjects().erase(head) == 0) return QZ_E_INVALID;
    }
    // One builder at a time, so that the release needs no memory of its own:
    // it must not fail, nor throw out of the record, when memory runs out.
    for (;;) {
        Builder *b = nullptr;
        std::vector<Module *> mods;
        {
            std::lock_guard<std::mutex> g(registryLock());
            if (e->builders.empty()) break;
            b = e->builders.back();
            mods = detachBuilder(b, false);
        }
        freeBuilder(b, mods);
    }
    // Then the modules kept past their builders.
    for (;;) {
        Module *m = nullptr;
        {
            std::lock_guard<std::mutex> g(registryLock());
            m = e->kept;
            if (m == nullptr) break;
            unkeep(m);
            liveObjects().erase(m);
        }
        freeModule(m);
    }
    delete e;
    return QZ_OK;
}

QZStatus version(QZExtension *, uint64_t *major, uint64_t *minor, uint64_t *patch) {
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (patch) *patch = 0;
    return QZ_OK;
}

}  // namespace

// For tests: a diagnostic holding marker (null: none) faults inside the
// compile, as a compiler fault would.
extern "C" __attribute__((visibility("default"))) void qzcgTestFaultOn(const char *marker) {
    g_faultMarker.store(marker, std::memory_order_release);
}

// For tests: faults recovered inside the compiler, and compiler states left
// allocated by them.
extern "C" __attribute__((visibility("default"))) void qzcgFaultCounts(uint64_t *faults, uint64_t *statesLeft) {
    if (faults) *faults = g_faults.load(std::memory_order_relaxed);
    if (statesLeft) *statesLeft = g_statesLeft.load(std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) QZExtension *qzcg(QZHandle *h, QZJnl *) {
    Extension *e = new (std::nothrow) Extension();
    if (e == nullptr) return nullptr;
    QZExtension *head = &e->rec.head;
    head->magic = QZ_MAGIC_NEVO;
    head->name = "qzcg";
    head->GetReqVersion = version;
    head->GetVersion = version;
    head->handle = h;
    head->Destroy = destroyRecord;
    e->rec.qzgCreate = create;
    e->rec.qzgSprintf = sprintfInto;
    try {
        std::lock_guard<std::mutex> g(registryLock());
        liveObjects().insert(e);
    } catch (const std::exception &) {
        delete e;
        return nullptr;
    }
    return head;
}
