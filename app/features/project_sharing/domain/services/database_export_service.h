#pragma once

#include "core/error/handling/failures.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"

#include <QSet>
#include <QString>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// The chunks of one project's snapshot, produced on demand. Nothing is read until the first `next()`;
// that call runs every table's selection before it returns the first chunk. Two readers of an unchanged
// project produce the same chunks (tables, rows, indexes, checksums).
class ProjectSnapshotReader {
public:
    virtual ~ProjectSnapshotReader() = default;

    // The next chunk in transfer order, or none after the last one. Throws DatabaseException when a
    // selection fails; a reader that threw is finished.
    virtual std::optional<DbSyncChunk> next() = 0;
};

// Totals of a project's snapshot, counted over the same rows and chunk sizes as its export.
struct ExportStats {
    qint64 totalChunks = 0;
    qint64 totalRows = 0;
    bool operator==(const ExportStats&) const = default;
};

// The ids of the files a project's snapshot names.
struct ProjectFileIds {
    QSet<QString> attachmentIds;
    QSet<QString> imageIds;
    bool operator==(const ProjectFileIds&) const = default;
};

// Reads a project out of the local database as a snapshot for another device.
class DatabaseExportService {
public:
    virtual ~DatabaseExportService() = default;

    // A reader over the project's snapshot; reading starts at its first `next()`.
    virtual std::unique_ptr<ProjectSnapshotReader> exportProject(const QString& projectId) = 0;
    virtual QCoro::Task<FailureOr<ExportStats>> getExportStats(QString projectId) = 0;
    virtual QCoro::Task<ProjectFileIds> getProjectFileIds(QString projectId) = 0;
};

} // namespace tovrin
