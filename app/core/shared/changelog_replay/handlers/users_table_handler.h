#pragma once

#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// Replays users; the owner's id, creation time and row are never changed by a peer.
class UsersTableHandler final : public BaseTableHandler {
public:
    explicit UsersTableHandler(db::Database& database, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                               std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>());

    QString objectType() const override { return QStringLiteral("users"); }
    std::optional<ReplayInsertRecord> toCompanion(const ReplayFields& fields, const QString& objectId,
                                                  const QString& projectId, const QString& userId) override;
    bool performFieldUpdate(const QString& id, const QString& field, const std::optional<QString>& value) override;
    bool performDelete(const QString& id) override;

private:
    using Record = db::UsersCompanion;
    // The updatable fields and how an incoming value is written into each.
    static const std::vector<ReplayFieldWriter<Record>>& writers();

    bool isOwner(const QString& id) const;

    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<const WallClock> m_clock;
};

} // namespace tovrin
