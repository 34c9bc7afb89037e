/*
 * Keeps the process-wide logging state behind static functions: the core logger, the breadcrumb
 * buffer and the session context under one mutex, and the core's minimum priority in an atomic.
 * Debug and info calls test the atomic first and return early; whatever passes copies the core's
 * shared_ptr under the lock and logs after releasing it. Warnings and errors skip that test.
 * Tagged and categorized loggers are made with a null core, so they can be handed out before
 * install().
 */
#include "core/shared/logger/app_logger.h"

#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/util/json.h"

#include <QHash>

#include <array>
#include <atomic>
#include <mutex>

namespace tovrin {

namespace {

// The three are replaced together under facadeMutex(), but each getter locks on its own, so two
// getter calls in a row may see the state before and after an install.
struct Facade {
    std::shared_ptr<CoreLogger> core;
    std::shared_ptr<BreadcrumbBuffer> breadcrumbs;
    std::shared_ptr<const LogSessionContext> sessionContext;
};

// Logging reaches the facade from any thread (Qt's message handler among them).
std::mutex& facadeMutex() {
    static std::mutex mutex;
    return mutex;
}

// A static inside a function is built at first use, so a log call made during another static's
// construction still finds it ready.
Facade& facade() {
    static Facade instance;
    return instance;
}

// The installed core's minimum priority, read without the lock on every line; "none" keeps nothing.
std::atomic<int>& facadeThreshold() {
    static std::atomic<int> threshold{logLevelPriority(LogLevel::none)};
    return threshold;
}

// Tagged loggers bind to the core at each call, so one per tag serves the whole process.
struct TagCache {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<TaggedLogger>> loggers;
};

constexpr qsizetype kMaxCachedTags = 1024;

TagCache& tagCache() {
    static TagCache cache;
    return cache;
}

} // namespace

void AppLogger::install(std::shared_ptr<CoreLogger> core, std::shared_ptr<BreadcrumbBuffer> breadcrumbs,
                        std::shared_ptr<const LogSessionContext> sessionContext) {
    const std::lock_guard<std::mutex> lock(facadeMutex());
    // Must come before the moves below: after std::move(core) the parameter is null and the
    // threshold would become that of `none`, dropping debug and info lines. The level is read
    // once, so a later change of the core's minimum does not show here until the next install.
    facadeThreshold().store(core ? logLevelPriority(core->minimumLevel()) : logLevelPriority(LogLevel::none),
                            std::memory_order_release);
    facade().core = std::move(core);
    facade().breadcrumbs = std::move(breadcrumbs);
    facade().sessionContext = std::move(sessionContext);
}

void AppLogger::uninstall() {
    Facade removed;
    {
        const std::lock_guard<std::mutex> lock(facadeMutex());
        // From here on new debug and info calls stop at isEnabled(). A call that has already
        // copied the core finishes on its copy.
        facadeThreshold().store(logLevelPriority(LogLevel::none), std::memory_order_release);
        std::swap(removed, facade());
    }
    // `removed` goes here, outside the lock: its destruction may log.
}

// The raw pointer owns nothing and is valid only while the core stays installed or someone else
// holds a shared_ptr to it.
CoreLogger* AppLogger::coreLogger() {
    const std::lock_guard<std::mutex> lock(facadeMutex());
    return facade().core.get();
}

std::shared_ptr<CoreLogger> AppLogger::core() {
    const std::lock_guard<std::mutex> lock(facadeMutex());
    return facade().core;
}

std::shared_ptr<BreadcrumbBuffer> AppLogger::breadcrumbBuffer() {
    const std::lock_guard<std::mutex> lock(facadeMutex());
    return facade().breadcrumbs;
}

std::shared_ptr<const LogSessionContext> AppLogger::sessionContext() {
    const std::lock_guard<std::mutex> lock(facadeMutex());
    return facade().sessionContext;
}

bool AppLogger::isEnabled(LogLevel level) noexcept {
    // `none` needs its own test: with no core installed the threshold equals the priority of
    // `none`, and the comparison alone would report it as enabled.
    return level != LogLevel::none && logLevelPriority(level) >= facadeThreshold().load(std::memory_order_acquire);
}

void AppLogger::d(const QString& message) {
    d(message, nullptr);
}

void AppLogger::d(const QString& message, const Json& data) {
    if (!isEnabled(LogLevel::debug)) {
        return;
    }
    // The core may have been uninstalled since the level test, so the null check is still needed.
    // The local shared_ptr keeps the core alive until the call returns.
    if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->d(message, data);
    }
}

void AppLogger::i(const QString& message) {
    i(message, nullptr);
}

void AppLogger::i(const QString& message, const Json& data) {
    if (!isEnabled(LogLevel::info)) {
        return;
    }
    if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->i(message, data);
    }
}

void AppLogger::w(const QString& message) {
    w(message, nullptr);
}

void AppLogger::w(const QString& message, const Json& data, const std::optional<QString>& stackTrace) {
    // No isEnabled() test here or in e(): warnings and errors reach the core whatever its minimum
    // level is.
    if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->w(message, data, LogError::traceOnly(stackTrace));
    }
}

void AppLogger::e(const QString& message) {
    e(message, nullptr);
}

void AppLogger::e(const QString& message, const Json& data, const LogError& error) {
    if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->e(message, data, error);
    }
}

std::shared_ptr<TaggedLogger> AppLogger::tag(const QString& name) {
    TagCache& cache = tagCache();
    // Held over both the lookup and the insert, so two threads asking for the same new tag at once
    // get the same logger.
    const std::lock_guard<std::mutex> lock(cache.mutex);
    if (const auto found = cache.loggers.constFind(name); found != cache.loggers.cend()) {
        return found.value();
    }
    // Bound lazily, so a component that asks early still logs once the pipeline exists.
    auto logger = std::make_shared<TaggedLoggerImpl>(nullptr, name);
    // Tags from the host's log lines come from outside: the cache stays bounded whatever they are.
    if (cache.loggers.size() < kMaxCachedTags) {
        cache.loggers.insert(name, logger);
    }
    // Once 1024 tags are cached, a new tag gets a logger that is not stored, and each later call
    // with that tag makes another.
    return logger;
}

std::shared_ptr<CategorizedLogger> AppLogger::category(LogCategory category) {
    // Filled once, at the first call; C++ guards that initialisation against concurrent callers,
    // and the array is only read afterwards, so no mutex is needed. The loop index serves as the
    // enum value, so the categories must be numbered from 0 without gaps.
    static const auto loggers = [] {
        std::array<std::shared_ptr<CategorizedLogger>, kLogCategoryCount> made;
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = std::make_shared<CategorizedLoggerImpl>(nullptr, static_cast<LogCategory>(i));
        }
        return made;
    }();
    const auto index = static_cast<std::size_t>(category);
    // A value outside the array gets a fresh logger that is not kept, instead of an out-of-range
    // read.
    return index < loggers.size() ? loggers[index] : std::make_shared<CategorizedLoggerImpl>(nullptr, category);
}

void AppLogger::breadcrumb(const QString& type, const QString& message, const std::optional<QString>& tag) {
    breadcrumb(type, message, tag, nullptr);
}

void AppLogger::breadcrumb(const QString& type, const QString& message, const std::optional<QString>& tag,
                           const Json& data) {
    const auto buffer = breadcrumbBuffer();
    const std::shared_ptr<CoreLogger> core = AppLogger::core();
    // The core is needed for its clock alone, yet without it the breadcrumb is dropped, since it
    // could not be given a time.
    if (!buffer || !core) {
        return;
    }
    Breadcrumb crumb;
    crumb.timestamp = core->clock()->now().toLocal();
    crumb.type = type;
    crumb.message = message;
    crumb.tag = tag;
    // A JSON null leaves the field unset, so Breadcrumb::toJson() writes no "data" key at all.
    if (!data.is_null()) {
        crumb.data = data;
    }
    buffer->add(std::move(crumb));
}

QString logPseudonym(const std::optional<QString>& value, const QString& prefix) {
    Q_UNUSED(prefix);
    // && binds tighter than ?:, so an empty id gives "-" just as a missing one does.
    return value && !value->isEmpty() ? *value : QStringLiteral("-");
}

QString peerPseudonym(const std::optional<QString>& value) {
    return logPseudonym(value, QStringLiteral("peer"));
}

QString projectPseudonym(const std::optional<QString>& value) {
    return logPseudonym(value, QStringLiteral("proj"));
}

} // namespace tovrin
