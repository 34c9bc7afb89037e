/*
 * Writes the analytics state as one line of text. std::visit picks the lambda for the alternative
 * the state holds and needs one for each, so a new alternative without its lambda stops the build.
 */
#include "features/diagnostic_logs/presentation/state/log_analytics_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

QString LogAnalyticsState::toString() const {
    return std::visit(Overloaded{
                          [](const LogAnalyticsInitial&) { return QStringLiteral("LogAnalyticsInitial()"); },
                          [](const LogAnalyticsLoading&) { return QStringLiteral("LogAnalyticsLoading()"); },
                          [](const LogAnalyticsLoaded& state) {
                              // Entries appear by number only, which keeps the text short:
                              // "LogAnalyticsLoaded(sourceLabel: a.log, entries: 12, healthScore:
                              // 80)".
                              return QStringLiteral("LogAnalyticsLoaded(sourceLabel: ") + state.sourceLabel +
                                     QStringLiteral(", entries: ") + QString::number(state.entries.size()) +
                                     QStringLiteral(", healthScore: ") + QString::number(state.analytics.healthScore) +
                                     QLatin1Char(')');
                          },
                          [](const LogAnalyticsError& state) {
                              return QStringLiteral("LogAnalyticsError(message: ") + state.message + QLatin1Char(')');
                          },
                      },
                      value());
}

} // namespace tovrin
