// The guest memory accounts of the workers and the ceiling a host sets for
// them, as a start option or in the environment.
#include "core/sf_guestmem.h"
#include "core/sf_internal.h"

#include <cstdlib>
#include <cstring>

namespace sf {

uint64_t guestCeiling(SF_GCB *g) {
    constexpr uint64_t kMaxMegabytes = uint64_t{1} << 40;
    QZHandle *h = g->qzPtr;
    QZChar name[sizeof kGuestMemoryOption];
    for (size_t i = 0; i < sizeof kGuestMemoryOption; ++i) name[i] = static_cast<unsigned char>(kGuestMemoryOption[i]);
    int64_t mb = 0;
    uint64_t length = sizeof mb;
    if (h->qzNameValueGet(h, name, static_cast<int64_t>(sizeof kGuestMemoryOption - 1), 3, &mb, &length) != QZ_OK) {
        const char *text = std::getenv(kGuestMemoryVariable);
        char *end = nullptr;
        mb = text ? std::strtoll(text, &end, 10) : 0;
        if (!text || end == text || *end != '\0') mb = 0;
    }
    if (mb <= 0) return 0;
    return (static_cast<uint64_t>(mb) < kMaxMegabytes ? static_cast<uint64_t>(mb) : kMaxMegabytes) << 20;
}

bool makeGuestAccount(SF_ENV_INT *env, uint64_t ceiling) {
    QZPool *pool = env->transactionPool;
    auto *a = static_cast<QZEDMemoryAccount *>(pool->qzmAlloc(pool, sizeof(QZEDMemoryAccount), QZ_ALLOC_ZERO));
    if (!a) return false;
    a->limit = ceiling;
    env->guestMemory = a;
    return true;
}

}  // namespace sf
