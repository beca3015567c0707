// The method tables of the native packages: one block from the caller's pool
// holding the private head, the table head, its methods and their declared
// slots; the module that finds the native functions by symbol; instance
// states linked to their table.
#include "native_internal.h"

#include <qzext_string.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace vx4n {

State::~State() = default;

namespace {

// The symbols of every package, sorted once.
void vx4n_free(void *gcb);

const std::vector<Symbol> &symbols() {
    static const std::vector<Symbol> all = [] {
        std::vector<Symbol> v;
        hashSymbols(v);
        loggerSymbols(v);
        httpSymbols(v);
        v.push_back({"vx4n_free", reinterpret_cast<void *>(&vx4n_free)});
        std::sort(v.begin(), v.end(), [](const Symbol &a, const Symbol &b) { return std::strcmp(a.name, b.name) < 0; });
        return v;
    }();
    return all;
}

void *findSymbol(QZGModule *, const char *name) {
    if (name == nullptr) return nullptr;
    const auto &v = symbols();
    auto it = std::lower_bound(v.begin(), v.end(), name,
                               [](const Symbol &s, const char *n) { return std::strcmp(s.name, n) < 0; });
    return it != v.end() && std::strcmp(it->name, name) == 0 ? it->address : nullptr;
}

// The module lives as long as the process: nothing unloads it.
QZStatus destroyModule(QZGModule *) { return QZ_OK; }

const QZGModuleOps kModuleOps = {findSymbol, destroyModule};

uint32_t typeOf(char32_t letter) {
    switch (letter) {
    case 'I': return QZEDS_TypeInt;
    case 'J': return QZEDS_TypeBigInt;
    case 'F': return QZEDS_TypeDouble;
    case 'X': return QZEDS_TypeVX4String;
    default: return QZEDS_TypeObj;
    }
}

bool kindOf(const char *kind, Kind *out) {
    if (kind == nullptr) return false;
    std::string k(kind);
    for (auto &c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (k == VX4_NATIVE_HASH) *out = kHash;
    else if (k == VX4_NATIVE_HITER) *out = kHiter;
    else if (k == VX4_NATIVE_LOGGER) *out = kLogger;
    else if (k == VX4_NATIVE_HTTP) *out = kHttp;
    else return false;
    return true;
}

const char *kindName(Kind k) {
    switch (k) {
    case kHash: return VX4_NATIVE_HASH;
    case kHiter: return VX4_NATIVE_HITER;
    case kLogger: return VX4_NATIVE_LOGGER;
    default: return VX4_NATIVE_HTTP;
    }
}

std::u32string widen(const char *s) {
    std::u32string out;
    for (; *s != 0; ++s) out.push_back(static_cast<unsigned char>(*s));
    return out;
}

// "_free_" of every kind.
void vx4n_free(void *gcb) { release(gcb); }

// The rows of one kind: its constructor, "_free_", its methods.
std::vector<Row> makeRows(Kind k) {
    std::vector<Row> rows;
    switch (k) {
    case kHash:
    case kHiter: hashRows(rows); break;
    case kLogger: loggerRows(rows); break;
    case kHttp: httpRows(rows); break;
    }
    // hashRows serves both kinds: keep this kind's rows.
    std::vector<Row> mine;
    const std::string prefix = std::string("vx4n_") + kindName(k) + "_";
    for (auto &r : rows)
        if (std::strncmp(r.symbol, prefix.c_str(), prefix.size()) == 0) mine.push_back(std::move(r));
    mine.push_back(Row{U"_free_", "vx4n_free", U"()V", QZEDS_TypeNone, U"", U""});
    return mine;
}

// Made once a kind for the process: tables are made on several threads.
const std::vector<Row> &rowsOf(Kind k) {
    static const std::vector<Row> hash = makeRows(kHash), hiter = makeRows(kHiter), logger = makeRows(kLogger),
                                  http = makeRows(kHttp);
    switch (k) {
    case kHash: return hash;
    case kHiter: return hiter;
    case kLogger: return logger;
    default: return http;
    }
}

// The layout of tables made with these rows: equal for two tables exactly
// when their rows are, so a call site may keep a method for all of them. The
// module's address goes in too, since another copy of this library finds
// other native functions; 0 (no layout) once the numbers run out.
uint64_t layoutOf(Kind k, const std::u32string &renamed) {
    static std::mutex lock;
    static std::map<std::pair<Kind, std::u32string>, uint64_t> known;
    const auto module = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&gNativeModule));
    if ((module >> 48) != 0) return 0;
    std::lock_guard<std::mutex> g(lock);
    auto it = known.find({k, renamed});
    if (it != known.end()) return it->second;
    const uint64_t number = known.size() + 1;
    const uint64_t layout = number < (uint64_t(1) << 16) ? (number << 48) | module : 0;
    known.emplace(std::make_pair(k, renamed), layout);
    return layout;
}

void destroyString(QZString *s) {
    if (s != nullptr) s->ops->qzstringDestroy(s);
}

}  // namespace

QZGModule gNativeModule = {&kModuleOps, 0, nullptr};

QZHandle *kernelOf(void *gcb) {
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    TableHead *h = block != nullptr ? headOf(block->methodTable) : nullptr;
    return h != nullptr ? h->kernel : nullptr;
}

QZPool *poolOf(void *gcb) {
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    TableHead *h = block != nullptr ? headOf(block->methodTable) : nullptr;
    return h != nullptr ? h->pool : nullptr;
}

void install(void *gcb, State *s) {
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    release(gcb);
    TableHead *h = block != nullptr ? headOf(block->methodTable) : nullptr;
    if (h == nullptr) {
        delete s;
        return;
    }
    s->owner = h;
    s->next = h->states;
    if (h->states != nullptr) h->states->prev = s;
    h->states = s;
    block->aux = s;
}

namespace {
void unlink(State *s) {
    TableHead *h = s->owner;
    if (h == nullptr) return;
    if (s->prev != nullptr) s->prev->next = s->next;
    else h->states = s->next;
    if (s->next != nullptr) s->next->prev = s->prev;
    s->owner = nullptr;
    s->prev = s->next = nullptr;  // a kept state is linked again from scratch
}
}  // namespace

void release(void *gcb) {
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    if (block == nullptr || headOf(block->methodTable) == nullptr) return;
    auto *s = static_cast<State *>(block->aux);
    block->aux = nullptr;
    if (s == nullptr || !s->valid()) return;
    TableHead *h = s->owner;
    unlink(s);
    // A program that makes an instance a call (a hash filled and dropped)
    // finds the memory of the last one in place instead of asking the
    // allocator again (and touching fresh pages) every time.
    if (h != nullptr && h->spare == nullptr && s->emptyForReuse()) h->spare = s;
    else delete s;
}

State *takeSpare(void *gcb, Kind k) {
    auto *block = static_cast<QZEDSC_EXEC *>(gcb);
    TableHead *h = block != nullptr ? headOf(block->methodTable) : nullptr;
    if (h == nullptr || h->spare == nullptr || !h->spare->is(k)) return nullptr;
    State *s = h->spare;
    h->spare = nullptr;
    return s;
}

}  // namespace vx4n

using namespace vx4n;

extern "C" {

int32_t vx4NativeKind(const char *kind) {
    Kind k;
    return kindOf(kind, &k) ? 1 : 0;
}

DniMethodTable *vx4NativeTable(QZHandle *kernel, QZEDS *env, QZPool *pool, const char *kind, const char *className) {
    Kind k;
    if (kernel == nullptr || env == nullptr || pool == nullptr || !kindOf(kind, &k)) return nullptr;
    auto *factory = static_cast<QZExtString *>(env->stringFactory);
    if (factory == nullptr) return nullptr;
    if (k == kHttp && !httpGlobalInit()) return nullptr;
    const char *cls = className != nullptr && *className != 0 ? className : kindName(k);
    if (std::strlen(cls) >= sizeof(TableHead::className) / sizeof(QZChar)) return nullptr;
    try {
        std::vector<Row> rows = rowsOf(k);  // a copy: a renamed package adds a row
        // A renamed package answers its constructor under its own name too.
        std::u32string clsText = widen(cls);
        for (auto &c : clsText) c = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
        const bool renamed = clsText != widen(kindName(k)) && rows.size() > 1;
        if (renamed) {
            Row ctor = rows.front();
            ctor.name = clsText;
            rows.push_back(ctor);
        }
        const uint64_t layout = layoutOf(k, renamed ? clsText : std::u32string());
        size_t slots = 0;
        for (const auto &r : rows) slots += r.args.size();
        const size_t bytes = kHeadRoom + sizeof(DniMethodTable) + rows.size() * sizeof(DniMethod) +
                             slots * sizeof(DniArgSlot);
        auto *block = static_cast<char *>(pool->qzmAlloc(pool, bytes, QZ_ALLOC_ZERO));
        if (block == nullptr) return nullptr;
        auto *head = reinterpret_cast<TableHead *>(block);
        head->magic = TableHead::kMagic;
        head->kind = k;
        head->kernel = kernel;
        head->pool = pool;
        size_t n = 0;
        for (; cls[n] != 0; ++n) head->className[n] = static_cast<unsigned char>(cls[n]);
        auto *table = reinterpret_cast<DniMethodTable *>(block + kHeadRoom);
        table->module = &gNativeModule;
        table->layout = layout;
        table->env = env;
        table->packageName.s3 = head->className;
        DniMethod *methods = qzed_dni_methods(table);
        auto *slot = reinterpret_cast<DniArgSlot *>(methods + rows.size());
        bool ok = true;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row &r = rows[i];
            DniMethod &m = methods[i];
            m.name = factory->qzstringCreate(factory, pool, r.name.data(), static_cast<int64_t>(r.name.size()),
                                             QZSTRING_EXACT);
            m.signature.text = factory->qzstringCreate(factory, pool, r.signature.data(),
                                                       static_cast<int64_t>(r.signature.size()), QZSTRING_EXACT);
            m.symbol = r.symbol;
            m.returnType = r.returnType;
            m.argCount = static_cast<int32_t>(r.args.size());
            m.args = m.argCount > 0 ? slot : nullptr;
            for (size_t a = 0; a < r.args.size(); ++a) {
                slot->type = typeOf(r.args[a]);
                slot->flags = r.inout[a] == U'1' ? QZED_DNI_INOUT : 0;
                ++slot;
            }
            table->count = static_cast<int32_t>(i + 1);
            if (m.name == nullptr || m.signature.text == nullptr) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            vx4NativeTableRelease(table);
            return nullptr;
        }
        return table;
    } catch (...) {
        return nullptr;
    }
}

void vx4NativeTableRelease(DniMethodTable *table) {
    TableHead *head = headOf(table);
    if (head == nullptr) return;
    DniMethod *methods = qzed_dni_methods(table);
    DniMethod *end = methods + table->count;
    // Take this table's wrapped methods off the environment's list and
    // unload their wrappers; others stay as they are.
    if (QZEDS *env = table->env) {
        DniMethod **link = reinterpret_cast<DniMethod **>(&env->wrappedMethods);
        while (*link != nullptr) {
            DniMethod *m = *link;
            if (m >= methods && m < end) {
                *link = m->nextWrapped;
                m->nextWrapped = nullptr;
                if (m->wrapper != nullptr) m->wrapper->ops->qzgModuleDestroy(m->wrapper);
                m->wrapper = nullptr;
                m->entry = nullptr;
            } else {
                link = &m->nextWrapped;
            }
        }
    }
    while (State *s = head->states) {
        head->states = s->next;
        s->owner = nullptr;
        delete s;
    }
    delete head->spare;
    head->spare = nullptr;
    for (DniMethod *m = methods; m < end; ++m) {
        destroyString(m->name);
        destroyString(m->signature.text);
    }
    head->magic = 0;
    table->module = nullptr;
    table->layout = 0;
    head->pool->qzmRelease(head->pool, head);
}

void vx4NativeTableWatch(DniMethodTable *table, const VX4NativeWatch *watch) {
    TableHead *head = headOf(table);
    if (head != nullptr) head->watch = watch != nullptr ? *watch : VX4NativeWatch{};
}

int32_t vx4NativeLiveStates(const DniMethodTable *table) {
    TableHead *head = headOf(table);
    int32_t n = 0;
    if (head != nullptr)
        for (State *s = head->states; s != nullptr; s = s->next) ++n;
    return n;
}

}  // extern "C"
