// The exported sfcxx wrappers of publishing, executing, revision information,
// statistics and the argument tables: each passes its arguments unchanged to
// the service operation of the same stem and returns its result unchanged.
#include <sf_service.h>

extern "C" {
SF_EXPORT int32_t sfcxxPublish(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *source, const char *publishTag) {
    return sfPublish(gcb, module, source, publishTag);
}
SF_EXPORT QZStatus sfcxxGetCompilationMessages(SF_GCB *gcb, SF_MODULE_CONTEXT *module, char ***messages,
                                               int32_t *count) {
    return sfGetCompilationMessages(gcb, module, messages, count);
}
SF_EXPORT SF_DICTIONARY *sfcxxCopyRevisionDictionary(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision) {
    return sfCopyRevisionDictionary(gcb, module, revision);
}
SF_EXPORT void sfcxxFreeRevisionDictionaryCopy(SF_GCB *gcb, SF_DICTIONARY *copy) {
    sfFreeRevisionDictionaryCopy(gcb, copy);
}
SF_EXPORT KivServiceStats *sfcxxGetKIVServiceStats(SF_GCB *gcb) { return sfGetKIVServiceStats(gcb); }
SF_EXPORT QZStatus sfcxxExecute(SFSym_h table) { return sfExecute(table); }
SF_EXPORT SFSym_h sfcxxCreate(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision, char *entryPoint) {
    return sfSymCreate(gcb, module, revision, entryPoint);
}
SF_EXPORT void sfcxxDestroy(SFSym_h t) { sfSymDestroy(t); }
SF_EXPORT unsigned char sfcxxIsMissing(const SFSym_h t, int32_t ndx) { return sfSymIsMissing(t, ndx); }
SF_EXPORT int32_t sfcxxGetArraySize(const SFSym_h t, int32_t ndx) { return sfSymGetArraySize(t, ndx); }
SF_EXPORT int32_t sfcxxGetSize(const SFSym_h t) { return sfSymGetSize(t); }
SF_EXPORT int32_t sfcxxGetInputCount(const SFSym_h t) { return sfSymGetInputCount(t); }
SF_EXPORT int32_t sfcxxGetInt(const SFSym_h t, int32_t ndx, int32_t *out) { return sfSymGetInt(t, ndx, out); }
SF_EXPORT int32_t sfcxxSetInt(SFSym_h t, int32_t ndx, int32_t value) { return sfSymSetInt(t, ndx, value); }
SF_EXPORT int32_t sfcxxAddInt(SFSym_h t, int32_t ndx) { return sfSymAddInt(t, ndx); }
SF_EXPORT int32_t sfcxxGetIntArray(const SFSym_h t, int32_t ndx, int32_t **out, int32_t *count) {
    return sfSymGetIntArray(t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetIntArray(SFSym_h t, int32_t ndx, int32_t *values, int32_t count) {
    return sfSymSetIntArray(t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddIntArray(SFSym_h t, int32_t ndx) { return sfSymAddIntArray(t, ndx); }
SF_EXPORT int32_t sfcxxGetBigInt(const SFSym_h t, int32_t ndx, int64_t *out) { return sfSymGetBigInt(t, ndx, out); }
SF_EXPORT int32_t sfcxxSetBigInt(SFSym_h t, int32_t ndx, int64_t value) { return sfSymSetBigInt(t, ndx, value); }
SF_EXPORT int32_t sfcxxAddBigInt(SFSym_h t, int32_t ndx) { return sfSymAddBigInt(t, ndx); }
SF_EXPORT int32_t sfcxxGetBigIntArray(const SFSym_h t, int32_t ndx, int64_t **out, int32_t *count) {
    return sfSymGetBigIntArray(t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetBigIntArray(SFSym_h t, int32_t ndx, int64_t *values, int32_t count) {
    return sfSymSetBigIntArray(t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddBigIntArray(SFSym_h t, int32_t ndx) { return sfSymAddBigIntArray(t, ndx); }
SF_EXPORT int32_t sfcxxGetDouble(const SFSym_h t, int32_t ndx, double *out) { return sfSymGetDouble(t, ndx, out); }
SF_EXPORT int32_t sfcxxSetDouble(SFSym_h t, int32_t ndx, double value) { return sfSymSetDouble(t, ndx, value); }
SF_EXPORT int32_t sfcxxAddDouble(SFSym_h t, int32_t ndx) { return sfSymAddDouble(t, ndx); }
SF_EXPORT int32_t sfcxxGetDoubleArray(const SFSym_h t, int32_t ndx, double **out, int32_t *count) {
    return sfSymGetDoubleArray(t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetDoubleArray(SFSym_h t, int32_t ndx, double *values, int32_t count) {
    return sfSymSetDoubleArray(t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddDoubleArray(SFSym_h t, int32_t ndx) { return sfSymAddDoubleArray(t, ndx); }
SF_EXPORT int32_t sfcxxGetBool(const SFSym_h t, int32_t ndx, unsigned char *out) { return sfSymGetBool(t, ndx, out); }
SF_EXPORT int32_t sfcxxSetBool(SFSym_h t, int32_t ndx, unsigned char value) { return sfSymSetBool(t, ndx, value); }
SF_EXPORT int32_t sfcxxAddBool(SFSym_h t, int32_t ndx) { return sfSymAddBool(t, ndx); }
SF_EXPORT int32_t sfcxxGetBoolArray(const SFSym_h t, int32_t ndx, unsigned char **out, int32_t *count) {
    return sfSymGetBoolArray(t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetBoolArray(SFSym_h t, int32_t ndx, unsigned char *values, int32_t count) {
    return sfSymSetBoolArray(t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddBoolArray(SFSym_h t, int32_t ndx) { return sfSymAddBoolArray(t, ndx); }
SF_EXPORT int32_t sfcxxGetString(const SFSym_h t, int32_t ndx, char **out) { return sfSymGetString(t, ndx, out); }
SF_EXPORT int32_t sfcxxSetString(SFSym_h t, int32_t ndx, const char *value) { return sfSymSetString(t, ndx, value); }
SF_EXPORT int32_t sfcxxAddString(SFSym_h t, int32_t ndx) { return sfSymAddString(t, ndx); }
SF_EXPORT int32_t sfcxxGetStringArray(const SFSym_h t, int ndx, char ***out, int32_t *count) {
    return sfSymGetStringArray(t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetStringArray(SFSym_h t, int ndx, char **values, int32_t count) {
    return sfSymSetStringArray(t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddStringArray(SFSym_h t, int32_t ndx) { return sfSymAddStringArray(t, ndx); }
SF_EXPORT int32_t sfcxxGetTime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone) {
    return sfSymGetTime(t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxAddTime(SFSym_h t, int32_t ndx) { return sfSymAddTime(t, ndx); }
SF_EXPORT int32_t sfcxxSetTime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone) {
    return sfSymSetTime(t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxGetTimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count) {
    return sfSymGetTimeArray(t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxSetTimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count) {
    return sfSymSetTimeArray(t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxAddTimeArray(SFSym_h t, int32_t ndx) { return sfSymAddTimeArray(t, ndx); }
SF_EXPORT int32_t sfcxxGetDate(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone) {
    return sfSymGetDate(t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxAddDate(SFSym_h t, int32_t ndx) { return sfSymAddDate(t, ndx); }
SF_EXPORT int32_t sfcxxSetDate(SFSym_h t, int32_t ndx, int64_t ms, const char *zone) {
    return sfSymSetDate(t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxGetDateArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count) {
    return sfSymGetDateArray(t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxSetDateArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count) {
    return sfSymSetDateArray(t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxAddDateArray(SFSym_h t, int32_t ndx) { return sfSymAddDateArray(t, ndx); }
SF_EXPORT int32_t sfcxxGetDatetime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone) {
    return sfSymGetDatetime(t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxAddDatetime(SFSym_h t, int32_t ndx) { return sfSymAddDatetime(t, ndx); }
SF_EXPORT int32_t sfcxxSetDatetime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone) {
    return sfSymSetDatetime(t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxGetDatetimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones,
                                        int32_t *count) {
    return sfSymGetDatetimeArray(t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxSetDatetimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count) {
    return sfSymSetDatetimeArray(t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxAddDatetimeArray(SFSym_h t, int32_t ndx) { return sfSymAddDatetimeArray(t, ndx); }

}  // extern "C"
