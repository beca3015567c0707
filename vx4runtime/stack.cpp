// The stack floor of generated code: the lowest address a VX4 method's frame
// may reach on the calling thread, and the end of a call whose method found
// its frame below it.
#include <qzed_exec.h>
#include <qzed_report.h>
#include <qzks_kernel.h>

#include <pthread.h>

namespace {

// Message: the call nests deeper than its thread's stack holds.
constexpr uint32_t kStackDeep = 0x817FF261u;

int32_t signedCode(uint32_t code) { return static_cast<int32_t>(code); }

// 1 until the calling thread's floor has been read; 0 when its bounds
// cannot be read (no check).
thread_local uintptr_t t_floor = 1;

uintptr_t readFloor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void *low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known || low == nullptr || size == 0) return 0;
    // A small stack (a host's own thread) keeps three quarters for frames.
    size_t reserve = QZED_STACK_RESERVE < size / 4 ? QZED_STACK_RESERVE : size / 4;
    return reinterpret_cast<uintptr_t>(low) + reserve;
}

}  // namespace

extern "C" {

QZED_EXPORT uintptr_t qzed_stackfloor(void) {
    if (t_floor == 1) t_floor = readFloor();
    return t_floor;
}

QZED_EXPORT void qzed_stackdeep(QZEDSC_EXEC *block) {
    qzedOutputErr(block != nullptr ? block->env : nullptr, signedCode(kStackDeep));
    qzed_error(block);
    // No error exit on this thread: the frame must not be used, so the
    // thread's guarded call ends it as an exception instead, or, with no
    // guard at all, the fault does.
    QZHandle *h = Exported_QZHandle;
    QZThread *self = h != nullptr && h->qzThreadSelf != nullptr ? h->qzThreadSelf(h) : nullptr;
    if (self != nullptr) self->qzThreadRaise(self, kStackDeep, 0);
    __builtin_trap();
}

}  // extern "C"
