/*
 * qzks_boot.h - the boot kit: finds the kernel library, boots it and shuts it
 * down again.
 *
 * Configuration reaches the kernel through environment variables that the kit
 * sets from "-set NAME VALUE" argument pairs and installation defaults, and
 * through the boot context and boot-information record handed to qzBoot6.
 */
#ifndef QZKS_BOOT_H
#define QZKS_BOOT_H

#include <qzkernel.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Boot-information record: 88 bytes from the heap, handed to the kernel.
 * Strings that are not set point to an empty string, never NULL (a copy that
 * could not be allocated leaves its field NULL). */
typedef struct bk_boot_info {
    const char *programName;   /* 0x00 argv[0]; NULL when there is none */
    char *preQzPath;           /* 0x08 copy of PRE_QZPATH */
    char *installPath;         /* 0x10 */
    char *cmdlineQzPath;       /* 0x18 copy of CMDLINE_QZPATH */
    char *qzPath;              /* 0x20 copy of QZPATH */
    char *postQzPath;          /* 0x28 copy of POST_QZPATH */
    char *defaultOptions;      /* 0x30 */
    char *rootValue;           /* 0x38 root value from the boot-definition library */
    char *alternateRoot;       /* 0x40 */
    uint32_t installPathFlag;  /* 0x48 1: the boot-definition value began with '0' */
    uint32_t defaultOptionsFlag; /* 0x4c */
    uint32_t rootValueFlag;    /* 0x50 */
    uint32_t reserved;
} bk_boot_info;

#define BK_NAME_KIND_DEFAULT 0 /* "qzmk.so" */
#define BK_NAME_KIND_DEBUG   1 /* "qzmkd.so" */
#define BK_NAME_KIND_NAMED   2 /* QZMKNAME */
#define BK_MESSAGE_CAPACITY  8192
#define BK_LIBRARY_NAME_SIZE 255

/* Boot context: 2376 bytes, zero-filled at the start of each boot; lives only
 * for the boot call. */
typedef struct bk_boot_context {
    QZBootEntry entry;          /* 0x000 set by the search */
    void *library;              /* 0x008 dynamic-library handle of the kernel */
    uint64_t reserved10[2];     /* 0x010 */
    char *message;              /* 0x020 failure message */
    uint64_t messageLength;     /* 0x028 capacity in; the message's length after a failure */
    bk_boot_info *info;         /* 0x030 */
    uint8_t nameKind;           /* 0x038 BK_NAME_KIND_* */
    char name[BK_LIBRARY_NAME_SIZE]; /* 0x039 library name, NUL-terminated */
    uint8_t reserved138[0x93c - 0x138];
    int32_t optionCount;        /* 0x93c */
    char **options;             /* 0x940 */
} bk_boot_context;

/* {option name, environment variable}; a table ends in a NULL pair. */
typedef struct bk_option_entry {
    const char *option;
    const char *variable;
} bk_option_entry;

/* Image-server request record: 64 bytes. */
typedef struct bk_is_request {
    char *reply;      /* a 1024-byte reply buffer, first byte 0 */
    char *reply2;     /* the same pointer again */
    uint64_t capacity; /* 1024 */
    char *qzrepl;     /* copies, NULL when unset */
    char *qzpp;
    const char *qzmount; /* the QZMOUNT value itself */
    char *qzroot;
    char *sdsbox;
} bk_is_request;

typedef struct bk_is_connection bk_is_connection;
typedef struct bk_is_connection_ops {
    int32_t (*fetch)(bk_is_connection *c, const char *path);
    void (*release)(bk_is_connection *c);
} bk_is_connection_ops;
struct bk_is_connection {
    const bk_is_connection_ops *ops;
};

typedef struct bk_is_server bk_is_server;
typedef struct bk_is_server_ops {
    bk_is_connection *(*connect)(bk_is_server *s, int32_t argc, char **argv, int32_t flags, bk_is_request *request);
} bk_is_server_ops;
struct bk_is_server {
    const bk_is_server_ops *ops;
};
/* The image-server bridge "./quorl.so" exports "quorl" of this type. */
typedef bk_is_server *(*bk_quorl_entry)(int32_t version);

/* A boot-definition library (qzdef.dat / qzdef.so) exports these by name. */
typedef const char *(*bk_text_getter)(void);

QZKS_EXPORT extern const bk_option_entry qz_startup_env_table[21];
QZKS_EXPORT extern const bk_option_entry qz_startup_clear_env_table[4];
QZKS_EXPORT extern QZHandle *oldQzHandle;
QZKS_EXPORT extern uint32_t qz_handle_use_count;
QZKS_EXPORT extern uint64_t qzInstall;

/* ---- boot and shutdown ------------------------------------------------------ */
/* errorLength holds the buffer's capacity in bytes on entry, the message's length after a failure. */
QZKS_EXPORT QZHandle *qzBootOpt(uint64_t argc, char **argv, int32_t optionCount, char **options,
                                char *errorBuffer, uint64_t *errorLength);
QZKS_EXPORT QZHandle *qzBoot(uint64_t argc, char **argv, char *errorBuffer, uint64_t *errorLength);
QZKS_EXPORT QZStatus qzDestroy(QZHandle *handle);
QZKS_EXPORT QZStatus qzboot_handle_manager(QZHandle *handle);
QZKS_EXPORT int32_t bk_unload_qz(void *library);

/* ---- the search ----------------------------------------------------------------- */
QZKS_EXPORT int32_t bk_find_qz(uint64_t argc, char **argv, bk_boot_context *context);
QZKS_EXPORT int32_t sk_get_boot_info(const char *directory, bk_boot_info *record);
QZKS_EXPORT uint32_t bk_initial_pathstate(const bk_boot_context *context);
QZKS_EXPORT uint64_t *setinstallpath(uint64_t word);
QZKS_EXPORT const char *qz_get_install_qzpath(void);
QZKS_EXPORT const char *qz_get_default_options(void);

/* ---- environment ---------------------------------------------------------------- */
QZKS_EXPORT void bk_initialize_option_environment(uint64_t argc, char **argv, const bk_option_entry *table);
QZKS_EXPORT void bk_clear_option_environment(const bk_option_entry *table);
QZKS_EXPORT void bk_initialize_default_options(const char *text);
QZKS_EXPORT void bkset_env(const char *name, const char *value);
QZKS_EXPORT void bkunset_env(const char *name);

/* ---- image server ---------------------------------------------------------------- */
QZKS_EXPORT bk_is_connection *bkis_connect(int32_t argc, char **argv, int32_t flags, bk_is_request *request,
                                           int32_t version);
QZKS_EXPORT bk_is_server *quorl_create_handle(int32_t version);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZ_STATIC_ASSERT(sizeof(bk_boot_info) == 88, "boot-information record");
QZ_STATIC_ASSERT(offsetof(bk_boot_info, alternateRoot) == 0x40, "boot-information record");
QZ_STATIC_ASSERT(offsetof(bk_boot_info, installPathFlag) == 0x48, "boot-information record");
QZ_STATIC_ASSERT(offsetof(bk_boot_info, rootValueFlag) == 0x50, "boot-information record");
QZ_STATIC_ASSERT(sizeof(bk_boot_context) == 2376, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, library) == 0x08, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, message) == 0x20, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, messageLength) == 0x28, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, info) == 0x30, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, nameKind) == 0x38, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, name) == 0x39, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, optionCount) == 0x93c, "boot context");
QZ_STATIC_ASSERT(offsetof(bk_boot_context, options) == 0x940, "boot context");
QZ_STATIC_ASSERT(sizeof(bk_is_request) == 64, "image-server request record");

#endif /* QZKS_BOOT_H */
