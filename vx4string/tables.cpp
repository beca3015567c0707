// The two exported operation tables.
#include "vx4s_internal.h"

namespace vx4s {

namespace {

// Both tables differ only in slots 0, 2 and 22.
constexpr VX4StrStrategy table(int32_t (*isValid)(_VX4String *), QZStatus (*nullToStr)(_VX4String *),
                               QZStatus (*blankPad)(_VX4String *)) {
    // The initialiser is positional, so the order here must match the field order of
    // VX4StrStrategy. The number beside an entry is its slot. Neighbours such as leftTrim,
    // rightTrim and trim share one signature, so swapping them still compiles and only changes
    // behaviour. Slots 17, 40, 45 and 46 hold no function and must not be called through.
    return VX4StrStrategy{
        /* 0 */ isValid,
        /* 1 */ destroy,
        /* 2 */ nullToStr,
        /* 3 */ qzedscStrToStr,
        /* 4 */ qzedsbStrToStr,
        /* 5 */ qzedsStrToStr,
        /* 6 */ floatToStr,
        /* 7 */ intToStr,
        /* 8 */ decSextToStr,
        /* 9 */ dateToStr,
        /* 10 */ timeToStr,
        /* 11 */ timeStampToStr,
        /* 12 */ strToQzedscStr,
        /* 13 */ strToQzedsStr,
        /* 14 */ strToFloat,
        /* 15 */ strToInt,
        /* 16 */ strToDecSext,
        /* 17 */ nullptr,
        /* 18 */ copy,
        /* 19 */ cat,
        /* 20 */ trimCat,
        /* 21 */ growBL,
        /* 22 */ blankPad,
        /* 23 */ computeByteLen,
        /* 24 */ maxCharWidth,
        /* 25 */ updateAfterWrite,
        /* 26 */ estimateByteLen,
        /* 27 */ charToStr,
        /* 28 */ qzcharToStr,
        /* 29 */ qzstringToStr,
        /* 30 */ strToChar,
        /* 31 */ strToQZChar,
        /* 32 */ strToQZString,
        /* 33 */ charLen,
        /* 34 */ stripBL,
        /* 35 */ stripCL,
        /* 36 */ subStr,
        /* 37 */ replaceSubStr,
        /* 38 */ cmp,
        /* 39 */ normEqual,
        /* 40 */ nullptr,
        /* 41 */ leftTrim,
        /* 42 */ rightTrim,
        /* 43 */ trim,
        /* 44 */ justify,
        /* 45 */ nullptr,
        /* 46 */ nullptr,
        /* 47 */ lowerCase,
        /* 48 */ upperCase,
        /* 49 */ initStreamToStr,
        /* 50 */ streamToStr,
        /* 51 */ termStreamToStr,
        /* 52 */ changeCei,
        /* 53 */ transcode,
        /* 54 */ catVA,
        /* 55 */ repeat,
        /* 56 */ like,
        /* 57 */ justifySelf,
        /* 58 */ reverse,
    };
}

}  // namespace

}  // namespace vx4s

extern "C" {
// Here a byte is a character: padding fills up to maxlen, and validity compares byte lengths
// without counting. As table is constexpr, no start-up code has to run before the table can be
// used.
const VX4StrStrategy gVX4StrStrategySBCS =
    vx4s::table(vx4s::isValidSBCS, vx4s::nullToStrSBCS, vx4s::blankPadSBCS);
// Here characters may take several bytes, so padding and validity work from a character count. The
// slot 2 functions of both tables lead to the same code.
const VX4StrStrategy gVX4StrStrategyMBCS =
    vx4s::table(vx4s::isValidMBCS, vx4s::nullToStrMBCS, vx4s::blankPadMBCS);
}
