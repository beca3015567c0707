// The entry of a method's C function: the record pointer only where the
// body or its releases reach package variables, and the stack check in its
// cheap form unless the frame may be large.
#include "emit_harness.h"

#include <cctype>

namespace {

struct EntryCase {
    const char *name;
    std::string source;
    bool recordPointer;
    bool exactCheck;
};

// A method with so many blocks that its frame may exceed the cheap check's bound.
std::string manyBlocks() {
    std::string s = "method pick(int x, in_out int r);\n   r = 0;\n";
    for (int k = 1; k <= 600; ++k) s += "   if x = " + std::to_string(k) + " then r = " + std::to_string(k) + ";\n";
    return dataProgram(s + "end;\n");
}

const EntryCase kCases[] = {
    {"PackageVariable",
     "package Counter;\n   declare int total;\n   method pick(int x, in_out int r);\n      total = total + x;\n"
     "      r = total;\n   end;\nendpackage;\n",
     true, false},
    {"LocalsOnly", dataProgram("method pick(int x, in_out int r);\n   r = x + 1;\nend;\n"), false, false},
    {"StringLocalReleased",
     dataProgram("method pick(int x, in_out int r);\n   declare varchar(20) s;\n   s = 'ab';\n   r = length(s) + x;\n"
                 "end;\n"),
     false, false},
    {"ManyBlocks", manyBlocks(), false, true},
};

// The C function whose head starts " name(QZEDSC_EXEC *blk": from there to
// its closing brace.
std::string definition(const std::string &text, const std::string &name) {
    const std::string head = " " + name + "(QZEDSC_EXEC *blk";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const size_t open = text.find(") {\n", at);
        const size_t semi = text.find(");", at);
        if (open == std::string::npos || (semi != std::string::npos && semi < open)) continue;
        const size_t end = text.find("\n}\n", open);
        return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return {};
}

// The function the body of fn calls first, by the name before "(blk, ".
std::string calledBy(const std::string &text, const std::string &fn) {
    const size_t call = fn.find("(blk, ", fn.find(") {\n"));
    if (call == std::string::npos) return {};
    size_t start = call;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(fn[start - 1])) || fn[start - 1] == '_')) --start;
    return definition(text, fn.substr(start, call - start));
}

// The C function of method pick's body: the one its host entry calls, or,
// where that one only hands over (a body too long to copy for present
// arguments), the one it hands over to.
std::string functionOf(const vx4::EmitOutput &o) {
    std::string fn;
    for (const vx4::EmittedMethod &m : o.methods)
        if (m.name == "pick") fn = definition(o.text, m.nativeName);
    fn = calledBy(o.text, fn);
    for (int hops = 0; hops < 2 && fn.find("VX4_STACKCHECK") == std::string::npos; ++hops) {
        const std::string next = calledBy(o.text, fn);
        if (next.empty()) break;
        fn = next;
    }
    return fn;
}

class EmitEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EmitEntry, TakesTheRecordPointerAndTheStackCheckItNeeds) {
    const EntryCase &k = GetParam();
    const vx4::EmitOutput o = emitSource(k.source);
    ASSERT_TRUE(o.errors.empty()) << o.errors.front().message;
    const std::string fn = functionOf(o);
    ASSERT_FALSE(fn.empty());
    EXPECT_EQ(fn.find(" *R = (") != std::string::npos, k.recordPointer) << fn.substr(0, 600);
    EXPECT_EQ(fn.find("VX4_STACKCHECK_EXACT(blk);") != std::string::npos, k.exactCheck);
    EXPECT_EQ(fn.find("VX4_STACKCHECK(blk);") != std::string::npos, !k.exactCheck);
}

INSTANTIATE_TEST_SUITE_P(Methods, EmitEntry, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase> &i) { return std::string(i.param.name); });

} // namespace
