#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace tovrin {

// The state report written after an insert of change records that needed fresh local indexes has
// succeeded. Category databaseState; never throws.
class DatabaseStateLogger {
public:
    // Table name → row count, written in the order given.
    using TableRowCounts = std::vector<std::pair<QString, qint64>>;

    static void logPostOperationSnapshot(const TableRowCounts& tableRowCounts);
};

} // namespace tovrin
