/*
 * Hands out table handler registries on demand, each built over the one database, owner-id store
 * and clock that the factory received at construction.
 */
#pragma once

#include "core/shared/changelog_replay/handlers/table_handler_registry_factory_interface.h"

namespace tovrin {

// The registry over the application's database and owner-user store.
class DefaultTableHandlerRegistryFactory final : public TableHandlerRegistryFactoryInterface {
public:
    DefaultTableHandlerRegistryFactory(db::Database& database, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                       std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>())
        : m_database(database), m_ownerUserIdStorage(std::move(ownerUserIdStorage)), m_clock(std::move(clock)) {}

    // Each call builds a new registry that the caller owns; the owner-id store and clock are
    // shared between registries, not duplicated.
    std::unique_ptr<TableHandlerRegistry> create() const override {
        return std::make_unique<TableHandlerRegistry>(m_database, m_ownerUserIdStorage, m_clock);
    }

private:
    // Held by reference and not owned, so the database must outlive this factory.
    db::Database& m_database;
    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<const WallClock> m_clock;
};

} // namespace tovrin
