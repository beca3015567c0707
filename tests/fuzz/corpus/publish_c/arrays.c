/* Arrays of every kind in, and arrays the routine hands back. */
#define KIV_Public_Func_Proto_Begin
void arrays(const int *vals, const int n, const double ds[], const int nd, const char **names, const int nn,
            int **iout, int *ni, char ***sout, int *nso);
void none();
#define KIV_Public_Func_Proto_End
/* Static storage keeps the returned arrays valid after the call; the next call overwrites them. */
static int is[2]; static char *ss[1];
void arrays(const int *vals, const int n, const double ds[], const int nd, const char **names, const int nn,
            int **iout, int *ni, char ***sout, int *nso) {
    int k; int sum = 0;
    for (k = 0; k < n; k++) sum += vals[k];
    is[0] = sum; is[1] = nd; *iout = is; *ni = 2;
    /* The first name is read only when nn is positive; otherwise the single output string is
       "none". */
    ss[0] = nn > 0 ? (char *)names[0] : "none"; *sout = ss; *nso = 1;
}
void none() {}
