// The native package of the native-call tests: its module compiled through
// the real code generator, its method table and declared slots.
#include "native_fixture.h"

#include <qzed_qzstr.h>

#include <cstddef>

namespace {

// The cast back to CountingCg holds only while rec is its first member, because the factory
// pointer handed out is the address of rec. The real generator is called with its own record, not
// with the copy.
QZGBuilder *countedCreate(QZExtCg *e, QZJnl *jnl) {
    auto *c = reinterpret_cast<CountingCg *>(e);
    ++c->creates;
    return c->real->qzgCreate(c->real, jnl);
}

}  // namespace

NativePackage::NativePackage(Vx4Program &program, const char *cText) : program_(program) {
    static_assert(offsetof(Layout, methods) == sizeof(DniMethodTable), "methods follow the head");
    QZHandle *h = vx4Kernel();
    cg_.real = reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", 4, nullptr));
    if (cg_.real == nullptr) {
        ADD_FAILURE() << "qzcg not loadable";
        return;
    }
    // The copy keeps the real generator's other entries, so replacing qzgCreate is enough to count
    // builders.
    cg_.rec = *cg_.real;
    cg_.rec.qzgCreate = countedCreate;
    program_.env.codegenFactory = &cg_.rec;
    // Made through the real record, so this builder is not counted and creates is still 0 when the
    // constructor ends.
    builder_ = cg_.real->qzgCreate(cg_.real, h->defaultJournal);
    builder_->ops->qzgAddText(builder_, 1, cText, -1);
    module_ = builder_->ops->qzgCompile(builder_, h->defaultJournal, "natives");
    EXPECT_NE(module_, nullptr) << "the native functions did not compile";
    layout_.head.module = module_;
    layout_.head.env = &program_.env;
    layout_.head.defaultQualifier = U"home";
    layout_.head.packageName.s2 = U"lib";
    layout_.head.packageName.s3 = U"Natives";
}

// Per-method strings and wrappers go first, then the builder, and the generator they came from is
// released last. After a failed load, builder_ and real are null and are passed over.
NativePackage::~NativePackage() {
    for (int32_t i = 0; i < layout_.head.count; ++i) {
        DniMethod &m = layout_.methods[i];
        if (m.name != nullptr) m.name->ops->qzstringDestroy(m.name);
        if (m.signature.text != nullptr) m.signature.text->ops->qzstringDestroy(m.signature.text);
        // Whoever ends the environment unloads the wrappers.
        if (m.wrapper != nullptr) m.wrapper->ops->qzgModuleDestroy(m.wrapper);
    }
    // The program is only referenced here and lives on, so its environment must not keep a pointer
    // to cg_.rec.
    program_.env.wrappedMethods = nullptr;
    program_.env.codegenFactory = nullptr;
    if (builder_ != nullptr) builder_->ops->qzgDestroy(builder_);
    if (cg_.real != nullptr) cg_.real->head.Release(&cg_.real->head);
}

int32_t NativePackage::declare(const char32_t *name, const char *symbol, const char32_t *signature,
                               uint32_t returnType, std::vector<Declared> args,
                               std::vector<const QZEDSC_NAME *> packages) {
    int32_t i = layout_.head.count;
    if (i >= kMaxMethods) {
        ADD_FAILURE() << "too many methods";
        return -1;
    }
    DniMethod &m = layout_.methods[i];
    m.name = qzed_qzstrdupText(&program_.env, nullptr, name);
    m.symbol = symbol;
    m.signature.text = qzed_qzstrdupText(&program_.env, nullptr, signature);
    m.returnType = returnType;
    m.argCount = static_cast<int32_t>(args.size());
    // One zeroed slot more than the arguments, so a method without arguments still points at a
    // real slot. slots_ owns the array, whose address stays put when the vector grows.
    slots_.emplace_back(new DniArgSlot[args.size() + 1]());
    m.args = slots_.back().get();
    for (size_t k = 0; k < args.size(); ++k) {
        m.args[k].type = args[k].type;
        m.args[k].flags = args[k].flags;
    }
    if (!packages.empty()) {
        // One array serves as the linked list: with two packages, list[0].next is &list[1],
        // list[1].next is null and tail is &list[1].
        names_.emplace_back(new DniPackageName[packages.size()]());
        DniPackageName *list = names_.back().get();
        for (size_t k = 0; k < packages.size(); ++k) {
            list[k].name = packages[k];
            list[k].next = k + 1 < packages.size() ? &list[k + 1] : nullptr;
        }
        m.signature.head = list;
        m.signature.tail = &list[packages.size() - 1];
    }
    // Raised last, so the count takes in a method once its slot is filled.
    layout_.head.count = i + 1;
    return i;
}

std::u32string signatureText(const DniCall *call) {
    if (call == nullptr || call->signature == nullptr || call->signature->text == nullptr) return U"<none>";
    const QZString *s = call->signature->text;
    return std::u32string(s->text, s->length);
}
