// Scopes and their debug variables, package references counted across nested
// blocks, named pools, and the allocation helpers with their error exit.
#include "vx4pool.h"
#include "vx4rt_fixture.h"

#include <qzed_report.h>
#include <qzed_scope.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in as the environment's diagnostic callback and keeps the codes in order of arrival. The
// environment hands the object back as ctx, so each test sees only its own reports.
struct Reported {
    std::vector<uint32_t> codes;
    static int32_t call(void *ctx, const QZChar *, int64_t code, QZTSHandle *, int32_t, va_list) {
        static_cast<Reported *>(ctx)->codes.push_back(uint32_t(code));
        return 1;
    }
};

// A program whose environment pool counts its blocks.
class Vx4Scope : public ::testing::Test {
protected:
    // The program's own pool is set aside before the counting one takes its place, because
    // TearDown has to put it back.
    void SetUp() override {
        realEnvPool = program.env.pool;
        program.env.pool = envPool.pool();
        program.env.diagCallback = &Reported::call;
        program.env.diagContext = &reported;
    }
    // Members are destroyed in reverse order, so envPool goes before program. Without this line
    // the program would be torn down with a pointer to a pool that no longer exists.
    void TearDown() override { program.env.pool = realEnvPool; }
    Vx4Program program;
    TestPool envPool;
    QZPool *realEnvPool = nullptr;
    Reported reported;
};

// Index 0 is the global scope, the first one pushed. There is no range check, and a push that
// grows the array can move it, so a pointer taken earlier may be stale.
QZEDSC_SCOPE *scopeAt(QZEDSC_EXEC &b, int i) { return static_cast<QZEDSC_SCOPE *>(b.scopes) + i; }

// Seven pushes cross the first capacity of 5 once, so growth, popping one scope and popping the
// rest are seen on a single stack.
TEST_F(Vx4Scope, TheStackGrowsInTheBlocksPoolAndPopsOneOrAll) {
    TestPool blockPool, scopePool;
    QZEDSC_EXEC block{};
    block.env = &program.env;
    block.pool = blockPool.pool();
    QZEDS_SYMTAB tables[7]{};
    for (int i = 0; i < 7; ++i) {
        std::u32string name = U"s" + std::u32string(1, U'0' + i);
        // Every push names a pool of its own; the array never goes there.
        QZEDSC_SCOPE *array = qzed_allocscope(&program.env, &block, scopePool.pool(), &tables[i],
                                              i == 0 ? U"main" : U"blk", i == 0 ? 0 : 3, 10u + i);
        // A push answers the start of the array, not the record it has just filled; qzed_curscope
        // gives that one.
        ASSERT_EQ(array, block.scopes);
        EXPECT_EQ(block.scopeCount, i + 1);
        EXPECT_EQ(block.scopeCapacity, i < 5 ? 5 : 10);
        if (i == 5)  // the sixth push grew the array: the records after it are zero
            for (int j = 6; j < 10; ++j) {
                // Counts zero bytes over the whole record, padding included, so a single leftover
                // byte from the growth fails the check.
                const auto *bytes = reinterpret_cast<const unsigned char *>(scopeAt(block, j));
                EXPECT_EQ(std::count(bytes, bytes + sizeof(QZEDSC_SCOPE), 0), int(sizeof(QZEDSC_SCOPE)));
            }
    }
    // The pool named in each push is only noted in the scope record: nothing was allocated,
    // resized or released in it.
    EXPECT_EQ(scopePool.allocs + scopePool.reallocs + scopePool.foreign, 0);
    // One live block after growing means the smaller array was not left behind.
    EXPECT_EQ(blockPool.live.size(), 1u);
    EXPECT_EQ(blockPool.foreign, 0);
    QZEDSC_SCOPE *first = qzed_globalscope(&block);
    EXPECT_EQ(first->nameLength, 4);  // from the NUL-terminated name
    EXPECT_EQ(first->kind, 10u);
    EXPECT_EQ(first->env, &program.env);
    EXPECT_EQ(qzed_curscope(&block), scopeAt(block, 6));
    EXPECT_EQ(qzed_curscope(&block)->symbols, &tables[6]);

    // Two fields are made non-zero first, so that the checks after the pop can tell clearing from
    // never having been set.
    scopeAt(block, 6)->data = &block;
    scopeAt(block, 6)->closed = 1;
    // The last argument chooses: 0 pops the top scope, 1 pops all that remain.
    qzed_freescope(&program.env, &block, 0);
    EXPECT_EQ(block.scopeCount, 6);
    // Index 6 now lies past the count but still within the capacity of 10, so the popped record
    // may be read.
    QZEDSC_SCOPE *popped = scopeAt(block, 6);
    EXPECT_EQ(popped->data, nullptr);
    EXPECT_EQ(popped->closed, 0);
    EXPECT_EQ(popped->name, nullptr);
    EXPECT_EQ(popped->kind, 0u);
    EXPECT_EQ(popped->symbols, &tables[6]);  // kept
    EXPECT_EQ(popped->pool, scopePool.pool());
    qzed_freescope(&program.env, &block, 1);
    EXPECT_EQ(block.scopeCount, 0);
    EXPECT_EQ(qzed_curscope(&block), nullptr);
    qzed_freescope(&program.env, &block, 1);  // empty: nothing
    // The array itself must be back in the block's pool after this call, as the next check
    // demands.
    qzed_freescopes(&block);
    EXPECT_TRUE(blockPool.live.empty());
}

// Carries arguments in and results out, since vx4Run passes a body just one pointer. reachedEnd
// stays 0 when the body is left before its last statement.
struct Growth {
    QZEDS *env;
    QZEDSC_EXEC *block;
    QZEDSC_SCOPE *answer;
    int reachedEnd;
};

// The assignments after the call run only if the push returns; a push that ends the call skips
// them both.
void growBody(void *p) {
    auto *g = static_cast<Growth *>(p);
    g->answer = qzed_allocscope(g->env, g->block, nullptr, nullptr, U"x", 1, 0);
    g->reachedEnd = 1;
}

TEST_F(Vx4Scope, AStackThatCannotGrowReportsAndEndsTheCall) {
    TestPool blockPool;
    onKernelThread([&] {
        Vx4Root root(program);
        root.own();
        root.block.pool = blockPool.pool();
        // Five pushes fill the first array exactly, so the next one has to grow it.
        for (int i = 0; i < 5; ++i) qzed_allocscope(&program.env, &root.block, nullptr, nullptr, U"x", 1, 0);
        void *before = root.block.scopes;
        // A failAfter of 0 makes the very next request to the pool fail; -1 below lets requests
        // succeed again.
        blockPool.failAfter = 0;
        Growth g{&program.env, &root.block, nullptr, 0};
        // Two codes are in play: the run ends with QZED_E_NOMEM, while the diagnostic callback is
        // given QZ_E_NOMEM.
        EXPECT_EQ(vx4Run(&root.block, growBody, &g), QZED_E_NOMEM);
        EXPECT_EQ(g.reachedEnd, 0);
        ASSERT_EQ(reported.codes.size(), 1u);
        EXPECT_EQ(reported.codes[0], QZ_E_NOMEM);
        // A failed growth must leave the old array, its count and its capacity as they were, or
        // the scopes already pushed would be lost.
        EXPECT_EQ(root.block.scopes, before);
        EXPECT_EQ(root.block.scopeCount, 5);
        EXPECT_EQ(root.block.scopeCapacity, 5);
        blockPool.failAfter = -1;
        qzed_freescopes(&root.block);
    });
    EXPECT_TRUE(blockPool.live.empty());
}

// ---- debug variables ---------------------------------------------------------------------------

struct Symbols {
    QZEDS_SYMTAB table{};
    QZEDS_SYMBOL *buckets[2] = {};
    std::vector<std::unique_ptr<QZEDS_SYMBOL>> all;
    std::vector<std::u32string> names;
    Symbols() {
        table.buckets = buckets;
        table.bucketCount = 2;
        // Symbols point at characters inside these strings, and a short string may hold its
        // characters within itself. Growing the vector would move them and leave the pointers
        // dangling, so no more than 32 symbols may be added.
        names.reserve(32);
    }
    // Adds a symbol at the head of its bucket, so a chain runs from newest to oldest. Masking the
    // hash with 1 picks the bucket and fits only a table of two.
    void add(const std::u32string &name, uint32_t kind, uint32_t type, uint64_t flags = 0) {
        names.push_back(name);
        auto s = std::make_unique<QZEDS_SYMBOL>();
        s->name = names.back().data();
        s->nameLength = int32_t(name.size());
        s->kind = kind;
        s->type = type;
        s->flags = flags;
        s->hash = qzed_symHash(s->name, s->nameLength);
        s->next = buckets[s->hash & 1];
        buckets[s->hash & 1] = s.get();
        all.push_back(std::move(s));
    }
};

// Only the top scope gets variables, and only for symbols of certain kinds, types and flags. Each
// row of the table states whether its symbol should qualify.
TEST_F(Vx4Scope, DebugVariablesOfTheTopScope) {
    Symbols syms;
    // Neighbouring rows show the rules at work: flag 0x100 keeps out hidden, of kind 74, but not
    // real, of kind 84. Kind 75 is passed over although its type 3 is accepted in count, and types
    // 5 and 13 get no variable.
    struct Sym {
        const char32_t *name;
        uint32_t kind, type;
        uint64_t flags;
        bool watched;
    } table[] = {
        {U"count", 74, 3, 0, true},      {U"rate", 84, 8, 0, true},        {U"name", 74, 9, 0, true},
        {U"hidden", 74, 10, 0x100, false}, {U"day", 74, 22, 0, true},      {U"nodate", 74, 24, 0x400, false},
        {U"amount", 74, 5, 0, false},    {U"lit", 75, 3, 0, false},        {U"blob", 84, 28, 0x400, true},
        {U"tiny", 74, 1, 0, true},       {U"obj", 74, 13, 0, false},       {U"real", 84, 7, 0x100, true},
    };
    std::vector<std::u32string> watched;
    for (const Sym &s : table) {
        syms.add(s.name, s.kind, s.type, s.flags);
        if (s.watched) watched.push_back(s.name);
    }
    // The order of attaching: bucket by bucket, each chain from its head.
    std::vector<std::u32string> order;
    // The order depends on the symbols' hashes, so it is read from the chains and not written out
    // by hand.
    for (QZEDS_SYMBOL *b : syms.buckets)
        for (QZEDS_SYMBOL *s = b; s; s = s->next)
            for (const Sym &t : table)
                if (t.watched && std::u32string(t.name) == std::u32string(s->name, size_t(s->nameLength)))
                    order.push_back(t.name);

    QZEDSC_EXEC block{};
    block.env = &program.env;
    block.pool = envPool.pool();
    // The outer scope has no symbol table; it is there to show that the scope below the top stays
    // without variables.
    qzed_allocscope(&program.env, &block, nullptr, nullptr, U"outer", 5, 1);
    qzed_allocscope(&program.env, &block, nullptr, &syms.table, U"inner", 5, 2);
    qzed_debvars(&program.env, &block);
    QZEDSC_SCOPE *top = qzed_curscope(&block);
    EXPECT_EQ(top->debugVarCount, uint32_t(watched.size()));
    std::vector<std::u32string> list;
    for (QZEDSC_DEBUGVAR *v = top->debugVars; v; v = v->next) {
        // New variables go to the head of the list, so inserting each at the front here restores
        // the order of attaching.
        list.insert(list.begin(), std::u32string(v->name->text, v->name->length));
        EXPECT_EQ(v->type, v->symbol->type);
        EXPECT_EQ(v->value.curlen, 0);
        EXPECT_EQ(v->value.maxlen, QZED_DEBUG_VALUE_MAX);
        EXPECT_EQ(v->value.pool, envPool.pool());
        EXPECT_EQ(v->value.qzeds, &program.env);
    }
    EXPECT_EQ(list, order);  // newest first
    EXPECT_EQ(qzed_globalscope(&block)->debugVars, nullptr);

    // A value moved in by name, without regard to case.
    char bytes[] = "42.5";
    // A string descriptor over a local array. Its length of 4 leaves out the terminating NUL, so
    // the value moved is exactly 42.5.
    QZEDSC_CHARSTRING value{};
    value.curlen = 4;
    value.maxlen = 4;
    value.alloclen = 4;
    value.s = bytes;
    value.qzeds = &program.env;
    qzed_debvar(&program.env, &block, U"RATE", 4, &value);
    // Walks the whole list, because the value must reach rate and leave the other variables empty.
    for (QZEDSC_DEBUGVAR *v = top->debugVars; v; v = v->next) {
        std::u32string n(v->name->text, v->name->length);
        if (n == U"rate") {
            ASSERT_EQ(v->value.curlen, 4);
            EXPECT_EQ(std::string(v->value.s, 4), "42.5");
        } else {
            EXPECT_EQ(v->value.curlen, 0);
        }
    }
    qzed_freescope(&program.env, &block, 1);
    qzed_freescopes(&block);
    EXPECT_TRUE(envPool.live.empty());  // records, values and the array went back
}

// ---- package references --------------------------------------------------------------------------

struct Calls {
    int term = 0, destructor = 0;
} g_calls;
// The two callbacks get no context pointer, so they can only count in a global.
void termFn(QZEDSC_EXEC *) { ++g_calls.term; }
void destructorFn(QZEDSC_EXEC *) { ++g_calls.destructor; }

// Follows two packages through slots: storing a package in a slot takes a reference, replacing it
// drops one, and the last one dropped releases the package. The callback counters show the moment
// of release.
TEST_F(Vx4Scope, PackageReferencesAreCountedAcrossNestedBlocks) {
    // The counters outlive a test, so they are reset before anything is counted.
    g_calls = Calls{};
    QZEDSC_CLASS cls{};
    cls.term = reinterpret_cast<void *>(&termFn);
    cls.destructor = reinterpret_cast<void *>(&destructorFn);
    program.env.packageRecordCount = 3;
    // Serials continue from the environment's counter: 40 leads to 41 and 42.
    program.env.packageSerial = 40;
    QZEDSC_EXEC outer{};
    outer.env = &program.env;
    outer.pool = envPool.pool();

    QZEDSC_OBJ_EXEC *a = qzed_allocpkg(&program.env, &outer);
    QZEDSC_OBJ_EXEC *b = qzed_allocpkg(&program.env, &outer);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->serial, 41u);
    EXPECT_EQ(b->serial, 42u);
    EXPECT_EQ(a->refCount, 0);
    EXPECT_EQ(a->instance->pool, envPool.pool());
    EXPECT_NE(a->instance->packageRecords, nullptr);
    // Both packages share one class, so the counters do not tell them apart; the order of the
    // releases does.
    a->instance->classInfo = b->instance->classInfo = &cls;
    // The package's own scopes with debug variables, as its methods left them.
    Symbols syms;
    syms.add(U"v", 74, 8);
    // These scopes live in the package's instance, so releasing the package has to free them too.
    // Should they stay, the pool check at the end would fail.
    qzed_allocscope(&program.env, a->instance, nullptr, &syms.table, U"pkg", 3, 1);
    qzed_debvars(&program.env, a->instance);

    // Outer block: slot x = a. Nested block: y = x, then y = b, then y = null.
    QZEDSC_OBJ_EXEC *x = nullptr, *y = nullptr;
    // Stores the new package in the slot, counts it and answers it. A new package starts at 0, so
    // the slot holds its first reference.
    EXPECT_EQ(qzed_objupdate(&program.env, &x, a), a);
    EXPECT_EQ(a->refCount, 1);
    qzed_objupdate(&program.env, &x, a);  // the same reference: unchanged
    EXPECT_EQ(a->refCount, 1);
    {
        // Taking a from x gives it a second holder. Replacing it with b drops a back to 1 and
        // raises b to 1.
        qzed_objupdate(&program.env, &y, x);
        EXPECT_EQ(a->refCount, 2);
        qzed_objupdate(&program.env, &y, b);
        EXPECT_EQ(a->refCount, 1);
        EXPECT_EQ(b->refCount, 1);
        // The pair works on the count alone, with no slot and no environment: b goes to 2 and back
        // to 1.
        qzed_objinc(b);
        qzed_objdec2(b);
        EXPECT_EQ(b->refCount, 1);
        qzed_objupdate(&program.env, &y, nullptr);  // b drops to 0 and goes
        EXPECT_EQ(y, nullptr);
        EXPECT_EQ(g_calls.term, 1);
        EXPECT_EQ(g_calls.destructor, 1);
    }
    // Without an environment the old reference stays, count 0.
    QZEDSC_OBJ_EXEC *z = nullptr;
    // x still holds a, so its count goes to 2 and back to 1, and no callback runs.
    qzed_objupdate(nullptr, &z, a);
    EXPECT_EQ(a->refCount, 2);
    qzed_objupdate(nullptr, &z, nullptr);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(g_calls.term, 1);

    // A negative count is left alone; the last count frees a with its scopes.
    a->refCount = -1;
    qzed_objdec(&program.env, &x);
    EXPECT_EQ(x, a);
    EXPECT_EQ(a->refCount, -1);
    // The count is put back to 1 by hand, which makes x the last holder and lets the next call
    // release a.
    a->refCount = 1;
    qzed_objdec(&program.env, &x);
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(g_calls.term, 2);
    EXPECT_EQ(g_calls.destructor, 2);
    qzed_objdec(&program.env, &x);  // an empty slot: nothing
    qzed_objinc(nullptr);
    qzed_objdec2(nullptr);

    // A count of 0 frees at once; freepkg keeping the handle drops only the instance.
    QZEDSC_OBJ_EXEC *c = qzed_allocpkg(&program.env, &outer);
    QZEDSC_OBJ_EXEC *slot = c;
    qzed_objdec(&program.env, &slot);
    EXPECT_EQ(slot, nullptr);
    QZEDSC_OBJ_EXEC *d = qzed_allocpkg(&program.env, &outer);
    d->instance->classInfo = &cls;
    // With both flags 0 the term callback runs, the destructor does not, and the instance goes.
    // The handle d stays usable and is given up by the second call, with both flags 1.
    qzed_freepkg(&program.env, d, 0, 0);
    EXPECT_EQ(d->instance, nullptr);
    EXPECT_EQ(g_calls.destructor, 2);  // not asked for
    EXPECT_EQ(g_calls.term, 3);
    qzed_freepkg(&program.env, d, 1, 1);
    EXPECT_TRUE(envPool.live.empty()) << envPool.live.size() << " blocks left";
    EXPECT_EQ(envPool.foreign, 0);
}

// Work for allocBody. A string descriptor in d selects qzed_vstralloc; a null d selects
// qzed_allocr with the block, pool and lock given here.
struct AllocWork {
    QZEDS *env;
    QZEDSC_EXEC *block;
    QZPool *pool;
    QZLock *lock;
    QZEDSC_STRING *d;
    int reachedEnd;
};

void allocBody(void *p) {
    auto *w = static_cast<AllocWork *>(p);
    if (w->d != nullptr) qzed_vstralloc(w->env, w->d);
    else qzed_allocr(w->env, w->block, w->pool, 64, 0, w->lock);
    w->reachedEnd = 1;
}

// ops has to stay the first member: the release function receives a QZLock pointer and casts it
// back to the whole object to reach the counter.
struct CountingLock {
    QZLock ops{};
    int released = 0;
    CountingLock() {
        ops.qzLockRelease = [](QZLock *l) -> QZStatus {
            ++reinterpret_cast<CountingLock *>(l)->released;
            return QZ_OK;
        };
    }
};

TEST_F(Vx4Scope, FailedAllocationsReportAndEndTheCall) {
    TestPool pool;
    onKernelThread([&] {
        Vx4Root root(program);
        root.own();
        CountingLock lock;
        pool.failAfter = 0;
        AllocWork w{&program.env, &root.block, pool.pool(), &lock.ops, nullptr, 0};
        EXPECT_EQ(vx4Run(&root.block, allocBody, &w), QZED_E_NOMEM);
        EXPECT_EQ(w.reachedEnd, 0);
        // The failing helper releases the lock itself, and just once. It does not return to the
        // body, so nothing placed after it there could do so.
        EXPECT_EQ(lock.released, 1);
        ASSERT_EQ(reported.codes.size(), 1u);
        EXPECT_EQ(reported.codes[0], QZED_E_NOMEM);

        // A varying descriptor that cannot get its buffer ends the call too.
        QZEDSC_STRING d{};
        d.maxlen = 100;
        d.pool = pool.pool();
        d.qzeds = &program.env;
        d.gcb = &root.block;
        AllocWork v{&program.env, &root.block, nullptr, nullptr, &d, 0};
        EXPECT_EQ(vx4Run(&root.block, allocBody, &v), QZED_E_NOMEM);
        EXPECT_EQ(v.reachedEnd, 0);
        EXPECT_EQ(d.s, nullptr);
        EXPECT_EQ(reported.codes.size(), 2u);

        pool.failAfter = -1;
        // The failure left s null, so the same descriptor can be tried again once the pool gives
        // memory.
        AllocWork ok{&program.env, &root.block, nullptr, nullptr, &d, 0};
        EXPECT_EQ(vx4Run(&root.block, allocBody, &ok), 0u);
        ASSERT_NE(d.s, nullptr);
        EXPECT_EQ(d.alloclen, 100);
        // 100 characters of 4 bytes each: maxlen counts characters, the pool is asked for bytes.
        EXPECT_EQ(pool.lastSize, 400u);
        QZChar *kept = d.s;
        qzed_vstralloc(&program.env, &d);  // already has data: nothing
        EXPECT_EQ(d.s, kept);
        // The buffer is handed back by hand, so that the pool is empty at the final check.
        qzed_rfree(pool.pool(), d.s);
    });
    EXPECT_TRUE(pool.live.empty());
}

TEST(Vx4Pools, PoolNamesAndHints) {
    QZEDSC_EXEC block{};
    char name[QZED_POOL_NAME_MAX + 1];
    char hex[17];
    // Sixteen upper-case digits with leading zeros, the form an address takes in the name; the
    // 17th byte of hex is for the NUL.
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&block)));
    struct Case {
        std::string a, b;
        // 0 means the name is not cut and is compared as a whole. Otherwise the length is checked,
        // and the tail shows that the last four characters became dots.
        size_t length;
        std::string tail;
    } cases[] = {
        {"sql", "rows", 0, "|sql|rows"},
        {"", "", 0, "||"},
        {std::string(1000, 'a'), std::string(100, 'b'), QZED_POOL_NAME_MAX, "aaaa...."},
        {std::string(1000, 'a'), "", QZED_POOL_NAME_MAX, "aaaa...."},  // exactly one byte too long
    };
    for (const Case &c : cases) {
        int64_t n = qzed_poolname(name, &block, c.a.c_str(), c.b.c_str());
        std::string s(name);
        EXPECT_EQ(size_t(n), s.size());
        EXPECT_EQ(s.rfind(std::string("VX4|0x") + hex + "|", 0), 0u);
        if (c.length != 0) EXPECT_EQ(s.size(), c.length);
        else EXPECT_EQ(s, std::string("VX4|0x") + hex + c.tail);
        EXPECT_EQ(s.substr(s.size() - c.tail.size()), c.tail);
    }
    // One byte below the limit is not cut.
    std::string fits(QZED_POOL_NAME_MAX - 24, 'c');
    EXPECT_EQ(qzed_poolname(name, &block, fits.c_str(), ""), QZED_POOL_NAME_MAX);
    EXPECT_EQ(std::string(name).substr(QZED_POOL_NAME_MAX - 5), "cccc|");

    Vx4Program program;
    // A hint of 0 and a hint of 100 must both give a pool that can allocate, release and be
    // destroyed. The second name may be null.
    for (int64_t hint : {0, 100}) {
        QZPool *p = qzed_makepool(&program.env, &block, hint, "a", nullptr);
        ASSERT_NE(p, nullptr);
        void *m = p->qzmAlloc(p, 10, 0);
        EXPECT_NE(m, nullptr);
        p->qzmRelease(p, m);
        p->qzmPoolDestroy(p);
    }
}

TEST(Vx4Pools, FillHelpers) {
    // Filled with 1 beforehand, so that a write past the requested length would show. Lengths of 0
    // and below must write nothing.
    QZChar t[5] = {1, 1, 1, 1, 1};
    qzed_ft(U'x', t, 3);
    qzed_ft(U'y', t, 0);
    qzed_ft(U'y', t, -2);
    EXPECT_EQ(std::u32string(t, 5), (std::u32string{U'x', U'x', U'x', 1, 1}));
    uint8_t b[4] = {1, 1, 1, 1};
    qzed_fb(0xAB, b, 2);
    qzed_fb(0, b, -1);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(b[1], 0xAB);
    EXPECT_EQ(b[2], 1);

    // The factory record comes first, so that the pointer passed to create can be cast back to
    // this struct to store what it received.
    struct Factory {
        QZEDIteratorFactory f;
        uint64_t seen[2];
    } factory{};
    factory.f.create = [](QZEDIteratorFactory *f, const uint64_t parms[2]) -> void * {
        auto *self = reinterpret_cast<Factory *>(f);
        self->seen[0] = parms[0];
        self->seen[1] = parms[1];
        return self;
    };
    QZEDS env{};
    // Without a factory in the environment the answer is null.
    EXPECT_EQ(qzed_getIterator(&env, 7), nullptr);
    env.iteratorFactory = &factory.f;
    // The argument arrives as the second parameter, after a 0, and whatever the factory returns is
    // passed on unchanged.
    EXPECT_EQ(qzed_getIterator(&env, 77), &factory);
    EXPECT_EQ(factory.seen[0], 0u);
    EXPECT_EQ(factory.seen[1], 77u);
}

}  // namespace
