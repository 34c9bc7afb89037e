/*
 * Turns a time and a version into a backup file name and back. parse() has to undo what build()
 * did to the time, so the two and the pattern must change together.
 */
#include "core/infrastructure/database/migration/backup/backup_file_name.h"

#include <QRegularExpression>

namespace tovrin::db {

QString BackupFileName::build(const DateTime& time, int version) {
    QString stamp = time.toLocal().toIso8601String();
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("pre-migration-v%1-%2.sqlite").arg(version).arg(stamp);
}

std::optional<BackupFileName::Parsed> BackupFileName::parse(const QString& name) {
    const QRegularExpressionMatch match = pattern().match(name);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const int version = match.captured(1).toInt(&ok);
    if (!ok) {
        // Digits beyond the range of a version cannot name one of ours.
        return std::nullopt;
    }
    return Parsed{parseTimestamp(match.captured(2)), version};
}

const QRegularExpression& BackupFileName::pattern() {
    // Anchored at both ends, so the ".sqlite.partial" name that snapshot() writes under is not
    // taken for a backup.
    static const QRegularExpression regex(QStringLiteral(R"(^pre-migration-v(\d+)-(.+)\.sqlite$)"));
    return regex;
}

std::optional<DateTime> BackupFileName::parseTimestamp(const QString& text) {
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    if (t < 0) {
        return std::nullopt;
    }
    // Only the time part had its ':' replaced; the date keeps its '-'.
    QString time = text.mid(t);
    // For example, "2024-03-05T14-30-00" is split at the T and read as "2024-03-05T14:30:00".
    time.replace(QLatin1Char('-'), QLatin1Char(':'));
    return DateTime::tryParse(text.left(t) + time);
}

} // namespace tovrin::db
