// The string library's test world: the run-time fixture plus the hash-table
// extension, the string context and a recorder of reported messages.
#include "vx4s_fixture.h"

// Builds the environment the string tests run in, records the diagnostics it reports and supplies
// a pool that can fail on demand. The world loads the hash-table extension and installs the
// message callback before it creates the string context, and destroys the context before it
// releases the extension. Messages may arrive from several threads, so recording and taking them
// use one lock.
int32_t Vx4Messages::call(void *context, const QZChar *, int64_t code, QZTSHandle *, int32_t, va_list) {
    auto *m = static_cast<Vx4Messages *>(context);
    std::lock_guard<std::mutex> g(m->lock);
    m->codes.push_back(code);
    return 1;
}

std::vector<int64_t> Vx4Messages::take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<int64_t> out;
    // The swap hands over the recorded codes and leaves the list empty, so the next call sees only
    // later messages.
    out.swap(codes);
    return out;
}

Vx4StringWorld::Vx4StringWorld(uint32_t rootFlags, uint32_t contextFlags) {
    QZHandle *h = vx4Kernel();
    eaa = reinterpret_cast<QZExtEaa *>(h->qzExtensionLoad(h, U"qzeaa", 5, nullptr));
    program.env.hashFactory = eaa;
    program.env.iteratorFactory = eaa;
    program.env.diagCallback = &Vx4Messages::call;
    program.env.diagContext = &messages;
    // The flags must be in the block before the context is created from it.
    root.block.flags = rootFlags;
    makeContext(contextFlags);
}

void Vx4StringWorld::makeContext(uint32_t contextFlags) {
    if (context != nullptr) VX4StringContextDestroy(context);
    context = VX4StringContextCreate(&program.env, &root.block, nullptr, contextFlags);
    // The block must follow to the new context, or it would still point at the destroyed one.
    root.block.stringContext = context;
}

Vx4StringWorld::~Vx4StringWorld() {
    VX4StringContextDestroy(context);
    if (eaa != nullptr) eaa->head.Release(&eaa->head);
}

uint64_t Vx4StringWorld::poolBlocks() {
    uint64_t blocks = 0, bytes = 0;
    program.env.pool->qzmPoolStats(program.env.pool, &blocks, &bytes);
    return blocks;
}

Vx4DecimalWorld::Vx4DecimalWorld(uint32_t rootFlags) : Vx4StringWorld(rootFlags) {
    // Decimals are bound before the block's decimal context is initialised. The base constructor
    // has already set up the environment both calls use.
    EXPECT_EQ(qzed_EnableDecimal(&program.env), 0u);
    qzed_InitDecContext(&program.env, blockContext());
}

Vx4DecimalWorld::~Vx4DecimalWorld() { qzed_DestroyDecimalExt(&program.env); }

decsext Vx4DecimalWorld::dec(const std::string &text) {
    decsext v{};
    int8_t ind = 0;
    qzed_chartodecsext(&program.env, exec(), text.data(), int64_t(text.size()), &v, &ind);
    EXPECT_EQ(ind, 24) << text;
    return v;
}

namespace {

FailingPool *self(QZPool *p) { return reinterpret_cast<FailingPool *>(p); }

// Counts down to one failure: with failAt at 3 two calls pass, the third fails, and the counter
// then rests at 0, where calls pass again. Allocations and reallocations share the count.
bool failNow(FailingPool *f) {
    if (f->failAt == 0) return false;
    return --f->failAt == 0;
}

void *fpAlloc(QZPool *p, uint64_t size, uint32_t flags) {
    FailingPool *f = self(p);
    return failNow(f) ? nullptr : f->real->qzmAlloc(f->real, size, flags);
}
void *fpRealloc(QZPool *p, void *block, uint64_t size, uint32_t flags) {
    FailingPool *f = self(p);
    return failNow(f) ? nullptr : f->real->qzmRealloc(f->real, block, size, flags);
}
// Releases are neither counted nor failed, so blocks obtained earlier can still be given back.
uint32_t fpRelease(QZPool *p, void *block) { return self(p)->real->qzmRelease(self(p)->real, block); }

}  // namespace

FailingPool::FailingPool(QZPool *backing) : real(backing) {
    // The pool functions receive a QZPool pointer and cast it back to FailingPool, which works
    // only while ops sits at offset 0.
    static_assert(offsetof(FailingPool, ops) == 0, "the pool's operations come first");
    ops.qzmAlloc = fpAlloc;
    ops.qzmRealloc = fpRealloc;
    ops.qzmRelease = fpRelease;
}
