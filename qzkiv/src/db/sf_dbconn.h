// The "Connection Retry" thread of a user context's VX4 database connection
// (sf_dbconn.cpp). What the collector calls to stop it and to close the
// connection is declared with the core's other calls on the roads.
#pragma once

#include "core/sf_roads.h"

#include <sf_export.h>
#include <sf_types.h>

extern "C" {
// Main routine of "Connection Retry": tries once every retry interval until
// it connects or "ConnTerm" is posted.
SF_EXPORT uint64_t ConnThreadMain(void *ctx);
// Destroys the retry thread's objects; the thread has ended or was stopped.
SF_EXPORT void sfConnThreadCleanup(SF_USER_CONTEXT *ctx);
}
