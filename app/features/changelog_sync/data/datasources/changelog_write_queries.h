#pragma once

#include "core/shared/changelog_replay/changelog_entry.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>

namespace tovrin {

class CategorizedLogger;

namespace db {
class Database;
} // namespace db

// Stores received change records so that they can be passed on to other peers. Synchronous: the receive
// path runs the insert as the persist step inside the replay's transaction, so the stored records commit or
// roll back with the replayed changes.
class ChangelogWriteQueries {
public:
    ChangelogWriteQueries(std::shared_ptr<db::Database> database, std::shared_ptr<CategorizedLogger> log);

    // The ids of the list already stored, in one statement whatever the list's length.
    QSet<QString> getExistingChangelogIds(const QStringList& ids);
    QSet<QString> getExistingChangelogIds(db::Database& database, const QStringList& ids);
    // Inserts the first entry of each id that is not stored yet, each insert-or-ignore (a record held under
    // another id at the same origin and local index is skipped). Returns the number handed to the insert.
    // A failing insert throws and so fails the surrounding transaction.
    int insertReceivedChangelogs(const QList<ChangelogEntry>& entries);
    // The same through `database`: the connection whose transaction the replay runs in (the database
    // worker's for a bulk apply).
    int insertReceivedChangelogs(db::Database& database, const QList<ChangelogEntry>& entries);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
