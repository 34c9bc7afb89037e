#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/domain/network/network_interface_source.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_info_service.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

// Finds this device's candidate addresses: the Wi-Fi address first, then those of preferred (Wi-Fi and
// Ethernet) interfaces, then the rest, leaving out loopback, link-local, virtual-machine, container,
// cellular, translation and documentation ranges. A device without such an address announces
// nothing: neither the addresses it had before nor a virtual adapter's, which peers could not reach.
class NetworkInfoServiceImpl final : public NetworkInfoService {
public:
    // Gatherings before giving up on an empty result, and the wait between two.
    static constexpr int kMaxGatherings = 4;
    static constexpr std::chrono::milliseconds kGatherRetryDelay{300};

    NetworkInfoServiceImpl(std::shared_ptr<NetworkInterfaceSource> source,
                           std::shared_ptr<MdnsSaturationState> saturationState, std::shared_ptr<Scheduler> scheduler);

    QCoro::Task<QStringList> resolveLocalIps() override;

    // The address and name rules of the candidates.
    static bool isVirtualAdapterName(const QString& interfaceName);
    static bool isExcludedInterfaceName(const QString& interfaceName);
    static bool isPreferredInterface(const LocalNetworkInterface& networkInterface);
    static bool isExcludedAddress(const QString& address);
    static bool isInVirtualRange(const QString& address);

    // The last non-empty result; never announced again once the addresses are gone.
    const QStringList& lastKnownGood() const { return m_lastKnownGood; }

private:
    struct Gathering {
        QStringList candidates;
        std::optional<QString> virtualFallback;
    };
    Gathering gatherCandidates();

    std::shared_ptr<NetworkInterfaceSource> m_source;
    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<MdnsSaturationState> m_saturationState;
    std::shared_ptr<Scheduler> m_scheduler;
    QStringList m_lastKnownGood;
    std::optional<QString> m_lastForeignWifiAddress;
};

// The service over the machine's real interfaces.
std::shared_ptr<NetworkInfoService> createNetworkInfoService(std::shared_ptr<MdnsSaturationState> saturationState,
                                                             std::shared_ptr<Scheduler> scheduler);

} // namespace tovrin
