// Execution blocks: chaining, the error exit on the owning thread and on
// others, the jump area, generations, indicators and type names.
#include "vx4rt_fixture.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a body saw before it left; plain data, since the exit may cross it.
struct Work {
    QZEDSC_EXEC *block;
    uint32_t exitStatus;  // 0: no exit
    // This stays 0 when the exit jumps, because the statements after the exit call are then
    // skipped.
    int reachedEnd;
    uint32_t returned;    // what the exit answered when it did not jump
};

void exitBody(void *p) {
    Work *w = static_cast<Work *>(p);
    // The assignment and the line after it run only if the exit returns. After a jump both fields
    // keep their initial values, which is how the tests tell the two outcomes apart.
    w->returned = qzed_ljmp_gcb(w->block, w->exitStatus);
    w->reachedEnd = 1;
}

void errorBody(void *p) {
    Work *w = static_cast<Work *>(p);
    // qzed_error takes no status, so exitStatus plays no part in this body.
    w->returned = qzed_error(w->block);
    w->reachedEnd = 1;
}

void plainBody(void *p) { static_cast<Work *>(p)->reachedEnd = 1; }

TEST(Vx4Exit, FatalErrorReachesTheRootWithItsStatusAndTheBlockRunsAgain) {
    Vx4Program program;
    onKernelThread([&] {
        Vx4Root root(program);
        // The owner has to be recorded before the children are set up, because qzed_initexec
        // copies the thread and the jump buffer from the parent.
        root.own();
        QZEDSC_EXEC child{}, grandchild{};
        qzed_initexec(&root.block, &child, &program.env, &program.methods, nullptr);
        qzed_initexec(&child, &grandchild, &program.env, &program.methods, nullptr);
        // The last status has its top bit set. It travels through the signed int of the jump and
        // must come back unchanged when read as unsigned.
        for (uint32_t status : {QZED_EXIT_RUNTIME, QZED_E_NOMEM, QZ_E_NOMEM, 0x817FF382u}) {
            SCOPED_TRACE(status);
            // An exit strips flags from the root, so each round sets them afresh.
            root.block.flags = QZED_XF_ANSI | QZED_XF_QUIET | QZED_XF_KEEP;
            child.flags = grandchild.flags = QZED_XF_CHILD | QZED_XF_QUIET;
            Work w{&grandchild, status, 0, 0};
            // The run starts on the root while the failure is raised two levels down, so the exit
            // has to climb the parent links to find its way back.
            EXPECT_EQ(vx4Run(&root.block, exitBody, &w), status);
            EXPECT_EQ(w.reachedEnd, 0);
            EXPECT_EQ(root.block.flags, QZED_XF_KEEP);                   // the root keeps only 0x20
            EXPECT_EQ(grandchild.flags, QZED_XF_CHILD | QZED_XF_QUIET);  // the failing block is left
            Work again{&child, 0, 0, 0};
            // After the exit, the same root must accept another run and return 0 from a body that
            // ends normally.
            EXPECT_EQ(vx4Run(&root.block, plainBody, &again), 0u);
            EXPECT_EQ(again.reachedEnd, 1);
        }
        // qzed_error marks the failing block, not its root, and ends the call with 2.
        Work w{&child, 0, 0, 0};
        EXPECT_EQ(vx4Run(&root.block, errorBody, &w), QZED_EXIT_RUNTIME);
        EXPECT_EQ(w.reachedEnd, 0);
        EXPECT_EQ(child.errorState, QZED_EXIT_RUNTIME);
        EXPECT_EQ(root.block.errorState, 0u);
        // A zero status still leaves the call: it arrives as a run-time error.
        Work zero{&child, 0, 0, 0};
        // C delivers a jump value of 0 as 1. Receiving QZED_EXIT_RUNTIME, which is 2, shows that
        // the zero was replaced before the jump.
        EXPECT_EQ(vx4Run(&root.block, exitBody, &zero), QZED_EXIT_RUNTIME);
        EXPECT_EQ(zero.reachedEnd, 0);
    });
}

TEST(Vx4Exit, AThreadThatDoesNotOwnTheBlockGetsTheStatusBack) {
    Vx4Program program;
    Vx4Root root(program);
    QZEDSC_EXEC child{};
    qzed_initexec(&root.block, &child, &program.env, &program.methods, nullptr);
    // Two flags order the threads: the others start only once ownerReady is set, and the owner
    // stays inside vx4Run until othersDone is set, so its jump buffer remains live throughout.
    std::atomic<int> ownerReady{0}, othersDone{0};
    // The initial 99 is no expected result, so the final 0 proves that vx4Run returned normally.
    uint32_t ownerResult = 99;
    // The owner sets its jump buffer and waits in VX4 code while others fail.
    std::thread owner([&] {
        onKernelThread([&] {
            root.own();
            // The child was set up before own() ran, so it copied no owner. It gets the thread
            // here, before ownerReady lets the other threads read it.
            child.thread = root.block.thread;
            struct Wait {
                std::atomic<int> *ready, *done;
            } wait{&ownerReady, &othersDone};
            // The body is passed as a plain function with a void pointer, so the lambda captures
            // nothing and reaches the flags through wait.
            ownerResult = vx4Run(&root.block, [](void *p) {
                auto *w = static_cast<Wait *>(p);
                w->ready->store(1);
                while (w->done->load() == 0) std::this_thread::yield();
            }, &wait);
        });
    });
    while (ownerReady.load() == 0) std::this_thread::yield();
    // A host thread the kernel does not know, and another kernel thread.
    std::thread host([&] {
        Work w{&child, QZED_E_NOMEM, 0, 0};
        // The body is called directly, not through vx4Run. A jump from here would land on the
        // stack of another thread, so the status must come back as a return value.
        exitBody(&w);
        EXPECT_EQ(w.reachedEnd, 1);
        EXPECT_EQ(w.returned, QZED_E_NOMEM);
        EXPECT_EQ(qzed_canjump(&child), 0);
    });
    host.join();
    std::thread other([&] {
        onKernelThread([&] {
            Work w{&child, QZED_EXIT_RUNTIME, 0, 0};
            exitBody(&w);
            EXPECT_EQ(w.reachedEnd, 1);
            EXPECT_EQ(w.returned, QZED_EXIT_RUNTIME);
        });
    });
    other.join();
    // This is checked while the owner is still waiting, before its own return from vx4Run could
    // change the block.
    EXPECT_EQ(root.block.flags, 0u);  // the owner's block was not touched
    othersDone.store(1);
    // ownerResult is not atomic; it may be read only after the owner thread has been joined.
    owner.join();
    EXPECT_EQ(ownerResult, 0u);
}

TEST(Vx4Exit, NoJumpWithoutARealOwnerOrASetJumpBuffer) {
    Vx4Program program;
    // No owner recorded: a host thread without a kernel thread owns nothing.
    {
        Vx4Root root(program);
        root.block.flags = QZED_XF_ANSI;
        std::thread host([&] {
            // Neither the block nor this host thread has a kernel thread. Two null threads must
            // not count as a match, or the exit would jump.
            root.block.thread = nullptr;
            Work w{&root.block, QZED_E_NOMEM, 0, 0};
            // The value starts as 1 and becomes 0 only if exitBody returns; a jump would skip the
            // block and leave 1. It is volatile because it changes after sigsetjmp and would
            // otherwise be indeterminate after a jump.
            volatile int jumped = 1;
            // The buffer really is set here, so only the ownership check can prevent the jump.
            if (sigsetjmp(root.jump.jb, 1) == 0) {
                exitBody(&w);
                jumped = 0;
            }
            EXPECT_EQ(jumped, 0);
            EXPECT_EQ(w.returned, QZED_E_NOMEM);
        });
        host.join();
        EXPECT_EQ(root.block.flags, QZED_XF_ANSI);
    }
    onKernelThread([&] {
        // The owner, but its buffer was never set (all zero) or is absent.
        Vx4Root root(program);
        root.own();
        Work w{&root.block, QZED_EXIT_RUNTIME, 0, 0};
        // Ownership holds this time but no sigsetjmp has run, so the zero-filled buffer alone must
        // stop the jump.
        exitBody(&w);
        EXPECT_EQ(w.returned, QZED_EXIT_RUNTIME);
        root.block.jumpBuffer = nullptr;
        EXPECT_EQ(qzed_error(&root.block), QZED_EXIT_RUNTIME);
        // Without a block, a buffer or a compile context the exits have nowhere to go and hand
        // back the status they were given.
        EXPECT_EQ(qzed_ljmp_gcb(nullptr, 7), 7u);
        EXPECT_EQ(qzed_ljmp(root.block.thread, nullptr, 7), 7u);
        EXPECT_EQ(qzed_ljmp_comp(nullptr, 7), 7u);
    });
}

// A host may hand in a bare sigjmp_buf: the exit reads exactly that much.
TEST(Vx4Exit, ABareSigjmpBufIsEnough) {
    Vx4Program program;
    onKernelThread([&] {
        Vx4Root root(program);
        root.own();
        // The allocation is exactly one sigjmp_buf, so a read beyond it would leave the block, and
        // the zero fill makes it count as not set.
        auto *bare = static_cast<sigjmp_buf *>(calloc(1, sizeof(sigjmp_buf)));
        ASSERT_NE(bare, nullptr);
        root.block.jumpBuffer = bare;
        EXPECT_EQ(qzed_canjump(&root.block), 0);  // zero-filled: not set
        volatile int jumped = 0;
        int value = sigsetjmp(*bare, 1);
        if (value == 0) {
            // Once sigsetjmp has filled the buffer, the answer changes from 0 to 1 with no other
            // change to the block.
            EXPECT_EQ(qzed_canjump(&root.block), 1);
            qzed_ljmp_gcb(&root.block, QZED_E_NOMEM);
            jumped = -1;  // not reached
        } else {
            jumped = 1;
        }
        EXPECT_EQ(jumped, 1);
        EXPECT_EQ(static_cast<uint32_t>(value), QZED_E_NOMEM);
        free(bare);
    });
}

TEST(Vx4Exit, TheCompileContextJumpsOnItsOwnThread) {
    onKernelThread([&] {
        QZHandle *h = vx4Kernel();
        auto cc = std::make_unique<QZEDSC_COMPILE>();
        // All zero means no thread and no set buffer, the state in which the next exit must return
        // its status instead of jumping.
        std::memset(cc.get(), 0, sizeof *cc);
        QZEDSC_COMPILE *c = cc.get();
        EXPECT_EQ(qzed_ljmp_comp(c, 5), 5u);  // no thread, no buffer
        // The exit jumps only when this matches the calling thread, so it is set before the jump
        // is tried.
        c->thread = h->qzThreadSelf(h);
        volatile int reached = 0;
        int value = sigsetjmp(c->jumpBuffer.jb, 1);
        if (value == 0) {
            qzed_ljmp_comp(c, QZED_E_NOMEM);
            reached = 1;
        }
        EXPECT_EQ(reached, 0);
        EXPECT_EQ(static_cast<uint32_t>(value), QZED_E_NOMEM);
    });
}

TEST(Vx4Blocks, ChildrenTakeTheirParentsStateAndFindTheirRoot) {
    Vx4Program program;
    Vx4Program package;  // a package compiled by another environment
    Vx4Root root(program);
    root.block.flags = QZED_XF_ANSI | QZED_XF_KEEP;
    root.block.errorState = 0;
    root.block.putJournal = vx4Kernel()->defaultJournal;
    root.block.compilerWord2 = 0x22;
    root.block.compilerWord3 = 0x33;
    // Only the addresses of these locals matter: they are compared after the copy and never read
    // through.
    int scratch = 0, cache = 0, context = 0, aux = 0;
    root.block.scratchString = &scratch;
    root.block.transcoderCache = &cache;
    root.block.stringContext = &context;
    root.block.decContext.words[0] = 0xD1;
    root.block.decContext.word3 = 0xD4;
    EXPECT_EQ(root.block.classInfo, &program.classInfo);

    QZEDSC_EXEC child{};
    // The count is set before qzed_initexec to show that the call leaves it alone, although it
    // fills most of the other fields.
    child.scopeCount = 3;  // a child's scope stack is its own
    // The environment, method table and aux come from the arguments, and the class follows from
    // the table. The thread, jump buffer, journal, caches and decimal context come from the
    // parent. The result is the parent's flags with QZED_XF_CHILD added.
    uint32_t flags = qzed_initexec(&root.block, &child, &package.env, &package.methods, &aux);
    EXPECT_EQ(flags, QZED_XF_ANSI | QZED_XF_KEEP | QZED_XF_CHILD);
    EXPECT_EQ(child.flags, flags);
    EXPECT_EQ(child.parent, &root.block);
    EXPECT_EQ(child.env, &package.env);
    EXPECT_EQ(child.methodTable, &package.methods);
    EXPECT_EQ(child.aux, &aux);
    EXPECT_EQ(child.classInfo, &package.classInfo);  // the class of the table's owner
    EXPECT_EQ(child.putJournal, root.block.putJournal);
    EXPECT_EQ(child.instance, root.block.instance);
    EXPECT_EQ(child.thread, root.block.thread);
    EXPECT_EQ(child.jumpBuffer, root.block.jumpBuffer);
    EXPECT_EQ(child.scratchString, &scratch);
    EXPECT_EQ(child.transcoderCache, &cache);
    EXPECT_EQ(child.stringContext, &context);
    EXPECT_EQ(child.compilerWord2, 0x22u);
    EXPECT_EQ(child.compilerWord3, 0x33u);
    EXPECT_EQ(child.decContext.words[0], 0xD1u);
    EXPECT_EQ(child.decContext.word3, 0xD4u);
    EXPECT_EQ(child.scopeCount, 3);

    QZEDSC_EXEC grandchild{};
    qzed_initexec(&child, &grandchild, &program.env, nullptr, nullptr);
    EXPECT_EQ(grandchild.classInfo, nullptr);  // no method table, no class
    // The search follows the parent links from grandchild to child to root. A block without a
    // parent is its own root.
    EXPECT_EQ(qzed_getgcb(&grandchild), &root.block);
    EXPECT_EQ(qzed_getgcb(&child), &root.block);
    EXPECT_EQ(qzed_getgcb(&root.block), &root.block);
    EXPECT_EQ(qzed_getgcb(nullptr), nullptr);
    // With no child to fill in, the call returns 0 as its flags.
    EXPECT_EQ(qzed_initexec(&root.block, nullptr, &program.env, nullptr, nullptr), 0u);
}

TEST(Vx4Blocks, TheClassGenerationFollowsTheProgramUnderItsLock) {
    Vx4Program program;
    program.shared.generation = 4;
    // The class starts behind, at 1 against 4, and setting up the root block must bring it level.
    program.classInfo.generation = 1;
    Vx4Root root(program);
    EXPECT_EQ(program.classInfo.generation, 4u);
    // Blocks on several threads take the class while the program's generation moves.
    std::atomic<int> stop{0};
    std::thread bumper([&] {
        for (int i = 0; i < 200; ++i) {
            QZLock *l = program.shared.lock;
            ASSERT_EQ(l->qzLockAcquire(l, 1, 1), QZ_OK);
            // The values run from 5 to 204, stored under the lock. The store is atomic as well, so
            // a reader that does not hold the lock still sees a whole value.
            __atomic_store_n(&program.shared.generation, 5u + i, __ATOMIC_RELEASE);
            l->qzLockRelease(l);
        }
        stop.store(1);
    });
    std::vector<std::thread> runners;
    for (int t = 0; t < 3; ++t)
        runners.emplace_back([&] {
            QZEDSC_EXEC block{};
            block.instance = &program.instance;
            // The loop tests stop at the end, so each runner takes the class at least once even if
            // the bumper has already finished.
            do {
                qzed_initgcb(&program.env, &block);
                EXPECT_EQ(block.classInfo, &program.classInfo);
            } while (stop.load() == 0);
        });
    bumper.join();
    for (auto &r : runners) r.join();
    QZEDSC_EXEC last{};
    last.instance = &program.instance;
    // A runner's last pass may come before the final store, so one more call after all threads
    // have joined is needed to bring the class to 204.
    qzed_initgcb(&program.env, &last);
    EXPECT_EQ(__atomic_load_n(&program.classInfo.generation, __ATOMIC_ACQUIRE), 204u);
    // Without an environment the class is cleared, not left over from the call before.
    qzed_initgcb(nullptr, &last);
    EXPECT_EQ(last.classInfo, nullptr);
}

TEST(Vx4Helpers, IndicatorsAreFilledOnlyWithinTheirCount) {
    // The first byte becomes 0 and the rest, up to n, take the low byte of the value: 0x1A7 keeps
    // 0xA7, which is 167 - 256 = -89 as a signed byte. A count of zero or less writes nothing.
    struct Case {
        int32_t n;
        uint32_t value;
        std::vector<int8_t> expect;  // the 6 bytes after the call (guards are 0x55)
    } cases[] = {
        {4, 0xff, {0, -1, -1, -1, 0x55, 0x55}},
        {1, 0xff, {0, 0x55, 0x55, 0x55, 0x55, 0x55}},
        {3, 0x1A7, {0, -89, -89, 0x55, 0x55, 0x55}},  // the low byte only
        {0, 0xff, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
        {-2, 0xff, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<int8_t> bytes(6, 0x55);
        qzed_initind(bytes.data(), c.n, c.value);
        EXPECT_EQ(bytes, c.expect);
    }
    // A null array must be tolerated even with a positive count.
    qzed_initind(nullptr, 4, 0);
}

TEST(Vx4Helpers, TypeNamesComeFromTheCatalogue) {
    Vx4Program program;
    // A type without a catalogue name gives "#" and its number, sign included, as in "#-3".
    struct Case {
        int32_t type;
        std::u32string name;
    } cases[] = {
        {1, U"TINYINT"}, {3, U"INT"},       {5, U"DECIMAL"}, {9, U"CHAR"},      {10, U"CHAR"},
        {11, U"NCHAR"},  {22, U"DATE"},     {24, U"TIMESTAMP"}, {28, U"BINARY"}, {12, U"#12"},
        {-3, U"#-3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        QZChar buffer[32];
        int64_t n = qzed_LoadTypeName(&program.env, c.type, buffer, 32);
        // The returned length excludes the terminator, so the text is built from it directly.
        EXPECT_EQ(std::u32string(buffer, static_cast<size_t>(n)), c.name);
    }
    QZChar small[4];
    // Of the four units one is kept for the terminator, so TIMESTAMP is cut to three letters, and
    // the length returned is that of the cut text.
    int64_t n = qzed_LoadTypeName(&program.env, 24, small, 4);  // cut, never past the buffer
    EXPECT_EQ(std::u32string(small, static_cast<size_t>(n)), U"TIM");
    EXPECT_EQ(qzed_LoadTypeName(&program.env, 3, small, 0), 0);
    EXPECT_EQ(qzed_defaultEncoding(&program.env), uint32_t(QZ_CEI_UTF8));
    // With no environment to ask, a fixed fallback of 29 is returned.
    EXPECT_EQ(qzed_defaultEncoding(nullptr), 29u);
    EXPECT_EQ(qzeds_cei(&program.env), uint32_t(QZ_CEI_UTF8));
}

}  // namespace
