// The two exported operation tables. Operations that are not built yet answer
// "not supported" and leave their target as it was.
#include "vx4s_internal.h"

namespace vx4s {

namespace {

QZStatus noStrToDesc(_VX4String *, struct QZEDSC_CHARSTRING *) { return kUnsupported; }
QZStatus noStrToQzeds(_VX4String *, struct QZEDSC_STRING *) { return kUnsupported; }
QZStatus noStrToFloat(_VX4String *, double *, int8_t *) { return kUnsupported; }
QZStatus noStrToInt(_VX4String *, int64_t *, int8_t *) { return kUnsupported; }
QZStatus noStrToDec(_VX4String *, decsext *, int8_t *) { return kUnsupported; }
QZStatus noUnary(_VX4String *, _VX4String *) { return kUnsupported; }
QZStatus noBinary(_VX4String *, _VX4String *, _VX4String *) { return kUnsupported; }
QZStatus noStrToChar(_VX4String *, void *, int64_t, uint32_t, uint64_t *) { return kUnsupported; }
QZStatus noStrToQZChar(_VX4String *, QZChar *, int64_t, uint64_t *) { return kUnsupported; }
QZStatus noStrToQZString(_VX4String *, QZString *) { return kUnsupported; }
QZStatus noCount(_VX4String *, uint64_t *) { return kUnsupported; }
QZStatus noCmp(_VX4String *, _VX4String *, int64_t *, uint32_t) { return kUnsupported; }
QZStatus noNormEqual(_VX4String *, _VX4String *, uint8_t *) { return kUnsupported; }
QZStatus noJustify(_VX4String *, _VX4String *, uint8_t) { return kUnsupported; }
QZStatus noStream(const void *, int64_t, int32_t, _VX4String *, uint64_t *, QZTPStreamState *) {
    return kUnsupported;
}
QZStatus noTermStream(_VX4String *) { return kUnsupported; }
QZStatus noCatVA(_VX4String *, _VX4String *, _VX4String *, uint32_t, int32_t, ...) { return kUnsupported; }
QZStatus noRepeat(_VX4String *, int64_t, _VX4String *) { return kUnsupported; }
QZStatus noLike(_VX4String *, _VX4String *, _VX4String *, uint8_t *) { return kUnsupported; }
QZStatus noJustifySelf(_VX4String *, uint8_t) { return kUnsupported; }

// Both tables differ only in slots 0, 2 and 22.
constexpr VX4StrStrategy table(int32_t (*isValid)(_VX4String *), QZStatus (*nullToStr)(_VX4String *),
                               QZStatus (*blankPad)(_VX4String *)) {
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
        /* 12 */ noStrToDesc,
        /* 13 */ noStrToQzeds,
        /* 14 */ noStrToFloat,
        /* 15 */ noStrToInt,
        /* 16 */ noStrToDec,
        /* 17 */ nullptr,
        /* 18 */ copy,
        /* 19 */ noBinary,
        /* 20 */ noBinary,
        /* 21 */ growBL,
        /* 22 */ blankPad,
        /* 23 */ computeByteLen,
        /* 24 */ maxCharWidth,
        /* 25 */ updateAfterWrite,
        /* 26 */ estimateByteLen,
        /* 27 */ charToStr,
        /* 28 */ qzcharToStr,
        /* 29 */ qzstringToStr,
        /* 30 */ noStrToChar,
        /* 31 */ noStrToQZChar,
        /* 32 */ noStrToQZString,
        /* 33 */ noCount,
        /* 34 */ noCount,
        /* 35 */ noCount,
        /* 36 */ subStr,
        /* 37 */ replaceSubStr,
        /* 38 */ noCmp,
        /* 39 */ noNormEqual,
        /* 40 */ nullptr,
        /* 41 */ noUnary,
        /* 42 */ noUnary,
        /* 43 */ noUnary,
        /* 44 */ noJustify,
        /* 45 */ nullptr,
        /* 46 */ nullptr,
        /* 47 */ noUnary,
        /* 48 */ noUnary,
        /* 49 */ initStreamToStr,
        /* 50 */ noStream,
        /* 51 */ noTermStream,
        /* 52 */ changeCei,
        /* 53 */ transcode,
        /* 54 */ noCatVA,
        /* 55 */ noRepeat,
        /* 56 */ noLike,
        /* 57 */ noJustifySelf,
        /* 58 */ noUnary,
    };
}

}  // namespace

}  // namespace vx4s

extern "C" {
const VX4StrStrategy gVX4StrStrategySBCS =
    vx4s::table(vx4s::isValidSBCS, vx4s::nullToStrSBCS, vx4s::blankPadSBCS);
const VX4StrStrategy gVX4StrStrategyMBCS =
    vx4s::table(vx4s::isValidMBCS, vx4s::nullToStrMBCS, vx4s::blankPadMBCS);
}
