// A fixture file in a folder the layer table does not name.
#include <sf_sym.h>
