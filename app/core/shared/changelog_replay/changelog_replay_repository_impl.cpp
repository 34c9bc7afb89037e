/*
 * Applies a batch of received change records to the local tables so that repeated, late or
 * conflicting records still settle. Entries that cannot apply are first refused by admit(), the
 * rest are sorted, and replay() then walks them inside one transaction, keeping its working state
 * in a Sweep. Each entry passes the project check, the batch's own deletes, objects already gone
 * and newer competing values before a table handler writes it. Applied marks are queued and
 * written at the end. The persisting variants also store the records and keep those that could not
 * apply for a later batch.
 */
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/changelog_replay/changelog_orphan_cleanup.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/sync_object_type_diagnostics.h"
#include "core/util/json.h"

#include <algorithm>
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

// A delete that skips with deletedRow counts the same as one that succeeded. applyTracked() tests
// this before it removes dependants, so a failed delete leaves them in place.
bool lands(const ReplayResult& result) {
    return std::holds_alternative<ReplaySuccess>(result) || isSkip(result, SkipReason::deletedRow);
}

// The fields through which a row hangs from another: when the owner is gone, the row goes too, and with
// it the object the `carry` field names (the child node under a relation, the image under its link).
struct OwnerReference {
    const char* objectType;
    const char* field;
    // Null when the row takes nothing else with it; carryType is then null as well and must not be
    // read.
    const char* carry;
    const char* carryType;
};

// A type is listed once per owner it has. A relation whose source is gone takes its target node
// along, while one whose target is gone takes nothing more. A new owned type needs a row here, or
// its late records would be applied although the owner is deleted.
constexpr OwnerReference kOwnerReferences[] = {
    {"relations", "sourceId", "targetId", "nodes"},
    {"relations", "targetId", nullptr, nullptr},
    {"general_data", "nodeId", nullptr, nullptr},
    {"maintenance_data", "nodeId", nullptr, nullptr},
    {"remark", "nodeId", nullptr, nullptr},
    {"media_data", "nodeId", nullptr, nullptr},
    {"performance_parameter", "nodeId", nullptr, nullptr},
    {"performance_value", "nodeId", nullptr, nullptr},
    {"performance_value", "parameterId", nullptr, nullptr},
    {"event", "nodeId", nullptr, nullptr},
    {"event_attachment", "eventId", nullptr, nullptr},
    {"media_data_image", "mediaDataId", "imageId", "image"},
    {"media_data_image", "imageId", nullptr, nullptr},
};

// Object type → count, keys in the order they were first counted.
void count(Json& counts, const QString& objectType) {
    const std::string key = objectType.toStdString();
    // The right side is evaluated before counts[key] on the left creates the entry, so contains()
    // is still false on a first count and the value starts at 1.
    counts[key] = counts.contains(key) ? counts[key].get<qint64>() + 1 : qint64(1);
}

} // namespace

// Working state of one replay() call, handed between its steps. results holds one item per entry
// at the same index, which the retry, the deferred losers and the orphan check all rely on.
struct ChangelogReplayRepositoryImpl::Sweep {
    QString projectId;
    QList<ChangelogEntry> entries;
    QHash<QString, ReplayFields> addFields;
    QList<ReplayResult> results;
    // Ids with an applied mark, both those stored earlier and those queued during this sweep.
    QSet<QString> applied;
    // Id of a losing entry mapped to the id of the change that beats it.
    QHash<QString, QString> superseded;
    QSet<QString> batchIds;
    // Losers whose winner is in the same batch, by index into entries. They are decided after the
    // walk, once it is known whether the winner landed.
    std::map<qsizetype, ChangelogEntry> deferredLosers;
    QSet<QString> droppedObjects;
    Json droppedSample = Json::array();
    // Objects known to be gone (stored deletes and notes, and what this sweep removed), and the owners
    // whose dependants are gone with them (deleted nodes, this batch's included, and everything noted).
    QSet<QString> gone;
    QSet<QString> deadOwners;

    // Removed objects become dead owners at once, so later entries of the same batch that hang
    // from them settle as well.
    void bury(const QList<ReplayTombstones::Object>& objects) {
        for (const ReplayTombstones::Object& object : objects) {
            gone.insert(object.id);
            deadOwners.insert(object.id);
        }
    }

    // An add gets whatever is known of its object, possibly an empty map; updates and deletes get
    // nullopt. applyCore() uses that difference to tell adds from the rest.
    std::optional<ReplayFields> fieldsFor(const ChangelogEntry& entry) const {
        if (entry.actionType != ChangelogActionType::add) {
            return std::nullopt;
        }
        return addFields.value(entry.objectId);
    }
};

// The database is held by reference and handed by reference to the helpers, so it must outlive
// this object.
ChangelogReplayRepositoryImpl::ChangelogReplayRepositoryImpl(db::Database& database, HandlerLookup handlers,
                                                             std::shared_ptr<ChangelogBatchPreprocessor> preprocessor,
                                                             std::shared_ptr<Clock> clock)
    : m_database(database), m_handlers(std::move(handlers)), m_preprocessor(std::move(preprocessor)),
      m_clock(std::move(clock)), m_log(AppLogger::tag(QStringLiteral("ChangelogReplayRepository"))),
      m_lwwWinners(std::make_unique<LwwWinnerLookup>(database)), m_projectGuard(database), m_tombstones(database) {}

std::optional<QString> ChangelogReplayRepositoryImpl::correlationId(const QList<ChangelogEntry>& entries) {
    // The same id as the sync log lines, so one batch can be followed from the wire into replay.
    return SyncObjectTypeDiagnostics::correlationIdFromEntries(entries);
}

// Returns a description of why the entry is refused, or nullopt when it passes. Text columns are
// matched to members by name and checked against the bounds in the table definition; a column
// without a matching member is passed over.
std::optional<QString> ChangelogReplayRepositoryImpl::refusal(const ChangelogEntry& entry) {
    // The length rules of the change-record table's text columns, read from its definition.
    static const std::pair<const char*, const QString ChangelogEntry::*> kTexts[] = {
        {"id", &ChangelogEntry::id},
        {"project_id", &ChangelogEntry::projectId},
        {"user_id", &ChangelogEntry::userId},
        {"origin_device_id", &ChangelogEntry::originDeviceId},
        {"object_type", &ChangelogEntry::objectType},
        {"object_id", &ChangelogEntry::objectId},
        {"field_name", &ChangelogEntry::fieldName},
        {"hash", &ChangelogEntry::hash},
    };
    const auto textOf = [&](const char* column) -> const QString* {
        for (const auto& [name, member] : kTexts) {
            if (qstrcmp(name, column) == 0) {
                return &(entry.*member);
            }
        }
        return nullptr;
    };
    for (const db::ColumnInfo& column : db::Changelog::tableInfo().columns) {
        const QString* text = textOf(column.name);
        if (text == nullptr) {
            continue;
        }
        // A negative bound means that side has no limit. With bounds 1 and 64, an empty text or
        // one of 65 characters is refused, while lengths 1 and 64 pass.
        if ((column.minLength >= 0 && text->size() < column.minLength) ||
            (column.maxLength >= 0 && text->size() > column.maxLength)) {
            return QStringLiteral("%1 has %2 characters, outside %3 to %4")
                .arg(QString::fromLatin1(column.name))
                .arg(text->size())
                .arg(column.minLength)
                .arg(column.maxLength);
        }
    }
    const QString field = BaseTableHandler::normalizeFieldName(entry.fieldName);
    // Only adds are checked for a readable time, and a null value passes.
    if (entry.actionType == ChangelogActionType::add && entry.afterValue &&
        (field == QLatin1String("createdAt") || field == QLatin1String("updatedAt")) &&
        !BaseTableHandler::parseDateTime(entry.afterValue)) {
        return QStringLiteral("Unparsable time in ") + entry.fieldName + QStringLiteral(": ") + *entry.afterValue;
    }
    return std::nullopt;
}

// Writes the mark at once, unlike mark(), which queues it for the end of the sweep.
void ChangelogReplayRepositoryImpl::markAsApplied(const QString& changelogId) {
    m_log->v(QStringLiteral("Marking changelog as applied"), [&] { return Json{{"changelogId", changelogId}}; });
    m_database.insert(db::AppliedChangelogsCompanion::insert(changelogId, m_clock->now()),
                      db::InsertMode::insertOrIgnore);
}

// The row is queued, but the id joins the applied set immediately, so a second copy of the entry
// later in the batch is seen as already applied.
void ChangelogReplayRepositoryImpl::mark(const QString& changelogId, QSet<QString>& applied) {
    m_log->v(QStringLiteral("Marking changelog as applied"), [&] { return Json{{"changelogId", changelogId}}; });
    m_pendingMarks.push_back(db::AppliedChangelogsCompanion::insert(changelogId, m_clock->now()));
    applied.insert(changelogId);
}

void ChangelogReplayRepositoryImpl::writePendingMarks() {
    std::vector<db::AppliedChangelogsCompanion> marks;
    // The queue is emptied before the insert, so a throw leaves no marks behind for the next
    // sweep.
    marks.swap(m_pendingMarks);
    m_database.insertMany(marks, db::InsertMode::insertOrIgnore);
}

// Splits off entries that are malformed or have no handler, adding a skip result for each to
// refused. Later steps call m_handlers(type)-> without a null check and depend on this filter.
// When nothing is refused the input list itself is returned, which with Qt's implicit sharing
// copies no entry.
QList<ChangelogEntry> ChangelogReplayRepositoryImpl::admit(const QList<ChangelogEntry>& entries,
                                                           QList<ReplayResult>& refused) {
    QList<ChangelogEntry> admitted;
    bool anyRefused = false;
    for (const ChangelogEntry& entry : entries) {
        std::optional<QString> problem = refusal(entry);
        std::optional<SkipReason> reason;
        if (problem) {
            reason = SkipReason::invalidEntry;
        } else if (!m_handlers || m_handlers(entry.objectType) == nullptr) {
            problem = QStringLiteral("No handler for object type ") + entry.objectType;
            reason = SkipReason::unknownObjectType;
        }
        if (!reason) {
            if (anyRefused) {
                admitted << entry;
            }
            continue;
        }
        if (!anyRefused) {
            // The first refusal: what came before it is admitted.
            anyRefused = true;
            // The distance to the first element is the index of this entry. If the first refusal
            // is at index 3, entries 0 to 2 are copied here and later good ones are appended one
            // by one.
            admitted = entries.mid(0, &entry - entries.constData());
        }
        Json data = Json::object();
        data["changelogId"] = entry.id;
        data["objectType"] = entry.objectType;
        data["objectId"] = entry.objectId;
        data["fieldName"] = entry.fieldName;
        data["reason"] = *problem;
        m_log->w(QStringLiteral("Replay: refused a change record that can never apply"), data);
        refused << ReplaySkipped{entry.id, *reason};
    }
    return anyRefused ? admitted : entries;
}

QCoro::Task<BatchPreprocessResult> ChangelogReplayRepositoryImpl::preprocess(QList<ChangelogEntry> admitted) {
    if (!m_preprocessor) {
        co_return BatchPreprocessResult::compute(std::move(admitted));
    }
    co_return co_await m_preprocessor->preprocess(std::move(admitted));
}

// The arguments are taken by value because the coroutine may suspend while sorting, and they must
// still be alive afterwards. Refused entries skip the replay but stay in entries, so the storing
// step still sees them.
QCoro::Task<BatchReplayResult> ChangelogReplayRepositoryImpl::applyBatchAndPersist(QList<ChangelogEntry> entries,
                                                                                   QString projectId, Persist persist) {
    if (entries.isEmpty()) {
        co_return BatchReplayResult();
    }
    m_log->d(QStringLiteral("Starting atomic batch apply + persist"), sizeData(entries.size()));
    QList<ReplayResult> refused;
    const QList<ChangelogEntry> admitted = admit(entries, refused);
    // Sorting (on a worker for large batches) happens before the transaction opens: nothing may wait
    // while it is open.
    const BatchPreprocessResult batch = co_await preprocess(admitted);
    co_return replayAndPersist(entries, batch, refused, projectId, persist);
}

// The same steps without a suspension point: sorting runs inline, whatever the batch size.
BatchReplayResult ChangelogReplayRepositoryImpl::applyBatchAndPersistNow(const QList<ChangelogEntry>& entries,
                                                                         const QString& projectId,
                                                                         const Persist& persist) {
    if (entries.isEmpty()) {
        return BatchReplayResult();
    }
    m_log->d(QStringLiteral("Starting atomic batch apply + persist"), sizeData(entries.size()));
    QList<ReplayResult> refused;
    const QList<ChangelogEntry> admitted = admit(entries, refused);
    return replayAndPersist(entries, BatchPreprocessResult::compute(admitted), refused, projectId, persist);
}

// Replays, stores, retries older records and notes the waiting ones, in that order and in one
// transaction. A throw from one of these steps, persist included, rolls all of it back, is logged
// and is passed on.
BatchReplayResult ChangelogReplayRepositoryImpl::replayAndPersist(const QList<ChangelogEntry>& entries,
                                                                  const BatchPreprocessResult& batch,
                                                                  const QList<ReplayResult>& refused,
                                                                  const QString& projectId, const Persist& persist) {
    const qint64 size = static_cast<qint64>(entries.size());
    try {
        BatchReplayResult outcome = m_database.transaction([&] {
            m_log->d(QStringLiteral("Transaction started: applyBatch + insertReceivedChangelogs"), sizeData(size));
            BatchReplayResult result = replay(batch, projectId);
            // Refused entries join the results here, so the totals cover the whole received batch
            // and the checks below can find their ids.
            result = BatchReplayResult::fromResults(result.results + refused);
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

            // Everything of this project that the change-record table can hold is stored, also what could
            // not apply yet (it is tried again when a later batch touches its object) and what failed
            // (resending it would fail again). Entries of another project and entries the project guard
            // refused are not: they must never act as this project's records.
            QSet<QString> refusedIds;
            // A mismatch is a ReplayFailed recognised by its error text, so the places that report
            // one must keep using kProjectMismatch. An unknown object type is not collected: such
            // a record is still stored when it belongs to the session's project.
            for (const ReplayResult& r : result.results) {
                const auto* failed = std::get_if<ReplayFailed>(&r);
                if ((failed != nullptr && failed->error == QLatin1String(kProjectMismatch)) ||
                    isSkip(r, SkipReason::invalidEntry)) {
                    refusedIds.insert(failed != nullptr ? failed->changelogId : replayResultChangelogId(r));
                }
            }
            // When nothing has to be left out, the received list is passed on without building a
            // second one.
            const bool storeAll =
                refusedIds.isEmpty() && std::all_of(entries.begin(), entries.end(), [&](const auto& e) {
                    return ReplayProjectGuard::inSession(e, projectId);
                });
            QList<ChangelogEntry> toStore;
            if (!storeAll) {
                for (const ChangelogEntry& entry : entries) {
                    if (ReplayProjectGuard::inSession(entry, projectId) && !refusedIds.contains(entry.id)) {
                        toStore << entry;
                    }
                }
            }
            result.persisted = persist(m_database, storeAll ? entries : toStore);
            Json persisted = Json::object();
            persisted["persisted"] = *result.persisted;
            m_log->d(QStringLiteral("Changelogs persisted for forwarding"), persisted);
            // Earlier waiting records run before this batch's own are noted, so nothing from this
            // batch is tried again right away.
            retryPending(batch.entries, projectId);
            QStringList waiting;
            // Failures and missing rows may succeed once more records arrive. Ids refused above
            // are left out because they were not stored.
            for (const ReplayResult& r : result.results) {
                if ((std::holds_alternative<ReplayFailed>(r) || isSkip(r, SkipReason::rowNotFound)) &&
                    !refusedIds.contains(replayResultChangelogId(r))) {
                    waiting << replayResultChangelogId(r);
                }
            }
            // notePending() copies its rows out of changelogs, so it has to follow persist.
            notePending(waiting);
            Json committed = Json::object();
            committed["batchSize"] = result.total;
            committed["successCount"] = result.success;
            committed["persisted"] = *result.persisted;
            m_log->i(QStringLiteral("Transaction committed: batch apply + persist successful"), committed);
            return result;
        });
        return outcome;
    } catch (...) {
        m_log->e(QStringLiteral("Transaction failed, rolling back"), nullptr, LogError(std::current_exception()));
        throw;
    }
}

// Replays without storing, so nothing is added to replay_pending and older waiting records are not
// retried. replay() opens its own transaction here unless the connection is already in one.
QCoro::Task<BatchReplayResult> ChangelogReplayRepositoryImpl::applyBatch(QList<ChangelogEntry> entries,
                                                                         QString projectId) {
    if (entries.isEmpty()) {
        co_return BatchReplayResult();
    }
    QList<ReplayResult> refused;
    const QList<ChangelogEntry> admitted = admit(entries, refused);
    const BatchPreprocessResult batch = co_await preprocess(admitted);
    BatchReplayResult result = replay(batch, projectId);
    co_return BatchReplayResult::fromResults(result.results + refused);
}

BatchReplayResult ChangelogReplayRepositoryImpl::applyBatchNow(const QList<ChangelogEntry>& entries,
                                                               const QString& projectId) {
    if (entries.isEmpty()) {
        return BatchReplayResult();
    }
    QList<ReplayResult> refused;
    const QList<ChangelogEntry> admitted = admit(entries, refused);
    BatchReplayResult result = replay(BatchPreprocessResult::compute(admitted), projectId);
    return BatchReplayResult::fromResults(result.results + refused);
}

void ChangelogReplayRepositoryImpl::notePending(const QStringList& changelogIds) {
    if (changelogIds.isEmpty()) {
        return;
    }
    // The ids travel as one JSON parameter that json_each unpacks, so a long list does not run
    // into SQLite's limit on bound parameters. INSERT OR IGNORE lets a record that already waits
    // be noted again.
    Json ids = Json::array();
    for (const QString& id : changelogIds) {
        ids.push_back(id);
    }
    // Only what the caller stored can wait: the rest is delivered again.
    m_database.customUpdate(QStringLiteral("INSERT OR IGNORE INTO replay_pending (changelog_id, project_id, object_id) "
                                           "SELECT id, project_id, object_id FROM changelogs WHERE id IN (SELECT value "
                                           "FROM json_each(?))"),
                            {toJsonText(ids)});
}

// Finds stored records that wait for an object this batch touches and replays them. With an update
// of X waiting because its row was missing, a batch that adds X brings the update back here, after
// the add was applied.
void ChangelogReplayRepositoryImpl::retryPending(const QList<ChangelogEntry>& batch, const QString& projectId) {
    QSet<QString> objects;
    QSet<QString> batchIds;
    for (const ChangelogEntry& entry : batch) {
        if (ReplayProjectGuard::inSession(entry, projectId)) {
            objects.insert(entry.objectId);
        }
        // Ids are collected for every entry, in session or not, to keep this batch's records out
        // of the retry.
        batchIds.insert(entry.id);
    }
    if (objects.isEmpty()) {
        return;
    }
    Json ids = Json::array();
    for (const QString& object : objects) {
        ids.push_back(object);
    }
    // Stored records of these objects that could not apply when they arrived, oldest first.
    const auto rows = m_database.customSelect(
        QStringLiteral(
            "SELECT c.* FROM replay_pending p JOIN changelogs c ON c.id = p.changelog_id WHERE p.project_id = "
            "? AND p.object_id IN (SELECT value FROM json_each(?)) ORDER BY c.created_at, "
            "c.origin_device_id, c.local_index"),
        {projectId, toJsonText(ids)});
    // compute() is not used: the query's order, oldest first, is kept and deletedObjects stays
    // empty. replay() then takes a delete's time from the delete entry itself.
    BatchPreprocessResult pending;
    for (const db::SqlRow& row : rows) {
        ChangelogEntry entry = ChangelogEntry::fromRow(m_database.changelogs().map(row));
        if (!batchIds.contains(entry.id) && m_handlers && m_handlers(entry.objectType) != nullptr) {
            pending.entries << std::move(entry);
        }
    }
    if (pending.entries.isEmpty()) {
        return;
    }
    Json data = Json::object();
    data["pendingCount"] = pending.totalCount();
    m_log->d(QStringLiteral("Retrying stored entries that could not apply when they arrived"), data);
    // During the retry applyCore() also marks updates and deletes that change nothing, since they
    // leave the waiting table and would otherwise have no mark. The flag must be cleared on both
    // ways out, or later batches would be marked the same way.
    m_markEverySettled = true;
    BatchReplayResult retried;
    try {
        retried = replay(pending, projectId);
        m_markEverySettled = false;
    } catch (...) {
        m_markEverySettled = false;
        throw;
    }
    // Failures and missing rows stay in replay_pending; all other outcomes leave it. With 5
    // waiting and 3 settled, 2 are reported as still pending.
    Json settled = Json::array();
    for (const ReplayResult& result : retried.results) {
        if (!std::holds_alternative<ReplayFailed>(result) && !isSkip(result, SkipReason::rowNotFound)) {
            settled.push_back(replayResultChangelogId(result));
        }
    }
    m_database.customUpdate(
        QStringLiteral("DELETE FROM replay_pending WHERE changelog_id IN (SELECT value FROM json_each(?))"),
        {toJsonText(settled)});
    Json outcome = Json::object();
    outcome["pendingCount"] = retried.total;
    outcome["applied"] = retried.success;
    outcome["stillPending"] = retried.total - static_cast<int>(settled.size());
    m_log->d(QStringLiteral("Stored entries retried"), outcome);
}

// Collects the fields each added object is to be created with, since an add entry carries a single
// field. If the batch has name = B and earlier records have name = A and type = x, the result is
// name = B and type = x.
QHash<QString, ReplayFields> ChangelogReplayRepositoryImpl::buildAddFields(const QList<ChangelogEntry>& entries,
                                                                           QSet<QString>& storedAddObjects) {
    QHash<QString, ReplayFields> fields;
    for (const ChangelogEntry& entry : entries) {
        if (entry.actionType == ChangelogActionType::add) {
            fields[entry.objectId].insert(BaseTableHandler::normalizeFieldName(entry.fieldName), entry.afterValue);
        }
    }
    // Fields of these objects recorded in earlier batches fill what this batch does not carry.
    const QStringList objects = fields.keys();
    // Ids are bound in chunks to limit the number of placeholders in one statement.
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
            const QString object = row.value(QStringLiteral("object_id")).toText();
            storedAddObjects.insert(object);
            ReplayFields& objectFields = fields[object];
            const QString field =
                BaseTableHandler::normalizeFieldName(row.value(QStringLiteral("field_name")).toText());
            // A field from the batch wins, even with a null value, because the test is on the key.
            if (!objectFields.contains(field)) {
                const db::SqlValue& value = row.value(QStringLiteral("after_value"));
                objectFields.insert(field, value.isNull() ? std::nullopt : std::optional<QString>(value.toText()));
            }
        }
    }
    return fields;
}

// Reads the marks in bulk, so that the walk tests entries against a set instead of running a query
// for each. A repeated id is asked for once.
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

// Applies one entry through its table handler and decides whether to mark it. Already marked
// entries, unknown types and rows of another project are turned away, in that order, before the
// handler runs.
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
    m_log->v(QStringLiteral("Delegating to table handler"), [&] {
        return Json{{"handler", entry.objectType}, {"actionType", changelogActionText(entry.actionType)}};
    });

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
        // A throwing handler fails its own entry and the walk goes on; the transaction is not
        // abandoned for it.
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
    // Marked entries are skipped on redelivery. A missing row is left unmarked so that it can be
    // tried again. An update that changed nothing is not marked in a normal sweep, but an add is,
    // and during a retry of waiting records both are.
    if (std::holds_alternative<ReplaySuccess>(result) || isSkip(result, SkipReason::deletedRow) ||
        (isSkip(result, SkipReason::noChange) && (accumulatedFields.has_value() || m_markEverySettled))) {
        mark(entry.id, applied);
    }
    return result;
}

// Logs once per device while this object lives. An entry dated exactly at the bound is not
// reported; one later than it is.
void ChangelogReplayRepositoryImpl::warnAheadOfClock(const QList<ChangelogEntry>& entries, const DateTime& bound) {
    for (const ChangelogEntry& entry : entries) {
        if (!bound.isBefore(entry.createdAt) || m_peersAheadOfClock.contains(entry.originDeviceId)) {
            continue;
        }
        m_peersAheadOfClock.insert(entry.originDeviceId);
        Json data = Json::object();
        data["originDeviceId"] = entry.originDeviceId;
        data["createdAt"] = entry.createdAt.toUtc().toIso8601String();
        data["bound"] = bound.toUtc().toIso8601String();
        m_log->w(QStringLiteral("Replay: a peer's change records are dated ahead of this device's clock and lose to "
                                "current changes"),
                 data);
    }
}

// Decides whether an entry concerns an object that is gone or hangs from an owner that is gone.
// Returns nullopt when it should be applied normally. Otherwise it removes what the missing owner
// would have taken along and marks the entry, so that it does not bring the object back. The
// caller must rule out deletes and applied entries first.
std::optional<ReplayResult> ChangelogReplayRepositoryImpl::settleIfGone(const ChangelogEntry& entry, Sweep& sweep) {
    const std::optional<ReplayFields> fields = sweep.fieldsFor(entry);
    const QString field = BaseTableHandler::normalizeFieldName(entry.fieldName);
    QList<ReplayTombstones::Object> roots;
    bool ownerGone = false;
    for (const OwnerReference& reference : kOwnerReferences) {
        if (entry.objectType != QLatin1String(reference.objectType)) {
            continue;
        }
        // An add is judged by every field its object is known to have, an update by the field it writes.
        const QString name = QString::fromLatin1(reference.field);
        // For an update this looks at the value being written: a relation update that sets
        // sourceId to a deleted node matches, one that sets another field does not.
        const std::optional<QString> owner =
            fields ? fields->value(name) : (field == name ? entry.afterValue : std::nullopt);
        if (!owner || !sweep.deadOwners.contains(*owner)) {
            continue;
        }
        ownerGone = true;
        if (reference.carry != nullptr) {
            const QString carryField = QString::fromLatin1(reference.carry);
            std::optional<QString> carried = fields ? fields->value(carryField) : std::nullopt;
            // An update does not carry the child's id, and an add may not know it yet, so it is
            // then read from the stored row.
            if (!carried) {
                carried = m_handlers(entry.objectType)->getFieldValue(entry.objectId, carryField);
            }
            if (carried && !carried->isEmpty()) {
                roots << ReplayTombstones::Object{QString::fromLatin1(reference.carryType), *carried};
            }
        }
    }
    if (!ownerGone && !sweep.gone.contains(entry.objectId)) {
        return std::nullopt;
    }
    if (ownerGone) {
        // Rows are about to be removed, so the project check that applyCore() would make has to
        // happen here.
        if (!m_projectGuard.allows(entry, sweep.projectId, fields)) {
            Json data = Json::object();
            data["changelogId"] = entry.id;
            data["objectType"] = entry.objectType;
            data["objectId"] = entry.objectId;
            data["fieldName"] = entry.fieldName;
            m_log->w(QStringLiteral("Entry touches a row outside the session's project"), data);
            return ReplayFailed{entry.id, QString::fromLatin1(kProjectMismatch)};
        }
        // What the owner's removal took with it on the devices that had this row already goes here too.
        roots.prepend(ReplayTombstones::Object{entry.objectType, entry.objectId});
        QList<ReplayTombstones::Object> doomed;
        // Everything is collected before the removal, because the links that lead to it disappear
        // with the rows. For a relation r from deleted node A to node B, the roots are r and B.
        for (const ReplayTombstones::Object& root : roots) {
            doomed << m_tombstones.collect(root);
        }
        m_tombstones.remove(sweep.projectId, doomed);
        forgetCachedRows();
        sweep.bury(doomed);
    }
    // A settled relation leaves its link noted too, as a deleted one does in applyTracked(), even
    // though its row may not have existed here.
    if (entry.objectType == QLatin1String("relations")) {
        const auto end = [&](const QString& name) {
            return fields ? fields->value(name) : (field == name ? entry.afterValue : std::nullopt);
        };
        m_tombstones.noteRelation(sweep.projectId, entry.objectId, end(QStringLiteral("sourceId")),
                                  end(QStringLiteral("targetId")));
    }
    Json data = Json::object();
    data["changelogId"] = entry.id;
    data["objectType"] = entry.objectType;
    data["objectId"] = entry.objectId;
    data["gone"] = ownerGone ? "owner" : "object";
    m_log->d(QStringLiteral("Replay: change of an object that is gone settled as applied"), data);
    mark(entry.id, sweep.applied);
    return ReplaySkipped{entry.id, SkipReason::alreadyApplied};
}

// Wraps applyCore() with what must be read before a delete and what must be done after it.
ReplayResult ChangelogReplayRepositoryImpl::applyTracked(const ChangelogEntry& entry, Sweep& sweep) {
    // An owner's delete takes what hangs from it (a node its subtree), also what a peer may still be adding
    // to it: those rows are noted, so that their records arriving later settle instead of bringing them back.
    const bool removesNode = entry.actionType == ChangelogActionType::deletion &&
                             ReplayTombstones::ownsRows(entry.objectType) && !sweep.applied.contains(entry.id);
    QList<ReplayTombstones::Object> doomed;
    if (removesNode) {
        // Collected before applyCore() runs, since afterwards the delete may have taken the rows
        // that lead to the dependants.
        doomed = m_tombstones.collect({entry.objectType, entry.objectId});
    }
    // A relation's delete keeps the link it made, so that its parent's removal, arriving later, still
    // reaches the child.
    const bool removesRelation = entry.actionType == ChangelogActionType::deletion &&
                                 entry.objectType == QLatin1String("relations") && !sweep.applied.contains(entry.id);
    std::optional<QString> source;
    std::optional<QString> target;
    if (removesRelation) {
        BaseTableHandler* relations = m_handlers(entry.objectType);
        // The two ends have to be read while the relation's row still exists.
        source = relations->getFieldValue(entry.objectId, QStringLiteral("sourceId"));
        target = relations->getFieldValue(entry.objectId, QStringLiteral("targetId"));
    }
    ReplayResult result = applyCore(entry, sweep.projectId, sweep.applied, sweep.fieldsFor(entry));
    // A delete may cascade into any table, and a written id moves a row (and what references it).
    if (entry.actionType == ChangelogActionType::deletion ||
        BaseTableHandler::normalizeFieldName(entry.fieldName) == QLatin1String("id")) {
        forgetCachedRows();
    }
    // The removal waits for the delete to land; after a failed delete the collected rows stay as
    // they were.
    if (removesNode && lands(result)) {
        m_tombstones.remove(sweep.projectId, doomed);
        forgetCachedRows();
        sweep.bury(doomed);
    }
    if (removesRelation && lands(result)) {
        m_tombstones.noteRelation(sweep.projectId, entry.objectId, source, target);
    }
    return result;
}

// Runs the whole sequence for a sorted batch: gather what is known, walk the entries, retry
// missing rows, settle deferred losers, check for orphans, write the marks. Results come back in
// the order of batch.entries.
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
    // Entries of another project take no part at all: their fields neither fill rows nor win fields, and
    // their deletes delete nothing here.
    QList<ChangelogEntry> inProject;
    const bool allInProject = std::all_of(sweep.entries.begin(), sweep.entries.end(), [&](const ChangelogEntry& entry) {
        return ReplayProjectGuard::inSession(entry, projectId);
    });
    if (allInProject) {
        inProject = sweep.entries;
    }
    QHash<QString, DateTime> deletedInBatch;
    QSet<QString> lookupIds;
    for (const ChangelogEntry& entry : sweep.entries) {
        if (!ReplayProjectGuard::inSession(entry, projectId)) {
            continue;
        }
        if (!allInProject) {
            inProject << entry;
        }
        // These ids are looked up as possibly gone: the objects themselves here, the owners they
        // name further down.
        lookupIds.insert(entry.objectId);
        if (entry.actionType == ChangelogActionType::deletion) {
            // deletedObjects is empty when waiting records are retried, and the delete's own time
            // is used then.
            const auto earliest = batch.deletedObjects.constFind(entry.objectId);
            deletedInBatch.insert(entry.objectId,
                                  earliest != batch.deletedObjects.constEnd() ? *earliest : entry.createdAt);
            if (ReplayTombstones::ownsRows(entry.objectType)) {
                sweep.deadOwners.insert(entry.objectId);
            }
        }
    }
    const DateTime aheadBound = m_clock->now().toUtc().add(kAheadOfClockBound);
    warnAheadOfClock(inProject, aheadBound);
    // Drops marks left by an earlier replay that threw before writing them; the rows they stood
    // for were rolled back.
    m_pendingMarks.clear();
    // A replay that throws leaves no handler answering from rows read before it.
    struct CachingEnd {
        ChangelogReplayRepositoryImpl* self;
        ~CachingEnd() { self->stopCachingRows(); }
    } cachingEnd{this};
    const auto sweepAll = [&] {
        QSet<QString> storedAddObjects;
        sweep.addFields = buildAddFields(inProject, storedAddObjects);
        // Owners have to be in lookupIds before the tombstone lookup, or settleIfGone() could not
        // know that an owner was deleted in an earlier batch.
        for (const ReplayFields& fields : std::as_const(sweep.addFields)) {
            for (const OwnerReference& reference : kOwnerReferences) {
                if (const std::optional<QString> owner = fields.value(QString::fromLatin1(reference.field))) {
                    lookupIds.insert(*owner);
                }
            }
        }
        // Updates can point a row at another owner, so the value they write is looked up as well.
        for (const ChangelogEntry& entry : inProject) {
            if (!entry.afterValue || entry.actionType != ChangelogActionType::update) {
                continue;
            }
            const QString field = BaseTableHandler::normalizeFieldName(entry.fieldName);
            for (const OwnerReference& reference : kOwnerReferences) {
                if (entry.objectType == QLatin1String(reference.objectType) &&
                    field == QLatin1String(reference.field)) {
                    lookupIds.insert(*entry.afterValue);
                }
            }
        }
        // Rows are cached for the walk below, which is why the steps that remove rows call
        // forgetCachedRows() afterwards.
        cacheRows(inProject);
        const ReplayTombstones::Known known = m_tombstones.lookup(projectId, lookupIds);
        sweep.gone = known.gone;
        // Joined, not replaced: deadOwners already holds the owners this batch deletes.
        sweep.deadOwners.unite(known.deadOwners);
        sweep.applied = preloadApplied(sweep.entries);
        if (!sweep.applied.isEmpty()) {
            Json data = Json::object();
            data["preloadedApplied"] = static_cast<qint64>(sweep.applied.size());
            data["batchSize"] = batch.totalCount();
            m_log->d(QStringLiteral("Preloaded already-applied changelog IDs for batch"), data);
        }
        // Gets the entries of this project alone, so a record of another project cannot beat a
        // value here.
        sweep.superseded = m_lwwWinners->supersededUpdates(inProject, aheadBound, storedAddObjects);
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
        // Each pass adds exactly one result, which keeps results aligned with entries.
        for (qsizetype i = 0; i < sweep.entries.size(); ++i) {
            const ChangelogEntry& entry = sweep.entries.at(i);
            if (!ReplayProjectGuard::inSession(entry, projectId)) {
                // A peer may only change the project this session is about.
                sweep.results << ReplayFailed{entry.id, QString::fromLatin1(kProjectMismatch)};
                continue;
            }
            const bool isDelete = entry.actionType == ChangelogActionType::deletion;
            const auto deleted = deletedInBatch.constFind(entry.objectId);
            // A delete in the batch takes precedence over the other changes of its object. With a
            // delete at 10:00, a change from 09:00 is simply out of date and is marked; one from
            // 10:00 or 11:00 is skipped as deletedRow, left unmarked and counted for the data-loss
            // warning.
            if (!isDelete && deleted != deletedInBatch.constEnd()) {
                if (entry.createdAt.isBefore(*deleted)) {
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
                continue;
            }
            // Entries already applied go on to applyTracked(), which reports them as such, so they
            // are not settled twice.
            if (!isDelete && !sweep.applied.contains(entry.id)) {
                if (std::optional<ReplayResult> settled = settleIfGone(entry, sweep)) {
                    sweep.results << *settled;
                    continue;
                }
            }
            const auto winner = sweep.superseded.constFind(entry.id);
            // An add that loses its field still has to make its row when there is none yet; the newer
            // value then follows as an update.
            const bool loses = winner != sweep.superseded.constEnd() && !sweep.applied.contains(entry.id) &&
                               (entry.actionType != ChangelogActionType::add ||
                                m_handlers(entry.objectType)->rowExists(entry.objectId));
            if (!loses) {
                ReplayResult result = applyTracked(entry, sweep);
                // Entries are ordered by device, so an update can precede the add from another
                // device that makes its row. It gets a second try after the walk.
                if (isSkip(result, SkipReason::rowNotFound)) {
                    retry << i;
                }
                sweep.results << result;
            } else if (!sweep.batchIds.contains(*winner)) {
                // The winner is not part of this batch but a change held from before, so the older
                // value is finished with.
                mark(entry.id, sweep.applied);
                sweep.results << ReplaySkipped{entry.id, SkipReason::superseded};
            } else {
                // The winner may still fail or find no row, so the loser is not marked yet.
                sweep.deferredLosers.emplace(i, entry);
                sweep.results << ReplaySkipped{entry.id, SkipReason::superseded};
            }
        }

        if (!retry.isEmpty()) {
            Json data = Json::object();
            data["retryCount"] = static_cast<qint64>(retry.size());
            m_log->d(QStringLiteral("Retrying entries skipped as rowNotFound after first sweep"), data);
            // One more pass is made, in the original order; what still finds no row stays
            // rowNotFound.
            for (const qsizetype index : retry) {
                sweep.results[index] = applyTracked(sweep.entries.at(index), sweep);
            }
        }
        // Must follow the retry, which can still change whether a winner landed.
        settleDeferredLosers(sweep);
        stopCachingRows();
        ChangelogOrphanCleanup(m_database).cleanup(sweep.entries, sweep.results, sweep.addFields);
        // Marks are written in the same transaction as the rows, so neither can be kept without
        // the other.
        writePendingMarks();
    };
    // Inside a caller's transaction (the batch's apply and persist) the sweep joins it. A savepoint of its
    // own would serve only a caller that catches the sweep's failure and goes on, which none does, and it
    // costs: SQLite copies every page the sweep touches into the savepoint's journal and walks that journal
    // at the end of every statement, a growing share of a large batch.
    if (m_database.connection().inTransaction()) {
        sweepAll();
    } else {
        m_database.transaction(sweepAll);
    }
    logSummary(sweep.entries, sweep.results, correlation, sweep);
    return BatchReplayResult::fromResults(sweep.results);
}

// Tells each handler which rows the batch touches, with an id listed once per type, and remembers
// the handlers so that their caches can be dropped or ended later.
void ChangelogReplayRepositoryImpl::cacheRows(const QList<ChangelogEntry>& entries) {
    stopCachingRows();
    if (!m_handlers) {
        return;
    }
    std::map<QString, QStringList> idsByType;
    QSet<QString> seen;
    for (const ChangelogEntry& entry : entries) {
        // The separator keeps type and id apart, so that ab with c and a with bc give different
        // keys.
        const QString key = entry.objectType + QChar(u'\x1f') + entry.objectId;
        if (!seen.contains(key)) {
            seen.insert(key);
            idsByType[entry.objectType] << entry.objectId;
        }
    }
    for (const auto& [type, ids] : idsByType) {
        if (BaseTableHandler* handler = m_handlers(type)) {
            handler->cacheRows(ids);
            m_cachingHandlers.push_back(handler);
        }
    }
}

// The handlers stay listed, unlike in stopCachingRows(), so the next removal reaches them again.
void ChangelogReplayRepositoryImpl::forgetCachedRows() {
    for (BaseTableHandler* handler : m_cachingHandlers) {
        handler->forgetRows();
    }
}

// Runs at the end of a sweep and again from CachingEnd; the second call finds an empty list and
// does nothing.
void ChangelogReplayRepositoryImpl::stopCachingRows() {
    for (BaseTableHandler* handler : m_cachingHandlers) {
        handler->stopCaching();
    }
    m_cachingHandlers.clear();
}

// Decides the losers whose winner was in the same batch. If an update from 11:00 beat one from
// 10:00 but then failed, the 10:00 value is applied after all; if it landed, the older one is just
// marked. Without this step a failed winner would cost both values.
void ChangelogReplayRepositoryImpl::settleDeferredLosers(Sweep& sweep) {
    if (sweep.deferredLosers.empty()) {
        return;
    }
    QSet<QString> landed;
    for (const ReplayResult& result : sweep.results) {
        // noChange, alreadyApplied and superseded count as landed because the winner is then
        // settled; rowNotFound, deletedRow and failures do not count.
        if (std::holds_alternative<ReplaySuccess>(result) || isSkip(result, SkipReason::noChange) ||
            isSkip(result, SkipReason::alreadyApplied) || isSkip(result, SkipReason::superseded)) {
            landed.insert(replayResultChangelogId(result));
        }
    }
    // The map runs in index order, so the losers are applied in replay order.
    for (const auto& [index, loser] : sweep.deferredLosers) {
        if (landed.contains(sweep.superseded.value(loser.id))) {
            mark(loser.id, sweep.applied);
        } else {
            sweep.results[index] = applyTracked(loser, sweep);
        }
    }
}

void ChangelogReplayRepositoryImpl::logSummary(const QList<ChangelogEntry>& entries, const QList<ReplayResult>& results,
                                               const std::optional<QString>& correlation, const Sweep& sweep) {
    QHash<QString, QString> typeOf;
    std::map<QString, QSet<QString>> incoming;
    for (const ChangelogEntry& entry : entries) {
        typeOf.insert(entry.id, entry.objectType);
        // Ids go into a set, so an entry delivered twice in one batch counts once here, while the
        // counts below go by result.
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
            // The skip count includes the two finer ones: three skips, one of them already applied
            // and one deletedRow, give skipped 3, duplicate 1 and deleteWins 1.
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
    // Filled only by changes dated at or after a delete in the same batch; a deletedRow skip from
    // a handler raises deleteWins without causing this warning.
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
