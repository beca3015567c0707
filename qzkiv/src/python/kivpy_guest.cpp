// Guest Python code kept apart from other guests and from the host: call numbers
// for interrupts, private module names with imports by plain name, process-ending functions refused.
#include "python/kivpy_internal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

#if KIVPY3
#define KIVPY_TEXT PyUnicode_FromString
#define KIVPY_TEXT_FORMAT PyUnicode_FromFormat
#else
#define KIVPY_TEXT PyString_FromString
#define KIVPY_TEXT_FORMAT PyString_FromFormat
#endif

typedef decltype(PyThread_get_thread_ident()) ThreadIdent;

// One thread's part in engine calls. Slots are never freed: a thread that
// ends hands its slot to the next thread that calls into the engine, so an
// interrupt that walks them never meets freed memory.
struct CallSlot {
    int64_t call;                // the interruptible call running on the thread, 0 none
    SF_MODULE_CONTEXT *module;   // the module whose code runs there; read by the thread's own imports
    ThreadIdent thread;          // the interpreter's name of the owning thread
    CallSlot *next;              // guarded by the interpreter lock; only ever prepended
    bool inUse;                  // a live thread owns the slot
    bool posted;                 // an interrupt was raised on the thread and may wait there; guarded by
                                 // the interpreter lock
};

CallSlot *g_slots = nullptr;  // guarded by the interpreter lock
int64_t g_lastCall = 0;       // guarded by the interpreter lock
// What an interrupt raises in the call it names: a BaseException of its own,
// so that guest code's "except Exception" does not swallow it and the engine
// tells it from the guest's own errors. Made by prepareInterpreter; guarded
// by the interpreter lock.
PyObject *g_interrupted = nullptr;

// Gives the thread's slot back when the thread ends; no interpreter lock is
// needed, since no call runs on the thread any more.
struct SlotOwner {
    CallSlot *slot = nullptr;
    ~SlotOwner() {
        if (!slot) return;
        __atomic_store_n(&slot->call, int64_t{0}, __ATOMIC_RELAXED);
        __atomic_store_n(&slot->inUse, false, __ATOMIC_RELEASE);
    }
};
SF_HOT_TLS thread_local SlotOwner t_owner;

// The calling thread's slot, taken on its first call. Interpreter lock held.
CallSlot *ownSlot() {
    if (t_owner.slot) return t_owner.slot;
    CallSlot *s = nullptr;
    for (CallSlot *c = g_slots; c && !s; c = c->next)
        if (!__atomic_load_n(&c->inUse, __ATOMIC_ACQUIRE)) s = c;
    if (!s) {
        s = new (std::nothrow) CallSlot{};
        if (!s) return nullptr;
        s->next = g_slots;
        g_slots = s;
    }
    s->thread = PyThread_get_thread_ident();
    s->module = nullptr;
    s->posted = false;  // what a thread that ended left there went with it
    __atomic_store_n(&s->call, int64_t{0}, __ATOMIC_RELAXED);
    __atomic_store_n(&s->inUse, true, __ATOMIC_RELEASE);
    t_owner.slot = s;
    return s;
}

// Drops an asynchronous exception that an interrupt left waiting on the
// calling thread, whose slot is s. Only an interrupt raises one, and it
// marks the slot: a call that none reached reads nothing else. The field is
// cleared directly: asking the interpreter to clear it would flag every
// thread's evaluation loop.
void dropPending(CallSlot *s) {
    if (!s || !s->posted) return;
    s->posted = false;
    PyThreadState *ts = PyThreadState_Get();
    PyObject *pending = ts ? ts->async_exc : nullptr;
    if (!pending) return;
    ts->async_exc = nullptr;
    Py_DECREF(pending);
}

// ---- names of published modules ------------------------------------------

// Where a published module is found by its plain name: user context and
// name, to (revision number, module) of the newest revision published.
// Guarded by the interpreter lock.
PyObject *g_published = nullptr;

// The module of an entry of g_published (borrowed), NULL when it holds none.
PyObject *entryModule(PyObject *entry) {
    return entry && PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2 ? PyTuple_GET_ITEM(entry, 1) : nullptr;
}

void hex(const uint8_t *bytes, size_t n, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

// The key of a name in a user context's modules (a new reference), NULL
// when there is none.
PyObject *aliasKey(SF_MODULE_CONTEXT *m, const char *name) {
    SF_USER_CONTEXT *user = m ? m->owner : nullptr;
    if (!user || !name) return nullptr;
    char owner[33];
    hex(user->uuid, sizeof user->uuid, owner);
    PyObject *key = KIVPY_TEXT_FORMAT("%s:%s", owner, name);
    if (!key) PyErr_Clear();
    return key;
}

// The module that an import of `name` finds among the modules of the
// running code's user context; None when there is none. Called by the
// import machinery with the interpreter lock held.
PyObject *lookupPublished(PyObject *, PyObject *name) {
    CallSlot *s = t_owner.slot;
    const char *text = nullptr;
    PyObject *bytes = s && s->module && g_published ? kivpy::objectBytes(name, &text) : nullptr;
    PyObject *key = bytes ? aliasKey(s->module, text) : nullptr;
    Py_XDECREF(bytes);
    PyObject *found = key ? entryModule(PyDict_GetItem(g_published, key)) : nullptr;
    Py_XDECREF(key);
    PyErr_Clear();
    if (!found) found = Py_None;
    Py_INCREF(found);
    return found;
}

PyMethodDef g_lookupDef = {"lookup", lookupPublished, METH_O, nullptr};

// Run once in the interpreter: a path entry at the end of sys.path whose
// finder serves the running user context's modules by their plain names
// (after every module of the interpreter's own, which no published module
// replaces), and the functions that would end, replace or unguard the host
// process replaced with ones that raise. The finder gives the module under
// its private name, so the interpreter's table never holds a plain one.
const char kBootstrap[] = R"PY(
import os, sys
try:
    from importlib.machinery import ModuleSpec
except ImportError:
    ModuleSpec = None

class Loader(object):
    def __init__(self, module):
        self.module = module
    def create_module(self, spec):
        return self.module
    def exec_module(self, module):
        pass
    def load_module(self, fullname):
        return self.module

class Finder(object):
    def __init__(self, entry):
        if entry != MARK:
            raise ImportError("not the published modules")
    def find_spec(self, fullname, target=None):
        module = lookup(fullname)
        if module is None or ModuleSpec is None:
            return None
        return ModuleSpec(module.__name__, Loader(module))
    def find_module(self, fullname, path=None):
        module = lookup(fullname)
        return None if module is None else Loader(module)
    def invalidate_caches(self):
        pass

sys.path_hooks.insert(0, Finder)
sys.path.append(MARK)

ENDS = "it would end or replace the host process"
SIGNALS = "the host process's signals are not a module's to change"

def refusing(where, name, why):
    def refused(*args, **kwargs):
        raise RuntimeError("%s.%s is not available to modules run by the service: %s" % (where, name, why))
    refused.__name__ = name
    return refused

def refuse(module, where, names, why):
    for name in names:
        if hasattr(module, name):
            setattr(module, name, refusing(where, name, why))

getpid, getpgrp, exists = os.getpid, os.getpgrp, os.path.exists

def hitsHost(pid):
    # A process id names the host when it is its own, one of its threads'
    # (the kernel takes a thread's id for its process) or every process;
    # a negative one a group, the host's own or, at 0, the caller's.
    if pid in (0, -1):
        return True
    if pid < -1:
        return -pid == getpgrp()
    return pid == getpid() or exists("/proc/self/task/%d" % pid)

def guardKill(module, where):
    kill, killpg = getattr(module, "kill", None), getattr(module, "killpg", None)
    if kill is not None:
        def guardedKill(pid, sig):
            if sig != 0 and hitsHost(pid):
                raise RuntimeError("%s.kill of the host process is not available to modules run by the "
                                   "service: %s" % (where, ENDS))
            return kill(pid, sig)
        guardedKill.__name__ = "kill"
        module.kill = guardedKill
    if killpg is not None:
        def guardedKillpg(pgid, sig):
            if sig != 0 and pgid in (0, getpgrp()):
                raise RuntimeError("%s.killpg of the host process's group is not available to modules run "
                                   "by the service: %s" % (where, ENDS))
            return killpg(pgid, sig)
        guardedKillpg.__name__ = "killpg"
        module.killpg = guardedKillpg

ENDING = ("_exit", "abort", "fork", "forkpty", "execv", "execve")
for where in ("os", "posix"):
    try:
        module = __import__(where)
    except ImportError:
        continue
    refuse(module, where, ENDING, ENDS)
    guardKill(module, where)

SIGNALLING = ("signal", "siginterrupt", "set_wakeup_fd", "pthread_sigmask", "pthread_kill", "raise_signal",
              "alarm", "setitimer")
for where in ("_signal", "signal"):
    try:
        module = __import__(where)
    except ImportError:
        continue
    refuse(module, where, SIGNALLING, SIGNALS)

try:
    import faulthandler
except ImportError:
    faulthandler = None
if faulthandler is not None:
    refuse(faulthandler, "faulthandler", ("enable", "register", "dump_traceback_later"), SIGNALS)
    refuse(faulthandler, "faulthandler", ("_sigabrt", "_sigsegv", "_sigfpe", "_read_null", "_fatal_error",
                                          "_fatal_error_c_thread", "_stack_overflow"), ENDS)
)PY";

const char kMark[] = "<modules published to the service>";

// Set once the bootstrap has run in this interpreter; guarded by the
// interpreter lock.
bool g_prepared = false;

}  // namespace

namespace kivpy {

GuestScope beginGuest(SF_ENV_INT *env, SF_MODULE_CONTEXT *module, bool interruptible) {
    GuestScope scope{nullptr, 0, nullptr, interruptible};
    CallSlot *s = ownSlot();
    if (!s) return scope;
    dropPending(s);
    scope.slot = s;
    scope.outerCall = __atomic_load_n(&s->call, __ATOMIC_RELAXED);
    scope.outerModule = s->module;
    s->module = module;
    // A compile in the middle of a call is not that call: the call's
    // interrupt waits for it to come back.
    int64_t call = interruptible ? ++g_lastCall : 0;
    __atomic_store_n(&s->call, call, __ATOMIC_RELAXED);
    if (env && interruptible) __atomic_store_n(&env->pyThreadId, call, __ATOMIC_RELEASE);
    return scope;
}

void endInterruptible(const GuestScope &scope) {
    CallSlot *s = static_cast<CallSlot *>(scope.slot);
    if (s) __atomic_store_n(&s->call, int64_t{0}, __ATOMIC_RELAXED);
    dropPending(s);
}

void endGuest(SF_ENV_INT *env, const GuestScope &scope) {
    CallSlot *s = static_cast<CallSlot *>(scope.slot);
    if (s) {
        __atomic_store_n(&s->call, scope.outerCall, __ATOMIC_RELAXED);
        s->module = scope.outerModule;
    }
    if (env && scope.interruptible) __atomic_store_n(&env->pyThreadId, scope.outerCall, __ATOMIC_RELEASE);
    dropPending(s);
}

void interruptCall(int64_t call) {
    if (call <= 0 || !ready()) return;
    // The lock keeps the call from ending between the test and the setting:
    // its end takes the lock and drops what was set.
    PyGILState_STATE state = PyGILState_Ensure();
    for (CallSlot *s = g_slots; s; s = s->next) {
        if (__atomic_load_n(&s->call, __ATOMIC_RELAXED) == call && __atomic_load_n(&s->inUse, __ATOMIC_ACQUIRE)) {
            PyObject *raised = g_interrupted ? g_interrupted : PyExc_RuntimeError;
            if (PyThreadState_SetAsyncExc(s->thread, raised) > 0) s->posted = true;
            break;
        }
    }
    PyGILState_Release(state);
}

bool privateName(SF_MODULE_CONTEXT *m, int32_t number, char *out, size_t size) {
    if (!m || size < 96) return false;
    // The author's name, cut and reduced to what a Python name may hold, only
    // for reading; the module context's identity and the revision make it
    // unique, and the prefix keeps it off every interpreter module's name.
    char readable[41];
    size_t n = 0;
    for (const char *p = m->name ? m->name : ""; *p && n + 1 < sizeof readable; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        readable[n++] = plain ? static_cast<char>(c) : '_';
    }
    readable[n] = '\0';
    char identity[33];
    hex(m->uuid, sizeof m->uuid, identity);
    int written = std::snprintf(out, size, "_kiv_%s_%s_%d", readable, identity, static_cast<int>(number));
    return written > 0 && static_cast<size_t>(written) < size;
}

void publishModule(SF_MODULE_CONTEXT *m, int32_t number, PyObject *module) {
    if (!g_published) g_published = PyDict_New();
    PyObject *key = g_published ? aliasKey(m, m ? m->name : nullptr) : nullptr;
    PyObject *held = key ? PyDict_GetItem(g_published, key) : nullptr;
    // Two compiles of one module may end in either order: the plain name
    // stays with the higher revision, as revision 0 does.
    long newer = held && PyTuple_Check(held) && PyTuple_GET_SIZE(held) == 2
                     ? PyLong_AsLong(PyTuple_GET_ITEM(held, 0))
                     : -1;
    PyObject *entry = key && newer <= number ? Py_BuildValue("(lO)", static_cast<long>(number), module) : nullptr;
    if (entry && PyDict_SetItem(g_published, key, entry) != 0) PyErr_Clear();
    Py_XDECREF(entry);
    Py_XDECREF(key);
    PyErr_Clear();
}

void forgetModule(PyObject *module) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    const char *name = PyModule_Check(module) ? PyModule_GetName(module) : nullptr;
    PyObject *modules = PyImport_GetModuleDict();
    if (name && modules && PyDict_GetItemString(modules, name) == module) PyDict_DelItemString(modules, name);
    PyErr_Clear();
    // A newer revision may have taken the plain name already: only an entry
    // that still names this module goes.
    PyObject *keys = g_published ? PyDict_Keys(g_published) : nullptr;
    Py_ssize_t n = keys ? PyList_GET_SIZE(keys) : 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *key = PyList_GET_ITEM(keys, i);
        if (entryModule(PyDict_GetItem(g_published, key)) == module) PyDict_DelItem(g_published, key);
    }
    Py_XDECREF(keys);
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
}

bool takeInterrupt() {
    if (!g_interrupted || !PyErr_Occurred() || !PyErr_ExceptionMatches(g_interrupted)) return false;
    PyErr_Clear();
    return true;
}

bool prepareInterpreter(QZLogger *logger) {
    if (g_prepared) return true;
    if (!g_interrupted) {
        g_interrupted = PyErr_NewException(const_cast<char *>("qzkiv.Interrupted"), PyExc_BaseException, nullptr);
        if (!g_interrupted) PyErr_Clear();  // interrupts then raise RuntimeError
    }
    PyObject *globals = PyDict_New();
    PyObject *lookup = PyCFunction_New(&g_lookupDef, nullptr);
    PyObject *mark = KIVPY_TEXT(kMark);
    PyObject *result = nullptr;
    if (globals && lookup && mark && PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
        PyDict_SetItemString(globals, "lookup", lookup) == 0 && PyDict_SetItemString(globals, "MARK", mark) == 0)
        result = PyRun_String(kBootstrap, Py_file_input, globals, globals);
    Py_XDECREF(mark);
    Py_XDECREF(lookup);
    Py_XDECREF(globals);
    if (!result) {
        logf(logger, LogLevel_Error, SF_LINE,
             U"The Python engine could not guard the interpreter for guest modules and is not started.");
        traceback(logger, nullptr);
        PyErr_Clear();
        return false;
    }
    Py_DECREF(result);
    g_prepared = true;
    return true;
}

}  // namespace kivpy
