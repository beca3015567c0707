// What the parts of the VX4 compiler extension share: the instance with the
// results of its compile, the run-time name resolver, and the exec context.
#pragma once

#include <qzext_cg.h>
#include <qzext_eds.h>
#include <qzext_string.h>

#include "ext_common.h"

#include <cstdint>

namespace edsc {

struct State; // C++ side of an instance (front-end results), made with new
struct Names; // run-time names found in the global scope, made with new

struct Instance {
    QZEdsCompiler pub;
    qzext::Link link;      // in the record's list of live instances
    State *state;          // NULL until the first compile
    QZExtCg *cg;           // the code generator, loaded at the first compile
    QZExtString *strings;  // the string factory, likewise
    QZGBuilder *builder;   // compiles the program; destroyed once it has
    QZGModule *module;     // the program's native code, kept past its builder
    uint64_t instanceSize; // bytes of the main unit's instance record
    int32_t liveContexts;  // exec contexts not yet freed
    bool ansimode;         // the program's null rules (vx4_options ansimode)
    const char *const *nativeClasses; // (class, kind) pairs of the native packages used, in the state
    int32_t nativeCount;
};

struct Ext {
    QZExtEds pub;
    QZPool *pool;
    qzext::Mutex mutex;
    qzext::Link instances;
    Names *names; // what resolve found in the global scope; under mutex
};

// The address of a run-time routine or C library function that generated
// code calls: the process's global scope first, then the object that holds
// the host's callbacks (the service, when a host loaded it privately).
void *resolve(const QZEdsCompiler *c, const char *name);

// Frees the record's names that resolve kept.
void dropNames(Ext *ext);

// Exec contexts (qzeds_exec.cpp).
QZStatus newExecContext(Instance *c, void **out, QZJnl *jnl);
QZStatus freeExecContext(Instance *c, void **context);

// Frees what the last compile left (method set, builders, module, front-end state).
void clearResults(Instance *c);

} // namespace edsc
