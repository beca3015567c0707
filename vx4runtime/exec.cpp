// The execution control block: chaining blocks, the error exit that long-jumps
// out of a running VX4 call, and the small helpers generated code calls.
//
// No function here keeps an object with a destructor in its frame: the exit
// leaves these frames by siglongjmp.
#include <qzed_exec.h>
#include <qzks_kernel.h>
#include <qzks_log.h>

#include <cstring>

namespace {

// The calling thread is the kernel thread named. A host thread that the
// kernel does not know has no kernel thread and owns nothing.
bool isSelf(QZThread *thread) {
    if (thread == nullptr) return false;
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr || h->qzThreadSelf == nullptr) return false;
    return h->qzThreadSelf(h) == thread;
}

// A jump buffer counts as set when it is given and sigsetjmp has written it:
// not every byte of its sigjmp_buf is zero. Nothing past the sigjmp_buf is read.
bool isSet(const void *jumpBuffer) {
    if (jumpBuffer == nullptr) return false;
    const auto *p = static_cast<const unsigned char *>(jumpBuffer);
    for (size_t i = 0; i < sizeof(sigjmp_buf); ++i)
        if (p[i] != 0) return true;
    return false;
}

bool canJump(QZThread *thread, const void *jumpBuffer) { return isSelf(thread) && isSet(jumpBuffer); }

// Message codes of the display names of value types.
uint32_t typeNameCode(int32_t type) {
    switch (type) {
    case 1: return 0x817FF07Du;   // TINYINT
    case 2: return 0x817FF07Au;   // SMALLINT
    case 3: return 0x817FF075u;   // INT
    case 4: return 0x817FF06Fu;   // BIGINT
    case 5: return 0x817FF073u;   // DECIMAL
    case 6: return 0x817FF077u;   // NUMERIC
    case 7: return 0x817FF079u;   // REAL
    case 8: return 0x817FF074u;   // DOUBLE
    case 9:
    case 10: return 0x817FF071u;  // CHAR
    case 11: return 0x817FF076u;  // NCHAR
    case 22: return 0x817FF072u;  // DATE
    case 23: return 0x817FF07Bu;  // TIME
    case 24: return 0x817FF07Cu;  // TIMESTAMP
    case 28: return 0x817FF070u;  // BINARY
    default: return 0;
    }
}

}  // namespace

extern "C" {

QZED_EXPORT QZEDSC_EXEC *qzed_getgcb(QZEDSC_EXEC *block) {
    if (block == nullptr) return nullptr;
    while (block->parent != nullptr) block = block->parent;
    return block;
}

QZED_EXPORT uint32_t qzed_ljmp(QZThread *thread, void *jumpBuffer, uint32_t status) {
    if (!canJump(thread, jumpBuffer)) return status;
    // sigsetjmp answers 0 for its first return: a zero status could not be told from it.
    int value = status == 0 ? static_cast<int>(QZED_EXIT_RUNTIME) : static_cast<int>(status);
    siglongjmp(*static_cast<sigjmp_buf *>(jumpBuffer), value);
}

QZED_EXPORT int32_t qzed_canjump(QZEDSC_EXEC *block) {
    QZEDSC_EXEC *root = qzed_getgcb(block);
    return root != nullptr && canJump(root->thread, root->jumpBuffer) ? 1 : 0;
}

QZED_EXPORT uint32_t qzed_ljmp_gcb(QZEDSC_EXEC *block, uint32_t status) {
    QZEDSC_EXEC *root = qzed_getgcb(block);
    // Another thread's block is not touched: its owner may be running it.
    if (root == nullptr || !canJump(root->thread, root->jumpBuffer)) return status;
    root->flags &= QZED_XF_KEEP;
    return qzed_ljmp(root->thread, root->jumpBuffer, status);
}

QZED_EXPORT uint32_t qzed_ljmp_comp(QZEDSC_COMPILE *context, uint32_t status) {
    if (context == nullptr) return status;
    return qzed_ljmp(context->thread, &context->jumpBuffer, status);
}

QZED_EXPORT uint32_t qzed_error(QZEDSC_EXEC *block) {
    if (block != nullptr) block->errorState = QZED_EXIT_RUNTIME;
    return qzed_ljmp_gcb(block, QZED_EXIT_RUNTIME);
}

QZED_EXPORT uint32_t qzed_initexec(QZEDSC_EXEC *parent, QZEDSC_EXEC *child, QZEDS *env,
                                   DniMethodTable *methodTable, void *aux) {
    if (child == nullptr) return 0;
    if (parent != nullptr) {
        child->flags = parent->flags | QZED_XF_CHILD;
        child->errorState = parent->errorState;
        child->putJournal = parent->putJournal;
        child->compilerWord2 = parent->compilerWord2;
        child->compilerWord3 = parent->compilerWord3;
        child->instance = parent->instance;
        child->thread = parent->thread;
        child->jumpBuffer = parent->jumpBuffer;
        child->scratchString = parent->scratchString;
        child->decContext = parent->decContext;
        child->transcoderCache = parent->transcoderCache;
        child->stringContext = parent->stringContext;
    } else {
        child->flags = QZED_XF_CHILD;
    }
    child->parent = parent;
    child->env = env;
    child->methodTable = methodTable;
    child->aux = aux;
    QZEDS *owner = methodTable != nullptr ? methodTable->env : nullptr;
    child->classInfo = owner != nullptr ? owner->classInfo : nullptr;
    return child->flags;
}

QZED_EXPORT void qzed_initgcb(QZEDS *env, QZEDSC_EXEC *block) {
    if (block == nullptr) return;
    QZEDSC_CLASS *cls = env != nullptr ? env->classInfo : nullptr;
    block->classInfo = cls;
    if (cls == nullptr || block->instance == nullptr || block->instance->shared == nullptr) return;
    QZEDSC_SHARED *shared = block->instance->shared;
    // The first look is taken without the lock; both words are shared between
    // the program's threads, so every access is atomic.
    if (__atomic_load_n(&shared->generation, __ATOMIC_ACQUIRE) ==
        __atomic_load_n(&cls->generation, __ATOMIC_ACQUIRE))
        return;
    QZLock *lock = shared->lock;
    if (lock == nullptr || lock->qzLockAcquire(lock, 1, 1) != QZ_OK) return;
    __atomic_store_n(&cls->generation, __atomic_load_n(&shared->generation, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    lock->qzLockRelease(lock);
}

QZED_EXPORT void qzed_initind(int8_t *indicators, int32_t n, uint32_t value) {
    if (indicators == nullptr || n <= 0) return;
    std::memset(indicators, static_cast<int>(value & 0xFFu), static_cast<size_t>(n));
    indicators[0] = 0;
}

QZED_EXPORT int64_t qzed_LoadTypeName(QZEDS *env, int32_t type, QZChar *buffer, int64_t capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    uint64_t length = 0;
    uint32_t code = typeNameCode(type);
    if (code != 0 && env != nullptr && env->messageService != nullptr) {
        QZStatus st = qzlStatusToBuf(env->messageService, static_cast<int32_t>(code), buffer,
                                     static_cast<uint64_t>(capacity), &length);
        if (st == QZ_OK || st == QZ_NLS_CUT) return static_cast<int64_t>(length);
    }
    QZStatus st = qzzFormatBuff(nullptr, U"#%d", 0, buffer, capacity, &length, static_cast<int64_t>(type));
    if (st != QZ_OK && st != QZ_NLS_CUT) {
        buffer[0] = 0;
        return 0;
    }
    return static_cast<int64_t>(length);
}

QZED_EXPORT uint32_t qzed_defaultEncoding(QZEDS *env) { return env != nullptr ? env->cei : QZ_CEI_CP1252; }

QZED_EXPORT uint32_t qzeds_cei(QZEDS *env) { return qzed_defaultEncoding(env); }

}  // extern "C"
