/*
 * Sets up logging in an order the later steps depend on: outputs, session context, breadcrumbs and
 * log files first, then a core logger over them, and last the lines that need this logger. A
 * failed session context or file pipeline is reported as a plain line and leaves a null pointer,
 * which later steps test to leave out their part. The parts are also put in the service locator,
 * where an earlier registration wins.
 */
#include "core/shared/logger/default_logger_factory.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/core_logger.h"
#include "core/shared/logger/crash_note_breadcrumbs.h"
#include "core/shared/logger/export/log_export_format_converter_impl.h"
#include "core/shared/logger/export/share_sheet_log_exporter.h"
#include "core/shared/logger/export/unavailable_log_exporter.h"
#include "core/shared/logger/files/disk_log_file_store.h"
#include "core/shared/logger/files/platform_log_file_context_resolver.h"
#include "core/shared/logger/files/session_log_file_writer.h"
#include "core/shared/logger/logging_navigator_observer.h"
#include "core/shared/logger/native_log_receiver.h"
#include "core/shared/logger/outputs/composite_log_output.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/shared/logger/outputs/file_log_output.h"
#include "core/shared/logger/outputs/history_log_output.h"
#include "core/shared/logger/session/platform_session_context_provider.h"
#include "core/shared/logger/session/session_startup_report.h"
#include "core/util/json.h"
#include "core/util/private_temp_folder.h"
#include "core/util/uncaught_error.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

namespace tovrin {

namespace {

template <typename T>
void registerOnce(ServiceLocator& locator, std::shared_ptr<T> instance) {
    if (!locator.isRegistered<T>()) {
        locator.registerSingleton<T>(std::move(instance));
    }
}

// The base folder of the log files: the application-support folder, or a fresh private folder in the
// temporary folder when the platform has none.
QString logBaseFolder(const DefaultLoggerFactory::Platform& platform) {
    // An empty function and one that returns none lead to the same fallback below; what the
    // function throws passes on to prepareFilePipeline, which then goes without log files.
    std::optional<QString> base = platform.applicationSupportDir ? platform.applicationSupportDir() : std::nullopt;
    if (base) {
        return *base;
    }
    // QTemporaryDir makes the folder at once and replaces the six X's to get a unique name, so
    // processes starting together get separate folders.
    QTemporaryDir fresh(
        QDir(QDir::tempPath())
            .filePath(QString::fromLatin1(DefaultLoggerFactory::kTemporaryBasePrefix) + QStringLiteral("XXXXXX")));
    if (!fresh.isValid()) {
        throw TovrinException(QStringLiteral("Cannot create a log folder in the temporary folder: ") +
                              fresh.errorString());
    }
    // The destructor of QTemporaryDir deletes the folder by default; without this the returned
    // path would name a folder already gone.
    fresh.setAutoRemove(false);
    return fresh.path();
}

QString temporaryRoot(const DefaultLoggerFactory::Platform& platform) {
    return platform.temporaryRoot.isEmpty() ? QDir::tempPath() : platform.temporaryRoot;
}

} // namespace

void DefaultLoggerFactory::writeToStandardError(const QString& line) {
    // Comes first so that this line does not overtake console lines the sink was given earlier.
    StderrConsoleSink::flush();
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
}

// Platform and locator are references held across a suspension, so they must outlive the task;
// initialize awaits it at once and keeps platform in its own coroutine frame.
QCoro::Task<std::shared_ptr<LogFileWriter>>
DefaultLoggerFactory::prepareFilePipeline(const Platform& platform, std::shared_ptr<LogHistory> history,
                                          std::shared_ptr<const LogSessionContext> context,
                                          ServiceLocator& locator) const {
    const auto standardError = platform.standardError ? platform.standardError : &writeToStandardError;
    std::shared_ptr<LogFileWriter> writer;
    std::shared_ptr<DiskLogFileStore> store;
    try {
        const QString folder = QDir(logBaseFolder(platform)).filePath(logFolderName);
        store = std::make_shared<DiskLogFileStore>(folder, platform.clock, retentionPolicy);
        store->resolveDirectory();
        store->applyRetention();
        auto resolver = std::make_shared<PlatformLogFileContextResolver>(platform.deviceInfo, platform.packageInfo);
        writer = std::make_shared<SessionLogFileWriter>(folder, resolver, platform.scheduler, platform.clock);
    } catch (...) {
        writer.reset();
        standardError(QStringLiteral("[logger_factory] file pipeline unavailable: ") +
                      describeException(std::current_exception()));
    }
    if (writer) {
        std::exception_ptr failure;
        try {
            // A writer that was built but cannot open is dropped as well, so the one null test
            // below covers both kinds of failure.
            co_await writer->open();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            writer.reset();
            standardError(QStringLiteral("[logger_factory] file pipeline unavailable: ") + describeException(failure));
        }
    }
    if (!writer) {
        // Without files, LogFileStore, LogFileWriter and LogExportFormatConverter are not
        // registered here, so code that looks them up must allow for that; a history and an export
        // service are registered in both cases.
        registerOnce<LogHistory>(locator, history);
        registerOnce<LogExportService>(locator, std::make_shared<UnavailableLogExporter>());
        co_return std::shared_ptr<LogFileWriter>();
    }
    registerOnce<LogHistory>(locator, history);
    registerOnce<LogFileStore>(locator, store);
    registerOnce<LogFileWriter>(locator, writer);
    // The context is null here when collecting it failed. Both this exporter and the later search
    // for leftover folders go through temporaryRoot(), so they agree on the place.
    registerOnce<LogExportService>(locator,
                                   std::make_shared<ShareSheetLogExporter>(writer, store, context, platform.shareSheet,
                                                                           platform.clock, temporaryRoot(platform)));
    registerOnce<LogExportFormatConverter>(locator, std::make_shared<LogExportFormatConverterImpl>());
    co_return writer;
}

// Config and platform come by value so that the coroutine frame owns them across each co_await;
// the factory itself and a given locator are only pointed at and must live until the task
// completes.
QCoro::Task<void> DefaultLoggerFactory::initialize(LoggerConfigData config, Platform platform,
                                                   ServiceLocator* locatorOrNull) const {
    ServiceLocator& locator = locatorOrNull != nullptr ? *locatorOrNull : sl();
    const auto standardError = platform.standardError ? platform.standardError : &writeToStandardError;

    // 1–3: the console with one debug sink, the formatter, then console and history outputs. Without a
    // terminal nobody reads the console, so its lines are neither formatted nor written.
    const bool isTerminal =
        platform.standardErrorIsTerminal ? platform.standardErrorIsTerminal() : tovrin::standardErrorIsTerminal();
    const bool console = consoleLoggingWanted(isTerminal, qgetenv(kLogConsoleVariable));
    std::vector<std::shared_ptr<ConsoleSink>> consoleSinks;
    if (console) {
        consoleSinks.push_back(std::make_shared<StderrConsoleSink>());
    }
    ConsoleLogger::instance().setSinks(std::move(consoleSinks));
    const ConfigurableLogFormatter formatter(LogFormat::compact);
    std::shared_ptr<LogHistory> history = historyProvider.create();
    std::vector<std::shared_ptr<LogOutput>> outputs;
    if (console) {
        outputs.push_back(std::make_shared<ConsoleLogOutput>(formatter));
    }
    outputs.push_back(std::make_shared<HistoryLogOutput>(history));

    // 4: the session context.
    std::shared_ptr<LogSessionContext> context;
    // When collecting fails, context stays null and the set-up goes on: entries carry no session
    // id and the "Session started" line is not written.
    try {
        PlatformSessionContextProvider provider(config.environment, config.locale, platform.deviceInfo,
                                                platform.packageInfo, platform.clock);
        LogSessionContext collected = co_await provider.collect();
        context = std::make_shared<LogSessionContext>(std::move(collected));
    } catch (...) {
        standardError(QStringLiteral("[logger_factory] session context unavailable: ") +
                      describeException(std::current_exception()));
    }

    // 5–8: breadcrumbs, the file pipeline and the composite output.
    std::shared_ptr<BreadcrumbBuffer> breadcrumbs;
    // The same buffer goes to the core logger and to the navigator observer, so breadcrumbs added
    // there can appear in the snapshots taken for warnings and errors.
    if (platform.crashNote) {
        breadcrumbs = std::make_shared<CrashNoteBreadcrumbBuffer>(platform.crashNote);
    } else {
        breadcrumbs = std::make_shared<BreadcrumbBufferImpl>();
    }
    std::shared_ptr<LogFileWriter> writer = co_await prepareFilePipeline(platform, history, context, locator);
    if (writer) {
        outputs.push_back(std::make_shared<FileLogOutput>(writer));
    }
    auto output = std::make_shared<CompositeLogOutput>(std::move(outputs));

    // 9–10: the core logger, stamping every entry with the session id when there is one.
    CoreLogger::SessionIdProvider sessionId;
    if (context) {
        // The lambda keeps its own copy of the id and so does not depend on the context's
        // lifetime; CoreLogger::log skips a provider left empty.
        sessionId = [id = context->sessionId]() -> std::optional<QString> { return id; };
    }
    auto core = std::make_shared<CoreLogger>(output, breadcrumbs, sessionId, platform.clock, config.minimumLevel);

    // 11–12: registrations, then the facade: from here on everyone can log.
    registerOnce<BreadcrumbBuffer>(locator, breadcrumbs);
    registerOnce<LoggingNavigatorObserver>(locator,
                                           std::make_shared<LoggingNavigatorObserver>(breadcrumbs, platform.clock));
    if (context) {
        registerOnce<LogSessionContext>(locator, context);
    }
    // Loggers without a core of their own drop entries while AppLogger::core() is null, so lines
    // meant for the log must come after this call.
    AppLogger::install(core, breadcrumbs, context);

    // The session file opens with "Session started"; the host log receiver's own line comes after it.
    if (context) {
        AppLogger::tag(QStringLiteral("Session"))->i(QStringLiteral("Session started"), context->toMap());
    }
    // Share folders are removed once the share sheet is done with them; a crash in between left these.
    const QStringList leftovers =
        platform.clock ? removeStalePrivateTempFolders(temporaryRoot(platform),
                                                       {QString::fromLatin1(kLogExportFolderPrefix),
                                                        QString::fromLatin1(kSupportDiagnosticsFolderPrefix)},
                                                       platform.clock->now().subtract(kShareFolderLeftoverAge))
                       : QStringList();
    // The cut-off is the clock's time less kShareFolderLeftoverAge: a start at 15:00 on Tuesday
    // passes 15:00 on Monday, which spares a folder made an hour ago. Without a clock the list is
    // empty.
    if (!leftovers.isEmpty()) {
        AppLogger::tag(QStringLiteral("LoggerFactory"))
            ->i(QStringLiteral("Removed leftover share folders"), Json{{"count", leftovers.size()}});
    }
    // Host log lines.
    auto receiver = std::make_shared<NativeLogReceiver>(
        platform.messenger ? platform.messenger->methodChannel(NativeLogReceiver::channelName()) : nullptr);
    receiver->start();
    registerOnce<NativeLogReceiver>(locator, receiver);

    // How the previous session ended; this one is marked active.
    auto supportDir = platform.applicationSupportDir;
    // With supportDir, these copies let the lambda below own what it needs instead of referring
    // back to platform.
    auto clock = platform.clock;
    auto scheduler = platform.scheduler;
    auto journal = platform.previousRunJournal;
    SessionStartupReport report(
        [supportDir, clock, scheduler, journal]() {
            auto marker = std::make_shared<SessionLifecycleMarker>(supportDir, clock, scheduler);
            // Set before the marker is handed over, so the report receives one that already has
            // the journal result.
            marker->setPreviousRunJournal(journal);
            return marker;
        },
        locator, standardError);
    // Awaited, not left running: report is a local of this coroutine and must outlive its own
    // task. The context passed may be null.
    co_await report.run(context);
}

} // namespace tovrin
