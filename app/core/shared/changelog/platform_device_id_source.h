#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// The identifier the operating system reports for this computer. Throws when it cannot be read.
class PlatformDeviceIdSource {
public:
    virtual ~PlatformDeviceIdSource() = default;

    virtual QString deviceId() = 0;
};

// Linux: the systemd/D-Bus machine id. The first candidate file that can be opened wins, even when
// it is empty, so the identifier does not silently change between the two locations.
class MachineIdDeviceIdSource final : public PlatformDeviceIdSource {
public:
    static QStringList defaultPaths();

    explicit MachineIdDeviceIdSource(QStringList candidatePaths = defaultPaths());

    // The trimmed content of the first readable candidate; throws StateError when none is readable.
    QString deviceId() override;

private:
    QStringList m_candidatePaths;
};

} // namespace tovrin
