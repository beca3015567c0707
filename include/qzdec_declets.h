// The densely packed declets of the packed decimal layout (qzext_decnm.h):
// three decimal digits in ten bits, both ways. C++ only; the decimal
// extension and the run time's short decimal road read the layout with it.
#pragma once

#include <cstdint>

namespace qzdpd {

struct Tables {
    uint16_t encode[1000];
    uint16_t decode[1024];
    constexpr Tables() : encode(), decode() {
        for (uint32_t n = 0; n < 1000; ++n) {
            const uint32_t d2 = n / 100, d1 = n / 10 % 10, d0 = n % 10;
            const uint32_t a = d2 >> 3, b = d2 >> 2 & 1, c = d2 >> 1 & 1, d = d2 & 1;
            const uint32_t e = d1 >> 3, f = d1 >> 2 & 1, g = d1 >> 1 & 1, h = d1 & 1;
            const uint32_t i = d0 >> 3, j = d0 >> 2 & 1, k = d0 >> 1 & 1, m = d0 & 1;
            uint32_t bits[10] = {};  // b9 first
            auto put = [&bits](uint32_t b9, uint32_t b8, uint32_t b7, uint32_t b6, uint32_t b5, uint32_t b4,
                               uint32_t b3, uint32_t b2, uint32_t b1, uint32_t b0) {
                const uint32_t v[10] = {b9, b8, b7, b6, b5, b4, b3, b2, b1, b0};
                for (int x = 0; x < 10; ++x) bits[x] = v[x];
            };
            switch (a << 2 | e << 1 | i) {
                case 0: put(b, c, d, f, g, h, 0, j, k, m); break;
                case 1: put(b, c, d, f, g, h, 1, 0, 0, m); break;
                case 2: put(b, c, d, j, k, h, 1, 0, 1, m); break;
                case 3: put(b, c, d, 1, 0, h, 1, 1, 1, m); break;
                case 4: put(j, k, d, f, g, h, 1, 1, 0, m); break;
                case 5: put(f, g, d, 0, 1, h, 1, 1, 1, m); break;
                case 6: put(j, k, d, 0, 0, h, 1, 1, 1, m); break;
                default: put(0, 0, d, 1, 1, h, 1, 1, 1, m); break;
            }
            uint32_t code = 0;
            for (int x = 0; x < 10; ++x) code = code << 1 | bits[x];
            encode[n] = static_cast<uint16_t>(code);
            decode[code] = static_cast<uint16_t>(n + 1);  // 0 marks a pattern no number makes
        }
        // The 24 patterns no number makes differ from a canonical one only in
        // two don't-care bits; they decode as it does.
        for (uint32_t code = 0; code < 1024; ++code) {
            if (!decode[code]) decode[code] = decode[code & ~0x300u];
        }
        for (uint32_t code = 0; code < 1024; ++code) decode[code] = static_cast<uint16_t>(decode[code] - 1);
    }
};
// Built at compile time.
constexpr Tables kTables;

}  // namespace qzdpd
