/*
 * Wires the node-info feature into the service locator as a chain of lambdas that look up their
 * dependencies when they run. Data flows from the data source factory through one shared bundle to
 * the repositories, from there to the use cases, and from those to the state holders. Everything
 * up to the use cases is a lazy singleton, apart from three factories below the bundle, while the
 * holders are made anew. The database, clock, id generator, changelog and identity services are
 * not registered here and must be in the locator before a lookup that needs them.
 */
#include "features/node_info/node_info_di.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/state/node_details_holders.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/node_info/data/factories/default_node_info_changelog_recorder_factory.h"
#include "features/node_info/data/factories/default_node_info_datasource_factory.h"
#include "features/node_info/data/factories/default_node_info_operations_factory.h"
#include "features/node_info/data/repositories/event_repository_impl.h"
#include "features/node_info/data/repositories/node_info_repository_impl.h"
#include "features/node_info/data/repositories/performance_data_repository_impl.h"
#include "features/node_info/data/services/creator_device_name_resolver.h"
#include "features/node_info/domain/usecases/add_event_attachment.h"
#include "features/node_info/domain/usecases/add_images_to_media_data.h"
#include "features/node_info/domain/usecases/create_event.h"
#include "features/node_info/domain/usecases/create_general_data.h"
#include "features/node_info/domain/usecases/create_maintenance_data.h"
#include "features/node_info/domain/usecases/create_media_data.h"
#include "features/node_info/domain/usecases/create_performance_parameter.h"
#include "features/node_info/domain/usecases/create_performance_value.h"
#include "features/node_info/domain/usecases/create_remark.h"
#include "features/node_info/domain/usecases/delete_event.h"
#include "features/node_info/domain/usecases/delete_general_data.h"
#include "features/node_info/domain/usecases/delete_maintenance_data.h"
#include "features/node_info/domain/usecases/delete_media_data.h"
#include "features/node_info/domain/usecases/delete_performance_parameter.h"
#include "features/node_info/domain/usecases/delete_performance_value.h"
#include "features/node_info/domain/usecases/delete_remark.h"
#include "features/node_info/domain/usecases/duplicate_general_data.h"
#include "features/node_info/domain/usecases/duplicate_maintenance_data.h"
#include "features/node_info/domain/usecases/duplicate_media_data.h"
#include "features/node_info/domain/usecases/duplicate_remark.h"
#include "features/node_info/domain/usecases/load_event_attachments.h"
#include "features/node_info/domain/usecases/load_events.h"
#include "features/node_info/domain/usecases/load_general_data.h"
#include "features/node_info/domain/usecases/load_latest_performance_values.h"
#include "features/node_info/domain/usecases/load_maintenance_data.h"
#include "features/node_info/domain/usecases/load_media_data.h"
#include "features/node_info/domain/usecases/load_performance_parameters.h"
#include "features/node_info/domain/usecases/load_performance_values.h"
#include "features/node_info/domain/usecases/load_remarks.h"
#include "features/node_info/domain/usecases/remove_event_attachment.h"
#include "features/node_info/domain/usecases/remove_images_from_media_data.h"
#include "features/node_info/domain/usecases/update_event.h"
#include "features/node_info/domain/usecases/update_general_data.h"
#include "features/node_info/domain/usecases/update_maintenance_data.h"
#include "features/node_info/domain/usecases/update_media_data.h"
#include "features/node_info/domain/usecases/update_performance_parameter.h"
#include "features/node_info/domain/usecases/update_performance_value.h"
#include "features/node_info/domain/usecases/update_remark.h"
#include "features/node_info/presentation/state/event_details_header_cubit.h"
#include "features/node_info/presentation/state/event_expandable_description_cubit.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/state/events_search_cubit.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/image_selection_cubit.h"
#include "features/node_info/presentation/state/maintenance_data_cubit.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_cubit.h"
#include "features/node_info/presentation/state/nameplate_photos_carousel_cubit.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "features/node_info/presentation/state/performance_timeline_cubit.h"
#include "features/node_info/presentation/state/remarks_cubit.h"

namespace tovrin {

// Stores lambdas and builds none of the services itself, so the order of the registrations inside
// it does not have to follow the dependencies. What counts is that each dependency is registered
// by the time a lambda runs.
void NodeInfoDI::registerServices(ServiceLocator& locator) {
    // The lambdas copy this pointer and run after the function has returned. Capturing the local
    // pointer by reference would leave them dangling; as it is, the locator itself has to outlive
    // each lambda that may still run.
    ServiceLocator* registry = &locator;

    // Discovery registers the peer provider later in the chain: it is looked up at each call.
    registry->registerLazySingleton<CreatorDeviceNameResolver>([registry] {
        // The database, user id storage and device identity are fetched when the resolver is
        // built, so they must be registered by its first lookup. Only the peer provider is passed
        // as a function.
        return std::make_shared<CreatorDeviceNameResolver>(
            registry->get<db::Database>(),
            [registry]() -> std::shared_ptr<PeerProvider> {
                // Answers null as long as no provider is registered, and the provider afterwards.
                // The resolver is a singleton and may be built before that point, so a pointer
                // fetched once at construction could stay null for good.
                return registry->isRegistered<PeerProvider>() ? registry->get<PeerProvider>() : nullptr;
            },
            registry->get<OwnerUserIdStorage>(), registry->get<DeviceIdentityService>());
    });

    // This and the next factory depend on nothing, so their lambdas capture nothing. Both feed the
    // data source factory below.
    registry->registerFactory<NodeInfoChangelogRecorderFactory>(
        [] { return std::make_shared<DefaultNodeInfoChangelogRecorderFactory>(); });

    registry->registerFactory<NodeInfoOperationsFactory>(
        [] { return std::make_shared<DefaultNodeInfoOperationsFactory>(); });

    // A plain factory is enough here, because the bundle below looks it up once and keeps what its
    // create call makes. Code that wants the data source should ask for NodeInfoDatasource;
    // calling create again would make a second set beside the shared one.
    registry->registerFactory<NodeInfoDatasourceFactory>([registry] {
        // The insert, update and delete changelog use cases and the context provider go in here,
        // at the bottom of the chain. The repositories and use cases registered further down are
        // not handed them.
        return std::make_shared<DefaultNodeInfoDatasourceFactory>(
            registry->get<db::Database>(), registry->get<NodeInfoChangelogRecorderFactory>(),
            registry->get<NodeInfoOperationsFactory>(), registry->get<IdGenerator>(),
            registry->get<RecordInsertChangelog>(), registry->get<RecordUpdateChangelog>(),
            registry->get<RecordDeleteChangelog>(), registry->get<ChangelogContextProvider>());
    });

    // One create call makes the data source and the four event and performance operation objects
    // together; the five registrations after it hand out its members.
    registry->registerLazySingleton<NodeInfoDatasourceBundle>([registry] {
        // Being a singleton is what ties the five members together. If this were a factory, each
        // registration below would take its member from a different create call, and the data
        // source would no longer belong with the operation objects.
        return std::make_shared<NodeInfoDatasourceBundle>(registry->get<NodeInfoDatasourceFactory>()->create());
    });
    // Hands out the bundle's member and builds nothing new, so the bundle and this registration
    // refer to one data source.
    registry->registerLazySingleton<NodeInfoDatasource>(
        [registry] { return registry->get<NodeInfoDatasourceBundle>()->datasource; });
    // Query and write operations are registered apart but come from the same bundle, and meet
    // again in PerformanceDataRepositoryImpl.
    registry->registerLazySingleton<NodeInfoPerformanceQueryOperations>(
        [registry] { return registry->get<NodeInfoDatasourceBundle>()->perfQueryOps; });
    registry->registerLazySingleton<NodeInfoPerformanceWriteOperations>(
        [registry] { return registry->get<NodeInfoDatasourceBundle>()->perfWriteOps; });
    // The event pair follows the same pattern and ends up in EventRepositoryImpl.
    registry->registerLazySingleton<NodeInfoEventQueryOperations>(
        [registry] { return registry->get<NodeInfoDatasourceBundle>()->eventQueryOps; });
    registry->registerLazySingleton<NodeInfoEventWriteOperations>(
        [registry] { return registry->get<NodeInfoDatasourceBundle>()->eventWriteOps; });

    // The first lookup of a use case can pull up the whole chain. LoadRemarks asks for
    // RemarkRepository, that for NodeInfoRepository, that for NodeInfoDatasource, and that for the
    // bundle, which runs create. Later lookups stop at the first singleton already built.
    registry->registerLazySingleton<NodeInfoRepository>(
        [registry] { return createNodeInfoRepository(registry->get<NodeInfoDatasource>()); });
    // The four kinds behind the one data source are served by the very same repository.
    registry->registerLazySingleton<GeneralDataRepository>(
        [registry] { return std::shared_ptr<GeneralDataRepository>(registry->get<NodeInfoRepository>()); });
    // The conversion to a base pointer shares ownership with the NodeInfoRepository pointer and
    // makes no second object. It compiles only while NodeInfoRepository derives from
    // RemarkRepository, and the same goes for its three neighbours.
    registry->registerLazySingleton<RemarkRepository>(
        [registry] { return std::shared_ptr<RemarkRepository>(registry->get<NodeInfoRepository>()); });
    registry->registerLazySingleton<MaintenanceDataRepository>(
        [registry] { return std::shared_ptr<MaintenanceDataRepository>(registry->get<NodeInfoRepository>()); });
    // Registering a separate implementation here would split photo groups off from the repository
    // that the other three kinds go through.
    registry->registerLazySingleton<MediaDataRepository>(
        [registry] { return std::shared_ptr<MediaDataRepository>(registry->get<NodeInfoRepository>()); });
    // Performance data does not go through NodeInfoRepository. It has its own repository over the
    // query and write operations, yet still rests on the same create call through the bundle.
    registry->registerLazySingleton<PerformanceDataRepository>([registry] {
        return std::make_shared<PerformanceDataRepositoryImpl>(registry->get<NodeInfoPerformanceQueryOperations>(),
                                                               registry->get<NodeInfoPerformanceWriteOperations>());
    });
    // Events are split off in the same way, so replacing NodeInfoRepository alone leaves events
    // and performance data unaffected.
    registry->registerLazySingleton<EventRepository>([registry] {
        return std::make_shared<EventRepositoryImpl>(registry->get<NodeInfoEventQueryOperations>(),
                                                     registry->get<NodeInfoEventWriteOperations>());
    });

    // From here on come the use cases. Those whose code holds just collaborators get their input
    // through the call's params, so one instance can serve several holders at once.
    registry->registerLazySingleton<LoadGeneralData>(
        [registry] { return std::make_shared<LoadGeneralData>(registry->get<GeneralDataRepository>()); });
    // Creating takes an id generator and a clock, since a new row needs an id and times of its
    // own.
    registry->registerLazySingleton<CreateGeneralData>([registry] {
        return std::make_shared<CreateGeneralData>(registry->get<GeneralDataRepository>(), registry->get<IdGenerator>(),
                                                   registry->get<Clock>());
    });
    // No id generator here: an update keeps the row's id and needs the clock for the new update
    // time.
    registry->registerLazySingleton<UpdateGeneralData>([registry] {
        return std::make_shared<UpdateGeneralData>(registry->get<GeneralDataRepository>(), registry->get<Clock>());
    });
    // Deleting needs neither an id nor a time, so the repository is the sole argument.
    registry->registerLazySingleton<DeleteGeneralData>(
        [registry] { return std::make_shared<DeleteGeneralData>(registry->get<GeneralDataRepository>()); });
    // Takes the same collaborators as the create use case, because a duplicate is stored as a new
    // row.
    registry->registerLazySingleton<DuplicateGeneralData>([registry] {
        return std::make_shared<DuplicateGeneralData>(registry->get<GeneralDataRepository>(),
                                                      registry->get<IdGenerator>(), registry->get<Clock>());
    });
    // Maintenance data repeats the five use cases of the nameplate parameters, over
    // MaintenanceDataRepository, which is the same object under another interface.
    registry->registerLazySingleton<LoadMaintenanceData>(
        [registry] { return std::make_shared<LoadMaintenanceData>(registry->get<MaintenanceDataRepository>()); });
    registry->registerLazySingleton<CreateMaintenanceData>([registry] {
        return std::make_shared<CreateMaintenanceData>(registry->get<MaintenanceDataRepository>(),
                                                       registry->get<IdGenerator>(), registry->get<Clock>());
    });
    registry->registerLazySingleton<UpdateMaintenanceData>([registry] {
        return std::make_shared<UpdateMaintenanceData>(registry->get<MaintenanceDataRepository>(),
                                                       registry->get<Clock>());
    });
    registry->registerLazySingleton<DeleteMaintenanceData>(
        [registry] { return std::make_shared<DeleteMaintenanceData>(registry->get<MaintenanceDataRepository>()); });
    // One of the two maintenance use cases that the holder really receives; the other is
    // LoadMaintenanceData.
    registry->registerLazySingleton<DuplicateMaintenanceData>([registry] {
        return std::make_shared<DuplicateMaintenanceData>(registry->get<MaintenanceDataRepository>(),
                                                          registry->get<IdGenerator>(), registry->get<Clock>());
    });
    registry->registerLazySingleton<LoadRemarks>(
        [registry] { return std::make_shared<LoadRemarks>(registry->get<RemarkRepository>()); });
    registry->registerLazySingleton<CreateRemark>([registry] {
        return std::make_shared<CreateRemark>(registry->get<RemarkRepository>(), registry->get<IdGenerator>(),
                                              registry->get<Clock>());
    });
    // Takes no clock, unlike the updates of nameplate parameters, events and performance
    // parameters. Giving it a time stamp would mean changing its constructor and this line
    // together.
    registry->registerLazySingleton<UpdateRemark>(
        [registry] { return std::make_shared<UpdateRemark>(registry->get<RemarkRepository>()); });
    registry->registerLazySingleton<DeleteRemark>(
        [registry] { return std::make_shared<DeleteRemark>(registry->get<RemarkRepository>()); });
    // The clock supplies the copy's creation time and the generator its id; the creator and text
    // come from the source remark.
    registry->registerLazySingleton<DuplicateRemark>([registry] {
        return std::make_shared<DuplicateRemark>(registry->get<RemarkRepository>(), registry->get<IdGenerator>(),
                                                 registry->get<Clock>());
    });
    registry->registerLazySingleton<LoadMediaData>(
        [registry] { return std::make_shared<LoadMediaData>(registry->get<MediaDataRepository>()); });
    registry->registerLazySingleton<CreateMediaData>([registry] {
        return std::make_shared<CreateMediaData>(registry->get<MediaDataRepository>(), registry->get<IdGenerator>(),
                                                 registry->get<Clock>());
    });
    // Gets a clock as well as the repository, although the class so far only stores them.
    registry->registerLazySingleton<UpdateMediaData>([registry] {
        return std::make_shared<UpdateMediaData>(registry->get<MediaDataRepository>(), registry->get<Clock>());
    });
    registry->registerLazySingleton<DeleteMediaData>(
        [registry] { return std::make_shared<DeleteMediaData>(registry->get<MediaDataRepository>()); });
    // The generator is used for the new group's id alone; the images keep theirs, so two groups
    // can hold the same image.
    registry->registerLazySingleton<DuplicateMediaData>([registry] {
        return std::make_shared<DuplicateMediaData>(registry->get<MediaDataRepository>(), registry->get<IdGenerator>(),
                                                    registry->get<Clock>());
    });
    registry->registerLazySingleton<AddImagesToMediaData>([registry] {
        return std::make_shared<AddImagesToMediaData>(registry->get<MediaDataRepository>(),
                                                      registry->get<IdGenerator>(), registry->get<Clock>());
    });
    // Because images can be shared between groups, the answer lists just those whose rows went,
    // which may be fewer than the images passed in.
    registry->registerLazySingleton<RemoveImagesFromMediaData>(
        [registry] { return std::make_shared<RemoveImagesFromMediaData>(registry->get<MediaDataRepository>()); });
    registry->registerLazySingleton<LoadPerformanceParameters>(
        [registry] { return std::make_shared<LoadPerformanceParameters>(registry->get<PerformanceDataRepository>()); });
    registry->registerLazySingleton<CreatePerformanceParameter>([registry] {
        return std::make_shared<CreatePerformanceParameter>(registry->get<PerformanceDataRepository>(),
                                                            registry->get<IdGenerator>(), registry->get<Clock>());
    });
    // The clock stamps the parameter; its values are separate and have their own use cases below.
    registry->registerLazySingleton<UpdatePerformanceParameter>([registry] {
        return std::make_shared<UpdatePerformanceParameter>(registry->get<PerformanceDataRepository>(),
                                                            registry->get<Clock>());
    });
    registry->registerLazySingleton<DeletePerformanceParameter>([registry] {
        return std::make_shared<DeletePerformanceParameter>(registry->get<PerformanceDataRepository>());
    });
    // Two reads of the same series: this one without a limit for the timeline, the next with a
    // limit for the performance data holder.
    registry->registerLazySingleton<LoadPerformanceValues>(
        [registry] { return std::make_shared<LoadPerformanceValues>(registry->get<PerformanceDataRepository>()); });
    registry->registerLazySingleton<LoadLatestPerformanceValues>([registry] {
        return std::make_shared<LoadLatestPerformanceValues>(registry->get<PerformanceDataRepository>());
    });
    registry->registerLazySingleton<CreatePerformanceValue>([registry] {
        return std::make_shared<CreatePerformanceValue>(registry->get<PerformanceDataRepository>(),
                                                        registry->get<IdGenerator>(), registry->get<Clock>());
    });
    // Only the repository goes in, with no clock, as for UpdateRemark.
    registry->registerLazySingleton<UpdatePerformanceValue>(
        [registry] { return std::make_shared<UpdatePerformanceValue>(registry->get<PerformanceDataRepository>()); });
    // Looked up by two holders below: the timeline receives it, while the performance data holder
    // merely has it built.
    registry->registerLazySingleton<DeletePerformanceValue>(
        [registry] { return std::make_shared<DeletePerformanceValue>(registry->get<PerformanceDataRepository>()); });
    registry->registerLazySingleton<LoadEvents>(
        [registry] { return std::make_shared<LoadEvents>(registry->get<EventRepository>()); });
    registry->registerLazySingleton<CreateEvent>([registry] {
        return std::make_shared<CreateEvent>(registry->get<EventRepository>(), registry->get<IdGenerator>(),
                                             registry->get<Clock>());
    });
    // The clock provides the event's new update time; the id stays the caller's.
    registry->registerLazySingleton<UpdateEvent>(
        [registry] { return std::make_shared<UpdateEvent>(registry->get<EventRepository>(), registry->get<Clock>()); });
    registry->registerLazySingleton<DeleteEvent>(
        [registry] { return std::make_shared<DeleteEvent>(registry->get<EventRepository>()); });
    registry->registerLazySingleton<LoadEventAttachments>(
        [registry] { return std::make_shared<LoadEventAttachments>(registry->get<EventRepository>()); });
    // Takes a generator and a clock, unlike its removing counterpart, which works from an existing
    // attachment id.
    registry->registerLazySingleton<AddEventAttachment>([registry] {
        return std::make_shared<AddEventAttachment>(registry->get<EventRepository>(), registry->get<IdGenerator>(),
                                                    registry->get<Clock>());
    });
    registry->registerLazySingleton<RemoveEventAttachment>(
        [registry] { return std::make_shared<RemoveEventAttachment>(registry->get<EventRepository>()); });

    // The state holders: a new one at every lookup, owned and closed by whoever looked it up.
    registry->registerFactory<GeneralDataCubit>([registry] {
        // Fetched before the holder is made and captured by shared pointer, so the resolver stays
        // alive as long as the holder keeps the function. Holders made later share the same
        // resolver.
        std::shared_ptr<CreatorDeviceNameResolver> resolver = registry->get<CreatorDeviceNameResolver>();
        // The holder gets a function from user id to resolver result and so need not know the
        // resolver's type. The result of resolver->call is returned as it is.
        return std::make_shared<GeneralDataCubit>(
            registry->get<LoadGeneralData>(), registry->get<CreateGeneralData>(), registry->get<UpdateGeneralData>(),
            registry->get<DeleteGeneralData>(), registry->get<DuplicateGeneralData>(),
            [resolver](const QString& userId) { return resolver->call(userId); });
    });

    // The change use cases of maintenance data, remarks and photos are built with their holders, which
    // have no operation for them yet.
    registry->registerFactory<MaintenanceDataCubit>([registry] {
        // The pointers from these three lookups are dropped. Their effect is that the singletons
        // exist once the first holder has been made, and that their own dependencies have to be
        // registered by then.
        registry->get<CreateMaintenanceData>();
        registry->get<UpdateMaintenanceData>();
        registry->get<DeleteMaintenanceData>();
        // Loading and duplicating are all this holder is given. A new operation on it needs
        // another constructor argument here, and its lookup above can then go.
        return std::make_shared<MaintenanceDataCubit>(registry->get<LoadMaintenanceData>(),
                                                      registry->get<DuplicateMaintenanceData>());
    });

    registry->registerFactory<RemarksCubit>([registry] {
        // The same arrangement as for maintenance data: three lookups for their effect, two use
        // cases handed over.
        registry->get<CreateRemark>();
        registry->get<UpdateRemark>();
        registry->get<DeleteRemark>();
        return std::make_shared<RemarksCubit>(registry->get<LoadRemarks>(), registry->get<DuplicateRemark>());
    });

    registry->registerFactory<MediaDataCubit>([registry] {
        // Creating is missing from this list, unlike in the two holders above, because the photo
        // holder does receive CreateMediaData.
        registry->get<UpdateMediaData>();
        registry->get<DeleteMediaData>();
        registry->get<AddImagesToMediaData>();
        // Besides its use cases the holder gets the image storage service, which is registered
        // outside this function. The arguments do not follow the load, create, duplicate order of
        // the registrations, so check the constructor when adding one.
        return std::make_shared<MediaDataCubit>(registry->get<CreateMediaData>(), registry->get<DuplicateMediaData>(),
                                                registry->get<ImageStorageService>(), registry->get<LoadMediaData>(),
                                                registry->get<RemoveImagesFromMediaData>());
    });

    // Has no dependencies; each lookup starts with a selection of its own.
    registry->registerFactory<ImageSelectionCubit>([] { return std::make_shared<ImageSelectionCubit>(); });
    registry->registerFactory<PerformanceDataCubit>([registry] {
        // Changing and deleting single values is not passed to this holder. DeletePerformanceValue
        // reaches the user's side through the timeline holder below.
        registry->get<UpdatePerformanceValue>();
        registry->get<DeletePerformanceValue>();
        // Receives the limited read of values, so for each parameter it can ask for a few recent
        // ones instead of the full series.
        return std::make_shared<PerformanceDataCubit>(
            registry->get<LoadPerformanceParameters>(), registry->get<CreatePerformanceParameter>(),
            registry->get<UpdatePerformanceParameter>(), registry->get<DeletePerformanceParameter>(),
            registry->get<LoadLatestPerformanceValues>(), registry->get<CreatePerformanceValue>());
    });

    // Works on the full series of a parameter and can delete from it. It is a separate object from
    // the performance data holder, so a deletion here does not by itself change what that one
    // holds.
    registry->registerFactory<PerformanceTimelineCubit>([registry] {
        return std::make_shared<PerformanceTimelineCubit>(registry->get<LoadPerformanceValues>(),
                                                          registry->get<DeletePerformanceValue>());
    });

    // One node's events, shared by the events tab, its cards, the event details and the event form.
    registry->registerFactory<EventsCubit>([registry] {
        // All seven event use cases go in. Since a lookup makes a new holder, the views that share
        // one have to pass that instance around; a second lookup would give them a separate list.
        return std::make_shared<EventsCubit>(registry->get<LoadEvents>(), registry->get<CreateEvent>(),
                                             registry->get<UpdateEvent>(), registry->get<DeleteEvent>(),
                                             registry->get<LoadEventAttachments>(), registry->get<AddEventAttachment>(),
                                             registry->get<RemoveEventAttachment>());
    });

    registry->registerFactory<EventDetailsHeaderCubit>([registry] {
        // The same singleton resolver that the nameplate holder uses, again captured by value to
        // keep it alive inside the function.
        std::shared_ptr<CreatorDeviceNameResolver> resolver = registry->get<CreatorDeviceNameResolver>();
        return std::make_shared<EventDetailsHeaderCubit>(
            [resolver](const QString& userId) { return resolver->call(userId); });
    });

    // Built without dependencies, so it can be looked up before the database or the repositories
    // exist.
    registry->registerFactory<EventExpandableDescriptionCubit>(
        [] { return std::make_shared<EventExpandableDescriptionCubit>(); });

    registry->registerFactory<EventsSearchCubit>([] { return std::make_shared<EventsSearchCubit>(); });

    // The page of one photos carousel; each photos section takes its own, starting at the first photo.
    registry->registerFactory<NameplatePhotosCarouselCubit>(
        [] { return std::make_shared<NameplatePhotosCarouselCubit>(); });
    // Which row of one nameplate table is open for input; each table takes its own, starting idle.
    registry->registerFactory<NameplateParameterTableCubit>(
        [] { return std::make_shared<NameplateParameterTableCubit>(); });

    // One fresh holder of each kind for a project screen, which copies details through them when it
    // duplicates a single node and closes them when it goes.
    registry->registerFactory<NodeDetailsHolders>([registry] {
        // The braces fill the members in their declared order, so these lookups must keep to it.
        // Each get runs a holder factory and yields a new object, separate from holders already
        // open elsewhere. Events and the timeline are not among the five, so details copied
        // through this set do not include events.
        return std::make_shared<NodeDetailsHolders>(NodeDetailsHolders{
            registry->get<GeneralDataCubit>(), registry->get<RemarksCubit>(), registry->get<MaintenanceDataCubit>(),
            registry->get<MediaDataCubit>(), registry->get<PerformanceDataCubit>()});
    });
}

} // namespace tovrin
