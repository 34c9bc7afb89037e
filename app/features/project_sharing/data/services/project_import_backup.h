#pragma once

#include "core/infrastructure/database/database.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class TaggedLogger;

// This device's copy of a project as it was before an import cleared it, every column of every row, kept
// on disk until the import is finished or undone, so that neither an abort nor a killed process loses it.
//
// On disk, in the data folder, per project:
//   "pre_import_<project id>.json"   the copy: {"format": "tovrin-pre-import-copy", "version": 1,
//                                    "project_id": …, "tables": [{"table": …, "columns": [names…],
//                                    "rows": [[values…]…]}…]}; values are null, integers, reals or
//                                    texts as stored ({"base64": …} for a blob)
//   "pre_import_<project id>.marker" names the project and the copy; written after the copy is on the
//                                    disk and before the delete commits, removed first when done
// A marker found at start means the import never ended: the copy is put back.
class ProjectImportBackup {
public:
    struct TableRows {
        QString table;
        QStringList columns;
        std::vector<std::vector<db::SqlValue>> rows;
    };
    using Copy = std::vector<TableRows>;

    ProjectImportBackup(std::shared_ptr<db::Database> database, QString dataFolder,
                        std::shared_ptr<TaggedLogger> logger = nullptr);

    // Every row of the project's tables (users excepted), parents before children. Synchronous; run it in
    // the transaction that deletes, so the copy is what is deleted.
    Copy capture(const QString& projectId);
    static qint64 rowCount(const Copy& copy);

    // Writes the copy, then the marker, each on the disk before returning. Throws on failure.
    void keep(const QString& projectId, const Copy& copy);
    // The kept copy when a marker names the project; throws when the marker is there and the copy cannot
    // be read.
    std::optional<Copy> kept(const QString& projectId);
    bool hasKept(const QString& projectId) const;
    // Removes the marker, then the copy; false when either is still there.
    bool discard(const QString& projectId);

    // Deletes the project's rows (users, applied records, peers and sync statuses stay); the count per
    // table. Synchronous, in the caller's transaction.
    QMap<QString, qint64> deleteProjectData(const QString& projectId);
    // Deletes whatever the project has now and puts the copy back verbatim. In the caller's transaction.
    void restore(const QString& projectId, const Copy& copy);

    // At start, before any screen: puts back every copy a marker names and removes both files; a copy that
    // cannot be put back stays, to be tried again at the next start. The number of projects restored.
    int restoreLeftBehind();

    QString copyPath(const QString& projectId) const;
    QString markerPath(const QString& projectId) const;

private:
    std::shared_ptr<db::Database> m_database;
    QString m_folder;
    std::shared_ptr<TaggedLogger> m_logger;
};

} // namespace tovrin
