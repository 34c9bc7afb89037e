#pragma once

#include "core/shared/logger/log_category.h"
#include "core/shared/logger/log_level.h"
#include "core/util/date_time.h"
#include "features/diagnostic_logs/domain/entities/log_analytics.h"

#include <QColor>
#include <QString>

namespace tovrin {

// The colours the diagnostics screens share: one per level, one per category, one per issue severity,
// and the three bands of the health score.
class DiagnosticLogColors {
public:
    DiagnosticLogColors() = delete;

    static QColor level(LogLevel level);
    static QColor category(LogCategory category);
    static QColor severity(IssueSeverity severity);
    static QString severityIcon(IssueSeverity severity);

    static constexpr QRgb kSuccessGreen = 0xFF2E7D32;
    static constexpr QRgb kErrorRed = 0xFFEF5350;
    static constexpr QRgb kWarningOrange = 0xFFEF6C00;
};

// The three bands of the health score: 70 and up is good, 40 to 69 warning, below 40 critical.
enum class HealthBand { good, warning, critical };

HealthBand healthBandOf(int score);
QColor healthBandColor(HealthBand band);
QString healthBandLabelKey(HealthBand band);

// "2h 5m", "3m 7s", "45s": the largest two units, each truncated; negative durations are written as
// their absolute value.
QString formatLogDuration(DateTime::Duration duration);
// The local time of day with seconds ("14:05:09").
QString formatLogTimeOfDay(const DateTime& time);
// "MM/dd HH:mm:ss" in local time.
QString formatLogRangeTime(const DateTime& time);
// A size in kilobytes with one decimal: 1536 → "1.5 KB".
QString formatLogFileSize(qint64 bytes);

} // namespace tovrin
