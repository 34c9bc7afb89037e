/*
 * Turns one insert, update or delete into change records, one per recorded field, and stores them
 * as one batch. The three public calls feed record, which stops early when recording is disabled,
 * lets buildChangelogs choose, number, date and hash the records, and passes them to
 * insertChangelogs. An update may be dated ahead of the clock to beat changes already held for its
 * fields. When local indexes clash with stored ones, the batch is renumbered and tried again;
 * other database errors go straight to the caller.
 */
#include "core/shared/changelog/changelog_repository_impl.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/shared/changelog/ahead_of_clock.h"
#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/changelog/field_name.h"
#include "core/shared/changelog/sensitive_field_policy.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/database_state_logger.h"
#include "core/util/json.h"

#include <QSet>

#include <algorithm>

namespace tovrin {

namespace {

// Wording for log lines only: an add reads "insert" here, while the stored action text is "add".
QString operationName(ChangelogActionType action) {
    switch (action) {
    case ChangelogActionType::add:
        return QStringLiteral("insert");
    case ChangelogActionType::update:
        return QStringLiteral("update");
    case ChangelogActionType::deletion:
        return QStringLiteral("delete");
    }
    return QString();
}

} // namespace

ChangelogRepositoryImpl::ChangelogRepositoryImpl(db::Database& database, std::shared_ptr<IdGenerator> idGenerator,
                                                 std::shared_ptr<Clock> clock,
                                                 std::shared_ptr<LocalIndexProvider> localIndexProvider,
                                                 std::shared_ptr<ChangelogHashGenerator> hashGenerator)
    : m_database(database), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_localIndexProvider(std::move(localIndexProvider)), m_hashGenerator(std::move(hashGenerator)),
      m_log(AppLogger::tag(QStringLiteral("ChangelogRepository"))) {}

void ChangelogRepositoryImpl::recordInsert(const ChangelogContext& context, const QString& objectId,
                                           const QString& objectType, const FieldMap& fields) {
    // With no old fields, each record's before side comes from a default FieldValue.
    record(ChangelogActionType::add, context, objectId, objectType, fields, {}, static_cast<qint64>(fields.size()));
}

void ChangelogRepositoryImpl::recordUpdate(const FieldMap& newFields, const FieldMap& oldFields,
                                           const ChangelogContext& context, const QString& objectId,
                                           const QString& objectType) {
    record(ChangelogActionType::update, context, objectId, objectType, newFields, oldFields,
           static_cast<qint64>(newFields.size()));
}

void ChangelogRepositoryImpl::recordDelete(const ChangelogContext& context, const QString& objectId,
                                           const QString& objectType, const FieldMap& fields) {
    // The mirror of an insert: the deleted row's fields become the before side and the after side
    // stays at the default.
    record(ChangelogActionType::deletion, context, objectId, objectType, {}, fields,
           static_cast<qint64>(fields.size()));
}

void ChangelogRepositoryImpl::record(ChangelogActionType action, const ChangelogContext& context,
                                     const QString& objectId, const QString& objectType, const FieldMap& newFields,
                                     const FieldMap& oldFields, qint64 fieldCount) {
    const QString operation = operationName(action);
    // Checked before anything is built, so a skipped operation takes no local index and writes
    // nothing.
    if (ChangelogScope::isDisabled()) {
        AppLogger::changelog()->d(QStringLiteral("Recording disabled - skipping ") + operation);
        return;
    }
    Json data = Json::object();
    data["objectType"] = objectType;
    data["objectId"] = objectId;
    data["fieldCount"] = fieldCount;
    m_log->d(QStringLiteral("Recording ") + operation, data);
    std::vector<db::ChangelogsCompanion> records =
        buildChangelogs(action, context, objectId, objectType, newFields, oldFields);
    // Taken now because the next statement moves the vector away.
    const qint64 count = static_cast<qint64>(records.size());
    insertChangelogs(std::move(records), context.deviceId);
    Json done = Json::object();
    done["changelogCount"] = count;
    done["operation"] = operation;
    AppLogger::changelog()->i(QStringLiteral("Recorded changelog(s)"), done);
}

// Joins nine parts with '|' in a fixed order, for example p1|u1|d1|add|task|t1|title||Milk for an
// insert without a before text. The record id, local index and time are left out, which is why
// insertChangelogs can renumber a record without hashing it again. Another order or separator
// would give a different hash for the same content.
QString ChangelogRepositoryImpl::recordHash(const ChangelogContext& context, ChangelogActionType action,
                                            const QString& objectType, const QString& objectId, const QString& field,
                                            const std::optional<QString>& before,
                                            const std::optional<QString>& after) const {
    const QStringList parts = {
        context.projectId, context.userId, context.deviceId,           changelogActionText(action), objectType,
        objectId,          field,          before.value_or(QString()), after.value_or(QString())};
    return m_hashGenerator->hash(parts.join(QLatin1Char('|')));
}

std::vector<db::ChangelogsCompanion>
ChangelogRepositoryImpl::buildChangelogs(ChangelogActionType action, const ChangelogContext& context,
                                         const QString& objectId, const QString& objectType, const FieldMap& newFields,
                                         const FieldMap& oldFields) {
    DateTime createdAt = m_clock->now();
    // Reserved before any field is looked at: an operation without records still uses up one index.
    const qint64 start = m_localIndexProvider->getNextIndex(context.deviceId);

    QStringList keys;
    QSet<QString> seen;
    // Old fields come first, then those found only in the new map, each key once: old {a, b} and
    // new {b, c} give a, b, c. This order decides the local indexes.
    for (const FieldMap* fields : {&oldFields, &newFields}) {
        for (const auto& [key, value] : *fields) {
            if (!seen.contains(key)) {
                seen.insert(key);
                keys << key;
            }
        }
    }

    if (action == ChangelogActionType::update && !keys.isEmpty()) {
        // The records of one update share this time. Inserts and deletes keep the clock's time.
        createdAt = winningTime(context, objectId, keys, createdAt);
    }

    std::vector<db::ChangelogsCompanion> records;
    for (const QString& key : keys) {
        // A sensitive field gets no record at all, so neither its texts nor a hash of them reaches
        // the table.
        if (SensitiveFieldPolicy::isSensitive(objectType, key)) {
            continue;
        }
        const FieldValue* beforeValue = findField(oldFields, key);
        const FieldValue* afterValue = findField(newFields, key);
        // A key missing from one map is compared and stored as a default FieldValue, so a field
        // present on one side only can still count as changed.
        const FieldValue before = beforeValue != nullptr ? *beforeValue : FieldValue();
        const FieldValue after = afterValue != nullptr ? *afterValue : FieldValue();
        // Only an update drops equal values; an insert or delete records each field that is not
        // sensitive, even one holding the default value.
        if (action == ChangelogActionType::update && before == after) {
            continue;
        }
        const std::optional<QString> beforeText = before.toRecordText();
        const std::optional<QString> afterText = after.toRecordText();
        // The index counts records made so far, not keys, so skipped fields leave no gap: with
        // start 40 and three keys of which the second is unchanged, the records get 40 and 41.
        db::ChangelogsCompanion record = db::ChangelogsCompanion::insert(
            m_idGenerator->generate(), context.projectId, context.userId, context.deviceId, changelogActionText(action),
            objectType, objectId, start + static_cast<qint64>(records.size()), key,
            recordHash(context, action, objectType, objectId, key, beforeText, afterText), createdAt,
            {.beforeValue = beforeText, .afterValue = afterText});
        records.push_back(std::move(record));
    }
    // A single record is covered by the index reserved at the start, so only larger batches move
    // the provider on.
    if (records.size() > 1) {
        m_localIndexProvider->advance(context.deviceId, static_cast<qint64>(records.size()));
    }
    return records;
}

// Finds a time at which this update comes after the changes already held for the same object and
// fields. Times are compared in whole seconds. Only adds and updates of this project from the
// current second up to the bound are read; without a competing row the clock's time is returned
// unchanged.
DateTime ChangelogRepositoryImpl::winningTime(const ChangelogContext& context, const QString& objectId,
                                              const QStringList& fields, const DateTime& now) {
    const qint64 second = now.toUtc().secondsSinceEpoch();
    // Both the wanted and the stored names are normalized, so two spellings of one field that
    // normalize alike still match.
    QSet<QString> wanted;
    for (const QString& field : fields) {
        wanted.insert(normalizeChangelogFieldName(field));
    }
    // Held changes dated more than ten minutes ahead lose to this one anyway (replay bounds them).
    const auto rows = m_database.customSelect(
        QStringLiteral("SELECT field_name, created_at, origin_device_id FROM changelogs WHERE project_id = ? AND "
                       "object_id = ? AND action_type IN ('add', 'update') AND created_at >= ? AND created_at <= ?"),
        {context.projectId, objectId, second,
         second + std::chrono::duration_cast<std::chrono::seconds>(kAheadOfClockBound).count()});
    // Stands for "no competing row"; a row that counts is never older than the current second.
    qint64 newest = -1;
    for (const db::SqlRow& row : rows) {
        if (!wanted.contains(normalizeChangelogFieldName(row.value(QStringLiteral("field_name")).toText()))) {
            continue;
        }
        const qint64 held = row.value(QStringLiteral("created_at")).toInteger();
        // A later row always competes. In the same second, only a row whose device id sorts before
        // this one's does, so this device's own rows from that second do not push the time on.
        if (held > second ||
            (held == second && row.value(QStringLiteral("origin_device_id")).toText() < context.deviceId)) {
            newest = std::max(newest, held);
        }
    }
    // One second past the newest competitor. With now at 1000, a held row at 1005 gives 1006; a
    // row at 1000 from device "A" gives 1001 for device "B", but leaves device "A" at its own
    // time.
    return newest < 0 ? now : DateTime::fromSecondsSinceEpoch(newest + 1, true);
}

// Recognizes the clash by its message, which may name the index, the column pair or both columns
// separately, as in "UNIQUE constraint failed: changelogs.origin_device_id,
// changelogs.local_index". A unique clash on other columns returns false, since new local indexes
// would not cure it.
bool ChangelogRepositoryImpl::isLocalIndexClash(const QString& errorText) {
    if (!errorText.contains(QLatin1String("UNIQUE constraint"))) {
        return false;
    }
    return errorText.contains(QLatin1String("idx_changelogs_device_order")) ||
           errorText.contains(QLatin1String("(origin_device_id, local_index)")) ||
           (errorText.contains(QLatin1String("origin_device_id")) && errorText.contains(QLatin1String("local_index")));
}

void ChangelogRepositoryImpl::insertBatch(const std::vector<db::ChangelogsCompanion>& records) {
    // A savepoint inside the caller's transaction: a clash leaves nothing of the batch behind, so the
    // retry renumbers a clean batch.
    m_database.transaction([&] {
        for (const db::ChangelogsCompanion& record : records) {
            m_database.insert(record);
        }
    });
}

// Takes the records by value because a retry rewrites their local indexes. The first try uses the
// numbers from buildChangelogs; only a local-index clash leads on to the retry loop.
void ChangelogRepositoryImpl::insertChangelogs(std::vector<db::ChangelogsCompanion> records, const QString& deviceId) {
    if (records.empty()) {
        return;
    }
    try {
        insertBatch(records);
        return;
    } catch (const db::DatabaseException& error) {
        if (!isLocalIndexClash(error.message())) {
            throw;
        }
        Json data = Json::object();
        data["originalError"] = error.message();
        AppLogger::changelog()->w(QStringLiteral("Local index collision detected, retrying with fresh local indexes"),
                                  data);
    }
    for (int attempt = 1; attempt <= kMaxRetryAttempts; ++attempt) {
        // Cleared before asking for a new start, so that the number does not come from the cached
        // count that has just clashed.
        m_localIndexProvider->clearCache();
        const qint64 start = m_localIndexProvider->getNextIndex(deviceId);
        // The whole batch is renumbered without gaps and in the same order: three records with a
        // new start of 57 become 57, 58 and 59. Ids, times and hashes stay as built.
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].localIndex = start + static_cast<qint64>(i);
        }
        if (records.size() > 1) {
            m_localIndexProvider->advance(deviceId, static_cast<qint64>(records.size()));
        }
        try {
            insertBatch(records);
        } catch (const db::DatabaseException& error) {
            // A different error ends the retries at once, and a clash on the last attempt is
            // rethrown, so the caller's transaction does not go on without its change records.
            if (!isLocalIndexClash(error.message()) || attempt == kMaxRetryAttempts) {
                throw;
            }
            Json data = Json::object();
            data["attempt"] = attempt;
            data["error"] = error.message();
            AppLogger::changelog()->w(QStringLiteral("Local index collision persisted after retry"), data);
            continue;
        }
        // Runs only after a successful retry, for the log. COUNT(*) without grouping yields
        // exactly one row even for an empty table, so front() has a row to read.
        const auto counted = m_database.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs"));
        DatabaseStateLogger::logPostOperationSnapshot(
            {{QStringLiteral("changelogs"), counted.front().value(QStringLiteral("n")).toInteger()}});
        Json data = Json::object();
        data["attempt"] = attempt;
        AppLogger::changelog()->i(QStringLiteral("Inserted changelogs after local-index retry"), data);
        return;
    }
}

} // namespace tovrin
