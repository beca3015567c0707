// The call pool on its own, on a kernel pool: blocks one after another, the
// newest given back or grown in place, marks and rewinds that nest, and the
// chunks a large call takes given back to the transaction pool.
#include "svc_test.h"

#include "core/sf_callpool.h"

#include <cstring>
#include <memory>

namespace {

using namespace svct;

class CallPool : public ::testing::Test {
protected:
    void SetUp() override {
        QZHandle *h = kernel_.get();
        env_.reset(static_cast<SF_ENV_INT *>(std::calloc(1, sizeof(SF_ENV_INT))));
        ASSERT_NE(env_, nullptr);
        env_->transactionPool = h->qzPoolCreate(h, nullptr, nullptr, U"call pool test");
        ASSERT_NE(env_->transactionPool, nullptr);
        ASSERT_TRUE(sf::makeCallPool(env_.get()));
    }
    void TearDown() override {
        if (env_ && env_->transactionPool) env_->transactionPool->qzmPoolDestroy(env_->transactionPool);
    }
    SF_ENV_INT *env() { return env_.get(); }
    QZPool *pool() { return env_->callPool; }
    static uint64_t blocksOf(QZPool *p) {
        uint64_t blocks = 0, bytes = 0;
        p->qzmPoolStats(p, &blocks, &bytes);
        return blocks;
    }
    struct Free {
        void operator()(SF_ENV_INT *e) const { std::free(e); }
    };
    HostKernel kernel_;
    std::unique_ptr<SF_ENV_INT, Free> env_;
};

TEST_F(CallPool, BlocksFollowOneAnotherAndTheNewestCanGoBackOrGrowInPlace) {
    QZPool *p = pool();
    ASSERT_NE(p, nullptr);
    const sf::CallMark mark = sf::markCallPool(env());
    char *a = static_cast<char *>(p->qzmAlloc(p, 10, 0));
    char *b = static_cast<char *>(p->qzmAlloc(p, 100, QZ_ALLOC_ZERO));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    EXPECT_GT(b, a);
    EXPECT_EQ(b[99], 0);
    std::memcpy(a, "ten bytes", 10);
    // The newest grows where it is; an older block moves, keeping its bytes.
    EXPECT_EQ(p->qzmRealloc(p, b, 1000, QZ_ALLOC_ZERO), b);
    EXPECT_EQ(b[999], 0);
    char *moved = static_cast<char *>(p->qzmRealloc(p, a, 20, QZ_ALLOC_ZERO));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_STREQ(moved, "ten bytes");
    EXPECT_EQ(moved[19], 0);
    // Shrinking keeps the block; releasing the newest hands its room out again.
    EXPECT_EQ(p->qzmRealloc(p, moved, 5, 0), moved);
    EXPECT_EQ(p->qzmRelease(p, moved), QZ_OK);
    EXPECT_EQ(p->qzmAlloc(p, 8, 0), moved);
    // Not the pool's: refused, as are reset and destroy.
    char local[32];
    EXPECT_EQ(p->qzmRelease(p, local + 16), QZ_E_INVALID);
    EXPECT_EQ(p->qzmRealloc(p, local + 16, 8, 0), nullptr);
    EXPECT_EQ(p->qzmPoolReset(p, 0, 0), QZ_E_INVALID);
    EXPECT_EQ(p->qzmPoolDestroy(p), QZ_E_INVALID);
    EXPECT_EQ(blocksOf(p), 2u);  // b and the 8 bytes: a moved block no longer counts
    sf::rewindCallPool(env(), mark);
    EXPECT_EQ(blocksOf(p), 0u);
    EXPECT_EQ(p->qzmAlloc(p, 10, 0), a);
    sf::rewindCallPool(env(), mark);
}

TEST_F(CallPool, ACallWithinACallGivesBackOnlyItsOwnAndChunksBeyondTheFirstGoBack) {
    QZPool *p = pool();
    QZPool *tp = env()->transactionPool;
    const uint64_t transactionBlocks = blocksOf(tp);
    const sf::CallMark outer = sf::markCallPool(env());
    char *kept = static_cast<char *>(p->qzmAlloc(p, 64, 0));
    ASSERT_NE(kept, nullptr);
    std::strcpy(kept, "the outer call's");
    const sf::CallMark inner = sf::markCallPool(env());
    // Far more than one chunk, in pieces and in one piece.
    for (int i = 0; i < 100; ++i) ASSERT_NE(p->qzmAlloc(p, 4000, QZ_ALLOC_ZERO), nullptr) << i;
    void *huge = p->qzmAlloc(p, 1 << 20, 0);
    ASSERT_NE(huge, nullptr);
    std::memset(huge, 1, 1 << 20);
    EXPECT_GT(blocksOf(tp), transactionBlocks);
    sf::rewindCallPool(env(), inner);
    EXPECT_EQ(blocksOf(tp), transactionBlocks);
    EXPECT_STREQ(kept, "the outer call's");
    EXPECT_EQ(blocksOf(p), 1u);
    sf::rewindCallPool(env(), outer);
    EXPECT_EQ(blocksOf(p), 0u);
    // Nothing left to take: refused without harm.
    EXPECT_EQ(p->qzmAlloc(p, UINT64_MAX, 0), nullptr);
}

}  // namespace
