// A public header of the check-layers fixture: every folder may include it.
#pragma once
