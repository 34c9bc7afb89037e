#pragma once

#include <QString>

namespace tovrin {

// What the operating system tells about this machine.
struct DeviceInfo {
    QString computerName;
    QString osName;           // "Linux", "Windows"
    QString osDisplayVersion; // the distribution or release the system shows to people
    QString osBuildNumber;    // the kernel version or OS build
    QString machineId;        // the system's stable machine identifier; empty when it has none

    bool operator==(const DeviceInfo&) const = default;
};

// Reads the device information; throws when the system cannot tell.
class DeviceInfoService {
public:
    virtual ~DeviceInfoService() = default;
    virtual DeviceInfo read() = 0;
};

// The real one, through QSysInfo.
class QtDeviceInfoService final : public DeviceInfoService {
public:
    DeviceInfo read() override;
};

// The application's name, version and build number, as the package declares them.
struct PackageInfo {
    QString appName;
    QString version;
    QString buildNumber;

    bool operator==(const PackageInfo&) const = default;
};

// Reads the package information; throws when it cannot be read.
class PackageInfoProvider {
public:
    virtual ~PackageInfoProvider() = default;
    virtual PackageInfo read() = 0;
};

// The values this build was made with.
class BuildPackageInfoProvider final : public PackageInfoProvider {
public:
    PackageInfo read() override;
};

// The platform word of file names, session contexts and exports: "linux" here, "windows" on Windows.
QString platformName();

} // namespace tovrin
