/*
 * Models the comparison of two log sessions as a set of value types, one of which is held at a
 * time. The left side can be held alone with its analysis and entries; once both are there, the
 * entries of both sides travel with the comparison. A failure carries just a message.
 */
#pragma once

#include "core/presentation/state/variant_state.h"
#include "core/shared/logger/log_entry.h"
#include "features/diagnostic_logs/domain/entities/session_comparison.h"

#include <QList>
#include <QString>

namespace tovrin {

// No left side is loaded.
struct SessionComparisonInitial {
    bool operator==(const SessionComparisonInitial&) const = default;
};
struct SessionComparisonLoading {
    bool operator==(const SessionComparisonLoading&) const = default;
};
// Only the left side is complete.
struct SessionComparisonLeftLoaded {
    LogAnalytics leftAnalysis;
    // The defaulted equality covers these entries too, so comparing two states can walk the whole
    // list.
    QList<LogEntry> leftEntries;
    bool operator==(const SessionComparisonLeftLoaded&) const = default;
};
struct SessionComparisonLoaded {
    SessionComparison comparison;
    QList<LogEntry> leftEntries;
    QList<LogEntry> rightEntries;
    bool operator==(const SessionComparisonLoaded&) const = default;
};
struct SessionComparisonError {
    QString message;
    bool operator==(const SessionComparisonError&) const = default;
};

class SessionComparisonState
    : public VariantState<SessionComparisonInitial, SessionComparisonLoading, SessionComparisonLeftLoaded,
                          SessionComparisonLoaded, SessionComparisonError> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
