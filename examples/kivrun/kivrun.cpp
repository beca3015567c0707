// kivrun: a small host of the service. It publishes one module file, runs one
// of its functions with NAME=VALUE inputs and prints every output by name.
// The options and their forms are in usageText below (kivrun --help).
#include "values.h"

#include <sf_service.h>
#include <sf_status.h>
#include <sf_sym.h>
#include <qzks_log.h>

#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KIVRUN_VERSION
#define KIVRUN_VERSION "unversioned"
#endif

namespace {

const char usageText[] =
    "usage: kivrun [OPTIONS] MODULE_FILE FUNCTION [NAME=VALUE ...]\n"
    "\n"
    "Publishes MODULE_FILE (.c: C, .py: Python, .vx4: VX4), runs FUNCTION once\n"
    "with the given inputs and prints its outputs.\n"
    "\n"
    "Options:\n"
    "  -w, --workers N        worker threads (0, the default: the service decides)\n"
    "      --log-config FILE  logging configuration (a log4 properties file); without\n"
    "                         one, warnings and a VX4 module's PUT lines go to stderr\n"
    "      --no-put           leave out the PUT lines\n"
    "      --db TEXT          the VX4 module's database connection text (default:\n"
    "                         the embedded SQLite database, in memory)\n"
    "      --no-db            run a VX4 module without a database connection\n"
    "  -j, --json             print the result as one JSON object\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the version and exit\n"
    "\n"
    "Values:\n"
    "  numbers 42, -1.5; booleans true, false; text as written\n"
    "  arrays  xs=[1,2,3], one element xs=[5], empty xs=[]; an item in double\n"
    "          quotes may hold commas: names=[\"a, b\",c]\n"
    "  dates   2024-02-29; times 23:59:58.5; date-times 2024-02-29T23:59:58 (UTC)\n"
    "  NAME=@FILE reads the value from FILE (its last line end dropped), NAME=@-\n"
    "          from standard input; NAME=@@x is the text @x\n"
    "  Input names and FUNCTION may differ from the module's in case alone.\n"
    "\n"
    "Exit status: 0 the call succeeded, 1 the service refused or the call failed,\n"
    "2 the command line is wrong. QZPATH names the folder of the kernel and its\n"
    "extensions (default: ../lib next to this program in a build tree; an\n"
    "installed kivrun needs none).\n";

constexpr int kMaxWorkers = 4096;

struct Options {
    int workers = 0;
    bool json = false;
    std::string logConfig;
    std::string db;         // connection text; empty: the embedded default
    bool dbGiven = false;   // --db was given: a failed connect ends the run
    bool noDb = false;
    bool noPut = false;     // PUT lines are shown on stderr unless told
    std::string path, function;
    std::vector<std::pair<std::string, std::string>> inputs;  // in command-line order
};

int usageError(const std::string &message) {
    if (!message.empty()) std::fprintf(stderr, "kivrun: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'kivrun --help' for more information.\n");
    return 2;
}

void warn(const std::string &message) { std::fprintf(stderr, "kivrun: warning: %s\n", message.c_str()); }

// The whole of a file into *text; else why not, with the system's reason.
std::string readFile(const std::string &path, std::string *text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return "cannot read " + path + ": " + std::strerror(EISDIR);
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            return "cannot read " + path + ": " + std::strerror(e);
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    *text = std::move(out);
    return "";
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

// A whole decimal number within [low, high].
bool parseCount(const char *text, long low, long high, int *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// Answers -1 when the options are good, else the exit code.
int parseOptions(int argc, char **argv, Options *o) {
    enum { kLogConfig = 1000, kDb, kNoDb, kNoPut };
    static const option longOptions[] = {
        {"workers", required_argument, nullptr, 'w'}, {"log-config", required_argument, nullptr, kLogConfig},
        {"db", required_argument, nullptr, kDb},      {"no-db", no_argument, nullptr, kNoDb},
        {"no-put", no_argument, nullptr, kNoPut},
        {"json", no_argument, nullptr, 'j'},          {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0}};
    int c;
    // '+': options end at the module file, so that an input such as x=-1 is never an option.
    while ((c = getopt_long(argc, argv, "+w:jhV", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'w':
                if (!parseCount(optarg, 0, kMaxWorkers, &o->workers))
                    return usageError("--workers takes a whole number from 0 to " + std::to_string(kMaxWorkers) +
                                      ", not '" + optarg + "'");
                break;
            case kLogConfig:
                if (access(optarg, R_OK) != 0)
                    return usageError(std::string("--log-config: cannot read ") + optarg + ": " + std::strerror(errno));
                o->logConfig = optarg;
                break;
            case kDb:
                o->db = optarg;
                o->dbGiven = true;
                break;
            case kNoDb:
                o->noDb = true;
                break;
            case kNoPut:
                o->noPut = true;
                break;
            case 'j':
                o->json = true;
                break;
            case 'h':
                std::fputs(usageText, stdout);
                return 0;
            case 'V':
                std::printf("kivrun %s\n", KIVRUN_VERSION);
                return 0;
            default:  // getopt_long has said what was wrong
                return usageError("");
        }
    }
    if (o->dbGiven && o->noDb) return usageError("--db and --no-db exclude each other");
    if (argc - optind < 2) return usageError("a module file and a function name are needed");
    o->path = argv[optind];
    o->function = argv[optind + 1];
    for (int k = optind + 2; k < argc; ++k) {
        const char *eq = std::strchr(argv[k], '=');
        if (!eq || eq == argv[k]) return usageError(std::string(argv[k]) + ": inputs are NAME=VALUE");
        o->inputs.emplace_back(std::string(argv[k], static_cast<size_t>(eq - argv[k])), eq + 1);
    }
    if (languageOf(o->path) < 0) return usageError(o->path + ": the file name must end in .c, .py or .vx4");
    return -1;
}

// The kernel's extensions live beside the service library. In a build tree
// that is ../lib next to this program, which a host that has not said where
// is pointed at; an installed service finds its own (bin/../lib/qzkiv).
void defaultSearchPath(const char *argv0) {
    if (std::getenv("QZPATH")) return;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    std::string lib = dir + "/../lib";
    if (access((lib + "/qzmk.so").c_str(), R_OK) == 0) setenv("QZPATH", lib.c_str(), 0);
}

const char *statusName(uint32_t status) {
#define KIVRUN_STATUS_NAME(name, code) \
    if (status == (code)) return #name;
    SF_STATUS_LIST(KIVRUN_STATUS_NAME)
#undef KIVRUN_STATUS_NAME
    return nullptr;
}

// "0x8B3FF02B SF_E_MISSING_ARG: A required argument is missing." The text
// is the kernel catalogue's, its fields filled where kivrun knows them (the
// module and revision of a VX4 run-time error); other fields show as "..."
// and the service's log line above the status holds them.
struct Known {
    std::string module;
    int revision = 0;
};

std::string describeStatus(uint32_t status, const Known &known = Known()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status);
    std::string out = code;
    if (const char *name = statusName(status)) out += std::string(" ") + name;
    QZChar buffer[512];
    uint64_t length = 0;
    void *none = nullptr;
    void *room = reinterpret_cast<void *>(static_cast<intptr_t>(sizeof buffer / sizeof buffer[0]));
    // The VX4 run-time error statuses take (module, revision).
    bool vx4Error = (status == SF_E_VX4_RECOMPILED || status == SF_E_VX4_RECOMPILE_FAILED ||
                     status == SF_E_VX4_RECOMPILE_LIMIT) && !known.module.empty();
    std::u32string module(known.module.begin(), known.module.end());
    // No message context: the kernel's own catalogue, whatever its default locale.
    QZStatus st = vx4Error ? qzzStatus2Buff(nullptr, static_cast<int32_t>(status), buffer, room, &length,
                                            reinterpret_cast<const QZChar *>(module.c_str()),
                                            static_cast<int64_t>(known.revision))
                           : qzzStatus2Buff(nullptr, static_cast<int32_t>(status), buffer, room, &length, none, none,
                                            none, none, none, none, none, none);
    if (st != 0 && length == 0) return out;
    std::string text;
    for (uint64_t k = 0; k < length; ++k) {
        uint32_t ch = buffer[k];
        if (ch < 0x80) {
            text += static_cast<char>(ch);
        } else if (ch < 0x800) {
            text += static_cast<char>(0xC0 | (ch >> 6));
            text += static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | ((ch >> 12) & 0x0F));
            text += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    bool unfilled = false;
    for (size_t at; (at = text.find("(null)")) != std::string::npos; unfilled = true) text.replace(at, 6, "...");
    if (text.rfind("status 0x", 0) == 0) return out;  // not in the catalogue
    return out + ": " + text + (unfilled ? " (the log line above fills in the ...)" : "");
}

std::vector<std::string> compilationMessages(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    std::vector<std::string> out;
    char **messages = nullptr;
    int32_t count = 0;
    if (sfcxxGetCompilationMessages(g, m, &messages, &count) != 0) return out;
    for (int32_t k = 0; k < count; ++k) out.push_back(messages[k] ? messages[k] : "(unreadable)");
    if (messages) sfDeleteCompilationMessages(m, messages, count);
    return out;
}

bool sameNoCase(const std::string &a, const char *b) { return b && strcasecmp(a.c_str(), b) == 0; }

// The entry point of that name: as written, else the only one that differs
// in case alone (sfSymCreate and VX4 names ignore case).
const SF_METHOD *findMethod(const SF_DICTIONARY *d, const std::string &name) {
    const SF_METHOD *found = nullptr;
    int alike = 0;
    for (int32_t k = 0; d && k < d->numMethods; ++k) {
        if (!d->methods[k].name) continue;
        if (name == d->methods[k].name) return &d->methods[k];
        if (sameNoCase(name, d->methods[k].name) && alike++ == 0) found = &d->methods[k];
    }
    return alike == 1 ? found : nullptr;
}

std::string lowered(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Why the module's source has a function of that name that is no entry
// point, by the rules of its language; empty when the source does not have it.
std::string whyNotAnEntry(int language, const std::string &source, const std::string &name) {
    std::string text = language == SF_LANG_VX4 ? lowered(source) : source;
    std::string n = language == SF_LANG_VX4 ? lowered(name) : name;
    auto wordAt = [&](size_t at, size_t length) {
        auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        return (at == 0 || !part(text[at - 1])) && (at + length >= text.size() || !part(text[at + length]));
    };
    if (language == SF_LANG_VX4) {
        for (size_t at = text.find("method"); at != std::string::npos; at = text.find("method", at + 6)) {
            size_t b = text.find_first_not_of(" \t\r\n", at + 6);
            if (!wordAt(at, 6) || b == std::string::npos || text.compare(b, n.size(), n) != 0 || !wordAt(b, n.size()))
                continue;
            size_t line = text.rfind('\n', at);
            std::string head = text.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
            size_t end = text.find(';', b);
            std::string signature = text.substr(b, end == std::string::npos ? std::string::npos : end - b);
            const std::string rule = " (an entry point is a public method that returns nothing)";
            if (head.find("private") != std::string::npos) return name + " is a private method" + rule;
            if (signature.find(" returns ") != std::string::npos || signature.find(")returns") != std::string::npos)
                return name + " returns a value" + rule;
            if (n == "init" || n == "term") return name + " is run by the service itself, never by a host";
            return name + " has a parameter a table cannot carry (decimal, binary or a package)";
        }
        return "";
    }
    if (language == SF_LANG_PYTHON) {
        for (size_t at = text.find("def " + n); at != std::string::npos; at = text.find("def " + n, at + 4))
            if (wordAt(at + 4, n.size()))
                return name + " has no doc string starting with 'Output:', which makes a Python function an entry point";
        return "";
    }
    for (size_t at = text.find(n); at != std::string::npos; at = text.find(n, at + n.size()))
        if (wordAt(at, n.size()) && text.find_first_not_of(" \t", at + n.size()) != std::string::npos &&
            text[text.find_first_not_of(" \t", at + n.size())] == '(')
            return name + " is not declared between the lines #define KIV_Public_Func_Proto_Begin and _End, where "
                          "entry points are";
    return "";
}

// Characters (code points) of UTF-8 text.
size_t characters(const std::string &text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The first n characters of UTF-8 text.
std::string firstCharacters(const std::string &text, size_t n) {
    size_t seen = 0, at = 0;
    for (; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == n) break;
    return text.substr(0, at);
}

// A NAME=VALUE value: as written, or read from a file (@FILE) or from
// standard input (@-); @@ stands for a leading @. Answers an error text.
std::string valueOf(const std::string &written, std::string *value) {
    if (written.size() < 2 || written[0] != '@') {
        *value = written;
        return "";
    }
    if (written[1] == '@') {
        *value = written.substr(1);
        return "";
    }
    std::string path = written.substr(1);
    std::string text;
    if (path == "-") {
        std::stringstream in;
        in << std::cin.rdbuf();
        text = in.str();
    } else {
        std::string err = readFile(path, &text);
        if (!err.empty()) return err;
    }
    // A file's last line end is not part of the value.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    *value = text;
    return "";
}

// What a run found out, for the JSON form.
struct Result {
    int revision = 0;
    uint32_t status = 0;
    std::string error;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> outputs;  // name, JSON value
};

void printJson(const Options &o, const Result &r) {
    using kivrun::jsonString;
    std::string base = o.path.substr(o.path.rfind('/') == std::string::npos ? 0 : o.path.rfind('/') + 1);
    std::printf("{\"module\": %s, \"function\": %s, \"revision\": %d, \"ok\": %s", jsonString(base).c_str(),
                jsonString(o.function).c_str(), r.revision, r.error.empty() ? "true" : "false");
    if (r.status != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", r.status);
        const char *name = statusName(r.status);
        std::printf(", \"status\": %s, \"statusName\": %s", jsonString(code).c_str(),
                    name ? jsonString(name).c_str() : "null");
    }
    if (!r.error.empty()) std::printf(", \"error\": %s", jsonString(r.error).c_str());
    if (!r.messages.empty()) {
        std::printf(", \"messages\": [");
        for (size_t k = 0; k < r.messages.size(); ++k)
            std::printf("%s%s", k ? ", " : "", jsonString(r.messages[k]).c_str());
        std::printf("]");
    }
    std::printf(", \"outputs\": {");
    for (size_t k = 0; k < r.outputs.size(); ++k)
        std::printf("%s%s: %s", k ? ", " : "", jsonString(r.outputs[k].first).c_str(), r.outputs[k].second.c_str());
    std::printf("}}\n");
}

// Publishes, runs and reads back; answers the exit code. Failures are said
// on stderr (and in r for the JSON form).
int run(SF_GCB *g, const Options &o, Result &r) {
    auto fail = [&](int code, const std::string &message) {
        r.error = message;
        std::fprintf(stderr, "kivrun: %s\n", message.c_str());
        for (const std::string &m : r.messages) std::fprintf(stderr, "  %s\n", m.c_str());
        return code;
    };
    std::string source;
    std::string unreadable = readFile(o.path, &source);
    if (!unreadable.empty()) return fail(1, unreadable);
    std::string base = o.path.substr(o.path.rfind('/') == std::string::npos ? 0 : o.path.rfind('/') + 1);
    int language = languageOf(o.path);

    SF_USER_CONTEXT *user = sfcxxNewUserContext(g, "kivrun");
    // A VX4 module may declare the built-in packages: its user context holds them.
    if (user && language == SF_LANG_VX4) {
        QZStatus loaded = sfdsLoadOOTBPackages(g, user);
        if (loaded != 0) warn("the built-in VX4 packages were not loaded (status " + describeStatus(loaded) + ")");
        // Its SQL runs on the user context's connection: the embedded default
        // (SQLite in memory, an empty connection text) unless told otherwise.
        if (!o.noDb) {
            QZStatus connected = sfcxxSetVX4Connection(g, user, o.db.c_str());
            if (connected != 0 && o.dbGiven)
                return fail(1, "cannot connect with --db '" + o.db + "': status " + describeStatus(connected));
            if (connected != 0) warn("no database connection (status " + describeStatus(connected) + ")");
        }
    }
    SF_MODULE_CONTEXT *module = user ? sfcxxNewModuleContext(g, user, language, base.c_str(), 0) : nullptr;
    if (!module)
        return fail(1, "the service refused a module context for " + base +
                           (language == SF_LANG_PYTHON ? " (is the Python engine present?)" : ""));
    // The file's name is the publish tag: compiler messages name it and count its own lines.
    r.revision = sfcxxPublish(g, module, source.c_str(), base.c_str());
    if (r.revision <= 0) {
        r.revision = 0;
        r.messages = compilationMessages(g, module);
        return fail(1, "publishing " + base + " failed:");
    }
    if (!o.json) std::printf("published %s as revision %d\n", base.c_str(), r.revision);

    SF_DICTIONARY *dict = sfcxxCopyRevisionDictionary(g, module, static_cast<uint32_t>(r.revision));
    const SF_METHOD *method = findMethod(dict, o.function);
    if (!method) {
        std::string names;
        for (int32_t k = 0; dict && k < dict->numMethods; ++k) names += (k ? ", " : "") + std::string(dict->methods[k].name);
        sfcxxFreeRevisionDictionaryCopy(g, dict);
        std::string why = whyNotAnEntry(language, source, o.function);
        return fail(1, base + " has no entry point " + o.function + (why.empty() ? "" : ": " + why) +
                           "; its entry points: " + (names.empty() ? "none" : names));
    }
    // Slot k is argument k. An input is read by the function; an output is
    // written (a VX4 in_out parameter is both, and may be given a value).
    struct Slot {
        std::string name;
        bool input, output;
        uint32_t length;
    };
    std::vector<Slot> slots;
    for (int32_t k = 0; k < method->numInputs + method->numOutputs; ++k) {
        const SF_METHOD_ARG &a = method->args[k];
        // An in_out parameter is an output to the dictionary (isInput 0) that
        // the method reads too.
        bool inOut = (a.flag & SF_METHOD_ARG_OUTPUT) != 0;
        bool output = inOut || !a.isInput;
        slots.push_back({a.name ? a.name : "arg" + std::to_string(k + 1), a.isInput != 0 || inOut, output, a.length});
    }
    std::string fn = method->name;
    sfcxxFreeRevisionDictionaryCopy(g, dict);

    SFSym_h table = sfcxxCreate(g, module, static_cast<uint32_t>(r.revision), &fn[0]);
    if (!table) return fail(1, "no argument table for " + fn);

    std::vector<bool> given(slots.size(), false);
    int exitCode = 0;
    for (const auto &in : o.inputs) {
        // The name as written, else the one input that differs in case alone.
        size_t k = 0, alike = slots.size(), count = 0;
        while (k < slots.size() && !(slots[k].input && slots[k].name == in.first)) ++k;
        for (size_t j = 0; k == slots.size() && j < slots.size(); ++j)
            if (slots[j].input && sameNoCase(in.first, slots[j].name.c_str()) && count++ == 0) alike = j;
        if (k == slots.size() && count == 1) k = alike;
        if (k == slots.size()) {
            // A misspelt name would otherwise leave its input unset without a word.
            std::string list, inOut;
            for (const Slot &sl : slots)
                if (sl.input) (sl.output ? inOut : list) += ((sl.output ? inOut : list).empty() ? "" : ", ") + sl.name;
            if (!inOut.empty()) list += (list.empty() ? "in_out " : " and in_out ") + inOut;
            exitCode = fail(2, fn + " takes no input named " + in.first + "; its inputs: " +
                                   (list.empty() ? "none" : list));
            break;
        }
        std::string value;
        std::string err = valueOf(in.second, &value);
        if (err.empty()) {
            // A VX4 text parameter holds its declared length: the rest is
            // cut here, where it can be said.
            size_t have = characters(value);
            if (slots[k].length > 0 && have > slots[k].length) {
                value = firstCharacters(value, slots[k].length);
                warn("input " + slots[k].name + " has " + std::to_string(have) + " characters; its parameter holds " +
                     std::to_string(slots[k].length) + ", so the rest is cut");
            }
            int32_t ndx = static_cast<int32_t>(k);
            err = kivrun::setInput(table, ndx, sfSymGetType(table, ndx), value);
        }
        if (!err.empty()) {
            exitCode = fail(2, "input " + in.first + ": " + err);
            break;
        }
        given[k] = true;
    }
    if (exitCode == 0) {
        // What an input left out holds depends on its type: say which.
        for (size_t k = 0; k < slots.size(); ++k)
            if (slots[k].input && !slots[k].output && !given[k]) {
                int32_t ndx = static_cast<int32_t>(k);
                warn("input " + slots[k].name + " is not given: " +
                     (sfSymIsMissing(table, ndx) ? std::string("it is missing")
                                                 : "it holds " + kivrun::showOutput(table, ndx, false)));
            }
        r.status = sfcxxExecute(table);
        if (r.status != 0) {
            exitCode = fail(1, "executing " + fn + " failed with status " + describeStatus(r.status, {base, r.revision}));
        } else {
            for (size_t k = 0; k < slots.size(); ++k) {
                if (!slots[k].output) continue;
                int32_t ndx = static_cast<int32_t>(k);
                r.outputs.emplace_back(slots[k].name, kivrun::showOutput(table, ndx, true));
                if (!o.json)
                    std::printf("%s = %s\n", slots[k].name.c_str(), kivrun::showOutput(table, ndx, false).c_str());
            }
        }
    }
    sfcxxDestroy(table);
    return exitCode;
}

}  // namespace

// The logging kivrun starts with when given none: the service's default
// (warnings and worse on stderr) and a VX4 module's PUT lines, as written.
const char kPutLogging[] =
    "log4j.rootLogger=WARN, err\n"
    "log4j.appender.err=org.apache.log4j.ConsoleAppender\n"
    "log4j.appender.err.Target=System.err\n"
    "log4j.appender.err.layout=org.apache.log4j.PatternLayout\n"
    "log4j.appender.err.layout.ConversionPattern=%d{ISO8601} %-5p %c - %m%n\n"
    "log4j.logger.App.TableServices.VX4.Runtime.Put=INFO, put\n"
    "log4j.additivity.App.TableServices.VX4.Runtime.Put=false\n"
    "log4j.appender.put=org.apache.log4j.ConsoleAppender\n"
    "log4j.appender.put.Target=System.err\n"
    "log4j.appender.put.layout=org.apache.log4j.PatternLayout\n"
    "log4j.appender.put.layout.ConversionPattern=%m%n\n";

// kPutLogging in a file of its own for the start to read; empty when none
// could be written (the service's default logging then applies).
std::string writePutLogging() {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivrun-log.XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) return "";
    size_t n = sizeof kPutLogging - 1;
    bool ok = write(fd, kPutLogging, n) == static_cast<ssize_t>(n);
    close(fd);
    if (!ok) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

int main(int argc, char **argv) {
    Options o;
    int code = parseOptions(argc, argv, &o);
    if (code >= 0) return code;
    defaultSearchPath(argv[0]);
    std::string putLogging = o.logConfig.empty() && !o.noPut ? writePutLogging() : std::string();
    const std::string &logging = o.logConfig.empty() ? putLogging : o.logConfig;
    SF_GCB *g = sfcxxGetHandle(o.workers, 0, logging.empty() ? nullptr : logging.c_str(),
                               static_cast<int32_t>(logging.size()), 0, 0, nullptr);
    // The start has read it.
    if (!putLogging.empty()) unlink(putLogging.c_str());
    if (!g) {
        std::fprintf(stderr, "kivrun: the service did not start (is QZPATH pointing at the kernel's folder?%s%s)\n",
                     o.logConfig.empty() ? "" : " is the logging configuration sound?",
                     o.workers > 0 ? " are the workers more than four per processor?" : "");
        return 1;
    }
    Result r;
    code = run(g, o, r);
    if (o.json) printJson(o, r);
    if (sfcxxShutdown(g) != 0 && code == 0) code = 1;
    return code;
}
