/*
 * Fills the device record from QSysInfo and the package record from build macros. Which system is
 * named is settled by the preprocessor, so a build for anything but Windows or macOS reports
 * Linux, both in osName and in platformName().
 */
#include "core/infrastructure/platform/device_info_service.h"

#include "core/infrastructure/app/app_paths.h"

#include <QSysInfo>

#ifndef TOVRIN_VERSION
// Stands in when the build defines no version. A defined one must be a string literal, since
// QStringLiteral needs it at compile time.
#define TOVRIN_VERSION "0.0.0"
#endif
#ifndef TOVRIN_BUILD_NUMBER
#define TOVRIN_BUILD_NUMBER "1"
#endif

namespace tovrin {

DeviceInfo QtDeviceInfoService::read() {
    DeviceInfo info;
    info.computerName = QSysInfo::machineHostName();
#if defined(Q_OS_WIN)
    info.osName = QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    info.osName = QStringLiteral("macOS");
#else
    info.osName = QStringLiteral("Linux");
#endif
    info.osDisplayVersion = QSysInfo::prettyProductName();
    info.osBuildNumber = QSysInfo::kernelVersion();
    info.machineId = QString::fromLatin1(QSysInfo::machineUniqueId());
    return info;
}

PackageInfo BuildPackageInfoProvider::read() {
    return PackageInfo{QString::fromLatin1(AppPaths::kApplicationName), QStringLiteral(TOVRIN_VERSION),
                       QStringLiteral(TOVRIN_BUILD_NUMBER)};
}

QString platformName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

} // namespace tovrin
