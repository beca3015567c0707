// Start and shutdown of the service handle: kernel modes, repeated cycles,
// worker counts, clamping, named options, failure injection.
#include "svc_test.h"

#include "core/sf_allocpolicy.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

extern char **environ;

using namespace svct;

namespace {

// Creates a context and a module so that a cycle exercises the collector's
// final step too.
void exercise(SF_GCB *g) {
    SF_USER_CONTEXT *u = sfNewUserContext(g, "user");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(sfNewModuleContext(g, u, SF_LANG_C, "mod", 0), nullptr);
}

}  // namespace

TEST(ServiceStart, CyclesOnAHostKernelLeaveNothingBehind) {
    HostKernel k;
    uint64_t base = qzmkLiveObjects();
    for (int cycle = 0; cycle < 20; ++cycle) {
        SF_GCB *g = start(k.get());
        ASSERT_NE(g, nullptr) << "cycle " << cycle;
        EXPECT_EQ(g->qzPtr, k.get());
        EXPECT_EQ(g->flags & SF_GCB_KERNEL_SUPPLIED, SF_GCB_KERNEL_SUPPLIED);
        exercise(g);
        // The grace period is long: an idle shutdown must not wait for it.
        EXPECT_EQ(sfShutdown(g), QZ_OK);
        EXPECT_EQ(Exported_QZHandle, nullptr);
        EXPECT_EQ(qzmkLiveObjects(), base) << "cycle " << cycle;
    }
    k.destroy();
    EXPECT_EQ(qzmkLiveObjects(), 0u);
}

TEST(ServiceStart, CyclesOnABootedKernelLeaveNothingBehind) {
    ensurePath();
    ASSERT_EQ(Exported_QZHandle, nullptr);
    for (int cycle = 0; cycle < 20; ++cycle) {
        SF_GCB *g = sfcxxGetHandle(2, 0, nullptr, 0, 3600, 300, nullptr);
        ASSERT_NE(g, nullptr) << "cycle " << cycle;
        EXPECT_EQ(g->flags & SF_GCB_KERNEL_SUPPLIED, 0u);
        exercise(g);
        EXPECT_EQ(sfShutdown(g), QZ_OK);
        EXPECT_EQ(qzmkLiveObjects(), 0u) << "cycle " << cycle;
    }
}

TEST(ServiceStart, ASecondCallReturnsTheSameHandleInBothModes) {
    {
        HostKernel k;
        SF_GCB *g = start(k.get());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(start(k.get()), g);
        StartArgs other;
        other.workers = 3;
        EXPECT_EQ(start(k.get(), other), g);
        EXPECT_EQ(g->workerCount, 2);
        EXPECT_EQ(sfShutdown(g), QZ_OK);
    }
    SF_GCB *g = sfcxxGetHandle(2, 0, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(sfcxxGetHandle(2, 0, nullptr, 0, 0, 0, nullptr), g);
    EXPECT_EQ(sfcxxShutdown(g), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), 0u);
}

TEST(ServiceStart, ASecondShutdownDoesNothingAndANewStartWorks) {
    HostKernel k;
    uint64_t base = qzmkLiveObjects();
    SF_GCB *g = start(k.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(sfShutdown(g), QZ_OK);
    EXPECT_EQ(sfShutdown(g), SF_E_SHUTTING_DOWN);
    EXPECT_EQ(sfShutdown(nullptr), SF_E_SHUTTING_DOWN);
    SF_GCB *again = start(k.get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(sfShutdown(again), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), base);
}

TEST(ServiceStart, RacingFirstCallsBuildOneService) {
    HostKernel k;
    std::atomic<int> ready{0};
    SF_GCB *got[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 4) std::this_thread::yield();
            got[i] = start(k.get());
        });
    }
    for (auto &t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (SF_GCB *g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(sfShutdown(got[0]), QZ_OK);
}

struct WorkerRow {
    int64_t cpus;  // 0: unreadable
    int32_t requested;
    int32_t expected;  // 0: the start fails
};

TEST(ServiceStart, WorkerCountFollowsTheCpuCount) {
    const WorkerRow rows[] = {
        {8, 0, 8},   // none asked: the CPU count
        {2, 0, 5},   // ... but at least 5
        {2, 3, 3},   // an explicit count
        {2, 8, 8},   // four times the CPUs is allowed
        {2, 9, 0},   // above four times fails
        {0, 0, 5},   // unreadable count: 5
        {0, 13, 13}, // unreadable count: the request unchanged
    };
    HostKernel k;
    uint64_t base = qzmkLiveObjects();
    for (const WorkerRow &r : rows) {
        if (r.cpus)
            setCpuCount(k.get(), r.cpus);
        else
            setCpuCountUnreadable(k.get());
        StartArgs a;
        a.workers = r.requested;
        SF_GCB *g = start(k.get(), a);
        if (r.expected == 0) {
            EXPECT_EQ(g, nullptr) << r.cpus << " cpus, " << r.requested << " asked";
            EXPECT_EQ(qzmkLiveObjects(), base);
            continue;
        }
        ASSERT_NE(g, nullptr) << r.cpus << " cpus, " << r.requested << " asked";
        EXPECT_EQ(g->workerCount, r.expected) << r.cpus << " cpus, " << r.requested << " asked";
        if (r.expected > 12) {
            EXPECT_STREQ(g->workers[12].env->codeStreamName, "KIVCodeStream12");
        }
        EXPECT_STREQ(g->version, "2.2.0");
        EXPECT_EQ(sfShutdown(g), QZ_OK);
        EXPECT_EQ(qzmkLiveObjects(), base);
    }
}

TEST(ServiceStart, TooManyWorkersIsLogged) {
    HostKernel k;
    setCpuCount(k.get(), 2);
    LogCapture log;
    StartArgs a;
    a.workers = 9;
    EXPECT_EQ(start(k.get(), a), nullptr);
    // The service logger of that start is gone; render the text on a new one.
    SF_GCB *g = start(k.get());
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(contains(log.text(), rendered(g, SF_E_TOO_MANY_WORKERS, int64_t{9}, int64_t{4}))) << log.text();
    EXPECT_EQ(sfShutdown(g), QZ_OK);
}

TEST(ServiceStart, CollectorIntervalAndGraceAreClamped) {
    struct Row {
        int32_t given;
        uint32_t interval;  // the value given as the interval gives this
        uint32_t grace;     // the value given as the grace gives this
    };
    const Row rows[] = {
        {0, 60, 10}, {-1, 60, 10}, {4, 60, 10}, {5, 60, 5}, {9, 60, 9}, {10, 10, 10},
        {300, 300, 300}, {301, 301, 10}, {3600, 3600, 10}, {3601, 60, 10},
    };
    HostKernel k;
    for (const Row &r : rows) {
        StartArgs a;
        a.workers = 1;
        a.interval = r.given;
        a.grace = r.given;
        SF_GCB *g = start(k.get(), a);
        ASSERT_NE(g, nullptr) << r.given;
        EXPECT_EQ(g->gcIntervalSeconds, r.interval) << r.given;
        EXPECT_EQ(g->deleteGraceSeconds, r.grace) << r.given;
        EXPECT_EQ(g->dbConnRetryCount, 10);
        EXPECT_EQ(g->dbConnRetryInterval, 5);
        EXPECT_EQ(g->vx4MaxRecompileCount, 1000);
        EXPECT_EQ(sfShutdown(g), QZ_OK);
    }
}

TEST(ServiceStart, NamedOptionsBecomeKernelNamedValues) {
    HostKernel k;
    StartArgs a;
    a.names = {"opt.text", "opt.none"};
    a.values = {"xyz", "\x01"};
    SF_GCB *g = start(k.get(), a);
    ASSERT_NE(g, nullptr);
    QZChar value[8] = {};
    uint64_t length = sizeof value;
    ASSERT_EQ(k.get()->qzNameValueGet(k.get(), U"opt.text", 8, 4, value, &length), QZ_OK);
    EXPECT_EQ(length, 3 * sizeof(QZChar));
    EXPECT_EQ(narrow(value, 3), "xyz");
    length = 0;
    ASSERT_EQ(k.get()->qzNameValueGet(k.get(), U"opt.none", 8, 4, nullptr, &length), QZ_OK);
    EXPECT_EQ(length, 0u);
    // Outside callers find the service through the runtime value while it lives.
    SF_GCB *published = nullptr;
    length = sizeof published;
    ASSERT_EQ(k.get()->qzNameValueGet(k.get(), U"QZKIV.RUNTIME", 13, 5, &published, &length), QZ_OK);
    EXPECT_EQ(published, g);
    EXPECT_EQ(sfShutdown(g), QZ_OK);
    length = sizeof published;
    EXPECT_NE(k.get()->qzNameValueGet(k.get(), U"QZKIV.RUNTIME", 13, 5, &published, &length), QZ_OK);
}

TEST(ServiceStart, TheKernelOptionCountsOnlyWithItsExactLength) {
    HostKernel k;
    const char *names[] = {"QZSFExportedQZHandle"};
    const char *values[] = {reinterpret_cast<const char *>(k.get())};
    int64_t wrongLength[] = {19};
    int64_t valueLengths[] = {8};
    // Latin-1: the pointer's bytes, stored as an ordinary option, are text.
    SF_GCB *g = sfGetHandle(1, QZ_CEI_LATIN1, nullptr, 0, 0, 0, nullptr, 1, names, wrongLength, 1, values, valueLengths);
    ASSERT_NE(g, nullptr);
    // Not taken: the service booted a kernel of its own.
    EXPECT_NE(g->qzPtr, k.get());
    EXPECT_EQ(g->flags & SF_GCB_KERNEL_SUPPLIED, 0u);
    EXPECT_EQ(sfShutdown(g), QZ_OK);
}

TEST(ServiceStart, ANegativeConfigurationLengthIsRefused) {
    HostKernel k;
    uint64_t base = qzmkLiveObjects();
    StartArgs a;
    a.cfgFile = "log.cfg";
    a.cfgLength = -7;
    EXPECT_EQ(start(k.get(), a), nullptr);
    EXPECT_EQ(qzmkLiveObjects(), base);
    EXPECT_EQ(Exported_QZHandle, nullptr);
}

// The start hands a logging configuration file to the kernel, its name read
// in the session encoding; a file that cannot be read fails the start cleanly.
TEST(ServiceStart, ALoggingConfigurationFileIsReadInTheSessionEncoding) {
    // "é" in the file's name: on disk it is UTF-8, as the kernel opens it.
    const std::string dir = ::testing::TempDir();
    const std::string onDisk = dir + "svc_log_\xC3\xA9.properties";
    {
        std::ofstream out(onDisk);
        out << "log4j.logger.Svc.cfg.probe=TRACE\n";
    }
    struct Row {
        int32_t encoding;
        std::string name;  // as the host passes it
        bool starts;
    };
    const Row rows[] = {
        {QZ_CEI_UTF8, onDisk, true},
        {QZ_CEI_LATIN1, dir + "svc_log_\xE9.properties", true},
        {0, onDisk, true},  // the session's encoding: UTF-8 by default
        {QZ_CEI_UTF8, dir + "svc_log_absent.properties", false},
    };
    HostKernel k;
    QZLoggerFactory *f = k.get()->loggerFactory;
    QZLogger *probe = f->getLoggerL(f, U"Svc.cfg.probe", 13);
    ASSERT_NE(probe, nullptr);
    LogCapture log;
    uint64_t base = qzmkLiveObjects();
    for (const Row &r : rows) {
        probe->ops->setLevel(probe, QZ_LOG_ERROR);
        StartArgs a;
        a.encoding = r.encoding;
        a.cfgFile = r.name.c_str();
        a.cfgLength = static_cast<int64_t>(r.name.size());
        SF_GCB *g = start(k.get(), a);
        if (!r.starts) {
            EXPECT_EQ(g, nullptr) << r.name;
            EXPECT_EQ(qzmkLiveObjects(), base);
            EXPECT_EQ(Exported_QZHandle, nullptr);
            continue;
        }
        ASSERT_NE(g, nullptr) << r.encoding << " " << r.name;
        ASSERT_NE(g->cfgFileName, nullptr);
        EXPECT_EQ(std::string(g->cfgFileName), r.name);
        EXPECT_EQ(probe->ownLevel, QZ_LOG_TRACE) << r.encoding;
        EXPECT_EQ(sfShutdown(g), QZ_OK);
        EXPECT_EQ(qzmkLiveObjects(), base);
    }
    // The refusal was reported; render the text on a service that exists.
    SF_GCB *g = start(k.get());
    ASSERT_NE(g, nullptr);
    const std::string absent = dir + "svc_log_absent.properties";
    std::u32string name(absent.begin(), absent.end());
    EXPECT_TRUE(contains(log.text(), rendered(g, SF_E_LOG_CONFIG, reinterpret_cast<const QZChar *>(name.c_str()))))
        << log.text();
    EXPECT_EQ(sfShutdown(g), QZ_OK);
    std::remove(onDisk.c_str());
}

// The Python engine is optional: with it the service takes Python modules;
// without it the service runs all the same and refuses them.
TEST(ServiceStart, ThePythonEngineIsOptional) {
    struct Row {
        const char *refused;  // extensions the kernel will not load
        bool engine;
    };
    const Row rows[] = {{"", true}, {"qzkivpy3:qzkivpy2", false}};
    HostKernel k;
    uint64_t base = qzmkLiveObjects();
    for (const Row &r : rows) {
        qzmkRefuseExtensions(r.refused);
        LogCapture log;
        SF_GCB *g = start(k.get());
        qzmkRefuseExtensions(nullptr);
        ASSERT_NE(g, nullptr) << r.refused;
        EXPECT_EQ(g->pythonExt != nullptr, r.engine) << r.refused;
        EXPECT_EQ(qzmkExtensionLoadCount(k.get(), "qzkivpy3"), r.engine ? 1u : 0u);
        EXPECT_EQ(qzmkExtensionLoadCount(k.get(), "qzeds"), 1u);
        EXPECT_EQ(qzmkExtensionLoadCount(k.get(), "qzedcm"), 1u);
        if (!r.engine) {
            // Both names were tried and reported as warnings.
            EXPECT_TRUE(contains(log.text(), "WARN App.qz.KIV - " + rendered(g, QZ_E_EXT_LOAD, U"qzkivpy3")))
                << log.text();
            EXPECT_TRUE(contains(log.text(), "WARN App.qz.KIV - " + rendered(g, QZ_E_EXT_LOAD, U"qzkivpy2")))
                << log.text();
        }
        SF_USER_CONTEXT *u = sfNewUserContext(g, "u");
        ASSERT_NE(u, nullptr);
        SF_MODULE_CONTEXT *py = sfNewModuleContext(g, u, SF_LANG_PYTHON, "py", 0);
        EXPECT_EQ(py != nullptr, r.engine) << r.refused;
        EXPECT_EQ(u->numModules, r.engine ? 1 : 0);
        // The table-services handles of the start exist; the Python binding's
        // table holds the operations.
        EXPECT_NE(g->tsEnv, nullptr);
        EXPECT_NE(g->tsDbc, nullptr);
        EXPECT_EQ(g->connHandleStatus, 0);
        ASSERT_NE(g->pythonVtbl, nullptr);
        EXPECT_EQ(g->pythonVtbl->sfNewUserContext, reinterpret_cast<void *>(sfNewUserContext));
        EXPECT_EQ(g->pythonVtbl->sfGetSfeByThreadHandle, reinterpret_cast<void *>(sfGetSfeByThreadHandle));
        EXPECT_NE(g->pythonVtbl->sfSymDestroy, nullptr);
        // An outside binding may call any of the 21 operations.
        void *const *slots = reinterpret_cast<void *const *>(g->pythonVtbl);
        for (size_t i = 0; i < sizeof(KIVPythonVtbl) / sizeof(void *); ++i) EXPECT_NE(slots[i], nullptr) << i;
        EXPECT_EQ(sfShutdown(g), QZ_OK);
        EXPECT_EQ(qzmkExtensionLoadCount(k.get(), "qzeds"), 0u);
        EXPECT_EQ(qzmkExtensionLoadCount(k.get(), "qzkivpy3"), 0u);
        EXPECT_EQ(qzmkLiveObjects(), base) << r.refused;
    }
}

// The service library carries one interpreter; an engine built on another
// cannot share the process with it. When this library's own engine fails to
// load, the service runs without Python rather than load the other one.
TEST(ServiceStart, ThePythonEngineOfAnotherInterpreterIsNeverLoaded) {
    HostKernel k;
    uint64_t base = qzmkLiveObjects();
    qzmkRefuseExtensions("qzkivpy3");
    SF_GCB *g = start(k.get());
    qzmkRefuseExtensions(nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->pythonExt, nullptr);
    EXPECT_EQ(qzmkExtensionLoadCount(k.get(), "qzkivpy2"), 0u);
    EXPECT_EQ(sfShutdown(g), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), base);
}

// Every kernel create that a start makes can fail; each failure undoes the
// whole start (a create whose failure is tolerated leaves a working service).
void failEveryCreate(QZHandle *kernel) {
    uint64_t base = qzmkLiveObjects();
    qzmkResetCreateCount();
    SF_GCB *clean = start(kernel);
    uint64_t creates = qzmkCreateCount();
    ASSERT_NE(clean, nullptr);
    ASSERT_EQ(sfShutdown(clean), QZ_OK);
    // Pool, journals, transcoders, extensions, lock, events, threads, pools...
    ASSERT_GT(creates, 30u);
    int failures = 0;
    // A failed engine must not bring in the other interpreter's engine; that
    // is ThePythonEngineOfAnotherInterpreterIsNeverLoaded's matter.
    qzmkRefuseExtensions("qzkivpy2");
    for (uint64_t n = 1; n <= creates; ++n) {
        qzmkFailCreateAt(n);
        SF_GCB *g = start(kernel);
        qzmkFailCreateAt(0);
        if (g) {
            EXPECT_EQ(sfShutdown(g), QZ_OK) << "create " << n << " failed";
        } else {
            ++failures;
        }
        ASSERT_EQ(qzmkLiveObjects(), base) << "create " << n << " failed";
        ASSERT_EQ(Exported_QZHandle, nullptr) << "create " << n << " failed";
    }
    qzmkRefuseExtensions(nullptr);
    EXPECT_GT(failures, 30);
}

TEST(ServiceStart, EveryFailingCreateOfAStartOnAHostKernelUndoesIt) {
    HostKernel k;
    failEveryCreate(k.get());
}

TEST(ServiceStart, EveryFailingCreateOfAStartThatBootsUndoesIt) {
    ensurePath();
    failEveryCreate(nullptr);
    EXPECT_EQ(qzmkLiveObjects(), 0u);
}

// ---- the allocator's thresholds --------------------------------------------

namespace {

// Whether a block between glibc's default mmap threshold and the one the
// service fixes is mapped on its own rather than carved from an arena.
bool aMidSizedBlockIsMapped() {
    constexpr size_t kBlock = sf::kMapAbove - (size_t(2) << 20);
    const size_t before = mallinfo2().hblkhd;
    char *volatile p = static_cast<char *>(std::malloc(kBlock));
    if (!p) return false;
    p[0] = 1;
    const bool mapped = mallinfo2().hblkhd >= before + kBlock;
    std::free(p);
    return mapped;
}

}  // namespace

// Run by AllocatorThresholdsAreFixedOnceUnlessTheHostSetsThem in a process
// of its own, whose environment decides what a start does to the thresholds.
TEST(ServiceStartProbe, DISABLED_AllocatorThresholds) {
    ensurePath();
    const bool hostSets = std::getenv("QZ_PROBE_HOST_SETS") != nullptr;
    SF_GCB *g = sfcxxGetHandle(2, 0, nullptr, 0, 3600, 300, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(aMidSizedBlockIsMapped(), hostSets);
    ASSERT_EQ(sfShutdown(g), QZ_OK);
    if (hostSets) return;
    // A host that sets its own thresholds after the first start keeps them
    // through the next. (The block the last look freed lies at the top of
    // the heap, where the next one would find it: trimmed away first.)
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 128 * 1024), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 128 * 1024), 1);
    malloc_trim(0);
    g = sfcxxGetHandle(2, 0, nullptr, 0, 3600, 300, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(aMidSizedBlockIsMapped());
    EXPECT_EQ(sfShutdown(g), QZ_OK);
}

TEST(ServiceStart, AllocatorThresholdsAreFixedOnceUnlessTheHostSetsThem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator takes no thresholds";
#else
    struct Case {
        const char *setting;  // put into the probe's environment
        bool hostSets;
    };
    const Case cases[] = {
        {nullptr, false},
        {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0", false},
        {"MALLOC_MMAP_THRESHOLD_=131072", true},
        // Either threshold alone fixes both at glibc's defaults.
        {"GLIBC_TUNABLES=glibc.malloc.trim_threshold=131072", true},
        {"GLIBC_TUNABLES=glibc.malloc.arena_max=8:glibc.malloc.mmap_threshold=131072", true},
    };
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (const Case &c : cases) {
        // The probe's environment: this one without any allocator setting or
        // the sharding of this run, plus the case's.
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string item = *e;
            if (item.rfind("GLIBC_TUNABLES=", 0) == 0 || item.rfind("MALLOC_", 0) == 0 || item.rfind("GTEST_", 0) == 0)
                continue;
            env.push_back(item);
        }
        if (c.setting) env.emplace_back(c.setting);
        if (c.hostSets) env.emplace_back("QZ_PROBE_HOST_SETS=1");
        std::vector<char *> envp;
        for (std::string &e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=ServiceStartProbe.DISABLED_AllocatorThresholds";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char *argv[] = {self, &filter[0], &disabled[0], nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the probe with " << (c.setting ? c.setting : "no allocator setting") << " failed (status " << status
            << ")";
    }
#endif
}
