// Extension loading by name: the record, its entries, load counts, release,
// and the failures (missing library, bad name, bad record) reported through
// the caller's journal.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// A journal that remembers the statuses written to it.
struct RecordingJournal {
    QZJnl head;
    uint32_t lastStatus = 0;
    std::string lastText;
    int calls = 0;
};

QZStatus recordStatus(QZJnl *j, uint32_t, int64_t status, va_list args) {
    auto *r = reinterpret_cast<RecordingJournal *>(j);
    r->lastStatus = static_cast<uint32_t>(status);
    // The name arrives as QZChar text, as the catalogue's format reads it.
    const QZChar *text = va_arg(args, const QZChar *);
    r->lastText.clear();
    for (; text && *text; ++text) r->lastText += static_cast<char>(*text);
    ++r->calls;
    return QZ_OK;
}

class ExtensionTest : public ::testing::Test {
public:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
        std::memset(&jnl.head, 0, sizeof jnl.head);
        jnl.head.magic = QZ_MAGIC_NEVO;
        jnl.head.StatusToJnl = recordStatus;
    }
    void TearDown() override { qzmkTestDestroy(h); }
    QZExtension *load(const std::u32string &name, QZJnl *j) {
        return h->qzExtensionLoad(h, name.data(), static_cast<int64_t>(name.size()), j);
    }
    QZHandle *h = nullptr;
    RecordingJournal jnl;
};

typedef void (*CallsFn)(int out[4], QZHandle **handle);

TEST_F(ExtensionTest, LoadGetEntryCountAndRelease) {
    QZExtension *a = load(U"qztestext", &jnl.head);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->magic, QZ_MAGIC_NEVO);
    EXPECT_STREQ(a->name, "qztestext");
    EXPECT_EQ(a->handle, h);
    ASSERT_NE(a->Release, nullptr);
    ASSERT_NE(a->qzExtGetEntry, nullptr);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qztestext"), 1u);
    EXPECT_EQ(jnl.calls, 0);

    auto calls = reinterpret_cast<CallsFn>(a->qzExtGetEntry(a, "qztestext_calls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(a->qzExtGetEntry(a, "no_such_entry"), nullptr);
    int n[4];
    QZHandle *seen = nullptr;
    calls(n, &seen);
    EXPECT_EQ(n[0], 1);  // qzextver
    EXPECT_EQ(n[1], 1);  // qzextent
    EXPECT_EQ(n[2], 1);  // the entry
    EXPECT_EQ(seen, h);

    QZExtension *b = load(U"qztestext", nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qztestext"), 2u);
    calls(n, &seen);
    EXPECT_EQ(n[2], 2);

    EXPECT_EQ(b->Release(b), QZ_OK);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qztestext"), 1u);
    calls(n, &seen);  // still loaded
    EXPECT_EQ(n[3], 1);

    QZKernelStats s;
    ASSERT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &s, QZ_REQ_FLAG), QZ_OK);
    EXPECT_GE(s.extensions, 2u);

    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void *>(calls), &info), 0);
    std::string path = info.dli_fname;
    EXPECT_EQ(a->Release(a), QZ_OK);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qztestext"), 0u);
    // The last release closed the library.
    void *still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << path;
    if (still) dlclose(still);
}

TEST_F(ExtensionTest, FailuresAnswerNullAndReportTheName) {
    struct Case {
        std::u32string name;
        const char *reported;
    };
    const Case cases[] = {
        {U"nosuchext", "nosuchext"},
        {U"qzbadext", "qzbadext"},  // its record lacks the magic
        {U"../lib/qztestext", "?"},
    };
    for (const Case &c : cases) {
        jnl.calls = 0;
        EXPECT_EQ(load(c.name, &jnl.head), nullptr);
        EXPECT_EQ(jnl.calls, 1);
        EXPECT_EQ(jnl.lastStatus, QZ_E_EXT_LOAD);
        EXPECT_EQ(jnl.lastText, c.reported);
    }
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qzbadext"), 0u);
    // No journal, or one without the slot: just NULL.
    EXPECT_EQ(load(U"nosuchext", nullptr), nullptr);
    jnl.head.StatusToJnl = nullptr;
    EXPECT_EQ(load(U"nosuchext", &jnl.head), nullptr);
}

}  // namespace
