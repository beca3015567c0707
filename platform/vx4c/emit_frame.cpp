// The size of a method's frame as the emitter declares it (locals and
// temporaries), the refusal of a method whose frame a thread's stack could
// not hold, and the form of the check on the method's entry that the frame
// fits the stack that is left.
#include "emit_internal.h"

#include <vx4_string.h>

#include <cstring>

namespace vx4 {
namespace emit {

namespace {

uint64_t rounded(uint64_t n) { return (n + 7) / 8 * 8; }

std::string quoted(const std::string &name) { return joined("'", name, "'"); }

} // namespace

uint64_t variableBytes(const Symbol &s) {
    const uint64_t n = s.array != ArrayKind::None && s.dim > 0 ? uint64_t(s.dim) : 1;
    switch (ctOf(s.type)) {
    case CT::Str: return rounded(n * sizeof(_VX4String));
    case CT::Ref: return rounded(n * 8);
    case CT::Dec: return rounded(n * 24) + rounded(n);
    case CT::I32: return rounded(n * 4) + rounded(n);
    default: return rounded(n * 8) + rounded(n);
    }
}

uint64_t frameBytes(CT t) {
    switch (t) {
    case CT::Str: return sizeof(_VX4String);
    case CT::Ref: return 8;
    case CT::Dec: return 24 + 8;
    default: return 8 + 8;
    }
}

void Fn::refuseLargeFrame(const MethodSig *ms) {
    const std::string limit = std::to_string(kFrameLimit) + " bytes a method's frame may hold";
    uint64_t locals = 0, copies = 0;
    auto loc = ms ? U.check->locals.find(m) : U.check->locals.end();
    if (loc != U.check->locals.end()) {
        for (const Symbol *s : loc->second) {
            if (s->kind == SymKind::Param) {
                copies += frameBytes(ctOf(s->type)); // a copy the method may make of it
                continue;
            }
            const uint64_t bytes = variableBytes(*s);
            if (bytes > kFrameLimit) {
                P.error(s->line, s->col,
                        "the local variable " + quoted(s->spelling) + " needs " + std::to_string(bytes) +
                            " bytes, more than the " + limit + ": make it a package variable");
                return;
            }
            locals += bytes;
            if (locals > kFrameLimit) {
                P.error(s->line, s->col,
                        "the locals of method " + quoted(ms->spelling) + " need more than the " + limit + " from " +
                            quoted(s->spelling) + " on: make some of them package variables");
                return;
            }
        }
    }
    const uint64_t total = locals + tempBytes;
    declaredBytes = total + copies;
    if (total <= kFrameLimit) return;
    const int line = ms ? ms->line : U.module->unit->line;
    const int col = ms ? ms->col : U.module->unit->col;
    const std::string who = ms ? "method " + quoted(ms->spelling) : "the initialisation of " + quoted(U.module->unit->spelling);
    P.error(line, col,
            who + " needs " + std::to_string(total) + " bytes for its locals and temporaries, more than the " + limit +
                ": split it");
}

std::string Fn::entryCheck(std::initializer_list<const std::string *> parts) const {
    // Every block of the C text may add locals of its own to the frame (the
    // largest declares a few decimals): 128 bytes a block is more than any.
    uint64_t blocks = 0;
    for (const std::string *part : parts) {
        const char *p = part->data();
        const char *end = p + part->size();
        while ((p = static_cast<const char *>(std::memchr(p, '{', static_cast<size_t>(end - p)))) != nullptr) {
            ++blocks;
            ++p;
        }
    }
    const uint64_t bound = declaredBytes + blocks * 128 + 1024;
    return bound <= kSmallFrame ? "  VX4_STACKCHECK(blk);\n" : "  VX4_STACKCHECK_EXACT(blk);\n";
}

} // namespace emit
} // namespace vx4
