// Boot kit: finds the kernel library, calls its boot entry, shuts it down.
#include "boot_internal.h"

#include <qzks_kernel.h>
#include <qzks_text.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The boot-information record handed to a kernel, with the kit's own trailer:
// the kernel sees the first 88 bytes. The kit frees the record when that
// kernel is destroyed; until then it stays listed (and reachable).
struct BootRecord {
    bk_boot_info info;
    QZHandle *handle;
    BootRecord *next;
};
static_assert(offsetof(BootRecord, info) == 0, "the kernel sees the record first");

pthread_mutex_t gRecordsLock = PTHREAD_MUTEX_INITIALIZER;
BootRecord *gRecords = nullptr;

void clearInfo(bk_boot_info *info, const char *programName) {
    std::memset(info, 0, sizeof *info);
    info->programName = programName;
    info->preQzPath = info->installPath = info->cmdlineQzPath = info->qzPath = info->postQzPath = bk::emptyText;
    info->defaultOptions = info->rootValue = info->alternateRoot = bk::emptyText;
}

void freeInfoFields(bk_boot_info *info) {
    bk::freeField(info->preQzPath);
    bk::freeField(info->installPath);
    bk::freeField(info->cmdlineQzPath);
    bk::freeField(info->qzPath);
    bk::freeField(info->postQzPath);
    bk::freeField(info->defaultOptions);
    bk::freeField(info->rootValue);
    bk::freeField(info->alternateRoot);
    clearInfo(info, info->programName);
}

void freeRecord(BootRecord *rec) {
    freeInfoFields(&rec->info);
    std::free(rec);
}

void note(const char *format, const char *value) {
    std::printf(format, value);
    std::fflush(stdout);
}

// Writes a failure message into the context's buffer (nothing when the caller
// wants none) and records its length.
__attribute__((format(printf, 2, 3))) void setMessage(bk_boot_context *ctx, const char *format, ...) {
    if (ctx->message == nullptr || ctx->messageLength == 0) return;
    uint64_t capacity = ctx->messageLength;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(ctx->message, capacity, format, args);
    va_end(args);
    if (n < 0) n = 0;
    ctx->messageLength = static_cast<uint64_t>(n) < capacity ? static_cast<uint64_t>(n) : capacity - 1;
}

// Copies a message into the caller's buffer, cut to its capacity less one.
void copyToCaller(char *buffer, uint64_t *length, const char *text, uint64_t textLength) {
    if (buffer == nullptr || length == nullptr) return;
    uint64_t capacity = *length;
    if (capacity == 0) return;  // not even room for the terminator
    uint64_t n = textLength < capacity - 1 ? textLength : capacity - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    *length = n;
}

// The alternate root named in ZORV9_OPTIONS ("-set zorroot ROOT"); the last
// hit wins. A root that does not fit `size` bytes is ignored.
void altRootFromOptions(const char *p, char *root, size_t size) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (*p != 0) {
        if ((std::strncmp(p, "-set", 4) == 0 || std::strncmp(p, "-SET", 4) == 0) && blank(p[4])) {
            p += 5;
            while (blank(*p)) ++p;
            if ((std::strncmp(p, "zorroot", 7) == 0 || std::strncmp(p, "ZORROOT", 7) == 0) && blank(p[7])) {
                p += 8;
                while (blank(*p)) ++p;
                const char *start = p;
                while (*p != 0 && !blank(*p)) ++p;
                size_t len = static_cast<size_t>(p - start);
                if (len < size) {
                    std::memcpy(root, start, len);
                    root[len] = 0;
                }
            }
            continue;
        }
        ++p;
    }
}

// "-set zorroot ROOT" on the command line; overrides ZORV9_OPTIONS.
void altRootFromArgs(uint64_t argc, char **argv, char *root, size_t size) {
    for (uint64_t i = 0; i < argc; ++i) {
        if (argv[i] == nullptr || std::strcmp(argv[i], "-set") != 0 || i + 1 >= argc) continue;
        const char *name = argv[i + 1];
        if (name != nullptr && (std::strcmp(name, "zorroot") == 0 || std::strcmp(name, "ZORROOT") == 0)) {
            if (i + 2 >= argc) break;
            const char *value = argv[i + 2];
            if (value != nullptr && std::strlen(value) < size) std::strcpy(root, value);
            i += 2;
        } else {
            i += 1;
        }
    }
}

enum SearchResult { kNotFound, kFound, kFailed };

// Tries one element of a search list: element '/' name.
SearchResult tryElement(const char *element, size_t length, bk_boot_context *ctx, bk_is_connection *conn) {
    char path[1024];
    size_t nameLength = std::strlen(ctx->name);
    // A path that does not fit its buffer is skipped like a missing file.
    if (length + 1 + nameLength + 1 > sizeof path) return kNotFound;
    std::memcpy(path, element, length);
    path[length] = '/';
    std::memcpy(path + length + 1, ctx->name, nameLength + 1);
    if (conn != nullptr && conn->ops != nullptr && conn->ops->fetch != nullptr) (void)conn->ops->fetch(conn, path);
    struct stat st;
    if (stat(path, &st) != 0) return kNotFound;
    void *lib = dlopen(path, RTLD_LAZY);
    if (lib == nullptr) {
        const char *err = dlerror();
        setMessage(ctx, " Cannot dlopen [%s] : [%s]\n", ctx->name, err ? err : "");
        return kFailed;
    }
    void *entry = dlsym(lib, "qzBoot6");
    if (entry == nullptr) {
        dlclose(lib);
        setMessage(ctx, " 'qzBoot'  Entry point missing : [%s]\n", ctx->name);
        return kFailed;
    }
    ctx->entry = reinterpret_cast<QZBootEntry>(entry);
    ctx->library = lib;
    if (std::getenv("WHICHQZ") != nullptr) note("QZ: [%s]\n", path);
    return kFound;
}

// Elements between ':' separators; a run of ':' counts as one, and an empty
// list or a leading ':' gives one empty element (the root directory).
SearchResult searchList(const char *list, bk_boot_context *ctx, bk_is_connection *conn) {
    const char *p = list;
    if (*p == 0 || *p == ':') {
        SearchResult r = tryElement(p, 0, ctx, conn);
        if (r != kNotFound) return r;
    }
    while (*p != 0) {
        while (*p == ':') ++p;
        if (*p == 0) break;
        const char *start = p;
        while (*p != 0 && *p != ':') ++p;
        SearchResult r = tryElement(start, static_cast<size_t>(p - start), ctx, conn);
        if (r != kNotFound) return r;
    }
    return kNotFound;
}

const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }

// The image server, when WUSEIS says "y.." or the command line starts with
// "-set imgsrv"; its replies go to the request's buffer.
bk_is_connection *connectImageServer(uint64_t argc, char **argv, bk_is_request *request) {
    const char *wuseis = std::getenv("WUSEIS");
    bool imageServer = wuseis != nullptr && std::strlen(wuseis) == 3 && wuseis[0] == 'y';
    if (argc >= 3 && argv != nullptr && argv[1] != nullptr && argv[2] != nullptr &&
        std::strncmp(argv[1], "-set", 4) == 0 && std::strcmp(argv[2], "imgsrv") == 0)
        imageServer = true;
    if (!imageServer) return nullptr;
    int32_t n = argc > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(argc);
    return bkis_connect(n, argv, 0, request, 2);
}

// The alternate root (ZORV9_OPTIONS, then the command line) into `altRoot`;
// a root with a zorexe directory gives the installation path.
void readAlternateRoot(uint64_t argc, char **argv, bk_boot_info *info, char *altRoot, size_t size, bool notes) {
    if (const char *zo = std::getenv("ZORV9_OPTIONS")) altRootFromOptions(zo, altRoot, size);
    altRootFromArgs(argc, argv, altRoot, size);
    if (altRoot[0] == 0) return;
    info->alternateRoot = bk::copyText(altRoot);
    char probe[1024];
    char install[2048];
    struct stat st;
    int n = std::snprintf(probe, sizeof probe, "%s/zorexe", altRoot);
    int m = std::snprintf(install, sizeof install, "%s/zorexe:%s/utilities/bin", altRoot, altRoot);
    if (n > 0 && static_cast<size_t>(n) < sizeof probe && m > 0 && static_cast<size_t>(m) < sizeof install &&
        stat(probe, &st) == 0 && S_ISDIR(st.st_mode)) {
        info->installPath = bk::copyText(install);
        if (notes) note("NOTE: ALT ZORROOT [%s]\n", altRoot);
    } else if (notes) {
        note("NOTE: ALT ZORROOT [%s] Not Valid\n", altRoot);
    }
}

// Boot-definition library beside the program, else under the alternate root;
// the one found replaces the installation path the alternate root gave.
void readBootDefinition(bk_boot_info *info, const char *altRoot) {
    char *before = info->installPath;
    int32_t gotDefinition = 0;
    if (info->programName != nullptr) {
        char dir[1024];
        const char *slash = std::strrchr(info->programName, '/');
        if (slash == nullptr) {
            std::strcpy(dir, ".");
        } else {
            size_t len = static_cast<size_t>(slash - info->programName);
            if (len >= sizeof dir) len = 0;  // too long: no directory
            std::memcpy(dir, info->programName, len);
            dir[len] = 0;
        }
        gotDefinition = sk_get_boot_info(dir, info);
    }
    if (!gotDefinition && altRoot[0] != 0) gotDefinition = sk_get_boot_info(altRoot, info);
    if (gotDefinition) bk::freeField(before);
}

// The default options: the boot definition's, else the image's, without a
// leading '0' or '1'.
void applyDefaultOptions(const bk_boot_info *info) {
    const char *options = orEmpty(info->defaultOptions);
    if (options[0] == 0) options = qz_get_default_options();
    if (options[0] == '0' || options[0] == '1') ++options;
    bk_initialize_default_options(options);
}

// The installation path: the boot record's, else the image's.
const char *installPathOf(const bk_boot_info *info, bool notes) {
    const char *installPath = orEmpty(info->installPath);
    if (installPath[0] != 0) return installPath;
    installPath = qz_get_install_qzpath();
    if (installPath[0] == '0') ++installPath;
    if (notes) note("NOTE: QZ Paths accessed from image [ %s]\n", installPath);
    return installPath;
}

// The kernel library's name: QZMKNAME when it fits, the debug kernel under
// QZDEBUG, else the default.
void nameLibrary(bk_boot_context *ctx) {
    const char *qzmkname = std::getenv("QZMKNAME");
    const char *qzdebug = std::getenv("QZDEBUG");
    if (qzmkname != nullptr && std::strlen(qzmkname) < BK_LIBRARY_NAME_SIZE) {
        ctx->nameKind = BK_NAME_KIND_NAMED;
        std::strcpy(ctx->name, qzmkname);
    } else if (qzmkname == nullptr && qzdebug != nullptr) {
        ctx->nameKind = BK_NAME_KIND_DEBUG;
        std::strcpy(ctx->name, "qzmkd.so");
    } else {
        ctx->nameKind = BK_NAME_KIND_DEFAULT;
        std::strcpy(ctx->name, "qzmk.so");
    }
}

// A search that found nothing says where it looked, in a buffer of its own
// when the caller's may be too small.
void reportNotFound(bk_boot_context *ctx, const char *pathList) {
    static const char kLocate[] = " Cannot Locate [%s] in [%s]";
    if (ctx->message == nullptr || ctx->messageLength == 0) return;
    size_t heapSize = std::strlen(ctx->name) + std::strlen(pathList) + 32;
    char *heap = static_cast<char *>(std::malloc(heapSize));
    if (heap != nullptr) {
        int n = std::snprintf(heap, heapSize, kLocate, ctx->name, pathList);
        ctx->message = heap;
        ctx->messageLength = n > 0 ? static_cast<uint64_t>(n) : 0;
    } else {
        setMessage(ctx, kLocate, ctx->name, pathList);
    }
}

// QZ_PATHLIST (the parts present, one ':' between them) is exported, then
// the kernel library is searched for along QZMK, else along that list.
SearchResult searchPathList(const char *const (&parts)[5], const char *qzmk, bk_boot_context *ctx,
                            bk_is_connection *conn, bool notes) {
    static const char kPrefix[] = "QZ_PATHLIST=";
    size_t size = sizeof kPrefix;
    for (const char *part : parts) size += std::strlen(part) + 1;
    char *assignment = static_cast<char *>(std::malloc(size));
    if (assignment == nullptr) {
        setMessage(ctx, "Cannot Allocate Memory for QZ_PATHLIST");
        return kFailed;
    }
    char *w = assignment;
    std::memcpy(w, kPrefix, sizeof kPrefix - 1);
    w += sizeof kPrefix - 1;
    bool first = true;
    for (const char *part : parts) {
        size_t len = std::strlen(part);
        if (len == 0) continue;
        if (!first) *w++ = ':';
        std::memcpy(w, part, len);
        w += len;
        first = false;
    }
    *w = 0;
    if (notes) note("NOTE: PUTENV [%s]\n", assignment);
    const char *pathList = assignment + sizeof kPrefix - 1;
    bkset_env("QZ_PATHLIST", pathList);

    SearchResult result = qzmk != nullptr ? searchList(qzmk, ctx, conn) : kNotFound;
    if (result == kNotFound) result = searchList(pathList, ctx, conn);
    if (result == kNotFound) {
        result = kFailed;
        reportNotFound(ctx, pathList);
    }
    std::free(assignment);
    return result;
}

}  // namespace

extern "C" {

QZKS_EXPORT QZHandle *oldQzHandle = nullptr;
QZKS_EXPORT uint32_t qz_handle_use_count = 0;

QZKS_EXPORT int32_t bk_unload_qz(void *library) { return library != nullptr ? dlclose(library) : 0; }

// The kernel pushes its handle while it boots and pops it while it is
// destroyed; the handle current before the first push comes back at 0.
QZKS_EXPORT QZStatus qzboot_handle_manager(QZHandle *handle) {
    qzzsLocaleCacheReset();  // no locale outlives its kernel
    if (handle != nullptr) {
        if (qz_handle_use_count == 0) oldQzHandle = Exported_QZHandle;
        ++qz_handle_use_count;
        Exported_QZHandle = handle;
    } else if (qz_handle_use_count > 0) {
        if (--qz_handle_use_count == 0) Exported_QZHandle = oldQzHandle;
    }
    return QZ_OK;
}

// Buffers: the alternate root and the program's directory are 1024 bytes and
// a value that does not fit is ignored (as if not given); the root-based
// installation path is 2048 bytes and is not set when it does not fit.
QZKS_EXPORT int32_t bk_find_qz(uint64_t argc, char **argv, bk_boot_context *ctx) {
    if (ctx == nullptr || ctx->info == nullptr) return 0;
    bk_boot_info *info = ctx->info;
    const bool notes = bk::notesOn();
    bk_clear_option_environment(qz_startup_clear_env_table);

    char reply[1024];
    reply[0] = 0;
    bk_is_request request;
    std::memset(&request, 0, sizeof request);
    request.reply = reply;
    request.capacity = sizeof reply;
    bk_is_connection *conn = connectImageServer(argc, argv, &request);

    // The record starts empty: everything below fills it afresh.
    clearInfo(info, argc > 0 && argv != nullptr ? argv[0] : nullptr);
    char altRoot[1024];
    altRoot[0] = 0;
    if (argc > 0 && argv != nullptr) {
        readAlternateRoot(argc, argv, info, altRoot, sizeof altRoot, notes);
        readBootDefinition(info, altRoot);
    }
    applyDefaultOptions(info);
    bk_initialize_option_environment(argc, argv, qz_startup_env_table);
    const char *installPath = installPathOf(info, notes);

    const char *qzpath = orEmpty(std::getenv("QZPATH"));
    const char *cmdline = orEmpty(std::getenv("CMDLINE_QZPATH"));
    const char *pre = orEmpty(std::getenv("PRE_QZPATH"));
    const char *post = orEmpty(std::getenv("POST_QZPATH"));
    info->qzPath = bk::copyText(qzpath);
    info->cmdlineQzPath = bk::copyText(cmdline);
    info->preQzPath = bk::copyText(pre);
    info->postQzPath = bk::copyText(post);
    const char *qzmk = std::getenv("QZMK");
    nameLibrary(ctx);

    const char *root = altRoot[0] != 0 ? altRoot : orEmpty(info->rootValue);
    if (root[0] != 0) {
        bkset_env("ZORROOT", root);
        if (notes) note("NOTE: PUTENV [ZORROOT=%s]\n", root);
    }
    const char *const parts[] = {pre, cmdline, qzpath, installPath, post};
    SearchResult result = searchPathList(parts, qzmk, ctx, conn, notes);

    // The connection is released at every end of the search.
    if (conn != nullptr && conn->ops != nullptr && conn->ops->release != nullptr) conn->ops->release(conn);
    std::free(request.qzroot);
    return result == kFound ? 1 : 0;
}

QZKS_EXPORT QZHandle *qzBootOpt(uint64_t argc, char **argv, int32_t optionCount, char **options,
                                char *errorBuffer, uint64_t *errorLength) {
    bk_boot_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    char message[BK_MESSAGE_CAPACITY];
    message[0] = 0;
    ctx.message = message;
    ctx.messageLength = errorLength != nullptr ? BK_MESSAGE_CAPACITY : 0;

    BootRecord *rec = static_cast<BootRecord *>(std::malloc(sizeof(BootRecord)));
    if (rec == nullptr) {
        static const char kNoMemory[] = "qzBoot Failure: Malloc Failure boot options";
        copyToCaller(errorBuffer, errorLength, kNoMemory, sizeof kNoMemory - 1);
        return nullptr;
    }
    clearInfo(&rec->info, nullptr);
    rec->handle = nullptr;
    rec->next = nullptr;
    ctx.info = &rec->info;
    ctx.optionCount = optionCount;
    ctx.options = options;

    if (!bk_find_qz(argc, argv, &ctx)) {
        uint64_t length = ctx.message == message ? strnlen(message, sizeof message) : ctx.messageLength;
        copyToCaller(errorBuffer, errorLength, ctx.message, length);
        if (ctx.message != message) std::free(ctx.message);
        freeRecord(rec);
        return nullptr;
    }

    QZHandle *h = ctx.entry(argc, argv, errorBuffer, errorLength, &ctx, qzboot_handle_manager, options,
                            static_cast<int64_t>(optionCount));
    if (h == nullptr) {
        bk_unload_qz(ctx.library);
        freeRecord(rec);
        return nullptr;
    }
    rec->handle = h;
    pthread_mutex_lock(&gRecordsLock);
    rec->next = gRecords;
    gRecords = rec;
    pthread_mutex_unlock(&gRecordsLock);
    return h;
}

QZKS_EXPORT QZHandle *qzBoot(uint64_t argc, char **argv, char *errorBuffer, uint64_t *errorLength) {
    return qzBootOpt(argc, argv, 0, nullptr, errorBuffer, errorLength);
}

QZKS_EXPORT QZStatus qzDestroy(QZHandle *handle) {
    if (handle == nullptr) return QZ_OK;
    void *library = nullptr;
    if (handle->qzHandleDestroy != nullptr) (void)handle->qzHandleDestroy(handle, qzboot_handle_manager, &library);
    // The kernel is gone: the record it was handed can go too.
    BootRecord *rec = nullptr;
    pthread_mutex_lock(&gRecordsLock);
    for (BootRecord **p = &gRecords; *p != nullptr; p = &(*p)->next)
        if ((*p)->handle == handle) {
            rec = *p;
            *p = rec->next;
            break;
        }
    pthread_mutex_unlock(&gRecordsLock);
    if (rec != nullptr) freeRecord(rec);
    if (library != nullptr) bk_unload_qz(library);
    return QZ_OK;
}

}  // extern "C"
