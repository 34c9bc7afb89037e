#pragma once

#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/files/log_file_context_resolver.h"

#include <memory>
#include <optional>

namespace tovrin {

// The context from the platform: read once, on the first resolve, and kept for the process.
class PlatformLogFileContextResolver final : public LogFileContextResolver {
public:
    PlatformLogFileContextResolver(std::shared_ptr<DeviceInfoService> deviceInfo,
                                   std::shared_ptr<PackageInfoProvider> packageInfo);

    // The device is "unknown_device" when the computer name cannot be read, the version "unknown"
    // when the package information cannot be read.
    LogFileContext resolve() override;

private:
    std::shared_ptr<DeviceInfoService> m_deviceInfo;
    std::shared_ptr<PackageInfoProvider> m_packageInfo;
    std::optional<LogFileContext> m_context;
};

} // namespace tovrin
