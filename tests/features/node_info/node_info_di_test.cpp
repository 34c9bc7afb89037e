/*
 * Checks what NodeInfoDI::registerServices puts into a ServiceLocator: state holders come new at
 * each lookup, while the repository, the data source record and the name resolver are shared.
 * NodeInfoRegistry registers test storage, changelog recorders and fakes, then runs the module,
 * and most tests look things up through its locator. Some tests write through one holder and read
 * through another, which shows that separate holders reach the same database. One test registers a
 * smaller set by hand, and another adds the peer provider after the resolver has been built.
 */
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/state/node_details_holders.h"
#include "features/node_info/data/services/creator_device_name_resolver.h"
#include "features/node_info/domain/repositories/node_info_repository.h"
#include "features/node_info/domain/usecases/load_general_data.h"
#include "features/node_info/node_info_di.h"
#include "features/node_info/node_info_test_stack.h"
#include "features/node_info/presentation/state/event_details_header_cubit.h"
#include "features/node_info/presentation/state/event_expandable_description_cubit.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/state/events_search_cubit.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/image_selection_cubit.h"
#include "features/node_info/presentation/state/maintenance_data_cubit.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/state/nameplate_photos_carousel_cubit.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "features/node_info/presentation/state/performance_timeline_cubit.h"
#include "features/node_info/presentation/state/remarks_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fixed_peer_provider.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A fixed owner id. The events test loads the header with this same id, so the two literals must
// stay equal.
class DiOwnerId final : public OwnerUserIdStorage {
public:
    std::optional<QString> getOwnerUserId() const override { return QStringLiteral("01hownerdevice000000000000"); }
    QCoro::Task<void> setOwnerUserId(QString) override { co_return; }
};

// Supplies the device name "Bench", which the events test expects as the creator name for the
// owner id above.
class DiDevice final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("01hdevice00000000000000000")); }
    QString getDeviceName() override { return QStringLiteral("Bench"); }
};

using DiPeers = test::FixedPeerProvider;

// A registry of its own with what the module takes from the modules before it; the peer provider comes
// later, as discovery registers it after the node details.
struct NodeInfoRegistry {
    // Declared before the locator, so it is destroyed after it and the storage outlasts the
    // registered objects that use it.
    test::NodeInfoStack stack;
    ServiceLocator locator;

    NodeInfoRegistry() {
        // The type argument is the key of the entry. Spelling out the interface matters, because
        // lookups ask for the interface and not for the class of the test object.
        locator.registerSingleton<db::Database>(stack.database);
        locator.registerSingleton<IdGenerator>(stack.ids);
        // Reads the same wall clock as the stack, so times made through the registry follow the
        // stack's time.
        locator.registerSingleton<Clock>(std::make_shared<HlcClock>(stack.wall));
        locator.registerSingleton<ChangelogContextProvider>(stack.contextProvider);
        // The three recorders write to the stack's one changelog store, so changes made through
        // the registry are recorded beside the stack's own.
        locator.registerSingleton<RecordInsertChangelog>(std::make_shared<RecordInsertChangelog>(stack.changelogs));
        locator.registerSingleton<RecordUpdateChangelog>(std::make_shared<RecordUpdateChangelog>(stack.changelogs));
        locator.registerSingleton<RecordDeleteChangelog>(std::make_shared<RecordDeleteChangelog>(stack.changelogs));
        locator.registerSingleton<OwnerUserIdStorage>(std::make_shared<DiOwnerId>());
        locator.registerSingleton<DeviceIdentityService>(std::make_shared<DiDevice>());
        // Registered so that the entry exists. The tests here do not initialise it, so the path is
        // only a placeholder and no folder is needed.
        locator.registerSingleton<ImageStorageService>(std::make_shared<ImageStorageService>(
            []() -> QCoro::Task<QString> { co_return QStringLiteral("/nonexistent"); }));
        // Runs after the entries above, in the order the application uses: the module builds on
        // them, while the peer provider is still absent.
        NodeInfoDI::registerServices(locator);
    }
};

// Pairs the two lifetimes: holders carry screen state and must not be shared, whereas use cases,
// repository and data source must be, so that holders agree on the data.
TEST(NodeInfoDITest, HoldersAreNewAtEveryLookupOverOneRepository) {
    NodeInfoRegistry registry;
    ServiceLocator& sl = registry.locator;

    const auto first = sl.get<GeneralDataCubit>();
    const auto second = sl.get<GeneralDataCubit>();
    EXPECT_NE(first, second);
    // A use case is one shared object, in contrast to the two holders above.
    EXPECT_EQ(sl.get<LoadGeneralData>(), sl.get<LoadGeneralData>());
    const std::shared_ptr<NodeInfoRepository> repository = sl.get<NodeInfoRepository>();
    // One object stands behind all five repository interfaces. The cast yields the address of the
    // matching base part, which can differ from the address of the whole object, so like is
    // compared with like.
    EXPECT_EQ(static_cast<GeneralDataRepository*>(repository.get()), sl.get<GeneralDataRepository>().get());
    EXPECT_EQ(static_cast<RemarkRepository*>(repository.get()), sl.get<RemarkRepository>().get());
    EXPECT_EQ(static_cast<MaintenanceDataRepository*>(repository.get()), sl.get<MaintenanceDataRepository>().get());
    EXPECT_EQ(static_cast<MediaDataRepository*>(repository.get()), sl.get<MediaDataRepository>().get());
    // The data source and its operation objects are not built separately: each lookup must give
    // the very pointer that the bundle holds.
    EXPECT_EQ(sl.get<NodeInfoDatasource>(), sl.get<NodeInfoDatasourceBundle>()->datasource);
    EXPECT_EQ(sl.get<NodeInfoPerformanceQueryOperations>(), sl.get<NodeInfoDatasourceBundle>()->perfQueryOps);
    EXPECT_EQ(sl.get<NodeInfoEventWriteOperations>(), sl.get<NodeInfoDatasourceBundle>()->eventWriteOps);
    // Both results live until the comparison ends, so a second object cannot reuse the first one's
    // address and pass for the same.
    EXPECT_NE(sl.get<RemarksCubit>(), sl.get<RemarksCubit>());
    EXPECT_NE(sl.get<PerformanceDataCubit>(), sl.get<PerformanceDataCubit>());
    EXPECT_NE(sl.get<PerformanceTimelineCubit>(), sl.get<PerformanceTimelineCubit>());
    // The photo holders: a fresh empty selection and a carousel at its first page at each lookup.
    const auto selection = sl.get<ImageSelectionCubit>();
    EXPECT_NE(selection, sl.get<ImageSelectionCubit>());
    EXPECT_TRUE(selection->state().selectedImages.isEmpty());
    const auto carousel = sl.get<NameplatePhotosCarouselCubit>();
    EXPECT_NE(carousel, sl.get<NameplatePhotosCarouselCubit>());
    EXPECT_TRUE(carousel->state().isInitial());
    EXPECT_EQ(carousel->currentPage(), 0);
    // Checked before createData below, which may move this holder out of its initial state.
    EXPECT_TRUE(first->state().is<GeneralDataInitial>());

    // Both holders read the one storage.
    test::await(
        first->createData(QStringLiteral("Power"), registry.stack.node, registry.stack.owner, QStringLiteral("5 kW")));
    test::drainEventLoop();
    // The second holder has seen nothing of the first one's work, so the row it shows can only
    // have come through storage.
    test::await(second->loadData(registry.stack.node));
    test::drainEventLoop();
    // An assertion that stops the test, since front() on an empty list is undefined.
    ASSERT_EQ(second->state().dataList().size(), 1);
    EXPECT_EQ(second->state().dataList().front().key(), QStringLiteral("Power"));
    first->close();
    second->close();
}

// The first lookup of a repository builds the data source with the four operation objects in one call.
TEST(NodeInfoDITest, TheFirstRepositoryLookupBuildsTheWholeDataSourceRecord) {
    // Builds the registry by hand with six entries and no clock, owner id, device or image
    // storage, so it also shows that the repository lookups below work without those.
    test::NodeInfoStack stack;
    ServiceLocator locator;
    locator.registerSingleton<db::Database>(stack.database);
    locator.registerSingleton<IdGenerator>(stack.ids);
    locator.registerSingleton<ChangelogContextProvider>(stack.contextProvider);
    locator.registerSingleton<RecordInsertChangelog>(std::make_shared<RecordInsertChangelog>(stack.changelogs));
    locator.registerSingleton<RecordUpdateChangelog>(std::make_shared<RecordUpdateChangelog>(stack.changelogs));
    locator.registerSingleton<RecordDeleteChangelog>(std::make_shared<RecordDeleteChangelog>(stack.changelogs));
    NodeInfoDI::registerServices(locator);

    // Asked before the bundle, so that the repository lookup is what sets off the building of the
    // data source.
    const std::shared_ptr<RemarkRepository> remarks = locator.get<RemarkRepository>();

    ASSERT_NE(remarks, nullptr);
    const std::shared_ptr<NodeInfoDatasourceBundle> record = locator.get<NodeInfoDatasourceBundle>();
    EXPECT_NE(record->datasource, nullptr);
    EXPECT_NE(record->eventQueryOps, nullptr);
    EXPECT_NE(record->eventWriteOps, nullptr);
    EXPECT_NE(record->perfQueryOps, nullptr);
    EXPECT_NE(record->perfWriteOps, nullptr);
    // The other lookups hand out the members of that one record.
    EXPECT_EQ(locator.get<NodeInfoDatasource>(), record->datasource);
    EXPECT_EQ(locator.get<NodeInfoPerformanceWriteOperations>(), record->perfWriteOps);
    EXPECT_EQ(locator.get<NodeInfoEventQueryOperations>(), record->eventQueryOps);
    EXPECT_NE(locator.get<PerformanceDataRepository>(), nullptr);
    EXPECT_NE(locator.get<EventRepository>(), nullptr);
    // Resolving the performance and event repositories must not have built a second record.
    EXPECT_EQ(locator.get<NodeInfoDatasourceBundle>(), record);
}

// The resolver is registered before discovery's peer provider and finds the live peers once it is there.
TEST(NodeInfoDITest, TheCreatorNameResolverReachesThePeersRegisteredAfterIt) {
    NodeInfoRegistry registry;
    // Fetched while no PeerProvider is registered, so building the resolver must not require one.
    const std::shared_ptr<CreatorDeviceNameResolver> resolver = registry.locator.get<CreatorDeviceNameResolver>();
    const QString peerUser = QStringLiteral("01hpeeruser000000000000000");
    // Without a provider the answer is an empty optional, not an error.
    EXPECT_EQ(test::await(resolver->call(peerUser)), std::nullopt);

    auto peers = std::make_shared<DiPeers>();
    // One peer: its device id, a name padded with spaces, and the user the lookup asks for. The
    // padding is there to be trimmed: "  Lathe  " must come back as "Lathe".
    peers->peers = test::peers({{QStringLiteral("01hpeerdevice0000000000000"), QStringLiteral("  Lathe  "), peerUser}});
    registry.locator.registerSingleton<PeerProvider>(peers);

    // The resolver in hand now gives a name, which it can do only by finding the provider when it
    // is called and not when it is built.
    EXPECT_EQ(test::await(resolver->call(peerUser)), std::optional<QString>(QStringLiteral("Lathe")));
    // Rules out that registering the provider replaced the resolver with a new one.
    EXPECT_EQ(registry.locator.get<CreatorDeviceNameResolver>(), resolver);
}

// The events holders are factories: every lookup gives a new one in its initial state.
TEST(NodeInfoDITest, TheEventsHoldersAreNewAtEveryLookup) {
    NodeInfoRegistry registry;
    ServiceLocator& sl = registry.locator;

    const auto events = sl.get<EventsCubit>();
    // Each pair is kept in variables, so both objects are alive when they are compared and can be
    // closed at the end.
    const auto otherEvents = sl.get<EventsCubit>();
    const auto header = sl.get<EventDetailsHeaderCubit>();
    const auto otherHeader = sl.get<EventDetailsHeaderCubit>();
    const auto description = sl.get<EventExpandableDescriptionCubit>();
    const auto otherDescription = sl.get<EventExpandableDescriptionCubit>();
    const auto search = sl.get<EventsSearchCubit>();
    const auto otherSearch = sl.get<EventsSearchCubit>();

    EXPECT_NE(events, otherEvents);
    EXPECT_NE(header, otherHeader);
    EXPECT_NE(description, otherDescription);
    EXPECT_NE(search, otherSearch);
    EXPECT_TRUE(events->state().is<EventsInitial>());
    EXPECT_TRUE(header->state().is<EventDetailsHeaderInitial>());
    EXPECT_FALSE(description->state().isExpanded());
    EXPECT_TRUE(search->state().isInitial());

    // Both events holders work on the one storage; the header asks the registered creator-name resolver.
    test::await(events->loadData(registry.stack.node));
    // The call names no node; the event belongs to the one loaded just before, so the load has to
    // come first. The result is the new event's id.
    const std::optional<QString> id = test::await(events->createEventItem(
        QStringLiteral("Leaking"), {QStringLiteral("pump")}, QStringLiteral("Seal replaced"), registry.stack.owner));
    // Stops the test here if creation failed, because the id is dereferenced further down.
    ASSERT_TRUE(id.has_value());
    test::drainEventLoop();
    // This holder took no part in the creation, so finding the event with the same id proves that
    // it was stored under the node.
    test::await(otherEvents->loadData(registry.stack.node));
    ASSERT_EQ(otherEvents->state().events().size(), 1);
    EXPECT_EQ(otherEvents->state().events().front().id(), *id);
    // The id is the one DiOwnerId returns, so the name must be this device's own, "Bench", and no
    // peer provider is needed.
    test::await(header->load(QStringLiteral("01hownerdevice000000000000")));
    EXPECT_EQ(header->state(), EventDetailsHeaderState(EventDetailsHeaderResolved{QStringLiteral("Bench")}));

    // The holders have different classes, so the list names their common base CubitBase; without
    // it the element type could not be deduced.
    for (const std::shared_ptr<CubitBase>& holder : std::initializer_list<std::shared_ptr<CubitBase>>{
             events, otherEvents, header, otherHeader, description, otherDescription, search, otherSearch}) {
        holder->close();
    }
}

// The record hands five holders to a screen at once. Two lookups must share none of them, or
// closing one screen's holders would close those of another.
TEST(NodeInfoDITest, EveryLookupOfTheHoldersRecordGivesFreshHolders) {
    NodeInfoRegistry registry;

    const std::shared_ptr<NodeDetailsHolders> first = registry.locator.get<NodeDetailsHolders>();
    const std::shared_ptr<NodeDetailsHolders> second = registry.locator.get<NodeDetailsHolders>();

    ASSERT_NE(first, second);
    // The casts check the concrete class behind each field. A null field gives a null result as
    // well, so a missing holder fails here too.
    EXPECT_NE(dynamic_cast<GeneralDataCubit*>(first->generalData.get()), nullptr);
    EXPECT_NE(dynamic_cast<RemarksCubit*>(first->remarks.get()), nullptr);
    EXPECT_NE(dynamic_cast<MaintenanceDataCubit*>(first->maintenanceData.get()), nullptr);
    EXPECT_NE(dynamic_cast<MediaDataCubit*>(first->mediaData.get()), nullptr);
    EXPECT_NE(dynamic_cast<PerformanceDataCubit*>(first->performanceData.get()), nullptr);
    EXPECT_NE(first->generalData, second->generalData);
    EXPECT_NE(first->remarks, second->remarks);
    EXPECT_NE(first->maintenanceData, second->maintenanceData);
    EXPECT_NE(first->mediaData, second->mediaData);
    EXPECT_NE(first->performanceData, second->performanceData);
    for (const auto& holders : {first, second}) {
        // The braced list compiles only while all five fields have the same static type. Both
        // records are closed, as the test is the one that asked for them.
        for (const auto& holder : {holders->generalData, holders->remarks, holders->maintenanceData, holders->mediaData,
                                   holders->performanceData}) {
            holder->close();
        }
    }
}

} // namespace
} // namespace tovrin
