/*
 * Turns log levels, categories, issue severities and health scores into the colours, icons and
 * label keys shown on screen, and formats durations, times and sizes. Everything here is a pure
 * function of its arguments with no shared state but a constant colour table. A health score is
 * first sorted into a band by healthBandOf, and colour and label key are then looked up from that
 * band, so the limits stand in one place.
 */
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_colors.h"

#include <QLocale>

#include <array>
#include <chrono>
#include <cstdlib>

namespace tovrin {

namespace {

// In the order of LogCategory.
constexpr std::array<QRgb, kLogCategoryCount> kDiagnosticCategoryColors = {
    0xFF9E9E9E, // general
    0xFF42A5F5, // database
    0xFF29B6F6, // network
    0xFFAB47BC, // navigation
    0xFFFF7043, // userAction
    0xFF66BB6A, // state
    0xFFEC407A, // useCase
    0xFF8D6E63, // repository
    0xFF26C6DA, // changelog
    0xFFD4E157, // validation
    0xFFFFCA28, // performance
    0xFF90A4AE, // lifecycle
    0xFF26A69A, // discovery
    0xFF5C6BC0, // sync
    0xFF7E57C2, // crud
    0xFFEF5350, // appLifecycle
    0xFFFFA726, // lifecycleObserver
    0xFF4DD0E1, // mdnsService
    0xFF00ACC1, // networkTransmission
    0xFFE65100, // userJourney
    0xFF283593, // databaseState
    0xFF00897B, // connectionQuality
    0xFF0277BD, // platformNetwork
};

} // namespace

// There is no default case, so a compiler can warn when a new level has no colour. none and values
// outside the enum end at the light grey below.
QColor DiagnosticLogColors::level(LogLevel level) {
    switch (level) {
    case LogLevel::verbose:
        return QColor::fromRgba(0xFFBDBDBD);
    case LogLevel::debug:
        return QColor::fromRgba(0xFF9E9E9E);
    case LogLevel::info:
        return QColor::fromRgba(0xFF42A5F5);
    case LogLevel::warning:
        return QColor::fromRgba(0xFFEF6C00);
    case LogLevel::error:
        return QColor::fromRgba(0xFFEF5350);
    case LogLevel::none:
        break;
    }
    return QColor::fromRgba(0xFFE0E0E0);
}

// The enum value is the index into the table, so a new category must take the same position in
// both. std::array fills missing entries with zero, so a forgotten last row would compile and give
// a fully transparent colour. An index past the end takes the first colour.
QColor DiagnosticLogColors::category(LogCategory category) {
    const auto index = static_cast<std::size_t>(category);
    return QColor::fromRgba(index < kDiagnosticCategoryColors.size() ? kDiagnosticCategoryColors.at(index)
                                                                     : kDiagnosticCategoryColors.front());
}

// critical and warning share their colours with the error and warning levels; info and unknown
// values get the blue of the info level.
QColor DiagnosticLogColors::severity(IssueSeverity severity) {
    switch (severity) {
    case IssueSeverity::critical:
        return QColor::fromRgba(0xFFEF5350);
    case IssueSeverity::warning:
        return QColor::fromRgba(0xFFEF6C00);
    case IssueSeverity::info:
        break;
    }
    return QColor::fromRgba(0xFF42A5F5);
}

QString DiagnosticLogColors::severityIcon(IssueSeverity severity) {
    switch (severity) {
    case IssueSeverity::critical:
        return QStringLiteral("assets/icons/error-circle.svg");
    case IssueSeverity::warning:
        return QStringLiteral("assets/icons/alert-triangle.svg");
    case IssueSeverity::info:
        break;
    }
    return QStringLiteral("assets/icons/info-circle.svg");
}

// Scores aren't clamped: 69 is still a warning, 39 is critical, a negative score is critical and
// one above 100 is good.
HealthBand healthBandOf(int score) {
    if (score >= 70) {
        return HealthBand::good;
    }
    return score >= 40 ? HealthBand::warning : HealthBand::critical;
}

QColor healthBandColor(HealthBand band) {
    switch (band) {
    case HealthBand::good:
        return QColor::fromRgba(DiagnosticLogColors::kSuccessGreen);
    case HealthBand::warning:
        return QColor::fromRgba(DiagnosticLogColors::kWarningOrange);
    case HealthBand::critical:
        break;
    }
    return QColor::fromRgba(DiagnosticLogColors::kErrorRed);
}

// Answers a translation key, not a text; the caller has to translate it before showing it.
QString healthBandLabelKey(HealthBand band) {
    switch (band) {
    case HealthBand::good:
        return QStringLiteral("diagnosticLogs.analytics.healthGood");
    case HealthBand::warning:
        return QStringLiteral("diagnosticLogs.analytics.healthWarning");
    case HealthBand::critical:
        break;
    }
    return QStringLiteral("diagnosticLogs.analytics.healthCritical");
}

QString formatLogDuration(DateTime::Duration duration) {
    // The cast cuts towards zero before the sign is dropped, so -1500 ms becomes 1 second.
    const qint64 seconds = std::llabs(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const qint64 hours = seconds / 3600;
    // Total minutes, not those left over from the hours, hence the % 60 below: 7500 seconds are 2
    // hours and 125 minutes, written as "2h 5m". Hours have no upper limit, so 25 hours stay "25h
    // 0m".
    const qint64 minutes = seconds / 60;
    if (hours > 0) {
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes % 60);
    }
    if (minutes > 0) {
        return QStringLiteral("%1m %2s").arg(minutes).arg(seconds % 60);
    }
    return QStringLiteral("%1s").arg(seconds);
}

QString formatLogTimeOfDay(const DateTime& time) {
    return time.toLocal().toQDateTime().toString(QStringLiteral("HH:mm:ss"));
}

// Carries the date because a range can cross midnight; the year is left out.
QString formatLogRangeTime(const DateTime& time) {
    return time.toLocal().toQDateTime().toString(QStringLiteral("MM/dd HH:mm:ss"));
}

QString formatLogFileSize(qint64 bytes) {
    // Units never change, so 1048576 bytes read "1024.0 KB". QString::number ignores the locale
    // and writes a point in every language.
    return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

} // namespace tovrin
