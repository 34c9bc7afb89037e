/*
 * Registers the sync metrics recorder as a lazy singleton that takes its wall clock from the
 * registry when first built, so the registry must still exist then.
 */
#include "core/shared/metrics/metrics_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/wall_clock.h"

namespace tovrin {

void MetricsDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<SyncMetricsRecorder>(
        [registry] { return std::make_shared<SyncMetricsRecorderImpl>(registry->get<WallClock>()); });
}

} // namespace tovrin
