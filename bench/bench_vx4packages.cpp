// The built-in VX4 packages: loading all nineteen into a fresh user context
// (tap_logger published, the others saved in its repository), and publishing a
// program that declares tap_table, each on a service of one worker, next to a
// trivial VX4 publish as the floor of a VX4 compile.
#include "bench_support.h"

#include <sf_repository.h>
#include <sf_service.h>
#include <sf_service_int.h>
#include <qzks_dates.h>

#include <cstdlib>
#include <string>

namespace {

struct Service {
    QZHandle *kernel = nullptr;
    SF_GCB *g = nullptr;
};

// One service of one worker for the whole program, on a kernel of its own.
Service &service() {
    static Service s = [] {
        Service x;
        x.g = bench::startService(QZ_BENCH_LIB_DIR, 1, 0, &x.kernel);
        if (!x.g) std::abort();
        return x;
    }();
    return s;
}

void collect(SF_GCB *g) { sfGarbageCollection(g, qzzdttme() + 1e6); }

const char kTrivialVX4[] =
    "data _null_;\n"
    "   method triv(int a, in_out int b); b = a + 1; end;\n"
    "enddata;\n";

const char kTableProgram[] =
    "vx4_options ansimode;\n"
    "data _null_;\n"
    "   method rows(int n, in_out varchar(32767) text);\n"
    "      declare package tap_table t();\n"
    "      declare int i, rc;\n"
    "      rc = t.addColumn('id', 'int');\n"
    "      do i = 1 to n;\n"
    "         rc = t.addRow();\n"
    "         rc = t.setInt(1, i);\n"
    "      end;\n"
    "      rc = t.sortBy(1, 1);\n"
    "      text = t.encode();\n"
    "   end;\n"
    "enddata;\n";

// A fresh user context each time: the packages' publish and saves are the work.
void BM_LoadBuiltinPackages(benchmark::State &state) {
    Service &s = service();
    for (auto _ : state) {
        state.PauseTiming();
        SF_USER_CONTEXT *ctx = sfNewUserContext(s.g, "bench");
        state.ResumeTiming();
        if (sfdsLoadOOTBPackages(s.g, ctx) != 0) {
            state.SkipWithError("the built-in packages did not load (is VX4 compiled?)");
            break;
        }
        state.PauseTiming();
        sfDeleteUserContext(s.g, ctx);
        collect(s.g);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadBuiltinPackages)->UseRealTime()->Unit(benchmark::kMillisecond);

// Publishing a program that declares tap_table (which declares tap_encoder,
// tap_tokenizer and tap_datetime in turn), against a trivial VX4 publish.
void publishLoop(benchmark::State &state, const char *source) {
    Service &s = service();
    SF_USER_CONTEXT *ctx = sfNewUserContext(s.g, "bench");
    if (sfdsLoadOOTBPackages(s.g, ctx) != 0) {
        state.SkipWithError("the built-in packages did not load (is VX4 compiled?)");
        return;
    }
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, ctx, SF_LANG_VX4, "published", 0);
    for (auto _ : state) {
        int32_t n = sfPublish(s.g, m, source, "bench.vx4");
        if (n <= 0) {
            state.SkipWithError("publish failed");
            break;
        }
        state.PauseTiming();
        if (n > 1) sfDeleteRevision(s.g, m, static_cast<uint32_t>(n - 1));
        collect(s.g);
        state.ResumeTiming();
    }
    sfDeleteUserContext(s.g, ctx);
    collect(s.g);
}
void BM_PublishTableProgram(benchmark::State &state) { publishLoop(state, kTableProgram); }
void BM_PublishTrivialVX4(benchmark::State &state) { publishLoop(state, kTrivialVX4); }
BENCHMARK(BM_PublishTableProgram)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishTrivialVX4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
