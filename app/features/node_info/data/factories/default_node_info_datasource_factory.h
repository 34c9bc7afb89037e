/*
 * Holds what is needed to build the node-details data layer and turns it into one bundle on
 * request. The two injected factories decide which recorder and which operation objects are used;
 * the database, id generator and changelog use cases are only stored and passed on to them.
 * Construction builds nothing, so the work happens in create.
 */
#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/node_info/data/factories/node_info_changelog_recorder_factory.h"
#include "features/node_info/data/factories/node_info_datasource_factory.h"
#include "features/node_info/data/factories/node_info_operations_factory.h"

#include <memory>

namespace tovrin {

// Builds one recorder, every operation class over it, then the data source. Called once, so the whole
// application shares one recorder and one set of node-details operations.
class DefaultNodeInfoDatasourceFactory final : public NodeInfoDatasourceFactory {
public:
    // The changelog use cases come in as insert, update, delete with the context provider last,
    // whereas the recorder factory wants the context first and deletion before insert.
    DefaultNodeInfoDatasourceFactory(
        std::shared_ptr<db::Database> database, std::shared_ptr<NodeInfoChangelogRecorderFactory> recorderFactory,
        std::shared_ptr<NodeInfoOperationsFactory> operationsFactory, std::shared_ptr<IdGenerator> idGenerator,
        std::shared_ptr<RecordInsertChangelog> recordInsert, std::shared_ptr<RecordUpdateChangelog> recordUpdate,
        std::shared_ptr<RecordDeleteChangelog> recordDelete, std::shared_ptr<ChangelogContextProvider> contextProvider)
        : m_database(std::move(database)), m_recorderFactory(std::move(recorderFactory)),
          m_operationsFactory(std::move(operationsFactory)), m_idGenerator(std::move(idGenerator)),
          m_recordInsert(std::move(recordInsert)), m_recordUpdate(std::move(recordUpdate)),
          m_recordDelete(std::move(recordDelete)), m_contextProvider(std::move(contextProvider)) {}

    // Passes copies of the stored pointers, so they stay set after the call; a second call would
    // ask both factories again.
    NodeInfoDatasourceBundle create() override;

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorderFactory> m_recorderFactory;
    std::shared_ptr<NodeInfoOperationsFactory> m_operationsFactory;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<RecordInsertChangelog> m_recordInsert;
    std::shared_ptr<RecordUpdateChangelog> m_recordUpdate;
    std::shared_ptr<RecordDeleteChangelog> m_recordDelete;
    std::shared_ptr<ChangelogContextProvider> m_contextProvider;
};

} // namespace tovrin
