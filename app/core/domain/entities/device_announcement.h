#pragma once

#include "core/domain/entities/project_maps.h"
#include "core/util/date_time.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Compilers in GNU mode, and Qt's moc, predefine `linux` as a macro; here it names a platform.
#ifdef linux
#undef linux
#endif

namespace tovrin {

// Where the evidence for a device came from: its mDNS TXT record, or an inbound WebSocket contact.
enum class AnnouncementSource { mdns, inboundWs };

// The device kind a peer's name suggests, for its icon.
enum class PeerPlatform { iOS, android, windows, macOS, linux, unknown };

// "AnnouncementSource.mdns", "PeerPlatform.linux".
QString toString(AnnouncementSource source);
QString toString(PeerPlatform platform);

// The platform a device name suggests: the first of iphone, ipad, android, windows, mac, linux that the
// lower-cased name contains; unknown otherwise.
PeerPlatform peerPlatformFromDeviceName(const QString& deviceName);

// Another device's announcement as parsed from its TXT record (or built from an inbound contact).
struct DeviceAnnouncement {
    static constexpr int kTtlSeconds = 120;

    QString deviceId;
    QString userId;
    QString deviceName;
    // Never empty in a parsed announcement.
    QString ipAddress;
    // Every dialable address known for the device.
    QStringList candidateIps;
    // The addresses the device itself declared in its TXT record.
    QStringList txtCandidateIps;
    int port = 0;
    QStringList projectIds;
    int schemaVer = 1;
    DateTime receivedAt;
    int ttl = kTtlSeconds;
    std::optional<QString> inviteCode;
    std::optional<ProjectCounts> changelogCounts;
    std::optional<qint64> lastChangeAt;
    std::optional<QString> pinnedDeviceId;
    std::optional<ProjectPins> pinnedDevicesByProject;
    std::optional<DateTime> announcedAt;
    std::optional<qint64> annEpoch;
    std::optional<QString> projHash;
    std::optional<bool> projHashMatches;
    std::optional<ProjectCounts> clLmax;
    std::optional<QString> clDevId;
    std::optional<QString> clDevIdLeg;
    AnnouncementSource source = AnnouncementSource::mdns;

    // Whether the announcement carries this invite code; codes compare upper-cased.
    bool hasInviteCode(const QString& code) const;

    bool operator==(const DeviceAnnouncement&) const = default;
};

} // namespace tovrin
