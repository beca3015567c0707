// The kernel handle: boot and destroy cycles, the boot entry's arguments,
// named values, UUIDs, service requests and failure injection.
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// Drives the kernel through the function pointers in its handle and checks statuses, results and
// object counts. The first test boots by hand through qzBoot6, whose manager callback records its
// calls in g_managed; the other tests take a handle from the KernelTest fixture, which boots
// before a test and destroys after it. Named values mostly go through the fixture's set and
// getInt, which split a string into the pointer and length the kernel takes. Two tests compare the
// live object count with a figure taken before their objects were made, so those objects must be
// destroyed before the comparison.
extern "C" QZHandle *qzBoot6(uint64_t argc, char **argv, char *errorBuffer, uint64_t *errorLength,
                             void *bootContext, QZBootHandleManager manager, char **options, int64_t optionCount);

namespace {

std::vector<QZHandle *> g_managed;
// Is called once by boot with the new handle and once by destroy with null, so a full cycle leaves
// two entries in g_managed, in that order.
QZStatus recordingManager(QZHandle *h) {
    g_managed.push_back(h);
    return QZ_OK;
}

TEST(HandleTest, BootDestroyCyclesLeaveNothingBehind) {
    // The baseline is taken before the first boot, so the handle's own objects must be gone too
    // when a cycle ends.
    uint64_t live = qzmkLiveObjects();
    for (int i = 0; i < 20; ++i) {
        g_managed.clear();
        // A boot context carries the library handle at byte 8; the handle
        // gives it back at destroy.
        alignas(8) unsigned char context[2376] = {};
        // The value differs in each cycle, so a pointer kept from an earlier boot would not pass
        // the check at destroy. The test only compares it and does not load or close anything
        // through it.
        void *fakeLibrary = reinterpret_cast<void *>(0x1234500 + i);
        std::memcpy(context + 8, &fakeLibrary, sizeof fakeLibrary);
        char option[] = "delaylaunch";
        char *options[] = {option};
        char err[256] = {};
        // Goes in as the size of err; err itself starts zeroed, so it can be printed even if boot
        // writes nothing to it.
        uint64_t errLen = sizeof err;
        QZHandle *h = qzBoot6(0, nullptr, err, &errLen, context, recordingManager, options, 1);
        ASSERT_NE(h, nullptr) << err;
        ASSERT_EQ(g_managed.size(), 1u);
        EXPECT_EQ(g_managed[0], h);
        EXPECT_EQ(h->magic, QZ_MAGIC_NEVO);
        ASSERT_NE(h->fallbackThread, nullptr);
        ASSERT_NE(h->defaultLocale, nullptr);
        // The handle must hold a pointer to a locale slot, and that slot must be empty after boot:
        // the outer pointer is set, the inner one is null.
        EXPECT_EQ(*h->defaultLocale, nullptr);
        // Reads the start of the handle as 21 pointer-sized words, so an entry left unset is
        // reported by its index.
        for (size_t s = 0; s < 21; ++s)
            EXPECT_NE(reinterpret_cast<void **>(h)[s], nullptr) << "slot " << s;

        // Objects of every core kind, made and destroyed within the cycle.
        QZPool *p = h->qzPoolCreate(h, nullptr, nullptr, U"p");
        QZLock *l = h->qzLockCreate(h, nullptr, nullptr, U"l");
        QZEvent *e = h->qzEventCreate(h, nullptr, nullptr, U"e");
        QZAttn *a = h->qzAttnCreate(h, nullptr);
        ASSERT_TRUE(p && l && e && a);
        // The block is not freed by itself; the pool is destroyed with it still allocated.
        p->qzmAlloc(p, 10, 0);
        uint64_t r = 0;
        // Neither the status nor r is checked; what counts here is that the run leaves nothing in
        // the live count.
        h->qzRunOnQZThread(h, [](void *) -> uint64_t { return 1; }, nullptr, &r);
        p->qzmPoolDestroy(p);
        l->qzLockDestroy(l);
        e->qzEventDestroy(e);
        a->qzAttnDestroy(a);

        void *library = nullptr;
        // Destroy hands the library pointer back through its last argument and calls the manager a
        // second time, now with null.
        ASSERT_EQ(h->qzHandleDestroy(h, recordingManager, &library), QZ_OK);
        EXPECT_EQ(library, fakeLibrary);
        ASSERT_EQ(g_managed.size(), 2u);
        EXPECT_EQ(g_managed[1], nullptr);
        EXPECT_EQ(qzmkLiveObjects(), live) << "cycle " << i;
    }
}

class KernelTest : public ::testing::Test {
public:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { qzmkTestDestroy(h); }
    // The name's length is in characters, while len is the value's size in bytes.
    QZStatus set(const std::u32string &name, uint32_t type, const void *v, uint64_t len) {
        return h->qzNameValueSet(h, name.data(), static_cast<int64_t>(name.size()), 1, type, v, len);
    }
    // Asks for type 3, the 8-byte integer, whatever type was stored, so the kernel has to convert.
    // On failure v should keep what the caller put there.
    QZStatus getInt(const std::u32string &name, int64_t *v) {
        uint64_t len = 8;
        return h->qzNameValueGet(h, name.data(), static_cast<int64_t>(name.size()), 3, v, &len);
    }
    QZHandle *h = nullptr;
};

TEST_F(KernelTest, NamedValueIntegersFromEveryStoredForm) {
    struct Case {
        const char *what;
        uint32_t type;
        std::vector<uint8_t> bytes;
        QZStatus status;
        int64_t value;
    };
    // Gives the raw bytes of the text, four to a character and without a terminator: "42" becomes
    // 8 bytes. A case that wants a terminator adds it itself.
    auto qz = [](const std::u32string &s) {
        std::vector<uint8_t> b(s.size() * 4);
        std::memcpy(b.data(), s.data(), b.size());
        return b;
    };
    auto chars = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    int64_t big = -1234567890123LL;
    std::vector<uint8_t> raw(8);
    std::memcpy(raw.data(), &big, 8);
    // The 4-byte case is little-endian 0xFFFFFFFE and must be sign-extended to -2, not read as
    // 4294967294. The twenty nines exceed the largest 64-bit integer, about 9.2e18, and must be
    // refused rather than wrapped or clipped.
    const Case cases[] = {
        {"8-byte integer", 3, raw, QZ_OK, big},
        {"4-byte integer", 3, {0xfe, 0xff, 0xff, 0xff}, QZ_OK, -2},
        {"QZChar text", 4, qz(U"42"), QZ_OK, 42},
        {"QZChar text with blanks and terminator", 4, qz(std::u32string(U" -17 ") + U'\0'), QZ_OK, -17},
        {"char text", 1, chars("1950"), QZ_OK, 1950},
        {"char hex text", 1, chars("0x1F"), QZ_OK, 31},
        {"QZChar text that is no number", 4, qz(U"forty"), QZ_E_INVALID, 0},
        {"char text too large", 1, chars("99999999999999999999"), QZ_E_INVALID, 0},
        {"empty", 4, {}, QZ_E_INVALID, 0},
    };
    for (const Case &c : cases) {
        // The cases share one name, so each set also replaces a value of another type or size.
        // Storing an empty value succeeds; only reading it as an integer fails.
        ASSERT_EQ(set(U"QZ.TEST", c.type, c.bytes.data(), c.bytes.size()), QZ_OK) << c.what;
        int64_t v = 555;
        EXPECT_EQ(getInt(U"QZ.TEST", &v), c.status) << c.what;
        EXPECT_EQ(v, c.status == QZ_OK ? c.value : 555) << c.what;  // a failure leaves the value alone
    }
}

TEST_F(KernelTest, NamedValuesCopyDeleteAndDefaults) {
    int64_t v = 555;
    EXPECT_EQ(getInt(U"QZ_NAME_YEARCUTOFF", &v), QZ_E_NOT_FOUND);
    EXPECT_EQ(v, 555);

    const char32_t text[] = U"true";
    // 16 bytes are the four characters of "true" without the terminator, so the stored length
    // alone marks the end.
    ASSERT_EQ(set(U"QZIOM.SSPI_ENABLE", 4, text, 16), QZ_OK);
    char32_t out[8] = {};
    uint64_t len = sizeof out;
    ASSERT_EQ(h->qzNameValueGet(h, U"QZIOM.SSPI_ENABLE", 17, 4, out, &len), QZ_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(std::u32string(out, 4), U"true");
    // A short buffer gets what fits; the length tells the full size.
    char32_t small[2] = {};
    // len goes in as the buffer's size in bytes and comes out as the full stored size: here 8 goes
    // in, two characters are copied and 16 comes out. The status is still QZ_OK, so a caller sees
    // the cut only by comparing lengths.
    len = sizeof small;
    ASSERT_EQ(h->qzNameValueGet(h, U"QZIOM.SSPI_ENABLE", 17, 4, small, &len), QZ_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(std::u32string(small, 2), U"tr");
    // A length of 0 means a NUL-terminated name.
    len = sizeof out;
    EXPECT_EQ(h->qzNameValueGet(h, U"QZIOM.SSPI_ENABLE", 0, 4, out, &len), QZ_OK);

    EXPECT_EQ(h->qzNameValueDelete(h, U"QZIOM.SSPI_ENABLE", 17), QZ_OK);
    // A second delete reports that the name is gone instead of succeeding silently.
    EXPECT_EQ(h->qzNameValueDelete(h, U"QZIOM.SSPI_ENABLE", 17), QZ_E_NOT_FOUND);
    EXPECT_EQ(h->qzNameValueGet(h, U"QZIOM.SSPI_ENABLE", 17, 4, out, &len), QZ_E_NOT_FOUND);

    // host.cpucount comes from the machine until somebody sets it.
    ASSERT_EQ(getInt(U"host.cpucount", &v), QZ_OK);
    EXPECT_EQ(v, sysconf(_SC_NPROCESSORS_ONLN));
    int64_t two = 2;
    ASSERT_EQ(set(U"host.cpucount", 3, &two, 8), QZ_OK);
    ASSERT_EQ(getInt(U"host.cpucount", &v), QZ_OK);
    EXPECT_EQ(v, 2);

    EXPECT_EQ(h->qzNameValueSet(h, nullptr, 3, 1, 3, &two, 8), QZ_E_INVALID);
    // A null value is refused here because its length is 8.
    EXPECT_EQ(h->qzNameValueSet(h, U"x", 1, 1, 3, nullptr, 8), QZ_E_INVALID);
}

TEST_F(KernelTest, NamedValuesFromManyThreads) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the sums are read after
    // the joins.
    std::vector<int> bad(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::u32string name = U"value.";
            name += static_cast<char32_t>(U'a' + t);
            for (int64_t i = 0; i < 500; ++i) {
                if (set(name, 3, &i, 8) != QZ_OK) ++bad[t];
                int64_t v = -1;
                // No other thread writes this name, so the value just set must come back exactly.
                if (getInt(name, &v) != QZ_OK || v != i) ++bad[t];
                int64_t shared = 0;
                // The result is ignored because it depends on timing: the name may not exist yet,
                // or may hold any step of thread 0's loop.
                getInt(U"value.a", &shared);  // read while thread 0 writes it
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(bad[t], 0);
}

TEST_F(KernelTest, UuidsAreRandomVersionFour) {
    uint8_t a[16], b[16];
    ASSERT_EQ(h->qzUuidGenerate(h, a), QZ_OK);
    ASSERT_EQ(h->qzUuidGenerate(h, b), QZ_OK);
    // The high half of byte 6 holds the version, and the top two bits of byte 8 must be 10, the
    // standard variant: 0xA7 & 0xC0 gives 0x80.
    EXPECT_EQ(a[6] >> 4, 4);
    EXPECT_EQ(a[8] & 0xC0, 0x80);
    EXPECT_EQ(b[6] >> 4, 4);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
}

TEST_F(KernelTest, ServiceRequests) {
    // 8: statistics move with real work.
    QZKernelStats before, after;
    ASSERT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &before, QZ_REQ_FLAG), QZ_OK);
    QZPool *p = h->qzPoolCreate(h, nullptr, nullptr, U"p");
    QZEvent *e = h->qzEventCreate(h, nullptr, nullptr, U"e");
    QZLock *l = h->qzLockCreate(h, nullptr, nullptr, U"l");
    p->qzmAlloc(p, 100, 0);
    // Posted before the wait because this one thread does both; nothing else in the test would
    // post e while it waits.
    e->qzEventPost(e, 0);
    h->fallbackThread->qzThreadWait(h->fallbackThread, 1, &e, nullptr, 0, 0);
    // Taken while the pool, event and lock still exist. The object, block and byte counts must
    // match exactly, with 100 bytes for a request of 100; allocs, posts and waits are lower
    // bounds, so other activity in between does no harm.
    ASSERT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, &after, QZ_REQ_FLAG), QZ_OK);
    EXPECT_EQ(after.pools, before.pools + 1);
    EXPECT_EQ(after.events, before.events + 1);
    EXPECT_EQ(after.locks, before.locks + 1);
    EXPECT_EQ(after.poolBlocks, before.poolBlocks + 1);
    EXPECT_EQ(after.poolBytes, before.poolBytes + 100);
    EXPECT_GE(after.allocs, before.allocs + 1);
    EXPECT_GE(after.posts, before.posts + 1);
    EXPECT_GE(after.waits, before.waits + 1);
    p->qzmPoolDestroy(p);
    e->qzEventDestroy(e);
    l->qzLockDestroy(l);

    // 16: GMT seconds since 1960 and the offset to subtract for local time.
    QZClockRecord clock;
    time_t now = time(nullptr);
    ASSERT_EQ(h->qzServiceRequest(h, QZ_REQ_CLOCK, &clock, QZ_REQ_FLAG), QZ_OK);
    // 315619200 is the 3653 days from 1960 to 1970 times 86400 seconds. The tolerance of 5 covers
    // the time between the two clock readings.
    EXPECT_NEAR(clock.gmtSeconds1960, static_cast<double>(now) + 315619200.0, 5.0);
    struct tm local;
    localtime_r(&now, &local);
    // The sign is opposite to tm_gmtoff: one hour east of GMT gives -3600, and subtracting that
    // adds the hour.
    EXPECT_EQ(clock.offsetSeconds, -static_cast<double>(local.tm_gmtoff));

    // 54: an assertion is reported and the host goes on, even when it asks to abort.
    qzmkMemoryAppenderAttach("App.qz");
    // The request takes an untyped pointer, so the order and types of these fields must match what
    // the kernel reads; the line number is passed as text.
    struct {
        const char *expr, *file, *line;
        uint32_t abort;
    } assertion = {"x > 0", "mod.c", "42", 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->qzServiceRequest(h, QZ_REQ_ASSERT, &assertion, QZ_REQ_FLAG), QZ_OK);
    std::string reported = testing::internal::GetCapturedStderr();
    char logged[1024] = {};
    qzmkMemoryAppenderText(logged, sizeof logged);
    qzmkMemoryAppenderDetach();
    // Standard error and the log are joined, so the report may arrive by either way. The log text
    // is fetched before the appender is detached.
    reported += logged;
    EXPECT_NE(reported.find("x > 0"), std::string::npos) << reported;
    EXPECT_NE(reported.find("mod.c"), std::string::npos) << reported;

    // These codes come with null data and must still answer QZ_E_UNSUPPORTED; QZ_E_INVALID is for
    // a known code with null data, as in the statistics request below.
    for (uint32_t code : {0u, 1u, 17u, 46u, 9999u})
        EXPECT_EQ(h->qzServiceRequest(h, code, nullptr, QZ_REQ_FLAG), QZ_E_UNSUPPORTED) << code;
    EXPECT_EQ(h->qzServiceRequest(h, QZ_REQ_STATS, nullptr, QZ_REQ_FLAG), QZ_E_INVALID);
}

TEST_F(KernelTest, FailureInjectionFailsCreatesCleanly) {
    struct Kind {
        const char *name;
        void *(*create)(QZHandle *);
        void (*destroy)(void *);
    };
    // Static because the table's lambdas must convert to plain function pointers and so cannot
    // capture a local. It is assigned separately so that a repeated run of the test gets a new
    // event, not the destroyed one.
    static QZEvent *gate;
    gate = h->qzEventCreate(h, nullptr, nullptr, U"gate");
    const Kind kinds[] = {
        {"pool", [](QZHandle *k) -> void * { return k->qzPoolCreate(k, nullptr, nullptr, U"p"); },
         [](void *o) { static_cast<QZPool *>(o)->qzmPoolDestroy(static_cast<QZPool *>(o)); }},
        {"lock", [](QZHandle *k) -> void * { return k->qzLockCreate(k, nullptr, nullptr, U"l"); },
         [](void *o) { static_cast<QZLock *>(o)->qzLockDestroy(static_cast<QZLock *>(o)); }},
        {"event", [](QZHandle *k) -> void * { return k->qzEventCreate(k, nullptr, nullptr, U"e"); },
         [](void *o) { static_cast<QZEvent *>(o)->qzEventDestroy(static_cast<QZEvent *>(o)); }},
        {"thread",
         [](QZHandle *k) -> void * {
             return k->qzThreadCreate(k, [](void *) -> uint64_t { return 0; }, nullptr, gate, nullptr, 0, nullptr,
                                      U"t");
         },
         [](void *o) { static_cast<QZThread *>(o)->qzThreadDestroy(static_cast<QZThread *>(o)); }},
        {"attention", [](QZHandle *k) -> void * { return k->qzAttnCreate(k, nullptr); },
         [](void *o) { static_cast<QZAttn *>(o)->qzAttnDestroy(static_cast<QZAttn *>(o)); }},
    };
    // Taken after gate is made, so gate is part of the baseline and must live until the loop is
    // over.
    uint64_t live = qzmkLiveObjects();
    for (const Kind &k : kinds) {
        // Counting starts afresh for each kind, so the create to fail is the second one of that
        // kind. The failed create is counted as well, which is why the total below is 3.
        qzmkResetCreateCount();
        qzmkFailCreateAt(2);
        void *first = k.create(h);
        void *second = k.create(h);
        void *third = k.create(h);
        EXPECT_NE(first, nullptr) << k.name;
        EXPECT_EQ(second, nullptr) << k.name;
        EXPECT_NE(third, nullptr) << k.name;  // only the one create fails
        EXPECT_EQ(qzmkCreateCount(), 3u) << k.name;
        if (first) k.destroy(first);
        if (third) k.destroy(third);
        // With the first and third objects destroyed, anything left over would come from the
        // create that failed halfway.
        EXPECT_EQ(qzmkLiveObjects(), live) << k.name;
    }
    qzmkFailCreateAt(1);
    qzmkFailCreateAt(0);  // disarmed again
    QZPool *p = h->qzPoolCreate(h, nullptr, nullptr, U"p");
    EXPECT_NE(p, nullptr);
    if (p) p->qzmPoolDestroy(p);
    gate->qzEventDestroy(gate);
}

}  // namespace
