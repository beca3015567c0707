// C compilation in memory: libtcc driven directly (new state, compile,
// relocate, look up, delete) next to the same unit through a qzcg builder
// (create, add text, compile, find symbol, destroy), so the builder's own
// cost shows.
#include <benchmark/benchmark.h>
#include <libtcc.h>
#include <qzext_cg.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <cstdlib>

namespace {

// Both benchmarks look up fib by name, so it must stay non-static.
const char kUnit[] =
    "#include <stdint.h>\n"
    "typedef struct Pair { int64_t a, b; } Pair;\n"
    "int64_t sumPairs(const Pair *p, int n) {\n"
    "  int64_t s = 0;\n"
    "  for (int i = 0; i < n; ++i) s += p[i].a * p[i].b;\n"
    "  return s;\n"
    "}\n"
    "int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n";

// Loaded once, on the first call, and a null result is kept as well. QZPATH is set before the
// kernel boots, and the final 0 leaves a value already in the environment alone.
QZExtCg *extension() {
    static QZExtCg *ext = [] {
        setenv("QZPATH", QZ_BENCH_LIB_DIR, 0);
        QZHandle *h = qzmkTestBoot();
        return h ? reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", -1, nullptr)) : nullptr;
    }();
    return ext;
}

void BM_RawLibtccCompile(benchmark::State &state) {
    for (auto _ : state) {
        // The order matters: the output type must be set before compiling, and symbols have
        // addresses only after relocation. A new state per pass keeps one compile's symbols from
        // clashing with the next.
        TCCState *s = tcc_new();
        tcc_set_lib_path(s, QZ_BENCH_TCC_DIR);
        tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
        if (tcc_compile_string(s, kUnit) != 0 || tcc_relocate(s, TCC_RELOCATE_AUTO) < 0) {
            state.SkipWithError("libtcc failed");
            // The break skips the delete at the end of the loop body, so the state is released
            // here.
            tcc_delete(s);
            break;
        }
        benchmark::DoNotOptimize(tcc_get_symbol(s, "fib"));
        tcc_delete(s);
    }
}
BENCHMARK(BM_RawLibtccCompile);

void BM_BuilderCompile(benchmark::State &state) {
    QZExtCg *ext = extension();
    if (ext == nullptr) {
        state.SkipWithError("qzcg not loadable");
        return;
    }
    for (auto _ : state) {
        // A new builder per pass, so its creation and destruction are timed as the raw state's
        // are.
        QZGBuilder *b = ext->qzgCreate(ext, nullptr);
        b->ops->qzgAddText(b, 1, kUnit, -1);
        QZGModule *m = b->ops->qzgCompile(b, nullptr, "bench");
        if (m == nullptr) {
            state.SkipWithError("builder failed");
            b->ops->qzgDestroy(b);
            break;
        }
        benchmark::DoNotOptimize(m->ops->qzgFindSymbol(m, "fib"));
        // The module gets no release call of its own, and m is not used once its builder is gone.
        b->ops->qzgDestroy(b);
    }
}
BENCHMARK(BM_BuilderCompile);

}  // namespace

BENCHMARK_MAIN();
