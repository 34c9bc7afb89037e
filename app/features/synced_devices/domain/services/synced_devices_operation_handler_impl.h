#pragma once

#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/util/date_time.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class AutoTriggerControl;
class DiscoveryRepository;
class ForegroundTaskManager;
class PairMessageDispatcher;
class PinnedDeviceStorage;
class SyncPinChangedBroadcaster;
class TaggedLogger;
class WallClock;

// The one place that pairs and unpairs this device. The pins live in the pinned-device store; the only
// state held here is the parked counts of unpaired peers, so that a peer paired again within a day
// resumes where it was instead of being seeded afresh. Runs on the UI event loop; side effects are
// started without waiting and never fail an operation.
class SyncedDevicesOperationHandlerImpl final : public SyncedDevicesOperationHandler {
public:
    using DispatcherGetter = std::function<std::shared_ptr<PairMessageDispatcher>()>;
    using SideEffect = std::function<QCoro::Task<void>()>;

    // How long counts parked at an unpairing may be restored by pairing the same peer again.
    static constexpr qint64 kColdBaselineMaxAgeSeconds = 86400;

    struct Collaborators {
        std::shared_ptr<PinnedDeviceStorage> storage;
        std::shared_ptr<AutoTriggerControl> autoTrigger;
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<ForegroundTaskManager> foregroundTasks;
        std::shared_ptr<SyncPinChangedBroadcaster> broadcaster;
        // Asked at every use: none while the dispatcher is not registered.
        DispatcherGetter dispatcher;
        std::shared_ptr<const WallClock> wallClock;
    };

    explicit SyncedDevicesOperationHandlerImpl(Collaborators collaborators);
    ~SyncedDevicesOperationHandlerImpl() override;

    QCoro::Task<void> pairDevice(QString deviceId, std::optional<QString> projectId) override;
    QCoro::Task<void> unpairDevice(std::optional<QString> projectId) override;
    QCoro::Task<void> clearPinAndStop(std::optional<QString> projectId) override;
    QCoro::Task<void> performAutoUnpair(std::optional<QString> projectId, bool skipBroadcast = false) override;
    QCoro::Task<void> toggleAutoSync(bool enabled) override;
    QCoro::Task<void> ensurePairedKeepAlive() override;
    QCoro::Task<void> onDevicePaired(QString deviceId) override;

    // Counts of one (project, peer) parked at an unpairing.
    struct ColdBaseline {
        std::optional<qint64> parkedPeerCount;
        std::optional<qint64> parkedOwnCount;
        std::optional<QString> parkedLastAppliedHash;
        DateTime parkedAt;
    };
    // The parked entries by "<project>:<peer>".
    const QHash<QString, ColdBaseline>& coldBaselines() const { return m_coldBaselines; }

    // Starts the action at once as a task of its own; its failure is logged with the label and reaches
    // nobody else.
    static void runSideEffect(const std::shared_ptr<TaggedLogger>& logger, const QString& label, SideEffect action);

private:
    // The pin of an operation: the project's own when a project is given, else the global pin.
    std::optional<QString> currentPin(const std::optional<QString>& projectId) const;
    QCoro::Task<void> setPin(const QString& deviceId, const std::optional<QString>& projectId);
    QCoro::Task<void> clearPin(const std::optional<QString>& projectId);
    // The projects a replaced peer is told about: the given one, else each project whose own pin names
    // the peer.
    QStringList revocationProjects(const QString& peerId, const std::optional<QString>& projectId) const;
    void maybeSendPairRevoked(const QString& previous, const QStringList& projects);
    QCoro::Task<void> resetBaselinesForPeer(std::optional<QString> peerId, std::optional<QString> projectId);
    QCoro::Task<void> prepareBaselines(const QString& deviceId);
    void startSideEffect(const QString& label, SideEffect action);

    Collaborators m_c;
    std::shared_ptr<TaggedLogger> m_logger;
    QHash<QString, ColdBaseline> m_coldBaselines;
};

} // namespace tovrin
