// Guest code that misbehaves: whatever a C module does or hands back, the
// host stays up, the call answers a status, and the worker serves the next
// call.
#include "test_road_support.h"

namespace {

using namespace roadt;

class Guest : public Service {
protected:
    // Publishes protos/body and runs fn with the table's inputs left unset.
    QZStatus run(const char *protos, const char *body, const char *fn) {
        SF_MODULE_CONTEXT *m = cModule(fn);
        if (!m) return QZ_E_INVALID;
        int32_t n = sfPublish(g_, m, cSource(protos, body).c_str(), "guest");
        EXPECT_GT(n, 0) << messages(m);
        SFSym_h t = sfSymCreate(g_, m, static_cast<uint32_t>(n), const_cast<char *>(fn));
        EXPECT_NE(t, nullptr);
        if (!t) return QZ_E_INVALID;
        QZStatus st = sfExecute(t);
        sfSymDestroy(t);
        return st;
    }
    // A well-behaved call after the bad one: the worker goes on.
    void expectWorkersServe() {
        const char *protos = "void add(const int a, const int b, int *sum);";
        SF_MODULE_CONTEXT *m = cModule("after");
        ASSERT_GT(sfPublish(g_, m, cSource(protos, "void add(const int a, const int b, int *sum) { *sum = a + b; }")
                                       .c_str(),
                            "ok"),
                  0);
        for (int32_t i = 0; i < workers(); ++i) {
            SFSym_h t = sfSymCreate(g_, m, 0, const_cast<char *>("add"));
            ASSERT_NE(t, nullptr);
            sfSymSetInt(t, 0, 2);
            sfSymSetInt(t, 1, 3);
            EXPECT_EQ(sfExecute(t), QZ_OK);
            int32_t sum = 0;
            EXPECT_EQ(sfSymGetInt(t, 2, &sum), 0);
            EXPECT_EQ(sum, 5);
            sfSymDestroy(t);
        }
    }
};

// What a routine leaves in its outputs is read back under the guard.
TEST_F(Guest, BadOutputsAnswerTheExceptionStatus) {
    struct Case {
        const char *fn;
        const char *protos;
        const char *body;
    } cases[] = {
        {"badText", "void badText(char **out);", "void badText(char **out) { *out = (char *)16; }"},
        {"badInts", "void badInts(int **out, int *n);",
         "void badInts(int **out, int *n) { *out = (int *)16; *n = 4; }"},
        {"badCount", "void badCount(int **out, int *n);",
         "static int one[1];\nvoid badCount(int **out, int *n) { *out = one; *n = 100000000; }"},
        {"badTexts", "void badTexts(char ***out, int *n);",
         "static char *texts[2] = {(char *)8, (char *)16};\n"
         "void badTexts(char ***out, int *n) { *out = texts; *n = 2; }"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.protos, c.body, c.fn), SF_E_EXEC_EXCEPTION) << c.fn;
    }
    expectWorkersServe();
}

}  // namespace
