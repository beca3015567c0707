// The VX4 compiler through the real qzeds extension: compile a program, make
// an exec context, run the prologue and call native functions as the service
// does (on a kernel thread, under the root block's jump buffer).
#pragma once

#include "vx4rt_fixture.h"

#include <emit.h>
#include <qzext_cg.h>
#include <qzext_eds.h>

#include <csetjmp>
#include <functional>
#include <string>
#include <vector>

// One message the compiler reported to its handler.
struct EdsMessage {
    int32_t code = 0;
    int64_t line = 0;
    int64_t col = 0;
    std::string text;
};

// A journal that keeps each line it is given ("%s" lines as their text).
struct Vx4Journal {
    QZJnl head{};
    std::vector<std::u32string> lines;
    Vx4Journal();
    std::string text() const;
};

class Vx4Compiled {
public:
    // Creates an instance of the qzeds extension with a cancel flag (and an attention object).
    explicit Vx4Compiled(QZAttn *attention = nullptr);
    ~Vx4Compiled();
    Vx4Compiled(const Vx4Compiled &) = delete;
    Vx4Compiled &operator=(const Vx4Compiled &) = delete;

    // Compiles UTF-8 source; the extension's status.
    QZStatus compile(const std::string &source);
    // Makes the exec context, owned by the calling kernel thread, and runs the prologue.
    // Answers the prologue's status (0: ran to its end).
    uint32_t start();
    // Runs the epilogue and frees the exec context.
    uint32_t finish();

    // The native function of a method by its declared name (the first of that name), or null.
    void *fn(const std::string &name) const;
    const QZEdsMethodDesc *desc(const std::string &name) const;
    const QZEdsMethodSet *methods() const { return static_cast<const QZEdsMethodSet *>(c->methodSet); }

    // Runs body(root) under the jump buffer: 0, or the status of the error exit.
    uint32_t run(const std::function<void(QZEDSC_EXEC *)> &body);
    // Calls a method's native function with the root block and args.
    template <class... A>
    uint32_t call(const std::string &name, A... args) {
        using F = void (*)(QZEDSC_EXEC *, A...);
        F f = reinterpret_cast<F>(fn(name));
        if (!f) {
            ADD_FAILURE() << "no native function for " << name;
            return 0xDEADu;
        }
        return run([&](QZEDSC_EXEC *r) { f(r, args...); });
    }

    QZEdsCompiler *c = nullptr;
    QZEDSC_EXEC *root = nullptr;
    QZEDJumpArea jump{};
    volatile uint64_t cancel = 0;
    std::vector<EdsMessage> messages;
    Vx4Journal jnl;
    std::string journal() const; // messages as "line:col: text" lines

};

// The qzeds record (loaded once per test program).
QZExtEds *edsRecord();

// Source texts for tests: a data program around the given body lines.
std::string dataProgram(const std::string &body);

// Parse, check and emit a source text, as the compiler does before the code
// generator (both must succeed).
vx4::EmitOutput emitSource(const std::string &source, uint64_t maxText = vx4::kMaxGeneratedText);
