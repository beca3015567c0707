// Dates and times on the 1960 epoch.
#include <gtest/gtest.h>
#include <qzks_dates.h>
#include <qzks_kernel.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace {

// This pattern has every exponent bit set and a nonzero fraction, which makes it a NaN. A NaN
// compares unequal even to itself, so the tests recognise it by its bits and not with ==.
constexpr uint64_t kStandardMissing = 0xFFFFFE0000000000ull;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// memcpy reads the representation without breaking the aliasing rules, which a pointer cast from
// double to uint64_t would do.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
double fromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
bool isStandardMissing(double d) { return bitsOf(d) == kStandardMissing; }
// Another NaN whose bits differ from the standard missing value, which lets a test tell "passed
// through unchanged" from "replaced by standard missing".
const double kMissingZ = fromBits(0xFFFFE40000000000ull); // the special missing value .Z

// A kernel handle that answers the year cutoff and the clock request.
struct FakeKernel {
    // Has to stay the first member: the callbacks receive a QZHandle pointer and of() casts it
    // straight back to the whole FakeKernel.
    QZHandle handle;
    bool hasCutoff = false;
    int64_t cutoff = 0;
    int nameValueCalls = 0;
    std::u32string lastName;
    uint32_t lastType = 0;
    bool clockWorks = true;
    QZClockRecord clock = {0, 0};
    uint32_t lastRequest = 0, lastFlags = 0;

    FakeKernel() {
        // Zeroing the handle leaves each callback not assigned below as a null pointer, so a call
        // through one of them fails at once.
        std::memset(&handle, 0, sizeof handle);
        handle.magic = QZ_MAGIC_NEVO;
        handle.qzNameValueGet = &nameValueGet;
        handle.qzServiceRequest = &serviceRequest;
    }
    static FakeKernel *of(QZHandle *h) { return reinterpret_cast<FakeKernel *>(h); }
    static QZStatus nameValueGet(QZHandle *h, const QZChar *name, int64_t length, uint32_t type, void *value,
                                 uint64_t *valueLength) {
        FakeKernel *k = of(h);
        ++k->nameValueCalls;
        // The name is taken by its length in characters and does not rely on a terminator.
        k->lastName.assign(name, static_cast<size_t>(length));
        k->lastType = type;
        // The name and type are recorded before this refusal, so a test can check what was asked
        // for even when the option is reported as not found.
        if (!k->hasCutoff || k->lastName != U"QZ_NAME_YEARCUTOFF") return QZ_E_NOT_FOUND;
        std::memcpy(value, &k->cutoff, 8);
        if (valueLength) *valueLength = 8;
        return QZ_OK;
    }
    static QZStatus serviceRequest(QZHandle *h, uint32_t code, void *arg, uint32_t flags) {
        FakeKernel *k = of(h);
        k->lastRequest = code;
        k->lastFlags = flags;
        // On refusal the caller's clock record stays untouched, while the request code and flags
        // have already been noted.
        if (code != QZ_REQ_CLOCK || !k->clockWorks) return QZ_E_UNSUPPORTED;
        *static_cast<QZClockRecord *>(arg) = k->clock;
        return QZ_OK;
    }
};
static_assert(offsetof(FakeKernel, handle) == 0, "the handle comes first");

// Each test starts with no kernel, because SetUp clears the exported handle; useKernel() installs
// the fake one. The handle found at the start goes back in TearDown, so other tests in the same
// program are not affected. GoogleTest builds a new fixture for each test, which gives a fresh
// kernel_ with default settings.
class Dates : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Exported_QZHandle;
        Exported_QZHandle = nullptr;
    }
    void TearDown() override { Exported_QZHandle = saved_; }
    void useKernel() { Exported_QZHandle = &kernel_.handle; }
    FakeKernel kernel_;

private:
    QZHandle *saved_ = nullptr;
};

// A julian number here is year * 1000 + day of the year, and a date is a day count from 1 January
// 1960. For example 1960366 is the last day of the leap year 1960, which is day 365 because
// counting starts at 0.
TEST_F(Dates, JulianAndDateConversions) {
    struct {
        double julian, date;
    } cases[] = {
        {1960001, 0},        {1582001, -138061},   {20000365, 6589335}, {1959365, -1},
        {1960366, 365},      {2000060, 14669},     {1600366, -131122},  {2024060, 23435},
        {20000001, 6588971},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.julian);
        EXPECT_EQ(qzfmtzdatjul(c.julian), c.date);
        EXPECT_EQ(qzfmtzjuldat(c.date), c.julian);
        EXPECT_EQ(qzfmtzjuldat(c.date + 0.75), c.julian); // fractions of a day are ignored
    }
    EXPECT_EQ(qzzmdy(1, 1, 1960), 0);
    EXPECT_EQ(qzzmdy(12, 31, 20000), 6589335);
    EXPECT_EQ(qzzmdy(1, 1, 1582), -138061);
    EXPECT_EQ(qzfmtzjulymd(1960, 12, 31), 1960366);
    // 1.9 is cut to day 1, and 31 + 28 + 1 = 60 gives 2023060.
    EXPECT_EQ(qzfmtzjulymd(2023, 3, 1.9), 2023060); // parts are truncated
    EXPECT_EQ(qzfmtzjuldat(-0.5), 1959365);          // floored, not truncated
    EXPECT_EQ(qzfmtzdatjul(1961000), 365);           // day of year 0: the last day of the year before
    EXPECT_EQ(qzfmtzdatjul(1960001.9), 0);
    EXPECT_EQ(qzfmtzdatjul(0.5), qzzmdy(12, 31, 1999)); // year 00, day 0
    double y = 0, m = 0, d = 0;
    qzfmtzymdjul(&y, &m, &d, 0.5); // but a julian below 1 has no parts
    EXPECT_TRUE(std::isnan(y) && std::isnan(m) && std::isnan(d));
    qzfmtzymdjul(&y, &m, &d, 1961000);
    // Packs the three parts into one number, so one comparison checks them together: 1960 * 10000
    // + 12 * 100 + 31.
    EXPECT_EQ(y * 10000 + m * 100 + d, 19601231);
}

TEST_F(Dates, RangeEndsAndInvalidParts) {
    // The first two values lie one day outside the valid range of -138061 to 6589335. The huge and
    // infinite ones fit no integer type, so a range check must come before a conversion to an
    // integer.
    const double invalidDates[] = {-138062, 6589336, 1e300, -1e300, kInf, -kInf};
    for (double d : invalidDates) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(isStandardMissing(qzfmtzjuldat(d)));
        EXPECT_TRUE(isStandardMissing(zday(d)));
        EXPECT_TRUE(isStandardMissing(qzzmonth(d)));
        EXPECT_TRUE(isStandardMissing(qzzyear(d)));
        EXPECT_TRUE(isStandardMissing(qzzudhms(d, 0, 0, 0)));
    }
    // Near misses as well as nonsense: 1961366 asks for day 366 of a common year, 1960367 goes
    // past even a leap year, and 1582000 would be the last day of 1581, before the calendar
    // starts.
    const double invalidJulians[] = {0,        -1,       20000366, 1581365, 1000001, 1960367,
                                     1961366, 2000367,  1582000,  kInf,    -kInf,
                                     1e300,   -1e300,   kNaN};
    for (double j : invalidJulians) {
        SCOPED_TRACE(j);
        EXPECT_TRUE(isStandardMissing(qzfmtzdatjul(j)));
        // Starting from 1 proves that the parts are really overwritten with missing and not just
        // left alone.
        double y = 1, m = 1, d = 1;
        // The return value is 0 even for a bad julian, so a caller has to look at the parts to
        // notice the failure.
        EXPECT_EQ(qzfmtzymdjul(&y, &m, &d, j), 0);
        EXPECT_TRUE(isStandardMissing(y) && isStandardMissing(m) && isStandardMissing(d));
    }
    // year, month, day
    const double invalidParts[][3] = {
        {1200, 1, 1},  {20001, 1, 1}, {-1, 1, 1},     {1960, 0, 1},  {1960, 13, 1},   {1960, 0.5, 1},
        {1960, 1, 0},  {1960, 1, 32}, {1960, 4, 31},  {1961, 2, 29}, {kNaN, 1, 1},    {1960, kNaN, 1},
        {1960, 1, kNaN}, {kInf, 1, 1}, {-kInf, 1, 1}, {1960, kInf, 1}, {1960, 1, -kInf}, {1e300, 1, 1},
        {1960, 1e300, 1}, {1960, 1, -1e300}, {20000.5, 1, 1}, {1581.9, 12, 31},
    };
    // A fraction does not bring a year back into range: 20000.5 is refused although cutting it
    // would give the valid year 20000. A month of 0.5 counts as month 0 and is refused too.
    for (auto &p : invalidParts) {
        SCOPED_TRACE(testing::Message() << p[0] << "-" << p[1] << "-" << p[2]);
        EXPECT_TRUE(isStandardMissing(qzfmtzjulymd(p[0], p[1], p[2])));
        // qzzmdy takes month, day, year, while the table and qzfmtzjulymd use year, month, day.
        EXPECT_TRUE(isStandardMissing(qzzmdy(p[1], p[2], p[0])));
    }
}

// Years divisible by 4 are leap years, except centuries not divisible by 400, and except multiples
// of 4000. So 4400 is a leap year, while 4100, 4000 and 8000 are not.
TEST_F(Dates, LeapYearsIncludingTheYear4000Rule) {
    struct {
        double year;
        bool leap;
    } cases[] = {{2000, true}, {1600, true}, {2024, true}, {1900, false}, {2023, false},
                 {4000, false}, {8000, false}, {12000, false}, {20000, false}, {4400, true}, {4100, false}, {4004, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.year);
        // In a common year 29 February is an invalid date, so the result is missing, which is a
        // NaN.
        double feb29 = qzzmdy(2, 29, c.year);
        EXPECT_EQ(!std::isnan(feb29), c.leap);
        if (c.leap) {
            EXPECT_EQ(feb29 + 1, qzzmdy(3, 1, c.year));
        }
        double dec31 = qzzmdy(12, 31, c.year);
        EXPECT_EQ(qzfmtzjuldat(dec31), c.year * 1000 + (c.leap ? 366 : 365));
        // Day 366 must be refused in exactly the years that have no 29 February.
        EXPECT_EQ(std::isnan(qzfmtzdatjul(c.year * 1000 + 366)), !c.leap);
    }
    // 4000 is a common year: the day after 28 February is 1 March.
    EXPECT_EQ(qzzmdy(3, 1, 4000) - qzzmdy(2, 28, 4000), 1);
}

TEST_F(Dates, EveryDateRoundTripsThroughItsParts) {
    // Steps of 997 days sample 6748 dates across the range. As 997 is prime, the samples drift
    // through months and days instead of hitting the same ones each year. The last date is not
    // among them and is checked after the loop.
    for (double d = -138061; d < 6589336; d += 997) {
        double julian = qzfmtzjuldat(d);
        // ASSERT stops at the first bad date, which avoids thousands of repeated failures.
        ASSERT_EQ(qzfmtzdatjul(julian), d);
        double y, m, day;
        qzfmtzymdjul(&y, &m, &day, julian);
        ASSERT_EQ(qzzmdy(m, day, y), d) << y << "-" << m << "-" << day;
        ASSERT_EQ(zday(d), day);
        ASSERT_EQ(qzzmonth(d), m);
        ASSERT_EQ(qzzyear(d), y);
    }
    EXPECT_EQ(qzzyear(6589335), 20000);
    EXPECT_EQ(qzzmonth(6589335), 12);
    EXPECT_EQ(zday(6589335), 31);
    EXPECT_EQ(qzzyear(-138061), 1582);
}

// With the default cutoff of 1950, a two-digit year falls in 1950 to 2049: 50 becomes 1950, 49
// becomes 2049 and 0 becomes 2000. The same window applies to the year part of a julian, so 60001
// is read as 1960001.
TEST_F(Dates, TwoDigitYearsWithTheDefaultCutoff) {
    EXPECT_EQ(qzzmdy(3, 1, 60), 60); // 1 March 1960
    EXPECT_EQ(qzzmdy(3, 1, 49), qzzmdy(3, 1, 2049));
    EXPECT_EQ(qzzmdy(1, 1, 50), qzzmdy(1, 1, 1950));
    EXPECT_EQ(qzzmdy(1, 1, 0), qzzmdy(1, 1, 2000));
    EXPECT_EQ(qzzmdy(1, 1, 99.9), qzzmdy(1, 1, 1999));
    EXPECT_EQ(qzfmtzjulymd(60, 3, 1), 1960061);
    EXPECT_EQ(qzfmtzdatjul(60001), 0);
    EXPECT_EQ(qzfmtzdatjul(49001), qzfmtzdatjul(2049001));
    double y, m, d;
    qzfmtzymdjul(&y, &m, &d, 99365);
    EXPECT_EQ(y, 1999);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);

    // A kernel without the option leaves 1950.
    useKernel();
    EXPECT_EQ(qzzmdy(3, 1, 60), 60);
    EXPECT_EQ(kernel_.lastName, U"QZ_NAME_YEARCUTOFF");
    EXPECT_EQ(kernel_.lastType, 3u);
}

TEST_F(Dates, TwoDigitYearsFollowTheCutoffOption) {
    useKernel();
    kernel_.hasCutoff = true;
    // The window is now 1920 to 2019, so 19 becomes 2019 and 20 becomes 1920.
    kernel_.cutoff = 1920;
    EXPECT_EQ(qzzmdy(1, 1, 19), qzzmdy(1, 1, 2019));
    EXPECT_EQ(qzzmdy(1, 1, 20), qzzmdy(1, 1, 1920));
    EXPECT_EQ(qzfmtzdatjul(19001), qzfmtzdatjul(2019001));
    EXPECT_EQ(qzfmtzdatjul(20001), qzfmtzdatjul(1920001));
    // Read on every use: a new value takes effect at once.
    kernel_.cutoff = 2000;
    EXPECT_EQ(qzzmdy(1, 1, 19), qzzmdy(1, 1, 2019));
    EXPECT_EQ(qzzmdy(1, 1, 99), qzzmdy(1, 1, 2099));
    // A cutoff that expands outside the calendar gives missing, not a bogus julian.
    kernel_.cutoff = 1400;
    // With a cutoff of 1400 the year 20 becomes 1420, before the first valid year 1582.
    EXPECT_TRUE(isStandardMissing(qzzmdy(1, 1, 20)));
    EXPECT_TRUE(isStandardMissing(qzfmtzdatjul(20001)));
    // The window runs from 19950 to 20049, so 10 becomes 20010, past the last valid year 20000.
    kernel_.cutoff = 19950;
    EXPECT_TRUE(isStandardMissing(qzfmtzjulymd(10, 1, 1)));
    // Nonsense values fall back to 1950.
    for (int64_t bad : {int64_t(-5), int64_t(20001), INT64_MAX, INT64_MIN}) {
        // The two 64-bit extremes would overflow in year arithmetic, so the cutoff has to be
        // range-checked before it is used.
        kernel_.cutoff = bad;
        EXPECT_EQ(qzzmdy(3, 1, 60), 60) << bad;
    }
}

TEST_F(Dates, TimesOfDayAndNegativeHalfSeconds) {
    // Half a second before the epoch is 31 December 1959, 23:59:59.5. The day is found by rounding
    // down, which keeps the time of day positive; cutting toward zero would give day 0 and a
    // negative time.
    EXPECT_EQ(qzfmtzsecond(-0.5), 59.5);
    EXPECT_EQ(qzfmtzminute(-0.5), 59);
    EXPECT_EQ(qzfmtzhour(-0.5), 23);
    EXPECT_EQ(qzztimprt(-0.5), 86399.5);
    EXPECT_EQ(qzfmtzdatprt(-0.5), -1);

    // 12 * 3600 + 34 * 60 + 56.25 = 45296.25. A quarter second is exact in binary, so the tests
    // can compare without a tolerance.
    const double noon = qzzudhms(qzzmdy(7, 4, 1776), 12, 34, 56.25);
    EXPECT_EQ(qzfmtzdatprt(noon), qzzmdy(7, 4, 1776));
    EXPECT_EQ(qzztimprt(noon), 45296.25);
    EXPECT_EQ(qzfmtzhour(noon), 12);
    EXPECT_EQ(qzfmtzminute(noon), 34);
    EXPECT_EQ(qzfmtzsecond(noon), 56.25);
    EXPECT_EQ(qzzhms(1, 2, 3.5), 3723.5);
    EXPECT_EQ(qzzhms(-1, 0, 0), -3600); // no range checks
    EXPECT_EQ(qzzudhms(1, 0, 0, 1), 86401);

    // Whole-day boundaries on both sides of the epoch and at the range ends.
    struct {
        double dt, date, timeOfDay;
    } cases[] = {{0, 0, 0},          {-86400, -1, 0},         {86399.75, 0, 86399.75},
                 {-11928470400, -138061, 0}, {569318630399.5, 6589335, 86399.5}, {-1e-300, 0, 0}};
    // The range ends are -138061 * 86400 and half a second before day 6589336. In the last case,
    // -1e-300 + 86400 rounds to 86400, which would be hour 24; the expected answer is midnight of
    // day 0.
    for (auto &c : cases) {
        SCOPED_TRACE(c.dt);
        EXPECT_EQ(qzfmtzdatprt(c.dt), c.date);
        EXPECT_EQ(qzztimprt(c.dt), c.timeOfDay);
        double h = qzfmtzhour(c.dt), m = qzfmtzminute(c.dt), s = qzfmtzsecond(c.dt);
        EXPECT_TRUE(h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s < 60) << h << ":" << m << ":" << s;
        // -0.0 equals 0.0 in a comparison, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(h) || std::signbit(m) || std::signbit(s));
    }
}

TEST_F(Dates, NaNInfiniteAndHugeDatetimes) {
    const double special = kMissingZ;
    EXPECT_EQ(bitsOf(qzfmtzdatprt(special)), bitsOf(special)); // passes unchanged
    EXPECT_EQ(bitsOf(qzfmtzjuldat(special)), bitsOf(special));
    EXPECT_EQ(bitsOf(zday(special)), bitsOf(special));
    EXPECT_EQ(bitsOf(qzzmonth(special)), bitsOf(special));
    // Unlike the day and month functions, the year function turns a special missing value into the
    // standard one, and so does qzzudhms.
    EXPECT_TRUE(isStandardMissing(qzzyear(special)));
    EXPECT_TRUE(isStandardMissing(qzzudhms(special, 0, 0, 0)));

    // The two finite datetimes near the range are the first instant after the last valid day and
    // half a second before the first valid one.
    const double bad[] = {kNaN, kInf, -kInf, 1e300, -1e300, 569318630400.0, -11928470400.5, special};
    for (double dt : bad) {
        SCOPED_TRACE(dt);
        EXPECT_TRUE(isStandardMissing(qzztimprt(dt)));
        EXPECT_TRUE(isStandardMissing(qzfmtzhour(dt)));
        EXPECT_TRUE(isStandardMissing(qzfmtzminute(dt)));
        EXPECT_TRUE(isStandardMissing(qzfmtzsecond(dt)));
        // A NaN is left out here because qzfmtzdatprt hands it back unchanged.
        if (!std::isnan(dt)) {
            EXPECT_TRUE(isStandardMissing(qzfmtzdatprt(dt)));
        }
    }
    // hour, minute, second: any NaN part (or infinities that cancel) is missing.
    const double badHms[][3] = {{kNaN, 0, 0}, {0, kNaN, 0}, {0, 0, kNaN}, {kInf, -kInf, 0}, {0, kInf, -kInf}};
    for (auto &p : badHms) {
        EXPECT_TRUE(isStandardMissing(qzzhms(p[0], p[1], p[2])));
        EXPECT_TRUE(isStandardMissing(qzzudhms(0, p[0], p[1], p[2])));
    }
    // There are no range checks on the parts, so a single infinity goes through the sum; a missing
    // value appears just when the sum is a NaN.
    EXPECT_EQ(qzzhms(kInf, 0, 0), kInf);
}

TEST_F(Dates, ClockComesFromTheKernel) {
    useKernel();
    kernel_.clock = {1000.0, 3600.0};
    // The second number of the clock record is subtracted from the first to get local time, and
    // qzzdtgmt reports it with the opposite sign, so that local = GMT + offset.
    EXPECT_EQ(qzzdttme(), 1000.0 - 3600.0);
    EXPECT_EQ(kernel_.lastRequest, QZ_REQ_CLOCK);
    EXPECT_EQ(kernel_.lastFlags, 0x10800000u);
    double offset = 0;
    EXPECT_EQ(qzzdtgmt(&offset), 1000.0);
    EXPECT_EQ(offset, -3600.0);
    EXPECT_EQ(qzzdtgmt(nullptr), 1000.0);

    // A kernel that cannot answer, or no kernel: the system clock.
    kernel_.clockWorks = false;
    // 315619200 seconds are the 3653 days from 1960 to 1970: ten years with the leap days of 1960,
    // 1964 and 1968.
    const double now1960 = static_cast<double>(std::time(nullptr)) + 315619200.0;
    EXPECT_NEAR(qzzdtgmt(&offset), now1960, 120);
    Exported_QZHandle = nullptr;
    EXPECT_NEAR(qzzdtgmt(&offset), now1960, 120);
    // Uses the offset filled in by the call above, so the check holds in whatever time zone the
    // test runs.
    EXPECT_NEAR(qzzdttme(), now1960 + offset, 120);
}

TEST_F(Dates, WallClockReadingsAndStamps) {
    // The starting values are out of range, so the checks below fail if an output is not written.
    uint32_t h = 99, m = 99;
    double s = -1;
    EXPECT_EQ(qzztime(&h, &m, &s), 0);
    EXPECT_LT(h, 24u);
    EXPECT_LT(m, 60u);
    EXPECT_TRUE(s >= 0 && s < 61);

    const double now1970 = static_cast<double>(std::time(nullptr));
    EXPECT_NEAR(bkztod(), now1970, 120);
    EXPECT_NEAR(bkztod(), now1970, 120); // the paced path gives the same clock
    // With 0 the result is the microseconds within the current second; with -1 it is the full
    // count since 1970.
    EXPECT_LT(qzzTimeUsec(0), 1000000u);
    EXPECT_NEAR(static_cast<double>(qzzTimeUsec(-1)) / 1e6, now1970, 120);

    char log[16];
    // The filler shows where writing stops: the stamp takes 11 characters and a terminator, so
    // log[12] must still be 'x'.
    std::memset(log, 'x', sizeof log);
    bkzGetLogTime(log);
    EXPECT_EQ(log[0], '[');
    EXPECT_EQ(log[3], ':');
    EXPECT_EQ(log[6], ':');
    EXPECT_EQ(log[9], ']');
    EXPECT_EQ(log[10], ' ');
    EXPECT_EQ(log[11], '\0');
    EXPECT_EQ(log[12], 'x');
    for (int i : {1, 2, 4, 5, 7, 8}) EXPECT_TRUE(log[i] >= '0' && log[i] <= '9');

    QZChar out[32];
    const QZChar text[] = U"hello";
    // The returned pointer is where the text itself was put, just behind the 11 characters of the
    // stamp.
    QZChar *copied = bkzAddTimeT(text, out, 0, QZ_TIME_PREFIX);
    EXPECT_EQ(copied, out + 11);
    EXPECT_EQ(std::u32string(out + 11), U"hello");
    EXPECT_EQ(out[0], U'[');
    EXPECT_EQ(out[9], U']');
    EXPECT_EQ(out[10], U' ');
    // When both flags are given, the one that forbids the prefix wins.
    for (uint32_t flags : {0u, QZ_TIME_PREFIX | QZ_TIME_NO_PREFIX, QZ_TIME_NO_PREFIX}) {
        copied = bkzAddTimeT(text, out, 0, flags);
        EXPECT_EQ(copied, out);
        EXPECT_EQ(std::u32string(out), U"hello");
    }
    EXPECT_EQ(bkzAddTimeT(nullptr, out, 0, 0), out);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(bkzAddTimeT(text, nullptr, 0, QZ_TIME_PREFIX), nullptr);
}

} // namespace
