/* A C module that tries to end the process: the call ends with a status instead. */
void abort(void);
#define KIV_Public_Func_Proto_Begin
void stop(const int32_t x, int32_t *y);
#define KIV_Public_Func_Proto_End

void stop(const int32_t x, int32_t *y) {
    *y = x;
    abort();
}
