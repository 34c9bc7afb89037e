/*
 * Wires up changelog replay: which repository implementation runs, and how its parts are obtained
 * from the service locator. Registration stores lambdas that resolve their dependencies when they
 * run, so the order of registration does not matter as long as everything is present by the first
 * lookup. The repository is created with the shared handler registry and preprocessor, and the use
 * cases receive that repository.
 */
#include "core/shared/changelog_replay/changelog_replay_di.h"

#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/shared/changelog_replay/apply_changelog_use_cases.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/default_table_handler_registry_factory.h"
#include "core/shared/changelog_replay/worker_changelog_replay_repository.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/wall_clock.h"

namespace tovrin {

std::shared_ptr<ChangelogReplayRepository>
DefaultChangelogReplayRepositoryFactory::create(std::shared_ptr<TableHandlerRegistry> registry,
                                                std::shared_ptr<ChangelogBatchPreprocessor> preprocessor) const {
    if (m_database->isFile()) {
        return std::make_shared<WorkerChangelogReplayRepository>(m_database, m_ownerUserIdStorage, m_wallClock,
                                                                 m_clock);
    }
    // The repository keeps the registry and the database alive through its handler lookup.
    db::Database& database = *m_database;
    auto lookup = [registry, keep = m_database](const QString& objectType) { return registry->getHandler(objectType); };
    return std::make_shared<ChangelogReplayRepositoryImpl>(database, lookup, std::move(preprocessor), m_clock);
}

void ChangelogReplayDI::registerServices(ServiceLocator& registry) {
    // The lambdas capture this pointer by value and use it later, so the locator must outlive
    // every service request made through them.
    ServiceLocator* services = &registry;
    // A registered WallClock is used when there is one, and the system clock otherwise. The check
    // runs on each call, so a clock registered after this method still takes effect for services
    // built later.
    const auto wallClock = [services] {
        return services->isRegistered<WallClock>()
                   ? std::shared_ptr<const WallClock>(services->get<WallClock>())
                   : std::shared_ptr<const WallClock>(std::make_shared<SystemWallClock>());
    };
    registry.registerFactory<TableHandlerRegistryFactoryInterface>([services, wallClock] {
        // The database is passed as a reference here, while the repository factory below gets a
        // shared pointer and so keeps it alive itself.
        return std::make_shared<DefaultTableHandlerRegistryFactory>(*services->get<db::Database>(),
                                                                    services->get<OwnerUserIdStorage>(), wallClock());
    });
    registry.registerFactory<ChangelogReplayRepositoryFactoryInterface>([services, wallClock] {
        return std::make_shared<DefaultChangelogReplayRepositoryFactory>(
            services->get<db::Database>(), services->get<Clock>(), services->get<OwnerUserIdStorage>(), wallClock());
    });
    registry.registerLazySingleton<TableHandlerRegistry>([services] {
        return std::shared_ptr<TableHandlerRegistry>(services->get<TableHandlerRegistryFactoryInterface>()->create());
    });
    registry.registerLazySingleton<ChangelogBatchPreprocessor>([services] {
        return std::make_shared<IsolateChangelogBatchPreprocessor>(services->get<IsolateRunnerInterface>());
    });
    // Both services are resolved before create() looks at the database, so they are built for a
    // file database as well.
    registry.registerLazySingleton<ChangelogReplayRepository>([services] {
        return services->get<ChangelogReplayRepositoryFactoryInterface>()->create(
            services->get<TableHandlerRegistry>(), services->get<ChangelogBatchPreprocessor>());
    });
    registry.registerFactory<ApplyChangelog>(
        [services] { return std::make_shared<ApplyChangelog>(services->get<ChangelogReplayRepository>()); });
    registry.registerFactory<ApplyChangelogBatch>(
        [services] { return std::make_shared<ApplyChangelogBatch>(services->get<ChangelogReplayRepository>()); });
}

} // namespace tovrin
