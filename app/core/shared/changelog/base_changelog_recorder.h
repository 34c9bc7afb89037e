#pragma once

#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "core/shared/logger/tagged_logger.h"

#include <memory>
#include <optional>

namespace tovrin {

// The base of every feature's change recorder. Its calls are synchronous and belong inside the
// transaction that changes the row; errors (no user loaded, no project open, a database error) are
// thrown so that the transaction rolls back with them.
class BaseChangelogRecorder {
public:
    virtual ~BaseChangelogRecorder() = default;

    void recordInsert(const QString& objectId, const QString& objectType, const FieldMap& fields,
                      const std::optional<QString>& projectId = std::nullopt);
    void recordUpdate(const FieldMap& newFields, const FieldMap& oldFields, const QString& objectId,
                      const QString& objectType, const std::optional<QString>& projectId = std::nullopt);
    void recordDelete(const QString& objectId, const QString& objectType, const FieldMap& fields,
                      const std::optional<QString>& projectId = std::nullopt);

    // The project the records without a project id of their own go to now: the open one. Throws as
    // recording would when no project is open or no user is loaded.
    QString recordingProjectId();

protected:
    // recorderName is the concrete recorder's class name, the tag of its log lines.
    BaseChangelogRecorder(const QString& recorderName, std::shared_ptr<ChangelogContextProvider> contextProvider,
                          std::shared_ptr<RecordInsertChangelog> insert, std::shared_ptr<RecordUpdateChangelog> update,
                          std::shared_ptr<RecordDeleteChangelog> deletion = nullptr);

    const std::shared_ptr<TaggedLogger>& log() const { return m_log; }

private:
    ChangelogContext contextFor(const std::optional<QString>& projectId);
    void warnOnEmptyForeignKey(const QString& objectType, const QString& objectId, const FieldMap& fields);

    std::shared_ptr<ChangelogContextProvider> m_contextProvider;
    std::shared_ptr<RecordInsertChangelog> m_insert;
    std::shared_ptr<RecordUpdateChangelog> m_update;
    std::shared_ptr<RecordDeleteChangelog> m_delete;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
