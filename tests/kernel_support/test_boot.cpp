// Boot kit: the library search, the environment it leaves, the messages it
// returns and the handle manager, against fake kernel libraries on disk.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_kernel.h"
#include <qzks_boot.h>
#include <qzks_kernel.h>

namespace {

const std::string kFakes = KS_FAKES_DIR;
const std::string kKernelDir = kFakes + "/kernel";

// Every variable a boot reads or writes; each test starts with all unset and
// leaves the process environment as it found it.
const char *const kBootVars[] = {
    "QZPATH", "CMDLINE_QZPATH", "PRE_QZPATH", "POST_QZPATH", "QZMK", "QZMKNAME", "QZDEBUG", "WHICHQZ",
    "QZDEFV", "ZORV9_OPTIONS", "WUSEIS", "QZ_PATHLIST", "QZ_Default_Options", "QZ_CMDLINE_OPTIONS", "ZORROOT",
    "QZ_RTRACE_ON", "QZCONFIG", "QZ_OPTIONS", "QZPHAT", "ELSLOG", "ELSOPT", "ELSDEBUG", "FAKE_QZBOOT_FAIL",
    "QZMOUNT", "QZROOT", "QZPP", "QZREPL", "SDSBOX",
};

class BootKit : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *v : kBootVars) {
            if (const char *s = getenv(v)) saved_[v] = s;
            unsetenv(v);
        }
        savedHandle_ = Exported_QZHandle;
        savedOld_ = oldQzHandle;
        savedCount_ = qz_handle_use_count;
    }
    void TearDown() override {
        for (const char *v : kBootVars) unsetenv(v);
        for (auto &kv : saved_) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        Exported_QZHandle = savedHandle_;
        oldQzHandle = savedOld_;
        qz_handle_use_count = savedCount_;
    }

    static std::string env(const char *name) {
        const char *s = getenv(name);
        return s ? s : "(unset)";
    }

    // Boots with a 1024-byte error buffer; on failure message_ holds the text.
    QZHandle *boot(std::vector<std::string> args, std::vector<std::string> options = {"delaylaunch"},
                   uint64_t capacity = 1024) {
        argStore_ = args;
        argv_.clear();
        for (auto &a : argStore_) argv_.push_back(&a[0]);
        optStore_ = options;
        optv_.clear();
        for (auto &o : optStore_) optv_.push_back(&o[0]);
        buffer_.assign(capacity + 8, '#');
        length_ = capacity;
        QZHandle *h = qzBootOpt(argv_.size(), argv_.empty() ? nullptr : argv_.data(),
                                static_cast<int32_t>(optv_.size()), optv_.empty() ? nullptr : optv_.data(),
                                buffer_.data(), &length_);
        message_ = h ? "" : std::string(buffer_.data(), length_);
        return h;
    }

    static bool loaded(const std::string &path) {
        void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    }

    static std::string tempDir() {
        std::string t = ::testing::TempDir() + "ksbootXXXXXX";
        char *d = mkdtemp(&t[0]);
        return d ? std::string(d) : std::string();
    }

    std::map<std::string, std::string> saved_;
    QZHandle *savedHandle_ = nullptr, *savedOld_ = nullptr;
    uint32_t savedCount_ = 0;
    std::vector<std::string> argStore_, optStore_;
    std::vector<char *> argv_, optv_;
    std::vector<char> buffer_;
    uint64_t length_ = 0;
    std::string message_;
};

TEST_F(BootKit, BootsTheKernelFoundThroughQzmkAndDestroysIt) {
    QZHandle *before = reinterpret_cast<QZHandle *>(0x1000);
    Exported_QZHandle = before;
    setenv("QZMK", kKernelDir.c_str(), 1);
    setenv("PRE_QZPATH", "/pre", 1);
    QZHandle *h = boot({"prog", "-set", "qzpath", "/cmd/path", "-set", "QZPATH", "/qz/path", "-rtrace", "on"});
    ASSERT_NE(h, nullptr) << message_;
    const FakeKernel *k = reinterpret_cast<const FakeKernel *>(h);
    EXPECT_TRUE(k->entryMatches);
    EXPECT_NE(k->library, nullptr);
    EXPECT_EQ(k->argc, 9u);
    EXPECT_EQ(k->optionCount, 1);
    EXPECT_STREQ(k->option0, "delaylaunch");
    EXPECT_EQ(k->errorCapacity, 1024u);
    EXPECT_EQ(k->nameKind, BK_NAME_KIND_DEFAULT);
    EXPECT_STREQ(k->name, "qzmk.so");
    EXPECT_STREQ(k->programName, "prog");
    EXPECT_STREQ(k->cmdlineQzPath, "/cmd/path");
    EXPECT_STREQ(k->qzPath, "/qz/path");
    EXPECT_STREQ(k->preQzPath, "/pre");
    EXPECT_STREQ(k->postQzPath, "");
    EXPECT_STREQ(k->installPath, "");  // no definition library, patch area unset
    EXPECT_STREQ(k->alternateRoot, "");

    // The command line reached the environment; the path list joins what is set.
    EXPECT_EQ(env("CMDLINE_QZPATH"), "/cmd/path");
    EXPECT_EQ(env("QZPATH"), "/qz/path");
    EXPECT_EQ(env("QZ_RTRACE_ON"), "on");
    EXPECT_EQ(env("QZ_PATHLIST"), "/pre:/cmd/path:/qz/path");
    EXPECT_EQ(env("QZ_Default_Options"), "");

    // The kernel pushed its handle while booting.
    EXPECT_EQ(Exported_QZHandle, h);
    EXPECT_EQ(qz_handle_use_count, 1u);
    EXPECT_EQ(oldQzHandle, before);
    ASSERT_TRUE(loaded(kKernelDir + "/qzmk.so"));

    EXPECT_EQ(qzDestroy(h), QZ_OK);
    EXPECT_EQ(Exported_QZHandle, before);
    EXPECT_EQ(qz_handle_use_count, 0u);
    EXPECT_FALSE(loaded(kKernelDir + "/qzmk.so"));
}

// A host boots our own kernel exactly as the service does, loads an extension
// by name through it, and shuts it down; nothing of the kernel stays alive.
TEST_F(BootKit, AHostBootsTheKernelLoadsAnExtensionAndDestroysIt) {
    const std::string libDir = QZ_LIB_DIR;
    setenv("QZPATH", libDir.c_str(), 1);
    QZHandle *h = boot({}, {"delaylaunch"}, 256);
    ASSERT_NE(h, nullptr) << message_;
    EXPECT_EQ(Exported_QZHandle, h);

    // Our own reference keeps the library's counters readable after destroy.
    void *lib = dlopen((libDir + "/qzmk.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << "the kernel was not loaded from " << libDir;
    auto liveObjects = reinterpret_cast<uint64_t (*)()>(dlsym(lib, "qzmkLiveObjects"));
    auto loadCount = reinterpret_cast<uint64_t (*)(QZHandle *, const char *)>(dlsym(lib, "qzmkExtensionLoadCount"));
    ASSERT_TRUE(liveObjects && loadCount);
    EXPECT_GT(liveObjects(), 0u);

    QZExtension *ext = h->qzExtensionLoad(h, U"qzeaa", 5, nullptr);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(std::memcmp(&ext->magic, "nevo", 4), 0);
    EXPECT_EQ(loadCount(h, "qzeaa"), 1u);
    ASSERT_NE(ext->Release, nullptr);
    ASSERT_NE(ext->qzExtGetEntry, nullptr);
    EXPECT_EQ(ext->qzExtGetEntry(ext, "no such entry"), nullptr);
    EXPECT_EQ(ext->Release(ext), QZ_OK);
    EXPECT_EQ(loadCount(h, "qzeaa"), 0u);
    // A name that no file carries answers NULL.
    EXPECT_EQ(h->qzExtensionLoad(h, U"qznosuchext", 11, nullptr), nullptr);

    EXPECT_EQ(qzDestroy(h), QZ_OK);
    EXPECT_EQ(liveObjects(), 0u);
    EXPECT_EQ(qz_handle_use_count, 0u);
    dlclose(lib);
}

TEST_F(BootKit, LibraryNameFollowsQzmknameAndQzdebug) {
    struct Case {
        const char *qzmkname;  // nullptr: unset
        size_t repeat;         // > 0: QZMKNAME is that many 'x'
        const char *qzdebug;
        bool boots;
        uint8_t kind;
        std::string name;
    } cases[] = {
        {nullptr, 0, nullptr, true, BK_NAME_KIND_DEFAULT, "qzmk.so"},
        {nullptr, 0, "1", true, BK_NAME_KIND_DEBUG, "qzmkd.so"},
        {"qzmk_named.so", 0, "1", true, BK_NAME_KIND_NAMED, "qzmk_named.so"},
        // 255 characters or more: ignored, the default is searched (not the debug one).
        {nullptr, 255, "1", true, BK_NAME_KIND_DEFAULT, "qzmk.so"},
        {nullptr, 254, nullptr, false, BK_NAME_KIND_NAMED, std::string(254, 'x')},
    };
    setenv("QZMK", kKernelDir.c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + (c.qzdebug ? " QZDEBUG" : ""));
        std::string named = c.repeat ? std::string(c.repeat, 'x') : c.qzmkname ? c.qzmkname : "";
        if (c.qzmkname || c.repeat)
            setenv("QZMKNAME", named.c_str(), 1);
        else
            unsetenv("QZMKNAME");
        if (c.qzdebug)
            setenv("QZDEBUG", c.qzdebug, 1);
        else
            unsetenv("QZDEBUG");
        QZHandle *h = boot({"prog"});
        if (!c.boots) {
            ASSERT_EQ(h, nullptr);
            EXPECT_EQ(message_, " Cannot Locate [" + c.name + "] in []");  // QZMK is not the path list
            continue;
        }
        ASSERT_NE(h, nullptr) << message_;
        const FakeKernel *k = reinterpret_cast<const FakeKernel *>(h);
        EXPECT_EQ(k->nameKind, c.kind);
        EXPECT_EQ(std::string(k->name), c.name);
        qzDestroy(h);
    }
}

TEST_F(BootKit, FailuresAreToldOnlyThroughTheMessage) {
    std::string garbage = tempDir();
    ASSERT_FALSE(garbage.empty());
    FILE *f = fopen((garbage + "/qzmk.so").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a library", f);
    fclose(f);

    QZHandle *h0 = Exported_QZHandle;
    // Nothing anywhere.
    setenv("QZPATH", "/ks_nonexistent_a", 1);
    EXPECT_EQ(boot({"prog"}), nullptr);
    EXPECT_EQ(message_, " Cannot Locate [qzmk.so] in [/ks_nonexistent_a]");
    EXPECT_EQ(buffer_[length_], '\0');

    // A library without the entry ends the search at once, as does one that will not open.
    setenv("QZMK", (kFakes + "/noboot:" + kKernelDir).c_str(), 1);
    EXPECT_EQ(boot({"prog"}), nullptr);
    EXPECT_EQ(message_, " 'qzBoot'  Entry point missing : [qzmk.so]\n");
    EXPECT_FALSE(loaded(kFakes + "/noboot/qzmk.so"));
    setenv("QZMK", (garbage + ":" + kKernelDir).c_str(), 1);
    EXPECT_EQ(boot({"prog"}), nullptr);
    EXPECT_EQ(message_.rfind(" Cannot dlopen [qzmk.so] : [", 0), 0u) << message_;

    // The kernel's own refusal: its message, and the library is closed again.
    setenv("QZMK", kKernelDir.c_str(), 1);
    setenv("FAKE_QZBOOT_FAIL", "1", 1);
    EXPECT_EQ(boot({"prog"}), nullptr);
    EXPECT_EQ(message_, "fake kernel refused");
    EXPECT_FALSE(loaded(kKernelDir + "/qzmk.so"));
    EXPECT_EQ(Exported_QZHandle, h0);
    unsetenv("FAKE_QZBOOT_FAIL");

    unlink((garbage + "/qzmk.so").c_str());
    rmdir(garbage.c_str());
}

TEST_F(BootKit, MessageIsCutToTheCallersCapacity) {
    setenv("QZPATH", "/ks_nonexistent_b", 1);
    EXPECT_EQ(boot({"prog"}, {}, 10), nullptr);
    EXPECT_EQ(length_, 9u);
    EXPECT_EQ(std::string(buffer_.data()), " Cannot L");
    EXPECT_EQ(buffer_[10], '#');  // nothing written past the capacity

    // No length cell, or no room even for the terminator: the buffer stays untouched.
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(qzBoot(0, nullptr, buf, nullptr), nullptr);
    EXPECT_EQ(buf[0], '#');
    uint64_t zero = 0;
    EXPECT_EQ(qzBoot(0, nullptr, buf, &zero), nullptr);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(qzBoot(0, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(BootKit, SearchListsSkipColonRunsAndAnEmptyElementIsTheRoot) {
    // The image-server bridge is asked for every path before it is tested,
    // which shows the exact order of the search.
    const std::string quorl = kFakes + "/quorl/quorl.so";
    void *bridge = dlopen(quorl.c_str(), RTLD_NOW);
    ASSERT_NE(bridge, nullptr) << dlerror();
    auto paths = reinterpret_cast<const char *(*)()>(dlsym(bridge, "fake_quorl_paths"));
    auto releases = reinterpret_cast<int (*)()>(dlsym(bridge, "fake_quorl_releases"));
    auto version = reinterpret_cast<int (*)()>(dlsym(bridge, "fake_quorl_version"));
    auto mount = reinterpret_cast<const char *(*)()>(dlsym(bridge, "fake_quorl_mount"));
    auto root = reinterpret_cast<const char *(*)()>(dlsym(bridge, "fake_quorl_root"));
    auto linked = reinterpret_cast<int (*)()>(dlsym(bridge, "fake_quorl_reply_linked"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(bridge, "fake_quorl_reset"));
    ASSERT_TRUE(paths && releases && version && mount && root && linked && reset);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((kFakes + "/quorl").c_str()), 0);

    setenv("WUSEIS", "yes", 1);
    setenv("QZMOUNT", "/mnt/img", 1);
    setenv("QZROOT", "/img/root", 1);
    setenv("QZMK", "::/ks_none_a:::/ks_none_b:", 1);
    setenv("QZPATH", "/ks_none_c", 1);
    setenv("POST_QZPATH", "/ks_none_d", 1);
    reset();
    EXPECT_EQ(boot({"prog"}), nullptr);
    EXPECT_EQ(std::string(paths()),
              "/qzmk.so\n/ks_none_a/qzmk.so\n/ks_none_b/qzmk.so\n/ks_none_c/qzmk.so\n/ks_none_d/qzmk.so\n");
    EXPECT_EQ(releases(), 1);
    EXPECT_EQ(version(), 2);
    EXPECT_STREQ(mount(), "/mnt/img");
    EXPECT_STREQ(root(), "/img/root");
    EXPECT_TRUE(linked());

    // QZMK set but empty names the root directory; then the path list, which finds the kernel.
    setenv("QZMK", "", 1);
    setenv("QZPATH", ("/ks_none_c::" + kKernelDir).c_str(), 1);
    reset();
    QZHandle *h = boot({"prog"});
    ASSERT_NE(h, nullptr) << message_;
    EXPECT_EQ(std::string(paths()),
              "/qzmk.so\n/ks_none_c/qzmk.so\n" + kKernelDir + "/qzmk.so\n");
    EXPECT_EQ(releases(), 1);  // also released when the search succeeds
    qzDestroy(h);

    ASSERT_EQ(chdir(cwd), 0);
    dlclose(bridge);
}

TEST_F(BootKit, BootDefinitionLibraryBesideTheProgram) {
    const std::string qzdef = kFakes + "/qzdef";
    setenv("QZMK", kKernelDir.c_str(), 1);
    setenv("QZDEFV", "", 1);
    ::testing::internal::CaptureStdout();
    QZHandle *h = boot({qzdef + "/prog"});
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr) << message_;
    const FakeKernel *k = reinterpret_cast<const FakeKernel *>(h);
    EXPECT_STREQ(k->installPath, "/opt/fakeinstall");
    EXPECT_STREQ(k->defaultOptions, "1fakeopts");
    EXPECT_STREQ(k->rootValue, "/fake/root");
    EXPECT_EQ(k->flags[0], 1u);
    EXPECT_EQ(k->flags[1], 0u);
    EXPECT_EQ(k->flags[2], 1u);
    EXPECT_EQ(env("QZ_Default_Options"), "fakeopts");
    EXPECT_EQ(env("ZORROOT"), "/fake/root");
    EXPECT_EQ(env("QZ_PATHLIST"), "/opt/fakeinstall");
    EXPECT_NE(out.find("NOTE: QZDEF Location      [" + qzdef + "/qzdef.so] \n"), std::string::npos) << out;
    EXPECT_NE(out.find("NOTE:       Install       [/opt/fakeinstall] \n"), std::string::npos) << out;
    EXPECT_NE(out.find("NOTE:       ZORTROOT      [/fake/root] \n"), std::string::npos) << out;
    EXPECT_NE(out.find("NOTE: PUTENV [ZORROOT=/fake/root]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NOTE: PUTENV [QZ_PATHLIST=/opt/fakeinstall]\n"), std::string::npos) << out;
    qzDestroy(h);

    // With argc 0 nothing is read: the installation path comes from the (unset) patch area.
    ::testing::internal::CaptureStdout();
    h = boot({});
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr) << message_;
    k = reinterpret_cast<const FakeKernel *>(h);
    EXPECT_FALSE(k->hadProgramName);
    EXPECT_STREQ(k->installPath, "");
    EXPECT_EQ(env("ZORROOT"), "/fake/root");  // stays from the earlier boot
    EXPECT_NE(out.find("NOTE: QZ Paths accessed from image [ ]\n"), std::string::npos) << out;
    qzDestroy(h);
}

TEST_F(BootKit, AlternateRootFromOptionsAndCommandLine) {
    std::string root = tempDir();
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(mkdir((root + "/zorexe").c_str(), 0755), 0);
    setenv("QZMK", kKernelDir.c_str(), 1);
    setenv("QZDEFV", "1", 1);

    // The last hit of ZORV9_OPTIONS wins; tabs count as blanks; "-set" with another name is skipped.
    setenv("ZORV9_OPTIONS", ("-x -set zorroot /ks_first -set other v -SET\tZORROOT\t " + root + " -y").c_str(), 1);
    ::testing::internal::CaptureStdout();
    QZHandle *h = boot({"prog"});
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr) << message_;
    const FakeKernel *k = reinterpret_cast<const FakeKernel *>(h);
    EXPECT_EQ(std::string(k->alternateRoot), root);
    EXPECT_EQ(std::string(k->installPath), root + "/zorexe:" + root + "/utilities/bin");
    EXPECT_EQ(env("ZORROOT"), root);
    EXPECT_NE(out.find("NOTE: ALT ZORROOT [" + root + "]\n"), std::string::npos) << out;
    qzDestroy(h);

    // The command line overrides; a root without zorexe is not valid for the installation path.
    ::testing::internal::CaptureStdout();
    h = boot({"prog", "-set", "other", "-set", "zorroot", "/ks_cmdroot"});
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr) << message_;
    k = reinterpret_cast<const FakeKernel *>(h);
    EXPECT_STREQ(k->alternateRoot, "/ks_cmdroot");
    EXPECT_STREQ(k->installPath, "");
    EXPECT_NE(out.find("NOTE: ALT ZORROOT [/ks_cmdroot] Not Valid\n"), std::string::npos) << out;
    qzDestroy(h);

    // A root too long for its buffer is ignored, never overflows.
    setenv("ZORV9_OPTIONS", ("-set zorroot /" + std::string(2000, 'r')).c_str(), 1);
    ::testing::internal::CaptureStdout();
    h = boot({"prog"});
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr) << message_;
    EXPECT_STREQ(reinterpret_cast<const FakeKernel *>(h)->alternateRoot, "");
    qzDestroy(h);

    rmdir((root + "/zorexe").c_str());
    rmdir(root.c_str());
}

TEST_F(BootKit, OptionWalkSetsVariablesAndNeverReadsPastArgc) {
    struct Case {
        std::vector<const char *> args;
        std::map<std::string, std::string> expect;  // "(unset)" for variables that must stay unset
    } cases[] = {
        {{"-set", "qzpath", "v1"}, {{"CMDLINE_QZPATH", "v1"}, {"QZPATH", "(unset)"}}},
        {{"-set", "QZPATH", "v2"}, {{"QZPATH", "v2"}, {"CMDLINE_QZPATH", "(unset)"}}},
        {{"x", "-set", "qzopt", "o", "-set", "qzphat", "p"}, {{"QZ_CMDLINE_OPTIONS", "p"}}},
        // An unknown name consumes only itself: the next word is read on its own.
        {{"-set", "nosuch", "-set", "QZMKNAME", "n"}, {{"QZMKNAME", "n"}}},
        {{"-rtrace", "on", "-set", "whichqz", "w"}, {{"QZ_RTRACE_ON", "on"}, {"WHICHQZ", "w"}}},
        // Pairs cut short by the end of argv end the walk.
        {{"-set", "qzpath"}, {{"CMDLINE_QZPATH", "(unset)"}}},
        {{"-set"}, {{"CMDLINE_QZPATH", "(unset)"}}},
        {{"-rtrace"}, {{"QZ_RTRACE_ON", "(unset)"}}},
        {{"-set", "ELSLOG", "l", "-set", "QZDEBUG"}, {{"ELSLOG", "l"}, {"QZDEBUG", "(unset)"}}},
    };
    for (const Case &c : cases) {
        for (const char *v : kBootVars) unsetenv(v);
        // Exactly argc pointers on the heap: a read past them is caught by the sanitizer.
        std::unique_ptr<char *[]> argv(new char *[c.args.size()]);
        for (size_t i = 0; i < c.args.size(); ++i) argv[i] = const_cast<char *>(c.args[i]);
        bk_initialize_option_environment(c.args.size(), argv.get(), qz_startup_env_table);
        for (auto &kv : c.expect) EXPECT_EQ(env(kv.first.c_str()), kv.second) << c.args[0] << " " << kv.first;
    }

    // The same cut-short pair through a whole boot (argv also feeds the root scan).
    setenv("QZMK", kKernelDir.c_str(), 1);
    std::unique_ptr<char *[]> argv(new char *[3]);
    char a0[] = "prog", a1[] = "-set", a2[] = "zorroot";
    argv[0] = a0, argv[1] = a1, argv[2] = a2;
    QZHandle *h = qzBoot(3, argv.get(), nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    qzDestroy(h);
}

TEST_F(BootKit, OptionTablesAndEnvironmentHelpers) {
    size_t rows = 0;
    while (qz_startup_env_table[rows].option) ++rows;
    EXPECT_EQ(rows, 20u);
    EXPECT_EQ(qz_startup_env_table[20].variable, nullptr);

    setenv("QZ_CMDLINE_OPTIONS", "a", 1);
    setenv("CMDLINE_QZPATH", "b", 1);
    setenv("QZ_Default_Options", "c", 1);
    setenv("QZPATH", "keep", 1);
    bk_clear_option_environment(qz_startup_clear_env_table);
    EXPECT_EQ(env("QZ_CMDLINE_OPTIONS"), "(unset)");
    EXPECT_EQ(env("CMDLINE_QZPATH"), "(unset)");
    EXPECT_EQ(env("QZ_Default_Options"), "(unset)");
    EXPECT_EQ(env("QZPATH"), "keep");

    bk_initialize_default_options(nullptr);
    EXPECT_EQ(env("QZ_Default_Options"), "(unset)");
    bk_initialize_default_options("opt");
    EXPECT_EQ(env("QZ_Default_Options"), "opt");
    bkset_env("QZCONFIG", "x=y");
    EXPECT_EQ(env("QZCONFIG"), "x=y");
    bkunset_env("QZCONFIG");
    EXPECT_EQ(env("QZCONFIG"), "(unset)");

    EXPECT_STREQ(qz_get_install_qzpath(), "0");
    EXPECT_STREQ(qz_get_default_options(), "0");
    uint64_t *w = setinstallpath(42);
    EXPECT_EQ(w, &qzInstall);
    EXPECT_EQ(*w, 42u);
    EXPECT_EQ(sk_get_boot_info("", nullptr), 0);
    EXPECT_EQ(sk_get_boot_info("/ks_nonexistent", nullptr), 0);
}

TEST_F(BootKit, PathStateReadsTheLettersAfterNopath) {
    struct Case {
        std::vector<const char *> options;
        uint32_t mask;
    } cases[] = {
        {{}, 0},
        {{"delaylaunch"}, 0},
        {{"nopath t"}, 1},
        {{"nopath tic"}, 7},
        {{"  nopath\t\tpex  ", "nopath"}, 8 | 16},
        {{"delaylaunch nopath c", "x nopath t nopath i"}, 4 | 1 | 2},
        {{"nopathx t", "t nopath"}, 0},
    };
    for (const Case &c : cases) {
        bk_boot_context ctx;
        memset(&ctx, 0, sizeof ctx);
        std::vector<char *> v;
        for (const char *o : c.options) v.push_back(const_cast<char *>(o));
        ctx.optionCount = static_cast<int32_t>(v.size());
        ctx.options = v.empty() ? nullptr : v.data();
        EXPECT_EQ(bk_initial_pathstate(&ctx), c.mask) << (v.empty() ? "" : v[0]);
    }
    bk_boot_context ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.optionCount = 3;  // a count without an array
    EXPECT_EQ(bk_initial_pathstate(&ctx), 0u);
    EXPECT_EQ(bk_initial_pathstate(nullptr), 0u);
}

TEST_F(BootKit, HandleManagerPushesAndPops) {
    QZHandle *a = reinterpret_cast<QZHandle *>(0xA0), *b = reinterpret_cast<QZHandle *>(0xB0),
             *c = reinterpret_cast<QZHandle *>(0xC0);
    Exported_QZHandle = a;
    qz_handle_use_count = 0;
    EXPECT_EQ(qzboot_handle_manager(b), QZ_OK);
    EXPECT_EQ(Exported_QZHandle, b);
    EXPECT_EQ(oldQzHandle, a);
    qzboot_handle_manager(c);
    EXPECT_EQ(Exported_QZHandle, c);
    EXPECT_EQ(oldQzHandle, a);  // saved on the first push only
    EXPECT_EQ(qz_handle_use_count, 2u);
    qzboot_handle_manager(nullptr);
    EXPECT_EQ(Exported_QZHandle, c);  // a count, not a stack: the global changes only at 0
    qzboot_handle_manager(nullptr);
    EXPECT_EQ(Exported_QZHandle, a);
    EXPECT_EQ(qz_handle_use_count, 0u);
    qzboot_handle_manager(nullptr);  // a pop at 0 does nothing
    EXPECT_EQ(qz_handle_use_count, 0u);
    EXPECT_EQ(Exported_QZHandle, a);

    EXPECT_EQ(qzDestroy(nullptr), QZ_OK);
    EXPECT_EQ(Exported_QZHandle, a);
}

}  // namespace
