// The sharing registration: every entry lazy, single instances kept, and the optional collaborators of
// the finishing work taken only when registered at the first request.

#include "core/domain/services/device/device_identity_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/project_sharing/data/services/sync_completion_fakes.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"
#include "features/project_sharing/domain/services/database_export_service.h"
#include "features/project_sharing/domain/services/database_import_service.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/domain/usecases/invite_code_usecases.h"
#include "features/project_sharing/project_sharing_di.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/fixed_retry_jitter.h"
#include "support/idle_foreground_tasks.h"
#include "support/in_memory_session_key_store.h"
#include "support/inline_isolate_runner.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A fixed identity, so the services under test get the same id and name on whatever machine the
// tests run.
class SharingDiIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("ME")); }
    QString getDeviceName() override { return QStringLiteral("This PC"); }
};

class SharingDiNetwork final : public NetworkInfoService {
public:
    // Nothing is awaited inside, so the task is already complete when the caller receives it.
    QCoro::Task<QStringList> resolveLocalIps() override { co_return QStringList{QStringLiteral("192.168.1.20")}; }
};

// Asks whether an entry has been built without requesting it. Going through get() instead would
// build the entry and defeat the check.
template <typename T>
bool sharingDiBuilt(const ServiceLocator& registry) {
    return registry.isCreated<T>();
}

// Works on a ServiceLocator of its own rather than the global sl(), so each test starts with an
// empty registry and has nothing to reset. A test chooses when to call registerServices() and
// registerNeighbours(), and that choice decides which collaborators exist when a sharing service
// is first requested.
class ProjectSharingDiTest : public ::testing::Test {
public:
    // What the rest of the start-up chain registers, as fakes.
    void registerNeighbours(bool withBroadcaster) {
        // One fake scheduler stands behind the Scheduler entry, the WallClock entry and the dialer
        // below, so they share a single virtual time.
        const auto scheduler = std::make_shared<test::FakeScheduler>();
        registry.registerSingleton<Scheduler>(scheduler);
        registry.registerSingleton<WallClock>(scheduler->wallClock());
        registry.registerSingleton<Clock>(std::make_shared<test::CompletionClock>());
        registry.registerSingleton<SecureRandom>(std::make_shared<test::FakeSecureRandom>());
        registry.registerSingleton<DeviceIdentityService>(std::make_shared<SharingDiIdentity>());
        registry.registerSingleton<NetworkInfoService>(std::make_shared<SharingDiNetwork>());
        // The doubles that are handed the journal all append to the same list, so a test can read
        // the effects of several collaborators in one place.
        registry.registerSingleton<WebSocketServerService>(std::make_shared<test::FakeWebSocketServer>(journal));
        registry.registerSingleton<DiscoveryRepository>(std::make_shared<test::CompletionDiscovery>(journal));
        // The database and the image storage are held in locals because each serves twice: as an
        // entry of its own and as a part of the file transfer service. Both routes must lead to
        // the same instance.
        auto database = std::make_shared<test::MigratedDatabase>();
        registry.registerSingleton<db::Database>(database);
        // The folder is copied into the callback, so the storage does not refer back to the
        // fixture.
        auto storage =
            std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; });
        registry.registerSingleton<ImageStorageService>(storage);
        registry.registerSingleton<IsolateRunnerInterface>(std::make_shared<test::InlineIsolateRunner>());
        registry.registerSingleton<SyncFileTransferService>(
            std::make_shared<SyncFileTransferService>(database, storage, std::make_shared<test::InlineIsolateRunner>(),
                                                      std::make_shared<InMemoryPreferenceStore>()));
        registry.registerSingleton<SyncSessionKeyStore>(std::make_shared<test::InMemorySessionKeyStore>());
        // Created by the production factory rather than replaced by a double; only its scheduler
        // is fake.
        registry.registerSingleton<LanDialer>(createLanDialer(scheduler));
        registry.registerSingleton<RetryJitter>(std::make_shared<test::FixedRetryJitter>(QList<double>{0.5}));
        registry.registerSingleton<ForegroundTaskManager>(std::make_shared<test::IdleForegroundTasks>());
        registry.registerSingleton<PinnedDeviceStorage>(std::make_shared<test::CompletionPins>(journal));
        registry.registerSingleton<ChangelogDatasource>(std::make_shared<test::CompletionChangelog>());
        registry.registerSingleton<AutoTriggerControl>(std::make_shared<test::CompletionTrigger>(journal));
        registry.registerSingleton<ChangelogAnnouncementRefreshService>(
            std::make_shared<test::CompletionCountsRefresh>(journal));
        registry.registerSingleton<SyncedDevicesOperationHandler>(
            std::make_shared<test::CompletionPairedDevices>(journal));
        registry.registerSingleton<PairMessageDispatcher>(std::make_shared<test::CompletionPairMessages>(journal));
        // The broadcaster is the one optional neighbour. Leaving it out lets a test observe how
        // the finishing work behaves without it.
        if (withBroadcaster) {
            registry.registerSingleton<SyncPinChangedBroadcaster>(
                std::make_shared<test::CompletionBroadcaster>(journal));
        }
    }
    // Matches the beginning of an entry only, so a test can rule out a whole kind of entry
    // whatever arguments follow, where contains() would need the full text.
    bool journalHas(const QString& prefix) const {
        return std::any_of(journal->begin(), journal->end(),
                           [&](const QString& entry) { return entry.startsWith(prefix); });
    }

    ServiceLocator registry;
    // A shared list: the doubles hold it too, so it stays valid for them even though this member
    // is destroyed before the registry.
    test::CompletionJournal journal = std::make_shared<QStringList>();
    QString folder = test::makeTestSubdir(QStringLiteral("sharing-di"));
};

TEST_F(ProjectSharingDiTest, RegistrationBuildsNothingAndNeedsNoCollaborator) {
    // Nothing else is registered: every entry would fail if it were built now.
    ProjectSharingDI::registerServices(registry);
    // Listing the names must not build anything either, since the checks after the loop still
    // expect the entries to be unbuilt.
    const QStringList names = registry.registeredNames();
    for (const QString& name :
         {ServiceLocator::typeName<DatabaseExportService>(), ServiceLocator::typeName<DatabaseImportService>(),
          ServiceLocator::typeName<InviteRepository>(), ServiceLocator::typeName<InitialSyncRepository>(),
          ServiceLocator::typeName<GenerateInviteCode>(), ServiceLocator::typeName<ValidateInviteCode>(),
          ServiceLocator::typeName<InvalidateInviteCode>(), ServiceLocator::typeName<GenerateQrPayload>(),
          ServiceLocator::typeName<ListenForJoiner>(), ServiceLocator::typeName<AcceptJoinRequest>(),
          ServiceLocator::typeName<RejectJoinRequest>(), ServiceLocator::typeName<StopSharing>(),
          ServiceLocator::typeName<ParseQrCode>(), ServiceLocator::typeName<ConnectAndJoin>(),
          ServiceLocator::typeName<CancelJoin>(), ServiceLocator::typeName<ConfirmReadyToReceive>(),
          ServiceLocator::typeName<JoinSyncCompletionService>(),
          ServiceLocator::typeName<ShareSyncCompletionService>()}) {
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    }
    // The entry names prove registration, and these checks prove laziness: from the exports to
    // both completion services, none may exist before its first request.
    EXPECT_FALSE(sharingDiBuilt<DatabaseExportService>(registry));
    EXPECT_FALSE(sharingDiBuilt<DatabaseImportService>(registry));
    EXPECT_FALSE(sharingDiBuilt<InitialSyncRepository>(registry));
    EXPECT_FALSE(sharingDiBuilt<StopSharing>(registry));
    EXPECT_FALSE(sharingDiBuilt<ConnectAndJoin>(registry));
    EXPECT_FALSE(sharingDiBuilt<JoinSyncCompletionService>(registry));
    EXPECT_FALSE(sharingDiBuilt<ShareSyncCompletionService>(registry));
}

TEST_F(ProjectSharingDiTest, UseCasesAreSingleInstancesOverOneRepository) {
    // Registering the sharing services before their neighbours works because an entry looks up its
    // collaborators only when it is first requested. The first get() therefore has to come after
    // registerNeighbours().
    ProjectSharingDI::registerServices(registry);
    registerNeighbours(true);
    // Requesting this use case also builds the repository it works on, which the check two lines
    // below confirms. The second request must return the same object, not an equal copy.
    const std::shared_ptr<StopSharing> first = registry.get<StopSharing>();
    EXPECT_EQ(first, registry.get<StopSharing>());
    EXPECT_TRUE(sharingDiBuilt<InitialSyncRepository>(registry));
    EXPECT_EQ(registry.get<ConnectAndJoin>(), registry.get<ConnectAndJoin>());
    // Nothing is shared yet: the owner streams nothing.
    EXPECT_FALSE(registry.get<InitialSyncRepository>()->isTransferActive());
    // Stopping when nothing is being shared counts as success, so callers need not check for an
    // active session first.
    const FailureOr<Unit> stopped = test::await(first->call(NoParams{}));
    EXPECT_TRUE(stopped.isRight());
    // Neither the use cases nor the stop above may pull in the completion service; it stays
    // unbuilt until something asks for it.
    EXPECT_FALSE(sharingDiBuilt<ShareSyncCompletionService>(registry));
}

TEST_F(ProjectSharingDiTest, WithoutABroadcasterTheShareCompletionSkipsTheBroadcast) {
    ProjectSharingDI::registerServices(registry);
    registerNeighbours(false);
    // This request builds the service, and the absence of a broadcaster is settled at that moment.
    // A registration made afterwards does not reach the instance already built.
    const std::shared_ptr<ShareSyncCompletionService> service = registry.get<ShareSyncCompletionService>();
    // Registered only after the service was built: still not used.
    registry.registerSingleton<SyncPinChangedBroadcaster>(std::make_shared<test::CompletionBroadcaster>(journal));
    // Pinning the joiner and switching automatic sync on do not depend on the broadcaster, so both
    // must still be in the journal while no broadcast entry appears.
    test::await(service->autoPinJoinerDevice(QStringLiteral("NEW"), QStringLiteral("P")));
    EXPECT_TRUE(journal->contains(QStringLiteral("pinForProject P NEW")));
    EXPECT_TRUE(journal->contains(QStringLiteral("autoSync on")));
    EXPECT_FALSE(journalHas(QStringLiteral("broadcast")));
}

TEST_F(ProjectSharingDiTest, WithABroadcasterBothCompletionsBroadcast) {
    ProjectSharingDI::registerServices(registry);
    registerNeighbours(true);
    // With the broadcaster registered before the first request, both sides pick it up. The two
    // calls use different devices and projects, NEW with P and OWNER with Q, so each journal entry
    // can be traced to the service that caused it.
    test::await(
        registry.get<ShareSyncCompletionService>()->autoPinJoinerDevice(QStringLiteral("NEW"), QStringLiteral("P")));
    test::await(
        registry.get<JoinSyncCompletionService>()->autoPinOwnerDevice(QStringLiteral("OWNER"), QStringLiteral("Q")));
    EXPECT_TRUE(journal->contains(QStringLiteral("broadcast NEW P -")));
    EXPECT_TRUE(journal->contains(QStringLiteral("broadcast OWNER Q -")));
}

} // namespace
} // namespace tovrin
