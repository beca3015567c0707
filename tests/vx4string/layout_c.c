/* The string layouts as C code (what generated code compiles) sees them. */
#include <vx4_string.h>

size_t vx4sLayoutC(int which) {
    switch (which) {
        case 0: return sizeof(_VX4String);
        case 1: return offsetof(_VX4String, strategy);
        case 2: return sizeof(VX4StrStrategy);
        case 3: return offsetof(VX4StrStrategy, charToStr);
        case 4: return sizeof(VX4StringContext);
        default: return offsetof(VX4StringContext, pipelines);
    }
}
