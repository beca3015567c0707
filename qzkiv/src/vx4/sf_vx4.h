// VX4 revisions inside the service: one compiled instance per worker, the
// method records the execute road and the argument tables read, and the
// operations the VX4 road's files share. What the core calls on the road is
// declared in core/sf_roads.h.
#pragma once

#include "core/sf_internal.h"
#include "core/sf_roads.h"

#include <qzext_cg.h>
#include <qzext_eds.h>
#include <qzed_exec.h>
#include <qzks_diag.h>

// One parameter of a method record, as the overload matcher of the argument
// table reads it (24 bytes: type at 0, direction flags at 8, a zero word at
// 16 that asks the matcher to test the direction of every parameter).
struct SF_VX4_PARAM {
    uint64_t type;        // SF_ARGTYPE_* the slot has (REAL travels as DOUBLE)
    uint32_t direction;   // QZEDS_PARAM_INOUT for in_out, else 0
    uint32_t arraySize;   // declared dimension; 0 scalar
    uint32_t checkWord;   // always 0
    uint32_t form;        // SF_FORM_ARRAY when the parameter is an array
};
static_assert(sizeof(SF_VX4_PARAM) == 24, "the matcher reads 24-byte parameter records");

// One method of a compiled program on one worker. The matcher reads the
// parameter count at 240 and the parameters inline at 248 (up to 8) or
// through the pointer at 440.
struct SF_VX4_METHOD {
    void *clientFunction;           // 0: SF_C_WRAPPER-shaped client function, NULL when not an entry
    char *name;                     // 8: session text of the name as declared (pool)
    void *fn;                       // 16: the native function; client code calls through this cell
    uint64_t type;                  // 24: vx4typeoid of the result; SF_VX4_TYPE_NONE when none
    uint32_t resultLength;          // 32
    uint32_t resultCei;             // 36
    uint8_t hasOutput;              // 40: a parameter is in_out
    uint8_t overloaded;             // 41: another entry has the same name without case
    uint8_t entry;                  // 42: callable by the host
    uint8_t reserved43[5];
    const QZEdsMethodDesc *desc;    // 48: the compiler's descriptor
    char wrapperName[80];           // 56: the client function's name
    char cellName[96];              // 136: the extern that names the fn cell
    const char *identity;           // 232: the revision dictionary's copy of the name, shown while it runs
    int32_t numArgs;                // 240
    uint32_t reserved244;
    SF_VX4_PARAM inlineParams[8];   // 248
    SF_VX4_PARAM *params;           // 440: inlineParams, or a pool array for more than 8
};
static_assert(offsetof(SF_VX4_METHOD, numArgs) == 240 && offsetof(SF_VX4_METHOD, inlineParams) == 248 &&
                  offsetof(SF_VX4_METHOD, params) == 440 && sizeof(SF_VX4_METHOD) == 448,
              "the overload matcher reads the method record at fixed offsets");

struct SF_VX4_HOME;

// One worker's instance of a revision.
struct SF_VX4_INSTANCE {
    QZEdsCompiler *compiler;
    const QZEdsMethodSet *methodSet;
    TSDiagMgr *diagMgr;
    int32_t numMethods;
    int32_t numEntries;
    SF_VX4_METHOD *methods;          // numMethods records (pool)
    QZEDSC_EXEC *execContext;
    QZGModule *nativeModule;         // the compiler's, for the interrupt's code range
    QZGModule *clientModule;
    QZGBuilder *builder;             // the client code's builder
    uint8_t ownsBuilder;             // the builder is the service's, not the compiler's
    uint8_t reserved[7];
    SF_VX4_HOME *home;               // keeps the compiler and context for tables' strings
};

// The strings of a table live in the string context of the instance the
// table was made on. A rebuild or the collector may tear that instance
// down while the table lives: its epilogue runs then, but its compiler and
// execution context stay parked here until the last table lets go.
struct SF_VX4_HOME {
    int64_t refs;                    // atomic: 1 for the instance in its slot, 1 per table
    SF_VX4_INSTANCE parked;          // what is left to free once refs reach 0
};

// A VX4 revision: the common head, the package it defines and one instance
// per worker.
struct SF_VX4_REVISION {
    SF_REVISION head;
    char *packageName;               // session text, lower case as the compiler gives it; NULL none
    int32_t workerCount;
    uint32_t reserved;
    SF_VX4_INSTANCE *vx4Instances;   // workerCount entries (pool)
};
static_assert(offsetof(SF_VX4_REVISION, head) == 0, "the core reads the head through sf::vx4Head");

namespace sf {

inline SF_VX4_REVISION *asVX4(SF_REVISION *r) { return reinterpret_cast<SF_VX4_REVISION *>(r); }

// Tears down one instance of revision number of module m: the termination
// method unless a run-time error or an interrupt broke the instance, the
// execution context, the compiler, the records and the client code. The
// instance is cleared. A termination method whose thread had to be given up
// on keeps all it may use.
void teardownInstance(SF_GCB *g, SF_VX4_INSTANCE *inst, SF_MODULE_CONTEXT *m, int32_t number);

// A table's hold on the home of an instance (NULL when it has none); the
// hold is released by releaseHome (core/sf_roads.h).
SF_VX4_HOME *holdHome(SF_VX4_INSTANCE *inst);

// Writes the client function of method record index into the instance's
// builder (last: compiles the builder and binds every record).
QZStatus genClientCode(SF_ENV_INT *env, SF_VX4_INSTANCE *inst, int32_t index, int32_t last);

// Calls a method that takes only the block (the prologue and the epilogue)
// of revision number of module m under a guard and a jump point of its own,
// hearing interrupts in the module's code. On a worker it runs in place and
// an interrupt addressed to "init" or "term" ends it; elsewhere the
// epilogue runs on a guest thread for its time limit at most. Answers 0, the
// status the run time's error exit delivered, SF_E_INTERRUPTED, the guard's
// exception status (the block is then marked broken), SF_W_TERM_NOT_RUN, or
// SF_E_TERM_ABANDONED when the epilogue's thread still runs it.
QZStatus runBlockMethod(SF_GCB *g, SF_VX4_INSTANCE *inst, int32_t index, SF_MODULE_CONTEXT *m, int32_t number);

// The entry record of the instance named entryName (without case) whose
// signature fits the table when the name is overloaded; NULL when none.
SF_VX4_METHOD *findVX4Method(SF_VX4_INSTANCE *inst, const char *entryName, SFSym_h table);

}  // namespace sf

extern "C" {
// The VX4 revision of a module (0: the newest linked), or NULL.
SF_EXPORT SF_REVISION *findVX4Revision(SF_GCB *gcb, SF_MODULE_CONTEXT *module, int32_t revision);
// The method record of the calling worker's instance for an entry name and a
// table, or NULL.
SF_EXPORT void *getVX4EntryPt(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, int32_t revision, const char *entryName,
                              SFSym_h table);
// Tears down one worker's instance of a revision; 0, or SF_E_MODULE_UNKNOWN.
SF_EXPORT QZStatus sfDeleteVX4ModuleFromThread(SF_GCB *gcb, SF_MODULE_CONTEXT *module, SF_REVISION *revision,
                                               int32_t worker);
// The compiler's callbacks.
SF_EXPORT void *sfQZEDSQGetConHandle(void *context, void *reserved);
SF_EXPORT int32_t ErrorMsgHandler(void *data, const QZChar *sqlState, int32_t code, uint64_t a, uint64_t b,
                                  va_list args);
SF_EXPORT int32_t sfQZEDSQErrorMsgV(void *context, const QZChar *sqlState, ...);
// Logs a module's run-time error code with its name and revision.
SF_EXPORT void sfLogModuleError(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, int32_t revision, uint32_t code);
}
