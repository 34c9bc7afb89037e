#pragma once

#include "features/diagnostic_logs/domain/entities/log_analytics.h"

#include <vector>

namespace tovrin {

// Runs the six checks (error rate, spikes, repeated errors, silent failures, dominant category,
// error chains), each adding at most one issue, and sorts the issues by severity (stable).
QList<LogIssue> detectLogIssues(const QList<TimelineBucket>& timeline, const CategoryCounts& categoryCounts,
                                qint64 silentErrors, const LevelCounts& levelCounts,
                                const QList<RepeatedMessage>& repeatedMessages,
                                const std::vector<AnalysisRecord>& sorted, qint64 totalEntries);

// 100 less 20 per critical, 10 per warning and 5 per info issue, kept within 0..100.
int computeHealthScore(const QList<LogIssue>& issues);

// At most 60 characters (UTF-16 units) and "…" when the text was longer.
QString truncateMessage(const QString& text);

} // namespace tovrin
