/*
 * Wires the project search as a chain of recipes: a cubit asks for the use case, which asks for
 * the repository, the datasource, its factory, and at the end the database and the operations
 * factory. Each lookup sits inside a lambda, so it happens when the object is requested and not
 * while registering. The links from the datasource to the use case are lazy singletons, so
 * separate cubits work over the same ones.
 */
#include "features/graph/search_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "features/graph/data/factories/default_search_datasource_factory.h"
#include "features/graph/data/factories/default_search_operations_factory.h"
#include "features/graph/data/repositories/search_repository_impl.h"
#include "features/graph/domain/usecases/search_in_project.h"
#include "features/graph/presentation/state/search_cubit.h"

namespace tovrin {

void SearchDI::registerServices(ServiceLocator& locator) {
    // The lambdas run after this function has returned and copy this pointer, so the locator must
    // outlive them.
    ServiceLocator* registry = &locator;

    registry->registerFactory<SearchOperationsFactory>(
        [] { return std::make_shared<DefaultSearchOperationsFactory>(); });

    registry->registerFactory<SearchDatasourceFactory>([registry] {
        return std::make_shared<DefaultSearchDatasourceFactory>(registry->get<db::Database>(),
                                                                registry->get<SearchOperationsFactory>());
    });

    registry->registerLazySingleton<SearchDatasource>(
        [registry] { return registry->get<SearchDatasourceFactory>()->create(); });

    registry->registerLazySingleton<SearchRepository>(
        [registry] { return createSearchRepository(registry->get<SearchDatasource>()); });

    registry->registerLazySingleton<SearchInProject>(
        [registry] { return std::make_shared<SearchInProject>(registry->get<SearchRepository>()); });

    // Every project screen gets a search holder of its own.
    registry->registerFactory<SearchCubit>(
        [registry] { return std::make_shared<SearchCubit>(registry->get<SearchInProject>()); });
}

} // namespace tovrin
