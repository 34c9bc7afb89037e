/*
 * Converts between the text in change records and the values stored in columns. Handlers first
 * fetch a value with field(), then pass it to the conversion for that column. The conversions
 * differ in how they treat bad text: some fall back to a default, while insertTime and
 * confinedPath throw.
 */
#include "core/shared/changelog_replay/handlers/replay_values.h"

#include "core/error/exceptions.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"

namespace tovrin {

namespace {

// Base 10 is fixed, so "0x1F" fails, as do "12.5" and numbers too large for 64 bits.
std::optional<qint64> parseDecimal(const QString& text) {
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

std::optional<QString> ReplayValues::field(const ReplayFields& fields, const QString& name) {
    const auto found = fields.constFind(name);
    // A missing key and a key holding null both give none, so callers cannot tell them apart.
    return found == fields.constEnd() ? std::nullopt : *found;
}

QString ReplayValues::text(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("");
}

DateTime ReplayValues::insertTime(const ReplayFields& fields, const QString& name, const WallClock& clock) {
    const std::optional<QString> value = field(fields, name);
    if (!value) {
        return clock.now();
    }
    const std::optional<DateTime> parsed = BaseTableHandler::parseDateTime(value);
    if (!parsed) {
        // The peer's text is left out of the message: it may be arbitrarily long.
        throw FormatException(QStringLiteral("Invalid date-time text for ") + name);
    }
    return *parsed;
}

DateTime ReplayValues::updateTime(const std::optional<QString>& value, const WallClock& clock) {
    // The clock is read on every call, even when the text parses, because value_or takes a ready
    // value.
    return BaseTableHandler::parseDateTime(value).value_or(clock.now());
}

qint64 ReplayValues::sortOrder(const std::optional<QString>& value) {
    return parseDecimal(text(value)).value_or(0);
}

std::optional<qint64> ReplayValues::fileSize(const std::optional<QString>& value) {
    // Unlike sortOrder, bad text gives none, so an unknown size is not mistaken for 0.
    return value ? parseDecimal(*value) : std::nullopt;
}

QString ReplayValues::timeText(const DateTime& time) {
    return time.toUtc().toIso8601String();
}

std::optional<QString> ReplayValues::confinedPath(const std::optional<QString>& value, const QString& folder) {
    if (!value || value->isEmpty()) {
        return value;
    }
    QString normalized = *value;
    // Backslashes must go first, or "C:\photos\a.jpg" would count as one segment. With folder
    // "images" it ends as "images/a.jpg".
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = normalized.section(QLatin1Char('/'), -1);
    SyncFilePathValidator::resolveWithin(folder, name); // throws when the name leaves the folder or is empty
    return folder + QLatin1Char('/') + name;
}

} // namespace tovrin
