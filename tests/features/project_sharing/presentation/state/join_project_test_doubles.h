/*
 * Runs one project join from start to finish without a network, a real clock or a real peer.
 * JoinTestRig builds a JoinProjectCubit over hand-written fakes and keeps pointers to them, so a
 * test sets answers on a fake, drives the cubit through the rig and then reads counters, recorded
 * calls and emitted states. A scan goes through parseQrCode to connectAndJoin, whose stream the
 * test then feeds through raise; a typed code can go through the discovery fake instead. The fakes
 * and the cubit share one FakeScheduler and its wall clock, so timeouts and expiry times move
 * together when the rig advances time.
 */
#pragma once

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/user/loaded_user_id_source.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/permission/domain/repositories/permission_repository.h"
#include "features/permission/domain/usecases/check_permission_status.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/permission/domain/usecases/request_permission.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"
#include "features/project_sharing/domain/services/join_discovery_handler.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/domain/usecases/invite_code_usecases.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/fixed_device_identity.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovrin::test {

// The joiner's side of the initial-sync repository as a join sees it: every connectAndJoin gets a stream the
// test feeds; parse results, cancels and ready signals are counted.
class JoinTestSyncRepository final : public InitialSyncRepository {
public:
    // The joiner does not need the owner-side operations, so these give fixed, inert answers:
    // default streams, a failure for generating an offer, success for stopping, and no active
    // transfer.
    Stream<InitialSyncEvent> listenForJoiner(const QrPayload&) override { return {}; }
    QCoro::Task<FailureOr<QrPayload>> generateQrPayload(QString, QString, QString, QString) override {
        co_return FailureOr<QrPayload>::left(Failure(QStringLiteral("not an owner")));
    }
    QCoro::Task<FailureOr<Unit>> stopSharing() override { co_return FailureOr<Unit>::right(Unit{}); }
    bool isTransferActive() const override { return false; }
    Stream<InitialSyncEvent> backgroundSyncNotifications() const override { return {}; }

    // The text is recorded but never decoded: the answer depends on parsedOffer alone. The same
    // offer is returned for any text until a test changes or resets it, and the call is counted
    // when parsing fails too.
    FailureOr<QrPayload> parseQrCode(const QString& text) override {
        ++parseCalls;
        lastScannedText = text;
        if (parsedOffer) {
            return FailureOr<QrPayload>::right(*parsedOffer);
        }
        return FailureOr<QrPayload>::left(Failure(QStringLiteral("Invalid QR code format")));
    }
    Stream<InitialSyncEvent> connectAndJoin(const QrPayload& offer, QString deviceId, QString deviceName,
                                            QString userId) override {
        joins.push_back(ConnectAndJoinParams{offer, std::move(deviceId), std::move(deviceName), std::move(userId)});
        // Controllers are kept for the repository's lifetime, so a second join does not destroy
        // the stream of the first. The entry at an index in streams belongs to the join parameters
        // at the same index in joins.
        streams.push_back(std::make_unique<StreamController<InitialSyncEvent>>());
        return streams.back()->stream();
    }
    QCoro::Task<FailureOr<Unit>> confirmReadyToReceive() override {
        // Counted before the failure check, so a refused signal still shows up as sent. A
        // QCoro::Task starts running at the call, so the count rises even before the result is
        // awaited.
        ++readySignals;
        if (readyFailure) {
            co_return FailureOr<Unit>::left(Failure(*readyFailure));
        }
        co_return FailureOr<Unit>::right(Unit{});
    }
    QCoro::Task<FailureOr<Unit>> cancelJoin() override {
        ++cancels;
        co_return FailureOr<Unit>::right(Unit{});
    }

    // Feeds the stream of the latest join.
    void raise(InitialSyncEvent event) { streams.back()->add(std::move(event)); }

    // Unset means that parsing fails.
    std::optional<QrPayload> parsedOffer;
    // When set, confirmReadyToReceive fails with this message.
    std::optional<QString> readyFailure;
    int parseCalls = 0;
    QString lastScannedText;
    std::vector<ConnectAndJoinParams> joins;
    std::vector<std::unique_ptr<StreamController<InitialSyncEvent>>> streams;
    int readySignals = 0;
    int cancels = 0;
};

// The host search: a registry of owners known at once (codes compared ignoring case), else a 10 s wait in
// virtual time that ends in a time-out unless the test announces the code.
class JoinTestDiscoveryHandler final : public JoinDiscoveryHandler {
public:
    explicit JoinTestDiscoveryHandler(std::shared_ptr<FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    void searchForHost(const QString& code, OnError onError, OnFound onFound, OnTimeout onTimeout) override {
        ++searches;
        // Forgets the host of an earlier search, so payloadForFoundHost returns nothing until this
        // search finds one.
        m_found.reset();
        m_onError = std::move(onError);
        m_onFound = std::move(onFound);
        m_onTimeout = std::move(onTimeout);
        // Has to be stored before the registry loop, because inviteFor reads it. The invite
        // therefore carries the code as the caller spelled it: "k7m2qx" matches a registered
        // "K7M2QX" but stays lower case in the invite.
        m_code = code;
        for (const auto& [registryCode, owner] : registry) {
            if (registryCode.compare(code, Qt::CaseInsensitive) == 0) {
                m_found = owner;
                // Runs inside searchForHost, so the caller has its result before the call returns,
                // and no timeout is armed on this path. With duplicate codes the first registry
                // entry wins.
                m_onFound(inviteFor(owner));
                return;
            }
        }
        m_timer = m_scheduler->singleShot(std::chrono::seconds(10), [this] {
            if (m_onTimeout) {
                m_onTimeout();
            }
        });
    }
    // Cancels the timeout but keeps the callbacks and the found host. The host's payload can
    // therefore still be built after stopping, and fireStaleTimeout can still deliver a late
    // timeout.
    void stopDiscovery() override {
        ++stops;
        m_timer.cancel();
    }
    // Joins two sources: address, port and owner device id come from the host found last, while
    // project, code and times come from the invite passed in. The owner's device name and the
    // schema version are left at their defaults, unlike in JoinTestRig::offer.
    std::optional<QrPayload> payloadForFoundHost(const InviteCode& inviteCode) const override {
        if (!m_found) {
            return std::nullopt;
        }
        QrPayload payload;
        payload.ipAddress = m_found->address;
        payload.port = m_found->port;
        payload.projectId = inviteCode.projectId;
        payload.projectName = inviteCode.projectName;
        payload.accessCode = inviteCode.accessCode;
        payload.ownerDeviceId = m_found->deviceId;
        payload.createdAt = inviteCode.createdAt;
        payload.expiresAt = inviteCode.expiresAt;
        return payload;
    }

    struct Owner {
        QString deviceId;
        QString deviceName;
        QString address;
        int port = 0;
        QString projectId;
    };

    // An owner announcing the code now.
    void announce(const Owner& owner) {
        m_timer.cancel();
        m_found = owner;
        m_onFound(inviteFor(owner));
    }
    // Leaves the timer armed, so the timeout can still follow unless the caller stops discovery on
    // the error.
    void failSearch(const QString& error) { m_onError(error); }
    // What a search that was not stopped in time would still do.
    void fireStaleTimeout() { m_onTimeout(); }

    // Creation time is taken at each call and the invite lasts 900 s from then. The project name
    // is built from the device: an owner named "Owner desktop" gives "projectFromDevice(device:
    // Owner desktop)".
    InviteCode inviteFor(const Owner& owner) const {
        const DateTime now = m_scheduler->wallClock()->now();
        return InviteCode{m_code,
                          owner.projectId,
                          QStringLiteral("projectFromDevice(device: %1)").arg(owner.deviceName),
                          now,
                          now.add(std::chrono::seconds(900)),
                          owner.deviceId,
                          std::nullopt};
    }

    // Codes with their owners, to be filled before the search starts; a later entry does not
    // answer a search already waiting, for which announce is used.
    std::vector<std::pair<QString, Owner>> registry;
    int searches = 0;
    int stops = 0;

private:
    std::shared_ptr<FakeScheduler> m_scheduler;
    QString m_code;
    std::optional<Owner> m_found;
    OnError m_onError;
    OnFound m_onFound;
    OnTimeout m_onTimeout;
    Timer m_timer;
};

// The completion work as calls in order; a step can be made to throw.
class JoinTestCompletionService final : public JoinSyncCompletionService {
public:
    // Each step appends its name and arguments to calls as it starts, so a test can compare the
    // whole sequence as strings.
    QCoro::Task<void> clearStaleBaselinesForPeer(QString peerId) override {
        calls << QStringLiteral("clearStaleBaselinesForPeer(%1)").arg(peerId);
        co_return;
    }
    QCoro::Task<void> setSyncBaselines(QString ownerDeviceId, QString projectId) override {
        calls << QStringLiteral("setSyncBaselines(%1, %2)").arg(ownerDeviceId, projectId);
        // The call is already recorded at this point, so a failed step still appears in calls. The
        // exception is kept in the task and rethrown where the task is awaited.
        if (failBaselines) {
            throw std::runtime_error("disk I/O error");
        }
        co_return;
    }
    QCoro::Task<void> autoPinOwnerDevice(QString ownerDeviceId, QString projectId) override {
        calls << QStringLiteral("autoPinOwnerDevice(%1, %2)").arg(ownerDeviceId, projectId);
        co_return;
    }
    QCoro::Task<void> seedPairingBaselines(QString peerId) override {
        calls << QStringLiteral("seedPairingBaselines(%1)").arg(peerId);
        co_return;
    }
    void refreshDiscoveryAfterImport(QString projectId) override {
        calls << QStringLiteral("refreshDiscoveryAfterImport(%1)").arg(projectId);
    }

    QStringList calls;
    bool failBaselines = false;
};

// Sync is the one feature that can be on, controlled by syncOn; setEnabled discards its request
// and leaves the flag unchanged.
class JoinTestFlags final : public FeatureFlagService {
public:
    bool isEnabled(Feature feature) const override { return feature == Feature::sync && syncOn; }
    QCoro::Task<void> setEnabled(Feature, bool) override { co_return; }
    bool syncOn = true;
};

// Resetting userId stands for no user being loaded. The default equals the user id that
// JoinTestRig::scan passes in.
class JoinTestUser final : public LoadedUserIdSource {
public:
    std::optional<QString> loadedUserId() const override { return userId; }
    std::optional<QString> userId = QStringLiteral("user-joiner");
};

// Checking and requesting report the same status, and a request does not change it. To model a
// user granting permission, the test changes status itself between the calls.
class JoinTestPermissions final : public PermissionRepository {
public:
    QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType) override { co_return status; }
    QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType) override { co_return status; }
    QCoro::Task<bool> openSettingsSection() override {
        ++settingsOpened;
        co_return true;
    }
    AppPermissionStatus status = AppPermissionStatus::granted;
    int settingsOpened = 0;
};

// One join holder over fakes, in virtual time, with every state it emits recorded.
struct JoinTestRig {
    // Members are initialised in declaration order, and later ones use earlier ones: discovery and
    // invites need the scheduler, and invites also needs identity.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<JoinTestSyncRepository> repository = std::make_shared<JoinTestSyncRepository>();
    std::shared_ptr<JoinTestDiscoveryHandler> discovery = std::make_shared<JoinTestDiscoveryHandler>(scheduler);
    std::shared_ptr<JoinTestCompletionService> completion = std::make_shared<JoinTestCompletionService>();
    std::shared_ptr<JoinTestFlags> flags = std::make_shared<JoinTestFlags>();
    std::shared_ptr<JoinTestUser> user = std::make_shared<JoinTestUser>();
    std::shared_ptr<JoinTestPermissions> permissions = std::make_shared<JoinTestPermissions>();
    std::shared_ptr<LocalNetworkPermissionState> permissionState = std::make_shared<LocalNetworkPermissionState>();
    std::shared_ptr<FixedDeviceIdentity> identity =
        std::make_shared<FixedDeviceIdentity>(QStringLiteral("device-joiner"), QStringLiteral("Joiner laptop"));
    std::shared_ptr<InviteRepository> invites = createInviteRepository(
        identity, std::make_shared<FakeSecureRandom>(), scheduler->wallClock(), [](std::optional<QString>) {});
    // Before the holder, so it is still there while the holder goes.
    std::vector<JoinProjectState> states;
    std::shared_ptr<JoinProjectCubit> cubit;

    JoinTestRig() {
        JoinProjectCubit::Deps deps;
        deps.validateInviteCode = std::make_shared<ValidateInviteCode>(invites);
        // The four use cases built on repository share one object, so the counts, joins and
        // streams there describe the same join.
        deps.connectAndJoin = std::make_shared<ConnectAndJoin>(repository);
        deps.parseQrCode = std::make_shared<ParseQrCode>(repository);
        deps.cancelJoin = std::make_shared<CancelJoin>(repository);
        deps.confirmReadyToReceive = std::make_shared<ConfirmReadyToReceive>(repository);
        deps.checkPermissionStatus = std::make_shared<CheckPermissionStatus>(permissions);
        deps.requestPermission = std::make_shared<RequestPermission>(permissions);
        deps.openAppSettings = std::make_shared<OpenAppSettings>(permissions);
        deps.deviceIdentity = identity;
        deps.discovery = discovery;
        deps.user = user;
        deps.completion = completion;
        deps.featureFlags = flags;
        deps.permissionState = permissionState;
        deps.gateTelemetry = std::make_shared<LocalNetworkGateTelemetry>(scheduler->wallClock());
        deps.scheduler = scheduler;
        deps.wallClock = scheduler->wallClock();
        cubit = std::make_shared<JoinProjectCubit>(std::move(deps));
        // Connected after construction, so states starts with the first change after that and
        // lacks the initial state. The lambda holds the rig's address, so a rig must stay where it
        // was built; using the cubit as context ends the connection with it.
        QObject::connect(cubit.get(), &CubitBase::stateChanged, cubit.get(),
                         [this] { states.push_back(cubit->state()); });
    }

    DateTime now() const { return scheduler->wallClock()->now(); }

    // Lets queued stream events and posted work run without moving time.
    void settle() {
        drainEventLoop();
        scheduler->flush();
        drainEventLoop();
    }
    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        settle();
    }
    void raise(InitialSyncEvent event) {
        repository->raise(std::move(event));
        settle();
    }

    // An offer made `age` ago on the owner's clock, valid for 900 s from then.
    QrPayload offer(DateTime::Duration age = std::chrono::seconds(5)) const {
        QrPayload payload;
        payload.ipAddress = QStringLiteral("10.77.0.1");
        payload.port = 8765;
        payload.projectId = QStringLiteral("project-p");
        payload.projectName = QStringLiteral("Pump station");
        payload.accessCode = QStringLiteral("K7M2QX");
        payload.ownerDeviceId = QStringLiteral("device-owner");
        payload.ownerDeviceName = QStringLiteral("Owner desktop");
        payload.schemaVersion = 1;
        payload.createdAt = now().subtract(age);
        payload.expiresAt = payload.createdAt.add(std::chrono::seconds(900));
        return payload;
    }

    void scan(const QrPayload& payload) {
        // Set before the scan because the repository answers from this field and not from the
        // text. It stays set for later scans.
        repository->parsedOffer = payload;
        cubit->onQrScanned(QStringLiteral("device-joiner"), QStringLiteral("Joiner laptop"),
                           QStringLiteral("user-joiner"), payload.toQrString());
        settle();
    }

    // What the owner sends on acceptance. It expires 3600 s from now, against 900 s from creation
    // in offer, so a test can tell which of the two expiries was used.
    InviteCode accepted() const {
        return InviteCode{QString(), QStringLiteral("project-p"),           QStringLiteral("Pump station"),
                          now(),     now().add(std::chrono::seconds(3600)), QString(),
                          1};
    }

    // Scans an offer and brings the join to the owner's acceptance.
    void scanUntilAccepted(const QrPayload& payload) {
        scan(payload);
        raise(ConnectionEstablishedEvent{});
        raise(JoinAcceptedEvent{accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    }
    void confirm() {
        // Waits for the task itself; the settle after it lets follow-up events arrive without
        // moving time.
        await(cubit->confirmJoin());
        settle();
    }
    // Does not advance time, so a code with no registered owner leaves the search waiting until
    // announce, failSearch or advance ends it.
    void submit(const QString& code) {
        await(cubit->submitCode(code));
        settle();
    }

    // State type names in the order of emission, repeats included, for comparing a whole run at
    // once.
    QStringList kinds() const {
        QStringList names;
        for (const JoinProjectState& state : states) {
            names << state.typeName();
        }
        return names;
    }
};

// Takes done before total, while the struct takes total first. The third value is done times 100:
// 3 of 10 gives 10, 3 and 300.
inline DbSyncProgress joinTestProgress(qint64 done, qint64 total, const DateTime& startedAt) {
    return DbSyncProgress{total, done, done * 100, QStringLiteral("nodes"), startedAt};
}

} // namespace tovrin::test
