#include "shell/application.h"

#include "core/error/socket_exception.h"
#include "core/infrastructure/app/open_file_limit.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/channels/channel_error.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/migration/backup/orphaned_backup_cleanup.h"
#include "core/infrastructure/database/migration/backup/reset_copy_cleanup.h"
#include "core/infrastructure/database/stored_user_version.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/mdns_platform/mdns_native_backend_probe.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/presentation/state/observers/observer_config.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/session/log_file_lifecycle_hook.h"
#include "core/shared/logger/session/session_lifecycle_marker.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/changelog_sync_di.h"
#include "features/lan_discovery/domain/services/network_change_discovery_refresher.h"
#include "features/lan_discovery/domain/services/network_interface_poll_refresher.h"
#include "features/lan_discovery/domain/services/peer_reachability_watchdog.h"
#include "features/lan_discovery/lan_discovery_di.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/native_network/domain/native_network_event_logger.h"
#include "features/network_access/domain/firewall_prompt_backoff_store.h"
#include "features/network_access/domain/network_access_state_holder.h"
#include "features/project_sharing/data/services/project_import_backup.h"
#include "features/synced_devices/domain/services/peer_device_registrar.h"
#include "shell/app_shell.h"
#include "shell/lifecycle/discovery_start_listener.h"
#include "shell/testing/test_control_channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocale>
#include <qcoro/qcorotask.h>

#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <mutex>

namespace tovrin {

namespace {

// The prefix of the method channels of the mDNS back-end.
constexpr const char* kMdnsChannelPrefix = "com.velkora/mdns";

QtMessageHandler previousMessageHandler = nullptr;

// Qt's own reports of errors (and warnings) reach the log as well as wherever they went before.
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        Json data = Json::object();
        data["library"] = QString::fromUtf8(context.category ? context.category : "default");
        data["context"] = context.file ? QStringLiteral("%1:%2 %3")
                                             .arg(QString::fromUtf8(context.file))
                                             .arg(context.line)
                                             .arg(QString::fromUtf8(context.function ? context.function : ""))
                                       : QString();
        data["silent"] = type == QtWarningMsg;
        if (type == QtWarningMsg) {
            AppLogger::w(QStringLiteral("Qt warning: ") + message, data);
        } else {
            AppLogger::e(QStringLiteral("Qt error report: ") + message, data, LogError(message));
        }
    }
    if (previousMessageHandler != nullptr) {
        previousMessageHandler(type, context, message);
    }
}

// The hook that ends the session on quit; it lives until shutdown.
std::unique_ptr<LogFileLifecycleHook>& lifecycleHook() {
    static std::unique_ptr<LogFileLifecycleHook> hook;
    return hook;
}

} // namespace

void Application::run(std::shared_ptr<AppShell> shell, Platform platform) {
    setUncaughtErrorHandler([](std::exception_ptr error, const QString& where) { onUncaughtError(error, where); });
    detach(
        [](std::shared_ptr<AppShell> appShell, Platform appPlatform) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                auto task = initialize(appShell, std::move(appPlatform));
                co_await std::move(task);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // The registration chain or another step threw before any view was launched: the guard
                // logs it, and the window says so instead of staying empty.
                onUncaughtError(failure, QStringLiteral("start-up"));
                appShell->showStartupFailure(describeException(failure));
            }
        }(std::move(shell), std::move(platform)),
        QStringLiteral("Application start-up"));
}

QCoro::Task<void> Application::initialize(std::shared_ptr<AppShell> shell, Platform platform) {
    // 1–2: the window layer exists already (the host made it); the catalogue is loaded by the entry point.
    QLocale::setDefault(QLocale(QLocale::English));
    // 3
    std::shared_ptr<AppConfig> config = AppConfig::getForFlavor(platform.flavor);
    // 4
    DefaultLoggerFactory logging;
    auto loggingTask = logging.initialize(LoggerConfigData::dev(), platform.logging, &sl());
    co_await std::move(loggingTask);
    // 5, 6
    installGlobalErrorHandlers();
    raiseOpenFileLimit();
    logMdnsBackendRevision();
    // 7
    if (sl().isRegistered<LogFileWriter>()) {
        const auto marker = sl().isRegistered<SessionLifecycleMarker>() ? sl().get<SessionLifecycleMarker>() : nullptr;
        auto& hook = lifecycleHook();
        hook = std::make_unique<LogFileLifecycleHook>(sl().get<LogFileWriter>(), marker, platform.di.lifecycleEvents);
        hook->install();
    }
    // 8
    DI di(config, platform.di);
    auto chain = di.init(sl());
    co_await std::move(chain);
    // 9–10
    auto started = startOnDatabase(shell, config);
    co_await std::move(started);
}

QCoro::Task<void> Application::startOnDatabase(std::shared_ptr<AppShell> shell, std::shared_ptr<AppConfig> config) {
    // 9
    auto warmUp = warmUpDatabase();
    const std::optional<DatabaseFailure> failure = co_await std::move(warmUp);
    if (failure) {
        switch (failure->kind) {
        case DatabaseFailure::Kind::inUse: {
            const QString file = db::Database::resolveDatabaseFile();
            AppLogger::w(
                QStringLiteral("Database is in use by another program \u2014 waiting for the user to try again"),
                Json{{"path", file}, {"error", failure->error}});
            // The view keeps the shell for its retry: nothing else may hold it once start-up has returned.
            shell->showDatabaseInUse(file, [shell, config] {
                AppLogger::i(QStringLiteral("Retrying the database after it was in use"));
                detach(startOnDatabase(shell, config), QStringLiteral("Application start-up"));
            });
            co_return;
        }
        case DatabaseFailure::Kind::unusableHere:
            AppLogger::e(QStringLiteral("Database cannot be used here \u2014 showing the start-up error"),
                         Json{{"problem", failure->problem}});
            shell->showStartupFailure(failure->error);
            co_return;
        case DatabaseFailure::Kind::versionMismatch:
        case DatabaseFailure::Kind::needsRecovery: {
            // 11
            const bool isDowngrade = failure->kind == DatabaseFailure::Kind::versionMismatch;
            AppLogger::e(QStringLiteral("Database initialization failed \u2014 launching recovery screen"),
                         Json{{"isDowngrade", isDowngrade}});
            if (isDowngrade) {
                shell->launchDowngradeRecoveryApp(failure->actualVersion, failure->requiredVersion);
            } else {
                shell->launchRecoveryApp();
            }
            co_return;
        }
        }
    }
    // 10
    db::OrphanedBackupCleanup::runStartupCleanup(*sl().get<WallClock>());
    db::ResetCopyCleanup::runStartupCleanup(*sl().get<WallClock>());
    if (sl().isRegistered<ProjectImportBackup>()) {
        // A project import cut off by a kill put back its earlier copy before anything can show the half.
        sl().get<ProjectImportBackup>()->restoreLeftBehind();
    }
    if (sl().isRegistered<StoredFileCleaner>()) {
        // Files no row names (a discarded pick, a copy cut off by a kill) are looked for off the event loop,
        // while the start goes on.
        detach(
            [](std::shared_ptr<StoredFileCleaner> cleaner) -> QCoro::Task<void> {
                auto sweeping = cleaner->sweepOrphans();
                co_await std::move(sweeping);
            }(sl().get<StoredFileCleaner>()),
            QStringLiteral("Stored file sweep"));
    }
    BlocConfigImpl::instance().initialize(config->isProduction() ? ObserverConfig::kProduction
                                                                 : ObserverConfig::kDevelopment);
    sl().get<ForegroundTaskManager>()->initialize();
    sl().get<NativeNetworkEventLogger>()->start();
    sl().get<NetworkChangeDiscoveryRefresher>()->start();
    sl().get<PeerDeviceRegistrar>()->start();
    auto listening = sl().get<NativeNetworkDiagnosticsService>()->startListening();
    co_await std::move(listening);
    sl().get<NetworkInterfacePollRefresher>()->start();
    sl().get<PeerReachabilityWatchdog>()->start();
    auto firewall = ensureWindowsFirewallRule();
    co_await std::move(firewall);
    TestControlChannel::startIfRequested(sl());
    AppLogger::i(QStringLiteral("App started"));
    shell->launchApp();
}

namespace {

// A discovery start still under way at quit runs to its end (for a few seconds at most) on the stopped
// loop, so none of its steps stays suspended over services that are about to go.
// Runs the loop here while `busy` holds, at most 5 s; whether it still holds.
bool settleWhile(const std::function<bool()>& busy) {
    constexpr int kSettleMs = 5000;
    constexpr int kSliceMs = 20;
    QDeadlineTimer deadline(kSettleMs);
    while (busy() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
    }
    return busy();
}

void settleDiscoveryStart() {
    settleWhile([] {
        return DiscoveryStartListener::startsInFlight() > 0 ||
               (sl().isCreated<DiscoveryCubit>() && sl().get<DiscoveryCubit>()->isStarting());
    });
}

// Work still under way (probes and pushes of discovery wind down within their own time-outs once it
// stopped) runs to its end, so none of it stays suspended over services that are about to go.
void settleDetachedWork() {
    if (settleWhile([] { return detachedTasksInFlight() > 0; })) {
        AppLogger::w(QStringLiteral("Quitting with work still under way"), Json{{"tasks", detachedTasksInFlight()}});
    }
}

} // namespace

void Application::shutdown(SessionEndReason reason) {
    // The purge of vanished projects' records is not waited for: what is left goes at the next start.
    DiscoveryStartListener::stopPurges();
    settleDiscoveryStart();
    try {
        // Sync winds down while discovery and the server it uses still exist: no batch is left half
        // applied and no run outlives the quit.
        QCoro::waitFor(ChangelogSyncDI::shutdown(sl()));
    } catch (...) {
        AppLogger::w(QStringLiteral("Stopping sync at quit failed"),
                     Json{{"error", describeException(std::current_exception())}});
    }
    if (sl().isCreated<DiscoveryCubit>()) {
        try {
            // Discovery withdraws its announcement while the services it stops still exist, and its
            // lines still reach the session log.
            QCoro::waitFor(sl().get<DiscoveryCubit>()->close());
        } catch (...) {
            AppLogger::w(QStringLiteral("Stopping discovery at quit failed"),
                         Json{{"error", describeException(std::current_exception())}});
        }
    }
    // Count pushes still retrying a peer end now rather than after their pauses.
    LanDiscoveryDI::shutdown(sl());
    settleDetachedWork();
    if (auto& hook = lifecycleHook()) {
        // A quit that did not pass through the event loop's end still ends the session cleanly.
        hook->endSession(reason);
    }
    if (sl().isRegistered<LogFileWriter>()) {
        try {
            // The loop has stopped: run it here until the last lines are on disk.
            QCoro::waitFor(sl().get<LogFileWriter>()->close());
        } catch (...) {
            // Nothing more can be told about a log that cannot be written.
        }
    }
    lifecycleHook().reset();
    sl().shutdown();
    AppLogger::uninstall();
}

std::optional<int> Application::readUserVersion(const QString& file) {
    // From the bytes, so a file of a newer build is never touched, even beside a hot journal.
    return db::readStoredUserVersion(file);
}

namespace {

Application::DatabaseFailure versionMismatch(int actualVersion) {
    Application::DatabaseFailure failure;
    failure.kind = Application::DatabaseFailure::Kind::versionMismatch;
    failure.actualVersion = actualVersion;
    failure.requiredVersion = Application::kRequiredDbVersion;
    return failure;
}

} // namespace

std::optional<Application::DatabaseFailure> Application::detectTrueDowngrade() {
    try {
        const QString file = db::Database::resolveDatabaseFile();
        if (!QFileInfo::exists(file)) {
            return std::nullopt;
        }
        const int version = readUserVersion(file).value_or(0);
        if (version > kRequiredDbVersion) {
            AppLogger::w(QStringLiteral("Database schema is NEWER than this build supports \u2014 downgrade detected, "
                                        "routing to recovery"),
                         Json{{"actual", version}, {"required", kRequiredDbVersion}});
            return versionMismatch(version);
        }
        return std::nullopt;
    } catch (...) {
        AppLogger::w(QStringLiteral("Downgrade pre-check failed (continuing with normal startup)"),
                     Json{{"error", describeException(std::current_exception())}});
        return std::nullopt;
    }
}

std::optional<Application::DatabaseFailure> Application::detectSchemaVersionMismatch(const QString& errorText) {
    if (!errorText.contains(QLatin1String("schema_version")) && !errorText.contains(QLatin1String("doesn't exist")) &&
        !errorText.contains(QLatin1String("table"))) {
        return std::nullopt;
    }
    try {
        const QString file = db::Database::resolveDatabaseFile();
        if (!QFileInfo::exists(file)) {
            return std::nullopt;
        }
        const int version = readUserVersion(file).value_or(0);
        if (version > 0 && version < kRequiredDbVersion) {
            AppLogger::w(QStringLiteral("Schema version mismatch detected"),
                         Json{{"actual", version}, {"required", kRequiredDbVersion}});
            return versionMismatch(version);
        }
        return std::nullopt;
    } catch (...) {
        AppLogger::w(QStringLiteral("Could not detect schema version"),
                     Json{{"error", describeException(std::current_exception())}});
        return std::nullopt;
    }
}

QCoro::Task<std::optional<Application::DatabaseFailure>> Application::warmUpDatabase() {
    if (std::optional<DatabaseFailure> downgrade = detectTrueDowngrade()) {
        co_return downgrade;
    }
    std::exception_ptr error;
    try {
        db::SqliteConnection& connection = sl().get<db::Database>()->connection();
        connection.select(QStringLiteral("SELECT 1"));
        // Reads go on beside another program's writer (write-ahead log): whether that program holds the
        // file shows only when this one asks to write.
        connection.checkWriteLock();
        co_return std::nullopt;
    } catch (...) {
        error = std::current_exception();
    }
    AppLogger::e(QStringLiteral("Database warm-up failed"), nullptr, LogError(error));
    const QString text = describeException(error);
    const db::DatabaseException::Problem problem = db::databaseProblemOf(error);
    DatabaseFailure failure;
    failure.error = text;
    if (problem == db::DatabaseException::Problem::busy) {
        // Nothing is wrong with the file: another program holds its lock.
        failure.kind = DatabaseFailure::Kind::inUse;
        co_return failure;
    }
    if (problem == db::DatabaseException::Problem::readOnly || problem == db::DatabaseException::Problem::diskFull ||
        problem == db::DatabaseException::Problem::cannotOpen) {
        // Nothing is wrong with the file either: the folder or the disk is. Reset or restore would not help.
        failure.kind = DatabaseFailure::Kind::unusableHere;
        failure.error = db::DatabaseException::userMessage(problem) + QLatin1Char('\n') + text;
        failure.problem = db::DatabaseException::problemName(problem);
        co_return failure;
    }
    if (std::optional<DatabaseFailure> mismatch = detectSchemaVersionMismatch(text)) {
        co_return mismatch;
    }
    co_return failure;
}

void Application::reportFirewallStatus(const FirewallRuleStatus& status) {
    const Json data = status.toDataMap();
    const bool blocked = status.blockedByRule || status.blockAllInbound;
    if (!status.firewallEnabled || (status.present && !blocked)) {
        AppLogger::i(QStringLiteral("Firewall rule verified"), data);
    } else if (blocked) {
        AppLogger::w(QStringLiteral("Firewall blocked by explicit rule"), data);
    } else {
        AppLogger::w(QStringLiteral("Windows Firewall rule missing \u2014 inbound sync will fail"), data);
    }
}

QCoro::Task<void> Application::ensureWindowsFirewallRule() {
    std::exception_ptr error;
    try {
        const auto store = sl().get<FirewallPromptBackoffStore>();
        auto removal = store->removeLegacyKey();
        co_await std::move(removal);
        // The start-up check only looks: on this platform a repair asks for the system's authorization,
        // which only the gate's allow action may bring up.
        const bool promptIfMissing = false;
        auto request = sl().get<NativeNetworkDiagnosticsService>()->ensureFirewallRule(
            kFirewallStartPort, kFirewallEndPort, promptIfMissing);
        const FirewallRuleStatus status = co_await std::move(request);
        reportFirewallStatus(status);
        const auto gate = sl().get<NetworkAccessStateHolder>();
        gate->applyStartupStatus(status);
        gate->watchAppLifecycle();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        AppLogger::w(QStringLiteral("Could not verify Windows Firewall rule"),
                     Json{{"error", describeException(error)}});
    }
}

void Application::installGlobalErrorHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] { previousMessageHandler = qInstallMessageHandler(logQtMessage); });
}

void Application::logMdnsBackendRevision() {
    const std::optional<QString> revision = MdnsNativeBackendProbe::forkRevision();
    Json data = Json::object();
    data["revision"] = revision ? Json(*revision) : Json(nullptr);
    data["revisionFound"] = revision.has_value();
    AppLogger::i(QStringLiteral("mDNS backend: ") + QString::fromLatin1(MdnsNativeBackendProbe::kBackendName) +
                     QLatin1Char(' ') +
                     revision.value_or(QStringLiteral("(the system's daemon, no revision of its own)")),
                 data);
}

void Application::raiseOpenFileLimit() {
    const std::optional<OpenFileLimit::Raise> raise = OpenFileLimit::raiseToHardLimit();
    if (!raise) {
        return;
    }
    Json data{{"before", raise->before}, {"limit", raise->after}, {"hardLimit", raise->hard}};
    if (raise->error) {
        data["error"] = *raise->error;
        AppLogger::w(QStringLiteral("Open-file limit could not be raised"), data);
    } else if (raise->after != raise->before) {
        AppLogger::i(QStringLiteral("Open-file limit raised"), data);
    } else {
        AppLogger::i(QStringLiteral("Open-file limit already at its ceiling"), data);
    }
}

bool Application::isMdnsTransientSocketError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SocketException& socket) {
        if (socket.port() != 5353) {
            return false;
        }
        return !socket.address() || *socket.address() == QLatin1String("0.0.0.0") ||
               *socket.address() == QLatin1String("::");
    } catch (...) {
        return false;
    }
}

bool Application::isSdkSetOptionOnResetSocket(std::exception_ptr error, const QString& stackText) {
    std::optional<int> code;
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const SocketException& socket) {
        code = socket.osErrorCode();
        message = socket.message();
    } catch (const OsError& os) {
        code = os.code();
        message = os.message();
    } catch (...) {
        return false;
    }
    // EINVAL from setting an option on a socket the peer already reset. The operation is named in the
    // error's own text (the label of where it surfaced rarely carries a stack).
    const QString text = (message + QLatin1Char('\n') + stackText).toLower();
    return code == EINVAL &&
           (text.contains(QLatin1String("setsockopt")) || text.contains(QLatin1String("socket option")));
}

bool Application::isMdnsPluginChannelTeardown(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const MissingPluginException& missing) {
        return missing.message().contains(QLatin1String(kMdnsChannelPrefix));
    } catch (...) {
        return false;
    }
}

void Application::onUncaughtError(std::exception_ptr error, const QString& where) {
    try {
        if (isMdnsTransientSocketError(error)) {
            AppLogger::w(QStringLiteral("mDNS transient socket error suppressed"),
                         Json{{"error", describeException(error)}});
        } else if (isSdkSetOptionOnResetSocket(error, where)) {
            AppLogger::w(QStringLiteral("SDK setsockopt on a reset socket suppressed"),
                         Json{{"error", describeException(error)}});
        } else if (isMdnsPluginChannelTeardown(error)) {
            AppLogger::w(QStringLiteral("mDNS plug-in channel cancelled after native teardown"),
                         Json{{"error", describeException(error)}});
        } else {
            AppLogger::e(QStringLiteral("Uncaught error"), Json{{"where", where}}, LogError(error, where));
        }
    } catch (...) {
        // The guard itself must never throw back into the event loop.
    }
}

} // namespace tovrin
