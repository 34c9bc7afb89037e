/*
 * Asks the platform services for the version and device name on the first resolve and answers
 * later calls from m_context. A failed read is replaced by a fixed word.
 */
#include "core/shared/logger/files/platform_log_file_context_resolver.h"

namespace tovrin {

PlatformLogFileContextResolver::PlatformLogFileContextResolver(std::shared_ptr<DeviceInfoService> deviceInfo,
                                                               std::shared_ptr<PackageInfoProvider> packageInfo)
    : m_deviceInfo(std::move(deviceInfo)), m_packageInfo(std::move(packageInfo)) {}

LogFileContext PlatformLogFileContextResolver::resolve() {
    if (m_context) {
        return *m_context;
    }
    LogFileContext context;
    // The writer cannot report a failure anywhere, so a platform that cannot tell gives fixed words.
    try {
        // Two separate try blocks keep the parts independent: a failed version read still leaves
        // the real device name.
        const PackageInfo package = m_packageInfo->read();
        context.appVersion = package.version + QLatin1Char('+') + package.buildNumber;
    } catch (...) {
        context.appVersion = QStringLiteral("unknown");
    }
    try {
        context.device = m_deviceInfo->read().computerName;
    } catch (...) {
        context.device = QStringLiteral("unknown_device");
    }
    context.platform = platformName();
    // Fallback words are kept too, so a failed read is not tried again.
    m_context = context;
    return context;
}

} // namespace tovrin
