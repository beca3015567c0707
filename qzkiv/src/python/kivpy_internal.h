// The Python engine's shared internals. The same sources build against the
// Python 2.7 and 3.x embedding interfaces; the differences live here.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <sf_sym.h>

#include "core/sf_internal.h"
#include "core/sf_pyengine.h"

#include <cstdint>

#if PY_MAJOR_VERSION >= 3
#define KIVPY3 1
#define KIVPY_BYTES_AS_STRING PyBytes_AsString
#define KIVPY_BYTES_CHECK PyBytes_Check
#else
#define KIVPY3 0
#define KIVPY_BYTES_AS_STRING PyString_AsString
#define KIVPY_BYTES_CHECK PyString_Check
#endif

// Statuses of the engine.

// A Python revision: the common head (whose compiledModule is the module
// object made from the source) and the exported functions, item i of the
// tuple being the function of dictionary.methods[i]; both are kept for the
// revision's life, so that a call never looks its function up. The tail is
// read only when compiledModule is set: a record of the common size holds
// no module.
struct KIVPY_REVISION {
    SF_REVISION head;
    PyObject *functions;
};
static_assert(sizeof(KIVPY_REVISION) == 120, "Python revision");

// The Python work of every worker is serialised by the interpreter lock;
// these are the engine's own process-wide facts.
namespace kivpy {

// True once the interpreter runs and may be entered (started here or by the
// host); a start that had to stop the interpreter leaves it false.
bool ready();

// Logs a NUL-terminated QZChar format at the level when the logger passes
// the level test; nothing is built otherwise.
void logf(QZLogger *logger, uint32_t level, const char *line, const QZChar *format, ...);
inline bool on(QZLogger *logger, uint32_t level) { return logger && qzLogEnabled(logger, level); }

// A session-encoded name as QZChar text from the global pool; NULL (after
// logging `failure` at level 2 on the logger) when it cannot be converted.
QZChar *qzName(QZLogger *logger, SF_GCB *g, const char *text, const QZChar *failure);
void freeQz(SF_GCB *g, QZChar *text);

// UTF-8 text of a Python object (Unicode as UTF-8, bytes as they are, any
// other object its repr) copied into a NUL-terminated block of the pool;
// NULL when it cannot be had. Interpreter lock held.
char *objectText(QZPool *pool, PyObject *o);
// Same, without a pool: the bytes object that holds the text (a new
// reference) and the text inside it.
PyObject *objectBytes(PyObject *o, const char **text);

// Reports a value that does not fit its output slot on the service logger.
void outputError(SF_GCB *g, const char *name, PyObject *value, const QZChar *typeName, int32_t index);

// Logs and consumes the pending Python error; 1 when there was one. With a
// buffer (of at least 5,760 bytes), the formatted UTF-8 text is left there.
int32_t traceback(QZLogger *engineLogger, SF_GCB *g, char *text = nullptr);

// Takes the interpreter lock. On a kernel thread (a worker) the thread's
// interpreter state is kept from its first call to the thread's end, not
// made and dropped around every call.
PyGILState_STATE enter(bool keepThreadState);

// The datetime C interface: imported once, under the interpreter lock.
bool importDateTime(QZLogger *logger);

// Prepares the interpreter for guest modules, once per interpreter: the
// import of a user context's published modules by plain name, and the
// functions that would end, replace or unguard the host process replaced
// with ones that raise RuntimeError. False (logged) when that failed and the
// engine must not run guest code. Interpreter lock held.
bool prepareInterpreter(QZLogger *logger);

// What an entry into guest code (a call, or a compile's module body) changes
// on its thread, given back at its end. Trivially destructible: a frame that
// holds it may be left by a jump.
struct GuestScope {
    void *slot;                       // the thread's call slot, NULL when none could be had
    int64_t outerCall;                // the call this one runs inside, 0 none
    SF_MODULE_CONTEXT *outerModule;
    bool interruptible;
};
// Interpreter lock held. Guest code of `module` begins on this thread: its
// imports by plain name see that module's user context; an interruptible
// call gets a new number, stored in the worker's pyThreadId for interrupts to
// name. An interrupt meant for an earlier call that still waits on the
// thread is dropped.
GuestScope beginGuest(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, bool interruptible);
// Interpreter lock held. True, and the error cleared, when the error set is
// the one an interrupt raises (qzkiv.Interrupted); else false, the error kept.
bool takeInterrupt();
// The guest code has returned: an interrupt no longer reaches the call, and
// one that arrived too late to end it is dropped.
void endInterruptible(const GuestScope &scope);
// Ends the scope: the outer call and module again, nothing left pending.
void endGuest(SF_ENV_INT *env, const GuestScope &scope);
// Raises RuntimeError in the call of that number while it runs; nothing
// happens once it has ended. Takes the interpreter lock.
void interruptCall(int64_t call);

// A published module's own name: a private prefix, the module context's name
// for reading, its identity and the revision number. False when it does not
// fit `out` (at least 96 bytes).
bool privateName(SF_MODULE_CONTEXT *m, int32_t number, char *out, size_t size);
// The module of revision `number` answers imports of the module context's
// plain name, for code of the same user context only, until a higher
// revision's does or it is forgotten. Interpreter lock held.
void publishModule(SF_MODULE_CONTEXT *m, int32_t number, PyObject *module);
// Removes the module from the interpreter's table and from the plain names
// it answers. Interpreter lock held.
void forgetModule(PyObject *module);

// Argument conversions, interpreter lock held.
QZStatus handleInput(KIVPY_EXTENSION *ext, SF_GCB *g, SFSym_h table, SF_METHOD_ARG *args, PyObject *tuple);
QZStatus handleOutput(KIVPY_EXTENSION *ext, SF_GCB *g, SFSym_h table, PyObject *result, SF_METHOD *method);

// Engine operations that other engine sources call.
QZStatus setEncoding(KIVPY_EXTENSION *ext, int32_t encoding);
// Gives a record that the service never handed an encoding (the fallback
// engine) the service's session encoding. Interpreter lock held.
void adoptEncoding(KIVPY_EXTENSION *ext, SF_GCB *g);

}  // namespace kivpy

extern "C" {
QZStatus kivpythonCompilePython(KIVPY_EXTENSION *ext, SF_ENV_INT *env);
QZStatus kivpythonExecPython(KIVPY_EXTENSION *ext, SF_ENV_INT *env, const char *functionName,
                             SF_MODULE_CONTEXT *module, uint32_t revision, void *table);
QZStatus kivpythonChars2UTF8Chars(KIVPY_EXTENSION *ext, const char *text, char **out, QZPool *pool);
QZStatus kivpythonUTF82chars(KIVPY_EXTENSION *ext, const char *text, char **out, QZPool *pool);
// Releases the module object and the function tuple of a Python revision
// under the interpreter lock; found by name in the library that built the
// revision.
SF_EXPORT void kivpythonReleaseRevisionObjects(void *module, void *functions);
}
