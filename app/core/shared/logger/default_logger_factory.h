#pragma once

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/channels/channel_messenger.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/files/log_retention_policy.h"
#include "core/shared/logger/logger_config_data.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/shared/logger/session/log_session_context.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Builds the whole logging pipeline once per process, before any other service: console, in-app
// history, session context, breadcrumbs, session log files with their export, the core logger and the
// receiver of host log lines. It never fails: what cannot be built falls back and says so on standard
// error.
class DefaultLoggerFactory {
public:
    // What the set-up takes from the platform.
    struct Platform {
        // The application-support folder; none when the platform has no such folder (a fresh folder in
        // the temporary folder is used instead). May throw.
        std::function<std::optional<QString>()> applicationSupportDir;
        std::shared_ptr<DeviceInfoService> deviceInfo;
        std::shared_ptr<PackageInfoProvider> packageInfo;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const WallClock> clock;
        std::shared_ptr<ShareSheet> shareSheet;
        // The channels to the host; none when there is no host (the host log receiver is skipped).
        std::shared_ptr<ChannelMessenger> messenger;
        // Where the set-up's own failure lines go; standard error by default.
        std::function<void(const QString&)> standardError;
        // Where the folders handed to the share sheet are made; the system's temporary folder when empty.
        QString temporaryRoot;
        // Whether standard error is a terminal (console lines are off elsewhere); asks the system when empty.
        std::function<bool()> standardErrorIsTerminal;
        // The host's crash-note area: each breadcrumb also goes there as one short line. None without a
        // host.
        std::function<void(const QByteArray&)> crashNote;
        // What the host's look at the system journal for the previous run found: "unreadable" when it
        // could not read the journal; none when it read it or did not look.
        std::optional<QString> previousRunJournal;
    };

    // How old a share folder must be before a start takes it for a crash's leftover.
    static constexpr std::chrono::hours kShareFolderLeftoverAge{24};

    static constexpr const char* kLogFolderName = "diagnostic_logs";
    static constexpr const char* kTemporaryBasePrefix = "velk_logs_";
    static constexpr const char* kExportSubjectBase = "Diagnostic logs";

    LogRetentionPolicy retentionPolicy;
    QString logFolderName = QString::fromLatin1(kLogFolderName);
    LogHistoryProvider historyProvider;

    // Completes when the pipeline is built, "Session started" is written and the start-up report has run.
    QCoro::Task<void> initialize(LoggerConfigData config, Platform platform, ServiceLocator* locator = nullptr) const;

    static void writeToStandardError(const QString& line);

private:
    // The file pipeline's writer, or none when it cannot be built (the fallbacks are registered then).
    QCoro::Task<std::shared_ptr<LogFileWriter>> prepareFilePipeline(const Platform& platform,
                                                                    std::shared_ptr<LogHistory> history,
                                                                    std::shared_ptr<const LogSessionContext> context,
                                                                    ServiceLocator& locator) const;
};

} // namespace tovrin
