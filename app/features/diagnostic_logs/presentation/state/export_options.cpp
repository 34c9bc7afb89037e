/*
 * Gives the export choices their text form and their hash.
 */
#include "features/diagnostic_logs/presentation/state/export_options.h"

#include <QHashFunctions>

namespace tovrin {

// Hours are neither padded nor wrapped into days: 90061 seconds give "25:01:01.000000" and 3600
// give "1:00:00.000000".
QString exportPeriodText(std::chrono::seconds period) {
    const qint64 total = period.count();
    return QStringLiteral("%1:%2:%3.000000")
        .arg(total / 3600)
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString ExportOptions::toString() const {
    const QString level = minLevel ? QStringLiteral("LogLevel.") + logLevelName(*minLevel) : QStringLiteral("null");
    const QString source =
        sources ? QLatin1Char('[') + sources->join(QStringLiteral(", ")) + QLatin1Char(']') : QStringLiteral("null");
    return QStringLiteral("ExportOptions(period: ") + exportPeriodText(period) + QStringLiteral(", format: ") +
           logExportFormatEnumText(format) + QStringLiteral(", minLevel: ") + level + QStringLiteral(", sources: ") +
           source + QLatin1Char(')');
}

// The sources are left out because operator== ignores them, and equal options must have equal
// hashes. A missing level counts as -1, which keeps it apart from a level whose value is 0.
size_t qHash(const ExportOptions& options, size_t seed) {
    const int level = options.minLevel ? static_cast<int>(*options.minLevel) : -1;
    return qHashMulti(seed, static_cast<qint64>(options.period.count()), static_cast<int>(options.format), level);
}

} // namespace tovrin
