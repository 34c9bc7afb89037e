#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/subscription.h"
#include "core/util/wall_clock.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/native_network/domain/native_network_event_logger.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

// Logs every host network event in the category platformNetwork, tagged by its kind, at a level chosen by
// what it means. Repeated "changed" reports of an interface are logged at most once per five minutes;
// every "up" and "down" is logged and starts the window again.
class NativeNetworkEventLoggerImpl final : public NativeNetworkEventLogger {
public:
    static constexpr std::chrono::seconds kInterfaceNoiseWindow{300};

    NativeNetworkEventLoggerImpl(std::shared_ptr<NativeNetworkDiagnosticsService> service,
                                 std::shared_ptr<WallClock> clock);
    NativeNetworkEventLoggerImpl(std::shared_ptr<NativeNetworkDiagnosticsService> service,
                                 std::shared_ptr<WallClock> clock, std::shared_ptr<CategorizedLogger> log);

    void start() override;

    // The tag and level an event is logged with.
    static QString tagFor(const NativeNetworkEvent& event);
    static LogLevel levelFor(const NativeNetworkEvent& event);

private:
    void onEvent(const NativeNetworkEvent& event);
    bool isDuplicateInterfaceNoise(const NativeNetworkEvent& event);

    std::shared_ptr<NativeNetworkDiagnosticsService> m_service;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<Subscription> m_subscription;
    std::optional<QString> m_lastInterfaceSummary;
    std::optional<DateTime> m_lastInterfaceSummaryAt;
};

} // namespace tovrin
