// The fixture's Python road header.
#pragma once
#include "core/service.h"
