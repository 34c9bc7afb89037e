#pragma once

#include "core/shared/changelog_replay/handlers/base_table_handler.h"

namespace tovrin {

// Replays the join rows between media data and images; a row needs both ids.
class MediaDataImagesTableHandler final : public BaseTableHandler {
public:
    explicit MediaDataImagesTableHandler(db::Database& database);

    QString objectType() const override { return QStringLiteral("media_data_image"); }
    std::optional<ReplayInsertRecord> toCompanion(const ReplayFields& fields, const QString& objectId,
                                                  const QString& projectId, const QString& userId) override;
    bool performFieldUpdate(const QString& id, const QString& field, const std::optional<QString>& value) override;
    bool performDelete(const QString& id) override;

private:
    using Record = db::MediaDataImagesCompanion;
    // The updatable fields and how an incoming value is written into each.
    static const std::vector<ReplayFieldWriter<Record>>& writers();
};

} // namespace tovrin
