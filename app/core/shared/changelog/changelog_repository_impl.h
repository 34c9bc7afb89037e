#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_action_type.h"
#include "core/shared/changelog/changelog_hash_generator.h"
#include "core/shared/changelog/changelog_repository.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/logger/tagged_logger.h"

#include <memory>
#include <vector>

namespace tovrin {

class ChangelogRepositoryImpl final : public ChangelogRepository {
public:
    static constexpr int kMaxRetryAttempts = 3;

    ChangelogRepositoryImpl(db::Database& database, std::shared_ptr<IdGenerator> idGenerator,
                            std::shared_ptr<Clock> clock, std::shared_ptr<LocalIndexProvider> localIndexProvider,
                            std::shared_ptr<ChangelogHashGenerator> hashGenerator);

    void recordInsert(const ChangelogContext& context, const QString& objectId, const QString& objectType,
                      const FieldMap& fields) override;
    void recordUpdate(const FieldMap& newFields, const FieldMap& oldFields, const ChangelogContext& context,
                      const QString& objectId, const QString& objectType) override;
    void recordDelete(const ChangelogContext& context, const QString& objectId, const QString& objectType,
                      const FieldMap& fields) override;

    // The hash of one record: SHA-256 over the nine texts joined with "|" (null as the empty text).
    QString recordHash(const ChangelogContext& context, ChangelogActionType action, const QString& objectType,
                       const QString& objectId, const QString& field, const std::optional<QString>& before,
                       const std::optional<QString>& after) const;

    // True when the error is a clash on the (origin device, local index) unique index.
    static bool isLocalIndexClash(const QString& errorText);

private:
    void record(ChangelogActionType action, const ChangelogContext& context, const QString& objectId,
                const QString& objectType, const FieldMap& newFields, const FieldMap& oldFields, qint64 fieldCount);
    std::vector<db::ChangelogsCompanion> buildChangelogs(ChangelogActionType action, const ChangelogContext& context,
                                                         const QString& objectId, const QString& objectType,
                                                         const FieldMap& newFields, const FieldMap& oldFields);
    // A change made here must win its fields on every device, also over a change received within the same
    // second from a device whose id sorts first: its time moves past the newest held change of its fields.
    DateTime winningTime(const ChangelogContext& context, const QString& objectId, const QStringList& fields,
                         const DateTime& now);
    void insertChangelogs(std::vector<db::ChangelogsCompanion> records, const QString& deviceId);
    void insertBatch(const std::vector<db::ChangelogsCompanion>& records);

    db::Database& m_database;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<LocalIndexProvider> m_localIndexProvider;
    std::shared_ptr<ChangelogHashGenerator> m_hashGenerator;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
