/* A fake kernel library: records what the boot kit hands to qzBoot6, pushes
 * its handle through the manager and pops it on destroy. With
 * FAKE_QZBOOT_FAIL set it refuses with its own message. */
#include "fake_kernel.h"

#include <qzks_boot.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* qzBoot6 copies the boot context into one heap record that starts with the handle, so one pointer
   serves as both QZHandle and FakeKernel. fakeDestroy, reached through that handle, undoes the
   push and frees the record. Null strings are stored as "(null)" to keep them distinct from empty
   ones. */
static void keep(char *to, const char *from) {
    snprintf(to, FAKE_TEXT, "%s", from ? from : "(null)");
}

static QZStatus fakeDestroy(QZHandle *h, QZBootHandleManager manager, void **libraryOut) {
    FakeKernel *k = (FakeKernel *)h;
    if (manager) manager(NULL);
    /* Has to be read out before the free, since the record holds the pointer. */
    if (libraryOut) *libraryOut = k->library;
    free(k);
    return QZ_OK;
}

__attribute__((visibility("default"))) QZHandle *qzBoot6(uint64_t argc, char **argv, char *errorBuffer,
                                                         uint64_t *errorLength, void *bootContext,
                                                         QZBootHandleManager manager, char **options,
                                                         int64_t optionCount) {
    (void)argv;
    bk_boot_context *ctx = (bk_boot_context *)bootContext;
    /* Checked before anything is allocated or pushed, so a refusal has nothing to undo. */
    if (getenv("FAKE_QZBOOT_FAIL")) {
        if (errorBuffer && errorLength && *errorLength) {
            /* snprintf returns the full length, 19 here: a capacity of 1024 reports 19, while a
               capacity of 10 stores 9 characters and the terminator and reports 9. */
            int n = snprintf(errorBuffer, *errorLength, "fake kernel refused");
            *errorLength = (uint64_t)n < *errorLength ? (uint64_t)n : *errorLength - 1;
        }
        return NULL;
    }
    FakeKernel *k = (FakeKernel *)calloc(1, sizeof *k);
    if (!k) return NULL;
    k->handle.magic = QZ_MAGIC_NEVO;
    k->handle.qzHandleDestroy = fakeDestroy;
    k->argc = argc;
    k->optionCount = optionCount;
    snprintf(k->option0, sizeof k->option0, "%s", optionCount > 0 && options && options[0] ? options[0] : "");
    k->errorCapacity = errorLength ? *errorLength : 0;
    k->entryMatches = ctx->entry == qzBoot6;
    k->library = ctx->library;
    k->nameKind = ctx->nameKind;
    snprintf(k->name, sizeof k->name, "%s", ctx->name);
    bk_boot_info *info = ctx->info;
    k->hadProgramName = info->programName != NULL;
    keep(k->programName, info->programName);
    keep(k->installPath, info->installPath);
    keep(k->qzPath, info->qzPath);
    keep(k->cmdlineQzPath, info->cmdlineQzPath);
    keep(k->preQzPath, info->preQzPath);
    keep(k->postQzPath, info->postQzPath);
    keep(k->defaultOptions, info->defaultOptions);
    keep(k->rootValue, info->rootValue);
    keep(k->alternateRoot, info->alternateRoot);
    k->flags[0] = info->installPathFlag;
    k->flags[1] = info->defaultOptionsFlag;
    k->flags[2] = info->rootValueFlag;
    /* Pushed last, once the record is complete; the NULL returns above leave the manager
       untouched. */
    manager(&k->handle);
    return &k->handle;
}
