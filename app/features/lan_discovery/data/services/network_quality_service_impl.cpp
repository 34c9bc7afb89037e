#include "features/lan_discovery/data/services/network_quality_service_impl.h"

#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

namespace tovrin {

namespace {

const QString& qualityTag() {
    static const QString tag = QString::fromLatin1(NetworkQualityServiceImpl::kLogTag);
    return tag;
}

QString hostAndPort(const QString& host, quint16 port) {
    return host + QLatin1Char(':') + QString::number(port);
}

// The operating system's error as code and text, or null when the platform gave none.
Json osErrorJson(const std::optional<int>& code) {
    if (!code) {
        return nullptr;
    }
    return Json{{"errorCode", *code}, {"message", qt_error_string(*code)}};
}

Json optionalCode(const std::optional<int>& code) {
    return code ? Json(*code) : Json(nullptr);
}

} // namespace

NetworkQualityServiceImpl::NetworkQualityServiceImpl(std::shared_ptr<LanDialer> dialer,
                                                     std::shared_ptr<MonotonicClock> stopwatch)
    : m_log(AppLogger::category(LogCategory::network)), m_dialer(std::move(dialer)), m_stopwatch(std::move(stopwatch)) {
}

double NetworkQualityServiceImpl::qualityForLatency(qint64 latencyMs) {
    if (latencyMs < 50) {
        return 1.0;
    }
    if (latencyMs < 100) {
        return 0.75;
    }
    if (latencyMs < 200) {
        return 0.5;
    }
    if (latencyMs < 500) {
        return 0.25;
    }
    return 0.1;
}

QCoro::Task<std::optional<qint64>> NetworkQualityServiceImpl::measureLatency(QString host, quint16 port) {
    const QString address = hostAndPort(host, port);
    const qint64 timeoutSeconds = std::chrono::duration_cast<std::chrono::seconds>(kProbeTimeout).count();
    try {
        const qint64 started = m_stopwatch->elapsedMicroseconds();
        auto connecting = m_dialer->connectSocket(host, port, QString::fromLatin1(kPurpose), kProbeTimeout);
        std::unique_ptr<TcpConnection> connection = co_await std::move(connecting);
        const qint64 elapsedMs = (m_stopwatch->elapsedMicroseconds() - started) / 1000;
        m_failureKindByHost.remove(host);
        auto closing = connection->close();
        co_await std::move(closing);
        co_return elapsedMs;
    } catch (const SocketException& error) {
        noteFailureKind(host, QStringLiteral("socket"),
                        Json{{"address", address},
                             {"errorCode", optionalCode(error.osErrorCode())},
                             {"osError", osErrorJson(error.osErrorCode())}});
        m_log->v(QStringLiteral("Socket exception measuring latency: ") + address,
                 Json{{"message", error.message()},
                      {"osError", osErrorJson(error.osErrorCode())},
                      {"errorCode", optionalCode(error.osErrorCode())},
                      {"isVmSubnet", isUndialableRangeIpv4(host)}},
                 qualityTag());
    } catch (const TimeoutException&) {
        noteFailureKind(host, QStringLiteral("timeout"),
                        Json{{"address", address}, {"timeoutSeconds", timeoutSeconds}});
        m_log->v(QStringLiteral("Timeout measuring latency: ") + address,
                 Json{{"timeoutSeconds", timeoutSeconds}, {"isVmSubnet", isUndialableRangeIpv4(host)}}, qualityTag());
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Error measuring latency: ") + address, Json(), LogError(error), qualityTag());
    } catch (...) {
        m_log->e(QStringLiteral("Error measuring latency: ") + address, Json(), LogError(), qualityTag());
    }
    co_return std::nullopt;
}

void NetworkQualityServiceImpl::noteFailureKind(const QString& host, const QString& kind, const Json& data) {
    const auto held = m_failureKindByHost.constFind(host);
    if (held != m_failureKindByHost.constEnd() && *held == kind) {
        return;
    }
    m_failureKindByHost.insert(host, kind);
    m_log->w(QStringLiteral("Probe failure changed: ") + kind, data, LogError(), qualityTag());
}

QCoro::Task<double> NetworkQualityServiceImpl::measureQuality(QString host, quint16 port) {
    auto measuring = measureLatency(host, port);
    const std::optional<qint64> latency = co_await std::move(measuring);
    const QString address = hostAndPort(host, port);
    if (!latency) {
        m_log->v(QStringLiteral("Could not measure quality - unreachable: ") + address, Json(), qualityTag());
        co_return 0.0;
    }
    const double quality = qualityForLatency(*latency);
    m_log->v(QStringLiteral("Measured quality: ") + address, Json{{"latencyMs", *latency}, {"quality", quality}},
             qualityTag());
    co_return quality;
}

std::shared_ptr<NetworkQualityService> createNetworkQualityService(std::shared_ptr<LanDialer> dialer) {
    return std::make_shared<NetworkQualityServiceImpl>(std::move(dialer), std::make_shared<SteadyMonotonicClock>());
}

} // namespace tovrin
