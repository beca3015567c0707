// The sample C module under load: greet on every worker at once answers each
// caller its own greeting (its text is the worker's, not a shared buffer).
#include <gtest/gtest.h>

#include <sf_service.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Publishes a C module from disk into a service with four workers, then has four threads call its
// greet symbol at once, each through a symbol handle of its own. Handle, contexts, publish and
// create must come in that order, since the later steps take results of the earlier ones. readFile
// answers an empty string when the file cannot be opened, and the test stops on that before it
// publishes.
std::string readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SampleModule, GreetOnEveryWorkerAtOnceAnswersEachCallerItsOwnName) {
    // The final 0 keeps a QZPATH that the environment already sets.
    setenv("QZPATH", QZ_LIB_DIR, 0);
    constexpr int kThreads = 4, kCalls = 500;
    SF_GCB *g = sfcxxGetHandle(kThreads, 0, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(g, nullptr);
    SF_USER_CONTEXT *user = sfcxxNewUserContext(g, "sample");
    SF_MODULE_CONTEXT *m = sfcxxNewModuleContext(g, user, SF_LANG_C, "stats.c", 0);
    ASSERT_NE(m, nullptr);
    std::string source = readFile(QZ_STATS_C);
    ASSERT_FALSE(source.empty());
    int32_t revision = sfcxxPublish(g, m, source.c_str(), "stats.c");
    ASSERT_EQ(revision, 1);

    // The threads only count into these atomics; the main thread checks them after the joins, when
    // no thread can still add to them.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            char fn[] = "greet";
            SFSym_h t = sfcxxCreate(g, m, 1, fn);
            if (!t) {
                ++failed;
                return;
            }
            // Names of different lengths: a shared buffer would mix them up.
            std::string name = std::string(static_cast<size_t>(5 + 20 * k), static_cast<char>('a' + k));
            for (int i = 0; i < kCalls; ++i) {
                char *out = nullptr;
                // Argument 0 takes the name and argument 1 gives the greeting; a failure ends the
                // loop but still reaches the destroy below.
                if (sfcxxSetString(t, 0, name.c_str()) != 0 || sfcxxExecute(t) != 0 ||
                    sfcxxGetString(t, 1, &out) != 0 || !out) {
                    ++failed;
                    break;
                }
                if (std::string(out) != "Hello, " + name + "!") ++wrong;
            }
            sfcxxDestroy(t);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sfcxxShutdown(g), 0);
}

}  // namespace
