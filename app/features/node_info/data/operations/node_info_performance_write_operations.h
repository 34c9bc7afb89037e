#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/models/performance_parameter_model.h"
#include "features/node_info/data/models/performance_value_model.h"

#include <memory>

namespace tovrin {

// Writes performance parameters and their values, every write one transaction with its change records.
// Values are created and deleted, never edited. Synchronous; errors are thrown after the transaction
// rolled back.
class NodeInfoPerformanceWriteOperations {
public:
    NodeInfoPerformanceWriteOperations(std::shared_ptr<db::Database> database,
                                       std::shared_ptr<NodeInfoChangelogRecorder> recorder);

    // Returns the new row's row id; an existing id fails.
    qint64 createParameter(const PerformanceParameterModel& model);
    // Rewrites every column from the model; fails when no row has its id. Returns the rows updated.
    int updateParameter(const PerformanceParameterModel& model);
    // Deletes the parameter's values, then the parameter; records the values' deletes first. Fails when
    // no parameter has the id. Returns the parameter rows deleted.
    int deleteParameter(const QString& parameterId);
    qint64 createValue(const PerformanceValueModel& model);
    // Fails when no value has the id. Returns the rows deleted.
    int deleteValue(const QString& valueId);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorder> m_recorder;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
