/*
 * Routes each raw browse event through handle(), which first weighs it as permission evidence and
 * then dispatches the mapped variant. A found name may lead to a resolve request, and the record
 * that comes back runs through the announcement parser to the two output streams. Both halves meet
 * in the attribute cache owned by the loss debounce: the found path reads it to decide whether a
 * resolve is needed, and the resolved path hands it to the parser. State is keyed by the name with
 * its collision suffix stripped, so variants of one instance share an entry, while resolve
 * requests carry the raw name.
 */
#include "features/lan_discovery/data/mdns/platform_mdns_event_mapper.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "core/util/overloaded.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/platform_mdns_browse_supervisor.h"
#include "features/lan_discovery/data/mdns/platform_mdns_resolve_queue.h"
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

#include <algorithm>
#include <iterator>

namespace tovrin {

namespace {

QString eventsTag() {
    return QString::fromLatin1(PlatformMdnsBrowseSupervisor::kTag);
}

// An absent key and a blank value count alike, because value() yields an empty string for a
// missing key.
bool hasNoProjectIds(const MdnsAttributeMap& attributes) {
    return attributes.value(QStringLiteral("project_ids")).trimmed().isEmpty();
}

Json attributeMapJson(const MdnsAttributeMap& attributes) {
    Json json = Json::object();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        json[it.key().toStdString()] = it.value();
    }
    return json;
}

// Empty when the key is absent or the text is not wholly a number: " 42 " gives 42, "4x" gives
// nothing. Callers can thus tell a missing number from a real 0.
std::optional<qint64> integerOf(const MdnsAttributeMap& attributes, const QString& key) {
    const auto value = attributes.constFind(key);
    if (value == attributes.cend()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

// The own device id is kept as a reference to the back-end's optional, so an id set or changed
// later is seen here without rebuilding the mapper. Passing a temporary would leave that reference
// dangling.
PlatformMdnsEventMapper::PlatformMdnsEventMapper(PlatformMdnsResolveQueue& resolves,
                                                 const PlatformMdnsBrowseSupervisor& browse,
                                                 ServiceLostDebounceManager& lostDebounce, MdnsInstanceRoster& roster,
                                                 const std::optional<QString>& ownDeviceId,
                                                 std::shared_ptr<LocalNetworkPermissionState> permission,
                                                 std::shared_ptr<Clock> clock, std::shared_ptr<WallClock> wallClock,
                                                 std::shared_ptr<CategorizedLogger> logger)
    : m_resolves(resolves), m_browse(browse), m_lostDebounce(lostDebounce), m_roster(roster),
      m_ownDeviceId(ownDeviceId), m_permission(std::move(permission)), m_clock(std::move(clock)),
      m_wallClock(std::move(wallClock)), m_log(std::move(logger)) {}

// Times the malformed-TXT window only; the collision throttle uses utcNow(), which reads another
// clock, so stamps from the two must not be compared.
DateTime PlatformMdnsEventMapper::now() const {
    return m_wallClock->now();
}

DateTime PlatformMdnsEventMapper::utcNow() const {
    return m_clock->now().toUtc();
}

bool PlatformMdnsEventMapper::isLocalNetworkEvidence(const DnsSdBrowseEvent& event,
                                                     const std::optional<QString>& ownDeviceId) {
    using Kind = DnsSdBrowseEvent::Kind;
    if (!event.service) {
        return false;
    }
    if (event.kind != Kind::serviceFound && event.kind != Kind::serviceResolved && event.kind != Kind::serviceUpdated) {
        return false;
    }
    // The suffix is stripped first, then the own id is searched for anywhere in the name, so this
    // device's own announcement proves nothing even under a renamed instance.
    if (ownDeviceId && !ownDeviceId->isEmpty()) {
        return !MdnsTxtProcessor::stripCollisionSuffix(event.service->name).contains(*ownDeviceId);
    }
    // With no own id known there is nothing to exclude, so each event that got this far counts.
    return true;
}

bool PlatformMdnsEventMapper::isStaleSuffixedGhost(const QString& rawName, const MdnsAttributeMap& incoming,
                                                   const MdnsAttributeMap& cached) {
    // A name without a suffix is never a ghost, whatever its epoch.
    if (MdnsTxtProcessor::stripCollisionSuffix(rawName) == rawName) {
        return false;
    }
    const std::optional<qint64> incomingEpoch = integerOf(incoming, QStringLiteral("ann_epoch"));
    const std::optional<qint64> cachedEpoch = integerOf(cached, QStringLiteral("ann_epoch"));
    // Both epochs must be readable: incoming 100 against cached 200 is a ghost, while equal
    // epochs, or one missing on either side, are not.
    return incomingEpoch && cachedEpoch && *incomingEpoch < *cachedEpoch;
}

void PlatformMdnsEventMapper::handle(const DnsSdBrowseEvent& event) {
    // Done before mapping, so an event that maps to nothing can still count as evidence.
    if (isLocalNetworkEvidence(event, m_ownDeviceId)) {
        m_permission->markGranted();
    }
    if (const std::optional<MdnsBrowseEvent> mapped = mapDnsSdBrowseEvent(event)) {
        handleMappedEvent(*mapped);
    }
}

void PlatformMdnsEventMapper::handleMappedEvent(const MdnsBrowseEvent& event) {
    // Resolved and updated records share one path, so an update also completes a request, cancels
    // a pending loss and can publish an announcement.
    std::visit(Overloaded{
                   [this](const MdnsServiceFound& found) { handleServiceFound(found); },
                   [this](const MdnsServiceResolved& resolved) {
                       handleResolvedService(resolved.attributes, resolved.preferredHostAddress, resolved.ipv4Addresses,
                                             resolved.port, resolved.serviceName);
                   },
                   [this](const MdnsServiceUpdated& updated) {
                       m_log->v(QStringLiteral("Service updated: %1").arg(updated.serviceName));
                       handleResolvedService(updated.attributes, updated.preferredHostAddress, updated.ipv4Addresses,
                                             updated.port, updated.serviceName);
                   },
                   [this](const MdnsServiceLost& lost) {
                       m_lostDebounce.handleServiceLost(lost.attributes, lost.serviceName);
                   },
                   [this](const MdnsResolveFailed& failed) { m_resolves.handleFailure(failed.serviceName); },
                   [this](const MdnsNsdBudgetReport& report) {
                       Json data = attributeMapJson(report.outstanding);
                       // The supervisor's ladder position is added to the outstanding counts, so
                       // one log line shows both the exhausted budget and how far recovery had
                       // climbed.
                       data["ladderAttempt"] = m_browse.ladderAttempt();
                       data["topRungCycles"] = m_browse.topRungCycles();
                       m_log->e(QStringLiteral("NSD request budget exhausted — outstanding requests by kind"), data, {},
                                eventsTag());
                   },
                   [this](const MdnsUnknownEvent& unknown) {
                       m_log->d(QStringLiteral("Unknown discovery event: %1").arg(unknown.description));
                   },
                   [this](const MdnsBrowseStarted&) { m_log->d(QStringLiteral("Discovery started")); },
                   // The supervisor takes the stop as confirmed.
                   [this](const MdnsBrowseStopped&) { m_log->d(QStringLiteral("Discovery stopped")); },
               },
               event);
}

void PlatformMdnsEventMapper::handleServiceFound(const MdnsServiceFound& event) {
    const QString& rawName = event.serviceName;
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
    const bool suffixed = normalized != rawName;
    // This device's own name stays out of the roster, here and on the resolved path.
    if (!m_resolves.isOwnName(normalized)) {
        m_roster.touch(normalized);
    }
    if (!suffixed) {
        // A name already in the cache is logged at the verbose level, so repeated finds of known
        // peers do not crowd the debug log.
        if (m_lostDebounce.attributeCache().contains(normalized)) {
            m_log->v(QStringLiteral("Service found: %1").arg(rawName));
        } else {
            m_log->d(QStringLiteral("Service found: %1").arg(rawName));
        }
    } else if (shouldLogCollision(normalized)) {
        m_log->d(QStringLiteral("Collision-suffixed instance observed — resolving too: %1").arg(rawName));
    }
    // The queue is told of each find under the raw name, own and suffixed ones included; its
    // answer decides whether a resolve is considered at all.
    if (m_resolves.noteFound(rawName)) {
        requestResolutionIfNeeded(rawName);
    }
}

void PlatformMdnsEventMapper::requestResolutionIfNeeded(const QString& rawName) {
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
    if (m_resolves.isOwnName(normalized)) {
        return;
    }
    const MdnsAttributeCache& cache = m_lostDebounce.attributeCache();
    if (const auto cached = cache.constFind(normalized); cached != cache.cend()) {
        // Only the exact name cancels the pending loss at this point. A suffixed variant leaves
        // the timer running until a record is actually resolved.
        if (normalized == rawName) {
            m_lostDebounce.cancelTimer(normalized);
        }
        // The sighting comes from the cached id, ahead of any resolve, so a known peer is reported
        // even when the request below is skipped. A cache entry without an id gives an empty
        // string, which emitPeerSeen() drops.
        emitPeerSeen(cached->value(QStringLiteral("device_id")));
        const bool noProjects = hasNoProjectIds(*cached);
        // Freshness alone is not enough: a fresh record with blank project ids is resolved again,
        // since the ids may have been missing from the earlier TXT.
        if (m_resolves.hasFreshRecord(normalized) && !noProjects) {
            return;
        }
        const std::optional<qint64> staleness = m_resolves.secondsSinceParsed(normalized);
        m_log->d(QStringLiteral("Re-resolving cached service for fresh TXT"),
                 Json{{"serviceName", rawName},
                      {"stalenessSec", staleness ? Json(*staleness) : Json()},
                      {"hasNoProjectIds", noProjects}});
    } else {
        m_log->d(QStringLiteral("Requesting TXT resolution for: %1").arg(rawName));
    }
    m_resolves.resolve(rawName);
}

void PlatformMdnsEventMapper::handleResolvedService(const MdnsAttributeMap& attributes,
                                                    const std::optional<QString>& host,
                                                    const QStringList& ipv4Addresses, int port, const QString& name) {
    try {
        m_log->v(QStringLiteral("mDNS record received"), [&] {
            return Json{{"name", name},
                        {"host", host ? Json(*host) : Json()},
                        {"port", port},
                        {"attributes", attributeMapJson(attributes)}};
        });
        const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(name);
        // The request is completed before parsing, so a record that turns out unusable does not
        // leave it open.
        m_resolves.complete(normalized);
        m_lostDebounce.cancelTimer(normalized);
        if (!m_resolves.isOwnName(normalized)) {
            m_roster.touch(normalized);
        }

        MdnsAttributeCache& cache = m_lostDebounce.attributeCache();
        // Drops "ts" from the cached attributes before the parser sees the cache, when the last
        // parse is no longer fresh or the cache has no project ids. A stale ghost must not touch
        // the entry, as it carries older data than what is cached. The freshness test has to stay
        // ahead of noteParsed() below.
        if (const auto cached = cache.find(normalized);
            cached != cache.end() && !isStaleSuffixedGhost(name, attributes, *cached)) {
            if (!m_resolves.hasFreshRecord(normalized) || hasNoProjectIds(*cached)) {
                cached->remove(QStringLiteral("ts"));
            }
        }

        // The parser gets callbacks for sightings and unusable records, so it can report either
        // without returning an announcement.
        const std::optional<DeviceAnnouncement> announcement = MdnsAnnouncementParser::parse(
            attributes, *m_clock, host, cache, m_ownDeviceId, *m_log,
            [this](const QString& deviceId) { emitPeerSeen(deviceId); }, port, name, ipv4Addresses,
            [this](const QString& serviceName, const QStringList& keys) { noteMalformedTxt(serviceName, keys); });
        // Noted for both outcomes, before the result is checked; a record without an announcement
        // then gets a retry instead of being published.
        m_resolves.noteParsed(normalized);
        if (!announcement) {
            m_resolves.scheduleRetry(normalized);
            return;
        }
        m_resolves.forgetRetry(normalized);
        // Once the stream is closed the announcement is dropped, but the rest of the handling
        // still runs.
        if (!m_announcements.isClosed()) {
            m_announcements.add(*announcement);
        }
        emitPeerSeen(announcement->deviceId);
        m_log->d(QStringLiteral("Peer discovered"),
                 Json{{"deviceId", announcement->deviceId},
                      {"deviceName", announcement->deviceName},
                      {"ipAddress", announcement->ipAddress},
                      {"port", announcement->port},
                      {"pinnedDeviceId", announcement->pinnedDeviceId ? Json(*announcement->pinnedDeviceId) : Json()},
                      {"hostSource", host ? "platform_resolver" : "txt_fallback"}});
    } catch (...) {
        // A failure ends with this one record: it is logged and not rethrown, so the browse event
        // handler returns normally. No retry is scheduled from here.
        m_log->e(QStringLiteral("Failed to handle resolved service"), Json::object(),
                 LogError(std::current_exception()));
    }
}

void PlatformMdnsEventMapper::emitPeerSeen(const QString& deviceId) {
    if (!deviceId.isEmpty() && !m_seen.isClosed()) {
        m_seen.add(deviceId);
    }
}

// The first unusable record of a name is logged at once; later ones inside the window are only
// counted and reported with the next line. Records at 0, 10, 20 and 70 seconds give a line with 1
// occurrence at 0 and a line with 3 at 70. If no record follows the window, the counted ones stay
// unlogged.
void PlatformMdnsEventMapper::noteMalformedTxt(const QString& serviceName, const QStringList& keys) {
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(serviceName);
    const DateTime at = now();
    const auto windowStart = m_malformedWindowStart.constFind(normalized);
    if (windowStart == m_malformedWindowStart.cend() || at.difference(*windowStart) >= kMalformedReportWindow) {
        const int occurrences = m_malformedCounts.value(normalized) + 1;
        m_malformedWindowStart.insert(normalized, at);
        m_malformedCounts.remove(normalized);
        m_log->d(QStringLiteral("Unusable mDNS TXT (missing required keys)"),
                 Json{{"serviceName", serviceName},
                      {"attributes", keys},
                      {"occurrences", occurrences},
                      {"windowSeconds", std::chrono::seconds(kMalformedReportWindow).count()}},
                 eventsTag());
        return;
    }
    m_malformedCounts[normalized] += 1;
}

bool PlatformMdnsEventMapper::shouldLogCollision(const QString& normalizedName) {
    const DateTime utc = utcNow();
    // The sweep starts only above the limit, at the 65th entry, and removes just the old ones, so
    // the map can stay larger while many names are recent. Forgetting after 150 seconds is
    // harmless because the 30-second throttle has long run out by then.
    if (m_collisionLogAt.size() > kCollisionLogMemory) {
        for (auto it = m_collisionLogAt.begin(); it != m_collisionLogAt.end();) {
            it = utc.difference(*it) > kCollisionLogForgetAfter ? m_collisionLogAt.erase(it) : std::next(it);
        }
    }
    const auto last = m_collisionLogAt.constFind(normalizedName);
    // A suppressed sighting does not move the stamp, so the interval runs from the last logged
    // line and a steady stream still logs periodically. At exactly 30 seconds it is still
    // suppressed.
    if (last != m_collisionLogAt.cend() && utc.difference(*last) <= kCollisionLogInterval) {
        return false;
    }
    m_collisionLogAt.insert(normalizedName, utc);
    return true;
}

// Covers the same three maps as forget() and largestInstanceMap(); a new per-instance map has to
// be added to all three.
bool PlatformMdnsEventMapper::holdsAnythingAbout(const QString& normalizedName) const {
    return m_collisionLogAt.contains(normalizedName) || m_malformedCounts.contains(normalizedName) ||
           m_malformedWindowStart.contains(normalizedName);
}

void PlatformMdnsEventMapper::forget(const QString& normalizedName) {
    m_collisionLogAt.remove(normalizedName);
    m_malformedCounts.remove(normalizedName);
    m_malformedWindowStart.remove(normalizedName);
}

// The largest single size, not the sum: sizes 3, 10 and 4 give 10.
int PlatformMdnsEventMapper::largestInstanceMap() const {
    const qsizetype sizes[] = {m_collisionLogAt.size(), m_malformedCounts.size(), m_malformedWindowStart.size()};
    return static_cast<int>(*std::max_element(std::begin(sizes), std::end(sizes)));
}

} // namespace tovrin
