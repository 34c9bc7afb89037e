/*
 * Waits out bursts of interface events and then asks the discovery repository to handle one
 * network change. start() subscribes onEvent, which filters events, compares them with the
 * adapter's stored signature and restarts a single timer. When that timer fires, onSettled logs
 * the change and starts the repository run. Both handlers share m_currentSettle: onSettled raises
 * it and onEvent puts it back after a quiet spell.
 */
#include "features/lan_discovery/data/services/network_change_discovery_refresher_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"

#include <algorithm>

namespace tovrin {

namespace {

// Adapters whose changes say nothing about the LAN that peers share with this device.
bool isIgnoredAdapterType(const QString& type) {
    return type == QLatin1String("loopback") || type == QLatin1String("vpn") || type == QLatin1String("cellular") ||
           type == QLatin1String("unknown");
}

QString interfaceSignature(const NetworkInterfaceChangeEvent& event) {
    return event.state + u'|' + event.ipAddresses.join(u',') + u'|' + event.ssid.value_or(QString());
}

} // namespace

NetworkChangeDiscoveryRefresherImpl::NetworkChangeDiscoveryRefresherImpl(
    std::shared_ptr<NativeNetworkDiagnosticsService> events, std::shared_ptr<DiscoveryRepository> repository,
    std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock)
    : m_events(std::move(events)), m_repository(std::move(repository)), m_scheduler(std::move(scheduler)),
      m_clock(std::move(clock)), m_log(AppLogger::tag(QString::fromLatin1(kLogTag))) {}

void NetworkChangeDiscoveryRefresherImpl::start() {
    // The old subscription goes before the new one is taken, so a second start() does not leave
    // two listeners feeding onEvent.
    m_subscription.reset();
    m_subscription = m_events->events().listen([this](const NativeNetworkEvent& event) { onEvent(event); });
}

void NetworkChangeDiscoveryRefresherImpl::onEvent(const NativeNetworkEvent& event) {
    const auto* change = event.as<NetworkInterfaceChangeEvent>();
    if (change == nullptr || isIgnoredAdapterType(change->adapterType)) {
        return;
    }
    const DateTime now = m_clock->now();
    // The very first event counts as quiet too. A gap of exactly 60 s does not, because the
    // comparison is strict.
    const bool quiet = !m_lastEventAt || now.difference(*m_lastEventAt) > kQuietPeriod;
    if (quiet) {
        m_currentSettle = kInitialSettle;
    }
    const QString signature = interfaceSignature(*change);
    const auto stored = m_signatures.constFind(change->adapterName);
    // A dropped repeat moves m_lastEventAt but leaves the running timer alone, so steady repeats
    // cannot keep postponing the run. After a quiet spell even an identical report is accepted.
    if (!quiet && change->state == QLatin1String("changed") && stored != m_signatures.constEnd() &&
        *stored == signature) {
        // The same adapter reporting the same state again: nothing new to settle.
        m_lastEventAt = now;
        return;
    }
    m_signatures.insert(change->adapterName, signature);
    m_lastEventAt = now;
    // Dropping the pending timer restarts the full wait, so the run follows the last accepted
    // event of a burst and the log names that event.
    m_settleTimer.reset();
    m_settleTimer = m_scheduler->singleShot(m_currentSettle, [this, latest = *change] { onSettled(latest); });
}

void NetworkChangeDiscoveryRefresherImpl::onSettled(const NetworkInterfaceChangeEvent& event) {
    m_log->i(QStringLiteral("Network interface change settled \u2014 handling network change"),
             Json{{"adapter", event.adapterName},
                  {"type", event.adapterType},
                  {"state", event.state},
                  {"settleMs", static_cast<qint64>(m_currentSettle.count())}});
    // Raised after logging, so the log shows the delay just used. Successive bursts wait 2, 4, 8,
    // 16 and then 30 s, as 32 is cut to the maximum.
    m_currentSettle = std::min(m_currentSettle * 2, kMaxSettle);
    // The repository throttles and joins runs itself; its failures go to the uncaught-error handler.
    detach(m_repository->handleNetworkChanged(), QStringLiteral("network-change refresher"));
}

} // namespace tovrin
