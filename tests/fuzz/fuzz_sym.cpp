// libFuzzer target: the argument-table API driven as a host drives it. The
// input is a little program: which tables to make (through the service for
// the entry points of a small C module, or alone over a checked pool), then
// up to 64 operations with the indexes, types, counts and texts a careless
// caller hands over. A model of each slot checks that a get gives back what a
// set stored, that refused calls leave the slot alone, that getters write no
// further than they are given, and that every table gives its memory back.
#include "fuzz_support.h"

#include "args/sfsym_internal.h"
#include "core/sf_symservice.h"
#include <sf_service.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using fuzz::CheckedPool;

// One input stops at this many operations or when its bytes run out, whichever comes first, so a
// long input cannot make a run slow.
constexpr int kMaxOps = 64;
// pickCount reduces by this value, so a count it makes this way is at most 2999. That stays under
// the 4096 elements of the module's static arrays, and arrs can then give every input array back
// whole. Raising it past 4096 would make case 22 compare against arrays cut short.
constexpr int32_t kMaxCount = 3000;  // elements of an array the target hands over

// Entry points whose routines give every input back as the output of the
// same kind: scalars, then arrays (each with its count beside it).
const char kModule[] = R"(/* Inputs copied to outputs. */
#define KIV_Public_Func_Proto_Begin
void scal(const int i, const int64_t big, const double d, const unsigned char flag, const char *s,
          int *io, int64_t *bo, double *dout, unsigned char *fo, char **so);
void arrs(const int *iv, const int ni, const int64_t *bv, const int nb, const double *dv, const int nd,
          const unsigned char *fv, const int nf, const char **sv, const int ns,
          int **io, int *nio, int64_t **bo, int *nbo, double **dout, int *ndo, unsigned char **fo, int *nfo,
          char ***so, int *nso);
#define KIV_Public_Func_Proto_End
static int is[4096]; static int64_t bs[4096]; static double ds[4096]; static unsigned char fs[4096];
static char *ss[4096];
void scal(const int i, const int64_t big, const double d, const unsigned char flag, const char *s,
          int *io, int64_t *bo, double *dout, unsigned char *fo, char **so) {
    *io = i; *bo = big; *dout = d; *fo = flag; *so = (char *)s;
}
void arrs(const int *iv, const int ni, const int64_t *bv, const int nb, const double *dv, const int nd,
          const unsigned char *fv, const int nf, const char **sv, const int ns,
          int **io, int *nio, int64_t **bo, int *nbo, double **dout, int *ndo, unsigned char **fo, int *nfo,
          char ***so, int *nso) {
    int k;
    for (k = 0; k < ni && k < 4096; k++) is[k] = iv[k];
    for (k = 0; k < nb && k < 4096; k++) bs[k] = bv[k];
    for (k = 0; k < nd && k < 4096; k++) ds[k] = dv[k];
    for (k = 0; k < nf && k < 4096; k++) fs[k] = fv[k];
    for (k = 0; k < ns && k < 4096; k++) ss[k] = (char *)sv[k];
    *io = is; *nio = ni > 4096 ? 4096 : ni; *bo = bs; *nbo = nb > 4096 ? 4096 : nb;
    *dout = ds; *ndo = nd > 4096 ? 4096 : nd; *fo = fs; *nfo = nf > 4096 ? 4096 : nf;
    *so = ss; *nso = ns > 4096 ? 4096 : ns;
}
)";

// The module of both entry points, published once per process.
SF_MODULE_CONTEXT *published() {
    // A local static runs its initializer once, on the first call. The module is never deleted,
    // since service tables of every later input are made from it, and a failure here stops the run
    // because no such table could exist.
    static SF_MODULE_CONTEXT *module = [] {
        fuzz::Service &s = fuzz::service();
        SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.user, SF_LANG_C, "fuzzsym", 0);
        if (!m) fuzz::fail("no module context", __FILE__, __LINE__);
        if (sfPublish(s.g, m, kModule, "fuzz") <= 0) fuzz::fail("the module does not publish", __FILE__, __LINE__);
        return m;
    }();
    return module;
}

// FUZZ_SYM_TRACE=1 in the environment shows each operation of an input, to
// read a crash by.
bool trace() {
    // Read once and kept. Only the presence of the variable counts, so setting it to 0 turns the
    // trace on as well.
    static const bool on = std::getenv("FUZZ_SYM_TRACE") != nullptr;
    return on;
}

// The bytes of the input, read one at a time; zeros once they run out.
struct Reader {
    // Borrowed from the buffer handed to LLVMFuzzerTestOneInput, so a Reader must not outlive that
    // call.
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    // The count is tested before the pointer is followed. A truncated input therefore still
    // decodes to a complete operation, with its missing operands read as zero.
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    // The first byte read is the highest. If only 01 and 02 are left, the result is 0x01020000.
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    uint64_t u64() { return uint64_t{u32()} << 32 | u32(); }
};

// What a slot holds after a set the model understood; kind -1: unknown.
enum Kind { kNone = -1, kInt, kBig, kDbl, kBool, kStr, kIntA, kBigA, kDblA, kBoolA, kStrA, kDt, kDtA };
// The expected content of one slot, filled beside each set call. Integers, bigints, booleans and
// date values all live in ints, doubles in dbls, and a scalar is element 0. For string arrays,
// strs and nulls run in parallel, and a true entry in nulls overrides the text beside it.
struct SlotModel {
    // While this is kNone checkSlot compares nothing, which is how the model gives up on a slot
    // whose value it cannot predict.
    int kind = kNone;
    uint64_t dtType = 0;
    bool missing = false;  // strings: text NULL; arrays: count < 0
    std::vector<int64_t> ints;
    std::vector<double> dbls;
    std::vector<std::string> strs;
    std::vector<bool> nulls;
    // Not owned: it points at a string literal or at an entry of kZones, both of which last for
    // the whole run. Null means that the getter must hand back a null zone.
    const char *zone = nullptr;
    // A routine that faulted may have left its own block in the slot: the
    // elements a set without values keeps are then unknown.
    bool foreign = false;
};

// What sfSymSetMissing and sfSymReset leave in a slot of the model's kind.
void markMissing(SlotModel &s) {
    // Scalar kinds carry their missing value in the element itself, while strings and arrays only
    // raise the flag. Their old elements stay in the vectors, which does no harm because checkSlot
    // stops at the flag before reading them. An unknown slot stays unknown.
    switch (s.kind) {
    case kInt: s.ints = {SF_MISSING_INT}; break;
    case kBig: s.ints = {SF_MISSING_BIGINT}; break;
    case kDbl: s.dbls = {sfsym::missingDouble()}; break;
    case kBool: s.ints = {SF_MISSING_BOOL}; break;
    case kDt: s.ints = {SF_MISSING_DT}; break;
    case kNone: break;
    default: s.missing = true; break;
    }
}

// makeTable casts a byte modulo 4 to these values, so the order and the number of entries decide
// what an input means. The first two are made through the service, the last two stand alone.
enum TableKind { kScal, kArrs, kAloneC, kAlonePy };
struct Table {
    SFSym_h h = nullptr;
    int kind = kScal;
    // Set only for service tables, by case 23. The handle is kept on purpose, so that later steps
    // can call with it.
    bool dead = false;
    bool retyped = false;  // a slot's declaration undone or overwritten by the host
    // Null exactly when the table came from the service; the rest of the code tests this pointer
    // to tell the two sorts apart.
    std::unique_ptr<CheckedPool> pool;  // tables made without a service
    QZPool *workerPool = nullptr;
    // Blocks in the worker's pool before the table was made. The same number must be there again
    // once it is destroyed.
    uint64_t workerBlocks = 0;
    std::vector<SlotModel> slots;
    int32_t size() const { return static_cast<int32_t>(slots.size()); }
};

// There are sixteen entries, so the remainder by kDeclCount is the low four bits of a byte and bit
// 4 is left free to choose the form. Another entry would tie the type to the form and change what
// existing inputs mean.
const uint64_t kDeclTypes[] = {SF_ARGTYPE_INT,  SF_ARGTYPE_BIGINT,   SF_ARGTYPE_DOUBLE, SF_ARGTYPE_BOOLEAN,
                               SF_ARGTYPE_VARCHAR, SF_ARGTYPE_DATETIME, SF_ARGTYPE_DATE, SF_ARGTYPE_TIME,
                               SF_ARGTYPE_CHAR, SF_ARGTYPE_SMALLINT, SF_ARGTYPE_UNTYPED, SF_ARGTYPE_POINTER,
                               SF_ARGTYPE_NVARCHAR, 0, 106, 113};
constexpr size_t kDeclCount = sizeof kDeclTypes / sizeof kDeclTypes[0];

uint64_t blocksOf(QZPool *p) {
    uint64_t blocks = 0, bytes = 0;
    p->qzmPoolStats(p, &blocks, &bytes);
    return blocks;
}

// One worker: a thread holds at most one service table, so a second one
// asked for stands alone over a pool instead.
bool makeTable(Reader &r, Table &t, bool serviceMade) {
    // The low two bits choose the kind and the top bit adds inputs further down, so 0x83 is a lone
    // Python table with four extra inputs.
    uint8_t b = r.byte();
    t.kind = b % 4;
    if (serviceMade && (t.kind == kScal || t.kind == kArrs)) t.kind = kAlonePy;
    if (t.kind == kScal || t.kind == kArrs) {
        fuzz::Service &s = fuzz::service();
        t.h = sfSymCreate(s.g, published(), 0, const_cast<char *>(t.kind == kScal ? "scal" : "arrs"));
        if (!t.h) return false;
        SFSymTable *st = sfsym::table(t.h);
        // The index picks the worker whose pool is counted, so it is checked before it is used.
        // Lone tables are made with -1 here.
        FUZZ_CHECK(st->threadNdx >= 0);
        t.workerPool = s.g->workers[st->threadNdx].env->transactionPool;
        // The size comes from the table itself, so model and table agree on the number of slots.
        // Every model starts as kNone, and nothing is compared until a set has succeeded.
        t.slots.resize(static_cast<size_t>(sfSymGetSize(t.h)));
        return true;
    }
    t.pool.reset(new CheckedPool);
    // Zero to five of each, and up to nine inputs with the top bit set. Both may be zero: the
    // table then has no slot, and every index picked for it is out of range.
    int32_t inputs = r.byte() % 6, outputs = r.byte() % 6;
    if (b & 0x80) inputs += 4;  // past the inline slots
    SFSymTableParams p{};
    p.pool = t.pool->pool();
    p.language = t.kind == kAloneC ? SF_LANG_C : SF_LANG_PYTHON;
    p.entryPoint = "entry";
    p.threadNdx = -1;
    p.numInputs = inputs;
    p.numOutputs = outputs;
    SFSymTable *st = sfsymNewTable(&p);
    FUZZ_CHECK(st != nullptr);
    t.h = st;
    t.slots.resize(static_cast<size_t>(inputs + outputs));
    // Only the C table gets its slots declared here. The slots of a lone Python table are left as
    // sfsymNewTable made them.
    if (t.kind == kAloneC)
        for (int32_t i = 0; i < inputs + outputs; ++i) {
            uint8_t d = r.byte();
            // One byte describes a slot: type in the low four bits, form in bit 4, the last
            // argument from the top three. For 0x31 the type is entry 1, the bigint, the form is
            // array, and the last argument is 1.
            sfsymDeclareSlot(st, i, kDeclTypes[d % kDeclCount], (d >> 4) & 1 ? SF_FORM_ARRAY : SF_FORM_SCALAR,
                             (d >> 5) % 5);
        }
    return true;
}

// Five byte values stand for indexes far outside the table. The others are reduced modulo n + 1,
// not n, so the index just past the end turns up often: with five slots, byte 5 gives 5, which is
// refused, and byte 6 gives 0.
int32_t pickIndex(Reader &r, const Table &t) {
    uint8_t b = r.byte();
    int32_t n = t.size();
    switch (b) {
    case 250: return -1;
    case 251: return INT32_MIN;
    case 252: return INT32_MAX;
    case 253: return n + 100;
    case 254: return -2;
    default: return static_cast<int32_t>(b % (n + 1));
    }
}

// Counts: mostly small, some of a few thousand, some negative; huge ones only
// where no caller buffer of that size is read.
int32_t pickCount(Reader &r, bool allowHuge) {
    // Bytes below 200 give 0 to 16, and those up to 229 spread over the larger sizes: 200 gives
    // 19400 % 3000 = 1400. Bytes 230 to 239 give -1 to -3. With allowHuge, 251 to 255 give
    // INT32_MAX down to INT32_MAX - 4; without it they give 0, as 241 to 250 do in both cases.
    uint8_t b = r.byte();
    if (b < 200) return b % 17;
    if (b < 230) return static_cast<int32_t>((b * 97u) % kMaxCount);
    if (b < 240) return -1 - (b % 3);
    if (b == 240) return INT32_MIN;
    if (allowHuge && b > 250) return INT32_MAX - (b - 251);
    return 0;
}

std::string pickText(Reader &r) {
    // At most 39 bytes, fewer if the input ends first. The bytes may include NULs, so callers that
    // hand over a terminated text must model only the part before the first one.
    size_t len = r.byte() % 40;
    std::string s;
    for (size_t i = 0; i < len && !r.empty(); ++i) s.push_back(static_cast<char>(r.byte()));
    return s;
}

// Compares bits, not values, so 0.0 and -0.0 count as different and a lost sign is noticed. All
// NaNs count as equal, whatever their payload.
bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    uint64_t x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
    return x == y;
}

// A flat copy: pointers inside it still lead to the table's own storage, which a later set may
// move or free. For an index out of range it is all zeros, so the fields of the copy can be read
// without another test.
SF_ARG snapshot(const Table &t, int32_t ndx) {
    SF_ARG a{};
    if (ndx >= 0 && ndx < t.size()) a = *sfSymGetArgument(t.h, ndx);
    return a;
}
bool inRange(const Table &t, int32_t ndx) { return ndx >= 0 && ndx < t.size(); }

// A refused call answers a documented status and leaves the slot as it was.
void checkRefused(const Table &t, int32_t ndx, int32_t rc, const SF_ARG &before) {
    // Any other status stops the run, so operations that allow further failures must deal with
    // them before they get here. An index outside the table must be answered with -1 and nothing
    // else.
    FUZZ_CHECK(rc == -1 || rc == -2);
    if (!inRange(t, ndx)) {
        FUZZ_CHECK(rc == -1);
        return;
    }
    // Compares the slot's own bytes, which covers its type, flags, counts and pointers but not the
    // elements the pointers lead to.
    FUZZ_CHECK(std::memcmp(&before, sfSymGetArgument(t.h, ndx), sizeof before) == 0);
}

// The public code of a model kind.
int32_t publicOf(int kind, uint64_t dtType) {
    switch (kind) {
    case kInt: return SF_TYPE_INT;
    case kBig: return SF_TYPE_BIGINT;
    case kDbl: return SF_TYPE_DOUBLE;
    case kBool: return SF_TYPE_BOOL;
    case kStr: return SF_TYPE_STRING;
    case kIntA: return SF_TYPE_INT_ARRAY;
    case kBigA: return SF_TYPE_BIGINT_ARRAY;
    case kDblA: return SF_TYPE_DOUBLE_ARRAY;
    case kBoolA: return SF_TYPE_BOOL_ARRAY;
    case kStrA: return SF_TYPE_STRING_ARRAY;
    case kDt:
    case kDtA: {
        // Any date type other than DATE and TIME counts as a datetime.
        int32_t base = dtType == SF_ARGTYPE_DATE ? SF_TYPE_DATE : dtType == SF_ARGTYPE_TIME ? SF_TYPE_TIME : SF_TYPE_DATETIME;
        // Relies on each array code being one above the code of its scalar.
        return kind == kDtA ? base + 1 : base;
    }
    default: return SF_TYPE_UNKNOWN;
    }
}

// Reads the slot back by the model's kind and compares. Every out value is
// a heap block of exactly its size, so a getter that writes further is seen.
void checkSlot(Table &t, int32_t ndx) {
    // No index test here: callers pass only indexes inside the table.
    SlotModel &m = t.slots[static_cast<size_t>(ndx)];
    if (m.kind == kNone) return;
    FUZZ_CHECK(sfSymGetType(t.h, ndx) == publicOf(m.kind, m.dtType));
    switch (m.kind) {
    case kInt: {
        // The out value starts as 7, so a getter that answers 0 without writing shows up as a
        // mismatch unless the model holds 7 too.
        std::unique_ptr<int32_t> v(new int32_t(7));
        FUZZ_CHECK(sfSymGetInt(t.h, ndx, v.get()) == 0);
        FUZZ_CHECK(*v == m.ints[0]);
        // Missing is a property of the value: a host that stores SF_MISSING_INT as an ordinary
        // number has a missing slot, and the two answers must agree.
        FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == (*v == SF_MISSING_INT));
        break;
    }
    case kBig: {
        std::unique_ptr<int64_t> v(new int64_t(7));
        FUZZ_CHECK(sfSymGetBigInt(t.h, ndx, v.get()) == 0);
        if (trace())
            std::fprintf(stderr, "slot %d bigint %lld model %lld\n", ndx, static_cast<long long>(*v),
                         static_cast<long long>(m.ints[0]));
        FUZZ_CHECK(*v == m.ints[0]);
        FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == (*v == SF_MISSING_BIGINT));
        break;
    }
    case kDbl: {
        std::unique_ptr<double> v(new double(7));
        FUZZ_CHECK(sfSymGetDouble(t.h, ndx, v.get()) == 0);
        FUZZ_CHECK(sameDouble(*v, m.dbls[0]));
        // Any NaN counts as missing, not just the one missingDouble returns.
        FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == (std::isnan(*v) ? 1 : 0));
        break;
    }
    case kBool: {
        std::unique_ptr<unsigned char> v(new unsigned char(7));
        FUZZ_CHECK(sfSymGetBool(t.h, ndx, v.get()) == 0);
        FUZZ_CHECK(*v == m.ints[0]);
        break;
    }
    case kStr: {
        std::unique_ptr<char *> v(new char *(nullptr));
        FUZZ_CHECK(sfSymGetString(t.h, ndx, v.get()) == 0);
        if (m.missing) {
            FUZZ_CHECK(*v == nullptr);
            FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == 1);
        } else {
            FUZZ_CHECK(*v != nullptr);
            // The model may hold bytes beyond a NUL, from a set by length. Both sides are measured
            // up to the first NUL, so a stored "ab", NUL, "c" must read back as "ab".
            FUZZ_CHECK(std::strlen(*v) == std::strlen(m.strs[0].c_str()));
            FUZZ_CHECK(std::memcmp(*v, m.strs[0].c_str(), std::strlen(*v)) == 0);
            FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == 0);
        }
        break;
    }
    case kIntA:
    case kBigA:
    case kDblA:
    case kBoolA: {
        std::unique_ptr<void *> v(new void *(nullptr));
        // No element count equals -7, so a getter that leaves the count unwritten is noticed for
        // an array that is present.
        std::unique_ptr<int32_t> n(new int32_t(-7));
        int32_t rc = m.kind == kIntA   ? sfSymGetIntArray(t.h, ndx, reinterpret_cast<int32_t **>(v.get()), n.get())
                     : m.kind == kBigA ? sfSymGetBigIntArray(t.h, ndx, reinterpret_cast<int64_t **>(v.get()), n.get())
                     : m.kind == kDblA ? sfSymGetDoubleArray(t.h, ndx, reinterpret_cast<double **>(v.get()), n.get())
                                       : sfSymGetBoolArray(t.h, ndx, reinterpret_cast<unsigned char **>(v.get()), n.get());
        FUZZ_CHECK(rc == 0);
        if (m.missing) {
            FUZZ_CHECK(*n < 0);
            FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == 1);
            break;
        }
        size_t count = m.kind == kDblA ? m.dbls.size() : m.ints.size();
        FUZZ_CHECK(*n == static_cast<int32_t>(count));
        FUZZ_CHECK(sfSymGetArraySize(t.h, ndx) == *n);
        // An array that is present but empty has count 0 and a null pointer, which sets it apart
        // from a missing one with its negative count.
        if (count == 0) {
            FUZZ_CHECK(*v == nullptr);
            break;
        }
        FUZZ_CHECK(*v != nullptr);
        for (size_t k = 0; k < count; ++k) {
            switch (m.kind) {
            case kIntA: FUZZ_CHECK(static_cast<int32_t *>(*v)[k] == m.ints[k]); break;
            case kBigA: FUZZ_CHECK(static_cast<int64_t *>(*v)[k] == m.ints[k]); break;
            case kDblA: FUZZ_CHECK(sameDouble(static_cast<double *>(*v)[k], m.dbls[k])); break;
            default:
                if (trace() && static_cast<unsigned char *>(*v)[k] != m.ints[k])
                    std::fprintf(stderr, "element %zu of %zu: %d, model %lld\n", k, count,
                                 static_cast<unsigned char *>(*v)[k], static_cast<long long>(m.ints[k]));
                FUZZ_CHECK(static_cast<unsigned char *>(*v)[k] == m.ints[k]);
                break;
            }
        }
        break;
    }
    case kStrA: {
        std::unique_ptr<char **> v(new char **(nullptr));
        std::unique_ptr<int32_t> n(new int32_t(-7));
        FUZZ_CHECK(sfSymGetStringArray(t.h, ndx, v.get(), n.get()) == 0);
        if (m.missing) {
            FUZZ_CHECK(*n < 0);
            break;
        }
        FUZZ_CHECK(*n == static_cast<int32_t>(m.strs.size()));
        for (size_t k = 0; k < m.strs.size(); ++k) {
            char *s = (*v)[k];
            // Only the flag decides for a NULL entry. The text drawn for it still sits in strs and
            // must not be compared.
            if (m.nulls[k]) {
                FUZZ_CHECK(s == nullptr);
            } else {
                FUZZ_CHECK(s != nullptr);
                FUZZ_CHECK(std::strcmp(s, m.strs[k].c_str()) == 0);
            }
        }
        break;
    }
    case kDt: {
        std::unique_ptr<int64_t> ms(new int64_t(7));
        std::unique_ptr<const char *> zone(new const char *(nullptr));
        // The getter has to match the stored date type, as three separate functions read the three
        // types.
        int32_t rc = m.dtType == SF_ARGTYPE_DATE   ? sfSymGetDate(t.h, ndx, ms.get(), zone.get())
                     : m.dtType == SF_ARGTYPE_TIME ? sfSymGetTime(t.h, ndx, ms.get(), zone.get())
                                                   : sfSymGetDatetime(t.h, ndx, ms.get(), zone.get());
        FUZZ_CHECK(rc == 0);
        FUZZ_CHECK(*ms == m.ints[0]);
        // The same pointer or an equal text will do, so the check holds whether the table keeps
        // the zone pointer it was given or a text of its own.
        if (m.zone)
            FUZZ_CHECK(*zone == m.zone || (*zone && std::strcmp(*zone, m.zone) == 0));
        else
            FUZZ_CHECK(*zone == nullptr);
        break;
    }
    case kDtA: {
        std::unique_ptr<int64_t *> ms(new int64_t *(nullptr));
        std::unique_ptr<const char **> zones(new const char **(nullptr));
        std::unique_ptr<int32_t> n(new int32_t(-7));
        int32_t rc =
            m.dtType == SF_ARGTYPE_DATE   ? sfSymGetDateArray(t.h, ndx, ms.get(), zones.get(), n.get())
            : m.dtType == SF_ARGTYPE_TIME ? sfSymGetTimeArray(t.h, ndx, ms.get(), zones.get(), n.get())
                                          : sfSymGetDatetimeArray(t.h, ndx, ms.get(), zones.get(), n.get());
        FUZZ_CHECK(rc == 0);
        if (m.missing) {
            FUZZ_CHECK(*n < 0);
            break;
        }
        FUZZ_CHECK(*n == static_cast<int32_t>(m.ints.size()));
        for (size_t k = 0; k < m.ints.size(); ++k) {
            FUZZ_CHECK((*ms)[k] == m.ints[k]);
            // Date arrays are set here with no zones at all, and each element must then read back
            // with UTC.
            FUZZ_CHECK((*zones)[k] != nullptr && std::strcmp((*zones)[k], "UTC") == 0);
        }
        break;
    }
    default: break;
    }
}

// The model after a successful set: the slot now holds the set's own kind
// when it was undeclared or already of that kind (its public type before the
// set); otherwise it converted and the model lets go.
bool takesKind(const SF_ARG &before, int32_t typeBefore, int kind, uint64_t dtType) {
    // An undeclared slot takes the kind of the set. A declared one keeps its type: an int stored
    // in a slot that read as double before is converted, the kinds differ, and the model lets go.
    // typeBefore has to be taken before the set, which may change what the slot reports.
    if (!(before.flags & SF_ARGFLAG_DECLARED)) return true;
    return kind != kNone && typeBefore == publicOf(kind, dtType);
}

const char *const kZones[] = {"UTC", "Europe/Paris", "", "America/New_York"};

// One operation of the program.
void step(Reader &r, std::vector<Table> &tables) {
    // Each step reads the operation, the table and the index, in that order, and then its own
    // operands. Changing the order or number of reads gives every saved input another meaning.
    uint8_t op = r.byte();
    Table &t = tables[r.byte() % tables.size()];
    if (t.dead) {
        // A destroyed service table: the calls that promise to notice.
        switch (op % 3) {
        case 0: sfSymDestroy(t.h); break;
        case 1: FUZZ_CHECK(sfExecute(t.h) == SF_E_BAD_HANDLE); break;
        default: FUZZ_CHECK(sfcxxSetInt(t.h, 0, 1) == static_cast<int32_t>(SF_E_BAD_HANDLE)); break;
        }
        return;
    }
    int32_t ndx = pickIndex(r, t);
    // Taken ahead of the call, since checkRefused and takesKind both need the slot as it was.
    SF_ARG before = snapshot(t, ndx);
    const int32_t typeBefore = inRange(t, ndx) ? sfSymGetType(t.h, ndx) : -1;
    // Null for an index out of range. Code below may follow it only after a test of its own or
    // after a check that the index is in range.
    SlotModel *m = inRange(t, ndx) ? &t.slots[static_cast<size_t>(ndx)] : nullptr;
    // Only a lone table may be asked for huge arrays: its CheckedPool refuses any block above 1 <<
    // 30 bytes instead of trying to fill the machine's memory.
    bool huge = t.pool != nullptr;
    int32_t rc = 0;
    int kind = kNone;
    uint64_t dtType = 0;
    // Built beside the call from what was handed over, and copied into the slot's model only once
    // the call has succeeded and the slot has kept the kind.
    SlotModel next;
    // Cases that set a value break out to the shared check after the switch, and the others return
    // by themselves. Remainders 25 to 31 fall to the default, which only reads the slot back.
    switch (op % 32) {
    case 0: {  // set int
        int32_t v = static_cast<int32_t>(r.u32());
        rc = sfSymSetInt(t.h, ndx, v);
        kind = kInt;
        next.ints = {v};
        break;
    }
    case 1: {
        int64_t v = static_cast<int64_t>(r.u64());
        rc = sfSymSetBigInt(t.h, ndx, v);
        kind = kBig;
        next.ints = {v};
        break;
    }
    case 2: {
        // The double is made from raw bits, so NaNs, infinities and denormals all occur.
        uint64_t bits = r.u64();
        double v;
        std::memcpy(&v, &bits, 8);
        rc = sfSymSetDouble(t.h, ndx, v);
        kind = kDbl;
        next.dbls = {v};
        break;
    }
    case 3: {
        // Any byte is passed, not just 0 and 1: a slot that keeps the boolean kind must give 200
        // back as 200.
        unsigned char v = r.byte();
        rc = sfSymSetBool(t.h, ndx, v);
        kind = kBool;
        next.ints = {v};
        break;
    }
    case 4: {  // a NUL-terminated text (an embedded NUL ends it), or NULL
        uint8_t how = r.byte();
        std::string s = pickText(r);
        if (how % 5 == 0) {
            // Two ways to the same missing string: 40 has bit 3 set and adds, 5 does not and sets
            // NULL.
            rc = how & 8 ? sfSymAddString(t.h, ndx) : sfSymSetString(t.h, ndx, nullptr);
            next.missing = true;
        } else {
            // A heap copy of exactly the text and its terminator, so a read past the end is seen.
            // It is freed before the read-back after the switch, so a table that kept the pointer
            // instead of a copy would be caught too.
            std::unique_ptr<char[]> z(new char[s.size() + 1]);
            std::memcpy(z.get(), s.data(), s.size());
            z[s.size()] = 0;
            rc = how & 1 ? _setCString(t.h, ndx, z.get()) : sfSymSetString(t.h, ndx, z.get());
            next.strs = {std::string(z.get())};
        }
        kind = kStr;
        break;
    }
    case 5: {  // counted bytes, no terminator within the length
        std::string s = pickText(r);
        uint8_t how = r.byte();
        int64_t len = static_cast<int64_t>(s.size());
        // A length of -1 asks for a missing string. Bit 2 of the same byte then decides the
        // pointer: 4 passes NULL, 8 passes real bytes that must be ignored.
        if (how % 4 == 0) len = -1;
        std::unique_ptr<char[]> bytes(new char[s.size() ? s.size() : 1]);
        std::memcpy(bytes.get(), s.data(), s.size());
        rc = sfSymSetVX4StringByLen(t.h, ndx, len < 0 && (how & 4) ? nullptr : bytes.get(), len);
        if (rc == 0) {
            // The text reads back up to its first NUL.
            next.missing = len < 0;
            if (!next.missing) next.strs = {s};
            kind = kStr;
        }
        // These statuses are settled here because checkRefused accepts only -1 and -2 and expects
        // an untouched slot, while this failure changes the slot.
        if (rc != 0 && rc != -1 && rc != -2) {
            // The string library's own status when the string cannot be
            // made: the slot is then missing.
            if (trace()) std::fprintf(stderr, "bylen rc %x\n", static_cast<unsigned>(rc));
            FUZZ_CHECK(inRange(t, ndx));
            FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == 1);
            m->kind = kNone;
            return;
        }
        break;
    }
    case 6: {  // accept a caller's buffer from the table's pool
        std::string s = pickText(r);
        // The buffer must come from the table's own pool, since a table that accepts it will
        // release it there.
        QZPool *p = sfSymGetPool(t.h);
        SF_CSTRING v{nullptr, -1, 0};
        bool missing = r.byte() % 4 == 0;
        if (!missing) {
            v.s = static_cast<char *>(p->qzmAlloc(p, s.size() + 1, 0));
            std::memcpy(v.s, s.data(), s.size());
            v.s[s.size()] = 0;
            // The current length stops at the first NUL, the allocated one covers the whole block:
            // "ab", NUL, "c" gives 2 and 5.
            v.curlen = static_cast<int64_t>(std::strlen(v.s));
            v.alloclen = static_cast<int64_t>(s.size() + 1);
        }
        rc = sfSymAcceptCString(t.h, ndx, &v);
        // A refusal must clear the pointer. Nothing here releases the buffer, so if the call
        // neither kept nor freed it, the block count at the table's end would show it.
        if (rc != 0) FUZZ_CHECK(v.s == nullptr);
        kind = kStr;
        next.missing = missing;
        if (!missing) next.strs = {s.c_str()};
        break;
    }
    case 7:
    case 8:
    case 9:
    case 10: {  // numeric arrays, from values or NULL
        static const int kinds[] = {kIntA, kBigA, kDblA, kBoolA};
        // Cases 7 to 10 map to entries 0 to 3, here and in slotTypes below, so the two lists must
        // keep the same order.
        kind = kinds[op % 32 - 7];
        uint8_t how = r.byte();
        bool nullValues = how % 4 == 0;
        // The count may be huge only when no values are passed, because a real buffer of that size
        // would have to be allocated and filled here.
        int32_t count = pickCount(r, huge && nullValues);
        // A huge count comes only with no values: the model keeps no elements.
        bool hugeCount = count > kMaxCount;
        size_t n = count > 0 && !hugeCount ? static_cast<size_t>(count) : 0;
        // With no values, the elements in use keep what they held and the
        // rest are missing (never a stale element from an earlier, longer set).
        static const uint64_t slotTypes[] = {SF_ARGTYPE_INT, SF_ARGTYPE_BIGINT, SF_ARGTYPE_DOUBLE, SF_ARGTYPE_BOOLEAN};
        uint64_t elemType = slotTypes[op % 32 - 7];
        // A lone Python table stores an int array as bigints, so the elements already in the slot
        // must be read at that width.
        bool widened = t.kind == kAlonePy && kind == kIntA;
        std::vector<int64_t> keptI;
        std::vector<double> keptD;
        // Elements survive a set without values only if the slot was already an array of the same
        // stored type and has storage. They are copied now because the set may move or free the
        // block. With five elements held, a count of 8 keeps five and adds three missing ones, and
        // a count of 3 keeps three.
        if (inRange(t, ndx) && (before.flags & SF_ARGFLAG_DECLARED) && before.form == SF_FORM_ARRAY &&
            sfsym::normType(before.type) == (widened ? SF_ARGTYPE_BIGINT : elemType) && before.value.ia.val) {
            size_t kept = std::min(n, static_cast<size_t>(std::max(before.value.ia.num, 0)));
            const void *val = before.value.ia.val;
            for (size_t k = 0; k < kept; ++k) {
                switch (widened ? SF_ARGTYPE_BIGINT : elemType) {
                case SF_ARGTYPE_INT: keptI.push_back(static_cast<const int32_t *>(val)[k]); break;
                case SF_ARGTYPE_BIGINT: keptI.push_back(static_cast<const int64_t *>(val)[k]); break;
                case SF_ARGTYPE_DOUBLE: keptD.push_back(static_cast<const double *>(val)[k]); break;
                default: keptI.push_back(static_cast<const unsigned char *>(val)[k]); break;
                }
            }
        }
        std::vector<int64_t> vals(n);
        // A signed byte times an odd factor: 0xFF with how = 6 gives -1 * 7 = -7. The bytes are
        // read even when no values are passed, so they are used up either way.
        for (size_t k = 0; k < n; ++k) vals[k] = static_cast<int64_t>(static_cast<int8_t>(r.byte())) * (how | 1);
        // An extreme first element. It does not fit the narrower types, so the model below records
        // what is in the buffer after the cast, not this number.
        if (!nullValues && (how & 2) && n) vals[0] = INT64_MIN;
        switch (kind) {
        case kIntA: {
            std::unique_ptr<int32_t[]> b(nullValues ? nullptr : new int32_t[n ? n : 1]);
            for (size_t k = 0; b && k < n; ++k) b[k] = static_cast<int32_t>(vals[k]);
            rc = sfSymSetIntArray(t.h, ndx, b.get(), count);
            for (size_t k = 0; k < n; ++k) next.ints.push_back(b ? b[k] : SF_MISSING_INT);
            break;
        }
        case kBigA: {
            std::unique_ptr<int64_t[]> b(nullValues ? nullptr : new int64_t[n ? n : 1]);
            for (size_t k = 0; b && k < n; ++k) b[k] = vals[k];
            rc = sfSymSetBigIntArray(t.h, ndx, b.get(), count);
            for (size_t k = 0; k < n; ++k) next.ints.push_back(b ? b[k] : SF_MISSING_BIGINT);
            break;
        }
        case kDblA: {
            std::unique_ptr<double[]> b(nullValues ? nullptr : new double[n ? n : 1]);
            // Dividing by three gives fractions, so a value that passed through an integer on its
            // way would not compare equal.
            for (size_t k = 0; b && k < n; ++k) b[k] = static_cast<double>(vals[k]) / 3;
            if (b && n > 1 && (how & 16)) b[1] = std::nan("");
            rc = sfSymSetDoubleArray(t.h, ndx, b.get(), count);
            for (size_t k = 0; k < n; ++k) next.dbls.push_back(b ? b[k] : sfsym::missingDouble());
            break;
        }
        default: {
            std::unique_ptr<unsigned char[]> b(nullValues ? nullptr : new unsigned char[n ? n : 1]);
            // The cast keeps the low byte, so -7 is handed over as 249 and must come back as 249.
            for (size_t k = 0; b && k < n; ++k) b[k] = static_cast<unsigned char>(vals[k]);
            rc = sfSymSetBoolArray(t.h, ndx, b.get(), count);
            for (size_t k = 0; k < n; ++k) next.ints.push_back(b ? b[k] : SF_MISSING_BOOL);
            break;
        }
        }
        next.missing = count < 0;
        if (trace())
            std::fprintf(stderr, "array set count %d null %d kept %zu/%zu cap-before %d num-before %d\n", count,
                         nullValues, keptI.size(), keptD.size(), before.value.ia.capacity, before.value.ia.num);
        // The kept elements cannot be trusted after a fault, so this leaves before they are laid
        // over the model.
        if (nullValues && m && m->foreign && rc == 0) {
            m->kind = kNone;
            return;
        }
        if (nullValues) {
            // next holds only missing values at this point. The survivors replace the first of
            // them and the rest stay missing.
            for (size_t k = 0; k < keptI.size() && k < next.ints.size(); ++k) next.ints[k] = keptI[k];
            for (size_t k = 0; k < keptD.size() && k < next.dbls.size(); ++k) next.dbls[k] = keptD[k];
            // Leaves before the shared conversion at the end, which would turn a kept bigint that
            // happens to equal SF_MISSING_INT into SF_MISSING_BIGINT.
            if (widened && !keptI.empty() && rc == 0) {
                // Kept bigints are not to be widened again by the model.
                if (m) m->kind = kNone;
                return;
            }
        }
        if (hugeCount && rc == 0) {
            if (m) m->kind = kNone;
            return;
        }
        // Running out of memory is accepted only for counts above 1048576, which only the huge
        // ones reach. The model lets go, since the slot no longer holds its earlier array.
        if (rc == static_cast<int32_t>(QZ_E_NOMEM)) {
            // Growth refused: the slot is left without storage, as promised.
            FUZZ_CHECK(count > (1 << 20));
            if (m) m->kind = kNone;
            return;
        }
        break;
    }
    case 11: {  // string arrays: texts with NULL entries, or no texts at all
        uint8_t how = r.byte();
        bool nullValues = how % 5 == 0;
        int32_t count = pickCount(r, false);
        size_t n = count > 0 ? static_cast<size_t>(count) : 0;
        std::vector<std::string> texts(n);
        std::vector<char *> ptrs(n ? n : 1, nullptr);
        for (size_t k = 0; k < n; ++k) {
            bool isNull = nullValues || r.byte() % 7 == 0;
            // Only the first eight texts come from the input, so a large array does not use it all
            // up. The others are single letters by position: element 8 is "i", element 26 is "a"
            // again.
            texts[k] = k < 8 ? pickText(r) : std::string(1, static_cast<char>('a' + k % 26));
            // Cuts the text at its first NUL, since that is all a reader of a C string sees.
            texts[k] = texts[k].c_str();
            // Points into texts, which is sized beforehand and never grows, so the pointers hold
            // until the call is over.
            if (!isNull) ptrs[k] = const_cast<char *>(texts[k].c_str());
            next.strs.push_back(texts[k]);
            next.nulls.push_back(isNull);
        }
        std::unique_ptr<char *[]> block(nullValues ? nullptr : new char *[n ? n : 1]);
        for (size_t k = 0; block && k < n; ++k) block[k] = ptrs[k];
        rc = how & 1 ? _setCStringArray(t.h, ndx, block.get(), count) : sfSymSetStringArray(t.h, ndx, block.get(), count);
        kind = kStrA;
        next.missing = count < 0;
        break;
    }
    case 12:
    case 13: {  // date kinds, scalar or array
        static const uint64_t types[] = {SF_ARGTYPE_DATETIME, SF_ARGTYPE_DATE, SF_ARGTYPE_TIME};
        uint8_t how = r.byte();
        dtType = types[how % 3];
        if (op % 32 == 12) {
            int64_t ms = static_cast<int64_t>(r.u64());
            kind = kDt;
            // Three ways to fill a scalar: set, add as missing, or accept a caller's struct.
            switch ((how >> 2) % 3) {
            case 0:
                rc = dtType == SF_ARGTYPE_DATE   ? sfSymSetDate(t.h, ndx, ms, kZones[how % 4])
                     : dtType == SF_ARGTYPE_TIME ? sfSymSetTime(t.h, ndx, ms, nullptr)
                                                 : sfSymSetDatetime(t.h, ndx, ms, kZones[how % 4]);
                // A set must read back as UTC with the same milliseconds, whatever zone was named.
                next.zone = "UTC";
                next.ints = {ms};
                break;
            case 1:
                rc = dtType == SF_ARGTYPE_DATE   ? sfSymAddDate(t.h, ndx)
                     : dtType == SF_ARGTYPE_TIME ? sfSymAddTime(t.h, ndx)
                                                 : sfSymAddDatetime(t.h, ndx);
                // zone stays null here, so the read-back requires a null zone for a value that was
                // added as missing.
                next.ints = {SF_MISSING_DT};
                break;
            default: {
                SF_C_DT v{ms, kZones[(how >> 4) % 4]};
                rc = dtType == SF_ARGTYPE_DATE   ? sfSymAcceptDate(t.h, ndx, &v)
                     : dtType == SF_ARGTYPE_TIME ? sfSymAcceptTime(t.h, ndx, &v)
                                                 : sfSymAcceptDatetime(t.h, ndx, &v);
                // Read after the call, so the model follows the zone that is in v at that point.
                // Unlike a set, an accept is expected to give that zone back.
                next.zone = v.szTimeZone;
                next.ints = {ms};
                break;
            }
            }
        } else {
            bool nullValues = (how >> 2) % 4 == 0;
            int32_t count = pickCount(r, false);
            size_t n = count > 0 ? static_cast<size_t>(count) : 0;
            std::unique_ptr<int64_t[]> ms(nullValues ? nullptr : new int64_t[n ? n : 1]);
            for (size_t k = 0; k < n; ++k) {
                // Five milliseconds short of a whole number of days: byte 0 gives -5 and byte 1
                // gives 86399995, so negative values and values that are no whole day both occur.
                if (ms) ms[k] = static_cast<int64_t>(r.byte()) * 86400000 - 5;
                next.ints.push_back(ms ? ms[k] : SF_MISSING_DT);
            }
            if ((how >> 4) % 4 == 0) {
                rc = dtType == SF_ARGTYPE_DATE   ? sfSymAddDateArray(t.h, ndx)
                     : dtType == SF_ARGTYPE_TIME ? sfSymAddTimeArray(t.h, ndx)
                                                 : sfSymAddDatetimeArray(t.h, ndx);
                // The elements gathered above were never handed over: an added array is missing,
                // whatever count was drawn.
                next.ints.clear();
                next.missing = true;
            } else {
                rc = dtType == SF_ARGTYPE_DATE   ? sfSymSetDateArray(t.h, ndx, ms.get(), nullptr, count)
                     : dtType == SF_ARGTYPE_TIME ? sfSymSetTimeArray(t.h, ndx, ms.get(), nullptr, count)
                                                 : sfSymSetDatetimeArray(t.h, ndx, ms.get(), nullptr, count);
                next.missing = count < 0;
            }
            kind = kDtA;
        }
        break;
    }
    case 14: {  // missing by hand
        if (!inRange(t, ndx)) return;  // no index test here: the caller's to keep
        sfSymSetMissing(t.h, ndx);
        SlotModel &s = *m;
        markMissing(s);
        // Asked only for a known kind. For an unknown slot the model has no say in what the call
        // leaves behind.
        if (s.kind != kNone) FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == 1);
        checkSlot(t, ndx);
        return;
    }
    case 15: {  // reset the whole table
        // Covers inputs and outputs alike, so every slot is marked and read back, not just the one
        // picked.
        sfSymReset(t.h);
        for (int32_t i = 0; i < t.size(); ++i) {
            markMissing(t.slots[static_cast<size_t>(i)]);
            checkSlot(t, i);
        }
        return;
    }
    case 16: {  // getters of any kind on any slot: answers and bounds only
        uint8_t which = r.byte();
        std::unique_ptr<int64_t> big(new int64_t(0));
        std::unique_ptr<int32_t> i32(new int32_t(0));
        std::unique_ptr<double> d(new double(0));
        std::unique_ptr<unsigned char> b(new unsigned char(0));
        std::unique_ptr<char *> s(new char *(nullptr));
        std::unique_ptr<const char *> z(new const char *(nullptr));
        std::unique_ptr<const char **> zs(new const char **(nullptr));
        std::unique_ptr<void *> p(new void *(nullptr));
        std::unique_ptr<int32_t> n(new int32_t(0));
        // A getter may settle the type of an untyped slot, so the model forgets such a slot after
        // the call.
        bool typedUntyped = inRange(t, ndx) && before.type == SF_ARGTYPE_UNTYPED;
        switch (which % 12) {
        case 0: rc = sfSymGetInt(t.h, ndx, i32.get()); break;
        case 1: rc = sfSymGetBigInt(t.h, ndx, big.get()); break;
        case 2: rc = sfSymGetDouble(t.h, ndx, d.get()); break;
        case 3: rc = sfSymGetBool(t.h, ndx, b.get()); break;
        case 4: rc = sfSymGetString(t.h, ndx, s.get()); break;
        case 5: rc = sfSymGetDatetime(t.h, ndx, big.get(), z.get()); break;
        case 6: rc = sfSymGetIntArray(t.h, ndx, reinterpret_cast<int32_t **>(p.get()), n.get()); break;
        case 7: rc = sfSymGetBoolArray(t.h, ndx, reinterpret_cast<unsigned char **>(p.get()), n.get()); break;
        case 8: rc = sfSymGetStringArray(t.h, ndx, reinterpret_cast<char ***>(p.get()), n.get()); break;
        case 9: rc = sfSymGetTimeArray(t.h, ndx, reinterpret_cast<int64_t **>(p.get()),
                                       zs.get(), n.get());
            break;
        case 10: {
            // The generic getter writes one value of the asked C type.
            static const uint64_t types[] = {SF_ARGTYPE_INT, SF_ARGTYPE_BIGINT, SF_ARGTYPE_DOUBLE, SF_ARGTYPE_BOOLEAN,
                                             SF_ARGTYPE_VARCHAR, SF_ARGTYPE_DATE};
            static const size_t widths[] = {4, 8, 8, 1, sizeof(char *), 8};
            uint8_t k = r.byte() % 6;
            uint32_t form = r.byte() % 2;
            // The out block has exactly the width of the value asked for, one byte for a boolean
            // scalar and a pointer for any array, so a wider write is seen.
            size_t width = form == SF_FORM_ARRAY ? sizeof(void *) : widths[k];
            std::unique_ptr<unsigned char[]> out(new unsigned char[width]);
            rc = sfSymGetData(t.h, ndx, types[k], form, out.get());
            break;
        }
        default: {
            // This getter answers with a pointer, which is turned into 0 or -1 so that the shared
            // checks below apply to it too.
            SF_VX4STRING_ARR *va = sfSymVX4GetStringArray(t.h, ndx);
            rc = va ? 0 : -1;
            break;
        }
        }
        FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2 || rc == -3 || rc == static_cast<int32_t>(SF_SYM_E_RANGE) ||
                   rc == static_cast<int32_t>(QZ_E_NOMEM));
        if (trace())
            std::fprintf(stderr, "getter %d ndx %d size %d rc %d\n", which % 12, ndx, t.size(), rc);
        if (!inRange(t, ndx)) FUZZ_CHECK(rc == -1);
        if (typedUntyped && m) m->kind = kNone;
        // Asking with the wrong getter must not disturb the slot: its own kind has to read back as
        // before.
        if (m) checkSlot(t, ndx);
        return;
    }
    case 17: {  // queries
        if (!inRange(t, ndx)) return;
        int32_t type = sfSymGetType(t.h, ndx);
        FUZZ_CHECK((type >= 0 && type <= 15) || type == 99 || type == -1);
        int32_t as = sfSymGetArraySize(t.h, ndx);
        if (before.form != SF_FORM_ARRAY) FUZZ_CHECK(as == -1);
        // Inputs come first, so a slot is an output exactly when its index is at or above the
        // input count.
        FUZZ_CHECK(sfSymIsOutputArg(t.h, ndx) == (ndx >= sfSymGetInputCount(t.h) ? 1 : 0));
        (void)sfSymIsMissing(t.h, ndx);
        (void)sfSymIsPassByRef(t.h, ndx);
        // Queries must not alter a single byte of the slot.
        FUZZ_CHECK(std::memcmp(&before, sfSymGetArgument(t.h, ndx), sizeof before) == 0);
        return;
    }
    case 18: {  // declared again by the Python engine
        uint8_t d = r.byte();
        // The low bits are used as in makeTable, but the last argument runs from -1 to 6. The call
        // is made for an index out of range as well, and only the model's updates are guarded.
        sfSymPyInit(t.h, ndx, kDeclTypes[d % kDeclCount], (d >> 4) & 1, static_cast<int32_t>(d >> 5) - 1);
        if (m) m->kind = kNone;
        // Remembered for case 22, where a fault in the routine is accepted only on a table altered
        // this way.
        if (m) t.retyped = true;
        return;
    }
    case 19: {  // a raw pointer
        // Static, so the address stored in the slot is still valid in later steps.
        static int target;
        sfSymSetRawPointer(t.h, ndx, r.byte() & 1 ? &target : nullptr);
        if (m) m->kind = kNone;
        if (m) t.retyped = true;
        return;
    }
    case 20: {  // the caller's array accepted: blocks from the table's pool
        QZPool *p = sfSymGetPool(t.h);
        // The remainder keeps the sign, so -3 stays -3 and still asks for a missing array, while
        // 2855 becomes 39.
        int32_t count = pickCount(r, false) % 64;
        uint8_t how = r.byte();
        if (how & 1) {
            SF_INT_ARR a{};
            sfInitIntArray(&a, count, p);
            for (int32_t k = 0; k < count; ++k) static_cast<int32_t *>(a.val)[k] = k * 3 - 1;
            // Success passes the block to the table. Only after a refusal may it be released here:
            // releasing it in both cases would free it twice, in neither would leave it over at
            // the table's end.
            rc = sfSymAcceptIntArray(t.h, ndx, &a);
            kind = kIntA;
            for (int32_t k = 0; k < count; ++k) next.ints.push_back(k * 3 - 1);
            if (rc != 0) {
                // Refused: the caller's block is still the caller's.
                sfsym::release(p, a.val);
                sfsym::release(p, a.ind);
            }
        } else {
            SF_CSTRING_ARR a{};
            sfInitCStringArray(&a, count, p);
            // No text is ever put in, so every entry is expected to read back as NULL.
            rc = sfSymAcceptCStringArray(t.h, ndx, &a);
            kind = kStrA;
            for (int32_t k = 0; k < count; ++k) {
                next.strs.push_back("");
                next.nulls.push_back(true);
            }
        }
        next.missing = count < 0;
        break;
    }
    case 21: {  // pointer getters: bounds only
        (void)sfSymVX4GetInt(t.h, ndx);
        (void)sfSymVX4GetIntArray(t.h, ndx);
        (void)sfSymVX4GetDouble(t.h, ndx);
        (void)sfSymVX4GetBoolArray(t.h, ndx);
        (void)sfSymVX4GetString(t.h, ndx);
        if (m) {
            if (before.type == SF_ARGTYPE_UNTYPED) m->kind = kNone;
            checkSlot(t, ndx);
        }
        return;
    }
    case 22: {  // execute a service table; its outputs are its inputs
        // A lone table has no service behind it and nothing to run.
        if (t.pool) return;
        QZStatus st = sfExecute(t.h);
        if (trace()) std::fprintf(stderr, "execute %x\n", static_cast<unsigned>(st));
        int32_t in = sfSymGetInputCount(t.h);
        // A table nobody retyped must never fault, so for it this status falls through to the
        // check for QZ_OK.
        if (t.retyped && st == SF_E_EXEC_EXCEPTION) {
            // The routine was handed slots of other types than it declared:
            // its fault is caught and answered, its outputs are unknown.
            for (int32_t i = in; i < t.size(); ++i) {
                t.slots[static_cast<size_t>(i)].kind = kNone;
                t.slots[static_cast<size_t>(i)].foreign = true;
            }
            return;
        }
        FUZZ_CHECK(st == QZ_OK);
        if (t.kind == kScal) {
            // Output i sits at in + i and must equal input i: with five inputs, slot 2 is compared
            // with slot 7. An unknown input makes its output unknown too.
            for (int32_t i = 0; i < in; ++i) {
                // Every output is written, known input or not.
                t.slots[static_cast<size_t>(in + i)] = t.slots[static_cast<size_t>(i)];
            }
        } else {
            // arrs: each array input (its count is no slot of its own) comes
            // back as the output of the same place.
            for (int32_t i = 0; i < in; ++i) {
                SlotModel &s = t.slots[static_cast<size_t>(i)];
                SlotModel &o = t.slots[static_cast<size_t>(in + i)];
                o = s;
                // A missing array reaches the routine as no elements.
                if (o.kind != kNone && o.missing) o.kind = kNone;
            }
        }
        // Inputs are read back as well, so a run that altered one of them is noticed.
        for (int32_t i = 0; i < t.size(); ++i) checkSlot(t, i);
        return;
    }
    case 23: {  // destroy a service table and keep the dead handle
        if (t.pool) return;
        sfSymDestroy(t.h);
        // One input makes at most one service table, so nothing else should hold blocks in this
        // pool and the count must return to its starting value.
        FUZZ_CHECK(blocksOf(t.workerPool) == t.workerBlocks);
        t.dead = true;
        return;
    }
    case 24: {  // counted texts into a string array, each exactly as long as said
        // The remainder keeps small negative counts, so missing arrays are tried here too.
        int32_t count = pickCount(r, false) % 32;
        size_t n = count > 0 ? static_cast<size_t>(count) : 0;
        std::vector<std::unique_ptr<char[]>> blocks(n);
        std::unique_ptr<const char *[]> texts(new const char *[n ? n : 1]);
        std::unique_ptr<int64_t[]> lengths(new int64_t[n ? n : 1]);
        for (size_t k = 0; k < n; ++k) {
            std::string s = pickText(r);
            // As long as the text and without a terminator, so reading past the given length is
            // seen. An empty text still gets one byte, to have a block to point at.
            blocks[k].reset(new char[s.size() ? s.size() : 1]);
            std::memcpy(blocks[k].get(), s.data(), s.size());
            texts[k] = blocks[k].get();
            lengths[k] = r.byte() % 5 == 0 ? -1 : static_cast<int64_t>(s.size());
        }
        rc = sfSymSetVX4StringArrayByLen(t.h, ndx, texts.get(), lengths.get(), count);
        // Handled here because this case returns by itself and never reaches the shared check.
        if (rc == -1 || rc == -2) {
            checkRefused(t, ndx, rc, before);
            return;
        }
        FUZZ_CHECK(inRange(t, ndx));
        // Any other failure must leave a missing slot, not a half-filled array.
        if (rc != 0) FUZZ_CHECK(sfSymIsMissing(t.h, ndx) == 1);
        m->kind = kNone;
        // Texts that were stored are not read back, so the model holds on only to an empty or a
        // missing array.
        if (rc == 0 && count <= 0 && takesKind(before, typeBefore, kStrA, 0)) {
            m->kind = kStrA;
            m->missing = count < 0;
            m->strs.clear();
            m->nulls.clear();
            checkSlot(t, ndx);
        }
        return;
    }
    default:
        if (m) checkSlot(t, ndx);
        return;
    }
    // A set: refused, or stored and read back.
    if (trace())
        std::fprintf(stderr, "op %d table %d ndx %d rc %d type %llu form %d flags %x -> public %d\n", op % 32, t.kind,
                     ndx, rc, static_cast<unsigned long long>(before.type), before.form, before.flags,
                     inRange(t, ndx) ? sfSymGetType(t.h, ndx) : -100);
    if (rc != 0) {
        checkRefused(t, ndx, rc, before);
        return;
    }
    // A set that succeeds on an index outside the table is an error in itself. The check also
    // guards the model pointer, which is null for such an index.
    FUZZ_CHECK(inRange(t, ndx));
    if (t.kind == kAlonePy && (kind == kInt || kind == kIntA)) {
        // A Python table keeps every 32-bit integer as a bigint.
        kind = kind == kInt ? kBig : kBigA;
        // The missing value has to change along with the width, or a missing int would be expected
        // back as an ordinary number.
        for (int64_t &v : next.ints)
            if (v == SF_MISSING_INT) v = SF_MISSING_BIGINT;
    }
    // Tested with the widened kind, since a declared slot of a Python table reports bigint, not
    // int. Replacing the whole model also clears foreign, as the slot now holds known content.
    if (takesKind(before, typeBefore, kind, dtType)) {
        next.kind = kind;
        next.dtType = dtType;
        *m = next;
        checkSlot(t, ndx);
    } else {
        // The set succeeded but its value was converted, so later reads of this slot are not
        // compared until another set is understood.
        m->kind = kNone;
    }
}

}  // namespace

// Starts the service and publishes the module before the first input, so neither the time nor the
// lasting blocks of that work fall within an input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    published();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    Reader r{data, size};
    // One to three tables. The vector never grows afterwards, so references to its elements stay
    // valid.
    std::vector<Table> tables(1 + r.byte() % 3);
    bool serviceMade = false;
    for (Table &t : tables) {
        // The service runs a single worker, so its pool is known before any table exists, and the
        // count below can be taken ahead of makeTable. Taken afterwards, it would include the
        // table's own blocks.
        QZPool *workerPool = fuzz::service().g->workers[0].env->transactionPool;
        uint64_t before = blocksOf(workerPool);
        FUZZ_CHECK(makeTable(r, t, serviceMade));
        if (!t.pool) {
            serviceMade = true;
            t.workerBlocks = before;
            FUZZ_CHECK(t.workerPool == workerPool);
        }
    }
    for (int i = 0; i < kMaxOps && !r.empty(); ++i) step(r, tables);
    for (Table &t : tables) {
        // Case 23 has already destroyed this one and compared its block count.
        if (t.dead) continue;
        sfSymDestroy(t.h);
        // Checked while the pool still exists: its destructor frees whatever is left, which would
        // hide a leaked block from the address sanitizer.
        if (t.pool) FUZZ_CHECK(t.pool->liveBlocks() == 0);
        else FUZZ_CHECK(blocksOf(t.workerPool) == t.workerBlocks);
    }
    return 0;
}
