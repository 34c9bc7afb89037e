#pragma once

#include "core/error/handling/failures.h"
#include "core/util/either.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"

#include <QMap>
#include <QString>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Replaces this device's copy of a project with a snapshot received chunk by chunk. Order of calls:
// `prepareForImport` once the join is accepted; `importChunk` for each received chunk (calls may overlap
// and run in the order they were made); then `finalizeImport` after every pending `importChunk` ended, or
// `abortImport`, which brings back the copy the first chunk cleared.
class DatabaseImportService {
public:
    virtual ~DatabaseImportService() = default;

    virtual QCoro::Task<FailureOr<Unit>> prepareForImport(QString joinerUserId, QString projectId) = 0;
    // The number of rows the chunk's importer took; a failed chunk leaves nothing of itself behind.
    virtual QCoro::Task<FailureOr<qint64>> importChunk(DbSyncChunk chunk) = 0;
    virtual QCoro::Task<FailureOr<Unit>> finalizeImport() = 0;
    virtual QCoro::Task<FailureOr<Unit>> abortImport() = 0;

    // Counters since the last `prepareForImport`.
    virtual qint64 importedChunks() const = 0;
    virtual qint64 importedRows() const = 0;
    virtual QMap<QString, qint64> tableBreakdown() const = 0;
};

} // namespace tovrin
