#pragma once

#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/util/wall_clock.h"

#include <QString>

#include <map>
#include <memory>

namespace tovrin {

// The replay handler of every synchronised table, keyed by the object type change records carry. Built
// once; the set never changes afterwards.
class TableHandlerRegistry {
public:
    TableHandlerRegistry(db::Database& database, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                         std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>());

    // The handler of exactly this object type ("nodes", "general_data", …), or null.
    BaseTableHandler* getHandler(const QString& objectType) const;
    // Every object type with a handler, in key order.
    QStringList objectTypes() const;

private:
    void buildHandlers();
    void add(std::unique_ptr<BaseTableHandler> handler);

    db::Database& m_database;
    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<const WallClock> m_clock;
    std::map<QString, std::unique_ptr<BaseTableHandler>> m_handlers;
};

} // namespace tovrin
