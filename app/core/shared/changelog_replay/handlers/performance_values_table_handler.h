/*
 * Declares the replay handler for measured values, which the registry files under its object type
 * and calls through the base interface. The clock defaults to the system one and can be replaced
 * to get fixed times.
 */
#pragma once

#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// Replays measured performance values.
class PerformanceValuesTableHandler final : public BaseTableHandler {
public:
    explicit PerformanceValuesTableHandler(
        db::Database& database, std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>());

    // Must equal the type text in change records, since the registry looks handlers up by exact
    // match.
    QString objectType() const override { return QStringLiteral("performance_value"); }
    std::optional<ReplayInsertRecord> toCompanion(const ReplayFields& fields, const QString& objectId,
                                                  const QString& projectId, const QString& userId) override;
    bool performFieldUpdate(const QString& id, const QString& field, const std::optional<QString>& value) override;
    bool performDelete(const QString& id) override;

private:
    using Record = db::PerformanceValuesCompanion;
    // The updatable fields and how an incoming value is written into each.
    static const std::vector<ReplayFieldWriter<Record>>& writers();

    // Must not be null, because toCompanion dereferences it even when the record carries its own
    // time.
    std::shared_ptr<const WallClock> m_clock;
};

} // namespace tovrin
