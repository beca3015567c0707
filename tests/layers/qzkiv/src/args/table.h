// The fixture's table record, in the lowest folder of the service.
#pragma once
#include <sf_sym.h>
