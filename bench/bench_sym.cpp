// Argument tables and serialisation buffers: a table's whole life with 8 and
// 64 arguments, and 10,000 mixed values serialised and loaded, against a
// plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <qzmk_test.h>
#include <sf_buf.h>
#include <sf_sym.h>

#include "args/sfsym_internal.h"
#include "core/sf_symservice.h"

#include <cstring>
#include <vector>

namespace {

// The handle is a member initialiser, so it exists before the constructor body asks it for a pool.
// If the boot fails, `pool` stays null. The destructor goes the other way round, pool first,
// because the pool belongs to the handle.
struct Kernel {
    QZHandle *h = qzmkTestBoot();
    QZPool *pool = nullptr;
    Kernel() {
        QZPoolParms parms{};
        parms.attributes = 0x80000001u;
        if (h) pool = h->qzPoolCreate(h, &parms, h->defaultJournal, U"bench");
    }
    ~Kernel() {
        if (pool) pool->qzmPoolDestroy(pool);
        if (h) qzmkTestDestroy(h);
    }
};

Kernel &kernel() {
    // Built at the first call and shared by the benchmarks after that, so the boot is paid once
    // and outside their timed loops. It is torn down at program exit.
    static Kernel k;
    return k;
}

// Slot i gets type `kTypes[i % 4]`. The setter and getter switches in BM_TableLife follow this
// same order, so a change here must be made in both.
const uint64_t kTypes[] = {SF_ARGTYPE_INT, SF_ARGTYPE_DOUBLE, SF_ARGTYPE_VARCHAR, SF_ARGTYPE_BIGINT};

// Create, set every argument, read every argument, destroy.
void BM_TableLife(benchmark::State &state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    QZPool *pool = kernel().pool;
    if (!pool) {
        state.SkipWithError("no kernel pool");
        return;
    }
    SFSymTableParams p{};
    p.pool = pool;
    p.language = SF_LANG_C;
    p.entryPoint = "bench";
    p.threadNdx = -1;
    p.numInputs = n / 2;
    // The outputs take the remainder, so inputs and outputs add up to n even when n is odd: 8
    // gives 4 and 4, 9 would give 4 and 5.
    p.numOutputs = n - n / 2;
    for (auto _ : state) {
        SFSymTable *t = sfsymNewTable(&p);
        for (int32_t i = 0; i < n; ++i) sfsymDeclareSlot(t, i, kTypes[i % 4], SF_FORM_SCALAR, 0);
        for (int32_t i = 0; i < n; ++i) {
            switch (i % 4) {
            case 0: sfSymSetInt(t, i, i); break;
            case 1: sfSymSetDouble(t, i, i * 0.5); break;
            case 2: sfSymSetString(t, i, "a short text"); break;
            // The cast comes before the shift because a 32-bit int can't be shifted by 33. Slot 3
            // holds 3 << 33 = 25769803776, which needs the full 64 bits.
            default: sfSymSetBigInt(t, i, int64_t(i) << 33); break;
            }
        }
        // Each value read goes into the sum, which is then handed to DoNotOptimize, so the
        // compiler can't drop the reads as unused.
        int64_t sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            switch (i % 4) {
            case 0: {
                int32_t v;
                sfSymGetInt(t, i, &v);
                sum += v;
                break;
            }
            case 1: {
                double v;
                sfSymGetDouble(t, i, &v);
                sum += static_cast<int64_t>(v);
                break;
            }
            case 2: {
                char *s;
                sfSymGetString(t, i, &s);
                sum += s[0];
                break;
            }
            default: {
                int64_t v;
                sfSymGetBigInt(t, i, &v);
                sum += v;
                break;
            }
            }
        }
        benchmark::DoNotOptimize(sum);
        sfSymDestroy(t);
    }
    // Counts arguments, not tables, so the rates for 8 and 64 arguments can be compared directly;
    // the cost of creating and destroying the table is spread over n.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TableLife)->Arg(8)->Arg(64);

// Must stay a multiple of 5: writeMixedBatch writes `kValues / 5` whole records, and a remainder
// would be left out there but still written by writeMixed.
constexpr int kValues = 10000;

// Makes an empty block by hand: capacity in bytes 0 to 7, bytes used in 8 to 15, the rest zero
// from the allocation. The used count starts at 20 because it includes the header itself, which is
// why the byte rates below subtract 20.
void *newBlock(QZPool *pool, uint64_t capacity) {
    uint8_t *b = static_cast<uint8_t *>(pool->qzmAlloc(pool, capacity, QZ_ALLOC_ZERO));
    uint64_t used = 20;
    std::memcpy(b, &capacity, 8);
    std::memcpy(b + 8, &used, 8);
    return b;
}

// 10,000 mixed values: ints, doubles, strings, longs and date-times, one
// exported writer call per value.
void writeMixed(SFBuf *b) {
    SF_C_DT dt{1000, "UTC"};
    for (int i = 0; i < kValues; ++i) {
        switch (i % 5) {
        case 0: sfBufPutInt(b, i); break;
        case 1: sfBufPutDouble(b, i * 0.25); break;
        case 2: sfBufPutStringZ(b, "mixed value text"); break;
        // Widened before shifting: at i = 2048, which falls in this case, the result is
        // 2147483648, one more than an int can hold.
        case 3: sfBufPutLong(b, int64_t(i) << 20); break;
        default:
            dt.millisecondsSince1960 = i;
            sfBufPutCDatetime(b, &dt);
            break;
        }
    }
}

// The same values as a batch writer writes them: the texts held counted
// (as the argument table holds them), the zone measured once, the room of
// the whole batch reserved once, every value stored inline.
void writeMixedBatch(SFBuf *b, const SF_CSTRING *text, const char *zone) {
    constexpr int kRecords = kValues / 5;
    const int32_t textLength = static_cast<int32_t>(text->curlen);
    const int32_t zoneLength = static_cast<int32_t>(std::strlen(zone));
    // First pass: add up the exact size of the batch, 4 bytes for the int, 8 each for the double
    // and the long, plus the measured text and date-time. It must use the same values as the
    // storing pass, since the stores below do no room check here.
    int64_t bytes = 0;
    for (int r = 0; r < kRecords; ++r) {
        SF_C_DT dt{5 * r + 4, zone};
        bytes += 4 + 8 + sfBufTextSize(text->s, textLength) + 8 +
                 sfBufDtSize(sfBufDatetimeWire(&dt), zone, zoneLength);
    }
    uint8_t *p = sfBufReserve(b, bytes);
    // Nothing is committed on this path; BM_SerialiseMixed finds out from `writeStatus` after its
    // loop.
    if (!p) return;
    for (int r = 0; r < kRecords; ++r) {
        // One record covers five consecutive indexes of writeMixed. For r = 2, i is 10 and the
        // record holds 10, 11 * 0.25 = 2.75, the text, 13 << 20 and the date-time 14.
        const int i = 5 * r;
        SF_C_DT dt{i + 4, zone};
        p = sfBufStoreInt(p, i);
        p = sfBufStoreDouble(p, (i + 1) * 0.25);
        p = sfBufStoreText(p, text->s, textLength);
        p = sfBufStoreLong(p, int64_t(i + 3) << 20);
        p = sfBufStoreDt(p, sfBufDatetimeWire(&dt), zone, zoneLength);
    }
    // The stores only move the local pointer, so the buffer has to be told where the data now
    // ends.
    sfBufCommit(b, p);
}

void BM_SerialiseMixed(benchmark::State &state) {
    QZPool *pool = kernel().pool;
    SFBuf b{};
    sfBufInit(&b, pool, newBlock(pool, 1 << 20), pool);
    char textBytes[] = "mixed value text";
    // The length leaves out the terminator and the capacity counts it: 16 and 17 for this text.
    SF_CSTRING text{textBytes, static_cast<int64_t>(sizeof textBytes - 1), sizeof textBytes};
    const char *zone = "UTC";
    for (auto _ : state) {
        benchmark::DoNotOptimize(&text);  // the values are the writer's input, not constants
        benchmark::DoNotOptimize(zone);
        // Starting over each pass keeps the block from filling up, and leaves `writeOffset` at the
        // size of a single batch for the byte count below.
        sfBufRewind(&b);
        writeMixedBatch(&b, &text, zone);
        benchmark::DoNotOptimize(b.data);
        benchmark::ClobberMemory();
    }
    if (b.writeStatus != QZ_OK) state.SkipWithError("the batch was refused");
    state.SetBytesProcessed(state.iterations() * (b.writeOffset - 20));
    state.SetItemsProcessed(state.iterations() * kValues);
    pool->qzmRelease(pool, b.data);
}
BENCHMARK(BM_SerialiseMixed);

void BM_SerialiseMixedPerValue(benchmark::State &state) {
    QZPool *pool = kernel().pool;
    SFBuf b{};
    sfBufInit(&b, pool, newBlock(pool, 1 << 20), pool);
    for (auto _ : state) {
        sfBufRewind(&b);
        writeMixed(&b);
        benchmark::DoNotOptimize(b.data);
    }
    state.SetBytesProcessed(state.iterations() * (b.writeOffset - 20));
    state.SetItemsProcessed(state.iterations() * kValues);
    pool->qzmRelease(pool, b.data);
}
BENCHMARK(BM_SerialiseMixedPerValue);

void BM_LoadMixed(benchmark::State &state) {
    QZPool *pool = kernel().pool;
    SFBuf b{};
    sfBufInit(&b, pool, newBlock(pool, 1 << 20), pool);
    writeMixed(&b);
    char text[64];
    for (auto _ : state) {
        // Moves just the read position back; the values written once before the loop are read
        // again in each pass.
        sfBufRewindRead(&b);
        int64_t sum = 0;
        SF_C_DT dt;
        for (int i = 0; i < kValues; ++i) {
            // The reads must follow the order in which writeMixed wrote the kinds, or later values
            // would be taken from the wrong bytes.
            switch (i % 5) {
            case 0: sum += sfBufGetInt(&b); break;
            case 1: sum += static_cast<int64_t>(sfBufGetDouble(&b)); break;
            case 2: {
                // Read in place, as the table loaders of counted texts do.
                int32_t n = sfBufGetInt(&b);
                const uint8_t *bytes = sfBufGetByteAddress(&b, n);
                std::memcpy(text, bytes, n);
                sum += text[0];
                break;
            }
            case 3: sum += sfBufGetLong(&b); break;
            default:
                sfBufGetCDatetime(&b, &dt, nullptr);
                sum += dt.millisecondsSince1960;
                break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * (b.writeOffset - 20));
    state.SetItemsProcessed(state.iterations() * kValues);
    pool->qzmRelease(pool, b.data);
}
BENCHMARK(BM_LoadMixed);

// The floor: copying the same bytes.
void BM_MemcpySameBytes(benchmark::State &state) {
    QZPool *pool = kernel().pool;
    SFBuf b{};
    sfBufInit(&b, pool, newBlock(pool, 1 << 20), pool);
    writeMixed(&b);
    size_t n = static_cast<size_t>(b.writeOffset - 20);
    // Allocated and zero-filled before timing, so the loop measures the copy and not the first
    // touch of the memory.
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        std::memcpy(out.data(), b.data + 20, n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n);
    state.SetItemsProcessed(state.iterations() * kValues);
    pool->qzmRelease(pool, b.data);
}
BENCHMARK(BM_MemcpySameBytes);

// An argument list of 64 mixed arguments into a Python table and back out.
void BM_ArgsIntoTable(benchmark::State &state) {
    QZPool *pool = kernel().pool;
    const int32_t n = 64;
    SFBuf b{};
    sfBufInit(&b, pool, newBlock(pool, 1 << 16), pool);
    std::vector<SFBufArgsEntry> dir(n, SFBufArgsEntry{SF_TYPE_UNKNOWN, SF_MISSING_BIGINT});
    SFBufArgs out{dir.data(), &b, n, n};
    sfBufArgsWriteHeader(&out);
    for (int32_t i = 0; i < n; ++i) {
        switch (i % 4) {
        case 0: sfBufArgsPutInt(&out, i, i); break;
        case 1: sfBufArgsPutDouble(&out, i, i * 0.5); break;
        case 2: sfBufArgsPutStringZ(&out, i, "argument text"); break;
        default: sfBufArgsPutLong(&out, i, i); break;
        }
    }
    // Comes after the last argument is put, because the timed loop opens the block from `b.data`
    // alone and needs it complete.
    sfBufWriteHeader(&b);
    SFSymTableParams p{};
    p.pool = pool;
    p.language = SF_LANG_PYTHON;
    p.entryPoint = "bench";
    p.threadNdx = -1;
    p.numInputs = n;
    // One table serves the whole run and its slots are overwritten in each pass, so its creation
    // is not in the figure, unlike in BM_TableLife.
    SFSymTable *t = sfsymNewTable(&p);
    SFBuf in{};
    SFBufArgs args{};
    for (auto _ : state) {
        // Opening the list again puts each pass back at the same 64 arguments. This and the
        // matching destroy are part of the measured time.
        sfBufArgsInit(&args, &in, pool, b.data, pool);
        for (int32_t i = 0; i < n; ++i) {
            switch (i % 4) {
            case 0: sfBufArgsGetIntToSym(&args, i, t); break;
            case 1: sfBufArgsGetDoubleToSym(&args, i, t); break;
            case 2: sfBufArgsGetCStringToSym(&args, i, t); break;
            default: sfBufArgsGetLongToSym(&args, i, t); break;
            }
        }
        sfBufArgsDestroy(&args);
    }
    state.SetItemsProcessed(state.iterations() * n);
    sfSymDestroy(t);
    pool->qzmRelease(pool, b.data);
}
BENCHMARK(BM_ArgsIntoTable);

}  // namespace

BENCHMARK_MAIN();
