#pragma once

#include "core/presentation/state/state_description.h"

#include <QString>

#include <cstddef>
#include <optional>

namespace tovrin {

// Turns a state into the text the observers log. States are formatted on every change of every
// holder, so a long text (kSummaryThreshold characters or more) is cut down to a short summary:
// a status value ("GraphState(GraphStatus.loaded)"), else an enum value right after the type name,
// else the number of items in the first brace group, else "GraphState(...)".
class StateFormatter {
public:
    static constexpr qsizetype kSummaryThreshold = 200;

    static QString format(const std::optional<StateDescription>& state);
    static QString format(const StateDescription& state);
    static QString format(std::nullptr_t) { return QStringLiteral("null"); }

    template <StateWithText S>
    static QString format(const S& state) {
        return format(describeState(state));
    }
};

} // namespace tovrin
