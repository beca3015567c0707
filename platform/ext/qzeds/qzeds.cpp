// The VX4 compiler extension: instances parse, check and emit a program (with
// the repository packages it uses), compile the C in memory through qzcg, and
// leave the method set, the package name and an open client-code builder.
// Each instance has its own pool, so destroying it frees everything it made.
#include "qzeds_internal.h"

#include <checker.h>
#include <emit.h>
#include <parser.h>

#include <qzext_eaa.h>
#include <sf_export.h>
#include <sf_repository.h>
#include <sf_status.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace edsc {

// One parsed and checked unit, kept while the compile runs: the interfaces of
// the packages and the emitted methods point into it.
struct Loaded {
    vx4::ParseResult parse;
    vx4::CheckResult check;
    std::string name;
};

struct State {
    std::deque<Loaded> units;           // repository packages in dependency order, the main unit last
    std::set<std::string> loading;      // packages being loaded (a cycle stops here)
    std::deque<std::u32string> texts;   // QZChar names the method set points at (addresses stable)
    std::vector<std::string> nativeNames;      // class, kind, class, kind ...
    std::vector<const char *> nativeClasses;   // pointers into nativeNames
    int reported = 0;
};

namespace {

Instance *self(QZEdsCompiler *p) { return reinterpret_cast<Instance *>(p); }

Instance *instanceOf(qzext::Link *l) {
    return reinterpret_cast<Instance *>(reinterpret_cast<char *>(l) - offsetof(Instance, link));
}

std::u32string fromUtf8(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0 && i + 3 < s.size() + 0) cp = c & 0x07, n = 4;
        else if (c >= 0xE0) cp = c & 0x0F, n = 3;
        else if (c >= 0xC0) cp = c & 0x1F, n = 2;
        if (i + n > s.size()) n = 1, cp = 0xFFFD;
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

void callHandler(QZEdsCompiler *c, int32_t code, ...) {
    va_list args;
    va_start(args, code);
    c->msgHandler(c->msgHandlerData, U"42000", code, 0, 0, args);
    va_end(args);
}

void toJournal(QZJnl *jnl, uint32_t severity, const QZChar *format, ...) {
    va_list args;
    va_start(args, format);
    jnl->MessageToJnl(jnl, severity, format, -1, args);
    va_end(args);
}

// One compile message to the host's handler and the journal.
void report(QZEdsCompiler *c, QZJnl *jnl, int line, int col, const std::string &text, bool warning = false) {
    std::u32string t = fromUtf8(text);
    const int64_t l = line, k = col;
    if (!warning && c->msgHandler) callHandler(c, static_cast<int32_t>(SF_E_VX4_COMPILE_MSG), l, k, t.c_str());
    if (jnl && jnl->MessageToJnl)
        toJournal(jnl, warning ? QZ_SEV_WARNING : QZ_SEV_ERROR, U"line %d, column %d: %s", l, k, t.c_str());
    if (!warning && self(c)->state) ++self(c)->state->reported;
}

// In the order of the source, whatever order the stages found them in.
void reportAll(QZEdsCompiler *c, QZJnl *jnl, const std::vector<vx4::Diagnostic> &d, const std::string &prefix) {
    std::vector<const vx4::Diagnostic *> sorted;
    for (const auto &x : d) sorted.push_back(&x);
    std::stable_sort(sorted.begin(), sorted.end(), [](const vx4::Diagnostic *a, const vx4::Diagnostic *b) {
        return a->line != b->line ? a->line < b->line : a->col < b->col;
    });
    for (const vx4::Diagnostic *x : sorted) report(c, jnl, x->line, x->col, prefix + x->message);
}

std::string lower(std::string s) {
    for (auto &ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return s;
}

// The source saved in the repository under "qzkiv.<name>", or empty.
bool repositorySource(QZEdsCompiler *c, const std::string &name, std::u32string &out) {
    auto *repo = static_cast<SFProgramCache *>(c->programRepository);
    if (!repo || repo->magic != SF_PROGRAM_CACHE_MAGIC || !repo->hash) return false;
    std::u32string key = U"qzkiv.";
    for (char ch : name) key.push_back(static_cast<unsigned char>(ch));
    void *slot = nullptr;
    if (repo->hash->qzeaaFind(repo->hash, key.data(), key.size() * sizeof(QZChar), &slot) != QZ_OK || !slot)
        return false;
    auto *entry = *static_cast<SFProgramCacheEntry **>(slot);
    if (!entry || !(entry->flags & SF_PROGRAM_ENTRY_VALID) || !entry->source) return false;
    const QZString *s = entry->source;
    out.assign(s->text, s->length);
    return true;
}

// The names of the packages saved in the repository, for the hint on an
// unknown package name.
std::vector<std::string> repositoryNames(QZEdsCompiler *c) {
    std::vector<std::string> out;
    auto *repo = static_cast<SFProgramCache *>(c->programRepository);
    if (!repo || repo->magic != SF_PROGRAM_CACHE_MAGIC || !repo->hash || !repo->qzeaaExt ||
        !repo->qzeaaExt->qzeaiCreate)
        return out;
    QZEaaIter *it = repo->qzeaaExt->qzeaiCreate(repo->qzeaaExt, repo->hash, nullptr, U"VX4 package names");
    if (!it) return out;
    const std::u32string prefix = U"qzkiv.";
    const void *key = nullptr;
    uint64_t length = 0;
    while (it->qzeaiNext(it, &key, &length, nullptr) == QZ_OK) {
        std::u32string k(static_cast<const QZChar *>(key), size_t(length / sizeof(QZChar)));
        if (k.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name;
        for (size_t i = prefix.size(); i < k.size(); ++i) name += k[i] < 0x80 ? char(k[i]) : '?';
        out.push_back(std::move(name));
    }
    it->qzeaiDestroy(it);
    return out;
}

vx4::ListPackages lister(Instance *c) {
    return [c]() { return repositoryNames(&c->pub); };
}

// Loads package `name` from the repository: parsed, checked (with its own
// packages loaded first) and kept; its interface, or null.
vx4::PackagePtr loadPackage(Instance *c, QZJnl *jnl, const std::string &name);

vx4::FindPackage finder(Instance *c, QZJnl *jnl) {
    return [c, jnl](const std::string &name) -> vx4::PackagePtr { return loadPackage(c, jnl, name); };
}

vx4::PackagePtr loadPackage(Instance *c, QZJnl *jnl, const std::string &name) {
    State &s = *c->state;
    for (const auto &u : s.units)
        if (u.name == name && u.check.kind == vx4::UnitKind::Package) return u.check.self;
    if (s.loading.count(name)) return nullptr;
    std::u32string source;
    if (!repositorySource(&c->pub, name, source)) return nullptr;
    s.loading.insert(name);
    Loaded l;
    l.name = name;
    l.parse = vx4::parseModule(source);
    const std::string prefix = "package " + name + " (repository): ";
    if (!l.parse.ok()) {
        reportAll(&c->pub, jnl, l.parse.diagnostics, prefix);
        s.loading.erase(name);
        return nullptr;
    }
    l.check = vx4::check(l.parse.module, finder(c, jnl), lister(c));
    s.loading.erase(name);
    if (!l.check.ok()) {
        reportAll(&c->pub, jnl, l.check.diagnostics, prefix);
        return nullptr;
    }
    if (l.check.kind != vx4::UnitKind::Package || l.check.packageName != name) return nullptr;
    s.units.push_back(std::move(l));
    return s.units.back().check.self;
}

const QZChar *keep(State &s, const std::string &utf8, int64_t *length) {
    s.texts.push_back(fromUtf8(utf8));
    *length = int64_t(s.texts.back().size());
    return s.texts.back().c_str();
}

// A name as written: one that is not a plain name was quoted and keeps its
// quotes (a quoted plain name is that plain name).
std::string asWritten(const vx4::Declarator &d) {
    bool plain = !d.spelling.empty() && !(d.spelling[0] >= '0' && d.spelling[0] <= '9');
    for (char ch : d.spelling)
        plain = plain && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_');
    if (plain) return d.spelling;
    std::string q = "\"";
    for (char ch : d.spelling) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

int64_t sqlType(const vx4::Type &t) {
    using vx4::TK;
    switch (t.kind) {
    case TK::TinyInt: return -6;
    case TK::SmallInt: return 5;
    case TK::Int: return 4;
    case TK::BigInt: return -5;
    case TK::Real: return 7;
    case TK::Double: return 8;
    case TK::Decimal: return 3;
    case TK::Char: return 1;
    case TK::VarChar: return 12;
    case TK::NChar: return -8;
    case TK::NVarChar: return -9;
    case TK::Binary: return -2;
    case TK::VarBinary: return -3;
    case TK::Date: return 91;
    case TK::Time: return 92;
    case TK::Timestamp: return 93;
    case TK::Package: return 2000;
    default: return 0;
    }
}

uint32_t ceiOf(const vx4::Type &t) { return vx4::isNational(t.kind) ? 27u : 0u; }

// The method set in the instance's pool.
QZStatus buildMethodSet(Instance *c, const vx4::EmitOutput &o) {
    State &s = *c->state;
    QZPool *pool = c->pub.pool;
    const int32_t n = int32_t(o.methods.size());
    auto *set = static_cast<QZEdsMethodSet *>(
        pool->qzmAlloc(pool, sizeof(QZEdsMethodSet) + sizeof(QZEdsMethodDesc) * size_t(n), QZ_ALLOC_ZERO));
    if (!set) return QZ_E_NOMEM;
    set->count = n;
    set->initIndex = n - 2;
    set->termIndex = n - 1;
    for (int32_t k = 0; k < n; ++k) {
        const vx4::EmittedMethod &em = o.methods[size_t(k)];
        QZEdsMethodDesc &d = set->methods[k];
        d.name.text = keep(s, em.name, &d.name.length);
        d.nativeName.text = keep(s, em.nativeName, &d.nativeName.length);
        if (!em.sig) continue;
        const vx4::MethodSig &m = *em.sig;
        d.line = uint32_t(m.line);
        if (m.isPrivate) d.flags |= QZEDS_METHOD_PRIVATE;
        if (m.isCtor) d.flags |= QZEDS_METHOD_CONSTRUCTOR;
        if (m.isInit) d.flags |= QZEDS_METHOD_INIT;
        if (m.isTerm) d.flags |= QZEDS_METHOD_TERM;
        if (em.entry) d.flags |= QZEDS_METHOD_ENTRY;
        if (m.hasReturns) {
            d.resultType = sqlType(m.returns);
            d.resultLength = vx4::isCharacter(m.returns.kind) ? m.returns.length : 0;
            d.resultCei = ceiOf(m.returns);
        }
        d.numParams = int32_t(m.params.size());
        if (d.numParams == 0) continue;
        d.params = static_cast<QZEdsParam *>(pool->qzmAlloc(pool, sizeof(QZEdsParam) * m.params.size(), QZ_ALLOC_ZERO));
        if (!d.params) return QZ_E_NOMEM;
        for (size_t i = 0; i < m.params.size(); ++i) {
            const vx4::ParamSig &p = m.params[i];
            QZEdsParam &q = d.params[i];
            q.type = sqlType(p.type);
            q.flags = p.inOut ? QZEDS_PARAM_INOUT : 0;
            q.dimension = p.array == vx4::ArrayKind::Star ? QZEDS_DIM_ANY
                          : p.array == vx4::ArrayKind::Fixed ? uint32_t(p.dim) : 0;
            q.length = vx4::isCharacter(p.type.kind) || vx4::isBinary(p.type.kind) ? p.type.length
                       : p.type.kind == vx4::TK::Decimal                          ? p.type.precision
                                                                                  : 0;
            q.cei = ceiOf(p.type);
            q.scale = p.type.kind == vx4::TK::Decimal ? p.type.scale : 0;
            std::string spelled = p.name;
            if (m.decl && i < m.decl->params.size()) spelled = asWritten(m.decl->params[i].var);
            q.name.text = keep(s, spelled, &q.name.length);
        }
    }
    c->pub.methodSet = set;
    return QZ_OK;
}

void freeMethodSet(Instance *c) {
    auto *set = static_cast<QZEdsMethodSet *>(c->pub.methodSet);
    if (!set) return;
    QZPool *pool = c->pub.pool;
    for (int32_t k = 0; k < set->count; ++k) qzext::release(pool, set->methods[k].params);
    pool->qzmRelease(pool, set);
    c->pub.methodSet = nullptr;
}

// Whether the text names `name(` more than once (more than its prototype).
bool calls(const std::string &text, const std::string &name) {
    int n = 0;
    const std::string key = name + "(";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
        if (++n > 1) return true;
    }
    return false;
}

// The program's builder once its module is compiled: the module stays, the
// text and the externs the builder held go.
void dropBuilder(Instance *c) {
    if (c->builder) c->builder->ops->qzgDestroy(c->builder);
    c->builder = nullptr;
}

// Compiles the C text; the module, or NULL with every compiler line reported.
QZStatus compileC(Instance *c, QZJnl *jnl, const vx4::EmitOutput &o) {
    QZHandle *h = c->pub.ext->head.handle;
    if (!c->cg) c->cg = reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", 4, jnl));
    if (!c->strings) c->strings = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, jnl));
    if (!c->cg || !c->strings) {
        report(&c->pub, jnl, 0, 0, "the code generator or the string extension could not be loaded");
        return QZ_E_UNSUPPORTED;
    }
    QZGBuilder *b = c->cg->qzgCreate(c->cg, jnl);
    if (!b) return QZ_E_NOMEM;
    c->builder = b;
    // The module outlives its builder, whose copy of the C text is dropped
    // as soon as the code is in place (see dropBuilder).
    QZStatus st = b->ops->qzgSetOption(b, QZG_OPT_KEEP_MODULES, 1);
    if (st == QZ_OK) st = b->ops->qzgAddText(b, 1, o.text.c_str(), int64_t(o.text.size()));
    for (const auto &name : o.externs) {
        if (st != QZ_OK) break;
        void *address = resolve(&c->pub, name.c_str());
        if (!address) {
            // Declared but never called: nothing to bind.
            if (!calls(o.text, name)) continue;
            report(&c->pub, jnl, 0, 0, "the run-time routine " + name + " cannot be found");
            return QZ_E_NOT_FOUND;
        }
        st = b->ops->qzgDeclareExtern(b, name.c_str(), address);
    }
    if (st != QZ_OK) return st;
    c->module = b->ops->qzgCompile(b, jnl, "vx4");
    if (!c->module) {
        report(&c->pub, jnl, 0, 0, "the generated C did not compile (an internal error of the VX4 compiler)");
        return b->ops->qzgErrorClass(b) == QZG_ERR_MEMORY ? QZ_E_NOMEM : QZ_E_INVALID;
    }
    dropBuilder(c);
    auto *size = static_cast<const uint64_t *>(c->module->ops->qzgFindSymbol(c->module, o.instanceSizeName.c_str()));
    c->instanceSize = size ? *size : 0;
    // The client builder: the entry wrappers' prototypes, bound to this
    // module's code. The client code calls nothing else, so it needs neither
    // the prelude nor the run-time names.
    QZGBuilder *client = c->cg->qzgCreate(c->cg, jnl);
    if (!client) return QZ_E_NOMEM;
    c->pub.codeBuilder = client;
    st = client->ops->qzgAddText(client, 1, o.entryDecls.c_str(), int64_t(o.entryDecls.size()));
    for (const auto &m : o.methods) {
        if (st != QZ_OK) break;
        void *fn = c->module->ops->qzgFindSymbol(c->module, m.nativeName.c_str());
        if (!fn) {
            report(&c->pub, jnl, 0, 0, "the generated function " + m.nativeName + " is missing");
            return QZ_E_NOT_FOUND;
        }
        if (m.entry) st = client->ops->qzgDeclareExtern(client, m.nativeName.c_str(), fn);
    }
    return st;
}

QZStatus compileProgram(Instance *c, QZString *source, QZJnl *jnl) {
    clearResults(c);
    c->state = new (std::nothrow) State;
    if (!c->state) return QZ_E_NOMEM;
    State &s = *c->state;
    Loaded main;
    main.parse = vx4::parseModule(source->text, source->length);
    if (!main.parse.ok()) {
        reportAll(&c->pub, jnl, main.parse.diagnostics, "");
        return SF_E_VX4_COMPILE_MSG;
    }
    const vx4::Unit *u = main.parse.module.unit.get();
    if (u) main.name = u->name;
    // The module's own package name is claimed before any repository load, so a
    // repository copy of an older version of it is never loaded into the same unit.
    if (u && u->kind == vx4::UnitKind::Package) s.loading.insert(u->name);
    main.check = vx4::check(main.parse.module, finder(c, jnl), lister(c));
    reportAll(&c->pub, jnl, main.check.diagnostics, "");
    for (const auto &w : main.check.warnings) report(&c->pub, jnl, w.line, w.col, w.message, true);
    if (main.check.thread) c->pub.programFlags |= QZEDS_PROGRAM_THREAD;
    c->ansimode = main.check.ansimode;
    if (s.reported > 0) return SF_E_VX4_COMPILE_MSG;
    if (main.check.thread) {
        report(&c->pub, jnl, u ? u->line : 0, u ? u->col : 0, "a THREAD program cannot be published");
        return SF_E_VX4_COMPILE_MSG;
    }
    s.units.push_back(std::move(main));
    std::vector<vx4::EmitUnit> units;
    for (const auto &l : s.units) units.push_back({&l.parse.module, &l.check});
    vx4::EmitOptions opt;
    if (c->pub.parms.flags[3] & QZEDS_F3_CANCEL) {
        opt.cancelFlag = c->pub.parms.cancelFlag;
        opt.attention = c->pub.parms.attention;
    }
    opt.cancelStatus = SF_E_VX4_CANCELLED;
    vx4::EmitOutput o = vx4::emitProgram(units, opt);
    if (!o.errors.empty()) {
        reportAll(&c->pub, jnl, o.errors, "");
        return SF_E_VX4_COMPILE_MSG;
    }
    for (const auto &n : o.natives) {
        s.nativeNames.push_back(n.className);
        s.nativeNames.push_back(n.kind);
    }
    for (const auto &n : s.nativeNames) s.nativeClasses.push_back(n.c_str());
    c->nativeClasses = s.nativeClasses.data();
    c->nativeCount = int32_t(o.natives.size());
    QZStatus st = buildMethodSet(c, o);
    if (st != QZ_OK) return st;
    const vx4::CheckResult &r = s.units.back().check;
    const bool package = r.kind == vx4::UnitKind::Package;
    const std::u32string packageName = package ? fromUtf8(lower(r.packageName)) : std::u32string();
    // The trees of the units are done with: what the method set names lives
    // in the kept texts. Freed now, their memory serves the next compile
    // instead of staying with this instance for its whole life; and freed
    // before the C compile, which would push them out of the caches the
    // emitter's walk left them in.
    s.units.clear();
    s.loading.clear();
    st = compileC(c, jnl, o);
    if (st != QZ_OK) return st;
    if (package) {
        c->pub.packageName = c->strings->qzstringCreate(c->strings, c->pub.pool, packageName.c_str(),
                                                        int64_t(packageName.size()), 0);
        if (!c->pub.packageName) return QZ_E_NOMEM;
    }
    return QZ_OK;
}

QZStatus destroyOp(QZEdsCompiler *p) {
    if (!p || !p->ops) return QZ_E_INVALID;
    Instance *c = self(p);
    Ext *ext = reinterpret_cast<Ext *>(p->ext);
    {
        qzext::Guard g(&ext->mutex);
        qzext::listRemove(&c->link);
    }
    clearResults(c);
    if (c->cg) c->cg->head.Release(&c->cg->head);
    if (c->strings) c->strings->head.Release(&c->strings->head);
    c->pub.ops = nullptr;
    QZPool *pool = c->pub.pool; // the instance lives in it
    pool->qzmPoolDestroy(pool);
    return QZ_OK;
}

QZStatus compileOp(QZEdsCompiler *p, QZString *source, QZJnl *jnl) {
    if (!p || !p->ops || !source) return QZ_E_INVALID;
    if (!jnl) jnl = p->jnl;
    Instance *c = self(p);
    if (c->liveContexts > 0) return QZ_E_INVALID; // running code would lose its module
    try {
        QZStatus st = compileProgram(c, source, jnl);
        if (st != QZ_OK) {
            uint32_t flags = c->pub.programFlags;
            clearResults(c);
            c->pub.programFlags = flags;
        }
        return st;
    } catch (...) {
        clearResults(c);
        return QZ_E_NOMEM;
    }
}

void *nativeModuleOp(QZEdsCompiler *p) { return p && p->ops ? self(p)->module : nullptr; }

QZStatus newExecContextOp(QZEdsCompiler *p, void **out, QZJnl *jnl, uint64_t) {
    if (out) *out = nullptr;
    if (!p || !p->ops || !out) return QZ_E_INVALID;
    return newExecContext(self(p), out, jnl ? jnl : p->jnl);
}

QZStatus freeExecContextOp(QZEdsCompiler *p, void **execContext) {
    if (!p || !p->ops || !execContext) return QZ_E_INVALID;
    if (!*execContext) return QZ_OK;
    return freeExecContext(self(p), execContext);
}

const QZEdsCompilerOps kOps = {destroyOp, compileOp, nativeModuleOp, newExecContextOp, freeExecContextOp};

QZEdsCompiler *createOp(QZExtEds *e, const QZEdsParms *parms, QZJnl *jnl, uint64_t) {
    Ext *ext = reinterpret_cast<Ext *>(e);
    if (!ext) return nullptr;
    QZPool *pool = qzext::makePool(ext->pub.head.handle, jnl, U"qzeds Compiler Pool");
    if (!pool) return nullptr;
    auto *c = qzext::allocZero<Instance>(pool);
    if (!c) {
        pool->qzmPoolDestroy(pool);
        return nullptr;
    }
    c->pub.ops = &kOps;
    c->pub.ext = e;
    c->pub.pool = pool;
    c->pub.jnl = jnl;
    if (parms) c->pub.parms = *parms;
    // The caller's text need not outlive the call.
    if (parms && parms->sourceName) {
        size_t n = std::strlen(parms->sourceName);
        auto *copy = static_cast<char *>(pool->qzmAlloc(pool, n + 1, 0));
        if (copy) std::memcpy(copy, parms->sourceName, n + 1);
        c->pub.parms.sourceName = copy;
    }
    qzext::Guard g(&ext->mutex);
    qzext::listAdd(&ext->instances, &c->link);
    return &c->pub;
}

QZStatus destroyRecord(QZExtension *head) {
    Ext *ext = reinterpret_cast<Ext *>(head);
    if (!ext) return QZ_E_INVALID;
    for (;;) {
        Instance *c = nullptr;
        {
            qzext::Guard g(&ext->mutex);
            if (!qzext::listEmpty(&ext->instances)) c = instanceOf(ext->instances.next);
        }
        if (!c) break;
        destroyOp(&c->pub);
    }
    dropNames(ext);
    ext->mutex.destroy();
    qzext::endRecord(ext);
    return QZ_OK;
}

} // namespace

void clearResults(Instance *c) {
    freeMethodSet(c);
    if (c->pub.codeBuilder) {
        auto *b = static_cast<QZGBuilder *>(c->pub.codeBuilder);
        b->ops->qzgDestroy(b);
        c->pub.codeBuilder = nullptr;
    }
    if (c->module) c->module->ops->qzgModuleDestroy(c->module);
    c->module = nullptr;
    dropBuilder(c);
    c->instanceSize = 0;
    c->nativeClasses = nullptr;
    c->nativeCount = 0;
    if (c->pub.packageName) c->pub.packageName->ops->qzstringDestroy(c->pub.packageName);
    c->pub.packageName = nullptr;
    c->pub.programFlags = 0;
    delete c->state;
    c->state = nullptr;
}

} // namespace edsc

QZEXT_ENTRY QZExtension *qzeds(QZHandle *h, QZJnl *jnl) {
    using edsc::Ext;
    Ext *ext = qzext::newRecord<Ext>(h, jnl, U"qzeds Pool", "qzeds", edsc::destroyRecord);
    if (!ext) return nullptr;
    ext->pub.qzedsCreate = edsc::createOp;
    ext->mutex.init();
    qzext::listInit(&ext->instances);
    return &ext->pub.head;
}
