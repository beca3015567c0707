// What the C code generator is given before a VX4 or C module's own text:
// the table handle type, the C layout of the value structs and of the service
// structs that generated code reads, and the table functions it may call,
// each bound to its address with its prototype text. The sizes, offsets and
// texts are a published format.
#include "args/sfsym_internal.h"

#include <qzext_cg.h>

#include <cstddef>

using namespace sfsym;

namespace {
// Describes the argument table to generated C code through constant tables of fields, structs and
// functions, and feeds them to a code builder. Struct tables point to field tables, and a null
// name ends each list. defineFunctions walks them in a fixed order, typedef first, then structs,
// then functions, because later text uses earlier names. It reaches the builder only through
// BuilderOps, which sfSymDefineFunctions fills with adapters for QZGBuilder. The helper here turns
// a function's address into the untyped pointer an entry holds, which drops the signature, so the
// compiler cannot compare it with the prototype text.
template <typename F> void *fn(F *f) { return reinterpret_cast<void *>(f); }
}  // namespace

extern "C" {

// Each row gives a field's name, its size in bytes, its offset, and its declaration with %s in
// place of the name. These three pointers sit at 0, 8 and 16, which makes an entry 24 bytes long.
const SF_FIELD_DEF sfExternEntryDefinition[] = {
    {"name", 8, 0, "const char* %s"},
    {"addr", 8, 8, "void* %s"},
    {"prototype", 8, 16, "const char* %s"},
    {nullptr, 0, 0, nullptr},
};

// The indicator takes one byte, and bytes 1 to 7 are padding so that the double starts on a
// multiple of 8. That gives the 16 bytes stated in sfSymStructDefs.
const SF_FIELD_DEF sfDoubleDefinition[] = {
    {"ind", 1, 0, "int8_t %s"},
    {"val", 8, 8, "double %s"},
    {nullptr, 0, 0, nullptr},
};
// The count ends at byte 20, and four bytes of padding bring the struct to 24, a multiple of its
// pointer alignment.
const SF_FIELD_DEF sfDoubleArrayDefinition[] = {
    {"ind", 8, 0, "int8_t *%s"},
    {"val", 8, 8, "void *%s"},
    {"num", 4, 16, "int32_t %s"},
    {nullptr, 0, 0, nullptr},
};
// A four-byte value needs only three bytes of padding after the indicator, so the struct is 8
// bytes, half the size of the double form.
const SF_FIELD_DEF sfIntDefinition[] = {
    {"ind", 1, 0, "int8_t %s"},
    {"val", 4, 4, "int %s"},
    {nullptr, 0, 0, nullptr},
};
// The offsets must equal those of the double, bigint and bool arrays, because the table reads all
// four through SFSymNumArrayValue, which is declared with SF_INT_ARR.
const SF_FIELD_DEF sfIntArrayDefinition[] = {
    {"ind", 8, 0, "int8_t *%s"},
    {"val", 8, 8, "void *%s"},
    {"num", 4, 16, "int32_t %s"},
    {nullptr, 0, 0, nullptr},
};
// Both fields are single bytes, so there is no padding and an array of these advances by 2 bytes.
const SF_FIELD_DEF sfBoolDefinition[] = {
    {"ind", 1, 0, "int8_t %s"},
    {"val", 1, 1, "unsigned char %s"},
    {nullptr, 0, 0, nullptr},
};
// The count is declared as int here and as int32_t in the other numeric arrays; both take the 4
// bytes stated.
const SF_FIELD_DEF sfBoolArrayDefinition[] = {
    {"ind", 8, 0, "int8_t *%s"},
    {"val", 8, 8, "void *%s"},
    {"num", 4, 16, "int %s"},
    {nullptr, 0, 0, nullptr},
};
// The layout is that of the double form, with the value at 8, but the two remain separate types
// for generated code.
const SF_FIELD_DEF sfBigintDefinition[] = {
    {"ind", 1, 0, "int8_t %s"},
    {"val", 8, 8, "int64_t %s"},
    {nullptr, 0, 0, nullptr},
};
// val is untyped, so generated code has to cast it to the element type before indexing.
const SF_FIELD_DEF sfBigintArrayDefinition[] = {
    {"ind", 8, 0, "int8_t *%s"},
    {"val", 8, 8, "void *%s"},
    {"num", 4, 16, "int32_t %s"},
    {nullptr, 0, 0, nullptr},
};
// A negative curlen marks a missing text, as cTextOf shows. The struct ends at byte 24, exactly
// where SFSymCStringValue puts the table's own buffer pointer, so it cannot grow without moving
// that.
const SF_FIELD_DEF sfStringDefinition[] = {
    {"s", 8, 0, "char *%s"},
    {"curlen", 8, 8, "int64_t %s"},
    {"alloclen", 8, 16, "int64_t %s"},
    {nullptr, 0, 0, nullptr},
};
// The last count ends at byte 36 and padding brings the struct to 40. That is the whole value area
// of a slot, so no private words fit behind it, unlike the scalar string.
const SF_FIELD_DEF sfStringArrayDefinition[] = {
    {"s", 8, 0, "struct SF_CSTRING *%s"},
    {"num", 4, 8, "int32_t %s"},
    {"getCache", 8, 16, "char** %s"},
    {"dataReturned", 8, 24, "char** %s"},
    {"numReturned", 4, 32, "int32_t %s"},
    {nullptr, 0, 0, nullptr},
};
// The first three fields have the offsets of the C form, but the elements are VX4 strings. The
// fields end at byte 24 while the struct is entered as 32, so its last 8 bytes are not described
// to generated code.
const SF_FIELD_DEF sfVX4StringArrayDefinition[] = {
    {"s", 8, 0, "struct _VX4String *%s"},
    {"num", 4, 8, "int32_t %s"},
    {"getCache", 8, 16, "char** %s"},
    {nullptr, 0, 0, nullptr},
};
// Elements of a date array lie 16 bytes apart, so element 3 starts at byte 48. The zone is a
// pointer to text held elsewhere.
const SF_FIELD_DEF sfC_DTDefinition[] = {
    {"millisecondsSince1960", 8, 0, "int64_t %s"},
    {"szTimeZone", 8, 8, "const char *%s"},
    {nullptr, 0, 0, nullptr},
};
// Only the elements and their count are shown. The caches that the array getter fills are left
// out, though they are part of the 32 bytes entered for the struct.
const SF_FIELD_DEF sfC_DTArrayDefinition[] = {
    {"val", 8, 0, "void *%s"},
    {"num", 4, 8, "int32_t %s"},
    {nullptr, 0, 0, nullptr},
};
// Generated code sees the low byte of the 64-bit type code.
const SF_FIELD_DEF sfArgumentDefinition[] = {
    {"type", 8, 0, "uint8_t %s"},
    {"form", 4, 16, "int %s"},
    {nullptr, 0, 0, nullptr},
};

// The size is stated apart from the fields because it may exceed where they end: the fields of
// SF_C_DT_ARR stop at byte 12, yet the struct is 32. SF_ARG must stay at 64, since generated code
// would otherwise step wrongly from one slot to the next.
const SF_STRUCT_DEF sfSymStructDefs[] = {
    {"SF_DOUBLE", 16, sfDoubleDefinition},
    {"SF_DOUBLE_ARR", 24, sfDoubleArrayDefinition},
    {"SF_INT", 8, sfIntDefinition},
    {"SF_INT_ARR", 24, sfIntArrayDefinition},
    {"SF_BIGINT", 16, sfBigintDefinition},
    {"SF_BIGINT_ARR", 24, sfBigintArrayDefinition},
    {"SF_BOOL", 2, sfBoolDefinition},
    {"SF_BOOL_ARR", 24, sfBoolArrayDefinition},
    {"SF_CSTRING", 24, sfStringDefinition},
    {"SF_CSTRING_ARR", 40, sfStringArrayDefinition},
    {"SF_VX4STRING_ARR", 32, sfVX4StringArrayDefinition},
    {"SF_C_DT", 16, sfC_DTDefinition},
    {"SF_C_DT_ARR", 32, sfC_DTArrayDefinition},
    {"SF_ARG", 64, sfArgumentDefinition},
    {nullptr, 0, nullptr},
};

// Rows need not follow memory order, as each has its own offset: Pool is listed last but lies
// first, at 144. The handles are declared void *, so generated code needs no pool or journal
// types.
const SF_FIELD_DEF sfGCBDefinition[] = {
    {"qzPtr", 8, 152, "void *%s"},
    {"cgFactory", 8, 216, "void *%s"},
    {"jnlh", 8, 192, "void *%s"},
    {"cgJnl", 8, 200, "void *%s"},
    {"Pool", 8, 144, "void *%s"},
    {nullptr, 0, 0, nullptr},
};
// The struct is entered as 16 bytes, of which only the first pointer is described. Three of the
// structs below embed it by value, so a change of size would move their ends.
const SF_FIELD_DEF sfSFUSEREXTDataDef[] = {
    {"pData", 8, 0, "void *%s"},
    {nullptr, 0, 0, nullptr},
};
// userExt starts at 1048896 and its 16 bytes reach 1048912, the full size of the struct. The large
// stretch between gcb and userExt is not described.
const SF_FIELD_DEF sfEnvDefinition[] = {
    {"threadNdx", 4, 0, "int32_t %s"},
    {"gcb", 8, 304, "struct SF_GCB *%s"},
    {"userExt", 16, 1048896, "struct SF_USER_EXT %s"},
    {nullptr, 0, 0, nullptr},
};
// pTimeZoneMap takes bytes 344 to 351, userExt follows at 352, and its 16 bytes end the struct at
// 368. The registry count at 204 likewise ends right where the registry pointer begins.
const SF_FIELD_DEF sfUserContextDefinition[] = {
    {"name", 8, 176, "char *%s"},
    {"numRegEntries", 4, 204, "int %s"},
    {"nameRegistry", 8, 208, "void *%s"},
    {"userExt", 16, 352, "struct SF_USER_EXT %s"},
    {"pTimeZoneMap", 8, 344, "struct SFEGenericContainer* %s"},
    {nullptr, 0, 0, nullptr},
};
// The name sits at 176, as in the user context, and owner leads from a module to that context.
// userExt fills the last 16 bytes, from 520 to 536.
const SF_FIELD_DEF sfModuleContextDefinition[] = {
    {"name", 8, 176, "char *%s"},
    {"owner", 8, 496, "struct SF_USER_CONTEXT *%s"},
    {"userExt", 16, 520, "struct SF_USER_EXT %s"},
    {nullptr, 0, 0, nullptr},
};
// Only the entry count is open to generated code; the other 32 bytes of the container are not
// described.
const SF_FIELD_DEF sfGenericContainerDefinition[] = {
    {"nEntries", 8, 16, "int64_t %s"},
    {nullptr, 0, 0, nullptr},
};
// Two pointers fill the whole 16 bytes, so nothing of this struct is hidden.
const SF_FIELD_DEF sfKIVContextDefinition[] = {
    {"gcb", 8, 0, "struct SF_GCB *%s"},
    {"transactionPool", 8, 8, "void *%s"},
    {nullptr, 0, 0, nullptr},
};

// SF_USER_EXT stands before the three structs that hold it by value, because C needs the full
// definition of an embedded struct first. Structs used only through pointers have no such need.
// defineFunctions does not pass this list on; it hands over sfSymStructDefs alone.
const SF_STRUCT_DEF sfStructDefs[] = {
    {"SF_GCB", 392, sfGCBDefinition},
    {"SF_USER_EXT", 16, sfSFUSEREXTDataDef},
    {"SF_ENV_INT", 1048912, sfEnvDefinition},
    {"SF_USER_CONTEXT", 368, sfUserContextDefinition},
    {"SF_MODULE_CONTEXT", 536, sfModuleContextDefinition},
    {"SFEGenericContainer", 40, sfGenericContainerDefinition},
    {"SF_KIV_CONTEXT", 16, sfKIVContextDefinition},
    {nullptr, 0, nullptr},
};

// Generated code calls through the address but passes arguments as the prototype text says, so a
// changed signature has to be changed in the text by hand. Of the date kinds only the Datetime
// functions are listed, without their Accept forms. New entries go before the null row, since the
// walk stops there.
const SF_EXTERN_ENTRY sfSymExterns[] = {
    {"_sfSymCreate", fn(_sfSymCreate),
     "SFSym_h _sfSymCreate( struct SF_GCB* gcb, struct SF_MODULE_CONTEXT* moduleContext, int32_t revision, char* entryPoint, int32_t threadNdx);"},
    {"sfSymDestroy", fn(sfSymDestroy),
     "void sfSymDestroy(SFSym_h pTbl);"},
    {"sfSymGetInt", fn(sfSymGetInt),
     "int32_t sfSymGetInt(const SFSym_h pTbl, int32_t ndx, int32_t* pOutData);"},
    {"sfSymAddInt", fn(sfSymAddInt),
     "int32_t sfSymAddInt(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymSetInt", fn(sfSymSetInt),
     "int32_t sfSymSetInt(SFSym_h pTbl, int32_t ndx, int32_t value);"},
    {"sfSymVX4GetInt", fn(sfSymVX4GetInt),
     "struct SF_INT* sfSymVX4GetInt(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetIntArray", fn(sfSymGetIntArray),
     "int32_t sfSymGetIntArray(const SFSym_h pTbl, int32_t ndx, int32_t** pOutData, int32_t* pOutArraySize);"},
    {"sfSymSetIntArray", fn(sfSymSetIntArray),
     "int32_t sfSymSetIntArray(SFSym_h pTbl, int32_t ndx, int32_t *value, int32_t size);"},
    {"sfSymAddIntArray", fn(sfSymAddIntArray),
     "int32_t sfSymAddIntArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetIntArray", fn(sfSymVX4GetIntArray),
     "struct SF_INT_ARR* sfSymVX4GetIntArray(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetBigInt", fn(sfSymGetBigInt),
     "int32_t sfSymGetBigInt(const SFSym_h pTbl, int32_t ndx, int64_t* pOutData);"},
    {"sfSymSetBigInt", fn(sfSymSetBigInt),
     "int32_t sfSymSetBigInt(SFSym_h pTbl, int32_t ndx, int64_t value);"},
    {"sfSymAddBigInt", fn(sfSymAddBigInt),
     "int32_t sfSymAddBigInt(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetBigInt", fn(sfSymVX4GetBigInt),
     "struct SF_BIGINT* sfSymVX4GetBigInt(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetBigIntArray", fn(sfSymGetBigIntArray),
     "int32_t sfSymGetBigIntArray(const SFSym_h pTbl, int32_t ndx, int64_t** pOutData, int32_t* pOutArraySize);"},
    {"sfSymSetBigIntArray", fn(sfSymSetBigIntArray),
     "int32_t sfSymSetBigIntArray(SFSym_h pTbl, int32_t ndx, int64_t *value, int32_t size);"},
    {"sfSymAddBigIntArray", fn(sfSymAddBigIntArray),
     "int32_t sfSymAddBigIntArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetBigIntArray", fn(sfSymVX4GetBigIntArray),
     "struct SF_BIGINT_ARR* sfSymVX4GetBigIntArray(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetDouble", fn(sfSymGetDouble),
     "int32_t sfSymGetDouble(const SFSym_h pTbl, int32_t ndx, double* pOutData);"},
    {"sfSymAddDouble", fn(sfSymAddDouble),
     "int32_t sfSymAddDouble(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymSetDouble", fn(sfSymSetDouble),
     "int32_t sfSymSetDouble(SFSym_h pTbl, int32_t ndx, double value);"},
    {"sfSymVX4GetDouble", fn(sfSymVX4GetDouble),
     "struct SF_DOUBLE* sfSymVX4GetDouble(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetDoubleArray", fn(sfSymGetDoubleArray),
     "int32_t sfSymGetDoubleArray(const SFSym_h pTbl, int32_t ndx, double** pOutData, int32_t* pOutArraySize);"},
    {"sfSymSetDoubleArray", fn(sfSymSetDoubleArray),
     "int32_t sfSymSetDoubleArray(SFSym_h pTbl, int32_t ndx, double *value, int32_t size);"},
    {"sfSymAddDoubleArray", fn(sfSymAddDoubleArray),
     "int32_t sfSymAddDoubleArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetDoubleArray", fn(sfSymVX4GetDoubleArray),
     "struct SF_DOUBLE_ARR* sfSymVX4GetDoubleArray(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetBool", fn(sfSymGetBool),
     "int32_t sfSymGetBool(const SFSym_h pTbl, int32_t ndx, unsigned char* val);"},
    {"sfSymSetBool", fn(sfSymSetBool),
     "int32_t sfSymSetBool(SFSym_h pTbl, int32_t ndx, unsigned char value);"},
    {"sfSymAddBool", fn(sfSymAddBool),
     "int32_t sfSymAddBool(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetBool", fn(sfSymVX4GetBool),
     "struct SF_BOOL* sfSymVX4GetBool(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetBoolArray", fn(sfSymGetBoolArray),
     "int32_t sfSymGetBoolArray(const SFSym_h pTbl, int32_t ndx, unsigned char** pOutData, int32_t* pOutArraySize);"},
    {"sfSymSetBoolArray", fn(sfSymSetBoolArray),
     "int32_t sfSymSetBoolArray(SFSym_h pTbl, int32_t ndx, unsigned char *value, int32_t size);"},
    {"sfSymAddBoolArray", fn(sfSymAddBoolArray),
     "int32_t sfSymAddBoolArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetBoolArray", fn(sfSymVX4GetBoolArray),
     "struct SF_BOOL_ARR* sfSymVX4GetBoolArray(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetString", fn(sfSymGetString),
     "int32_t sfSymGetString(const SFSym_h pTbl, int32_t ndx, char** pOutData);"},
    {"sfSymSetString", fn(sfSymSetString),
     "int32_t sfSymSetString(SFSym_h pTbl, int32_t ndx, const char* value);"},
    {"sfSymAddString", fn(sfSymAddString),
     "int32_t sfSymAddString(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetString", fn(sfSymVX4GetString),
     "struct _VX4String* sfSymVX4GetString(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymCGetString", fn(sfSymCGetString),
     "struct SF_CSTRING* sfSymCGetString(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetStringArray", fn(sfSymGetStringArray),
     "int32_t sfSymGetStringArray(const SFSym_h pTbl, int ndx, char*** pOutValue, int32_t* pOutSize);"},
    {"sfSymSetStringArray", fn(sfSymSetStringArray),
     "int32_t sfSymSetStringArray(SFSym_h pTbl, int ndx, char** pData, int32_t size);"},
    {"sfSymAddStringArray", fn(sfSymAddStringArray),
     "int32_t sfSymAddStringArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymVX4GetStringArray", fn(sfSymVX4GetStringArray),
     "struct SF_VX4STRING_ARR* sfSymVX4GetStringArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymCGetStringArray", fn(sfSymCGetStringArray),
     "struct SF_CSTRING_ARR* sfSymCGetStringArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetDatetime", fn(sfSymGetDatetime),
     "int32_t sfSymGetDatetime(const SFSym_h pTbl, int32_t ndx, int64_t* pMilliseconds, const char** pTimeZoneID);"},
    {"sfSymSetDatetime", fn(sfSymSetDatetime),
     "int32_t sfSymSetDatetime(SFSym_h pTbl, int32_t ndx, int64_t milliseconds, const char* szTimeZoneID);"},
    {"sfSymAddDatetime", fn(sfSymAddDatetime),
     "int32_t sfSymAddDatetime(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetDatetimeArray", fn(sfSymGetDatetimeArray),
     "int32_t sfSymGetDatetimeArray(const SFSym_h pTbl, int32_t ndx, int64_t** pMillisecondValues, const char*** pTimeZoneIDValues, int32_t* pSize);"},
    {"sfSymSetDatetimeArray", fn(sfSymSetDatetimeArray),
     "int32_t sfSymSetDatetimeArray(SFSym_h pTbl, int32_t ndx, int64_t* millisecondValues, const char** timeZoneIDValues, int32_t size);"},
    {"sfSymAddDatetimeArray", fn(sfSymAddDatetimeArray),
     "int32_t sfSymAddDatetimeArray(SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetVX4Compiler", fn(sfSymGetVX4Compiler),
     "struct QZEDS* sfSymGetVX4Compiler(SFSym_h pTbl);"},
    {"sfSymGetVX4ExecutionContext", fn(sfSymGetVX4ExecutionContext),
     "struct QZEDSC_EXEC* sfSymGetVX4ExecutionContext(SFSym_h pTbl);"},
    {"sfSymGetArgument", fn(sfSymGetArgument),
     "struct SF_ARG* sfSymGetArgument(const SFSym_h pTbl, int32_t ndx);"},
    {"_setCString", fn(_setCString),
     "void _setCString(SFSym_h pTbl, int32_t ndx, struct SF_CSTRING*);"},
    {"sfSymIsMissing", fn(sfSymIsMissing),
     "unsigned char sfSymIsMissing(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymSetMissing", fn(sfSymSetMissing),
     "void sfSymSetMissing(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymIsPassByRef", fn(sfSymIsPassByRef),
     "unsigned char sfSymIsPassByRef(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymIsOutputArg", fn(sfSymIsOutputArg),
     "unsigned char sfSymIsOutputArg(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetArraySize", fn(sfSymGetArraySize),
     "int32_t sfSymGetArraySize(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymGetSize", fn(sfSymGetSize),
     "int32_t sfSymGetSize(const SFSym_h pTbl);"},
    {"sfSymGetInputCount", fn(sfSymGetInputCount),
     "int32_t sfSymGetInputCount(const SFSym_h pTbl);"},
    {"sfSymGetType", fn(sfSymGetType),
     "int32_t sfSymGetType(const SFSym_h pTbl, int32_t ndx);"},
    {"sfSymSetRawPointer", fn(sfSymSetRawPointer),
     "void sfSymSetRawPointer(SFSym_h pTbl, int32_t ndx, void* value);"},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"

// The tables above describe the real layouts.
static_assert(sizeof(SF_GCB) == 392 && offsetof(SF_GCB, qzPtr) == 152 && offsetof(SF_GCB, cgFactory) == 216 &&
                  offsetof(SF_GCB, jnlh) == 192 && offsetof(SF_GCB, cgJnl) == 200 && offsetof(SF_GCB, Pool) == 144,
              "sfGCBDefinition");
// A member added to the struct that shifts these offsets stops the build here, before generated
// code could read the wrong bytes.
static_assert(sizeof(SF_ENV_INT) == 1048912 && offsetof(SF_ENV_INT, gcb) == 304 &&
                  offsetof(SF_ENV_INT, userExt) == 1048896,
              "sfEnvDefinition");
// The size and this one offset pin the tail: 344 plus an 8-byte pointer gives 352, and the 16
// bytes of userExt complete 368.
static_assert(sizeof(SF_USER_CONTEXT) == 368 && offsetof(SF_USER_CONTEXT, pTimeZoneMap) == 344,
              "sfUserContextDefinition");
// owner is the link that generated code follows to the user context, so its offset is checked
// along with the size.
static_assert(sizeof(SF_MODULE_CONTEXT) == 536 && offsetof(SF_MODULE_CONTEXT, owner) == 496,
              "sfModuleContextDefinition");
static_assert(sizeof(SFEGenericContainer) == 40 && sizeof(SF_KIV_CONTEXT) == 16, "sfStructDefs");

namespace sfsym {

void defineFunctions(const BuilderOps *ops, void *builder) {
    // The typedef has to come first because the prototypes below name SFSym_h.
    ops->addText(builder, "typedef void* SFSym_h;\n");
    // Prototypes return pointers to structs such as SF_INT, so the definitions go in before the
    // functions.
    ops->defineStructs(builder, sfSymStructDefs);
    for (const SF_EXTERN_ENTRY *e = sfSymExterns; e->name; ++e) {
        ops->declareExtern(builder, e->name, e->addr);
        // An entry without a prototype is still bound to its address but gets no declaration text.
        // The prototypes are added without line breaks, which works because each ends in a
        // semicolon.
        if (e->prototype) ops->addText(builder, e->prototype);
    }
}

}  // namespace sfsym

// The exported form: the same declarations straight into a code builder, for
// compilers that hold a builder and no emitter of their own. Text goes to the
// builder's first part; its answers are not checked here, a failure shows up
// when the builder compiles.
extern "C" SF_EXPORT void sfSymDefineFunctions(QZGBuilder *builder) {
    if (!builder) return;
    // The lambdas capture nothing, so they convert to the plain function pointers BuilderOps
    // holds. One constant table can therefore serve each call, with the builder passed along as an
    // untyped pointer.
    static const sfsym::BuilderOps kOps = {
        [](void *b, const char *text) {
            // The cast is valid because the builder passed below is the same QZGBuilder that came
            // in.
            auto *g = static_cast<QZGBuilder *>(b);
            g->ops->qzgAddText(g, 1, text, -1);
        },
        [](void *b, const char *name, void *address) {
            auto *g = static_cast<QZGBuilder *>(b);
            g->ops->qzgDeclareExtern(g, name, address);
        },
        [](void *b, const SF_STRUCT_DEF *defs) {
            auto *g = static_cast<QZGBuilder *>(b);
            // The cast relies on SF_STRUCT_DEF and QZGStructDef having the same layout, including
            // the field tables they point to. A change to one has to be matched in the other.
            g->ops->qzgDefineStructs(g, reinterpret_cast<const QZGStructDef *>(defs), -1);
        },
    };
    sfsym::defineFunctions(&kOps, builder);
}
