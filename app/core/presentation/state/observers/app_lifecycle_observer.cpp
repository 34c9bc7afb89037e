/*
 * Writes state-holder events to two places: a short breadcrumb trail and the categorized loggers.
 * Each log line carries the holder's type name under "bloc" in a Json object, along with any
 * states. The verbose flag is fixed at construction and checked by each method that writes debug
 * lines, while error reporting does not consult it.
 */
#include "core/presentation/state/observers/app_lifecycle_observer.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

namespace tovrin {

namespace {

const QString kLifecycleObserverTag = QStringLiteral("AppLifecycleObserver");

QString shortened(const QString& text, qsizetype maxLength) {
    if (text.size() <= maxLength) {
        return text;
    }
    // The dots count towards the limit: with maxLength 120, a text of 121 characters keeps its
    // first 117 and gains three dots.
    return text.left(maxLength - 3) + QStringLiteral("...");
}

} // namespace

AppLifecycleObserver::AppLifecycleObserver(bool verbose)
    : m_verbose(verbose), m_logger(AppLogger::category(LogCategory::lifecycleObserver)) {}

void AppLifecycleObserver::onCreate(const QString& typeName, const QString& initialState) {
    if (!m_verbose) {
        return;
    }
    Json data = Json::object();
    data["bloc"] = typeName;
    data["initialState"] = initialState;
    m_logger->d(QStringLiteral("Bloc created"), data, kLifecycleObserverTag);
}

void AppLifecycleObserver::onChange(const QString& typeName, const QString& currentState, const QString& nextState) {
    // This stays ahead of the verbose check so that quiet set-ups still leave a trail. The limit
    // applies to the state text alone, not to the type name in front of it.
    AppLogger::breadcrumb(QStringLiteral("state"),
                          typeName + QStringLiteral(": ") + shortened(nextState, kBreadcrumbStateLength),
                          kLifecycleObserverTag);
    if (!m_verbose) {
        return;
    }
    Json data = Json::object();
    data["bloc"] = typeName;
    // Unlike the breadcrumb, the log line carries both states at the length they were passed in.
    data["currentState"] = currentState;
    data["nextState"] = nextState;
    AppLogger::state()->d(QStringLiteral("State transition"), data);
}

void AppLifecycleObserver::onError(const QString& typeName, std::exception_ptr error,
                                   const std::optional<QString>& stackTrace) {
    // The breadcrumb gets only a text description; the exception itself and its optional stack
    // trace go into the log entry below.
    AppLogger::breadcrumb(QStringLiteral("error"), typeName + QStringLiteral(": ") + describeException(error),
                          kLifecycleObserverTag);
    Json data = Json::object();
    data["bloc"] = typeName;
    m_logger->e(QStringLiteral("Bloc error"), data, LogError(error, stackTrace), kLifecycleObserverTag);
}

void AppLifecycleObserver::onClose(const QString& typeName) {
    if (!m_verbose) {
        return;
    }
    Json data = Json::object();
    data["bloc"] = typeName;
    m_logger->d(QStringLiteral("Bloc closed"), data, kLifecycleObserverTag);
}

} // namespace tovrin
