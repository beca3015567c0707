// vx4diff_driver: publishes VX4 programs through the service and runs their
// entry points, many programs in one process, for the differential run.
//
// It reads requests from stdin and answers each with one JSON line on stdout.
// A request is a case: a source, then the calls to make on it, each with its
// inputs; every length counts bytes:
//
//   case NCALLS SOURCE_LENGTH\n SOURCE
//   call NAME_LENGTH NINPUTS\n NAME
//   KIND LENGTH\n VALUE                  once per input slot, in slot order
//
// KIND is m (missing; LENGTH 0), i (32-bit integer), b (64-bit integer),
// d (double, as text strtod reads) or s (text, UTF-8). Each call gets a table
// of its own, so no output of one call is an input of the next; the calls
// share the module's instance. The answer:
//
//   {"rev": N, "messages": [...], "calls": [{"status": S, "outputs": [V...]}]}
//
// rev is 0 when publishing failed (then there are no calls). S is the call's
// status (0 when it succeeded); V is null for a missing output, a number, a
// string, or "inf"/"-inf"/"nan" for a double that is not finite. The module
// context is deleted after the case, so a long run does not pile up code.
#include <sf_service.h>
#include <sf_status.h>
#include <sf_sym.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads one header line (without its LF); false at the end of the input.
bool readLine(std::string *line) {
    line->clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') *line += static_cast<char>(c);
    return c != EOF || !line->empty();
}

bool readBytes(size_t n, std::string *out) {
    out->assign(n, '\0');
    return n == 0 || std::fread(&(*out)[0], 1, n, stdin) == n;
}

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string showDouble(double x) {
    if (std::isnan(x)) return "\"nan\"";
    if (std::isinf(x)) return x > 0 ? "\"inf\"" : "\"-inf\"";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

std::string output(SFSym_h t, int32_t k) {
    if (sfSymIsMissing(t, k)) return "null";
    switch (sfSymGetType(t, k)) {
        case SF_TYPE_STRING: {
            char *s = nullptr;
            if (sfSymGetString(t, k, &s) == 0) return s ? jsonString(s) : "null";
            break;
        }
        case SF_TYPE_INT: {
            int32_t v = 0;
            if (sfSymGetInt(t, k, &v) == 0) return std::to_string(v);
            break;
        }
        case SF_TYPE_BIGINT: {
            int64_t v = 0;
            if (sfSymGetBigInt(t, k, &v) == 0) return std::to_string(v);
            break;
        }
        case SF_TYPE_DOUBLE: {
            double v = 0;
            if (sfSymGetDouble(t, k, &v) == 0) return showDouble(v);
            break;
        }
        default:
            break;
    }
    return jsonString("unreadable output of type " + std::to_string(sfSymGetType(t, k)));
}

// Sets one input; an error text, empty on success.
std::string setInput(SFSym_h t, int32_t k, char kind, const std::string &value) {
    int32_t rc = 0;
    switch (kind) {
        case 'm':
            sfSymSetMissing(t, k);
            return "";
        case 'i':
            rc = sfSymSetInt(t, k, static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10)));
            break;
        case 'b':
            rc = sfSymSetBigInt(t, k, std::strtoll(value.c_str(), nullptr, 10));
            break;
        case 'd':
            rc = sfSymSetDouble(t, k, std::strtod(value.c_str(), nullptr));
            break;
        case 's':
            rc = sfSymSetString(t, k, value.c_str());
            break;
        default:
            return std::string("unknown input kind ") + kind;
    }
    return rc == 0 ? "" : "input " + std::to_string(k) + " refused (" + std::to_string(rc) + ")";
}

struct Input {
    char kind;
    std::string value;
};

struct Call {
    std::string name;
    std::vector<Input> inputs;
};

// Runs one call on a table of its own; its JSON object.
std::string runCall(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t rev, Call &c) {
    SFSym_h t = sfcxxCreate(g, m, static_cast<uint32_t>(rev), &c.name[0]);
    if (!t) return "{\"error\": " + jsonString("no table for " + c.name) + "}";
    for (size_t k = 0; k < c.inputs.size(); ++k) {
        std::string err = setInput(t, static_cast<int32_t>(k), c.inputs[k].kind, c.inputs[k].value);
        if (!err.empty()) {
            sfcxxDestroy(t);
            return "{\"error\": " + jsonString(err) + "}";
        }
    }
    QZStatus status = sfcxxExecute(t);
    char code[16];
    std::snprintf(code, sizeof code, "%" PRIu32, static_cast<uint32_t>(status));
    std::string out = std::string("{\"status\": ") + code + ", \"outputs\": [";
    if (status == 0) {
        bool first = true;
        for (int32_t k = 0; k < sfSymGetSize(t); ++k) {
            if (!sfSymIsOutputArg(t, k)) continue;
            out += (first ? "" : ", ") + output(t, k);
            first = false;
        }
    }
    sfcxxDestroy(t);
    return out + "]}";
}

std::string messagesOf(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    char **messages = nullptr;
    int32_t count = 0;
    std::string out = "[";
    if (sfcxxGetCompilationMessages(g, m, &messages, &count) == 0) {
        for (int32_t k = 0; k < count; ++k) out += (k ? ", " : "") + jsonString(messages[k] ? messages[k] : "");
        if (messages) sfDeleteCompilationMessages(m, messages, count);
    }
    return out + "]";
}

// Reads and runs one case; false at the end of the input or on a malformed request.
bool runCase(SF_GCB *g, SF_USER_CONTEXT *user, long serial) {
    std::string line, source;
    if (!readLine(&line)) return false;
    int ncalls = 0;
    size_t length = 0;
    if (std::sscanf(line.c_str(), "case %d %zu", &ncalls, &length) != 2 || !readBytes(length, &source)) {
        std::fprintf(stderr, "vx4diff_driver: malformed case header: %s\n", line.c_str());
        return false;
    }
    std::vector<Call> calls(static_cast<size_t>(ncalls));
    for (Call &c : calls) {
        int ninputs = 0;
        if (!readLine(&line) || std::sscanf(line.c_str(), "call %zu %d", &length, &ninputs) != 2 ||
            !readBytes(length, &c.name)) {
            std::fprintf(stderr, "vx4diff_driver: malformed call header: %s\n", line.c_str());
            return false;
        }
        for (int k = 0; k < ninputs; ++k) {
            char kind = 0;
            if (!readLine(&line) || std::sscanf(line.c_str(), "%c %zu", &kind, &length) != 2) {
                std::fprintf(stderr, "vx4diff_driver: malformed input header: %s\n", line.c_str());
                return false;
            }
            c.inputs.push_back(Input{kind, std::string()});
            if (!readBytes(length, &c.inputs.back().value)) return false;
        }
    }
    std::string name = "case" + std::to_string(serial);
    SF_MODULE_CONTEXT *m = sfcxxNewModuleContext(g, user, SF_LANG_VX4, name.c_str(), 0);
    if (!m) {
        std::printf("{\"rev\": 0, \"messages\": [\"no module context\"], \"calls\": []}\n");
        std::fflush(stdout);
        return true;
    }
    int32_t rev = sfcxxPublish(g, m, source.c_str(), "case.vx4");
    std::string out = "{\"rev\": " + std::to_string(rev > 0 ? rev : 0) + ", \"messages\": " + messagesOf(g, m) +
                      ", \"calls\": [";
    if (rev > 0)
        for (size_t k = 0; k < calls.size(); ++k) out += (k ? ", " : "") + runCall(g, m, rev, calls[k]);
    out += "]}\n";
    sfcxxDeleteModuleContext(g, m);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main() {
    // One worker: every program compiles once, and the calls of a case share its instance.
    SF_GCB *g = sfcxxGetHandle(1, 0, nullptr, 0, 0, 0, nullptr);
    if (!g) {
        std::fprintf(stderr, "vx4diff_driver: the service did not start (is QZPATH set?)\n");
        return 1;
    }
    SF_USER_CONTEXT *user = sfcxxNewUserContext(g, "vx4diff");
    if (!user) {
        std::fprintf(stderr, "vx4diff_driver: no user context\n");
        sfcxxShutdown(g);
        return 1;
    }
    for (long serial = 1; runCase(g, user, serial); ++serial) {
    }
    return sfcxxShutdown(g) == 0 ? 0 : 1;
}
