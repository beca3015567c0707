// Boot kit: installation defaults (patch areas and the boot-definition
// library), the path-state options and the image-server bridge.
#include "boot_internal.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace bk {

char emptyText[1] = {0};

char *copyText(const char *s) {
    size_t n = std::strlen(s) + 1;
    char *c = static_cast<char *>(std::malloc(n));
    if (c != nullptr) std::memcpy(c, s, n);
    return c;
}

char *copyOrEmpty(const char *s) { return s == nullptr ? emptyText : copyText(s); }

void freeField(char *field) {
    if (field != emptyText) std::free(field);
}

}  // namespace bk

extern "C" {

// Patch areas: an installer writes its values over the text after '='. They
// must stay writable data and must survive the linker.
__attribute__((visibility("hidden"), used)) char install_qzpath[1001] = "Install_QZPATH=0";
__attribute__((visibility("hidden"), used)) char default_options[512] = "QZ_Default_Options=0";

QZKS_EXPORT uint64_t qzInstall = 0;

static const char *afterEquals(const char *area) {
    const char *eq = std::strchr(area, '=');
    return eq != nullptr ? eq + 1 : bk::emptyText;
}

QZKS_EXPORT const char *qz_get_install_qzpath(void) { return afterEquals(install_qzpath); }
QZKS_EXPORT const char *qz_get_default_options(void) { return afterEquals(default_options); }

QZKS_EXPORT uint64_t *setinstallpath(uint64_t word) {
    qzInstall = word;
    return &qzInstall;
}

// A value from the boot-definition library: a heap copy, or "" when the
// function is missing or gives nothing.
static char *definitionValue(void *lib, const char *entry) {
    void *sym = dlsym(lib, entry);
    if (sym == nullptr) return bk::emptyText;
    const char *text = reinterpret_cast<bk_text_getter>(sym)();
    return text == nullptr ? bk::emptyText : bk::copyText(text);
}

// A leading '0' marks the value; it is dropped and the mark kept in the flag.
static void dropMark(char *value, uint32_t *flag) {
    if (value == nullptr || value[0] != '0') return;
    std::memmove(value, value + 1, std::strlen(value));
    *flag = 1;
}

// A directory whose definition path does not fit its 2048-byte buffer is
// skipped as if it held no library.
QZKS_EXPORT int32_t sk_get_boot_info(const char *directory, bk_boot_info *record) {
    if (directory == nullptr || directory[0] == 0 || record == nullptr) return 0;
    static const char *const kNames[] = {"qzdef.dat", "qzdef.so"};
    char path[2048];
    bool found = false;
    for (const char *name : kNames) {
        int n = std::snprintf(path, sizeof path, "%s/%s", directory, name);
        struct stat st;
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        if (stat(path, &st) == 0) {
            found = true;
            break;
        }
    }
    if (!found) return 0;
    void *lib = dlopen(path, RTLD_LAZY);
    if (lib == nullptr) return 0;
    char *install = definitionValue(lib, "qz_get_install_qzpath");
    char *options = definitionValue(lib, "qz_get_default_options");
    char *root = definitionValue(lib, "qz_hazorrt");
    dlclose(lib);

    record->installPathFlag = record->defaultOptionsFlag = record->rootValueFlag = 0;
    dropMark(install, &record->installPathFlag);
    dropMark(options, &record->defaultOptionsFlag);
    dropMark(root, &record->rootValueFlag);
    record->installPath = install;
    record->defaultOptions = options;
    record->rootValue = root;
    if (bk::notesOn()) {
        std::printf("NOTE: QZDEF Location      [%s] \n", path);
        std::printf("NOTE:       Install       [%s] \n", install ? install : "");
        std::printf("NOTE:       Options       [%s] \n", options ? options : "");
        std::printf("NOTE:       ZORTROOT      [%s] \n", root ? root : "");
        std::fflush(stdout);
    }
    return 1;
}

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "nopath LETTERS" in any boot option: t 1, i 2, c 4, p 8, e 16.
QZKS_EXPORT uint32_t bk_initial_pathstate(const bk_boot_context *context) {
    if (context == nullptr || context->optionCount <= 0 || context->options == nullptr) return 0;
    uint32_t mask = 0;
    for (int32_t k = 0; k < context->optionCount; ++k) {
        const char *p = context->options[k];
        if (p == nullptr) continue;
        bool afterNopath = false;
        for (;;) {
            while (isBlank(*p)) ++p;
            if (*p == 0) break;
            const char *word = p;
            while (*p != 0 && !isBlank(*p)) ++p;
            size_t len = static_cast<size_t>(p - word);
            if (afterNopath) {
                for (size_t i = 0; i < len; ++i) switch (word[i]) {
                        case 't': mask |= 1; break;
                        case 'i': mask |= 2; break;
                        case 'c': mask |= 4; break;
                        case 'p': mask |= 8; break;
                        case 'e': mask |= 16; break;
                        default: break;
                    }
            }
            afterNopath = len == 6 && std::memcmp(word, "nopath", 6) == 0;
        }
    }
    return mask;
}

// The bridge stays loaded when it hands out a server.
QZKS_EXPORT bk_is_server *quorl_create_handle(int32_t version) {
    static const char kBridge[] = "./quorl.so";
    void *lib = dlopen(kBridge, RTLD_LAZY);
    if (lib == nullptr) {
        const char *err = dlerror();
        std::printf("DLERROR: %s %s\n", kBridge, err ? err : "");
        std::fflush(stdout);
        return nullptr;
    }
    void *sym = dlsym(lib, "quorl");
    if (sym == nullptr) {
        dlclose(lib);
        return nullptr;
    }
    return reinterpret_cast<bk_quorl_entry>(sym)(version);
}

static char *copyOrNull(const char *s) { return s == nullptr ? nullptr : bk::copyText(s); }

// The QZROOT copy stays in the record for the caller, who frees it.
QZKS_EXPORT bk_is_connection *bkis_connect(int32_t argc, char **argv, int32_t flags, bk_is_request *request,
                                           int32_t version) {
    if (request == nullptr) return nullptr;
    request->qzmount = std::getenv("QZMOUNT");
    request->qzroot = copyOrNull(std::getenv("QZROOT"));
    request->qzpp = copyOrNull(std::getenv("QZPP"));
    request->qzrepl = copyOrNull(std::getenv("QZREPL"));
    request->sdsbox = copyOrNull(std::getenv("SDSBOX"));
    request->reply2 = request->reply;
    bk_is_connection *connection = nullptr;
    bk_is_server *server = quorl_create_handle(version);
    if (server != nullptr && server->ops != nullptr && server->ops->connect != nullptr)
        connection = server->ops->connect(server, argc, argv, flags, request);
    std::free(request->qzpp);
    std::free(request->qzrepl);
    std::free(request->sdsbox);
    request->qzpp = request->qzrepl = request->sdsbox = nullptr;
    request->qzmount = nullptr;
    return connection;
}

}  // extern "C"
