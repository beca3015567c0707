// Many host threads run create/set/execute/read/destroy cycles on the newest
// revision while another thread publishes new revisions and deletes old
// ones: every answer is coherent and nothing is left behind.
#include "test_road_support.h"

#include <qzks_dates.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace roadt;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultCycles = 300;  // sanitizers slow every hand-off down
#else
constexpr int kDefaultCycles = 10000;
#endif
constexpr int kHostThreads = 16;
constexpr int kRevisions = 12;

int cycles() {
    const char *v = std::getenv("QZ_ROAD_STRESS_CYCLES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : kDefaultCycles;
}

std::string mixSource(int version) {
    std::string k = std::to_string(version);
    return cSource("void mix(const int a, const int b, int *out, int *version, char **tag);",
                   "void mix(const int a, const int b, int *out, int *version, char **tag) {\n"
                   "    *out = a * " + k + " + b; *version = " + k + "; *tag = \"v" + k + "\";\n}");
}

struct Tally {
    int ok = 0;
    int deleted = 0;  // the table's revision was deleted before it ran
    int wrong = 0;
    int createFailed = 0;
    int backwards = 0;
};

class RoadStress : public Service {
protected:
    int32_t workers() const override { return 4; }
};

TEST_F(RoadStress, CyclesOnTheNewestRevisionWhilePublishingAndDeleting) {
    SF_MODULE_CONTEXT *m = cModule("mixer");
    ASSERT_EQ(sfPublish(g_, m, mixSource(1).c_str(), "v1"), 1) << messages(m);
    const uint64_t globalBase = globalBlocks();
    const uint64_t workerBase = workerBlocks();
    const int n = cycles();

    std::atomic<int> progress{0};
    std::atomic<int> published{1};
    std::vector<Tally> tallies(kHostThreads);
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHostThreads; ++h) {
        hosts.emplace_back([&, h] {
            Tally &t = tallies[h];
            int last = 0;
            for (int i = 0; i < n; ++i) {
                SFSym_h table = sfSymCreate(g_, m, 0, const_cast<char *>("mix"));
                if (!table) {
                    ++t.createFailed;
                    progress.fetch_add(1);
                    continue;
                }
                int a = h * 1000 + i % 1000, b = i;
                sfSymSetInt(table, 0, a);
                sfSymSetInt(table, 1, b);
                QZStatus st = sfExecute(table);
                if (st == QZ_OK) {
                    int32_t out = 0, version = 0;
                    char *tag = nullptr;
                    bool right = sfSymGetInt(table, 2, &out) == 0 && sfSymGetInt(table, 3, &version) == 0 &&
                                 sfSymGetString(table, 4, &tag) == 0 && version >= 1 && version <= kRevisions &&
                                 out == a * version + b && tag && std::string(tag) == "v" + std::to_string(version);
                    if (right) {
                        ++t.ok;
                        // Each table takes the newest revision of its moment.
                        if (version < last) ++t.backwards;
                        last = version;
                    } else {
                        ++t.wrong;
                    }
                } else if (st == SF_E_REVISION_UNKNOWN) {
                    ++t.deleted;
                } else {
                    ++t.wrong;
                }
                sfSymDestroy(table);
                progress.fetch_add(1);
            }
        });
    }
    std::thread publisher([&] {
        // Publishes spread over the whole run, paced by the cycles done.
        const int total = kHostThreads * n;
        for (int v = 2; v <= kRevisions; ++v) {
            while (progress.load() < (v - 1) * total / kRevisions)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (sfPublish(g_, m, mixSource(v).c_str(), "next") != v) break;
            published = v;
            if (v >= 3) sfDeleteRevision(g_, m, static_cast<uint32_t>(v - 2));
            // A pass while everything runs; nothing is past its grace yet.
            sfGarbageCollection(g_, qzzdttme());
        }
    });
    publisher.join();
    for (std::thread &t : hosts) t.join();

    EXPECT_EQ(published.load(), kRevisions);
    Tally sum;
    for (const Tally &t : tallies) {
        sum.ok += t.ok;
        sum.deleted += t.deleted;
        sum.wrong += t.wrong;
        sum.createFailed += t.createFailed;
        sum.backwards += t.backwards;
    }
    EXPECT_EQ(sum.wrong, 0);
    EXPECT_EQ(sum.createFailed, 0);
    EXPECT_EQ(sum.backwards, 0);
    EXPECT_EQ(sum.ok + sum.deleted, kHostThreads * n);
    EXPECT_GT(sum.ok, 0);
    int64_t hits = 0;
    for (int v = 1; v <= kRevisions; ++v) {
        int64_t c = sfGetRevisionHitCount(g_, m, static_cast<uint32_t>(v));
        if (c > 0) hits += c;
        EXPECT_EQ(sfRevGetRefCount(g_, m, v), 0) << "revision " << v;
    }
    // One hit per execution that ran, and one per delete.
    EXPECT_EQ(hits, sum.ok + (kRevisions - 2));

    // Everything but the newest revision goes; what is left matches the
    // state after the first publish.
    sfDeleteRevision(g_, m, kRevisions - 1);
    sfGarbageCollection(g_, qzzdttme() + 1e6);
    EXPECT_EQ(m->numRevisions, 1);
    EXPECT_EQ(globalBlocks(), globalBase);
    EXPECT_EQ(workerBlocks(), workerBase);
    EXPECT_EQ(sfExecute(nullptr), SF_E_REVISION_UNKNOWN);
}

}  // namespace
