// Numbers a host hands to a VX4 entry point and reads back through a table:
// a slot set missing reads as null in the method for every number type, small
// integers included, and comes back missing; one never set holds 0. What the
// method leaves in an in_out slot, null or a value, comes back; so do strings
// at their declared length and at 32767 characters.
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

// m(in_out T a, in_out T b): a is made null and b given a value; the host
// sees both, whatever its slots held before.
TEST_F(Vx4HostValues, InOutNumbersComeBackAsTheMethodLeftThem) {
    for (const char *type : {"tinyint", "smallint", "int", "bigint", "double", "real"}) {
        SCOPED_TRACE(type);
        SF_MODULE_CONTEXT *m = vx4Module((std::string("io") + type).c_str());
        ASSERT_EQ(publish(m, dataProgram(std::string("method m(in_out ") + type + " a, in_out " + type +
                                         " b);\n   a = null;\n   b = 7;\nend;\n")),
                  1)
            << messages(m);
        SFSym_h t = table(m, "m");
        ASSERT_NE(t, nullptr);
        const std::string kind = type;
        if (kind == "bigint") {
            EXPECT_EQ(sfSymSetBigInt(t, 0, 3), 0);
        } else if (kind == "double" || kind == "real") {
            EXPECT_EQ(sfSymSetDouble(t, 0, 3), 0);
        } else {
            EXPECT_EQ(sfSymSetInt(t, 0, 3), 0);
        }
        sfSymSetMissing(t, 1);
        EXPECT_EQ(sfExecute(t), QZ_OK);
        EXPECT_EQ(sfSymIsMissing(t, 0), 1);
        EXPECT_EQ(sfSymIsMissing(t, 1), 0);
        if (kind == "bigint") {
            int64_t b = 0;
            EXPECT_EQ(sfSymGetBigInt(t, 1, &b), 0);
            EXPECT_EQ(b, 7);
        } else if (kind == "double" || kind == "real") {
            double b = 0;
            EXPECT_EQ(sfSymGetDouble(t, 1, &b), 0);
            EXPECT_EQ(b, 7.0);
        } else {
            int32_t b = 0;
            EXPECT_EQ(sfSymGetInt(t, 1, &b), 0);
            EXPECT_EQ(b, 7);
        }
        sfSymDestroy(t);
    }
}

// A string in, its copy and length back through an in_out slot: at the
// declared length of a short string and at 32767 characters.
TEST_F(Vx4HostValues, StringsCrossAtTheirDeclaredLength) {
    struct Case {
        int length;
        std::string text;
    };
    const Case cases[] = {{5, "abcde"}, {32767, std::string(32767, 'x')}, {32767, std::string(32766, 'y') + "z"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const std::string n = std::to_string(c.length);
        SF_MODULE_CONTEXT *m = vx4Module(("str" + n + c.text.substr(c.text.size() - 1)).c_str());
        ASSERT_EQ(publish(m, dataProgram("method m(varchar(" + n + ") a, in_out varchar(" + n +
                                         ") b, in_out int k);\n   b = a;\n   k = length(a);\nend;\n")),
                  1)
            << messages(m);
        SFSym_h t = table(m, "m");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sfSymSetString(t, 0, c.text.c_str()), 0);
        EXPECT_EQ(sfSymSetString(t, 1, ""), 0);
        EXPECT_EQ(sfExecute(t), QZ_OK);
        char *b = nullptr;
        ASSERT_EQ(sfSymGetString(t, 1, &b), 0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::string(b), c.text);
        int32_t k = 0;
        EXPECT_EQ(sfSymGetInt(t, 2, &k), 0);
        EXPECT_EQ(k, c.length);
        sfSymDestroy(t);
    }
}

}  // namespace
