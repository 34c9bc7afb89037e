#pragma once

#include "core/shared/changelog_replay/changelog_entry.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QList>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

// What one backfill run sent, and whether it stopped at the row cap.
struct VclockBackfillResult {
    qint64 sent = 0;
    bool capped = false;

    bool operator==(const VclockBackfillResult&) const = default;
};

// Closes the gaps a time-based stream cannot see: per origin, the records above the index the client's
// vector clock holds, which the regular stream has not carried already, at most maxRows per session.
class SyncServerVclockBackfill {
public:
    static constexpr qint64 kMaxRows = 5000;
    static constexpr int kPageSize = 100;

    // One page of an origin's records above a local index, ascending by local index.
    using FetchPage =
        std::function<QCoro::Task<QList<ChangelogEntry>>(QString originDeviceId, qint64 afterLocalIndex, int limit)>;
    // Sends one list of fresh records and completes once the client has acknowledged it.
    using BatchHandler = std::function<QCoro::Task<void>(QList<ChangelogEntry> entries)>;

    explicit SyncServerVclockBackfill(FetchPage fetchPage, qint64 maxRows = kMaxRows, int pageSize = kPageSize);

    // Origin → the last local index the client holds (-1 for none), for every origin of this device's
    // clock where the client is behind, the client's own origin left out. Empty unless accepted and both
    // clocks are known.
    static SyncVclock plan(const std::optional<QString>& peerDeviceId, const std::optional<SyncVclock>& ownVclock,
                           const std::optional<SyncVclock>& peerVclock, bool accepted);

    // Origin by origin in plan order, until the cap; records whose key is in alreadySent are skipped.
    QCoro::Task<VclockBackfillResult> stream(QSet<QString> alreadySent, SyncVclock plan, BatchHandler handler) const;

    // "<origin>:<local index>".
    static QString keyOf(const ChangelogEntry& entry);

private:
    QCoro::Task<qint64> streamOrigin(QString origin, qint64 afterLocalIndex, qint64 sentBefore,
                                     const QSet<QString>& alreadySent, const BatchHandler& handler) const;

    FetchPage m_fetchPage;
    qint64 m_maxRows;
    int m_pageSize;
};

} // namespace tovrin
