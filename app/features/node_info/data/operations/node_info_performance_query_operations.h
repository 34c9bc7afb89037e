#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/models/performance_parameter_model.h"
#include "features/node_info/data/models/performance_value_model.h"

#include <QList>

#include <memory>

namespace tovrin {

// Reads a node's performance parameters and their values. Values come newest first (rows of the same
// second in the database's own order). Synchronous; database errors are thrown.
class NodeInfoPerformanceQueryOperations {
public:
    explicit NodeInfoPerformanceQueryOperations(std::shared_ptr<db::Database> database);

    // By sort order only.
    QList<PerformanceParameterModel> getParametersByNodeId(const QString& nodeId);
    // At most `limit` values.
    QList<PerformanceValueModel> getLatestValues(const QString& parameterId, int limit);
    QList<PerformanceValueModel> getValuesByParameterId(const QString& parameterId);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
