#pragma once

#include "core/infrastructure/app/service_locator.h"
#include "core/shared/changelog/platform_device_id_source.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Registers change recording: prepares the legacy change-record device id first (the database's
// upgrade to schema 10 reads it), then the hash generator, context provider, local-index provider,
// repository and the three recording use cases.
class ChangelogDI {
public:
    static QCoro::Task<void> registerServices(ServiceLocator& registry,
                                              std::shared_ptr<PlatformDeviceIdSource> platformDeviceId);
};

} // namespace tovrin
