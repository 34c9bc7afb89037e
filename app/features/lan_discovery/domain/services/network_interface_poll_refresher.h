#pragma once

#include "core/util/periodic_check.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class DiscoveryRepository;
class TaggedLogger;

// Compares this machine's address set every 15 s and hands a change to discovery's network-change
// handling, so that a move the host never reported still re-announces and re-probes. The first
// non-empty snapshot after start is only the baseline; an empty one (no address at all) is ignored,
// so an address that goes and comes back unchanged costs nothing.
class NetworkInterfacePollRefresher {
public:
    // The machine's addresses, one "interface:address" text each.
    using AddressSnapshot = std::function<QCoro::Task<QStringList>()>;

    static constexpr std::chrono::seconds kInterval{15};
    static constexpr const char* kTag = "InterfacePollRefresher";

    NetworkInterfacePollRefresher(std::shared_ptr<DiscoveryRepository> repository, std::shared_ptr<Scheduler> scheduler,
                                  AddressSnapshot snapshot = &NetworkInterfacePollRefresher::defaultAddressSnapshot,
                                  std::shared_ptr<TaggedLogger> log = nullptr);

    // Checks at once (not awaited), then every 15 s; a second start replaces the first timer.
    void start();
    // One comparison; completes when the network-change handling it started has completed. A check
    // while one runs does nothing; failures are logged, never thrown.
    QCoro::Task<void> checkOnce();

    // Every address of every interface, loopback and link-local left out, both families, as
    // "name:address", interface by interface in the platform's order.
    static QCoro::Task<QStringList> defaultAddressSnapshot();
    static QStringList currentAddresses();

private:
    QCoro::Task<void> compare();

    std::shared_ptr<DiscoveryRepository> m_repository;
    AddressSnapshot m_snapshot;
    std::shared_ptr<TaggedLogger> m_log;
    // The last snapshot, sorted and joined with ",".
    std::optional<QString> m_previous;
    PeriodicCheck m_check;
};

} // namespace tovrin
