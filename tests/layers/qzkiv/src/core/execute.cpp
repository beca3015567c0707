// The fixture's core naming a road's header with angle brackets: upward.
#include "service.h"
#include <road.h>
