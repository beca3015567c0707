// C code generation and in-memory compilation on libtcc.
//
// A builder collects C text, struct declarations and externs bound to
// addresses; each compile runs in a fresh TCCState whose code is relocated into
// pages of our own. The state stays alive with its module, since symbols are
// looked up in it. libtcc keeps compiler state in globals, so every call into
// it holds one process-wide mutex; diagnostics are gathered under that mutex
// and written to the journal after it is released.
//
// Builders and modules are registered process-wide so that an operation on a
// pointer that is not (or no longer) a live object answers a status instead of
// touching freed memory.
#include <qzext_cg.h>

#include <libtcc.h>
#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#ifndef QZCG_TCC_DIR
#error "QZCG_TCC_DIR must name the directory of libtcc1.a and tcc's include directory"
#endif

namespace {

struct Builder;
struct Extension;

struct Module {
    QZGModule head;  // first: handed out as QZGModule*
    Builder *owner = nullptr;
    TCCState *state = nullptr;
    void *code = nullptr;  // our mapping that the state was relocated into
    size_t mapped = 0;
};

struct Builder {
    QZGBuilder head;  // first: handed out as QZGBuilder*
    Extension *ext = nullptr;
    QZJnl *jnl = nullptr;
    std::string source;
    std::map<std::string, void *> externs;
    std::set<std::string> structs;  // names already declared, declared once
    std::vector<Module *> modules;  // compiled and still alive
    int32_t errorClass = QZG_ERR_NONE;
};

struct Extension {
    QZExtCg rec;  // first: handed out as QZExtension* / QZExtCg*
    std::vector<Builder *> builders;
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

// Declarations every unit sees before its own text; not part of the source
// handed back. Types and string routines that generated prologues rely on.
const char kPreamble[] =
    "#include <stddef.h>\n"
    "#include <stdint.h>\n"
    "void *memset(void *, int, size_t);\n"
    "void *memcpy(void *, const void *, size_t);\n"
    "int memcmp(const void *, const void *, size_t);\n";

// ---- journal -------------------------------------------------------------------

QZStatus journalLine(QZJnl *jnl, uint32_t severity, const QZChar *format, ...) {
    va_list args;
    va_start(args, format);
    QZStatus st = jnl->MessageToJnl(jnl, severity, format, -1, args);
    va_end(args);
    return st;
}

// One diagnostic as one journal line; bytes that are not UTF-8 pass as Latin-1.
void writeDiagnostic(QZJnl *jnl, const std::string &text) {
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
    bool warning = text.find("warning: ") != std::string::npos && text.find("error: ") == std::string::npos;
    journalLine(jnl, warning ? QZ_SEV_WARNING : QZ_SEV_ERROR, U"%s", line.c_str());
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

// Holds the registry across the lookup so that a module destroyed on another
// thread meanwhile is not read. Lock order: registry, then libtcc; nothing
// takes them the other way round.
void *findSymbol(QZGModule *mp, const char *name) {
    if (mp == nullptr || name == nullptr || *name == 0) return nullptr;
    std::lock_guard<std::mutex> live(registryLock());
    if (liveObjects().count(mp) == 0) return nullptr;
    Module *m = reinterpret_cast<Module *>(mp);
    std::lock_guard<std::mutex> g(tccLock());
    return tcc_get_symbol(m->state, name);
}

QZStatus moduleDestroy(QZGModule *mp) {
    Module *m = reinterpret_cast<Module *>(mp);
    {
        std::lock_guard<std::mutex> g(registryLock());
        if (mp == nullptr || liveObjects().erase(mp) == 0) return QZ_E_INVALID;
        auto &list = m->owner->modules;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == m) {
                list.erase(it);
                break;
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

QZStatus addTextF(QZGBuilder *bp, uint32_t flags, const char *format, ...) {
    if (format == nullptr) return QZ_E_INVALID;
    if (liveBuilder(bp) == nullptr) return QZ_E_INVALID;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    QZStatus st;
    if (n < 0) {
        st = QZ_E_INVALID;
    } else if (static_cast<size_t>(n) < sizeof small) {
        st = addText(bp, flags, small, n);
    } else {
        std::string big;
        try {
            big.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(&big[0], big.size(), format, again);
            st = addText(bp, flags, big.data(), n);
        } catch (const std::exception &) {
            reinterpret_cast<Builder *>(bp)->errorClass = QZG_ERR_MEMORY;
            st = QZ_E_NOMEM;
        }
    }
    va_end(again);
    return st;
}

QZStatus declareExtern(QZGBuilder *bp, const char *name, void *address) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr || !isIdentifier(name) || address == nullptr) return QZ_E_INVALID;
    try {
        b->externs[name] = address;  // a later binding of the same name wins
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
            if (b->structs.count(defs[i].name) || names.count(defs[i].name)) continue;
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

void collectDiagnostic(void *opaque, const char *msg) {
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

// Compiles and relocates under the libtcc lock. Fills class and diagnostics;
// a module only on success.
Module *compileLocked(Builder *b, const std::string &unit, std::vector<std::string> &diags, int32_t &cls) {
    std::lock_guard<std::mutex> g(tccLock());
    TCCState *s = tcc_new();
    if (s == nullptr) {
        cls = QZG_ERR_MEMORY;
        return nullptr;
    }
    tcc_set_error_func(s, &diags, collectDiagnostic);
    tcc_set_lib_path(s, QZCG_TCC_DIR);
    // C11, so that the C library's headers leave _Static_assert to the compiler.
    tcc_set_options(s, "-std=c11");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    for (const auto &e : b->externs) tcc_add_symbol(s, e.first.c_str(), e.second);
    if (tcc_compile_string(s, unit.c_str()) != 0) {
        tcc_delete(s);
        cls = QZG_ERR_PARSE;
        return nullptr;
    }
    int size = tcc_relocate(s, nullptr);
    if (size < 0) {  // unresolved names and the like: the text does not link
        tcc_delete(s);
        cls = QZG_ERR_PARSE;
        return nullptr;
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
    m->state = s;
    m->code = code;
    m->mapped = mapped;
    cls = QZG_ERR_NONE;
    return m;
}

QZGModule *compile(QZGBuilder *bp, QZJnl *jnl, const char *title) {
    Builder *b = liveBuilder(bp);
    if (b == nullptr) return nullptr;
    QZJnl *out = jnl != nullptr ? jnl : b->jnl;
    std::vector<std::string> diags;
    int32_t cls = QZG_ERR_INTERNAL;
    Module *m = nullptr;
    try {
        std::string unit;
        unit.reserve(sizeof kPreamble + 64 + b->source.size());
        // Diagnostics count lines of the builder's text and name the unit.
        unit.append(kPreamble).append("#line 1 \"").append(unitName(title)).append("\"\n").append(b->source);
        m = compileLocked(b, unit, diags, cls);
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
    } catch (const std::exception &) {
    }
    return m ? &m->head : nullptr;
}

int32_t errorClass(QZGBuilder *bp) {
    Builder *b = liveBuilder(bp);
    return b != nullptr ? b->errorClass : QZG_ERR_INTERNAL;
}

const char *getSource(QZGBuilder *bp) {
    Builder *b = liveBuilder(bp);
    return b != nullptr ? b->source.c_str() : nullptr;
}

int64_t getSourceLength(QZGBuilder *bp) {
    Builder *b = liveBuilder(bp);
    return b != nullptr ? static_cast<int64_t>(b->source.size()) : -1;
}

// Unregisters the builder and its modules; the caller frees them.
std::vector<Module *> detachBuilder(Builder *b) {
    std::vector<Module *> mods;
    mods.swap(b->modules);
    for (Module *m : mods) liveObjects().erase(m);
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
        mods = detachBuilder(b);
    }
    freeBuilder(b, mods);
    return QZ_OK;
}

const QZGBuilderOps kBuilderOps = {addText,       addTextF,  declareExtern,   defineStructs, compile,
                                   errorClass,    getSource, getSourceLength, builderDestroy};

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
            mods = detachBuilder(b);
        }
        freeBuilder(b, mods);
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
