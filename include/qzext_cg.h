/*
 * qzext_cg.h - the C code-generation extension "qzcg".
 *
 * The extension record (what qzExtensionLoad(h, "qzcg", 4, jnl) returns) makes
 * code builders. A builder collects C text, struct declarations and externs
 * bound to addresses, and compiles everything added so far into a module held
 * in memory; its symbols are then found by name.
 *
 * A builder is used by one thread at a time; different builders compile on
 * different threads at once. A module stays loaded until it is destroyed, or
 * until the builder that compiled it is destroyed (unless the builder keeps
 * its modules, QZG_OPT_KEEP_MODULES). A compiled module keeps its
 * code and a map of its global symbols, not the compiler's state.
 */
#ifndef QZEXT_CG_H
#define QZEXT_CG_H

#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QZGBuilder QZGBuilder;
typedef struct QZGModule QZGModule;
typedef struct QZExtCg QZExtCg;

/* Struct-definition rows: a struct row {name, size, fields} per struct up to
 * a row without a name; field rows {name, size, offset, declarator} up to a
 * row without a name, the declarator holding one "%s" for the field name
 * ("int32_t %s", "void *%s", "char %s[16]"). Fields are laid out at exactly
 * their offsets, with padding where needed, and the struct at exactly its size. */
typedef struct QZGFieldDef {
    const char *name;
    uint64_t size;
    uint64_t offset;
    const char *declarator;
} QZGFieldDef;

typedef struct QZGStructDef {
    const char *name;
    uint64_t size;
    const QZGFieldDef *fields;
} QZGStructDef;

/* Compile options (qzgSetOption). */
/* Warnings: 0 none, 1 the compiler's default set (the default), 2 all,
 * 3 all, and a warning fails the compile as an error does. */
#define QZG_OPT_WARNINGS    42
/* 1: modules compiled from now on outlive the builder: destroying it leaves
 * them loaded, each until qzgModuleDestroy or until the extension record is
 * released. 0 (the default): they go with the builder. */
#define QZG_OPT_KEEP_MODULES 49
/* Nesting: N > 0 measures the builder's own text before each compile and
 * refuses text that nests deeper than N levels (an open bracket, a prefix
 * operator or cast, a chained assignment or conditional, a statement inside
 * a statement each count one; macros are not expanded) with a diagnostic
 * naming the line. 0 (the default): not measured. Whatever the option, a
 * compile is bounded to the calling thread's stack: text nesting past it
 * fails to compile. At most QZG_NESTING_LIMIT_MAX. */
#define QZG_OPT_NESTING_LIMIT 50
#define QZG_NESTING_LIMIT_MAX 65536

/* Error classes of a builder. */
#define QZG_ERR_NONE     0
#define QZG_ERR_PARSE    1 /* the text did not compile */
#define QZG_ERR_MEMORY   2
#define QZG_ERR_INTERNAL 3

struct QZGBuilderOps {
    /* Appends text exactly as given (length -1: NUL-terminated). flags: 1. */
    QZStatus (*qzgAddText)(QZGBuilder *b, uint32_t flags, const char *text, int64_t length);
    /* Appends printf-formatted text. Besides the C conversions, "%P" takes a
     * pointer and prints its address in lowercase hexadecimal digits without
     * a prefix (the format supplies any "0x"). "%n" and positional
     * arguments are refused (QZ_E_INVALID), and so is a bad directive. */
    QZStatus (*qzgAddTextF)(QZGBuilder *b, uint32_t flags, const char *format, ...);
    /* Binds name to address for code compiled from this builder. */
    QZStatus (*qzgDeclareExtern)(QZGBuilder *b, const char *name, void *address);
    /* Appends C declarations of the structs of a table (count -1: up to the
     * row without a name). */
    QZStatus (*qzgDefineStructs)(QZGBuilder *b, const QZGStructDef *defs, int64_t count);
    /* Compiles all text added so far; diagnostics go to jnl as lines (title
     * names the unit in them, and their line numbers count the builder's text
     * from 1, or past an ended prologue the text that follows it from 1).
     * NULL on failure, with the error class set. */
    QZGModule *(*qzgCompile)(QZGBuilder *b, QZJnl *jnl, const char *title);
    /* The class of the last failure (QZG_ERR_*), never QZG_ERR_NONE after a
     * failed compile. */
    /* Each compile sets it afresh: QZG_ERR_NONE after one that succeeded. */
    int32_t (*qzgErrorClass)(QZGBuilder *b);
    /* All text added so far (NUL-terminated) and its length in bytes. */
    const char *(*qzgGetSource)(QZGBuilder *b);
    int64_t (*qzgGetSourceLength)(QZGBuilder *b);
    /* Frees the builder and every module it compiled that is still alive. */
    QZStatus (*qzgDestroy)(QZGBuilder *b);
    /* Ends the builder's prologue: the text, externs and struct declarations
     * added so far are held once between all builders whose prologue is the
     * same; what is added afterwards is the builder's own and starts a line
     * of its own in the compiled unit. Once per builder (QZ_E_INVALID after). */
    QZStatus (*qzgEndPrologue)(QZGBuilder *b);
    /* Sets a compile option of this builder (QZG_OPT_*): QZ_E_UNSUPPORTED for
     * an option it does not know, QZ_E_INVALID for a value out of range. */
    QZStatus (*qzgSetOption)(QZGBuilder *b, int32_t option, int64_t value);
    /* Compiles as qzgCompile does, writing a listing of the compile to the
     * stream: the builder's own text with its lines numbered as diagnostics
     * count them, then every diagnostic, then one closing line. A NULL
     * stream is qzgCompile's. */
    QZGModule *(*qzgCompileListing)(QZGBuilder *b, QZJnl *listing, const char *title);
};
typedef struct QZGBuilderOps QZGBuilderOps;

struct QZGBuilder {
    const QZGBuilderOps *ops;
};

struct QZGModuleOps {
    /* The address of a global symbol of the module, or NULL. */
    void *(*qzgFindSymbol)(QZGModule *m, const char *name);
    /* Unloads the module; its code and data go with it. */
    QZStatus (*qzgModuleDestroy)(QZGModule *m);
};
typedef struct QZGModuleOps QZGModuleOps;

struct QZGModule {
    const QZGModuleOps *ops;
    uint64_t codeSize; /* bytes of code and data of the loaded module */
    const void *code;  /* where they lie: codeSize bytes from here, the module's own generated code among them */
};

/* The extension record. */
struct QZExtCg {
    QZExtension head;
    /* A new builder, or NULL; jnl (may be NULL) receives the builder's own
     * failures. */
    QZGBuilder *(*qzgCreate)(QZExtCg *e, QZJnl *jnl);
    /* snprintf into the caller's buffer: characters written, or -1. */
    int32_t (*qzgSprintf)(char *buffer, uint64_t capacity, const char *format, ...);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QZEXT_CG_ASSERT static_assert
#else
#define QZEXT_CG_ASSERT _Static_assert
#endif
QZEXT_CG_ASSERT(sizeof(QZGFieldDef) == 32 && sizeof(QZGStructDef) == 24, "definition rows");
QZEXT_CG_ASSERT(offsetof(QZExtCg, qzgCreate) == 72, "operations follow the head");
QZEXT_CG_ASSERT(offsetof(QZGModule, codeSize) == 8, "module");
QZEXT_CG_ASSERT(offsetof(QZGModule, code) == 16, "module");

#endif /* QZEXT_CG_H */
