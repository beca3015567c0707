// The VX4 string library's hot paths against their floors, in one run:
// assigning 1 KB of UTF-8 into a UTF-8 VARCHAR next to memcpy of the same
// bytes, UTF-8 into a Latin-1 VARCHAR next to ICU's converters on the same
// text, and concatenating two 100-character strings next to memcpy.
#include <benchmark/benchmark.h>

#include <qzed_exec.h>
#include <qzed_log.h>
#include <qzext_eaa.h>
#include <qzks_kernel.h>
#include <qzmk_test.h>
#include <vx4_string.h>

#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A VX4 program's environment, root block and string context, made as a
// compiler instance makes them.
struct World {
    // world() links these members to one another by address: env points at classInfo and loggers,
    // instance at shared, and block at env, instance and jump. A copied or moved World would still
    // point into the old object.
    QZHandle *h = nullptr;
    QZEDS env{};
    QZLogger *loggers[QZED_LOGGER_COUNT] = {};
    QZEDSC_CLASS classInfo{};
    QZEDSC_SHARED shared{};
    QZEDSC_INSTANCE instance{};
    QZEDSC_EXEC block{};
    QZEDJumpArea jump{};
    VX4StringContext *context = nullptr;
};

// Built on the first call and shared by the benchmarks that use VX4 strings. The object is never
// deleted, so the addresses stored inside it stay valid until the process ends. A failed boot,
// extension load or context creation aborts.
World &world() {
    static World *w = [] {
        auto *x = new World;
        // The final 0 keeps a QZPATH that is already set; the bench directory is only the default.
        setenv("QZPATH", QZ_BENCH_LIB_DIR, 0);
        x->h = qzmkTestBoot();
        if (x->h == nullptr) std::abort();
        // Set before the calls below, since some of them, such as qzed_InitLoggers, get no handle
        // as an argument.
        Exported_QZHandle = x->h;
        QZHandle *h = x->h;
        x->env.pool = h->qzPoolCreate(h, nullptr, nullptr, U"bench vx4 program");
        x->env.messageService = h->defaultJournal;
        x->env.nls = h->nls;
        x->env.cei = QZ_CEI_UTF8;
        x->env.classInfo = &x->classInfo;
        x->env.loggers = x->loggers;
        qzed_InitLoggers(x->loggers);
        void *eaa = h->qzExtensionLoad(h, U"qzeaa", 5, nullptr);
        if (eaa == nullptr) std::abort();
        // One loaded extension serves as both the hash and the iterator factory.
        x->env.hashFactory = eaa;
        x->env.iteratorFactory = eaa;
        x->shared.lock = h->qzLockCreate(h, nullptr, nullptr, U"bench vx4 generation");
        x->instance.shared = &x->shared;
        x->block.env = &x->env;
        x->block.instance = &x->instance;
        x->block.pool = x->env.pool;
        x->block.jumpBuffer = &x->jump;
        qzed_initgcb(&x->env, &x->block);
        x->context = VX4StringContextCreate(&x->env, &x->block, nullptr, 0);
        if (x->context == nullptr) std::abort();
        // The context is created from the block, so the block can only be given it afterwards.
        x->block.stringContext = x->context;
        return x;
    }();
    return *w;
}

// Returns a string that starts out null, with the given encoding and maximum length. The caller
// releases it through strategy->destroy.
_VX4String varchar(int32_t cei, int64_t maxlen) {
    World &w = world();
    _VX4String s;
    if (VX4StrInit(&w.env, &w.block, cei, nullptr, nullptr, 0, maxlen, 0, VX4S_F_VARYING, VX4S_INIT_NULL, &s) != 0)
        std::abort();
    return s;
}

// About 1 KB of UTF-8 that Latin-1 can hold: letters with and without accents.
const std::string &kiloText() {
    static const std::string t = [] {
        // The literal is split after \xa9 because a hex escape takes every hex digit that follows,
        // and the next letter, e, is one.
        const std::string line = "Voil\xc3\xa0 l'\xc3\xa9t\xc3\xa9 \xc3\xa0 Z\xc3\xbcrich: "
                                 "caf\xc3\xa9, cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e et na\xc3\xafvet\xc3\xa9. ";
        // Only whole lines are appended, so no two-byte character is cut. The line is 64 bytes, so
        // 16 copies give exactly 1024 and the x padding adds nothing unless the line changes.
        std::string s;
        while (s.size() + line.size() <= 1024) s += line;
        while (s.size() < 1024) s += 'x';
        return s;
    }();
    return t;
}

void BM_MemcpyKilo(benchmark::State &state) {
    const std::string &text = kiloText();
    static char out[4096];
    for (auto _ : state) {
        // This and ClobberMemory make the compiler treat the buffers as observed, so the copy is
        // not removed as dead work.
        benchmark::DoNotOptimize(text.data());
        std::memcpy(out, text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_MemcpyKilo);

void BM_AssignUtf8ToUtf8(benchmark::State &state) {
    const std::string &text = kiloText();
    // Made once outside the loop, so the timing covers repeated assignment into one string and not
    // its creation.
    _VX4String t = varchar(QZ_CEI_UTF8, 8192);
    for (auto _ : state) {
        if (t.strategy->charToStr(text.data(), int64_t(text.size()), QZ_CEI_UTF8, &t) != 0)
            state.SkipWithError("assignment failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    t.strategy->destroy(&t, 0);
}
BENCHMARK(BM_AssignUtf8ToUtf8);

void BM_AssignUtf8ToLatin1(benchmark::State &state) {
    const std::string &text = kiloText();
    // Each line has 11 two-byte characters, so the 1024 input bytes become 16 * 53 = 848 Latin-1
    // bytes, well within 2048.
    _VX4String t = varchar(QZ_CEI_LATIN1, 2048);
    for (auto _ : state) {
        if (t.strategy->charToStr(text.data(), int64_t(text.size()), QZ_CEI_UTF8, &t) != 0)
            state.SkipWithError("assignment failed");
        benchmark::ClobberMemory();
    }
    // Counts UTF-8 input bytes, not the shorter output, as the ICU benchmark does, so the two
    // rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    t.strategy->destroy(&t, 0);
}
BENCHMARK(BM_AssignUtf8ToLatin1);

// ICU's own UTF-8 to Latin-1 conversion on the same text, with the two
// converters made once and reused (its fastest way).
void BM_IcuUtf8ToLatin1(benchmark::State &state) {
    const std::string &text = kiloText();
    UErrorCode err = U_ZERO_ERROR;
    UConverter *from = ucnv_open("UTF-8", &err);
    UConverter *to = ucnv_open("ISO-8859-1", &err);
    if (U_FAILURE(err)) {
        state.SkipWithError("no converters");
        return;
    }
    static char out[2048];
    UChar pivot[256];
    for (auto _ : state) {
        char *target = out;
        const char *source = text.data();
        // Equal pointers mean an empty pivot. ucnv_convertEx advances these and the source and
        // target pointers, so all are set again each round.
        UChar *pivotSource = pivot, *pivotTarget = pivot;
        err = U_ZERO_ERROR;
        // The two true arguments reset the converters and mark the input as complete. The 848
        // UTF-16 units exceed the 256-unit pivot, so it is filled several times within one call.
        ucnv_convertEx(to, from, &target, out + sizeof out, &source, text.data() + text.size(), pivot, &pivotSource,
                       &pivotTarget, pivot + 256, true, true, &err);
        if (U_FAILURE(err)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    ucnv_close(from);
    ucnv_close(to);
}
BENCHMARK(BM_IcuUtf8ToLatin1);

const std::string kHundred = [] {
    std::string s;
    while (s.size() < 100) s += "abcdefghij";
    return s;
}();

void BM_MemcpyTwoHundred(benchmark::State &state) {
    static char out[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kHundred.data());
        // Two separate copies, matching the two operands of the concatenation below.
        std::memcpy(out, kHundred.data(), 100);
        std::memcpy(out + 100, kHundred.data(), 100);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyTwoHundred);

void BM_ConcatTwoHundredChars(benchmark::State &state) {
    _VX4String a = varchar(QZ_CEI_UTF8, 400), b = varchar(QZ_CEI_UTF8, 400);
    _VX4String t = varchar(QZ_CEI_UTF8, 800);
    // The operands are filled before the loop, so only cat is timed.
    a.strategy->charToStr(kHundred.data(), 100, QZ_CEI_UTF8, &a);
    b.strategy->charToStr(kHundred.data(), 100, QZ_CEI_UTF8, &b);
    for (auto _ : state) {
        if (t.strategy->cat(&a, &b, &t) != 0) state.SkipWithError("concatenation failed");
        benchmark::ClobberMemory();
    }
    // Checked after the loop: 100 + 100 = 200 holds over repeated rounds only if cat replaces the
    // old contents of t instead of appending.
    if (t.curlen != 200) state.SkipWithError("wrong result");
    // Iterates over pointers so that destroy gets the original strings, not copies.
    for (_VX4String *s : {&a, &b, &t}) s->strategy->destroy(s, 0);
}
BENCHMARK(BM_ConcatTwoHundredChars);

}  // namespace

BENCHMARK_MAIN();
