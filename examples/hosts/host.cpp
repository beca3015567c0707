// host.cpp - the smallest C++ host of the service: start it, publish a C
// module, execute one function with inputs and outputs, print them, shut down.
#include <sf_service.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Module text: scale() multiplies each input by a factor; a string literal is
// a safe text to hand back, as it outlives the call.
const char *const kModule = R"(#define KIV_Public_Func_Proto_Begin
void scale(const int64_t *xs, const int32_t n, const double factor, double *total, char **unit);
#define KIV_Public_Func_Proto_End
void scale(const int64_t *xs, const int32_t n, const double factor, double *total, char **unit) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += (double)xs[i] * factor;
    *total = sum;
    *unit = "metres";
}
)";

// Tables and the service are released by their owners, whatever path is taken.
struct TableDeleter {
    void operator()(void *t) const { sfSymDestroy(static_cast<SFSym_h>(t)); }
};

int run(SF_GCB *g) {
    SF_USER_CONTEXT *user = sfcxxNewUserContext(g, "example");
    SF_MODULE_CONTEXT *module = user ? sfcxxNewModuleContext(g, user, SF_LANG_C, "scale", 0) : nullptr;
    int32_t revision = module ? sfcxxPublish(g, module, kModule, "scale.c") : 0;
    if (revision <= 0) {
        std::fprintf(stderr, "host: publishing failed\n");
        return 1;
    }
    std::string entry = "scale";
    std::unique_ptr<void, TableDeleter> table(sfcxxCreate(g, module, static_cast<uint32_t>(revision), &entry[0]));
    auto t = static_cast<SFSym_h>(table.get());
    std::vector<int64_t> xs = {3, 4, 5};
    // Slots: the inputs first (xs, factor), then the outputs (total, unit).
    sfcxxSetBigIntArray(t, 0, xs.data(), static_cast<int32_t>(xs.size()));
    sfcxxSetDouble(t, 1, 0.5);
    QZStatus st = sfcxxExecute(t);
    double total = 0;
    char *unit = nullptr;
    if (st != 0 || sfcxxGetDouble(t, 2, &total) != 0 || sfcxxGetString(t, 3, &unit) != 0) {
        std::fprintf(stderr, "host: scale failed with status 0x%08X\n", static_cast<unsigned>(st));
        return 1;
    }
    std::printf("revision %d: total = %g %s\n", static_cast<int>(revision), total, unit ? unit : "(missing)");
    return 0;
}

}  // namespace

int main() {
    SF_GCB *g = sfcxxGetHandle(2, 0, nullptr, 0, 0, 0, nullptr);
    if (!g) {
        std::fprintf(stderr, "host: the service did not start\n");
        return 1;
    }
    int rc = run(g);
    if (sfcxxShutdown(g) != 0) rc = 1;
    return rc;
}
