// The combining, comparing and converting operations of strings that share
// one context, on several threads at once: the pipelines and encoding
// entries they make on first use are made by whichever thread comes first.
#include "vx4s_ops.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr uint32_t V = VX4S_F_VARYING;

TEST(Vx4StringOpsThreads, ConcatenateCompareAndConvertThroughOneContext) {
    for (int round = 0; round < 5; ++round) {
        // A new world each round gives a fresh context, so the threads race to make its pipelines
        // and encoding entries five times, not once.
        Vx4StringWorld world;
        std::atomic<int> ready{0}, failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Each thread counts itself in and yields until all eight have arrived, so that
                // their first operations overlap.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                auto check = [&](bool ok) {
                    if (!ok) failures.fetch_add(1);
                };
                for (int n = 0; n < 50; ++n) {
                    _VX4String a = textStr(world, kLatin1, V, 64, "caf\xe9");
                    _VX4String b = textStr(world, QZ_CEI_EBCDIC37, V, 64, "\xc1\xc2");  // "AB"
                    _VX4String u = textStr(world, kUtf8, V, 64, "caf\xc3\xa9");
                    // The parity of i + n picks the encoding: on its first pass thread 0 starts
                    // from UTF-8 and thread 1 from Latin-1.
                    _VX4String t = makeStr(world, (i + n) % 2 ? kLatin1 : kUtf8, V | VX4S_F_FLOATING, 256);
                    // Latin-1 and EBCDIC operands meet in QZChar, and the floating target takes
                    // that encoding whatever it started with: six characters, 24 bytes.
                    check(t.strategy->cat(&a, &b, &t) == 0 && bytesOf(t) == qz(U"caf\u00e9AB"));
                    check(t.strategy->catVA(&u, &t, &a, 3, 1, &b) == 0);
                    int64_t r = 9;
                    check(a.strategy->cmp(&a, &u, &r, 0) == 0 && r == 0);
                    // Characters are compared, not stored bytes: 'c' is above 'A', although 0x63
                    // is below 0xc1.
                    check(a.strategy->cmp(&a, &b, &r, 0) == 0 && r > 0);
                    uint8_t m = 0;
                    check(u.strategy->like(&u, &b, nullptr, &m) == 0 && m == 0);
                    QZChar out[8];
                    uint64_t count = 0;
                    check(b.strategy->strToQZChar(&b, out, 8, &count) == 0 && count == 2);
                    // The count is of extra copies: 2 gives three, each going from four Latin-1
                    // bytes to five in UTF-8.
                    check(u.strategy->repeat(&a, 2, &u) == 0 && bytesOf(u) == "caf\xc3\xa9" "caf\xc3\xa9" "caf\xc3\xa9");
                    for (_VX4String *s : {&a, &b, &u, &t}) s->strategy->destroy(s, 0);
                }
            });
        for (auto &t : threads) t.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
        EXPECT_TRUE(world.messages.take().empty());
    }
}

}  // namespace
