#pragma once

#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QString>

#include <optional>

namespace tovrin {

// The database-side inputs of the unsynced count, as the count reads them.
class SyncCountInputs {
public:
    virtual ~SyncCountInputs() = default;
    // This device's records the peer has not received yet; none before the first read.
    virtual std::optional<qint64> dbUnsyncedCount() const = 0;
    // The highest local index received from the peer, and whether it was read for the current peer.
    virtual qint64 maxReceivedFromPeer() const = 0;
    virtual bool maxReceivedFresh() const = 0;
    // The project's total of logical actions; none before the first read.
    virtual std::optional<qint64> localTotal() const = 0;
    // This device's vector clock of the project: origin → highest local index held here.
    virtual bool isOurVclockPrimed(const QString& projectId) const = 0;
    virtual SyncVclock ourVclockForProject(const QString& projectId) const = 0;
    virtual void ensureOurVclockPrimed(const QString& projectId) = 0;
};

} // namespace tovrin
