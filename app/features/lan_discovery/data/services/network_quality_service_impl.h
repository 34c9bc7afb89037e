#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/monotonic_clock.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovrin {

// Probes with one TCP handshake through the dialer: the socket is closed as soon as it is connected and
// nothing is sent. A probe of a peer opens its WebSocket server instead, asks who answers and waits for
// the answer. Remembers per host the kind of its last failure ("socket" or "timeout") so that only a
// change of kind is worth a warning.
class NetworkQualityServiceImpl final : public NetworkQualityService {
public:
    static constexpr const char* kLogTag = "NetworkQuality";
    static constexpr const char* kPurpose = "reachability";
    static constexpr std::chrono::milliseconds kProbeTimeout{2000};
    // How long a peer's server has to say who it is once its WebSocket is open, and to answer the close.
    static constexpr std::chrono::milliseconds kIdentityAnswerTimeout{2000};
    static constexpr std::chrono::milliseconds kCloseWait{1000};

    NetworkQualityServiceImpl(std::shared_ptr<LanDialer> dialer, std::shared_ptr<MonotonicClock> stopwatch,
                              std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock);

    QCoro::Task<std::optional<qint64>> measureLatency(QString host, quint16 port) override;
    QCoro::Task<double> measureQuality(QString host, quint16 port) override;
    QCoro::Task<double> measurePeerQuality(QString host, quint16 port, QString deviceId) override;

    // The score of a connect that took latencyMs whole milliseconds.
    static double qualityForLatency(qint64 latencyMs);

private:
    void noteFailureKind(const QString& host, const QString& kind, const Json& data);
    // The device id the open socket's server answers with, or none within the answer time-out.
    QCoro::Task<std::optional<QString>> askIdentity(QWebSocket& socket);

    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<LanDialer> m_dialer;
    std::shared_ptr<MonotonicClock> m_stopwatch;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_wallClock;
    QHash<QString, QString> m_failureKindByHost;
};

// The service over the given dialer, timed by the system's steady clock.
std::shared_ptr<NetworkQualityService> createNetworkQualityService(std::shared_ptr<LanDialer> dialer,
                                                                   std::shared_ptr<Scheduler> scheduler,
                                                                   std::shared_ptr<WallClock> wallClock);

} // namespace tovrin
