/*
 * Factory interfaces and their default versions for the hash generator, context provider and
 * repository of change recording. The first two create their products on their own or from a
 * registry. The third is handed a hash generator and a local-index provider and adds the database,
 * id generator and clock it was built with.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_hash_generator.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/util/isolate_runner_interface.h"

#include <memory>

namespace tovrin {

class ChangelogHashGeneratorFactoryInterface {
public:
    virtual ~ChangelogHashGeneratorFactoryInterface() = default;
    virtual std::shared_ptr<ChangelogHashGenerator> create() const = 0;
};

class DefaultChangelogHashGeneratorFactory final : public ChangelogHashGeneratorFactoryInterface {
public:
    // The runner is kept for callers that hash in bulk; one hash is cheap enough to compute in line.
    explicit DefaultChangelogHashGeneratorFactory(std::shared_ptr<IsolateRunnerInterface> runner)
        : m_runner(std::move(runner)) {}
    // The generator holds no state, so separate instances give the same hash for the same text.
    std::shared_ptr<ChangelogHashGenerator> create() const override { return std::make_shared<Sha256HashGenerator>(); }

private:
    std::shared_ptr<IsolateRunnerInterface> m_runner;
};

class ChangelogContextProviderFactoryInterface {
public:
    virtual ~ChangelogContextProviderFactoryInterface() = default;
    // The registry is passed in rather than held. The default version's product keeps a pointer to
    // it, so the registry must outlive the provider.
    virtual std::shared_ptr<ChangelogContextProvider> create(ServiceLocator& registry) const = 0;
};

// The provider over the registry's owner-user and current-project state holders and device identity.
class DefaultChangelogContextProviderFactory final : public ChangelogContextProviderFactoryInterface {
public:
    std::shared_ptr<ChangelogContextProvider> create(ServiceLocator& registry) const override;
};

class ChangelogRepositoryFactoryInterface {
public:
    virtual ~ChangelogRepositoryFactoryInterface() = default;
    // Generator and index provider are arguments so that the repository works with the caller's
    // shared instances instead of making its own; index numbering depends on that sharing.
    virtual std::shared_ptr<ChangelogRepository>
    create(std::shared_ptr<ChangelogHashGenerator> hashGenerator,
           std::shared_ptr<LocalIndexProvider> localIndexProvider) const = 0;
};

class DefaultChangelogRepositoryFactory final : public ChangelogRepositoryFactoryInterface {
public:
    // The database must not be null, because create dereferences it.
    DefaultChangelogRepositoryFactory(std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
                                      std::shared_ptr<Clock> clock)
        : m_database(std::move(database)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)) {}

    // Copies the factory's own shared pointers and moves only the two arguments, so the factory is
    // unchanged and can create again.
    std::shared_ptr<ChangelogRepository> create(std::shared_ptr<ChangelogHashGenerator> hashGenerator,
                                                std::shared_ptr<LocalIndexProvider> localIndexProvider) const override {
        // The repository refers to the database, which the registry keeps for the life of the process.
        return std::make_shared<ChangelogRepositoryImpl>(*m_database, m_idGenerator, m_clock,
                                                         std::move(localIndexProvider), std::move(hashGenerator));
    }

private:
    // Ownership here lasts only as long as the factory; the repository it creates gets no share in
    // it.
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
