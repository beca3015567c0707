/* A sample C module: the service calls the functions declared between the
 * two markers. Inputs are const; outputs are passed by pointer; every array
 * is followed by its element count. */
void sfGetKIVContext(struct SF_KIV_CONTEXT *context); /* the service's, bound at publish */

#define KIV_Public_Func_Proto_Begin
void describe(const double *values, const int32_t count, double *mean, double *largest, int32_t *n);
void greet(const char *name, char **greeting);
#define KIV_Public_Func_Proto_End

void describe(const double *values, const int32_t count, double *mean, double *largest, int32_t *n) {
    double sum = 0, top = 0;
    for (int32_t i = 0; i < count; ++i) {
        sum += values[i];
        if (i == 0 || values[i] > top) top = values[i];
    }
    *mean = count > 0 ? sum / count : 0;
    *largest = top;
    *n = count;
}

/* A returned text must outlive the call, and two workers may run greet at
 * once: a static buffer would be shared between them. The text comes from
 * the calling worker's own transaction pool (sfGetKIVContext); when the call
 * returns, the service copies it into the argument table and then frees
 * every block the call took from that pool. */
void greet(const char *name, char **greeting) {
    struct SF_KIV_CONTEXT ctx;
    const char *hello = "Hello, ";
    size_t n = 0, h = 0;
    sfGetKIVContext(&ctx);
    while (name && name[n]) ++n;
    while (hello[h]) ++h;
    *greeting = NULL; /* missing, should the pool have no room */
    char *text = (char *)qzmAlloc(ctx.transactionPool, (QZMemSize)(h + n + 2), (uint32_t)0);
    if (!text) return;
    for (size_t i = 0; i < h; ++i) text[i] = hello[i];
    for (size_t i = 0; i < n; ++i) text[h + i] = name[i];
    text[h + n] = '!';
    text[h + n + 1] = 0;
    *greeting = text;
}
