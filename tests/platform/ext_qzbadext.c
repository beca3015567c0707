/* An extension whose entry hands back a record without the "nevo" magic: the
 * loader must refuse it. */
#include <qzkernel.h>

static QZExtension g_record = {0x12345678u, 0, "qzbadext", 0, 0, 0, 0, 0, 0, 0};

__attribute__((visibility("default"))) QZExtension *qzbadext(QZHandle *h, QZJnl *jnl) {
    (void)h;
    (void)jnl;
    return &g_record;
}
