/* A seed: a module whose body does not compile. */
#define KIV_Public_Func_Proto_Begin
void add(const int a, const int b, int *sum);
#define KIV_Public_Func_Proto_End
void add(const int a, const int b, int *sum) { *sum = a + ; }
