// Interrupt delivery and raises: an interrupt reaches a spinning kernel
// thread's handler that hears interrupts, again and again until it is taken or
// cleared; a handler that does not hear interrupts is never called for one; an
// interrupt never wakes a wait; a cleared interrupt leaves nothing for the
// thread's attention; a thread raises to its innermost handler.
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Spinning code and interrupt handlers stay out of the thread sanitizer's
// bookkeeping: the interrupt lands in the middle of them.
#define NO_TSAN __attribute__((no_sanitize("thread")))

struct Block {
    sigjmp_buf *resume;
    uint64_t code;
    uint64_t a;
    uint64_t b;
};

// What the test and its kernel thread share.
struct Spin {
    QZHandle *h;
    volatile int stop;         // ends the loop
    int ready;                 // the thread is in its loop (atomic access)
    int calls;                 // handler calls (atomic access)
    int declines;              // calls the handler lets pass before it resumes
    uint32_t flags;            // QZ_HANDLER_* of the push
    uint64_t code;             // what resumed the guarded call, 0: it returned
    uint64_t a;
    uint64_t spins;
    Block blk;
};

Spin *g_spin = nullptr;

NO_TSAN int32_t countingHandler(QZThread *t, void *b, uint64_t code, uint64_t a, uint64_t bb, uint64_t c) {
    auto *blk = static_cast<Block *>(b);
    int n = __atomic_add_fetch(&g_spin->calls, 1, __ATOMIC_RELAXED);
    if (code == QZ_EXC_INTERRUPT && n <= g_spin->declines) return 0;
    blk->code = code;
    blk->a = a;
    blk->b = bb;
    t->qzThreadResume(t, blk->resume, code, a, bb, c, b);
    return 2;
}

NO_TSAN __attribute__((noinline)) void spinUntilStopped(Spin *s) {
    __atomic_store_n(&s->ready, 1, __ATOMIC_RELEASE);
    uint64_t n = 0;
    while (!s->stop) ++n;
    s->spins = n;
}

__attribute__((noinline)) void guardedSpin(Spin *s, QZThread *self) {
    sigjmp_buf jb;
    s->blk.resume = &jb;
    s->blk.code = 0;
    void *token = self->qzThreadPushHandlerEx(self, countingHandler, &s->blk, nullptr, s->flags);
    if (!token) {
        s->code = ~uint64_t(0);
        __atomic_store_n(&s->ready, 1, __ATOMIC_RELEASE);
        return;
    }
    if (sigsetjmp(jb, 0) == 0) {
        spinUntilStopped(s);
        self->qzThreadPopHandler(self, token);
        s->code = 0;
        return;
    }
    self->qzThreadPopHandler(self, token);
    s->code = s->blk.code;
    s->a = s->blk.a;
}

uint64_t spinMain(void *p) {
    auto *s = static_cast<Spin *>(p);
    QZThread *self = s->h->qzThreadSelf(s->h);
    guardedSpin(s, self);
    self->qzThreadClearInterrupt(self);
    return 0;
}

int calls(Spin &s) { return __atomic_load_n(&s.calls, __ATOMIC_RELAXED); }

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        h_ = qzmkTestBoot();
        ASSERT_NE(h_, nullptr);
        exit_ = h_->qzEventCreate(h_, nullptr, nullptr, U"exit");
        ASSERT_NE(exit_, nullptr);
    }
    void TearDown() override {
        if (thread_) thread_->qzThreadDestroy(thread_);
        if (exit_) exit_->qzEventDestroy(exit_);
        if (h_) qzmkTestDestroy(h_);
        g_spin = nullptr;
    }
    // Starts the spinning thread and waits until it spins.
    void startSpin(Spin &s) {
        s.h = h_;
        g_spin = &s;
        thread_ = h_->qzThreadCreate(h_, spinMain, &s, nullptr, exit_, 0, nullptr, U"spinner");
        ASSERT_NE(thread_, nullptr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!__atomic_load_n(&s.ready, __ATOMIC_ACQUIRE) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(__atomic_load_n(&s.ready, __ATOMIC_ACQUIRE), 1);
    }
    // Waits for the thread to end; a thread still spinning after the limit
    // is stopped, and the test fails.
    bool ended(Spin &s, uint32_t ms = 30000) {
        QZStatus st = h_->fallbackThread->qzThreadWait(h_->fallbackThread, 1, &exit_, nullptr, 0, ms);
        if (st == QZ_OK) return true;
        __atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
        h_->fallbackThread->qzThreadWait(h_->fallbackThread, 1, &exit_, nullptr, 0, 0);
        return false;
    }
    bool exited() {
        QZStatus status = 0;
        return exit_->qzEventTest(exit_, &status) != 0;
    }
    QZHandle *h_ = nullptr;
    QZEvent *exit_ = nullptr;
    QZThread *thread_ = nullptr;
};

TEST_F(Interrupts, AnInterruptResumesAHandlerThatHearsInterrupts) {
    Spin s{};
    s.flags = QZ_HANDLER_INTERRUPTS;
    startSpin(s);
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.code, QZ_EXC_INTERRUPT);
    EXPECT_NE(s.a, 0u);  // the interrupted instruction
    EXPECT_GE(calls(s), 1);
}

TEST_F(Interrupts, AThreadMadeWhereSignalsAreBlockedStillHearsInterrupts) {
    Spin s{};
    s.flags = QZ_HANDLER_INTERRUPTS;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    startSpin(s);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    ASSERT_TRUE(ended(s, 10000));
    EXPECT_EQ(s.code, QZ_EXC_INTERRUPT);
}

TEST_F(Interrupts, AnInterruptComesAgainWhileTheHandlerLetsItPass) {
    Spin s{};
    s.flags = QZ_HANDLER_INTERRUPTS;
    s.declines = 5;
    startSpin(s);
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.code, QZ_EXC_INTERRUPT);
    // One more may land between the resume and the pop of the handler.
    EXPECT_GE(calls(s), 6);
}

TEST_F(Interrupts, AClearedInterruptIsNotDeliveredAgain) {
    Spin s{};
    s.flags = QZ_HANDLER_INTERRUPTS;
    s.declines = 1 << 30;
    startSpin(s);
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls(s) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(calls(s), 3);
    thread_->qzThreadClearInterrupt(thread_);
    // One may still be on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int after = calls(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls(s), after);
    __atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.code, 0u);
}

uint64_t altStackSizeMain(void *p) {
    stack_t s{};
    sigaltstack(nullptr, &s);
    *static_cast<size_t *>(p) = (s.ss_flags & SS_DISABLE) ? 0 : s.ss_size;
    return 0;
}

// Fault and interrupt handlers run on the thread's alternate stack, and a
// re-delivered interrupt may nest on it: a kernel thread gets room for them
// even where a sanitizer runtime installed a smaller stack first.
TEST_F(Interrupts, AKernelThreadsSignalStackHasRoomForItsHandlers) {
    size_t size = 0;
    thread_ = h_->qzThreadCreate(h_, altStackSizeMain, &size, nullptr, exit_, 0, nullptr, U"alt");
    ASSERT_NE(thread_, nullptr);
    ASSERT_EQ(h_->fallbackThread->qzThreadWait(h_->fallbackThread, 1, &exit_, nullptr, 0, 30000), QZ_OK);
    EXPECT_GE(size, size_t{128} << 10);
}

TEST_F(Interrupts, AThreadThatEndsWhileInterruptedIsLeftAlone) {
    Spin s{};
    s.flags = QZ_HANDLER_INTERRUPTS;
    s.declines = 1 << 30;
    startSpin(s);
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls(s) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(calls(s), 3);
    // It ends still interrupted, and is joined and freed at once.
    __atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(ended(s));
    thread_->qzThreadDestroy(thread_);
    thread_ = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The kernel goes on interrupting others.
    Spin again{};
    again.flags = QZ_HANDLER_INTERRUPTS;
    QZEvent *first = exit_;
    exit_ = h_->qzEventCreate(h_, nullptr, nullptr, U"exit2");
    first->qzEventDestroy(first);
    startSpin(again);
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    ASSERT_TRUE(ended(again));
    EXPECT_EQ(again.code, QZ_EXC_INTERRUPT);
}

TEST_F(Interrupts, AHandlerThatDoesNotHearInterruptsIsNotCalled) {
    Spin s{};
    s.flags = 0;
    startSpin(s);
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    EXPECT_TRUE(thread_->qzThreadIsInterrupted(thread_));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls(s), 0);
    EXPECT_FALSE(exited());
    __atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.code, 0u);
    EXPECT_EQ(calls(s), 0);
}

// A thread that interrupts itself inside a handler that resumes is resumed
// out of the interrupt call, and can interrupt again afterwards.
__attribute__((noinline)) void interruptSelfGuarded(Spin *s, QZThread *self) {
    sigjmp_buf jb;
    s->blk.resume = &jb;
    s->blk.code = 0;
    void *token = self->qzThreadPushHandlerEx(self, countingHandler, &s->blk, nullptr, QZ_HANDLER_INTERRUPTS);
    if (!token) return;
    if (sigsetjmp(jb, 0) == 0) {
        self->qzThreadInterrupt(self, 0, 0);
        spinUntilStopped(s);  // only if the interrupt did not arrive
        self->qzThreadPopHandler(self, token);
        return;
    }
    self->qzThreadPopHandler(self, token);
    s->code = s->blk.code;
}

uint64_t selfMain(void *p) {
    auto *s = static_cast<Spin *>(p);
    QZThread *self = s->h->qzThreadSelf(s->h);
    interruptSelfGuarded(s, self);
    self->qzThreadClearInterrupt(self);
    self->qzThreadInterrupt(self, 0, 0);
    self->qzThreadClearInterrupt(self);
    return 0;
}

TEST_F(Interrupts, AThreadThatInterruptsItselfIsResumedAndGoesOn) {
    Spin s{};
    s.h = h_;
    g_spin = &s;
    thread_ = h_->qzThreadCreate(h_, selfMain, &s, nullptr, exit_, 0, nullptr, U"self");
    ASSERT_NE(thread_, nullptr);
    ASSERT_TRUE(ended(s));
    EXPECT_EQ(s.code, QZ_EXC_INTERRUPT);
}

// A thread that waits inside a handler that hears interrupts: the interrupt
// keeps coming while the wait lasts, and the wait ends only with its event.
struct Waiter {
    QZHandle *h;
    QZEvent *event;
    std::atomic<int> waiting;
    std::atomic<int> returned;
    QZStatus status;
};

int32_t passingHandler(QZThread *, void *, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }

uint64_t waiterMain(void *p) {
    auto *w = static_cast<Waiter *>(p);
    QZThread *self = w->h->qzThreadSelf(w->h);
    Block blk{};
    void *token = self->qzThreadPushHandlerEx(self, passingHandler, &blk, nullptr, QZ_HANDLER_INTERRUPTS);
    w->waiting.store(1);
    w->status = self->qzThreadWait(self, 1, &w->event, nullptr, 0, 0);
    w->returned.store(1);
    if (token) self->qzThreadPopHandler(self, token);
    return 0;
}

TEST_F(Interrupts, AnInterruptNeverWakesAWait) {
    Waiter w{h_, h_->qzEventCreate(h_, nullptr, nullptr, U"work"), {0}, {0}, 1};
    ASSERT_NE(w.event, nullptr);
    thread_ = h_->qzThreadCreate(h_, waiterMain, &w, nullptr, exit_, 0, nullptr, U"waiter");
    ASSERT_NE(thread_, nullptr);
    while (!w.waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(thread_->qzThreadInterrupt(thread_, 0, 0), QZ_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(w.returned.load(), 0);
    w.event->qzEventPost(w.event, 0);
    ASSERT_EQ(h_->fallbackThread->qzThreadWait(h_->fallbackThread, 1, &exit_, nullptr, 0, 30000), QZ_OK);
    EXPECT_EQ(w.status, QZ_OK);
    thread_->qzThreadDestroy(thread_);
    thread_ = nullptr;
    w.event->qzEventDestroy(w.event);
}

// Raises: the innermost handler resumes with QZ_EXC_RAISED and the two words.
struct Raises {
    QZHandle *h;
    QZThread *other;      // another thread's object
    QZStatus unguarded;   // a raise with no handler pushed
    QZStatus passed;      // a raise whose handler returned
    QZStatus foreign;     // a raise on another thread's object
    uint64_t code, a, b;
};

int32_t resumingHandler(QZThread *t, void *b, uint64_t code, uint64_t a, uint64_t bb, uint64_t c) {
    auto *blk = static_cast<Block *>(b);
    blk->code = code;
    blk->a = a;
    blk->b = bb;
    t->qzThreadResume(t, blk->resume, code, a, bb, c, b);
    return 2;
}

__attribute__((noinline)) void raiseGuarded(Raises *r, QZThread *self) {
    sigjmp_buf jb;
    Block blk{&jb, 0, 0, 0};
    void *token = self->qzThreadPushHandler(self, resumingHandler, &blk, nullptr);
    if (!token) return;
    if (sigsetjmp(jb, 0) == 0) {
        self->qzThreadRaise(self, 11, 22);
        self->qzThreadPopHandler(self, token);
        return;
    }
    self->qzThreadPopHandler(self, token);
    r->code = blk.code;
    r->a = blk.a;
    r->b = blk.b;
}

uint64_t raiseMain(void *p) {
    auto *r = static_cast<Raises *>(p);
    QZThread *self = r->h->qzThreadSelf(r->h);
    r->unguarded = self->qzThreadRaise(self, 1, 2);
    Block blk{};
    void *token = self->qzThreadPushHandler(self, passingHandler, &blk, nullptr);
    r->passed = self->qzThreadRaise(self, 1, 2);
    if (token) self->qzThreadPopHandler(self, token);
    r->foreign = r->other->qzThreadRaise(r->other, 1, 2);
    raiseGuarded(r, self);
    return 0;
}

TEST_F(Interrupts, ARaiseResumesTheInnermostHandler) {
    Raises r{h_, h_->fallbackThread, 0, 0, 0, 0, 0, 0};
    uint64_t rc = 1;
    // On an adopted host thread and on a kernel thread alike.
    ASSERT_EQ(h_->qzRunOnQZThread(h_, raiseMain, &r, &rc), QZ_OK);
    EXPECT_EQ(r.unguarded, QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(r.passed, QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(r.foreign, QZ_E_INVALID);
    EXPECT_EQ(r.code, QZ_EXC_RAISED);
    EXPECT_EQ(r.a, 11u);
    EXPECT_EQ(r.b, 22u);

    Raises k{h_, h_->fallbackThread, 0, 0, 0, 0, 0, 0};
    thread_ = h_->qzThreadCreate(h_, raiseMain, &k, nullptr, exit_, 0, nullptr, U"raiser");
    ASSERT_NE(thread_, nullptr);
    ASSERT_EQ(h_->fallbackThread->qzThreadWait(h_->fallbackThread, 1, &exit_, nullptr, 0, 30000), QZ_OK);
    EXPECT_EQ(k.unguarded, QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(k.passed, QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(k.foreign, QZ_E_INVALID);
    EXPECT_EQ(k.code, QZ_EXC_RAISED);
    EXPECT_EQ(k.a, 11u);
    EXPECT_EQ(k.b, 22u);
}

// What a thread's attention shows of its interrupt: the item stays while the
// thread is interrupted and goes with the clear, so that a later call on the
// thread, whose loops ask the attention, never meets an interrupt that was
// cleared.
struct Attention {
    QZHandle *h;
    bool before;   // an item while interrupted
    bool after;    // an item after the clear
    bool flagged;  // the flag after the clear
};

uint64_t attentionMain(void *p) {
    auto *a = static_cast<Attention *>(p);
    QZThread *self = a->h->qzThreadSelf(a->h);
    QZAttn *attn = a->h->qzAttnCreate(a->h, nullptr);
    if (!attn) return 0;
    self->qzThreadInterrupt(self, 7, 8);
    self->qzThreadInterrupt(self, 9, 10);
    a->before = attn->qzAttnQuery(attn, 0x4000000u) != nullptr;
    self->qzThreadClearInterrupt(self);
    a->after = attn->qzAttnQuery(attn, 0x4000000u) != nullptr;
    a->flagged = self->qzThreadIsInterrupted(self) != 0;
    attn->qzAttnDestroy(attn);
    return 0;
}

TEST_F(Interrupts, AClearedInterruptLeavesNothingForTheAttention) {
    Attention a{h_, false, true, true};
    thread_ = h_->qzThreadCreate(h_, attentionMain, &a, nullptr, exit_, 0, nullptr, U"attention");
    ASSERT_NE(thread_, nullptr);
    ASSERT_EQ(h_->fallbackThread->qzThreadWait(h_->fallbackThread, 1, &exit_, nullptr, 0, 30000), QZ_OK);
    EXPECT_TRUE(a.before);
    EXPECT_FALSE(a.after);
    EXPECT_FALSE(a.flagged);
}

}  // namespace
