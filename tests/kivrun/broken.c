/* A C module with a mistake on line 7: its publish must fail naming this file and line. */
#define KIV_Public_Func_Proto_Begin
void twice(const int32_t x, int32_t *y);
#define KIV_Public_Func_Proto_End

void twice(const int32_t x, int32_t *y) {
    *y = x * not_declared_anywhere;
}
