// The VX4 C emitter: turns checked program units into one C translation unit
// (instance records, one function per method, entry wrappers, prologue and
// epilogue) and says which run-time names that text calls.
#ifndef VX4C_EMIT_H
#define VX4C_EMIT_H

#include "checker.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vx4 {

// One checked unit to emit. Packages the main unit uses come first, each
// after the packages it uses; the main unit is last.
struct EmitUnit {
    const Module *module = nullptr;
    const CheckResult *check = nullptr;
};

// The most C text one program may make. The text grows with the source,
// and the code generator's time and memory with the text; past this bound
// the compile is refused with a message rather than left to take the
// worker for minutes. The built-in packages make well under 1 MB each.
constexpr uint64_t kMaxGeneratedText = uint64_t(16) << 20;

struct EmitOptions {
    // Read at every loop back-edge: non-zero ends the running call.
    const volatile uint64_t *cancelFlag = nullptr;
    // Status the error exit delivers when a call is cancelled.
    uint32_t cancelStatus = 0;
    // The running thread's attention object (queried now and then at back-edges).
    void *attention = nullptr;
    // Bytes of C text past which the program is refused (tests set less).
    uint64_t maxText = kMaxGeneratedText;
};

// One method of the main unit as the method set describes it.
struct EmittedMethod {
    const MethodSig *sig = nullptr; // null for the prologue and the epilogue
    std::string name;               // as declared ("_prologue", "_epilogue")
    std::string nativeName;         // its C function
    bool entry = false;             // a host entry point (the documented convention)
};

// A native package class the program uses: the exec context makes its method
// table and keeps it at that index of the root block's table list.
struct NativeClass {
    std::string className; // lower-cased
    std::string kind;      // hash, hiter, logger, http
};

struct EmitOutput {
    std::string text;                     // the C translation unit
    std::string entryDecls;               // prototypes of the entry wrappers and the types they name (client code)
    std::vector<EmittedMethod> methods;   // the main unit's, then _prologue and _epilogue
    std::vector<std::string> externs;     // run-time and C library names the text calls
    std::vector<Diagnostic> errors;       // what the emitter cannot compile
    std::string instanceSizeName;         // a const uint64_t global: bytes of the main instance record
    std::vector<NativeClass> natives;     // root block compilerWords[5]: DniMethodTable *[natives.size()]
};

EmitOutput emitProgram(const std::vector<EmitUnit> &units, const EmitOptions &options);

} // namespace vx4

#endif
