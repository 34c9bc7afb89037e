/*
 * Turns the figures of an analysis into a list of issues and a score. detectLogIssues runs the
 * checks one after another on a shared list, and each appends its finding or returns without one.
 * The list is then sorted by severity. computeHealthScore depends only on the severities in that
 * list, so adding a check or changing a severity also changes the score.
 */
#include "features/diagnostic_logs/domain/services/log_issue_helpers.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovrin {

namespace {

constexpr qsizetype kLogIssueHelpersMaxMessageLength = 60;

// Both limits are exclusive: exactly 10% is still a warning and exactly 5% raises nothing. For
// example, 12 errors in 200 entries are 6.0% and give a warning.
void logIssueCheckErrorRate(QList<LogIssue>& issues, qint64 errors, qint64 totalEntries) {
    if (totalEntries <= 0) {
        return;
    }
    const double rate = static_cast<double>(errors) / static_cast<double>(totalEntries) * 100.0;
    const QString description = QStringLiteral("Error rate is %1% (%2 errors out of %3 logs).")
                                    .arg(QString::number(rate, 'f', 1))
                                    .arg(errors)
                                    .arg(totalEntries);
    if (rate > 10.0) {
        issues.append(
            {IssueSeverity::critical, IssueType::highErrorRate, QStringLiteral("High Error Rate"), description});
    } else if (rate > 5.0) {
        issues.append(
            {IssueSeverity::warning, IssueType::highErrorRate, QStringLiteral("Elevated Error Rate"), description});
    }
}

// Compares the errors of each bucket with three times the mean per bucket. Error counts of 0, 0, 0
// and 8 have a mean of 2, and 8 is above 6, so one spike is reported. buildTimelineBuckets leaves
// out empty buckets, so quiet gaps do not lower the mean.
void logIssueCheckErrorSpikes(QList<LogIssue>& issues, const QList<TimelineBucket>& timeline) {
    if (timeline.size() < 3) {
        return;
    }
    qint64 sum = 0;
    for (const TimelineBucket& bucket : timeline) {
        sum += bucket.levelCounts.value(LogLevel::error);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(timeline.size());
    if (mean <= 0) {
        return;
    }
    qint64 spikes = 0;
    for (const TimelineBucket& bucket : timeline) {
        if (static_cast<double>(bucket.levelCounts.value(LogLevel::error)) > 3.0 * mean) {
            ++spikes;
        }
    }
    if (spikes > 0) {
        issues.append(
            {IssueSeverity::critical, IssueType::errorSpike, QStringLiteral("Error Spike Detected"),
             QStringLiteral("%1 time window(s) with error count exceeding 3\u00d7 the average rate.").arg(spikes)});
    }
}

// Expects the list from computeRepeatedMessages, most frequent first, so the first match is also
// the top one. The level tested is that of the message's first occurrence.
void logIssueCheckRepeatedErrors(QList<LogIssue>& issues, const QList<RepeatedMessage>& repeated) {
    qint64 matching = 0;
    const RepeatedMessage* top = nullptr;
    for (const RepeatedMessage& message : repeated) {
        if (message.level == LogLevel::error && message.count >= 5) {
            ++matching;
            if (top == nullptr) {
                // Points into the caller's list, which stays unchanged for the whole call.
                top = &message;
            }
        }
    }
    if (top == nullptr) {
        return;
    }
    issues.append({IssueSeverity::warning, IssueType::repeatedErrors, QStringLiteral("Repeated Errors"),
                   // Concatenated: the message may itself hold "%1"-like text.
                   QString::number(matching) + QStringLiteral(" error message(s) appear 5+ times. Top: \"") +
                       truncateMessage(top->message) + QStringLiteral("\" (\u00d7") + QString::number(top->count) +
                       QStringLiteral(").")});
}

// silentErrors is the part of errors that has no stack trace. The check on errors also prevents a
// division by zero. With 3 of 8 errors silent, 37.5 is rounded to 38.
void logIssueCheckSilentFailures(QList<LogIssue>& issues, qint64 silentErrors, qint64 errors) {
    if (silentErrors <= 0 || errors <= 0) {
        return;
    }
    const auto percent =
        static_cast<qint64>(std::round(static_cast<double>(silentErrors) / static_cast<double>(errors) * 100.0));
    issues.append({IssueSeverity::warning, IssueType::silentFailures, QStringLiteral("Silent Failures"),
                   QStringLiteral("%1 error(s) (%2%) have no stack trace attached. Consider adding stack traces "
                                  "for better debugging.")
                       .arg(silentErrors)
                       .arg(percent)});
}

// Skips logs of ten entries or fewer, where a large share says little. With 7 of 11 entries a
// category has 63.6%, which is over the limit and shown as 64.
void logIssueCheckDominantCategory(QList<LogIssue>& issues, const CategoryCounts& categories, qint64 totalEntries) {
    if (totalEntries <= 10) {
        return;
    }
    for (const auto& [category, count] : categories.items()) {
        const double share = static_cast<double>(count) / static_cast<double>(totalEntries) * 100.0;
        if (share > 60.0) {
            issues.append({IssueSeverity::info, IssueType::dominantCategory, QStringLiteral("Dominant Category"),
                           QStringLiteral("%1 generates %2% of all logs. This may indicate excessive logging in "
                                          "that module.")
                               .arg(logCategoryDisplayName(category))
                               .arg(static_cast<qint64>(std::round(share)))});
            // No second category can also exceed 60%, so the search ends here.
            return;
        }
    }
}

// Looks at each error together with the second one after it, which needs the times in ascending
// order. Triples may overlap and each one counts: five errors one second apart give three chains.
void logIssueCheckErrorChains(QList<LogIssue>& issues, const std::vector<AnalysisRecord>& sorted, qint64 errors) {
    if (errors < 3) {
        return;
    }
    std::vector<qint64> times;
    for (const AnalysisRecord& record : sorted) {
        if (record.level == LogLevel::error) {
            times.push_back(record.timestamp.microsecondsSinceEpoch());
        }
    }
    qint64 chains = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for an unsigned size below 2.
    for (std::size_t i = 0; i + 2 < times.size(); ++i) {
        // Whole seconds, truncated: under 3 s counts.
        if ((times[i + 2] - times[i]) / 1'000'000 <= 2) {
            ++chains;
        }
    }
    if (chains > 0) {
        issues.append({IssueSeverity::critical, IssueType::errorChain, QStringLiteral("Error Chains"),
                       QStringLiteral("%1 cascading error sequence(s) detected (3+ errors within 2 seconds). This "
                                      "often indicates a single root cause triggering multiple failures.")
                           .arg(chains)});
    }
}

} // namespace

QList<LogIssue> detectLogIssues(const QList<TimelineBucket>& timeline, const CategoryCounts& categoryCounts,
                                qint64 silentErrors, const LevelCounts& levelCounts,
                                const QList<RepeatedMessage>& repeatedMessages,
                                const std::vector<AnalysisRecord>& sorted, qint64 totalEntries) {
    const qint64 errors = levelCounts.value(LogLevel::error);
    QList<LogIssue> issues;
    logIssueCheckErrorRate(issues, errors, totalEntries);
    logIssueCheckErrorSpikes(issues, timeline);
    logIssueCheckRepeatedErrors(issues, repeatedMessages);
    logIssueCheckSilentFailures(issues, silentErrors, errors);
    logIssueCheckDominantCategory(issues, categoryCounts, totalEntries);
    logIssueCheckErrorChains(issues, sorted, errors);
    // Uses the declaration order of IssueSeverity, so reordering that enum reorders the issues.
    // Within one severity the order of the checks above is kept.
    std::stable_sort(issues.begin(), issues.end(), [](const LogIssue& a, const LogIssue& b) {
        return static_cast<int>(a.severity) < static_cast<int>(b.severity);
    });
    return issues;
}

// Two critical issues, one warning and one info give 100 - 40 - 10 - 5 = 45. The clamp keeps a
// long list from pushing the score below 0.
int computeHealthScore(const QList<LogIssue>& issues) {
    int score = 100;
    for (const LogIssue& issue : issues) {
        switch (issue.severity) {
        case IssueSeverity::critical:
            score -= 20;
            break;
        case IssueSeverity::warning:
            score -= 10;
            break;
        case IssueSeverity::info:
            score -= 5;
            break;
        }
    }
    return std::clamp(score, 0, 100);
}

// The ellipsis comes on top of the limit, so a text of 61 units or more becomes 61 units long.
QString truncateMessage(const QString& text) {
    if (text.size() <= kLogIssueHelpersMaxMessageLength) {
        return text;
    }
    return text.left(kLogIssueHelpersMaxMessageLength) + QChar(0x2026);
}

} // namespace tovrin
