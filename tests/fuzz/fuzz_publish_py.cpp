// libFuzzer target: a whole publish of a Python module source through the
// running service, the module then deleted and collected, so each input
// starts from the same service. Publishing runs the module's top level but
// never calls its functions.
#include "fuzz_support.h"

#include <cctype>

namespace {

// A top level that reaches outside the process, loops, or computes without
// bound is no input for this target: the engine runs it as the host asked,
// and it would only stall the run. Function bodies never run, but the words
// are refused anywhere in the source all the same; what is left still spans
// signatures, doc strings, classes, and every way to get them wrong.
bool runsAway(const std::string &source) {
    static const char *const kNames[] = {"import", "open", "exec", "eval", "compile", "while", "for", "input",
                                         "exit", "quit", "breakpoint", "range", "os", "sys", "globals", "getattr"};
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    size_t digits = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        // Numbers large enough to make a string or list that fills the memory.
        digits = std::isdigit(static_cast<unsigned char>(c)) ? digits + 1 : 0;
        if (digits > 4) return true;
        // A power, unless the stars gather keyword parameters.
        if (c == '*' && i + 1 < source.size() && source[i + 1] == '*') {
            char before = i > 0 ? source[i - 1] : '\0';
            if (before == ' ' && i > 1) before = source[i - 2];
            if (before != '(' && before != ',') return true;
        }
        if (c == '_' && i + 1 < source.size() && source[i + 1] == '_') return true;  // the interpreter's own names
        if (isName(c) && (i == 0 || !isName(source[i - 1]))) {
            size_t end = i;
            while (end < source.size() && isName(source[end])) ++end;
            std::string name = source.substr(i, end - i);
            for (const char *w : kNames)
                if (name == w) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) return 0;  // longer sources meet nothing new, only take longer
    std::string source = fuzz::text(data, size);
    source.resize(std::strlen(source.c_str()));
    if (runsAway(source)) return -1;  // kept out of the corpus
    fuzz::publishAndCollect(SF_LANG_PYTHON, source);
    return 0;
}
