/*
 * Answers a search for an invite code from the known peers if one has it, else from device
 * announcements heard until a timer runs out. A search that listens ends with a match, an error or
 * the time-out; each of these copies its callback, calls stopDiscovery and only then runs the
 * copy. Listener and timer carry the number of their search, so a late event of a replaced search
 * is dropped. The found device outlives the search, and payloadForFoundHost later turns it into
 * the offer to join.
 */
#include "features/project_sharing/data/services/join_discovery_handler_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/mdns_service.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"

namespace tovrin {

JoinDiscoveryHandlerImpl::JoinDiscoveryHandlerImpl(std::shared_ptr<MdnsService> mdns,
                                                   std::shared_ptr<PeerManagerService> peers,
                                                   std::shared_ptr<Scheduler> scheduler,
                                                   std::shared_ptr<const WallClock> clock)
    : m_mdns(std::move(mdns)), m_peers(std::move(peers)), m_scheduler(std::move(scheduler)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("JoinProjectCubit"))) {}

// The listener and the timer hold only weak pointers, so they may outlive this object without
// touching it; cancelling them here ends the search early, and no callback runs.
JoinDiscoveryHandlerImpl::~JoinDiscoveryHandlerImpl() {
    stopDiscovery();
}

void JoinDiscoveryHandlerImpl::searchForHost(const QString& code, OnError onError, OnFound onFound,
                                             OnTimeout onTimeout) {
    m_log->d(QStringLiteral("Starting host search for invite code: %1").arg(code));
    // A new search replaces one still running: one outcome per search.
    stopDiscovery();
    // Cleared here and not in stopDiscovery: a search stops before it reports its match, and
    // payloadForFoundHost still needs the found device afterwards.
    m_foundHost.reset();
    m_foundPeer.reset();
    // Stopping does not change the number, only a new search does. If search 1 is replaced by
    // search 2, an event still carrying 1 no longer equals m_search and is ignored.
    const quint64 search = ++m_search;

    const std::optional<Peer> peer = m_peers->findPeerByInviteCode(code);
    // A known peer ends the search at once: onFound runs before this method returns, and neither
    // the listener nor the timer is started.
    if (peer) {
        m_log->i(QStringLiteral("Found peer in PeerManager with matching invite code"),
                 Json{{"projectName", peer->peerName}, {"ipAddress", peer->ipAddress}, {"port", peer->port}});
        m_foundPeer = peer;
        const InviteCode found = inviteCodeFor(code, peer->projectIds, peer->peerName, peer->id.value());
        if (onFound) {
            runGuarded(QStringLiteral("host search found"), [&] { onFound(found); });
        }
        return;
    }

    m_log->d(QStringLiteral("Peer not in PeerManager, starting mDNS discovery..."));
    // Stored before listening starts, because onAnnouncement compares against m_code and treats an
    // empty m_onFound as no running search.
    m_code = code;
    m_onError = std::move(onError);
    m_onFound = std::move(onFound);
    m_onTimeout = std::move(onTimeout);
    // A strong pointer in the listener or the timer would keep the handler alive for as long as
    // they exist. weak_from_this needs the handler to be owned by a shared_ptr; otherwise the
    // pointer is empty and no event is delivered.
    const std::weak_ptr<JoinDiscoveryHandlerImpl> weak = weak_from_this();
    m_announcements = m_mdns->startDiscovery().listen(
        [weak, search](const DeviceAnnouncement& announcement) {
            if (const std::shared_ptr<JoinDiscoveryHandlerImpl> self = weak.lock()) {
                self->onAnnouncement(search, announcement);
            }
        },
        [weak, search](std::exception_ptr error) {
            const std::shared_ptr<JoinDiscoveryHandlerImpl> self = weak.lock();
            if (!self || self->m_search != search || !self->m_onError) {
                return;
            }
            const QString text = describeException(error);
            self->m_log->e(QStringLiteral("Discovery error"), Json{{"error", text}});
            // Copied because stopDiscovery empties the member. Running the callback last also lets
            // it start a new search without that search being stopped again here.
            OnError callback = self->m_onError;
            self->stopDiscovery();
            runGuarded(QStringLiteral("host search error"), [&] { callback(text); });
        });
    m_timer = m_scheduler->singleShot(kSearchTimeout, [weak, search] {
        const std::shared_ptr<JoinDiscoveryHandlerImpl> self = weak.lock();
        if (!self || self->m_search != search) {
            return;
        }
        OnTimeout callback = self->m_onTimeout;
        self->stopDiscovery();
        if (callback) {
            runGuarded(QStringLiteral("host search time-out"), callback);
        }
    });
}

// Handles one announcement of the numbered search. After stopDiscovery the number still matches,
// so the empty m_onFound is what turns away an announcement that arrives late.
void JoinDiscoveryHandlerImpl::onAnnouncement(quint64 search, const DeviceAnnouncement& announcement) {
    if (m_search != search || !m_onFound) {
        return;
    }
    m_log->d(QStringLiteral("Received announcement"),
             Json{{"projectName", announcement.deviceName},
                  {"inviteCode", announcement.inviteCode ? Json(*announcement.inviteCode) : Json(nullptr)}});
    // Another device's announcement does not end the search; listening goes on until a match, an
    // error or the time-out.
    if (!announcement.hasInviteCode(m_code)) {
        return;
    }
    m_log->i(QStringLiteral("Found host with matching invite code"), Json{{"projectName", announcement.deviceName},
                                                                          {"ipAddress", announcement.ipAddress},
                                                                          {"port", announcement.port}});
    // Set before the callback runs, so the callback can already ask payloadForFoundHost for the
    // offer.
    m_foundHost = announcement;
    const InviteCode found =
        inviteCodeFor(m_code, announcement.projectIds, announcement.deviceName, announcement.deviceId);
    OnFound callback = m_onFound;
    stopDiscovery();
    runGuarded(QStringLiteral("host search found"), [&] { callback(found); });
}

// Also called with no search running, by the destructor and at the start of each search. It
// reports nothing to the caller and leaves the search number and the found device as they are.
void JoinDiscoveryHandlerImpl::stopDiscovery() {
    m_timer.cancel();
    m_announcements.cancel();
    m_onError = nullptr;
    m_onFound = nullptr;
    m_onTimeout = nullptr;
}

// Builds an invite code from what the device told about itself. The validity counts from the
// moment of the find, not from when the owner made the code: found at 12:00:00, it expires at
// 12:15:00.
InviteCode JoinDiscoveryHandlerImpl::inviteCodeFor(const QString& code, const QStringList& projectIds,
                                                   const QString& deviceName, const QString& ownerDeviceId) const {
    InviteCode invite;
    invite.accessCode = code;
    // Only the first project is offered: ids [a, b] give a, and a device that lists none gives an
    // empty id.
    invite.projectId = projectIds.isEmpty() ? QString() : projectIds.first();
    invite.projectName = tr(QStringLiteral("projectFromDevice"), {{QStringLiteral("device"), deviceName}});
    invite.createdAt = m_clock->now();
    invite.expiresAt = invite.createdAt.add(kFoundCodeLifetime);
    invite.ownerDeviceId = ownerDeviceId;
    return invite;
}

// At most one of the two is set, since each search clears both and a known peer ends it before
// listening starts. Without a match there is no offer.
std::optional<QrPayload> JoinDiscoveryHandlerImpl::payloadForFoundHost(const InviteCode& inviteCode) const {
    if (m_foundHost) {
        return createPayloadFromHost(inviteCode, *m_foundHost);
    }
    if (m_foundPeer) {
        return createPayloadFromPeer(inviteCode, *m_foundPeer);
    }
    return std::nullopt;
}

namespace {

// Shared by both sources, which differ only in where address, port, owner id and schema version
// come from. The times are taken from the invite code, so the offer expires together with it.
QrPayload joinDiscoveryOffer(const InviteCode& inviteCode, const QString& ipAddress, int port,
                             const QString& ownerDeviceId, int schemaVersion) {
    QrPayload offer;
    offer.ipAddress = ipAddress;
    offer.candidateIps.clear(); // only the primary address is tried
    offer.port = port;
    offer.projectId = inviteCode.projectId;
    offer.projectName = inviteCode.projectName;
    offer.accessCode = inviteCode.accessCode;
    offer.ownerDeviceId = ownerDeviceId;
    offer.schemaVersion = schemaVersion;
    offer.createdAt = inviteCode.createdAt;
    offer.expiresAt = inviteCode.expiresAt;
    return offer;
}

} // namespace

QrPayload JoinDiscoveryHandlerImpl::createPayloadFromHost(const InviteCode& inviteCode,
                                                          const DeviceAnnouncement& host) {
    return joinDiscoveryOffer(inviteCode, host.ipAddress, host.port, host.deviceId, host.schemaVer);
}

QrPayload JoinDiscoveryHandlerImpl::createPayloadFromPeer(const InviteCode& inviteCode, const Peer& peer) {
    return joinDiscoveryOffer(inviteCode, peer.ipAddress, peer.port, peer.id.value(), peer.peerSchemaVersion);
}

} // namespace tovrin
