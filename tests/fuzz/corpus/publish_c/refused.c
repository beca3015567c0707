/* A seed: prototypes that the scan refuses. */
#define KIV_Public_Func_Proto_Begin
// an output before an input, and an array without its count
void f(double *b, const double a);
void g(const double *a, const double b);
#define KIV_Public_Func_Proto_End
void f(double *b, const double a) { *b = a; }
void g(const double *a, const double b) {}
