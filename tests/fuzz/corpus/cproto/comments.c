#define KIV_Public_Func_Proto_Begin
/* a comment */ void f(const int a); // the rest
/*/ void g(const int a); */
void h(const char *s\/* kept */);
#define KIV_Public_Func_Proto_End
