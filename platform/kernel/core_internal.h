// Private layout of the core kernel objects (handle, events, threads) and the
// functions the core files call in one another. Every object starts with its
// public head, so a pointer to the head is a pointer to the object.
#pragma once
#include <pthread.h>
#include <qzext_fileio.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

#include "core_sync.h"
#include "kernel_internal.h"

namespace qzk {

struct HandleImpl;
struct NameTable;
struct ExtTable;
struct MemFiles;

// ---- events ----------------------------------------------------------------

// A waiter registered on an event while it sleeps; lives in the waiter's frame.
struct WaitNode {
    WaitNode *prev;
    WaitNode *next;
    std::atomic<uint32_t> *signal;
};

// word: bit 0 posted, bits 1-15 registered sleepers, bits 16-31 posts in
// flight. Post reads the sleepers in the same atomic step that marks the event,
// so no wake-up is lost; Destroy waits for the posts in flight, so a waiter
// that saw the post may destroy the event at once.
constexpr uint32_t kEvPosted = 1u;
constexpr uint32_t kEvSleeper = 2u;
constexpr uint32_t kEvSleeperMask = 0xFFFEu;
constexpr uint32_t kEvPoster = 0x10000u;

// A line of its own: the poster and the waiter of one event share no line
// with those of another.
struct alignas(64) EventImpl {
    QZEvent ops;
    std::atomic<uint32_t> word;
    std::atomic<uint32_t> status;
    FutexLock listLock;
    std::atomic<int32_t> postCpu;  // the CPU of the last post's thread
    WaitNode *head;
};

void eventInit(EventImpl *e);  // an embedded event, not counted as an object
QZStatus eventPost(EventImpl *e, QZStatus status);
// Waits on the calling OS thread. timeoutMs 0 waits without limit.
QZStatus waitEvents(EventImpl *const *events, uint64_t count, uint64_t *fired, bool waitAll, uint32_t timeoutMs);
QZEvent *eventCreate(QZHandle *h, const void *parms, QZJnl *jnl, const QZChar *name);
QZLock *lockCreate(QZHandle *h, const void *parms, QZJnl *jnl, const QZChar *name);

// ---- pools -------------------------------------------------------------------
QZPool *poolCreate(QZHandle *h, const QZPoolParms *parms, QZJnl *jnl, const QZChar *name);
// Totals over every live pool plus the pools already destroyed.
void poolTotals(uint64_t *blocks, uint64_t *bytes, uint64_t *allocs, uint64_t *frees);

// ---- threads -------------------------------------------------------------------
enum ThreadKind : uint32_t { kKernelThread, kFallbackThread, kAdoptedThread };
enum ThreadState : uint32_t { kStarting, kRunning, kFinished, kOrphaned, kCancelled };

struct HandlerRec {
    QZExceptionHandler handler;
    void *block;
    QZJnl *jnl;
    uint32_t flags;  // QZ_HANDLER_*
};

// What an attention item stands for.
constexpr uint64_t kAttnInterrupt = 1;

struct AttnItem {
    AttnItem *next;
    uint64_t kind;  // kAttnInterrupt
    uint64_t a;
    uint64_t b;
};

constexpr uint32_t kMaxHandlers = 32;
constexpr uint32_t kMaxAttnItems = 64;

struct ThreadImpl {
    QZThread ops;
    HandleImpl *h;
    ThreadKind kind;
    std::atomic<uint32_t> state;
    pthread_t tid;
    QZRoutine main;
    void *arg;
    QZEvent *entry;
    QZEvent *exit;
    EventImpl cancel;  // posted by Destroy to release a thread still waiting for its entry
    char name[16];
    std::atomic<uint32_t> interrupted;
    FutexLock attnLock;
    AttnItem *attnHead;
    uint32_t attnCount;
    // Recovery: touched only by the owning OS thread (and its signal handlers).
    uint32_t handlerDepth;
    volatile sig_atomic_t firing;  // a handler is being called: kFiring*
    HandlerRec handlers[kMaxHandlers];
    // Interrupt delivery: the thread's own signal handler clears armed when
    // the thread is in no code that hears interrupts; the rest is guarded by
    // the deliverer's lock.
    std::atomic<uint32_t> signalArmed;
    bool delivering;      // on the deliverer's list
    ThreadImpl *deliverNext;
    bool ended;           // main has returned: no signal may reach it any more
    uint32_t deliveriesLeft;
    sigjmp_buf exitJump;  // qzThreadExit lands here
    bool exitArmed;
};

void threadOpsInit(ThreadImpl *t, HandleImpl *h, ThreadKind kind);
ThreadImpl *currentThread();
QZThread *threadCreate(QZHandle *h, QZRoutine main, void *arg, QZEvent *entry, QZEvent *exit, uint32_t flags,
                       QZJnl *jnl, const QZChar *name);
QZThread *threadSelf(QZHandle *h);
QZStatus runOnKernelThread(QZHandle *h, QZRoutine routine, void *arg, uint64_t *result);
QZAttn *attnCreate(QZHandle *h, const QZAttnParms *parms);
ThreadImpl *fallbackCreate(HandleImpl *h);
void fallbackDestroy(ThreadImpl *t);
uint64_t kernelThreadsLive();

// Process-wide fault handlers: installed while any handle lives.
void recoveryAcquire();
void recoveryRelease();
// Gives the calling OS thread an alternate signal stack unless it has one.
// A kernel thread of our own (ownThread) also replaces one smaller than our
// handlers need, such as a sanitizer runtime's, and puts it back as it ends.
void ensureAltStack(bool ownThread = false);

// ---- extensions --------------------------------------------------------------
QZExtension *extensionLoad(QZHandle *h, const QZChar *name, int64_t nameLength, QZJnl *jnl);
ExtTable *extTableCreate();
void extTableDestroy(HandleImpl *h);
uint64_t extLoadCount(HandleImpl *h, const char *name);
void extRefuse(const char *names);

// ---- file journals and their memory outputs (file_journal.cpp) ----
QZJnl *fileJournalCreate(QZHandle *h, const void *ioArgs, const char *name);
MemFiles *memFilesCreate();
void memFilesDestroy(MemFiles *m);
QZStatus memFileRequest(HandleImpl *h, const QZMemFileRequest *r);
size_t memFileText(HandleImpl *h, const char *name, char *buf, size_t capacity);

// ---- the handle ------------------------------------------------------------------
struct HandleImpl {
    QZHandle pub;
    void *library;       // dlopen handle of qzmk itself, handed back at destroy
    bool delayLaunch;
    QZLocale *localeCell;
    ThreadImpl *fallback;
    NameTable *names;
    ExtTable *exts;
    MemFiles *files;  // memory outputs of file journals
};

inline HandleImpl *impl(QZHandle *h) { return reinterpret_cast<HandleImpl *>(h); }

// Live objects of one kind, all kernels together.
uint64_t liveObjects(ObjectKind kind);

// Writes a status with one text argument to a journal when it has the slot.
void journalStatus(QZJnl *jnl, uint32_t severity, uint32_t status, const QZChar *text);

}  // namespace qzk
