// The string context: entries made on demand, bad encodings, the pipeline
// cache, and everything (the record too) freed on destroy and failed creation.
#include "vx4s_fixture.h"

#include <qzmk_test.h>
#include <vx4s_internal.h>

namespace {

// Goes through int32_t so that a code with its top bit set is sign-extended, as the recorded
// messages are: 0x80000001 becomes -2147483647, not 2147483649.
int64_t msg(uint32_t code) { return int64_t(int32_t(code)); }

TEST(Vx4StringContext, EntriesAreMadeOnDemandAndBadEncodingsRefused) {
    Vx4StringWorld world;
    ASSERT_NE(world.context, nullptr);
    // A new context made without a mask has the QZChar entry alone; the other encodings wait for
    // their first use.
    for (int32_t cei = 0; cei < VX4STR_CEI_COUNT; ++cei)
        EXPECT_EQ(vx4s::completeEntry(world.context, cei) != nullptr, cei == kQZChar) << cei;
    for (int32_t cei : {-1, 249}) {
        EXPECT_EQ(VX4CeiContextCreate(world.context, cei), VX4STR_E_BAD_CEI);
        EXPECT_EQ(world.messages.take(), std::vector<int64_t>{msg(VX4STR_E_BAD_CEI)});
    }
    EXPECT_EQ(VX4CeiContextCreate(world.context, kUtf8), 0u);
    QZSMH *smh = nullptr;
    // Asking for the handle is enough to make the Latin-1 entry; no create call comes first.
    EXPECT_EQ(VX4StringContextGetSMH(world.context, kLatin1, &smh), 0u);
    ASSERT_NE(smh, nullptr);
    // The caller gets the handle the entry holds, not a second one.
    EXPECT_EQ(smh, world.context->entries[kLatin1].smh);
    EXPECT_EQ(world.context->entries[kLatin1].strategy, &gVX4StrStrategySBCS);
    EXPECT_EQ(world.context->entries[kUtf8].strategy, &gVX4StrStrategyMBCS);
    EXPECT_EQ(VX4StringContextGetSMH(world.context, kLatin1, nullptr), QZ_E_INVALID);
    EXPECT_EQ(world.messages.take(), std::vector<int64_t>{msg(VX4STR_E_INVALID_ARG_MSG)});
    EXPECT_EQ(VX4StringContextGetSMH(nullptr, kLatin1, &smh), QZ_E_INVALID);
    EXPECT_EQ(VX4StringContextDestroy(nullptr), 0u);
}

TEST(Vx4StringContext, MaskMakesItsEntriesAtOnce) {
    Vx4StringWorld world;
    uint8_t mask[VX4STR_CEI_COUNT] = {};
    // The mask is indexed by encoding. QZChar is not set in it, yet its entry is expected below,
    // as in every context here.
    mask[kUtf8] = mask[kLatin1] = 1;
    VX4StringContext *ctx = VX4StringContextCreate(&world.program.env, world.exec(), mask, VX4S_CTX_SINGLE_THREADED);
    ASSERT_NE(ctx, nullptr);
    // A single-threaded context does without its lock.
    EXPECT_EQ(ctx->lock, nullptr);
    for (int32_t cei : {kUtf8, kLatin1, kQZChar}) EXPECT_NE(vx4s::completeEntry(ctx, cei), nullptr);
    VX4StringContextDestroy(ctx);
}

TEST(Vx4StringContext, PipelineIsMadeOnceAndFoundAfterwards) {
    Vx4StringWorld world;
    QZTP *first = nullptr, *second = nullptr;
    ASSERT_EQ(vx4s::findPipeline(world.context, kUtf8, kLatin1, nullptr, &first), 0u);
    ASSERT_NE(first, nullptr);
    // Reset after the first lookup, so the count covers the second one alone: zero kernel objects
    // made means the pipeline came from the cache.
    qzmkResetCreateCount();
    ASSERT_EQ(vx4s::findPipeline(world.context, kUtf8, kLatin1, nullptr, &second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(qzmkCreateCount(), 0u);
}

TEST(Vx4StringContext, DestroyAndFailedCreationFreeEverything) {
    Vx4StringWorld world;
    // Both baselines are taken after the world is built, so they include its own context and the
    // checks see only what the second context adds.
    uint64_t blocks = world.poolBlocks();
    uint64_t live = qzmkLiveObjects();
    // A full context with an extra entry and a pipeline.
    VX4StringContext *ctx = VX4StringContextCreate(&world.program.env, world.exec(), nullptr, 0);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(VX4CeiContextCreate(ctx, kUtf8), 0u);
    QZTP *tp = nullptr;
    ASSERT_EQ(vx4s::findPipeline(ctx, kUtf8, kQZChar, nullptr, &tp), 0u);
    EXPECT_EQ(VX4StringContextDestroy(ctx), 0u);
    EXPECT_EQ(world.poolBlocks(), blocks);
    EXPECT_EQ(qzmkLiveObjects(), live);
    // Each kernel object the creation makes, failing in turn.
    int failed = 0;
    // Creation may need fewer than six objects; a late n then fails nothing and the context is
    // destroyed in the normal way. Both outcomes must return to the baselines.
    for (uint64_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        qzmkFailCreateAt(n);
        ctx = VX4StringContextCreate(&world.program.env, world.exec(), nullptr, 0);
        // Disarmed at once, so that a failure not yet used cannot hit a later creation.
        qzmkFailCreateAt(0);
        if (ctx == nullptr) ++failed;
        VX4StringContextDestroy(ctx);
        EXPECT_EQ(world.poolBlocks(), blocks);
        EXPECT_EQ(qzmkLiveObjects(), live);
    }
    // Without this the loop would also pass if no failure were ever triggered.
    EXPECT_GE(failed, 2);
    world.messages.take();
}

}  // namespace
