#include "features/lan_discovery/data/no_op_discovery_repository.h"

namespace tovrin {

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

QCoro::Task<void> NoOpDiscoveryRepository::removeProjectFromAnnouncement(QString) {
    co_return;
}

QCoro::Task<void> NoOpDiscoveryRepository::republishNow() {
    co_return;
}

} // namespace tovrin
