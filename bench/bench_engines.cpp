// VX4 beside the engines a host would otherwise embed: each kernel written
// naturally in VX4 (one service call), in Lua 5.4 and in CPython (both
// embedded here, Python being the service's own interpreter called directly),
// run alternately in one benchmark with their results checked equal; the
// integer kernels also beside their C twins published as a C module; and the
// memory one call of a million PUTs or joins holds.
#include <Python.h>

#include "bench_python_support.h"
#include "bench_support.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <qzks_dates.h>
#include <sf_service.h>
#include <sf_service_int.h>
#include <sf_sym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- the kernels in each language ----------------------------------------------------

const char kVx4Kernels[] = R"(data _null_;
// 10M-integer sum, kept in a local and handed out once.
method sumto(int n, in_out bigint s);
   declare int i;
   declare bigint t;
   t = 0;
   do i = 1 to n;
      t = t + i;
   end;
   s = t;
end;
method fibr(int n) returns bigint;
   if n < 2 then return n;
   return fibr(n - 1) + fibr(n - 2);
end;
method fib(int n, in_out bigint r);
   r = fibr(n);
end;
// A line grown one piece a PUT, flushed every 4000 pieces.
method putk(int n, in_out bigint total);
   declare varchar(32767) s;
   declare int i;
   total = 0;
   do i = 1 to n;
      put into s: s i;
      if mod(i, 4000) = 0 then do;
         total = total + length(s);
         s = '';
      end;
   end;
end;
// The same line grown by joins.
method joink(int n, in_out bigint total);
   declare varchar(32767) s;
   declare int i;
   total = 0;
   s = '';
   do i = 1 to n;
      s = s || 'abcde';
      if mod(i, 4000) = 0 then do;
         total = total + length(s);
         s = '';
      end;
   end;
end;
// A long text walked in slices of 1000 characters.
method textk(varchar(1100000) t, in_out bigint acc);
   declare varchar(1000) sl, u;
   declare int p, n;
   acc = 0;
   n = lengthc(t);
   do p = 1 to n by 1000;
      sl = substr(t, p, 1000);
      u = upcase(sl);
      acc = acc + index(u, 'FOX');
   end;
end;
// m slices of 1000 characters taken near the end of t.
method slices(varchar(1100000) t, int m, in_out bigint acc);
   declare varchar(1000) sl;
   declare int k, n;
   acc = 0;
   n = lengthc(t);
   do k = 1 to m;
      sl = substr(t, n - 999 - mod(k, 1000), 1000);
      acc = acc + index(sl, 'fox');
   end;
end;
method deck(int n, in_out varchar(60) out);
   declare decimal(30,2) t, v;
   declare int i;
   t = 0;
   do i = 1 to n;
      v = i * 0.01n;
      t = t + v;
   end;
   out = t;
end;
method hashk(int n, in_out bigint s);
   declare package hash h;
   declare int i, rc;
   declare bigint v;
   h = _new_ hash();
   s = 0;
   do i = 1 to n;
      h.put(i, i * 2);
   end;
   do i = 1 to n;
      rc = h.get(i, v);
      s = s + v;
   end;
end;
enddata;
)";

// The functions are globals because luaCall finds them by name. Lua's find works in bytes while
// the other languages count characters, so positions are converted with utf8.len: in the text unit
// below, "fox" starts at byte 43 but at character 40, because three letters before it take two
// bytes each.
const char kLuaKernels[] = R"(
function sumto(n)
  local t = 0
  for i = 1, n do t = t + i end
  return t
end
local function fibr(n)
  if n < 2 then return n end
  return fibr(n - 1) + fibr(n - 2)
end
function fib(n) return fibr(n) end
function putk(n)
  local s, total = "", 0
  for i = 1, n do
    s = s .. " " .. i
    if i % 4000 == 0 then total = total + utf8.len(s); s = "" end
  end
  return total
end
function joink(n)
  local s, total = "", 0
  for i = 1, n do
    s = s .. "abcde"
    if i % 4000 == 0 then total = total + #s; s = "" end
  end
  return total
end
-- Slices by character through byte offsets found relative to the last one.
function textk(t)
  local acc, at = 0, 1
  while at <= #t do
    local nxt = utf8.offset(t, 1001, at) or #t + 1
    local u = string.upper(string.sub(t, at, nxt - 1))
    local k = string.find(u, "FOX", 1, true)
    if k then acc = acc + utf8.len(u, 1, k) end
    at = nxt
  end
  return acc
end
function slices(t, m)
  local acc, n = 0, utf8.len(t)
  for k = 1, m do
    local p = n - 999 - k % 1000
    local a = utf8.offset(t, p)
    local b = utf8.offset(t, 1001, a) or #t + 1
    local k2 = string.find(string.sub(t, a, b - 1), "fox", 1, true)
    if k2 then acc = acc + utf8.len(t, a, a + k2 - 1) end
  end
  return acc
end
function deck(n)
  local t = 0.0
  for i = 1, n do
    local v = i * 0.01
    t = t + v
  end
  return string.format("%.2f", t)
end
function hashk(n)
  local h, s = {}, 0
  for i = 1, n do h[i] = i * 2 end
  for i = 1, n do s = s + h[i] end
  return s
end
)";

// Doc strings starting "Output:" make entry points of the published module.
const char kPythonKernels[] = R"(from decimal import Decimal

def sumto(n):
    '''Output: s'''
    t = 0
    for i in range(1, n + 1):
        t = t + i
    return t

def fibr(n):
    if n < 2:
        return n
    return fibr(n - 1) + fibr(n - 2)

def fib(n):
    '''Output: r'''
    return fibr(n)

def putk(n):
    '''Output: total'''
    s, total = '', 0
    for i in range(1, n + 1):
        s = s + ' ' + str(i)
        if i % 4000 == 0:
            total += len(s)
            s = ''
    return total

def joink(n):
    '''Output: total'''
    s, total = '', 0
    for i in range(1, n + 1):
        s = s + 'abcde'
        if i % 4000 == 0:
            total += len(s)
            s = ''
    return total

def textk(t):
    '''Output: acc'''
    acc = 0
    for p in range(0, len(t), 1000):
        u = t[p:p + 1000].upper()
        acc += u.find('FOX') + 1
    return acc

def slices(t, m):
    '''Output: acc'''
    acc, n = 0, len(t)
    for k in range(1, m + 1):
        p = n - 999 - k % 1000
        acc += t[p - 1:p + 999].find('fox') + 1
    return acc

def deck(n):
    '''Output: out'''
    t = Decimal(0)
    c = Decimal('0.01')
    for i in range(1, n + 1):
        v = i * c
        t = t + v
    return str(t)

def hashk(n):
    '''Output: s'''
    h, s = {}, 0
    for i in range(1, n + 1):
        h[i] = i * 2
    for i in range(1, n + 1):
        s += h[i]
    return s
)";

// Only sumto and fib are declared between the marker lines, while fibr stays static. Results leave
// through the last pointer argument, which matches the place where ServiceCall reads its output.
// The sum needs 64 bits: for n = 10000000 it is 50000005000000.
const char kCKernels[] =
    "#define KIV_Public_Func_Proto_Begin\n"
    "void sumto(const int n, int64_t *s);\n"
    "void fib(const int n, int64_t *r);\n"
    "#define KIV_Public_Func_Proto_End\n"
    "void sumto(const int n, int64_t *s) {\n"
    "    int64_t t = 0;\n"
    "    for (int i = 1; i <= n; ++i) t += i;\n"
    "    *s = t;\n"
    "}\n"
    "static int64_t fibr(int n) { return n < 2 ? n : fibr(n - 1) + fibr(n - 2); }\n"
    "void fib(const int n, int64_t *r) { *r = fibr(n); }\n";

// 20 000 repetitions: 1 000 000 characters, 1 060 000 bytes of UTF-8.
const char kTextUnit[] = " Grüne Äpfel aus Köln: the quick brown fox jumps!!";

std::string repeated(int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += kTextUnit;
    return s;
}
// The text is built on first use and lives until the process exits, so Args can hold a plain
// pointer to it.
const std::string &longText() {
    static const std::string t = repeated(20000);
    return t;
}
// This gives 2000 characters, just enough for the slices kernel: its lowest start is 2000 - 999 -
// 999 = 2, and its highest, 1001, ends exactly at character 2000.
const std::string &shortText() {
    static const std::string t = repeated(40);
    return t;
}

// ---- the engines -----------------------------------------------------------------------

struct Engines {
    QZHandle *kernel = nullptr;
    SF_GCB *g = nullptr;
    SF_MODULE_CONTEXT *vx4 = nullptr, *c = nullptr, *py = nullptr;
    lua_State *L = nullptr;
    int32_t worker = -1; // held by this thread: every table is made on it
    // Holds the first failure only, as later steps write to it just when it is empty. An empty
    // string means every engine is ready, and the benchmarks test that before they use any of
    // them.
    std::string why;

    Engines() {
        // Without a service nothing else is built, and the null members left behind are what
        // stop() checks for.
        g = bench::startService(QZ_BENCH_LIB_DIR, 1, QZ_CEI_UTF8, &kernel);
        if (!g) {
            why = "no service";
            return;
        }
        SF_USER_CONTEXT *user = sfNewUserContext(g, "bench");
        vx4 = publish(user, SF_LANG_VX4, "kernels_vx4", kVx4Kernels);
        c = publish(user, SF_LANG_C, "kernels_c", kCKernels);
        // When the service has no Python extension, publish is not tried, so the line below
        // supplies the reason. If publish did fail, its own message is already in place and is
        // kept.
        py = g->pythonExt ? publish(user, SF_LANG_PYTHON, "kernelspy", kPythonKernels) : nullptr;
        if (!py && why.empty()) why = "no Python engine";
        if (py) {
            // Python objects may be touched only with the GIL held. The probe looks a function up
            // now, so that a missing module is reported as such and not as a failed answer in each
            // kernel. The error a failed lookup may have set is cleared before the GIL is given
            // back.
            PyGILState_STATE gil = PyGILState_Ensure();
            PyObject *probe = publishedFunction("_kiv_kernelspy_", "sumto");
            if (!probe && why.empty()) why = "the published Python module was not found";
            Py_XDECREF(probe);
            PyErr_Clear();
            PyGILState_Release(gil);
        }
        worker = sfBorrowTransactionThread(g);
        if (worker < 0 && why.empty()) why = "no worker";
        L = luaL_newstate();
        luaL_openlibs(L);
        // Running the chunk defines the kernels as globals. On failure the error message is on top
        // of the stack, which is where it is read from.
        if (luaL_dostring(L, kLuaKernels) != LUA_OK && why.empty()) why = std::string("lua: ") + lua_tostring(L, -1);
    }
    ~Engines() { stop(); }
    // Teardown goes from dependent to owner: the borrowed worker is returned while the service
    // still runs, and the service shuts down before its kernel is destroyed. Every handle is
    // reset, so the destructor's call after the one in main does nothing.
    void stop() {
        if (L) lua_close(L);
        L = nullptr;
        if (g && worker >= 0) sfReturnTransactionThread(g, worker);
        worker = -1;
        if (g) sfShutdown(g);
        g = nullptr;
        if (kernel) qzmkTestDestroy(kernel);
        kernel = nullptr;
    }
    // Success is a positive result from sfPublish, not QZ_OK. A null user, a failed module context
    // and a failed publish all end in a null return, with the reason recorded if it is the first.
    SF_MODULE_CONTEXT *publish(SF_USER_CONTEXT *user, int32_t language, const char *name, const char *source) {
        SF_MODULE_CONTEXT *m = user ? sfNewModuleContext(g, user, language, name, 0) : nullptr;
        if (m && sfPublish(g, m, source, "bench") > 0) return m;
        if (why.empty()) why = std::string(name) + " did not publish: " + messages(m);
        return nullptr;
    }
    std::string messages(SF_MODULE_CONTEXT *m) {
        char **texts = nullptr;
        int32_t count = 0;
        std::string out;
        if (!m || sfGetCompilationMessages(g, m, &texts, &count) != QZ_OK) return "no messages";
        // The length is tested before each append, so the text can pass 600 characters by one
        // message but no further messages are added after that.
        for (int32_t i = 0; i < count && out.size() < 600; ++i) out += std::string(texts[i] ? texts[i] : "") + "; ";
        sfDeleteCompilationMessages(m, texts, count);
        return out;
    }
};

// Construction happens on the first call, and the worker is borrowed by the thread that makes it.
Engines &engines() {
    static Engines e;
    return e;
}

// A kernel's answer, as each engine gives it: a number or a text.
struct Answer {
    bool ok = false;
    int64_t n = 0;
    std::string text;
    // A failed answer equals nothing, not even another failed one, so two engines that both fail
    // never count as agreeing. The member a kernel does not use keeps its default, which lets one
    // comparison serve numbers and texts.
    bool operator==(const Answer &o) const { return ok && o.ok && n == o.n && text == o.text; }
};

// Arguments: integers and texts, in order.
struct Args {
    std::vector<int64_t> ints;
    // Not owned: the string must outlive every call made with these arguments. With {{5000},
    // &text}, the text is argument 0 and 5000 is argument 1.
    const std::string *text = nullptr; // first, when given
};

// One VX4 or C call through the service on a table kept for the benchmark.
struct ServiceCall {
    // Stays null when there is no module or the table could not be made, and every call then
    // returns a failed answer.
    SFSym_h t = nullptr;
    ServiceCall(SF_MODULE_CONTEXT *m, const char *entry) {
        if (m) t = _sfSymCreate(engines().g, m, 0, const_cast<char *>(entry), engines().worker);
    }
    ~ServiceCall() {
        if (t) sfSymDestroy(t);
    }
    // Inputs are numbered from 0 and the output comes right after them, so once the inputs are set
    // k is the output's index: 1 for sumto(n, s), 2 for slices(t, m, acc). The in_out output is
    // not set here, because each kernel assigns it before reading it.
    Answer operator()(const Args &a, bool textOut) {
        Answer r;
        if (!t) return r;
        int32_t k = 0;
        if (a.text) sfSymSetVX4StringByLen(t, k++, a.text->data(), static_cast<int64_t>(a.text->size()));
        // The kernels declare these parameters as int, so a value must fit in 32 bits.
        for (int64_t v : a.ints) sfSymSetInt(t, k++, static_cast<int32_t>(v));
        if (sfExecute(t) != QZ_OK) return r;
        if (textOut) {
            char *s = nullptr;
            r.ok = sfSymGetString(t, k, &s) == 0 && s;
            // The text is copied out, so the answer does not depend on the table, which the next
            // call uses again.
            if (r.ok) r.text = s;
        } else {
            r.ok = sfSymGetBigInt(t, k, &r.n) == 0;
        }
        return r;
    }
};

// The Lua stack ends as it began: lua_pcall consumes the function and its arguments, and the one
// value it leaves, a result or an error message, is popped on both paths. Without that, the stack
// would grow with each iteration.
Answer luaCall(const char *fn, const Args &a, bool textOut) {
    lua_State *L = engines().L;
    Answer r;
    lua_getglobal(L, fn);
    int n = 0;
    if (a.text) {
        lua_pushlstring(L, a.text->data(), a.text->size());
        ++n;
    }
    for (int64_t v : a.ints) {
        lua_pushinteger(L, v);
        ++n;
    }
    if (lua_pcall(L, n, 1, 0) != LUA_OK) {
        lua_pop(L, 1);
        return r;
    }
    r.ok = true;
    // The string belongs to Lua and is only sure to stay valid while its value is on the stack, so
    // it is copied before the pop.
    if (textOut) r.text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    else r.n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return r;
}

// The Python function itself, its argument objects made outside the clock.
struct PyCall {
    PyObject *fn = nullptr;
    PyObject *args = nullptr;
    PyCall(const char *name, const Args &a) {
        if (!engines().py) return;
        PyGILState_STATE gil = PyGILState_Ensure();
        fn = publishedFunction("_kiv_kernelspy_", name);
        // The tuple is sized exactly, since PyTuple_SET_ITEM does no bounds check. That macro also
        // takes over the reference to each new object, so releasing the tuple releases them too.
        args = PyTuple_New(static_cast<Py_ssize_t>(a.ints.size() + (a.text ? 1 : 0)));
        Py_ssize_t k = 0;
        if (a.text)
            PyTuple_SET_ITEM(args, k++, PyUnicode_FromStringAndSize(a.text->data(), static_cast<Py_ssize_t>(a.text->size())));
        for (int64_t v : a.ints) PyTuple_SET_ITEM(args, k++, PyLong_FromLongLong(v));
        PyErr_Clear();
        PyGILState_Release(gil);
    }
    ~PyCall() {
        // Once the interpreter has been finalized, neither the GIL nor the references may be
        // touched, so they are left alone.
        if (!Py_IsInitialized()) return;
        PyGILState_STATE gil = PyGILState_Ensure();
        Py_XDECREF(fn);
        Py_XDECREF(args);
        PyGILState_Release(gil);
    }
    // The GIL is taken and released within each call, so it is part of the time measured, as is
    // turning the result into an Answer.
    Answer operator()(bool textOut) {
        Answer r;
        if (!fn) return r;
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject *v = PyObject_CallObject(fn, args);
        if (v) {
            r.ok = true;
            if (textOut) r.text = PyUnicode_Check(v) ? PyUnicode_AsUTF8(v) : "";
            else r.n = PyLong_AsLongLong(v);
            Py_DECREF(v);
        }
        // A kernel that raised gives a null result and a failed answer. The exception is cleared
        // so that it cannot leak into the next call.
        PyErr_Clear();
        PyGILState_Release(gil);
        return r;
    }
};

constexpr double kWarmUp = 0.2, kKernelTime = 1.5;  // seconds

// How every kernel runs (see runKernel).
void asKernel(benchmark::internal::Benchmark *b) {
    // Wall time is used because CPU time of the calling thread would miss work done on another
    // one.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(kKernelTime)->MinWarmUpTime(kWarmUp);
}

// The vector is taken by value, so sorting leaves the caller's samples in order. An even count
// gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// An empty text is taken to mean a numeric answer, so a kernel that succeeded with an empty text
// would show as 0.
std::string shown(const Answer &a) { return !a.ok ? "(failed)" : a.text.empty() ? std::to_string(a.n) : a.text; }

// One kernel in every engine, alternately, the starting engine turning each
// iteration. Counters: each engine's median time in ms, and the median over
// iterations of VX4's time over Lua's, CPython's and (for the integer
// kernels) the C module's. Lua's decimal sum is doubles: it is compared to
// the cent. Each kernel warms up first (kWarmUp): a process's first touch of
// the megabytes a kernel builds costs every engine page faults, on a virtual
// machine many times the kernel's own time, and a round alone would time
// those instead of the engine. Each then runs rounds for kKernelTime, so even
// the slowest (half a second) gives a median of three.
void runKernel(benchmark::State &state, const char *entry, const Args &args, bool textOut, bool withC,
               bool luaDoubles = false) {
    Engines &e = engines();
    if (!e.why.empty()) {
        state.SkipWithError(e.why.c_str());
        return;
    }
    // Tables and Python arguments are made before the loop, so only the calls are timed. Without
    // the C side its table gets a null module and is never called.
    ServiceCall vx4(e.vx4, entry);
    ServiceCall c(withC ? e.c : nullptr, entry);
    PyCall py(entry, args);
    using Clock = std::chrono::steady_clock;
    // Times are indexed by side: 0 VX4, 1 Lua, 2 CPython, 3 C. The ratio against side k is kept at
    // k - 1.
    std::vector<double> t[4], ratios[3];
    const int sides = withC ? 4 : 3;
    int first = 0;
    for (auto _ : state) {
        Answer got[4];
        double took[4] = {0, 0, 0, 0};
        for (int k = 0; k < sides; ++k) {
            // The order rotates: with three sides and first = 1, the round runs Lua, CPython, VX4,
            // and the next one starts with CPython. Over the rounds each engine takes each
            // position, so none keeps the advantage of going first or last.
            const int side = (first + k) % sides;
            const auto t0 = Clock::now();
            switch (side) {
            case 0: got[0] = vx4(args, textOut); break;
            case 1: got[1] = luaCall(entry, args, textOut); break;
            case 2: got[2] = py(textOut); break;
            default: got[3] = c(args, textOut); break;
            }
            took[side] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        first = (first + 1) % sides;
        // The comparison works on a copy, so that a failure message still shows what Lua really
        // returned.
        Answer lua = got[1];
        // A sum in doubles cannot match decimal text digit for digit. If it lies less than 0.5
        // from VX4's value, it takes over VX4's text and so passes the exact comparison below. For
        // a million terms that value is 5000005000.00.
        if (luaDoubles && lua.ok && got[0].ok &&
            std::fabs(std::atof(lua.text.c_str()) - std::atof(got[0].text.c_str())) < 0.5)
            lua.text = got[0].text;
        // Everything is compared with VX4's answer, so one wrong or failed engine ends the
        // benchmark before its round is recorded.
        if (!(got[0] == lua) || !(got[0] == got[2]) || (withC && !(got[0] == got[3]))) {
            std::string why = std::string(entry) + ": VX4 " + shown(got[0]) + ", Lua " + shown(got[1]) +
                              ", CPython " + shown(got[2]) + (withC ? ", C " + shown(got[3]) : "");
            state.SkipWithError(why.c_str());
            return;
        }
        for (int k = 0; k < sides; ++k) t[k].push_back(took[k]);
        // Each ratio uses two times from the same round, so a slowdown that hits a whole round
        // largely cancels out. A ratio above 1 means VX4 took longer.
        for (int k = 1; k < sides; ++k) ratios[k - 1].push_back(took[0] / took[k]);
    }
    state.counters["vx4_ms"] = median(t[0]);
    state.counters["lua_ms"] = median(t[1]);
    state.counters["py_ms"] = median(t[2]);
    state.counters["ratio_lua"] = median(ratios[0]);
    state.counters["ratio_py"] = median(ratios[1]);
    if (withC) {
        state.counters["c_ms"] = median(t[3]);
        state.counters["ratio_c"] = median(ratios[2]);
    }
}

// 20000 is a multiple of 4000, so the last piece is flushed and none is missing from the total.
// The longest line is 4000 pieces of six characters, 24000, within the VX4 variable's 32767.
void BM_KernelPutInto(benchmark::State &state) { runKernel(state, "putk", Args{{20000}}, false, false); }
BENCHMARK(BM_KernelPutInto)->Apply(asKernel);

void BM_KernelTextSlices(benchmark::State &state) {
    // Twenty text units fill a slice of 1000 characters exactly, so each slice starts on a unit
    // and finds the word at 40. A thousand slices give 40000.
    runKernel(state, "textk", Args{{}, &longText()}, false, false);
}
BENCHMARK(BM_KernelTextSlices)->Apply(asKernel);

void BM_KernelDecimalSum(benchmark::State &state) { runKernel(state, "deck", Args{{1000000}}, true, false, true); }
BENCHMARK(BM_KernelDecimalSum)->Apply(asKernel);

// The expected sum is 200000 * 200001 = 40000200000, too large for 32 bits, hence the bigint in
// the VX4 kernel.
void BM_KernelHash(benchmark::State &state) { runKernel(state, "hashk", Args{{200000}}, false, false); }
BENCHMARK(BM_KernelHash)->Apply(asKernel);

// The run makes 25 lines of 20000 characters, 500000 in total.
void BM_KernelJoin(benchmark::State &state) { runKernel(state, "joink", Args{{100000}}, false, false); }
BENCHMARK(BM_KernelJoin)->Apply(asKernel);

void BM_KernelSum(benchmark::State &state) { runKernel(state, "sumto", Args{{10000000}}, false, true); }
BENCHMARK(BM_KernelSum)->Apply(asKernel);

// The answer is 196418, reached through 635621 calls of fibr, so this kernel times calls more than
// arithmetic.
void BM_KernelFib(benchmark::State &state) { runKernel(state, "fib", Args{{27}}, false, true); }
BENCHMARK(BM_KernelFib)->Apply(asKernel);

// ---- a slice's cost against its source's length -------------------------------------------

// 5000 slices of 1000 characters near the end of a 1 MB text and of a 2 KB
// one, alternately: long_over_short is the median of their time ratio.
void BM_SubstrLongAgainstShort(benchmark::State &state) {
    Engines &e = engines();
    if (!e.why.empty()) {
        state.SkipWithError(e.why.c_str());
        return;
    }
    ServiceCall call(e.vx4, "slices");
    const Args longArgs{{5000}, &longText()}, shortArgs{{5000}, &shortText()};
    // The expected answers are worked out once in Lua, outside the timed part. If Lua failed, no
    // answer would equal them and both sides would be reported as wrong.
    const Answer wantLong = luaCall("slices", longArgs, false), wantShort = luaCall("slices", shortArgs, false);
    bench::runPaired(state, 1, [&] { return call(longArgs, false) == wantLong; },
                     [&] { return call(shortArgs, false) == wantShort; });
    // This must follow runPaired, because reading a counter that does not exist yet creates it as
    // 0.
    state.counters["long_over_short"] = state.counters["ratio"];
}
BENCHMARK(BM_SubstrLongAgainstShort)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- memory within a call -------------------------------------------------------------

// Resident bytes now, or the peak since the last reset.
int64_t statusKb(const char *field) {
    // The values are in kB, as the kernel prints them. The field name is passed with its colon,
    // atoll skips the blanks after it and stops at the unit, and -1 means the file or the field
    // was not found.
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n + 1);
    return -1;
}
void resetPeak() {
    // On Linux, writing 5 here sets the peak, VmHWM, back to the current resident size. The stream
    // closes on return, which is when the write is certain to have been made.
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// The peak resident memory of one call of QZ_BENCH_PUT_PASSES (a million
// unless set) PUTs or joins over the resident memory after a call of a
// thousand: grown_mb, at most 1 when the call holds only its live values.
void memoryOf(benchmark::State &state, const char *entry) {
    Engines &e = engines();
    if (!e.why.empty()) {
        state.SkipWithError(e.why.c_str());
        return;
    }
    const char *v = std::getenv("QZ_BENCH_PUT_PASSES");
    // A missing, zero, negative or non-numeric setting gives a million. The putk line holds 4000
    // numbers, each with a blank: seven digits make 32000 characters and still fit in 32767, while
    // eight digits would need 36000.
    const int64_t passes = v && std::atoll(v) > 0 ? std::atoll(v) : 1000000;
    ServiceCall call(e.vx4, entry);
    double grown = 0;
    for (auto _ : state) {
        // The short call brings in the memory that any call needs, so the baseline below already
        // includes it. It makes fewer than 4000 passes and never flushes, so its answer is 0 and
        // only its success is checked.
        if (!call(Args{{1000}}, false).ok) {
            state.SkipWithError("the short call failed");
            return;
        }
        // The order matters: the baseline is read, the peak is reset, and only then does the long
        // call run. Without the reset, a peak reached by an earlier benchmark would be charged to
        // this one.
        const int64_t before = statusKb("VmRSS:");
        resetPeak();
        const Answer a = call(Args{{passes}}, false);
        const int64_t peak = statusKb("VmHWM:");
        if (!a.ok) {
            state.SkipWithError("the long call failed");
            return;
        }
        // The difference is turned from kB into MB, and the largest over the iterations is kept,
        // never below 0.
        grown = std::max(grown, static_cast<double>(peak - before) / 1024.0);
    }
    state.counters["grown_mb"] = grown;
    state.counters["passes"] = static_cast<double>(passes);
}

void BM_MemoryOfPutInto(benchmark::State &state) { memoryOf(state, "putk"); }
// One iteration only, since a second would take its baseline after a long call that may already
// have enlarged the process.
BENCHMARK(BM_MemoryOfPutInto)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemoryOfJoins(benchmark::State &state) { memoryOf(state, "joink"); }
BENCHMARK(BM_MemoryOfJoins)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so anything left over is an error, and the program
    // ends before any engine is started.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The engines are stopped here, while main is still running, and not left to the destruction
    // of static objects at exit.
    engines().stop();
    return 0;
}
