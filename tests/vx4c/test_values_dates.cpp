// Date and time recipes run for real: calendar parts, building dates and
// times, intervals moved and counted, the clocks.
#include "values_fixture.h"

#include <ctime>

using namespace vx4;

namespace {

// Runs the date and time functions on fixed day and second counts and compares the printed result,
// then checks the clock functions against the system's time. Dates are days since 1960-01-01 and
// timestamps are seconds since that day's midnight, both given as C expression text. The helpers
// turn such text into values and wrap them in argument callbacks, which fn calls once a case has
// its GenFn. The clocks have no fixed answer, so their cases compare with the local date or test
// that a difference stays within a bound.
const char *const kLeapDay = "23435.0";                          // 2024-02-29
// 3661 is 3600 + 60 + 1, which gives 01:01:01 after the day's midnight. The parentheses keep the
// sum one operand when the text is put into a larger expression.
const char *const kStamp = "(23435.0 * 86400 + 3661.0)";         // 2024-02-29 01:01:01

CVal date(const char *days) { return clockC(TK::Date, days); }
CVal stamp(const char *secs) { return clockC(TK::Timestamp, secs); }

// Works like the helper of the same name in the built-in tests, but without a choice of null mode,
// so these cases run with the default one.
ValueCase fn(const char *what, const char *name, std::function<std::vector<CVal>(GenFn &)> args, Type rt,
             std::string expect, std::vector<int64_t> messages = {}) {
    return {what, [=](GenFn &g) { return builtin(g.ctx(), name, args(g), rt); }, expect, messages};
}
// For a single argument that is complete without a GenFn; the value is copied into the callback,
// which ignores its parameter.
std::function<std::vector<CVal>(GenFn &)> one(CVal v) {
    return [=](GenFn &) { return std::vector<CVal>{v}; };
}
// Puts the interval name before the two operands, as intnx and intck take it. The name is copied
// into a u32string at once, but its literal is built only when the case runs, because strLit needs
// the GenFn. For intnx, b is the number of steps; for intck it is the end of the span.
std::function<std::vector<CVal>(GenFn &)> interval(const char32_t *iv, CVal a, CVal b) {
    std::u32string s = iv;
    return [=](GenFn &g) { return std::vector<CVal>{strLit(g, s), a, b}; };
}

// Day 23435 is 64 years of 365 days, plus 16 leap days, plus 59 days into 2024. weekday counts
// Sunday as 1, so that Thursday is 5 and day 0, a Friday, is 6.
TEST(Vx4ValuesDates, PartsBuildersAndIntervals) {
    const Type I = Type::of(TK::Int), Dt = Type::of(TK::Date), Ts = Type::of(TK::Timestamp), Tm = Type::of(TK::Time);
    // intnx moves to the start of an interval: week with 0 steps goes from Thursday the 29th back
    // to Sunday the 25th, and month with -2 gives December 1 at midnight. intck counts the
    // boundaries crossed, not full lengths: 23406 is January 31 and 23407 February 1, so one day
    // apart counts as one month. Going backwards gives a negative count, 23430 - 23435 = -5. A
    // missing input prints as <null> in an int result, but an impossible date prints as a dot in a
    // date result.
    runValueCases({
        fn("mdy", "mdy", [](GenFn &) { return std::vector<CVal>{intC("2"), intC("29"), intC("2024")}; }, Dt,
           "2024-02-29"),
        fn("mdy of a day that does not exist is missing", "mdy",
           [](GenFn &) { return std::vector<CVal>{intC("2"), intC("30"), intC("2023")}; }, Dt, "."),
        fn("year", "year", one(date(kLeapDay)), I, "2024"),
        fn("month", "month", one(date(kLeapDay)), I, "2"),
        fn("day", "day", one(date(kLeapDay)), I, "29"),
        fn("weekday: a Thursday", "weekday", one(date(kLeapDay)), I, "5"),
        fn("weekday of the epoch: a Friday", "weekday", one(date("0.0")), I, "6"),
        fn("qtr", "qtr", one(date("23529.0")), I, "2"),  // 2024-06-02
        fn("hour", "hour", one(clockC(TK::Time, "86398.5")), I, "23"),
        fn("minute", "minute", one(stamp(kStamp)), I, "1"),
        fn("second with its fraction", "second", one(clockC(TK::Time, "86398.5")), Type::of(TK::Double), "58.5"),
        fn("datepart", "datepart", one(stamp(kStamp)), Dt, "2024-02-29"),
        fn("timepart", "timepart", one(stamp(kStamp)), Tm, "01:01:01"),
        fn("dhms", "dhms", [](GenFn &) { return std::vector<CVal>{date(kLeapDay), intC("1"), intC("1"), intC("1")}; }, Ts,
           "2024-02-29 01:01:01"),
        fn("hms", "hms", [](GenFn &) { return std::vector<CVal>{intC("1"), intC("2"), intC("3")}; }, Tm, "01:02:03"),
        fn("a missing part gives missing", "year", one(CVal{"vx4v_missing(-88)", "-88", Type::of(TK::Date)}), I, "<null>"),
        fn("intnx day", "intnx", interval(U"day", date(kLeapDay), intC("2")), Dt, "2024-03-02"),
        fn("intnx week starts on Sunday", "intnx", interval(U"Week", date(kLeapDay), intC("0")), Dt, "2024-02-25"),
        fn("intnx month", "intnx", interval(U"month", date(kLeapDay), intC("1")), Dt, "2024-03-01"),
        fn("intnx qtr", "intnx", interval(U"qtr", date(kLeapDay), intC("1")), Dt, "2024-04-01"),
        fn("intnx year back", "intnx", interval(U"year", date(kLeapDay), intC("-1")), Dt, "2023-01-01"),
        fn("intnx hour on a timestamp", "intnx", interval(U"hour", stamp(kStamp), intC("1")), Ts,
           "2024-02-29 02:00:00"),
        fn("intnx month on a timestamp", "intnx", interval(U"month", stamp(kStamp), intC("-2")), Ts,
           "2023-12-01 00:00:00"),
        fn("intck month across a month end", "intck", interval(U"month", date("23406.0"), date("23407.0")), I, "1"),
        fn("intck year", "intck", interval(U"year", date("0.0"), date(kLeapDay)), I, "64"),
        fn("intck week: Saturday to Sunday", "intck", interval(U"week", date("23430.0"), date("23431.0")), I, "1"),
        fn("intck day backwards", "intck", interval(U"day", date(kLeapDay), date("23430.0")), I, "-5"),
        fn("intck minute", "intck", interval(U"minute", stamp(kStamp), stamp("(23435.0 * 86400 + 3721.0)")), I, "1"),
        fn("an unknown interval: null and a message", "intnx", interval(U"fortnight", date(kLeapDay), intC("1")), Dt,
           ".", {code(0x817FF2B8u)}),
    });
}

// The clocks: today agrees with the system's local date, the offset from
// GMT is under a day, and datetime is today's.
TEST(Vx4ValuesDates, Clocks) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Local time, not GMT, because today and datetime are expected to follow the local date.
    localtime_r(&now, &local);
    char expect[16];
    // The form is the one in which date results are printed. Ten characters and the closing zero
    // fit the 16 bytes.
    std::strftime(expect, sizeof expect, "%Y-%m-%d", &local);
    runValueCases({
        fn("today", "today", [](GenFn &) { return std::vector<CVal>{}; }, Type::of(TK::Date), expect),
        {"datetime is within today",
         [](GenFn &g) {
             CVal t = builtin(g.ctx(), "datetime", {}, Type::of(TK::Timestamp));
             // Cutting the timestamp down to its date leaves a value that stays the same while the
             // seconds move on, so it can be compared with fixed text.
             return builtin(g.ctx(), "datepart", {t}, Type::of(TK::Date));
         },
         expect},
        {"gmtoffset is under a day",
         [](GenFn &g) {
             CVal o = builtin(g.ctx(), "gmtoffset", {}, Type::of(TK::Double));
             // The offset is negative on one side of GMT, so its sign is dropped before the upper
             // bound is tested.
             CVal a = builtin(g.ctx(), "abs", {o}, Type::of(TK::Double));
             // The double is converted to a decimal so that both sides of the comparison are
             // decimals. A true comparison prints as 1.
             return compare(g.ctx(), Op::Lt, convert(g.ctx(), a, Type::dec(20, 6)), decLit(g, "86400"));
         },
         "1"},
        {"gmtdatetime is within a day of datetime",
         [](GenFn &g) {
             CVal gm = builtin(g.ctx(), "gmtdatetime", {}, Type::of(TK::Timestamp));
             CVal lo = builtin(g.ctx(), "datetime", {}, Type::of(TK::Timestamp));
             // Counts the midnights between the two clocks. At five hours behind GMT, 23:30 local
             // is 04:30 of the next day in GMT, so the count from gm to lo is -1; abs then makes
             // it 1, which the bound still allows.
             CVal days = builtin(g.ctx(), "intck", {strLit(g, U"day"), gm, lo}, Type::of(TK::Int));
             CVal a = builtin(g.ctx(), "abs", {days}, Type::of(TK::Int));
             return compare(g.ctx(), Op::Le, convert(g.ctx(), a, Type::dec(10, 0)), decLit(g, "1"));
         },
         "1"},
    });
}

}  // namespace
