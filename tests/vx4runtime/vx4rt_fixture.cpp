// The kernel, environment and root block of the run-time tests.
#include "vx4rt_fixture.h"

#include <qzks_dates.h>
#include <qzks_kernel.h>
#include <qzmk_test.h>

namespace {

// Boots one kernel before the first test of the program and takes it down after the last, as a
// global googletest environment. Programs and root blocks borrow that kernel, so they can be built
// only while a test runs, not as static objects. A root block keeps pointers into its program and
// must not outlive it. Test bodies then run under the root's jump buffer, which turns an error
// exit into a return value.
QZHandle *g_kernel = nullptr;

class KernelEnv : public ::testing::Environment {
public:
    void SetUp() override {
        g_kernel = qzmkTestBoot();
        Exported_QZHandle = g_kernel;
    }
    void TearDown() override {
        Exported_QZHandle = nullptr;
        qzmkTestDestroy(g_kernel);
        g_kernel = nullptr;
    }
};

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new KernelEnv);

}  // namespace

QZHandle *vx4Kernel() { return g_kernel; }

std::string vx4Captured() {
    // The call without a buffer only yields the length. The string gets one character more for the
    // second call, and the resize drops it again.
    size_t n = qzmkMemoryAppenderText(nullptr, 0);
    std::string s(n + 1, '\0');
    qzmkMemoryAppenderText(&s[0], s.size());
    s.resize(n);
    return s;
}

Vx4Program::Vx4Program() {
    QZHandle *h = vx4Kernel();
    env.pool = h->qzPoolCreate(h, nullptr, nullptr, U"vx4 test program");
    env.messageService = h->defaultJournal;
    env.nls = h->nls;
    env.cei = QZ_CEI_UTF8;
    env.startTime = qzzdttme();
    env.classInfo = &classInfo;
    env.loggers = loggers;
    qzed_InitLoggers(loggers);
    if (h->nls != nullptr) env.sessionToQZChar = h->nls->qznlsTPCreateToQZChar(h->nls, QZ_CEI_UTF8, 0, nullptr);
    shared.lock = h->qzLockCreate(h, nullptr, nullptr, U"vx4 test generation");
    instance.shared = &shared;
    methods.env = &env;
    env.stringFactory = h->qzExtensionLoad(h, U"qzstring", 8, nullptr);
}

Vx4Program::~Vx4Program() {
    if (auto *f = static_cast<QZExtension *>(env.stringFactory)) f->Release(f);
    if (env.sessionToQZChar != nullptr) env.sessionToQZChar->qznlsTPDestroy(env.sessionToQZChar);
    if (shared.lock != nullptr) shared.lock->qzLockDestroy(shared.lock);
    if (env.pool != nullptr) env.pool->qzmPoolDestroy(env.pool);
}

Vx4Root::Vx4Root(Vx4Program &program) {
    block.env = &program.env;
    block.instance = &program.instance;
    block.pool = program.env.pool;
    block.methodTable = &program.methods;
    block.jumpBuffer = &jump;
    qzed_initgcb(&program.env, &block);
}

void Vx4Root::own() {
    QZHandle *h = vx4Kernel();
    block.thread = h->qzThreadSelf(h);
}

uint32_t vx4Run(QZEDSC_EXEC *root, void (*body)(void *), void *arg) {
    auto *area = static_cast<QZEDJumpArea *>(root->jumpBuffer);
    // A direct return gives 0 and runs the body. A jump back arrives here with the status as a
    // nonzero value, and the rest of the body is skipped.
    int value = sigsetjmp(area->jb, 1);
    if (value != 0) return static_cast<uint32_t>(value);
    body(arg);
    return 0;
}
