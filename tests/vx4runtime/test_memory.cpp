// Pools charged to an account with a ceiling.
#include "vx4pool.h"
#include "vx4rt_fixture.h"

#include <qzed_memory.h>

#include <cstring>
#include <vector>

namespace {

// ---- accounted pools -------------------------------------------------------------

constexpr uint64_t kHead = 16;  // what every block of an accounted pool carries

struct Accounted : ::testing::Test {
    QZEDMemoryAccount account{};
    QZPool *pool = nullptr;
    void SetUp() override {
        account.limit = 1000;
        pool = qzed_accountedpool(vx4Kernel(), nullptr, U"accounted test pool", &account);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        if (pool) {
            EXPECT_EQ(pool->qzmPoolDestroy(pool), QZ_OK);
        }
        EXPECT_EQ(account.used, 0u);  // whatever the test left, destroy gave back
    }
};

TEST_F(Accounted, BlocksAreChargedUntilTheCeilingRefusesOne) {
    void *a = pool->qzmAlloc(pool, 100, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(account.used, 100 + kHead);
    // One more of 900 would pass 1000: refused and counted, nothing charged.
    EXPECT_EQ(pool->qzmAlloc(pool, 900, 0), nullptr);
    EXPECT_EQ(account.refused, 1u);
    EXPECT_EQ(qzed_poolrefusals(pool), 1u);
    EXPECT_EQ(account.used, 100 + kHead);
    void *b = pool->qzmAlloc(pool, 800, QZ_ALLOC_ZERO);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(account.used, 900 + 2 * kHead);
    EXPECT_EQ(std::memcmp(b, std::vector<char>(800, 0).data(), 800), 0);
    // Growth past the ceiling is refused and leaves the block as it was.
    std::memset(a, 'a', 100);
    EXPECT_EQ(pool->qzmRealloc(pool, a, 200, 0), nullptr);
    EXPECT_EQ(account.refused, 2u);
    EXPECT_EQ(static_cast<char *>(a)[99], 'a');
    // Shrinking gives back; so does releasing, once.
    a = pool->qzmRealloc(pool, a, 40, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<char *>(a)[39], 'a');
    EXPECT_EQ(account.used, 840 + 2 * kHead);
    EXPECT_EQ(pool->qzmRelease(pool, b), QZ_OK);
    EXPECT_EQ(pool->qzmRelease(pool, b), QZ_E_INVALID);
    EXPECT_EQ(account.used, 40 + kHead);
    // Growth within the ceiling, zero-filled past the old size.
    a = pool->qzmRealloc(pool, a, 500, QZ_ALLOC_ZERO);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<char *>(a)[39], 'a');
    EXPECT_EQ(static_cast<char *>(a)[499], 0);
    EXPECT_EQ(account.used, 500 + kHead);
    uint64_t blocks = 0, bytes = 0;
    EXPECT_EQ(pool->qzmPoolStats(pool, &blocks, &bytes), QZ_OK);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(bytes, 500 + kHead);
}

TEST_F(Accounted, TwoPoolsShareTheirAccountAndAForeignBlockIsRefused) {
    QZPool *other = qzed_accountedpool(vx4Kernel(), nullptr, U"second accounted pool", &account);
    ASSERT_NE(other, nullptr);
    void *a = pool->qzmAlloc(pool, 400, 0);
    void *b = other->qzmAlloc(other, 400, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool->qzmAlloc(pool, 400, 0), nullptr);  // the two together hold 832 of 1000
    EXPECT_EQ(pool->qzmRelease(pool, b), QZ_E_INVALID);
    EXPECT_EQ(pool->qzmRealloc(pool, b, 10, 0), nullptr);
    TestPool plain;
    void *c = plain.pool()->qzmAlloc(plain.pool(), 64, 0);
    EXPECT_EQ(qzed_poolrefusals(plain.pool()), 0u);
    EXPECT_EQ(pool->qzmRelease(pool, c), QZ_E_INVALID);
    // Destroying a pool gives back what it still held.
    EXPECT_EQ(other->qzmPoolDestroy(other), QZ_OK);
    EXPECT_EQ(account.used, 400 + kHead);
    // No ceiling: only the machine refuses.
    account.limit = 0;
    void *big = pool->qzmAlloc(pool, 1 << 20, 0);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(pool->qzmPoolReset(pool, 0, 0), QZ_E_UNSUPPORTED);
}

}  // namespace
