#include "core/shared/changelog/platform_device_id_source.h"

#include "core/error/exceptions.h"

#include <QFile>

#include <utility>

namespace tovrin {

QStringList MachineIdDeviceIdSource::defaultPaths() {
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

MachineIdDeviceIdSource::MachineIdDeviceIdSource(QStringList candidatePaths)
    : m_candidatePaths(std::move(candidatePaths)) {}

QString MachineIdDeviceIdSource::deviceId() {
    for (const QString& path : std::as_const(m_candidatePaths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray content = file.readAll();
        // readAll answers empty both for an empty file and for a failed read; only the latter falls through.
        if (file.error() != QFileDevice::NoError) {
            continue;
        }
        return QString::fromUtf8(content).trimmed();
    }
    throw StateError(QStringLiteral("No readable machine id in: %1").arg(m_candidatePaths.join(QStringLiteral(", "))));
}

} // namespace tovrin
