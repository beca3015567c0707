// Finding the run time's routines for generated code. They live in the
// service library, which a host may have loaded with RTLD_LOCAL: then the
// global scope does not hold them, but the object that defines the host's
// message handler (the service) does, and dladdr names it.
#include "qzeds_internal.h"

#include <dlfcn.h>

#include <new>
#include <string>
#include <unordered_map>

namespace edsc {

// Every publish binds the same few hundred names, and a global-scope dlsym
// walks every loaded object for each; the answers stay while the record,
// and with it the service that defines them, is loaded.
struct Names {
    std::unordered_map<std::string, void *> found;
};

namespace {

void *fromObjectOf(const void *address, const char *name) {
    if (!address) return nullptr;
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD: only an object already in the process; the handle counts a reference, dropped at once.
    void *lib = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return nullptr;
    void *p = dlsym(lib, name);
    dlclose(lib);
    return p;
}

void *globalName(const QZEdsCompiler *c, const char *name) {
    Ext *ext = c ? reinterpret_cast<Ext *>(c->ext) : nullptr;
    if (!ext) return dlsym(RTLD_DEFAULT, name);
    qzext::Guard g(&ext->mutex);
    try {
        if (ext->names) {
            auto at = ext->names->found.find(name);
            if (at != ext->names->found.end()) return at->second;
        }
        void *p = dlsym(RTLD_DEFAULT, name);
        // Only names found: one missing here may still be in the object of the caller's hooks.
        if (p) {
            if (!ext->names) ext->names = new Names;
            ext->names->found.emplace(name, p);
        }
        return p;
    } catch (const std::bad_alloc &) {
        return dlsym(RTLD_DEFAULT, name);  // not kept, still found
    }
}

} // namespace

void dropNames(Ext *ext) {
    delete ext->names;
    ext->names = nullptr;
}

void *resolve(const QZEdsCompiler *c, const char *name) {
    if (void *p = globalName(c, name)) return p;
    if (!c) return nullptr;
    const void *hooks[] = {reinterpret_cast<const void *>(c->msgHandler),
                           reinterpret_cast<const void *>(c->parms.msgCallback),
                           reinterpret_cast<const void *>(c->parms.connCallback)};
    for (const void *h : hooks)
        if (void *p = fromObjectOf(h, name)) return p;
    return nullptr;
}

} // namespace edsc
