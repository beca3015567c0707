// Serialisation buffers: the wire bytes of every kind, round trips, growth,
// damaged blocks, and argument lists loaded into tables.
#include "test_sym_support.h"

#include <functional>
#include <initializer_list>
#include <string>

using namespace symt;

namespace {

using Bytes = std::vector<uint8_t>;

// A block from the growth pool with a header: capacity and used length 20.
void *newBlock(TestPool &pool, uint64_t capacity) {
    // Header layout: capacity in bytes 0 to 7, used length in bytes 8 to 15, and bytes 16 to 19
    // left zero. Values start at offset 20, so a used length of 20 means an empty block.
    uint8_t *b = static_cast<uint8_t *>(TestPool::alloc(pool.pool(), capacity, QZ_ALLOC_ZERO));
    uint64_t used = 20;
    std::memcpy(b, &capacity, 8);
    std::memcpy(b + 8, &used, 8);
    return b;
}

// Keeps two pools apart: growth owns the block and its replacements, values receives what the
// readers decode. A block released to the wrong pool shows up as a foreign release.
class BufTest : public ::testing::Test {
protected:
    TestPool growth, values;
    SFBuf buf{};
    // A 64-byte block leaves 44 bytes after the header, small enough for several tests to cross
    // the growth boundary.
    void SetUp() override { sfBufInit(&buf, growth.pool(), newBlock(growth, 64), values.pool()); }
    void TearDown() override {
        // Releases buf.data and not the pointer first handed over, because growth may have
        // replaced the block. The live count then shows that growth gave the old blocks back.
        TestPool::release(growth.pool(), buf.data);
        EXPECT_EQ(0u, growth.liveBlocks());
        EXPECT_EQ(0u, growth.foreignReleases);
        // Live blocks of this pool are not checked here: tests such as the round trip leave their
        // decoded arrays in it.
        EXPECT_EQ(0u, values.foreignReleases);
    }
    // The bytes after the 20-byte header, up to the write offset. Capacity and used length are
    // left out, so blocks of different sizes can be compared.
    Bytes written() const { return Bytes(buf.data + 20, buf.data + buf.writeOffset); }
    void rewind() { sfBufRewind(&buf); }
};

// Copies the host's byte order, which matches the little-endian bytes spelled out in the tests on
// a little-endian host.
Bytes le32(int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compares each writer with literal bytes, without using a reader. A round trip alone would not
// notice a writer and a reader that changed their format together.
TEST_F(BufTest, GoldenBytesOfEveryKind) {
    // 1960 to 1970 is 3653 days, so 1960-01-01 is -3653 * 86400000 = -315619200000 ms, or
    // 0xffffffb683a13400, stored low byte first.
    const Bytes epoch = {0x00, 0x34, 0xa1, 0x83, 0xb6, 0xff, 0xff, 0xff};  // 1960-01-01 counted from 1970
    // A missing date-time is the lowest 64-bit integer and ends there: no zone follows it. A
    // present date-time with a null zone is still followed by the null length.
    const Bytes missing = {0, 0, 0, 0, 0, 0, 0, 0x80};
    const Bytes utc = {3, 0, 0, 0, 'U', 'T', 'C'};
    // Length -1 marks a null string or a missing array. Length 0 is an empty one, and readers must
    // keep the two apart.
    const Bytes null = {0xff, 0xff, 0xff, 0xff};
    static const char *texts[] = {"a", nullptr, ""};
    static const int32_t ints[] = {1, -2};
    static const int64_t longs[] = {0x0102030405060708LL};
    static const double doubles[] = {1.0, -2.5};
    static const uint8_t bools[] = {1, 0, 255};
    // The length is 3 though the text goes on, so the writer has to go by the count and not by the
    // terminator.
    SF_CSTRING cut{const_cast<char *>("abcdef"), 3, 7};
    SF_CSTRING empty{const_cast<char *>(""), 0, 1};
    SF_CSTRING absent{nullptr, -1, 0};
    SF_CSTRING elements[] = {cut, absent};
    SF_CSTRING_ARR sarr{elements, 2, 2, nullptr, nullptr, 0};
    SF_C_DT dts[] = {{0, "UTC"}, {SF_MISSING_DT, nullptr}};
    SF_C_DT_ARR dtarr{dts, 2, 0, nullptr, nullptr};
    // One day after 1960-01-01: the wire holds -315619200000 + 86400000 = -315532800000.
    static const int64_t raw[] = {86400000};
    static const char *rawZones[] = {nullptr};
    struct Row {
        const char *what;
        std::function<void(SFBuf *)> write;
        Bytes bytes;
    };
    // The byte and bool rows pass values wider than a byte on purpose: 0x1FF goes out as 0xff and
    // 257 as 0x01. In the bool array 255 stays 0xff and is not folded to 1.
    const std::vector<Row> rows = {
        {"byte", [](SFBuf *b) { sfBufPutByte(b, 0x1FF); }, {0xff}},
        {"bool low byte", [](SFBuf *b) { sfBufPutBool(b, 257); }, {0x01}},
        {"int", [](SFBuf *b) { sfBufPutInt(b, 7); }, {7, 0, 0, 0}},
        {"negative int", [](SFBuf *b) { sfBufPutInt(b, -2); }, {0xfe, 0xff, 0xff, 0xff}},
        {"long", [](SFBuf *b) { sfBufPutLong(b, 0x0102030405060708LL); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"double", [](SFBuf *b) { sfBufPutDouble(b, 1.0); }, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
        {"bytes", [](SFBuf *b) { sfBufPutBytes(b, "ab", 2); }, {'a', 'b'}},
        {"int array", [](SFBuf *b) { sfBufPutIntArray(b, ints, 2); }, cat({le32(2), le32(1), le32(-2)})},
        {"empty int array", [](SFBuf *b) { sfBufPutIntArray(b, ints, 0); }, le32(0)},
        {"missing int array", [](SFBuf *b) { sfBufPutIntArray(b, ints, -1); }, null},
        {"long array", [](SFBuf *b) { sfBufPutLongArray(b, longs, 1); }, cat({le32(1), {8, 7, 6, 5, 4, 3, 2, 1}})},
        {"double array", [](SFBuf *b) { sfBufPutDoubleArray(b, doubles, 2); },
         cat({le32(2), {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}, {0, 0, 0, 0, 0, 0, 0x04, 0xc0}})},
        {"bool array", [](SFBuf *b) { sfBufPutBoolArray(b, bools, 3); }, cat({le32(3), {1, 0, 0xff}})},
        {"null string", [](SFBuf *b) { sfBufPutStringZ(b, nullptr); }, null},
        {"empty string", [](SFBuf *b) { sfBufPutStringZ(b, ""); }, le32(0)},
        {"string", [](SFBuf *b) { sfBufPutStringZ(b, "abc"); }, cat({le32(3), {'a', 'b', 'c'}})},
        {"string array", [](SFBuf *b) { sfBufPutStringZArray(b, texts, 3); },
         cat({le32(3), le32(1), {'a'}, null, le32(0)})},
        {"counted string", [&](SFBuf *b) { sfBufPutCString(b, &cut); }, cat({le32(3), {'a', 'b', 'c'}})},
        {"empty counted string", [&](SFBuf *b) { sfBufPutCString(b, &empty); }, le32(0)},
        {"null counted string", [&](SFBuf *b) { sfBufPutCString(b, &absent); }, null},
        {"counted string array", [&](SFBuf *b) { sfBufPutCStringArray(b, &sarr); },
         cat({le32(2), le32(3), {'a', 'b', 'c'}, null})},
        {"datetime at 1960", [&](SFBuf *b) { sfBufPutCDatetime(b, &dts[0]); }, cat({epoch, utc})},
        {"missing datetime", [&](SFBuf *b) { sfBufPutCDatetime(b, &dts[1]); }, missing},
        {"time, not shifted", [](SFBuf *b) {
             // A time keeps its own count: 1000 ms is written as 0x3e8, without the shift to 1970
             // that dates and date-times get. The null zone follows as length -1.
             SF_C_DT t{1000, nullptr};
             sfBufPutCTime(b, &t);
         },
         cat({{0xe8, 0x03, 0, 0, 0, 0, 0, 0}, null})},
        {"date array", [&](SFBuf *b) { sfBufPutCDateArray(b, &dtarr); }, cat({le32(2), epoch, utc, missing})},
        {"datetime array", [&](SFBuf *b) { sfBufPutCDatetimeArray(b, &dtarr); }, cat({le32(2), epoch, utc, missing})},
        {"raw datetime array", [](SFBuf *b) { sfBufPutRawCDatetimeArray(b, raw, rawZones, 1); },
         cat({le32(1), {0x00, 0x90, 0xc7, 0x88, 0xb6, 0xff, 0xff, 0xff}, null})},
    };
    for (const Row &r : rows) {
        // Each row starts again at offset 20, so written() holds the bytes of that row alone.
        rewind();
        r.write(&buf);
        EXPECT_EQ(r.bytes, written()) << r.what;
    }
}

// The stream carries no type marks, so the reads below must follow the order of the writes
// exactly. One reader that takes a byte too many or too few upsets every value after it.
TEST_F(BufTest, RoundTripOfEveryKind) {
    static const int32_t ints[] = {INT32_MIN, 0, 5};
    static const int64_t longs[] = {INT64_MIN, -1, INT64_MAX};
    static const double doubles[] = {-0.5, 1e300};
    static const uint8_t bools[] = {0, 1, 255};
    static const char *texts[] = {"x", nullptr, "", "long text"};
    SF_C_DT dts[] = {{0, "UTC"}, {-86400000, "Europe/Paris"}, {SF_MISSING_DT, nullptr}};
    SF_C_DT_ARR dtarr{dts, 3, 0, nullptr, nullptr};

    sfBufPutByte(&buf, 0x80);
    sfBufPutBool(&buf, 1);
    sfBufPutInt(&buf, -123456);
    sfBufPutLong(&buf, INT64_MIN + 1);
    sfBufPutDouble(&buf, 3.25);
    sfBufPutIntArray(&buf, ints, 3);
    sfBufPutLongArray(&buf, longs, 3);
    sfBufPutDoubleArray(&buf, doubles, 2);
    sfBufPutBoolArray(&buf, bools, 3);
    sfBufPutStringZ(&buf, "hello");
    sfBufPutStringZ(&buf, nullptr);
    sfBufPutStringZArray(&buf, texts, 4);
    sfBufPutCDatetime(&buf, &dts[1]);
    sfBufPutCDatetime(&buf, &dts[2]);
    sfBufPutCTime(&buf, &dts[1]);
    sfBufPutCDatetimeArray(&buf, &dtarr);
    sfBufPutCTimeArray(&buf, &dtarr);
    // Kept to show at the end that the readers consumed exactly what the writers laid down.
    int64_t end = buf.writeOffset;

    sfBufRewindRead(&buf);
    // 0x80 comes back sign-extended, as -128.
    EXPECT_EQ(-128, sfBufGetByte(&buf));
    EXPECT_EQ(1, sfBufGetBool(&buf));
    EXPECT_EQ(-123456, sfBufGetInt(&buf));
    EXPECT_EQ(INT64_MIN + 1, sfBufGetLong(&buf));
    EXPECT_EQ(3.25, sfBufGetDouble(&buf));
    SF_INT_ARR ia{};
    sfBufGetIntArrayToPool(&buf, &ia, values.pool());
    // An ASSERT, because the elements are read next: a missing array has count -1 and no values to
    // look at.
    ASSERT_EQ(3, ia.num);
    EXPECT_EQ(3, ia.capacity);
    EXPECT_EQ(0, std::memcmp(ints, ia.val, sizeof ints));
    SF_BIGINT_ARR la{};
    sfBufGetLongArray(&buf, &la);
    ASSERT_EQ(3, la.num);
    EXPECT_EQ(0, std::memcmp(longs, la.val, sizeof longs));
    SF_DOUBLE_ARR da{};
    sfBufGetDoubleArray(&buf, &da);
    ASSERT_EQ(2, da.num);
    EXPECT_EQ(1e300, static_cast<double *>(da.val)[1]);
    SF_BOOL_ARR ba{};
    sfBufGetBoolArray(&buf, &ba);
    ASSERT_EQ(3, ba.num);
    // A bool's byte comes back as stored. 255 must survive, since it is the mark of a missing
    // bool.
    EXPECT_EQ(255, static_cast<uint8_t *>(ba.val)[2]);
    SF_CSTRING s{nullptr, -1, 0};
    sfBufGetCString(&buf, &s);
    EXPECT_EQ(5, s.curlen);
    EXPECT_STREQ("hello", s.s);
    // The pointer 1 is a sentinel: for a null string the reader sets the length to -1 and leaves
    // the pointer as it found it.
    SF_CSTRING untouched{reinterpret_cast<char *>(1), 9, 9};
    sfBufGetCString(&buf, &untouched);
    EXPECT_EQ(-1, untouched.curlen);
    EXPECT_EQ(reinterpret_cast<char *>(1), untouched.s);
    SF_CSTRING_ARR sa{};
    sfBufGetCStringArray(&buf, &sa);
    ASSERT_EQ(4, sa.num);
    // The array can be read in two ways, by plain pointers in getCache and by counted strings in
    // s. A null element is a null pointer in the first and length -1 in the second.
    EXPECT_STREQ("x", sa.getCache[0]);
    EXPECT_EQ(nullptr, sa.getCache[1]);
    EXPECT_EQ(-1, sa.s[1].curlen);
    EXPECT_STREQ("", sa.getCache[2]);
    EXPECT_EQ(0, sa.s[2].curlen);
    EXPECT_STREQ("long text", sa.s[3].s);
    SF_C_DT dt{};
    sfBufGetCDatetime(&buf, &dt, nullptr);
    // The writer's shift to 1970 is undone, so the caller sees milliseconds from 1960 again.
    EXPECT_EQ(-86400000, dt.millisecondsSince1960);
    EXPECT_STREQ("UTC", dt.szTimeZone);  // every zone becomes "UTC"
    // A missing date-time changes the milliseconds only; the zone already in the caller's
    // structure stays.
    SF_C_DT dtMissing{0, "keep"};
    sfBufGetCDatetime(&buf, &dtMissing, nullptr);
    EXPECT_EQ(SF_MISSING_DT, dtMissing.millisecondsSince1960);
    EXPECT_STREQ("keep", dtMissing.szTimeZone);
    SF_C_DT time{};
    sfBufGetCTime(&buf, &time, nullptr);
    // The same input as the date-time above, but carried unshifted; a reader that added the shift
    // would be ten years off.
    EXPECT_EQ(-86400000, time.millisecondsSince1960);
    SF_C_DT_ARR dta{}, ta{};
    sfBufGetCDatetimeArray(&buf, &dta, nullptr);
    ASSERT_EQ(3, dta.num);
    EXPECT_EQ(0, static_cast<SF_C_DT *>(dta.val)[0].millisecondsSince1960);
    EXPECT_EQ(SF_MISSING_DT, static_cast<SF_C_DT *>(dta.val)[2].millisecondsSince1960);
    sfBufGetCTimeArray(&buf, &ta, nullptr);
    ASSERT_EQ(3, ta.num);
    EXPECT_EQ(-86400000, static_cast<SF_C_DT *>(ta.val)[1].millisecondsSince1960);
    EXPECT_EQ(end, buf.readOffset);
    // At readers leave the read offset where it was.
    int64_t here = buf.readOffset;
    // The int lies at 22: the header ends at 20, and one byte and one bool come before it.
    EXPECT_EQ(-123456, sfBufGetIntAt(&buf, 22));
    EXPECT_EQ(here, buf.readOffset);
}

// A buffer takes its write position from the used length stored in the block, while reading starts
// at offset 20. That is how a block written by one buffer is handed to another.
TEST_F(BufTest, AdoptedBlockContinuesAfterItsUsedLength) {
    EXPECT_EQ(20, buf.writeOffset);
    sfBufPutInt(&buf, 7);
    EXPECT_EQ(24, buf.writeOffset);
    EXPECT_EQ(Bytes({7, 0, 0, 0}), Bytes(buf.data + 20, buf.data + 24));
    // Writes move only the offset kept in the buffer. Without this call the block would still say
    // 20, and the second buffer would write over the 7.
    sfBufWriteHeader(&buf);
    SFBuf again{};
    // Both buffers now refer to one block. Only buf releases it, in TearDown, so again must not
    // grow it.
    sfBufInit(&again, growth.pool(), buf.data, values.pool());
    EXPECT_EQ(24, again.writeOffset);
    EXPECT_EQ(64, again.capacity);
    EXPECT_EQ(7, sfBufGetInt(&again));
}

TEST_F(BufTest, GrowthBoundary) {
    sfBufPutBytes(&buf, "0123456789012345678901234567890123456789012", 43);  // up to 63
    EXPECT_EQ(63, buf.writeOffset);
    EXPECT_EQ(64, buf.capacity);
    sfBufPutByte(&buf, 'x');  // 63 + 1 reaches the capacity: grows to 63 + 1025
    // The new capacity is the end of the value plus 1024: 63 + 1 + 1024 = 1088.
    EXPECT_EQ(63 + 1025, buf.capacity);
    EXPECT_EQ(64, buf.writeOffset);
    // Checks the new byte and an old one: growth must carry over what was written before.
    EXPECT_EQ('x', buf.data[63]);
    EXPECT_EQ('0', buf.data[20]);
    // The capacity inside the block is brought up to date here; the growth test reads it only
    // after this call.
    sfBufWriteHeader(&buf);
    uint64_t capacity;
    std::memcpy(&capacity, buf.data, 8);
    EXPECT_EQ(63u + 1025u, capacity);
    // A pool that refuses: the write stops, nothing lands past the block.
    SFBuf small{};
    TestPool tight;
    // 24 bytes leave room for four after the header, so the eight-byte long needs growth.
    sfBufInit(&small, tight.pool(), newBlock(tight, 24), values.pool());
    tight.failNext();
    sfBufPutLong(&small, 1);
    EXPECT_EQ(20, small.writeOffset);
    EXPECT_EQ(24, small.capacity);
    // 20 + 4 reaches the capacity, so the writer asks for growth first. When that is refused, the
    // int still goes in because it ends exactly at byte 24.
    tight.failNext();
    sfBufPutInt(&small, 1);  // fits exactly after a refused growth
    EXPECT_EQ(24, small.writeOffset);
    EXPECT_EQ(24, small.capacity);
    // The refusal was used up by the int, so this byte gets its growth: 25 + 1024 = 1049.
    sfBufPutByte(&small, 1);
    EXPECT_EQ(25, small.writeOffset);
    EXPECT_EQ(25 + 1024, small.capacity);
    TestPool::release(tight.pool(), small.data);
}

// Counts and lengths in a block are claims to be checked against its capacity before anything is
// allocated or read. The three ints lie at 20, 24 and 28 of a 64-byte block.
TEST_F(BufTest, DamagedBlocksNeverReadOutside) {
    sfBufPutInt(&buf, 1000000);  // a count with no elements after it
    sfBufPutInt(&buf, 2000000000);
    sfBufPutInt(&buf, 50);  // a string length beyond the block
    sfBufRewindRead(&buf);
    SF_INT_ARR ia{};
    // A million ints would take 4000000 bytes. The array comes back missing, with count -1 and a
    // null pointer.
    sfBufGetIntArrayToPool(&buf, &ia, values.pool());
    EXPECT_EQ(-1, ia.num);
    EXPECT_EQ(nullptr, ia.val);
    sfBufRewindRead(&buf);
    SF_CSTRING_ARR sa{};
    // Reads the same count and then 2000000000 as the first string's length; the whole array is
    // refused, not just that element.
    sfBufGetCStringArray(&buf, &sa);
    EXPECT_EQ(-1, sa.num);
    // At 28 lies the length 50. Its text would start at 32 and end at 82, past the 64 bytes.
    buf.readOffset = 28;
    SF_CSTRING s{nullptr, 0, 0};
    sfBufGetCString(&buf, &s);
    EXPECT_EQ(-1, s.curlen);
    EXPECT_EQ(0, sfBufGetInt(&buf));  // past the end: zero
    // Reading past the end parks the read offset at the capacity, so the reads that follow fail as
    // well and do not pick up stray bytes.
    EXPECT_EQ(buf.capacity, buf.readOffset);
    EXPECT_EQ(nullptr, sfBufGetByteAddress(&buf, 1));
    char out[4];
    EXPECT_EQ(QZ_E_INVALID, sfBufGetBytes(&buf, out, 4));
    // A negative offset is out of range like one beyond the end, and answers zero.
    EXPECT_EQ(0.0, sfBufGetDoubleAt(&buf, -8));
    // The refused arrays left no half-built storage in the value pool.
    EXPECT_EQ(0u, values.liveBlocks());
}

// A string longer than a length word can count is refused with its status,
// never cut short; nothing of it lands in the block. The texts are never
// read, so no gigabytes are needed: the refusal comes before any byte.
TEST_F(BufTest, StringsLongerThanALengthWordAreRefused) {
    static const char small[] = "abc";
    struct Row {
        const char *what;
        int64_t length;
        QZStatus status;
    };
    const Row rows[] = {
        {"one byte past the largest length", int64_t{INT32_MAX} + 1, SF_E_VALUE_TOO_LONG},
        {"three gibibytes", int64_t{3} << 30, SF_E_VALUE_TOO_LONG},
        {"the largest count", INT64_MAX, SF_E_VALUE_TOO_LONG},
        // The largest length is no refusal of its own; the growth pool here
        // refuses the room it needs.
        {"the largest length", INT32_MAX, QZ_E_NOMEM},
    };
    for (const Row &r : rows) {
        // Also clears the write status. Otherwise the first row's failure would be kept and every
        // later row would compare against it.
        rewind();
        sfBufPutInt(&buf, 7);
        // The text has four bytes but claims the row's length, so copying from it would run far
        // beyond the literal.
        SF_CSTRING huge{const_cast<char *>(small), r.length, r.length};
        // Armed so that a length which is accepted stops at the refused growth, before any byte is
        // copied. In the INT32_MAX row this is the expected result.
        growth.failNext();
        // The writer answers the write offset, still 24: the header's 20 and the int's 4.
        EXPECT_EQ(24, sfBufPutCString(&buf, &huge)) << r.what;
        // Disarms the refusal. A length refused outright never asks the pool, so the armed failure
        // would otherwise hit a later allocation.
        growth.failNext(0);
        EXPECT_EQ(r.status, buf.writeStatus) << r.what;
        EXPECT_EQ(24, buf.writeOffset) << r.what;
        // An array holding one such string goes in whole or not at all.
        SF_CSTRING elements[] = {{const_cast<char *>(small), 3, 4}, huge};
        SF_CSTRING_ARR arr{elements, 2, 2, nullptr, nullptr, 0};
        growth.failNext();
        EXPECT_EQ(24, sfBufPutCStringArray(&buf, &arr)) << r.what;
        growth.failNext(0);
        // The count and the first element would have fitted, yet neither remains: the write offset
        // is back where the array began.
        EXPECT_EQ(24, buf.writeOffset) << r.what;
        EXPECT_EQ(r.status, buf.writeStatus) << r.what;  // the first failure is kept
    }
    // Writing starts afresh after a rewind.
    rewind();
    // The status holds the first failure until a rewind, so a caller can make many writes and
    // check once.
    EXPECT_EQ(QZ_OK, buf.writeStatus);
    sfBufPutStringZ(&buf, small);
    EXPECT_EQ(QZ_OK, buf.writeStatus);
    EXPECT_EQ(cat({le32(3), {'a', 'b', 'c'}}), written());
}

// A block that cannot grow takes no part of a value: every writer leaves the
// write offset where the value began and says why.
TEST_F(BufTest, AValueThatDoesNotFitLeavesNothingBehind) {
    static const char *texts[] = {"first", "second"};
    static const int64_t ms[] = {0, 1};
    static const char *zones[] = {"UTC", "a zone name long enough to need the growth"};
    // The date-time and the length of its zone take 8 + 4 = 12 bytes, exactly the room left; the
    // zone's text is what fails.
    SF_C_DT dt{0, "a zone name that does not fit in the room that is left"};
    // Each begins with a part that fits in the room left, then needs more.
    const std::vector<std::pair<const char *, std::function<void(SFBuf *)>>> writers = {
        {"string array", [](SFBuf *b) { sfBufPutStringZArray(b, texts, 2); }},
        {"datetime and its zone", [&](SFBuf *b) { sfBufPutCDatetime(b, &dt); }},
        {"raw datetime array", [](SFBuf *b) { sfBufPutRawCDatetimeArray(b, ms, zones, 2); }},
        {"bytes", [](SFBuf *b) { sfBufPutBytes(b, "01234567890123456789", 20); }},
    };
    for (const auto &w : writers) {
        TestPool tight;
        SFBuf small{};
        // No growth pool: the block cannot grow.
        sfBufInit(&small, nullptr, newBlock(tight, 40), values.pool());
        sfBufPutInt(&small, 1);
        sfBufPutInt(&small, 2);  // 28: twelve bytes left
        // The string array shows the partial case: 4 for the count, 4 for a length and 5 for
        // "first" make 13, one byte more than is left.
        w.second(&small);
        EXPECT_EQ(28, small.writeOffset) << w.first;
        EXPECT_EQ(QZ_E_NOMEM, small.writeStatus) << w.first;
        EXPECT_EQ(40, small.capacity) << w.first;
        // The block came from this pool, so growth can now replace it and release the old one to
        // its owner.
        small.growthPool = tight.pool();
        // A failed value does not lock the buffer: the same write goes through once there is room.
        w.second(&small);  // the block grows now
        EXPECT_GT(small.writeOffset, 28) << w.first;
        // Success does not clear the status, so a caller that checks at the end still learns that
        // one value was lost.
        EXPECT_EQ(QZ_E_NOMEM, small.writeStatus) << w.first;  // still the first failure
        TestPool::release(tight.pool(), small.data);
    }
}

// Texts of every length the short copies treat differently land whole, by
// the plain writers and by a batch's inline stores alike; the batch's other
// stores lay down the bytes of the writers of their kinds.
TEST_F(BufTest, BatchStoresWriteTheBytesOfTheWriters) {
    std::string source;
    // The letters repeat only after 50 characters, so a copy that takes a piece from the wrong
    // place gives different bytes.
    for (int i = 0; i < 70; ++i) source.push_back(static_cast<char>('A' + i % 50));
    Bytes expected;
    int64_t batchSize = 0;
    for (int32_t n = 0; n <= 70; ++n) {
        Bytes text = cat({le32(n), Bytes(source.begin(), source.begin() + n)});
        expected.insert(expected.end(), text.begin(), text.end());
        rewind();
        sfBufPutStringZ(&buf, source.substr(0, n).c_str());
        EXPECT_EQ(text, written()) << "length " << n;
        // Adds up the encoded sizes, because a batch must know its whole size before it reserves.
        batchSize += sfBufTextSize(source.data(), n);
    }
    // The last entry becomes SF_MISSING_DT once the shift to 1970 is taken off. It tests that
    // writer and batch treat such a value alike, zone included.
    SF_C_DT dts[] = {{0, "UTC"}, {SF_MISSING_DT, "UTC"}, {5, nullptr}, {SF_MISSING_DT + SF_BUF_EPOCH_SHIFT_MS, "Z"}};

    rewind();
    // Takes the room for all 71 texts at once. The stores work on a bare pointer and cannot grow
    // the block, so a size that is too small would let them write past the reservation.
    uint8_t *p = sfBufReserve(&buf, batchSize);
    ASSERT_NE(nullptr, p);
    // Each store returns the position after its bytes, which is where the next one begins.
    for (int32_t n = 0; n <= 70; ++n) p = sfBufStoreText(p, source.data(), n);
    // The stored bytes count as written only now, when the write offset moves up to p.
    sfBufCommit(&buf, p);
    EXPECT_EQ(expected, written());

    // Every other kind, by the writers and then by one batch.
    rewind();
    sfBufPutByte(&buf, 0x1FF);
    sfBufPutBool(&buf, 257);
    sfBufPutInt(&buf, -2);
    sfBufPutLong(&buf, INT64_MIN + 1);
    sfBufPutDouble(&buf, -2.5);
    sfBufPutBytes(&buf, "xyz", 3);
    sfBufPutStringZ(&buf, nullptr);
    sfBufPutStringZ(&buf, "");
    for (const SF_C_DT &dt : dts) sfBufPutCDatetime(&buf, &dt);
    sfBufPutCTime(&buf, &dts[0]);
    // A copy is needed, since the batch below reuses the same block from offset 20.
    const Bytes byWriters = written();

    rewind();
    // Fixed sizes of byte, bool, int, long, double and three raw bytes make 25. The null and the
    // empty text add four each, for their length words.
    int64_t size = 1 + 1 + 4 + 8 + 8 + 3 + sfBufTextSize(nullptr, -1) + sfBufTextSize("", 0);
    for (const SF_C_DT &dt : dts) {
        const char *z = dt.szTimeZone;
        // A null zone is passed as length -1, the same convention as for texts.
        size += sfBufDtSize(sfBufDatetimeWire(&dt), z, z ? static_cast<int32_t>(std::strlen(z)) : -1);
    }
    // The time goes through its own conversion, which leaves out the shift; size and store must
    // both be given the same wire value.
    size += sfBufDtSize(sfBufTimeWire(&dts[0]), "UTC", 3);
    p = sfBufReserve(&buf, size);
    ASSERT_NE(nullptr, p);
    uint8_t *start = p;
    p = sfBufStoreByte(p, 0x1FF);
    p = sfBufStoreBool(p, 257);
    p = sfBufStoreInt(p, -2);
    p = sfBufStoreLong(p, INT64_MIN + 1);
    p = sfBufStoreDouble(p, -2.5);
    p = sfBufStoreBytes(p, "xyz", 3);
    p = sfBufStoreText(p, nullptr, -1);
    p = sfBufStoreText(p, "", 0);
    for (const SF_C_DT &dt : dts) {
        const char *z = dt.szTimeZone;
        p = sfBufStoreDt(p, sfBufDatetimeWire(&dt), z, z ? static_cast<int32_t>(std::strlen(z)) : -1);
    }
    p = sfBufStoreDt(p, sfBufTimeWire(&dts[0]), "UTC", 3);
    EXPECT_EQ(size, p - start);  // the sizes say what the stores write
    sfBufCommit(&buf, p);
    EXPECT_EQ(byWriters, written());
}

// A batch grows the block once, to its end + 1024; one that cannot have its
// room leaves the buffer as it was and says why.
TEST_F(BufTest, ABatchReservesItsRoomOnce) {
    // Counted from here, because the fixture's own block has already been allocated.
    uint64_t allocs = growth.allocs;
    // 20 + 43 = 63 stays below the capacity of 64, so the pointer is simply the current write
    // position.
    uint8_t *p = sfBufReserve(&buf, 43);  // up to 63: fits as it is
    ASSERT_EQ(buf.data + 20, p);
    EXPECT_EQ(64, buf.capacity);
    // Reserving does not move the write offset, so this starts at 20 again: the end is 2020 and
    // the new capacity 3044. The earlier pointer is stale once the block has moved.
    p = sfBufReserve(&buf, 2000);  // far past the block: one growth
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(2020 + 1024, buf.capacity);
    EXPECT_EQ(allocs + 1, growth.allocs);
    // 500 ints of four bytes fill the 2000 reserved bytes exactly.
    for (int32_t i = 0; i < 500; ++i) p = sfBufStoreInt(p, i);
    EXPECT_EQ(2020, sfBufCommit(&buf, p));
    EXPECT_EQ(allocs + 1, growth.allocs);
    // Offset 2016 holds the last int, which shows that the batch reached its end.
    buf.readOffset = 20 + 4 * 499;
    EXPECT_EQ(499, sfBufGetInt(&buf));

    // Refused: nothing moves, the first failure is kept.
    int64_t capacity = buf.capacity;
    growth.failNext();
    // 2020 + 3044 lies past the block, so growth is needed and refused.
    EXPECT_EQ(nullptr, sfBufReserve(&buf, capacity));
    EXPECT_EQ(QZ_E_NOMEM, buf.writeStatus);
    EXPECT_EQ(2020, buf.writeOffset);
    EXPECT_EQ(capacity, buf.capacity);
    // A batch that ends exactly at the capacity still fits when growth is refused.
    growth.failNext();
    // 3044 - 2020 = 1024 bytes end exactly at the capacity. Growth is tried first, as in the
    // single writers, and its refusal does no harm.
    EXPECT_NE(nullptr, sfBufReserve(&buf, capacity - 2020));
    growth.failNext(0);
    EXPECT_EQ(capacity, buf.capacity);
    // Without a growth pool, with a negative size, without a buffer: no room.
    SFBuf fixed{};
    TestPool tight;
    sfBufInit(&fixed, nullptr, newBlock(tight, 32), values.pool());
    // 20 + 13 = 33, one byte more than the block has.
    EXPECT_EQ(nullptr, sfBufReserve(&fixed, 13));
    EXPECT_EQ(QZ_E_NOMEM, fixed.writeStatus);
    EXPECT_EQ(nullptr, sfBufReserve(&fixed, -1));
    EXPECT_EQ(20, fixed.writeOffset);
    EXPECT_EQ(nullptr, sfBufReserve(nullptr, 4));
    TestPool::release(tight.pool(), fixed.data);
}

// The arrays of texts and date-times grow the block between their elements:
// every element lands whole wherever the block moved to, each zone of its
// own length.
TEST_F(BufTest, ArraysGrowingMidwayLandWhole) {
    TestPool tight;
    SFBuf small{};
    // With 24 bytes there is room for the count and nothing else, so growth starts at the first
    // element.
    sfBufInit(&small, tight.pool(), newBlock(tight, 24), values.pool());
    std::vector<std::string> texts;
    std::vector<const char *> ptrs;
    for (int i = 0; i < 300; ++i)
        texts.push_back(std::string(static_cast<size_t>(i % 41), static_cast<char>('a' + i % 26)));
    // Null elements fall among texts of 0 to 40 characters, so lengths and nulls meet the growth
    // points in many combinations.
    for (int i = 0; i < 300; ++i) ptrs.push_back(i % 17 == 5 ? nullptr : texts[i].c_str());
    sfBufPutStringZArray(&small, ptrs.data(), 300);
    EXPECT_GT(tight.allocs, 3u);  // it grew several times on the way
    // Neighbouring zones differ in length, and one is null. A length carried over from the
    // previous element would give wrong bytes.
    static const char *zones[] = {"UTC", "Europe/Paris", "UTC", nullptr, "America/Argentina/Buenos_Aires", "Z"};
    std::vector<SF_C_DT> dts;
    for (int i = 0; i < 120; ++i) dts.push_back(SF_C_DT{i * 1000LL, zones[i % 6]});
    // A missing element in the middle writes no zone, which makes it shorter than its neighbours.
    dts[7].millisecondsSince1960 = SF_MISSING_DT;
    SF_C_DT_ARR dtarr{dts.data(), 120, 0, nullptr, nullptr};
    sfBufPutCDatetimeArray(&small, &dtarr);
    EXPECT_EQ(QZ_OK, small.writeStatus);

    // The same bytes as the elements written one by one.
    sfBufRewind(&buf);
    sfBufPutInt(&buf, 300);
    for (const char *t : ptrs) sfBufPutStringZ(&buf, t);
    sfBufPutInt(&buf, 120);
    for (const SF_C_DT &dt : dts) sfBufPutCDatetime(&buf, &dt);
    // The two blocks grew at different points, so equal bytes show that the layout does not depend
    // on where growth happened.
    EXPECT_EQ(written(), Bytes(small.data + 20, small.data + small.writeOffset));

    SF_CSTRING_ARR sa{};
    sfBufGetCStringArray(&small, &sa);
    ASSERT_EQ(300, sa.num);
    for (int i = 0; i < 300; ++i) {
        if (!ptrs[i]) {
            EXPECT_EQ(-1, sa.s[i].curlen) << i;
            continue;
        }
        // Compared by count, so empty texts and the full length of each element are checked.
        EXPECT_EQ(texts[i], std::string(sa.s[i].s, static_cast<size_t>(sa.s[i].curlen))) << i;
    }
    SF_C_DT_ARR back{};
    sfBufGetCDatetimeArray(&small, &back, nullptr);
    ASSERT_EQ(120, back.num);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(dts[i].millisecondsSince1960, static_cast<SF_C_DT *>(back.val)[i].millisecondsSince1960) << i;
    // Both arrays were read to the last byte, with nothing left over.
    EXPECT_EQ(small.writeOffset, small.readOffset);
    TestPool::release(tight.pool(), small.data);
}

// No entry of the family reads through a null buffer; those that answer a
// status say the argument is invalid.
TEST_F(BufTest, NullBuffersAreNeverDereferenced) {
    static const char *texts[] = {"a"};
    SF_CSTRING s{nullptr, -1, 0};
    SF_CSTRING_ARR sa{};
    SF_INT_ARR ia{};
    SF_BIGINT_ARR la{};
    SF_C_DT dt{};
    SF_C_DT_ARR da{};
    char out[4];
    // Functions that return a status answer QZ_E_INVALID and the address reader answers null. The
    // writers called below only have to return.
    EXPECT_EQ(QZ_E_INVALID, sfBufEnsureCapacityByOffset(nullptr, 100));
    EXPECT_EQ(QZ_E_INVALID, sfBufGetBytes(nullptr, out, 4));
    EXPECT_EQ(nullptr, sfBufGetByteAddress(nullptr, 1));
    sfBufRewind(nullptr);
    sfBufRewindRead(nullptr);
    sfBufWriteHeader(nullptr);
    sfBufPutInt(nullptr, 1);
    sfBufPutIntAt(nullptr, 1, 20);
    sfBufPutStringZArray(nullptr, texts, 1);
    sfBufPutCDatetime(nullptr, &dt);
    sfBufPutBytesRaw(nullptr, "x", 1);
    EXPECT_EQ(0, sfBufGetInt(nullptr));
    EXPECT_EQ(0, sfBufGetLongAt(nullptr, 20));
    sfBufGetCString(nullptr, &s);
    EXPECT_EQ(-1, s.curlen);
    sfBufGetCStringArray(nullptr, &sa);
    // The count started at 0, so -1 shows that the reader marked the output missing and did not
    // just return early.
    EXPECT_EQ(-1, sa.num);
    sfBufGetIntArrayToPool(nullptr, &ia, values.pool());
    EXPECT_EQ(-1, ia.num);
    sfBufGetLongArrayAt(nullptr, 20, &la);
    EXPECT_EQ(-1, la.num);
    sfBufGetCDatetimeArray(nullptr, &da, nullptr);
    EXPECT_EQ(-1, da.num);
    sfBufGetCDatetime(nullptr, &dt, nullptr);
    // It was 0, a valid date, before the call; without a buffer the caller gets a missing value
    // instead.
    EXPECT_EQ(SF_MISSING_DT, dt.millisecondsSince1960);
    EXPECT_EQ(0u, values.liveBlocks());
}

// ---- argument lists ----------------------------------------------------------

class ArgsTest : public BufTest {
protected:
    // The argument list under test. Its directory points into dir below and its buffer is the
    // fixture's buf.
    SFBufArgs args{};
    // One entry per argument: the type, and the offset of the value in the block. Resizing it
    // after start() would leave args.directory dangling.
    std::vector<SFBufArgsEntry> dir;
    // Sets every entry to unknown type and missing offset before the header is written, so an
    // argument that is never put reads as missing.
    void start(int32_t count, int32_t inputs) {
        dir.assign(count, SFBufArgsEntry{SF_TYPE_UNKNOWN, SF_MISSING_BIGINT});
        args.directory = dir.data();
        args.buf = &buf;
        args.count = count;
        args.inputCount = inputs;
        ASSERT_EQ(QZ_OK, sfBufArgsWriteHeader(&args));
    }
};

TEST_F(ArgsTest, HeaderAndDirectory) {
    start(2, 1);
    // 20 for the block header, 4 each for count and input count, and two entries of 12 (type 4,
    // offset 8): 20 + 8 + 24 = 52. The entries start at 28 and 40.
    EXPECT_EQ(52, buf.writeOffset);
    EXPECT_EQ(2, sfBufGetIntAt(&buf, 20));
    EXPECT_EQ(1, sfBufGetIntAt(&buf, 24));
    // INT32_MIN is the missing int. The entry gets its type, but no value is appended and its
    // offset stays missing.
    EXPECT_EQ(QZ_OK, sfBufArgsPutInt(&args, 1, INT32_MIN));
    EXPECT_EQ(52, buf.writeOffset);  // nothing appended
    EXPECT_EQ(SF_TYPE_INT, sfBufGetIntAt(&buf, 40));
    EXPECT_EQ(SF_MISSING_BIGINT, sfBufGetLongAt(&buf, 44));
    EXPECT_TRUE(sfBufArgsIsMissing(&args, 1));
    EXPECT_TRUE(sfBufArgsIsInput(&args, 0));
    EXPECT_FALSE(sfBufArgsIsInput(&args, 1));
    EXPECT_EQ(QZ_OK, sfBufArgsPutDouble(&args, 0, 2.5));
    // The value offset of entry 0 lies at 28 + 4 = 32 and names 52, the first byte after the
    // directory.
    EXPECT_EQ(52, sfBufGetLongAt(&buf, 32));
    // Written twice: the first type stays, the entry points at the second value.
    EXPECT_EQ(QZ_OK, sfBufArgsPutInt(&args, 0, 9));
    EXPECT_EQ(static_cast<uint32_t>(SF_TYPE_DOUBLE), sfBufArgsGetArgType(&args, 0));
    // The double took 52 to 59, so the second value lies at 60. The old bytes stay in the block,
    // with nothing pointing at them.
    EXPECT_EQ(60, sfBufGetLongAt(&buf, 32));
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsPutInt(&args, 2, 1));
    // Out-of-range questions get harmless answers, unknown type or missing, while an out-of-range
    // write answers QZ_E_INVALID.
    EXPECT_EQ(static_cast<uint32_t>(SF_TYPE_UNKNOWN), sfBufArgsGetArgType(&args, 5));
    EXPECT_TRUE(sfBufArgsIsMissing(&args, -1));
}

// Each kind has its own missing mark: a particular NaN, 255 for a bool, the lowest integer, a null
// string, and count -1 for an array.
TEST_F(ArgsTest, MissingMarks) {
    start(6, 6);
    EXPECT_EQ(QZ_OK, sfBufArgsPutDouble(&args, 0, nanWithBits(0x7FF0000000000001ull)));
    EXPECT_EQ(QZ_OK, sfBufArgsPutBool(&args, 1, 255));
    // The mark is looked for in the whole int, before it is cut to a byte: 255 is missing, but 256
    // is an ordinary value stored as its low byte 0.
    EXPECT_EQ(QZ_OK, sfBufArgsPutBool(&args, 2, 256));
    EXPECT_EQ(QZ_OK, sfBufArgsPutLong(&args, 3, INT64_MIN));
    EXPECT_EQ(QZ_OK, sfBufArgsPutStringZ(&args, 4, nullptr));
    EXPECT_EQ(QZ_OK, sfBufArgsPutIntArray(&args, 5, nullptr, -1));
    for (int32_t i : {0, 1, 3, 4, 5}) EXPECT_TRUE(sfBufArgsIsMissing(&args, i)) << i;
    EXPECT_FALSE(sfBufArgsIsMissing(&args, 2));
    EXPECT_EQ(0, sfBufGetBoolAt(&buf, dir[2].offset));  // the low byte of 256
}

TEST_F(ArgsTest, DateTravelsFromNineteenSeventy) {
    start(1, 1);
    SF_C_DT date{0, "UTC"};
    EXPECT_EQ(QZ_OK, sfBufArgsPutCDate(&args, 0, &date));
    // The 3653 days from 1960 to 1970, negative. Loading into the table adds them back, which
    // gives the 0 checked below.
    EXPECT_EQ(-315619200000LL, sfBufGetLongAt(&buf, dir[0].offset));
    TestPool tables;
    SFSymTable *t = makeTable(tables, nullptr, SF_LANG_PYTHON, 1, 0);
    EXPECT_EQ(0, sfBufArgsGetCDateToSym(&args, 0, t, nullptr));
    // Starts at -1 so that the 0 can only come from the table.
    int64_t ms = -1;
    ASSERT_EQ(0, sfSymGetDate(t, 0, &ms, nullptr));
    EXPECT_EQ(0, ms);
    EXPECT_EQ(SF_TYPE_DATE, sfSymGetType(t, 0));
    sfSymDestroy(t);
    EXPECT_EQ(0u, tables.liveBlocks());
}

TEST_F(ArgsTest, DamagedDirectoriesAreRefused) {
    start(2, 2);
    // Offset 20 holds the argument count; 1000 entries would take 12000 bytes of this small block.
    sfBufPutIntAt(&buf, 1000, 20);  // a count the block cannot hold
    sfBufWriteHeader(&buf);
    SFBufArgs in{};
    SFBuf copy{};
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsInit(&in, &copy, growth.pool(), buf.data, values.pool()));
    // A refused list has no directory and no count, so there is nothing to release or walk.
    EXPECT_EQ(nullptr, in.directory);
    EXPECT_EQ(0, in.count);
    sfBufPutIntAt(&buf, 2, 20);
    // With the count repaired, the directory copy from the value pool is the next step that can
    // fail, and it fails with its own status.
    values.failNext();
    EXPECT_EQ(QZ_E_NOMEM, sfBufArgsInit(&in, &copy, growth.pool(), buf.data, values.pool()));
    EXPECT_EQ(QZ_OK, sfBufArgsInit(&in, &copy, growth.pool(), buf.data, values.pool()));
    EXPECT_EQ(2, in.count);
    // Gives back the directory only. The block belongs to buf, which TearDown releases.
    sfBufArgsDestroy(&in);
    EXPECT_EQ(0u, values.liveBlocks());
}

// A list without its buffer, or no list at all, answers a status instead of
// being read through; so does a count no directory can have.
TEST_F(ArgsTest, WriteHeaderRefusesWhatIsNoList) {
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsWriteHeader(nullptr));
    SFBufArgs bufferless{};
    bufferless.count = 2;
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsWriteHeader(&bufferless));
    SFBufArgs negative{nullptr, &buf, -1, 0};
    // Moves the write offset to 24, so a header written in spite of the refusal would show.
    sfBufPutInt(&buf, 5);
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsWriteHeader(&negative));
    EXPECT_EQ(24, buf.writeOffset);  // nothing written
    // Without a directory the entries still take their room.
    SFBufArgs undirected{nullptr, &buf, 2, 1};
    EXPECT_EQ(QZ_OK, sfBufArgsWriteHeader(&undirected));
    // The header goes to offset 20 whatever was written before, over the 5: 20 + 8 + 24 = 52.
    // Appended after 24 it would have ended at 56.
    EXPECT_EQ(52, buf.writeOffset);
    EXPECT_EQ(static_cast<int32_t>(SF_TYPE_UNKNOWN), sfBufGetIntAt(&buf, 28));
    EXPECT_EQ(SF_MISSING_BIGINT, sfBufGetLongAt(&buf, 32));
    // A block that cannot hold the directory says so.
    TestPool tight;
    SFBuf small{};
    sfBufInit(&small, nullptr, newBlock(tight, 32), values.pool());
    SFBufArgs big{nullptr, &small, 4, 4};
    // Four entries need 20 + 8 + 48 = 76 bytes, and the block has 32 and no growth pool.
    EXPECT_EQ(QZ_E_NOMEM, sfBufArgsWriteHeader(&big));
    TestPool::release(tight.pool(), small.data);
    // Every other entry of the family takes a null list or a list without a
    // buffer in its stride.
    SF_CSTRING s{};
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsPutInt(nullptr, 0, 1));
    // The count is 2, so index 0 is in range and the refusal comes from the absent buffer.
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsPutStringZ(&bufferless, 0, "x"));
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsGetCString(nullptr, 0, &s));
    EXPECT_EQ(QZ_E_INVALID, static_cast<QZStatus>(sfBufArgsGetIntToSym(&bufferless, 0, nullptr)));
    EXPECT_EQ(static_cast<uint32_t>(SF_TYPE_UNKNOWN), sfBufArgsGetArgType(nullptr, 0));
    EXPECT_TRUE(sfBufArgsIsMissing(nullptr, 0));
    EXPECT_FALSE(sfBufArgsIsInput(nullptr, 0));
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsInit(nullptr, &buf, growth.pool(), nullptr, values.pool()));
    sfBufArgsDestroy(nullptr);
    sfBufArgsDestroy(&bufferless);
}

// An argument whose value is refused reads missing, and its writer answers
// why; the arguments around it keep their values.
TEST_F(ArgsTest, ARefusedValueLeavesItsArgumentMissing) {
    start(3, 3);
    ASSERT_EQ(QZ_OK, sfBufArgsPutInt(&args, 0, 11));
    int64_t before = buf.writeOffset;
    SF_CSTRING huge{const_cast<char *>("abc"), int64_t{INT32_MAX} + 1, 0};
    growth.failNext();  // were the text cut instead, its room is refused
    EXPECT_EQ(SF_E_VALUE_TOO_LONG, sfBufArgsPutCString(&args, 1, &huge));
    growth.failNext(0);
    EXPECT_TRUE(sfBufArgsIsMissing(&args, 1));
    EXPECT_EQ(SF_MISSING_BIGINT, sfBufGetLongAt(&buf, 20 + 8 + 12 + 4));  // the block's entry too
    EXPECT_EQ(before, buf.writeOffset);
    growth.failNext();
    static const int64_t longs[200] = {};
    // The count and 200 longs need 1604 bytes, more than is left after the directory, so the
    // writer depends on the refused growth.
    EXPECT_EQ(QZ_E_NOMEM, sfBufArgsPutLongArray(&args, 2, longs, 200));
    EXPECT_TRUE(sfBufArgsIsMissing(&args, 2));
    EXPECT_EQ(before, buf.writeOffset);
    // The failed attempt leaves the entry open, and the same argument can be written again.
    EXPECT_EQ(QZ_OK, sfBufArgsPutLongArray(&args, 2, longs, 200));
    EXPECT_FALSE(sfBufArgsIsMissing(&args, 2));
    // The block has moved since this was written. The directory holds offsets and not addresses,
    // so the entry is still good.
    EXPECT_EQ(11, sfBufGetIntAt(&buf, dir[0].offset));
}

// Every kind written by one side, carried as bytes, and loaded into a table
// (undeclared Python slots, and declared C slots) on the other.
TEST_F(ArgsTest, ArgumentListLoadedIntoTables) {
    static const char *texts[] = {"p", nullptr, ""};
    static const int32_t ints[] = {1, INT32_MIN};
    static const int64_t longs[] = {-7};
    static const double doubles[] = {0.5, 1.5};
    static const uint8_t bools[] = {1, 0};
    static const int64_t raw[] = {1000, SF_MISSING_DT};
    SF_C_DT dt{123456, "UTC"};
    SF_C_DT dts[] = {{5, "UTC"}, {SF_MISSING_DT, nullptr}};
    SF_C_DT_ARR dtarr{dts, 2, 0, nullptr, nullptr};
    const int32_t count = 18;
    start(count, 10);
    ASSERT_EQ(QZ_OK, sfBufArgsPutStringZ(&args, 0, "abc"));
    ASSERT_EQ(QZ_OK, sfBufArgsPutStringZArray(&args, 1, texts, 3));
    ASSERT_EQ(QZ_OK, sfBufArgsPutInt(&args, 2, -5));
    ASSERT_EQ(QZ_OK, sfBufArgsPutIntArray(&args, 3, ints, 2));
    ASSERT_EQ(QZ_OK, sfBufArgsPutLong(&args, 4, 1LL << 40));
    ASSERT_EQ(QZ_OK, sfBufArgsPutLongArray(&args, 5, longs, 1));
    ASSERT_EQ(QZ_OK, sfBufArgsPutDouble(&args, 6, -0.25));
    ASSERT_EQ(QZ_OK, sfBufArgsPutDoubleArray(&args, 7, doubles, 2));
    ASSERT_EQ(QZ_OK, sfBufArgsPutBool(&args, 8, 1));
    ASSERT_EQ(QZ_OK, sfBufArgsPutBoolArray(&args, 9, bools, 2));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCDatetime(&args, 10, &dt));
    // No zones array at all is allowed; each element then goes out without a zone.
    ASSERT_EQ(QZ_OK, sfBufArgsPutRawCDatetimeArray(&args, 11, raw, nullptr, 2));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCDate(&args, 12, &dt));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCDateArray(&args, 13, &dtarr));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCTime(&args, 14, &dt));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCTimeArray(&args, 15, &dtarr));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCString(&args, 16, nullptr));  // missing
    SF_CSTRING counted{const_cast<char *>("xyz"), 2, 4};
    ASSERT_EQ(QZ_OK, sfBufArgsPutCString(&args, 17, &counted));
    // Must come before the copy: the used length read from the block below is brought up to date
    // here.
    sfBufWriteHeader(&buf);

    // The wire: the bytes in a block of another pool.
    TestPool wire;
    uint64_t used;
    std::memcpy(&used, buf.data + 8, 8);
    void *block = TestPool::alloc(wire.pool(), used, 0);
    std::memcpy(block, buf.data, used);
    uint64_t capacity = used;
    // The copy has only the used bytes. With the old capacity left in its header, the bounds
    // checks would let readers run past the real end.
    std::memcpy(block, &capacity, 8);

    // In argument order; the second number is the form, 1 for an array. The loop below compares it
    // with the type found in the list.
    const std::vector<Decl> decls = {
        {SF_ARGTYPE_VARCHAR, 0, 0},  {SF_ARGTYPE_VARCHAR, 1, 0},  {SF_ARGTYPE_INT, 0, 0},
        {SF_ARGTYPE_INT, 1, 0},      {SF_ARGTYPE_BIGINT, 0, 0},   {SF_ARGTYPE_BIGINT, 1, 0},
        {SF_ARGTYPE_DOUBLE, 0, 0},   {SF_ARGTYPE_DOUBLE, 1, 0},   {SF_ARGTYPE_BOOLEAN, 0, 0},
        {SF_ARGTYPE_BOOLEAN, 1, 0},  {SF_ARGTYPE_DATETIME, 0, 0}, {SF_ARGTYPE_DATETIME, 1, 0},
        {SF_ARGTYPE_DATE, 0, 0},     {SF_ARGTYPE_DATE, 1, 0},     {SF_ARGTYPE_TIME, 0, 0},
        {SF_ARGTYPE_TIME, 1, 0},     {SF_ARGTYPE_VARCHAR, 0, 0},  {SF_ARGTYPE_VARCHAR, 0, 0},
    };
    // Both rounds read the same block. Loading does not change it, so it is released once at the
    // end.
    for (int32_t language : {SF_LANG_PYTHON, SF_LANG_C}) {
        TestPool tablePool, valuePool;
        SFBuf in{};
        SFBufArgs a{};
        ASSERT_EQ(QZ_OK, sfBufArgsInit(&a, &in, wire.pool(), block, valuePool.pool()));
        ASSERT_EQ(count, a.count);
        EXPECT_EQ(10, a.inputCount);
        SFSymTable *t = makeTable(tablePool, nullptr, language, 10, 8,
                                  language == SF_LANG_C ? decls : std::vector<Decl>{});
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(decls[i].form == 1, sfTypeIsArray(static_cast<int32_t>(sfBufArgsGetArgType(&a, i))) != 0) << i;
            // Stays -99 if the list reports a type without a case below, so a missing case fails
            // the check.
            int32_t rc = -99;
            switch (sfBufArgsGetArgType(&a, i)) {
            case SF_TYPE_STRING: rc = sfBufArgsGetCStringToSym(&a, i, t); break;
            case SF_TYPE_STRING_ARRAY: rc = sfBufArgsGetCStringArrayToSym(&a, i, t); break;
            case SF_TYPE_INT: rc = sfBufArgsGetIntToSym(&a, i, t); break;
            case SF_TYPE_INT_ARRAY: rc = sfBufArgsGetIntArrayToSym(&a, i, t); break;
            case SF_TYPE_BIGINT: rc = sfBufArgsGetLongToSym(&a, i, t); break;
            case SF_TYPE_BIGINT_ARRAY: rc = sfBufArgsGetLongArrayToSym(&a, i, t); break;
            case SF_TYPE_DOUBLE: rc = sfBufArgsGetDoubleToSym(&a, i, t); break;
            case SF_TYPE_DOUBLE_ARRAY: rc = sfBufArgsGetDoubleArrayToSym(&a, i, t); break;
            case SF_TYPE_BOOL: rc = sfBufArgsGetBoolToSym(&a, i, t); break;
            case SF_TYPE_BOOL_ARRAY: rc = sfBufArgsGetBoolArrayToSym(&a, i, t); break;
            case SF_TYPE_DATETIME: rc = sfBufArgsGetCDatetimeToSym(&a, i, t, nullptr); break;
            case SF_TYPE_DATETIME_ARRAY: rc = sfBufArgsGetCDatetimeArrayToSym(&a, i, t, nullptr); break;
            case SF_TYPE_DATE: rc = sfBufArgsGetCDateToSym(&a, i, t, nullptr); break;
            case SF_TYPE_DATE_ARRAY: rc = sfBufArgsGetCDateArrayToSym(&a, i, t, nullptr); break;
            case SF_TYPE_TIME: rc = sfBufArgsGetCTimeToSym(&a, i, t, nullptr); break;
            case SF_TYPE_TIME_ARRAY: rc = sfBufArgsGetCTimeArrayToSym(&a, i, t, nullptr); break;
            }
            EXPECT_EQ(0, rc) << "argument " << i << " language " << language;
        }
        // The index just past the last argument is refused before the table is touched.
        EXPECT_EQ(QZ_E_INVALID, static_cast<QZStatus>(sfBufArgsGetIntToSym(&a, count, t)));
        std::string lang = " language " + std::to_string(language);
        char *s;
        char **ss;
        int32_t n;
        ASSERT_EQ(0, sfSymGetString(t, 0, &s));
        EXPECT_STREQ("abc", s) << lang;
        ASSERT_EQ(0, sfSymGetStringArray(t, 1, &ss, &n));
        ASSERT_EQ(3, n);
        EXPECT_STREQ("p", ss[0]);
        EXPECT_EQ(nullptr, ss[1]);
        EXPECT_STREQ("", ss[2]);
        int64_t big;
        // Reads the int argument as a bigint, which works for the declared C slot and for the
        // widened Python one.
        ASSERT_EQ(0, sfSymGetBigInt(t, 2, &big));
        EXPECT_EQ(-5, big);
        int64_t *bigs;
        if (language == SF_LANG_C) {
            int32_t *is;
            ASSERT_EQ(0, sfSymGetIntArray(t, 3, &is, &n));
            ASSERT_EQ(2, n);
            EXPECT_EQ(INT32_MIN, is[1]);
        } else {
            ASSERT_EQ(0, sfSymGetBigIntArray(t, 3, &bigs, &n));
            ASSERT_EQ(2, n);
            // Widening maps the missing mark too: INT32_MIN becomes INT64_MIN and is not merely
            // sign-extended, which would turn it into an ordinary number.
            EXPECT_EQ(INT64_MIN, bigs[1]);
        }
        ASSERT_EQ(0, sfSymGetBigInt(t, 4, &big));
        EXPECT_EQ(1LL << 40, big);
        ASSERT_EQ(0, sfSymGetBigIntArray(t, 5, &bigs, &n));
        EXPECT_EQ(-7, bigs[0]);
        double d;
        ASSERT_EQ(0, sfSymGetDouble(t, 6, &d));
        EXPECT_EQ(-0.25, d);
        double *ds;
        ASSERT_EQ(0, sfSymGetDoubleArray(t, 7, &ds, &n));
        EXPECT_EQ(1.5, ds[1]);
        unsigned char b;
        ASSERT_EQ(0, sfSymGetBool(t, 8, &b));
        EXPECT_EQ(1, b);
        unsigned char *bs;
        ASSERT_EQ(0, sfSymGetBoolArray(t, 9, &bs, &n));
        EXPECT_EQ(0, bs[1]);
        int64_t ms;
        const char *zone;
        ASSERT_EQ(0, sfSymGetDatetime(t, 10, &ms, &zone));
        EXPECT_EQ(123456, ms);
        EXPECT_STREQ("UTC", zone);
        int64_t *mss;
        const char **zones;
        ASSERT_EQ(0, sfSymGetDatetimeArray(t, 11, &mss, &zones, &n));
        ASSERT_EQ(2, n);
        EXPECT_EQ(1000, mss[0]);
        EXPECT_EQ(SF_MISSING_DT, mss[1]);
        ASSERT_EQ(0, sfSymGetDate(t, 12, &ms, &zone));
        EXPECT_EQ(123456, ms);
        ASSERT_EQ(0, sfSymGetDateArray(t, 13, &mss, &zones, &n));
        EXPECT_EQ(5, mss[0]);
        ASSERT_EQ(0, sfSymGetTime(t, 14, &ms, &zone));
        EXPECT_EQ(123456, ms);
        ASSERT_EQ(0, sfSymGetTimeArray(t, 15, &mss, &zones, &n));
        EXPECT_EQ(SF_MISSING_DT, mss[1]);
        EXPECT_EQ(1, sfSymIsMissing(t, 16));
        ASSERT_EQ(0, sfSymGetString(t, 17, &s));
        // The counted string had length 2, so the "z" after it was not sent.
        EXPECT_STREQ("xy", s);
        for (int32_t i = 0; i < count; ++i) {
            int32_t sent = static_cast<int32_t>(sfBufArgsGetArgType(&a, i));
            // Python tables keep 32-bit integers as bigints.
            bool widened = language == SF_LANG_PYTHON && (sent == SF_TYPE_INT || sent == SF_TYPE_INT_ARRAY);
            // In the type numbering each bigint type lies two above its int type, so the widened
            // type is the sent one plus 2.
            EXPECT_EQ(widened ? sent + 2 : sent, sfSymGetType(t, i)) << i << lang;
        }
        // Everything loaded came from the table's pool and goes back with it.
        sfBufArgsDestroy(&a);
        // Checked while the table is still alive: nothing it holds depends on the reader's value
        // pool.
        EXPECT_EQ(0u, valuePool.liveBlocks()) << lang;
        sfSymDestroy(t);
        EXPECT_EQ(0u, tablePool.liveBlocks()) << lang;
        EXPECT_EQ(0u, tablePool.foreignReleases) << lang;
    }
    // A declared slot of another kind refuses the value and says so.
    {
        TestPool tablePool, valuePool;
        SFBuf in{};
        SFBufArgs a{};
        ASSERT_EQ(QZ_OK, sfBufArgsInit(&a, &in, wire.pool(), block, valuePool.pool()));
        // All 18 slots are declared as single dates, so each load below meets a slot of another
        // kind.
        SFSymTable *t = makeTable(tablePool, nullptr, SF_LANG_C, 18, 0, std::vector<Decl>(18, {SF_ARGTYPE_DATE, 0, 0}));
        // Another single kind answers -2, and an array offered to a single slot answers -1.
        EXPECT_EQ(-2, sfBufArgsGetCDatetimeToSym(&a, 10, t, nullptr));
        EXPECT_EQ(-1, sfBufArgsGetIntArrayToSym(&a, 3, t));
        EXPECT_EQ(-1, sfBufArgsGetCStringArrayToSym(&a, 1, t));
        // A refused load leaves the slot's declared type alone.
        EXPECT_EQ(SF_TYPE_DATE, sfSymGetType(t, 10));
        sfBufArgsDestroy(&a);
        sfSymDestroy(t);
        EXPECT_EQ(0u, tablePool.liveBlocks());
    }
    TestPool::release(wire.pool(), block);
}

// These readers find a value through its directory entry, so arguments can be read in any order
// and more than once.
TEST_F(ArgsTest, ReadersIntoCallerStructures) {
    start(4, 4);
    static const char *texts[] = {"q"};
    SF_C_DT dt{77, "UTC"};
    ASSERT_EQ(QZ_OK, sfBufArgsPutStringZ(&args, 0, "s"));
    ASSERT_EQ(QZ_OK, sfBufArgsPutStringZArray(&args, 1, texts, 1));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCDatetime(&args, 2, &dt));
    ASSERT_EQ(QZ_OK, sfBufArgsPutCDatetime(&args, 3, nullptr));
    SF_CSTRING s{};
    ASSERT_EQ(QZ_OK, sfBufArgsGetCString(&args, 0, &s));
    EXPECT_STREQ("s", s.s);
    SF_CSTRING_ARR sa{};
    ASSERT_EQ(QZ_OK, sfBufArgsGetCStringArray(&args, 1, &sa));
    ASSERT_EQ(1, sa.num);
    EXPECT_STREQ("q", sa.getCache[0]);
    SF_C_DT out{};
    ASSERT_EQ(QZ_OK, sfBufArgsGetCDatetime(&args, 2, &out, nullptr));
    EXPECT_EQ(77, out.millisecondsSince1960);
    ASSERT_EQ(QZ_OK, sfBufArgsGetCDatetime(&args, 3, &out, nullptr));
    EXPECT_EQ(SF_MISSING_DT, out.millisecondsSince1960);
    // The structure still held argument 2's values. Here a missing argument clears the zone as
    // well, unlike the plain buffer reader, which leaves it.
    EXPECT_EQ(nullptr, out.szTimeZone);
    SF_C_DT_ARR arr{};
    // The argument was written as a single date-time, but it is missing, and a missing argument
    // reads as a missing array without an error.
    ASSERT_EQ(QZ_OK, sfBufArgsGetCDatetimeArray(&args, 3, &arr, nullptr));
    EXPECT_EQ(-1, arr.num);
    EXPECT_EQ(QZ_E_INVALID, sfBufArgsGetCString(&args, 9, &s));
}

}  // namespace
