#pragma once

#include "core/infrastructure/database/where.h"
#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/util/date_time.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

namespace db {
struct Changelog;
} // namespace db

// What narrows a page or a count of a project's change records besides its position.
struct ChangelogFilter {
    // Records this peer originated are never sent back to it, whichever device they came through.
    std::optional<QString> excludePeerId;
    // When given, only these object types.
    std::optional<QStringList> allowedTypes;
};

// The terms every change-record query of a sync shares. A record's timeline time is when it reached
// this device: its receipt, or its creation for a record made here, in whole seconds as stored. Pages
// walk the keyset order (timeline time, origin device id, local index).
namespace changelog_terms {

inline constexpr int kPageSize = 100;

// The keyset order, as SQL.
QString keysetOrderSql();

// Rows after the keyset position (time in whole seconds, fraction dropped; origin; local index).
db::Where afterPosition(const DateTime& time, const QString& originDeviceId, qint64 localIndex);
// The baseline: after `since` strictly without a cursor, after the position with one; half a cursor throws
// ArgumentError. With a later after position in the same statement, the baseline is no index bound
// (`indexBound` false), so the page starts its walk at the after position, not at the baseline.
db::Where sinceFilter(const DateTime& since, const std::optional<QString>& sinceOriginDeviceId,
                      const std::optional<qint64>& sinceLocalIndex, bool indexBound = true);
// The filter's type list and peer exclusion; lists travel as one JSON parameter, whatever their length.
db::Where filterWhere(const ChangelogFilter& filter);
// "<column> IN" a list bound as one JSON parameter: never near SQLite's variable limit.
db::Where inList(const char* column, const QStringList& values);

// A stored row as an entry; an action type other than "add", "update" or "delete" throws ArgumentError.
ChangelogEntry mapChangelogToEntity(const db::Changelog& row);

} // namespace changelog_terms
} // namespace tovrin
