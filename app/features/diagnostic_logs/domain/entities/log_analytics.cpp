/*
 * Turns finished counts into summary figures, copies parsed entries into the smaller records an
 * analysis reads, and names issue severities and types. The records keep the order of the entry
 * list; computeLogAnalytics sorts them by time later.
 */
#include "features/diagnostic_logs/domain/entities/log_analytics.h"

namespace tovrin {

// The zero check keeps 0 / 0 from giving NaN. With 3 errors among 40 entries the result is 7.5.
double LogAnalytics::errorRate() const {
    if (totalEntries == 0) {
        return 0;
    }
    return static_cast<double>(levelCounts.value(LogLevel::error)) / static_cast<double>(totalEntries) * 100.0;
}

// The strict comparison lets the category counted first win a tie: counts of 4, 7 and 7 give the
// second one. Without any counted category the result is empty.
std::optional<LogCategory> LogAnalytics::busiestCategory() const {
    std::optional<LogCategory> busiest;
    qint64 highest = 0;
    for (const auto& [category, count] : categoryCounts.items()) {
        if (!busiest || count > highest) {
            busiest = category;
            highest = count;
        }
    }
    return busiest;
}

AnalysisRecord AnalysisRecord::fromEntry(const LogEntry& entry) {
    AnalysisRecord record;
    record.timestamp = entry.timestamp;
    record.level = entry.level;
    record.category = entry.category;
    record.message = entry.message;
    record.tag = entry.tag;
    // Keeps only whether a trace exists, not its text; the count of silent errors needs no more.
    record.hasStackTrace = entry.stackTrace.has_value();
    record.sessionId = entry.sessionId;
    return record;
}

AnalysisInput AnalysisInput::fromEntries(const QList<LogEntry>& entries, QString sourceLabel) {
    AnalysisInput input;
    input.records.reserve(static_cast<std::size_t>(entries.size()));
    for (const LogEntry& entry : entries) {
        input.records.push_back(AnalysisRecord::fromEntry(entry));
    }
    input.sourceLabel = std::move(sourceLabel);
    return input;
}

QString issueSeverityName(IssueSeverity severity) {
    switch (severity) {
    case IssueSeverity::critical:
        return QStringLiteral("critical");
    case IssueSeverity::warning:
        return QStringLiteral("warning");
    // Leaves the switch for the return below it, so every path returns a name.
    case IssueSeverity::info:
        break;
    }
    return QStringLiteral("info");
}

QString issueTypeName(IssueType type) {
    switch (type) {
    case IssueType::highErrorRate:
        return QStringLiteral("highErrorRate");
    case IssueType::errorSpike:
        return QStringLiteral("errorSpike");
    case IssueType::repeatedErrors:
        return QStringLiteral("repeatedErrors");
    case IssueType::silentFailures:
        return QStringLiteral("silentFailures");
    case IssueType::dominantCategory:
        return QStringLiteral("dominantCategory");
    case IssueType::errorChain:
        break;
    }
    return QStringLiteral("errorChain");
}

} // namespace tovrin
