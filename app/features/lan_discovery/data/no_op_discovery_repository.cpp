/*
 * Answers the discovery operations with fixed results and keeps no state. No body awaits anything,
 * so each task is finished as soon as it has been called. Operations that can fail report success,
 * with an empty value where one is due, so callers need no special case for discovery being
 * absent.
 */
#include "features/lan_discovery/data/no_op_discovery_repository.h"

namespace tovrin {

QCoro::Task<FailureOr<Stream<QList<Peer>>>> NoOpDiscoveryRepository::startDiscovery(LocalDeviceInfo) {
    // A Right, not a failure: the caller gets a stream to listen to, though isDiscoveryStarted()
    // stays false afterwards.
    co_return Right(Stream<QList<Peer>>());
}

QCoro::Task<FailureOr<Unit>> NoOpDiscoveryRepository::stopDiscovery() {
    // Succeeds without an earlier start, so a shutdown path may call it at any time.
    co_return Right(Unit{});
}

QCoro::Task<void> NoOpDiscoveryRepository::pauseDiscoveryRefresh() {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::resumeDiscoveryRefresh() {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::ensureServerListening(QString) {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::handleNetworkChanged() {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::forceRediscovery() {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::refreshPeerDiscovery() {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::republishNow() {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::notifyPeersOfMetadataUpdate() {
    co_return;
}

QCoro::Task<FailureOr<QList<Peer>>> NoOpDiscoveryRepository::getDiscoveredPeers() {
    co_return Right(QList<Peer>());
}

// The project id plays no part: with no peers the answer is an empty list, not an error.
QCoro::Task<FailureOr<QList<Peer>>> NoOpDiscoveryRepository::getPeersWithProject(QString) {
    co_return Right(QList<Peer>());
}

// The info is dropped, so localAnnouncementId() is still empty after this succeeds.
QCoro::Task<FailureOr<Unit>> NoOpDiscoveryRepository::updateAnnouncement(LocalDeviceInfo) {
    co_return Right(Unit{});
}

QCoro::Task<void> NoOpDiscoveryRepository::refreshAnnouncementWithPinnedDeviceId(std::optional<QString>) {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::refreshAnnouncementWithInviteCode(std::optional<QString>) {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::removeProjectFromAnnouncement(QString) {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::applyShareCompletionBatch(QString, std::optional<QString>) {
    co_return;
}

// Neither the pin nor the sender's evidence is looked at, as there is no peer record to change.
QCoro::Task<void> NoOpDiscoveryRepository::updatePeerPinnedDeviceId(QString, std::optional<QString>, SenderEvidence) {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::updatePeerRemotePinnedForProject(QString, QString, std::optional<QString>,
                                                                            SenderEvidence) {
    co_return;
}

} // namespace tovrin
