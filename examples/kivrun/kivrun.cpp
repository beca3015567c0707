// kivrun: a small host of the service. It publishes one module file, runs one
// of its functions with name=value inputs and prints every output by name.
//
//   kivrun [-w WORKERS] MODULE_FILE FUNCTION [NAME=VALUE ...]
//
// The language follows the file's extension: .c (C), .py (Python), .vx4 (VX4).
// Array inputs are written as comma-separated values; dates as YYYY-MM-DD,
// times as HH:MM:SS, date-times as YYYY-MM-DDTHH:MM:SS (all UTC).
#include <sf_service.h>
#include <sf_sym.h>

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: kivrun [-w WORKERS] MODULE_FILE FUNCTION [NAME=VALUE ...]\n");
    return 2;
}

int languageOf(const std::string &path) {
    auto ends = [&](const char *ext) {
        size_t n = std::strlen(ext);
        return path.size() > n && path.compare(path.size() - n, n, ext) == 0;
    };
    if (ends(".c")) return SF_LANG_C;
    if (ends(".py")) return SF_LANG_PYTHON;
    if (ends(".vx4")) return SF_LANG_VX4;
    return -1;
}

// The kernel's extensions live beside the service library; a host that has
// not said where finds them in ../lib next to this program.
void defaultSearchPath(const char *argv0) {
    if (std::getenv("QZPATH")) return;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    setenv("QZPATH", (dir + "/../lib").c_str(), 0);
}

std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) parts.push_back(item);
    if (!text.empty() && text.back() == ',') parts.push_back("");
    return parts;
}

// Days from 1960-01-01 of a civil date (proleptic Gregorian).
int64_t daysFrom1960(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 3653;  // 3653 days from 1960 to 1970
}

void civilFrom1960(int64_t days, int64_t *y, unsigned *m, unsigned *d) {
    int64_t z = days - 3653 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kMsPerDay = 86400000;

bool parseTimeOfDay(const char *s, int64_t *ms) {
    unsigned h = 0, mi = 0;
    double sec = 0;
    if (std::sscanf(s, "%u:%u:%lf", &h, &mi, &sec) < 2 || h > 23 || mi > 59 || sec < 0 || sec >= 61) return false;
    *ms = (static_cast<int64_t>(h) * 3600 + mi * 60) * 1000 + static_cast<int64_t>(std::llround(sec * 1000));
    return true;
}

bool parseDate(const char *s, int64_t *ms) {
    long long y = 0;
    unsigned m = 0, d = 0;
    if (std::sscanf(s, "%lld-%u-%u", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    *ms = daysFrom1960(y, m, d) * kMsPerDay;
    return true;
}

bool parseDateTime(const char *s, int64_t *ms) {
    const char *t = std::strpbrk(s, "T ");
    int64_t day = 0, time = 0;
    if (!parseDate(s, &day)) return false;
    if (t && !parseTimeOfDay(t + 1, &time)) return false;
    *ms = day + time;
    return true;
}

std::string formatMs(int kind, int64_t ms) {  // kind: 10 date-time, 12 date, 14 time
    int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    int64_t rest = ms - days * kMsPerDay;
    char text[64];
    int64_t y;
    unsigned m, d;
    civilFrom1960(days, &y, &m, &d);
    int64_t h = rest / 3600000, mi = rest / 60000 % 60, s = rest / 1000 % 60, frac = rest % 1000;
    if (kind == 12) {
        std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02u", y, m, d);
    } else if (kind == 14) {
        std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, (ms / 3600000),
                      mi, s, frac);
    } else {
        std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02" PRId64 ":%02" PRId64 ":%02" PRId64
                      ".%03" PRId64, y, m, d, h, mi, s, frac);
    }
    return text;
}

bool parseBool(const std::string &v, unsigned char *out) {
    if (v == "1" || v == "true" || v == "TRUE" || v == "yes") return *out = 1, true;
    if (v == "0" || v == "false" || v == "FALSE" || v == "no") return *out = 0, true;
    return false;
}

bool parseInt64(const std::string &v, int64_t *out) {
    if (v.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long x = std::strtoll(v.c_str(), &end, 10);
    if (errno || *end) return false;
    *out = x;
    return true;
}

bool parseDouble(const std::string &v, double *out) {
    if (v.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(v.c_str(), &end);
    return *end == 0;
}

// Public type of an untyped (Python) input, guessed from its text.
int guessType(const std::string &v) {
    bool array = v.find(',') != std::string::npos;
    std::string first = array ? split(v).front() : v;
    int64_t i;
    double d;
    unsigned char b;
    int scalar = parseInt64(first, &i) ? 4 : parseDouble(first, &d) ? 6 : parseBool(first, &b) ? 8 : 0;
    return scalar + (array ? 1 : 0);
}

// Sets slot ndx from text; type is the slot's public type. Answers an error text or "".
std::string setInput(SFSym_h t, int32_t ndx, int type, const std::string &value) {
    bool array = type >= 0 && (type & 1);
    std::vector<std::string> items = array ? split(value) : std::vector<std::string>{value};
    int32_t n = static_cast<int32_t>(items.size());
    int32_t rc = 0;
    switch (type & ~1) {
        case 0: {
            std::vector<char *> p;
            for (std::string &s : items) p.push_back(&s[0]);
            rc = array ? sfSymSetStringArray(t, ndx, p.data(), n) : sfSymSetString(t, ndx, value.c_str());
            break;
        }
        case 2:
        case 4: {
            std::vector<int64_t> v(items.size());
            for (size_t k = 0; k < items.size(); ++k)
                if (!parseInt64(items[k], &v[k])) return "not an integer: " + items[k];
            if ((type & ~1) == 4) {
                rc = array ? sfSymSetBigIntArray(t, ndx, v.data(), n) : sfSymSetBigInt(t, ndx, v[0]);
            } else {
                std::vector<int32_t> w(v.begin(), v.end());
                for (size_t k = 0; k < v.size(); ++k)
                    if (v[k] < INT32_MIN || v[k] > INT32_MAX) return "out of the 32-bit range: " + items[k];
                rc = array ? sfSymSetIntArray(t, ndx, w.data(), n) : sfSymSetInt(t, ndx, w[0]);
            }
            break;
        }
        case 6: {
            std::vector<double> v(items.size());
            for (size_t k = 0; k < items.size(); ++k)
                if (!parseDouble(items[k], &v[k])) return "not a number: " + items[k];
            rc = array ? sfSymSetDoubleArray(t, ndx, v.data(), n) : sfSymSetDouble(t, ndx, v[0]);
            break;
        }
        case 8: {
            std::vector<unsigned char> v(items.size());
            for (size_t k = 0; k < items.size(); ++k)
                if (!parseBool(items[k], &v[k])) return "not a boolean: " + items[k];
            rc = array ? sfSymSetBoolArray(t, ndx, v.data(), n) : sfSymSetBool(t, ndx, v[0]);
            break;
        }
        case 10:
        case 12:
        case 14: {
            int kind = type & ~1;
            std::vector<int64_t> v(items.size());
            for (size_t k = 0; k < items.size(); ++k) {
                bool ok = kind == 10 ? parseDateTime(items[k].c_str(), &v[k])
                          : kind == 12 ? parseDate(items[k].c_str(), &v[k])
                                       : parseTimeOfDay(items[k].c_str(), &v[k]);
                if (!ok) return "not a date or time: " + items[k];
            }
            if (array) {
                rc = kind == 10 ? sfSymSetDatetimeArray(t, ndx, v.data(), nullptr, n)
                     : kind == 12 ? sfSymSetDateArray(t, ndx, v.data(), nullptr, n)
                                  : sfSymSetTimeArray(t, ndx, v.data(), nullptr, n);
            } else {
                rc = kind == 10 ? sfSymSetDatetime(t, ndx, v[0], nullptr)
                     : kind == 12 ? sfSymSetDate(t, ndx, v[0], nullptr)
                                  : sfSymSetTime(t, ndx, v[0], nullptr);
            }
            break;
        }
        default:
            return "an input of this type cannot be given on the command line";
    }
    if (rc != 0) return "the table refused the value (" + std::to_string(rc) + ")";
    return "";
}

template <typename T, typename F>
std::string joinValues(T *values, int32_t count, F show) {
    std::string out = "[";
    for (int32_t k = 0; k < count; ++k) out += (k ? ", " : "") + show(values[k]);
    return out + "]";
}

std::string showOutput(SFSym_h t, int32_t ndx) {
    if (sfSymIsMissing(t, ndx)) return "(missing)";
    int type = sfSymGetType(t, ndx);
    int32_t n = 0;
    switch (type) {
        case 0: {
            char *s = nullptr;
            return sfSymGetString(t, ndx, &s) == 0 && s ? "\"" + std::string(s) + "\"" : "(missing)";
        }
        case 1: {
            char **v = nullptr;
            if (sfSymGetStringArray(t, ndx, &v, &n) != 0) break;
            return joinValues(v, n, [](char *s) { return s ? "\"" + std::string(s) + "\"" : std::string("null"); });
        }
        case 2: {
            int32_t v = 0;
            if (sfSymGetInt(t, ndx, &v) == 0) return std::to_string(v);
            break;
        }
        case 3: {
            int32_t *v = nullptr;
            if (sfSymGetIntArray(t, ndx, &v, &n) == 0)
                return joinValues(v, n, [](int32_t x) { return std::to_string(x); });
            break;
        }
        case 4: {
            int64_t v = 0;
            if (sfSymGetBigInt(t, ndx, &v) == 0) return std::to_string(v);
            break;
        }
        case 5: {
            int64_t *v = nullptr;
            if (sfSymGetBigIntArray(t, ndx, &v, &n) == 0)
                return joinValues(v, n, [](int64_t x) { return std::to_string(x); });
            break;
        }
        case 6:
        case 7: {
            auto show = [](double x) {
                char b[40];
                std::snprintf(b, sizeof b, "%.17g", x);
                return std::string(b);
            };
            if (type == 6) {
                double v = 0;
                if (sfSymGetDouble(t, ndx, &v) == 0) return show(v);
            } else {
                double *v = nullptr;
                if (sfSymGetDoubleArray(t, ndx, &v, &n) == 0) return joinValues(v, n, show);
            }
            break;
        }
        case 8: {
            unsigned char v = 0;
            if (sfSymGetBool(t, ndx, &v) == 0) return v ? "true" : "false";
            break;
        }
        case 9: {
            unsigned char *v = nullptr;
            if (sfSymGetBoolArray(t, ndx, &v, &n) == 0)
                return joinValues(v, n, [](unsigned char x) { return std::string(x ? "true" : "false"); });
            break;
        }
        case 10:
        case 12:
        case 14: {
            int64_t ms = 0;
            const char *zone = nullptr;
            int rc = type == 10 ? sfSymGetDatetime(t, ndx, &ms, &zone)
                     : type == 12 ? sfSymGetDate(t, ndx, &ms, &zone)
                                  : sfSymGetTime(t, ndx, &ms, &zone);
            if (rc == 0) return formatMs(type, ms);
            break;
        }
        case 11:
        case 13:
        case 15: {
            int64_t *ms = nullptr;
            const char **zones = nullptr;
            int rc = type == 11 ? sfSymGetDatetimeArray(t, ndx, &ms, &zones, &n)
                     : type == 13 ? sfSymGetDateArray(t, ndx, &ms, &zones, &n)
                                  : sfSymGetTimeArray(t, ndx, &ms, &zones, &n);
            if (rc == 0) return joinValues(ms, n, [type](int64_t x) { return formatMs(type - 1, x); });
            break;
        }
        default:
            break;
    }
    return "(a value of public type " + std::to_string(type) + ")";
}

void printCompilationMessages(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    char **messages = nullptr;
    int32_t count = 0;
    if (sfcxxGetCompilationMessages(g, m, &messages, &count) != 0) return;
    for (int32_t k = 0; k < count; ++k) std::fprintf(stderr, "  %s\n", messages[k] ? messages[k] : "(unreadable)");
    if (messages) sfDeleteCompilationMessages(m, messages, count);
}

const SF_METHOD *findMethod(const SF_DICTIONARY *d, const char *name) {
    for (int32_t k = 0; d && k < d->numMethods; ++k)
        if (d->methods[k].name && std::strcmp(d->methods[k].name, name) == 0) return &d->methods[k];
    return nullptr;
}

// Runs one call; answers the process's exit code.
int run(SF_GCB *g, const std::string &path, int language, const std::string &function,
        const std::map<std::string, std::string> &inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "kivrun: cannot read %s\n", path.c_str());
        return 1;
    }
    std::stringstream source;
    source << file.rdbuf();
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);

    SF_USER_CONTEXT *user = sfcxxNewUserContext(g, "kivrun");
    SF_MODULE_CONTEXT *module = user ? sfcxxNewModuleContext(g, user, language, base.c_str(), 0) : nullptr;
    if (!module) {
        std::fprintf(stderr, "kivrun: the service refused a module context for %s%s\n", base.c_str(),
                     language == SF_LANG_PYTHON ? " (is the Python engine present?)" : "");
        return 1;
    }
    int32_t revision = sfcxxPublish(g, module, source.str().c_str(), "kivrun");
    if (revision <= 0) {
        std::fprintf(stderr, "kivrun: publishing %s failed:\n", base.c_str());
        printCompilationMessages(g, module);
        return 1;
    }
    std::printf("published %s as revision %d\n", base.c_str(), revision);

    SF_DICTIONARY *dict = sfcxxCopyRevisionDictionary(g, module, static_cast<uint32_t>(revision));
    const SF_METHOD *method = findMethod(dict, function.c_str());
    if (!method) {
        std::fprintf(stderr, "kivrun: %s has no function %s; it has:", base.c_str(), function.c_str());
        for (int32_t k = 0; dict && k < dict->numMethods; ++k) std::fprintf(stderr, " %s", dict->methods[k].name);
        std::fprintf(stderr, "\n");
        sfcxxFreeRevisionDictionaryCopy(g, dict);
        return 1;
    }
    std::vector<std::string> names;
    for (int32_t k = 0; k < method->numInputs + method->numOutputs; ++k)
        names.push_back(method->args[k].name ? method->args[k].name : "arg" + std::to_string(k + 1));
    int32_t numInputs = method->numInputs;
    sfcxxFreeRevisionDictionaryCopy(g, dict);

    std::string fn = function;
    SFSym_h table = sfcxxCreate(g, module, static_cast<uint32_t>(revision), &fn[0]);
    if (!table) {
        std::fprintf(stderr, "kivrun: no argument table for %s\n", function.c_str());
        return 1;
    }
    int exitCode = 0;
    std::map<std::string, std::string> unused = inputs;
    for (int32_t k = 0; k < numInputs && exitCode == 0; ++k) {
        auto it = inputs.find(names[k]);
        if (it == inputs.end()) continue;  // left missing
        unused.erase(names[k]);
        int type = sfSymGetType(table, k);
        if (type < 0 || type == 99) type = guessType(it->second);
        std::string err = setInput(table, k, type, it->second);
        if (!err.empty()) {
            std::fprintf(stderr, "kivrun: %s: %s\n", names[k].c_str(), err.c_str());
            exitCode = 1;
        }
    }
    for (const auto &u : unused) {
        std::fprintf(stderr, "kivrun: %s takes no input named %s\n", function.c_str(), u.first.c_str());
        exitCode = 1;
    }
    if (exitCode == 0) {
        uint32_t status = sfcxxExecute(table);
        if (status != 0) {
            std::fprintf(stderr, "kivrun: executing %s failed with status 0x%08X\n", function.c_str(), status);
            exitCode = 1;
        } else {
            for (int32_t k = numInputs; k < static_cast<int32_t>(names.size()); ++k)
                std::printf("%s = %s\n", names[k].c_str(), showOutput(table, k).c_str());
        }
    }
    sfcxxDestroy(table);
    return exitCode;
}

}  // namespace

int main(int argc, char **argv) {
    int workers = 0;
    int a = 1;
    if (a + 1 < argc && std::strcmp(argv[a], "-w") == 0) {
        workers = std::atoi(argv[a + 1]);
        a += 2;
    }
    if (argc - a < 2) return usage();
    std::string path = argv[a], function = argv[a + 1];
    int language = languageOf(path);
    if (language < 0) {
        std::fprintf(stderr, "kivrun: %s: the extension must be .c, .py or .vx4\n", path.c_str());
        return 2;
    }
    std::map<std::string, std::string> inputs;
    for (int k = a + 2; k < argc; ++k) {
        const char *eq = std::strchr(argv[k], '=');
        if (!eq || eq == argv[k]) {
            std::fprintf(stderr, "kivrun: %s: inputs are NAME=VALUE\n", argv[k]);
            return 2;
        }
        inputs[std::string(argv[k], static_cast<size_t>(eq - argv[k]))] = eq + 1;
    }
    defaultSearchPath(argv[0]);
    SF_GCB *g = sfcxxGetHandle(workers, 0, nullptr, 0, 0, 0, nullptr);
    if (!g) {
        std::fprintf(stderr, "kivrun: the service did not start (is QZPATH pointing at the kernel's folder?)\n");
        return 1;
    }
    int code = run(g, path, language, function, inputs);
    if (sfcxxShutdown(g) != 0 && code == 0) code = 1;
    return code;
}
