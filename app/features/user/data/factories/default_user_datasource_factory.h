/*
 * Declares a factory that holds everything a users data source needs, so callers of create() pass
 * nothing. Its members stay in place between calls, and data sources made by the same factory are
 * built from the same database and recording use cases.
 */
#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/user/data/factories/user_changelog_recorder_factory.h"
#include "features/user/data/factories/user_datasource_factory.h"
#include "features/user/data/factories/user_operations_factory.h"

#include <memory>

namespace tovrin {

// Builds the recorder, then the operations over it, then the data source over the operations.
class DefaultUserDatasourceFactory final : public UserDatasourceFactory {
public:
    DefaultUserDatasourceFactory(std::shared_ptr<db::Database> database,
                                 std::shared_ptr<UserChangelogRecorderFactory> recorderFactory,
                                 std::shared_ptr<UserOperationsFactory> operationsFactory,
                                 std::shared_ptr<RecordInsertChangelog> insert,
                                 std::shared_ptr<RecordUpdateChangelog> update,
                                 std::shared_ptr<ChangelogContextProvider> contextProvider);

    // Gives a new data source at each call; code that wants to share one has to keep the result.
    std::shared_ptr<UserDatasource> create() override;

private:
    std::shared_ptr<db::Database> m_database;
    // This factory and the next are called directly by create(), so neither may be null.
    std::shared_ptr<UserChangelogRecorderFactory> m_recorderFactory;
    std::shared_ptr<UserOperationsFactory> m_operationsFactory;
    std::shared_ptr<RecordInsertChangelog> m_insert;
    std::shared_ptr<RecordUpdateChangelog> m_update;
    std::shared_ptr<ChangelogContextProvider> m_contextProvider;
};

} // namespace tovrin
