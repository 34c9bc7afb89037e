#pragma once

#include "core/util/completer.h"
#include "support/stub_discovery_repository.h"

#include <functional>
#include <optional>
#include <stdexcept>

namespace tovrin::test {

// Discovery as the watchers see it: whether it runs, its peers, and the two calls they make, counted.
// A call may be held open on `gate` or made to fail.
class WatcherTestRepository final : public StubDiscoveryRepository {
public:
    bool isDiscoveryStarted() const override { return started; }
    QCoro::Task<void> handleNetworkChanged() override {
        ++networkChanges;
        if (onNetworkChange) {
            onNetworkChange();
        }
        auto running = holdOrFail(failNetworkChange);
        co_await std::move(running);
    }
    QCoro::Task<void> forceRediscovery() override {
        ++forcedRediscoveries;
        auto running = holdOrFail(failForce);
        co_await std::move(running);
    }
    QList<Peer> currentPeers() const override { return peerList; }

    bool started = true;
    QList<Peer> peerList;
    int networkChanges = 0;
    int forcedRediscoveries = 0;
    bool failNetworkChange = false;
    bool failForce = false;
    // Told of every network-change run as it is asked for.
    std::function<void()> onNetworkChange;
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
