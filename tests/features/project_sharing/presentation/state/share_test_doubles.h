#pragma once

#include "core/infrastructure/lifecycle/app_lifecycle_manager.h"
#include "core/util/completer.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/domain/services/inbound_contact_monitor.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/permission/domain/repositories/permission_repository.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"
#include "support/fake_wall_clock.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin::test {

// The owner session as the share holder sees it: offers with a running code, the events of the last
// offer, and what a stop tells an admitted joiner.
class ShareFakeRepository final : public InitialSyncRepository {
public:
    // Both objects are shared with the caller, so a test that moves its clock changes the times in
    // later offers. The clock is needed for each successful offer, the scheduler only when
    // stopDelay is above zero.
    ShareFakeRepository(std::shared_ptr<FakeWallClock> clock, std::shared_ptr<Scheduler> scheduler)
        : m_clock(std::move(clock)), m_scheduler(std::move(scheduler)) {}

    Stream<InitialSyncEvent> listenForJoiner(const QrPayload& offer) override {
        listenedCodes.append(offer.accessCode);
        // Each call replaces the controller, so later events reach only the newest stream. A test
        // must call requestJoin after this, or the event goes to a controller that is then
        // dropped.
        events = std::make_shared<StreamController<InitialSyncEvent>>();
        return events->stream();
    }
    QCoro::Task<FailureOr<QrPayload>> generateQrPayload(QString ownerDeviceId, QString ownerDeviceName,
                                                        QString projectId, QString projectName) override {
        // Counted before the failure check, so a failed attempt uses up a number: one failure
        // followed by a success yields CODE02.
        ++generateCount;
        if (failGeneration) {
            co_return Left(Failure(*failGeneration));
        }
        QrPayload offer;
        offer.ipAddress = QStringLiteral("10.77.0.1");
        offer.port = 8765;
        offer.projectId = projectId;
        offer.projectName = projectName;
        offer.ownerDeviceId = ownerDeviceId;
        offer.ownerDeviceName = ownerDeviceName;
        // The number is padded to at least two digits: CODE01, CODE02, and CODE100 for the
        // hundredth.
        offer.accessCode = QStringLiteral("CODE%1").arg(generateCount, 2, 10, QLatin1Char('0'));
        offer.createdAt = m_clock->now();
        offer.expiresAt = offer.createdAt.add(validity);
        co_return Right(offer);
    }
    QCoro::Task<FailureOr<Unit>> stopSharing() override {
        // Counted on entry, so a test can see that a stop has begun while the delay is still
        // running.
        ++stopCount;
        if (stopDelay.count() > 0) {
            auto wait = m_scheduler->delay(stopDelay);
            co_await std::move(wait);
        }
        // Read after the delay, so a joiner admitted while the stop is waiting is told as well.
        // Clearing the flag means a second stop sends nothing until another join.
        if (joinerAdmitted) {
            sentToJoiner.append(QStringLiteral("transfer_stopped"));
            joinerAdmitted = false;
        }
        co_return Right(Unit{});
    }
    bool isTransferActive() const override { return false; }
    Stream<InitialSyncEvent> backgroundSyncNotifications() const override { return background.stream(); }
    FailureOr<QrPayload> parseQrCode(const QString&) override { return Left(Failure(QStringLiteral("unused"))); }
    Stream<InitialSyncEvent> connectAndJoin(const QrPayload&, QString, QString, QString) override { return {}; }
    QCoro::Task<FailureOr<Unit>> confirmReadyToReceive() override { co_return Right(Unit{}); }
    QCoro::Task<FailureOr<Unit>> cancelJoin() override { co_return Right(Unit{}); }

    // A joiner's request reaches the holder, and the session has admitted it.
    void requestJoin(const JoinerRequestedEvent& event) {
        // Set before the event goes out, so a handler that stops sharing in response finds the
        // joiner admitted however soon it runs.
        joinerAdmitted = true;
        events->add(event);
    }

    // Read when an offer is made; changing it leaves the expiry of earlier offers as it was.
    DateTime::Duration validity = std::chrono::minutes(5);
    // The session takes this long to stop (virtual time).
    std::chrono::milliseconds stopDelay{0};
    // Holds the failure text. It stays in force for every later attempt until the test clears it.
    std::optional<QString> failGeneration;
    int generateCount = 0;
    int stopCount = 0;
    bool joinerAdmitted = false;
    QStringList sentToJoiner;
    QStringList listenedCodes;
    // Starts with a controller so that requestJoin has something to add to even before the first
    // listen.
    std::shared_ptr<StreamController<InitialSyncEvent>> events = std::make_shared<StreamController<InitialSyncEvent>>();
    StreamController<InitialSyncEvent> background;

private:
    std::shared_ptr<FakeWallClock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
};

// Answers the firewall check with a set status; a repair can be held open until the test releases it.
class ShareFakeDiagnostics final : public NativeNetworkDiagnosticsService {
public:
    QCoro::Task<void> startListening() override { co_return; }
    QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int startPort, int endPort, bool promptIfMissing) override {
        // Logged before any waiting, so a held repair is visible at once. Ports 8765 and 8766 with
        // a prompt give "8765-8766 prompt=1".
        calls.append(QStringLiteral("%1-%2 prompt=%3").arg(startPort).arg(endPort).arg(promptIfMissing));
        if (promptIfMissing && holdRepairs) {
            // The test completes the copy in heldRepairs while this coroutine awaits the future of
            // the original, so both must share one result. The answer is then whatever the test
            // supplies, not repairStatus. Calls without a prompt are never held.
            Completer<FirewallRuleStatus> pending;
            heldRepairs.push_back(pending);
            auto answer = pending.future();
            co_return co_await std::move(answer);
        }
        co_return promptIfMissing ? repairStatus : probeStatus;
    }
    Stream<NativeNetworkEvent> events() const override { return {}; }

    FirewallRuleStatus probeStatus = openStatus();
    FirewallRuleStatus repairStatus = openStatus();
    bool holdRepairs = false;
    std::vector<Completer<FirewallRuleStatus>> heldRepairs;
    QStringList calls;

    static FirewallRuleStatus openStatus() {
        // Only present is set; the other members keep their defaults.
        FirewallRuleStatus status;
        status.present = true;
        return status;
    }
};

// Reports whatever time the test last stored; empty means no contact so far.
class ShareFakeInboundContacts final : public InboundContactMonitor {
public:
    std::optional<DateTime> lastInboundAt() const override { return last; }
    std::optional<DateTime> last;
};

// Always in the foreground; a test signals a resume by adding to resumed.
class ShareFakeLifecycle final : public AppLifecycleManager {
public:
    void start() override {}
    Stream<Unit> resumedAfterSuspension() const override { return resumed.stream(); }
    bool isInForeground() const override { return true; }
    StreamController<Unit> resumed;
};

// Grants every permission at once, so only the opening of settings is worth counting.
class ShareFakePermissions final : public PermissionRepository {
public:
    QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType) override {
        co_return AppPermissionStatus::granted;
    }
    QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType) override {
        co_return AppPermissionStatus::granted;
    }
    QCoro::Task<bool> openSettingsSection() override {
        ++settingsOpened;
        co_return true;
    }
    int settingsOpened = 0;
};

// Records the finishing steps in the order they ran; the baseline can be made to throw.
class ShareFakeCompletion final : public ShareSyncCompletionService {
public:
    QCoro::Task<void> autoPinJoinerDevice(std::optional<QString> joinerDeviceId, QString projectId) override {
        // A missing joiner id is logged as none, as in "autoPin(none, p1)". Both values go into
        // one arg call, so a %2 inside an id is not replaced.
        calls.append(QStringLiteral("autoPin(%1, %2)").arg(joinerDeviceId.value_or(QStringLiteral("none")), projectId));
        co_return;
    }
    void refreshDiscoveryAfterSharing(QString projectId) override {
        calls.append(QStringLiteral("refreshDiscovery(%1)").arg(projectId));
    }
    QCoro::Task<void> setSyncBaseline(std::optional<QString> joinerDeviceId, QString projectId) override {
        calls.append(
            QStringLiteral("baseline(%1, %2)").arg(joinerDeviceId.value_or(QStringLiteral("none")), projectId));
        // The call is already in the list when this throws, so a failed baseline still shows its
        // place in the order. As this is a coroutine, the exception reaches the caller when the
        // task is awaited.
        if (throwOnBaseline) {
            throw std::runtime_error("baseline write failed");
        }
        co_return;
    }
    QStringList calls;
    bool throwOnBaseline = false;
};

} // namespace tovrin::test
