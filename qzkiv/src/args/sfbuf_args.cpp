// Argument lists in a serialisation buffer: a directory of public type codes
// and value offsets after the header, the values after it, and readers that
// load one argument into an argument table.
#include "args/sfbuf_internal.h"
#include "args/sfsym_internal.h"

#include <cmath>

namespace {

// Byte layout shared by the loader, the header writer and the entry patching: int32 count at 20,
// int32 input count at 24, then one packed entry per argument at 28 + 12 * index. Entry 2 thus has
// its type at 52 and its offset at 56. Changing either constant also means changing the literal
// 20, 24, 4 and 8 used further down.
constexpr int64_t kDirectory = 28;  // after the header, the count and the input count
constexpr int64_t kEntry = 12;      // int32 type, int64 offset

// Gate for every access to the directory by index. A negative count is taken as 0 before the cast,
// since -1 as uint64_t would let every index pass.
bool inList(const SFBufArgs *a, uint64_t index) {
    return a && a->buf && a->directory && index < static_cast<uint64_t>(a->count > 0 ? a->count : 0);
}

// Fixes the argument's type (the first writer's), points its entry at the
// value about to be appended (or marks it missing), and patches the block.
QZStatus setHeaderEntry(SFBufArgs *a, uint32_t index, uint32_t type, bool missing) {
    if (!inList(a, index)) return QZ_E_INVALID;
    SFBufArgsEntry *e = &a->directory[index];
    // The type is set even when the value is missing, so a missing argument still tells its kind.
    if (e->type == SF_TYPE_UNKNOWN) e->type = type;
    // The entry records where the next append will land, so the value must be the very next thing
    // written to the buffer. putArgument relies on this by calling write straight afterwards.
    e->offset = missing ? SF_MISSING_BIGINT : a->buf->writeOffset;
    SFBuf *b = a->buf;
    // The buffer's status is set aside and cleared so that st shows the outcome of these two puts
    // alone. An earlier error then goes back into the buffer and wins over a new one, while the
    // caller still gets st: with an old error and a good patch the answer is QZ_OK and the buffer
    // keeps the old error.
    QZStatus kept = b->writeStatus;
    b->writeStatus = QZ_OK;
    // The 8 steps over the two int32 counts, as the argument is counted from the end of the header
    // and not from the start of the block. For index 2 it is 32, which has to come out as the 52
    // that sfBufArgsInit reads.
    int64_t at = sfBufGetOffset(kEntry * index + 8);
    sfBufPutIntAt(b, static_cast<int32_t>(e->type), at);
    sfBufPutLongAt(b, e->offset, at + 4);
    QZStatus st = b->writeStatus;
    b->writeStatus = kept ? kept : st;
    return st;
}

// One argument writer: the entry, then the value unless it is missing. A
// value that cannot be written leaves its entry missing and answers why.
template <typename W> QZStatus putArgument(SFBufArgs *a, uint32_t index, uint32_t type, bool missing, W write) {
    // The entry goes first because it captures the write offset before write moves it. A bad index
    // or a failed patch ends here with no value appended.
    QZStatus st = setHeaderEntry(a, index, type, missing);
    if (st != QZ_OK || missing) return st;
    SFBuf *b = a->buf;
    // Same set-aside as in setHeaderEntry, so that an error left by an earlier argument is not
    // taken for a failure of this one.
    QZStatus kept = b->writeStatus;
    b->writeStatus = QZ_OK;
    write(b);
    st = b->writeStatus;
    b->writeStatus = kept ? kept : st;
    // Turns the entry back to missing so that no reader follows an offset to a value that was not
    // written. The result of this second patch is dropped, and the caller gets the reason the
    // write failed.
    if (st != QZ_OK) setHeaderEntry(a, index, type, true);
    return st;
}

// Reads argument index at its offset with the read offset kept: present()
// when a value is stored, missing() when not.
template <typename P, typename M> int32_t load(SFBufArgs *a, uint32_t index, P present, M missing) {
    if (!inList(a, index)) return static_cast<int32_t>(QZ_E_INVALID);
    int64_t offset = a->directory[index].offset;
    // The sentinel offset is tested before the read offset is touched, so a missing argument
    // causes no read at all.
    if (offset == SF_MISSING_BIGINT) return missing();
    SFBuf *b = a->buf;
    // Both offsets are put back after the read, so arguments can be loaded in any order, and
    // repeatedly, without disturbing a caller that is reading the buffer in sequence.
    int64_t saved = b->readOffset, savedAt = b->savedReadOffset;
    b->readOffset = offset;
    int32_t rc = present(b);
    b->readOffset = saved;
    b->savedReadOffset = savedAt;
    return rc;
}

QZPoolh poolOf(SFSym_h t) { return sfSymGetPool(t); }

// The four array kinds differ only in the struct and the three functions, which are bound at
// compile time. Read fills an array from the table's pool, Accept hands it to the table, and Add
// enters a missing argument when nothing is stored.
template <typename A, void (*Read)(SFBuf *, A *, QZPoolh), int32_t (*Accept)(SFSym_h, int32_t, A *),
          int32_t (*Add)(SFSym_h, int32_t)>
int32_t numericArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    QZPoolh pool = poolOf(t);
    // Tested ahead of load, so without a pool the answer is -1 even for a missing argument or an
    // index outside the list.
    if (!pool) return -1;
    return load(
        a, index,
        [&](SFBuf *b) {
            A arr{};
            Read(b, &arr, pool);
            int32_t rc = Accept(t, static_cast<int32_t>(index), &arr);
            // Ownership of the values passes to the table only when Accept answers 0. After a
            // refusal they still belong to this function and go back to the pool they came from.
            if (rc != 0) sfsym::release(pool, arr.val);
            return rc;
        },
        [&] { return Add(t, static_cast<int32_t>(index)); });
}

// Single-value counterpart of dtArrayToSym. shift chooses the stored form to read: true for
// datetimes and dates, which are written by the same function, false for times, which have their
// own.
template <int32_t (*Accept)(SFSym_h, int32_t, const SF_C_DT *), int32_t (*Add)(SFSym_h, int32_t)>
int32_t dtToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map, bool shift) {
    return load(
        a, index,
        [&](SFBuf *b) {
            SF_C_DT dt{SF_MISSING_DT, nullptr};
            if (shift)
                sfBufGetCDatetime(b, &dt, map);
            else
                sfBufGetCTime(b, &dt, map);
            return Accept(t, static_cast<int32_t>(index), &dt);
        },
        [&] { return Add(t, static_cast<int32_t>(index)); });
}

// type does two jobs: it names the kind under which the table adopts the array, and it selects the
// reading mode, where everything but SF_ARGTYPE_TIME passes true, in line with shift in dtToSym.
// add must belong to the same kind, as it serves the missing case.
int32_t dtArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map, uint64_t type,
                     int32_t (*add)(SFSym_h, int32_t)) {
    QZPoolh pool = poolOf(t);
    if (!pool) return -1;
    return load(
        a, index,
        [&](SFBuf *b) {
            SF_C_DT_ARR arr{};
            sfbuf::getDtArrayToPool(b, &arr, map, pool, type != SF_ARGTYPE_TIME);
            int32_t rc = sfsym::adoptOwnedDateArray(sfsym::table(t), static_cast<int32_t>(index), type, &arr);
            // A refused array is still owned here, so its values return to the table's pool.
            if (rc != 0) sfsym::release(pool, arr.val);
            return rc;
        },
        [&] { return add(t, static_cast<int32_t>(index)); });
}

}  // namespace

extern "C" {

QZStatus sfBufArgsInit(SFBufArgs *a, SFBuf *b, QZPoolh growthPool, void *block, QZPoolh valuePool) {
    if (!a || !b) return QZ_E_INVALID;
    sfBufInit(b, growthPool, block, valuePool);
    a->buf = b;
    // The old directory pointer is read before it is set, so the struct must arrive either zeroed
    // or from an earlier init that used the same value pool. Reusing a struct for another block
    // then releases the previous directory.
    if (a->directory && valuePool) valuePool->qzmRelease(valuePool, a->directory);
    // The list is emptied before the checks below, so a failed init leaves one in which no index
    // is valid.
    a->directory = nullptr;
    a->count = 0;
    a->inputCount = 0;
    if (b->capacity < kDirectory) return QZ_E_INVALID;
    // The count comes from the block itself, so it is held against the capacity before it sizes an
    // allocation. A count of 3 needs 28 + 3 * 12 = 64 bytes: a block of 64 passes, one of 63 is
    // refused.
    int32_t count = sfBufGetIntAt(b, 20);
    int32_t inputCount = sfBufGetIntAt(b, 24);
    // The directory must lie inside the block.
    if (count < 0 || kDirectory + kEntry * static_cast<int64_t>(count) > b->capacity) return QZ_E_INVALID;
    if (count > 0) {
        if (!valuePool) return QZ_E_NOMEM;
        a->directory = static_cast<SFBufArgsEntry *>(
            valuePool->qzmAlloc(valuePool, static_cast<uint64_t>(count) * sizeof(SFBufArgsEntry), QZ_ALLOC_ZERO));
        if (!a->directory) return QZ_E_NOMEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        int64_t at = kDirectory + kEntry * i;
        a->directory[i].type = static_cast<uint32_t>(sfBufGetIntAt(b, at));
        a->directory[i].offset = sfBufGetLongAt(b, at + 4);
    }
    // Set last, once the directory is filled, so that count never exceeds the entries behind it.
    a->count = count;
    a->inputCount = inputCount;
    return QZ_OK;
}

QZStatus sfBufArgsWriteHeader(SFBufArgs *a) {
    if (!a || !a->buf || a->count < 0) return QZ_E_INVALID;
    // The header comes first, then the rewind, then the directory. This has to run before the
    // first value is put, because values are appended at the write offset and that must already
    // stand behind the directory.
    SFBuf *b = a->buf;
    sfBufWriteHeader(b);
    sfBufRewind(b);
    // The counts and every entry in one reservation, all or nothing. Without
    // a directory the entries still take their room: unknown, missing.
    uint8_t *p = sfBufReserve(b, kDirectory - SF_BUF_HEADER_SIZE + kEntry * static_cast<int64_t>(a->count));
    if (!p) return b->writeStatus;
    p = sfBufStoreInt(p, a->count);
    p = sfBufStoreInt(p, a->inputCount);
    // May be null with a positive count. The entries are then written as placeholders, but the put
    // functions refuse every index until a directory exists.
    const SFBufArgsEntry *e = a->directory;
    for (int32_t i = 0; i < a->count; ++i) {
        p = sfBufStoreInt(p, e ? static_cast<int32_t>(e[i].type) : static_cast<int32_t>(SF_TYPE_UNKNOWN));
        p = sfBufStoreLong(p, e ? e[i].offset : SF_MISSING_BIGINT);
    }
    // With three entries p has advanced 4 + 4 + 3 * 12 = 44 bytes, exactly the size reserved
    // above.
    sfBufCommit(b, p);
    return QZ_OK;
}

void sfBufArgsDestroy(SFBufArgs *a) {
    if (!a) return;
    // The directory came from the buffer's value pool, so this must run while the buffer struct is
    // still alive. The buffer itself is left alone, and a second call finds a null directory and
    // does nothing.
    QZPoolh p = a->buf ? a->buf->valuePool : nullptr;
    if (a->directory && p) p->qzmRelease(p, a->directory);
    a->directory = nullptr;
}

uint32_t sfBufArgsGetArgType(SFBufArgs *a, int32_t index) {
    // SF_TYPE_UNKNOWN has two meanings here: the index is outside the list, or the argument has
    // not been given a type yet.
    return index >= 0 && inList(a, static_cast<uint32_t>(index)) ? a->directory[index].type : SF_TYPE_UNKNOWN;
}

QZBoolean sfBufArgsIsMissing(SFBufArgs *a, int32_t index) {
    // An index outside the list, or a null list, also counts as missing, so true does not prove
    // that the argument exists.
    return !(index >= 0 && inList(a, static_cast<uint32_t>(index))) || a->directory[index].offset == SF_MISSING_BIGINT;
}

// Inputs are the leading arguments: with an inputCount of 2, indexes 0 and 1 are inputs and 2 is
// not.
QZBoolean sfBufArgsIsInput(SFBufArgs *a, int32_t index) { return a && index >= 0 && index < a->inputCount; }

// ---- writers ------------------------------------------------------------------
QZStatus sfBufArgsPutStringZ(SFBufArgs *a, uint32_t index, const char *text) {
    // A null text is stored as missing, while an empty one is a value. The lambda may capture by
    // reference because putArgument runs it before returning.
    return putArgument(a, index, SF_TYPE_STRING, !text, [&](SFBuf *b) { sfBufPutStringZ(b, text); });
}
QZStatus sfBufArgsPutStringZArray(SFBufArgs *a, uint32_t index, const char **texts, int32_t n) {
    // Null texts mean missing even when n is 0, unlike the numeric arrays below.
    return putArgument(a, index, SF_TYPE_STRING_ARRAY, !texts || n < 0,
                       [&](SFBuf *b) { sfBufPutStringZArray(b, texts, n); });
}
QZStatus sfBufArgsPutCString(SFBufArgs *a, uint32_t index, const SF_CSTRING *s) {
    // A negative curlen marks a missing string; 0 is a present, empty one.
    return putArgument(a, index, SF_TYPE_STRING, !s || s->curlen < 0, [&](SFBuf *b) { sfBufPutCString(b, s); });
}
QZStatus sfBufArgsPutCStringArray(SFBufArgs *a, uint32_t index, const SF_CSTRING_ARR *arr) {
    return putArgument(a, index, SF_TYPE_STRING_ARRAY, !arr || arr->num < 0 || (arr->num > 0 && !arr->s),
                       [&](SFBuf *b) { sfBufPutCStringArray(b, arr); });
}
QZStatus sfBufArgsPutInt(SFBufArgs *a, uint32_t index, int32_t v) {
    // The sentinel cannot be stored as a number: putting SF_MISSING_INT writes a missing entry and
    // no value.
    return putArgument(a, index, SF_TYPE_INT, v == SF_MISSING_INT, [&](SFBuf *b) { sfBufPutInt(b, v); });
}
QZStatus sfBufArgsPutIntArray(SFBufArgs *a, uint32_t index, const int32_t *v, int32_t n) {
    // A null pointer with n of 0 is a present, empty array. Only a negative n, or a null pointer
    // with elements promised, makes the argument missing.
    return putArgument(a, index, SF_TYPE_INT_ARRAY, n < 0 || (n > 0 && !v),
                       [&](SFBuf *b) { sfBufPutIntArray(b, v, n); });
}
QZStatus sfBufArgsPutLong(SFBufArgs *a, uint32_t index, int64_t v) {
    return putArgument(a, index, SF_TYPE_BIGINT, v == SF_MISSING_BIGINT, [&](SFBuf *b) { sfBufPutLong(b, v); });
}
QZStatus sfBufArgsPutLongArray(SFBufArgs *a, uint32_t index, const int64_t *v, int32_t n) {
    return putArgument(a, index, SF_TYPE_BIGINT_ARRAY, n < 0 || (n > 0 && !v),
                       [&](SFBuf *b) { sfBufPutLongArray(b, v, n); });
}
QZStatus sfBufArgsPutDouble(SFBufArgs *a, uint32_t index, double v) {
    // Every NaN counts as missing, whatever its bit pattern.
    return putArgument(a, index, SF_TYPE_DOUBLE, std::isnan(v), [&](SFBuf *b) { sfBufPutDouble(b, v); });
}
QZStatus sfBufArgsPutDoubleArray(SFBufArgs *a, uint32_t index, const double *v, int32_t n) {
    return putArgument(a, index, SF_TYPE_DOUBLE_ARRAY, n < 0 || (n > 0 && !v),
                       [&](SFBuf *b) { sfBufPutDoubleArray(b, v, n); });
}
QZStatus sfBufArgsPutBool(SFBufArgs *a, uint32_t index, int32_t v) {
    // Only the low byte decides, so 255 and -1 both mean missing, the latter because its low byte
    // is 255 too.
    return putArgument(a, index, SF_TYPE_BOOL, (v & 255) == 255, [&](SFBuf *b) { sfBufPutBool(b, v); });
}
QZStatus sfBufArgsPutBoolArray(SFBufArgs *a, uint32_t index, const uint8_t *v, int32_t n) {
    return putArgument(a, index, SF_TYPE_BOOL_ARRAY, n < 0 || (n > 0 && !v),
                       [&](SFBuf *b) { sfBufPutBoolArray(b, v, n); });
}
QZStatus sfBufArgsPutCDatetime(SFBufArgs *a, uint32_t index, const SF_C_DT *dt) {
    return putArgument(a, index, SF_TYPE_DATETIME, !dt || dt->millisecondsSince1960 == SF_MISSING_DT,
                       [&](SFBuf *b) { sfBufPutCDatetime(b, dt); });
}
QZStatus sfBufArgsPutRawCDatetimeArray(SFBufArgs *a, uint32_t index, const int64_t *ms, const char **zones,
                                       int32_t n) {
    return putArgument(a, index, SF_TYPE_DATETIME_ARRAY, !ms || n < 0,
                       [&](SFBuf *b) { sfBufPutRawCDatetimeArray(b, ms, zones, n); });
}
QZStatus sfBufArgsPutCDate(SFBufArgs *a, uint32_t index, const SF_C_DT *dt) {
    // Dates share the datetime writer and differ only in the type code, which is why
    // sfBufArgsGetCDateToSym reads them with shift set to true.
    return putArgument(a, index, SF_TYPE_DATE, !dt || dt->millisecondsSince1960 == SF_MISSING_DT,
                       [&](SFBuf *b) { sfBufPutCDatetime(b, dt); });
}
QZStatus sfBufArgsPutCDateArray(SFBufArgs *a, uint32_t index, const SF_C_DT_ARR *arr) {
    return putArgument(a, index, SF_TYPE_DATE_ARRAY, !arr || arr->num < 0 || (arr->num > 0 && !arr->val),
                       [&](SFBuf *b) { sfBufPutCDateArray(b, arr); });
}
QZStatus sfBufArgsPutCTime(SFBufArgs *a, uint32_t index, const SF_C_DT *dt) {
    // Times have their own writer, which must stay paired with sfBufGetCTime, the reader dtToSym
    // picks when shift is false.
    return putArgument(a, index, SF_TYPE_TIME, !dt || dt->millisecondsSince1960 == SF_MISSING_DT,
                       [&](SFBuf *b) { sfBufPutCTime(b, dt); });
}
QZStatus sfBufArgsPutCTimeArray(SFBufArgs *a, uint32_t index, const SF_C_DT_ARR *arr) {
    return putArgument(a, index, SF_TYPE_TIME_ARRAY, !arr || arr->num < 0 || (arr->num > 0 && !arr->val),
                       [&](SFBuf *b) { sfBufPutCTimeArray(b, arr); });
}

// ---- readers into a table ---------------------------------------------------------
int32_t sfBufArgsGetCStringToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    QZPoolh pool = poolOf(t);
    if (!pool) return -1;
    return load(
        a, index,
        [&](SFBuf *b) {
            // Starts in the missing state, a null text with length -1, until the read fills it
            // from the table's pool.
            SF_CSTRING s{nullptr, -1, 0};
            sfBufGetCStringToPool(b, &s, pool);
            return sfSymAcceptCString(t, static_cast<int32_t>(index), &s);
        },
        [&] { return sfSymAddString(t, static_cast<int32_t>(index)); });
}

int32_t sfBufArgsGetCStringArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    QZPoolh pool = poolOf(t);
    if (!pool) return -1;
    return load(
        a, index,
        [&](SFBuf *b) {
            SF_CSTRING_ARR arr{};
            sfbuf::getCStringArrayToPool(b, &arr, pool);  // texts too: the table releases them
            return sfSymAcceptCStringArray(t, static_cast<int32_t>(index), &arr);
        },
        [&] { return sfSymAddStringArray(t, static_cast<int32_t>(index)); });
}

int32_t sfBufArgsGetIntToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    // Scalars are passed by value, so unlike strings and arrays they need no pool and leave
    // nothing to release.
    return load(
        a, index, [&](SFBuf *b) { return sfSymSetInt(t, static_cast<int32_t>(index), sfBufGetInt(b)); },
        [&] { return sfSymAddInt(t, static_cast<int32_t>(index)); });
}
int32_t sfBufArgsGetLongToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    return load(
        a, index, [&](SFBuf *b) { return sfSymSetBigInt(t, static_cast<int32_t>(index), sfBufGetLong(b)); },
        [&] { return sfSymAddBigInt(t, static_cast<int32_t>(index)); });
}
int32_t sfBufArgsGetDoubleToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    return load(
        a, index, [&](SFBuf *b) { return sfSymSetDouble(t, static_cast<int32_t>(index), sfBufGetDouble(b)); },
        [&] { return sfSymAddDouble(t, static_cast<int32_t>(index)); });
}
int32_t sfBufArgsGetBoolToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    return load(
        a, index, [&](SFBuf *b) { return sfSymSetBool(t, static_cast<int32_t>(index), sfBufGetBool(b)); },
        [&] { return sfSymAddBool(t, static_cast<int32_t>(index)); });
}

int32_t sfBufArgsGetIntArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    return numericArrayToSym<SF_INT_ARR, sfBufGetIntArrayToPool, sfSymAcceptIntArray, sfSymAddIntArray>(a, index, t);
}
int32_t sfBufArgsGetLongArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    return numericArrayToSym<SF_BIGINT_ARR, sfBufGetLongArrayToPool, sfSymAcceptBigIntArray, sfSymAddBigIntArray>(
        a, index, t);
}
int32_t sfBufArgsGetDoubleArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    return numericArrayToSym<SF_DOUBLE_ARR, sfBufGetDoubleArrayToPool, sfSymAcceptDoubleArray, sfSymAddDoubleArray>(
        a, index, t);
}
int32_t sfBufArgsGetBoolArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t) {
    return numericArrayToSym<SF_BOOL_ARR, sfBufGetBoolArrayToPool, sfSymAcceptBoolArray, sfSymAddBoolArray>(a, index,
                                                                                                           t);
}

// Each date kind goes to the table operations of its own kind, so a slot
// declared with that kind takes it and a slot of another kind refuses it.
int32_t sfBufArgsGetCDatetimeToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map) {
    return dtToSym<sfSymAcceptDatetime, sfSymAddDatetime>(a, index, t, map, true);
}
int32_t sfBufArgsGetCDateToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map) {
    return dtToSym<sfSymAcceptDate, sfSymAddDate>(a, index, t, map, true);
}
int32_t sfBufArgsGetCTimeToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map) {
    return dtToSym<sfSymAcceptTime, sfSymAddTime>(a, index, t, map, false);
}
int32_t sfBufArgsGetCDatetimeArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map) {
    return dtArrayToSym(a, index, t, map, SF_ARGTYPE_DATETIME, sfSymAddDatetimeArray);
}
int32_t sfBufArgsGetCDateArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map) {
    return dtArrayToSym(a, index, t, map, SF_ARGTYPE_DATE, sfSymAddDateArray);
}
int32_t sfBufArgsGetCTimeArrayToSym(SFBufArgs *a, uint32_t index, SFSym_h t, SFEGenericContainer *map) {
    return dtArrayToSym(a, index, t, map, SF_ARGTYPE_TIME, sfSymAddTimeArray);
}

// ---- readers into the caller's structures --------------------------------------------
QZStatus sfBufArgsGetCString(SFBufArgs *a, int32_t index, SF_CSTRING *s) {
    // The pointer is checked up front because both branches below write through it, the missing
    // one included.
    if (index < 0 || !s) return QZ_E_INVALID;
    return static_cast<QZStatus>(load(
        a, static_cast<uint32_t>(index),
        [&](SFBuf *b) {
            sfBufGetCString(b, s);
            return 0;
        },
        [&] {
            // Only the length marks the string as missing. The other fields keep what the caller
            // had in them, so curlen has to be tested before the text is used.
            s->curlen = -1;
            return 0;
        }));
}

QZStatus sfBufArgsGetCStringArray(SFBufArgs *a, int32_t index, SF_CSTRING_ARR *arr) {
    if (index < 0 || !arr) return QZ_E_INVALID;
    return static_cast<QZStatus>(load(
        a, static_cast<uint32_t>(index),
        [&](SFBuf *b) {
            sfBufGetCStringArray(b, arr);
            return 0;
        },
        [&] {
            // A count of -1 tells a missing array from a present, empty one, whose count is 0.
            // sfBufArgsPutCStringArray reads a negative count the same way, so the result can be
            // put again unchanged.
            arr->num = -1;
            arr->s = nullptr;
            return 0;
        }));
}

QZStatus sfBufArgsGetCDatetime(SFBufArgs *a, int32_t index, SF_C_DT *dt, SFEGenericContainer *map) {
    if (index < 0 || !dt) return QZ_E_INVALID;
    return static_cast<QZStatus>(load(
        a, static_cast<uint32_t>(index),
        [&](SFBuf *b) {
            sfBufGetCDatetime(b, dt, map);
            return 0;
        },
        [&] {
            // The same sentinel makes sfBufArgsPutCDatetime store a missing argument, so a missing
            // value survives being read and put again.
            dt->millisecondsSince1960 = SF_MISSING_DT;
            dt->szTimeZone = nullptr;
            return 0;
        }));
}

QZStatus sfBufArgsGetCDatetimeArray(SFBufArgs *a, int32_t index, SF_C_DT_ARR *arr, SFEGenericContainer *map) {
    if (index < 0 || !arr) return QZ_E_INVALID;
    return static_cast<QZStatus>(load(
        a, static_cast<uint32_t>(index),
        [&](SFBuf *b) {
            sfBufGetCDatetimeArray(b, arr, map);
            return 0;
        },
        [&] {
            arr->num = -1;
            arr->val = nullptr;
            return 0;
        }));
}

}  // extern "C"
