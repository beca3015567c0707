// A kernel pool for tests: forwards to a real pool, counts what it holds and
// can refuse allocations on demand.
#pragma once

#include <qzkernel.h>

#include <set>

#include "vx4rt_fixture.h"

struct TestPool {
    QZPool ops;          // first: the pool's operations, as kernel objects keep them
    QZPool *real;
    std::set<void *> live;
    int failAfter = -1;  // allocations still allowed; -1 never fails
    // foreign counts blocks handed in that are not in live. Blocks still held when the pool is
    // destroyed are released without adding to releases.
    int allocs = 0, reallocs = 0, releases = 0, foreign = 0;
    uint64_t lastSize = 0;

    TestPool() {
        QZHandle *h = vx4Kernel();
        real = h->qzPoolCreate(h, nullptr, nullptr, U"vx4 test pool");
        ops = QZPool{};
        // Does nothing, so code under test cannot end the real pool; the destructor does that.
        ops.qzmPoolDestroy = [](QZPool *) -> QZStatus { return QZ_OK; };
        ops.qzmAlloc = [](QZPool *p, uint64_t size, uint32_t flags) -> void * {
            TestPool *t = self(p);
            // Checked before the real pool is asked: with failAfter at 2, two requests go through
            // and the third gets null.
            if (t->failAfter == 0) return nullptr;
            if (t->failAfter > 0) --t->failAfter;
            void *b = t->real->qzmAlloc(t->real, size, flags);
            if (b != nullptr) t->live.insert(b), ++t->allocs, t->lastSize = size;
            return b;
        };
        ops.qzmRelease = [](QZPool *p, void *block) -> uint32_t {
            TestPool *t = self(p);
            if (block == nullptr) return 0;
            // The erase doubles as the ownership test, so a second release of the same block
            // counts as foreign.
            if (t->live.erase(block) == 0) {
                ++t->foreign;  // not ours: never hand it to the real pool
                return 0;
            }
            ++t->releases;
            return t->real->qzmRelease(t->real, block);
        };
        ops.qzmRealloc = [](QZPool *p, void *block, uint64_t size, uint32_t flags) -> void * {
            TestPool *t = self(p);
            // A null block passes this check and becomes a new allocation, counted in reallocs. A
            // foreign block does not use up the allowance.
            if (block != nullptr && t->live.count(block) == 0) {
                ++t->foreign;
                return nullptr;
            }
            if (t->failAfter == 0) return nullptr;
            if (t->failAfter > 0) --t->failAfter;
            void *b = t->real->qzmRealloc(t->real, block, size, flags);
            // On failure the old block stays in live, since it still belongs to the caller.
            if (b != nullptr) {
                t->live.erase(block);
                t->live.insert(b);
                ++t->reallocs;
                t->lastSize = size;
            }
            return b;
        };
    }
    ~TestPool() {
        for (void *b : live) real->qzmRelease(real, b);
        real->qzmPoolDestroy(real);
    }
    // A copy would release the same blocks and the same real pool twice.
    TestPool(const TestPool &) = delete;
    TestPool &operator=(const TestPool &) = delete;
    QZPool *pool() { return &ops; }
    // The cast holds only while ops is the first member.
    static TestPool *self(QZPool *p) { return reinterpret_cast<TestPool *>(p); }
};
