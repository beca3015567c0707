/*
 * native_packages.h - the compiler's native packages hash, hiter, logger and
 * http: the method tables that generated code reaches through the run time's
 * native-call interface (qzed_native.h), and how their instances live.
 *
 * ---- Tables ------------------------------------------------------------------
 * vx4NativeTable makes the method table of one native package for one
 * environment. The compiler makes it once per environment and package class
 * and keeps it; vx4NativeTableRelease frees it (before the pool goes). The
 * table's module finds the native C functions of this library; its package
 * class name is className (a package declared `package p / extension='hash';`
 * only changes that name: the methods are the kind's).
 *
 * ---- Instances: what generated code does ---------------------------------------
 * Make:    a zeroed QZEDSC_EXEC `inst` (from the block's pool), then
 *              qzed_initexec(block, inst, env, table, NULL);
 *              inst->pool = block->pool;
 *          and a QZEDSC_OBJ_EXEC reference {inst, refCount 1, serial, env}.
 * Build:   on a call object made for the instance (qzed_dnicall(inst)) push
 *          the constructor's arguments and call the void method named like the
 *          kind (the class name is accepted too):
 *              hash()                                    no arguments
 *              hiter(h)      qzed_dni_pkg_arg(call, hashReference)
 *                            (any class whose kind is hash; another package or
 *                            a null reference builds an iterator at its end)
 *              logger(name)  qzed_dni_vx4string_arg(call, &name)
 *              http()                                    no arguments
 *          The state goes into inst->aux. Building twice rebuilds. The
 *          methods take inst->aux as their state unchecked against the
 *          table, so nothing else may put anything there.
 * Call:    `r.m(args)`: qzed_dnicall(inst) (once), pushes, qzed_dni_get_<r>_method
 *          (call, U"m"), qzed_dni_call_<r>_method, qzed_dni_clear.
 * Destroy: when the last reference goes, the void method "_free_" with no
 *          arguments (it empties inst->aux), then the block is the caller's to
 *          release. States never freed that way (an instance a run-time error
 *          abandoned) are freed by vx4NativeTableRelease.
 *
 * ---- Argument kinds --------------------------------------------------------------
 * Keys and values of hash and hiter (declared `any`) are pushed by their own
 * type: tinyint, smallint, int as int (qzed_dni_int_arg*), bigint as bigint,
 * real and double as double, and every character type as a _VX4String
 * (qzed_dni_vx4string_arg*); a decimal, date, time or timestamp is converted
 * to double first. Each method has an entry for every combination, so the
 * lookup finds the one the pushes made. Other parameters: logger levels int,
 * texts _VX4String, http setTimeout double; results int, bigint or
 * _VX4String (responseBody, through qzed_dni_call_vx4string_method).
 *
 * ---- Behaviour -------------------------------------------------------------------
 * hash: keys are ordered numbers first (by value: 3 and 3.0 are one key), then
 *   texts by code point with trailing blanks not significant. A null or missing
 *   key is never stored: put ignores it, get and remove answer 1, contains 0.
 *   get(key, in_out value): 0 found (value converted to the variable's type:
 *   numbers to text in their shortest exact form, text to numbers when it is
 *   one, else null; a number out of an integer's range gives null), 1 not found
 *   (value unchanged). contains: 1 present, 0 not. remove: 0 removed, 1 not
 *   found. count: the number of keys. A null value is stored as null.
 * hiter: first/last position at the lowest/highest key, next/prev move from the
 *   key last answered, so a hash changed during iteration is walked soundly:
 *   next answers the smallest key above the last one answered, whatever was
 *   put or removed. 0 with key and value set, or 1 at the end (both unchanged).
 *   The iterator keeps the hash's entries alive even when the hash is freed.
 * logger: the kernel's logger of that name. log(level, text): levels 2 trace
 *   .. 7 fatal; a level below 2 logs as trace, above 7 as fatal; a null level
 *   or text logs nothing. isEnabled(level): 1 or 0, with the same clamping.
 * http: createPost(url) starts a request (http and https only; headers,
 *   content type and the last response are reset, the timeout stays);
 *   addHeader(name, value) (refused when either holds a line end or the name
 *   is empty or has a colon); setContentType(text); setTimeout(seconds) (not
 *   positive or null: the default 30 s; at most 300 s). execute(body) posts
 *   the body (UTF-8) and answers the HTTP status, or a negative status:
 *   SF_E_HTTP_TIMEOUT when the timeout ran out, SF_E_HTTP_FAILED otherwise
 *   (no request, refused URL or header, connection refused, ...). Redirects
 *   are followed up to 5 times, to http and https only. responseBody() is the
 *   last response's body (UTF-8 read, cut at 32767 characters), null before
 *   any response. An execute that a cancel or an interrupt reaches while it
 *   waits (see vx4NativeTableWatch) ends the call instead of answering.
 */
#ifndef VX4C_NATIVE_PACKAGES_H
#define VX4C_NATIVE_PACKAGES_H

#include <qzed_native.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds, as vx4NativeTable takes them. */
#define VX4_NATIVE_HASH   "hash"
#define VX4_NATIVE_HITER  "hiter"
#define VX4_NATIVE_LOGGER "logger"
#define VX4_NATIVE_HTTP   "http"

/* The method table of native package `kind` (case-insensitive) for env, its
 * memory from pool, its package class name className (NULL: the kind; a plain
 * name without qualifiers). kernel: the kernel handle (its logger factory
 * serves `logger`). NULL for an unknown kind, a missing env, pool, kernel, or
 * env->stringFactory, or when memory ran out. */
DniMethodTable *vx4NativeTable(QZHandle *kernel, QZEDS *env, QZPool *pool, const char *kind, const char *className);

/* 1 when kind names a native package, else 0. */
int32_t vx4NativeKind(const char *kind);

/* What a native call that waits on the outside world (http execute) watches
 * while it waits, as the loops of generated code do: the cancel flag and the
 * running thread's attention. Once either is set the call gives up within a
 * fraction of a second and ends through leave(block, status), the run time's
 * error exit (qzed_ljmp_gcb). */
typedef struct VX4NativeWatch {
    const volatile uint64_t *cancelFlag;                   /* non-zero: cancelled; NULL none */
    QZAttn *attention;                                     /* an item: interrupted; NULL none */
    uint32_t (*leave)(QZEDSC_EXEC *block, uint32_t status); /* NULL: the call answers a failure */
    uint32_t status;                                       /* what leave is handed */
} VX4NativeWatch;

/* Sets what the table's waiting calls watch (copied); NULL watches nothing,
 * as does a table never told. */
void vx4NativeTableWatch(DniMethodTable *table, const VX4NativeWatch *watch);

/* Frees a table made by vx4NativeTable: the states of instances still alive,
 * the method names, signatures and the wrappers the table's lookups compiled
 * (taken off env->wrappedMethods). NULL does nothing. */
void vx4NativeTableRelease(DniMethodTable *table);

/* The number of instance states a table has alive (built and not freed). */
int32_t vx4NativeLiveStates(const DniMethodTable *table);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VX4C_NATIVE_PACKAGES_H */
