// A private header of the fixture's stand-in kernel.
#pragma once
