// A test step that may hang the process (a lock left taken after a fault)
// runs on a thread of its own, waited for at most a bound: past it the test
// program ends at once with the given failure, since what hung the step
// would hang the program's teardown too.
#ifndef QZ_TESTS_HANG_GUARD_H
#define QZ_TESTS_HANG_GUARD_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qztest {

// What step writes is visible to the caller once this returns.
inline void finishesWithin(std::chrono::seconds bound, std::function<void()> step, const char *failure) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, step = std::move(step)]() {
        step();
        std::lock_guard<std::mutex> g(shared->m);
        shared->done = true;
        shared->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->m);
    if (!shared->cv.wait_for(lock, bound, [&] { return shared->done; })) {
        std::fprintf(stderr, "FAILED: %s\n", failure);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace qztest

#endif
