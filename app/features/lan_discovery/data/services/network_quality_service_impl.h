#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/monotonic_clock.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"

#include <QHash>

#include <chrono>
#include <memory>

namespace tovrin {

// Probes with one TCP handshake through the dialer: the socket is closed as soon as it is connected and
// nothing is sent. Remembers per host the kind of its last failure ("socket" or "timeout") so that only a
// change of kind is worth a warning.
class NetworkQualityServiceImpl final : public NetworkQualityService {
public:
    static constexpr const char* kLogTag = "NetworkQuality";
    static constexpr const char* kPurpose = "reachability";
    static constexpr std::chrono::milliseconds kProbeTimeout{2000};

    NetworkQualityServiceImpl(std::shared_ptr<LanDialer> dialer, std::shared_ptr<MonotonicClock> stopwatch);

    QCoro::Task<std::optional<qint64>> measureLatency(QString host, quint16 port) override;
    QCoro::Task<double> measureQuality(QString host, quint16 port) override;

    // The score of a connect that took latencyMs whole milliseconds.
    static double qualityForLatency(qint64 latencyMs);

private:
    void noteFailureKind(const QString& host, const QString& kind, const Json& data);

    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<LanDialer> m_dialer;
    std::shared_ptr<MonotonicClock> m_stopwatch;
    QHash<QString, QString> m_failureKindByHost;
};

// The service over the given dialer, timed by the system's steady clock.
std::shared_ptr<NetworkQualityService> createNetworkQualityService(std::shared_ptr<LanDialer> dialer);

} // namespace tovrin
