// Value recipes: the PUT statement. One run-time call per statement, one
// format group per item; the line goes to the PUT logger and journal
// (qzed_put), or into a string through work buffers the method keeps for
// the statement (qzed_putinto).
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

// A line PUT INTO a string keeps at most this many characters.
constexpr int64_t kPutIntoMax = 32767;

// PUT INTO s whose first item is s itself, s varying and never longer than
// a line: the run time keeps s's text in place and adds the rest.
bool appendsToItself(const std::vector<PutPiece> &pieces, const CVal *into) {
    if (into == nullptr || pieces.empty() || pieces.front().kind != PutPiece::Value) return false;
    const Type &t = into->type;
    return pieces.front().value.value == into->value && (t.kind == TK::VarChar || t.kind == TK::NVarChar) &&
           t.length <= kPutIntoMax;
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
        appendAll(groups, ", ", name, ", (int32_t)", t.size());
    };
    const bool append = appendsToItself(pieces, into);
    if (append) lastValue = true; // the target's text is the line's first value
    for (size_t k = append ? 1 : 0; k < pieces.size(); ++k) {
        const PutPiece &p = pieces[k];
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
            appendAll(groups, ", ", v.value);
        } else {
            // Numbers, decimals and dates in their assignment text; an absent
            // one as its missing-value text (null as ".") in both null modes.
            CVal s = c.temp(isCDecimal(v.type) ? vals::textFor(v.type) : vals::text(40));
            const std::string ind = indOf(v);
            c.emit(joined("if (", ind, " < 0) vx4v_misstext(", s.value, ", ", ind, "); else {"));
            Ctx quiet = c;
            assign(quiet, s, v);
            c.emit("}");
            text(lead + U"%a");
            appendAll(groups, ", ", s.value);
        }
        lastValue = true;
    }
    std::string call = "{ ";
    for (const auto &s : statics) appendAll(call, s, " ");
    if (into == nullptr) {
        if (groups.empty()) groups = ", (const uint32_t *)\"\\0\\0\\0\", (int32_t)0";
        c.emit(joined(call, "qzed_put(", c.env, ", ", c.block, ", (void *)0", groups, ", (void *)0); }"));
        return;
    }
    // The statement's line and piece buffers live as long as the call and
    // serve every pass.
    const std::string work = c.keep("struct vx4v_desc NAME[2];", "qzed_putwork(" + c.env + ", " + c.block + ", NAME);",
                                    "qzed_putworkfree(NAME);", 144);
    if (groups.empty()) groups = ", (const uint32_t *)\"\\0\\0\\0\", (int32_t)0";
    const std::string rest = append ? c.temp(Type::str(TK::NVarChar, kPutIntoMax)).value : "(void *)0";
    c.emit(joined(call, "qzed_putinto(", c.env, ", ", c.block, ", ", work, ", ", into->value, ", ", rest, groups,
                  ", (void *)0); }"));
}

} // namespace vx4
