/*
 * Keeps two tables of captures keyed by device id, one for pins and one for counts, and judges
 * each incoming announcement against them. Both judgements compare announcement epochs first and
 * go by the capture's age only when either side has no epoch. They are not mere queries: a newer
 * epoch restamps the entry and an expired one is deleted, so asking twice with the same
 * announcement can give different answers. Releasing an entry in one table leaves the other as it
 * was.
 */
#include "features/lan_discovery/data/services/peer_override_store.h"

#include "core/util/json.h"

#include <chrono>

namespace tovrin {

namespace {

// Starts from an explicit array, so an empty list is logged as an empty array.
Json overrideStoreListJson(const QStringList& list) {
    Json array = Json::array();
    for (const QString& item : list) {
        array.push_back(item);
    }
    return array;
}

} // namespace

QString toString(WsPinOverrideDecision decision) {
    switch (decision) {
    case WsPinOverrideDecision::preserve:
        return QStringLiteral("_WsPinOverrideDecision.preserve");
    case WsPinOverrideDecision::releaseAuthoritative:
        return QStringLiteral("_WsPinOverrideDecision.releaseAuthoritative");
    case WsPinOverrideDecision::releaseFallback:
        return QStringLiteral("_WsPinOverrideDecision.releaseFallback");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

PeerOverrideStore::PeerOverrideStore(std::shared_ptr<CategorizedLogger> log) : m_log(std::move(log)) {}

// Replaces an earlier capture whole: the age counts from the new `at`, and a missing epoch erases
// a known one, which leaves later decisions to the age.
void PeerOverrideStore::recordPinOverride(const QString& id, DateTime at, std::optional<qint64> epoch) {
    m_pins.insert(id, OverrideCapture{at, epoch});
}

void PeerOverrideStore::recordCountOverride(const QString& id, DateTime at, std::optional<qint64> epoch) {
    m_counts.insert(id, OverrideCapture{at, epoch});
}

std::optional<PeerOverrideStore::OverrideCapture> PeerOverrideStore::pinOverride(const QString& id) const {
    return capture(m_pins, id);
}

std::optional<PeerOverrideStore::OverrideCapture> PeerOverrideStore::countOverride(const QString& id) const {
    return capture(m_counts, id);
}

void PeerOverrideStore::forget(const QString& id) {
    m_pins.remove(id);
    m_counts.remove(id);
}

// Returns a copy, so the callers can insert into or remove from the same table while still using
// what they read.
std::optional<PeerOverrideStore::OverrideCapture>
PeerOverrideStore::capture(const QHash<QString, OverrideCapture>& captures, const QString& id) {
    const auto held = captures.constFind(id);
    if (held == captures.cend()) {
        return std::nullopt;
    }
    return *held;
}

WsPinOverrideDecision PeerOverrideStore::decidePins(const QString& id, const Peer& incoming, bool confirmedNull,
                                                    DateTime now) {
    const std::optional<OverrideCapture> captured = capture(m_pins, id);
    if (!captured) {
        // The same answer as for an expired override, so the caller cannot tell the two apart.
        return WsPinOverrideDecision::releaseFallback;
    }
    const std::optional<qint64> capturedEpoch = captured->epoch;
    if (capturedEpoch && incoming.announcementEpoch) {
        // An equal epoch counts as stale too: with 7 captured, announcements at 6 and 7 are
        // blocked and 8 gets through. Age plays no part on this path.
        if (*capturedEpoch >= *incoming.announcementEpoch) {
            return WsPinOverrideDecision::preserve;
        }
        // The entry moves up instead of being removed, so that a late announcement still loses:
        // after 7 gives way to 8, a delayed 7 is blocked, and so is a repeat of 8. The age
        // restarts as well, for announcements that carry no epoch.
        m_pins.insert(id, OverrideCapture{now, incoming.announcementEpoch});
        m_log->d(QStringLiteral("WS pinned override superseded by newer announcer epoch"),
                 Json{{"peerId", id},
                      {"capturedEpoch", *capturedEpoch},
                      {"incomingEpoch", *incoming.announcementEpoch},
                      {"mdnsPinnedDeviceId", jsonOrNull(incoming.remotePinnedDeviceId)}});
        return WsPinOverrideDecision::releaseAuthoritative;
    }
    const DateTime wsTs = captured->at;
    const auto elapsed = now.difference(wsTs);
    // Without confirmedNull an override 60 seconds old is still kept and one 61 seconds old is
    // released; with confirmedNull the one at 61 is kept, up to and including 300.
    const bool extendedTtl = elapsed < std::chrono::seconds(kPinOverrideFreshSeconds) || confirmedNull;
    const std::chrono::seconds ttl{extendedTtl ? kPinOverrideExtendedTtlSeconds : kPinOverrideTtlSeconds};
    if (elapsed <= ttl) {
        m_log->d(QStringLiteral("WS pinned override preserved — stale mDNS blocked"),
                 Json{{"peerId", id},
                      {"wsTs", wsTs.millisecondsSinceEpoch()},
                      {"mdnsPinnedDeviceId", jsonOrNull(incoming.remotePinnedDeviceId)},
                      {"extendedTtl", extendedTtl}});
        return WsPinOverrideDecision::preserve;
    }
    m_log->d(QStringLiteral("WS pinned override expired — TTL exceeded"),
             Json{{"peerId", id},
                  {"ttlMs", std::chrono::duration_cast<std::chrono::milliseconds>(ttl).count()},
                  {"wsConfirmedNull", extendedTtl}});
    // From here on announcements find nothing held, until another pin message is recorded.
    m_pins.remove(id);
    return WsPinOverrideDecision::releaseFallback;
}

// Follows the same order as decidePins, but has a single time to live, with no extension.
bool PeerOverrideStore::holdsCounts(const QString& id, const Peer& incoming, DateTime now) {
    const std::optional<OverrideCapture> captured = capture(m_counts, id);
    if (!captured) {
        return false;
    }
    const std::optional<qint64> capturedEpoch = captured->epoch;
    if (capturedEpoch && incoming.announcementEpoch) {
        const Json data{{"peerId", id},
                        {"capturedEpoch", *capturedEpoch},
                        {"incomingEpoch", *incoming.announcementEpoch},
                        {"mdnsProjectIds", overrideStoreListJson(incoming.projectIds)}};
        // Only a strictly higher epoch releases: with 7 captured, 7 is held off, while 8 returns
        // false once and moves the entry to 8, after which a repeat of 8 is held off.
        if (*capturedEpoch < *incoming.announcementEpoch) {
            m_counts.insert(id, OverrideCapture{now, incoming.announcementEpoch});
            m_log->d(QStringLiteral("WS changelog override superseded by newer announcer epoch"), data);
            return false;
        }
        m_log->d(QStringLiteral("WS changelog override preserved — stale mDNS blocked"), data);
        return true;
    }
    const DateTime wsTs = captured->at;
    // The limit is inclusive: counts exactly 60 seconds old are still held.
    if (now.difference(wsTs) <= std::chrono::seconds(kChangelogOverrideTtlSeconds)) {
        m_log->d(QStringLiteral("WS changelog override preserved — stale mDNS blocked"),
                 Json{{"peerId", id},
                      {"mDnsTs", incoming.lastAnnouncedAt ? Json(incoming.lastAnnouncedAt->millisecondsSinceEpoch())
                                                          : Json(nullptr)},
                      {"wsTs", wsTs.millisecondsSinceEpoch()},
                      {"mdnsProjectIds", overrideStoreListJson(incoming.projectIds)}});
        return true;
    }
    m_log->d(QStringLiteral("WS changelog override expired — TTL exceeded"),
             Json{{"peerId", id}, {"ttlMs", kChangelogOverrideTtlSeconds * 1000}});
    m_counts.remove(id);
    return false;
}

} // namespace tovrin
