// Executing Python functions: every input and output kind in a UTF-8 and a
// Latin-1 session, one output against a tuple of several, values that do not
// fit, raised exceptions and lookup failures.
#include "py_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace pyt;

// Python source published as module conv. The "Output:" docstring names a function's results, and
// a call table holds the arguments first and the outputs after them: check(v, code) uses slots 0
// and 1 for input, 2 for ok and 3 for seen. The eval calls see the function's own arguments and
// the module's datetime import, so a test row can be a plain Python expression. In check, Python
// 2's repr gives bytes, which are decoded so that seen is text under both versions. In shrinking,
// the second item clears its own list while it is turned into a number.
const char kModule[] = R"PY(
import datetime
def check(v, code):
    """Output: ok, seen"""
    expected = eval(code)
    seen = repr(v)
    if not isinstance(seen, type(u'')):
        seen = seen.decode('utf-8')
    return (bool(expected), seen)
def give(code):
    """Output: r"""
    return eval(code)
def two(code):
    """Output: a, b"""
    return eval(code)
def shout(s):
    """Output: r"""
    return s.upper()
def boom(x):
    """Output: r"""
    raise ValueError('bad thing %s' % x)
def add(a, b):
    """Output: sum"""
    return a + b
def shrinking(how):
    """Output: r"""
    class Shrinks(object):
        def __index__(self):
            del items[:]
            if how == u'raise':
                raise ValueError('shrank')
            return 2
        __int__ = __index__
    items = [1, Shrinks(), 3, 4]
    return items
)PY";

using Setter = std::function<void(SFSym_h t, int32_t ndx)>;
// One value to hand to Python and the expression that must hold for it once it has arrived as v.
struct InputCase {
    const char *what;
    // Null leaves the argument slot as the new table has it, which Python must see as None.
    Setter set;
    const char *predicate;  // Python, over the argument v
};
using Check = std::function<void(SFSym_h t, int32_t ndx)>;
// One expression for give() to evaluate, the status the call must answer and what must then be in
// the output slot.
struct OutputCase {
    const char *code;
    QZStatus status;
    // Null when the status alone is tested and the slot is not looked at.
    Check check;
};

// Fixture whose service is started once per suite and shared by its tests through static members.
// Both encodings use these same statics, which works because gtest finishes one suite before it
// starts the next.
class PyExecBase : public ::testing::Test {
protected:
    // Returns early when a step fails and leaves revision at 0. It runs outside any single test,
    // so SetUp turns that state into a failure.
    static void start(int32_t encoding) {
        svc = new Service(encoding);
        if (!svc->gcb()) return;
        module = svc->module("conv");
        if (module) revision = svc->publish(module, kModule);
    }
    // Resets the statics as well as deleting the service, so that a suite whose start fails cannot
    // pass SetUp on the module or revision of the one before.
    static void stop() {
        delete svc;
        svc = nullptr;
        module = nullptr;
        revision = 0;
    }
    // A fatal failure here makes gtest skip the test body, so the tests may use svc and module
    // without checking them. The revision must be 1 because the source is published once per
    // started service.
    void SetUp() override {
        ASSERT_NE(svc->gcb(), nullptr);
        ASSERT_EQ(revision, 1);
    }
    static Service *svc;
    static SF_MODULE_CONTEXT *module;
    static int32_t revision;

    // Runs check(v, predicate) for each row.
    void checkInputs(const std::vector<InputCase> &cases) {
        // A failed ASSERT leaves this helper and skips the remaining rows, while a failed EXPECT
        // goes on to the next one. The trace names the row in either message.
        for (const InputCase &c : cases) {
            SCOPED_TRACE(c.what);
            Table t(svc->gcb(), module, 0, "check");
            ASSERT_NE(t.get(), nullptr);
            // Slot 0 is v. A row without a setter tests the argument that was never given a value.
            if (c.set) c.set(t, 0);
            ASSERT_EQ(sfSymSetString(t, 1, c.predicate), 0);
            ASSERT_EQ(svc->execute(t), 0u);
            // Starts as false, so a getter that fails without writing cannot look like a pass.
            unsigned char ok = 0;
            EXPECT_EQ(sfSymGetBool(t, 2, &ok), 0);
            EXPECT_EQ(ok, 1) << "Python saw " << str(t, 3) << " for " << c.predicate;
        }
    }

    // Runs give(code) for each row, with the output slot typed first when
    // `type` is set.
    void checkOutputs(const std::vector<OutputCase> &cases, const Setter &type = nullptr) {
        // A new table per row keeps the type and value left by one result from influencing how the
        // next is converted.
        for (const OutputCase &c : cases) {
            SCOPED_TRACE(c.code);
            Table t(svc->gcb(), module, 0, "give");
            ASSERT_NE(t.get(), nullptr);
            ASSERT_EQ(sfSymSetString(t, 0, c.code), 0);
            // Has to come before the call: the value written here gives the slot its type, and the
            // result is then converted to that type instead of choosing its own.
            if (type) type(t, 1);
            // Not fatal, so the slot is still examined after an unexpected status.
            EXPECT_EQ(svc->execute(t), c.status);
            if (c.check) c.check(t, 1);
        }
    }
};
Service *PyExecBase::svc = nullptr;
SF_MODULE_CONTEXT *PyExecBase::module = nullptr;
int32_t PyExecBase::revision = 0;

// gtest looks up the suite hooks as static members of the fixture class, so each derived class has
// its own pair and thereby picks the session encoding.
class PyExecUtf8 : public PyExecBase {
protected:
    static void SetUpTestSuite() { start(kUtf8); }
    static void TearDownTestSuite() { stop(); }
};

class PyExecLatin1 : public PyExecBase {
protected:
    static void SetUpTestSuite() { start(kLatin1); }
    static void TearDownTestSuite() { stop(); }
};

// ---- checks of output slots ---------------------------------------------------

Check isBool(unsigned char expected) {
    // The factories return closures that capture by value, since a check is stored in a row and
    // runs long after the factory's parameters are gone.
    return [=](SFSym_h t, int32_t i) {
        // 9 is neither true nor false, so a getter that writes nothing is noticed for both
        // expected values.
        unsigned char v = 9;
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_BOOL);
        EXPECT_EQ(sfSymGetBool(t, i, &v), 0);
        EXPECT_EQ(v, expected);
    };
}
Check isBigInt(int64_t expected) {
    return [=](SFSym_h t, int32_t i) {
        int64_t v = 0;
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_BIGINT);
        EXPECT_EQ(sfSymGetBigInt(t, i, &v), 0);
        EXPECT_EQ(v, expected);
    };
}
Check isDouble(double expected) {
    return [=](SFSym_h t, int32_t i) {
        double v = 0;
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_DOUBLE);
        EXPECT_EQ(sfSymGetDouble(t, i, &v), 0);
        // Exact comparison is fine for the values used, such as 2.5 and 3.0, which binary floating
        // point holds without rounding.
        EXPECT_EQ(v, expected);
    };
}
Check isString(std::string expected) {
    return [=](SFSym_h t, int32_t i) {
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_STRING);
        EXPECT_EQ(str(t, i), expected);
    };
}
// Expected values are in milliseconds, counted from 1 January 1960 for dates and datetimes and
// from midnight for times.
Check isDateKind(int32_t type, int64_t expected) {
    return [=](SFSym_h t, int32_t i) {
        int64_t ms = 0;
        const char *zone = nullptr;
        EXPECT_EQ(sfSymGetType(t, i), type);
        // Each kind has its own getter; a type that is neither date nor time is read as a
        // datetime. The zone is fetched because the getter returns it, but it is not compared.
        int32_t rc = type == SF_TYPE_DATE   ? sfSymGetDate(t, i, &ms, &zone)
                     : type == SF_TYPE_TIME ? sfSymGetTime(t, i, &ms, &zone)
                                            : sfSymGetDatetime(t, i, &ms, &zone);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ms, expected);
    };
}
Check isMissing() {
    return [](SFSym_h t, int32_t i) { EXPECT_TRUE(sfSymIsMissing(t, i)); };
}
Check isBigIntArray(std::vector<int64_t> expected) {
    return [=](SFSym_h t, int32_t i) {
        int64_t *v = nullptr;
        int32_t n = -1;
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_BIGINT_ARRAY);
        ASSERT_EQ(sfSymGetBigIntArray(t, i, &v, &n), 0);
        // Must be fatal: the loop below indexes both the returned array and the expected one by n.
        // The initial -1 matches no vector size.
        ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
        for (int32_t k = 0; k < n; ++k) EXPECT_EQ(v[k], expected[k]) << k;
    };
}
Check isDoubleArray(std::vector<double> expected) {  // NaN: missing
    return [=](SFSym_h t, int32_t i) {
        double *v = nullptr;
        int32_t n = -1;
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_DOUBLE_ARRAY);
        ASSERT_EQ(sfSymGetDoubleArray(t, i, &v, &n), 0);
        ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
        for (int32_t k = 0; k < n; ++k) {
            // NaN compares unequal to itself, so a missing element needs its own test instead of
            // EXPECT_EQ.
            if (std::isnan(expected[k]))
                EXPECT_TRUE(std::isnan(v[k])) << k;
            else
                EXPECT_EQ(v[k], expected[k]) << k;
        }
    };
}
Check isBoolArray(std::vector<unsigned char> expected) {
    return [=](SFSym_h t, int32_t i) {
        unsigned char *v = nullptr;
        int32_t n = -1;
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_BOOL_ARRAY);
        ASSERT_EQ(sfSymGetBoolArray(t, i, &v, &n), 0);
        ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
        for (int32_t k = 0; k < n; ++k) EXPECT_EQ(v[k], expected[k]) << k;
    };
}
// Keeps the pointers, not the text, so the expected strings must outlive the check. The callers
// pass literals.
Check isStringArray(std::vector<const char *> expected) {  // nullptr: missing
    return [=](SFSym_h t, int32_t i) {
        char **v = nullptr;
        int32_t n = -1;
        EXPECT_EQ(sfSymGetType(t, i), SF_TYPE_STRING_ARRAY);
        ASSERT_EQ(sfSymGetStringArray(t, i, &v, &n), 0);
        ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
        for (int32_t k = 0; k < n; ++k) {
            // EXPECT_STREQ compares contents, and the null element is checked apart so that the
            // row states plainly that missing is a null pointer and not an empty string.
            if (!expected[k])
                EXPECT_EQ(v[k], nullptr) << k;
            else
                EXPECT_STREQ(v[k], expected[k]) << k;
        }
    };
}
// As isDateKind, but for arrays: the type chooses the getter, and missing elements are expected as
// SF_MISSING_DT among the milliseconds.
Check isDateArray(int32_t type, std::vector<int64_t> expected) {
    return [=](SFSym_h t, int32_t i) {
        int64_t *v = nullptr;
        const char **zones = nullptr;
        int32_t n = -1;
        EXPECT_EQ(sfSymGetType(t, i), type);
        int32_t rc = type == SF_TYPE_DATE_ARRAY   ? sfSymGetDateArray(t, i, &v, &zones, &n)
                     : type == SF_TYPE_TIME_ARRAY ? sfSymGetTimeArray(t, i, &v, &zones, &n)
                                                  : sfSymGetDatetimeArray(t, i, &v, &zones, &n);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
        for (int32_t k = 0; k < n; ++k) EXPECT_EQ(v[k], expected[k]) << k;
    };
}

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr int64_t kDay = 86400000;
const double kNaN = std::nan("");

// ---- inputs --------------------------------------------------------------------

std::vector<InputCase> inputCases(const char *text, const char *pyText) {
    // Static because the setters run after this function has returned, and captureless lambdas can
    // name them directly.
    static int64_t bigs[] = {1, SF_MISSING_BIGINT, -3};
    static double doubles[] = {0.5, kNaN};
    // Here 255 is the missing value and arrives as None, while 7 shows that another nonzero byte
    // counts as True.
    static unsigned char bools[] = {1, 255, 0, 7};
    // 1960 is a leap year, so 365 days after 1 January is 31 December 1960 and not New Year's Day
    // 1961.
    static int64_t dates[] = {0, SF_MISSING_DT, 365 * kDay};
    // 3723004 ms is 3600000 + 120000 + 3000 + 4, that is 01:02:03.004, or 4000 in Python's
    // microseconds.
    static int64_t times[] = {3723004, SF_MISSING_DT};
    // Half a second before the epoch. It must borrow from the day and give 23:59:59.5 on 31
    // December 1959, not a negative time.
    static int64_t stamps[] = {-500, SF_MISSING_DT};
    static const char *zones[] = {"UTC", "UTC", "UTC"};
    // The setters capture this string by value, so they do not depend on how long the caller's
    // text lives.
    std::string textCopy = text;
    return {
        {"bool", [](SFSym_h t, int32_t i) { sfSymSetBool(t, i, 1); }, "v is True"},
        {"bool false", [](SFSym_h t, int32_t i) { sfSymSetBool(t, i, 0); }, "v is False"},
        {"bigint", [](SFSym_h t, int32_t i) { sfSymSetBigInt(t, i, 1LL << 40); },
         "v == 2**40 and not isinstance(v, bool)"},
        {"int widened", [](SFSym_h t, int32_t i) { sfSymSetInt(t, i, -7); }, "v == -7"},
        {"double", [](SFSym_h t, int32_t i) { sfSymSetDouble(t, i, 2.5); }, "isinstance(v, float) and v == 2.5"},
        {"string", [textCopy](SFSym_h t, int32_t i) { sfSymSetString(t, i, textCopy.c_str()); }, pyText},
        {"empty string", [](SFSym_h t, int32_t i) { sfSymSetString(t, i, ""); }, "v == u''"},
        {"date", [](SFSym_h t, int32_t i) { sfSymSetDate(t, i, 0, "UTC"); },
         "type(v) is datetime.date and v == datetime.date(1960, 1, 1)"},
        {"date before 1960", [](SFSym_h t, int32_t i) { sfSymSetDate(t, i, -kDay, "UTC"); },
         "v == datetime.date(1959, 12, 31)"},
        {"time", [](SFSym_h t, int32_t i) { sfSymSetTime(t, i, 3723004, "UTC"); },
         "type(v) is datetime.time and v == datetime.time(1, 2, 3, 4000)"},
        {"datetime", [](SFSym_h t, int32_t i) { sfSymSetDatetime(t, i, -500, "UTC"); },
         "type(v) is datetime.datetime and v == datetime.datetime(1959, 12, 31, 23, 59, 59, 500000)"},
        {"datetime 2000", [](SFSym_h t, int32_t i) { sfSymSetDatetime(t, i, 1262304000000LL + 45296789, "UTC"); },
         "v == datetime.datetime(2000, 1, 1, 12, 34, 56, 789000)"},
        {"bigint array", [](SFSym_h t, int32_t i) { sfSymSetBigIntArray(t, i, bigs, 3); }, "v == [1, None, -3]"},
        {"double array", [](SFSym_h t, int32_t i) { sfSymSetDoubleArray(t, i, doubles, 2); }, "v == [0.5, None]"},
        {"bool array", [](SFSym_h t, int32_t i) { sfSymSetBoolArray(t, i, bools, 4); },
         "v == [True, None, False, True]"},
        {"string array",
         [textCopy](SFSym_h t, int32_t i) {
             // The setter takes an array of plain char pointers, hence the casts. The null in the
             // middle must arrive as None without ending the array early.
             char *items[] = {const_cast<char *>(textCopy.c_str()), nullptr, const_cast<char *>("b")};
             sfSymSetStringArray(t, i, items, 3);
         },
         "len(v) == 3 and v[1] is None and v[2] == u'b'"},
        {"date array", [](SFSym_h t, int32_t i) { sfSymSetDateArray(t, i, dates, zones, 3); },
         "v == [datetime.date(1960, 1, 1), None, datetime.date(1960, 12, 31)]"},
        {"time array", [](SFSym_h t, int32_t i) { sfSymSetTimeArray(t, i, times, zones, 2); },
         "v == [datetime.time(1, 2, 3, 4000), None]"},
        {"datetime array", [](SFSym_h t, int32_t i) { sfSymSetDatetimeArray(t, i, stamps, zones, 2); },
         "v == [datetime.datetime(1959, 12, 31, 23, 59, 59, 500000), None]"},
        {"empty array", [](SFSym_h t, int32_t i) { sfSymSetBigIntArray(t, i, bigs, 0); }, "v == []"},
        {"not set", nullptr, "v is None"},
        {"set missing", [](SFSym_h t, int32_t i) { sfSymSetBigInt(t, i, SF_MISSING_BIGINT); }, "v is None"},
        {"double missing", [](SFSym_h t, int32_t i) { sfSymSetDouble(t, i, std::nan("")); }, "v is None"},
        {"bool missing", [](SFSym_h t, int32_t i) { sfSymSetBool(t, i, SF_MISSING_BOOL); }, "v is None"},
        {"missing array", [](SFSym_h t, int32_t i) { sfSymSetBigIntArray(t, i, bigs, -1); }, "v is None"},
    };
}

// The same text is spelled twice: as UTF-8 bytes for the slot, two for U+00E9 and three for
// U+20AC, and as Python escapes for the comparison. The doubled backslashes leave the escapes for
// Python to read.
TEST_F(PyExecUtf8, EveryInputKind) { checkInputs(inputCases("h\xc3\xa9llo \xe2\x82\xac", "v == u'h\\xe9llo \\u20ac'")); }

TEST_F(PyExecLatin1, EveryInputKindThroughTheSessionEncoding) {
    // The engine this deliverable loaded converts session text whether the
    // service picked it first or fell back to it.
    EXPECT_NE(svc->engine()->toUTF8Transcoder, nullptr);
    // In Latin-1 each of the two accented letters is a single byte, and neither byte would be
    // valid UTF-8 here, so the row passes only if the text is converted from the session encoding.
    checkInputs(inputCases("h\xe9llo \xfc", "v == u'h\\xe9llo \\xfc'"));
}

TEST_F(PyExecLatin1, StringsComeBackInTheSessionEncoding) {
    Table t(svc->gcb(), module, 0, "shout");
    ASSERT_NE(t.get(), nullptr);
    ASSERT_EQ(sfSymSetString(t, 0, "h\xe9llo"), 0);
    ASSERT_EQ(svc->execute(t), 0u);
    // Upper-casing turns E9 into C9 only if Python received a real character and not a raw byte,
    // so this covers both directions of the conversion.
    EXPECT_EQ(str(t, 1), "H\xc9LLO");
    checkOutputs({
        {"[u'\\xe9', None]", 0, isStringArray({"\xe9", nullptr})},
        // Not representable in Latin-1: the value is refused, not mangled.
        {"u'\\u20ac'", SF_E_EXEC_EXCEPTION, nullptr},
    });
}

TEST_F(PyExecUtf8, InputsThatCannotBeConverted) {
    struct Case {
        const char *what;
        Setter set;
        const char *logged;
    };
    // The numbers are chosen to fall just outside what Python or the calendar accepts: 90000000 ms
    // is 25 hours, and 140000 days before 1960 is about 383 years, which lands in the 1570s.
    const Case cases[] = {
        {"time past a day", [](SFSym_h t, int32_t i) { sfSymSetTime(t, i, 90000000, "UTC"); },
         "Unable to create Python time: v with value hour=25 minute=0 second=0  millisecond=0"},
        {"bytes that are not UTF-8", [](SFSym_h t, int32_t i) { sfSymSetString(t, i, "bad \xff bytes"); },
         "UnicodeDecodeError"},
        {"raw pointer", [](SFSym_h t, int32_t i) { sfSymSetRawPointer(t, i, &t); },
         "Unsupported input argument type: 10 for variable v"},
        // Before the kernel's calendar the date has no parts to give.
        {"date before 1582", [](SFSym_h t, int32_t i) { sfSymSetDate(t, i, -140000 * kDay, "UTC"); },
         "Unable to create Python date: v with value year=0 month=0 day=0"},
        {"datetime array before 1582",
         [](SFSym_h t, int32_t i) {
             // The first element is valid, so the message has to name index 1, counted from zero.
             static int64_t v[] = {0, -140000 * kDay};
             static const char *zones[] = {"UTC", "UTC"};
             sfSymSetDatetimeArray(t, i, v, zones, 2);
         },
         "Unable to create Python datetime for array v at index 1 with value year=0 month=0 day=0 hour=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t(svc->gcb(), module, 0, "check");
        ASSERT_NE(t.get(), nullptr);
        c.set(t, 0);
        // The predicate would succeed, so the failure can only come from converting v.
        sfSymSetString(t, 1, "True");
        LogCapture log;
        EXPECT_EQ(svc->execute(t), SF_E_EXEC_EXCEPTION);
        EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
        // Outputs of a call that failed before Python ran are null.
        EXPECT_TRUE(sfSymIsMissing(t, 2));
        EXPECT_TRUE(sfSymIsMissing(t, 3));
    }
}

// ---- outputs -------------------------------------------------------------------

TEST_F(PyExecUtf8, EveryOutputKindIntoAnUntypedSlot) {
    // With an untyped slot the Python value decides the type. Leading None items do not settle a
    // list's type, so [None, 2.5, None] is a double array, and a list with nothing but None is
    // missing. Microseconds below a millisecond are dropped: 4999 becomes 4 ms, giving 3723004.
    std::vector<OutputCase> cases = {
        {"True", 0, isBool(1)},
        {"2**40", 0, isBigInt(1LL << 40)},
        {"-2**63", 0, isBigInt(INT64_MIN)},
        {"2.5", 0, isDouble(2.5)},
        {"u'h\\xe9llo'", 0, isString("h\xc3\xa9llo")},
        {"datetime.date(1960, 1, 2)", 0, isDateKind(SF_TYPE_DATE, kDay)},
        {"datetime.time(1, 2, 3, 4999)", 0, isDateKind(SF_TYPE_TIME, 3723004)},
        {"datetime.datetime(1960, 1, 1)", 0, isDateKind(SF_TYPE_DATETIME, 0)},
        {"datetime.datetime(1959, 12, 31, 23, 59, 59, 999000)", 0, isDateKind(SF_TYPE_DATETIME, -1)},
        {"[5, 6]", 0, isBigIntArray({5, 6})},
        {"(5, 6)", 0, isBigInt(5)},  // a tuple result is the list of outputs
        {"[1, None, 3]", 0, isBigIntArray({1, SF_MISSING_BIGINT, 3})},
        {"[None, 2.5, None]", 0, isDoubleArray({kNaN, 2.5, kNaN})},
        {"[True, None, False]", 0, isBoolArray({1, 255, 0})},
        {"[u'a', None, u'\\xe9']", 0, isStringArray({"a", nullptr, "\xc3\xa9"})},
        {"[datetime.date(1960, 1, 2), None]", 0, isDateArray(SF_TYPE_DATE_ARRAY, {kDay, SF_MISSING_DT})},
        {"[None, datetime.time(0, 0, 1)]", 0, isDateArray(SF_TYPE_TIME_ARRAY, {SF_MISSING_DT, 1000})},
        {"[datetime.datetime(1960, 1, 1, 0, 0, 1)]", 0, isDateArray(SF_TYPE_DATETIME_ARRAY, {1000})},
        {"None", 0, isMissing()},
        {"[None, None]", 0, isMissing()},
        {"[]", 0, isMissing()},
        // A list's length is what it holds, whatever its own __len__ says.
        {"type('L', (list,), {'__len__': lambda self: 100000})([None, None])", 0, isMissing()},
        {"type('L', (list,), {'__len__': lambda self: 100000})([1, 2])", 0, isBigIntArray({1, 2})},
        {"2**63", SF_E_EXEC_EXCEPTION, nullptr},
        {"[1, u'x']", SF_E_EXEC_EXCEPTION, nullptr},
        {"object()", SF_E_EXEC_EXCEPTION, nullptr},
        {"{1: 2}", SF_E_EXEC_EXCEPTION, nullptr},
        // Before the kernel's calendar (1582): refused, not stored as missing.
        {"datetime.date(1500, 6, 1)", SF_E_EXEC_EXCEPTION, nullptr},
        {"datetime.datetime(1581, 12, 31, 23, 59, 59)", SF_E_EXEC_EXCEPTION, nullptr},
        {"[datetime.date(1960, 1, 2), datetime.date(1500, 1, 1)]", SF_E_EXEC_EXCEPTION, nullptr},
        // Nor moved into another century as a two-digit year.
        {"datetime.date(1, 1, 1)", SF_E_EXEC_EXCEPTION, nullptr},
        {"datetime.datetime(99, 12, 31)", SF_E_EXEC_EXCEPTION, nullptr},
    };
    // An unprefixed literal is text in Python 3 but bytes in Python 2, where it is refused as an
    // output.
    if (kPy == 3)
        cases.push_back({"'text'", 0, isString("text")});
    else
        cases.push_back({"'bytes are not text'", SF_E_EXEC_EXCEPTION, nullptr});
    checkOutputs(cases);
}

TEST_F(PyExecUtf8, OutputIntoATypedSlotIsConvertedToItsType) {
    // A slot type together with the results to try against it.
    struct Typed {
        const char *what;
        Setter type;
        std::vector<OutputCase> cases;
    };
    // A boolean slot takes text and numbers: u'False' is false although a non-empty string is true
    // in Python, and 2**70 is true although it exceeds 64 bits. None, which an untyped slot stores
    // as missing, is refused by boolean and double slots. A datetime fits a date slot by losing
    // its time of day, but a date does not fit a datetime slot.
    const std::vector<Typed> typed = {
        {"boolean",
         [](SFSym_h t, int32_t i) { sfSymSetBool(t, i, 0); },
         {{"u'False'", 0, isBool(0)},
          {"u'True'", 0, isBool(1)},
          {"u'anything'", 0, isBool(1)},
          {"0.0", 0, isBool(0)},
          {"2**70", 0, isBool(1)},
          {"1", kPy == 3 ? 0u : SF_E_EXEC_EXCEPTION, kPy == 3 ? isBool(1) : nullptr},
          {"None", SF_E_EXEC_EXCEPTION, nullptr}}},
        {"double",
         [](SFSym_h t, int32_t i) { sfSymSetDouble(t, i, 0); },
         {{"3", 0, isDouble(3.0)}, {"None", SF_E_EXEC_EXCEPTION, nullptr}, {"u'x'", SF_E_EXEC_EXCEPTION, nullptr}}},
        {"date",
         [](SFSym_h t, int32_t i) { sfSymSetDate(t, i, 0, "UTC"); },
         {{"datetime.datetime(1960, 1, 2, 13, 14)", 0, isDateKind(SF_TYPE_DATE, kDay)},
          {"datetime.time(1, 2)", SF_E_EXEC_EXCEPTION, nullptr}}},
        {"datetime",
         [](SFSym_h t, int32_t i) { sfSymSetDatetime(t, i, 0, "UTC"); },
         {{"datetime.date(1960, 1, 2)", SF_E_EXEC_EXCEPTION, nullptr}}},
        {"string",
         [](SFSym_h t, int32_t i) { sfSymSetString(t, i, "x"); },
         {{"5", SF_E_EXEC_EXCEPTION, nullptr}}},
    };
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.what);
        checkOutputs(t.cases, t.type);
    }
}

TEST_F(PyExecUtf8, ValuesThatDoNotFitAreReported) {
    // All the listed texts must appear in the log of the one failed call.
    struct Case {
        const char *code;
        std::vector<const char *> logged;
    };
    // 2**63 is one more than the largest signed 64-bit value. In the list, the leading 1 has
    // already fixed the element type as long when the text at index 1 is reached.
    const Case cases[] = {
        {"2**63", {"Argument type mismatch for variable: r with value \"9223372036854775808\". Cannot convert to type "
                   "long.",
                   "OverflowError"}},
        {"[1, u'x']", {"Item at index 1 cannot be converted to type long."}},
        {"object()", {"Unsupported Python Object type received: <object object at",
                      "Unsupported output argument type: 1 for variable r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Table t(svc->gcb(), module, 0, "give");
        ASSERT_NE(t.get(), nullptr);
        sfSymSetString(t, 0, c.code);
        LogCapture log;
        EXPECT_EQ(svc->execute(t), SF_E_EXEC_EXCEPTION);
        for (const char *l : c.logged) EXPECT_TRUE(contains(log.text(), l)) << l << "\n" << log.text();
    }
}

TEST_F(PyExecUtf8, TextResultIsCopiedOnlyIntoItsSlot) {
    // Pool allocations of a call that returns text, less those of one that
    // returns an integer: the slot's own copy and nothing else. The least of
    // a few rounds, as the service's other threads may allocate meanwhile.
    auto allocs = [&](const char *code) {
        // One table serves all the rounds, so a cost paid only on the first call drops out of the
        // minimum.
        Table t(svc->gcb(), module, 0, "give");
        sfSymSetString(t, 0, code);
        uint64_t least = UINT64_MAX;
        for (int i = 0; i < 5; ++i) {
            QZKernelStats a{}, b{};
            EXPECT_EQ(kernel()->qzServiceRequest(kernel(), QZ_REQ_STATS, &a, QZ_REQ_FLAG), QZ_OK);
            EXPECT_EQ(svc->execute(t), 0u);
            EXPECT_EQ(kernel()->qzServiceRequest(kernel(), QZ_REQ_STATS, &b, QZ_REQ_FLAG), QZ_OK);
            // The counter is read on both sides of the call, and outside allocations can only
            // raise the difference, so the smallest one is closest to the call's own cost.
            least = std::min(least, b.allocs - a.allocs);
        }
        return least;
    };
    // The integer result gives the fixed cost of a call, which makes the test independent of how
    // many allocations that is.
    uint64_t number = allocs("5");
    EXPECT_EQ(allocs("u'text'"), number + 1);
    // Non-ASCII text must cost no more than ASCII: a temporary encoded copy taken from the pool
    // would show up as a second extra allocation.
    EXPECT_EQ(allocs("u'h\\xe9llo'"), number + 1);
}

TEST_F(PyExecUtf8, ListEmptiedWhileItsItemsAreConvertedIsRefused) {
    // Converting an item runs its own Python code, which here empties the
    // list being read: the rest is not read from freed storage, and no
    // kernel exception was needed to end the call.
    for (const char *how : {"return", "raise"}) {
        SCOPED_TRACE(how);
        Table t(svc->gcb(), module, 0, "shrinking");
        ASSERT_NE(t.get(), nullptr);
        sfSymSetString(t, 0, how);
        QZKernelStats before{}, after{};
        ASSERT_EQ(kernel()->qzServiceRequest(kernel(), QZ_REQ_STATS, &before, QZ_REQ_FLAG), QZ_OK);
        EXPECT_EQ(svc->execute(t), SF_E_EXEC_EXCEPTION);
        ASSERT_EQ(kernel()->qzServiceRequest(kernel(), QZ_REQ_STATS, &after, QZ_REQ_FLAG), QZ_OK);
        // The status alone could also come from a caught kernel exception, so the count must not
        // have moved.
        EXPECT_EQ(after.exceptions, before.exceptions);
    }
}

TEST_F(PyExecUtf8, SeveralOutputsTakeATuple) {
    struct Case {
        const char *code;
        QZStatus status;
        // Checks for slots 1 and 2, the outputs a and b. They run for failed calls too.
        Check first, second;
        const char *logged;
    };
    // A list is refused even when its length fits, and then neither slot is set. Outputs are
    // stored in order, so (1,) leaves 1 in a before b fails; the 2 in that message is b's slot,
    // not its place in the tuple. Surplus items, as in (1, 2, 3), are ignored.
    const Case cases[] = {
        {"(1, u'x')", 0, isBigInt(1), isString("x"), nullptr},
        {"[1, 2]", SF_E_EXEC_EXCEPTION, isMissing(), isMissing(),
         "kivpythonHandleOutput: multiple output args requires a tuple."},
        {"(1,)", SF_E_EXEC_EXCEPTION, isBigInt(1), isMissing(), "Unable to get argument b at index 2"},
        {"(1, 2, 3)", 0, isBigInt(1), isBigInt(2), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        Table t(svc->gcb(), module, 0, "two");
        ASSERT_NE(t.get(), nullptr);
        sfSymSetString(t, 0, c.code);
        LogCapture log;
        EXPECT_EQ(svc->execute(t), c.status);
        c.first(t, 1);
        c.second(t, 2);
        if (c.logged) {
            EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
        }
    }
}

// ---- failures ---------------------------------------------------------------------

TEST_F(PyExecUtf8, RaisedExceptionAnswersAStatusAndLogsItsTraceback) {
    Table t(svc->gcb(), module, 0, "boom");
    ASSERT_NE(t.get(), nullptr);
    sfSymSetBigInt(t, 0, 42);
    // Capturing starts after the table is filled, so the text examined belongs to the call.
    LogCapture log;
    EXPECT_EQ(svc->execute(t), SF_E_EXEC_EXCEPTION);
    std::string text = log.text();
    EXPECT_TRUE(contains(text, "Python Error Message: Traceback (most recent call last):")) << text;
    EXPECT_TRUE(contains(text, "in boom")) << text;
    EXPECT_TRUE(contains(text, "ValueError: bad thing 42")) << text;
    EXPECT_TRUE(sfSymIsMissing(t, 1));
    // The worker goes on serving.
    Table next(svc->gcb(), module, 0, "add");
    sfSymSetBigInt(next, 0, 2);
    sfSymSetBigInt(next, 1, 3);
    ASSERT_EQ(svc->execute(next), 0u);
    // The factory builds the check and the second pair of parentheses runs it at once on the sum
    // slot.
    isBigInt(5)(next, 2);
}

TEST_F(PyExecUtf8, DebugTraceShowsTheCallWhenEnabled) {
    QZLogger *logger = svc->engine()->logger;
    // The level belongs to the engine's logger, which later tests in the suite share, so it is put
    // back at the end.
    uint32_t saved = logger->ownLevel;
    struct Case {
        uint32_t level;
        bool traced;
    };
    // The same call is made at both levels; comparing contains() with traced demands the line at
    // debug level and its absence at info level.
    for (const Case &c : {Case{QZ_LOG_DEBUG, true}, Case{QZ_LOG_INFO, false}}) {
        SCOPED_TRACE(c.level);
        logger->ops->setLevel(logger, c.level);
        Table t(svc->gcb(), module, 0, "check");
        ASSERT_NE(t.get(), nullptr);
        sfSymSetDouble(t, 0, 2.5);
        sfSymSetString(t, 1, "True");
        LogCapture log;
        EXPECT_EQ(svc->execute(t), 0u);
        // Strings appear as their text, other objects as their repr.
        EXPECT_EQ(contains(log.text(), "kivpythonLogFunction: Starting python execution of conv.check(v=2.5, code=True)"),
                  c.traced)
            << log.text();
    }
    logger->ops->setLevel(logger, saved);
}

TEST_F(PyExecUtf8, LookupFailuresNullTheOutputs) {
    struct Case {
        const char *entry;
        const char *logged;
    };
    // The table is built for add, with two inputs and one output, but run under another name.
    // Function names are case-sensitive, so Add is not found. two also has three slots in total,
    // one input and two outputs, so only the separate count of inputs catches it. check needs 2 +
    // 2 slots and shout 1 + 1, which already differ from 3.
    const Case cases[] = {
        {"Add", "kivpythonExecPython: Unable to find function conv.Add"},
        {"two", "kivpythonExecPython: Number of input arguments does not match. Expected 1. Actual 2 "},
        {"check", "kivpythonExecPython: Number of arguments does not match. Expected 4. Actual 3 "},
        {"shout", "kivpythonExecPython: Number of arguments does not match. Expected 2. Actual 3 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        Table t(svc->gcb(), module, 0, "add");
        ASSERT_NE(t.get(), nullptr);
        sfSymSetBigInt(t, 0, 1);
        sfSymSetBigInt(t, 1, 2);
        // Puts a value in the output slot beforehand, so that finding it missing afterwards proves
        // the failed call cleared it.
        sfSymSetBigInt(t, 2, 99);
        LogCapture log;
        EXPECT_EQ(svc->executeAs(t, c.entry), SF_E_EXEC_EXCEPTION);
        EXPECT_TRUE(contains(log.text(), c.logged)) << log.text();
        EXPECT_TRUE(sfSymIsMissing(t, 2));
    }
}

}  // namespace
