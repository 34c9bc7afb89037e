#pragma once

#include "core/util/completer.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <optional>
#include <stdexcept>

namespace tovrin::test {

// Discovery as the watchers see it: whether it runs, its peers, and the two calls they make, counted.
// A call may be held open on `gate` or made to fail.
class WatcherTestRepository final : public DiscoveryRepository {
public:
    bool isDiscoveryStarted() const override { return started; }
    QCoro::Task<void> pauseDiscoveryRefresh() override { co_return; }
    QCoro::Task<void> resumeDiscoveryRefresh() override { co_return; }
    QCoro::Task<void> ensureServerListening(QString) override { co_return; }
    QCoro::Task<void> handleNetworkChanged() override {
        ++networkChanges;
        auto running = holdOrFail(failNetworkChange);
        co_await std::move(running);
    }
    QCoro::Task<void> forceRediscovery() override {
        ++forcedRediscoveries;
        auto running = holdOrFail(failForce);
        co_await std::move(running);
    }
    std::optional<QString> localAnnouncementId() const override { return std::nullopt; }
    QList<Peer> peers() const override { return peerList; }
    QCoro::Task<void> removeProjectFromAnnouncement(QString) override { co_return; }
    QCoro::Task<void> republishNow() override { co_return; }

    bool started = true;
    QList<Peer> peerList;
    int networkChanges = 0;
    int forcedRediscoveries = 0;
    bool failNetworkChange = false;
    bool failForce = false;
    // While set, the two calls wait for it to complete.
    std::optional<Completer<void>> gate;

private:
    QCoro::Task<void> holdOrFail(bool fail) {
        if (gate) {
            auto waiting = gate->future();
            co_await std::move(waiting);
        }
        if (fail) {
            throw std::runtime_error("discovery refused the run");
        }
    }
};

} // namespace tovrin::test
