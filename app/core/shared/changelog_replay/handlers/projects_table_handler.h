#pragma once

#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// Replays projects; never hands a project of this device to another user.
class ProjectsTableHandler final : public BaseTableHandler {
public:
    explicit ProjectsTableHandler(db::Database& database, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                  std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>());

    QString objectType() const override { return QStringLiteral("projects"); }
    std::optional<ReplayInsertRecord> toCompanion(const ReplayFields& fields, const QString& objectId,
                                                  const QString& projectId, const QString& userId) override;
    bool performFieldUpdate(const QString& id, const QString& field, const std::optional<QString>& value) override;
    bool performDelete(const QString& id) override;

private:
    using Record = db::ProjectsCompanion;
    // The updatable fields and how an incoming value is written into each.
    static const std::vector<ReplayFieldWriter<Record>>& writers();

    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<const WallClock> m_clock;
};

} // namespace tovrin
