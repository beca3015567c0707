#define X(a) ((a) \
 + 1)
/* ((( */ int f(int x) { if (x) { return -(int)x ? a = b : "s\"(" [0]; } else if (x) x = 1; }
#if (1 + (2))
#endif
