#pragma once

#include "core/domain/entities/project_maps.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace tovrin {

class Clock;

// The TXT record as built, in the order it is written.
using MdnsTxtAttributes = QList<std::pair<QString, QString>>;
// A TXT record as received: key → value.
using MdnsAttributeMap = QMap<QString, QString>;

// The keys of the record in the order they are written; the last two are only read.
enum class MdnsTxtKey {
    deviceId,
    userId,
    deviceName,
    projectIds,
    schemaVer,
    ts,
    annEpoch,
    projHash,
    ipAddr,
    wsPort,
    pinnedDeviceId,
    pinnedDevs,
    ipAddr2,
    clCounts,
    lastChangeAt,
    clLmax,
    clDevId,
    clDevIdLeg,
    inviteCode,
    changelogCount,
};
inline constexpr int kMdnsTxtKeyCount = static_cast<int>(MdnsTxtKey::changelogCount) + 1;

// The announcement's TXT record: built from this device's announcement state, and the readers of its
// list-valued keys. Every string of the record (key, "=", value) stays within one DNS character string:
// lengths are counted in UTF-8 bytes, list values keep whole items, and a single value is cut at a
// character boundary.
class MdnsTxtProcessor {
public:
    static constexpr const char* kServiceType = "_velk-sync._tcp";
    static constexpr const char* kDomain = "local";
    static constexpr const char* kInstancePrefix = "velk-sync-";
    // 255 bytes of a TXT string, less one length byte and the "=".
    static constexpr int kStringBudget = 253;
    // The longest text form of an IP address (IPv4-mapped IPv6).
    static constexpr int kMaxAddressLength = 45;
    // Addresses kept per record: more than any device has, far fewer than a made-up record may list.
    static constexpr int kMaxCandidateIps = 16;

    // A key that a caller adds after the fixed ones; its items are joined by "," and fitted like a list key.
    struct ExtraKey {
        QString key;
        QStringList items;
    };

    // The record in its fixed order. The clock is read once: "ts" and "ann_epoch" carry that one
    // reading. Extra keys come last; one that is empty, not printable ASCII, holds "=" or repeats a key
    // already written is left out, as is one whose fitted value is empty.
    static MdnsTxtAttributes buildAttributes(const LocalDeviceInfo& info, Clock& clock,
                                             const QList<ExtraKey>& extraKeys = {});

    // The key's text ("device_id", …). Every call hands out the same shared string.
    static const QString& keyText(MdnsTxtKey key);
    // The known key with this text, or none; the UTF-8 form matches only the exact bytes of the key.
    static std::optional<MdnsTxtKey> keyOf(QStringView text);
    static std::optional<MdnsTxtKey> keyOf(QByteArrayView utf8);

    // "velk-sync-<id> (2)" → "velk-sync-<id>".
    static QString stripCollisionSuffix(const QString& serviceName);

    // The trimmed primary, then the "ip_addr2" entries, then the resolver's addresses; dialable IPv4
    // only, each once, the first kMaxCandidateIps.
    static QStringList parseCandidateIps(const QString& primary, const std::optional<QString>& ipAddr2,
                                         const QStringList& resolverAddresses = {});
    // One step of the above: the trimmed address is added when it is dialable, not yet listed and the list
    // is not full.
    static void addCandidateIp(QStringList& candidates, QStringView address);
    static std::optional<ProjectCounts> parseChangelogCounts(const std::optional<QString>& clCounts,
                                                             const std::optional<QString>& changelogCount,
                                                             const QStringList& projectIds);
    static std::optional<ProjectPins> parsePinnedDevicesByProject(const std::optional<QString>& pinnedDevs);
    static std::optional<ProjectCounts> parseLocalMaxIndex(const std::optional<QString>& clLmax);
    // A decimal integer exactly as QString::toLongLong reads it, or none. Plain digits, as every number
    // of a record built here is written, are read without the locale's number parser.
    static std::optional<qint64> parseInteger(QStringView text);

    // A TXT address value that may be used at all: at most 45 characters and an IP address of either
    // family. Anything else counts as absent, so a record cannot plant arbitrary text as an address.
    static bool isPlausibleAddress(const QString& address);

    // The list joined by "," with as many whole items, from the first, as fit beside the key.
    static QString fitList(const QString& key, const QStringList& items);
    // The value, cut at the last character boundary that lets it fit beside the key.
    static QString fitValue(const QString& key, const QString& value);
    static int utf8Length(QStringView text);
};

} // namespace tovrin
