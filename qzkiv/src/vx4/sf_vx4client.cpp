// The client code of a VX4 instance: one small C function per host entry
// point that takes an argument table apart into the parameters the native
// function expects and calls it through the method record's cell; all of an
// instance's functions are compiled once, with the last one.
#include "vx4/sf_vx4.h"
#include "args/sfsym_internal.h"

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
    // Struct declarations follow the text written so far.
    void structs(const void *defs) {
        flush();
        if (status != QZ_OK) return;
        QZStatus st = b->ops->qzgDefineStructs(b, static_cast<const QZGStructDef *>(defs), -1);
        if (st != QZ_OK) status = st;
    }
};

// What the client functions call: the table's VX4 slot getters and the
// execution context's. The unit declares these and the structs they answer,
// not the whole table interface a C module sees: it is compiled on every
// publish, and tens of kilobytes of declarations would cost more than the
// functions themselves.
const char *const kClientCalls[] = {
    "sfSymVX4GetInt",    "sfSymVX4GetIntArray",    "sfSymVX4GetBigInt", "sfSymVX4GetBigIntArray",
    "sfSymVX4GetDouble", "sfSymVX4GetDoubleArray", "sfSymVX4GetString", "sfSymVX4GetStringArray",
    "sfSymGetVX4ExecutionContext",
};
const char *const kClientStructs[] = {"SF_INT",    "SF_INT_ARR",    "SF_BIGINT",        "SF_BIGINT_ARR",
                                      "SF_DOUBLE", "SF_DOUBLE_ARR", "SF_VX4STRING_ARR"};

template <size_t N> bool named(const char *const (&names)[N], const char *name) {
    for (const char *n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// The declarations every client unit starts with: the slot structs and
// getters the functions use, the service externs generated code may reach,
// and the kernel slot macro.
void addPrologue(Emitter &e) {
    e.text("typedef unsigned char QZBoolean;\ntypedef int32_t QZStatus;\ntypedef void* SFSym_h;\n");
    e.textF("#define %s%s (*(%s (**)())(((char *)(h))+%d))%s\n", "qzExtensionLoad", "(h,e,eL,l)", "void *",
            static_cast<int>(offsetof(QZHandle, qzExtensionLoad)), "(h,e,eL,l)");
    SF_STRUCT_DEF structs[sizeof kClientStructs / sizeof kClientStructs[0] + 1] = {};
    size_t count = 0;
    for (const SF_STRUCT_DEF *d = sfSymStructDefs; d->name && count + 1 < sizeof structs / sizeof structs[0]; ++d)
        if (named(kClientStructs, d->name)) structs[count++] = *d;
    e.structs(structs);
    for (const SF_EXTERN_ENTRY *x = sfSymExterns; x->name; ++x) {
        if (!named(kClientCalls, x->name)) continue;
        e.bind(x->name, x->addr);
        if (x->prototype) e.line(x->prototype);
    }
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

// The slot getter of a parameter and the struct it answers.
struct Getter {
    const char *name;
    const char *answers;
};

Getter getterOf(uint64_t type, bool array) {
    switch (type) {
    case SF_ARGTYPE_SMALLINT:
    case SF_ARGTYPE_INT:
        return array ? Getter{"sfSymVX4GetIntArray", "struct SF_INT_ARR"} : Getter{"sfSymVX4GetInt", "struct SF_INT"};
    case SF_ARGTYPE_BIGINT:
        return array ? Getter{"sfSymVX4GetBigIntArray", "struct SF_BIGINT_ARR"}
                     : Getter{"sfSymVX4GetBigInt", "struct SF_BIGINT"};
    case SF_ARGTYPE_REAL:
    case SF_ARGTYPE_DOUBLE:
        return array ? Getter{"sfSymVX4GetDoubleArray", "struct SF_DOUBLE_ARR"}
                     : Getter{"sfSymVX4GetDouble", "struct SF_DOUBLE"};
    default:
        return array ? Getter{"sfSymVX4GetStringArray", "struct SF_VX4STRING_ARR"}
                     : Getter{"sfSymVX4GetString", "struct _VX4String"};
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

// Each parameter's slot, looked up once: slot k is parameter k, held in a_k.
void addSlots(Emitter &e, const SF_VX4_METHOD &r) {
    for (int32_t k = 0; k < r.numArgs; ++k) {
        const SF_VX4_PARAM &p = r.params[k];
        Getter get = getterOf(p.type, p.form == SF_FORM_ARRAY);
        e.textF("   %s *a%i = %s(args, %i);\n", get.answers, static_cast<int>(k), get.name, static_cast<int>(k));
    }
}

// One argument expression per parameter, from its slot.
void addArguments(Emitter &e, const SF_VX4_METHOD &r) {
    for (int32_t k = 0; k < r.numArgs; ++k) {
        const SF_VX4_PARAM &p = r.params[k];
        bool array = p.form == SF_FORM_ARRAY;
        int i = static_cast<int>(k);
        e.text(k > 0 && k % 10 == 0 ? ",\n      " : ", ");
        if (isString(p.type)) {
            if (array)
                e.textF("a%i->s, a%i->num", i, i);
            else
                e.textF("a%i", i);
        } else if (array) {
            e.textF("a%i->val, a%i->ind, a%i->num", i, i, i);
        } else if (p.direction) {
            e.textF("&a%i->val, &a%i->ind", i, i);
        } else {
            e.textF("a%i->val, &a%i->ind", i, i);
        }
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
    e.textF("void %s(struct SF_ENV_INT *sfe, struct SF_MODULE_CONTEXT *moduleCtx, SFSym_h args) {\n", r.wrapperName);
    e.textF("   extern void (*%s)(", r.cellName);
    QZStatus st = addPrototype(e, r);
    if (st != QZ_OK) {
        r.wrapperName[0] = 0;
        return st;
    }
    e.text(");\n");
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
