// The interrupt of a runaway VX4 loop, shared by the tests of the canned
// compiler stand-in and of the real compiler: the same check on both.
#pragma once

#include "test_vx4_support.h"

#include "vx4/sf_vx4.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vx4t {

// m's newest revision is its first and has entry points spin(in_out bigint n),
// a loop that never ends, and add(int a, int b, in_out int c). Run on one
// borrowed worker, spin is ended by an interrupt with SF_E_INTERRUPTED; the
// worker gets a new instance (the jump out skipped the method's releases),
// which the gate sees as one compile more; the revision counts no run-time
// error, and add then answers on the same worker.
inline void expectInterruptEndsRunawayLoop(SF_GCB *g, SF_MODULE_CONTEXT *m, CompilerGate &gate) {
    if (g->qzedsExt != &gate.pub.head) gate.install(g);
    const int compiles = gate.compiles.load();
    int32_t worker = sfBorrowTransactionThread(g);
    ASSERT_GE(worker, 0);
    SF_VX4_REVISION *r = sf::asVX4(m->revisions);
    SFSym_h t = _sfSymCreate(g, m, 0, const_cast<char *>("spin"), worker);
    ASSERT_NE(t, nullptr);
    std::atomic<QZStatus> status{1};
    std::thread host([&] { status = sfExecute(t); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (status.load() == 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sfInterruptRequest(g, m, 0, "SPIN");
    }
    if (status.load() == 1) {
        // The call cannot be joined nor its table freed while the loop runs:
        // end the program rather than hang it.
        std::fprintf(stderr, "the loop ran on for 20 s of interrupts\n");
        std::_Exit(1);
    }
    host.join();
    EXPECT_EQ(status.load(), SF_E_INTERRUPTED);
    sfSymDestroy(t);
    // Counted by compiles, not by the instance's address: a new instance may
    // sit where the old one was.
    EXPECT_EQ(gate.compiles.load(), compiles + 1) << "the worker's instance was rebuilt once";
    EXPECT_NE(r->vx4Instances[worker].execContext, nullptr);
    EXPECT_EQ(r->head.recompileCount, 0);
    t = _sfSymCreate(g, m, 0, const_cast<char *>("add"), worker);
    ASSERT_NE(t, nullptr);
    sfSymSetInt(t, 0, 2);
    sfSymSetInt(t, 1, 3);
    EXPECT_EQ(sfExecute(t), QZ_OK);
    int32_t out = 0;
    EXPECT_EQ(sfSymGetInt(t, 2, &out), 0);
    EXPECT_EQ(out, 5);
    sfSymDestroy(t);
    sfReturnTransactionThread(g, worker);
}

}  // namespace vx4t
