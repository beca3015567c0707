// Pools charged to an account with a ceiling, and the package instances of an
// environment with the settling that frees the cycles among them.
#include "vx4pool.h"
#include "vx4rt_fixture.h"

#include <qzed_memory.h>
#include <qzed_scope.h>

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
    // Shrinking gives back; so does releasing.
    a = pool->qzmRealloc(pool, a, 40, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<char *>(a)[39], 'a');
    EXPECT_EQ(account.used, 840 + 2 * kHead);
    EXPECT_EQ(pool->qzmRelease(pool, b), QZ_OK);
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

// ---- package instances and their cycles -----------------------------------------

// An instance as generated code lays it out: the reference, the instance's
// block, then its record, here two references.
struct Record {
    QZEDSC_OBJ_EXEC *next;
    QZEDSC_OBJ_EXEC *prev;
};

int g_ended = 0;
// When set and empty, the next end function stores its own instance there,
// counted: a term method that makes its instance reachable again.
QZEDSC_OBJ_EXEC **g_reviveInto = nullptr;

void endInstance(QZEDSC_EXEC *c);

void drop(QZEDSC_OBJ_EXEC *o) {
    if (o == nullptr || --o->refCount != 0) return;
    endInstance(o->instance);
    qzed_objfree(o);
}

Record *recordOf(QZEDSC_EXEC *c) { return reinterpret_cast<Record *>(c->compilerWords[0]); }

void endInstance(QZEDSC_EXEC *c) {
    ++g_ended;
    if (g_reviveInto != nullptr && *g_reviveInto == nullptr) {
        *g_reviveInto = reinterpret_cast<QZEDSC_OBJ_EXEC *>(c) - 1;
        (*g_reviveInto)->refCount += 1;
    }
    Record *r = recordOf(c);
    QZEDSC_OBJ_EXEC *n = r->next, *p = r->prev;
    r->next = r->prev = nullptr;
    drop(n);
    drop(p);
}

void traceRecord(QZEDSC_EXEC *c, QZEDObjVisit visit, void *arg) {
    visit(recordOf(c)->next, arg);
    visit(recordOf(c)->prev, arg);
}

QZEDSC_OBJ_EXEC *make(QZEDSC_EXEC *root) {
    QZEDSC_OBJ_EXEC *o =
        qzed_objnew(root, sizeof(QZEDSC_OBJ_EXEC) + sizeof(QZEDSC_EXEC) + sizeof(Record), &traceRecord);
    if (o == nullptr) return nullptr;
    auto *c = reinterpret_cast<QZEDSC_EXEC *>(o + 1);
    c->pool = root->pool;
    c->env = root->env;
    c->compilerWords[0] = reinterpret_cast<uintptr_t>(c + 1);
    c->compilerWords[4] = reinterpret_cast<uintptr_t>(&endInstance);
    o->instance = c;
    return o;
}

// a.next = b (counted), as an assignment of generated code.
void point(QZEDSC_OBJ_EXEC *a, QZEDSC_OBJ_EXEC *b, bool next) {
    Record *r = recordOf(a->instance);
    QZEDSC_OBJ_EXEC *&slot = next ? r->next : r->prev;
    drop(slot);
    slot = b;
    if (b != nullptr) b->refCount += 1;
}

struct Instances : ::testing::Test {
    Vx4Program program;
    Vx4Root root{program};
    TestPool envPool;
    QZPool *realPool = nullptr;
    void SetUp() override {
        realPool = program.env.pool;
        program.env.pool = envPool.pool();
        root.block.pool = envPool.pool();
        g_ended = 0;
        g_reviveInto = nullptr;
    }
    void TearDown() override { program.env.pool = realPool; }
    // A pair linked both ways, made and left by a "call".
    void pair() {
        QZEDSC_OBJ_EXEC *a = make(&root.block), *b = make(&root.block);
        point(a, b, true);
        point(b, a, false);
        drop(a);
        drop(b);
    }
};

TEST_F(Instances, CyclesNobodyElseHoldsAreEndedAndFreedAtTheSettlingAfterEnoughWereMade) {
    onKernelThread([&] {
        root.own();
        const size_t baseline = envPool.live.size();
        struct Arg {
            Instances *self;
        } arg{this};
        uint32_t st = vx4Run(&root.block, [](void *p) {
            Instances *t = static_cast<Arg *>(p)->self;
            for (int i = 0; i < QZED_OBJ_SETTLE_MIN / 2 - 1; ++i) t->pair();
            qzed_objsettle(&t->root.block);  // too few yet: they stay
        }, &arg);
        ASSERT_EQ(st, 0u);
        EXPECT_EQ(g_ended, 0);
        EXPECT_EQ(qzed_objcount(&root.block), QZED_OBJ_SETTLE_MIN - 2);
        st = vx4Run(&root.block, [](void *p) {
            Instances *t = static_cast<Arg *>(p)->self;
            t->pair();
            qzed_objsettle(&t->root.block);
        }, &arg);
        ASSERT_EQ(st, 0u);
        EXPECT_EQ(g_ended, QZED_OBJ_SETTLE_MIN);
        EXPECT_EQ(qzed_objcount(&root.block), 0);
        EXPECT_EQ(envPool.live.size(), baseline + 1);  // the environment's list of instances stays
    });
}

TEST_F(Instances, WhatIsHeldFromOutsideStaysWithAllItReaches) {
    onKernelThread([&] {
        root.own();
        struct Arg {
            Instances *self;
            QZEDSC_OBJ_EXEC *held;  // a package variable of the program
        } arg{this, nullptr};
        uint32_t st = vx4Run(&root.block, [](void *p) {
            auto *a = static_cast<Arg *>(p);
            Instances *t = a->self;
            // held -> x <-> y, and y -> z -> y: all reachable from held.
            QZEDSC_OBJ_EXEC *x = make(&t->root.block), *y = make(&t->root.block), *z = make(&t->root.block);
            a->held = x;
            point(x, y, true);
            point(y, x, false);
            point(y, z, true);
            point(z, y, false);
            drop(y);
            drop(z);
            // Garbage that points at x: g1 <-> g2, g1 -> x.
            QZEDSC_OBJ_EXEC *g1 = make(&t->root.block), *g2 = make(&t->root.block);
            point(g1, g2, true);
            point(g2, g1, true);
            point(g1, x, false);
            drop(g1);
            drop(g2);
            while (qzed_objcount(&t->root.block) < QZED_OBJ_SETTLE_MIN) t->pair();
            qzed_objsettle(&t->root.block);
        }, &arg);
        ASSERT_EQ(st, 0u);
        EXPECT_EQ(qzed_objcount(&root.block), 3);
        ASSERT_NE(arg.held, nullptr);
        EXPECT_EQ(arg.held->refCount, 2);  // the program's and y's; g1's was dropped
        EXPECT_NE(recordOf(arg.held->instance)->next, nullptr);
        drop(arg.held);  // the program lets go: the rest is a cycle, for the next settling
    });
}

TEST_F(Instances, AnInstanceAnEndFunctionMakesReachableAgainStays) {
    onKernelThread([&] {
        root.own();
        struct Arg {
            Instances *self;
            QZEDSC_OBJ_EXEC *revived;
        } arg{this, nullptr};
        g_reviveInto = &arg.revived;
        uint32_t st = vx4Run(&root.block, [](void *p) {
            auto *a = static_cast<Arg *>(p);
            while (qzed_objcount(&a->self->root.block) < QZED_OBJ_SETTLE_MIN) a->self->pair();
            qzed_objsettle(&a->self->root.block);
        }, &arg);
        ASSERT_EQ(st, 0u);
        EXPECT_EQ(g_ended, QZED_OBJ_SETTLE_MIN);
        ASSERT_NE(arg.revived, nullptr);
        EXPECT_EQ(qzed_objcount(&root.block), 1);
        EXPECT_EQ(arg.revived->refCount, 1);
        EXPECT_EQ(recordOf(arg.revived->instance)->next, nullptr);  // ended: it let go of what it held
        g_reviveInto = nullptr;
        drop(arg.revived);
        EXPECT_EQ(qzed_objcount(&root.block), 0);
    });
}

TEST_F(Instances, AnInstanceThePoolCannotGiveEndsTheCall) {
    onKernelThread([&] {
        root.own();
        struct Arg {
            Instances *self;
        } arg{this};
        uint32_t st = vx4Run(&root.block, [](void *p) { make(&static_cast<Arg *>(p)->self->root.block); }, &arg);
        ASSERT_EQ(st, 0u);
        envPool.failAfter = 0;
        st = vx4Run(&root.block, [](void *p) { make(&static_cast<Arg *>(p)->self->root.block); }, &arg);
        EXPECT_EQ(st, QZED_E_NOMEM);
        EXPECT_EQ(qzed_objcount(&root.block), 1);
    });
}

}  // namespace
