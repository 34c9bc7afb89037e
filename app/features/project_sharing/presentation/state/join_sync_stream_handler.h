#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tovrin {

class CancelJoin;
class ConnectAndJoin;
class FeatureFlagService;
class JoinCompletionHandler;
class JoinEventRouter;
class JoinSyncCompletionService;
class TaggedLogger;
class WallClock;

// The working data of one join attempt.
struct JoinAttemptData {
    std::optional<QrPayload> offer;
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;
    std::optional<QString> userId;
    std::optional<DbSyncProgress> lastProgress;
    std::optional<DateTime> syncStartTime;
    bool syncComplete = false;
    // From the owner's acceptance.
    QString ownerDeviceName;
    QString ownerDeviceId;
    std::optional<QString> projectId;
    std::optional<InviteCode> acceptedInviteCode;
};

// Runs one join for the joining device's state holder: subscribes to the join's events and routes them into
// states, keeps the attempt's working data, and runs the screen-side timers (the connect deadline and the
// wait for the owner's answer). Events arriving while the user looks at an accepted project are held and
// delivered, in order, once the user confirms.
class JoinSyncStreamHandler {
public:
    using Emit = std::function<void(JoinProjectState)>;
    using ReadState = std::function<JoinProjectState()>;

    static constexpr std::chrono::milliseconds kConnectDeadline{15000};
    static constexpr std::chrono::milliseconds kApprovalTimeout{30000};
    // Events held while paused; progress and other superseded events give way first.
    static constexpr std::size_t kMaxHeldEvents = 256;

    struct Deps {
        std::shared_ptr<ConnectAndJoin> connectAndJoin;
        std::shared_ptr<CancelJoin> cancelJoin;
        std::shared_ptr<FeatureFlagService> featureFlags;
        std::shared_ptr<JoinSyncCompletionService> completion;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> wallClock;
        Emit emit;
        ReadState readState;
    };

    explicit JoinSyncStreamHandler(Deps deps);
    ~JoinSyncStreamHandler();
    JoinSyncStreamHandler(const JoinSyncStreamHandler&) = delete;
    JoinSyncStreamHandler& operator=(const JoinSyncStreamHandler&) = delete;

    // Starts a join with the offer; the credentials must be set. An earlier subscription and both timers go.
    void startSyncStream(const QrPayload& offer);
    // Cancels the running join (subscription, timers, the session) and forgets the offer and progress.
    void cancelSync();
    // Forgets the finished join without cancelling it.
    void cleanup();

    void startApprovalTimer();
    void cancelApprovalTimer();
    void cancelConnectionTimer();

    // Holds later events until resumeEvents.
    void pauseEvents();
    void resumeEvents();
    bool hasSubscription() const;

    void setCredentials(QString deviceId, QString deviceName, QString userId);
    void setCurrentOffer(QrPayload offer) { m_attempt.offer = std::move(offer); }
    void setSyncStartTime(DateTime time) { m_attempt.syncStartTime = time; }
    void setQrClockSkew(DateTime::Duration skew);

    JoinAttemptData& attempt() { return m_attempt; }
    const JoinAttemptData& attempt() const { return m_attempt; }

    // Hands a finished transfer to the completion work (called by the router once per join).
    void completeJoin(const SyncCompleteEvent& event);

private:
    using HeldItem = std::variant<InitialSyncEvent, std::exception_ptr>;

    void onStreamItem(quint64 generation, HeldItem item);
    void dispatch(const HeldItem& item);
    void hold(HeldItem item);
    void drainHeld(quint64 generation);
    void onStreamError(const std::exception_ptr& error);
    void onConnectDeadline();
    // Ends the join's subscription, timers and session; the offer is kept for a retry.
    void abandonJoin();
    void stopAttempt();
    void runCancelJoin();

    Deps m_deps;
    std::shared_ptr<TaggedLogger> m_log;
    std::unique_ptr<JoinEventRouter> m_router;
    std::unique_ptr<JoinCompletionHandler> m_completion;
    JoinAttemptData m_attempt;
    Subscription m_subscription;
    bool m_running = false;
    Timer m_approvalTimer;
    Timer m_connectionTimer;
    bool m_paused = false;
    std::deque<HeldItem> m_held;
    bool m_heldOverflowLogged = false;
    // Bumped by every start, cancel and clean-up, so the late work of an earlier join touches nothing.
    quint64 m_generation = 0;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace tovrin
