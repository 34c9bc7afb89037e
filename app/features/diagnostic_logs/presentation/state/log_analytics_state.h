#pragma once

#include "core/presentation/state/variant_state.h"
#include "core/shared/logger/log_entry.h"
#include "features/diagnostic_logs/domain/entities/log_analytics.h"

#include <QList>
#include <QString>

namespace tovrin {

struct LogAnalyticsInitial {
    bool operator==(const LogAnalyticsInitial&) const = default;
};
struct LogAnalyticsLoading {
    bool operator==(const LogAnalyticsLoading&) const = default;
};
// The analysis of one source with the entries it was made from, in their given order.
struct LogAnalyticsLoaded {
    LogAnalytics analytics;
    QList<LogEntry> entries;
    QString sourceLabel;
    bool operator==(const LogAnalyticsLoaded&) const = default;
};
struct LogAnalyticsError {
    QString message;
    bool operator==(const LogAnalyticsError&) const = default;
};

// Where the analytics screen stands: before any load, loading, showing an analysis, or a failed load.
class LogAnalyticsState
    : public VariantState<LogAnalyticsInitial, LogAnalyticsLoading, LogAnalyticsLoaded, LogAnalyticsError> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
