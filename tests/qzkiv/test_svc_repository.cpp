// The program repository of a user context: saving, replacing and removing
// package sources, registration of internal packages by outside callers, and
// the repository's life with its context.
#include "svc_test.h"

#include <sf_repository.h>
#include "vx4/sf_vx4.h"
#include <qzks_dates.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace svct;

namespace {

std::u32string sourceOf(const SFProgramCacheEntry *e) {
    return e && e->source ? std::u32string(e->source->text, e->source->length) : U"<none>";
}

// Looks a package up under SF_PACKAGE_NAMESPACE, where registration files it, with the name
// exactly as spelled. The repository pointer stays null until a first registration, so call this
// only after one has succeeded.
const SFProgramCacheEntry *find(SF_USER_CONTEXT *u, const char32_t *name) {
    return sfProgramCacheFindEntry(static_cast<SFProgramCache *>(u->programRepository), SF_PACKAGE_NAMESPACE,
                                   SF_PACKAGE_NAMESPACE_LENGTH, name, static_cast<int32_t>(std::u32string(name).size()));
}

class Repository : public ::testing::Test {
protected:
    // A grace of 5 is the shortest the service takes as given; 4 would become 10.
    void SetUp() override {
        StartArgs a;
        a.grace = 5;
        g_ = start(k_.get(), a);
        ASSERT_NE(g_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp fails, and then there is no handle to
        // shut down.
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
    }
    // The kernel is a member, so it is destroyed only after TearDown has shut down the service
    // running on it.
    HostKernel k_;
    SF_GCB *g_ = nullptr;
};

}  // namespace

TEST_F(Repository, SavingTwiceKeepsOneEntryWithTheSecondSourceAndNumber) {
    // This cache belongs to the test and hangs on no user context, so the test has to destroy it
    // before TearDown shuts the service down.
    SFProgramCache *c = sfProgramCacheCreate(g_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->magic, SF_PROGRAM_CACHE_MAGIC);
    EXPECT_EQ(c->flags, 0u);
    ASSERT_EQ(sfProgramCacheSaveEntry(c, g_, U"ns", 2, U"pkg", 3, 1, U"package pkg; endpackage;"), QZ_OK);
    EXPECT_EQ(c->flags & SF_PROGRAM_CACHE_SAVED, SF_PROGRAM_CACHE_SAVED);
    ASSERT_EQ(sfProgramCacheSaveEntry(c, g_, U"ns", 2, U"pkg", 3, 7, U"second"), QZ_OK);
    // A count of 1 shows that the second save replaced the entry instead of adding one beside it.
    EXPECT_EQ(c->hash->qzeaaCount(c->hash), 1u);
    const SFProgramCacheEntry *e = sfProgramCacheFindEntry(c, U"ns", 2, U"pkg", 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sourceOf(e), U"second");
    EXPECT_EQ(e->number, 7u);
    EXPECT_EQ(e->flags & SF_PROGRAM_ENTRY_VALID, SF_PROGRAM_ENTRY_VALID);
    // Namespaces keep equal names apart; the key is the whole "ns.name".
    ASSERT_EQ(sfProgramCacheSaveEntry(c, g_, U"other", 5, U"pkg", 3, 2, U"x"), QZ_OK);
    // With the separator this lookup asks for "ns.p.kg", which was never saved. Joined without it,
    // "ns.p" and "kg" would give "ns.pkg" and wrongly hit the first entry.
    EXPECT_EQ(sfProgramCacheFindEntry(c, U"ns.p", 4, U"kg", 2), nullptr);
    EXPECT_EQ(c->hash->qzeaaCount(c->hash), 2u);

    EXPECT_EQ(sfProgramCacheRemoveEntry(c, g_, U"ns", 2, U"pkg", 3), QZ_OK);
    EXPECT_EQ(sfProgramCacheFindEntry(c, U"ns", 2, U"pkg", 3), nullptr);
    // A name removed earlier and a name never saved get the same answer, so a caller cannot tell
    // them apart.
    EXPECT_EQ(sfProgramCacheRemoveEntry(c, g_, U"ns", 2, U"pkg", 3), SF_SYM_E_NO_VX4);
    EXPECT_EQ(sfProgramCacheRemoveEntry(c, g_, U"ns", 2, U"never", 5), SF_SYM_E_NO_VX4);
    EXPECT_EQ(sfProgramCacheSaveEntry(c, g_, U"ns", -1, U"pkg", 3, 1, U"x"), 2);
    EXPECT_EQ(sfProgramCacheSaveEntry(nullptr, g_, U"ns", 2, U"pkg", 3, 1, U"x"), QZ_E_INVALID);
    sfProgramCacheDestroy(c);
}

TEST_F(Repository, RegistrationLowerCasesACopyAndRemovalTakesTheNameAsGiven) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "owner");
    ASSERT_NE(u, nullptr);
    // No repository yet: nothing to remove, and none is made for it.
    EXPECT_EQ(sfRemoveInternalPackage(g_, u, "tap_x"), SF_SYM_E_NO_VX4);
    EXPECT_EQ(u->programRepository, nullptr);

    // A writable array, not a literal, so that lower-casing in place would show in the check after
    // the call.
    char name[] = "Tap_Mixed";
    ASSERT_EQ(sfRegisterInternalVX4Package(g_, u, name, "package tap_mixed; endpackage;"), QZ_OK);
    EXPECT_STREQ(name, "Tap_Mixed");
    ASSERT_NE(u->programRepository, nullptr);
    EXPECT_NE(u->repoLock, nullptr);
    EXPECT_NE(u->packageHash, nullptr);
    EXPECT_EQ(sourceOf(find(u, U"tap_mixed")), U"package tap_mixed; endpackage;");
    // Only the lower-case key exists, and the lookup does not fold case. Removal does not either,
    // so whoever registers a mixed-case name must remove it in lower case.
    EXPECT_EQ(find(u, U"Tap_Mixed"), nullptr);

    EXPECT_EQ(sfRemoveInternalPackage(g_, u, "Tap_Mixed"), SF_SYM_E_NO_VX4);
    EXPECT_EQ(sfRemoveInternalPackage(g_, u, "tap_mixed"), QZ_OK);
    EXPECT_EQ(find(u, U"tap_mixed"), nullptr);
    EXPECT_EQ(sfRemoveInternalPackage(g_, u, "tap_mixed"), SF_SYM_E_NO_VX4);
    EXPECT_EQ(sfRegisterInternalVX4Package(g_, u, nullptr, "x"), SF_E_REPO_LOCK);
}

TEST_F(Repository, PendingUnknownAndShuttingDownContextsAreRefused) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "gone");
    ASSERT_NE(u, nullptr);
    // Zeroed and never obtained from sfNewUserContext, so the service has no record of it.
    SF_USER_CONTEXT unknown{};
    EXPECT_EQ(sfRegisterInternalVX4Package(g_, &unknown, "p", "x"), SF_E_USER_UNKNOWN);
    EXPECT_EQ(sfRemoveInternalPackage(g_, &unknown, "p"), SF_E_USER_UNKNOWN);
    // Deleting only marks the context. Its memory stays until the collector runs after the grace
    // period, which is why u can still be read below.
    sfDeleteUserContext(g_, u);
    EXPECT_EQ(sfRegisterInternalVX4Package(g_, u, "p", "x"), SF_E_USER_UNKNOWN);
    EXPECT_EQ(sfRemoveInternalPackage(g_, u, "p"), SF_E_USER_UNKNOWN);
    EXPECT_EQ(u->programRepository, nullptr);
    EXPECT_EQ(sfRegisterInternalVX4Package(nullptr, u, "p", "x"), SF_E_USER_UNKNOWN);
    // Loading the built-in packages into an unknown context makes nothing.
    SF_USER_CONTEXT *before = g_->userContexts;
    EXPECT_EQ(sfdsLoadOOTBPackages(g_, &unknown), SF_E_USER_UNKNOWN);
    EXPECT_EQ(unknown.modules, nullptr);
    EXPECT_EQ(unknown.programRepository, nullptr);
    EXPECT_EQ(g_->userContexts, before);

    SF_USER_CONTEXT *live = sfNewUserContext(g_, "live");
    ASSERT_NE(live, nullptr);
    // Set by hand to reach the refusal without a real shutdown. It must be cleared again because
    // TearDown expects sfShutdown to succeed; the checks in between are EXPECTs, so a failure
    // cannot skip the reset.
    g_->shuttingDown = 1;
    EXPECT_EQ(sfRegisterInternalVX4Package(g_, live, "p", "x"), SF_E_SHUTTING_DOWN);
    EXPECT_EQ(live->programRepository, nullptr);
    g_->shuttingDown = 0;
}

TEST_F(Repository, ConcurrentFirstRegistrationsShareOneRepository) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "busy");
    ASSERT_NE(u, nullptr);
    constexpr int kThreads = 6, kEach = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each thread takes its number by value, since the loop variable moves on while the threads
    // run. The names, pkg_0_0 to pkg_5_19, are all distinct.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string name = "pkg_" + std::to_string(t) + "_" + std::to_string(i);
                if (sfRegisterInternalVX4Package(g_, u, name.c_str(), name.c_str()) != QZ_OK) failures++;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto *c = static_cast<SFProgramCache *>(u->programRepository);
    ASSERT_NE(c, nullptr);
    // 6 threads with 20 names each make 120 entries. Had two first calls each built a repository,
    // the entries of the one that lost would be missing here.
    EXPECT_EQ(c->hash->qzeaaCount(c->hash), uint64_t(kThreads * kEach));
    EXPECT_EQ(sourceOf(find(u, U"pkg_5_19")), U"pkg_5_19");
}

TEST_F(Repository, TheCollectorFreesTheRepositoryWithItsContext) {
    uint64_t extensionsBefore = qzmkExtensionLoadCount(k_.get(), "qzstring");
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "short");
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(sfRegisterInternalVX4Package(g_, u, "a", "one"), QZ_OK);
    ASSERT_EQ(sfRegisterInternalVX4Package(g_, u, "b", "two"), QZ_OK);
    // Two registrations raise the load count by one, so the extension is held by the repository
    // and not by each package.
    EXPECT_EQ(qzmkExtensionLoadCount(k_.get(), "qzstring"), extensionsBefore + 1);
    uint64_t live = qzmkLiveObjects();
    sfDeleteUserContext(g_, u);
    // The collector is given its time as an argument, so a moment far past the grace of 5 makes
    // the context due without waiting. Afterwards u is only passed for validation and must not be
    // read.
    sfGarbageCollection(g_, qzzdttme() + 1000);
    EXPECT_EQ(sfValidateUserContext(g_, u), SF_E_USER_UNKNOWN);
    EXPECT_EQ(qzmkExtensionLoadCount(k_.get(), "qzstring"), extensionsBefore);
    EXPECT_LT(qzmkLiveObjects(), live);  // its pool, hash and lock are gone
}

// A VX4 revision linked by hand, as a publish leaves it, without instances.
static void linkRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number) {
    // Allocated at the full VX4 size although handled through the general revision type, and
    // zeroed so that fields not set here are empty.
    auto *r = static_cast<SF_REVISION *>(g->Pool->qzmAlloc(g->Pool, sizeof(SF_VX4_REVISION), QZ_ALLOC_ZERO));
    ASSERT_NE(r, nullptr);
    r->number = number;
    r->moduleCtx = m;
    // New revisions go to the head of the list, so link them in ascending order: after 1 and 2 the
    // list runs 2, 1 and lastRevision is 2.
    r->next = m->revisions;
    m->revisions = r;
    m->numRevisions++;
    m->lastRevision = number;
}

// Freeing the last revision of a VX4 module removes the source its publish
// saved, under the package name; the module's own name is not a key.
TEST_F(Repository, FreeingALastVX4RevisionRemovesItsPackageEntry) {
    SF_USER_CONTEXT *u = sfNewUserContext(g_, "owner");
    ASSERT_NE(u, nullptr);
    // Module "shapes" publishes package "geometry". A package called "shapes" is registered too,
    // so a removal keyed by the module name would be caught.
    SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u, SF_LANG_VX4, "shapes", 0);
    SF_MODULE_CONTEXT *data = sfNewModuleContext(g_, u, SF_LANG_VX4, "plain", 0);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(sfSetVX4PackageName(g_, m, "geometry", 1), QZ_OK);
    ASSERT_EQ(sfRegisterInternalVX4Package(g_, u, "geometry", "package geometry; endpackage;"), QZ_OK);
    ASSERT_EQ(sfRegisterInternalVX4Package(g_, u, "shapes", "package shapes; endpackage;"), QZ_OK);
    ASSERT_EQ(sfRegisterInternalVX4Package(g_, u, "plain", "package plain; endpackage;"), QZ_OK);
    linkRevision(g_, m, 1);
    linkRevision(g_, m, 2);
    linkRevision(g_, data, 1);

    // An older revision goes while a newer one still uses the package.
    EXPECT_EQ(sfPrivateDeleteRevision(g_, m, 1), QZ_OK);
    EXPECT_NE(find(u, U"geometry"), nullptr);
    // This takes numRevisions from 1 to 0, and only that step removes the package entry.
    EXPECT_EQ(sfPrivateDeleteRevision(g_, m, 2), QZ_OK);
    EXPECT_EQ(find(u, U"geometry"), nullptr);
    EXPECT_NE(find(u, U"shapes"), nullptr);
    EXPECT_EQ(m->numRevisions, 0);
    EXPECT_EQ(sfPrivateDeleteRevision(g_, m, 2), SF_E_REVISION_UNKNOWN);

    // A program without a package saved nothing, and removes nothing.
    EXPECT_EQ(sfPrivateDeleteRevision(g_, data, 1), QZ_OK);
    EXPECT_NE(find(u, U"plain"), nullptr);

    // An entry already gone is reported, not mistaken for success.
    ASSERT_EQ(sfSetVX4PackageName(g_, data, "missing", 1), QZ_OK);
    // The package name is set but nothing was registered under it, so the removal finds no entry
    // and its code becomes the result of the delete.
    linkRevision(g_, data, 2);
    EXPECT_EQ(sfPrivateDeleteRevision(g_, data, 2), SF_SYM_E_NO_VX4);
}

// Every package source of the repository's vx4packages folder is in the
// library as a data object of its name, byte for byte.
TEST(BuiltinPackages, EverySourceIsEmbeddedUnderItsName) {
    namespace fs = std::filesystem;
    int seen = 0;
    for (const auto &entry : fs::directory_iterator(QZ_VX4_PACKAGES_DIR)) {
        if (entry.path().extension() != ".vx4") continue;
        std::string name = entry.path().stem().string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The symbol is a pointer variable named after the file without its extension, and dlsym
        // returns the variable's address, hence the extra level of indirection.
        auto *object = static_cast<const char *const *>(dlsym(RTLD_DEFAULT, name.c_str()));
        ASSERT_NE(object, nullptr) << name;
        // The embedded text is read up to its first zero byte, so a source containing one would
        // fail the comparison.
        EXPECT_EQ(std::string(*object), file) << name;
        ++seen;
    }
    // Without this, an empty folder would let the test pass with nothing compared.
    EXPECT_GT(seen, 0);
}
