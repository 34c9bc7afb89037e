#pragma once

#include "core/shared/changelog_replay/handlers/table_handler.h"
#include "core/util/date_time.h"
#include "core/util/wall_clock.h"

#include <QString>

#include <optional>

namespace tovrin {

// The conversions every handler applies between the text values of change records and columns.
class ReplayValues {
public:
    // The field's value in the map; none when it is null or missing.
    static std::optional<QString> field(const ReplayFields& fields, const QString& name);

    // A NOT NULL text column: null becomes "".
    static QString text(const std::optional<QString>& value);
    // A time on insert: missing or null gives now; unparsable text raises FormatException, so the add fails
    // instead of storing a made-up time.
    static DateTime insertTime(const ReplayFields& fields, const QString& name, const WallClock& clock);
    // A time on update: null or unparsable text gives now; never an error.
    static DateTime updateTime(const std::optional<QString>& value, const WallClock& clock);
    // A sort order: decimal text, anything else 0.
    static qint64 sortOrder(const std::optional<QString>& value);
    // A file size: decimal text, anything else (null included) NULL.
    static std::optional<qint64> fileSize(const std::optional<QString>& value);

    // The text forms change records carry.
    static QString timeText(const DateTime& time);
    // A stored file path from a peer, kept only as "<folder>/<file name>" (its last segment, either
    // separator): nothing a peer sends can point outside the storage folder. A name that does not stay
    // inside the folder throws UnsafeSyncFilePathException, which fails the entry. Null and the empty
    // text pass unchanged.
    static std::optional<QString> confinedPath(const std::optional<QString>& value, const QString& folder);
    static QString integerText(qint64 value) { return QString::number(value); }

    // Sets the row times ("createdAt", and "updatedAt" where the table has it) on an update record;
    // false for any other field.
    template <typename Record>
    static bool setTime(Record& record, const QString& field, const std::optional<QString>& value,
                        const WallClock& clock) {
        if constexpr (requires { record.createdAt; }) {
            if (field == QLatin1String("createdAt")) {
                record.createdAt = updateTime(value, clock);
                return true;
            }
        }
        if constexpr (requires { record.updatedAt; }) {
            if (field == QLatin1String("updatedAt")) {
                record.updatedAt = updateTime(value, clock);
                return true;
            }
        }
        return false;
    }
};

} // namespace tovrin
