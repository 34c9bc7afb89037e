#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json_fwd.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

// Held by pointer only, so that every file that logs does not also parse the log entry types.
class BreadcrumbBuffer;
class CoreLogger;
class LogSessionContext;

// The static facade every component logs through. Start-up installs the core logger, the breadcrumb
// ring and the session context once; before that, loggers handed out bind to the core logger as soon
// as it exists, and the direct operations drop their entries.
class AppLogger {
public:
    static void install(std::shared_ptr<CoreLogger> core, std::shared_ptr<BreadcrumbBuffer> breadcrumbs,
                        std::shared_ptr<const LogSessionContext> sessionContext);
    // Removes what install set (tests only).
    static void uninstall();

    // Safe from any thread; `core` keeps the logger alive for as long as the caller holds it, also while
    // another thread uninstalls it.
    static CoreLogger* coreLogger();
    static std::shared_ptr<CoreLogger> core();
    static std::shared_ptr<BreadcrumbBuffer> breadcrumbBuffer();
    static std::shared_ptr<const LogSessionContext> sessionContext();

    // Whether the installed core logger keeps entries at this level; false while none is installed.
    // One atomic read, so that a dropped line costs nothing else.
    static bool isEnabled(LogLevel level) noexcept;

    // The forms without data log JSON null, like Logger's.
    static void d(const QString& message);
    static void d(const QString& message, const Json& data);
    static void i(const QString& message);
    static void i(const QString& message, const Json& data);
    static void w(const QString& message);
    static void w(const QString& message, const Json& data, const std::optional<QString>& stackTrace = std::nullopt);
    static void e(const QString& message);
    static void e(const QString& message, const Json& data, const LogError& error = {});

    // The same logger for the same tag, made once (safe from any thread).
    static std::shared_ptr<TaggedLogger> tag(const QString& name);
    static void breadcrumb(const QString& type, const QString& message,
                           const std::optional<QString>& tag = std::nullopt);
    static void breadcrumb(const QString& type, const QString& message, const std::optional<QString>& tag,
                           const Json& data);

    // The same logger for the same category, made once.
    static std::shared_ptr<CategorizedLogger> category(LogCategory category);
    static std::shared_ptr<CategorizedLogger> db() { return category(LogCategory::database); }
    static std::shared_ptr<CategorizedLogger> databaseState() { return category(LogCategory::databaseState); }
    static std::shared_ptr<CategorizedLogger> useCase() { return category(LogCategory::useCase); }
    static std::shared_ptr<CategorizedLogger> repository() { return category(LogCategory::repository); }
    static std::shared_ptr<CategorizedLogger> userAction() { return category(LogCategory::userAction); }
    static std::shared_ptr<CategorizedLogger> navigation() { return category(LogCategory::navigation); }
    static std::shared_ptr<CategorizedLogger> state() { return category(LogCategory::state); }
    static std::shared_ptr<CategorizedLogger> platformNetwork() { return category(LogCategory::platformNetwork); }
    static std::shared_ptr<CategorizedLogger> changelog() { return category(LogCategory::changelog); }
    static std::shared_ptr<CategorizedLogger> sync() { return category(LogCategory::sync); }
    static std::shared_ptr<CategorizedLogger> discovery() { return category(LogCategory::discovery); }
    static std::shared_ptr<CategorizedLogger> network() { return category(LogCategory::network); }
    static std::shared_ptr<CategorizedLogger> crud() { return category(LogCategory::crud); }
    static std::shared_ptr<CategorizedLogger> lifecycle() { return category(LogCategory::lifecycle); }
    static std::shared_ptr<CategorizedLogger> performance() { return category(LogCategory::performance); }
    static std::shared_ptr<CategorizedLogger> mdnsService() { return category(LogCategory::mdnsService); }
    static std::shared_ptr<CategorizedLogger> lifecycleObserver() { return category(LogCategory::lifecycleObserver); }
    static std::shared_ptr<CategorizedLogger> appLifecycle() { return category(LogCategory::appLifecycle); }
};

// How ids appear in log lines: the id itself, or "-" when there is none. The prefix ("peer", "proj",
// "net", "dev") names the kind of id and does not change the text.
QString logPseudonym(const std::optional<QString>& value, const QString& prefix);
QString peerPseudonym(const std::optional<QString>& value);
QString projectPseudonym(const std::optional<QString>& value);

} // namespace tovrin
