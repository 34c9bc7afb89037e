#pragma once

#include "core/domain/services/discovery/peer_provider.h"
#include "core/presentation/state/cubit.h"
#include "core/util/date_time.h"
#include "core/util/subscription.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/lan_discovery/domain/usecases/discovery_usecases.h"
#include "features/lan_discovery/domain/usecases/get_local_device_info.h"
#include "features/lan_discovery/presentation/state/discovery_state.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class NativeNetworkDiagnosticsService;
class NativeNetworkEvent;
class WallClock;

// The application-wide state of LAN discovery. It starts discovery for the owner user and the user's
// projects, offers the live peer list to everything that reads peers (PeerProvider) and whether it is
// searching (DiscoveryActivity), and, after a failed start, tries again at the next network-interface
// "up" reported by the host.
class DiscoveryCubit final : public Cubit<DiscoveryState>, public PeerProvider, public DiscoveryActivity {
public:
    DiscoveryCubit(std::shared_ptr<StartDiscovery> startDiscovery, std::shared_ptr<StopDiscovery> stopDiscovery,
                   std::shared_ptr<GetLocalDeviceInfo> getLocalDeviceInfo,
                   std::shared_ptr<NativeNetworkDiagnosticsService> nativeNetwork,
                   std::shared_ptr<WallClock> wallClock);
    ~DiscoveryCubit() override;

    // Searching (empty), then the device info for the user and projects; completes once the start is
    // handed on, without waiting for discovery itself. The ids are kept for the network retry.
    QCoro::Task<void> startDiscoveryWithProjects(QStringList projectIds, QString userId);
    // Searching (empty), then the start of discovery announcing info; completes when it succeeded or failed.
    QCoro::Task<void> startDiscoveryWithInfo(LocalDeviceInfo info);

    QList<Peer> currentPeers() const override;
    Stream<QList<Peer>> peersStream() const override;
    QList<Peer> getPeersWithProject(const QString& projectId) const override;

    bool isSearching() const override { return state().isSearching(); }
    Stream<bool> searchingChanges() const override { return m_searchingChanges.stream(); }

    // Disarms the retry, stops listening to peers, stops discovery, then closes the holder. A second
    // call, or one while the first runs, does nothing.
    QCoro::Task<void> close();

    bool isNetworkRetryArmed() const { return m_retrySubscription.isActive(); }
    // Whether a start is still under way (looking up the device info or starting the repository).
    bool isStarting() const { return m_startsInFlight > 0; }

protected:
    void closeStream() override;

private:
    void onStateChanged();
    // Logs the prefix with the message, shows the message as the error state and waits for the network.
    void failStart(const QString& logPrefix, const QString& message);
    void onPeers(const QList<Peer>& peers);
    void onPeerStreamError(std::exception_ptr error);
    void armNetworkRetry();
    void disarmNetworkRetry();
    void onNetworkEvent(const NativeNetworkEvent& event);

    std::shared_ptr<StartDiscovery> m_startDiscovery;
    std::shared_ptr<StopDiscovery> m_stopDiscovery;
    std::shared_ptr<GetLocalDeviceInfo> m_getLocalDeviceInfo;
    std::shared_ptr<NativeNetworkDiagnosticsService> m_nativeNetwork;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_logger;
    Subscription m_peerSubscription;
    Subscription m_retrySubscription;
    std::optional<QStringList> m_projectIds;
    std::optional<QString> m_userId;
    std::optional<DateTime> m_lastRetry;
    bool m_closing = false;
    int m_startsInFlight = 0;
    StreamController<QList<Peer>> m_peerLists;
    StreamController<bool> m_searchingChanges;
};

} // namespace tovrin
