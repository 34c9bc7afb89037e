/*
 * Turns the TXT attributes of one resolved mDNS service into a device announcement, or into
 * nothing when the record is incomplete, our own, stale or without an address. The parse first
 * settles whose record it is, then whether it is newer than the cached one, then which address and
 * port it offers, and only then builds the announcement. Along the way it changes state that
 * belongs to the caller: it merges the peer's time into the clock, stores accepted attributes in
 * the cache under the instance name, and reports through onSeen a peer that is alive but yields no
 * announcement. The cache serves two ends, spotting repeated records and standing in for a record
 * that carries another device's id.
 */
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/changelog/ahead_of_clock.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/announcement/project_manifest_hash.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <array>

namespace tovrin {

namespace {

// The record's known keys, found in one walk over the map instead of one look-up per key. It points
// into the map, which must outlive it unchanged.
class TxtRecordFields {
public:
    // Keys that keyOf does not know are left out, and a slot without a value stays null, which the
    // readers below take as absent.
    explicit TxtRecordFields(const MdnsAttributeMap& attributes) {
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            if (const auto key = MdnsTxtProcessor::keyOf(it.key())) {
                m_values[static_cast<std::size_t>(*key)] = &it.value();
            }
        }
    }

    // Presence only: a key with an empty value counts as present, unlike in nonEmptyText.
    bool has(MdnsTxtKey key) const { return m_values[static_cast<std::size_t>(key)] != nullptr; }

    std::optional<QString> text(MdnsTxtKey key) const {
        const QString* value = m_values[static_cast<std::size_t>(key)];
        return value != nullptr ? std::optional<QString>(*value) : std::nullopt;
    }

    std::optional<QString> nonEmptyText(MdnsTxtKey key) const {
        const QString* value = m_values[static_cast<std::size_t>(key)];
        return value != nullptr && !value->isEmpty() ? std::optional<QString>(*value) : std::nullopt;
    }

    std::optional<qint64> integer(MdnsTxtKey key) const {
        const QString* value = m_values[static_cast<std::size_t>(key)];
        return value != nullptr ? MdnsTxtProcessor::parseInteger(*value) : std::nullopt;
    }

    // The record's "ts": 0 when absent, not a number, or past any date.
    qint64 announcementTime() const {
        // A negative number comes through as it is, so callers test for ts > 0 and not for ts !=
        // 0.
        const qint64 ts = integer(MdnsTxtKey::ts).value_or(0);
        return ts > MdnsAnnouncementParser::kMaxEpochMilliseconds ? 0 : ts;
    }

    // "ip_addr" when it is an address at all; anything else counts as absent.
    std::optional<QString> txtAddress() const {
        auto value = text(MdnsTxtKey::ipAddr);
        return value && MdnsTxtProcessor::isPlausibleAddress(*value) ? value : std::nullopt;
    }

private:
    std::array<const QString*, kMdnsTxtKeyCount> m_values{};
};

Json jsonList(const QStringList& items) {
    Json list = Json::array();
    for (const QString& item : items) {
        list.push_back(item);
    }
    return list;
}

// What steps 8 to 12 of a parse settle before the record is accepted.
struct ResolvedRecord {
    // Copied texts, so these fields do not depend on the attribute map; resolverAddresses below
    // does point at the caller's list, and the record must not outlive that.
    QString deviceId;
    QStringList projectIds;
    int schemaVer = 1;
    // The TXT address when there is one, else the dialable host; never empty in a record that
    // resolveRecord returns.
    QString primary;
    std::optional<QString> txtIp;
    // The resolver's addresses, then the dialable resolved host, make the resolver list.
    const QStringList* resolverAddresses = nullptr;
    std::optional<QString> dialableHost;
    // 0 when neither the resolver nor the TXT record gave a usable number; that alone does not
    // reject the record.
    int port = 0;
};

// Steps 8 to 12, shared by a fresh record and one taken from the cache. The logger is given only for a
// fresh record.
std::optional<ResolvedRecord> resolveRecord(const TxtRecordFields& fields, const std::optional<QString>& host, int port,
                                            const QStringList& resolverAddresses, CategorizedLogger* logger) {
    // For a fresh record the parse has already made these checks. A cached one comes from a map
    // the caller owns, so they are made here for both.
    const auto deviceId = fields.text(MdnsTxtKey::deviceId);
    const auto schemaText = fields.text(MdnsTxtKey::schemaVer);
    if (!deviceId || !schemaText || !fields.has(MdnsTxtKey::userId) || !fields.has(MdnsTxtKey::deviceName)) {
        return std::nullopt;
    }
    ResolvedRecord record;
    record.deviceId = *deviceId;
    // An empty value must not reach split, which would turn it into a list holding one empty id.
    // "a,b" gives the two ids a and b.
    if (const auto raw = fields.nonEmptyText(MdnsTxtKey::projectIds)) {
        record.projectIds = raw->split(QLatin1Char(','));
    }
    bool schemaOk = false;
    // A schema version that is not a number does not cost the peer its announcement; it is read as
    // version 1.
    record.schemaVer = schemaText->toInt(&schemaOk);
    if (!schemaOk) {
        record.schemaVer = 1;
    }

    record.txtIp = fields.txtAddress();
    const QString platformHost = host.value_or(QString());
    if (logger && host && record.txtIp && *host != *record.txtIp) {
        logger->d(QStringLiteral("Resolved host differs from TXT ip_addr — TXT address stays primary, resolved host "
                                 "remains a candidate"),
                  Json{{"platformHost", platformHost}, {"txtIp", *record.txtIp}});
    }
    // The host is trimmed before the test, and the trimmed form is the one kept as a candidate.
    if (host) {
        QString trimmedHost = host->trimmed();
        if (isDialableIpv4(trimmedHost)) {
            record.dialableHost = std::move(trimmedHost);
        }
    }
    // Logged only when a host was given and refused; a missing or empty host is passed over in
    // silence.
    if (!record.dialableHost && logger && !platformHost.isEmpty()) {
        logger->d(QStringLiteral("Resolved host is not a dialable IPv4 address — dropped from candidates"),
                  Json{{"platformHost", platformHost}});
    }
    record.resolverAddresses = &resolverAddresses;
    // With both a TXT address and a dialable host, the TXT address becomes the primary and the
    // host only joins the candidates later. Without a TXT address the host moves up to primary.
    record.primary = record.txtIp ? *record.txtIp : record.dialableHost.value_or(QString());

    // A positive port from the resolver wins. With port 0 and a wsPort text of "8765" the result
    // is 8765; with no text, or one that is not a number, it is 0.
    record.port = port;
    if (record.port <= 0) {
        bool portOk = false;
        record.port = fields.text(MdnsTxtKey::wsPort).value_or(QString()).toInt(&portOk);
        if (!portOk) {
            record.port = 0;
        }
    }
    // Resolver addresses do not count here: a record that has them but neither a plausible TXT
    // address nor a dialable host is still dropped. The log shows the raw ipAddr text, so a value
    // refused as implausible can be seen.
    if (record.primary.isEmpty()) {
        if (logger) {
            logger->w(QStringLiteral("Peer discovered with unresolved address — skipping"),
                      Json{{"deviceId", record.deviceId},
                           {"platformHost", jsonOrNull(host)},
                           {"txtIp", jsonOrNull(fields.text(MdnsTxtKey::ipAddr))}});
        }
        return std::nullopt;
    }
    return record;
}

// Steps 14 and 16: the announcement of an accepted record.
DeviceAnnouncement announcementFrom(const TxtRecordFields& fields, const ResolvedRecord& record, qint64 ts,
                                    Clock& clock) {
    using K = MdnsTxtKey;
    DeviceAnnouncement announcement;
    announcement.deviceId = record.deviceId;
    announcement.userId = fields.text(K::userId).value_or(QString());
    announcement.deviceName = fields.text(K::deviceName).value_or(QString());
    announcement.ipAddress = record.primary;
    const auto ipAddr2 = fields.text(K::ipAddr2);
    // Built from TXT values alone, so that addresses the peer announced itself stay apart from
    // those the resolver added to candidateIps.
    announcement.txtCandidateIps = MdnsTxtProcessor::parseCandidateIps(record.txtIp.value_or(QString()), ipAddr2);
    // The primary and "ip_addr2", then the resolver list. With a TXT address the first part is the TXT list.
    announcement.candidateIps =
        record.txtIp ? announcement.txtCandidateIps : MdnsTxtProcessor::parseCandidateIps(record.primary, ipAddr2);
    // The order of the calls is the order in which candidates are offered: announced addresses,
    // then the resolver's, then the host.
    for (const QString& address : *record.resolverAddresses) {
        MdnsTxtProcessor::addCandidateIp(announcement.candidateIps, address);
    }
    if (record.dialableHost) {
        MdnsTxtProcessor::addCandidateIp(announcement.candidateIps, *record.dialableHost);
    }
    announcement.port = record.port;
    announcement.projectIds = record.projectIds;
    announcement.schemaVer = record.schemaVer;
    // Our own clock's time of receipt; announcedAt below is the peer's time and stays unset when
    // the record has no positive ts.
    announcement.receivedAt = clock.now().toUtc();
    announcement.ttl = DeviceAnnouncement::kTtlSeconds;
    announcement.inviteCode = fields.nonEmptyText(K::inviteCode);
    // The per-project counts and the single count are handed over together with the project ids of
    // the same record, so all three come from one announcement.
    announcement.changelogCounts = MdnsTxtProcessor::parseChangelogCounts(
        fields.text(K::clCounts), fields.text(K::changelogCount), record.projectIds);
    announcement.lastChangeAt = fields.integer(K::lastChangeAt);
    announcement.pinnedDeviceId = fields.nonEmptyText(K::pinnedDeviceId);
    announcement.pinnedDevicesByProject = MdnsTxtProcessor::parsePinnedDevicesByProject(fields.text(K::pinnedDevs));
    if (ts > 0) {
        announcement.announcedAt = DateTime::fromMillisecondsSinceEpoch(ts, true);
    }
    announcement.annEpoch = fields.integer(K::annEpoch);
    // Without a hash, projHash and projHashMatches keep their defaults. The hash is recomputed
    // from the ids as split above, so an id missing from the list shows up as a mismatch.
    if (const auto hash = fields.text(K::projHash)) {
        announcement.projHash = hash->toLower();
        // The same test as ProjectManifestHash::matchesProjectIds, on the hash lower-cased once.
        announcement.projHashMatches = ProjectManifestHash::fromProjectIds(record.projectIds) == *announcement.projHash;
    }
    announcement.clLmax = MdnsTxtProcessor::parseLocalMaxIndex(fields.text(K::clLmax));
    announcement.clDevId = fields.nonEmptyText(K::clDevId);
    announcement.clDevIdLeg = fields.nonEmptyText(K::clDevIdLeg);
    announcement.source = AnnouncementSource::mdns;
    return announcement;
}

constexpr QLatin1StringView kParserInstancePrefix(MdnsTxtProcessor::kInstancePrefix);

} // namespace

std::optional<DeviceAnnouncement> MdnsAnnouncementParser::parse(
    const MdnsAttributeMap& attributes, Clock& clock, const std::optional<QString>& host, MdnsAttributeCache& cache,
    const std::optional<QString>& ownDeviceId, CategorizedLogger& logger, const SeenCallback& onSeen, int port,
    const QString& serviceName, const QStringList& resolverAddresses, const MalformedTxtCallback& onMalformedTxt) {
    // The callback may be empty, and calling an empty one would throw.
    const auto seen = [&onSeen](const QString& deviceId) {
        if (onSeen) {
            onSeen(deviceId);
        }
    };
    const TxtRecordFields fields(attributes);
    // 1. Nothing to read: the instance name may still tell who is alive.
    if (!fields.has(MdnsTxtKey::deviceId)) {
        // When our own id is not known, ownDeviceId is empty and differs from each name's id, so
        // the peer is reported. A record with our own name is not.
        const auto nameId = deviceIdFromServiceName(serviceName);
        if (nameId && nameId != ownDeviceId) {
            seen(*nameId);
        }
        // The callback takes the place of the log line; a caller that passes one does its own
        // reporting.
        if (onMalformedTxt) {
            onMalformedTxt(serviceName, attributes.keys());
        } else {
            logger.d(QStringLiteral("Unusable mDNS TXT (missing required keys)"),
                     Json{{"serviceName", serviceName}, {"attributes", jsonList(attributes.keys())}});
        }
        return std::nullopt;
    }
    // 2.
    const QString deviceId = *fields.text(MdnsTxtKey::deviceId);
    // Only presence is asked for, so empty values pass. Unlike step 1, this way out does not
    // report the peer as seen.
    if (!fields.has(MdnsTxtKey::userId) || !fields.has(MdnsTxtKey::deviceName) || !fields.has(MdnsTxtKey::schemaVer)) {
        logger.d(QStringLiteral("Incomplete mDNS TXT record: ") + serviceName);
        return std::nullopt;
    }
    // 3.
    const QString cacheKey = MdnsTxtProcessor::stripCollisionSuffix(serviceName);
    // 4. A record whose id is not the one its name carries may be another instance's TXT that the
    // resolver mixed in; the last record of this instance stands in for it.
    if (serviceName.startsWith(kParserInstancePrefix)) {
        // The collision suffix is already gone from cacheKey, so a renamed instance still compares
        // equal to its plain id. The slice needs the prefix to be whole in cacheKey, or it would
        // start past the end.
        const QStringView nameIdView = QStringView(cacheKey).sliced(kParserInstancePrefix.size());
        if (nameIdView != deviceId) {
            const QString nameId = nameIdView.toString();
            // The name says the instance is ours although the id says otherwise; it is dropped
            // before the cache could answer for it.
            if (ownDeviceId && nameId == *ownDeviceId) {
                logger.v(QStringLiteral("Skipping own announcement"));
                return std::nullopt;
            }
            const Json data{{"serviceName", serviceName}, {"nameDeviceId", nameId}, {"attributeDeviceId", deviceId}};
            const auto cached = cache.constFind(cacheKey);
            if (cached != cache.cend()) {
                // A copy of the cached record, so that it outlives any change to the cache.
                const MdnsAttributeMap cachedAttributes = *cached;
                const TxtRecordFields cachedFields(cachedAttributes);
                // The cached record must carry the id in the name, or it would only replace one
                // wrong id by another.
                if (cachedFields.text(MdnsTxtKey::deviceId) == nameId) {
                    logger.d(QStringLiteral("TXT cross-contamination detected — using cached attributes"), data);
                    // The cached attributes are joined with the host, port and resolver addresses
                    // of the present call. No logger is passed, so a failure here leaves no line
                    // about the address.
                    const auto record = resolveRecord(cachedFields, host, port, resolverAddresses, nullptr);
                    if (!record) {
                        return std::nullopt;
                    }
                    // This path returns before steps 6, 7 and 13: the clock is not merged, the
                    // cached record is not compared with itself as a duplicate, and the foreign
                    // attributes never enter the cache. The time used is the cached record's own.
                    return announcementFrom(cachedFields, *record, cachedFields.announcementTime(), clock);
                }
            }
            logger.d(QStringLiteral("Skipping announcement: device_id in attributes does not match service name"),
                     data);
            return std::nullopt;
        }
    }
    // 5.
    if (ownDeviceId && deviceId == *ownDeviceId) {
        logger.v(QStringLiteral("Skipping own announcement"));
        return std::nullopt;
    }
    // 6. The clock learns the peer's time whatever becomes of the record.
    const qint64 ts = fields.announcementTime();
    if (ts > 0) {
        clock.merge(ts);
    }
    // 7. A cached record dated too far ahead of this device's clock holds nothing back: otherwise one
    // record from anyone, dated in the future, would hide every later record of the instance.
    const auto cached = cache.constFind(cacheKey);
    // A record without a usable time cannot be compared, so it always goes on. Once accepted it
    // replaces the cached one, whose time then reads as 0 and holds back no later record.
    if (cached != cache.cend() && ts > 0) {
        const qint64 cachedTs = TxtRecordFields(*cached).announcementTime();
        const qint64 believable = clock.now().toUtc().add(kAheadOfClockBound).millisecondsSinceEpoch();
        // Equal times count as a repeat. With 5000 cached and believable, an incoming 5000 or 4000
        // is skipped and 6000 goes on.
        if (cachedTs >= ts && cachedTs <= believable) {
            logger.v(QStringLiteral("Skipping duplicate/stale announcement (cached ts >= incoming)"),
                     Json{{"deviceId", deviceId}, {"incomingTs", ts}, {"cachedTs", cachedTs}});
            // The record brings nothing new but proves the peer is alive; since no announcement is
            // returned, this call is the only sign the caller gets.
            seen(deviceId);
            return std::nullopt;
        }
    }
    // 8 to 12.
    const auto record = resolveRecord(fields, host, port, resolverAddresses, &logger);
    // Leaving before the cache is written matters. If a record with ts 5000 were cached while it
    // had no address, the same record resolved again with one would be skipped in step 7 as a
    // repeat.
    if (!record) {
        return std::nullopt;
    }
    // 13.
    cache.insert(cacheKey, attributes);
    // 15.
    logger.v(QStringLiteral("[mDNS-TXT] parsed attributes"), [&] {
        // Handed over as a callable, so the JSON is built only if the logger calls it. It captures
        // by reference and must run before the parse returns.
        return Json{{"deviceId", record->deviceId},
                    {"pinnedDeviceId", jsonOrNull(fields.text(MdnsTxtKey::pinnedDeviceId))},
                    {"pinnedDevicesMapRaw", jsonOrNull(fields.text(MdnsTxtKey::pinnedDevs))},
                    {"announcementEpoch", jsonOrNull(fields.integer(MdnsTxtKey::annEpoch))},
                    {"localMaxIndexRaw", jsonOrNull(fields.text(MdnsTxtKey::clLmax))},
                    {"projectIds", record->projectIds.size()},
                    {"schemaVersion", record->schemaVer}};
    });
    // 14 and 16.
    return announcementFrom(fields, *record, ts, clock);
}

// Tells which device an instance name belongs to without any TXT data, which is how step 1 of the
// parse can still report a peer. A name without the prefix, or with nothing left after the prefix
// and the collision suffix are taken off, gives none.
std::optional<QString> MdnsAnnouncementParser::deviceIdFromServiceName(const QString& serviceName) {
    if (!serviceName.startsWith(kParserInstancePrefix)) {
        return std::nullopt;
    }
    const QString id = MdnsTxtProcessor::stripCollisionSuffix(serviceName.sliced(kParserInstancePrefix.size()));
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

} // namespace tovrin
