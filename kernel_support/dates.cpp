// Dates and times on the 1960 epoch: conversions between days or seconds since
// 1960-01-01, calendar parts and julian yyyyddd, and the wall-clock readings.
//
// Every input is an arbitrary double: range checks are written so that NaN
// fails them (!(x >= lo && x < hi)), and only checked values are ever cast to an
// integer.
#include <qzks_dates.h>
#include <qzks_kernel.h>
#include <qzks_prim.h>

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kMinDate = -138061;          // 1582-01-01
constexpr int64_t kEndDate = 6589336;          // 20001-01-01, excluded
constexpr double kMinDatetime = -11928470400.0; // kMinDate * 86400
constexpr double kEndDatetime = 569318630400.0; // kEndDate * 86400, excluded
constexpr int64_t kMinYear = 1582;
constexpr int64_t kMaxYear = 20000;
constexpr double kMaxJulian = 20000365.0;
constexpr int64_t kDefaultCutoff = 1950;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kEpoch1970 = 315619200.0; // seconds from 1960-01-01 to 1970-01-01
constexpr uint32_t kClockFlags = 0x10800000u;

// Days per month; February's 0 is 28 plus the leap day.
const int32_t dpm[12] = {31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

double standardMissing() {
    double d;
    std::memcpy(&d, &skmissv_struct[SK_MISS_STANDARD], sizeof d);
    return d;
}

bool isLeap(int64_t y) {
    return ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) && y % 4000 != 0;
}

int64_t daysInMonth(int64_t y, int64_t m) { return m == 2 ? 28 + isLeap(y) : dpm[m - 1]; }

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days before 1 January of year y, counted from 1960-01-01.
int64_t daysBefore(int64_t y) {
    int64_t p = y - 1;
    return 365 * y + floorDiv(p, 4) - floorDiv(p, 100) + floorDiv(p, 400) - floorDiv(p, 4000) - 715875;
}

// Splits a whole date into year and day of year (1-based).
void splitDate(int64_t d, int64_t *year, int64_t *dayOfYear) {
    int64_t y = 1960 + floorDiv(d * 10000, 3652425);
    while (daysBefore(y) >= d) --y;
    while (daysBefore(y + 1) < d) ++y;
    *year = y;
    *dayOfYear = d - daysBefore(y);
}

// The year cutoff, read on every use so that a changed option takes effect at once.
int64_t yearCutoff() {
    QZHandle *h = Exported_QZHandle;
    if (!h || !h->qzNameValueGet) return kDefaultCutoff;
    static const QZChar name[] = U"QZ_NAME_YEARCUTOFF";
    int64_t value = kDefaultCutoff;
    uint64_t length = sizeof value;
    if (h->qzNameValueGet(h, name, 18, 3, &value, &length) != QZ_OK) return kDefaultCutoff;
    // A cutoff outside the calendar cannot expand a year sensibly.
    if (value < 0 || value > kMaxYear) return kDefaultCutoff;
    return value;
}

int64_t expandYear(int64_t yy) {
    int64_t cutoff = yearCutoff();
    int64_t base = cutoff - cutoff % 100;
    return yy >= cutoff % 100 ? base + yy : base + 100 + yy;
}

bool validDate(double date) { return date >= static_cast<double>(kMinDate) && date < static_cast<double>(kEndDate); }
bool validDatetime(double dt) { return dt >= kMinDatetime && dt < kEndDatetime; }

// A julian taken apart into a date; false when it names none.
bool julianToDate(double julian, int64_t *date) {
    if (!(julian > 0 && julian <= kMaxJulian)) return false;
    int64_t j = static_cast<int64_t>(julian);
    int64_t year = j / 1000;
    int64_t dayOfYear = j - year * 1000;
    if (year >= 100 && year < kMinYear) return false;
    if (year < 100) year = expandYear(year);
    if (dayOfYear >= 367 || dayOfYear > 365 + isLeap(year)) return false;
    int64_t d = daysBefore(year) + dayOfYear;
    // Day of year 0 of 1582, or a cutoff that expands beyond 20000, leaves the calendar.
    if (d < kMinDate || d >= kEndDate) return false;
    *date = d;
    return true;
}

// Seconds since midnight of a datetime (or time of day), in [0, 86400).
double secondsOfDay(double dt) {
    double r = std::fmod(dt, kSecondsPerDay);
    if (r < 0) r += kSecondsPerDay;
    // A tiny negative remainder rounds up to a whole day: that is midnight of the next day.
    if (!(r < kSecondsPerDay) || r == 0) r = 0;
    return r;
}

struct ClockReading {
    double gmt;    // seconds since 1960-01-01, GMT
    double offset; // subtract from gmt for local time
};

ClockReading systemClock() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t t = tv.tv_sec;
    localtime_r(&t, &local);
    return {static_cast<double>(tv.tv_sec) + kEpoch1970 + tv.tv_usec / 1e6, -static_cast<double>(local.tm_gmtoff)};
}

// The kernel's clock; the system clock when there is no kernel or it gives no usable reading.
ClockReading readClock() {
    QZHandle *h = Exported_QZHandle;
    if (h && h->qzServiceRequest) {
        QZClockRecord rec = {NAN, NAN};
        if (h->qzServiceRequest(h, QZ_REQ_CLOCK, &rec, kClockFlags) == QZ_OK && std::isfinite(rec.gmtSeconds1960) &&
            std::isfinite(rec.offsetSeconds))
            return {rec.gmtSeconds1960, rec.offsetSeconds};
    }
    return systemClock();
}

// Runs the kernel's clock tick. The kernel interface publishes no tick record
// yet, so there is nothing to run; bkztod keeps its pacing regardless.
bool runClockTick() { return false; }

std::atomic<int64_t> bkz_lasttime{0};

// "[hh:mm:ss] " in local time, seconds truncated.
void timePrefix(char out[11]) {
    uint32_t hour = 0, minute = 0;
    double second = 0;
    qzztime(&hour, &minute, &second);
    uint32_t s = second >= 0 && second < 60 ? static_cast<uint32_t>(second) : 0;
    uint32_t parts[3] = {hour % 100, minute % 100, s};
    out[0] = '[';
    for (int i = 0; i < 3; ++i) {
        out[1 + 3 * i] = static_cast<char>('0' + parts[i] / 10);
        out[2 + 3 * i] = static_cast<char>('0' + parts[i] % 10);
        out[3 + 3 * i] = i < 2 ? ':' : ']';
    }
    out[10] = ' ';
}

} // namespace

extern "C" {

QZKS_EXPORT double qzfmtzjulymd(double year, double month, double day) {
    if (!(month >= 1 && month <= 12) || !(day >= 1 && day <= 31)) return standardMissing();
    if (!(year >= 0 && year <= kMaxYear) || (year >= 100 && year < kMinYear)) return standardMissing();
    int64_t y = static_cast<int64_t>(year);
    if (year < 100) {
        y = expandYear(y);
        if (y < kMinYear || y > kMaxYear) return standardMissing();
    }
    int64_t m = static_cast<int64_t>(month);
    int64_t d = static_cast<int64_t>(day);
    if (d > daysInMonth(y, m)) return standardMissing();
    int64_t before = 0;
    for (int64_t i = 1; i < m; ++i) before += daysInMonth(y, i);
    return static_cast<double>(y * 1000 + before + d);
}

QZKS_EXPORT double qzfmtzdatjul(double julian) {
    int64_t date;
    if (!julianToDate(julian, &date)) return standardMissing();
    return static_cast<double>(date);
}

QZKS_EXPORT double qzfmtzjuldat(double date) {
    if (std::isnan(date)) return date;
    if (!validDate(date)) return standardMissing();
    int64_t year, dayOfYear;
    splitDate(static_cast<int64_t>(std::floor(date)), &year, &dayOfYear);
    return static_cast<double>(year * 1000 + dayOfYear);
}

QZKS_EXPORT int32_t qzfmtzymdjul(double *year, double *month, double *day, double julian) {
    double y = standardMissing(), m = y, d = y;
    int64_t date;
    if (julian >= 1 && julianToDate(julian, &date)) {
        // Taken apart through the date, so that a day of year 0 is the last day of the year before.
        int64_t yy, dayOfYear;
        splitDate(date, &yy, &dayOfYear);
        int64_t mm = 1;
        while (dayOfYear > daysInMonth(yy, mm)) dayOfYear -= daysInMonth(yy, mm++);
        y = static_cast<double>(yy);
        m = static_cast<double>(mm);
        d = static_cast<double>(dayOfYear);
    }
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = d;
    return 0;
}

QZKS_EXPORT double qzzmdy(double month, double day, double year) {
    double julian = qzfmtzjulymd(year, month, day);
    if (std::isnan(julian)) return julian;
    return qzfmtzdatjul(julian);
}

QZKS_EXPORT double zday(double date) {
    double julian = qzfmtzjuldat(date);
    if (std::isnan(julian)) return julian;
    double y, m, d;
    qzfmtzymdjul(&y, &m, &d, julian);
    return d;
}

QZKS_EXPORT double qzzmonth(double date) {
    double julian = qzfmtzjuldat(date);
    if (std::isnan(julian)) return julian;
    double y, m, d;
    qzfmtzymdjul(&y, &m, &d, julian);
    return m;
}

QZKS_EXPORT double qzzyear(double date) {
    double julian = qzfmtzjuldat(date);
    if (std::isnan(julian)) return standardMissing();
    double y, m, d;
    qzfmtzymdjul(&y, &m, &d, julian);
    return std::isnan(y) ? standardMissing() : y;
}

QZKS_EXPORT double qzzhms(double hour, double minute, double second) {
    if (std::isnan(hour) || std::isnan(minute) || std::isnan(second)) return standardMissing();
    double r = (hour * 60 + minute) * 60 + second;
    return std::isnan(r) ? standardMissing() : r; // infinities of opposite sign
}

QZKS_EXPORT double qzzudhms(double date, double hour, double minute, double second) {
    if (std::isnan(date)) return standardMissing();
    double hms = qzzhms(hour, minute, second);
    if (std::isnan(hms) || !validDate(date)) return standardMissing();
    double r = hms + date * kSecondsPerDay;
    return std::isnan(r) ? standardMissing() : r;
}

QZKS_EXPORT double qzfmtzdatprt(double datetime) {
    if (std::isnan(datetime)) return datetime;
    if (!validDatetime(datetime)) return standardMissing();
    return std::floor((datetime - kMinDatetime) / kSecondsPerDay) + static_cast<double>(kMinDate);
}

QZKS_EXPORT double qzztimprt(double datetime) {
    if (!validDatetime(datetime)) return standardMissing();
    double v = datetime <= 0 ? datetime - kMinDatetime : datetime;
    return std::fmod(v, kSecondsPerDay);
}

QZKS_EXPORT double qzfmtzhour(double datetime) {
    if (!validDatetime(datetime)) return standardMissing();
    return std::fmin(std::trunc(secondsOfDay(datetime) / 3600), 23);
}

QZKS_EXPORT double qzfmtzminute(double datetime) {
    if (!validDatetime(datetime)) return standardMissing();
    return std::fmin(std::trunc(std::trunc(std::fmod(secondsOfDay(datetime), 3600)) / 60), 59);
}

QZKS_EXPORT double qzfmtzsecond(double datetime) {
    if (!validDatetime(datetime)) return standardMissing();
    return std::fmod(secondsOfDay(datetime), 60);
}

QZKS_EXPORT int32_t qzztime(uint32_t *hour, uint32_t *minute, double *second) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t t = tv.tv_sec;
    localtime_r(&t, &local);
    if (hour) *hour = static_cast<uint32_t>(local.tm_hour);
    if (minute) *minute = static_cast<uint32_t>(local.tm_min);
    if (second) *second = local.tm_sec + tv.tv_usec / 1e6;
    return 0;
}

QZKS_EXPORT double qzzdttme(void) {
    ClockReading c = readClock();
    return c.gmt - c.offset;
}

QZKS_EXPORT double qzzdtgmt(double *offset) {
    ClockReading c = readClock();
    if (offset) *offset = -c.offset;
    return c.gmt;
}

QZKS_EXPORT double bkztod(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    int64_t seconds = tv.tv_sec;
    int64_t last = bkz_lasttime.load(std::memory_order_relaxed);
    if (!(seconds >= last && seconds < last + 6) && runClockTick())
        bkz_lasttime.store(seconds, std::memory_order_relaxed);
    return static_cast<double>(seconds) + tv.tv_usec / 1e6;
}

QZKS_EXPORT uint64_t qzzTimeUsec(int64_t bits) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (static_cast<uint64_t>(tv.tv_sec) & static_cast<uint64_t>(bits)) * 1000000u +
           static_cast<uint64_t>(tv.tv_usec);
}

QZKS_EXPORT QZChar *bkzAddTimeT(const QZChar *text, QZChar *out, uint64_t, uint32_t flags) {
    if (!out) return nullptr;
    QZChar *dst = out;
    if ((flags & QZ_TIME_PREFIX) && !(flags & QZ_TIME_NO_PREFIX)) {
        char prefix[11];
        timePrefix(prefix);
        for (int i = 0; i < 11; ++i) out[i] = static_cast<unsigned char>(prefix[i]);
        dst = out + 11;
    }
    size_t i = 0;
    if (text)
        for (; text[i]; ++i) dst[i] = text[i];
    dst[i] = 0;
    return dst;
}

QZKS_EXPORT void bkzGetLogTime(char *out) {
    if (!out) return;
    timePrefix(out);
    out[11] = 0;
}

} // extern "C"
