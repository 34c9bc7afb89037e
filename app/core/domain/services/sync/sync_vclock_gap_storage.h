#pragma once

#include "core/domain/services/sync/vclock_gap_record.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The vector-clock gap record kept per project and peer.
class SyncVclockGapStorage {
public:
    virtual ~SyncVclockGapStorage() = default;

    // None when there is no record or it cannot be read.
    virtual std::optional<VclockGapRecord> getVclockGap(const QString& projectId, const QString& peerId) const = 0;
    // Both complete once stored.
    virtual QCoro::Task<void> setVclockGap(QString projectId, QString peerId, VclockGapRecord record) = 0;
    virtual QCoro::Task<void> clearVclockGap(QString projectId, QString peerId) = 0;
};

} // namespace tovrin
