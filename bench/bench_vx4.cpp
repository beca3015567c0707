// The VX4 road's speed, each figure beside its floor in the same process
// (alone, and alternating with it in one benchmark): a trivial VX4 entry point
// against the same C entry point, a 300-line package published against a raw
// qzcg compile of the C the compiler makes of it, a ten-million-step VX4 loop
// against the same loop in C, a recursive fib (a method call a step), the
// built-in packages loaded into a fresh user context, the memory a revision
// of the 300-line package keeps on its worker, then a program on
// tap_table, and long if chains: time per arm, and a small publish of another
// context beside a long one.
#include "bench_support.h"

#include <checker.h>
#include <emit.h>
#include <parser.h>

#include <qzext_cg.h>
#include <qzks_dates.h>
#include <qzmk_test.h>
#include <sf_repository.h>
#include <sf_service.h>
#include <sf_service_int.h>
#include <sf_sym.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The built-in package sources the service library embeds.
extern "C" const char *const tap_logger, *const tap_hash, *const tap_hiter, *const tap_utilities,
    *const tap_datatype, *const tap_time, *const tap_datetime_static_data, *const tap_datetime,
    *const tap_datetime_utilities, *const tap_encoder, *const tap_tokenizer, *const tap_array, *const tap_int_array,
    *const tap_boolean_array, *const tap_float_array, *const tap_datetime_array, *const tap_string_array,
    *const tap_table, *const tap_restcallout;

namespace {

// Publishing is measured on one worker (one compile a publish); the execute
// figures need no more, since one host thread drives them.
constexpr int32_t kWorkers = 1;
constexpr int32_t kLoopCount = 10000000;

const char kVx4Add[] =
    "data _null_;\n"
    "method add(int a, int b, in_out int c);\n"
    "   c = a + b;\n"
    "end;\n"
    "enddata;\n";

const char kCAdd[] =
    "#define KIV_Public_Func_Proto_Begin\n"
    "void add(const int a, const int b, int *c);\n"
    "#define KIV_Public_Func_Proto_End\n"
    "void add(const int a, const int b, int *c) { *c = a + b; }\n";

// Both loops keep the sum in a local and hand it out once.
const char kVx4Loop[] =
    "data _null_;\n"
    "method sumto(int n, in_out bigint s);\n"
    "   declare int i;\n"
    "   declare bigint t;\n"
    "   t = 0;\n"
    "   do i = 1 to n;\n"
    "      t = t + i;\n"
    "   end;\n"
    "   s = t;\n"
    "end;\n"
    "enddata;\n";

const char kCLoop[] =
    "#define KIV_Public_Func_Proto_Begin\n"
    "void sumto(const int n, int64_t *s);\n"
    "#define KIV_Public_Func_Proto_End\n"
    "void sumto(const int n, int64_t *s) {\n"
    "    int64_t t = 0;\n"
    "    for (int i = 1; i <= n; ++i) t += i;\n"
    "    *s = t;\n"
    "}\n";

// A method call per step: fib(n) by its recursive definition, 2 fib(n + 1) - 1
// calls in all.
const char kVx4Fib[] =
    "data _null_;\n"
    "method fibr(int n) returns bigint;\n"
    "   if n < 2 then return n;\n"
    "   return fibr(n - 1) + fibr(n - 2);\n"
    "end;\n"
    "method fib(int n, in_out bigint r);\n"
    "   r = fibr(n);\n"
    "end;\n"
    "enddata;\n";
constexpr int32_t kFibOf = 25;
constexpr int64_t kFib25 = 75025;

// A program of a module author's on tap_table: a few typed columns, rows
// filled, sorted, and the table encoded.
const char kTableProgram[] =
    "data _null_;\n"
    "method fill(int n, in_out bigint rows, in_out varchar(32767) text);\n"
    "   declare package tap_table t;\n"
    "   declare int i, rc;\n"
    "   t = _new_ tap_table();\n"
    "   rc = t.addColumn('name', 'string');\n"
    "   rc = t.addColumn('count', 'int');\n"
    "   rc = t.addColumn('weight', 'float');\n"
    "   do i = 1 to n;\n"
    "      rows = t.addRow();\n"
    "      rc = t.setString('name', 'row');\n"
    "      rc = t.setInt('count', n - i);\n"
    "      rc = t.setFloat(3, i * 0.5);\n"
    "   end;\n"
    "   rc = t.sortBy('count');\n"
    "   rows = t.rowCount();\n"
    "   text = t.encode();\n"
    "end;\n"
    "enddata;\n";

int lineCount(const std::string &s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// A package of at least `lines` lines: package variables, init, and methods
// that each mix integer loops, branches, a select, doubles and strings.
std::string packageOfLines(int lines) {
    std::string s =
        "// Made by the benchmark: methods of ordinary statements.\n"
        "package bench_pkg / overwrite=yes;\n"
        "   declare double scale;\n"
        "   declare bigint calls;\n"
        "   declare varchar(64) label;\n"
        "   method init();\n"
        "      scale = 1.5;\n"
        "      calls = 0;\n"
        "      label = 'bench';\n"
        "   end;\n";
    // Each method adds 17 lines; the closing line 1.
    for (int k = 1; lineCount(s) + 1 < lines; ++k) {
        const std::string K = std::to_string(k);
        s += "   // Step " + K + ": integers, a double and a string.\n"
             "   method step" + K + "(int a, int b, in_out bigint r, in_out varchar(64) s, in_out double d);\n"
             "      declare int i;\n"
             "      r = " + K + ";\n"
             "      do i = 1 to a;\n"
             "         if mod(i, 3) = 0 then r = r + i * b;\n"
             "         elif mod(i, 3) = 1 then r = r - b;\n"
             "         else r = r + 1;\n"
             "      end;\n"
             "      d = r * scale + " + K + ";\n"
             "      select (mod(a, 4));\n"
             "         when (0) s = 'zero ' || label;\n"
             "         when (1, 2) s = upcase(label) || '" + K + "';\n"
             "         otherwise s = substr(label, 1, 2);\n"
             "      end;\n"
             "      calls = calls + 1;\n"
             "   end;\n";
    }
    s += "endpackage;\n";
    return s;
}

std::u32string decodeUtf8(const char *p) {
    std::u32string out;
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    while (*s) {
        char32_t c = *s;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) c &= 0x3F >> more;
        ++s;
        for (; more > 0 && (*s & 0xC0) == 0x80; --more, ++s) c = (c << 6) | (*s & 0x3F);
        out.push_back(more ? 0xFFFD : c);
    }
    return out;
}

// A hung service must not hang the run: past QZ_BENCH_LIMIT_S seconds (600
// unless set) the program says so and ends.
const bool kWatchdog = [] {
    const char *v = std::getenv("QZ_BENCH_LIMIT_S");
    const int limit = v && std::atoi(v) > 0 ? std::atoi(v) : 600;
    std::thread([limit] {
        std::this_thread::sleep_for(std::chrono::seconds(limit));
        std::fprintf(stderr, "bench_vx4: still running after %d s; ending\n", limit);
        std::_Exit(3);
    }).detach();
    return true;
}();

// ---- the service -----------------------------------------------------------------

using bench::Service;

// One service for the whole program, on a kernel of its own.
Service &service() {
    static Service s = bench::startServiceWithContext(QZ_BENCH_LIB_DIR, kWorkers);
    return s;
}

// A collector pass that frees whatever is marked, grace periods or not.
void collect(SF_GCB *g) { sfGarbageCollection(g, qzzdttme() + 1e6); }

std::string messages(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    char **texts = nullptr;
    int32_t count = 0;
    std::string out;
    if (sfGetCompilationMessages(g, m, &texts, &count) != QZ_OK) return "no messages";
    for (int32_t i = 0; i < count && out.size() < 400; ++i) out += std::string(texts[i] ? texts[i] : "") + "; ";
    sfDeleteCompilationMessages(m, texts, count);
    return out.empty() ? "no messages" : out;
}

// A module published once and kept for the program's life, or null with why.
struct Published {
    SF_MODULE_CONTEXT *m = nullptr;
    std::string why;
};

Published publishOnce(SF_USER_CONTEXT *ctx, int32_t language, const char *name, const char *source) {
    Service &s = service();
    Published p;
    p.m = sfNewModuleContext(s.g, ctx, language, name, 0);
    if (!p.m) {
        p.why = std::string("no module context ") + name;
        return p;
    }
    if (sfPublish(s.g, p.m, source, "bench") <= 0) {
        p.why = std::string(name) + " did not publish: " + messages(s.g, p.m);
        sfDeleteModuleContext(s.g, p.m);
        p.m = nullptr;
    }
    return p;
}

const Published &vx4Add() {
    static Published p = publishOnce(service().ctx, SF_LANG_VX4, "vx4add", kVx4Add);
    return p;
}
const Published &cAdd() {
    static Published p = publishOnce(service().ctx, SF_LANG_C, "cadd", kCAdd);
    return p;
}
const Published &vx4Loop() {
    static Published p = publishOnce(service().ctx, SF_LANG_VX4, "vx4loop", kVx4Loop);
    return p;
}
const Published &cLoop() {
    static Published p = publishOnce(service().ctx, SF_LANG_C, "cloop", kCLoop);
    return p;
}
const Published &vx4Fib() {
    static Published p = publishOnce(service().ctx, SF_LANG_VX4, "vx4fib", kVx4Fib);
    return p;
}

// Two tables on the one worker, which this thread holds while they live
// (a table of its own would hold it for its whole life).
struct TablePair {
    SF_GCB *g = nullptr;
    int32_t worker = -1;
    SFSym_h a = nullptr, b = nullptr;
    TablePair(SF_GCB *gcb, SF_MODULE_CONTEXT *ma, SF_MODULE_CONTEXT *mb, const char *entry) : g(gcb) {
        worker = sfBorrowTransactionThread(g);
        if (worker < 0) return;
        a = _sfSymCreate(g, ma, 0, const_cast<char *>(entry), worker);
        b = _sfSymCreate(g, mb, 0, const_cast<char *>(entry), worker);
    }
    ~TablePair() {
        if (a) sfSymDestroy(a);
        if (b) sfSymDestroy(b);
        if (worker >= 0) sfReturnTransactionThread(g, worker);
    }
    TablePair(const TablePair &) = delete;
    TablePair &operator=(const TablePair &) = delete;
};

// ---- 1. a trivial entry point ------------------------------------------------------

void executeAdd(benchmark::State &state, const Published &p) {
    if (!p.m) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    SFSym_h t = sfSymCreate(service().g, p.m, 0, const_cast<char *>("add"));
    if (!t) {
        state.SkipWithError("no table for add");
        return;
    }
    int32_t i = 0, out = 0;
    for (auto _ : state) {
        sfSymSetInt(t, 0, ++i);
        sfSymSetInt(t, 1, 1);
        if (sfExecute(t) != QZ_OK) {
            state.SkipWithError("execute failed");
            break;
        }
        sfSymGetInt(t, 2, &out);
        benchmark::DoNotOptimize(out);
    }
    if (out != i + 1) state.SkipWithError("add answered a wrong sum");
    sfSymDestroy(t);
}

void BM_Vx4ExecuteAdd(benchmark::State &state) { executeAdd(state, vx4Add()); }
BENCHMARK(BM_Vx4ExecuteAdd)->UseRealTime();

void BM_CExecuteAdd(benchmark::State &state) { executeAdd(state, cAdd()); }
BENCHMARK(BM_CExecuteAdd)->UseRealTime();

// Both entry points on one worker, alternately: the VX4 figure over the C one.
void BM_Vx4AgainstCExecuteAdd(benchmark::State &state) {
    const Published &v = vx4Add(), &c = cAdd();
    if (!v.m || !c.m) {
        state.SkipWithError(!v.m ? v.why.c_str() : c.why.c_str());
        return;
    }
    TablePair t(service().g, v.m, c.m, "add");
    SFSym_h tv = t.a, tc = t.b;
    if (tv && tc) {
        int32_t i = 0;
        auto call = [&i](SFSym_h t) {
            int32_t out = 0;
            sfSymSetInt(t, 0, ++i);
            sfSymSetInt(t, 1, 1);
            return sfExecute(t) == QZ_OK && sfSymGetInt(t, 2, &out) == 0 && out == i + 1;
        };
        bench::runPaired(state, 200, [&] { return call(tv); }, [&] { return call(tc); });
    } else {
        state.SkipWithError("no table for add");
    }
}
BENCHMARK(BM_Vx4AgainstCExecuteAdd)->UseRealTime();

// ---- 3. ten million steps ---------------------------------------------------------

void executeLoop(benchmark::State &state, const Published &p) {
    if (!p.m) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    SFSym_h t = sfSymCreate(service().g, p.m, 0, const_cast<char *>("sumto"));
    if (!t) {
        state.SkipWithError("no table for sumto");
        return;
    }
    int64_t sum = 0;
    for (auto _ : state) {
        sfSymSetInt(t, 0, kLoopCount);
        if (sfExecute(t) != QZ_OK) {
            state.SkipWithError("execute failed");
            break;
        }
        sfSymGetBigInt(t, 1, &sum);
        benchmark::DoNotOptimize(sum);
    }
    if (sum != int64_t{kLoopCount} * (kLoopCount + 1) / 2) state.SkipWithError("sumto answered a wrong sum");
    sfSymDestroy(t);
}

void BM_Vx4SumLoop(benchmark::State &state) { executeLoop(state, vx4Loop()); }
BENCHMARK(BM_Vx4SumLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CSumLoop(benchmark::State &state) { executeLoop(state, cLoop()); }
BENCHMARK(BM_CSumLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Vx4AgainstCSumLoop(benchmark::State &state) {
    const Published &v = vx4Loop(), &c = cLoop();
    if (!v.m || !c.m) {
        state.SkipWithError(!v.m ? v.why.c_str() : c.why.c_str());
        return;
    }
    TablePair t(service().g, v.m, c.m, "sumto");
    SFSym_h tv = t.a, tc = t.b;
    if (tv && tc) {
        auto call = [](SFSym_h t) {
            int64_t sum = 0;
            sfSymSetInt(t, 0, kLoopCount);
            return sfExecute(t) == QZ_OK && sfSymGetBigInt(t, 1, &sum) == 0 &&
                   sum == int64_t{kLoopCount} * (kLoopCount + 1) / 2;
        };
        bench::runPaired(state, 1, [&] { return call(tv); }, [&] { return call(tc); });
    } else {
        state.SkipWithError("no table for sumto");
    }
}
BENCHMARK(BM_Vx4AgainstCSumLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- 3b. a quarter of a million method calls ----------------------------------------

void BM_Vx4Fib(benchmark::State &state) {
    const Published &p = vx4Fib();
    if (!p.m) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    SFSym_h t = sfSymCreate(service().g, p.m, 0, const_cast<char *>("fib"));
    if (!t) {
        state.SkipWithError("no table for fib");
        return;
    }
    int64_t r = 0;
    for (auto _ : state) {
        sfSymSetInt(t, 0, kFibOf);
        if (sfExecute(t) != QZ_OK) {
            state.SkipWithError("execute failed");
            break;
        }
        sfSymGetBigInt(t, 1, &r);
        benchmark::DoNotOptimize(r);
    }
    if (r != kFib25) state.SkipWithError("fib answered a wrong number");
    sfSymDestroy(t);
}
BENCHMARK(BM_Vx4Fib)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the C the compiler makes -----------------------------------------------------

// The compiler's stages run here on the same sources, as the extension runs
// them: packages the program names come from `sources` (name -> text), each
// checked after those it uses, the program last.
struct Emitted {
    std::string text;
    std::string clientText; // what the client code of the service starts from
    std::vector<std::string> externs;
    std::string why; // empty when the text was made
};

struct Front {
    vx4::ParseResult parse;
    vx4::CheckResult check;
    std::string name;
};

struct Emitter {
    const std::vector<std::pair<const char *, const char *>> *sources = nullptr;
    std::deque<Front> units;
    std::set<std::string> loading;
    std::string why;

    vx4::PackagePtr load(const std::string &name) {
        for (const Front &u : units)
            if (u.name == name && u.check.kind == vx4::UnitKind::Package) return u.check.self;
        if (loading.count(name) || !sources) return nullptr;
        const char *text = nullptr;
        for (const auto &s : *sources)
            if (name == s.first) text = s.second;
        if (!text) return nullptr;
        loading.insert(name);
        Front f;
        f.name = name;
        f.parse = vx4::parseModule(decodeUtf8(text));
        if (f.parse.ok()) f.check = vx4::check(f.parse.module, finder());
        loading.erase(name);
        if (!f.parse.ok() || !f.check.ok()) {
            if (why.empty()) {
                const auto &d = f.parse.ok() ? f.check.diagnostics : f.parse.diagnostics;
                why = "package " + name + " does not compile";
                if (!d.empty())
                    why += ": line " + std::to_string(d.front().line) + ": " + d.front().message;
            }
            return nullptr;
        }
        units.push_back(std::move(f));
        return units.back().check.self;
    }
    vx4::FindPackage finder() {
        return [this](const std::string &n) { return load(n); };
    }

    Emitted emit(const std::string &source) {
        Emitted out;
        Front main;
        main.parse = vx4::parseModule(decodeUtf8(source.c_str()));
        if (!main.parse.ok()) {
            out.why = "the program does not parse";
            return out;
        }
        if (main.parse.module.unit && main.parse.module.unit->kind == vx4::UnitKind::Package)
            loading.insert(main.parse.module.unit->name);
        main.check = vx4::check(main.parse.module, finder());
        if (!main.check.ok()) {
            out.why = why.empty() ? "the program does not check" : why;
            return out;
        }
        units.push_back(std::move(main));
        std::vector<vx4::EmitUnit> list;
        for (const Front &u : units) list.push_back({&u.parse.module, &u.check});
        // Published programs check a cancel flag and the thread's attention at
        // every back-edge: so does this text (the addresses are only written
        // into it; its code never runs).
        static volatile uint64_t cancel = 0;
        static uint64_t attention[4] = {};
        vx4::EmitOptions options;
        options.cancelFlag = &cancel;
        options.cancelStatus = 1;
        options.attention = attention;
        vx4::EmitOutput o = vx4::emitProgram(list, options);
        if (!o.errors.empty()) {
            out.why = "the emitter refused the program: " + o.errors.front().message;
            return out;
        }
        out.text = std::move(o.text);
        out.clientText = std::move(o.entryDecls);
        out.externs = std::move(o.externs);
        return out;
    }
};

QZExtCg *codeGenerator() {
    static QZExtCg *cg = [] {
        QZHandle *h = service().kernel;
        return reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", 4, nullptr));
    }();
    return cg;
}

// One compile of the text as the extension hands it to qzcg: a new builder,
// the text, its run-time names bound, compile, destroy.
bool rawCompile(QZExtCg *cg, const std::string &text, const Emitted &e, const std::vector<void *> &addresses) {
    QZGBuilder *b = cg->qzgCreate(cg, nullptr);
    if (!b) return false;
    QZStatus st = b->ops->qzgAddText(b, 1, text.c_str(), static_cast<int64_t>(text.size()));
    for (size_t i = 0; st == QZ_OK && i < e.externs.size(); ++i)
        if (addresses[i]) st = b->ops->qzgDeclareExtern(b, e.externs[i].c_str(), addresses[i]);
    QZGModule *m = st == QZ_OK ? b->ops->qzgCompile(b, nullptr, "vx4") : nullptr;
    b->ops->qzgDestroy(b);
    return m != nullptr;
}

// The raw compile of emitted text (the program's, or with client the
// client code's start) in a loop, its run-time names found once.
void rawCompileLoop(benchmark::State &state, const Emitted &e, bool client = false) {
    if (!e.why.empty()) {
        state.SkipWithError(e.why.c_str());
        return;
    }
    QZExtCg *cg = codeGenerator();
    if (!cg) {
        state.SkipWithError("qzcg not loadable");
        return;
    }
    std::vector<void *> addresses;
    for (const std::string &n : e.externs) addresses.push_back(dlsym(RTLD_DEFAULT, n.c_str()));
    for (auto _ : state) {
        if (!rawCompile(cg, client ? e.clientText : e.text, e, addresses)) {
            state.SkipWithError("the emitted C did not compile");
            break;
        }
    }
    state.counters["c_bytes"] = static_cast<double>(client ? e.clientText.size() : e.text.size());
}

// Deletes the revision before `newest` (collecting now and then) and waits
// until the worker has done whatever that handed it, so the next publish
// starts on an idle worker.
void dropEarlier(SF_MODULE_CONTEXT *m, int32_t newest) {
    Service &s = service();
    if (newest > 1) sfDeleteRevision(s.g, m, static_cast<uint32_t>(newest - 1));
    if (newest % 16 == 0) collect(s.g);
    int32_t w = sfBorrowTransactionThread(s.g);
    if (w >= 0) sfReturnTransactionThread(s.g, w);
}

// CPU time of every thread of the process, in seconds.
double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Publishes `source` into module m again and again; each earlier revision is
// deleted out of the timing. The compile runs on the worker, so the CPU time
// of the whole process over each publish is counted beside the real time
// (process_cpu_ms): on a busy machine the gap is waiting for a CPU.
void publishLoop(benchmark::State &state, SF_MODULE_CONTEXT *m, const char *source) {
    Service &s = service();
    double cpu = 0;
    for (auto _ : state) {
        double before = processCpu();
        int32_t n = sfPublish(s.g, m, source, "bench");
        cpu += processCpu() - before;
        if (n <= 0) {
            std::string why = "publish failed: " + messages(s.g, m);
            state.SkipWithError(why.c_str());
            break;
        }
        state.PauseTiming();
        dropEarlier(m, n);
        state.ResumeTiming();
    }
    if (state.iterations() > 0) state.counters["process_cpu_ms"] = 1e3 * cpu / static_cast<double>(state.iterations());
}

// ---- 2. a 300-line package ---------------------------------------------------------

const std::string &package300() {
    static const std::string text = packageOfLines(300);
    return text;
}

void BM_Vx4Publish300Lines(benchmark::State &state) {
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.ctx, SF_LANG_VX4, "bench300", 0);
    if (!m) {
        state.SkipWithError("no module context");
        return;
    }
    publishLoop(state, m, package300().c_str());
    state.counters["vx4_lines"] = lineCount(package300());
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_Vx4Publish300Lines)->UseRealTime()->Unit(benchmark::kMillisecond);

const Emitted &emitted300() {
    static const Emitted e = Emitter{}.emit(package300());
    return e;
}

using bench::residentBytes;

// Memory one published revision of the package keeps on its one worker:
// resident bytes over 40 revisions kept at once (code mappings included),
// the heap's figure beside it, and the size of its C text and of its code.
void BM_Vx4RevisionMemory(benchmark::State &state) {
    constexpr int kKept = 40;
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.ctx, SF_LANG_VX4, "bench300kept", 0);
    if (!m) {
        state.SkipWithError("no module context");
        return;
    }
    // One publish and delete first: what is made once per process is not counted.
    int32_t first = sfPublish(s.g, m, package300().c_str(), "warm");
    if (first > 0) sfDeleteRevision(s.g, m, static_cast<uint32_t>(first));
    collect(s.g);
    malloc_trim(0);
    for (auto _ : state) {
        const int64_t rssBefore = residentBytes();
        const struct mallinfo2 before = mallinfo2();
        std::vector<int32_t> numbers;
        for (int i = 0; i < kKept; ++i) {
            int32_t n = sfPublish(s.g, m, package300().c_str(), "kept");
            if (n <= 0) {
                std::string why = "publish failed: " + messages(s.g, m);
                state.SkipWithError(why.c_str());
                break;
            }
            numbers.push_back(n);
        }
        const int64_t rssFull = residentBytes();
        const struct mallinfo2 full = mallinfo2();
        for (int32_t n : numbers) sfDeleteRevision(s.g, m, static_cast<uint32_t>(n));
        collect(s.g);
        state.counters["kib_per_worker"] = static_cast<double>(rssFull - rssBefore) / kKept / 1024;
        state.counters["heap_kib_per_worker"] =
            (static_cast<double>(full.uordblks + full.hblkhd) - static_cast<double>(before.uordblks + before.hblkhd)) /
            kKept / 1024;
    }
    state.counters["c_kib"] = static_cast<double>(emitted300().text.size()) / 1024;
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_Vx4RevisionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RawCompileOf300LineC(benchmark::State &state) { rawCompileLoop(state, emitted300()); }
BENCHMARK(BM_RawCompileOf300LineC)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a publish compiles besides the program: the start of its client code
// (the service adds a small function per entry point), a second qzcg compile.
void BM_RawCompileOfClientStart(benchmark::State &state) { rawCompileLoop(state, emitted300(), true); }
BENCHMARK(BM_RawCompileOfClientStart)->UseRealTime()->Unit(benchmark::kMillisecond);

// A C entry point that runs a routine of the benchmark's on the worker: the
// raw compile runs where the publish compiles, on the same thread, so that
// the two sides see the same CPU, caches and allocator arena.
const char kCOnWorker[] =
    "#define KIV_Public_Func_Proto_Begin\n"
    "void run(const int64_t fn, const int64_t arg, int *ok);\n"
    "#define KIV_Public_Func_Proto_End\n"
    "void run(const int64_t fn, const int64_t arg, int *ok) { *ok = ((int (*)(int64_t))fn)(arg); }\n";

const Published &cOnWorker() {
    static Published p = publishOnce(service().ctx, SF_LANG_C, "conworker", kCOnWorker);
    return p;
}

struct RawCompileJob {
    QZExtCg *cg;
    const std::string *text;
    const Emitted *e;
    const std::vector<void *> *addresses;
};

int runRawCompileJob(int64_t arg) {
    const RawCompileJob *j = reinterpret_cast<const RawCompileJob *>(static_cast<intptr_t>(arg));
    return rawCompile(j->cg, *j->text, *j->e, *j->addresses) ? 1 : 0;
}

// The raw compile handed to the one worker and back, as a publish is.
bool rawCompileOnWorker(const RawCompileJob &job) {
    const Published &p = cOnWorker();
    if (!p.m) return false;
    SFSym_h t = sfSymCreate(service().g, p.m, 0, const_cast<char *>("run"));
    if (!t) return false;
    int32_t ok = 0;
    sfSymSetBigInt(t, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(&runRawCompileJob)));
    sfSymSetBigInt(t, 1, static_cast<int64_t>(reinterpret_cast<intptr_t>(&job)));
    bool done = sfExecute(t) == QZ_OK && sfSymGetInt(t, 2, &ok) == 0 && ok == 1;
    sfSymDestroy(t);
    return done;
}

// The package's publish and the raw compile of its C, alternately, both on
// the one worker; each earlier revision is deleted outside the clocks.
void BM_Vx4PublishAgainstRawCompile(benchmark::State &state) {
    const Emitted &e = emitted300();
    QZExtCg *cg = codeGenerator();
    if (!e.why.empty() || !cg) {
        state.SkipWithError(!cg ? "qzcg not loadable" : e.why.c_str());
        return;
    }
    std::vector<void *> addresses;
    for (const std::string &n : e.externs) addresses.push_back(dlsym(RTLD_DEFAULT, n.c_str()));
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.ctx, SF_LANG_VX4, "bench300pair", 0);
    if (!m) {
        state.SkipWithError("no module context");
        return;
    }
    const RawCompileJob job{cg, &e.text, &e, &addresses};
    if (!cOnWorker().m) {
        state.SkipWithError(cOnWorker().why.c_str());
        return;
    }
    int32_t last = 0;
    bench::runPaired(
        state, 1, [&] { return (last = sfPublish(s.g, m, package300().c_str(), "bench")) > 0; },
        [&] { return rawCompileOnWorker(job); },
        [&] { dropEarlier(m, last); });
    if (last <= 0) {
        std::string why = "publish failed: " + messages(s.g, m);
        state.SkipWithError(why.c_str());
    }
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_Vx4PublishAgainstRawCompile)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The fixed part of a VX4 publish: the trivial program, whose C is mostly
// the prelude every program carries.
void BM_Vx4PublishTrivial(benchmark::State &state) {
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.ctx, SF_LANG_VX4, "trivial", 0);
    if (!m) {
        state.SkipWithError("no module context");
        return;
    }
    publishLoop(state, m, kVx4Add);
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_Vx4PublishTrivial)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawCompileOfTrivialC(benchmark::State &state) {
    static const Emitted e = Emitter{}.emit(kVx4Add);
    rawCompileLoop(state, e);
}
BENCHMARK(BM_RawCompileOfTrivialC)->UseRealTime()->Unit(benchmark::kMillisecond);

// The compiler's own stages on the same package (parse, check, emit): the
// part of a publish that is neither qzcg nor the service.
void BM_Vx4FrontEnd300Lines(benchmark::State &state) {
    for (auto _ : state) {
        Emitted e = Emitter{}.emit(package300());
        if (!e.why.empty()) {
            state.SkipWithError(e.why.c_str());
            break;
        }
        benchmark::DoNotOptimize(e.text.data());
    }
}
BENCHMARK(BM_Vx4FrontEnd300Lines)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- 4. the built-in packages ------------------------------------------------------

const std::vector<std::pair<const char *, const char *>> &builtinSources() {
    static const std::vector<std::pair<const char *, const char *>> list = {
        {"tap_logger", tap_logger},
        {"tap_hash", tap_hash},
        {"tap_hiter", tap_hiter},
        {"tap_utilities", tap_utilities},
        {"tap_datatype", tap_datatype},
        {"tap_time", tap_time},
        {"tap_datetime_static_data", tap_datetime_static_data},
        {"tap_datetime", tap_datetime},
        {"tap_datetime_utilities", tap_datetime_utilities},
        {"tap_encoder", tap_encoder},
        {"tap_tokenizer", tap_tokenizer},
        {"tap_array", tap_array},
        {"tap_int_array", tap_int_array},
        {"tap_boolean_array", tap_boolean_array},
        {"tap_float_array", tap_float_array},
        {"tap_datetime_array", tap_datetime_array},
        {"tap_string_array", tap_string_array},
        {"tap_table", tap_table},
        {"tap_restcallout", tap_restcallout},
    };
    return list;
}

// A fresh user context each pass; making and deleting it are not timed.
void BM_LoadBuiltinPackages(benchmark::State &state) {
    Service &s = service();
    int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        char name[32];
        std::snprintf(name, sizeof name, "ootb%d", ++made);
        SF_USER_CONTEXT *ctx = sfNewUserContext(s.g, name);
        if (!ctx) {
            state.SkipWithError("no user context");
            break;
        }
        state.ResumeTiming();
        QZStatus st = sfdsLoadOOTBPackages(s.g, ctx);
        state.PauseTiming();
        SF_MODULE_CONTEXT *logger = sfGetModuleContext(s.g, ctx, "ZORVX utility module");
        std::string why = st != QZ_OK ? "the built-in packages did not load" : "";
        if (st != QZ_OK && logger) why += ": " + messages(s.g, logger);
        sfDeleteUserContext(s.g, ctx);
        collect(s.g);
        state.ResumeTiming();
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
}
BENCHMARK(BM_LoadBuiltinPackages)->UseRealTime()->Unit(benchmark::kMillisecond);

// The user context with the built-in packages, loaded once.
struct Loaded {
    SF_USER_CONTEXT *ctx = nullptr;
    std::string why;
};

const Loaded &withBuiltins() {
    static Loaded l = [] {
        Service &s = service();
        Loaded x;
        x.ctx = sfNewUserContext(s.g, "ootb");
        if (!x.ctx) x.why = "no user context";
        else if (sfdsLoadOOTBPackages(s.g, x.ctx) != QZ_OK) x.why = "the built-in packages did not load";
        return x;
    }();
    return l;
}

void BM_Vx4PublishTableProgram(benchmark::State &state) {
    const Loaded &l = withBuiltins();
    if (!l.why.empty()) {
        state.SkipWithError(l.why.c_str());
        return;
    }
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, l.ctx, SF_LANG_VX4, "tables", 0);
    if (!m) {
        state.SkipWithError("no module context");
        return;
    }
    publishLoop(state, m, kTableProgram);
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_Vx4PublishTableProgram)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawCompileOfTableProgramC(benchmark::State &state) {
    static const Emitted e = [] {
        Emitter x;
        x.sources = &builtinSources();
        return x.emit(kTableProgram);
    }();
    rawCompileLoop(state, e);
}
BENCHMARK(BM_RawCompileOfTableProgramC)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- 5. long if chains ------------------------------------------------------------

// method pick(int x, in_out int r) with an else-if chain of `arms` arms.
std::string ifChain(int arms) {
    std::string s = "data _null_;\nmethod pick(int x, in_out int r);\n   if x = 0 then r = 0;\n";
    for (int k = 1; k < arms; ++k)
        s += "   else if x = " + std::to_string(k) + " then r = " + std::to_string(7 * k) + ";\n";
    return s + "   else r = -1;\nend;\nenddata;\n";
}

// Seconds of one publish of source into m; the earlier revision goes after.
double timedPublish(SF_MODULE_CONTEXT *m, const std::string &source, bool *ok) {
    Service &s = service();
    const auto t0 = std::chrono::steady_clock::now();
    int32_t n = sfPublish(s.g, m, source.c_str(), "bench");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *ok = n > 0;
    if (n > 0) dropEarlier(m, n);
    return took;
}

// Publishes of a 500-arm and a 5000-arm chain, alternately: the time per arm
// of each and their ratio (per_arm_ratio; 1 is linear, 10 would be a compile
// that grows with the square of the arms).
void BM_Vx4PublishIfChainPerArm(benchmark::State &state) {
    static const std::string small = ifChain(500), large = ifChain(5000);
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.ctx, SF_LANG_VX4, "ifchain", 0);
    if (!m) {
        state.SkipWithError("no module context");
        return;
    }
    double tSmall = 0, tLarge = 0;
    bool ok = true;
    for (auto _ : state) {
        bool a = false, b = false;
        tSmall += timedPublish(m, small, &a);
        tLarge += timedPublish(m, large, &b);
        if (!a || !b) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        std::string why = "publish failed: " + messages(s.g, m);
        state.SkipWithError(why.c_str());
    } else if (state.iterations() > 0) {
        const double n = static_cast<double>(state.iterations());
        state.counters["us_per_arm_500"] = 1e6 * tSmall / n / 500;
        state.counters["us_per_arm_5000"] = 1e6 * tLarge / n / 5000;
        state.counters["per_arm_ratio"] = (tLarge / 5000) / (tSmall / 500);
    }
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_Vx4PublishIfChainPerArm)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A three-line publish of another user context started while a 5000-arm
// chain publishes: its time (the benchmark's figure) and the long one's
// (long_ms). Every publish needs this program's one worker, but only to
// start what was compiled off it: the small one waits at most for the long
// one's prologue there and for the C compiler's lock, never for its compile.
void BM_Vx4SmallPublishDuringALongOne(benchmark::State &state) {
    static const std::string large = ifChain(5000);
    Service &s = service();
    SF_USER_CONTEXT *other = sfNewUserContext(s.g, "bench_other");
    SF_MODULE_CONTEXT *big = sfNewModuleContext(s.g, s.ctx, SF_LANG_VX4, "longchain", 0);
    SF_MODULE_CONTEXT *small = other ? sfNewModuleContext(s.g, other, SF_LANG_VX4, "shortone", 0) : nullptr;
    if (!big || !small) {
        state.SkipWithError("no module context");
        return;
    }
    double longTotal = 0;
    for (auto _ : state) {
        std::atomic<bool> started{false};
        double longTook = 0;
        bool longOk = false;
        std::thread publisher([&] {
            started = true;
            longTook = timedPublish(big, large, &longOk);
        });
        while (!started.load()) std::this_thread::yield();
        // Let the long publish reach its worker first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto t0 = std::chrono::steady_clock::now();
        int32_t n = sfPublish(s.g, small, kVx4Add, "bench");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        publisher.join();
        state.SetIterationTime(took);
        longTotal += longTook;
        if (n <= 0 || !longOk) {
            state.SkipWithError("a publish failed");
            break;
        }
        dropEarlier(small, n);
    }
    if (state.iterations() > 0) state.counters["long_ms"] = 1e3 * longTotal / static_cast<double>(state.iterations());
    sfDeleteModuleContext(s.g, big);
    sfDeleteModuleContext(s.g, small);
    collect(s.g);
}
// A fixed count: the time that counts is the short one's, and every
// iteration also waits out a long publish.
BENCHMARK(BM_Vx4SmallPublishDuringALongOne)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
