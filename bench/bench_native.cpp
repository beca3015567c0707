// A native method called as generated code calls it (clear, two pushes, the
// lookup, the call through the compiled wrapper), as a call site that kept
// the method calls it, and as a direct C call of the same compiled function,
// so the interface's own cost shows.
#include <benchmark/benchmark.h>
#include <qzed_native.h>
#include <qzed_qzstr.h>
#include <qzkernel.h>
#include <qzks_kernel.h>
#include <qzmk_test.h>

#include <cstdlib>

namespace {

const char kNatives[] =
    "int n_add(void *g, signed char *ri, int a, signed char *ai, int b, signed char *bi) {\n"
    "    *ri = (*ai < 0 || *bi < 0) ? -1 : 0; return a + b;\n"
    "}\n";

// One program with one package of one native method, its wrapper made.
struct Native {
    QZEDS env{};
    QZEDSC_EXEC block{};
    struct {
        DniMethodTable head;
        DniMethod methods[1];
    } table{};
    DniArgSlot declared[2]{};
    DniCall *call = nullptr;
    int (*direct)(void *, signed char *, int, signed char *, int, signed char *) = nullptr;
    bool ok = false;

    Native() {
        setenv("QZPATH", QZ_BENCH_LIB_DIR, 0);
        QZHandle *h = qzmkTestBoot();
        if (h == nullptr) return;
        Exported_QZHandle = h;
        env.pool = h->qzPoolCreate(h, nullptr, nullptr, U"bench native");
        env.stringFactory = h->qzExtensionLoad(h, U"qzstring", 8, nullptr);
        auto *cg = reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", 4, nullptr));
        env.codegenFactory = cg;
        if (env.pool == nullptr || env.stringFactory == nullptr || cg == nullptr) return;
        QZGBuilder *b = cg->qzgCreate(cg, nullptr);
        b->ops->qzgAddText(b, 1, kNatives, -1);
        QZGModule *m = b->ops->qzgCompile(b, nullptr, "natives");
        if (m == nullptr) return;
        direct = reinterpret_cast<decltype(direct)>(m->ops->qzgFindSymbol(m, "n_add"));
        table.head.module = m;
        table.head.env = &env;
        table.head.count = 1;
        DniMethod &method = table.methods[0];
        method.name = qzed_qzstrdupText(&env, nullptr, U"add");
        method.symbol = "n_add";
        method.signature.text = qzed_qzstrdupText(&env, nullptr, U"(II)I");
        method.returnType = QZEDS_TypeInt;
        method.argCount = 2;
        declared[0].type = declared[1].type = QZEDS_TypeInt;
        method.args = declared;
        block.env = &env;
        block.pool = env.pool;
        block.methodTable = &table.head;
        call = qzed_dnicall(&block);
        int32_t r = 0;
        ok = call != nullptr && callOnce(1, 2, &r) && r == 3;
    }

    bool callOnce(int32_t a, int32_t b, int32_t *r) {
        int8_t ind = 0;
        qzed_dni_clear(call);
        qzed_dni_int_arg(call, a, 0);
        qzed_dni_int_arg(call, b, 0);
        int32_t i = qzed_dni_get_int_method(call, U"add");
        return i >= 0 && qzed_dni_call_int_method(call, i, r, &ind) == 0;
    }
};

Native &native() {
    static Native n;
    return n;
}

void BM_NativeCall(benchmark::State &state) {
    Native &n = native();
    if (!n.ok) {
        state.SkipWithError("native method not callable");
        return;
    }
    int32_t a = 1, r = 0;
    for (auto _ : state) {
        if (!n.callOnce(a, 2, &r)) {
            state.SkipWithError("call refused");
            break;
        }
        benchmark::DoNotOptimize(r);
        ++a;
    }
}
BENCHMARK(BM_NativeCall);

void BM_DirectNativeCall(benchmark::State &state) {
    Native &n = native();
    if (!n.ok) {
        state.SkipWithError("native method not callable");
        return;
    }
    auto *volatile fn = n.direct;  // a call through a pointer, as the wrapper's is
    int a = 1;
    signed char ri = 0, ai = 0, bi = 0;
    for (auto _ : state) {
        int r = fn(&n.block, &ri, a, &ai, 2, &bi);
        benchmark::DoNotOptimize(r);
        ++a;
    }
}
BENCHMARK(BM_DirectNativeCall);

// The call as a generated call site makes it once its first lookup filled
// the site: the site asked for the function, the direct call, the refusal
// check.
void BM_SiteNativeCall(benchmark::State &state) {
    Native &n = native();
    if (!n.ok) {
        state.SkipWithError("native method not callable");
        return;
    }
    n.table.head.layout = 1;  // a layout of its own: the site may keep what it finds
    DniSite site{};
    qzed_dni_clear(n.call);
    qzed_dni_int_arg(n.call, 1, 0);
    qzed_dni_int_arg(n.call, 2, 0);
    const bool found = qzed_dni_get_int_method_site(n.call, U"add", &site) == 0;
    qzed_dni_clear(n.call);
    if (!found || site.layout != 1) {
        state.SkipWithError("the site was not filled");
        return;
    }
    using Add = int (*)(void *, signed char *, int, signed char *, int, signed char *);
    int a = 1;
    signed char ri = 0, ai = 0, bi = 0;
    for (auto _ : state) {
        uint64_t refusals = 0;
        auto fn = reinterpret_cast<Add>(qzed_dni_site_native(&n.block, &site, &refusals));
        int r = fn(&n.block, &ri, a, &ai, 2, &bi);
        qzed_dni_site_done(&n.block, refusals);
        benchmark::DoNotOptimize(r);
        ++a;
    }
    n.table.head.layout = 0;
}
BENCHMARK(BM_SiteNativeCall);

}  // namespace

BENCHMARK_MAIN();
