/*
 * Wires the graph feature into the service locator, from the data source factories through the
 * repository and use cases up to the state holders of the project screen. Registration only stores
 * lambdas; an object is built when it is asked for, and its lambda then fetches what it depends on
 * from the same locator. The data source, repository and use cases are registered as shared single
 * instances, the helper factories and state holders as factories.
 */
#include "features/graph/graph_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/wall_clock.h"
#include "features/graph/data/factories/default_graph_changelog_recorder_factory.h"
#include "features/graph/data/factories/default_graph_datasource_factory.h"
#include "features/graph/data/factories/default_graph_operations_factory.h"
#include "features/graph/data/repositories/graph_repository_impl.h"
#include "features/graph/domain/usecases/create_node.h"
#include "features/graph/domain/usecases/delete_node_cascade.h"
#include "features/graph/domain/usecases/duplicate_node_tree.h"
#include "features/graph/domain/usecases/edit_node.h"
#include "features/graph/domain/usecases/load_nodes.h"
#include "features/graph/domain/usecases/move_node_tree.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/state/graph_view_controller.h"

namespace tovrin {

void GraphDI::registerServices(ServiceLocator& locator) {
    // The lambdas copy this pointer and run after this function has returned, so the locator has
    // to outlive their use.
    ServiceLocator* registry = &locator;

    // Registered under the interface, so the code that asks for it does not depend on the default
    // class; the next two registrations do the same.
    registry->registerFactory<GraphChangelogRecorderFactory>(
        [] { return std::make_shared<DefaultGraphChangelogRecorderFactory>(); });

    registry->registerFactory<GraphOperationsFactory>([] { return std::make_shared<DefaultGraphOperationsFactory>(); });

    registry->registerFactory<GraphDatasourceFactory>([registry] {
        return std::make_shared<DefaultGraphDatasourceFactory>(registry->get<GraphChangelogRecorderFactory>(),
                                                               registry->get<GraphOperationsFactory>());
    });

    // The data source is shared, so every user of the repository works through the same one. The
    // clock, database, id generator and changelog services fetched here are not registered in this
    // function; they have to be in the locator by the time the data source is first requested, not
    // before this call.
    registry->registerLazySingleton<GraphLocalDatasource>([registry] {
        return registry->get<GraphDatasourceFactory>()->create(
            registry->get<Clock>(), registry->get<ChangelogContextProvider>(), registry->get<db::Database>(),
            registry->get<IdGenerator>(), registry->get<RecordDeleteChangelog>(),
            registry->get<RecordInsertChangelog>(), registry->get<RecordUpdateChangelog>());
    });

    // Stored as the GraphRepository interface, which is the type the use cases fetch; the
    // implementation class is not named here.
    registry->registerLazySingleton<GraphRepository>(
        [registry] { return createGraphRepository(registry->get<GraphLocalDatasource>()); });

    // The use cases can be shared because they hold only their dependencies and take each call's
    // data as parameters.
    registry->registerLazySingleton<LoadNodes>(
        [registry] { return std::make_shared<LoadNodes>(registry->get<GraphRepository>()); });

    registry->registerLazySingleton<CreateNode>([registry] {
        return std::make_shared<CreateNode>(registry->get<GraphRepository>(), registry->get<IdGenerator>(),
                                            registry->get<Clock>());
    });

    // Needs the clock as well as the repository, because the use case sets the update time itself.
    registry->registerLazySingleton<EditNode>(
        [registry] { return std::make_shared<EditNode>(registry->get<GraphRepository>(), registry->get<Clock>()); });

    registry->registerLazySingleton<DeleteNodeCascade>(
        [registry] { return std::make_shared<DeleteNodeCascade>(registry->get<GraphRepository>()); });

    registry->registerLazySingleton<DuplicateNodeTree>(
        [registry] { return std::make_shared<DuplicateNodeTree>(registry->get<GraphRepository>()); });

    registry->registerLazySingleton<MoveNodeTree>(
        [registry] { return std::make_shared<MoveNodeTree>(registry->get<GraphRepository>()); });

    // The project screen's state holders: each opening of the screen gets fresh ones and owns them.
    registry->registerFactory<GraphListNavigatorCubit>([] { return std::make_shared<GraphListNavigatorCubit>(); });

    // The cubit is new each time, but the LoadNodes it receives is the shared one, so screens
    // opened one after another read through the same repository.
    registry->registerFactory<GraphCubit>([registry] {
        return std::make_shared<GraphCubit>(registry->get<LoadNodes>(), registry->get<WallClock>(),
                                            AppLogger::tag(QStringLiteral("GraphCubit")));
    });

    // Takes WallClock, a different service from the Clock that stamps stored nodes and relations.
    registry->registerFactory<GraphViewController>(
        [registry] { return std::make_shared<GraphViewController>(registry->get<WallClock>()); });

    // Receives the five use cases that change the tree; loading belongs to GraphCubit. All five
    // lead to the one shared repository, so a change made here is in the data GraphCubit's next
    // load reads.
    registry->registerFactory<CreateNodeCubit>([registry] {
        return std::make_shared<CreateNodeCubit>(registry->get<CreateNode>(), registry->get<EditNode>(),
                                                 registry->get<DeleteNodeCascade>(), registry->get<DuplicateNodeTree>(),
                                                 registry->get<MoveNodeTree>());
    });
}

} // namespace tovrin
