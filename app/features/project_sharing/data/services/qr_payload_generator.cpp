/*
 * Builds the contents of a project's QR offer as one chain of awaited steps. Local addresses are
 * resolved first, then the listener is checked and started, and last an invite code is requested,
 * so a failure in an earlier step ends the run before a code is asked for. The results meet in one
 * payload. Failures come back as a Left, and a std::exception thrown by a step is turned into one
 * as well.
 */
#include "features/project_sharing/data/services/qr_payload_generator.h"

#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/domain/repositories/invite_repository.h"

namespace tovrin {

namespace {

// An exception of type TovrinException gives its message(); any other falls back to what(), read
// as UTF-8.
QString offerErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const TovrinException*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

Json offerIpList(const QStringList& ips) {
    Json list = Json::array();
    for (const QString& ip : ips) {
        list.push_back(ip);
    }
    return list;
}

} // namespace

QrPayloadGenerator::QrPayloadGenerator(std::shared_ptr<WebSocketServerService> server,
                                       std::shared_ptr<NetworkInfoService> network,
                                       std::shared_ptr<DiscoveryRepository> discovery,
                                       std::shared_ptr<InviteRepository> invites, std::shared_ptr<WallClock> clock)
    : m_server(std::move(server)), m_network(std::move(network)), m_discovery(std::move(discovery)),
      m_invites(std::move(invites)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("InitialSyncRepo"))) {}

// Returns without a restart when the server is not running, which leaves the start to generate(),
// and when the probe reports anything but dead. Exceptions are not caught here, so they end
// generate() through its catch.
QCoro::Task<void> QrPayloadGenerator::ensureListenerAlive() {
    auto ensuring = m_discovery->ensureServerListening(QStringLiteral("qr-generate"));
    co_await std::move(ensuring);
    if (!m_server->isRunning()) {
        co_return;
    }
    auto probing = m_server->probeListening();
    // Out of resources says nothing about the listener; rebinding then would only make things worse.
    if (co_await std::move(probing) != ListenerProbe::dead) {
        co_return;
    }
    // Read before the restart, so that the log shows the port held until then, or null when there
    // was none.
    const std::optional<int> previous = m_server->port();
    m_log->w(QStringLiteral("WS listener dead before QR — rebinding"),
             Json{{"previousPort", previous ? Json(*previous) : Json(nullptr)}});
    auto restarting = m_server->restart();
    co_await std::move(restarting);
}

QCoro::Task<FailureOr<QrPayload>> QrPayloadGenerator::generate(QString ownerDeviceId, QString ownerDeviceName,
                                                               QString projectId, QString projectName) {
    try {
        m_log->i(QStringLiteral("Generating QR payload"), Json{{"projectId", projectId}, {"projectName", projectName}});
        auto resolving = m_network->resolveLocalIps();
        const QStringList ips = co_await std::move(resolving);
        // Checked before the listener is touched; it also makes the front() call below valid.
        if (ips.isEmpty()) {
            co_return Left(Failure(QStringLiteral("Could not determine local IP address")));
        }
        auto ensuring = ensureListenerAlive();
        co_await std::move(ensuring);
        // The offer carries the port that start returns, not the constant passed in.
        auto starting = m_server->start(kPreferredPort);
        const int advertisedPort = co_await std::move(starting);
        auto generating = m_invites->generateInviteCode(projectId, projectName, InviteRepositoryImpl::kDefaultValidity);
        FailureOr<InviteCode> code = co_await std::move(generating);
        // Passed on unchanged, without the prefix that the catch below adds.
        if (code.isLeft()) {
            co_return Left(std::move(code).takeLeft());
        }
        const InviteCode invite = std::move(code).takeRight();

        QrPayload payload;
        // The first address appears twice, here and as the first candidate. With five addresses
        // resolved, the candidates are the first three in the same order.
        payload.ipAddress = ips.front();
        payload.candidateIps = ips.size() <= kMaxOfferedIps ? ips : ips.mid(0, kMaxOfferedIps);
        payload.port = advertisedPort;
        payload.projectId = projectId;
        payload.projectName = projectName;
        payload.accessCode = invite.accessCode;
        payload.ownerDeviceId = ownerDeviceId;
        payload.ownerDeviceName = ownerDeviceName;
        payload.schemaVersion = 1;
        payload.createdAt = m_clock->now();
        // Taken from the invite rather than computed from createdAt, so the offer states the
        // code's own expiry.
        payload.expiresAt = invite.expiresAt;

        const std::optional<int> boundPort = m_server->port();
        m_log->i(QStringLiteral("QR payload generated"),
                 Json{{"projectId", projectId},
                      {"ipAddress", payload.ipAddress},
                      {"candidateIps", offerIpList(payload.candidateIps)},
                      {"candidateIpsTotal", ips.size()},
                      {"qrPayloadBytes", payload.toQrString().size()},
                      {"advertisedPort", advertisedPort},
                      {"boundServerPort", boundPort ? Json(*boundPort) : Json(nullptr)},
                      {"accessCode", InviteRepositoryImpl::masked(payload.accessCode)}});
        // A mismatch is only logged: the offer still goes out with the advertised port. When the
        // server reports no bound port, there is nothing to compare.
        if (boundPort && *boundPort != advertisedPort) {
            m_log->w(
                QStringLiteral("QR advertised port mismatch with bound server port"),
                Json{{"advertisedPort", advertisedPort}, {"boundServerPort", *boundPort}, {"projectId", projectId}});
        }
        co_return Right(std::move(payload));
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to generate QR payload"), Json{{"projectId", projectId}}, LogError(error));
        co_return Left(Failure(QStringLiteral("Failed to generate QR payload: %1").arg(offerErrorText(error))));
    }
}

} // namespace tovrin
