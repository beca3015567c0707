// Decimal text assigned into strings of one context from several threads:
// the owner of the context's block formats with the block's decimal context,
// every other thread with one of its own that keeps the program's rounding.
#include "vx4s_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string format(Vx4DecimalWorld &world, decsext *v) {
    _VX4String t;
    EXPECT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 10, 0, VX4S_F_VARYING,
                         VX4S_INIT_NULL, &t),
              0u);
    EXPECT_EQ(t.strategy->decSextToStr(3, 1, v, 24, &t), 0u);
    std::string out = t.curlen > 0 ? std::string(static_cast<const char *>(t.s), size_t(t.curlen)) : std::string();
    t.strategy->destroy(&t, 0);
    return out;
}

TEST(Vx4StringDecimalThreads, OnlyTheOwningThreadUsesTheBlocksDecimalContext) {
    Vx4DecimalWorld world;
    decsext v = world.dec("2.55");
    world.blockContext()->round = QZDECNM_ROUND_DOWN;
    onKernelThread([&] {
        world.root.own();
        EXPECT_EQ(format(world, &v), "2.5");
        // Other threads leave the block's status as it was.
        const uint32_t sentinel = QZDECNM_CLAMPED;
        world.blockContext()->status = sentinel;
        std::string theirs;
        std::thread other([&] { theirs = format(world, &v); });
        other.join();
        EXPECT_EQ(theirs, "2.5");
        EXPECT_EQ(world.blockContext()->status, sentinel);
        // The owner and others side by side: the same text everywhere.
        std::atomic<int> wrong{0};
        std::vector<std::thread> others;
        for (int i = 0; i < 4; ++i)
            others.emplace_back([&] {
                for (int n = 0; n < 100; ++n)
                    if (format(world, &v) != "2.5") wrong.fetch_add(1);
            });
        for (int n = 0; n < 100; ++n)
            if (format(world, &v) != "2.5") wrong.fetch_add(1);
        for (auto &t : others) t.join();
        EXPECT_EQ(wrong.load(), 0);
    });
    EXPECT_TRUE(world.messages.take().empty());
}

}  // namespace
