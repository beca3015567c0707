// Boot kit: option tables and the environment steps. The kernel receives its
// configuration through these environment variables.
#include "boot_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" {

const bk_option_entry qz_startup_env_table[21] = {
    {"qzopt", "QZ_CMDLINE_OPTIONS"},
    {"QZPHAT", "QZPHAT"},
    {"qzphat", "QZ_CMDLINE_OPTIONS"},
    {"QZ_OPTIONS", "QZ_OPTIONS"},
    {"qz_options", "QZ_OPTIONS"},
    {"QZPATH", "QZPATH"},
    {"qzpath", "CMDLINE_QZPATH"},
    {"qzconfig", "QZCONFIG"},
    {"elslog", "ELSLOG"},
    {"ELSLOG", "ELSLOG"},
    {"ELSDEBUG", "ELSDEBUG"},
    {"elsopt", "ELSOPT"},
    {"ELSOPT", "ELSOPT"},
    {"elsdebug", "ELSDEBUG"},
    {"WHICHQZ", "WHICHQZ"},
    {"whichqz", "WHICHQZ"},
    {"QZDEBUG", "QZDEBUG"},
    {"qzdebug", "QZDEBUG"},
    {"QZMKNAME", "QZMKNAME"},
    {"qzmkname", "QZMKNAME"},
    {nullptr, nullptr},
};

// Variables every boot removes first; the option column repeats the name.
const bk_option_entry qz_startup_clear_env_table[4] = {
    {"QZ_CMDLINE_OPTIONS", "QZ_CMDLINE_OPTIONS"},
    {"CMDLINE_QZPATH", "CMDLINE_QZPATH"},
    {"QZ_Default_Options", "QZ_Default_Options"},
    {nullptr, nullptr},
};

// setenv keeps its own copy of "NAME=value" for the life of the process (and
// reuses it when the same assignment comes again), so nothing is lost or
// left dangling however often a boot repeats. Out of memory sets nothing.
QZKS_EXPORT void bkset_env(const char *name, const char *value) {
    if (name == nullptr || value == nullptr) return;
    (void)setenv(name, value, 1);
}

QZKS_EXPORT void bkunset_env(const char *name) {
    if (name == nullptr) return;
    (void)unsetenv(name);
}

QZKS_EXPORT void bk_clear_option_environment(const bk_option_entry *table) {
    if (table == nullptr) return;
    for (const bk_option_entry *row = table; row->variable != nullptr; ++row) bkunset_env(row->variable);
}

QZKS_EXPORT void bk_initialize_default_options(const char *text) {
    if (text == nullptr) return;
    bkset_env("QZ_Default_Options", text);
}

// "-set NAME VALUE" sets NAME's variable; "-set NAME" with NAME unknown
// consumes only the two; "-rtrace VALUE" sets QZ_RTRACE_ON. A pair cut short
// by the end of argv ends the walk without reading past it.
QZKS_EXPORT void bk_initialize_option_environment(uint64_t argc, char **argv, const bk_option_entry *table) {
    if (argv == nullptr) return;
    uint64_t i = 0;
    while (i < argc) {
        const char *arg = argv[i];
        if (arg != nullptr && std::strcmp(arg, "-set") == 0) {
            if (i + 1 >= argc) break;
            const char *name = argv[i + 1];
            const bk_option_entry *hit = nullptr;
            if (name != nullptr && table != nullptr)
                for (const bk_option_entry *row = table; row->option != nullptr; ++row)
                    if (std::strcmp(row->option, name) == 0) {
                        hit = row;
                        break;
                    }
            if (hit == nullptr) {
                i += 2;
                continue;
            }
            if (i + 2 >= argc) break;
            bkset_env(hit->variable, argv[i + 2]);
            i += 3;
        } else if (arg != nullptr && std::strcmp(arg, "-rtrace") == 0) {
            if (i + 1 >= argc) break;
            bkset_env("QZ_RTRACE_ON", argv[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
}

}  // extern "C"
