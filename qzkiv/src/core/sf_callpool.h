// The call pool of a worker: what sfGetKIVContext hands a C module as its
// transactionPool. Its blocks live until the call's outputs have been copied
// into the table, then the pool is wound back to where the call found it.
#pragma once

#include <sf_types.h>

namespace sf {

// Where a call found its worker's call pool; rewinding to it frees every
// block taken since. Plain data: it lives in frames a jump may cross.
struct CallMark {
    void *chunk;
    char *top;
    uint64_t blocks;
    uint64_t bytes;
};

// Makes the worker's call pool, with its first chunk, in the worker's
// transaction pool (which frees it with everything else). False when the
// pool has no room.
bool makeCallPool(SF_ENV_INT *env);

// The pool's state now, and the pool wound back to a mark taken before:
// pointer moves, unless the call took chunks beyond the first, which go back
// to the transaction pool. Only the worker's own thread calls these.
CallMark markCallPool(SF_ENV_INT *env);
void rewindCallPool(SF_ENV_INT *env, const CallMark &mark);

}  // namespace sf
