#pragma once

#include "features/lan_discovery/domain/services/network_quality_service.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace tovrin::test {

// Measures for real through the service it wraps and remembers the probes: where each went ("host:port"),
// how many are in flight, the most that were at once, and how many have finished. Main thread only.
class RecordingQualityService final : public NetworkQualityService {
public:
    explicit RecordingQualityService(std::shared_ptr<NetworkQualityService> inner) : m_inner(std::move(inner)) {}

    QCoro::Task<std::optional<qint64>> measureLatency(QString host, quint16 port) override {
        auto measured = m_inner->measureLatency(std::move(host), port);
        co_return co_await std::move(measured);
    }
    QCoro::Task<double> measureQuality(QString host, quint16 port) override {
        note(host, port);
        auto measured = finish(m_inner->measureQuality(std::move(host), port));
        co_return co_await std::move(measured);
    }
    QCoro::Task<double> measurePeerQuality(QString host, quint16 port, QString deviceId) override {
        note(host, port);
        auto measured = finish(m_inner->measurePeerQuality(std::move(host), port, std::move(deviceId)));
        co_return co_await std::move(measured);
    }

    QStringList probes;
    int inFlight = 0;
    int maxInFlight = 0;
    int finished = 0;

private:
    void note(const QString& host, quint16 port) {
        probes.append(host + QLatin1Char(':') + QString::number(port));
        maxInFlight = std::max(maxInFlight, ++inFlight);
    }
    QCoro::Task<double> finish(QCoro::Task<double> measured) {
        const double quality = co_await std::move(measured);
        --inFlight;
        ++finished;
        co_return quality;
    }

    std::shared_ptr<NetworkQualityService> m_inner;
};

} // namespace tovrin::test
