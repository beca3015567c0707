// Internal contract between the argument-table source files: the table
// record, private words kept in the slots' value areas, slot checks and
// logging.
#pragma once

#include <sf_sym.h>
#include <sf_utils.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Messages of the table.

// Slot flag of the table's own: the slot's string value is in the VX4 form
// (SF_VX4STRING / SF_VX4STRING_ARR); without it a string slot holds the C form.
#define SFSYM_FLAG_VX4FORM 0x40000000u

// The word a table carries while it lives; destroy clears it first, so a
// second destroy or an execute of a destroyed table is answered, not run.
#define SFSYM_LIVE_MARK 0x53594D54u

// The revision record a worker last found for a table, and for which module,
// number and phase of the record tree (sf::holdRevisionOnWorker).
struct SFRevisionCache {
    struct SFAtomics *record;
    const SF_MODULE_CONTEXT *module;
    uint64_t phase;
    int32_t number;
};

// Laid out by who touches what on the execute road: the first line is read
// by caller and worker and written only while the table is made or
// destroyed; each inline slot fills one line when the table starts on a
// line (table records do), so that an input the caller sets and an output
// the worker writes never share one; the words after the slots are read
// only; the execution mark is the callers' alone.
struct SFSymTable {
    SF_GCB *gcb;
    QZPoolh pool;
    SF_MODULE_CONTEXT *moduleCtx;
    uint32_t revision;
    uint32_t liveMark;  // SFSYM_LIVE_MARK from creation until destroy begins
    char *entryPoint;  // a copy in pool
    int32_t threadNdx;
    uint8_t threadBorrowed;
    int32_t language;  // SF_LANG_* of the module context
    int32_t resolvedRevision;  // the number that revision 0 stood for when the table was made
    struct SF_REVISION *resolvedRev;  // that revision; valid while an execution holds a reference on it
    SF_ARG inlineSlots[8];
    SF_ARG *slots;
    int32_t size;
    int32_t inputCount;
    // The table's own words.
    // C entry points: the revision's own copy of the entry's name and its
    // entry record, compared by address and read only while an execution
    // holds that revision; NULL otherwise.
    const char *entryIdentity;
    const struct SF_C_ENTRY *resolvedEntry;
    // VX4 tables with strings: the hold on the home of the instance whose
    // string context their strings live in (struct SF_VX4_HOME).
    struct SF_VX4_HOME *vx4Home;
    char callerLineBefore[64];
    uint32_t executing;  // 1 while an execution runs the table; taken and given back atomically
    char callerLineAfter[60];
    // VX4: the compiler and execution context strings are made in. The
    // table's own (its worker's instance) between calls; the executing
    // instance's during one, swapped in by the worker, which is why they
    // sit on a line the caller does not read on every call.
    struct QZEDS *vx4Compiler;
    struct QZEDSC_EXEC *vx4ExecContext;
    SFRevisionCache revisionCache;  // the executing worker's alone
    // VX4: where the table's method stood among the last instance's methods,
    // which every instance of a revision lays out alike; a hint only, taken
    // when that record carries the very name the call asks for.
    int32_t vx4MethodAt;
};
static_assert(offsetof(SFSymTable, inlineSlots) == 64, "the slots start on a line of their own");

// Declares slot i from a signature: type, form, output flag by index, and the
// declared size of an array.
SF_EXPORT void sfsymDeclareSlot(SFSymTable *t, int32_t i, uint64_t type, uint32_t form, uint32_t arraySize);

// Private words after the published value structs (a value area is 40 bytes).
struct __attribute__((may_alias)) SFSymCStringValue {
    SF_CSTRING v;
    char *own;  // the table's buffer of alloclen bytes; s is own or NULL between calls
    uint64_t spare;
};
struct __attribute__((may_alias)) SFSymNumArrayValue {
    SF_INT_ARR v;  // the four numeric array structs share this layout
    void *own;     // the table's element block of capacity elements
    int64_t indCount;  // VX4 tables: indicators at v.ind made before the call
};
struct __attribute__((may_alias)) SFSymDtArrayValue {
    SF_C_DT_ARR v;
    int32_t ownedCapacity;  // elements of val when the table allocated it, else 0
    int32_t cacheCapacity;  // entries of msCache and zoneCache
};
static_assert(sizeof(SFSymCStringValue) == 40 && sizeof(SFSymNumArrayValue) == 40 &&
                  sizeof(SFSymDtArrayValue) == 40,
              "private words fit the value area");

inline SFSymCStringValue *cstrOf(SF_ARG *a) { return reinterpret_cast<SFSymCStringValue *>(&a->value); }
inline SFSymNumArrayValue *numArrOf(SF_ARG *a) { return reinterpret_cast<SFSymNumArrayValue *>(&a->value); }
inline SFSymDtArrayValue *dtArrOf(SF_ARG *a) { return reinterpret_cast<SFSymDtArrayValue *>(&a->value); }

namespace sfsym {

// The text of a C-form string slot: its own buffer, or NULL when missing (a
// pointer a failed routine left behind is never handed out).
inline char *cTextOf(SF_ARG *a) {
    SFSymCStringValue *v = cstrOf(a);
    return (v->v.curlen < 0 || v->v.s != v->own) ? nullptr : v->v.s;
}

inline SFSymTable *table(SFSym_h h) { return static_cast<SFSymTable *>(h); }

// Asks for the lines of a table's first slots, to be written, ahead of use:
// an execution hands them between caller and worker, and the fetches then
// overlap with the work before the first touch instead of following it.
inline void prefetchForWrite(const void *p) {
#if defined(__x86_64__)
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p, 1, 3);
#endif
}
inline void prefetchSlots(const SFSymTable *t) {
    const SF_ARG *s = t->slots;
    int32_t n = t->size < 8 ? t->size : 8;
    for (int32_t i = 0; i < n; ++i) prefetchForWrite(&s[i]);
}

inline bool isDeclared(const SF_ARG *a) { return (a->flags & SF_ARGFLAG_DECLARED) != 0; }
inline bool isStringType(uint64_t type) {
    return type == SF_ARGTYPE_CHAR || (type >= SF_ARGTYPE_VARCHAR && type <= SF_ARGTYPE_NVARCHAR);
}
inline bool isDateType(uint64_t type) {
    return type == SF_ARGTYPE_DATE || type == SF_ARGTYPE_TIME || type == SF_ARGTYPE_DATETIME;
}
// Small integers are 32-bit integers to every accessor.
inline uint64_t normType(uint64_t type) { return type == SF_ARGTYPE_SMALLINT ? SF_ARGTYPE_INT : type; }
inline bool isNumericType(uint64_t type) {
    uint64_t n = normType(type);
    return n == SF_ARGTYPE_BOOLEAN || n == SF_ARGTYPE_INT || n == SF_ARGTYPE_BIGINT || n == SF_ARGTYPE_DOUBLE;
}
// Array slots that carry an element count.
inline bool hasCount(uint64_t type) { return isNumericType(type) || isStringType(type) || isDateType(type); }
inline bool isVX4Form(const SF_ARG *a) { return (a->flags & SFSYM_FLAG_VX4FORM) != 0; }

inline double missingDouble() {
    double d;
    uint64_t bits = SF_MISSING_DOUBLE_BITS;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Pool helpers: every block of a table comes from and goes back to its pool.
inline void *alloc(QZPoolh p, uint64_t size, bool zero) {
    return p->qzmAlloc(p, size, zero ? QZ_ALLOC_ZERO : 0u);
}
inline void *grow(QZPoolh p, void *block, uint64_t size, bool zero) {
    return block ? p->qzmRealloc(p, block, size, zero ? QZ_ALLOC_ZERO : 0u) : alloc(p, size, zero);
}
inline void release(QZPoolh p, void *block) {
    if (block) p->qzmRelease(p, block);
}

// Logs a catalogue message on the service logger when the level is on; the
// arguments are 64-bit integers or pointers.
void logAt(SF_GCB *gcb, const char *line, uint32_t level, uint32_t code, ...);
#define SFSYM_STR2(x) #x
#define SFSYM_STR(x) SFSYM_STR2(x)
#define SFSYM_LOG(g, level, code, ...) ::sfsym::logAt((g), SFSYM_STR(__LINE__), (level), (code), ##__VA_ARGS__)

// The slot at ndx, or NULL after logging the bad index (SF_SYM_W_SET_INDEX
// or SF_SYM_W_GET_INDEX).
SF_ARG *slotForSet(SFSymTable *t, int32_t ndx);
SF_ARG *slotForGet(SFSymTable *t, int32_t ndx);
// The slot at ndx or NULL, without logging (operations whose callers keep the
// index in range).
inline SF_ARG *slotAt(SFSymTable *t, int32_t ndx) {
    return (t && ndx >= 0 && ndx < t->size) ? &t->slots[ndx] : nullptr;
}

// Releases what the slot's value owns and zeroes the value.
void releaseValue(SFSymTable *t, SF_ARG *a);
// Releases the old value, then declares the slot with type and form and the
// output flag by index; arraySize stays.
void redeclare(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t form);
// The conversion of a stored type to an asked type, or NULL.
SFSymConversion findGetConversion(uint64_t stored, uint64_t asked);

// Type check of the typed getters, with the rule for untyped slots.
// Answers 0, -1, -2, -3; conv gets the conversion when one applies.
int32_t checkForGet(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t form, SFSymConversion *conv);
// Common checks of a setter: the slot or NULL with *rc set (-1, -2). An
// undeclared slot is declared with declareType.
SF_ARG *checkForSet(SFSymTable *t, int32_t ndx, int32_t form, uint64_t declareType, bool (*accepts)(uint64_t),
                    int32_t *rc);

// Array setters without the Python widening, for the untyped rule.
int32_t setNumericArrayPlain(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t count);
int32_t setDateArrayPlain(SFSymTable *t, SF_ARG *a, uint64_t type, int32_t count);
int32_t setStringArrayPlain(SFSymTable *t, SF_ARG *a, int32_t count);

// C-form stores into a declared string slot: a text of length bytes (NULL:
// missing) into the slot's own buffer; count texts into an array.
int32_t storeCStringText(SFSymTable *t, SF_ARG *a, const char *text, size_t length);
int32_t storeCStringArrayTexts(SFSymTable *t, SF_ARG *a, char *const *values, int32_t count);
// After a C routine replaced an output array's element block: its elements
// are copied into the table's own block.
void takeBackNumericArray(SFSymTable *t, SF_ARG *a);

// Releases a C string array's blocks and zeroes it.
void discardCStringArray(QZPoolh pool, SF_CSTRING_ARR *arr);

// The VX4 string forms (sfsym_vx4.cpp). Every string object, copy and cache
// of a slot in the VX4 form is the table's, from its pool.
// The encoding a table's VX4 strings are made in: the service's session
// encoding.
int32_t vx4SessionCei(const SFSymTable *t);
// A string slot starts in the form of its table's language: the VX4 form,
// holding no string (missing), or the C form, missing.
void startStringForm(SFSymTable *t, SF_ARG *a);
// Destroys and releases what a VX4-form value holds; the value is zeroed.
void releaseVX4Value(SFSymTable *t, SF_ARG *a);
// Makes a VX4-form scalar missing: its string null, its copy dropped.
void setVX4Missing(SFSymTable *t, SF_ARG *a);
// A VX4-form scalar is missing without a string, or with a null one.
bool vx4ScalarMissing(const SF_ARG *a);
// Reset of a VX4-form array: every element null, every copy empty.
void resetVX4Array(SF_ARG *a);
// Stores into a checked string slot, which takes the VX4 form: a counted
// text (below 0, or no bytes for a positive length: null); count texts, with
// their lengths or (measure) their own NUL-terminated lengths.
int32_t storeVX4Text(SFSymTable *t, SF_ARG *a, const char *bytes, int64_t length);
int32_t storeVX4Array(SFSymTable *t, SF_ARG *a, const char *const *texts, const int64_t *lengths, int32_t count,
                      bool measure);
// A string slot that holds the C form starts afresh, empty, in the VX4 form.
void useVX4Form(SFSymTable *t, SF_ARG *a);
// An output string slot gets a new null string in place of its old one.
int32_t renewVX4String(SFSymTable *t, SF_ARG *a);
// The plain copies of a VX4-form scalar or array, made again from the
// strings; a copy that cannot be made is dropped and its failure answered.
int32_t refreshVX4Copy(SFSymTable *t, SF_ARG *a);
int32_t refreshVX4ArrayCopies(SFSymTable *t, SF_ARG *a);
// The two halves around a call of a VX4 routine (sfsym_vx4_prepare.cpp).
int32_t vx4PrepareBefore(SFSymTable *t);
int32_t vx4FinishAfter(SFSymTable *t);

// Adopts an element block allocated from the table's pool into a date-kind
// array slot (the buffer readers).
int32_t adoptOwnedDateArray(SFSymTable *t, int32_t ndx, uint64_t type, SF_C_DT_ARR *arr);

// The builder slots that sfSymDefineFunctions uses.
struct BuilderOps {
    void (*addText)(void *builder, const char *text);
    void (*declareExtern)(void *builder, const char *name, void *address);
    void (*defineStructs)(void *builder, const SF_STRUCT_DEF *defs);
};
SF_EXPORT void defineFunctions(const BuilderOps *ops, void *builder);

}  // namespace sfsym
