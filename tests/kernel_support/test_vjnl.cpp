// Virtual journals against a fake kernel: creation and its failures, the
// plain and X slots forwarding to the backing journal and the owner's
// callbacks, lazy backing journals, and registering the caller's journals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <qzks_jnl.h>

namespace {

// Journals and callbacks write to the same list, which lets the tests check the order between the
// two and not just that both were called.
std::vector<std::string> gLog;  // every call that reached a journal or callback, in order

// Null gives an empty string. Each unit is cut to one char, which is enough for the ASCII names
// and formats used here.
std::string text(const QZChar *s) {
    std::string r;
    for (; s != nullptr && *s != 0; ++s) r += static_cast<char>(*s);
    return r;
}

// ---- fake kernel objects ------------------------------------------------------

struct FakePool {
    // Has to be the first member: the pool functions receive a pointer to it and cast that back to
    // the FakePool.
    QZPool ops;
    std::set<void *> blocks;
    int failAllocs = 0;  // the next n allocations fail
};
int gLivePools = 0;

// Frees the blocks still in the pool along with it, so an object allocated from a pool may go by
// destroying the pool, without a release of its own.
QZStatus poolDestroy(QZPool *p) {
    auto *f = reinterpret_cast<FakePool *>(p);
    for (void *b : f->blocks) free(b);
    delete f;
    --gLivePools;
    return 0;
}
void *poolAlloc(QZPool *p, uint64_t size, uint32_t flags) {
    auto *f = reinterpret_cast<FakePool *>(p);
    if (f->failAllocs > 0) {
        --f->failAllocs;
        return nullptr;
    }
    // Honours the zero flag and nothing more: without it the block has undefined contents, as from
    // a real allocator.
    void *b = (flags & QZ_ALLOC_ZERO) ? calloc(1, size) : malloc(size);
    f->blocks.insert(b);
    return b;
}
uint32_t poolRelease(QZPool *p, void *b) {
    auto *f = reinterpret_cast<FakePool *>(p);
    // Taken out of the set before it is freed, otherwise poolDestroy would free it a second time.
    f->blocks.erase(b);
    free(b);
    return 0;
}
FakePool *newPool() {
    auto *f = new FakePool;
    // Clears just the function table. Zeroing the whole structure would wreck the std::set beside
    // it.
    memset(&f->ops, 0, sizeof f->ops);
    f->ops.qzmPoolDestroy = poolDestroy;
    f->ops.qzmAlloc = poolAlloc;
    f->ops.qzmRelease = poolRelease;
    ++gLivePools;
    return f;
}

struct FakeLock {
    QZLock ops;
    // Acquires minus releases. It is above zero while the lock is held and must be back at 0 after
    // each slot call.
    int depth = 0;
};
int gLiveLocks = 0;
// The lock made last, which own() looks at to see whether a callback runs under it. It is null
// when the journal was created without a lock.
FakeLock *gLastLock = nullptr;

QZStatus lockDestroy(QZLock *l) {
    // Forgets the lock before it is deleted, so own() cannot read freed memory. A different, newer
    // lock stays recorded.
    if (gLastLock == reinterpret_cast<FakeLock *>(l)) gLastLock = nullptr;
    delete reinterpret_cast<FakeLock *>(l);
    --gLiveLocks;
    return 0;
}
QZStatus lockAcquire(QZLock *l, uint32_t exclusive, uint32_t wait) {
    // The virtual journal is expected to ask for exclusive access and to wait for it.
    EXPECT_EQ(exclusive, 1u);
    EXPECT_EQ(wait, 1u);
    ++reinterpret_cast<FakeLock *>(l)->depth;
    return 0;
}
QZStatus lockRelease(QZLock *l) {
    --reinterpret_cast<FakeLock *>(l)->depth;
    return 0;
}

// A journal that logs each call as "<name>.<slot> <arguments>" and answers
// with its configured status.
struct FakeJnl {
    // First member, so that fj() can turn the QZJnl pointer given to a slot back into the FakeJnl.
    QZJnl j;
    std::string name;
    QZStatus status = 0;
    uint8_t hasData = 0;
    int *live;
};
int gLiveJournals = 0;

FakeJnl *fj(QZJnl *j) { return reinterpret_cast<FakeJnl *>(j); }
void note(QZJnl *j, const std::string &what) { gLog.push_back(fj(j)->name + "." + what); }

QZStatus jDestroy(QZJnl *j) {
    // Logged before the delete, because the name is read from the object.
    note(j, "Destroy");
    --gLiveJournals;
    delete fj(j);
    return 0;
}
QZStatus jFlush(QZJnl *j) {
    note(j, "Flush");
    return fj(j)->status;
}
QZStatus jMessageToBuf(QZJnl *j, const QZChar *format, int64_t, QZChar *, uint64_t capacity, uint64_t *,
                       va_list args) {
    note(j, "MessageToBuf " + text(format) + " " + std::to_string(capacity) + " " +
                std::to_string(va_arg(args, int64_t)));
    return fj(j)->status;
}
// Reading the argument uses up the va_list. The callback behind this journal must read the same
// number, so the virtual journal has to give each of them a list of its own.
QZStatus jMessageToJnl(QZJnl *j, uint32_t severity, const QZChar *format, int64_t, va_list args) {
    note(j, "MessageToJnl " + std::to_string(severity) + " " + text(format) + " " +
                std::to_string(va_arg(args, int64_t)));
    return fj(j)->status;
}
QZStatus jStatusToBuf(QZJnl *j, int64_t status, QZChar *, uint64_t capacity, uint64_t *, va_list args) {
    note(j, "StatusToBuf " + std::to_string(status) + " " + std::to_string(capacity) + " " +
                std::to_string(va_arg(args, int64_t)));
    return fj(j)->status;
}
QZStatus jStatusToJnl(QZJnl *j, uint32_t severity, int64_t status, va_list args) {
    // Failures reported to the error journal come without arguments.
    std::string arg = fj(j)->name == "err" ? "-" : std::to_string(va_arg(args, int64_t));
    note(j, "StatusToJnl " + std::to_string(severity) + " " + std::to_string(status) + " " + arg);
    return fj(j)->status;
}
QZStatus jConcat(QZJnl *j, QZJnl *other, uint8_t flag) {
    note(j, "Concat " + fj(other)->name + " " + std::to_string(flag));
    return fj(j)->status;
}
QZStatus jTee(QZJnl *j, QZJnl *other, uint64_t word) {
    note(j, "Tee " + fj(other)->name + " " + std::to_string(word));
    return fj(j)->status;
}
uint8_t jHasData(QZJnl *j) {
    note(j, "HasData");
    return fj(j)->hasData;
}
// The object pointer is logged as a number, so null shows as 0. The word after it is logged too,
// which makes visible whether the virtual journal passed it on.
QZStatus jConfig(QZJnl *j, uint32_t code, uint64_t value, void *object, uint64_t word, uint32_t a, uint32_t b,
                 uint8_t c, uint64_t d) {
    note(j, "Config " + std::to_string(code) + " " + std::to_string(value) + " " +
                std::to_string(reinterpret_cast<uintptr_t>(object)) + " " + std::to_string(word) + " " +
                std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    return fj(j)->status;
}

FakeJnl *newJournal(const std::string &name) {
    auto *f = new FakeJnl;
    // Clears the slot table alone, since the std::string behind it is already constructed. Slots
    // not set below stay null.
    memset(&f->j, 0, sizeof f->j);
    f->name = name;
    f->j.magic = QZ_MAGIC_NEVO;
    f->j.Destroy = jDestroy;
    f->j.Flush = jFlush;
    f->j.MessageToBuf = jMessageToBuf;
    f->j.MessageToJnl = jMessageToJnl;
    f->j.StatusToBuf = jStatusToBuf;
    f->j.StatusToJnl = jStatusToJnl;
    f->j.Concat = jConcat;
    f->j.Tee = jTee;
    f->j.HasData = jHasData;
    f->j.Config = jConfig;
    ++gLiveJournals;
    return f;
}

// The kernel handle: counts and can refuse the creates vjnl_Create makes.
struct Kernel {
    QZHandle h;
    bool failPool = false, failLock = false;
    // The next n journal creations are refused, counted down in kJnlCreate.
    int failJournals = 0;
    // Counts successful creations and numbers the names: the first journal made is "backing1". A
    // refused creation does not use up a number.
    int journalsMade = 0;
    std::vector<std::string> names;  // pools, locks and journals made, by name
    QZPoolParms poolParms{};
    uint32_t lastJnlAttributes = 0;
    FakePool *lastPool = nullptr;
} gK;

QZPool *kPoolCreate(QZHandle *, const QZPoolParms *parms, QZJnl *, const QZChar *name) {
    // Noted before the refusal is decided, so a failed request appears in the list too.
    gK.names.push_back("pool " + text(name));
    // Copied, because the caller's parameter block need not outlive this call.
    gK.poolParms = *parms;
    if (gK.failPool) return nullptr;
    gK.lastPool = newPool();
    return &gK.lastPool->ops;
}
QZLock *kLockCreate(QZHandle *, const void *, QZJnl *, const QZChar *name) {
    gK.names.push_back("lock " + text(name));
    if (gK.failLock) return nullptr;
    auto *l = new FakeLock;
    l->ops = {lockDestroy, lockAcquire, lockRelease};
    ++gLiveLocks;
    gLastLock = l;
    return &l->ops;
}
QZJnl *kJnlCreate(QZHandle *, const QZJnlParms *parms, uint64_t, const QZChar *name) {
    gK.names.push_back("journal " + text(name));
    gK.lastJnlAttributes = parms->attributes;
    if (gK.failJournals > 0) {
        --gK.failJournals;
        return nullptr;
    }
    return &newJournal("backing" + std::to_string(++gK.journalsMade))->j;
}

// ---- the owner's callbacks -------------------------------------------------------

struct Owner {
    VJnlCallbacks cb;  // first: the callbacks get the block and find the owner
    QZStatus status = 0;
    QZStatus registerStatus = 0;
    // Kept apart from registerStatus so that a test can accept the NULL notice and still refuse
    // the journal that follows, or the other way round.
    QZStatus registerNullStatus = 0;
    uint8_t hasData = 0;
    QZJnl *registered = nullptr;
    // Starts out true and is cleared by own() as soon as one callback runs without the lock.
    // TearDown checks it, so the rule holds for each test of the fixture.
    bool lockHeldInCallbacks = true;
};
// Finds the owner from its callback block and checks the lock in passing. Without a lock there is
// nothing to check, which is the case for a journal created with attribute bit 1.
Owner *own(VJnlCallbacks *cb) {
    if (gLastLock != nullptr && gLastLock->depth == 0) reinterpret_cast<Owner *>(cb)->lockHeldInCallbacks = false;
    return reinterpret_cast<Owner *>(cb);
}

QZStatus cRegister(VJnlCallbacks *cb, QZJnl *j) {
    gLog.push_back(std::string("cb.register ") + (j ? fj(j)->name : "NULL"));
    // Destroy takes no lock, and tells the owner NULL.
    Owner *o = j ? own(cb) : reinterpret_cast<Owner *>(cb);
    QZStatus st = j ? o->registerStatus : o->registerNullStatus;
    // Changes only when the registration is accepted, so it names the journal the owner believes
    // to be in use.
    if (st == 0) o->registered = j;
    return st;
}
QZStatus cFlush(VJnlCallbacks *cb) {
    gLog.push_back("cb.flush");
    return own(cb)->status;
}
QZStatus cMessageToJnl(VJnlCallbacks *cb, uint32_t severity, const QZChar *format, int64_t, va_list args) {
    gLog.push_back("cb.messageToJnl " + std::to_string(severity) + " " + text(format) + " " +
                   std::to_string(va_arg(args, int64_t)));
    return own(cb)->status;
}
// The status is 32 bits wide here but 64 in the journal slot. A value such as -5 prints the same
// from both only if its sign is kept when it is widened or narrowed.
QZStatus cStatusToJnl(VJnlCallbacks *cb, uint32_t severity, int32_t status, va_list args) {
    gLog.push_back("cb.statusToJnl " + std::to_string(severity) + " " + std::to_string(status) + " " +
                   std::to_string(va_arg(args, int64_t)));
    return own(cb)->status;
}
QZStatus cConcat(VJnlCallbacks *cb, QZJnl *other, uint8_t flag) {
    gLog.push_back("cb.concat " + fj(other)->name + " " + std::to_string(flag));
    return own(cb)->status;
}
uint8_t cHasData(VJnlCallbacks *cb) {
    gLog.push_back("cb.hasData");
    return own(cb)->hasData;
}
// Has no parameter for the word that follows the object in the journal's own slot, so its log line
// is one number shorter.
QZStatus cConfig(VJnlCallbacks *cb, uint32_t code, uint64_t value, void *object, uint32_t a, uint32_t b, uint8_t c,
                 uint64_t d) {
    gLog.push_back("cb.config " + std::to_string(code) + " " + std::to_string(value) + " " +
                   std::to_string(reinterpret_cast<uintptr_t>(object)) + " " + std::to_string(a) + " " +
                   std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    return own(cb)->status;
}

// Callback sets by letter: R register, F flush, M messageToJnl, S statusToJnl,
// C concat, H hasData, G config.
VJnlCallbacks callbacks(const std::string &which) {
    // Callbacks whose letters are not given stay null, and null is how an owner says that it does
    // not offer one.
    VJnlCallbacks cb{};
    for (char c : which) {
        switch (c) {
            case 'R': cb.registerJnl = cRegister; break;
            case 'F': cb.flush = cFlush; break;
            case 'M': cb.messageToJnl = cMessageToJnl; break;
            case 'S': cb.statusToJnl = cStatusToJnl; break;
            case 'C': cb.concat = cConcat; break;
            case 'H': cb.hasData = cHasData; break;
            case 'G': cb.config = cConfig; break;
        }
    }
    return cb;
}

// Varargs fronts onto the slots, as callers reach them.
QZStatus msgToJnl(QZJnl *j, uint32_t sev, const QZChar *fmt, ...) {
    va_list a;
    va_start(a, fmt);
    QZStatus st = j->MessageToJnl(j, sev, fmt, 0, a);
    va_end(a);
    return st;
}
QZStatus statusToJnl(QZJnl *j, uint32_t sev, int64_t status, ...) {
    va_list a;
    va_start(a, status);
    QZStatus st = j->StatusToJnl(j, sev, status, a);
    va_end(a);
    return st;
}
QZStatus msgToBuf(QZJnl *j, const QZChar *fmt, ...) {
    va_list a;
    va_start(a, fmt);
    QZChar buf[8];
    uint64_t len = 0;
    // The capacity of 8 is what appears as "8" in the expected MessageToBuf and StatusToBuf lines.
    QZStatus st = j->MessageToBuf(j, fmt, 0, buf, 8, &len, a);
    va_end(a);
    return st;
}
QZStatus statusToBuf(QZJnl *j, int64_t status, ...) {
    va_list a;
    va_start(a, status);
    QZChar buf[8];
    uint64_t len = 0;
    QZStatus st = j->StatusToBuf(j, status, buf, 8, &len, a);
    va_end(a);
    return st;
}

class VirtualJournal : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        // Clears refusals, counters and recorded names of the previous test before the three
        // create functions are put in place.
        gK = Kernel();
        memset(&gK.h, 0, sizeof gK.h);
        gK.h.qzPoolCreate = kPoolCreate;
        gK.h.qzLockCreate = kLockCreate;
        gK.h.qzJnlCreate = kJnlCreate;
        // These two journals live for the whole test, so the number of live journals is 2 when no
        // virtual journal exists.
        errJnl_ = newJournal("err");
        other_ = newJournal("other");
    }
    void TearDown() override {
        // The fixture's own journals go first. After that each live count must be 0, so a pool,
        // lock or journal left behind by the test fails here.
        errJnl_->j.Destroy(&errJnl_->j);
        other_->j.Destroy(&other_->j);
        EXPECT_EQ(gLivePools, 0);
        EXPECT_EQ(gLiveLocks, 0);
        EXPECT_EQ(gLiveJournals, 0);
        EXPECT_TRUE(owner_.lockHeldInCallbacks);
    }
    QZJnl *create(const std::string &which, uint32_t flags, uint32_t attributes = 0) {
        // Replaces just the callback block and leaves the owner's configured answers alone. The
        // virtual journal is given its address, so calling create() again while an earlier journal
        // lives changes that journal's callbacks too.
        owner_.cb = callbacks(which);
        VJnlConfig cfg{};
        cfg.jnlparms.attributes = attributes;
        cfg.jnlparms.maxLines = 77;
        cfg.callbacks = &owner_.cb;
        cfg.flags = flags;
        // 0x1234 is the name word that the creation test finds again in the finished journal.
        return vjnl_Create(&gK.h, &cfg, &errJnl_->j, 0x1234);
    }
    Owner owner_;
    FakeJnl *errJnl_ = nullptr;
    FakeJnl *other_ = nullptr;
};

// Statuses reach journals widened with their sign.
const std::string kE = std::to_string(int64_t(int32_t(QZ_E_UNSUPPORTED)));
const std::string kM = std::to_string(int64_t(int32_t(QZ_E_NOMEM)));

TEST_F(VirtualJournal, CreationMakesPoolLockAndBackingJournalAsAsked) {
    struct Case {
        // A set without anything beyond the register callback is refused with QZ_E_UNSUPPORTED
        // before a kernel object is made: "R" and "" fail, "F" and "RM" do not.
        const char *callbacks;
        // Attribute bit 1 drops the lock. A backing journal is made at once only when there is no
        // register callback and neither flag is set, which is why "F" asks for one and "RM" does
        // not.
        uint32_t flags, attributes;
        bool failLock;
        int failJournals;
        bool made;
        std::vector<std::string> names;   // kernel objects asked for, in order
        // A refused lock leaves no line here, while a refused backing journal is reported as
        // QZ_E_NOMEM. In both cases the objects made before it must be given back.
        std::vector<std::string> errors;  // lines in the error journal
    } cases[] = {
        {"R", 0, 0, false, 0, false, {}, {"err.StatusToJnl 4 " + kE + " -"}},
        {"", 0, 0, false, 0, false, {}, {"err.StatusToJnl 4 " + kE + " -"}},
        {"F", 0, 0, false, 0, true, {"pool VJnl Pool", "lock VJnl Lock", "journal VJnl Backing Journal"}, {}},
        {"F", 0, 1, false, 0, true, {"pool VJnl Pool", "journal VJnl Backing Journal"}, {}},
        {"RM", 0, 0, false, 0, true, {"pool VJnl Pool", "lock VJnl Lock"}, {}},
        {"RM", VJNL_LAZY_BACKING, 0, false, 0, true, {"pool VJnl Pool", "lock VJnl Lock"}, {}},
        {"M", VJNL_NO_BACKING, 0, false, 0, true, {"pool VJnl Pool", "lock VJnl Lock"}, {}},
        {"M", 0, 0, true, 0, false, {"pool VJnl Pool", "lock VJnl Lock"}, {}},
        {"M", 0, 0, false, 1, false, {"pool VJnl Pool", "lock VJnl Lock", "journal VJnl Backing Journal"},
         {"err.StatusToJnl 4 " + kM + " -"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.callbacks) + " flags " + std::to_string(c.flags) + " attrs " +
                     std::to_string(c.attributes));
        gLog.clear();
        gK.names.clear();
        gK.failLock = c.failLock;
        gK.failJournals = c.failJournals;
        QZJnl *j = create(c.callbacks, c.flags, c.attributes);
        EXPECT_EQ(j != nullptr, c.made);
        EXPECT_EQ(gK.names, c.names);
        EXPECT_EQ(gLog, c.errors);
        if (!c.names.empty()) {
            EXPECT_EQ(gK.poolParms.attributes, 0x30020001u);
            EXPECT_GT(gK.poolParms.blockHint, 0u);
        }
        // Picks the cases where a backing journal was asked for: pool, lock and journal, or pool
        // and journal when the attribute dropped the lock.
        if (c.names.size() == 3 || (c.names.size() == 2 && c.attributes)) {
            // The backing journal leaves locking to the virtual journal.
            EXPECT_EQ(gK.lastJnlAttributes & 1u, 1u);
        }
        if (j != nullptr) {
            EXPECT_EQ(j->magic, QZ_MAGIC_NEVO);
            EXPECT_EQ(j->name, 0x1234u);
            EXPECT_EQ(j->GetLocale, nullptr);
            EXPECT_NE(j->RegisterJnlP, nullptr);
            EXPECT_EQ(j->Destroy(j), 0u);
        }
        // Holds both after a destroy and after a failed creation. The two journals left are the
        // fixture's.
        EXPECT_EQ(gLivePools, 0);
        EXPECT_EQ(gLiveLocks, 0);
        EXPECT_EQ(gLiveJournals, 2);
    }
}

TEST_F(VirtualJournal, CallersPoolHoldsTheObjectAndGetsItBack) {
    FakePool *pool = newPool();
    owner_.cb = callbacks("F");
    VJnlConfig cfg{};
    cfg.callbacks = &owner_.cb;
    cfg.pool = &pool->ops;
    // The error journal is optional; null is accepted here.
    QZJnl *j = vjnl_Create(&gK.h, &cfg, nullptr, 0);
    ASSERT_NE(j, nullptr);
    // The journal's address is itself a block of the caller's pool, so the object starts at the
    // beginning of its allocation.
    EXPECT_EQ(pool->blocks.count(j), 1u);
    EXPECT_EQ(std::find(gK.names.begin(), gK.names.end(), "pool VJnl Pool"), gK.names.end());
    j->Destroy(j);
    // The caller's pool lives on, so destroying the journal has to release its blocks one by one.
    // It cannot leave them to the end of the pool, as it could with a pool of its own.
    EXPECT_TRUE(pool->blocks.empty());
    EXPECT_EQ(gLivePools, 1);

    // The object itself cannot be had: nothing else is made or kept.
    pool->failAllocs = 1;
    gK.names.clear();
    EXPECT_EQ(vjnl_Create(&gK.h, &cfg, nullptr, 0), nullptr);
    EXPECT_TRUE(gK.names.empty());
    // The pool still belongs to the test and must go before TearDown counts the live pools.
    pool->ops.qzmPoolDestroy(&pool->ops);
}

// Every slot with and without its callback, over an eagerly made backing
// journal: X forms reach the backing journal first, then the callback, with the
// same arguments; plain forms only the backing journal.
TEST_F(VirtualJournal, SlotsForwardToBackingJournalThenCallback) {
    struct Case {
        const char *callbacks;  // besides flush, which keeps the journal creatable
        // Log lines in call order. The arguments 42 to 45 differ per call, so a line can be traced
        // to the call it came from, and seeing 42 or 43 twice shows that journal and callback both
        // got the full argument list. Tee and the two buffer slots have no callback, so they
        // appear once in either table row.
        std::vector<std::string> expected;
    } cases[] = {
        {"F",
         {"backing1.Flush", "cb.flush", "backing1.MessageToJnl 3 fmt 42", "backing1.StatusToJnl 4 -5 43",
          "backing1.Concat other 1", "backing1.Tee other 9", "backing1.HasData",
          "backing1.Config 65536 7 0 0 1 2 3 4", "backing1.MessageToBuf fmt 8 44", "backing1.StatusToBuf 6 8 45"}},
        {"FMSCHG",
         {"backing1.Flush", "cb.flush", "backing1.MessageToJnl 3 fmt 42", "cb.messageToJnl 3 fmt 42",
          "backing1.StatusToJnl 4 -5 43", "cb.statusToJnl 4 -5 43", "backing1.Concat other 1", "cb.concat other 1",
          "backing1.Tee other 9", "backing1.HasData", "cb.hasData", "backing1.Config 65536 7 0 0 1 2 3 4",
          "cb.config 65536 7 0 1 2 3 4", "backing1.MessageToBuf fmt 8 44", "backing1.StatusToBuf 6 8 45"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callbacks);
        gLog.clear();
        // Starts the numbering again, so both rows can expect the name "backing1".
        gK.journalsMade = 0;
        QZJnl *j = create(c.callbacks, 0);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->Flush(j), 0u);
        EXPECT_EQ(msgToJnl(j, 3, U"fmt", int64_t(42)), 0u);
        EXPECT_EQ(statusToJnl(j, 4, -5, int64_t(43)), 0u);
        EXPECT_EQ(j->Concat(j, &other_->j, 1), 0u);
        EXPECT_EQ(j->Tee(j, &other_->j, 9), 0u);
        // The fake journal answers 0, so the second row goes on to ask the callback, which answers
        // 0 as well.
        EXPECT_EQ(j->HasData(j), 0);
        // The word after the object is not forwarded: the backing journal gets 0.
        EXPECT_EQ(j->Config(j, QZ_JNL_CFG_LOCALE, 7, nullptr, 99, 1, 2, 3, 4), 0u);
        EXPECT_EQ(msgToBuf(j, U"fmt", int64_t(44)), 0u);
        EXPECT_EQ(statusToBuf(j, 6, int64_t(45)), 0u);
        // Each acquire was matched by a release over all the calls above.
        EXPECT_EQ(gLastLock->depth, 0);
        // Separates the slot calls from what Destroy does. No register callback is set here, so
        // destroying the backing journal is the one line after it.
        gLog.push_back("end");
        j->Destroy(j);
        std::vector<std::string> expected = c.expected;
        expected.push_back("end");
        expected.push_back("backing1.Destroy");
        EXPECT_EQ(gLog, expected);
    }
}

TEST_F(VirtualJournal, BackingFailureStopsXFormsAndHasDataAsksCallback) {
    // A registered journal that fails: the callback never sees the call.
    QZJnl *j = create("RFMSCHG", 0);
    ASSERT_NE(j, nullptr);
    FakeJnl *mine = newJournal("mine");
    // With a register callback and no flags there is no backing journal yet, so one has to be
    // registered before its failure can be tested.
    ASSERT_EQ(j->RegisterJnlP(j, &mine->j), 0u);
    // Set after the registration, so the calls below meet an accepted journal that fails. Its
    // status must come back unchanged.
    mine->status = 0x999;
    gLog.clear();
    EXPECT_EQ(j->Flush(j), 0x999u);
    EXPECT_EQ(msgToJnl(j, 2, U"x", int64_t(1)), 0x999u);
    EXPECT_EQ(statusToJnl(j, 2, 7, int64_t(1)), 0x999u);
    EXPECT_EQ(j->Concat(j, &other_->j, 0), 0x999u);
    EXPECT_EQ(j->Config(j, 5, 0, nullptr, 0, 0, 0, 0, 0), 0x999u);
    // rfind with position 0 matches only at the start of the line, so this looks for lines written
    // by a callback.
    for (const std::string &line : gLog) EXPECT_EQ(line.rfind("cb.", 0), std::string::npos) << line;

    // HasData: yes from the journal wins; otherwise the callback answers 0 or 1.
    mine->status = 0;
    struct {
        uint8_t journal, callback, expected;
        // Log lines per query. A journal that says yes ends it after one; otherwise the callback
        // is asked as well, which makes two. The callback's 5 comes back as 1.
        size_t calls;
    } hd[] = {{1, 0, 1, 1}, {0, 5, 1, 2}, {0, 0, 0, 2}};
    for (auto &c : hd) {
        gLog.clear();
        mine->hasData = c.journal;
        owner_.hasData = c.callback;
        EXPECT_EQ(j->HasData(j), c.expected);
        EXPECT_EQ(gLog.size(), c.calls);
    }
    j->Destroy(j);
    EXPECT_EQ(owner_.registered, nullptr);  // told NULL at destroy
    // Deletes the journal for real. Had the virtual journal destroyed it already, this would be a
    // second delete.
    mine->j.Destroy(&mine->j);              // still the caller's: destroy did not free it
}

TEST_F(VirtualJournal, LazyBackingJournalIsMadeOnFirstUseAndRegistered) {
    QZJnl *j = create("RMS", VJNL_LAZY_BACKING);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(gK.journalsMade, 0);

    // A refused registration: the new journal is destroyed, nothing is written.
    owner_.registerStatus = 0x77;
    gLog.clear();
    // The write makes the journal and offers it to the owner first, so the owner's refusal becomes
    // the result of the write.
    EXPECT_EQ(msgToJnl(j, 4, U"m", int64_t(1)), 0x77u);
    EXPECT_EQ(gLog, (std::vector<std::string>{"cb.register backing1", "backing1.Destroy"}));

    // The next write tries again and goes through both.
    owner_.registerStatus = 0;
    gLog.clear();
    // The refused journal was not kept, so this write makes a second one. The statusToJnl call
    // after it reuses that one, which is why the log holds a single registration.
    EXPECT_EQ(msgToJnl(j, 4, U"m", int64_t(2)), 0u);
    EXPECT_EQ(statusToJnl(j, 3, 9, int64_t(3)), 0u);
    EXPECT_EQ(gLog, (std::vector<std::string>{"cb.register backing2", "backing2.MessageToJnl 4 m 2",
                                              "cb.messageToJnl 4 m 2", "backing2.StatusToJnl 3 9 3",
                                              "cb.statusToJnl 3 9 3"}));
    // A backing journal that cannot be made: out of memory, nothing written.
    QZJnl *k = nullptr;
    {
        Owner second;
        second.cb = callbacks("RM");
        VJnlConfig cfg{};
        cfg.callbacks = &second.cb;
        cfg.flags = VJNL_LAZY_BACKING;
        k = vjnl_Create(&gK.h, &cfg, nullptr, 0);
        ASSERT_NE(k, nullptr);
        // Two refusals, so that one is still in reserve if HasData tries to make the journal after
        // the write has failed.
        gK.failJournals = 2;
        gLog.clear();
        EXPECT_EQ(msgToJnl(k, 4, U"m", int64_t(1)), QZ_E_NOMEM);
        EXPECT_EQ(k->HasData(k), 0);
        EXPECT_TRUE(gLog.empty());
        // Destroyed inside the block, because the journal works through second.cb, which ends with
        // it.
        k->Destroy(k);
    }
    gLog.clear();
    j->Destroy(j);
    // The owner is told NULL before the journal is destroyed, so it does not keep a pointer to a
    // deleted one. backing2 was made by the virtual journal itself and therefore goes with it.
    EXPECT_EQ(gLog, (std::vector<std::string>{"cb.register NULL", "backing2.Destroy"}));
}

TEST_F(VirtualJournal, WithoutBackingJournalOnlyCallbacksWork) {
    struct Case {
        const char *callbacks;
        uint32_t flags;
        // Without a backing journal by choice, the callback alone is enough and the write
        // succeeds. With a register callback the journal counts as still to come, and the write
        // fails although messageToJnl is set.
        QZStatus xStatus;  // an X slot (messageToJnl)
        bool callbackRuns;
    } cases[] = {
        {"MH", VJNL_NO_BACKING, 0, true},
        // A register callback and neither flag: nothing until a journal is registered.
        {"RMH", 0, QZ_E_NOT_AVAILABLE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callbacks);
        QZJnl *j = create(c.callbacks, c.flags);
        ASSERT_NE(j, nullptr);
        gLog.clear();
        owner_.hasData = 1;
        EXPECT_EQ(msgToJnl(j, 2, U"n", int64_t(5)), c.xStatus);
        EXPECT_EQ(j->HasData(j), c.callbackRuns ? 1 : 0);
        // Plain slots have nowhere to go.
        EXPECT_EQ(j->Flush(j), QZ_E_NOT_AVAILABLE);
        EXPECT_EQ(statusToJnl(j, 2, 1, int64_t(0)), QZ_E_NOT_AVAILABLE);
        EXPECT_EQ(j->Tee(j, &other_->j, 0), QZ_E_NOT_AVAILABLE);
        EXPECT_EQ(msgToBuf(j, U"f", int64_t(0)), QZ_E_NOT_AVAILABLE);
        EXPECT_EQ(statusToBuf(j, 1, int64_t(0)), QZ_E_NOT_AVAILABLE);
        EXPECT_EQ(j->Config(j, 1, 0, nullptr, 0, 0, 0, 0, 0), QZ_E_NOT_AVAILABLE);
        // None of the failed calls may have made a backing journal on the quiet; that is reserved
        // for VJNL_LAZY_BACKING.
        EXPECT_EQ(gK.journalsMade, 0);
        std::vector<std::string> expected;
        if (c.callbackRuns) expected = {"cb.messageToJnl 2 n 5", "cb.hasData"};
        EXPECT_EQ(gLog, expected);
        j->Destroy(j);
    }
    // A virtual journal without backing journal and without hasData says no.
    QZJnl *j = create("M", VJNL_NO_BACKING);
    // There is neither a journal nor a hasData callback to ask.
    EXPECT_EQ(j->HasData(j), 0);
    j->Destroy(j);
}

TEST_F(VirtualJournal, RegisterJnlPReplacesTheBackingJournal) {
    // Without a register callback there is nothing to register with.
    QZJnl *plain = create("M", 0);
    FakeJnl *a = newJournal("a");
    FakeJnl *b = newJournal("b");
    EXPECT_EQ(plain->RegisterJnlP(plain, &a->j), QZ_E_NOT_AVAILABLE);
    plain->Destroy(plain);

    QZJnl *j = create("RM", 0);
    ASSERT_NE(j, nullptr);
    struct Step {
        FakeJnl *journal;
        // nullStatus answers the notice that the present journal is leaving, status answers the
        // offer of the new one. A step with no journal in place gets no NULL notice.
        QZStatus nullStatus, status;  // the register callback's answers
        QZStatus result;
        const char *backing;  // journal that receives the next write, or nullptr
        // Each step starts from the state the one before left behind, so their order matters.
        // After b is in use, a refused NULL keeps b. Once NULL is accepted b is gone, and refusing
        // a then leaves no journal, so the step after that registers a without a NULL notice.
        std::vector<std::string> calls;
    } steps[] = {
        {a, 0, 0, 0, "a", {"cb.register a"}},
        // Replacing: told NULL first, then the new journal.
        {b, 0, 0, 0, "b", {"cb.register NULL", "cb.register b"}},
        // Refusing the NULL notice keeps the present journal.
        {a, 0x31, 0, 0x31, "b", {"cb.register NULL"}},
        // Refusing the new journal leaves none.
        {a, 0, 0x32, 0x32, nullptr, {"cb.register NULL", "cb.register a"}},
        {a, 0, 0, 0, "a", {"cb.register a"}},
        // NULL removes it.
        {nullptr, 0, 0, 0, nullptr, {"cb.register NULL"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.journal ? s.journal->name : "NULL");
        owner_.registerNullStatus = s.nullStatus;
        owner_.registerStatus = s.status;
        gLog.clear();
        EXPECT_EQ(j->RegisterJnlP(j, s.journal ? &s.journal->j : nullptr), s.result);
        EXPECT_EQ(gLog, s.calls);
        owner_.registerNullStatus = owner_.registerStatus = 0;
        gLog.clear();
        // A write shows which journal is really in use, since it reaches the backing journal
        // before the callback.
        QZStatus st = msgToJnl(j, 2, U"w", int64_t(1));
        if (s.backing == nullptr) {
            EXPECT_EQ(st, QZ_E_NOT_AVAILABLE);
            EXPECT_TRUE(gLog.empty());
        } else {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(gLog, (std::vector<std::string>{std::string(s.backing) + ".MessageToJnl 2 w 1",
                                                      "cb.messageToJnl 2 w 1"}));
        }
    }
    // The last step left no journal, so one is registered again to see how Destroy treats it.
    EXPECT_EQ(j->RegisterJnlP(j, &b->j), 0u);
    gLog.clear();
    j->Destroy(j);
    // The registered journal is the caller's: told NULL, never destroyed.
    EXPECT_EQ(gLog, std::vector<std::string>{"cb.register NULL"});
    // TearDown would count both as still alive if the test did not destroy them itself.
    a->j.Destroy(&a->j);
    b->j.Destroy(&b->j);
}

TEST_F(VirtualJournal, RegisteringOverOwnBackingJournalDestroysItOnce) {
    QZJnl *j = create("RM", VJNL_LAZY_BACKING);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(msgToJnl(j, 2, U"w", int64_t(1)), 0u);  // makes backing1
    FakeJnl *mine = newJournal("mine");
    gLog.clear();
    // The old journal is destroyed last, after the owner has let go of it and accepted the new
    // one.
    ASSERT_EQ(j->RegisterJnlP(j, &mine->j), 0u);
    // The made journal is no longer used by anyone: it goes now, not never.
    EXPECT_EQ(gLog, (std::vector<std::string>{"cb.register NULL", "cb.register mine", "backing1.Destroy"}));

    // Removing the caller's journal: a lazy journal makes a fresh one on next use.
    ASSERT_EQ(j->RegisterJnlP(j, nullptr), 0u);
    gLog.clear();
    ASSERT_EQ(msgToJnl(j, 2, U"w", int64_t(2)), 0u);
    EXPECT_EQ(gLog, (std::vector<std::string>{"cb.register backing2", "backing2.MessageToJnl 2 w 2",
                                              "cb.messageToJnl 2 w 2"}));
    // backing2 goes in this call as well, so the log cleared next shows Destroy with just the
    // caller's journal in place.
    ASSERT_EQ(j->RegisterJnlP(j, &mine->j), 0u);
    gLog.clear();
    j->Destroy(j);
    // Destroy leaves the caller's journal alone.
    EXPECT_EQ(gLog, std::vector<std::string>{"cb.register NULL"});
    EXPECT_EQ(mine->j.Destroy(&mine->j), 0u);
}

}  // namespace
