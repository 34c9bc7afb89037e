/*
 * Builds the full summary of a set of log records in one call. The records are first sorted by
 * time, because the start and end times, the timeline and the error helpers all rely on that
 * order. One pass then gathers the counts, and the helpers derive tags, hotspots, repeats and
 * bursts. Issues are detected from those results, and the health score from the issues.
 */
#include "features/diagnostic_logs/domain/services/compute_log_analytics.h"

#include "core/error/exceptions.h"
#include "features/diagnostic_logs/domain/services/log_error_helpers.h"
#include "features/diagnostic_logs/domain/services/log_issue_helpers.h"
#include "features/diagnostic_logs/domain/services/log_timeline_helpers.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tovrin {

namespace {

constexpr qsizetype kComputeLogAnalyticsMaxTags = 10;

// Maps each tag to its position in the list, so counting takes one pass. Positions must not change
// while counting, which is why sorting waits until the end. Records with no tag or an empty one
// are skipped.
QList<TagCount> computeLogAnalyticsTopTags(const std::vector<AnalysisRecord>& sorted) {
    QHash<QString, qsizetype> indexByTag;
    QList<TagCount> tags; // in order of first occurrence
    for (const AnalysisRecord& record : sorted) {
        if (!record.tag || record.tag->isEmpty()) {
            continue;
        }
        const auto found = indexByTag.constFind(*record.tag);
        if (found == indexByTag.constEnd()) {
            indexByTag.insert(*record.tag, tags.size());
            tags.append(TagCount{1, *record.tag});
        } else {
            ++tags[*found].count;
        }
    }
    // Stable, so tags with equal counts stay in order of first occurrence, which also decides who
    // survives the cut to ten.
    std::stable_sort(tags.begin(), tags.end(), [](const TagCount& a, const TagCount& b) { return a.count > b.count; });
    if (tags.size() > kComputeLogAnalyticsMaxTags) {
        tags.resize(kComputeLogAnalyticsMaxTags);
    }
    return tags;
}

} // namespace

LogAnalytics computeLogAnalytics(AnalysisInput input) {
    std::vector<AnalysisRecord> sorted = std::move(input.records);
    // Must come before front() and back() below, which are undefined on an empty vector.
    if (sorted.empty()) {
        throw ArgumentError(QStringLiteral("An analysis needs at least one entry"));
    }
    // Stable, so records with the same timestamp keep their input order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const AnalysisRecord& a, const AnalysisRecord& b) {
        return a.timestamp.isBefore(b.timestamp);
    });

    LogAnalytics result;
    result.totalEntries = static_cast<qint64>(sorted.size());
    result.sourceLabel = std::move(input.sourceLabel);
    result.startTime = sorted.front().timestamp;
    result.endTime = sorted.back().timestamp;
    QSet<QString> messages;
    for (const AnalysisRecord& record : sorted) {
        result.categoryCounts.increment(record.category);
        result.levelCounts.increment(record.level);
        // The earliest record with a session id decides; later, different ids are ignored.
        if (!result.sessionId && record.sessionId) {
            result.sessionId = record.sessionId;
        }
        if (record.level == LogLevel::error && !record.hasStackTrace) {
            ++result.silentErrors;
        }
        messages.insert(record.message);
    }
    result.uniqueMessages = messages.size();
    result.topTags = computeLogAnalyticsTopTags(sorted);
    result.timeline =
        buildTimelineBuckets(sorted, result.startTime, computeBucketDuration(result.startTime, result.endTime));
    result.errorHotspots = computeErrorHotspots(sorted);
    result.repeatedMessages = computeRepeatedMessages(sorted);
    result.errorBursts = computeErrorBursts(sorted);
    // Reads the timeline, counts and repeated messages, so those must be filled in before this
    // call.
    result.issues = detectLogIssues(result.timeline, result.categoryCounts, result.silentErrors, result.levelCounts,
                                    result.repeatedMessages, sorted, result.totalEntries);
    result.healthScore = computeHealthScore(result.issues);
    return result;
}

} // namespace tovrin
