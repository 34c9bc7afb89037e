#include "core/shared/logger/app_logger.h"

#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

struct Facade {
    std::shared_ptr<CoreLogger> core;
    std::shared_ptr<BreadcrumbBuffer> breadcrumbs;
    std::shared_ptr<const LogSessionContext> sessionContext;
};

Facade& facade() {
    static Facade instance;
    return instance;
}

} // namespace

void AppLogger::install(std::shared_ptr<CoreLogger> core, std::shared_ptr<BreadcrumbBuffer> breadcrumbs,
                        std::shared_ptr<const LogSessionContext> sessionContext) {
    facade().core = std::move(core);
    facade().breadcrumbs = std::move(breadcrumbs);
    facade().sessionContext = std::move(sessionContext);
}

void AppLogger::uninstall() {
    facade() = Facade();
}

CoreLogger* AppLogger::coreLogger() {
    return facade().core.get();
}

std::shared_ptr<BreadcrumbBuffer> AppLogger::breadcrumbBuffer() {
    return facade().breadcrumbs;
}

std::shared_ptr<const LogSessionContext> AppLogger::sessionContext() {
    return facade().sessionContext;
}

void AppLogger::d(const QString& message) {
    d(message, nullptr);
}

void AppLogger::d(const QString& message, const Json& data) {
    if (CoreLogger* core = coreLogger()) {
        core->d(message, data);
    }
}

void AppLogger::i(const QString& message) {
    i(message, nullptr);
}

void AppLogger::i(const QString& message, const Json& data) {
    if (CoreLogger* core = coreLogger()) {
        core->i(message, data);
    }
}

void AppLogger::w(const QString& message) {
    w(message, nullptr);
}

void AppLogger::w(const QString& message, const Json& data, const std::optional<QString>& stackTrace) {
    if (CoreLogger* core = coreLogger()) {
        core->w(message, data, LogError::traceOnly(stackTrace));
    }
}

void AppLogger::e(const QString& message) {
    e(message, nullptr);
}

void AppLogger::e(const QString& message, const Json& data, const LogError& error) {
    if (CoreLogger* core = coreLogger()) {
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
    CoreLogger* core = coreLogger();
    if (!buffer || core == nullptr) {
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
