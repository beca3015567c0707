/*
 * Checks how compiler instances are made, what they answer before anything has compiled, and how
 * they go away. An instance is created through the extension but then used and destroyed through
 * its own ops table. No compile here succeeds, so the module, package name and method set must
 * stay null throughout.
 */
#include <qzext_eds.h>
#include <qzext_string.h>

#include "ext_test.h"

namespace {

class CompilerTest : public ExtFixture<QZExtEds> {
protected:
    CompilerTest() : ExtFixture(U"qzeds") {}
};

TEST_F(CompilerTest, InstancesAreMadeAndDestroyed) {
    // The instance keeps the address of this flag, not its value, so the flag has to outlive the
    // instance.
    volatile uint64_t cancel = 0;
    QZEdsParms p{};
    p.flags[2] |= QZEDS_F2_CALLBACKS;
    p.flags[3] |= QZEDS_F3_CANCEL;
    p.cancelFlag = &cancel;
    p.cei = QZ_CEI_QZCHAR;
    p.oneThread = 1;
    QZEdsCompiler *a = ext->qzedsCreate(ext, &p, nullptr, 0);
    QZEdsCompiler *b = ext->qzedsCreate(ext, nullptr, nullptr, 0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->ext, ext);
    EXPECT_EQ(a->parms.cancelFlag, &cancel);
    EXPECT_EQ(a->parms.cei, uint32_t(QZ_CEI_QZCHAR));
    EXPECT_EQ(a->packageName, nullptr);
    EXPECT_EQ(a->ops->qzedsDestroy(a), QZ_OK);
    EXPECT_EQ(b->ops->qzedsDestroy(b), QZ_OK);
    EXPECT_EQ(ext->qzedsCreate(nullptr, &p, nullptr, 0), nullptr);
}

TEST_F(CompilerTest, AnswersNothingBeforeASuccessfulCompile) {
    QZEdsCompiler *c = ext->qzedsCreate(ext, nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ops->qzedsGetNativeModule(c), nullptr);
    // The non-null start value shows that the failed call clears the context; freeing the cleared
    // one is then accepted.
    void *exec = reinterpret_cast<void *>(1);
    EXPECT_EQ(c->ops->qzedsNewExecContext(c, &exec, nullptr, 0), QZ_E_INVALID);  // nothing compiled to run
    EXPECT_EQ(exec, nullptr);
    EXPECT_EQ(c->ops->qzedsFreeExecContext(c, &exec), QZ_OK);
    auto *strings = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, nullptr));
    ASSERT_NE(strings, nullptr);
    QZString *source = strings->qzstringCreate(strings, nullptr, U"package P; endpackage;", -1, 1);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(c->ops->qzedsCompile(c, nullptr, nullptr), QZ_E_INVALID);
    // This program does not hold the VX4 run time (the service does), so the
    // generated code cannot be bound: a failure, and nothing is left behind.
    EXPECT_EQ(c->ops->qzedsCompile(c, source, nullptr), QZ_E_NOT_FOUND);
    EXPECT_EQ(c->ops->qzedsGetNativeModule(c), nullptr);
    EXPECT_EQ(c->packageName, nullptr);
    EXPECT_EQ(c->methodSet, nullptr);
    // The string goes before the extension that made it is released, as its destroy call comes
    // from that extension.
    source->ops->qzstringDestroy(source);
    EXPECT_EQ(strings->head.Release(&strings->head), QZ_OK);
    EXPECT_EQ(c->ops->qzedsDestroy(c), QZ_OK);
}

TEST_F(CompilerTest, ReleasingTheRecordDestroysLeftInstances) {
    // The pointers are dropped on purpose, which leaves the two instances to the release of the
    // extension's record.
    ASSERT_NE(ext->qzedsCreate(ext, nullptr, nullptr, 0), nullptr);
    ASSERT_NE(ext->qzedsCreate(ext, nullptr, nullptr, 0), nullptr);
}

}  // namespace
