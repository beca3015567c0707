// Service utilities: method-name comparison, text conversion in the session
// encodings, containers and maps, the time-zone map, pools and the logging hop.
#include "svc_test.h"

using namespace svct;

namespace {

// Each test starts its own service through startIn, and TearDown shuts it down while k_, which the
// service was started on, is still alive.
class Utils : public ::testing::Test {
protected:
    // Keeps the handle in g_ so that TearDown can find it; a second call in one test would
    // overwrite the first handle and leave that service running. An encoding of 0 leaves the
    // choice to the kernel's named value.
    SF_GCB *startIn(int32_t encoding) {
        StartArgs a;
        a.workers = 1;
        a.encoding = encoding;
        g_ = start(k_.get(), a);
        return g_;
    }
    void TearDown() override {
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
    }
    HostKernel k_;
    SF_GCB *g_ = nullptr;
};

}  // namespace

TEST(UtilsNoService, MethodNamesCompareWithoutCaseUnlessQuoted) {
    struct Row {
        const char *stored;
        const char *asked;
        int32_t expected;
    };
    // A quoted name is compared by exact character, so 'Q' (0x51) sorts before 'q' (0x71) and
    // gives -1. A null on either side gives 1, never a match.
    const Row rows[] = {
        {"getValue", "GETVALUE", 0}, {"getValue", "getValue", 0},  {"abc", "abd", -1},
        {"abd", "abc", 1},           {"\"Quoted\"", "\"quoted\"", -1}, {"\"Quoted\"", "\"Quoted\"", 0},
        {nullptr, "x", 1},           {"x", nullptr, 1},           {"\"a\"", "\"a", 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(nameCmpVX4Method(r.stored, r.asked), r.expected)
            << (r.stored ? r.stored : "NULL") << " / " << (r.asked ? r.asked : "NULL");
}

TEST(UtilsNoService, ContainersGrowByDoublingAndMapsKeyExactly) {
    HostKernel k;
    QZPoolParms parms{};
    QZPool *pool = k.get()->qzPoolCreate(k.get(), &parms, nullptr, U"test pool");
    ASSERT_NE(pool, nullptr);
    SFEGenericContainer c{};
    ASSERT_NE(sfGenericContainerInit(pool, &c, sizeof(int64_t)), nullptr);
    EXPECT_EQ(c.capacity, 16u);
    // Seventeen entries are one more than the first capacity of 16, so the last add forces the
    // step to 32.
    for (int64_t i = 0; i < 17; ++i) *static_cast<int64_t *>(sfGenericContainerAdd(&c)) = i * 7;
    EXPECT_EQ(c.capacity, 32u);
    EXPECT_EQ(c.nEntries, 17);
    // The multiples of 7 show that the first 16 entries kept their values and order through the
    // growth.
    for (int64_t i = 0; i < 17; ++i) EXPECT_EQ(static_cast<int64_t *>(c.data)[i], i * 7);
    EXPECT_EQ(sfGenericContainerDeleteClear(&c), 0);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.pool, pool);

    // The map is told only sizeof(Entry), not where the key lies, so the key pointer has to stay
    // the first member.
    struct Entry {
        char *key;
        int64_t value;
    };
    SFEGenericContainer map{};
    sfGenericContainerInit(pool, &map, sizeof(Entry));
    EXPECT_EQ(sfGenericMapFind(&map, "a"), nullptr);
    auto *a = static_cast<Entry *>(sfGenericMapAdd(&map, "a"));
    ASSERT_NE(a, nullptr);
    a->value = 1;
    // Adding a key that is present hands back its entry and leaves the count at 1.
    EXPECT_EQ(sfGenericMapAdd(&map, "a"), a);
    EXPECT_EQ(map.nEntries, 1);
    auto *upper = static_cast<Entry *>(sfGenericMapAdd(&map, "A"));
    EXPECT_NE(upper, a);
    EXPECT_EQ(map.nEntries, 2);
    EXPECT_EQ(sfGenericMapFind(&map, "a"), a);
    EXPECT_STREQ(a->key, "a");

    // Whatever zone is asked for, and even with a null map, the answer is one shared UTC entry;
    // the map passed in gains nothing, so its count stays 2.
    SFTimeZoneEntry *utc = sfTimeZoneMapAdd(&map, "Europe/Paris");
    EXPECT_STREQ(utc->name, "UTC");
    EXPECT_EQ(sfTimeZoneMapAdd(nullptr, nullptr), utc);
    EXPECT_EQ(sfTimeZoneMapFind(&map, "x"), utc);
    EXPECT_EQ(map.nEntries, 2);
    pool->qzmPoolDestroy(pool);
}

TEST_F(Utils, TextConvertsBetweenUtf8SessionTextAndQZChar) {
    ASSERT_NE(startIn(QZ_CEI_UTF8), nullptr);
    EXPECT_EQ(g_->needsTranscode, 1);
    // A non-null start value proves that null input sets the result to null instead of leaving it
    // untouched.
    QZChar *q = reinterpret_cast<QZChar *>(1);
    EXPECT_EQ(chars2QZChars(g_, nullptr, &q, g_->Pool), QZ_OK);
    EXPECT_EQ(q, nullptr);
    // Empty text, unlike null, yields an allocated block holding just the terminator, which the
    // caller must release.
    ASSERT_EQ(chars2QZChars(g_, "", &q, g_->Pool), QZ_OK);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0], 0u);
    g_->Pool->qzmRelease(g_->Pool, q);
    ASSERT_EQ(chars2QZChars(g_, "h\xC3\xA9llo \xE4\xB8\xAD", &q, g_->Pool), QZ_OK);
    EXPECT_EQ(std::u32string(q), U"h\u00e9llo \u4e2d");
    char *s = nullptr;
    ASSERT_EQ(QZChars2chars(g_, q, -1, &s, g_->Pool), QZ_OK);
    EXPECT_STREQ(s, "h\xC3\xA9llo \xE4\xB8\xAD");
    g_->Pool->qzmRelease(g_->Pool, s);
    // The length counts QZChars, not bytes: 2 takes 'h' and U+00E9, which become three bytes of
    // UTF-8. Above, -1 meant up to the terminator.
    ASSERT_EQ(QZChars2chars(g_, q, 2, &s, g_->Pool), QZ_OK);
    EXPECT_STREQ(s, "h\xC3\xA9");
    g_->Pool->qzmRelease(g_->Pool, s);
    ASSERT_EQ(QZChars2chars(g_, q, 0, &s, g_->Pool), QZ_OK);
    EXPECT_STREQ(s, "");
    g_->Pool->qzmRelease(g_->Pool, s);
    g_->Pool->qzmRelease(g_->Pool, q);
}

TEST_F(Utils, ALatin1SessionRefusesWhatItCannotHold) {
    ASSERT_NE(startIn(QZ_CEI_LATIN1), nullptr);
    EXPECT_EQ(g_->sessionEncoding, QZ_CEI_LATIN1);
    QZChar *q = nullptr;
    // The single byte E9 is a whole character in Latin-1 but an incomplete sequence in UTF-8, so
    // this fails if the session encoding is ignored.
    ASSERT_EQ(chars2QZChars(g_, "caf\xE9", &q, g_->Pool), QZ_OK);
    EXPECT_EQ(std::u32string(q), U"caf\u00e9");
    g_->Pool->qzmRelease(g_->Pool, q);
    char *s = reinterpret_cast<char *>(1);
    EXPECT_NE(QZChars2chars(g_, U"\u4e2d", -1, &s, g_->Pool), QZ_OK);
    EXPECT_EQ(s, nullptr);
}

TEST_F(Utils, TheSessionEncodingDefaultsToTheKernelsNamedValue) {
    int64_t utf8 = QZ_CEI_UTF8;
    // Must be set before the service starts, as startIn(0) is what picks it up. The 21 is the
    // name's length without its terminator.
    k_.get()->qzNameValueSet(k_.get(), U"QZNLS.YRM_SESSION_CEI", 21, 0, 3, &utf8, sizeof utf8);
    ASSERT_NE(startIn(0), nullptr);
    EXPECT_EQ(g_->sessionEncoding, QZ_CEI_UTF8);
}

TEST_F(Utils, PoolsAndCopies) {
    ASSERT_NE(startIn(QZ_CEI_UTF8), nullptr);
    char *copy = sfAllocAndCopyString(g_->Pool, "text");
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(sfAllocAndCopyString(g_->Pool, nullptr), nullptr);
    void *block = sfAlloc(g_->Pool, 16, QZ_ALLOC_ZERO);
    ASSERT_NE(block, nullptr);
    block = sfRealloc(g_->Pool, block, 64, QZ_ALLOC_ZERO);
    EXPECT_NE(block, nullptr);
    QZPool *serialized = sfCreateSerializedPool(U"serialized");
    QZPool *single = sfCreateUnserializedPool(U"single");
    ASSERT_TRUE(serialized && single);
    serialized->qzmPoolDestroy(serialized);
    single->qzmPoolDestroy(single);
}

TEST_F(Utils, TheLoggingHopAppliesTheLevelTest) {
    ASSERT_NE(startIn(QZ_CEI_UTF8), nullptr);
    LogCapture log;
    QZLogger *l = g_->logger;
    uint32_t saved = l->ownLevel;
    l->ops->setLevel(l, LogLevel_Warn);
    QZText *t = LoggerRender(l, U"%s", 0, U"quiet line");
    // A message dropped by the level still returns QZ_OK, so only the captured log tells the two
    // cases apart.
    EXPECT_EQ(_sfMorphAndLog(g_, LogLevel_Info, 0, "1", "test", t), QZ_OK);
    EXPECT_FALSE(contains(log.text(), "quiet line"));
    t = LoggerRender(l, U"%s", 0, U"loud line");
    EXPECT_EQ(_sfMorphAndLog(g_, LogLevel_Error, 0, "2", "test", t), QZ_OK);
    EXPECT_TRUE(contains(log.text(), "loud line")) << log.text();
    EXPECT_EQ(_sfMorphAndLog(g_, LogLevel_Error, 0, "3", "test", nullptr), QZ_OK);
    l->ops->setLevel(l, saved);
}

TEST_F(Utils, EveryStatusCodeHasAMessageInTheCatalogue) {
    ASSERT_NE(startIn(0), nullptr);
    struct Code {
        const char *name;
        uint32_t code;
    };
    // The rows are expanded from SF_STATUS_LIST, so a code added there is tested without touching
    // this test.
    static const Code codes[] = {
#define SF_TEST_CODE(name, code) {#name, code},
        SF_STATUS_LIST(SF_TEST_CODE)
#undef SF_TEST_CODE
    };
    for (const Code &c : codes) {
        QZChar text[512];
        uint64_t length = 0;
        // Every argument a text, which %s shows and %d reads as a number:
        // only the message's presence is checked.
        const QZChar *arg = U"x";
        ASSERT_EQ(qzlStatusToBuf(g_->jnlh, static_cast<int32_t>(c.code), text, 512, &length, arg, arg, arg, arg),
                  QZ_OK)
            << c.name;
        // The reported length is capped at the buffer size: 600 would read 512 characters, not run
        // past text.
        std::string s = narrow(text, length < 512 ? length : 512);
        // A code without a message comes back as text starting "status 0x"; rfind from position 0
        // looks at that prefix alone.
        EXPECT_NE(s.rfind("status 0x", 0), 0u) << c.name << " has no message: " << s;
    }
}
