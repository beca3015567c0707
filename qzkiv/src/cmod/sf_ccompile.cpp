// C modules: compiling a module's source in memory into a new revision, the
// client wrappers that map an argument table onto each public function (one
// unit with the module, compiled once), entry-point lookup, the generated
// source of a revision, the journal lines that become compilation messages,
// and the release of a C revision.
#include "cmod/sf_cmodule_int.h"
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "args/sfsym_internal.h"

#include <qzext_cg.h>
#include <qzks_dates.h>
#include <qzks_jnl.h>
#include <qzks_prim.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

static_assert(sizeof(SF_STRUCT_DEF) == sizeof(QZGStructDef) && sizeof(SF_FIELD_DEF) == sizeof(QZGFieldDef) &&
                  offsetof(SF_STRUCT_DEF, fields) == offsetof(QZGStructDef, fields) &&
                  offsetof(SF_FIELD_DEF, declarator) == offsetof(QZGFieldDef, declarator),
              "the service's definition rows are the code builder's");

namespace {

const char kSfSource[] = "qzsf";

// Function names are limited so that "SFCall_<name>" stays below 79 characters.
constexpr size_t kWrapperLimit = 79;
constexpr size_t kMissingNameChars = 234;
// A module's text nesting deeper than this many levels is refused before the
// compiler sees it, naming the line: the compiler parses recursively, and
// this many of its costliest levels stay well inside a worker's stack.
constexpr int64_t kNestingLimit = 4096;

inline QZExtCg *factoryOf(SF_GCB *g) { return reinterpret_cast<QZExtCg *>(g->cgFactory); }
inline const QZGBuilderOps *ops(QZGBuilder *b) { return b->ops; }

// Appends to a builder, remembering the first failure.
struct Emitter {
    QZGBuilder *b;
    QZStatus status;

    void text(const char *t) {
        QZStatus st = ops(b)->qzgAddText(b, 1, t, -1);
        if (st != QZ_OK && status == QZ_OK) status = st;
    }
    template <typename... A> void textF(const char *format, A... args) {
        QZStatus st = ops(b)->qzgAddTextF(b, 1, format, args...);
        if (st != QZ_OK && status == QZ_OK) status = st;
    }
    void bind(const char *name, void *address) {
        if (!address) return;
        QZStatus st = ops(b)->qzgDeclareExtern(b, name, address);
        if (st != QZ_OK && status == QZ_OK) status = st;
    }
    void structs(const void *defs) {
        QZStatus st = ops(b)->qzgDefineStructs(b, static_cast<const QZGStructDef *>(defs), -1);
        if (st != QZ_OK && status == QZ_OK) status = st;
    }
    // A line of declarations: ends with a newline so that whatever follows
    // (a directive of the module, say) starts a line of its own.
    void line(const char *t) {
        text(t);
        size_t n = std::strlen(t);
        if (n == 0 || t[n - 1] != '\n') text("\n");
    }
};

// ---- what guest code may not call ----------------------------------------------

// Guest code that would end the process, leave or duplicate it, change how
// it handles or blocks signals, or send one, calls these instead: each ends
// the guarded call that runs the guest with SF_E_GUEST_ENDED, logged with
// the function's name. Guest code only ever runs under a guarded call; were
// none found, the functions that return would answer a failure, and those
// that never return would stop the calling thread rather than the process.
// Names that a module might well define for itself (err, sigset) are left
// out: a binding makes a global definition of the same name fail to link.
[[noreturn]] void stopHere(const QZChar *what) {
    sf::endGuardedCall(what);
    for (;;) pause();
}
int refused(const QZChar *what) {
    sf::endGuardedCall(what);
    errno = EPERM;
    return -1;
}
void *refusedHandler(const QZChar *what) {
    sf::endGuardedCall(what);
    errno = EPERM;
    return reinterpret_cast<void *>(SIG_ERR);
}

void guestAbort() { stopHere(U"abort"); }
void guestExit(int) { stopHere(U"exit"); }
void guestExitNow(int) { stopHere(U"_exit"); }
void guestExitC(int) { stopHere(U"_Exit"); }
void guestQuickExit(int) { stopHere(U"quick_exit"); }
void guestThreadExit(void *) { stopHere(U"pthread_exit"); }
void guestAssertFail(const char *, const char *, unsigned, const char *) { stopHere(U"__assert_fail"); }
int guestAtexit(void (*)(void)) { return refused(U"atexit"); }
int guestAtQuickExit(void (*)(void)) { return refused(U"at_quick_exit"); }
int guestOnExit(void (*)(int, void *), void *) { return refused(U"on_exit"); }
int guestFork() { return refused(U"fork"); }
int guestVfork() { return refused(U"vfork"); }
int guestDaemon(int, int) { return refused(U"daemon"); }
void *guestSignal(int, void *) { return refusedHandler(U"signal"); }
void *guestBsdSignal(int, void *) { return refusedHandler(U"bsd_signal"); }
void *guestSysvSignal(int, void *) { return refusedHandler(U"sysv_signal"); }
int guestSigaction(int, const void *, void *) { return refused(U"sigaction"); }
int guestSigprocmask(int, const void *, void *) { return refused(U"sigprocmask"); }
int guestSigaltstack(const void *, void *) { return refused(U"sigaltstack"); }
int guestPthreadSigmask(int, const void *, void *) {
    refused(U"pthread_sigmask");
    return EPERM;
}
int guestRaise(int) { return refused(U"raise"); }
int guestKill(int, int) { return refused(U"kill"); }
int guestKillpg(int, int) { return refused(U"killpg"); }
int guestTgkill(int, int, int) { return refused(U"tgkill"); }
int guestSigqueue(int, int, void *) { return refused(U"sigqueue"); }
int guestPthreadKill(unsigned long, int) {
    refused(U"pthread_kill");
    return EPERM;
}

template <typename F> void *address(F *f) { return reinterpret_cast<void *>(f); }

struct Forbidden {
    const char *name;
    void *address;
};
const Forbidden kForbidden[] = {
    {"abort", address(guestAbort)},
    {"exit", address(guestExit)},
    {"_exit", address(guestExitNow)},
    {"_Exit", address(guestExitC)},
    {"quick_exit", address(guestQuickExit)},
    {"pthread_exit", address(guestThreadExit)},
    {"__assert_fail", address(guestAssertFail)},
    {"atexit", address(guestAtexit)},
    {"at_quick_exit", address(guestAtQuickExit)},
    {"on_exit", address(guestOnExit)},
    {"fork", address(guestFork)},
    {"vfork", address(guestVfork)},
    {"daemon", address(guestDaemon)},
    {"signal", address(guestSignal)},
    {"bsd_signal", address(guestBsdSignal)},
    {"sysv_signal", address(guestSysvSignal)},
    {"sigaction", address(guestSigaction)},
    {"sigprocmask", address(guestSigprocmask)},
    {"sigaltstack", address(guestSigaltstack)},
    {"pthread_sigmask", address(guestPthreadSigmask)},
    {"raise", address(guestRaise)},
    {"kill", address(guestKill)},
    {"killpg", address(guestKillpg)},
    {"tgkill", address(guestTgkill)},
    {"sigqueue", address(guestSigqueue)},
    {"pthread_kill", address(guestPthreadKill)},
};

// The argument-table declarations go through the same emitter.
const sfsym::BuilderOps kTableOps = {
    [](void *e, const char *t) { static_cast<Emitter *>(e)->line(t); },
    [](void *e, const char *name, void *address) { static_cast<Emitter *>(e)->bind(name, address); },
    [](void *e, const SF_STRUCT_DEF *defs) { static_cast<Emitter *>(e)->structs(defs); },
};

// The prologue: types, kernel-slot macros and function macros, the service's
// structs and table functions, the service's externs, then the module's own.
void addPrologue(Emitter &e, SF_MODULE_CONTEXT *m) {
    static const char *const kTypes[] = {
        "typedef uint64_t QZMemSize;\n",
        "typedef unsigned char QZBoolean;\n",
        "typedef int32_t QZStatus;\n",
        "typedef void* QZPoolh;\n",
        "#define NULL ((void*)0)\n",
        "#define TRUE 1\n",
        "#define FALSE 0\n",
        "#define QZ_OK ((QZStatus)0)\n",
        "#define QZBOOL(x) ((QZBoolean)(!!(x)))\n",
        "#define QZVAR(x) QZVARS(x)\n",
        "#define QZVARS(x) #x\n",
        "#if defined(QZPHAT_BUILD) || defined(DEBUG)\n",
        "int skassert(const char* expr, const char *file, const char *line, int abort);\n",
        "#define qzassert(e) ((void)(QZBOOL(e) || skassert(#e, __FILE__, QZVAR(__LINE__), 1)))\n",
        "#else\n",
        "#define qzassert(e) ((void)0)\n",
        "#endif\n",
    };
    for (const char *t : kTypes) e.text(t);

    // Calls through the slots of the kernel handle's and a pool's tables.
    struct Slot {
        const char *name, *params, *result;
        int offset;
    };
    static const Slot kSlots[] = {
        {"qzExtensionLoad", "(h,e,eL,l)", "void *", static_cast<int>(offsetof(QZHandle, qzExtensionLoad))},
        {"qzmAlloc", "(h,l,f)", "void *", static_cast<int>(offsetof(QZPool, qzmAlloc))},
        {"qzmRealloc", "(h,a,nl,f)", "void *", static_cast<int>(offsetof(QZPool, qzmRealloc))},
        {"qzmRelease", "(h,a)", "uint32_t", static_cast<int>(offsetof(QZPool, qzmRelease))},
    };
    for (const Slot &s : kSlots)
        e.textF("#define %s%s (*(%s (**)())(((char *)(h))+%d))%s\n", s.name, s.params, s.result, s.offset,
                s.params);

    struct Macro {
        const char *name, *params, *body, *bound;
        void *address;
    };
    const Macro kMacros[] = {
        {"QZ_SLEN", "(s)", "skStrLen(s)", "skStrLen", reinterpret_cast<void *>(&skStrLen)},
        {"QZ_ZB", "(d,l)", "memset((d), 0, (l))", "memset", reinterpret_cast<void *>(&memset)},
        {"QZ_MB", "(s,d,l)", "memcpy((d), (s), ((QZMemSize)(l)))", "memcpy", reinterpret_cast<void *>(&memcpy)},
        {"QZ_CB", "(s,d,l)", "memcmp( (s), (d), (QZMemSize)(l))", "memcmp", reinterpret_cast<void *>(&memcmp)},
        {"QZ_EB", "(s,d,l)", "((QZBoolean)(!!((!memcmp( ((s)), ((d)), (QZMemSize)((l)))))))", nullptr, nullptr},
    };
    for (const Macro &mac : kMacros) {
        e.textF("#define %s%s %s\n", mac.name, mac.params, mac.body);
        if (mac.bound) e.bind(mac.bound, mac.address);
    }

    e.structs(sfStructDefs);
    sfsym::defineFunctions(&kTableOps, &e);
    // The service's externs of generated code; the module declares what it uses.
    e.bind("xCall", reinterpret_cast<void *>(&xCall));
    e.bind("sfGetKIVContext", reinterpret_cast<void *>(&sfGetKIVContext));

    if (m->structDefs) e.structs(m->structDefs);
    if (m->externs)
        for (const SF_EXTERN_ENTRY *x = static_cast<const SF_EXTERN_ENTRY *>(m->externs); x->name; ++x) {
            e.bind(x->name, x->addr);
            if (x->prototype) e.line(x->prototype);
        }
    // Last, so that no binding of the module's own takes their place.
    for (const Forbidden &f : kForbidden) e.bind(f.name, f.address);
    // Every revision of the module, and every module with the same externs,
    // holds this text once; the compiler counts the module's lines from 1.
    QZStatus st = ops(e.b)->qzgEndPrologue(e.b);
    if (st != QZ_OK && e.status == QZ_OK) e.status = st;
}

// Adds a compilation message while the module has room for one. A text that
// cannot be converted still takes its place, as an empty entry.
void addMessage(SF_GCB *g, SF_MODULE_CONTEXT *m, const QZChar *text, int32_t length) {
    if (m->numCompileMessages >= SF_MAX_COMPILE_MESSAGES) return;
    char *converted = nullptr;
    if (QZChars2chars(g, text, length, &converted, g->Pool) != QZ_OK) {
        converted = nullptr;
        SF_LOG_TEXT(g, LogLevel_Error, U"compileC: Error transcoding diagnostic record.");
    }
    m->compileMessages[m->numCompileMessages++] = converted;
}

const QZChar *classText(int32_t c) {
    return c == QZG_ERR_PARSE ? U"QZG parse error" : c == QZG_ERR_MEMORY ? U"Out of memory" : U"QZG internal error";
}

// The builder's error class as a status: never success after a failure.
QZStatus classStatus(int32_t c) { return c == QZG_ERR_NONE ? static_cast<QZStatus>(QZG_ERR_INTERNAL) : c; }

// Replays the module journal's lines into compilation messages; with no
// callback the lines are only drained.
void replayJournal(SF_GCB *g, SF_MODULE_CONTEXT *m, bool keep) {
    if (!m->journal) return;
    uint64_t length = 0;
    uint32_t flags = g->sessionEncoding == QZ_CEI_UTF8 ? QZJNLTOBUF_UTF8 : QZJNLTOBUF_QZCHAR;
    if (qzjnltobuf(m->journal, nullptr, &length, keep ? jnl2DiagRecsCB : nullptr, m, flags) != 0)
        SF_LOG(g, LogLevel_Error, SF_E_KERNEL_OP, U"compileC", U"qzjnltobuf");
}

// A pool text built piece by piece; pieces are short, so the block only
// grows when a call line gets long. No destructor: the compile runs under a
// recovery frame, so the owner releases it explicitly.
struct PoolText {
    QZPool *pool;
    char *p;
    size_t length, capacity;
    bool failed;

    void release() {
        if (p) pool->qzmRelease(pool, p);
        p = nullptr;
    }

    template <typename... A> void add(const char *format, A... args) {
        if (failed) return;
        int n = std::snprintf(nullptr, 0, format, args...);
        if (n < 0) {
            failed = true;
            return;
        }
        size_t need = length + static_cast<size_t>(n) + 1;
        if (need > capacity) {
            size_t cap = capacity ? capacity : 256;
            while (cap < need) cap *= 2;
            void *q = p ? pool->qzmRealloc(pool, p, cap, 0) : pool->qzmAlloc(pool, cap, 0);
            if (!q) {
                failed = true;
                return;
            }
            p = static_cast<char *>(q);
            capacity = cap;
        }
        std::snprintf(p + length, capacity - length, format, args...);
        length += static_cast<size_t>(n);
    }
};

// The argument of descriptor j in a wrapper's call: one piece per descriptor,
// an array as its values and its count.
QZStatus addPiece(PoolText &t, const SF_METHOD_ARG &a, int32_t j) {
    const char *getter;
    const char *arrayGetter;
    const char *value = "val";
    const char *count = "num";
    switch (a.type) {
    case SF_ARGTYPE_REAL:
    case SF_ARGTYPE_DOUBLE: getter = "sfSymVX4GetDouble", arrayGetter = "sfSymVX4GetDoubleArray"; break;
    case SF_ARGTYPE_BIGINT: getter = "sfSymVX4GetBigInt", arrayGetter = "sfSymVX4GetBigIntArray"; break;
    case SF_ARGTYPE_SMALLINT:
    case SF_ARGTYPE_INT: getter = "sfSymVX4GetInt", arrayGetter = "sfSymVX4GetIntArray"; break;
    case SF_ARGTYPE_CHAR:
    case SF_ARGTYPE_VARCHAR:
    case SF_ARGTYPE_NCHAR:
    case SF_ARGTYPE_NVARCHAR:
        getter = "sfSymCGetString", arrayGetter = "sfSymCGetStringArray";
        value = "s";
        if (a.form == SF_FORM_ARRAY) {
            value = a.isInput ? "getCache" : "dataReturned";
            count = a.isInput ? "num" : "numReturned";
        }
        break;
    case SF_ARGTYPE_BOOLEAN: getter = "sfSymVX4GetBool", arrayGetter = "sfSymVX4GetBoolArray"; break;
    case 102:
    case SF_ARGTYPE_DATE:
    case SF_ARGTYPE_TIME:
    case SF_ARGTYPE_TIMESTAMP: return SF_E_NO_PUBLIC_TYPE;
    default: return SF_E_UNKNOWN_ARG_TYPE;
    }
    int jj = static_cast<int>(j);
    if (a.form != SF_FORM_ARRAY) {
        if (a.isInput)
            t.add("%s(pTbl, %i)->%s", getter, jj, value);
        else
            t.add("&(%s(pTbl, %i)->%s)", getter, jj, value);
    } else if (a.isInput) {
        t.add("%s(pTbl, %i)->%s, %s(pTbl, %i)->%s", arrayGetter, jj, value, arrayGetter, jj, count);
    } else {
        t.add("&(%s(pTbl, %i)->%s), &(%s(pTbl, %i)->%s)", arrayGetter, jj, value, arrayGetter, jj, count);
    }
    return QZ_OK;
}

// "Missing entry point: " and at most 234 characters of the name.
void addMissingEntry(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *name) {
    if (m->numCompileMessages >= SF_MAX_COMPILE_MESSAGES) return;
    static const QZChar kPrefix[] = U"Missing entry point: ";
    constexpr size_t kPrefixLength = sizeof kPrefix / sizeof(QZChar) - 1;
    QZChar *qzName = nullptr;
    if (chars2QZChars(g, name, &qzName, g->Pool) != QZ_OK || !qzName) {
        addMessage(g, m, kPrefix, static_cast<int32_t>(kPrefixLength));
        return;
    }
    size_t n = skStrTLen(qzName);
    if (n > kMissingNameChars) n = kMissingNameChars;
    QZChar text[kPrefixLength + kMissingNameChars + 1];
    std::memcpy(text, kPrefix, kPrefixLength * sizeof(QZChar));
    std::memcpy(text + kPrefixLength, qzName, n * sizeof(QZChar));
    text[kPrefixLength + n] = 0;
    g->Pool->qzmRelease(g->Pool, qzName);
    addMessage(g, m, text, static_cast<int32_t>(kPrefixLength + n));
}

// The wrapper of every public function, added to the builder only when all
// of them could be written, so that a refusal leaves the unit as the module's
// own text: each wrapper reaches its function through the entry's own word,
// bound under the name "<function>_rev_<revision>".
QZStatus addWrappers(SF_ENV_INT *env, SF_REVISION *revision) {
    SF_GCB *g = env->gcb;
    SF_C_REVISION *r = sfc::asC(revision);
    QZExtCg *cg = factoryOf(g);
    const SF_DICTIONARY &dict = revision->dictionary;
    PoolText all{g->Pool, nullptr, 0, 0, false};
    char externName[kWrapperLimit + 32];
    for (int32_t i = 0; i < dict.numMethods && dict.methods; ++i) {
        const SF_METHOD &method = dict.methods[i];
        char wrapper[kWrapperLimit + 1];
        // Checked before any text is written: the wrapper's name must fit.
        if (std::strlen(method.name) + 7 >= kWrapperLimit) {
            all.release();
            return SF_E_PROTOTYPE_REFUSED;
        }
        cg->qzgSprintf(wrapper, sizeof wrapper, "SFCall_%s", method.name);
        cg->qzgSprintf(externName, sizeof externName, "%s_rev_%i", method.name, static_cast<int>(revision->number));
        all.add("void %s(struct SF_ENV_INT *sfe, struct SF_MODULE_CONTEXT *moduleCtx, SFSym_h pTbl) {", wrapper);
        all.add("   extern void (*%s)();", externName);
        all.add("   (*%s)(", externName);
        int32_t k = method.args ? method.numInputs + method.numOutputs : 0;
        for (int32_t j = 0; j < k; ++j) {
            QZStatus st = addPiece(all, method.args[j], j);
            if (st != QZ_OK) {
                all.release();
                return st;
            }
            if (j + 1 < k) all.add("%s", (j + 1) % 10 == 0 ? ",\n" : ", ");
        }
        all.add("%s", ");}");
        std::memcpy(r->cEntries[i].wrapperName, wrapper, std::strlen(wrapper) + 1);
    }
    if (all.failed) {
        all.release();
        return QZ_E_NOMEM;
    }
    Emitter e{static_cast<QZGBuilder *>(revision->builder), QZ_OK};
    for (int32_t i = 0; i < dict.numMethods && dict.methods; ++i) {
        cg->qzgSprintf(externName, sizeof externName, "%s_rev_%i", dict.methods[i].name,
                       static_cast<int>(revision->number));
        e.bind(externName, &r->cEntries[i].moduleFn);
    }
    if (all.p) e.text(all.p);
    all.release();
    return e.status;
}

// The one compile of the revision's unit, its diagnostics replayed into the
// module's messages; a failure adds the class text last.
QZStatus compileUnit(SF_ENV_INT *env, SF_REVISION *revision) {
    SF_GCB *g = env->gcb;
    SF_MODULE_CONTEXT *m = revision->moduleCtx;
    QZGBuilder *b = static_cast<QZGBuilder *>(revision->builder);
    if (QZGModule *old = static_cast<QZGModule *>(revision->compiledModule)) {
        old->ops->qzgModuleDestroy(old);
        revision->compiledModule = nullptr;
    }
    QZGModule *compiled = ops(b)->qzgCompile(b, m->journal, revision->publishTag);
    revision->compiledModule = compiled;
    replayJournal(g, m, true);
    if (!compiled) {
        int32_t c = ops(b)->qzgErrorClass(b);
        addMessage(g, m, classText(c), -1);
        return classStatus(c);
    }
    env->footprint = compiled->codeSize;
    return QZ_OK;
}

// Binds every entry to its wrapper and to the module's own function.
QZStatus bindEntries(SF_ENV_INT *env, SF_REVISION *revision) {
    SF_GCB *g = env->gcb;
    SF_MODULE_CONTEXT *m = revision->moduleCtx;
    SF_C_REVISION *r = sfc::asC(revision);
    QZGModule *compiled = static_cast<QZGModule *>(revision->compiledModule);
    const SF_DICTIONARY &dict = revision->dictionary;
    bool allFound = true;
    for (int32_t i = 0; i < dict.numMethods && dict.methods; ++i) {
        SF_C_ENTRY &entry = r->cEntries[i];
        entry.entryFn = compiled->ops->qzgFindSymbol(compiled, entry.wrapperName);
        entry.moduleFn = compiled->ops->qzgFindSymbol(compiled, dict.methods[i].name);
        if (!entry.moduleFn || !entry.entryFn) {
            allFound = false;
            addMissingEntry(g, m, dict.methods[i].name);
        }
    }
    // No revision with an unbound entry is ever published.
    if (!allFound) return SF_E_ENTRY_NOT_FOUND;
    revision->entriesBound = 1;
    return QZ_OK;
}

}  // namespace

extern "C" {

SF_EXPORT QZStatus jnl2DiagRecsCB(void *context, const void *text, int64_t length) {
    SF_MODULE_CONTEXT *m = static_cast<SF_MODULE_CONTEXT *>(context);
    if (!m || !text) return SF_E_NULL_CONTEXT;
    SF_GCB *g = m->owner && m->owner->gcb ? m->owner->gcb : sf::load(&gcb);
    if (!g || !g->Pool) return SF_E_NULL_CONTEXT;
    // The last entry stays free for the compile's own summary line.
    if (m->numCompileMessages > SF_MAX_COMPILE_MESSAGES - 2) return QZ_OK;
    if (length < 0) length = 0;
    QZPool *pool = g->Pool;
    uint64_t n = static_cast<uint64_t>(length);
    char *block;
    if (g->sessionEncoding == QZ_CEI_UTF8) {
        const char *bytes = static_cast<const char *>(text);
        if (n > 0 && bytes[n - 1] == '\n') --n;
        block = static_cast<char *>(pool->qzmAlloc(pool, n + 1, QZ_ALLOC_ZERO));
        if (block) std::memcpy(block, bytes, n);
    } else {
        const QZChar *chars = static_cast<const QZChar *>(text);
        if (n > 0 && chars[n - 1] == U'\n') --n;
        if (!g->needsTranscode) {
            block = static_cast<char *>(pool->qzmAlloc(pool, (n + 1) * sizeof(QZChar), QZ_ALLOC_ZERO));
            if (block) std::memcpy(block, chars, n * sizeof(QZChar));
        } else {
            uint64_t bytes = 0;
            QZStatus st = g->nls->qznlsByteEstimate(g->nls, CEI_QZCHAR, chars, n * sizeof(QZChar),
                                                     g->sessionEncoding, &bytes);
            if (st != QZ_OK) {
                SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL, U"jnl2DiagRecsCB", U"qznlsByteEstimate");
                return st;
            }
            block = static_cast<char *>(pool->qzmAlloc(pool, bytes + 4, QZ_ALLOC_ZERO));
            if (block) {
                uint64_t written = 0;
                st = g->fromQZCharTranscoder->qznlsTranscodeByTP(g->fromQZCharTranscoder, chars,
                                                                 n * sizeof(QZChar), block, bytes, &written,
                                                                 nullptr);
                if (st != QZ_OK) {
                    pool->qzmRelease(pool, block);
                    SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL, U"jnl2DiagRecsCB", U"qznlsTranscodeByTP");
                    return st;
                }
                std::memset(block + written, 0, 4);
            }
        }
    }
    if (!block) {
        SF_LOG(g, LogLevel_Error, SF_E_OUT_OF_MEMORY_IN, U"jnl2DiagRecsCB", static_cast<int64_t>(QZ_E_NOMEM));
        return QZ_E_NOMEM;
    }
    m->compileMessages[m->numCompileMessages++] = block;
    return QZ_OK;
}

SF_EXPORT QZStatus genCClientCodestream(SF_ENV_INT *env, SF_REVISION *revision) {
    if (!env || !revision || !revision->builder || !revision->moduleCtx) return QZ_E_INVALID;
    SF_GCB *g = env->gcb;
    if (!g || !g->Pool || !factoryOf(g)) return QZ_E_INVALID;
    QZStatus st = addWrappers(env, revision);
    if (st == QZ_OK) st = compileUnit(env, revision);
    if (st == QZ_OK) st = bindEntries(env, revision);
    return st;
}

SF_EXPORT QZStatus sfTeardownCRevision(SF_GCB *g, SF_MODULE_CONTEXT *, SF_REVISION *revision) {
    if (!g || !g->Pool || !revision) return QZ_E_INVALID;
    QZPool *pool = g->Pool;
    SF_C_REVISION *r = sfc::asC(revision);
    if (revision->publishTag) pool->qzmRelease(pool, revision->publishTag);
    if (revision->source) pool->qzmRelease(pool, revision->source);
    if (revision->dictionary.moduleName) pool->qzmRelease(pool, revision->dictionary.moduleName);
    sfc::releaseDictionary(pool, r);
    QZGModule *compiled = static_cast<QZGModule *>(revision->compiledModule);
    if (compiled) compiled->ops->qzgModuleDestroy(compiled);
    // The builder takes the wrapper module with it.
    QZGBuilder *b = static_cast<QZGBuilder *>(revision->builder);
    if (b) b->ops->qzgDestroy(b);
    pool->qzmRelease(pool, revision);
    return QZ_OK;
}

SF_EXPORT QZStatus compileC(SF_ENV_INT *env) {
    if (!env) return QZ_E_INVALID;
    env->newRevision = 0;
    SF_GCB *g = env->gcb;
    SF_MODULE_CONTEXT *m = env->moduleCtx;
    if (!g || !g->Pool || !m || !env->cSource) return QZ_E_INVALID;
    QZPool *pool = g->Pool;
    QZExtCg *cg = factoryOf(g);

    // The number is taken now; the revision joins the module's list only once
    // it is complete, so a failed compile leaves neither a revision nor a
    // used number behind.
    int32_t number = sf::reserveRevisionNumber(m);

    QZStatus status = QZ_OK;
    char *block = nullptr;
    bool replayed = false;
    SF_C_REVISION *r = static_cast<SF_C_REVISION *>(pool->qzmAlloc(pool, sizeof(SF_C_REVISION), QZ_ALLOC_ZERO));
    SF_REVISION *rev = r ? &r->head : nullptr;
    if (!r) {
        status = QZ_E_NOMEM;
        goto undoNumber;
    }
    rev->moduleCtx = m;
    rev->number = number;
    rev->dictionary.number = number;
    rev->dictionary.language = SF_LANG_C;
    if ((m->name && m->name[0] && !(rev->dictionary.moduleName = sf::poolCopy(pool, m->name))) ||
        !(rev->source = sf::poolCopy(pool, env->cSource)) ||
        (env->publishTag && !(rev->publishTag = sf::poolCopy(pool, env->publishTag)))) {
        status = QZ_E_NOMEM;
        goto fail;
    }

    if (!cg || !cg->qzgCreate || !(rev->builder = cg->qzgCreate(cg, m->journal))) {
        status = cg ? QZ_E_NOMEM : QZ_E_NOT_AVAILABLE;
        goto fail;
    }
    {
        QZGBuilder *b = static_cast<QZGBuilder *>(rev->builder);
        b->ops->qzgSetOption(b, QZG_OPT_NESTING_LIMIT, kNestingLimit);
    }
    {
        Emitter e{static_cast<QZGBuilder *>(rev->builder), QZ_OK};
        addPrologue(e, m);
        e.text(rev->source);
        // The wrappers start on a line of their own, whatever the source ends with.
        size_t n = std::strlen(rev->source);
        if (n == 0 || rev->source[n - 1] != '\n') e.text("\n");
        if (e.status != QZ_OK) {
            status = e.status;
            goto fail;
        }
    }
    {
        // The prototypes and wrappers come first so that one compile serves
        // the module and its wrappers. A refusal among them still waits for
        // the compile of the module's own text, whose errors come first.
        block = sfGetPubCFuncProtos(pool, rev->source);
        QZStatus early = block ? sfScanCFuncProtos(rev, block) : static_cast<QZStatus>(SF_E_NO_PROTOTYPES);
        if (early == QZ_OK) early = addWrappers(env, rev);
        status = compileUnit(env, rev);
        replayed = true;
        if (status == QZ_OK) status = early;
        if (status == QZ_OK) status = bindEntries(env, rev);
        if (status != QZ_OK) goto fail;
    }
    pool->qzmRelease(pool, block);

    rev->creationDT = qzzdtgmt(nullptr);
    rev->status = 0;
    env->footprint = static_cast<QZGModule *>(rev->compiledModule)->codeSize;
    sf::linkRevision(m, rev);
    env->newRevision = number;
    return QZ_OK;

fail:
    // What the builder wrote about a failure before the compile (a struct row
    // it refused, say) is this publish's message, not the next one's.
    if (!replayed) replayJournal(g, m, true);
    if (block) pool->qzmRelease(pool, block);
    sfTeardownCRevision(g, m, rev);
undoNumber:
    // The number goes to the next publish unless a later one was taken meanwhile.
    sf::returnRevisionNumber(m, number);
    env->newRevision = 0;
    return status;
}

SF_EXPORT SF_C_ENTRY *getCEntryPt(SF_MODULE_CONTEXT *module, uint32_t revision, const char *name) {
    if (!module || !name || module->language != SF_LANG_C) return nullptr;
    SF_REVISION *rev = sfGetRevision(module, revision);
    if (!rev) return nullptr;
    SF_C_REVISION *r = sfc::asC(rev);
    if (!r->cEntries) return nullptr;
    for (int32_t i = 0; i < r->cEntryCount; ++i)
        if (r->cEntries[i].name && std::strcmp(r->cEntries[i].name, name) == 0) return &r->cEntries[i];
    return nullptr;
}

SF_EXPORT char *sfGetQzgCSource(SF_GCB *g, SF_MODULE_CONTEXT *module, uint32_t revision) {
    if (!g || !module) return nullptr;
    if (sf::revisionGone(g, module, static_cast<int32_t>(revision), SF_E_REV_PENDING_SOURCE)) return nullptr;
    // Revision 0 becomes the newest linked revision's number: the last number
    // taken may belong to a publish still compiling, and the reference must
    // be on the revision whose text is copied.
    SF_REVISION *rev = nullptr;
    int32_t number = 0;
    SFAtomics *held = sf::holdRevisionOf(g, module, static_cast<int32_t>(revision), true, &rev, &number);
    if (!held) return nullptr;  // gone meanwhile, or no revision linked yet
    char *copy = nullptr;
    QZGBuilder *b = static_cast<QZGBuilder *>(rev->builder);
    if (b) {
        const char *text = b->ops->qzgGetSource(b);
        int64_t length = b->ops->qzgGetSourceLength(b);
        if (text && length > 0) {
            copy = static_cast<char *>(g->Pool->qzmAlloc(g->Pool, static_cast<uint64_t>(length) + 1, QZ_ALLOC_ZERO));
            if (copy) std::memcpy(copy, text, static_cast<size_t>(length));
        }
    }
    sf::releaseRevision(held, 0.0);
    return copy;
}

}  // extern "C"
