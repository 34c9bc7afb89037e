#pragma once

#include "core/domain/entities/project_maps.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// Everything this device announces about itself on the local network: who it is, where it listens,
// which projects it offers, its invite code, pins and change-record metadata. An immutable value.
class LocalDeviceInfo {
public:
    // Every announcement made by this version has this schema.
    static constexpr int kSchemaVersion = 2;

    struct Fields {
        QString deviceId;
        QString userId;
        QString deviceName;
        QString localIpAddress;
        QStringList candidateIpAddresses;
        int wsPort = 0;
        QStringList availableProjectIds;
        std::optional<QString> activeInviteCode;
        std::optional<ProjectCounts> changelogCounts;
        std::optional<qint64> lastChangeAt;
        std::optional<QString> pinnedDeviceId;
        std::optional<ProjectPins> pinnedDevicesByProject;
        std::optional<ProjectCounts> localMaxIndex;
        std::optional<ProjectVectorClocks> localMaxIndexVclock;
        std::optional<QString> changelogDeviceId;
        std::optional<QString> changelogDeviceIdLegacy;

        bool operator==(const Fields&) const = default;
    };

    // A copy's changes: an absent value keeps the old one; a set clear flag makes its field none,
    // whatever value is given. The identity (device, user, name) is always kept.
    struct Changes {
        std::optional<QString> localIpAddress;
        std::optional<QStringList> candidateIpAddresses;
        std::optional<int> wsPort;
        std::optional<QStringList> availableProjectIds;
        std::optional<QString> activeInviteCode;
        std::optional<ProjectCounts> changelogCounts;
        std::optional<qint64> lastChangeAt;
        std::optional<QString> pinnedDeviceId;
        std::optional<ProjectPins> pinnedDevicesByProject;
        std::optional<ProjectCounts> localMaxIndex;
        std::optional<ProjectVectorClocks> localMaxIndexVclock;
        std::optional<QString> changelogDeviceId;
        std::optional<QString> changelogDeviceIdLegacy;
        bool clearInviteCode = false;
        bool clearPinnedDeviceId = false;
    };

    explicit LocalDeviceInfo(Fields fields) : m_fields(std::move(fields)) {}

    const QString& deviceId() const { return m_fields.deviceId; }
    const QString& userId() const { return m_fields.userId; }
    const QString& deviceName() const { return m_fields.deviceName; }
    // The preferred address: the first candidate.
    const QString& localIpAddress() const { return m_fields.localIpAddress; }
    // All candidate local IPv4 addresses, best first.
    const QStringList& candidateIpAddresses() const { return m_fields.candidateIpAddresses; }
    // The WebSocket server's port; 0 before the server has started.
    int wsPort() const { return m_fields.wsPort; }
    const QStringList& availableProjectIds() const { return m_fields.availableProjectIds; }
    int schemaVersion() const { return kSchemaVersion; }
    const std::optional<QString>& activeInviteCode() const { return m_fields.activeInviteCode; }
    // Per-project count of logical change-record actions.
    const std::optional<ProjectCounts>& changelogCounts() const { return m_fields.changelogCounts; }
    // Epoch milliseconds of the refresh that last saw the counts or local maxima change.
    const std::optional<qint64>& lastChangeAt() const { return m_fields.lastChangeAt; }
    // The global pin.
    const std::optional<QString>& pinnedDeviceId() const { return m_fields.pinnedDeviceId; }
    const std::optional<ProjectPins>& pinnedDevicesByProject() const { return m_fields.pinnedDevicesByProject; }
    // Highest local index of this device's own change records per project.
    const std::optional<ProjectCounts>& localMaxIndex() const { return m_fields.localMaxIndex; }
    const std::optional<ProjectVectorClocks>& localMaxIndexVclock() const { return m_fields.localMaxIndexVclock; }
    const std::optional<QString>& changelogDeviceId() const { return m_fields.changelogDeviceId; }
    const std::optional<QString>& changelogDeviceIdLegacy() const { return m_fields.changelogDeviceIdLegacy; }

    const Fields& fields() const { return m_fields; }

    LocalDeviceInfo copyWith(Changes changes) const;

    bool operator==(const LocalDeviceInfo&) const = default;

private:
    Fields m_fields;
};

} // namespace tovrin
