/*
 * Creates one replay handler per object type and finds it again by that type. The constructor
 * stores the database, owner storage and clock, then buildHandlers passes them on and add files
 * each handler under the name it reports. Lookups afterwards only read the map.
 */
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"

#include "core/shared/changelog_replay/handlers/event_attachments_table_handler.h"
#include "core/shared/changelog_replay/handlers/events_table_handler.h"
#include "core/shared/changelog_replay/handlers/general_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/images_table_handler.h"
#include "core/shared/changelog_replay/handlers/maintenance_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/media_data_images_table_handler.h"
#include "core/shared/changelog_replay/handlers/media_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/nodes_table_handler.h"
#include "core/shared/changelog_replay/handlers/performance_parameters_table_handler.h"
#include "core/shared/changelog_replay/handlers/performance_values_table_handler.h"
#include "core/shared/changelog_replay/handlers/projects_table_handler.h"
#include "core/shared/changelog_replay/handlers/relations_table_handler.h"
#include "core/shared/changelog_replay/handlers/remarks_table_handler.h"
#include "core/shared/changelog_replay/handlers/users_table_handler.h"

namespace tovrin {

TableHandlerRegistry::TableHandlerRegistry(db::Database& database,
                                           std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                           std::shared_ptr<const WallClock> clock)
    : m_database(database), m_ownerUserIdStorage(std::move(ownerUserIdStorage)), m_clock(std::move(clock)) {
    // Runs in the body because the handlers are given members that must be initialised first.
    buildHandlers();
}

// The registry keeps ownership, so the pointer is valid only as long as the registry lives.
// Callers must handle null for an unknown type; the match is case-sensitive.
BaseTableHandler* TableHandlerRegistry::getHandler(const QString& objectType) const {
    const auto found = m_handlers.find(objectType);
    return found == m_handlers.end() ? nullptr : found->second.get();
}

QStringList TableHandlerRegistry::objectTypes() const {
    QStringList types;
    // The order is the map's sorted key order, not the order in buildHandlers.
    for (const auto& [type, handler] : m_handlers) {
        types << type;
    }
    return types;
}

// A new synchronised table needs a line here, or getHandler returns null for its type. The order
// of the lines has no effect on lookups as long as the types differ.
void TableHandlerRegistry::buildHandlers() {
    add(std::make_unique<NodesTableHandler>(m_database, m_clock));
    add(std::make_unique<RelationsTableHandler>(m_database, m_clock));
    // Projects and users also get the owner storage, because they compare incoming ids with this
    // device's owner.
    add(std::make_unique<ProjectsTableHandler>(m_database, m_ownerUserIdStorage, m_clock));
    add(std::make_unique<UsersTableHandler>(m_database, m_ownerUserIdStorage, m_clock));
    add(std::make_unique<GeneralDatasTableHandler>(m_database, m_clock));
    add(std::make_unique<MaintenanceDatasTableHandler>(m_database, m_clock));
    add(std::make_unique<RemarksTableHandler>(m_database, m_clock));
    add(std::make_unique<MediaDatasTableHandler>(m_database, m_clock));
    add(std::make_unique<ImagesTableHandler>(m_database, m_clock));
    add(std::make_unique<MediaDataImagesTableHandler>(m_database));
    add(std::make_unique<PerformanceParametersTableHandler>(m_database, m_clock));
    add(std::make_unique<PerformanceValuesTableHandler>(m_database, m_clock));
    add(std::make_unique<EventsTableHandler>(m_database, m_clock));
    add(std::make_unique<EventAttachmentsTableHandler>(m_database, m_clock));
}

void TableHandlerRegistry::add(std::unique_ptr<BaseTableHandler> handler) {
    // The key is taken from the handler itself, so the map and objectType() cannot disagree.
    QString type = handler->objectType();
    // emplace does not replace an existing key: with two handlers of one type, the first stays and
    // the second is destroyed.
    m_handlers.emplace(std::move(type), std::move(handler));
}

} // namespace tovrin
