#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_batch_preprocessor.h"
#include "core/shared/changelog_replay/changelog_replay_repository.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"

#include <memory>

namespace tovrin {

class ChangelogReplayRepositoryFactoryInterface {
public:
    virtual ~ChangelogReplayRepositoryFactoryInterface() = default;
    virtual std::shared_ptr<ChangelogReplayRepository>
    create(std::shared_ptr<TableHandlerRegistry> registry,
           std::shared_ptr<ChangelogBatchPreprocessor> preprocessor) const = 0;
};

// A file database replays on its worker (WorkerChangelogReplayRepository, which builds its own handlers
// there); a database in memory replays on the event loop with the given registry and preprocessor.
class DefaultChangelogReplayRepositoryFactory final : public ChangelogReplayRepositoryFactoryInterface {
public:
    DefaultChangelogReplayRepositoryFactory(std::shared_ptr<db::Database> database, std::shared_ptr<Clock> clock,
                                            std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                            std::shared_ptr<const WallClock> wallClock)
        : m_database(std::move(database)), m_clock(std::move(clock)),
          m_ownerUserIdStorage(std::move(ownerUserIdStorage)), m_wallClock(std::move(wallClock)) {}

    std::shared_ptr<ChangelogReplayRepository>
    create(std::shared_ptr<TableHandlerRegistry> registry,
           std::shared_ptr<ChangelogBatchPreprocessor> preprocessor) const override;

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<const WallClock> m_wallClock;
};

// Registers replay: the handler registry, the batch preprocessor, the replay repository and its two use
// cases. Nothing is built now; every service is made when first asked for.
class ChangelogReplayDI {
public:
    static void registerServices(ServiceLocator& registry);
};

} // namespace tovrin
