// What the C code generator is handed: the order of the texts, the bound
// externs, and struct definitions that agree with the real layouts.
#include "test_sym_support.h"

#include <qzext_cg.h>

#include <map>

using namespace symt;

namespace {

// One recorded builder call. Fields that a kind does not use keep their defaults, so two
// recordings can be compared field by field without looking at the kind.
struct Call {
    std::string kind;  // "text", "extern", "structs"
    std::string text;
    void *address = nullptr;
    const SF_STRUCT_DEF *defs = nullptr;
};

// Stands in for a code builder. The callbacks are static because the operations table holds plain
// function pointers; the recorder itself travels through the void pointer. Text is copied into a
// string, so the caller's buffer need not outlive the call, while addresses and struct tables are
// kept as bare pointers for identity checks.
struct Recorder {
    std::vector<Call> calls;
    static Recorder *self(void *b) { return static_cast<Recorder *>(b); }
    static void addText(void *b, const char *text) { self(b)->calls.push_back({"text", text}); }
    static void declareExtern(void *b, const char *name, void *address) {
        self(b)->calls.push_back({"extern", name, address});
    }
    static void defineStructs(void *b, const SF_STRUCT_DEF *defs) {
        Call c{"structs", ""};
        c.defs = defs;
        self(b)->calls.push_back(c);
    }
};

TEST(SymDefs, BuilderGetsTypedefStructsThenEveryExternWithItsPrototype) {
    Recorder r;
    sfsym::BuilderOps ops{Recorder::addText, Recorder::declareExtern, Recorder::defineStructs};
    sfsym::defineFunctions(&ops, &r);
    // One typedef, one struct table, then a pair for each of 63 externs: 2 + 126 = 128 calls. This
    // must be an ASSERT, since the loop below indexes up to 127.
    ASSERT_EQ(2u + 2u * 63u, r.calls.size());
    EXPECT_EQ("text", r.calls[0].kind);
    EXPECT_EQ("typedef void* SFSym_h;\n", r.calls[0].text);
    EXPECT_EQ("structs", r.calls[1].kind);
    EXPECT_EQ(sfSymStructDefs, r.calls[1].defs);
    for (size_t i = 0; i < 63; ++i) {
        // Extern i sits at 2 + 2i and its prototype right behind it: i = 0 gives calls 2 and 3, i
        // = 62 gives 126 and 127.
        const Call &e = r.calls[2 + 2 * i], &p = r.calls[3 + 2 * i];
        ASSERT_EQ("extern", e.kind) << i;
        ASSERT_EQ("text", p.kind) << i;
        EXPECT_EQ(sfSymExterns[i].name, e.text);
        EXPECT_EQ(sfSymExterns[i].addr, e.address);
        // The blank before and the parenthesis after the name make the match exact. A search for
        // sfSymGetInt alone would also accept a prototype of sfSymGetIntArray.
        EXPECT_NE(std::string::npos, p.text.find(" " + e.text + "(")) << p.text;
        EXPECT_EQ(';', p.text.back()) << p.text;
        // A prototype is a single line ending in a semicolon, unlike the typedef text, which
        // carries its own newline.
        EXPECT_EQ(std::string::npos, p.text.find('\n')) << p.text;
    }
    // The row after the last extern has a null name. Loops over the table, such as the one below,
    // stop there and need no count.
    EXPECT_EQ(nullptr, sfSymExterns[63].name);
    // A few bindings by name.
    std::map<std::string, void *> bound;
    for (const SF_EXTERN_ENTRY *x = sfSymExterns; x->name; ++x) bound[x->name] = x->addr;
    // Looking up a name that is not in the table yields a null pointer here, so a lost binding
    // shows up as a failed comparison.
    EXPECT_EQ(reinterpret_cast<void *>(&_sfSymCreate), bound["_sfSymCreate"]);
    EXPECT_EQ(reinterpret_cast<void *>(&sfSymVX4GetDouble), bound["sfSymVX4GetDouble"]);
    EXPECT_EQ(reinterpret_cast<void *>(&_setCString), bound["_setCString"]);
    EXPECT_EQ(reinterpret_cast<void *>(&sfSymSetRawPointer), bound["sfSymSetRawPointer"]);
    EXPECT_EQ(reinterpret_cast<void *>(&sfSymGetSize), bound["sfSymGetSize"]);
}

// The exported entry writes the same sequence straight into a code builder:
// text to the builder's first part, externs bound, the table's structs.
TEST(SymDefs, ExportedEntryFeedsACodeBuilderTheSameSequence) {
    // The head must stay the first member: the callbacks receive only its address, and self()
    // casts that back to the whole object.
    struct FakeBuilder {
        QZGBuilder head;
        std::vector<Call> calls;
        std::vector<uint32_t> flags;
        static FakeBuilder *self(QZGBuilder *b) { return reinterpret_cast<FakeBuilder *>(b); }
    };
    // Operations that are not filled in stay null, so the exported entry can get by only with the
    // three set here.
    QZGBuilderOps ops{};
    ops.qzgAddText = [](QZGBuilder *b, uint32_t flags, const char *text, int64_t length) -> QZStatus {
        // A negative length marks a zero-terminated text; otherwise exactly length bytes are
        // taken. Both forms end up as the same string, so the comparison does not depend on which
        // one the entry uses.
        FakeBuilder::self(b)->calls.push_back({"text", length < 0 ? std::string(text) : std::string(text, length)});
        FakeBuilder::self(b)->flags.push_back(flags);
        return QZ_OK;
    };
    ops.qzgDeclareExtern = [](QZGBuilder *b, const char *name, void *address) -> QZStatus {
        FakeBuilder::self(b)->calls.push_back({"extern", name, address});
        return QZ_OK;
    };
    // The row count is ignored. The cast only restores the pointer type, so that the table's
    // address can be compared with the one the recorder saw.
    ops.qzgDefineStructs = [](QZGBuilder *b, const QZGStructDef *defs, int64_t) -> QZStatus {
        Call c{"structs", ""};
        c.defs = reinterpret_cast<const SF_STRUCT_DEF *>(defs);
        FakeBuilder::self(b)->calls.push_back(c);
        return QZ_OK;
    };
    FakeBuilder fake{{&ops}, {}, {}};
    sfSymDefineFunctions(&fake.head);

    // The reference sequence comes from the function that the previous test checks in detail, so
    // here it is enough that the two recordings agree.
    Recorder r;
    sfsym::BuilderOps viaOps{Recorder::addText, Recorder::declareExtern, Recorder::defineStructs};
    sfsym::defineFunctions(&viaOps, &r);
    // Checked first, and fatally, because the loop uses one index for both lists.
    ASSERT_EQ(r.calls.size(), fake.calls.size());
    for (size_t i = 0; i < r.calls.size(); ++i) {
        EXPECT_EQ(r.calls[i].kind, fake.calls[i].kind) << i;
        EXPECT_EQ(r.calls[i].text, fake.calls[i].text) << i;
        EXPECT_EQ(r.calls[i].address, fake.calls[i].address) << i;
        EXPECT_EQ(r.calls[i].defs, fake.calls[i].defs) << i;
    }
    // Flags are recorded for texts alone: the typedef and 63 prototypes, each of which has to
    // carry 1.
    for (uint32_t f : fake.flags) EXPECT_EQ(1u, f);
    sfSymDefineFunctions(nullptr);  // no builder: nothing to do
}

// Every published row matches the structure the code is compiled with.
TEST(SymDefs, DefinitionsMatchTheRealLayouts) {
// Expands to a field's name with its size and offset. The operand of sizeof is not evaluated, so
// the null pointer is not dereferenced.
#define FIELD(S, f) {#f, {sizeof(static_cast<S *>(nullptr)->f), offsetof(S, f)}}
    using Fields = std::map<std::string, std::pair<size_t, size_t>>;
    // What the compiler says about each structure: total size, then size and offset by field name.
    // Only published fields are listed, while the size is that of the whole structure, so unlisted
    // members still count towards it. A field added to a published definition needs an entry here
    // too.
    std::map<std::string, std::pair<size_t, Fields>> real = {
        {"SF_DOUBLE", {sizeof(SF_DOUBLE), {FIELD(SF_DOUBLE, ind), FIELD(SF_DOUBLE, val)}}},
        {"SF_DOUBLE_ARR",
         {sizeof(SF_DOUBLE_ARR), {FIELD(SF_DOUBLE_ARR, ind), FIELD(SF_DOUBLE_ARR, val), FIELD(SF_DOUBLE_ARR, num)}}},
        {"SF_INT", {sizeof(SF_INT), {FIELD(SF_INT, ind), FIELD(SF_INT, val)}}},
        {"SF_INT_ARR", {sizeof(SF_INT_ARR), {FIELD(SF_INT_ARR, ind), FIELD(SF_INT_ARR, val), FIELD(SF_INT_ARR, num)}}},
        {"SF_BIGINT", {sizeof(SF_BIGINT), {FIELD(SF_BIGINT, ind), FIELD(SF_BIGINT, val)}}},
        {"SF_BIGINT_ARR",
         {sizeof(SF_BIGINT_ARR), {FIELD(SF_BIGINT_ARR, ind), FIELD(SF_BIGINT_ARR, val), FIELD(SF_BIGINT_ARR, num)}}},
        {"SF_BOOL", {sizeof(SF_BOOL), {FIELD(SF_BOOL, ind), FIELD(SF_BOOL, val)}}},
        {"SF_BOOL_ARR",
         {sizeof(SF_BOOL_ARR), {FIELD(SF_BOOL_ARR, ind), FIELD(SF_BOOL_ARR, val), FIELD(SF_BOOL_ARR, num)}}},
        {"SF_CSTRING",
         {sizeof(SF_CSTRING), {FIELD(SF_CSTRING, s), FIELD(SF_CSTRING, curlen), FIELD(SF_CSTRING, alloclen)}}},
        {"SF_CSTRING_ARR",
         {sizeof(SF_CSTRING_ARR),
          {FIELD(SF_CSTRING_ARR, s), FIELD(SF_CSTRING_ARR, num), FIELD(SF_CSTRING_ARR, getCache),
           FIELD(SF_CSTRING_ARR, dataReturned), FIELD(SF_CSTRING_ARR, numReturned)}}},
        {"SF_VX4STRING_ARR",
         {sizeof(SF_VX4STRING_ARR),
          {FIELD(SF_VX4STRING_ARR, s), FIELD(SF_VX4STRING_ARR, num), FIELD(SF_VX4STRING_ARR, getCache)}}},
        {"SF_C_DT", {sizeof(SF_C_DT), {FIELD(SF_C_DT, millisecondsSince1960), FIELD(SF_C_DT, szTimeZone)}}},
        {"SF_C_DT_ARR", {sizeof(SF_C_DT_ARR), {FIELD(SF_C_DT_ARR, val), FIELD(SF_C_DT_ARR, num)}}},
        {"SF_ARG", {sizeof(SF_ARG), {FIELD(SF_ARG, type), FIELD(SF_ARG, form)}}},
        {"SF_GCB",
         {sizeof(SF_GCB),
          {FIELD(SF_GCB, qzPtr), FIELD(SF_GCB, cgFactory), FIELD(SF_GCB, jnlh), FIELD(SF_GCB, cgJnl),
           FIELD(SF_GCB, Pool)}}},
        {"SF_USER_EXT", {sizeof(SF_USER_EXT), {FIELD(SF_USER_EXT, pData)}}},
        {"SF_ENV_INT",
         {sizeof(SF_ENV_INT), {FIELD(SF_ENV_INT, threadNdx), FIELD(SF_ENV_INT, gcb), FIELD(SF_ENV_INT, userExt)}}},
        {"SF_USER_CONTEXT",
         {sizeof(SF_USER_CONTEXT),
          {FIELD(SF_USER_CONTEXT, name), FIELD(SF_USER_CONTEXT, numRegEntries), FIELD(SF_USER_CONTEXT, nameRegistry),
           FIELD(SF_USER_CONTEXT, userExt), FIELD(SF_USER_CONTEXT, pTimeZoneMap)}}},
        {"SF_MODULE_CONTEXT",
         {sizeof(SF_MODULE_CONTEXT),
          {FIELD(SF_MODULE_CONTEXT, name), FIELD(SF_MODULE_CONTEXT, owner), FIELD(SF_MODULE_CONTEXT, userExt)}}},
        {"SFEGenericContainer", {sizeof(SFEGenericContainer), {FIELD(SFEGenericContainer, nEntries)}}},
        {"SF_KIV_CONTEXT",
         {sizeof(SF_KIV_CONTEXT), {FIELD(SF_KIV_CONTEXT, gcb), FIELD(SF_KIV_CONTEXT, transactionPool)}}},
        {"SF_EXTERN_ENTRY",
         {sizeof(SF_EXTERN_ENTRY),
          {FIELD(SF_EXTERN_ENTRY, name), FIELD(SF_EXTERN_ENTRY, addr), FIELD(SF_EXTERN_ENTRY, prototype)}}},
    };
#undef FIELD
    // Walks one published table up to its null name and compares each row with the map. A
    // structure or field unknown to the map stops the walk, because the iterator could not be used
    // after that. An ASSERT leaves only this lambda, so the remaining tables are still checked.
    auto check = [&](const char *list, const SF_STRUCT_DEF *defs, size_t rows) {
        size_t n = 0;
        for (const SF_STRUCT_DEF *d = defs; d->name; ++d, ++n) {
            auto it = real.find(d->name);
            ASSERT_NE(real.end(), it) << list << " " << d->name;
            EXPECT_EQ(it->second.first, d->size) << d->name;
            size_t fields = 0;
            for (const SF_FIELD_DEF *f = d->fields; f->name; ++f, ++fields) {
                auto fit = it->second.second.find(f->name);
                ASSERT_NE(it->second.second.end(), fit) << d->name << "." << f->name;
                EXPECT_EQ(fit->second.first, f->size) << d->name << "." << f->name;
                EXPECT_EQ(fit->second.second, f->offset) << d->name << "." << f->name;
                // The declarator is a format in which the field's name replaces %s: "uint8_t %s"
                // with type gives "uint8_t type".
                EXPECT_NE(nullptr, std::strstr(f->declarator, "%s")) << d->name << "." << f->name;
            }
            // The lookups above catch extra or misnamed fields; the count catches one that was
            // dropped from the published list.
            EXPECT_EQ(it->second.second.size(), fields) << d->name;
        }
        EXPECT_EQ(rows, n) << list;
    };
    // The row counts 14, 7 and 1 add up to the 22 structures in the map.
    check("sfSymStructDefs", sfSymStructDefs, 14);
    check("sfStructDefs", sfStructDefs, 7);
    // Only a field list is published for this structure, so it is wrapped in a one-row table with
    // the null row that check() needs in order to stop.
    SF_STRUCT_DEF externs[] = {{"SF_EXTERN_ENTRY", sizeof(SF_EXTERN_ENTRY), sfExternEntryDefinition},
                               {nullptr, 0, nullptr}};
    check("sfExternEntryDefinition", externs, 1);
    // Generated code sees the low byte of the 64-bit type code.
    EXPECT_STREQ("uint8_t %s", sfArgumentDefinition[0].declarator);
    // Although the declarator is one byte wide, the row keeps the real field's size of 8, which is
    // what the layout check above compares. The low byte lies at the field's own offset only on a
    // little-endian machine.
    EXPECT_EQ(8u, sfArgumentDefinition[0].size);
}

}  // namespace
