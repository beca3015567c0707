// The exported sfcxx wrappers of publishing, executing, revision information,
// statistics and the argument tables: each passes its arguments unchanged to
// the service operation of the same stem and returns its result unchanged.
// A table wrapper claims the table's service first: once shutdown began, or
// for a destroyed table, it answers the refusal's status (a result that
// carries no status answers its "nothing" value) without reading the table.
#include "core/sf_lifetime.h"
#include "args/sfsym_internal.h"

#include <sf_service.h>

namespace {
// The cast checks nothing and leaves a null handle null; judging the pointer is left to the claim
// made with it. The const in const SFSym_h binds to the handle, not to the table behind it, so a
// getter's const promises nothing about the table's contents, and a setter's handle fits here too.
inline const SFSymTable *tableOf(const SFSym_h t) { return static_cast<const SFSymTable *>(t); }
}  // namespace

extern "C" {

// Takes a gcb and no table, like the wrappers below down to sfcxxCreate except sfcxxExecute, so no
// claim is made at this level. Whatever a call during shutdown is to answer has to come from the
// called operation.
SF_EXPORT int32_t sfcxxPublish(SF_GCB *gcb, SF_MODULE_CONTEXT *module, const char *source, const char *publishTag) {
    return sfPublish(gcb, module, source, publishTag);
}
SF_EXPORT QZStatus sfcxxGetCompilationMessages(SF_GCB *gcb, SF_MODULE_CONTEXT *module, char ***messages,
                                               int32_t *count) {
    return sfGetCompilationMessages(gcb, module, messages, count);
}
// The copy goes back through sfcxxFreeRevisionDictionaryCopy, with the gcb it was taken from.
SF_EXPORT SF_DICTIONARY *sfcxxCopyRevisionDictionary(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision) {
    return sfCopyRevisionDictionary(gcb, module, revision);
}
SF_EXPORT void sfcxxFreeRevisionDictionaryCopy(SF_GCB *gcb, SF_DICTIONARY *copy) {
    sfFreeRevisionDictionaryCopy(gcb, copy);
}
SF_EXPORT KivServiceStats *sfcxxGetKIVServiceStats(SF_GCB *gcb) { return sfGetKIVServiceStats(gcb); }
// Takes a table but makes no claim here, because sfExecute claims it itself and returns the
// refusal's status. A table runs one execution at a time: a second call while the first still runs
// gets SF_E_TABLE_BUSY. Called from the table's own worker, the request runs in place, since
// waiting there for that same worker would never end.
SF_EXPORT QZStatus sfcxxExecute(SFSym_h table) { return sfExecute(table); }
SF_EXPORT QZStatus sfcxxSetVX4Connection(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const char *connString) {
    return sfSetVX4Connection(gcb, ctx, connString);
}
SF_EXPORT SFSym_h sfcxxCreate(SF_GCB *gcb, SF_MODULE_CONTEXT *module, uint32_t revision, char *entryPoint) {
    return sfSymCreate(gcb, module, revision, entryPoint);
}
SF_EXPORT void sfcxxDestroy(SFSym_h t) {
    // The host's destroy is refused outright once no service takes calls.
    sf::Claim c;
    // With no result to carry the status, a refusal is silent: the caller cannot tell it from a
    // destroy that was done.
    if (sf::enterTable(tableOf(t), &c) != QZ_OK) return;
    sfSymDestroy(t);
    // Works from the claim alone, since the table is gone by now; nothing after sfSymDestroy may
    // read t.
    sf::leave(&c);
}
// A refused table reports the argument as missing, so a caller that tests this first does not go
// on to fetch a value. The cast keeps the fallback in the result's own type.
SF_EXPORT unsigned char sfcxxIsMissing(const SFSym_h t, int32_t ndx) {
    return sf::tableCall(tableOf(t), sfSymIsMissing, static_cast<unsigned char>(1), t, ndx);
}
// The refusal answers -1, which cannot be a length and so stays distinct from the 0 of an empty
// array.
SF_EXPORT int32_t sfcxxGetArraySize(const SFSym_h t, int32_t ndx) {
    return sf::tableCall(tableOf(t), sfSymGetArraySize, -1, t, ndx);
}
// Here 0 stands for a refusal as well as for an empty table; a loop bounded by it simply does no
// steps.
SF_EXPORT int32_t sfcxxGetSize(const SFSym_h t) { return sf::tableCall(tableOf(t), sfSymGetSize, 0, t); }
SF_EXPORT int32_t sfcxxGetInputCount(const SFSym_h t) { return sf::tableCall(tableOf(t), sfSymGetInputCount, 0, t); }
// Pattern of the typed accessors below: the first argument is what gets claimed, and those after
// the operation are handed to it as given, with ndx not range-checked here. On a refusal the
// getter is not run, so *out is to be read only after the status. Each call claims anew, so a
// shutdown may fall between two calls and an earlier success says nothing about the next one.
SF_EXPORT int32_t sfcxxGetInt(const SFSym_h t, int32_t ndx, int32_t *out) {
    return sf::tableStatusCall(tableOf(t), sfSymGetInt, t, ndx, out);
}
SF_EXPORT int32_t sfcxxSetInt(SFSym_h t, int32_t ndx, int32_t value) {
    return sf::tableStatusCall(tableOf(t), sfSymSetInt, t, ndx, value);
}
SF_EXPORT int32_t sfcxxAddInt(SFSym_h t, int32_t ndx) { return sf::tableStatusCall(tableOf(t), sfSymAddInt, t, ndx); }
// The caller passes the addresses of its own pointer and count; both are meaningful only when the
// status is QZ_OK.
SF_EXPORT int32_t sfcxxGetIntArray(const SFSym_h t, int32_t ndx, int32_t **out, int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetIntArray, t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetIntArray(SFSym_h t, int32_t ndx, int32_t *values, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetIntArray, t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddIntArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddIntArray, t, ndx);
}
SF_EXPORT int32_t sfcxxGetBigInt(const SFSym_h t, int32_t ndx, int64_t *out) {
    return sf::tableStatusCall(tableOf(t), sfSymGetBigInt, t, ndx, out);
}
SF_EXPORT int32_t sfcxxSetBigInt(SFSym_h t, int32_t ndx, int64_t value) {
    return sf::tableStatusCall(tableOf(t), sfSymSetBigInt, t, ndx, value);
}
SF_EXPORT int32_t sfcxxAddBigInt(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddBigInt, t, ndx);
}
SF_EXPORT int32_t sfcxxGetBigIntArray(const SFSym_h t, int32_t ndx, int64_t **out, int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetBigIntArray, t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetBigIntArray(SFSym_h t, int32_t ndx, int64_t *values, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetBigIntArray, t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddBigIntArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddBigIntArray, t, ndx);
}
SF_EXPORT int32_t sfcxxGetDouble(const SFSym_h t, int32_t ndx, double *out) {
    return sf::tableStatusCall(tableOf(t), sfSymGetDouble, t, ndx, out);
}
SF_EXPORT int32_t sfcxxSetDouble(SFSym_h t, int32_t ndx, double value) {
    return sf::tableStatusCall(tableOf(t), sfSymSetDouble, t, ndx, value);
}
SF_EXPORT int32_t sfcxxAddDouble(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddDouble, t, ndx);
}
SF_EXPORT int32_t sfcxxGetDoubleArray(const SFSym_h t, int32_t ndx, double **out, int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetDoubleArray, t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetDoubleArray(SFSym_h t, int32_t ndx, double *values, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetDoubleArray, t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddDoubleArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddDoubleArray, t, ndx);
}
SF_EXPORT int32_t sfcxxGetBool(const SFSym_h t, int32_t ndx, unsigned char *out) {
    return sf::tableStatusCall(tableOf(t), sfSymGetBool, t, ndx, out);
}
// The byte is not reduced to 0 or 1 on the way: a value of 2 reaches sfSymSetBool as 2.
SF_EXPORT int32_t sfcxxSetBool(SFSym_h t, int32_t ndx, unsigned char value) {
    return sf::tableStatusCall(tableOf(t), sfSymSetBool, t, ndx, value);
}
SF_EXPORT int32_t sfcxxAddBool(SFSym_h t, int32_t ndx) { return sf::tableStatusCall(tableOf(t), sfSymAddBool, t, ndx); }
SF_EXPORT int32_t sfcxxGetBoolArray(const SFSym_h t, int32_t ndx, unsigned char **out, int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetBoolArray, t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetBoolArray(SFSym_h t, int32_t ndx, unsigned char *values, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetBoolArray, t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddBoolArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddBoolArray, t, ndx);
}
SF_EXPORT int32_t sfcxxGetString(const SFSym_h t, int32_t ndx, char **out) {
    return sf::tableStatusCall(tableOf(t), sfSymGetString, t, ndx, out);
}
SF_EXPORT int32_t sfcxxSetString(SFSym_h t, int32_t ndx, const char *value) {
    return sf::tableStatusCall(tableOf(t), sfSymSetString, t, ndx, value);
}
SF_EXPORT int32_t sfcxxAddString(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddString, t, ndx);
}
SF_EXPORT int32_t sfcxxGetStringArray(const SFSym_h t, int ndx, char ***out, int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetStringArray, t, ndx, out, count);
}
SF_EXPORT int32_t sfcxxSetStringArray(SFSym_h t, int ndx, char **values, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetStringArray, t, ndx, values, count);
}
SF_EXPORT int32_t sfcxxAddStringArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddStringArray, t, ndx);
}
// The milliseconds and the zone come back as two outputs under one status, so they are to be used
// together or not at all.
SF_EXPORT int32_t sfcxxGetTime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone) {
    return sf::tableStatusCall(tableOf(t), sfSymGetTime, t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxAddTime(SFSym_h t, int32_t ndx) { return sf::tableStatusCall(tableOf(t), sfSymAddTime, t, ndx); }
SF_EXPORT int32_t sfcxxSetTime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone) {
    return sf::tableStatusCall(tableOf(t), sfSymSetTime, t, ndx, ms, zone);
}
// One count serves both arrays: with a count of 3, entries 0 to 2 of ms pair with the same entries
// of zones.
SF_EXPORT int32_t sfcxxGetTimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetTimeArray, t, ndx, ms, zones, count);
}
// The caller has to supply ms and zones of matching length, as the single count cannot describe
// two different ones.
SF_EXPORT int32_t sfcxxSetTimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetTimeArray, t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxAddTimeArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddTimeArray, t, ndx);
}
// The date, time and datetime wrappers have identical signatures, so naming the wrong kind's
// operation would still compile; when copying one, check the sfSym name against the wrapper's.
SF_EXPORT int32_t sfcxxGetDate(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone) {
    return sf::tableStatusCall(tableOf(t), sfSymGetDate, t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxAddDate(SFSym_h t, int32_t ndx) { return sf::tableStatusCall(tableOf(t), sfSymAddDate, t, ndx); }
SF_EXPORT int32_t sfcxxSetDate(SFSym_h t, int32_t ndx, int64_t ms, const char *zone) {
    return sf::tableStatusCall(tableOf(t), sfSymSetDate, t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxGetDateArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetDateArray, t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxSetDateArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetDateArray, t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxAddDateArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddDateArray, t, ndx);
}
SF_EXPORT int32_t sfcxxGetDatetime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone) {
    return sf::tableStatusCall(tableOf(t), sfSymGetDatetime, t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxAddDatetime(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddDatetime, t, ndx);
}
SF_EXPORT int32_t sfcxxSetDatetime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone) {
    return sf::tableStatusCall(tableOf(t), sfSymSetDatetime, t, ndx, ms, zone);
}
SF_EXPORT int32_t sfcxxGetDatetimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones,
                                        int32_t *count) {
    return sf::tableStatusCall(tableOf(t), sfSymGetDatetimeArray, t, ndx, ms, zones, count);
}
SF_EXPORT int32_t sfcxxSetDatetimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count) {
    return sf::tableStatusCall(tableOf(t), sfSymSetDatetimeArray, t, ndx, ms, zones, count);
}
// Like the other Add wrappers, it takes only the index and no value; values go in through the Set
// wrapper of the same kind.
SF_EXPORT int32_t sfcxxAddDatetimeArray(SFSym_h t, int32_t ndx) {
    return sf::tableStatusCall(tableOf(t), sfSymAddDatetimeArray, t, ndx);
}

}  // extern "C"
