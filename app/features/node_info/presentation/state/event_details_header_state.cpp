/*
 * Renders the creator line's state as text, with one lambda for each alternative.
 */
#include "features/node_info/presentation/state/event_details_header_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

QString EventDetailsHeaderState::toString() const {
    return std::visit(
        Overloaded{
            [](const EventDetailsHeaderInitial&) { return QStringLiteral("EventDetailsHeaderInitial()"); },
            [](const EventDetailsHeaderResolved& resolved) {
                // A missing name prints as null without quotes, the same text as a creator whose
                // name is "null".
                return QStringLiteral("EventDetailsHeaderResolved(creatorName: ") +
                       resolved.creatorName.value_or(QStringLiteral("null")) + QLatin1Char(')');
            },
        },
        value());
}

} // namespace tovrin
