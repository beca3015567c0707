/*
 * qzed_native.h - native method calls: the call object that generated code
 * fills one argument at a time, the lookup of a package's native method by
 * name and signature, and the call through the method's compiled wrapper.
 *
 * Generated code calls, in this order: qzed_dnicall (once), then per call
 * qzed_dni_*_arg pushes left to right, one qzed_dni_get_<r>_method lookup,
 * the matching qzed_dni_call_<r>_method, and qzed_dni_clear; qzed_dnifree at
 * the end. A call object, its block and the block's method table belong to
 * the thread that runs the block.
 *
 * A call site whose arguments have one shape on every pass (no package
 * arguments) keeps a DniSite in its module's static storage: it asks
 * qzed_dni_site_fn first and, given a function, calls it directly with the
 * arguments the wrapper would pass, reading the pool's refusal count before
 * and after (qzed_dni_site_refused when it moved); otherwise it takes
 * the road above with the qzed_dni_get_<r>_method_site lookup, which fills the
 * site for later passes.
 */
#ifndef QZED_NATIVE_H
#define QZED_NATIVE_H

#include <qzed_conv.h>
#include <qzed_descr.h>
#include <qzed_exec.h>
#include <qzext_cg.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _VX4String;

/* ---- value types of native-method arguments and results ------------------ */
#define QZEDS_TypeInt        3u  /* "I" int32_t */
#define QZEDS_TypeBigInt     4u  /* "J" int64_t */
#define QZEDS_TypeDouble     8u  /* "F" double */
#define QZEDS_TypeVX4String  9u  /* "X" struct _VX4String */
#define QZEDS_TypeCharString 10u /* "C" QZEDSC_CHARSTRING; no return kind */
#define QZEDS_TypeString     11u /* "N" QZEDSC_STRING */
#define QZEDS_TypeNone       12u /* "V" results only */
#define QZEDS_TypeObj        13u /* "P" a package reference, as a method declares it */
#define QZEDS_TypeDate       22u /* "D" tagQZTS_DATE_STRUCT */
#define QZEDS_TypeTime       23u /* "T" tagQZTS_TIMESTAMP_STRUCT */
#define QZEDS_TypeTimeStamp  24u /* "S" tagQZTS_TIMESTAMP_STRUCT */
#define QZEDS_TypeBinary     28u /* "B" QZEDSC_CHARSTRING */
#define QZTS_VX4_PACKAGE     501u /* "P" a package reference, as a call pushes it */

/* Argument flags. 0: by value. The signature text records arrays only. */
#define QZED_DNI_ARRAY 1u
#define QZED_DNI_INOUT 2u

/* DniCall state: the signature is closed by the call's first lookup. */
#define QZED_DNI_CLOSED 1u

/* One argument: in a call object's slots and in a method's declared slots
 * alike. Every member lies from the start of `data` at its natural
 * alignment: generated code hands whole blocks of these shapes to the pushes,
 * and a wrapper reads the members at fixed addresses. */
typedef struct DniArgSlot {
    uint32_t type;  /* QZEDS_Type* or QZTS_VX4_PACKAGE */
    uint32_t flags; /* QZED_DNI_* */
    union {
        uint64_t words[3];
        struct { int8_t indicator; int32_t value; } i32;              /* INT by value */
        struct { int8_t indicator; int64_t value; } i64;              /* BIGINT by value */
        struct { int8_t indicator; double value; } f64;               /* DOUBLE by value */
        struct { int8_t indicator; tagQZTS_DATE_STRUCT value; } date; /* DATE by value: 8 bytes */
        struct { int8_t indicator; tagQZTS_TIMESTAMP_STRUCT value; } stamp; /* TIME, TIMESTAMP: 20 bytes */
        /* in/out (count 1) and arrays of the scalar and date-time types */
        struct { int8_t *indicators; void *values; int32_t count; } ref;
        /* strings, descriptors and packages in any mode (count unused by value) */
        struct { void *object; int32_t count; } obj;
    } data;
} DniArgSlot;

/* The package class of one package argument; NULL name: a NULL reference. */
typedef struct DniPackageName {
    const QZEDSC_NAME *name;
    struct DniPackageName *next;
} DniPackageName;

/* A signature: its text "(" [ "[" ] letter ... ")" return-letter, in QZChar,
 * and the package classes of its package arguments in argument order. */
typedef struct DniSignature {
    QZString *text;
    DniPackageName *head;
    DniPackageName *tail;
} DniSignature;

/* The call object. Everything it owns comes from `pool`. */
typedef struct DniCall {
    uint32_t state; /* QZED_DNI_CLOSED */
    uint32_t reserved;
    QZEDSC_EXEC *gcb;
    QZPool *pool;
    DniSignature *signature;
    DniArgSlot *args;    /* grows 5 slots at a time */
    int32_t argCount;    /* slots in use */
    int32_t argCapacity; /* slots allocated */
} DniCall;

/* What one call site resolved, for every table of one layout: static
 * storage of the generated module (so it goes with the module), zero at
 * first. Threads running the module share it: the first lookup to claim it
 * fills it once, `layout` last with release order, and readers load `layout`
 * with acquire order before the rest. */
typedef struct DniSite {
    uint64_t layout;   /* the tables' layout; 0 while empty */
    void *native;      /* the method's native function */
    int32_t index;     /* the method's index in those tables */
    uint32_t claimed;  /* non-zero once a lookup is filling it */
} DniSite;

/* A native method as the VX4 compiler declares it. */
typedef struct DniMethod {
    QZString *name;          /* matched regardless of letter case */
    const char *symbol;      /* the native C function in the table's module */
    DniSignature signature;  /* the declared signature and package classes */
    uint32_t returnType;     /* QZEDS_Type* */
    int32_t argCount;
    QZGModule *wrapper;      /* the compiled wrapper, NULL until the first lookup makes it */
    DniArgSlot *args;        /* declared slots; the wrapper reads them at fixed addresses */
    struct DniMethod *nextWrapped; /* the owning QZEDS's list of wrapped methods */
    uint32_t wrapRefused;    /* non-zero once a wrapper was found impossible: lookups fail at once */
    uint32_t reserved;
    /* Found once and kept, so that a call looks nothing up: the wrapper's
     * "__mw" (set with wrapper), and the native function with the module it
     * was found in (found again when the table names another module). */
    void *entry;
    void *native;
    void *nativeModule;
} DniMethod;

/* The methods of a table lie inline after its head. */
static inline DniMethod *qzed_dni_methods(DniMethodTable *table) { return (DniMethod *)(table + 1); }

/* ---- the call object ------------------------------------------------------- */
/* A new, empty call object on the block; NULL only when memory ran out and the
 * error exit could not jump. */
QZED_EXPORT DniCall *qzed_dnicall(QZEDSC_EXEC *gcb);
/* Empties it for the next call: signature "(", no arguments, open. */
QZED_EXPORT void qzed_dni_clear(DniCall *call);
/* Releases it and all it owns. */
QZED_EXPORT void qzed_dnifree(DniCall *call);

/* ---- pushes: each answers the status of its last signature append ---------- */
QZED_EXPORT QZStatus qzed_dni_int_arg(DniCall *call, int32_t value, int8_t indicator);
QZED_EXPORT QZStatus qzed_dni_int_arg_inout(DniCall *call, int32_t *value, int8_t *indicator);
QZED_EXPORT QZStatus qzed_dni_int_arr_arg(DniCall *call, int32_t *values, int8_t *indicators, int32_t count);
QZED_EXPORT QZStatus qzed_dni_bigint_arg(DniCall *call, int64_t value, int8_t indicator);
QZED_EXPORT QZStatus qzed_dni_bigint_arg_inout(DniCall *call, int64_t *value, int8_t *indicator);
QZED_EXPORT QZStatus qzed_dni_bigint_arr_arg(DniCall *call, int64_t *values, int8_t *indicators, int32_t count);
QZED_EXPORT QZStatus qzed_dni_double_arg(DniCall *call, double value, int8_t indicator);
QZED_EXPORT QZStatus qzed_dni_double_arg_inout(DniCall *call, double *value, int8_t *indicator);
QZED_EXPORT QZStatus qzed_dni_double_arr_arg(DniCall *call, double *values, int8_t *indicators, int32_t count);
/* Date and time pushes take blocks of the slot's shapes: by value the
 * indicator-and-value block (8 bytes for a date, 20 for a time or timestamp),
 * in/out and array the 24-byte {indicators, values, count} block (in/out sets
 * the count to 1). */
QZED_EXPORT QZStatus qzed_dni_date_arg(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_date_arg_inout(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_date_arr_arg(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_time_arg(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_time_arg_inout(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_time_arr_arg(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_timestamp_arg(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_timestamp_arg_inout(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_timestamp_arr_arg(DniCall *call, const void *block);
QZED_EXPORT QZStatus qzed_dni_vx4string_arg(DniCall *call, struct _VX4String *s);
QZED_EXPORT QZStatus qzed_dni_vx4string_arg_inout(DniCall *call, struct _VX4String *s);
QZED_EXPORT QZStatus qzed_dni_vx4string_arr_arg(DniCall *call, struct _VX4String *first, int32_t count);
QZED_EXPORT QZStatus qzed_dni_binary_arg(DniCall *call, QZEDSC_CHARSTRING *s);
QZED_EXPORT QZStatus qzed_dni_binary_arg_inout(DniCall *call, QZEDSC_CHARSTRING *s);
QZED_EXPORT QZStatus qzed_dni_binary_arr_arg(DniCall *call, QZEDSC_CHARSTRING *first, int32_t count);
QZED_EXPORT QZStatus qzed_dni_nchar_arg(DniCall *call, QZEDSC_STRING *s);
QZED_EXPORT QZStatus qzed_dni_nchar_arg_inout(DniCall *call, QZEDSC_STRING *s);
QZED_EXPORT QZStatus qzed_dni_nchar_arr_arg(DniCall *call, QZEDSC_STRING *first, int32_t count);
QZED_EXPORT QZStatus qzed_dni_char_arg(DniCall *call, QZEDSC_CHARSTRING *s);
QZED_EXPORT QZStatus qzed_dni_char_arg_inout(DniCall *call, QZEDSC_CHARSTRING *s);
QZED_EXPORT QZStatus qzed_dni_char_arr_arg(DniCall *call, QZEDSC_CHARSTRING *first, int32_t count);
/* A package reference; NULL, or one without an instance, has no class name. */
QZED_EXPORT QZStatus qzed_dni_pkg_arg(DniCall *call, QZEDSC_OBJ_EXEC *reference);

/* ---- lookups: the method's index in the block's table, or -1 --------------- */
/* The first lookup closes the signature with its return letter; later ones
 * (until qzed_dni_clear) compare that closed signature. The first successful
 * lookup of a method compiles its wrapper. */
QZED_EXPORT int32_t qzed_dni_get_void_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_double_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_int_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_bigint_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_package_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_vx4string_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_nchar_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_binary_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_date_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_time_method(DniCall *call, const QZChar *name);
QZED_EXPORT int32_t qzed_dni_get_timestamp_method(DniCall *call, const QZChar *name);

/* ---- lookups that remember: as above, and a method found on a table with a
 * layout, for a call without package arguments, whose native function is
 * found, is kept in `site` unless the site holds something already. */
QZED_EXPORT int32_t qzed_dni_get_void_method_site(DniCall *call, const QZChar *name, DniSite *site);
QZED_EXPORT int32_t qzed_dni_get_double_method_site(DniCall *call, const QZChar *name, DniSite *site);
QZED_EXPORT int32_t qzed_dni_get_int_method_site(DniCall *call, const QZChar *name, DniSite *site);
QZED_EXPORT int32_t qzed_dni_get_bigint_method_site(DniCall *call, const QZChar *name, DniSite *site);
QZED_EXPORT int32_t qzed_dni_get_vx4string_method_site(DniCall *call, const QZChar *name, DniSite *site);

/* The native function `site` holds for the table of the package instance
 * block `gcb`, with the pool's refusal count before the call in *refusals;
 * NULL when the site holds nothing for that table's layout. The caller
 * passes it gcb, then what the method's wrapper would pass: the result's
 * indicator address (number results) or the result object (string results),
 * then per argument the number and the address of its indicator (by value),
 * the variable's and the indicator's addresses (in/out), or the string. */
QZED_EXPORT void *qzed_dni_site_native(QZEDSC_EXEC *gcb, const DniSite *site, uint64_t *refusals);
/* After such a call: ends it through the error exit when the pool refused an
 * allocation meanwhile, as a call through the wrapper does. */
QZED_EXPORT void qzed_dni_site_done(QZEDSC_EXEC *gcb, uint64_t refusals);
/* The same function, with the address of the count of refusals of the
 * block's pool in *refusals (a constant 0 for a pool without an account):
 * the caller reads it before and after the call, with no call of its own
 * when nothing was refused. */
QZED_EXPORT void *qzed_dni_site_fn(QZEDSC_EXEC *gcb, const DniSite *site, const uint64_t **refusals);
/* Ends the call through the error exit for a refusal seen that way. */
QZED_EXPORT void qzed_dni_site_refused(QZEDSC_EXEC *gcb);

/* ---- calls: 0 when the native function ran, -1 when it was not called -------
 * A call is refused unless the call object was looked up since it was last
 * cleared and its arguments agree in number, type and mode with the method's
 * declared slots. */
QZED_EXPORT int32_t qzed_dni_call_void_method(DniCall *call, int32_t index);
QZED_EXPORT int32_t qzed_dni_call_double_method(DniCall *call, int32_t index, double *result, int8_t *indicator);
QZED_EXPORT int32_t qzed_dni_call_int_method(DniCall *call, int32_t index, int32_t *result, int8_t *indicator);
QZED_EXPORT int32_t qzed_dni_call_bigint_method(DniCall *call, int32_t index, int64_t *result, int8_t *indicator);
QZED_EXPORT int32_t qzed_dni_call_package_method(DniCall *call, int32_t index, QZEDSC_OBJ_EXEC **reference);
QZED_EXPORT int32_t qzed_dni_call_vx4string_method(DniCall *call, int32_t index, struct _VX4String *result);
QZED_EXPORT int32_t qzed_dni_call_nchar_method(DniCall *call, int32_t index, QZEDSC_STRING *result);
QZED_EXPORT int32_t qzed_dni_call_binary_method(DniCall *call, int32_t index, QZEDSC_CHARSTRING *result);
QZED_EXPORT int32_t qzed_dni_call_date_method(DniCall *call, int32_t index, tagQZTS_DATE_STRUCT *result,
                                              int8_t *indicator);
QZED_EXPORT int32_t qzed_dni_call_time_method(DniCall *call, int32_t index, tagQZTS_TIMESTAMP_STRUCT *result,
                                              int8_t *indicator);
QZED_EXPORT int32_t qzed_dni_call_timestamp_method(DniCall *call, int32_t index, tagQZTS_TIMESTAMP_STRUCT *result,
                                                   int8_t *indicator);

/* 1 when the two package class names are the same (exactly; a NULL first
 * part stands for the default qualifier), else 0. */
QZED_EXPORT int32_t qzed_equalName(const QZChar *defaultQualifier, const QZEDSC_NAME *a, const QZEDSC_NAME *b);

/* Writes and compiles the wrapper of a method that has none: 0 when made,
 * -1 otherwise. Called by the lookup; exported for the tests of its text. */
QZED_EXPORT int32_t GenReturnCode(DniMethodTable *table, int32_t index);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(DniArgSlot) == 32, "argument slot: type, flags and three words");
QZED_ASSERT(offsetof(DniArgSlot, data) == 8, "argument slot data");
QZED_ASSERT(offsetof(DniArgSlot, data.i32.value) == 12, "INT by value");
QZED_ASSERT(offsetof(DniArgSlot, data.i64.value) == 16, "BIGINT by value");
QZED_ASSERT(offsetof(DniArgSlot, data.date.value) == 10, "DATE by value");
QZED_ASSERT(sizeof(((DniArgSlot *)0)->data.date) == 8, "DATE block");
QZED_ASSERT(offsetof(DniArgSlot, data.stamp.value) == 12, "TIMESTAMP by value");
QZED_ASSERT(sizeof(((DniArgSlot *)0)->data.stamp) == 20, "TIMESTAMP block");
QZED_ASSERT(offsetof(DniArgSlot, data.ref.values) == 16 && offsetof(DniArgSlot, data.ref.count) == 24,
            "reference block");
QZED_ASSERT(offsetof(DniArgSlot, data.obj.count) == 16, "object block");
QZED_ASSERT(offsetof(DniCall, signature) == 24 && offsetof(DniCall, argCount) == 40, "call object");
QZED_ASSERT(offsetof(DniMethod, returnType) == 40 && offsetof(DniMethod, wrapper) == 48, "method record");
QZED_ASSERT(sizeof(DniMethodTable) % 8 == 0, "methods follow the table head aligned");
QZED_ASSERT(sizeof(DniSite) == 24 && offsetof(DniSite, native) == 8 && offsetof(DniSite, index) == 16,
            "call site: generated code reserves three words");

#endif /* QZED_NATIVE_H */
