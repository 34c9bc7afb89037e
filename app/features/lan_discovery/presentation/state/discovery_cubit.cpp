/*
 * Drives LAN discovery as a chain of coroutines: look up the device info, start discovery, then
 * listen to the peer stream and turn each new list into a state. A failed start becomes an error
 * state and may arm a one-shot retry that waits for a network event. Each state change is passed
 * on to the derived peer and searching streams. The holder can close or be destroyed while a
 * coroutine is suspended, so whatever is needed after a co_await is held in locals, and members
 * are read only once the guard has been tested.
 */
#include "features/lan_discovery/presentation/state/discovery_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"

#include <QPointer>

namespace tovrin {

namespace {

// Adapters whose coming up says nothing about a usable LAN address.
bool isRetryAdapterType(const QString& adapterType) {
    // Exact, case-sensitive match. Types not listed count as usable, so "wifi" gives true and
    // "vpn" gives false.
    static const QStringList ignored{QStringLiteral("loopback"), QStringLiteral("vpn"), QStringLiteral("cellular"),
                                     QStringLiteral("unknown")};
    return !ignored.contains(adapterType);
}

// In microseconds, to match microsecondsSinceEpoch(): 5,000,000 is five seconds.
constexpr qint64 kMinRetrySpacingMicros = 5'000'000;

// Counts one start as under way for as long as it lives; the holder may be gone by its end.
class DiscoveryStartInFlight {
public:
    DiscoveryStartInFlight(QPointer<DiscoveryCubit> cubit, int& count) : m_cubit(std::move(cubit)), m_count(count) {
        ++m_count;
    }
    // Runs on every way out of the coroutine, early co_return included. The count is a field of
    // the cubit, so it may be touched only while the cubit still exists.
    ~DiscoveryStartInFlight() {
        if (!m_cubit.isNull()) {
            --m_count;
        }
    }
    // A copy would lower the count twice for a single increase.
    DiscoveryStartInFlight(const DiscoveryStartInFlight&) = delete;
    DiscoveryStartInFlight& operator=(const DiscoveryStartInFlight&) = delete;

private:
    QPointer<DiscoveryCubit> m_cubit;
    int& m_count;
};

} // namespace

DiscoveryCubit::DiscoveryCubit(std::shared_ptr<StartDiscovery> startDiscovery,
                               std::shared_ptr<StopDiscovery> stopDiscovery,
                               std::shared_ptr<GetLocalDeviceInfo> getLocalDeviceInfo,
                               std::shared_ptr<NativeNetworkDiagnosticsService> nativeNetwork,
                               std::shared_ptr<WallClock> wallClock)
    : Cubit<DiscoveryState>(DiscoveryState::initial()), m_startDiscovery(std::move(startDiscovery)),
      m_stopDiscovery(std::move(stopDiscovery)), m_getLocalDeviceInfo(std::move(getLocalDeviceInfo)),
      m_nativeNetwork(std::move(nativeNetwork)), m_wallClock(std::move(wallClock)), m_logger(AppLogger::discovery()) {
    // Emitted synchronously after every state that actually changed, so each derived stream gets one
    // event per new state.
    QObject::connect(this, &CubitBase::stateChanged, this, [this] { onStateChanged(); });
}

DiscoveryCubit::~DiscoveryCubit() = default;

QCoro::Task<void> DiscoveryCubit::startDiscoveryWithProjects(QStringList projectIds, QString userId) {
    // Taken before the first suspension, because `this` may already be dangling when the coroutine
    // resumes.
    const QPointer<DiscoveryCubit> guard(this);
    const DiscoveryStartInFlight inFlight(guard, m_startsInFlight);
    safeEmit(DiscoveryState::searching({}));
    // Stored before the lookup, so that a failed lookup already finds the ids it needs to arm the
    // retry.
    m_projectIds = projectIds;
    m_userId = userId;
    // Held by value, so the use case outlives this holder if the holder goes first.
    std::shared_ptr<GetLocalDeviceInfo> useCase = m_getLocalDeviceInfo;
    auto task = useCase->call(GetLocalDeviceInfoParams{std::move(userId), std::move(projectIds)});
    const FailureOr<LocalDeviceInfo> info = co_await std::move(task);
    // The null test must come first, since the other two read members of an object that may be
    // gone.
    if (guard.isNull() || isClosed() || m_closing) {
        co_return;
    }
    if (info.isLeft()) {
        failStart(QStringLiteral("Failed to get device info: "), info.left().errorMessage());
        co_return;
    }
    // The second stage runs on its own and raises the count before this stage lowers it, so the
    // count goes 1, 2, 1, 0 and isStarting() doesn't flicker to false in between.
    detach(startDiscoveryWithInfo(info.right()), QStringLiteral("DiscoveryCubit start"));
}

QCoro::Task<void> DiscoveryCubit::startDiscoveryWithInfo(LocalDeviceInfo info) {
    const QPointer<DiscoveryCubit> guard(this);
    const DiscoveryStartInFlight inFlight(guard, m_startsInFlight);
    safeEmit(DiscoveryState::searching({}));
    // Lists from an earlier run must not replace the empty searching state while the new start is
    // under way.
    m_peerSubscription.cancel();
    std::shared_ptr<StartDiscovery> useCase = m_startDiscovery;
    // Copied now, because the branch for a closed holder may run when m_stopDiscovery can no
    // longer be reached.
    std::shared_ptr<StopDiscovery> stop = m_stopDiscovery;
    auto task = useCase->call(StartDiscoveryParams{std::move(info)});
    const FailureOr<Stream<QList<Peer>>> started = co_await std::move(task);
    if (guard.isNull() || isClosed() || m_closing) {
        if (started.isRight()) {
            // Closed while the start ran: the stop may have come first, so discovery must not stay up.
            auto stopping = stop->call(NoParams{});
            co_await std::move(stopping);
        }
        co_return;
    }
    if (started.isLeft()) {
        failStart(QStringLiteral("Failed to start discovery: "), started.left().errorMessage());
        co_return;
    }
    AppLogger::userAction()->i(QStringLiteral("Discovery started"),
                               Json{{"action", "navigate"}, {"entity", "discovery"}}, QStringLiteral("DiscoveryCubit"));
    // A start made by other means may succeed while a retry is still armed. Left armed, the next
    // network event would start discovery a second time.
    disarmNetworkRetry();
    m_logger->i(QStringLiteral("Discovery started, listening for peers"));
    // Owned by this holder, so no list arrives after it is gone.
    m_peerSubscription = started.right().listen([this](const QList<Peer>& peers) { onPeers(peers); },
                                                [this](std::exception_ptr error) { onPeerStreamError(error); });
}

// The retry is armed only if ids were stored earlier; a start made with device info alone ends in
// the error state and stays there.
void DiscoveryCubit::failStart(const QString& logPrefix, const QString& message) {
    m_logger->e(logPrefix + message);
    safeEmit(DiscoveryState::error(message));
    armNetworkRetry();
}

// Lists equal to the current one cause no state change. In the error state currentPeers() is
// empty, so an empty list leaves the error showing, while a non-empty one brings back searching.
void DiscoveryCubit::onPeers(const QList<Peer>& peers) {
    if (peers == currentPeers()) {
        return;
    }
    m_logger->v(QStringLiteral("Peers updated"), Json{{"peerCount", peers.size()}});
    safeEmit(DiscoveryState::searching(peers));
}

// Unlike failStart(), this arms no retry. The subscription is kept, so a later list can still
// replace the error.
void DiscoveryCubit::onPeerStreamError(std::exception_ptr error) {
    const QString message = describeException(error);
    m_logger->e(QStringLiteral("Discovery stream error"), Json::object(), LogError(error));
    safeEmit(DiscoveryState::error(message));
}

QList<Peer> DiscoveryCubit::currentPeers() const {
    return state().isSearching() ? state().peers() : QList<Peer>();
}

Stream<QList<Peer>> DiscoveryCubit::peersStream() const {
    return m_peerLists.stream();
}

QList<Peer> DiscoveryCubit::getPeersWithProject(const QString& projectId) const {
    QList<Peer> matching;
    for (const Peer& peer : currentPeers()) {
        if (peer.hasProject(projectId)) {
            matching.append(peer);
        }
    }
    return matching;
}

// Does nothing when already armed, which keeps one network event from being handled twice, or when
// the ids or the network service are missing.
void DiscoveryCubit::armNetworkRetry() {
    if (m_retrySubscription.isActive() || !m_userId || !m_projectIds || !m_nativeNetwork) {
        return;
    }
    m_logger->i(QStringLiteral("Discovery start failed — arming retry on next network-up event"));
    m_retrySubscription =
        m_nativeNetwork->events().listen([this](const NativeNetworkEvent& event) { onNetworkEvent(event); });
}

void DiscoveryCubit::disarmNetworkRetry() {
    m_retrySubscription.cancel();
}

void DiscoveryCubit::onNetworkEvent(const NativeNetworkEvent& event) {
    const auto* change = event.as<NetworkInterfaceChangeEvent>();
    // Other event types give null here. Every state except "down" counts as the network being
    // available.
    if (change == nullptr || !isRetryAdapterType(change->adapterType) || change->state == QLatin1String("down")) {
        return;
    }
    const DateTime now = m_wallClock->now();
    if (m_lastRetry) {
        const qint64 since = now.microsecondsSinceEpoch() - m_lastRetry->microsecondsSinceEpoch();
        // An event 3 s after the last retry is dropped and the retry stays armed; one at exactly 5
        // s goes through. A negative difference means the wall clock was set back, and it must not
        // block retries until the clock catches up.
        if (since >= 0 && since < kMinRetrySpacingMicros) {
            return;
        }
    }
    m_lastRetry = now;
    if (!m_projectIds || !m_userId) {
        return;
    }
    m_logger->i(QStringLiteral("Network interface up — retrying discovery start"),
                Json{{"adapter", change->adapterName}, {"state", change->state}});
    // Disarmed first, so this one event causes one retry; a failing retry arms again.
    disarmNetworkRetry();
    detach(startDiscoveryWithProjects(*m_projectIds, *m_userId), QStringLiteral("DiscoveryCubit network retry"));
}

QCoro::Task<void> DiscoveryCubit::close() {
    if (isClosed() || m_closing) {
        co_return;
    }
    // Set before the first suspension, so that a second close() returns at once and a start that
    // resumes meanwhile gives up.
    m_closing = true;
    disarmNetworkRetry();
    m_peerSubscription.cancel();
    const QPointer<DiscoveryCubit> guard(this);
    std::shared_ptr<StopDiscovery> useCase = m_stopDiscovery;
    std::shared_ptr<CategorizedLogger> logger = m_logger;
    auto task = useCase->call(NoParams{});
    const FailureOr<Unit> stopped = co_await std::move(task);
    // A failed stop is only logged; the holder closes all the same.
    if (stopped.isLeft()) {
        logger->w(QStringLiteral("Failed to stop discovery: ") + stopped.left().errorMessage());
    }
    if (!guard.isNull()) {
        // The qualified name is needed: a plain close() here would find this coroutine again.
        CubitBase::close();
    }
}

void DiscoveryCubit::closeStream() {
    Cubit<DiscoveryState>::closeStream();
    m_peerLists.close();
    m_searchingChanges.close();
}

// Both streams get an event for each state change, even if their own value is the same. Going from
// one peer to two sends `true` again, and an error sends an empty list with `false`.
void DiscoveryCubit::onStateChanged() {
    m_peerLists.add(currentPeers());
    m_searchingChanges.add(state().isSearching());
}

} // namespace tovrin
