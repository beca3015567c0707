// Value recipes: the PUT statement. One qzed_put call per statement, one
// format group per item; the line goes to the PUT logger and journal, or
// into a string through a work descriptor.
#include "values_internal.h"

namespace vx4 {

using namespace vals;

namespace {

// A literal text as a format: every % doubled.
std::u32string formatOf(const std::string &utf8) {
    std::u32string out;
    for (char32_t ch : utf32(utf8)) {
        out += ch;
        if (ch == U'%') out += U'%';
    }
    return out;
}

} // namespace

void put(Ctx &c, const std::vector<PutPiece> &pieces, const CVal *into) {
    // Items are written one after another; two values that meet are
    // separated by one blank, literal text is written exactly as given.
    std::vector<std::string> statics;
    std::string groups;
    bool lastValue = false;
    int n = 0;
    auto text = [&](const std::u32string &t) {
        const std::string name = "vx4v_f" + std::to_string(n++);
        statics.push_back("static const uint32_t " + name + "[] = " + qzcharArray(t) + ";");
        groups += ", " + name + ", (int32_t)" + std::to_string(t.size());
    };
    for (const PutPiece &p : pieces) {
        if (p.kind == PutPiece::Text) {
            text(formatOf(p.text));
            lastValue = false;
            continue;
        }
        std::u32string lead = lastValue ? U" " : U"";
        if (p.kind == PutPiece::NameEq) lead += formatOf(p.text) + U"=";
        const CVal &v = p.value;
        if (v.type.kind == TK::Null) {
            text(lead + U".");
        } else if (isCString(v.type)) {
            text(lead + U"%a");
            groups += ", " + v.value;
        } else {
            // Numbers, decimals and dates in their assignment text; an absent
            // one as its missing-value text (null as ".") in both null modes.
            CVal s = c.temp(isCDecimal(v.type) ? vals::textFor(v.type) : vals::text(40));
            const std::string ind = indOf(v);
            c.emit("if (" + ind + " < 0) vx4v_misstext(" + s.value + ", " + ind + "); else {");
            Ctx quiet = c;
            assign(quiet, s, v);
            c.emit("}");
            text(lead + U"%a");
            groups += ", " + s.value;
        }
        lastValue = true;
    }
    std::string call = "{ ";
    for (const auto &s : statics) call += s + " ";
    if (into == nullptr) {
        if (groups.empty()) groups = ", (const uint32_t *)\"\\0\\0\\0\", (int32_t)0";
        c.emit(call + "qzed_put(" + c.env + ", " + c.block + ", (void *)0" + groups + ", (void *)0); }");
        return;
    }
    c.emit(call + "struct vx4v_desc vx4v_d; qzed_strinit(" + c.env + ", " + c.block + ", 27u, *(void **)((char *)" +
           c.env + " + 88), (uint32_t *)0, 0, 32767, 0, &vx4v_d);");
    if (groups.empty()) groups = ", (const uint32_t *)\"\\0\\0\\0\", (int32_t)0";
    c.emit("  qzed_put(" + c.env + ", " + c.block + ", &vx4v_d" + groups + ", (void *)0);");
    c.emit("  " + into->value + "->strategy->qzedsStrToStr(&vx4v_d, " + into->value + "); qzed_freestr(&vx4v_d, 1); }");
}

} // namespace vx4
