// Shared helpers of the service-core tests: kernels, starting the service on
// a host kernel or a booted one, named values and captured log lines.
#pragma once

#include <gtest/gtest.h>

#include <qzks_kernel.h>
#include <qzks_log.h>
#include <qzmk_test.h>
#include "core/sf_hooks.h"
#include <sf_service_int.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace svct {

// The boot kit finds the kernel and the extensions through QZPATH.
inline void ensurePath() { setenv("QZPATH", QZ_LIB_DIR, 0); }

inline std::string narrow(const QZChar *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
    return out;
}

struct StartArgs {
    int32_t workers = 2;
    int32_t encoding = 0;
    int32_t interval = 3600;
    int32_t grace = 300;
    QZJnl *journal = nullptr;
    std::vector<std::string> names;
    std::vector<std::string> values;  // "\x01" marks a NULL value
    const char *cfgFile = nullptr;
    int64_t cfgLength = 0;
};

// Starts the service; with a kernel, hands it over as the named option.
inline SF_GCB *start(QZHandle *kernel, const StartArgs &a = StartArgs()) {
    std::vector<const char *> names, values;
    std::vector<int64_t> nameLengths, valueLengths;
    for (size_t i = 0; i < a.names.size(); ++i) {
        names.push_back(a.names[i].c_str());
        nameLengths.push_back(static_cast<int64_t>(a.names[i].size()));
        bool isNull = a.values[i] == "\x01";
        values.push_back(isNull ? nullptr : a.values[i].c_str());
        valueLengths.push_back(isNull ? 0 : static_cast<int64_t>(a.values[i].size()));
    }
    if (kernel) {
        names.push_back("QZSFExportedQZHandle");
        nameLengths.push_back(20);
        values.push_back(reinterpret_cast<const char *>(kernel));
        valueLengths.push_back(8);
    }
    return sfGetHandle(a.workers, a.encoding, a.cfgFile, a.cfgLength, a.interval, a.grace, a.journal,
                       static_cast<int32_t>(names.size()), names.empty() ? nullptr : names.data(),
                       nameLengths.empty() ? nullptr : nameLengths.data(), static_cast<int32_t>(values.size()),
                       values.empty() ? nullptr : values.data(), valueLengths.empty() ? nullptr : valueLengths.data());
}

inline void setCpuCount(QZHandle *k, int64_t n) { k->qzNameValueSet(k, U"host.cpucount", 13, 0, 3, &n, sizeof n); }

inline void setCpuCountUnreadable(QZHandle *k) {
    static const QZChar text[] = U"unknown";
    k->qzNameValueSet(k, U"host.cpucount", 13, 1, 4, text, sizeof text - sizeof(QZChar));
}

// A kernel of the test's own, destroyed at the end.
class HostKernel {
public:
    HostKernel() {
        ensurePath();
        k_ = qzmkTestBoot();
        // The service's loggers are the kernel's, made on first use and kept
        // until the kernel goes: make them now so counts of live objects
        // show only what a service leaves behind.
        QZLoggerFactory *f = k_->loggerFactory;
        f->getLoggerL(f, U"App.qz.KIV", 10);
        f->getLoggerL(f, U"App.qz.KIV.CodeGen", 18);
        f->getLoggerL(f, U"App.qz.KIV.Python", 17);  // the Python engine's
    }
    ~HostKernel() {
        if (k_) qzmkTestDestroy(k_);
    }
    QZHandle *get() const { return k_; }
    void destroy() {
        qzmkTestDestroy(k_);
        k_ = nullptr;
    }

private:
    QZHandle *k_ = nullptr;
};

// Captured lines of the service loggers (or of the named logger and those
// below it: "" for every logger).
class LogCapture {
public:
    explicit LogCapture(const char *logger = "App.qz.KIV") {
        qzmkMemoryAppenderAttach(logger);
        qzmkMemoryAppenderClear();
    }
    ~LogCapture() { qzmkMemoryAppenderDetach(); }
    std::string text() const {
        size_t n = qzmkMemoryAppenderText(nullptr, 0);
        std::string s(n + 1, '\0');
        qzmkMemoryAppenderText(&s[0], s.size());
        s.resize(n);
        return s;
    }
    void clear() { qzmkMemoryAppenderClear(); }
};

// The text a message code renders to with these arguments on the service
// logger, as the captured lines show it.
template <typename... Args>
std::string rendered(SF_GCB *g, uint32_t code, Args... args) {
    QZText *t = LoggerCapture(g->logger, static_cast<int32_t>(code), args...);
    return t ? narrow(t->text, t->length) : std::string();
}

// The service's level test: own level, inherited level, else isEnabled.
inline bool levelOn(QZLogger *l, uint32_t level) {
    if (l->ownLevel) return level >= l->ownLevel;
    if (l->inheritedLevel) return level >= l->inheritedLevel;
    return l->ops->isEnabled(l, level) != 0;
}

inline bool contains(const std::string &haystack, const std::string &needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

}  // namespace svct
