// Helpers shared by the NLS tests.
#pragma once
#include <gtest/gtest.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <string>

namespace nlstest {

// Boots a fresh test kernel for each test and runs texts through its NLS interface, gathering
// status, output, consumed source bytes and result bits in one Result. transcode creates a
// pipeline, uses it once and destroys it, and encodeText calls it with QZChar as the source.
// bytesOf views a char32_t string as raw bytes in host byte order, four per character.
inline std::string bytesOf(const std::u32string &s) { return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 4); }

struct Result {
    QZStatus status = 0;
    std::string out;
    uint64_t consumed = 0;
    uint32_t bits = 0;
};

class NlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
        nls = h->nls;
        ASSERT_NE(nls, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so h can still be null
        // here.
        if (h) qzmkTestDestroy(h);
    }

    QZTP *pipeline(int32_t src, int32_t tgt) {
        uint64_t options[8] = {4};
        return nls->qznlsTPCreate(nls, src, tgt, options, nullptr);
    }

    // One whole-text transcoding through a fresh pipeline.
    Result transcode(int32_t src, int32_t tgt, const std::string &in, size_t capacity = SIZE_MAX) {
        Result r;
        QZTP *tp = pipeline(src, tgt);
        EXPECT_NE(tp, nullptr) << src << " -> " << tgt;
        if (!tp) return r;
        // Fourfold growth is the widest case, an ISO-8859-1 byte becoming a QZChar unit: "abc"
        // needs 12 bytes and gets 20.
        if (capacity == SIZE_MAX) capacity = in.size() * 4 + 8;
        std::string buf(capacity + 16, '\x5A');  // guard bytes after the capacity
        QZTPOptions o{};
        o.flags = 1;
        uint64_t written = 0;
        r.status = tp->qznlsTranscodeByTP(tp, in.data(), in.size(), buf.data(), capacity, &written, &o);
        EXPECT_LE(written, capacity);
        EXPECT_EQ(buf.substr(capacity), std::string(16, '\x5A')) << "wrote past the capacity";
        r.out = buf.substr(0, written);
        r.consumed = o.consumed;
        r.bits = o.result;
        tp->qznlsTPDestroy(tp);
        return r;
    }

    // The text in an encoding; ok is false when the encoding cannot hold it.
    std::string encodeText(int32_t cei, const std::u32string &text, bool &ok) {
        Result r = transcode(QZ_CEI_QZCHAR, cei, bytesOf(text));
        ok = r.status == QZ_OK;
        return r.out;
    }

    QZHandle *h = nullptr;
    QZNls *nls = nullptr;
};

}  // namespace nlstest
