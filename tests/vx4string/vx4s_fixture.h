// A VX4 environment, root block and string context as a compiler instance
// makes them, for the string library's tests; plus the messages it reported.
#pragma once

#include "vx4rt_fixture.h"

#include <qzed_decimal.h>
#include <qzext_eaa.h>
#include <vx4_string.h>

#include <mutex>
#include <string>
#include <vector>

// The codes the environment reported through the host's diagnostic callback.
struct Vx4Messages {
    std::mutex lock;
    std::vector<int64_t> codes;  // guarded by lock
    static int32_t call(void *context, const QZChar *, int64_t code, QZTSHandle *, int32_t, va_list);
    std::vector<int64_t> take();
};

// The program, its root block (flags given) and the string context over them.
struct Vx4StringWorld {
    Vx4Program program;
    Vx4Root root{program};
    QZExtEaa *eaa = nullptr;
    VX4StringContext *context = nullptr;
    Vx4Messages messages;

    explicit Vx4StringWorld(uint32_t rootFlags = 0, uint32_t contextFlags = 0);
    ~Vx4StringWorld();
    Vx4StringWorld(const Vx4StringWorld &) = delete;
    Vx4StringWorld &operator=(const Vx4StringWorld &) = delete;

    QZEDSC_EXEC *exec() { return &root.block; }
    // Creates (or re-creates) the context with the block's present flags.
    void makeContext(uint32_t contextFlags = 0);
    // Blocks live in the program's pool.
    uint64_t poolBlocks();
};

// A string world with decimals bound and the root block's decimal context set.
struct Vx4DecimalWorld : Vx4StringWorld {
    explicit Vx4DecimalWorld(uint32_t rootFlags = 0);
    ~Vx4DecimalWorld();
    QZDecnmContext *blockContext() { return reinterpret_cast<QZDecnmContext *>(&root.block.decContext); }
    // The value of a decimal text (expected to parse).
    decsext dec(const std::string &text);
};

// A pool in front of a kernel pool whose allocations fail from the Nth on.
struct FailingPool {
    QZPool ops{};
    QZPool *real = nullptr;
    uint64_t failAt = 0;  // 0: never; 1: the next allocation or reallocation
    explicit FailingPool(QZPool *backing);
};

// The encodings the tests run over.
constexpr int32_t kUtf8 = QZ_CEI_UTF8;     // 20: up to 4 bytes a character
constexpr int32_t kLatin1 = QZ_CEI_LATIN1; // 62: one byte a character
constexpr int32_t kQZChar = QZ_CEI_QZCHAR; // 27: 4 bytes a character
