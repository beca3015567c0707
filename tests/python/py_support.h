// Helpers of the Python engine tests: one kernel per process, a service
// started per suite with a chosen session encoding, publishing a module and
// executing an argument table on the service's workers.
#pragma once

#include <gtest/gtest.h>

#include "core/sf_hooks.h"
#include <sf_service_int.h>
#include <sf_sym.h>

#include "core/sf_pyengine.h"
#include "svc_test.h"

#include <cstdlib>
#include <string>

extern "C" void qzvercn1(void *buffer);

namespace pyt {

#ifndef KIVPY_TEST_PY
#error "KIVPY_TEST_PY is the major version of the Python under test"
#endif
constexpr int kPy = KIVPY_TEST_PY;
constexpr const char *kEngine = KIVPY_TEST_PY == 3 ? "qzkivpy3" : "qzkivpy2";

constexpr int32_t kUtf8 = 20;
constexpr int32_t kLatin1 = 62;

inline QZHandle *kernel() {
    static svct::HostKernel *k = new svct::HostKernel();
    return k->get();
}

// A worker routine that runs the engine under another entry name than the
// table's, for the lookups the service itself never gets wrong.
inline const char *&otherEntry() {
    static const char *name = nullptr;
    return name;
}
inline QZStatus executeAsOther(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *, void *table) {
    KIVPY_EXTENSION *e = env->gcb->pythonExt;
    return e->ExecPython(e, env, otherEntry(), m, static_cast<uint32_t>(revision), table);
}

class Service {
public:
    explicit Service(int32_t encoding, int32_t workers = 4) {
        svct::StartArgs a;
        a.workers = workers;
        a.encoding = encoding;
        g_ = svct::start(kernel(), a);
        if (!g_) return;
        user_ = sfNewUserContext(g_, "pyuser");
    }
    ~Service() {
        if (g_) sfShutdown(g_);
    }
    SF_GCB *gcb() const { return g_; }
    KIVPY_EXTENSION *engine() const { return g_ ? g_->pythonExt : nullptr; }
    SF_USER_CONTEXT *user() const { return user_; }

    SF_MODULE_CONTEXT *module(const char *name) {
        return sfNewModuleContext(g_, user_, SF_LANG_PYTHON, name, 0);
    }

    // The revision number, 0 on failure.
    int32_t publish(SF_MODULE_CONTEXT *m, const char *source) { return sfPublish(g_, m, source, "test"); }

    QZStatus execute(SFSym_h t) { return sfExecute(t); }

    // Runs the engine on the table's worker under another function name.
    QZStatus executeAs(SFSym_h t, const char *entry) {
        otherEntry() = entry;
        qzsfSetWorkerRoutines(nullptr, executeAsOther);
        QZStatus st = sfExecute(t);
        qzsfSetWorkerRoutines(nullptr, nullptr);
        return st;
    }

private:
    SF_GCB *g_ = nullptr;
    SF_USER_CONTEXT *user_ = nullptr;
};

// A table that destroys itself.
class Table {
public:
    Table(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision, const char *entry)
        : t_(sfSymCreate(g, m, revision, const_cast<char *>(entry))) {}
    ~Table() {
        if (t_) sfSymDestroy(t_);
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    SFSym_h get() const { return t_; }
    operator SFSym_h() const { return t_; }

private:
    SFSym_h t_;
};

inline std::string str(SFSym_h t, int32_t ndx) {
    char *s = nullptr;
    return sfSymGetString(t, ndx, &s) == 0 && s ? std::string(s) : std::string("<none>");
}

// Service log lines (the engine's logger is a child of the service's).
using svct::LogCapture;
using svct::contains;

}  // namespace pyt
