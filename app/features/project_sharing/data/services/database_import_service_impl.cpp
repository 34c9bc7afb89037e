/*
 * Writes a received project snapshot into the local database chunk by chunk, and can undo it.
 * Preparing records the ids and resets the counters; the first chunk then sets a copy of the local
 * project aside and deletes the original, after which rows are staged, read and written one chunk
 * per transaction. Finishing drops the kept copy, while aborting restores the project from the
 * copy in memory. Preparing, importing, finishing and aborting all pass through one queue, because
 * they share the project id, the clear state and the counters.
 */
#include "features/project_sharing/data/services/database_import_service_impl.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/error/exceptions.h"
#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "features/project_sharing/domain/entities/export_table.h"

#include <QStringList>

namespace tovrin {

namespace {

const QString kDisTag = QStringLiteral("DbImport");

// The error's own text, for the failure messages.
QString disErrorText(const std::exception_ptr& error) {
    // Rethrowing is the way to get from an exception_ptr back to a typed exception. The more
    // specific TovrinException comes first, as handlers are tried in order; anything that is
    // neither type falls to describeException.
    try {
        std::rethrow_exception(error);
    } catch (const TovrinException& exception) {
        return exception.message();
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return describeException(error);
    }
}

Json disBreakdown(const QMap<QString, qint64>& breakdown) {
    Json json = Json::object();
    for (auto it = breakdown.cbegin(); it != breakdown.cend(); ++it) {
        json[it.key().toStdString()] = it.value();
    }
    return json;
}

} // namespace

// The database pointer is copied into m_database and then moved into m_importers. Members are
// initialised in the order of their declaration, whatever this list says, so m_database has to be
// declared before m_importers.
DatabaseImportServiceImpl::DatabaseImportServiceImpl(std::shared_ptr<db::Database> database,
                                                     std::shared_ptr<Clock> clock,
                                                     std::shared_ptr<IsolateRunnerInterface> runner,
                                                     std::shared_ptr<ImageStorageService> storage,
                                                     std::shared_ptr<DeviceIdentityService> deviceIdentity,
                                                     std::shared_ptr<ProjectImportBackup> backup)
    : m_database(database), m_clock(std::move(clock)), m_deviceIdentity(std::move(deviceIdentity)),
      m_backup(std::move(backup)), m_logger(AppLogger::crud()),
      m_importers(std::move(database), std::move(runner), std::move(storage)) {}

// Only resets the bookkeeping and touches no project data; the clearing waits for the first chunk,
// so an import that never receives one leaves the local project as it was. The copy held in memory
// is dropped here, but a kept copy on disk is not, and the next clear looks for it.
QCoro::Task<FailureOr<Unit>> DatabaseImportServiceImpl::prepareForImport(QString joinerUserId, QString projectId) {
    std::function<QCoro::Task<FailureOr<Unit>>()> action = [this, joinerUserId,
                                                            projectId]() -> QCoro::Task<FailureOr<Unit>> {
        try {
            m_logger->i(QStringLiteral("Preparing for import"),
                        Json{{"projectId", projectId}, {"joinerUserId", joinerUserId}}, kDisTag);
            // The project id names the kept copy's files; both ids go into rows.
            if (!SyncFilePathValidator::isValidId(projectId)) {
                throw ArgumentError(QStringLiteral("The project id is not a valid id"));
            }
            if (!SyncFilePathValidator::isValidId(joinerUserId)) {
                throw ArgumentError(QStringLiteral("The joiner's user id is not a valid id"));
            }
            // Assigned only after both ids have passed, so a rejected call leaves the state of the
            // previous preparation untouched.
            m_projectId = projectId;
            m_joinerUserId = joinerUserId;
            m_importedChunks = 0;
            m_importedRows = 0;
            m_tableBreakdown.clear();
            // Back to none, so the next chunk clears the project again, even after an earlier
            // clear that failed.
            m_clear = ClearState::none;
            m_clearError.clear();
            m_preClearSnapshot.reset();
            co_return Right(Unit{});
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            m_logger->e(QStringLiteral("Failed to prepare for import"), Json(), LogError(error), kDisTag);
            co_return Left(Failure(QStringLiteral("Failed to prepare for import: ") + disErrorText(error)));
        }
    };
    auto task = m_queue.run<FailureOr<Unit>>(std::move(action));
    co_return co_await std::move(task);
}

QCoro::Task<FailureOr<qint64>> DatabaseImportServiceImpl::importChunk(DbSyncChunk chunk) {
    // Calls run one after another: a chunk whose files are being decoded never lets a later one pass.
    std::function<QCoro::Task<FailureOr<qint64>>()> action = [this, chunk]() { return importChunkNow(chunk); };
    auto task = m_queue.run<FailureOr<qint64>>(std::move(action));
    co_return co_await std::move(task);
}

// Must run inside the queue. The order is fixed: clear the project, stage the files, read the
// rows, write them in one transaction, then give the files their names and count the chunk. Any
// exception on the way, including one from the clear, ends as a Failure and leaves the counters
// unchanged.
QCoro::Task<FailureOr<qint64>> DatabaseImportServiceImpl::importChunkNow(DbSyncChunk chunk) {
    const Json& rows = chunk.rows();
    m_logger->d(QStringLiteral("Importing chunk"),
                Json{{"table", chunk.table()},
                     {"chunkIndex", chunk.chunkIndex()},
                     {"rowCount", static_cast<qint64>(rows.size())}},
                kDisTag);
    std::exception_ptr failure;
    try {
        if (!m_projectId) {
            // Every row must lead to the imported project: without one nothing can be accepted.
            throw StateError(QStringLiteral("No import has been prepared"));
        }
        // A local copy, because the member could change while the coroutine is suspended at the
        // awaits below; the check after them compares the two.
        const QString projectId = *m_projectId;
        // Comes before the table and the rows are looked at, so even an empty first chunk clears
        // the project.
        ensureProjectCleared(projectId);
        // A name that matches no table is not an error: the chunk writes nothing, but is still
        // counted as imported with 0 rows.
        const std::optional<ExportTable> table = ExportTable::tryFromName(chunk.table());
        StagedSnapshotFiles staged;
        SnapshotRows read;
        if (table && !rows.empty()) {
            // Only these two tables have rows that stand for files; for the others the staged set
            // stays empty.
            if (*table == ExportTable::images || *table == ExportTable::eventAttachments) {
                auto staging = m_importers.stageFiles(*table, rows);
                staged = co_await std::move(staging);
            }
            // Read off the event loop: the transaction below only checks and writes.
            auto reading = m_importers.readRows(chunk.sharedPayload());
            read = co_await std::move(reading);
        }
        if (m_projectId != projectId) {
            throw StateError(QStringLiteral("The import was prepared again while the chunk was being read"));
        }
        // Built once per chunk, after the awaits, so all rows of the chunk are written with the
        // same time and device id.
        const SnapshotImportContext context{projectId, m_joinerUserId, m_clock->now(),
                                            m_deviceIdentity->getDeviceId().value()};
        qint64 count = 0;
        if (table && !rows.empty()) {
            // One transaction per chunk: if any row is refused, none of the chunk's rows stay.
            // Rows of earlier chunks are already committed and are only undone by an abort.
            count = m_database->transaction([&] {
                return ChangelogScope::disabled([&] { return m_importers.importRows(*table, read, context, staged); });
            });
        }
        // Committed: the files of the rows written take their names.
        const QStringList unmoved = staged.commit();
        // The rows are already committed at this point, so a file that could not be moved is
        // logged instead of failing the chunk. The log carries the full number of failures but at
        // most five paths.
        if (!unmoved.isEmpty()) {
            m_logger->e(QStringLiteral("Some imported files could not be put in place"),
                        Json{{"failed_count", unmoved.size()}, {"paths_sample", unmoved.mid(0, 5)}}, {}, kDisTag);
        }
        recordImportedChunk(count, chunk.table());
        m_logger->d(QStringLiteral("Chunk imported"),
                    Json{{"table", chunk.table()},
                         {"rowCount", count},
                         {"importedChunks", m_importedChunks},
                         {"importedRows", m_importedRows}},
                    kDisTag);
        co_return Right(count);
    } catch (...) {
        failure = std::current_exception();
    }
    m_logger->e(QStringLiteral("Failed to import chunk"), Json{{"table", chunk.table()}}, LogError(failure), kDisTag);
    co_return Left(Failure(QStringLiteral("Failed to import chunk: ") + disErrorText(failure)));
}

// Does its work once per prepared import, at the first chunk. Success is remembered as done, so
// later chunks pass straight through; a failure is remembered with its text.
void DatabaseImportServiceImpl::ensureProjectCleared(const QString& projectId) {
    if (m_clear == ClearState::done) {
        return;
    }
    // Repeats the first failure for each later chunk instead of trying again, until the state is
    // reset by preparing or finishing. Otherwise a later chunk could succeed although the earlier
    // ones were never written.
    if (m_clear == ClearState::failed) {
        throw StateError(m_clearError);
    }
    // Set once this call has kept a copy of its own, so that the handler below cannot discard one
    // left by an earlier import.
    bool wroteCopy = false;
    try {
        // The copy is captured, kept and followed by the delete in a single transaction. Keeping
        // comes before deleting, so at no moment is the project gone without a copy to bring it
        // back. If anything throws, the database rolls back by itself, but the kept copy lies
        // outside the transaction and needs the explicit discard below.
        ProjectImportBackup::Copy copy = m_database->transaction([&] {
            return ChangelogScope::disabled([&] {
                // A copy kept by an earlier import of this project that never ended is the real local copy:
                // what the database holds now is that import's half.
                std::optional<ProjectImportBackup::Copy> kept = m_backup->kept(projectId);
                if (!kept) {
                    kept = m_backup->capture(projectId);
                    m_backup->keep(projectId, *kept);
                    wroteCopy = true;
                }
                m_logger->i(QStringLiteral("Project snapshot captured before clear"),
                            Json{{"projectId", projectId},
                                 {"tables", static_cast<qint64>(kept->size())},
                                 {"rows", ProjectImportBackup::rowCount(*kept)}},
                            kDisTag);
                m_logger->i(
                    QStringLiteral("Clearing existing project data before import"),
                    Json{{"projectId", projectId},
                         {"tables", Json::array({"mediaDataImages", "images", "mediaDatas", "remarks",
                                                 "maintenanceDatas", "generalDatas", "eventAttachments", "events",
                                                 "performanceValues", "performanceParameters", "changelogFieldDiffs",
                                                 "changelogs", "relations", "nodes", "projects"})}},
                    kDisTag);
                const QMap<QString, qint64> removed = m_backup->deleteProjectData(projectId);
                qint64 total = 0;
                for (qint64 count : removed) {
                    total += count;
                }
                m_logger->d(
                    QStringLiteral("Project data cleared before import"),
                    Json{{"projectId", projectId}, {"removedRows", total}, {"tableBreakdown", disBreakdown(removed)}},
                    kDisTag);
                // The move matters: the dereferenced optional is not a plain local variable, so
                // returning it without the move would copy the whole project snapshot.
                return std::move(*kept);
            });
        });
        // Reached only once the transaction has returned, so a filled snapshot means that the
        // project really was deleted. abortNow depends on this.
        m_preClearSnapshot = std::move(copy);
        m_clear = ClearState::done;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (wroteCopy) {
            // Nothing was deleted: the copy this attempt kept stands for nothing.
            m_backup->discard(projectId);
        }
        m_clear = ClearState::failed;
        m_clearError = disErrorText(error);
        // Passed on to importChunkNow, which turns it into the Failure of the chunk that triggered
        // the clear.
        throw;
    }
}

// Called only after a chunk's transaction has returned. The breakdown entry starts at 0 when a
// table first appears: two chunks of 100 and 40 rows for one table give 2 chunks, 140 rows and an
// entry of 140.
void DatabaseImportServiceImpl::recordImportedChunk(qint64 rows, const QString& table) {
    ++m_importedChunks;
    m_importedRows += rows;
    m_tableBreakdown[table] += rows;
}

QCoro::Task<FailureOr<Unit>> DatabaseImportServiceImpl::finalizeImport() {
    std::function<QCoro::Task<FailureOr<Unit>>()> action = [this]() -> QCoro::Task<FailureOr<Unit>> {
        co_return finalizeNow();
    };
    auto task = m_queue.run<FailureOr<Unit>>(std::move(action));
    co_return co_await std::move(task);
}

// Ends the import by discarding the kept copy and then forgetting the project. The counters and
// the breakdown stay as they are until the next preparation resets them.
FailureOr<Unit> DatabaseImportServiceImpl::finalizeNow() {
    try {
        Json data{{"projectId", jsonOrNull(m_projectId)},
                  {"joinerUserId", jsonOrNull(m_joinerUserId)},
                  {"importedChunks", m_importedChunks},
                  {"importedRows", m_importedRows}};
        if (!m_tableBreakdown.isEmpty()) {
            data["tableBreakdown"] = disBreakdown(m_tableBreakdown);
        }
        m_logger->i(QStringLiteral("Finalizing import"), data, kDisTag);
        // The conditions are tested from left to right, so discard runs only if this import really
        // cleared the project. When it fails, the throw skips the resets below: the ids and the
        // snapshot survive, and the import can still be finished again or aborted.
        if (m_projectId && m_clear == ClearState::done && !m_backup->discard(*m_projectId)) {
            // A marker left behind would bring the old copy back over the finished import at the next start.
            throw StateError(QStringLiteral("The kept copy of the project could not be removed"));
        }
        // With the project id gone, a chunk that arrives late is refused until a new import is
        // prepared.
        m_projectId.reset();
        m_joinerUserId.reset();
        m_preClearSnapshot.reset();
        m_clear = ClearState::none;
        m_clearError.clear();
        return Right(Unit{});
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        m_logger->e(QStringLiteral("Failed to finalize import"), Json(), LogError(error), kDisTag);
        return Left(Failure(QStringLiteral("Failed to finalize import: ") + disErrorText(error)));
    }
}

QCoro::Task<FailureOr<Unit>> DatabaseImportServiceImpl::abortImport() {
    std::function<QCoro::Task<FailureOr<Unit>>()> action = [this]() -> QCoro::Task<FailureOr<Unit>> {
        co_return abortNow();
    };
    auto task = m_queue.run<FailureOr<Unit>>(std::move(action));
    co_return co_await std::move(task);
}

// Puts the project back as it was before the clear, using the snapshot in memory and not the kept
// copy on disk.
FailureOr<Unit> DatabaseImportServiceImpl::abortNow() {
    // The snapshot exists only between a committed clear and the end of the import, so this also
    // covers an abort after finishing and a second abort; both succeed without doing anything.
    if (!m_preClearSnapshot || !m_projectId) {
        // Nothing was cleared.
        m_preClearSnapshot.reset();
        return Right(Unit{});
    }
    const QString projectId = *m_projectId;
    try {
        m_logger->w(QStringLiteral("Import aborted \u2014 restoring project from pre-clear snapshot"),
                    Json{{"projectId", projectId}, {"tables", static_cast<qint64>(m_preClearSnapshot->size())}}, {},
                    kDisTag);
        // The restore is a single transaction. If it fails, the return below leaves both the
        // snapshot and the kept copy in place, so the abort can be tried again.
        m_database->transaction(
            [&] { ChangelogScope::disabled([&] { m_backup->restore(projectId, *m_preClearSnapshot); }); });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        m_logger->e(QStringLiteral("Failed to restore project after aborted import"), Json{{"projectId", projectId}},
                    LogError(error), kDisTag);
        return Left(Failure(QStringLiteral("Failed to restore project: ") + disErrorText(error)));
    }
    m_preClearSnapshot.reset();
    // Discarded only after the restore has been committed, since until then it is the copy that
    // outlives the process. A failure here is logged but does not fail the abort, because the
    // project is already back.
    if (!m_backup->discard(projectId)) {
        m_logger->e(QStringLiteral("Could not remove the kept project copy after restoring it"),
                    Json{{"projectId", projectId}, {"path", m_backup->copyPath(projectId)}}, {}, kDisTag);
    }
    return Right(Unit{});
}

std::shared_ptr<DatabaseImportService> createDatabaseImportService(
    std::shared_ptr<db::Database> database, std::shared_ptr<Clock> clock,
    std::shared_ptr<IsolateRunnerInterface> runner, std::shared_ptr<ImageStorageService> storage,
    std::shared_ptr<DeviceIdentityService> deviceIdentity, std::shared_ptr<ProjectImportBackup> backup) {
    return std::make_shared<DatabaseImportServiceImpl>(std::move(database), std::move(clock), std::move(runner),
                                                       std::move(storage), std::move(deviceIdentity),
                                                       std::move(backup));
}

} // namespace tovrin
