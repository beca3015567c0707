// Logging facility of the kernel: hierarchical loggers backed by log4cxx.
//
// Logger objects carry their own level and the nearest named ancestor's own
// level so that callers can test a level with two plain loads. log4cxx holds
// the levels; the object fields are copies, refreshed under the facility lock
// whenever a level changes (setLevel, Log4ZORConfigure). A logger with neither
// level set follows the root's level, kept in one atomic word.
//
// Levels: 2 trace, 3 debug, 4 info, 5 warn, 6 error, 7 fatal; a log4cxx level
// of OFF reads as 8 (nothing enabled).
//
// Default configuration, applied when the first facility of the process finds
// no appender on the log4cxx root: root level WARN and one console appender
// on stderr ("%d{ISO8601} %-5p %c - %m%n") whose threshold is WARN too, so a
// process that configures nothing prints warnings and worse only, whatever
// levels its loggers are given; a configuration file takes over all of it. When the last facility goes away a
// configuration made here is reset, so a later kernel starts from defaults.
#include "kernel_internal.h"
#include "messages.h"
#include "qzformat.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/file.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/loggingevent.h>
#include <log4cxx/xml/domconfigurator.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace qzk_log4cxx {
using namespace log4cxx;

// Captures records as "LEVEL logger - text" lines for tests.
class MemoryAppender : public AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(MemoryAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(MemoryAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override {
        std::string line = event->getLevel()->toString();
        line += ' ';
        line += event->getLoggerName();
        line += " - ";
        line += event->getMessage();
        std::lock_guard<std::mutex> g(mu_);
        if (!text_.empty()) text_ += '\n';
        text_ += line;
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::string text() {
        std::lock_guard<std::mutex> g(mu_);
        return text_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        text_.clear();
    }

private:
    std::mutex mu_;
    std::string text_;
};
IMPLEMENT_LOG4CXX_OBJECT(MemoryAppender)

}  // namespace qzk_log4cxx

namespace qzk {

using qzk_log4cxx::MemoryAppender;

namespace {

using log4cxx::LevelPtr;
using log4cxx::LoggerPtr;

constexpr uint32_t kLevelOff = 8;
constexpr uint32_t kDefaultRootLevel = QZ_LOG_WARN;

struct Facility;

struct LoggerObj {
    QZLogger head;  // first: the object is passed as QZLogger*
    Facility *facility;
    std::string name;  // "" for the root
    LoggerPtr l4;
};

struct Facility {
    QZLoggerFactory head;  // first: the object is passed as QZLoggerFactory*
    QZHandle *handle;
    std::mutex mu;
    std::unordered_map<std::string, LoggerObj *> loggers;
    LoggerObj *root = nullptr;
    std::atomic<uint32_t> rootLevel{kDefaultRootLevel};
};

// Process-wide state, never destroyed: log4cxx may still call the appender
// while static objects are being torn down at exit.
struct Global {
    std::mutex mu;
    std::vector<Facility *> facilities;
    bool configuredHere = false;
    std::shared_ptr<MemoryAppender> memoryImpl;  // the test appender, attached or not
    log4cxx::AppenderPtr memory;                 // the same, as log4cxx sees it
    std::string memoryLogger;      // where it is attached
    bool memoryAttached = false;
    // Source file names handed to log4cxx as locations: log4cxx keeps the
    // pointers (an asynchronous appender may use them later), so they live as
    // long as the process. One entry per distinct source file.
    std::mutex filesMu;
    std::set<std::string> files;
};

Global &global() {
    static Global *g = new Global;
    return *g;
}

LevelPtr toL4(uint32_t level) {
    switch (level) {
        case QZ_LOG_TRACE: return log4cxx::Level::getTrace();
        case QZ_LOG_DEBUG: return log4cxx::Level::getDebug();
        case QZ_LOG_INFO: return log4cxx::Level::getInfo();
        case QZ_LOG_WARN: return log4cxx::Level::getWarn();
        case QZ_LOG_ERROR: return log4cxx::Level::getError();
        case QZ_LOG_FATAL: return log4cxx::Level::getFatal();
        default: return log4cxx::Level::getOff();
    }
}

uint32_t fromL4(const LevelPtr &level) {
    if (!level) return 0;
    int v = level->toInt();
    if (v <= log4cxx::Level::TRACE_INT) return QZ_LOG_TRACE;
    if (v <= log4cxx::Level::DEBUG_INT) return QZ_LOG_DEBUG;
    if (v <= log4cxx::Level::INFO_INT) return QZ_LOG_INFO;
    if (v <= log4cxx::Level::WARN_INT) return QZ_LOG_WARN;
    if (v <= log4cxx::Level::ERROR_INT) return QZ_LOG_ERROR;
    if (v <= log4cxx::Level::FATAL_INT) return QZ_LOG_FATAL;
    return kLevelOff;
}

uint32_t load(const uint32_t &field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
void store(uint32_t &field, uint32_t v) { __atomic_store_n(&field, v, __ATOMIC_RELAXED); }

bool enabled(const LoggerObj *o, uint32_t level) {
    uint32_t own = load(o->head.ownLevel);
    if (own != 0) return level >= own;
    uint32_t inherited = load(o->head.inheritedLevel);
    if (inherited != 0) return level >= inherited;
    return level >= o->facility->rootLevel.load(std::memory_order_relaxed);
}

// The own level of the nearest named ancestor that has one, read from log4cxx.
uint32_t inheritedFrom(const std::string &name) {
    size_t end = name.size();
    while (end > 0) {
        size_t dot = name.rfind('.', end - 1);
        if (dot == std::string::npos) break;
        if (dot > 0) {
            LoggerPtr p = log4cxx::LogManager::exists(name.substr(0, dot));
            if (p) {
                uint32_t l = fromL4(p->getLevel());
                if (l != 0) return l;
            }
        }
        end = dot;
    }
    return 0;
}

// Refreshes the level copies of every logger object. Caller holds f->mu.
void refreshLevels(Facility *f) {
    uint32_t rootLevel = fromL4(log4cxx::LogManager::getRootLogger()->getLevel());
    f->rootLevel.store(rootLevel != 0 ? rootLevel : kDefaultRootLevel, std::memory_order_relaxed);
    for (auto &entry : f->loggers) {
        LoggerObj *o = entry.second;
        store(o->head.ownLevel, fromL4(o->l4->getLevel()));
        store(o->head.inheritedLevel, o == f->root ? 0 : inheritedFrom(o->name));
    }
}

void attachMemory(Global &g) {
    if (!g.memory || !g.memoryAttached) return;
    LoggerPtr target = g.memoryLogger.empty() ? log4cxx::LogManager::getRootLogger()
                                              : log4cxx::LogManager::getLogger(g.memoryLogger);
    if (!target->isAttached(g.memory)) target->addAppender(g.memory);
}

// Root WARN with a console appender on stderr. Caller holds the global lock.
void applyDefaults(Global &g) {
    LoggerPtr root = log4cxx::LogManager::getRootLogger();
    for (const log4cxx::AppenderPtr &a : root->getAllAppenders()) {
        if (a != g.memory) return;  // someone configured log4cxx already
    }
    log4cxx::LayoutPtr layout(new log4cxx::PatternLayout(LOG4CXX_STR("%d{ISO8601} %-5p %c - %m%n")));
    auto console = std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr());
    console->setThreshold(log4cxx::Level::getWarn());
    root->addAppender(console);
    root->setLevel(log4cxx::Level::getWarn());
    g.configuredHere = true;
}

const char *internFile(const char *file) {
    Global &g = global();
    std::lock_guard<std::mutex> lock(g.filesMu);
    return g.files.insert(file).first->c_str();
}

const char *shortName(const char *file) {
    if (file == nullptr) return log4cxx::spi::LocationInfo::NA;
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

void writeRecord(LoggerObj *o, uint32_t level, const QZChar *text, size_t length, const char *file, int line) {
    std::string message;
    appendUtf8(message, text, length);
    if (file != nullptr) {
        const char *kept = internFile(file);
        log4cxx::spi::LocationInfo where(kept, shortName(kept), "", line);
        o->l4->forcedLogLS(toL4(level), message, where);
    } else {
        o->l4->forcedLogLS(toL4(level), message, log4cxx::spi::LocationInfo::getLocationUnavailable());
    }
}

// ---- logger operations ----------------------------------------------------------

QZText *opCapture(QZLogger *, int64_t code, va_list args) { return captureText(code, args); }

QZBoolean opIsEnabled(QZLogger *l, uint32_t level) {
    if (l == nullptr) return 0;
    return enabled(reinterpret_cast<LoggerObj *>(l), level) ? 1 : 0;
}

QZStatus opSetLevel(QZLogger *l, uint32_t level) {
    if (l == nullptr) return QZ_E_INVALID;
    auto *o = reinterpret_cast<LoggerObj *>(l);
    bool unset = level == 0;
    if (!unset && (level < QZ_LOG_TRACE || level > kLevelOff)) return QZ_E_INVALID;
    if (unset && o == o->facility->root) return QZ_E_INVALID;  // the root always has a level
    try {
        std::lock_guard<std::mutex> g(o->facility->mu);
        o->l4->setLevel(unset ? LevelPtr() : toL4(level));
        refreshLevels(o->facility);
        return QZ_OK;
    } catch (...) {
        return QZ_E_NOMEM;
    }
}

QZText *opRender(QZLogger *, uint32_t, const QZChar *format, int64_t formatLength, va_list args) {
    return renderText(format, formatLength, args);
}

QZStatus opLog(QZLogger *l, uint32_t level, uint64_t, uint64_t, uint64_t, const char *lineText, const char *sourceFile,
               uint32_t, QZText *rendered, QZText *captured) {
    if (l == nullptr) return QZ_E_INVALID;
    QZText *t = rendered != nullptr ? rendered : captured;
    if (t == nullptr || t->text == nullptr) return QZ_OK;  // nothing to write
    auto *o = reinterpret_cast<LoggerObj *>(l);
    if (!enabled(o, level)) return QZ_OK;
    try {
        int line = lineText != nullptr ? std::atoi(lineText) : -1;
        writeRecord(o, level, t->text, static_cast<size_t>(t->length), sourceFile, line);
        return QZ_OK;
    } catch (...) {
        return QZ_E_NOMEM;
    }
}

QZText *opRenderStatus(QZLogger *, int64_t status, ...) {
    va_list args;
    va_start(args, status);
    QZText *t = renderStatusText(static_cast<uint32_t>(status), args);
    va_end(args);
    return t;
}

const QZLoggerOps kLoggerOps = {opCapture, opIsEnabled, opSetLevel, opRender, opLog, opRenderStatus};

// ---- facility operations -------------------------------------------------------

LoggerObj *findOrMake(Facility *f, const std::string &name) {
    try {
        std::lock_guard<std::mutex> g(f->mu);
        auto it = f->loggers.find(name);
        if (it != f->loggers.end()) return it->second;
        auto *o = new LoggerObj{};
        o->head.ops = &kLoggerOps;
        o->facility = f;
        o->name = name;
        o->l4 = name.empty() ? log4cxx::LogManager::getRootLogger() : log4cxx::LogManager::getLogger(name);
        try {
            f->loggers.emplace(name, o);
        } catch (...) {
            delete o;
            throw;
        }
        store(o->head.ownLevel, fromL4(o->l4->getLevel()));
        store(o->head.inheritedLevel, name.empty() ? 0 : inheritedFrom(name));
        objectCreated(kLogger);
        return o;
    } catch (...) {
        return nullptr;
    }
}

QZLogger *opGetLogger(QZLoggerFactory *fp, const char *name) {
    if (fp == nullptr || name == nullptr) return nullptr;
    auto *f = reinterpret_cast<Facility *>(fp);
    LoggerObj *o = findOrMake(f, name);
    return o != nullptr ? &o->head : nullptr;
}

QZLogger *opGetLoggerL(QZLoggerFactory *fp, const QZChar *name, int64_t length) {
    if (fp == nullptr || name == nullptr) return nullptr;
    auto *f = reinterpret_cast<Facility *>(fp);
    try {
        std::string utf8;
        appendUtf8(utf8, name, length > 0 ? static_cast<size_t>(length) : qzlen(name));
        LoggerObj *o = findOrMake(f, utf8);
        return o != nullptr ? &o->head : nullptr;
    } catch (...) {
        return nullptr;
    }
}

QZLogger *opGetRootLogger(QZLoggerFactory *fp) {
    if (fp == nullptr) return nullptr;
    return &reinterpret_cast<Facility *>(fp)->root->head;
}

bool endsWithXml(const std::string &s) {
    if (s.size() < 4) return false;
    std::string tail = s.substr(s.size() - 4);
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xml";
}

// Loads a log4cxx properties file (XML when the name ends in ".xml") and
// refreshes the levels of every logger object. The application name is not
// used: one configuration serves the whole process.
QZStatus opConfigure(QZLoggerFactory *fp, const QZChar *fileName, int64_t fileNameLength, const QZChar *,
                     int64_t) {
    if (fp == nullptr || fileName == nullptr) return QZ_E_INVALID;
    try {
        std::string path;
        appendUtf8(path, fileName, fileNameLength > 0 ? static_cast<size_t>(fileNameLength) : qzlen(fileName));
        struct stat st;
        if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return QZ_E_NOT_FOUND;

        // log4cxx turns a file name into bytes through the process locale,
        // which may not hold the name's characters: a name beyond printable
        // ASCII is handed over as the open file under a plain name instead.
        // A plain name goes as it is, so that log4cxx's complaints name the
        // user's file.
        struct OpenFile {
            int fd;
            ~OpenFile() {
                if (fd >= 0) ::close(fd);
            }
        } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) return QZ_E_NOT_FOUND;
        bool plain = true;
        for (unsigned char c : path) plain = plain && c >= 0x20 && c < 0x7F;
        std::string byFd = plain ? path : "/proc/self/fd/" + std::to_string(file.fd);
        Global &g = global();
        std::lock_guard<std::mutex> lock(g.mu);
        log4cxx::spi::ConfigurationStatus status =
            endsWithXml(path) ? log4cxx::xml::DOMConfigurator::configure(byFd)
                              : log4cxx::PropertyConfigurator::configure(log4cxx::File(byFd));
        g.configuredHere = true;
        attachMemory(g);
        for (Facility *f : g.facilities) {
            std::lock_guard<std::mutex> fl(f->mu);
            refreshLevels(f);
        }
        return status == log4cxx::spi::ConfigurationStatus::Configured ? QZ_OK : QZ_E_INVALID;
    } catch (...) {
        return QZ_E_INVALID;
    }
}

void destroyFacility(Facility *f) {
    for (auto &entry : f->loggers) {
        delete entry.second;
        objectDestroyed(kLogger);
    }
    delete f;
}

}  // namespace

QZLoggerFactory *loggingCreate(QZHandle *h) {
    Facility *f = nullptr;
    try {
        f = new Facility;
        f->head = {opGetLogger, opGetLoggerL, opGetRootLogger, opConfigure};
        f->handle = h;
        Global &g = global();
        std::lock_guard<std::mutex> lock(g.mu);
        if (g.facilities.empty()) applyDefaults(g);
        f->root = findOrMake(f, std::string());
        if (f->root == nullptr) {
            destroyFacility(f);
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> fl(f->mu);
            refreshLevels(f);
        }
        g.facilities.push_back(f);
        return &f->head;
    } catch (...) {
        if (f != nullptr) destroyFacility(f);
        return nullptr;
    }
}

void loggingDestroy(QZLoggerFactory *fp) {
    if (fp == nullptr) return;
    auto *f = reinterpret_cast<Facility *>(fp);
    Global &g = global();
    try {
        std::lock_guard<std::mutex> lock(g.mu);
        for (size_t i = 0; i < g.facilities.size(); ++i) {
            if (g.facilities[i] == f) {
                g.facilities.erase(g.facilities.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (g.facilities.empty() && g.configuredHere) {
            log4cxx::LogManager::resetConfiguration();
            g.configuredHere = false;
            attachMemory(g);
        }
    } catch (...) {
    }
    destroyFacility(f);
}

void loggingWrite(QZLoggerFactory *, QZLogger *logger, uint32_t level, const QZChar *text, size_t length) {
    if (logger == nullptr || text == nullptr) return;
    auto *o = reinterpret_cast<LoggerObj *>(logger);
    if (!enabled(o, level)) return;
    try {
        writeRecord(o, level, text, length, nullptr, -1);
    } catch (...) {
    }
}

}  // namespace qzk

// ---- in-memory appender for tests ------------------------------------------------

extern "C" {

QZK_EXPORT void qzmkMemoryAppenderAttach(const char *loggerName) {
    try {
        qzk::Global &g = qzk::global();
        std::lock_guard<std::mutex> lock(g.mu);
        if (!g.memory) {
            g.memoryImpl = std::make_shared<qzk_log4cxx::MemoryAppender>();
            g.memory = g.memoryImpl;
        }
        if (g.memoryAttached) {
            log4cxx::LoggerPtr old = g.memoryLogger.empty() ? log4cxx::LogManager::getRootLogger()
                                                   : log4cxx::LogManager::getLogger(g.memoryLogger);
            old->removeAppender(g.memory);
        }
        g.memoryLogger = loggerName != nullptr ? loggerName : "";
        g.memoryAttached = true;
        qzk::attachMemory(g);
    } catch (...) {
    }
}

QZK_EXPORT size_t qzmkMemoryAppenderText(char *buf, size_t capacity) {
    qzk::Global &g = qzk::global();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g.mu);
        if (g.memory) text = g.memoryImpl->text();
    }
    if (buf != nullptr && capacity > 0) {
        size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
        std::memcpy(buf, text.data(), n);
        buf[n] = 0;
    }
    return text.size();
}

QZK_EXPORT void qzmkMemoryAppenderClear(void) {
    qzk::Global &g = qzk::global();
    std::lock_guard<std::mutex> lock(g.mu);
    if (g.memory) g.memoryImpl->clear();
}

QZK_EXPORT void qzmkMemoryAppenderDetach(void) {
    try {
        qzk::Global &g = qzk::global();
        std::lock_guard<std::mutex> lock(g.mu);
        if (g.memory && g.memoryAttached) {
            log4cxx::LoggerPtr target = g.memoryLogger.empty()
                                            ? log4cxx::LogManager::getRootLogger()
                                            : log4cxx::LogManager::getLogger(g.memoryLogger);
            target->removeAppender(g.memory);
        }
        g.memoryAttached = false;
    } catch (...) {
    }
}

}  // extern "C"
