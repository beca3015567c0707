// UUIDs as text.
#include <gtest/gtest.h>
#include <qzks_uuid.h>

#include <cstring>
#include <string>

namespace {

// Converts with qzUuidToStr and checks that it writes 36 characters and no terminator: the four
// '#' units behind them must survive.
std::u32string toText(const uint8_t uuid[16]) {
    QZChar out[40];
    for (QZChar &c : out) c = U'#';
    EXPECT_EQ(qzUuidToStr(uuid, out), QZ_OK);
    for (int i = 36; i < 40; ++i) EXPECT_EQ(out[i], U'#') << "written past the 36 characters";
    return std::u32string(out, 36);
}

// Each byte equals its index, so a swapped or misplaced byte shows up in the text.
const uint8_t kCounting[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(Uuid, TextFormReadsTheFirstGroupsAsNumbers) {
    // The first three groups are numbers in the host's byte order, so they are set as integers and
    // copied in. The last eight bytes are plain bytes, printed in storage order.
    uint32_t d1 = 0x03020100;
    uint16_t d2 = 0x0504, d3 = 0x0706;
    uint8_t uuid[16];
    std::memcpy(uuid, &d1, 4);
    std::memcpy(uuid + 4, &d2, 2);
    std::memcpy(uuid + 6, &d3, 2);
    std::memcpy(uuid + 8, kCounting + 8, 8);
    EXPECT_EQ(toText(uuid), U"03020100-0504-0706-0809-0A0B0C0D0E0F");
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian host the bytes 0, 1, 2, 3 read as the number 0x03020100, so the counting
    // array gives the same text.
    EXPECT_EQ(toText(kCounting), U"03020100-0504-0706-0809-0A0B0C0D0E0F");
#endif
}

TEST(Uuid, RoundTrips) {
    uint8_t samples[4][16];
    std::memset(samples[0], 0, 16);
    std::memset(samples[1], 0xFF, 16);
    std::memcpy(samples[2], kCounting, 16);
    // Mixes bytes with and without the top bit: i = 0 gives 0xA5 and i = 2 gives 0xEF.
    for (int i = 0; i < 16; ++i) samples[3][i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    for (auto &uuid : samples) {
        std::u32string text = toText(uuid);
        for (char32_t c : text) EXPECT_TRUE(c == U'-' || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F'));
        uint8_t back[16];
        // None of the samples contains 0x11, so a byte that was not written makes the comparison
        // fail.
        std::memset(back, 0x11, 16);
        ASSERT_EQ(qzStrToUuid(text.data(), back), QZ_OK);
        EXPECT_EQ(std::memcmp(back, uuid, 16), 0) << std::string(text.begin(), text.end());
    }
}

TEST(Uuid, ReadingAcceptsEitherCaseAndIgnoresSeparators) {
    uint8_t upper[16], lower[16], blanks[16];
    const std::u32string text = U"DEADBEEF-CAFE-F00D-ABCD-0123456789EF";
    std::u32string low = U"deadbeef-cafe-f00d-abcd-0123456789ef";
    std::u32string spaced = text;
    // These are the four separator positions. What stands there is skipped unchecked, but it must
    // take up one unit each.
    for (int i : {8, 13, 18, 23}) spaced[i] = U' ';
    ASSERT_EQ(qzStrToUuid(text.data(), upper), QZ_OK);
    ASSERT_EQ(qzStrToUuid(low.data(), lower), QZ_OK);
    ASSERT_EQ(qzStrToUuid(spaced.data(), blanks), QZ_OK);
    EXPECT_EQ(std::memcmp(upper, lower, 16), 0);
    EXPECT_EQ(std::memcmp(upper, blanks, 16), 0);
    EXPECT_EQ(toText(upper), text);
    uint32_t d1;
    std::memcpy(&d1, upper, 4);
    EXPECT_EQ(d1, 0xDEADBEEFu);
    EXPECT_EQ(upper[8], 0xAB);
    EXPECT_EQ(upper[15], 0xEF);
}

TEST(Uuid, MalformedTextIsRejectedAndLeavesTheUuidAlone) {
    const std::u32string good = U"00112233-4455-6677-8899-AABBCCDDEEFF";
    // A bad character at the first digit, in every group, and the last digit.
    const size_t positions[] = {0, 7, 9, 16, 19, 22, 24, 34, 35};
    // U+0660 is a decimal digit in Unicode but not a hex digit here. 0x110030 has the low byte of
    // '0', so it would pass if units were cut down to bytes before the check.
    const char32_t bad[] = {U'G', U'g', U' ', U'-', U'\0', U'\x660', static_cast<char32_t>(0x110030)};
    for (size_t at : positions) {
        for (char32_t c : bad) {
            std::u32string text = good;
            text[at] = c;
            uint8_t uuid[16];
            std::memset(uuid, 0x5A, 16);
            EXPECT_EQ(qzStrToUuid(text.data(), uuid), QZ_E_INVALID) << at << " " << uint32_t(c);
            // Even with the bad character in the last position no byte may have changed, so the
            // result can be stored only once the whole text has been accepted.
            for (uint8_t b : uuid) ASSERT_EQ(b, 0x5A);
        }
    }
    uint8_t uuid[16];
    QZChar out[36];
    EXPECT_EQ(qzStrToUuid(nullptr, uuid), QZ_E_INVALID);
    EXPECT_EQ(qzStrToUuid(good.data(), nullptr), QZ_E_INVALID);
    EXPECT_EQ(qzUuidToStr(nullptr, out), QZ_E_INVALID);
    EXPECT_EQ(qzUuidToStr(uuid, nullptr), QZ_E_INVALID);
}

} // namespace
