// The Unicode character database answers behind case mapping and character
// classes. Header-only so that the kernel can answer the same way when the
// extension cannot be loaded.
//
// A class bit set has one bit per general category, in this order:
//   0 Lu  1 Ll  2 Lt  3 Mn  4 Mc  5 Me  6 Nd  7 Nl  8 No  9 Zs 10 Zl 11 Zp
//  12 Cc 13 Cf 14 Cs 15 Co 16 Cn 17 Lm 18 Lo 19 Pc 20 Pd 21 Ps 22 Pe 23 Pi
//  24 Pf 25 Po 26 Sm 27 Sc 28 Sk 29 So
// so that e.g. 0x1 asks "upper case", 0x40 "decimal digit", 0x2000000 "other
// punctuation".
#pragma once
#include <unicode/uchar.h>

#include <cstdint>

namespace udb {

inline bool isCodePoint(uint32_t c) { return c <= 0x10FFFFu; }

inline uint32_t categoryBit(uint32_t c) {
    if (!isCodePoint(c)) return 1u << 16;  // not a character: unassigned
    static const uint8_t kBitOf[U_CHAR_CATEGORY_COUNT] = {
        /* U_UNASSIGNED */ 16, /* U_UPPERCASE_LETTER */ 0, /* U_LOWERCASE_LETTER */ 1,
        /* U_TITLECASE_LETTER */ 2, /* U_MODIFIER_LETTER */ 17, /* U_OTHER_LETTER */ 18,
        /* U_NON_SPACING_MARK */ 3, /* U_ENCLOSING_MARK */ 5, /* U_COMBINING_SPACING_MARK */ 4,
        /* U_DECIMAL_DIGIT_NUMBER */ 6, /* U_LETTER_NUMBER */ 7, /* U_OTHER_NUMBER */ 8,
        /* U_SPACE_SEPARATOR */ 9, /* U_LINE_SEPARATOR */ 10, /* U_PARAGRAPH_SEPARATOR */ 11,
        /* U_CONTROL_CHAR */ 12, /* U_FORMAT_CHAR */ 13, /* U_PRIVATE_USE_CHAR */ 15,
        /* U_SURROGATE */ 14, /* U_DASH_PUNCTUATION */ 20, /* U_START_PUNCTUATION */ 21,
        /* U_END_PUNCTUATION */ 22, /* U_CONNECTOR_PUNCTUATION */ 19, /* U_OTHER_PUNCTUATION */ 25,
        /* U_MATH_SYMBOL */ 26, /* U_CURRENCY_SYMBOL */ 27, /* U_MODIFIER_SYMBOL */ 28,
        /* U_OTHER_SYMBOL */ 29, /* U_INITIAL_PUNCTUATION */ 23, /* U_FINAL_PUNCTUATION */ 24,
    };
    int8_t t = u_charType(UChar32(c));
    if (t < 0 || t >= U_CHAR_CATEGORY_COUNT) return 1u << 16;
    return 1u << kBitOf[t];
}

inline bool classTest(uint32_t c, uint32_t bits) { return (categoryBit(c) & bits) != 0; }

// Simple (one to one) case mappings; anything that is no code point stays.
inline uint32_t toLower(uint32_t c) { return isCodePoint(c) ? uint32_t(u_tolower(UChar32(c))) : c; }
inline uint32_t toUpper(uint32_t c) { return isCodePoint(c) ? uint32_t(u_toupper(UChar32(c))) : c; }
inline uint32_t foldCase(uint32_t c) {
    return isCodePoint(c) ? uint32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT)) : c;
}

}  // namespace udb
