// Finding the run time's routines for generated code. They live in the
// service library, which a host may have loaded with RTLD_LOCAL: then the
// global scope does not hold them, but the object that defines the host's
// message handler (the service) does, and dladdr names it.
#include "qzeds_internal.h"

#include <dlfcn.h>

namespace edsc {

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

} // namespace

void *resolve(const QZEdsCompiler *c, const char *name) {
    if (void *p = dlsym(RTLD_DEFAULT, name)) return p;
    if (!c) return nullptr;
    const void *hooks[] = {reinterpret_cast<const void *>(c->msgHandler),
                           reinterpret_cast<const void *>(c->parms.msgCallback),
                           reinterpret_cast<const void *>(c->parms.connCallback)};
    for (const void *h : hooks)
        if (void *p = fromObjectOf(h, name)) return p;
    return nullptr;
}

} // namespace edsc
