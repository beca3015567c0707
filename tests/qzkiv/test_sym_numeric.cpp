// Numeric and boolean slots: both conversion tables, arrays, growth, accept,
// Python tables and small integers.
#include "test_sym_support.h"

using namespace symt;

namespace {

// Kept as an integer too, because a NaN compares unequal even to itself. Checks for the missing
// double therefore compare bit patterns.
const uint64_t kMissingBits = SF_MISSING_DOUBLE_BITS;
const double kMissing = nanWithBits(kMissingBits);

enum Kind { kBool, kInt, kBig, kDbl };

uint64_t typeOf(Kind k) {
    switch (k) {
    case kBool: return SF_ARGTYPE_BOOLEAN;
    case kInt: return SF_ARGTYPE_INT;
    case kBig: return SF_ARGTYPE_BIGINT;
    default: return SF_ARGTYPE_DOUBLE;
    }
}

// A value of one kind: integers in i, doubles in d.
struct Val {
    // Selects which of the two fields below counts; the helpers set the other one to 0.
    Kind k;
    int64_t i;
    double d;
};
Val B(int64_t v) { return {kBool, v, 0}; }
Val I(int64_t v) { return {kInt, v, 0}; }
Val L(int64_t v) { return {kBig, v, 0}; }
Val D(double v) { return {kDbl, 0, v}; }

// Calls the setter that belongs to the value's own kind, whatever the slot was declared as. Any
// conversion is thus the table's work, and the return code is passed on unchanged.
int32_t set(SFSym_h t, int32_t ndx, Val v) {
    switch (v.k) {
    case kBool: return sfSymSetBool(t, ndx, static_cast<unsigned char>(v.i));
    case kInt: return sfSymSetInt(t, ndx, static_cast<int32_t>(v.i));
    case kBig: return sfSymSetBigInt(t, ndx, v.i);
    default: return sfSymSetDouble(t, ndx, v.d);
    }
}

// Reads as kind k into an out value prefilled with a sentinel.
int32_t get(SFSym_h t, int32_t ndx, Kind k, Val *out) {
    int32_t rc;
    out->k = k;
    switch (k) {
    case kBool: {
        // The sentinel is none of 0, 1 and 0xFF, the bytes the conversions to boolean produce, so
        // an untouched output is recognisable.
        unsigned char b = 0x5A;
        rc = sfSymGetBool(t, ndx, &b);
        out->i = b;
        break;
    }
    case kInt: {
        int32_t i = 0x5A5A;
        rc = sfSymGetInt(t, ndx, &i);
        out->i = i;
        break;
    }
    case kBig: {
        int64_t i = 0x5A5A;
        rc = sfSymGetBigInt(t, ndx, &i);
        out->i = i;
        break;
    }
    default: {
        double d = 1234.5;
        rc = sfSymGetDouble(t, ndx, &d);
        out->d = d;
        break;
    }
    }
    return rc;
}

// The value the slot holds, by its type.
Val stored(SFSym_h t, int32_t ndx) {
    // Looks straight into the slot instead of using a getter, so that a conversion on reading
    // cannot hide what a setter stored.
    SF_ARG *a = sfSymGetArgument(t, ndx);
    switch (a->type) {
    case SF_ARGTYPE_BOOLEAN: return B(a->value.b.val);
    case SF_ARGTYPE_INT: return I(a->value.i.val);
    case SF_ARGTYPE_BIGINT: return L(a->value.bi.val);
    default: return D(a->value.d.val);
    }
}

// Doubles are printed as bits, since different NaN patterns would otherwise look alike in a
// failure message.
std::string show(Val v) {
    return v.k == kDbl ? "double bits " + std::to_string(bitsOf(v.d)) : std::to_string(v.i);
}

void expectSame(Val want, Val got, const std::string &what) {
    ASSERT_EQ(want.k, got.k) << what;
    // Comparing bits lets a missing double match itself, which == would refuse, and also tells 0.0
    // from -0.0.
    if (want.k == kDbl)
        EXPECT_EQ(bitsOf(want.d), bitsOf(got.d)) << what << ": want " << show(want) << " got " << show(got);
    else
        EXPECT_EQ(want.i, got.i) << what;
}

class NumericTest : public ::testing::Test {
protected:
    TestPool pool;
    TestService svc;
    // Makes a table with a single declared slot and registers it, so that TearDown destroys it.
    // Tests that build their own table have to add it to the list themselves.
    SFSymTable *one(uint64_t type, uint32_t form = SF_FORM_SCALAR, int32_t language = SF_LANG_C) {
        SFSymTable *t = makeTable(pool, &svc, language, 1, 0, {{type, form, 0}});
        tables.push_back(t);
        return t;
    }
    void TearDown() override {
        // The tables go first. Only then can the pool's count of live blocks show whether a store,
        // a growth or an accept left something behind.
        for (SFSymTable *t : tables) sfSymDestroy(t);
        EXPECT_EQ(0u, pool.liveBlocks());
        EXPECT_EQ(0u, pool.foreignReleases);
    }
    std::vector<SFSymTable *> tables;
};

// Every row of the getter table and what is not in it: stored value (set with
// its own kind) read as another kind.
TEST_F(NumericTest, GetConversions) {
    struct Row {
        Val stored;
        Kind asked;
        int32_t rc;
        Val want;  // ignored for a failing row: the output stays the sentinel
    };
    // Missing maps to missing across the kinds: 0xFF, INT32_MIN, INT64_MIN and the missing double
    // stand for each other. Other boolean bytes keep their number, so 254 reads as the int 254,
    // while any present non-zero number reads as boolean 1. A bigint outside the int range is an
    // error, not a truncation.
    const Row rows[] = {
        {B(0xFF), kInt, 0, I(INT32_MIN)},
        {B(7), kInt, 0, I(7)},
        {B(254), kInt, 0, I(254)},
        {B(0xFF), kBig, 0, L(INT64_MIN)},
        {B(1), kBig, 0, L(1)},
        {B(0xFF), kDbl, 0, D(kMissing)},
        {B(3), kDbl, 0, D(3.0)},
        {I(INT32_MIN), kBool, 0, B(0xFF)},
        {I(-5), kBool, 0, B(1)},
        {I(0), kBool, 0, B(0)},
        {I(INT32_MIN), kBig, 0, L(INT64_MIN)},
        {I(-3), kBig, 0, L(-3)},
        {I(INT32_MIN), kDbl, 0, D(kMissing)},
        {I(7), kDbl, 0, D(7.0)},
        {L(INT64_MIN), kBool, 0, B(0xFF)},
        {L(1LL << 40), kBool, 0, B(1)},
        {L(0), kBool, 0, B(0)},
        {L(INT64_MIN), kInt, 0, I(INT32_MIN)},
        {L(2147483647), kInt, 0, I(2147483647)},
        {L(-2147483648LL), kInt, 0, I(INT32_MIN)},  // present, and reads as the missing int
        {L(2147483648LL), kInt, static_cast<int32_t>(SF_SYM_E_RANGE), I(0x5A5A)},
        {L(-2147483649LL), kInt, static_cast<int32_t>(SF_SYM_E_RANGE), I(0x5A5A)},
        {D(kMissing), kBool, 0, B(0xFF)},
        {D(std::nan("")), kBool, 0, B(0xFF)},
        {D(0.0), kBool, 0, B(0)},
        {D(-0.25), kBool, 0, B(1)},
        // No row: doubles to or from integers of either width.
        {D(2.0), kInt, -2, I(0x5A5A)},
        {D(2.0), kBig, -2, L(0x5A5A)},
        {L(2), kDbl, -2, D(1234.5)},
        // Same kind: read directly.
        {I(42), kInt, 0, I(42)},
        {D(-1.5), kDbl, 0, D(-1.5)},
    };
    for (const Row &r : rows) {
        // A fresh table for each row keeps one row's value from showing up in the next.
        SFSymTable *t = one(typeOf(r.stored.k));
        ASSERT_EQ(0, set(t, 0, r.stored));
        Val out;
        std::string what = "stored " + show(r.stored) + " kind " + std::to_string(r.stored.k) + " asked " +
                           std::to_string(r.asked);
        EXPECT_EQ(r.rc, get(t, 0, r.asked, &out)) << what;
        // Checked for failing rows as well: their expected value is the sentinel from get(), which
        // proves that a refused read writes nothing.
        expectSame(r.want, out, what);
    }
    // -2147483648 in a bigint slot is a present value that reads as the missing int.
    SFSymTable *t = one(SF_ARGTYPE_BIGINT);
    ASSERT_EQ(0, sfSymSetBigInt(t, 0, -2147483648LL));
    // Missing is judged by the slot's own type. For a bigint that is INT64_MIN, so this value
    // counts as present.
    EXPECT_EQ(0, sfSymIsMissing(t, 0));
    int32_t asInt = 0;
    ASSERT_EQ(0, sfSymGetInt(t, 0, &asInt));
    EXPECT_EQ(SF_MISSING_INT, asInt);
    // The out-of-range reads were logged at level 6 with the value.
    EXPECT_TRUE(svc.log.has(QZ_LOG_ERROR, SF_SYM_E_RANGE, {2147483648LL}));
    EXPECT_TRUE(svc.log.has(QZ_LOG_ERROR, SF_SYM_E_RANGE, {-2147483649LL}));
}

// Every row of the setter table and what is not in it: a value of one kind
// stored into a declared slot of another.
TEST_F(NumericTest, SetConversions) {
    struct Row {
        Kind slot;
        Val given;
        int32_t rc;
        Val want;  // the slot's value afterwards
    };
    // Boolean slots take every kind. Int slots take only booleans besides their own kind, and
    // bigint and double slots take booleans and ints. Nothing narrows: a bigint of 5 is refused by
    // an int slot although it would fit, because the choice goes by type and not by value.
    const Row rows[] = {
        {kBool, I(INT32_MIN), 0, B(0xFF)},
        {kBool, I(2), 0, B(1)},
        {kBool, I(0), 0, B(0)},
        {kBool, L(INT64_MIN), 0, B(0xFF)},
        {kBool, L(-9), 0, B(1)},
        {kBool, D(kMissing), 0, B(0xFF)},
        {kBool, D(0.0), 0, B(0)},
        {kBool, D(2.5), 0, B(1)},
        {kInt, B(0xFF), 0, I(INT32_MIN)},
        {kInt, B(2), 0, I(2)},
        {kBig, B(0xFF), 0, L(INT64_MIN)},
        {kBig, B(3), 0, L(3)},
        {kBig, I(INT32_MIN), 0, L(INT64_MIN)},
        {kBig, I(-5), 0, L(-5)},
        {kDbl, B(0xFF), 0, D(kMissing)},
        {kDbl, B(1), 0, D(1.0)},
        {kDbl, I(INT32_MIN), 0, D(kMissing)},
        {kDbl, I(4), 0, D(4.0)},
        // No row: the slot keeps its value, 0 as declared.
        {kInt, L(5), -2, I(0)},
        {kInt, D(5.0), -2, I(0)},
        {kBig, D(5.0), -2, L(0)},
        {kDbl, L(5), -2, D(0.0)},
    };
    for (const Row &r : rows) {
        SFSymTable *t = one(typeOf(r.slot));
        std::string what = "slot " + std::to_string(r.slot) + " given " + show(r.given);
        EXPECT_EQ(r.rc, set(t, 0, r.given)) << what;
        // Runs after a refused store too, where the slot must still hold its initial 0.
        expectSame(r.want, stored(t, 0), what);
    }
    // Adding a missing double to a boolean slot makes it missing there.
    SFSymTable *t = one(SF_ARGTYPE_BOOLEAN);
    // The add functions take no value; they store the missing value of their kind, which is then
    // converted like any other, here from the missing double to 0xFF.
    EXPECT_EQ(0, sfSymAddDouble(t, 0));
    EXPECT_EQ(0xFF, sfSymGetArgument(t, 0)->value.b.val);
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
}

TEST_F(NumericTest, MissingDoubleIsAnyNaN) {
    SFSymTable *t = one(SF_ARGTYPE_DOUBLE);
    EXPECT_EQ(0, sfSymAddDouble(t, 0));
    EXPECT_EQ(kMissingBits, bitsOf(sfSymGetArgument(t, 0)->value.d.val));
    // All exponent bits and some mantissa bits are set, so this is a NaN. It has to count as
    // missing for that reason alone.
    EXPECT_EQ(0, sfSymSetDouble(t, 0, nanWithBits(0x7FF8000000000001ull)));
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    EXPECT_EQ(0, sfSymSetDouble(t, 0, 0.0));
    EXPECT_EQ(0, sfSymIsMissing(t, 0));
}

TEST_F(NumericTest, WrongFormAndArraysNeverConvert) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 2, 0,
                              {{SF_ARGTYPE_INT, SF_FORM_ARRAY, 0}, {SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0}});
    tables.push_back(t);
    double *d = nullptr;
    int32_t n = 0;
    int32_t v[] = {1, 2};
    ASSERT_EQ(0, sfSymSetIntArray(t, 0, v, 2));
    // The form fits but the element type does not, hence -2. A single int would convert to double;
    // arrays have no such conversion.
    EXPECT_EQ(-2, sfSymGetDoubleArray(t, 0, &d, &n));   // another type
    EXPECT_EQ(-2, sfSymSetBigIntArray(t, 0, nullptr, 1));
    // Here the type fits and the form does not, which gives -1. So the return code tells the two
    // mismatches apart.
    EXPECT_EQ(-1, sfSymGetDoubleArray(t, 1, &d, &n));   // a scalar slot
    EXPECT_EQ(-1, sfSymSetInt(t, 0, 1));                // an array slot
    EXPECT_EQ(-1, sfSymSetDoubleArray(t, 1, nullptr, 1));
    // These getters have no return code, so a mismatch shows as a null pointer.
    EXPECT_EQ(nullptr, sfSymVX4GetDouble(t, 0));
    EXPECT_EQ(nullptr, sfSymVX4GetIntArray(t, 1));
    EXPECT_NE(nullptr, sfSymVX4GetIntArray(t, 0));
}

TEST_F(NumericTest, ArraysPrepareReuseAndNeverKeepStaleElements) {
    SFSymTable *t = one(SF_ARGTYPE_DOUBLE, SF_FORM_ARRAY);
    double *d = nullptr;
    int32_t n = 0;
    // A null source with a count sizes the array without giving values, and the new elements
    // become missing.
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, nullptr, 3));
    ASSERT_EQ(0, sfSymGetDoubleArray(t, 0, &d, &n));
    ASSERT_EQ(3, n);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kMissingBits, bitsOf(d[i]));
    // Remembered to show that a shorter store reuses the block instead of allocating another.
    double *block = d;
    double two[] = {1.5, 2.5};
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, two, 2));
    ASSERT_EQ(0, sfSymGetDoubleArray(t, 0, &d, &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(block, d);  // the block is kept
    EXPECT_EQ(1.5, d[0]);
    // Back to 3 without values: the third element is missing, not the old one.
    double five[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, five, 5));
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, two, 2));
    // After five and then two values, the block still holds 3 and 4 behind the live part. Growing
    // to four without a source keeps 1.5 and 2.5 and must overwrite those leftovers with missing.
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, nullptr, 4));
    ASSERT_EQ(0, sfSymGetDoubleArray(t, 0, &d, &n));
    ASSERT_EQ(4, n);
    EXPECT_EQ(1.5, d[0]);
    EXPECT_EQ(2.5, d[1]);
    EXPECT_EQ(kMissingBits, bitsOf(d[2]));
    EXPECT_EQ(kMissingBits, bitsOf(d[3]));
    // Empty and missing arrays.
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, two, 0));
    ASSERT_EQ(0, sfSymGetDoubleArray(t, 0, &d, &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(0, sfSymIsMissing(t, 0));
    ASSERT_EQ(0, sfSymAddDoubleArray(t, 0));
    ASSERT_EQ(0, sfSymGetDoubleArray(t, 0, &d, &n));
    EXPECT_EQ(-1, n);
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    EXPECT_EQ(-1, sfSymGetArraySize(t, 0));
}

TEST_F(NumericTest, FailedGrowthLeavesAMissingArray) {
    SFSymTable *t = one(SF_ARGTYPE_BIGINT, SF_FORM_ARRAY);
    int64_t v[] = {1, 2, 3, 4};
    ASSERT_EQ(0, sfSymSetBigIntArray(t, 0, v, 2));
    // Makes the pool refuse the next allocation, the one needed to grow from two to four elements.
    pool.failNext();
    EXPECT_EQ(static_cast<int32_t>(QZ_E_NOMEM), sfSymSetBigIntArray(t, 0, v, 4));
    // Start values the getter must replace, so that the null pointer and the -1 checked below are
    // known to be written by it.
    int64_t *out = reinterpret_cast<int64_t *>(1);
    int32_t n = 7;
    ASSERT_EQ(0, sfSymGetBigIntArray(t, 0, &out, &n));
    EXPECT_EQ(-1, n);
    EXPECT_EQ(nullptr, out);
    SF_BIGINT_ARR *arr = sfSymVX4GetBigIntArray(t, 0);
    EXPECT_EQ(nullptr, arr->val);
    // Block and capacity have to be dropped together. A capacity left over beside a null block
    // would let the next store write without allocating.
    EXPECT_EQ(0, arr->capacity);
    // The next store works again.
    ASSERT_EQ(0, sfSymSetBigIntArray(t, 0, v, 4));
    ASSERT_EQ(0, sfSymGetBigIntArray(t, 0, &out, &n));
    EXPECT_EQ(4, n);
    EXPECT_EQ(4, out[3]);
}

TEST_F(NumericTest, AcceptAdoptsPoolBlocksAndReleasesTheOldOnes) {
    SFSymTable *t = one(SF_ARGTYPE_INT, SF_FORM_ARRAY);
    int32_t v[] = {9, 9, 9};
    ASSERT_EQ(0, sfSymSetIntArray(t, 0, v, 3));
    SF_INT_ARR arr;
    // Shows that the init function sets the fields it needs and does not rely on a zeroed
    // structure.
    std::memset(&arr, 0x5A, sizeof arr);  // what a caller's stack holds
    sfInitIntArray(&arr, 2, pool.pool());
    EXPECT_EQ(nullptr, arr.ind);
    EXPECT_EQ(2, arr.capacity);
    static_cast<int32_t *>(arr.val)[0] = 4;
    static_cast<int32_t *>(arr.val)[1] = 5;
    // On success the table owns the block and its old three-element block goes back to the pool.
    // The caller must not release arr.val afterwards.
    ASSERT_EQ(0, sfSymAcceptIntArray(t, 0, &arr));
    int32_t *out;
    int32_t n;
    ASSERT_EQ(0, sfSymGetIntArray(t, 0, &out, &n));
    EXPECT_EQ(2, n);
    // The same address comes back: the block was adopted, not copied.
    EXPECT_EQ(arr.val, out);
    EXPECT_EQ(5, out[1]);
    // A longer store after the accept grows the adopted block, never overruns it.
    int32_t six[] = {1, 2, 3, 4, 5, 6};
    // Six elements do not fit the accepted capacity of 2, so the store must move to a larger
    // block. From here on arr.val may be stale.
    ASSERT_EQ(0, sfSymSetIntArray(t, 0, six, 6));
    ASSERT_EQ(0, sfSymGetIntArray(t, 0, &out, &n));
    EXPECT_EQ(6, out[5]);
    // The pool sees only the current block (TearDown checks nothing leaks).
    EXPECT_EQ(3u, pool.liveBlocks());  // table, entry name, elements
    SF_INT_ARR missing;
    // A count of -1 prepares a missing array, for which no block is allocated, so there is nothing
    // to release.
    sfInitIntArray(&missing, -1, pool.pool());
    EXPECT_EQ(-1, missing.num);
    EXPECT_EQ(nullptr, missing.val);
    // A failing accept leaves the caller's blocks with the caller.
    SFSymTable *other = one(SF_ARGTYPE_DOUBLE, SF_FORM_ARRAY);
    SF_INT_ARR mine;
    sfInitIntArray(&mine, 1, pool.pool());
    EXPECT_EQ(-2, sfSymAcceptIntArray(other, 0, &mine));
    EXPECT_TRUE(pool.owns(mine.val));
    // Ownership did not pass, so the test releases the block itself; otherwise TearDown would
    // count it as live.
    TestPool::release(pool.pool(), mine.val);
}

TEST_F(NumericTest, SmallIntegersAreThirtyTwoBit) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 2, 0,
                              {{SF_ARGTYPE_SMALLINT, SF_FORM_SCALAR, 0}, {SF_ARGTYPE_SMALLINT, SF_FORM_ARRAY, 0}});
    tables.push_back(t);
    // Outside the 16-bit range of -32768 to 32767: cut to 16 bits it would come back as -4464.
    ASSERT_EQ(0, sfSymSetInt(t, 0, -70000));
    int32_t v = 0;
    ASSERT_EQ(0, sfSymGetInt(t, 0, &v));
    EXPECT_EQ(-70000, v);
    int64_t big = 0;
    ASSERT_EQ(0, sfSymGetBigInt(t, 0, &big));
    EXPECT_EQ(-70000, big);
    // The slot reports itself as int, for the scalar here and for the array below, although it was
    // declared with the small integer type.
    EXPECT_EQ(SF_TYPE_INT, sfSymGetType(t, 0));
    EXPECT_EQ(0, sfSymAddInt(t, 0));
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    int32_t values[] = {1, 2};
    ASSERT_EQ(0, sfSymSetIntArray(t, 1, values, 2));
    EXPECT_EQ(SF_TYPE_INT_ARRAY, sfSymGetType(t, 1));
    EXPECT_EQ(2, sfSymGetArraySize(t, 1));
}

TEST_F(NumericTest, PythonTablesKeepIntegersAsBigints) {
    // No slot types are declared here, so each slot gets its type from the first value stored in
    // it.
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_PYTHON, 2, 0);
    tables.push_back(t);
    ASSERT_EQ(0, sfSymSetInt(t, 0, 123));
    int64_t big = 0;
    ASSERT_EQ(0, sfSymGetBigInt(t, 0, &big));
    EXPECT_EQ(123, big);
    EXPECT_EQ(SF_TYPE_BIGINT, sfSymGetType(t, 0));
    ASSERT_EQ(0, sfSymAddInt(t, 0));
    ASSERT_EQ(0, sfSymGetBigInt(t, 0, &big));
    // The missing int becomes the missing bigint. Plain sign extension would give -2147483648,
    // which is a present value in a bigint slot.
    EXPECT_EQ(INT64_MIN, big);
    // Arrays too, also when the slot is set again.
    int32_t v[] = {1, INT32_MIN, -3};
    ASSERT_EQ(0, sfSymSetIntArray(t, 1, v, 3));
    // The second store meets a slot that already is a bigint array, and has to widen the ints
    // again rather than refuse them as another type.
    ASSERT_EQ(0, sfSymSetIntArray(t, 1, v, 3));
    int64_t *out;
    int32_t n;
    ASSERT_EQ(0, sfSymGetBigIntArray(t, 1, &out, &n));
    ASSERT_EQ(3, n);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(INT64_MIN, out[1]);
    EXPECT_EQ(-3, out[2]);
    // An accepted int block is widened into a block of the table's own.
    SF_INT_ARR arr{};
    sfInitIntArray(&arr, 2, pool.pool());
    static_cast<int32_t *>(arr.val)[0] = 7;
    static_cast<int32_t *>(arr.val)[1] = INT32_MIN;
    // The elements grow from four to eight bytes, so this block cannot be adopted as it is. The
    // table still takes charge of it: the test does not release it, and TearDown would count it if
    // it stayed live.
    ASSERT_EQ(0, sfSymAcceptIntArray(t, 1, &arr));
    ASSERT_EQ(0, sfSymGetBigIntArray(t, 1, &out, &n));
    ASSERT_EQ(2, n);
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(INT64_MIN, out[1]);
}

TEST_F(NumericTest, GetDataWritesTheValueOrTheConversion) {
    SFSymTable *t = one(SF_ARGTYPE_INT);
    ASSERT_EQ(0, sfSymSetInt(t, 0, 11));
    int32_t i = 0;
    // The output is untyped and is written in the width of the type asked for, so the variable
    // behind the pointer must match that type: an int32_t here, a double below.
    ASSERT_EQ(0, sfSymGetData(t, 0, SF_ARGTYPE_INT, SF_FORM_SCALAR, &i));
    EXPECT_EQ(11, i);
    double d = 0;
    ASSERT_EQ(0, sfSymGetData(t, 0, SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, &d));
    EXPECT_EQ(11.0, d);
    // The codes are those of the typed getters: -1 for the wrong form, -2 when there is no
    // conversion to the type.
    EXPECT_EQ(-1, sfSymGetData(t, 0, SF_ARGTYPE_INT, SF_FORM_ARRAY, &i));
    EXPECT_EQ(-2, sfSymGetData(t, 0, SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR, &i));
    SFSymConversion conv = nullptr;
    EXPECT_EQ(0, sfSymCheckTypeForGet(t, 0, SF_ARGTYPE_BIGINT, SF_FORM_SCALAR, &conv));
    EXPECT_NE(nullptr, conv);
    // The same question without a place to return the conversion is refused. A caller passing null
    // accepts only slots that need no conversion.
    EXPECT_EQ(-2, sfSymCheckTypeForGet(t, 0, SF_ARGTYPE_BIGINT, SF_FORM_SCALAR, nullptr));
}

}  // namespace
