// kivrun's values: parsing NAME=VALUE text (scalars, [a,b] arrays, ISO dates
// and times) into argument-table inputs, and showing outputs as text or JSON.
#include "values.h"

#include <qzks_dates.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kivrun {

namespace {

// Turns text into typed table slots and slots back into text. On the way in, setInput cuts the
// text into items, settles one element type and hands both to setTyped, which parses every item
// before it touches the table. On the way out, showOutput asks the table for the slot's type and
// formats what the matching getter gives. Errors travel as text, an empty string meaning success.
// Dates and date-times are milliseconds counted from 1960-01-01, times of day from midnight, so a
// fixed day length serves both directions.
constexpr int64_t kMsPerDay = 86400000;

struct Item {
    std::string text;
    bool quoted;  // written in double quotes: always a string
};

// Strips spaces and tabs only; a line end stays part of the text. Blank text gives npos for both
// ends, hence the separate answer.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Items of "a, b, c"; an item in double quotes may hold commas, brackets and
// \" or \\. Answers false on an unclosed quote or text after a closing one.
bool splitItems(const std::string &text, std::vector<Item> *items) {
    // Each turn reads one item and stops on a comma or at the end. A comma promises another item,
    // so "1," gives "1" and an empty item, and empty text gives one empty item; callers that want
    // none must not call this.
    size_t i = 0, n = text.size();
    for (;;) {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        Item item{std::string(), false};
        if (i < n && text[i] == '"') {
            item.quoted = true;
            for (++i; i < n && text[i] != '"'; ++i) {
                // A backslash makes the next character literal whatever it is, so \n yields the
                // letter n. As the last character it has nothing to escape, and the quote then
                // counts as unclosed.
                if (text[i] == '\\' && i + 1 < n) ++i;
                item.text += text[i];
            }
            if (i >= n) return false;
            ++i;
            while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
            if (i < n && text[i] != ',') return false;
        } else {
            size_t comma = text.find(',', i);
            item.text = trim(text.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
            i = comma == std::string::npos ? n : comma;
        }
        items->push_back(item);
        if (i >= n) return true;
        ++i;  // the comma
    }
}

// Empty text needs its own test: strtoll would convert nothing, leave end on the terminating zero
// and look successful. Overflow shows in errno alone, which is why it is cleared first.
bool parseInt64(const std::string &v, int64_t *out) {
    if (v.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long x = std::strtoll(v.c_str(), &end, 10);
    if (errno || *end) return false;
    *out = x;
    return true;
}

// Takes whatever strtod takes in full, which includes inf, nan and exponents. An overflow such as
// 1e400 is refused through ERANGE. *out is written even when the answer is false.
bool parseDouble(const std::string &v, double *out) {
    if (v.empty()) return false;
    char *end = nullptr;
    errno = 0;
    *out = std::strtod(v.c_str(), &end);
    return *end == 0 && errno != ERANGE;
}

bool parseBool(const std::string &v, unsigned char *out) {
    if (v == "true" || v == "TRUE" || v == "yes" || v == "1") return *out = 1, true;
    if (v == "false" || v == "FALSE" || v == "no" || v == "0") return *out = 0, true;
    return false;
}

// Exactly `count` decimal digits at p as a number.
bool digits(const char *p, int count, int *out) {
    // Stops at the first character that is no digit, the terminating zero included, so short text
    // is never read past its end. Callers rely on this: after a success, the character following
    // the digits may be read.
    int v = 0;
    for (int k = 0; k < count; ++k) {
        if (p[k] < '0' || p[k] > '9') return false;
        v = v * 10 + (p[k] - '0');
    }
    *out = v;
    return true;
}

// YYYY-MM-DD: days since 1960-01-01 from the library's calendar.
bool parseIsoDate(const char *s, double *days) {
    int y, m, d;
    // The && and || order keeps each index within the text, since a position is read only after
    // all before it matched. This checks the shape alone; the calendar call below decides whether
    // the day exists. What follows the tenth character is left to the caller.
    if (!digits(s, 4, &y) || s[4] != '-' || !digits(s + 5, 2, &m) || s[7] != '-' || !digits(s + 8, 2, &d))
        return false;
    *days = qzzmdy(m, d, y);
    return !std::isnan(*days);
}

// HH:MM, HH:MM:SS or HH:MM:SS.fff (one to three decimals), then the end of
// the text or a 'Z': hour, minute, whole seconds and milliseconds.
bool parseIsoTime(const char *s, int *h, int *mi, int *sec, int *ms) {
    *sec = 0;
    *ms = 0;
    if (!digits(s, 2, h) || s[2] != ':' || !digits(s + 3, 2, mi) || *h > 23 || *mi > 59) return false;
    s += 5;
    if (*s == ':') {
        if (!digits(s + 1, 2, sec) || *sec > 59) return false;
        s += 3;
        if (*s == '.') {
            int n = 0;
            // The fraction is scaled to milliseconds: ".5" reads 5 with n = 1, and the loop below
            // multiplies twice to 500. A fourth decimal is not consumed, so the final end-of-text
            // test refuses it.
            for (++s; *s >= '0' && *s <= '9' && n < 3; ++s, ++n) *ms = *ms * 10 + (*s - '0');
            if (n == 0) return false;
            for (; n < 3; ++n) *ms *= 10;
        }
    }
    if (*s == 'Z') ++s;
    return *s == 0;
}

// Milliseconds of a date, a date-time or a time of day (all UTC).
bool parseTemporal(int type, const std::string &text, int64_t *out) {
    const char *s = text.c_str();
    int h = 0, mi = 0, sec = 0, ms = 0;
    if (type == SF_TYPE_TIME) {
        if (!parseIsoTime(s, &h, &mi, &sec, &ms)) return false;
        *out = std::llround(qzzhms(h, mi, sec) * 1000) + ms;
        return true;
    }
    double days;
    if (!parseIsoDate(s, &days)) return false;
    if (type == SF_TYPE_DATE) {
        // Ten characters matched, so s[10] exists and is at worst the terminating zero. A plain
        // date allows nothing after it.
        if (s[10] != 0) return false;
        *out = std::llround(days) * kMsPerDay;
        return true;
    }
    // A date alone is accepted as a date-time and means midnight, as the time fields keep their
    // zeros. Otherwise a T or one space must lead into a complete time.
    if (s[10] != 0 && ((s[10] != 'T' && s[10] != ' ') || !parseIsoTime(s + 11, &h, &mi, &sec, &ms))) return false;
    double seconds = qzzudhms(days, h, mi, sec);
    if (std::isnan(seconds)) return false;
    *out = std::llround(seconds * 1000) + ms;
    return true;
}

// The public scalar type a text reads as (untyped inputs).
int guessScalar(const Item &item) {
    if (item.quoted) return SF_TYPE_STRING;
    int64_t i;
    double d;
    unsigned char b;
    // The order matters. Integers come before doubles because each of them would also parse as a
    // double, and before booleans so that 1 and 0 stay numbers. An integer too large for 64 bits,
    // such as 9223372036854775808, falls through to double.
    if (parseInt64(item.text, &i)) return SF_TYPE_BIGINT;
    if (parseDouble(item.text, &d)) return SF_TYPE_DOUBLE;
    if (parseBool(item.text, &b)) return SF_TYPE_BOOL;
    // Text shaped like a date or a time is one: a wrong one (2023-02-29) is
    // refused rather than passed on as text.
    const char *s = item.text.c_str();
    int n;
    // Only the shape is tested here. Anything after the tenth character makes it a date-time, so
    // "2024-02-29x" gets that type and is then refused by parseTemporal.
    if (digits(s, 4, &n) && s[4] == '-' && digits(s + 5, 2, &n) && s[7] == '-' && digits(s + 8, 2, &n))
        return s[10] == 0 ? SF_TYPE_DATE : SF_TYPE_DATETIME;
    if (digits(s, 2, &n) && s[2] == ':' && digits(s + 3, 2, &n)) return SF_TYPE_TIME;
    return SF_TYPE_STRING;
}

// One type for every element: integers widen to doubles, anything else
// mixed is text.
int guessElements(const std::vector<Item> &items) {
    int type = -1;
    for (const Item &item : items) {
        int t = guessScalar(item);
        // Example: 1, 2.5, 3 goes from integer to double and stays double, while 1, true ends as
        // text at once. A date beside a date-time is also a mix and gives text.
        if (type < 0 || type == t) {
            type = t;
        } else if ((type == SF_TYPE_BIGINT && t == SF_TYPE_DOUBLE) || (type == SF_TYPE_DOUBLE && t == SF_TYPE_BIGINT)) {
            type = SF_TYPE_DOUBLE;
        } else {
            return SF_TYPE_STRING;
        }
    }
    // An empty list has no element to judge by and counts as strings.
    return type < 0 ? SF_TYPE_STRING : type;
}

// Fills *out in item order and stops at the first item that does not parse, naming it in the
// error. An empty list succeeds with an empty vector.
template <typename T, typename Parse>
std::string parseAll(const std::vector<Item> &items, std::vector<T> *out, Parse parse, const char *what) {
    out->resize(items.size());
    for (size_t k = 0; k < items.size(); ++k)
        if (!parse(items[k].text, &(*out)[k])) return "not " + std::string(what) + ": " + items[k].text;
    return "";
}

std::string rcText(int32_t rc) { return rc == 0 ? "" : "the table refused the value (" + std::to_string(rc) + ")"; }

// With array false, items must hold at least one entry, because the scalar setters read element 0;
// setInput sees to that. The items are not const because the string setters are given pointers
// into their text, which stays alive until this returns.
std::string setTyped(SFSym_h t, int32_t ndx, int type, bool array, std::vector<Item> &items) {
    int32_t n = static_cast<int32_t>(items.size());
    std::string err;
    switch (type) {
        case SF_TYPE_STRING: {
            std::vector<char *> p;
            for (Item &item : items) p.push_back(&item.text[0]);
            return rcText(array ? sfSymSetStringArray(t, ndx, p.data(), n) : sfSymSetString(t, ndx, p[0]));
        }
        case SF_TYPE_INT:
        case SF_TYPE_BIGINT: {
            std::vector<int64_t> v;
            if (!(err = parseAll(items, &v, parseInt64, "an integer")).empty()) return err;
            if (type == SF_TYPE_BIGINT)
                return rcText(array ? sfSymSetBigIntArray(t, ndx, v.data(), n) : sfSymSetBigInt(t, ndx, v[0]));
            // The narrowed copy is made before the range test, but no setter sees it until the
            // loop has checked every original value. 3000000000 is therefore reported, not
            // wrapped.
            std::vector<int32_t> w(v.begin(), v.end());
            for (size_t k = 0; k < v.size(); ++k)
                if (v[k] < INT32_MIN || v[k] > INT32_MAX) return "out of the 32-bit range: " + items[k].text;
            return rcText(array ? sfSymSetIntArray(t, ndx, w.data(), n) : sfSymSetInt(t, ndx, w[0]));
        }
        case SF_TYPE_DOUBLE: {
            std::vector<double> v;
            if (!(err = parseAll(items, &v, parseDouble, "a number")).empty()) return err;
            return rcText(array ? sfSymSetDoubleArray(t, ndx, v.data(), n) : sfSymSetDouble(t, ndx, v[0]));
        }
        case SF_TYPE_BOOL: {
            // Bytes rather than vector<bool>, whose packed elements have no address for parseAll
            // to pass on or array for the setter to read.
            std::vector<unsigned char> v;
            if (!(err = parseAll(items, &v, parseBool, "a boolean (true or false)")).empty()) return err;
            return rcText(array ? sfSymSetBoolArray(t, ndx, v.data(), n) : sfSymSetBool(t, ndx, v[0]));
        }
        case SF_TYPE_DATETIME:
        case SF_TYPE_DATE:
        case SF_TYPE_TIME: {
            std::vector<int64_t> v;
            // Binds the type so that the parser fits the two-argument form parseAll calls.
            auto parse = [type](const std::string &s, int64_t *ms) { return parseTemporal(type, s, ms); };
            const char *what = type == SF_TYPE_DATE ? "a date (YYYY-MM-DD)"
                               : type == SF_TYPE_TIME ? "a time (HH:MM:SS.fff)"
                                                      : "a date-time (YYYY-MM-DDTHH:MM:SS.fff)";
            if (!(err = parseAll(items, &v, parse, what)).empty()) return err;
            int32_t rc = type == SF_TYPE_DATETIME ? (array ? sfSymSetDatetimeArray(t, ndx, v.data(), nullptr, n)
                                                           : sfSymSetDatetime(t, ndx, v[0], nullptr))
                         : type == SF_TYPE_DATE ? (array ? sfSymSetDateArray(t, ndx, v.data(), nullptr, n)
                                                         : sfSymSetDate(t, ndx, v[0], nullptr))
                                                : (array ? sfSymSetTimeArray(t, ndx, v.data(), nullptr, n)
                                                         : sfSymSetTime(t, ndx, v[0], nullptr));
            return rcText(rc);
        }
        default:
            return "an input of this type cannot be given on the command line";
    }
}

// ---- outputs --------------------------------------------------------------------

// A date, date-time or time of day in its ISO form; the calendar part comes
// from the library. Milliseconds are shown only when there are some.
std::string formatTemporal(int type, int64_t ms) {
    char text[64];
    // Rounds down, also before 1960, so the rest of the day is never negative. For ms = -1 this
    // gives day -1 and a rest of 86399999, shown as 1959-12-31T23:59:59.999; plain division would
    // give day 0.
    int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    int64_t rest = type == SF_TYPE_TIME ? ms : ms - days * kMsPerDay;
    std::string out;
    if (type != SF_TYPE_TIME) {
        double d = static_cast<double>(days);
        double y = qzzyear(d), m = qzzmonth(d), dd = zday(d);
        // When the library has no calendar date for the day, the raw count is shown instead, as
        // NaN must not be cast to int.
        if (std::isnan(y) || std::isnan(m) || std::isnan(dd)) return "(" + std::to_string(ms) + " ms from 1960)";
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m),
                      static_cast<int>(dd));
        out = text;
        if (type == SF_TYPE_DATE) return out;
        out += 'T';
    }
    // Hours are not reduced modulo 24: a date-time's rest is below one day anyway, and a time
    // value of 90000000 shows as 25:00:00.
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, rest / 3600000, rest / 60000 % 60,
                  rest / 1000 % 60);
    out += text;
    if (rest % 1000) {
        std::snprintf(text, sizeof text, ".%03" PRId64, rest % 1000);
        out += text;
    }
    return out;
}

std::string showDouble(double x, bool json) {
    // JSON has no notation for infinities or NaN.
    if (json && !std::isfinite(x)) return "null";
    char b[40];
    // A whole number in plain digits (100, not 1e+02), as far as a double
    // holds whole numbers in fewer than 22 digits.
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e21) {
        // The test against zero drops the sign of a negative zero, which would print as "-0".
        std::snprintf(b, sizeof b, "%.0f", x == 0 ? 0.0 : x);
        return b;
    }
    // Seventeen significant digits identify any double, so this is the fallback when no shorter
    // form works: 0.1 already returns at p = 1, while 0.1 + 0.2 needs all 17. NaN equals nothing,
    // itself included, and so always ends here.
    std::snprintf(b, sizeof b, "%.17g", x);
    // The shortest text that reads back the same.
    for (int p = 1; p < 17; ++p) {
        char s[40];
        std::snprintf(s, sizeof s, "%.*g", p, x);
        if (std::strtod(s, nullptr) == x) return s;
    }
    return b;
}

// show must return a std::string, since the separator before it is a plain character pointer. A
// count of zero gives "[]" without touching values.
template <typename T, typename F>
std::string joinValues(const T *values, int32_t count, F show) {
    std::string out = "[";
    for (int32_t k = 0; k < count; ++k) out += (k ? ", " : "") + show(values[k]);
    return out + "]";
}

}  // namespace

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    // The bytes must be unsigned: as signed chars, those of multi-byte UTF-8 characters could be
    // negative and fall into the control-character branch. They are passed through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string setInput(SFSym_h t, int32_t ndx, int type, const std::string &raw) {
    std::string text = trim(raw);
    bool untyped = type < 0 || type == SF_TYPE_UNKNOWN;
    bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    // Public types come in pairs, the array type being its scalar type with the lowest bit set.
    // This test, the mask that finds the element type below and the type - 1 in showOutput all
    // depend on it.
    bool array = bracketed || (!untyped && (type & 1));
    std::vector<Item> items;
    if (bracketed) {
        std::string inner = trim(text.substr(1, text.size() - 2));
        // "[]" leaves items empty and sets an array of no elements; splitItems would have made one
        // empty item of it.
        if (!inner.empty() && !splitItems(inner, &items)) return "a quoted item is not closed: " + raw;
    } else if (array) {
        // A bare comma list still fills an array input.
        if (!text.empty() && !splitItems(text, &items)) return "a quoted item is not closed: " + raw;
    } else {
        items.push_back(Item{raw, false});
        // Without a declared type, a comma list of numbers or booleans is an array.
        std::vector<Item> parts;
        // "1,2,3" becomes an integer array, while "Paris, 5" is mixed, hence text, and stays one
        // scalar. A failed split is no error here, since the text need not be a list.
        if (untyped && raw.find(',') != std::string::npos && splitItems(text, &parts)) {
            int g = guessElements(parts);
            if (g == SF_TYPE_BIGINT || g == SF_TYPE_DOUBLE || g == SF_TYPE_BOOL) {
                items = parts;
                array = true;
            }
        }
    }
    // This holds for declared strings too: a scalar string parameter does not take a text enclosed
    // in brackets.
    if (!untyped && !(type & 1) && bracketed) return "takes one value, not an array: " + raw;
    int element = untyped ? guessElements(items) : (type & ~1);
    if (untyped && !array && !items.empty()) {
        // A scalar text is taken as it was written unless it reads as another type.
        Item whole{text, false};
        // The guess is made on the trimmed text, so " 42 " is the integer 42, but a string goes
        // back to the raw form and " hi " keeps its spaces.
        element = guessScalar(whole);
        items[0] = element == SF_TYPE_STRING ? Item{raw, false} : whole;
    }
    return setTyped(t, ndx, element, array, items);
}

std::string showOutput(SFSym_h t, int32_t ndx, bool json) {
    // Asked before the type, so a missing value of any type looks the same. In the cases below, a
    // getter that fails breaks out to the placeholder at the end.
    if (sfSymIsMissing(t, ndx)) return json ? "null" : "(missing)";
    int type = sfSymGetType(t, ndx);
    int32_t n = 0;
    auto str = [json](const char *s) {
        if (!s) return std::string(json ? "null" : "(missing)");
        return json ? jsonString(s) : "\"" + std::string(s) + "\"";
    };
    // Dates and times are quoted in JSON only, where bare ones would be invalid; the str helper
    // above quotes strings in both forms but escapes them only for JSON.
    auto quoted = [json](const std::string &s) { return json ? jsonString(s) : s; };
    switch (type) {
        case SF_TYPE_STRING: {
            char *s = nullptr;
            if (sfSymGetString(t, ndx, &s) == 0) return str(s);
            break;
        }
        case SF_TYPE_STRING_ARRAY: {
            char **v = nullptr;
            if (sfSymGetStringArray(t, ndx, &v, &n) == 0) return joinValues(v, n, str);
            break;
        }
        case SF_TYPE_INT: {
            int32_t v = 0;
            if (sfSymGetInt(t, ndx, &v) == 0) return std::to_string(v);
            break;
        }
        case SF_TYPE_INT_ARRAY: {
            int32_t *v = nullptr;
            if (sfSymGetIntArray(t, ndx, &v, &n) == 0)
                return joinValues(v, n, [](int32_t x) { return std::to_string(x); });
            break;
        }
        case SF_TYPE_BIGINT: {
            int64_t v = 0;
            if (sfSymGetBigInt(t, ndx, &v) == 0) return std::to_string(v);
            break;
        }
        case SF_TYPE_BIGINT_ARRAY: {
            int64_t *v = nullptr;
            if (sfSymGetBigIntArray(t, ndx, &v, &n) == 0)
                return joinValues(v, n, [](int64_t x) { return std::to_string(x); });
            break;
        }
        case SF_TYPE_DOUBLE: {
            double v = 0;
            if (sfSymGetDouble(t, ndx, &v) == 0) return showDouble(v, json);
            break;
        }
        case SF_TYPE_DOUBLE_ARRAY: {
            double *v = nullptr;
            if (sfSymGetDoubleArray(t, ndx, &v, &n) == 0)
                return joinValues(v, n, [json](double x) { return showDouble(x, json); });
            break;
        }
        case SF_TYPE_BOOL: {
            unsigned char v = 0;
            if (sfSymGetBool(t, ndx, &v) == 0) return v ? "true" : "false";
            break;
        }
        case SF_TYPE_BOOL_ARRAY: {
            unsigned char *v = nullptr;
            if (sfSymGetBoolArray(t, ndx, &v, &n) == 0)
                return joinValues(v, n, [](unsigned char x) { return std::string(x ? "true" : "false"); });
            break;
        }
        case SF_TYPE_DATETIME:
        case SF_TYPE_DATE:
        case SF_TYPE_TIME: {
            int64_t ms = 0;
            const char *zone = nullptr;
            int rc = type == SF_TYPE_DATETIME ? sfSymGetDatetime(t, ndx, &ms, &zone)
                     : type == SF_TYPE_DATE   ? sfSymGetDate(t, ndx, &ms, &zone)
                                              : sfSymGetTime(t, ndx, &ms, &zone);
            if (rc == 0) return quoted(formatTemporal(type, ms));
            break;
        }
        case SF_TYPE_DATETIME_ARRAY:
        case SF_TYPE_DATE_ARRAY:
        case SF_TYPE_TIME_ARRAY: {
            int64_t *ms = nullptr;
            const char **zones = nullptr;
            int rc = type == SF_TYPE_DATETIME_ARRAY ? sfSymGetDatetimeArray(t, ndx, &ms, &zones, &n)
                     : type == SF_TYPE_DATE_ARRAY   ? sfSymGetDateArray(t, ndx, &ms, &zones, &n)
                                                    : sfSymGetTimeArray(t, ndx, &ms, &zones, &n);
            if (rc == 0)
                return joinValues(ms, n, [&](int64_t x) { return quoted(formatTemporal(type - 1, x)); });
            break;
        }
        default:
            break;
    }
    // Reached for a type without a case and after a failed getter. In JSON the note becomes a
    // string, so the surrounding object stays well formed.
    std::string what = "(a value of public type " + std::to_string(type) + ")";
    return json ? jsonString(what) : what;
}

}  // namespace kivrun
