#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/shared/changelog_replay/handlers/table_handler.h"
#include "core/shared/changelog_replay/replay_result.h"

#include <optional>

namespace tovrin {

// Turns one change entry into an insert, a field update or a delete through the table-specific steps of
// a handler, and reports the outcome. Database errors of the writes become failed results, so one bad
// entry never stops a batch; errors of the reads escape to the engine.
class BaseTableHandler : public TableHandler {
public:
    explicit BaseTableHandler(db::Database& database) : m_database(database) {}

    ReplayResult createRow(const ChangelogEntry& entry, const std::optional<ReplayFields>& addFields = std::nullopt);
    ReplayResult updateField(const ChangelogEntry& entry);
    ReplayResult deleteRow(const ChangelogEntry& entry);

    // snake_case to camelCase: created_at → createdAt, a__b → aB, _x → X, name_ → name; camelCase passes.
    static QString normalizeFieldName(const QString& name);
    // An ISO-8601 date-time (a zone gives UTC, none gives local time), or none.
    static std::optional<DateTime> parseDateTime(const std::optional<QString>& text);

protected:
    db::Database& database() { return m_database; }

private:
    db::Database& m_database;
};

} // namespace tovrin
