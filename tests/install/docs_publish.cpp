// docs_publish: starts the service and publishes one module file (C or
// Python), or starts it with one logging configuration file; the docs test
// runs it on every module and configuration block of docs/.
// Usage: docs_publish c|python|logconfig FILE
#include <sf_service.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// FILE is read whole before the service starts, so a bad path fails without a start. The handle
// then serves the user context, the module context and the publish in turn. Exit status 2 means
// wrong usage or an unreadable file, 1 a failed start, publish or shutdown, and 0 success.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: docs_publish c|python|logconfig FILE\n");
        return 2;
    }
    const std::string kind = argv[1], path = argv[2];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "docs_publish: cannot read %s\n", path.c_str());
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();

    const bool config = kind == "logconfig";
    // With logconfig the start itself is the test: the path and its byte length go in here, and a
    // null handle is the failure.
    SF_GCB *g = sfcxxGetHandle(1, 0, config ? path.c_str() : nullptr, config ? static_cast<int32_t>(path.size()) : 0, 0,
                               0, nullptr);
    if (!g) {
        std::fprintf(stderr, "docs_publish: the service did not start%s\n", config ? " with this configuration" : "");
        return 1;
    }
    int rc = 0;
    if (!config) {
        SF_USER_CONTEXT *user = sfcxxNewUserContext(g, "docs");
        const int32_t language = kind == "python" ? SF_LANG_PYTHON : SF_LANG_C;
        SF_MODULE_CONTEXT *module = user ? sfcxxNewModuleContext(g, user, language, "docblock", 0) : nullptr;
        // A missing user or module context ends up as revision 0, so it shares the failure branch
        // with a refused publish.
        int32_t revision = module ? sfcxxPublish(g, module, text.str().c_str(), path.c_str()) : 0;
        if (revision <= 0) {
            char **messages = nullptr;
            int32_t count = 0;
            std::fprintf(stderr, "docs_publish: %s did not publish\n", path.c_str());
            if (module && sfcxxGetCompilationMessages(g, module, &messages, &count) == 0 && messages) {
                for (int32_t i = 0; i < count; ++i) std::fprintf(stderr, "  %s\n", messages[i] ? messages[i] : "");
                sfDeleteCompilationMessages(module, messages, count);
            }
            rc = 1;
        } else {
            std::printf("%s: revision %d\n", path.c_str(), static_cast<int>(revision));
        }
    }
    // Runs after a failed publish too; a nonzero answer turns even a successful run into status 1.
    if (sfcxxShutdown(g) != 0) rc = 1;
    return rc;
}
