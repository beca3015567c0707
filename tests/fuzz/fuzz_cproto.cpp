// libFuzzer target: the public prototype block of a C module, cut out of a
// source and scanned into entry points, and any text scanned as a block;
// every scan leaves a whole dictionary or none, and gives back every block.
#include "fuzz_support.h"

#include <sf_cmodule.h>

#include <cstring>

namespace {

constexpr uint64_t kArgTypes[] = {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_CHAR, SF_ARGTYPE_INT, SF_ARGTYPE_BIGINT,
                                  SF_ARGTYPE_DOUBLE};

// A C revision whose service allocates from a checked pool: the running
// service's own handle with its pool replaced.
struct ScanTarget {
    fuzz::CheckedPool pool;
    SF_GCB gcb;
    SF_USER_CONTEXT user{};
    SF_MODULE_CONTEXT module{};
    SF_C_REVISION *rev = nullptr;

    ScanTarget() {
        std::memcpy(&gcb, fuzz::service().g, sizeof gcb);
        gcb.Pool = pool.pool();
        user.gcb = &gcb;
        module.owner = &user;
        module.language = SF_LANG_C;
        rev = static_cast<SF_C_REVISION *>(pool.ops.qzmAlloc(pool.pool(), sizeof(SF_C_REVISION), QZ_ALLOC_ZERO));
        FUZZ_CHECK(rev != nullptr);
        rev->head.moduleCtx = &module;
    }
    ~ScanTarget() {
        sfTeardownCRevision(&gcb, &module, &rev->head);
        FUZZ_CHECK(pool.liveBlocks() == 0);
    }
};

// The block as the cut leaves it: no comment, no tab or newline, no two
// blanks in a row, never longer than the source.
void checkBlock(const char *block, size_t sourceLength) {
    size_t n = std::strlen(block);
    FUZZ_CHECK(n <= sourceLength);
    for (size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(block[i] != '\t' && block[i] != '\n');
        FUZZ_CHECK(!(block[i] == ' ' && block[i + 1] == ' '));
    }
}

// A scan leaves every counted method named, with typed descriptors, or no
// dictionary at all.
void scan(const char *block) {
    ScanTarget t;
    QZStatus st = sfScanCFuncProtos(&t.rev->head, block);
    const SF_DICTIONARY &d = t.rev->head.dictionary;
    FUZZ_CHECK(d.language == SF_LANG_C);
    if (st != QZ_OK) {
        FUZZ_CHECK(st == SF_E_PROTOTYPE_REFUSED || st == QZ_E_NOMEM);
        FUZZ_CHECK(d.methods == nullptr);
        return;
    }
    FUZZ_CHECK(d.numMethods >= 0 && t.rev->cEntryCount == d.numMethods);
    FUZZ_CHECK((d.numMethods == 0) == (d.methods == nullptr));
    for (int32_t i = 0; i < d.numMethods; ++i) {
        const SF_METHOD &m = d.methods[i];
        FUZZ_CHECK(m.name != nullptr && t.rev->cEntries[i].name != nullptr);
        FUZZ_CHECK(std::strcmp(m.name, t.rev->cEntries[i].name) == 0);
        FUZZ_CHECK(m.numInputs >= 0 && m.numOutputs >= 0);
        FUZZ_CHECK(m.args != nullptr || m.numInputs + m.numOutputs == 0);
        for (int32_t k = 0; k < m.numInputs + m.numOutputs; ++k) {
            const SF_METHOD_ARG &a = m.args[k];
            FUZZ_CHECK(a.name != nullptr && a.name[0] != '\0');
            bool known = false;
            for (uint64_t type : kArgTypes) known = known || a.type == type;
            FUZZ_CHECK(known);
            FUZZ_CHECK(a.form == SF_FORM_SCALAR || a.form == SF_FORM_ARRAY);
            FUZZ_CHECK(a.isInput <= 1);
        }
    }
}

void cutAndScan(const std::string &source) {
    fuzz::CheckedPool pool;
    char *block = sfGetPubCFuncProtos(pool.pool(), source.c_str());
    if (block) {
        checkBlock(block, source.size());
        scan(block);
        pool.ops.qzmRelease(pool.pool(), block);
    }
    FUZZ_CHECK(pool.liveBlocks() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string input = fuzz::text(data, size);
    input.resize(std::strlen(input.c_str()));
    // The input as a whole source, as the prototypes between the two
    // markers, and as a block that no cut has cleaned.
    cutAndScan(input);
    cutAndScan("#define KIV_Public_Func_Proto_Begin\n" + input + "\n#define KIV_Public_Func_Proto_End\n");
    scan(input.c_str());
    return 0;
}
