/* A fake image-server bridge: records what it is asked for. */
#include <qzks_boot.h>

#include <stdio.h>
#include <string.h>

/* quorl hands out one static server, and its connect one static connection; the callbacks write
   what they receive into file-level statics that the exported functions read back. Paths and
   releases add up across boots until fake_quorl_reset, so a test resets before the boot it
   measures. */
#define EXPORT __attribute__((visibility("default")))

static char gPaths[8192];
static char gMount[256];
static char gRoot[256];
static int gReleases;
static int gVersion;
static int gArgc;
static int gReplyLinked;

static int32_t fetch(bk_is_connection *c, const char *path) {
    (void)c;
    size_t n = strlen(gPaths);
    /* Appending keeps the order of requests: "/a" then "/b" gives "/a\n/b\n". Text past the end of
       gPaths is cut. */
    snprintf(gPaths + n, sizeof gPaths - n, "%s\n", path);
    return 0;
}
static void release(bk_is_connection *c) {
    (void)c;
    ++gReleases;
}
static const bk_is_connection_ops gConnOps = {fetch, release};
static bk_is_connection gConn = {&gConnOps};

static bk_is_connection *connect(bk_is_server *s, int32_t argc, char **argv, int32_t flags, bk_is_request *r) {
    (void)s; (void)argv; (void)flags;
    gArgc = argc;
    snprintf(gMount, sizeof gMount, "%s", r->qzmount ? r->qzmount : "(null)");
    snprintf(gRoot, sizeof gRoot, "%s", r->qzroot ? r->qzroot : "(null)");
    /* The null test comes first, so reply[0] is read only through a non-null pointer. */
    gReplyLinked = r->reply != NULL && r->reply == r->reply2 && r->capacity == 1024 && r->reply[0] == 0;
    return &gConn;
}
static const bk_is_server_ops gServerOps = {connect};
static bk_is_server gServer = {&gServerOps};

EXPORT bk_is_server *quorl(int32_t version) {
    gVersion = version;
    return &gServer;
}

EXPORT const char *fake_quorl_paths(void) { return gPaths; }
EXPORT const char *fake_quorl_mount(void) { return gMount; }
EXPORT const char *fake_quorl_root(void) { return gRoot; }
EXPORT int fake_quorl_releases(void) { return gReleases; }
EXPORT int fake_quorl_version(void) { return gVersion; }
EXPORT int fake_quorl_argc(void) { return gArgc; }
EXPORT int fake_quorl_reply_linked(void) { return gReplyLinked; }
EXPORT void fake_quorl_reset(void) {
    /* A zero first byte empties each string, and the next fetch appends from there. */
    gPaths[0] = gMount[0] = gRoot[0] = 0;
    gReleases = gVersion = gArgc = gReplyLinked = 0;
}
