/*
 * Turns inserts, updates and deletions of objects into changelog records. Each record method logs,
 * settles which project the record belongs to and hands the values to the matching use case;
 * inserts and updates are first checked for empty foreign keys. Nothing is caught here, so an
 * exception from the context provider or a use case reaches the caller.
 */
#include "core/shared/changelog/base_changelog_recorder.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

BaseChangelogRecorder::BaseChangelogRecorder(const QString& recorderName,
                                             std::shared_ptr<ChangelogContextProvider> contextProvider,
                                             std::shared_ptr<RecordInsertChangelog> insert,
                                             std::shared_ptr<RecordUpdateChangelog> update,
                                             std::shared_ptr<RecordDeleteChangelog> deletion)
    : m_contextProvider(std::move(contextProvider)), m_insert(std::move(insert)), m_update(std::move(update)),
      m_delete(std::move(deletion)), m_log(AppLogger::tag(recorderName)) {}

// An explicit project id wins; without one the provider's current context decides.
ChangelogContext BaseChangelogRecorder::contextFor(const std::optional<QString>& projectId) {
    return projectId ? m_contextProvider->getContextWithProjectId(*projectId) : m_contextProvider->getCurrentContext();
}

// Resolves the project just as a record made without an explicit id does, so the two agree while
// the current context stays the same.
QString BaseChangelogRecorder::recordingProjectId() {
    return contextFor(std::nullopt).projectId;
}

void BaseChangelogRecorder::warnOnEmptyForeignKey(const QString& objectType, const QString& objectId,
                                                  const FieldMap& fields) {
    // Field maps may spell a key in camel case or snake case, so both forms are looked up.
    for (const char* key : {"nodeId", "node_id", "eventId", "event_id", "parameterId", "parameter_id"}) {
        const FieldValue* value = findField(fields, QString::fromLatin1(key));
        if (value == nullptr) {
            continue;
        }
        // Only a string that is present and empty counts; an absent field or a value of another
        // type is passed over. The warning does not stop the record from being written.
        const auto* text = std::get_if<QString>(&value->variant());
        if (text != nullptr && text->isEmpty()) {
            Json data = Json::object();
            data["objectType"] = objectType;
            data["objectId"] = objectId;
            data["field"] = key;
            m_log->w(QStringLiteral("Changelog written with empty foreign key \u2014 peer will orphan this row"), data);
        }
    }
}

void BaseChangelogRecorder::recordInsert(const QString& objectId, const QString& objectType, const FieldMap& fields,
                                         const std::optional<QString>& projectId) {
    m_log->d(QStringLiteral("Recording INSERT changelog for ") + objectType + QStringLiteral(": ") + objectId);
    warnOnEmptyForeignKey(objectType, objectId, fields);
    const ChangelogContext context = contextFor(projectId);
    m_insert->call({context, objectType, objectId, fields});
}

void BaseChangelogRecorder::recordUpdate(const FieldMap& newFields, const FieldMap& oldFields, const QString& objectId,
                                         const QString& objectType, const std::optional<QString>& projectId) {
    m_log->d(QStringLiteral("Recording UPDATE changelog for ") + objectType + QStringLiteral(": ") + objectId);
    // Only the new values are checked, as they are what the update leaves in the row.
    warnOnEmptyForeignKey(objectType, objectId, newFields);
    const ChangelogContext context = contextFor(projectId);
    // The old fields go before the new ones here, the reverse of this method's own parameters;
    // both are FieldMaps, so the compiler would not notice a swap.
    m_update->call({context, objectType, objectId, oldFields, newFields});
}

void BaseChangelogRecorder::recordDelete(const QString& objectId, const QString& objectType, const FieldMap& fields,
                                         const std::optional<QString>& projectId) {
    m_log->d(QStringLiteral("Recording DELETE changelog for ") + objectType + QStringLiteral(": ") + objectId);
    // The deletion use case may be null for a recorder that never deletes, and calling this is
    // then an error. The insert and update use cases have no such check and must be given if their
    // methods are used.
    if (!m_delete) {
        throw StateError(QStringLiteral("This recorder does not record deletions"));
    }
    const ChangelogContext context = contextFor(projectId);
    m_delete->call({context, objectType, objectId, fields});
}

} // namespace tovrin
