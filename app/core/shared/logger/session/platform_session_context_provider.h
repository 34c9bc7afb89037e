#pragma once

#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/session/log_session_context.h"
#include "core/util/wall_clock.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// Collects the description of this run once, from the package, the device and the clock. Never fails:
// whatever cannot be read becomes "unknown", so the logger always has a session to stamp entries with.
class PlatformSessionContextProvider {
public:
    PlatformSessionContextProvider(QString environment, QString locale, std::shared_ptr<DeviceInfoService> deviceInfo,
                                   std::shared_ptr<PackageInfoProvider> packageInfo,
                                   std::shared_ptr<const WallClock> clock);

    // Built on the first call; every later call returns the same context.
    QCoro::Task<LogSessionContext> collect();

private:
    LogSessionContext build() const;

    QString m_environment;
    QString m_locale;
    std::shared_ptr<DeviceInfoService> m_deviceInfo;
    std::shared_ptr<PackageInfoProvider> m_packageInfo;
    std::shared_ptr<const WallClock> m_clock;
    std::optional<LogSessionContext> m_context;
};

} // namespace tovrin
