// Shared pieces of the fuzz targets: checks that stop the run, a pool that
// checks every release and counts what is left, and the service started
// once per process for the publishing targets.
#pragma once

#include "fuzz_check.h"

#include <qzkernel.h>
#include <sf_service_int.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace fuzz {

// A pool over malloc, so the address sanitizer sees every block: a release
// of a block it never gave out, or given back twice, ends the run.
struct CheckedPool {
    QZPool ops;
    std::unordered_map<void *, uint64_t> live;

    CheckedPool() {
        std::memset(&ops, 0, sizeof ops);
        ops.qzmAlloc = &CheckedPool::alloc;
        ops.qzmRelease = &CheckedPool::release;
        ops.qzmRealloc = &CheckedPool::realloc;
        ops.qzmPoolStats = &CheckedPool::stats;
    }
    ~CheckedPool() { releaseAll(); }
    CheckedPool(const CheckedPool &) = delete;
    CheckedPool &operator=(const CheckedPool &) = delete;

    QZPool *pool() { return &ops; }
    size_t liveBlocks() const { return live.size(); }
    void releaseAll() {
        for (auto &kv : live) std::free(kv.first);
        live.clear();
    }

    static CheckedPool *self(QZPool *p) { return reinterpret_cast<CheckedPool *>(p); }
    static void *alloc(QZPool *p, uint64_t size, uint32_t flags) {
        // Larger than any block the inputs here can ask for honestly.
        if (size > (uint64_t{1} << 30)) return nullptr;
        void *b = std::malloc(size ? size : 1);
        if (!b) return nullptr;
        if (flags & QZ_ALLOC_ZERO) std::memset(b, 0, size);
        self(p)->live[b] = size;
        return b;
    }
    static uint32_t release(QZPool *p, void *b) {
        CheckedPool *t = self(p);
        auto it = t->live.find(b);
        if (it == t->live.end()) fail("release of a block the pool does not hold", __FILE__, __LINE__);
        t->live.erase(it);
        std::free(b);
        return 0;
    }
    static void *realloc(QZPool *p, void *b, uint64_t size, uint32_t flags) {
        if (!b) return alloc(p, size, flags);
        CheckedPool *t = self(p);
        auto it = t->live.find(b);
        if (it == t->live.end()) fail("reallocation of a block the pool does not hold", __FILE__, __LINE__);
        uint64_t old = it->second;
        void *n = alloc(p, size, 0);
        if (!n) return nullptr;
        std::memcpy(n, b, old < size ? old : size);
        if ((flags & QZ_ALLOC_ZERO) && size > old) std::memset(static_cast<char *>(n) + old, 0, size - old);
        t->live.erase(b);
        std::free(b);
        return n;
    }
    static QZStatus stats(QZPool *p, uint64_t *blocks, uint64_t *bytes) {
        CheckedPool *t = self(p);
        uint64_t sum = 0;
        for (auto &kv : t->live) sum += kv.second;
        if (blocks) *blocks = t->live.size();
        if (bytes) *bytes = sum;
        return QZ_OK;
    }
};

// The input as a NUL-terminated text (a NUL inside it ends the text there).
inline std::string text(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

// The running service of a publishing target, started on the first call:
// one worker, UTF-8 sessions, every log line formatted and thrown away, a
// collector that never wakes by itself (the target collects after every
// input), and one user context.
struct Service {
    SF_GCB *g = nullptr;
    SF_USER_CONTEXT *user = nullptr;
};

inline Service &service() {
    static Service s = [] {
        Service made;
        // The kernel and its extensions are found through QZPATH.
        setenv("QZPATH", QZ_LIB_DIR, 0);
        // Python objects from malloc: the sanitizer then sees each of them.
        setenv("PYTHONMALLOC", "malloc", 0);
        static const char kLogConfig[] = QZ_FUZZ_LOG_CONFIG;
        made.g = sfGetHandle(1, 20, kLogConfig, sizeof kLogConfig - 1, 3600, 300, nullptr, 0, nullptr, nullptr, 0,
                             nullptr, nullptr);
        if (!made.g) fail("the service does not start", __FILE__, __LINE__);
        made.user = sfNewUserContext(made.g, "fuzz");
        if (!made.user) fail("no user context", __FILE__, __LINE__);
        return made;
    }();
    return s;
}

inline uint64_t globalBlocks(SF_GCB *g) {
    uint64_t blocks = 0, bytes = 0;
    g->Pool->qzmPoolStats(g->Pool, &blocks, &bytes);
    return blocks;
}

// One publish of source as a new module of the given language, then the
// module deleted and collected at once: the collector is handed a time past
// every grace period. Checks that the revision is whole and that nothing of
// the module stays behind.
inline void publishAndCollect(int32_t language, const std::string &source) {
    Service &s = service();
    static uint64_t serial = 0;
    char name[32];
    std::snprintf(name, sizeof name, "fuzz%llu", static_cast<unsigned long long>(serial++));
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.user, language, name, 0);
    FUZZ_CHECK(m != nullptr);
    int32_t revision = sfPublish(s.g, m, source.c_str(), "fuzz");
    FUZZ_CHECK(revision >= 0);
    if (revision > 0) {
        FUZZ_CHECK(sfRevisionExists(s.g, m, static_cast<uint32_t>(revision)) != 0);
        SF_DICTIONARY *copy = sfCopyRevisionDictionary(s.g, m, static_cast<uint32_t>(revision));
        FUZZ_CHECK(copy != nullptr);
        for (int32_t i = 0; i < copy->numMethods; ++i) FUZZ_CHECK(copy->methods[i].name != nullptr);
        sfFreeRevisionDictionaryCopy(s.g, copy);
    }
    char **messages = nullptr;
    int32_t count = -1;
    FUZZ_CHECK(sfGetCompilationMessages(s.g, m, &messages, &count) == QZ_OK);
    FUZZ_CHECK(count >= 0 && count <= SF_MAX_COMPILE_MESSAGES);
    for (int32_t i = 0; i < count; ++i)
        if (messages[i]) FUZZ_CHECK(std::strlen(messages[i]) < (size_t{1} << 20));
    sfDeleteCompilationMessages(m, messages, count);
    FUZZ_CHECK(sfDeleteModuleContext(s.g, m) == QZ_OK);
    sfGarbageCollection(s.g, 1e15);
    FUZZ_CHECK(s.user->numModules == 0);
    // Every block the publish took from the service's pool is back, once
    // the first input has made what lives on for the whole run.
    static uint64_t settled = 0;
    uint64_t blocks = globalBlocks(s.g);
    if (settled == 0) settled = blocks;
    FUZZ_CHECK(blocks == settled);
}

}  // namespace fuzz
