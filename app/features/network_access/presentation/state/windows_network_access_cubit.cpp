/*
 * Keeps the verdict on inbound access and changes it on a start-up status, a recheck, a repair or
 * a dismissal. Start-up, rechecks and repairs that open access go through emitFor, which also
 * removes a stored dismissal once access is open; a repair that leaves access blocked emits its
 * own state with the failure mark. The coroutines hold a QPointer to the cubit and test it after
 * waiting, because the cubit may have been destroyed meanwhile.
 */
#include "features/network_access/presentation/state/windows_network_access_cubit.h"

#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/network_access/domain/firewall_prompt_backoff_store.h"
#include "features/network_access/domain/usecases/check_inbound_access.h"
#include "features/network_access/domain/usecases/repair_inbound_access.h"

#include <QPointer>

namespace tovrin {

namespace {

// Rethrowing is how the exception behind the pointer is reached. The pointer must not be null, so
// callers test it first; anything not derived from std::exception becomes "unknown error".
QString describeNetworkAccessError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return QString::fromUtf8(caught.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

Json networkAccessCauseData(const std::optional<InboundBlockCause>& cause) {
    return cause ? Json(inboundBlockCauseName(*cause)) : Json(nullptr);
}

} // namespace

WindowsNetworkAccessCubit::WindowsNetworkAccessCubit(std::shared_ptr<CheckInboundAccess> checkInboundAccess,
                                                     std::shared_ptr<RepairInboundAccess> repairInboundAccess,
                                                     std::shared_ptr<FirewallPromptBackoffStore> backoffStore,
                                                     std::shared_ptr<AppLifecycleEvents> lifecycleEvents,
                                                     std::shared_ptr<const WallClock> wallClock, QObject* parent)
    : Cubit<NetworkAccessState>(NetworkAccessUnknown{}, parent), m_checkInboundAccess(std::move(checkInboundAccess)),
      m_repairInboundAccess(std::move(repairInboundAccess)), m_backoffStore(std::move(backoffStore)),
      m_lifecycleEvents(std::move(lifecycleEvents)), m_wallClock(std::move(wallClock)),
      m_log(AppLogger::tag(QStringLiteral("NetworkAccess"))) {}

WindowsNetworkAccessCubit::~WindowsNetworkAccessCubit() {
    m_lifecycleListener.reset();
}

void WindowsNetworkAccessCubit::applyStartupStatus(const FirewallRuleStatus& status) {
    emitFor(InboundAccessStatus::fromFirewall(status), true);
}

void WindowsNetworkAccessCubit::watchAppLifecycle() {
    // An existing subscription makes later calls do nothing, so one resume does not start several
    // rechecks.
    if (m_lifecycleListener || !m_lifecycleEvents || isClosed()) {
        return;
    }
    QPointer<WindowsNetworkAccessCubit> guard(this);
    // The listener cannot wait for a coroutine, so the recheck is detached. The guard covers an
    // event that arrives after the cubit is gone.
    m_lifecycleListener = m_lifecycleEvents->addListener([guard](AppLifecycleState lifecycleState) {
        if (lifecycleState == AppLifecycleState::resumed && guard && !guard->isClosed()) {
            detach(guard->recheck(), QStringLiteral("WindowsNetworkAccessCubit resume recheck"));
        }
    });
}

QMetaObject::Connection WindowsNetworkAccessCubit::onChanged(QObject* context, std::function<void()> listener) {
    return connect(this, &CubitBase::stateChanged, context, std::move(listener));
}

void WindowsNetworkAccessCubit::close() {
    m_lifecycleListener.reset();
    Cubit<NetworkAccessState>::close();
}

QCoro::Task<void> WindowsNetworkAccessCubit::recheck() {
    if (m_repairing || isClosed()) {
        co_return;
    }
    // The flag alone would miss a repair that both starts and ends during the wait. If the count
    // is 3 here and 4 afterwards, the answer may predate that repair and is dropped, although
    // m_repairing is false again.
    const quint64 repairsBefore = m_repairsStarted;
    QPointer<WindowsNetworkAccessCubit> guard(this);
    std::optional<InboundAccessStatus> status;
    std::exception_ptr error;
    try {
        auto check = m_checkInboundAccess->call();
        status = co_await std::move(check);
    } catch (...) {
        error = std::current_exception();
    }
    // The guard comes first because isClosed reads this object.
    if (!guard || isClosed()) {
        co_return;
    }
    if (error) {
        // The last verdict stays: a failed question says nothing new about the firewall.
        m_log->w(QStringLiteral("Network access recheck failed"), Json{{"error", describeNetworkAccessError(error)}});
        co_return;
    }
    if (m_repairing || m_repairsStarted != repairsBefore) {
        co_return;
    }
    emitFor(*status, true);
}

QCoro::Task<void> WindowsNetworkAccessCubit::repair() {
    if (m_repairing || isClosed()) {
        co_return;
    }
    // Set before the first emission and the wait, so a second call made by a listener or a further
    // press returns at the test above.
    m_repairing = true;
    ++m_repairsStarted;
    // Only a blocked state can show a running repair. From the unknown or open state nothing is
    // emitted until the host has answered.
    if (const NetworkAccessBlocked* blocked = state().as<NetworkAccessBlocked>()) {
        safeEmit(blocked->copyWith(true, false));
    }
    QPointer<WindowsNetworkAccessCubit> guard(this);
    std::optional<InboundAccessStatus> status;
    std::exception_ptr error;
    try {
        auto request = m_repairInboundAccess->call();
        status = co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (!guard) {
        co_return;
    }
    // Reset on success and failure alike and before the closed test; left true, it would make each
    // later repair and recheck return at once.
    m_repairing = false;
    if (isClosed()) {
        co_return;
    }
    if (error) {
        m_log->w(QStringLiteral("Firewall repair failed"), Json{{"error", describeNetworkAccessError(error)}});
        // The state is read again because it may have been replaced during the wait, for example
        // by a dismissal that set dismissedAt.
        if (const NetworkAccessBlocked* blocked = state().as<NetworkAccessBlocked>()) {
            safeEmit(blocked->copyWith(false, true));
        }
        co_return;
    }
    m_log->i(QStringLiteral("Firewall repair attempted"), status->toDataMap());
    if (status->inboundOpen) {
        m_log->i(QStringLiteral("Network access granted from gate"), Json{{"inboundOpen", true}});
        emitFor(*status, false);
        co_return;
    }
    // Built new instead of copied, so repairing is false again and the status is the host's latest
    // answer. The router is not affected by the empty dismissedAt, as gateDismissed reads
    // m_dismissed.
    NetworkAccessBlocked next;
    next.status = *status;
    next.lastRepairFailed = true;
    safeEmit(next);
}

QCoro::Task<void> WindowsNetworkAccessCubit::continueWithoutSync() {
    if (m_dismissed) {
        co_return;
    }
    // Set before the wait, so a second call does nothing and the router already gets the dismissed
    // answer if it asks while the time is being saved.
    m_dismissed = true;
    const NetworkAccessBlocked* current = state().as<NetworkAccessBlocked>();
    m_log->i(QStringLiteral("Network access gate dismissed \u2014 continuing without sync"),
             Json{{"cause", networkAccessCauseData(current ? current->status.cause : std::nullopt)}});
    // Taken once, so the stored time and the one in the state agree however long the write takes.
    const DateTime now = m_wallClock->now();
    QPointer<WindowsNetworkAccessCubit> guard(this);
    std::exception_ptr error;
    try {
        auto record = m_backoffStore->recordDismissal(now);
        co_await std::move(record);
    } catch (...) {
        error = std::current_exception();
    }
    if (!guard) {
        co_return;
    }
    if (error) {
        // The dismissal still holds for this run; only the next start may prompt again.
        reportPreferenceFailure(QStringLiteral("Could not save the network access gate dismissal"),
                                describeNetworkAccessError(error));
    }
    // Reached after a failed save too. The emission makes the router ask again, and with
    // m_dismissed set it now lets locations outside the sync screens through. If access opened
    // meanwhile there is nothing to mark.
    if (const NetworkAccessBlocked* blocked = state().as<NetworkAccessBlocked>()) {
        NetworkAccessBlocked next = *blocked;
        next.dismissedAt = now;
        safeEmit(next);
    }
}

void WindowsNetworkAccessCubit::emitFor(const InboundAccessStatus& status, bool logShown) {
    if (isClosed()) {
        return;
    }
    if (status.inboundOpen) {
        // Open access makes a stored dismissal pointless, so it is removed without holding up the
        // emission below. m_dismissed is not reset: if access is blocked again later, only the
        // sync screens are gated.
        if (m_backoffStore->dismissedAt()) {
            detach(clearDismissal(), QStringLiteral("WindowsNetworkAccessCubit clear dismissal"));
        }
        safeEmit(NetworkAccessOpen{});
        return;
    }
    // Logs the step into the blocked state only, so a recheck that finds access still blocked adds
    // no second entry. The test has to run before safeEmit replaces the state.
    if (logShown && !state().isBlocked()) {
        Json data{{"cause", networkAccessCauseData(status.cause)}, {"repairable", status.repairable}};
        if (!status.blockingRules.isEmpty()) {
            data["blockingRules"] = status.blockingRules;
        }
        m_log->i(QStringLiteral("Network access gate shown"), data);
    }
    // The flags start from their defaults, so a recheck that is still blocked also takes away the
    // failure mark of an earlier repair.
    NetworkAccessBlocked next;
    next.status = status;
    safeEmit(next);
}

QCoro::Task<void> WindowsNetworkAccessCubit::clearDismissal() {
    QPointer<WindowsNetworkAccessCubit> guard(this);
    // Keeps the store alive until the removal ends, even if the cubit is destroyed first; a
    // failure is then dropped, as there is no object left to log or signal it.
    const std::shared_ptr<FirewallPromptBackoffStore> store = m_backoffStore;
    std::exception_ptr error;
    try {
        auto clearing = store->clear();
        co_await std::move(clearing);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && guard) {
        reportPreferenceFailure(QStringLiteral("Could not remove the network access gate dismissal"),
                                describeNetworkAccessError(error));
    }
}

void WindowsNetworkAccessCubit::reportPreferenceFailure(const QString& message, const QString& error) {
    m_log->w(message, Json{{"error", error}});
    Q_EMIT preferenceWriteFailed();
}

} // namespace tovrin
