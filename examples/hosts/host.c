/* host.c - the smallest C host of the service: start it, publish a C module,
 * execute one function with inputs and outputs, print them, shut down. */
#include <sf_service.h>
#include <stdio.h>

/* describe() takes an array (followed by its count) and a text; it hands back
 * a number and a text allocated from the calling worker's own pool. */
static const char *kModule =
    "#define KIV_Public_Func_Proto_Begin\n"
    "void describe(const double *xs, const int32_t n, const char *name, double *mean, char **label);\n"
    "#define KIV_Public_Func_Proto_End\n"
    "void describe(const double *xs, const int32_t n, const char *name, double *mean, char **label) {\n"
    "    struct SF_KIV_CONTEXT ctx;\n"
    "    double sum = 0;\n"
    "    int32_t i, k = 0;\n"
    "    for (i = 0; i < n; ++i) sum += xs[i];\n"
    "    *mean = n > 0 ? sum / n : 0;\n"
    "    sfGetKIVContext(&ctx);\n"
    "    char *text = (char *)qzmAlloc(ctx.transactionPool, (QZMemSize)64, (uint32_t)0);\n"
    "    if (text) {\n"
    "        while (name && name[k] && k < 50) { text[k] = name[k]; ++k; }\n"
    "        text[k++] = ':'; text[k++] = ' '; text[k++] = (char)('0' + n % 10); text[k] = 0;\n"
    "    }\n"
    "    *label = text;\n"
    "}\n";

int main(void) {
    /* Two workers, the default encoding, no configuration file, default collector timing. */
    SF_GCB *g = sfGetHandle(2, 0, NULL, 0, 0, 0, NULL, 0, NULL, NULL, 0, NULL, NULL);
    if (!g) {
        fprintf(stderr, "host: the service did not start\n");
        return 1;
    }
    int rc = 1;
    SF_USER_CONTEXT *user = sfNewUserContext(g, "example");
    SF_MODULE_CONTEXT *module = user ? sfNewModuleContext(g, user, SF_LANG_C, "stats", 0) : NULL;
    int32_t revision = module ? sfPublish(g, module, kModule, "stats.c") : 0;
    if (revision <= 0) {
        fprintf(stderr, "host: publishing failed\n");
    } else {
        char entry[] = "describe";
        SFSym_h t = sfSymCreate(g, module, (uint32_t)revision, entry);
        double xs[] = {1.5, 2.5, 4.0};
        /* Slots: the inputs first (xs, name), then the outputs (mean, label). */
        sfSymSetDoubleArray(t, 0, xs, 3);
        sfSymSetString(t, 1, "sample");
        QZStatus st = sfExecute(t);
        double mean = 0;
        char *label = NULL;
        if (st == 0 && sfSymGetDouble(t, 2, &mean) == 0 && sfSymGetString(t, 3, &label) == 0) {
            printf("revision %d: mean = %g, label = %s\n", (int)revision, mean, label ? label : "(missing)");
            rc = 0;
        } else {
            fprintf(stderr, "host: describe failed with status 0x%08X\n", (unsigned)st);
        }
        sfSymDestroy(t);
    }
    if (sfShutdown(g) != 0) rc = 1;
    return rc;
}
