/*
 * Registers the services and state holders of the diagnostic log screens in the service locator.
 * Use cases are registered as lazy singletons and cubits as factories, each through a lambda that
 * fetches its dependencies from the registry when it runs. Required services are fetched directly,
 * while those tied to logging or sharing may be absent and are then passed on as null pointers.
 * The core services themselves, such as the export service and the preference store, are not
 * registered here and must come from elsewhere.
 */
#include "features/diagnostic_logs/diagnostic_logs_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/export/log_export_service.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/diagnostic_logs/domain/services/diagnostic_logs_preferences.h"
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"
#include "features/diagnostic_logs/domain/usecases/compare_log_sessions.h"
#include "features/diagnostic_logs/domain/usecases/export_diagnostic_logs.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"
#include "features/diagnostic_logs/presentation/state/export_logs_cubit.h"
#include "features/diagnostic_logs/presentation/state/export_options_cubit.h"
#include "features/diagnostic_logs/presentation/state/log_analytics_cubit.h"
#include "features/diagnostic_logs/presentation/state/log_files_cubit.h"
#include "features/diagnostic_logs/presentation/state/session_comparison_cubit.h"

namespace tovrin {

namespace {

// File logging may have failed to start; the use cases then report it instead of the registry throwing.
template <typename T>
std::shared_ptr<T> diagnosticLogsOptional(ServiceLocator* registry) {
    // The check happens when a registration's lambda runs, not during registerServices, so a
    // service registered in between is still found. An object already built keeps the null pointer
    // it was given.
    return registry->isRegistered<T>() ? registry->get<T>() : std::shared_ptr<T>();
}

} // namespace

// The shared pointer is taken by value so that the coroutine frame keeps the desktop services
// alive while the file dialog is open. The dialog's result is passed on as it comes, including an
// empty optional.
QCoro::Task<std::optional<QString>> DiagnosticLogsDI::pickLogFile(std::shared_ptr<DesktopServices> desktop) {
    // One filter entry covers all three extensions, so the log formats appear together under a
    // single name.
    const QList<FileTypeFilter> filters{
        {QStringLiteral("Log files"), {QStringLiteral("jsonl"), QStringLiteral("log"), QStringLiteral("txt")}}};
    auto picking = desktop->pickFileToOpen(tr(QStringLiteral("diagnosticLogs.analytics.sourceExternal")), filters);
    co_return co_await std::move(picking);
}

void DiagnosticLogsDI::registerServices(ServiceLocator& locator) {
    // The lambdas below outlive this call and copy this pointer, so the locator must stay at the
    // same address for as long as they can run.
    ServiceLocator* registry = &locator;
    // The lambda looks up LogExportService only when it runs, so the order of the registrations in
    // this function does not matter to dependencies.
    registry->registerLazySingleton<ExportDiagnosticLogs>(
        [registry] { return std::make_shared<ExportDiagnosticLogs>(registry->get<LogExportService>()); });
    registry->registerLazySingleton<ExportDiagnosticLogsWithOptions>(
        [registry] { return std::make_shared<ExportDiagnosticLogsWithOptions>(registry->get<LogExportService>()); });
    registry->registerLazySingleton<ClearDiagnosticLogs>(
        [registry] { return std::make_shared<ClearDiagnosticLogs>(diagnosticLogsOptional<LogHistory>(registry)); });
    registry->registerLazySingleton<GetLogFiles>(
        [registry] { return std::make_shared<GetLogFiles>(diagnosticLogsOptional<LogFileStore>(registry)); });
    registry->registerLazySingleton<DeleteLogFile>(
        [registry] { return std::make_shared<DeleteLogFile>(diagnosticLogsOptional<LogFileStore>(registry)); });
    // The store and the writer are checked separately, so the use case can receive one without the
    // other.
    registry->registerLazySingleton<DeleteAllLogFiles>([registry] {
        return std::make_shared<DeleteAllLogFiles>(diagnosticLogsOptional<LogFileStore>(registry),
                                                   diagnosticLogsOptional<LogFileWriter>(registry));
    });
    // A parser registered earlier is kept, which lets a caller supply its own before calling
    // registerServices; ParseLogFile then uses that one.
    if (!registry->isRegistered<LogFileParser>()) {
        registry->registerLazySingleton<LogFileParser>(
            [registry] { return std::make_shared<JsonlLogFileParser>(registry->get<IsolateRunnerInterface>()); });
    }
    registry->registerLazySingleton<ParseLogFile>(
        [registry] { return std::make_shared<ParseLogFile>(registry->get<LogFileParser>()); });
    // The analysis gets its clock and its isolate runner from the registry, so both must be
    // registered before the first use.
    registry->registerLazySingleton<AnalyzeLogEntries>([registry] {
        return std::make_shared<AnalyzeLogEntries>(registry->get<IsolateRunnerInterface>(), registry->get<WallClock>());
    });
    registry->registerLazySingleton<CompareLogSessions>([] { return std::make_shared<CompareLogSessions>(); });
    registry->registerLazySingleton<ConvertHistoryLogs>([] { return std::make_shared<ConvertHistoryLogs>(); });
    registry->registerLazySingleton<GetCurrentSessionFile>(
        [registry] { return std::make_shared<GetCurrentSessionFile>(diagnosticLogsOptional<LogFileStore>(registry)); });
    // The use case gets a function rather than the desktop services. The inner lambda looks them
    // up at each pick, so building the use case, and the cubits that hold it, works even before
    // DesktopServices is registered.
    registry->registerLazySingleton<ImportExternalLogFile>([registry] {
        return std::make_shared<ImportExternalLogFile>(
            [registry] { return DiagnosticLogsDI::pickLogFile(registry->get<DesktopServices>()); });
    });

    registry->registerLazySingleton<DiagnosticLogsPreferences>(
        [registry] { return std::make_shared<DiagnosticLogsPreferences>(registry->get<PreferenceStore>()); });

    // A fresh state holder for every opening of its screen.
    registry->registerFactory<ExportOptionsCubit>([] { return std::make_shared<ExportOptionsCubit>(); });
    // Each new cubit fetches its use cases from the registry, so the cubits hold the screen's
    // state while the use cases behind them are shared.
    registry->registerFactory<ExportLogsCubit>([registry] {
        return std::make_shared<ExportLogsCubit>(registry->get<ExportDiagnosticLogsWithOptions>(),
                                                 registry->get<ClearDiagnosticLogs>());
    });
    // The three file use cases are required, but the share sheet may be missing, in which case the
    // cubit is still created and gets a null pointer for it.
    registry->registerFactory<LogFilesCubit>([registry] {
        return std::make_shared<LogFilesCubit>(LogFilesCubit::Dependencies{
            registry->get<GetLogFiles>(), registry->get<DeleteLogFile>(), registry->get<DeleteAllLogFiles>(),
            diagnosticLogsOptional<ShareSheet>(registry)});
    });
    // Braces fill the Dependencies members in declaration order, so the arguments must follow the
    // order of that struct. LogHistory is the optional one here; the parser, import and analysis
    // use cases must resolve or the cubit cannot be built.
    registry->registerFactory<LogAnalyticsCubit>([registry] {
        return std::make_shared<LogAnalyticsCubit>(LogAnalyticsCubit::Dependencies{
            registry->get<ParseLogFile>(), registry->get<ImportExternalLogFile>(),
            registry->get<GetCurrentSessionFile>(), registry->get<ConvertHistoryLogs>(),
            registry->get<AnalyzeLogEntries>(), diagnosticLogsOptional<LogHistory>(registry)});
    });
    // The comparison draws on the same parsing, import and analysis use cases as the analytics
    // cubit and adds CompareLogSessions. LogHistory comes in the middle of this list, not at the
    // end, and may again be null.
    registry->registerFactory<SessionComparisonCubit>([registry] {
        return std::make_shared<SessionComparisonCubit>(SessionComparisonCubit::Dependencies{
            registry->get<ParseLogFile>(), registry->get<AnalyzeLogEntries>(), registry->get<CompareLogSessions>(),
            registry->get<ImportExternalLogFile>(), diagnosticLogsOptional<LogHistory>(registry),
            registry->get<ConvertHistoryLogs>(), registry->get<GetCurrentSessionFile>()});
    });
}

} // namespace tovrin
