// Extension loading: "<name>.so" from the search path (QZ_PATHLIST, QZPATH,
// then the directory holding qzmk.so), its optional qzextver/qzextent entries,
// then the entry exported under the extension's own name, which makes the
// record. Loads are counted per name; the library stays open until the last
// load of the name is released.
#include <dlfcn.h>
#include <unistd.h>

#include <new>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core_internal.h"

namespace qzk {

struct ExtEntry {
    std::string name;
    uint64_t count = 0;
    void *lib = nullptr;               // the library the name was first loaded from
    std::vector<void *> otherLibs;     // a later load that found another file
    ExtTable *table = nullptr;         // NULL once the kernel is gone
};

struct ExtTable {
    std::map<std::string, ExtEntry *> entries;
};

namespace {

// One lock for every table: loads are rare, and a release may come after the
// kernel that made the record was destroyed.
std::mutex g_extLock;

#ifdef QZ_NO_DEEPBIND
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

bool extensionName(const QZChar *name, int64_t length, std::string *out) {
    if (!name) return false;
    size_t n = length > 0 ? static_cast<size_t>(length) : qzlen(name);
    if (n == 0 || n > 255) return false;
    out->clear();
    for (size_t i = 0; i < n; ++i) {
        QZChar c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || (c == '.' && i > 0);
        if (!ok) return false;  // no path separators or other surprises in a library name
        out->push_back(static_cast<char>(c));
    }
    return true;
}

std::string ownDirectory() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&extensionLoad), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) return slash == 0 ? "/" : path.substr(0, slash);
    }
    return std::string();
}

// The first existing "<dir>/<name>.so" along the search path.
std::string findLibrary(const std::string &name) {
    std::string file = name + ".so";
    auto tryList = [&](const char *list, std::string *found) {
        if (!list) return false;
        const char *p = list;
        while (*p) {
            const char *end = std::strchr(p, ':');
            size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
            if (len) {
                std::string path(p, len);
                path += '/';
                path += file;
                if (access(path.c_str(), F_OK) == 0) {
                    *found = path;
                    return true;
                }
            }
            if (!end) break;
            p = end + 1;
        }
        return false;
    };
    std::string found;
    if (tryList(std::getenv("QZ_PATHLIST"), &found)) return found;
    if (tryList(std::getenv("QZPATH"), &found)) return found;
    std::string own = ownDirectory();
    if (!own.empty() && tryList(own.c_str(), &found)) return found;
    return std::string();
}

void closeAll(ExtEntry *e) {
    if (e->lib) dlclose(e->lib);
    for (void *l : e->otherLibs) dlclose(l);
}

QZStatus extRelease(QZExtension *ext) {
    if (!ext || !ext->loaderData) return QZ_E_INVALID;
    auto *e = static_cast<ExtEntry *>(ext->loaderData);
    bool last;
    {
        std::lock_guard<std::mutex> g(g_extLock);
        if (e->count == 0) return QZ_E_INVALID;
        last = --e->count == 0;
        if (last && e->table) e->table->entries.erase(e->name);
    }
    // The record's own clean-up runs while its code is still loaded.
    if (ext->Destroy) ext->Destroy(ext);
    if (last) {
        closeAll(e);
        delete e;
    }
    return QZ_OK;
}

void *extGetEntry(QZExtension *ext, const char *entryName) {
    if (!ext || !ext->loaderData || !entryName) return nullptr;
    return dlsym(static_cast<ExtEntry *>(ext->loaderData)->lib, entryName);
}

typedef QZStatus (*ExtVerFn)(QZHandle *, uint64_t *, uint64_t *);
typedef QZStatus (*ExtEntFn)(QZHandle *);

// Names a test has made unloadable, each between ':' separators.
std::string g_refused;

bool refused(const std::string &name) {
    std::lock_guard<std::mutex> g(g_extLock);
    return !g_refused.empty() && g_refused.find(":" + name + ":") != std::string::npos;
}

QZExtension *load(QZHandle *h, const std::string &name, QZJnl *jnl) {
    if (refused(name)) return nullptr;
    std::string path = findLibrary(name);
    if (path.empty()) return nullptr;
    void *lib = dlopen(path.c_str(), kOpenFlags);
    if (!lib) return nullptr;
    if (auto ver = reinterpret_cast<ExtVerFn>(dlsym(lib, "qzextver"))) {
        uint64_t major = 0, minor = 0;
        ver(h, &major, &minor);
    }
    if (auto ent = reinterpret_cast<ExtEntFn>(dlsym(lib, "qzextent"))) ent(h);
    auto entry = reinterpret_cast<QZExtensionEntry>(dlsym(lib, name.c_str()));
    QZExtension *rec = entry ? entry(h, jnl) : nullptr;
    if (!rec || rec->magic != QZ_MAGIC_NEVO) {
        dlclose(lib);
        return nullptr;
    }
    ExtTable *table = impl(h)->exts;
    void *extra = nullptr;
    {
        std::lock_guard<std::mutex> g(g_extLock);
        ExtEntry *e = nullptr;
        auto it = table->entries.find(name);
        if (it != table->entries.end()) {
            e = it->second;
            if (lib == e->lib) extra = lib;  // one open reference per name is enough
            else e->otherLibs.push_back(lib);
        } else {
            e = new ExtEntry();
            e->name = name;
            e->lib = lib;
            e->table = table;
            table->entries.emplace(name, e);
        }
        ++e->count;
        rec->loaderData = e;
    }
    if (extra) dlclose(extra);
    rec->Release = extRelease;
    rec->qzExtGetEntry = extGetEntry;
    counterAdd(kCtrExtLoads);
    return rec;
}

}  // namespace

ExtTable *extTableCreate() { return new (std::nothrow) ExtTable(); }

void extTableDestroy(HandleImpl *h) {
    std::lock_guard<std::mutex> g(g_extLock);
    // Records still out keep their entries (and libraries) until released.
    for (auto &kv : h->exts->entries) kv.second->table = nullptr;
    delete h->exts;
    h->exts = nullptr;
}

uint64_t extLoadCount(HandleImpl *h, const char *name) {
    std::lock_guard<std::mutex> g(g_extLock);
    if (!h->exts) return 0;
    auto it = h->exts->entries.find(name);
    return it == h->exts->entries.end() ? 0 : it->second->count;
}

void extRefuse(const char *names) {
    std::lock_guard<std::mutex> g(g_extLock);
    g_refused = names && *names ? std::string(":") + names + ":" : std::string();
}

QZExtension *extensionLoad(QZHandle *h, const QZChar *name, int64_t nameLength, QZJnl *jnl) {
    if (!h) return nullptr;
    std::string n;
    QZExtension *rec = nullptr;
    bool named = extensionName(name, nameLength, &n);
    if (named) {
        try {
            rec = load(h, n, jnl);
        } catch (...) {
            rec = nullptr;
        }
    }
    if (!rec) {
        // The catalogue text takes QZChar text for the name.
        std::u32string wide(n.begin(), n.end());
        journalStatus(jnl, QZ_SEV_ERROR, QZ_E_EXT_LOAD, named ? wide.c_str() : U"?");
    }
    return rec;
}

}  // namespace qzk
