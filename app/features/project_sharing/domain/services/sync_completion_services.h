#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The owner's finishing work after a joiner took a whole project: the joiner becomes the project's sync
// partner. No operation fails; failures are logged. The share dialog's state holder calls them in the order
// autoPinJoinerDevice (awaited), refreshDiscoveryAfterSharing, setSyncBaseline (awaited).
class ShareSyncCompletionService {
public:
    virtual ~ShareSyncCompletionService() = default;

    virtual QCoro::Task<void> autoPinJoinerDevice(std::optional<QString> joinerDeviceId, QString projectId) = 0;
    // Returns at once.
    virtual void refreshDiscoveryAfterSharing(QString projectId) = 0;
    virtual QCoro::Task<void> setSyncBaseline(std::optional<QString> joinerDeviceId, QString projectId) = 0;
};

// The joiner's finishing work after the whole project arrived: the owner becomes the project's sync partner.
// No operation fails: each logs and swallows its own failures, so a failing baseline write still leaves the
// owner pinned and the join complete.
class JoinSyncCompletionService {
public:
    virtual ~JoinSyncCompletionService() = default;

    virtual QCoro::Task<void> clearStaleBaselinesForPeer(QString peerId) = 0;
    virtual QCoro::Task<void> setSyncBaselines(QString ownerDeviceId, QString projectId) = 0;
    virtual QCoro::Task<void> autoPinOwnerDevice(QString ownerDeviceId, QString projectId) = 0;
    virtual QCoro::Task<void> seedPairingBaselines(QString peerId) = 0;
    // Returns at once.
    virtual void refreshDiscoveryAfterImport(QString projectId) = 0;
};

} // namespace tovrin
