/*
 * Tests a hash table whose keys are byte ranges of explicit length and whose values are copied in
 * at a size fixed on creation. Tables and iterators are created through ext and then called
 * through their own function pointers, with the object passed as first argument. The fixture's
 * helpers turn UTF-32 strings into byte ranges, and lookups hand back a pointer to the stored
 * value, not a copy. The tests move from single operations to growth, collisions, iteration, pool
 * accounting and threads. Most destroy what they create; one leaves it to the fixture's teardown
 * on purpose.
 */
#include <qzext_eaa.h>

#include <set>
#include <thread>
#include <vector>

#include "ext_test.h"

namespace {

class HashTest : public ExtFixture<QZExtEaa> {
protected:
    HashTest() : ExtFixture(U"qzeaa") {}

    // An argument left at 0 equals a field that was never set, since p starts zero-filled. The
    // value size of 8 must match the uintptr_t that add() and find() pass and read.
    QZEaaHash *table(uint32_t buckets = 0, uint32_t load = 0, uint32_t options = 0) {
        QZEaaParms p{};
        p.valueSize = 8;
        p.initialBuckets = buckets;
        p.loadFactor = load;
        p.options = options;
        return ext->qzeaaCreate(ext, &p, nullptr, U"test hash");
    }
    // The table has to copy the value, because the address passed is that of a parameter which is
    // gone after the return. Lengths are in bytes, four for each character.
    static QZStatus add(QZEaaHash *t, const std::u32string &key, uintptr_t value) {
        return t->qzeaaAdd(t, &value, key.data(), key.size() * sizeof(QZChar));
    }
    // The stored value, or 0 when absent.
    static uintptr_t find(QZEaaHash *t, const std::u32string &key) {
        // A miss is reported as QZ_OK with a null slot. Starting from a non-null pointer keeps a
        // slot that was never written from passing as a miss. A stored 0 would look absent too, so
        // tests using this helper store values from 1 up.
        void *slot = reinterpret_cast<void *>(1);
        EXPECT_EQ(t->qzeaaFind(t, key.data(), key.size() * sizeof(QZChar), &slot), QZ_OK);
        return slot ? *static_cast<uintptr_t *>(slot) : 0;
    }
    // Appends the digits in reverse order, so 120 gives "021" after the prefix, and 0 gives the
    // bare prefix. Different numbers still give different keys.
    static std::u32string key(int i) {
        std::u32string k = U"qzkiv.pkg";
        for (int v = i; v; v /= 10) k += QZChar('0' + v % 10);
        return k;
    }
};

TEST_F(HashTest, AddsFindsAndRemoves) {
    QZEaaHash *t = table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(find(t, U"qzkiv.tap_time"), 0u);
    EXPECT_EQ(add(t, U"qzkiv.tap_time", 11), QZ_OK);
    EXPECT_EQ(add(t, U"qzkiv.tap_table", 22), QZ_OK);
    uintptr_t v33 = 33;
    EXPECT_EQ(t->qzeaaAdd(t, &v33, nullptr, 0), QZ_OK);  // the empty key is a key like any other
    // A second add is refused and does not overwrite: the lookup below must still find 11.
    EXPECT_EQ(add(t, U"qzkiv.tap_time", 44), QZEAA_E_EXISTS);
    EXPECT_EQ(find(t, U"qzkiv.tap_time"), 11u);
    EXPECT_EQ(find(t, U"qzkiv.tap_table"), 22u);
    EXPECT_EQ(find(t, U""), 33u);
    // A stored key without its last character must not match.
    EXPECT_EQ(find(t, U"qzkiv.tap_tim"), 0u);
    EXPECT_EQ(t->qzeaaCount(t), 3u);

    // The value's address stays put and writes through it are kept.
    void *slot = nullptr;
    std::u32string k = U"qzkiv.tap_table";
    ASSERT_EQ(t->qzeaaFind(t, k.data(), k.size() * 4, &slot), QZ_OK);
    *static_cast<uintptr_t *>(slot) = 23;
    EXPECT_EQ(find(t, k), 23u);

    // The removed value is handed back through the last argument, which may be null. It is 23
    // because of the write through the slot above.
    uintptr_t removed = 0;
    EXPECT_EQ(t->qzeaaRemove(t, k.data(), k.size() * 4, &removed), QZ_OK);
    EXPECT_EQ(removed, 23u);
    // Removing an absent key is an error, unlike looking one up, which succeeds with a null slot.
    EXPECT_EQ(t->qzeaaRemove(t, k.data(), k.size() * 4, nullptr), QZ_E_NOT_FOUND);
    EXPECT_EQ(find(t, k), 0u);
    EXPECT_EQ(t->qzeaaCount(t), 2u);
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
}

TEST_F(HashTest, RefusesBadArguments) {
    QZEaaParms p{};
    p.maxKeyLength = 8;
    p.maxEntries = 2;
    QZEaaHash *t = ext->qzeaaCreate(ext, &p, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    uintptr_t v = 1;
    void *slot = nullptr;
    EXPECT_EQ(t->qzeaaAdd(t, nullptr, "k", 1), QZ_E_INVALID);
    // A null key is accepted only together with length 0.
    EXPECT_EQ(t->qzeaaAdd(t, &v, nullptr, 4), QZ_E_INVALID);
    EXPECT_EQ(t->qzeaaFind(t, "k", 1, nullptr), QZ_E_INVALID);
    EXPECT_EQ(t->qzeaaAdd(t, &v, "123456789", 9), QZ_E_INVALID);  // longer than maxKeyLength
    // A key that is too long could never have been added, so looking it up is a plain miss and not
    // an error.
    EXPECT_EQ(t->qzeaaFind(t, "123456789", 9, &slot), QZ_OK);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(t->qzeaaAdd(t, &v, "a", 1), QZ_OK);
    EXPECT_EQ(t->qzeaaAdd(t, &v, "b", 1), QZ_OK);
    EXPECT_EQ(t->qzeaaAdd(t, &v, "c", 1), QZ_E_NOMEM);  // maxEntries reached
    EXPECT_EQ(t->qzeaaCount(t), 2u);
    EXPECT_EQ(ext->qzeaiCreate(ext, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
}

TEST_F(HashTest, KeepsManyKeysAcrossGrowth) {
    // Starting from one bucket with a load factor of 1 forces the table to grow repeatedly while
    // the keys go in.
    QZEaaHash *t = table(1, 1);
    ASSERT_NE(t, nullptr);
    constexpr int kKeys = 5000;
    for (int i = 0; i < kKeys; ++i) ASSERT_EQ(add(t, key(i), uintptr_t(i) + 1), QZ_OK) << i;
    EXPECT_EQ(t->qzeaaCount(t), uint64_t(kKeys));
    // Removes the even numbers, so the 2500 odd ones must keep their values i + 1.
    for (int i = 0; i < kKeys; i += 2) {
        std::u32string k = key(i);
        ASSERT_EQ(t->qzeaaRemove(t, k.data(), k.size() * 4, nullptr), QZ_OK);
    }
    for (int i = 0; i < kKeys; ++i) ASSERT_EQ(find(t, key(i)), i % 2 ? uintptr_t(i) + 1 : 0u) << i;
    EXPECT_EQ(t->qzeaaCount(t), uint64_t(kKeys / 2));
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
}

TEST_F(HashTest, KeepsCollidingKeysApart) {
    // One bucket that never grows: every key shares one chain.
    QZEaaHash *t = table(1, 1000000);
    ASSERT_NE(t, nullptr);
    // Keys that differ only in length or in their last byte.
    const char bytes[] = "abcabc\0\0";
    for (uint64_t n = 0; n <= 8; ++n) ASSERT_EQ(t->qzeaaAdd(t, &n, bytes, n), QZ_OK) << n;
    for (uint64_t n = 0; n <= 8; ++n) {
        void *slot = nullptr;
        ASSERT_EQ(t->qzeaaFind(t, bytes, n, &slot), QZ_OK);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(*static_cast<uint64_t *>(slot), n);
    }
    // Removing from the middle of the chain keeps the rest reachable.
    ASSERT_EQ(t->qzeaaRemove(t, bytes, 4, nullptr), QZ_OK);
    for (uint64_t n = 0; n <= 8; ++n) {
        void *slot = nullptr;
        ASSERT_EQ(t->qzeaaFind(t, bytes, n, &slot), QZ_OK);
        EXPECT_EQ(slot != nullptr, n != 4) << n;
    }
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
}

TEST_F(HashTest, StoresValuesOfTheGivenSize) {
    struct Pipeline {
        uint32_t from, to;
        void *tp;
        uint64_t uses;
    };
    QZEaaParms p{};
    p.valueSize = sizeof(Pipeline);
    QZEaaHash *t = ext->qzeaaCreate(ext, &p, nullptr, U"VX4String Pipeline Hash");
    ASSERT_NE(t, nullptr);
    // The pointer is only a recognizable value to compare later; it is never followed.
    Pipeline a{62, 27, &p, 5};
    uint32_t k[2] = {62, 27};
    ASSERT_EQ(t->qzeaaAdd(t, &a, k, 8), QZ_OK);
    void *slot = nullptr;
    ASSERT_EQ(t->qzeaaFind(t, k, 8, &slot), QZ_OK);
    ASSERT_NE(slot, nullptr);
    Pipeline got;
    // Copying the bytes out makes no assumption about how the slot is aligned.
    memcpy(&got, slot, sizeof got);
    EXPECT_EQ(got.tp, a.tp);
    EXPECT_EQ(got.uses, 5u);
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
}

TEST_F(HashTest, IteratesEveryKeyOnce) {
    QZEaaHash *t = table(4, 1);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(add(t, key(i), uintptr_t(i)), QZ_OK);
    QZEaaIter *it = ext->qzeaiCreate(ext, t, nullptr, U"VX4STRING PipelineHash QZEAI");
    ASSERT_NE(it, nullptr);
    std::set<std::u32string> seen;
    const void *k;
    uint64_t n;
    void *v;
    QZStatus st;
    while ((st = it->qzeaiNext(it, &k, &n, &v)) == QZ_OK) {
        // The key is copied before the entry is removed, since k and v point at data that need not
        // outlive it.
        std::u32string s(static_cast<const QZChar *>(k), n / 4);
        EXPECT_TRUE(seen.insert(s).second);
        // The value is the number the key was made from, so this shows that key and value belong
        // to the same entry.
        EXPECT_EQ(s, key(int(*static_cast<uintptr_t *>(v))));
        // Removing the entry just returned does not disturb the walk.
        ASSERT_EQ(t->qzeaaRemove(t, k, n, nullptr), QZ_OK);
    }
    // The end of the walk is reported as "not found", which sets it apart from an iterator that
    // has become unusable.
    EXPECT_EQ(st, QZ_E_NOT_FOUND);
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(t->qzeaaCount(t), 0u);
    EXPECT_EQ(it->qzeaiDestroy(it), QZ_OK);
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
}

TEST_F(HashTest, IteratorStopsWhenTheTableIsRebuiltOrGone) {
    QZEaaHash *t = table(1, 1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(add(t, U"a", 1), QZ_OK);
    QZEaaIter *it = ext->qzeaiCreate(ext, t, nullptr, nullptr);
    ASSERT_NE(it, nullptr);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(add(t, key(i), 1), QZ_OK);  // grows the buckets
    EXPECT_EQ(it->qzeaiNext(it, nullptr, nullptr, nullptr), QZ_E_NOT_AVAILABLE);
    // Reset ties the iterator to the rebuilt table and starts from the beginning, so it counts the
    // first key and the ten later ones, 11 in all.
    EXPECT_EQ(it->qzeaiReset(it), QZ_OK);
    int count = 0;
    while (it->qzeaiNext(it, nullptr, nullptr, nullptr) == QZ_OK) ++count;
    EXPECT_EQ(count, 11);
    // The table goes before its iterator here. The iterator must still answer calls with an error
    // and has to be destroyed on its own.
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
    EXPECT_EQ(it->qzeaiNext(it, nullptr, nullptr, nullptr), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(it->qzeaiDestroy(it), QZ_OK);
}

TEST_F(HashTest, TableInTheCallersPoolGivesBackEveryBlock) {
    QZPoolParms pp{};
    QZPool *pool = h->qzPoolCreate(h, &pp, nullptr, U"hash test pool");
    ASSERT_NE(pool, nullptr);
    QZEaaParms p{};
    p.pool = pool;
    QZEaaHash *t = ext->qzeaaCreate(ext, &p, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(add(t, key(i), 1), QZ_OK);
    uint64_t blocks = 0, bytes = 0;
    ASSERT_EQ(pool->qzmPoolStats(pool, &blocks, &bytes), QZ_OK);
    // More than one block per key, as the table itself takes memory from the pool as well.
    EXPECT_GT(blocks, 200u);
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
    ASSERT_EQ(pool->qzmPoolStats(pool, &blocks, &bytes), QZ_OK);
    // The table is the pool's only user, so a count above 0 would be a leak. The pool can be
    // destroyed only after the table that lives in it.
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(pool->qzmPoolDestroy(pool), QZ_OK);
}

TEST_F(HashTest, ReleasingTheRecordFreesWhatItsUsersLeft) {
    QZEaaHash *a = table();
    QZEaaHash *b = table(0, 0, QZEAA_OPT_UNLOCKED);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(add(a, U"x", 1), QZ_OK);
    // The iterator's pointer is not kept, so from here on only the record can free it.
    ASSERT_NE(ext->qzeaiCreate(ext, a, nullptr, nullptr), nullptr);
    // TearDown releases the record and checks that no kernel object is left.
}

TEST_F(HashTest, SharedTableTakesConcurrentAddsAndFinds) {
    QZEaaHash *t = table(1, 2);
    ASSERT_NE(t, nullptr);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([t, n] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread gets its own range of numbers, for example 1000 to 1499 for n = 2,
                // so no two threads add the same key.
                int id = n * kEach + i;
                std::u32string k = key(id);
                uintptr_t v = uintptr_t(id) + 1;
                if (t->qzeaaAdd(t, &v, k.data(), k.size() * 4) != QZ_OK) ADD_FAILURE() << id;
                void *slot = nullptr;
                // The slot is read after Find has returned, while other threads may be growing the
                // table, so this depends on stored values keeping their address during growth.
                if (t->qzeaaFind(t, k.data(), k.size() * 4, &slot) != QZ_OK || !slot ||
                    *static_cast<uintptr_t *>(slot) != v)
                    ADD_FAILURE() << id;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(t->qzeaaCount(t), uint64_t(kThreads * kEach));
    EXPECT_EQ(t->qzeaaDestroy(t), QZ_OK);
}

}  // namespace
