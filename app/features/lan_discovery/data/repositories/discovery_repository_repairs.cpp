// The repairs of DiscoveryRepositoryImpl: network-change runs, forced rediscovery, the listener check,
// the throttled peer refresh and the debounced republish.

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/repositories/discovery_repository_impl.h"
#include "features/lan_discovery/domain/network/ipv4_subnets.h"
#include "features/lan_discovery/domain/services/discovery_announcement_manager.h"
#include "features/lan_discovery/domain/services/lan_egress_binder.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/mdns_service.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"

namespace tovrin {

namespace {

// Call this inside a catch block only: elsewhere std::current_exception() gives a null pointer and
// the log entry loses its cause.
LogError repairsCaughtError() {
    return LogError(std::current_exception(), currentStackTrace());
}

} // namespace

bool DiscoveryRepositoryImpl::advertUnchanged(const LocalDeviceInfo& current, const QStringList& currentIps) {
    return !currentIps.isEmpty() && current.localIpAddress() == currentIps.first() &&
           current.candidateIpAddresses().join(QLatin1Char(',')) == currentIps.join(QLatin1Char(','));
}

// Without an earlier announcement the answer is false, so the memory can only suppress a repeat,
// not a first registration.
bool DiscoveryRepositoryImpl::reannouncedRecently() const {
    return m_lastReannounce && nowUtc().difference(*m_lastReannounce) < kReannounceMemory;
}

bool DiscoveryRepositoryImpl::skipsOwnReregistration(const LocalDeviceInfo& current,
                                                     const QStringList& currentIps) const {
    // A changed advert is registered again whatever the time. For an unchanged one on a back-end
    // that wants repeats, a registration 90 s ago means skip and one 130 s ago means register; on
    // other back-ends it is skipped at either age.
    return advertUnchanged(current, currentIps) && (reannouncedRecently() || !m_mdns->reannouncesUnchangedAdvert());
}

// --- Network change ---

QCoro::Task<void> DiscoveryRepositoryImpl::handleNetworkChanged() {
    // This is a plain function that returns a task, not a coroutine itself, so the guard, the
    // dirty flag and the throttle decision take effect at the call, even if the caller drops the
    // task.
    if (!m_active) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    if (m_networkChange.isRunning()) {
        // The run in flight may have read the addresses before this signal came, so joining it is
        // not enough: the flag makes the end of that run plan another.
        m_networkChangeDirty = true;
        m_log->d(QStringLiteral("Network change already in flight — queued a re-run"));
        // No work is passed because this joins the run already going. The isRunning() test above
        // is what makes the empty callable acceptable.
        return m_networkChange.run({});
    }
    const DateTime now = nowUtc();
    // With no earlier run the elapsed time is taken as the whole window, so the comparison below
    // passes and the run starts immediately.
    const auto elapsed =
        m_lastNetworkChangeEnd
            ? std::chrono::duration_cast<std::chrono::milliseconds>(now.difference(*m_lastNetworkChangeEnd))
            : kNetworkChangeWindow;
    if (elapsed >= kNetworkChangeWindow) {
        return startNetworkChangeRun();
    }
    m_networkChangeDirty = true;
    // Waits only for the rest of the window: 600 ms after the last run the timer is set to 900 ms.
    // Further signals before it fires replace the timer with one for the time then left, so the
    // target moment stays the same.
    scheduleDirtyNetworkChangeRerun(kNetworkChangeWindow - elapsed);
    m_log->d(QStringLiteral("Network change handling throttled"),
             Json{{"elapsedMs", static_cast<qint64>(elapsed.count())},
                  {"windowMs", static_cast<qint64>(kNetworkChangeWindow.count())},
                  {"deferred", true}});
    // The caller gets a finished task and does not wait for the deferred run; a failure there is
    // logged by rerunDeferredNetworkChange instead.
    return []() -> QCoro::Task<void> { co_return; }();
}

QCoro::Task<void> DiscoveryRepositoryImpl::startNetworkChangeRun() {
    // The flag has to be cleared before the run starts. Clearing it afterwards would wipe out a
    // signal that came in during the run. The pending timer goes too, because this run does its
    // work.
    m_networkChangeDirty = false;
    m_rerunTimer.cancel();
    return m_networkChange.run([this] { return networkChangeRunWithCompletion(); });
}

QCoro::Task<void> DiscoveryRepositoryImpl::networkChangeRunWithCompletion() {
    // Keeps the repository alive across the suspensions below, as the lambda that started this
    // coroutine captured only a raw this.
    const auto self = shared_from_this();
    // Has to run on success and on failure alike: otherwise a failed run would leave no end time
    // to throttle by, and a signal noted during it would be forgotten. The re-run goes through the
    // timer because this run still occupies m_networkChange at this point.
    const auto finish = [this] {
        m_lastNetworkChangeEnd = nowUtc();
        if (m_networkChangeDirty) {
            scheduleDirtyNetworkChangeRerun(kNetworkChangeWindow);
        }
    };
    try {
        auto running = runNetworkChange();
        co_await std::move(running);
    } catch (...) {
        finish();
        // The failure goes on to whoever awaits the run, after the bookkeeping is done.
        throw;
    }
    finish();
}

void DiscoveryRepositoryImpl::scheduleDirtyNetworkChangeRerun(std::chrono::milliseconds delay) {
    m_rerunTimer.cancel();
    // A weak pointer keeps a waiting timer from prolonging the repository's life; if the
    // repository is gone when it fires, nothing happens.
    std::weak_ptr<DiscoveryRepositoryImpl> weak = shared_from_this();
    m_rerunTimer = m_scheduler->singleShot(std::max(delay, std::chrono::milliseconds(0)), [weak] {
        if (const auto repository = weak.lock()) {
            detach(repository->rerunDeferredNetworkChange(), QStringLiteral("deferred network change"));
        }
    });
}

QCoro::Task<void> DiscoveryRepositoryImpl::rerunDeferredNetworkChange() {
    const auto self = shared_from_this();
    m_rerunTimer.cancel();
    // The state may have moved on while the timer waited. Discovery may have stopped, or another
    // run may have started and cleared the flag. If one is still running with the flag set, its
    // own end plans the next re-run, so nothing is lost by leaving here.
    if (!m_active || !m_networkChangeDirty || m_networkChange.isRunning()) {
        co_return;
    }
    m_log->i(QStringLiteral("Re-running deferred network change"));
    try {
        auto running = startNetworkChangeRun();
        co_await std::move(running);
    } catch (...) {
        // Nobody awaits a deferred run: its failure ends here.
        m_log->e(QStringLiteral("Deferred network change failed"), Json::object(), repairsCaughtError());
    }
}

QCoro::Task<void> DiscoveryRepositoryImpl::runNetworkChange() {
    // The egress binding is renewed before the addresses are read, and everything after this works
    // from that one reading.
    auto binding = m_egressBinder->bindToLanNetwork();
    co_await std::move(binding);
    auto reading = m_deviceInfo->getCurrentLocalIps();
    const QStringList ips = co_await std::move(reading);
    if (ips.isEmpty()) {
        m_log->i(QStringLiteral("Network change — no local IP yet, skipping (will retry on next event)"));
        // Still counts as a completed run: the end time is stamped, so a signal that follows at
        // once waits out the window.
        co_return;
    }
    const auto current = m_announcements->currentInfo();
    if (!current) {
        m_log->d(QStringLiteral("Network change: no current device info — refreshing browse only"));
        auto refreshing = m_mdns->refreshDiscovery(false);
        co_await std::move(refreshing);
        co_return;
    }
    // The first address of the reading becomes the primary one, and the full list, including that
    // one, becomes the candidates. The other fields are carried over from the current advert.
    const LocalDeviceInfo next = current->copyWith({.localIpAddress = ips.first(), .candidateIpAddresses = ips});
    const QStringList before = current->candidateIpAddresses();

    if (skipsOwnReregistration(*current, ips)) {
        m_log->i(QStringLiteral("Network change — advert unchanged, skipping mDNS rebind (anti-churn)"),
                 Json{{"ipAddress", next.localIpAddress()},
                      {"candidateIps", ips},
                      {"subnetBefore", subnetFingerprints(before)},
                      {"subnetAfter", subnetFingerprints(ips)},
                      {"decision", "anti-churn-skip"}});
        auto resolving = m_mdns->refreshResolves(QStringLiteral("network-change-anti-churn"));
        co_await std::move(resolving);
        // The advert stands, but peers may still have moved, so they are re-probed with an empty
        // address list and no switch flagged. Unlike the steps in reannounceAndReprobe, an
        // exception on this path reaches the caller of the run.
        auto reprobing = m_registry->onNetworkChanged({}, false);
        co_await std::move(reprobing);
        co_return;
    }

    m_log->i(QStringLiteral("Network change — re-announcing on current interface + refreshing browse"),
             Json{{"previousIp", current->localIpAddress()},
                  {"ipAddress", next.localIpAddress()},
                  {"candidateIps", ips},
                  {"subnetBefore", subnetFingerprints(before)},
                  {"subnetAfter", subnetFingerprints(ips)},
                  {"decision", "rebind"}});
    // Announced before the listener check and the re-registration, so a subscriber can hear of the
    // new address while the recovery is still under way.
    if (current->localIpAddress() != next.localIpAddress()) {
        m_localNetworkChanged.add(Unit{});
    }
    const QSet<QString> subnetsBefore = ipv4Subnets24(before);
    const QSet<QString> subnetsAfter = ipv4Subnets24(ips);
    const bool isSwitch =
        !subnetsBefore.isEmpty() && !subnetsAfter.isEmpty() && !subnetsBefore.intersects(subnetsAfter);
    m_log->i(QStringLiteral("Network switch verdict: ") +
                 (isSwitch ? QStringLiteral("SWITCH") : QStringLiteral("same network")),
             Json{{"subnetBefore", subnetFingerprintsOf(subnetsBefore)},
                  {"subnetAfter", subnetFingerprintsOf(subnetsAfter)},
                  {"disjoint", isSwitch},
                  {"consequence", isSwitch ? "peer registry will be reset" : "peer list kept"}});
    auto checking = ensureServerListening(QStringLiteral("network-change"));
    co_await std::move(checking);
    auto recovering = reannounceAndReprobe(next, isSwitch, false);
    co_await std::move(recovering);
}

QCoro::Task<void> DiscoveryRepositoryImpl::reannounceAndReprobe(LocalDeviceInfo info, bool isNetworkSwitch,
                                                                bool skipReannounce) {
    // Each step below has its own try block, so a failed registration does not keep the browse
    // refresh or the peer re-probe from running, and no failure of theirs reaches the caller.
    const auto self = shared_from_this();
    if (!skipReannounce) {
        try {
            auto reannouncing = m_announcements->reannounceForNetworkChange(info);
            co_await std::move(reannouncing);
            // Stamped only after the await has succeeded. A failed attempt must not count as
            // recent, or it could hold back the next registration of the same advert.
            m_lastReannounce = nowUtc();
        } catch (...) {
            m_log->e(QStringLiteral("Re-announce failed during network change — continuing recovery"), Json::object(),
                     repairsCaughtError());
        }
    }
    try {
        auto refreshing = m_mdns->refreshDiscovery(true);
        co_await std::move(refreshing);
    } catch (...) {
        m_log->e(QStringLiteral("Browse refresh failed during network change"), Json::object(), repairsCaughtError());
    }
    try {
        auto reprobing = m_registry->onNetworkChanged(info.candidateIpAddresses(), isNetworkSwitch);
        co_await std::move(reprobing);
    } catch (...) {
        m_log->e(QStringLiteral("Peer re-probe failed during network change"), Json::object(), repairsCaughtError());
    }
}

// --- Forced rediscovery ---

QCoro::Task<void> DiscoveryRepositoryImpl::forceRediscovery() {
    if (!m_active) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    if (m_refreshPaused) {
        m_log->d(QStringLiteral("Force-rediscovery skipped — discovery refresh paused"));
        return []() -> QCoro::Task<void> { co_return; }();
    }
    if (m_forceRediscovery.isRunning()) {
        m_log->d(QStringLiteral("Force-rediscovery already in flight, sharing future"));
    }
    // A call during a run shares that run and queues no second one, unlike a network-change
    // signal. There is no time window either, so a call just after a run starts a new one.
    return m_forceRediscovery.run([this] { return runForcedRediscovery(); });
}

QCoro::Task<void> DiscoveryRepositoryImpl::runForcedRediscovery() {
    const auto self = shared_from_this();
    try {
        m_log->i(QStringLiteral("Force-rediscovery requested — full soft restart of discovery"));
        auto checking = ensureServerListening(QStringLiteral("force-rediscovery"));
        co_await std::move(checking);
        auto reading = m_deviceInfo->getCurrentLocalIps();
        const QStringList ips = co_await std::move(reading);
        // Read after the listener check, which may itself re-announce with a new port, so the copy
        // below starts from the advert as it stands after that.
        const auto current = m_announcements->currentInfo();
        // Without an address or a current advert there is nothing to register, so only the browse
        // and the peers are refreshed. This return also guards ips.first() below.
        if (ips.isEmpty() || !current) {
            auto refreshing = m_mdns->refreshDiscovery(false);
            co_await std::move(refreshing);
            auto reprobing = m_registry->onNetworkChanged(ips, false);
            co_await std::move(reprobing);
            co_return;
        }
        const LocalDeviceInfo next = current->copyWith({.localIpAddress = ips.first(), .candidateIpAddresses = ips});
        const bool skip = skipsOwnReregistration(*current, ips);
        if (skip) {
            m_log->i(QStringLiteral("Force-rediscovery anti-churn — advert unchanged, own re-registration skipped"),
                     Json{{"ipAddress", next.localIpAddress()},
                          {"candidateIps", ips},
                          {"decision", "force-anti-churn-skip"}});
        }
        // The switch flag is fixed at false: a forced rediscovery makes no subnet comparison and
        // so gives the registry no ground for a reset.
        auto recovering = reannounceAndReprobe(next, false, skip);
        co_await std::move(recovering);
    } catch (...) {
        // A repair never fails to its caller (the watchdog, the heartbeat, a screen).
        m_log->e(QStringLiteral("Force-rediscovery failed"), Json::object(), repairsCaughtError());
    }
}

// --- Listener check ---

QCoro::Task<void> DiscoveryRepositoryImpl::ensureServerListening(QString reason) {
    if (!m_active) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    // A call that joins a check in flight has its own reason dropped; the logs show the reason of
    // the call that started it. The lambda only forwards the text, and the coroutine holds its own
    // copy by value while suspended.
    return m_listenerCheck.run([this, reason] { return checkServerListening(reason); });
}

QCoro::Task<void> DiscoveryRepositoryImpl::checkServerListening(QString reason) {
    const auto self = shared_from_this();
    // Taken before any restart, since setPort() further down replaces it; it serves the log
    // entries only.
    const std::optional<int> previousPort = m_deviceInfo->port();
    try {
        auto probing = m_server->probeListening();
        const ListenerProbe probe = co_await std::move(probing);
        if (probe == ListenerProbe::listening) {
            co_return;
        }
        if (probe == ListenerProbe::outOfResources) {
            // Out of file handles or memory: a restart would close every connection and might not get
            // its port back. The listener is kept; the next probe looks again.
            m_log->w(QStringLiteral("WS listener check inconclusive — out of resources, server kept running"),
                     Json{{"reason", reason}, {"port", jsonOrNull(previousPort)}});
            co_return;
        }
        m_log->w(QStringLiteral("WS listener dead — rebinding server"),
                 Json{{"reason", reason}, {"previousPort", jsonOrNull(previousPort)}});
        auto restarting = m_server->restart();
        const int port = co_await std::move(restarting);
        // The provider learns the new port before the advert is sent out again. With no current
        // advert, the port is stored and nothing is announced.
        m_deviceInfo->setPort(port);
        if (const auto current = m_announcements->currentInfo()) {
            auto reannouncing = m_announcements->reannounceForNetworkChange(current->copyWith({.wsPort = port}));
            co_await std::move(reannouncing);
        }
        m_log->i(
            QStringLiteral("WS listener rebound after dead probe"),
            Json{{"reason", reason}, {"port", static_cast<qint64>(port)}, {"previousPort", jsonOrNull(previousPort)}});
    } catch (...) {
        // The failure stops here, so a network-change run or forced rediscovery goes on to its
        // next step even if the server could not be restarted.
        m_log->e(QStringLiteral("WS listener rebind failed"), Json{{"reason", reason}}, repairsCaughtError());
    }
}

// --- Peer refresh ---

QCoro::Task<void> DiscoveryRepositoryImpl::refreshPeerDiscovery() {
    if (!m_active) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    if (m_peerRefresh.isRunning()) {
        m_log->v(QStringLiteral("Peer discovery refresh already in flight, sharing future"));
        return m_peerRefresh.run({});
    }
    const DateTime now = nowUtc();
    // Calls inside the window are dropped with no later run, unlike network-change signals, which
    // are deferred.
    if (m_lastPeerRefresh && now.difference(*m_lastPeerRefresh) < kPeerRefreshWindow) {
        ++m_skipsSinceLastLog;
        // The first skip is logged at once with a count of 1. If 7 more follow silently within the
        // minute, the next skip after more than 60 s logs 8, itself included.
        if (!m_lastThrottleLog || now.difference(*m_lastThrottleLog) > kThrottleLogSpacing) {
            m_log->d(QStringLiteral("Peer discovery refresh throttled"),
                     Json{{"skipsSinceLastLog", static_cast<qint64>(m_skipsSinceLastLog)},
                          {"windowMs", static_cast<qint64>(kPeerRefreshWindow.count())}});
            m_lastThrottleLog = now;
            m_skipsSinceLastLog = 0;
        }
        return []() -> QCoro::Task<void> { co_return; }();
    }
    return m_peerRefresh.run([this] { return runPeerRefresh(); });
}

QCoro::Task<void> DiscoveryRepositoryImpl::runPeerRefresh() {
    const auto self = shared_from_this();
    try {
        if (!m_mdns->isLegacyStack()) {
            m_log->d(QStringLiteral("Browse-only peer discovery refresh"));
            auto resolving = m_mdns->refreshResolves(QStringLiteral("peer-list-refresh"));
            co_await std::move(resolving);
        } else {
            m_log->d(QStringLiteral("Legacy mDNS stack: using safe peer-refresh fallback (republish + metadata push)"));
            // Waits for the debounce and the publication, so this branch takes at least 300 ms
            // while discovery is active. An exception in a step skips the steps after it.
            auto republishing = republishNow();
            co_await std::move(republishing);
            auto notifying = notifyPeersOfMetadataUpdate();
            co_await std::move(notifying);
            auto refreshing = m_mdns->refreshDiscovery(true);
            co_await std::move(refreshing);
        }
    } catch (...) {
        m_log->e(QStringLiteral("Peer discovery refresh failed"), Json::object(), repairsCaughtError());
    }
    m_lastPeerRefresh = nowUtc();
}

// --- Republish ---

QCoro::Task<void> DiscoveryRepositoryImpl::republishNow() {
    if (!m_active) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    // Each call restarts the wait while the completer stays the same. Calls at 0, 200 and 400 ms
    // lead to one publication at 700 ms, and all three callers are released after it.
    m_republishTimer.cancel();
    if (!m_republishCompleter) {
        m_republishCompleter.emplace();
    }
    const Completer<void> completer = *m_republishCompleter;
    std::weak_ptr<DiscoveryRepositoryImpl> weak = shared_from_this();
    m_republishTimer = m_scheduler->singleShot(kRepublishDebounce, [weak] {
        const auto repository = weak.lock();
        if (!repository || !repository->m_republishCompleter) {
            return;
        }
        Completer<void> pending = *repository->m_republishCompleter;
        // Emptied before publishing starts, so a call that arrives during the publication opens a
        // new burst with its own timer rather than joining one whose payload may already have been
        // read.
        repository->m_republishCompleter.reset();
        detach(repository->publishPendingRepublish(std::move(pending)), QStringLiteral("republish"));
    });
    return completer.future();
}

QCoro::Task<void> DiscoveryRepositoryImpl::publishPendingRepublish(Completer<void> completer) {
    const auto self = shared_from_this();
    try {
        if (const auto current = m_announcements->currentInfo()) {
            m_log->v(QStringLiteral("republishNow: publishing announcement if the payload changed"));
            auto publishing = m_announcements->updateAnnouncement(*current);
            const FailureOr<Unit> outcome = co_await std::move(publishing);
            // updateAnnouncement can report failure in two ways, as a left value here or as an
            // exception caught below; both are logged and neither reaches the waiting callers.
            if (outcome.isLeft()) {
                m_log->e(QStringLiteral("republishNow failed"), Json::object(),
                         LogError(outcome.left().errorMessage()));
            }
        }
    } catch (...) {
        m_log->e(QStringLiteral("republishNow failed"), Json::object(), repairsCaughtError());
    }
    // Reached with no current advert and after a failure too, because callers of republishNow
    // would otherwise wait forever. The test avoids completing a result that was already settled
    // while the publication was suspended.
    if (!completer.isCompleted()) {
        completer.complete();
    }
}

} // namespace tovrin
