/*
 * Sends a client the records that its vector clock shows it lacks. plan() turns the two clocks
 * into a start index per origin; stream() then walks the origins one by one, and streamOrigin()
 * pages through an origin, hands the unsent records to the handler and awaits it before fetching
 * the next page. One row budget, m_maxRows, is shared by all origins of a run.
 */
#include "features/changelog_sync/data/server/sync_server_vclock_backfill.h"

#include "features/changelog_sync/domain/vclock/vclock_gap_calculator.h"

namespace tovrin {

SyncServerVclockBackfill::SyncServerVclockBackfill(FetchPage fetchPage, qint64 maxRows, int pageSize)
    : m_fetchPage(std::move(fetchPage)), m_maxRows(maxRows), m_pageSize(pageSize) {}

SyncVclock SyncServerVclockBackfill::plan(const std::optional<QString>& peerDeviceId,
                                          const std::optional<SyncVclock>& ownVclock,
                                          const std::optional<SyncVclock>& peerVclock, bool accepted) {
    if (!accepted || !ownVclock || !peerVclock) {
        return {};
    }
    QSet<QString> excluded;
    if (peerDeviceId) {
        excluded.insert(*peerDeviceId);
    }
    return VclockGapCalculator::backfillFrom(excluded, *ownVclock, *peerVclock);
}

QCoro::Task<VclockBackfillResult> SyncServerVclockBackfill::stream(QSet<QString> alreadySent, SyncVclock plan,
                                                                   BatchHandler handler) const {
    qint64 total = 0;
    for (const auto& [origin, afterIndex] : plan) {
        total += co_await streamOrigin(origin, afterIndex, total, alreadySent, handler);
        // Reaching the cap exactly also reports capped, without a look at whether more records
        // follow.
        if (total >= m_maxRows) {
            co_return VclockBackfillResult{total, true};
        }
    }
    co_return VclockBackfillResult{total, false};
}

QCoro::Task<qint64> SyncServerVclockBackfill::streamOrigin(QString origin, qint64 afterLocalIndex, qint64 sentBefore,
                                                           const QSet<QString>& alreadySent,
                                                           const BatchHandler& handler) const {
    qint64 sent = 0;
    qint64 after = afterLocalIndex;
    while (sentBefore + sent < m_maxRows) {
        const QList<ChangelogEntry> page = co_await m_fetchPage(origin, after, m_pageSize);
        if (page.isEmpty()) {
            break;
        }
        // A page that does not move past its start would be fetched again and again.
        if (page.last().localIndex <= after) {
            break;
        }
        // Moves by the page's last record, not by the last one sent, so a page made up wholly of
        // already sent records still advances the walk.
        after = page.last().localIndex;
        QList<ChangelogEntry> fresh;
        // With a cap of 5000, 4900 rows sent for earlier origins and 60 for this one, 40 remain,
        // so a page of 100 fresh records is cut to 40. Then sent reaches 100 and the loop ends.
        const qint64 room = m_maxRows - sentBefore - sent;
        for (const ChangelogEntry& entry : page) {
            if (fresh.size() >= room) {
                break;
            }
            if (!alreadySent.contains(keyOf(entry))) {
                fresh.append(entry);
            }
        }
        if (!fresh.isEmpty()) {
            const qint64 count = fresh.size();
            co_await handler(std::move(fresh));
            sent += count;
        }
    }
    co_return sent;
}

QString SyncServerVclockBackfill::keyOf(const ChangelogEntry& entry) {
    return entry.originDeviceId + QLatin1Char(':') + QString::number(entry.localIndex);
}

} // namespace tovrin
