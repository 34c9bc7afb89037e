/*
 * Stores the time of last contact with a peer as integer milliseconds since the epoch, one
 * preference for each pair of project and peer. Reading and writing build the key with the same
 * helper, so they always agree on it.
 */
#include "features/synced_devices/data/peer_contact_prefs.h"

#include "features/synced_devices/data/sync_state_prefs.h"

namespace tovrin {

namespace {

QString peerContactKey(const QString& projectId, const QString& peerId) {
    // Project "p1" and peer "d2" give "peer_last_contact:p1:d2". Changing this format would orphan
    // the times already stored.
    return QStringLiteral("peer_last_contact:") + projectId + QLatin1Char(':') + peerId;
}

} // namespace

PeerContactPrefs::PeerContactPrefs(std::shared_ptr<PreferenceStore> preferences)
    : m_preferences(std::move(preferences)) {}

std::optional<DateTime> PeerContactPrefs::getPeerLastContactAt(const QString& projectId, const QString& peerId) const {
    // An unusable id reads as no known contact, while the setter puts both ids through
    // requireUsableId() before it builds a key.
    if (!sync_state::isUsableId(projectId) || !sync_state::isUsableId(peerId)) {
        return std::nullopt;
    }
    return sync_state::utcFromMilliseconds(m_preferences->getInt(peerContactKey(projectId, peerId)));
}

QCoro::Task<void> PeerContactPrefs::setPeerLastContactAt(QString projectId, QString peerId, DateTime time) {
    sync_state::requireUsableId(projectId, "project id");
    sync_state::requireUsableId(peerId, "peer id");
    sync_state::save(*m_preferences,
                     {PreferenceWrite::integer(peerContactKey(projectId, peerId), time.millisecondsSinceEpoch())});
    co_return;
}

} // namespace tovrin
