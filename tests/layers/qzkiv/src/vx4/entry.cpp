// The fixture's VX4 road reaching into a sibling road by a relative path.
#include "road.h"
#include "../python/engine.h"
