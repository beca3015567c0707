// A PUT line of five mixed items (integer, text, double, date, 64-bit
// integer) built into a string variable, next to snprintf of the same line.
#include <benchmark/benchmark.h>
#include <qzed_conv.h>
#include <qzed_log.h>
#include <qzed_put.h>
#include <qzkernel.h>
#include <qzks_kernel.h>
#include <qzmk_test.h>

#include <cstdio>
#include <cstring>

namespace {

// Everything the PUT call needs, set up by hand on a test kernel. ok stays false when the kernel
// does not boot or the pool cannot be made. block holds the address of env, and env that of
// loggers, so a copied or moved Program would still point into the old one.
struct Program {
    QZEDS env{};
    QZEDSC_EXEC block{};
    QZLogger *loggers[QZED_LOGGER_COUNT] = {};
    bool ok = false;

    Program() {
        QZHandle *h = qzmkTestBoot();
        if (h == nullptr) return;
        Exported_QZHandle = h;
        env.pool = h->qzPoolCreate(h, nullptr, nullptr, U"bench put");
        env.messageService = h->defaultJournal;
        env.nls = h->nls;
        env.cei = QZ_CEI_UTF8;
        env.loggers = loggers;
        qzed_InitLoggers(loggers);
        block.env = &env;
        block.pool = env.pool;
        ok = env.pool != nullptr;
    }
};

// Built in place on the first call and kept until exit. A failed boot is not retried: later calls
// get the same object with ok false.
Program &program() {
    static Program p;
    return p;
}

const QZChar kName[] = U"widget";
tagQZTS_DATE_STRUCT kDate{2024, 2, 29};

void BM_PutLine(benchmark::State &state) {
    Program &p = program();
    if (!p.ok) {
        state.SkipWithError("no kernel");
        return;
    }
    QZEDSC_STRING line{};
    // Set up once outside the loop, so the timing covers refilling one string and not its setup or
    // release.
    qzed_strinit(&p.env, &p.block, QZ_CEI_QZCHAR, p.env.pool, nullptr, 0, 256, 0, &line);
    int32_t id = 0;
    for (auto _ : state) {
        ++id;
        // Each value is followed by a second argument: 0, except after the text, where it is 6,
        // the length of widget. A longer kName needs that number changed too.
        qzed_put(&p.env, &p.block, &line, U"id=%d name=%s value=%f when=%p count=%l", -1, id, 0, kName,
                 int64_t(6), 2.75, 0, &kDate, 0, int64_t(9000000000) + id, 0, nullptr);
        benchmark::DoNotOptimize(line.s);
    }
    // The line must hold all five items: "id=", the text, and the big count's digits.
    static const QZChar kStart[] = U"id=";
    // Checked once, on the last line built. The length test comes first, so an empty string is
    // never indexed at curlen - 1. The count ends in a digit, so a last character below '0', such
    // as a space, means it is missing.
    if (line.curlen < 40 || std::memcmp(line.s, kStart, 3 * sizeof(QZChar)) != 0 || line.s[line.curlen - 1] < U'0')
        state.SkipWithError("the PUT line is not what it should be");
    qzed_freestr(&line, 0);
}
BENCHMARK(BM_PutLine);

void BM_SnprintfLine(benchmark::State &state) {
    char buffer[256];
    int32_t id = 0;
    for (auto _ : state) {
        ++id;
        // The precision 6 matches the length given to the PUT line, and id changes on each pass as
        // it does there.
        int n = std::snprintf(buffer, sizeof buffer, "id=%d name=%.*s value=%g when=%04d-%02d-%02d count=%lld", id,
                              6, "widget", 2.75, int(kDate.year), int(kDate.month), int(kDate.day),
                              static_cast<long long>(9000000000LL + id));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_SnprintfLine);

}  // namespace

BENCHMARK_MAIN();
