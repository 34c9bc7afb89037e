/*
 * Assembles the users data source in three steps, each feeding the next: recorder, operations,
 * data source.
 */
#include "features/user/data/factories/default_user_datasource_factory.h"

#include "features/user/data/datasources/user_datasource_impl.h"

namespace tovrin {

DefaultUserDatasourceFactory::DefaultUserDatasourceFactory(
    std::shared_ptr<db::Database> database, std::shared_ptr<UserChangelogRecorderFactory> recorderFactory,
    std::shared_ptr<UserOperationsFactory> operationsFactory, std::shared_ptr<RecordInsertChangelog> insert,
    std::shared_ptr<RecordUpdateChangelog> update, std::shared_ptr<ChangelogContextProvider> contextProvider)
    : m_database(std::move(database)), m_recorderFactory(std::move(recorderFactory)),
      m_operationsFactory(std::move(operationsFactory)), m_insert(std::move(insert)), m_update(std::move(update)),
      m_contextProvider(std::move(contextProvider)) {}

std::shared_ptr<UserDatasource> DefaultUserDatasourceFactory::create() {
    // The members are copied and not moved, so create() can be called again.
    auto recorder = m_recorderFactory->create(m_contextProvider, m_insert, m_update);
    UserOperations operations = m_operationsFactory->createAll(std::move(recorder), m_database);
    // Only the two operation objects go into the data source; the recorder was already handed over
    // to the operations factory in the step before.
    return std::make_shared<UserDatasourceImpl>(std::move(operations.queries), std::move(operations.writes));
}

} // namespace tovrin
