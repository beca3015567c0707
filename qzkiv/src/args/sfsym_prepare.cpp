// Bracketing a compiled call: what a routine left in the output slots is
// brought back into the table's own form. C modules: returned texts and
// element blocks are copied into the table's pool, so that the table never
// keeps, reallocates or releases memory it did not allocate. VX4 modules:
// sfsym_vx4_prepare.cpp.
#include "args/sfsym_internal.h"

namespace sfsym {

namespace {

// An output string: the routine stored a text pointer in s.
void takeBackString(SFSymTable *t, SF_ARG *a) {
    SFSymCStringValue *v = cstrOf(a);
    char *s = v->v.s;
    if (!s) {
        v->v.curlen = -1;
        return;
    }
    if (s == v->own) {
        // Written in place: the length is what the buffer holds now.
        size_t n = strnlen(s, static_cast<size_t>(v->v.alloclen));
        if (n == static_cast<size_t>(v->v.alloclen)) s[--n] = '\0';
        v->v.curlen = static_cast<int64_t>(n);
        return;
    }
    if (storeCStringText(t, a, s, std::strlen(s)) != 0) {
        v->v.s = nullptr;
        v->v.curlen = -1;
    }
}

// An output string array: the routine handed back dataReturned texts.
void takeBackStringArray(SFSymTable *t, SF_ARG *a) {
    char **data = a->value.csa.dataReturned;
    int32_t n = a->value.csa.numReturned;
    if (!isDeclared(a)) redeclare(t, a, SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY);
    storeCStringArrayTexts(t, a, data, n);
    // The pointer array stays the routine's: it may come from anywhere.
    a->value.csa.dataReturned = nullptr;
    a->value.csa.numReturned = -1;
}

}  // namespace

}  // namespace sfsym

using namespace sfsym;

extern "C" {

int32_t sfSymOnExecBefore(SFSym_h h, int32_t) {
    SFSymTable *t = table(h);
    if (!t) return 0;
    if (t->language == SF_LANG_VX4) return vx4PrepareBefore(t);
    if (t->language != SF_LANG_C) return 0;
    // Outputs start from the table's own storage: nothing a routine left in
    // them before (a call that failed) is taken for this call's result.
    for (int32_t i = t->inputCount; i < t->size; ++i) {
        SF_ARG *a = &t->slots[i];
        if (isStringType(a->type) && !isVX4Form(a)) {
            if (a->form == SF_FORM_ARRAY) {
                a->value.csa.dataReturned = nullptr;
                a->value.csa.numReturned = -1;
            } else if (a->value.cs.s != cstrOf(a)->own) {
                a->value.cs.s = nullptr;
                a->value.cs.curlen = -1;
            }
        } else if (a->form == SF_FORM_ARRAY && isNumericType(a->type)) {
            SFSymNumArrayValue *v = numArrOf(a);
            if (v->v.val != v->own) {
                v->v.val = v->own;
                v->v.num = -1;
            }
        }
    }
    return 0;
}

int32_t sfSymOnExecAfter(SFSym_h h) {
    SFSymTable *t = table(h);
    if (!t) return 0;
    if (t->language == SF_LANG_VX4) return vx4FinishAfter(t);
    if (t->language != SF_LANG_C) return 0;
    for (int32_t i = t->inputCount; i < t->size; ++i) {
        SF_ARG *a = &t->slots[i];
        if (isStringType(a->type)) {
            if (isVX4Form(a)) continue;
            if (a->form == SF_FORM_ARRAY)
                takeBackStringArray(t, a);
            else
                takeBackString(t, a);
        } else if (a->form == SF_FORM_ARRAY && isNumericType(a->type)) {
            takeBackNumericArray(t, a);
        }
    }
    return 0;
}

}  // extern "C"
