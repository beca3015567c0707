// libFuzzer target: a whole publish of a C module source through the running
// service, the module then deleted and collected, so each input starts from
// the same service. Nothing compiled is ever run.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) return 0;  // a compile costs by the byte; longer sources meet nothing new
    std::string source = fuzz::text(data, size);
    source.resize(std::strlen(source.c_str()));
    // An include of a device or of the kernel's files never ends, or reads
    // the machine rather than the module: no input for this target.
    for (const char *path : {"/dev/", "/proc/", "/sys/"})
        if (source.find(path) != std::string::npos) return -1;
    fuzz::publishAndCollect(SF_LANG_C, source);
    return 0;
}
