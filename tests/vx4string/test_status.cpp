// Kernel statuses met by string operations: messages and results, the long
// jump on the thread that owns the block (target left null), the status
// returned on any other thread, and null rules fixed when the context is made.
#include "vx4s_fixture.h"

#include <qzmk_test.h>
#include <vx4s_internal.h>

#include <cstring>
#include <thread>

namespace {

int64_t msg(uint32_t code) { return int64_t(int32_t(code)); }

TEST(Vx4StringStatus, EachKernelStatusMapsToItsMessageAndResult) {
    struct Case {
        uint32_t status;
        const char *name;
        uint32_t mode;   // the environment's transcode-error mode
        uint32_t flags;  // the block's flags
        std::vector<int64_t> messages;
        uint32_t result;
    } cases[] = {
        {0, "qznlsMove", 0, 0, {}, 0},
        {QZ_NLS_OK_INFO, "qznlsMove", 0, 0, {}, 0},
        {QZ_NLS_CUT, "qznlsMove", 0, 0, {}, 0},
        {QZ_NLS_ROUNDED, "qznlsMove", 0, 0, {msg(VX4STR_E_ROUNDED_MSG)}, 0},
        {QZ_NLS_UNMAPPABLE, "qznlsTranscodeByTP", 2, 0, {}, 0},
        {QZ_NLS_UNMAPPABLE, "qznlsTranscodeByTP", 1, 0, {msg(VX4STR_E_TRANSCODE_WARN)}, 0},
        {QZ_NLS_UNMAPPABLE, "qznlsTranscodeByTP", 1, QZED_XF_QUIET, {}, 0},
        {QZ_NLS_UNMAPPABLE, "qznlsTranscodeByTP", 0, 0, {msg(VX4STR_E_TRANSCODE)}, VX4STR_E_TRANSCODE},
        {QZ_E_NOMEM, "qznlsSMCreate", 0, 0, {msg(QZ_E_NOMEM)}, QZ_E_NOMEM},
        {QZ_E_INVALID, "qznlsMove", 0, 0, {msg(VX4STR_E_INVALID_ARG_MSG)}, QZ_E_INVALID},
        {QZ_E_INVALID, nullptr, 0, 0, {msg(QZ_E_INVALID)}, QZ_E_INVALID},
        {QZ_NLS_BAD_CEI, "qznlsSMCreate", 0, 0, {msg(QZ_NLS_BAD_CEI)}, QZ_NLS_BAD_CEI},
        {QZ_NLS_BEYOND_END, nullptr, 0, 0, {msg(QZ_NLS_BEYOND_END)}, QZ_NLS_BEYOND_END},
        {QZ_NLS_INVALID_INPUT, "qznlsNumChars", 0, 0, {msg(VX4STR_E_CALL_FAILED)}, QZ_NLS_INVALID_INPUT},
        {QZ_NLS_INVALID_INPUT, nullptr, 0, 0, {}, QZ_NLS_INVALID_INPUT},
    };
    // No thread owns the block: nothing jumps, every result comes back.
    Vx4StringWorld world;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " mode " << c.mode);
        world.program.env.transcodeErrorMode = c.mode;
        world.root.block.flags = c.flags;
        EXPECT_EQ(VX4StrLogStatus(world.context, c.status, c.name), c.result);
        EXPECT_EQ(world.messages.take(), c.messages);
    }
}

// How a string operation fails fatally; the body of a run must stay plain.
enum class Failure { NoMemoryInGrowth, NoMemoryInEncodingEntry, UnmappableInFatalMode };

struct StringRun {
    Vx4StringWorld *world;
    _VX4String *target;
    Failure failure;
    uint32_t returned;
    int reachedEnd;
};

void failingBody(void *p) {
    StringRun *r = static_cast<StringRun *>(p);
    switch (r->failure) {
        case Failure::NoMemoryInGrowth:
            r->returned = r->target->strategy->growBL(r->target, 500, 0x40000000u);
            break;
        case Failure::NoMemoryInEncodingEntry:
            qzmkFailCreateAt(1);  // the string manager of the new encoding
            r->returned = r->target->strategy->changeCei(r->target, kUtf8);
            qzmkFailCreateAt(0);
            break;
        case Failure::UnmappableInFatalMode:
            // As an assignment meets it from its transcoding call.
            r->returned = vx4s::mapStatus(r->world->context, QZ_NLS_UNMAPPABLE, "qznlsTranscodeByTP", r->target);
            break;
    }
    r->reachedEnd = 1;
}

void workBody(void *p) {
    StringRun *r = static_cast<StringRun *>(p);
    r->returned = r->target->strategy->growBL(r->target, 10, 0x40000000u);
    r->reachedEnd = 1;
}

// A floating VARCHAR holding text, in a pool that fails on request.
void prepare(Vx4StringWorld &world, FailingPool &pool, _VX4String &s) {
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, &pool.ops, nullptr, 0, 1000, 0,
                         VX4S_F_VARYING | VX4S_F_FLOATING, 0, &s),
              0u);
    ASSERT_EQ(s.strategy->growBL(&s, 4, 0), 0u);
    std::memcpy(s.s, "text", 4);
    s.curlen = 4;
}

struct FatalCase {
    Failure failure;
    uint32_t status;
    int64_t message;
};

const FatalCase kFatal[] = {
    {Failure::NoMemoryInGrowth, QZ_E_NOMEM, msg(QZ_E_NOMEM)},
    {Failure::NoMemoryInEncodingEntry, QZ_E_NOMEM, msg(QZ_E_NOMEM)},
    {Failure::UnmappableInFatalMode, VX4STR_E_TRANSCODE, msg(VX4STR_E_TRANSCODE)},
};

TEST(Vx4StringStatus, FatalFailureJumpsToTheRootWithTheTargetNullAndTheBlockRunsAgain) {
    for (const FatalCase &c : kFatal) {
        SCOPED_TRACE(int(c.failure));
        Vx4StringWorld world;
        FailingPool pool(world.program.env.pool);
        onKernelThread([&] {
            world.root.own();
            _VX4String s;
            prepare(world, pool, s);
            if (c.failure == Failure::NoMemoryInGrowth) pool.failAt = 1;
            int64_t room = s.alloclen;
            StringRun run{&world, &s, c.failure, 0, 0};
            EXPECT_EQ(vx4Run(world.exec(), failingBody, &run), c.status);
            EXPECT_EQ(run.reachedEnd, 0);
            EXPECT_EQ(s.curlen, -1);
            EXPECT_EQ(s.alloclen, room);  // the buffer kept is the one that was there
            EXPECT_EQ(world.messages.take(), std::vector<int64_t>{c.message});
            // The same block runs more work afterwards.
            StringRun again{&world, &s, c.failure, 1, 0};
            EXPECT_EQ(vx4Run(world.exec(), workBody, &again), 0u);
            EXPECT_EQ(again.reachedEnd, 1);
            EXPECT_EQ(again.returned, 0u);
            s.strategy->destroy(&s, 0);
        });
    }
}

TEST(Vx4StringStatus, OnAThreadThatDoesNotOwnTheBlockTheStatusIsReturned) {
    for (const FatalCase &c : kFatal) {
        SCOPED_TRACE(int(c.failure));
        Vx4StringWorld world;
        FailingPool pool(world.program.env.pool);
        onKernelThread([&] { world.root.own(); });
        std::thread other([&] {
            onKernelThread([&] {
                _VX4String s;
                prepare(world, pool, s);
                if (c.failure == Failure::NoMemoryInGrowth) pool.failAt = 1;
                StringRun run{&world, &s, c.failure, 0, 0};
                int64_t room = s.alloclen;
                failingBody(&run);
                EXPECT_EQ(run.reachedEnd, 1);
                EXPECT_EQ(run.returned, c.status);
                EXPECT_EQ(s.curlen, -1);
                EXPECT_EQ(s.alloclen, room);
                s.strategy->destroy(&s, 0);
            });
        });
        other.join();
        EXPECT_EQ(world.messages.take(), std::vector<int64_t>{c.message});
    }
}

void noMemoryBody(void *p) { VX4StrLogStatus(static_cast<Vx4StringWorld *>(p)->context, QZ_E_NOMEM, nullptr); }

TEST(Vx4StringStatus, NullRulesStayThoseOfTheBlockWhenTheContextWasMade) {
    Vx4StringWorld world(QZED_XF_ANSI);
    onKernelThread([&] {
        world.root.own();
        // The error exit clears the root's flags, ANSI included.
        EXPECT_EQ(vx4Run(world.exec(), noMemoryBody, &world), QZ_E_NOMEM);
        EXPECT_EQ(world.root.block.flags & QZED_XF_ANSI, 0u);
    });
    world.messages.take();
    // An encoding first met after the exit still has the program's rules.
    _VX4String s;
    ASSERT_EQ(VX4StrInit(&world.program.env, world.exec(), kLatin1, nullptr, nullptr, 0, 10, 0, 0, VX4S_INIT_NULL,
                         &s),
              0u);
    EXPECT_EQ(s.flags & VX4S_F_ANSI, VX4S_F_ANSI);
    EXPECT_EQ(s.curlen, -1);
    s.strategy->destroy(&s, 0);
}

}  // namespace
