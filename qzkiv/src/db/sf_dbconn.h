// What the collector and the shutdown need of a user context's VX4 database
// connection (sf_dbconn.cpp): stopping its retry thread and closing it.
#pragma once

#include <sf_export.h>
#include <sf_types.h>

namespace sf {

// Tells the context's "Connection Retry" thread to end and waits for it,
// bounded by the time one attempt can take. True when no thread is left
// (its objects are then destroyed); false when it did not end in time: its
// events and the context must then stay, as the thread still uses them.
bool stopConnRetry(SF_GCB *g, SF_USER_CONTEXT *ctx);

// Disconnects, then frees the context's table-services handles and its
// connection text. The retry thread has been stopped.
void closeContextConnection(SF_GCB *g, SF_USER_CONTEXT *ctx);

}  // namespace sf

extern "C" {
// Main routine of "Connection Retry": tries once every retry interval until
// it connects or "ConnTerm" is posted.
SF_EXPORT uint64_t ConnThreadMain(void *ctx);
// Destroys the retry thread's objects; the thread has ended or was stopped.
SF_EXPORT void sfConnThreadCleanup(SF_USER_CONTEXT *ctx);
}
