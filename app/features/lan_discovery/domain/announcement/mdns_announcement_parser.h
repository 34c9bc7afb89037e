#pragma once

#include "core/domain/entities/device_announcement.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;

// Stripped service name → the last TXT attributes accepted for it. Owned by the mDNS back-end.
using MdnsAttributeCache = QMap<QString, MdnsAttributeMap>;

// Turns a resolved service of another device into its announcement. Never throws for malformed input:
// a record that cannot give an announcement gives none and one log line (or the malformed callback).
class MdnsAnnouncementParser {
public:
    // Told a device id that is alive although no announcement came of its record.
    using SeenCallback = std::function<void(const QString& deviceId)>;
    // Told the service name and the keys of a record without the required keys.
    using MalformedTxtCallback = std::function<void(const QString& serviceName, const QStringList& keys)>;

    // The latest epoch time, in milliseconds, that a time can have (the range of a calendar date);
    // a "ts" beyond it is no time at all.
    static constexpr qint64 kMaxEpochMilliseconds = 8'640'000'000'000'000;

    // `port` is the resolved service's port (0 or less when none); `host` the address the resolver
    // reported. Merges a fresh "ts" into the clock and stores an accepted record in the cache.
    static std::optional<DeviceAnnouncement> parse(const MdnsAttributeMap& attributes, Clock& clock,
                                                   const std::optional<QString>& host, MdnsAttributeCache& cache,
                                                   const std::optional<QString>& ownDeviceId, CategorizedLogger& logger,
                                                   const SeenCallback& onSeen, int port, const QString& serviceName,
                                                   const QStringList& resolverAddresses = {},
                                                   const MalformedTxtCallback& onMalformedTxt = {});

    // "velk-sync-<id>" (with or without a collision suffix) → "<id>"; none for other names or an empty id.
    static std::optional<QString> deviceIdFromServiceName(const QString& serviceName);
};

} // namespace tovrin
