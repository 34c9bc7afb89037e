#pragma once

#include "core/util/date_time.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// When a peer last completed a sync with this device, per project.
class SyncPeerContactStorage {
public:
    virtual ~SyncPeerContactStorage() = default;

    // A UTC time, or none when the peer was never in contact for the project.
    virtual std::optional<DateTime> getPeerLastContactAt(const QString& projectId, const QString& peerId) const = 0;
    // Completes once stored.
    virtual QCoro::Task<void> setPeerLastContactAt(QString projectId, QString peerId, DateTime time) = 0;
};

} // namespace tovrin
