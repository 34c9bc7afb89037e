/*
 * Wires the templates feature into the service locator, from the data layer up to the widgets'
 * interactor. Each entry is a closure that asks the registry for its parts when it runs, so the
 * order of the entries does not matter, but what they ask for must be registered by the time of
 * first use. The data source, repository, use cases and cubits are lazy singletons and so shared;
 * the data layer's factories and the interactor are built anew for each request. The project ids
 * cache sits on the same repository and is emptied by database updates.
 */
#include "features/template/template_di.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "features/template/data/factories/default_template_changelog_recorder_factory.h"
#include "features/template/data/factories/default_template_datasource_factory.h"
#include "features/template/data/factories/default_template_operations_factory.h"
#include "features/template/data/repositories/template_repository_impl.h"
#include "features/template/domain/usecases/create_template.h"
#include "features/template/domain/usecases/delete_template_cascade.h"
#include "features/template/domain/usecases/duplicate_template.h"
#include "features/template/domain/usecases/get_templates_for_user.h"
#include "features/template/domain/usecases/rename_template.h"
#include "features/template/domain/usecases/update_template.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/template_actions_interactor.h"
#include "features/user/presentation/state/user_cubit.h"

namespace tovrin {

void TemplateDI::registerServices(ServiceLocator& locator) {
    // The closures keep this raw pointer and run after this call has returned, so the locator must
    // outlive them.
    ServiceLocator* registry = &locator;

    registry->registerFactory<TemplateChangelogRecorderFactory>(
        [] { return std::make_shared<DefaultTemplateChangelogRecorderFactory>(); });

    registry->registerFactory<TemplateOperationsFactory>(
        [] { return std::make_shared<DefaultTemplateOperationsFactory>(); });

    registry->registerFactory<TemplateDatasourceFactory>([registry] {
        return std::make_shared<DefaultTemplateDatasourceFactory>(registry->get<TemplateChangelogRecorderFactory>(),
                                                                  registry->get<TemplateOperationsFactory>());
    });

    // The factory is needed only for this one call; the data source it creates is the instance
    // that the repository works with.
    registry->registerLazySingleton<TemplateDatasource>([registry] {
        return registry->get<TemplateDatasourceFactory>()->create(
            registry->get<Clock>(), registry->get<ChangelogContextProvider>(), registry->get<db::Database>(),
            registry->get<IdGenerator>(), registry->get<RecordDeleteChangelog>(),
            registry->get<RecordInsertChangelog>(), registry->get<RecordUpdateChangelog>());
    });

    registry->registerLazySingleton<TemplateRepository>([registry] {
        return createTemplateRepository(registry->get<ChangelogAnnouncementRefreshService>(),
                                        registry->get<TemplateDatasource>(),
                                        registry->get<ProjectAnnouncementService>());
    });

    registry->registerLazySingleton<UserProjectIdsCache>([registry] {
        // Fetched once, when the cache is first requested, and then held by the loader, so the
        // cache keeps the repository alive.
        std::shared_ptr<TemplateRepository> repository = registry->get<TemplateRepository>();
        auto cache = std::make_shared<UserProjectIdsCache>(
            [repository](const QString& userId) -> QCoro::Task<FailureOr<QStringList>> {
                auto task = repository->getTemplatesForUser(userId);
                const FailureOr<QList<TemplateEntity>> templates = co_await std::move(task);
                // A failed lookup is handed on as a failure and not as an empty list. A user
                // without templates gives a successful empty list instead.
                if (templates.isLeft()) {
                    co_return Left(templates.left());
                }
                QStringList ids;
                for (const TemplateEntity& entity : templates.right()) {
                    // A template's id serves as the project id, and the order is kept: templates
                    // with the ids a and b give the list a, b.
                    ids.append(entity.id);
                }
                co_return Right(ids);
            },
            AppLogger::discovery());
        // A template created, duplicated or deleted (here or by a peer) changes the user's projects.
        const std::weak_ptr<UserProjectIdsCache> weak = cache;
        // The cache is handed the subscription whose callback refers back to it. A shared pointer
        // in that callback could make the two keep each other alive; the weak one lets the cache
        // go.
        cache->keepRefreshedBy(
            registry->get<db::Database>()->tableUpdates().listen([weak](const QSet<QString>& tables) {
                // The lock fails once the cache is gone, and updates that leave the projects table
                // out are ignored.
                if (const std::shared_ptr<UserProjectIdsCache> alive = weak.lock();
                    alive && tables.contains(QStringLiteral("projects"))) {
                    // The update names only tables and not users, so the entries of all users are
                    // dropped.
                    alive->invalidateAll();
                }
            }));
        return cache;
    });

    registry->registerLazySingleton<GetTemplatesForUser>(
        [registry] { return std::make_shared<GetTemplatesForUser>(registry->get<TemplateRepository>()); });

    registry->registerLazySingleton<CreateTemplate>([registry] {
        return std::make_shared<CreateTemplate>(registry->get<TemplateRepository>(), registry->get<IdGenerator>(),
                                                registry->get<Clock>());
    });

    registry->registerLazySingleton<UpdateTemplate>([registry] {
        return std::make_shared<UpdateTemplate>(registry->get<TemplateRepository>(), registry->get<Clock>());
    });

    registry->registerLazySingleton<DeleteTemplateCascade>(
        [registry] { return std::make_shared<DeleteTemplateCascade>(registry->get<TemplateRepository>()); });

    registry->registerLazySingleton<DuplicateTemplate>(
        [registry] { return std::make_shared<DuplicateTemplate>(registry->get<TemplateRepository>()); });

    registry->registerLazySingleton<RenameTemplate>([registry] {
        return std::make_shared<RenameTemplate>(registry->get<TemplateRepository>(), registry->get<Clock>());
    });

    // One instance for all screens, so a rebuilt templates screen meets the cubit with the state
    // it already had.
    registry->registerLazySingleton<TemplateCubit>(
        [registry] { return std::make_shared<TemplateCubit>(registry->get<GetTemplatesForUser>()); });

    // Shared like TemplateCubit, so the screen's listener and each interactor work on the same
    // instance.
    registry->registerLazySingleton<CreateTemplateCubit>([registry] {
        return std::make_shared<CreateTemplateCubit>(
            registry->get<CreateTemplate>(), registry->get<UpdateTemplate>(), registry->get<DeleteTemplateCascade>(),
            registry->get<DuplicateTemplate>(), registry->get<RenameTemplate>());
    });

    // A new one for every build of the templates screen.
    registry->registerFactory<TemplateActionsInteractor>([registry] {
        // New interactors still share the three cubits. The device identity service is optional:
        // it is looked for at each build, and null is passed when it is not registered.
        return std::make_shared<TemplateActionsInteractor>(
            registry->get<TemplateCubit>(), registry->get<CreateTemplateCubit>(), registry->get<UserCubit>(),
            registry->isRegistered<DeviceIdentityService>() ? registry->get<DeviceIdentityService>() : nullptr);
    });
}

} // namespace tovrin
