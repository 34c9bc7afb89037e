/*
 * Turns an insert, update or delete of one object into changelog records by handing its fields to
 * the repository. Every call follows the same path: a debug line that sums up the object and its
 * context, then the write, then an info line and a Right result. Nothing is caught here, so an
 * exception from the repository skips the success line and reaches the caller.
 */
#include "core/shared/changelog/record_changelog_use_cases.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

// The caller picks the key for the count, because an update reports changed fields while an insert
// or delete reports how many fields it was given.
Json changelogSummary(const ChangelogContext& context, const QString& objectType, const QString& objectId,
                      const char* countKey, qint64 count) {
    Json data = Json::object();
    data["objectType"] = objectType;
    data["objectId"] = objectId;
    data[countKey] = count;
    data["userId"] = context.userId;
    data["projectId"] = context.projectId;
    data["deviceId"] = context.deviceId;
    return data;
}

void logRecorded(const char* operation, const QString& objectType) {
    Json data = Json::object();
    data["operation"] = operation;
    data["objectType"] = objectType;
    AppLogger::useCase()->i(QStringLiteral("Changelog recorded successfully"), data);
}

} // namespace

FailureOr<Unit> RecordInsertChangelog::call(const RecordInsertChangelogParams& params) {
    AppLogger::useCase()->d(QStringLiteral("Recording INSERT changelog"),
                            changelogSummary(params.context, params.objectType, params.objectId, "fieldCount",
                                             static_cast<qint64>(params.fields.size())));
    m_repository->recordInsert(params.context, params.objectId, params.objectType, params.fields);
    logRecorded("INSERT", params.objectType);
    return Right(Unit{});
}

FailureOr<Unit> RecordUpdateChangelog::call(const RecordUpdateChangelogParams& params) {
    // The keys of both maps whose two values differ.
    qint64 changed = 0;
    QStringList counted;
    for (const FieldMap* fields : {&params.oldFields, &params.newFields}) {
        for (const auto& [key, value] : *fields) {
            // A key present in both maps turns up twice in this walk and must be counted once: old
            // {a, b} and new {b, c} give three comparisons, not four.
            if (counted.contains(key)) {
                continue;
            }
            counted << key;
            const FieldValue* before = findField(params.oldFields, key);
            const FieldValue* after = findField(params.newFields, key);
            // A key missing from one map is compared as a default FieldValue, so a field that is
            // absent on one side and default on the other counts as unchanged.
            const FieldValue oldValue = before != nullptr ? *before : FieldValue();
            const FieldValue newValue = after != nullptr ? *after : FieldValue();
            if (!(oldValue == newValue)) {
                ++changed;
            }
        }
    }
    AppLogger::useCase()->d(
        QStringLiteral("Recording UPDATE changelog"),
        changelogSummary(params.context, params.objectType, params.objectId, "changedFields", changed));
    // The new fields go first here, the reverse of the params struct. Both arguments have the same
    // type, so swapped maps would still compile.
    m_repository->recordUpdate(params.newFields, params.oldFields, params.context, params.objectId, params.objectType);
    logRecorded("UPDATE", params.objectType);
    return Right(Unit{});
}

FailureOr<Unit> RecordDeleteChangelog::call(const RecordDeleteChangelogParams& params) {
    AppLogger::useCase()->d(QStringLiteral("Recording DELETE changelog"),
                            changelogSummary(params.context, params.objectType, params.objectId, "fieldCount",
                                             static_cast<qint64>(params.fields.size())));
    m_repository->recordDelete(params.context, params.objectId, params.objectType, params.fields);
    logRecorded("DELETE", params.objectType);
    return Right(Unit{});
}

} // namespace tovrin
