// The native package logger: a kernel logger found by name, with log(level,
// text) and isEnabled(level); levels outside trace..fatal are clamped.
#include "native_internal.h"

#include <cstdarg>

namespace vx4n {
namespace {

struct LoggerState : State {
    // Stays null when the kernel, its logger factory or the lookup yields no logger; log then
    // writes nothing and isEnabled answers 0.
    QZLogger *logger = nullptr;
    LoggerState() : State(kLogger) {}
};

QZLogger *loggerOf(void *gcb) {
    auto *s = static_cast<LoggerState *>(stateOf(gcb, kLogger));
    return s != nullptr ? s->logger : nullptr;
}

// The comparisons are signed, so a negative level ends at trace instead of turning into a huge
// unsigned number: -5 gives trace, 100 gives fatal.
uint32_t clampLevel(int32_t level) {
    if (level < static_cast<int32_t>(QZ_LOG_TRACE)) return QZ_LOG_TRACE;
    if (level > static_cast<int32_t>(QZ_LOG_FATAL)) return QZ_LOG_FATAL;
    return static_cast<uint32_t>(level);
}

// The level in force: the logger's own, else its inherited one, else its say.
bool enabled(QZLogger *l, uint32_t level) {
    if (l == nullptr) return false;
    // Zero means no level is set here. A set level is the lowest one that passes: with ownLevel 5,
    // level 4 is refused and 7 is logged.
    if (l->ownLevel != 0) return l->ownLevel <= level;
    if (l->inheritedLevel != 0) return l->inheritedLevel <= level;
    return l->ops->isEnabled(l, level) != 0;
}

void doNew(void *gcb, const Text *name) {
    QZHandle *h = kernelOf(gcb);
    QZLoggerFactory *f = h != nullptr ? h->loggerFactory : nullptr;
    QZLogger *l = nullptr;
    if (f != nullptr) {
        // A null or empty name is the root logger.
        if (name->null || name->n == 0) l = f->getRootLogger(f);
        else l = f->getLoggerL(f, name->p, static_cast<int64_t>(name->n));
    }
    // install drops the state of an earlier build first. If the allocation throws, release does
    // that instead, so the instance does not keep the old logger and no exception reaches the
    // caller.
    try {
        auto *s = new LoggerState();
        s->logger = l;
        install(gcb, s);
    } catch (...) {
        release(gcb);
    }
}

void vx4n_logger_new(void *gcb, _VX4String *name) {
    Text t;
    readText(gcb, name, &t);
    doNew(gcb, &t);
    freeText(gcb, &t);
}

void vx4n_logger_log(void *gcb, int32_t level, int8_t *level_i, _VX4String *text) {
    QZLogger *l = loggerOf(gcb);
    if (l == nullptr || *level_i < 0) return;
    const uint32_t lv = clampLevel(level);
    if (!enabled(l, lv)) return;
    Text t;
    readText(gcb, text, &t);
    if (!t.null) {
        // The text is an argument, not the format, so a percent sign in it stays plain text. An
        // empty text has a null p, hence the literal.
        QZText *r = renderText(l, U"%.*s", static_cast<int64_t>(t.n), t.p != nullptr ? t.p : U"");
        if (r != nullptr) l->ops->log(l, lv, 0, 0, 0, "0", "vx4logger", QZ_CEI_QZCHAR, r, nullptr);
    }
    freeText(gcb, &t);
}

int32_t vx4n_logger_isEnabled(void *gcb, int8_t *ri, int32_t level, int8_t *level_i) {
    *ri = 0;
    QZLogger *l = loggerOf(gcb);
    if (l == nullptr || *level_i < 0) return 0;
    return enabled(l, clampLevel(level)) ? 1 : 0;
}

}  // namespace

QZText *renderText(QZLogger *l, const QZChar *format, ...) {
    va_list args;
    va_start(args, format);
    QZText *t = l->ops->render(l, 0, format, 0, args);
    va_end(args);
    return t;
}

void loggerRows(std::vector<Row> &rows) {
    // The constructor must come first: vx4NativeTable copies the first row for a renamed package.
    // Symbols need the vx4n_logger_ prefix, or makeRows drops them, and must match loggerSymbols.
    // The last two strings hold a type letter and an in_out digit for each argument.
    rows.push_back(Row{U"logger", "vx4n_logger_new", U"(X)V", QZEDS_TypeNone, U"X", U"0"});
    rows.push_back(Row{U"log", "vx4n_logger_log", U"(IX)V", QZEDS_TypeNone, U"IX", U"00"});
    rows.push_back(Row{U"isEnabled", "vx4n_logger_isEnabled", U"(I)I", QZEDS_TypeInt, U"I", U"0"});
}

void loggerSymbols(std::vector<Symbol> &v) {
    v.push_back({"vx4n_logger_new", reinterpret_cast<void *>(&vx4n_logger_new)});
    v.push_back({"vx4n_logger_log", reinterpret_cast<void *>(&vx4n_logger_log)});
    v.push_back({"vx4n_logger_isEnabled", reinterpret_cast<void *>(&vx4n_logger_isEnabled)});
}

}  // namespace vx4n
