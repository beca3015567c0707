// Numbers a host hands to a VX4 entry point and reads back through a table:
// a slot set missing reads as null in the method for every number type, small
// integers included, and comes back missing; one never set holds 0.
#include "test_vx4_support.h"

using namespace vx4t;

namespace {

class Vx4HostValues : public Vx4Service {};

// m(T a, in_out T b, in_out int seen): seen = missing(a) + 10 * missing(b).
std::string probe(const char *type) {
    return dataProgram(std::string("method m(") + type + " a, in_out " + type +
                       " b, in_out int seen);\n"
                       "   seen = missing(a) + 10 * missing(b);\n"
                       "end;\n");
}

TEST_F(Vx4HostValues, MissingNumbersReadAsNullAndUnsetOnesAsZero) {
    for (const char *type : {"tinyint", "smallint", "int", "bigint", "double", "real"}) {
        SF_MODULE_CONTEXT *m = vx4Module(type);
        ASSERT_EQ(publish(m, probe(type)), 1) << messages(m);
        for (bool setMissing : {true, false}) {
            SCOPED_TRACE(std::string(type) + (setMissing ? ", set missing" : ", never set"));
            SFSym_h t = table(m, "m");
            ASSERT_NE(t, nullptr);
            if (setMissing) {
                sfSymSetMissing(t, 0);
                sfSymSetMissing(t, 1);
            }
            EXPECT_EQ(sfExecute(t), QZ_OK);
            int32_t seen = -1;
            EXPECT_EQ(sfSymGetInt(t, 2, &seen), 0);
            // An output the method did not give keeps what its slot held.
            EXPECT_EQ(seen, setMissing ? 11 : 0);
            EXPECT_EQ(sfSymIsMissing(t, 1), setMissing ? 1 : 0);
            sfSymDestroy(t);
        }
    }
}

// The same slots with values: the method reads them, small integers at both
// ends of their range.
TEST_F(Vx4HostValues, PresentSmallIntegersKeepTheirValues) {
    SF_MODULE_CONTEXT *m = vx4Module("small");
    ASSERT_EQ(publish(m, dataProgram("method m(tinyint a, smallint b, in_out int r);\n"
                                     "   r = a * 100000 + b + missing(a) + missing(b);\n"
                                     "end;\n")),
              1)
        << messages(m);
    const int32_t values[][3] = {{-128, 32767, -12767233}, {127, -32768, 12667232}, {0, 0, 0}};
    for (const auto &v : values) {
        SFSym_h t = table(m, "m");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sfSymSetInt(t, 0, v[0]), 0);
        EXPECT_EQ(sfSymSetInt(t, 1, v[1]), 0);
        EXPECT_EQ(sfExecute(t), QZ_OK);
        int32_t r = -1;
        EXPECT_EQ(sfSymGetInt(t, 2, &r), 0);
        EXPECT_EQ(r, v[2]) << v[0] << ", " << v[1];
        sfSymDestroy(t);
    }
}

}  // namespace
