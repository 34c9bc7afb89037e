#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/base_changelog_recorder.h"

#include <QString>

#include <optional>

namespace tovrin {

// Keeps a local write inside the project whose change records it writes. A row of another project (for
// a detail row: of another project's node) changed here would be recorded as a row of the open project:
// its own project's peers would never hear of the change, and the open project's peers would receive a
// row that is not theirs. Used inside the write's transaction before anything is written: a refusal
// throws a StateError, so the transaction stores neither rows nor records.
// While recording is switched off (ChangelogScope) nothing is recorded and nothing is refused.
class LocalWriteProjectGuard {
public:
    LocalWriteProjectGuard(db::Database& database, BaseChangelogRecorder& recorder)
        : m_database(database), m_recorder(recorder) {}

    // A row that is about to be written with this project id.
    void requireProject(const QString& projectId, const QString& objectType, const QString& objectId);
    // A stored row of that change-record object type: every owner it hangs from must be of the recording
    // project. A row that is not stored passes: the write then finds no row to change, or its insert
    // fails on the missing owner.
    void requireStoredRow(const QString& objectType, const QString& objectId);
    // The node a detail row hangs from (or is about to).
    void requireNode(const QString& nodeId) { requireStoredRow(QStringLiteral("nodes"), nodeId); }

private:
    std::optional<QString> recordingProject();

    db::Database& m_database;
    BaseChangelogRecorder& m_recorder;
    std::optional<QString> m_recordingProject;
};

} // namespace tovrin
