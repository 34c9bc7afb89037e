/*
 * Scores how well a host or peer can be reached, from 0.0 for no success to 1.0 for a fast
 * connect. measureQuality turns the connect time from measureLatency into a score, while
 * measurePeerQuality opens a WebSocket and also needs askIdentity to return the expected device
 * id. Both paths time only the connecting and use the same latency steps. They also share the
 * per-host failure memory: a successful connect clears it, and noteFailureKind consults it before
 * warning.
 */
#include "features/lan_discovery/data/services/network_quality_service_impl.h"

#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/network/web_socket_close.h"
#include "features/lan_discovery/data/services/identity_probe_message.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <QPointer>
#include <QWebSocket>

namespace tovrin {

namespace {

// Converted on first use and then shared, so the log calls do not build the string again.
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
                                                     std::shared_ptr<MonotonicClock> stopwatch,
                                                     std::shared_ptr<Scheduler> scheduler,
                                                     std::shared_ptr<WallClock> wallClock)
    : m_log(AppLogger::category(LogCategory::network)), m_dialer(std::move(dialer)), m_stopwatch(std::move(stopwatch)),
      m_scheduler(std::move(scheduler)), m_wallClock(std::move(wallClock)) {}

// Upper bounds are exclusive: 49 ms gives 1.0, 50 ms gives 0.75 and 500 ms gives 0.1. The lowest
// step stays above zero because callers use 0.0 for a probe that failed.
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

// The host is taken by value because a coroutine keeps its parameters in its own frame; a
// reference could dangle once the caller moves on during a wait. No value means that the probe
// failed, and the failure is logged here rather than thrown.
QCoro::Task<std::optional<qint64>> NetworkQualityServiceImpl::measureLatency(QString host, quint16 port) {
    const QString address = hostAndPort(host, port);
    const qint64 timeoutSeconds = std::chrono::duration_cast<std::chrono::seconds>(kProbeTimeout).count();
    try {
        const qint64 started = m_stopwatch->elapsedMicroseconds();
        auto connecting = m_dialer->connectSocket(host, port, QString::fromLatin1(kPurpose), kProbeTimeout);
        std::unique_ptr<TcpConnection> connection = co_await std::move(connecting);
        // Taken before the close, so closing does not count. The division drops the fraction:
        // 49,999 microseconds become 49 ms and still score 1.0.
        const qint64 elapsedMs = (m_stopwatch->elapsedMicroseconds() - started) / 1000;
        // Forgetting the old kind makes the next failure warn again, even if it is of the same
        // kind as before the success.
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
        // Errors of other types are logged each time and leave the remembered failure kind as it
        // was.
        m_log->e(QStringLiteral("Error measuring latency: ") + address, Json(), LogError(error), qualityTag());
    } catch (...) {
        m_log->e(QStringLiteral("Error measuring latency: ") + address, Json(), LogError(), qualityTag());
    }
    co_return std::nullopt;
}

// Warns on a change of kind only: the failures socket, socket, timeout give warnings for the first
// and the third. The key is the host without its port, so probes of different ports, and both
// kinds of probe, share one entry.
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

// A good score needs both a quick connect and the right identity. A peer that connects in 30 ms
// and answers with deviceId scores 1.0; the same connect with another id, or with no answer in
// time, scores 0.0. A host in an undialable range is turned away before any connection is tried
// and leaves the failure memory untouched.
QCoro::Task<double> NetworkQualityServiceImpl::measurePeerQuality(QString host, quint16 port, QString deviceId) {
    const QString address = hostAndPort(host, port);
    if (isUndialableRangeIpv4(host)) {
        m_log->v(QStringLiteral("Could not measure quality - not dialable: ") + address, Json(), qualityTag());
        co_return 0.0;
    }
    // The service may go while the probe waits; what the rest of the probe needs is held here.
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    const std::shared_ptr<CategorizedLogger> log = m_log;
    const qint64 timeoutSeconds = std::chrono::duration_cast<std::chrono::seconds>(kProbeTimeout).count();
    std::unique_ptr<QWebSocket> opened;
    // The span covers the whole opening of the WebSocket, so it takes in more than the bare TCP
    // connect that measureLatency times.
    const qint64 started = m_stopwatch->elapsedMicroseconds();
    try {
        auto connecting = m_dialer->connectWebSocket(wsUrlFor(host, port), kProbeTimeout);
        opened = co_await std::move(connecting);
    } catch (const SocketException& error) {
        noteFailureKind(host, QStringLiteral("socket"),
                        Json{{"address", address},
                             {"errorCode", optionalCode(error.osErrorCode())},
                             {"osError", osErrorJson(error.osErrorCode())}});
        m_log->v(QStringLiteral("Socket exception probing peer: ") + address, Json{{"message", error.message()}},
                 qualityTag());
        co_return 0.0;
    } catch (const TimeoutException&) {
        noteFailureKind(host, QStringLiteral("timeout"),
                        Json{{"address", address}, {"timeoutSeconds", timeoutSeconds}});
        m_log->v(QStringLiteral("Timeout probing peer: ") + address, Json{{"timeoutSeconds", timeoutSeconds}},
                 qualityTag());
        co_return 0.0;
    } catch (...) {
        m_log->e(QStringLiteral("Error probing peer: ") + address, Json(), LogError(std::current_exception()),
                 qualityTag());
        co_return 0.0;
    }
    if (!opened) {
        co_return 0.0;
    }
    // Taken before the identity question, so a peer that is slow to answer does not lower its
    // score.
    const qint64 latencyMs = (m_stopwatch->elapsedMicroseconds() - started) / 1000;
    // Cleared as soon as the connection stands, whatever the identity answer turns out to be.
    m_failureKindByHost.remove(host);

    // From here no smart pointer owns the socket, so this coroutine must delete it. The QPointer
    // turns null if the socket is destroyed during one of the waits, which the check before
    // deleteLater relies on.
    QPointer<QWebSocket> socket = opened.release();
    auto asking = askIdentity(*socket);
    const std::optional<QString> answered = co_await std::move(asking);
    auto closing = closeWebSocketWithin(socket, *scheduler, kCloseWait);
    co_await std::move(closing);
    if (socket) {
        // Deletion is left to the event loop, because this code may have been resumed from within
        // one of the socket's own signals.
        socket->deleteLater();
    }

    // A missing answer compares as different from any id, so silence and a wrong name both end
    // here.
    if (answered != deviceId) {
        // Something listens there, but it did not say it is this peer: no evidence of the peer.
        log->d(QStringLiteral("Probe answer does not name the peer: ") + address,
               Json{{"expectedDeviceId", deviceId}, {"answeredDeviceId", jsonOrNull(answered)}}, qualityTag());
        co_return 0.0;
    }
    const double quality = qualityForLatency(latencyMs);
    log->v(QStringLiteral("Measured quality: ") + address,
           Json{{"latencyMs", latencyMs}, {"quality", quality}, {"deviceId", deviceId}}, qualityTag());
    co_return quality;
}

// Several outcomes race and the first one decides: a valid answer gives the id, while a
// disconnect, the socket's destruction, the deadline or a failed send gives none. The socket is
// left open for the caller to close.
QCoro::Task<std::optional<QString>> NetworkQualityServiceImpl::askIdentity(QWebSocket& socket) {
    // A stranger's server must not make this side read a large frame for a one-line answer.
    constexpr quint64 kAnswerBytes = 3 * static_cast<quint64>(IdentityProbeMessage::kMaxAnswerLength);
    // UTF-8 needs at most three bytes for one QString unit, so the limit has room for
    // kMaxAnswerLength of them. Frame and message are both limited because one message can be
    // spread over many frames.
    socket.setMaxAllowedIncomingFrameSize(kAnswerBytes);
    socket.setMaxAllowedIncomingMessageSize(kAnswerBytes);

    Completer<std::optional<QString>> answer;
    // The check lets only the first outcome count; a deadline that fires after the answer finds
    // the completer already completed.
    auto settle = [answer](std::optional<QString> id) mutable {
        if (!answer.isCompleted()) {
            answer.complete(std::move(id));
        }
    };
    // Receiver of the connections below. It ends with this coroutine and takes them along, so the
    // caller's later close no longer reaches settle.
    QObject context;
    // Frames other than the answer (a keep-alive ping) are passed over.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &context, [settle](const QString& text) mutable {
        if (const std::optional<QString> id = IdentityProbeMessage::answeredDeviceId(text)) {
            settle(id);
        }
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &context, [settle]() mutable { settle(std::nullopt); });
    // Without this, a socket deleted during the wait would leave the probe waiting for the
    // deadline.
    QObject::connect(&socket, &QObject::destroyed, &context, [settle]() mutable { settle(std::nullopt); });
    Timer deadline = m_scheduler->singleShot(kIdentityAnswerTimeout, [settle]() mutable { settle(std::nullopt); });
    // Sent only after the handlers are in place, so that no answer or disconnect is missed. A
    // result of zero or less means nothing was sent, and the wait ends at once instead of running
    // to the deadline.
    if (socket.sendTextMessage(IdentityProbeMessage::request(m_wallClock->now()).toJson()) <= 0) {
        settle(std::nullopt);
    }
    auto answered = answer.future();
    co_return co_await std::move(answered);
}

std::shared_ptr<NetworkQualityService> createNetworkQualityService(std::shared_ptr<LanDialer> dialer,
                                                                   std::shared_ptr<Scheduler> scheduler,
                                                                   std::shared_ptr<WallClock> wallClock) {
    return std::make_shared<NetworkQualityServiceImpl>(std::move(dialer), std::make_shared<SteadyMonotonicClock>(),
                                                       std::move(scheduler), std::move(wallClock));
}

} // namespace tovrin
