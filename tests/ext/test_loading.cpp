// Every extension loads by name through the kernel, makes a fresh record per
// load, and gives back every kernel object when released.
#include <qzext_eaa.h>
#include <qzext_edcm.h>
#include <qzext_eds.h>
#include <qzext_string.h>

#include <vector>

#include "ext_test.h"

namespace {

// The same name twice: name is what the kernel loads by, ascii is what the record's name and the
// load count are checked with.
struct Named {
    const QZChar *name;
    const char *ascii;
};

// The order matters: the first test loads two copies of each, so entry i lands at loaded[2 * i]
// and loaded[2 * i + 1], and its casts rely on that.
const Named kExtensions[] = {{U"qzstring", "qzstring"}, {U"qzeaa", "qzeaa"}, {U"qzedcm", "qzedcm"}, {U"qzeds", "qzeds"}};

TEST(ExtensionLoading, EveryExtensionLoadsAndReleasesCleanly) {
    QZHandle *h = extKernel();
    ASSERT_NE(h, nullptr);
    uint64_t before = qzmkLiveObjects();
    std::vector<QZExtension *> loaded;
    for (const Named &n : kExtensions) {
        for (int copy = 0; copy < 2; ++copy) {
            // The length is given explicitly here, counted on the ASCII twin; the other test
            // passes -1 for a terminated name.
            QZExtension *e = h->qzExtensionLoad(h, n.name, int64_t(strlen(n.ascii)), nullptr);
            ASSERT_NE(e, nullptr) << n.ascii;
            EXPECT_EQ(e->magic, QZ_MAGIC_NEVO);
            EXPECT_STREQ(e->name, n.ascii);
            EXPECT_EQ(e->handle, h);
            EXPECT_NE(e->Release, nullptr);
            uint64_t major = 0, minor = 9, patch = 9;
            EXPECT_EQ(e->GetVersion(e, &major, &minor, &patch), QZ_OK);
            EXPECT_EQ(major, 1u);
            // The version outputs are optional: null pointers must be accepted.
            EXPECT_EQ(e->GetReqVersion(e, nullptr, nullptr, nullptr), QZ_OK);
            for (QZExtension *other : loaded) EXPECT_NE(other, e) << "each load makes its own record";
            loaded.push_back(e);
        }
        // Both copies are still held, so the count is 2; it must fall to 0 once they are released.
        EXPECT_EQ(qzmkExtensionLoadCount(h, n.ascii), 2u);
    }
    // Make something in each so that release has work to do.
    auto *s = reinterpret_cast<QZExtString *>(loaded[0]);
    // Index 0 is the first qzstring copy; 2, 4 and 6 below are the first copies of qzeaa, qzedcm
    // and qzeds. None of the objects made is freed here, so the live count at the end shows
    // whether Release reclaimed them.
    EXPECT_NE(s->qzstringCreate(s, nullptr, U"left behind", -1, 0), nullptr);
    auto *a = reinterpret_cast<QZExtEaa *>(loaded[2]);
    EXPECT_NE(a->qzeaaCreate(a, nullptr, nullptr, U"left behind"), nullptr);
    auto *d = reinterpret_cast<QZExtEdcm *>(loaded[4]);
    QZTSHandle *env = nullptr;
    EXPECT_EQ(d->QZTSAllocHandle(d, QZTS_HANDLE_ENV, nullptr, &env), QZTS_SUCCESS);
    auto *c = reinterpret_cast<QZExtEds *>(loaded[6]);
    EXPECT_NE(c->qzedsCreate(c, nullptr, nullptr, 0), nullptr);

    for (QZExtension *e : loaded) EXPECT_EQ(e->Release(e), QZ_OK);
    for (const Named &n : kExtensions) EXPECT_EQ(qzmkExtensionLoadCount(h, n.ascii), 0u);
    EXPECT_EQ(qzmkLiveObjects(), before);
}

TEST(ExtensionLoading, FailedKernelObjectsLeaveNothingBehind) {
    QZHandle *h = extKernel();
    ASSERT_NE(h, nullptr);
    for (const Named &n : kExtensions) {
        // Each round makes a different kernel object creation fail, the first, second or third, so
        // that a load is broken off at different depths.
        for (uint64_t at = 1; at <= 3; ++at) {
            uint64_t before = qzmkLiveObjects();
            qzmkFailCreateAt(at);
            QZExtension *e = h->qzExtensionLoad(h, n.name, -1, nullptr);
            // Disarmed straight after the load, so the calls below and the next round run without
            // a forced failure.
            qzmkFailCreateAt(0);
            // Either outcome is accepted: a load that makes fewer than "at" objects never meets
            // the failure and succeeds. What must hold in both cases is the live count afterwards.
            if (e) {
                // A record that did load works and releases cleanly.
                uint64_t major = 0;
                EXPECT_EQ(e->GetVersion(e, &major, nullptr, nullptr), QZ_OK);
                EXPECT_EQ(e->Release(e), QZ_OK);
            }
            EXPECT_EQ(qzmkLiveObjects(), before) << n.ascii << " failing create " << at;
        }
    }
}

}  // namespace
