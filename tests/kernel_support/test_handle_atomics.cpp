// Atomic words and the lock-free stack, alone and under several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <qzks_kernel.h>

namespace {

// Checks the atomic word calls and the lock-free stack, first in one thread where each result can
// be predicted, then with four threads sharing the same words. The stack is just a head word plus
// a link word inside each node, so the tests pass the link's offset with every push and pop. The
// threaded tests join their workers before reading totals, because those final reads are plain
// loads.
TEST(Atomics, WordOperationsGiveTheNewValue) {
    uint64_t w = 99;
    EXPECT_EQ(qzAtomicInit(&w, 5), QZ_OK);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(qzAtomicAdd(&w, -1), 4u);
    EXPECT_EQ(qzAtomicAdd(&w, 10), 14u);
    EXPECT_EQ(qzAtomicSet(&w, 13, 1), 0);  // not the expected value: unchanged
    EXPECT_EQ(w, 14u);
    EXPECT_EQ(qzAtomicSet(&w, 14, 0xF0F0), 1);
    EXPECT_EQ(w, 0xF0F0u);
    EXPECT_EQ(qzAtomicAnd(&w, 0xFF00), 0xF000u);
    EXPECT_EQ(qzAtomicOr(&w, 0x000F), 0xF00Fu);
    EXPECT_EQ(w, 0xF00Fu);
    // 0xF00F minus 0xF010 is -1, which as an unsigned word is UINT64_MAX.
    EXPECT_EQ(qzAtomicAdd(&w, -0xF010), UINT64_MAX);  // wraps as an unsigned word
    EXPECT_EQ(qzAtomicDestroy(&w), QZ_OK);
    EXPECT_EQ(w, 0u);
}

struct Node {
    uint64_t payload[2];
    uint64_t link;  // at offset 16: the stack's link word
    // Set while a thread owns the node; the stack itself is given just the link offset.
    std::atomic<int> held{0};
};
constexpr uint64_t kLink = offsetof(Node, link);

TEST(AtomicStack, LastInFirstOutThroughTheLinkWord) {
    uint64_t head = 0;
    EXPECT_EQ(qzAStackPop(&head, kLink), nullptr);
    EXPECT_EQ(head, 0u);
    Node a, b, c;
    // Push answers the former top, so the first push onto an empty stack gives null.
    EXPECT_EQ(qzAStackPush(&head, &a, kLink), nullptr);
    EXPECT_EQ(qzAStackPush(&head, &b, kLink), &a);
    EXPECT_EQ(qzAStackPush(&head, &c, kLink), &b);
    EXPECT_EQ(head, reinterpret_cast<uint64_t>(&c));
    EXPECT_EQ(c.link, reinterpret_cast<uint64_t>(&b));
    EXPECT_EQ(qzAStackPop(&head, kLink), &c);
    EXPECT_EQ(qzAStackPop(&head, kLink), &b);
    EXPECT_EQ(qzAStackPop(&head, kLink), &a);
    EXPECT_EQ(qzAStackPop(&head, kLink), nullptr);
    EXPECT_EQ(head, 0u);
}

// Threads pop a node, hold it, and push it back. A node handed to two
// threads at once, or a node lost, would show here.
TEST(AtomicStack, ConcurrentPopAndPushKeepEveryNodeOnce) {
    constexpr int kNodes = 32, kThreads = 4, kRounds = 5000;
    // Sized once: the stack holds raw node addresses, which a reallocation would leave dangling.
    // The payloads start at zero.
    std::vector<Node> nodes(kNodes);
    uint64_t head = 0;
    for (Node &n : nodes) qzAStackPush(&head, &n, kLink);
    std::atomic<int> doubleHeld{0};
    uint64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                Node *n = static_cast<Node *>(qzAStackPop(&head, kLink));
                if (n == nullptr) continue;
                // The exchange returns the previous flag, so a nonzero answer means another thread
                // still holds this node.
                if (n->held.exchange(1) != 0) doubleHeld.fetch_add(1);
                n->payload[0] += 1;  // owned by this thread until it is pushed again
                qzAtomicAdd(&counter, 1);
                // Cleared before the push; afterwards, the next owner could already have set it
                // and would be miscounted.
                n->held.store(0);
                qzAStackPush(&head, n, kLink);
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(doubleHeld.load(), 0);
    std::vector<bool> seen(kNodes, false);
    int popped = 0;
    uint64_t payloads = 0;
    while (Node *n = static_cast<Node *>(qzAStackPop(&head, kLink))) {
        // A pointer below the array gives a negative difference, which turns into a huge index and
        // fails the range check too.
        size_t i = static_cast<size_t>(n - nodes.data());
        ASSERT_LT(i, static_cast<size_t>(kNodes));
        EXPECT_FALSE(seen[i]);
        seen[i] = true;
        payloads += n->payload[0];
        ++popped;
    }
    EXPECT_EQ(popped, kNodes);
    // Two owners at once could lose a plain payload increment, leaving this sum below the atomic
    // counter.
    EXPECT_EQ(payloads, counter);
}

TEST(Atomics, ConcurrentAddAndOrLoseNothing) {
    constexpr int kThreads = 4, kRounds = 10000;
    uint64_t sum = 0, bits = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) qzAtomicAdd(&sum, 2);
            qzAtomicOr(&bits, 1ull << t);
            uint64_t seen;
            // Reloaded on every attempt, since a failed swap means another thread changed the sum
            // in between.
            do seen = __atomic_load_n(&sum, __ATOMIC_SEQ_CST);
            while (!qzAtomicSet(&sum, seen, seen + 1));
        });
    for (auto &t : threads) t.join();
    // 4 * 10000 * 2 from the additions plus one swap per thread: 80004.
    EXPECT_EQ(sum, uint64_t(kThreads) * kRounds * 2 + kThreads);
    EXPECT_EQ(bits, 0xFu);
}

}  // namespace
