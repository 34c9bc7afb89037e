/*
 * Supplies the collaborators of SyncedDevicesCubit as objects that a test steers and then
 * inspects. Input reaches the cubit through fields the test sets, discovery states it pushes and
 * events it adds to the stream controllers. What the cubit asks for in return ends up in string
 * lists and counters. SyncedDevicesHolderNeighbours builds one of each, and its deps() passes the
 * same shared objects on, so a test can change or read them while the cubit is running. The
 * neighbours object must outlive the cubit, because the dispatcher getter in deps() captures its
 * address.
 */
#pragma once

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/presentation/state/cubit.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/presentation/state/discovery_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/domain/services/pin_state_probe_service.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/in_memory_session_key_store.h"
#include "support/stub_discovery_repository.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin::test {

// Pins and pin times a test sets by hand: a project without a pin of its own answers with the global
// one, as the real store does.
class DevicesPinStore final : public NoOpPinnedDeviceStorage {
public:
    // The clock given to the base is private to this store and unrelated to the test's wall clock;
    // the pin times below come only from the fields.
    DevicesPinStore() : NoOpPinnedDeviceStorage(std::make_shared<FakeWallClock>()) {}

    std::optional<QString> getPinnedDeviceId() const override { return globalPin; }
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        // With projectPins {a: x} and globalPin g, project a answers x and project b answers g. If
        // globalPin is unset too, b answers nullopt. Membership decides, not the value, so a
        // project mapped to an empty string still counts as having its own pin.
        return projectPins.contains(projectId) ? std::optional(projectPins.value(projectId)) : globalPin;
    }
    // Lists only the projects with an entry of their own, in ascending id order because QMap
    // iterates by key. The global pin is left out even when the per-project getter would fall back
    // to it.
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override {
        PinnedDevicesByProject all;
        for (auto it = projectPins.cbegin(); it != projectPins.cend(); ++it) {
            all.append({it.key(), it.value()});
        }
        return all;
    }
    QCoro::Task<void> migrateGlobalPinToPerProject(QStringList projectIds) override {
        // The throw happens inside a coroutine, so it is kept in the task and surfaces where the
        // task is awaited. It comes before the assignment, which leaves migratedWith unset after a
        // failed migration.
        if (failMigration) {
            throw std::runtime_error("preferences unreadable");
        }
        migratedWith = projectIds;
        co_return;
    }
    std::optional<DateTime> lastPinnedAt() const override { return lastPinned; }
    // The project id is ignored: both ForProject time getters give the same time for whichever
    // project is asked about, so a test cannot set different times per project here.
    std::optional<DateTime> lastPinnedAtForProject(const QString&) const override { return lastPinned; }
    std::optional<DateTime> localPinSetAt() const override { return localPinSet; }
    std::optional<DateTime> localPinSetAtForProject(const QString&) const override { return localPinSet; }
    bool isAutoSyncEnabled() const override { return autoSync; }

    std::optional<QString> globalPin;
    QMap<QString, QString> projectPins;
    std::optional<DateTime> lastPinned;
    std::optional<DateTime> localPinSet;
    bool autoSync = true;
    // Unset means no migration has succeeded, which differs from a migration called with an empty
    // project list. A second call overwrites the first.
    std::optional<QStringList> migratedWith;
    bool failMigration = false;
};

// Discovery that announces a given local device and counts the refreshes asked of it.
class DevicesDiscoveryRepository final : public StubDiscoveryRepository {
public:
    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return announcement; }
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshes;
        co_return;
    }
    QCoro::Task<void> forceRediscovery() override {
        ++rediscoveries;
        co_return;
    }

    // Replaces the whole announcement instead of adding to it, so projects from an earlier call
    // are gone. Fields other than the device id and the project ids keep their defaults.
    void announce(const QString& deviceId, const QStringList& projectIds) {
        LocalDeviceInfo::Fields fields;
        fields.deviceId = deviceId;
        fields.availableProjectIds = projectIds;
        announcement = LocalDeviceInfo(fields);
    }

    // Empty until announce() is called, which lets a test cover a device that is not announcing
    // yet.
    std::optional<LocalDeviceInfo> announcement;
    int refreshes = 0;
    int rediscoveries = 0;
};

// The discovery holder's states as a test pushes them.
class DevicesDiscoveryStates final : public Cubit<DiscoveryState> {
public:
    DevicesDiscoveryStates() : Cubit<DiscoveryState>(DiscoveryState::initial()) {}
    // Lets the test act as the discovery side: before the first push the cubit sees
    // DiscoveryState::initial().
    void push(DiscoveryState state) { emitState(std::move(state)); }
};

// Records the operations asked of it; each completes at once, or fails when told to.
class RecordingOperations final : public SyncedDevicesOperationHandler {
public:
    QCoro::Task<void> pairDevice(QString deviceId, std::optional<QString> projectId) override {
        // The call is noted before the failure check, so a failed attempt is recorded as well. An
        // absent project is written as "-": device d1 without a project gives "pair d1 -". The
        // two-argument arg() fills both places in one pass, so a "%2" inside an id is not
        // replaced.
        calls.append(QStringLiteral("pair %1 %2").arg(deviceId, projectId.value_or(QStringLiteral("-"))));
        if (failPair) {
            throw std::runtime_error("pin write failed");
        }
        co_return;
    }
    QCoro::Task<void> unpairDevice(std::optional<QString> projectId) override {
        calls.append(QStringLiteral("unpair %1").arg(projectId.value_or(QStringLiteral("-"))));
        co_return;
    }
    QCoro::Task<void> clearPinAndStop(std::optional<QString> projectId) override {
        calls.append(QStringLiteral("clear %1").arg(projectId.value_or(QStringLiteral("-"))));
        co_return;
    }
    QCoro::Task<void> performAutoUnpair(std::optional<QString> projectId, bool skipBroadcast) override {
        // Turns the flag into a word to keep expectations readable: project p1 with skipBroadcast
        // true gives "auto-unpair p1 silent", with false "auto-unpair p1 broadcast".
        calls.append(QStringLiteral("auto-unpair %1 %2")
                         .arg(projectId.value_or(QStringLiteral("-")),
                              skipBroadcast ? QStringLiteral("silent") : QStringLiteral("broadcast")));
        co_return;
    }
    QCoro::Task<void> toggleAutoSync(bool enabled) override {
        calls.append(QStringLiteral("auto-sync %1").arg(enabled ? QStringLiteral("on") : QStringLiteral("off")));
        co_return;
    }
    QCoro::Task<void> ensurePairedKeepAlive() override {
        calls.append(QStringLiteral("keep-alive"));
        co_return;
    }
    QCoro::Task<void> onDevicePaired(QString deviceId) override {
        calls.append(QStringLiteral("paired %1").arg(deviceId));
        co_return;
    }

    // All operations share this one list, so a test can check their order relative to one another
    // as well as their arguments.
    QStringList calls;
    bool failPair = false;
};

// The pairing events a test raises by hand.
class ScriptedPinEvents final : public PinChangedHandler {
public:
    // Incoming messages are dropped, so an event appears on the stream only when the test adds one
    // to the controller.
    QCoro::Task<void> handle(QString, WsMessage) override { co_return; }
    Stream<PinChangedEvent> events() const override { return controller.stream(); }
    StreamController<PinChangedEvent> controller;
};

// Pair responses come solely from the controller. Since expectResponse() remembers nothing, the
// test may emit a response for a request nobody registered, and no filtering happens here.
class ScriptedPairResponses final : public PairResponseHandler {
public:
    QCoro::Task<void> handle(QString, WsMessage) override { co_return; }
    Stream<PairResponseEvent> events() const override { return controller.stream(); }
    void expectResponse(const QString&, const QString&) override {}
    StreamController<PairResponseEvent> controller;
};

// Revocations work the same way: handle() discards the message and the test emits the event
// itself.
class ScriptedRevocations final : public PairRevokedHandler {
public:
    QCoro::Task<void> handle(QString, WsMessage) override { co_return; }
    Stream<PairRevokedEvent> events() const override { return controller.stream(); }
    StreamController<PairRevokedEvent> controller;
};

// Records each probe as the comma-joined ids of the peers probed.
class RecordingPinProbe final : public PinStateProbeService {
public:
    // The callbacks are discarded and no timer starts, so entries in probed come only from direct
    // probePeers() calls.
    void startPeriodic(LocalDeviceIdFn, PeersFn, ShouldProbeFn) override {}
    QCoro::Task<void> probePeers(QList<Peer> peers, std::optional<QString>) override {
        QStringList ids;
        for (const Peer& peer : peers) {
            ids.append(peer.id.value());
        }
        // One entry is added per call: peers a and b give "a,b". An empty peer list still adds an
        // empty string, so the size of probed equals the number of calls.
        probed.append(ids.join(QLatin1Char(',')));
        co_return;
    }
    QStringList probed;
};

// Records pair requests; delivers them unless told not to.
class RecordingPairDispatcher final : public PairMessageDispatcher {
public:
    QCoro::Task<bool> sendPairRequest(QString projectId, QString requestId, QString toDeviceId) override {
        // Each entry holds project id, request id and target device id, in that order. It is
        // stored whatever the value of delivers, so undelivered requests can be checked too.
        requests.append({projectId, requestId, toDeviceId});
        co_return delivers;
    }
    QCoro::Task<bool> sendPairResponse(bool, QString, QString, std::optional<QString>, std::optional<int>,
                                       std::optional<QString>, std::optional<QString>) override {
        // Responses and revocations report success without being recorded, and delivers does not
        // affect them; it governs pair requests alone.
        co_return true;
    }
    QCoro::Task<bool> sendPairRevoked(QString, QString, QString) override { co_return true; }
    void stop() override {}
    QList<QStringList> requests;
    bool delivers = true;
};

// Everything the paired-devices holder stands on, as scripts in virtual time, with this device announcing
// one project.
struct SyncedDevicesHolderNeighbours {
    SyncedDevicesHolderNeighbours(const QString& localId, const QString& projectId) {
        // Default member initialisers run before this body, so the clock and the stores already
        // exist. Both pin times lie 60 seconds before the current fake time, and a test that needs
        // another pin age overwrites them before building the cubit.
        pins->localPinSet = wall->now().subtract(std::chrono::seconds(60));
        pins->lastPinned = pins->localPinSet;
        discoveryRepository->announce(localId, {projectId});
    }

    // Builds a dependency set around the shared members. Gate telemetry and permission state are
    // the exceptions: they are created anew on each call and not kept, so two sets share all else
    // but not those.
    SyncedDevicesCubit::Deps deps(std::shared_ptr<SyncSessionKeyStore> keyStore = nullptr) {
        SyncedDevicesCubit::Deps deps;
        deps.discovery = discovery;
        deps.discoveryRepository = discoveryRepository;
        deps.gateTelemetry = std::make_shared<LocalNetworkGateTelemetry>(wall);
        deps.permissionState = std::make_shared<LocalNetworkPermissionState>();
        deps.operations = operations;
        // Reads the member at each call, so a test can replace or reset dispatcher midway and the
        // cubit gets the new value. The captured this is why the struct must not be moved or
        // destroyed while the cubit may still ask.
        deps.dispatcher = [this]() -> std::shared_ptr<PairMessageDispatcher> { return dispatcher; };
        deps.bus = bus;
        deps.pairResponses = responses;
        deps.pairRevocations = revocations;
        deps.pinChanges = pinEvents;
        deps.probe = probe;
        deps.pins = pins;
        // A test may bring its own key store, for example one that fails; with null, the in-memory
        // store in keys is used and stays open to inspection.
        deps.keys = keyStore ? std::move(keyStore) : std::shared_ptr<SyncSessionKeyStore>(keys);
        deps.scheduler = scheduler;
        deps.wallClock = wall;
        deps.random = random;
        return deps;
    }

    // An online peer of the project, seen and announced now.
    Peer peer(const QString& id, const QString& name, const QString& projectId,
              PeerStatus status = PeerStatus::online) const {
        Peer value;
        value.id = DeviceId(id);
        value.peerName = name;
        value.status = status;
        value.projectIds = {projectId};
        // Both times are taken when the peer is built, so moving the clock forward afterwards
        // makes this same peer look older.
        value.lastSeen = wall->now();
        value.lastAnnouncedAt = wall->now();
        return value;
    }

    // Must stay declared before wall, which is initialised from it. Taking the clock from the
    // scheduler keeps timers and timestamps on one virtual time.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeWallClock> wall = scheduler->wallClock();
    std::shared_ptr<DevicesPinStore> pins = std::make_shared<DevicesPinStore>();
    std::shared_ptr<DevicesDiscoveryRepository> discoveryRepository = std::make_shared<DevicesDiscoveryRepository>();
    std::shared_ptr<DevicesDiscoveryStates> discovery = std::make_shared<DevicesDiscoveryStates>();
    std::shared_ptr<RecordingOperations> operations = std::make_shared<RecordingOperations>();
    std::shared_ptr<PairNotificationBus> bus = std::make_shared<PairNotificationBus>();
    std::shared_ptr<ScriptedPinEvents> pinEvents = std::make_shared<ScriptedPinEvents>();
    std::shared_ptr<ScriptedPairResponses> responses = std::make_shared<ScriptedPairResponses>();
    std::shared_ptr<ScriptedRevocations> revocations = std::make_shared<ScriptedRevocations>();
    std::shared_ptr<RecordingPinProbe> probe = std::make_shared<RecordingPinProbe>();
    std::shared_ptr<RecordingPairDispatcher> dispatcher = std::make_shared<RecordingPairDispatcher>();
    std::shared_ptr<InMemorySessionKeyStore> keys = std::make_shared<InMemorySessionKeyStore>();
    std::shared_ptr<FakeSecureRandom> random = std::make_shared<FakeSecureRandom>();
};

} // namespace tovrin::test
