#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/announcement/project_manifest_hash.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

namespace tovrin {

namespace {

const QString kDeviceId = QStringLiteral("device_id");
const QString kUserId = QStringLiteral("user_id");
const QString kDeviceName = QStringLiteral("device_name");
const QString kSchemaVer = QStringLiteral("schema_ver");

std::optional<QString> attribute(const MdnsAttributeMap& attributes, const QString& key) {
    const auto it = attributes.constFind(key);
    return it == attributes.cend() ? std::nullopt : std::optional<QString>(it.value());
}

std::optional<QString> nonEmptyAttribute(const MdnsAttributeMap& attributes, const QString& key) {
    auto value = attribute(attributes, key);
    return value && !value->isEmpty() ? value : std::nullopt;
}

std::optional<qint64> integerAttribute(const MdnsAttributeMap& attributes, const QString& key) {
    const auto value = attribute(attributes, key);
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value->toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// The record's "ts": 0 when absent, not a number, or past any date.
qint64 announcementTime(const MdnsAttributeMap& attributes) {
    const qint64 ts = integerAttribute(attributes, QStringLiteral("ts")).value_or(0);
    return ts > MdnsAnnouncementParser::kMaxEpochMilliseconds ? 0 : ts;
}

// "ip_addr" when it is an address at all; anything else counts as absent.
std::optional<QString> txtAddress(const MdnsAttributeMap& attributes) {
    auto value = attribute(attributes, QStringLiteral("ip_addr"));
    return value && MdnsTxtProcessor::isPlausibleAddress(*value) ? value : std::nullopt;
}

Json jsonList(const QStringList& items) {
    Json list = Json::array();
    for (const QString& item : items) {
        list.push_back(item);
    }
    return list;
}

// What steps 8 to 12 of a parse settle before the record is accepted.
struct ResolvedRecord {
    QString deviceId;
    QStringList projectIds;
    int schemaVer = 1;
    QString primary;
    std::optional<QString> txtIp;
    QStringList resolverList;
    int port = 0;
};

// Steps 8 to 12, shared by a fresh record and one taken from the cache. The logger is given only for a
// fresh record.
std::optional<ResolvedRecord> resolveRecord(const MdnsAttributeMap& attributes, const std::optional<QString>& host,
                                            int port, const QStringList& resolverAddresses, CategorizedLogger* logger) {
    const auto deviceId = attribute(attributes, kDeviceId);
    const auto schemaText = attribute(attributes, kSchemaVer);
    if (!deviceId || !schemaText || !attributes.contains(kUserId) || !attributes.contains(kDeviceName)) {
        return std::nullopt;
    }
    ResolvedRecord record;
    record.deviceId = *deviceId;
    if (const auto raw = nonEmptyAttribute(attributes, QStringLiteral("project_ids"))) {
        record.projectIds = raw->split(QLatin1Char(','));
    }
    bool schemaOk = false;
    record.schemaVer = schemaText->toInt(&schemaOk);
    if (!schemaOk) {
        record.schemaVer = 1;
    }

    record.txtIp = txtAddress(attributes);
    const QString platformHost = host.value_or(QString());
    if (logger && host && record.txtIp && *host != *record.txtIp) {
        logger->d(QStringLiteral("Resolved host differs from TXT ip_addr — TXT address stays primary, resolved host "
                                 "remains a candidate"),
                  Json{{"platformHost", platformHost}, {"txtIp", *record.txtIp}});
    }
    std::optional<QString> dialableHost;
    if (host && isDialableIpv4(host->trimmed())) {
        dialableHost = host->trimmed();
    } else if (logger && !platformHost.isEmpty()) {
        logger->d(QStringLiteral("Resolved host is not a dialable IPv4 address — dropped from candidates"),
                  Json{{"platformHost", platformHost}});
    }
    record.resolverList = resolverAddresses;
    if (dialableHost) {
        record.resolverList.append(*dialableHost);
    }
    record.primary = record.txtIp ? *record.txtIp : dialableHost.value_or(QString());

    record.port = port;
    if (record.port <= 0) {
        bool portOk = false;
        record.port = attribute(attributes, QStringLiteral("ws_port")).value_or(QString()).toInt(&portOk);
        if (!portOk) {
            record.port = 0;
        }
    }
    if (record.primary.isEmpty()) {
        if (logger) {
            logger->w(QStringLiteral("Peer discovered with unresolved address — skipping"),
                      Json{{"deviceId", record.deviceId},
                           {"platformHost", jsonOrNull(host)},
                           {"txtIp", jsonOrNull(attribute(attributes, QStringLiteral("ip_addr")))}});
        }
        return std::nullopt;
    }
    return record;
}

// Steps 14 and 16: the announcement of an accepted record.
DeviceAnnouncement announcementFrom(const MdnsAttributeMap& attributes, const ResolvedRecord& record, qint64 ts,
                                    Clock& clock) {
    DeviceAnnouncement announcement;
    announcement.deviceId = record.deviceId;
    announcement.userId = attribute(attributes, kUserId).value_or(QString());
    announcement.deviceName = attribute(attributes, kDeviceName).value_or(QString());
    announcement.ipAddress = record.primary;
    const auto ipAddr2 = attribute(attributes, QStringLiteral("ip_addr2"));
    announcement.candidateIps = MdnsTxtProcessor::parseCandidateIps(record.primary, ipAddr2, record.resolverList);
    announcement.txtCandidateIps = MdnsTxtProcessor::parseCandidateIps(record.txtIp.value_or(QString()), ipAddr2);
    announcement.port = record.port;
    announcement.projectIds = record.projectIds;
    announcement.schemaVer = record.schemaVer;
    announcement.receivedAt = clock.now().toUtc();
    announcement.ttl = DeviceAnnouncement::kTtlSeconds;
    announcement.inviteCode = nonEmptyAttribute(attributes, QStringLiteral("invite_code"));
    announcement.changelogCounts = MdnsTxtProcessor::parseChangelogCounts(
        attribute(attributes, QStringLiteral("cl_counts")), attribute(attributes, QStringLiteral("changelog_count")),
        record.projectIds);
    announcement.lastChangeAt = integerAttribute(attributes, QStringLiteral("last_change_at"));
    announcement.pinnedDeviceId = nonEmptyAttribute(attributes, QStringLiteral("pinned_device_id"));
    announcement.pinnedDevicesByProject =
        MdnsTxtProcessor::parsePinnedDevicesByProject(attribute(attributes, QStringLiteral("pinned_devs")));
    if (ts > 0) {
        announcement.announcedAt = DateTime::fromMillisecondsSinceEpoch(ts, true);
    }
    announcement.annEpoch = integerAttribute(attributes, QStringLiteral("ann_epoch"));
    if (const auto hash = attribute(attributes, QStringLiteral("proj_hash"))) {
        announcement.projHash = hash->toLower();
        announcement.projHashMatches = ProjectManifestHash::matchesProjectIds(*hash, record.projectIds);
    }
    announcement.clLmax = MdnsTxtProcessor::parseLocalMaxIndex(attribute(attributes, QStringLiteral("cl_lmax")));
    announcement.clDevId = nonEmptyAttribute(attributes, QStringLiteral("cl_dev_id"));
    announcement.clDevIdLeg = nonEmptyAttribute(attributes, QStringLiteral("cl_dev_id_leg"));
    announcement.source = AnnouncementSource::mdns;
    return announcement;
}

} // namespace

std::optional<DeviceAnnouncement> MdnsAnnouncementParser::parse(
    const MdnsAttributeMap& attributes, Clock& clock, const std::optional<QString>& host, MdnsAttributeCache& cache,
    const std::optional<QString>& ownDeviceId, CategorizedLogger& logger, const SeenCallback& onSeen, int port,
    const QString& serviceName, const QStringList& resolverAddresses, const MalformedTxtCallback& onMalformedTxt) {
    const auto seen = [&onSeen](const QString& deviceId) {
        if (onSeen) {
            onSeen(deviceId);
        }
    };
    // 1. Nothing to read: the instance name may still tell who is alive.
    if (attributes.isEmpty() || !attributes.contains(kDeviceId)) {
        const auto nameId = deviceIdFromServiceName(serviceName);
        if (nameId && nameId != ownDeviceId) {
            seen(*nameId);
        }
        if (onMalformedTxt) {
            onMalformedTxt(serviceName, attributes.keys());
        } else {
            logger.d(QStringLiteral("Unusable mDNS TXT (missing required keys)"),
                     Json{{"serviceName", serviceName}, {"attributes", jsonList(attributes.keys())}});
        }
        return std::nullopt;
    }
    // 2.
    const auto deviceId = attribute(attributes, kDeviceId);
    if (!attributes.contains(kUserId) || !attributes.contains(kDeviceName) || !attributes.contains(kSchemaVer)) {
        logger.d(QStringLiteral("Incomplete mDNS TXT record: ") + serviceName);
        return std::nullopt;
    }
    // 3.
    const QString cacheKey = MdnsTxtProcessor::stripCollisionSuffix(serviceName);
    // 4. A record whose id is not the one its name carries may be another instance's TXT that the
    // resolver mixed in; the last record of this instance stands in for it.
    const QString prefix = QLatin1String(MdnsTxtProcessor::kInstancePrefix);
    if (serviceName.startsWith(prefix)) {
        const QString nameId = cacheKey.mid(prefix.size());
        if (nameId != *deviceId) {
            if (ownDeviceId && nameId == *ownDeviceId) {
                logger.v(QStringLiteral("Skipping own announcement"));
                return std::nullopt;
            }
            const Json data{{"serviceName", serviceName}, {"nameDeviceId", nameId}, {"attributeDeviceId", *deviceId}};
            const auto cached = cache.constFind(cacheKey);
            if (cached != cache.cend() && attribute(*cached, kDeviceId) == nameId) {
                logger.d(QStringLiteral("TXT cross-contamination detected — using cached attributes"), data);
                const MdnsAttributeMap cachedAttributes = *cached;
                const auto record = resolveRecord(cachedAttributes, host, port, resolverAddresses, nullptr);
                if (!record) {
                    return std::nullopt;
                }
                return announcementFrom(cachedAttributes, *record, announcementTime(cachedAttributes), clock);
            }
            logger.d(QStringLiteral("Skipping announcement: device_id in attributes does not match service name"),
                     data);
            return std::nullopt;
        }
    }
    // 5.
    if (ownDeviceId && *deviceId == *ownDeviceId) {
        logger.v(QStringLiteral("Skipping own announcement"));
        return std::nullopt;
    }
    // 6. The clock learns the peer's time whatever becomes of the record.
    const qint64 ts = announcementTime(attributes);
    if (ts > 0) {
        clock.merge(ts);
    }
    // 7.
    const auto cached = cache.constFind(cacheKey);
    if (cached != cache.cend() && ts > 0) {
        const qint64 cachedTs = announcementTime(*cached);
        if (cachedTs >= ts) {
            logger.v(QStringLiteral("Skipping duplicate/stale announcement (cached ts >= incoming)"),
                     Json{{"deviceId", *deviceId}, {"incomingTs", ts}, {"cachedTs", cachedTs}});
            seen(*deviceId);
            return std::nullopt;
        }
    }
    // 8 to 12.
    const auto record = resolveRecord(attributes, host, port, resolverAddresses, &logger);
    if (!record) {
        return std::nullopt;
    }
    // 13.
    cache.insert(cacheKey, attributes);
    // 15.
    logger.v(QStringLiteral("[mDNS-TXT] parsed attributes"), [&] {
        return Json{{"deviceId", record->deviceId},
                    {"pinnedDeviceId", jsonOrNull(attribute(attributes, QStringLiteral("pinned_device_id")))},
                    {"pinnedDevicesMapRaw", jsonOrNull(attribute(attributes, QStringLiteral("pinned_devs")))},
                    {"announcementEpoch", jsonOrNull(integerAttribute(attributes, QStringLiteral("ann_epoch")))},
                    {"localMaxIndexRaw", jsonOrNull(attribute(attributes, QStringLiteral("cl_lmax")))},
                    {"projectIds", record->projectIds.size()},
                    {"schemaVersion", record->schemaVer}};
    });
    // 14 and 16.
    return announcementFrom(attributes, *record, ts, clock);
}

std::optional<QString> MdnsAnnouncementParser::deviceIdFromServiceName(const QString& serviceName) {
    const QString prefix = QLatin1String(MdnsTxtProcessor::kInstancePrefix);
    if (!serviceName.startsWith(prefix)) {
        return std::nullopt;
    }
    const QString id = MdnsTxtProcessor::stripCollisionSuffix(serviceName.mid(prefix.size()));
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

} // namespace tovrin
