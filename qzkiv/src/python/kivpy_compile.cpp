// Compiling a Python module into a revision: the source runs as a module and
// every plain function whose doc string begins with "Output:" becomes an
// entry point, its positional parameters the inputs and the names after
// "Output:" the outputs.
#include "python/kivpy_internal.h"

#include <qzks_dates.h>

#include <cctype>
#include <cstring>

namespace {

const char kSfSource[] = "qzkivpython";

// One name of a list being built.
struct NameNode {
    char *name;
    NameNode *next;
};

// One exported function while the table is built.
struct Candidate {
    char *name;
    PyObject *function;
    NameNode *outputs;
    int32_t numOutputs;
    Candidate *next;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void freeNames(QZPool *pool, NameNode *n) {
    while (n) {
        NameNode *next = n->next;
        if (n->name) pool->qzmRelease(pool, n->name);
        pool->qzmRelease(pool, n);
        n = next;
    }
}

// Output names after "Output:": each name ends at white space, a comma or
// the end, and the two characters after it (", ") are stepped over.
bool parseOutputs(QZPool *pool, const char *d, int64_t n, Candidate *c) {
    NameNode **tail = &c->outputs;
    int64_t p = 7;
    while (p < n && isSpace(d[p])) ++p;
    int64_t q = p + 1;
    while (q <= n) {
        while (q < n && !isSpace(d[q]) && d[q] != ',' && d[q] != '\0') ++q;
        auto *node = static_cast<NameNode *>(pool->qzmAlloc(pool, sizeof(NameNode), QZ_ALLOC_ZERO));
        char *name = node ? static_cast<char *>(pool->qzmAlloc(pool, static_cast<uint64_t>(q - p + 1), QZ_ALLOC_ZERO))
                          : nullptr;
        if (!name) {
            if (node) pool->qzmRelease(pool, node);
            return false;
        }
        std::memcpy(name, d + p, static_cast<size_t>(q - p));
        node->name = name;
        *tail = node;
        tail = &node->next;
        ++c->numOutputs;
        p = q + 2;
        while (p < n && isSpace(d[p])) ++p;
        q = p + 1;
    }
    return true;
}

PyObject *importByName(const char *name) {
#if KIVPY3
    PyObject *n = PyUnicode_FromString(name);
#else
    PyObject *n = PyString_FromString(name);
#endif
    if (!n) return nullptr;
    PyObject *m = PyImport_Import(n);
    Py_DECREF(n);
    return m;
}

// The doc string of an object as inspect.getdoc gives it; NULL when none.
char *getDocs(QZLogger *logger, QZPool *pool, PyObject *object) {
    PyObject *inspect = importByName("inspect");
    if (!inspect) {
        PyErr_Clear();
        kivpy::logf(logger, LogLevel_Error, SF_LINE, U"Unable to locate inspect module.");
        return nullptr;
    }
    PyObject *getdoc = PyObject_GetAttrString(inspect, "getdoc");
    Py_DECREF(inspect);
    PyObject *doc = nullptr;
    if (getdoc && PyCallable_Check(getdoc)) doc = PyObject_CallFunctionObjArgs(getdoc, object, nullptr);
    Py_XDECREF(getdoc);
    if (!doc) {
        PyErr_Clear();
        kivpy::logf(logger, LogLevel_Error, SF_LINE, U"kivpythonGetDocs: Objects document string is NULL.");
        return nullptr;
    }
    char *text = doc == Py_None ? nullptr : kivpy::objectText(pool, doc);
    Py_DECREF(doc);
    return text;
}

// The positional parameter names of a function: the first element of what
// inspect describes of it (getfullargspec on Python 3, where getargspec is gone).
PyObject *parameterNames(QZLogger *logger, PyObject *function) {
    PyObject *inspect = importByName("inspect");
    if (!inspect) {
        PyErr_Clear();
        kivpy::logf(logger, LogLevel_Error, SF_LINE,
                    U"kivpythonGetInputParameterNames: Unable to locate inspect module.");
        return nullptr;
    }
#if KIVPY3
    PyObject *spec = PyObject_GetAttrString(inspect, "getfullargspec");
#else
    PyObject *spec = PyObject_GetAttrString(inspect, "getargspec");
#endif
    Py_DECREF(inspect);
    PyObject *result = nullptr;
    if (spec && PyCallable_Check(spec)) result = PyObject_CallFunctionObjArgs(spec, function, nullptr);
    Py_XDECREF(spec);
    PyObject *names = nullptr;
    if (result) {
        names = PySequence_GetItem(result, 0);
        Py_DECREF(result);
    }
    if (!names || !PySequence_Check(names)) {
        Py_XDECREF(names);
        PyErr_Clear();
        kivpy::logf(logger, LogLevel_Error, SF_LINE,
                    U"kivpythonGetInputParameterNames: Unable to locate argument names for function.");
        return nullptr;
    }
    return names;
}

void freeCandidates(QZPool *pool, Candidate *c) {
    while (c) {
        Candidate *next = c->next;
        if (c->name) pool->qzmRelease(pool, c->name);
        Py_XDECREF(c->function);
        freeNames(pool, c->outputs);
        pool->qzmRelease(pool, c);
        c = next;
    }
}

void freeMethods(QZPool *pool, SF_METHOD *methods, int32_t count) {
    if (!methods) return;
    for (int32_t i = 0; i < count; ++i) {
        SF_METHOD *m = &methods[i];
        if (m->args) {
            for (int32_t k = 0; k < m->numInputs + m->numOutputs; ++k)
                if (m->args[k].name) pool->qzmRelease(pool, m->args[k].name);
            pool->qzmRelease(pool, m->args);
        }
        if (m->name) pool->qzmRelease(pool, m->name);
    }
    pool->qzmRelease(pool, methods);
}

// The exported functions of the module, in dir() order. False when memory
// ran out (the list built so far is in *head for the caller to free).
bool findFunctions(KIVPY_EXTENSION *ext, QZPool *pool, PyObject *module, Candidate **head, int32_t *count) {
    PyObject *names = PyObject_Dir(module);
    if (!names) return false;
    Candidate **tail = head;
    bool ok = true;
    Py_ssize_t n = PyList_Check(names) ? PyList_GET_SIZE(names) : 0;
    for (Py_ssize_t i = 0; i < n && ok; ++i) {
        char *name = kivpy::objectText(pool, PyList_GET_ITEM(names, i));
        if (!name) {
            ok = false;
            break;
        }
        PyObject *attr = nullptr;
        char *doc = nullptr;
        int64_t docLength = 0;
        if (std::strncmp(name, "__", 2) != 0) attr = PyObject_GetAttrString(module, name);
        if (!attr) PyErr_Clear();
        if (attr && Py_TYPE(attr) == &PyFunction_Type) doc = getDocs(ext->logger, pool, attr);
        if (doc) docLength = static_cast<int64_t>(std::strlen(doc));
        if (!doc || docLength < 7 ||
            (std::strncmp(doc, "Output:", 7) != 0 && std::strncmp(doc, "output:", 7) != 0)) {
            if (doc) pool->qzmRelease(pool, doc);
            Py_XDECREF(attr);
            pool->qzmRelease(pool, name);
            continue;
        }
        auto *c = static_cast<Candidate *>(pool->qzmAlloc(pool, sizeof(Candidate), QZ_ALLOC_ZERO));
        if (!c) {
            pool->qzmRelease(pool, doc);
            Py_DECREF(attr);
            pool->qzmRelease(pool, name);
            ok = false;
            break;
        }
        c->name = name;
        c->function = attr;
        *tail = c;
        tail = &c->next;
        ok = parseOutputs(pool, doc, docLength, c);
        pool->qzmRelease(pool, doc);
        ++*count;
    }
    Py_DECREF(names);
    return ok;
}

// The method table from the exported functions; NULL when it cannot be made.
SF_METHOD *buildMethods(KIVPY_EXTENSION *ext, QZPool *pool, Candidate *list, int32_t count) {
    auto *methods = static_cast<SF_METHOD *>(
        pool->qzmAlloc(pool, sizeof(SF_METHOD) * static_cast<uint64_t>(count > 0 ? count : 1), QZ_ALLOC_ZERO));
    if (!methods) return nullptr;
    int32_t j = 0;
    for (Candidate *c = list; c; c = c->next, ++j) {
        SF_METHOD *m = &methods[j];
        PyObject *params = parameterNames(ext->logger, c->function);
        if (!params) {
            freeMethods(pool, methods, j);
            return nullptr;
        }
        Py_ssize_t inputs = PySequence_Size(params);
        m->args = static_cast<SF_METHOD_ARG *>(pool->qzmAlloc(
            pool, sizeof(SF_METHOD_ARG) * static_cast<uint64_t>(inputs + c->numOutputs + 1), QZ_ALLOC_ZERO));
        bool ok = inputs >= 0 && m->args;
        for (Py_ssize_t k = 0; ok && k < inputs; ++k) {
            PyObject *item = PySequence_GetItem(params, k);
            m->args[k].name = item ? kivpy::objectText(pool, item) : nullptr;
            Py_XDECREF(item);
            m->args[k].type = SF_ARGTYPE_PYDESC;
            m->args[k].isInput = 1;
            ok = m->args[k].name != nullptr;
            if (ok) m->numInputs = static_cast<int32_t>(k + 1);
        }
        Py_DECREF(params);
        if (!ok) {
            PyErr_Clear();
            freeMethods(pool, methods, j + 1);
            return nullptr;
        }
        int32_t k = m->numInputs;
        for (NameNode *o = c->outputs; o; o = o->next, ++k) {
            m->args[k].name = o->name;  // moves into the table
            o->name = nullptr;
            m->args[k].type = SF_ARGTYPE_PYDESC;
            m->args[k].isInput = 0;
            ++m->numOutputs;
        }
        m->name = c->name;
        c->name = nullptr;
    }
    return methods;
}

// The exported functions in method-table order, for calls to find by index
// (a new reference); NULL (a Python error set) when it cannot be made.
PyObject *functionTuple(Candidate *list, int32_t count) {
    PyObject *tuple = PyTuple_New(count);
    int32_t i = 0;
    for (Candidate *c = list; tuple && c && i < count; c = c->next, ++i) {
        Py_INCREF(c->function);
        PyTuple_SET_ITEM(tuple, i, c->function);
    }
    return tuple;
}

// The Python error of a failed compile also goes to the module's compilation
// messages, where a publisher looks for why its publish failed.
void addMessage(KIVPY_EXTENSION *ext, SF_GCB *g, SF_MODULE_CONTEXT *m, const char *text) {
    if (!text[0] || m->numCompileMessages < 0 || m->numCompileMessages >= SF_MAX_COMPILE_MESSAGES) return;
    char *copy = nullptr;
    if (kivpythonUTF82chars(ext, text, &copy, g->Pool) != QZ_OK || !copy) return;
    m->compileMessages[m->numCompileMessages++] = copy;
}

}  // namespace

extern "C" QZStatus kivpythonCompilePython(KIVPY_EXTENSION *ext, SF_ENV_INT *env) {
    if (!env) return SF_E_PY_COMPILE;
    env->newRevision = 0;
    SF_GCB *g = env->gcb;
    SF_MODULE_CONTEXT *m = env->moduleCtx;
    if (!ext || !g || !m || !env->pySource || !kivpy::ready()) return SF_E_PY_COMPILE;
    QZPool *pool = g->Pool;

    int32_t number = sf::reserveRevisionNumber(m);

    auto *rev = static_cast<KIVPY_REVISION *>(pool->qzmAlloc(pool, sizeof(KIVPY_REVISION), QZ_ALLOC_ZERO));
    bool compiled = false;
    char summary[256] = "";  // the last line of a failure's traceback, for the log
    if (rev) {
        SF_REVISION *r = &rev->head;
        r->number = number;
        r->moduleCtx = m;
        r->source = sfAllocAndCopyString(pool, env->pySource);
        r->publishTag = env->publishTag ? sfAllocAndCopyString(pool, env->publishTag) : nullptr;
        r->dictionary.language = SF_LANG_PYTHON;
        r->dictionary.moduleName = sfAllocAndCopyString(pool, m->name);
        r->dictionary.number = number;
        bool copied = r->source && r->dictionary.moduleName && (r->publishTag || !env->publishTag);

        if (copied) {
            PyGILState_STATE state = kivpy::enter(g->qzPtr && g->qzPtr->qzThreadSelf(g->qzPtr));
            kivpy::adoptEncoding(ext, g);
            // The module body is guest code: its imports by plain name see its
            // own user context, and no interrupt left on this worker ends it.
            kivpy::GuestScope scope = kivpy::beginGuest(nullptr, m, false);
            // Tracebacks name the module as its author did.
            const char *fileName = m->name ? m->name : "";
#if KIVPY3
            PyObject *code = Py_CompileStringExFlags(r->source, fileName, Py_file_input, nullptr, -1);
#else
            PyObject *code = Py_CompileStringFlags(r->source, fileName, Py_file_input, nullptr);
#endif
            PyObject *module = nullptr;
            PyObject *modules = PyImport_GetModuleDict();
            // Each revision's module lives in the interpreter's table under a
            // name of its own, which no other module context, user context or
            // interpreter module shares.
            char moduleName[160];
            bool named = kivpy::privateName(m, number, moduleName, sizeof moduleName);
            char error[5760];
            error[0] = '\0';
            if (code && named) {
                // A number given back by a failed compile comes again: no
                // module of it may be left for the new source to run in.
                if (PyDict_GetItemString(modules, moduleName)) PyDict_DelItemString(modules, moduleName);
                PyErr_Clear();
                module = PyImport_ExecCodeModule(moduleName, code);
            }
            Py_XDECREF(code);
            if (!module) {
                kivpy::traceback(ext->logger, g, error);
                addMessage(ext, g, m, error);
                // "ZeroDivisionError: division by zero": the traceback's last line.
                size_t end = std::strlen(error);
                while (end > 0 && (error[end - 1] == '\n' || error[end - 1] == ' ')) --end;
                size_t begin = end;
                while (begin > 0 && error[begin - 1] != '\n') --begin;
                size_t n = end - begin < sizeof summary - 1 ? end - begin : sizeof summary - 1;
                std::memcpy(summary, error + begin, n);
                summary[n] = '\0';
                // The interpreter drops the name of a body that failed; made sure.
                if (named && PyDict_GetItemString(modules, moduleName)) PyDict_DelItemString(modules, moduleName);
                PyErr_Clear();
            } else {
                Candidate *list = nullptr;
                int32_t count = 0;
                SF_METHOD *methods = nullptr;
                PyObject *functions = nullptr;
                if (findFunctions(ext, pool, module, &list, &count)) methods = buildMethods(ext, pool, list, count);
                if (methods) functions = functionTuple(list, count);
                freeCandidates(pool, list);
                if (methods && !functions) {
                    freeMethods(pool, methods, count);
                    methods = nullptr;
                }
                if (methods) {
                    kivpy::publishModule(m, number, module);
                    r->compiledModule = module;
                    rev->functions = functions;
                    r->dictionary.methods = methods;
                    r->dictionary.numMethods = count;
                    compiled = true;
                } else {
                    // Importers by plain name still get the module of the
                    // revision that runs.
                    PyErr_Clear();
                    kivpy::forgetModule(module);
                    Py_DECREF(module);
                }
            }
            kivpy::endGuest(nullptr, scope);
            PyGILState_Release(state);
        }
        if (compiled) {
            double offset = 0;
            r->creationDT = qzzdtgmt(&offset);
            // Linked only now that it is complete: until then revision 0
            // keeps running the newest revision that is.
            sf::linkRevision(m, r);
            env->newRevision = number;
            return QZ_OK;
        }

        // Report and undo: the number goes back to the next publish.
        if (kivpy::on(g->logger, LogLevel_Error)) {
            QZChar *name = nullptr;
            if (chars2QZChars(g, r->dictionary.moduleName ? r->dictionary.moduleName : m->name, &name, pool) ==
                    QZ_OK &&
                name) {
                sfLogCode(g, LogLevel_Error, SF_LINE, kSfSource, SF_E_PY_COMPILE, name,
                          summary[0] ? summary : "see its compilation messages");
                pool->qzmRelease(pool, name);
            } else {
                sfLogText(g, LogLevel_Error, SF_LINE, kSfSource,
                          U"kivpythonCompilePython: Error transcoding module name to QZChar.");
            }
        }
        if (r->source) pool->qzmRelease(pool, r->source);
        if (r->publishTag) pool->qzmRelease(pool, r->publishTag);
        if (r->dictionary.moduleName) pool->qzmRelease(pool, r->dictionary.moduleName);
        pool->qzmRelease(pool, rev);
    }
    // The number goes to the next publish unless a later one was taken meanwhile.
    sf::returnRevisionNumber(m, number);
    env->newRevision = 0;
    return SF_E_PY_COMPILE;
}
