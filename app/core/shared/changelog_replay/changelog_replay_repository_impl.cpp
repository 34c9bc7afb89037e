#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"

#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/changelog_replay/changelog_orphan_cleanup.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <map>

namespace tovrin {

namespace {

bool isSkip(const ReplayResult& result, SkipReason reason) {
    const auto* skipped = std::get_if<ReplaySkipped>(&result);
    return skipped != nullptr && skipped->reason == reason;
}

Json sizeData(qint64 size) {
    Json data = Json::object();
    data["batchSize"] = size;
    return data;
}

// Object type → count, keys in the order they were first counted.
void count(Json& counts, const QString& objectType) {
    const std::string key = objectType.toStdString();
    counts[key] = counts.contains(key) ? counts[key].get<qint64>() + 1 : qint64(1);
}

} // namespace

struct ChangelogReplayRepositoryImpl::Sweep {
    QString projectId;
    QList<ChangelogEntry> entries;
    QHash<QString, ReplayFields> addFields;
    QList<ReplayResult> results;
    QSet<QString> applied;
    QHash<QString, QString> superseded;
    QSet<QString> batchIds;
    std::map<qsizetype, ChangelogEntry> deferredLosers;
    QSet<QString> droppedObjects;
    Json droppedSample = Json::array();

    std::optional<ReplayFields> fieldsFor(const ChangelogEntry& entry) const {
        if (entry.actionType != ChangelogActionType::add) {
            return std::nullopt;
        }
        return addFields.value(entry.objectId);
    }
};

ChangelogReplayRepositoryImpl::ChangelogReplayRepositoryImpl(db::Database& database, HandlerLookup handlers,
                                                             std::shared_ptr<ChangelogBatchPreprocessor> preprocessor,
                                                             std::shared_ptr<Clock> clock)
    : m_database(database), m_handlers(std::move(handlers)), m_preprocessor(std::move(preprocessor)),
      m_clock(std::move(clock)), m_log(AppLogger::tag(QStringLiteral("ChangelogReplayRepository"))),
      m_lwwWinners(std::make_unique<LwwWinnerLookup>(database)), m_projectGuard(database) {}

std::optional<QString> ChangelogReplayRepositoryImpl::correlationId(const QList<ChangelogEntry>& entries) {
    QStringList ids;
    for (const ChangelogEntry& entry : entries) {
        if (!entry.id.isEmpty()) {
            ids << entry.id;
        }
    }
    if (ids.isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("c%1:%2:%3").arg(ids.size()).arg(ids.first(), ids.last());
}

bool ChangelogReplayRepositoryImpl::isSettled(const ReplayResult& result) {
    if (std::holds_alternative<ReplaySuccess>(result)) {
        return true;
    }
    if (const auto* skipped = std::get_if<ReplaySkipped>(&result)) {
        return skipped->reason != SkipReason::rowNotFound;
    }
    return false;
}

void ChangelogReplayRepositoryImpl::markAsApplied(const QString& changelogId) {
    Json data = Json::object();
    data["changelogId"] = changelogId;
    m_log->v(QStringLiteral("Marking changelog as applied"), data);
    m_database.insert(db::AppliedChangelogsCompanion::insert(changelogId, m_clock->now()),
                      db::InsertMode::insertOrIgnore);
}

void ChangelogReplayRepositoryImpl::mark(const QString& changelogId, QSet<QString>& applied) {
    Json data = Json::object();
    data["changelogId"] = changelogId;
    m_log->v(QStringLiteral("Marking changelog as applied"), data);
    m_pendingMarks.push_back(db::AppliedChangelogsCompanion::insert(changelogId, m_clock->now()));
    applied.insert(changelogId);
}

void ChangelogReplayRepositoryImpl::writePendingMarks() {
    std::vector<db::AppliedChangelogsCompanion> marks;
    marks.swap(m_pendingMarks);
    m_database.insertMany(marks, db::InsertMode::insertOrIgnore);
}

QCoro::Task<BatchReplayResult> ChangelogReplayRepositoryImpl::applyBatchAndPersist(QList<ChangelogEntry> entries,
                                                                                   QString projectId, Persist persist) {
    if (entries.isEmpty()) {
        co_return BatchReplayResult();
    }
    const qint64 size = static_cast<qint64>(entries.size());
    m_log->d(QStringLiteral("Starting atomic batch apply + persist"), sizeData(size));
    // Sorting (on a worker for large batches) happens before the transaction opens: nothing may wait
    // while it is open.
    const BatchPreprocessResult batch = co_await m_preprocessor->preprocess(entries);
    try {
        BatchReplayResult outcome = m_database.transaction([&] {
            m_log->d(QStringLiteral("Transaction started: applyBatch + insertReceivedChangelogs"), sizeData(size));
            BatchReplayResult result = replay(batch, projectId);
            Json applied = Json::object();
            applied["successCount"] = result.success;
            applied["skippedCount"] = result.skipped;
            applied["failedCount"] = result.failed;
            if (result.skipped > 0) {
                Json breakdown = Json::object();
                for (const ReplayResult& r : result.results) {
                    if (const auto* skipped = std::get_if<ReplaySkipped>(&r)) {
                        count(breakdown, skipReasonName(skipped->reason));
                    }
                }
                applied["skipBreakdown"] = breakdown;
            }
            m_log->d(QStringLiteral("Batch applied to domain layer"), applied);

            // Failed and deferred entries are not stored as received, so a later sync delivers them again.
            QSet<QString> settled;
            for (const ReplayResult& r : result.results) {
                if (isSettled(r)) {
                    settled.insert(replayResultChangelogId(r));
                }
            }
            QList<ChangelogEntry> toStore;
            for (const ChangelogEntry& entry : entries) {
                if (settled.contains(entry.id)) {
                    toStore << entry;
                }
            }
            result.persisted = persist(toStore);
            Json persisted = Json::object();
            persisted["persisted"] = *result.persisted;
            m_log->d(QStringLiteral("Changelogs persisted for forwarding"), persisted);
            Json committed = Json::object();
            committed["batchSize"] = result.total;
            committed["successCount"] = result.success;
            committed["persisted"] = *result.persisted;
            m_log->i(QStringLiteral("Transaction committed: batch apply + persist successful"), committed);
            return result;
        });
        co_return outcome;
    } catch (...) {
        m_log->e(QStringLiteral("Transaction failed, rolling back"), nullptr, LogError(std::current_exception()));
        throw;
    }
}

QCoro::Task<BatchReplayResult> ChangelogReplayRepositoryImpl::applyBatch(QList<ChangelogEntry> entries,
                                                                         QString projectId) {
    if (entries.isEmpty()) {
        co_return BatchReplayResult();
    }
    const BatchPreprocessResult batch = co_await m_preprocessor->preprocess(std::move(entries));
    co_return replay(batch, projectId);
}

QHash<QString, ReplayFields> ChangelogReplayRepositoryImpl::buildAddFields(const QList<ChangelogEntry>& entries) {
    QHash<QString, ReplayFields> fields;
    for (const ChangelogEntry& entry : entries) {
        if (entry.actionType == ChangelogActionType::add) {
            fields[entry.objectId].insert(BaseTableHandler::normalizeFieldName(entry.fieldName), entry.afterValue);
        }
    }
    // Fields of these objects recorded in earlier batches fill what this batch does not carry.
    const QStringList objects = fields.keys();
    for (qsizetype start = 0; start < objects.size(); start += kChunkSize) {
        const QStringList chunk = objects.mid(start, kChunkSize);
        db::SqlParams params;
        QStringList marks;
        for (const QString& object : chunk) {
            params.push_back(object);
            marks << QStringLiteral("?");
        }
        const auto rows = m_database.customSelect(
            QStringLiteral("SELECT object_id, field_name, after_value FROM changelogs WHERE object_id IN (%1) AND "
                           "action_type = 'add'")
                .arg(marks.join(QStringLiteral(", "))),
            params);
        for (const db::SqlRow& row : rows) {
            ReplayFields& objectFields = fields[row.value(QStringLiteral("object_id")).toText()];
            const QString field =
                BaseTableHandler::normalizeFieldName(row.value(QStringLiteral("field_name")).toText());
            if (!objectFields.contains(field)) {
                const db::SqlValue& value = row.value(QStringLiteral("after_value"));
                objectFields.insert(field, value.isNull() ? std::nullopt : std::optional<QString>(value.toText()));
            }
        }
    }
    return fields;
}

QSet<QString> ChangelogReplayRepositoryImpl::preloadApplied(const QList<ChangelogEntry>& entries) {
    QStringList ids;
    QSet<QString> seen;
    for (const ChangelogEntry& entry : entries) {
        if (!seen.contains(entry.id)) {
            seen.insert(entry.id);
            ids << entry.id;
        }
    }
    QSet<QString> applied;
    for (qsizetype start = 0; start < ids.size(); start += kChunkSize) {
        const QStringList chunk = ids.mid(start, kChunkSize);
        db::SqlParams params;
        QStringList marks;
        for (const QString& id : chunk) {
            params.push_back(id);
            marks << QStringLiteral("?");
        }
        const auto rows = m_database.customSelect(
            QStringLiteral("SELECT changelog_id FROM applied_changelogs WHERE changelog_id IN (%1)")
                .arg(marks.join(QStringLiteral(", "))),
            params);
        for (const db::SqlRow& row : rows) {
            applied.insert(row.value(QStringLiteral("changelog_id")).toText());
        }
    }
    return applied;
}

ReplayResult ChangelogReplayRepositoryImpl::applyCore(const ChangelogEntry& entry, const QString& projectId,
                                                      QSet<QString>& applied,
                                                      const std::optional<ReplayFields>& accumulatedFields) {
    if (applied.contains(entry.id)) {
        Json data = Json::object();
        data["changelogId"] = entry.id;
        m_log->d(QStringLiteral("Changelog already applied, skipping"), data);
        return ReplaySkipped{entry.id, SkipReason::alreadyApplied};
    }
    BaseTableHandler* handler = m_handlers ? m_handlers(entry.objectType) : nullptr;
    if (handler == nullptr) {
        Json data = Json::object();
        data["objectType"] = entry.objectType;
        m_log->w(QStringLiteral("No handler found for object type"), data);
        return ReplaySkipped{entry.id, SkipReason::unknownObjectType};
    }
    // The entry's own project id is only a claim: the row it names must belong to the session's project too.
    if (!m_projectGuard.allows(entry, projectId, accumulatedFields)) {
        Json data = Json::object();
        data["changelogId"] = entry.id;
        data["objectType"] = entry.objectType;
        data["objectId"] = entry.objectId;
        data["fieldName"] = entry.fieldName;
        m_log->w(QStringLiteral("Entry touches a row outside the session's project"), data);
        return ReplayFailed{entry.id, QString::fromLatin1(kProjectMismatch)};
    }
    Json delegating = Json::object();
    delegating["handler"] = entry.objectType;
    delegating["actionType"] = changelogActionText(entry.actionType);
    m_log->v(QStringLiteral("Delegating to table handler"), delegating);

    ReplayResult result = ReplayFailed{entry.id, QString()};
    try {
        result = ChangelogScope::disabled([&]() -> ReplayResult {
            switch (entry.actionType) {
            case ChangelogActionType::add:
                return handler->createRow(entry, accumulatedFields);
            case ChangelogActionType::update:
                return handler->updateField(entry);
            case ChangelogActionType::deletion:
                return handler->deleteRow(entry);
            }
            return ReplayFailed{entry.id, QStringLiteral("Unknown action")};
        });
    } catch (...) {
        const QString error = describeException(std::current_exception());
        Json data = Json::object();
        data["objectType"] = entry.objectType;
        data["objectId"] = entry.objectId;
        data["fieldName"] = entry.fieldName;
        data["actionType"] = changelogActionText(entry.actionType);
        data["error"] = error;
        m_log->e(QStringLiteral("Handler exception during replay"), data);
        return ReplayFailed{entry.id, error};
    }
    if (std::holds_alternative<ReplaySuccess>(result) || isSkip(result, SkipReason::deletedRow) ||
        (isSkip(result, SkipReason::noChange) && accumulatedFields.has_value())) {
        mark(entry.id, applied);
    }
    return result;
}

BatchReplayResult ChangelogReplayRepositoryImpl::replay(const BatchPreprocessResult& batch, const QString& projectId) {
    if (batch.entries.isEmpty()) {
        return BatchReplayResult();
    }
    const std::optional<QString> correlation = correlationId(batch.entries);
    Json sorting = sizeData(batch.totalCount());
    if (correlation) {
        sorting["batchCorrelationId"] = *correlation;
    }
    m_log->d(QStringLiteral("Sorting changelog entries"), sorting);
    Json preprocessed = Json::object();
    preprocessed["batchSize"] = batch.totalCount();
    preprocessed["affectedObjects"] = batch.affectedObjectCount();
    preprocessed["deletedObjects"] = static_cast<qint64>(batch.deletedObjects.size());
    m_log->d(QStringLiteral("Batch preprocessed"), preprocessed);

    Sweep sweep;
    sweep.projectId = projectId;
    sweep.entries = batch.entries;
    // Entries of another project take no part at all: their fields neither fill rows nor win fields.
    QList<ChangelogEntry> inProject;
    for (const ChangelogEntry& entry : sweep.entries) {
        if (entry.projectId == projectId) {
            inProject << entry;
        }
    }
    m_pendingMarks.clear();
    m_database.transaction([&] {
        sweep.addFields = buildAddFields(inProject);
        sweep.applied = preloadApplied(sweep.entries);
        if (!sweep.applied.isEmpty()) {
            Json data = Json::object();
            data["preloadedApplied"] = static_cast<qint64>(sweep.applied.size());
            data["batchSize"] = batch.totalCount();
            m_log->d(QStringLiteral("Preloaded already-applied changelog IDs for batch"), data);
        }
        sweep.superseded = m_lwwWinners->supersededUpdates(inProject);
        if (!sweep.superseded.isEmpty()) {
            Json data = Json::object();
            data["superseded"] = static_cast<qint64>(sweep.superseded.size());
            data["batchSize"] = batch.totalCount();
            m_log->i(QStringLiteral("LWW: skipping updates older than a held change"), data);
        }
        for (const ChangelogEntry& entry : sweep.entries) {
            sweep.batchIds.insert(entry.id);
        }

        QList<qsizetype> retry;
        for (qsizetype i = 0; i < sweep.entries.size(); ++i) {
            const ChangelogEntry& entry = sweep.entries.at(i);
            if (entry.projectId != projectId) {
                // A peer may only change the project this session is about.
                sweep.results << ReplayFailed{entry.id, QString::fromLatin1(kProjectMismatch)};
                continue;
            }
            const auto deleted = batch.deletedObjects.constFind(entry.objectId);
            const bool deletedInBatch =
                deleted != batch.deletedObjects.constEnd() && entry.actionType != ChangelogActionType::deletion;
            if (!deletedInBatch) {
                const auto winner = sweep.superseded.constFind(entry.id);
                if (winner == sweep.superseded.constEnd() || sweep.applied.contains(entry.id)) {
                    ReplayResult result = applyCore(entry, projectId, sweep.applied, sweep.fieldsFor(entry));
                    if (isSkip(result, SkipReason::rowNotFound)) {
                        retry << i;
                    }
                    sweep.results << result;
                } else if (!sweep.batchIds.contains(*winner)) {
                    mark(entry.id, sweep.applied);
                    sweep.results << ReplaySkipped{entry.id, SkipReason::superseded};
                } else {
                    sweep.deferredLosers.emplace(i, entry);
                    sweep.results << ReplaySkipped{entry.id, SkipReason::superseded};
                }
            } else if (entry.createdAt.isBefore(*deleted)) {
                mark(entry.id, sweep.applied);
                sweep.results << ReplaySkipped{entry.id, SkipReason::alreadyApplied};
            } else {
                sweep.droppedObjects.insert(entry.objectId);
                if (sweep.droppedSample.size() < 5) {
                    Json sample = Json::object();
                    sample["objectId"] = entry.objectId;
                    sample["objectType"] = entry.objectType;
                    sample["changelogId"] = entry.id;
                    sweep.droppedSample.push_back(sample);
                }
                sweep.results << ReplaySkipped{entry.id, SkipReason::deletedRow};
            }
        }

        if (!retry.isEmpty()) {
            Json data = Json::object();
            data["retryCount"] = static_cast<qint64>(retry.size());
            m_log->d(QStringLiteral("Retrying entries skipped as rowNotFound after first sweep"), data);
            for (const qsizetype index : retry) {
                const ChangelogEntry& entry = sweep.entries.at(index);
                sweep.results[index] = applyCore(entry, projectId, sweep.applied, sweep.fieldsFor(entry));
            }
        }
        settleDeferredLosers(sweep);
        ChangelogOrphanCleanup(m_database).cleanup(sweep.entries, sweep.results, sweep.addFields);
        writePendingMarks();
    });
    logSummary(sweep.entries, sweep.results, correlation, sweep);
    return BatchReplayResult::fromResults(sweep.results);
}

void ChangelogReplayRepositoryImpl::settleDeferredLosers(Sweep& sweep) {
    if (sweep.deferredLosers.empty()) {
        return;
    }
    QSet<QString> landed;
    for (const ReplayResult& result : sweep.results) {
        if (std::holds_alternative<ReplaySuccess>(result) || isSkip(result, SkipReason::noChange) ||
            isSkip(result, SkipReason::alreadyApplied) || isSkip(result, SkipReason::superseded)) {
            landed.insert(replayResultChangelogId(result));
        }
    }
    for (const auto& [index, loser] : sweep.deferredLosers) {
        if (landed.contains(sweep.superseded.value(loser.id))) {
            mark(loser.id, sweep.applied);
        } else {
            sweep.results[index] = applyCore(loser, sweep.projectId, sweep.applied, std::nullopt);
        }
    }
}

void ChangelogReplayRepositoryImpl::logSummary(const QList<ChangelogEntry>& entries, const QList<ReplayResult>& results,
                                               const std::optional<QString>& correlation, const Sweep& sweep) {
    QHash<QString, QString> typeOf;
    std::map<QString, QSet<QString>> incoming;
    for (const ChangelogEntry& entry : entries) {
        typeOf.insert(entry.id, entry.objectType);
        if (!entry.objectType.isEmpty()) {
            incoming[entry.objectType].insert(entry.id);
        }
    }
    Json incomingCounts = Json::object();
    for (const auto& [type, ids] : incoming) {
        incomingCounts[type.toStdString()] = static_cast<qint64>(ids.size());
    }
    Json applied = Json::object();
    Json skipped = Json::object();
    Json duplicate = Json::object();
    Json deleteWins = Json::object();
    Json failed = Json::object();
    for (const ReplayResult& result : results) {
        const QString type = typeOf.value(replayResultChangelogId(result));
        if (type.isEmpty()) {
            continue;
        }
        if (std::holds_alternative<ReplaySuccess>(result)) {
            count(applied, type);
        } else if (std::holds_alternative<ReplaySkipped>(result)) {
            count(skipped, type);
            if (isSkip(result, SkipReason::alreadyApplied)) {
                count(duplicate, type);
            }
            if (isSkip(result, SkipReason::deletedRow)) {
                count(deleteWins, type);
            }
        } else {
            count(failed, type);
        }
    }
    if (!sweep.droppedObjects.isEmpty()) {
        Json data = Json::object();
        if (correlation) {
            data["batchCorrelationId"] = *correlation;
        }
        data["droppedObjectCount"] = static_cast<qint64>(sweep.droppedObjects.size());
        data["deleteWinsByObjectType"] = deleteWins;
        data["droppedObjectSample"] = sweep.droppedSample;
        m_log->w(QStringLiteral("Delete-wins data-loss-suspect"), data);
    }
    Json summary = Json::object();
    summary["batchSize"] = static_cast<qint64>(entries.size());
    if (correlation) {
        summary["batchCorrelationId"] = *correlation;
    }
    summary["incomingByObjectType"] = incomingCounts;
    summary["appliedByObjectType"] = applied;
    summary["skippedByObjectType"] = skipped;
    summary["duplicateByObjectType"] = duplicate;
    summary["deleteWinsByObjectType"] = deleteWins;
    summary["failedByObjectType"] = failed;
    m_log->i(QStringLiteral("Batch replay object-type summary"), summary);
}

} // namespace tovrin
