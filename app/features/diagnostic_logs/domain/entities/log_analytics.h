#pragma once

#include "core/shared/logger/log_category.h"
#include "core/shared/logger/log_entry.h"
#include "core/shared/logger/log_level.h"
#include "core/util/date_time.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

// Counts kept in order of first occurrence: small (at most one item per level or category), so a
// vector beats a hash map and keeps the order the panels show.
template <typename Key>
class OrderedCounts {
public:
    using Item = std::pair<Key, qint64>;

    void increment(Key key, qint64 by = 1) {
        for (Item& item : m_items) {
            if (item.first == key) {
                item.second += by;
                return;
            }
        }
        m_items.emplace_back(key, by);
    }
    void set(Key key, qint64 value) {
        for (Item& item : m_items) {
            if (item.first == key) {
                item.second = value;
                return;
            }
        }
        m_items.emplace_back(key, value);
    }
    // 0 when absent.
    qint64 value(Key key) const {
        for (const Item& item : m_items) {
            if (item.first == key) {
                return item.second;
            }
        }
        return 0;
    }
    bool contains(Key key) const {
        for (const Item& item : m_items) {
            if (item.first == key) {
                return true;
            }
        }
        return false;
    }
    const std::vector<Item>& items() const { return m_items; }
    bool isEmpty() const { return m_items.empty(); }
    qsizetype size() const { return static_cast<qsizetype>(m_items.size()); }

    bool operator==(const OrderedCounts&) const = default;

private:
    std::vector<Item> m_items;
};

using CategoryCounts = OrderedCounts<LogCategory>;
using LevelCounts = OrderedCounts<LogLevel>;

struct TimelineBucket {
    DateTime start;
    LevelCounts levelCounts;

    bool operator==(const TimelineBucket&) const = default;
};

struct TagCount {
    qint64 count = 0;
    QString tag;

    bool operator==(const TagCount&) const = default;
};

struct ErrorHotspot {
    LogCategory category = LogCategory::general;
    qint64 errors = 0;
    qint64 warnings = 0;
    double percentage = 0;

    bool operator==(const ErrorHotspot&) const = default;
};

struct RepeatedMessage {
    QString message;
    qint64 count = 0;
    LogLevel level = LogLevel::debug;
    DateTime firstSeen;
    DateTime lastSeen;

    bool operator==(const RepeatedMessage&) const = default;
};

struct ErrorBurst {
    DateTime start;
    DateTime end;
    qint64 errorCount = 0;
    double ratePerMinute = 0;

    bool operator==(const ErrorBurst&) const = default;
};

// In sort order: critical first.
enum class IssueSeverity { critical, warning, info };

enum class IssueType { highErrorRate, errorSpike, repeatedErrors, silentFailures, dominantCategory, errorChain };

struct LogIssue {
    IssueSeverity severity = IssueSeverity::info;
    IssueType type = IssueType::highErrorRate;
    QString title;
    QString description;

    bool operator==(const LogIssue&) const = default;
};

// The summary of one list of log entries.
struct LogAnalytics {
    qint64 totalEntries = 0;
    CategoryCounts categoryCounts;
    LevelCounts levelCounts;
    QList<TimelineBucket> timeline;
    QString sourceLabel;
    DateTime startTime;
    DateTime endTime;
    QList<TagCount> topTags;
    std::optional<QString> sessionId;
    QList<ErrorHotspot> errorHotspots;
    QList<RepeatedMessage> repeatedMessages;
    QList<LogIssue> issues;
    QList<ErrorBurst> errorBursts;
    int healthScore = 100;
    qint64 uniqueMessages = 0;
    qint64 silentErrors = 0;

    DateTime::Duration duration() const { return endTime.difference(startTime); }
    // Percent of entries at level error; 0 for no entries.
    double errorRate() const;
    std::optional<LogCategory> busiestCategory() const;

    bool operator==(const LogAnalytics&) const = default;
};

// What the analysis reads of one entry, and nothing more: a large file's analysis then holds a
// fraction of the parsed entries' memory on the worker.
struct AnalysisRecord {
    DateTime timestamp;
    LogLevel level = LogLevel::debug;
    LogCategory category = LogCategory::general;
    QString message;
    std::optional<QString> tag;
    bool hasStackTrace = false;
    std::optional<QString> sessionId;

    static AnalysisRecord fromEntry(const LogEntry& entry);
};

// The single, plain-data argument of an analysis (it crosses to the background worker).
struct AnalysisInput {
    std::vector<AnalysisRecord> records;
    QString sourceLabel;

    static AnalysisInput fromEntries(const QList<LogEntry>& entries, QString sourceLabel);
};

QString issueSeverityName(IssueSeverity severity);
QString issueTypeName(IssueType type);

} // namespace tovrin
