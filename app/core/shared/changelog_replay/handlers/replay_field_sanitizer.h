#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Repairs incoming values that would fail the column checks, so that a peer's change still lands.
// Every repair is logged as a warning; `field` and `objectId` only serve the log lines (and the id
// placeholder). Lengths are UTF-16 units, as the database counts them.
class ReplayFieldSanitizer {
public:
    static constexpr qsizetype kIdLength = 26;

    // The value when it has at least 26 characters, else "__MISSING_<objectId>" padded with "_" and cut
    // to 26 characters.
    static QString id(const std::optional<QString>& value, const QString& field, const QString& objectId);
    // The value unchanged unless it is null or blank, then the fallback.
    static QString required(const std::optional<QString>& value, const QString& field, const QString& objectId,
                            const QString& fallback = QStringLiteral("—"));
    // The value cut to `max` characters.
    static QString maxLength(const QString& value, const QString& field, qsizetype max, const QString& objectId);
    // `required`, then `maxLength` on its result.
    static QString bounded(const std::optional<QString>& value, const QString& field, qsizetype max,
                           const QString& objectId, const QString& fallback = QStringLiteral("—"));
};

} // namespace tovrin
