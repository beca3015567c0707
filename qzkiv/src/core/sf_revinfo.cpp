// Revision information (dictionary copies, hit count, average latency,
// creation time) and the service statistics block.
#include "core/sf_internal.h"
#include "core/sf_handoff.h"
#include "core/sf_lifetime.h"

#include <cstring>

namespace {
using sf::load;

// Null comes back both for a null text and when the pool has no memory, and callers treat either
// as a failed copy. The terminator is never written explicitly: the block is zero-filled and one
// byte longer than the text, so "abc" takes 4 bytes, of which 3 are copied.
char *copyText(QZPool *pool, const char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char *copy = static_cast<char *>(pool->qzmAlloc(pool, n + 1, QZ_ALLOC_ZERO));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Fills the copy's methods from the revision's; false on a missing name or
// when memory runs out (what was copied stays for the caller to free).
bool copyMethods(QZPool *pool, const SF_DICTIONARY &from, SF_DICTIONARY *to) {
    // A revision without methods is a success with an empty list, so the caller keeps the
    // dictionary rather than freeing it.
    if (!from.methods || from.numMethods < 1) {
        to->numMethods = 0;
        return true;
    }
    // Zero-filled, so an entry not reached yet has null name and args, which the freeing routine
    // skips.
    to->methods = static_cast<SF_METHOD *>(
        pool->qzmAlloc(pool, static_cast<uint64_t>(from.numMethods) * sizeof(SF_METHOD), QZ_ALLOC_ZERO));
    if (!to->methods) {
        to->numMethods = 0;
        return false;
    }
    // Set to the full count first; each failure below lowers it to the entries that own memory,
    // since the freeing routine walks exactly numMethods entries.
    to->numMethods = from.numMethods;
    for (int32_t i = 0; i < from.numMethods; ++i) {
        const SF_METHOD &src = from.methods[i];
        SF_METHOD &dst = to->methods[i];
        if (!(dst.name = copyText(pool, src.name))) {
            to->numMethods = i;  // the entries made so far
            return false;
        }
        // Inputs and outputs share one args array, so 2 inputs and 1 output make 3 entries to
        // copy, and to free later.
        int32_t count = src.numInputs + src.numOutputs;
        if (count <= 0 || !src.args) {
            dst.numInputs = dst.numOutputs = 0;
            continue;
        }
        dst.args = static_cast<SF_METHOD_ARG *>(
            pool->qzmAlloc(pool, static_cast<uint64_t>(count) * sizeof(SF_METHOD_ARG), QZ_ALLOC_ZERO));
        if (!dst.args) {
            // Entry i counts here because its name is already allocated. With i = 2 the count
            // becomes 3, and the freeing routine reaches that name.
            to->numMethods = i + 1;
            return false;
        }
        dst.numInputs = src.numInputs;
        dst.numOutputs = src.numOutputs;
        for (int32_t k = 0; k < count; ++k) {
            const SF_METHOD_ARG &a = src.args[k];
            SF_METHOD_ARG &b = dst.args[k];
            // The whole-struct copy also brings over the revision's own name pointer. The next
            // line must replace it, with null on failure, or freeing the copy would release a
            // string that belongs to the revision.
            b = a;
            b.name = copyText(pool, a.name);
            if (!b.name) {
                // Arguments after this one are not counted as made.
                for (int32_t j = k + 1; j < count; ++j) dst.args[j].name = nullptr;
                to->numMethods = i + 1;
                return false;
            }
        }
    }
    return true;
}

// Counts workers that have a request running, a module set and a revision other than -1. The
// fields are loaded one after another while workers carry on, so the result is a momentary figure,
// not an exact one.
uint64_t busyWorkers(SF_GCB *g) {
    uint64_t busy = 0;
    for (int32_t i = 0; g->workers && i < g->workerCount; ++i) {
        SF_ENV_INT *env = g->workers[i].env;
        if (env && sf::requestRunning(load(&env->requestSeq)) && load(&env->moduleCtx) && load(&env->revision) != -1)
            ++busy;
    }
    return busy;
}
}  // namespace

extern "C" {

// Deep-copies the dictionary while the revision is held, so that the result shares no memory with
// it and outlives it. The caller owns the copy and gives it back through
// sfFreeRevisionDictionaryCopy. Null covers a revision that is gone or cannot be held, a
// dictionary without a module name, and lack of memory.
static SF_DICTIONARY *copyRevisionDictionary(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    if (!g) return nullptr;
    if (sf::revisionGone(g, m, static_cast<int32_t>(revision), SF_E_REV_PENDING_DICTIONARY)) return nullptr;
    // Revision 0 is read as one number throughout: a publish landing
    // meanwhile changes nothing here.
    SF_REVISION *r = nullptr;
    int32_t number = 0;
    SFAtomics *held = sf::holdRevisionOf(g, m, static_cast<int32_t>(revision), true, &r, &number);
    if (!held) return nullptr;
    SF_DICTIONARY *copy = nullptr;
    QZPool *pool = g->Pool;
    if (r && r->dictionary.moduleName) {
        copy = static_cast<SF_DICTIONARY *>(pool->qzmAlloc(pool, sizeof(SF_DICTIONARY), QZ_ALLOC_ZERO));
        if (copy) {
            copy->language = r->dictionary.language;
            copy->number = r->dictionary.number;
            copy->moduleName = copyText(pool, r->dictionary.moduleName);
            if (!copy->moduleName || !copyMethods(pool, r->dictionary, copy)) {
                // A half-made copy can go through the ordinary freeing routine because copyMethods
                // leaves its counts and pointers matching what was allocated.
                sfFreeRevisionDictionaryCopy(g, copy);
                copy = nullptr;
            }
        }
    }
    sf::releaseRevision(held, 0.0);
    return copy;
}

// Works from the inside out: argument names, args array, method name, then the methods array, the
// module name and the record itself. Null members are skipped, which lets it take partial copies
// too.
static void freeRevisionDictionaryCopy(SF_GCB *g, SF_DICTIONARY *copy) {
    if (!g || !copy) return;
    QZPool *pool = g->Pool;
    for (int32_t i = 0; copy->methods && i < copy->numMethods; ++i) {
        SF_METHOD &method = copy->methods[i];
        if (method.args) {
            int32_t count = method.numInputs + method.numOutputs;
            for (int32_t k = 0; k < count; ++k)
                if (method.args[k].name) pool->qzmRelease(pool, method.args[k].name);
            pool->qzmRelease(pool, method.args);
            method.args = nullptr;
        }
        if (method.name) pool->qzmRelease(pool, method.name);
        method.name = nullptr;
    }
    if (copy->methods) pool->qzmRelease(pool, copy->methods);
    if (copy->moduleName) pool->qzmRelease(pool, copy->moduleName);
    copy->methods = nullptr;
    copy->moduleName = nullptr;
    pool->qzmRelease(pool, copy);
}

// Answers -1 when there is no service, it is shutting down, or no record is found; 0 means a known
// revision without hits. The record is used only between enterRecords and leaveRecords, and the
// ticket from the first must go to the second.
static int64_t getRevisionHitCount(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    if (!g || load(&g->shuttingDown)) return -1;
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = sfFindRevAtomics(g, m, static_cast<int32_t>(revision));
    int64_t hits = -1;
    double sum = 0.0;
    if (r) sf::revisionTotals(r, &hits, &sum);
    sf::leaveRecords(ticket);
    return hits;
}

static double getRevisionAvgLatency(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    if (!g || load(&g->shuttingDown)) return -1.0;
    double answer = -1.0;
    uint32_t ticket = sf::enterRecords();
    SFAtomics *r = sfFindRevAtomics(g, m, static_cast<int32_t>(revision));
    // A revision pending deletion answers -1.0, the same as an unknown one.
    if (r && load(&r->delPending) == 0) {
        int64_t hits = 0;
        double sum = 0.0;
        sf::revisionTotals(r, &hits, &sum);
        // No hits gives 0.0 and avoids a division by zero; 4 hits with a sum of 10.0 give 2.5.
        answer = hits <= 0 ? 0.0 : sum / static_cast<double>(hits);
    }
    sf::leaveRecords(ticket);
    return answer;
}

static int64_t getRevisionCreationDT(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    if (!g) return 0;
    if (sf::revisionGone(g, m, static_cast<int32_t>(revision), SF_E_REV_PENDING_CREATION_DT)) return 0;
    SF_REVISION *r = nullptr;
    int32_t number = 0;
    SFAtomics *held = sf::holdRevisionOf(g, m, static_cast<int32_t>(revision), true, &r, &number);
    if (!held) return 0;
    int64_t answer = static_cast<int64_t>(r->creationDT);
    sf::releaseRevision(held, 0.0);
    return answer;
}

// Runs on a kernel thread, started by getKIVServiceStats through qzRunOnQZThread. The kernel
// figures are fetched first, and a failure there returns its status before anything is written to
// the caller's block.
SF_EXPORT uint64_t sfThreadedGetKIVServiceStats(void *arg) {
    SFStatsBlock *b = static_cast<SFStatsBlock *>(arg);
    SF_GCB *g = b->gcb;
    QZKernelStats k;
    std::memset(&k, 0, sizeof k);
    QZStatus st = qzzstats(&k);
    if (st != QZ_OK) return st;
    KivServiceStats *s = b->stats;
    s->gcIntervalSeconds = g->gcIntervalSeconds;
    s->deleteGraceSeconds = g->deleteGraceSeconds;
    s->kernelThreads = k.threads;
    s->kernelPools = k.pools;
    s->kernelEvents = k.events;
    s->poolBytes = k.poolBytes;
    s->poolBlocks = k.poolBlocks;
    s->workerCount = static_cast<uint64_t>(static_cast<int64_t>(g->workerCount));
    s->allocs = k.allocs;
    s->frees = k.frees;
    s->extensions = k.extensions;
    s->waits = k.waits;
    s->posts = k.posts;
    s->runOnThread = k.runOnThread;
    s->exceptions = k.exceptions;
    s->locks = k.locks;
    s->journals = k.journals;
    s->busyWorkers = busyWorkers(g);
    return QZ_OK;
}

// The block is allocated here, filled on the kernel thread and then owned by the caller. A failed
// hop or a nonzero status releases it, so a partly filled block is never handed out.
static KivServiceStats *getKIVServiceStats(SF_GCB *g) {
    if (!g) return nullptr;
    QZPool *pool = g->Pool;
    KivServiceStats *s = static_cast<KivServiceStats *>(pool->qzmAlloc(pool, sizeof(KivServiceStats), QZ_ALLOC_ZERO));
    if (!s) return nullptr;
    SFStatsBlock block{g, s};
    // Starts as a failure code, so only an answer actually written by the hop can count as
    // success.
    uint64_t result = SF_E_HOP_FAILED;
    if (g->qzPtr->qzRunOnQZThread(g->qzPtr, sfThreadedGetKIVServiceStats, &block, &result) != QZ_OK || result != 0) {
        pool->qzmRelease(pool, s);
        return nullptr;
    }
    return s;
}

// ---- exported entries: each runs under a claim on the live service ----------
SF_EXPORT SF_DICTIONARY *sfCopyRevisionDictionary(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    // The value after the function is what the caller gets when the call is not admitted; in these
    // entries it equals the function's own failure answer.
    return sf::hostCall(g, copyRevisionDictionary, nullptr, g, m, revision);
}

SF_EXPORT void sfFreeRevisionDictionaryCopy(SF_GCB *g, SF_DICTIONARY *copy) {
    sf::hostCall(g, freeRevisionDictionaryCopy, g, copy);
}

SF_EXPORT int64_t sfGetRevisionHitCount(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    return sf::hostCall(g, getRevisionHitCount, -1, g, m, revision);
}

SF_EXPORT double sfGetRevisionAvgLatency(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    return sf::hostCall(g, getRevisionAvgLatency, -1.0, g, m, revision);
}

SF_EXPORT int64_t sfGetRevisionCreationDT(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision) {
    return sf::hostCall(g, getRevisionCreationDT, 0, g, m, revision);
}

SF_EXPORT KivServiceStats *sfGetKIVServiceStats(SF_GCB *g) { return sf::hostCall(g, getKIVServiceStats, nullptr, g); }

}  // extern "C"
