/*
 * Turns the current session comparison state into a short readable text by visiting whichever
 * alternative is held. The loaded entry lists are left out: the left-loaded and loaded states give
 * source labels, and the error state gives its message.
 */
#include "features/diagnostic_logs/presentation/state/session_comparison_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

QString SessionComparisonState::toString() const {
    // The lambdas must cover each alternative of the state, so adding an alternative without a
    // lambda here stops the build.
    return std::visit(
        Overloaded{
            [](const SessionComparisonInitial&) { return QStringLiteral("SessionComparisonInitial()"); },
            [](const SessionComparisonLoading&) { return QStringLiteral("SessionComparisonLoading()"); },
            [](const SessionComparisonLeftLoaded& state) {
                return QStringLiteral("SessionComparisonLeftLoaded(left: ") + state.leftAnalysis.sourceLabel +
                       QLatin1Char(')');
            },
            [](const SessionComparisonLoaded& state) {
                return QStringLiteral("SessionComparisonLoaded(left: ") + state.comparison.sessionA.sourceLabel +
                       QStringLiteral(", right: ") + state.comparison.sessionB.sourceLabel + QLatin1Char(')');
            },
            [](const SessionComparisonError& state) {
                return QStringLiteral("SessionComparisonError(message: ") + state.message + QLatin1Char(')');
            },
        },
        value());
}

} // namespace tovrin
