#pragma once

#include "core/util/date_time.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace tovrin {

// How far one hand-over has come: chunks of the database stream, or of the file phase.
struct DbSyncProgress {
    qint64 totalChunks = 0;
    // Chunks done so far.
    qint64 overallChunkOffset = 0;
    qint64 rows = 0;
    // The table of the last chunk, or "files" during the file phase.
    std::optional<QString> table;
    DateTime startedAt;

    static DbSyncProgress initial(const DateTime& now) { return DbSyncProgress{0, 0, 0, std::nullopt, now}; }

    // 0 without a total, else done / total within 0…1.
    double progress() const {
        if (totalChunks < 1) {
            return 0.0;
        }
        return std::clamp(static_cast<double>(overallChunkOffset) / static_cast<double>(totalChunks), 0.0, 1.0);
    }

    bool operator==(const DbSyncProgress&) const = default;
};

} // namespace tovrin
