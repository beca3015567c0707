// A two-integer Python function executed through the service (argument
// table, worker hand-off, conversions) against the same function called
// through the embedding API with the interpreter lock taken per call.
#include <Python.h>

#include <benchmark/benchmark.h>

#include <qzmk_test.h>
#include <sf_service.h>
#include <sf_sym.h>

#include <cstdlib>

namespace {

const char kSource[] = "def add(a, b):\n    '''Output: sum'''\n    return a + b\n";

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
        // The engine started the interpreter and registered the module.
        PyGILState_STATE state = PyGILState_Ensure();
        PyObject *m = PyImport_ImportModule("benchmod");
        if (m) {
            function = PyObject_GetAttrString(m, "add");
            Py_DECREF(m);
        }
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
BENCHMARK(BM_ServiceExecute);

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
BENCHMARK(BM_ServiceTableAndExecute);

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
BENCHMARK(BM_DirectCall);

}  // namespace

BENCHMARK_MAIN();
