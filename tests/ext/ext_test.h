// One kernel per test program; each fixture loads its extension by name and
// checks at the end that releasing it gave back every kernel object.
#pragma once
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <cstring>
#include <string>

QZHandle *extKernel();

template <class Record>
class ExtFixture : public ::testing::Test {
protected:
    ExtFixture(const QZChar *name) : name_(name) {}

    void SetUp() override {
        h = extKernel();
        ASSERT_NE(h, nullptr);
        liveBefore_ = qzmkLiveObjects();
        ext = reinterpret_cast<Record *>(h->qzExtensionLoad(h, name_, -1, nullptr));
        ASSERT_NE(ext, nullptr) << "extension not loadable; QZPATH=" << (getenv("QZPATH") ? getenv("QZPATH") : "");
    }

    void TearDown() override {
        if (ext) {
            EXPECT_EQ(ext->head.Release(&ext->head), QZ_OK);
        }
        ext = nullptr;
        EXPECT_EQ(qzmkLiveObjects(), liveBefore_) << "kernel objects left behind";
    }

    QZHandle *h = nullptr;
    Record *ext = nullptr;

private:
    const QZChar *name_;
    uint64_t liveBefore_ = 0;
};

inline std::u32string u32(const QZChar *text, uint64_t n) { return std::u32string(text, n); }
