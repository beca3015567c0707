// A package with native methods as the VX4 compiler would declare it: native
// C functions compiled through the code generator, a method table with its
// declared slots, and a code generator that counts the builders it makes.
#pragma once

#include "vx4rt_fixture.h"

#include <qzed_native.h>

#include <memory>
#include <string>
#include <vector>

// The code generator record seen by the run time: the real one, with every
// builder it makes counted.
struct CountingCg {
    QZExtCg rec{};
    QZExtCg *real = nullptr;
    int creates = 0;
};

// One declared argument.
struct Declared {
    uint32_t type;
    uint32_t flags;
};

// A package's native methods on a program: up to kMaxMethods methods inline
// after the table head, as generated code lays them out.
class NativePackage {
public:
    static constexpr int kMaxMethods = 24;

    // Compiles the native functions in cText into the package's module.
    NativePackage(Vx4Program &program, const char *cText);
    ~NativePackage();
    NativePackage(const NativePackage &) = delete;
    NativePackage &operator=(const NativePackage &) = delete;

    // Declares a method; answers its index. packages: the declared class of
    // each package argument, in order.
    int32_t declare(const char32_t *name, const char *symbol, const char32_t *signature, uint32_t returnType,
                    std::vector<Declared> args, std::vector<const QZEDSC_NAME *> packages = {});

    DniMethodTable *table() { return &layout_.head; }
    DniMethod &method(int32_t i) { return layout_.methods[i]; }
    // A global of the native module.
    template <class T>
    T *global(const char *name) {
        return static_cast<T *>(module_->ops->qzgFindSymbol(module_, name));
    }
    CountingCg &codegen() { return cg_; }
    QZGModule *module() { return module_; }

private:
    struct Layout {
        DniMethodTable head;
        DniMethod methods[kMaxMethods];
    };
    Vx4Program &program_;
    Layout layout_{};
    CountingCg cg_;
    QZGBuilder *builder_ = nullptr;
    QZGModule *module_ = nullptr;
    std::vector<std::unique_ptr<DniArgSlot[]>> slots_;
    std::vector<std::unique_ptr<DniPackageName[]>> names_;
};

// The signature text of a call object.
std::u32string signatureText(const DniCall *call);
