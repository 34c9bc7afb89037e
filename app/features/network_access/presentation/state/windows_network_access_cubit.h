#pragma once

#include "core/presentation/state/cubit.h"
#include "core/util/subscription.h"
#include "features/network_access/domain/network_access_state_holder.h"
#include "features/network_access/presentation/state/network_access_state.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class AppLifecycleEvents;
class CheckInboundAccess;
class FirewallPromptBackoffStore;
class RepairInboundAccess;
class TaggedLogger;
class WallClock;

// The one application-wide verdict on inbound access, which the router reads on every navigation and
// the network-access screen shows. Whatever a host call throws is logged here and never leaves: a
// failed recheck keeps the state, a failed repair ends blocked with the repair marked as failed.
class WindowsNetworkAccessCubit final : public Cubit<NetworkAccessState>, public NetworkAccessStateHolder {
    Q_OBJECT
public:
    WindowsNetworkAccessCubit(std::shared_ptr<CheckInboundAccess> checkInboundAccess,
                              std::shared_ptr<RepairInboundAccess> repairInboundAccess,
                              std::shared_ptr<FirewallPromptBackoffStore> backoffStore,
                              std::shared_ptr<AppLifecycleEvents> lifecycleEvents,
                              std::shared_ptr<const WallClock> wallClock, QObject* parent = nullptr);
    ~WindowsNetworkAccessCubit() override;

    bool isBlocked() const override { return state().isBlocked(); }
    bool gateDismissed() const override { return m_dismissed; }
    void applyStartupStatus(const FirewallRuleStatus& status) override;
    void watchAppLifecycle() override;
    QMetaObject::Connection onChanged(QObject* context, std::function<void()> listener) override;

    // Asks the host again without a prompt; skipped while a repair runs, and its answer dropped when a
    // repair started meanwhile.
    QCoro::Task<void> recheck();
    // Asks the host to let peers in, prompting the user where the platform does. One at a time.
    QCoro::Task<void> repair();
    // The user goes on without sync: from now on only the sync screens are gated, and start-up does
    // not prompt for a day. Only the first call of a run acts.
    QCoro::Task<void> continueWithoutSync();

    bool isRepairing() const { return m_repairing; }

    // Stops watching the lifecycle, then closes the state holder.
    void close();

Q_SIGNALS:
    // The dismissal time could not be saved or removed; the screen tells the user.
    void preferenceWriteFailed();

private:
    void emitFor(const InboundAccessStatus& status, bool logShown);
    QCoro::Task<void> clearDismissal();
    void reportPreferenceFailure(const QString& message, const QString& error);

    std::shared_ptr<CheckInboundAccess> m_checkInboundAccess;
    std::shared_ptr<RepairInboundAccess> m_repairInboundAccess;
    std::shared_ptr<FirewallPromptBackoffStore> m_backoffStore;
    std::shared_ptr<AppLifecycleEvents> m_lifecycleEvents;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
    bool m_dismissed = false;
    bool m_repairing = false;
    // Counts repairs started, so a recheck can tell that one began while it waited.
    quint64 m_repairsStarted = 0;
    std::optional<Subscription> m_lifecycleListener;
};

} // namespace tovrin
