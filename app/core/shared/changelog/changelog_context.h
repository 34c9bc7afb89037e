#pragma once

#include <QString>

namespace tovrin {

// Who records a change, where: the project, the user and this device.
struct ChangelogContext {
    QString projectId;
    QString userId;
    QString deviceId;

    QString toString() const {
        return QStringLiteral("ChangelogContext(projectId: ") + projectId + QStringLiteral(", userId: ") + userId +
               QStringLiteral(", deviceId: ") + deviceId + QLatin1Char(')');
    }
    bool operator==(const ChangelogContext&) const = default;
};

} // namespace tovrin
