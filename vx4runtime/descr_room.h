// The room rule of the descriptors, shared by the descriptor files of the run
// time: the capacity of a target for a result of n units (growing a varying
// one as needed); -1 when the growth failed and the target is now null.
#pragma once

#include <qzed_descr.h>

int64_t qzedRoomStr(QZEDSC_STRING *d, int64_t n);
int64_t qzedRoomCstr(QZEDSC_CHARSTRING *d, int64_t n);
// The units a fixed descriptor's buffer holds: never more than was allocated.
int64_t qzedFixedRoomStr(const QZEDSC_STRING *d);
// The transcoding pipeline for (source, target) from the block's cache, made
// and cached on a miss; *owned: not cached, the caller destroys it; NULL with
// *oom when memory ran out.
QZTP *qzedPipelineFor(QZEDSC_EXEC *gcb, QZNls *nls, uint32_t source, uint32_t target, bool *owned, bool *oom);
