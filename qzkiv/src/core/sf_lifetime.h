// The service as host calls see it: which service takes calls, the claim each
// host call holds while inside it (shutdown frees nothing while one is held),
// and the records of argument tables, by which a table handle is checked
// without reading memory that may be gone.
#pragma once

#include <sf_types.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

struct SFSymTable;

namespace sf {

// The lifetime record of one service (sf_lifetime.cpp). Records are never
// freed, so a late caller can always read one.
struct Lifetime;

// One host call's claim on the service it entered. Trivially destructible: a
// frame holding it may be left by a jump, and the claim then stays counted,
// so that shutdown keeps the service instead of freeing it under the call.
struct Claim {
    std::atomic<int64_t> *counter;  // null: nothing was claimed
    Lifetime *lifetime;
    int32_t worker;  // the worker whose table record the call holds, or -1
    int32_t record;  // that record's index, or -1
};
static_assert(std::is_trivially_destructible<Claim>::value, "a claim may be left by a jump");

// ---- entries --------------------------------------------------------------------------------------
// Claims g for one host call. True: g takes calls, and nothing of it is freed
// until leave. False: g is shutting down, or is no service at all (the caller
// answers SF_E_SHUTTING_DOWN); g is compared with the service that takes calls
// before anything of it is read. A null g claims nothing and answers true, so
// that the entry's own answer to a missing handle stands.
bool enter(SF_GCB *g, Claim *c);
// Claims the service that takes calls, whichever it is; null when none does.
SF_GCB *enterOpen(Claim *c);
// A table entry's claim. QZ_OK: the table lives in the service that takes
// calls (a null table claims nothing); SF_E_SHUTTING_DOWN: no service takes
// calls, or the table's service has gone; SF_E_BAD_HANDLE: it was destroyed.
QZStatus enterTable(const SFSymTable *t, Claim *c);
// The destroy's claim: as enterTable, except that a table made without a
// service behind it passes, claimed or not.
QZStatus enterTableDestroy(const SFSymTable *t, Claim *c);
void leave(Claim *c);

template <typename T> struct Same { using type = T; };

// An exported entry that takes the service handle: the body runs under a
// claim on g, or the entry answers refused (see enter).
template <typename R, typename... P, typename... A>
inline R hostCall(SF_GCB *g, R (*body)(P...), typename Same<R>::type refused, A... args) {
    Claim c;
    if (!enter(g, &c)) return refused;
    R r = body(args...);
    leave(&c);
    return r;
}
template <typename... P, typename... A> inline void hostCall(SF_GCB *g, void (*body)(P...), A... args) {
    Claim c;
    if (!enter(g, &c)) return;
    body(args...);
    leave(&c);
}

// An exported entry that takes a table: the body runs under the table's
// claim; a refused call answers refused (tableCall) or the refusal's status
// (tableStatusCall).
template <typename R, typename... P, typename... A>
inline R tableCall(const SFSymTable *t, R (*body)(P...), typename Same<R>::type refused, A... args) {
    Claim c;
    if (enterTable(t, &c) != QZ_OK) return refused;
    R r = body(args...);
    leave(&c);
    return r;
}
template <typename... P, typename... A>
inline int32_t tableStatusCall(const SFSymTable *t, int32_t (*body)(P...), A... args) {
    Claim c;
    QZStatus st = enterTable(t, &c);
    if (st != QZ_OK) return static_cast<int32_t>(st);
    int32_t r = body(args...);
    leave(&c);
    return r;
}

// ---- start and shutdown -----------------------------------------------------------------------------
// Start step: the lifetime record of g and, on every worker, a block of
// table records from its transaction pool. False (logged) on failure.
bool attachEntries(SF_GCB *g);
// Undoes attachEntries for a start that failed.
void detachEntries(SF_GCB *g);
// g takes calls from here.
void openEntries(SF_GCB *g);
// From here every entry with g is refused.
void closeEntries(SF_GCB *g);
// Waits up to the given milliseconds for the host calls inside g to leave;
// true when none is left.
bool awaitEntries(SF_GCB *g, uint64_t milliseconds);
bool entriesDrained(SF_GCB *g);
// Refused calls stop logging on g; waits for those that are logging.
void endLateEntries(SF_GCB *g);
// g is about to be freed: its record stays, to recognise its tables later.
void retireEntries(SF_GCB *g);

// ---- table records ----------------------------------------------------------------------------------
// A zeroed record for a table on the worker, when the pool is that worker's
// and a record is free; null otherwise (the table comes from the pool).
SFSymTable *takeTableRecord(SF_GCB *g, int32_t worker, QZPool *pool);
// Gives the record that the destroy's claim holds back: false when the table
// is no record (its block goes back to its pool).
bool giveTableRecord(const Claim *c);
// Gives back the record of a table whose creation failed: false when it is
// no record.
bool dropTableRecord(const SFSymTable *t);
// A table made from a pool lies where a service that has gone kept its
// records: that memory is someone else's now, and no longer recognised.
void forgetRetiredRecords(const SFSymTable *t);

}  // namespace sf
