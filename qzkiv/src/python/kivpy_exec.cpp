// Executing one Python function of a revision: lookup and signature checks,
// the input, call and output phases, and the Python error report.
#include "args/sfsym_internal.h"
#include "core/sf_worker_loss.h"
#include "python/kivpy_internal.h"

#include <cstring>

namespace {

const char kSfSource[] = "qzkivpython";

// The revision that runs. The table's own (the execution holds a reference
// on it) needs no walk of the module's revisions under the contexts lock.
KIVPY_REVISION *findRevision(SF_MODULE_CONTEXT *m, int32_t number, SFSym_h table) {
    if (!m || m->language != SF_LANG_PYTHON) return nullptr;
    const SFSymTable *t = static_cast<const SFSymTable *>(table);
    SF_REVISION *r = t->moduleCtx == m && t->resolvedRev && t->resolvedRevision == number ? t->resolvedRev
                                                                                         : sf::findRevision(m, number);
    return reinterpret_cast<KIVPY_REVISION *>(r);
}

// The caller has just written the inputs, and will read the outputs: the
// table's lines that the call reads (the counts, the revision it was made
// for, the slots kept inline, where a call's arguments are) are asked for
// together at the start, so that their transfers overlap each other and the
// taking of the interpreter lock instead of each read waiting for its own.
// Every address lies inside the table, and nothing is read through them.
void prefetchTable(SFSym_h table) {
    constexpr size_t kLine = 64;
    const SFSymTable *t = static_cast<const SFSymTable *>(table);
    __builtin_prefetch(&t->size);
    __builtin_prefetch(&t->resolvedRev);
    const char *slots = reinterpret_cast<const char *>(t->inlineSlots);
    for (size_t at = 0; at < sizeof t->inlineSlots; at += kLine) __builtin_prefetch(slots + at);
    __builtin_prefetch(slots + sizeof t->inlineSlots - 1);
}

// The cached function of a method of the revision (borrowed: the revision
// holds it), NULL when the revision has none.
PyObject *cachedFunction(KIVPY_REVISION *rev, const SF_METHOD *method) {
    if (!rev->head.compiledModule || !rev->functions) return nullptr;
    Py_ssize_t i = method - rev->head.dictionary.methods;
    return i >= 0 && i < PyTuple_GET_SIZE(rev->functions) ? PyTuple_GET_ITEM(rev->functions, i) : nullptr;
}

SF_METHOD *findFunction(const char *name, SF_METHOD *table, int32_t count) {
    if (!name || !table || count < 1) return nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (table[i].name && std::strcmp(table[i].name, name) == 0) return &table[i];
    return nullptr;
}

// A slot the caller (or an earlier call on the same table) typed keeps its
// type through the re-declaration; its value is marked missing as well, so
// that a failed call never leaves an old value looking like a result.
void setOutputsNull(SFSym_h table) {
    int32_t size = sfSymGetSize(table);
    for (int32_t i = sfSymGetInputCount(table); i < size; ++i) {
        sfSymPyInit(table, i, SF_ARGTYPE_UNTYPED, 0, -1);
        sfSymSetMissing(table, i);
    }
}

// "module.function" messages name both; nothing is logged when either name
// cannot be converted.
void logNames(KIVPY_EXTENSION *ext, SF_GCB *g, const char *line, const QZChar *format, const char *first,
              const char *second, const QZChar *firstFailure, const QZChar *secondFailure) {
    if (!kivpy::on(ext->logger, LogLevel_Error)) return;
    QZChar *a = kivpy::qzName(ext->logger, g, first, firstFailure);
    QZChar *b = a ? kivpy::qzName(ext->logger, g, second, secondFailure) : nullptr;
    if (a && b) kivpy::logf(ext->logger, LogLevel_Error, line, format, a, b);
    kivpy::freeQz(g, a);
    kivpy::freeQz(g, b);
}

// The debug trace of a call: module.function(name=value, ...).
void logFunction(KIVPY_EXTENSION *ext, SF_GCB *g, const char *moduleName, const char *functionName,
                 SF_METHOD_ARG *args, PyObject *tuple, int32_t inputs) {
    QZLogger *logger = ext->logger;
    QZChar *module = kivpy::qzName(logger, g, moduleName, U"kivpythonLogFunction: Error transcoding module name to QZChar.");
    if (!module) return;
    QZChar *function =
        kivpy::qzName(logger, g, functionName, U"kivpythonLogFunction: Error transcoding function name to QZChar.");
    if (!function) {
        kivpy::freeQz(g, module);
        return;
    }
    QZPool *pool = g->Pool;
    char **values = static_cast<char **>(
        pool->qzmAlloc(pool, sizeof(char *) * static_cast<uint64_t>(inputs > 0 ? inputs : 1), QZ_ALLOC_ZERO));
    char *text = nullptr;
    if (values) {
        uint64_t length = 1;
        for (int32_t i = 0; i < inputs; ++i) {
            values[i] = kivpy::objectText(pool, PyTuple_GET_ITEM(tuple, i));
            if (!values[i]) PyErr_Clear();
            length += std::strlen(args[i].name ? args[i].name : "") + 1 + std::strlen(values[i] ? values[i] : "") +
                      (i ? 2 : 0);
        }
        text = static_cast<char *>(pool->qzmAlloc(pool, length, QZ_ALLOC_ZERO));
        for (int32_t i = 0; text && i < inputs; ++i) {
            if (i) std::strcat(text, ", ");
            std::strcat(text, args[i].name ? args[i].name : "");
            std::strcat(text, "=");
            std::strcat(text, values[i] ? values[i] : "");
        }
        for (int32_t i = 0; i < inputs; ++i)
            if (values[i]) pool->qzmRelease(pool, values[i]);
        pool->qzmRelease(pool, values);
    }
    if (text) {
        kivpy::logf(logger, LogLevel_Debug, SF_LINE, U"kivpythonLogFunction: Starting python execution of %s.%s(%hs)",
                    module, function, text);
        pool->qzmRelease(pool, text);
    } else {
        kivpy::logf(logger, LogLevel_Trace, SF_LINE,
                    U"kivpythonLogFunction: Error transcoding parameters and values to QZChar.");
    }
    kivpy::freeQz(g, module);
    kivpy::freeQz(g, function);
}

// What one call holds; given back at its end.
struct CallState {
    SF_METHOD *method;
    PyObject *tuple;
    PyObject *function;
    PyObject *result;
};

}  // namespace

namespace kivpy {

int32_t traceback(QZLogger *engineLogger, SF_GCB *g, char *out) {
    if (!ready()) return 0;
    PyGILState_STATE state = PyGILState_Ensure();
    if (!Py_IsInitialized() || !PyErr_Occurred()) {
        PyGILState_Release(state);
        return 0;
    }
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject *module = PyImport_ImportModule("traceback");
    if (!module) {
        PyErr_Clear();
        if (g)
            sfLogText(g, LogLevel_Error, SF_LINE, kSfSource,
                      U"Unable to locate traceback module. Unable to print python error messages.");
    } else {
        PyObject *format = PyObject_GetAttrString(module, tb ? "format_exception" : "format_exception_only");
        PyObject *lines = nullptr;
        if (format && PyCallable_Check(format))
            lines = tb ? PyObject_CallFunctionObjArgs(format, type, value ? value : Py_None, tb, nullptr)
                       : PyObject_CallFunctionObjArgs(format, type, value ? value : Py_None, nullptr);
        if (lines && PyList_Check(lines) && (out || on(engineLogger, LogLevel_Error))) {
            char buffer[5760];
            std::memset(buffer, 0, sizeof buffer);
            Py_ssize_t n = PyList_GET_SIZE(lines);
            if (n > 32) n = 32;
            for (Py_ssize_t i = 0; i < n; ++i) {
                const char *text = nullptr;
                PyObject *bytes = objectBytes(PyList_GET_ITEM(lines, i), &text);
                if (bytes) {
                    std::strncat(buffer, text, 179);
                    Py_DECREF(bytes);
                }
            }
            // A traceback the caller keeps (a failed compile's, which goes to
            // the compilation messages) is logged only for debugging: once
            // is enough where a host shows both.
            logf(engineLogger, out ? LogLevel_Debug : LogLevel_Error, SF_LINE, U"Python Error Message: %hs", buffer);
            if (out) std::memcpy(out, buffer, sizeof buffer);
        }
        Py_XDECREF(lines);
        Py_XDECREF(format);
        Py_DECREF(module);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Clear();
    PyGILState_Release(state);
    return 1;
}

void outputError(SF_GCB *g, const char *name, PyObject *value, const QZChar *typeName, int32_t index) {
    if (!g || !on(g->logger, LogLevel_Error)) return;
    QZChar *qzName = nullptr;
    if (chars2QZChars(g, name ? name : "", &qzName, g->Pool) != QZ_OK || !qzName) {
        sfLogText(g, LogLevel_Error, SF_LINE, kSfSource,
                  U"kivpythonHandleOutputError: Error transcoding argument name to QZChar.");
        return;
    }
    PyObject *str = value ? PyObject_Str(value) : nullptr;
    const char *text = nullptr;
    PyObject *bytes = str ? objectBytes(str, &text) : nullptr;
    if (!bytes) PyErr_Clear();
    if (index < 0)
        logf(g->logger, LogLevel_Error, SF_LINE,
             U"Argument type mismatch for variable: %s with value \"%hs\". Cannot convert to type %s.", qzName,
             bytes ? text : "{Unavailable}", typeName);
    else
        logf(g->logger, LogLevel_Error, SF_LINE,
             U"Argument type mismatch for variable: %s with value \"%hs\". Item at index %i cannot be converted to "
             U"type %s.",
             qzName, bytes ? text : "{Unavailable}", static_cast<int64_t>(index), typeName);
    Py_XDECREF(bytes);
    Py_XDECREF(str);
    freeQz(g, qzName);
}

}  // namespace kivpy

// The service runs this under its guard, whose fault policy for Python is
// to retire the interpreter, never to jump out of it: nothing here pushes a
// frame of its own that would.
extern "C" QZStatus kivpythonExecPython(KIVPY_EXTENSION *ext, SF_ENV_INT *env, const char *functionName,
                                        SF_MODULE_CONTEXT *module, uint32_t revision, void *table) {
    if (!ext || !env || !module || !table) return SF_E_EXEC_EXCEPTION;
    SF_GCB *g = env->gcb;
    if (!g) return SF_E_EXEC_EXCEPTION;
    CallState s{nullptr, nullptr, nullptr, nullptr};
    bool locked = false;
    PyGILState_STATE state = PyGILState_UNLOCKED;
    kivpy::GuestScope scope{nullptr, 0, nullptr, false};
    QZStatus status = SF_E_EXEC_EXCEPTION;
    int32_t size = 0, inputs = 0;

    prefetchTable(table);
    if (sf::pythonRetired()) {
        // A fault inside the interpreter retired it for the process.
        kivpy::logf(ext->logger, LogLevel_Error, SF_LINE, U"kivpythonExecPython: The Python engine is retired.");
        return SF_E_PYTHON_RETIRED;
    }
    if (!kivpy::ready()) {
        // The start had to stop the interpreter: it is never entered again.
        kivpy::logf(ext->logger, LogLevel_Error, SF_LINE, U"kivpythonExecPython: The Python interpreter is not running.");
        setOutputsNull(table);
        return SF_E_EXEC_EXCEPTION;
    }
    KIVPY_REVISION *rev = findRevision(module, static_cast<int32_t>(revision), table);
    s.method = rev ? findFunction(functionName, rev->head.dictionary.methods, rev->head.dictionary.numMethods)
                   : nullptr;
    if (!s.method) {
        logNames(ext, g, SF_LINE, U"kivpythonExecPython: Unable to find function %s.%s", module->name,
                 functionName, U"kivpythonExecPython: Error transcoding module name to QZChar.",
                 U"kivpythonExecPython: Error transcoding function name to QZChar.");
        goto nullOutputs;
    }
    // The interpreter lock is taken while the table's lines are on their way.
    {
        QZThread *self = g->qzPtr ? g->qzPtr->qzThreadSelf(g->qzPtr) : nullptr;
        state = kivpy::enter(self != nullptr);
        locked = true;
    }
    size = sfSymGetSize(table);
    inputs = sfSymGetInputCount(table);
    if (size != s.method->numInputs + s.method->numOutputs) {
        kivpy::logf(ext->logger, LogLevel_Error, SF_LINE,
                    U"kivpythonExecPython: Number of arguments does not match. Expected %d. Actual %d ",
                    static_cast<int64_t>(s.method->numInputs + s.method->numOutputs), static_cast<int64_t>(size));
        goto nullOutputs;
    }
    if (s.method->numInputs != inputs) {
        kivpy::logf(ext->logger, LogLevel_Error, SF_LINE,
                    U"kivpythonExecPython: Number of input arguments does not match. Expected %d. Actual %d ",
                    static_cast<int64_t>(s.method->numInputs), static_cast<int64_t>(inputs));
        goto nullOutputs;
    }

    kivpy::adoptEncoding(ext, g);
    // From here the call has a number that an interrupt names; nothing that
    // waited on this thread reaches it.
    scope = kivpy::beginGuest(env, module, true);

    s.tuple = PyTuple_New(inputs);
    if (!s.tuple) goto nullOutputs;
    if (kivpy::handleInput(ext, g, table, s.method->args, s.tuple) != QZ_OK) goto nullOutputs;

    // The function the revision was published with; held for the call.
    s.function = cachedFunction(rev, s.method);
    if (!s.function) {
        logNames(ext, g, SF_LINE, U"kivpythonExecPython: Could not locate function %s in module %s.", s.method->name,
                 module->name, U"kivpythonExecPython: Error transcoding function name to QZChar.",
                 U"kivpythonExecPython: Error transcoding module name to QZChar.");
        goto nullOutputs;
    }
    Py_INCREF(s.function);
    if (kivpy::on(ext->logger, LogLevel_Debug))
        logFunction(ext, g, module->name, s.method->name, s.method->args, s.tuple, inputs);
    s.result = PyObject_CallObject(s.function, s.tuple);
    // The interrupt's work is done once the call has returned; one arriving
    // late must not break the engine's own use of Python below.
    kivpy::endInterruptible(scope);
    Py_DECREF(s.function);
    s.function = nullptr;
    // An interrupt ended the call: what the host asked for, not the guest's
    // error, so it answers as C and VX4 calls do and logs no traceback.
    if (!s.result && kivpy::takeInterrupt()) {
        setOutputsNull(table);
        status = SF_E_INTERRUPTED;
        goto done;
    }
    if (PyErr_Occurred() || !s.result) goto nullOutputs;

    status = kivpy::handleOutput(ext, g, table, s.result, s.method);
    if (status == QZ_OK) goto done;
    goto report;

nullOutputs:
    setOutputsNull(table);
report:
    kivpy::traceback(ext->logger, g);
    status = SF_E_EXEC_EXCEPTION;
done:
    if (locked) {
        Py_XDECREF(s.function);
        Py_XDECREF(s.tuple);
        Py_XDECREF(s.result);
        kivpy::endGuest(env, scope);
        PyGILState_Release(state);
    }
    return status;
}
