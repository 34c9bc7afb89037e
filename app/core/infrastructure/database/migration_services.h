#pragma once

#include "core/infrastructure/database/images_folder_provider.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/metrics/sync_metrics_recorder.h"

#include <memory>

namespace tovrin::db {

// What the migration steps take from the rest of the program. Any of them may be missing: metrics
// are then not recorded, and the device-id step is skipped without a preference store.
struct MigrationServices {
    std::shared_ptr<SyncMetricsRecorder> metrics;
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<ImagesFolderProvider> imagesFolder;

    // The services registered in the registry at the moment of the call; the default images folder
    // when none is registered.
    static MigrationServices fromRegistry();
};

} // namespace tovrin::db
