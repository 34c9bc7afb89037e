/*
 * Finds where errors gather in a time-sorted list of records: by category, by identical message
 * text and by time. The three functions are independent, share no state and leave their input
 * unchanged. Hotspots and repeated messages are counted in order of first occurrence, then sorted
 * stably and cut to a maximum length. Bursts come from a 30-second window moved over the error
 * times.
 */
#include "features/diagnostic_logs/domain/services/log_error_helpers.h"

#include <QHash>

#include <algorithm>
#include <chrono>

namespace tovrin {

namespace {

constexpr int kLogErrorHelpersMaxHotspots = 8;
constexpr int kLogErrorHelpersMaxRepeated = 15;
constexpr qsizetype kLogErrorHelpersMinRepeats = 3;
constexpr qint64 kLogErrorHelpersBurstWindowMicros = 30'000'000;

} // namespace

QList<ErrorHotspot> computeErrorHotspots(const std::vector<AnalysisRecord>& sorted) {
    CategoryCounts errors;
    CategoryCounts warnings;
    qint64 total = 0;
    for (const AnalysisRecord& record : sorted) {
        if (record.level == LogLevel::error) {
            errors.increment(record.category);
            ++total;
        } else if (record.level == LogLevel::warning) {
            warnings.increment(record.category);
            ++total;
        }
    }
    QList<ErrorHotspot> hotspots;
    auto add = [&](LogCategory category) {
        ErrorHotspot hotspot;
        hotspot.category = category;
        hotspot.errors = errors.value(category);
        hotspot.warnings = warnings.value(category);
        // The share is of all errors and warnings, not of all entries: a category with 3 errors
        // and 1 warning out of 8 such records gets 50. It is set before the list is cut, so the
        // shares kept may add up to less than 100.
        hotspot.percentage =
            total == 0 ? 0.0
                       : static_cast<double>(hotspot.errors + hotspot.warnings) / static_cast<double>(total) * 100.0;
        hotspots.append(hotspot);
    };
    for (const auto& item : errors.items()) {
        add(item.first);
    }
    for (const auto& item : warnings.items()) {
        // Categories with errors were added above together with their warnings; adding them again
        // would list them twice.
        if (!errors.contains(item.first)) {
            add(item.first);
        }
    }
    std::stable_sort(hotspots.begin(), hotspots.end(), [](const ErrorHotspot& a, const ErrorHotspot& b) {
        return a.errors + a.warnings > b.errors + b.warnings;
    });
    if (hotspots.size() > kLogErrorHelpersMaxHotspots) {
        hotspots.resize(kLogErrorHelpersMaxHotspots);
    }
    return hotspots;
}

// Groups records by exact message text. The level is that of the first occurrence and does not
// change if the same text returns at another level.
QList<RepeatedMessage> computeRepeatedMessages(const std::vector<AnalysisRecord>& sorted) {
    struct Group {
        qsizetype count = 0;
        LogLevel level = LogLevel::debug;
        DateTime firstSeen;
        DateTime lastSeen;
    };
    // Holds positions rather than pointers, since the vector of groups may move its elements as it
    // grows.
    QHash<QString, qsizetype> indexByText;
    std::vector<std::pair<QString, Group>> groups; // in order of first occurrence
    for (const AnalysisRecord& record : sorted) {
        const auto found = indexByText.constFind(record.message);
        if (found == indexByText.constEnd()) {
            indexByText.insert(record.message, static_cast<qsizetype>(groups.size()));
            groups.push_back({record.message, Group{1, record.level, record.timestamp, record.timestamp}});
            continue;
        }
        Group& group = groups[static_cast<std::size_t>(*found)].second;
        ++group.count;
        // Correct only because the input is sorted: the last record met is also the latest.
        group.lastSeen = record.timestamp;
    }
    QList<RepeatedMessage> repeated;
    for (const auto& [text, group] : groups) {
        if (group.count >= kLogErrorHelpersMinRepeats) {
            repeated.append(RepeatedMessage{text, group.count, group.level, group.firstSeen, group.lastSeen});
        }
    }
    std::stable_sort(repeated.begin(), repeated.end(),
                     [](const RepeatedMessage& a, const RepeatedMessage& b) { return a.count > b.count; });
    if (repeated.size() > kLogErrorHelpersMaxRepeated) {
        repeated.resize(kLogErrorHelpersMaxRepeated);
    }
    return repeated;
}

QList<ErrorBurst> computeErrorBursts(const std::vector<AnalysisRecord>& sorted) {
    QList<ErrorBurst> bursts;
    std::vector<DateTime> errors;
    for (const AnalysisRecord& record : sorted) {
        if (record.level == LogLevel::error) {
            errors.push_back(record.timestamp);
        }
    }
    if (errors.size() < 3) {
        return bursts;
    }
    const qint64 spanSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(sorted.back().timestamp.difference(sorted.front().timestamp))
            .count();
    // A log shorter than one second gets an average of 0, which avoids a division by zero and
    // leaves the threshold at its minimum of 3.
    const double averageRate =
        spanSeconds < 1 ? 0.0 : static_cast<double>(errors.size()) / (static_cast<double>(spanSeconds) / 60.0);
    // With 20 errors over 10 minutes the average is 2 per minute and the threshold 6. Three errors
    // in a window make a rate of exactly 6, which is not enough; four make 8 and count as a burst.
    const double threshold = std::max(3.0 * averageRate, 3.0);
    std::size_t i = 0;
    while (i < errors.size()) {
        const qint64 windowEnd = errors[i].microsecondsSinceEpoch() + kLogErrorHelpersBurstWindowMicros;
        std::size_t j = i;
        // The window end is exclusive, so an error exactly 30 seconds after the first falls
        // outside. The first error is always inside, so j ends up at least one past i and errors[j
        // - 1] is valid.
        while (j < errors.size() && errors[j].microsecondsSinceEpoch() < windowEnd) {
            ++j;
        }
        const qint64 count = static_cast<qint64>(j - i);
        const double rate = static_cast<double>(count) / 0.5;
        if (rate > threshold && count >= 3) {
            bursts.append(ErrorBurst{errors[i], errors[j - 1], count, rate});
            // Continues after the burst, so no error belongs to two bursts. Without a burst the
            // start moves by one error only, so a burst beginning at the next error is still
            // found.
            i = j;
        } else {
            ++i;
        }
    }
    return bursts;
}

} // namespace tovrin
