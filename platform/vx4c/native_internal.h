// What the native packages share: instance states linked to their table, the
// table's private head, method rows, and reading and writing VX4 strings.
#pragma once

#include "native_packages.h"

#include <vx4_string.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vx4n {

enum Kind : uint32_t { kHash = 1, kHiter, kLogger, kHttp };

struct TableHead;

// One package instance's state, in its block's aux, linked into its table's
// list so that the table frees what generated code never freed.
struct State {
    static constexpr uint32_t kMagic = 0x5354564Eu;
    // The magic in the low half, the kind in the high: a check of both is one
    // comparison.
    static constexpr uint64_t tagOf(Kind k) { return uint64_t(kMagic) | uint64_t(k) << 32; }
    uint64_t tag;
    TableHead *owner = nullptr;
    State *prev = nullptr;
    State *next = nullptr;
    explicit State(Kind k) : tag(tagOf(k)) {}
    bool is(Kind k) const { return tag == tagOf(k); }
    bool valid() const { return uint32_t(tag) == kMagic; }
    Kind kind() const { return static_cast<Kind>(tag >> 32); }
    virtual ~State();
    // Empties a released state for the next instance of its kind on the
    // table, keeping its memory; false when it is not to be kept.
    virtual bool emptyForReuse() { return false; }
    State(const State &) = delete;
    State &operator=(const State &) = delete;
};

// The table's private head: it lies right before the DniMethodTable.
struct TableHead {
    static constexpr uint64_t kMagic = 0x4E54565834544142ull;
    uint64_t magic;
    Kind kind;
    uint32_t reserved;
    QZHandle *kernel;
    QZPool *pool;
    State *states; // the first live state
    State *spare;  // one released state kept for the next instance, or NULL
    QZChar className[64];
    VX4NativeWatch watch; // what a waiting call watches (zero: nothing)
};

// One method row of a package: its name, native symbol, signature text,
// return type and declared argument slots (type and flags).
struct Row {
    std::u32string name;
    const char *symbol;
    std::u32string signature;
    uint32_t returnType;
    std::u32string args; // one letter a slot: I J F X P
    std::u32string inout; // one '1' or '0' a slot
};

// The module every table of ours names (its functions found by symbol).
extern QZGModule gNativeModule __attribute__((visibility("hidden")));
constexpr size_t kHeadRoom = (sizeof(TableHead) + 15) & ~size_t(15);

// The table's head of a table of ours, or NULL. Inline with stateOf: every
// native call asks for its state.
inline TableHead *headOf(const DniMethodTable *table) {
    if (table == nullptr || table->module != &gNativeModule) return nullptr;
    auto *h = reinterpret_cast<TableHead *>(reinterpret_cast<char *>(const_cast<DniMethodTable *>(table)) - kHeadRoom);
    return h->magic == TableHead::kMagic ? h : nullptr;
}
// The state of kind k of a block whose table is known to be of kind k, or
// NULL: a native function of the kind is reached only through such a table,
// whose blocks hold a state of that kind or none, so the table needs no look.
inline State *ownState(void *gcb, Kind k) {
    auto *s = static_cast<State *>(static_cast<QZEDSC_EXEC *>(gcb)->aux);
    return s != nullptr && s->is(k) ? s : nullptr;
}
// The block's state of kind k, or NULL: its table looked at first.
inline State *stateOf(void *gcb, Kind k) {
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    if (block == nullptr || headOf(block->methodTable) == nullptr) return nullptr;
    return ownState(gcb, k);
}
// Sets the block's state (freeing one there), linking it to the table.
void install(void *gcb, State *s);
// Unlinks the block's state and frees it, or keeps it as the table's spare.
void release(void *gcb);
// The table's spare state of kind k, taken off the table, or NULL.
State *takeSpare(void *gcb, Kind k);

// The native functions of each package, found by symbol.
struct Symbol {
    const char *name;
    void *address;
};
void hashRows(std::vector<Row> &rows);
void hashSymbols(std::vector<Symbol> &symbols);
void loggerRows(std::vector<Row> &rows);
void loggerSymbols(std::vector<Symbol> &symbols);
void httpRows(std::vector<Row> &rows);
void httpSymbols(std::vector<Symbol> &symbols);
// Once per process, before the first http table.
bool httpGlobalInit();
// A message text rendered by a package's logger from a format and its values.
QZText *renderText(QZLogger *l, const QZChar *format, ...);

// ---- strings ---------------------------------------------------------------
// String operations may leave through the run time's error exit, so they are
// called only from frames that hold plain data: texts read from a string live
// in the block's pool, never in a C++ object, until the native returns.
struct Text {
    QZChar *p;  // from the block's pool (owned) or borrowed
    uint64_t n; // characters
    bool null;
    bool owned;
};
// The text of a VX4 string (null for a null string, one that cannot be read,
// or when memory ran out).
void readText(void *gcb, _VX4String *s, Text *out);
void freeText(void *gcb, Text *t);
// Assigns the text, or null, to a VX4 string.
void writeText(_VX4String *s, const QZChar *p, uint64_t n);
void writeNull(_VX4String *s);
// Code points to UTF-8 and back; bad bytes become U+FFFD; at most maxChars kept.
std::string toUtf8(const QZChar *p, uint64_t n);
std::u32string fromUtf8(const char *bytes, size_t length, size_t maxChars);

// The kernel handle of the block's table, or NULL.
QZHandle *kernelOf(void *gcb);
// The pool of the block's table (the program's own), or NULL.
QZPool *poolOf(void *gcb);

}  // namespace vx4n
