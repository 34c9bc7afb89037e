#pragma once

#include "core/domain/services/sync/sync_baseline_cursor.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The keyset cursors that mark how far a project's change records have been exchanged: one for the
// project, one per peer, and the one beside the time last shown to the user as synced. Reads are
// immediate; writes complete once stored. Asynchronous operations take their texts by value, so a
// caller's temporaries may end before the operation does.
class SyncBaselineCursorStorage {
public:
    virtual ~SyncBaselineCursorStorage() = default;

    virtual std::optional<SyncBaselineCursor> getProjectBaselineCursor(const QString& projectId) const = 0;
    virtual QCoro::Task<void> setProjectBaselineCursor(QString projectId, SyncBaselineCursor cursor) = 0;
    virtual QCoro::Task<void> clearProjectBaselineCursor(QString projectId) = 0;

    virtual std::optional<SyncBaselineCursor> getPeerBaselineCursor(const QString& projectId,
                                                                    const QString& peerId) const = 0;
    virtual QCoro::Task<void> setPeerBaselineCursor(QString projectId, QString peerId, SyncBaselineCursor cursor) = 0;
    virtual QCoro::Task<void> clearPeerBaselineCursor(QString projectId, QString peerId) = 0;

    // The peer's cursor, else the project's, else the UI cursor.
    virtual std::optional<SyncBaselineCursor> getPeerOrProjectBaselineCursor(const QString& projectId,
                                                                             const QString& peerId) const = 0;

    virtual std::optional<SyncBaselineCursor> getUiBaselineCursor(const QString& projectId) const = 0;
    virtual QCoro::Task<void> clearUiBaselineCursor(QString projectId) = 0;
};

} // namespace tovrin
