#pragma once

#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// Replays users. A peer never changes this device's owner row, and a user's row is changed only by a
// record that user wrote (its user id is the row's id): a peer may relay another user's profile, never
// edit it.
class UsersTableHandler final : public BaseTableHandler {
public:
    explicit UsersTableHandler(db::Database& database, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                               std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>());

    QString objectType() const override { return QStringLiteral("users"); }
    std::optional<ReplayInsertRecord> toCompanion(const ReplayFields& fields, const QString& objectId,
                                                  const QString& projectId, const QString& userId) override;
    bool performFieldUpdate(const QString& id, const QString& field, const std::optional<QString>& value) override;
    bool performDelete(const QString& id) override;

protected:
    std::optional<QString> refusal(const ChangelogEntry& entry) override;

private:
    using Record = db::UsersCompanion;
    // The updatable fields and how an incoming value is written into each.
    static const std::vector<ReplayFieldWriter<Record>>& writers();

    bool isOwner(const QString& id) const;

    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<const WallClock> m_clock;
};

} // namespace tovrin
