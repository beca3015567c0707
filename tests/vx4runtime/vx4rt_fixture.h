// A VX4 environment and root block built as a compiler instance builds them,
// on the real stand-in kernel, for the run-time tests.
#pragma once

#include <gtest/gtest.h>

#include <qzed_exec.h>
#include <qzed_log.h>
#include <qzkernel.h>

#include <string>

// Every line the kernel's memory appender captured so far, joined by '\n'.
std::string vx4Captured();

// The kernel every test of this program runs on (booted once).
QZHandle *vx4Kernel();

// One compiled program's environment: its pool, logger table, class record,
// shared generation record and the session-to-QZChar pipeline.
struct Vx4Program {
    QZEDS env{};
    QZLogger *loggers[QZED_LOGGER_COUNT] = {};
    QZEDSC_CLASS classInfo{};
    QZEDSC_SHARED shared{};
    QZEDSC_INSTANCE instance{};
    DniMethodTable methods{};

    Vx4Program();
    ~Vx4Program();
    Vx4Program(const Vx4Program &) = delete;
    Vx4Program &operator=(const Vx4Program &) = delete;
};

// A root block with its own jump area, owned by the thread that calls own().
struct Vx4Root {
    QZEDSC_EXEC block{};
    QZEDJumpArea jump{};

    explicit Vx4Root(Vx4Program &program);
    // Records the calling kernel thread as the owner.
    void own();
};

// Runs body(arg) as the host runs VX4 code: under the root's jump buffer.
// Answers 0 when body returns, else the status the error exit delivered.
uint32_t vx4Run(QZEDSC_EXEC *root, void (*body)(void *), void *arg);

// Runs fn on a kernel thread (the calling host thread, adopted for the call).
template <class F>
void onKernelThread(F &&fn) {
    struct Box {
        F *fn;
        static uint64_t run(void *p) {
            (*static_cast<Box *>(p)->fn)();
            return 0;
        }
    } box{&fn};
    QZHandle *h = vx4Kernel();
    ASSERT_EQ(h->qzRunOnQZThread(h, &Box::run, &box, nullptr), QZ_OK);
}
