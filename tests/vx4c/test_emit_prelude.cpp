// The names the prelude declares, which a compile binds to the run time:
// those made from its shared pieces are the names its whole text declares,
// whatever the cancel flag, the attention and the cancel status.
#include <emit_prelude.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct PreludeCase {
    const char *name;
    bool flag;
    bool attention;
    uint32_t status;
};

const PreludeCase kCases[] = {
    {"NothingToPoll", false, false, 0},
    {"CancelFlagOnly", true, false, 0x817F0001u},
    {"AttentionOnly", false, true, 0x817F0001u},
    {"FlagAndAttention", true, true, 0x817F0002u},
};

class PreludeNames : public ::testing::TestWithParam<PreludeCase> {};

TEST_P(PreludeNames, AreThoseItsWholeTextDeclares) {
    static volatile uint64_t cancel = 0;
    static char attention[64];
    const PreludeCase &c = GetParam();
    vx4::EmitOptions opt;
    if (c.flag) opt.cancelFlag = &cancel;
    if (c.attention) opt.attention = attention;
    opt.cancelStatus = c.status;
    const std::vector<std::string> names = vx4::emit::preludeNames(opt);
    EXPECT_EQ(names, vx4::emit::declaredNames(vx4::emit::prelude(opt)));
    // Asked again, as every publish asks: the same list.
    EXPECT_EQ(vx4::emit::preludeNames(opt), names);
    EXPECT_NE(std::find(names.begin(), names.end(), "qzed_stackfloor"), names.end());
}

INSTANTIATE_TEST_SUITE_P(Options, PreludeNames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PreludeCase> &i) { return std::string(i.param.name); });

} // namespace
