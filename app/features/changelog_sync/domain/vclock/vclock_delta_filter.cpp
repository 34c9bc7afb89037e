/*
 * Compares each record's local index with the peer's clock entry for its origin and keeps the
 * newer ones.
 */
#include "features/changelog_sync/domain/vclock/vclock_delta_filter.h"

namespace tovrin {

QList<ChangelogEntry> VclockDeltaFilter::filter(const QList<ChangelogEntry>& entries,
                                                const std::optional<SyncVclock>& peer) {
    if (!peer || peer->empty()) {
        return entries;
    }
    QList<ChangelogEntry> kept;
    kept.reserve(entries.size());
    for (const ChangelogEntry& entry : entries) {
        const auto held = peer->find(entry.originDeviceId);
        // With a held index of 5, record 5 is dropped and record 6 is kept.
        const qint64 peerIndex = held == peer->end() ? -1 : held->second;
        if (peerIndex < entry.localIndex) {
            kept.append(entry);
        }
    }
    return kept;
}

} // namespace tovrin
