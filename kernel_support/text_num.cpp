// Number conversions between QZChar text and numbers, through the "en_US"
// locale of the kernel's national-language service.
//
// The locale is looked up once per thread and kernel, not per conversion.
// The cache is per thread, so a conversion takes no lock; it is keyed by the
// kernel handle and its NLS service, and a generation that the boot kit
// advances whenever a kernel comes or goes, so a kernel booted later at the
// same addresses never meets a locale of the one before.
#include <qzks_kernel.h>
#include <qzks_text.h>

#include <atomic>

namespace {

std::atomic<uint64_t> gLocaleGeneration{1};

struct LocaleCache {
    QZHandle *handle;
    QZNls *nls;
    QZLocale *locale;
    uint64_t generation;
};
thread_local LocaleCache tCache = {nullptr, nullptr, nullptr, 0};

const char kLocaleName[] = "en_US";

// The locale, or NULL with *status set: 0x803fc32b without an NLS service,
// 0x803fc009 when the service has no such locale.
QZLocale *numberLocale(QZStatus *status) {
    QZHandle *h = Exported_QZHandle;
    QZNls *nls = h != nullptr ? h->nls : nullptr;
    if (nls == nullptr) {
        *status = QZ_E_NO_NLS;
        return nullptr;
    }
    const uint64_t generation = gLocaleGeneration.load(std::memory_order_acquire);
    LocaleCache &c = tCache;
    if (c.locale != nullptr && c.handle == h && c.nls == nls && c.generation == generation) return c.locale;
    QZLocale *locale = nls->qznlsLocaleCreate != nullptr
                           ? nls->qznlsLocaleCreate(nls, kLocaleName, static_cast<int64_t>(sizeof kLocaleName - 1))
                           : nullptr;
    if (locale == nullptr) {
        *status = QZ_E_NOT_AVAILABLE;
        return nullptr;
    }
    c = LocaleCache{h, nls, locale, generation};
    return locale;
}

template <class Call>
QZStatus format(uint64_t *lengthOut, Call call) {
    QZStatus st = QZ_OK;
    QZLocale *l = numberLocale(&st);
    if (l == nullptr) return st;
    uint64_t length = 0;
    st = call(l, &length);
    if (lengthOut != nullptr) *lengthOut = length;
    return st;
}

template <class Call>
QZStatus parse(Call call) {
    QZStatus st = QZ_OK;
    QZLocale *l = numberLocale(&st);
    if (l == nullptr) return st;
    return call(l);
}

}  // namespace

extern "C" {

QZKS_EXPORT void qzzsLocaleCacheReset(void) { gLocaleGeneration.fetch_add(1, std::memory_order_acq_rel); }

QZKS_EXPORT QZStatus qzzi2s(int32_t value, QZChar *out, int64_t capacity, uint64_t *lengthOut) {
    return format(lengthOut, [&](QZLocale *l, uint64_t *length) {
        return l->qznlsLocaleIntFormat(l, static_cast<int64_t>(value), 0, 1, QZ_FMT_LEFT, out, capacity, length);
    });
}

QZKS_EXPORT QZStatus qzzi2h(uint32_t value, QZChar *out, int64_t capacity, uint64_t *lengthOut) {
    return format(lengthOut, [&](QZLocale *l, uint64_t *length) {
        return l->qznlsLocaleHexFormat(l, static_cast<uint64_t>(value), 0, 1, QZ_FMT_LEFT | QZ_FMT_UPPER, out,
                                       capacity, length);
    });
}

QZKS_EXPORT QZStatus qzzl2s(int64_t value, QZChar *out, int64_t capacity, uint64_t *lengthOut) {
    return format(lengthOut, [&](QZLocale *l, uint64_t *length) {
        return l->qznlsLocaleLongFormat(l, value, 0, 1, 0, out, capacity, length);
    });
}

QZKS_EXPORT QZStatus qzzd2s(int32_t precision, QZChar *out, int64_t capacity, uint64_t *lengthOut, double value) {
    return format(lengthOut, [&](QZLocale *l, uint64_t *length) {
        return l->qznlsLocaleDoubleFormat(l, value, 0, precision, QZ_FMT_FIXED, out, capacity, length);
    });
}

QZKS_EXPORT QZStatus qzzs2i(const QZChar *text, int64_t length, int32_t selector, int64_t *endOut,
                            int32_t *valueOut) {
    return parse([&](QZLocale *l) {
        if (selector != 0) return l->qznlsLocaleParseInt(l, text, length, 0, valueOut, endOut);
        return l->qznlsLocaleParseHex(l, text, length, 0, reinterpret_cast<uint32_t *>(valueOut), endOut);
    });
}

QZKS_EXPORT QZStatus qzzh2i(const QZChar *text, int64_t length, int64_t *endOut, uint32_t *valueOut) {
    return parse([&](QZLocale *l) { return l->qznlsLocaleParseHex(l, text, length, 1, valueOut, endOut); });
}

QZKS_EXPORT QZStatus qzzs2l(const QZChar *text, int64_t length, int32_t selector, int64_t *endOut,
                            int64_t *valueOut) {
    return parse([&](QZLocale *l) {
        if (selector != 0) return l->qznlsLocaleParseLong(l, text, length, 0, valueOut, endOut);
        return l->qznlsLocaleParseLong2(l, text, length, 0, reinterpret_cast<uint64_t *>(valueOut), endOut);
    });
}

QZKS_EXPORT QZStatus qzzs2d(const QZChar *text, int64_t length, int64_t *endOut, double *valueOut) {
    return parse([&](QZLocale *l) { return l->qznlsLocaleParseDouble(l, text, length, valueOut, endOut); });
}

}  // extern "C"
