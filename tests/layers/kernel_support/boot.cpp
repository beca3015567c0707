// The fixture's system code reaching into the platform past include/.
#include <sf_sym.h>
#include "kernel_private.h"
