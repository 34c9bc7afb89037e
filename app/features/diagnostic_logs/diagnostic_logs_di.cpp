#include "features/diagnostic_logs/diagnostic_logs_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/export/log_export_service.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/wall_clock.h"
#include "features/diagnostic_logs/domain/usecases/export_diagnostic_logs.h"

namespace tovrin {

void DiagnosticLogsDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<ExportDiagnosticLogs>(
        [registry] { return std::make_shared<ExportDiagnosticLogs>(registry->get<LogExportService>()); });
    registry->registerLazySingleton<LogFileParser>([registry] {
        return std::make_shared<JsonlLogFileParser>(registry->get<IsolateRunnerInterface>(),
                                                    registry->get<WallClock>());
    });
}

} // namespace tovrin
