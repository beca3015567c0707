/* Every scalar kind in and out. */
#define KIV_Public_Func_Proto_Begin
void kinds(const int i, const int64_t big, const double d, const unsigned char flag, const char *s,
           int *io, int64_t *bo, double *dout, unsigned char *fo, char **so);
#define KIV_Public_Func_Proto_End
static char sbuf[64];
void kinds(const int i, const int64_t big, const double d, const unsigned char flag, const char *s,
           int *io, int64_t *bo, double *dout, unsigned char *fo, char **so) {
    int k = 0;
    *io = i + 1; *bo = big * 2; *dout = d / 2; *fo = !flag;
    /* Stopping at 60 leaves room for the ending: at most, '!' lands at index 60 and the terminator
       at 61, inside the 64 bytes of sbuf. */
    while (s[k] && k < 60) { sbuf[k] = s[k]; k++; }
    sbuf[k] = '!'; sbuf[k + 1] = 0; *so = sbuf;
}
