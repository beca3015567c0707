// libFuzzer target: serialised buffers and argument lists read back from
// untrusted bytes. The input is a whole block: every reader runs over it
// from every position, the argument directory is loaded into argument
// tables and into caller structures, and every table gives back each block.
#include "fuzz_support.h"

#include "args/sfsym_internal.h"
#include "core/sf_symservice.h"
#include <sf_buf.h>
#include <sf_utils.h>

#include <algorithm>
#include <vector>

namespace {

using fuzz::CheckedPool;

constexpr int32_t kMaxArguments = 24;  // enough to meet every kind; keeps an input cheap
constexpr int kMaxReads = 64;          // reads of one kind in a row

// An argument table of a language over the pool, slots declared (C) from
// the directory's kinds.
SFSymTable *newTable(CheckedPool &pool, int32_t language, int32_t count) {
    SFSymTableParams p{};
    p.pool = pool.pool();
    p.language = language;
    p.entryPoint = "entry";
    p.threadNdx = -1;
    p.numInputs = count;
    return sfsymNewTable(&p);
}

// The internal type and form a C slot takes a public kind as.
void declareFor(SFSymTable *t, int32_t i, uint32_t kind) {
    static const uint64_t types[] = {SF_ARGTYPE_VARCHAR, SF_ARGTYPE_INT,  SF_ARGTYPE_BIGINT, SF_ARGTYPE_DOUBLE,
                                     SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_DATETIME, SF_ARGTYPE_DATE, SF_ARGTYPE_TIME};
    if (kind > SF_TYPE_TIME_ARRAY) return;
    sfsymDeclareSlot(t, i, types[kind / 2], kind % 2 ? SF_FORM_ARRAY : SF_FORM_SCALAR, 0);
}

// The table reader of a public kind: what a receiver calls for argument i.
void loadKind(SFBufArgs *a, uint32_t i, uint32_t kind, SFSym_h t, SFEGenericContainer *zones) {
    switch (kind) {
    case SF_TYPE_STRING: sfBufArgsGetCStringToSym(a, i, t); break;
    case SF_TYPE_STRING_ARRAY: sfBufArgsGetCStringArrayToSym(a, i, t); break;
    case SF_TYPE_INT: sfBufArgsGetIntToSym(a, i, t); break;
    case SF_TYPE_INT_ARRAY: sfBufArgsGetIntArrayToSym(a, i, t); break;
    case SF_TYPE_BIGINT: sfBufArgsGetLongToSym(a, i, t); break;
    case SF_TYPE_BIGINT_ARRAY: sfBufArgsGetLongArrayToSym(a, i, t); break;
    case SF_TYPE_DOUBLE: sfBufArgsGetDoubleToSym(a, i, t); break;
    case SF_TYPE_DOUBLE_ARRAY: sfBufArgsGetDoubleArrayToSym(a, i, t); break;
    case SF_TYPE_BOOL: sfBufArgsGetBoolToSym(a, i, t); break;
    case SF_TYPE_BOOL_ARRAY: sfBufArgsGetBoolArrayToSym(a, i, t); break;
    case SF_TYPE_DATETIME: sfBufArgsGetCDatetimeToSym(a, i, t, zones); break;
    case SF_TYPE_DATETIME_ARRAY: sfBufArgsGetCDatetimeArrayToSym(a, i, t, zones); break;
    case SF_TYPE_DATE: sfBufArgsGetCDateToSym(a, i, t, zones); break;
    case SF_TYPE_DATE_ARRAY: sfBufArgsGetCDateArrayToSym(a, i, t, zones); break;
    case SF_TYPE_TIME: sfBufArgsGetCTimeToSym(a, i, t, zones); break;
    case SF_TYPE_TIME_ARRAY: sfBufArgsGetCTimeArrayToSym(a, i, t, zones); break;
    default: break;
    }
}

// Values a reader hands to its caller: within the block's bounds.
void checkString(const SF_CSTRING &s, int64_t capacity) {
    if (s.curlen < 0) return;
    FUZZ_CHECK(s.curlen <= capacity && s.s != nullptr && s.s[s.curlen] == '\0');
}
void checkStrings(const SF_CSTRING_ARR &a, int64_t capacity) {
    FUZZ_CHECK(a.num >= -1 && a.num <= capacity / 4);
    for (int32_t i = 0; i < a.num; ++i) checkString(a.s[i], capacity);
}
template <typename A> void checkArray(const A &a, int64_t capacity, int64_t width) {
    FUZZ_CHECK(a.num >= -1 && a.num <= capacity / width);
    FUZZ_CHECK(a.num <= 0 || a.val != nullptr);
}
void checkDt(const SF_C_DT &dt) { FUZZ_CHECK(dt.millisecondsSince1960 == SF_MISSING_DT || dt.szTimeZone != nullptr); }

// What a client reads from a list it can write into a list of its own and
// read back unchanged: the strings, string arrays, date-times and date-time
// arrays of the caller-structure readers.
struct RoundTrip {
    CheckedPool pool;
    SFBuf buf{};
    SFBufArgs args{};
    std::vector<SFBufArgsEntry> directory;

    explicit RoundTrip(int32_t count) : directory(static_cast<size_t>(count), SFBufArgsEntry{SF_TYPE_UNKNOWN, 0}) {
        sfBufInit(&buf, pool.pool(), nullptr, pool.pool());
        args = SFBufArgs{directory.data(), &buf, count, count};
        FUZZ_CHECK(sfBufArgsWriteHeader(&args) == QZ_OK);
    }
};

bool sameString(const SF_CSTRING &a, const SF_CSTRING &b) {
    if (a.curlen < 0 || b.curlen < 0) return (a.curlen < 0) == (b.curlen < 0);
    return a.curlen == b.curlen && std::memcmp(a.s, b.s, static_cast<size_t>(a.curlen)) == 0;
}

void roundTrip(RoundTrip &out, uint32_t i, const SF_CSTRING &s, const SF_CSTRING_ARR &sa, const SF_C_DT &dt,
               const SF_C_DT_ARR &da) {
    enum { kString, kStrings, kDatetime, kDatetimes };
    SFBufArgs *a = &out.args;
    uint32_t slot = 4 * i;
    FUZZ_CHECK(sfBufArgsPutCString(a, slot + kString, &s) == QZ_OK);
    FUZZ_CHECK(sfBufArgsPutCStringArray(a, slot + kStrings, &sa) == QZ_OK);
    FUZZ_CHECK(sfBufArgsPutCDatetime(a, slot + kDatetime, &dt) == QZ_OK);
    FUZZ_CHECK(sfBufArgsPutCDateArray(a, slot + kDatetimes, &da) == QZ_OK);

    SF_CSTRING s2{nullptr, -1, 0};
    SF_CSTRING_ARR sa2{};
    SF_C_DT dt2{};
    SF_C_DT_ARR da2{};
    FUZZ_CHECK(sfBufArgsGetCString(a, static_cast<int32_t>(slot + kString), &s2) == QZ_OK);
    FUZZ_CHECK(sameString(s, s2));
    FUZZ_CHECK(sfBufArgsGetCStringArray(a, static_cast<int32_t>(slot + kStrings), &sa2) == QZ_OK);
    FUZZ_CHECK(sa.num == sa2.num || (sa.num < 0 && sa2.num < 0));
    for (int32_t k = 0; k < sa.num; ++k) FUZZ_CHECK(sameString(sa.s[k], sa2.s[k]));
    FUZZ_CHECK(sfBufArgsGetCDatetime(a, static_cast<int32_t>(slot + kDatetime), &dt2, nullptr) == QZ_OK);
    FUZZ_CHECK(dt.millisecondsSince1960 == dt2.millisecondsSince1960);
    FUZZ_CHECK(sfBufArgsGetCDatetimeArray(a, static_cast<int32_t>(slot + kDatetimes), &da2, nullptr) == QZ_OK);
    FUZZ_CHECK(da.num == da2.num || (da.num < 0 && da2.num < 0));
    for (int32_t k = 0; k < da.num; ++k)
        FUZZ_CHECK(static_cast<SF_C_DT *>(da.val)[k].millisecondsSince1960 ==
                   static_cast<SF_C_DT *>(da2.val)[k].millisecondsSince1960);
}

// The directory: each argument by its own kind into Python and C tables,
// by every other kind into a Python table, and into caller structures.
void readArguments(uint8_t *block, CheckedPool &wire) {
    CheckedPool values, tables;
    SFEGenericContainer zones{};
    sfTimeZoneMapInit(values.pool(), &zones);
    SFBuf buf{};
    SFBufArgs args{};
    QZStatus st = sfBufArgsInit(&args, &buf, wire.pool(), block, values.pool());
    if (st != QZ_OK) {
        FUZZ_CHECK(st == QZ_E_INVALID || st == QZ_E_NOMEM);
        FUZZ_CHECK(args.directory == nullptr && args.count == 0);
        sfGenericContainerDeleteClear(&zones);
        return;
    }
    int32_t count = std::min(args.count, kMaxArguments);
    SFSymTable *py = newTable(tables, SF_LANG_PYTHON, count);
    SFSymTable *c = newTable(tables, SF_LANG_C, count);
    SFSymTable *any = newTable(tables, SF_LANG_PYTHON, count);
    FUZZ_CHECK(py && c && any);
    RoundTrip out(4 * count);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t kind = sfBufArgsGetArgType(&args, i);
        declareFor(c, i, kind);
        loadKind(&args, static_cast<uint32_t>(i), kind, py, &zones);
        loadKind(&args, static_cast<uint32_t>(i), kind, c, &zones);
        for (uint32_t other = SF_TYPE_STRING; other <= SF_TYPE_TIME_ARRAY; ++other)
            if (other != kind) loadKind(&args, static_cast<uint32_t>(i), other, any, &zones);
        int64_t before = buf.readOffset;
        SF_CSTRING s{nullptr, -1, 0};
        SF_CSTRING_ARR sa{};
        SF_C_DT dt{};
        SF_C_DT_ARR da{};
        FUZZ_CHECK(sfBufArgsGetCString(&args, i, &s) == QZ_OK);
        checkString(s, buf.capacity);
        FUZZ_CHECK(sfBufArgsGetCStringArray(&args, i, &sa) == QZ_OK);
        if (sa.num >= 0) checkStrings(sa, buf.capacity);
        FUZZ_CHECK(sfBufArgsGetCDatetime(&args, i, &dt, &zones) == QZ_OK);
        checkDt(dt);
        FUZZ_CHECK(sfBufArgsGetCDatetimeArray(&args, i, &da, &zones) == QZ_OK);
        checkArray(da, buf.capacity, 8);
        for (int32_t k = 0; k < da.num; ++k) checkDt(static_cast<SF_C_DT *>(da.val)[k]);
        FUZZ_CHECK(buf.readOffset == before);  // the argument readers keep the read offset
        roundTrip(out, static_cast<uint32_t>(i), s, sa, dt, da);
    }
    sfSymDestroy(py);
    sfSymDestroy(c);
    sfSymDestroy(any);
    FUZZ_CHECK(tables.liveBlocks() == 0);  // everything a table took, it gave back
    sfBufArgsDestroy(&args);
    FUZZ_CHECK(args.directory == nullptr);
    sfGenericContainerDeleteClear(&zones);
}

// One plain reader: what a client calls for a value at the read offset.
void readOne(SFBuf *b, int kind, SFSymTable *vx4, SFEGenericContainer *zones) {
    int64_t capacity = b->capacity;
    switch (kind) {
    case 0: sfBufGetByte(b); break;
    case 1: sfBufGetBool(b); break;
    case 2: sfBufGetInt(b); break;
    case 3: sfBufGetLong(b); break;
    case 4: sfBufGetDouble(b); break;
    case 5: {
        SF_INT_ARR a{};
        sfBufGetIntArrayToPool(b, &a, b->valuePool);
        checkArray(a, capacity, 4);
        break;
    }
    case 6: {
        SF_BIGINT_ARR a{};
        sfBufGetLongArray(b, &a);
        checkArray(a, capacity, 8);
        break;
    }
    case 7: {
        SF_DOUBLE_ARR a{};
        sfBufGetDoubleArray(b, &a);
        checkArray(a, capacity, 8);
        break;
    }
    case 8: {
        SF_BOOL_ARR a{};
        sfBufGetBoolArray(b, &a);
        checkArray(a, capacity, 1);
        break;
    }
    case 9: {
        SF_CSTRING s{nullptr, -1, 0};
        sfBufGetCString(b, &s);
        checkString(s, capacity);
        break;
    }
    case 10: {
        SF_CSTRING_ARR a{};
        sfBufGetCStringArray(b, &a);
        checkStrings(a, capacity);
        break;
    }
    case 11:
    case 12: {
        SF_C_DT dt{};
        if (kind == 11)
            sfBufGetCDatetime(b, &dt, zones);
        else
            sfBufGetCTime(b, &dt, zones);
        checkDt(dt);
        break;
    }
    case 13:
    case 14: {
        SF_C_DT_ARR a{};
        if (kind == 13)
            sfBufGetCDatetimeArray(b, &a, zones);
        else
            sfBufGetCTimeArray(b, &a, zones);
        checkArray(a, capacity, 8);
        break;
    }
    case 15: {
        uint8_t bytes[16];
        sfBufGetBytes(b, bytes, sizeof bytes);
        break;
    }
    case 16: {
        const uint8_t *p = sfBufGetByteAddress(b, 7);
        if (p) FUZZ_CHECK(p >= b->data && p + 7 <= b->data + b->capacity);
        break;
    }
    case 17: sfBufGetVX4StringToSym(b, vx4, 0); break;
    case 18: sfBufGetVX4StringArrayToSym(b, vx4, 1); break;
    default: break;
    }
    FUZZ_CHECK(b->readOffset >= SF_BUF_HEADER_SIZE && b->readOffset <= b->capacity);
}
constexpr int kReaders = 19;

// The plain readers: each kind over and over from the first value, each
// kind at every offset through the At forms, and the kinds as the bytes
// themselves choose them.
void readPlain(uint8_t *block, CheckedPool &wire) {
    CheckedPool values, tables;
    SFEGenericContainer zones{};
    sfTimeZoneMapInit(values.pool(), &zones);
    SFSymTable *vx4 = newTable(tables, SF_LANG_VX4, 2);
    FUZZ_CHECK(vx4 != nullptr);
    SFBuf b{};
    sfBufInit(&b, wire.pool(), block, values.pool());
    FUZZ_CHECK(b.capacity >= SF_BUF_HEADER_SIZE && b.writeOffset <= b.capacity);
    for (int kind = 0; kind < kReaders; ++kind) {
        sfBufRewindRead(&b);
        for (int n = 0; n < kMaxReads && b.readOffset < b.capacity; ++n) readOne(&b, kind, vx4, &zones);
    }
    for (int64_t at = 0; at <= b.capacity + 1; ++at) {
        b.readOffset = SF_BUF_HEADER_SIZE;
        sfBufGetIntAt(&b, at);
        sfBufGetLongAt(&b, at);
        SF_CSTRING s{nullptr, -1, 0};
        sfBufGetCStringAt(&b, at, &s);
        checkString(s, b.capacity);
        SF_BIGINT_ARR la{};
        sfBufGetLongArrayAt(&b, at, &la);
        checkArray(la, b.capacity, 8);
        SF_C_DT dt{};
        sfBufGetCDatetimeAt(&b, at, &dt, &zones);
        checkDt(dt);
        FUZZ_CHECK(b.readOffset == SF_BUF_HEADER_SIZE);  // the At readers keep the read offset
    }
    sfBufRewindRead(&b);
    for (int n = 0; n < 4 * kMaxReads && b.readOffset < b.capacity; ++n)
        readOne(&b, b.data[b.readOffset] % kReaders, vx4, &zones);
    sfSymDestroy(vx4);
    FUZZ_CHECK(tables.liveBlocks() == 0);
    sfGenericContainerDeleteClear(&zones);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;  // longer blocks meet nothing new, only take longer
    // The block: the input, its capacity word telling the block's true size
    // (a block carries its own size; a wrong one is no input a reader can
    // guard against).
    CheckedPool wire;
    uint64_t capacity = std::max<uint64_t>(size, SF_BUF_HEADER_SIZE);
    uint8_t *block = static_cast<uint8_t *>(wire.ops.qzmAlloc(wire.pool(), capacity, QZ_ALLOC_ZERO));
    FUZZ_CHECK(block != nullptr);
    std::memcpy(block, data, size);
    std::memcpy(block, &capacity, sizeof capacity);
    readArguments(block, wire);
    readPlain(block, wire);
    FUZZ_CHECK(wire.liveBlocks() == 1);  // readers never grow or swap the block
    return 0;
}
