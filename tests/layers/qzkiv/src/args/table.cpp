// The fixture's table reaching up into the core: an upward include, and with
// the core's include of args a circle between the two folders.
#include "args/table.h"
#include "core/service.h"
