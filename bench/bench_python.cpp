// A two-integer Python function executed through the service (argument
// table, worker hand-off, conversions) against its floor: the same function
// called through the embedding API with the interpreter lock taken per call,
// plus a bare two-thread hand-off through kernel events.
#include <Python.h>

#include <benchmark/benchmark.h>

#include <qzmk_test.h>
#include <sf_service.h>
#include <sf_sym.h>

#include <cstdlib>
#include <cstring>

namespace {

const char kSource[] = "def add(a, b):\n    '''Output: sum'''\n    return a + b\n";

// The function `name` of the published module whose private name begins
// with `prefix` (a new reference), NULL when there is none. Lock held.
PyObject *publishedFunction(const char *prefix, const char *name) {
    PyObject *modules = PyImport_GetModuleDict();
    PyObject *key = nullptr, *module = nullptr;
    Py_ssize_t pos = 0;
    const size_t n = std::strlen(prefix);
    while (modules && PyDict_Next(modules, &pos, &key, &module)) {
        const char *text = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
        if (text && std::strncmp(text, prefix, n) == 0) return PyObject_GetAttrString(module, name);
    }
    return nullptr;
}

struct Service {
    QZHandle *kernel = nullptr;
    SF_GCB *gcb = nullptr;
    SF_MODULE_CONTEXT *module = nullptr;
    PyObject *function = nullptr;  // the published function, for the direct calls

    Service() {
        setenv("QZPATH", QZ_BENCH_LIB_DIR, 0);
        kernel = qzmkTestBoot();
        if (!kernel) return;
        const char *names[] = {"QZSFExportedQZHandle"};
        const int64_t nameLengths[] = {20};
        const char *values[] = {reinterpret_cast<const char *>(kernel)};
        const int64_t valueLengths[] = {8};
        gcb = sfGetHandle(2, 20, nullptr, 0, 3600, 300, nullptr, 1, names, nameLengths, 1, values, valueLengths);
        if (!gcb || !gcb->pythonExt) return;
        SF_USER_CONTEXT *user = sfNewUserContext(gcb, "bench");
        module = sfNewModuleContext(gcb, user, SF_LANG_PYTHON, "benchmod", 0);
        if (!module || sfPublish(gcb, module, kSource, "bench") != 1) {
            module = nullptr;
            return;
        }
        // The engine started the interpreter and keeps each revision's module
        // under a private name that begins with this prefix.
        PyGILState_STATE state = PyGILState_Ensure();
        function = publishedFunction("_kiv_benchmod_", "add");
        PyErr_Clear();
        PyGILState_Release(state);
    }
    ~Service() {
        if (function) {
            PyGILState_STATE state = PyGILState_Ensure();
            Py_DECREF(function);
            PyGILState_Release(state);
        }
        if (gcb) sfShutdown(gcb);
        if (kernel) qzmkTestDestroy(kernel);
    }
};

Service &service() {
    static Service s;
    return s;
}

// Set two inputs, execute on the table's worker, read the output.
void BM_ServiceExecute(benchmark::State &state) {
    Service &s = service();
    if (!s.module) {
        state.SkipWithError("no service with a Python engine");
        return;
    }
    SFSym_h t = sfSymCreate(s.gcb, s.module, 0, const_cast<char *>("add"));
    int64_t i = 0, sum = 0;
    for (auto _ : state) {
        sfSymSetBigInt(t, 0, i);
        sfSymSetBigInt(t, 1, 2);
        if (sfExecute(t) != 0) {
            state.SkipWithError("execute failed");
            break;
        }
        sfSymGetBigInt(t, 2, &sum);
        benchmark::DoNotOptimize(sum);
        ++i;
    }
    sfSymDestroy(t);
}
BENCHMARK(BM_ServiceExecute)->UseRealTime();

// The same with a table made and destroyed per call, as a host would.
void BM_ServiceTableAndExecute(benchmark::State &state) {
    Service &s = service();
    if (!s.module) {
        state.SkipWithError("no service with a Python engine");
        return;
    }
    int64_t i = 0, sum = 0;
    for (auto _ : state) {
        SFSym_h t = sfSymCreate(s.gcb, s.module, 0, const_cast<char *>("add"));
        sfSymSetBigInt(t, 0, i);
        sfSymSetBigInt(t, 1, 2);
        sfExecute(t);
        sfSymGetBigInt(t, 2, &sum);
        sfSymDestroy(t);
        benchmark::DoNotOptimize(sum);
        ++i;
    }
}
BENCHMARK(BM_ServiceTableAndExecute)->UseRealTime();

// The embedding API: lock, argument tuple, call, result, unlock.
void BM_DirectCall(benchmark::State &state) {
    Service &s = service();
    if (!s.function) {
        state.SkipWithError("no Python function");
        return;
    }
    long long i = 0, sum = 0;
    for (auto _ : state) {
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject *args = Py_BuildValue("(LL)", i, 2LL);
        PyObject *r = args ? PyObject_CallObject(s.function, args) : nullptr;
        sum = r ? PyLong_AsLongLong(r) : -1;
        Py_XDECREF(r);
        Py_XDECREF(args);
        PyGILState_Release(gil);
        benchmark::DoNotOptimize(sum);
        ++i;
    }
}
BENCHMARK(BM_DirectCall)->UseRealTime();

struct HandOff {
    QZHandle *h;
    QZEvent *work, *done, *stop, *exit;
};

uint64_t handOffMain(void *p) {
    auto *o = static_cast<HandOff *>(p);
    QZThread *self = o->h->qzThreadSelf(o->h);
    QZEvent *wake[2] = {o->stop, o->work};
    for (;;) {
        self->qzThreadWait(self, 2, wake, nullptr, 0, 0);
        if (o->stop->qzEventTest(o->stop, nullptr)) return 0;
        o->work->qzEventReset(o->work);
        o->done->qzEventPost(o->done, 0);
    }
}

// What one execution's hand-off costs without the service around it.
void BM_BareHandOff(benchmark::State &state) {
    QZHandle *h = service().kernel;
    if (!h) {
        state.SkipWithError("no kernel");
        return;
    }
    HandOff o{h, nullptr, nullptr, nullptr, nullptr};
    QZEvent **evs[] = {&o.work, &o.done, &o.stop, &o.exit};
    for (QZEvent **e : evs) *e = h->qzEventCreate(h, nullptr, nullptr, U"bench");
    QZThread *t = h->qzThreadCreate(h, handOffMain, &o, nullptr, o.exit, 0, nullptr, U"bench hand-off");
    QZThread *self = h->fallbackThread;
    for (auto _ : state) {
        o.work->qzEventPost(o.work, 0);
        self->qzThreadWait(self, 1, &o.done, nullptr, 0, 0);
        o.done->qzEventReset(o.done);
    }
    o.stop->qzEventPost(o.stop, 0);
    self->qzThreadWait(self, 1, &o.exit, nullptr, 0, 0);
    t->qzThreadDestroy(t);
    for (QZEvent **e : evs) (*e)->qzEventDestroy(*e);
}
BENCHMARK(BM_BareHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
