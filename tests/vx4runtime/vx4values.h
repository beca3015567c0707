// Helpers of the descriptor and decimal tests: a root block with its pipeline
// cache, a recorder of reported message codes, a pool that can refuse, and
// the fixture of the decimal tests.
#pragma once

#include "vx4rt_fixture.h"

#include <qzed_decimal.h>
#include <qzed_descr.h>
#include <qzext_eaa.h>

#include <string>
#include <vector>

// The codes the environment reports, through the host's callback.
struct Reported {
    std::vector<uint32_t> codes;
    void listen(QZEDS &env) {
        env.diagCallback = &Reported::call;
        env.diagContext = this;
    }
    static int32_t call(void *context, const QZChar *, int64_t code, QZTSHandle *, int32_t, va_list) {
        static_cast<Reported *>(context)->codes.push_back(static_cast<uint32_t>(code));
        return 1;
    }
};

// A root block whose transcoder cache is a real hash table of the qzeaa
// extension; the cached pipelines are destroyed with it.
struct CachedRoot : Vx4Root {
    QZExtEaa *eaa = nullptr;
    QZEaaHash *cache = nullptr;

    explicit CachedRoot(Vx4Program &program) : Vx4Root(program) {
        QZHandle *h = vx4Kernel();
        eaa = reinterpret_cast<QZExtEaa *>(h->qzExtensionLoad(h, U"qzeaa", 5, nullptr));
        if (eaa == nullptr) return;
        QZEaaParms p{};
        cache = eaa->qzeaaCreate(eaa, &p, nullptr, U"vx4 test pipelines");
        block.transcoderCache = cache;
    }
    ~CachedRoot() {
        if (cache != nullptr) {
            QZEaaIter *it = eaa->qzeaiCreate(eaa, cache, nullptr, nullptr);
            void *value = nullptr;
            while (it != nullptr && it->qzeaiNext(it, nullptr, nullptr, &value) == QZ_OK) {
                QZTP *tp = *static_cast<QZTP **>(value);
                tp->qznlsTPDestroy(tp);
            }
            if (it != nullptr) it->qzeaiDestroy(it);
            cache->qzeaaDestroy(cache);
        }
        if (eaa != nullptr) eaa->head.Release(&eaa->head);
    }
    uint64_t pipelines() const { return cache != nullptr ? cache->qzeaaCount(cache) : 0; }
};

// A pool over a real one whose reallocations fail while refuse is set.
struct RefusingPool {
    QZPool ops{};
    QZPool *real;
    bool refuse = false;

    explicit RefusingPool(QZPool *pool) : real(pool) {
        ops.qzmAlloc = [](QZPool *p, uint64_t size, uint32_t flags) -> void * {
            RefusingPool *self = of(p);
            return self->refuse ? nullptr : self->real->qzmAlloc(self->real, size, flags);
        };
        ops.qzmRelease = [](QZPool *p, void *block) { return of(p)->real->qzmRelease(of(p)->real, block); };
        ops.qzmRealloc = [](QZPool *p, void *block, uint64_t size, uint32_t flags) -> void * {
            RefusingPool *self = of(p);
            return self->refuse ? nullptr : self->real->qzmRealloc(self->real, block, size, flags);
        };
    }
    static RefusingPool *of(QZPool *p) { return reinterpret_cast<RefusingPool *>(p); }
};

inline std::string bytesOf(const QZEDSC_CHARSTRING &d) {
    return d.curlen > 0 ? std::string(d.s, static_cast<size_t>(d.curlen)) : std::string();
}
inline std::u32string charsOf(const QZEDSC_STRING &d) {
    return d.curlen > 0 ? std::u32string(d.s, static_cast<size_t>(d.curlen)) : std::u32string();
}

// A program with decimals enabled, its root block's decimal context set up
// and the codes it reports recorded.
class Vx4DecimalTest : public ::testing::Test {
protected:
    Vx4Program program;
    CachedRoot root{program};
    Reported reported;
    QZEDS *env() { return &program.env; }
    QZEDSC_EXEC *block() { return &root.block; }
    QZDecnmContext *ctx() { return reinterpret_cast<QZDecnmContext *>(&root.block.decContext); }
    const QZDecnmNumberOps *ops() { return static_cast<QZEDDecimalBinding *>(env()->decimalBinding)->numberOps; }

    void SetUp() override {
        ASSERT_NE(root.cache, nullptr);
        ASSERT_EQ(qzed_EnableDecimal(env()), 0u);
        qzed_InitDecContext(env(), ctx());
        reported.listen(program.env);
    }
    void TearDown() override { qzed_DestroyDecimalExt(env()); }
};
