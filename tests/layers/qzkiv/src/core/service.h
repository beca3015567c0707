// The fixture's core header, which may include args below it.
#pragma once
#include "args/table.h"
