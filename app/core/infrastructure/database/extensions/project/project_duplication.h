#pragma once

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/duplication/duplication_context.h"

namespace tovrin::db {

// Duplicates a whole project (a template) for the acting user. Writes no change records.
class ProjectDuplication {
public:
    explicit ProjectDuplication(Database& db) : m_db(db) {}

    // In one transaction (joining the caller's): a new project named newName with copies of the
    // source's nodes, the relations among them, and their general data, maintenance data, remarks and
    // media with images. Performance, events and change records are not copied. Returns the new
    // project's id; fails when the source project does not exist.
    QString duplicateProjectWithDependencies(DuplicationContext& context, const QString& newName,
                                             const QString& sourceProjectId);

private:
    Database& m_db;
};

} // namespace tovrin::db
