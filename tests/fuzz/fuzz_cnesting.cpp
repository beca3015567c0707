// The nesting measure of C text, which reads a module's text before the
// compiler does: the first byte chooses the limit, the rest is the text. Any
// answer is a line of the text or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nesting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const int limit = data[0] % 64 + 1;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    int line = cgnest::deepestLine(text, n, limit);
    size_t lines = 1;
    for (size_t i = 0; i < n; ++i) lines += text[i] == '\n';
    if (line < 0 || static_cast<size_t>(line) > lines) std::abort();
    // A higher limit is never crossed earlier.
    int higher = cgnest::deepestLine(text, n, limit + 1);
    if (line == 0 && higher != 0) std::abort();
    return 0;
}
