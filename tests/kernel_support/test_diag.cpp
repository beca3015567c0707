// The diagnostic record manager on the stand-in kernel: records, ranks,
// fields, saved levels, copies, the SQLSTATE filter and table, and the
// manager as a journal.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qzks_diag.h>
#include <qzks_kernel.h>

namespace {

// ---- the stand-in kernel, loaded as the boot kit would find it ----------------

struct KernelLib {
    QZHandle *(*boot)(void) = nullptr;
    void (*destroy)(QZHandle *) = nullptr;
    uint64_t (*live)(void) = nullptr;
    void (*failCreateAt)(uint64_t) = nullptr;
    bool ok = false;
    // Loads the kernel library and looks up its test entry points. ok stays false if the library
    // or one of the four symbols is missing, and the fixture reports that. RTLD_NOW makes
    // unresolved symbols fail here instead of at a later call. The library is not closed, because
    // the function pointers are used until the program ends.
    KernelLib() {
        void *lib = dlopen(QZ_LIB_DIR "/qzmk.so", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        boot = reinterpret_cast<QZHandle *(*)(void)>(dlsym(lib, "qzmkTestBoot"));
        destroy = reinterpret_cast<void (*)(QZHandle *)>(dlsym(lib, "qzmkTestDestroy"));
        live = reinterpret_cast<uint64_t (*)(void)>(dlsym(lib, "qzmkLiveObjects"));
        failCreateAt = reinterpret_cast<void (*)(uint64_t)>(dlsym(lib, "qzmkFailCreateAt"));
        ok = boot && destroy && live && failCreateAt;
    }
};
KernelLib &kernel() {
    // A local static is set up on the first call, once, so the tests share one loaded library.
    static KernelLib k;
    return k;
}

// A pool over a kernel pool that counts its blocks and fails on request.
struct CountingPool {
    // Must be the first member, since cp() turns the QZPool pointer given to the callbacks back
    // into the CountingPool around it.
    QZPool ops;
    QZPool *real;
    // Atomic because the manager may allocate from several threads in the thread test.
    std::atomic<int64_t> live{0};
    std::atomic<int> failFrom{-1};  // allocations left before they fail; -1 never
    bool moveOnShrink = false;      // a shrinking realloc moves the block and spoils the old one
};
CountingPool *cp(QZPool *p) { return reinterpret_cast<CountingPool *>(p); }
// Counts down the allocations that may still succeed. With failFrom = 1 the first call passes and
// sets it to 0, and from then on each call fails until a test sets it back to -1.
bool failNow(CountingPool *c) {
    int n = c->failFrom.load();
    if (n < 0) return false;
    if (n == 0) return true;
    c->failFrom = n - 1;
    return false;
}
void *cpAlloc(QZPool *p, uint64_t size, uint32_t flags) {
    CountingPool *c = cp(p);
    if (failNow(c)) return nullptr;
    // The real pool gets its own pointer and not the wrapper's, because its functions work on its
    // own structure.
    void *b = c->real->qzmAlloc(c->real, size, flags);
    if (b) ++c->live;
    return b;
}
uint32_t cpRelease(QZPool *p, void *b) {
    CountingPool *c = cp(p);
    --c->live;
    return c->real->qzmRelease(c->real, b);
}
// A failed realloc returns null and leaves the old block valid and counted. A realloc of null is a
// new block, so it raises the live count; resizing an existing one does not.
void *cpRealloc(QZPool *p, void *b, uint64_t size, uint32_t flags) {
    CountingPool *c = cp(p);
    if (failNow(c)) return nullptr;
    if (b == nullptr) ++c->live;
    if (c->moveOnShrink && b != nullptr) {  // only for blocks known to be at least size bytes
        void *n = c->real->qzmAlloc(c->real, size, flags);
        if (n == nullptr) return nullptr;
        // Copies size bytes out of the old block, which reads past its end if the block is being
        // grown. That is why moveOnShrink may be on only while the reallocs shrink.
        memcpy(n, b, size);
        // Overwriting the old block before its release makes a late read through an old pointer
        // return visibly wrong bytes, not by chance the right ones.
        memset(b, 0xEE, size);
        c->real->qzmRelease(c->real, b);
        return n;
    }
    return c->real->qzmRealloc(c->real, b, size, flags);
}

// Widens or narrows one character at a time, so these two helpers fit plain ASCII text.
std::u32string u(const char *s) { return std::u32string(s, s + strlen(s)); }
// The length is explicit because an SQLSTATE is held as five characters with no terminator.
std::string a(const QZChar *s, size_t n) { return std::string(s, s + n); }

// A journal that keeps what StatusToJnl hands it: the records' lines.
struct Line {
    uint32_t severity;
    int64_t status;
    std::string state, text;
    int64_t native;
};
struct LineJournal {
    // First member, because ljStatusToJnl casts the journal pointer back to the LineJournal.
    QZJnl j;
    std::vector<Line> lines;
    // What each write returns; a test sets it to play a failing journal.
    QZStatus status = 0;
};
// Reads the arguments of a record line in the order SQLSTATE, text, native code. The types must
// match what the manager passes, in particular a 64-bit native code, because a variadic call does
// not convert them.
QZStatus ljStatusToJnl(QZJnl *j, uint32_t severity, int64_t status, va_list args) {
    auto *lj = reinterpret_cast<LineJournal *>(j);
    const QZChar *state = va_arg(args, const QZChar *);
    const QZChar *text = va_arg(args, const QZChar *);
    int64_t native = va_arg(args, int64_t);
    std::string t;
    for (const QZChar *p = text; *p; ++p) t += static_cast<char>(*p);
    lj->lines.push_back({severity, status, a(state, 5), t, native});
    return lj->status;
}
LineJournal *lineJournal() {
    auto *lj = new LineJournal;
    // Clears just the C structure. Zeroing the whole LineJournal would destroy the vector that new
    // has already constructed.
    memset(&lj->j, 0, sizeof lj->j);
    lj->j.magic = QZ_MAGIC_NEVO;
    lj->j.StatusToJnl = ljStatusToJnl;
    return lj;
}

// Every test gets a freshly booted kernel and a manager whose memory comes from the counting pool.
// TearDown takes them apart in reverse order and checks that the pool blocks and the kernel
// objects are back to their starting counts, so each test is a leak test as well.
class DiagMgr : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kernel().ok) << "stand-in kernel not found in " QZ_LIB_DIR;
        saved_ = Exported_QZHandle;
        // Taken before the boot, so the later comparison covers the kernel handle itself too.
        liveBefore_ = kernel().live();
        h_ = kernel().boot();
        ASSERT_NE(h_, nullptr);
        Exported_QZHandle = h_;
        QZPoolParms pp{};
        pool_.real = h_->qzPoolCreate(h_, &pp, nullptr, U"diag test pool");
        // Copies the whole function table first and then replaces three entries, so the others
        // still lead to the real pool's functions.
        pool_.ops = *pool_.real;
        pool_.ops.qzmAlloc = cpAlloc;
        pool_.ops.qzmRelease = cpRelease;
        pool_.ops.qzmRealloc = cpRealloc;
        // Flags of 0 leave the virtual journal uncreated; a test that needs it gets it through
        // getVJnlHandle.
        ASSERT_EQ(tsdAlloc(&m_, &pool_.ops, 0, 0), 0u);
    }
    void TearDown() override {
        // The manager must go first: its blocks return to the pool, the pool needs the kernel, and
        // the count below means something only once the manager is gone.
        tsdDestroy(m_);
        EXPECT_EQ(pool_.live.load(), 0);  // every record, level, filter and block came back
        pool_.real->qzmPoolDestroy(pool_.real);
        kernel().destroy(h_);
        EXPECT_EQ(kernel().live(), liveBefore_);
        Exported_QZHandle = saved_;
    }

    // Adds a record whose message is exactly text.
    QZStatus add(const char *state, const std::string &text, int32_t native = 0, uint32_t *no = nullptr) {
        std::u32string t(text.begin(), text.end());
        std::u32string s = state ? u(state) : U"";
        // The free text message takes a length and a pointer as variadic arguments. The length
        // must be cast to int64_t, since nothing converts it on the way.
        return m_->addRec(m_, state ? s.c_str() : nullptr, native, no, static_cast<int32_t>(TSD_FREE_TEXT_MSG),
                          static_cast<int64_t>(t.size()), t.c_str());
    }
    // The records in rank order as "STATE:text".
    std::vector<std::string> ranked(TSDiagMgr *m = nullptr) {
        if (!m) m = m_;
        std::vector<std::string> out;
        for (int n = 1;; ++n) {
            // 600 characters hold the longest message of 512 and its terminator, so no text is cut
            // and a nonzero status means the end of the records.
            QZChar state[5], text[600];
            int32_t len = 0;
            if (m->getDiagRec(m, n, state, nullptr, text, 600, &len) != 0) break;
            out.push_back(a(state, 5) + ":" + a(text, static_cast<size_t>(len)));
        }
        return out;
    }
    // The record chain, newest first, as "number STATE".
    std::vector<std::string> chain(TSDiagMgr *m = nullptr) {
        if (!m) m = m_;
        std::vector<std::string> out;
        // Walks the links directly, so it shows insertion order and record numbers, whereas
        // ranked() shows the order that callers see.
        for (TSDiagRec *r = m->records; r; r = r->next) out.push_back(std::to_string(r->recNo) + " " + a(r->sqlstate, 5));
        return out;
    }
    QZStatus setFilter(const char *text) {
        std::u32string t = u(text);
        // Option lengths are in bytes, so the character count is multiplied by 4. The terminator
        // is not included.
        return m_->setOption(m_, TSD_OPT_FILTER, t.data(), t.size() * 4);
    }
    std::string filter() {
        QZChar buf[700];
        // The length comes back in bytes without the terminator; 700 characters leave room for the
        // longest filter of 600.
        uint64_t len = 0;
        EXPECT_EQ(m_->getOption(m_, TSD_OPT_FILTER, buf, sizeof buf, &len), 0u);
        return a(buf, len / 4);
    }

    QZHandle *h_ = nullptr, *saved_ = nullptr;
    uint64_t liveBefore_ = 0;
    CountingPool pool_;
    TSDiagMgr *m_ = nullptr;
};

// A manager must be complete or not exist. The spare out-of-memory record is rendered during
// creation, when memory is still to be had. Each table row makes one step fail and expects that
// step's status, a null result and no blocks left behind.
TEST_F(DiagMgr, CreationAndItsFailures) {
    EXPECT_EQ(m_->count, 0u);
    EXPECT_EQ(a(m_->spare.rec.sqlstate, 5), "HY001");
    EXPECT_EQ(a(m_->spare.rec.text, m_->spare.rec.textLength), "Memory allocation error.");
    EXPECT_EQ(m_->vjnl, nullptr);

    struct Case {
        uint32_t flags;
        uint64_t failCreate;  // the kernel create that fails (1: the manager's lock)
        int failAlloc;        // pool allocations that succeed first, -1 none
        QZStatus expected;
    } cases[] = {
        {TSD_ALLOC_VJNL, 0, -1, 0},
        {0, 0, 0, QZ_E_NOMEM},
        {0, 1, -1, QZ_E_NOMEM},
        {0, 2, -1, TSD_NO_LOCALE_JOURNAL},
        {TSD_ALLOC_VJNL, 2, -1, QZ_E_NOMEM},  // the virtual journal's lock
        {TSD_ALLOC_VJNL, 3, -1, TSD_NO_LOCALE_JOURNAL},
        {TSD_ALLOC_VJNL, 0, 1, QZ_E_NOMEM},   // the callback block
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.failCreate) + " " + std::to_string(c.failAlloc));
        const int64_t blocks = pool_.live;
        // Numbers the kernel object creation that fails, counted from here; 0 turns the failure
        // off again.
        kernel().failCreateAt(c.failCreate);
        pool_.failFrom = c.failAlloc;
        // A value that is not null shows that a failed creation really sets the result to null.
        TSDiagMgr *m = reinterpret_cast<TSDiagMgr *>(1);
        EXPECT_EQ(tsdAlloc(&m, &pool_.ops, 0, c.flags), c.expected);
        kernel().failCreateAt(0);
        pool_.failFrom = -1;
        if (c.expected == 0) {
            ASSERT_NE(m, nullptr);
            EXPECT_NE(m->vjnl, nullptr);
            EXPECT_EQ(m->getVJnlHandle(m), m->vjnl);
            tsdDestroy(m);
        } else {
            EXPECT_EQ(m, nullptr);
        }
        EXPECT_EQ(pool_.live.load(), blocks);
    }
    // Destroying a null manager is allowed.
    tsdDestroy(nullptr);
}

TEST_F(DiagMgr, AddedRecordsAndTheirLimits) {
    uint32_t no = 0;
    EXPECT_EQ(add("42S02", "no table  ", 7, &no), 0u);
    EXPECT_EQ(no, 1u);
    TSDiagRec *r = m_->getRec(m_, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(a(r->text, r->textLength), "no table");  // trailing blanks stripped
    // A new record starts with column -1 and row 0 until setField changes them.
    EXPECT_EQ(r->native, 7);
    EXPECT_EQ(r->column, -1);
    EXPECT_EQ(r->row, 0);

    // A null or empty SQLSTATE becomes HY000. Trailing blanks go before the length is checked: 512
    // characters and three blanks fit without a warning, while 513 letters are cut to 512 and
    // reported.
    struct Case {
        const char *state;
        std::string text;
        QZStatus status;
        std::string kept;  // STATE:text of the newest record
    } cases[] = {
        {nullptr, "x", 0, "HY000:x"},
        {"", "y", 0, "HY000:y"},
        {"01000", std::string(513, 'a'), TSD_TRUNCATED, "01000:" + std::string(512, 'a')},
        {"01000", std::string(700, 'b'), TSD_TRUNCATED, "01000:" + std::string(512, 'b')},
        {"01000", std::string(512, 'c') + "   ", 0, "01000:" + std::string(512, 'c')},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(add(c.state, c.text), c.status);
        TSDiagRec *n = m_->records;
        EXPECT_EQ(a(n->sqlstate, 5) + ":" + a(n->text, n->textLength), c.kept);
    }
    // No-data codes add nothing.
    const uint32_t count = m_->count;
    // The status is 0 although nothing was added, so a caller cannot take 0 as proof of a new
    // record.
    EXPECT_EQ(m_->addRec(m_, nullptr, 0, nullptr, static_cast<int32_t>(TSD_NO_DATA)), 0u);
    EXPECT_EQ(m_->addRec(m_, nullptr, 0, nullptr, static_cast<int32_t>(TSD_NO_DATA_FOUND)), 0u);
    EXPECT_EQ(m_->count, count);

    // A rendered status code, and the full stop option.
    ASSERT_EQ(m_->addRec(m_, U"HY024", 1, nullptr, static_cast<int32_t>(TSD_BAD_OPTION_VALUE)), 0u);
    EXPECT_EQ(a(m_->records->text, m_->records->textLength), "Invalid option value.");
    uint8_t on = 1;
    ASSERT_EQ(m_->setOption(m_, TSD_OPT_FULL_STOP, &on, 1), 0u);
    add("01000", "end  ");
    add("01000", "none");
    // The full stop goes where trailing blanks were removed: "end  " becomes "end.", but "none"
    // had no blanks and stays as it is.
    EXPECT_EQ(a(m_->records->next->text, m_->records->next->textLength), "end.");
    EXPECT_EQ(a(m_->records->text, m_->records->textLength), "none");

    // Up to 1024 records; the 1025th is refused.
    while (m_->count < TSD_MAX_RECORDS) ASSERT_EQ(add("01000", "fill"), 0u);
    EXPECT_EQ(add("01000", "one too many"), TSD_ERROR);
    // The limit is checked ahead of the length, so an overlong text gives the error and not the
    // truncation status.
    EXPECT_EQ(add("01000", std::string(700, 'z')), TSD_ERROR);
    // The spare needs no memory but still counts as a record, so a full manager refuses it too.
    EXPECT_EQ(m_->addRec(m_, nullptr, 0, nullptr, static_cast<int32_t>(QZ_E_NOMEM)), TSD_ERROR);
    EXPECT_EQ(m_->count, TSD_MAX_RECORDS);
}

// When a record cannot be allocated, the manager links in its built-in spare instead, so the
// caller still finds a trace of the trouble. The spare exists once per manager, and further
// failures do not link it again.
TEST_F(DiagMgr, OutOfMemoryIsKeptAsTheSpareRecordOnce) {
    add("42000", "first");
    // From here each allocation fails, including the first.
    pool_.failFrom = 0;
    uint32_t no = 0;
    EXPECT_EQ(add("42000", "lost"), QZ_E_NOMEM);
    // The truncation status hides the memory failure in this case, so the status alone does not
    // tell that the record was lost.
    EXPECT_EQ(add("01000", std::string(900, 'q')), TSD_TRUNCATED);  // lost, and overlong
    // Asking for the out-of-memory record itself succeeds, because the spare is exactly that
    // record. It reports the number 2 that the first failure gave it.
    EXPECT_EQ(m_->addRec(m_, nullptr, 0, &no, static_cast<int32_t>(QZ_E_NOMEM)), 0u);
    EXPECT_EQ(no, 2u);  // one number, however often it stands in
    // A push that fails leaves the current level in place, as the chain below shows.
    EXPECT_EQ(m_->push(m_, 0), QZ_E_NOMEM);
    pool_.failFrom = -1;
    EXPECT_EQ(m_->count, 2u);
    EXPECT_EQ(chain(), (std::vector<std::string>{"2 HY001", "1 42000"}));
    // One rank: the newest first.
    EXPECT_EQ(ranked(), (std::vector<std::string>{"HY001:Memory allocation error.", "42000:first"}));
    // The spare is never changed or freed; it leaves the chain with clear.
    EXPECT_EQ(m_->setField(m_, 2, TSD_DIAG_NATIVE, reinterpret_cast<void *>(5), 0), 0u);
    EXPECT_EQ(m_->records->native, static_cast<int32_t>(TSD_OUT_OF_MEMORY_MSG));
    EXPECT_EQ(m_->clear(m_, 1), 0u);
    // Once clear(1) has removed number 2, the spare is free to stand in again.
    EXPECT_EQ(m_->spareInUse, 0u);
    EXPECT_EQ(chain(), std::vector<std::string>{"1 42000"});
}

// Callers read records by importance and not by age. The order depends on the SQLSTATE, and within
// one rank the newer record comes first.
TEST_F(DiagMgr, RecordsReadBackInRankOrder) {
    for (const char *s : {"01000", "42000", "25000", "00000"}) add(s, s);
    EXPECT_EQ(ranked(), (std::vector<std::string>{"25000:25000", "42000:42000", "01000:01000", "00000:00000"}));
    m_->clear(m_, 0);
    // Rank 0 first, then other classes, classes above HZ, 02, 01, 00; newest first within a rank.
    const char *added[] = {"00000", "01004", "02000", "IM001", "HZ000", "HY000", "42S02", "40001", "2D000",
                           "08007", "HY012", "08001", "HYT00", "01S02"};
    for (const char *s : added) add(s, "");
    // HY012, 08007, 2D000 and 40001 share rank 0 and appear in the reverse of the order they were
    // added. HYT00 follows although it is newer than all four, because rank goes before age.
    std::vector<std::string> expected = {"HY012:", "08007:", "2D000:", "40001:", "HYT00:", "08001:", "42S02:",
                                         "HY000:", "HZ000:", "IM001:", "02000:", "01S02:", "01004:", "00000:"};
    EXPECT_EQ(ranked(), expected);
    // A changed SQLSTATE changes the order.
    ASSERT_EQ(m_->setField(m_, 14, TSD_DIAG_SQLSTATE, U"25000", 0), 0u);
    EXPECT_EQ(ranked().front(), "25000:");
}

// The capacity counts characters including the terminator: 7 holds "abcdef", 6 holds "abcde", and
// 1 holds the terminator alone. A capacity of 0 is not an error and writes no text. Position 0 is
// an error, while a position past the last record is the normal end of the data.
TEST_F(DiagMgr, GetDiagRecCutsToCapacity) {
    add("42000", "abcdef", 9);
    struct Case {
        int32_t n, capacity;
        QZStatus status;
        std::string text;
    } cases[] = {
        {1, 7, 0, "abcdef"},
        {1, 6, TSD_SUCCESS_WITH_INFO, "abcde"},
        {1, 1, TSD_SUCCESS_WITH_INFO, ""},
        {1, 0, 0, "untouched"},
        {0, 10, TSD_ERROR, "untouched"},
        {1, -1, TSD_ERROR, "untouched"},
        {2, 10, TSD_NO_DATA, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.capacity));
        // A known starting text shows whether the call wrote to the buffer at all.
        std::u32string buf = u("untouched");
        int32_t native = 0, len = -1;
        QZChar state[5] = {};
        EXPECT_EQ(m_->getDiagRec(m_, c.n, state, &native, buf.data(), c.capacity, &len), c.status);
        EXPECT_EQ(a(buf.c_str(), std::char_traits<char32_t>::length(buf.c_str())), c.text);
        if (c.status == 0 || c.status == TSD_SUCCESS_WITH_INFO) {
            // A caller can use this length to get a buffer that is large enough and ask again.
            EXPECT_EQ(len, 6);  // always the full length
            EXPECT_EQ(native, 9);
            EXPECT_EQ(a(state, 5), "42000");
        }
    }
}

// Buffer lengths here are bytes, and a character takes 4. Text is cut to whole characters with a
// terminator, so 20 bytes give "4200" of "42000". A 4-byte number is written whole or not at all.
// A length of 0 asks for the size and gives no warning.
TEST_F(DiagMgr, GetDiagFieldRespectsTheBufferLength) {
    add("IM002", "driver");
    add("42S02", "table", -5);
    add("42000", "syntax");
    m_->returnCode = 3;
    // setField goes by record number but getDiagField by rank: number 3 is the newest record,
    // "syntax", which the table reads as position 1.
    ASSERT_EQ(m_->setField(m_, 3, TSD_DIAG_COLUMN_NUMBER, reinterpret_cast<void *>(4), 0), 0u);
    struct Case {
        uint32_t n;
        int32_t field, bufferLength;
        QZStatus status;
        uint32_t length;
        std::string text;   // for text fields
        int64_t word;       // for 4-byte fields; -99 when nothing is written
    } cases[] = {
        {0, TSD_DIAG_RETURNCODE, 4, 0, 4, "", 3},
        {0, TSD_DIAG_NUMBER, 8, 0, 4, "", 3},
        {0, TSD_DIAG_NUMBER, 3, TSD_SUCCESS_WITH_INFO, 4, "", -99},  // too short: nothing written
        {0, TSD_DIAG_NUMBER, 0, 0, 4, "", -99},
        {1, TSD_DIAG_SQLSTATE, 24, 0, 20, "42000", 0},
        {1, TSD_DIAG_SQLSTATE, 20, TSD_SUCCESS_WITH_INFO, 20, "4200", 0},
        {1, TSD_DIAG_SQLSTATE, 3, TSD_SUCCESS_WITH_INFO, 20, "", -99},
        {1, TSD_DIAG_MESSAGE_TEXT, 28, 0, 24, "syntax", 0},
        {1, TSD_DIAG_MESSAGE_TEXT, 8, TSD_SUCCESS_WITH_INFO, 24, "s", 0},
        {1, TSD_DIAG_CLASS_ORIGIN, 64, 0, 32, "ISO 9075", 0},
        {3, TSD_DIAG_CLASS_ORIGIN, 64, 0, 32, "ODBC 3.0", 0},
        {1, TSD_DIAG_SUBCLASS_ORIGIN, 64, 0, 32, "ISO 9075", 0},
        {2, TSD_DIAG_SUBCLASS_ORIGIN, 64, 0, 32, "ODBC 3.0", 0},
        {3, TSD_DIAG_SUBCLASS_ORIGIN, 64, 0, 32, "ODBC 3.0", 0},
        {1, TSD_DIAG_CONNECTION_NAME, 64, 0, 0, "", 0},
        {1, TSD_DIAG_SERVER_NAME, 64, 0, 0, "", 0},
        {2, TSD_DIAG_NATIVE, 4, 0, 4, "", -5},
        {2, TSD_DIAG_NATIVE, 2, TSD_SUCCESS_WITH_INFO, 4, "", -99},
        {1, TSD_DIAG_COLUMN_NUMBER, 4, 0, 4, "", 4},
        {2, TSD_DIAG_COLUMN_NUMBER, 4, 0, 4, "", -1},
        {2, TSD_DIAG_ROW_NUMBER, 4, 0, 4, "", 0},
        {4, TSD_DIAG_NATIVE, 4, TSD_NO_DATA, 0, "", -99},
        {0, TSD_DIAG_NATIVE, 4, TSD_NO_DATA, 0, "", -99},
        {1, 7, 64, TSD_ERROR, 0, "", -99},
        {1, TSD_DIAG_NATIVE, -1, TSD_ERROR, 0, "", -99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " field " + std::to_string(c.field) + " buffer " +
                     std::to_string(c.bufferLength));
        // The buffer is larger than the caller says: nothing may land past what it said.
        union {
            QZChar text[32];
            int32_t word;
            uint8_t bytes[128];
        } buf;
        // A byte pattern that is none of the expected values makes each unwanted write visible.
        memset(buf.bytes, 0xAB, sizeof buf.bytes);
        uint32_t len = 0;
        EXPECT_EQ(m_->getDiagField(m_, c.n, c.field, buf.bytes, c.bufferLength, &len), c.status);
        EXPECT_EQ(len, c.length);
        // A negative length allows no bytes, so for it the whole buffer must stay untouched.
        const size_t limit = c.bufferLength > 0 ? static_cast<size_t>(c.bufferLength) : 0;
        for (size_t i = limit; i < sizeof buf.bytes; ++i) ASSERT_EQ(buf.bytes[i], 0xAB) << "byte " << i;
        bool isText = c.field == TSD_DIAG_SQLSTATE || c.field == TSD_DIAG_MESSAGE_TEXT ||
                      c.field == TSD_DIAG_CLASS_ORIGIN || c.field == TSD_DIAG_SUBCLASS_ORIGIN ||
                      c.field == TSD_DIAG_CONNECTION_NAME || c.field == TSD_DIAG_SERVER_NAME;
        // -99 is a mark in the table for "nothing written", so here even the bytes inside the
        // stated length must be unchanged.
        if (c.word == -99) {
            for (size_t i = 0; i < limit; ++i) EXPECT_EQ(buf.bytes[i], 0xAB);
        } else if (isText) {
            EXPECT_EQ(a(buf.text, std::char_traits<char32_t>::length(buf.text)), c.text);
        } else {
            EXPECT_EQ(buf.word, c.word);
        }
    }
    uint32_t len = 0;
    // With a null buffer the stated length is ignored and the call reports the size: 6 characters
    // * 4 = 24 bytes.
    EXPECT_EQ(m_->getDiagField(m_, 1, TSD_DIAG_MESSAGE_TEXT, nullptr, 100, &len), 0u);  // length only
    EXPECT_EQ(len, 24u);
}

// Numeric values travel in the pointer argument itself, while texts are pointed to. For a text, -3
// means up to its terminator, a positive length is in bytes, and -2 is refused. The header fields
// and the class origin cannot be set.
TEST_F(DiagMgr, SetFieldAndClear) {
    add("42000", "a");
    add("42000", "b");
    add("42000", "c");
    m_->rowOffset = 10;
    const QZChar longer[] = U"a much longer message text";
    struct Case {
        uint32_t recNo;
        int32_t field;
        const void *value;
        int32_t length;
        QZStatus status;
    } cases[] = {
        {1, TSD_DIAG_MESSAGE_TEXT, longer, -3, 0},
        {2, TSD_DIAG_MESSAGE_TEXT, longer, 8, 0},
        {2, TSD_DIAG_ROW_NUMBER, reinterpret_cast<void *>(5), 0, 0},
        {3, TSD_DIAG_ROW_NUMBER, reinterpret_cast<void *>(0), 0, 0},
        {3, TSD_DIAG_NATIVE, reinterpret_cast<void *>(-8), 0, 0},
        {3, TSD_DIAG_SQLSTATE, U"01S02", 0, 0},
        {3, TSD_DIAG_RETURNCODE, nullptr, 0, TSD_BAD_FIELD},
        {3, TSD_DIAG_NUMBER, nullptr, 0, TSD_BAD_FIELD},
        {3, TSD_DIAG_CLASS_ORIGIN, nullptr, 0, TSD_BAD_FIELD},
        {9, TSD_DIAG_NATIVE, nullptr, 0, TSD_NO_DATA},
        {1, TSD_DIAG_MESSAGE_TEXT, longer, -2, TSD_ERROR},
    };
    for (const Case &c : cases) EXPECT_EQ(m_->setField(m_, c.recNo, c.field, c.value, c.length), c.status);
    EXPECT_EQ(a(m_->getRec(m_, 1)->text, m_->getRec(m_, 1)->textLength), "a much longer message text");
    // 8 bytes are two characters. The trailing blank stays, unlike in a record made by addRec.
    EXPECT_EQ(a(m_->getRec(m_, 2)->text, m_->getRec(m_, 2)->textLength), "a ");
    // The row given is relative to rowOffset: 5 + 10 = 15. Row 0 is kept as 0 and gets no offset.
    EXPECT_EQ(m_->getRec(m_, 2)->row, 15);
    EXPECT_EQ(m_->getRec(m_, 3)->row, 0);
    EXPECT_EQ(m_->getRec(m_, 3)->native, -8);
    EXPECT_EQ(a(m_->getRec(m_, 3)->sqlstate, 5), "01S02");
    // A grown record that cannot be had leaves the record as it was.
    pool_.failFrom = 0;
    // 100 bytes are 25 characters, so the record has to grow. The new memory must be had before
    // the old text is touched.
    EXPECT_EQ(m_->setField(m_, 2, TSD_DIAG_MESSAGE_TEXT, longer, 100), QZ_E_NOMEM);
    pool_.failFrom = -1;
    EXPECT_EQ(a(m_->getRec(m_, 2)->text, 2), "a ");

    // clear: -1 keeps all, n keeps numbers up to n, 0 starts over.
    EXPECT_EQ(m_->clear(m_, static_cast<uint32_t>(-1)), 0u);
    EXPECT_EQ(m_->count, 3u);
    EXPECT_EQ(m_->clear(m_, 2), 0u);
    EXPECT_EQ(chain(), (std::vector<std::string>{"2 42000", "1 42000"}));
    add("42000", "d");
    // Removing number 3 does not free the number: the next record is 4, and an old number cannot
    // come to mean a different record.
    EXPECT_EQ(chain().front(), "4 42000");  // numbering goes on
    EXPECT_EQ(m_->clear(m_, 0), 0u);
    EXPECT_EQ(m_->count, 0u);
    // Clearing with 0 also resets the row offset and starts the numbering at 1 again, which
    // clearing with a higher number does not do.
    EXPECT_EQ(m_->rowOffset, 0u);
    uint32_t no = 0;
    add("42000", "e", 0, &no);
    EXPECT_EQ(no, 1u);
}

// A message may be shortened to a piece of itself, read through getRec: the
// record's memory must not go away before the piece is copied.
TEST_F(DiagMgr, SetFieldTakesTheTextFromTheRecordItself) {
    // Makes the pool move the record when it shrinks and spoil the old block, so a text read after
    // the resize comes out wrong.
    pool_.moveOnShrink = true;
    // The source starts skip characters into "hello world". A length of 20 bytes from the start
    // gives "hello", and 8 bytes from position 3 give "lo".
    struct Case {
        size_t skip;
        int32_t length;
        const char *text;
    } cases[] = {{6, -3, "world"}, {0, 20, "hello"}, {3, 8, "lo"}, {10, 4, "d"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(m_->clear(m_, 0), 0u);
        add("42000", "hello world");
        TSDiagRec *r = m_->getRec(m_, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(m_->setField(m_, 1, TSD_DIAG_MESSAGE_TEXT, r->text + c.skip, c.length), 0u);
        // Fetched again because setField may have moved the record, which leaves the earlier
        // pointer dangling.
        r = m_->getRec(m_, 1);
        EXPECT_EQ(a(r->text, r->textLength), c.text);
        EXPECT_EQ(r->text[r->textLength], 0u);
        EXPECT_EQ(a(r->sqlstate, 5), "42000");
    }
    // Off again, since the moving realloc would read past the old block if a record grew.
    pool_.moveOnShrink = false;
}

// push puts the records and the filter aside and starts a new level; pop decides which records and
// which filter survive. KEEP retains the current level's settings, DISCARD drops the records, and
// the two combine. MERGE gives the saved records new numbers, 4 and 5, and puts them in front of
// the current 3.
TEST_F(DiagMgr, PushAndPopSaveAndRestoreLevels) {
    struct Case {
        uint32_t pushFlags, popFlags;
        std::vector<std::string> chain;  // after pop
        std::string filter;
    } cases[] = {
        {0, 0, {"2 42000", "1 01000"}, "01 "},                       // restore
        {0, TSD_POP_DISCARD, {}, "01 "},                              // saved settings, no records
        {0, TSD_POP_KEEP, {"3 HY000"}, "22 "},                        // keep the current level
        {0, TSD_POP_KEEP | TSD_POP_DISCARD, {}, "22 "},
        {0, TSD_POP_MERGE, {"5 42000", "4 01000", "3 HY000"}, "22 "},  // saved in front of current
        {TSD_PUSH_COPY, 0, {"2 42000", "1 01000"}, "01 "},
        {TSD_PUSH_COPY, TSD_POP_KEEP, {"5 HY000", "4 01000", "3 42000"}, "22 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pushFlags) + " / " + std::to_string(c.popFlags));
        m_->clear(m_, 0);
        ASSERT_EQ(setFilter("01"), 0u);
        add("01000", "w");
        add("42000", "e");
        // Set directly so that the copy made by push can be recognised by its row.
        m_->getRec(m_, 2)->row = 7;
        ASSERT_EQ(m_->push(m_, c.pushFlags), 0u);
        EXPECT_EQ(filter(), "01 ");  // the new level filters as the saved one
        if (c.pushFlags & TSD_PUSH_COPY) {
            // Copies in reverse order with new numbers, rows as they stood.
            EXPECT_EQ(chain(), (std::vector<std::string>{"4 01000", "3 42000"}));
            EXPECT_EQ(m_->getRec(m_, 3)->row, 7);
        } else {
            EXPECT_EQ(m_->count, 0u);
        }
        // The new level gets a different filter, so the filter read after pop tells whose settings
        // were kept.
        ASSERT_EQ(setFilter("22"), 0u);
        // Its number depends on the push: 3 after a plain one, since numbering goes on across
        // levels, and 5 when two copies were made first.
        add("HY000", "x");
        EXPECT_EQ(m_->pop(m_, c.popFlags), 0u);
        EXPECT_EQ(chain(), c.chain);
        EXPECT_EQ(m_->count, c.chain.size());
        EXPECT_EQ(filter(), c.filter);
        // Each form of pop uses up the saved level, including those that keep the current one.
        EXPECT_EQ(m_->saved, nullptr);
    }
    EXPECT_EQ(m_->pop(m_, 0), TSD_ERROR);  // nothing saved

    // Levels nest; the spare record of a saved level comes back as it was.
    m_->clear(m_, 0);
    pool_.failFrom = 0;
    add("42000", "lost");
    pool_.failFrom = -1;
    // Two pushes save first the level with the spare and then an empty one, so the first pop finds
    // no records and the second finds the spare.
    ASSERT_EQ(m_->push(m_, 0), 0u);
    ASSERT_EQ(m_->push(m_, 0), 0u);
    add("01000", "inner");
    EXPECT_EQ(m_->pop(m_, 0), 0u);
    EXPECT_EQ(m_->count, 0u);
    EXPECT_EQ(m_->pop(m_, 0), 0u);
    EXPECT_EQ(chain(), std::vector<std::string>{"1 HY001"});
    // The address is compared and not just the text: the chain must link the record built into the
    // manager, not an allocated copy.
    EXPECT_EQ(m_->records, &m_->spare.rec);
    // The destructor releases levels still saved.
    m_->push(m_, 0);
    add("01000", "left");
    m_->push(m_, 0);
}

TEST_F(DiagMgr, CopyBetweenManagers) {
    TSDiagMgr *src = nullptr;
    // The second manager uses the same counting pool, so it has to be destroyed within the test or
    // TearDown would count its blocks as leaked.
    ASSERT_EQ(tsdAlloc(&src, &pool_.ops, 0, 0), 0u);
    // Leaves three records in the source, with its own spare in the middle. Such a spare is part
    // of the source manager and cannot be handed over, which is why the destination links its own.
    auto fill = [&]() {
        src->clear(src, 0);
        src->addRec(src, U"01000", 1, nullptr, static_cast<int32_t>(TSD_FREE_TEXT_MSG), int64_t(1), U"a");
        src->addRec(src, nullptr, 0, nullptr, static_cast<int32_t>(QZ_E_NOMEM));
        src->addRec(src, U"42000", 2, nullptr, static_cast<int32_t>(TSD_FREE_TEXT_MSG), int64_t(1), U"b");
    };
    struct Case {
        uint32_t flags;
        std::vector<std::string> chain;
        uint32_t sourceCount;
    } cases[] = {
        // Kept in order, numbered on, the newest highest; HY001 is the destination's own spare.
        {0, {"4 HY001", "3 42000", "2 01000", "1 42000"}, 3},
        {TSD_COPY_REPLACE, {"3 HY001", "2 42000", "1 01000"}, 3},
        {TSD_COPY_MOVE, {"4 HY001", "3 42000", "2 01000", "1 42000"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        m_->clear(m_, 0);
        add("42000", "mine");
        fill();
        EXPECT_EQ(m_->copy(m_, src, c.flags), 0u);
        EXPECT_EQ(chain(), c.chain);
        // A move empties the source once its records have arrived; a plain copy leaves it alone.
        EXPECT_EQ(src->count, c.sourceCount);
    }
    EXPECT_EQ(a(m_->getRec(m_, 2)->text, 1), "a");
    EXPECT_EQ(m_->getRec(m_, 2)->native, 1);

    // A copy that runs out of memory adds nothing but the spare and moves nothing.
    m_->clear(m_, 0);
    fill();
    // The first record is copied and the second fails. The copy already made must be released
    // again, because the chain below holds nothing but the spare.
    pool_.failFrom = 1;
    EXPECT_EQ(m_->copy(m_, src, TSD_COPY_MOVE), QZ_E_NOMEM);
    pool_.failFrom = -1;
    EXPECT_EQ(chain(), std::vector<std::string>{"1 HY001"});
    EXPECT_EQ(src->count, 3u);

    // A destination near its limit takes the newest records that fit.
    m_->clear(m_, 0);
    src->clear(src, 0);
    src->addRec(src, U"01000", 1, nullptr, static_cast<int32_t>(TSD_FREE_TEXT_MSG), int64_t(3), U"old");
    src->addRec(src, U"42000", 2, nullptr, static_cast<int32_t>(TSD_FREE_TEXT_MSG), int64_t(3), U"new");
    while (m_->count < TSD_MAX_RECORDS - 1) add("01000", "fill");
    // One place is left for two records. The newer one takes it, and the error tells the caller
    // that the copy is incomplete.
    EXPECT_EQ(m_->copy(m_, src, TSD_COPY_MOVE), TSD_ERROR);
    EXPECT_EQ(m_->count, TSD_MAX_RECORDS);
    EXPECT_EQ(a(m_->records->text, 3), "new");
    EXPECT_EQ(src->count, 2u);  // not moved: not everything arrived
    m_->clear(m_, 0);
    add("42000", "one");

    // The same manager: only both flags together clear it.
    EXPECT_EQ(m_->copy(m_, m_, TSD_COPY_MOVE), 0u);
    EXPECT_EQ(m_->count, 1u);
    EXPECT_EQ(m_->copy(m_, m_, TSD_COPY_MOVE | TSD_COPY_REPLACE), 0u);
    EXPECT_EQ(m_->count, 0u);
    tsdDestroy(src);
}

// The filter is a list of SQLSTATE prefixes, stored with one blank after each word. "+" appends
// words, "-" alone removes the last word, and other text replaces the list. A rejected change
// leaves the old list in force.
TEST_F(DiagMgr, FilterOption) {
    struct Step {
        const char *text;
        QZStatus status;
        std::string filter;
    } steps[] = {
        {"01 22", 0, "01 22 "},
        {"+HY  ", 0, "01 22 HY "},
        {"-", 0, "01 22 "},
        {"-", 0, "01 "},
        {"-", 0, ""},
        {"-", 0, ""},
        {"42S", 0, "42S "},
        {"+H", 0, ""},  // an addition under two characters clears
        {"08", 0, "08 "},
        {"-x", TSD_BAD_OPTION_VALUE, "08 "},
        {"", 0, ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(setFilter(s.text), s.status);
        EXPECT_EQ(filter(), s.filter);
    }
    // Grows in steps up to 600 characters.
    std::string big = "AA";
    for (int i = 0; i < 197; ++i) big += " AA";  // 593 characters, 594 stored
    EXPECT_EQ(setFilter(big.c_str()), 0u);
    EXPECT_EQ(filter().size(), 594u);
    // 594 stored characters, six more and the closing blank make 601, one over the limit. With
    // five the total is exactly 600.
    EXPECT_EQ(setFilter("+BBBBBB"), TSD_BAD_OPTION_VALUE);
    EXPECT_EQ(filter().size(), 594u);
    EXPECT_EQ(setFilter("+BBBBB"), 0u);
    EXPECT_EQ(filter().size(), 600u);

    QZChar odd[2] = {U'0', U'1'};
    // 7 bytes are not a whole number of 4-byte characters, and in the next call the pointer is not
    // aligned for one. Both are refused before the text is read as characters.
    EXPECT_EQ(m_->setOption(m_, TSD_OPT_FILTER, odd, 7), TSD_BAD_OPTION_VALUE);
    EXPECT_EQ(m_->setOption(m_, TSD_OPT_FILTER, reinterpret_cast<uint8_t *>(odd) + 1, 4), TSD_BAD_OPTION_VALUE);
    // An unknown option is ignored with status 0, so success does not prove that an option exists.
    EXPECT_EQ(m_->setOption(m_, 99, nullptr, 0), 0u);
    uint8_t flag = 1;
    EXPECT_EQ(m_->setOption(m_, TSD_OPT_FULL_STOP, &flag, 2), TSD_BAD_OPTION_VALUE);
    ASSERT_EQ(setFilter("01"), 0u);
    QZChar buf[4];
    uint64_t len = 0;
    EXPECT_EQ(m_->getOption(m_, TSD_OPT_FILTER, buf, 12, &len), TSD_BAD_OPTION_VALUE);  // no room for the 0
    // The needed length is reported even though the call failed; it leaves out the terminator, so
    // the caller must add 4 bytes.
    EXPECT_EQ(len, 12u);
    // Nor with one to three bytes more: the 0 unit takes four, and no byte
    // past the buffer is written.
    for (uint64_t length : {13u, 14u, 15u}) {
        alignas(QZChar) uint8_t bytes[16];
        memset(bytes, 0xAB, sizeof bytes);
        EXPECT_EQ(m_->getOption(m_, TSD_OPT_FILTER, bytes, length, &len), TSD_BAD_OPTION_VALUE) << length;
        for (uint64_t i = length; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xAB) << length << " byte " << i;
    }
    alignas(QZChar) uint8_t exact[16];
    // 16 bytes are three characters and the terminator, the smallest buffer that works for this
    // filter.
    EXPECT_EQ(m_->getOption(m_, TSD_OPT_FILTER, exact, 16, &len), 0u);
    EXPECT_EQ(a(reinterpret_cast<QZChar *>(exact), 4), std::string("01 ") + '\0');
    EXPECT_EQ(m_->getOption(m_, TSD_OPT_FILTER, reinterpret_cast<uint8_t *>(buf) + 2, 14, &len),
              TSD_BAD_OPTION_VALUE);
    EXPECT_EQ(m_->getOption(m_, TSD_OPT_FULL_STOP, &flag, 0, &len), TSD_BAD_OPTION_VALUE);
    EXPECT_EQ(m_->getOption(m_, TSD_OPT_FULL_STOP, &flag, 1, &len), 0u);
    // The flag was set to 1 above, so the 0 has to come from the call: the rejected setOption did
    // not switch the full stop on.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(len, 1u);
}

// The severity follows the class of the SQLSTATE: 3 for 01, 2 for 02, and 4 for the others here,
// 00 included. The records go out newest first and not by rank.
TEST_F(DiagMgr, ToJournalWritesEveryRecordTheFilterLets) {
    LineJournal *lj = lineJournal();
    EXPECT_EQ(m_->toJournal(m_, &lj->j), 0u);  // nothing to write
    // A null journal is accepted and counts as nothing to do.
    EXPECT_EQ(m_->toJournal(m_, nullptr), 0u);
    add("42000", "syntax", 42);
    add("01000", "warned", 1);
    add("22012", "divided", 2);
    add("02000", "no data", 3);
    add("HY000", "general", 4);
    add("00000", "fine", 5);
    struct Case {
        const char *filter;
        // With "HY 0200 42000", words of two, four and five characters each stop one record:
        // HY000, 02000 and 42000. In "X01 01" the 01 inside X01 does not count, but the separate
        // word does.
        std::vector<std::string> written;  // newest first, "severity STATE text native"
    } cases[] = {
        {"", {"4 00000 fine 5", "4 HY000 general 4", "2 02000 no data 3", "4 22012 divided 2", "3 01000 warned 1",
              "4 42000 syntax 42"}},
        // Records after a suppressed one are written too.
        {"01 22", {"4 00000 fine 5", "4 HY000 general 4", "2 02000 no data 3", "4 42000 syntax 42"}},
        {"HY 0200 42000", {"4 00000 fine 5", "4 22012 divided 2", "3 01000 warned 1"}},
        // A prefix is a whole word of the filter, wherever it stands.
        {"X01 01", {"4 00000 fine 5", "4 HY000 general 4", "2 02000 no data 3", "4 22012 divided 2",
                    "4 42000 syntax 42"}},
        // Prefixes of two to five characters; a single character matches nothing.
        {"2 220 4200", {"4 00000 fine 5", "4 HY000 general 4", "2 02000 no data 3", "3 01000 warned 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        ASSERT_EQ(setFilter(c.filter), 0u);
        lj->lines.clear();
        EXPECT_EQ(m_->toJournal(m_, &lj->j), 0u);
        std::vector<std::string> got;
        for (const Line &l : lj->lines) {
            // The status is a 32-bit code with its top bit set. Going through int32_t extends the
            // sign to 64 bits, as in the value the journal receives.
            EXPECT_EQ(l.status, static_cast<int64_t>(static_cast<int32_t>(TSD_RECORD_LINE_MSG)));
            got.push_back(std::to_string(l.severity) + " " + l.state + " " + l.text + " " + std::to_string(l.native));
        }
        EXPECT_EQ(got, c.written);
    }
    // The last failing write's status comes back; the walk goes on.
    setFilter("");
    lj->status = 0x1234;
    lj->lines.clear();
    EXPECT_EQ(m_->toJournal(m_, &lj->j), 0x1234u);
    // Each of the six writes failed, and still each record was offered to the journal.
    EXPECT_EQ(lj->lines.size(), 6u);
    delete lj;

    // Into a kernel journal, rendered by the catalogue.
    QZJnlParms jp{};
    QZJnl *kj = h_->qzJnlCreate(h_, &jp, 0, U"out");
    // Renders through the kernel's real variadic path, which the line journal above replaces.
    EXPECT_EQ(m_->toJournal(m_, kj), 0u);
    EXPECT_EQ(kj->HasData(kj), 1);
    kj->Destroy(kj);
}

TEST_F(DiagMgr, SqlStateOfEveryStatus) {
    // The position is the offset from status 0x80fff80a, so the order matters: an entry added or
    // dropped in the middle would shift the ones after it. Entry 107 is HY000, for example, which
    // belongs to 0x80fff875.
    const char *rows[] = {
        "00000", "01000", "01001", "01002", "01003", "01004", "01005", "01006", "01007", "01008", "01009", "0100A",
        "01100", "01101", "01102", "01S00", "01S01", "01S02", "01S06", "01S07", "01S08", "01S09", "02000", "07000",
        "07001", "07002", "07003", "07004", "07005", "07006", "07007", "07008", "07009", "07S01", "08001", "08002",
        "08003", "08004", "08007", "08100", "08101", "08102", "08103", "08104", "08105", "08S01", "21000", "21S01",
        "21S02", "22000", "22001", "22002", "22003", "22004", "22005", "22007", "22008", "22009", "22011", "22012",
        "22015", "22018", "22019", "22021", "22022", "22024", "22025", "22026", "22027", "23000", "24000", "24504",
        "25000", "25S01", "25S02", "25S03", "26000", "27000", "28000", "2A000", "2B000", "2C000", "2D000", "2E000",
        "33000", "34000", "35000", "37000", "37001", "3C000", "3D000", "3D001", "3F000", "HY000", "40001", "40002",
        "40003", "42000", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22", "42818", "44000", "80001", "HY000",
        "HY001", "HY003", "HY004", "HY007", "HY008", "HY009", "HY010", "HY011", "HY012", "HY013", "HY014", "HY015",
        "HY016", "HY017", "HY018", "HY019", "HY020", "HY021", "HY024", "HY090", "HY091", "HY092", "HY095", "HY096",
        "HY097", "HY098", "HY099", "HY100", "HY101", "HY103", "HY104", "HY105", "HY106", "HY107", "HY109", "HY110",
        "HY111", "HYC00", "HYT00", "HYT01", "IM001", "IM002", "IM003", "IM004", "IM005", "IM006", "IM007", "IM008",
        "IM009", "IM010", "IM011", "IM012", "IM013", "IM014", "IM015", "IM016", "IM098", "IM099"};
    // Ties the table size to the loop bound below, so a lost entry is reported before the loop can
    // read past the end.
    ASSERT_EQ(sizeof rows / sizeof rows[0], 166u);
    for (uint32_t i = 0; i < 166; ++i) {
        const uint32_t status = 0x80fff80au + i;
        EXPECT_EQ(a(m_->getSqlStateText(m_, static_cast<int32_t>(status)), 5), rows[i]) << std::hex << status;
    }
    // Outside the table, 0x80fff8fd to 0x80fff953 map to 42000, and the neighbours on both sides,
    // ...8fc and ...954, show where that range ends. The other codes, 0 included, fall back to
    // HY000.
    struct Case {
        uint32_t status;
        const char *state;
    } cases[] = {
        {0x80fff875, "HY000"}, {0x80fff876, "HY001"}, {0x80fff888, "HY024"}, {0x80fff88b, "HY092"},
        {0x80fff867, "HY000"}, {0x80fff900, "42000"}, {0x80fff8fd, "42000"}, {0x80fff953, "42000"},
        {0x80fff8fc, "HY000"}, {0x80fff954, "HY000"},
        // The statuses of table services themselves.
        {0x80fff801, "HY000"}, {0x80fff802, "HY000"}, {0x80fff803, "HY000"}, {0x80fff804, "HY000"},
        {0x80fff8b7, "HY000"}, {0x803fc002, "HY000"}, {0x803fc004, "HY000"}, {0, "HY000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(a(m_->getSqlStateText(m_, static_cast<int32_t>(c.status)), 5), c.state) << std::hex << c.status;
}

TEST_F(DiagMgr, ManagerAsJournalTurnsWritesIntoRecords) {
    // The fixture created the manager without a virtual journal, so this first request makes it.
    // Later requests return the same one.
    QZJnl *vj = m_->getVJnlHandle(m_);
    ASSERT_NE(vj, nullptr);
    EXPECT_EQ(m_->getVJnlHandle(m_), vj);
    EXPECT_EQ(vj->magic, QZ_MAGIC_NEVO);

    EXPECT_EQ(qzlStatusToJnl(vj, QZ_SEV_ERROR, static_cast<int32_t>(TSD_BAD_OPTION_VALUE)), 0u);
    EXPECT_EQ(qzlStatusToJnl(vj, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_UNSUPPORTED)), 0u);
    EXPECT_EQ(qzlStatusToJnl(vj, QZ_SEV_WARNING, static_cast<int32_t>(TSD_BAD_FIELD)), 0u);
    EXPECT_EQ(qzlStatusToJnl(vj, QZ_SEV_NOTE, static_cast<int32_t>(TSD_BAD_FIELD)), 0u);
    // Ends up as the built-in spare record, which is why its native code differs from the status
    // passed in.
    EXPECT_EQ(qzlStatusToJnl(vj, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_NOMEM)), 0u);
    EXPECT_EQ(qzlMessageToJnl(vj, QZ_SEV_ERROR, U"disk %s at %d", 0, U"full", int64_t(90)), 0u);
    EXPECT_EQ(qzlMessageToJnl(vj, QZ_SEV_WARNING, U"low", 0), 0u);
    EXPECT_EQ(qzlMessageToJnl(vj, QZ_SEV_PLAIN, U"note", 0), 0u);

    // Listed newest first, the reverse of the writes above. A formatted message has no status of
    // its own, so its native code is the one that maps to its SQLSTATE, such as 0x80fff80b for
    // 01000.
    struct Want {
        const char *state;
        uint32_t native;
        std::string text;
    } want[] = {
        {"00000", 0x80fff80a, "note"},
        {"01000", 0x80fff80b, "low"},
        {"HY000", 0x80fff875, "disk full at 90"},
        {"HY001", TSD_OUT_OF_MEMORY_MSG, "Memory allocation error."},
        {"00000", TSD_BAD_FIELD, "Invalid or read-only field."},
        {"01000", TSD_BAD_FIELD, "Invalid or read-only field."},
        {"HY000", QZ_E_UNSUPPORTED, ""},
        {"HY024", TSD_BAD_OPTION_VALUE, "Invalid option value."},
    };
    ASSERT_EQ(m_->count, 8u);
    TSDiagRec *r = m_->records;
    for (const Want &w : want) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(a(r->sqlstate, 5), w.state);
        EXPECT_EQ(static_cast<uint32_t>(r->native), w.native);
        // An empty text in the table means that the message is not compared.
        if (!w.text.empty()) {
            EXPECT_EQ(a(r->text, r->textLength), w.text);
        }
        r = r->next;
    }
    // Written into its own journal: every record comes back once more.
    EXPECT_EQ(m_->toJournal(m_, vj), 0u);
    // Exactly doubled: the walk must not pick up the records that it adds itself, or it would go
    // on until the manager is full.
    EXPECT_EQ(m_->count, 16u);
}

// Two threads add records by different routes, one through the journal and one directly, while a
// third reads. The manager's lock has to protect the chain, the count and the numbering together.
TEST_F(DiagMgr, ThreadsWriteAndReadAtOnce) {
    QZJnl *vj = m_->getVJnlHandle(m_);
    ASSERT_NE(vj, nullptr);
    constexpr int kPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (t == 0) {
                    qzlMessageToJnl(vj, QZ_SEV_WARNING, U"w%d", 0, int64_t(i));
                } else {
                    add("42000", "direct");
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) {
            QZChar state[5];
            // Null is allowed for each output the reader does not need, and a capacity of 0 goes
            // with the missing text buffer.
            m_->getDiagRec(m_, 1, state, nullptr, nullptr, 0, nullptr);
            uint32_t n = 0;
            m_->getDiagField(m_, 0, TSD_DIAG_NUMBER, &n, 4, nullptr);
        }
    });
    for (auto &t : threads) t.join();
    // A lost update would leave the count or the last number below 200.
    EXPECT_EQ(m_->count, 2u * kPerThread);
    EXPECT_EQ(m_->lastRecNo, 2u * kPerThread);

    // Written into its own journal while another thread writes there too.
    std::thread writer([&] {
        for (int i = 0; i < kPerThread; ++i) qzlStatusToJnl(vj, QZ_SEV_NOTE, static_cast<int32_t>(TSD_BAD_FIELD));
    });
    // The manager writes into itself while the other thread adds records. This deadlocks if a lock
    // is held across the write that the write itself needs. The passes double at least 200 records
    // to 400 and 800, and the third runs into the limit of 1024.
    for (int i = 0; i < 3; ++i) m_->toJournal(m_, vj);
    // Joined before the counts are read, since count is read here without the lock.
    writer.join();
    EXPECT_GE(m_->count, 3u * kPerThread);
    EXPECT_LE(m_->count, TSD_MAX_RECORDS);
}

// The spare's text is rendered ahead of time, so a new locale has to reach both the journal that
// renders messages and the text already stored in the spare.
TEST_F(DiagMgr, SetLocaleRendersTheSpareAgain) {
    EXPECT_EQ(m_->setLocale(m_, 0x55), 0u);
    EXPECT_EQ(m_->locale, 0x55u);
    EXPECT_EQ(m_->localeJournal->GetLocale(m_->localeJournal), reinterpret_cast<void *>(0x55));
    EXPECT_EQ(a(m_->spare.rec.text, m_->spare.rec.textLength), "Memory allocation error.");
}

}  // namespace
