#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_entry.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// Keeps a peer's entries inside the project of its session: a change may touch only rows stored under that
// project and may not move a row to another one. The batch-level project id alone does not stop an entry
// that names a row of a different project.
class ReplayProjectGuard {
public:
    explicit ReplayProjectGuard(db::Database& database) : m_database(database) {}

    // Whether the entry may be applied in a session of this project. `addFields` are the fields an add
    // would insert the row with; a reference among them (or in an update) must name a row of the project
    // too, or be one that is not stored (yet).
    bool allows(const ChangelogEntry& entry, const QString& projectId,
                const std::optional<QMap<QString, std::optional<QString>>>& addFields = std::nullopt);
    // Whether the entry is of the session's project at all: it claims that project, and it does not name
    // a project row other than the session's (a session creates or changes no other project on this
    // device). Entries that are not take no part in the replay and are not stored.
    static bool inSession(const ChangelogEntry& entry, const QString& projectId);

    // The project of every owner the stored row hangs from (an empty id where the chain breaks); none when
    // the row is not stored or belongs to no project. An image has one owner per link and none unlinked.
    std::optional<QStringList> rowProjects(const QString& objectType, const QString& objectId);
    // The row's single project; none when it is not stored, has no project or is not confined to one.
    std::optional<QString> rowProject(const QString& objectType, const QString& objectId);

private:
    bool ownedBy(const QString& objectType, const QString& objectId, const QString& projectId);

    db::Database& m_database;
};

} // namespace tovrin
