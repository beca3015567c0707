// Helpers of the argument-table and buffer tests: a pool that checks every
// release and can refuse allocations, a logger and a journal that keep what
// they are given, and tables built without a service behind them.
#pragma once

#include <gtest/gtest.h>

#include <sf_buf.h>
#include <sf_sym.h>

#include "args/sfsym_internal.h"
#include "core/sf_symservice.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace symt {

// A pool over malloc that knows its blocks: a release or reallocation of a
// block it never handed out is counted, never performed.
struct TestPool {
    QZPool ops;
    std::unordered_map<void *, uint64_t> live;
    uint64_t allocs = 0;
    uint64_t foreignReleases = 0;
    int64_t failIn = 0;  // the Nth allocation from now fails (1 = the next)

    TestPool() {
        std::memset(&ops, 0, sizeof ops);
        ops.qzmAlloc = &TestPool::alloc;
        ops.qzmRelease = &TestPool::release;
        ops.qzmRealloc = &TestPool::realloc;
    }
    ~TestPool() {
        for (auto &kv : live) std::free(kv.first);
    }
    TestPool(const TestPool &) = delete;
    TestPool &operator=(const TestPool &) = delete;

    QZPoolh pool() { return &ops; }
    size_t liveBlocks() const { return live.size(); }
    void failNext(int64_t n = 1) { failIn = n; }
    bool owns(const void *p) const { return live.count(const_cast<void *>(p)) != 0; }

    static TestPool *self(QZPool *p) { return reinterpret_cast<TestPool *>(p); }
    bool refuse() {
        if (failIn > 0 && --failIn == 0) return true;
        return false;
    }
    static void *alloc(QZPool *p, uint64_t size, uint32_t flags) {
        TestPool *t = self(p);
        if (t->refuse()) return nullptr;
        void *b = std::malloc(size ? size : 1);
        if (!b) return nullptr;
        if (flags & QZ_ALLOC_ZERO) std::memset(b, 0, size);
        t->live[b] = size;
        ++t->allocs;
        return b;
    }
    static uint32_t release(QZPool *p, void *b) {
        TestPool *t = self(p);
        auto it = t->live.find(b);
        if (it == t->live.end()) {
            ++t->foreignReleases;
            return 1;
        }
        t->live.erase(it);
        std::free(b);
        return 0;
    }
    static void *realloc(QZPool *p, void *b, uint64_t size, uint32_t flags) {
        TestPool *t = self(p);
        if (!b) return alloc(p, size, flags);
        auto it = t->live.find(b);
        if (it == t->live.end()) {
            ++t->foreignReleases;
            return nullptr;
        }
        if (t->refuse()) return nullptr;
        uint64_t old = it->second;
        void *n = std::malloc(size ? size : 1);
        if (!n) return nullptr;
        std::memcpy(n, b, old < size ? old : size);
        if ((flags & QZ_ALLOC_ZERO) && size > old) std::memset(static_cast<char *>(n) + old, 0, size - old);
        t->live.erase(it);
        std::free(b);
        t->live[n] = size;
        ++t->allocs;
        return n;
    }
};

// One captured log record: level, message code and its arguments.
struct LogRecord {
    uint32_t level;
    int64_t code;
    std::vector<int64_t> args;
};

// Arguments of the messages the table writes.
inline int argCount(int64_t code) {
    switch (static_cast<uint32_t>(code)) {
    case SF_SYM_W_SET_INDEX:
    case SF_SYM_W_GET_INDEX:
    case SF_SYM_T_ARRAY_GROWN: return 2;
    case SF_SYM_E_RANGE:
    case SF_E_REVISION_UNKNOWN: return 1;
    default: return 0;
    }
}

// A logger whose capture keeps the code and arguments; ownLevel decides.
struct TestLogger {
    QZLogger logger;
    QZLoggerOps ops;
    QZText text;
    QZChar none[1] = {0};
    std::vector<LogRecord> records;
    LogRecord pending;

    TestLogger() {
        std::memset(&ops, 0, sizeof ops);
        ops.capture = &TestLogger::capture;
        ops.isEnabled = [](QZLogger *, uint32_t) -> QZBoolean { return 1; };
        ops.log = &TestLogger::log;
        logger.ops = &ops;
        logger.ownLevel = QZ_LOG_TRACE;
        logger.inheritedLevel = 0;
        text.text = none;
        text.length = 0;
    }
    static TestLogger *self(QZLogger *l) { return reinterpret_cast<TestLogger *>(l); }
    static QZText *capture(QZLogger *l, int64_t code, va_list ap) {
        TestLogger *t = self(l);
        t->pending = LogRecord{0, code, {}};
        for (int i = 0; i < argCount(code); ++i) t->pending.args.push_back(va_arg(ap, int64_t));
        return &t->text;
    }
    static QZStatus log(QZLogger *l, uint32_t level, uint64_t, uint64_t, uint64_t, const char *, const char *,
                        uint32_t, QZText *, QZText *) {
        TestLogger *t = self(l);
        t->pending.level = level;
        t->records.push_back(t->pending);
        return QZ_OK;
    }
    bool has(uint32_t level, uint32_t code, std::vector<int64_t> args) const {
        for (const LogRecord &r : records)
            if (r.level == level && static_cast<uint32_t>(r.code) == code && r.args == args) return true;
        return false;
    }
};

// A journal that keeps each message's format text (and a first integer).
struct TestJournal {
    QZJnl jnl;
    std::vector<std::string> lines;
    std::vector<int64_t> firstArgs;

    TestJournal() {
        std::memset(&jnl, 0, sizeof jnl);
        jnl.MessageToJnl = &TestJournal::message;
    }
    static QZStatus message(QZJnl *j, uint32_t, const QZChar *format, int64_t length, va_list ap) {
        TestJournal *t = reinterpret_cast<TestJournal *>(j);
        std::string s;
        for (int64_t i = 0; i < length; ++i) s.push_back(static_cast<char>(format[i]));
        t->lines.push_back(s);
        t->firstArgs.push_back(s.find('%') != std::string::npos ? va_arg(ap, int64_t) : 0);
        return QZ_OK;
    }
};

// A service handle with only what the table reads: the logger and journal.
struct TestService {
    TestLogger log;
    TestJournal journal;
    SF_GCB gcb;
    TestService() {
        std::memset(&gcb, 0, sizeof gcb);
        gcb.logger = &log.logger;
        gcb.jnlh = &journal.jnl;
    }
};

// A declared slot of a signature.
struct Decl {
    uint64_t type;
    uint32_t form;
    uint32_t arraySize;
};

inline SFSymTable *makeTable(TestPool &pool, TestService *svc, int32_t language, int32_t inputs, int32_t outputs,
                             const std::vector<Decl> &decls = {}, const char *entry = "entry") {
    SFSymTableParams p{};
    p.gcb = svc ? &svc->gcb : nullptr;
    p.pool = pool.pool();
    p.language = language;
    p.entryPoint = entry;
    p.threadNdx = -1;
    p.numInputs = inputs;
    p.numOutputs = outputs;
    SFSymTable *t = sfsymNewTable(&p);
    for (size_t i = 0; t && i < decls.size(); ++i)
        sfsymDeclareSlot(t, static_cast<int32_t>(i), decls[i].type, decls[i].form, decls[i].arraySize);
    return t;
}

inline uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

inline double nanWithBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace symt
