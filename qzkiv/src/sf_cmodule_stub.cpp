// Placeholder until the C compiler road is in: every C operation answers
// "not supported" or nothing.
#include <sf_cmodule.h>

extern "C" {
// Answers calls for C modules without doing any work: operations with a status return
// QZ_E_UNSUPPORTED and those that answer a pointer return null, so a caller has to test for both.
// compileC also zeroes newRevision when env is given, leaving no stale revision number behind.
SF_EXPORT QZStatus compileC(SF_ENV_INT *env) {
    if (env) env->newRevision = 0;
    return QZ_E_UNSUPPORTED;
}
SF_EXPORT SF_C_ENTRY *getCEntryPt(SF_MODULE_CONTEXT *, uint32_t, const char *) { return nullptr; }
SF_EXPORT QZStatus sfTeardownCRevision(SF_GCB *, SF_MODULE_CONTEXT *, SF_REVISION *) { return QZ_E_UNSUPPORTED; }
SF_EXPORT char *sfGetQzgCSource(SF_GCB *, SF_MODULE_CONTEXT *, uint32_t) { return nullptr; }
SF_EXPORT char *sfGetPubCFuncProtos(QZPool *, const char *) { return nullptr; }
SF_EXPORT QZStatus sfScanCFuncProtos(SF_REVISION *, const char *) { return QZ_E_UNSUPPORTED; }
SF_EXPORT QZStatus genCClientCodestream(SF_ENV_INT *, SF_REVISION *) { return QZ_E_UNSUPPORTED; }
SF_EXPORT QZStatus validTypes(uint64_t, uint64_t) { return QZ_E_UNSUPPORTED; }
}
