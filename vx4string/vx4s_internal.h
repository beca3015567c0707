// Shared inside the VX4 string library: status mapping with the null rule,
// encoding entries, the pipeline cache and the upkeep operations.
#pragma once

#include <vx4_string.h>

namespace vx4s {

// Kernel statuses this library sees.
constexpr uint32_t kNoMem = QZ_E_NOMEM;
constexpr uint32_t kInvalid = QZ_E_INVALID;
constexpr uint32_t kUnsupported = QZ_E_UNSUPPORTED;
constexpr uint32_t kNotAvailable = QZ_E_NOT_AVAILABLE;

// Set in createFlags while the context is being made: nothing long-jumps out
// of a half-made context.
constexpr uint32_t kCtxCreating = 0x80000000u;

// The mapping of VX4StrLogStatus. When the result is not 0 and target is
// given, target is made null (null rule, without further kernel mapping)
// before any long jump, so a fatal failure never leaves it half written.
uint32_t mapStatus(VX4StringContext *ctx, uint32_t status, const char *name, _VX4String *target);

// Reports "Invalid argument" through the context's owner.
void reportInvalidArgument(VX4StringContext *ctx);

// The null rule without reporting: VARCHAR or ANSI -> curlen -1; a CHAR
// string under ZOR rules gets blanks, never past alloclen.
void nullQuiet(_VX4String *str);

// Blanks for `bytes` bytes at `at` in the string's encoding (QZChar blanks for
// encoding 27); the kernel's status, *written the bytes filled.
QZStatus fillBlanks(const _VX4String *str, void *at, int64_t bytes, uint64_t *written);

// The complete entry of cei, made on demand (failures mapped; target, when
// given, is made null on failure).
QZStatus ensureEntry(VX4StringContext *ctx, int32_t cei, _VX4String *target, const VX4CeiEntry **out);
// The entry of cei when it is complete, else nullptr (no lock taken).
const VX4CeiEntry *completeEntry(const VX4StringContext *ctx, int32_t cei);
// The string takes the entry's encoding, manager, table and flag bits.
void takeEntry(_VX4String *str, int32_t cei, const VX4CeiEntry *entry);

// The cached pipeline source -> target, made and stored on a miss.
QZStatus findPipeline(VX4StringContext *ctx, int32_t sourceCei, int32_t targetCei, _VX4String *target,
                      QZTP **out);

// Maximum bytes per character of the string's encoding (1 when unknown).
uint32_t maxBytes(const _VX4String *str);
// Bytes per code unit of the string's encoding: 4, 2 or 1.
uint32_t unitWidth(const _VX4String *str);

// Upkeep slots shared by both tables.
int32_t isValidSBCS(_VX4String *str);
int32_t isValidMBCS(_VX4String *str);
QZStatus destroy(_VX4String *str, int32_t keep);
QZStatus nullToStrSBCS(_VX4String *str);
QZStatus nullToStrMBCS(_VX4String *str);
QZStatus growBL(_VX4String *str, int64_t need, uint32_t reallocFlags);
QZStatus blankPadSBCS(_VX4String *str);
QZStatus blankPadMBCS(_VX4String *str);
QZStatus computeByteLen(_VX4String *str);
uint32_t maxCharWidth(_VX4String *str);
QZStatus updateAfterWrite(_VX4String *str);
QZStatus estimateByteLen(_VX4String *str, int32_t targetCei, uint64_t *bytes);
QZStatus changeCei(_VX4String *str, int32_t cei);
QZStatus initStreamToStr(_VX4String *str);


// Assignment (the central routine and its table slots).
QZStatus charToStrWithHint(const void *source, int64_t sourceBytes, int32_t sourceCei, int64_t hint, int32_t cut,
                           _VX4String *target, uint8_t keep);
QZStatus charToStr(const void *bytes, int64_t length, int32_t cei, _VX4String *target);
QZStatus qzcharToStr(const QZChar *text, int64_t count, _VX4String *target);
QZStatus qzstringToStr(QZString *string, _VX4String *target);
QZStatus copy(_VX4String *source, _VX4String *target);
QZStatus transcode(_VX4String *source, int32_t cei, _VX4String *target);
QZStatus floatToStr(double value, int8_t indicator, _VX4String *target);
QZStatus intToStr(int64_t value, int8_t indicator, _VX4String *target);
QZStatus qzedscStrToStr(struct QZEDSC_CHARSTRING *desc, _VX4String *target);
QZStatus qzedsbStrToStr(struct QZEDSC_CHARSTRING *desc, int32_t cei, _VX4String *target);
QZStatus qzedsStrToStr(struct QZEDSC_STRING *desc, _VX4String *target);
QZStatus decSextToStr(int32_t precision, int32_t scale, decsext *value, int8_t indicator, _VX4String *target);
QZStatus dateToStr(const void *date, int8_t indicator, _VX4String *target);
QZStatus timeToStr(const void *time, int8_t indicator, _VX4String *target);
QZStatus timeStampToStr(const void *stamp, int8_t indicator, _VX4String *target);

// Substring (slot 36).
// Remembers that `chars` characters end at byte `at` of the text (both within
// 32 bits), where a later substring may start its walk.
void keepCursor(_VX4String *str, int64_t chars, int64_t at);
QZStatus subStr(_VX4String *source, int64_t position, int64_t length, _VX4String *target);

// Replacing characters in place (slot 37).
QZStatus replaceSubStr(_VX4String *source, int64_t position, int64_t count, _VX4String *target);

// ---- shared by the combining, trimming and converting operations --------------

// Puts n bytes of text in sourceCei into dest (room bytes) in targetCei: a
// copy, a move or a transcoding through the context's pipelines; text that
// does not fit is cut at a character boundary (wasCut, when given, tells
// whether it was). Statuses are mapped; a
// failure makes `nulled` (when given) null before any jump.
QZStatus putPiece(const void *bytes, int64_t n, int32_t sourceCei, VX4StringContext *ctx, int32_t targetCei,
                  void *dest, int64_t room, int32_t cut, _VX4String *nulled, uint64_t *written,
                  bool *wasCut = nullptr);
// A CHAR target whose text is shorter than maxlen is padded; a failed pad
// leaves it null.
QZStatus padOrNull(_VX4String *target);
// Cuts the text of a multi-byte target to its capacity in characters: a
// byte room counted in bytes may hold more characters than were declared.
void fitToChars(_VX4String *target);
// Byte length of the text without trailing blanks (QZChar: U+0020 only).
int64_t trimmedEnd(const _VX4String *str, int64_t length);
// Bytes of leading blanks in (s, t); the kernel's status mapped with "qznlsJustify".
QZStatus leadingBlanks(const _VX4String *str, int64_t t, int64_t *lead, _VX4String *nulled);
// Capacity in characters: maxlen over the widest character.
int64_t maxChars(const _VX4String *str);
// Whether the operand's text lies in the target's buffer.
bool sharesBuffer(const _VX4String *operand, const _VX4String *target);
// A copy of operand whose text lives in a block of the target's pool, for an
// operand whose text the target's write would overwrite; release with dropDetached.
QZStatus detach(const _VX4String *operand, _VX4String *target, _VX4String *holder);
void dropDetached(_VX4String *target, _VX4String *holder);

// Concatenation, repetition and lists (slots 19, 20, 54, 55).
QZStatus cat(_VX4String *a, _VX4String *b, _VX4String *target);
QZStatus trimCat(_VX4String *a, _VX4String *b, _VX4String *target);
QZStatus repeat(_VX4String *source, int64_t count, _VX4String *target);
QZStatus catVA(_VX4String *first, _VX4String *target, _VX4String *separator, uint32_t flags, int32_t count, ...);

// The QZChar copy and character lengths (slots 33, 34, 35).
QZStatus cacheData(_VX4String *str);
QZStatus charLen(_VX4String *str, uint64_t *count);
QZStatus stripBL(_VX4String *str, uint64_t *bytes);
QZStatus stripCL(_VX4String *str, uint64_t *count);

// Trims, justification, case and reversal (slots 41-44, 47, 48, 57, 58).
QZStatus leftTrim(_VX4String *source, _VX4String *target);
QZStatus rightTrim(_VX4String *source, _VX4String *target);
QZStatus trim(_VX4String *source, _VX4String *target);
QZStatus justify(_VX4String *source, _VX4String *target, uint8_t mode);
QZStatus justifySelf(_VX4String *str, uint8_t mode);
QZStatus upperCase(_VX4String *source, _VX4String *target);
QZStatus lowerCase(_VX4String *source, _VX4String *target);
QZStatus reverse(_VX4String *source, _VX4String *target);

// Conversions out of a string (slots 12-16, 30-32).
QZStatus strToQzedscStr(_VX4String *str, struct QZEDSC_CHARSTRING *desc);
QZStatus strToQzedsStr(_VX4String *str, struct QZEDSC_STRING *desc);
QZStatus strToFloat(_VX4String *str, double *value, int8_t *indicator);
QZStatus strToInt(_VX4String *str, int64_t *value, int8_t *indicator);
QZStatus strToDecSext(_VX4String *str, decsext *value, int8_t *indicator);
QZStatus strToChar(_VX4String *str, void *buffer, int64_t capacity, uint32_t targetCei, uint64_t *bytes);
QZStatus strToQZChar(_VX4String *str, QZChar *buffer, int64_t capacity, uint64_t *count);
QZStatus strToQZString(_VX4String *str, QZString *string);

// Comparison, LIKE and normalised equality (slots 38, 39, 56).
QZStatus cmp(_VX4String *a, _VX4String *b, int64_t *result, uint32_t options);
QZStatus normEqual(_VX4String *a, _VX4String *b, uint8_t *equal);
QZStatus like(_VX4String *str, _VX4String *pattern, _VX4String *escape, uint8_t *match);

// Streamed assignment (slots 50, 51).
QZStatus streamToStr(const void *bytes, int64_t length, int32_t cei, _VX4String *str, uint64_t *consumed,
                     QZTPStreamState *state);
QZStatus termStreamToStr(_VX4String *str);

}  // namespace vx4s
