// The client code of a VX4 instance: one small C function per host entry
// point that takes an argument table apart into the parameters the native
// function expects and calls it through the method record's cell; all of an
// instance's functions are compiled once, with the last one.
#include "vx4/sf_vx4.h"
#include "args/sfsym_internal.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// Writes a function's text into a buffer handed to the builder in one piece
// (each of the builder's calls checks the builder and takes its lock), and
// remembers the first failure. Nothing of a function that failed half way
// reaches the builder.
struct Emitter {
    QZGBuilder *b;
    QZStatus status;
    std::string buffer;

    void append(const char *t, size_t n) {
        if (status != QZ_OK) return;
        try {
            buffer.append(t, n);
        } catch (const std::exception &) {
            status = QZ_E_NOMEM;
        }
    }
    template <typename... A> void textF(const char *format, A... args) {
        if (status != QZ_OK) return;
        char small[256];
        int n = std::snprintf(small, sizeof small, format, args...);
        if (n < 0) {
            status = QZ_E_INVALID;
        } else if (static_cast<size_t>(n) < sizeof small) {
            append(small, static_cast<size_t>(n));
        } else {
            std::vector<char> big(static_cast<size_t>(n) + 1);
            std::snprintf(big.data(), big.size(), format, args...);
            append(big.data(), static_cast<size_t>(n));
        }
    }
    void text(const char *t) { append(t, std::strlen(t)); }
    void line(const char *t) {
        size_t n = std::strlen(t);
        append(t, n);
        if (n == 0 || t[n - 1] != '\n') append("\n", 1);
    }
    // The buffered text to the builder.
    void flush() {
        if (status != QZ_OK || buffer.empty()) return;
        QZStatus st = b->ops->qzgAddText(b, 1, buffer.data(), static_cast<int64_t>(buffer.size()));
        if (st != QZ_OK) status = st;
        buffer.clear();
    }
    void bind(const char *name, void *address) {
        if (status != QZ_OK) return;
        QZStatus st = b->ops->qzgDeclareExtern(b, name, address);
        if (st != QZ_OK) status = st;
    }
};

// What the client functions call: the table's VX4 slot getters and the
// execution context's. The unit declares these and nothing of the table
// interface a C module sees: it is compiled on every publish, and
// declarations cost it more than the functions themselves. A getter answers
// its slot as bytes, read at the offsets of the host's own layouts (this
// file is compiled with them), so the unit declares no struct either.
const char *const kClientCalls[] = {
    "sfSymVX4GetInt",    "sfSymVX4GetIntArray",    "sfSymVX4GetBigInt", "sfSymVX4GetBigIntArray",
    "sfSymVX4GetDouble", "sfSymVX4GetDoubleArray", "sfSymVX4GetString", "sfSymVX4GetStringArray",
    "sfSymGetVX4ExecutionContext",
};
const char kClientPrototypes[] =
    "char *sfSymVX4GetInt(SFSym_h, int32_t);\n"
    "char *sfSymVX4GetIntArray(SFSym_h, int32_t);\n"
    "char *sfSymVX4GetBigInt(SFSym_h, int32_t);\n"
    "char *sfSymVX4GetBigIntArray(SFSym_h, int32_t);\n"
    "char *sfSymVX4GetDouble(SFSym_h, int32_t);\n"
    "char *sfSymVX4GetDoubleArray(SFSym_h, int32_t);\n"
    "char *sfSymVX4GetString(SFSym_h, int32_t);\n"
    "char *sfSymVX4GetStringArray(SFSym_h, int32_t);\n"
    "void *sfSymGetVX4ExecutionContext(SFSym_h);\n";

// The numeric arrays share one layout, which the offsets below read.
static_assert(offsetof(SF_INT_ARR, ind) == offsetof(SF_BIGINT_ARR, ind) &&
                  offsetof(SF_INT_ARR, val) == offsetof(SF_BIGINT_ARR, val) &&
                  offsetof(SF_INT_ARR, num) == offsetof(SF_BIGINT_ARR, num) &&
                  offsetof(SF_INT_ARR, ind) == offsetof(SF_DOUBLE_ARR, ind) &&
                  offsetof(SF_INT_ARR, val) == offsetof(SF_DOUBLE_ARR, val) &&
                  offsetof(SF_INT_ARR, num) == offsetof(SF_DOUBLE_ARR, num),
              "one layout for every numeric array slot");

template <size_t N> bool named(const char *const (&names)[N], const char *name) {
    for (const char *n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// The declarations every client unit starts with: the getters the functions
// use, the service externs generated code may reach, and the kernel slot
// macro.
void addPrologue(Emitter &e) {
    e.text("typedef unsigned char QZBoolean;\ntypedef int32_t QZStatus;\ntypedef void* SFSym_h;\n");
    e.textF("#define %s%s (*(%s (**)())(((char *)(h))+%d))%s\n", "qzExtensionLoad", "(h,e,eL,l)", "void *",
            static_cast<int>(offsetof(QZHandle, qzExtensionLoad)), "(h,e,eL,l)");
    for (const SF_EXTERN_ENTRY *x = sfSymExterns; x->name; ++x)
        if (named(kClientCalls, x->name)) e.bind(x->name, x->addr);
    e.text(kClientPrototypes);
    e.bind("xCall", reinterpret_cast<void *>(&xCall));
    e.bind("sfGetKIVContext", reinterpret_cast<void *>(&sfGetKIVContext));
}

// The C type of a value of this argument type in the native convention.
const char *valueType(uint64_t type) {
    switch (type) {
    case SF_ARGTYPE_SMALLINT:
    case SF_ARGTYPE_INT: return "int32_t";
    case SF_ARGTYPE_BIGINT: return "int64_t";
    case SF_ARGTYPE_REAL:
    case SF_ARGTYPE_DOUBLE: return "double";
    default: return nullptr;
    }
}

// The slot getter of a parameter, and where its scalar slot keeps the
// indicator and the value.
struct Getter {
    const char *name;
    int ind;
    int val;
};

template <class T> Getter scalarGetter(const char *name) {
    return Getter{name, static_cast<int>(offsetof(T, ind)), static_cast<int>(offsetof(T, val))};
}

Getter getterOf(uint64_t type, bool array) {
    switch (type) {
    case SF_ARGTYPE_SMALLINT:
    case SF_ARGTYPE_INT:
        return array ? Getter{"sfSymVX4GetIntArray", 0, 0} : scalarGetter<SF_INT>("sfSymVX4GetInt");
    case SF_ARGTYPE_BIGINT:
        return array ? Getter{"sfSymVX4GetBigIntArray", 0, 0} : scalarGetter<SF_BIGINT>("sfSymVX4GetBigInt");
    case SF_ARGTYPE_REAL:
    case SF_ARGTYPE_DOUBLE:
        return array ? Getter{"sfSymVX4GetDoubleArray", 0, 0} : scalarGetter<SF_DOUBLE>("sfSymVX4GetDouble");
    default:
        return array ? Getter{"sfSymVX4GetStringArray", 0, 0} : Getter{"sfSymVX4GetString", 0, 0};
    }
}

bool isString(uint64_t type) { return sfsym::isStringType(type); }

// The parameter list of the cell's prototype, as the native code takes it.
QZStatus addPrototype(Emitter &e, const SF_VX4_METHOD &r) {
    e.text("void *");
    for (int32_t k = 0; k < r.numArgs; ++k) {
        const SF_VX4_PARAM &p = r.params[k];
        bool array = p.form == SF_FORM_ARRAY;
        if (isString(p.type)) {
            e.text(array ? ", void *, int32_t" : ", void *");
            continue;
        }
        const char *v = valueType(p.type);
        if (!v) return SF_E_NO_PUBLIC_TYPE;
        if (array)
            e.textF(", %s *, int8_t *, int32_t", v);
        else if (p.direction)
            e.textF(", %s *, int8_t *", v);
        else
            e.textF(", %s, int8_t *", v);
    }
    return QZ_OK;
}

// Whether two methods' cells take the same parameters, as addPrototype
// writes them.
bool sameCell(const SF_VX4_METHOD &a, const SF_VX4_METHOD &b) {
    if (a.numArgs != b.numArgs) return false;
    for (int32_t k = 0; k < a.numArgs; ++k) {
        const SF_VX4_PARAM &p = a.params[k], &q = b.params[k];
        const bool array = p.form == SF_FORM_ARRAY;
        if (array != (q.form == SF_FORM_ARRAY) || isString(p.type) != isString(q.type)) return false;
        if (isString(p.type)) continue;
        const char *v = valueType(p.type), *w = valueType(q.type);
        if (!v || !w || std::strcmp(v, w) != 0) return false;
        if (!array && (p.direction != 0) != (q.direction != 0)) return false;
    }
    return true;
}

// Each parameter's slot, looked up once: slot k is parameter k, held in a_k.
void addSlots(Emitter &e, const SF_VX4_METHOD &r) {
    for (int32_t k = 0; k < r.numArgs; ++k) {
        const SF_VX4_PARAM &p = r.params[k];
        Getter get = getterOf(p.type, p.form == SF_FORM_ARRAY);
        e.textF("   char *a%i = %s(args, %i);\n", static_cast<int>(k), get.name, static_cast<int>(k));
    }
}

// One argument expression per parameter, from its slot's bytes.
void addArguments(Emitter &e, const SF_VX4_METHOD &r) {
    for (int32_t k = 0; k < r.numArgs; ++k) {
        const SF_VX4_PARAM &p = r.params[k];
        bool array = p.form == SF_FORM_ARRAY;
        int i = static_cast<int>(k);
        e.text(k > 0 && k % 10 == 0 ? ",\n      " : ", ");
        if (isString(p.type)) {
            if (array)
                e.textF("*(void **)(a%i + %i), *(int32_t *)(a%i + %i)", i,
                        static_cast<int>(offsetof(SF_VX4STRING_ARR, s)), i,
                        static_cast<int>(offsetof(SF_VX4STRING_ARR, num)));
            else
                e.textF("a%i", i);
            continue;
        }
        const char *v = valueType(p.type);
        if (array) {
            e.textF("*(void **)(a%i + %i), *(int8_t **)(a%i + %i), *(int32_t *)(a%i + %i)", i,
                    static_cast<int>(offsetof(SF_INT_ARR, val)), i, static_cast<int>(offsetof(SF_INT_ARR, ind)), i,
                    static_cast<int>(offsetof(SF_INT_ARR, num)));
            continue;
        }
        Getter get = getterOf(p.type, false);
        if (p.direction)
            e.textF("(%s *)(a%i + %i), (int8_t *)(a%i + %i)", v, i, get.val, i, get.ind);
        else
            e.textF("*(%s *)(a%i + %i), (int8_t *)(a%i + %i)", v, i, get.val, i, get.ind);
    }
}

// The builder's error class as a status: never success after a failure.
QZStatus classStatus(QZGBuilder *b) {
    int32_t c = b->ops->qzgErrorClass(b);
    return c == QZG_ERR_NONE ? static_cast<QZStatus>(QZG_ERR_INTERNAL) : static_cast<QZStatus>(c);
}

// One client function into the builder. Its buffer lives only here: the
// compile that follows may end in a long jump, which no frame holding an
// object to destroy may lie across.
QZStatus writeClientFunction(SF_ENV_INT *env, SF_VX4_INSTANCE *inst, int32_t index) {
    QZGBuilder *b = inst->builder;
    SF_VX4_METHOD &r = inst->methods[index];
    Emitter e{b, QZ_OK, {}};
    // The first function of the unit brings the declarations.
    bool first = true;
    for (int32_t i = 0; i < index; ++i)
        if (inst->methods[i].wrapperName[0]) first = false;
    if (first) addPrologue(e);
    // Names come from the record's index and the worker, never from the
    // method's own name: any name the language allows compiles.
    int n = std::snprintf(r.cellName, sizeof r.cellName, "VX4Method%i_THREAD%i", static_cast<int>(index),
                          static_cast<int>(env->threadNdx));
    int w = std::snprintf(r.wrapperName, sizeof r.wrapperName, "SFCall_%s", r.cellName);
    if (n <= 0 || w <= 0 || static_cast<size_t>(w) >= sizeof r.wrapperName) return QZ_E_INVALID;
    e.bind(r.cellName, &r.fn);
    // Cells that take the same parameters share one pointer type, declared
    // with the first function of them: the unit is compiled on every publish.
    int32_t type = index;
    for (int32_t i = 0; i < index && type == index; ++i)
        if (inst->methods[i].wrapperName[0] && sameCell(inst->methods[i], r)) type = i;
    if (type == index) {
        e.textF("typedef void (*SFCell%i)(", static_cast<int>(index));
        QZStatus st = addPrototype(e, r);
        if (st != QZ_OK) {
            r.wrapperName[0] = 0;
            return st;
        }
        e.text(");\n");
    }
    e.textF("void %s(struct SF_ENV_INT *sfe, struct SF_MODULE_CONTEXT *moduleCtx, SFSym_h args) {\n", r.wrapperName);
    e.textF("   extern SFCell%i %s;\n", static_cast<int>(type), r.cellName);
    addSlots(e, r);
    e.textF("   (*%s)(sfSymGetVX4ExecutionContext(args)", r.cellName);
    addArguments(e, r);
    e.text(");\n}\n");
    e.flush();
    if (e.status != QZ_OK) r.wrapperName[0] = 0;
    return e.status;
}

}  // namespace

namespace sf {

QZStatus genClientCode(SF_ENV_INT *env, SF_VX4_INSTANCE *inst, int32_t index, int32_t last) {
    if (!env || !inst || !inst->builder || index < 0 || index >= inst->numMethods) return QZ_E_INVALID;
    QZGBuilder *b = inst->builder;
    QZStatus st = writeClientFunction(env, inst, index);
    if (st != QZ_OK || !last) return st;

    QZGModule *module = b->ops->qzgCompile(b, env->gcb->cgJnl, env->codeStreamName);
    if (!module) return classStatus(b);
    inst->clientModule = module;
    for (int32_t i = 0; i < inst->numMethods; ++i) {
        SF_VX4_METHOD &rec = inst->methods[i];
        if (!rec.wrapperName[0]) continue;
        rec.clientFunction = module->ops->qzgFindSymbol(module, rec.wrapperName);
        // An entry point without its function is never published.
        if (!rec.clientFunction || !rec.fn) return SF_E_ENTRY_NOT_FOUND;
    }
    return QZ_OK;
}

}  // namespace sf
