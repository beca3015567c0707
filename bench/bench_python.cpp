// A two-integer Python function executed through the service (argument
// table, worker hand-off, conversions) against its floor: the same function
// called through the embedding API with the interpreter lock taken per call,
// plus a bare two-thread hand-off through kernel events; apart, and
// alternately with the floor's call made on the table's worker, where the
// service makes its own.
#include <Python.h>

#include "bench_python_support.h"
#include "bench_support.h"

#include <qzmk_test.h>
#include <sf_service.h>
#include <sf_sym.h>

#include <cstdlib>
#include <cstring>

namespace {

const char kSource[] = "def add(a, b):\n    '''Output: sum'''\n    return a + b\n";

struct Service {
    QZHandle *kernel = nullptr;
    SF_GCB *gcb = nullptr;
    SF_MODULE_CONTEXT *module = nullptr;
    PyObject *function = nullptr;  // the published function, for the direct calls

    Service() {
        gcb = bench::startService(QZ_BENCH_LIB_DIR, 2, 20, &kernel);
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
    ~Service() { stop(); }
    // Ends the service before the process's exit handlers run: by the time a
    // function-local static is destroyed, the interpreter's own exit handlers
    // may have run, and a shutdown then crashed.
    void stop() {
        if (function) {
            PyGILState_STATE state = PyGILState_Ensure();
            Py_DECREF(function);
            PyGILState_Release(state);
            function = nullptr;
        }
        if (gcb) sfShutdown(gcb);
        gcb = nullptr;
        if (kernel) qzmkTestDestroy(kernel);
        kernel = nullptr;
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

// What one execution's hand-off costs without the service around it.
void BM_BareHandOff(benchmark::State &state) { bench::bareHandOff(state, service().kernel); }
BENCHMARK(BM_BareHandOff)->UseRealTime();

// The direct call the floor makes on the worker, in place of a request: the
// service calls Python on its worker, and on a virtual machine two CPUs may
// differ in speed for a whole process, so a direct call on the benchmark's
// own thread would compare the CPUs as much as the service's work.
PyObject *g_workerFunction = nullptr;
long long g_workerArg = 0;
bool g_workerFailed = false;

QZStatus directCallOnWorker(SF_ENV_INT *, SF_MODULE_CONTEXT *, int32_t, const char *, void *) {
    const long long i = ++g_workerArg;
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject *args = Py_BuildValue("(LL)", i, 2LL);
    PyObject *r = args ? PyObject_CallObject(g_workerFunction, args) : nullptr;
    long long sum = r ? PyLong_AsLongLong(r) : -1;
    Py_XDECREF(r);
    Py_XDECREF(args);
    PyGILState_Release(gil);
    if (sum != i + 2) g_workerFailed = true;
    return 0;
}

// Service executions against the floor (a direct call on the table's worker,
// inside the hand-off to it), alternately in batches.
void BM_ServiceAgainstDirectAndHandOff(benchmark::State &state) {
    Service &s = service();
    if (!s.module || !s.function) {
        state.SkipWithError("no service with a Python engine");
        return;
    }
    SFSym_h t = sfSymCreate(s.gcb, s.module, 0, const_cast<char *>("add"));
    long long i = 0;
    auto execute = [&] {
        int64_t sum = 0;
        ++i;
        sfSymSetBigInt(t, 0, i);
        sfSymSetBigInt(t, 1, 2);
        return sfExecute(t) == 0 && sfSymGetBigInt(t, 2, &sum) == 0 && sum == i + 2;
    };
    g_workerFunction = s.function;
    g_workerFailed = false;
    // Each floor's hand-off first reads the worker's answer to the one before.
    bench::runAgainstWorkerHandOff(state, s.kernel, t, 500, execute, [] { return !g_workerFailed; },
                                   directCallOnWorker);
    if (g_workerFailed) state.SkipWithError("the direct call on the worker failed");
}
BENCHMARK(BM_ServiceAgainstDirectAndHandOff)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    service().stop();
    return 0;
}
