/* A sample C module: the service calls the functions declared between the
 * two markers. Inputs are const; outputs are passed by pointer; every array
 * is followed by its element count. */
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

void greet(const char *name, char **greeting) {
    static char text[128];
    int i = 0;
    const char *hello = "Hello, ";
    while (*hello && i < 100) text[i++] = *hello++;
    while (name && *name && i < 126) text[i++] = *name++;
    text[i++] = '!';
    text[i] = 0;
    *greeting = text;
}
