// Kernel pools: zero-fill, realloc, release, reset, destroy, statistics, and
// use from many threads at once.
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each test gets its own kernel and one pool, works the pool through its function pointers, and
// checks the returned memory against two sets of counters: the pool's block and byte counts, and
// kernel-wide totals read by a service request. SetUp makes the kernel before the pool, and
// TearDown undoes them in reverse. A test that destroys the pool itself has to null p, or TearDown
// would destroy it a second time.
class PoolTest : public ::testing::Test {
public:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
        p = h->qzPoolCreate(h, nullptr, nullptr, U"test pool");
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        if (p) p->qzmPoolDestroy(p);
        qzmkTestDestroy(h);
    }
    // A failed ASSERT here returns only from this helper, so the calling test goes on with
    // whatever its variables held. Callers may pass null for a count they don't need.
    void stats(uint64_t *blocks, uint64_t *bytes) { ASSERT_EQ(p->qzmPoolStats(p, blocks, bytes), QZ_OK); }
    QZKernelStats kernelStats() {
        QZKernelStats s;
        // EXPECT, because gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &s, QZ_REQ_FLAG), QZ_OK);
        return s;
    }
    QZHandle *h = nullptr;
    QZPool *p = nullptr;
};

TEST_F(PoolTest, ZeroFillReallocAndStats) {
    auto *a = static_cast<unsigned char *>(p->qzmAlloc(p, 100, QZ_ALLOC_ZERO));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0) << i;
    for (int i = 0; i < 100; ++i) a[i] = static_cast<unsigned char>(i);

    void *b = p->qzmAlloc(p, 28, 0);
    ASSERT_NE(b, nullptr);
    uint64_t blocks = 0, bytes = 0;
    stats(&blocks, &bytes);
    EXPECT_EQ(blocks, 2u);
    // The count is of the sizes asked for, 100 + 28, with no rounding or header included.
    EXPECT_EQ(bytes, 128u);

    // Growing keeps the data and, with the flag, zero-fills the new part.
    auto *g = static_cast<unsigned char *>(p->qzmRealloc(p, a, 5000, QZ_ALLOC_ZERO));
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(g[i], i) << i;
    for (int i = 100; i < 5000; ++i) ASSERT_EQ(g[i], 0) << i;
    stats(&blocks, &bytes);
    EXPECT_EQ(blocks, 2u);
    // 5000 + 28: the grown block replaces the old one in both counts instead of adding to them.
    EXPECT_EQ(bytes, 5028u);

    // Shrinking keeps the prefix.
    auto *s = static_cast<unsigned char *>(p->qzmRealloc(p, g, 10, 0));
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(s[i], i) << i;

    EXPECT_EQ(p->qzmRelease(p, s), QZ_OK);
    EXPECT_EQ(p->qzmRelease(p, b), QZ_OK);
    // Releasing null succeeds and leaves the counts alone.
    EXPECT_EQ(p->qzmRelease(p, nullptr), QZ_OK);
    stats(&blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(bytes, 0u);

    // Realloc of NULL allocates; a zero-size block is still a block.
    void *r = p->qzmRealloc(p, nullptr, 0, 0);
    ASSERT_NE(r, nullptr);
    stats(&blocks, &bytes);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(p->qzmRelease(p, r), QZ_OK);
}

TEST_F(PoolTest, BlocksOfAnotherPoolAreRefused) {
    QZPool *other = h->qzPoolCreate(h, nullptr, nullptr, U"other");
    ASSERT_NE(other, nullptr);
    void *b = other->qzmAlloc(other, 32, 0);
    ASSERT_NE(b, nullptr);
    // A refused release or realloc must leave the block with its owner, which the count of 1 below
    // confirms.
    EXPECT_EQ(p->qzmRelease(p, b), QZ_E_INVALID);
    EXPECT_EQ(p->qzmRealloc(p, b, 64, 0), nullptr);
    uint64_t blocks = 0;
    ASSERT_EQ(other->qzmPoolStats(other, &blocks, nullptr), QZ_OK);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(other->qzmPoolDestroy(other), QZ_OK);  // frees b
    // Adding 9 bytes or more of overhead to this size would wrap past zero, so the pool has to
    // fail instead of handing out a tiny block.
    EXPECT_EQ(p->qzmAlloc(p, UINT64_MAX - 8, 0), nullptr);
}

TEST_F(PoolTest, ResetAndDestroyFreeEveryBlock) {
    // The baseline already includes p, made in SetUp.
    QZKernelStats before = kernelStats();
    for (int i = 0; i < 500; ++i) ASSERT_NE(p->qzmAlloc(p, 16 + i, i % 2 ? QZ_ALLOC_ZERO : 0), nullptr);
    QZKernelStats during = kernelStats();
    EXPECT_EQ(during.poolBlocks - before.poolBlocks, 500u);
    EXPECT_GE(during.allocs - before.allocs, 500u);

    EXPECT_EQ(p->qzmPoolReset(p, 0, 0), QZ_OK);
    // Starting at 1 shows that the zeros were written by the call.
    uint64_t blocks = 1, bytes = 1;
    stats(&blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(bytes, 0u);
    // Still usable after a reset.
    for (int i = 0; i < 100; ++i) ASSERT_NE(p->qzmAlloc(p, 64, 0), nullptr);
    EXPECT_EQ(p->qzmPoolDestroy(p), QZ_OK);  // the leak checker of the sanitizer build sees the rest
    p = nullptr;
    QZKernelStats after = kernelStats();
    EXPECT_EQ(after.poolBlocks, before.poolBlocks);
    EXPECT_EQ(after.poolBytes, before.poolBytes);
    EXPECT_EQ(after.pools + 1, during.pools);
    // Everything allocated since the baseline is freed again: the 500 blocks by the reset, the
    // later 100 by the destroy.
    EXPECT_EQ(after.allocs - before.allocs, after.frees - before.frees);
}

TEST_F(PoolTest, ConcurrentAllocAndFreeFromEightThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    constexpr size_t kKeep = 10;  // blocks each thread leaves allocated
    std::vector<std::thread> threads;
    // One slot per thread, so the workers count without a lock; the slots are read only after the
    // joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            std::vector<unsigned char *> live;
            for (int i = 0; i < kRounds; ++i) {
                // Sizes run from 8 to 307; thread 1 in round 10 asks for 8 + 381 % 300 = 89.
                size_t size = 8 + static_cast<size_t>((i * 37 + t * 11) % 300);
                auto *b = static_cast<unsigned char *>(p->qzmAlloc(p, size, 0));
                if (!b) {
                    ++failures[t];
                    continue;
                }
                // The fill is 1 to 8, different for each thread, so a foreign write to the first
                // byte shows up.
                std::memset(b, t + 1, size);
                live.push_back(b);
                // At 17 live blocks the one at index 8 goes, which holds the list at 16.
                if (live.size() > 16) {
                    // Free from the middle; check nobody wrote into our block.
                    unsigned char *victim = live[live.size() / 2];
                    if (victim[0] != t + 1) ++failures[t];
                    live.erase(live.begin() + static_cast<long>(live.size() / 2));
                    if (i % 3 == 0) {
                        // 512 is above the largest size, so this is always a real growth, and the
                        // first byte must survive it.
                        auto *grown = static_cast<unsigned char *>(p->qzmRealloc(p, victim, 512, 0));
                        if (!grown || grown[0] != t + 1) ++failures[t];
                        victim = grown;
                    }
                    if (p->qzmRelease(p, victim) != QZ_OK) ++failures[t];
                }
            }
            while (live.size() > kKeep) {
                if (p->qzmRelease(p, live.back()) != QZ_OK) ++failures[t];
                live.pop_back();
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    uint64_t blocks = 0;
    stats(&blocks, nullptr);
    // 8 threads times 10 kept blocks leaves 80; a lost update to the count would show here.
    // TearDown frees them with the pool.
    EXPECT_EQ(blocks, static_cast<uint64_t>(kThreads * kKeep));
}

}  // namespace
