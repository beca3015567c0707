// A VX4 argument table as the service builds one: a VX4 module context, a
// revision whose dictionary holds the entry's method record, found by the VX4
// name rule, and the worker instance's compiler and execution context (a real
// VX4 environment, root block and string context), in a checking pool.
#pragma once

#include "test_sym_support.h"
#include "vx4s_fixture.h"

#include <sf_utils.h>

#include <string>
#include <vector>

namespace symv {

using symt::Decl;

class Vx4Table : public ::testing::Test {
protected:
    symt::TestPool pool;
    symt::TestService svc;
    Vx4StringWorld world;
    SF_MODULE_CONTEXT module{};
    SF_REVISION revision{};
    SF_METHOD methods[2]{};
    std::vector<SF_METHOD_ARG> args;
    std::vector<SFSymTable *> tables;

    // The session encoding under test (UTF-8 unless the test is one of a set).
    int32_t sessionCei = QZ_CEI_UTF8;

    void SetUp() override { svc.gcb.sessionEncoding = sessionCei; }
    void TearDown() override {
        for (SFSymTable *t : tables) sfSymDestroy(t);
        // Every block of every string the tables made went back to the pool.
        EXPECT_EQ(0u, pool.liveBlocks());
        EXPECT_EQ(0u, pool.foreignReleases);
    }

    // A table for entry "Calc" of a revision whose method takes inputs and
    // gives outputs with these declarations; found as "CALC" asks for it.
    SFSymTable *make(int32_t inputs, int32_t outputs, const std::vector<Decl> &decls) {
        args.assign(decls.size(), SF_METHOD_ARG{});
        for (size_t i = 0; i < decls.size(); ++i) {
            args[i].name = const_cast<char *>("arg");
            args[i].type = decls[i].type;
            args[i].form = decls[i].form;
            args[i].isInput = static_cast<int32_t>(i) < inputs;
            args[i].arraySize = decls[i].arraySize;
        }
        methods[0] = SF_METHOD{const_cast<char *>("Other"), 0, 0, nullptr};
        methods[1] = SF_METHOD{const_cast<char *>("Calc"), inputs, outputs, args.data()};
        module.language = SF_LANG_VX4;
        module.revisions = &revision;
        revision.number = 1;
        revision.moduleCtx = &module;
        revision.dictionary = SF_DICTIONARY{SF_LANG_VX4, const_cast<char *>("calc"), 1, 2, methods};
        const char *asked = "CALC";
        const SF_METHOD *found = nullptr;
        for (int32_t i = 0; i < revision.dictionary.numMethods && !found; ++i)
            if (nameCmpVX4Method(revision.dictionary.methods[i].name, asked) == 0) found = &revision.dictionary.methods[i];
        EXPECT_NE(nullptr, found);
        SFSymTableParams p{};
        p.gcb = &svc.gcb;
        p.pool = pool.pool();
        p.moduleCtx = &module;
        p.language = SF_LANG_VX4;
        p.revision = 0;
        p.entryPoint = asked;
        p.threadNdx = -1;
        p.vx4Compiler = &world.program.env;
        p.vx4ExecContext = world.exec();
        SFSymTable *t = sfsymNewMethodTable(&p, found);
        if (t) tables.push_back(t);
        return t;
    }

    void destroy(SFSymTable *t) {
        for (auto it = tables.begin(); it != tables.end(); ++it)
            if (*it == t) {
                tables.erase(it);
                break;
            }
        sfSymDestroy(t);
    }

    static std::string textOf(SFSymTable *t, int32_t i) {
        char *out = reinterpret_cast<char *>(1);
        EXPECT_EQ(0, sfSymGetString(t, i, &out));
        return out ? std::string(out) : std::string("<null>");
    }
    static std::vector<std::string> textsOf(SFSymTable *t, int32_t i) {
        char **texts = nullptr;
        int32_t n = -2;
        EXPECT_EQ(0, sfSymGetStringArray(t, i, &texts, &n));
        std::vector<std::string> out;
        for (int32_t k = 0; k < n; ++k) out.push_back(texts[k] ? std::string(texts[k]) : std::string("<null>"));
        if (n < 0) out.push_back("<missing>");
        return out;
    }
};

// The same tests in each session encoding the service can be given.
class Vx4TableEnc : public Vx4Table, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        sessionCei = GetParam();
        Vx4Table::SetUp();
    }
    // A text in the session encoding: "h", e-acute, "llo".
    std::string accented() const { return sessionCei == QZ_CEI_UTF8 ? "h\xC3\xA9llo" : "h\xE9llo"; }
};

}  // namespace symv
