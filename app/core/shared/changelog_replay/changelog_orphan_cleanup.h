#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/shared/changelog_replay/handlers/table_handler.h"
#include "core/shared/changelog_replay/replay_result.h"

#include <QHash>

namespace tovrin {

// After a replay, looks for nodes left without their parent relation and logs them. It only reads: a
// relation may still be on its way in a later batch.
class ChangelogOrphanCleanup {
public:
    explicit ChangelogOrphanCleanup(db::Database& database) : m_database(database) {}

    void cleanup(const QList<ChangelogEntry>& sortedEntries, const QList<ReplayResult>& results,
                 const QHash<QString, ReplayFields>& addFields);

private:
    QStringList findOrphanNodes(const QString& projectId);

    db::Database& m_database;
};

} // namespace tovrin
