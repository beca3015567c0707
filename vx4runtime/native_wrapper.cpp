// Native method wrappers: the C text of `__mw` for one method, which reads
// every argument from the method's declared slots at addresses written into
// it and calls the native function, compiled once through the code generator.
//
// No frame here holds an object with a destructor: it runs under lookups
// that a VX4 error exit may leave.
#include <qzed_native.h>

#include <qzext_fileio.h>
#include <qzks_kernel.h>

namespace {

enum ResultClass { kValue, kStructure, kNone, kObject, kPackage };

// The C return type and result class of a method's return type; false for
// a type no wrapper can return.
bool resultOf(uint32_t type, const char **text, ResultClass *cls) {
    switch (type) {
    case QZEDS_TypeInt: *text = "int32_t"; *cls = kValue; return true;
    case QZEDS_TypeBigInt: *text = "int64_t"; *cls = kValue; return true;
    case QZEDS_TypeDouble: *text = "double"; *cls = kValue; return true;
    case QZEDS_TypeObj: *text = "struct QZEDSC_OBJ_EXEC *"; *cls = kPackage; return true;
    case QZEDS_TypeVX4String:
    case QZEDS_TypeString:
    case QZEDS_TypeBinary: *text = "void"; *cls = kObject; return true;
    case QZEDS_TypeDate:
    case QZEDS_TypeTime:
    case QZEDS_TypeTimeStamp: *text = "void"; *cls = kStructure; return true;
    case QZEDS_TypeNone: *text = "void"; *cls = kNone; return true;
    default: return false;
    }
}

// Whether a declared argument of this type has a text in the wrapper.
bool argumentSupported(uint32_t type) {
    switch (type) {
    case QZEDS_TypeInt:
    case QZEDS_TypeBigInt:
    case QZEDS_TypeDouble:
    case QZEDS_TypeVX4String:
    case QZEDS_TypeCharString:
    case QZEDS_TypeString:
    case QZEDS_TypeObj:
    case QZEDS_TypeDate:
    case QZEDS_TypeTime:
    case QZEDS_TypeTimeStamp:
    case QZEDS_TypeBinary: return true;
    default: return false;
    }
}

// The C type name a scalar or date-time argument is read as.
const char *scalarType(uint32_t type) {
    switch (type) {
    case QZEDS_TypeInt: return "int32_t";
    case QZEDS_TypeBigInt: return "int64_t";
    case QZEDS_TypeDouble: return "double";
    case QZEDS_TypeDate: return "struct tagQZTS_DATE_STRUCT";
    default: return "struct tagQZTS_TIMESTAMP_STRUCT";
    }
}

const char *objectType(uint32_t type) {
    switch (type) {
    case QZEDS_TypeVX4String: return "struct _VX4String";
    case QZEDS_TypeString: return "struct QZEDSC_STRING";
    case QZEDS_TypeObj: return "struct QZEDSC_OBJ_EXEC";
    default: return "struct QZEDSC_CHARSTRING";
    }
}

// The text of one declared argument: the native function receives by-value
// numbers as the value and the address of the indicator, by-value dates and
// times as the addresses of both, in/out and arrays as the pointers stored in
// the slot (arrays with their count), and strings and packages as the object.
QZStatus argumentText(QZGBuilder *b, DniArgSlot *slot) {
    const QZGBuilderOps *ops = b->ops;
    const uint32_t type = slot->type;
    const bool array = (slot->flags & QZED_DNI_ARRAY) != 0;
    const bool inout = !array && (slot->flags & QZED_DNI_INOUT) != 0;
    const char *t = scalarType(type);
    switch (type) {
    case QZEDS_TypeInt:
    case QZEDS_TypeBigInt:
    case QZEDS_TypeDouble: {
        void *value = type == QZEDS_TypeInt      ? static_cast<void *>(&slot->data.i32.value)
                      : type == QZEDS_TypeBigInt ? static_cast<void *>(&slot->data.i64.value)
                                                 : static_cast<void *>(&slot->data.f64.value);
        if (array)
            return ops->qzgAddTextF(b, 1, "*(%s **)0x%P, *(int8_t **)0x%P, *(int *)0x%P", t, &slot->data.ref.values,
                                    &slot->data.ref.indicators, &slot->data.ref.count);
        if (inout)
            return ops->qzgAddTextF(b, 1, "*(%s **)0x%P, *(int8_t **)0x%P", t, &slot->data.ref.values,
                                    &slot->data.ref.indicators);
        return ops->qzgAddTextF(b, 1, "*(%s *)0x%P, (int8_t *)0x%P", t, value, &slot->data.i32.indicator);
    }
    case QZEDS_TypeDate:
    case QZEDS_TypeTime:
    case QZEDS_TypeTimeStamp: {
        void *value = type == QZEDS_TypeDate ? static_cast<void *>(&slot->data.date.value)
                                             : static_cast<void *>(&slot->data.stamp.value);
        if (array)
            return ops->qzgAddTextF(b, 1, "*(%s **)0x%P,*(int8_t **)0x%P, *(int *)0x%P", t, &slot->data.ref.values,
                                    &slot->data.ref.indicators, &slot->data.ref.count);
        if (inout)
            return ops->qzgAddTextF(b, 1, "*(%s **)0x%P,*(int8_t **)0x%P", t, &slot->data.ref.values,
                                    &slot->data.ref.indicators);
        return ops->qzgAddTextF(b, 1, "(%s *)0x%P,(int8_t *)0x%P", t, value, &slot->data.date.indicator);
    }
    case QZEDS_TypeObj:
        return ops->qzgAddTextF(b, 1, "*(%s **)0x%P", objectType(type), &slot->data.obj.object);
    default:
        if (array)
            return ops->qzgAddTextF(b, 1, "*(%s **)0x%P, *(int *)0x%P", objectType(type), &slot->data.obj.object,
                                    &slot->data.obj.count);
        return ops->qzgAddTextF(b, 1, "*(%s **)0x%P", objectType(type), &slot->data.obj.object);
    }
}

// The whole wrapper text, piece by piece; the first failing append's status.
QZStatus writeWrapper(QZGBuilder *b, DniMethod *m, const char *r, ResultClass cls) {
    const QZGBuilderOps *ops = b->ops;
    QZStatus st = QZ_OK;
    auto add = [&](uint32_t flag, const char *text) {
        if (st == QZ_OK) st = ops->qzgAddText(b, flag, text, -1);
    };
    add(0, "typedef ");
    add(0, r);
    add(1, " (*__f)(void *, ...);\n");
    add(0, r);
    switch (cls) {
    case kValue: add(1, " __mw(void *__gcb, __f __ff, int8_t * __retind)\n"); break;
    case kStructure: add(1, " __mw(void *__gcb, __f __ff, void * __ret, int8_t * __retind)\n"); break;
    case kNone: add(1, " __mw(void *__gcb, __f __ff)\n"); break;
    case kObject:
    case kPackage: add(1, " __mw(void *__gcb, __f __ff, void *__ret)\n"); break;
    }
    add(1, "{\n");
    if (cls == kValue || cls == kPackage) {
        add(0, r);
        add(1, " ret;\n");
        if (st == QZ_OK) st = ops->qzgAddTextF(b, 1, "ret = (*(__ff))(__gcb");
    } else if (st == QZ_OK) {
        st = ops->qzgAddTextF(b, 1, "(*(__ff))(__gcb");
    }
    switch (cls) {
    case kValue: add(1, ", __retind"); break;
    case kObject:
    case kPackage: add(1, ", __ret"); break;
    case kStructure: add(1, ", __ret, __retind"); break;
    case kNone: break;
    }
    if (m->argCount > 0) add(1, ", ");
    for (int32_t k = 0; k < m->argCount && st == QZ_OK; ++k) {
        if (k > 0) add(1, ",");
        if (st == QZ_OK) st = argumentText(b, &m->args[k]);
    }
    if (st == QZ_OK) st = ops->qzgAddTextF(b, 1, ");\n");
    if (cls == kValue || cls == kPackage) add(1, "return ret;\n");
    add(1, "}\n");
    return st;
}

QZJnl *openListing() {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzJnlCreateFile == nullptr) return nullptr;
    static const QZFioParms parms = {U"mw_code", 7, QZFIO_MODE_WRITE, 0, 1024, 0};
    static const QZIOArgs io = {U"qzfileio", 8, &parms, {0, 0}};
    return h->qzJnlCreateFile(h, &io, 0, 0, "mw_code");
}

}  // namespace

extern "C" {

QZED_EXPORT int32_t GenReturnCode(DniMethodTable *table, int32_t index) {
    if (table == nullptr || index < 0 || index >= table->count || table->env == nullptr) return -1;
    DniMethod *m = &qzed_dni_methods(table)[index];
    if (m->wrapper != nullptr) return 0;
    if (m->wrapRefused != 0) return -1;
    // A method no wrapper can serve is refused before any text is written,
    // and for good: every later lookup fails without trying again.
    const char *r = nullptr;
    ResultClass cls = kNone;
    bool supported = resultOf(m->returnType, &r, &cls) && m->argCount >= 0 && (m->argCount == 0 || m->args != nullptr);
    for (int32_t k = 0; supported && k < m->argCount; ++k) supported = argumentSupported(m->args[k].type);
    if (!supported) {
        m->wrapRefused = 1;
        return -1;
    }
    QZEDS *env = table->env;
    auto *cg = static_cast<QZExtCg *>(env->codegenFactory);
    QZGBuilder *b = cg != nullptr ? cg->qzgCreate(cg, nullptr) : nullptr;
    if (b == nullptr) return -1;
    const QZGBuilderOps *ops = b->ops;
    // The wrapper outlives its builder; warnings are errors, so a text the
    // compiler doubts never becomes a wrapper.
    if (ops->qzgSetOption(b, QZG_OPT_KEEP_MODULES, 1) != QZ_OK || ops->qzgSetOption(b, QZG_OPT_WARNINGS, 3) != QZ_OK ||
        writeWrapper(b, m, r, cls) != QZ_OK) {
        ops->qzgDestroy(b);
        return -1;
    }
    // No compile without its listing: a stream that cannot be opened fails
    // this lookup, and the next one tries again.
    QZJnl *listing = openListing();
    if (listing == nullptr) {
        ops->qzgDestroy(b);
        return -1;
    }
    QZGModule *module = ops->qzgCompileListing(b, listing, "Method Call");
    if (listing->Flush != nullptr) listing->Flush(listing);
    listing->Destroy(listing);
    if (module == nullptr) {
        // Text that does not compile would not compile next time either;
        // only a passing failure (memory) leaves the method to try again.
        if (ops->qzgErrorClass(b) == QZG_ERR_PARSE) m->wrapRefused = 1;
        ops->qzgDestroy(b);
        return -1;
    }
    m->wrapper = module;
    m->entry = module->ops->qzgFindSymbol(module, "__mw");
    m->nextWrapped = static_cast<DniMethod *>(env->wrappedMethods);
    env->wrappedMethods = m;
    ops->qzgDestroy(b);
    return 0;
}

}  // extern "C"
