// The events of the platform browse: mapped, then acted on (found → resolution, resolved → an
// announcement, lost → the debounce), with the evidence of local-network access and the throttled
// diagnostics.

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "core/util/overloaded.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

namespace tovrin {

namespace {

QString eventsTag() {
    return QString::fromLatin1(PlatformMdnsServiceImpl::kTag);
}

// Keys are converted with toStdString, which yields UTF-8, so names outside ASCII survive into the
// log data. An empty map gives an empty object rather than null.
Json attributeMapJson(const MdnsAttributeMap& attributes) {
    Json json = Json::object();
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        json[it.key().toStdString()] = it.value();
    }
    return json;
}

// Reads one TXT value as a decimal integer and tells "absent or unusable" apart from zero. " 12 "
// gives 12 after trimming, while an empty value, "12a" or a number beyond 64 bits gives nullopt.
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

// Decides whether an event shows that the local network can be reached. It must carry a service
// and be a found, resolved or updated event; a lost event does not count. noteBrowseActivity marks
// the permission as granted on a true result, so a wrong true here has a lasting effect.
bool PlatformMdnsServiceImpl::isLocalNetworkEvidence(const DnsSdBrowseEvent& event,
                                                     const std::optional<QString>& ownDeviceId) {
    using Kind = DnsSdBrowseEvent::Kind;
    if (!event.service) {
        return false;
    }
    if (event.kind != Kind::serviceFound && event.kind != Kind::serviceResolved && event.kind != Kind::serviceUpdated) {
        return false;
    }
    // This device's own advertisement is not evidence, hence the name check. While the own id is
    // unset or empty the two cannot be told apart, and whichever service was seen counts.
    if (ownDeviceId && !ownDeviceId->isEmpty()) {
        return !MdnsTxtProcessor::stripCollisionSuffix(event.service->name).contains(*ownDeviceId);
    }
    return true;
}

// Tells whether a collision-suffixed record is older than what is cached for the same instance.
// Both epochs must parse and the incoming one must be strictly lower: incoming 5 against cached 7
// is stale, 7 against 7 is not, and a missing epoch on either side is never stale. Names without a
// suffix are ruled out first.
bool PlatformMdnsServiceImpl::isStaleSuffixedGhost(const QString& rawName, const MdnsAttributeMap& incoming,
                                                   const MdnsAttributeMap& cached) {
    if (MdnsTxtProcessor::stripCollisionSuffix(rawName) == rawName) {
        return false;
    }
    const std::optional<qint64> incomingEpoch = integerOf(incoming, QStringLiteral("ann_epoch"));
    const std::optional<qint64> cachedEpoch = integerOf(cached, QStringLiteral("ann_epoch"));
    return incomingEpoch && cachedEpoch && *incomingEpoch < *cachedEpoch;
}

// Entry point for raw browse events. Restart bookkeeping and activity come first, so they happen
// even for an event that maps to nothing. An exception from any of these steps ends here as a log
// entry and does not reach the caller.
void PlatformMdnsServiceImpl::handleRawEvent(const DnsSdBrowseEvent& event) {
    try {
        // The restart count is cleared lazily by the next event, without a timer of its own, once
        // kRestartQuietReset has passed since the last scheduled restart. Until then events leave
        // the count alone, so a browse that restarts repeatedly keeps adding up.
        if (!m_lastRestartScheduledAt || now().difference(*m_lastRestartScheduledAt) >= kRestartQuietReset) {
            m_restartCount = 0;
            m_lastRestartScheduledAt.reset();
        }
        using Kind = DnsSdBrowseEvent::Kind;
        if (event.kind == Kind::serviceFound || event.kind == Kind::serviceResolved ||
            event.kind == Kind::serviceUpdated || event.kind == Kind::serviceLost) {
            noteBrowseActivity(event);
        }
        if (const std::optional<MdnsBrowseEvent> mapped = mapDnsSdBrowseEvent(event)) {
            handleMappedEvent(*mapped);
        }
    } catch (...) {
        m_log->e(QStringLiteral("Discovery event handling failed"), Json::object(), LogError(std::current_exception()),
                 eventsTag());
    }
}

// Any of the four service events, a lost one included, ends the streak of authorisation failures.
// Marking the permission as granted asks for more and goes through isLocalNetworkEvidence.
void PlatformMdnsServiceImpl::noteBrowseActivity(const DnsSdBrowseEvent& event) {
    m_noAuthStreak = 0;
    if (isLocalNetworkEvidence(event, m_ownDeviceId)) {
        m_permission->markGranted();
    }
}

void PlatformMdnsServiceImpl::handleMappedEvent(const MdnsBrowseEvent& event) {
    std::visit(Overloaded{
                   [this](const MdnsServiceFound& found) { handleServiceFound(found); },
                   [this](const MdnsServiceResolved& resolved) {
                       handleResolvedService(resolved.attributes, resolved.preferredHostAddress, resolved.ipv4Addresses,
                                             resolved.port, resolved.serviceName);
                   },
                   [this](const MdnsServiceUpdated& updated) {
                       // An update takes the same path as a first resolution, so it also completes
                       // a pending resolve, cancels a running lost timer and can announce the peer
                       // again.
                       m_log->v(QStringLiteral("Service updated: %1").arg(updated.serviceName));
                       handleResolvedService(updated.attributes, updated.preferredHostAddress, updated.ipv4Addresses,
                                             updated.port, updated.serviceName);
                   },
                   [this](const MdnsServiceLost& lost) {
                       m_lostDebounce.handleServiceLost(lost.attributes, lost.serviceName);
                   },
                   [this](const MdnsResolveFailed& failed) { handleResolveFailed(failed.serviceName); },
                   [this](const MdnsNsdBudgetReport& report) {
                       Json data = attributeMapJson(report.outstanding);
                       data["ladderAttempt"] = m_ladderAttempt;
                       data["topRungCycles"] = m_topRungCycles;
                       m_log->e(QStringLiteral("NSD request budget exhausted — outstanding requests by kind"), data, {},
                                eventsTag());
                   },
                   [this](const MdnsUnknownEvent& unknown) {
                       m_log->d(QStringLiteral("Unknown discovery event: %1").arg(unknown.description));
                   },
                   [this](const MdnsBrowseStarted&) { m_log->d(QStringLiteral("Discovery started")); },
                   [this](const MdnsBrowseStopped&) {
                       m_log->d(QStringLiteral("Discovery stopped"));
                       // The confirmation exists only while something waits for the stop, and a
                       // second stopped event must not complete it twice, hence both checks.
                       if (m_stopConfirmation && !m_stopConfirmation->isCompleted()) {
                           m_stopConfirmation->complete();
                       }
                   },
               },
               event);
}

// Turns a sighting into a resolution request. The roster and the browsed set hold the normalized
// name, so an instance and its suffixed copies share one entry, while the request itself goes out
// under the raw name. This device's own name enters neither collection.
void PlatformMdnsServiceImpl::handleServiceFound(const MdnsServiceFound& event) {
    const QString& rawName = event.serviceName;
    const QString normalized = MdnsTxtProcessor::stripCollisionSuffix(rawName);
    const bool suffixed = normalized != rawName;
    if (!isOwnName(normalized)) {
        m_roster.touch(normalized);
    }
    if (!suffixed) {
        // An instance already in the TXT cache is logged at the verbose level only, which keeps
        // repeated sightings of known peers out of the debug log.
        if (m_lostDebounce.attributeCache().contains(normalized)) {
            m_log->v(QStringLiteral("Service found: %1").arg(rawName));
        } else {
            m_log->d(QStringLiteral("Service found: %1").arg(rawName));
        }
    } else if (shouldLogCollision(normalized)) {
        m_log->d(QStringLiteral("Collision-suffixed instance observed — resolving too: %1").arg(rawName));
    }
    if (!isOwnName(normalized)) {
        m_browsed.insert(normalized);
    }
    // Each suffixed raw name is let through once: the first sighting records it and asks for a
    // resolution, later ones are only counted as swallowed. Plain names skip this check and reach
    // the request on every sighting.
    if (suffixed) {
        if (m_suffixedResolved.contains(rawName)) {
            noteSwallowedEvent(QStringLiteral("suffixedResolveSkipped"));
            return;
        }
        m_suffixedResolved.insert(rawName);
    }
    requestResolutionIfNeeded(rawName);
}

// Handles the record of a resolved or updated service. It settles the pending resolve and the lost
// timer, prepares the cached entry, parses the attributes and then either schedules a retry or
// publishes the announcement. Exceptions are logged and stop here.
void PlatformMdnsServiceImpl::handleResolvedService(const MdnsAttributeMap& attributes,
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
        // The request is settled before parsing, so an unusable record or a parser exception does
        // not leave it open. The lost timer goes too, since an answer shows that the instance is
        // still there.
        completeResolve(normalized);
        m_lostDebounce.cancelTimer(normalized);
        if (!isOwnName(normalized)) {
            m_roster.touch(normalized);
        }

        MdnsAttributeCache& cache = m_lostDebounce.attributeCache();
        // The cached "ts" is dropped before the parse when the last parse is at least kFreshTxtAge
        // old or unknown, or when the cached project_ids is blank. A stale suffixed record must
        // not cause this, so for one the cached entry keeps its "ts".
        if (const auto cached = cache.find(normalized);
            cached != cache.end() && !isStaleSuffixedGhost(name, attributes, *cached)) {
            const auto parsedAt = m_lastParsedAt.constFind(normalized);
            if (parsedAt == m_lastParsedAt.cend() || utcNow().difference(*parsedAt) >= kFreshTxtAge ||
                cached->value(QStringLiteral("project_ids")).trimmed().isEmpty()) {
                cached->remove(QStringLiteral("ts"));
            }
        }

        const std::optional<DeviceAnnouncement> announcement = MdnsAnnouncementParser::parse(
            attributes, *m_clock, host, cache, m_ownDeviceId, *m_log,
            [this](const QString& deviceId) { emitPeerSeen(deviceId); }, port, name, ipv4Addresses,
            [this](const QString& serviceName, const QStringList& keys) { noteMalformedTxt(serviceName, keys); });
        // The time is stored whether or not the parse gave an announcement, so it means "last
        // record handled", not "last peer announced".
        m_lastParsedAt.insert(normalized, utcNow());
        if (!announcement) {
            scheduleResolveRetry(normalized);
            return;
        }
        forgetResolveRetry(normalized);
        // The stream may already be closed when a late record arrives; the announcement is then
        // dropped, while the log entry below is still written.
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
        m_log->e(QStringLiteral("Failed to handle resolved service"), Json::object(),
                 LogError(std::current_exception()));
    }
}

// Called directly after a successful parse and also handed to the parser as a callback. Empty ids
// and a closed stream are ignored, so callers need no checks of their own.
void PlatformMdnsServiceImpl::emitPeerSeen(const QString& deviceId) {
    if (!deviceId.isEmpty() && !m_seen.isClosed()) {
        m_seen.add(deviceId);
    }
}

// Limits reports to one per instance and window. The first bad record is logged at once and later
// ones are only counted; the first after the window logs that count plus itself. With three
// suppressed records, the next report says 4 occurrences.
void PlatformMdnsServiceImpl::noteMalformedTxt(const QString& serviceName, const QStringList& keys) {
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

// A true result also records the time, so ask only when the line will really be logged. The time
// is not renewed on a refusal, so a steady stream of sightings still gets a line once the interval
// has passed.
bool PlatformMdnsServiceImpl::shouldLogCollision(const QString& normalizedName) {
    const DateTime utc = utcNow();
    // Old entries are cleared out only when the map has outgrown kCollisionLogMemory. Entries
    // younger than kCollisionLogForgetAfter stay, so the size is a trigger for cleaning and not a
    // hard limit.
    if (m_collisionLogAt.size() > kCollisionLogMemory) {
        for (auto it = m_collisionLogAt.begin(); it != m_collisionLogAt.end();) {
            it = utc.difference(*it) > kCollisionLogForgetAfter ? m_collisionLogAt.erase(it) : std::next(it);
        }
    }
    const auto last = m_collisionLogAt.constFind(normalizedName);
    if (last != m_collisionLogAt.cend() && utc.difference(*last) <= kCollisionLogInterval) {
        return false;
    }
    m_collisionLogAt.insert(normalizedName, utc);
    return true;
}

} // namespace tovrin
