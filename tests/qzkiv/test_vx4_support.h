// Shared pieces of the VX4 service tests: a service with one user context,
// publishing VX4 programs, tables on chosen workers, and a stand-in in front
// of the real compiler extension that can fail or hold one worker's compile.
#pragma once

#include "test_road_support.h"

#include <qzext_eds.h>
#include <qzks_dates.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vx4t {

using namespace roadt;

// A program with no package: its methods are the host's entry points.
inline std::string dataProgram(const std::string &body) { return "data _null_;\n" + body + "\nenddata;\n"; }

// The real compiler extension with its compile wrapped: the compile for one
// worker (by index), or of one publish tag, fails, or waits until released,
// before the real one runs.
struct CompilerGate {
    static CompilerGate *current;
    QZExtEds pub{};
    QZExtEds *real = nullptr;
    QZEdsCompilerOps ops{};
    const QZEdsCompilerOps *realOps = nullptr;
    std::atomic<int32_t> failOn{-1};
    std::atomic<int32_t> holdOn{-1};
    std::atomic<const char *> holdTag{nullptr};
    std::atomic<bool> held{false};     // a compile was held
    std::atomic<bool> holding{false};  // one is held now
    std::atomic<bool> release{false};
    std::atomic<int> compiles{0};
    SF_GCB *g = nullptr;

    static QZEdsCompiler *create(QZExtEds *e, const QZEdsParms *parms, QZJnl *jnl, uint64_t flags) {
        CompilerGate *self = current;
        QZEdsCompiler *c = self->real->qzedsCreate(self->real, parms, jnl, flags);
        if (!c) return nullptr;
        (void)e;
        if (!self->realOps) {
            self->realOps = c->ops;
            self->ops = *c->ops;
            self->ops.qzedsCompile = compile;
        }
        c->ops = &self->ops;
        return c;
    }
    // The worker a compiler's instance is for: the one whose cancel flag its
    // code watches (a publish compiles off the workers), else the caller.
    int32_t workerOf(const QZEdsCompiler *c) const {
        for (int32_t i = 0; g && g->workers && i < g->workerCount; ++i)
            if (g->workers[i].env && c->parms.cancelFlag == &g->workers[i].env->cancelFlag) return i;
        return sfGetThreadIndex(g);
    }
    bool holds(const QZEdsCompiler *c, int32_t worker) const {
        const char *tag = holdTag.load();
        return worker == holdOn.load() || (tag && c->parms.sourceName && std::strcmp(tag, c->parms.sourceName) == 0);
    }
    static QZStatus compile(QZEdsCompiler *c, QZString *source, QZJnl *jnl) {
        CompilerGate *self = current;
        self->compiles.fetch_add(1);
        int32_t me = self->workerOf(c);
        if (self->holds(c, me)) {
            self->held = true;
            self->holding = true;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!self->release.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            self->holding = false;
        }
        if (me == self->failOn.load()) return QZ_E_UNSUPPORTED;
        return self->realOps->qzedsCompile(c, source, jnl);
    }

    void install(SF_GCB *gcb) {
        g = gcb;
        real = reinterpret_cast<QZExtEds *>(gcb->qzedsExt);
        pub = *real;
        pub.qzedsCreate = create;
        current = this;
        gcb->qzedsExt = &pub.head;
    }
    // Every instance made through the gate is destroyed through its own
    // operations, which are the real ones but for the compile.
    void uninstall() {
        if (g && real && g->qzedsExt == &pub.head) g->qzedsExt = &real->head;
    }
};
inline CompilerGate *CompilerGate::current = nullptr;

class Vx4Service : public Service {
protected:
    // The instances made through the gate keep its operations until the
    // service tears them down: it lives as long as the fixture.
    void TearDown() override {
        gate_.uninstall();
        Service::TearDown();
    }
    CompilerGate gate_;

    SF_MODULE_CONTEXT *vx4Module(const char *name) {
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_VX4, name, 0);
        EXPECT_NE(m, nullptr);
        return m;
    }
    int32_t publish(SF_MODULE_CONTEXT *m, const std::string &source, const char *tag = "vx4") {
        return sfPublish(g_, m, source.c_str(), tag);
    }
    SFSym_h table(SF_MODULE_CONTEXT *m, const char *entry, uint32_t revision = 0) {
        return sfSymCreate(g_, m, revision, const_cast<char *>(entry));
    }
    // The collector's teardown of a revision, on a kernel thread as the
    // collector runs it (guest code runs only under a kernel thread's guard).
    QZStatus collectRevision(SF_MODULE_CONTEXT *m, int32_t number) {
        struct Args {
            SF_GCB *g;
            SF_MODULE_CONTEXT *m;
            int32_t number;
        } args{g_, m, number};
        uint64_t result = 1;
        auto body = [](void *p) -> uint64_t {
            Args *a = static_cast<Args *>(p);
            return sfPrivateDeleteRevision(a->g, a->m, a->number);
        };
        if (g_->qzPtr->qzRunOnQZThread(g_->qzPtr, body, &args, &result) != QZ_OK) return SF_E_HOP_FAILED;
        return static_cast<QZStatus>(result);
    }
    // The stress of the C road on a VX4 module of entry point
    // mix(a, b, in_out out, in_out version), whose revision v answers
    // a * v + b and v: sixteen host threads run create/set/execute/read/
    // destroy cycles on the newest revision while another thread publishes
    // new revisions (each built on every worker) and deletes old ones.
    // Every answer is coherent and nothing is left behind.
    void stressNewestRevision(const std::function<std::string(int)> &source) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const int kCycles = 150;
#else
        const int kCycles = 3000;
#endif
        const int kHostThreads = 16;
        const int kRevisions = 8;
        SF_MODULE_CONTEXT *m = vx4Module("mixer");
        ASSERT_EQ(publish(m, source(1)), 1) << messages(m);
        const uint64_t globalBase = globalBlocks();
        const uint64_t workerBase = workerBlocks();
        const char *v = std::getenv("QZ_ROAD_STRESS_CYCLES");
        const int n = v && std::atoi(v) > 0 ? std::atoi(v) : kCycles;
        std::atomic<int> progress{0};
        std::atomic<int> published{1};
        std::atomic<int> ok{0}, deleted{0}, wrong{0}, backwards{0};
        std::vector<std::thread> hosts;
        for (int h = 0; h < kHostThreads; ++h) {
            hosts.emplace_back([&, h] {
                int last = 0;
                for (int i = 0; i < n; ++i) {
                    SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("mix"));
                    if (!t) {
                        ++wrong;
                        progress.fetch_add(1);
                        continue;
                    }
                    int a = h * 1000 + i % 1000, b = i;
                    sfSymSetInt(t, 0, a);
                    sfSymSetInt(t, 1, b);
                    QZStatus st = sfExecute(t);
                    if (st == QZ_OK) {
                        int32_t out = 0, version = 0;
                        bool right = sfSymGetInt(t, 2, &out) == 0 && sfSymGetInt(t, 3, &version) == 0 &&
                                     version >= 1 && version <= kRevisions && out == a * version + b;
                        if (right) {
                            ++ok;
                            if (version < last) ++backwards;
                            last = version;
                        } else {
                            ++wrong;
                        }
                    } else if (st == SF_E_REVISION_UNKNOWN) {
                        ++deleted;
                    } else {
                        ++wrong;
                    }
                    sfSymDestroy(t);
                    progress.fetch_add(1);
                }
            });
        }
        std::thread publisher([&] {
            const int total = kHostThreads * n;
            for (int ver = 2; ver <= kRevisions; ++ver) {
                while (progress.load() < (ver - 1) * total / kRevisions)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (publish(m, source(ver)) != ver) break;
                published = ver;
                if (ver >= 3) sfDeleteRevision(g_, m, static_cast<uint32_t>(ver - 2));
                sfGarbageCollection(g_, qzzdttme());
            }
        });
        publisher.join();
        for (std::thread &t : hosts) t.join();
        EXPECT_EQ(published.load(), kRevisions);
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(backwards.load(), 0);
        EXPECT_EQ(ok.load() + deleted.load(), kHostThreads * n);
        EXPECT_GT(ok.load(), 0);
        for (int ver = 1; ver <= kRevisions; ++ver) EXPECT_EQ(sfRevGetRefCount(g_, m, ver), 0) << ver;
        // Everything but the newest revision goes; what is left matches the
        // state after the first publish.
        sfDeleteRevision(g_, m, kRevisions - 1);
        sfGarbageCollection(g_, qzzdttme() + 1e6);
        EXPECT_EQ(m->numRevisions, 1);
        EXPECT_EQ(globalBlocks(), globalBase);
        EXPECT_EQ(workerBlocks(), workerBase);
    }
    // Every worker, held by the test: index order of what the service gave.
    std::vector<int32_t> holdAllWorkers() {
        std::vector<int32_t> held;
        for (int32_t i = 0; i < g_->workerCount; ++i) held.push_back(sfBorrowTransactionThread(g_));
        return held;
    }
    void giveBack(const std::vector<int32_t> &held) {
        for (int32_t w : held)
            if (w >= 0) sfReturnTransactionThread(g_, w);
    }
    // One call of a two-input, one-output int entry point: the output, or
    // the status of a failed call (negative of nothing: the status is kept).
    QZStatus callInts(SFSym_h t, int32_t a, int32_t b, int32_t *out) {
        sfSymSetInt(t, 0, a);
        sfSymSetInt(t, 1, b);
        QZStatus st = sfExecute(t);
        if (st == QZ_OK) sfSymGetInt(t, 2, out);
        return st;
    }
};

}  // namespace vx4t
