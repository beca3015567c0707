// Generated code finds the run time even when the service library was loaded
// with RTLD_LOCAL: a program without the service linked in loads it privately,
// then compiles and runs a VX4 program through qzeds.
#include <gtest/gtest.h>

#include <qzed_exec.h>
#include <qzext_cg.h>
#include <qzext_eds.h>
#include <qzext_string.h>
#include <qzmk_test.h>

#include <dlfcn.h>

#include <csetjmp>
#include <cstdarg>
#include <string>

namespace {

// The compile's journal lines ("%s" lines as their text), for a failure's message.
struct Lines {
    QZJnl head{};
    std::string text;
    Lines() {
        head.magic = QZ_MAGIC_NEVO;
        head.MessageToJnl = [](QZJnl *j, uint32_t, const QZChar *format, int64_t, va_list args) -> QZStatus {
            std::u32string f(format);
            if (f == U"%s") f = va_arg(args, const QZChar *);
            for (char32_t ch : f) reinterpret_cast<Lines *>(j)->text += ch < 0x80 ? char(ch) : '?';
            reinterpret_cast<Lines *>(j)->text += '\n';
            return QZ_OK;
        };
    }
};

struct RunState {
    QZEdsCompiler *c;
    int64_t r = 0;
    int8_t ind = -1;
    uint32_t status = 0xFFFFu;
};

uint64_t runOnKernel(void *arg) {
    auto *run = static_cast<RunState *>(arg);
    QZEdsCompiler *c = run->c;
    void *x = nullptr;
    if (c->ops->qzedsNewExecContext(c, &x, nullptr, 0) != QZ_OK) return 1;
    auto *root = static_cast<QZEDSC_EXEC *>(x);
    QZHandle *h = c->ext->head.handle;
    static QZEDJumpArea jump;
    root->thread = h->qzThreadSelf(h);
    root->jumpBuffer = &jump;
    auto *set = static_cast<QZEdsMethodSet *>(c->methodSet);
    auto *m = static_cast<QZGModule *>(c->ops->qzedsGetNativeModule(c));
    auto native = [&](int k) {
        std::string n(set->methods[k].nativeName.text, set->methods[k].nativeName.text + set->methods[k].nativeName.length);
        return m->ops->qzgFindSymbol(m, n.c_str());
    };
    auto pro = reinterpret_cast<void (*)(QZEDSC_EXEC *)>(native(set->initIndex));
    auto t = reinterpret_cast<void (*)(QZEDSC_EXEC *, int64_t *, int8_t *)>(native(0));
    if (sigsetjmp(jump.jb, 1) == 0) {
        pro(root);
        t(root, &run->r, &run->ind);
        run->status = 0;
    }
    c->ops->qzedsFreeExecContext(c, &x);
    return 0;
}

TEST(PrivateService, GeneratedCodeFindsTheRunTime) {
    void *service = dlopen(QZ_LIB_DIR "/qzkivpy3.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(service, nullptr) << dlerror();
    // The run time is not in the process's global scope.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "qzed_initgcb"), nullptr);
    QZHandle *h = qzmkTestBoot();
    ASSERT_NE(h, nullptr);
    auto **exported = static_cast<QZHandle **>(dlsym(service, "Exported_QZHandle"));
    ASSERT_NE(exported, nullptr);
    *exported = h;
    auto *eds = reinterpret_cast<QZExtEds *>(h->qzExtensionLoad(h, U"qzeds", 5, nullptr));
    ASSERT_NE(eds, nullptr);
    Lines lines;
    QZEdsCompiler *c = eds->qzedsCreate(eds, nullptr, &lines.head, 0);
    ASSERT_NE(c, nullptr);
    // The service hands its own callbacks: any of its functions tells the
    // compiler which object holds the run time (a clean compile calls none).
    c->parms.connCallback = reinterpret_cast<QZEdsConnCallback>(dlsym(service, "sfProgramCacheSet"));
    ASSERT_NE(c->parms.connCallback, nullptr);
    auto *strings = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, nullptr));
    const QZChar text[] = U"data _null_; method t(in_out bigint r); declare int i; declare varchar(20) s; r = 0; "
                          U"do i = 1 to 10; r += i; end; s = 'n' || r; if s = 'n55' then r = r * 2; end; enddata;";
    QZString *source = strings->qzstringCreate(strings, nullptr, text, -1, 0);
    ASSERT_EQ(c->ops->qzedsCompile(c, source, nullptr), QZ_OK) << lines.text;
    source->ops->qzstringDestroy(source);
    strings->head.Release(&strings->head);
    RunState run{c};
    ASSERT_EQ(h->qzRunOnQZThread(h, &runOnKernel, &run, nullptr), QZ_OK);
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.ind, 0);
    EXPECT_EQ(run.r, 110);
    c->ops->qzedsDestroy(c);
    eds->head.Release(&eds->head);
    *exported = nullptr;
    qzmkTestDestroy(h);
}

} // namespace
