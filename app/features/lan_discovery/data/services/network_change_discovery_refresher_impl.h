#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/network_change_discovery_refresher.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"

#include <QHash>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

// Turns the host's interface-change events into one network-change run of discovery per settled burst.
// The settle delay starts at 2 s and doubles after every settled burst up to 30 s; a minute without
// accepted events brings it back to 2 s.
class NetworkChangeDiscoveryRefresherImpl final : public NetworkChangeDiscoveryRefresher {
public:
    static constexpr const char* kLogTag = "NetworkChangeRefresher";
    static constexpr std::chrono::milliseconds kInitialSettle{2000};
    static constexpr std::chrono::milliseconds kMaxSettle{30000};
    static constexpr std::chrono::milliseconds kQuietPeriod{60000};

    NetworkChangeDiscoveryRefresherImpl(std::shared_ptr<NativeNetworkDiagnosticsService> events,
                                        std::shared_ptr<DiscoveryRepository> repository,
                                        std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock);

    void start() override;

private:
    void onEvent(const NativeNetworkEvent& event);
    void onSettled(const NetworkInterfaceChangeEvent& event);

    std::shared_ptr<NativeNetworkDiagnosticsService> m_events;
    std::shared_ptr<DiscoveryRepository> m_repository;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    std::optional<Subscription> m_subscription;
    std::optional<Timer> m_settleTimer;
    std::chrono::milliseconds m_currentSettle = kInitialSettle;
    std::optional<DateTime> m_lastEventAt;
    // The last state signature per adapter name.
    QHash<QString, QString> m_signatures;
};

} // namespace tovrin
