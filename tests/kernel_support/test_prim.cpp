// Memory and string primitives and the missing values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <qzks_prim.h>

namespace {

// Copies the bytes out with memcpy so that missing values can be compared as integers. They are
// NaNs, and a NaN compares unequal even to itself, so == on doubles would fail for a correct
// result.
uint64_t bitsOf(double d) {
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

TEST(MissingValues, TableHoldsTheTwentyEightPatterns) {
    EXPECT_EQ(skmissv_struct[0], 0u);
    EXPECT_EQ(skmissv_struct[1], 0xFFFFFF0000000000ull);  // ._
    EXPECT_EQ(skmissv_struct[2], 0xFFFFFE0000000000ull);  // .
    EXPECT_EQ(skmissv_struct[3], 0xFFFFFD0000000000ull);  // .A
    EXPECT_EQ(skmissv_struct[28], 0xFFFFE40000000000ull); // .Z
    // Word k is 0xFFFF, then a kind byte of 0x100 - k, then five zero bytes: k = 3 gives 0xFD and
    // k = 28 gives 0xE4. The first check masks out bits 40 to 47, the second looks at just those
    // bits.
    for (int k = 1; k <= SK_MISS_KINDS; ++k) {
        EXPECT_EQ(skmissv_struct[k] & ~0x0000FF0000000000ull, 0xFFFF000000000000ull) << k;
        EXPECT_EQ((skmissv_struct[k] >> 40) & 0xFF, uint64_t(0x100 - k)) << k;
        double d;
        memcpy(&d, &skmissv_struct[k], sizeof d);
        EXPECT_TRUE(std::isnan(d)) << k;
    }
}

TEST(MissingValues, OneCharacterNamesTheKind) {
    struct Case {
        int ch;
        // Index into skmissv_struct. Letters of either case count up from 3, so 'B' and 'b' give
        // 4; '_' and '-' give 1. The other characters tried, 0, 0xC9 and -1 among them, fall back
        // to 2.
        int word;
    } cases[] = {{'.', 2}, {'A', 3}, {'B', 4}, {'Z', 28}, {'a', 3}, {'b', 4}, {'z', 28},
                 {'_', 1}, {'-', 1}, {'?', 2}, {'0', 2}, {0, 2},   {0xC9, 2}, {-1, 2}};
    for (const Case &c : cases) EXPECT_EQ(bitsOf(skMissVal(c.ch)), skmissv_struct[c.word]) << c.ch;

    double values[] = {1.0, -2.5, 0.0, skMissVal('.'), 7.0};
    EXPECT_EQ(skMissArray(values, 5), 1);
    // The missing value sits at index 3, so a count of 3 ends just before it.
    EXPECT_EQ(skMissArray(values, 3), 0);
    EXPECT_EQ(skMissArray(values, 0), 0);
    EXPECT_EQ(skMissArray(nullptr, 3), 0);
    double other = std::nan("7");  // any NaN counts as missing
    EXPECT_EQ(skMissArray(&other, 1), 1);
}

TEST(Primitives, LengthsAndCopies) {
    EXPECT_EQ(skUnsup(), QZ_E_UNSUPPORTED);
    EXPECT_EQ(skStrLen(nullptr), 0u);
    EXPECT_EQ(skStrLen(""), 0u);
    EXPECT_EQ(skStrLen("abc"), 3u);
    EXPECT_EQ(skStrTLen(nullptr), 0u);
    EXPECT_EQ(skStrTLen(U""), 0u);
    EXPECT_EQ(skStrTLen(U"\u00e9t\u00e9"), 3u);

    char dst[8] = "xxxxxxx";
    skStrCpy("hi", dst);
    EXPECT_STREQ(dst, "hi");
    // A null source still writes the terminator, leaving an empty string.
    skStrCpy(nullptr, dst);
    EXPECT_STREQ(dst, "");
    skStrCpy("hi", nullptr);  // nothing to write to
    QZChar tdst[4] = {9, 9, 9, 9};
    skStrTCpy(U"ab", tdst);
    EXPECT_EQ(std::u32string(tdst), U"ab");
    skStrTCpy(nullptr, tdst);
    EXPECT_EQ(tdst[0], 0u);

    // 0xE9 lies outside ASCII, and both case conversions must leave it as it is.
    char s[] = "aZ9\xE9q";
    skStrUp(s, 5);
    EXPECT_STREQ(s, "AZ9\xE9Q");
    skStrLow(s, 4);  // only the first four bytes
    EXPECT_STREQ(s, "az9\xE9Q");
    skStrUp(s, 0);
    skStrLow(nullptr, 3);
    EXPECT_STREQ(s, "az9\xE9Q");

    // Copies take the source first; the overlapping copy shifts intact.
    char buf[16] = "0123456789";
    // Source bytes 0 to 9 and target bytes 3 to 12 overlap. A plain forward byte loop would
    // overwrite bytes before reading them and repeat "012" all the way.
    skMemSCpy(buf, buf + 3, 10);
    EXPECT_EQ(std::string(buf, 13), "0120123456789");
    char plain[4] = {0};
    skMemCpy("abc", plain, 3);
    EXPECT_STREQ(plain, "abc");
    skMemCpy("zzz", plain, 0);
    skMemCpy("zzz", plain, -1);
    EXPECT_STREQ(plain, "abc");
}

TEST(Primitives, FillsScansAndComparisons) {
    uint8_t bytes[6];
    skMemSet(bytes, 0x1241, 6);  // the low byte
    // The answer is 1 when no byte differs from the value, so a zero length gives 1 even with a
    // null pointer.
    EXPECT_EQ(skMemNot(0x41, bytes, 6), 1);
    bytes[4] = 0;
    EXPECT_EQ(skMemNot(0x41, bytes, 6), 0);
    EXPECT_EQ(skMemNot(0x41, bytes, 0), 1);
    EXPECT_EQ(skMemNot(0x41, nullptr, 0), 1);
    // skMemScan gives the index of the first byte equal to the value, skMemNScan of the first one
    // that differs, and both give -1 when there is none.
    EXPECT_EQ(skMemScan(bytes, 6, 0), 4);
    EXPECT_EQ(skMemScan(bytes, 4, 0), -1);
    EXPECT_EQ(skMemScan(bytes, 0, 0x41), -1);
    EXPECT_EQ(skMemScan(nullptr, 6, 0), -1);
    EXPECT_EQ(skMemNScan(bytes, 6, 0x41), 4);
    EXPECT_EQ(skMemNScan(bytes, 4, 0x41), -1);
    EXPECT_EQ(skMemNScan(nullptr, 4, 0x41), -1);

    QZChar units[5];
    skMemTSet(units, U' ', 5);
    EXPECT_EQ(skMemTNot(U' ', units, 5), 1);
    EXPECT_EQ(skMemTNot(U' ', units, 0), 1);
    EXPECT_EQ(skMemTNScan(units, 5, U' '), -1);
    units[3] = U'x';
    EXPECT_EQ(skMemTNot(U' ', units, 5), 0);
    EXPECT_EQ(skMemTNScan(units, 5, U' '), 3);
    EXPECT_EQ(skMemTNScan(units, 0, U' '), -1);
    EXPECT_EQ(skMemTNScan(nullptr, 5, U' '), -1);

    const uint8_t hi[] = {1, 0x80}, lo[] = {1, 0x7F};
    EXPECT_EQ(skMemCmp(hi, lo, 2), 1);  // bytes compare unsigned
    EXPECT_EQ(skMemCmp(lo, hi, 2), -1);
    EXPECT_EQ(skMemCmp(hi, lo, 1), 0);
    EXPECT_EQ(skMemCmp(hi, lo, 0), 0);
    struct W {
        uint32_t a, b;
        // The sign of the wrapped 32-bit difference, which is neither signed nor unsigned order: 1
        // - 0x80000000 wraps to 0x80000001, which is negative, and so is 0xFFFFFFFF - 0.
        int32_t expect;
    } w[] = {{1, 2, -1}, {2, 1, 1}, {7, 7, 0}, {0x10FFFF, 0x41, 1}, {1, 0x80000000u, -1}, {0xFFFFFFFFu, 0, -1}};
    for (const W &c : w) EXPECT_EQ(skWMemCmp(&c.a, &c.b, 1), c.expect) << c.a << " " << c.b;
    EXPECT_EQ(skWMemCmp(&w[0].a, &w[0].b, 0), 0);
}

struct FakePool {
    // Must stay the first member, because poolAlloc casts the QZPool pointer back to the FakePool.
    QZPool p;
    std::vector<std::vector<uint8_t>> blocks;
    bool empty = false;
    uint32_t lastFlags = 99;
};

void *poolAlloc(QZPool *p, uint64_t size, uint32_t flags) {
    FakePool *f = reinterpret_cast<FakePool *>(p);
    f->lastFlags = flags;
    if (f->empty) return nullptr;
    // A zero size still gets one byte, so data() has storage to point at. The 0xEE fill makes
    // bytes that were not copied stand out.
    f->blocks.emplace_back(size ? size : 1, 0xEE);
    return f->blocks.back().data();
}

TEST(Primitives, DuplicateIntoAPool) {
    FakePool pool;
    memset(&pool.p, 0, sizeof pool.p);
    pool.p.qzmAlloc = poolAlloc;
    pool.blocks.reserve(4);
    const char src[] = "dup me";
    // The size includes the terminator, so the copy can be compared as a string.
    void *copy = skMemDup(src, sizeof src, &pool.p);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(static_cast<char *>(copy), "dup me");
    EXPECT_EQ(pool.lastFlags, 0u);  // not zero-filled
    EXPECT_EQ(skMemDup(nullptr, 3, &pool.p), nullptr);
    EXPECT_EQ(skMemDup(src, 3, nullptr), nullptr);
    pool.empty = true;
    EXPECT_EQ(skMemDup(src, 3, &pool.p), nullptr);
}

}  // namespace
