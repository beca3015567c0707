// The fixture's VX4 road header, which may include the core below it.
#pragma once
#include "core/service.h"
