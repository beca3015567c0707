// The one rule that turns a kernel status met by a string operation into a
// message, a result or a long jump out of the running VX4 call.
#include "vx4s_internal.h"

#include <qzed_report.h>

namespace vx4s {

namespace {

int32_t code(uint32_t status) { return static_cast<int32_t>(status); }

QZEDS *ownerOf(const VX4StringContext *ctx) { return ctx != nullptr ? ctx->owner : nullptr; }

}  // namespace

void reportInvalidArgument(VX4StringContext *ctx) {
    qzedOutputErr(ownerOf(ctx), code(VX4STR_E_INVALID_ARG_MSG), int64_t(16), U"Invalid argument");
}

uint32_t mapStatus(VX4StringContext *ctx, uint32_t status, const char *name, _VX4String *target) {
    QZEDS *owner = ownerOf(ctx);
    uint32_t result = status;
    bool fatal = false;
    switch (status) {
        case QZ_OK:
        case QZ_NLS_OK_INFO:
        case QZ_NLS_CUT:
            return 0;
        case QZ_NLS_ROUNDED:
            qzedOutputErr(owner, code(VX4STR_E_ROUNDED_MSG));
            return 0;
        case QZ_NLS_UNMAPPABLE: {
            uint32_t mode = owner != nullptr ? owner->transcodeErrorMode : 0;
            if (mode == 2) return 0;
            if (mode == 1) {
                bool quiet = ctx != nullptr && ctx->exec != nullptr && (ctx->exec->flags & QZED_XF_QUIET) != 0;
                if (!quiet) qzedOutputErr(owner, code(VX4STR_E_TRANSCODE_WARN));
                return 0;
            }
            qzedOutputErr(owner, code(VX4STR_E_TRANSCODE));
            result = VX4STR_E_TRANSCODE;
            fatal = true;
            break;
        }
        case QZ_E_NOMEM:
            qzedOutputErr(owner, code(QZ_E_NOMEM));
            fatal = true;
            break;
        case QZ_E_INVALID:
            if (name != nullptr) reportInvalidArgument(ctx);
            else qzedOutputErr(owner, code(QZ_E_INVALID));
            break;
        case QZ_NLS_BAD_CEI:
        case QZ_NLS_BEYOND_END:
            qzedOutputErr(owner, code(status));
            break;
        default:
            if (name != nullptr) qzedOutputErr(owner, code(VX4STR_E_CALL_FAILED), name, int64_t(status));
            break;
    }
    // The target is null before anything leaves this frame: a jump must not
    // leave it half written for the code that runs after the jump.
    if (target != nullptr) nullQuiet(target);
    if (fatal && ctx != nullptr && (ctx->createFlags & kCtxCreating) == 0) return qzed_ljmp_gcb(ctx->exec, result);
    return result;
}

}  // namespace vx4s

extern "C" VX4STR_EXPORT uint32_t VX4StrLogStatus(VX4StringContext *context, uint32_t status, const char *name) {
    return vx4s::mapStatus(context, status, name, nullptr);
}
