#include "core/shared/logger/app_logger.h"

#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/util/json.h"

#include <mutex>

namespace tovrin {

namespace {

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

Facade& facade() {
    static Facade instance;
    return instance;
}

} // namespace

void AppLogger::install(std::shared_ptr<CoreLogger> core, std::shared_ptr<BreadcrumbBuffer> breadcrumbs,
                        std::shared_ptr<const LogSessionContext> sessionContext) {
    const std::lock_guard<std::mutex> lock(facadeMutex());
    facade().core = std::move(core);
    facade().breadcrumbs = std::move(breadcrumbs);
    facade().sessionContext = std::move(sessionContext);
}

void AppLogger::uninstall() {
    Facade removed;
    {
        const std::lock_guard<std::mutex> lock(facadeMutex());
        std::swap(removed, facade());
    }
    // `removed` goes here, outside the lock: its destruction may log.
}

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

void AppLogger::d(const QString& message) {
    d(message, nullptr);
}

void AppLogger::d(const QString& message, const Json& data) {
    if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->d(message, data);
    }
}

void AppLogger::i(const QString& message) {
    i(message, nullptr);
}

void AppLogger::i(const QString& message, const Json& data) {
    if (const std::shared_ptr<CoreLogger> core = AppLogger::core()) {
        core->i(message, data);
    }
}

void AppLogger::w(const QString& message) {
    w(message, nullptr);
}

void AppLogger::w(const QString& message, const Json& data, const std::optional<QString>& stackTrace) {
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
    // Bound lazily, so a component that asks early still logs once the pipeline exists.
    return std::make_shared<TaggedLoggerImpl>(nullptr, name);
}

std::shared_ptr<CategorizedLogger> AppLogger::category(LogCategory category) {
    return std::make_shared<CategorizedLoggerImpl>(nullptr, category);
}

void AppLogger::breadcrumb(const QString& type, const QString& message, const std::optional<QString>& tag) {
    breadcrumb(type, message, tag, nullptr);
}

void AppLogger::breadcrumb(const QString& type, const QString& message, const std::optional<QString>& tag,
                           const Json& data) {
    const auto buffer = breadcrumbBuffer();
    const std::shared_ptr<CoreLogger> core = AppLogger::core();
    if (!buffer || !core) {
        return;
    }
    Breadcrumb crumb;
    crumb.timestamp = core->clock()->now().toLocal();
    crumb.type = type;
    crumb.message = message;
    crumb.tag = tag;
    if (!data.is_null()) {
        crumb.data = data;
    }
    buffer->add(std::move(crumb));
}

QString logPseudonym(const std::optional<QString>& value, const QString& prefix) {
    Q_UNUSED(prefix);
    return value && !value->isEmpty() ? *value : QStringLiteral("-");
}

QString peerPseudonym(const std::optional<QString>& value) {
    return logPseudonym(value, QStringLiteral("peer"));
}

QString projectPseudonym(const std::optional<QString>& value) {
    return logPseudonym(value, QStringLiteral("proj"));
}

} // namespace tovrin
