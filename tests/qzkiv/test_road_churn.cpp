// A churn of everything the collector frees, for a few seconds, while host
// threads execute: user contexts and module contexts made and deleted,
// revisions published and deleted, a collector pass running without a grace
// period, and readers of revision information and modification times. A
// revision that nobody deleted answers every execution, every answer is the
// right one, and what the churn made is all freed.
#include "test_road_support.h"

#include <qzks_dates.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace roadt;

namespace {

double churnSeconds() {
    const char *v = std::getenv("QZ_CHURN_SECONDS");
    return v && std::atof(v) > 0 ? std::atof(v) : 3.0;
}

std::string calcSource(int factor) {
    std::string k = std::to_string(factor);
    return cSource("void calc(const int a, const int b, int *out);",
                   "void calc(const int a, const int b, int *out) { *out = a * " + k + " + b; }");
}

std::string mixSource(int version) {
    std::string k = std::to_string(version);
    return cSource("void mix(const int a, const int b, int *out, int *version, char **tag);",
                   "void mix(const int a, const int b, int *out, int *version, char **tag) {\n"
                   "    *out = a * " + k + " + b; *version = " + k + "; *tag = \"v" + k + "\";\n}");
}

std::string pyCalcSource() { return "def pycalc(a, b):\n    '''Output: out'''\n    return a * 5 + b\n"; }

std::string pyMixSource(int version) {
    std::string k = std::to_string(version);
    return "def pymix(a, b):\n    '''Output: out, version'''\n    return (a * " + k + " + b, " + k + ")\n";
}

// What one role saw. The first few wrong answers are kept with their text.
struct Tally {
    std::atomic<long> ok{0};
    std::atomic<long> gone{0};  // the revision was deleted before the call
    std::atomic<long> interrupted{0};
    std::atomic<long> wrong{0};
    std::mutex lock;
    std::vector<std::string> notes;

    void fail(const std::string &what) {
        wrong.fetch_add(1);
        std::lock_guard<std::mutex> l(lock);
        if (notes.size() < 8) notes.push_back(what);
    }
};

// One kind of churn: its threads run body(index) until the run ends.
struct Role {
    Role(const char *n, int t, std::function<void(Tally &, int)> b) : name(n), threads(t), body(std::move(b)) {}
    const char *name;
    int threads;
    std::function<void(Tally &, int)> body;
    Tally tally;
};

std::string statusText(QZStatus st) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(st));
    return text;
}

class RoadChurn : public Service {
protected:
    int32_t workers() const override { return 4; }

    // One call of calc-like entry "name" on revision 0 of m: out = a * factor + b.
    void callSteady(Tally &t, SF_MODULE_CONTEXT *m, const char *name, int factor, int a, int b) {
        SFSym_h table = sfSymCreate(g_, m, 0, const_cast<char *>(name));
        if (!table) {
            t.fail(std::string(name) + ": no table for a live revision");
            return;
        }
        sfSymSetInt(table, 0, a);
        sfSymSetInt(table, 1, b);
        QZStatus st = sfExecute(table);
        int32_t out = 0;
        if (st != QZ_OK)
            t.fail(std::string(name) + ": a live revision answered " + statusText(st));
        else if (sfSymGetInt(table, 2, &out) != 0 || out != a * factor + b)
            t.fail(std::string(name) + ": wrong output " + std::to_string(out));
        else
            t.ok.fetch_add(1);
        sfSymDestroy(table);
    }

    // One call of a versioned entry on revision 0 of a module whose older
    // revisions are being deleted: the right answer of some version, or
    // "revision unknown" when the table's revision went meanwhile.
    // Set once interrupts join the churn: an interrupted call is a right answer.
    std::atomic<bool> interruptible{false};

    void callVersioned(Tally &t, SF_MODULE_CONTEXT *m, const char *name, bool withTag, int a, int b) {
        SFSym_h table = sfSymCreate(g_, m, 0, const_cast<char *>(name));
        if (!table) {
            t.fail(std::string(name) + ": no table for the newest revision");
            return;
        }
        sfSymSetInt(table, 0, a);
        sfSymSetInt(table, 1, b);
        QZStatus st = sfExecute(table);
        if (st == SF_E_REVISION_UNKNOWN) {
            t.gone.fetch_add(1);
        } else if (interruptible && (st == SF_E_INTERRUPTED || st == SF_E_EXEC_EXCEPTION)) {
            // An interrupt ended it: a C call answers the interrupt, a Python
            // call the exception the interrupt raised in it.
            t.interrupted.fetch_add(1);
        } else if (st != QZ_OK) {
            t.fail(std::string(name) + ": answered " + statusText(st));
        } else {
            int32_t out = 0, version = 0;
            char *tag = nullptr;
            bool right = sfSymGetInt(table, 2, &out) == 0 && sfSymGetInt(table, 3, &version) == 0 && version >= 1 &&
                         out == a * version + b;
            if (right && withTag)
                right = sfSymGetString(table, 4, &tag) == 0 && tag && std::string(tag) == "v" + std::to_string(version);
            if (right)
                t.ok.fetch_add(1);
            else
                t.fail(std::string(name) + ": wrong answer " + std::to_string(out) + " of version " +
                       std::to_string(version));
        }
        sfSymDestroy(table);
    }

    // Every bookkeeping record of user contexts: the tree is quiet when this runs.
    int userContextRecords() {
        int n = 0;
        for (SFAtomics *r = g_->ctxAtomics; r; r = r->next) ++n;
        return n;
    }
};

// The lookups alone, without compiles, so that many user contexts come and
// go per second: every lookup of a live module and revision walks past
// records being unlinked and freed, and still finds what it looks for.
TEST_F(RoadChurn, LookupsWalkPastUserContextsBeingFreed) {
    SF_MODULE_CONTEXT *steady = cModule("steady");
    ASSERT_EQ(sfPublish(g_, steady, calcSource(7).c_str(), "steady"), 1) << messages(steady);
    std::atomic<bool> stop{false};
    std::atomic<long> made{0}, looked{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int h = 0; h < 2; ++h) {
        threads.emplace_back([&, h] {
            for (int i = 0; !stop.load(); ++i) {
                std::string name = "passing" + std::to_string(h) + "." + std::to_string(i);
                SF_USER_CONTEXT *u = sfNewUserContext(g_, name.c_str());
                if (!u || !sfNewModuleContext(g_, u, SF_LANG_C, "a", 0) || !sfNewModuleContext(g_, u, SF_LANG_C, "b", 0))
                    wrong.fetch_add(1);
                sfDeleteUserContext(g_, u);
                made.fetch_add(1);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) sfGarbageCollection(g_, qzzdttme() + 1e6);
    });
    for (int h = 0; h < 3; ++h) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                bool right = sfMTXIsDelPending(g_, steady) == 0 && sfRevIsDelPending(g_, steady, 1) == 0 &&
                             sfRevisionExists(g_, steady, 0) == 1 && sfGetModuleContext(g_, ctx_, "steady") == steady &&
                             sfRevIncRefCount(g_, steady, 1) >= 1 && sfRevDecRefCount(g_, steady, 1, 0.0) >= 0 &&
                             sfGetHighestRevision(g_, steady) == 1;
                if (!right) wrong.fetch_add(1);
                looked.fetch_add(1);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(churnSeconds() / 2));
    stop = true;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(made.load(), 0);
    EXPECT_GT(looked.load(), 0);
    EXPECT_EQ(sfRevGetRefCount(g_, steady, 1), 0);
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(userContextRecords(), 1);
}

TEST_F(RoadChurn, LiveRevisionsAnswerWhileEverythingAroundThemIsFreed) {
    // The steady part: made first, so that every lookup walks past all the
    // user contexts that the churn makes and frees.
    SF_MODULE_CONTEXT *steady = cModule("steady");
    ASSERT_EQ(sfPublish(g_, steady, calcSource(7).c_str(), "steady"), 1) << messages(steady);
    SF_MODULE_CONTEXT *mix = cModule("mix");
    ASSERT_EQ(sfPublish(g_, mix, mixSource(1).c_str(), "v1"), 1) << messages(mix);
    SF_MODULE_CONTEXT *pySteady = nullptr;
    SF_MODULE_CONTEXT *pyMix = nullptr;
    if (g_->pythonExt) {
        pySteady = sfNewModuleContext(g_, ctx_, SF_LANG_PYTHON, "pysteady", 0);
        pyMix = sfNewModuleContext(g_, ctx_, SF_LANG_PYTHON, "pymix", 0);
        ASSERT_TRUE(pySteady && pyMix);
        ASSERT_EQ(sfPublish(g_, pySteady, pyCalcSource().c_str(), "py"), 1) << messages(pySteady);
        ASSERT_EQ(sfPublish(g_, pyMix, pyMixSource(1).c_str(), "py"), 1) << messages(pyMix);
    }
    const uint64_t globalBase = globalBlocks();

    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    // A hang is a failure too: the run ends well within this.
    std::thread watchdog([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (finished.load() == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "RoadChurn: the churn did not end within 300 s\n");
                std::fflush(stderr);
                _exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::vector<Role *> roles;
    // Executions of revisions nobody deletes: every one must answer rightly.
    Role steadyC{"steady C executions", 4, [&](Tally &t, int h) {
                     for (int i = 0; !stop.load(); ++i) callSteady(t, steady, "calc", 7, h * 1000 + i % 1000, i);
                 }};
    roles.push_back(&steadyC);
    Role steadyPy{"steady Python executions", pySteady ? 1 : 0, [&](Tally &t, int h) {
                      for (int i = 0; !stop.load(); ++i) callSteady(t, pySteady, "pycalc", 5, h + i % 100, i);
                  }};
    roles.push_back(&steadyPy);
    // Executions of the newest revision of modules that keep publishing.
    Role mixC{"versioned C executions", 2, [&](Tally &t, int h) {
                  for (int i = 0; !stop.load(); ++i) callVersioned(t, mix, "mix", true, h * 100 + i % 100, i);
              }};
    roles.push_back(&mixC);
    Role mixPy{"versioned Python executions", pyMix ? 1 : 0, [&](Tally &t, int h) {
                   for (int i = 0; !stop.load(); ++i) callVersioned(t, pyMix, "pymix", false, h + i % 100, i);
               }};
    roles.push_back(&mixPy);
    // New revisions, and the one before the previous deleted: the newest
    // two stay, so a table made for the newest one rarely loses it.
    Role publishing{"publishing and deleting revisions", 1, [&](Tally &t, int) {
                        for (int v = 2; !stop.load(); ++v) {
                            int32_t n = sfPublish(g_, mix, mixSource(v).c_str(), "next");
                            if (n != v) {
                                t.fail("C publish " + std::to_string(v) + " answered " + std::to_string(n));
                                return;
                            }
                            if (v >= 3 && sfDeleteRevision(g_, mix, static_cast<uint32_t>(v - 2)) != QZ_OK)
                                t.fail("delete of C revision " + std::to_string(v - 2));
                            if (pyMix) {
                                n = sfPublish(g_, pyMix, pyMixSource(v).c_str(), "next");
                                if (n != v) {
                                    t.fail("Python publish " + std::to_string(v) + " answered " + std::to_string(n));
                                    return;
                                }
                                if (v >= 3 && sfDeleteRevision(g_, pyMix, static_cast<uint32_t>(v - 2)) != QZ_OK)
                                    t.fail("delete of Python revision " + std::to_string(v - 2));
                            }
                            t.ok.fetch_add(1);
                        }
                    }};
    roles.push_back(&publishing);
    // User contexts with module contexts made and deleted; now and then a
    // module is published and run in them before it goes.
    Role contexts{"user contexts made and deleted", 3, [&](Tally &t, int h) {
                      for (int i = 0; !stop.load(); ++i) {
                          std::string name = "churn" + std::to_string(h) + "." + std::to_string(i);
                          SF_USER_CONTEXT *u = sfNewUserContext(g_, name.c_str());
                          if (!u) {
                              t.fail("no user context " + name);
                              continue;
                          }
                          SF_MODULE_CONTEXT *a = sfNewModuleContext(g_, u, SF_LANG_C, "a", 0);
                          SF_MODULE_CONTEXT *b = sfNewModuleContext(g_, u, SF_LANG_C, "b", 0);
                          if (!a || !b) t.fail("no module context in " + name);
                          if (a && i % 8 == 0) {
                              if (sfPublish(g_, a, calcSource(3).c_str(), "churn") != 1)
                                  t.fail("churn publish in " + name);
                              else
                                  callSteady(t, a, "calc", 3, i, h);
                          }
                          if (b && i % 2 == 0 && sfDeleteModuleContext(g_, b) != QZ_OK) t.fail("module delete in " + name);
                          sfDeleteUserContext(g_, u);
                          t.ok.fetch_add(1);
                      }
                  }};
    roles.push_back(&contexts);
    // Module contexts of the steady user context made and deleted.
    Role modules{"module contexts made and deleted", 1, [&](Tally &t, int) {
                     for (int i = 0; !stop.load(); ++i) {
                         std::string name = "passing" + std::to_string(i);
                         SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, ctx_, SF_LANG_C, name.c_str(), 0);
                         if (!m) {
                             t.fail("no module context " + name);
                             continue;
                         }
                         if (sfGetModuleContext(g_, ctx_, name.c_str()) != m) t.fail("lookup of " + name);
                         if (sfDeleteModuleContext(g_, m) != QZ_OK) t.fail("delete of " + name);
                         t.ok.fetch_add(1);
                     }
                 }};
    roles.push_back(&modules);
    // Revision information of revisions that may be deleted at any moment:
    // an answer is either the revision's own or the failure value.
    Role info{"revision information", 1, [&](Tally &t, int) {
                  for (int i = 0; !stop.load(); ++i) {
                      int32_t newest = sfGetHighestRevision(g_, mix);
                      int32_t n = newest - i % 4;
                      if (n < 1) continue;
                      SF_DICTIONARY *d = sfCopyRevisionDictionary(g_, mix, static_cast<uint32_t>(n));
                      if (d) {
                          bool right = d->number == n && d->numMethods == 1 && d->methods &&
                                       std::string(d->methods[0].name) == "mix" && d->methods[0].numInputs == 2;
                          if (!right) t.fail("dictionary of revision " + std::to_string(n));
                          sfFreeRevisionDictionaryCopy(g_, d);
                      }
                      if (sfGetRevisionCreationDT(g_, mix, static_cast<uint32_t>(n)) < 0) t.fail("creation time");
                      if (sfGetRevisionHitCount(g_, mix, static_cast<uint32_t>(n)) < -1) t.fail("hit count");
                      if (sfGetRevisionAvgLatency(g_, mix, static_cast<uint32_t>(n)) < -1.0) t.fail("latency");
                      t.ok.fetch_add(1);
                  }
              }};
    roles.push_back(&info);
    // Modification times written by every compile, read meanwhile.
    Role times{"modification times", 1, [&](Tally &t, int) {
                   int64_t lastUser = 0, lastModule = 0;
                   while (!stop.load()) {
                       int64_t user = sfGetUserContextLastModifiedDT(g_, ctx_);
                       int64_t module = sfGetModuleContextLastModifiedDT(g_, pyMix ? pyMix : mix);
                       if (user < lastUser || module < lastModule || user <= 0 || module <= 0)
                           t.fail("modification times went back");
                       lastUser = user;
                       lastModule = module;
                       t.ok.fetch_add(1);
                   }
               }};
    roles.push_back(&times);
    // The collector without a grace period: whatever is marked and
    // unreferenced goes at once.
    Role collector{"collector passes", 1, [&](Tally &t, int) {
                       while (!stop.load()) {
                           sfGarbageCollection(g_, qzzdttme() + 1e6);
                           t.ok.fetch_add(1);
                       }
                   }};
    roles.push_back(&collector);
    // Interrupts of the versioned modules' running requests, by the newest
    // number and by revision 0, while their revisions come and go.
    Role interrupts{"interrupts", 1, [&](Tally &t, int) {
                        interruptible = true;
                        for (int i = 0; !stop.load(); ++i) {
                            int32_t newest = sfGetHighestRevision(g_, mix);
                            QZStatus st = sfInterruptRequest(g_, mix, i % 2 ? 0 : newest, "mix");
                            if (st != QZ_OK) t.fail("interrupt of mix answered " + statusText(st));
                            if (pyMix && sfInterruptRequest(g_, pyMix, 0, "pymix") != QZ_OK)
                                t.fail("interrupt of pymix");
                            t.ok.fetch_add(1);
                            std::this_thread::sleep_for(std::chrono::microseconds(500));
                        }
                    }};
    roles.push_back(&interrupts);

    std::vector<std::thread> threads;
    for (Role *r : roles)
        for (int i = 0; i < r->threads; ++i) threads.emplace_back([r, i] { r->body(r->tally, i); });
    std::this_thread::sleep_for(std::chrono::duration<double>(churnSeconds()));
    stop = true;
    for (std::thread &t : threads) t.join();
    finished = 1;
    watchdog.join();

    for (Role *r : roles) {
        if (r->threads == 0) continue;
        std::string notes;
        for (const std::string &n : r->tally.notes) notes += "\n  " + n;
        EXPECT_EQ(r->tally.wrong.load(), 0) << r->name << notes;
        EXPECT_GT(r->tally.ok.load(), 0) << r->name;
    }
    // The calls are short, so how many interrupts land is up to timing; what
    // counts is that none ends a call it was not meant for (the steady and
    // churning executions above answer rightly).
    std::printf("RoadChurn: %ld versioned calls interrupted\n",
                mixC.tally.interrupted.load() + mixPy.tally.interrupted.load());

    // The steady revisions counted one hit per execution and hold nothing.
    EXPECT_EQ(sfGetRevisionHitCount(g_, steady, 1), steadyC.tally.ok.load());
    EXPECT_EQ(sfRevGetRefCount(g_, steady, 1), 0);
    if (pySteady) {
        EXPECT_EQ(sfGetRevisionHitCount(g_, pySteady, 1), steadyPy.tally.ok.load());
    }
    int32_t newest = sfGetHighestRevision(g_, mix);
    for (int32_t n = 1; n <= newest; ++n) EXPECT_LE(sfRevGetRefCount(g_, mix, n), 0) << "revision " << n;

    // What the churn made is freed: only the steady user context is left,
    // and the pool holds what it held before, but for the revisions of the
    // versioned modules published since.
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(userContextRecords(), 1);
    for (int32_t n = 1; n < newest; ++n) sfDeleteRevision(g_, mix, static_cast<uint32_t>(n));
    sfDeleteModuleContext(g_, mix);
    if (pyMix) sfDeleteModuleContext(g_, pyMix);
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(sfGetModuleContext(g_, ctx_, "mix"), nullptr);
    EXPECT_EQ(ctx_->numModules, pySteady ? 2 : 1);
    EXPECT_EQ(sfRevisionExists(g_, steady, 1), 1);
    if (!pySteady) {
        EXPECT_LE(globalBlocks(), globalBase);
    }
}

}  // namespace
